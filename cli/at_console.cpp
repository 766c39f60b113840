// The interactive console. libedit read a key at a time (its unbuffered mode)
// lets the run loop wait for a key, an unsolicited line and a hang-up at once; a
// whole line is handled with the terminal in its normal mode, so answers print
// there plainly, and lines that arrive while the prompt shows are printed above
// it.
//
// libedit's own API, not its readline emulation: that one keeps rl_line_buffer
// pointing into a conversion buffer that a long line makes it reallocate, and
// then writes through the stale pointer on every key.
#include "cli/at_console.h"
#include "cli/at_output.h"

#include <histedit.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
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
// The longest command line sent: well above what modems take in one (a few
// hundred bytes, up to a PDU line), and a paste gone wrong is refused whole.
constexpr size_t kLineLimit = 2048;

struct Console {
    ResolvedPort port;
    ConsoleSettings settings;
    PortIdentity identity;  // of the device first opened
    hx::RunLoop *loop = nullptr;
    std::unique_ptr<hx::at::AtChannel> channel;
    std::atomic<bool> waiting{false};  // a command waits for its answer
    bool away = false;                 // the port went away; looked for again
    bool asking = false;               // a node is back that may be another device: yes opens it
    bool toldOther = false;            // another device behind PORT was told of
    std::optional<hx::RunLoop::TimerId> reopen;
    bool ended = false;
    bool lineDone = false;  // the line callback ran
    std::string keep;       // the refused line, back in the editor
};
Console *gConsole = nullptr;

// Where the editor draws: the terminal on standard output, else on standard error
// (`hxwwan at | tee out`), so that standard output gets the lines alone.
FILE *gEditorStream = stdout;


// libedit, a key at a time.
struct Editor {
    EditLine *el = nullptr;
    History *hist = nullptr;

    static char *prompt(EditLine *) { return const_cast<char *>(kPrompt); }

    bool open() {
        el = el_init("hxwwan", stdin, gEditorStream, stderr);
        hist = history_init();
        if (!el || !hist) return false;
        HistEvent event;
        ::history(hist, &event, H_SETSIZE, 500);
        el_set(el, EL_EDITOR, "emacs");
        el_set(el, EL_SIGNAL, 1);  // a resized window is followed
        el_set(el, EL_HIST, ::history, hist);
        el_set(el, EL_PROMPT, &Editor::prompt);
        el_source(el, nullptr);  // the user's ~/.editrc
        return true;
    }
    void close() {
        if (el) el_end(el);
        if (hist) history_end(hist);
        el = nullptr;
        hist = nullptr;
    }
    // A fresh, empty line with the prompt drawn.
    void newLine() {
        el_set(el, EL_UNBUFFERED, 0);
        el_set(el, EL_UNBUFFERED, 1);
    }
    void redraw() { el_set(el, EL_REFRESH); }
    void remember(const std::string &line) {
        HistEvent event;
        ::history(hist, &event, H_ENTER, line.c_str());
    }
};
Editor gEditor;

std::string masked(const std::string &command, const std::string &line, bool sanitize) {
    std::string text = line;
    if (sanitize) text = hx::modems::sanitizeAtAnswer(command, text + "\r\n").substr(0, text.size());
    return hx::at::maskSecrets(text);
}

std::string show(const std::string &command, const std::string &line, bool sanitize) {
    return escapeForTerminal(masked(command, line, sanitize));
}

// A line as the console shows it (masked and escaped): stamped when asked, and in
// the log file.
void say(const std::string &escaped) {
    std::printf("%s\n", AtOutput::get().shown(escaped).c_str());
}

// An answer line (masked, not yet escaped), with its hex form when asked; `suffix`
// after it (the time).
void sayAnswer(const std::string &maskedLine, const std::string &suffix = {}) {
    say(escapeForTerminal(maskedLine) + suffix);
    if (AtOutput::get().hex()) say(AtOutput::hexOf(maskedLine));
}

// A line printed while the prompt shows: above it, the prompt and what was typed
// so far drawn again below.
void printAbovePrompt(const std::string &text) {
    std::fputs("\r\033[K", gEditorStream);
    std::fflush(gEditorStream);
    say(text);
    std::fflush(stdout);
    gEditor.redraw();
}

void openChannel(Console &c);

// `tell`: a failure is said (the user asked for it); else it is looked for again.
void reopenNow(Console &c, bool tell) {
    if (auto error = openHeldPort(c.port, c.settings.log)) {
        if (tell) printAbovePrompt("cannot open " + escapeForTerminal(c.port.label) + " again: " + *error + "; still waiting");
        return;
    }
    c.away = false;
    c.asking = false;
    if (c.reopen) c.loop->cancelTimer(*c.reopen);
    c.reopen.reset();
    openChannel(c);
    printAbovePrompt(escapeForTerminal(c.port.label) + " is back");
}

