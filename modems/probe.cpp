// The AT probe: claim the port, talk through the AT channel, read the answers
// into the record, give everything back.
#include "modems/probe.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "atcommand/at_channel.h"
#include "atcommand/at_response.h"
#include "modems/at_answers.h"
#include "modems/probe_radio.h"
#include "modems/radio_answers.h"
#include "modems/port_roles.h"
#include "modems/probe_wwan.h"
#include "platform/fd_wait.h"
#include "platform/modemmanager.h"
#include "platform/settings.h"
#include "serial/data_handler_wwan.h"
#include "serial/port_claim.h"
#include "serial/tty_port_wwan.h"

namespace hx::modems::probe {

namespace {

using Clock = std::chrono::steady_clock;
namespace ans = hx::modems::answers;

// Watches every byte the port sends for signs of a port that does not speak AT.
class Watch {
public:
    // None means keep talking. Any other value is final for the session: take() examines no
    // further bytes and Session::ask() sends no further command.
    enum class Verdict { None, Diag, Nmea, Flood };

    Verdict verdict() const { return verdict_; }
    // The state lives in members, so a sign split over two reads is still seen: a '$' ending one
    // chunk and a 'G' opening the next give Nmea. In "\r\n$GPGGA" the '\n' sets lineStart_, the
    // '$' then sets afterDollar_, and the 'G' decides. A "$G" in the middle of a line does not
    // count, while 0x7E counts at any position.
    void take(std::string_view bytes) {
        for (size_t i = 0; i < bytes.size() && verdict_ == Verdict::None; ++i) {
            const char c = bytes[i];
            if (static_cast<unsigned char>(c) == 0x7E) verdict_ = Verdict::Diag;
            else if (afterDollar_ && c == 'G') verdict_ = Verdict::Nmea;
            // Must run before lineStart_ is updated, because it asks whether the '$' itself stood
            // at the start of a line.
            afterDollar_ = lineStart_ && c == '$';
            lineStart_ = c == '\r' || c == '\n';
        }
    }
    void flood() { verdict_ = Verdict::Flood; }

private:
    Verdict verdict_ = Verdict::None;
    // Starts true so that a sentence whose '$' is the very first byte received is recognised
    // without a line break before it.
    bool lineStart_ = true;
    bool afterDollar_ = false;
};

// Keeps everything after "/dev/", subdirectories included. Other paths are cut after their last
// slash, and a bare name comes back whole, since npos + 1 is 0.
std::string baseName(const std::string &path) {
    return path.rfind("/dev/", 0) == 0 ? path.substr(5) : path.substr(path.rfind('/') + 1);
}

// Whether `fd` (a signal descriptor) is readable now; false for -1.
bool readable(int fd) {
    return fd >= 0 && hx::waitForDescriptor(fd, hx::FdDirection::Read, std::chrono::steady_clock::now()) == hx::FdWait::Ready;
}

// Folds only the ASCII letters of `text`, independent of the locale. The needle is compared as
// given and so must be lower case.
bool containsFolded(const std::string &text, const char *needle) {
    std::string lower;
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower.find(needle) != std::string::npos;
}

// The vendor's own ICCID command, asked when +CRSM gave nothing.
std::vector<std::string> vendorIccidCommands(const std::string &manufacturer) {
    // Substring matches, tried in order, so a longer name that contains the brand still matches.
    // An empty manufacturer, as after an unanswered AT+CGMI, falls through to AT+CCID.
    if (containsFolded(manufacturer, "quectel")) return {"AT+QCCID"};
    if (containsFolded(manufacturer, "huawei")) return {"AT^ICCID?"};
    if (containsFolded(manufacturer, "sierra")) return {"AT!ICCID?"};
    if (containsFolded(manufacturer, "fibocom")) return {"AT+ICCID"};
    return {"AT+CCID"};  // Telit, u-blox, SIMCom and most others
}

// One conversation on one port, through the AT channel: a data handler of its
// own (its notifications under a name of their own, so that a host's shared port
// and its observers never hear the probe, nor one probe another) that serves the
// line on turns only, the terminal port, and the channel's send on the turn,
// which reads each answer on the probing thread: a reader thread and its
// hand-over would cost as much as several round trips of a whole probe. What came
// between commands (a late reply, unsolicited lines) is read at the next one as
// lines outside its answer, and the watch sees every byte.
class Session {
public:
    static constexpr size_t kAnswerCap = 64 * 1024;  // no read-only answer comes near it

