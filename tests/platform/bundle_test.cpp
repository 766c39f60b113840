// Bundles: resources by name and type, the English base table, the driver-bundle
// lookup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/bundle.h"
#include "tests/support/scripts.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own demo.bundle with an empty Resources folder and fills it before opening
// the bundle.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() + "/demo.bundle";
        fs::create_directories(root + "/Resources");
    }
    void writeResource(const std::string &name, const std::string &content) {
        // The stream is a temporary, closed at the end of the statement, so the content is in the
        // file before a test reads it.
        std::ofstream(root + "/Resources/" + name) << content;
    }
    hxtest::ScriptDir dir;
    std::string root;
};

TEST_F(BundleTest, ResourcesByNameAndType) {
    writeResource("Table.dict", R"({"Countries": [{"name": "Germany"}]})");
    writeResource("List.dict", "[1, 2]");
    writeResource("Broken.dict", "{");
    // Name and type match here, but a folder must not pass for a resource.
    fs::create_directory(root + "/Resources/Folder.dict");
    auto b = hx::Bundle::atPath(root);
    // The bundle's name is its folder's name without the extension.
    EXPECT_EQ(b->name(), "demo");
    EXPECT_EQ(b->pathForResource("Table", "dict"), root + "/Resources/Table.dict");
    auto table = b->dictionaryForResource("Table", "dict");
    // Stops the test here on failure, since the next line dereferences the table.
    ASSERT_TRUE(table);
    EXPECT_EQ(table->getAs<hx::Array>("Countries")->size(), 1u);
    // Missing, of the wrong type, not a dictionary, not JSON, not a file, outside.
    EXPECT_FALSE(b->pathForResource("Table", "json"));
    EXPECT_FALSE(b->pathForResource("Missing", "dict"));
    // List.dict is valid JSON, but its top level is an array.
    EXPECT_FALSE(b->dictionaryForResource("List", "dict"));
    EXPECT_FALSE(b->dictionaryForResource("Broken", "dict"));
    EXPECT_FALSE(b->pathForResource("Folder", "dict"));
    // This path leads back to the existing Table.dict, so the refusal comes from the name itself
    // and not from a file that isn't there.
    EXPECT_FALSE(b->pathForResource("../Resources/Table", "dict"));
}

TEST_F(BundleTest, StringsComeFromTheBaseTableOrFallBack) {
    writeResource("Localizable.json", R"({"hxwwan_numModems": "Number of Modems", "odd": 5})");
    auto b = hx::Bundle::atPath(root);
    EXPECT_EQ(b->localizedString("hxwwan_numModems"), "Number of Modems");
    // Without a default the key itself is returned; with one, the default.
    EXPECT_EQ(b->localizedString("unknown"), "unknown");
    EXPECT_EQ(b->localizedString("unknown", "Default"), "Default");
    EXPECT_EQ(b->localizedString("odd"), "odd");  // a non-text entry is no display name
    EXPECT_EQ(b->localizedString(""), "");
    // A path with no bundle still yields an object that can be asked, and its lookups fall back to
    // the key.
    auto bare = hx::Bundle::atPath(dir.path() + "/nowhere.bundle");
    EXPECT_EQ(bare->localizedString("hxwwan_numModems"), "hxwwan_numModems");
}

TEST_F(BundleTest, AStringTableThatIsNoFileIsNoneAndNoWait) {
    // Opening a FIFO for reading normally blocks until a writer opens it. None does here, so a
    // plain open would hang the test instead of failing it.
    ASSERT_EQ(mkfifo((root + "/Resources/Localizable.json").c_str(), 0600), 0);
    auto b = hx::Bundle::atPath(root);  // a stream would wait here for a writer
    EXPECT_EQ(b->localizedString("hxwwan_numModems"), "hxwwan_numModems");
}

TEST_F(BundleTest, CodeOutsideABundleHasNone) {
    // atPath is linked into code that lies in no bundle folder, so its address leads to none.
    EXPECT_FALSE(hx::Bundle::containingAddress(reinterpret_cast<const void *>(&hx::Bundle::atPath)));
    EXPECT_FALSE(hx::Bundle::containingAddress(nullptr));
}

TEST_F(BundleTest, DriverBundlesAreModuleFolders) {
    fs::create_directories(dir.path() + "/module/qmi_wwan");
    std::ofstream(dir.path() + "/module/plainfile") << "";
    const std::string modules = dir.path() + "/module";
    EXPECT_EQ(hx::driverBundlePath("qmi_wwan", modules), modules + "/qmi_wwan");
    // Existing is not enough: "plainfile" is there but is no folder, while "../module/qmi_wwan"
    // and "qmi_wwan/" both lead to the real folder and are still refused. An id has to be one
    // plain folder name, which also rules out "", "." and "..".
    for (const char *id : {"missing", "plainfile", "", ".", "..", "../module/qmi_wwan", "qmi_wwan/"})
        EXPECT_FALSE(hx::driverBundlePath(id, modules)) << id;
}

}  // namespace
