// The probe's vendor radio commands and what they give the record.
#include "modems/probe_radio.h"

#include <algorithm>
#include <set>

#include "atcommand/final_result_code.h"
#include "modems/at_answers.h"
#include "modems/radio_answers.h"

namespace hx::modems::probe {

namespace {

namespace ra = hx::modems::radio_answers;

// "AT+QENG" of "AT+QENG=\"servingcell\"", "AT!GSTATUS" of "AT!GSTATUS?".
std::string baseOf(const std::string &command) { return command.substr(0, command.find_first_of("=?")); }

bool refused(const std::string &answer) {
    if (answers::cmeError(answer)) return true;
    for (const auto &line : {std::string("ERROR"), std::string("+CME ERROR"), std::string("+CMS ERROR")})
        if (answer.find("\n" + line) != std::string::npos || answer.rfind(line, 0) == 0) return true;
    return false;
}

void addBand(std::vector<std::string> &bands, const ValueSet &set) {
    std::string band = set.text(radio::kBand);
    if (!band.empty() && std::find(bands.begin(), bands.end(), band) == bands.end()) bands.push_back(band);
}

}  // namespace

void askVendorRadio(const Ask &ask, const std::string &manufacturer, const std::vector<ValueSet> &located,
                    ModemRecord &r) {
    Radio &radio = r.radio;
    std::vector<ValueSet> cells = located;
    std::optional<double> temperature;
    std::set<std::string> refusedCommands;
    for (const auto &vendor : ra::vendorRadioCommands(manufacturer)) {
        const std::string base = baseOf(vendor.command);
        if (refusedCommands.count(base)) continue;
        const auto answer = ask(vendor.command);
        if (!answer) break;  // out of time, or the port went away
        if (refused(*answer)) {
            refusedCommands.insert(base);
            continue;
        }
        ra::Reading reading = vendor.read(*answer);
        ra::mergeCells(cells, reading.cells);
        if (radio.carriers.empty()) radio.carriers = std::move(reading.carriers);
        if (reading.temperatureC && (!temperature || *reading.temperatureC > *temperature))
            temperature = reading.temperatureC;
    }
    ra::mergeCells(radio.cells, cells);

    std::vector<std::string> bands;
    for (const auto &c : radio.cells)
        if (c.flag(radio::kServing)) addBand(bands, c);
    for (const auto &c : radio.carriers) addBand(bands, c);
    if (!r.get(key::kBands)) r.set(key::kBands, bands, Source::Probe);
    if (temperature && !r.get(key::kTemperature)) r.set(key::kTemperature, *temperature, Source::Probe);

    // A serving cell's measurements are its technology's signal where +CESQ gave none.
    for (const auto &c : radio.cells) {
        if (!c.flag(radio::kServing) || c.text(radio::kType).empty()) continue;
        const ValueSet *known = radio.signalFor(c.text(radio::kType));
        ValueSet add(Source::Probe);
        for (auto k : {"rssi_dbm", "rsrp_dbm", "rsrq_db", "sinr_db", "rscp_dbm", "ecio_db"})
            if (!known || !known->get(k))
                if (auto v = c.number(k)) add.set(k, *v);
        if (add.empty()) continue;
        ValueSet &signal = radio.signalOf(c.text(radio::kType), Source::Probe);
        for (const auto &[k, v] : add.values()) signal.set(k, v);
    }
}

}  // namespace hx::modems::probe
