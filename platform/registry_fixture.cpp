// Fixture registry: loading and checking the JSON file, and the backend over it.
#include "platform/registry_fixture.h"

#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "platform/event_fd.h"
#include "platform/file_read.h"
#include "platform/registry.h"

namespace hx::registry::fixture {

namespace {

using nlohmann::json;

// parse_error gives a byte offset; people read lines and columns.
std::string positionOf(const std::string &text, size_t byte) {
    // Gives the line and column, both from 1, by walking the bytes that come before the fault.
    // Columns count bytes, so a multi-byte UTF-8 character advances the column by more than one.
    size_t line = 1, column = 1;
    size_t end = byte == 0 ? 0 : std::min(byte - 1, text.size());
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// nlohmann's message carries its own prefix and position; keep only the reason,
// and not all of it: it quotes the offending token, which may be the whole file.
std::string reasonOf(const json::parse_error &e) {
    constexpr size_t kMaxReason = 160;
    std::string what = e.what();
    auto colon = what.find("syntax error");
    if (colon != std::string::npos) what = what.substr(colon);
    // Keeps 157 characters and adds three dots, so a shortened reason is exactly 160 long.
    if (what.size() > kMaxReason) what = what.substr(0, kMaxReason - 3) + "...";
    return what;
}

// Levels of objects and arrays in the whole file, and the values it holds. Both
// are refused before the parser builds anything: a file of brackets alone would
// otherwise become a tree of gigabytes before its depth was looked at, and each
// value costs some hundred bytes once parsed (3 MB of "{}," is a million values).
// (nlohmann's parser callback could stop it too, but its parser removes discarded
// values by a walk over the parent at every object's end, which makes a long list
// of objects quadratic.)
constexpr int kMaxNesting = 512;
constexpr size_t kMaxValues = 1'000'000;

struct Scan {
    size_t tooDeepAt;   // the text's size when never too deep
    size_t tooManyAt;   // the text's size when never too many values
};

// Where the nesting first goes past the limit, and where the values do. Exact for
// JSON (every value is the top one, or follows a container's opening or a comma);
// in text that is not, the parser finds the fault where this finds none.
Scan scanText(const std::string &text) {
    Scan scan{text.size(), text.size()};
    int depth = 0;
    size_t values = 0;
    bool inString = false, escaped = false, opened = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        // The first thing after an opening bracket is a value (or a key) unless
        // the container is empty.
        if (opened && c != ']' && c != '}') ++values;
        opened = false;
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            opened = true;
            if (++depth > kMaxNesting) {
                scan.tooDeepAt = i;
                return scan;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            ++values;
        }
        if (values >= kMaxValues && scan.tooManyAt == text.size()) scan.tooManyAt = i;
    }
    return scan;
}

// Accepts a null `error`, which is how makeBackend() loads a file without wanting the message.
bool fail(std::string *error, const std::string &name, const std::string &fault) {
    if (error) *error = name + ": " + fault;
    return false;
}

EntryPtr usbEntry(const json &element) {
    auto e = std::make_shared<Entry>();
    e->className = registry::kUSBDeviceClass;
    if (element.is_null()) {
        e->properties = Dictionary::make();
        e->copyable = false;
    } else {
        // The fallback keeps the rule that an entry's `properties` is never null, which matching
        // relies on.
        e->properties = as<Dictionary>(fromJson(element));
        if (!e->properties) e->properties = Dictionary::make();
    }
    return e;
}

EntryPtr serialEntry(const json &element) {
    if (element.is_null()) {
        auto e = makeSerialClientEntry(std::nullopt, std::nullopt);
        e->copyable = false;
        return e;
    }
    auto text = [&](const char *key) -> std::optional<std::string> {
        auto it = element.find(key);
        // parse() has already refused other types for these keys, so what ends up as nullopt here
        // is a missing key or a null value.
        return it != element.end() && it->is_string() ? std::optional(it->get<std::string>()) : std::nullopt;
    };
    return makeSerialClientEntry(text("name"), text("path"));
}

}  // namespace

std::optional<Contents> parse(const std::string &text, const std::string &name, std::string *error) {
    const Scan scan = scanText(text);
    if (scan.tooDeepAt < text.size()) {
        fail(error, name,
             "nested deeper than " + std::to_string(kMaxNesting) + " levels at " + positionOf(text, scan.tooDeepAt + 1));
        return std::nullopt;
    }
    if (scan.tooManyAt < text.size()) {
        fail(error, name,
             "holds more than " + std::to_string(kMaxValues) + " values (at " + positionOf(text, scan.tooManyAt + 1) + ")");
        return std::nullopt;
    }
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::parse_error &e) {
        fail(error, name, "not JSON: " + reasonOf(e) + " at " + positionOf(text, e.byte));
        return std::nullopt;
    } catch (const json::out_of_range &) {
        // nlohmann's message quotes the whole number, which may be megabytes long.
        fail(error, name, "not usable JSON: a number is too large for a double");
        return std::nullopt;
    } catch (const json::exception &) {
        fail(error, name, "not usable JSON");
        return std::nullopt;
    }
    if (!doc.is_object()) {
        fail(error, name, "the top level is not an object");
        return std::nullopt;
    }
    Contents out;
    for (const char *list : {"usb", "serial"}) {
        auto it = doc.find(list);
        if (it == doc.end() || it->is_null()) continue;
        if (!it->is_array()) {
            fail(error, name, std::string("\"") + list + "\" is not an array");
            return std::nullopt;
        }
        const bool usb = std::strcmp(list, "usb") == 0;
        for (size_t i = 0; i < it->size(); ++i) {
            const json &element = (*it)[i];
            std::string where = std::string(list) + "[" + std::to_string(i) + "]";
            if (!element.is_object() && !element.is_null()) {
                fail(error, name, where + " is neither an object nor null");
                return std::nullopt;
            }
            if (!usb && element.is_object()) {
                for (const char *key : {"name", "path"}) {
                    auto k = element.find(key);
                    // A null value is an absent property, as everywhere in the file.
                    if (k != element.end() && !k->is_string() && !k->is_null()) {
                        fail(error, name, where + "." + key + " is not a string");
                        return std::nullopt;
                    }
                }
            }
            try {
                (usb ? out.usb : out.serial).push_back(usb ? usbEntry(element) : serialEntry(element));
            } catch (const std::runtime_error &e) {
                fail(error, name, where + " is " + e.what());
                return std::nullopt;
            }
        }
    }
    return out;
}

