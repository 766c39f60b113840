// Test fixture for the report flow: a registry fixture file and a fake driver-status
// tool in a temporary folder, selected for the test and unselected after it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry.h"
#include "tests/support/scripts.h"

namespace hxtest {

class ReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The live registry and this machine's tool must never leak into a test.
        useRegistry(R"({"usb": []})");
        setenv("HXWWAN_DRIVERSTAT", dir.pathOf("no-driverstat").c_str(), 1);
        unsetenv("HXWWAN_WWAN_DRIVER_ID");
        unsetenv("HXWWAN_WWAN_DRIVER_PATH");
        unsetenv("HXWWAN_INTERNAL_MODEM_DRIVER_ID");
    }
    void TearDown() override {
        hx::registry::selectFixture(std::nullopt);
        unsetenv("HXWWAN_DRIVERSTAT");
    }

    void useRegistry(const std::string &json) {
        std::string path = dir.writeFile("registry-" + std::to_string(++fixtures_) + ".json", json);
        std::string error;
        ASSERT_TRUE(hx::registry::validateFixture(path, &error)) << error;
        hx::registry::selectFixture(path);
    }

    // A driver-status tool that appends its arguments to `marker` (one line a run)
    // and prints `output` with exit status `status`.
    void useTool(const std::string &output, int status = 0) {
        std::string body = "printf '%s|' \"$@\" >> '" + marker() + "'\necho >> '" + marker() + "'\nprintf '%s' '" +
                           output + "'\nexit " + std::to_string(status) + "\n";
        setenv("HXWWAN_DRIVERSTAT", dir.writeScript("driverstat", body).c_str(), 1);
    }

    std::string marker() const { return dir.pathOf("driverstat.runs"); }
    // The marker's lines: one per run of the tool, its arguments joined by "|".
    std::vector<std::string> toolRuns() const {
        std::ifstream in(marker());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    ScriptDir dir;

private:
    int fixtures_ = 0;
};

}  // namespace hxtest
