// A private dbus-daemon with the ModemManager mock, for tests and benchmarks.
#include "tests/support/modemmanager_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#ifndef HXTEST_MM_TEMPLATE
#error "HXTEST_MM_TEMPLATE must name modemmanager_template.py"
#endif

// Runs a private dbus-daemon out of a temporary folder and, on request, a python-dbusmock process
// that owns the ModemManager name on it. The constructor writes the config, spawns the daemon,
// reads its address through a pipe and opens a control connection. That connection carries the
// calls to the mock and the NameOwnerChanged signals that set owned_. Starting and stopping the
// mock both end in waitForOwner, which processes the connection until owned_ agrees. Both children
// pass through spawn and endChild, and a pid of -1 means there is no child to end.
extern char **environ;

namespace hxtest {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char *kName = "org.freedesktop.ModemManager1";
constexpr auto kBound = std::chrono::seconds(30);  // generous: python starts slowly under sanitizers

// Spawns argv with stdout to `outFd` and stderr to `errFd` (-1: /dev/null), the
// environment plus `extra`. -1 when it cannot start.
pid_t spawn(const std::vector<std::string> &argv, int outFd, int errFd, const std::vector<std::string> &extra) {
    // The argument and environment arrays are built before the fork, because allocating memory in
    // the child would not be async-signal-safe. The pointers borrow from argv and envStore, which
    // outlive the exec.
    std::vector<char *> args;
    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char **e = environ; *e; ++e) {
        bool replaced = false;
        // The compared length takes in the '=', so "PATH=x" replaces PATH but leaves PATHEXT
        // alone. Each entry of `extra` must contain '=': without it the length would be npos + 1 =
        // 0 and every inherited variable would match.
        for (const auto &x : extra)
            if (std::strncmp(*e, x.c_str(), x.find('=') + 1) == 0) replaced = true;
        if (!replaced) envStore.emplace_back(*e);
    }
    for (const auto &x : extra) envStore.push_back(x);
    // Pointers are taken only once envStore is complete, as growing the vector moves its strings
    // and would leave them dangling.
    std::vector<char *> env;
    for (auto &e : envStore) env.push_back(e.data());
    env.push_back(nullptr);

    // fork and exec rather than posix_spawn: the child asks to die with us, so a
    // test that crashes leaves no bus or mock behind. Nothing but async-signal-safe
    // calls between fork and exec.
    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // prctl, the parent pid has already changed and the child leaves by itself.
        if (::getppid() != parent) _exit(127);
        ::dup2(devnull, 0);
        ::dup2(outFd >= 0 ? outFd : devnull, 1);
        ::dup2(errFd >= 0 ? errFd : devnull, 2);
        ::execvpe(args[0], args.data(), env.data());
        // Reached only when exec failed. The caller still gets a valid pid, so a missing program
        // shows up later, as a daemon without an address or a mock that ended early.
        _exit(127);
    }
    if (devnull >= 0) ::close(devnull);
    return pid > 0 ? pid : -1;
}

// Ends and reaps the child, waiting without a time limit. It resets the caller's pid to -1, so a
// second call does nothing and a reused pid is never signalled.
void endChild(pid_t &pid, bool paused) {
    if (pid <= 0) return;
    // A stopped process does not act on SIGTERM until it is continued; without this the wait below
    // would block.
    if (paused) ::kill(pid, SIGCONT);
    ::kill(pid, SIGTERM);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// Runs inside sd_bus_process, with `userdata` pointing at owned_. An empty new owner means the
// name was released: (name, "", ":1.5") sets 1, (name, ":1.5", "") sets 0. Other names leave it
// unchanged.
int onOwnerChanged(sd_bus_message *m, void *userdata, sd_bus_error *) {
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 && name && std::strcmp(name, kName) == 0)
        *static_cast<int *>(userdata) = (after && *after) ? 1 : 0;
    return 0;
}

}  // namespace

