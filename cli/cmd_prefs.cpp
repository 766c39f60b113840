// hxwwan prefs: the country code of the modem preferences record.
#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"
#include "platform/settings.h"
#include "report/preferences.h"

int cmdPrefs(int argc, char **argv) {
    hxcli::Options opts("hxwwan prefs",
                        "usage: hxwwan prefs\n"
                        "\n"
                        "Prints the country code (0-255) of the modem preferences record\n"
                        "(HXWWAN_MODEM_PREFS, default /var/db/modem.prefs). Exit 1 when the file is\n"
                        "missing, short or fails its checksum.\n"
                        "\n"
                        "Example: hxwwan prefs\n"
                        "         HXWWAN_MODEM_PREFS=./modem.prefs hxwwan prefs\n");
    if (auto status = opts.parse(argc, argv)) return *status;
    if (!opts.arguments().empty()) return opts.usageError("unexpected argument '" + opts.arguments()[0] + "'");
    uint8_t countryCode = 0;
    if (GetDashCountryCodeFromPrefs(&countryCode) != 1)
        return opts.fail("no valid record in " + hx::settings::modemPrefsPath());
    std::printf("%u\n", static_cast<unsigned>(countryCode));
    return 0;
}
