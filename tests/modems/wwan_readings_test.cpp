// A QMI or MBIM session's readings in a record: every row lands under its key with
// the session's source, and nothing the record already has is replaced.
#include "modems/wwan_readings.h"

#include "modems/field_table.h"

#include <gtest/gtest.h>

namespace {

using namespace hx::modems;
using hx::wwan::Readings;
using hx::wwan::Values;

Readings lteAnd5g() {
    Readings r;
    r.manufacturer = "Quectel";
    r.model = "RM520N-GL";
    r.firmware = "RM520NGLAAR03A03M4G";
    r.hardwareRevision = "20000";
    r.imei = "861234567890123";
    r.simState = "ready";
    r.iccid = "8949022012345678901";
    r.imsi = "262011234567890";
    r.ownNumbers = {"+4915112345678"};
    r.registration = "home";
    r.operatorCode = "26201";
    r.operatorName = "Telekom.de";
    r.accessTechnologies = {"lte", "5gnr"};
    r.powerState = "on";
    r.signal = {{"lte", {{"rssi_dbm", int64_t{-65}}, {"rsrq_db", int64_t{-9}}, {"rsrp_dbm", int64_t{-95}}, {"snr_db", 13.4}}},
                {"5gnr", {{"rsrp_dbm", int64_t{-88}}, {"snr_db", 21.5}, {"rsrq_db", int64_t{-11}}}}};
    r.cells = {Values{{"type", std::string("lte")}, {"serving", false}, {"pci", int64_t{7}}},
               Values{{"type", std::string("lte")}, {"serving", true}, {"ci", int64_t{27447297}}, {"tac", int64_t{23438}}}};
    r.simSlots = {Values{{"slot", int64_t{1}}, {"active", true}, {"sim_type", std::string("physical")}},
                  Values{{"slot", int64_t{2}}, {"active", false}, {"sim_type", std::string("esim")},
                         {"eid", std::string("89049032000001000000012345678901")}}};
    r.bands = {"lte-3", "lte-20", "5gnr-78"};
    r.rxBytes = 123456789;
    r.txBytes = 9876543;
    return r;
}

TEST(WwanReadings, EveryReadingLandsUnderItsKeyWithTheSessionsSource) {
    ModemRecord rec;
    fillFromReadings(lteAnd5g(), Source::Qmi, rec);
    const std::pair<const char *, FieldValue> expected[] = {
        {"manufacturer", std::string("Quectel")},
        {"model", std::string("RM520N-GL")},
        {"firmware", std::string("RM520NGLAAR03A03M4G")},
        {"hardware_revision", std::string("20000")},
        {"imei", std::string("861234567890123")},
        {"equipment_identifier", std::string("861234567890123")},
        {"sim_state", std::string("ready")},
        {"unlock_required", std::string("none")},
        {"iccid", std::string("8949022012345678901")},
        {"imsi", std::string("262011234567890")},
        {"own_numbers", std::vector<std::string>{"+4915112345678"}},
        {"registration", std::string("home")},
        {"state", std::string("registered")},
        {"operator_code", std::string("26201")},
        {"operator_name", std::string("Telekom.de")},
        {"access_technologies", std::vector<std::string>{"lte", "5gnr"}},
        {"power_state", std::string("on")},
        {"bands", std::vector<std::string>{"lte-3", "lte-20", "5gnr-78"}},
        {"rssi_dbm", -65.0},
        {"rsrp_dbm", -95.0},
        {"rsrq_db", -9.0},
        {"snr_db", 13.4},
    };
    for (const auto &[k, v] : expected) {
        const Field *f = rec.get(k);
        ASSERT_NE(f, nullptr) << k;
        EXPECT_EQ(f->value, v) << k;
        EXPECT_EQ(f->source, Source::Qmi) << k;
    }
    EXPECT_EQ(rec.fields().size(), std::size(expected));

    ASSERT_NE(rec.radio.signalFor("lte"), nullptr);
    EXPECT_EQ(rec.radio.signalFor("lte")->source, Source::Qmi);
    EXPECT_EQ(rec.radio.signalFor("lte")->number("snr_db"), 13.4);
    ASSERT_NE(rec.radio.signalFor("5gnr"), nullptr);
    EXPECT_EQ(rec.radio.signalFor("5gnr")->number("rsrp_dbm"), -88.0);
    ASSERT_EQ(rec.radio.cells.size(), 2u);
    EXPECT_TRUE(rec.radio.cells[0].flag("serving"));  // the serving cell first
    EXPECT_EQ(rec.radio.cells[0].number("ci"), 27447297.0);
    EXPECT_EQ(rec.radio.cells[1].source, Source::Qmi);
    ASSERT_EQ(rec.radio.simSlots.size(), 2u);
    EXPECT_EQ(rec.radio.simSlots[1].text("eid"), "89049032000001000000012345678901");
    ASSERT_EQ(rec.radio.bearers.size(), 1u);
    EXPECT_EQ(*rec.radio.bearers[0].get("rx_bytes"), FieldValue(int64_t{123456789}));
    EXPECT_EQ(*rec.radio.bearers[0].get("tx_bytes"), FieldValue(int64_t{9876543}));
    EXPECT_EQ(rec.radio.bearers[0].source, Source::Qmi);
    EXPECT_STREQ(sourceName(Source::Qmi), "qmi");
    EXPECT_STREQ(sourceName(Source::Mbim), "mbim");
}

TEST(WwanReadings, WhatTheRecordHasStays) {
    ModemRecord rec;
    rec.set(key::kManufacturer, std::string("Acme"), Source::Registry);
    rec.set(key::kImei, std::string("351234567890123"), Source::Probe);
    rec.set(key::kRssiDbm, -70.0, Source::Probe);
    rec.radio.signalOf("lte", Source::Probe).set("rsrp_dbm", -101.0);
    rec.radio.cells.push_back(ValueSet(Source::Probe));
    rec.radio.cells.back().set("ci", int64_t{1});
    fillFromReadings(lteAnd5g(), Source::Mbim, rec);

    EXPECT_EQ(rec.text(key::kManufacturer), "Acme");
    EXPECT_EQ(rec.get(key::kManufacturer)->source, Source::Registry);
    EXPECT_EQ(rec.text(key::kImei), "351234567890123");
    EXPECT_EQ(rec.get(key::kRssiDbm)->value, FieldValue(-70.0));
    EXPECT_EQ(rec.get(key::kModel)->source, Source::Mbim);  // what was missing is filled
    // The AT probe's LTE signal stands; the plain RSRP is not taken from another
    // source's set, nor from a technology it did not measure.
    EXPECT_EQ(rec.radio.signalFor("lte")->source, Source::Probe);
    EXPECT_EQ(rec.radio.signalFor("lte")->number("rsrp_dbm"), -101.0);
    EXPECT_EQ(rec.radio.signalFor("5gnr")->source, Source::Mbim);
    EXPECT_EQ(rec.get(key::kRsrpDbm)->value, FieldValue(-88.0));
    ASSERT_EQ(rec.radio.cells.size(), 1u);
    EXPECT_EQ(rec.radio.cells[0].source, Source::Probe);
}

TEST(WwanReadings, SimStatesAndRegistrationsDeriveAsTheAtProbeDoes) {
    struct Case {
        const char *sim, *registration;
        const char *unlock, *state;  // "" when absent
    } cases[] = {
        {"sim-pin", "searching", "sim-pin", "locked"},  // the lock says more than the search
        {"sim-puk", "", "sim-puk", "locked"},
        {"absent", "idle", "", ""},
        {"ready", "roaming", "none", "registered"},
        {"ready", "denied", "none", ""},
        {"not-initialized", "searching", "", "searching"},
    };
    for (const auto &c : cases) {
        Readings r;
        r.simState = c.sim;
        if (*c.registration) r.registration = c.registration;
        ModemRecord rec;
        fillFromReadings(r, Source::Qmi, rec);
        EXPECT_EQ(rec.text(key::kUnlockRequired), c.unlock) << c.sim;
        EXPECT_EQ(rec.text(key::kState), c.state) << c.sim << " " << c.registration;
    }
}

TEST(WwanReadings, NothingReadIsNothingSetAndAHugeCounterStaysPositive) {
    ModemRecord rec;
    fillFromReadings(Readings{}, Source::Qmi, rec);
    EXPECT_TRUE(rec.fields().empty());
    EXPECT_TRUE(rec.radio.empty());

    Readings r;
    r.rxBytes = UINT64_MAX;
    fillFromReadings(r, Source::Qmi, rec);
    ASSERT_EQ(rec.radio.bearers.size(), 1u);
    EXPECT_EQ(*rec.radio.bearers[0].get("rx_bytes"), FieldValue(INT64_MAX));
    EXPECT_EQ(rec.radio.bearers[0].get("tx_bytes"), nullptr);
}

TEST(WwanReadings, EveryRowIsAFieldOfTheTableWithItsMessage) {
    for (const auto &r : readingRows()) {
        const auto *field = fields::row(r.key);
        ASSERT_NE(field, nullptr) << r.key << " is no field of the table";
        EXPECT_FALSE(field->wwanMessage.empty()) << r.key << ": the table names no QMI/MBIM message";
    }
}

}  // namespace
