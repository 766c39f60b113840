// The interactive console. libedit's callback interface lets one poll() wait for
// a key, an unsolicited line from the reader thread and a hang-up at once; the
// line callback runs with the terminal in its normal mode, so answers print there
// plainly, and lines that arrive while the prompt shows are printed above it.
#include "cli/at_console.h"

#include <editline/readline.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "atcommand/at_log_text.h"
#include "cli/at_session.h"
#include "cli/at_signals.h"
#include "support/terminal_text.h"
#include "modems/sanitize.h"
#include "serial/data_handler_wwan.h"

namespace hxcli {

namespace {

constexpr const char *kPrompt = "AT> ";

std::mutex gTerminalMutex;
bool gTerminalSaved = false;
termios gTerminal{};

struct Console {
    AtSession *session = nullptr;
    std::chrono::seconds timeout{5};
    bool sanitize = false;
    bool hungUp = false;
    bool ended = false;
    bool lineDone = false;  // the line callback ran
};
Console *gConsole = nullptr;  // libedit's line callback takes no context

std::string show(const std::string &command, const std::string &line, bool sanitize) {
    std::string text = line;
    if (sanitize) text = hx::modems::sanitizeAtAnswer(command, text + "\r\n").substr(0, text.size());
    return escapeForTerminal(hx::at::maskSecrets(text));
}

void runCommand(Console &c, std::string text) {
    const std::string command = text + "\r";
    auto outcome = c.session->send(command, c.timeout);
    const auto &answer = outcome.answer;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count();
    if (answer.otherEcho())
        std::printf("(the modem echoed %s, not this command)\n", show(command, *answer.otherEcho(), false).c_str());
    const auto &lines = answer.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string shown = show(command, lines[i], c.sanitize);
        if (answer.complete() && i + 1 == lines.size()) shown += "  (" + std::to_string(ms) + " ms)";
        std::printf("%s\n", shown.c_str());
    }
    if (answer.tooLong())
        std::printf("answer too long (more than %s without a final result code)\n", byteCapText().c_str());
    else if (!answer.complete() && outcome.hungUp)
        c.hungUp = true;
    else if (!answer.complete())
        std::printf("no complete answer within %lld s\n", static_cast<long long>(c.timeout.count()));
    std::fflush(stdout);
}

void onLine(char *line) {
    Console &c = *gConsole;
    c.lineDone = true;
    if (!line) {  // Ctrl-D on an empty line
        c.ended = true;
        std::printf("\n");
        return;
    }
    std::string text(line);
    std::free(line);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (text.empty()) return;
    // A PIN stays out of the history.
    if (!hx::at::carriesSecret(text)) add_history(text.c_str());
    // Keys typed while the answer comes wait for the editor as they are: in the
    // terminal's line mode Ctrl-D would be an end of input that the editor never
    // sees, and the echo would mix with the answer.
    termios lineMode{};
    const bool haveMode = ::tcgetattr(STDIN_FILENO, &lineMode) == 0;
    if (haveMode) {
        termios keys = lineMode;
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        keys.c_cc[VMIN] = 1;
        keys.c_cc[VTIME] = 0;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
    }
    runCommand(c, text);
    if (haveMode) ::tcsetattr(STDIN_FILENO, TCSANOW, &lineMode);
    if (c.hungUp) c.ended = true;
}

// A line that arrived while the prompt shows: printed above it, the prompt and
// what was typed so far drawn again below.
void printAbovePrompt(const std::string &line) {
    std::printf("\r\033[K%s\n", escapeForTerminal(hx::at::maskSecrets(line)).c_str());
    std::fflush(stdout);
    rl_forced_update_display();
}

}  // namespace

void restoreConsoleTerminal() {
    std::lock_guard lock(gTerminalMutex);
    if (gTerminalSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal);
}

int runConsole(const ResolvedPort &port, std::chrono::seconds timeout, bool sanitize) {
    {
        std::lock_guard lock(gTerminalMutex);
        gTerminalSaved = ::tcgetattr(STDIN_FILENO, &gTerminal) == 0;
        if (gTerminalSaved) restoreOnFault(FaultTerminal::Console, STDIN_FILENO, gTerminal);
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::mutex queueMutex;
    std::deque<std::string> queue;
    AtSession session(DataHandlerWWAN::sharedDataHandler(), heldPortDescriptor(), [&](const std::string &line) {
        {
            std::lock_guard lock(queueMutex);
            queue.push_back(line);
        }
        const uint64_t one = 1;
        (void)!::write(wake, &one, sizeof one);
    });
    Console console{&session, timeout, sanitize};
    gConsole = &console;

    std::printf("Talking to %s (%s); Ctrl-D ends.\n", escapeForTerminal(port.label).c_str(),
                escapeForTerminal(port.path).c_str());
    std::fflush(stdout);
    using_history();
    rl_callback_handler_install(kPrompt, onLine);
    while (!console.ended) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {wake, POLLIN, 0}, {heldPortDescriptor(), 0, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t n;
            (void)!::read(wake, &n, sizeof n);
            std::deque<std::string> lines;
            {
                std::lock_guard lock(queueMutex);
                lines.swap(queue);
            }
            for (const auto &line : lines) printAbovePrompt(line);
        }
        if (heldPortDescriptor() < 0) {
            // The signal watcher closed the port and is about to end the process
            // with the signal: nothing to say, and nothing more to do here.
            for (;;) ::pause();
        }
        if (fds[2].revents & (POLLHUP | POLLERR | POLLNVAL)) console.hungUp = true;
        if (console.hungUp) break;
        if (fds[0].revents & (POLLHUP | POLLERR)) break;  // the terminal went away
        if (fds[0].revents & POLLIN) {
            // Ctrl-D typed while an answer printed reached the terminal in its
            // normal mode, where it is an end of input without a byte to read:
            // libedit would never see it.
            int pending = 0;
            if (::ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) {
                std::printf("\n");
                break;
            }
            rl_callback_read_char();
            if (console.lineDone && !console.ended) {
                // libedit leaves its line-at-a-time mode after a line; installing the
                // handler again brings back key-at-a-time reading (and with it Ctrl-D
                // and the poll on the modem), and shows the prompt again.
                console.lineDone = false;
                rl_callback_handler_install(kPrompt, onLine);
            }
        }
    }
    rl_callback_handler_remove();
    gConsole = nullptr;
    restoreConsoleTerminal();
    forgetOnFault(FaultTerminal::Console);
    if (console.hungUp) std::fprintf(stderr, "hxwwan at: the modem hung up\n");
    if (wake >= 0) ::close(wake);
    return console.hungUp ? 1 : 0;
}

}  // namespace hxcli
