// The terminal port: open as a raw line, hand the descriptor to the reader, put
// the device's own settings back on close.
#include "serial/tty_port_wwan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace {

// What setCommonSerialOptions clears, by settings word.
constexpr tcflag_t kRawLocalOff = ICANON | ISIG | ECHO | ECHOE | IEXTEN;
constexpr tcflag_t kRawInputOff = IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK;
constexpr tcflag_t kRawOutputOff = OPOST;

void apply8N1(struct termios &t) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
    // CRTSCTS is RTS/CTS in both directions. Linux has no DTR input flow control,
    // so there is nothing to set for it.
    t.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;
}

}  // namespace

std::shared_ptr<TTYPortWWAN> TTYPortWWAN::sharedTTYPort() {
    // Never destroyed, like the data handler it uses.
    static auto *port = new std::shared_ptr<TTYPortWWAN>(std::make_shared<TTYPortWWAN>());
    return *port;
}

TTYPortWWAN::TTYPortWWAN(std::shared_ptr<DataHandlerWWAN> handler)
    : handler_(handler ? std::move(handler) : DataHandlerWWAN::sharedDataHandler()) {}

TTYPortWWAN::~TTYPortWWAN() { close(); }

std::optional<speed_t> TTYPortWWAN::speedConstant(int32_t bitsPerSecond) {
    static constexpr std::pair<int32_t, speed_t> kSpeeds[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    // 0 is left out on purpose: B0 hangs up the line.
    for (const auto &[bps, constant] : kSpeeds)
        if (bps == bitsPerSecond) return constant;
    return std::nullopt;
}

bool TTYPortWWAN::settingsTookEffect(const struct termios &wanted, const struct termios &actual) {
    return (wanted.c_lflag & kRawLocalOff) == (actual.c_lflag & kRawLocalOff) &&
           (wanted.c_iflag & kRawInputOff) == (actual.c_iflag & kRawInputOff) &&
           (wanted.c_oflag & kRawOutputOff) == (actual.c_oflag & kRawOutputOff) &&
           wanted.c_cc[VMIN] == actual.c_cc[VMIN] && wanted.c_cc[VTIME] == actual.c_cc[VTIME];
}

void TTYPortWWAN::open() {
    // A second open would leak the first descriptor and start a second reader.
    if (portOpened_.load() || inDescriptor_.load() >= 0) return;
    openError_ = ENOENT;
    if (!path_ || path_->empty()) return;
    const int flags = openOptionsSpecified_ ? openOptions_ : (O_RDWR | O_NONBLOCK | O_NOCTTY);
    // Close-on-exec always: the in-use check runs lsof, which must not inherit the modem.
    hx::UniqueFD fd(::open(path_->c_str(), flags | O_CLOEXEC));
    if (!fd) {
        openError_ = errno;
        return;
    }
    // F_SETFL sets status flags only; the close-on-exec descriptor flag stays.
    if (::fcntl(fd.get(), F_SETFL, O_NONBLOCK) < 0) {
        openError_ = errno;
        return;
    }
    plainStream_ = false;
    haveOrigAttributes_ = false;
    if (::tcgetattr(fd.get(), &origAttributes_) < 0) {
        openError_ = errno;
        if (!plainStreamAllowed_ || (openError_ != ENOTTY && openError_ != EINVAL)) return;
        plainStream_ = true;
    }
    device_ = std::move(fd);
    inDescriptor_.store(device_.get());
    outDescriptor_.store(device_.get());
    haveOrigAttributes_ = !plainStream_;
    // Callers store the speed and options before opening and expect the line to run
    // with them.
    errno = 0;
    if (!plainStream_ && !(setCommonSerialOptions() && adjustPortSpeed() && adjustSerialOptions() && adjustLineFormat())) {
        openError_ = errno != 0 ? errno : EIO;
        closeDevice();
        return;
    }
    if (startReadMechOnOpen_ && !handler_->startReadMechanismForDescriptor(device_.get())) {
        openError_ = handler_->wakeError() != 0 ? handler_->wakeError() : EIO;
        closeDevice();
        return;
    }
    openError_ = 0;
    portOpened_.store(true);
}

void TTYPortWWAN::closeDevice() {
    if (device_) {
        const int fd = device_.get();
        // The reader must be gone before the descriptor is: its number may be reused
        // by the next open, and a reader still waiting on it would read someone
        // else's data. A reader serving another port is none of ours.
        handler_->stopReadMechanismForDescriptor(fd);
        // No write to a stale number, and none in progress while the number goes away.
        handler_->releaseDescriptor(fd);
        // Nothing to be done if the device refuses its own settings back now.
        if (haveOrigAttributes_) (void)::tcsetattr(fd, TCSANOW, &origAttributes_);
        device_.reset();
    }
    inDescriptor_.store(-1);
    outDescriptor_.store(-1);
    portOpened_.store(false);
}

void TTYPortWWAN::close() { closeDevice(); }

bool TTYPortWWAN::applyCurrentAttributes() {
    const int fd = device_.get();
    if (::tcsetattr(fd, TCSANOW, &curAttributes_) != 0) return false;
    struct termios actual {};
    return ::tcgetattr(fd, &actual) == 0 && settingsTookEffect(curAttributes_, actual);
}

bool TTYPortWWAN::setCommonSerialOptions() {
    curAttributes_ = origAttributes_;
    apply8N1(curAttributes_);
    // Raw for real: a fresh Linux tty maps CR to NL (ICRNL) and would turn the
    // modem's "\r\nOK\r\n" into something no answer detector expects.
    curAttributes_.c_lflag &= ~kRawLocalOff;
    curAttributes_.c_iflag &= ~kRawInputOff;
    curAttributes_.c_oflag &= ~kRawOutputOff;
    curAttributes_.c_cc[VMIN] = 1;
    curAttributes_.c_cc[VTIME] = 1;
    return applyCurrentAttributes();
}

bool TTYPortWWAN::adjustPortSpeed() {
    const auto speed = speedConstant(portSpeed_);
    if (!speed) return true;
    ::cfsetispeed(&curAttributes_, *speed);
    ::cfsetospeed(&curAttributes_, *speed);
    return applyCurrentAttributes();
}

bool TTYPortWWAN::adjustSerialOptions() {
    if (!serialOptions_ || *serialOptions_ != "8-N-1") return true;
    apply8N1(curAttributes_);
    return applyCurrentAttributes();
}

bool TTYPortWWAN::adjustLineFormat() {
    if (!lineFormat_) return true;
    const LineFormat &f = *lineFormat_;
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    if (f.dataBits < 5 || f.dataBits > 8 || (f.stopBits != 1 && f.stopBits != 2) ||
        (f.parity != 'N' && f.parity != 'E' && f.parity != 'O')) {
        errno = EINVAL;
        return false;
    }
    tcflag_t &c = curAttributes_.c_cflag;
    c &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS);
    c |= kSizes[f.dataBits - 5];
    if (f.stopBits == 2) c |= CSTOPB;
    if (f.parity != 'N') c |= PARENB;
    if (f.parity == 'O') c |= PARODD;
    if (f.rtsCts) c |= CRTSCTS;
    if (!applyCurrentAttributes()) return false;
    // The control flags are what this asks for: a line that keeps others lies.
    struct termios actual {};
    constexpr tcflag_t kAsked = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS;
    if (::tcgetattr(device_.get(), &actual) != 0) return false;
    if ((actual.c_cflag & kAsked) != (c & kAsked)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

bool TTYPortWWAN::adjustOpenedPortSpeed(int32_t speed) {
    portSpeed_ = speed;
    return adjustPortSpeed();
}

bool TTYPortWWAN::adjustOpenedPortSerialOptions(const std::optional<std::string> &options) {
    serialOptions_ = options;
    return adjustSerialOptions();
}

bool TTYPortWWAN::isKernelWwanPort(const std::string &path) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    struct stat st {};
    return ::stat(("/sys/class/wwan/" + name).c_str(), &st) == 0;
}

bool TTYPortWWAN::dropPendingInput() {
    if (!device_) return false;
    if (!plainStream_) return ::tcflush(device_.get(), TCIFLUSH) == 0;
    char scrap[4096];
    while (::read(device_.get(), scrap, sizeof scrap) > 0) {
    }
    return true;
}

void TTYPortWWAN::setOpenOptions(int32_t flags) {
    openOptions_ = flags;
    openOptionsSpecified_ = true;
}
