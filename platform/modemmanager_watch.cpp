// ModemManager's signals on a run loop.
#include "platform/modemmanager_watch.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <poll.h>
#include <set>
#include <vector>

#include "platform/modemmanager_message.h"

namespace hx::modemmanager {

namespace {

constexpr const char *kDBusName = "org.freedesktop.DBus";
constexpr const char *kModemPrefix = "/org/freedesktop/ModemManager1/Modem/";

bool under(const std::string &path, const char *prefix) { return path.rfind(prefix, 0) == 0; }

// A daemon that floods the bus must not hold the loop: after this many messages the
// loop's other sources (the stop signals among them) have their turn.
constexpr int kMessagesPerTurn = 256;

// Takes the error with either sign, so the negative results of sd-bus can be passed as they are.
std::string errnoText(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace

// Doubles the pause with each failure in a row, up to a ceiling. With retryFirst 1000 ms and
// retryMost 30000 ms, failures 1, 2 and 3 give 1000, 2000 and 4000, and failure 6 reaches 32000
// and is cut to 30000. A count of 0 gives the first pause too. The loop stops at the ceiling, so a
// long run of failures costs no more steps, and the floor of 1 ms keeps a zero setting from
// retrying without a pause.
std::chrono::milliseconds retryPause(unsigned failures, const WatchLimits &limits) {
    const auto first = std::max(limits.retryFirst, std::chrono::milliseconds(1));
    const auto most = std::max(limits.retryMost, first);
    auto pause = first;
    for (unsigned i = 1; i < failures && pause < most; ++i) pause *= 2;
    return std::min(pause, most);
}

struct Watch::Impl {
    RunLoop *loop = nullptr;
    sd_bus *bus = nullptr;
    Handler handler;
    WatchLimits limits;
    uint64_t perCallUsec = 1000000;

    // Lets the loop poll the bus descriptor. It keeps a plain pointer to the Impl, so the source
    // must be taken off the loop before the Impl goes, even though the loop may share ownership of
    // the source.
    class Source final : public RunLoopSource {
    public:
        explicit Source(Impl *impl) : impl_(impl) {}
        int descriptor() const override { return sd_bus_get_fd(impl_->bus); }
        short events() const override {
            int e = sd_bus_get_events(impl_->bus);
            // A negative errno must not be read as an event mask. Polling for input instead keeps
            // the source alive until process() meets the error and handles it.
            return e < 0 ? short(POLLIN) : static_cast<short>(e);
        }
        void perform(short) override { impl_->process(); }

    private:
        Impl *impl_;
    };
    std::shared_ptr<Source> source;
    std::optional<RunLoop::TimerId> timer;
    // Set once and never cleared: a watch that lost its bus does not connect again.
    bool lost = false;

    std::vector<sd_bus_slot *> matches;

    enum class CallKind { NameOwner, Objects, Follow };
    // What a follow-up's answer is waited for by: nothing (a told modem asked again),
    // the modem's own telling, or the enumeration.
    enum class Gate { None, Modem, Enumeration };
    struct Call {
        Impl *impl = nullptr;
        CallKind kind = CallKind::Objects;
        Ask ask{AskKind::Cells, {}};  // Follow: the question
        std::string modem;            // Follow: whose
        uint64_t serial = 0;          // Follow: of which reading of that modem
        Gate gate = Gate::None;
        uint64_t enumeration = 0;     // Gate::Enumeration: which one
        bool tracked = false;         // a GetCellInfo of cellsAsked
        sd_bus_slot *slot = nullptr;
        // Releasing the slot cancels a call still in flight. Erasing a Call therefore also ensures
        // that onReply() is not run later with its freed address.
        ~Call() { sd_bus_slot_unref(slot); }
    };
    // Keyed by the same address that sd-bus gets as userdata, so onReply() can find and take over
    // its own entry.
    std::map<Call *, std::unique_ptr<Call>> calls;

    bool ready = false;    // Ready told
    bool running = false;  // the name has an owner
    std::string owner;     // its unique name
    bool enumerating = false;
    uint64_t enumerationCount = 0;
    size_t followsPending = 0;   // answers the enumeration waits for
    bool objectsFailed = false;  // the enumeration's GetManagedObjects
    unsigned failures = 0;       // enumerations in a row that found no answer
    std::string failure;
    // Also used for asking again who owns the name, so one timer at a time stands for whichever
    // question is to be repeated.
    std::optional<RunLoop::TimerId> retry;  // the next enumeration after a failed one

    std::map<std::string, ModemInfo> modems;       // told
    std::map<std::string, ModemInfo> waiting;      // added, its SIMs, cells and bearers being read
    std::map<std::string, ModemInfo> enumerated;   // being read in an enumeration
    // Each known modem's current reading (answers to an older one are stale) and, for
    // a waiting modem, the answers its telling waits for.
    std::map<std::string, uint64_t> serials;
    uint64_t nextSerial = 0;
    std::map<std::string, size_t> waitingFor;
    // Told modems whose properties moved during this turn: told once at its end, so
    // that a flood of signals costs one Changed per modem and turn.
    std::set<std::string> changed;
    // GetCellInfo: the modems asked, those whose properties moved meanwhile (asked
    // again on the answer), those that refused (never asked again).
    std::set<std::string> cellsAsked, cellsAgain, noCells;

    ~Impl() {
        // Timers and source go first, since their callbacks point into this object. The slots of
        // calls and matches are released next, and the connection they belong to is closed last.
        if (timer) loop->cancelTimer(*timer);
        cancelRetry();
        if (source) loop->removeSource(source);
        calls.clear();
        for (auto *slot : matches) sd_bus_slot_unref(slot);
        if (bus) sd_bus_flush_close_unref(bus);
    }

    void tell(Update u, const std::string &path = {}) {
        if (u == Update::Changed) {
            changed.insert(path);
            return;
        }
        // What moved before comes first, so the handler sees the updates in order.
        tellChanged();
        if (handler) handler(u, path);
    }

    void tellChanged() {
        while (!changed.empty() && !lost) {
            std::string path = std::move(changed.extract(changed.begin()).value());
            if (modems.count(path) && handler) handler(Update::Changed, path);
        }
    }

    // --- the connection on the loop ---------------------------------------

    void process() {
        if (lost) return;
        int r = 0;
        for (int i = 0; i < kMessagesPerTurn; ++i) {
            r = sd_bus_process(bus, nullptr);
            if (lost) return;
            if (r <= 0) break;
        }
        if (r < 0) {
            loseBus();
            return;
        }
        tellChanged();
        if (lost) return;
        // Messages left over are sd-bus's to hold: its timeout is then 0, so the
        // next turn comes at once, after the loop has looked at everything else.
        rearm();
    }

    void rearm() {
        if (timer) loop->cancelTimer(*timer);
        timer.reset();
        uint64_t at = 0;
        // sd-bus has no timer of its own: a call without an answer expires only when
        // sd_bus_process() runs. The loop must therefore wake at this absolute time, or a silent
        // daemon would never give an error. UINT64_MAX means no deadline.
        if (sd_bus_get_timeout(bus, &at) < 0 || at == UINT64_MAX) return;
        // sd-bus counts in CLOCK_MONOTONIC, which is what steady_clock reads.
        auto when = RunLoop::Clock::time_point(std::chrono::microseconds(at));
        timer = loop->addTimer(when, [this] {
            // The timer has fired, so its id is dropped before process() reaches rearm(), which
            // would otherwise cancel a spent id.
            timer.reset();
            process();
        });
    }

    void loseBus() {
        lost = true;
        if (timer) loop->cancelTimer(*timer);
        timer.reset();
        cancelRetry();
        loop->removeSource(source);
        calls.clear();
        forgetModems();
        changed.clear();
        running = false;
        tell(Update::BusLost);
    }

    // --- calls ------------------------------------------------------------

    static int onReply(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *call = static_cast<Call *>(userdata);
        Impl *impl = call->impl;
        auto it = impl->calls.find(call);
        if (it == impl->calls.end()) return 0;
        std::unique_ptr<Call> held = std::move(it->second);  // freed after the handling
        // The entry must be out of calls before reply() runs, because finishEnumerationIfDone()
        // takes an Objects entry there to mean that the objects are still awaited. The held
        // pointer keeps the Call valid even if the handling clears the map.
        impl->calls.erase(it);
        impl->reply(*held, m);
        return 0;
    }

    // The call in flight, or null when it could not be sent.
    Call *callAsync(CallKind kind, const char *destination, const char *path, const char *interface,
                    const char *member, const char *argument) {
        sd_bus_message *m = nullptr;
        if (sd_bus_message_new_method_call(bus, &m, destination, path, interface, member) < 0) return nullptr;
        bool ok = sd_bus_message_set_auto_start(m, 0) >= 0 &&
                  (!argument || sd_bus_message_append_basic(m, SD_BUS_TYPE_STRING, argument) >= 0);
        auto call = std::make_unique<Call>();
        call->impl = this;
        call->kind = kind;
        if (ok) ok = sd_bus_call_async(bus, &call->slot, m, onReply, call.get(), perCallUsec) >= 0;
        sd_bus_message_unref(m);
        if (!ok) return nullptr;
        Call *key = call.get();
        calls.emplace(key, std::move(call));
        return key;
    }

    // A follow-up question about a modem, or false when it could not be sent.
    bool follow(const std::string &modem, const Ask &ask, Gate gate, bool tracked = false) {
        auto serial = serials.find(modem);
        if (serial == serials.end()) return false;
        auto call = std::make_unique<Call>();
        call->impl = this;
        call->kind = CallKind::Follow;
        call->ask = ask;
        call->modem = modem;
        call->serial = serial->second;
        call->gate = gate;
        call->enumeration = enumerationCount;
        call->tracked = tracked;
        if (sendAsk(bus, ask, perCallUsec, onReply, call.get(), &call->slot) < 0) return false;
        if (gate == Gate::Enumeration) ++followsPending;
        if (gate == Gate::Modem) ++waitingFor[modem];
        Call *key = call.get();
        calls.emplace(key, std::move(call));
        return true;
    }

    // A modem just read: a reading of its own, and every follow-up question asked.
    // The number of answers its telling waits for.
    size_t followAll(const std::string &path, const ModemInfo &modem, Gate gate) {
        serials[path] = ++nextSerial;
        waitingFor.erase(path);
        size_t asked = 0;
        for (const auto &ask : followUps(modem)) {
            if (ask.kind == AskKind::Cells && noCells.count(path)) continue;
            if (follow(path, ask, gate)) ++asked;
        }
        return asked;
    }

    // One GetCellInfo per told modem in flight; a change meanwhile asks once more after it.
    void askCells(const std::string &path) {
        if (path.empty() || noCells.count(path) || lost || !running || !modems.count(path)) return;
        if (cellsAsked.count(path)) {
            cellsAgain.insert(path);
            return;
        }
        if (follow(path, {AskKind::Cells, path}, Gate::None, true)) cellsAsked.insert(path);
    }

    // The modem's lists moved: what it names anew is asked, what it no longer names goes.
    struct Lists {
        std::string simPath;
        std::vector<std::string> simSlots, bearerPaths;
        explicit Lists(const ModemInfo &m) : simPath(m.simPath), simSlots(m.simSlots), bearerPaths(m.bearerPaths) {}
    };
    void listsMoved(const std::string &path, ModemInfo &modem, const Lists &before) {
        if (modem.simPath != before.simPath || modem.simSlots != before.simSlots ||
            modem.bearerPaths != before.bearerPaths) {
            for (const auto &ask : followUps(modem)) {
                if (ask.kind == AskKind::Cells || ask.kind == AskKind::Location) continue;
                const bool known =
                    ask.kind == AskKind::Bearer
                        ? std::find(before.bearerPaths.begin(), before.bearerPaths.end(), ask.path) !=
                              before.bearerPaths.end()
                        : ask.path == before.simPath ||
                              std::find(before.simSlots.begin(), before.simSlots.end(), ask.path) !=
                                  before.simSlots.end();
                // A SIM that moved from a slot to the modem's Sim is read again for it.
                if (!known || (ask.kind == AskKind::Sim && ask.path == modem.simPath && !modem.sim))
                    follow(path, ask, Gate::None);
            }
            if (modem.sim && modem.sim->path != modem.simPath) modem.sim.reset();
            if (!modem.sim && !modem.simPath.empty() && modem.simPath != "/")
                for (const auto &s : modem.slotSims)
                    if (s.path == modem.simPath) modem.sim = s;
            orderAnswers(modem);
        }
    }

    void forgetModems() {
        modems.clear();
        waiting.clear();
        enumerated.clear();
        serials.clear();
        waitingFor.clear();
    }

    // Everything kept about a modem that went.
    void forget(const std::string &path) {
        modems.erase(path);
        waiting.erase(path);
        enumerated.erase(path);
        serials.erase(path);
        waitingFor.erase(path);
        cellsAsked.erase(path);
        cellsAgain.erase(path);
        noCells.erase(path);
    }

    void cancelCalls() {
        cellsAsked.clear();
        cellsAgain.clear();
        noCells.clear();
        for (auto it = calls.begin(); it != calls.end();) {
            if (it->second->kind == CallKind::NameOwner)
                ++it;
            else
                it = calls.erase(it);
        }
    }

    // A waiting modem whose answers are all in is told.
    void tellIfComplete(const std::string &path) {
        auto it = waiting.find(path);
        if (it == waiting.end() || waitingFor.count(path)) return;
        modems[path] = std::move(it->second);
        waiting.erase(it);
        tell(Update::Added, path);
    }

    void followReply(const Call &call, sd_bus_message *m) {
        if (call.tracked) cellsAsked.erase(call.modem);
        const bool again = call.tracked && cellsAgain.erase(call.modem) > 0;
        auto serial = serials.find(call.modem);
        const bool current = serial != serials.end() && serial->second == call.serial;
        if (current && sd_bus_message_is_method_error(m, nullptr)) {
            // A modem that cannot tell its cells is not asked at every change; one
            // that was only slow is asked again.
            if (call.ask.kind == AskKind::Cells && !sd_bus_message_is_method_error(m, SD_BUS_ERROR_TIMEOUT) &&
                !sd_bus_message_is_method_error(m, SD_BUS_ERROR_NO_REPLY))
                noCells.insert(call.modem);
        } else if (current) {
            bool told = false;
            if (ModemInfo *modem = find(call.modem, &told)) {
                const std::vector<CellInfo> cells = call.ask.kind == AskKind::Cells ? modem->cells : std::vector<CellInfo>{};
                const bool hadCells = modem->cellsRead;
                if (takeAnswer(*modem, call.ask, m)) {
                    orderAnswers(*modem);
                    const bool same = call.ask.kind == AskKind::Cells && hadCells && sameCells(cells, modem->cells);
                    if (told && !same) tell(Update::Changed, call.modem);
                }
            }
        }
        if (current && call.gate == Gate::Modem) {
            if (auto w = waitingFor.find(call.modem); w != waitingFor.end() && --w->second == 0) {
                waitingFor.erase(w);
                tellIfComplete(call.modem);
            }
        }
        if (call.gate == Gate::Enumeration && enumerating && call.enumeration == enumerationCount &&
            followsPending > 0) {
            --followsPending;
            finishEnumerationIfDone();
        }
        if (again) askCells(call.modem);
    }

    static bool sameCells(const std::vector<CellInfo> &a, const std::vector<CellInfo> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const CellInfo &x, const CellInfo &y) {
            return x.type == y.type && x.serving == y.serving && x.values == y.values;
        });
    }

