// Following ModemManager on a run loop, against the mock daemon on a private bus:
// the modems present at the start, property changes, modems added and removed, the
// daemon going and coming back, a daemon that does not list its modems at first,
// signals from strangers, and never an activation.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/modemmanager_watch.h"
#include "platform/run_loop.h"
#include "tests/support/modemmanager_bus.h"
#include "tests/support/radio_modem.h"

namespace mm = hx::modemmanager;
using Update = mm::Watch::Update;

namespace {

// Has exactly one modem, with a SIM, so the tests can take modems().begin() as that modem.
const char *const kOneModem = R"({"modems": [
  {"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Device": "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2",
             "State": 8, "SignalQuality": [67, true]},
   "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorName": "Telekom.de"},
   "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890"}}]})";

// Runs a Watch on the test's own run loop and logs its updates in order. The tests take updates
// from the log with waitFor() and look over all of it with count().
class BusWatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        bus_.exportAddress();
    }
    // The callback uses watch_, which is only set once create() has returned. It therefore relies
    // on Ready arriving later, from the run loop, and not from inside create().
    void start(mm::WatchLimits limits = {}) {
        std::string error;
        watch_ = mm::Watch::create(
            hx::RunLoop::current(),
            [this](Update u, const std::string &path) {
                updates_.push_back({u, path});
                // The number is taken at the moment of Ready. A test looking after waitFor() could
                // already see modems that a later retry brought.
                if (u == Update::Ready) modemsAtReady_ = watch_->modems().size();
            },
            &error, limits);
        ASSERT_TRUE(watch_) << error;
    }
    // Runs the loop until an update of that kind arrives (bounded); true when it did.
    bool waitFor(Update kind, const std::string &path = {}) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // The search begins after the last update taken and passes over those that do not
            // match. With NoAnswer, Ready, Enumerated in the log, waiting for Ready moves seen_ to
            // 2, and a later wait for NoAnswer would not find the first one. Waits must therefore
            // follow the order in which updates arrive.
            for (size_t i = seen_; i < updates_.size(); ++i)
                if (updates_[i].first == kind && (path.empty() || updates_[i].second == path)) {
                    seen_ = i + 1;
                    return true;
                }
            // Checked only after the log was searched, so an update that came in during the last
            // turn of the loop still counts.
            if (std::chrono::steady_clock::now() >= deadline) return false;
            hx::RunLoop::current().runUntil(deadline, hx::kDefaultRunLoopMode, true);
        }
    }
    // The watch has to go before the members are destroyed: its callback writes to updates_, which
    // is declared after watch_ and so would be destroyed first.
    void TearDown() override { watch_.reset(); }
    // Looks at the whole log and ignores seen_, so it also counts updates that waitFor() has taken
    // or passed over.
    long count(Update kind, const std::string &path = {}) const {
        return std::count_if(updates_.begin(), updates_.end(),
                             [&](const auto &u) { return u.first == kind && (path.empty() || u.second == path); });
    }

    hxtest::ModemManagerBus bus_;
    std::unique_ptr<mm::Watch> watch_;
    std::vector<std::pair<Update, std::string>> updates_;
    // Index of the first update that waitFor() has not dealt with yet. It must go back to 0
    // whenever updates_ is cleared.
    size_t seen_ = 0;
    size_t modemsAtReady_ = 0;
};

