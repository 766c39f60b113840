// The pty modem simulator: one thread serves the master side; only that thread
// closes the master, so no wait is ever left on a closed descriptor.
#include "modem_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace hxtest {

namespace {

// Plays a modem on the master side of a pseudo-terminal. The serving thread polls the master,
// gathers bytes up to a \r, looks the line up in the reply table and writes the echo and the
// answer. Other threads change replies, send bytes or wait on changed_ for recorded input. mutex_
// guards the shared state, writeMutex_ the master descriptor and whole writes; where both are
// needed, writeMutex_ is taken first. An eventfd wakes the thread for a hang-up or for stop().
std::string upper(std::string s) {
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

ModemSim::ModemSim() : ModemSim(Options{}) {}

ModemSim::ModemSim(Options options) : options_(options), echo_(options.echo) {
    // The answer to commands without an entry, until setDefaultReply() replaces it.
    defaultReply_.chunks = {{"\r\nERROR\r\n", Ms(0)}};
}

ModemSim::~ModemSim() { stop(); }

bool ModemSim::start() {
    if (thread_.joinable()) return true;
    // posix_openpt rather than openpty: both ends close-on-exec from the start.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        // The message is built before stop(), whose own calls may change errno. stop() then closes
        // whatever was already opened.
        error_ = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
        stop();
        return false;
    }
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) {
        error_ = "cannot name the pseudo-terminal";
        stop();
        return false;
    }
    slavePath_ = name;
    // Held until stop(), so that clients can close and reopen the slave without the master seeing
    // the end of the line.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (slave_ < 0 || wakeFd_ < 0) {
        error_ = std::string("cannot open ") + name + ": " + std::strerror(errno);
        stop();
        return false;
    }
    if (options_.rawSlave) {
        struct termios t {};
        if (::tcgetattr(slave_, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
        }
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
    return true;
}

bool ModemSim::startOnMaster(int masterFd, const std::string &slavePath) {
    if (thread_.joinable()) return true;
    // The duplicate is ours to close and the caller keeps masterFd. Both share one open file
    // description, though, so the O_NONBLOCK set below applies to the caller's descriptor as well.
    master_ = ::fcntl(masterFd, F_DUPFD_CLOEXEC, 0);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (master_ < 0 || wakeFd_ < 0) {
        error_ = std::string("cannot serve the given pty: ") + std::strerror(errno);
        stop();
        return false;
    }
    slavePath_ = slavePath;
    // As in start(): without an open slave the master reads EIO and serving ends.
    slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (slave_ < 0) {
        error_ = "cannot open " + slavePath + ": " + std::strerror(errno);
        stop();
        return false;
    }
    ::fcntl(master_, F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] { serve(); });
    return true;
}

void ModemSim::stop() {
    {
        hx::MutexLocker lock(mutex_);
        stopping_ = true;
    }
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    closeMaster();
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    changed_.notifyAll();
}

int ModemSim::masterFd() const {
    hx::MutexLocker lock(writeMutex_);
    return master_;
}

