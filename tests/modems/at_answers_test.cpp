// Readers of AT answers, each over a table of answers as modems send them: echo,
// unsolicited lines in between, prefixes, vendor forms, out-of-range values.
#include "modems/at_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace a = hx::modems::answers;

namespace {

using Text = std::optional<std::string>;
// Feeds raw modem answers to the AT readers and compares the typed results. Most tests are tables
// that pair an answer with the expected value, and the answer is printed when a row fails. An
// empty optional stands for an answer that is an error, is malformed or belongs to another
// command. Some readers return a record with empty fields instead, for an answer that is well
// formed but says a value is unknown.
const Text kNone = std::nullopt;

TEST(AtAnswers, InformationLinesSkipEchoAndStopAtTheResultCode) {
    using V = std::vector<std::string>;
    // The command may be given with or without its carriage return, and the echo matches in either
    // case.
    EXPECT_EQ(a::informationLines("AT+CGMI\r\r\nQuectel\r\n\r\nOK\r\n", "AT+CGMI\r"), V{"Quectel"});
    EXPECT_EQ(a::informationLines("at+cgmi\r\r\n  Quectel \r\nOK\r\nlate\r\n", "AT+CGMI"), V{"Quectel"});
    // ERROR ends the answer just as OK does. RING stays in the list: this function does not filter
    // unsolicited lines, which is left to the readers of single values.
    EXPECT_EQ(a::informationLines("\r\nRING\r\n\r\nA\r\n\r\nB\r\n\r\nERROR\r\n", "AT+X"), (V{"RING", "A", "B"}));
    // A +CME ERROR line is a result code and not information, so nothing remains.
    EXPECT_EQ(a::informationLines("\r\n+CME ERROR: 10\r\n", "AT+CIMI"), V{});
    // Only the first echo is the echo.
    EXPECT_EQ(a::informationLines("AT\rAT\r\nOK\r\n", "AT"), V{"AT"});
}

TEST(AtAnswers, IdentityTextsLoseTheirPrefixesButNotTheirContent) {
    const struct {
        // A function pointer lets one table serve the three readers, which share this signature.
        Text (*read)(std::string_view, std::string_view);
        const char *command;
        std::string response;
        Text expected;
    } rows[] = {
        {a::manufacturer, "AT+CGMI", "AT+CGMI\r\r\nQuectel\r\n\r\nOK\r\n", "Quectel"},
        {a::manufacturer, "AT+CGMI", "\r\n+CGMI: \"Sierra Wireless, Incorporated\"\r\n\r\nOK\r\n",
         "Sierra Wireless, Incorporated"},
        {a::manufacturer, "AT+CGMI", "\r\n+CREG: 1\r\n\r\nhuawei\r\n\r\nOK\r\n", "huawei"},
        {a::manufacturer, "AT+CGMI", "\r\nManufacturer: Telit\r\nOK\r\n", "Telit"},
        {a::manufacturer, "AT+CGMI", "\r\nERROR\r\n", kNone},
        {a::manufacturer, "AT+CGMI", "\r\n^RSSI: 12\r\n\r\nOK\r\n", kNone},
        {a::model, "AT+CGMM", "AT+CGMM\r\r\nEC25\r\n\r\nOK\r\n", "EC25"},
        {a::model, "AT+CGMM", "\r\n+CGMM: MC7455\r\nOK\r\n", "MC7455"},
        {a::firmware, "AT+CGMR", "\r\nRevision: EC25EFAR06A03M4G\r\n\r\nOK\r\n", "EC25EFAR06A03M4G"},
        {a::firmware, "AT+CGMR", "\r\n+CGMR: \"SWI9X30C_02.33.03.00\"\r\nOK\r\n", "SWI9X30C_02.33.03.00"},
        {a::firmware, "AT+CGMR", "\r\n  11.617.01.00.00 \r\nOK\r\n", "11.617.01.00.00"},
    };
    // The command's own prefix, labels such as `Revision:`, quotes and outer blanks go, while a
    // comma inside quotes stays. Lines that carry another prefix, such as +CREG, are passed over.
    for (const auto &r : rows) EXPECT_EQ(r.read(r.response, r.command), r.expected) << r.response;
}

// The check digit follows the Luhn rule: from the right, every second digit is doubled, 9 is taken
// off results above 9, and the sum must divide by 10. For 490154203237518 the sum is 60; with a
// last digit of 9 it is 61, so that row is refused.
TEST(AtAnswers, ImeiNeedsFifteenDigitsAndItsCheckDigit) {
    const struct {
        std::string response;
        Text expected;
    } rows[] = {
        {"AT+CGSN\r\r\n490154203237518\r\n\r\nOK\r\n", "490154203237518"},
        {"\r\n+CGSN: \"490154203237518\"\r\nOK\r\n", "490154203237518"},
        {"\r\n+CREG: 5\r\n\r\n490154203237518\r\nOK\r\n", "490154203237518"},
        {"\r\n490154203237519\r\nOK\r\n", kNone},   // check digit wrong
        {"\r\n49015420323751\r\nOK\r\n", kNone},    // 14 digits
        {"\r\n49015420323751A\r\nOK\r\n", kNone},
        {"\r\nERROR\r\n", kNone},
    };
    for (const auto &r : rows) EXPECT_EQ(a::imei(r.response), r.expected) << r.response;
    // Eleven digits pass, so luhnValid does not check the length; that is up to imei(). Empty text
    // is refused although its sum would be 0.
    EXPECT_TRUE(a::luhnValid("79927398713"));
    EXPECT_FALSE(a::luhnValid(""));
}

TEST(AtAnswers, Imsi) {
    EXPECT_EQ(a::imsi("AT+CIMI\r\r\n262011234567890\r\n\r\nOK\r\n"), "262011234567890");
    // As with the other readers, the answer may come bare or behind the command's prefix.
    EXPECT_EQ(a::imsi("\r\n+CIMI: 262011234567890\r\nOK\r\n"), "262011234567890");
    EXPECT_EQ(a::imsi("\r\n+CME ERROR: 10\r\n"), kNone);
    // An IMSI has at most 15 digits, and a longer number is refused, not cut.
    EXPECT_EQ(a::imsi("\r\n2620112345678901\r\nOK\r\n"), kNone);  // 16 digits
}

TEST(AtAnswers, IccidThroughCrsmAndVendorCommands) {
    // 89 49 ... in the SIM's nibble order: 98 94 ...
    const std::string iccid = "8949022000000123456";  // 19 digits, F-padded on the SIM
    // The SIM stores each pair of digits swapped: 98 94 20 02 00 00 10 32 54 F6 reads as 89 49 02
    // 20 00 00 01 23 45 6F, and the F that pads 19 digits to 20 is dropped. An F anywhere but at
    // the end makes the value invalid. Vendor commands may give plain digits, a trailing F or the
    // swapped form, and each must lead to the same number. A plausible number behind an unrelated
    // prefix such as +CSQ does not count.
    const struct {
        Text (*read)(std::string_view);
        std::string response;
        Text expected;
    } rows[] = {
        {a::iccidFromCrsm, "\r\n+CRSM: 144,0,\"98942000000021436FF5\"\r\n\r\nOK\r\n", kNone},  // F inside
        {a::iccidFromCrsm, "\r\n+CRSM: 144,0,\"989420020000103254F6\"\r\n\r\nOK\r\n", iccid},
        {a::iccidFromCrsm, "\r\n+CRSM: 144,0,\"98942002000010325476\"\r\nOK\r\n", "89490220000001234567"},
        {a::iccidFromCrsm, "\r\n+CRSM: 106,130,\"\"\r\nOK\r\n", kNone},  // file not found
        {a::iccidFromCrsm, "\r\n+CRSM: 144,0,\"0102\"\r\nOK\r\n", kNone},
        {a::iccidFromCrsm, "\r\n+CME ERROR: 10\r\n", kNone},
        {a::iccidFromVendor, "\r\n+CCID: 8949022000000123456\r\nOK\r\n", iccid},
        {a::iccidFromVendor, "\r\n+ICCID: 8949022000000123456F\r\nOK\r\n", iccid},
        {a::iccidFromVendor, "\r\n+QCCID: 8949022000000123456\r\n\r\nOK\r\n", iccid},
        {a::iccidFromVendor, "\r\n^ICCID: 989420020000103254F6\r\nOK\r\n", iccid},
        {a::iccidFromVendor, "\r\nICCID: 8949022000000123456\r\nOK\r\n", iccid},
        {a::iccidFromVendor, "\r\n+CREG: 1\r\n+CCID: \"8949022000000123456\"\r\nOK\r\n", iccid},
        {a::iccidFromVendor, "\r\n+CSQ: 8949022000000123456\r\nOK\r\n", kNone},
        {a::iccidFromVendor, "\r\n+CCID: 1234\r\nOK\r\n", kNone},
    };
    for (const auto &r : rows) EXPECT_EQ(r.read(r.response), r.expected) << r.response;
}

TEST(AtAnswers, CsqInDbmAndPercent) {
    // The level n stands for -113 + 2n dBm and for n of 31 in percent, cut to a whole number: 20
    // gives -73 dBm and 64 percent. 99 means unknown, so the answer parses but both values are
    // empty, while 32 is out of range and the answer is refused.
    const struct {
        std::string response;
        bool parsed;
        std::optional<double> dbm;
        std::optional<int> percent;
    } rows[] = {
        {"\r\n+CSQ: 0,99\r\nOK\r\n", true, -113.0, 0},
        {"\r\n+CSQ: 20,99\r\nOK\r\n", true, -73.0, 64},
        {"\r\n+CSQ: 31,0\r\nOK\r\n", true, -51.0, 100},
        {"\r\n+CSQ: 99,99\r\nOK\r\n", true, std::nullopt, std::nullopt},
        {"\r\n+CSQ: 32,99\r\nOK\r\n", false, std::nullopt, std::nullopt},
        {"\r\n+CREG: 1\r\n+CSQ: 15,99\r\nOK\r\n", true, -83.0, 48},
        {"\r\nERROR\r\n", false, std::nullopt, std::nullopt},
    };
    for (const auto &r : rows) {
        const auto c = a::csq(r.response);
        ASSERT_EQ(c.has_value(), r.parsed) << r.response;
        // For a row that should not parse there is nothing more to compare, and the next lines
        // would read an empty optional.
        if (!c) continue;
        EXPECT_EQ(c->dbm, r.dbm) << r.response;
        EXPECT_EQ(c->percent, r.percent) << r.response;
    }
}

TEST(AtAnswers, CesqRsrpAndRsrq) {
    // The last two fields are RSRQ and RSRP, in that order. RSRQ 20 becomes 20 / 2 - 20 = -10 dB,
    // and RSRP 50 becomes 50 - 141 = -91 dBm.
    auto c = a::cesq("\r\n+CESQ: 99,99,255,255,20,50\r\nOK\r\n");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->rsrpDbm, -91.0);
    EXPECT_EQ(c->rsrqDb, -10.0);
    // 255 marks a value as not known: the answer still parses, with both fields empty.
    c = a::cesq("\r\n+CESQ: 99,99,255,255,255,255\r\nOK\r\n");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->rsrpDbm);
    EXPECT_FALSE(c->rsrqDb);
    // With too few fields the whole answer is refused.
    EXPECT_FALSE(a::cesq("\r\n+CESQ: 99,99\r\nOK\r\n"));
}

