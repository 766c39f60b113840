// Modem records for metrics and watch.
#include "cli/modem_sources.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "modems/modemmanager_record.h"
#include "platform/modemmanager.h"
#include "platform/registry_udev.h"
#include "platform/udev_monitor.h"

namespace hxcli {

namespace mm = hx::modemmanager;
using hx::modems::ModemRecord;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::vector<ModemRecord> gatherLocal() { return {}; }

void addModemManager(std::vector<ModemRecord> &records, const std::vector<mm::ModemInfo> &modems) {
    hx::modems::PortLookup lookup = [](std::string_view name) { return hx::registry::live::physicalDeviceOfPort(name); };
    for (const auto &modem : modems) {
        ModemRecord *match = nullptr;
        for (auto &r : records)
            if (!r.syspath.empty() && hx::modems::modemIsDevice(modem, r.syspath, lookup)) {
                match = &r;
                break;
            }
        if (!match) {
            // A modem of its own: a device the registry does not show, or a virtual one.
            ModemRecord r;
            std::string device = !modem.physdev.empty() ? modem.physdev : modem.device;
            if (auto physical = hx::physicalDeviceOf(device); physical && device.rfind("/sys/", 0) == 0) {
                r.id = physical->id;
                r.syspath = physical->syspath;
            } else {
                r.id = !device.empty() ? device : modem.path;
            }
            r.interface = device.rfind("/virtual/", 0) == 0 ? "virtual" : "";
            records.push_back(std::move(r));
            match = &records.back();
        }
        hx::modems::fillFromModemManager(modem, *match, nullptr);
    }
}

}  // namespace

Gathered gatherModems() {
    Gathered g;
    auto start = Clock::now();
    g.records = gatherLocal();
    g.sources.push_back({hx::modems::sourceName(hx::modems::Source::Registry), true, secondsSince(start)});
    start = Clock::now();
    mm::Snapshot snap = mm::gather();
    if (snap.outcome != mm::Outcome::Disabled) {
        addModemManager(g.records, snap.modems);
        g.sources.push_back({hx::modems::sourceName(hx::modems::Source::ModemManager), snap.outcome == mm::Outcome::Ok,
                             secondsSince(start)});
    }
    return g;
}

hx::modems::ModemWatcher::Hooks watchHooks() { return {gatherLocal, addModemManager}; }

std::string recordJson(const ModemRecord &record) {
    nlohmann::json j = nlohmann::json::object();
    j["id"] = record.id;
    if (!record.interface.empty()) j["interface"] = record.interface;
    if (!record.syspath.empty()) j["syspath"] = record.syspath;
    if (!record.modemManagerPath.empty()) j["modem_manager_path"] = record.modemManagerPath;
    if (!record.drivers.empty()) j["drivers"] = record.drivers;
    nlohmann::json ports = nlohmann::json::array();
    for (const auto &p : record.ports) {
        nlohmann::json port = {{"name", p.name}, {"source", hx::modems::sourceName(p.source)}};
        if (!p.role.empty()) port["role"] = p.role;
        ports.push_back(port);
    }
    if (!ports.empty()) j["ports"] = ports;
    nlohmann::json sources = nlohmann::json::object();
    for (const auto &[k, f] : record.fields()) {
        j[k] = nlohmann::json::parse(hx::modems::fieldValueJson(f.value));
        sources[k] = hx::modems::sourceName(f.source);
    }
    j["sources"] = sources;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace hxcli
