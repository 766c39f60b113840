// The field table's rows against the rules its readers rely on.
#include "modems/field_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "modems/modem_record.h"
#include "modems/report_keys.h"

namespace {

namespace fields = hx::modems::fields;

TEST(FieldTable, RowsNameOnlyRequiredReportKeysAndEachKeyOnce) {
    std::set<std::pair<std::string, fields::Scope>> seen;
    for (const fields::Row &row : fields::table()) {
        EXPECT_TRUE(seen.insert({std::string(row.key), row.scope}).second) << row.key << " twice";
        // Published values reach the record only under required keys, and the
        // report shows no other.
        for (auto k : row.registry) {
            if (!k.empty()) {
                EXPECT_TRUE(hx::modems::isRequiredReportKey(k)) << row.key << ": " << k;
            }
        }
        for (auto k : row.report) {
            if (!k.empty()) {
                EXPECT_TRUE(hx::modems::isRequiredReportKey(k)) << row.key << ": " << k;
            }
        }
        if (row.identifierLabel) {
            EXPECT_NE(row.mask, fields::Mask::None) << row.key << " is a label only on request";
        }
    }
    EXPECT_EQ(fields::row(hx::modems::key::kFirmware)->registry[0], "ModemSW") << "the real firmware first";
    EXPECT_EQ(fields::row("nothing"), nullptr);
}

TEST(FieldTable, MasksByEveryNameAValueIsShownUnder) {
    struct Case {
        const char *key;
        fields::Mask mask;
    } cases[] = {
        {"IMEI", fields::Mask::Imei},           {"imei", fields::Mask::Imei},        {"EquipmentIdentifier", fields::Mask::Imei},
        {"MEID", fields::Mask::Imei},           {"SimIdentifier", fields::Mask::Iccid}, {"USB Serial Number", fields::Mask::Nothing},
        {"Own Numbers", fields::Mask::Number},  {"Model", fields::Mask::None},       {"tac", fields::Mask::None},
    };
    for (const auto &c : cases) EXPECT_EQ(fields::maskForKey(c.key), c.mask) << c.key;
    EXPECT_EQ(fields::maskForRadioKey("tac"), fields::Mask::NothingHex);
    EXPECT_EQ(fields::maskForRadioKey("sid"), fields::Mask::Nothing);
    EXPECT_EQ(fields::maskForRadioKey("iccid"), fields::Mask::Iccid);
    EXPECT_EQ(fields::maskForRadioKey("pci"), fields::Mask::None);
}

}  // namespace
