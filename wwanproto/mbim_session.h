// The one-session reader of an MBIM port behind readMbim, on a transport already
// open (the seam for tests: one end of a socketpair).
//
// Straight to the device (endpoint.viaProxy false): OPEN, the queries, CLOSE, since
// a device answers commands only between them. OPEN and CLOSE reset the device's
// session for every client, so the caller must never go straight to a node another
// process holds (ModemManager, mbim-proxy, mbimcli): that is what viaProxy is for.
// Through mbim-proxy (viaProxy true): the proxy-control configuration naming
// endpoint.devicePath first, then the queries; the proxy keeps the device open, so
// this session sends neither OPEN nor CLOSE.
//
// One request in flight; each bounded by options.perRequest, the whole session by
// options.perModem (a CLOSE owed to the device is still sent, briefly bounded, also
// when cancelled). A query the device refuses or leaves unanswered costs only its
// own values and is named in Result::refused. One thread.
#pragma once

#include "wwanproto/readings.h"
#include "wwanproto/transport.h"

namespace hx::wwan::mbim {

Result readOver(Transport &transport, const Endpoint &endpoint, const Options &options);

// The proxy-control configuration's information buffer: {DevicePath (offset,
// size), u32 Timeout in seconds, the path in UTF-16LE, padded to 4}.
std::vector<uint8_t> proxyConfiguration(const std::string &devicePath, uint32_t timeoutSeconds);

}  // namespace hx::wwan::mbim
