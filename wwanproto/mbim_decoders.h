// One decoder per MBIM answer: the information buffer of a COMMAND_DONE in, the
// values it gives into Readings. Pure functions; a field, string or struct that runs
// past its buffer gives no value (the others of the message still count). Each
// returns false when the buffer is too short for its fixed fields.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wwanproto/readings.h"

namespace hx::wwan::mbim {

// Basic connect CIDs.
inline constexpr uint32_t kCidDeviceCaps = 1;
inline constexpr uint32_t kCidSubscriberReadyStatus = 2;
inline constexpr uint32_t kCidRadioState = 3;
inline constexpr uint32_t kCidRegisterState = 9;
inline constexpr uint32_t kCidPacketService = 10;
inline constexpr uint32_t kCidSignalState = 11;
inline constexpr uint32_t kCidPacketStatistics = 20;
// MS basic connect extensions CIDs.
inline constexpr uint32_t kCidMsSysCaps = 5;
inline constexpr uint32_t kCidMsDeviceSlotMappings = 7;
inline constexpr uint32_t kCidMsSlotInfoStatus = 8;
inline constexpr uint32_t kCidMsBaseStationsInfo = 11;
// Proxy control.
inline constexpr uint32_t kCidProxyConfiguration = 1;

using Buffer = std::span<const uint8_t>;

// firmware, hardwareRevision, and imei from DeviceId (not on a CDMA-only device,
// whose DeviceId is an ESN or MEID).
bool decodeDeviceCaps(Buffer buffer, Readings &readings);
// simState, imsi, iccid, ownNumbers; in the first layout or the one of MBIM
// extensions 3.0 (with Flags), told apart by their (offset, size) pairs.
bool decodeSubscriberReadyStatus(Buffer buffer, Readings &readings);
// powerState: "on", "low" (radio switched off in software), "off" (hardware switch).
bool decodeRadioState(Buffer buffer, Readings &readings);
// registration, and while registered operatorCode, operatorName, accessTechnologies.
bool decodeRegisterState(Buffer buffer, Readings &readings);
// packetServiceState; while attached its data class replaces accessTechnologies.
bool decodePacketService(Buffer buffer, Readings &readings);
// RSSI and error rate under the current technology (from accessTechnologies, so
// decode the registration first), and the newer layout's RSRP/SNR per technology.
bool decodeSignalState(Buffer buffer, Readings &readings);
// rxBytes, txBytes.
bool decodePacketStatistics(Buffer buffer, Readings &readings);
// Serving cells first, then neighbours: GSM, UMTS, LTE and NR, in the layout with
// NR cells or the older one without (told apart by their (offset, size) pairs).
bool decodeBaseStationsInfo(Buffer buffer, Readings &readings);

// The SIM slots: SYS_CAPS' number of slots, DEVICE_SLOT_MAPPINGS' slot of the first
// executor (0-based), and one SLOT_INFO_STATUS per slot.
std::optional<uint32_t> slotCount(Buffer sysCaps);
std::optional<uint32_t> mappedSlot(Buffer slotMappings);
struct SlotInfo {
    uint32_t index = 0;  // 0-based, as the device counts
    uint32_t state = 0;
};
std::optional<SlotInfo> slotInfo(Buffer buffer);
// slot (1-based), active, empty, sim_type where the state tells it.
Values slotValues(const SlotInfo &info, std::optional<uint32_t> activeSlot);

// Bits of a data class as the records' access technologies, "gsm" < "umts" < "lte"
// < "5gnr"; 5G non-standalone is LTE and NR.
std::vector<std::string> technologiesOf(uint32_t dataClass);

}  // namespace hx::wwan::mbim
