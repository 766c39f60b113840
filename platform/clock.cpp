// Clocks on clock_gettime; file existence on stat.
#include "platform/clock.h"

#include <time.h>

namespace hx {

// Reads the kernel's boot-time and real-time clocks, as whole milliseconds or as fractional
// seconds.
static double secondsOf(clockid_t id) {
    struct timespec ts {};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

uint64_t uptimeMilliseconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Integer arithmetic that cuts off the rest: 12 s and 345678901 ns give 12345.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

double uptimeSeconds() { return secondsOf(CLOCK_BOOTTIME); }
double wallSeconds() { return secondsOf(CLOCK_REALTIME); }

}  // namespace hx
