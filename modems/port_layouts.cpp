// The layout lookup over every vendor family's port rows (atcommand/vendor_*.cpp:
// the makers' Linux USB guides, the same assignments ModemManager's udev rules tag);
// within a family the first row that matches wins.
#include "modems/port_layouts.h"

#include <string_view>

#include "atcommand/vendor_family.h"

namespace hx::modems {

namespace {

namespace vendor = hx::at::vendor;

bool matches(int want, int have) { return want == vendor::kAny || want == have; }

bool isAtRole(std::string_view role) { return role == "at-primary" || role == "at" || role == "ppp"; }

}  // namespace

std::optional<std::string> layoutRole(int vendorId, int productId, const PortDescription &port) {
    bool covered = false;
    for (const auto *family : vendor::families()) {
        for (const auto &row : family->ports) {
            if (row.vendor != vendorId || !matches(row.product, productId)) continue;
            // Only a layout that names the AT ports says the others are none.
            covered = covered || isAtRole(row.role);
            if (matches(row.interface, port.interfaceNumber) && matches(row.cls, port.interfaceClass) &&
                matches(row.subClass, port.interfaceSubClass) && matches(row.protocol, port.interfaceProtocol))
                return std::string(row.role);
        }
    }
    if (!covered) return std::nullopt;
    return std::string();
}

}  // namespace hx::modems
