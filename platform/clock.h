// Clocks: uptime (boot-time clock) and wall time.
#pragma once

#include <cstdint>

namespace hx {

// Milliseconds since system start (CLOCK_BOOTTIME: counts suspend, never jumps with
// the wall clock).
uint64_t uptimeMilliseconds();
// The same clock in seconds, with sub-millisecond resolution.
double uptimeSeconds();
// Wall-clock time in seconds since the Unix epoch.
double wallSeconds();

}  // namespace hx
