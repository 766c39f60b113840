// The contract between the registry front (handles, ports, iterators) and its
// backends (fixture file, libudev). Internal to libhxplatform.
//
// Threads: a backend is shared by every master port made while it was selected;
// enumerate() and createWatcher() may be called from any thread. A Watcher is used
// by one notification port, under that port's lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace hx::registry {

// A snapshot of one registry entry. `properties` is what matching looks at; it is
// never null. When `copyable` is false, the entry's properties cannot be read by
// callers (entryCreateProperties fails, entryCreateProperty gives null).
struct Entry {
    std::string className;
    DictionaryPtr properties;
    bool copyable = true;
};
using EntryPtr = std::shared_ptr<const Entry>;

// A serial-client entry as both backends publish it: the stream type, and the base
// name and dial-out path where they are known.
std::shared_ptr<Entry> makeSerialClientEntry(std::optional<std::string> name, std::optional<std::string> path);

// Later arrivals for one notification port. descriptor() becomes readable when
// something arrived; drain() takes what arrived (possibly nothing) and clears the
// readiness. The descriptor is owned by the watcher.
class Watcher {
public:
    virtual ~Watcher() = default;
    virtual int descriptor() const = 0;
    virtual std::vector<EntryPtr> drain() = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Every entry of the class, in the order the registry delivers them.
    virtual std::vector<EntryPtr> enumerate(const std::string &className) = 0;
    // A watcher for entries published from now on; null when the backend cannot watch.
    virtual std::unique_ptr<Watcher> createWatcher() = 0;
};

// The backend selected now (fixture or live); created on first use after each
// selection and shared until the next selection.
std::shared_ptr<Backend> currentBackend();
// Forgets any selectFixture() choice, so that the setting decides again (tests).
void clearSelection();

}  // namespace hx::registry