TEST(AtAnswers, CopsNameCodeAndTechnology) {
    // The second field decides how the operator is read: 0 and 1 announce a name, 2 a numeric
    // code. The last field is the technology. An answer with the mode alone is valid and leaves
    // the rest empty, and so do a code that is not all digits and an unlisted technology number.
    const struct {
        std::string response;
        int mode;
        Text name, code, technology;
    } rows[] = {
        {"\r\n+COPS: 0,0,\"Vodafone.de\",7\r\nOK\r\n", 0, "Vodafone.de", kNone, "lte"},
        {"\r\n+COPS: 0,2,\"26202\",2\r\nOK\r\n", 0, kNone, "26202", "umts"},
        {"\r\n+COPS: 1,1,\"T-Mobile, D\",0\r\nOK\r\n", 1, "T-Mobile, D", kNone, "gsm"},
        {"\r\n+COPS: 0,0,\"NR\",13\r\nOK\r\n", 0, "NR", kNone, "5gnr"},
        {"\r\n+COPS: 0\r\nOK\r\n", 0, kNone, kNone, kNone},
        {"\r\n+COPS: 0,2,\"26A02\",99\r\nOK\r\n", 0, kNone, kNone, kNone},
    };
    for (const auto &r : rows) {
        const auto c = a::cops(r.response);
        ASSERT_TRUE(c) << r.response;
        EXPECT_EQ(c->mode, r.mode);
        EXPECT_EQ(c->name, r.name) << r.response;
        EXPECT_EQ(c->code, r.code) << r.response;
        EXPECT_EQ(c->technology, r.technology) << r.response;
    }
    EXPECT_FALSE(a::cops("\r\n+CME ERROR: 30\r\n"));
}