void ModemSim::closeMaster() {
    {
        hx::MutexLocker lock(writeMutex_);
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    {
        hx::MutexLocker lock(mutex_);
        closed_ = true;
    }
    changed_.notifyAll();
}

void ModemSim::waitUntilClosed() const {
    hx::MutexLocker lock(mutex_);
    changed_.wait(lock, [&] { return closed_; });
}

void ModemSim::setEcho(bool on) {
    hx::MutexLocker lock(mutex_);
    echo_ = on;
}

void ModemSim::setReply(const std::string &command, Reply reply) {
    hx::MutexLocker lock(mutex_);
    replies_[command] = std::move(reply);
}

void ModemSim::setReply(const std::string &command, std::string bytes) {
    setReply(command, Reply{{{std::move(bytes), Ms(0)}}, false});
}

void ModemSim::setOkReply(const std::string &command, const std::vector<std::string> &infoLines) {
    std::string text;
    // One info line "+CSQ: 20,99" makes \r\n+CSQ: 20,99\r\n, followed by \r\nOK\r\n.
    for (const auto &line : infoLines) text += "\r\n" + line + "\r\n";
    setReply(command, text + "\r\nOK\r\n");
}

void ModemSim::setErrorReply(const std::string &command) { setReply(command, std::string("\r\nERROR\r\n")); }

// A reply without chunks sends nothing, but the command is still recorded.
void ModemSim::setSilent(const std::string &command) { setReply(command, Reply{}); }

void ModemSim::setDefaultReply(Reply reply) {
    hx::MutexLocker lock(mutex_);
    defaultReply_ = std::move(reply);
}

void ModemSim::loadStandardReplies() {
    setOkReply("AT");
    setOkReply("ATZ");
    setOkReply("ATE0");
    setOkReply("ATE1");
    setOkReply("ATI", {"HX Modem Simulator", "Revision: HXSIM 1.0"});
    setOkReply("AT+CGMI", {"HX"});
    setOkReply("AT+CGMM", {"HX-SIM 1"});
    setOkReply("AT+CGMR", {"HXSIM 1.0"});
    setOkReply("AT+CGSN", {"356938035643809"});
    setOkReply("AT+CIMI", {"001010123456789"});
    setOkReply("AT+CSQ", {"+CSQ: 20,99"});
    setOkReply("AT+CPIN?", {"+CPIN: READY"});
    setOkReply("AT+CPIN=");  // any PIN: the demo of the masked log
    setOkReply("AT+COPS?", {"+COPS: 0,0,\"HX Net\",7"});
    setOkReply("AT+CREG?", {"+CREG: 0,1"});
}

void ModemSim::loadProbeReplies() {
    setOkReply("AT+CFUN?", {"+CFUN: 1"});
    setOkReply("AT+CESQ", {"+CESQ: 99,99,255,255,20,50"});
    setOkReply("AT+CEREG?", {"+CEREG: 0,1"});
    setOkReply("AT+CGREG?", {"+CGREG: 0,1"});
    // ICCID 8988211234567890123 in the SIM's nibble order, F-padded.
    setOkReply("AT+CRSM=176,12258,0,0,10", {"+CRSM: 144,0,\"988812214365870921F3\""});
}

std::vector<std::string> ModemSim::vendorProfiles() { return {"quectel", "sierra", "telit", "simcom", "ublox"}; }

bool ModemSim::loadVendorProfile(std::string_view vendor) {
    if (vendor == "quectel") {
        setOkReply("AT+CGMI", {"Quectel"});
        setOkReply("AT+CGMM", {"RM500Q-GL"});
        setOkReply("AT+CGMR", {"RM500QGLABR11A06M4G"});
        setOkReply("AT+COPS?", {"+COPS: 0,0,\"Telekom.de\",13"});
        setOkReply("AT+QENG=\"servingcell\"",
                   {"+QENG: \"servingcell\",\"NOCONN\"",
                    "+QENG: \"LTE\",\"FDD\",262,01,1A2D001,279,1300,3,5,5,5B8E,-88,-10,-61,13,11,-,42",
                    "+QENG: \"NR5G-NSA\",262,01,416,-79,21,-11,627264,78,12,1"});
        setOkReply("AT+QENG=\"neighbourcell\"",
                   {"+QENG: \"neighbourcell intra\",\"LTE\",1300,280,-14,-101,-70,-,-,-,-,-,-",
                    "+QENG: \"neighbourcell inter\",\"LTE\",6300,500,-12,-97,-66,-,-,-,-,-"});
        setOkReply("AT+QCAINFO", {"+QCAINFO: \"pcc\",1300,100,\"LTE BAND 3\",1,279,-88,-10,-61,13",
                                  "+QCAINFO: \"scc\",6300,50,\"LTE BAND 20\",2,500,-97,-12,-66,8"});
        setOkReply("AT+QTEMP", {"+QTEMP: \"qfe_wtr_pa0\",\"38\"", "+QTEMP: \"aoss0-usr\",\"41\""});
        return true;
    }
    if (vendor == "sierra") {
        setOkReply("AT+CGMI", {"Sierra Wireless, Incorporated"});
        setOkReply("AT+CGMM", {"EM7455"});
        setReply("AT!GSTATUS?",
                 std::string("\r\n!GSTATUS: \r\nCurrent Time:  4806\t\tTemperature: 39\r\n"
                             "System mode:   LTE        \tPS state:    Attached     \r\n"
                             "LTE band:      B3     \t\tLTE bw:      20 MHz  \r\n"
                             "LTE Rx chan:   1300\t\tLTE Tx chan: 19300\r\n"
                             "LTE CA state:  NOT ASSIGNED\r\n\r\n"
                             "PCC RxM RSSI:  -55\t\tRSRP (dBm):  -85\r\n"
                             "Tx Power:      --\t\tTAC:         5B8E (23438)\r\n"
                             "RSRQ (dB):     -10.0\t\tCell ID:     01A2D001 (27447297)\r\n"
                             "SINR (dB):     13.2\r\n\r\nOK\r\n"));
        setOkReply("AT!PCTEMP?", {"Temp state: Normal", "Temperature: 39 degC"});
        return true;
    }
    if (vendor == "telit") {
        setOkReply("AT+CGMI", {"Telit"});
        setOkReply("AT+CGMM", {"LE910C1-EU"});
        setOkReply("AT#RFSTS", {"#RFSTS: \"262 01\",1300,-85,-55,-10,5B8E,FF,,128,19,0,1A2D001,\"001010123456789\","
                                "\"Telekom.de\",3,3,165"});
        return true;
    }
    if (vendor == "simcom") {
        setOkReply("AT+CGMI", {"SIMCOM INCORPORATED"});
        setOkReply("AT+CGMM", {"SIMCOM_SIM7600E-H"});
        setOkReply("AT+CPSI?", {"+CPSI: LTE,Online,262-01,0x5B8E,27447297,279,EUTRAN-BAND3,1300,5,5,-100,-880,-610,13"});
        setOkReply("AT+CPMUTEMP", {"+CPMUTEMP: 35"});
        return true;
    }
    if (vendor == "ublox") {
        setOkReply("AT+CGMI", {"u-blox"});
        setOkReply("AT+CGMM", {"SARA-R410M-02B"});
        setOkReply("AT+UCGED?", {"+UCGED: 2", "6,4,262,01",
                                 "6300,20,25,50,5b8e,1a2d001,279,00000000,ffff,ff,53,19,13.00,255,255,255,67,11,"
                                 "255,0,255,255,0,0"});
        return true;
    }
    return false;
}

bool ModemSim::holdExclusive(bool on) {
    hx::MutexLocker lock(mutex_);
    return slave_ >= 0 && ::ioctl(slave_, on ? TIOCEXCL : TIOCNXCL) == 0;
}

bool ModemSim::unescape(std::string_view text, std::string *out) {
    std::string r;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            r += text[i];
            continue;
        }
        // A lone backslash at the end has nothing to escape.
        if (++i >= text.size()) return false;
        switch (text[i]) {
        case 'r': r += '\r'; break;
        case 'n': r += '\n'; break;
        case 't': r += '\t'; break;
        case '\\': r += '\\'; break;
        case 'x': {
            auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            };
            // A missing digit counts as a bad one, so \x4 at the end of the text is refused. For
            // \x1A, hi is 1 and lo is 10, which gives 1 * 16 + 10 = 26.
            const int hi = i + 1 < text.size() ? hex(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? hex(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return false;
            r += static_cast<char>(hi * 16 + lo);
            // i stands on the x; this moves it to the second digit, and the loop steps past that.
            i += 2;
            break;
        }
        default: return false;
        }
    }
    *out = std::move(r);
    return true;
}

