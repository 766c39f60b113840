// The query subcommands of hxwwan run as a real program: output, exit status and
// the one-line messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>

#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using hxtest::Result;

// Runs hxwwan with `args` and `env` added to (or, for "NAME=", removed from) this
// process's environment without its HXWWAN_* variables: each case sets what it needs.
Result runHxwwan(std::vector<std::string> args, const std::vector<std::string> &env = {}) {
    // The program's path goes in front, so callers list only what follows it. The vector is taken
    // by value, so the insert does not touch the caller's copy.
    args.insert(args.begin(), HXWWAN_PROGRAM);
    return hxtest::runProgram(std::move(args), {.env = env, .dropHxwwan = true});
}

// Counts newline characters, not stretches of text: a message without its final newline counts as
// 0. A check for exactly one line therefore also demands that the line is ended.
size_t lines(const std::string &text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// Fixture for the query tests. A test writes its fake tools and input files into dir_, names them
// to the program through environment entries or options, and hands the expected result to
// expectRun; tests that look at the wording on stderr call runHxwwan themselves.
class QueriesCli : public ::testing::Test {
protected:
    // Checks one run: its stdout and status, and the manners of failure: nothing on
    // stdout then, and at most (for bad usage exactly) one line on stderr.
    void expectRun(const std::vector<std::string> &args, const std::vector<std::string> &env,
                   const std::string &out, int status) {
        // The arguments are quoted in the failure message so that an empty one still shows, as ''.
        std::string what;
        for (const auto &a : args) what += " '" + a + "'";
        Result r = runHxwwan(args, env);
        EXPECT_EQ(r.status, status) << what << "\nstderr: " << r.err;
        EXPECT_EQ(r.out, out) << what;
        // The branch goes by the expected status, not the one that came back, so a wrong status
        // cannot also switch the rule stderr is held to. A run expected to succeed must leave
        // stderr empty.
        if (status == 2) {
            EXPECT_EQ(lines(r.err), 1u) << what << "\nstderr: " << r.err;
        } else if (status == 1) {
            EXPECT_LE(lines(r.err), 1u) << what << "\nstderr: " << r.err;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
    }
    // gtest builds a new fixture object for each test, so every test writes the files it needs
    // itself.
    hxtest::ScriptDir dir_;
};

// One table row: the arguments after the program name, the exact stdout including its newline, and
// the exit status. Rows that fail have an empty out, since nothing may be printed then.
struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
};

// Conversions and table look-ups that need no file or tool, so they run with no extra environment.
// Status 1 means the question was understood but has no answer; status 2 means it was badly asked.
TEST_F(QueriesCli, HexAndNames) {
    // 1A is 1*16+10 = 26, and FFFFFFFF comes out as -1, its 32 bits read as a signed number. After
    // "--" the text "--x" is an argument and not an option, hence 0 and not status 2. The name
    // rows mark the edges of a signed byte: -128 is accepted and merely has no name (1), while
    // -129 and 128 are refused (2). An empty text is 0 to hex but no number to name.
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
        {{"name", "interface", "+-1"}, "", 2},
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
    // These 25 bytes are the record without its trailer; the 4 bytes appended below bring the file
    // to the full 29. Only the first byte is set, to 0xB4, which is the 180 the good run prints.
    std::string record(25, '\0');
    record[0] = '\xB4';
    // The trailer is a sum of the bytes taken as signed, stored low byte first. As a signed byte
    // 0xB4 is -76, which in 32 bits is 0xFFFFFFB4, so the file holds B4 FF FF FF.
    std::string good = dir_.writeFile("good.prefs", record + std::string("\xB4\xFF\xFF\xFF", 4));
    // Here the trailer is plain 180, the sum if bytes were taken as unsigned, and it must be
    // refused. The length 4 matters: without it the literal would end at its first zero byte, and
    // the file would fail for being short instead of for its sum.
    std::string bad = dir_.writeFile("bad.prefs", record + std::string("\xB4\x00\x00\x00", 4));
    expectRun({"prefs"}, {"HXWWAN_MODEM_PREFS=" + good}, "180\n", 0);
    expectRun({"prefs"}, {"HXWWAN_MODEM_PREFS=" + bad}, "", 1);
    expectRun({"prefs"}, {"HXWWAN_MODEM_PREFS=" + dir_.pathOf("missing")}, "", 1);
    // The record is the good one, so only the surplus argument can cause the status 2.
    expectRun({"prefs", "extra"}, {"HXWWAN_MODEM_PREFS=" + good}, "", 2);
}

TEST_F(QueriesCli, DriverVersion) {
    std::string tool = dir_.writeScript("driverstat", "[ \"$2\" = -bqmi_wwan ] && echo 'qmi_wwan (1.2 b)'\n"
                                                      "[ \"$2\" = -bempty ] && echo 'empty ()'\n"
                                                      "[ \"$2\" = -bnul ] && printf 'nul (1\\0002)'\nexit 0\n");
    std::string env = "HXWWAN_DRIVERSTAT=" + tool;
    expectRun({"driver-version", "qmi_wwan"}, {env}, "1.2 b\n", 0);
    expectRun({"driver-version", "empty"}, {env}, "", 1);
    expectRun({"driver-version", "other"}, {env}, "", 1);
    expectRun({"driver-version", "nul"}, {env}, "1\\x002\n", 0);  // escaped, not cut
    expectRun({"driver-version", "qmi_wwan"}, {"HXWWAN_DRIVERSTAT=" + dir_.pathOf("missing")}, "", 1);
    expectRun({"driver-version"}, {env}, "", 2);
}

TEST_F(QueriesCli, InUse) {
    std::string lsof = "HXWWAN_LSOF=" + dir_.writeScript("lsof", "[ \"$2\" = -- ] || exit 1\n[ \"$3\" = /dev/fake-modem ] && "
                                                                 "printf 'p1\\ncfoo\\np2\\ncmy tool\\n'\n"
                                                                 "[ \"$3\" = /dev/nul-modem ] && printf 'p1\\nca\\000b\\n'\n"
                                                                 "exit 0\n");
    std::string withModem = dir_.writeFile("modem.json", R"({"serial": [{"name": "modem", "path": "/dev/fake-modem"}]})");
    std::string otherPath = dir_.writeFile("other.json", R"({"serial": [{"name": "modem", "path": "/dev/other"}]})");
    std::string noModem = dir_.writeFile("none.json", R"({"serial": [{"name": "ttyS0", "path": "/dev/fake-modem"}]})");
    std::string broken = dir_.writeFile("broken.json", R"({"serial": 3})");
    expectRun({"in-use", "--registry", withModem}, {lsof}, "foo, my tool\n", 0);
    expectRun({"in-use"}, {lsof, "HXWWAN_REGISTRY=" + withModem}, "foo, my tool\n", 0);
    expectRun({"in-use", "--registry", withModem}, {lsof, "HXWWAN_REGISTRY=" + otherPath}, "foo, my tool\n", 0);
    expectRun({"in-use", "--registry", otherPath}, {lsof}, "", 1);  // nobody holds it
    std::string nulName = dir_.writeFile("nul.json", R"({"serial": [{"name": "modem", "path": "/dev/nul-modem"}]})");
    expectRun({"in-use", "--registry", nulName}, {lsof}, "a\\x00b\n", 0);  // escaped, not cut
    expectRun({"in-use", "--registry", noModem}, {lsof}, "", 1);
    expectRun({"in-use", "--registry", broken}, {lsof}, "", 2);
    expectRun({"in-use", "--registry", dir_.pathOf("missing.json")}, {lsof}, "", 2);
    expectRun({"in-use", "extra"}, {lsof}, "", 2);
    expectRun({"in-use", "--registry", noModem, "--port", "/dev/fake-modem"}, {lsof}, "foo, my tool\n", 0);
    expectRun({"in-use", "--registry", noModem, "--port", "ttyS0"}, {lsof}, "foo, my tool\n", 0);
}

// Why nothing was found, in one line; paths that would mislead the lister; the
// lister and this program never named as holders.
TEST_F(QueriesCli, InUseSaysWhyAndChecksTheRightFile) {
    std::string lsof = "HXWWAN_LSOF=" + dir_.writeScript("lsof", "[ \"$2\" = -- ] && [ \"$3\" = -p1 ] && printf 'p1\\ncdash\\n'\n"
                                                                 "[ \"$2\" = -- ] && [ \"$3\" = /dev/held ] && printf 'p%s\\nclsof\\np%s\\nchxwwan\\np1\\ncfoo\\n' $$ $PPID\n"
                                                                 "exit 0\n");
    const struct {
        const char *path;  // JSON text of the "modem" port's path
        std::string out;
        const char *err;  // in the one stderr line
    } rows[] = {
        {"-p1", "dash\n", ""},
        {"/dev/held", "foo\n", ""},
        {"/dev/held\\u0000x", "", "cannot tell: the device path holds a NUL byte"},
        {"/dev/nonexistent-modem", "", "cannot tell: /dev/nonexistent-modem does not exist"},
    };
    for (auto &row : rows) {
        const std::string fixture = dir_.writeFile("port.json", std::string(R"({"serial": [{"name": "modem", "path": ")") + row.path + "\"}]}");
        Result r = runHxwwan({"in-use", "--registry", fixture}, {lsof});
        EXPECT_EQ(r.out, row.out) << row.path;
        EXPECT_EQ(r.status, row.out.empty() ? 1 : 0) << row.path << ": " << r.err;
        EXPECT_NE(r.err.find(row.err), std::string::npos) << row.path << ": " << r.err;
        EXPECT_LE(lines(r.err), 1u) << r.err;
    }
    Result r = runHxwwan({"in-use", "--registry", dir_.writeFile("none.json", R"({"serial": []})")}, {lsof});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "hxwwan in-use: cannot tell: no serial port named \"modem\", and no serial ports at all\n");
}