    void reply(const Call &call, sd_bus_message *m) {
        const bool failed = sd_bus_message_is_method_error(m, nullptr) != 0;
        switch (call.kind) {
        case CallKind::NameOwner: {
            if (running) return;
            const char *name = nullptr;
            if (!failed && sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name) >= 0 && name && *name) {
                failures = 0;
                running = true;
                owner = name;
                if (ready) tell(Update::DaemonUp);
                enumerate();
            } else if (failed && sd_bus_message_is_method_error(m, "org.freedesktop.DBus.Error.NameHasNoOwner")) {
                failures = 0;
                tellReady();
            } else {
                const sd_bus_error *e = failed ? sd_bus_message_get_error(m) : nullptr;
                ownerUnknown(e && e->message ? e->message : e && e->name ? e->name : "an answer of the wrong shape");
            }
            return;
        }
        case CallKind::Objects: {
            std::vector<ModemInfo> found;
            if (failed) {
                const sd_bus_error *e = sd_bus_message_get_error(m);
                objectsFailed = true;
                failure = e && e->message ? e->message : e && e->name ? e->name : "an error";
            } else if (readManagedObjects(m, found) < 0) {
                found.clear();
                objectsFailed = true;
                failure = "GetManagedObjects: an answer of the wrong shape";
            }
            for (auto &modem : found) {
                std::string path = modem.path;
                followAll(path, modem, Gate::Enumeration);
                enumerated[path] = std::move(modem);
            }
            finishEnumerationIfDone();
            return;
        }
        case CallKind::Follow: followReply(call, m); return;
        }
    }

