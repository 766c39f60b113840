// The opt-in AT probe: what only the modem knows (identity, SIM, signal, network,
// power), asked of the modem's own AT port with read-only commands, for a modem that
// ModemManager does not own.
//
// Safety: the port is chosen by the rules of port_choice.h and nothing else is
// ever opened; a port another process has open or holds (lock file, TIOCEXCL,
// flock) is never written to; the port is held exclusively while probing; only
// commands that change nothing are sent (no ATZ, AT&W, +CFUN=, +COPS=, +CREG=,
// +CMEE=, echo left as found); each command waits at most Options::perCommand and
// the whole modem at most Options::perModem; bytes of a DIAG port (HDLC flag 0x7E)
// or NMEA sentences ("$G…") end the probe of that port at once. Callers must never
// probe from a hotplug path, nor without the user's opt-in (`--probe`,
// HXWWAN_PROBE=1), nor a modem that ModemManager drives.
// Threads: a probe talks on the calling thread alone, through the AT channel on
// a data handler of its own that has no reader thread (no shared port, no
// notification a host's observers hear); several probes of different ports may
// run at once.
// Failure: in the result; the record keeps what was read before it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "modems/probe_step.h"
#include "modems/modem_record.h"
#include "modems/port_choice.h"

namespace hx::modems::probe {

struct Options {
    std::chrono::milliseconds perCommand{2000};
    std::chrono::milliseconds perModem{6000};
    std::string lockDirectory;  // empty: HXWWAN_LOCK_DIR, else /var/lock
    // Readable (a signal watcher's descriptor): a QMI or MBIM session ends, giving
    // back its client ids, and nothing further is probed.
    int cancelFd = -1;
};

enum class Outcome {
    Probed,        // the port answered; the record holds what it said
    NoPort,        // not a modem, or no port an AT command may go to
    InUse,         // another process has the port open
    Held,          // lock file, exclusive mode or flock of another process
    NoPermission,  // EACCES
    OpenFailed,    // any other open failure
    NotAnAtPort,   // DIAG or NMEA bytes
    Silent,        // no answer to AT
    HungUp,        // the line went away
};
const char *outcomeName(Outcome outcome);

struct Result {
    Outcome outcome = Outcome::NoPort;
    std::string port;     // device path probed (or refused)
    std::string message;  // one line for the user when not Probed
    std::vector<std::string> commands;  // sent, in order
    std::chrono::milliseconds elapsed{0};
    // Of which the guards: claiming and giving back the port (lock file,
    // exclusive mode, flock) and the scan of every process's descriptors.
    std::chrono::microseconds checks{0};
};

// Probes the device path `path`, which the caller chose by the rules, and fills
// `record` with Source::Probe values.
Result probePort(const std::string &path, ModemRecord &record, const Options &options = {});

// Chooses the port of `device` by the rules and probes it; a candidate that turns
// out to be a DIAG or NMEA port gives way to the next one, within perModem.
Result probeDevice(const DeviceDescription &device, ModemRecord &record, const Options &options = {});

// The one line for an open failure: errno text, and for EACCES the dialout group
// (or root for WWAN character devices).
std::string openFailureMessage(const std::string &path, int error);

// Whether the user asked for probing in a host (HXWWAN_PROBE=1).
bool enabledForHost();

// The ports of a record as choosePorts wants them: from udev when the record has a
// syspath, else from the record's own ports (a fixture's), whose roles stand for
// ModemManager's udev tags.
DeviceDescription describeRecordPorts(const ModemRecord &record);

// The gatherer's probe step: probes a record that ModemManager does not drive and
// fills only what is still missing: its AT port (Source::Probe) first, then its
// QMI or MBIM port (modems/probe_wwan.h) for what the AT port left out, both
// within perModem; a modem with no AT port is read over QMI or MBIM alone. While ModemManager runs nothing is probed (it
// may be probing the device itself, holding or about to hold its ports). `note`,
// when set, is told one line per modem that was not probed, and why.
using Note = std::function<void(const ModemRecord &record, const std::string &line)>;
ProbeStep probeStep(Options options = {}, Note note = {});

}  // namespace hx::modems::probe
