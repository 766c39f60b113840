// The terminal port on a pseudo-terminal that starts with a fresh tty's settings.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "serial/tty_port_wwan.h"
#include "serial_test_util.h"
#include "tests/support/modem_sim.h"
#include "tests/support/program_runner.h"

namespace {

using hxtest::Collector;
using hxtest::ModemSim;
using hxtest::runProgram;

// A simulator whose slave keeps the cooked settings a new tty has (ICRNL, ECHO,
// ICANON on), a port of its own and a handler of its own.
struct Rig {
    // The simulator has to run before there is a slave path to hand to the port. The probe is a
    // second descriptor on the same slave: terminal settings belong to the tty and not to a
    // descriptor, so it shows what the port did to the line even after the port has closed.
    Rig() : sim({.echo = true, .rawSlave = false}), handler(std::make_shared<DataHandlerWWAN>()), port(handler) {
        EXPECT_TRUE(sim.start()) << sim.error();
        port.setPath(sim.slavePath());
        probe = ::open(sim.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(probe, 0);
    }
    ~Rig() {
        port.close();
        if (probe >= 0) ::close(probe);
    }
    speed_t ispeed() const {
        const struct termios t = attrs();
        return cfgetispeed(&t);
    }
    speed_t ospeed() const {
        const struct termios t = attrs();
        return cfgetospeed(&t);
    }
    // The line's settings as another holder of the same tty sees them.
    struct termios attrs() const {
        struct termios t {};
        EXPECT_EQ(::tcgetattr(probe, &t), 0);
        return t;
    }
    // Declaration order counts: handler is built before port, which takes it, and destruction runs
    // backwards, so port goes before the handler and the simulator.
    ModemSim sim;
    std::shared_ptr<DataHandlerWWAN> handler;
    TTYPortWWAN port;
    int probe = -1;
};

bool sameSettings(const struct termios &a, const struct termios &b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc)) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// How many of this process's descriptors are open on `path`.
int descriptorsOn(const std::string &path) {
    // Entries in /proc/self/fd are links to what each descriptor is open on. The iterator's own
    // descriptor points at that directory and is not counted, and a link that cannot be read gives
    // an empty path, which does not match.
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) == path) ++count;
    }
    return count;
}

// A line driver that does not do as asked: tcsetattr of this program goes through
// here, and fails or quietly keeps ECHO on while `lineDriver` says so.
enum class LineDriver { Obliging, Refusing, KeepingEcho };
// Shared by the whole program, so a test has to set it back to Obliging when done. Atomic, because
// tcsetattr may be called on a thread other than the test's.
std::atomic<LineDriver> lineDriver{LineDriver::Obliging};

}  // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios *t) {
    using Real = int (*)(int, int, const struct termios *);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
    switch (lineDriver.load()) {
    case LineDriver::Refusing:
        errno = EINVAL;
        return -1;
    case LineDriver::KeepingEcho: {
        struct termios kept = *t;
        kept.c_lflag |= ECHO;
        return real(fd, action, &kept);  // succeeds: part of the request took
    }
    case LineDriver::Obliging:
        break;
    }
    return real(fd, action, t);
}

TEST(TTYPort, OpeningAMissingPathChangesNothing) {
    auto handler = std::make_shared<DataHandlerWWAN>();
    TTYPortWWAN port(handler);
    port.setPath(std::string("/dev/hxwwan-no-such-tty"));
    port.open();
    EXPECT_FALSE(port.portOpened());
    EXPECT_EQ(port.inDescriptor(), -1);
    EXPECT_EQ(port.outDescriptor(), -1);
    EXPECT_FALSE(handler->readerRunning());
    EXPECT_EQ(port.openError(), ENOENT);
    port.setPath(std::string("/dev/null"));  // a device, but no terminal
    port.open();
    EXPECT_FALSE(port.portOpened());
    EXPECT_EQ(port.openError(), ENOTTY);
    port.setPath(std::nullopt);
    port.open();
    EXPECT_FALSE(port.portOpened());
}

