// Following modems as they come, change and go: the records of the machine kept
// current from udev hotplug events and ModemManager's bus signals, and each
// difference told as an event (arrival, change, removal, the daemon coming and
// going), rendered one line each as text or JSON.
//
// Changes are coalesced per modem: at most one change event (or group of events) per
// modem and settle period, carrying the latest values, so that a source that floods
// it costs one comparison per turn of the loop and one line per period. The first
// change after a quiet period is told at once. Arrivals and removals count as
// changes: a modem that comes and goes faster than that is told once per period, as
// it is at the period's end. State steps are no measurements: each is told at once,
// in order, with its reason ("state_reason") when the daemon gave one. The events of
// one comparison come in one order: removals, the daemon stopping or starting,
// arrivals, then changes, each in id order.
//
// Threads: ModemWatcher lives on one thread and is driven by that thread's run loop
// (its settle timers are run-loop timers); the sources feed it on that thread.
// Ownership: the watcher keeps copies of what it was told; the sink is called
// synchronously for each event.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "modems/modem_record.h"
#include "platform/modemmanager.h"
#include "platform/run_loop.h"
#include "platform/udev_monitor.h"

namespace hx::modems {

// One changed field: the new value, or nullopt when it went away.
struct Change {
    std::string key;
    std::optional<FieldValue> value;
};

struct WatchEvent {
    enum class Kind { Added, Removed, Changed, DaemonStarted, DaemonStopped };
    Kind kind = Kind::Changed;
    std::chrono::system_clock::time_point time;
    std::string modem;                  // record id; empty for the daemon's events
    std::vector<Change> changes;        // Changed
    std::optional<ModemRecord> record;  // Added: the whole record
};

// "added", "removed", "changed", "modemmanager-started", "modemmanager-stopped".
const char *eventName(WatchEvent::Kind kind);

// The fields (and the record's own members: interface, syspath, drivers, ports,
// modem_manager_path, and serving_cell: each serving cell by its type, operator,
// area, cell id, physical id and channel) that differ, in key order; the source of
// a value alone is no change. A slot switch is primary_sim_slot, a band change
// bands.
std::vector<Change> diffRecords(const ModemRecord &before, const ModemRecord &after);

// "2026-12-24T10:08:03.123+01:00": local time, milliseconds, the offset.
std::string formatEventTime(std::chrono::system_clock::time_point time);

// One line, without its newline:
//   TIME added 2-3 Quectel EG25-G
//   TIME changed 2-3 state=connected signal_percent=40 operator_name=(gone)
//   TIME removed 2-3
//   TIME modemmanager-stopped
std::string formatEventText(const WatchEvent &event);
// {"time": ..., "event": ..., "modem": ..., "changed": {key: value or null},
//  "record": {...}}: one JSON object on one line, keys absent where they do not apply.
// `recordJson` renders a whole record (the same form as `hxwwan modems --json`).
std::string formatEventJson(const WatchEvent &event, const std::function<std::string(const ModemRecord &)> &recordJson);

// A value as JSON text (lists as arrays).
std::string fieldValueJson(const FieldValue &value);

class ModemWatcher {
public:
    struct Hooks {
        // Every modem the machine shows without ModemManager (registry, kernel WWAN).
        std::function<std::vector<ModemRecord>()> gatherLocal;
        // Adds what ModemManager says (matching its modems to the records; a modem
        // of its own that matches none becomes a record of its own).
        std::function<void(std::vector<ModemRecord> &, const std::vector<modemmanager::ModemInfo> &)> addModemManager;
    };
    struct Options {
        // Quiet time after a device's last event, and the least time between two
        // tellings of one modem's changes.
        std::chrono::milliseconds settle{1000};
        bool sanitize = false;  // mask identifiers in every event
    };
    using Sink = std::function<void(const WatchEvent &)>;

    ModemWatcher(RunLoop &loop, Hooks hooks, Sink sink, Options options);
    ~ModemWatcher();
    ModemWatcher(const ModemWatcher &) = delete;
    ModemWatcher &operator=(const ModemWatcher &) = delete;

    // The modems present now, told as arrivals. With ModemManager followed, call it
    // at the bus watch's Ready (and pass its modems), so that the first events carry
    // what the daemon says too.
    void start(const std::map<std::string, modemmanager::ModemInfo> &modemManager = {});
    bool started() const { return started_; }

    void deviceEvent(const DeviceEvent &event);
    // An update of the bus watch; `modems` is its view after it.
    enum class Bus { Started, Stopped, Modems };
    void busUpdate(Bus update, const std::map<std::string, modemmanager::ModemInfo> &modems);
    // One modem's properties moved (`modem` as the bus watch holds it now): compared at
    // the loop's next turn, together with whatever else moved by then.
    void busChanged(const modemmanager::ModemInfo &modem);
    // The modem's state moved (`modem` as the bus watch holds it now): each step is
    // told, in order, whatever the settle period holds back.
    void busState(const modemmanager::ModemInfo &modem);
    // A modem of the daemon's came or went: compared as a change is.
    void busAdded(const modemmanager::ModemInfo &modem) { busChanged(modem); }
    void busRemoved(const std::string &path);

private:
    using Clock = RunLoop::Clock;
    void regather();
    // `immediate`: arrivals and removals are not held by the settle period.
    void recompute(bool immediate = false);
    // The events that tell how one modem went from `before` to `after` (none: no change).
    std::vector<WatchEvent> changesOf(const std::string &id, const ModemRecord &before,
                                      const ModemRecord &after) const;
    void scheduleRecompute(Clock::time_point when);
    void emit(WatchEvent event);

    RunLoop &loop_;
    Hooks hooks_;
    Sink sink_;
    Options options_;
    bool started_ = false;
    std::vector<ModemRecord> local_;
    std::map<std::string, modemmanager::ModemInfo> modemManager_;  // by object path
    // What the events told so far; a modem whose changes are held keeps its last
    // told record here until its period ends.
    std::map<std::string, ModemRecord> shown_;
    // id -> its last event; kept after a removal until its period ends, so that a
    // modem that comes and goes is told once per period.
    std::map<std::string, Clock::time_point> lastTold_;
    // A comparison costs time in the number of modems: the next one comes no sooner
    // than a few times that after the last, so that a flood of arrivals costs
    // comparisons in proportion to the time it takes, not to its square.
    Clock::time_point nextCompare_{};
    // The state steps since the last comparison, by object path: (state, reason).
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> steps_;
    // The daemon's own events since the last comparison, told in it after the
    // removals and before the arrivals, so that one turn's events have one order.
    std::vector<WatchEvent::Kind> daemonEvents_;
    std::optional<RunLoop::TimerId> recomputeTimer_;
    Clock::time_point recomputeAt_;
    std::map<std::string, RunLoop::TimerId> settling_;  // device id -> its settle timer
    // Devices whose removal came: gone, whatever sysfs or the bus still say, until
    // they are plugged in again.
    std::set<std::string> unplugged_;
};

}  // namespace hx::modems
