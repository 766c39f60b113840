// Completion and cleaning of AT answers under the contract's rule: a table of
// answers, each judged at every prefix, fed whole, byte by byte and split at every
// byte offset, through the pure functions, the answer assembler and the command.
#include <gtest/gtest.h>

#include <string>

#include "atcommand/answer_assembler.h"
#include "atcommand/at_command_wwan.h"
#include "atcommand/at_response.h"

namespace {

using namespace std::string_literals;

// Larger than any prefix length the tests reach, so n >= kNever stays false for the whole input.
constexpr size_t kNever = std::string::npos;
constexpr size_t kAtEnd = std::string::npos - 1;  // complete with the last byte

// One answer with the point at which the default rule calls it complete and the text left after
// cleaning.
struct AnswerCase {
    const char *name;
    std::string command;
    std::string input;
    size_t completeFrom;  // the shortest complete prefix
    // The first echo and all CRs and LFs are gone, but the result code stays: TwoInformationLines
    // gives QuectelEG25OK.
    std::string cleaned;  // the cleaned form of the whole input
};

const AnswerCase kAnswers[] = {
    {"EchoAndOK", "AT\r", "AT\r\r\nOK\r\n", kAtEnd, "OK"},
    {"Error", "AT+FOO\r", "\r\nERROR\r\n", kAtEnd, "ERROR"},
    {"ErrorAfterInformation", "AT+X\r", "AT+X\r\r\nnot here\r\n\r\nERROR\r\n", kAtEnd, "not hereERROR"},
    {"OKWithoutLeadingCRLF", "AT\r", "AT\rOK\r\n", kNever, "OK"},
    {"LowerCaseOk", "AT\r", "AT\r\r\nok\r\n", kNever, "ok"},
    {"TextAfterOK", "AT\r", "AT\r\r\nOK\r\nRING", 9, "OKRING"},
    {"TwoInformationLines", "ATI\r", "ATI\r\r\nQuectel\r\nEG25\r\n\r\nOK\r\n", kAtEnd, "QuectelEG25OK"},
    {"InformationContainingOK", "AT+X\r", "AT+X\r\r\nBOOK\r\n\r\nOK\r\n", kAtEnd, "BOOKOK"},
    {"EchoTwiceOnlyFirstRemoved", "AT\r", "xAT\rAT\r\r\nOK\r\n", kAtEnd, "xATOK"},
    {"DialEchoOnly", "ATD123;\r", "ATD123;\r\r\n", kNever, ""},
    {"DialOneMoreCharacter", "ATD123;\r", "ATD123;\r\r\nC", kAtEnd, "C"},
    {"DialInLowerCase", "atd*99#\r", "atd*99#\r\r\nCONNECT", 11, "CONNECT"},
    {"DialWithoutEcho", "ATD123;\r", "\r\nNO CARRIER\r\n", 3, "NO CARRIER"},
    {"DialTextBeforeEcho", "ATD1\r", "ATATD1\r", 3, "AT"},
    {"DialResultCodeNotNeeded", "ATD1\r", "ATD1\rOK", 6, "OK"},
    {"EmptyCommand", "", "\r\nOK\r\n", kAtEnd, "OK"},
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

// Turns kAtEnd into the input's length; kNever is handed on as it is.
size_t completeFrom(const AnswerCase &c) { return c.completeFrom == kAtEnd ? c.input.size() : c.completeFrom; }

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, EveryPrefixJudgedAsDefined) {
    const auto &c = GetParam();
    hx::at::AnswerAssembler byteByByte(c.command, hx::at::kByteCap, hx::at::CompletionRule::OkOrError);
    for (size_t n = 0; n <= c.input.size(); ++n) {
        const std::string prefix = c.input.substr(0, n);
        const bool expected = n >= completeFrom(c);
        EXPECT_EQ(hx::at::responseIsComplete(c.command, prefix), expected) << "prefix of " << n << " bytes";
        if (n > 0) byteByByte.feed(c.input.substr(n - 1, 1));
        EXPECT_EQ(byteByByte.complete(), expected) << "fed byte by byte, " << n << " bytes";
    }
    EXPECT_EQ(hx::at::cleanResponse(c.command, c.input), c.cleaned);
}

TEST_P(Answers, SplitAtEveryOffsetThroughTheCommand) {
    const auto &c = GetParam();
    for (size_t k = 0; k <= c.input.size(); ++k) {
        ATCommandWWAN cmd(c.command);
        std::vector<std::string> chunks;
        // Empty halves are left out, so k = 0 and k = size both deliver the input as one chunk.
        if (k > 0) chunks.push_back(c.input.substr(0, k));
        if (k < c.input.size()) chunks.push_back(c.input.substr(k));
        size_t fed = 0;
        std::optional<size_t> greenAfter;  // bytes fed when the light first turned green
        for (auto &chunk : chunks) {
            auto info = hx::Dictionary::make();
            // The bytes travel under a key equal to the notification's name, and as a data object;
            // a string there is ignored, as the callback test below shows.
            info->set("InputDataAvailableNotification", dataWithString(chunk));
            cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, info});
            fed += chunk.size();
            // Looking does not take the green, so it stays on for the second chunk and only the
            // first sighting is kept.
            if (!greenAfter && cmd.lock()->isGreen()) greenAfter = fed;
        }
        SCOPED_TRACE("split at " + std::to_string(k));
        // The raw answer is collected in full, echo and line ends included, whether or not it ever
        // completes.
        EXPECT_EQ(cmd.response()->str(), c.input);
        if (completeFrom(c) == kNever) {
            EXPECT_FALSE(greenAfter);
            // Unlike the pure function, the command offers no cleaned text until the answer is
            // complete.
            EXPECT_FALSE(cmd.cleanedResponse());
            continue;
        }
        ASSERT_TRUE(greenAfter);
        // Green at the first chunk that reaches the shortest complete prefix.
        EXPECT_EQ(*greenAfter, k >= completeFrom(c) ? k : c.input.size());
        ASSERT_TRUE(cmd.cleanedResponse());
        // Must cover bytes that arrive after green as well: TextAfterOK split at 9 is complete
        // with OK alone, yet ends as OKRING.
        EXPECT_EQ(cmd.cleanedResponse()->str(), c.cleaned);
        EXPECT_TRUE(cmd.responseIsComplete());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Answers, ::testing::ValuesIn(kAnswers),
                         [](const auto &paramInfo) { return std::string(paramInfo.param.name); });

