// Placeholder until this subcommand is built.
#include <cstdio>

#include "cli/commands.h"

int cmdPrefs(int, char **argv) {
    std::fprintf(stderr, "hxwwan %s: not available in this build\n", argv[0]);
    return 1;
}
