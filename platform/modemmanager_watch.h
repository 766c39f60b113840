// ModemManager followed on a run loop: the daemon coming and going, modems added
// and removed, their properties and their SIMs' changing, from bus signals alone.
//
// Match rules only (NameOwnerChanged for the name, InterfacesAdded/Removed on the
// manager, PropertiesChanged under its path namespace); every method call goes out
// with auto-start off, so nothing ever starts the daemon. Signals from anybody but
// the name's current owner are ignored. When the daemon is (or comes) up, its
// modems are read once (GetManagedObjects, then for each modem the questions
// gather() asks: every SIM, the cells, every bearer, read by the same code); later,
// signals move the values (SIMs and bearers have PropertiesChanged of their own; a
// Sim, SimSlots or Bearers change asks about what is new). A new modem is told once
// those questions are answered (or timed out), so its first record is the one
// gather() gives. Cells have no signal: a told modem's GetCellInfo is asked again
// when its properties move (one call in flight per modem; a modem that refuses it is
// not asked again), and a different answer is a Changed. All that is kept of a
// modem goes with it.
// A daemon that does not list its modems (no answer within the call limit, or an
// error) is asked again after a pause that doubles from `retryFirst` to at most
// `retryMost`, until it answers or leaves the bus; the modems its signals bring
// meanwhile are told at once, and the later answer tells only what they lack.
// When the bus itself does not say who owns the name at the start (an error other
// than "no owner", or no answer in time), the watch starts without the daemon and
// asks again with the same pauses until it is told or a NameOwnerChanged says.
//
// The connection is private (sd_bus_open_system; DBUS_SYSTEM_BUS_ADDRESS picks the
// bus) and is one run-loop source with a timer for sd-bus's own time limits: no
// thread. A turn reads at most a few hundred messages, so a daemon that floods the
// bus never keeps the loop from its other sources (a stop signal among them). Everything, the handler included, runs on the thread of the run loop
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

struct WatchLimits {
    std::chrono::milliseconds perCall{1000};     // each method call's time limit
    std::chrono::milliseconds retryFirst{1000};  // the pause before asking again for the modems
    std::chrono::milliseconds retryMost{30000};  // what the doubling pause grows to
};

// The pause after the `failures`-th failed reading in a row (1 and up).
std::chrono::milliseconds retryPause(unsigned failures, const WatchLimits &limits);

class Watch {
public:
    enum class Update {
        Ready,       // once, first: what was there at the start is in modems()
        DaemonUp,    // the name has an owner (again, or known at last); Enumerated follows
        Enumerated,  // its modems have been read again: modems() holds them all
        NoAnswer,    // its modems could not be read, or (daemonRunning() false) the bus
                     // did not say whether it runs; failure() says why. Asked again after
                     // a pause. Once per run of failures, before Ready at the start
        DaemonDown,  // the owner went away: every modem is forgotten (none told apart)
        Added,       // path: a new modem, with its SIM when it has one
        Removed,     // path
        Changed,     // path: properties of the modem or its SIM moved; once per modem for
                     // the signals read in one turn, after them
        StateChanged,  // path: the modem's State moved (its StateChanged signal, with the
                       // reason in stateReason, or the property): told at once, each step
                       // in order, before the Changed of the same signals
        BusLost,     // the bus connection broke: every modem is forgotten, nothing follows
    };
    using Handler = std::function<void(Update update, const std::string &path)>;

    static std::unique_ptr<Watch> create(RunLoop &loop, Handler handler, std::string *error = nullptr,
                                         WatchLimits limits = {});
    ~Watch();
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    bool daemonRunning() const;
    // Why the last question (its modems, or who owns the name) failed.
    const std::string &failure() const;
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
