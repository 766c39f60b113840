// Record values under the report's keys.
#include "modems/report_keys.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "modems/field_table.h"

namespace hx::modems {

namespace {

constexpr std::array<std::string_view, 21> kRequired{
    "Device",        "SKU",         "Hardware Version", "hxwwan_fwvers", "hxwwan_interfacetype",
    "Driver Name",   "Driver Version", "hxwwan_countrycode", "NETWORK_NAME", "RSSI",
    "SERVICE_STATE", "DEVICE_NAME", "HW_VERSION",       "ICCID",         "IMEI",
    "IMSI",          "Manufacturer", "Model",           "ModemSW",       "POWER_STATE",
    "Serial#",
};

ObjectPtr valueOf(const FieldValue &v, bool whole) {
    if (auto *s = std::get_if<std::string>(&v)) return String::make(*s);
    if (auto *i = std::get_if<int64_t>(&v)) return Number::make(*i);
    if (auto *d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d)) return nullptr;
        return whole ? Number::make(int64_t(std::lround(*d))) : Number::makeDouble(*d);
    }
    if (auto *b = std::get_if<bool>(&v)) return Boolean::make(*b);
    auto list = Array::make();
    for (const auto &item : std::get<std::vector<std::string>>(v)) list->append(String::make(item));
    return list;
}

// The row's value in the record, as the report shows it; null when it has none or
// when (for a modem with a registry entry) the value is the registry's own.
ObjectPtr reportValue(const ModemRecord &r, const fields::Row &row) {
    if (row.scope == fields::Scope::Member) {
        if (row.key == "interface") return r.interface.empty() ? nullptr : String::make(r.interface);
        // A registry entry's drivers are the registry's, which published its "Driver
        // Name" or none.
        if (row.key == "drivers")
            return r.published || r.drivers.empty() ? nullptr : String::make(r.drivers.front());
        return nullptr;
    }
    const Field *f = r.get(row.key);
    if (!f) return nullptr;
    if (r.published && f->source == Source::Registry) return nullptr;
    return valueOf(f->value, row.reportWhole);
}

}  // namespace

std::span<const std::string_view> requiredReportKeys() { return kRequired; }

bool isRequiredReportKey(std::string_view key) {
    return std::find(kRequired.begin(), kRequired.end(), key) != kRequired.end();
}

DictionaryPtr reportProperties(const ModemRecord &r) {
    auto d = Dictionary::make();
    if (r.published)
        for (const auto &[k, v] : r.published->entries())
            if (isRequiredReportKey(k)) d->set(k, v);
    for (const fields::Row &row : fields::table()) {
        if (row.scope != fields::Scope::Record && row.scope != fields::Scope::Member) continue;
        for (auto reportKey : row.report) {
            if (reportKey.empty() || d->contains(std::string(reportKey))) continue;
            if (ObjectPtr v = reportValue(r, row)) d->set(std::string(reportKey), v);
        }
    }
    return d;
}

}  // namespace hx::modems
