// A QMI or MBIM modem on the master side of a pseudo-terminal, for tests, benchmarks
// and demos (hxwwan-modem-sim --protocol qmi|mbim).
//
// The encoder here is written from the protocols' public message descriptions on its
// own, apart from the decoders in wwanproto/, and checked against qmicli and mbimcli:
// a second implementation, not a mirror. One thread serves the pty: it splits what
// the client writes into QMUX frames or MBIM messages, answers each from the
// profile's fixed values (wwan_sim_profiles.cpp, listed in hxwwan-modem-sim(1)) and
// logs every frame in and out, one line each, so that tests can check what a client
// sent.
// Threads: every public operation may be called from any thread.
// Failure: start() returns false (and says why in error()) when no pty can be made.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hxtest {

class WwanSim {
public:
    using Ms = std::chrono::milliseconds;
    enum class Protocol { Qmi, Mbim };

    struct Options {
        Protocol protocol = Protocol::Qmi;
        std::string profile = "lte";
        int delayMs = 0;          // before every answer
        bool splitBytes = false;  // answers written one byte at a time
        bool indications = false; // an indication before every answer
        std::string logPath;      // also written here, one line a frame, when set
        int maxClients = 16;      // QMI: client ids a service hands out at once
        uint32_t maxTransfer = 4096;  // MBIM: the device's largest control message
    };

    static std::vector<std::string> profiles();
    static bool hasProfile(std::string_view name);
    static const char *protocolName(Protocol protocol);

    explicit WwanSim(Options options);
    ~WwanSim();
    WwanSim(const WwanSim &) = delete;
    WwanSim &operator=(const WwanSim &) = delete;

    // Opens the pty (raw, so that bytes pass unchanged) and starts serving.
    bool start();
    // Stops serving and closes both sides. Idempotent.
    void stop();
    const std::string &error() const;
    const std::string &slavePath() const;
    // Waits until stop() or a dead pty ended the serving.
    void waitUntilClosed() const;

    // Every log line so far, in order (the lines of --log FILE).
    std::vector<std::string> log() const;
    // Log lines that contain every one of `needles`.
    size_t countLog(std::initializer_list<std::string_view> needles) const;
    bool waitForLog(std::string_view needle, Ms bound = Ms(5000)) const;
    // QMI: the (service, client id) pairs allocated and not released now.
    std::vector<std::pair<uint8_t, uint8_t>> heldClients() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace hxtest
