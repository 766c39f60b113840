// The modem simulator itself: echo, replies, chunks, hang-up, and its waits saying no.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/modem_sim.h"

namespace {

// Reads from the slave until `want` bytes arrived or the line went quiet for the bound.
std::string readSome(int fd, size_t want, int boundMs = 5000) {
    // The bound restarts with each wait, so chunks that keep coming can stretch the whole call
    // past `boundMs`. On a timeout, end of file or read error, the bytes got so far come back and
    // the caller's comparison shows what is missing.
    std::string got;
    while (got.size() < want) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, boundMs) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    // This may be longer than `want`, since one read takes up to 256 bytes. Surplus bytes that
    // came with the last read therefore fail an exact comparison.
    return got;
}

struct Slave {
    explicit Slave(const std::string &path) : fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {}
    ~Slave() {
        if (fd >= 0) ::close(fd);
    }
    // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper: the
    // test body goes on.
    void write(std::string_view s) const { ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); }
    int fd;
};

}  // namespace

TEST(ModemSim, EchoesAndAnswersCommandLines) {
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    sim.setOkReply("ATI", {"Line one", "Line two"});
    Slave s(sim.slavePath());
    ASSERT_GE(s.fd, 0);

    s.write("ATI\r");
    // The first 4 bytes are the echo "ATI\r"; then every reply line stands between its own pair of
    // CR LF, the final OK too.
    const std::string expected = "ATI\r\r\nLine one\r\n\r\nLine two\r\n\r\nOK\r\n";
    EXPECT_EQ(readSome(s.fd, expected.size()), expected);
    s.write("AT+NOPE\r");  // no reply of its own: ERROR
    EXPECT_EQ(readSome(s.fd, 17), "AT+NOPE\r\r\nERROR\r\n");
    ASSERT_TRUE(sim.waitForCommands(2));
    EXPECT_EQ(sim.commands(), (std::vector<std::string>{"ATI", "AT+NOPE"}));
    // The commands are kept without their terminator, while the received bytes keep each CR.
    EXPECT_EQ(sim.received(), "ATI\rAT+NOPE\r");

    sim.setEcho(false);
    s.write("ATI\r");
    // With echo off the same reply comes without its first 4 bytes: 30 instead of 34.
    EXPECT_EQ(readSome(s.fd, expected.size() - 4), expected.substr(4));
}

TEST(ModemSim, ChunksSilenceUnsolicitedAndHangUp) {
    hxtest::ModemSim sim({.echo = false, .rawSlave = true});
    ASSERT_TRUE(sim.start());
    // The second chunk comes 30 ms after the first, so `readSome` has to join "\r\nO" and "K\r\n"
    // over several reads.
    sim.setReply("AT", hxtest::ModemSim::Reply{{{"\r\nO", hxtest::ModemSim::Ms(0)}, {"K\r\n", hxtest::ModemSim::Ms(30)}}});
    sim.setSilent("AT+QUIET");
    Slave s(sim.slavePath());

    s.write("AT+QUIET\r");
    // Waiting for the command first makes the 100 ms of silence count from when the simulator had
    // it, not from a write still on its way.
    ASSERT_TRUE(sim.waitForCommands(1));
    EXPECT_EQ(readSome(s.fd, 1, 100), "");  // silence says no

    s.write("AT\r");
    EXPECT_EQ(readSome(s.fd, 6), "\r\nOK\r\n");

    ASSERT_TRUE(sim.sendUnsolicited("\r\nRING\r\n\x01\xfe"));
    EXPECT_EQ(readSome(s.fd, 10), "\r\nRING\r\n\x01\xfe");

    sim.hangUp();
    EXPECT_EQ(sim.masterFd(), -1);
    EXPECT_FALSE(sim.sendUnsolicited("x"));
    struct pollfd p = {s.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    // poll reports POLLHUP and POLLERR even though only POLLIN was asked for.
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
}

TEST(ModemSim, WaitsSayNoWhenNothingComes) {
    hxtest::ModemSim sim;
    ASSERT_TRUE(sim.start());
    EXPECT_FALSE(sim.waitForReceived("AT", hxtest::ModemSim::Ms(20)));
    EXPECT_FALSE(sim.waitForCommands(1, hxtest::ModemSim::Ms(20)));
    Slave s(sim.slavePath());
    s.write("AT");  // no terminator: received but not a command
    // Once the bytes are known to have arrived, the refusal below can only come from the missing
    // terminator, not from slow delivery.
    EXPECT_TRUE(sim.waitForReceived("AT"));
    EXPECT_FALSE(sim.waitForCommands(1, hxtest::ModemSim::Ms(20)));
}

TEST(ModemSim, RepliesFromAFile) {
    const std::string path = ::testing::TempDir() + "/hx_modem_sim_replies_" + std::to_string(::getpid());
    {
        std::ofstream f(path);
        // The doubled backslashes put the escapes into the file as text, for `loadReplies` to
        // decode; the tab between command and reply is a real one.
        f << "# comment\n\nAT+CSQ\t\\r\\n+CSQ: 31,99\\r\\n\\r\\nOK\\r\\n\nAT+X\t!silent\n";
    }
    hxtest::ModemSim sim({.echo = false});
    std::string error;
    ASSERT_TRUE(sim.loadReplies(path, &error)) << error;
    ASSERT_TRUE(sim.start());
    Slave s(sim.slavePath());
    s.write("AT+CSQ\r");
    EXPECT_EQ(readSome(s.fd, 21), "\r\n+CSQ: 31,99\r\n\r\nOK\r\n");

    struct Bad {
        const char *text;
        const char *fault;
    };
    for (const Bad &bad : {Bad{"AT no tab\n", ":1: expected"}, Bad{"AT\t\\q\n", ":1: bad escape"},
                           Bad{"\n#x\nAT\t\\x4\n", ":3: bad escape"}}) {
        std::ofstream(path) << bad.text;
        EXPECT_FALSE(sim.loadReplies(path, &error)) << bad.text;
        EXPECT_NE(error.find(bad.fault), std::string::npos) << error;
    }
    EXPECT_FALSE(sim.loadReplies(path + ".missing", &error));
    std::remove(path.c_str());
}
