// A flooding ModemManager on a private bus.
#include "tests/support/bus_flooder.h"

#include <systemd/sd-bus.h>

#include <cerrno>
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
    hx::MutexLocker lock(mutex_);
    prefix_ = prefix;
    next_ = 1;
    last_ = count;
    flooding_ = true;
}

void BusFlooder::pause() {
    hx::MutexLocker lock(mutex_);
    flooding_ = false;
}

bool BusFlooder::waitSent(std::chrono::milliseconds bound) {
    hx::MutexLocker lock(mutex_);
    return done_.waitFor(lock, bound, [this] { return !flooding_; });
}

bool BusFlooder::sendOne() {
    std::string value;
    {
        hx::MutexLocker lock(mutex_);
        if (!flooding_) return false;
        value = prefix_ + std::to_string(next_);
        if (last_ != 0 && next_ == last_) {
            flooding_ = false;
            done_.notifyAll();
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
    hx::MutexLocker lock(mutex_);
    flooding_ = false;
    done_.notifyAll();
}

// --- LargeDaemon ------------------------------------------------------------

namespace {

constexpr const char *kPrefix = "/org/freedesktop/ModemManager1/";

int appendModem(sd_bus_message *m, const std::string &path, const std::string &device, const LargeDaemon::Size &size) {
    int r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
    if (r >= 0) r = sd_bus_message_append(m, "o", path.c_str());
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (r >= 0) r = sd_bus_message_append(m, "s", kModemInterface);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0)
        r = sd_bus_message_append(m, "{sv}{sv}{sv}{sv}", "Manufacturer", "s", "Quectel", "Model", "s", "EC25",
                                  "Device", "s", device.c_str(), "State", "i", 8);
    auto list = [&](const char *name, const char *kind, uint64_t count) {
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append(m, "s", name);
        if (r >= 0) r = sd_bus_message_open_container(m, 'v', "ao");
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "o");
        for (uint64_t i = 1; r >= 0 && i <= count; ++i)
            r = sd_bus_message_append(m, "o", (std::string(kPrefix) + kind + "/" + std::to_string(i)).c_str());
        for (int k = 0; k < 3 && r >= 0; ++k) r = sd_bus_message_close_container(m);
    };
    if (size.slots) {
        list("SimSlots", "SIM", size.slots);
        if (r >= 0) r = sd_bus_message_append(m, "{sv}{sv}", "Sim", "o", (std::string(kPrefix) + "SIM/1").c_str(),
                                              "PrimarySimSlot", "u", 1u);
    }
    if (size.bearers) list("Bearers", "Bearer", size.bearers);
    for (int k = 0; k < 4 && r >= 0; ++k) r = sd_bus_message_close_container(m);
    return r;
}

int onLargeManager(sd_bus_message *m, void *userdata, sd_bus_error *) {
    if (!sd_bus_message_is_method_call(m, "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) return 0;
    const auto &size = *static_cast<const LargeDaemon::Size *>(userdata);
    sd_bus_message *reply = nullptr;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
    if (r >= 0) r = appendModem(reply, std::string(kPrefix) + "Modem/0", "/virtual/large", size);
    if (r >= 0) r = sd_bus_message_close_container(reply);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

}  // namespace

struct LargeDaemonAccess {
    static int onObject(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *d = static_cast<LargeDaemon *>(userdata);
        const std::string path = sd_bus_message_get_path(m) ? sd_bus_message_get_path(m) : "";
        sd_bus_message *reply = nullptr;
        int r = 0;
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "GetAll")) {
            const bool sim = path.rfind(std::string(kPrefix) + "SIM/", 0) == 0;
            (sim ? d->simReads_ : d->bearerReads_)++;
            r = sd_bus_message_new_method_return(m, &reply);
            if (r >= 0 && sim)
                r = sd_bus_message_append(reply, "a{sv}", 3, "SimIdentifier", "s", "8949022012345678901", "Imsi", "s",
                                          "262011234567890", "Active", "b", path == std::string(kPrefix) + "SIM/1");
            else if (r >= 0)
                r = sd_bus_message_append(reply, "a{sv}", 2, "Interface", "s", "wwan0", "Connected", "b", 1);
        } else if (sd_bus_message_is_method_call(m, kModemInterface, "GetCellInfo")) {
            ++d->cellReads_;
            if (path != std::string(kPrefix) + "Modem/0")
                return sd_bus_reply_method_errorf(m, "org.freedesktop.ModemManager1.Error.Core.Unsupported",
                                                  "Cannot get cell info: not supported");
            r = sd_bus_message_new_method_return(m, &reply);
            if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "a{sv}");
            for (uint64_t i = 0; r >= 0 && i < d->size.cells; ++i)
                r = sd_bus_message_append(reply, "a{sv}", 4, "cell-type", "u", 5u, "serving", "b", i == 0, "ci", "s",
                                          "1A2D001", "earfcn", "u", static_cast<uint32_t>(1300 + i % 1000));
            if (r >= 0) r = sd_bus_message_close_container(reply);
        } else {
            return 0;
        }
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r < 0 ? r : 1;
    }
};

