// The fixture backend: a registry read from a JSON file (tests, demos, simulation).
//
// File format: {"usb": [ {properties} | null, ... ], "serial": [ {"name": s, "path": s} | null, ... ]}.
// A usb element is one USB device entry with those properties (null: an entry whose
// properties cannot be copied; a null property value is an absent property); a
// serial element is one serial-port client (a null "name" or "path" is a missing
// one). A missing or null list is an empty one.
// Threads: everything here may be called from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/registry_backend.h"

namespace hx::registry::fixture {

struct Contents {
    std::vector<EntryPtr> usb;
    std::vector<EntryPtr> serial;
};

// The largest fixture read; anything longer is refused rather than held in memory.
inline constexpr size_t kMaxFixtureBytes = 64 * 1024 * 1024;

// Reads a fixture file once (a regular file, or a pipe to its end: a FIFO whose
// writer has not come yet is waited for, at most kWriterWait), then parses what was
// read. nullopt with a one-line message naming the file and the fault (line and
// column for a syntax error, or for nesting past 512 levels, which is refused while
// parsing) when it cannot be opened or read, is a folder, a device or a socket,
// holds more than kMaxFixtureBytes, or is not a usable fixture. With `textRead`, a usable file's
// text is stored there too.
std::optional<Contents> load(const std::string &path, std::string *error, std::string *textRead = nullptr);
// Parses fixture text; `name` is the file name used in messages.
std::optional<Contents> parse(const std::string &text, const std::string &name, std::string *error);

class FixtureBackend final : public Backend {
public:
    explicit FixtureBackend(Contents contents) : contents_(std::move(contents)) {}
    std::vector<EntryPtr> enumerate(const std::string &className) override;
    std::unique_ptr<Watcher> createWatcher() override;
    // Adds an entry as if it had just been published: later enumerations include it
    // and every watcher made before sees it arrive.
    void plug(EntryPtr entry);

private:
    struct Channel;
    Mutex mutex_;
    Contents contents_ GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<Channel>> channels_ GUARDED_BY(mutex_);
};

// The backend for a fixture path; an unusable file gives a registry with no entries.
std::shared_ptr<Backend> makeBackend(const std::string &path);

// Test hook: publishes a USB device entry with these properties (null: one whose
// properties cannot be copied) in the fixture registry selected now. False, and
// nothing done, when the live registry is selected.
bool plugUSBEntry(DictionaryPtr properties);

}  // namespace hx::registry::fixture
