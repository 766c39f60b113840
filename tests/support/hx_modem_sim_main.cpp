// hxwwan-modem-sim: a scripted modem on a pseudo-terminal for demos of `hxwwan at`.
// Prints the slave's path, then serves until SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "modem_sim.h"

namespace {

void usage(FILE *out) {
    std::fputs(
        "usage: hxwwan-modem-sim [--no-echo] [--profile VENDOR] [--answers FILE]\n"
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
        "  hxwwan-modem-sim --answers answers\n",
        out);
}

}  // namespace

int main(int argc, char **argv) {
    hxtest::ModemSim::Options options;
    std::string answers, profile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--no-echo") {
            options.echo = false;
        } else if (arg == "--profile" && i + 1 < argc) {
            profile = argv[++i];
        } else if (arg == "--answers" && i + 1 < argc) {
            answers = argv[++i];
        } else {
            std::fprintf(stderr, "hxwwan-modem-sim: bad argument '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }

    // Block the signals before the serving thread exists, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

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
