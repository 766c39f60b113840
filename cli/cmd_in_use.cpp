// hxwwan in-use: the programs that hold the modem's serial device open.
#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"
#include "report/hxwwan_plugin.h"

int cmdInUse(int argc, char **argv) {
    hxcli::Options opts("hxwwan in-use",
                        "usage: hxwwan in-use [--registry FILE]\n"
                        "\n"
                        "Runs lsof on the device of the serial port named \"modem\" and prints the\n"
                        "names of the programs holding it open, joined by \", \". Exit 1 when none.\n"
                        "\n"
                        "  --registry FILE   read the device registry from a fixture file\n"
                        "\n"
                        "Example: hxwwan in-use --registry my-ports.json\n");
    opts.registry();
    if (auto status = opts.parse(argc, argv)) return *status;
    if (!opts.arguments().empty()) return opts.usageError("unexpected argument '" + opts.arguments()[0] + "'");
    if (auto status = opts.applyRegistry()) return *status;
    auto worker = HXWWANPlugin::create();
    if (!worker) return opts.fail("cannot create the worker");
    worker->checkIfModemInUseTask();
    auto names = worker->modemInfoDictionary()->getString("hxwwan_modemInUseBy");
    if (!names) return opts.fail("no program holds the modem open");
    std::fwrite(names->data(), 1, names->size(), stdout);  // whole, NUL bytes included
    std::putchar('\n');
    return 0;
}