    void enumerate() {
        cancelRetry();
        enumerating = true;
        ++enumerationCount;
        objectsFailed = false;
        followsPending = 0;
        enumerated.clear();
        if (!callAsync(CallKind::Objects, kBusName, kManagerPath, "org.freedesktop.DBus.ObjectManager",
                       "GetManagedObjects", nullptr)) {
            objectsFailed = true;
            failure = "the call could not be sent";
            finishEnumerationIfDone();
        }
    }

    void finishEnumerationIfDone() {
        if (!enumerating || followsPending > 0) return;
        for (const auto &c : calls)
            if (c.second->kind == CallKind::Objects) return;
        enumerating = false;
        std::vector<std::string> fresh;  // not told before
        for (auto &[path, modem] : enumerated) {
            waiting.erase(path);
            waitingFor.erase(path);
            if (!modems.count(path)) fresh.push_back(path);
            // Its cells stand until the next GetCellInfo says otherwise.
            if (auto known = modems.find(path); known != modems.end() && known->second.cellsRead && !modem.cellsRead) {
                modem.cells = known->second.cells;
                modem.cellsRead = true;
            }
            modems[path] = std::move(modem);
        }
        enumerated.clear();
        if (objectsFailed) {
            // Said once per run of failures, not at every attempt.
            if (failures++ == 0) tell(Update::NoAnswer);
            if (running && !lost)
                retry = loop->addTimer(RunLoop::Clock::now() + retryPause(failures, limits), [this] {
                    retry.reset();
                    if (running && !lost && !enumerating) enumerate();
                });
        } else {
            failures = 0;
        }
        if (!ready)
            tellReady();
        else if (!objectsFailed)
            tell(Update::Enumerated);
        else
            // Only what the signals brought during the failed reading.
            for (const auto &path : fresh) tell(Update::Added, path);
    }