    // Options and result are kept by reference and must outlive the session. The deadline is
    // absolute, so time spent before the session was built counts too.
    Session(const Options &options, Clock::time_point deadline, Result &result)
        : options_(options), deadline_(deadline), result_(result) {}
    ~Session() { close(); }

    // A tty as a raw line (its settings put back on close), a WWAN character
    // device as a plain byte stream.
    bool open(const std::string &path, bool isTty) {
        handler_ = std::make_shared<DataHandlerWWAN>();
        char name[64];
        std::snprintf(name, sizeof name, "InputDataAvailableNotification.probe.%p", static_cast<void *>(handler_.get()));
        handler_->setInputDataAvailableNotificationName(name);
        port_ = std::make_unique<TTYPortWWAN>(handler_);
        port_->setPath(path);
        port_->setPlainStreamAllowed(!isTty);
        port_->setStartReadMechOnOpen(false);
        port_->open();
        openError_ = port_->openError();
        if (!port_->portOpened()) return false;
        if (!handler_->serveOnTurnsOnly(port_->inDescriptor())) {
            openError_ = handler_->wakeError();
            port_->close();
            return false;
        }
        hx::at::AtChannel::Callbacks callbacks;
        callbacks.bytes = [this](std::string_view bytes) { watch_.take(bytes); };
        channel_ = std::make_unique<hx::at::AtChannel>(handler_, std::move(callbacks), kAnswerCap);
        return true;
    }
    void close() {
        channel_.reset();
        if (port_) port_->close();
        port_.reset();
        handler_.reset();
    }
    // Why open() failed, taken where it failed.
    int openError() const { return openError_; }

    Watch::Verdict verdict() const { return watch_.verdict(); }
    bool hungUp() const { return hungUp_; }

