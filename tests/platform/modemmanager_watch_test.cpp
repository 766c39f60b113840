// Following ModemManager on a run loop, against the mock daemon on a private bus:
// the modems present at the start, property changes, modems added and removed, the
// daemon going and coming back, signals from strangers, and never an activation.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/modemmanager_watch.h"
#include "platform/run_loop.h"
#include "tests/support/modemmanager_bus.h"

namespace mm = hx::modemmanager;
using Update = mm::Watch::Update;

namespace {

const char *const kOneModem = R"({"modems": [
  {"Modem": {"Manufacturer": "Quectel", "Model": "EC25", "Device": "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2",
             "State": 8, "SignalQuality": [67, true]},
   "Modem3gpp": {"Imei": "861234567890123", "RegistrationState": 1, "OperatorName": "Telekom.de"},
   "Sim": {"SimIdentifier": "8949022012345678901", "Imsi": "262011234567890"}}]})";

class BusWatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus_.ok()) << bus_.error();
        bus_.exportAddress();
    }
    void start(std::chrono::milliseconds perCall = std::chrono::milliseconds(1000)) {
        std::string error;
        watch_ = mm::Watch::create(
            hx::RunLoop::current(), [this](Update u, const std::string &path) { updates_.push_back({u, path}); },
            &error, perCall);
        ASSERT_TRUE(watch_) << error;
    }
    // Runs the loop until an update of that kind arrives (bounded); true when it did.
    bool waitFor(Update kind, const std::string &path = {}) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            for (size_t i = seen_; i < updates_.size(); ++i)
                if (updates_[i].first == kind && (path.empty() || updates_[i].second == path)) {
                    seen_ = i + 1;
                    return true;
                }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            hx::RunLoop::current().runUntil(deadline, hx::kDefaultRunLoopMode, true);
        }
    }
    void TearDown() override { watch_.reset(); }

    hxtest::ModemManagerBus bus_;
    std::unique_ptr<mm::Watch> watch_;
    std::vector<std::pair<Update, std::string>> updates_;
    size_t seen_ = 0;
};

TEST_F(BusWatch, FollowsModemsAndTheirProperties) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    start();
    ASSERT_TRUE(waitFor(Update::Ready));
    ASSERT_EQ(watch_->modems().size(), 1u);
    const std::string path = watch_->modems().begin()->first;
    const mm::ModemInfo *m = watch_->modem(path);
    ASSERT_TRUE(m && m->sim);
    EXPECT_EQ(m->sim->imsi, "262011234567890");
    EXPECT_EQ(m->state, 8);

    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 11, "SignalQuality": [40, true]})")) << bus_.error();
    ASSERT_TRUE(waitFor(Update::Changed, path));
    EXPECT_EQ(watch_->modem(path)->state, 11);
    EXPECT_EQ(watch_->modem(path)->signalPercent, 40u);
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
    EXPECT_EQ(watch_->modem(added), nullptr);
    EXPECT_FALSE(bus_.activationAttempted());
}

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
    ASSERT_TRUE(waitFor(Update::DaemonUp));
    ASSERT_TRUE(waitFor(Update::Enumerated));
    ASSERT_EQ(watch_->modems().size(), 1u);
    EXPECT_EQ(watch_->modems().begin()->second.model, "EC25");
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(BusWatch, NoDaemonAtTheStartIsReadyWithoutModemsAndStartsNothing) {
    start();
    ASSERT_TRUE(waitFor(Update::Ready));
    EXPECT_TRUE(watch_->modems().empty());
    EXPECT_FALSE(watch_->daemonRunning());
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    ASSERT_TRUE(waitFor(Update::Enumerated));
    EXPECT_EQ(watch_->modems().size(), 1u);
    EXPECT_FALSE(bus_.activationAttempted());
}

TEST_F(BusWatch, DaemonGoneWhileItsModemsAreReadAtTheStart) {
    ASSERT_TRUE(bus_.startMock(kOneModem)) << bus_.error();
    bus_.pauseMock();  // it owns the name but answers nothing
    start(std::chrono::minutes(1));  // no time limit ends the reading within the test
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!watch_->daemonRunning() && std::chrono::steady_clock::now() < deadline)
        hx::RunLoop::current().runUntil(deadline, hx::kDefaultRunLoopMode, true);
    ASSERT_TRUE(watch_->daemonRunning()) << "the owner is known; its modems are being asked for";
    bus_.stopMock();
    ASSERT_TRUE(waitFor(Update::Ready)) << "the start goes on without it";
    EXPECT_TRUE(watch_->modems().empty());
    EXPECT_FALSE(watch_->daemonRunning());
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
    ASSERT_GE(sd_bus_message_new_signal(stranger, &m, path.c_str(), "org.freedesktop.DBus.Properties",
                                        "PropertiesChanged"),
              0);
    ASSERT_GE(sd_bus_message_append(m, "sa{sv}as", mm::kModemInterface, 1, "State", "i", 2, 0), 0);
    ASSERT_GE(sd_bus_send(stranger, m, nullptr), 0);
    sd_bus_message_unref(m);
    sd_bus_flush(stranger);
    // Then the daemon itself: the first change told is the daemon's.
    ASSERT_TRUE(bus_.setProperties(path, "Modem", R"({"State": 11})"));
    ASSERT_TRUE(waitFor(Update::Changed, path));
    EXPECT_EQ(watch_->modem(path)->state, 11);
    EXPECT_EQ(std::count(updates_.begin(), updates_.end(), std::make_pair(Update::Changed, path)), 1);
    sd_bus_flush_close_unref(stranger);
}

}  // namespace
