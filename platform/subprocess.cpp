// Subprocesses through posix_spawn, pidfd exit notices, pipes and background reads.
//
// posix_spawn rather than fork: glibc spawns with a vfork-style clone, so the cost
// does not grow with the parent's memory, and it reports exec failures (ENOENT,
// EACCES) as the call's result instead of a child that exits 127.
#include "platform/subprocess.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/notification_center.h"
#include "platform/run_loop.h"

extern char **environ;

namespace hx {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // pidfd_open gives a close-on-exec descriptor that polls readable on exit.
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return fd < 0 ? -1 : fd;
#else
    (void)pid;
    return -1;
#endif
}

int statusFromWait(int w) {
    if (WIFEXITED(w)) return WEXITSTATUS(w);
    if (WIFSIGNALED(w)) return 128 + WTERMSIG(w);
    return -1;
}

// How often the exit is checked where the kernel has no pidfd.
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);

}  // namespace

// ---- FileHandle ----

std::shared_ptr<FileHandle> FileHandle::make(int fd) { return std::shared_ptr<FileHandle>(new FileHandle(fd)); }

FileHandle::~FileHandle() { closeFile(); }

int FileHandle::descriptor() const {
    MutexLocker lock(mutex_);
    return fd_.get();
}

void FileHandle::closeFile() {
    cancelBackgroundRead();
    MutexLocker lock(mutex_);
    fd_.reset();
}

bool FileHandle::hasPendingRead() const {
    MutexLocker lock(mutex_);
    return readAttachment_.isAttached();
}

void FileHandle::readInBackgroundAndNotify() {
    {
        MutexLocker lock(mutex_);
        if (readAttachment_.isAttached()) return;
        if (!fd_) {
            // A closed handle is at end of file; say so through the loop like any read.
            std::weak_ptr<FileHandle> weak = weak_from_this();
            RunLoop::current().perform([weak] {
                if (auto self = weak.lock()) {
                    auto info = Dictionary::make();
                    info->set(kFileHandleNotificationDataItem, Data::make());
                    NotificationCenter::defaultCenter().post(kFileHandleReadCompletionNotification, self.get(), info);
                }
            });
            return;
        }
        std::weak_ptr<FileHandle> weak = weak_from_this();
        // The loop never calls a source while it holds a lock of its own, so
        // attaching under ours cannot deadlock with readReady.
        readAttachment_ = RunLoopAttachment(RunLoop::current(), makeDescriptorSource(fd_.get(), POLLIN, [weak](short) {
                                                if (auto self = weak.lock()) self->readReady();
                                            }));
    }
}

void FileHandle::cancelBackgroundRead() {
    RunLoopAttachment gone;  // detached once our lock is released
    MutexLocker lock(mutex_);
    gone = std::move(readAttachment_);
}

void FileHandle::readReady() {
    std::vector<uint8_t> bytes(kReadChunk);
    ssize_t n;
    {
        MutexLocker lock(mutex_);
        if (!readAttachment_.isAttached() || !fd_) return;
        do {
            n = ::read(fd_.get(), bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // spurious wake-up: keep waiting
    }
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    cancelBackgroundRead();
    auto info = Dictionary::make();
    info->set(kFileHandleNotificationDataItem, Data::make(std::move(bytes)));
    // Posted after the read is over, so an observer may ask for the next one.
    NotificationCenter::defaultCenter().post(kFileHandleReadCompletionNotification, this, info);
}

std::vector<uint8_t> FileHandle::availableData(bool *atEndOfFile) {
    std::vector<uint8_t> out;
    bool eof = false;
    const int fd = descriptor();
    if (fd < 0) {
        eof = true;
    } else {
        // Non-blocking whatever the descriptor's own mode: "what can be read now".
        uint8_t buf[kReadChunk];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n <= 0) {
                eof = true;
                break;
            }
            out.insert(out.end(), buf, buf + n);
        }
    }
    if (atEndOfFile) *atEndOfFile = eof;
    return out;
}

