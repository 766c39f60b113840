// Record values under the report's keys.
#include "modems/report_keys.h"

#include <cmath>

namespace hx::modems {

namespace {

ObjectPtr valueOf(const FieldValue &v) {
    if (auto *s = std::get_if<std::string>(&v)) return String::make(*s);
    if (auto *i = std::get_if<int64_t>(&v)) return Number::make(*i);
    if (auto *d = std::get_if<double>(&v)) return std::isfinite(*d) ? Number::makeDouble(*d) : nullptr;
    if (auto *b = std::get_if<bool>(&v)) return Boolean::make(*b);
    auto list = Array::make();
    for (const auto &item : std::get<std::vector<std::string>>(v)) list->append(String::make(item));
    return list;
}

}  // namespace

DictionaryPtr reportProperties(const ModemRecord &r) {
    auto d = Dictionary::make();
    auto put = [&](const char *reportKey, std::string_view field) {
        if (const Field *f = r.get(field))
            if (auto v = valueOf(f->value)) d->set(reportKey, v);
    };
    auto first = [&](std::initializer_list<std::string_view> fields) {
        for (auto f : fields)
            if (r.get(f)) return f;
        return *fields.begin();
    };
    put("Manufacturer", key::kManufacturer);
    put("Model", key::kModel);
    put("Serial#", key::kSerial);
    put("HW_VERSION", key::kUsbRevision);
    put("Hardware Version", key::kHardwareRevision);
    put("ModemSW", key::kFirmware);
    put("hxwwan_fwvers", key::kFirmware);
    put("IMEI", key::kImei);
    put("IMSI", key::kImsi);
    put("ICCID", key::kIccid);
    put("NETWORK_NAME", first({key::kOperatorName, key::kSimOperatorName}));
    put("SERVICE_STATE", first({key::kRegistration, key::kState, key::kServiceState}));
    put("POWER_STATE", key::kPowerState);
    put("hxwwan_countrycode", key::kCountryCode);
    put("Device", key::kDevice);
    put("SKU", key::kSku);
    put("Driver Version", key::kDriverVersion);

    if (r.get(key::kDeviceName)) {
        put("DEVICE_NAME", key::kDeviceName);
    } else {
        std::string maker = r.text(key::kManufacturer), model = r.text(key::kModel);
        std::string name = maker.empty() ? model : model.empty() ? maker : maker + " " + model;
        if (!name.empty()) d->set("DEVICE_NAME", String::make(name));
    }
    if (!r.interface.empty()) d->set("hxwwan_interfacetype", String::make(r.interface));
    if (r.get(key::kDriverName))
        put("Driver Name", key::kDriverName);
    else if (!r.drivers.empty())
        d->set("Driver Name", String::make(r.drivers.front()));

    if (const Field *f = r.get(key::kRssiDbm)) {
        if (auto *whole = std::get_if<int64_t>(&f->value)) {
            d->set("RSSI", Number::make(*whole));
        } else if (auto *real = std::get_if<double>(&f->value); real && std::isfinite(*real)) {
            d->set("RSSI", Number::make(int64_t(std::lround(*real))));
        }
    }
    return d;
}

}  // namespace hx::modems
