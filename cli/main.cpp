// hxwwan: the modem command line; dispatches to one subcommand.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>

#include "cli/commands.h"
#include "support/terminal_text.h"
#include "report/version.h"

namespace {

// Finds the function for the first argument in one table, which also feeds the help listing and
// the spelling suggestions, so a new row reaches all three. main sets the locale and installs the
// live sources before it looks at the arguments, then answers a missing word, help and version
// itself. A matching subcommand's return value becomes the exit status; an unknown word ends with
// status 2.
struct Subcommand {
    const char *name;
    int (*run)(int, char **);
    const char *summary;
};

// Row order is the order of the help listing, and it settles ties in didYouMean, where the earlier
// row wins.
const Subcommand kSubcommands[] = {
    {"report", cmdReport, "the WWAN report section"},
    {"modems", cmdModems, "one record per modem, with every value's source"},
    {"ports", cmdPorts, "the serial port list"},
    {"at", cmdAt, "send AT commands to a modem's port (\"modem\" unless --port)"},
    {"in-use", cmdInUse, "the programs that hold the modem open"},
    {"driver-version", cmdDriverVersion, "the loaded version of a driver"},
    {"name", cmdName, "vendor, chipset, device and interface names"},
    {"hex", cmdHex, "hexadecimal text as a number"},
    {"prefs", cmdPrefs, "the country code of the modem preferences record"},
    {"watch", cmdWatch, "follow modems as they come, change and go"},
    {"metrics", cmdMetrics, "the modems' figures for Prometheus (node_exporter textfile)"},
};

void usage(FILE *out) {
    std::fprintf(out, "usage: hxwwan SUBCOMMAND [OPTIONS] [ARGS]\n\nSubcommands:\n");
    for (auto &s : kSubcommands) std::fprintf(out, "  %-15s %s\n", s.name, s.summary);
    std::fprintf(out,
                 "\nEvery subcommand takes --help (or: hxwwan help SUBCOMMAND).\nExample: hxwwan at --timeout 2 ATI AT+CSQ\n"
                 "Options: --help, --version\n");
}

// Edits (insert, delete, replace, swap of neighbours) from one word to another.
size_t editDistance(const std::string &a, const std::string &b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; the extra
    // row and column stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // A swap of neighbours costs one edit, not two: "prots" reaches "ports" with d[3][3] =
            // d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The subcommand a mistyped word most likely meant: the nearest within two edits
// (one for short words), or one it begins.
const char *didYouMean(const std::string &word) {
    const char *best = nullptr;
    // An exclusive limit, lowered at each hit, so a later name must be strictly nearer to replace
    // the best.
    size_t bestDistance = word.size() <= 3 ? 2 : 3;
    for (auto &s : kSubcommands) {
        const std::string name = s.name;
        const size_t d = editDistance(word, name);
        if (d < bestDistance) {
            best = s.name;
            bestDistance = d;
        }
    }
    // Prefixes count only when no name was near enough: "driver" is 8 edits from driver-version,
    // yet still leads to it.
    if (!best && word.size() >= 2)
        for (auto &s : kSubcommands)
            if (std::string(s.name).rfind(word, 0) == 0) return s.name;
    return best;
}

int unknownSubcommand(const std::string &word) {
    const std::string shown = hxcli::escapeForTerminal(word);
    if (const char *meant = didYouMean(word))
        std::fprintf(stderr, "hxwwan: unknown subcommand '%s'; did you mean '%s'? (try --help)\n", shown.c_str(), meant);
    else
        std::fprintf(stderr, "hxwwan: unknown subcommand '%s' (try --help)\n", shown.c_str());
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    // Display names follow the user's locale (the English table under "C").
    std::setlocale(LC_ALL, "");
    if (argc < 2) {
        std::fprintf(stderr, "hxwwan: missing subcommand (try --help)\n");
        return 2;
    }
    std::string first = argv[1];
    // "help SUBCOMMAND" is that subcommand's --help (an unknown one is told as
    // such); "help" alone the list.
    if (first == "help" && argc > 2) {
        for (auto &s : kSubcommands)
            if (std::strcmp(argv[2], s.name) == 0) {
                char help[] = "--help";
                char *args[] = {argv[2], help, nullptr};
                return s.run(2, args);
            }
        return unknownSubcommand(argv[2]);
    }
    if (first == "--help" || first == "-h" || first == "help") {
        usage(stdout);
        return 0;
    }
    if (first == "--version") {
        std::printf("hxwwan %s\n", hxwwan::versionString());
        return 0;
    }
    for (auto &s : kSubcommands)
        if (first == s.name) return s.run(argc - 1, argv + 1);
    return unknownSubcommand(first);
}
