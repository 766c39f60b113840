// The query subcommands of hxwwan run as a real program: output, exit status and
// the one-line messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "tests/support/scripts.h"

extern char **environ;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs hxwwan with `args` and `env` added to (or, for "NAME=", removed from) this
// process's environment; output goes to files, so no pipe can fill up.
Result runHxwwan(const hxtest::ScriptDir &dir, std::vector<std::string> args,
                 const std::vector<std::string> &env = {}) {
    std::vector<std::string> envStrings;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("HXWWAN_", 0) == 0) continue;  // each case sets what it needs
        envStrings.push_back(entry);
    }
    for (const auto &e : env)
        if (e.back() != '=') envStrings.push_back(e);
    std::vector<char *> envp;
    for (auto &e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), HXWWAN_PROGRAM);
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string outPath = dir.pathOf("stdout"), errPath = dir.pathOf("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Result r;
    if (rc != 0) return r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

size_t lines(const std::string &text) { return std::count(text.begin(), text.end(), '\n'); }

class QueriesCli : public ::testing::Test {
protected:
    // Checks one run: its stdout and status, and the manners of failure: nothing on
    // stdout then, and at most (for bad usage exactly) one line on stderr.
    void expectRun(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &out, int status) {
        std::string what;
        for (const auto &a : args) what += " '" + a + "'";
        Result r = runHxwwan(dir_, args, env);
        EXPECT_EQ(r.status, status) << what << "\nstderr: " << r.err;
        EXPECT_EQ(r.out, out) << what;
        if (status == 2) {
            EXPECT_EQ(lines(r.err), 1u) << what << "\nstderr: " << r.err;
        } else if (status == 1) {
            EXPECT_LE(lines(r.err), 1u) << what << "\nstderr: " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
    }
    hxtest::ScriptDir dir_;
};

struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
};

TEST_F(QueriesCli, HexAndNames) {
    const Case cases[] = {
        {{"hex", "1A"}, "26\n", 0},
        {{"hex", "0x1A"}, "26\n", 0},
        {{"hex", ""}, "0\n", 0},
        {{"hex", "-1A"}, "0\n", 0},  // a negative number is an argument
        {{"hex", "FFFFFFFF"}, "-1\n", 0},
        {{"hex", "--", "--x"}, "0\n", 0},
        {{"hex"}, "", 2},
        {{"hex", "1", "2"}, "", 2},
        {{"hex", "--bogus"}, "", 2},
        {{"name", "vendor", "1"}, "Ambit\n", 0},
        {{"name", "chipset", "3"}, "Conexant\n", 0},
        {{"name", "device", "3"}, "RC6789_USB\n", 0},
        {{"name", "interface", "4"}, "Direct Audio\n", 0},
        {{"name", "interface", "5"}, "\n", 0},  // the empty string is a value
        {{"name", "interface", "-1"}, "\n", 0},
        {{"name", "vendor", "2"}, "", 1},
        {{"name", "chipset", "-1"}, "", 1},
        {{"name", "device", "-128"}, "", 1},
        {{"name", "vendor", "+1"}, "Ambit\n", 0},
        {{"name", "vendor", "128"}, "", 2},
        {{"name", "vendor", "-129"}, "", 2},
        {{"name", "vendor", "1.5"}, "", 2},
        {{"name", "vendor", "0x1"}, "", 2},
        {{"name", "vendor", ""}, "", 2},
        {{"name", "vendor", "99999999999999999999"}, "", 2},
        {{"name", "modem", "1"}, "", 2},
        {{"name", "vendor"}, "", 2},
        {{"name", "vendor", "1", "2"}, "", 2},
    };
    for (const auto &c : cases) expectRun(c.args, {}, c.out, c.status);
}

TEST_F(QueriesCli, Prefs) {
    std::string record(25, '\0');
    record[0] = '\xB4';
    std::string good = dir_.writeFile("good.prefs", record + std::string("\xB4\xFF\xFF\xFF", 4));
    std::string bad = dir_.writeFile("bad.prefs", record + std::string("\xB4\x00\x00\x00", 4));
    expectRun({"prefs"}, {"HXWWAN_MODEM_PREFS=" + good}, "180\n", 0);
    expectRun({"prefs"}, {"HXWWAN_MODEM_PREFS=" + bad}, "", 1);
    expectRun({"prefs"}, {"HXWWAN_MODEM_PREFS=" + dir_.pathOf("missing")}, "", 1);
    expectRun({"prefs", "extra"}, {"HXWWAN_MODEM_PREFS=" + good}, "", 2);
}

TEST_F(QueriesCli, DriverVersion) {
    std::string tool = dir_.writeScript("driverstat", "[ \"$2\" = -bqmi_wwan ] && echo 'qmi_wwan (1.2 b)'\n"
                                                      "[ \"$2\" = -bempty ] && echo 'empty ()'\nexit 0\n");
    std::string env = "HXWWAN_DRIVERSTAT=" + tool;
    expectRun({"driver-version", "qmi_wwan"}, {env}, "1.2 b\n", 0);
    expectRun({"driver-version", "empty"}, {env}, "", 1);
    expectRun({"driver-version", "other"}, {env}, "", 1);
    expectRun({"driver-version", "qmi_wwan"}, {"HXWWAN_DRIVERSTAT=" + dir_.pathOf("missing")}, "", 1);
    expectRun({"driver-version"}, {env}, "", 2);
}

TEST_F(QueriesCli, InUse) {
    std::string lsof = "HXWWAN_LSOF=" + dir_.writeScript("lsof", "[ \"$2\" = /dev/fake-modem ] && "
                                                                 "printf 'p1\\ncfoo\\np2\\ncmy tool\\n'\nexit 0\n");
    std::string withModem = dir_.writeFile("modem.json", R"({"serial": [{"name": "modem", "path": "/dev/fake-modem"}]})");
    std::string otherPath = dir_.writeFile("other.json", R"({"serial": [{"name": "modem", "path": "/dev/other"}]})");
    std::string noModem = dir_.writeFile("none.json", R"({"serial": [{"name": "ttyS0", "path": "/dev/fake-modem"}]})");
    std::string broken = dir_.writeFile("broken.json", R"({"serial": 3})");
    expectRun({"in-use", "--registry", withModem}, {lsof}, "foo, my tool\n", 0);
    expectRun({"in-use"}, {lsof, "HXWWAN_REGISTRY=" + withModem}, "foo, my tool\n", 0);
    expectRun({"in-use", "--registry", withModem}, {lsof, "HXWWAN_REGISTRY=" + otherPath}, "foo, my tool\n", 0);
    expectRun({"in-use", "--registry", otherPath}, {lsof}, "", 1);  // nobody holds it
    expectRun({"in-use", "--registry", noModem}, {lsof}, "", 1);
    expectRun({"in-use", "--registry", broken}, {lsof}, "", 2);
    expectRun({"in-use", "--registry", dir_.pathOf("missing.json")}, {lsof}, "", 2);
    expectRun({"in-use", "extra"}, {lsof}, "", 2);
}

TEST_F(QueriesCli, HelpWithAnExample) {
    for (const char *command : {"in-use", "driver-version", "name", "hex", "prefs"}) {
        Result r = runHxwwan(dir_, {command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("usage: hxwwan " + std::string(command)), std::string::npos) << command;
        EXPECT_NE(r.out.find("Example: hxwwan " + std::string(command)), std::string::npos) << command;
    }
}

}  // namespace
