// The interactive AT console of `hxwwan at`: commands read with line editing and
// history (libedit), each whole answer printed as it completes with its time, and
// unsolicited lines (RING, "+CREG: 1") shown as they arrive. Ctrl-C clears the
// line being typed, or ends the wait for an answer; Ctrl-D on an empty line
// leaves. When the port goes away (hang-up, reset, re-plug) the console says so
// and opens the same PORT again once it is back. The terminal and the serial line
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

// Runs until the user leaves (Ctrl-D on an empty line, or the terminal goes away);
// returns the exit status (0). `log`: the event log stays on when the port is
// opened again.
int runConsole(const ResolvedPort &port, std::chrono::seconds timeout, bool sanitize, bool log, SignalGuard &signals);

// Puts the terminal's settings back as the console found them (nothing when no
// console runs).
void restoreConsoleTerminal();

}  // namespace hxcli
