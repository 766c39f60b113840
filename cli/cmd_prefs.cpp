// hxwwan prefs: the country code of the modem preferences record.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "platform/settings.h"
#include "report/preferences.h"

// Gets the code from GetDashCountryCodeFromPrefs and prints it in decimal on a line of its own.
// When that reader does not return 1, the function inspects the file itself and tests the causes
// from the outside in: no file, not a regular file, not readable, too short. The first that
// applies becomes the message, so their order matters. Bad arguments end the command before the
// record is read.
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
    if (GetDashCountryCodeFromPrefs(&countryCode) != 1) {
        // Told apart only now, from the file as it stands: the record's reader says
        // no more than yes or no.
        const std::string path = hx::settings::modemPrefsPath();
        const std::string shown = hxcli::escapeForTerminal(path);
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0)
            return opts.fail("no preferences record: " + shown + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return opts.fail("no preferences record: " + shown + " is not a regular file");
        if (::access(path.c_str(), R_OK) != 0)
            return opts.fail("cannot read the preferences record " + shown + ": " + std::strerror(errno));
        constexpr off_t kWhole = 25 + 4;  // the record and its checksum
        // The whole is 25 + 4 = 29 bytes, so a file of 28 is reported as short, while one of 29 or
        // more goes on to the checksum message.
        if (st.st_size < kWhole)
            return opts.fail("the preferences record " + shown + " is short: " + std::to_string(st.st_size) + " of " +
                             std::to_string(kWhole) + " bytes");
        // Reached by elimination: no checksum is computed here.
        return opts.fail("the preferences record " + shown + " fails its checksum");
    }
    std::printf("%u\n", static_cast<unsigned>(countryCode));
    return 0;
}
