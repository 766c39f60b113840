// The layout table. Rows come from the makers' Linux USB guides (the same
// assignments ModemManager's udev rules tag), one row per interface; the first
// row that matches wins.
#include "modems/port_layouts.h"

#include <string_view>

namespace hx::modems {

namespace {

constexpr int kAny = -1;

struct Row {
    int vendor;
    int product;    // kAny: every product of the vendor
    int interface;  // bInterfaceNumber, kAny: every interface
    int cls;        // bInterfaceClass, kAny: any
    int subClass;   // bInterfaceSubClass, kAny: any
    int protocol;   // bInterfaceProtocol, kAny: any
    const char *role;
};

// By interface number, for one product or a whole vendor.
constexpr Row at(int vendor, int product, int interface, const char *role) {
    return {vendor, product, interface, kAny, kAny, kAny, role};
}
// By the vendor-specific interface's subclass and protocol (Huawei numbers its
// ports differently per product, but each kind keeps its protocol).
constexpr Row by(int vendor, int subClass, int protocol, const char *role) {
    return {vendor, kAny, kAny, 0xff, subClass, protocol, role};
}

constexpr int kQuectel = 0x2c7c, kQualcomm = 0x05c6, kSierra = 0x1199, kTelit = 0x1bc7, kSimcom = 0x1e0e,
              kUblox = 0x1546, kFibocom = 0x2cb7, kFibocomSpreadtrum = 0x1782, kHuawei = 0x12d1;

constexpr Row kRows[] = {
    // Quectel USB modules (EC2x, EG/EM, BG9x, RM5xx): DM, NMEA, AT, AT/PPP.
    at(kQuectel, kAny, 0, "diag"), at(kQuectel, kAny, 1, "gps"), at(kQuectel, kAny, 2, "at-primary"),
    at(kQuectel, kAny, 3, "at"),
    // The first EC20s still carried Qualcomm's ids.
    at(kQualcomm, 0x9215, 0, "diag"), at(kQualcomm, 0x9215, 1, "gps"), at(kQualcomm, 0x9215, 2, "at-primary"),
    at(kQualcomm, 0x9215, 3, "at"),

    // Sierra Wireless on qcserial (MC73xx, EM74xx, EM75xx): DM on 0, NMEA on 2, AT on 3.
#define SIERRA(p) at(kSierra, p, 0, "diag"), at(kSierra, p, 2, "gps"), at(kSierra, p, 3, "at-primary")
    SIERRA(0x68c0), SIERRA(0x9041), SIERRA(0x9071), SIERRA(0x9079), SIERRA(0x907a), SIERRA(0x907b),
    SIERRA(0x9090), SIERRA(0x9091), SIERRA(0x90b1),
#undef SIERRA

    // Telit LE910Cx, LN920, FN980 and their compositions.
    at(kTelit, 0x1031, 0, "diag"), at(kTelit, 0x1031, 1, "at-primary"), at(kTelit, 0x1031, 2, "at"),
    at(kTelit, 0x1033, 0, "diag"), at(kTelit, 0x1033, 1, "at-primary"), at(kTelit, 0x1033, 2, "at"),
    at(kTelit, 0x1040, 0, "diag"), at(kTelit, 0x1040, 3, "ignored"), at(kTelit, 0x1040, 4, "at-primary"),
    at(kTelit, 0x1040, 5, "at"), at(kTelit, 0x1040, 6, "ignored"),
    at(kTelit, 0x1041, 0, "diag"), at(kTelit, 0x1041, 4, "ignored"), at(kTelit, 0x1041, 5, "at-primary"),
    at(kTelit, 0x1041, 6, "at"), at(kTelit, 0x1041, 7, "ignored"),
    at(kTelit, 0x1050, 0, "diag"), at(kTelit, 0x1050, 3, "ignored"), at(kTelit, 0x1050, 4, "at-primary"),
    at(kTelit, 0x1050, 5, "at"), at(kTelit, 0x1050, 6, "ignored"),
    at(kTelit, 0x1051, 0, "diag"), at(kTelit, 0x1051, 4, "ignored"), at(kTelit, 0x1051, 5, "at-primary"),
    at(kTelit, 0x1051, 6, "at"), at(kTelit, 0x1051, 7, "ignored"),
    at(kTelit, 0x1060, 0, "diag"), at(kTelit, 0x1060, 3, "gps"), at(kTelit, 0x1060, 4, "at-primary"),
    at(kTelit, 0x1060, 5, "at"), at(kTelit, 0x1060, 6, "ignored"),
    at(kTelit, 0x1061, 0, "diag"), at(kTelit, 0x1061, 4, "gps"), at(kTelit, 0x1061, 5, "at-primary"),
    at(kTelit, 0x1061, 6, "at"), at(kTelit, 0x1061, 7, "ignored"),
    at(kTelit, 0x1101, 0, "diag"), at(kTelit, 0x1101, 1, "at-primary"), at(kTelit, 0x1101, 2, "at"),
    at(kTelit, 0x110a, 0, "diag"), at(kTelit, 0x110a, 1, "at-primary"), at(kTelit, 0x110a, 2, "at"),
    at(kTelit, 0x1201, 0, "diag"), at(kTelit, 0x1201, 3, "gps"), at(kTelit, 0x1201, 4, "at-primary"),
    at(kTelit, 0x1201, 5, "at"), at(kTelit, 0x1201, 6, "ignored"),
    at(kTelit, 0x1204, 0, "diag"), at(kTelit, 0x1204, 4, "gps"), at(kTelit, 0x1204, 5, "at-primary"),
    at(kTelit, 0x1204, 6, "at"), at(kTelit, 0x1204, 7, "ignored"),

    // SIMCom SIM7600 (9001; audio on 4) and SIM7070/SIM7080 (9205, 9206).
    at(kSimcom, 0x9001, 0, "diag"), at(kSimcom, 0x9001, 1, "gps"), at(kSimcom, 0x9001, 2, "at-primary"),
    at(kSimcom, 0x9001, 3, "at"), at(kSimcom, 0x9001, 4, "audio"),
    at(kSimcom, 0x9205, 0, "diag"), at(kSimcom, 0x9205, 1, "gps"), at(kSimcom, 0x9205, 2, "at-primary"),
    at(kSimcom, 0x9205, 3, "ppp"),
    at(kSimcom, 0x9206, 0, "diag"), at(kSimcom, 0x9206, 1, "gps"), at(kSimcom, 0x9206, 2, "at-primary"),
    at(kSimcom, 0x9206, 3, "ignored"), at(kSimcom, 0x9206, 4, "ignored"), at(kSimcom, 0x9206, 5, "ppp"),

    // u-blox LISA/SARA/TOBY: the ports that are no AT ports (GNSS tunnel, SAP,
    // trace); their AT ports are cdc_acm and found by class.
    at(kUblox, 0x1010, 2, "ignored"), at(kUblox, 0x1010, 4, "ignored"), at(kUblox, 0x1010, 8, "ignored"),
    at(kUblox, 0x1102, 6, "ignored"), at(kUblox, 0x1102, 8, "ignored"), at(kUblox, 0x1102, 10, "ignored"),
    at(kUblox, 0x1102, 12, "ignored"),
    at(kUblox, 0x1104, 2, "ignored"), at(kUblox, 0x1104, 4, "ignored"), at(kUblox, 0x1104, 6, "ignored"),
    at(kUblox, 0x1107, 6, "ignored"), at(kUblox, 0x1107, 8, "ignored"), at(kUblox, 0x1107, 10, "ignored"),
    at(kUblox, 0x110a, 6, "ignored"), at(kUblox, 0x110a, 8, "ignored"), at(kUblox, 0x110a, 10, "ignored"),

    // Fibocom (FM150, FM101, FM350 USB, L610/L716 on Spreadtrum ids).
    at(kFibocom, 0x0104, 0, "diag"), at(kFibocom, 0x0104, 1, "at-primary"), at(kFibocom, 0x0104, 2, "at"),
    at(kFibocom, 0x0104, 3, "ignored"),
    at(kFibocom, 0x0106, 0, "ignored"), at(kFibocom, 0x0106, 1, "at-primary"), at(kFibocom, 0x0106, 2, "at"),
    at(kFibocom, 0x010a, 0, "at-primary"), at(kFibocom, 0x010a, 1, "at"),
    at(kFibocom, 0x01a0, 2, "at-primary"), at(kFibocom, 0x01a0, 3, "at"), at(kFibocom, 0x01a0, 4, "ignored"),
    at(kFibocom, 0x01a2, 2, "at-primary"), at(kFibocom, 0x01a2, 3, "at"), at(kFibocom, 0x01a2, 4, "ignored"),
    at(kFibocom, 0x01a2, 5, "ignored"),
    at(kFibocom, 0x01a4, 2, "ignored"), at(kFibocom, 0x01a4, 3, "at-primary"), at(kFibocom, 0x01a4, 4, "ignored"),
    at(kFibocom, 0x01a4, 5, "ignored"), at(kFibocom, 0x01a4, 6, "ignored"),
    at(kFibocomSpreadtrum, 0x4d10, 0, "at-primary"), at(kFibocomSpreadtrum, 0x4d10, 1, "ignored"),
    at(kFibocomSpreadtrum, 0x4d10, 2, "ignored"), at(kFibocomSpreadtrum, 0x4d10, 3, "ignored"),
    at(kFibocomSpreadtrum, 0x4d10, 4, "ignored"), at(kFibocomSpreadtrum, 0x4d10, 5, "at"),
    at(kFibocomSpreadtrum, 0x4d10, 6, "at"),
    at(kFibocomSpreadtrum, 0x4d11, 2, "at-primary"), at(kFibocomSpreadtrum, 0x4d11, 3, "ignored"),
    at(kFibocomSpreadtrum, 0x4d11, 4, "ignored"), at(kFibocomSpreadtrum, 0x4d11, 5, "ignored"),
    at(kFibocomSpreadtrum, 0x4d11, 6, "ignored"), at(kFibocomSpreadtrum, 0x4d11, 7, "at"),
    at(kFibocomSpreadtrum, 0x4d11, 8, "at"),

    // Huawei, by the kind of its vendor-specific interfaces: 1 modem (PPP),
    // 2 PCUI (AT), 3 diagnostics, 5 and 0x14 GPS.
    by(kHuawei, 0x01, 0x01, "ppp"), by(kHuawei, 0x01, 0x02, "at-primary"), by(kHuawei, 0x01, 0x03, "diag"),
    by(kHuawei, 0x02, 0x01, "ppp"), by(kHuawei, 0x02, 0x02, "at-primary"), by(kHuawei, 0x02, 0x03, "diag"),
    by(kHuawei, 0x01, 0x05, "gps"), by(kHuawei, 0x01, 0x14, "gps"), by(kHuawei, 0x06, 0x14, "gps"),
};

bool matches(int want, int have) { return want == kAny || want == have; }

bool isAtRole(std::string_view role) { return role == "at-primary" || role == "at" || role == "ppp"; }

}  // namespace

std::optional<std::string> layoutRole(int vendorId, int productId, const PortDescription &port) {
    bool covered = false;
    for (const Row &row : kRows) {
        if (row.vendor != vendorId || !matches(row.product, productId)) continue;
        // Only a layout that names the AT ports says the others are none.
        covered = covered || isAtRole(row.role);
        if (matches(row.interface, port.interfaceNumber) && matches(row.cls, port.interfaceClass) &&
            matches(row.subClass, port.interfaceSubClass) &&
            matches(row.protocol, port.interfaceProtocol))
            return std::string(row.role);
    }
    if (!covered) return std::nullopt;
    return std::string();
}

}  // namespace hx::modems
