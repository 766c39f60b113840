// Gathering the report's records.
#include "report/report_records.h"

#include "modems/probe.h"

namespace hxwwan {

hx::modems::Gathered gatherReportModems(const hx::ArrayPtr &countries) {
    hx::modems::GatherOptions options;
    options.countries = countries;
    if (hx::modems::probe::enabledForHost()) options.probe = hx::modems::probe::probeStep();
    return hx::modems::gatherModems(options);
}

}  // namespace hxwwan
