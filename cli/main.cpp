// hxwwan: the modem command line; dispatches to one subcommand.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/commands.h"
#include "report/live_sources.h"
#include "report/version.h"

namespace {

struct Subcommand {
    const char *name;
    int (*run)(int, char **);
    const char *summary;
};

const Subcommand kSubcommands[] = {
    {"report", cmdReport, "the WWAN report section"},
    {"modems", cmdModems, "one record per modem, with every value's source"},
    {"ports", cmdPorts, "the serial port list"},
    {"at", cmdAt, "send AT commands to the port named \"modem\""},
    {"in-use", cmdInUse, "the programs that hold the modem open"},
    {"driver-version", cmdDriverVersion, "the loaded version of a driver"},
    {"name", cmdName, "vendor, chipset, device and interface names"},
    {"hex", cmdHex, "hexadecimal text as a number"},
    {"prefs", cmdPrefs, "the country code of the modem preferences record"},
};

void usage(FILE *out) {
    std::fprintf(out, "usage: hxwwan SUBCOMMAND [OPTIONS] [ARGS]\n\nSubcommands:\n");
    for (auto &s : kSubcommands) std::fprintf(out, "  %-15s %s\n", s.name, s.summary);
    std::fprintf(out,
                 "\nEvery subcommand takes --help.\nExample: hxwwan at --timeout 2 ATI AT+CSQ\n"
                 "Options: --help, --version\n");
}

}  // namespace

int main(int argc, char **argv) {
    // Display names follow the user's locale (the English table under "C").
    std::setlocale(LC_ALL, "");
    hxwwan::installLiveSources();
    if (argc < 2) {
        std::fprintf(stderr, "hxwwan: missing subcommand (try --help)\n");
        return 2;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h") {
        usage(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("hxwwan %s\n", hxwwan::versionString());
        return 0;
    }
    for (auto &s : kSubcommands)
        if (first == s.name) return s.run(argc - 1, argv + 1);
    std::fprintf(stderr, "hxwwan: unknown subcommand '%s' (try --help)\n", argv[1]);
    return 2;
}
