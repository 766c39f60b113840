// InhibitDevice on a connection of our own: the inhibition is the connection's.
#include "platform/modemmanager_inhibit.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>

namespace hx::modemmanager {

namespace {

constexpr const char *kService = "org.freedesktop.ModemManager1";
constexpr const char *kManagerPath = "/org/freedesktop/ModemManager1";
constexpr const char *kModemInterface = "org.freedesktop.ModemManager1.Modem";

std::string failure(const sd_bus_error &error, int r) {
    if (sd_bus_error_is_set(&error) && error.message) return error.message;
    return std::strerror(-r);
}

}  // namespace

struct Inhibition::Bus {
    sd_bus *bus = nullptr;
    ~Bus() {
        if (bus) sd_bus_flush_close_unref(bus);
    }
};

std::unique_ptr<Inhibition> Inhibition::create(const std::string &modemPath, std::string *error,
                                               std::chrono::milliseconds timeout) {
    std::unique_ptr<Inhibition> inhibition(new Inhibition);
    inhibition->bus_ = std::make_unique<Bus>();
    inhibition->timeout_ = timeout;
    int r = sd_bus_open_system(&inhibition->bus_->bus);
    if (r < 0) {
        *error = std::string("no system bus: ") + std::strerror(-r);
        return nullptr;
    }
    const uint64_t usec = static_cast<uint64_t>(timeout.count()) * 1000;
    sd_bus_error busError{};  // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message *reply = nullptr;
    r = sd_bus_message_new_method_call(inhibition->bus_->bus, &reply, kService, modemPath.c_str(),
                                       "org.freedesktop.DBus.Properties", "Get");
    sd_bus_message *answer = nullptr;
    if (r >= 0) r = sd_bus_message_append(reply, "ss", kModemInterface, "Device");
    if (r >= 0) r = sd_bus_call(inhibition->bus_->bus, reply, usec, &busError, &answer);
    sd_bus_message_unref(reply);
    const char *device = nullptr;
    if (r >= 0) r = sd_bus_message_read(answer, "v", "s", &device);
    if (r >= 0 && device) inhibition->uid_ = device;
    sd_bus_message_unref(answer);
    if (r < 0 || inhibition->uid_.empty()) {
        *error = "ModemManager did not say which device the modem is (" +
                 (r < 0 ? failure(busError, r) : std::string("no Device")) + ")";
        sd_bus_error_free(&busError);
        return nullptr;
    }
    sd_bus_message *call = nullptr;
    r = sd_bus_message_new_method_call(inhibition->bus_->bus, &call, kService, kManagerPath, kService, "InhibitDevice");
    if (r >= 0) r = sd_bus_message_append(call, "sb", inhibition->uid_.c_str(), 1);
    if (r >= 0) r = sd_bus_call(inhibition->bus_->bus, call, usec, &busError, nullptr);
    sd_bus_message_unref(call);
    if (r < 0) {
        *error = "ModemManager did not let go of the modem: " + failure(busError, r);
        sd_bus_error_free(&busError);
        return nullptr;
    }
    sd_bus_error_free(&busError);
    return inhibition;
}

Inhibition::~Inhibition() {
    if (!bus_ || !bus_->bus || uid_.empty()) return;
    // Closing the connection alone gives the modem back as well; asking first
    // makes it come back before we are gone.
    sd_bus_error busError{};  // SD_BUS_ERROR_NULL, without its C compound literal
    (void)sd_bus_call_method(bus_->bus, kService, kManagerPath, kService, "InhibitDevice", &busError, nullptr, "sb",
                             uid_.c_str(), 0);
    sd_bus_error_free(&busError);
}

}  // namespace hx::modemmanager
