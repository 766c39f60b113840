// ModemManager over a private sd-bus connection, never activating the daemon.
#include "platform/modemmanager.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/modemmanager_message.h"
#include "platform/settings.h"

namespace hx::modemmanager {

namespace {

using Clock = std::chrono::steady_clock;

struct BusClose {
    void operator()(sd_bus *bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message *m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// One call in flight. The slot is dropped before the connection goes. Each reply
// counts down the calls still out, so that waiting for many costs no scan of them.
struct Call {
    sd_bus_slot *slot = nullptr;
    MessagePtr reply;
    size_t *outstanding = nullptr;
    // Dropping the slot cancels a call still in flight, so onReply cannot run later with a pointer
    // to a destroyed Call. A null slot, left when sending failed, is accepted.
    ~Call() { sd_bus_slot_unref(slot); }
};

int onReply(sd_bus_message *m, void *userdata, sd_bus_error *) {
    auto *call = static_cast<Call *>(userdata);
    if (!call->reply && call->outstanding) --*call->outstanding;
    call->reply.reset(sd_bus_message_ref(m));
    return 0;
}

uint64_t usec(Clock::duration d) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    // At least 1: sd-bus takes a call timeout of 0 as its default, so time already used up must
    // not become a long wait. A limit of -3 ms gives 1.
    return us > 0 ? static_cast<uint64_t>(us) : 1;
}

// Runs the connection until no call is outstanding or the deadline passes.
// False on the deadline or a broken connection (*error says which).
bool pump(sd_bus *bus, const size_t &outstanding, Clock::time_point deadline, int *error) {
    while (outstanding > 0) {
        int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            *error = r;
            return false;
        }
        // A call's own time limit is told by a turn that says it did nothing.
        if (r > 0 || outstanding == 0) continue;
        auto now = Clock::now();
        if (now >= deadline) {
            *error = -ETIMEDOUT;
            return false;
        }
        r = sd_bus_wait(bus, usec(deadline - now));
        if (r < 0 && r != -EINTR) {
            *error = r;
            return false;
        }
    }
    return true;
}

// The outcome an error reply stands for.
Outcome classify(const sd_bus_error *e, std::string *message) {
    *message = std::string(e->name ? e->name : "error") + (e->message ? std::string(": ") + e->message : "");
    // With auto-start off, the bus itself answers with one of these names when nobody owns the
    // daemon's name.
    if (sd_bus_error_has_names(e, SD_BUS_ERROR_NAME_HAS_NO_OWNER, SD_BUS_ERROR_SERVICE_UNKNOWN))
        return Outcome::NotRunning;
    int err = sd_bus_error_get_errno(e);
    // Covers both sd-bus's own timeout, which comes as an error reply, and a missing answer
    // reported by the bus.
    if (err == ETIMEDOUT || sd_bus_error_has_names(e, SD_BUS_ERROR_TIMEOUT, SD_BUS_ERROR_NO_REPLY))
        return Outcome::TimedOut;
    return Outcome::Failed;
}

// The object's index as a number for ordering, so Modem/10 sorts after Modem/9.
bool pathBefore(const ModemInfo &a, const ModemInfo &b) {
    // The kept paths share one prefix, so a shorter path has fewer digits and a smaller index; at
    // equal length, text order is number order. Modem/9 comes before Modem/10, and Modem/10 before
    // Modem/11.
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.path < b.path;
}

// Takes the code with either sign, since sd-bus returns negative errno values.
std::string errnoText(int r) { return std::strerror(r < 0 ? -r : r); }

}  // namespace

const char *outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok: return "ok";
    case Outcome::Disabled: return "disabled";
    case Outcome::NotRunning: return "not running";
    case Outcome::TimedOut: return "timed out";
    case Outcome::Failed: return "failed";
    }
    return "failed";
}

bool enabled() { return settings::modemManagerEnabled(); }