    // The answer of one command, or nullopt when it gave none in time (or the
    // probe must stop).
    std::optional<std::string> ask(const std::string &command) {
        if (!channel_ || hungUp_ || watch_.verdict() != Watch::Verdict::None) return std::nullopt;
        if (readable(options_.cancelFd)) return std::nullopt;  // the run is ending
        const auto now = Clock::now();
        if (now >= deadline_) return std::nullopt;
        const auto until = std::min(deadline_, now + options_.perCommand);
        result_.commands.push_back(command);
        auto outcome = channel_->send(command + "\r", std::chrono::ceil<std::chrono::milliseconds>(until - now),
                                      [this] { return watch_.verdict() != Watch::Verdict::None; });
        if (outcome.answer.tooLong()) watch_.flood();
        if (outcome.hungUp || outcome.writeFailed) hungUp_ = true;
        if (watch_.verdict() != Watch::Verdict::None || !outcome.answer.complete()) return std::nullopt;
        return outcome.answer.raw();
    }

private:
    const Options &options_;
    Clock::time_point deadline_;
    Result &result_;
    std::shared_ptr<DataHandlerWWAN> handler_;
    std::unique_ptr<TTYPortWWAN> port_;
    std::unique_ptr<hx::at::AtChannel> channel_;
    int openError_ = 0;
    Watch watch_;
    bool hungUp_ = false;
};

// A value that could not be read leaves the field untouched, so a failed question does not erase
// anything.
void setText(ModemRecord &r, std::string_view key, const std::optional<std::string> &v) {
    if (v) r.set(key, *v, Source::Probe);
}

// The questions, in an order that gets the most from a modem that stops answering.
void interrogate(Session &s, ModemRecord &r) {
    const std::string mfr = ans::manufacturer(s.ask("AT+CGMI").value_or("")).value_or("");
    setText(r, key::kManufacturer, mfr.empty() ? std::nullopt : std::optional<std::string>(mfr));
    if (auto a = s.ask("AT+CGMM")) setText(r, key::kModel, ans::model(*a));
    if (auto a = s.ask("AT+CGMR")) setText(r, key::kFirmware, ans::firmware(*a));
    if (auto a = s.ask("AT+CGSN")) {
        const auto imei = ans::imei(*a);
        setText(r, key::kImei, imei);
        setText(r, key::kEquipmentId, imei);
    }

    bool simAbsent = false, simLocked = false;
    if (auto a = s.ask("AT+CPIN?")) {
        if (const auto lock = ans::simLock(*a)) {
            r.set(key::kSimState, *lock, Source::Probe);
            r.set(key::kUnlockRequired, *lock == "ready" ? std::string("none") : *lock, Source::Probe);
            simLocked = *lock != "ready";
        } else if (ans::cmeError(*a) == 10) {
            simAbsent = true;
        }
    }
    if (!simAbsent) {
        if (auto a = s.ask("AT+CIMI")) {
            setText(r, key::kImsi, ans::imsi(*a));
            const auto err = ans::cmeError(*a);
            if (err == 10) simAbsent = true;
            if (err == 11 && !r.get(key::kSimState)) {
                r.set(key::kSimState, std::string("sim-pin"), Source::Probe);
                r.set(key::kUnlockRequired, std::string("sim-pin"), Source::Probe);
                simLocked = true;
            }
        }
    }
    if (simAbsent) {
        r.set(key::kSimState, std::string("absent"), Source::Probe);
    } else {
        std::optional<std::string> iccid;
        if (auto a = s.ask("AT+CRSM=176,12258,0,0,10")) iccid = ans::iccidFromCrsm(*a);
        for (const auto &command : vendorIccidCommands(mfr)) {
            if (iccid) break;
            if (auto a = s.ask(command)) iccid = ans::iccidFromVendor(*a);
        }
        setText(r, key::kIccid, iccid);
    }

    std::optional<std::string> power;
    if (auto a = s.ask("AT+CFUN?"))
        if (const auto fun = ans::cfun(*a)) power = ans::powerStateOfFun(*fun);
    setText(r, key::kPowerState, power);
    if (auto a = s.ask("AT+CSQ")) {
        if (const auto c = ans::csq(*a); c && c->dbm) {
            r.set(key::kRssiDbm, *c->dbm, Source::Probe);
            r.set(key::kSignalPercent, static_cast<int64_t>(*c->percent), Source::Probe);
        }
    }
    if (auto a = s.ask("AT+CESQ")) {
        if (const auto c = ans::cesq(*a)) {
            if (c->rsrpDbm) r.set(key::kRsrpDbm, *c->rsrpDbm, Source::Probe);
            if (c->rsrqDb) r.set(key::kRsrqDb, *c->rsrqDb, Source::Probe);
            // E-UTRA's RSRP/RSRQ and UTRA's RSCP/Ec/No: each its technology's signal.
            auto put = [&](const char *technology, const char *k, const std::optional<double> &v) {
                if (v) r.radio.signalOf(technology, Source::Probe).set(k, *v);
            };
            put("lte", "rsrp_dbm", c->rsrpDbm);
            put("lte", "rsrq_db", c->rsrqDb);
            put("umts", "rscp_dbm", c->rscpDbm);
            put("umts", "ecio_db", c->ecnoDb);
        }
    }
    if (auto a = s.ask("AT+COPS?")) {
        if (const auto c = ans::cops(*a)) {
            setText(r, key::kOperatorName, c->name);
            setText(r, key::kOperatorCode, c->code);
            if (c->technology) r.set(key::kAccessTechnologies, std::vector<std::string>{*c->technology}, Source::Probe);
        }
    }
    // The first registered answer of LTE, packet and circuit domains, else the first.
    std::optional<int> stat;
    std::vector<ValueSet> located;  // the serving cell, where the report level shows it
    for (const char *prefix : {"+CEREG", "+C5GREG", "+CGREG", "+CREG"}) {
        const auto a = s.ask(std::string("AT") + prefix + "?");
        if (!a) continue;
        radio_answers::mergeCells(located, radio_answers::registrationCell(*a, prefix).cells);
        const auto st = ans::registrationStat(*a, prefix);
        if (!st) continue;
        if (!stat) stat = st;
        if (*st == 1 || *st == 5 || (*st >= 6 && *st <= 10 && *st != 8)) {
            stat = st;
            break;
        }
    }
    if (stat) {
        const auto name = hx::modemmanager::registrationStateName(static_cast<uint32_t>(*stat));
        setText(r, key::kRegistration, name);
        if (name && (*stat == 1 || *stat == 5)) r.set(key::kState, std::string("registered"), Source::Probe);
        else if (*stat == 2) r.set(key::kState, std::string("searching"), Source::Probe);
    }
    if (simLocked) r.set(key::kState, std::string("locked"), Source::Probe);
    askVendorRadio([&](const std::string &command) { return s.ask(command); }, mfr, located, r);
}

}  // namespace

const char *outcomeName(Outcome outcome) {
    // Without a default label, compilers can warn when a new Outcome has no name here. The return
    // after the switch serves values outside the enumeration.
    switch (outcome) {
    case Outcome::Probed: return "probed";
    case Outcome::NoPort: return "no port";
    case Outcome::InUse: return "in use";
    case Outcome::Held: return "held";
    case Outcome::NoPermission: return "no permission";
    case Outcome::OpenFailed: return "open failed";
    case Outcome::NotAnAtPort: return "not an AT port";
    case Outcome::Silent: return "silent";
    case Outcome::HungUp: return "hung up";
    }
    return "";
}

std::string openFailureMessage(const std::string &path, int error) {
    std::string m = "cannot open " + path + ": " + std::strerror(error);
    if (error == EACCES) {
        if (baseName(path).rfind("wwan", 0) == 0 || baseName(path).rfind("cdc-wdm", 0) == 0)
            m += " (WWAN and cdc-wdm ports are for root only)";
        else
            m += " (serial ports belong to the dialout group: sudo usermod -aG dialout $USER, then log in again)";
    }
    return m;
}

bool enabledForHost() { return hx::settings::probeInHosts(); }

Result probePort(const std::string &path, ModemRecord &record, const Options &options) {
    const auto start = Clock::now();
    Result result;
    result.port = path;
    auto finish = [&](Outcome outcome, std::string message) {
        result.outcome = outcome;
        result.message = std::move(message);
        result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        return result;
    };

    // Whoever chose the port, a DM, NMEA, QMI, MBIM or audio port gets no AT text.
    if (auto why = atRefusal(path)) return finish(Outcome::NotAnAtPort, *why);
    serial::PortClaim::Options claimOptions;
    claimOptions.lockDirectory = options.lockDirectory;
    auto claim = serial::PortClaim::claim(path, claimOptions);
    if (claim.status() == serial::PortClaim::Status::OpenFailed)
        return finish(claim.openError() == EACCES ? Outcome::NoPermission : Outcome::OpenFailed,
                      openFailureMessage(path, claim.openError()));
    if (claim.status() == serial::PortClaim::Status::Held) {
        std::string m = path + " is held by " + serial::describeHolder(claim.holder()) + " (" +
                        serial::holdKindName(claim.holder().kind) + "); not probed";
        if (claim.holder().command == "ModemManager") m += ": ModemManager drives this modem";
        return finish(Outcome::Held, m);
    }
    if (const auto other = serial::PortClaim::otherOpener(path); other.pid > 0)
        return finish(Outcome::InUse, path + " is in use by " + serial::describeHolder(other) + "; not probed");
    result.checks = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);

