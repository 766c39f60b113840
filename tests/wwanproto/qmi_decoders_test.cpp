// Every QMI decoder against answers in the modems' layouts, each also cut at every
// byte and put together again by the splitter; cut-short and overlong TLVs give no
// value.
#include <gtest/gtest.h>

#include <functional>

#include "qmi_test_bytes.h"
#include "wwanproto/qmi_decoders.h"

using namespace hx::wwan;
using namespace hx::wwan::qmi;
using namespace qmitest;

namespace {

// The TLV area of `tlvs` as the session gets it: in a response frame whose bytes
// arrive cut at each offset, as one frame.
void everySplit(const Bytes &tlvs, const std::function<void(const Bytes &)> &check) {
    const Bytes frame = modemFrame(kNas, 1, 0x0101, 0x0024, cat({ok(), tlvs}));
    for (size_t cut = 0; cut <= frame.size(); ++cut) {
        FrameSplitter splitter;
        splitter.push(ByteView(frame).first(cut));
        auto early = splitter.next();
        splitter.push(ByteView(frame).subspan(cut));
        auto got = early ? early : splitter.next();
        ASSERT_TRUE(got) << "cut at " << cut;
        ASSERT_FALSE(splitter.next());
        check(got->tlvBytes);
    }
}

// Checks `expected` on the plain TLVs and on every split copy of them.
template <typename Decode, typename T>
void expectDecoded(const char *row, const Bytes &tlvs, Decode decode, const T &expected) {
    EXPECT_EQ(decode(tlvs), expected) << row;
    everySplit(tlvs, [&](const Bytes &again) { EXPECT_EQ(decode(again), expected) << row << " (split)"; });
}

Bytes i8(int v) { return {uint8_t(int8_t(v))}; }
Bytes i16(int v) { return le16(uint16_t(int16_t(v))); }

using Opt = std::optional<std::string>;

}  // namespace

TEST(QmiDecoders, DmsStrings) {
    struct Row {
        const char *name;
        Bytes tlvs;
        Opt expected;
    } rows[] = {
        {"plain", tlv(0x01, text("Quectel")), "Quectel"},
        {"NUL and blanks trimmed", tlv(0x01, cat({text(" RM520NGLAAR03A01M4G "), Bytes{0, 0}})), "RM520NGLAAR03A01M4G"},
        {"UTF-8 kept", tlv(0x01, text("T\xc3\xa9l\xc3\xa9phone")), "T\xc3\xa9l\xc3\xa9phone"},
        {"control bytes and broken UTF-8 made '?'", tlv(0x01, text("A\x1b" "B\xc3" "C\xed\xa0\x80")), "A?B?C???"},
        {"empty", tlv(0x01, {}), std::nullopt},
        {"missing", tlv(0x10, text("x")), std::nullopt},
        {"after other TLVs", cat({tlv(0x10, text("x")), tlv(0x01, text("EM9191"))}), "EM9191"},
        {"longer than its area", cat({Bytes{0x01, 0x20, 0x00}, text("EM7565")}), std::nullopt},
    };
    for (const Row &r : rows) expectDecoded(r.name, r.tlvs, decodeDmsString, r.expected);
}

TEST(QmiDecoders, DmsImeiAndOperatingMode) {
    struct Row {
        const char *name;
        Bytes tlvs;
        Opt expected;
    } imei[] = {
        {"IMEI beside ESN, MEID and SV",
         cat({tlv(0x10, text("0")), tlv(0x11, text("359073061234567")), tlv(0x12, text("")), tlv(0x13, text("11"))}),
         "359073061234567"},
        {"not digits", tlv(0x11, text("35907306123456X")), std::nullopt},
        {"too short", tlv(0x11, text("3590730")), std::nullopt},
        {"only the ESN", tlv(0x10, text("80123456")), std::nullopt},
    };
    for (const Row &r : imei) expectDecoded(r.name, r.tlvs, decodeDmsImei, r.expected);

    Row modes[] = {
        {"online", tlv(0x01, {0x00}), "on"},
        {"low power", tlv(0x01, {0x01}), "low"},
        {"persistent low power", cat({tlv(0x01, {0x06}), tlv(0x10, le16(0x0001))}), "low"},
        {"offline", tlv(0x01, {0x03}), "off"},
        {"resetting", tlv(0x01, {0x04}), std::nullopt},
        {"empty", tlv(0x01, {}), std::nullopt},
    };
    for (const Row &r : modes) expectDecoded(r.name, r.tlvs, decodeDmsOperatingMode, r.expected);
}

