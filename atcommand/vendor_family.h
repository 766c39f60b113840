// What the modems of one maker do, one family per file (vendor_*.cpp): the USB
// interface layouts of their ports, the read-only radio commands the probe asks
// and the forms of their answers (which field is a cell id, a TAC/LAC, an IMSI),
// the commands that carry a secret, and the lines that name an identifier. The
// layers read these tables: the secret masker and the answer masker take the
// secret and identity rows, the radio readers and the answer masker the same
// answer forms, the port roles the layouts, the probe the radio commands.
//
// Plain constant data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace hx::at {

struct SecretCommand {
    enum class When : uint8_t {
        Always,
        PinApdu,  // the argument is a SIM APDU: secret when its INS verifies, changes,
                  // disables, enables or unblocks a PIN (20, 24, 26, 28, 2C)
        Tag,      // secret when the argument before it is `tag` (u-blox +UPSD's 3: password)
        // Quectel +QICSGP: with a context type (1-3) as its second argument the
        // secret starts at `firstSecret`; in the older form (M95: <mode>,<APN>,<user>,
        // <password>) at the third argument.
        ContextType,
    };
    std::string_view keyword;  // with its prefix, lower case: "+cgauth"
    unsigned firstSecret;      // the argument (1-based) from which the line is hidden
    // Its answer ("+QICSGP: 1,\"apn\",\"user\",\"password\",1") may carry the
    // credentials: hidden from the answer's argument `answerSecret` on (0: the
    // answer carries none).
    unsigned answerSecret = 0;
    When when = When::Always;
    std::string_view tag = {};
};

}  // namespace hx::at

namespace hx::at::vendor {

// What a field of an answer form holds.
enum class Field : uint8_t {
    None,
    Tac,     // tracking area (E-UTRAN, NR)
    Lac,     // location area (GSM, UTRAN)
    CellId,
    Rac,     // routing area
    Imsi,    // the subscriber: MCC+MNC kept
    Tmsi,    // a temporary subscriber id
    AnyId,   // some id of a form not read: masked, never read
};

struct FieldAt {
    uint8_t index = 0;  // comma-separated field from the form's base
    Field what = Field::None;
};

// One form of an answer line: `PREFIX: ...` in the variant the readers tell apart
// (a technology's name, a field count, a read or unsolicited answer).
struct AnswerForm {
    std::string_view prefix;   // "+QENG", "#RFSTS", "+CEREG", "!GSTATUS" (items "Key: value")
    std::string_view variant;  // "servingcell LTE", "LTE", "read", "unsolicited", ...
    std::array<FieldAt, 6> fields{};
    // For a form of "Key: value" items: the key of each field (its index unused).
    std::array<std::string_view, 6> keys{};
    // The index of `what`, when the form has it.
    std::optional<size_t> at(Field what) const {
        for (const auto &f : fields)
            if (f.what == what) return f.index;
        return std::nullopt;
    }
};

// A USB interface layout row; kAny matches everything.
inline constexpr int kAny = -1;
struct PortRow {
    int vendor;
    int product;    // kAny: every product of the vendor
    int interface;  // bInterfaceNumber
    int cls;        // bInterfaceClass
    int subClass;   // bInterfaceSubClass
    int protocol;   // bInterfaceProtocol
    const char *role;
};
// By interface number, for one product or a whole vendor.
constexpr PortRow port(int vendor, int product, int interface, const char *role) {
    return {vendor, product, interface, kAny, kAny, kAny, role};
}
// By the vendor-specific interface's subclass and protocol.
constexpr PortRow portKind(int vendor, int subClass, int protocol, const char *role) {
    return {vendor, kAny, kAny, 0xff, subClass, protocol, role};
}

// The reader (modems/radio_answers) of a radio command's answer.
enum class RadioReader : uint8_t {
    QuectelServingCell,
    QuectelNeighbourCells,
    QuectelCarriers,
    QuectelTemperature,
    SierraStatus,
    SierraTemperature,
    TelitStatus,
    SimcomSystemInfo,
    SimcomTemperature,
    UbloxCellInfo,
};
struct RadioCommand {
    const char *command;  // "AT+QENG=\"servingcell\""
    RadioReader reader;
};

// An identifier a line names.
enum class Identity : uint8_t { Imei, Imsi, Iccid, Eid, Serial, Number };

// A line that names an identifier: from `head` (upper case, up to and with its
// colon, blanks before the colon ignored) the comma-separated `field` is it.
inline constexpr uint8_t kEveryField = 0xff;
struct IdentityLine {
    std::string_view head;  // "+QCCID:"
    Identity kind;
    uint8_t field = 0;      // kEveryField: each of them
    // The line after this one holds an identifier too, whole (an SMS PDU holds
    // the sender's number) when it is hex digits only.
    bool pduFollows = false;
};
// A command whose bare answer lines (starting with a digit) are an identifier.
struct IdentityCommand {
    std::string_view text;  // upper case, found anywhere in the command line: "#CCID"
    Identity kind;
};

struct Family {
    std::string_view name;                         // "Quectel"
    std::span<const std::string_view> makers;      // upper case, found in the +CGMI text
    std::span<const PortRow> ports;                // first matching row wins
    std::span<const RadioCommand> radioCommands;   // in the order the probe asks them
    std::span<const AnswerForm> forms;
    std::span<const SecretCommand> secrets;
    std::span<const IdentityLine> identityLines;
    std::span<const IdentityCommand> identityCommands;
};

// Every family: 3GPP TS 27.007 first (what every modem answers), then the makers.
std::span<const Family *const> families();
// The family whose maker the +CGMI text names; null for none.
const Family *familyOfMaker(std::string_view manufacturer);
// The form of `prefix` ("+QENG", case ignored) in `variant` (case ignored); null
// when no family has it.
const AnswerForm *answerForm(std::string_view prefix, std::string_view variant);

// The families, one file each.
extern const Family kStandardFamily;
extern const Family kQuectelFamily;
extern const Family kSierraFamily;
extern const Family kTelitFamily;
extern const Family kSimcomFamily;
extern const Family kUbloxFamily;
extern const Family kHuaweiFamily;
extern const Family kFibocomFamily;
extern const Family kOtherFamilies;  // Qualcomm, Cinterion, Intel: secrets only

}  // namespace hx::at::vendor