TEST(AnswerScanner, ALongAnswerInChunksCompletesAtItsEndWithEveryByte) {
    // 1 MiB of information in 4 KiB chunks with the result code at the very end,
    // split across the last two chunks. (Its cost is the assembly benchmark's.)
    const std::string command = "AT+BIG\r";
    hx::at::AnswerAssembler answer(command, hx::at::kByteCap, hx::at::CompletionRule::OkOrError);
    answer.feed(command);
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(answer.feed(chunk), chunk.size());
        ASSERT_FALSE(answer.complete());
    }
    answer.feed("\r\nO");
    EXPECT_FALSE(answer.complete());
    answer.feed("K\r\n");
    EXPECT_TRUE(answer.complete());
    EXPECT_FALSE(answer.failed());
    EXPECT_EQ(answer.raw().size(), command.size() + 256 * chunk.size() + 6);
}

TEST(AnswerScanner, AResponseSetByHandIsJudgedAfresh) {
    ATCommandWWAN cmd("AT\r");
    cmd.setResponse(hx::String::make("AT\r\r\nOK\r\n"));
    EXPECT_TRUE(cmd.responseIsComplete());
    cmd.setResponse(hx::String::make("AT\r"));
    EXPECT_FALSE(cmd.responseIsComplete());
    auto info = hx::Dictionary::make();
    info->set("InputDataAvailableNotification", dataWithString("\r\nOK\r\n"));
    cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, info});
    EXPECT_TRUE(cmd.lock()->isGreen());
    EXPECT_EQ(cmd.cleanedResponse()->str(), "OK");
}

TEST(StringCleaners, RemoveExactlyWhatTheySay) {
    struct Row {
        void (*op)(const hx::StringPtr &);
        std::string in, out;
    };
    // OK is removed once, in exact case and even inside a word: BOOKED loses its third and fourth
    // letters and leaves BOED. CRs and LFs are removed at every position, each cleaner leaving the
    // other's character alone.
    const Row rows[] = {
        {ATCommandWWAN::removeOKFromString, "OK then OK", " then OK"},
        {ATCommandWWAN::removeOKFromString, "BOOKED", "BOED"},
        {ATCommandWWAN::removeOKFromString, "ok Ok", "ok Ok"},
        {ATCommandWWAN::removeCRsFromString, "\r\ra\r\nb\r", "a\nb"},
        {ATCommandWWAN::removeNLsFromString, "\n\na\r\nb\n", "a\rb"},
    };
    for (auto &r : rows) {
        auto s = hx::String::make(r.in);
        r.op(s);
        EXPECT_EQ(s->str(), r.out) << "from " << testing::PrintToString(r.in);
    }
    ATCommandWWAN::removeOKFromString(nullptr);  // a null string is left alone
}

