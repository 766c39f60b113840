// hxwwan at never shows a secret, whatever the modem does with its echo: each
// secret-bearing command × each echo behaviour, against the pty modem simulator,
// with the answer an error (so stderr names the command) and the log on.
#include <gtest/gtest.h>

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

}  // namespace