    // The bus would not say who owns the name (an error, or no answer in time): the
    // watch goes on as if nobody did and asks again, until a NameOwnerChanged says.
    void ownerUnknown(std::string why) {
        failure = std::move(why);
        if (failures++ == 0) tell(Update::NoAnswer);
        if (!lost)
            retry = loop->addTimer(RunLoop::Clock::now() + retryPause(failures, limits), [this] {
                retry.reset();
                if (!running && !lost) askOwner();
            });
        // Does nothing after the first time, so repeated failures to learn the owner do not repeat
        // Ready.
        tellReady();
    }

    void askOwner() {
        if (!callAsync(CallKind::NameOwner, kDBusName, "/org/freedesktop/DBus", kDBusName, "GetNameOwner", kBusName))
            ownerUnknown("the call could not be sent");
    }

    void cancelRetry() {
        if (retry) loop->cancelTimer(*retry);
        retry.reset();
    }

    void tellReady() {
        if (ready) return;
        ready = true;
        tell(Update::Ready);
    }

    // --- signals ----------------------------------------------------------

    bool fromOwner(sd_bus_message *m) const {
        const char *sender = sd_bus_message_get_sender(m);
        // The match rules name no sender, so signals from other connections reach the handlers
        // too. Only those whose unique name equals the current owner's count, which also drops
        // late ones from an earlier owner.
        return running && sender && owner == sender;
    }

