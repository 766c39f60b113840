// Identifier masking: single values, report sections, records and AT answers.
#include "modems/sanitize.h"

#include <gtest/gtest.h>

#include "tests/support/identifier_leaks.h"

using hx::modems::Identifier;
using hx::modems::sanitize;

namespace {

// One call of sanitize(). An empty operatorCode means that none is known; the table varies it only
// for IMSIs, where it can lengthen the part left readable.
struct ValueCase {
    const char *value;
    Identifier kind;
    const char *operatorCode;
    const char *expected;
};

// IMEIs and ICCIDs keep their first six characters and IMSIs five, or six when a fitting operator
// code says so. Serials and own numbers keep no letter or digit at all, though separators such as
// "+", "-", ":" and blanks stay in place.
TEST(Sanitize, Values) {
    // An operator code counts only if it starts the IMSI and is long enough: 310410 leaves six
    // digits, while 26202 does not match and 3104 is too short, so both fall back to five. The
    // half rule turns "12345" into two readable characters and "1" into none. A readable prefix
    // also ends at the first non-ASCII character, so "12" is all that remains in the last case.
    // The literals are split after \x84 because a hex escape would otherwise swallow the digits
    // that follow.
    const ValueCase cases[] = {
        {"359072061234567", Identifier::Imei, "", "359072*********"},
        {"35907206123456701", Identifier::Imei, "", "359072***********"},  // IMEISV
        {"A1000012345678", Identifier::Imei, "", "A10000********"},         // MEID
        {"262011234567890", Identifier::Imsi, "", "26201**********"},
        {"310410123456789", Identifier::Imsi, "310410", "310410*********"},
        {"310410123456789", Identifier::Imsi, "26202", "31041**********"},  // not its operator
        {"310410123456789", Identifier::Imsi, "3104", "31041**********"},   // no MCC+MNC
        {"8949226543210987654", Identifier::Iccid, "", "894922*************"},
        {"89014103211118510720F", Identifier::Iccid, "", "890141***************"},
        {"LF71234567030112", Identifier::Serial, "", "****************"},
        {"LF71-2345:ab", Identifier::Serial, "", "****-****:**"},
        {"+49 151 2345", Identifier::OwnNumber, "", "+** *** ****"},
        {" 359072061234567 ", Identifier::Imei, "", " 359072********* "},
        // Too short for its prefix: half of it at most.
        {"12345", Identifier::Imei, "", "12***"},
        {"1", Identifier::Imsi, "", "*"},
        {"", Identifier::Iccid, "", ""},
        // One mark per character, whatever its encoding.
        {"\xc3\x84" "12", Identifier::Serial, "", "***"},
        {"12\xc3\x84" "456789012", Identifier::Imei, "", "12**********"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sanitize(c.value, c.kind, c.operatorCode), c.expected) << c.value;
}

// Keys match in upper or lower case but only as a whole, so the trailing blank in "imei " is
// enough to miss.
TEST(Sanitize, KeysThatNameIdentifiers) {
    EXPECT_EQ(hx::modems::identifierForKey("IMEI"), Identifier::Imei);
    EXPECT_EQ(hx::modems::identifierForKey("Serial#"), Identifier::Serial);
    EXPECT_EQ(hx::modems::identifierForKey("own_numbers"), Identifier::OwnNumber);
    EXPECT_EQ(hx::modems::identifierForKey("iccid"), Identifier::Iccid);
    EXPECT_FALSE(hx::modems::identifierForKey("imei ").has_value());
    EXPECT_FALSE(hx::modems::identifierForKey("Model").has_value());
    // The operator code has to stay readable: it is what decides how many IMSI digits may be kept.
    EXPECT_FALSE(hx::modems::identifierForKey("sim_operator_code").has_value());
}

// Masking goes by key, through nested arrays and dictionaries. The ICCID is a JSON number here and
// must come out as a masked string, since a number cannot hold the marks. The Manufacturer value
// is the same digits as the IMEI, to show that a value under another key is left as it is.
TEST(Sanitize, SectionAtAnyDepthWithoutTouchingTheInput) {
    auto text = R"({"_name": "WWAN", "_items": [{"_name": "hxwwan_information",
        "swwan_devices": {"IMEI": "359072061234567", "IMSI": "262011234567890",
                          "ICCID": 8949226543210987654, "Serial#": "LF71234567030112",
                          "Model": "EM7455", "RSSI": -71, "hxwwan_usblocation": [34603008],
                          "MSISDN": ["+491511234567"], "Manufacturer": "359072061234567"}}]})";
    auto input = hx::as<hx::Dictionary>(hx::fromJsonText(text));
    // Has to be a deep copy taken before the call. A shallow one would share the nested
    // dictionaries with the input and change along with them, and the comparison below would pass
    // regardless.
    auto before = input->deepCopy();
    auto out = hx::modems::sanitizeDictionary(input);

    EXPECT_TRUE(hx::equal(input, before));
    auto item = hx::as<hx::Dictionary>(out->getAs<hx::Array>("_items")->at(0));
    auto module = item->getAs<hx::Dictionary>("swwan_devices");
    EXPECT_EQ(module->getString("IMEI"), "359072*********");
    EXPECT_EQ(module->getString("IMSI"), "26201**********");
    EXPECT_EQ(module->getString("ICCID"), "894922*************");
    EXPECT_EQ(module->getString("Serial#"), "****************");
    // A list under an identifier key is masked element by element and remains a list.
    EXPECT_EQ(hx::as<hx::String>(module->getAs<hx::Array>("MSISDN")->at(0))->str(), "+************");
    // Only identifier keys are masked; the keys themselves never change.
    EXPECT_EQ(module->getString("Manufacturer"), "359072061234567");
    EXPECT_EQ(module->getString("Model"), "EM7455");
    EXPECT_EQ(module->getAs<hx::Number>("RSSI")->intValue(), -71);
    // Compares the key lists of input and output, so masking may neither drop, add nor rename an
    // entry.
    EXPECT_EQ(module->keys(), hx::as<hx::Dictionary>(hx::as<hx::Dictionary>(
                                  hx::as<hx::Array>(input->get("_items"))->at(0))->get("swwan_devices"))->keys());
    // Null is passed through, so a caller need not check for a section that is absent.
    EXPECT_EQ(hx::modems::sanitizeDictionary(nullptr), nullptr);
}

