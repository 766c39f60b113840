// Fibocom (FM150, FM101, FM350 USB, L610/L716 on Spreadtrum ids; the Intel-based
// L8x0): USB layouts and the PDP credentials.
#include "atcommand/vendor_family.h"

namespace hx::at::vendor {

namespace {

constexpr int kFibocom = 0x2cb7, kFibocomSpreadtrum = 0x1782;

constexpr std::string_view kMakers[] = {"FIBOCOM"};

constexpr PortRow kPorts[] = {
    port(kFibocom, 0x0104, 0, "diag"), port(kFibocom, 0x0104, 1, "at-primary"), port(kFibocom, 0x0104, 2, "at"),
    port(kFibocom, 0x0104, 3, "ignored"),
    port(kFibocom, 0x0106, 0, "ignored"), port(kFibocom, 0x0106, 1, "at-primary"), port(kFibocom, 0x0106, 2, "at"),
    port(kFibocom, 0x010a, 0, "at-primary"), port(kFibocom, 0x010a, 1, "at"),
    port(kFibocom, 0x01a0, 2, "at-primary"), port(kFibocom, 0x01a0, 3, "at"), port(kFibocom, 0x01a0, 4, "ignored"),
    port(kFibocom, 0x01a2, 2, "at-primary"), port(kFibocom, 0x01a2, 3, "at"), port(kFibocom, 0x01a2, 4, "ignored"),
    port(kFibocom, 0x01a2, 5, "ignored"),
    port(kFibocom, 0x01a4, 2, "ignored"), port(kFibocom, 0x01a4, 3, "at-primary"), port(kFibocom, 0x01a4, 4, "ignored"),
    port(kFibocom, 0x01a4, 5, "ignored"), port(kFibocom, 0x01a4, 6, "ignored"),
    port(kFibocomSpreadtrum, 0x4d10, 0, "at-primary"), port(kFibocomSpreadtrum, 0x4d10, 1, "ignored"),
    port(kFibocomSpreadtrum, 0x4d10, 2, "ignored"), port(kFibocomSpreadtrum, 0x4d10, 3, "ignored"),
    port(kFibocomSpreadtrum, 0x4d10, 4, "ignored"), port(kFibocomSpreadtrum, 0x4d10, 5, "at"),
    port(kFibocomSpreadtrum, 0x4d10, 6, "at"),
    port(kFibocomSpreadtrum, 0x4d11, 2, "at-primary"), port(kFibocomSpreadtrum, 0x4d11, 3, "ignored"),
    port(kFibocomSpreadtrum, 0x4d11, 4, "ignored"), port(kFibocomSpreadtrum, 0x4d11, 5, "ignored"),
    port(kFibocomSpreadtrum, 0x4d11, 6, "ignored"), port(kFibocomSpreadtrum, 0x4d11, 7, "at"),
    port(kFibocomSpreadtrum, 0x4d11, 8, "at"),
};

constexpr SecretCommand kSecrets[] = {
    {"+xgauth", 3, 3},   // Intel/Fibocom +XGAUTH=<cid>,<auth_type>,<username>,<password>
    {"+mipcall", 3},     // +MIPCALL=<operation>[,<APN>[,<user name>,<password>]]
};

}  // namespace

constinit const Family kFibocomFamily{
    .name = "Fibocom",
    .makers = kMakers,
    .ports = kPorts,
    .radioCommands = {},
    .forms = {},
    .secrets = kSecrets,
    .identityLines = {},
    .identityCommands = {},
};

}  // namespace hx::at::vendor