// Each failing step checked here sets error_ and returns with control_ still null, so ok() stays
// false and the destructor can still clean up whatever was made.
ModemManagerBus::ModemManagerBus() {
    std::string pattern = (fs::temp_directory_path() / "hxmm-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    dir_ = pattern;
    fs::create_directories(dir_ + "/services");
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the daemon starts.
    std::ofstream(dir_ + "/services/org.freedesktop.ModemManager1.service")
        << "[D-BUS Service]\nName=org.freedesktop.ModemManager1\nExec=/usr/bin/touch " << dir_ << "/activated\n";
    writeConfig(false);

    // Close-on-exec keeps both pipe ends out of the daemon, apart from the copy dup2 makes as its
    // stdout. With the parent's write end closed too, a daemon that dies gives end of file instead
    // of a full wait.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    daemon_ = spawn({"dbus-daemon", "--config-file=" + dir_ + "/bus.conf", "--nofork", "--print-address=1"}, p[1],
                    -1, {});
    ::close(p[1]);
    if (daemon_ <= 0) {
        ::close(p[0]);
        error_ = "cannot start dbus-daemon";
        return;
    }
    // The daemon prints its address once it listens.
    std::string line;
    auto deadline = Clock::now() + kBound;
    // The address may arrive in pieces, so they are collected up to the newline. Each poll gets
    // only the time left, clamped to 0 because a negative timeout would wait forever.
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd pfd{p[0], POLLIN, 0};
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (::poll(&pfd, 1, left > 0 ? left : 0) <= 0) break;
        char buf[512];
        ssize_t n = ::read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, size_t(n));
    }
    ::close(p[0]);
    if (line.find('\n') == std::string::npos) {
        error_ = "dbus-daemon printed no address";
        endChild(daemon_, false);
        return;
    }
    address_ = line.substr(0, line.find('\n'));

    sd_bus *bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address_.c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
        error_ = "cannot connect to the private bus";
        sd_bus_unref(bus);
        endChild(daemon_, false);
        return;
    }
    control_ = bus;
    // The match is installed before a mock can exist, so 0 is the true starting state and no
    // change is missed.
    owned_ = 0;
    sd_bus_match_signal(control_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameOwnerChanged", onOwnerChanged, &owned_);
}

