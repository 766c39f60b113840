// hxwwan driver-version: the loaded version of one driver, from the driver-status tool.
#include <cstdio>

#include "cli/commands.h"
#include "support/options.h"
#include "support/terminal_text.h"
#include "platform/file_exists.h"
#include "platform/settings.h"
#include "tools/driver_status_parse.h"
#include "tools/driver_version_query.h"

int cmdDriverVersion(int argc, char **argv) {
    hxcli::Options opts("hxwwan driver-version",
                        "usage: hxwwan driver-version ID\n"
                        "\n"
                        "Asks the driver-status tool for the loaded driver ID and prints its\n"
                        "version. Exit 1 when the tool is missing, the driver is not loaded or it\n"
                        "reports no version.\n"
                        "\n"
                        "Example: hxwwan driver-version qmi_wwan\n");
    if (auto status = opts.parse(argc, argv)) return *status;
    if (opts.arguments().size() != 1) return opts.usageError("expected one driver identifier");
    const std::string &id = opts.arguments()[0];
    const std::string shown = hxcli::escapeForTerminal(id);
    // The recorded driver version query, in its two steps, so that a missing tool
    // and a driver that is not loaded can be told apart.
    const std::string tool = hx::settings::driverStatusToolPath();
    if (!hx::fileExists(tool)) return opts.fail("no driver-status tool (" + hxcli::escapeForTerminal(tool) + " does not exist)");
    bool timedOut = false;
    const auto output = hxwwan::driverStatusOutput(std::vector<std::string>{id}, nullptr, &timedOut);
    if (timedOut)
        return opts.fail("the driver-status tool " + hxcli::escapeForTerminal(tool) + " did not answer within " +
                         std::to_string(hx::settings::driverStatusTimeLimit().count()) + " s");
    const auto version = hxwwan::recordableDriverVersion(output);
    if (!version) {
        if (!output) return opts.fail("the driver-status tool " + hxcli::escapeForTerminal(tool) + " gave no readable answer");
        if (output->find('(') != std::string::npos) return opts.fail("'" + shown + "' is loaded but names no version");
        return opts.fail("'" + shown + "' is not loaded");
    }
    hxcli::printLine(stdout, *version, true);
    return 0;
}
