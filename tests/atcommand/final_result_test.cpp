// The final-result-code completion rule: a table of answers judged at every prefix
// (one-shot and incremental alike) and fed through a command split at every offset,
// beside the contract's rule, which must not change.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "atcommand/answer_assembler.h"
#include "atcommand/at_command_wwan.h"
#include "atcommand/at_response.h"
#include "atcommand/final_result_code.h"

namespace {

using hx::at::CompletionRule;
using hx::at::FinalResult;

// A search miss. Every prefix length n in these tests is at most the input size, so n >= kNever is
// false throughout and the row counts as incomplete at every step.
constexpr size_t kNever = std::string::npos;
// Stands for the input's own length, so a row need not count its bytes; completeFrom() swaps it
// for the real size before any comparison.
constexpr size_t kAtEnd = std::string::npos - 1;

// One answer and the verdicts expected for it under both completion rules; the two parameterised
// tests below run over the same rows.
struct Row {
    const char *name;
    std::string command;
    std::string input;
    // Counted in bytes with the echo included. For row Ok, AT, CR, CR, LF, OK, CR makes 8: the CR
    // after the code completes it, and the ninth byte, LF, is not waited for.
    size_t completeFrom;        // shortest complete prefix under the final-result rule
    FinalResult result;         // of the whole input
    bool completeUnderOkOrError;  // the whole input, under the contract's rule
};

const Row kRows[] = {
    {"Ok", "AT\r", "AT\r\r\nOK\r\n", 8, FinalResult::Ok, true},
    {"OkEndedByCROnly", "AT\r", "AT\r\r\nOK\r", kAtEnd, FinalResult::Ok, false},
    {"OkAtTextStart", "AT\r", "OK\r\n", 3, FinalResult::Ok, false},
    {"OkStillGrowing", "AT\r", "AT\r\r\nOK", kNever, FinalResult::None, false},
    {"OkayIsNoCode", "AT\r", "AT\r\r\nOKAY\r\n", kNever, FinalResult::None, false},
    {"OkInsideALine", "AT+X\r", "\r\nBOOK\r\n", kNever, FinalResult::None, false},
    {"Error", "AT+X\r", "\r\nERROR\r\n", 8, FinalResult::Error, true},
    {"CmeNoSim", "AT+CIMI\r", "AT+CIMI\r\r\n+CME ERROR: 10\r\n", 25, FinalResult::CmeError, false},
    {"CmeText", "AT+CIMI\r", "\r\n+CME ERROR: SIM PIN required\r\n", 31, FinalResult::CmeError, false},
    {"Cms", "AT+CMGL\r", "\r\n+CMS ERROR: 302\r\n", 18, FinalResult::CmsError, false},
    {"CmeWithoutColonIsNoCode", "AT\r", "\r\n+CME ERROR 10\r\n", kNever, FinalResult::None, false},
    {"NoCarrier", "ATO\r", "\r\nNO CARRIER\r\n", 13, FinalResult::NoCarrier, false},
    {"Busy", "ATA\r", "\r\nBUSY\r\n", 7, FinalResult::Busy, false},
    {"NoAnswer", "ATA\r", "\r\nNO ANSWER\r\n", 12, FinalResult::NoAnswer, false},
    {"NoDialtone", "ATA\r", "\r\nNO DIALTONE\r\n", 14, FinalResult::NoDialtone, false},
    {"ConnectWithSpeed", "ATO\r", "\r\nCONNECT 115200\r\n", 17, FinalResult::Connect, false},
    {"InformationThenOk", "AT+CSQ\r", "AT+CSQ\r\r\n+CSQ: 20,99\r\n\r\nOK\r\n", 27, FinalResult::Ok, true},
    {"UnsolicitedBeforeOk", "AT+CGMI\r", "AT+CGMI\r\r\n+CREG: 1\r\n\r\nRING\r\n\r\nQuectel\r\n\r\nOK\r\n", 44,
     FinalResult::Ok, true},
    // Under this rule a dial command's answer is its first whole line after the
    // echo (the contract's rule takes its first byte).
    {"DialAtItsFirstLine", "ATD123;\r", "ATD123;\r\r\nNO CARRIER\r\n", 21, FinalResult::NoCarrier, true},
    {"DialEchoOnly", "ATD123;\r", "ATD123;\r\r\n", kNever, FinalResult::None, false},
    {"EmptyCommand", "", "\r\nOK\r\n", 5, FinalResult::Ok, true},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Row's namespace;
// failures then show the row's name and not a dump of its bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

// Resolves kAtEnd only; kNever passes through unchanged and callers still compare against it.
size_t completeFrom(const Row &r) { return r.completeFrom == kAtEnd ? r.input.size() : r.completeFrom; }

class FinalResultRule : public ::testing::TestWithParam<Row> {};

TEST_P(FinalResultRule, EveryPrefixIncrementalEqualsOneShot) {
    const auto &r = GetParam();
    hx::at::AnswerAssembler byteByByte(r.command, hx::at::kByteCap, CompletionRule::FinalResultCode);
    for (size_t n = 0; n <= r.input.size(); ++n) {
        const std::string prefix = r.input.substr(0, n);
        const bool expected = n >= completeFrom(r);
        EXPECT_EQ(hx::at::responseIsComplete(r.command, prefix, CompletionRule::FinalResultCode), expected) << n;
        if (n > 0) byteByByte.feed(r.input.substr(n - 1, 1));
        EXPECT_EQ(byteByByte.complete(), expected) << "byte by byte, " << n;
    }
    EXPECT_EQ(hx::at::findFinalResult(r.input).result, r.result);
    EXPECT_EQ(hx::at::responseIsComplete(r.command, r.input), r.completeUnderOkOrError) << "the contract's rule";
}

TEST_P(FinalResultRule, SplitAtEveryOffsetThroughTheCommand) {
    const auto &r = GetParam();
    // Both ends are included: at k = 0 and k = size one half is empty and gets skipped, which
    // feeds the input as a single chunk.
    for (size_t k = 0; k <= r.input.size(); ++k) {
        SCOPED_TRACE("split at " + std::to_string(k));
        ATCommandWWAN cmd(r.command);
        cmd.setCompletionRule(CompletionRule::FinalResultCode);
        std::optional<size_t> greenAfter;
        size_t fed = 0;
        for (const auto &chunk : {r.input.substr(0, k), r.input.substr(k)}) {
            if (chunk.empty()) continue;
            auto info = hx::Dictionary::make();
            info->set("InputDataAvailableNotification", dataWithString(chunk));
            cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, info});
            fed += chunk.size();
            // Only the first green counts. isGreen() looks without taking the green, so asking
            // after each chunk does not disturb the light.
            if (!greenAfter && cmd.lock()->isGreen()) greenAfter = fed;
        }
        // Checked for incomplete rows too, where it is often None. The second chunk is fed even
        // after green: with the dial row split at 11 the light turns on the N alone, and NoCarrier
        // comes from the rest.
        EXPECT_EQ(cmd.finalResult(), r.result);
        EXPECT_EQ(cmd.answerFailed(), hx::at::isErrorResult(r.result));
        if (completeFrom(r) == kNever) {
            EXPECT_FALSE(greenAfter);
            continue;
        }
        ASSERT_TRUE(greenAfter);
        // Green can come only at a chunk's end. Row Ok completes at 8 of 9 bytes: k = 8 gives 8,
        // while k = 7 leaves the first chunk short and gives 9.
        EXPECT_EQ(*greenAfter, k >= completeFrom(r) ? k : r.input.size());
        EXPECT_TRUE(cmd.responseIsComplete());
    }
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, FinalResultRule, ::testing::ValuesIn(kRows),
                         [](const auto &p) { return std::string(p.param.name); });

