// HXWWANPlugin: the worker that owns the modem information dictionary, cleans what
// callers recorded in it, discovers USB WWAN modules and carries the tool queries,
// naming tables and the internal modem link.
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

#include "platform/registry.h"
#include "platform/value.h"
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

    // Report entry and assembly.
    hx::DictionaryPtr getModemInfoDictionary();
    hx::DictionaryPtr cleanedModemInfoDictionary();
    hx::ArrayPtr requiredItems() const;
    void setObject(const hx::ObjectPtr &object, const std::string &key);
    std::string locString(const std::optional<std::string> &key) const;
    std::optional<std::string> bundlePath(const std::optional<std::string> &bundleIdentifier) const;
    void taskStarted() override {}
    void taskFinished() {}

    // USB WWAN module discovery.
    bool queryUSBWWANDevices();
    bool createMatchDictionaryForWWANDevices();
    void CleanUp();
    bool fileExists(const std::string &path) const;
    std::optional<std::string> getLoadedVormVersionForVormWithBundleID2(const std::string &bundleIdentifier);
    std::optional<std::string> retrieveLoadedDriverVersionFromVormStatOutput2(const std::optional<std::string> &output) const;

    // Recorded driver version query.
    void getLoadedVormVersionForVormWithBundleID(const std::string &bundleIdentifier);
    void retrieveLoadedDriverVersionFromVormStatOutput(const std::optional<std::string> &output);

    // Modem in-use check.
    void checkIfModemInUseTask();
    void retrieveProcessesUsingModemOutput(const std::optional<std::string> &output);

    // Naming tables.
    std::optional<std::string> vendorNameFromVendorID(int8_t vendorID) const;
    std::optional<std::string> chipsetVendorNameFromID(int8_t chipsetID) const;
    std::optional<std::string> chipsetVendorDeviceNameFromID(int8_t chipsetID) const;
    std::string interfaceTypeNameFromInterfaceType(int8_t interfaceType) const;

    // Internal modem link.
    bool openInternalModemPort();
    std::optional<std::string> sendAnUnknownResponseATCommand(const std::string &commandString);

private:
    HXWWANPlugin();
    friend void ::DeviceAppeared(void *context, uint32_t iterator);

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

    // The notification port's source on the loop createMatchDictionaryForWWANDevices
    // attached it to, so that CleanUp detaches it before the port goes. The loop
    // is held weakly: it ends with its thread, which may come first.
    hx::RunLoopAttachment notificationAttachment_;
};
