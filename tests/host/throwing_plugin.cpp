// A plug-in whose reporter throws from its update, as one of another author might.
#include <new>
#include <stdexcept>

#include "support/plugin_abi.h"
#include "support/reporter.h"

namespace {

class ThrowingReporter : public HXReporter {
public:
    hx::DictionaryPtr updateDictionary(const hx::DictionaryPtr &) override {
        throw std::runtime_error("no section today");
    }
    std::string dataType() const override { return "throwing"; }
};

}  // namespace

extern "C" uint32_t HXPluginABIVersion(void) { return kHXPluginABIVersion; }
extern "C" HXReporter *HXPluginCreateReporter(uint32_t) { return new (std::nothrow) ThrowingReporter(); }
extern "C" void HXPluginDestroyReporter(HXReporter *reporter) { delete reporter; }
