// Event-log text: escapes, and PINs and passwords masked in written and read
// entries alike, also when a command arrives split across reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atcommand/at_log_text.h"

namespace {

using namespace std::string_literals;

TEST(LogText, EscapesLineEndsAndNonPrintableBytes) {
    EXPECT_EQ(hx::at::escapeLogBytes("AT\r\n\x01\x7f\xff ok~"s), "AT\\r\\n\\x01\\x7F\\xFF ok~");
    EXPECT_EQ(hx::at::escapeLogBytes("\0"s), "\\x00");
}

struct MaskCase {
    const char *name;
    std::vector<std::string> entries;
    std::vector<std::string> rendered;
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }

class LogMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LogMasking, RendersEntriesInOrder) {
    const auto &c = GetParam();
    hx::at::LogTextMasker masker;
    std::vector<std::string> out;
    for (auto &e : c.entries) out.push_back(masker.render(e));
    EXPECT_EQ(out, c.rendered);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogMasking,
    ::testing::Values(
        MaskCase{"Pin", {"AT+CPIN=1234\r", "AT+CPIN=1234\r\r\nOK\r\n"},
                 {"AT+CPIN=***\\r", "AT+CPIN=***\\r\\r\\nOK\\r\\n"}},
        MaskCase{"Pin2AndPuk", {"AT+CPIN2=\"12345678\",\"0000\"\r"}, {"AT+CPIN2=***\\r"}},
        MaskCase{"PasswordLowerCase", {"at+cpwd=\"SC\",\"1111\",\"2222\"\r"}, {"at+cpwd=***\\r"}},
        MaskCase{"FacilityLock", {"AT+CLCK=\"SC\",1,\"1234\"\r\r\nOK\r\n"}, {"AT+CLCK=***\\r\\r\\nOK\\r\\n"}},
        MaskCase{"ChainedAndBlankBeforeEquals", {"ATE0+CPIN =4321\r"}, {"ATE0+CPIN =***\\r"}},
        MaskCase{"EchoSplitAcrossReads", {"AT+CP", "IN=12", "34\r\r\nOK\r\n"}, {"AT+CP", "IN=***", "***\\r\\r\\nOK\\r\\n"}},
        MaskCase{"SplitRightAfterEquals", {"AT+CLCK=", "\"SC\",0,\"9999\"", "\r\nOK"}, {"AT+CLCK=", "***", "\\r\\nOK"}},
        // Nothing else is hidden: queries, answers and other commands stay readable.
        MaskCase{"QueryAndOtherCommands", {"AT+CPIN?\r\r\n+CPIN: READY\r\n", "AT+CSQ=1\r", "AT+CLCK?\r"},
                 {"AT+CPIN?\\r\\r\\n+CPIN: READY\\r\\n", "AT+CSQ=1\\r", "AT+CLCK?\\r"}}),
    [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