namespace {

// One card of Get Card Status with one application.
Bytes card(uint8_t state, uint8_t upinState, const std::vector<std::pair<uint8_t, uint8_t>> &apps,
           bool upinReplacesPin1 = false) {
    Bytes out{state, upinState, 3, 10, 0, uint8_t(apps.size())};
    for (auto [type, appState] : apps) {
        out = cat({out, Bytes{type, appState, 0, 0, 0, 0}, Bytes{4, 0xA0, 0x00, 0x00, 0x00},
                   Bytes{uint8_t(upinReplacesPin1), 2, 3, 10, 2, 3, 10}});
    }
    return out;
}

Bytes cardStatus(uint16_t gwPrimary, const std::vector<Bytes> &cards) {
    Bytes v = cat({le16(gwPrimary), le16(0xFFFF), le16(0xFFFF), le16(0xFFFF), Bytes{uint8_t(cards.size())}});
    for (const Bytes &c : cards) v = cat({v, c});
    return tlv(0x10, v);
}

}  // namespace

TEST(QmiDecoders, UimCardStatus) {
    struct Row {
        const char *name;
        Bytes tlvs;
        Opt expected;
    } rows[] = {
        {"USIM ready", cardStatus(0x0000, {card(1, 3, {{2, 7}})}), "ready"},
        {"PIN required", cardStatus(0x0000, {card(1, 3, {{2, 2}})}), "sim-pin"},
        {"PUK required", cardStatus(0x0000, {card(1, 3, {{2, 3}})}), "sim-puk"},
        {"PIN1 blocked", cardStatus(0x0000, {card(1, 3, {{2, 5}})}), "sim-puk"},
        {"network locked", cardStatus(0x0000, {card(1, 3, {{2, 4}})}), "ph-net-pin"},
        {"UPIN in place of PIN1", cardStatus(0x0000, {card(1, 1, {{2, 1}}, true)}), "sim-pin"},
        {"absent", cardStatus(0xFFFF, {card(0, 0, {})}), "absent"},
        {"card error", cardStatus(0xFFFF, {card(2, 0, {})}), "error"},
        {"no application yet", cardStatus(0xFFFF, {card(1, 0, {})}), "not-initialized"},
        {"the primary is the second card's ISIM-less USIM",
         cardStatus(0x0100, {card(0, 0, {}), card(1, 3, {{2, 7}})}), "ready"},
        {"the primary application index chosen", cardStatus(0x0001, {card(1, 3, {{5, 7}, {2, 2}})}), "sim-pin"},
        {"no cards", cardStatus(0xFFFF, {}), std::nullopt},
    };
    for (const Row &r : rows) expectDecoded(r.name, r.tlvs, decodeUimCardStatus, r.expected);
    // Cut anywhere inside the structure: no state rather than a guess.
    const Bytes whole = cardStatus(0x0000, {card(1, 3, {{2, 7}})});
    const Bytes inner(whole.begin() + 3, whole.end());
    for (size_t keep = 0; keep < inner.size(); ++keep)
        EXPECT_FALSE(decodeUimCardStatus(tlv(0x10, Bytes(inner.begin(), inner.begin() + long(keep))))) << keep;
}