std::vector<uint8_t> FileHandle::readDataToEndOfFile() {
    std::vector<uint8_t> out;
    const int fd = descriptor();
    if (fd < 0) return out;
    uint8_t buf[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
            continue;
        }
        break;  // end of file or error
    }
    return out;
}

// ---- Pipe ----

std::shared_ptr<Pipe> Pipe::make() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
    // The read end is non-blocking so that a drain stops at "nothing more now"
    // even while someone else still holds the write end.
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    auto pipe = std::shared_ptr<Pipe>(new Pipe);
    pipe->reading_ = FileHandle::make(fds[0]);
    pipe->writing_ = FileHandle::make(fds[1]);
    return pipe;
}

// ---- Subprocess ----

std::shared_ptr<Subprocess> Subprocess::make() { return std::shared_ptr<Subprocess>(new Subprocess); }

Subprocess::~Subprocess() {
    detachExitSource();
    MutexLocker lock(mutex_);
    if (launched_ && !status_) {
        ::kill(pid_, SIGKILL);
        int w;
        while (::waitpid(pid_, &w, 0) < 0 && errno == EINTR) {
        }
    }
}

bool Subprocess::isLaunched() const {
    MutexLocker lock(mutex_);
    return launched_;
}

bool Subprocess::isRunning() const {
    MutexLocker lock(mutex_);
    return launched_ && !status_;
}

pid_t Subprocess::processIdentifier() const {
    MutexLocker lock(mutex_);
    return pid_;
}

std::optional<int> Subprocess::terminationStatus() const {
    MutexLocker lock(mutex_);
    return status_;
}