TEST(AtAnswers, RegistrationStatOfTheReadAnswerOnly) {
    // The answer to a read command has the status as its second field, after the reporting mode,
    // while an unsolicited line starts with the status. So `+CEREG: 1` is skipped for having one
    // field, and `1,"1A2B",...` because its second field is quoted text; the later `2,3` then
    // gives 3.
    const struct {
        std::string response;
        const char *prefix;
        std::optional<int> stat;
    } rows[] = {
        {"\r\n+CEREG: 0,1\r\nOK\r\n", "+CEREG", 1},
        {"\r\n+CEREG: 2,5,\"1A2B\",\"01A2B3C4\",7\r\nOK\r\n", "+CEREG", 5},
        {"\r\n+CEREG: 1\r\n\r\n+CEREG: 0,2\r\nOK\r\n", "+CEREG", 2},             // unsolicited first
        {"\r\n+CEREG: 1,\"1A2B\",\"01A2B3C4\",7\r\n+CEREG: 2,3\r\nOK\r\n", "+CEREG", 3},
        {"\r\n+CGREG: 0,1\r\nOK\r\n", "+CEREG", std::nullopt},
        {"\r\n+CREG: 0,1\r\nOK\r\n", "+CREG", 1},
        {"\r\nERROR\r\n", "+CREG", std::nullopt},
    };
    for (const auto &r : rows) EXPECT_EQ(a::registrationStat(r.response, r.prefix), r.stat) << r.response;
}

