// HXWWANPlugin: the worker whose names and fields the plug-in's contract fixes. It
// owns the modem information dictionary, cleans what callers recorded in it and
// runs module discovery, whose per-modem values come from the report builder behind
// it (report/report_builder.h: the gathered records, modems/gather.h); it carries
// the tool queries, naming tables and the internal modem link, which hand the work
// to tools/ and atcommand/ (the command line calls those directly).
//
// Ownership: created by create() as a shared object (it hands itself to command
// runners as their client); lives for one host update in the report flow.
// Threads: used by one thread at a time; nothing in it is locked.
// Its operations are defined in report/; the tool queries, naming tables and the
// internal modem link delegate to tools/ and atcommand/, which do not know it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modems/modem_record.h"
#include "platform/registry.h"
#include "platform/value.h"
#include "report/report_builder.h"
#include "tools/task_client_wwan.h"

extern "C" void DeviceAppeared(void *context, uint32_t iterator);

class HXWWANPlugin : public TaskClientWWAN, public std::enable_shared_from_this<HXWWANPlugin> {
public:
    // Construction (init): a ready worker, or null when construction fails.
    static std::shared_ptr<HXWWANPlugin> create();
    ~HXWWANPlugin() override;
    HXWWANPlugin(const HXWWANPlugin &) = delete;
    HXWWANPlugin &operator=(const HXWWANPlugin &) = delete;

    // Accessors: getters return the stored object itself; setters given the stored
    // object do nothing; the two string setters store a fresh copy.
    hx::DictionaryPtr modemInfoDictionary() const { return modemInfoDictionary_; }
    void setModemInfoDictionary(hx::DictionaryPtr d);
    hx::ArrayPtr countryCodeArray() const { return countryCodeArray_; }
    void setCountryCodeArray(hx::ArrayPtr a);
    hx::StringPtr taskOutput() const { return taskOutput_; }
    void setTaskOutput(const hx::StringPtr &s);
    hx::StringPtr appNamesAlreadyUsingModems() const { return appNamesAlreadyUsingModems_; }
    void setAppNamesAlreadyUsingModems(const hx::StringPtr &s);
    hx::DictionaryPtr sm56KUSBModemInfoDictionary() const { return wwanModemInfoDictionary_; }
    void setSM56KUSBModemInfoDictionary(hx::DictionaryPtr d);
    hx::ArrayPtr sm56KUSBModemLocationArray() const { return wwanModemLocationArray_; }
    void setSM56KUSBModemLocationArray(hx::ArrayPtr a);

    // Report entry: zeroes the module count, then cleanedModemInfoDictionary().
    hx::DictionaryPtr getModemInfoDictionary();
    // Cleans what callers recorded in the modem information dictionary, in place,
    // then runs queryUSBWWANDevices (which may add "swwan_devices"); returns that
    // dictionary (null when there is none). No "hxwwan_drivername", or "Unknown":
    // the dictionary is emptied. Otherwise the name (with " (v<Driver Version>)"
    // when recorded) becomes "hxwwan_driverinfo" and, for the internal-modem driver,
    // "hxwwan_interfacetype", else "hxwwan_modulation" with "Device" moved to
    // "hxwwan_model"; "SKU" and "Hardware Version" move to "hxwwan_skuname" and
    // "hxwwan_hwversion"; "hxwwan_drivername" and "Driver Version" go.
    hx::DictionaryPtr cleanedModemInfoDictionary();
    // A fresh array of the keys that discovery copies from a module's published
    // properties (everything else a module publishes is left out).
    hx::ArrayPtr requiredItems() const;
    // Records `object` under `key` in the modem information dictionary; nothing for
    // a null object or without a dictionary.
    void setObject(const hx::ObjectPtr &object, const std::string &key);
    // The bundle's display text for `key` (the key itself without a translation);
    // "" without a key.
    std::string locString(const std::optional<std::string> &key) const;
    // The folder of the loaded kernel module `bundleIdentifier` (hx::driverBundlePath);
    // nullopt without an identifier or when no such module is loaded.
    std::optional<std::string> bundlePath(const std::optional<std::string> &bundleIdentifier) const;
    // Command-runner notices: nothing to do. The output notice keeps the client's
    // do-nothing form; the accessor above only shares its name.
    void taskStarted() override {}
    using TaskClientWWAN::taskOutput;
    void taskFinished() {}

