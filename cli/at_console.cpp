// The interactive console. libedit's callback interface lets the run loop wait
// for a key, an unsolicited line and a hang-up at once; the line callback runs
// with the terminal in its normal mode, so answers print there plainly, and lines
// that arrive while the prompt shows are printed above it.
#include "cli/at_console.h"

#include <editline/readline.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "atcommand/at_channel.h"
#include "atcommand/at_log_text.h"
#include "modems/sanitize.h"
#include "platform/run_loop.h"
#include "serial/data_handler_wwan.h"
#include "support/terminal_text.h"
#include "support/user_terminal.h"

namespace hxcli {

namespace {

constexpr const char *kPrompt = "AT> ";
// How often a port that went away is looked for again: well within the second
// the user waits for it after it is back.
constexpr auto kReopenEvery = std::chrono::milliseconds(100);

struct Console {
    ResolvedPort port;
    std::chrono::seconds timeout{5};
    bool sanitize = false;
    bool log = false;
    hx::RunLoop *loop = nullptr;
    std::unique_ptr<hx::at::AtChannel> channel;
    std::atomic<bool> waiting{false};  // a command waits for its answer
    bool away = false;                 // the port went away; looked for again
    std::optional<hx::RunLoop::TimerId> reopen;
    bool ended = false;
    bool lineDone = false;  // the line callback ran
};
Console *gConsole = nullptr;  // libedit's line callback takes no context

std::string show(const std::string &command, const std::string &line, bool sanitize) {
    std::string text = line;
    if (sanitize) text = hx::modems::sanitizeAtAnswer(command, text + "\r\n").substr(0, text.size());
    return escapeForTerminal(hx::at::maskSecrets(text));
}

// A line printed while the prompt shows: above it, the prompt and what was typed
// so far drawn again below.
void printAbovePrompt(const std::string &text) {
    std::printf("\r\033[K%s\n", text.c_str());
    std::fflush(stdout);
    rl_forced_update_display();
}

void openChannel(Console &c);

void goneAway(Console &c) {
    if (c.away) return;
    c.away = true;
    c.channel.reset();
    closeHeldPort();
    printAbovePrompt("the modem went away (" + escapeForTerminal(c.port.label) +
                     "); waiting for it to come back (Ctrl-D leaves)");
    c.reopen = c.loop->addTimer(hx::RunLoop::Clock::now() + kReopenEvery, [&c] {
        if (!c.away || openHeldPort(c.port, c.log)) return;
        c.away = false;
        if (c.reopen) c.loop->cancelTimer(*c.reopen);
        c.reopen.reset();
        openChannel(c);
        printAbovePrompt(escapeForTerminal(c.port.label) + " is back");
    }, kReopenEvery);
}

void openChannel(Console &c) {
    hx::at::AtChannel::Callbacks callbacks;
    callbacks.unsolicited = [&c](const std::string &line) {
        c.loop->perform([line] { printAbovePrompt(escapeForTerminal(hx::at::maskSecrets(line))); });
    };
    callbacks.hungUp = [&c] { c.loop->perform([&c] { goneAway(c); }); };
    c.channel = std::make_unique<hx::at::AtChannel>(DataHandlerWWAN::sharedDataHandler(), std::move(callbacks));
}

void runCommand(Console &c, const std::string &text) {
    if (c.away || !c.channel) {
        std::printf("not sent: the modem is away\n");
        return;
    }
    const std::string command = text + "\r";
    c.waiting = true;
    auto outcome = c.channel->send(command, c.timeout);
    c.waiting = false;
    const auto &answer = outcome.answer;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count();
    if (answer.otherEcho())
        std::printf("(the modem echoed %s, not this command)\n", show(command, *answer.otherEcho(), false).c_str());
    // Masked as one answer: a line's fields may depend on the lines before it.
    const std::vector<std::string> lines = c.sanitize ? hx::modems::sanitizeAtLines(command, answer.lines()) : answer.lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string shown = show(command, lines[i], false);
        if (answer.complete() && i + 1 == lines.size()) shown += "  (" + std::to_string(ms) + " ms)";
        std::printf("%s\n", shown.c_str());
    }
    if (answer.tooLong())
        std::printf("answer too long (more than %s without a final result code)\n", hx::at::byteCapText().c_str());
    else if (outcome.interrupted)
        std::printf("interrupted: no longer waiting for the answer\n");
    else if (!answer.complete() && !outcome.hungUp)
        std::printf("no complete answer within %lld s\n", static_cast<long long>(c.timeout.count()));
    std::fflush(stdout);
    if (outcome.hungUp) goneAway(c);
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
    text.erase(0, text.find_first_not_of(' '));
    if (text.empty()) return;
    // A command that carries a secret stays out of the history.
    if (!hx::at::carriesSecret(text)) add_history(text.c_str());
    // Keys typed while the answer comes wait for the editor as they are: in the
    // terminal's line mode Ctrl-D would be an end of input that the editor never
    // sees, and the echo would mix with the answer.
    UserTerminal::KeysMode keys;
    runCommand(c, text);
}

// Ctrl-C at the prompt: what was typed goes, and a fresh prompt shows.
void clearLine() {
    // libedit's rl_replace_line ignores an empty text, and its rl_delete_text does
    // nothing outside its own callbacks: a blank stands in, which a line loses.
    rl_replace_line(" ", 0);
    std::printf("^C\n");
    std::fflush(stdout);
    rl_on_new_line();
    rl_forced_update_display();
}

}  // namespace

