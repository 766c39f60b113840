// A ModemManager that floods the bus, for tests and benchmarks: it owns the
// daemon's name, lists one modem (GetManagedObjects on the manager) and sends that
// modem's PropertiesChanged as fast as the bus takes them, from a thread of its own.
// Each change sets the modem's Revision (the record's "firmware") to PREFIX + N, N
// counting from 1 within one flood.
//
// Lifetime: the destructor ends the thread and the connection (the name goes with it).
// Failure: never thrown; ok() says false and error() why.
// Threads: the methods may be called from one thread at a time, any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/mutex.h"

struct sd_bus;

namespace hxtest {

class BusFlooder {
public:
    // `address`: the bus; `device`: the modem's Device property (its record id).
    BusFlooder(const std::string &address, const std::string &device);
    ~BusFlooder();
    BusFlooder(const BusFlooder &) = delete;
    BusFlooder &operator=(const BusFlooder &) = delete;

    bool ok() const { return thread_.joinable(); }
    const std::string &error() const { return error_; }
    static constexpr const char *kModemPath = "/org/freedesktop/ModemManager1/Modem/0";

    // Sends `count` changes, PREFIX1 to PREFIXcount, then is quiet; count 0: without
    // end, until pause() or the next flood(). Replaces a flood under way.
    void flood(const std::string &prefix, uint64_t count);
    void pause();
    // Waits (bounded) until the flood of a count has gone out whole.
    bool waitSent(std::chrono::milliseconds bound);
    uint64_t sent() const { return sent_; }  // changes sent, every flood counted

private:
    void run();
    bool sendOne();

    std::string device_, error_;
    sd_bus *bus_ = nullptr;
    std::thread thread_;
    hx::Mutex mutex_;
    hx::ConditionVariable done_;
    std::string prefix_;
    uint64_t next_ = 0, last_ = 0;  // of the flood under way; last_ 0: without end
    bool flooding_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> sent_{0};
};

// A ModemManager whose answers are large, for tests and benchmarks: it owns the
// daemon's name and lists modem 0 with `slots` SIM slots (SIM/1 ... each a SIM of
// its own, SIM/1 the primary one) and `bearers` bearers, answers every SIM's and
// bearer's GetAll and gives `cells` cells to GetCellInfo (other modems refuse it). It
// counts the calls it answers. arrive() sends InterfacesAdded for `count` new modems
// (Modem/1 and up, Device "/virtual/mN"); flap() sends InterfacesAdded and
// InterfacesRemoved of Modem/999999 (Device "/virtual/m999999") in turn, `count`
// pairs.
// Lifetime, failure and threads: as BusFlooder.
class LargeDaemon {
public:
    struct Size {
        uint64_t slots = 0, bearers = 0, cells = 0;
    };
    LargeDaemon(const std::string &address, Size size);
    ~LargeDaemon();
    LargeDaemon(const LargeDaemon &) = delete;
    LargeDaemon &operator=(const LargeDaemon &) = delete;

    bool ok() const { return thread_.joinable(); }
    const std::string &error() const { return error_; }
    void arrive(uint64_t count);
    // `pause` between two signals of the flapping (0: as fast as the bus takes them).
    void flap(uint64_t count, std::chrono::milliseconds pause = {});
    // Waits (bounded) until what arrive() and flap() asked for has gone out.
    bool waitSent(std::chrono::milliseconds bound);
    uint64_t simReads() const { return simReads_; }
    uint64_t bearerReads() const { return bearerReads_; }
    uint64_t cellReads() const { return cellReads_; }

    Size size;  // read by the bus thread's handlers

private:
    friend struct LargeDaemonAccess;
    void run();
    bool sendOne();

    std::string error_;
    sd_bus *bus_ = nullptr;
    std::thread thread_;
    hx::Mutex mutex_;
    hx::ConditionVariable done_;
    uint64_t arrivals_ = 0, flaps_ = 0, nextArrival_ = 1;
    bool flapAdded_ = false;
    std::chrono::milliseconds flapPause_{0};
    std::chrono::steady_clock::time_point nextFlap_{};
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> simReads_{0}, bearerReads_{0}, cellReads_{0};
};

}  // namespace hxtest
