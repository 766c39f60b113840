// Uptime clock and stopwatch of the serial layer.
//
// Threads: a TimeMasterWWAN is used by one thread at a time;
// systemTimeInMilliseconds and timeleft may be called from any thread.
#pragma once

#include <sys/time.h>

#include <cstdint>

// One second from now, as a time of day: fills *tv with gettimeofday and adds one
// second; returns tv. What *tv held before is ignored.
extern "C" struct timeval *timeleft(struct timeval *tv);

class TimeMasterWWAN {
public:
    // Milliseconds since system start, wrapping at 2^32 (about 49.7 days).
    static uint32_t systemTimeInMilliseconds();

    void startStopWatch();
    // Milliseconds since startStopWatch, in wrapping 32-bit arithmetic (so a wrap of
    // the counter in between still gives the elapsed time); stored in timeDifference.
    uint32_t endStopWatch();

    uint32_t startTime() const { return startTime_; }
    void setStartTime(uint32_t v) { startTime_ = v; }
    uint32_t endTime() const { return endTime_; }
    void setEndTime(uint32_t v) { endTime_ = v; }
    uint32_t timeDifference() const { return timeDifference_; }
    void setTimeDifference(uint32_t v) { timeDifference_ = v; }

private:
    uint32_t startTime_ = 0;
    uint32_t endTime_ = 0;
    uint32_t timeDifference_ = 0;
};
