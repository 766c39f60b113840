// hxwwan hex: hexadecimal text read as a 32-bit signed integer.
#include <cstdio>

#include "cli/commands.h"
#include "support/options.h"
#include "tools/hex_value.h"

// Takes exactly one argument, hands it to hexValue and prints the result as one signed decimal
// line. Text without digits is no error here: it prints 0 with exit status 0, so a calling script
// cannot tell it from a real zero.
int cmdHex(int argc, char **argv) {
    hxcli::Options opts("hxwwan hex",
                        "usage: hxwwan hex TEXT\n"
                        "\n"
                        "Reads TEXT as an unsigned hexadecimal number (leading white space and a\n"
                        "0x prefix allowed, the rest after the digits ignored) and prints its 32\n"
                        "bits as a signed decimal: FFFFFFFF and any overflow give -1, text\n"
                        "without digits gives 0.\n"
                        "\n"
                        "Example: hxwwan hex 0x1A\n");
    if (auto status = opts.parse(argc, argv)) return *status;
    if (opts.arguments().size() != 1) return opts.usageError("expected one text");
    std::printf("%d\n", static_cast<int>(hexValue(opts.arguments()[0])));
    return 0;
}
