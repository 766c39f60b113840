// HXReporter: the base of every plug-in's reporter, the object a host asks for its
// report section.
//
// A section is a dictionary; the base guarantees two entries: "_dataType" (the
// reporter's data type, e.g. "wwan") and "_items", a mutable array to which the
// reporter appends its items (dictionaries, each naming itself under "_name").
// Ownership: the host owns the reporter (created and destroyed through the plug-in
// ABI, support/plugin_abi.h); sections are shared values.
// Threads: a host calls a reporter from one thread at a time.
#pragma once

#include <string>

#include "platform/value.h"

class HXReporter {
public:
    HXReporter() = default;
    virtual ~HXReporter() = default;
    HXReporter(const HXReporter &) = delete;
    HXReporter &operator=(const HXReporter &) = delete;

    // The section to fill, from the host's dictionary: the same dictionary (a new
    // one when the host gives none) with "_dataType" set when absent and "_items" a
    // mutable array when absent. An "_items" entry of another kind is left alone, so
    // a reporter finds no array there and adds nothing.
    virtual hx::DictionaryPtr updateDictionary(const hx::DictionaryPtr &section);

    // The kind of data this reporter adds ("wwan"); the host's key for the section.
    virtual std::string dataType() const { return "items"; }
    // The display text of a key of this reporter's items (the key itself by default).
    virtual std::string localizedString(const std::string &key) const { return key; }
    // What a host shows for a section without items.
    virtual std::string emptySectionText() const { return "No items found."; }
    // The text a host shows for a plain value under `key` (for an element of a
    // list, the list's key): the value as it is by default.
    virtual std::string valueText(const std::string &key, const hx::Object &value) const;
};