TEST(FinalResultCode, LinesAndTheirMeaning) {
    // Lines come without their CR LF. The match is exact: lower case or a blank on either side
    // makes it no code.
    const struct {
        const char *line;
        FinalResult result;
        bool error;
    } rows[] = {
        {"OK", FinalResult::Ok, false},
        {"CONNECT", FinalResult::Connect, false},
        {"ERROR", FinalResult::Error, true},
        {"+CME ERROR: 11", FinalResult::CmeError, true},
        {"+CMS ERROR: 500", FinalResult::CmsError, true},
        {"NO CARRIER", FinalResult::NoCarrier, true},
        {"ok", FinalResult::None, false},
        {" OK", FinalResult::None, false},
        {"OK ", FinalResult::None, false},
        {"", FinalResult::None, false},
        {"RING", FinalResult::None, false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(hx::at::finalResultOfLine(r.line), r.result) << r.line;
        EXPECT_EQ(hx::at::isErrorResult(hx::at::finalResultOfLine(r.line)), r.error) << r.line;
    }
}

TEST(FinalResultCode, DefaultRuleOfTheCommandIsTheContractsOwn) {
    ATCommandWWAN cmd("AT+CIMI\r");
    EXPECT_EQ(cmd.completionRule(), CompletionRule::OkOrError);
    auto info = hx::Dictionary::make();
    info->set("InputDataAvailableNotification", dataWithString("\r\n+CME ERROR: 10\r\n"));
    cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, info});
    // Under the default rule a +CME ERROR line leaves the light red, though finalResult() still
    // reports it.
    EXPECT_FALSE(cmd.lock()->isGreen());
    EXPECT_FALSE(cmd.responseIsComplete());
    EXPECT_EQ(cmd.finalResult(), FinalResult::CmeError) << "told all the same";
}

TEST(FinalResultCode, ALongAnswerOfManyLinesCompletesAtItsCode) {
    hx::at::AnswerAssembler answer("AT+BIG\r", hx::at::kByteCap, CompletionRule::FinalResultCode);
    answer.feed("AT+BIG\r");
    for (int i = 0; i < 256; ++i) {
        answer.feed(std::string(4095, 'x') + "\n");
        ASSERT_FALSE(answer.complete());
    }
    const std::string tail = "\r\nOK\r\nRING\r\n";
    EXPECT_EQ(answer.feed(tail), 5u) << "what follows the code is not the answer's";
    EXPECT_TRUE(answer.complete());
    EXPECT_EQ(answer.lines().size(), 257u);
}

}  // namespace