TEST_F(BusWatch, FollowsModemsAndTheirProperties) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    start();
    ASSERT_TRUE(waitFor(Update::Ready));
    ASSERT_EQ(watch_->modems().size(), 1u);
    // A copy of the key, so the path stays usable whatever happens to the map while the loop runs.
    const std::string path = watch_->modems().begin()->first;
    const mm::ModemInfo *m = watch_->modem(path);
    ASSERT_TRUE(m && m->sim);
    EXPECT_EQ(m->sim->imsi, "262011234567890");
    EXPECT_EQ(m->state, 8);

    // Two properties change in one call. The watch must have stored the new values by the time it
    // tells Changed, since they are read straight after the wait.
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 11, "SignalQuality": [40, true]})")) << bus_.error();
    ASSERT_TRUE(waitFor(Update::Changed, path));
    EXPECT_EQ(watch_->modem(path)->state, 11);
    EXPECT_EQ(watch_->modem(path)->signalPercent, 40u);
    // Changes a property of a second interface, which must be followed as well and ends up in the
    // same ModemInfo.
    ASSERT_TRUE(bus_.setProperties(path, "Modem3gpp", R"({"OperatorName": "Vodafone.de"})"));
    ASSERT_TRUE(waitFor(Update::Changed, path));
    EXPECT_EQ(watch_->modem(path)->operatorName, "Vodafone.de");

    std::string added = bus_.addModem(R"({"Modem": {"Model": "L850"}, "Sim": {"Imsi": "001010000000001"}})");
    ASSERT_NE(added, "");
    ASSERT_TRUE(waitFor(Update::Added, added));
    ASSERT_TRUE(watch_->modem(added)->sim) << "told once its SIM is read";
    EXPECT_EQ(watch_->modem(added)->sim->imsi, "001010000000001");
    ASSERT_TRUE(bus_.removeModem(added));
    ASSERT_TRUE(waitFor(Update::Removed, added));
    // By the time Removed is told the modem is gone from the watch, and modem() gives null for a
    // path it does not know.
    EXPECT_EQ(watch_->modem(added), nullptr);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(BusWatch, CellsAreAskedWhenAModemIsToldAndAgainWhenItsPropertiesMove) {
    ASSERT_TRUE(bus_.startMock(R"({"modems": [)" + hxtest::radioModem("/virtual/rm500q") +
                               R"(, {"Modem": {"Model": "no cells"}}]})"))
        << bus_.error();
    start();
    ASSERT_TRUE(waitFor(Update::Ready));
    const std::string radio = "/org/freedesktop/ModemManager1/Modem/0", plain = "/org/freedesktop/ModemManager1/Modem/1";
    auto servingCi = [&]() -> int64_t {
        const mm::ModemInfo *m = watch_->modem(radio);
        if (!m || !m->cellsRead || m->cells.empty()) return -1;
        const auto *ci = std::get_if<int64_t>(&m->cells[0].values.at("ci"));
        return ci ? *ci : -1;
    };
    while (servingCi() < 0) ASSERT_TRUE(waitFor(Update::Changed, radio));
    EXPECT_EQ(servingCi(), 0x1A2D001);
    EXPECT_EQ(watch_->modem(radio)->cells.size(), 3u);

    // A handover: the daemon says so through a property first, then the cells differ.
    ASSERT_TRUE(bus_.setCellInfo(radio, R"([{"cell-type": 5, "serving": true, "ci": "1A2D002", "earfcn": 1300}])"));
    ASSERT_TRUE(bus_.setProperties(radio, "Signal", R"({"Lte": {"rsrp": -97.0}})"));
    while (servingCi() != 0x1A2D002) ASSERT_TRUE(waitFor(Update::Changed, radio));
    EXPECT_EQ(watch_->modem(radio)->cells.size(), 1u);

    // The modem that refuses GetCellInfo still follows its properties, without cells.
    ASSERT_TRUE(bus_.setProperties(plain, "Modem", R"({"State": 11})"));
    ASSERT_TRUE(waitFor(Update::Changed, plain));
    EXPECT_EQ(watch_->modem(plain)->state, 11);
    EXPECT_FALSE(watch_->modem(plain)->cellsRead);
    EXPECT_FALSE(bus_.activationAttempted());
}

