// hxwwan at never shows a secret, whatever the modem does with its echo: each
// secret-bearing command × each echo behaviour, against the pty modem simulator,
// with the answer an error (so stderr names the command) and the log on.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

using namespace std::chrono_literals;

struct SecretCommand {
    std::string command;
    std::string secret;  // what must never be seen
};

const SecretCommand kCommands[] = {
    {"AT+CGAUTH=1,1,\"user\",\"9731\"", "9731"},
    {"AT+CMAR=\"97318642\"", "9731"},
    {"AT+CPUC=\"EUR\",\"0.10\",\"9731\"", "9731"},
    {"AT+CSIM=26,\"0020000108393733310FFFFFF\"", "39373331"},
    {"ATD**04*9731*8642*8642#;", "9731"},
    {"AT+CUSD=1,\"**052*97318642*8642*8642#\",15", "9731"},
    {"AT$QCPDPP=1,1,\"9731\",\"user\"", "9731"},
    {"AT+QICSGP=1,1,\"apn\",\"user\",\"9731\",1", "9731"},
    {"AT+CPX\bIN=\"9731\"", "9731"},
};

enum class Echo { On, Off, Different, Split };

struct Row {
    SecretCommand secret;
    Echo echo;
};

std::vector<Row> rows() {
    std::vector<Row> out;
    for (const auto &c : kCommands)
        for (Echo e : {Echo::On, Echo::Off, Echo::Different, Echo::Split}) out.push_back({c, e});
    return out;
}

void PrintTo(const Row &row, std::ostream *os) { *os << row.secret.command; }

class AtSecrets : public ::testing::TestWithParam<Row> {};

TEST_P(AtSecrets, NoOutputShowsTheSecret) {
    const auto &[secret, echo] = GetParam();
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    sim.setEcho(echo == Echo::On);
    const std::string &c = secret.command;
    if (echo == Echo::Different) {
        // An echo the answer reader does not take for this command's.
        sim.setReply(c, "AT " + c.substr(2) + "\r\r\nERROR\r\n");
    } else if (echo == Echo::Split) {
        const size_t half = c.size() / 2 + 1;
        sim.setReply(c, hxtest::ModemSim::Reply{{{c.substr(0, half)}, {c.substr(half) + "\r\r\nERROR\r\n", 50ms}}});
    } else {
        sim.setErrorReply(c);
    }
    hxtest::ScriptDir dir;
    const std::string fixture =
        dir.writeFile("registry.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + sim.slavePath() + "\"}]}");
    hxtest::Program run({HXWWAN_PROGRAM, "at", "--registry", fixture, "--log", "--timeout", "2", c, "AT"},
                        {.env = {"HXWWAN_LOCK_DIR=" + dir.path()}, .dropHxwwan = true});
    const hxtest::Result r = run.wait();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(" failed: ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find(secret.secret), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(secret.secret), std::string::npos) << r.err;
    EXPECT_EQ(sim.commands().front(), c);  // the modem did get the secret
}

std::string rowName(const ::testing::TestParamInfo<Row> &info) {
    static const char *const kEcho[] = {"EchoOn", "EchoOff", "OtherEcho", "SplitEcho"};
    return "Command" + std::to_string(info.index / 4) + kEcho[static_cast<int>(info.param.echo)];
}

INSTANTIATE_TEST_SUITE_P(Table, AtSecrets, ::testing::ValuesIn(rows()), rowName);

// A modem that reads the credentials back in its answer (Quectel's +QICSGP does).
TEST(AtSecretAnswers, CredentialsReadBackAreMasked) {
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    sim.setOkReply("AT+QICSGP=1", {"+QICSGP: 1,\"apn\",\"user\",\"9731\",1"});
    hxtest::ScriptDir dir;
    const std::string fixture =
        dir.writeFile("registry.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + sim.slavePath() + "\"}]}");
    hxtest::Program run({HXWWAN_PROGRAM, "at", "--registry", fixture, "--log", "AT+QICSGP=1"},
                        {.env = {"HXWWAN_LOCK_DIR=" + dir.path()}, .dropHxwwan = true});
    const hxtest::Result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "+QICSGP: 1,\"apn\",***\nOK\n");
    EXPECT_EQ(r.err.find("9731"), std::string::npos) << r.err;
}