    Session session(options, start + options.perModem, result);
    if (!session.open(path, claim.isTerminal())) {
        const int err = session.openError();
        return finish(err == EACCES ? Outcome::NoPermission : Outcome::OpenFailed, openFailureMessage(path, err));
    }
    claim.holdExclusive();

    const auto hello = session.ask("AT");
    if (hello) {
        record.set(key::kPrimaryPort, baseName(path), Source::Probe);
        interrogate(session, record);
    }
    const auto verdict = session.verdict();
    const bool hungUp = session.hungUp();
    session.close();
    const auto releasing = Clock::now();
    claim.release();
    result.checks += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - releasing);
    if (verdict == Watch::Verdict::Diag)
        return finish(Outcome::NotAnAtPort, path + " sends DIAG frames, not AT answers; probe stopped");
    if (verdict == Watch::Verdict::Nmea)
        return finish(Outcome::NotAnAtPort, path + " sends NMEA sentences (a GPS port); probe stopped");
    if (verdict == Watch::Verdict::Flood)
        return finish(Outcome::NotAnAtPort, path + " sends more than 64 KiB without a result code; probe stopped");
    if (hungUp) return finish(Outcome::HungUp, path + ": the modem hung up");
    if (!hello) return finish(Outcome::Silent, path + " gave no answer to AT");
    return finish(Outcome::Probed, {});
}

DeviceDescription describeRecordPorts(const ModemRecord &record) {
    DeviceDescription d;
    if (!record.syspath.empty()) {
        d = readUsbDevicePorts(record.syspath);
    } else {
        // Translates a role back into the udev tag that choosePorts looks for. "at" has no tag and
        // is handled through the driver below; an unknown role yields a plain tty without tag or
        // driver.
        static const struct {
            const char *role, *tag;
        } kTags[] = {{"at-primary", "ID_MM_PORT_TYPE_AT_PRIMARY"}, {"at-secondary", "ID_MM_PORT_TYPE_AT_SECONDARY"},
                     {"ppp", "ID_MM_PORT_TYPE_AT_PPP"},           {"gps", "ID_MM_PORT_TYPE_GPS"},
                     {"diag", "ID_MM_PORT_TYPE_QCDM"},            {"audio", "ID_MM_PORT_TYPE_AUDIO"},
                     {"ignored", "ID_MM_PORT_IGNORE"}};
        for (const auto &port : record.ports) {
            PortDescription p;
            p.name = port.name;
            p.devicePath = !port.path.empty() ? port.path : "/dev/" + port.name;
            p.subsystem = port.role == "net" ? "net" : port.role == "qmi" || port.role == "mbim" ? "usbmisc" : "tty";
            if (port.role == "qmi") p.driver = "qmi_wwan";
            if (port.role == "mbim") p.driver = "cdc_mbim";
            // Sends the port through the rule for untagged option ttys, which ranks below the
            // tagged primary and secondary ports.
            if (port.role == "at") p.driver = "option";  // an untagged modem serial port
            for (const auto &t : kTags)
                if (port.role == t.role) p.properties[t.tag] = "1";
            d.ports.push_back(std::move(p));
        }
    }
    // Only modems are gathered: the registry's WWAN modules, kernel WWAN devices.
    d.knownModem = true;
    return d;
}

