// The fixed naming tables: every entry, and the identifiers around them.
#include "tools/naming_tables.h"

#include <gtest/gtest.h>

#include "report/hxwwan_plugin.h"

namespace {

using hxwwan::chipsetDeviceName;
using hxwwan::chipsetVendorName;
using hxwwan::interfaceTypeKey;
using hxwwan::vendorName;

TEST(NamingTables, Entries) {
    EXPECT_EQ(vendorName(1), "Ambit");
    const char *vendors[] = {"Rockwell", "Lucent", "Conexant", "Texas Instruments"};
    const char *devices[] = {"RC56D", "RCVDL56", "RC6789_USB", "TNET5000"};
    const char *interfaces[] = {"Serial", "USB", "I2S", "Direct Audio"};
    for (int8_t id = 1; id <= 4; ++id) {
        EXPECT_EQ(chipsetVendorName(id), vendors[id - 1]);
        EXPECT_EQ(chipsetDeviceName(id), devices[id - 1]);
        EXPECT_EQ(interfaceTypeKey(id), interfaces[id - 1]);
    }
}

TEST(NamingTables, NoEntryOutsideTheTables) {
    for (int8_t id : {int8_t{0}, int8_t{-1}, int8_t{5}, int8_t{-128}, int8_t{127}}) {
        EXPECT_EQ(vendorName(id), std::nullopt) << int(id);
        EXPECT_EQ(chipsetVendorName(id), std::nullopt) << int(id);
        EXPECT_EQ(chipsetDeviceName(id), std::nullopt) << int(id);
        EXPECT_EQ(interfaceTypeKey(id), std::nullopt) << int(id);
    }
    EXPECT_EQ(vendorName(2), std::nullopt);
}

// The worker answers from the same tables; interface types go through the
// localised strings, and an unknown type is the empty string, not no value.
TEST(NamingTables, WorkerOperations) {
    auto worker = HXWWANPlugin::create();
    ASSERT_TRUE(worker);
    EXPECT_EQ(worker->vendorNameFromVendorID(1), "Ambit");
    EXPECT_EQ(worker->vendorNameFromVendorID(2), std::nullopt);
    EXPECT_EQ(worker->chipsetVendorNameFromID(3), "Conexant");
    EXPECT_EQ(worker->chipsetVendorDeviceNameFromID(3), "RC6789_USB");
    EXPECT_EQ(worker->chipsetVendorDeviceNameFromID(0), std::nullopt);
    EXPECT_EQ(worker->interfaceTypeNameFromInterfaceType(4), "Direct Audio");  // English name = key
    for (int8_t id : {int8_t{0}, int8_t{-1}, int8_t{5}}) EXPECT_EQ(worker->interfaceTypeNameFromInterfaceType(id), "");
}

}  // namespace