// An echo that differs from the command sent (a stray byte, a CR inside the PIN)
// is masked by the command's secret in the lines, --json, the note and the log.
TEST(AtSecretEchoes, AnEchoWhateverItsBytesShowsNoPin) {
    const std::string command = "AT+CPIN=\"97318642\"";
    const std::vector<std::string> echoes = {"AT+\xC3\x83" "CPIN=\"97318642\"", "AT+CPIN=\"9731\r\n8642\"",
                                             "AT+CPIN=9731\r\n8642"};
    for (const auto &echo : echoes) {
        for (const bool json : {false, true}) {
            hxtest::ModemSim sim;
            ASSERT_TRUE(sim.start()) << sim.error();
            sim.setEcho(false);
            sim.setReply(command, echo + "\r\r\nOK\r\n");
            hxtest::ScriptDir dir;
            const std::string fixture = dir.writeFile(
                "registry.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + sim.slavePath() + "\"}]}");
            std::vector<std::string> argv = {HXWWAN_PROGRAM, "at", "--registry", fixture, "--log", command};
            if (json) argv.insert(argv.begin() + 2, "--json");
            hxtest::Program run(argv, {.env = {"HXWWAN_LOCK_DIR=" + dir.path()}, .dropHxwwan = true});
            const hxtest::Result r = run.wait();
            EXPECT_EQ(r.status, 0) << r.err;
            for (const char *part : {"9731", "8642"}) {
                EXPECT_EQ(r.out.find(part), std::string::npos) << r.out;
                EXPECT_EQ(r.err.find(part), std::string::npos) << r.err;
            }
            EXPECT_EQ(sim.commands().front(), command);
        }
    }
}

// The PIN on the command line is gone from /proc/PID/cmdline while the run waits
// for its answer; --pin-file sends it without it ever being an argument.
TEST(AtSecretArguments, ThePinLeavesTheProcessListAndComesFromAFile) {
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    const std::string command = "AT+CPIN=\"97318642\"";
    sim.setSilent(command);
    hxtest::ScriptDir dir;
    const std::string fixture =
        dir.writeFile("registry.json", "{\"serial\": [{\"name\": \"modem\", \"path\": \"" + sim.slavePath() + "\"}]}");
    {
        hxtest::Program run({HXWWAN_PROGRAM, "at", "--registry", fixture, "--timeout", "60", command},
                            {.env = {"HXWWAN_LOCK_DIR=" + dir.path()}, .dropHxwwan = true});
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(sim.waitForReceived(command + "\r", hxtest::ModemSim::Ms(20000)));
        std::ifstream in("/proc/" + std::to_string(run.pid()) + "/cmdline", std::ios::binary);
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(cmdline.find("AT+CPIN="), std::string::npos) << cmdline;
        EXPECT_EQ(cmdline.find("9731"), std::string::npos) << cmdline;
        run.signal(SIGTERM);
        run.wait();
    }
    const std::string pinFile = dir.writeFile("pin", "97318642\n");
    sim.setOkReply(command, {});
    sim.setOkReply("AT", {});
    hxtest::Program run({HXWWAN_PROGRAM, "at", "--registry", fixture, "--log", "--pin-file", pinFile, "AT"},
                        {.env = {"HXWWAN_LOCK_DIR=" + dir.path()}, .dropHxwwan = true});
    const hxtest::Result r = run.wait();
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_GE(sim.commands().size(), 2u);
    EXPECT_EQ(sim.commands()[sim.commands().size() - 2], command);
    EXPECT_EQ(sim.commands().back(), "AT");
    EXPECT_EQ(r.out.find("9731"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("9731"), std::string::npos) << r.err;
    // A file that holds no PIN is bad usage, and says so without showing it.
    const std::string bad = dir.writeFile("bad", "97x18642\n");
    hxtest::Program refused({HXWWAN_PROGRAM, "at", "--registry", fixture, "--pin-file", bad, "AT"},
                            {.env = {"HXWWAN_LOCK_DIR=" + dir.path()}, .dropHxwwan = true});
    const hxtest::Result rr = refused.wait();
    EXPECT_EQ(rr.status, 2);
    EXPECT_EQ(rr.err.find("97x1"), std::string::npos) << rr.err;
}

}  // namespace
