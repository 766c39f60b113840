// What the watch tells: the differences between two records, and its lines.
#include "modems/watch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace hx::modems;

// Each call builds a fresh record, so a test can edit one copy and keep the other as the baseline.
// The tests rely on these values: a model, a state and a signal of 67.
ModemRecord modem() {
    ModemRecord r;
    r.id = "2-3";
    r.interface = "USB";
    r.drivers = {"option"};
    r.set(key::kModel, std::string("EC25"), Source::Registry);
    r.set(key::kState, std::string("registered"), Source::ModemManager);
    r.set(key::kSignalPercent, int64_t{67}, Source::ModemManager);
    return r;
}

TEST(WatchDiff, ChangedAddedAndGoneFieldsButNotASourceAlone) {
    ModemRecord before = modem(), after = modem();
    EXPECT_TRUE(diffRecords(before, after).empty());

    after.set(key::kModel, std::string("EC25"), Source::ModemManager);  // same value, other source
    after.set(key::kState, std::string("connected"), Source::ModemManager);
    after.erase(key::kSignalPercent);
    after.set(key::kOperatorName, std::string("Telekom.de"), Source::ModemManager);
    after.drivers.push_back("qmi_wwan");
    auto changes = diffRecords(before, after);
    // Four are drivers, operator_name, signal_percent and state; the model stays out because only
    // its source differs. The indexes below follow key order, not the order of the edits: state
    // was edited early yet comes last.
    ASSERT_EQ(changes.size(), 4u);
    EXPECT_EQ(changes[0].key, "drivers");
    // A list that grew is reported whole, not as the added item alone.
    EXPECT_EQ(std::get<std::vector<std::string>>(*changes[0].value), (std::vector<std::string>{"option", "qmi_wwan"}));
    EXPECT_EQ(changes[1].key, "operator_name");
    EXPECT_EQ(changes[2].key, "signal_percent");
    // An empty optional marks a field that is gone, so it can't be mistaken for an empty value.
    EXPECT_FALSE(changes[2].value.has_value());
    EXPECT_EQ(changes[3].key, "state");
    EXPECT_EQ(std::get<std::string>(*changes[3].value), "connected");
}

TEST(WatchDiff, HandoverSlotSwitchAndBandChangeButNotAFadingSignal) {
    auto withCell = [](int64_t ci, double rsrp) {
        ModemRecord r = modem();
        ValueSet serving(Source::ModemManager), neighbour(Source::ModemManager);
        serving.set("type", std::string("lte"));
        serving.set("serving", true);
        serving.set("ci", ci);
        serving.set("earfcn", int64_t{1300});
        serving.set("rsrp_dbm", rsrp);
        neighbour.set("type", std::string("lte"));
        neighbour.set("serving", false);
        neighbour.set("pci", int64_t{ci == 1 ? 10 : 20});
        r.radio.cells = {serving, neighbour};
        r.set(key::kPrimarySimSlot, int64_t{1}, Source::ModemManager);
        r.set(key::kBands, std::vector<std::string>{"lte-3"}, Source::ModemManager);
        return r;
    };
    EXPECT_TRUE(diffRecords(withCell(1, -90), withCell(1, -97)).empty()) << "the signal alone, and the neighbours";

    auto changes = diffRecords(withCell(1, -90), withCell(2, -90));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].key, "serving_cell");
    EXPECT_EQ(std::get<std::vector<std::string>>(*changes[0].value), std::vector<std::string>{"lte ci=2 channel=1300"});

    ModemRecord switched = withCell(1, -90);
    switched.set(key::kPrimarySimSlot, int64_t{2}, Source::ModemManager);
    switched.set(key::kBands, std::vector<std::string>{"lte-3", "lte-20"}, Source::ModemManager);
    changes = diffRecords(withCell(1, -90), switched);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].key, "bands");
    EXPECT_EQ(changes[1].key, "primary_sim_slot");
}

