// The pieces of the QMI and MBIM simulators: the profiles' values, little-endian
// writing and reading, and the protocol answerers the serving loop drives.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace hxtest::wwansim {

struct LteNeighbour {
    uint16_t pci;
    int16_t rsrq10, rsrp10, rssi10;  // 0.1 dB, dBm
    int16_t srxlev10;
};

struct SimCard {
    enum class State { Ready, Absent, PinLocked };
    State state = State::Ready;
    std::string iccid, imsi;
    bool euicc = false;
    std::string eid;  // 32 digits on an eUICC
};

struct Profile {
    std::string name;
    // identity
    std::string manufacturer, model, revision, hardwareRevision, imei, imeiSv;
    uint8_t operatingMode = 0;  // QMI: 0 online
    // SIM: the card in the active slot first; a second slot when there are two
    std::vector<SimCard> cards;
    std::string ownNumber;
    // registration (QMI values: 0 not registered, 1 registered, 2 searching)
    uint8_t registration = 0;
    std::vector<int8_t> radioInterfaces;  // 8 LTE, 12 5G NR
    bool hasPlmn = false;
    uint16_t mcc = 0, mnc = 0;
    bool mncThreeDigits = false;
    std::string operatorName;
    uint16_t lac = 0, tac = 0;
    uint32_t cellId = 0;
    // signal
    bool lteSignal = false;
    int8_t lteRssi = 0, lteRsrq = 0;
    int16_t lteRsrp = 0, lteSnr10 = 0;
    bool nrSignal = false;
    int16_t nrRsrp = 0, nrSnr10 = 0, nrRsrq = 0;
    // cells
    bool cellInfoRefused = false;  // Get Cell Location Info answers 0x47
    uint16_t earfcn = 0, servingPci = 0;
    std::vector<LteNeighbour> intraNeighbours;
    uint16_t interEarfcn = 0;
    std::vector<LteNeighbour> interNeighbours;
    int32_t lteServingRsrp = 0, lteServingRsrq = 0;  // MBIM's serving cell, dBm and dB
    bool nrCell = false;
    uint32_t nrArfcn = 0, nrTac = 0;
    uint64_t nrCellId = 0;
    uint16_t nrPci = 0;
    int16_t nrCellRsrq10 = 0, nrCellRsrp10 = 0, nrCellSnr10 = 0;
    // RF bands: radio interface, band class (QMI's numbering), channel
    struct Band {
        int8_t radio;
        uint16_t band;
        uint32_t channel;
    };
    std::vector<Band> bands;
    // packet counters
    uint32_t txPackets = 0, rxPackets = 0;
    uint64_t txBytes = 0, rxBytes = 0;
    // MBIM
    uint32_t dataClass = 0;  // DEVICE_CAPS, REGISTER_STATE and PACKET_SERVICE data classes
    uint32_t rssiIndex = 99;
    uint64_t uplinkSpeed = 0, downlinkSpeed = 0;
    bool mbimEx2 = false;  // answers VERSION with MBIMEx 2.0: RSRP and SNR in SIGNAL_STATE
};

const Profile *findProfile(std::string_view name);
std::vector<std::string> profileNames();

// Little-endian building.
struct Bytes {
    std::string data;
    Bytes &u8(uint64_t v);
    Bytes &u16(uint64_t v);
    Bytes &u32(uint64_t v);
    Bytes &u64(uint64_t v);
    Bytes &raw(std::string_view v);
    size_t size() const { return data.size(); }
};
uint32_t readU32(std::string_view s, size_t at);
uint16_t readU16(std::string_view s, size_t at);

// What an answerer gives the serving loop.
struct Outbox {
    // An answer, or an indication when `indication`; each with its log line.
    std::function<void(std::string frame, std::string logLine, bool indication)> send;
    std::function<void(std::string logLine)> log;
};

class Answerer {
public:
    virtual ~Answerer() = default;
    // Takes every whole frame off the front of `buffer` (garbage before a frame is
    // dropped and logged) and answers it.
    virtual void consume(std::string &buffer, Outbox &out) = 0;
    virtual std::vector<std::pair<uint8_t, uint8_t>> heldClients() const { return {}; }
};

struct AnswererOptions {
    const Profile *profile;
    bool indications;
    int maxClients;
    uint32_t maxTransfer;
};

std::unique_ptr<Answerer> makeQmiAnswerer(const AnswererOptions &options);
std::unique_ptr<Answerer> makeMbimAnswerer(const AnswererOptions &options);

}  // namespace hxtest::wwansim
