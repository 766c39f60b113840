// The reporter's update: one item when there is something to show, the section
// unchanged otherwise.
#include <gtest/gtest.h>

#include "report/hxwwan_reporter.h"
#include "tests/report/report_fixture.h"

namespace {

class ReporterTest : public hxtest::ReportTest {};

// A USB entry without the WWAN flag adds no item. The section handed in comes back as the same
// object, holding just the empty list and the data type.
TEST_F(ReporterTest, NoModuleLeavesTheSectionAsTheBaseMadeIt) {
    useRegistry(R"({"usb": [{"idVendor": 1}]})");
    HXWWANReporter reporter;
    auto section = hx::Dictionary::make();
    auto result = reporter.updateDictionary(section);
    EXPECT_EQ(result, section);
    ASSERT_TRUE(result->getAs<hx::Array>("_items"));
    EXPECT_TRUE(result->getAs<hx::Array>("_items")->empty());
    EXPECT_EQ(result->getString("_dataType"), "wwan");
    EXPECT_EQ(result->size(), 2u);
}

TEST_F(ReporterTest, ModulesGiveOneItemNamedAndHoldingTheModules) {
    // The number of items must not follow the number of modules: one or two modules give one item,
    // with the count inside it. One module is enough here, although queryUSBWWANDevices returns
    // false for it.
    for (int count : {1, 2}) {
        std::string usb = R"({"WWAN": true, "locationID": 1})";
        if (count == 2) usb += R"(, {"WWAN": true, "locationID": 2})";
        useRegistry(R"({"usb": [)" + usb + "]}");
        HXWWANReporter reporter;
        auto result = reporter.updateDictionary(hx::Dictionary::make());
        auto items = result->getAs<hx::Array>("_items");
        ASSERT_EQ(items->size(), 1u) << count;
        auto item = hx::as<hx::Dictionary>(items->at(0));
        ASSERT_TRUE(item);
        // An exact comparison, so an additional key in the item fails too.
        EXPECT_EQ(item->keys(), (std::vector<std::string>{"_name", "swwan_devices"}));
        EXPECT_EQ(item->getString("_name"), "hxwwan_information");
        auto m = item->getAs<hx::Dictionary>("swwan_devices");
        EXPECT_EQ(hx::as<hx::Number>(m->get("hxwwan_numModems"))->intValue(), count);
    }
}

TEST_F(ReporterTest, ItemsOfAnotherKindDropTheItem) {
    useRegistry(R"({"usb": [{"WWAN": true}]})");
    HXWWANReporter reporter;
    auto section = hx::Dictionary::make();
    // With a string already under "_items" there is no list to append to. The string stays and the
    // item is dropped, without an error.
    section->set("_items", hx::String::make("not a list"));
    auto result = reporter.updateDictionary(section);
    EXPECT_EQ(result->getString("_items"), "not a list");
}

// The same reporter is used twice. If counts or locations carried over from the first update, the
// second would show 2 modules and two locations instead of one.
TEST_F(ReporterTest, EachUpdateStartsAfresh) {
    useRegistry(R"({"usb": [{"WWAN": true, "locationID": 7}]})");
    HXWWANReporter reporter;
    auto first = reporter.updateDictionary(hx::Dictionary::make());
    auto second = reporter.updateDictionary(hx::Dictionary::make());
    auto m = hx::as<hx::Dictionary>(second->getAs<hx::Array>("_items")->at(0))->getAs<hx::Dictionary>("swwan_devices");
    EXPECT_EQ(hx::as<hx::Number>(m->get("hxwwan_numModems"))->intValue(), 1);
    EXPECT_EQ(m->getAs<hx::Array>("hxwwan_usblocation")->size(), 1u);
}

}  // namespace
