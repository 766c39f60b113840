// hxwwan metrics end to end: promtool's lint of its output, the textfile scraped by
// a real node_exporter, identifiers only on request, faults, and the systemd units
// that run it.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "tests/support/identifier_leaks.h"
#include "tests/support/node_exporter.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

namespace fs = std::filesystem;
using hxtest::runProgram;

const std::string kFixture = HXTEST_METRICS_FIXTURE;
// The sanitize test expects this very list back from leakedIdentifiers, so each entry has to occur
// in the fixture, and the order here has to be the order that helper reports. An entry the fixture
// lacks would fail that test.
const std::vector<std::string> kIdentifiers{"359072061234567", "262011234567890", "8949226543210987654",
                                            "LF71234567030112", "867698041234567"};

// gtest builds a new object of this class for each test, so every test gets its own directory and
// no written file carries over to the next.
class MetricsCommand : public ::testing::Test {
protected:
    // The fixed words go in front, so a test passes just the options it is about. HXWWAN_SANITIZE
    // is set to nothing here because a value inherited from the caller's shell could mask the
    // identifiers that one test expects to see.
    hxtest::Result metrics(std::vector<std::string> args) {
        args.insert(args.begin(), {HXWWAN_PATH, "metrics", "--registry", kFixture});
        return runProgram(args, {.env = {"HXWWAN_SANITIZE="}});
    }
    // promtool reads the metrics from standard input, so the text goes through a file opened as
    // the child's stdin. That file, lint.prom, stays in dir: a test that checks what the directory
    // holds must not call this first.
    hxtest::Result promtool(const std::string &text) {
        std::string file = dir.writeFile("lint.prom", text);
        int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        auto r = runProgram({"/usr/bin/promtool", "check", "metrics"}, {.stdinFd = fd});
        ::close(fd);
        return r;
    }
    hxtest::ScriptDir dir;
};

