// The interactive AT console of `hxwwan at`: commands read with line editing and
// history (libedit), each whole answer printed as it completes with its time, and
// unsolicited lines (RING, "+CREG: 1") shown as they arrive. Ctrl-D ends it;
// Ctrl-C ends it through the signal guard; the terminal and the serial line are
// left as they were found either way.
//
// Threads: runConsole on the main thread, with the port held; the reader thread
// only queues unsolicited lines. restoreConsoleTerminal may be called from the
// signal watcher.
#pragma once

#include <chrono>

#include "cli/at_port.h"

namespace hxcli {

// Runs until end of input or a hang-up; returns the exit status (0, or 1 when the
// modem hung up).
int runConsole(const ResolvedPort &port, std::chrono::seconds timeout, bool sanitize);

// Puts the terminal's settings back as the console found them (nothing when no
// console runs).
void restoreConsoleTerminal();

}  // namespace hxcli
