// The interactive AT console of `hxwwan at`: commands read with line editing and
// history (libedit), each whole answer printed as it completes with its time, and
// unsolicited lines (RING, "+CREG: 1") shown as they arrive. Ctrl-C clears the
// line being typed, or ends the wait for an answer; Ctrl-D on an empty line
// leaves. When the port goes away (hang-up, reset, re-plug) the console says so
// and opens PORT again once the same device is back behind it. The terminal and the serial line
// are left as they were found.
//
// Threads: runConsole on the main thread, which waits on its run loop, with the
// port held; the channel's callbacks only queue work on that loop; the interrupt
// comes from the signal watcher. restoreConsoleTerminal may be called from the
// signal watcher.
#pragma once

#include <chrono>

#include "cli/at_port.h"
#include "cli/at_signals.h"

namespace hxcli {

struct ConsoleSettings {
    std::chrono::seconds timeout{5};
    bool sanitize = false;
    bool log = false;        // the event log stays on when the port is opened again
    bool reconnect = false;  // a port that cannot tell its device is opened again without asking
};

// Runs until the user leaves (Ctrl-D on an empty line, or the terminal goes away);
// returns the exit status (0). A port that went away is opened again only when
// the device behind it is the same one (its USB device and serial number); one
// that cannot tell (a pseudo-terminal) only after the user says yes, unless
// `reconnect`.
int runConsole(const ResolvedPort &port, const ConsoleSettings &settings, SignalGuard &signals);

// Puts the terminal's settings back as the console found them (nothing when no
// console runs).
void restoreConsoleTerminal();

}  // namespace hxcli
