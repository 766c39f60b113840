// Event-log text: escapes, and PINs and passwords masked in written and read
// entries alike, however a command and its echo are split or interleaved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atcommand/at_log_text.h"

namespace {

using namespace std::string_literals;
using Dir = LogDirection;

TEST(LogText, EscapesLineEndsAndNonPrintableBytes) {
    EXPECT_EQ(hx::at::escapeLogBytes("AT\r\n\x01\x7f\xff ok~"s), "AT\\r\\n\\x01\\x7F\\xFF ok~");
    EXPECT_EQ(hx::at::escapeLogBytes("\0"s), "\\x00");
}

struct Entry {
    Dir direction;
    std::string bytes;
};

struct MaskCase {
    const char *name;
    std::vector<Entry> entries;
    std::vector<std::string> rendered;
};

void PrintTo(const MaskCase &c, std::ostream *os) { *os << c.name; }

const MaskCase kCases[] = {
    {"Pin", {{Dir::Written, "AT+CPIN=1234\r"}, {Dir::Read, "AT+CPIN=1234\r\r\nOK\r\n"}},
     {"AT+CPIN=***\\r", "AT+CPIN=***\\r\\r\\nOK\\r\\n"}},
    {"Pin2AndPuk", {{Dir::Written, "AT+CPIN2=\"12345678\",\"0000\"\r"}}, {"AT+CPIN2=***\\r"}},
    {"PasswordLowerCase", {{Dir::Written, "at+cpwd=\"SC\",\"1111\",\"2222\"\r"}}, {"at+cpwd=\"SC\",***\\r"}},
    {"FacilityLock", {{Dir::Read, "AT+CLCK=\"SC\",1,\"1234\"\r\r\nOK\r\n"}}, {"AT+CLCK=\"SC\",1,***\\r\\r\\nOK\\r\\n"}},
    {"ChainedAndBlankBeforeEquals", {{Dir::Written, "ATE0+CPIN =4321\r"}}, {"ATE0+CPIN =***\\r"}},
    {"TabBeforeEquals", {{Dir::Written, "AT+CPIN\t=\"1234\"\r"}}, {"AT+CPIN\\x09=***\\r"}},
    {"BlankAfterPlus", {{Dir::Written, "AT+ CPIN=1234\r"}}, {"AT+ CPIN=***\\r"}},
    {"BlanksInsideTheName", {{Dir::Written, "AT + C P I N = 1234\r"}}, {"AT + C P I N =***\\r"}},
    {"VendorPin", {{Dir::Written, "AT^CPIN=\"1234\"\r"}, {Dir::Written, "at^cpin2=\"5678\"\r"}},
     {"AT^CPIN=***\\r", "at^cpin2=***\\r"}},
    {"EchoSplitAcrossReads", {{Dir::Read, "AT+CP"}, {Dir::Read, "IN=12"}, {Dir::Read, "34\r\r\nOK\r\n"}},
     {"AT+CP", "IN=***", "***\\r\\r\\nOK\\r\\n"}},
    {"SplitRightAfterEquals", {{Dir::Read, "AT+CLCK=\"SC\",0,"}, {Dir::Read, "\"9999\""}, {Dir::Read, "\r\nOK"}},
     {"AT+CLCK=\"SC\",0,", "***", "\\r\\nOK"}},
    // With echo off the modem's echo of the PIN may still be arriving when the next
    // command goes out: the written "\r" must not end the read side's secret.
    {"WrittenLineEndInsideAReadSecret",
     {{Dir::Written, "AT+CPIN=1234\r"}, {Dir::Read, "AT+CPIN=12"}, {Dir::Written, "AT+CSQ\r"},
      {Dir::Read, "34\r\r\nOK\r\n"}},
     {"AT+CPIN=***\\r", "AT+CPIN=***", "AT+CSQ\\r", "***\\r\\r\\nOK\\r\\n"}},
    {"ReadLineEndInsideAWrittenSecret",
     {{Dir::Written, "AT+CLCK=\"SC\",1,\"00"}, {Dir::Read, "\r\nRING\r\n"}, {Dir::Written, "00\"\r"}},
     {"AT+CLCK=\"SC\",1,***", "\\r\\nRING\\r\\n", "***\\r"}},
    // Nothing else is hidden: queries, answers and other commands stay readable.
    {"QueryAndOtherCommands",
     {{Dir::Read, "AT+CPIN?\r\r\n+CPIN: READY\r\n"}, {Dir::Written, "AT+CSQ=1\r"}, {Dir::Written, "AT+CLCK?\r"},
      {Dir::Written, "AT+CPINR=\"SIM PIN\"\r"}},
     {"AT+CPIN?\\r\\r\\n+CPIN: READY\\r\\n", "AT+CSQ=1\\r", "AT+CLCK?\\r", "AT+CPINR=\"SIM PIN\"\\r"}},
};

class LogMasking : public ::testing::TestWithParam<MaskCase> {};

TEST_P(LogMasking, RendersEntriesInOrder) {
    const auto &c = GetParam();
    hx::at::LogTextMasker masker;
    std::vector<std::string> out;
    for (auto &e : c.entries) out.push_back(masker.render(e.bytes, e.direction));
    EXPECT_EQ(out, c.rendered);
}

// What one direction shows, "***" runs counted as one: the form that must not
// depend on how the bytes were cut into entries or interleaved.
std::string collapsed(std::string text) {
    for (size_t at; (at = text.find("******")) != std::string::npos;) text.erase(at, 3);
    return text;
}

struct Streams {
    std::string written, read;
};

Streams joined(const std::vector<Entry> &entries) {
    Streams s;
    for (auto &e : entries) (e.direction == Dir::Written ? s.written : s.read) += e.bytes;
    return s;
}

Streams render(const std::vector<Entry> &entries) {
    hx::at::LogTextMasker masker;
    Streams s;
    for (auto &e : entries) (e.direction == Dir::Written ? s.written : s.read) += masker.render(e.bytes, e.direction);
    s.written = collapsed(s.written);
    s.read = collapsed(s.read);
    return s;
}

// Every way of cutting each direction's bytes in two, with the four pieces in
// every order that keeps each direction's own order.
TEST_P(LogMasking, SameTextAtEverySplitAndInterleaving) {
    const Streams whole = joined(GetParam().entries);
    const Streams expected = render({{Dir::Written, whole.written}, {Dir::Read, whole.read}});
    for (size_t i = 0; i <= whole.written.size(); ++i) {
        for (size_t j = 0; j <= whole.read.size(); ++j) {
            const Entry w1{Dir::Written, whole.written.substr(0, i)}, w2{Dir::Written, whole.written.substr(i)};
            const Entry r1{Dir::Read, whole.read.substr(0, j)}, r2{Dir::Read, whole.read.substr(j)};
            const std::vector<std::vector<Entry>> orders = {
                {w1, w2, r1, r2}, {w1, r1, w2, r2}, {w1, r1, r2, w2},
                {r1, w1, w2, r2}, {r1, w1, r2, w2}, {r1, r2, w1, w2}};
            for (size_t k = 0; k < orders.size(); ++k) {
                const Streams got = render(orders[k]);
                ASSERT_EQ(got.written, expected.written) << "split " << i << "/" << j << " order " << k;
                ASSERT_EQ(got.read, expected.read) << "split " << i << "/" << j << " order " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LogMasking, ::testing::ValuesIn(kCases),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST(LogText, MaskSecretsHidesAWholeLineOnItsOwn) {
    EXPECT_EQ(hx::at::maskSecrets("at+cpin=\"1234\""), "at+cpin=***");
    EXPECT_EQ(hx::at::maskSecrets("AT+CSQ;+CLCK=\"SC\",0,\"1234\""), "AT+CSQ;+CLCK=\"SC\",0,***");
    EXPECT_EQ(hx::at::maskSecrets("+CSQ: 20,99"), "+CSQ: 20,99");
    // Each text on its own: no state left over from an earlier one.
    EXPECT_EQ(hx::at::maskSecrets("1234"), "1234");
}

}  // namespace