Snapshot gather(const Limits &limits) {
    Snapshot snap;
    if (!enabled()) {
        snap.outcome = Outcome::Disabled;
        snap.message = "HXWWAN_MODEMMANAGER=off";
        return snap;
    }
    const auto deadline = Clock::now() + limits.total;
    sd_bus *raw = nullptr;
    int r = sd_bus_open_system(&raw);
    if (r < 0) {
        snap.outcome = Outcome::NotRunning;
        snap.message = "no system bus: " + errnoText(r);
        return snap;
    }
    std::unique_ptr<sd_bus, BusClose> bus(raw);
    auto perCall = [&] { return std::min<Clock::duration>(limits.perCall, deadline - Clock::now()); };

    size_t outstanding = 1;
    Call objects;
    objects.outstanding = &outstanding;
    sd_bus_message *call = nullptr;
    if ((r = sd_bus_message_new_method_call(bus.get(), &call, kBusName, kManagerPath,
                                            "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")) >= 0) {
        MessagePtr held(call);
        // Without this the bus would start the daemon (and with it a probe of every tty).
        if ((r = sd_bus_message_set_auto_start(call, 0)) >= 0)
            r = sd_bus_call_async(bus.get(), &objects.slot, call, onReply, &objects, usec(perCall()));
    }
    if (r < 0) {
        snap.outcome = Outcome::Failed;
        snap.message = "cannot send: " + errnoText(r);
        return snap;
    }
    int err = 0;
    if (!pump(bus.get(), outstanding, deadline, &err)) {
        snap.outcome = err == -ETIMEDOUT ? Outcome::TimedOut : Outcome::NotRunning;
        snap.message = err == -ETIMEDOUT ? "no answer in time" : "bus connection lost: " + errnoText(err);
        return snap;
    }
    if (const sd_bus_error *e = sd_bus_message_get_error(objects.reply.get())) {
        snap.outcome = classify(e, &snap.message);
        return snap;
    }
    if ((r = readManagedObjects(objects.reply.get(), snap.modems)) < 0) {
        snap.outcome = Outcome::Failed;
        snap.message = "GetManagedObjects: unexpected reply: " + errnoText(r);
        snap.modems.clear();
        return snap;
    }
    std::sort(snap.modems.begin(), snap.modems.end(), pathBefore);

    // Every further question at once: the replies come back in one wait, not one per
    // object. Each SIM object is asked once per modem, however many slots name it.
    struct Question {
        size_t modem = 0;
        Ask ask{AskKind::Cells, {}};
        Call call;
    };
    std::vector<std::unique_ptr<Question>> questions;
    for (size_t i = 0; i < snap.modems.size(); ++i)
        for (auto &ask : followUps(snap.modems[i])) {
            auto q = std::make_unique<Question>();
            q->modem = i;
            q->ask = std::move(ask);
            q->call.outstanding = &outstanding;
            if (sendAsk(bus.get(), q->ask, usec(perCall()), onReply, &q->call, &q->call.slot) < 0) continue;
            ++outstanding;
            questions.push_back(std::move(q));
        }
    snap.outcome = Outcome::Ok;
    if (outstanding > 0 && !pump(bus.get(), outstanding, deadline, &err)) {
        // Cells and bearers that came too late cost only themselves.
        const bool simsIn = std::all_of(questions.begin(), questions.end(), [](const auto &q) {
            return q->ask.kind != AskKind::Sim || q->call.reply;
        });
        if (err != -ETIMEDOUT || !simsIn) {
            snap.outcome = err == -ETIMEDOUT ? Outcome::TimedOut : Outcome::Failed;
            snap.message = err == -ETIMEDOUT ? "SIM: no answer in time" : "SIM: " + errnoText(err);
        }
    }
    for (auto &q : questions) {
        sd_bus_message *reply = q->call.reply.get();
        if (!reply) continue;
        if (const sd_bus_error *e = sd_bus_message_get_error(reply)) {
            // One SIM that vanished or hung leaves that modem without SIM data only;
            // cells and bearers are extras whose failure says nothing of the daemon.
            std::string message;
            if (q->ask.kind == AskKind::Sim && classify(e, &message) == Outcome::TimedOut &&
                snap.outcome == Outcome::Ok) {
                snap.outcome = Outcome::TimedOut;
                snap.message = "SIM: " + message;
            }
            continue;
        }
        takeAnswer(snap.modems[q->modem], q->ask, reply);
    }
    // In slot order, whatever order the replies came in.
    for (auto &modem : snap.modems) orderAnswers(modem);
    return snap;
}

std::optional<std::string> stateName(int32_t state) {
    static const char *const kNames[] = {"initializing", "locked",     "disabled",  "disabling",
                                         "enabling",     "enabled",    "searching", "registered",
                                         "disconnecting", "connecting", "connected"};
    if (state == -1) return "failed";
    // The table starts at state 1, hence the shift: 8 gives kNames[7], "registered". 0 and values
    // outside the range have no name.
    if (state >= 1 && state <= 11) return kNames[state - 1];
    return std::nullopt;
}

std::optional<std::string> stateChangeReasonName(uint32_t reason) {
    switch (reason) {
    case 1: return "user-requested";
    case 2: return "suspend";
    case 3: return "failure";
    default: return std::nullopt;
    }
}

std::optional<std::string> failedReasonName(uint32_t reason) {
    static const char *const kNames[] = {nullptr, "unknown", "sim-missing", "sim-error", "unknown-capabilities",
                                         "esim-without-profiles"};
    if (reason < std::size(kNames) && kNames[reason]) return kNames[reason];
    return std::nullopt;
}

std::optional<std::string> packetServiceStateName(uint32_t state) {
    if (state == 1) return "detached";
    if (state == 2) return "attached";
    return std::nullopt;
}

