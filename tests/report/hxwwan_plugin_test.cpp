// The worker: accessors, setObject, the cleaning of recorded entries, the bundle
// lookups.
#include <gtest/gtest.h>

#include "report/hxwwan_plugin.h"
#include "tests/report/report_fixture.h"

namespace {

using hx::String;

// Inherits an empty USB registry and a tool path that does not exist, so the worker's content
// comes from what a test records itself.
class WorkerTest : public hxtest::ReportTest {};

TEST_F(WorkerTest, ConstructionGivesEmptyFieldsAndTheCountryList) {
    auto w = HXWWANPlugin::create();
    ASSERT_TRUE(w);
    // The pointer is tested before empty(), so a null field fails the check instead of crashing
    // the test.
    EXPECT_TRUE(w->modemInfoDictionary() && w->modemInfoDictionary()->empty());
    EXPECT_TRUE(w->taskOutput() && w->taskOutput()->empty());
    EXPECT_TRUE(w->appNamesAlreadyUsingModems() && w->appNamesAlreadyUsingModems()->empty());
    EXPECT_TRUE(w->sm56KUSBModemInfoDictionary() && w->sm56KUSBModemInfoDictionary()->empty());
    EXPECT_TRUE(w->sm56KUSBModemLocationArray() && w->sm56KUSBModemLocationArray()->empty());
    // The bundle's "ModemCountryCode" resource, "Countries" entry.
    ASSERT_TRUE(w->countryCodeArray());
    EXPECT_GT(w->countryCodeArray()->size(), 0u);
}

// Collections are stored as the caller's own object, so later changes show on both sides. Strings
// are copied when set, so the worker's text cannot change behind its back.
TEST_F(WorkerTest, SettersShareCollectionsAndCopyStrings) {
    auto w = HXWWANPlugin::create();
    auto d = hx::Dictionary::make();
    w->setModemInfoDictionary(d);
    EXPECT_EQ(w->modemInfoDictionary(), d);
    w->setModemInfoDictionary(w->modemInfoDictionary());  // the stored object: nothing happens
    EXPECT_EQ(w->modemInfoDictionary(), d);

    auto a = hx::Array::make();
    w->setSM56KUSBModemLocationArray(a);
    EXPECT_EQ(w->sm56KUSBModemLocationArray(), a);

    auto text = String::make("lsof");
    w->setAppNamesAlreadyUsingModems(text);
    // Changing the caller's string after the call shows whether a copy was taken: the stored text
    // must still read "lsof".
    text->append(" changed");
    ASSERT_TRUE(w->appNamesAlreadyUsingModems());
    EXPECT_NE(w->appNamesAlreadyUsingModems(), text);
    EXPECT_EQ(w->appNamesAlreadyUsingModems()->str(), "lsof");
    // The stored string itself: kept, not replaced by a copy.
    auto stored = w->appNamesAlreadyUsingModems();
    w->setAppNamesAlreadyUsingModems(stored);
    EXPECT_EQ(w->appNamesAlreadyUsingModems(), stored);

    w->setTaskOutput(String::make("out"));
    EXPECT_EQ(w->taskOutput()->str(), "out");
    // A setter accepts null and clears the field, unlike setObject, which ignores a missing value.
    w->setTaskOutput(nullptr);
    EXPECT_FALSE(w->taskOutput());
}

// A null value leaves the entry as it was, while a real one replaces it. A caller can therefore
// pass on a lookup that found nothing without losing what was recorded earlier.
TEST_F(WorkerTest, SetObjectWithNoValueKeepsTheEarlierValue) {
    auto w = HXWWANPlugin::create();
    w->setObject(String::make("old"), "hxwwan_fwvers");
    w->setObject(nullptr, "hxwwan_fwvers");
    EXPECT_EQ(w->modemInfoDictionary()->getString("hxwwan_fwvers"), "old");
    w->setObject(String::make("new"), "hxwwan_fwvers");
    EXPECT_EQ(w->modemInfoDictionary()->getString("hxwwan_fwvers"), "new");
}

// One input and output pair for the cleaning step. Because expected is the whole dictionary, an
// entry left over by mistake fails the case just as a missing one does.
struct CleaningCase {
    const char *name;
    std::vector<std::pair<std::string, std::string>> recorded;
    std::vector<std::pair<std::string, std::string>> expected;  // the whole dictionary after
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter.
void PrintTo(const CleaningCase &c, std::ostream *os) { *os << c.name; }

class CleaningTest : public hxtest::ReportTest, public ::testing::WithParamInterface<CleaningCase> {};

// Entries are recorded through setObject, then getModemInfoDictionary rewrites them in place and
// returns the same dictionary. The registry is empty here, so discovery adds no "swwan_devices"
// entry to the result.
TEST_P(CleaningTest, TurnsRecordedEntriesIntoReportKeys) {
    auto w = HXWWANPlugin::create();
    for (const auto &[k, v] : GetParam().recorded) w->setObject(String::make(v), k);
    hx::DictionaryPtr d = w->getModemInfoDictionary();
    EXPECT_EQ(d, w->modemInfoDictionary());  // the dictionary itself, not a copy
    std::vector<std::pair<std::string, std::string>> actual;
    for (const auto &[k, v] : d->entries()) actual.emplace_back(k, v->description());
    auto expected = GetParam().expected;
    // The case lists are written in reading order, so they are sorted here. The actual list is
    // not, which means entries() has to give its keys in ascending order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(actual, expected);
}

// The driver name and version join as "X (v1.0)", or plain "X" without a version, and go to
// hxwwan_driverinfo. The same text goes to hxwwan_interfacetype for the internal driver, "option"
// by default, and to hxwwan_modulation for another driver. With another driver, Device also
// becomes hxwwan_model, which is an empty string when there was no Device; the internal driver
// leaves Device alone. A name that is missing or "Unknown" clears the dictionary, whatever else
// was recorded.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleaningTest,
    ::testing::Values(
        CleaningCase{"OtherDriverWithVersionAndDevice",
                     {{"hxwwan_drivername", "X"}, {"Driver Version", "1.0"}, {"Device", "D"}},
                     {{"hxwwan_driverinfo", "X (v1.0)"}, {"hxwwan_modulation", "X (v1.0)"}, {"hxwwan_model", "D"}}},
        CleaningCase{"InternalDriverKeepsDevice",
                     {{"hxwwan_drivername", "option"}, {"Driver Version", "2"}, {"Device", "D"}},
                     {{"hxwwan_driverinfo", "option (v2)"}, {"hxwwan_interfacetype", "option (v2)"}, {"Device", "D"}}},
        CleaningCase{"NameWithoutVersionNorDevice",
                     {{"hxwwan_drivername", "X"}},
                     {{"hxwwan_driverinfo", "X"}, {"hxwwan_modulation", "X"}, {"hxwwan_model", ""}}},
        CleaningCase{"InternalIdentifierIsCaseSensitive",
                     {{"hxwwan_drivername", "Option"}},
                     {{"hxwwan_driverinfo", "Option"}, {"hxwwan_modulation", "Option"}, {"hxwwan_model", ""}}},
        CleaningCase{"SkuHardwareVersionAndKeptEntries",
                     {{"hxwwan_drivername", "X"},
                      {"SKU", "A1"},
                      {"Hardware Version", "H2"},
                      {"hxwwan_fwvers", "F3"},
                      {"hxwwan_interfacetype", "Serial"}},
                     {{"hxwwan_driverinfo", "X"},
                      {"hxwwan_modulation", "X"},
                      {"hxwwan_model", ""},
                      {"hxwwan_skuname", "A1"},
                      {"hxwwan_hwversion", "H2"},
                      {"hxwwan_fwvers", "F3"},
                      {"hxwwan_interfacetype", "Serial"}}},
        CleaningCase{"UnknownDriverEmptiesEverything",
                     {{"hxwwan_drivername", "Unknown"}, {"hxwwan_modemInUseBy", "pppd"}, {"Device", "D"}},
                     {}},
        CleaningCase{"NoDriverNameEmptiesEverything", {{"hxwwan_modemInUseBy", "pppd"}, {"SKU", "A1"}}, {}}),
    [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(WorkerTest, InternalDriverIdentifierComesFromTheSetting) {
    // Nothing restores the variable here; the SetUp of the next test on this fixture unsets it.
    setenv("HXWWAN_INTERNAL_MODEM_DRIVER_ID", "ttyModemDriver", 1);
    auto w = HXWWANPlugin::create();
    w->setObject(String::make("ttyModemDriver"), "hxwwan_drivername");
    auto d = w->getModemInfoDictionary();
    EXPECT_EQ(d->getString("hxwwan_interfacetype"), "ttyModemDriver");
    // The absence of this key shows that the internal branch was taken and not both.
    EXPECT_FALSE(d->contains("hxwwan_modulation"));
}

// A key without a translation comes back unchanged and a missing key gives an empty string, so the
// caller gets displayable text either way.
TEST_F(WorkerTest, LocStringGivesEnglishNamesOrTheKeyItself) {
    auto w = HXWWANPlugin::create();
    EXPECT_EQ(w->locString(std::string("hxwwan_numModems")), "Number of Modems");
    EXPECT_EQ(w->locString(std::string("Direct Audio")), "Direct Audio");
    EXPECT_EQ(w->locString(std::string("no such key in the table")), "no such key in the table");
    EXPECT_EQ(w->locString(std::nullopt), "");
}

TEST_F(WorkerTest, BundlePathOfUnknownOrMissingIdentifiersIsNoValue) {
    auto w = HXWWANPlugin::create();
    EXPECT_FALSE(w->bundlePath(std::nullopt));
    EXPECT_FALSE(w->bundlePath(std::string("no_such_module_hxwwan")));
    // An identifier must be a plain name. Joined to a directory called "module", this one would
    // lead back to that same directory, so a bare check that the path exists would accept it.
    EXPECT_FALSE(w->bundlePath(std::string("../module")));
}

}  // namespace
