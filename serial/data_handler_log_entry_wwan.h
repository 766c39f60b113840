// One timestamped entry of the serial data event log: the bytes that went over
// the line, with the uptime and the date they were logged at.
//
// Threads: an entry is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/value.h"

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

    // Seconds since system start, from the 64-bit millisecond clock: the three
    // decimals printed stay true at any uptime, and it does not wrap.
    double logUpTimeStamp() const { return logUpTimeStamp_; }
    void setLogUpTimeStamp(double seconds) { logUpTimeStamp_ = seconds; }
    hx::DatePtr logDateTimeStamp() const { return logDateTimeStamp_; }
    void setLogDateTimeStamp(hx::DatePtr d) { logDateTimeStamp_ = std::move(d); }
    hx::DataPtr logData() const { return logData_; }
    void setLogData(hx::DataPtr d) { logData_ = std::move(d); }
    LogDirection direction() const { return direction_; }
    void setDirection(LogDirection d) { direction_ = d; }

private:
    double logUpTimeStamp_ = 0;
    hx::DatePtr logDateTimeStamp_;
    hx::DataPtr logData_;
    LogDirection direction_ = LogDirection::Unknown;
};