// Here an identifier key holds an object, and only its "value" may be masked while "source" stays
// readable. The operator code sits in a sibling object of the same shape and must be found there:
// with it the IMSI keeps 310410, without it only 31041.
TEST(Sanitize, RecordJsonWithSourcesAndOperatorCode) {
    auto in = hx::fromJsonText(R"([{"id": "2-3", "fields": {
        "imsi": {"value": "310410123456789", "source": "modemmanager"},
        "sim_operator_code": {"value": "310410", "source": "modemmanager"},
        "own_numbers": {"value": ["+15551234567"], "source": "probe"}}}])");
    // The top level is an array, hence sanitizeValue and not sanitizeDictionary.
    auto out = hx::as<hx::Array>(hx::modems::sanitizeValue(in));
    auto fields = hx::as<hx::Dictionary>(out->at(0))->getAs<hx::Dictionary>("fields");
    EXPECT_EQ(fields->getAs<hx::Dictionary>("imsi")->getString("value"), "310410*********");
    EXPECT_EQ(fields->getAs<hx::Dictionary>("imsi")->getString("source"), "modemmanager");
    auto numbers = fields->getAs<hx::Dictionary>("own_numbers")->getAs<hx::Array>("value");
    EXPECT_EQ(hx::as<hx::String>(numbers->at(0))->str(), "+***********");
}

