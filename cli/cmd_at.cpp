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
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atcommand/at_channel.h"
#include "atcommand/at_log_text.h"
#include "atcommand/at_response.h"
#include "cli/at_console.h"
#include "platform/modemmanager_inhibit.h"
#include "cli/at_output.h"
#include "cli/at_port.h"
#include "cli/at_signals.h"
#include "cli/commands.h"
#include "support/options.h"
#include "support/sanitize_option.h"
#include "support/terminal_text.h"
#include "atcommand/secret_masker.h"
#include "modems/sanitize.h"
#include "serial/data_handler_wwan.h"

namespace {

const char kUsage[] =
    "usage: hxwwan at [--port PORT] [--timeout S] [--expect TEXT]... [--log]\n"
    "                 [--cleaned] [--json] [--sanitize] [--inhibit] [--reconnect]\n"
    "                 [--baud N] [--flow none|rtscts] [--parity none|even|odd]\n"
    "                 [--data-bits 5-8] [--stop-bits 1|2] [--timestamps] [--hex]\n"
    "                 [--log-file FILE] [--registry FILE] [--pin-file FILE]\n"
    "                 [COMMAND...]\n"
    "\n"
    "Opens a modem port exclusively and sends each COMMAND in turn (\"\\r\" is appended\n"
    "when it does not end in one; an empty COMMAND sends a bare \"\\r\"). Each answer is\n"
    "complete at its final result code (OK, ERROR, +CME ERROR: ..., +CMS ERROR: ...,\n"
    "NO CARRIER, BUSY, NO ANSWER, NO DIALTONE, CONNECT...) and printed line by line\n"
    "after the echo, the result code included. Without COMMAND the commands come from\n"
    "standard input, one per line (blank lines and lines starting with # skipped);\n"
    "on a terminal it is an interactive console instead (line editing, history,\n"
    "unsolicited lines as they arrive; Ctrl-C clears the line or stops waiting,\n"
    "Ctrl-D on an empty line leaves; a port that goes away is opened again when\n"
    "the same device is back behind it; one that cannot tell, such as a pty, only\n"
    "after you type yes).\n"
    "\n"
    "  --port PORT      the port: a name from 'hxwwan ports' (ttyUSB2), a device path,\n"
    "                   or a modem id from 'hxwwan modems' (its primary AT port);\n"
    "                   default: the port named \"modem\", else the AT port of the\n"
    "                   only modem (with several, exit 2 naming each one's)\n"
    "  --timeout S      whole seconds to wait for each answer (default 5)\n"
    "  --baud N         the line's speed (default 115200)\n"
    "  --flow F         flow control: rtscts (default) or none, for a UART without\n"
    "                   RTS/CTS wired\n"
    "  --parity P, --data-bits D, --stop-bits S\n"
    "                   the character format (default none, 8, 1); the line's own\n"
    "                   settings are put back at the end\n"
    "  --expect TEXT    a command succeeds only when its answer contains TEXT (ASCII\n"
    "                   case ignored; repeatable: any one suffices)\n"
    "  --cleaned        each answer on one line without echo and line ends, as the\n"
    "                   modem link returns it (without --expect, its first \"OK\" removed)\n"
    "  --json           the run as one JSON document: per command its answer lines,\n"
    "                   final result code, success and time in milliseconds\n"
    "  --log            after the commands, print the serial event log on stderr\n"
    "                   (PINs and passwords masked; cut at 16 MiB)\n"
    "  --timestamps     each line shown with its clock time (milliseconds)\n"
    "  --hex            each answer line also as hex bytes\n"
    "  --log-file FILE  every command sent and line shown, masked, appended to\n"
    "                   FILE as it goes (created 0600; a symbolic link is refused)\n"
    "  --sanitize       mask IMEI, IMSI, ICCID, numbers, cell ids and TAC/LAC in answers\n"
    "                   and the log\n"
    "  --inhibit        have ModemManager let go of the modem while this runs\n"
    "                   (InhibitDevice; it takes the modem back at the end, also\n"
    "                   after a crash)\n"
    "  --reconnect      the console opens a port that came back without asking, also\n"
    "                   when it cannot tell whether the device is the same\n"
    "  --registry FILE  use a registry fixture file (as HXWWAN_REGISTRY)\n"
    "  --pin-file FILE  send AT+CPIN=\"PIN\" first, the PIN read from FILE's first line\n"
    "                   (a PIN on the command line is overwritten once read, but shows\n"
    "                   in the process list until then: prefer this or standard input)\n"
    "\n"
    "Exit status: 0 when every command had a complete answer that was not an error\n"
    "(and was expected), 1 when one did not or the port cannot be used, 2 on bad usage.\n"
    "\n"
    "Example:\n"
    "  hxwwan at --port ttyUSB2 --timeout 2 ATI AT+CSQ\n"
    "  hxwwan at --expect READY AT+CPIN?\n"
    "  printf 'ATI\\nAT+CSQ\\n' | hxwwan at --json --port ttyUSB2\n";

std::optional<int32_t> parseSeconds(const std::string &text) {
    if (text.empty()) return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// A line of standard input that is a command: not blank, not a "#" comment.
bool commandLine(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] != '#';
}

struct Printing {
    bool escape = false;    // stdout is a terminal
    bool sanitize = false;  // --sanitize
};

// An answer line as it may be shown: identifiers masked when asked, any secret the
// modem echoed in a form the echo check did not recognise hidden.
std::vector<std::string> shown(const std::string &command, const std::vector<std::string> &lines, const Printing &p) {
    return hx::at::maskAnswerLines(command, p.sanitize ? hx::modems::sanitizeAtLines(command, lines) : lines);
}

// `cut`: the log stopped at its cap.
void printEventLog(bool sanitize, bool cut) {
    hx::at::LogTextMasker masker;
    std::optional<hx::modems::AtAnswerMasker> answers;
    size_t total = 0;
    auto print = [&](const std::string &data, LogDirection direction, double upTime) {
        const std::string text = masker.render(data, direction);
        // The entry's own form, its bytes masked: the form of an entry without
        // bytes is the stamp alone (and costs no copy of a long entry).
        DataHandlerLogEntryWWAN stamp(hx::Data::make(), direction);
        stamp.setLogUpTimeStamp(upTime);
        std::fprintf(stderr, "%s%s\n", stamp.stringDescriptionWithUpTime().c_str(), text.c_str());
    };
    // A vendor radio line the masker still holds when its answer ends: shown with
    // the stamp of the last bytes read.
    std::optional<double> lastRead;
    auto flushAnswer = [&] {
        if (!answers) return;
        const std::string rest = answers->finish();
        if (!rest.empty() && lastRead) print(rest, LogDirection::Read, *lastRead);
    };
    for (const auto &entry : DataHandlerWWAN::sharedDataHandler()->eventLogSnapshot()) {
        if (!entry || !entry->logData()) continue;
        const auto &bytes = entry->logData()->bytes();
        total += bytes.size();
        std::string data(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        if (sanitize) {
            // What was read answers the command written last.
            if (entry->direction() == LogDirection::Written) {
                flushAnswer();
                answers.emplace(data);
            } else if (answers) {
                data = answers->feed(data);
                lastRead = entry->logUpTimeStamp();
            } else {
                data = hx::modems::sanitizeAtAnswer({}, data);
            }
        }
        print(data, entry->direction(), entry->logUpTimeStamp());
    }
    if (sanitize) flushAnswer();
    if (cut)
        std::fprintf(stderr, "hxwwan at: the log was cut at %zu bytes (it keeps at most %s)\n", total,
                     hx::at::byteCapText().c_str());
}


// The secret part of every argument that carries one, overwritten where the
// process list reads it (/proc/PID/cmdline) once the options hold their copies.
void hideSecretArguments(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const size_t length = std::strlen(argv[i]);
        if (const auto start = hx::at::secretStart(std::string_view(argv[i], length)))
            std::memset(argv[i] + *start, '*', length - *start);
    }
}

// The PIN of --pin-file: the file's first line, 4 to 8 digits; never shown.
std::optional<std::string> readPinFile(const std::string &path, std::string &error) {
    errno = 0;
    std::ifstream in(path);
    std::string pin;
    if (!in || !std::getline(in, pin)) {
        error = "cannot read the PIN file " + path + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return std::nullopt;
    }
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
    const bool digits = pin.size() >= 4 && pin.size() <= 8 &&
                        pin.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) {
        error = "the first line of the PIN file " + path + " is not a PIN of 4 to 8 digits";
        return std::nullopt;
    }
    return pin;
}

}  // namespace