std::optional<std::string> powerStateName(uint32_t state) {
    switch (state) {
    case 1: return "off";
    case 2: return "low";
    case 3: return "on";
    default: return std::nullopt;
    }
}

std::optional<std::string> registrationStateName(uint32_t state) {
    static const char *const kNames[] = {"idle",
                                         "home",
                                         "searching",
                                         "denied",
                                         nullptr,  // unknown
                                         "roaming",
                                         "home-sms-only",
                                         "roaming-sms-only",
                                         "emergency-only",
                                         "home-csfb-not-preferred",
                                         "roaming-csfb-not-preferred",
                                         "attached-rlos"};
    // The value is the index, so the null entry must stay to hold the later names in place: 5
    // gives "roaming", while 4 and anything from 12 up give nullopt.
    if (state < std::size(kNames) && kNames[state]) return kNames[state];
    return std::nullopt;
}

std::optional<std::string> unlockRequiredName(uint32_t lock) {
    static const char *const kNames[] = {nullptr,        "none",          "sim-pin",       "sim-pin2",
                                         "sim-puk",      "sim-puk2",      "ph-sp-pin",     "ph-sp-puk",
                                         "ph-net-pin",   "ph-net-puk",    "ph-sim-pin",    "ph-corp-pin",
                                         "ph-corp-puk",  "ph-fsim-pin",   "ph-fsim-puk",   "ph-netsub-pin",
                                         "ph-netsub-puk"};
    // 1 gives the word "none", a known answer that no unlock is needed; 0 gives nullopt, as does a
    // value past the table.
    if (lock < std::size(kNames) && kNames[lock]) return kNames[lock];
    return std::nullopt;
}

std::optional<std::string> portTypeName(uint32_t type) {
    static const char *const kNames[] = {nullptr, nullptr, "net", "at", "qcdm", "gps", "qmi", "mbim", "audio", "ignored"};
    // 6 gives "qmi"; the two leading null entries and values from 10 up have no name.
    if (type < std::size(kNames) && kNames[type]) return kNames[type];
    return std::nullopt;
}

std::vector<std::string> accessTechnologyNames(uint32_t mask) {
    static const char *const kNames[] = {"pots",  "gsm",   "gsm-compact", "gprs",  "edge",      "umts",
                                         "hsdpa", "hsupa", "hspa",        "hspa-plus", "1xrtt", "evdo0",
                                         "evdoa", "evdob", "lte",         "5gnr",  "lte-cat-m", "lte-nb-iot"};
    std::vector<std::string> out;
    // Each bit position is an index into the table, and names come out lowest bit first: 0xC000
    // has bits 14 and 15 set and gives "lte" and "5gnr". Bits past the table are ignored, and a
    // mask of 0 gives an empty list.
    for (size_t bit = 0; bit < std::size(kNames); ++bit)
        if (mask & (1u << bit)) out.emplace_back(kNames[bit]);
    return out;
}

std::optional<std::string> bandName(uint32_t band) {
    static const struct {
        uint32_t value;
        const char *name;
    } kGsm[] = {{1, "egsm"}, {2, "dcs"}, {3, "pcs"},  {4, "g850"}, {14, "g450"}, {15, "g480"},
                {16, "g750"}, {17, "g380"}, {18, "g410"}, {19, "g710"}, {20, "g810"}, {256, "any"}};
    for (const auto &b : kGsm)
        if (b.value == band) return std::string(b.name);
    // The first UTRAN bands came in the daemon's own order.
    static const int kUtran[] = {1, 3, 4, 6, 5, 8, 9, 2, 7};
    if (band >= 5 && band <= 13) return "utran-" + std::to_string(kUtran[band - 5]);
    if (band >= 31 && band <= 115) return "lte-" + std::to_string(band - 30);
    // CDMA band classes: BC0-BC4 are 128-132, BC5 onwards 134 (133 is not used).
    if (band >= 128 && band <= 132) return "cdma-bc" + std::to_string(band - 128);
    if (band >= 134 && band <= 148) return "cdma-bc" + std::to_string(band - 129);
    if (band >= 210 && band <= 232) return "utran-" + std::to_string(band - 200);
    if (band >= 301 && band <= 561) return "5gnr-" + std::to_string(band - 300);
    return std::nullopt;
}

std::optional<std::string> cellTypeName(uint32_t type) {
    static const char *const kNames[] = {nullptr, "cdma", "gsm", "umts", "tdscdma", "lte", "5gnr"};
    if (type < std::size(kNames) && kNames[type]) return kNames[type];
    return std::nullopt;
}

std::optional<std::string> simTypeName(uint32_t type) {
    if (type == 1) return "physical";
    if (type == 2) return "esim";
    return std::nullopt;
}

std::optional<std::string> esimStatusName(uint32_t status) {
    if (status == 1) return "no-profiles";
    if (status == 2) return "with-profiles";
    return std::nullopt;
}

}  // namespace hx::modemmanager