// Does the same on a ModemRecord. The result is a separate record: r still has its full IMEI at
// the end, so the caller can go on using the real values.
TEST(Sanitize, Record) {
    using namespace hx::modems;
    ModemRecord r;
    r.id = "2-3";
    r.set(key::kImei, std::string("359072061234567"), Source::ModemManager);
    r.set(key::kImsi, std::string("310410123456789"), Source::ModemManager);
    r.set(key::kSimOperatorCode, std::string("310410"), Source::ModemManager);
    r.set(key::kIccid, std::string("89014103211118510720"), Source::Probe);
    // An integer on purpose. Its eight digits come back as a text of eight marks, so masking
    // changes the type of this field.
    r.set(key::kSerial, int64_t{12345678}, Source::Registry);
    r.set(key::kOwnNumbers, std::vector<std::string>{"+15551234567", "+15557654321"}, Source::ModemManager);
    r.set(key::kModel, std::string("EM7455"), Source::Registry);
    r.ports.push_back({"ttyUSB2", "at-primary", Source::Registry, "/dev/ttyUSB2"});

    ModemRecord s = sanitizeRecord(r);
    EXPECT_EQ(s.text(key::kImei), "359072*********");
    EXPECT_EQ(s.text(key::kImsi), "310410*********");
    EXPECT_EQ(s.text(key::kIccid), "890141**************");
    // Replacing the value must not replace where it came from.
    EXPECT_EQ(s.get(key::kIccid)->source, Source::Probe);
    EXPECT_EQ(s.text(key::kSerial), "********");
    // std::get throws if the field no longer holds a list, so this also checks that two numbers
    // stay two elements and are not joined into one string.
    EXPECT_EQ(std::get<std::vector<std::string>>(s.get(key::kOwnNumbers)->value),
              (std::vector<std::string>{"+***********", "+***********"}));
    EXPECT_EQ(s.text(key::kModel), "EM7455");
    EXPECT_EQ(s.text(key::kSimOperatorCode), "310410");
    EXPECT_EQ(s.id, "2-3");
    ASSERT_EQ(s.ports.size(), 1u);
    EXPECT_EQ(r.text(key::kImei), "359072061234567");
}

TEST(Sanitize, MaskedNumbersKeepTheDigitsTheyAreShownIn) {
    using namespace hx::modems;
    // Cell ids and areas are shown in hex, CDMA's system and network ids in decimal.
    struct Case {
        const char *key;
        int64_t value;
        const char *masked;
    } cases[] = {
        {"tac", 0x5B8E, "****"}, {"lac", 0x1F, "**"},   {"ci", 0x1A2D001, "*******"},
        {"sid", 4139, "****"},    {"nid", 65535, "*****"}, {"base_station_id", 7, "*"},
    };
    for (const auto &c : cases) {
        ModemRecord r;
        ValueSet cell(Source::ModemManager);
        cell.set(c.key, c.value);
        cell.set("pci", int64_t{279});
        r.radio.cells.push_back(cell);
        ModemRecord s = sanitizeRecord(r);
        EXPECT_EQ(s.radio.cells[0].text(c.key), c.masked) << c.key;
        EXPECT_EQ(*s.radio.cells[0].number("pci"), 279) << "no identifier";
    }
    // The published values of an entry are masked with the record.
    ModemRecord r;
    r.published = hx::Dictionary::make();
    r.published->set("IMEI", hx::String::make("359072061234567"));
    EXPECT_EQ(sanitizeRecord(r).published->getString("IMEI"), "359072*********");
    EXPECT_EQ(r.published->getString("IMEI"), "359072061234567");
}

// The command is needed as well as the answer, because a bare line of digits does not say what it
// is. Expected texts are as long as the answers, with line ends, echo and quotes kept.
struct AnswerCase {
    const char *command;
    const char *answer;
    const char *expected;
};

