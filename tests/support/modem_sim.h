// A scripted modem on the master side of a pseudo-terminal, for tests and demos.
//
// The simulator owns a pty pair: its thread reads what is written to the slave,
// echoes it (when echo is on), and answers each command line (ended by "\r") from
// its script: canned replies sent in chunks with delays, silence, garbage,
// unsolicited lines, or a hang-up that closes the master.
// Threads: every operation may be called from any thread; the script may change
// while the simulator runs. The destructor stops the thread and closes both sides.
// Failure: start() returns false (and says why in error()) when no pty can be made.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace hxtest {

class ModemSim {
public:
    using Ms = std::chrono::milliseconds;

    struct Chunk {
        std::string bytes;
        Ms delayBefore{0};  // pause before these bytes go out
    };
    struct Reply {
        std::vector<Chunk> chunks;  // empty: silence
        bool hangUp = false;        // close the master after the chunks
    };

    struct Options {
        bool echo = true;
        // Put the slave in raw mode at start. Off: the slave keeps the settings a
        // fresh pty has (ICRNL, ECHO, ICANON on), as a newly plugged device would.
        bool rawSlave = true;
    };

    ModemSim();
    explicit ModemSim(Options options);
    ~ModemSim();
    ModemSim(const ModemSim &) = delete;
    ModemSim &operator=(const ModemSim &) = delete;

    // Opens the pty and starts serving. False when it could not.
    bool start();
    // Serves the master side of a pty made elsewhere (umockdev's device nodes), whose
    // slave is at `slavePath` and is held open as start() holds its own; the
    // descriptor is duplicated, the caller keeps its own.
    bool startOnMaster(int masterFd, const std::string &slavePath);
    // Stops serving and closes both sides. Idempotent.
    void stop();
    const std::string &error() const { return error_; }

    // The slave's device path, e.g. "/dev/pts/7" (empty before start).
    const std::string &slavePath() const { return slavePath_; }
    // The master descriptor (-1 when closed), for raw writes in benchmarks.
    int masterFd() const;

    void setEcho(bool on);
    // The reply to the command line `command` (its text without the "\r").
    void setReply(const std::string &command, Reply reply);
    // Shorthands: the whole text in one chunk; information lines then "\r\nOK\r\n".
    void setReply(const std::string &command, std::string bytes);
    void setOkReply(const std::string &command, const std::vector<std::string> &infoLines = {});
    void setErrorReply(const std::string &command);
    void setSilent(const std::string &command);
    // The reply to commands without a reply of their own ("\r\nERROR\r\n" at first).
    void setDefaultReply(Reply reply);
    // The built-in answers of the hx-modem-sim program (AT, ATI, AT+CSQ, AT+CGSN, ...).
    void loadStandardReplies();
    // Reads replies from a file: one "COMMAND<TAB>REPLY" per line, REPLY with the
    // escapes \r \n \t \\ \xNN; blank lines and lines starting with '#' are skipped.
    // False with a message in *error (file and line) on a bad file.
    bool loadReplies(const std::string &path, std::string *error);

    // Sets (or clears) exclusive mode (TIOCEXCL) on the slave, as a daemon that
    // holds the port does. False when the slave is not open.
    bool holdExclusive(bool on);
    // The probe's read-only 27.007 commands answered as a plain modem does
    // (+CFUN?, +CESQ, +CEREG?, +CGREG?, +CRSM ICCID), beside loadStandardReplies.
    void loadProbeReplies();
    // A vendor's identity and radio answers beside the above, in the forms of its AT
    // manual: "quectel" (an RM500Q in EN-DC: AT+QENG serving and neighbour cells,
    // AT+QCAINFO, AT+QTEMP), "sierra" (an EM7455: AT!GSTATUS?, AT!PCTEMP?), "telit"
    // (an LE910C1: AT#RFSTS), "simcom" (a SIM7600: AT+CPSI?, AT+CPMUTEMP), "ublox"
    // (a SARA-R410M: AT+UCGED?). False for another name.
    bool loadVendorProfile(std::string_view vendor);
    static std::vector<std::string> vendorProfiles();

    // Writes bytes to the slave's reader now (unsolicited lines, garbage).
    bool sendUnsolicited(std::string_view bytes);
    // Closes the master now: the slave side sees a hang-up.
    void hangUp();
    // Waits until the pty is gone (a hang-up, the slave side's end, or stop()).
    void waitUntilClosed() const;

    // Every byte the simulator has read from the slave, in order.
    std::string received() const;
    // The command lines it has answered, in order.
    std::vector<std::string> commands() const;
    // Waits until received() contains `needle`; false when `bound` passed first.
    bool waitForReceived(std::string_view needle, Ms bound = Ms(5000)) const;
    // Waits until `count` command lines have been answered (all chunks written).
    bool waitForCommands(size_t count, Ms bound = Ms(5000)) const;

    // Decodes the reply escapes; false on a bad escape.
    static bool unescape(std::string_view text, std::string *out);

private:
    void serve();
    void handleInput(const char *bytes, size_t n);
    void answer(const std::string &line);
    bool writeAll(std::string_view bytes);
    bool pause(Ms delay);  // false when stopping
    void closeMaster();

    Options options_;
    std::string error_;
    std::string slavePath_;
    int master_ = -1;
    int slave_ = -1;   // held open so the line does not hang up between users
    int wakeFd_ = -1;  // eventfd: stop
    std::thread thread_;

    mutable hx::Mutex mutex_;
    mutable hx::ConditionVariable changed_;
    bool echo_ = true;
    bool stopping_ = false;
    bool hangUpRequested_ = false;
    bool closed_ = false;  // the master was closed
    std::map<std::string, Reply> replies_;
    Reply defaultReply_;
    std::string received_;
    std::string pendingLine_;
    std::vector<std::string> commands_;
    mutable hx::Mutex writeMutex_;  // guards master_; one writer at a time
};

}  // namespace hxtest
