// The simulators' profiles: fixed values, so that tests can compare what a client
// prints or reads (listed in hxwwan-modem-sim(1)).
#include <algorithm>

#include "wwan_sim_internal.h"

namespace hxtest::wwansim {

namespace {

Profile lte() {
    Profile p;
    p.name = "lte";
    p.manufacturer = "Sierra Wireless, Incorporated";
    p.model = "EM7565";
    p.revision = "SWI9X50C_01.14.03.00";
    p.hardwareRevision = "10001";
    p.imei = "359072060123458";
    p.imeiSv = "04";
    p.cards = {{SimCard::State::Ready, "89490200001234567892", "262011234567890", false, ""}};
    p.ownNumber = "+491701234567";
    p.registration = 1;
    p.radioInterfaces = {8};
    p.hasPlmn = true;
    p.mcc = 262;
    p.mnc = 1;
    p.operatorName = "Telekom.de";
    p.tac = 0x5B8E;
    p.cellId = 0x01A2D001;
    p.lteSignal = true;
    p.lteRssi = -65;
    p.lteRsrq = -9;
    p.lteRsrp = -95;
    p.lteSnr10 = 134;
    p.earfcn = 1300;
    p.servingPci = 279;
    p.intraNeighbours = {{280, -120, -1050, -780, 120}, {281, -140, -1120, -820, 60}};
    p.interEarfcn = 6300;
    p.interNeighbours = {{101, -100, -980, -700, 180}};
    p.lteServingRsrp = -95;
    p.lteServingRsrq = -9;
    p.bands = {{8, 122, 1300}};  // E-UTRA band 3
    p.txPackets = 1200;
    p.rxPackets = 3400;
    p.txBytes = 123456789;
    p.rxBytes = 987654321;
    p.dataClass = 0x20;  // LTE
    p.rssiIndex = 24;    // -65 dBm
    p.uplinkSpeed = 50000000;
    p.downlinkSpeed = 150000000;
    return p;
}

Profile nsa() {
    Profile p;
    p.name = "5g-nsa";
    p.manufacturer = "Quectel";
    p.model = "RM520N-GL";
    p.revision = "RM520NGLAAR03A03M4G";
    p.hardwareRevision = "20000";
    p.imei = "867345050123455";
    p.imeiSv = "11";
    p.cards = {{SimCard::State::Ready, "89012604000000123454", "310260123456789", false, ""}};
    p.ownNumber = "+12065550123";
    p.registration = 1;
    p.radioInterfaces = {8, 12};
    p.hasPlmn = true;
    p.mcc = 310;
    p.mnc = 260;
    p.mncThreeDigits = true;
    p.operatorName = "T-Mobile";
    p.tac = 0x3A2F;
    p.cellId = 0x0B3C4D01;
    p.lteSignal = true;
    p.lteRssi = -70;
    p.lteRsrq = -11;
    p.lteRsrp = -101;
    p.lteSnr10 = 92;
    p.nrSignal = true;
    p.nrRsrp = -88;
    p.nrSnr10 = 155;
    p.nrRsrq = -12;
    p.earfcn = 5230;
    p.servingPci = 302;
    p.intraNeighbours = {{303, -130, -1090, -800, 90}};
    p.lteServingRsrp = -101;
    p.lteServingRsrq = -11;
    p.nrCell = true;
    p.nrArfcn = 520110;
    p.nrTac = 0x3A2F;
    p.nrCellId = 0x1A2B3C4D5ull;
    p.nrPci = 501;
    p.nrCellRsrq10 = -120;
    p.nrCellRsrp10 = -880;
    p.nrCellSnr10 = 155;
    p.bands = {{8, 132, 5230}};  // E-UTRA band 13
    p.txPackets = 52000;
    p.rxPackets = 180000;
    p.txBytes = 2147483648ull + 17;  // past 32 bits
    p.rxBytes = 68719476736ull + 5;
    p.dataClass = 0x20 | 0x40;  // LTE, 5G NSA
    p.mbimEx2 = true;
    p.rssiIndex = 21;           // -71 dBm
    p.uplinkSpeed = 100000000;
    p.downlinkSpeed = 1000000000;
    return p;
}

// A modem without service: identity, no SIM or a locked one, nothing registered.
Profile unregistered(const char *name, SimCard card) {
    Profile p = lte();
    p.name = name;
    p.cards = {std::move(card)};
    p.ownNumber.clear();
    p.registration = 0;
    p.radioInterfaces.clear();
    p.hasPlmn = false;
    p.operatorName.clear();
    p.mcc = p.mnc = 0;
    p.tac = 0;
    p.cellId = 0;
    p.lteSignal = false;
    p.earfcn = 0;
    p.servingPci = 0;
    p.intraNeighbours.clear();
    p.interNeighbours.clear();
    p.interEarfcn = 0;
    p.bands.clear();
    p.txPackets = p.rxPackets = 0;
    p.txBytes = p.rxBytes = 0;
    p.rssiIndex = 99;
    p.uplinkSpeed = p.downlinkSpeed = 0;
    return p;
}

Profile twoSlots() {
    Profile p;
    p.name = "two-slots-esim";
    p.manufacturer = "Foxconn";
    p.model = "T99W175";
    p.revision = "F0.1.0.0.9.GC.004";
    p.hardwareRevision = "V1";
    p.imei = "354678100123459";
    p.imeiSv = "02";
    // The eSIM is the active card; the second slot holds a physical SIM, switched off.
    p.cards = {{SimCard::State::Ready, "89882280000012345670", "234150123456789", true,
                "89049032000001000000012345678901"},
               {SimCard::State::Ready, "89441000300000012348", "", false, ""}};
    p.ownNumber = "+447700900123";
    p.registration = 1;
    p.radioInterfaces = {8};
    p.hasPlmn = true;
    p.mcc = 234;
    p.mnc = 15;
    p.operatorName = "Vodafone UK";
    p.lac = 0x0101;
    p.tac = 0x1F2E;
    p.cellId = 0x00C0FFEE;
    p.lteSignal = true;
    p.lteRssi = -75;
    p.lteRsrq = -10;
    p.lteRsrp = -104;
    p.lteSnr10 = 110;
    // This modem refuses Get Cell Location Info: the serving cell comes from the
    // serving system's cell id, TAC and LAC.
    p.cellInfoRefused = true;
    p.earfcn = 6400;
    p.servingPci = 77;
    p.lteServingRsrp = -104;
    p.lteServingRsrq = -10;
    p.bands = {{8, 139, 6400}};  // E-UTRA band 20
    p.txPackets = 10;
    p.rxPackets = 20;
    p.txBytes = 4096;
    p.rxBytes = 8192;
    p.dataClass = 0x20;
    p.rssiIndex = 19;  // -75 dBm
    p.uplinkSpeed = 25000000;
    p.downlinkSpeed = 75000000;
    return p;
}

const std::vector<Profile> &all() {
    static const std::vector<Profile> profiles = {
        lte(),
        nsa(),
        unregistered("no-sim", {SimCard::State::Absent, "", "", false, ""}),
        unregistered("pin-locked", {SimCard::State::PinLocked, "89490200001234567892", "", false, ""}),
        twoSlots(),
    };
    return profiles;
}

}  // namespace

const Profile *findProfile(std::string_view name) {
    const auto &profiles = all();
    const auto it = std::find_if(profiles.begin(), profiles.end(), [&](const Profile &p) { return p.name == name; });
    return it == profiles.end() ? nullptr : &*it;
}

std::vector<std::string> profileNames() {
    std::vector<std::string> names;
    for (const auto &p : all()) names.push_back(p.name);
    return names;
}

Bytes &Bytes::u8(uint64_t v) {
    data += static_cast<char>(v & 0xFF);
    return *this;
}
Bytes &Bytes::u16(uint64_t v) { return u8(v).u8(v >> 8); }
Bytes &Bytes::u32(uint64_t v) { return u16(v).u16(v >> 16); }
Bytes &Bytes::u64(uint64_t v) { return u32(v).u32(v >> 32); }
Bytes &Bytes::raw(std::string_view v) {
    data.append(v);
    return *this;
}

uint16_t readU16(std::string_view s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}
uint32_t readU32(std::string_view s, size_t at) {
    return readU16(s, at) | static_cast<uint32_t>(readU16(s, at + 2)) << 16;
}

}  // namespace hxtest::wwansim
