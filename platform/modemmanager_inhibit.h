// ModemManager letting go of one modem while we talk to it: InhibitDevice(uid,
// true) on a system bus connection of our own, held for as long as the
// inhibition lives. The daemon ends an inhibition when the connection that asked
// for it goes away, so a crash gives the modem back too; the destructor asks for
// it back at once (InhibitDevice(uid, false)) and closes the connection.
//
// Threads: the caller's; one inhibition per object. Failure: create() returns
// null with the one-line reason (no bus, no such modem, the daemon's refusal).
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace hx::modemmanager {

class Inhibition {
public:
    // Inhibits the modem at ModemManager's object path `modemPath` (its Device
    // property is the uid the daemon wants); waits at most `timeout` per call.
    static std::unique_ptr<Inhibition> create(const std::string &modemPath, std::string *error,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~Inhibition();
    Inhibition(const Inhibition &) = delete;
    Inhibition &operator=(const Inhibition &) = delete;

    const std::string &uid() const { return uid_; }

private:
    Inhibition() = default;
    struct Bus;
    std::unique_ptr<Bus> bus_;
    std::string uid_;
    std::chrono::milliseconds timeout_{};
};

}  // namespace hx::modemmanager