ProbeStep probeStep(Options options, Note note) {
    return [options, note](ModemRecord &record, bool modemManagerAnswered) {
        auto tell = [&](const std::string &line) {
            if (note) note(record, line);
        };
        if (!record.modemManagerPath.empty()) return;  // ModemManager drives it
        if (modemManagerAnswered) {
            tell("not probed: ModemManager runs and may be probing it");
            return;
        }
        const auto start = Clock::now();
        const DeviceDescription device = describeRecordPorts(record);
        const PortChoice choice = choosePorts(device);
        const auto wwanPort = choice.isModem ? wwanPortOf(device, choice) : std::nullopt;
        // The AT port first (its values win); a QMI or MBIM session then fills what
        // it left out, within the same time for the modem.
        if (!choice.atCandidates.empty() || !wwanPort) {
            ModemRecord probed;
            const auto result = probeDevice(device, probed, options);
            for (const auto &[k, field] : probed.fields())
                if (!record.get(k)) record.set(k, field.value, field.source);
            Radio &radio = record.radio;
            for (const auto &[technology, set] : probed.radio.signal)
                if (!radio.signalFor(technology)) radio.signalOf(technology, Source::Probe) = set;
            if (radio.cells.empty()) radio.cells = probed.radio.cells;
            if (radio.carriers.empty()) radio.carriers = probed.radio.carriers;
            if (result.outcome != Outcome::Probed) tell(result.message);
        }
        if (!wwanPort || readable(options.cancelFd)) return;
        WwanOptions w;
        w.perRequest = options.perCommand;
        w.perModem = options.perModem - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        w.cancelFd = options.cancelFd;
        w.lockDirectory = options.lockDirectory;
        if (w.perModem <= std::chrono::milliseconds(0)) {
            tell(wwanPort->path + ": the modem's time ran out on its AT port; not probed");
            return;
        }
        const auto result = probeWwanPort(*wwanPort, record, w);
        if (result.outcome != hx::wwan::Outcome::Read && result.outcome != hx::wwan::Outcome::Cancelled)
            tell(result.message);
    };
}

Result probeDevice(const DeviceDescription &device, ModemRecord &record, const Options &options) {
    const auto start = Clock::now();
    const auto choice = choosePorts(device);
    Result result;
    // Both early returns keep the default outcome, NoPort.
    if (!choice.isModem) {
        result.message = "not a modem; not probed";
        return result;
    }
    if (choice.atCandidates.empty()) {
        result.message = "no AT port";
        return result;
    }
    for (int index : choice.atCandidates) {
        const auto &p = device.ports[static_cast<size_t>(index)];
        Options left = options;
        // Each candidate gets what the earlier ones left over: with 6000 ms in all and 1500 ms
        // spent on a DIAG port, the next has 4500 ms. Once nothing is left, the last attempt's
        // result stands.
        left.perModem = options.perModem - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (left.perModem <= std::chrono::milliseconds(0)) break;
        const std::string path = p.devicePath.empty() ? "/dev/" + p.name : p.devicePath;
        auto attempt = probePort(path, record, left);
        // Puts the earlier ports' commands in front, so the list covers the whole device in the
        // order sent, while port, outcome and message are those of the last attempt.
        attempt.commands.insert(attempt.commands.begin(), result.commands.begin(), result.commands.end());
        result = std::move(attempt);
        // Only a port of the wrong kind gives way to the next. A held, busy or silent one ends the
        // search, so no second port of that modem is tried.
        if (result.outcome != Outcome::NotAnAtPort) break;
    }
    // Replaces the last attempt's own time with the time for all candidates.
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

}  // namespace hx::modems::probe
