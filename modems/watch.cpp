// Modems followed through hotplug and bus signals.
#include "modems/watch.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "modems/sanitize.h"

namespace hx::modems {

// Follows modems over time and reports each difference as an event, which the format functions
// turn into a line of text or JSON. ModemWatcher keeps the local records, the latest ModemManager
// list and the set it last reported. Device events lead to regather, which reads the local records
// anew and calls recompute; bus updates go to recompute directly. recompute merges both inputs,
// compares the result with the reported set and emits what differs. Until start has run, neither
// path recomputes, though daemon events are passed on.
const char *eventName(WatchEvent::Kind kind) {
    switch (kind) {
    case WatchEvent::Kind::Added: return "added";
    case WatchEvent::Kind::Removed: return "removed";
    case WatchEvent::Kind::Changed: return "changed";
    case WatchEvent::Kind::DaemonStarted: return "modemmanager-started";
    case WatchEvent::Kind::DaemonStopped: return "modemmanager-stopped";
    }
    return "changed";
}

namespace {

std::string textOfValue(const FieldValue &value) {
    if (auto *s = std::get_if<std::string>(&value)) return *s;
    if (auto *i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    return {};
}

// The record's own members as values, under the names the JSON form uses.
std::map<std::string, FieldValue> members(const ModemRecord &r) {
    std::map<std::string, FieldValue> out;
    if (!r.interface.empty()) out["interface"] = r.interface;
    if (!r.syspath.empty()) out["syspath"] = r.syspath;
    if (!r.modemManagerPath.empty()) out["modem_manager_path"] = r.modemManagerPath;
    if (!r.drivers.empty()) out["drivers"] = r.drivers;
    if (!r.ports.empty()) {
        std::vector<std::string> ports;
        for (const auto &p : r.ports) ports.push_back(p.role.empty() ? p.name : p.name + ":" + p.role);
        out["ports"] = ports;
    }
    // The serving cells by what names them, not by their ever-moving measurements:
    // a handover is an event, a fading signal is not.
    std::vector<std::string> serving;
    for (const auto &cell : r.radio.cells) {
        if (!cell.flag(radio::kServing)) continue;
        std::string name = cell.text(radio::kType);
        for (auto k : {"operator_id", "tac", "lac", "ci", "pci"})
            if (const FieldValue *v = cell.get(k)) name += std::string(" ") + k + "=" + textOfValue(*v);
        if (auto channel = radio::channel(cell)) name += " channel=" + std::to_string(static_cast<long long>(*channel));
        serving.push_back(name);
    }
    if (!serving.empty()) out["serving_cell"] = serving;
    return out;
}

// visit passes on the stored type, so numbers and flags stay typed in the JSON.
nlohmann::json toJson(const FieldValue &value) {
    return std::visit([](const auto &v) { return nlohmann::json(v); }, value);
}

// Lists are joined without blanks, unlike in the record listing, because blanks separate the
// key=value pairs of an event line.
std::string textOf(const FieldValue &value) {
    if (auto *s = std::get_if<std::string>(&value)) return *s;
    if (auto *i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto *b = std::get_if<bool>(&value)) return *b ? "true" : "false";
    if (auto *d = std::get_if<double>(&value)) return nlohmann::json(*d).dump();
    std::string out;
    for (const auto &s : std::get<std::vector<std::string>>(value)) {
        if (!out.empty()) out += ',';
        out += s;
    }
    return out;
}

// An indent of -1 keeps the whole value on one line.
std::string dumpLine(const nlohmann::json &j) {
    // A value that is not UTF-8 must not end the watch: it prints as U+FFFD.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Compares value and type but not the source: the same text from another source is no change,
// while an integer 5 and a real 5.0 differ. emplace does not overwrite, so a member wins over a
// field of the same key. The set yields the changes in key order.
std::vector<Change> diffRecords(const ModemRecord &before, const ModemRecord &after) {
    std::map<std::string, FieldValue> a = members(before), b = members(after);
    for (const auto &[k, f] : before.fields()) a.emplace(k, f.value);
    for (const auto &[k, f] : after.fields()) b.emplace(k, f.value);
    std::set<std::string> keys;
    for (const auto &[k, v] : a) keys.insert(k);
    for (const auto &[k, v] : b) keys.insert(k);
    std::vector<Change> out;
    for (const auto &k : keys) {
        // A key found only in the old record is reported without a value; a new or different one
        // carries the new value.
        auto ia = a.find(k), ib = b.find(k);
        if (ib == b.end())
            out.push_back({k, std::nullopt});
        else if (ia == a.end() || !(ia->second == ib->second))
            out.push_back({k, ib->second});
    }
    return out;
}

std::string fieldValueJson(const FieldValue &value) { return dumpLine(toJson(value)); }

std::string formatEventTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ms / 1000);
    long frac = static_cast<long>(ms % 1000);
    // Division truncates toward zero, so times before 1970 need a correction: -1 ms gives 0 s and
    // -1, which becomes -1 s and 999 ms.
    if (frac < 0) {
        frac += 1000;
        --secs;
    }
    std::tm tm{};
    localtime_r(&secs, &tm);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    std::strftime(zone, sizeof zone, "%z", &tm);  // "+0100"
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03ld", frac);
    // The offset is split after its sign and hours: "+0530" ends up as "+05:30".
    std::string out = std::string(date) + millis;
    // RFC 3339 wants the offset as "+01:00".
    if (std::strlen(zone) == 5)
        out.append(zone, 3).append(":").append(zone + 3, 2);
    else
        out += zone;
    return out;
}

std::string formatEventText(const WatchEvent &event) {
    std::string line = formatEventTime(event.time) + " " + eventName(event.kind);
    if (!event.modem.empty()) line += " " + event.modem;
    // An added modem comes from recompute with a record but no changes, so maker and model are
    // named here.
    if (event.kind == WatchEvent::Kind::Added && event.record) {
        for (auto k : {key::kManufacturer, key::kModel}) {
            std::string v = event.record->text(k);
            if (!v.empty()) line += " " + v;
        }
    }
    for (const auto &c : event.changes) line += " " + c.key + "=" + (c.value ? textOf(*c.value) : "(gone)");
    return line;
}

std::string formatEventJson(const WatchEvent &event, const std::function<std::string(const ModemRecord &)> &recordJson) {
    // In the order a reader scans a line: when, what, which modem, then the details.
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["time"] = formatEventTime(event.time);
    j["event"] = eventName(event.kind);
    if (!event.modem.empty()) j["modem"] = event.modem;
    if (event.kind == WatchEvent::Kind::Changed) {
        // A null stands for a key that is gone, where the text form writes "(gone)".
        nlohmann::ordered_json changed = nlohmann::ordered_json::object();
        for (const auto &c : event.changes)
            changed[c.key] = c.value ? nlohmann::ordered_json(toJson(*c.value)) : nlohmann::ordered_json(nullptr);
        j["changed"] = changed;
    }
    // The callback returns text, which is parsed again so that it nests as an object, not as a
    // quoted string. The last argument turns exceptions off, so a parse failure does not throw.
    if (event.record && recordJson)
        j["record"] = nlohmann::ordered_json::parse(recordJson(*event.record), nullptr, false);
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// --- the watcher ----------------------------------------------------------

ModemWatcher::ModemWatcher(RunLoop &loop, Hooks hooks, Sink sink, Options options)
    : loop_(loop), hooks_(std::move(hooks)), sink_(std::move(sink)), options_(options) {}

ModemWatcher::~ModemWatcher() {
    for (const auto &[id, timer] : settling_) loop_.cancelTimer(timer);
    if (recomputeTimer_) loop_.cancelTimer(*recomputeTimer_);
}

namespace {

std::vector<modemmanager::ModemInfo> values(const std::map<std::string, modemmanager::ModemInfo> &map) {
    std::vector<modemmanager::ModemInfo> out;
    out.reserve(map.size());
    for (const auto &[path, modem] : map) out.push_back(modem);
    return out;
}

}  // namespace

void ModemWatcher::start(const std::map<std::string, modemmanager::ModemInfo> &modemManager) {
    modemManager_ = modemManager;
    started_ = true;
    regather();
}

void ModemWatcher::deviceEvent(const DeviceEvent &event) {
    if (!event.device) return;
    const std::string id = event.device->id;
    // Matches only the removal of the device itself; when one of its interfaces or ports goes, the
    // event takes the settling path below.
    if (event.action == "remove" && event.syspath == event.device->syspath) {
        // The device itself is gone: nothing is left to settle.
        unplugged_.insert(id);
        if (auto it = settling_.find(id); it != settling_.end()) {
            loop_.cancelTimer(it->second);
            settling_.erase(it);
        }
        if (started_) regather();
        return;
    }
    // Its interfaces, ports and network devices come one by one: told once they rest.
    if (event.action == "add" && event.syspath == event.device->syspath) unplugged_.erase(id);
    // Each event replaces the pending timer, so a burst leads to one regather. Events at 0, 100
    // and 300 ms fire it at 300 ms plus the settle time.
    if (auto it = settling_.find(id); it != settling_.end()) loop_.cancelTimer(it->second);
    settling_[id] = loop_.addTimer(RunLoop::Clock::now() + options_.settle, [this, id] {
        // The timer has fired, so its entry goes first; otherwise a later event would cancel a
        // timer that no longer exists.
        settling_.erase(id);
        if (started_) regather();
    });
}

void ModemWatcher::busUpdate(Bus update, const std::map<std::string, modemmanager::ModemInfo> &modems) {
    if (update == Bus::Started || update == Bus::Stopped) {
        const auto kind = update == Bus::Started ? WatchEvent::Kind::DaemonStarted : WatchEvent::Kind::DaemonStopped;
        if (started_) {
            daemonEvents_.push_back(kind);
        } else {
            WatchEvent e;
            e.kind = kind;
            emit(std::move(e));
        }
    }
    modemManager_ = modems;
    // The daemon's coming and going is no flapping: its modems come and go with it.
    if (started_) recompute(true);
}

void ModemWatcher::busState(const modemmanager::ModemInfo &modem) {
    if (!modem.state) return;
    auto &steps = steps_[modem.path];
    // A daemon that floods the bus with steps costs a bounded list: the oldest go.
    constexpr size_t kMostSteps = 64;
    if (steps.size() >= kMostSteps) steps.erase(steps.begin());
    steps.emplace_back(modemmanager::stateName(*modem.state).value_or(""),
                       modem.stateReason ? modemmanager::stateChangeReasonName(*modem.stateReason).value_or("")
                                         : std::string());
    modemManager_[modem.path] = modem;
    if (started_) scheduleRecompute(Clock::now());
}

void ModemWatcher::busChanged(const modemmanager::ModemInfo &modem) {
    modemManager_[modem.path] = modem;
    if (started_) scheduleRecompute(Clock::now());
}

void ModemWatcher::busRemoved(const std::string &path) {
    modemManager_.erase(path);
    if (started_) scheduleRecompute(Clock::now());
}

void ModemWatcher::scheduleRecompute(Clock::time_point when) {
    when = std::max(when, nextCompare_);
    if (recomputeTimer_) {
        if (recomputeAt_ <= when) return;
        loop_.cancelTimer(*recomputeTimer_);
    }
    recomputeAt_ = when;
    recomputeTimer_ = loop_.addTimer(when, [this] {
        recomputeTimer_.reset();
        recompute();
    });
}

// Used when the hardware may have changed; bus updates reuse local_ and skip the gathering.
void ModemWatcher::regather() {
    local_ = hooks_.gatherLocal ? hooks_.gatherLocal() : std::vector<ModemRecord>{};
    recompute();
}

std::vector<WatchEvent> ModemWatcher::changesOf(const std::string &id, const ModemRecord &before,
                                              const ModemRecord &after) const {
    std::vector<WatchEvent> out;
    WatchEvent e;
    e.kind = WatchEvent::Kind::Changed;
    e.modem = id;
    e.changes = diffRecords(before, after);
    if (!e.changes.empty()) out.push_back(std::move(e));
    return out;
}

void ModemWatcher::recompute(bool immediate) {
    // This comparison covers whatever a pending one would have seen.
    if (recomputeTimer_) loop_.cancelTimer(*recomputeTimer_);
    recomputeTimer_.reset();
    const auto begun = Clock::now();
    std::vector<ModemRecord> records = local_;
    if (hooks_.addModemManager) hooks_.addModemManager(records, values(modemManager_));
    std::map<std::string, ModemRecord> now;
    for (auto &r : records) {
        std::string id = r.id;
        if (unplugged_.count(id)) continue;
        now.emplace(id, options_.sanitize ? sanitizeRecord(r) : std::move(r));
    }
    const auto at = Clock::now();
    std::optional<Clock::time_point> release;  // the earliest end of a held modem's period
    // Told too recently: held, and told at the period's end against what was told
    // last, with the values of then.
    auto held = [&](const std::string &id) {
        if (immediate) return false;
        auto told = lastTold_.find(id);
        if (told == lastTold_.end() || at >= told->second + options_.settle) return false;
        const auto end = told->second + options_.settle;
        if (!release || end < *release) release = end;
        return true;
    };
    for (auto &[id, before] : shown_)
        if (!now.count(id)) {
            if (held(id)) {
                now.emplace(id, before);
                continue;
            }
            lastTold_[id] = at;
            WatchEvent e;
            e.kind = WatchEvent::Kind::Removed;
            e.modem = id;
            emit(std::move(e));
        }
    for (auto kind : std::exchange(daemonEvents_, {})) {
        WatchEvent e;
        e.kind = kind;
        emit(std::move(e));
    }
    auto steps = std::exchange(steps_, {});
    std::vector<WatchEvent> changes;  // after every arrival
    for (auto it = now.begin(); it != now.end();) {
        const std::string &id = it->first;
        ModemRecord &after = it->second;
        auto shown = shown_.find(id);
        if (shown == shown_.end()) {
            if (held(id)) {
                it = now.erase(it);
                continue;
            }
            WatchEvent e;
            e.kind = WatchEvent::Kind::Added;
            e.modem = id;
            e.record = after;
            emit(std::move(e));
            lastTold_[id] = at;
            ++it;
            continue;
        }
        // Each state step at once, in order; what was told of them is no change later.
        // The last one carries whatever else moved by then, held or not.
        bool stepped = false;
        if (auto s = steps.find(after.modemManagerPath); s != steps.end() && !after.modemManagerPath.empty()) {
            for (const auto &[state, reason] : s->second) {
                if (state.empty() || shown->second.text(key::kState) == state) continue;
                WatchEvent e;
                e.kind = WatchEvent::Kind::Changed;
                e.modem = id;
                e.changes.push_back({std::string(key::kState), FieldValue(state)});
                if (!reason.empty()) e.changes.push_back({"state_reason", FieldValue(reason)});
                changes.push_back(std::move(e));
                shown->second.set(key::kState, state, Source::ModemManager);
                stepped = true;
            }
        }
        std::vector<WatchEvent> events = changesOf(id, shown->second, after);
        if (stepped) {
            for (auto &e : events)
                for (auto &c : e.changes) changes.back().changes.push_back(std::move(c));
            std::sort(changes.back().changes.begin(), changes.back().changes.end(),
                      [](const Change &a, const Change &b) { return a.key < b.key; });
            lastTold_[id] = at;
        } else if (!events.empty()) {
            if (held(id)) {
                after = shown->second;
            } else {
                for (auto &e : events) changes.push_back(std::move(e));
                lastTold_[id] = at;
            }
        }
        ++it;
    }
    for (auto &e : changes) emit(std::move(e));
    shown_ = std::move(now);
    // What belongs to modems gone for a whole period goes too.
    for (auto it = lastTold_.begin(); it != lastTold_.end();)
        it = !shown_.count(it->first) && at >= it->second + options_.settle ? lastTold_.erase(it) : std::next(it);
    const auto spent = Clock::now() - begun;
    nextCompare_ = Clock::now() + std::min<Clock::duration>(4 * spent, options_.settle);
    if (release) scheduleRecompute(*release);
}

void ModemWatcher::emit(WatchEvent event) {
    // The time is that of the report, so for a settled device it lies after the hotplug event.
    event.time = std::chrono::system_clock::now();
    if (sink_) sink_(event);
}

}  // namespace hx::modems
