// The QMI session behind readQmi, over a transport that is already open, for the
// tests' scripted peers and for callers that hold the descriptor themselves.
//
// One thread, one transport; blocking within the bounds of `options`.
#pragma once

#include <optional>
#include <string>

#include "wwanproto/readings.h"
#include "wwanproto/transport.h"

namespace hx::wwan::qmi {

// How long the client ids' releases may take once the queries ended (for whatever
// reason): their own bound (at most this, the per-request bound and a quarter of the
// per-modem bound), so that a cancelled or out-of-time session still gives its ids
// back. It is kept back from the queries' time: the whole session stays within the
// per-modem bound.
inline constexpr std::chrono::milliseconds kReleaseBound{1000};

// Runs the queries of a record over `transport`. With `proxyDevicePath`, the
// transport is qmi-proxy's socket and the session first asks it to open that device
// (and then waits for one CTL Get Version Info to be answered: see settleProxy).
// Allocates one client id per service it needs (UIM, DMS, NAS, WDS) and releases
// every one before it returns, also one whose allocation was answered late. A
// refused message costs its own values only. The ICCID is the active slot's where
// UIM Get Slot Status gives it, and DMS UIM Get ICCID is then not asked.
Result readQmiOver(Transport &transport, const std::optional<std::string> &proxyDevicePath, const Options &options);

}  // namespace hx::wwan::qmi
