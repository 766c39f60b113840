// Sets of typed values: the radio picture's cells, carriers, slots and signal.
#include "modems/radio.h"

#include <algorithm>
#include <array>

namespace hx::modems {

void ValueSet::set(std::string_view key, FieldValue value) {
    if (auto *s = std::get_if<std::string>(&value); s && s->empty()) return;
    for (auto &[k, v] : values_)
        if (k == key) {
            v = std::move(value);
            return;
        }
    values_.emplace_back(std::string(key), std::move(value));
}

void ValueSet::erase(std::string_view key) {
    values_.erase(std::remove_if(values_.begin(), values_.end(), [&](const auto &kv) { return kv.first == key; }),
                  values_.end());
}

const FieldValue *ValueSet::get(std::string_view key) const {
    for (const auto &[k, v] : values_)
        if (k == key) return &v;
    return nullptr;
}

std::optional<double> ValueSet::number(std::string_view key) const {
    const FieldValue *v = get(key);
    if (!v) return std::nullopt;
    if (auto *d = std::get_if<double>(v)) return *d;
    if (auto *i = std::get_if<int64_t>(v)) return static_cast<double>(*i);
    return std::nullopt;
}

std::string ValueSet::text(std::string_view key) const {
    const FieldValue *v = get(key);
    const std::string *s = v ? std::get_if<std::string>(v) : nullptr;
    return s ? *s : std::string();
}

bool ValueSet::flag(std::string_view key) const {
    const FieldValue *v = get(key);
    const bool *b = v ? std::get_if<bool>(v) : nullptr;
    return b && *b;
}

namespace radio {

bool locatesTheModem(std::string_view key) {
    static constexpr std::array<std::string_view, 6> kKeys{"ci", "tac", "lac", "sid", "nid", "base_station_id"};
    return std::find(kKeys.begin(), kKeys.end(), key) != kKeys.end();
}

std::optional<double> channel(const ValueSet &cell) {
    for (auto k : {"earfcn", "nrarfcn", "uarfcn", "arfcn"})
        if (auto v = cell.number(k)) return v;
    return std::nullopt;
}

}  // namespace radio

namespace {
constexpr std::array<std::string_view, 6> kTechnologyOrder{"gsm", "umts", "lte", "5gnr", "cdma", "evdo"};
size_t rank(std::string_view technology) {
    auto it = std::find(kTechnologyOrder.begin(), kTechnologyOrder.end(), technology);
    return static_cast<size_t>(it - kTechnologyOrder.begin());
}
}  // namespace

ValueSet &Radio::signalOf(const std::string &technology, Source source) {
    for (auto &[t, set] : signal)
        if (t == technology) return set;
    auto at = std::find_if(signal.begin(), signal.end(), [&](const auto &e) { return rank(e.first) > rank(technology); });
    return signal.insert(at, {technology, ValueSet(source)})->second;
}

const ValueSet *Radio::signalFor(std::string_view technology) const {
    for (const auto &[t, set] : signal)
        if (t == technology) return &set;
    return nullptr;
}

void Radio::orderCells() {
    std::stable_partition(cells.begin(), cells.end(), [](const ValueSet &c) { return c.flag(radio::kServing); });
}

}  // namespace hx::modems
