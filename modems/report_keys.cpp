// Record values under the report's keys.
#include "modems/report_keys.h"

#include <cmath>

namespace hx::modems {

// Copies a record's values into a new dictionary under the report's keys. Text goes through one
// helper that skips empty strings, and the signal strength comes last, so an rssi that is no
// number can return early without losing the rest.
DictionaryPtr dynamicReportProperties(const ModemRecord &r) {
    auto d = Dictionary::make();
    auto text = [&](const char *reportKey, std::string_view field) {
        std::string v = r.text(field);
        if (!v.empty()) d->set(reportKey, String::make(v));
    };
    text("IMEI", key::kImei);
    text("IMSI", key::kImsi);
    text("ICCID", key::kIccid);
    text("ModemSW", key::kFirmware);
    text("hxwwan_fwvers", key::kFirmware);
    text("Hardware Version", key::kHardwareRevision);
    // The fallback depends on whether the field exists, not on its text: an operator name that is
    // present but empty does not bring in the SIM's name.
    text("NETWORK_NAME", r.get(key::kOperatorName) ? key::kOperatorName : key::kSimOperatorName);
    text("SERVICE_STATE", r.get(key::kRegistration) ? key::kRegistration : key::kState);
    text("POWER_STATE", key::kPowerState);
    text("hxwwan_countrycode", key::kCountryCode);

    std::string maker = r.text(key::kManufacturer), model = r.text(key::kModel);
    std::string name = maker.empty() ? model : model.empty() ? maker : maker + " " + model;
    if (!name.empty()) d->set("DEVICE_NAME", String::make(name));

    if (const Field *f = r.get(key::kRssiDbm)) {
        double v = 0;
        if (auto *real = std::get_if<double>(&f->value)) v = *real;
        else if (auto *whole = std::get_if<int64_t>(&f->value)) v = double(*whole);
        else return d;
        // lround takes halves away from zero: -70.5 becomes -71.
        if (std::isfinite(v)) d->set("RSSI", Number::make(int64_t(std::lround(v))));
    }
    return d;
}

}  // namespace hx::modems
