// Readers of the radio answers, each over a table of answers in the forms the
// vendors' AT manuals give (echo, unsolicited lines, unknown "-" fields, states
// without a cell, sensors that are absent).
#include "modems/radio_answers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace ra = hx::modems::radio_answers;
using hx::modems::FieldValue;
using hx::modems::ValueSet;

namespace {

std::string valueText(const FieldValue &v) {
    if (auto *s = std::get_if<std::string>(&v)) return *s;
    if (auto *i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (auto *b = std::get_if<bool>(&v)) return *b ? "yes" : "no";
    if (auto *d = std::get_if<double>(&v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    return "?";
}

std::string setText(const ValueSet &s) {
    std::string out;
    for (const auto &[k, v] : s.values()) out += (out.empty() ? "" : " ") + k + "=" + valueText(v);
    return out;
}

// One line per cell and carrier, then the temperature: what a row expects.
std::string summary(const ra::Reading &r) {
    std::string out;
    for (const auto &c : r.cells) out += "cell " + setText(c) + "\n";
    for (const auto &c : r.carriers) out += "carrier " + setText(c) + "\n";
    if (r.temperatureC) out += "temperature " + valueText(*r.temperatureC) + "\n";
    return out;
}

struct Row {
    ra::Reading (*read)(std::string_view);
    std::string response;
    std::string expected;
};

#define CHECK_ROWS(rows) \
    for (const auto &row : rows) EXPECT_EQ(summary(row.read(row.response)), row.expected) << row.response

}  // namespace

TEST(RadioAnswers, QuectelServingCellEveryForm) {
    const Row rows[] = {
        // EC25 (LTE manual): SINR in fifths of a dB from -20 dB.
        {ra::quectelServingCell,
         "AT+QENG=\"servingcell\"\r\r\n+QENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",262,01,1A2D001,279,1300,3,5,5,"
         "5B8E,-88,-10,-61,165,11,-,42\r\n\r\nOK\r\n",
         "cell type=lte serving=yes operator_id=26201 tac=23438 ci=27447297 pci=279 earfcn=1300 band=lte-3 "
         "bandwidth_mhz=20 rsrp_dbm=-88 rsrq_db=-10 rssi_dbm=-61 sinr_db=13\n"},
        // RM500Q EN-DC: the pair of lines, SINR in dB.
        {ra::quectelServingCell,
         "\r\n+QENG: \"servingcell\",\"NOCONN\"\r\n+QENG: \"LTE\",\"FDD\",262,01,1A2D001,279,1300,3,5,5,5B8E,-88,-10,-61,13,"
         "11,-,42\r\n+QENG: \"NR5G-NSA\",262,01,416,-79,21,-11,627264,78,12,1\r\n\r\nOK\r\n",
         "cell type=lte serving=yes operator_id=26201 tac=23438 ci=27447297 pci=279 earfcn=1300 band=lte-3 "
         "bandwidth_mhz=20 rsrp_dbm=-88 rsrq_db=-10 rssi_dbm=-61 sinr_db=13\n"
         "cell type=5gnr serving=yes operator_id=26201 pci=416 rsrp_dbm=-79 sinr_db=21 rsrq_db=-11 nrarfcn=627264 "
         "band=5gnr-78\n"},
        {ra::quectelServingCell,
         "\r\n+QENG: \"servingcell\",\"NOCONN\",\"NR5G-SA\",\"TDD\",262,01,E3A8D1C02,416,1A2B3C,627264,78,12,-79,-11,21,1,-"
         "\r\n\r\nOK\r\n",
         "cell type=5gnr serving=yes operator_id=26201 tac=1715004 ci=61111868418 pci=416 nrarfcn=627264 band=5gnr-78 "
         "rsrp_dbm=-79 rsrq_db=-11 sinr_db=21\n"},
        {ra::quectelServingCell,
         "\r\n+QENG: \"servingcell\",\"NOCONN\",\"WCDMA\",262,02,3E9,2A3B4C,10788,331,1,-85,-7.5,-,-,-,-,-\r\n\r\nOK\r\n",
         "cell type=umts serving=yes operator_id=26202 lac=1001 ci=2767692 uarfcn=10788 psc=331 rscp_dbm=-85 "
         "ecio_db=-7.5\n"},
        {ra::quectelServingCell,
         "\r\n+QENG: \"servingcell\",\"NOCONN\",\"GSM\",262,01,5B8E,2A3B,17,62,0,-70,255,255,0,38,38,1,-,-,-,-,-,-,-,-,-,-,-"
         "\r\n\r\nOK\r\n",
         "cell type=gsm serving=yes operator_id=26201 lac=23438 ci=10811 arfcn=62 rssi_dbm=-70\n"},
        // Searching: no cell; a cell whose values are "-" has only what is known.
        {ra::quectelServingCell, "\r\n+QENG: \"servingcell\",\"SEARCH\"\r\n\r\nOK\r\n", ""},
        {ra::quectelServingCell,
         "\r\n+QENG: \"servingcell\",\"LIMSRV\",\"LTE\",\"FDD\",262,01,-,279,1300,3,5,5,-,-,-,-,-,-,-,-\r\n\r\nOK\r\n",
         "cell type=lte serving=yes operator_id=26201 pci=279 earfcn=1300 band=lte-3 bandwidth_mhz=20\n"},
        {ra::quectelServingCell, "\r\nERROR\r\n", ""},
    };
    CHECK_ROWS(rows);
}

TEST(RadioAnswers, QuectelNeighboursCarriersTemperature) {
    const Row rows[] = {
        {ra::quectelNeighbourCells,
         "AT+QENG=\"neighbourcell\"\r\r\n+QENG: \"neighbourcell intra\",\"LTE\",1300,280,-14,-101,-70,-,-,-,-,-,-\r\n"
         "+CREG: 1\r\n"
         "+QENG: \"neighbourcell inter\",\"LTE\",6300,500,-12,-97,-66,-,-,-,-,-\r\n"
         "+QENG: \"neighbourcell\",\"WCDMA\",10788,4,14,0,331,-95,-9.5,12\r\n\r\nOK\r\n",
         "cell type=lte serving=no pci=280 earfcn=1300 rsrp_dbm=-101 rsrq_db=-14 rssi_dbm=-70\n"
         "cell type=lte serving=no pci=500 earfcn=6300 rsrp_dbm=-97 rsrq_db=-12 rssi_dbm=-66\n"
         "cell type=umts serving=no uarfcn=10788 psc=331 rscp_dbm=-95 ecio_db=-9.5\n"},
        {ra::quectelNeighbourCells, "\r\nOK\r\n", ""},
        // Bandwidth in resource blocks; an SCC given before the PCC still comes after it.
        {ra::quectelCarriers,
         "\r\n+QCAINFO: \"scc\",6300,50,\"LTE BAND 20\",2,500,-97,-12,-66,8\r\n"
         "+QCAINFO: \"pcc\",1300,100,\"LTE BAND 3\",1,279,-88,-10,-61,13\r\n"
         "+QCAINFO: \"SCC\",627264,12,\"NR5G BAND 78\",1,416,-79,-11,-50,21\r\n\r\nOK\r\n",
         "carrier role=pcc band=lte-3 earfcn=1300 bandwidth_mhz=20 pci=279 rsrp_dbm=-88 rsrq_db=-10 rssi_dbm=-61 "
         "sinr_db=13\n"
         "carrier role=scc band=lte-20 earfcn=6300 bandwidth_mhz=10 pci=500 rsrp_dbm=-97 rsrq_db=-12 rssi_dbm=-66 "
         "sinr_db=8\n"
         "carrier role=scc band=5gnr-78 nrarfcn=627264 pci=416 rsrp_dbm=-79 rsrq_db=-11 rssi_dbm=-50 sinr_db=21\n"},
        {ra::quectelTemperature, "\r\n+QTEMP: 31,30,33\r\n\r\nOK\r\n", "temperature 33\n"},
        {ra::quectelTemperature,
         "\r\n+QTEMP: \"qfe_wtr_pa0\",\"38\"\r\n+QTEMP: \"modem-ambient-usr\",\"-273\"\r\n+QTEMP: \"aoss0-usr\",\"41\"\r\n"
         "\r\nOK\r\n",
         "temperature 41\n"},
        {ra::quectelTemperature, "\r\n+CME ERROR: 100\r\n", ""},
    };
    CHECK_ROWS(rows);
}

TEST(RadioAnswers, SierraTelitSimcomUblox) {
    const Row rows[] = {
        {ra::sierraStatus,
         "AT!GSTATUS?\r\r\n!GSTATUS: \r\nCurrent Time:  4806\t\tTemperature: 39\r\n"
         "Reset Counter: 1\t\tMode:        ONLINE         \r\n"
         "System mode:   LTE        \tPS state:    Attached     \r\n"
         "LTE band:      B3     \t\tLTE bw:      20 MHz  \r\n"
         "LTE Rx chan:   1300\t\tLTE Tx chan: 19300\r\n"
         "LTE CA state:  ACTIVE\t\tLTE Scell band:B7\r\n"
         "LTE Scell bw:  20 MHz\t\tLTE Scell chan:3100\r\n"
         "EMM state:     Registered     \tNormal Service \r\n"
         "RRC state:     RRC Connected  \r\n\r\n"
         "PCC RxM RSSI:  -55\t\tRSRP (dBm):  -85\r\n"
         "PCC RxD RSSI:  -59\t\tRSRP (dBm):  -89\r\n"
         "Tx Power:      --\t\tTAC:         5B8E (23438)\r\n"
         "RSRQ (dB):     -10.0\t\tCell ID:     01A2D001 (27447297)\r\n"
         "SINR (dB):     13.2\r\n\r\nOK\r\n",
         "cell type=lte serving=yes tac=23438 ci=27447297 earfcn=1300 band=lte-3 bandwidth_mhz=20 rsrp_dbm=-85 "
         "rsrq_db=-10 sinr_db=13.2 rssi_dbm=-55\n"
         "carrier role=pcc band=lte-3 earfcn=1300 bandwidth_mhz=20\n"
         "carrier role=scc band=lte-7 earfcn=3100 bandwidth_mhz=20\n"
         "temperature 39\n"},
        {ra::sierraStatus,
         "\r\n!GSTATUS: \r\nCurrent Time:  12\t\tTemperature: 35\r\nSystem mode:   WCDMA      \tPS state:    Attached\r\n"
         "\r\nOK\r\n",
         "temperature 35\n"},
        {ra::sierraTemperature, "\r\nTemp state: Normal\r\nTemperature: 39 degC\r\n\r\nOK\r\n", "temperature 39\n"},
        // LE910C1: the LTE form (16 fields and SINR); WCDMA and GSM forms.
        {ra::telitStatus,
         "\r\n#RFSTS: \"262 01\",1300,-85,-55,-10,5B8E,FF,,128,19,0,1A2D001,\"262011234567890\",\"Telekom.de\",3,3,165\r\n"
         "\r\nOK\r\n",
         "cell type=lte serving=yes operator_id=26201 tac=23438 ci=27447297 earfcn=1300 band=lte-3 rsrp_dbm=-85 "
         "rsrq_db=-10 rssi_dbm=-55 sinr_db=13\n"},
        {ra::telitStatus,
         "\r\n#RFSTS: \"262 02\",10788,331,-7.5,-85,-78,3E9,01,-1,64,19,0,3,0.0,2A3B4C,\"262021234567890\",\"Vodafone\",3,1"
         "\r\n\r\nOK\r\n",
         "cell type=umts serving=yes operator_id=26202 lac=1001 ci=2767692 uarfcn=10788 psc=331 ecio_db=-7.5 "
         "rscp_dbm=-85 rssi_dbm=-78\n"},
        {ra::telitStatus,
         "\r\n#RFSTS: \"262 01\",62,-70,5B8E,01,0,19,0,1,2A3B,\"262011234567890\",\"Telekom.de\",3,1\r\n\r\nOK\r\n",
         "cell type=gsm serving=yes operator_id=26201 lac=23438 ci=10811 arfcn=62 rssi_dbm=-70\n"},
        // SIM7600: tenths of a dB(m); the cell id in decimal, the TAC in hex.
        {ra::simcomSystemInfo,
         "AT+CPSI?\r\r\n+CPSI: LTE,Online,262-01,0x5B8E,27447297,279,EUTRAN-BAND3,1300,5,5,-100,-880,-610,13\r\n\r\nOK\r\n",
         "cell type=lte serving=yes operator_id=26201 tac=23438 ci=27447297 pci=279 band=lte-3 earfcn=1300 "
         "bandwidth_mhz=20 rsrq_db=-10 rsrp_dbm=-88 rssi_dbm=-61 sinr_db=13\n"},
        {ra::simcomSystemInfo,
         "\r\n+CPSI: NR5G_SA,Online,262-01,0x1A2B3C,61109115906,416,NR5G_BAND78,627264,-790,-110,215\r\n\r\nOK\r\n",
         "cell type=5gnr serving=yes operator_id=26201 tac=1715004 ci=61109115906 pci=416 band=5gnr-78 nrarfcn=627264 "
         "rsrp_dbm=-79 rsrq_db=-11 sinr_db=21.5\n"},
        {ra::simcomSystemInfo, "\r\n+CPSI: NO SERVICE,Online\r\n\r\nOK\r\n", ""},
        {ra::simcomTemperature, "\r\n+CPMUTEMP: 35\r\n\r\nOK\r\n", "temperature 35\n"},
        // SARA-R410M: RSRP and RSRQ as +CESQ indexes, the bandwidth in resource blocks.
        {ra::ubloxCellInfo,
         "\r\n+UCGED: 2\r\n6,4,262,01\r\n6300,20,25,50,5b8e,1a2d001,279,00000000,ffff,ff,53,19,13.00,255,255,255,67,11,"
         "255,0,255,255,0,0\r\n\r\nOK\r\n",
         "cell type=lte serving=yes operator_id=26201 tac=23438 ci=27447297 pci=279 earfcn=6300 band=lte-20 "
         "bandwidth_mhz=10 rsrp_dbm=-88 rsrq_db=-10.5 sinr_db=13\n"},
        {ra::ubloxCellInfo, "\r\n+UCGED: 2\r\n2,4,262,01\r\n62,5b8e,2a3b,17\r\n\r\nOK\r\n", ""},
    };
    CHECK_ROWS(rows);
}

TEST(RadioAnswers, RegistrationCellOnlyAtReportLevelTwo) {
    struct {
        const char *prefix;
        std::string response;
        std::string expected;
    } rows[] = {
        {"+CEREG", "\r\n+CEREG: 2,1,\"5B8E\",\"1A2D001\",7\r\n\r\nOK\r\n", "cell type=lte serving=yes tac=23438 ci=27447297\n"},
        {"+CEREG", "\r\n+CEREG: 0,1\r\n\r\nOK\r\n", ""},  // level 0: nothing to say
        {"+CEREG", "\r\n+CEREG: 1,\"5B8E\",\"1A2D001\",7\r\n+CEREG: 0,1\r\n\r\nOK\r\n", ""},  // the unsolicited one is not ours
        {"+CREG", "\r\n+CREG: 2,5,\"3E9\",\"2A3B4C\",2\r\n\r\nOK\r\n", "cell type=umts serving=yes lac=1001 ci=2767692\n"},
        {"+CREG", "\r\n+CREG: 2,1,\"5B8E\",\"2A3B\"\r\n\r\nOK\r\n", "cell type=gsm serving=yes lac=23438 ci=10811\n"},
        {"+C5GREG", "\r\n+C5GREG: 2,1,\"1A2B3C\",\"E3A8D1C02\",11,1,\"01.000001\"\r\n\r\nOK\r\n",
         "cell type=5gnr serving=yes tac=1715004 ci=61111868418\n"},
        {"+CEREG", "\r\n+CEREG: 2,2,\"FFFE\",\"FFFFFFFF\",7\r\n\r\nOK\r\n", ""},  // an all-F id is not known
        {"+C5GREG", "\r\nERROR\r\n", ""},
    };
    for (const auto &r : rows) EXPECT_EQ(summary(ra::registrationCell(r.response, r.prefix)), r.expected) << r.response;
}

TEST(RadioAnswers, BandsVendorsAndMerging) {
    const std::pair<const char *, std::optional<std::string>> bands[] = {
        {"LTE BAND 3", "lte-3"},  {"EUTRAN-BAND20", "lte-20"}, {"B7", "lte-7"},      {"NR5G BAND 78", "5gnr-78"},
        {"NR5G_BAND78", "5gnr-78"}, {"WCDMA IMT 2000", std::nullopt}, {"", std::nullopt}, {"BAND", std::nullopt},
        {"1300", std::nullopt}};
    for (const auto &[text, band] : bands) EXPECT_EQ(ra::bandFromText(text), band) << text;

    EXPECT_EQ(ra::vendorRadioCommands("Quectel").size(), 4u);
    EXPECT_EQ(ra::vendorRadioCommands("Sierra Wireless, Incorporated").front().command, std::string("AT!GSTATUS?"));
    EXPECT_EQ(ra::vendorRadioCommands("Telit").size(), 1u);
    EXPECT_EQ(ra::vendorRadioCommands("SIMCOM INCORPORATED").size(), 2u);
    EXPECT_EQ(ra::vendorRadioCommands("u-blox").front().command, std::string("AT+UCGED?"));
    EXPECT_TRUE(ra::vendorRadioCommands("huawei").empty());

    // The vendor's serving cell gains the area the registration gave; a neighbour
    // stays a neighbour, behind the serving cells.
    auto vendor = ra::quectelNeighbourCells("\r\n+QENG: \"neighbourcell intra\",\"LTE\",1300,280,-14,-101,-70\r\n\r\nOK\r\n").cells;
    auto serving = ra::quectelServingCell(
        "\r\n+QENG: \"servingcell\",\"NOCONN\",\"LTE\",\"FDD\",262,01,1A2D001,279,1300,3,5,5,-,-88,-10,-61,-,-,-,-\r\n\r\nOK\r\n");
    ra::mergeCells(vendor, serving.cells);
    ra::mergeCells(vendor, ra::registrationCell("\r\n+CEREG: 2,1,\"5B8E\",\"1A2D002\",7\r\n\r\nOK\r\n", "+CEREG").cells);
    ASSERT_EQ(vendor.size(), 2u);
    EXPECT_EQ(setText(vendor[0]), "type=lte serving=yes operator_id=26201 ci=27447297 pci=279 earfcn=1300 band=lte-3 "
                                  "bandwidth_mhz=20 rsrp_dbm=-88 rsrq_db=-10 rssi_dbm=-61 tac=23438")
        << "the vendor's cell id stands";
    EXPECT_FALSE(vendor[1].flag("serving"));
}
