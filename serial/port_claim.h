// PortClaim: exclusive use of one serial port, the way the field's consoles and
// modem daemons take it, so that we never write to a port another process holds.
//
// Use: claim the path first, then open the port as usual (TTYPortWWAN::open), then
// holdExclusive() so nobody else can open it while we talk. The claim has a
// descriptor of its own on the device: the TIOCGEXCL test, the flock and TIOCEXCL
// live on it, and the port's own descriptor and settings stay the port's business.
// TIOCEXCL is set only after the port opened because it refuses every later
// non-root open, ours included.
//
// Holds looked for, in this order: a UUCP lock file LCK..<name> in the lock folder
// (HXWWAN_LOCK_DIR, default /var/lock) naming a live PID (a dead PID's file is stale
// and taken over; so is one naming this process that no live claim of ours wrote); an open refused with EBUSY or TIOCGEXCL = 1 after the open (root
// opens through TIOCEXCL, so the flag must be asked for); flock(LOCK_EX|LOCK_NB).
// Our own lock file is written when the folder lets us. WWAN character devices
// (/dev/wwan0at0) have no exclusive mode: the claim then rests on flock and the
// lock file, and exclusiveSupported() is false.
//
// Threads: one claim is used by one thread at a time; distinct claims are
// independent. Ownership: the claim owns its descriptor and its lock file; the
// destructor (or release()) clears TIOCEXCL, unlocks, closes and removes the lock
// file. Failure: as results: status(), holder(), openError().
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace hx::serial {

enum class HoldKind {
    None,
    LockFile,   // a UUCP lock file with a live PID
    Exclusive,  // TIOCEXCL: EBUSY on open, or TIOCGEXCL = 1 after it
    Flock,      // flock(LOCK_EX) on the device
};
// "lock file", "exclusive mode (TIOCEXCL)", "flock", "" for None.
const char *holdKindName(HoldKind kind);

struct PortHolder {
    HoldKind kind = HoldKind::None;
    pid_t pid = 0;        // 0 when it cannot be told (other users' processes as non-root)
    std::string command;  // /proc/PID/comm, empty when unknown
};

// "ModemManager (PID 812)", "PID 812", or "another process".
std::string describeHolder(const PortHolder &holder);

// The PID holding a write flock on the inode (device major:minor of its file
// system, inode number) in the text of /proc/locks; 0 when none.
pid_t flockHolderFromLocks(std::string_view procLocks, unsigned devMajor, unsigned devMinor, unsigned long inode);

class PortClaim {
public:
    enum class Status {
        Claimed,     // ours: lock file (where possible) and flock taken
        Held,        // another process holds it; see holder()
        OpenFailed,  // the device could not be opened; see openError()
        Released,    // was ours, given back
    };

    struct Options {
        // Empty: HXWWAN_LOCK_DIR, else "/var/lock".
        std::string lockDirectory;
    };

    // Claims `path` (a device path). Never writes to the device.
    static PortClaim claim(const std::string &path, const Options &options);
    static PortClaim claim(const std::string &path) { return claim(path, Options{}); }

    PortClaim() = default;
    ~PortClaim() { release(); }
    PortClaim(PortClaim &&other) noexcept;
    PortClaim &operator=(PortClaim &&other) noexcept;
    PortClaim(const PortClaim &) = delete;
    PortClaim &operator=(const PortClaim &) = delete;

    Status status() const { return status_; }
    bool claimed() const { return status_ == Status::Claimed; }
    const PortHolder &holder() const { return holder_; }
    int openError() const { return openError_; }  // errno of the failed open
    const std::string &path() const { return path_; }
    // The lock file we wrote, empty when none (folder missing or not writable).
    const std::string &lockFile() const { return lockFile_; }
    // False for devices without TIOCEXCL (WWAN character devices).
    bool exclusiveSupported() const { return exclusiveSupported_; }
    // Whether the device is a terminal (a tty that takes line settings).
    bool isTerminal() const { return isTerminal_; }

    // Sets TIOCEXCL on the device. True when set; false when the claim is not ours or
    // the device has no exclusive mode.
    bool holdExclusive();
    // Clears TIOCEXCL (when we set it), unlocks, closes, removes our lock file.
    // Harmless when there is nothing to release.
    void release();

    // A process other than this one that has the device at `path` open (pid 0 when
    // none is seen: as non-root only one's own processes can be looked into). The
    // process serving a pseudo-terminal's master side is its device, not a user.
    static PortHolder otherOpener(const std::string &path);

    // The lock file name for a device path: the path below /dev with '/' as '_'
    // ("/dev/ttyUSB2" -> "LCK..ttyUSB2", "/dev/pts/7" -> "LCK..pts_7").
    static std::string lockFileName(const std::string &path);
    // The PID a lock file's content names (ASCII "%10d\n", or a 4-byte binary int
    // of old writers); 0 when it names none.
    static pid_t lockFilePid(const std::string &content);

private:
    Status status_ = Status::OpenFailed;
    PortHolder holder_;
    int openError_ = 0;
    std::string path_;
    std::string lockFile_;
    hx::UniqueFD fd_;
    bool exclusiveSupported_ = false;
    bool isTerminal_ = false;
    bool exclusiveSet_ = false;
};

}  // namespace hx::serial