// A path lsof would take for an option ("+r" repeats for ever) is a path: with
// the real lsof, nobody holds a missing one, and a held one names its holder. A
// lister that does not answer is killed at its time limit and the answer is
// "cannot tell".
TEST_F(QueriesCli, InUseOnAPlusPathAndAListerThatHangs) {
    const std::string fixture = dir_.writeFile("plus.json", R"({"serial": [{"name": "modem", "path": "+r"}]})");
    hxtest::ScriptDir cwd;
    Result missing = hxtest::runProgram({HXWWAN_PROGRAM, "in-use", "--registry", fixture},
                                        {.dropHxwwan = true, .cwd = cwd.path()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "hxwwan in-use: cannot tell: +r does not exist\n");
    if (::geteuid() == 0) {
        const std::string held = cwd.writeFile("+r", "");
        const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        hxtest::Program holder({"/bin/sleep", "600"}, {.stdinFd = fd});
        ::close(fd);
        ASSERT_TRUE(holder.started());
        Result r = hxtest::runProgram({HXWWAN_PROGRAM, "in-use", "--registry", fixture},
                                      {.dropHxwwan = true, .cwd = cwd.path()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "sleep\n");
    }
    const std::string hangs = "HXWWAN_LSOF=" + dir_.writeScript("lsof", "exec sleep 600\n");
    Result r = runHxwwan({"in-use", "--registry", fixture}, {hangs, "HXWWAN_LSOF_TIMEOUT=1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "hxwwan in-use: cannot tell: lsof did not answer within 1 s\n");
}

// The one line of a failure says what went wrong, in words that point at the fix.
TEST_F(QueriesCli, MessagesSayWhatToDo) {
    std::string record(25, '\0');
    const std::string shortPrefs = dir_.writeFile("short.prefs", record);
    const std::string badPrefs = dir_.writeFile("bad.prefs", record + std::string("\x01\x00\x00\x00", 4));
    const std::string tool = dir_.writeScript("driverstat", "[ \"$2\" = -bempty ] && echo 'empty ()'\nexit 0\n");
    const std::string hangs = dir_.writeScript("driverstat-hangs", "exec sleep 600\n");
    const std::string broken = dir_.writeFile("broken.json", R"({"serial": 3})");
    // A FIFO that nobody writes to.
    const std::string fifo = dir_.pathOf("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err;
    } rows[] = {
        {{"in-uze"}, {}, 2, "hxwwan: unknown subcommand 'in-uze'; did you mean 'in-use'? (try --help)"},
        {{"prot"}, {}, 2, "hxwwan: unknown subcommand 'prot'; did you mean 'ports'? (try --help)"},
        {{"frobnicate"}, {}, 2, "hxwwan: unknown subcommand 'frobnicate' (try --help)"},
        {{"name", "modem", "1"}, {}, 2,
         "hxwwan name: unknown table 'modem' (the tables: vendor, chipset, device, interface) (try 'hxwwan name --help')"},
        {{"prefs"}, {"HXWWAN_MODEM_PREFS=" + dir_.pathOf("missing")}, 1,
         "hxwwan prefs: no preferences record: " + dir_.pathOf("missing") + ": No such file or directory"},
        {{"prefs"}, {"HXWWAN_MODEM_PREFS=" + shortPrefs}, 1,
         "hxwwan prefs: the preferences record " + shortPrefs + " is short: 25 of 29 bytes"},
        {{"prefs"}, {"HXWWAN_MODEM_PREFS=" + badPrefs}, 1,
         "hxwwan prefs: the preferences record " + badPrefs + " fails its checksum"},
        {{"driver-version", "x"}, {"HXWWAN_DRIVERSTAT=" + dir_.pathOf("missing")}, 1,
         "hxwwan driver-version: no driver-status tool (" + dir_.pathOf("missing") + " does not exist)"},
        {{"driver-version", "other"}, {"HXWWAN_DRIVERSTAT=" + tool}, 1, "hxwwan driver-version: 'other' is not loaded"},
        {{"driver-version", "empty"}, {"HXWWAN_DRIVERSTAT=" + tool}, 1,
         "hxwwan driver-version: 'empty' is loaded but names no version"},
        {{"driver-version", "qmi_wwan"}, {"HXWWAN_DRIVERSTAT=" + hangs, "HXWWAN_DRIVERSTAT_TIMEOUT=1"}, 1,
         "hxwwan driver-version: the driver-status tool " + hangs + " did not answer within 1 s"},
        {{"ports"}, {"HXWWAN_REGISTRY=" + broken}, 2, "(named by HXWWAN_REGISTRY)"},
        {{"ports"}, {"HXWWAN_REGISTRY=" + fifo, "HXWWAN_FIFO_WAIT=0.2"}, 2,
         "hxwwan ports: " + fifo + ": nothing written within 200 ms (named by HXWWAN_REGISTRY)"},
        {{"ports", "--registry", broken}, {"HXWWAN_REGISTRY=" + broken}, 2, "broken.json"},
    };
    for (auto &row : rows) {
        Result r = runHxwwan(row.args, row.env);
        EXPECT_EQ(r.status, row.status) << row.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(lines(r.err), 1u) << r.err;
        if (row.err.front() == '(' || row.err.find(' ') == std::string::npos) {
            EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, row.err + "\n");
        }
    }
    // Given on the command line, the fixture is not blamed on the environment.
    Result r = runHxwwan({"ports", "--registry", broken});
    EXPECT_EQ(r.err.find("HXWWAN_REGISTRY"), std::string::npos) << r.err;
}

TEST_F(QueriesCli, HelpWithAnExample) {
    for (const char *command : {"in-use", "driver-version", "name", "hex", "prefs"}) {
        Result r = runHxwwan({command, "--help"});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_NE(r.out.find("usage: hxwwan " + std::string(command)), std::string::npos) << command;
        EXPECT_NE(r.out.find("Example: hxwwan " + std::string(command)), std::string::npos) << command;
        EXPECT_EQ(runHxwwan({"help", command}).out, r.out) << command;
    }
    // "help" is --help.
    Result top = runHxwwan({"--help"});
    EXPECT_EQ(top.out.rfind("usage: hxwwan ", 0), 0u) << top.out;
    Result help = runHxwwan({"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, top.out);
    Result unknown = runHxwwan({"help", "prot"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "hxwwan: unknown subcommand 'prot'; did you mean 'ports'? (try --help)\n");
}

}  // namespace
