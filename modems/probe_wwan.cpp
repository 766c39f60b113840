// The QMI/MBIM probe: choose the way in (proxy or port), guard the port, run one
// session, put its readings into the record.
#include "modems/probe_wwan.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "modems/probe.h"
#include "modems/wwan_readings.h"
#include "platform/fd_wait.h"
#include "platform/settings.h"
#include "platform/unix_sockets.h"
#include "serial/port_claim.h"

namespace hx::modems::probe {

namespace {

using Clock = std::chrono::steady_clock;

// Our own runs take turns at a proxy: qmi-proxy has been seen to lose a CTL answer
// (and so leave a client id allocated) when several clients start at the same
// moment. A lock file in the lock folder, waited for within the modem's time;
// without the folder the session goes on unlocked.
class ProxyTurn {
public:
    ProxyTurn(const std::string &directory, const char *proxy, Clock::time_point until, int cancelFd) {
        const std::string dir = directory.empty() ? hx::settings::lockDirectory() : directory;
        fd_ = ::open((dir + "/hxwwan-" + proxy + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            if (cancelFd >= 0 && hx::waitForDescriptor(cancelFd, hx::FdDirection::Read, Clock::now()) == hx::FdWait::Ready) {
                cancelled_ = true;
                break;
            }
            if (Clock::now() >= until) {
                waited_out_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~ProxyTurn() {
        if (fd_ >= 0) ::close(fd_);  // gives the lock back
    }
    ProxyTurn(const ProxyTurn &) = delete;
    ProxyTurn &operator=(const ProxyTurn &) = delete;
    bool waitedOut() const { return waited_out_; }
    bool cancelled() const { return cancelled_; }

private:
    int fd_ = -1;
    bool waited_out_ = false;
    bool cancelled_ = false;
};

std::string protocolLabel(wwan::Protocol protocol) { return protocol == wwan::Protocol::Mbim ? "MBIM" : "QMI"; }

// The session's own line, naming the port when it does not already.
std::string lineFor(const WwanPort &port, const wwan::Result &r) {
    std::string m = r.message;
    if (m.empty()) {
        switch (r.outcome) {
        case wwan::Outcome::Silent: m = "gave no " + protocolLabel(port.protocol) + " answer"; break;
        case wwan::Outcome::NotThisProtocol: m = "sends no " + protocolLabel(port.protocol) + " frames"; break;
        case wwan::Outcome::HungUp: m = "the modem hung up"; break;
        case wwan::Outcome::OpenFailed: m = "cannot be opened"; break;
        default: break;
        }
    }
    if (m.find(port.path) == std::string::npos) m = port.path + ": " + m;
    return m;
}

}  // namespace

const char *proxySocketName(wwan::Protocol protocol) {
    return protocol == wwan::Protocol::Mbim ? "mbim-proxy" : "qmi-proxy";
}

std::optional<WwanPort> wwanPortOf(const DeviceDescription &device, const PortChoice &choice) {
    for (const char *role : {"qmi", "mbim"})
        for (size_t i = 0; i < device.ports.size() && i < choice.roles.size(); ++i) {
            if (choice.roles[i] != role) continue;
            const auto &p = device.ports[i];
            return WwanPort{std::string_view(role) == "qmi" ? wwan::Protocol::Qmi : wwan::Protocol::Mbim, p.name,
                            p.devicePath.empty() ? "/dev/" + p.name : p.devicePath};
        }
    return std::nullopt;
}

WwanResult probeWwanPort(const WwanPort &port, ModemRecord &record, const WwanOptions &options) {
    const auto start = Clock::now();
    WwanResult result;
    auto finish = [&](wwan::Outcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return result;
    };

    wwan::Endpoint endpoint{port.protocol, port.path, hx::abstractSocketListening(proxySocketName(port.protocol))};
    result.viaProxy = endpoint.viaProxy;
    serial::PortClaim claim;
    if (!endpoint.viaProxy) {
        // Two clients on one port without a proxy lose each other's answers, and an
        // MBIM CLOSE of ours would end the other's session: never beside another.
        serial::PortClaim::Options claimOptions;
        claimOptions.lockDirectory = options.lockDirectory;
        claim = serial::PortClaim::claim(port.path, claimOptions);
        if (claim.status() == serial::PortClaim::Status::OpenFailed)
            return finish(wwan::Outcome::OpenFailed, openFailureMessage(port.path, claim.openError()));
        if (claim.status() == serial::PortClaim::Status::Held) {
            result.refusedToShare = true;
            return finish(wwan::Outcome::OpenFailed, port.path + " is held by " +
                                                         serial::describeHolder(claim.holder()) + " (" +
                                                         serial::holdKindName(claim.holder().kind) + "); not probed");
        }
        if (const auto other = serial::PortClaim::otherOpener(port.path); other.pid > 0) {
            result.refusedToShare = true;
            return finish(wwan::Outcome::OpenFailed, port.path + " is in use by " + serial::describeHolder(other) +
                                                         " and no " + proxySocketName(port.protocol) +
                                                         " runs; not probed");
        }
    }

    std::optional<ProxyTurn> turn;
    if (endpoint.viaProxy) {
        turn.emplace(options.lockDirectory, proxySocketName(port.protocol), start + options.perModem, options.cancelFd);
        if (turn->cancelled()) return finish(wwan::Outcome::Cancelled, {});
        if (turn->waitedOut())
            return finish(wwan::Outcome::Silent, port.path + ": another hxwwan run held " +
                                                     proxySocketName(port.protocol) + " for the modem's whole time");
    }

    wwan::Options sessionOptions;
    sessionOptions.perRequest = options.perRequest;
    sessionOptions.perModem = options.perModem - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    sessionOptions.cancelFd = options.cancelFd;
    const wwan::Result read =
        port.protocol == wwan::Protocol::Mbim ? wwan::readMbim(endpoint, sessionOptions) : wwan::readQmi(endpoint, sessionOptions);
    claim.release();
    result.refused = read.refused;
    // What came before a hang-up or the end of time is still the modem's word.
    fillFromReadings(read.readings, sourceOf(port.protocol), record);
    if (read.outcome == wwan::Outcome::Read || read.outcome == wwan::Outcome::Cancelled)
        return finish(read.outcome, {});
    return finish(read.outcome, lineFor(port, read));
}

}  // namespace hx::modems::probe
