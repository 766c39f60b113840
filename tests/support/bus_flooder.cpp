// A flooding ModemManager on a private bus.
#include "tests/support/bus_flooder.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace hxtest {

namespace {

constexpr const char *kName = "org.freedesktop.ModemManager1";
constexpr const char *kManager = "/org/freedesktop/ModemManager1";
constexpr const char *kModemInterface = "org.freedesktop.ModemManager1.Modem";
// Messages written ahead of the bus before the flooder waits for it to take them.
constexpr uint64_t kQueueAhead = 1024;

int onManager(sd_bus_message *m, void *userdata, sd_bus_error *) {
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) return 0;
    const auto &device = *static_cast<const std::string *>(userdata);
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_append(reply, "a{oa{sa{sv}}}", 1, BusFlooder::kModemPath, 2, kModemInterface, 7,
                                  "Manufacturer", "s", "Quectel", "Model", "s", "EC25", "Device", "s", device.c_str(),
                                  "Revision", "s", "start", "State", "i", 8, "Sim", "o", "/", "SignalQuality", "(ub)",
                                  50u, 1, "org.freedesktop.ModemManager1.Modem.Modem3gpp", 0);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

}  // namespace

BusFlooder::BusFlooder(const std::string &address, const std::string &device) : device_(device) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
        error_ = "cannot connect to the bus";
        return;
    }
    if (sd_bus_add_object(bus_, nullptr, kManager, onManager, &device_) < 0) {
        error_ = "cannot serve the manager object";
        return;
    }
    int r = sd_bus_request_name(bus_, kName, 0);
    if (r < 0) {
        error_ = std::string("cannot own the name: ") + std::strerror(-r);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

BusFlooder::~BusFlooder() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    // Not flushed: what the bus has not taken yet is nobody's loss.
    if (bus_) sd_bus_close_unref(bus_);
}

void BusFlooder::flood(const std::string &prefix, uint64_t count) {
    std::lock_guard lock(mutex_);
    prefix_ = prefix;
    next_ = 1;
    last_ = count;
    flooding_ = true;
}

void BusFlooder::pause() {
    std::lock_guard lock(mutex_);
    flooding_ = false;
}

bool BusFlooder::waitSent(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return done_.wait_for(lock, bound, [this] { return !flooding_; });
}

bool BusFlooder::sendOne() {
    std::string value;
    {
        std::lock_guard lock(mutex_);
        if (!flooding_) return false;
        value = prefix_ + std::to_string(next_);
        if (last_ != 0 && next_ == last_) {
            flooding_ = false;
            done_.notify_all();
        }
        ++next_;
    }
    sd_bus_message *m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, kModemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    if (r >= 0) r = sd_bus_message_append(m, "sa{sv}as", kModemInterface, 1, "Revision", "s", value.c_str(), 0);
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    if (r >= 0) ++sent_;
    return r >= 0;
}

void BusFlooder::run() {
    while (!quit_) {
        int r;
        // Answers the calls and writes what the socket takes.
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) break;
        uint64_t queued = 0;
        if (sd_bus_get_n_queued_write(bus_, &queued) >= 0 && queued < kQueueAhead) {
            bool any = false;
            for (int i = 0; i < 64 && sendOne(); ++i) any = true;
            if (any) continue;
        }
        // The bus is behind (or there is nothing to send): wait until it can take
        // more, a call comes, or a while has passed to look at the orders again.
        sd_bus_wait(bus_, 20'000);
    }
    std::lock_guard lock(mutex_);
    flooding_ = false;
    done_.notify_all();
}

}  // namespace hxtest
