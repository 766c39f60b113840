// The bundle's country table ("ModemCountryCode", "Countries"): ISO 3166 codes by
// mobile country code (MCC). Plain data; immutable after construction, so any
// thread may read it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace hx::modems {

class CountryTable {
public:
    CountryTable() = default;
    // From the "Countries" array: entries {"iso": "DE", "mcc": 262, "mccs": [...]};
    // "mccs", where present, lists every MCC of the country. Entries without an
    // ISO code or an MCC are skipped; null gives an empty table.
    explicit CountryTable(const ArrayPtr &countries);

    std::optional<std::string> isoForMcc(int mcc) const;
    // The country of an operator code (MCC+MNC, "26201"): its first three digits.
    std::optional<std::string> isoForOperatorCode(std::string_view code) const;
    size_t size() const { return byMcc_.size(); }

private:
    std::map<int, std::string> byMcc_;
};

}  // namespace hx::modems