TEST(StringCleaners, RemoveEchoTakesTheFirstOccurrenceAnywhere) {
    // The match is case-sensitive. An empty echo, or one longer than the text, removes nothing.
    const struct {
        std::string echo, in, out;
    } rows[] = {
        {"AT\r", "xxAT\rAT\r", "xxAT\r"},
        {"AT\r", "at\r", "at\r"},
        {"", "AT\r", "AT\r"},
        {"ATI\r", "AT", "AT"},
    };
    for (auto &r : rows) {
        auto s = hx::String::make(r.in);
        ATCommandWWAN::removeEcho(r.echo, s);
        EXPECT_EQ(s->str(), r.out);
    }
}

TEST(DataWithString, OneBytePerCharacterNothingAdded) {
    EXPECT_EQ(dataWithString("AT\r")->bytes(), (std::vector<uint8_t>{'A', 'T', '\r'}));
    EXPECT_EQ(dataWithString("")->length(), 0u);
    // The s suffix keeps the length of 3; a plain literal would end at the zero byte. 0xff must
    // come through as 255 even where char is signed.
    EXPECT_EQ(dataWithString("A\0\xff"s)->bytes(), (std::vector<uint8_t>{'A', 0, 0xff}));
}

TEST(ExpectedResponseMatch, AsciiCaseIgnoredAnywhereNeverEmpty) {
    // The needle may sit inside a word, but an empty one counts as not found. The last row's bytes
    // differ by 0x20, just as ASCII upper and lower case do, and must still not match, since only
    // ASCII letters are folded.
    const struct {
        std::string haystack, needle;
        bool found;
    } rows[] = {
        {"OK", "ok", true},          {"ok", "OK", true},      {"+CPIN: READY", "ready", true},
        {"BOOKED", "ok", true},      {"ERROR", "OK", false},  {"OK", "", false},
        {"", "OK", false},           {"O K", "OK", false},    {"\xC4", "\xE4", false},
    };
    for (auto &r : rows)
        EXPECT_EQ(hx::at::containsIgnoringCase(r.haystack, r.needle), r.found) << r.haystack << " / " << r.needle;
}

TEST(ATCommandConstruction, FreshCommandState) {
    auto cmd = ATCommandWWAN::atCommandWithCommandString("AT\r");
    // Two is the default when no timeout is given.
    EXPECT_EQ(cmd->timeout(), 2);
    EXPECT_EQ(ATCommandWWAN::atCommandWithCommandString("AT\r", 7)->timeout(), 7);
    ASSERT_TRUE(cmd->response());
    EXPECT_EQ(cmd->response()->str(), "");
    EXPECT_FALSE(cmd->cleanedResponse());
    ASSERT_TRUE(cmd->lock());
    EXPECT_FALSE(cmd->lock()->isGreen());
    // Setters store copies of strings, the light itself.
    auto text = hx::String::make("abc");
    cmd->setResponse(text);
    EXPECT_NE(cmd->response(), text);
    EXPECT_EQ(cmd->response()->str(), "abc");
    auto light = RedLightGreenLightWWAN::initGreenLight();
    cmd->setLock(light);
    // The same object, not a copy: a green given through one pointer has to be seen through the
    // other.
    EXPECT_EQ(cmd->lock(), light);
}

TEST(ATCommandCallback, IgnoresNotificationsWithoutBytes) {
    ATCommandWWAN cmd("AT\r");
    // No dictionary at all; the next two calls carry an empty buffer and then a value of the wrong
    // type.
    cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, nullptr});
    auto info = hx::Dictionary::make();
    info->set("InputDataAvailableNotification", hx::Data::make());
    cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, info});
    info->set("InputDataAvailableNotification", hx::String::make("\r\nOK\r\n"));  // not a byte buffer
    cmd.inputDataAvail(hx::Notification{"InputDataAvailableNotification", nullptr, info});
    EXPECT_EQ(cmd.response()->str(), "");
    // The string held a complete OK answer, so a callback that accepted it would have turned the
    // light green here.
    EXPECT_FALSE(cmd.lock()->isGreen());
}

}  // namespace
