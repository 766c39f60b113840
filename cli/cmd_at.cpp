// hxwwan at: sends AT commands to a modem port and prints the whole answers; with
// no COMMAND on a terminal, an interactive console.
//
// Threads: the main thread sends; the data handler's reader gathers the answers;
// a watcher thread takes every signal that would end the process (blocked
// everywhere else, before any thread exists) so that an interrupted run still
// closes the port, which puts the line's settings back and gives up its claim.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "atcommand/at_log_text.h"
#include "atcommand/at_response.h"
#include "cli/at_console.h"
#include "cli/at_port.h"
#include "cli/at_session.h"
#include "cli/at_signals.h"
#include "cli/commands.h"
#include "support/options.h"
#include "support/sanitize_option.h"
#include "support/terminal_text.h"
#include "modems/sanitize.h"
#include "serial/data_handler_wwan.h"

namespace {

const char kUsage[] =
    "usage: hxwwan at [--port PORT] [--timeout S] [--expect TEXT]... [--log] [--cleaned]\n"
    "                 [--sanitize] [--registry FILE] [COMMAND...]\n"
    "\n"
    "Opens a modem port exclusively and sends each COMMAND in turn (\"\\r\" is appended\n"
    "when it does not end in one; an empty COMMAND sends a bare \"\\r\"). Each answer is\n"
    "complete at its final result code (OK, ERROR, +CME ERROR: ..., +CMS ERROR: ...,\n"
    "NO CARRIER, BUSY, NO ANSWER, NO DIALTONE, CONNECT...) and printed line by line\n"
    "after the echo, the result code included. Without COMMAND on a terminal: an\n"
    "interactive console (line editing, history, unsolicited lines as they arrive;\n"
    "Ctrl-D ends it).\n"
    "\n"
    "  --port PORT      the port: a name from 'hxwwan ports' (ttyUSB2), a device path,\n"
    "                   or a modem id from 'hxwwan modems' (its primary AT port);\n"
    "                   default: the port named \"modem\"\n"
    "  --timeout S      whole seconds to wait for each answer (default 5)\n"
    "  --expect TEXT    a command succeeds only when its answer contains TEXT (ASCII\n"
    "                   case ignored; repeatable: any one suffices)\n"
    "  --cleaned        each answer on one line without echo and line ends, as the\n"
    "                   modem link returns it (without --expect, its first \"OK\" removed)\n"
    "  --log            after the commands, print the serial event log on stderr\n"
    "                   (PINs and passwords masked; cut at 16 MiB)\n"
    "  --sanitize       mask IMEI, IMSI, ICCID and numbers in answers and the log\n"
    "  --registry FILE  use a registry fixture file (as HXWWAN_REGISTRY)\n"
    "\n"
    "Exit status: 0 when every command had a complete answer that was not an error\n"
    "(and was expected), 1 when one did not or the port cannot be used, 2 on bad usage.\n"
    "\n"
    "Example:\n"
    "  hxwwan at --port ttyUSB2 --timeout 2 ATI AT+CSQ\n"
    "  hxwwan at --expect READY AT+CPIN?\n";

std::optional<int32_t> parseSeconds(const std::string &text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

struct Printing {
    bool escape = false;    // stdout is a terminal
    bool sanitize = false;  // --sanitize
};

// An answer line as it may be shown: identifiers masked when asked, any secret the
// modem echoed in a form the echo check did not recognise hidden.
std::string shown(const std::string &command, std::string_view line, const Printing &p) {
    std::string text(line);
    if (p.sanitize) text = hx::modems::sanitizeAtAnswer(command, text + "\r\n").substr(0, text.size());
    return hx::at::maskSecrets(text);
}

// `cut`: the session stopped the log at its cap.
void printEventLog(bool sanitize, bool cut) {
    hx::at::LogTextMasker masker;
    std::optional<hx::modems::AtAnswerMasker> answers;
    size_t total = 0;
    for (const auto &entry : DataHandlerWWAN::sharedDataHandler()->eventLogSnapshot()) {
        if (!entry || !entry->logData()) continue;
        const auto &bytes = entry->logData()->bytes();
        total += bytes.size();
        std::string data(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        if (sanitize) {
            // What was read answers the command written last.
            if (entry->direction() == LogDirection::Written)
                answers.emplace(data);
            else if (answers)
                data = answers->feed(data);
            else
                data = hx::modems::sanitizeAtAnswer({}, data);
        }
        const std::string text = masker.render(data, entry->direction());
        // The entry's own form, its bytes masked: the form of an entry without
        // bytes is the stamp alone (and costs no copy of a long entry).
        DataHandlerLogEntryWWAN stamp(hx::Data::make(), entry->direction());
        stamp.setLogUpTimeStamp(entry->logUpTimeStamp());
        std::fprintf(stderr, "%s%s\n", stamp.stringDescriptionWithUpTime().c_str(), text.c_str());
    }
    if (cut)
        std::fprintf(stderr, "hxwwan at: the log was cut at %zu bytes (it keeps at most %s)\n", total,
                     hxcli::byteCapText().c_str());
}

}  // namespace

int cmdAt(int argc, char **argv) {
    hxcli::Options opts("hxwwan at", kUsage);
    opts.value("port").value("timeout").value("expect", true).flag("log").flag("cleaned").flag("sanitize").registry();
    if (auto status = opts.parse(argc, argv)) return *status;
    int32_t timeout = 5;
    if (auto text = opts.get("timeout")) {
        auto seconds = parseSeconds(*text);
        if (!seconds) return opts.usageError("--timeout wants whole seconds, not '" + *text + "'");
        if (*seconds < 0) return opts.usageError("--timeout wants whole seconds from 0, not " + *text);
        timeout = *seconds;
    }
    const bool interactive = opts.arguments().empty();
    if (interactive && !(hxcli::isTerminal(stdin) && hxcli::isTerminal(stdout)))
        return opts.usageError("no COMMAND given (the interactive console needs a terminal)");
    if (auto status = opts.applyRegistry()) return *status;
    const bool expecting = opts.has("expect");
    const std::vector<std::string> expected = opts.values("expect");
    const Printing printing{true, hxcli::sanitizing(opts)};

    hxcli::SignalGuard guard([] {
        hxcli::closeHeldPort();
        hxcli::restoreConsoleTerminal();
    });
    const auto lookup = hxcli::resolvePort(opts.get("port"));
    if (!lookup.port) return opts.fail(lookup.error);
    if (auto error = hxcli::openHeldPort(*lookup.port, opts.has("log"))) return opts.fail(*error);

    int status = 0;
    if (interactive) {
        status = hxcli::runConsole(*lookup.port, std::chrono::seconds(timeout), printing.sanitize);
    } else {
        hxcli::AtSession session(DataHandlerWWAN::sharedDataHandler(), hxcli::heldPortDescriptor());
        for (std::string command : opts.arguments()) {
            if (command.empty() || command.back() != '\r') command += '\r';
            // Named masked: the command may carry a PIN.
            const std::string name = hxcli::escapeForTerminal(hx::at::maskSecrets(command.substr(0, command.size() - 1)));
            auto outcome = session.send(command, std::chrono::seconds(timeout));
            const auto &answer = outcome.answer;
            if (answer.otherEcho())
                opts.fail("note: the modem echoed " + hxcli::escapeForTerminal(hx::at::maskSecrets(*answer.otherEcho())) +
                          ", not " + name);
            if (answer.tooLong()) {
                status = 1;
                opts.fail("answer too long to " + name + " (more than " + hxcli::byteCapText() +
                          " without a final result code)");
                continue;
            }
            if (!answer.complete()) {
                status = 1;
                if (outcome.hungUp) {
                    opts.fail("the modem hung up (during " + name + ")");
                    break;  // nothing more can come: the remaining commands are not sent
                }
                opts.fail("no complete answer to " + name);
                continue;
            }
            if (opts.has("cleaned")) {
                std::string raw = answer.raw();
                if (printing.sanitize) raw = hx::modems::sanitizeAtAnswer(command, raw);
                std::string cleaned = hx::at::cleanResponse(command, raw);
                if (!expecting) hx::at::removeFirst(cleaned, "OK");
                hxcli::printLine(stdout, hx::at::maskSecrets(cleaned), printing.escape);
            } else {
                for (const auto &line : answer.lines()) hxcli::printLine(stdout, shown(command, line, printing), printing.escape);
            }
            if (expecting) {
                const std::string cleaned = hx::at::cleanResponse(command, answer.raw());
                bool valid = false;
                for (const auto &text : expected) valid = valid || hx::at::containsIgnoringCase(cleaned, text);
                if (!valid) {
                    status = 1;
                    opts.fail("unexpected answer to " + name);
                }
            } else if (answer.failed()) {
                status = 1;
                opts.fail(name + " failed: " + hxcli::escapeForTerminal(shown(command, answer.lines().back(), printing)));
            }
        }
    }

    hxcli::closeHeldPort();
    // Only the session turns logging off, at the log's cap.
    if (opts.has("log")) printEventLog(printing.sanitize, !DataHandlerWWAN::sharedDataHandler()->logDataEvents());
    return status;
}
