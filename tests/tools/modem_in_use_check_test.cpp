// The modem in-use check: fake lsof tools for every output shape, and the real lsof
// on a pseudo-terminal that a real process holds open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "platform/file_exists.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "report/hxwwan_plugin.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"
#include "tests/tools/lsof_cases.h"
#include "tools/modem_in_use_check.h"
#include "tools/task_runner_wwan.h"

namespace {

// The process-wide serial port list is filled once, so every test of this program
// sees one registry: a port named "modem" on a fresh pseudo-terminal's slave.
struct ModemPort {
    ModemPort() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pty");
        char name[128];
        if (ptsname_r(master, name, sizeof name) != 0) throw std::runtime_error("no pty name");
        slavePath = name;
        fixture = files.writeFile("registry.json", "{\"serial\": [{\"name\": \"ttyS0\", \"path\": \"/dev/ttyS0\"},"
                                                   " {\"name\": \"modem\", \"path\": \"" + slavePath + "\"}]}");
        hx::registry::selectFixture(fixture);
    }
    ~ModemPort() { close(master); }
    hxtest::ScriptDir files;
    int master = -1;
    std::string slavePath, fixture;
};

const ModemPort &modemPort() {
    static ModemPort port;
    return port;
}

class ModemInUseCheck : public ::testing::Test {
protected:
    void SetUp() override { modemPort(); }
    void TearDown() override { unsetenv("HXWWAN_LSOF"); }
    // A fake lsof that notes its arguments, prints `output` exactly and exits with `status`.
    void fakeLsof(const std::string &output, int status = 0) {
        scripts_.writeFile("output", output);
        std::string script = "printf '%s|' \"$#\" \"$@\" > '" + scripts_.pathOf("args") + "'\n" + "cat '" +
                             scripts_.pathOf("output") + "'\nexit " + std::to_string(status) + "\n";
        setenv("HXWWAN_LSOF", scripts_.writeScript("lsof", script).c_str(), 1);
    }
    std::optional<std::string> recorded() const {
        return worker_->modemInfoDictionary()->getString("hxwwan_modemInUseBy");
    }

    hxtest::ScriptDir scripts_;
    std::shared_ptr<HXWWANPlugin> worker_ = HXWWANPlugin::create();
};

TEST_F(ModemInUseCheck, EveryOutputShapeThroughTheTool) {
    for (const auto &c : lsofCases()) {
        fakeLsof(c.output);
        worker_->modemInfoDictionary()->clear();
        worker_->checkIfModemInUseTask();
        std::string joined;
        for (const auto &n : c.names) joined += (joined.empty() ? "" : ", ") + n;
        // The runner hands over no text for bytes that are not UTF-8.
        bool text = decodeUTF8Text(c.output.data(), c.output.size()).has_value();
        EXPECT_EQ(recorded(), c.names.empty() || !text ? std::nullopt : std::optional(joined)) << c.what;
        EXPECT_EQ(worker_->appNamesAlreadyUsingModems()->str(), text ? joined : "") << c.what;
    }
}

TEST_F(ModemInUseCheck, RunsTheListerOnTheModemPath) {
    fakeLsof("p1\ncfoo\n");
    worker_->checkIfModemInUseTask();
    std::FILE *f = std::fopen(scripts_.pathOf("args").c_str(), "re");
    ASSERT_NE(f, nullptr);
    char buf[256] = {};
    std::fgets(buf, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf), "3|-Fc|--|" + modemPort().slavePath + "|");
}

TEST_F(ModemInUseCheck, TheRecordedValueIsTheNamesFieldItself) {
    fakeLsof("p1\ncfoo\np2\ncbar\n");
    worker_->checkIfModemInUseTask();
    auto field = worker_->appNamesAlreadyUsingModems();
    EXPECT_EQ(worker_->modemInfoDictionary()->get("hxwwan_modemInUseBy"), field);
    EXPECT_EQ(field->str(), "foo, bar");
    // A later check that finds nothing empties the one shared string.
    fakeLsof("");
    worker_->checkIfModemInUseTask();
    EXPECT_EQ(recorded(), "");
    fakeLsof("p3\ncbaz\n");
    worker_->checkIfModemInUseTask();
    EXPECT_EQ(recorded(), "baz");
}

