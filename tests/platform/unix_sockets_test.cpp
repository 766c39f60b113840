// Listening abstract sockets told from the text of /proc/net/unix.
#include "platform/unix_sockets.h"

#include <gtest/gtest.h>

namespace {

constexpr const char *kHeader = "Num       RefCount Protocol Flags    Type St Inode Path\n";

TEST(UnixSockets, OnlyAListeningSocketOfExactlyThatAbstractNameCounts) {
    struct Case {
        const char *line;
        bool listed;
    } cases[] = {
        {"0000000000000000: 00000002 00000000 00010000 0001 01 43210 @qmi-proxy", true},
        // The proxy's accepted connection carries its name too, but does not listen.
        {"0000000000000000: 00000003 00000000 00000000 0001 03 43211 @qmi-proxy", false},
        {"0000000000000000: 00000002 00000000 00010000 0001 01 43212 @qmi-proxy-old", false},
        {"0000000000000000: 00000002 00000000 00010000 0001 01 43213 @qmi-prox", false},
        {"0000000000000000: 00000002 00000000 00010000 0001 01 43214 /run/qmi-proxy", false},
        {"0000000000000000: 00000002 00000000 00010000 0001 01 43215 qmi-proxy", false},
        {"0000000000000000: 00000002 00000000 00010000 0001 01 43216", false},  // unbound
        {"0000000000000000: 00000002 00000000 zz010000 0001 01 43217 @qmi-proxy", false},
        {"00010000 0001 01 43218 @qmi-proxy", false},  // too few fields
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hx::abstractSocketListed(std::string(kHeader) + c.line + "\n", "qmi-proxy"), c.listed) << c.line;
        EXPECT_EQ(hx::abstractSocketListed(c.line, "qmi-proxy"), c.listed) << c.line << " (no header, no newline)";
    }
}

TEST(UnixSockets, FindsTheListenerAmongOthersAndTellsTheProxiesApart) {
    const std::string table = std::string(kHeader) +
                              "0000000000000000: 00000002 00000000 00010000 0001 01 100 /run/dbus/system_bus_socket\n"
                              "0000000000000000: 00000003 00000000 00000000 0001 03 101 @qmi-proxy\n"
                              "0000000000000000: 00000002 00000000 00010000 0001 01 102 @mbim-proxy\n"
                              "0000000000000000: 00000002 00000000 00000000 0002 01 103\n";
    EXPECT_TRUE(hx::abstractSocketListed(table, "mbim-proxy"));
    EXPECT_FALSE(hx::abstractSocketListed(table, "qmi-proxy"));
}

}  // namespace
