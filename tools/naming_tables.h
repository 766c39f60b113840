// The fixed naming tables of modem vendors, chipsets and interface types.
// Identifiers outside a table have no entry (nullopt).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace hxwwan {

namespace detail {
// Entry i names identifier i + 1.
template <size_t N> std::optional<std::string> lookup(const char *const (&table)[N], int8_t id) {
    if (id < 1 || static_cast<size_t>(id) > N) return std::nullopt;
    return std::string(table[id - 1]);
}
inline constexpr const char *kVendors[] = {"Ambit"};
inline constexpr const char *kChipsetVendors[] = {"Rockwell", "Lucent", "Conexant", "Texas Instruments"};
inline constexpr const char *kChipsetDevices[] = {"RC56D", "RCVDL56", "RC6789_USB", "TNET5000"};
inline constexpr const char *kInterfaceTypes[] = {"Serial", "USB", "I2S", "Direct Audio"};
}  // namespace detail

inline std::optional<std::string> vendorName(int8_t id) { return detail::lookup(detail::kVendors, id); }
inline std::optional<std::string> chipsetVendorName(int8_t id) { return detail::lookup(detail::kChipsetVendors, id); }
inline std::optional<std::string> chipsetDeviceName(int8_t id) { return detail::lookup(detail::kChipsetDevices, id); }
// The localisation key of the interface type; the English name is the key itself.
inline std::optional<std::string> interfaceTypeKey(int8_t id) { return detail::lookup(detail::kInterfaceTypes, id); }

}  // namespace hxwwan
