// Clocks and the file-exists test.
#pragma once

#include <cstdint>
#include <string>

namespace hx {

// Milliseconds since system start (CLOCK_BOOTTIME: counts suspend, never jumps with
// the wall clock).
uint64_t uptimeMilliseconds();
// The same clock in seconds, with sub-millisecond resolution.
double uptimeSeconds();
// Wall-clock time in seconds since the Unix epoch.
double wallSeconds();

// True when a file, directory or anything else exists at the path (stat succeeds).
bool fileExists(const std::string &path);

}  // namespace hx