bool ModemSim::loadReplies(const std::string &path, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = path + ": cannot be read";
        return false;
    }
    std::string line;
    // Entries take effect line by line, so those before a bad line stay loaded when this returns
    // false. The number in the message counts blank and comment lines too.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        std::string reply;
        if (tab == std::string::npos || tab == 0) {
            if (error) *error = path + ":" + std::to_string(number) + ": expected COMMAND<TAB>REPLY";
            return false;
        }
        const std::string command = line.substr(0, tab);
        const std::string_view text = std::string_view(line).substr(tab + 1);
        if (text == "!silent") {
            setSilent(command);
        } else if (text == "!hangup") {
            setReply(command, Reply{{}, true});
        } else if (unescape(text, &reply)) {
            setReply(command, reply);
        } else {
            if (error) *error = path + ":" + std::to_string(number) + ": bad escape in reply";
            return false;
        }
    }
    return true;
}

bool ModemSim::sendUnsolicited(std::string_view bytes) { return writeAll(bytes); }

void ModemSim::hangUp() {
    {
        hx::MutexLocker lock(mutex_);
        if (!thread_.joinable()) return;
        hangUpRequested_ = true;
    }
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    hx::MutexLocker lock(mutex_);
    changed_.wait(lock, [&] { return !hangUpRequested_ || stopping_; });
}