// One watch lives through the daemon's end and its return; the test never creates a second one.
TEST_F(BusWatch, DaemonGoingAndComingBack) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    start();
    ASSERT_TRUE(waitFor(Update::Ready));
    EXPECT_TRUE(watch_->daemonRunning());
    bus_.stopMock();
    ASSERT_TRUE(waitFor(Update::DaemonDown));
    EXPECT_TRUE(watch_->modems().empty()) << "what it said is dropped";
    EXPECT_FALSE(watch_->daemonRunning());

    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    // A returning daemon is told in two steps: DaemonUp when its name has an owner again, and
    // Enumerated once its modems are listed. Only after the second may the modems be counted.
    ASSERT_TRUE(waitFor(Update::DaemonUp));
    ASSERT_TRUE(waitFor(Update::Enumerated));
    ASSERT_EQ(watch_->modems().size(), 1u);
    EXPECT_EQ(watch_->modems().begin()->second.model, "EC25");
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(BusWatch, NoDaemonAtTheStartIsReadyWithoutModemsAndStartsNothing) {
    start();
    // Ready does not depend on a daemon, so a program waiting for it gets going on a machine that
    // runs none.
    ASSERT_TRUE(waitFor(Update::Ready));
    EXPECT_TRUE(watch_->modems().empty());
    EXPECT_FALSE(watch_->daemonRunning());
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    // This wait passes over any update that comes before Enumerated, as waitFor() ignores kinds it
    // was not asked for.
    ASSERT_TRUE(waitFor(Update::Enumerated));
    EXPECT_EQ(watch_->modems().size(), 1u);
    EXPECT_FALSE(bus_.activationAttempted());
}

// Covers the owner vanishing while calls to it are still open. The start must then finish without
// modems instead of waiting for replies that cannot come.
TEST_F(BusWatch, DaemonGoneWhileItsModemsAreReadAtTheStart) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    bus_.pauseMock();  // it owns the name but answers nothing
    // One minute per call is longer than the 20 s that waitFor() allows, so if Ready arrives in
    // time, it was the loss of the daemon that brought it.
    start({.perCall = std::chrono::minutes(1)});  // no time limit ends the reading within the test
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for a state and not for an update, so the loop is run by hand here. The mock may only
    // be stopped once the watch knows the owner, or the test would merely repeat the case of no
    // daemon at the start.
    while (!watch_->daemonRunning() && std::chrono::steady_clock::now() < deadline)
        hx::RunLoop::current().runUntil(deadline, hx::kDefaultRunLoopMode, true);
    ASSERT_TRUE(watch_->daemonRunning()) << "the owner is known; its modems are being asked for";
    bus_.stopMock();
    ASSERT_TRUE(waitFor(Update::Ready)) << "the start goes on without it";
    EXPECT_TRUE(watch_->modems().empty());
    EXPECT_FALSE(watch_->daemonRunning());
}

// Quick pauses keep the test short; the program's own are 1 s up to 30 s.
const mm::WatchLimits kQuickRetry{.perCall = std::chrono::milliseconds(200), .retryFirst = std::chrono::milliseconds(5),
                                  .retryMost = std::chrono::milliseconds(20)};

TEST(RetryPause, DoublesFromTheFirstUpToTheMost) {
    using ms = std::chrono::milliseconds;
    const mm::WatchLimits limits;  // 1 s, up to 30 s
    // The pause is the first one doubled for each further failure: the fifth gives 1000 * 16 =
    // 16000 ms, and the sixth would give 32000 and is held at 30000. The row with 1000 failures
    // shows that the doubling does not overflow.
    const std::pair<unsigned, long> rows[] = {{1, 1000}, {2, 2000}, {3, 4000}, {5, 16000}, {6, 30000}, {1000, 30000}};
    for (auto [failures, pause] : rows) EXPECT_EQ(mm::retryPause(failures, limits).count(), pause) << failures;
    // Never asked again at once, whatever the limits say.
    EXPECT_EQ(mm::retryPause(1, {.retryFirst = ms(0), .retryMost = ms(0)}), ms(1));
    // When the first pause is longer than the most allowed, the first one wins: 50 ms and not 10
    // ms.
    EXPECT_EQ(mm::retryPause(3, {.retryFirst = ms(50), .retryMost = ms(10)}), ms(50));
}

