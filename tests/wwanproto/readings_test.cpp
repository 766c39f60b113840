// Names the records and messages use for the protocols and outcomes.
#include <gtest/gtest.h>

#include <string>

#include "wwanproto/readings.h"

using namespace hx::wwan;

TEST(WwanNames, ProtocolsAndOutcomes) {
    EXPECT_EQ(std::string(protocolName(Protocol::Qmi)), "qmi");
    EXPECT_EQ(std::string(protocolName(Protocol::Mbim)), "mbim");
    EXPECT_EQ(std::string(outcomeName(Outcome::Read)), "read");
    EXPECT_EQ(std::string(outcomeName(Outcome::Silent)), "silent");
}
