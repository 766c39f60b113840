// PortClaim on real pseudo-terminals, with holders in child processes.
#include "serial/port_claim.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/unique_fd.h"

using hx::serial::HoldKind;
using hx::serial::PortClaim;

namespace {

// A child process that opens a port and holds it (exclusive mode or flock) until
// the parent lets it go.
class HolderChild {
public:
    enum class Mode { Exclusive, Flock, OpenOnly };

    // False when the child could not open or hold the port.
    bool start(const std::string &path, Mode mode) {
        // Two pipes join parent and child: one byte on `ready` tells whether the hold succeeded,
        // and closing the parent's end of `release` lets the child go.
        int ready[2], release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and _exit.
            // Nothing of ours but the pipes: with the pty's master it would be the device.
            for (int other = 3; other < 1024; ++other)
                if (other != ready[1] && other != release[0]) ::close(other);
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            bool ok = fd >= 0;
            if (ok && mode == Mode::Exclusive) ok = ::ioctl(fd, TIOCEXCL) == 0;
            if (ok && mode == Mode::Flock) ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            const char c = ok ? '1' : '0';
            // The byte is sent only after the hold was tried, so when `start` returns true the
            // port is already held and the test need not sleep.
            if (::write(ready[1], &c, 1) != 1) ::_exit(3);
            char x;
            // Nobody writes to this pipe; the read blocks until the last write end closes. The
            // child inherited a copy of that write end, and the closing loop above had to drop it,
            // or end of file would never come.
            while (::read(release[0], &x, 1) > 0) {
            }
            // Exclusive mode belongs to the terminal, not to the descriptor. The fixture keeps the
            // slave open, so the flag would outlive this child and spoil the next case.
            if (fd >= 0 && mode == Mode::Exclusive) ::ioctl(fd, TIOCNXCL);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        // Closing this descriptor is the signal to leave, so it has to live as long as the hold
        // should last.
        release_.reset(release[1]);
        hx::UniqueFD readyFd(ready[0]);
        if (pid_ < 0) return false;
        char c = 0;
        // A child that died before reporting gives end of file here, since the parent has closed
        // its own write end; that also counts as a failure.
        return ::read(readyFd.get(), &c, 1) == 1 && c == '1';
    }
    pid_t pid() const { return pid_; }
    void stop() {
        // The pipe must close before the wait: the child leaves only on end of file, so the other
        // order would block forever.
        release_.reset();
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        // Clearing the PID lets the destructor run after an explicit `stop`. The check above also
        // keeps -1 away from waitpid, where it would mean any child.
        pid_ = -1;
    }
    ~HolderChild() { stop(); }

private:
    pid_t pid_ = -1;
    hx::UniqueFD release_;
};

// Gives a PID that no longer names a process. The wait matters: an unreaped child stays a zombie,
// and its PID would still look alive.
pid_t deadPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A file that cannot be opened reads as an empty string. Binary mode keeps the bytes of binary
// lock files as they are.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test gets a fresh pseudo-terminal and its own lock folder, so the system's lock files play
// no part. Both ends of the pty stay open in this process for the whole test, which keeps the
// terminal and its flags in being.
class PortClaimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        slavePath_ = ::ptsname(master_);
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // string literal.
        char tmpl[] = "/tmp/hxlockXXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        lockDir_ = tmpl;
        options_.lockDirectory = lockDir_;
        // Built with the same naming function as the claim's own file: a slave at /dev/pts/7 gives
        // LCK..pts_7 in the temporary folder.
        lockPath_ = lockDir_ + "/" + PortClaim::lockFileName(slavePath_);
    }
    void TearDown() override {
        ::close(slave_);
        ::close(master_);
        std::filesystem::remove_all(lockDir_);
    }
    void writeLock(const std::string &content) { std::ofstream(lockPath_, std::ios::binary) << content; }
    // Asks through the slave opened in SetUp, which works even while exclusive mode would refuse a
    // new open. If the ioctl fails, -1 stays and matches neither of the expected values.
    int exclusiveFlag() {
        int on = -1;
        ::ioctl(slave_, TIOCGEXCL, &on);
        return on;
    }

    int master_ = -1, slave_ = -1;
    std::string slavePath_, lockDir_, lockPath_;
    PortClaim::Options options_;
};

