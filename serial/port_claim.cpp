// Exclusive use of a serial port: lock file, exclusive-mode flag and flock, and who
// holds a port when it is not ours to take.
#include "serial/port_claim.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "platform/settings.h"

namespace hx::serial {

namespace {

// The lock files the live claims of this process wrote. A lock file that names
// this process and none of these is a leftover (an earlier process with the same
// PID, as after a reboot or in a fresh PID namespace): it is stale, not ours.
hx::Mutex gOwnLocksMutex;
std::set<std::string> gOwnLocks GUARDED_BY(gOwnLocksMutex);

bool ownLockHeld(const std::string &lockPath) {
    hx::MutexLocker lock(gOwnLocksMutex);
    return gOwnLocks.count(lockPath) != 0;
}

void setOwnLock(const std::string &lockPath, bool held) {
    hx::MutexLocker lock(gOwnLocksMutex);
    if (held)
        gOwnLocks.insert(lockPath);
    else
        gOwnLocks.erase(lockPath);
}

std::string readSmallFile(const std::string &path, int extraFlags = 0) {
    hx::UniqueFD fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | extraFlags));
    if (!fd) return {};
    std::string out;
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > 4096) break;  // a lock file or comm is a few bytes
    }
    return out;
}

std::string commandOf(pid_t pid) {
    if (pid <= 0) return {};
    std::string comm = readSmallFile("/proc/" + std::to_string(pid) + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    return comm;
}

bool processAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool isNumber(const char *s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// Whether `pid` holds the master side of the pseudo-terminal whose slave is `rdev`:
// that process is the device (a simulated modem), not another user of the port.
bool servesPtyMaster(const std::string &pidDir, dev_t rdev) {
    const unsigned ma = major(rdev);
    if (ma < 136 || ma > 143) return false;  // not a pty slave
    const unsigned index = (ma - 136) * 256 + minor(rdev);
    DIR *fds = ::opendir(("/proc/" + pidDir + "/fd").c_str());
    if (!fds) return false;
    bool serves = false;
    while (dirent *f = ::readdir(fds)) {
        if (!isNumber(f->d_name)) continue;
        char target[64];
        const std::string link = "/proc/" + pidDir + "/fd/" + f->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (std::strcmp(target, "/dev/ptmx") != 0 && std::strcmp(target, "/dev/pts/ptmx") != 0) continue;
        const std::string info = readSmallFile("/proc/" + pidDir + "/fdinfo/" + f->d_name);
        const auto at = info.find("tty-index:");
        if (at != std::string::npos && std::strtoul(info.c_str() + at + 10, nullptr, 10) == index) {
            serves = true;
            break;
        }
    }
    ::closedir(fds);
    return serves;
}

// A process other than this one with the character device `rdev` open. Only the
// processes we may look into are seen (all of them as root). One fstatat per
// descriptor, relative to the process's fd folder: the scan runs over every
// descriptor of the machine.
pid_t openerOf(dev_t rdev, bool skipPtyServer = false) {
    const pid_t self = ::getpid();
    DIR *proc = ::opendir("/proc");
    if (!proc) return 0;
    pid_t found = 0;
    while (dirent *p = ::readdir(proc)) {
        if (!isNumber(p->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(std::strtol(p->d_name, nullptr, 10));
        if (pid == self) continue;
        const std::string fdDir = std::string(p->d_name) + "/fd";
        const int dirFd = ::openat(::dirfd(proc), fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) continue;
        DIR *fds = ::fdopendir(dirFd);
        if (!fds) {
            ::close(dirFd);
            continue;
        }
        while (dirent *f = ::readdir(fds)) {
            if (!isNumber(f->d_name)) continue;
            struct stat st {};
            if (::fstatat(dirFd, f->d_name, &st, 0) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == rdev) {
                if (!skipPtyServer || !servesPtyMaster(p->d_name, rdev)) found = pid;
                break;
            }
        }
        ::closedir(fds);
        if (found) break;
    }
    ::closedir(proc);
    return found;
}

PortHolder holderOf(HoldKind kind, pid_t pid) {
    PortHolder h;
    h.kind = kind;
    h.pid = pid;
    h.command = commandOf(pid);
    return h;
}

}  // namespace

const char *holdKindName(HoldKind kind) {
    switch (kind) {
    case HoldKind::None: return "";
    case HoldKind::LockFile: return "lock file";
    case HoldKind::Exclusive: return "exclusive mode (TIOCEXCL)";
    case HoldKind::Flock: return "flock";
    }
    return "";
}

std::string describeHolder(const PortHolder &holder) {
    if (holder.pid <= 0) return "another process";
    if (holder.command.empty()) return "PID " + std::to_string(holder.pid);
    return holder.command + " (PID " + std::to_string(holder.pid) + ")";
}

pid_t flockHolderFromLocks(std::string_view procLocks, unsigned devMajor, unsigned devMinor, unsigned long inode) {
    // "1: FLOCK  ADVISORY  WRITE 1234 00:05:6 0 EOF"; waiters read "1: -> FLOCK ...".
    std::istringstream lines{std::string(procLocks)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        if (w.size() < 6 || w[1] != "FLOCK" || w[3] != "WRITE") continue;
        unsigned ma = 0, mi = 0;
        unsigned long ino = 0;
        if (std::sscanf(w[5].c_str(), "%x:%x:%lu", &ma, &mi, &ino) != 3) continue;
        if (ma != devMajor || mi != devMinor || ino != inode) continue;
        const long pid = std::strtol(w[4].c_str(), nullptr, 10);
        if (pid > 0) return static_cast<pid_t>(pid);
    }
    return 0;
}

PortHolder PortClaim::otherOpener(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return {};
    const pid_t pid = openerOf(st.st_rdev, true);
    return pid > 0 ? holderOf(HoldKind::None, pid) : PortHolder{};
}

std::string PortClaim::lockFileName(const std::string &path) {
    std::string name;
    if (path.rfind("/dev/", 0) == 0)
        name = path.substr(5);
    else
        name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    for (char &c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

pid_t PortClaim::lockFilePid(const std::string &content) {
    // PIDs stay below 2^22, so a binary one ends in a zero byte, which text never
    // holds; its low bytes may well look like digits.
    if (content.size() == sizeof(int32_t) && content[3] == '\0') {
        int32_t binary = 0;
        std::memcpy(&binary, content.data(), sizeof binary);
        return binary > 0 ? static_cast<pid_t>(binary) : 0;
    }
    size_t i = 0;
    while (i < content.size() && content[i] == ' ') ++i;
    long pid = 0;
    bool digits = false;
    for (; i < content.size() && content[i] >= '0' && content[i] <= '9'; ++i) {
        digits = true;
        pid = pid * 10 + (content[i] - '0');
        if (pid > 0x3fffffff) return 0;
    }
    return digits ? static_cast<pid_t>(pid) : 0;
}

PortClaim::PortClaim(PortClaim &&other) noexcept { *this = std::move(other); }

PortClaim &PortClaim::operator=(PortClaim &&other) noexcept {
    if (this == &other) return *this;
    release();
    status_ = std::exchange(other.status_, Status::OpenFailed);
    holder_ = std::exchange(other.holder_, PortHolder{});
    openError_ = std::exchange(other.openError_, 0);
    path_ = std::exchange(other.path_, std::string());
    lockFile_ = std::exchange(other.lockFile_, std::string());
    fd_ = std::move(other.fd_);
    exclusiveSupported_ = std::exchange(other.exclusiveSupported_, false);
    isTerminal_ = std::exchange(other.isTerminal_, false);
    exclusiveSet_ = std::exchange(other.exclusiveSet_, false);
    return *this;
}

PortClaim PortClaim::claim(const std::string &path, const Options &options) {
    PortClaim c;
    c.path_ = path;
    std::string dir = options.lockDirectory;
    if (dir.empty()) dir = hx::settings::lockDirectory();
    const std::string lockPath = dir + "/" + lockFileName(path);
    const pid_t self = ::getpid();

    // The lock file first: a port named in a live lock file is not even opened.
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::lstat(lockPath.c_str(), &st) == 0) {
            const pid_t pid = lockFilePid(readSmallFile(lockPath, O_NOFOLLOW | O_NONBLOCK));
            if (pid == self ? ownLockHeld(lockPath) : processAlive(pid)) {
                c.status_ = Status::Held;
                c.holder_ = holderOf(HoldKind::LockFile, pid);
                return c;
            }
            // Stale: its writer is gone (or it names nobody).
            ::unlink(lockPath.c_str());
        }
        char content[16];
        std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(self));
        const std::string temp = dir + "/LTMP." + std::to_string(self);
        ::unlink(temp.c_str());
        hx::UniqueFD tf(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!tf) break;  // no folder or no right to write: go on without a lock file
        const bool written = ::write(tf.get(), content, 11) == 11;
        tf.reset();
        // link() is atomic where open(O_EXCL) plus a write is not: a reader never
        // sees a lock file without its PID.
        const int linked = written ? ::link(temp.c_str(), lockPath.c_str()) : -1;
        const int linkErr = errno;
        ::unlink(temp.c_str());
        if (linked == 0) {
            c.lockFile_ = lockPath;
            setOwnLock(lockPath, true);
            break;
        }
        if (!written || linkErr != EEXIST) break;
        // Somebody else was quicker: look at their file again.
    }

    c.fd_.reset(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!c.fd_) {
        const int err = errno;
        if (err == EBUSY) {
            // A non-root open of a tty in exclusive mode.
            struct stat st {};
            const pid_t pid = ::stat(path.c_str(), &st) == 0 ? openerOf(st.st_rdev) : 0;
            c.release();
            c.status_ = Status::Held;
            c.holder_ = holderOf(HoldKind::Exclusive, pid);
            return c;
        }
        c.release();
        c.status_ = Status::OpenFailed;
        c.openError_ = err;
        return c;
    }
    struct stat st {};
    ::fstat(c.fd_.get(), &st);

    c.isTerminal_ = ::isatty(c.fd_.get()) == 1;
    int exclusive = 0;
    c.exclusiveSupported_ = ::ioctl(c.fd_.get(), TIOCGEXCL, &exclusive) == 0;
    if (c.exclusiveSupported_ && exclusive) {
        c.release();
        c.status_ = Status::Held;
        c.holder_ = holderOf(HoldKind::Exclusive, openerOf(st.st_rdev));
        return c;
    }
    if (::flock(c.fd_.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        c.release();
        if (err == EWOULDBLOCK) {
            pid_t pid = flockHolderFromLocks(readSmallFile("/proc/locks"), major(st.st_dev), minor(st.st_dev),
                                             static_cast<unsigned long>(st.st_ino));
            if (pid == 0) pid = openerOf(st.st_rdev);
            c.status_ = Status::Held;
            c.holder_ = holderOf(HoldKind::Flock, pid);
            return c;
        }
        c.status_ = Status::OpenFailed;
        c.openError_ = err;
        return c;
    }
    c.status_ = Status::Claimed;
    return c;
}

bool PortClaim::holdExclusive() {
    if (status_ != Status::Claimed || !fd_ || !exclusiveSupported_) return false;
    if (exclusiveSet_) return true;
    exclusiveSet_ = ::ioctl(fd_.get(), TIOCEXCL) == 0;
    return exclusiveSet_;
}

void PortClaim::release() {
    if (fd_) {
        // The flag belongs to the tty, not to our descriptor: it would outlive the
        // close while anyone else still has the port open.
        if (exclusiveSet_) ::ioctl(fd_.get(), TIOCNXCL);
        ::flock(fd_.get(), LOCK_UN);
        fd_.reset();
    }
    exclusiveSet_ = false;
    if (!lockFile_.empty()) {
        // Only our own: a file that names someone else is theirs now.
        if (lockFilePid(readSmallFile(lockFile_, O_NOFOLLOW | O_NONBLOCK)) == ::getpid()) ::unlink(lockFile_.c_str());
        setOwnLock(lockFile_, false);
        lockFile_.clear();
    }
    if (status_ == Status::Claimed) status_ = Status::Released;
}

}  // namespace hx::serial
