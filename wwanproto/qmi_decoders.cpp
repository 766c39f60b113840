// The QMI answer decoders. Layouts are the modems' own (little-endian, TLVs of
// fixed fields and u8-counted arrays); a structure that runs out of bytes halfway
// gives nothing of itself rather than a half-read value.
#include "wwanproto/qmi_decoders.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace hx::wwan::qmi {

namespace {

// The modem's text as UTF-8 we can pass on: trailing NULs and blanks trimmed;
// control bytes and broken sequences become '?'.
std::optional<std::string> text(ByteView bytes) {
    size_t end = bytes.size();
    while (end > 0 && (bytes[end - 1] == 0 || bytes[end - 1] == ' ' || bytes[end - 1] == '\r' || bytes[end - 1] == '\n'))
        --end;
    size_t begin = 0;
    while (begin < end && bytes[begin] == ' ') ++begin;
    std::string out;
    for (size_t i = begin; i < end;) {
        const uint8_t c = bytes[i];
        if (c < 0x80) {
            out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
            ++i;
            continue;
        }
        size_t extra = c >= 0xF0 && c <= 0xF4 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : 0;
        if (c >= 0xF5) extra = 0;
        bool ok = extra > 0;
        for (size_t k = 1; ok && k <= extra; ++k) ok = i + k < end && (bytes[i + k] & 0xC0) == 0x80;
        // No overlong forms, surrogates or code points past U+10FFFF: JSON refuses them.
        if (ok) {
            const uint8_t second = bytes[i + 1];
            if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F) || (c == 0xF0 && second < 0x90) ||
                (c == 0xF4 && second > 0x8F))
                ok = false;
        }
        if (!ok) {
            out.push_back('?');
            ++i;
            continue;
        }
        out.append(reinterpret_cast<const char *>(&bytes[i]), extra + 1);
        i += extra + 1;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

bool allDigits(const std::string &s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A 3GPP PLMN in three BCD bytes: MCC digit 2|1, MNC digit 3|MCC digit 3, MNC 2|1.
std::optional<std::string> bcdPlmn(ByteView b) {
    if (b.size() != 3) return std::nullopt;
    const int d[6] = {b[0] & 0xF, b[0] >> 4, b[1] & 0xF, b[2] & 0xF, b[2] >> 4, b[1] >> 4};
    std::string out;
    for (int i = 0; i < 6; ++i) {
        if (i == 5 && d[i] == 0xF) break;
        if (d[i] > 9) return std::nullopt;
        out.push_back(static_cast<char>('0' + d[i]));
    }
    if (out.compare(0, 3, "000") == 0) return std::nullopt;  // no MCC is 000
    return out;
}

// An ICCID as the card stores it: BCD with swapped nibbles, padded with F.
std::optional<std::string> bcdSwapped(ByteView b) {
    std::string out;
    for (uint8_t byte : b) {
        for (int nibble : {byte & 0xF, byte >> 4}) {
            if (nibble == 0xF) return out.empty() ? std::nullopt : std::optional(out);
            if (nibble > 9) return std::nullopt;
            out.push_back(static_cast<char>('0' + nibble));
        }
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// An EID: 16 bytes, 32 decimal digits, high nibble first.
std::optional<std::string> eidDigits(ByteView b) {
    if (b.size() != 16) return std::nullopt;
    std::string out;
    for (uint8_t byte : b) {
        for (int nibble : {byte >> 4, byte & 0xF}) {
            if (nibble > 9) return std::nullopt;
            out.push_back(static_cast<char>('0' + nibble));
        }
    }
    if (out.find_first_not_of('0') == std::string::npos) return std::nullopt;
    return out;
}

const char *radioInterface(int8_t value) {
    switch (value) {
    case 4: return "gsm";
    case 5: return "umts";
    case 8: return "lte";
    case 12: return "5gnr";
    default: return nullptr;
    }
}

constexpr int16_t kNoValue16 = -32768;

double tenths(int16_t v) { return static_cast<double>(v) / 10.0; }

// NAS "active band" values: the modem's own numbering, not the 3GPP band numbers.
std::optional<std::string> bandName(uint16_t band) {
    static constexpr std::pair<uint16_t, const char *> kNamed[] = {
        {40, "gsm-450"}, {41, "gsm-480"}, {42, "gsm-750"}, {43, "g850"}, {44, "egsm"}, {45, "egsm"},
        {46, "egsm"}, {47, "dcs"}, {48, "pcs"},
        {80, "utran-1"}, {81, "utran-2"}, {82, "utran-3"}, {83, "utran-4"}, {84, "utran-5"},
        {85, "utran-6"}, {86, "utran-7"}, {87, "utran-8"}, {88, "utran-9"}, {90, "utran-11"},
        {91, "utran-19"},
    };
    for (const auto &[value, name] : kNamed)
        if (value == band) return std::string(name);
    // E-UTRAN: 120.. in a sequence of its own.
    static constexpr std::pair<uint16_t, int> kLte[] = {
        {120, 1}, {121, 2}, {122, 3}, {123, 4}, {124, 5}, {125, 6}, {126, 7}, {127, 8}, {128, 9},
        {129, 10}, {130, 11}, {131, 12}, {132, 13}, {133, 14}, {134, 17}, {135, 33}, {136, 34},
        {137, 35}, {138, 36}, {139, 37}, {140, 38}, {141, 39}, {142, 40}, {143, 18}, {144, 19},
        {145, 20}, {146, 21}, {147, 24}, {148, 25}, {149, 41}, {150, 42}, {151, 43}, {152, 23},
        {153, 26}, {154, 32}, {155, 125}, {156, 126}, {157, 127}, {158, 28}, {159, 29}, {160, 30},
        {161, 66}, {162, 250}, {163, 46}, {164, 27}, {165, 31}, {166, 47}, {167, 48}, {168, 71},
    };
    for (const auto &[value, number] : kLte)
        if (value == band) return "lte-" + std::to_string(number);
    static constexpr std::pair<uint16_t, int> kNr[] = {
        {250, 1}, {251, 2}, {252, 3}, {253, 5}, {254, 7}, {255, 8}, {256, 20}, {257, 28},
        {258, 38}, {259, 41}, {260, 50}, {261, 51}, {262, 66}, {263, 70}, {264, 71}, {265, 74},
        {266, 75}, {267, 76}, {268, 77}, {269, 78}, {270, 79}, {271, 80}, {272, 81}, {273, 82},
        {274, 83}, {275, 84}, {276, 85}, {277, 257}, {278, 258}, {279, 259}, {280, 260},
        {281, 261}, {282, 12}, {283, 25}, {284, 34}, {285, 39}, {286, 40}, {287, 65}, {288, 86},
        {289, 48}, {290, 14}, {291, 13}, {292, 18}, {293, 26}, {294, 30}, {295, 29}, {296, 53},
        {297, 46}, {298, 91}, {299, 92}, {300, 93}, {301, 94},
    };
    for (const auto &[value, number] : kNr)
        if (value == band) return "5gnr-" + std::to_string(number);
    return std::nullopt;
}

// One LTE cell measurement of Get Cell Location Info: pci, RSRQ, RSRP, RSSI (0.1
// dB each), selection RX level.
struct LteMeasurement {
    uint16_t pci;
    int16_t rsrq, rsrp, rssi;
};
std::optional<std::vector<LteMeasurement>> lteCells(Reader &r) {
    auto count = r.u8();
    if (!count) return std::nullopt;
    std::vector<LteMeasurement> out;
    for (unsigned i = 0; i < *count; ++i) {
        auto pci = r.u16();
        auto rsrq = r.i16();
        auto rsrp = r.i16();
        auto rssi = r.i16();
        auto level = r.i16();
        if (!pci || !rsrq || !rsrp || !rssi || !level) return std::nullopt;
        out.push_back({*pci, *rsrq, *rsrp, *rssi});
    }
    return out;
}

void addMeasurement(Values &cell, const LteMeasurement &m) {
    cell.emplace_back("rsrp_dbm", tenths(m.rsrp));
    cell.emplace_back("rsrq_db", tenths(m.rsrq));
    cell.emplace_back("rssi_dbm", tenths(m.rssi));
}

Values lteNeighbour(uint16_t earfcn, const LteMeasurement &m) {
    Values cell{{"type", std::string("lte")}, {"serving", false}, {"earfcn", int64_t{earfcn}}, {"pci", int64_t{m.pci}}};
    addMeasurement(cell, m);
    return cell;
}

}  // namespace

std::optional<std::string> operatorCode(uint16_t mcc, uint16_t mnc, bool threeDigitMnc) {
    if (mcc == 0 || mcc > 999 || mnc > 999) return std::nullopt;
    char out[8];
    std::snprintf(out, sizeof out, threeDigitMnc || mnc > 99 ? "%03u%03u" : "%03u%02u", unsigned{mcc}, unsigned{mnc});
    return std::string(out);
}

std::optional<std::string> decodeDmsString(ByteView tlvs) {
    auto value = findTlv(tlvs, 0x01);
    if (!value) return std::nullopt;
    return text(*value);
}

std::optional<std::string> decodeDmsImei(ByteView tlvs) {
    auto value = findTlv(tlvs, 0x11);
    if (!value) return std::nullopt;
    auto imei = text(*value);
    if (!imei || !allDigits(*imei) || imei->size() < 14 || imei->size() > 17) return std::nullopt;
    return imei;
}

std::optional<std::string> decodeDmsOperatingMode(ByteView tlvs) {
    auto value = findTlv(tlvs, 0x01);
    if (!value || value->size() < 1) return std::nullopt;
    switch ((*value)[0]) {
    case 0: return "on";
    case 1:
    case 6:
    case 7: return "low";
    case 3:
    case 5: return "off";
    default: return std::nullopt;
    }
}

std::optional<std::string> decodeUimCardStatus(ByteView tlvs) {
    auto value = findTlv(tlvs, 0x10);
    if (!value) return std::nullopt;
    Reader r(*value);
    auto gwPrimary = r.u16();
    if (!gwPrimary || !r.take(6)) return std::nullopt;
    auto cardCount = r.u8();
    if (!cardCount || *cardCount == 0) return std::nullopt;
    const unsigned wantCard = *gwPrimary == 0xFFFF ? 0 : *gwPrimary >> 8;
    const unsigned wantApp = *gwPrimary == 0xFFFF ? 0xFF : *gwPrimary & 0xFF;
    for (unsigned card = 0; card < *cardCount; ++card) {
        auto state = r.u8();
        auto upinState = r.u8();
        auto counters = r.take(3);  // UPIN, UPUK retries, error code
        auto appCount = r.u8();
        if (!state || !upinState || !counters || !appCount) return std::nullopt;
        struct App {
            uint8_t type, state;
            bool upinReplacesPin1;
        };
        std::vector<App> apps;
        for (unsigned a = 0; a < *appCount; ++a) {
            auto type = r.u8();
            auto appState = r.u8();
            auto personalisation = r.take(4);
            auto aidLength = r.u8();
            if (!type || !appState || !personalisation || !aidLength || !r.take(*aidLength)) return std::nullopt;
            auto upin = r.u8();
            if (!upin || !r.take(6)) return std::nullopt;
            apps.push_back({*type, *appState, *upin != 0});
        }
        if (card != wantCard) continue;
        if (*state == 0) return "absent";
        if (*state == 2) return "error";
        if (*state != 1) return std::nullopt;
        if (apps.empty()) return "not-initialized";
        const App *app = wantApp < apps.size() ? &apps[wantApp] : nullptr;
        for (const App &candidate : apps)
            if (!app && (candidate.type == 1 || candidate.type == 2)) app = &candidate;
        if (!app) app = &apps.front();
        // With UPIN in place of PIN1 the card's UPIN state decides.
        if (app->upinReplacesPin1 && app->state != 7) {
            if (*upinState == 1) return "sim-pin";
            if (*upinState == 4) return "sim-puk";
            if (*upinState == 5) return "error";
        }
        switch (app->state) {
        case 7: return "ready";
        case 2: return "sim-pin";
        case 3:
        case 5: return "sim-puk";
        case 4: return "ph-net-pin";
        case 6: return "error";
        default: return "not-initialized";
        }
    }
    return std::nullopt;
}

std::vector<Values> decodeUimSlotStatus(ByteView tlvs) {
    auto status = findTlv(tlvs, 0x10);
    if (!status) return {};
    Reader r(*status);
    auto count = r.u8();
    if (!count) return {};
    std::vector<Values> slots;
    std::vector<std::optional<std::string>> iccids;
    for (unsigned i = 0; i < *count; ++i) {
        auto card = r.u32();
        auto slotState = r.u32();
        auto logical = r.u8();
        auto iccidLength = r.u8();
        if (!card || !slotState || !logical || !iccidLength) return {};
        auto iccid = r.take(*iccidLength);
        if (!iccid) return {};
        Values slot{{"slot", int64_t(i + 1)}};
        if (*card == 1 || *card == 2) slot.emplace_back("empty", *card == 1);
        slot.emplace_back("active", *slotState == 1);
        slots.push_back(std::move(slot));
        iccids.push_back(bcdSwapped(*iccid));
    }
    // The slot information and EIDs count for something only slot by slot.
    std::vector<std::optional<bool>> euicc(slots.size());
    if (auto info = findTlv(tlvs, 0x11)) {
        Reader ri(*info);
        auto n = ri.u8();
        if (n && *n == slots.size()) {
            std::vector<std::optional<bool>> read;
            for (unsigned i = 0; i < *n; ++i) {
                auto protocol = ri.u32();
                auto apps = ri.u8();
                auto atrLength = ri.u8();
                if (!protocol || !apps || !atrLength || !ri.take(*atrLength)) break;
                auto is = ri.u8();
                if (!is) break;
                read.push_back(*is != 0);
            }
            if (read.size() == slots.size()) euicc = read;
        }
    }
    std::vector<std::optional<std::string>> eids(slots.size());
    if (auto eidTlv = findTlv(tlvs, 0x12)) {
        Reader re(*eidTlv);
        auto n = re.u8();
        if (n && *n == slots.size()) {
            std::vector<std::optional<std::string>> read;
            for (unsigned i = 0; i < *n; ++i) {
                auto length = re.u8();
                auto bytes = length ? re.take(*length) : std::nullopt;
                if (!bytes) break;
                read.push_back(eidDigits(*bytes));
            }
            if (read.size() == slots.size()) eids = read;
        }
    }
    for (size_t i = 0; i < slots.size(); ++i) {
        if (euicc[i]) slots[i].emplace_back("sim_type", std::string(*euicc[i] ? "esim" : "physical"));
        if (euicc[i].value_or(false) && eids[i]) slots[i].emplace_back("eid", *eids[i]);
        if (iccids[i]) slots[i].emplace_back("iccid", *iccids[i]);
    }
    return slots;
}

ServingSystem decodeNasServingSystem(ByteView tlvs) {
    ServingSystem out;
    std::optional<uint8_t> state;
    std::vector<int8_t> interfaces;
    if (auto v = findTlv(tlvs, 0x01)) {
        Reader r(*v);
        auto registration = r.u8();
        auto fixed = r.take(3);  // CS, PS attach, selected network
        auto count = r.u8();
        ByteView list;
        bool whole = false;
        if (registration && fixed && count)
            if (auto l = r.take(*count)) list = *l, whole = true;
        if (whole) {
            state = registration;
            if ((*fixed)[1] == 1) out.packetServiceState = "attached";
            if ((*fixed)[1] == 2) out.packetServiceState = "detached";
            for (uint8_t b : list) interfaces.push_back(static_cast<int8_t>(b));
        }
    }
    for (int8_t i : interfaces)
        if (const char *name = radioInterface(i);
            name && std::find(out.accessTechnologies.begin(), out.accessTechnologies.end(), name) ==
                        out.accessTechnologies.end())
            out.accessTechnologies.emplace_back(name);
    std::optional<uint8_t> roaming;
    if (auto v = findTlv(tlvs, 0x10); v && !v->empty()) roaming = (*v)[0];
    if (state) {
        switch (*state) {
        case 0: out.registration = "idle"; break;
        case 1: out.registration = roaming && *roaming == 0 ? "roaming" : "home"; break;
        case 2: out.registration = "searching"; break;
        case 3: out.registration = "denied"; break;
        default: out.registration = "unknown"; break;
        }
    }
    // A three-digit MNC is flagged beside the PLMN when the modem knows it.
    std::optional<std::pair<uint16_t, uint16_t>> pcsFor;
    bool pcs = false;
    if (auto v = findTlv(tlvs, 0x27)) {
        Reader r(*v);
        auto mcc = r.u16();
        auto mnc = r.u16();
        auto flag = r.u8();
        if (mcc && mnc && flag) {
            pcsFor = std::pair(*mcc, *mnc);
            pcs = *flag != 0;
        }
    }
    if (auto v = findTlv(tlvs, 0x12)) {
        Reader r(*v);
        auto mcc = r.u16();
        auto mnc = r.u16();
        auto length = r.u8();
        if (mcc && mnc) {
            const bool threeDigits = pcsFor && pcsFor->first == *mcc && pcsFor->second == *mnc && pcs;
            out.operatorCode = operatorCode(*mcc, *mnc, threeDigits);
            if (length)
                if (auto description = r.take(*length)) out.operatorName = text(*description);
        }
    }
    // Plain values beside flags: GCC takes optionals of these for uninitialised.
    const auto number = [&](uint8_t type, size_t size, uint64_t invalid, int64_t &into) {
        auto v = findTlv(tlvs, type);
        if (!v || v->size() < size) return false;
        Reader r(*v);
        const uint64_t got = size == 2 ? uint64_t{*r.u16()} : uint64_t{*r.u32()};
        into = static_cast<int64_t>(got);
        return got != invalid;
    };
    int64_t lacValue = 0, ciValue = 0, tacValue = 0;
    const bool lac = number(0x1C, 2, 0xFFFF, lacValue);
    const bool ci = number(0x1D, 4, 0xFFFFFFFF, ciValue);
    const bool tac = number(0x24, 2, 0xFFFF, tacValue);
    if (ci || lac || tac) {
        Values &cell = out.servingCell;
        const auto has = [&](const char *t) {
            return std::find(out.accessTechnologies.begin(), out.accessTechnologies.end(), t) !=
                   out.accessTechnologies.end();
        };
        const char *type = tac || has("lte") ? "lte" : has("umts") ? "umts" : has("gsm") ? "gsm" : nullptr;
        if (type) cell.emplace_back("type", std::string(type));
        cell.emplace_back("serving", true);
        if (out.operatorCode) cell.emplace_back("operator_id", *out.operatorCode);
        if (lac) cell.emplace_back("lac", lacValue);
        if (tac) cell.emplace_back("tac", tacValue);
        if (ci) cell.emplace_back("ci", ciValue);
    }
    return out;
}

std::vector<SignalReading> decodeNasSignalInfo(ByteView tlvs) {
    std::vector<SignalReading> out;
    if (auto v = findTlv(tlvs, 0x12))
        if (auto rssi = Reader(*v).i8()) out.push_back({"gsm", {{"rssi_dbm", int64_t{*rssi}}}});
    if (auto v = findTlv(tlvs, 0x13)) {
        Reader r(*v);
        auto rssi = r.i8();
        auto ecio = r.i16();
        // ECIO is given in -0.5 dB steps.
        if (rssi && ecio) out.push_back({"umts", {{"rssi_dbm", int64_t{*rssi}}, {"ecio_db", -0.5 * *ecio}}});
    }
    if (auto v = findTlv(tlvs, 0x14)) {
        Reader r(*v);
        auto rssi = r.i8();
        auto rsrq = r.i8();
        auto rsrp = r.i16();
        auto snr = r.i16();
        if (rssi && rsrq && rsrp && snr)
            out.push_back({"lte",
                           {{"rssi_dbm", int64_t{*rssi}},
                            {"rsrq_db", int64_t{*rsrq}},
                            {"rsrp_dbm", int64_t{*rsrp}},
                            {"snr_db", tenths(*snr)}}});
    }
    Values nr;
    if (auto v = findTlv(tlvs, 0x17)) {
        Reader r(*v);
        auto rsrp = r.i16();
        auto snr = r.i16();
        if (rsrp && snr) {
            if (*rsrp != kNoValue16) nr.emplace_back("rsrp_dbm", int64_t{*rsrp});
            if (*snr != kNoValue16) nr.emplace_back("snr_db", tenths(*snr));
        }
    }
    if (auto v = findTlv(tlvs, 0x18))
        if (auto rsrq = Reader(*v).i16(); rsrq && *rsrq != kNoValue16) nr.emplace_back("rsrq_db", int64_t{*rsrq});
    if (!nr.empty()) out.push_back({"5gnr", std::move(nr)});
    return out;
}

std::vector<Values> decodeNasCellLocationInfo(ByteView tlvs) {
    std::vector<Values> serving, neighbours;
    if (auto v = findTlv(tlvs, 0x13)) {
        Reader r(*v);
        auto idle = r.u8();
        auto plmn = r.take(3);
        auto tac = r.u16();
        auto ci = r.u32();
        auto earfcn = r.u16();
        auto pci = r.u16();
        auto thresholds = r.take(4);
        std::optional<std::vector<LteMeasurement>> cells;
        if (idle && plmn && tac && ci && earfcn && pci && thresholds) cells = lteCells(r);
        if (cells) {
            Values cell{{"type", std::string("lte")}, {"serving", true}};
            if (auto id = bcdPlmn(*plmn)) cell.emplace_back("operator_id", *id);
            cell.emplace_back("tac", int64_t{*tac});
            cell.emplace_back("ci", int64_t{*ci});
            cell.emplace_back("earfcn", int64_t{*earfcn});
            cell.emplace_back("pci", int64_t{*pci});
            if (auto ta = findTlv(tlvs, 0x1E))
                if (auto value = Reader(*ta).u32(); value && *value != 0xFFFFFFFF)
                    cell.emplace_back("timing_advance", int64_t{*value});
            for (const LteMeasurement &m : *cells) {
                if (m.pci == *pci)
                    addMeasurement(cell, m);
                else
                    neighbours.push_back(lteNeighbour(*earfcn, m));
            }
            serving.push_back(std::move(cell));
        }
    }
    if (auto v = findTlv(tlvs, 0x2F)) {
        Reader r(*v);
        auto plmn = r.take(3);
        auto tac = r.take(3);
        auto ci = r.u64();
        auto pci = r.u16();
        auto rsrq = r.i16();
        auto rsrp = r.i16();
        auto snr = r.i16();
        if (plmn && tac && ci && pci && rsrq && rsrp && snr) {
            Values cell{{"type", std::string("5gnr")}, {"serving", true}};
            if (auto id = bcdPlmn(*plmn)) cell.emplace_back("operator_id", *id);
            cell.emplace_back("tac", int64_t{((*tac)[0] << 16) | ((*tac)[1] << 8) | (*tac)[2]});
            if (*ci <= static_cast<uint64_t>(INT64_MAX)) cell.emplace_back("ci", static_cast<int64_t>(*ci));
            cell.emplace_back("pci", int64_t{*pci});
            if (auto arfcnTlv = findTlv(tlvs, 0x2E))
                if (auto arfcn = Reader(*arfcnTlv).u32()) cell.emplace_back("nrarfcn", int64_t{*arfcn});
            if (*rsrp != kNoValue16) cell.emplace_back("rsrp_dbm", tenths(*rsrp));
            if (*rsrq != kNoValue16) cell.emplace_back("rsrq_db", tenths(*rsrq));
            if (*snr != kNoValue16) cell.emplace_back("snr_db", tenths(*snr));
            serving.push_back(std::move(cell));
        }
    }
    if (auto v = findTlv(tlvs, 0x14)) {
        Reader r(*v);
        auto idle = r.u8();
        auto frequencies = r.u8();
        std::vector<Values> read;
        bool whole = idle && frequencies;
        for (unsigned f = 0; whole && f < *frequencies; ++f) {
            auto earfcn = r.u16();
            auto thresholds = r.take(3);
            auto cells = earfcn && thresholds ? lteCells(r) : std::nullopt;
            if (!cells) {
                whole = false;
                break;
            }
            for (const LteMeasurement &m : *cells) read.push_back(lteNeighbour(*earfcn, m));
        }
        if (whole) neighbours.insert(neighbours.end(), read.begin(), read.end());
    }
    // UMTS and GSM: modems on LTE often send these with "no cell" ids; those are left out.
    if (auto v = findTlv(tlvs, 0x11)) {
        Reader r(*v);
        auto ci = r.u16();
        auto plmn = r.take(3);
        auto lac = r.u16();
        auto uarfcn = r.u16();
        auto psc = r.u16();
        auto rscp = r.i16();
        auto ecio = r.i16();
        auto count = r.u8();
        std::vector<Values> read;
        bool whole = ci && plmn && lac && uarfcn && psc && rscp && ecio && count;
        for (unsigned i = 0; whole && i < *count; ++i) {
            auto nUarfcn = r.u16();
            auto nPsc = r.u16();
            auto nRscp = r.i16();
            auto nEcio = r.i16();
            whole = nUarfcn && nPsc && nRscp && nEcio;
            if (whole)
                read.push_back({{"type", std::string("umts")}, {"serving", false}, {"uarfcn", int64_t{*nUarfcn}},
                                {"psc", int64_t{*nPsc}}, {"rscp_dbm", int64_t{*nRscp}}, {"ecio_db", int64_t{*nEcio}}});
        }
        if (whole && *ci != 0xFFFF) {
            Values cell{{"type", std::string("umts")}, {"serving", true}};
            if (auto id = bcdPlmn(*plmn)) cell.emplace_back("operator_id", *id);
            if (*lac != 0xFFFF) cell.emplace_back("lac", int64_t{*lac});
            // The full 28-bit cell id, where given, beside the 16-bit one.
            std::optional<uint32_t> full;
            if (auto t = findTlv(tlvs, 0x17)) full = Reader(*t).u32();
            cell.emplace_back("ci", int64_t{full && *full != 0xFFFFFFFF ? *full : *ci});
            cell.emplace_back("uarfcn", int64_t{*uarfcn});
            cell.emplace_back("psc", int64_t{*psc});
            cell.emplace_back("rscp_dbm", int64_t{*rscp});
            cell.emplace_back("ecio_db", int64_t{*ecio});
            serving.push_back(std::move(cell));
            neighbours.insert(neighbours.end(), read.begin(), read.end());
        }
    }
    if (auto v = findTlv(tlvs, 0x10)) {
        Reader r(*v);
        auto ci = r.u32();
        auto plmn = r.take(3);
        auto lac = r.u16();
        auto arfcn = r.u16();
        auto bsic = r.u8();
        auto advance = r.u32();
        auto level = r.u16();
        auto count = r.u8();
        std::vector<Values> read;
        bool whole = ci && plmn && lac && arfcn && bsic && advance && level && count;
        for (unsigned i = 0; whole && i < *count; ++i) {
            auto nCi = r.u32();
            auto nPlmn = r.take(3);
            auto nLac = r.u16();
            auto nArfcn = r.u16();
            auto nBsic = r.u8();
            auto nLevel = r.u16();
            whole = nCi && nPlmn && nLac && nArfcn && nBsic && nLevel;
            if (!whole) break;
            Values cell{{"type", std::string("gsm")}, {"serving", false}};
            if (auto id = bcdPlmn(*nPlmn)) cell.emplace_back("operator_id", *id);
            if (*nLac != 0xFFFF) cell.emplace_back("lac", int64_t{*nLac});
            if (*nCi != 0xFFFFFFFF) cell.emplace_back("ci", int64_t{*nCi});
            cell.emplace_back("arfcn", int64_t{*nArfcn});
            cell.emplace_back("rx_level", int64_t{*nLevel});
            read.push_back(std::move(cell));
        }
        if (whole && *ci != 0xFFFFFFFF) {
            Values cell{{"type", std::string("gsm")}, {"serving", true}};
            if (auto id = bcdPlmn(*plmn)) cell.emplace_back("operator_id", *id);
            if (*lac != 0xFFFF) cell.emplace_back("lac", int64_t{*lac});
            cell.emplace_back("ci", int64_t{*ci});
            cell.emplace_back("arfcn", int64_t{*arfcn});
            if (*advance != 0xFFFFFFFF) cell.emplace_back("timing_advance", int64_t{*advance});
            cell.emplace_back("rx_level", int64_t{*level});
            serving.push_back(std::move(cell));
            neighbours.insert(neighbours.end(), read.begin(), read.end());
        }
    }
    serving.insert(serving.end(), neighbours.begin(), neighbours.end());
    return serving;
}

std::vector<std::string> decodeNasRfBandInformation(ByteView tlvs) {
    std::vector<std::string> out;
    auto read = [&](ByteView value, bool extended) {
        Reader r(value);
        auto count = r.u8();
        if (!count) return false;
        std::vector<std::string> bands;
        for (unsigned i = 0; i < *count; ++i) {
            auto interface = r.i8();
            auto band = r.u16();
            bool channel = extended ? r.u32().has_value() : r.u16().has_value();
            if (!interface || !band || !channel) return false;
            if (auto name = bandName(*band); name && std::find(bands.begin(), bands.end(), *name) == bands.end())
                bands.push_back(*name);
        }
        out = std::move(bands);
        return true;
    };
    if (auto v = findTlv(tlvs, 0x11); v && read(*v, true)) return out;
    if (auto v = findTlv(tlvs, 0x01)) read(*v, false);
    return out;
}

PacketStatistics decodeWdsPacketStatistics(ByteView tlvs) {
    PacketStatistics out;
    if (auto v = findTlv(tlvs, 0x19)) out.txBytes = Reader(*v).u64();
    if (auto v = findTlv(tlvs, 0x1A)) out.rxBytes = Reader(*v).u64();
    return out;
}

}  // namespace hx::wwan::qmi
