// Answer assembly of the AT channel: lines after the echo, the final result codes,
// the cap, and the same result however the bytes are cut.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "atcommand/answer_assembler.h"

namespace {

struct Row {
    const char *name;
    const char *command;
    std::string input;
    std::vector<std::string> lines;
    bool complete, failed;
    size_t taken;  // bytes of the input the answer takes (npos: all)
    const char *otherEcho = nullptr;
};

void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

const Row kRows[] = {
    {"EchoThenOk", "AT\r", "AT\r\r\nOK\r\n", {"OK"}, true, false, 8},
    {"InfoLines", "ATI\r", "ATI\r\r\nHX\r\nRev 1\r\n\r\nOK\r\n", {"HX", "Rev 1", "OK"}, true, false, 22},
    {"NoEcho", "ATI", "\r\nHX\r\n\r\nOK\r\n", {"HX", "OK"}, true, false, 11},
    {"LowerCaseEchoIsTheEcho", "AT+CSQ\r", "at+csq\r\r\n+CSQ: 1,2\r\n\r\nOK\r\n", {"+CSQ: 1,2", "OK"}, true, false, 25},
    {"CmeError", "AT+CIMI\r", "\r\n+CME ERROR: 10\r\n", {"+CME ERROR: 10"}, true, true, 17},
    {"CmsError", "AT+CMGS\r", "\r\n+CMS ERROR: 500\r\n", {"+CMS ERROR: 500"}, true, true, 18},
    {"NoCarrier", "ATD123;\r", "\r\nNO CARRIER\r\n", {"NO CARRIER"}, true, true, 13},
    {"Connect", "ATD*99#\r", "ATD*99#\r\r\nCONNECT 150000000\r\n~", {"CONNECT 150000000"}, true, false, 28},
    // A dial command's first whole line after the echo is its answer.
    {"DialFirstLine", "ATD123;\r", "ATD123;\r\r\nRINGING\r\nmore", {"RINGING"}, true, false, 18},
    {"OkOnlyAsAWholeLine", "AT\r", "\r\nOKAY\r\nNOT OK\r\nok\r\n", {"OKAY", "NOT OK", "ok"}, false, false, std::string::npos},
    {"NoLineEndYet", "AT\r", "\r\nOK", {}, false, false, std::string::npos},
    {"RestAfterTheCode", "AT\r", "\r\nOK\r\n\r\nRING\r\n", {"OK"}, true, false, 5},
    {"EchoAfterAnUnsolicitedLine", "AT\r", "\r\nRING\r\nAT\r\r\nOK\r\n", {"RING", "OK"}, true, false, 16},
    {"DialInLowerCase", "atd123;\r", "atd123;\r\r\nRINGING\r\n", {"RINGING"}, true, false, 18},
    {"EchoOfAnother", "ATI\r", "AT+CSQ\r\r\n+CSQ: 1,1\r\nOK\r\n", {"AT+CSQ", "+CSQ: 1,1", "OK"}, true, false, 23, "AT+CSQ"},
};

class Assembly : public ::testing::TestWithParam<Row> {};

void expectRow(const Row &row, const hx::at::AnswerAssembler &a, const std::string &where) {
    EXPECT_EQ(a.lines(), row.lines) << where;
    EXPECT_EQ(a.complete(), row.complete) << where;
    EXPECT_EQ(a.failed(), row.failed) << where;
    EXPECT_EQ(a.raw(), row.input.substr(0, row.taken)) << where;
    EXPECT_EQ(a.otherEcho().has_value(), row.otherEcho != nullptr) << where;
    if (row.otherEcho && a.otherEcho()) {
        EXPECT_EQ(*a.otherEcho(), row.otherEcho) << where;
    }
}

TEST_P(Assembly, WholeAndSplitAtEveryOffset) {
    const Row &row = GetParam();
    const size_t taken = std::min(row.taken, row.input.size());
    {
        hx::at::AnswerAssembler a(row.command);
        EXPECT_EQ(a.feed(row.input), taken);
        expectRow(row, a, "whole");
    }
    for (size_t i = 0; i <= row.input.size(); ++i) {
        hx::at::AnswerAssembler a(row.command);
        const size_t first = a.feed(std::string_view(row.input).substr(0, i));
        const size_t second = first < i ? 0 : a.feed(std::string_view(row.input).substr(i));
        EXPECT_EQ(first + second, taken) << "split at " << i;
        expectRow(row, a, "split at " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Assembly, ::testing::ValuesIn(kRows),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST(Assembly, AnEndlessAnswerStopsAtTheCap) {
    hx::at::AnswerAssembler a("AT\r", 64);
    for (int i = 0; i < 100; ++i) a.feed(std::string(10, 'x'));
    EXPECT_TRUE(a.tooLong());
    EXPECT_FALSE(a.complete());
    EXPECT_EQ(a.raw().size(), 64u);
    // Under the cap nothing is said.
    hx::at::AnswerAssembler b("AT\r", 64);
    b.feed(std::string(60, 'x') + "\rOK\r");
    EXPECT_FALSE(b.tooLong());
    EXPECT_TRUE(b.complete());
}

// The contract's rule judges bytes, not lines: "+CME ERROR" on its line is no end,
// "\r\nOK\r\n" anywhere is, the completing chunk is taken whole, and a dial answer
// complete within the cap is complete however long the chunk that brought it.
TEST(Assembly, TheContractsRule) {
    using hx::at::CompletionRule;
    hx::at::AnswerAssembler cme("AT+CIMI\r", hx::at::kByteCap, CompletionRule::OkOrError);
    cme.feed("AT+CIMI\r\r\n+CME ERROR: 10\r\n");
    EXPECT_FALSE(cme.complete());
    EXPECT_EQ(cme.feed("\r\nERROR\r\nRING\r\n"), 15u);
    EXPECT_TRUE(cme.complete());
    EXPECT_TRUE(cme.failed());
    EXPECT_EQ(cme.lines().back(), "RING");
    EXPECT_EQ(cme.feed("more"), 0u);

    hx::at::AnswerAssembler dial("ATD1\r", 64, CompletionRule::OkOrError);
    dial.feed("ATD1\r\r\nCONNECT" + std::string(100, 'x'));
    EXPECT_TRUE(dial.complete());
    EXPECT_FALSE(dial.tooLong());
}

TEST(Assembly, ACarriedLineContinuesAsTheFirstLine) {
    hx::at::AnswerAssembler a("AT\r");
    a.carry("AT+CPIN=12");
    a.feed("34\r\r\nOK\r\n");
    EXPECT_EQ(a.lines(), (std::vector<std::string>{"AT+CPIN=1234", "OK"}));
    ASSERT_TRUE(a.otherEcho());
}

TEST(Assembly, UnsolicitedLines) {
    hx::at::LineSplitter s;
    EXPECT_EQ(s.feed("\r\nRI"), std::vector<std::string>{});
    EXPECT_EQ(s.feed("NG\r\n\r\n+CREG: 1\r\n+CR"), (std::vector<std::string>{"RING", "+CREG: 1"}));
    EXPECT_EQ(s.takeRest(), "+CR");
    EXPECT_EQ(s.takeRest(), "");
}

TEST(Assembly, AnEndlessUnsolicitedLineKeepsItsStartOnly) {
    hx::at::LineSplitter s(8);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(s.feed("0123456789"), std::vector<std::string>{});
    EXPECT_EQ(s.feed("\r\nRING\r\n"), (std::vector<std::string>{"01234567", "RING"}));
    s.carry("AT+CPIN=12345678");
    EXPECT_EQ(s.takeRest(), "AT+CPIN=");
}

}  // namespace
