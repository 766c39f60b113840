// Fuzz target: the preferences reader, on a real file holding the input, says 1
// exactly when the first 29 bytes are a record with a matching checksum, and
// then the country code is byte 0.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "report/preferences.h"

namespace {

int file = -1;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    file = memfd_create("prefs", MFD_CLOEXEC);
    if (file < 0) std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(file);
    setenv("HXWWAN_MODEM_PREFS", path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    bool want = false;
    if (size >= 29) {
        uint32_t sum = 0;
        for (size_t i = 0; i < 25; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[i])));
        uint32_t checksum;
        std::memcpy(&checksum, data + 25, sizeof checksum);
        want = sum == checksum;
    }
    uint8_t record[25];
    if (ReadPreferences(record) != (want ? 1 : 0)) std::abort();
    uint8_t code = 0xEE;
    const int8_t got = GetDashCountryCodeFromPrefs(&code);
    if (got != (want ? 1 : 0) || (want ? code != data[0] : code != 0xEE)) std::abort();
    if (want && std::memcmp(record, data, 25) != 0) std::abort();
    return 0;
}