TEST(AtAnswers, PowerSimLockAndCmeErrors) {
    EXPECT_EQ(a::cfun("\r\n+CFUN: 1\r\nOK\r\n"), 1);
    // Only the first field counts.
    EXPECT_EQ(a::cfun("\r\n+CFUN: 4,0\r\nOK\r\n"), 4);
    EXPECT_EQ(a::cfun("\r\nERROR\r\n"), std::nullopt);
    const struct {
        int fun;
        Text name;
    } funs[] = {{0, "off"}, {1, "on"}, {4, "low"}, {7, "low"}, {5, kNone}};
    for (const auto &f : funs) EXPECT_EQ(a::powerStateOfFun(f.fun), f.name) << f.fun;

    // The lock names are the modem's words in lower case with hyphens. The whole text must match,
    // so `SIM PINX` gives nothing instead of passing for `SIM PIN`.
    const struct {
        std::string response;
        Text lock;
    } pins[] = {
        {"\r\n+CPIN: READY\r\nOK\r\n", "ready"},       {"\r\n+CPIN: SIM PIN\r\nOK\r\n", "sim-pin"},
        {"\r\n+CPIN: SIM PUK\r\nOK\r\n", "sim-puk"},   {"\r\n+CPIN: \"PH-SIM PIN\"\r\nOK\r\n", "ph-sim-pin"},
        {"\r\n+CPIN: SIM PINX\r\nOK\r\n", kNone},      {"\r\n+CME ERROR: 10\r\n", kNone},
    };
    for (const auto &p : pins) EXPECT_EQ(a::simLock(p.response), p.lock) << p.response;

    // Modems can send the error as a number or as words. Known words map to the same numbers, in
    // any case: `SIM not inserted` is 10 and `sim pin required` is 11. Unknown words and a plain
    // ERROR carry no code.
    const struct {
        std::string response;
        std::optional<int> code;
    } errors[] = {
        {"\r\n+CME ERROR: 10\r\n", 10},
        {"AT+CIMI\r\r\n+CME ERROR: 11\r\n", 11},
        {"\r\n+CME ERROR: SIM not inserted\r\n", 10},
        {"\r\n+CME ERROR: sim pin required\r\n", 11},
        {"\r\n+CME ERROR: something odd\r\n", std::nullopt},
        {"\r\nERROR\r\n", std::nullopt},
    };
    for (const auto &e : errors) EXPECT_EQ(a::cmeError(e.response), e.code) << e.response;
}

}  // namespace