LargeDaemon::LargeDaemon(const std::string &address, Size s) : size(s) {
    if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0) {
        error_ = "cannot connect to the bus";
        return;
    }
    if (sd_bus_add_object(bus_, nullptr, kManager, onLargeManager, &size) < 0 ||
        sd_bus_add_fallback(bus_, nullptr, kManager, &LargeDaemonAccess::onObject, this) < 0) {
        error_ = "cannot serve the objects";
        return;
    }
    // A daemon that just left may own the name a little longer, until the bus has seen it go.
    int r = 0;
    for (int i = 0; i < 200 && (r = sd_bus_request_name(bus_, kName, 0)) == -EEXIST; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r < 0) {
        error_ = std::string("cannot own the name: ") + std::strerror(-r);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

LargeDaemon::~LargeDaemon() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_close_unref(bus_);
}

void LargeDaemon::arrive(uint64_t count) {
    hx::MutexLocker lock(mutex_);
    arrivals_ += count;
}

void LargeDaemon::flap(uint64_t count, std::chrono::milliseconds pause) {
    hx::MutexLocker lock(mutex_);
    flaps_ += 2 * count;
    flapPause_ = pause;
}

bool LargeDaemon::waitSent(std::chrono::milliseconds bound) {
    hx::MutexLocker lock(mutex_);
    return done_.waitFor(lock, bound, [this] { return arrivals_ == 0 && flaps_ == 0; });
}

bool LargeDaemon::sendOne() {
    uint64_t index = 0;
    bool add = true;
    {
        hx::MutexLocker lock(mutex_);
        if (arrivals_ > 0) {
            --arrivals_;
            index = nextArrival_++;
        } else if (flaps_ > 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now < nextFlap_) return false;
            nextFlap_ = now + flapPause_;
            --flaps_;
            index = 999999;
            add = flapAdded_ = !flapAdded_;
        } else {
            done_.notifyAll();
            return false;
        }
    }
    const std::string path = std::string(kPrefix) + "Modem/" + std::to_string(index);
    sd_bus_message *m = nullptr;
    int r = sd_bus_message_new_signal(bus_, &m, kManager, "org.freedesktop.DBus.ObjectManager",
                                      add ? "InterfacesAdded" : "InterfacesRemoved");
    if (r >= 0 && add) {
        r = sd_bus_message_append(m, "o", path.c_str());
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
        if (r >= 0) r = sd_bus_message_open_container(m, 'e', "sa{sv}");
        if (r >= 0)
            r = sd_bus_message_append(m, "sa{sv}", kModemInterface, 3, "Manufacturer", "s", "Quectel", "Model", "s",
                                      "EC25", "Device", "s", ("/virtual/m" + std::to_string(index)).c_str());
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
    } else if (r >= 0) {
        r = sd_bus_message_append(m, "oas", path.c_str(), 1, kModemInterface);
    }
    if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
    sd_bus_message_unref(m);
    return r >= 0;
}

void LargeDaemon::run() {
    while (!quit_) {
        int r;
        while ((r = sd_bus_process(bus_, nullptr)) > 0) {
        }
        if (r < 0) break;
        uint64_t queued = 0;
        if (sd_bus_get_n_queued_write(bus_, &queued) >= 0 && queued < kQueueAhead) {
            bool any = false;
            for (int i = 0; i < 64 && sendOne(); ++i) any = true;
            if (any) continue;
        }
        bool paced = false;
        {
            hx::MutexLocker lock(mutex_);  // flap() sets the pause from the test's thread
            paced = flapPause_.count() > 0;
        }
        sd_bus_wait(bus_, paced ? 1'000 : 20'000);
    }
    hx::MutexLocker lock(mutex_);
    arrivals_ = flaps_ = 0;
    done_.notifyAll();
}

}  // namespace hxtest
