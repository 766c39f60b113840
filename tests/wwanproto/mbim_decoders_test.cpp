// One table per MBIM decoder; every row also goes through the splitter split at every
// byte, and every shorter cut of its buffer decodes without reading past it.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "mbim_builders.h"
#include "wwanproto/mbim_decoders.h"
#include "wwanproto/mbim_message.h"

using namespace hx::wwan;
using namespace hx::wwan::mbim;
using mbimtest::Bytes;
using mbimtest::Info;

namespace {

std::string text(const Value &v) {
    std::ostringstream out;
    if (const auto *b = std::get_if<bool>(&v)) out << (*b ? "true" : "false");
    if (const auto *i = std::get_if<int64_t>(&v)) out << *i;
    if (const auto *d = std::get_if<double>(&v)) out << *d;
    if (const auto *s = std::get_if<std::string>(&v)) out << '"' << *s << '"';
    return out.str();
}

std::string text(const Values &values) {
    std::string out = "{";
    for (const auto &[k, v] : values) out += (out.size() > 1 ? " " : "") + k + "=" + text(v);
    return out + "}";
}

// What the readings hold, one "key=value" per field, in a fixed order.
std::string describe(const Readings &r) {
    std::vector<std::string> parts;
    auto opt = [&](const char *key, const std::optional<std::string> &v) {
        if (v) parts.push_back(std::string(key) + "=" + *v);
    };
    auto list = [&](const char *key, const std::vector<std::string> &v) {
        if (v.empty()) return;
        std::string joined;
        for (const auto &s : v) joined += (joined.empty() ? "" : ",") + s;
        parts.push_back(std::string(key) + "=" + joined);
    };
    opt("firmware", r.firmware);
    opt("hardware", r.hardwareRevision);
    opt("imei", r.imei);
    opt("sim", r.simState);
    opt("imsi", r.imsi);
    opt("iccid", r.iccid);
    list("numbers", r.ownNumbers);
    opt("registration", r.registration);
    opt("operator", r.operatorCode);
    opt("name", r.operatorName);
    list("tech", r.accessTechnologies);
    opt("power", r.powerState);
    opt("packet", r.packetServiceState);
    for (const auto &s : r.signal) parts.push_back("signal." + s.technology + "=" + text(s.values));
    for (const auto &c : r.cells) parts.push_back("cell=" + text(c));
    for (const auto &s : r.simSlots) parts.push_back("slot=" + text(s));
    if (r.rxBytes) parts.push_back("rx=" + std::to_string(*r.rxBytes));
    if (r.txBytes) parts.push_back("tx=" + std::to_string(*r.txBytes));
    std::string out;
    for (const auto &p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

using Decoder = bool (*)(Buffer, Readings &);

struct Row {
    const char *name;
    Bytes buffer;
    std::string want;
    Readings before{};  // what earlier answers gave (the signal's technology)
};

// The row as the decoder sees it straight, and from a COMMAND_DONE split at every
// byte; every cut of the buffer decodes (ASan sees any read past it).
void check(Decoder decode, const std::vector<Row> &rows) {
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Readings r = row.before;
        decode(row.buffer, r);
        EXPECT_EQ(describe(r), row.want);

        const Bytes stream = mbimtest::commandDone(4, kBasicConnect, 1, 0, row.buffer, 2);
        for (size_t cut = 1; cut < stream.size(); ++cut) {
            MessageSplitter splitter;
            FragmentAssembler assembler;
            std::optional<CommandDone> done;
            for (size_t at = 0; at < stream.size(); at += cut) {
                splitter.feed(std::span<const uint8_t>(stream).subspan(at, std::min(cut, stream.size() - at)));
                while (auto m = splitter.next())
                    if (auto whole = assembler.add(std::move(*m))) done = commandDone(*whole);
            }
            ASSERT_TRUE(done) << cut;
            Readings again = row.before;
            decode(done->buffer, again);
            ASSERT_EQ(describe(again), row.want) << cut;
        }
        for (size_t size = 0; size < row.buffer.size(); ++size) {
            const Bytes shorter(row.buffer.begin(), row.buffer.begin() + static_cast<std::ptrdiff_t>(size));
            Readings cutShort = row.before;
            decode(shorter, cutShort);
        }
    }
}

Readings withTechnologies(std::vector<std::string> t) {
    Readings r;
    r.accessTechnologies = std::move(t);
    return r;
}

Info deviceCaps(uint32_t cellularClass) {
    return std::move(Info().u32(1).u32(cellularClass).u32(1).u32(2).u32(0x3c).u32(3).u32(1).u32(8));
}

}  // namespace

TEST(MbimDecoders, DeviceCaps) {
    check(decodeDeviceCaps,
          {
              {"gsm device", deviceCaps(1).none().str("861234567890123").str("EM7565 02.14").str("1.0").build(),
               "firmware=EM7565 02.14 hardware=1.0 imei=861234567890123"},
              {"cdma only: its id is no IMEI", deviceCaps(2).none().str("A0000012345678").str("fw").none().build(),
               "firmware=fw"},
              {"an id past the buffer",
               [] {
                   auto b = deviceCaps(1).none().str("861234567890123").str("fw").none().build();
                   b[40] = 0xF0;  // DeviceId's offset
                   return b;
               }(),
               "firmware=fw"},
              {"too short", Bytes(60, 0), ""},
          });
}

TEST(MbimDecoders, SubscriberReadyStatus) {
    auto ready = [](uint32_t state, std::vector<std::string> numbers) {
        Info i;
        i.u32(state).str(state == 1 ? "262011234567890" : "").str(state == 1 ? "89490200001234567890" : "").u32(0);
        i.u32(static_cast<uint32_t>(numbers.size()));
        for (const auto &n : numbers) i.str(n);
        return i.build();
    };
    check(decodeSubscriberReadyStatus,
          {
              {"ready, two numbers", ready(1, {"+4915112345678", "+4915187654321"}),
               "sim=ready imsi=262011234567890 iccid=89490200001234567890 numbers=+4915112345678,+4915187654321"},
              {"no SIM", ready(2, {}), "sim=absent"},
              {"locked", ready(6, {}), "sim=sim-pin"},
              {"bad SIM", ready(3, {}), "sim=error"},
              {"not initialized", ready(0, {}), "sim=not-initialized"},
              {"eSIM without profile", ready(7, {}), "sim=absent"},
              {"unknown state", ready(42, {}), ""},
              {"extensions 3.0 layout, with flags",
               Info().u32(1).u32(1).str("262011234567890").str("89490200001234567890").u32(0).u32(1).str("+49151").build(),
               "sim=ready imsi=262011234567890 iccid=89490200001234567890 numbers=+49151"},
              {"extensions 3.0 layout, flags 0, no numbers",
               Info().u32(1).u32(0).str("262011234567890").str("89490200001234567890").u32(0).u32(0).build(),
               "sim=ready imsi=262011234567890 iccid=89490200001234567890"},
              {"a count past the buffer",
               [&] {
                   auto b = ready(1, {"+49151"});
                   b[24] = 0xFF;
                   b[25] = 0xFF;
                   return b;
               }(),
               "sim=ready imsi=262011234567890 iccid=89490200001234567890"},
          });
}

TEST(MbimDecoders, RadioState) {
    auto radio = [](uint32_t hw, uint32_t sw) { return Info().u32(hw).u32(sw).build(); };
    check(decodeRadioState, {{"on", radio(1, 1), "power=on"},
                             {"software off", radio(1, 0), "power=low"},
                             {"hardware off", radio(0, 1), "power=off"},
                             {"nonsense", radio(7, 1), ""}});
}

TEST(MbimDecoders, RegisterState) {
    auto reg = [](uint32_t state, uint32_t dataClass, const char *id, const char *name) {
        return Info().u32(0).u32(state).u32(1).u32(dataClass).u32(1).str(id).str(name).none().u32(0).build();
    };
    check(decodeRegisterState,
          {
              {"home on LTE", reg(3, 0x20, "26201", "Telekom.de"),
               "registration=home operator=26201 name=Telekom.de tech=lte"},
              {"roaming, 5G NSA", reg(4, 0x40, "310260", "T-Mobile"),
               "registration=roaming operator=310260 name=T-Mobile tech=lte,5gnr"},
              {"partner counts as roaming", reg(5, 0x4 | 0x8, "23410", "O2"),
               "registration=roaming operator=23410 name=O2 tech=umts"},
              {"searching: no operator", reg(2, 0x20, "26201", "Telekom.de"), "registration=searching"},
              {"denied", reg(6, 0, "", ""), "registration=denied"},
              {"deregistered", reg(1, 0, "", ""), "registration=idle"},
              {"an id that is no MCC+MNC", reg(3, 0x1, "2620", "X"), "registration=home name=X tech=gsm"},
              {"newer layout's extra field", [&] {
                   auto b = reg(3, 0x80, "26201", "T");
                   mbim::putU32(b, 0x80);
                   return b;
               }(), "registration=home operator=26201 name=T tech=5gnr"},
          });
}

TEST(MbimDecoders, PacketService) {
    auto ps = [](uint32_t state, uint32_t dataClass) {
        return Info().u32(0).u32(state).u32(dataClass).u64(50000000).u64(150000000).build();
    };
    check(decodePacketService, {{"attached on LTE", ps(2, 0x20), "tech=lte packet=attached"},
                                {"detached", ps(4, 0x20), "packet=detached"},
                                {"attaching", ps(1, 0x20), ""}});
}

TEST(MbimDecoders, SignalState) {
    auto signal = [](uint32_t rssi, uint32_t errorRate) {
        return Info().u32(rssi).u32(errorRate).u32(5).u32(0).u32(0);
    };
    auto rsrpSnr = [](uint32_t rsrp, uint32_t snr, uint32_t system) {
        return Info().u32(rsrp).u32(snr).u32(0).u32(0).u32(system);
    };
    check(decodeSignalState,
          {
              {"lte", signal(20, 99).build(), "tech=lte signal.lte={rssi_dbm=-73}", withTechnologies({"lte"})},
              {"rssi 0 and 31, error rate", signal(0, 3).build(), "tech=umts signal.umts={rssi_dbm=-113 error_rate_percent=1.13}",
               withTechnologies({"umts"})},
              {"unknown", signal(99, 99).build(), "tech=lte", withTechnologies({"lte"})},
              {"no technology known", signal(20, 99).build(), ""},
              {"newer layout: LTE and NR",
               signal(31, 99).data(Info::array({rsrpSnr(60, 80, 0x20), rsrpSnr(70, 127, 0x40)})).build(),
               "tech=lte,5gnr signal.lte={rssi_dbm=-51 rsrp_dbm=-97 snr_db=16.5} signal.5gnr={rsrp_dbm=-87 snr_db=40}",
               withTechnologies({"lte", "5gnr"})},
              {"newer layout: unknowns and an unknown system",
               signal(99, 99).data(Info::array({rsrpSnr(127, 128, 0x20), rsrpSnr(60, 80, 0x10000)})).build(), "tech=lte",
               withTechnologies({"lte"})},
              {"newer layout: array past the buffer",
               [&] {
                   auto b = signal(20, 99).data(Info::array({rsrpSnr(60, 80, 0x20)})).build();
                   b[24] = 0x40;  // its size
                   return b;
               }(),
               "tech=lte signal.lte={rssi_dbm=-73}", withTechnologies({"lte"})},
          });
}

TEST(MbimDecoders, PacketStatistics) {
    const auto stats = Info().u32(0).u32(0).u64(123456789012ull).u64(1).u64(987654321ull).u64(1).u32(0).u32(0).build();
    check(decodePacketStatistics, {{"counters", stats, "rx=123456789012 tx=987654321"}, {"short", Bytes(31, 0), ""}});
}

TEST(MbimDecoders, BaseStationsInfo) {
    auto lteServing = Info().str("26201").u32(0x04657CD1).u32(6300).u32(310).u32(0x6FFE).i32(-103).i32(-12).u32(0xFFFFFFFF);
    // The first with a provider id: its string lies between it and the next.
    auto lteNeighbour = [](uint32_t pci, int32_t rsrp) {
        Info i;
        if (pci == 311) i.str("26201"); else i.none();
        return std::move(i.u32(0xFFFFFFFF).u32(6300).u32(pci).u32(0xFFFFFFFF).i32(rsrp).i32(-15));
    };
    auto nrServing = Info().str("26201").u64(0x123456789ull).u32(500).u32(632628).u32(0x6FFE).u32(56).u32(60).u32(86).u64(0xFFFFFFFFFFFFFFFFull);
    auto nrNeighbour = [](uint32_t pci) {
        return Info().u32(0).str("26201").str("4886718345").u32(pci).u32(0xFFFFFFFF).u32(50).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
    };
    // The older layout: system type, 4 serving structs, 5 neighbour arrays.
    auto older = [&] {
        return Info().u32(0x20).none().none().none().data(lteServing.build()).none().none().none()
            .data(Info::array({lteNeighbour(311, -110), lteNeighbour(312, -118)})).none();
    };
    // The layout with NR: system type and subtype, then the same and 2 NR arrays.
    auto withNr = [&] {
        return Info().u32(0x20 | 0x40).u32(0).none().none().none().data(lteServing.build()).none().none().none()
            .data(Info::array({lteNeighbour(311, -110)})).none()
            .data(Info::array({nrServing})).data(Info::array({nrNeighbour(501), nrNeighbour(502)}));
    };
    const std::string lte = "cell={type=\"lte\" serving=true operator_id=\"26201\" ci=73759953 earfcn=6300 pci=310 tac=28670 rsrp_dbm=-103 rsrq_db=-12}";
    const std::string n311 = "cell={type=\"lte\" serving=false operator_id=\"26201\" earfcn=6300 pci=311 rsrp_dbm=-110 rsrq_db=-15}";
    const std::string n312 = "cell={type=\"lte\" serving=false earfcn=6300 pci=312 rsrp_dbm=-118 rsrq_db=-15}";
    const std::string nr = "cell={type=\"5gnr\" serving=true operator_id=\"26201\" ci=4886718345 pci=500 nrarfcn=632628 tac=28670 rsrp_dbm=-100 rsrq_db=-13 sinr_db=20}";
    auto nrn = [](int pci) {
        return "cell={type=\"5gnr\" serving=false operator_id=\"26201\" ci=4886718345 pci=" + std::to_string(pci) + " rsrp_dbm=-106}";
    };
    auto gsm = Info().str("26202").u32(0x1234).u32(0x5678).u32(2).u32(60).u32(7).u32(40);
    auto umts = Info().str("26203").u32(0x1234).u32(0x9abc).u32(0).u32(0).u32(0).u32(10700).u32(123).i32(-85).i32(-7).u32(100);
    auto umtsNeighbour = Info().none().u32(0xFFFFFFFF).u32(0xFFFFFFFF).u32(10700).u32(124).i32(-95).i32(1).u32(110);
    check(decodeBaseStationsInfo,
          {
              {"lte, older layout", older().build(), lte + " " + n311 + " " + n312},
              {"lte and nr", withNr().build(), lte + " " + nr + " " + n311 + " " + nrn(501) + " " + nrn(502)},
              {"gsm and umts",
               Info().u32(0x1 | 0x4).data(gsm.build()).data(umts.build()).none().none().none()
                   .data(Info::array({umtsNeighbour})).none().none().none().build(),
               "cell={type=\"gsm\" serving=true operator_id=\"26202\" lac=4660 ci=22136 timing_advance=2 arfcn=60 bsic=7 rssi_dbm=-71} "
               "cell={type=\"umts\" serving=true operator_id=\"26203\" lac=4660 ci=39612 uarfcn=10700 psc=123 rscp_dbm=-85 ecio_db=-7} "
               "cell={type=\"umts\" serving=false uarfcn=10700 psc=124 rscp_dbm=-95}"},
              {"nothing", Info().u32(0).none().none().none().none().none().none().none().none().none().build(), ""},
              {"a struct past the buffer",
               [&] {
                   auto b = older().build();
                   b[32] = 0xFF;  // the LTE serving cell's size
                   return b;
               }(),
               ""},
              {"a neighbour's string past its array",
               [&] {
                   auto n = Info::array({Info().str("26201").u32(1).u32(2).u32(3).u32(4).i32(-100).i32(-10)});
                   n[4] = 0x80;  // its ProviderId's offset, from the element's start
                   return Info().u32(0x20).none().none().none().none().none().none().none().data(n).none().build();
               }(),
               "cell={type=\"lte\" serving=false ci=1 earfcn=2 pci=3 tac=4 rsrp_dbm=-100 rsrq_db=-10}"},
          });
}

TEST(MbimDecoders, SimSlots) {
    EXPECT_EQ(slotCount(Info().u32(1).u32(2).u32(1).u64(0).build()), 2u);
    EXPECT_FALSE(slotCount(Bytes(6, 0)));
    EXPECT_EQ(mappedSlot(Info().u32(1).data(Info().u32(1).build()).build()), 1u);
    EXPECT_FALSE(mappedSlot(Info().u32(1).u32(0x40).u32(4).build()));  // past the buffer
    EXPECT_FALSE(mappedSlot(Info().u32(0).build()));
    EXPECT_FALSE(slotInfo(Bytes(7, 0)));

    struct SlotRow {
        uint32_t index, state;
        std::optional<uint32_t> mapped;
        std::string want;
    };
    for (const auto &row : std::vector<SlotRow>{
             {0, 5, 0, "{slot=1 active=true empty=false sim_type=\"physical\"}"},
             {1, 8, 0, "{slot=2 active=false empty=false sim_type=\"esim\" esim_status=\"no-profiles\"}"},
             {1, 7, std::nullopt, "{slot=2 active=true empty=false sim_type=\"esim\" esim_status=\"with-profiles\"}"},
             {0, 3, std::nullopt, "{slot=1 active=false empty=true}"},
             {0, 0, std::nullopt, "{slot=1 active=false}"},
         }) {
        const auto info = slotInfo(Info().u32(row.index).u32(row.state).build());
        ASSERT_TRUE(info);
        EXPECT_EQ(text(slotValues(*info, row.mapped)), row.want);
    }
}