// A look for the port: opened when the same device is back; a node that cannot
// tell its device waits for the user's yes.
void lookAgain(Console &c) {
    if (!c.away || c.asking) return;
    struct stat st{};
    if (::stat(c.port.path.c_str(), &st) != 0) return;
    if (c.settings.reconnect) {
        reopenNow(c, false);
        return;
    }
    const PortIdentity now = identifyPort(c.port.path);
    if (c.identity.known()) {
        if (now == c.identity) {
            reopenNow(c, false);
        } else if (!c.toldOther) {
            c.toldOther = true;
            printAbovePrompt(escapeForTerminal(c.port.label) + " is there again, but it is another device (" +
                             escapeForTerminal(now.known() ? now.syspath : std::string("not the USB device")) +
                             "): not opened; waiting for the modem");
        }
        return;
    }
    c.asking = true;
    printAbovePrompt(escapeForTerminal(c.port.label) +
                     " is there again, but it cannot tell whether it is the same device: type yes to open it "
                     "(--reconnect opens it without asking)");
}

void goneAway(Console &c) {
    if (c.away) return;
    c.away = true;
    c.toldOther = false;
    c.channel.reset();
    closeHeldPort();
    printAbovePrompt("the modem went away (" + escapeForTerminal(c.port.label) +
                     "); waiting for it to come back (Ctrl-D leaves)");
    c.reopen = c.loop->addTimer(hx::RunLoop::Clock::now() + kReopenEvery, [&c] { lookAgain(c); }, kReopenEvery);
}

// An interrupted command's answer that came after all, set apart from what is
// typed now: its lines masked as its own answer. `next`: the command sent since,
// whose echo the late answer took in.
std::vector<std::string> lateLines(const Console &c, const hx::at::AnswerAssembler &late, const std::string &next = {}) {
    const std::string command = late.command() + "\r";
    std::vector<std::string> out = {"late answer to " + show(command, late.command(), false) + ":"};
    std::vector<std::string> lines;
    for (const auto &line : late.lines())
        if (next.empty() || line != next) lines.push_back(line);
    if (c.settings.sanitize) lines = hx::modems::sanitizeAtLines(command, lines);
    for (const auto &line : lines) {
        out.push_back("  " + show(command, line, false));
        if (AtOutput::get().hex()) out.push_back("  " + AtOutput::hexOf(masked(command, line, false)));
    }
    if (late.tooLong()) out.push_back("  (too long: the rest was dropped)");
    return out;
}

void openChannel(Console &c) {
    hx::at::AtChannel::Callbacks callbacks;
    callbacks.unsolicited = [&c](const std::string &line) {
        // Through the answers' masker: identifiers too under --sanitize.
        const std::string shown = escapeForTerminal(hx::modems::maskShownLine(line, c.settings.sanitize));
        c.loop->perform([shown] { printAbovePrompt(shown); });
    };
    callbacks.hungUp = [&c] { c.loop->perform([&c] { goneAway(c); }); };
    callbacks.late = [&c](const hx::at::AnswerAssembler &late) {
        c.loop->perform([&c, late] {
            for (const auto &line : lateLines(c, late)) printAbovePrompt(line);
        });
    };
    c.channel = std::make_unique<hx::at::AtChannel>(DataHandlerWWAN::sharedDataHandler(), std::move(callbacks));
}

void runCommand(Console &c, const std::string &text) {
    if (c.asking) {
        if (text == "yes") {
            reopenNow(c, true);
            c.asking = false;  // after a failed open, looked for again
        } else {
            say("not sent: " + escapeForTerminal(c.port.label) + " may be another device now; type yes to open it");
        }
        return;
    }
    if (c.away || !c.channel) {
        say("not sent: the modem is away");
        return;
    }
    const std::string command = text + "\r";
    AtOutput::get().sent(text);
    c.waiting = true;
    auto outcome = c.channel->send(command, c.settings.timeout);
    c.waiting = false;
    if (outcome.late)
        for (const auto &line : lateLines(c, *outcome.late, text)) say(line);
    const auto &answer = outcome.answer;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count();
    if (answer.otherEcho())
        say("(the modem echoed " + show(command, *answer.otherEcho(), false) + ", not this command)");
    // Masked as one answer: a line's fields may depend on the lines before it.
    const std::vector<std::string> lines = c.settings.sanitize ? hx::modems::sanitizeAtLines(command, answer.lines()) : answer.lines();
    for (size_t i = 0; i < lines.size(); ++i)
        sayAnswer(masked(command, lines[i], false),
                  answer.complete() && i + 1 == lines.size() ? "  (" + std::to_string(ms) + " ms)" : std::string());
    if (answer.tooLong())
        say("answer too long (more than " + hx::at::byteCapText() + " without a final result code)");
    else if (outcome.interrupted)
        say("interrupted: no longer waiting for the answer");
    else if (!answer.complete() && !outcome.hungUp)
        say("no complete answer within " + std::to_string(c.settings.timeout.count()) + " s" +
            flowHint(answer.raw().empty()));
    std::fflush(stdout);
    if (outcome.hungUp) goneAway(c);
}

