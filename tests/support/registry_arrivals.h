// Registry notifications in tests: draining an iterator, a callback that collects
// what arrives, and a bounded wait for a notification port's source.
//
// Threads: the test's; a RegistryArrivals is filled on the thread that delivers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/run_loop.h"
#include "platform/value.h"

namespace hxtest {

// The properties of every entry left in `iterator`, in order (null for an entry
// whose properties cannot be read); each entry is released (a failed release fails
// the test).
std::vector<hx::DictionaryPtr> drainEntries(hx::registry::Handle iterator);

// What collectArrivals was given: every arrived entry's properties, and the calls.
struct RegistryArrivals {
    std::vector<hx::DictionaryPtr> entries;
    int calls = 0;
    // `key` of each entry as text: "null" for an entry that could not be read, "?"
    // for one without the key.
    std::vector<std::string> texts(const std::string &key) const;
};

// A notification callback for addMatchingNotification; `context` is a
// RegistryArrivals. Drains the iterator into it.
void collectArrivals(void *context, hx::registry::Handle iterator);

// Registers `arrivals` for USB devices published on `port` and takes in the
// present ones at once, as a caller does right after registering. The iterator
// (the caller releases it), or 0 with nothing registered when the port refuses.
hx::registry::Handle watchUSBArrivals(hx::registry::NotificationPort *port, RegistryArrivals *arrivals);

// Waits up to `timeoutMs` for the source's descriptor to be readable, then lets the
// source deliver; false, with nothing delivered, when nothing came in that time.
bool deliverArrivals(const std::shared_ptr<hx::RunLoopSource> &source, int timeoutMs = 10000);

}  // namespace hxtest