const AnswerCase kAnswers[] = {
    {"AT+CGSN", "\r\n359072061234567\r\n\r\nOK\r\n", "\r\n359072*********\r\n\r\nOK\r\n"},
    {"AT+CGSN", "AT+CGSN\r\r\n359072061234567\r\nOK\r\n", "AT+CGSN\r\r\n359072*********\r\nOK\r\n"},
    {"at+cgsn=1", "\r\n+CGSN: \"359072061234567\"\r\nOK\r\n", "\r\n+CGSN: \"359072*********\"\r\nOK\r\n"},
    {"AT+GSN", "\r\n359072061234567\r\n", "\r\n359072*********\r\n"},
    {"AT+CIMI", "\r\n262011234567890\r\nOK\r\n", "\r\n26201**********\r\nOK\r\n"},
    {"AT+CIMI", "\r\n+CME ERROR: 10\r\n", "\r\n+CME ERROR: 10\r\n"},
    {"AT+CCID", "\r\n+CCID: 8949226543210987654\r\nOK\r\n", "\r\n+CCID: 894922*************\r\nOK\r\n"},
    {"AT+CCID", "\r\n8949226543210987654\r\nOK\r\n", "\r\n894922*************\r\nOK\r\n"},
    {"AT+QCCID", "\r\n+QCCID: 8949226543210987654F\r\n", "\r\n+QCCID: 894922**************\r\n"},
    {"AT^ICCID?", "\r\n^ICCID: 98942256341290785634\r\n", "\r\n^ICCID: 989422**************\r\n"},
    {"AT!ICCID?", "\r\nICCID: 8949226543210987654\r\nOK\r\n", "\r\nICCID: 894922*************\r\nOK\r\n"},
    {"AT^SCID", "\r\n^SCID: 8949226543210987654\r\n", "\r\n^SCID: 894922*************\r\n"},
    {"AT+CRSM=176,12258,0,0,10", "\r\n+CRSM: 144,0,\"98942256341290785634\"\r\nOK\r\n",
     "\r\n+CRSM: 144,0,\"989422**************\"\r\nOK\r\n"},
    {"AT+CRSM=176,12258,0,0,10", "\r\n+CRSM: 144,0,98942256341290785634\r\n",
     "\r\n+CRSM: 144,0,989422**************\r\n"},
    {"AT+CRSM=176,28423,0,0,9", "\r\n+CRSM: 144,0,\"082926101132547698\"\r\n",
     "\r\n+CRSM: 144,0,\"******************\"\r\n"},
    {"AT+CRSM=176,12258,0,0,10", "\r\n+CRSM: 106,130\r\n", "\r\n+CRSM: 106,130\r\n"},
    {"AT+CNUM", "\r\n+CNUM: \"Line 1\",\"+491511234567\",145\r\nOK\r\n",
     "\r\n+CNUM: \"Line 1\",\"+************\",145\r\nOK\r\n"},
    {"AT+CNUM", "\r\n+CNUM: \"a,b\",\"+491511234567\",145\r\n", "\r\n+CNUM: \"a,b\",\"+************\",145\r\n"},
    // Vendor identity commands and ATI lines.
    {"AT#CCID", "\r\n#CCID: 8949226543210987654\r\nOK\r\n", "\r\n#CCID: 894922*************\r\nOK\r\n"},
    {"AT#CIMI", "\r\n#CIMI: 262011234567890\r\nOK\r\n", "\r\n#CIMI: 26201**********\r\nOK\r\n"},
    {"AT#CIMI", "\r\n262011234567890\r\nOK\r\n", "\r\n26201**********\r\nOK\r\n"},
    {"AT#CGSN", "\r\n#CGSN: 359072061234567\r\nOK\r\n", "\r\n#CGSN: 359072*********\r\nOK\r\n"},
    {"AT+QGSN", "\r\n+QGSN: \"359072061234567\"\r\nOK\r\n", "\r\n+QGSN: \"359072*********\"\r\nOK\r\n"},
    {"AT+QGSN", "\r\n359072061234567\r\nOK\r\n", "\r\n359072*********\r\nOK\r\n"},
    {"AT+QCCID", "\r\n+QCCID : 8949226543210987654\r\n", "\r\n+QCCID : 894922*************\r\n"},
    {"AT+UCCID", "\r\n+UCCID: 8949226543210987654\r\nOK\r\n", "\r\n+UCCID: 894922*************\r\nOK\r\n"},
    {"AT+ICCID", "\r\n+ICCID: 8949226543210987654\r\nOK\r\n", "\r\n+ICCID: 894922*************\r\nOK\r\n"},
    {"AT+CEID", "\r\n+CEID: 89049032004008882600001234567890\r\nOK\r\n",
     "\r\n+CEID: ********************************\r\nOK\r\n"},
    {"AT+EID", "\r\n+EID: \"89049032004008882600001234567890\"\r\n", "\r\n+EID: \"********************************\"\r\n"},
    {"AT+CEID", "\r\n89049032004008882600001234567890\r\nOK\r\n", "\r\n********************************\r\nOK\r\n"},
    {"ATI", "\r\nModel: EM7565\r\nMEID: 35907206123456\r\nESN: 12345678, 8012ABCD\r\nFSN: LF71234567\r\nOK\r\n",
     "\r\nModel: EM7565\r\nMEID: 359072********\r\nESN: ********, ********\r\nFSN: **********\r\nOK\r\n"},
    // Phone numbers, in answers and unsolicited lines, text and PDU mode.
    {"AT+CLCC", "\r\n+CLCC: 1,1,4,0,0,\"+491511234567\",145\r\nOK\r\n",
     "\r\n+CLCC: 1,1,4,0,0,\"+************\",145\r\nOK\r\n"},
    {"AT", "\r\nRING\r\n\r\n+CLIP: \"+491511234567\",145,,,,0\r\n", "\r\nRING\r\n\r\n+CLIP: \"+************\",145,,,,0\r\n"},
    {"ATD+491511234567;", "\r\n+COLP: \"+491511234567\",145\r\nOK\r\n", "\r\n+COLP: \"+************\",145\r\nOK\r\n"},
    {"AT", "\r\n+CCWA: \"+491511234567\",145,1\r\n", "\r\n+CCWA: \"+************\",145,1\r\n"},
    {"AT+CMGL=\"ALL\"", "\r\n+CMGL: 1,\"REC READ\",\"+491511234567\",,\"24/01/01,10:00:00+04\"\r\nHello\r\nOK\r\n",
     "\r\n+CMGL: 1,\"REC READ\",\"+************\",,\"24/01/01,10:00:00+04\"\r\n*****\r\nOK\r\n"},
    {"AT+CMGR=1", "\r\n+CMGR: 0,,24\r\n07919471101910F0040C919471511234560000\r\nOK\r\n",
     "\r\n+CMGR: 0,,24\r\n**************************************\r\nOK\r\n"},
    {"AT+CMGR=1", "\r\n+CMGR: \"REC UNREAD\",\"+491511234567\",,\"24/01/01\"\r\nHi\r\n",
     "\r\n+CMGR: \"REC UNREAD\",\"+************\",,\"24/01/01\"\r\n**\r\n"},
    // Several asked at once: the shortest prefix for every bare line.
    {"AT+CGSN;+CIMI", "\r\n359072061234567\r\n262011234567890\r\nOK\r\n",
     "\r\n35907**********\r\n26201**********\r\nOK\r\n"},
    // Lines that name an identifier are masked whatever the command.
    {"ATI", "\r\nQuectel\r\nRevision: EG25GGBR07A08M2G\r\nIMEI: 867698041234567\r\nOK\r\n",
     "\r\nQuectel\r\nRevision: EG25GGBR07A08M2G\r\nIMEI: 867698*********\r\nOK\r\n"},
    {"ATI", "\r\n123456789012345\r\nOK\r\n", "\r\n123456789012345\r\nOK\r\n"},
    {"AT+CSQ", "\r\n+CSQ: 20,99\r\nOK\r\n", "\r\n+CSQ: 20,99\r\nOK\r\n"},
};

