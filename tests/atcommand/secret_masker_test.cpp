// The secret masker over a table of command lines: each secret-bearing command of
// the masker's table, the modem's line editing, supplementary-service strings, and
// the commands that carry nothing secret. Each line is also fed one byte at a time,
// which must hide the same bytes.
#include <gtest/gtest.h>

#include <set>
#include <vector>
#include <string>

#include "atcommand/secret_masker.h"

namespace {

using namespace std::string_literals;

struct Case {
    std::string line;
    std::string masked;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.line; }

const Case kCases[] = {
    // 3GPP TS 27.007.
    {"AT+CPIN=\"1234\",\"5678\"", "AT+CPIN=***"},
    {"AT+CPIN2=\"1234\"", "AT+CPIN2=***"},
    {"AT^CPIN=\"12345678\",\"1234\"", "AT^CPIN=***"},
    {"AT^CPIN2=\"1234\"", "AT^CPIN2=***"},
    {"AT+CPWD=\"SC\",\"1111\",\"2222\"", "AT+CPWD=\"SC\",***"},
    {"AT+CLCK=\"SC\",1,\"1234\"", "AT+CLCK=\"SC\",1,***"},
    {"AT+CGAUTH=1,1,\"user\",\"9731\"", "AT+CGAUTH=1,1,\"user\",***"},
    {"AT+CMAR=\"87654321\"", "AT+CMAR=***"},
    {"AT+CACM=\"1234\"", "AT+CACM=***"},
    {"AT+CAMM=\"000300\",\"1234\"", "AT+CAMM=\"000300\",***"},
    {"AT+CPUC=\"GBP\",\"0.20\",\"1234\"", "AT+CPUC=\"GBP\",\"0.20\",***"},
    // VERIFY, CHANGE REFERENCE DATA, UNBLOCK: the APDU from its P1 on.
    {"AT+CSIM=26,\"0020000108313233340FFFFFF\"", "AT+CSIM=26,\"0020***"},
    {"AT+CSIM=42,\"00240001103132333435363738\"", "AT+CSIM=42,\"0024***"},
    {"AT+CSIM=42,\"002C0001103132333435363738\"", "AT+CSIM=42,\"002C***"},
    {"AT+CGLA=1,26,\"0020008108313233340FFFFFF\"", "AT+CGLA=1,26,\"0020***"},
    // Vendor PDP and service authentication.
    {"AT$QCPDPP=1,1,\"9731\",\"user\"", "AT$QCPDPP=1,1,***"},
    {"AT+QICSGP=1,1,\"apn\",\"user\",\"9731\",1", "AT+QICSGP=1,1,\"apn\",\"user\",***"},
    {"AT^AUTHDATA=1,2,\"\",\"9731\",\"user\"", "AT^AUTHDATA=1,2,\"\",***"},
    {"AT^NDISDUP=1,1,\"apn\",\"user\",\"9731\",2", "AT^NDISDUP=1,1,\"apn\",\"user\",***"},
    {"AT^SGAUTH=1,2,\"9731\",\"user\"", "AT^SGAUTH=1,2,***"},
    {"AT^SISS=0,\"passwd\",\"9731\"", "AT^SISS=0,\"passwd\",***"},
    {"AT^SICS=0,passwd,\"9731\"", "AT^SICS=0,passwd,***"},
    {"AT+UAUTHREQ=1,1,\"user\",\"9731\"", "AT+UAUTHREQ=1,1,***"},
    {"AT+UPSD=0,3,\"9731\"", "AT+UPSD=0,3,***"},
    {"AT+CSOCKAUTH=1,2,\"9731\",\"user\"", "AT+CSOCKAUTH=1,2,***"},
    {"AT#PDPAUTH=1,1,\"user\",\"9731\"", "AT#PDPAUTH=1,1,***"},
    {"AT#SGACT=1,1,\"user\",\"9731\"", "AT#SGACT=1,1,***"},
    {"AT+XGAUTH=1,1,\"user\",\"9731\"", "AT+XGAUTH=1,1,***"},
    {"AT+CSTT=\"apn\",\"user\",\"9731\"", "AT+CSTT=\"apn\",***"},
    // +QICSGP of the M95 family: <mode>,<APN>,<user>,<password>.
    {"AT+QICSGP=1,\"apn\",\"user\",\"9731\"", "AT+QICSGP=1,\"apn\",***"},
    {"AT+CNCFG=0,1,\"apn\",\"user\",\"9731\",3", "AT+CNCFG=0,1,***"},
    {"AT+MIPCALL=1,\"apn\",\"user\",\"9731\"", "AT+MIPCALL=1,\"apn\",***"},
    {"AT+QIREGAPP=\"apn\",\"user\",\"9731\"", "AT+QIREGAPP=\"apn\",***"},
    {"AT!ENTERCND=\"A710\"", "AT!ENTERCND=***"},
    {"AT^CARDLOCK=\"12345678\"", "AT^CARDLOCK=***"},
    {"AT+QMTCONN=0,\"client\",\"user\",\"9731\"", "AT+QMTCONN=0,\"client\",***"},
    {"AT+QFTPCFG=\"account\",\"user\",\"9731\"", "AT+QFTPCFG=\"account\",***"},
    {"AT+CFTPSERV=\"host\",21,\"user\",\"9731\"", "AT+CFTPSERV=\"host\",21,***"},
    // Supplementary services: change and unblock PIN, PIN2, barring password.
    {"ATD**04*1234*5678*5678#;", "ATD**04****"},
    {"ATD**042*1234*5678*5678#", "ATD**042****"},
    {"AT+CUSD=1,\"**05*12345678*5678*5678#\",15", "AT+CUSD=1,\"**05****"},
    {"AT+CUSD=1,\"**052*12345678*5678*5678#\"", "AT+CUSD=1,\"**052****"},
    {"ATD**03*330*1111*2222*2222#", "ATD**03****"},
    {"AT+CUSD=1,\"2A2A30342A31323334\"", "AT+CUSD=1,\"2A2A30342A***"},
    {"AT+CUSD=1,\"002A002A00300034002A0031\"", "AT+CUSD=1,\"002A002A00300034002A***"},
    // As the modem reads the line: case, blanks, ignored controls, chaining.
    {"at + cgauth = 1 , 1 , \"u\" , \"9731\"", "at + cgauth = 1 , 1 , \"u\" ,***"},
    {"AT+CG\x01" "AUTH=1,1,\"u\",\"9731\"", "AT+CG\x01" "AUTH=1,1,\"u\",***"},
    {"ATE0;+CSQ;+CLCK=\"SC\",0,\"1234\"", "ATE0;+CSQ;+CLCK=\"SC\",0,***"},
    {"AT+CGAUTH=1,1;+CPIN=1234", "AT+CGAUTH=1,1;+CPIN=***"},
    {"AT+UPSD=0,1;+CPIN=1234", "AT+UPSD=0,1;+CPIN=***"},
    // A secret-bearing command inside another's argument is followed on its own.
    {"AT^SICS=+CGAUTH=1,1,\"u\",\"9731\"", "AT^SICS=+CGAUTH=1,1,\"u\",***"},
    // A comma inside a quoted user name only makes the hidden part start sooner.
    {"AT+CGAUTH=1,1,\"us,er\",\"9731\"", "AT+CGAUTH=1,1,\"us,***"},
    // The line's own editing.
    {"AT+CPX\bIN=\"1234\"", "AT+CPX\bIN=***"},
    {"AT+CPX \b\bIN=1234", "AT+CPX \b\bIN=***"},
    {"AT+CPX\x7FIN=1234", "AT+CPX\x7FIN=***"},       // DEL as a backspace
    {"AT+CP\x7FIN=1234", "AT+CP\x7FIN=***"},         // DEL ignored
    {"AT+CGAUTH=1,1,\"u\"\b\"v\",\"9731\"", "AT+CGAUTH=1,1,\"u\"\b***"},
    {"AT+CPIN" + std::string(5000, ' ') + "=1234", "AT+CPIN" + std::string(5000, ' ') + "=***"},
    // Answers that read credentials back: hidden from their third argument.
    {"+QICSGP: 1,\"apn\",\"user\",\"9731\",1", "+QICSGP: 1,\"apn\",***"},
    {"^AUTHDATA: 1,2,\"\",\"9731\",\"user\"", "^AUTHDATA: 1,2,***"},
    {"+CGAUTH: 1,1,\"user\",\"9731\"", "+CGAUTH: 1,1,***"},
    {"+CSTT: \"apn\",\"user\",\"9731\"", "+CSTT: \"apn\",***"},
    {"+QIREGAPP: \"apn\",\"user\",\"9731\"", "+QIREGAPP: \"apn\",***"},
    // A stray byte inside a keyword (an echo that differs from what was sent).
    {"AT+\xC3\x83" "CPIN=\"1234\"", "AT+\xC3\x83" "CPIN=***"},
    {"AT+CPIN\x83\b=1234", "AT+CPIN\x83\b=***"},
    {"+CPIN: READY", "+CPIN: READY"},
    {"+CLCK: 1", "+CLCK: 1"},
    {"+CSIM: 4,\"9000\"", "+CSIM: 4,\"9000\""},
    // Nothing secret: queries, tests, non-PIN APDUs, other tags, other services.
    {"AT+CPIN?", "AT+CPIN?"},
    {"AT+CPINR=\"SIM PIN\"", "AT+CPINR=\"SIM PIN\""},
    {"AT+CLCK=\"SC\",2", "AT+CLCK=\"SC\",2"},
    {"AT+CGAUTH=1,1,\"user\"", "AT+CGAUTH=1,1,\"user\""},
    {"AT+CSIM=14,\"00B0000009\"", "AT+CSIM=14,\"00B0000009\""},
    {"AT+UPSD=0,1,\"internet\"", "AT+UPSD=0,1,\"internet\""},
    {"AT^SISS=0,\"address\",\"host\"", "AT^SISS=0,\"address\",\"host\""},
    {"AT+QFTPCFG=\"contextid\",1", "AT+QFTPCFG=\"contextid\",1"},
    {"AT+QICSGP=1,\"apn\"", "AT+QICSGP=1,\"apn\""},
    {"ATD*100#;", "ATD*100#;"},
    {"AT+CUSD=1,\"*#06#\",15", "AT+CUSD=1,\"*#06#\",15"},
    {"+CSQ: 20,99", "+CSQ: 20,99"},
};

class SecretMasking : public ::testing::TestWithParam<Case> {};

TEST_P(SecretMasking, HidesFromTheSecretArgumentOn) {
    const auto &c = GetParam();
    EXPECT_EQ(hx::at::maskSecrets(c.line), c.masked);
    EXPECT_EQ(hx::at::carriesSecret(c.line), c.masked != c.line);
    // Byte by byte, each piece shows its own mark: the same text once runs of marks
    // are counted as one.
    hx::at::SecretMasker masker;
    std::string pieces;
    for (char ch : c.line) pieces += masker.mask(std::string_view(&ch, 1));
    for (size_t at; (at = pieces.find("******")) != std::string::npos;) pieces.erase(at, 3);
    EXPECT_EQ(pieces, c.masked);
}

std::string caseName(const ::testing::TestParamInfo<Case> &info) { return "Line" + std::to_string(info.index); }

INSTANTIATE_TEST_SUITE_P(Table, SecretMasking, ::testing::ValuesIn(kCases), caseName);

// A row added to the command table without a case here would go untested.
TEST(SecretMasker, EveryTableRowHasAMaskedCase) {
    std::set<std::string> masked;
    for (const auto &c : kCases) {
        if (c.masked == c.line) continue;
        std::string folded;
        for (char ch : c.line) folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
        const size_t eq = folded.find('=');
        if (eq != std::string::npos) masked.insert(folded.substr(0, eq));
    }
    for (const auto &row : hx::at::secretCommands())
        EXPECT_TRUE(masked.count("at" + std::string(row.keyword))) << row.keyword;
}

// A backspace that reaches further back than the masker remembers: it cannot tell
// what the line says any more, so the rest of it is hidden.
TEST(SecretMasker, ABackspaceIntoAForgottenPartHidesTheRest) {
    const std::string line = "AT+CPIN" + std::string(5000, 'x') + std::string(5000, '\b') + "=1234";
    const std::string masked = hx::at::maskSecrets(line);
    EXPECT_EQ(masked.find("1234"), std::string::npos);
    EXPECT_EQ(masked.substr(masked.size() - 3), "***");
}

TEST(SecretMasker, ALineEndEndsTheSecretAndTheStateCarriesAcrossPieces) {
    hx::at::SecretMasker m;
    EXPECT_EQ(m.mask("AT+CGAUTH=1,1,\"u\",\"97"), "AT+CGAUTH=1,1,\"u\",***");
    EXPECT_EQ(m.mask("31\"\r\nAT+CSQ=1,2,3,4\r"), "***\r\nAT+CSQ=1,2,3,4\r");
    // A half-typed command does not reach into the next line.
    EXPECT_EQ(m.mask("AT+CGAUTH=1,\r1,\"u\",\"9731\"\r"), "AT+CGAUTH=1,\r1,\"u\",\"9731\"\r");
}

// An echo that differs from the command sent, split by CR or with a stray byte: the
// lines shown of its answer hide the command's secret whatever their bytes.
TEST(SecretMasker, EchoLinesAreMaskedByTheSecretOfTheirCommand) {
    struct {
        std::vector<std::string> lines;
        std::vector<std::string> shown;
    } const cases[] = {
        {{"AT+\xC3\x83" "CPIN=\"1234\"", "OK"}, {"AT+***", "OK"}},
        {{"AT+CPIN=\"12", "34\"", "OK"}, {"AT+CPIN=***", "***", "OK"}},
        {{"AT+CPIN=12", "34", "", "OK"}, {"AT+CPIN=***", "***", "", "OK"}},
        {{"AT+PIN=1234", "+CME ERROR: 3"}, {"AT+***", "+CME ERROR: 3"}},
        {{"\x01" "AT+CPIN=1234", "+CPIN: READY", "OK"}, {"***", "+CPIN: READY", "OK"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(hx::at::maskAnswerLines("AT+CPIN=1234\r", c.lines), c.shown);
        for (const auto &line : hx::at::maskAnswerLines("AT+CPIN=\"1234\"", c.lines)) {
            EXPECT_EQ(line.find("1234"), std::string::npos) << line;
            EXPECT_EQ(line.find("34"), std::string::npos) << line;
        }
    }
    // The echo of a command that carries nothing is left alone.
    EXPECT_EQ(hx::at::maskAnswerLines("ATI", {"AT\xC3I", "Quectel", "OK"}),
              (std::vector<std::string>{"AT\xC3I", "Quectel", "OK"}));
    EXPECT_EQ(hx::at::maskEchoLine("AT+CLCK=\"SC\",1,\"1234\"", "AT+CLCK=\"SC\",1,\"1234\""), "AT+CLCK=\"SC\",1,***");
    EXPECT_EQ(hx::at::secretStart("AT+CPIN=1234"), 8u);
    EXPECT_EQ(hx::at::secretStart("AT+CSQ"), std::nullopt);
}

// After ATS5 the line-editing character is another: "AT+CPIM#N=1234" is
// "AT+CPIN=1234" to the modem. After ATS3 the command line ends elsewhere.
TEST(SecretMasker, FollowsTheLineEditingAndEndCharacters) {
    {
        hx::at::SecretMasker m;
        EXPECT_EQ(m.mask("ATS5=35\r"), "ATS5=35\r");
        const std::string shown = m.mask("AT+CPIM#N=1234\r");
        EXPECT_EQ(shown.find("1234"), std::string::npos) << shown;
        // Backspace is now in doubt too: ignored by the modem, "+CPI\bN" is "+CPIN".
        const std::string other = m.mask("AT+CPI\bN=5678\r");
        EXPECT_EQ(other.find("5678"), std::string::npos) << other;
        EXPECT_EQ(m.mask("AT+CSQ\r"), "AT+CSQ\r");
    }
    {
        // Set in a chained line and behind a secret of the same line.
        hx::at::SecretMasker m;
        m.mask("AT+CPIN=1234;S5=42\r");
        EXPECT_EQ(m.mask("AT+CPIM*N=1234\r").find("1234"), std::string::npos);
    }
    {
        hx::at::SecretMasker m;
        EXPECT_EQ(m.mask("ATE0S3=35\r"), "ATE0S3=35\r");
        // CR no longer ends the modem's line: neither the keyword nor the secret.
        const std::string shown = m.mask("AT+CP\rIN=12\r34#AT+CSQ#");
        EXPECT_EQ(shown.find("12"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("34"), std::string::npos) << shown;
        EXPECT_NE(shown.find("#AT+CSQ#"), std::string::npos) << shown;
    }
    // Unchanged registers and quoted text change nothing.
    hx::at::SecretMasker m;
    m.mask("ATS5=8;S3=13\rAT+CGDCONT=1,\"IP\",\"s5=35\"\r");
    EXPECT_EQ(m.mask("AT+CSQ#\rAT+CPIX\bN=1\r"), "AT+CSQ#\rAT+CPIX\bN=***\r");
}

}  // namespace
