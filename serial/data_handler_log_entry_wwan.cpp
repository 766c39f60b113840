// Log entries: their stamps, and their four descriptions.
#include "serial/data_handler_log_entry_wwan.h"

#include <charconv>

#include "platform/clock.h"

std::shared_ptr<DataHandlerLogEntryWWAN> DataHandlerLogEntryWWAN::logEntryWithData(hx::DataPtr data, LogDirection direction) {
    return std::make_shared<DataHandlerLogEntryWWAN>(std::move(data), direction);
}

DataHandlerLogEntryWWAN::DataHandlerLogEntryWWAN(hx::DataPtr data, LogDirection direction)
    // Not the 32-bit counter as a float: at ten days its step is 1/16 s, and it
    // wraps at 49.7 days.
    : logUpTimeStamp_(static_cast<double>(hx::uptimeMilliseconds()) / 1000.0),
      logDateTimeStamp_(hx::Date::now()),
      logData_(std::move(data)),
      direction_(direction) {}

namespace {

std::string upTimeText(double seconds) {
    // "%.3f" as the C locale writes it: a program that follows the user's locale
    // (setlocale) would otherwise get "12,500" where the format says 12.500.
    char buf[64];
    const auto end = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
    return std::string(buf, end.ptr);
}

// A null date or null data prints as "(null)", since the constructor and the setters accept null.
std::string dateText(const hx::DatePtr &d) { return d ? d->description() : "(null)"; }
std::string hexText(const hx::DataPtr &d) { return d ? d->description() : "(null)"; }
std::string bytesText(const hx::DataPtr &d) {
    // Built from the byte range, so a zero byte inside the data does not cut the text short.
    return d ? std::string(d->bytes().begin(), d->bytes().end()) : "(null)";
}

std::string join(const std::string &a, const std::string &b) { return a + " : " + b; }

}  // namespace

std::string DataHandlerLogEntryWWAN::hexDescriptionWithUpTime() const {
    return join(upTimeText(logUpTimeStamp_), hexText(logData_));
}
std::string DataHandlerLogEntryWWAN::hexDescriptionWithDate() const {
    return join(dateText(logDateTimeStamp_), hexText(logData_));
}
std::string DataHandlerLogEntryWWAN::stringDescriptionWithUpTime() const {
    return join(upTimeText(logUpTimeStamp_), bytesText(logData_));
}
std::string DataHandlerLogEntryWWAN::stringDescriptionWithDate() const {
    return join(dateText(logDateTimeStamp_), bytesText(logData_));
}