TEST(SanitizeAt, Answers) {
    for (const auto &c : kAnswers)
        EXPECT_EQ(hx::modems::sanitizeAtAnswer(c.command, c.answer), c.expected) << c.command << " " << c.answer;
}

// Serial data arrives in arbitrary pieces, so the result must not depend on where a read ends. The
// masker carries its place in the line from one feed() to the next.
TEST(SanitizeAt, AnswerInPiecesAtEveryOffset) {
    for (const auto &c : kAnswers) {
        std::string answer = c.answer;
        // Runs up to and including the full size, so the first or the second piece is empty at the
        // two ends; substr accepts an offset equal to the size.
        for (size_t cut = 0; cut <= answer.size(); ++cut) {
            // A new masker for each cut, since one that has already seen an answer would start in
            // the wrong state.
            hx::modems::AtAnswerMasker masker(c.command);
            std::string first = masker.feed(std::string_view(answer).substr(0, cut));
            // Each feed() must return as many bytes as it was given. Nothing may be held back for
            // later, because there is no closing call to fetch it, so each byte is decided from
            // what came before it.
            ASSERT_EQ(first.size(), cut);
            std::string out = first + masker.feed(std::string_view(answer).substr(cut));
            ASSERT_EQ(out, c.expected) << c.command << " cut at " << cut;
        }
        // One byte at a time puts a cut at every offset at once, which catches state lost over
        // more than two calls.
        hx::modems::AtAnswerMasker bytewise(c.command);
        std::string out;
        // The view points at the loop variable and is good for this call only, so the masker has
        // to copy whatever it needs to remember.
        for (char ch : answer) out += bytewise.feed(std::string_view(&ch, 1));
        EXPECT_EQ(out, c.expected) << c.command;
    }
}

