// HXWWANReporter: the plug-in's answer to the host's update call.
//
// Each updateDictionary builds a fresh worker, takes its modem information and, when
// there is any, appends it to the section's "_items" as one item named
// "hxwwan_information"; the worker is gone when the call returns. It throws
// nothing: a failure on the way leaves the section without that item (or gives
// null when not even the section could be made).
// Threads: the host's calling thread; the reporter keeps no state between calls.
#pragma once

#include "support/reporter.h"

class HXWWANReporter : public HXReporter {
public:
    hx::DictionaryPtr updateDictionary(const hx::DictionaryPtr &section) override;
    std::string dataType() const override { return "wwan"; }
    std::string localizedString(const std::string &key) const override;
    std::string emptySectionText() const override;
    // A USB location as the system shows it, "2-1", with the packed "locationID"
    // beside it: "2-1 (34603008)". Other values as they are.
    std::string valueText(const std::string &key, const hx::Object &value) const override;
};
