// One timestamped entry of the serial data event log: the bytes that went over
// the line, with the uptime and the date they were logged at.
//
// Threads: an entry is used by one thread at a time.
#pragma once

#include <memory>
#include <string>

#include "platform/value.h"

class DataHandlerLogEntryWWAN {
public:
    // An entry for `data` (shared, not copied), stamped with the uptime and date of now.
    static std::shared_ptr<DataHandlerLogEntryWWAN> logEntryWithData(hx::DataPtr data);
    explicit DataHandlerLogEntryWWAN(hx::DataPtr data);  // initWithData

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

private:
    float logUpTimeStamp_ = 0;
    hx::DatePtr logDateTimeStamp_;
    hx::DataPtr logData_;
};
