// The worker's tool queries, naming tables and internal modem link: each hands the
// work to tools/ or atcommand/ and records or returns what came back.
#include "atcommand/internal_modem_link.h"
#include "modems/port_roles.h"
#include "report/hxwwan_plugin.h"
#include "tools/driver_version_query.h"
#include "tools/lsof_parse.h"
#include "tools/modem_in_use_check.h"
#include "tools/naming_tables.h"
#include "tools/driver_status_parse.h"

void HXWWANPlugin::getLoadedVormVersionForVormWithBundleID(const std::string &bundleIdentifier) {
    retrieveLoadedDriverVersionFromVormStatOutput(hxwwan::driverStatusOutput(bundleIdentifier, shared_from_this()));
}

void HXWWANPlugin::retrieveLoadedDriverVersionFromVormStatOutput(const std::optional<std::string> &output) {
    if (auto version = hxwwan::recordableDriverVersion(output))
        setObject(hx::String::make(std::move(*version)), "Driver Version");
}

void HXWWANPlugin::checkIfModemInUseTask() {
    auto run = hxwwan::runModemInUseCheck(shared_from_this());
    if (!run) return;  // no lister: nothing was checked, the field stays as it was
    if (!appNamesAlreadyUsingModems()) setAppNamesAlreadyUsingModems(hx::String::make());
    appNamesAlreadyUsingModems()->set("");
    retrieveProcessesUsingModemOutput(run->output);
}

void HXWWANPlugin::retrieveProcessesUsingModemOutput(const std::optional<std::string> &output) {
    auto names = appNamesAlreadyUsingModems();
    if (!names) return;
    bool appended = false;
    if (output) {
        for (const auto &name : hxwwan::commandNamesFromLsofOutput(*output)) {
            names->append(name);
            names->append(", ");
            appended = true;
        }
    }
    if (names->empty()) return;
    // Only the separator this call appended is taken off: text the field held
    // before is the caller's and stays whole.
    if (appended) names->mutableStr().resize(names->length() - 2);
    // Recorded shared: the dictionary and the worker see one string.
    setObject(names, "hxwwan_modemInUseBy");
}

std::optional<std::string> HXWWANPlugin::vendorNameFromVendorID(int8_t vendorID) const {
    return hxwwan::vendorName(vendorID);
}

std::optional<std::string> HXWWANPlugin::chipsetVendorNameFromID(int8_t chipsetID) const {
    return hxwwan::chipsetVendorName(chipsetID);
}

std::optional<std::string> HXWWANPlugin::chipsetVendorDeviceNameFromID(int8_t chipsetID) const {
    return hxwwan::chipsetDeviceName(chipsetID);
}

// An unknown type has no key, and locString without a key gives "".
std::string HXWWANPlugin::interfaceTypeNameFromInterfaceType(int8_t interfaceType) const {
    return locString(hxwwan::interfaceTypeKey(interfaceType));
}

// The same guard as `at` and the probe: a "modem" that is a diag or QMI port gets no AT text.
bool HXWWANPlugin::openInternalModemPort() { return hx::at::openInternalModemPort(hx::modems::atRefusal); }

std::optional<std::string> HXWWANPlugin::sendAnUnknownResponseATCommand(const std::string &commandString) {
    return hx::at::sendUnknownResponseCommand(commandString, hx::at::kUnknownResponseTimeout);
}