std::optional<Contents> load(const std::string &path, std::string *error, std::string *textRead) {
    std::string reason;
    auto text = readFileOnce(path, kMaxFixtureBytes, FileKinds::RegularOrPipe, &reason);
    if (!text) {
        fail(error, path, reason);
        return std::nullopt;
    }
    auto contents = parse(*text, path, error);
    // The text is moved out only after parsing has succeeded, since parse() reads it; on failure
    // `*textRead` is left as it was.
    if (contents && textRead) *textRead = std::move(*text);
    return contents;
}

// What one watcher has not yet taken, and the eventfd that says so.
struct FixtureBackend::Channel {
    Mutex mutex;
    std::deque<EntryPtr> pending GUARDED_BY(mutex);
    EventFd ready;  // readable while `pending` holds something
};

namespace {

// Holds the owning reference to a Channel, whose type is private to FixtureBackend and so is kept
// as void. The backend has just a weak reference: destroying the watcher lets the channel go.
// `fd_` and the raw pointer inside `take_` are valid because `keep_` lives as long as they do.
class ChannelWatcher final : public Watcher {
public:
    explicit ChannelWatcher(std::shared_ptr<void> keep, int fd, std::function<std::vector<EntryPtr>()> take)
        : keep_(std::move(keep)), fd_(fd), take_(std::move(take)) {}
    int descriptor() const override { return fd_; }
    std::vector<EntryPtr> drain() override { return take_(); }

private:
    std::shared_ptr<void> keep_;
    int fd_;
    std::function<std::vector<EntryPtr>()> take_;
};

}  // namespace

std::vector<EntryPtr> FixtureBackend::enumerate(const std::string &className) {
    MutexLocker lock(mutex_);
    if (className == registry::kUSBDeviceClass) return contents_.usb;
    if (className == registry::kSerialClientClass) return contents_.serial;
    return {};
}

std::unique_ptr<Watcher> FixtureBackend::createWatcher() {
    auto channel = std::make_shared<Channel>();
    if (!channel->ready.isValid()) return nullptr;
    {
        MutexLocker lock(mutex_);
        channels_.push_back(channel);
    }
    Channel *c = channel.get();
    return std::make_unique<ChannelWatcher>(channel, c->ready.descriptor(), [c] {
        MutexLocker lock(c->mutex);
        c->ready.drain();
        std::vector<EntryPtr> out(c->pending.begin(), c->pending.end());
        c->pending.clear();
        return out;
    });
}

void FixtureBackend::plug(EntryPtr entry) {
    std::vector<std::shared_ptr<Channel>> channels;
    {
        MutexLocker lock(mutex_);
        (entry->className == registry::kSerialClientClass ? contents_.serial : contents_.usb).push_back(entry);
        for (auto it = channels_.begin(); it != channels_.end();) {
            if (auto c = it->lock()) {
                channels.push_back(std::move(c));
                ++it;
            } else {
                it = channels_.erase(it);
            }
        }
    }
    for (auto &c : channels) {
        MutexLocker lock(c->mutex);
        c->pending.push_back(entry);
        c->ready.wake();
    }
}

std::shared_ptr<Backend> makeBackend(const std::string &path) {
    auto contents = load(path, nullptr);
    return std::make_shared<FixtureBackend>(contents ? std::move(*contents) : Contents{});
}

bool plugUSBEntry(DictionaryPtr properties) {
    // The cast gives null for any backend other than the fixture one, which is how the live
    // registry is told apart.
    auto backend = std::dynamic_pointer_cast<FixtureBackend>(currentBackend());
    if (!backend) return false;
    auto e = std::make_shared<Entry>();
    e->className = registry::kUSBDeviceClass;
    e->copyable = properties != nullptr;
    // The deep copy keeps later changes by the caller out of an entry that enumerations and
    // watchers share.
    e->properties = properties ? as<Dictionary>(properties->deepCopy()) : Dictionary::make();
    backend->plug(std::move(e));
    return true;
}

}  // namespace hx::registry::fixture
