// at: the round trip of "AT\r" to "OK" through the whole stack (command, data
// handler and its line's turn, notification, handshake light, terminal port) on a pty,
// beside, in the same run and against the same simulated modem, (a) a
// single-thread poll/read/write loop, the limit, and (b) a reader thread handing
// the bytes over a mutex and condition variable, the bare architecture.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atcommand/at_command_wwan.h"
#include "bench/support/poll_loop.h"
#include "serial/tty_port_wwan.h"
#include "tests/support/modem_sim.h"
#include "platform/mutex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRoundTrips = 1000;  // per repetition
constexpr int kRepetitions = 21;
constexpr std::string_view kOK = "\r\nOK\r\n";

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

[[noreturn]] void die(const char *what) {
    std::fprintf(stderr, "at: %s\n", what);
    std::exit(1);
}

struct Modem {
    Modem() : sim({.echo = true, .rawSlave = true}) {
        if (!sim.start()) die(sim.error().c_str());
        sim.setOkReply("AT");
    }
    // The slave with the very line settings the terminal port applies, and no
    // reader: all three variants run on the same line.
    int openSlave() {
        line = std::make_unique<TTYPortWWAN>();
        const int fd = hxbench::openWithoutReader(*line, sim.slavePath());
        if (fd < 0) die("cannot open the pty");
        return fd;
    }
    void closeSlave() { line.reset(); }
    std::unique_ptr<TTYPortWWAN> line;
    hxtest::ModemSim sim;
};

void writeAll(int fd, std::string_view bytes) {
    if (!hxbench::writeAll(fd, bytes)) die("write failed");
}

// (a) One thread: write, then poll and read until the result code is there.
struct PollLoop {
    explicit PollLoop(Modem &m) : modem(m), fd(m.openSlave()) {}
    ~PollLoop() { modem.closeSlave(); }
    Modem &modem;
    void roundTrip() {
        std::string answer;
        writeAll(fd, "AT\r");
        hxbench::readUntil(fd, answer, [](const std::string &a) { return a.find(kOK) != std::string::npos; });
    }
    int fd;
};

// (b) A reader thread appends under a mutex and wakes the caller through a
// condition variable; the caller writes and sleeps until the answer is complete.
struct BareHandOver {
    explicit BareHandOver(Modem &simulated) : modem(simulated), fd(simulated.openSlave()), stopFd(::eventfd(0, EFD_CLOEXEC)) {
        reader = std::thread([this] { read(); });
    }
    ~BareHandOver() {
        const uint64_t one = 1;
        (void)!::write(stopFd, &one, sizeof one);
        reader.join();
        ::close(stopFd);
        modem.closeSlave();
    }
    void read() {
        char buf[16384];
        for (;;) {
            pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(p, 2, -1) <= 0) continue;
            if (p[1].revents) return;
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) continue;
            hx::MutexLocker lock(m);
            answer.append(buf, static_cast<size_t>(n));
            if (answer.find(kOK) != std::string::npos) {
                complete = true;
                cv.notifyAll();
            }
        }
    }
    void roundTrip() {
        {
            hx::MutexLocker lock(m);
            answer.clear();
            complete = false;
        }
        writeAll(fd, "AT\r");
        hx::MutexLocker lock(m);
        while (!complete) cv.wait(lock);
    }
    Modem &modem;
    int fd;
    int stopFd;
    hx::Mutex m;
    hx::ConditionVariable cv;
    std::string answer;
    bool complete = false;
    std::thread reader;
};

// The system: a fresh command each time, as the internal modem link sends them.
struct WholeStack {
    explicit WholeStack(Modem &m) {
        port.setPath(m.sim.slavePath());
        port.open();
        if (!port.portOpened()) die("the terminal port did not open");
    }
    ~WholeStack() { port.close(); }
    void roundTrip() {
        auto cmd = ATCommandWWAN::atCommandWithCommandString("AT\r", 5);
        cmd->send();
        if (!cmd->cleanedResponse() || cmd->cleanedResponse()->str() != "OK") die("the stack missed an answer");
    }
    TTYPortWWAN port;  // served by the shared data handler
};

struct Figures {
    std::vector<double> wall;  // seconds of every round trip
    std::vector<double> cpu;   // process CPU seconds per round trip, one per repetition
};

template <class Variant>
void measure(Modem &modem, Figures &f) {
    Variant v(modem);
    for (int i = 0; i < 50; ++i) v.roundTrip();  // warm-up
    const double c0 = cpuSeconds();
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto t0 = Clock::now();
        v.roundTrip();
        f.wall.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    f.cpu.push_back((cpuSeconds() - c0) / kRoundTrips);
}

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

double median(const std::vector<double> &v) { return quantile(v, 0.5); }

void print(const char *name, const Figures &f, double limit) {
    const double w = median(f.wall);
    std::printf("%-34s median %6.1f us  (p10 %6.1f, p90 %6.1f)  cpu %6.1f us/trip  %.2fx (a)\n", name, w * 1e6,
                quantile(f.wall, 0.1) * 1e6, quantile(f.wall, 0.9) * 1e6, median(f.cpu) * 1e6, w / limit);
}

}  // namespace

int main() {
    Modem modem;
    Figures loop, bare, stack;
    // Interleaved, so drift hits all alike, and in turns, so no variant always
    // follows the same one.
    const std::function<void()> variants[] = {[&] { measure<PollLoop>(modem, loop); },
                                              [&] { measure<BareHandOver>(modem, bare); },
                                              [&] { measure<WholeStack>(modem, stack); }};
    for (int r = 0; r < kRepetitions; ++r)
        for (int k = 0; k < 3; ++k) variants[(r + k) % 3]();
    const double limit = median(loop.wall);
    std::printf("at: %d repetitions of %d round trips each, medians over every round trip, \"AT\\r\" -> echo + \"\\r\\nOK\\r\\n\" on a pty "
                "(simulated modem thread in the same process; cpu counts every thread)\n",
                kRepetitions, kRoundTrips);
    std::printf("handshake light spin budget: %lld us\n",
                static_cast<long long>(RedLightGreenLightWWAN::spinBudget().count() / 1000));
    print("(a) single-thread poll loop", loop, limit);
    print("(b) reader thread + mutex/condvar", bare, limit);
    print("whole stack", stack, limit);
    std::printf("at: cpu ratio %.2f (limit 1.50) \u2014 CPU per AT round trip, whole stack vs the single-thread poll loop\n",
                median(stack.cpu) / median(loop.cpu));
    std::printf("at: ratio %.2f (limit 1.10) \u2014 AT round trip through the whole stack vs a single-thread poll loop\n",
                median(stack.wall) / limit);
    return 0;
}
