// hxwwan at: sends AT commands to the port named "modem" and prints the answers.
//
// Threads: the main thread sends; a watcher thread waits for SIGINT, SIGTERM and
// SIGHUP (blocked everywhere else, before any thread exists) so that an interrupted
// run still closes the port, which puts the line's settings back.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "atcommand/at_log_text.h"
#include "atcommand/expected_response_at_command_wwan.h"
#include "atcommand/internal_modem_link.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "report/hxwwan_plugin.h"
#include "serial/data_handler_wwan.h"
#include "serial/serial_port_list_wwan.h"
#include "serial/tty_port_wwan.h"

namespace {

const char kUsage[] =
    "usage: hxwwan at [--timeout S] [--expect TEXT]... [--log] [--registry FILE] COMMAND...\n"
    "\n"
    "Opens the serial port named \"modem\" and sends each COMMAND in turn (\"\\r\" is\n"
    "appended when it does not end in one; an empty COMMAND sends a bare \"\\r\"). Each\n"
    "complete answer is printed on its own line, without the echo and line ends.\n"
    "\n"
    "  --timeout S      whole seconds to wait for each answer (default 5)\n"
    "  --expect TEXT    a command succeeds only when its answer contains TEXT (ASCII\n"
    "                   case ignored; repeatable: any one suffices); the answer is\n"
    "                   printed with its \"OK\". Without it the first \"OK\" is removed\n"
    "  --log            after the commands, print the serial event log on stderr\n"
    "                   (PINs and passwords masked)\n"
    "  --registry FILE  use a registry fixture file (as HXWWAN_REGISTRY)\n"
    "\n"
    "Exit status: 0 when every command had a complete (and expected) answer, 1 when\n"
    "one did not or the port cannot be opened, 2 on bad usage.\n"
    "\n"
    "Example:\n"
    "  hxwwan at --timeout 2 ATI AT+CSQ\n"
    "  hxwwan at --expect READY AT+CPIN?\n";

std::optional<int32_t> parseSeconds(const std::string &text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

void printLine(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Closes the port on SIGINT, SIGTERM or SIGHUP, then lets the signal end the process
// as it would have without a handler.
class SignalGuard {
public:
    SignalGuard() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        sigaddset(&signals_, SIGHUP);
        // A write to output nobody reads ("| head -1") raises SIGPIPE in the writing
        // thread. Blocked, it stays pending there and the write fails instead, so the
        // run goes on to close the port; unblocking it at the end then ends the
        // process as it would have.
        sigaddset(&signals_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        signalFd_ = signalfd(-1, &signals_, SFD_CLOEXEC);
        stopFd_ = eventfd(0, EFD_CLOEXEC);
        if (signalFd_ >= 0 && stopFd_ >= 0) watcher_ = std::thread([this] { watch(); });
    }
    ~SignalGuard() {
        if (watcher_.joinable()) {
            const uint64_t one = 1;
            (void)!::write(stopFd_, &one, sizeof one);
            watcher_.join();
        }
        if (signalFd_ >= 0) ::close(signalFd_);
        if (stopFd_ >= 0) ::close(stopFd_);
        pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
    }
    SignalGuard(const SignalGuard &) = delete;
    SignalGuard &operator=(const SignalGuard &) = delete;

    // Held while the port is opened or closed, so the watcher never closes it
    // half-way through an open.
    std::mutex &portMutex() { return portMutex_; }

private:
    void watch() {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!fds[0].revents) continue;
            signalfd_siginfo info{};
            if (::read(signalFd_, &info, sizeof info) != sizeof info) continue;
            {
                std::lock_guard lock(portMutex_);
                TTYPortWWAN::sharedTTYPort()->close();
            }
            std::fflush(stdout);
            const int sig = static_cast<int>(info.ssi_signo);
            ::signal(sig, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            ::raise(sig);  // this thread has it unblocked now: the default action ends the process
            _exit(128 + sig);
        }
    }

    sigset_t signals_{};
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::mutex portMutex_;
    std::thread watcher_;
};

void printEventLog() {
    hx::at::LogTextMasker masker;
    for (const auto &entry : DataHandlerWWAN::sharedDataHandler()->eventLogSnapshot()) {
        if (!entry || !entry->logData()) continue;
        const auto &bytes = entry->logData()->bytes();
        const std::string text =
            masker.render(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
        // The entry's own form, its bytes (the end of it, one character each) masked.
        const std::string form = entry->stringDescriptionWithUpTime();
        const std::string stamp = form.substr(0, form.size() - bytes.size());
        std::fprintf(stderr, "%s%s\n", stamp.c_str(), text.c_str());
    }
}

}  // namespace

int cmdAt(int argc, char **argv) {
    hxcli::Options opts("hxwwan at", kUsage);
    opts.value("timeout").value("expect", true).flag("log").registry();
    if (auto status = opts.parse(argc, argv)) return *status;
    int32_t timeout = hx::at::kUnknownResponseTimeout;
    if (auto text = opts.get("timeout")) {
        auto seconds = parseSeconds(*text);
        if (!seconds) return opts.usageError("--timeout wants whole seconds, not '" + *text + "'");
        timeout = *seconds;
    }
    if (opts.arguments().empty()) return opts.usageError("no COMMAND given");
    if (auto status = opts.applyRegistry()) return *status;
    const bool expecting = opts.has("expect");
    const auto expected = ExpectedResponseATCommandWWAN::responseList(opts.values("expect"));

    SignalGuard guard;
    auto plugin = HXWWANPlugin::create();
    if (!plugin) return opts.fail("cannot set up the modem link");
    {
        std::lock_guard lock(guard.portMutex());
        if (!plugin->openInternalModemPort()) {
            auto path = SerialPortListWWAN::serialPortList()->serialPortPathForSerialPortName(hx::at::kModemPortName);
            if (!path || path->empty()) return opts.fail("no serial port named \"modem\"");
            return opts.fail("cannot open the port \"modem\" (" + hx::at::escapeLogBytes(*path) + ")");
        }
    }

    int status = 0;
    for (std::string command : opts.arguments()) {
        if (command.empty() || command.back() != '\r') command += '\r';
        bool answered = false;
        bool ok = false;
        if (expecting) {
            auto cmd = ExpectedResponseATCommandWWAN::atCommandWithCommandString(command, timeout, expected);
            cmd->send();
            if (const auto &cleaned = cmd->cleanedResponse()) {
                printLine(cleaned->str());
                answered = true;
            }
            ok = answered && cmd->isValidResponse();
        } else if (auto answer = hx::at::sendUnknownResponseCommand(command, timeout)) {
            printLine(*answer);
            answered = ok = true;
        }
        if (ok) continue;
        status = 1;
        // Named through the masker: the command may carry a PIN.
        const std::string name = hx::at::LogTextMasker().render(command);
        opts.fail(answered ? "unexpected answer to " + name : "no complete answer to " + name);
    }

    {
        std::lock_guard lock(guard.portMutex());
        TTYPortWWAN::sharedTTYPort()->close();
    }
    if (opts.has("log")) printEventLog();
    return status;
}
