// Bundle resources, string tables and the driver-bundle lookup.
#include "platform/bundle.h"

#include <dlfcn.h>
#include <libintl.h>
#include <filesystem>
#include <set>

#include "platform/file_read.h"
#include "platform/mutex.h"

namespace hx {

namespace fs = std::filesystem;

namespace {

// Finds a plug-in's folder and serves its resource files, display texts and translations. A Bundle
// is made either from a given path or from a code address; its constructor derives the name, reads
// the base string table and binds the gettext domain, and the lookups then only read that state.
// Resource files go through one bounded reader that turns failure into null. driverBundlePath
// stands apart and only tests for a folder under a module root.
bool isRegularFile(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// A resource larger than this is no table of ours.
constexpr size_t kMaxResourceBytes = 16 * 1024 * 1024;

DictionaryPtr readDictionary(const fs::path &file) {
    // Not a stream: its descriptor would not be close-on-exec, and a FIFO put in
    // the bundle would hang the host in open().
    auto text = readFileOnce(file.string(), kMaxResourceBytes, FileKinds::Regular, nullptr);
    if (!text) return nullptr;
    // A parse error thrown for malformed text ends here as null, so a broken table looks the same
    // to callers as a missing one.
    try {
        return as<Dictionary>(fromJsonText(*text));
    } catch (const std::exception &) {
        return nullptr;
    }
}

// bindtextdomain is process-wide; bind each domain once, to the first bundle that
// asks (one bundle per domain in any process).
void bindDomainOnce(const std::string &domain, const std::string &localeDir) {
    static Mutex mutex;
    static std::set<std::string> bound;  // under mutex
    MutexLocker lock(mutex);
    if (!bound.insert(domain).second) return;
    bindtextdomain(domain.c_str(), localeDir.c_str());
    bind_textdomain_codeset(domain.c_str(), "UTF-8");
}

}  // namespace

Bundle::Bundle(std::string path) : path_(std::move(path)) {
    std::string base = fs::path(path_).filename().string();
    // A trailing slash leaves the last path component empty: "/opt/hxwwan.bundle/" takes its name
    // from the parent path, "hxwwan.bundle".
    if (base.empty()) base = fs::path(path_).parent_path().filename().string();
    constexpr std::string_view suffix = ".bundle";
    // Strictly longer, so a folder called just ".bundle" keeps its name instead of ending up with
    // an empty one; "hxwwan.bundle" becomes "hxwwan".
    if (base.size() > suffix.size() && base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
        base.resize(base.size() - suffix.size());
    name_ = base;
    baseTable_ = readDictionary(fs::path(path_) / "Resources" / "Localizable.json");
    fs::path localeDir = fs::path(path_) / "Resources" / "locale";
    std::error_code ec;
    if (!name_.empty() && fs::is_directory(localeDir, ec)) bindDomainOnce(name_, localeDir.string());
}

std::shared_ptr<Bundle> Bundle::atPath(const std::string &path) {
    return std::shared_ptr<Bundle>(new Bundle(path));
}

std::shared_ptr<Bundle> Bundle::containingAddress(const void *address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return nullptr;
    std::error_code ec;
    // Resolves links and relative parts first, so the folder tested below is the one that really
    // holds the object.
    fs::path object = fs::weakly_canonical(fs::path(info.dli_fname), ec);
    if (ec) return nullptr;
    fs::path dir = object.parent_path();
    if (dir.extension() != ".bundle") return nullptr;
    return atPath(dir.string());
}

std::optional<std::string> Bundle::pathForResource(const std::string &name, const std::string &type) const {
    if (name.empty() || name.find('/') != std::string::npos || type.find('/') != std::string::npos)
        return std::nullopt;
    fs::path p = fs::path(path_) / "Resources" / (type.empty() ? name : name + "." + type);
    if (!isRegularFile(p)) return std::nullopt;
    return p.string();
}

DictionaryPtr Bundle::dictionaryForResource(const std::string &name, const std::string &type) const {
    auto p = pathForResource(name, type);
    return p ? readDictionary(*p) : nullptr;
}

std::string Bundle::localizedString(const std::string &key, const std::string &defaultValue) const {
    // gettext answers an empty key with the catalogue's header, so such a key skips the
    // translation.
    if (!key.empty() && !name_.empty()) {
        // dgettext hands back its argument itself when there is no translation.
        const char *translated = dgettext(name_.c_str(), key.c_str());
        // The last test compares the text: a translation equal to its key counts as none, and the
        // base table gets its turn.
        if (translated && translated != key.c_str() && key != translated) return translated;
    }
    if (baseTable_) {
        if (auto english = baseTable_->getString(key)) return *english;
    }
    return defaultValue.empty() ? key : defaultValue;
}

std::optional<std::string> driverBundlePath(const std::string &identifier, const std::string &moduleRoot) {
    // "." and ".." would name the root itself or its parent, which exist and would pass the folder
    // test below.
    if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos)
        return std::nullopt;
    fs::path p = fs::path(moduleRoot) / identifier;
    std::error_code ec;
    if (!fs::is_directory(p, ec)) return std::nullopt;
    return p.string();
}

std::optional<std::string> driverBundlePath(const std::string &identifier) {
    return driverBundlePath(identifier, "/sys/module");
}

}  // namespace hx
