// The worker's naming operations, answered from the fixed tables.
#include "tools/naming_tables.h"

#include "report/hxwwan_plugin.h"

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
