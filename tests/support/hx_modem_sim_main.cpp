// hxwwan-modem-sim: a scripted modem on a pseudo-terminal for demos of `hxwwan at`,
// or with --protocol qmi|mbim a QMI or MBIM modem. Prints the slave's path, then
// serves until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "modem_sim.h"
#include "wwan_sim.h"

namespace {

void usage(FILE *out) {
    std::fputs(
        "usage: hxwwan-modem-sim [--no-echo] [--profile VENDOR] [--answers FILE]\n"
        "       hxwwan-modem-sim --protocol qmi|mbim [--profile NAME] [--delay-ms N]\n"
        "                        [--split-bytes] [--indications] [--log FILE]\n"
        "                        [--max-clients N] [--max-transfer BYTES]\n"
        "Serves a simulated modem on a new pseudo-terminal, prints its path and runs\n"
        "until interrupted or its pty is gone (an !hangup answer). Built-in answers: AT, ATZ, ATE0, ATE1, ATI, AT+CGMI, AT+CGMM,\n"
        "AT+CGMR, AT+CGSN, AT+CIMI, AT+CSQ, AT+CPIN?, AT+CPIN=..., AT+COPS?, AT+CREG?,\n"
        "and what\n"
        "hxwwan modems --probe asks (AT+CFUN?, AT+CESQ, AT+CEREG?, AT+CGREG?, the\n"
        "ICCID through AT+CRSM=176,12258,0,0,10); anything else\n"
        "gets ERROR.\n"
        "VENDOR: quectel, sierra, telit, simcom or ublox: that vendor's identity and its\n"
        "serving-cell, neighbour, carrier and temperature answers, which hxwwan modems\n"
        "--probe shows as the radio block.\n"
        "FILE: one answer per line, COMMAND<TAB>REPLY, REPLY with \\r \\n \\t \\\\ \\xNN,\n"
        "or !silent (no answer) or !hangup; '#' starts a comment line. An entry whose\n"
        "COMMAND ends in '=' answers every command that begins with it.\n"
        "example:\n"
        "  printf 'AT+CSQ\\t\\\\r\\\\n+CSQ: 31,99\\\\r\\\\n\\\\r\\\\nOK\\\\r\\\\n\\n' > answers\n"
        "  hxwwan-modem-sim --answers answers\n"
        "\n"
        "--protocol qmi|mbim serves a QMI (QMUX) or MBIM modem instead (default: at).\n"
        "NAME: lte (default), 5g-nsa, no-sim, pin-locked or two-slots-esim; the values\n"
        "of each are in hxwwan-modem-sim(1). --delay-ms N delays every answer,\n"
        "--split-bytes writes answers one byte at a time, --indications sends an\n"
        "indication before every answer, --log FILE writes a line for every frame in\n"
        "and out. --max-clients N: QMI client ids per service (16); --max-transfer:\n"
        "the MBIM device's largest message (4096), longer answers go in fragments.\n"
        "  qmicli -d \"$(hxwwan-modem-sim --protocol qmi | head -1)\" --device-open-qmi --dms-get-ids\n",
        out);
}


// A whole decimal number in [low, high], or -1.
long number(const char *text, long low, long high) {
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return -1;
    return v;
}

int serveWwan(const hxtest::WwanSim::Options &options, sigset_t *stopSignals);

}  // namespace