TEST_F(PortClaimTest, HolderChildSaysNoForAPortThatDoesNotExist) {
    HolderChild child;
    // The child reports '0' but still waits on its pipe; the destructor lets it go and reaps it.
    EXPECT_FALSE(child.start("/dev/hx-no-such-port", HolderChild::Mode::OpenOnly));
}

TEST_F(PortClaimTest, FreePortIsClaimedWithOurLockFileAndAllIsGivenBack) {
    auto claim = PortClaim::claim(slavePath_, options_);
    ASSERT_EQ(claim.status(), PortClaim::Status::Claimed);
    EXPECT_TRUE(claim.exclusiveSupported());
    EXPECT_TRUE(claim.isTerminal());
    EXPECT_EQ(claim.lockFile(), lockPath_);
    EXPECT_EQ(PortClaim::lockFilePid(readFile(lockPath_)), ::getpid());
    EXPECT_EQ(readFile(lockPath_).size(), 11u);  // "%10d\n"

    ASSERT_TRUE(claim.holdExclusive());
    EXPECT_EQ(exclusiveFlag(), 1);
    {
        HolderChild flocker;
        // For an ordinary user exclusive mode already refuses the child's open; a privileged child
        // gets past that and is stopped by the flock.
        EXPECT_FALSE(flocker.start(slavePath_, HolderChild::Mode::Flock)) << "our flock is held while we talk";
    }

    claim.release();
    EXPECT_EQ(claim.status(), PortClaim::Status::Released);
    // The fixture's open slave keeps the terminal alive, so the flag can only be clear because the
    // release cleared it, not because of a last close.
    EXPECT_EQ(exclusiveFlag(), 0) << "TIOCNXCL on release";
    EXPECT_FALSE(std::filesystem::exists(lockPath_));
    HolderChild flocker;
    EXPECT_TRUE(flocker.start(slavePath_, HolderChild::Mode::Flock)) << "flock released";
}

TEST_F(PortClaimTest, DestructionReleasesAndMoveKeepsOneOwner) {
    {
        PortClaim outer;
        {
            auto inner = PortClaim::claim(slavePath_, options_);
            ASSERT_TRUE(inner.holdExclusive());
            // `inner` is destroyed at the end of this block and `outer` one block later, so the
            // checks between them see the port after the moved-from object is gone.
            outer = std::move(inner);
        }
        EXPECT_EQ(exclusiveFlag(), 1) << "the moved-from claim released nothing";
        EXPECT_TRUE(std::filesystem::exists(lockPath_));
    }
    EXPECT_EQ(exclusiveFlag(), 0);
    EXPECT_FALSE(std::filesystem::exists(lockPath_));
}

TEST_F(PortClaimTest, PortsHeldByAnotherProcessAreRefusedNamingTheHolder) {
    struct Case {
        const char *name;
        HolderChild::Mode mode;
        HoldKind kind;
    };
    const Case cases[] = {
        {"exclusive mode", HolderChild::Mode::Exclusive, HoldKind::Exclusive},
        {"flock", HolderChild::Mode::Flock, HoldKind::Flock},
    };
    // The child lives for one round only: its destructor waits for it to exit, so the next case
    // starts with a free port.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HolderChild child;
        ASSERT_TRUE(child.start(slavePath_, c.mode));
        if (c.mode == HolderChild::Mode::Exclusive && ::geteuid() == 0) {
            // Root opens straight through TIOCEXCL: only TIOCGEXCL tells.
            hx::UniqueFD fd(::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK));
            EXPECT_TRUE(fd.isValid());
        }
        auto claim = PortClaim::claim(slavePath_, options_);
        EXPECT_EQ(claim.status(), PortClaim::Status::Held);
        EXPECT_EQ(claim.holder().kind, c.kind);
        EXPECT_EQ(claim.holder().pid, child.pid());
        EXPECT_FALSE(claim.holder().command.empty());
        EXPECT_NE(hx::serial::describeHolder(claim.holder()).find("(PID " + std::to_string(child.pid()) + ")"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(lockPath_)) << "our lock file is gone again";
        EXPECT_FALSE(claim.holdExclusive());
    }
}

