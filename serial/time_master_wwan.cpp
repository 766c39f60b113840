// Uptime in 32-bit milliseconds, the stopwatch and timeleft.
#include "serial/time_master_wwan.h"

#include "platform/clock.h"

extern "C" struct timeval *timeleft(struct timeval *tv) {
    if (!tv) return tv;
    gettimeofday(tv, nullptr);
    tv->tv_sec += 1;
    return tv;
}

uint32_t TimeMasterWWAN::systemTimeInMilliseconds() {
    // The boot-time clock already counts milliseconds, so the microsecond branch of
    // a signed duration never arises; truncation to 32 bits is the counter's wrap.
    return static_cast<uint32_t>(hx::uptimeMilliseconds());
}

void TimeMasterWWAN::startStopWatch() { startTime_ = systemTimeInMilliseconds(); }

uint32_t TimeMasterWWAN::endStopWatch() {
    timeDifference_ = systemTimeInMilliseconds() - startTime_;  // unsigned: wraps
    return timeDifference_;
}
