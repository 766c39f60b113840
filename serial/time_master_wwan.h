// Uptime clock, stopwatch and timestamped entries of the serial data event log.
//
// Threads: a TimeMasterWWAN or a log entry is used by one thread at a time;
// systemTimeInMilliseconds and timeleft may be called from any thread.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/value.h"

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

// Which way an entry's bytes went: a secret that one direction began must not be
// ended by a line end of the other, so readers of the log keep them apart.
enum class LogDirection { Unknown, Written, Read };

class DataHandlerLogEntryWWAN {
public:
    // An entry for `data` (shared, not copied), stamped with the uptime and date of now.
    static std::shared_ptr<DataHandlerLogEntryWWAN> logEntryWithData(hx::DataPtr data,
                                                                     LogDirection direction = LogDirection::Unknown);
    explicit DataHandlerLogEntryWWAN(hx::DataPtr data, LogDirection direction = LogDirection::Unknown);  // initWithData

    // "<uptime %.3f> : <hex>", "<date> : <hex>", "<uptime %.3f> : <bytes as text>",
    // "<date> : <bytes as text>". Text is one character per byte, unchanged.
    std::string hexDescriptionWithUpTime() const;
    std::string hexDescriptionWithDate() const;
    std::string stringDescriptionWithUpTime() const;
    std::string stringDescriptionWithDate() const;

    float logUpTimeStamp() const { return logUpTimeStamp_; }
    void setLogUpTimeStamp(float seconds) { logUpTimeStamp_ = seconds; }
    hx::DatePtr logDateTimeStamp() const { return logDateTimeStamp_; }
    void setLogDateTimeStamp(hx::DatePtr d) { logDateTimeStamp_ = std::move(d); }
    hx::DataPtr logData() const { return logData_; }
    void setLogData(hx::DataPtr d) { logData_ = std::move(d); }
    LogDirection direction() const { return direction_; }
    void setDirection(LogDirection d) { direction_ = d; }

private:
    float logUpTimeStamp_ = 0;
    hx::DatePtr logDateTimeStamp_;
    hx::DataPtr logData_;
    LogDirection direction_ = LogDirection::Unknown;
};