std::string ModemSim::received() const {
    hx::MutexLocker lock(mutex_);
    return received_;
}

std::vector<std::string> ModemSim::commands() const {
    hx::MutexLocker lock(mutex_);
    return commands_;
}

bool ModemSim::waitForReceived(std::string_view needle, Ms bound) const {
    hx::MutexLocker lock(mutex_);
    return changed_.waitFor(lock, bound, [&] { return received_.find(needle) != std::string::npos; });
}

bool ModemSim::waitForCommands(size_t count, Ms bound) const {
    hx::MutexLocker lock(mutex_);
    return changed_.waitFor(lock, bound, [&] { return commands_.size() >= count; });
}

bool ModemSim::writeAll(std::string_view bytes) {
    hx::MutexLocker lock(writeMutex_);
    size_t done = 0;
    while (done < bytes.size()) {
        if (master_ < 0) return false;
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        struct pollfd fds[2] = {{master_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return false;
        {
            hx::MutexLocker state(mutex_);
            if (stopping_) return false;
        }
    }
    return true;
}

bool ModemSim::pause(Ms delay) {
    if (delay.count() <= 0) return true;
    struct pollfd fd = {wakeFd_, POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(delay.count()));
    hx::MutexLocker lock(mutex_);
    return !stopping_;
}

void ModemSim::serve() {
    char buf[4096];
    for (;;) {
        int master;
        {
            hx::MutexLocker lock(writeMutex_);
            master = master_;
        }
        struct pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, master >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bool hangUpNow = false;
        {
            hx::MutexLocker lock(mutex_);
            if (stopping_) return;
            hangUpNow = hangUpRequested_;
        }
        if (hangUpNow) {
            uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
            closeMaster();
            {
                hx::MutexLocker lock(mutex_);
                hangUpRequested_ = false;
            }
            changed_.notifyAll();
            continue;
        }
        if (master < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            handleInput(buf, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // Nobody holds the slave (cannot happen while we hold it) or a dead pty.
            closeMaster();
        }
    }
}

void ModemSim::handleInput(const char *bytes, size_t n) {
    bool echo;
    {
        hx::MutexLocker lock(mutex_);
        received_.append(bytes, n);
        echo = echo_;
    }
    changed_.notifyAll();
    std::string echoed;
    for (size_t i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (echo) echoed += c;
        if (c == '\n') continue;  // a terminal that sends CR LF
        if (c != '\r') {
            pendingLine_ += c;
            continue;
        }
        // The echo of a command line goes out before its answer, as on a modem.
        if (!echoed.empty()) writeAll(echoed);
        echoed.clear();
        std::string line;
        line.swap(pendingLine_);
        answer(line);
        hx::MutexLocker lock(mutex_);
        echo = echo_;
    }
    if (!echoed.empty()) writeAll(echoed);
}

void ModemSim::answer(const std::string &line) {
    Reply reply;
    {
        hx::MutexLocker lock(mutex_);
        auto it = replies_.find(line);
        if (it == replies_.end()) it = replies_.find(upper(line));
        // A command that sets a value ("AT+CPIN=...") is answered by its "AT+CPIN=" entry.
        if (const size_t eq = line.find('='); it == replies_.end() && eq != std::string::npos)
            it = replies_.find(upper(line.substr(0, eq + 1)));
        reply = it != replies_.end() ? it->second : defaultReply_;
    }
    if (!line.empty()) {
        for (const auto &chunk : reply.chunks) {
            if (!pause(chunk.delayBefore)) return;
            writeAll(chunk.bytes);
        }
        const std::string u = upper(line);
        hx::MutexLocker lock(mutex_);
        if (u == "ATE0") echo_ = false;
        if (u == "ATE1") echo_ = true;
    }
    if (reply.hangUp && !line.empty()) closeMaster();
    {
        hx::MutexLocker lock(mutex_);
        commands_.push_back(line);
    }
    changed_.notifyAll();
}

}  // namespace hxtest