TEST(QmiDecoders, UimSlotStatus) {
    // Slot 1: physical, active, ICCID 89490200001234567890 (swapped BCD); slot 2:
    // an eUICC, inactive, with its EID.
    const Bytes iccid{0x98, 0x94, 0x20, 0x00, 0x00, 0x21, 0x43, 0x65, 0x87, 0x09};
    const Bytes eid{0x89, 0x04, 0x90, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78};
    const Bytes status = tlv(0x10, cat({Bytes{2}, le32(2), le32(1), Bytes{1, uint8_t(iccid.size())}, iccid, le32(2),
                                        le32(0), Bytes{0, 0}}));
    const Bytes info = tlv(0x11, cat({Bytes{2}, le32(2), Bytes{1, 2, 0x3B, 0x9F, 0}, le32(2), Bytes{1, 0, 1}}));
    const Bytes eids = tlv(0x12, cat({Bytes{2, 0}, Bytes{16}, eid}));
    const std::vector<Values> both = {
        {{"slot", int64_t{1}}, {"empty", false}, {"active", true}, {"sim_type", std::string("physical")},
         {"iccid", std::string("89490200001234567890")}},
        {{"slot", int64_t{2}}, {"empty", false}, {"active", false}, {"sim_type", std::string("esim")},
         {"eid", std::string("89049032000000000000000012345678")}},
    };
    expectDecoded("two slots with an eSIM", cat({status, info, eids}), decodeUimSlotStatus, both);
    // Without the slot information no kind is claimed; a miscounted EID list is ignored.
    const std::vector<Values> bare = {
        {{"slot", int64_t{1}}, {"empty", false}, {"active", true}, {"iccid", std::string("89490200001234567890")}},
        {{"slot", int64_t{2}}, {"empty", false}, {"active", false}},
    };
    expectDecoded("status only", status, decodeUimSlotStatus, bare);
    const std::vector<Values> noEid = {both[0], Values(both[1].begin(), both[1].end() - 1)};
    expectDecoded("EIDs miscounted", cat({status, info, tlv(0x12, cat({Bytes{1, 16}, eid}))}), decodeUimSlotStatus,
                  noEid);
    expectDecoded("status cut short", tlv(0x10, Bytes(status.begin() + 3, status.end() - 4)), decodeUimSlotStatus,
                  std::vector<Values>{});
}

namespace {

Bytes servingSystem(uint8_t state, std::vector<uint8_t> interfaces) {
    Bytes v{state, 1, 1, 1, uint8_t(interfaces.size())};
    v.insert(v.end(), interfaces.begin(), interfaces.end());
    return tlv(0x01, v);
}
Bytes plmn(uint16_t mcc, uint16_t mnc, const std::string &name) {
    return tlv(0x12, cat({le16(mcc), le16(mnc), Bytes{uint8_t(name.size())}, text(name)}));
}

}  // namespace

TEST(QmiDecoders, NasServingSystem) {
    {
        const Bytes tlvs = cat({servingSystem(1, {8}), tlv(0x10, {0x01}), plmn(262, 1, "Telekom.de"),
                                tlv(0x1C, le16(0x1234)), tlv(0x1D, le32(0x01A2D303)), tlv(0x24, le16(0x5A0F))});
        everySplit(tlvs, [](const Bytes &b) {
            ServingSystem s = decodeNasServingSystem(b);
            EXPECT_EQ(s.registration, "home");
            EXPECT_EQ(s.accessTechnologies, std::vector<std::string>{"lte"});
            EXPECT_EQ(s.packetServiceState, "attached");
            EXPECT_EQ(s.operatorCode, "26201");
            EXPECT_EQ(s.operatorName, "Telekom.de");
            const Values cell = {{"type", std::string("lte")}, {"serving", true}, {"operator_id", std::string("26201")},
                                 {"lac", int64_t{0x1234}}, {"tac", int64_t{0x5A0F}}, {"ci", int64_t{0x01A2D303}}};
            EXPECT_EQ(s.servingCell, cell);
        });
    }
    struct Row {
        const char *name;
        Bytes tlvs;
        Opt registration, code, name_;
        std::vector<std::string> technologies;
    } rows[] = {
        {"roaming, 5G NSA", cat({servingSystem(1, {8, 12}), tlv(0x10, {0x00}), plmn(232, 10, "")}), "roaming",
         "23210", std::nullopt, {"lte", "5gnr"}},
        {"three-digit MNC flagged",
         cat({servingSystem(1, {8}), plmn(310, 30, "AT&T"), tlv(0x27, cat({le16(310), le16(30), Bytes{1}}))}), "home",
         "310030", "AT&T", {"lte"}},
        {"three-digit MNC flagged for another PLMN",
         cat({servingSystem(1, {8}), plmn(262, 1, "T"), tlv(0x27, cat({le16(310), le16(30), Bytes{1}}))}), "home",
         "26201", "T", {"lte"}},
        {"MNC above 99", cat({servingSystem(1, {5}), plmn(310, 410, "x")}), "home", "310410", "x", {"umts"}},
        {"searching", servingSystem(2, {}), "searching", std::nullopt, std::nullopt, {}},
        {"denied", servingSystem(3, {4}), "denied", std::nullopt, std::nullopt, {"gsm"}},
        {"not registered", servingSystem(0, {}), "idle", std::nullopt, std::nullopt, {}},
        {"registration cut short", tlv(0x01, {1, 1}), std::nullopt, std::nullopt, std::nullopt, {}},
        {"PLMN name past its TLV", cat({servingSystem(1, {8}), tlv(0x12, cat({le16(262), le16(2), Bytes{9}, text("Voda")}))}),
         "home", "26202", std::nullopt, {"lte"}},
    };
    for (const Row &r : rows) {
        ServingSystem s = decodeNasServingSystem(r.tlvs);
        EXPECT_EQ(s.registration, r.registration) << r.name;
        EXPECT_EQ(s.operatorCode, r.code) << r.name;
        EXPECT_EQ(s.operatorName, r.name_) << r.name;
        EXPECT_EQ(s.accessTechnologies, r.technologies) << r.name;
        EXPECT_TRUE(s.servingCell.empty()) << r.name;
    }
}

