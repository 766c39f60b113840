// Platform-layer settings: one Linux default each, overridable through HXWWAN_*
// environment variables (read with secure_getenv, so set-id programs ignore them).
// A variable that is set is used exactly as given; an empty value counts as unset.
//
// | Setting                                | Variable                         | Linux default                         |
// |----------------------------------------|----------------------------------|---------------------------------------|
// | registry fixture file (unset: live)    | HXWWAN_REGISTRY                  | unset                                 |
// | driver-status tool                     | HXWWAN_DRIVERSTAT                | hx-driverstat of the build/install tree|
// | WWAN support driver identifier         | HXWWAN_WWAN_DRIVER_ID            | "qmi_wwan"                            |
// | WWAN support driver bundle path        | HXWWAN_WWAN_DRIVER_PATH          | "/sys/module/qmi_wwan"                |
// | internal-modem serial driver identifier| HXWWAN_INTERNAL_MODEM_DRIVER_ID  | "option"                              |
// | open-files lister                      | HXWWAN_LSOF                      | "/usr/sbin/lsof", else /usr/bin, /bin |
// | the lister's time limit, whole seconds  | HXWWAN_LSOF_TIMEOUT              | 10 (a value that is not a number: 10) |
// | the driver-status tool's time limit, s  | HXWWAN_DRIVERSTAT_TIMEOUT        | 5 (a value that is not a number: 5)   |
// | modem preferences file                 | HXWWAN_MODEM_PREFS               | "/var/db/modem.prefs"                 |
// | ask ModemManager ("off", "0", "no", "false": never) | HXWWAN_MODEMMANAGER | on                             |
// | mask identifiers in every output       | HXWWAN_SANITIZE                  | off ("0", "no", "false", "off": off)  |
// | folder of the UUCP lock files          | HXWWAN_LOCK_DIR                  | "/var/lock"                           |
// | probe AT ports in hosts ("1", "yes", "true", "on": on) | HXWWAN_PROBE     | off                                   |
//
// The registry's class and property names are fixed and live with the registry
// (platform/registry.h).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace hx::settings {

// The value of an HXWWAN_* variable, or nullopt when unset or empty.
std::optional<std::string> environment(const char *name);

std::optional<std::string> registryFixture();
std::string driverStatusToolPath();
std::string wwanDriverIdentifier();
std::string wwanDriverBundlePath();
std::string internalModemDriverIdentifier();
std::string lsofPath();
// How long the open-files lister may run before it is killed.
std::chrono::seconds lsofTimeLimit();
// How long the driver-status tool may run before it is killed.
std::chrono::seconds driverStatusTimeLimit();
// Where lsofPath looks when HXWWAN_LSOF is unset, in order.
const std::vector<std::string> &lsofCandidates();
// The first of `candidates` that exists, else the first one (empty for none).
std::string firstExisting(const std::vector<std::string> &candidates);
std::string modemPrefsPath();
bool modemManagerEnabled();
// HXWWAN_SANITIZE: on when set to anything but "0", "no", "false" or "off", so that a
// misspelt "yes" never shows identifiers a host asked to hide.
bool sanitizeIdentifiers();
std::string lockDirectory();
// HXWWAN_PROBE: on only when set to "1", "yes", "true" or "on": probing opens the
// modem's ports, so a misspelt value leaves it off. ASCII case is ignored here and
// in the other switches.
bool probeInHosts();

// HXWWAN_FIFO_WAIT: how long a fixture FIFO whose writer has not come yet is waited
// for, in seconds (fractions allowed, at most a day); unset or not a number: 5 s.
std::chrono::milliseconds fifoWriterWait();

}  // namespace hx::settings