    // Modem discovery. queryUSBWWANDevices gives up an earlier query's
    // registration (CleanUp), opens the registry's notification port and runs
    // createMatchDictionaryForWWANDevices; false when the port cannot be made,
    // otherwise whether more than one modem was found.
    bool queryUSBWWANDevices();
    // Has the report builder gather the modem records (modems/gather.h: registry,
    // ModemManager, the host's probe opt-in), attaches the notification port to this thread's run
    // loop and registers for USB devices that are published, then takes in the
    // present ones at once, and after them every gathered modem that no registry
    // entry stood for (PCIe modems, modems only ModemManager drives). Each modem
    // counts in "hxwwan_numModems" and adds its "locationID" to
    // "hxwwan_usblocation"; the module dictionary, which the first modem records as
    // "swwan_devices", then holds that modem's values only: its record under the
    // report's keys (modems/report_keys.h), "hxwwan_interfacetype",
    // "hxwwan_moduleVersion" and "hxwwan_drivername" (the modem's own control driver,
    // else the WWAN support driver, with " (v<version>)" when the driver-status tool,
    // run once per query, gives one). Always true.
    bool createMatchDictionaryForWWANDevices();
    // Gives back the registration, the run-loop attachment, the notification port
    // and the master port; a second call does nothing.
    void CleanUp();
    // Whether anything exists at `path` (hx::fileExists).
    bool fileExists(const std::string &path) const;
    // Runs the driver-status tool for `bundleIdentifier` ("-l -b<id>") and returns
    // retrieveLoadedDriverVersionFromVormStatOutput2 of its output; records nothing.
    std::optional<std::string> getLoadedVormVersionForVormWithBundleID2(const std::string &bundleIdentifier);
    // The text between the output's first "(" and its first ")" ("" for "()");
    // nullopt for no output or no such pair.
    std::optional<std::string> retrieveLoadedDriverVersionFromVormStatOutput2(const std::optional<std::string> &output) const;

    // Recorded driver version query: runs the driver-status tool for
    // `bundleIdentifier` and records retrieveLoadedDriverVersionFromVormStatOutput.
    void getLoadedVormVersionForVormWithBundleID(const std::string &bundleIdentifier);
    // Records the text in the output's first parentheses under "Driver Version";
    // nothing for no output, no such pair, or "()" (an earlier entry stays).
    void retrieveLoadedDriverVersionFromVormStatOutput(const std::optional<std::string> &output);

    // Modem in-use check: when the open-files lister exists, empties the names
    // field and runs the lister on the serial device of the port named "modem",
    // then retrieveProcessesUsingModemOutput. Without the lister nothing changes.
    void checkIfModemInUseTask();
    // Appends the command names of the lister's field output to the names field,
    // ", " between them, and records that field itself (shared) under
    // "hxwwan_modemInUseBy" when it is not empty. Text the field held before stays.
    void retrieveProcessesUsingModemOutput(const std::optional<std::string> &output);

    // Naming tables: the name of a vendor, chipset vendor or chipset device by its
    // identifier (1-based), nullopt outside the table; the interface type's display
    // text ("" outside the table).
    std::optional<std::string> vendorNameFromVendorID(int8_t vendorID) const;
    std::optional<std::string> chipsetVendorNameFromID(int8_t chipsetID) const;
    std::optional<std::string> chipsetVendorDeviceNameFromID(int8_t chipsetID) const;
    std::string interfaceTypeNameFromInterfaceType(int8_t interfaceType) const;

    // Internal modem link: opens the shared terminal port on the port named "modem"
    // (hx::at::openInternalModemPort; true when it is open; refused, as by `at`, when
    // the registry gives that port a role that takes no AT text), and sends a command on
    // it waiting up to 5 s: the cleaned answer without its first "OK", nullopt when
    // no complete answer came.
    bool openInternalModemPort();
    std::optional<std::string> sendAnUnknownResponseATCommand(const std::string &commandString);

private:
    HXWWANPlugin();
    friend void ::DeviceAppeared(void *context, uint32_t iterator);

    // One modem found: counts it, adds its location, and makes the module
    // dictionary hold its values (the builder's) and nothing of an earlier modem.
    void recordModem(const hx::modems::ModemRecord &record, const hx::ObjectPtr &location);

    hx::DictionaryPtr modemInfoDictionary_;
    hx::ArrayPtr countryCodeArray_;
    hx::StringPtr taskOutput_;
    hx::StringPtr appNamesAlreadyUsingModems_;
    hx::registry::Handle mMasterPort = 0;
    hx::registry::Handle mAppearedIter = 0;
    hx::registry::NotificationPort *notificationPort = nullptr;
    int32_t wwanCount_ = 0;
    hx::DictionaryPtr wwanModemInfoDictionary_;
    hx::ArrayPtr wwanModemLocationArray_;

    // What each modem of a query records: its record and driver (report/report_builder.h).
    hxwwan::ReportBuilder builder_;

    // The notification port's source on the loop createMatchDictionaryForWWANDevices
    // attached it to, so that CleanUp detaches it before the port goes. The loop
    // is held weakly: it ends with its thread, which may come first.
    hx::RunLoopAttachment notificationAttachment_;
};
