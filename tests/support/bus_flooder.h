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
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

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
    std::mutex mutex_;
    std::condition_variable done_;
    std::string prefix_;
    uint64_t next_ = 0, last_ = 0;  // of the flood under way; last_ 0: without end
    bool flooding_ = false;
    std::atomic<bool> quit_{false};
    std::atomic<uint64_t> sent_{0};
};

}  // namespace hxtest
