// The modem records as the commands that follow or export them need them: the
// gathering with the bundle's country table, the hooks of the watcher, and one
// record's JSON form.
#pragma once

#include <functional>
#include <string>

#include "modems/gather.h"
#include "modems/modem_record.h"
#include "modems/watch.h"

namespace hxcli {

// Every modem now, as `hxwwan modems` gathers them (countries from the bundle),
// probed with `probe` when it is set.
hx::modems::Gathered gatherModems(hx::modems::ProbeStep probe = {});

// What the watcher needs: the registry alone, and ModemManager's modems added to it.
// With `probe`, the local records are probed, told that ModemManager runs when
// `daemonRunning` says so (then nothing is probed).
hx::modems::ModemWatcher::Hooks watchHooks(hx::modems::ProbeStep probe = {}, std::function<bool()> daemonRunning = {});

// The probe step of a command (`modems`, `watch`, `metrics` with --probe): each
// modem not probed is one stderr line "hxwwan COMMAND: MODEM: why", escaped for a
// terminal; `once`: a line already told is not told again. `cancelFd` as in
// probe::Options.
hx::modems::ProbeStep commandProbeStep(const char *command, int cancelFd, bool once = false);

// A whole record as one JSON object on one line, as in `hxwwan modems --json`.
std::string recordJson(const hx::modems::ModemRecord &record);

}  // namespace hxcli