TEST_F(BusWatch, ModemsNotListedAtTheStartAreAskedForAgain) {
    // A list that fails three times, then one that never comes while the daemon is stopped.
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "failing");
        // Both rounds share one fixture. A Ready left in the log from the first round would
        // satisfy the second round's wait at once.
        updates_.clear();
        seen_ = 0;
        ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
        // Before the watch: the signals of the mock's start are not what brings the modem.
        ASSERT_TRUE(bus_.failObjectReads(silent ? 0 : 3)) << bus_.error();
        if (silent) bus_.pauseMock();
        start(kQuickRetry);
        // NoAnswer has to come before Ready: had it arrived after, the wait for Ready would begin
        // behind it and miss the earlier Ready.
        ASSERT_TRUE(waitFor(Update::NoAnswer));
        ASSERT_TRUE(waitFor(Update::Ready)) << "the start goes on without its modems";
        EXPECT_EQ(modemsAtReady_, 0u);
        EXPECT_NE(watch_->failure(), "");
        if (silent) bus_.resumeMock();
        ASSERT_TRUE(waitFor(Update::Enumerated));
        ASSERT_EQ(watch_->modems().size(), 1u);
        const mm::ModemInfo &m = watch_->modems().begin()->second;
        EXPECT_EQ(m.model, "EC25");
        ASSERT_TRUE(m.sim);
        EXPECT_EQ(m.sim->imsi, "262011234567890");
        // In the failing round three reads fail, yet the log holds a single NoAnswer.
        EXPECT_EQ(count(Update::NoAnswer), 1) << "told once, not at every attempt";
        // The watch goes first, so stopping the mock is not logged as DaemonDown and the next
        // round begins with a new watch.
        watch_.reset();
        bus_.stopMock();
    }
}

// What the bus says to GetNameOwner for the daemon's name: the error's name, or "owned".
std::string ownerAnswer() {
    sd_bus *b = nullptr;
    if (sd_bus_open_system(&b) < 0) return "no bus";
    sd_bus_error e = SD_BUS_ERROR_NULL;
    // Asks the bus itself and not the daemon, so the question does not start the service.
    int r = sd_bus_call_method(b, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &e, nullptr, "s", mm::kBusName);
    // A refusal from the bus carries an error name, which is returned as it is; "failed" covers an
    // error without one.
    std::string said = r >= 0 ? "owned" : e.name ? e.name : "failed";
    sd_bus_error_free(&e);
    sd_bus_flush_close_unref(b);
    return said;
}

