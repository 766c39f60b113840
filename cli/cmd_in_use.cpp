// hxwwan in-use: the programs that hold the modem's serial device open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "cli/at_port.h"
#include "cli/commands.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "tools/lsof_parse.h"
#include "tools/modem_in_use_check.h"

int cmdInUse(int argc, char **argv) {
    hxcli::Options opts("hxwwan in-use",
                        "usage: hxwwan in-use [--port PORT] [--registry FILE]\n"
                        "\n"
                        "Runs lsof on the device of the serial port named \"modem\", else of the AT\n"
                        "port of the only modem (or PORT: a name from 'hxwwan ports', a device path or a\n"
                        "modem id) and prints the names of the programs holding it open, joined by\n"
                        "\", \". Exit 1 when none is found; the message says whether nobody holds it or\n"
                        "that cannot be known (no such port; not root, when lsof cannot see other\n"
                        "users' programs). Exit 2 without PORT when there are several modems.\n"
                        "\n"
                        "  --port PORT       the port to check\n"
                        "  --registry FILE   read the device registry from a fixture file\n"
                        "\n"
                        "Example: hxwwan in-use --port ttyUSB2\n");
    opts.value("port").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;

    const auto lookup = hxcli::resolvePort(opts.get("port"));
    if (!lookup.port) return opts.fail("cannot tell: " + lookup.error, lookup.status);
    const std::string shown = hxcli::escapeForTerminal(lookup.port->path);
    struct stat st{};
    const bool exists = ::stat(lookup.port->path.c_str(), &st) == 0;
    // Standard input on the device itself would make this program, and the lister
    // that inherits it, holders of their own.
    struct stat in{};
    if (exists && ::fstat(STDIN_FILENO, &in) == 0 && in.st_rdev == st.st_rdev && S_ISCHR(in.st_mode) && S_ISCHR(st.st_mode)) {
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDIN_FILENO);
            ::close(null);
        }
    }

    // checkIfModemInUseTask, on the port asked for.
    auto run = hxwwan::runModemInUseCheck(nullptr, lookup.port->path);
    if (!run) return opts.fail("cannot tell: no open-files lister (lsof) found");
    if (!run->cannotTell.empty()) return opts.fail("cannot tell: " + run->cannotTell);
    std::string names;
    if (run->output)
        for (const auto &name : hxwwan::commandNamesFromLsofOutput(*run->output))
            names += (names.empty() ? "" : ", ") + name;
    if (names.empty()) {
        if (!exists) return opts.fail("cannot tell: " + shown + " does not exist");
        if (::geteuid() != 0)
            return opts.fail("cannot tell: no program of yours holds " + shown +
                             " open, and lsof cannot see other users' programs (run it as root to know)");
        return opts.fail("no program holds " + shown + " open");
    }
    hxcli::printLine(stdout, names, true);
    return 0;
}