// The open flag and the descriptors say what the port holds, whatever a setter asks.
TEST(TTYPort, SettersCannotMakeThePortLieAboutItsDevice) {
    Rig rig;
    rig.port.setPortOpened(true);
    rig.port.setInDescriptor(rig.probe);
    rig.port.setOutDescriptor(rig.probe);
    EXPECT_FALSE(rig.port.portOpened());
    EXPECT_EQ(rig.port.inDescriptor(), -1);
    EXPECT_EQ(rig.port.outDescriptor(), -1);
    rig.port.open();  // and it still opens
    ASSERT_TRUE(rig.port.portOpened());
    const int fd = rig.port.inDescriptor();
    EXPECT_NE(fd, rig.probe);
    rig.port.setPortOpened(false);
    rig.port.setInDescriptor(-1);
    EXPECT_TRUE(rig.port.portOpened());
    EXPECT_EQ(rig.port.inDescriptor(), fd);
    rig.port.close();
    EXPECT_FALSE(rig.port.portOpened());
}

// A device without terminal ioctls (older kernels' WWAN AT ports; a FIFO here)
// opens as a plain byte stream where asked, and its reader serves it.
TEST(TTYPort, APlainByteStreamOpensWhereAsked) {
    char dir[] = "/tmp/hxttyfifoXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/wwan0at0";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto handler = std::make_shared<DataHandlerWWAN>();
    {
        TTYPortWWAN port(handler);
        port.setPath(fifo);
        port.open();
        EXPECT_FALSE(port.portOpened());
        EXPECT_EQ(port.openError(), ENOTTY);
        port.setPlainStreamAllowed(true);
        port.open();
        ASSERT_TRUE(port.portOpened());
        EXPECT_TRUE(port.isPlainStream());
        hxtest::Collector seen(*handler);
        EXPECT_EQ(handler->sendData(hx::Data::make(std::string_view("AT\r").data(), 3)), 3);  // a FIFO reads back what it took
        EXPECT_TRUE(seen.waitForBytes(3));
        EXPECT_EQ(seen.all(), "AT\r");
    }
    ::unlink(fifo.c_str());
    ::rmdir(dir);
}

TEST(TTYPort, OpenMakesTheLineRawAndCloseBringsItsSettingsBack) {
    Rig rig;
    const struct termios before = rig.attrs();
    ASSERT_TRUE(before.c_iflag & ICRNL);  // the fault this guards against must be present
    rig.port.setPortSpeed(115200);
    rig.port.setSerialOptions(std::string("8-N-1"));
    rig.port.open();
    ASSERT_TRUE(rig.port.portOpened());
    const int fd = rig.port.inDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(rig.port.outDescriptor(), fd);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);

    const struct termios t = rig.attrs();
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    for (tcflag_t on : {tcflag_t(CREAD), tcflag_t(CLOCAL), tcflag_t(CRTSCTS)}) EXPECT_TRUE(t.c_cflag & on) << on;
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
    EXPECT_FALSE(t.c_lflag & (ICANON | ISIG | ECHO | ECHOE | IEXTEN));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK));
    EXPECT_FALSE(t.c_oflag & OPOST);
    // One byte is enough for a blocking read to return. VTIME counts tenths of a second, so 1
    // stands for 0.1 s between bytes.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 1);
    EXPECT_EQ(cfgetispeed(&t), speed_t(B115200));
    EXPECT_EQ(cfgetospeed(&t), speed_t(B115200));

    // Once, the system's own view of the same line.
    const std::string stty = runProgram({"stty", "-a", "-F", rig.sim.slavePath()}).out;
    // Compared as whole words, since a substring search would find crtscts inside -crtscts and
    // -echo inside -echoe.
    std::set<std::string> words;
    {
        std::istringstream in(stty);
        // Extraction never yields an empty word, so back() has a character to look at. A closing
        // semicolon is cut off: "1;" becomes "1".
        for (std::string w; in >> w;) words.insert(w.back() == ';' ? w.substr(0, w.size() - 1) : w);
    }
    EXPECT_NE(stty.find("speed 115200 baud"), std::string::npos) << stty;
    EXPECT_NE(stty.find("min = 1; time = 1;"), std::string::npos) << stty;
    for (const char *word : {"cs8", "-parenb", "-cstopb", "cread", "clocal", "crtscts", "-icrnl", "-inlcr", "-igncr",
                             "-istrip", "-brkint", "-parmrk", "-ixon", "-ixoff", "-ixany", "-opost", "-isig",
                             "-icanon", "-iexten", "-echo", "-echoe"})
        EXPECT_TRUE(words.count(word)) << word << " not in:\n" << stty;

    rig.port.close();
    EXPECT_FALSE(rig.port.portOpened());
    EXPECT_EQ(rig.port.inDescriptor(), -1);
    EXPECT_EQ(rig.port.outDescriptor(), -1);
    EXPECT_FALSE(rig.handler->readerRunning());
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed (no one else opened a descriptor meanwhile)
    EXPECT_TRUE(sameSettings(rig.attrs(), before));
    rig.port.close();  // harmless a second time
}

