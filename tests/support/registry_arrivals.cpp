// Registry notifications in tests.
#include "tests/support/registry_arrivals.h"

#include <gtest/gtest.h>
#include <poll.h>

namespace hxtest {

namespace reg = hx::registry;

std::vector<hx::DictionaryPtr> drainEntries(reg::Handle iterator) {
    std::vector<hx::DictionaryPtr> out;
    while (reg::Handle e = reg::iteratorNext(iterator)) {
        // Declared inside the loop, so an entry that cannot be read adds null and not the
        // properties of the entry before it.
        hx::DictionaryPtr p;
        reg::entryCreateProperties(e, &p);
        out.push_back(p);
        EXPECT_EQ(reg::objectRelease(e), reg::kSuccess);
    }
    return out;
}

std::vector<std::string> RegistryArrivals::texts(const std::string &key) const {
    std::vector<std::string> out;
    for (const auto &p : entries) out.push_back(p ? p->getString(key).value_or("?") : "null");
    return out;
}

void collectArrivals(void *context, reg::Handle iterator) {
    auto *arrivals = static_cast<RegistryArrivals *>(context);
    ++arrivals->calls;
    for (auto &p : drainEntries(iterator)) arrivals->entries.push_back(std::move(p));
}

reg::Handle watchUSBArrivals(reg::NotificationPort *port, RegistryArrivals *arrivals) {
    reg::Handle it = 0;
    if (reg::addMatchingNotification(port, reg::kPublishNotification, reg::serviceMatching(reg::kUSBDeviceClass),
                                     collectArrivals, arrivals, &it) != reg::kSuccess)
        return 0;
    // Called by hand for the devices already present, so `calls` goes up by one here even when
    // there are none.
    collectArrivals(arrivals, it);
    return it;
}

bool deliverArrivals(const std::shared_ptr<hx::RunLoopSource> &source, int timeoutMs) {
    pollfd p{source->descriptor(), POLLIN, 0};
    // A timeout gives 0 and a failed poll, such as one interrupted by a signal, gives -1; both
    // return false. An error or hang-up on the descriptor also counts as an event and reaches
    // perform().
    if (::poll(&p, 1, timeoutMs) != 1) return false;
    source->perform(p.revents);
    return true;
}

}  // namespace hxtest