    ModemInfo *find(const std::string &path, bool *told) {
        *told = modems.count(path) > 0;
        // A told modem read again: the reading's copy is the one that stays.
        if (auto it = enumerated.find(path); it != enumerated.end()) return &it->second;
        if (auto it = modems.find(path); it != modems.end()) return &it->second;
        if (auto it = waiting.find(path); it != waiting.end()) return &it->second;
        return nullptr;
    }

    void daemonDown() {
        cancelCalls();
        cancelRetry();
        failures = 0;
        enumerating = false;
        followsPending = 0;
        running = false;
        owner.clear();
        forgetModems();
        // Gone while its modems were being read at the start: the start is without it.
        if (ready)
            tell(Update::DaemonDown);
        else
            tellReady();
    }

    static int onOwnerChanged(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *impl = static_cast<Impl *>(userdata);
        const char *sender = sd_bus_message_get_sender(m);
        if (!sender || std::strcmp(sender, kDBusName) != 0) return 0;
        const char *name = nullptr, *before = nullptr, *after = nullptr;
        // An empty string stands for no owner: ("", ":1.5") is a start, (":1.5", "") a stop and
        // (":1.5", ":1.9") a handover.
        if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0 || std::strcmp(name, kBusName) != 0) return 0;
        // The owner is known now: whatever was asked about it before is moot.
        impl->cancelRetry();
        impl->failures = 0;
        for (auto it = impl->calls.begin(); it != impl->calls.end();)
            it = it->second->kind == CallKind::NameOwner ? impl->calls.erase(it) : std::next(it);
        // In a handover this runs first, so the user is told DaemonDown and then DaemonUp, and the
        // new owner is read from nothing.
        if (impl->running) impl->daemonDown();
        if (after && *after) {
            impl->running = true;
            impl->owner = after;
            if (impl->ready) impl->tell(Update::DaemonUp);
            impl->enumerate();
        } else {
            impl->tellReady();
        }
        return 0;
    }

    static int onInterfaces(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *impl = static_cast<Impl *>(userdata);
        if (!impl->fromOwner(m)) return 0;
        const char *member = sd_bus_message_get_member(m);
        const char *raw = nullptr;
        if (!member || sd_bus_message_read_basic(m, SD_BUS_TYPE_OBJECT_PATH, &raw) < 0) return 0;
        std::string path = raw;
        if (!under(path, kModemPrefix)) return 0;
        bool told = false;
        ModemInfo *modem = impl->find(path, &told);

        if (std::strcmp(member, "InterfacesAdded") == 0) {
            if (modem) {
                const Lists before(*modem);
                readModemInterfaces(m, *modem);
                impl->listsMoved(path, *modem, before);
                if (told) impl->tell(Update::Changed, path);
                return 0;
            }
            ModemInfo fresh;
            fresh.path = path;
            if (readModemInterfaces(m, fresh) < 0) return 0;
            if (impl->enumerating) {
                // Part of the reading under way: told with the others when it ends.
                impl->followAll(path, fresh, Gate::Enumeration);
                impl->enumerated[path] = std::move(fresh);
                return 0;
            }
            impl->followAll(path, fresh, Gate::Modem);
            impl->waiting[path] = std::move(fresh);
            impl->tellIfComplete(path);
            return 0;
        }
        if (std::strcmp(member, "InterfacesRemoved") == 0 && modem) {
            std::vector<std::string> gone;
            if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") >= 0) {
                const char *name = nullptr;
                while (sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &name) > 0) gone.emplace_back(name);
            }
            bool whole = false, changed = false;
            for (const auto &i : gone) {
                if (i == kModemInterface) whole = true;
                if (i == kModem3gppInterface) {
                    modem->has3gpp = false;
                    modem->imei.clear();
                    modem->operatorCode.clear();
                    modem->operatorName.clear();
                    modem->registrationState.reset();
                    modem->packetServiceState.reset();
                    changed = true;
                }
                if (i == kLocationInterface) {
                    modem->hasLocation = false;
                    modem->locationOperatorCode.clear();
                    modem->locationLac.reset();
                    modem->locationTac.reset();
                    modem->locationCellId.reset();
                    changed = true;
                }
                if (i == kSignalInterface) {
                    modem->hasSignal = false;
                    modem->signal.clear();
                    modem->signalRate.reset();
                    changed = true;
                }
            }
            if (whole) {
                impl->forget(path);
                if (told) impl->tell(Update::Removed, path);
            } else if (changed && told) {
                impl->tell(Update::Changed, path);
            }
        }
        return 0;
    }

    static int onProperties(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *impl = static_cast<Impl *>(userdata);
        if (!impl->fromOwner(m)) return 0;
        const char *rawPath = sd_bus_message_get_path(m);
        const char *interface = nullptr;
        if (!rawPath || sd_bus_message_read_basic(m, SD_BUS_TYPE_STRING, &interface) < 0) return 0;
        std::string path = rawPath;
        const bool sim = std::strcmp(interface, kSimInterface) == 0;
        if (sim || std::strcmp(interface, kBearerInterface) == 0) {
            // The properties land in every modem that holds this SIM or bearer: the
            // message is read again for each.
            for (auto *map : {&impl->modems, &impl->waiting, &impl->enumerated})
                for (auto &[p, modem] : *map) {
                    bool moved = false;
                    auto again = [&](auto &target, auto read) {
                        if (sd_bus_message_rewind(m, 1) < 0 || sd_bus_message_skip(m, "s") < 0) return;
                        if (read(m, target) >= 0) moved = true;
                    };
                    if (sim) {
                        if (modem.sim && modem.sim->path == path) again(*modem.sim, readSimProperties);
                        for (auto &s : modem.slotSims)
                            if (s.path == path) again(s, readSimProperties);
                    } else {
                        for (auto &b : modem.bearers)
                            if (b.path == path) again(b, readBearerProperties);
                    }
                    if (moved && map == &impl->modems) impl->tell(Update::Changed, p);
                }
            return 0;
        }
        bool told = false;
        ModemInfo *modem = impl->find(path, &told);
        if (!modem) return 0;
        const Lists before(*modem);
        const auto state = modem->state;
        if (readModemProperties(m, interface, *modem) < 0) return 0;
        impl->listsMoved(path, *modem, before);
        if (modem->state != state) {
            modem->stateReason.reset();
            if (told) impl->tell(Update::StateChanged, path);
        }
        if (told) {
            impl->tell(Update::Changed, path);
            // A handover moves the registration, the technology or the signal first.
            impl->askCells(path);
        }
        return 0;
    }

    // StateChanged (old, new, reason): the step with its reason. The property that
    // follows says the same and is no step of its own.
    static int onStateChanged(sd_bus_message *m, void *userdata, sd_bus_error *) {
        auto *impl = static_cast<Impl *>(userdata);
        if (!impl->fromOwner(m)) return 0;
        const char *path = sd_bus_message_get_path(m);
        int32_t before = 0, after = 0;
        uint32_t reason = 0;
        if (!path || sd_bus_message_read(m, "iiu", &before, &after, &reason) < 0) return 0;
        bool told = false;
        ModemInfo *modem = impl->find(path, &told);
        if (!modem || modem->state == after) return 0;
        modem->state = after;
        modem->stateReason = reason;
        if (told) {
            impl->tell(Update::StateChanged, path);
            impl->tell(Update::Changed, path);
        }
        return 0;
    }

    bool addMatch(const char *rule, sd_bus_message_handler_t callback) {
        sd_bus_slot *slot = nullptr;
        // Queued without waiting for the bus to confirm; false means only that the request could
        // not be sent. The slot is kept because releasing it removes the match.
        if (sd_bus_add_match_async(bus, &slot, rule, callback, nullptr, this) < 0) return false;
        matches.push_back(slot);
        return true;
    }
};

