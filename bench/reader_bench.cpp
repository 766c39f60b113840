// reader: bytes per second from a pty master through the data handler's reader
// thread and its notification to one observer, against a bare poll/read loop on
// the same kind of pty in the same run.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "serial/data_handler_wwan.h"
#include "tests/support/modem_sim.h"
#include "platform/mutex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kPayload = 64u << 20;  // bytes per repetition
constexpr int kRepetitions = 7;

// Counts bytes until the expected total arrived.
struct Counter {
    hx::Mutex m;
    hx::ConditionVariable cv;
    size_t total = 0;
    void add(size_t n) {
        hx::MutexLocker lock(m);
        total += n;
        if (total >= kPayload) cv.notifyAll();
    }
    void waitAll() {
        hx::MutexLocker lock(m);
        while (total < kPayload) cv.wait(lock);
    }
};

// Writes the payload to the master as fast as the pty takes it.
void pump(int master) {
    std::vector<char> block(16384, 'x');
    size_t sent = 0;
    while (sent < kPayload) {
        const ssize_t n = ::write(master, block.data(), std::min(block.size(), kPayload - sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {master, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            std::fprintf(stderr, "reader: write to the pty failed\n");
            std::exit(1);
        }
    }
}

struct Pty {
    Pty() : sim({.echo = false, .rawSlave = true}) {
        if (!sim.start()) {
            std::fprintf(stderr, "reader: %s\n", sim.error().c_str());
            std::exit(1);
        }
        fd = ::open(sim.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) std::exit(1);
    }
    ~Pty() { ::close(fd); }
    hxtest::ModemSim sim;
    int fd = -1;
};

double secondsOf(const std::function<void(Pty &, Counter &)> &run) {
    Pty pty;
    Counter counter;
    const auto start = Clock::now();
    std::thread writer([&] { pump(pty.sim.masterFd()); });
    run(pty, counter);
    writer.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The system: the reader thread posting one notification per read to one observer.
void throughReader(Pty &pty, Counter &counter) {
    DataHandlerWWAN handler;
    int observer = 0;
    handler.addObserver(&observer, [&](const hx::Notification &n) {
        auto data = n.userInfo ? n.userInfo->getAs<hx::Data>("InputDataAvailableNotification") : nullptr;
        if (data) counter.add(data->length());
    }, 2);
    handler.startReadMechanismForDescriptor(pty.fd);
    counter.waitAll();
    handler.stopReadMechanism();
    handler.removeObserver(&observer);
}

// The limit: the same wait and read on a thread of its own, nothing else.
void bareLoop(Pty &pty, Counter &counter) {
    std::thread reader([&] {
        std::vector<uint8_t> buf(DataHandlerWWAN::kInputBufferSize);
        size_t got = 0;
        while (got < kPayload) {
            struct pollfd p = {pty.fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0) continue;
            const ssize_t n = ::read(pty.fd, buf.data(), buf.size());
            if (n > 0) {
                got += static_cast<size_t>(n);
                counter.add(static_cast<size_t>(n));
            }
        }
    });
    counter.waitAll();
    reader.join();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> system, bare;
    secondsOf(bareLoop);  // warm-up
    for (int i = 0; i < kRepetitions; ++i) {  // interleaved, so drift hits both alike
        system.push_back(kPayload / secondsOf(throughReader));
        bare.push_back(kPayload / secondsOf(bareLoop));
    }
    const double s = median(system), b = median(bare);
    // The ratio of each interleaved pair, then their median: load from elsewhere on
    // the machine hits both halves of a pair alike.
    std::vector<double> ratios;
    for (size_t i = 0; i < system.size(); ++i) ratios.push_back(system[i] / bare[i]);
    std::printf("reader: %d repetitions of %zu MiB through a pty\n", kRepetitions, kPayload >> 20);
    std::printf("reader thread + notification: median %.1f MiB/s (min %.1f, max %.1f)\n", s / 1048576,
                *std::min_element(system.begin(), system.end()) / 1048576,
                *std::max_element(system.begin(), system.end()) / 1048576);
    std::printf("bare poll/read loop:          median %.1f MiB/s (min %.1f, max %.1f)\n", b / 1048576,
                *std::min_element(bare.begin(), bare.end()) / 1048576,
                *std::max_element(bare.begin(), bare.end()) / 1048576);
    std::printf("reader: ratio %.2f (limit 0.8, higher is better) \u2014 reader-thread throughput vs a bare read loop\n",
                median(ratios));
    return 0;
}
