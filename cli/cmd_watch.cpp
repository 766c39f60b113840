// hxwwan watch: one line per modem event until SIGINT or SIGTERM.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/modem_sources.h"
#include "support/options.h"
#include "support/sanitize_option.h"
#include "support/terminal_text.h"
#include "modems/watch.h"
#include "platform/modemmanager_watch.h"
#include "platform/run_loop.h"
#include "platform/settings.h"
#include "platform/output_write.h"
#include "platform/signal_watcher.h"
#include "platform/udev_monitor.h"
#include "platform/unique_fd.h"

namespace {

const char *const kUsage =
    "usage: hxwwan watch [--json] [--probe] [--registry FILE] [--settle S] [--sanitize]\n"
    "\n"
    "Follows the modems until interrupted (SIGINT, SIGTERM): the ones present first,\n"
    "then arrivals and removals (udev), ModemManager coming and going, and changes of\n"
    "state, registration, operator and signal. One line per event, with a time stamp.\n"
    "Nothing on the bus is ever started: without ModemManager only hotplug is followed.\n"
    "\n"
    "  --json            one JSON object per line: \"time\", \"event\" (added, removed,\n"
    "                    changed, modemmanager-started, modemmanager-stopped), \"modem\",\n"
    "                    \"changed\" (field -> new value, null when gone), \"record\" on arrival\n"
    "  --probe           also ask each modem that ModemManager does not drive, on its\n"
    "                    AT port, then its QMI or MBIM port, at the start and whenever\n"
    "                    the modems are read again (never while ModemManager runs)\n"
    "  --registry FILE   a registry fixture file instead of this machine (read once:\n"
    "                    no hotplug and no ModemManager then)\n"
    "  --settle S        seconds a new device must be quiet before it counts, and the\n"
    "                    least time between two lines (change, arrival, removal) of one\n"
    "                    modem, which then carry the latest values (default 1)\n"
    "  --sanitize        mask IMEI, IMSI, ICCID, serial and own numbers (JSON keys stay\n"
    "                    the same; HXWWAN_SANITIZE=1 masks on every run)\n"
    "  --help, --version\n"
    "\n"
    "Example: hxwwan watch --json\n";

}  // namespace