bool Subprocess::launch() {
    {
        MutexLocker lock(mutex_);
        if (launched_) return false;
    }

    std::vector<std::string> args;
    args.push_back(launchPath_);
    if (arguments_)
        for (const auto &item : *arguments_) args.push_back(item->description());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    const int outFd = stdout_ ? stdout_->fileHandleForWriting()->descriptor() : -1;
    const int errFd = stderr_ ? stderr_->fileHandleForWriting()->descriptor() : -1;
    bool ok = true;
    // dup2 clears close-on-exec on the copy; the same descriptor on both streams
    // keeps the two in the order the child writes them.
    if (outFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO) == 0;
    if (errFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO) == 0;
    // Descriptors that other code of the host opened without close-on-exec must not
    // reach the child either.
    ok = ok && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
    // A host that ignores SIGPIPE (most servers do) must not hand that on: tools
    // in a pipeline rely on dying of it. Other ignored signals are the caller's
    // choice (nohup) and stay. Blocked signals would stop terminate() working.
    sigset_t none, reset;
    sigemptyset(&none);
    sigemptyset(&reset);
    sigaddset(&reset, SIGPIPE);
    sigaddset(&reset, SIGXFSZ);
    ok = ok && posix_spawnattr_setsigmask(&attr, &none) == 0;
    ok = ok && posix_spawnattr_setsigdefault(&attr, &reset) == 0;
    ok = ok && posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

    pid_t pid = -1;
    const bool spawned = ok && ::posix_spawn(&pid, launchPath_.c_str(), &actions, &attr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    // The parent's write ends go either way: the reader must see end of file
    // when the child is gone, or at once when it never started.
    if (stdout_) stdout_->fileHandleForWriting()->closeFile();
    if (stderr_) stderr_->fileHandleForWriting()->closeFile();
    if (!spawned) return false;

    std::weak_ptr<Subprocess> weak = weak_from_this();
    bool watched;
    {
        MutexLocker lock(mutex_);
        launched_ = true;
        pid_ = pid;
        pidfd_.reset(openPidfd(pid));
        watched = pidfd_.isValid();
        if (watched)
            exitAttachment_ = RunLoopAttachment(RunLoop::current(), makeDescriptorSource(pidfd_.get(), POLLIN, [weak](short) {
                                                    if (auto self = weak.lock()) self->exitReady();
                                                }));
    }
    if (!watched) {
        // No pidfd on this kernel: look for the exit on a timer of the same loop.
        auto id = std::make_shared<RunLoop::TimerId>(0);
        *id = RunLoop::current().addTimer(
            RunLoop::Clock::now() + kExitPollInterval,
            [weak, id] {
                auto self = weak.lock();
                const auto reaped = self ? self->reap(false) : Reaped::Before;
                if (reaped == Reaped::NotYet) return;
                RunLoop::current().cancelTimer(*id);  // fires on its own loop's thread
                if (reaped == Reaped::Now)
                    NotificationCenter::defaultCenter().post(kSubprocessDidTerminateNotification, self.get());
            },
            kExitPollInterval);
    }
    return true;
}

Subprocess::Reaped Subprocess::reap(bool block) {
    MutexLocker lock(mutex_);
    if (!launched_) return Reaped::NotYet;
    if (status_) return Reaped::Before;
    int w = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &w, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return Reaped::NotYet;
    // r < 0 (ECHILD): someone else reaped it (SIGCHLD set to be ignored); the child
    // is gone either way.
    status_ = r > 0 ? statusFromWait(w) : -1;
    return Reaped::Now;
}

void Subprocess::detachExitSource() {
    RunLoopAttachment gone;  // detached once our lock is released
    MutexLocker lock(mutex_);
    gone = std::move(exitAttachment_);
}

void Subprocess::exitReady() {
    // Only the one who reaps tells: waitUntilExit may have been first.
    if (reap(false) != Reaped::Now) return;
    detachExitSource();
    NotificationCenter::defaultCenter().post(kSubprocessDidTerminateNotification, this);
}

void Subprocess::terminate() {
    // Under the lock that reaping takes: a pid is only signalled while it is ours
    // (not yet reaped), so it cannot have been reused by another process.
    MutexLocker lock(mutex_);
    if (launched_ && !status_) ::kill(pid_, SIGTERM);
}

void Subprocess::waitUntilExit(int watchFd, const std::function<bool()> &onReadable) {
    waitUntil(std::nullopt, watchFd, onReadable);
}

bool Subprocess::waitUntilExitWithin(std::chrono::milliseconds limit, int watchFd,
                                     const std::function<bool()> &onReadable) {
    return waitUntil(std::chrono::steady_clock::now() + limit, watchFd, onReadable);
}

bool Subprocess::waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline, int watchFd,
                           const std::function<bool()> &onReadable) {
    int pidfd;
    {
        MutexLocker lock(mutex_);
        if (!launched_ || status_) return true;
        pidfd = pidfd_.get();
    }
    bool watching = watchFd >= 0 && onReadable;
    bool inTime = true;
    Reaped early = Reaped::NotYet;
    for (;;) {
        if (!watching && pidfd < 0 && !deadline) break;  // plain blocking wait below
        pollfd fds[2];
        nfds_t n = 0;
        int pidIndex = -1, watchIndex = -1;
        if (pidfd >= 0) {
            pidIndex = static_cast<int>(n);
            fds[n++] = {pidfd, POLLIN, 0};
        }
        if (watching) {
            watchIndex = static_cast<int>(n);
            fds[n++] = {watchFd, POLLIN, 0};
        }
        int timeout = pidfd >= 0 ? -1 : static_cast<int>(kExitPollInterval.count());
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                early = reap(false);
                if (early != Reaped::NotYet) break;  // it ended just in time
                MutexLocker lock(mutex_);
                // Under the reaping lock: the pid is still ours to signal.
                if (!status_) ::kill(pid_, SIGKILL);
                inTime = false;
                break;
            }
            const int ms = static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        int r = ::poll(fds, n, timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watchIndex >= 0 && fds[watchIndex].revents && !onReadable()) watching = false;
        if (pidIndex >= 0 && fds[pidIndex].revents) break;
        if (pidfd < 0 && (early = reap(false)) != Reaped::NotYet) break;
    }
    if ((early != Reaped::NotYet ? early : reap(true)) != Reaped::Now) return inTime;
    detachExitSource();
    NotificationCenter::defaultCenter().post(kSubprocessDidTerminateNotification, this);
    return inTime;
}

}  // namespace hx
