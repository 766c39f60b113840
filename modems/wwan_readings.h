// What a QMI or MBIM session read (hx::wwan::Readings), put into a record: every
// value under its record key with the session's source, only where the record has
// no value yet (the registry, ModemManager and the AT probe come first).
//
// The mapping is one table of rows, record key <- Readings member, so that it can
// stand as the QMI/MBIM column of a table of every field; the radio sets (signal
// per technology, cells, SIM slots, the bearer's counters) follow their own rows.
// Threads: none inside. Failure: none; a reading the session did not give is absent.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modems/modem_record.h"
#include "wwanproto/readings.h"

namespace hx::modems {

// Source::Qmi or Source::Mbim.
Source sourceOf(wwan::Protocol protocol);

// One row: the record key, and the Readings member it is read from (exactly one of
// text and list is set).
struct ReadingRow {
    std::string_view key;
    std::optional<std::string> wwan::Readings::*text = nullptr;
    std::vector<std::string> wwan::Readings::*list = nullptr;
};
// Every plain row, in record-key order of the JSON form's fields.
const std::vector<ReadingRow> &readingRows();

// Fills the keys of `record` that are still absent from `readings`, each with
// `source`; radio sets only where the record has none of that kind (a technology's
// signal, the cells, the SIM slots, the bearers). Derived as the AT probe derives
// them: equipment_identifier from the IMEI, unlock_required from the SIM state,
// state from registration and SIM lock, the plain rssi/rsrp/rsrq/snr keys from the
// signal of the serving technology (LTE, 5G NR, UMTS, GSM: the first measured).
void fillFromReadings(const wwan::Readings &readings, Source source, ModemRecord &record);

// A session's values as a radio set's.
ValueSet valueSetOf(const wwan::Values &values, Source source);

}  // namespace hx::modems