Watch::Watch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because the unique_ptr has to destroy it.
Watch::~Watch() = default;

std::unique_ptr<Watch> Watch::create(RunLoop &loop, Handler handler, std::string *error, WatchLimits limits) {
    auto impl = std::make_unique<Impl>();
    impl->loop = &loop;
    impl->handler = std::move(handler);
    impl->limits = limits;
    impl->perCallUsec =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(limits.perCall).count());
    int r = sd_bus_open_system(&impl->bus);
    if (r < 0) {
        impl->bus = nullptr;
        if (error) *error = "no system bus: " + errnoText(r);
        return nullptr;
    }
    // No sender in the rules: a well-known sender name is matched against the
    // owner's unique name, which the handlers check themselves.
    bool ok =
        impl->addMatch("type='signal',path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.freedesktop.ModemManager1'",
                       &Impl::onOwnerChanged) &&
        impl->addMatch("type='signal',path='/org/freedesktop/ModemManager1',"
                       "interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
                       &Impl::onInterfaces) &&
        impl->addMatch("type='signal',path='/org/freedesktop/ModemManager1',"
                       "interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
                       &Impl::onInterfaces) &&
        impl->addMatch("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
                       "path_namespace='/org/freedesktop/ModemManager1'",
                       &Impl::onProperties) &&
        impl->addMatch("type='signal',interface='org.freedesktop.ModemManager1.Modem',member='StateChanged',"
                       "path_namespace='/org/freedesktop/ModemManager1'",
                       &Impl::onStateChanged) &&
        // After the rules, so that nothing said between the answer and them is lost.
        impl->callAsync(Impl::CallKind::NameOwner, kDBusName, "/org/freedesktop/DBus", kDBusName, "GetNameOwner",
                        kBusName);
    if (!ok) {
        if (error) *error = "cannot watch the bus";
        return nullptr;
    }
    Impl *raw = impl.get();
    raw->source = std::make_shared<Impl::Source>(raw);
    loop.addSource(raw->source);
    raw->rearm();
    return std::unique_ptr<Watch>(new Watch(std::move(impl)));
}

// True as soon as the owner is known, which is before its modems have been read.
bool Watch::daemonRunning() const { return impl_->running; }
// Text of the latest failure; a later success does not clear it.
const std::string &Watch::failure() const { return impl_->failure; }
// The live map, not a copy: it changes as the loop runs. Modems still waiting for their SIM are
// not in it.
const std::map<std::string, ModemInfo> &Watch::modems() const { return impl_->modems; }
const ModemInfo *Watch::modem(const std::string &path) const {
    // Gives null for a path not told. The pointer lasts only until that modem is removed or the
    // daemon or bus goes away.
    auto it = impl_->modems.find(path);
    return it == impl_->modems.end() ? nullptr : &it->second;
}

}  // namespace hx::modemmanager