TEST_F(PortClaimTest, LockFilesWithLiveAndStalePids) {
    HolderChild live;
    ASSERT_TRUE(live.start("/dev/null", HolderChild::Mode::OpenOnly));
    const pid_t dead = deadPid();
    auto ascii = [](pid_t pid) {
        char b[16];
        std::snprintf(b, sizeof b, "%10d\n", static_cast<int>(pid));
        return std::string(b);
    };
    const int32_t binaryPid = live.pid();
    struct Case {
        const char *name;
        std::string content;
        bool held;
    };
    const Case cases[] = {
        {"live ascii", ascii(live.pid()), true},
        {"live binary", std::string(reinterpret_cast<const char *>(&binaryPid), 4), true},
        {"stale", ascii(dead), false},
        {"our own PID, written by no claim of ours", ascii(::getpid()), false},
        {"names nobody", "garbage\n", false},
        {"empty", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeLock(c.content);
        auto claim = PortClaim::claim(slavePath_, options_);
        if (c.held) {
            EXPECT_EQ(claim.status(), PortClaim::Status::Held);
            EXPECT_EQ(claim.holder().kind, HoldKind::LockFile);
            EXPECT_EQ(claim.holder().pid, live.pid());
            EXPECT_EQ(readFile(lockPath_), c.content) << "another's lock file is left alone";
        } else {
            EXPECT_EQ(claim.status(), PortClaim::Status::Claimed);
            EXPECT_EQ(PortClaim::lockFilePid(readFile(lockPath_)), ::getpid()) << "taken over";
            claim.release();
            EXPECT_FALSE(std::filesystem::exists(lockPath_));
        }
    }
}

TEST_F(PortClaimTest, SecondClaimInThisProcessIsRefused) {
    auto first = PortClaim::claim(slavePath_, options_);
    // `first` stays in scope to the end, so its lock file and flock are both in force during the
    // second claim.
    ASSERT_TRUE(first.claimed());
    auto second = PortClaim::claim(slavePath_, options_);
    EXPECT_EQ(second.status(), PortClaim::Status::Held);
    EXPECT_EQ(second.holder().kind, HoldKind::LockFile);
    // A lock file with our own PID counts as held by a live process, not as stale or as ours to
    // reuse.
    EXPECT_EQ(second.holder().pid, ::getpid());
    // The refused claim removed nothing of the first one's.
    EXPECT_TRUE(std::filesystem::exists(lockPath_));
}

TEST_F(PortClaimTest, DevicesWithoutExclusiveModeAndMissingDevices) {
    // /dev/null answers TIOCGEXCL with ENOTTY, as a WWAN character device does.
    PortClaim::Options opts = options_;
    auto noTty = PortClaim::claim("/dev/null", opts);
    EXPECT_TRUE(noTty.claimed());
    EXPECT_FALSE(noTty.exclusiveSupported());
    EXPECT_FALSE(noTty.isTerminal());
    EXPECT_FALSE(noTty.holdExclusive());
    // Given back here so that its lock file is gone before the folder is checked for being empty.
    noTty.release();

    auto missing = PortClaim::claim("/dev/hx-no-such-port", options_);
    EXPECT_EQ(missing.status(), PortClaim::Status::OpenFailed);
    EXPECT_EQ(missing.openError(), ENOENT);
    EXPECT_TRUE(std::filesystem::is_empty(lockDir_)) << "no lock file left for a port never opened";

    // Without a usable lock folder the claim still rests on flock and TIOCEXCL.
    opts.lockDirectory = lockDir_ + "/missing";
    auto noFolder = PortClaim::claim(slavePath_, opts);
    EXPECT_TRUE(noFolder.claimed());
    EXPECT_TRUE(noFolder.lockFile().empty());
}

TEST_F(PortClaimTest, OtherOpenersAreFoundButNotThisProcessNorThePtysDevice) {
    // This process holds the master and the slave: it is the device, and itself.
    EXPECT_EQ(PortClaim::otherOpener(slavePath_).pid, 0);
    HolderChild user;
    // An OpenOnly child takes neither flock nor exclusive mode; nothing but its open descriptor
    // gives it away.
    ASSERT_TRUE(user.start(slavePath_, HolderChild::Mode::OpenOnly));
    const auto holder = PortClaim::otherOpener(slavePath_);
    EXPECT_EQ(holder.pid, user.pid());
    EXPECT_FALSE(holder.command.empty());
    // Returns only after the child was reaped, so the next search cannot still catch it on its way
    // out.
    user.stop();
    EXPECT_EQ(PortClaim::otherOpener(slavePath_).pid, 0);
    EXPECT_EQ(PortClaim::otherOpener("/dev/hx-no-such-port").pid, 0);
}

TEST(PortClaimText, LockFileNamesAndPids) {
    // Under /dev the prefix goes and further slashes become underscores, so pts/7 gives pts_7.
    // Elsewhere only the last path component counts.
    EXPECT_EQ(PortClaim::lockFileName("/dev/ttyUSB2"), "LCK..ttyUSB2");
    EXPECT_EQ(PortClaim::lockFileName("/dev/pts/7"), "LCK..pts_7");
    EXPECT_EQ(PortClaim::lockFileName("/tmp/x/ttyFake"), "LCK..ttyFake");

    const struct {
        std::string content;
        // 0 stands for a file that names nobody, which covers text without a number and a number
        // too large for a PID. The binary rows are little-endian: 0x2c 0x03 is 3 * 256 + 44 = 812.
        pid_t pid;
    } pids[] = {
        {"       812\n", 812}, {"812", 812},       {"", 0},   {"\n", 0},
        {"abc\n", 0},          {"99999999999\n", 0}, {std::string("\x2c\x03\0\0", 4), 812},
        {std::string("1_\0\0", 4), 0x5f31},  // binary, though it begins with a digit
    };
    for (const auto &p : pids) EXPECT_EQ(PortClaim::lockFilePid(p.content), p.pid) << p.content;
}

TEST(PortClaimText, FlockHolderFromProcLocks) {
    const std::string locks =
        "1: POSIX  ADVISORY  WRITE 700 00:1a:6 0 EOF\n"
        "2: FLOCK  ADVISORY  READ  701 00:1a:6 0 EOF\n"
        "3: FLOCK  ADVISORY  WRITE 702 00:1b:6 0 EOF\n"
        "4: -> FLOCK  ADVISORY  WRITE 703 00:1a:6 0 EOF\n"
        "5: FLOCK  ADVISORY  WRITE 704 00:1a:6 0 EOF\n";
    EXPECT_EQ(hx::serial::flockHolderFromLocks(locks, 0, 0x1a, 6), 704);
    EXPECT_EQ(hx::serial::flockHolderFromLocks(locks, 0, 0x1b, 6), 702);
    // Same device but another inode: no line matches, and 0 means no holder.
    EXPECT_EQ(hx::serial::flockHolderFromLocks(locks, 0, 0x1a, 7), 0);
    EXPECT_EQ(hx::serial::flockHolderFromLocks("", 0, 0x1a, 6), 0);
}

}  // namespace