TEST(WatchLines, TextAndJson) {
    WatchEvent e;
    e.kind = WatchEvent::Kind::Changed;
    e.modem = "2-3";
    e.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1766570883123));
    e.changes = {{"state", FieldValue(std::string("connected"))}, {"signal_percent", FieldValue(int64_t{40})},
                 {"operator_name", std::nullopt}};
    std::string text = formatEventText(e);
    // Cutting at the first space drops the time, which is checked apart. The fields keep the order
    // of e.changes.
    EXPECT_EQ(text.substr(text.find(' ')), " changed 2-3 state=connected signal_percent=40 operator_name=(gone)");
    // Date and time down to the second fill 19 characters, then come the milliseconds:
    // 1766570883123 ends in 123.
    EXPECT_EQ(text.substr(19, 4), ".123");

    auto j = nlohmann::json::parse(formatEventJson(e, {}));
    EXPECT_EQ(j["event"], "changed");
    EXPECT_EQ(j["changed"]["signal_percent"], 40);
    EXPECT_TRUE(j["changed"]["operator_name"].is_null());
    EXPECT_FALSE(j.contains("record"));

    // Not UTF-8 in a value: still one JSON line.
    e.changes = {{"operator_name", FieldValue(std::string("bad \xff"))}};
    // The byte 0xff can't occur in UTF-8, and nlohmann's dump throws on it by default. Parsing
    // with exceptions off turns bad JSON into a discarded value that can be tested.
    EXPECT_FALSE(nlohmann::json::parse(formatEventJson(e, {}), nullptr, false).is_discarded());

    WatchEvent stopped;
    stopped.kind = WatchEvent::Kind::DaemonStopped;
    auto s = nlohmann::json::parse(formatEventJson(stopped, {}));
    EXPECT_EQ(s["event"], "modemmanager-stopped");
    EXPECT_FALSE(s.contains("modem"));
}

}  // namespace

// A modem's changes within one settle period are told once, at its end, with the
// latest values; a value that came back to what was told is no change at all.
TEST(WatchCoalescing, OneEventPerPeriodWithTheLatestValues) {
    hx::RunLoop &loop = hx::RunLoop::current();
    std::vector<WatchEvent> events;
    ModemWatcher::Hooks hooks{
        [] { return std::vector<ModemRecord>{modem()}; },
        [](std::vector<ModemRecord> &records, const std::vector<hx::modemmanager::ModemInfo> &modems) {
            for (const auto &m : modems) records[0].set(key::kFirmware, m.revision, Source::ModemManager);
        }};
    bool waiting = false;  // for an event, in the loop
    ModemWatcher watcher(loop, hooks, [&](const WatchEvent &e) {
        events.push_back(e);
        if (waiting) loop.stop();
    }, {.settle = std::chrono::seconds(1)});
    hx::modemmanager::ModemInfo info;
    info.path = "/org/freedesktop/ModemManager1/Modem/0";
    info.revision = "r0";
    watcher.start({{info.path, info}});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, WatchEvent::Kind::Added);

    // Each change compared on a turn of its own, all within the arrival's period.
    auto turn = [&](const std::string &revision) {
        info.revision = revision;
        watcher.busChanged(info);
        loop.runUntil(hx::RunLoop::Clock::now() + std::chrono::seconds(10), hx::kDefaultRunLoopMode, true);
    };
    auto nextEvent = [&] {
        const size_t before = events.size();
        waiting = true;
        loop.runUntil(hx::RunLoop::Clock::now() + std::chrono::seconds(10));
        waiting = false;
        return events.size() > before;
    };
    for (const char *r : {"r1", "r2", "r3"}) turn(r);
    ASSERT_EQ(events.size(), 1u) << "told within the period";
    ASSERT_TRUE(nextEvent());
    ASSERT_EQ(events[1].kind, WatchEvent::Kind::Changed);
    ASSERT_EQ(events[1].changes.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*events[1].changes[0].value), "r3");

    // Away and back within the next period: nothing to tell; the change after it is.
    turn("r4");
    turn("r3");
    info.revision = "r5";
    watcher.busChanged(info);
    ASSERT_TRUE(nextEvent());
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<std::string>(*events[2].changes[0].value), "r5");
}
