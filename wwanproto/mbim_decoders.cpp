// The MBIM answers' layouts (fixed fields, then (offset, size) pairs) and what their
// numbers mean. Unknown numbers (0xFFFFFFFF, RSSI 99) give no value.
#include "wwanproto/mbim_decoders.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>

#include "wwanproto/mbim_message.h"

namespace hx::wwan::mbim {

namespace {

constexpr uint32_t kUnknown = 0xFFFFFFFF;

void setText(std::optional<std::string> &field, const std::optional<std::string> &value) {
    if (value && !value->empty()) field = *value;
}

// Puts key = value unless the number is the unknown marker.
void putU32(Values &values, const char *key, std::optional<uint32_t> value) {
    if (value && *value != kUnknown) values.emplace_back(key, static_cast<int64_t>(*value));
}

SignalReading &signalOf(Readings &readings, const std::string &technology) {
    for (auto &s : readings.signal)
        if (s.technology == technology) return s;
    readings.signal.push_back({technology, {}});
    return readings.signal.back();
}

void setValue(Values &values, const char *key, Value value) {
    for (auto &[k, v] : values)
        if (k == key) {
            v = std::move(value);
            return;
        }
    values.emplace_back(key, std::move(value));
}

bool digits(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The technology that RSSI and error rate describe: the highest one in use, NR only
// when it stands alone (in NSA the LTE anchor carries them).
std::optional<std::string> currentTechnology(const Readings &readings) {
    const auto &t = readings.accessTechnologies;
    auto has = [&](const char *name) { return std::find(t.begin(), t.end(), name) != t.end(); };
    for (const char *name : {"lte", "umts", "gsm", "5gnr"})
        if (has(name)) return std::string(name);
    return std::nullopt;
}

// 3GPP TS 45.008's assumed bit error rates of RXQUAL classes 0-7, in percent.
constexpr std::array<double, 8> kErrorRatePercent = {0.14, 0.28, 0.57, 1.13, 2.26, 4.53, 9.05, 18.10};

}  // namespace

std::vector<std::string> technologiesOf(uint32_t dataClass) {
    std::vector<std::string> out;
    if (dataClass & (0x1 | 0x2)) out.emplace_back("gsm");
    if (dataClass & (0x4 | 0x8 | 0x10)) out.emplace_back("umts");
    if (dataClass & (0x20 | 0x40)) out.emplace_back("lte");
    if (dataClass & (0x40 | 0x80)) out.emplace_back("5gnr");
    return out;
}

bool decodeDeviceCaps(Buffer buffer, Readings &readings) {
    // DeviceType, CellularClass, VoiceClass, SimClass, DataClass, SmsCaps, ControlCaps,
    // MaxSessions, then CustomDataClass, DeviceId, FirmwareInfo, HardwareInfo pairs.
    const InfoReader r(buffer);
    if (r.size() < 64) return false;
    const uint32_t cellularClass = *r.u32(4);
    const bool cdmaOnly = (cellularClass & 0x2) && !(cellularClass & 0x1);
    if (!cdmaOnly) setText(readings.imei, r.string(40));
    setText(readings.firmware, r.string(48));
    setText(readings.hardwareRevision, r.string(56));
    return true;
}

namespace {

// Whether the pairs at `pairs` are each empty or name bytes behind `fixed` and inside
// the buffer: how two layouts of one answer are told apart.
bool pairsFit(const InfoReader &r, size_t fixed, std::initializer_list<size_t> pairs) {
    if (r.size() < fixed) return false;
    for (const size_t at : pairs) {
        const uint32_t offset = *r.u32(at), size = *r.u32(at + 4);
        if (size == 0) continue;
        if (offset < fixed || offset > r.size() || size > r.size() - offset) return false;
    }
    return true;
}

}  // namespace

bool decodeSubscriberReadyStatus(Buffer buffer, Readings &readings) {
    // ReadyState, [Flags,] SubscriberId pair, SimIccId pair, ReadyInfo, count, number
    // pairs. A device on MBIM extensions 3.0 (ModemManager may have asked for them
    // behind a proxy) adds the Flags; the pairs tell which layout this is.
    const InfoReader r(buffer);
    if (r.size() < 28) return false;
    size_t ids = 4;
    auto fits = [&](size_t at) {
        const auto count = r.u32(at + 20);
        if (!count || *count > (r.size() - at - 24) / 8) return false;
        return pairsFit(r, at + 24 + 8 * static_cast<size_t>(*count), {at, at + 8});
    };
    if (!fits(4) && r.size() >= 32 && fits(8)) ids = 8;
    switch (*r.u32(0)) {
    case 0: readings.simState = "not-initialized"; break;
    case 1: readings.simState = "ready"; break;
    case 2:
    case 7: readings.simState = "absent"; break;  // 7: an eSIM without a profile
    case 3:
    case 4:
    case 5: readings.simState = "error"; break;  // bad SIM, failure, not activated
    case 6: readings.simState = "sim-pin"; break;
    default: break;
    }
    setText(readings.imsi, r.string(ids));
    setText(readings.iccid, r.string(ids + 8));
    const uint32_t count = *r.u32(ids + 20);
    // The pairs must fit the buffer before any is read.
    if (count > (r.size() - ids - 24) / 8) return true;
    for (uint32_t i = 0; i < count; ++i) {
        const auto number = r.string(ids + 24 + 8 * static_cast<size_t>(i));
        if (number && !number->empty()) readings.ownNumbers.push_back(*number);
    }
    return true;
}

bool decodeRadioState(Buffer buffer, Readings &readings) {
    const InfoReader r(buffer);
    if (r.size() < 8) return false;
    const uint32_t hardware = *r.u32(0), software = *r.u32(4);
    if (hardware > 1 || software > 1) return true;
    readings.powerState = hardware == 0 ? "off" : software == 0 ? "low" : "on";
    return true;
}

bool decodeRegisterState(Buffer buffer, Readings &readings) {
    // NwError, RegisterState, RegisterMode, AvailableDataClasses, CurrentCellularClass,
    // ProviderId, ProviderName, RoamingText pairs, RegistrationFlag.
    const InfoReader r(buffer);
    if (r.size() < 48) return false;
    const uint32_t state = *r.u32(4);
    static constexpr std::array<const char *, 7> kStates = {"unknown", "idle",    "searching", "home",
                                                            "roaming", "roaming", "denied"};
    if (state >= kStates.size()) return true;
    readings.registration = kStates[state];
    if (state < 3 || state > 5) return true;
    if (const auto id = r.string(20); id && digits(*id) && (id->size() == 5 || id->size() == 6))
        readings.operatorCode = *id;
    setText(readings.operatorName, r.string(28));
    if (auto technologies = technologiesOf(*r.u32(12)); !technologies.empty())
        readings.accessTechnologies = std::move(technologies);
    return true;
}

bool decodePacketService(Buffer buffer, Readings &readings) {
    // NwError, PacketServiceState, HighestAvailableDataClass, u64 up, u64 down speed.
    const InfoReader r(buffer);
    if (r.size() < 12) return false;
    const uint32_t state = *r.u32(4);
    if (state == 2) {
        readings.packetServiceState = "attached";
        if (auto technologies = technologiesOf(*r.u32(8)); !technologies.empty())
            readings.accessTechnologies = std::move(technologies);
    } else if (state == 4) {
        readings.packetServiceState = "detached";
    }
    return true;
}

bool decodeSignalState(Buffer buffer, Readings &readings) {
    // Rssi, ErrorRate, SignalStrengthInterval, RssiThreshold, ErrorRateThreshold; the
    // newer layout adds a pair naming {count, RSRP/SNR infos}.
    const InfoReader r(buffer);
    if (r.size() < 20) return false;
    const uint32_t rssi = *r.u32(0), errorRate = *r.u32(4);
    if (const auto technology = currentTechnology(readings); technology && (rssi <= 31 || errorRate <= 7)) {
        auto &values = signalOf(readings, *technology).values;
        if (rssi <= 31) setValue(values, "rssi_dbm", static_cast<int64_t>(-113 + 2 * static_cast<int>(rssi)));
        if (errorRate <= 7) setValue(values, "error_rate_percent", kErrorRatePercent[errorRate]);
    }
    if (r.size() < 28) return true;
    // Rsrp, Snr, RsrpThreshold, SnrThreshold, SystemType (a data class).
    const auto infos = r.structArray(20, 20);
    if (!infos) return true;
    for (const auto &info : *infos) {
        const uint32_t rsrp = *info.u32(0), snr = *info.u32(4), system = *info.u32(16);
        const auto technologies = technologiesOf(system);
        if (technologies.empty() || (rsrp > 126 && snr > 127)) continue;
        // An NSA data class names both; the measurement is of its newest technology.
        auto &values = signalOf(readings, technologies.back()).values;
        if (rsrp <= 126) setValue(values, "rsrp_dbm", static_cast<int64_t>(-157 + static_cast<int>(rsrp)));
        if (snr <= 127) setValue(values, "snr_db", -23.5 + 0.5 * static_cast<double>(snr));
    }
    return true;
}

bool decodePacketStatistics(Buffer buffer, Readings &readings) {
    // InDiscards, InErrors, u64 InOctets, u64 InPackets, u64 OutOctets, ...
    const InfoReader r(buffer);
    if (r.size() < 32) return false;
    readings.rxBytes = *r.u64(8);
    readings.txBytes = *r.u64(24);
    return true;
}

namespace {

void operatorId(Values &values, const InfoReader &cell, size_t at) {
    if (const auto id = cell.string(at); id && digits(*id)) values.emplace_back("operator_id", *id);
}

void putSigned(Values &values, const char *key, std::optional<int32_t> value) {
    if (value && *value != -1) values.emplace_back(key, static_cast<int64_t>(*value));
}

Values cellOf(const char *type, bool serving) {
    Values values;
    values.emplace_back("type", std::string(type));
    values.emplace_back("serving", serving);
    return values;
}

// GSM RxLev 0-63: -111 + n dBm, the lower end of its 1 dB step.
void rxLevel(Values &values, std::optional<uint32_t> level) {
    if (level && *level <= 63) values.emplace_back("rssi_dbm", static_cast<int64_t>(-111 + static_cast<int>(*level)));
}

Values gsmCell(const InfoReader &c, bool serving) {
    // ProviderId, LAC, CellId, [TimingAdvance,] Arfcn, BaseStationId, RxLevel.
    Values v = cellOf("gsm", serving);
    operatorId(v, c, 0);
    putU32(v, "lac", c.u32(8));
    putU32(v, "ci", c.u32(12));
    const size_t at = serving ? 20 : 16;
    if (serving) putU32(v, "timing_advance", c.u32(16));
    putU32(v, "arfcn", c.u32(at));
    putU32(v, "bsic", c.u32(at + 4));
    rxLevel(v, c.u32(at + 8));
    return v;
}

Values umtsCell(const InfoReader &c, bool serving) {
    // ProviderId, LAC, CellId, [FrequencyInfo UL, DL, NT,] Uarfcn, PSC, Rscp, Ecno.
    Values v = cellOf("umts", serving);
    operatorId(v, c, 0);
    putU32(v, "lac", c.u32(8));
    putU32(v, "ci", c.u32(12));
    const size_t at = serving ? 28 : 16;
    putU32(v, "uarfcn", c.u32(at));
    putU32(v, "psc", c.u32(at + 4));
    putSigned(v, "rscp_dbm", c.i32(at + 8));
    // Ec/No is -50..0; 1 marks it unknown.
    if (const auto ecno = c.i32(at + 12); ecno && *ecno <= 0 && *ecno >= -50)
        v.emplace_back("ecio_db", static_cast<int64_t>(*ecno));
    return v;
}

Values lteCell(const InfoReader &c, bool serving) {
    // ProviderId, CellId, Earfcn, PhysicalCellId, Tac, Rsrp, Rsrq, [TimingAdvance].
    Values v = cellOf("lte", serving);
    operatorId(v, c, 0);
    putU32(v, "ci", c.u32(8));
    putU32(v, "earfcn", c.u32(12));
    putU32(v, "pci", c.u32(16));
    putU32(v, "tac", c.u32(20));
    putSigned(v, "rsrp_dbm", c.i32(24));
    putSigned(v, "rsrq_db", c.i32(28));
    if (serving) putU32(v, "timing_advance", c.u32(32));
    return v;
}

// NR measurements are 3GPP report indices: RSRP -156 + n dBm, RSRQ -43 + n/2 dB,
// SINR -23 + n/2 dB.
void nrMeasurements(Values &v, const InfoReader &c, size_t at) {
    if (const auto n = c.u32(at); n && *n <= 127) v.emplace_back("rsrp_dbm", static_cast<int64_t>(-156 + static_cast<int>(*n)));
    if (const auto n = c.u32(at + 4); n && *n <= 127) v.emplace_back("rsrq_db", -43.0 + 0.5 * static_cast<double>(*n));
    if (const auto n = c.u32(at + 8); n && *n <= 127) v.emplace_back("sinr_db", -23.0 + 0.5 * static_cast<double>(*n));
}

Values nrServingCell(const InfoReader &c) {
    // ProviderId, u64 Nci, PhysicalCellID, Nrarfcn, Tac, Rsrp, Rsrq, Sinr, u64 TA.
    Values v = cellOf("5gnr", true);
    operatorId(v, c, 0);
    if (const auto nci = c.u64(8); nci && *nci != kUnknown && *nci != UINT64_MAX)
        v.emplace_back("ci", static_cast<int64_t>(*nci));
    putU32(v, "pci", c.u32(16));
    putU32(v, "nrarfcn", c.u32(20));
    putU32(v, "tac", c.u32(24));
    nrMeasurements(v, c, 28);
    return v;
}

Values nrNeighbourCell(const InfoReader &c) {
    // SystemSubType, ProviderId, CellId (a string), PhysicalCellID, Tac, Rsrp, Rsrq, Sinr.
    Values v = cellOf("5gnr", false);
    operatorId(v, c, 4);
    if (const auto id = c.string(12); id && digits(*id) && id->size() <= 12)
        v.emplace_back("ci", static_cast<int64_t>(std::stoll(*id)));
    putU32(v, "pci", c.u32(20));
    putU32(v, "tac", c.u32(24));
    nrMeasurements(v, c, 28);
    return v;
}

struct Layout {
    size_t fixed;     // fixed part: system type(s) and the pairs
    size_t pairs;     // where the pairs start
    size_t count;     // how many pairs
};
constexpr Layout kWithoutNr{76, 4, 9};
constexpr Layout kWithNr{96, 8, 11};

// Every pair empty, or naming bytes behind the fixed part and inside the buffer.
bool fits(const InfoReader &r, const Layout &layout) {
    if (r.size() < layout.fixed) return false;
    for (size_t i = 0; i < layout.count; ++i) {
        const uint32_t offset = *r.u32(layout.pairs + 8 * i), size = *r.u32(layout.pairs + 8 * i + 4);
        if (size == 0) continue;
        if (offset < layout.fixed || offset > r.size() || size > r.size() - offset) return false;
    }
    return true;
}

}  // namespace

bool decodeBaseStationsInfo(Buffer buffer, Readings &readings) {
    // SystemType, [SystemSubType,] serving GSM, UMTS, TD-SCDMA, LTE (structs),
    // neighbouring GSM, UMTS, TD-SCDMA, LTE, CDMA (arrays), [serving NR, neighbouring
    // NR (arrays)].
    const InfoReader r(buffer);
    const bool withNr = fits(r, kWithNr);
    if (!withNr && !fits(r, kWithoutNr)) return false;
    const Layout &layout = withNr ? kWithNr : kWithoutNr;
    auto pairAt = [&](size_t index) { return layout.pairs + 8 * index; };
    std::vector<Values> serving, neighbours;
    if (const auto c = r.structAt(pairAt(0))) serving.push_back(gsmCell(*c, true));
    if (const auto c = r.structAt(pairAt(1))) serving.push_back(umtsCell(*c, true));
    if (const auto c = r.structAt(pairAt(3))) serving.push_back(lteCell(*c, true));
    if (withNr)
        if (const auto cells = r.structArray(pairAt(9), 48, {0}))
            for (const auto &c : *cells) serving.push_back(nrServingCell(c));
    if (const auto cells = r.structArray(pairAt(4), 28, {0}))
        for (const auto &c : *cells) neighbours.push_back(gsmCell(c, false));
    if (const auto cells = r.structArray(pairAt(5), 36, {0}))
        for (const auto &c : *cells) neighbours.push_back(umtsCell(c, false));
    if (const auto cells = r.structArray(pairAt(7), 32, {0}))
        for (const auto &c : *cells) neighbours.push_back(lteCell(c, false));
    if (withNr)
        if (const auto cells = r.structArray(pairAt(10), 40, {4, 12}))
            for (const auto &c : *cells) neighbours.push_back(nrNeighbourCell(c));
    for (auto &cell : serving) readings.cells.push_back(std::move(cell));
    for (auto &cell : neighbours) readings.cells.push_back(std::move(cell));
    return true;
}

std::optional<uint32_t> slotCount(Buffer sysCaps) {
    // NumberOfExecutors, NumberOfSlots, Concurrency, u64 ModemId.
    const InfoReader r(sysCaps);
    const auto slots = r.u32(4);
    if (!slots || *slots > 16) return std::nullopt;
    return slots;
}

std::optional<uint32_t> mappedSlot(Buffer slotMappings) {
    // MapCount, then MapCount pairs each naming {u32 slot}, one per executor.
    const InfoReader r(slotMappings);
    const auto count = r.u32(0);
    if (!count || *count == 0) return std::nullopt;
    const auto slot = r.structAt(4);
    if (!slot) return std::nullopt;
    return slot->u32(0);
}

std::optional<SlotInfo> slotInfo(Buffer buffer) {
    const InfoReader r(buffer);
    const auto index = r.u32(0), state = r.u32(4);
    if (!index || !state) return std::nullopt;
    return SlotInfo{*index, *state};
}

Values slotValues(const SlotInfo &info, std::optional<uint32_t> activeSlot) {
    // UICC slot states: 0 unknown, 1 off and empty, 2 off, 3 empty, 4 not ready,
    // 5 active, 6 error, 7 active eSIM, 8 active eSIM without profiles.
    Values v;
    v.emplace_back("slot", static_cast<int64_t>(info.index) + 1);
    const bool active = activeSlot ? *activeSlot == info.index : info.state == 5 || info.state >= 7;
    v.emplace_back("active", active);
    if (info.state != 0) v.emplace_back("empty", info.state == 1 || info.state == 3);
    if (info.state == 5) v.emplace_back("sim_type", std::string("physical"));
    if (info.state == 7 || info.state == 8) {
        v.emplace_back("sim_type", std::string("esim"));
        v.emplace_back("esim_status", std::string(info.state == 7 ? "with-profiles" : "no-profiles"));
    }
    return v;
}

}  // namespace hx::wwan::mbim