TEST(QmiDecoders, NasSignalInfo) {
    const auto flat = [](const Bytes &tlvs) {
        std::vector<std::pair<std::string, Values>> out;
        for (const SignalReading &s : decodeNasSignalInfo(tlvs)) out.emplace_back(s.technology, s.values);
        return out;
    };
    using Sets = std::vector<std::pair<std::string, Values>>;
    const Bytes lte = tlv(0x14, cat({i8(-65), i8(-9), i16(-95), i16(134)}));
    struct Row {
        const char *name;
        Bytes tlvs;
        Sets expected;
    } rows[] = {
        {"LTE (SNR in 0.1 dB)", lte,
         {{"lte", {{"rssi_dbm", int64_t{-65}}, {"rsrq_db", int64_t{-9}}, {"rsrp_dbm", int64_t{-95}}, {"snr_db", 13.4}}}}},
        {"5G NSA beside LTE",
         cat({tlv(0x17, cat({i16(-88), i16(215)})), tlv(0x18, i16(-11)), lte}),
         {{"lte", {{"rssi_dbm", int64_t{-65}}, {"rsrq_db", int64_t{-9}}, {"rsrp_dbm", int64_t{-95}}, {"snr_db", 13.4}}},
          {"5gnr", {{"rsrp_dbm", int64_t{-88}}, {"snr_db", 21.5}, {"rsrq_db", int64_t{-11}}}}}},
        {"5G SNR not given", tlv(0x17, cat({i16(-101), i16(-32768)})), {{"5gnr", {{"rsrp_dbm", int64_t{-101}}}}}},
        {"GSM and WCDMA (ECIO in -0.5 dB)", cat({tlv(0x13, cat({i8(-80), i16(9)})), tlv(0x12, i8(-71))}),
         {{"gsm", {{"rssi_dbm", int64_t{-71}}}}, {"umts", {{"rssi_dbm", int64_t{-80}}, {"ecio_db", -4.5}}}}},
        {"LTE cut short", tlv(0x14, cat({i8(-65), i8(-9), i16(-95)})), {}},
        {"CDMA only", tlv(0x10, cat({i8(-70), i16(10)})), {}},
    };
    for (const Row &r : rows) expectDecoded(r.name, r.tlvs, flat, r.expected);
}

