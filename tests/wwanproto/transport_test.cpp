// The transport over a pty, a socketpair and an abstract socket: data, deadlines,
// cancel and hang-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/event_fd.h"
#include "wwanproto/transport.h"

using namespace hx;
using namespace hx::wwan;
using namespace std::chrono_literals;

namespace {

Clock::time_point soon() { return Clock::now() + 5s; }

struct Pair {
    std::unique_ptr<Transport> transport;
    UniqueFD peer;
};

Pair socketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
    return {Transport::adopt(UniqueFD(fds[0])), UniqueFD(fds[1])};
}

}  // namespace

TEST(WwanTransport, SocketpairCarriesBytesBothWays) {
    auto [transport, peer] = socketPair();
    ASSERT_TRUE(transport);
    const uint8_t out[] = {0x01, 0x0c, 0x00, 0x00};
    ASSERT_EQ(transport->writeAll(out, soon()), Transport::Status::Data);
    uint8_t got[4] = {};
    ASSERT_EQ(::read(peer.get(), got, sizeof got), 4);
    EXPECT_EQ(std::memcmp(got, out, 4), 0);

    ASSERT_EQ(::write(peer.get(), "\x01\x02", 2), 2);
    std::vector<uint8_t> into{0xAA};
    ASSERT_EQ(transport->readSome(into, soon()), Transport::Status::Data);
    EXPECT_EQ(into, (std::vector<uint8_t>{0xAA, 0x01, 0x02}));
}

TEST(WwanTransport, DeadlineCancelAndHangUp) {
    auto [transport, peer] = socketPair();
    ASSERT_TRUE(transport);
    std::vector<uint8_t> into;
    EXPECT_EQ(transport->readSome(into, Clock::now() + 20ms), Transport::Status::Timeout);
    EXPECT_EQ(transport->readSome(into, Clock::now() - 1s), Transport::Status::Timeout);

    EventFd cancel;
    ASSERT_TRUE(cancel.isValid());
    cancel.wake();
    EXPECT_EQ(transport->readSome(into, soon(), cancel.descriptor()), Transport::Status::Cancelled);
    const uint8_t out[] = {1};
    EXPECT_EQ(transport->writeAll(out, soon(), cancel.descriptor()), Transport::Status::Cancelled);
    cancel.drain();

    // Bytes written before the hang-up are still read; then the end shows.
    ASSERT_EQ(::write(peer.get(), "\x07", 1), 1);
    peer.reset();
    ASSERT_EQ(transport->readSome(into, soon()), Transport::Status::Data);
    EXPECT_EQ(into, std::vector<uint8_t>{0x07});
    EXPECT_EQ(transport->readSome(into, soon()), Transport::Status::HungUp);
    EXPECT_EQ(transport->writeAll(out, soon()), Transport::Status::HungUp);  // no SIGPIPE
    EXPECT_TRUE(transport->writeAll({}, soon()) == Transport::Status::Data);
}

TEST(WwanTransport, WriteToAFullPeerTimesOut) {
    auto [transport, peer] = socketPair();
    ASSERT_TRUE(transport);
    std::vector<uint8_t> big(8 << 20, 0x55);
    EXPECT_EQ(transport->writeAll(big, Clock::now() + 50ms), Transport::Status::Timeout);
}

TEST(WwanTransport, OpensAPtyAndSeesItsHangUp) {
    UniqueFD master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(master.get(), &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(master.get(), TCSANOW, &raw), 0);
    std::string error;
    auto transport = Transport::openDevice(::ptsname(master.get()), error);
    ASSERT_TRUE(transport) << error;
    const uint8_t frame[] = {0x01, 0x0a, 0x0d, 0x00};
    ASSERT_EQ(transport->writeAll(frame, soon()), Transport::Status::Data);
    uint8_t got[4] = {};
    ASSERT_EQ(::read(master.get(), got, sizeof got), 4);
    EXPECT_EQ(std::memcmp(got, frame, 4), 0);
    master.reset();
    std::vector<uint8_t> into;
    EXPECT_EQ(transport->readSome(into, soon()), Transport::Status::HungUp);
}

TEST(WwanTransport, OpenAndConnectFailuresNameTheirTarget) {
    std::string error;
    EXPECT_FALSE(Transport::openDevice("/nonexistent/cdc-wdm9", error));
    EXPECT_NE(error.find("/nonexistent/cdc-wdm9: No such file"), std::string::npos) << error;
    const std::string name = "hxwwan-transport-test-" + std::to_string(::getpid()) + "-none";
    EXPECT_FALSE(Transport::connectAbstract(name, error));
    EXPECT_NE(error.find("@" + name + ": Connection refused"), std::string::npos) << error;
    EXPECT_FALSE(Transport::adopt(UniqueFD()));
}

TEST(WwanTransport, ConnectsToAnAbstractListener) {
    // A name of this process's own: no collision with a running proxy or other tests.
    const std::string name = "hxwwan-transport-test-" + std::to_string(::getpid());
    UniqueFD listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr *>(&address), length), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    std::string error;
    auto transport = Transport::connectAbstract(name, error);
    ASSERT_TRUE(transport) << error;
    UniqueFD accepted(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted);
    ASSERT_EQ(::write(accepted.get(), "\x01", 1), 1);
    std::vector<uint8_t> into;
    EXPECT_EQ(transport->readSome(into, soon()), Transport::Status::Data);
    EXPECT_EQ(into, std::vector<uint8_t>{0x01});
}