// The vendors' radio answers, as the simulator's profiles and the readers' tables
// give them: cell ids and TAC/LAC masked whole, #RFSTS's IMSI to its MCC+MNC.
const AnswerCase kVendorAnswers[] = {
    {"AT+QENG=\"servingcell\"",
     "\r\n+QENG: \"servingcell\",\"NOCONN\"\r\n"
     "+QENG: \"LTE\",\"FDD\",262,01,1A2D001,279,1300,3,5,5,5B8E,-88,-10,-61,13,11,-,42\r\n"
     "+QENG: \"NR5G-NSA\",262,01,416,-79,21,-11,627264,78,12,1\r\nOK\r\n",
     "\r\n+QENG: \"servingcell\",\"NOCONN\"\r\n"
     "+QENG: \"LTE\",\"FDD\",262,01,*******,279,1300,3,5,5,****,-88,-10,-61,13,11,-,42\r\n"
     "+QENG: \"NR5G-NSA\",262,01,416,-79,21,-11,627264,78,12,1\r\nOK\r\n"},
    {"AT+QENG=\"servingcell\"",
     "\r\n+QENG: \"servingcell\",\"NOCONN\",\"NR5G-SA\",\"TDD\",262,01,E3A8D1C02,416,1A2B3C,627264,78,12,-79,-11,21\r\n",
     "\r\n+QENG: \"servingcell\",\"NOCONN\",\"NR5G-SA\",\"TDD\",262,01,*********,416,******,627264,78,12,-79,-11,21\r\n"},
    {"AT+QENG=\"servingcell\"", "\r\n+QENG: \"servingcell\",\"NOCONN\",\"WCDMA\",262,02,3E9,2A3B4C,10788,331,1,-85,-7\r\n",
     "\r\n+QENG: \"servingcell\",\"NOCONN\",\"WCDMA\",262,02,***,******,10788,331,1,-85,-7\r\n"},
    // Neighbours and carriers carry no cell id: unchanged.
    {"AT+QENG=\"neighbourcell\"", "\r\n+QENG: \"neighbourcell intra\",\"LTE\",1300,280,-14,-101,-70,-,-,-,-,-,-\r\n",
     "\r\n+QENG: \"neighbourcell intra\",\"LTE\",1300,280,-14,-101,-70,-,-,-,-,-,-\r\n"},
    {"AT+QCAINFO", "\r\n+QCAINFO: \"pcc\",1300,100,\"LTE BAND 3\",1,279,-88,-10,-61,13\r\n",
     "\r\n+QCAINFO: \"pcc\",1300,100,\"LTE BAND 3\",1,279,-88,-10,-61,13\r\n"},
    {"AT#RFSTS",
     "\r\n#RFSTS: \"262 01\",1300,-85,-55,-10,5B8E,FF,,128,19,0,1A2D001,\"262011234567890\",\"Telekom.de\",3,3,165\r\nOK\r\n",
     "\r\n#RFSTS: \"262 01\",1300,-85,-55,-10,****,FF,,128,19,0,*******,\"26201**********\",\"Telekom.de\",3,3,165\r\nOK\r\n"},
    {"AT#RFSTS",
     "\r\n#RFSTS: \"262 02\",10788,331,-7.5,-85,-78,3E9,01,-1,64,19,0,3,0.0,2A3B4C,\"262021234567890\",\"Vodafone\",3,1\r\n",
     "\r\n#RFSTS: \"262 02\",10788,331,-7.5,-85,-78,***,01,-1,64,19,0,3,0.0,******,\"26202**********\",\"Vodafone\",3,1\r\n"},
    {"AT#RFSTS", "\r\n#RFSTS: \"262 01\",62,-70,5B8E,01,0,19,0,1,2A3B,\"262011234567890\",\"Telekom.de\",3,1\r\n",
     "\r\n#RFSTS: \"262 01\",62,-70,****,01,0,19,0,1,****,\"26201**********\",\"Telekom.de\",3,1\r\n"},
    // A form the reader does not know: everything after the PLMN.
    {"AT#RFSTS", "\r\n#RFSTS: \"262 01\",62,5B8E,\"262011234567890\"\r\n", "\r\n#RFSTS: \"262 01\",**,****,\"***************\"\r\n"},
    {"AT+CPSI?", "\r\n+CPSI: LTE,Online,262-01,0x5B8E,27447297,279,EUTRAN-BAND3,1300,5,5,-100,-880,-610,13\r\nOK\r\n",
     "\r\n+CPSI: LTE,Online,262-01,******,********,279,EUTRAN-BAND3,1300,5,5,-100,-880,-610,13\r\nOK\r\n"},
    {"AT+CPSI?", "\r\n+CPSI: NR5G_SA,Online,262-01,0x1A2B3C,61109115906,416,NR5G_BAND78,627264,-790,-110,215\r\n",
     "\r\n+CPSI: NR5G_SA,Online,262-01,********,***********,416,NR5G_BAND78,627264,-790,-110,215\r\n"},
    {"AT!GSTATUS?",
     "\r\n!GSTATUS: \r\nSystem mode:   LTE        \tPS state:    Attached     \r\n"
     "Tx Power:      --\t\tTAC:         5B8E (23438)\r\nRSRQ (dB):     -10.0\t\tCell ID:     01A2D001 (27447297)\r\n\r\nOK\r\n",
     "\r\n!GSTATUS: \r\nSystem mode:   LTE        \tPS state:    Attached     \r\n"
     "Tx Power:      --\t\tTAC:         **** (*****)\r\nRSRQ (dB):     -10.0\t\tCell ID:     ******** (********)\r\n\r\nOK\r\n"},
    {"AT+UCGED?",
     "\r\n+UCGED: 2\r\n6,4,262,01\r\n6300,20,25,50,5b8e,1a2d001,279,0c1d2e3f,ffff,ff,53,19,13.00,255\r\n\r\nOK\r\n",
     "\r\n+UCGED: 2\r\n6,4,262,01\r\n6300,20,25,50,****,*******,279,********,ffff,ff,53,19,13.00,255\r\n\r\nOK\r\n"},
    // A registration's area and cell id locate the modem: read and unsolicited forms,
    // quoted or not, held as a radio line.
    {"AT+CEREG?", "\r\n+CEREG: 2,1,\"5B8E\",\"1A2D001\",7\r\nOK\r\n",
     "\r\n+CEREG: 2,1,\"****\",\"*******\",7\r\nOK\r\n"},
    {"AT+CSQ", "\r\n+CREG: 5,\"3E9\",\"2A3B4C\",2\r\n+CSQ: 20,99\r\nOK\r\n",
     "\r\n+CREG: 5,\"***\",\"******\",2\r\n+CSQ: 20,99\r\nOK\r\n"},
    {"AT+C5GREG?", "\r\n+C5GREG: 2,1,\"1A2B3C\",\"E3A8D1C02\",11\r\n", "\r\n+C5GREG: 2,1,\"******\",\"*********\",11\r\n"},
    {"AT+CGREG?", "\r\n+CGREG: 0,1\r\nOK\r\n", "\r\n+CGREG: 0,1\r\nOK\r\n"},
    {"AT+CEREG?", "\r\n+CEREG: 2,1,1A2B,01A2D001,7\r\nOK\r\n", "\r\n+CEREG: 2,1,****,********,7\r\nOK\r\n"},
    {"AT+CSQ", "\r\n+CEREG: 1,1A2B,01A2D001,7\r\nOK\r\n", "\r\n+CEREG: 1,****,********,7\r\nOK\r\n"},
    {"AT+CGREG?", "\r\n+CGREG: 2,1,3E9,2A3B4C,2,01\r\nOK\r\n", "\r\n+CGREG: 2,1,***,******,2,**\r\nOK\r\n"},
    {"AT", "\r\n+CGREG: 5,3E9,2A3B4C,2\r\n", "\r\n+CGREG: 5,***,******,2\r\n"},
    // Forms the readers do not take, masked all the same: GSM neighbours,
    // TD-SCDMA serving lines, "+QENG :", blank-split !GSTATUS items, one-line +UCGED.
    {"AT+QENG=\"neighbourcell\"", "\r\n+QENG: \"neighbourcell\",\"GSM\",262,01,3E9,2A3B,45,62,-80\r\n",
     "\r\n+QENG: \"neighbourcell\",\"GSM\",262,01,***,****,45,62,-80\r\n"},
    {"AT+QENG=\"servingcell\"", "\r\n+QENG: \"servingcell\",\"NOCONN\",\"TDSCDMA\",460,00,3E9,2A3B4C,10054,-80\r\n",
     "\r\n+QENG: \"servingcell\",\"NOCONN\",\"TDSCDMA\",460,00,***,******,10054,-80\r\n"},
    {"AT", "\r\n+QENG : \"servingcell\",\"NOCONN\",\"GSM\",262,01,3E9,2A3B,45,62\r\n",
     "\r\n+QENG : \"servingcell\",\"NOCONN\",\"GSM\",262,01,***,****,45,62\r\n"},
    {"AT!GSTATUS ?", "\r\nSystem mode: LTE   TAC: 5B8E (23438)   Cell ID: 01A2D001 (27447297)\r\n",
     "\r\nSystem mode: LTE   TAC: **** (*****)   Cell ID: ******** (********)\r\n"},
    {"AT", "\r\n+UCGED: 2,4,0,262,01,6300,20,5b8e,1a2d001\r\n", "\r\n+UCGED: 2,*,*,***,**,****,**,****,*******\r\n"},
    // A technology whose cell line is not read: the line whole.
    {"AT+UCGED?", "\r\n+UCGED: 2\r\n2,4,262,01\r\n62,5b8e,2a3b,17\r\n\r\nOK\r\n",
     "\r\n+UCGED: 2\r\n2,4,262,01\r\n**,****,****,**\r\n\r\nOK\r\n"},
};