TEST(QmiDecoders, NasCellLocationInfo) {
    // 262-01 in BCD: 0x62 0xF2 0x10.
    const Bytes plmn26201{0x62, 0xF2, 0x10};
    const Bytes intra = tlv(0x13, cat({Bytes{0}, plmn26201, le16(0x5A0F), le32(0x01A2D303), le16(1300), le16(101),
                                       Bytes{7, 8, 9, 10}, Bytes{2},
                                       cat({le16(101), i16(-95), i16(-950), i16(-620), i16(20)}),
                                       cat({le16(202), i16(-140), i16(-1100), i16(-700), i16(0)})}));
    const Bytes inter = tlv(0x14, cat({Bytes{0, 1}, le16(6300), Bytes{1, 2, 3}, Bytes{1},
                                       cat({le16(7), i16(-120), i16(-1050), i16(-690), i16(0)})}));
    const Bytes nr = cat({tlv(0x2E, le32(627264)),
                          tlv(0x2F, cat({plmn26201, Bytes{0x00, 0x5A, 0x0F}, le64(0x123456789), le16(500), i16(-105),
                                         i16(-880), i16(215)}))});
    const std::vector<Values> expected = {
        {{"type", std::string("lte")}, {"serving", true}, {"operator_id", std::string("26201")}, {"tac", int64_t{0x5A0F}},
         {"ci", int64_t{0x01A2D303}}, {"earfcn", int64_t{1300}}, {"pci", int64_t{101}}, {"timing_advance", int64_t{3}},
         {"rsrp_dbm", -95.0},
         {"rsrq_db", -9.5}, {"rssi_dbm", -62.0}},
        {{"type", std::string("5gnr")}, {"serving", true}, {"operator_id", std::string("26201")}, {"tac", int64_t{0x5A0F}},
         {"ci", int64_t{0x123456789}}, {"pci", int64_t{500}}, {"nrarfcn", int64_t{627264}}, {"rsrp_dbm", -88.0},
         {"rsrq_db", -10.5}, {"snr_db", 21.5}},
        {{"type", std::string("lte")}, {"serving", false}, {"earfcn", int64_t{1300}}, {"pci", int64_t{202}},
         {"rsrp_dbm", -110.0}, {"rsrq_db", -14.0}, {"rssi_dbm", -70.0}},
        {{"type", std::string("lte")}, {"serving", false}, {"earfcn", int64_t{6300}}, {"pci", int64_t{7}},
         {"rsrp_dbm", -105.0}, {"rsrq_db", -12.0}, {"rssi_dbm", -69.0}},
    };
    expectDecoded("LTE serving, NR, intra and inter neighbours", cat({intra, inter, nr, tlv(0x1E, le32(3))}),
                  decodeNasCellLocationInfo,
                  expected);
    // A structure cut short gives nothing of itself; the others stay.
    const Bytes cutIntra = tlv(0x13, Bytes(intra.begin() + 3, intra.end() - 2));
    expectDecoded("intra-frequency cut short", cat({cutIntra, inter}), decodeNasCellLocationInfo,
                  std::vector<Values>{expected[3]});
    const Bytes cutInter = tlv(0x14, Bytes(inter.begin() + 3, inter.end() - 1));
    Values servingWithoutAdvance = expected[0];
    servingWithoutAdvance.erase(servingWithoutAdvance.begin() + 7);
    expectDecoded("inter-frequency cut short, timing advance unknown", cat({intra, cutInter, tlv(0x1E, le32(0xFFFFFFFF))}),
                  decodeNasCellLocationInfo, std::vector<Values>{servingWithoutAdvance, expected[2]});
    // UMTS and GSM cells; the "no cell" ids modems send beside LTE give none.
    const Bytes umts = cat({tlv(0x11, cat({le16(0x3A01), plmn26201, le16(0x1234), le16(10700), le16(256), i16(-85), i16(-7),
                                           Bytes{1}, cat({le16(10700), le16(301), i16(-99), i16(-12)}), Bytes{0}})),
                            tlv(0x17, le32(0x0A23A01))});
    const Bytes geran = tlv(0x10, cat({le32(0x7C2B), plmn26201, le16(0x0456), le16(62), Bytes{0x2A}, le32(2), le16(40),
                                       Bytes{1}, cat({le32(0x7C2C), plmn26201, le16(0x0456), le16(70), Bytes{0x11}, le16(30)})}));
    const std::vector<Values> older = {
        {{"type", std::string("umts")}, {"serving", true}, {"operator_id", std::string("26201")}, {"lac", int64_t{0x1234}},
         {"ci", int64_t{0x0A23A01}}, {"uarfcn", int64_t{10700}}, {"psc", int64_t{256}}, {"rscp_dbm", int64_t{-85}},
         {"ecio_db", int64_t{-7}}},
        {{"type", std::string("gsm")}, {"serving", true}, {"operator_id", std::string("26201")}, {"lac", int64_t{0x0456}},
         {"ci", int64_t{0x7C2B}}, {"arfcn", int64_t{62}}, {"timing_advance", int64_t{2}}, {"rx_level", int64_t{40}}},
        {{"type", std::string("umts")}, {"serving", false}, {"uarfcn", int64_t{10700}}, {"psc", int64_t{301}},
         {"rscp_dbm", int64_t{-99}}, {"ecio_db", int64_t{-12}}},
        {{"type", std::string("gsm")}, {"serving", false}, {"operator_id", std::string("26201")}, {"lac", int64_t{0x0456}},
         {"ci", int64_t{0x7C2C}}, {"arfcn", int64_t{70}}, {"rx_level", int64_t{30}}},
    };
    expectDecoded("UMTS and GSM with neighbours", cat({geran, umts}), decodeNasCellLocationInfo, older);
    const Bytes noGeran = tlv(0x10, cat({le32(0xFFFFFFFF), Bytes{0xFF, 0xFF, 0xFF}, le16(0xFFFF), le16(0), Bytes{0},
                                         le32(0xFFFFFFFF), le16(0), Bytes{0}}));
    const Bytes noUmts = tlv(0x11, cat({le16(0xFFFF), Bytes{0xFF, 0xFF, 0xFF}, le16(0xFFFF), le16(0), le16(0), i16(0),
                                        i16(0), Bytes{0}, Bytes{0}}));
    expectDecoded("no UMTS or GSM cell beside LTE", cat({noGeran, noUmts, intra}), decodeNasCellLocationInfo,
                  std::vector<Values>{servingWithoutAdvance, expected[2]});
    expectDecoded("GERAN cut short", tlv(0x10, Bytes(geran.begin() + 3, geran.end() - 1)), decodeNasCellLocationInfo,
                  std::vector<Values>{});
}

