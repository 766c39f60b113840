// ISO country codes by MCC from the bundle's table.
#include "modems/country_table.h"

namespace hx::modems {

// Builds a map from MCC to ISO code once, then answers lookups from it. Codes from the list and
// the single number go through the same 0 to 999 check, and emplace keeps the first country that
// claims a code. The operator lookup reduces its text to an MCC and reuses the plain lookup.
CountryTable::CountryTable(const ArrayPtr &countries) {
    if (!countries) return;
    for (const auto &item : *countries) {
        auto entry = as<Dictionary>(item);
        if (!entry) continue;
        auto iso = entry->getString("iso");
        if (!iso || iso->empty()) continue;
        auto add = [&](const ObjectPtr &o) {
            if (auto n = as<Number>(o); n && n->intValue() >= 0 && n->intValue() <= 999)
                byMcc_.emplace(static_cast<int>(n->intValue()), *iso);
        };
        if (auto all = entry->getAs<Array>("mccs"))
            for (const auto &m : *all) add(m);
        add(entry->get("mcc"));
    }
}

std::optional<std::string> CountryTable::isoForMcc(int mcc) const {
    auto it = byMcc_.find(mcc);
    if (it == byMcc_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> CountryTable::isoForOperatorCode(std::string_view code) const {
    // MCC+MNC is five or six digits.
    if (code.size() < 5 || code.size() > 6) return std::nullopt;
    for (char c : code)
        if (c < '0' || c > '9') return std::nullopt;
    // "26201" gives 2*100 + 6*10 + 2 = 262; the MNC digits are checked but not used.
    return isoForMcc((code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0'));
}

}  // namespace hx::modems