TEST(TTYPort, BytesArriveExactlyAsSent) {
    Rig rig;
    rig.sim.setEcho(false);
    Collector seen(*rig.handler);
    rig.port.open();
    ASSERT_TRUE(rig.handler->readerRunning());
    // Cooked settings would alter or swallow several of these bytes: ICRNL turns \r into \n, ISIG
    // acts on 0x03, IXON takes 0x11 and 0x13, and line editing acts on 0x7f.
    const std::string sent = "AT\r\r\nOK\r\n\x7f\x03\x11\x13\xff\n\r";
    ASSERT_TRUE(rig.sim.sendUnsolicited(sent));
    ASSERT_TRUE(seen.waitForBytes(sent.size()));
    EXPECT_EQ(seen.all(), sent);
    // With OPOST and ONLCR on, the terminal would send \r\n for \n, and the simulator would
    // receive the six bytes ATI\r\r\n instead of five.
    EXPECT_EQ(rig.handler->sendData(hx::Data::make("ATI\r\n", 5)), 5);
    ASSERT_TRUE(rig.sim.waitForReceived("ATI\r\n"));
    EXPECT_EQ(rig.sim.received(), "ATI\r\n");  // no output processing either
}

TEST(TTYPort, OpenOptionsAreUsed) {
    Rig rig;
    // O_CLOEXEC is left out, yet FD_CLOEXEC is expected below: the port has to see to that itself,
    // whatever options it is given.
    rig.port.setOpenOptions(O_RDONLY | O_NOCTTY | O_NONBLOCK);
    EXPECT_TRUE(rig.port.openOptionsSpecified());
    rig.port.open();
    ASSERT_TRUE(rig.port.portOpened());
    const int fd = rig.port.inDescriptor();
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(fd, "x", 1), -1);
}