int main(int argc, char **argv) {
    hxtest::ModemSim::Options options;
    hxtest::WwanSim::Options wwan;
    std::string answers, profile, protocol = "at";
    bool atOnly = false, wwanOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--no-echo") {
            options.echo = false;
            atOnly = true;
        } else if (arg == "--protocol" && hasValue) {
            protocol = argv[++i];
        } else if ((arg == "--delay-ms" || arg == "--max-clients" || arg == "--max-transfer") && hasValue) {
            const long v = arg == "--delay-ms"      ? number(argv[i + 1], 0, 60000)
                           : arg == "--max-clients" ? number(argv[i + 1], 1, 254)
                                                    : number(argv[i + 1], 64, 65536);
            if (v < 0) {
                std::fprintf(stderr, "hxwwan-modem-sim: bad %s '%s' (see --help)\n", arg.c_str(), argv[i + 1]);
                return 2;
            }
            ++i;
            if (arg == "--delay-ms") wwan.delayMs = static_cast<int>(v);
            if (arg == "--max-clients") wwan.maxClients = static_cast<int>(v);
            if (arg == "--max-transfer") wwan.maxTransfer = static_cast<uint32_t>(v);
            wwanOnly = true;
        } else if (arg == "--split-bytes") {
            wwan.splitBytes = wwanOnly = true;
        } else if (arg == "--indications") {
            wwan.indications = wwanOnly = true;
        } else if (arg == "--log" && hasValue) {
            wwan.logPath = argv[++i];
            wwanOnly = true;
        } else if (arg == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (arg == "--answers" && i + 1 < argc) {
            answers = argv[++i];
            atOnly = true;
        } else {
            std::fprintf(stderr, "hxwwan-modem-sim: bad argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }
    if (protocol != "at" && protocol != "qmi" && protocol != "mbim") {
        std::fprintf(stderr, "hxwwan-modem-sim: no protocol '%s' (at, qmi, mbim)\n", protocol.c_str());
        return 2;
    }
    if (protocol == "at" && wwanOnly) {
        std::fprintf(stderr, "hxwwan-modem-sim: --delay-ms, --split-bytes, --indications, --log, --max-clients and "
                             "--max-transfer need --protocol qmi or mbim\n");
        return 2;
    }
    if (protocol != "at" && atOnly) {
        std::fprintf(stderr, "hxwwan-modem-sim: --no-echo and --answers are for the AT modem only\n");
        return 2;
    }

    // Block the signals before the serving thread exists, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (protocol != "at") {
        wwan.protocol = protocol == "qmi" ? hxtest::WwanSim::Protocol::Qmi : hxtest::WwanSim::Protocol::Mbim;
        if (!profile.empty()) wwan.profile = profile;
        if (!hxtest::WwanSim::hasProfile(wwan.profile)) {
            std::string names;
            for (const auto &name : hxtest::WwanSim::profiles()) names += (names.empty() ? "" : ", ") + name;
            std::fprintf(stderr, "hxwwan-modem-sim: no %s profile '%s' (%s)\n", protocol.c_str(), wwan.profile.c_str(),
                         names.c_str());
            return 2;
        }
        return serveWwan(wwan, &stopSignals);
    }

    hxtest::ModemSim sim(options);
    sim.loadStandardReplies();
    sim.loadProbeReplies();
    if (!profile.empty() && !sim.loadVendorProfile(profile)) {
        std::fprintf(stderr, "hxwwan-modem-sim: no profile '%s' (quectel, sierra, telit, simcom, ublox)\n", profile.c_str());
        return 2;
    }
    std::string error;
    if (!answers.empty() && !sim.loadReplies(answers, &error)) {
        std::fprintf(stderr, "hxwwan-modem-sim: %s\n", error.c_str());
        return 2;
    }
    if (!sim.start()) {
        std::fprintf(stderr, "hxwwan-modem-sim: %s\n", sim.error().c_str());
        return 1;
    }
    std::printf("%s\n", sim.slavePath().c_str());
    std::fflush(stdout);
    // Once the pty is gone there is nothing left to serve: end as a signal would.
    std::thread closed([&sim] {
        sim.waitUntilClosed();
        ::kill(::getpid(), SIGTERM);
    });
    int sig = 0;
    sigwait(&stopSignals, &sig);
    sim.stop();
    closed.join();
    return 0;
}

namespace {

int serveWwan(const hxtest::WwanSim::Options &options, sigset_t *stopSignals) {
    hxtest::WwanSim sim(options);
    if (!sim.start()) {
        std::fprintf(stderr, "hxwwan-modem-sim: %s\n", sim.error().c_str());
        return 1;
    }
    std::printf("%s\n", sim.slavePath().c_str());
    std::fflush(stdout);
    std::thread closed([&sim] {
        sim.waitUntilClosed();
        ::kill(::getpid(), SIGTERM);
    });
    int sig = 0;
    sigwait(stopSignals, &sig);
    sim.stop();
    closed.join();
    return 0;
}

}  // namespace
