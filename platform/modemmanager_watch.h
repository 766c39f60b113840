// ModemManager followed on a run loop: the daemon coming and going, modems added
// and removed, their properties and their SIMs' changing, from bus signals alone.
//
// Match rules only (NameOwnerChanged for the name, InterfacesAdded/Removed on the
// manager, PropertiesChanged under its path namespace); every method call goes out
// with auto-start off, so nothing ever starts the daemon. Signals from anybody but
// the name's current owner are ignored. When the daemon is (or comes) up, its
// modems are read once (GetManagedObjects, then each SIM's GetAll); later, only
// signals move the values. A new modem is told once its SIM has been read.
//
// The connection is private (sd_bus_open_system; DBUS_SYSTEM_BUS_ADDRESS picks the
// bus) and is one run-loop source with a timer for sd-bus's own time limits: no
// thread. Everything, the handler included, runs on the thread of the run loop
// passed to create(); the object must be destroyed on that thread too.
// Failure: create() gives null with the reason; a connection lost later is told
// once through Update::BusLost, after which the watch is quiet.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/modemmanager.h"
#include "platform/run_loop.h"

namespace hx::modemmanager {

class Watch {
public:
    enum class Update {
        Ready,       // once, first: what was there at the start is in modems()
        DaemonUp,    // the name has an owner again; Enumerated follows
        Enumerated,  // its modems have been read again: modems() holds them all
        DaemonDown,  // the owner went away: every modem is forgotten (none told apart)
        Added,       // path: a new modem, with its SIM when it has one
        Removed,     // path
        Changed,     // path: properties of the modem or its SIM moved
        BusLost,     // the bus connection broke: every modem is forgotten, nothing follows
    };
    using Handler = std::function<void(Update update, const std::string &path)>;

    static std::unique_ptr<Watch> create(RunLoop &loop, Handler handler, std::string *error = nullptr,
                                         std::chrono::milliseconds perCall = std::chrono::milliseconds(1000));
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    bool daemonRunning() const;
    // The modems told so far (Added and not Removed), by object path.
    const std::map<std::string, ModemInfo> &modems() const;
    // The modem of that path, or null.
    const ModemInfo *modem(const std::string &path) const;

    struct Impl;

private:
    explicit Watch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace hx::modemmanager