int cmdWatch(int argc, char **argv) {
    hxcli::Options opts("hxwwan watch", kUsage);
    opts.flag("json").flag("sanitize").flag("probe").value("settle").registry();
    if (auto status = opts.parseOptionsOnly(argc, argv)) return *status;
    std::chrono::milliseconds settle{1000};
    if (auto s = opts.get("settle")) {
        char *end = nullptr;
        errno = 0;
        double seconds = std::strtod(s->c_str(), &end);
        if (s->empty() || *end || errno || !(seconds >= 0) || seconds > 3600)
            return opts.usageError("--settle wants seconds from 0 to 3600, not '" + *s + "'");
        settle = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    const bool json = opts.has("json");
    const bool fixture = opts.get("registry").has_value() || hx::settings::registryFixture().has_value();

    // The signals end the loop through a descriptor of their own: the loop's thread
    // alone sees them, and the exit runs the destructors.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) return opts.fail("cannot block signals");
    hx::UniqueFD signals = hx::openSignalDescriptor(stopSignals);
    if (!signals) return opts.fail(std::string("signalfd: ") + std::strerror(errno));
    std::signal(SIGPIPE, SIG_IGN);

    hx::RunLoop &loop = hx::RunLoop::current();
    int status = 0;
    auto stop = [&loop, &status](int code) {
        status = code;
        loop.stop();
    };
    auto signalSource = hx::makeDescriptorSource(signals.get(), hx::kReadable, [&](short) { stop(0); });
    loop.addSource(signalSource);
    // A pipe whose reader went away (`hxwwan watch | head -1`) says so at once,
    // not at the next event, which may never come.
    auto readerGone = hx::makeDescriptorSource(STDOUT_FILENO, 0, [&](short revents) {
        if (revents & (hx::kFailed | hx::kHungUp)) stop(1);
    });
    loop.addSource(readerGone);

    // Names and values from the modem, the registry and the daemon may hold bytes
    // that act on a terminal or forge a line, wherever it goes (JSON escapes its own).
    const bool escape = !json;
    auto print = [&](const hx::modems::WatchEvent &e) {
        std::string line = json ? hx::modems::formatEventJson(e, hxcli::recordJson) : hx::modems::formatEventText(e);
        if (escape) line = hxcli::escapeForTerminal(line);
        line += '\n';
        // A reader that went away (a closed pipe) ends the watch; nothing is lost
        // that somebody still reads.
        // Never blocked for good: a signal still ends the watch while nobody reads.
        switch (hx::writeUnlessStopped(STDOUT_FILENO, line, signals.get())) {
        case hx::WriteOutcome::Written: break;
        case hx::WriteOutcome::Stopped: stop(0); break;
        case hx::WriteOutcome::Failed: stop(1); break;
        }
    };
    // The probe stays away while ModemManager runs, and while the bus has not yet
    // said whether it does.
    std::unique_ptr<hx::modemmanager::Watch> bus;
    bool busKnown = false, busLost = false;
    hx::modems::ProbeStep probe;
    if (opts.has("probe")) probe = hxcli::commandProbeStep("watch", signals.get(), true);
    auto daemonRunning = [&] { return bus && (!busKnown || busLost || bus->daemonRunning()); };
    hx::modems::ModemWatcher watcher(loop, hxcli::watchHooks(probe, daemonRunning), print,
                                     {.settle = settle, .sanitize = hxcli::sanitizing(opts)});

    std::shared_ptr<hx::UdevMonitor> udev;
    if (!fixture) {
        std::string error;
        udev = hx::UdevMonitor::create([&watcher](const hx::DeviceEvent &e) { watcher.deviceEvent(e); }, &error);
        if (udev)
            loop.addSource(udev);
        else
            std::fprintf(stderr, "hxwwan watch: no hotplug events (%s)\n", hxcli::escapeForTerminal(error).c_str());
    }

    // A fixture stands for the whole machine, as in `hxwwan modems`: no bus then.
    if (!fixture && hx::modemmanager::enabled()) {
        using Update = hx::modemmanager::Watch::Update;
        using Bus = hx::modems::ModemWatcher::Bus;
        std::string error;
        bus = hx::modemmanager::Watch::create(
            loop,
            [&](Update u, const std::string &path) {
                if (u == Update::Ready || u == Update::DaemonUp || u == Update::DaemonDown) busKnown = true;
                if (u == Update::BusLost) busLost = true;
                switch (u) {
                case Update::Ready: watcher.start(bus->modems()); break;
                case Update::DaemonUp: watcher.busUpdate(Bus::Started, bus->modems()); break;
                case Update::DaemonDown: watcher.busUpdate(Bus::Stopped, bus->modems()); break;
                case Update::NoAnswer:
                    std::fprintf(stderr, "hxwwan watch: %s (%s); asking again\n",
                                 bus->daemonRunning() ? "ModemManager did not list its modems"
                                                      : "the bus did not say whether ModemManager runs",
                                 hxcli::daemonText(bus->failure(), hxcli::sanitizing(opts)).c_str());
                    break;
                case Update::BusLost:
                    std::fprintf(stderr, "hxwwan watch: lost the system bus; following hotplug only\n");
                    // Before it ever answered there is nothing to take back: begin without it.
                    if (watcher.started())
                        watcher.busUpdate(Bus::Stopped, {});
                    else
                        watcher.start();
                    break;
                case Update::Changed:
                    if (const auto *modem = bus->modem(path)) watcher.busChanged(*modem);
                    break;
                // One modem each: a flood of arrivals must not copy all of them each time.
                case Update::Added:
                    if (const auto *modem = bus->modem(path)) watcher.busAdded(*modem);
                    break;
                case Update::Removed: watcher.busRemoved(path); break;
                case Update::StateChanged:
                    if (const auto *modem = bus->modem(path)) watcher.busState(*modem);
                    break;
                default: watcher.busUpdate(Bus::Modems, bus->modems()); break;
                }
            },
            &error);
        if (!bus) std::fprintf(stderr, "hxwwan watch: not following ModemManager (%s)\n",
                                  hxcli::daemonText(error, hxcli::sanitizing(opts)).c_str());
    }
    if (!bus) watcher.start();

    loop.run();

    // Everything this command attached leaves the loop before it goes.
    bus.reset();
    if (udev) loop.removeSource(udev);
    loop.removeSource(signalSource);
    loop.removeSource(readerGone);
    return status;
}
