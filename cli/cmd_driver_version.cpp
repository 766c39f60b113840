// hxwwan driver-version: the loaded version of one driver, from the driver-status tool.
#include <cstdio>

#include "cli/commands.h"
#include "cli/options.h"
#include "report/hxwwan_plugin.h"

int cmdDriverVersion(int argc, char **argv) {
    hxcli::Options opts("hxwwan driver-version",
                        "usage: hxwwan driver-version ID\n"
                        "\n"
                        "Asks the driver-status tool for the loaded driver ID and prints its\n"
                        "version. Exit 1 when the tool is missing or reports no version.\n"
                        "\n"
                        "Example: hxwwan driver-version qmi_wwan\n");
    if (auto status = opts.parse(argc, argv)) return *status;
    if (opts.arguments().size() != 1) return opts.usageError("expected one driver identifier");
    auto worker = HXWWANPlugin::create();
    if (!worker) return opts.fail("cannot create the worker");
    worker->getLoadedVormVersionForVormWithBundleID(opts.arguments()[0]);
    auto version = worker->modemInfoDictionary()->getString("Driver Version");
    if (!version) return opts.fail("no version for '" + opts.arguments()[0] + "'");
    std::fwrite(version->data(), 1, version->size(), stdout);  // whole, NUL bytes included
    std::putchar('\n');
    return 0;
}
