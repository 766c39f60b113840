// Reading and checking the modem preferences record.
#include "report/preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_read.h"
#include "platform/settings.h"

namespace {

constexpr size_t kRecordSize = 25;

// Up to `size` bytes from the start of `fd`; fewer only at end of file or on error.
size_t readUpTo(int fd, void *buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char *>(buffer) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

}  // namespace

extern "C" int32_t ReadPreferences(uint8_t *record) {
    // Close-on-exec: the descriptor must not leak into children started meanwhile.
    // Not waiting in open and refusing anything but a regular file: a FIFO put
    // there must not hang the caller.
    hx::UniqueFD fd = hx::openForReading(hx::settings::modemPrefsPath());
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    uint8_t bytes[kRecordSize + sizeof(int32_t)];
    const size_t got = readUpTo(fd.get(), bytes, sizeof bytes);
    fd.reset();
    // As before: the caller's buffer holds what was read of the record.
    std::memcpy(record, bytes, std::min(got, kRecordSize));
    if (got < sizeof bytes) return 0;
    int32_t checksum = 0;
    std::memcpy(&checksum, bytes + kRecordSize, sizeof checksum);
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
