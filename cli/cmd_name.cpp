// hxwwan name: vendor, chipset, device and interface-type names from identifiers.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "report/plugin_bundle.h"
#include "tools/naming_tables.h"

namespace {

// A decimal integer in the identifiers' 8-bit signed range, nothing else around it.
std::optional<int8_t> parseIdentifier(const std::string &text) {
    int value = 0;
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;  // from_chars takes "-" but not "+"
    if (begin != text.data() && begin != end && *begin == '-') return std::nullopt;  // "+-1" is no integer
    // Parsed into an int rather than an int8_t so that 300 is read as 300 and then refused by the
    // range test. For "+5" begin already stands past the sign, the value is 5 and ptr reaches end.
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // An empty text or a lone "+" leaves begin at end; "12x" stops with ptr before end; a number
    // too large for an int sets ec. The limits themselves are accepted: -128 and 127 pass, 128
    // does not.
    if (begin == end || ec != std::errc{} || ptr != end || value < -128 || value > 127) return std::nullopt;
    return static_cast<int8_t>(value);
}

}  // namespace

int cmdName(int argc, char **argv) {
    hxcli::Options opts("hxwwan name",
                        "usage: hxwwan name vendor|chipset|device|interface N\n"
                        "\n"
                        "Prints the name for identifier N (an integer from -128 to 127):\n"
                        "  vendor     the modem vendor\n"
                        "  chipset    the chipset vendor\n"
                        "  device     the chipset device\n"
                        "  interface  the interface type (an empty line for an unknown type)\n"
                        "Exit 1 when the table has no name for N.\n"
                        "\n"
                        "Example: hxwwan name chipset 3\n");
    if (auto status = opts.parse(argc, argv)) return *status;
    const auto &args = opts.arguments();
    if (args.size() != 2) return opts.usageError("expected a table and an identifier");
    const std::string &table = args[0];
    if (table != "vendor" && table != "chipset" && table != "device" && table != "interface")
        return opts.usageError("unknown table '" + table + "' (the tables: vendor, chipset, device, interface)");
    auto id = parseIdentifier(args[1]);
    if (!id) return opts.usageError("identifier '" + args[1] + "' is not an integer from -128 to 127");
    std::optional<std::string> name;
    if (table == "vendor") {
        name = hxwwan::vendorName(*id);
    } else if (table == "chipset") {
        name = hxwwan::chipsetVendorName(*id);
    } else if (table == "device") {
        name = hxwwan::chipsetDeviceName(*id);
    } else {
        // The display text from the bundle, the key itself without one; an unknown
        // type's text is empty, which is a name.
        auto key = hxwwan::interfaceTypeKey(*id);
        auto bundle = hxwwan::pluginBundle();
        name = !key ? std::string() : bundle ? bundle->localizedString(*key) : *key;
    }
    if (!name) return opts.fail("no " + table + " name for " + std::to_string(*id));
    hxcli::printLine(stdout, *name, true);
    return 0;
}
