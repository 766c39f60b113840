// One decoder per QMI answer: the TLV area of a successful response in, plain
// values under the records' key names out. A TLV that is missing, short or out of
// range gives no value; nothing is read past a TLV's length.
//
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wwanproto/qmi_frame.h"
#include "wwanproto/readings.h"

namespace hx::wwan::qmi {

// DMS 0x0021 Manufacturer, 0x0022 Model, 0x0023 Revision, 0x002C Hardware Revision,
// 0x003C UIM Get ICCID, 0x0043 UIM Get IMSI: the string of TLV 0x01, trimmed; none
// when empty or not text.
std::optional<std::string> decodeDmsString(ByteView tlvs);
// DMS 0x0025 Get IDs: the IMEI (TLV 0x11), 14 to 17 digits.
std::optional<std::string> decodeDmsImei(ByteView tlvs);
// DMS 0x002D Get Operating Mode: "on" (online), "low" (low power, persistent and
// mode-only low power), "off" (offline, shutting down); none for factory test,
// resetting and unknown modes.
std::optional<std::string> decodeDmsOperatingMode(ByteView tlvs);

// UIM 0x002F Get Card Status: the primary card's state: "ready", "sim-pin",
// "sim-puk", "ph-net-pin" (personalisation), "absent", "error", "not-initialized".
std::optional<std::string> decodeUimCardStatus(ByteView tlvs);
// UIM 0x0047 Get Slot Status: one set per physical slot: slot (1-based), empty,
// active, iccid, and where the slot information is given sim_type ("physical",
// "esim") and, for an eUICC, eid.
std::vector<Values> decodeUimSlotStatus(ByteView tlvs);

// NAS 0x0024 Get Serving System.
struct ServingSystem {
    std::optional<std::string> registration;  // "home", "roaming", "searching", "denied", "idle", "unknown"
    std::vector<std::string> accessTechnologies;
    std::optional<std::string> packetServiceState;  // "attached", "detached" (PS attach state)
    std::optional<std::string> operatorCode, operatorName;
    // The serving cell as far as this answer tells it (type, serving, operator_id,
    // lac, ci, tac): for when Get Cell Location Info is refused. Empty without a
    // cell id, TAC or LAC.
    Values servingCell;
};
ServingSystem decodeNasServingSystem(ByteView tlvs);
// NAS 0x004F Get Signal Info: gsm, umts, lte, 5gnr in that order, each only when
// given. LTE SNR and 5G SNR are given in 0.1 dB; 5G's "no value" (-32768) is left out.
std::vector<SignalReading> decodeNasSignalInfo(ByteView tlvs);
// NAS 0x0043 Get Cell Location Info: the LTE serving cell (TLV 0x13, its timing
// advance 0x1E), the NR cell (0x2F with its ARFCN 0x2E), then the LTE intra- and
// inter-frequency neighbours (their measurements in 0.1 dB); the UMTS serving cell
// (0x11, its full cell id 0x17) and the GSM one (0x10), each with its neighbours,
// when the modem names a cell there.
std::vector<Values> decodeNasCellLocationInfo(ByteView tlvs);
// NAS 0x0031 Get RF Band Information: "lte-3", "5gnr-78", "utran-1", "egsm", ...
// from the extended list (0x11) or else the list (0x01), each once.
std::vector<std::string> decodeNasRfBandInformation(ByteView tlvs);

// WDS 0x0024 Get Packet Statistics: tx bytes (0x19), rx bytes (0x1A).
struct PacketStatistics {
    std::optional<uint64_t> txBytes, rxBytes;
};
PacketStatistics decodeWdsPacketStatistics(ByteView tlvs);

// The operator code of an MCC and MNC: "26201"; a three-digit MNC when flagged or
// above 99. None for values that are no MCC/MNC.
std::optional<std::string> operatorCode(uint16_t mcc, uint16_t mnc, bool threeDigitMnc);

}  // namespace hx::wwan::qmi