void restoreConsoleTerminal() { UserTerminal::standardInput().restore(); }

int runConsole(const ResolvedPort &port, std::chrono::seconds timeout, bool sanitize, bool log, SignalGuard &signals) {
    auto &terminal = UserTerminal::standardInput();
    if (termios found{}; terminal.save() && terminal.saved(&found)) restoreOnFault(FaultTerminal::Console, STDIN_FILENO, found);
    hx::RunLoop &loop = hx::RunLoop::current();
    Console console;
    console.port = port;
    console.timeout = timeout;
    console.sanitize = sanitize;
    console.log = log;
    console.loop = &loop;
    gConsole = &console;
    openChannel(console);
    // Ctrl-C ends the wait of a command, else clears the line; the console stays.
    signals.setInterrupt([&console, &loop] {
        if (console.waiting && console.channel)
            console.channel->interrupt();
        else
            loop.perform(clearLine);
        return true;
    });

    std::printf("Talking to %s (%s); Ctrl-C clears the line or stops waiting, Ctrl-D on an empty line leaves.\n",
                escapeForTerminal(port.label).c_str(), escapeForTerminal(port.path).c_str());
    std::fflush(stdout);
    using_history();
    rl_callback_handler_install(kPrompt, onLine);
    hx::RunLoopAttachment keys(loop, hx::makeDescriptorSource(STDIN_FILENO, hx::kReadable, [&](short revents) {
        if (!(revents & hx::kReadable)) {
            if (revents & (hx::kHungUp | hx::kFailed | hx::kInvalid)) console.ended = true;  // the terminal went away
        } else {
            // Ctrl-D typed while an answer printed reached the terminal in its
            // normal mode, where it is an end of input without a byte to read:
            // libedit would never see it.
            int pending = 0;
            if (::ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) {
                std::printf("\n");
                console.ended = true;
            } else {
                rl_callback_read_char();
                if (console.lineDone && !console.ended) {
                    // libedit leaves its line-at-a-time mode after a line; installing
                    // the handler again brings back key-at-a-time reading, and shows
                    // the prompt again.
                    console.lineDone = false;
                    rl_callback_handler_install(kPrompt, onLine);
                }
            }
        }
        if (console.ended) loop.stop();
    }));
    while (!console.ended) loop.run();
    signals.setInterrupt({});
    keys.detach();
    if (console.reopen) loop.cancelTimer(*console.reopen);
    console.channel.reset();
    rl_callback_handler_remove();
    gConsole = nullptr;
    restoreConsoleTerminal();
    forgetOnFault(FaultTerminal::Console);
    return 0;
}

}  // namespace hxcli
