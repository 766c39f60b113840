// hxwwan ports run as a real program over registry fixtures.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/value.h"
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

// Runs `hxwwan ports ARGS` with HXWWAN_REGISTRY set to `registry` (unset when empty).
Result runPorts(const hxtest::ScriptDir &dir, std::vector<std::string> args, const std::string &registry = "") {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("HXWWAN_", 0) != 0) env.emplace_back(*e);
    if (!registry.empty()) env.push_back("HXWWAN_REGISTRY=" + registry);
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    args.insert(args.begin(), {HXWWAN_PROGRAM, "ports"});
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = dir.pathOf("stdout"), errPath = dir.pathOf("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Result r;
    if (rc != 0) return r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

const char *kPorts = R"({"serial": [
    {"name": "modem", "path": "/dev/pts/7"},
    {"name": "ttyS0"},
    {"path": "/dev/ttyUSB2"},
    {"name": " spaced ", "path": "/dev/ttyACM0"}
]})";

}  // namespace

TEST(PortsCommand, ListsPortsInRegistryOrder) {
    hxtest::ScriptDir dir;
    const std::string fixture = dir.writeFile("ports.json", kPorts);
    const Result text = runPorts(dir, {"--registry", fixture});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "modem\t/dev/pts/7\nttyS0\t\n\t/dev/ttyUSB2\n spaced \t/dev/ttyACM0\n");
    EXPECT_EQ(text.err, "");

    const Result json = runPorts(dir, {"--json"}, fixture);  // through HXWWAN_REGISTRY
    EXPECT_EQ(json.status, 0) << json.err;
    auto parsed = hx::fromJsonText(json.out);
    auto expected = hx::fromJsonText(
        R"([{"name": "modem", "path": "/dev/pts/7"}, {"name": "ttyS0"}, {"path": "/dev/ttyUSB2"},
            {"name": " spaced ", "path": "/dev/ttyACM0"}])");
    EXPECT_TRUE(hx::equal(parsed, expected)) << json.out;
}

TEST(PortsCommand, EmptyListAndRegistryChoice) {
    hxtest::ScriptDir dir;
    const std::string empty = dir.writeFile("empty.json", R"({"usb": []})");
    const std::string full = dir.writeFile("full.json", kPorts);
    Result r = runPorts(dir, {}, empty);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = runPorts(dir, {"--json", "--registry", empty}, full);  // --registry wins
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[]\n");
}

TEST(PortsCommand, BadUsageAndBadFixtures) {
    hxtest::ScriptDir dir;
    const std::string good = dir.writeFile("good.json", kPorts);
    struct Case {
        std::vector<std::string> args;
        std::string fixture;  // written when not empty
        const char *inMessage;
    };
    const Case cases[] = {
        {{"extra"}, "", "unexpected argument"},
        {{"--bogus"}, "", "--bogus"},
        {{"--registry"}, "", "--registry"},
        {{"--registry", dir.pathOf("missing.json")}, "", "missing.json"},
        {{"--registry", dir.pathOf("bad.json")}, "{\"serial\": [", "bad.json"},
        {{"--registry", dir.pathOf("bad.json")}, "{\"serial\": [{\"name\": 7}]}", "bad.json"},
    };
    for (const Case &c : cases) {
        if (!c.fixture.empty()) dir.writeFile("bad.json", c.fixture);
        const Result r = runPorts(dir, c.args, good);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    }
}

TEST(PortsCommand, Help) {
    hxtest::ScriptDir dir;
    const Result r = runPorts(dir, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: hxwwan ports"), std::string::npos);
    EXPECT_NE(r.out.find("Example:"), std::string::npos);
}