TEST_F(BusWatch, AnOwnerTheBusWouldNotNameIsAskedForAgain) {
    // The bus answers again while the daemon runs; or the daemon arrives meanwhile.
    for (bool arrives : {false, true}) {
        SCOPED_TRACE(arrives ? "the daemon arrives" : "the bus answers again");
        ASSERT_TRUE(bus_.denyOwnerQuestions(true)) << bus_.error();
        // Confirms on a separate connection that the bus really refuses the question. Otherwise
        // the rest of the test could pass without meeting the case.
        EXPECT_EQ(ownerAnswer(), "org.freedesktop.DBus.Error.AccessDenied");
        updates_.clear();
        seen_ = 0;
        if (!arrives) {
            ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
        }
        start(kQuickRetry);
        // A refused question is not the same as no owner: the watch tells NoAnswer and keeps
        // trying. In the first round the mock is in fact running, but the watch cannot know it
        // yet.
        ASSERT_TRUE(waitFor(Update::NoAnswer));
        EXPECT_FALSE(watch_->daemonRunning());
        EXPECT_NE(watch_->failure(), "");
        ASSERT_TRUE(waitFor(Update::Ready)) << "the start goes on without the daemon";
        EXPECT_EQ(modemsAtReady_, 0u);
        // The rounds differ in what can bring the news. When the daemon arrives, the bus still
        // refuses questions, so the watch has to learn the owner from a signal. In the other round
        // the owner does not change, so only asking again can find it.
        if (arrives) {
            ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
        } else {
            ASSERT_TRUE(bus_.denyOwnerQuestions(false)) << bus_.error();
        }
        ASSERT_TRUE(waitFor(Update::DaemonUp));
        ASSERT_TRUE(waitFor(Update::Enumerated));
        EXPECT_TRUE(watch_->daemonRunning());
        ASSERT_EQ(watch_->modems().size(), 1u);
        EXPECT_EQ(count(Update::NoAnswer), 1) << "told once, not at every attempt";
        watch_.reset();
        bus_.stopMock();
    }
    // The round in which the daemon arrives leaves the refusal switched on, so it is lifted here.
    // The answer then shows that no daemon was left running or started.
    ASSERT_TRUE(bus_.denyOwnerQuestions(false));
    EXPECT_EQ(ownerAnswer(), "org.freedesktop.DBus.Error.NameHasNoOwner");
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(BusWatch, AModemItsSignalsBroughtIsToldOnceAndLeavingEndsTheAsking) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    // So many failures that the list cannot succeed until the count is set back to 0.
    ASSERT_TRUE(bus_.failObjectReads(1000000)) << bus_.error();
    start(kQuickRetry);
    ASSERT_TRUE(waitFor(Update::Ready));
    const std::string added = bus_.addModem(R"({"Modem": {"Model": "L850"}, "Sim": {"Imsi": "001010000000001"}})");
    ASSERT_NE(added, "");
    // The modem is told from its own signals although listing still fails, so the two ways of
    // learning about modems work independently.
    ASSERT_TRUE(waitFor(Update::Added, added));
    ASSERT_TRUE(bus_.failObjectReads(0));
    ASSERT_TRUE(waitFor(Update::Enumerated));
    // The list brings the first modem and contains the added one again. The second must be merged
    // with what is known, giving two modems and no second Added.
    EXPECT_EQ(watch_->modems().size(), 2u);
    EXPECT_EQ(count(Update::Added, added), 1);
    ASSERT_TRUE(watch_->modem(added) && watch_->modem(added)->sim);
    EXPECT_EQ(watch_->modem(added)->sim->imsi, "001010000000001");

    // Failing again, then gone: no asking outlives the daemon, and the next one is
    // read as a new daemon is.
    ASSERT_TRUE(bus_.failObjectReads(1000000));
    bus_.stopMock();
    ASSERT_TRUE(waitFor(Update::DaemonDown));
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    ASSERT_TRUE(waitFor(Update::DaemonUp));
    ASSERT_TRUE(waitFor(Update::Enumerated));
    // The modem added by hand belonged to the old mock and must not survive into the new one's
    // list.
    EXPECT_EQ(watch_->modems().size(), 1u);
    // The only NoAnswer is the one from the start. The failures set just before the stop are never
    // met, because the new mock lists its modems at once.
    EXPECT_EQ(count(Update::NoAnswer), 1);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(BusWatch, SignalsFromAnotherPeerAreIgnored) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    start();
    ASSERT_TRUE(waitFor(Update::Ready));
    const std::string path = watch_->modems().begin()->first;

    // A stranger claims the modem changed state: same path, interface and member.
    sd_bus *stranger = nullptr;
    ASSERT_GE(sd_bus_open_system(&stranger), 0);
    sd_bus_message *m = nullptr;
    // Sent from a connection of its own, so the sender is the only thing that sets this signal
    // apart from the daemon's.
    ASSERT_GE(sd_bus_message_new_signal(stranger, &m, path.c_str(), "org.freedesktop.DBus.Properties",
                                        "PropertiesChanged"),
              0);
    // Has the layout of a real PropertiesChanged: the interface, one changed entry setting State
    // to 2, and an empty list of invalidated names.
    ASSERT_GE(sd_bus_message_append(m, "sa{sv}as", mm::kModemInterface, 1, "State", "i", 2, 0), 0);
    ASSERT_GE(sd_bus_send(stranger, m, nullptr), 0);
    sd_bus_message_unref(m);
    // Pushes the false signal out before the daemon is asked to change anything, so it is the
    // earlier of the two.
    sd_bus_flush(stranger);
    // Then the daemon itself: the first change told is the daemon's.
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 11})"));
    ASSERT_TRUE(waitFor(Update::Changed, path));
    EXPECT_EQ(watch_->modem(path)->state, 11);
    // The state of 11 alone would not prove much, since a false 2 could have been overwritten.
    // Exactly one Changed shows that the stranger's signal was never told.
    EXPECT_EQ(std::count(updates_.begin(), updates_.end(), std::make_pair(Update::Changed, path)), 1);
    sd_bus_flush_close_unref(stranger);
}

}  // namespace