TEST_F(ModemInUseCheck, FailuresRecordNothing) {
    fakeLsof("p1\ncfoo\n", 1);  // output of a failing lister does not count
    worker_->appNamesAlreadyUsingModems()->set("earlier");
    worker_->checkIfModemInUseTask();
    EXPECT_EQ(recorded(), std::nullopt);
    EXPECT_EQ(worker_->appNamesAlreadyUsingModems()->str(), "");

    // A missing lister changes nothing at all.
    worker_->appNamesAlreadyUsingModems()->set("earlier");
    setenv("HXWWAN_LSOF", scripts_.pathOf("missing").c_str(), 1);
    worker_->checkIfModemInUseTask();
    EXPECT_EQ(worker_->appNamesAlreadyUsingModems()->str(), "earlier");
    EXPECT_TRUE(worker_->modemInfoDictionary()->empty());
}

TEST_F(ModemInUseCheck, TheParserKeepsTextTheFieldHeld) {
    worker_->appNamesAlreadyUsingModems()->set("x");
    worker_->retrieveProcessesUsingModemOutput("");  // no name found: nothing to take off
    EXPECT_EQ(recorded(), "x");
    worker_->retrieveProcessesUsingModemOutput("p1\ncfoo\n");
    EXPECT_EQ(recorded(), "xfoo");
    worker_->retrieveProcessesUsingModemOutput(std::nullopt);
    EXPECT_EQ(recorded(), "xfoo");
}

TEST_F(ModemInUseCheck, RealListerNamesTheProcessHoldingTheModem) {
    unsetenv("HXWWAN_LSOF");
    ASSERT_TRUE(hx::fileExists(hx::settings::lsofPath())) << "lsof is needed (Debian package lsof)";
    int slave = open(modemPort().slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    hxtest::Program holder({"/bin/sleep", "600"}, {.stdinFd = slave});
    close(slave);  // only the holder has the device open now
    ASSERT_TRUE(holder.started());
    hxtest::Program bystander({"/bin/sleep", "600"});
    ASSERT_TRUE(bystander.started());
    worker_->checkIfModemInUseTask();
    EXPECT_EQ(recorded(), "sleep");
}

// The kernel cuts a process's name at 15 bytes; lsof reports it so. The whole name
// comes from the process's own command line: a program's, and a script's.
TEST_F(ModemInUseCheck, RealListerNamesCutByTheKernelAreMadeWhole) {
    unsetenv("HXWWAN_LSOF");
    ASSERT_TRUE(hx::fileExists(hx::settings::lsofPath())) << "lsof is needed (Debian package lsof)";
    const std::string program = scripts_.pathOf("hxwwan-holder-with-a-long-name");
    hxtest::runProgram({"/bin/cp", "/bin/sleep", program});
    int slave = open(modemPort().slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    hxtest::Program holder({program, "600"}, {.stdinFd = slave});
    close(slave);
    ASSERT_TRUE(holder.started());
    worker_->checkIfModemInUseTask();
    EXPECT_EQ(recorded(), "hxwwan-holder-with-a-long-name");
}

TEST(WholeNames, FromTheCommandLineWhenTheKernelCutThem) {
    const struct {
        std::string name;
        std::vector<std::string> commandLine;
        std::string shown;
    } rows[] = {
        {"hxwwan-modem-si", {"/usr/bin/hxwwan-modem-sim", "--no-echo"}, "hxwwan-modem-sim"},
        {"holder-script-w", {"/bin/sh", "/tmp/holder-script-with-a-long-name"}, "holder-script-with-a-long-name"},
        {"holder-script-w", {"/bin/sh", "-e", "./holder-script-with-a-long-name"}, "holder-script-with-a-long-name"},
        {"hxwwan-modem-si", {"renamed-itself"}, "hxwwan-modem-si"},   // argv[0] rewritten: kept as told
        {"hxwwan-modem-si", {}, "hxwwan-modem-si"},                   // another user's, unreadable
        {"ModemManager", {"/usr/sbin/ModemManager-long"}, "ModemManager"},  // not cut
    };
    for (const auto &row : rows) {
        const std::string output = "p42\nc" + row.name + "\np7\ncsh\n";
        const std::string got = hxwwan::withWholeNames(output, [&](pid_t pid) {
            return pid == 42 ? row.commandLine : std::vector<std::string>{"/bin/sh-with-a-long-name"};
        });
        EXPECT_EQ(got, "p42\nc" + row.shown + "\np7\ncsh\n") << row.name;
    }
}

}  // namespace