TEST(QmiDecoders, NasRfBandInformation) {
    using Bands = std::vector<std::string>;
    struct Row {
        const char *name;
        Bytes tlvs;
        Bands expected;
    } rows[] = {
        {"list", tlv(0x01, cat({Bytes{2}, i8(8), le16(122), le16(1300), i8(5), le16(80), le16(10700)})),
         {"lte-3", "utran-1"}},
        {"extended list preferred, each band once",
         cat({tlv(0x01, cat({Bytes{1}, i8(8), le16(145), le16(6300)})),
              tlv(0x11, cat({Bytes{3}, i8(8), le16(122), le32(1300), i8(12), le16(269), le32(627264), i8(8), le16(122),
                             le32(1444)}))}),
         {"lte-3", "5gnr-78"}},
        {"GSM and unknown band classes", tlv(0x01, cat({Bytes{2}, i8(4), le16(47), le16(600), i8(8), le16(999), le16(0)})),
         {"dcs"}},
        {"extended list cut short: the list instead",
         cat({tlv(0x11, cat({Bytes{2}, i8(8), le16(122), le32(1300)})), tlv(0x01, cat({Bytes{1}, i8(8), le16(168), le16(68)}))}),
         {"lte-71"}},
    };
    for (const Row &r : rows) expectDecoded(r.name, r.tlvs, decodeNasRfBandInformation, r.expected);
}

TEST(QmiDecoders, WdsPacketStatistics) {
    const auto pair = [](const Bytes &tlvs) {
        PacketStatistics s = decodeWdsPacketStatistics(tlvs);
        return std::pair(s.txBytes, s.rxBytes);
    };
    using P = std::pair<std::optional<uint64_t>, std::optional<uint64_t>>;
    expectDecoded("both", cat({tlv(0x10, le32(12)), tlv(0x19, le64(123456789012)), tlv(0x1A, le64(9876))}), pair,
                  P{123456789012u, 9876u});
    expectDecoded("rx cut short", cat({tlv(0x19, le64(5)), tlv(0x1A, le32(9876))}), pair, P{5u, std::nullopt});
}

TEST(QmiDecoders, OperatorCodes) {
    EXPECT_EQ(operatorCode(262, 1, false), "26201");
    EXPECT_EQ(operatorCode(310, 30, true), "310030");
    EXPECT_EQ(operatorCode(1, 1, false), "00101");
    EXPECT_EQ(operatorCode(0xFFFF, 0xFFFF, false), std::nullopt);
    EXPECT_EQ(operatorCode(0, 1, false), std::nullopt);
}
