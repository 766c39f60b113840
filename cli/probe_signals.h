// SIGINT, SIGTERM and SIGHUP during a command's probe: taken as a descriptor the
// probe watches (a QMI or MBIM session then gives back its client ids, an AT probe
// stops before its next command), then the signal ends the process as it would
// have, once the probe is done. Without a probe nothing is blocked.
//
// Threads: construct it on the main thread before any other thread exists (the
// probe's threads inherit the blocked signals).
#pragma once

#include <signal.h>

#include "platform/unique_fd.h"

namespace hxcli {

class ProbeSignals {
public:
    explicit ProbeSignals(bool probing);
    ~ProbeSignals();
    ProbeSignals(const ProbeSignals &) = delete;
    ProbeSignals &operator=(const ProbeSignals &) = delete;

    // Readable once one of the signals is pending; -1 when not probing (or the
    // system gave no signal descriptor: the signals then act as always).
    int descriptor() const { return fd_.get(); }
    // When one came: ends the process as that signal does by default.
    void endIfSignalled();

private:
    sigset_t set_{};
    bool blocked_ = false;
    hx::UniqueFD fd_;
};

}  // namespace hxcli
