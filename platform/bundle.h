// Bundles: a plug-in's folder with its resources and string tables, and the
// driver-bundle lookup (a kernel module's folder under /sys/module).
//
// Layout of a bundle folder NAME.bundle/:
//   NAME.so                                   the plug-in's shared object
//   Resources/RESOURCE.TYPE                   resources by name and type
//   Resources/Localizable.json                the English base string table
//                                             (a JSON object: key -> display text)
//   Resources/locale/LANG/LC_MESSAGES/DOMAIN.mo   translations (gettext), DOMAIN
//                                             being NAME
// Threads: a Bundle is immutable after construction; every member may be called
// from any thread. Failure: absent things come back as nullopt or null, never thrown.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"

namespace hx {

class Bundle {
public:
    // The bundle folder at `path` (need not exist: then every lookup finds nothing).
    static std::shared_ptr<Bundle> atPath(const std::string &path);
    // The bundle holding the shared object that contains `address` (found with
    // dladdr): the object's folder when its name ends in ".bundle"; otherwise null.
    static std::shared_ptr<Bundle> containingAddress(const void *address);

    const std::string &path() const { return path_; }
    // The bundle's name without ".bundle" ("hxwwan"); also its gettext domain.
    const std::string &name() const { return name_; }

    // Resources/NAME.TYPE when it exists as a file, else nullopt.
    std::optional<std::string> pathForResource(const std::string &name, const std::string &type) const;
    // A resource read as a serialized dictionary (a JSON object); null when the
    // resource is missing, unreadable, not JSON or not an object.
    DictionaryPtr dictionaryForResource(const std::string &name, const std::string &type) const;

    // The display text for `key`: the translation of the current locale (LANGUAGE,
    // LC_ALL, LC_MESSAGES, LANG, as set with setlocale by the program), else the
    // English base table, else `defaultValue` when it is not empty, else the key.
    std::string localizedString(const std::string &key, const std::string &defaultValue = {}) const;

private:
    explicit Bundle(std::string path);
    std::string path_;
    std::string name_;
    DictionaryPtr baseTable_;  // null when the bundle has none
};

// The folder of the loaded kernel module (driver bundle) `identifier`:
// /sys/module/IDENTIFIER when it exists, else nullopt. An identifier that is empty
// or holds a "/" or is "." or ".." names no module.
std::optional<std::string> driverBundlePath(const std::string &identifier);
// The same with another root in place of /sys/module (tests).
std::optional<std::string> driverBundlePath(const std::string &identifier, const std::string &moduleRoot);

}  // namespace hx
