// The opt-in probe of a modem's QMI or MBIM port: one session (hx::wwan) that
// reads identity, SIM, network, signal, cells, bands and counters into the record,
// for a modem that ModemManager does not drive.
//
// Sharing: while qmi-proxy or mbim-proxy listens (its abstract socket is in
// /proc/net/unix) the session goes through it and the port itself is never opened
// (our own runs take turns there, by a lock file in the lock folder: several
// clients starting at one moment have lost answers in qmi-proxy);
// without a proxy a port another process has open, or holds (lock file, flock), is
// refused, and ours is held by lock file and flock while the session runs. The
// session never sends CTL Sync, gives back every client id it took (also when
// Options::cancelFd fires) and sends MBIM OPEN/CLOSE only on a port it opened itself.
// Threads: on the calling thread; probes of different modems may run at once.
// Failure: in the result; the record keeps what it had.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "modems/modem_record.h"
#include "modems/port_choice.h"
#include "wwanproto/readings.h"

namespace hx::modems::probe {

struct WwanPort {
    wwan::Protocol protocol = wwan::Protocol::Qmi;
    std::string name;  // "cdc-wdm0", "wwan0qmi0"
    std::string path;  // its device node
};

// The device's first port of role qmi, else mbim (roles as choosePorts gives them).
std::optional<WwanPort> wwanPortOf(const DeviceDescription &device, const PortChoice &choice);

struct WwanOptions {
    std::chrono::milliseconds perRequest{2000};
    std::chrono::milliseconds perModem{6000};
    int cancelFd = -1;          // readable: end the session, giving back its client ids
    std::string lockDirectory;  // empty: HXWWAN_LOCK_DIR, else /var/lock
};

struct WwanResult {
    wwan::Outcome outcome = wwan::Outcome::OpenFailed;
    bool refusedToShare = false;  // another holder and no proxy: not opened at all
    bool viaProxy = false;
    std::string message;  // one line for the user when not read, naming the port
    std::vector<std::string> refused;  // messages the modem refused
    std::chrono::milliseconds elapsed{0};
};

// Reads `port` into the missing keys of `record` (Source::Qmi or Source::Mbim).
WwanResult probeWwanPort(const WwanPort &port, ModemRecord &record, const WwanOptions &options = {});

// The proxy's abstract socket name for a protocol: "qmi-proxy", "mbim-proxy".
const char *proxySocketName(wwan::Protocol protocol);

}  // namespace hx::modems::probe
