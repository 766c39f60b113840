// A QMI or MBIM session's readings as record values.
#include "modems/wwan_readings.h"

#include <algorithm>
#include <cstdint>

namespace hx::modems {

namespace {

using wwan::Readings;

// A session value as a record value (the same alternatives, in another order).
FieldValue fieldValueOf(const wwan::Value &value) {
    return std::visit([](const auto &v) -> FieldValue { return v; }, value);
}

void fill(ModemRecord &r, std::string_view key, FieldValue value, Source source) {
    if (!r.get(key)) r.set(key, std::move(value), source);
}

// The technologies in the order the plain signal keys take them from.
constexpr std::string_view kServingFirst[] = {"lte", "5gnr", "umts", "gsm"};

}  // namespace

Source sourceOf(wwan::Protocol protocol) { return protocol == wwan::Protocol::Mbim ? Source::Mbim : Source::Qmi; }

const std::vector<ReadingRow> &readingRows() {
    static const std::vector<ReadingRow> rows = {
        {key::kManufacturer, &Readings::manufacturer},
        {key::kModel, &Readings::model},
        {key::kFirmware, &Readings::firmware},
        {key::kHardwareRevision, &Readings::hardwareRevision},
        {key::kImei, &Readings::imei},
        {key::kEquipmentId, &Readings::imei},
        {key::kSimState, &Readings::simState},
        {key::kIccid, &Readings::iccid},
        {key::kImsi, &Readings::imsi},
        {key::kOwnNumbers, nullptr, &Readings::ownNumbers},
        {key::kRegistration, &Readings::registration},
        {key::kOperatorCode, &Readings::operatorCode},
        {key::kOperatorName, &Readings::operatorName},
        {key::kAccessTechnologies, nullptr, &Readings::accessTechnologies},
        {key::kPowerState, &Readings::powerState},
        {key::kBands, nullptr, &Readings::bands},
    };
    return rows;
}

ValueSet valueSetOf(const wwan::Values &values, Source source) {
    ValueSet set(source);
    for (const auto &[k, v] : values) set.set(k, fieldValueOf(v));
    return set;
}

void fillFromReadings(const Readings &readings, Source source, ModemRecord &r) {
    for (const auto &row : readingRows()) {
        if (row.text) {
            if (const auto &v = readings.*row.text) fill(r, row.key, *v, source);
        } else if (row.list) {
            if (const auto &v = readings.*row.list; !v.empty()) fill(r, row.key, v, source);
        }
    }

    // What the AT probe derives from the same facts.
    if (const auto &sim = readings.simState) {
        const bool locked = *sim == "sim-pin" || *sim == "sim-puk";
        if (*sim == "ready" || locked) fill(r, key::kUnlockRequired, *sim == "ready" ? std::string("none") : *sim, source);
        if (locked) fill(r, key::kState, std::string("locked"), source);
    }
    if (const auto &reg = readings.registration) {
        if (*reg == "home" || *reg == "roaming") fill(r, key::kState, std::string("registered"), source);
        else if (*reg == "searching") fill(r, key::kState, std::string("searching"), source);
    }

    Radio &radio = r.radio;
    for (const auto &s : readings.signal) {
        if (s.technology.empty() || s.values.empty() || radio.signalFor(s.technology)) continue;
        radio.signalOf(s.technology, source) = valueSetOf(s.values, source);
    }
    for (const char *k : {"rssi_dbm", "rsrp_dbm", "rsrq_db", "snr_db"}) {
        if (r.get(k)) continue;
        for (std::string_view technology : kServingFirst) {
            const ValueSet *set = radio.signalFor(technology);
            if (!set || set->source != source) continue;
            if (auto v = set->number(k)) {
                fill(r, k, *v, source);
                break;
            }
        }
    }
    if (radio.cells.empty() && !readings.cells.empty()) {
        for (const auto &c : readings.cells) radio.cells.push_back(valueSetOf(c, source));
        radio.orderCells();
    }
    if (radio.simSlots.empty())
        for (const auto &s : readings.simSlots) radio.simSlots.push_back(valueSetOf(s, source));
    if (radio.bearers.empty() && (readings.rxBytes || readings.txBytes)) {
        ValueSet bearer(source);
        // A record's integers are signed: a counter past that is the largest one.
        auto counter = [](uint64_t v) { return static_cast<int64_t>(std::min<uint64_t>(v, INT64_MAX)); };
        if (readings.rxBytes) bearer.set("rx_bytes", counter(*readings.rxBytes));
        if (readings.txBytes) bearer.set("tx_bytes", counter(*readings.txBytes));
        radio.bearers.push_back(std::move(bearer));
    }
}

}  // namespace hx::modems
