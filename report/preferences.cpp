// Reading and checking the modem preferences record.
#include "report/preferences.h"

#include <cstdio>
#include <memory>

#include "platform/settings.h"

namespace {

constexpr size_t kRecordSize = 25;

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

}  // namespace

extern "C" int32_t ReadPreferences(uint8_t *record) {
    // "e": the descriptor must not leak into children started meanwhile.
    File file(std::fopen(hx::settings::modemPrefsPath().c_str(), "re"));
    if (!file) return 0;
    int32_t checksum = 0;
    if (std::fread(record, kRecordSize, 1, file.get()) != 1) return 0;
    if (std::fread(&checksum, sizeof checksum, 1, file.get()) != 1) return 0;
    file.reset();
    // Unsigned arithmetic wraps by definition; the signed bytes convert modulo 2^32.
    uint32_t remainder = static_cast<uint32_t>(checksum);
    for (size_t i = 0; i < kRecordSize; ++i)
        remainder -= static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(record[i])));
    return remainder == 0 ? 1 : 0;
}

extern "C" int8_t GetDashCountryCodeFromPrefs(uint8_t *countryCode) {
    uint8_t record[kRecordSize] = {};
    int32_t result = ReadPreferences(record);
    if (result == 1) *countryCode = record[0];
    return static_cast<int8_t>(result);
}