// `line`: nullopt for Ctrl-D on an empty line.
void onLine(std::optional<std::string> line) {
    Console &c = *gConsole;
    c.lineDone = true;
    if (!line) {
        c.ended = true;
        std::fputs("\n", gEditorStream);
        return;
    }
    std::string text = std::move(*line);
    if (text.size() > kLineLimit) {
        // Kept in the editor as typed, to be shortened, or dropped with Ctrl-C.
        std::printf("not sent: the line has %zu bytes, more than the %zu a command line may have\n", text.size(),
                    kLineLimit);
        std::fflush(stdout);
        c.keep = std::move(text);
        return;
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    text.erase(0, text.find_first_not_of(' '));
    if (text.empty()) return;
    // A command that carries a secret stays out of the history.
    if (!hx::at::carriesSecret(text)) gEditor.remember(text);
    // Keys typed while the answer comes wait for the editor as they are: in the
    // terminal's line mode Ctrl-D would be an end of input that the editor never
    // sees, and the echo would mix with the answer.
    UserTerminal::KeysMode keys;
    runCommand(c, text);
}

// Ctrl-C at the prompt: what was typed goes, and a fresh prompt shows.
void clearLine() {
    std::fputs("^C\n", gEditorStream);
    std::fflush(gEditorStream);
    gEditor.newLine();
}

// One key for the editor; a whole line, or Ctrl-D on an empty one, goes to onLine.
void readKey() {
    int count = 0;
    const char *got = el_gets(gEditor.el, &count);
    if (!got || count <= 0) return;
    std::string line(got, static_cast<size_t>(count));
    if (line == "\x04") {
        el_set(gEditor.el, EL_UNBUFFERED, 0);
        onLine(std::nullopt);
    } else if (line.back() == '\n' || line.back() == '\r') {
        el_set(gEditor.el, EL_UNBUFFERED, 0);
        line.pop_back();
        onLine(std::move(line));
    }
}

}  // namespace

void restoreConsoleTerminal() { UserTerminal::standardInput().restore(); }

int runConsole(const ResolvedPort &port, const ConsoleSettings &settings, SignalGuard &signals) {
    gEditorStream = isTerminal(stdout) ? stdout : stderr;
    auto &terminal = UserTerminal::standardInput();
    if (termios found{}; terminal.save() && terminal.saved(&found)) restoreOnFault(FaultTerminal::Console, STDIN_FILENO, found);
    hx::RunLoop &loop = hx::RunLoop::current();
    Console console;
    console.port = port;
    console.settings = settings;
    console.identity = identifyPort(port.path);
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

    say("Talking to " + escapeForTerminal(port.label) + " (" + escapeForTerminal(port.path) +
        "); Ctrl-C clears the line or stops waiting, Ctrl-D on an empty line leaves.");
    std::fflush(stdout);
    if (!gEditor.open()) {
        gEditor.close();
        signals.setInterrupt({});
        console.channel.reset();
        gConsole = nullptr;
        forgetOnFault(FaultTerminal::Console);
        std::fprintf(stderr, "hxwwan at: cannot start the line editor\n");
        return 1;
    }
    el_set(gEditor.el, EL_UNBUFFERED, 1);
    hx::RunLoopAttachment keys(loop, hx::makeDescriptorSource(STDIN_FILENO, hx::kReadable, [&](short revents) {
        if (!(revents & hx::kReadable)) {
            if (revents & (hx::kHungUp | hx::kFailed | hx::kInvalid)) console.ended = true;  // the terminal went away
        } else {
            // Ctrl-D typed while an answer printed reached the terminal in its
            // normal mode, where it is an end of input without a byte to read:
            // libedit would never see it.
            int pending = 0;
            if (::ioctl(STDIN_FILENO, FIONREAD, &pending) == 0 && pending == 0) {
                std::fputs("\n", gEditorStream);
                console.ended = true;
            } else {
                readKey();
                if (console.lineDone && !console.ended) {
                    // The editor left its key-at-a-time mode for the line; back in
                    // it, a fresh line and the prompt again.
                    console.lineDone = false;
                    el_set(gEditor.el, EL_UNBUFFERED, 1);
                    if (!console.keep.empty()) {
                        el_insertstr(gEditor.el, console.keep.c_str());
                        console.keep.clear();
                        gEditor.redraw();
                    }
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
    gEditor.close();
    gConsole = nullptr;
    restoreConsoleTerminal();
    forgetOnFault(FaultTerminal::Console);
    return 0;
}

}  // namespace hxcli
