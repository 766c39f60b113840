// One record per modem, gathered from every source at once: the USB WWAN modules of
// the registry, the PCIe/M.2 modems of the kernel WWAN subsystem, ModemManager
// (which also adds the modems it drives that match no device, such as virtual
// ones), then an optional further step (the AT probe) for what is still missing.
//
// Order of the sources, and which value wins:
//   1. registry (Source::Registry): the USB descriptors and what an entry publishes;
//      on a live machine also the PCIe modems and the ports with their roles from
//      udev tags and sysfs;
//   2. ModemManager (Source::ModemManager) replaces those values it has, so that a
//      record agrees with `mmcli -m N` for the same modem (the report still shows
//      what the entry published: ModemRecord::published);
//   3. the probe step fills only what is still absent, and only for a modem that
//      ModemManager does not drive. Modems are probed concurrently, each on a
//      thread of its own (up to kProbeConcurrency at once), so that the whole probe
//      is bounded by one modem's limit (6 s) rather than their sum; the step must
//      be callable from several threads at once on different records.
// With a registry fixture file the fixture stands for the machine: ModemManager
// and sysfs are not asked.
// Threads: gatherModems may run on any thread; it blocks for at most the
// ModemManager limits plus what the probe step takes (one modem's limit for up to
// kProbeConcurrency modems).
#pragma once

#include <string>
#include <vector>

#include "modems/country_table.h"
#include "modems/modemmanager_record.h"
#include "modems/probe_step.h"
#include "modems/metrics.h"
#include "modems/modem_record.h"
#include "platform/modemmanager.h"
#include "platform/value.h"

namespace hx::modems {

// How many modems are probed at once; more wait for a free thread.
inline constexpr size_t kProbeConcurrency = 32;

struct GatherOptions {
    bool modemManager = true;     // ask ModemManager (HXWWAN_MODEMMANAGER=off still skips it)
    modemmanager::Limits limits;  // per call and for the whole question
    ArrayPtr countries;           // the bundle's "Countries"; null: no country codes
    ProbeStep probe;              // empty: no probe
};

struct Gathered {
    std::vector<ModemRecord> records;  // registry order (USB, then PCIe), then ModemManager's own
    size_t registryRecords = 0;        // how many of them, from the front, the registry gave
    modemmanager::Outcome modemManager = modemmanager::Outcome::Disabled;
    std::string modemManagerMessage;
    std::vector<SourceStatus> sources;  // how each source fared, for metrics
};

Gathered gatherModems(const GatherOptions &options = {});

// The probe step of gatherModems on its own: every record ModemManager does not
// drive, concurrently as there.
void probeRecords(std::vector<ModemRecord> &records, const ProbeStep &probe, bool modemManagerAnswered);

// What ModemManager says of `modems`, added to the records as gatherModems adds it:
// each modem to the first record of its device not taken by another modem
// (Physdev/Device, else Ports, as modemIsDevice decides), else a record of its own.
// Indexed by syspath: linear in records and modems. `countries` names the serving
// country; null skips it. `lookup` finds a port's device (empty: this machine's,
// hx::registry::live::physicalDeviceOfPort).
void addModemManagerModems(std::vector<ModemRecord> &records, const std::vector<modemmanager::ModemInfo> &modems,
                           const CountryTable *countries, const PortLookup &lookup = {});

// The record of one registry entry's properties (a fixture's or the live one's):
// idVendor/idProduct, "locationID" (with the usb path it stands for),
// "WWANHardwareProperties" and "WWANDynamicProperties" under record keys, hardware
// values winning as in the report, and record.published: those of the entry's
// values whose keys are required report keys, as published. Sets no id.
void fillFromRegistryEntry(const Dictionary &entry, ModemRecord &record);

// "2-1.4" from a packed locationID (bus in the top 8 bits, a port per nibble from
// bit 20 down); empty for bus 0.
std::string usbPathFromLocation(int64_t locationId);

}  // namespace hx::modems