int cmdAt(int argc, char **argv) {
    hxcli::Options opts("hxwwan at", kUsage);
    opts.value("port").value("timeout").value("expect", true).flag("log").flag("cleaned").flag("json").flag("sanitize").flag("reconnect").flag("inhibit").registry();
    opts.value("baud").value("flow").value("parity").value("data-bits").value("stop-bits");
    opts.flag("timestamps").flag("hex").value("log-file");
    opts.value("pin-file");
    const auto parsed = opts.parse(argc, argv);
    hideSecretArguments(argc, argv);
    if (parsed) return *parsed;
    std::optional<std::string> pinCommand;
    if (auto path = opts.get("pin-file")) {
        std::string error;
        const auto pin = readPinFile(*path, error);
        if (!pin) return opts.usageError(error);
        pinCommand = "AT+CPIN=\"" + *pin + "\"";
    }
    int32_t timeout = 5;
    if (auto text = opts.get("timeout")) {
        auto seconds = parseSeconds(*text);
        if (!seconds) return opts.usageError("--timeout wants whole seconds, not '" + *text + "'");
        if (*seconds < 0) return opts.usageError("--timeout wants whole seconds from 0, not " + *text);
        timeout = *seconds;
    }
    hxcli::LineSettings wire;
    if (auto text = opts.get("baud")) {
        auto bps = parseSeconds(*text);
        if (!bps || !TTYPortWWAN::speedConstant(*bps))
            return opts.usageError("--baud wants a line speed such as 9600, 115200 or 921600, not '" + *text + "'");
        wire.baud = *bps;
    }
    if (auto text = opts.get("flow")) {
        if (*text != "none" && *text != "rtscts") return opts.usageError("--flow wants none or rtscts, not '" + *text + "'");
        wire.format.rtsCts = *text == "rtscts";
    }
    if (auto text = opts.get("parity")) {
        if (*text != "none" && *text != "even" && *text != "odd")
            return opts.usageError("--parity wants none, even or odd, not '" + *text + "'");
        wire.format.parity = *text == "none" ? 'N' : *text == "even" ? 'E' : 'O';
    }
    if (auto text = opts.get("data-bits")) {
        auto bits = parseSeconds(*text);
        if (!bits || *bits < 5 || *bits > 8) return opts.usageError("--data-bits wants 5, 6, 7 or 8, not '" + *text + "'");
        wire.format.dataBits = *bits;
    }
    if (auto text = opts.get("stop-bits")) {
        if (*text != "1" && *text != "2") return opts.usageError("--stop-bits wants 1 or 2, not '" + *text + "'");
        wire.format.stopBits = *text == "1" ? 1 : 2;
    }
    hxcli::setLineSettings(wire);
    const bool json = opts.has("json");
    if (json && opts.has("cleaned")) return opts.usageError("--json and --cleaned do not go together");
    // Without COMMAND: the console on a terminal, else the commands from standard input.
    // The console draws on standard output, or on standard error when standard
    // output goes elsewhere (`| tee out`), which then gets the lines alone.
    const bool interactive = opts.arguments().empty() && !pinCommand && hxcli::isTerminal(stdin);
    if (interactive && (json || (!hxcli::isTerminal(stdout) && !hxcli::isTerminal(stderr))))
        return opts.usageError(json ? "--json wants COMMANDs or commands on standard input, not the console"
                                    : "no COMMAND given (the interactive console needs a terminal)");
    if (json && (opts.has("timestamps") || opts.has("hex")))
        return opts.usageError(std::string(opts.has("hex") ? "--hex" : "--timestamps") + " does not go with --json");
    auto &output = hxcli::AtOutput::get();
    output.setTimestamps(opts.has("timestamps"));
    output.setHex(opts.has("hex"));
    if (auto file = opts.get("log-file"))
        if (auto error = output.openLogFile(*file)) return opts.fail(*error);
    if (auto status = opts.applyRegistry()) return *status;
    const bool expecting = opts.has("expect");
    const std::vector<std::string> expected = opts.values("expect");
    const Printing printing{true, hxcli::sanitizing(opts)};

    hxcli::SignalGuard guard([] {
        hxcli::closeHeldPort();
        hxcli::restoreConsoleTerminal();
    });
    if (guard.error() != 0)
        return opts.fail(std::string("cannot watch for signals (the port could not be closed on Ctrl-C): ") +
                         std::strerror(guard.error()));
    const auto lookup = hxcli::resolvePort(opts.get("port"));
    if (!lookup.port) return opts.fail(lookup.error, lookup.status);
    // ModemManager lets go of the modem for as long as this runs (and no longer
    // than our bus connection lives); it gives up the port as it does.
    std::unique_ptr<hx::modemmanager::Inhibition> inhibition;
    if (opts.has("inhibit")) {
        const auto modem = hxcli::drivingModem(opts.get("port"), *lookup.port);
        if (!modem.error.empty()) return opts.fail(modem.error);
        std::string why;
        inhibition = hx::modemmanager::Inhibition::create(modem.modemManagerPath, &why);
        if (!inhibition) return opts.fail("--inhibit: " + hxcli::escapeForTerminal(why));
    }
    std::optional<std::string> opened = hxcli::openHeldPort(*lookup.port, opts.has("log"));
    for (int tries = 0; opened && inhibition && tries < 50; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the daemon closes the port as it lets go
        opened = hxcli::openHeldPort(*lookup.port, opts.has("log"));
    }
    if (opened) return opts.fail(*opened);

    int status = 0;
    if (interactive) {
        hxcli::ConsoleSettings settings;
        settings.timeout = std::chrono::seconds(timeout);
        settings.sanitize = printing.sanitize;
        settings.log = opts.has("log");
        settings.reconnect = opts.has("reconnect");
        status = hxcli::runConsole(*lookup.port, settings, guard);
    } else {
        hx::at::AtChannel channel(DataHandlerWWAN::sharedDataHandler());
        nlohmann::json runs = nlohmann::json::array();
        // A line shown (masked already): stamped, in the log file, and as hex too.
        auto emit = [&output](const std::string &line) {
            std::printf("%s\n", output.shown(hxcli::escapeForTerminal(line)).c_str());
            if (output.hex()) std::printf("%s\n", output.shown(hxcli::AtOutput::hexOf(line)).c_str());
        };
        // One command; false when nothing more can come (the modem hung up).
        auto runOne = [&](std::string command) {
            if (command.empty() || command.back() != '\r') command += '\r';
            // Named masked: the command may carry a PIN.
            const std::string masked = hx::at::maskSecrets(command.substr(0, command.size() - 1));
            const std::string name = hxcli::escapeForTerminal(masked);
            output.sent(masked);
            auto outcome = channel.send(command, std::chrono::seconds(timeout));
            const auto &answer = outcome.answer;
            bool ok = true;
            const bool more = !(!answer.complete() && !answer.tooLong() && outcome.hungUp);
            const std::vector<std::string> answerLines = shown(command, answer.lines(), printing);
            if (answer.otherEcho())
                opts.fail("note: the modem echoed " + hxcli::escapeForTerminal(hx::at::maskEchoLine(command, *answer.otherEcho())) +
                          ", not " + name);
            if (answer.tooLong()) {
                ok = false;
                opts.fail("answer too long to " + name + " (more than " + hx::at::byteCapText() +
                          " without a final result code)");
            } else if (!answer.complete()) {
                ok = false;
                opts.fail(outcome.hungUp ? "the modem hung up (during " + name + ")"
                                         : "no complete answer to " + name + hxcli::flowHint(answer.raw().empty()));
            } else if (expecting) {
                const std::string cleaned = hx::at::cleanResponse(command, answer.raw());
                bool valid = false;
                for (const auto &text : expected) valid = valid || hx::at::containsIgnoringCase(cleaned, text);
                if (!valid) {
                    ok = false;
                    opts.fail("unexpected answer to " + name);
                }
            } else if (answer.failed()) {
                ok = false;
                opts.fail(name + " failed: " + hxcli::escapeForTerminal(answerLines.back()));
            }
            if (!ok) status = 1;
            if (json) {
                nlohmann::json lines = nlohmann::json::array();
                for (const auto &line : answerLines) lines.push_back(line);
                nlohmann::json run = {{"command", masked}, {"lines", std::move(lines)}};
                run["result"] = answer.complete() && !answer.lines().empty()
                                    ? nlohmann::json(answerLines.back())
                                    : nlohmann::json(nullptr);
                run["success"] = ok;
                run["ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.took).count();
                runs.push_back(std::move(run));
            } else if (answer.complete() && opts.has("cleaned")) {
                std::string raw = answer.raw();
                if (printing.sanitize) raw = hx::modems::sanitizeAtAnswer(command, raw);
                std::string cleaned = hx::at::cleanResponse(command, raw);
                if (!expecting) hx::at::removeFirst(cleaned, "OK");
                emit(hx::at::maskSecrets(cleaned));
            } else if (answer.complete()) {
                for (const auto &line : answerLines) emit(line);
            }
            return more;
        };
        const bool more = !pinCommand || runOne(*pinCommand);
        if (!more) {
            // the modem hung up: nothing more is sent
        } else if (!opts.arguments().empty()) {
            for (const auto &command : opts.arguments())
                if (!runOne(command)) break;  // the remaining commands are not sent
        } else if (!pinCommand || !hxcli::isTerminal(stdin)) {
            for (std::string line; std::getline(std::cin, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!commandLine(line)) continue;
                if (!runOne(line)) break;
            }
        }
        if (json) {
            nlohmann::json document = {{"port", lookup.port->label}, {"commands", std::move(runs)}};
            std::printf("%s\n", document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        }
        std::fflush(stdout);
    }

    hxcli::closeHeldPort();
    if (opts.has("log")) printEventLog(printing.sanitize, DataHandlerWWAN::sharedDataHandler()->eventLogCut());
    return status;
}
