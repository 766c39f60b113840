// The report builder behind the worker (HXWWANPlugin): what the worker's module
// discovery records for each modem. It gathers the query's records once, says which
// record a registry entry stands for, hands out the modems no entry stood for, and
// works out a modem's module values: its record under the report's keys, its
// interface, its driver text and that driver's loaded version (the driver-status
// tool run once for every driver the query needs).
//
// Ownership: one per worker, reset by each query. Threads: the worker's.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modems/modem_record.h"
#include "platform/value.h"
#include "tools/task_client_wwan.h"

namespace hxwwan {

// What one modem puts in the module dictionary.
struct ModuleValues {
    hx::DictionaryPtr properties;        // the record under the report's keys (modems/report_keys.h)
    std::string interfaceType;           // "USB", "PCIe", "virtual"
    std::optional<std::string> version;  // the driver's loaded version, when known
    std::string driverText;              // the driver's name, with " (v<version>)" when known
};

class ReportBuilder {
public:
    // A new query: the gathered records (registry, ModemManager, the host's probe
    // opt-in), none claimed yet, no driver version known.
    void startQuery(const hx::ArrayPtr &countries);
    // The record a registry entry stands for (by its "locationID", else the next one
    // without a location), claimed so that no modem counts twice; without one (an
    // arrival after the query, or a callback driven directly), the record of the
    // entry's own properties.
    hx::modems::ModemRecord recordForEntry(const hx::Dictionary &entry);
    // The gathered records no entry claimed, in gathered order (PCIe modems, those
    // only ModemManager drives), all claimed now. The query's records are kept
    // until endQuery, so that their drivers are asked for with the first.
    std::vector<hx::modems::ModemRecord> unclaimed();
    // Forgets the query's records: a later arrival is taken from its entry alone.
    void endQuery();

    // A modem's module values. The driver is the modem's own where a WWAN network
    // driver is bound to its control function, else the WWAN support driver of the
    // settings (its text the last component of the settings' bundle path). `client`
    // hears the tool runner's taskStarted.
    ModuleValues moduleValues(const hx::modems::ModemRecord &record, const std::shared_ptr<TaskClientWWAN> &client);

private:
    std::optional<std::string> loadedVersionOf(const std::string &driver, const std::shared_ptr<TaskClientWWAN> &client);

    // The records of the query in progress, gathered order; the first
    // registryRecords_ are the registry's. claimed_: reported already.
    std::vector<hx::modems::ModemRecord> records_;
    std::vector<bool> claimed_;
    size_t registryRecords_ = 0;
    std::map<std::string, std::optional<std::string>> driverVersions_;
};

}  // namespace hxwwan
