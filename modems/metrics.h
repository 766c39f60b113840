// The modems as Prometheus text exposition (format 0.0.4), for node_exporter's
// textfile collector or any scraper: pure formatting over finished records, no I/O.
//
// Series (every one a gauge, labelled modem="<record id>"; no timestamps):
//   hxwwan_modems                                  number of modems
//   hxwwan_modem_info{manufacturer,model,firmware,hardware_revision,driver,vendor_id,
//                     product_id,interface,plugin}  1; imei, imsi, iccid and serial
//                                                  labels only when asked for
//   hxwwan_modem_state{state}                      one series per state, 1 for the current
//   hxwwan_modem_power_state{state}                the same for the power state
//   hxwwan_modem_registration_state{state}         the same for the 3GPP registration
//   hxwwan_modem_access_technology{technology}     one series per technology, 1 when in use
//   hxwwan_modem_operator_info{operator_name,operator_code,country}  1
//   hxwwan_modem_signal_quality_ratio              0..1
//   hxwwan_modem_rssi_dbm, _rsrp_dbm, _rsrq_db, _snr_db, _sinr_db, _rscp_dbm,
//     _ecio_db, _io_dbm, _error_rate_ratio{technology}  measured values, one series
//     per technology (without the label only for values of no known technology)
//   hxwwan_modem_cell_info{type,serving,operator_id,pci,channel,band}  1 per cell;
//     ci, tac, lac labels only when identifiers are asked for
//   hxwwan_modem_carriers, _temperature_celsius, _band_info{band}
//   hxwwan_modem_sim_slot_info{slot,primary,empty,active,sim_type,esim_status,
//     removable}  1 per slot; iccid and eid only when identifiers are asked for
//   hxwwan_modem_bearer_received_bytes, _sent_bytes, _connected_seconds{interface}
//   hxwwan_collector_success{source}               1 when the source answered
//   hxwwan_collector_duration_seconds{source}      how long it took
// A modem without a value for a family has no series in it (absent is not "unknown").
// Thread safety: none needed; the functions keep no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "modems/modem_record.h"

namespace hx::modems {

// How one source of records fared in this collection.
struct SourceStatus {
    std::string name;  // "registry", "modemmanager", "probe" (sourceName())
    bool ok = false;
    double seconds = 0;
    // False when the source is not there at all (ModemManager does not run): no
    // failure, and ok then.
    bool running = true;
};

struct MetricsOptions {
    bool withIdentifiers = false;  // imei, imsi, iccid, serial labels on hxwwan_modem_info,
                                   // ci/tac/lac on cells, iccid/eid on slots
    bool sanitize = false;         // those labels masked (see modems/sanitize.h)
};

// The whole exposition: one HELP and TYPE per metric family, families in a fixed
// order, modems in the order given. Ends with a newline.
std::string formatMetrics(const std::vector<ModemRecord> &records, const std::vector<SourceStatus> &sources,
                          const MetricsOptions &options = {});

// A label value as the text format wants it between its quotes: \ " and newline
// escaped, and bytes that are not UTF-8 replaced by U+FFFD (a scraper rejects the
// whole file for one of them).
std::string escapeLabelValue(std::string_view value);

// A sample value: shortest text that reads back as the same double; NaN, +Inf, -Inf.
std::string formatSampleValue(double value);

}  // namespace hx::modems