TEST(SanitizeAt, VendorRadioAnswersWholeInPiecesAndUnended) {
    for (const auto &c : kVendorAnswers) {
        const std::string answer = c.answer;
        EXPECT_EQ(hx::modems::sanitizeAtAnswer(c.command, answer), c.expected) << c.command << " " << answer;
        // Held lines come out whole at their end, wherever the pieces were cut.
        for (size_t cut = 0; cut <= answer.size(); ++cut) {
            hx::modems::AtAnswerMasker masker(c.command);
            std::string out = masker.feed(std::string_view(answer).substr(0, cut));
            out += masker.feed(std::string_view(answer).substr(cut));
            out += masker.finish();
            ASSERT_EQ(out, c.expected) << c.command << " cut at " << cut;
        }
        // An answer cut before its last line end is masked all the same.
        const std::string head = answer.substr(0, answer.rfind("\r\n", answer.size() - 3));
        EXPECT_EQ(hx::modems::sanitizeAtAnswer(c.command, head), std::string(c.expected).substr(0, head.size())) << c.command;
    }
}

TEST(SanitizeAt, OverlongVendorLineIsMaskedWhole) {
    const std::string line = "+CPSI: LTE,Online," + std::string(5000, 'A') + ",1A2D001";
    const std::string out = hx::modems::sanitizeAtAnswer("AT+CPSI?", "\r\n" + line + "\r\nOK\r\n");
    ASSERT_EQ(out.size(), line.size() + 8);
    EXPECT_EQ(out.find('A'), std::string::npos);
    EXPECT_EQ(out.find("1A2D001"), std::string::npos);
    EXPECT_TRUE(out.ends_with("\r\nOK\r\n"));
}

// Tests the checker used to find identifiers left in output. The prefixes that masking keeps on
// purpose, six IMEI digits or five IMSI digits, must not count as a leak.
TEST(LeakCheck, SaysNoForWholeAndHalfMaskedIdentifiers) {
    const std::vector<std::string> ids{"359072061234567", "262011234567890", "LF71234567030112"};
    EXPECT_TRUE(hxtest::leakedIdentifiers("IMEI 359072********* IMSI 26201**********", ids).empty());
    EXPECT_EQ(hxtest::leakedIdentifiers("IMEI 359072061234567", ids), std::vector<std::string>{"359072061234567"});
    // Neither identifier appears whole. The IMSI has a single mark between 2620112 and 34567890
    // with all its digits still there, and the serial shows its last ten of 16 characters. The
    // result names the full identifiers from the list, not the fragments found.
    EXPECT_EQ(hxtest::leakedIdentifiers("imsi 2620112*34567890 serial ****4567030112", ids),
              (std::vector<std::string>{"262011234567890", "LF71234567030112"}));
}

}  // namespace
