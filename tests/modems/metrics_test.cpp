// Prometheus exposition of modem records: the series, label escaping, promtool's
// lint, the atomic textfile, and a real node_exporter scraping it.
#include "modems/metrics.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "modems/textfile.h"
#include "tests/support/identifier_leaks.h"
#include "tests/support/node_exporter.h"
#include "tests/support/program_runner.h"
#include "tests/support/scripts.h"

namespace {

namespace fs = std::filesystem;
using namespace hx::modems;

// Formats hand-built modem records as Prometheus text and checks it against whole expected lines
// and with promtool, then writes it to a folder that a running node_exporter serves. Most tests
// share two records: a detailed one with four identifiers that must stay hidden by default, and
// one the registry alone knows, whose signal value is only derived. Because lines are compared
// whole, label order, escaping and number format are all part of what is checked. The operator
// name is a parameter so that the exporter test can pass characters that need escaping.
ModemRecord fullModem(const std::string &operatorName) {
    ModemRecord r;
    r.id = "2-3";
    r.interface = "USB";
    r.drivers = {"option", "qmi_wwan"};
    r.set(key::kManufacturer, std::string("Quectel"), Source::ModemManager);
    r.set(key::kModel, std::string("EG25-G"), Source::ModemManager);
    r.set(key::kFirmware, std::string("EG25GGBR07A08M2G"), Source::ModemManager);
    r.set(key::kVendorId, std::string("2c7c"), Source::Registry);
    r.set(key::kProductId, std::string("0125"), Source::Registry);
    r.set(key::kImei, std::string("867698041234567"), Source::ModemManager);
    r.set(key::kImsi, std::string("262011234567890"), Source::ModemManager);
    r.set(key::kIccid, std::string("8949226543210987654"), Source::ModemManager);
    r.set(key::kSerial, std::string("LF71234567030112"), Source::Registry);
    r.set(key::kState, std::string("registered"), Source::ModemManager);
    r.set(key::kPowerState, std::string("on"), Source::ModemManager);
    r.set(key::kRegistration, std::string("roaming"), Source::ModemManager);
    r.set(key::kAccessTechnologies, std::vector<std::string>{"lte"}, Source::ModemManager);
    r.set(key::kOperatorName, operatorName, Source::ModemManager);
    r.set(key::kOperatorCode, std::string("26201"), Source::ModemManager);
    r.set(key::kCountryCode, std::string("DE"), Source::ModemManager);
    r.set(key::kSignalPercent, int64_t{64}, Source::ModemManager);
    r.set(key::kRssiDbm, -71.0, Source::ModemManager);
    r.set(key::kRsrpDbm, -98.5, Source::ModemManager);
    r.set(key::kRsrqDb, -11.0, Source::ModemManager);
    r.set(key::kSnrDb, 7.25, Source::ModemManager);
    return r;
}

// The RSSI is marked as derived, so the formatter has to leave it out even though a number is
// present. State, power and registration are not set at all.
ModemRecord registryOnly() {
    ModemRecord r;
    r.id = "1-1";
    r.interface = "USB";
    r.set(key::kModel, std::string("EM7455"), Source::Registry);
    r.set(key::kRssiDbm, -85.0, Source::Registry);
    r.set(key::kRssiDerived, true, Source::Registry);
    return r;
}

// Name, success and duration in seconds. One source works and one fails, so both values of the
// success series occur.
const std::vector<SourceStatus> kSources{{"registry", true, 0.0015}, {"modemmanager", false, 0.25}};

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Compares the whole line, not a part of it: a search for "hxwwan_modems 2" would also be
// satisfied by a count of 20.
bool hasLine(const std::string &text, const std::string &line) {
    for (const auto &l : lines(text))
        if (l == line) return true;
    return false;
}

// promtool's lint of an exposition: its findings, empty when clean.
hxtest::Result promtool(const std::string &exposition) {
    hxtest::ScriptDir dir;
    std::string file = dir.writeFile("in.prom", exposition);
    // promtool reads the exposition from its standard input, so the text goes through a file whose
    // descriptor is handed over. O_CLOEXEC keeps this original descriptor from staying open in the
    // child as well.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    auto r = hxtest::runProgram({"/usr/bin/promtool", "check", "metrics"}, {.stdinFd = fd});
    ::close(fd);
    return r;
}

TEST(Metrics, SeriesOfAFullAndARegistryOnlyModem) {
    std::string text = formatMetrics({fullModem("Telekom.de"), registryOnly()}, kSources);
    // State-like families have one series per known value: 1 for the current one and 0 for the
    // others. Labels without a value stay in the info series as empty strings, and 64 percent
    // becomes a ratio of 0.64.
    const char *expected[] = {
        "# HELP hxwwan_modems Number of modems found.",
        "# TYPE hxwwan_modems gauge",
        "hxwwan_modems 2",
        "hxwwan_modem_info{modem=\"2-3\",manufacturer=\"Quectel\",model=\"EG25-G\",firmware=\"EG25GGBR07A08M2G\","
        "hardware_revision=\"\",driver=\"option,qmi_wwan\",vendor_id=\"2c7c\",product_id=\"0125\",interface=\"USB\","
        "plugin=\"\"} 1",
        "hxwwan_modem_state{modem=\"2-3\",state=\"registered\"} 1",
        "hxwwan_modem_state{modem=\"2-3\",state=\"connected\"} 0",
        "hxwwan_modem_power_state{modem=\"2-3\",state=\"on\"} 1",
        "hxwwan_modem_power_state{modem=\"2-3\",state=\"low\"} 0",
        "hxwwan_modem_registration_state{modem=\"2-3\",state=\"roaming\"} 1",
        "hxwwan_modem_registration_state{modem=\"2-3\",state=\"home\"} 0",
        "hxwwan_modem_access_technology{modem=\"2-3\",technology=\"lte\"} 1",
        "hxwwan_modem_access_technology{modem=\"2-3\",technology=\"umts\"} 0",
        "hxwwan_modem_operator_info{modem=\"2-3\",operator_name=\"Telekom.de\",operator_code=\"26201\",country=\"DE\"} 1",
        "hxwwan_modem_signal_quality_ratio{modem=\"2-3\"} 0.64",
        "hxwwan_modem_rssi_dbm{modem=\"2-3\"} -71",
        "hxwwan_modem_rsrp_dbm{modem=\"2-3\"} -98.5",
        "hxwwan_modem_rsrq_db{modem=\"2-3\"} -11",
        "hxwwan_modem_snr_db{modem=\"2-3\"} 7.25",
        "hxwwan_collector_success{source=\"registry\"} 1",
        "hxwwan_collector_success{source=\"modemmanager\"} 0",
        "hxwwan_collector_duration_seconds{source=\"modemmanager\"} 0.25",
    };
    for (const char *line : expected) EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;

    // The registry-only modem: an info series, no state it does not know, no
    // signal value worked out from a percentage.
    EXPECT_NE(text.find("hxwwan_modem_info{modem=\"1-1\""), std::string::npos);
    // The search text starts in the middle of a name on purpose: it matches the state, power_state
    // and registration_state families at once.
    EXPECT_EQ(text.find("state{modem=\"1-1\""), std::string::npos) << text;
    EXPECT_EQ(text.find("rssi_dbm{modem=\"1-1\""), std::string::npos) << text;
    // No identifiers unless asked for.
    EXPECT_EQ(hxtest::leakedIdentifiers(text, {"867698041234567", "262011234567890", "8949226543210987654",
                                               "LF71234567030112"}),
              std::vector<std::string>{});

    // One HELP and one TYPE per family, all before its samples, no timestamps.
    std::map<std::string, int> help, type;
    // Holds the name from the latest HELP line. Samples after it must start with that name, which
    // catches a sample placed before its own header or under another family's.
    std::string family;
    for (const auto &l : lines(text)) {
        if (l.rfind("# HELP ", 0) == 0) {
            // "# HELP " is 7 characters long, so the name runs from there to the next space. In "#
            // HELP hxwwan_modems Number" that space is at 20, which gives a name of 13 characters.
            family = l.substr(7, l.find(' ', 7) - 7);
            ++help[family];
        } else if (l.rfind("# TYPE ", 0) == 0) {
            ++type[l.substr(7, l.find(' ', 7) - 7)];
        } else {
            EXPECT_EQ(l.rfind(family, 0), 0u) << l;
            // Label values may contain spaces, so counting starts at the last closing brace, or at
            // the start of the line if there are no labels. One space precedes the value; a
            // timestamp would add a second.
            std::string afterLabels = l.substr(l.rfind('}') == std::string::npos ? 0 : l.rfind('}'));
            EXPECT_EQ(std::count(afterLabels.begin(), afterLabels.end(), ' '), 1) << "a timestamp? " << l;
        }
    }
    for (const auto &[name, n] : help) EXPECT_EQ(n, 1) << name;
    EXPECT_EQ(help.size(), type.size());

    auto lint = promtool(text);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    // The output must be empty too, so that a remark promtool prints without failing is still
    // noticed.
    EXPECT_EQ(lint.out + lint.err, "");
}

TEST(Metrics, NoModemsIsACountOfZero) {
    // The count is written even when it is zero, while the families that describe single modems
    // disappear.
    std::string text = formatMetrics({}, {{"registry", true, 0.001}});
    EXPECT_TRUE(hasLine(text, "hxwwan_modems 0")) << text;
    EXPECT_EQ(text.find("hxwwan_modem_info"), std::string::npos);
    EXPECT_EQ(promtool(text).status, 0);
}

TEST(Metrics, StateOutsideTheKnownOnesStillHasItsSeries) {
    ModemRecord r;
    r.id = "3-1";
    // An unexpected state gets its own series with 1, and the known states are still written with
    // 0, so no state is lost and the usual series stay present.
    r.set(key::kState, std::string("wobbly"), Source::Probe);
    std::string text = formatMetrics({r}, {});
    EXPECT_TRUE(hasLine(text, "hxwwan_modem_state{modem=\"3-1\",state=\"wobbly\"} 1")) << text;
    EXPECT_TRUE(hasLine(text, "hxwwan_modem_state{modem=\"3-1\",state=\"registered\"} 0")) << text;
}

TEST(Metrics, IdentifiersOnlyWhenAskedAndMaskedWhenSanitized) {
    std::string shown = formatMetrics({fullModem("T")}, {}, {.withIdentifiers = true});
    // The match runs up to the closing brace and the value, so these four have to be the last
    // labels, in this order.
    EXPECT_NE(shown.find("imei=\"867698041234567\",imsi=\"262011234567890\",iccid=\"8949226543210987654\","
                         "serial=\"LF71234567030112\"} 1"),
              std::string::npos)
        << shown;
    std::string masked = formatMetrics({fullModem("T")}, {}, {.withIdentifiers = true, .sanitize = true});
    // The IMEI keeps 6 of its 15 digits. The IMSI keeps 5, here 26201, which is also the operator
    // code of this record. The check below covers the ICCID and the serial without fixing how
    // their masks look.
    EXPECT_NE(masked.find("imei=\"867698*********\",imsi=\"26201**********\""), std::string::npos) << masked;
    EXPECT_EQ(hxtest::leakedIdentifiers(masked, {"867698041234567", "262011234567890", "8949226543210987654",
                                                 "LF71234567030112"}),
              std::vector<std::string>{});
    EXPECT_EQ(promtool(masked).status, 0);
}

ModemRecord radioModem() {
    ModemRecord r;
    r.id = "2-4";
    const Source mm = Source::ModemManager;
    ValueSet &lte = r.radio.signalOf("lte", mm);
    lte.set("rsrp_dbm", -88.0);
    lte.set("rsrq_db", -10.0);
    lte.set("error_rate_percent", 2.0);
    r.radio.signalOf("5gnr", mm).set("rsrp_dbm", -79.0);
    ValueSet serving(mm), neighbour(mm), twin(mm);
    serving.set("type", std::string("lte"));
    serving.set("serving", true);
    serving.set("operator_id", std::string("26201"));
    serving.set("tac", int64_t{0x5B8E});
    serving.set("ci", int64_t{0x1A2D001});
    serving.set("pci", int64_t{279});
    serving.set("earfcn", int64_t{1300});
    neighbour.set("type", std::string("lte"));
    neighbour.set("serving", false);
    neighbour.set("pci", int64_t{500});
    neighbour.set("earfcn", int64_t{6300});
    twin = neighbour;
    twin.set("rsrp_dbm", -120.0);  // alike in every label: one series
    r.radio.cells = {serving, neighbour, twin};
    ValueSet pcc(Source::Probe), scc(Source::Probe);
    pcc.set("role", std::string("pcc"));
    scc.set("role", std::string("scc"));
    r.radio.carriers = {pcc, scc};
    ValueSet slot(mm);
    slot.set("slot", int64_t{2});
    slot.set("primary", false);
    slot.set("sim_type", std::string("esim"));
    slot.set("eid", std::string("89049032123451234512345678901235"));
    r.radio.simSlots = {slot};
    ValueSet bearer(mm);
    bearer.set("interface", std::string("wwan0"));
    bearer.set("rx_bytes", int64_t{123456789});
    r.radio.bearers = {bearer};
    r.set(key::kBands, std::vector<std::string>{"lte-3", "5gnr-78"}, mm);
    r.set(key::kTemperature, 41.5, Source::Probe);
    r.set(key::kRsrpDbm, -88.0, mm);  // the flat value stands beside the per-technology ones
    return r;
}

TEST(Metrics, RadioSeriesPerTechnologyCellsSlotsAndTemperature) {
    std::string text = formatMetrics({radioModem()}, {});
    for (const char *line : {
             "hxwwan_modem_rsrp_dbm{modem=\"2-4\",technology=\"lte\"} -88",
             "hxwwan_modem_rsrp_dbm{modem=\"2-4\",technology=\"5gnr\"} -79",
             "hxwwan_modem_rsrq_db{modem=\"2-4\",technology=\"lte\"} -10",
             "hxwwan_modem_error_rate_ratio{modem=\"2-4\",technology=\"lte\"} 0.02",
             "hxwwan_modem_cell_info{modem=\"2-4\",type=\"lte\",serving=\"true\",operator_id=\"26201\",pci=\"279\","
             "channel=\"1300\",band=\"\"} 1",
             "hxwwan_modem_cell_info{modem=\"2-4\",type=\"lte\",serving=\"false\",operator_id=\"\",pci=\"500\","
             "channel=\"6300\",band=\"\"} 1",
             "hxwwan_modem_carriers{modem=\"2-4\"} 2",
             "hxwwan_modem_band_info{modem=\"2-4\",band=\"5gnr-78\"} 1",
             "hxwwan_modem_temperature_celsius{modem=\"2-4\"} 41.5",
             "hxwwan_modem_sim_slot_info{modem=\"2-4\",slot=\"2\",primary=\"false\",empty=\"\",active=\"\","
             "sim_type=\"esim\",esim_status=\"\",removable=\"\"} 1",
             "hxwwan_modem_bearer_received_bytes{modem=\"2-4\",interface=\"wwan0\"} 123456789",
         })
        EXPECT_TRUE(hasLine(text, line)) << line << "\n" << text;
    EXPECT_EQ(text.find("hxwwan_modem_rsrp_dbm{modem=\"2-4\"}"), std::string::npos) << "every series has its technology";
    EXPECT_EQ(text.find("pci=\"500\",channel=\"6300\",band=\"\"} 1\nhxwwan_modem_cell_info{modem=\"2-4\",type=\"lte\",serving=\"false\""),
              std::string::npos)
        << "the twin neighbour is no second series";
    // Cell identity and EIDs locate the modem and name the SIM: only on request.
    for (const char *secret : {"27447297", "23438", "89049032123451234512345678901235"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    auto lint = promtool(text);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;

    std::string shown = formatMetrics({radioModem()}, {}, {.withIdentifiers = true});
    EXPECT_NE(shown.find(",ci=\"27447297\",tac=\"23438\",lac=\"\"} 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("eid=\"89049032123451234512345678901235\"} 1"), std::string::npos) << shown;
    std::string masked = formatMetrics({radioModem()}, {}, {.withIdentifiers = true, .sanitize = true});
    EXPECT_NE(masked.find(",ci=\"********\",tac=\"*****\""), std::string::npos) << masked;
    EXPECT_EQ(hxtest::leakedIdentifiers(masked, {"27447297", "89049032123451234512345678901235"}),
              std::vector<std::string>{});
    lint = promtool(masked);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
}

TEST(Metrics, LabelEscaping) {
    // A backslash followed by n becomes two backslashes and n, which keeps it distinct from a real
    // newline, written as one backslash and n. Valid UTF-8 passes unchanged, while each byte of an
    // invalid sequence becomes its own U+FFFD: two for the overlong form, three for the surrogate.
    // The literal is split before "com" because the c would otherwise be read as another hex digit
    // of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"back\\slash", "back\\\\slash"},
        {"two\nlines", "two\\nlines"},
        {"\\n", "\\\\n"},
        {"Bouygues T\xc3\xa9l\xc3\xa9" "com", "Bouygues T\xc3\xa9l\xc3\xa9" "com"},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
        {"cut \xc3", "cut \xef\xbf\xbd"},
        {"overlong \xc0\xaf", "overlong \xef\xbf\xbd\xef\xbf\xbd"},
        {"surrogate \xed\xa0\x80", "surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"emoji \xf0\x9f\x93\xb6", "emoji \xf0\x9f\x93\xb6"},
    };
    for (const auto &[in, out] : cases) EXPECT_EQ(escapeLabelValue(in), out) << in;

    // The shortest form that stands for the value, not the longer digits of its binary
    // approximation. Infinity takes the spelling Prometheus expects.
    EXPECT_EQ(formatSampleValue(0.1), "0.1");
    EXPECT_EQ(formatSampleValue(-113), "-113");
    EXPECT_EQ(formatSampleValue(1.0 / 0.0), "+Inf");
}

// Reads a file whole.
std::string slurp(const std::string &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Textfile, ReplacedWholeWithMode0644AndNothingLeftBehind) {
    hxtest::ScriptDir dir;
    ::umask(077);  // the file's mode does not depend on the caller's umask
    // nullopt means success; otherwise the result is the fault's text. Under this umask a file
    // merely created with mode 0644 would end up as 0600, so the mode has to be set explicitly.
    ASSERT_EQ(writeTextfile(dir.path(), "hxwwan.prom", "a 1\n"), std::nullopt);
    ASSERT_EQ(writeTextfile(dir.path(), "hxwwan.prom", "b 2\n"), std::nullopt);
    ::umask(022);
    EXPECT_EQ(slurp(dir.pathOf("hxwwan.prom")), "b 2\n");
    struct stat st{};
    ASSERT_EQ(::stat(dir.pathOf("hxwwan.prom").c_str(), &st), 0);
    // The mask removes the file type and keeps the permissions together with the setuid, setgid
    // and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
    // The final name must be the only entry, so no temporary file has survived either write.
    EXPECT_EQ(names, std::vector<std::string>{"hxwwan.prom"});

    // A link at the name is replaced, not written through.
    std::string victim = dir.writeFile("victim", "keep\n");
    fs::remove(dir.pathOf("hxwwan.prom"));
    fs::create_symlink(victim, dir.pathOf("hxwwan.prom"));
    ASSERT_EQ(writeTextfile(dir.path(), "hxwwan.prom", "c 3\n"), std::nullopt);
    // Had the write followed the link, the target would now hold "c 3".
    EXPECT_EQ(slurp(victim), "keep\n");
    EXPECT_FALSE(fs::is_symlink(dir.pathOf("hxwwan.prom")));
}

TEST(Textfile, FaultsNameTheFolderOrFile) {
    hxtest::ScriptDir dir;
    auto missing = writeTextfile(dir.pathOf("nope"), "hxwwan.prom", "x 1\n");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(*missing, dir.pathOf("nope") + ": No such file or directory");
    std::string file = dir.writeFile("plain", "");
    // Here the folder argument is a regular file, which is a different fault from a missing folder
    // and must be named as such.
    auto notDir = writeTextfile(file, "hxwwan.prom", "x 1\n");
    ASSERT_TRUE(notDir.has_value());
    EXPECT_NE(notDir->find("Not a directory"), std::string::npos) << *notDir;
}

TEST(NodeExporter, HttpGetSaysNoWhereNothingListens) {
    // Port 1 on loopback: nothing of ours listens there.
    EXPECT_EQ(hxtest::httpGet(1, "/metrics"), std::nullopt);
}

TEST(NodeExporter, ScrapesTheTextfileWithEscapedOperatorName) {
    hxtest::ScriptDir dir;
    // The radio modem's series carry a technology label that the others lack.
    std::string text = formatMetrics({fullModem("Op \"Q\" \\ back\nslash"), registryOnly(), radioModem()}, kSources);
    ASSERT_EQ(writeTextfile(dir.path(), "hxwwan.prom", text), std::nullopt);

    hxtest::NodeExporter exporter(dir.path());
    ASSERT_TRUE(exporter.started()) << exporter.log();
    auto body = exporter.scrape();
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(hasLine(*body, "node_textfile_scrape_error 0")) << *body;
    EXPECT_TRUE(hasLine(*body, "hxwwan_modems 3")) << *body;
    EXPECT_NE(body->find("hxwwan_modem_rsrp_dbm{modem=\"2-4\",technology=\"5gnr\"} -79"), std::string::npos) << *body;
    EXPECT_NE(body->find("hxwwan_modem_rsrp_dbm{modem=\"2-4\",technology=\"lte\"} -88"), std::string::npos);
    EXPECT_NE(body->find("hxwwan_modem_cell_info{band=\"\",channel=\"1300\",modem=\"2-4\""), std::string::npos);
    EXPECT_NE(body->find("operator_name=\"Op \\\"Q\\\" \\\\ back\\nslash\""), std::string::npos) << *body;
    EXPECT_NE(body->find("hxwwan_modem_state{modem=\"2-3\",state=\"registered\"} 1"), std::string::npos);
    EXPECT_NE(body->find("hxwwan_collector_success{source=\"modemmanager\"} 0"), std::string::npos);

    // And it says so when a file is broken: the check above means something.
    dir.writeFile("broken.prom", "broken{a=\"x\ny\"} 1\n");
    body = exporter.scrape();
    ASSERT_TRUE(body.has_value());
    EXPECT_TRUE(hasLine(*body, "node_textfile_scrape_error 1")) << *body;
}

}  // namespace