TEST(TTYPort, SpeedsAndOptionsOnAnOpenPort) {
    Rig rig;
    // Each Rig makes a fresh pty, so the speed read here, before any change, is also the starting
    // speed of those in the loop.
    const speed_t initial = rig.ospeed();
    struct Case {
        int32_t speed;
        speed_t expected;  // 0: the line keeps the speed it had
    };
    // Zero would hang the line up and 12345 has no constant: both leave the speed.
    for (const Case c : {Case{0, 0}, Case{12345, 0}, Case{9600, B9600}, Case{115200, B115200}}) {
        Rig each;
        each.port.setPortSpeed(c.speed);
        each.port.open();
        ASSERT_TRUE(each.port.portOpened());
        // 0 is free to mark an unchanged speed because it equals B0, the hang-up request, which no
        // case expects to find on the line.
        const speed_t want = c.expected ? c.expected : initial;
        EXPECT_EQ(each.ospeed(), want) << c.speed;
        EXPECT_EQ(each.ispeed(), want) << c.speed;
    }

    rig.port.open();
    rig.port.adjustOpenedPortSpeed(115200);
    EXPECT_EQ(rig.port.portSpeed(), 115200);
    EXPECT_EQ(rig.ispeed(), speed_t(B115200));
    EXPECT_EQ(rig.ospeed(), speed_t(B115200));

    // Someone else turns the line to two stop bits without flow control (a pty
    // forces CS8 and no parity, so those cannot be shown here); only "8-N-1" is
    // understood and puts the line back.
    struct termios t = rig.attrs();
    // Three departures from what the port sets: CSTOPB on, CRTSCTS and CLOCAL off. The final
    // "8-N-1" has to undo all three.
    t.c_cflag = (t.c_cflag | CSTOPB) & ~static_cast<tcflag_t>(CRTSCTS | CLOCAL);
    ASSERT_EQ(::tcsetattr(rig.probe, TCSANOW, &t), 0);
    ASSERT_TRUE(rig.attrs().c_cflag & CSTOPB);
    // Options that are not understood are still remembered, as serialOptions() shows, but the line
    // keeps its two stop bits.
    rig.port.adjustOpenedPortSerialOptions(std::string("7-E-1"));
    EXPECT_EQ(rig.port.serialOptions(), std::optional<std::string>("7-E-1"));
    EXPECT_TRUE(rig.attrs().c_cflag & CSTOPB);
    rig.port.adjustOpenedPortSerialOptions(std::string("8-N-1"));
    EXPECT_EQ(rig.port.serialOptions(), std::optional<std::string>("8-N-1"));
    const struct termios after = rig.attrs();
    EXPECT_EQ(after.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_FALSE(after.c_cflag & (PARENB | CSTOPB));
    EXPECT_EQ(after.c_cflag & (CRTSCTS | CLOCAL | CREAD), tcflag_t(CRTSCTS | CLOCAL | CREAD));
}

TEST(TTYPort, ReaderOnlyWhenAsked) {
    Rig rig;
    rig.port.setStartReadMechOnOpen(false);
    rig.port.open();
    ASSERT_TRUE(rig.port.portOpened());
    EXPECT_FALSE(rig.handler->readerRunning());
}

TEST(TTYPort, OneDeviceDescriptorAndOneReaderThroughReopens) {
    Rig rig;
    Collector seen(*rig.handler);
    rig.port.open();
    const int fd = rig.port.inDescriptor();
    // The simulator and the probe hold the slave too, so the count after the first open serves as
    // the baseline, not the number 1.
    const int holders = descriptorsOn(rig.sim.slavePath());
    rig.port.open();  // already open: no second descriptor, no second reader
    EXPECT_EQ(rig.port.inDescriptor(), fd);
    EXPECT_EQ(descriptorsOn(rig.sim.slavePath()), holders);
    EXPECT_EQ(rig.handler->readersRunning(), 1);

    rig.port.close();
    EXPECT_EQ(rig.handler->descriptor(), -1);  // no writes to a closed number
    EXPECT_EQ(rig.handler->sendData(hx::Data::make("x", 1)), -1);
    rig.port.open();
    ASSERT_TRUE(rig.port.portOpened());
    EXPECT_EQ(rig.handler->readersRunning(), 1);
    rig.sim.setEcho(false);
    ASSERT_TRUE(rig.sim.sendUnsolicited("once"));
    ASSERT_TRUE(seen.waitForBytes(4));
    // This wait has to run out: 100 ms is the time given to a fifth byte, such as a repeated one,
    // to turn up.
    EXPECT_FALSE(seen.waitForBytes(5, std::chrono::milliseconds(100)));
    EXPECT_EQ(seen.all(), "once");
}

TEST(TTYPort, ALineThatDoesNotTakeItsSettingsDoesNotOpen) {
    for (LineDriver driver : {LineDriver::Refusing, LineDriver::KeepingEcho}) {
        Rig rig;
        const struct termios before = rig.attrs();
        const int holders = descriptorsOn(rig.sim.slavePath());
        lineDriver = driver;
        rig.port.open();
        lineDriver = LineDriver::Obliging;
        EXPECT_FALSE(rig.port.portOpened());
        // The failing step's own errno, not one left by the calls that undo the open.
        EXPECT_EQ(rig.port.openError(), driver == LineDriver::Refusing ? EINVAL : EIO);
        EXPECT_EQ(rig.port.inDescriptor(), -1);
        EXPECT_EQ(rig.port.outDescriptor(), -1);
        EXPECT_EQ(descriptorsOn(rig.sim.slavePath()), holders) << "the device was closed again";
        EXPECT_FALSE(rig.handler->readerRunning());
        EXPECT_TRUE(sameSettings(rig.attrs(), before));
    }
    // An open port whose new speed does not take says so.
    Rig rig;
    rig.port.open();
    ASSERT_TRUE(rig.port.portOpened());
    EXPECT_EQ(rig.port.openError(), 0);
    lineDriver = LineDriver::Refusing;
    EXPECT_FALSE(rig.port.adjustOpenedPortSpeed(115200));
    lineDriver = LineDriver::Obliging;
    EXPECT_TRUE(rig.port.adjustOpenedPortSpeed(115200));
}

TEST(TTYPort, SettingsTookEffectLooksAtTheLineDisciplineOnly) {
    // Flags not named here stay zero, which leaves line editing, echo, and input and output
    // processing off, as on a raw line.
    struct termios wanted {};
    wanted.c_cc[VMIN] = 1;
    wanted.c_cc[VTIME] = 1;
    wanted.c_cflag = CS8 | CREAD | CLOCAL | CRTSCTS;
    cfsetispeed(&wanted, B115200);
    cfsetospeed(&wanted, B115200);
    // Each row changes at most one setting in a copy of the wanted ones. Lambdas without captures
    // convert to the plain function pointer.
    struct Case {
        const char *what;
        void (*change)(struct termios &);
        bool tookEffect;
    } cases[] = {
        {"as asked", [](struct termios &) {}, true},
        {"canonical", [](struct termios &t) { t.c_lflag |= ICANON; }, false},
        {"echo", [](struct termios &t) { t.c_lflag |= ECHO; }, false},
        {"CR to NL", [](struct termios &t) { t.c_iflag |= ICRNL; }, false},
        {"output processing", [](struct termios &t) { t.c_oflag |= OPOST; }, false},
        {"VMIN", [](struct termios &t) { t.c_cc[VMIN] = 0; }, false},
        {"VTIME", [](struct termios &t) { t.c_cc[VTIME] = 0; }, false},
        // The driver's own: a USB modem's virtual port may keep them.
        {"no flow control", [](struct termios &t) { t.c_cflag &= ~tcflag_t(CRTSCTS); }, true},
        {"another speed", [](struct termios &t) { cfsetospeed(&t, B9600); }, true},
    };
    for (const auto &c : cases) {
        struct termios actual = wanted;
        c.change(actual);
        EXPECT_EQ(TTYPortWWAN::settingsTookEffect(wanted, actual), c.tookEffect) << c.what;
    }
}

TEST(TTYPort, ClosingAnotherPortLeavesThisPortsReaderRunning) {
    Rig rig;
    Collector seen(*rig.handler);
    rig.port.open();
    ASSERT_TRUE(rig.port.portOpened());
    {
        // Shares the handler but did not start its reader, so neither its close() nor its
        // destructor may stop that reader.
        TTYPortWWAN neverOpened(rig.handler);
        neverOpened.close();
    }  // and destroyed
    ModemSim other;
    ASSERT_TRUE(other.start()) << other.error();
    // This port really opens a device, though a different one and without a reader. Its open and
    // close must leave both the running reader and the handler's descriptor as they are.
    TTYPortWWAN withoutReader(rig.handler);
    withoutReader.setPath(other.slavePath());
    withoutReader.setStartReadMechOnOpen(false);
    withoutReader.open();
    ASSERT_TRUE(withoutReader.portOpened());
    withoutReader.close();

    EXPECT_TRUE(rig.handler->readerRunning());
    EXPECT_EQ(rig.handler->descriptor(), rig.port.inDescriptor());
    rig.sim.setEcho(false);
    ASSERT_TRUE(rig.sim.sendUnsolicited("still here"));
    EXPECT_TRUE(seen.waitForBytes(10));
    rig.port.close();
    EXPECT_FALSE(rig.handler->readerRunning()) << "its own close stops it";
}

TEST(TTYPort, SharedPortUsesTheSharedHandler) {
    // Both shared objects outlive this test, so a path, option or open state set here stays for
    // whatever runs later in the process.
    auto port = TTYPortWWAN::sharedTTYPort();
    ASSERT_TRUE(port);
    EXPECT_EQ(port, TTYPortWWAN::sharedTTYPort());
    EXPECT_EQ(port->dataHandler(), DataHandlerWWAN::sharedDataHandler());
    EXPECT_EQ(DataHandlerWWAN::sharedDataHandler(), DataHandlerWWAN::sharedDataHandler());

    ModemSim sim;
    ASSERT_TRUE(sim.start());
    sim.setOkReply("AT");
    auto handler = DataHandlerWWAN::sharedDataHandler();
    Collector seen(*handler);
    port->setPath(sim.slavePath());
    port->setStartReadMechOnOpen(true);
    port->open();
    ASSERT_TRUE(port->portOpened());
    EXPECT_EQ(handler->sendData(hx::Data::make("AT\r", 3)), 3);
    // The echo AT\r is 3 bytes and the answer \r\nOK\r\n is 6, which makes 9.
    EXPECT_TRUE(seen.waitForBytes(9));
    EXPECT_EQ(seen.all(), "AT\r\r\nOK\r\n");
    port->close();  // leave the shared port as every test finds it
    EXPECT_FALSE(handler->readerRunning());
}
