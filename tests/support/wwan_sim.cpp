// The serving loop of the QMI and MBIM simulators: one thread reads the master side,
// hands the bytes to the protocol's answerer and writes its answers, delayed or one
// byte at a time as the options say. Only that thread closes the master.
#include "wwan_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "wwan_sim_internal.h"
#include "platform/mutex.h"

namespace hxtest {

using namespace wwansim;

struct WwanSim::State {
    Options options;
    const Profile *profile = nullptr;
    std::unique_ptr<Answerer> answerer;
    std::string error;
    std::string slavePath;
    int master = -1;
    int slave = -1;  // held open, so the line does not hang up between clients
    int wakeFd = -1;
    FILE *logFile = nullptr;
    std::thread thread;

    mutable hx::Mutex mutex;
    mutable hx::ConditionVariable changed;
    bool stopping = false;
    bool closed = false;
    std::vector<std::string> log;

    void serve();
    bool pause(int ms);
    void write(const std::string &bytes);
    void addLog(std::string line);
    void closeAll();
};

std::vector<std::string> WwanSim::profiles() { return profileNames(); }
bool WwanSim::hasProfile(std::string_view name) { return findProfile(name) != nullptr; }
const char *WwanSim::protocolName(Protocol protocol) { return protocol == Protocol::Qmi ? "qmi" : "mbim"; }

WwanSim::WwanSim(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    state_->profile = findProfile(state_->options.profile);
}

WwanSim::~WwanSim() { stop(); }

const std::string &WwanSim::error() const { return state_->error; }
const std::string &WwanSim::slavePath() const { return state_->slavePath; }

bool WwanSim::start() {
    State &s = *state_;
    if (s.thread.joinable()) return true;
    if (!s.profile) {
        s.error = "no profile '" + s.options.profile + "'";
        return false;
    }
    if (!s.options.logPath.empty()) {
        s.logFile = std::fopen(s.options.logPath.c_str(), "we");
        if (!s.logFile) {
            s.error = "cannot write " + s.options.logPath + ": " + std::strerror(errno);
            return false;
        }
    }
    s.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (s.master < 0 || ::grantpt(s.master) != 0 || ::unlockpt(s.master) != 0 ||
        ::ptsname_r(s.master, name, sizeof name) != 0) {
        s.error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        s.closeAll();
        return false;
    }
    s.slavePath = name;
    s.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    s.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.slave < 0 || s.wakeFd < 0) {
        s.error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        s.closeAll();
        return false;
    }
    // Raw on the line: no CR/LF mapping, no echo, no line discipline, so that every
    // byte of a frame passes unchanged both ways.
    struct termios t {};
    if (::tcgetattr(s.slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(s.slave, TCSANOW, &t);
    }
    ::fcntl(s.master, F_SETFL, O_NONBLOCK);
    const AnswererOptions ao{s.profile, s.options.indications, s.options.maxClients, s.options.maxTransfer};
    s.answerer = s.options.protocol == Protocol::Qmi ? makeQmiAnswerer(ao) : makeMbimAnswerer(ao);
    s.thread = std::thread([&s] { s.serve(); });
    return true;
}

void WwanSim::stop() {
    State &s = *state_;
    {
        hx::MutexLocker lock(s.mutex);
        s.stopping = true;
    }
    if (s.wakeFd >= 0) {
        uint64_t one = 1;
        (void)!::write(s.wakeFd, &one, sizeof one);
    }
    if (s.thread.joinable()) s.thread.join();
    s.closeAll();
}

void WwanSim::State::closeAll() {
    for (int *fd : {&master, &slave, &wakeFd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    hx::MutexLocker lock(mutex);
    if (logFile) std::fclose(logFile);
    logFile = nullptr;
    closed = true;
    changed.notifyAll();
}

void WwanSim::waitUntilClosed() const {
    hx::MutexLocker lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->closed; });
}

std::vector<std::string> WwanSim::log() const {
    hx::MutexLocker lock(state_->mutex);
    return state_->log;
}

size_t WwanSim::countLog(std::initializer_list<std::string_view> needles) const {
    hx::MutexLocker lock(state_->mutex);
    return static_cast<size_t>(std::count_if(state_->log.begin(), state_->log.end(), [&](const std::string &line) {
        return std::all_of(needles.begin(), needles.end(),
                           [&](std::string_view n) { return line.find(n) != std::string::npos; });
    }));
}

bool WwanSim::waitForLog(std::string_view needle, Ms bound) const {
    hx::MutexLocker lock(state_->mutex);
    return state_->changed.waitFor(lock, bound, [&] {
        return std::any_of(state_->log.begin(), state_->log.end(),
                           [&](const std::string &line) { return line.find(needle) != std::string::npos; });
    });
}

std::vector<std::pair<uint8_t, uint8_t>> WwanSim::heldClients() const {
    // The answerer guards its own state; it exists from start() on.
    return state_->answerer ? state_->answerer->heldClients() : std::vector<std::pair<uint8_t, uint8_t>>{};
}

void WwanSim::State::addLog(std::string line) {
    hx::MutexLocker lock(mutex);
    if (logFile) {
        std::fprintf(logFile, "%s\n", line.c_str());
        std::fflush(logFile);
    }
    log.push_back(std::move(line));
    changed.notifyAll();
}

bool WwanSim::State::pause(int ms) {
    if (ms > 0) {
        struct pollfd fd = {wakeFd, POLLIN, 0};
        ::poll(&fd, 1, ms);
    }
    hx::MutexLocker lock(mutex);
    return !stopping;
}

void WwanSim::State::write(const std::string &bytes) {
    const size_t step = options.splitBytes ? 1 : bytes.size();
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(master, bytes.data() + at, std::min(step, bytes.size() - at));
        if (n > 0) {
            at += static_cast<size_t>(n);
            // A short gap, so that the client reads the frame in pieces.
            if (options.splitBytes && at < bytes.size()) {
                struct timespec gap {0, 100 * 1000};
                ::nanosleep(&gap, nullptr);
            }
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return;
        struct pollfd fds[2] = {{master, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

void WwanSim::State::serve() {
    std::string buffer;
    Outbox out;
    bool alive = true;
    out.log = [this](std::string line) { addLog(std::move(line)); };
    out.send = [this, &alive](std::string frame, std::string line, bool indication) {
        if (!alive) return;
        if (!pause(indication ? 0 : options.delayMs)) {
            alive = false;
            return;
        }
        addLog(std::move(line));
        write(frame);
    };
    char chunk[4096];
    while (alive) {
        struct pollfd fds[2] = {{wakeFd, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        {
            hx::MutexLocker lock(mutex);
            if (stopping) break;
        }
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(master, chunk, sizeof chunk);
        if (n > 0) {
            buffer.append(chunk, static_cast<size_t>(n));
            answerer->consume(buffer, out);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    hx::MutexLocker lock(mutex);
    closed = true;
    changed.notifyAll();
}

}  // namespace hxtest
