// The recorded driver version query through a fake driver-status tool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "report/hxwwan_plugin.h"
#include "tests/support/scripts.h"
#include "tests/tools/driver_status_cases.h"

namespace {

// Runs the driver version query against a fake shell tool and checks what lands under "Driver
// Version" in the plugin's dictionary. tool() writes the script and points HXWWAN_DRIVERSTAT at
// it, the query runs it, and recorded() reads the entry back. Each test has its own folder and
// worker, and TearDown unsets the variable so that the next test does not inherit it.
class DriverVersionQuery : public ::testing::Test {
protected:
    void TearDown() override { unsetenv("HXWWAN_DRIVERSTAT"); }
    // A tool that prints `output` exactly and exits with `status`.
    void tool(const std::string &output, int status = 0) {
        // Kept in a file and printed by cat, so the text needs no shell quoting.
        scripts_.writeFile("output", output);
        setenv("HXWWAN_DRIVERSTAT",
               scripts_.writeScript("driverstat", "cat '" + scripts_.pathOf("output") + "'\nexit " +
                                                      std::to_string(status) + "\n")
                   .c_str(),
               1);
    }
    std::optional<std::string> recorded() const { return worker_->modemInfoDictionary()->getString("Driver Version"); }

    hxtest::ScriptDir scripts_;
    std::shared_ptr<HXWWANPlugin> worker_ = HXWWANPlugin::create();
};

TEST_F(DriverVersionQuery, EveryOutputShapeThroughTheTool) {
    for (const auto &c : driverStatusCases()) {
        tool(c.output);
        // Without this, a case that records nothing would still show the version from the case
        // before it.
        worker_->modemInfoDictionary()->clear();
        worker_->getLoadedVormVersionForVormWithBundleID("com.example.wwan");
        EXPECT_EQ(recorded(), c.recorded) << c.what;
    }
}

TEST_F(DriverVersionQuery, ArgumentsAreDashLAndDashBJoinedToTheIdentifier) {
    // The script prints its argument count and arguments inside parentheses, so the query records
    // them as the version. The count of 2 shows that the space in "qmi wwan" did not split the
    // argument.
    setenv("HXWWAN_DRIVERSTAT", scripts_.writeScript("driverstat", "echo \"($#|$1|$2)\"\n").c_str(), 1);
    worker_->getLoadedVormVersionForVormWithBundleID("qmi wwan");
    EXPECT_EQ(recorded(), "2|-l|-bqmi wwan");
}

TEST_F(DriverVersionQuery, NothingFoundKeepsTheEarlierEntry) {
    worker_->setObject(hx::String::make("1.0"), "Driver Version");
    tool("");
    worker_->getLoadedVormVersionForVormWithBundleID("x");
    tool("a (9.9)\n", 1);  // a failing tool's output does not count
    worker_->getLoadedVormVersionForVormWithBundleID("x");
    tool("a ()\n");
    worker_->getLoadedVormVersionForVormWithBundleID("x");
    worker_->retrieveLoadedDriverVersionFromVormStatOutput(std::nullopt);
    // pathOf creates nothing, so the variable names a tool that does not exist.
    setenv("HXWWAN_DRIVERSTAT", scripts_.pathOf("missing").c_str(), 1);
    worker_->getLoadedVormVersionForVormWithBundleID("x");
    EXPECT_EQ(recorded(), "1.0");
    tool("a (2.0)\n");  // and a new version replaces it
    worker_->getLoadedVormVersionForVormWithBundleID("x");
    EXPECT_EQ(recorded(), "2.0");
    EXPECT_EQ(worker_->modemInfoDictionary()->size(), 1u);
}

}  // namespace
