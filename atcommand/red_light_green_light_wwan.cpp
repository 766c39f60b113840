// The handshake light. The short spin before sleeping exists because a
// condition-variable wake-up costs more than a whole AT round trip on a pty: the
// reader usually hands the answer over within microseconds of the input. Spinning
// from the write on, though, burns a CPU for all the time the modem takes to
// answer; awaitInputOrGreen sleeps through that part in poll() on the line, which
// wakes the waiter together with the reader.
#include "atcommand/red_light_green_light_wwan.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/unique_fd.h"

namespace {

// About four AT round trips on a pty: enough to catch an answer on its way,
// bounded so that a slow modem costs little CPU. On a single CPU the spin would
// only keep the reader from running.
std::atomic<int64_t> gSpinBudgetNs{std::thread::hardware_concurrency() > 1 ? 200'000 : 0};

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// One eventfd per waiting thread, kept for the thread's life: made once, it costs
// nothing per wait.
int threadWakeFd() {
    thread_local hx::UniqueFD fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return fd.get();
}

}  // namespace

std::shared_ptr<RedLightGreenLightWWAN> RedLightGreenLightWWAN::initGreenLight() {
    return std::make_shared<RedLightGreenLightWWAN>();
}

void RedLightGreenLightWWAN::setSpinBudget(std::chrono::nanoseconds budget) {
    gSpinBudgetNs.store(std::max<int64_t>(0, budget.count()), std::memory_order_relaxed);
}

std::chrono::nanoseconds RedLightGreenLightWWAN::spinBudget() {
    return std::chrono::nanoseconds(gSpinBudgetNs.load(std::memory_order_relaxed));
}

void RedLightGreenLightWWAN::greenLight() {
    lock();
    unlockWithCondition(kGreen);
    // Only now: a spinning waiter that saw the hint while the lock was still held
    // would go to sleep on it, the very wake-up the spin is there to avoid.
    greenHint_.store(true, std::memory_order_release);
    if (const int fd = wakeFd_.load(std::memory_order_acquire); fd >= 0) {
        const uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    }
}

void RedLightGreenLightWWAN::awaitInputOrGreen(int lineFd, Clock::time_point deadline) {
    const int wake = threadWakeFd();
    if (lineFd < 0 || wake < 0) return;
    wakeFd_.store(wake, std::memory_order_release);
    // Looked at after the waker is set: a green given before is seen here, one given
    // after signals the eventfd.
    pollfd fds[2] = {{lineFd, POLLIN, 0}, {wake, POLLIN, 0}};
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count();
    if (!greenHint_.load(std::memory_order_acquire) && left > 0) {
        const timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        while (::ppoll(fds, 2, &ts, nullptr) < 0 && errno == EINTR) {
        }
    }
    wakeFd_.store(-1, std::memory_order_release);
    // A signal from a greenLight that read the waker just before it was cleared may
    // still come: it ends the next wait's poll early, into the spin, and is drained
    // there.
    uint64_t drained;
    if (fds[1].revents & POLLIN) (void)!::read(wake, &drained, sizeof drained);
}

void RedLightGreenLightWWAN::redLight() {
    lockWhenCondition(kGreen);
    greenHint_.store(false, std::memory_order_relaxed);
    unlockWithCondition(kRed);
}

bool RedLightGreenLightWWAN::timedRedLight(Clock::time_point deadline) {
    const auto budget = spinBudget();
    if (budget.count() > 0) {
        const auto spinEnd = std::min(deadline, Clock::now() + budget);
        for (unsigned i = 0; !greenHint_.load(std::memory_order_acquire); ++i) {
            cpuRelax();
            // Reading the clock costs more than a pause; look at it now and then.
            if ((i & 63) == 63 && Clock::now() >= spinEnd) break;
        }
    }
    if (!lockWhenCondition(kGreen, deadline)) return false;
    greenHint_.store(false, std::memory_order_relaxed);
    unlockWithCondition(kRed);
    return true;
}

bool RedLightGreenLightWWAN::clearGreen() {
    // Looked at first: a timed wait, even for a deadline already passed, sleeps
    // for the kernel's timer slack (some 50 us) when the light is red.
    if (condition() != kGreen) return false;
    if (!lockWhenCondition(kGreen, Clock::now())) return false;
    greenHint_.store(false, std::memory_order_relaxed);
    unlockWithCondition(kRed);
    return true;
}