TEST_F(MetricsCommand, StdoutPassesPromtoolWithoutIdentifiers) {
    auto r = metrics({});
    ASSERT_EQ(r.status, 0) << r.err;
    // The newlines on both sides pin the match to a whole sample line. Without them a HELP or TYPE
    // line naming the metric, or a count such as 25, could match too.
    EXPECT_NE(r.out.find("\nhxwwan_modems 2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hxwwan_modem_info{modem=\"2-1\",manufacturer=\"Sierra Wireless\",model=\"EM7455\""),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("hxwwan_modem_power_state{modem=\"2-1\",state=\"on\"} 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("hxwwan_collector_success{source=\"registry\"} 1"), std::string::npos) << r.out;
    EXPECT_EQ(hxtest::leakedIdentifiers(r.out, kIdentifiers), std::vector<std::string>{});
    auto lint = promtool(r.out);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST_F(MetricsCommand, IdentifiersOnRequestAndMaskedWithSanitize) {
    auto shown = metrics({"--with-identifiers"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // This is also the control for the leak checks: it shows that the helper finds all the
    // identifiers when they are printed, so an empty result elsewhere means something.
    EXPECT_EQ(hxtest::leakedIdentifiers(shown.out, kIdentifiers), kIdentifiers);
    // Masking is asked for in two ways, by the option and by the environment setting, and both
    // have to beat --with-identifiers. The second run calls runProgram directly because metrics()
    // would set the variable to nothing.
    for (auto masked : {metrics({"--with-identifiers", "--sanitize"}),
                        runProgram({HXWWAN_PATH, "metrics", "--registry", kFixture, "--with-identifiers"},
                                   {.env = {"HXWWAN_SANITIZE=1"}})}) {
        ASSERT_EQ(masked.status, 0) << masked.err;
        EXPECT_EQ(hxtest::leakedIdentifiers(masked.out, kIdentifiers), std::vector<std::string>{}) << masked.out;
        // Masking keeps the label and its length: of the 15 digits the first six stay and nine
        // stars follow.
        EXPECT_NE(masked.out.find("imei=\"359072*********\""), std::string::npos) << masked.out;
        EXPECT_EQ(promtool(masked.out).status, 0);
    }
}

TEST_F(MetricsCommand, TextfileScrapedByNodeExporter) {
    auto r = metrics({"--textfile", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // With --textfile the metrics go to the file alone, so a timer job that succeeds leaves stdout
    // empty.
    EXPECT_EQ(r.out, "");
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // Comparing the whole listing, not just looking for the file, is what catches a leftover from
    // writing it.
    EXPECT_EQ(names, std::vector<std::string>{"hxwwan.prom"}) << "no temporary file left";
    // The mode has to be exactly 0644: an exporter running under another account can read the
    // file, and the owner alone can change it.
    EXPECT_EQ(fs::status(dir.pathOf("hxwwan.prom")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    hxtest::NodeExporter exporter(dir.path());
    ASSERT_TRUE(exporter.started()) << exporter.log();
    auto body = exporter.scrape();
    ASSERT_TRUE(body.has_value());
    // node_exporter sets this gauge to 1 when it can't read or parse a textfile, so 0 means a real
    // parser took the whole file.
    EXPECT_NE(body->find("\nnode_textfile_scrape_error 0\n"), std::string::npos) << *body;
    EXPECT_NE(body->find("\nhxwwan_modems 2\n"), std::string::npos) << *body;
    // The operator's quote, backslash and newline, escaped as they went in.
    EXPECT_NE(body->find("operator_name=\"Op \\\"Q\\\" \\\\ back\\nslash\""), std::string::npos) << *body;
    EXPECT_NE(body->find("hxwwan_modem_rssi_dbm{modem=\"2-1\"} -71"), std::string::npos) << *body;

    // Written again over the old one, still whole.
    ASSERT_EQ(metrics({"--textfile", dir.path()}).status, 0);
    // The same exporter process is asked again. It reads the directory at each scrape, so no
    // restart is needed to see the rewritten file.
    body = exporter.scrape();
    ASSERT_TRUE(body.has_value());
    EXPECT_NE(body->find("\nnode_textfile_scrape_error 0\n"), std::string::npos);
}

TEST_F(MetricsCommand, FaultsAndUsage) {
    // A directory that doesn't exist is a fault at run time and gives status 1, while the mistakes
    // on the command line below give 2. Both leave a single line on stderr.
    auto r = metrics({"--textfile", dir.pathOf("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.errLines().size(), 1u) << r.err;
    EXPECT_NE(r.err.find(dir.pathOf("missing") + ": No such file or directory"), std::string::npos) << r.err;

    // The first element spells out its type so that the bare brace lists after it convert to the
    // same one. An empty directory name is refused just like a missing one.
    for (auto args : {std::vector<std::string>{"--textfile", ""}, {"extra"}, {"--textfile"}}) {
        auto bad = metrics(args);
        EXPECT_EQ(bad.status, 2) << args.front();
        EXPECT_EQ(bad.errLines().size(), 1u) << bad.err;
    }
    auto help = runProgram({HXWWAN_PATH, "metrics", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("/var/lib/prometheus/node-exporter"), std::string::npos) << help.out;
}

// The example units, with this build's program in them, pass systemd's own check.
TEST(SystemdUnits, ServiceAndTimerVerify) {
    hxtest::ScriptDir dir;
    for (const char *name : {"hxwwan-metrics.service", "hxwwan-metrics.timer"}) {
        std::ifstream in(std::string(HXTEST_SYSTEMD_DIR) + "/" + name);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        ASSERT_FALSE(text.empty()) << name;
        size_t at = text.find("/usr/bin/hxwwan");
        // The verifier checks that the program in ExecStart exists, so the installed path is
        // swapped for the built one. A unit that doesn't name the path is copied as it is.
        if (at != std::string::npos) text.replace(at, std::strlen("/usr/bin/hxwwan"), HXWWAN_PATH);
        dir.writeFile(name, text);
    }
    // Both units are given together and keep their file names, since the timer starts the service
    // by unit name.
    auto r = runProgram({"/usr/bin/systemd-analyze", "verify", "--man=no", dir.pathOf("hxwwan-metrics.service"),
                         dir.pathOf("hxwwan-metrics.timer")});
    EXPECT_EQ(r.status, 0) << r.err;
    // systemd reports an unknown key as a warning on stderr, which need not change the exit
    // status, so the status alone would not prove the units right.
    EXPECT_EQ(r.err, "") << "every key known to systemd";

    // And the check says so for a unit that is wrong.
    dir.writeFile("broken.timer", "[Timer]\nOnBotSec=30s\n");
    auto broken = runProgram({"/usr/bin/systemd-analyze", "verify", "--man=no", dir.pathOf("broken.timer")});
    EXPECT_NE(broken.err, "");
}

}  // namespace