// The order matters: the mock goes before the bus it is connected to, and the folder last, when
// neither process uses it. The error_code overload keeps a failed removal from throwing out of the
// destructor.
ModemManagerBus::~ModemManagerBus() {
    endChild(mock_, paused_);
    if (control_) sd_bus_flush_close_unref(control_);
    endChild(daemon_, false);
    if (exported_) {
        if (hadAddress_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", oldAddress_.c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Later policy rules override earlier ones, so the deny has to follow the allow rules. It names
// GetNameOwner alone, which leaves ReloadConfig usable to lift it again.
void ModemManagerBus::writeConfig(bool denyOwner) {
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <listen>unix:path="
        << dir_ << "/bus</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>" << dir_
        << "/services</servicedir>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
        << (denyOwner ? "    <deny send_destination=\"org.freedesktop.DBus\" send_interface=\"org.freedesktop.DBus\""
                                 " send_member=\"GetNameOwner\"/>\n"
                               : "")
        << "  </policy>\n"
           "</busconfig>\n";
}

bool ModemManagerBus::denyOwnerQuestions(bool deny) {
    if (!ok()) return false;
    writeConfig(deny);
    sd_bus_error err = SD_BUS_ERROR_NULL;
    // The daemon answers once the new policy is in force.
    int r = sd_bus_call_method(control_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "ReloadConfig", &err, nullptr, "");
    if (r < 0) error_ = std::string("ReloadConfig: ") + (err.message ? err.message : std::strerror(-r));
    sd_bus_error_free(&err);
    return r >= 0;
}

void ModemManagerBus::exportAddress() {
    // Only the first call saves the old value; a second would save our own address. hadAddress_
    // tells an unset variable from an empty one.
    if (!exported_) {
        const char *old = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        hadAddress_ = old != nullptr;
        if (old) oldAddress_ = old;
        exported_ = true;
    }
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

// Drains the queued messages first, so that onOwnerChanged has brought owned_ up to date before it
// is compared.
bool ModemManagerBus::waitForOwner(bool owned) {
    auto deadline = Clock::now() + kBound;
    while (Clock::now() < deadline) {
        while (sd_bus_process(control_, nullptr) > 0) {
        }
        if ((owned_ == 1) == owned) return true;
        if (owned && mock_ > 0) {
            int status;
            // This waitpid has already reaped the mock, so mock_ must become -1 before anything
            // tries to signal or wait for it again.
            if (::waitpid(mock_, &status, WNOHANG) == mock_) {
                mock_ = -1;
                error_ = "the mock ended before it owned the name (see " + dir_ + "/mock.log)";
                return false;
            }
        }
        // Wakes for the signal; the period only lets a mock that died be noticed.
        sd_bus_wait(control_, 200000);
    }
    error_ = owned ? "the mock did not own the name in time" : "the name stayed owned";
    return false;
}

bool ModemManagerBus::startMock(const std::string &parameters) {
    if (!ok()) return false;
    // Stopping the old mock also waits for owned_ to fall back to 0; a leftover 1 would make the
    // wait below succeed before the new mock is up.
    if (mock_ > 0) stopMock();
    int log = ::open((dir_ + "/mock.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    mock_ = spawn({"/usr/bin/python3", "-m", "dbusmock", "--system", "-t", HXTEST_MM_TEMPLATE, "-l",
                   dir_ + "/calls.log", "-p", parameters},
                  log, log, {environment()});
    if (log >= 0) ::close(log);
    if (mock_ <= 0) {
        error_ = "cannot start /usr/bin/python3 -m dbusmock";
        return false;
    }
    return waitForOwner(true);
}

void ModemManagerBus::stopMock() {
    if (mock_ <= 0) return;
    endChild(mock_, paused_);
    // Cleared so that the next mock does not count as paused.
    paused_ = false;
    waitForOwner(false);
}

void ModemManagerBus::pauseMock() {
    if (mock_ > 0 && ::kill(mock_, SIGSTOP) == 0) paused_ = true;
}

void ModemManagerBus::resumeMock() {
    if (mock_ > 0 && paused_ && ::kill(mock_, SIGCONT) == 0) paused_ = false;
}

bool ModemManagerBus::callMock(const char *member, const char *types, const std::string &a, const std::string &b,
                               const std::string &c, std::string *path) {
    if (!ok() || mock_ <= 0) {
        error_ = "no mock";
        return false;
    }
    sd_bus_message *m = nullptr, *reply = nullptr;
    sd_bus_error err = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(control_, &m, kName, "/org/freedesktop/ModemManager1",
                                           "org.freedesktop.DBus.Mock", member);
    if (r >= 0) {
        std::string_view t = types;
        if (t == "s") r = sd_bus_message_append(m, "s", a.c_str());
        if (t == "o") r = sd_bus_message_append(m, "o", a.c_str());
        if (t == "os") r = sd_bus_message_append(m, "os", a.c_str(), b.c_str());
        if (t == "oss") r = sd_bus_message_append(m, "oss", a.c_str(), b.c_str(), c.c_str());
        if (t == "u") r = sd_bus_message_append(m, "u", static_cast<uint32_t>(std::stoul(a)));
        if (t == "oiu")
            r = sd_bus_message_append(m, "oiu", a.c_str(), static_cast<int32_t>(std::stol(b)),
                                      static_cast<uint32_t>(std::stoul(c)));
    }
    if (r >= 0) r = sd_bus_call(control_, m, 10'000'000, &err, &reply);
    bool fine = r >= 0;
    if (!fine) error_ = std::string(member) + ": " + (err.message ? err.message : std::strerror(-r));
    if (fine && path) {
        const char *p = nullptr;
        if (sd_bus_message_read(reply, "o", &p) >= 0 && p) *path = p;
    }
    sd_bus_error_free(&err);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
    return fine;
}

std::string ModemManagerBus::addModem(const std::string &description) {
    std::string path;
    return callMock("AddModem", "s", description, {}, {}, &path) ? path : std::string();
}

bool ModemManagerBus::removeModem(const std::string &path) {
    return callMock("RemoveModem", "o", path, {}, {}, nullptr);
}

bool ModemManagerBus::setState(const std::string &path, int state, unsigned reason) {
    return callMock("SetModemState", "oiu", path, std::to_string(state), std::to_string(reason), nullptr);
}

bool ModemManagerBus::setCellInfo(const std::string &path, const std::string &cells) {
    return callMock("SetCellInfo", "os", path, cells, {}, nullptr);
}

bool ModemManagerBus::setProperties(const std::string &path, const std::string &interface, const std::string &changes) {
    return callMock("SetModemProperties", "oss", path, interface, changes, nullptr);
}

bool ModemManagerBus::failObjectReads(unsigned count) {
    return callMock("SetObjectsFailures", "u", std::to_string(count), {}, {}, nullptr);
}

bool ModemManagerBus::setObjectsFailureMessage(const std::string &message) {
    return callMock("SetObjectsFailureMessage", "s", message, {}, {}, nullptr);
}

// The marker stays once made, so this reports any activation since the bus was set up, not just a
// recent one.
bool ModemManagerBus::activationAttempted() const { return !dir_.empty() && fs::exists(dir_ + "/activated"); }

}  // namespace hxtest
