// Gathering the records: registry (fixture or live udev and sysfs), ModemManager,
// the probe step.
#include "modems/gather.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "modems/country_table.h"
#include "modems/field_table.h"
#include "modems/modemmanager_record.h"
#include "modems/port_choice.h"
#include "modems/report_keys.h"
#include "platform/registry.h"
#include "platform/udev_devices.h"
#include "platform/registry_udev.h"
#include "platform/settings.h"

namespace hx::modems {

namespace mm = hx::modemmanager;
namespace live = hx::registry::live;

namespace {

using Clock = std::chrono::steady_clock;

// Only the low 16 bits count, so a sign-extended value prints as four digits too: 0x12 gives
// "0012" and -1 gives "ffff".
std::string hex4(int64_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04llx", static_cast<unsigned long long>(v & 0xffff));
    return buf;
}

// A published value as a record value of the row's type: text, or a number or flag
// kept as its type (a driver may publish any of them), a real row taking any
// number as a real; nullopt for anything else.
std::optional<FieldValue> publishedValue(const ObjectPtr &o, fields::Type type) {
    if (auto s = as<String>(o)) return FieldValue(s->str());
    if (auto n = as<Number>(o)) {
        if (type == fields::Type::Real) return FieldValue(n->isInteger() ? double(n->intValue()) : n->doubleValue());
        return n->isInteger() ? FieldValue(n->intValue()) : FieldValue(n->doubleValue());
    }
    if (auto b = as<Boolean>(o)) return FieldValue(b->value());
    return std::nullopt;
}

// Registry values under record keys, as the field table's registry column names
// them (the first key of a row the dictionary publishes). Called with the dynamic
// dictionary first, then the hardware one, so that hardware wins as in the report.
void fillFromPublished(const Dictionary &d, ModemRecord &r) {
    for (const fields::Row &row : fields::table()) {
        if (row.scope != fields::Scope::Record) continue;
        for (auto name : row.registry) {
            if (name.empty()) continue;
            ObjectPtr published = d.get(std::string(name));
            if (!published) continue;
            if (row.type == fields::Type::Real && !as<Number>(published)) continue;
            if (auto v = publishedValue(published, row.type)) {
                r.set(row.key, std::move(*v), Source::Registry);
                break;
            }
        }
    }
    if (auto driver = d.getString("Driver Name"))
        if (!driver->empty() && std::find(r.drivers.begin(), r.drivers.end(), *driver) == r.drivers.end())
            r.drivers.push_back(*driver);
    // The report's copy: every required key as it is, whatever its type.
    if (!r.published) r.published = Dictionary::make();
    for (const auto &[k, v] : d.entries())
        if (isRequiredReportKey(k) && v) r.published->set(k, v);
}

void applyPortChoice(const DeviceDescription &description, ModemRecord &r) {
    PortChoice choice = choosePorts(description);
    // A set, not r.port(): a device with many ports must not cost their square.
    std::unordered_set<std::string> seen;
    for (const auto &p : r.ports) seen.insert(p.name);
    for (size_t i = 0; i < description.ports.size(); ++i) {
        const auto &name = description.ports[i].name;
        if (!seen.insert(name).second) continue;
        r.ports.push_back({name, i < choice.roles.size() ? choice.roles[i] : std::string(), Source::Registry,
                           description.ports[i].devicePath});
    }
}

// The registry's USB WWAN modules on this machine, as the live registry publishes
// them, plus what udev says of their ports.
void liveUsbRecords(std::vector<ModemRecord> &out) {
    for (auto &device : live::usbModemDevices()) {
        ModemRecord r;
        r.syspath = device.syspath;
        r.id = device.sysname;
        r.interface = "USB";
        r.drivers = std::move(device.drivers);
        fillFromRegistryEntry(*device.properties, r);
        r.set(key::kUsbPath, r.id, Source::Registry);  // the sysname is the path lsusb -t shows
        DeviceDescription ports = readUsbDevicePorts(r.syspath);
        ports.knownModem = true;
        applyPortChoice(ports, r);
        out.push_back(std::move(r));
    }
}

// Modems on PCIe/M.2: kernel WWAN devices whose device is a PCI function, not a USB
// device (those are in the registry already).
void livePciRecords(std::vector<ModemRecord> &out) {
    for (auto &device : live::pciModemDevices()) {
        ModemRecord r;
        r.syspath = device.syspath;
        r.id = device.sysname;
        r.interface = "PCIe";
        if (!device.driver.empty()) {
            r.drivers.push_back(device.driver);
            r.set(key::kDriverName, device.driver, Source::Registry);
        }
        r.set(key::kVendorId, device.vendorId, Source::Registry);
        r.set(key::kProductId, device.productId, Source::Registry);
        DeviceDescription ports = readUsbDevicePorts(r.syspath);
        ports.knownModem = true;
        applyPortChoice(ports, r);
        out.push_back(std::move(r));
    }
}

// A fixture entry's "Ports": [{"name": "ttyUSB2", "path": "/dev/pts/7", "role":
// "at-primary"}, ...], the ports a live device would show with their roles.
void fixturePorts(const Dictionary &entry, ModemRecord &r) {
    auto ports = entry.getAs<Array>("Ports");
    if (!ports) return;
    std::unordered_set<std::string> seen;
    for (const auto &p : r.ports) seen.insert(p.name);
    for (const auto &item : *ports) {
        auto port = std::dynamic_pointer_cast<Dictionary>(item);
        if (!port) continue;
        auto name = port->getString("name");
        if (!name || name->empty() || !seen.insert(*name).second) continue;
        r.ports.push_back({*name, port->getString("role").value_or(""), Source::Registry,
                           port->getString("path").value_or("")});
    }
}

// The registry's WWAN entries through the registry front (a fixture file).
void fixtureRecords(std::vector<ModemRecord> &out) {
    registry::Handle it = 0;
    if (registry::getMatchingServices(0, registry::serviceMatching(registry::kUSBDeviceClass), &it) !=
        registry::kSuccess)
        return;
    int n = 0;
    // A zero handle ends the iteration.
    while (registry::Handle e = registry::iteratorNext(it)) {
        DictionaryPtr p;
        if (registry::entryCreateProperties(e, &p) == registry::kSuccess && p && p->contains("WWAN")) {
            ModemRecord r;
            r.interface = "USB";
            fillFromRegistryEntry(*p, r);
            fixturePorts(*p, r);
            // Counts WWAN entries, including those with a USB path: if the first has a path and
            // the second has none, the second becomes "usb2".
            ++n;
            r.id = r.text(key::kUsbPath);
            if (r.id.empty()) r.id = "usb" + std::to_string(n);
            out.push_back(std::move(r));
        }
        // Released on every pass, also for entries that were not taken; the iterator itself is
        // released after the loop.
        registry::objectRelease(e);
    }
    registry::objectRelease(it);
}

// A modem that ModemManager drives and that no device of ours is.
ModemRecord unmatchedRecord(const mm::ModemInfo &m) {
    ModemRecord r;
    const std::string &device = !m.physdev.empty() ? m.physdev : m.device;
    if (device.rfind("/sys/", 0) == 0) {
        r.syspath = device;
        r.id = std::filesystem::path(device).filename().string();
        // A PCI address ("0000:01:00.0") or a usb_device name ("2-3").
        r.interface = std::count(r.id.begin(), r.id.end(), ':') == 2 ? "PCIe" : "USB";
    } else {
        // The object path's index changes with every restart of the daemon: the
        // last resort, after its own id and its primary port.
        r.id = !device.empty()                ? device
               : !m.deviceIdentifier.empty() ? m.deviceIdentifier
               : !m.primaryPort.empty()      ? m.primaryPort
               : !m.ports.empty()            ? m.ports.front().name
                                             : m.path;
        r.interface = "virtual";
    }
    return r;
}

// Runs work(0..n-1) on up to `threads` threads (the calling one among them), each
// index once. A thread the system refuses leaves its share to the others.
void forEachConcurrently(size_t n, size_t threads, const std::function<void(size_t)> &work) {
    std::atomic<size_t> next{0};
    auto drain = [&] {
        for (size_t i = next++; i < n; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    for (size_t t = 1; t < std::min(n, threads); ++t) {
        try {
            pool.emplace_back(drain);
        } catch (const std::system_error &) {
            break;
        }
    }
    drain();
    for (auto &t : pool) t.join();
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Example: 0x02140000 has bus 2 and nibbles 1, 4, 0, which gives "2-1.4". The cast keeps the low
// 32 bits, so a sign-extended negative number reads the same as its unsigned form.
std::string usbPathFromLocation(int64_t locationId) {
    auto id = static_cast<uint32_t>(locationId);
    uint32_t bus = id >> 24;
    if (bus == 0) return {};
    std::string out = std::to_string(bus) + "-";
    std::string ports;
    for (int shift = 20; shift >= 0; shift -= 4) {
        uint32_t port = (id >> shift) & 0xf;
        // A zero nibble ends the path, and any nibbles below it are ignored.
        if (port == 0) break;
        if (!ports.empty()) ports += ".";
        ports += std::to_string(port);
    }
    // A bus without a port, such as 0x02000000, names no modem position and gives an empty string,
    // not "2-".
    return ports.empty() ? std::string() : out + ports;
}

void fillFromRegistryEntry(const Dictionary &entry, ModemRecord &r) {
    // An entry that publishes none of the required keys still stands for the modem:
    // nothing it did not publish is made up for it.
    if (!r.published) r.published = Dictionary::make();
    if (auto v = entry.getAs<Number>("idVendor")) r.set(key::kVendorId, hex4(v->intValue()), Source::Registry);
    if (auto v = entry.getAs<Number>("idProduct")) r.set(key::kProductId, hex4(v->intValue()), Source::Registry);
    if (auto loc = entry.getAs<Number>("locationID"); loc && loc->isInteger()) {
        r.set(key::kLocationId, loc->intValue(), Source::Registry);
        r.set(key::kUsbPath, usbPathFromLocation(loc->intValue()), Source::Registry);
    }
    if (auto serial = entry.getString("USB Serial Number")) r.set(key::kSerial, *serial, Source::Registry);
    if (auto d = entry.getAs<Dictionary>("WWANDynamicProperties")) fillFromPublished(*d, r);
    if (auto h = entry.getAs<Dictionary>("WWANHardwareProperties")) fillFromPublished(*h, r);
}

void addModemManagerModems(std::vector<ModemRecord> &records, const std::vector<mm::ModemInfo> &modems,
                           const CountryTable *countries, const PortLookup &lookup) {
    const PortLookup &portOwner = lookup ? lookup : PortLookup(live::physicalDeviceOfPort);
    // The records a modem may be, by syspath, each list in record order: one lookup
    // per modem instead of a walk over every record (a daemon may list very many).
    std::unordered_map<std::string, std::vector<size_t>> bySyspath;
    for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].syspath.empty() && records[i].modemManagerPath.empty())
            bySyspath[records[i].syspath].push_back(i);
    // The first record of that syspath not yet claimed by a modem, else npos.
    auto unclaimed = [&](const std::string &syspath) -> size_t {
        auto it = bySyspath.find(syspath);
        if (it == bySyspath.end()) return std::string::npos;
        for (size_t i : it->second)
            if (records[i].modemManagerPath.empty()) return i;
        return std::string::npos;
    };
    for (const auto &m : modems) {
        // As modemIsDevice decides, the earliest record in order that matches.
        size_t at = std::string::npos;
        if (!m.physdev.empty()) {
            at = unclaimed(m.physdev);
        } else {
            if (m.device.rfind("/sys/", 0) == 0) at = unclaimed(m.device);
            for (const auto &port : m.ports)
                if (auto owner = portOwner(port.name))
                    if (size_t i = unclaimed(*owner); i < at) at = i;
        }
        if (at == std::string::npos) {
            records.push_back(unmatchedRecord(m));
            at = records.size() - 1;
        }
        fillFromModemManager(m, records[at], countries);
    }
}

void probeRecords(std::vector<ModemRecord> &records, const ProbeStep &probe, bool modemManagerAnswered) {
    std::vector<ModemRecord *> todo;
    for (auto &r : records)
        if (r.modemManagerPath.empty()) todo.push_back(&r);
    forEachConcurrently(todo.size(), kProbeConcurrency, [&](size_t i) { probe(*todo[i], modemManagerAnswered); });
}

Gathered gatherModems(const GatherOptions &options) {
    Gathered g;
    auto start = Clock::now();
    const bool fixture = registry::usesFixture();
    if (fixture) {
        fixtureRecords(g.records);
    } else {
        liveUsbRecords(g.records);
        livePciRecords(g.records);
    }
    g.registryRecords = g.records.size();
    g.sources.push_back({sourceName(Source::Registry), true, secondsSince(start)});

    if (!fixture && options.modemManager) {
        start = Clock::now();
        mm::Snapshot snap = mm::gather(options.limits);
        g.modemManager = snap.outcome;
        g.modemManagerMessage = snap.message;
        CountryTable countries(options.countries);
        addModemManagerModems(g.records, snap.modems, &countries);
        // A daemon that does not run is no failure of it: told apart by "running".
        if (snap.outcome != mm::Outcome::Disabled)
            g.sources.push_back({sourceName(Source::ModemManager),
                                 snap.outcome == mm::Outcome::Ok || snap.outcome == mm::Outcome::NotRunning,
                                 secondsSince(start), snap.outcome != mm::Outcome::NotRunning});
    }

    // The place for the probe: what is still missing, on modems nobody else drives,
    // all at once, so that the whole probe takes about as long as its slowest modem.
    if (options.probe) {
        start = Clock::now();
        probeRecords(g.records, options.probe, g.modemManager == mm::Outcome::Ok);
        g.sources.push_back({sourceName(Source::Probe), true, secondsSince(start)});
    }
    return g;
}

}  // namespace hx::modems
