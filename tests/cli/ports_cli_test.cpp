// hxwwan ports run as a real program over registry fixtures.
#include <algorithm>

#include <gtest/gtest.h>

#include "platform/value.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using hxtest::Result;

// Runs `hxwwan ports ARGS` with HXWWAN_REGISTRY set to `registry` (unset when empty).
Result runPorts(std::vector<std::string> args, const std::string &registry = "") {
    args.insert(args.begin(), {HXWWAN_PROGRAM, "ports"});
    return hxtest::runProgram(std::move(args), {.env = {"HXWWAN_REGISTRY=" + registry}, .dropHxwwan = true});
}

// Four shapes of entry: name and path, name alone, path alone, and a name with spaces around it
// that must survive unchanged. The expected outputs below are written out from this list, so a
// change here has to be made there too.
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
    const Result text = runPorts({"--registry", fixture});
    EXPECT_EQ(text.status, 0) << text.err;
    // A line is the name, a tab and the path, and the tab stays when one side is missing: "ttyS0"
    // ends in a tab and the entry without a name begins with one. A reader can therefore split by
    // position.
    EXPECT_EQ(text.out, "modem\t/dev/pts/7\nttyS0\t\n\t/dev/ttyUSB2\n spaced \t/dev/ttyACM0\n");
    EXPECT_EQ(text.err, "");

    const Result json = runPorts({"--json"}, fixture);  // through HXWWAN_REGISTRY
    EXPECT_EQ(json.status, 0) << json.err;
    auto parsed = hx::fromJsonText(json.out);
    // In JSON a missing name or path is left out, not written as an empty string. Parsed values
    // are compared, so the layout of the text doesn't matter.
    auto expected = hx::fromJsonText(
        R"([{"name": "modem", "path": "/dev/pts/7"}, {"name": "ttyS0"}, {"path": "/dev/ttyUSB2"},
            {"name": " spaced ", "path": "/dev/ttyACM0"}])");
    EXPECT_TRUE(hx::equal(parsed, expected)) << json.out;
}

// A fixture knows no port of a modem: the two fields are there, empty.
TEST(PortsCommand, LongAddsModemAndRoleFields) {
    hxtest::ScriptDir dir;
    const std::string fixture = dir.writeFile("ports.json", kPorts);
    const Result r = runPorts({"--long", "--registry", fixture});
    EXPECT_EQ(r.status, 0) << r.err;
    // Each line has four fields and so three tabs, however many fields are empty: "ttyS0" is
    // followed by all three.
    EXPECT_EQ(r.out, "modem\t/dev/pts/7\t\t\nttyS0\t\t\t\n\t/dev/ttyUSB2\t\t\n spaced \t/dev/ttyACM0\t\t\n");
}

TEST(PortsCommand, EmptyListAndRegistryChoice) {
    hxtest::ScriptDir dir;
    // This fixture has no "serial" key at all, which counts as no ports and not as an error. As
    // text that prints nothing, but as JSON it is still a valid empty array.
    const std::string empty = dir.writeFile("empty.json", R"({"usb": []})");
    const std::string full = dir.writeFile("full.json", kPorts);
    Result r = runPorts({}, empty);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The variable names a fixture with four ports, so an empty array shows that the option was
    // the one used.
    r = runPorts({"--json", "--registry", empty}, full);  // --registry wins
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
    // The last two rows share bad.json, which the loop rewrites before each run: first JSON cut
    // off in the middle, then well-formed JSON whose name is a number. missing.json is never
    // written, because its row has no fixture text.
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
        // The variable names a valid fixture in all the runs. A row therefore fails because of its
        // own arguments, and a bad --registry must not fall back to the good file.
        const Result r = runPorts(c.args, good);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // Nothing may reach stdout on an error, so a script reading the list can't mistake part of
        // one for a result.
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    }
}

// Help needs no fixture: none is given here, by option or by variable.
TEST(PortsCommand, Help) {
    const Result r = runPorts({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("usage: hxwwan ports"), std::string::npos);
    EXPECT_NE(r.out.find("Example:"), std::string::npos);
}
