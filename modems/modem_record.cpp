// One record per modem.
#include "modems/modem_record.h"

namespace hx::modems {

const char *sourceName(Source source) {
    switch (source) {
    case Source::Registry: return "registry";
    case Source::ModemManager: return "modemmanager";
    case Source::Probe: return "probe";
    case Source::Qmi: return "qmi";
    case Source::Mbim: return "mbim";
    }
    return "registry";
}

void ModemRecord::set(std::string_view key, FieldValue value, Source source) {
    // A later source that has no value therefore cannot blank out what an earlier one stored. Zero
    // and false are values and are stored.
    if (auto *s = std::get_if<std::string>(&value); s && s->empty()) return;
    if (auto *l = std::get_if<std::vector<std::string>>(&value); l && l->empty()) return;
    auto it = fields_.find(key);
    if (it == fields_.end())
        fields_.emplace(std::string(key), Field{std::move(value), source});
    else
        it->second = Field{std::move(value), source};
}

void ModemRecord::erase(std::string_view key) {
    auto it = fields_.find(key);
    if (it != fields_.end()) fields_.erase(it);
}

// The pointer stays valid until that key is erased or the record goes away. A later set of the
// same key changes the field it points to.
const Field *ModemRecord::get(std::string_view key) const {
    auto it = fields_.find(key);
    return it == fields_.end() ? nullptr : &it->second;
}

std::string ModemRecord::text(std::string_view key) const {
    const Field *f = get(key);
    if (!f) return {};
    // Numbers, flags and lists are not converted to text.
    const auto *s = std::get_if<std::string>(&f->value);
    return s ? *s : std::string();
}

const Port *ModemRecord::port(std::string_view name) const {
    for (const auto &p : ports)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace hx::modems
