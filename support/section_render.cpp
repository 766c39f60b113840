// Text rendering of report sections.
#include "support/section_render.h"

#include "support/text_escape.h"

namespace hx {

namespace {

constexpr int kStep = 2;

void renderValue(std::string &out, const hx::ObjectPtr &value, int indent, const Localize &localize);

void renderEntries(std::string &out, const hx::Dictionary &dict, int indent, const Localize &localize) {
    for (const auto &[key, value] : dict.entries()) {
        if (!key.empty() && key[0] == '_') continue;
        out.append(static_cast<size_t>(indent), ' ');
        out += hx::escapeText(localize(key));
        out += ':';
        if (value->type() == hx::Type::Dictionary || value->type() == hx::Type::Array) {
            out += '\n';
            renderValue(out, value, indent + kStep, localize);
        } else {
            out += ' ';
            out += hx::escapeText(value->description());
            out += '\n';
        }
    }
}

void renderValue(std::string &out, const hx::ObjectPtr &value, int indent, const Localize &localize) {
    if (auto dict = hx::as<hx::Dictionary>(value)) {
        renderEntries(out, *dict, indent, localize);
    } else if (auto array = hx::as<hx::Array>(value)) {
        for (const auto &element : *array) {
            if (element->type() == hx::Type::Dictionary || element->type() == hx::Type::Array) {
                renderValue(out, element, indent, localize);
            } else {
                out.append(static_cast<size_t>(indent), ' ');
                out += hx::escapeText(element->description());
                out += '\n';
            }
        }
    } else if (value) {
        out.append(static_cast<size_t>(indent), ' ');
        out += hx::escapeText(value->description());
        out += '\n';
    }
}

}  // namespace

std::string renderSectionText(const hx::DictionaryPtr &section, const std::string &title, const Localize &localize,
                              const std::string &emptyText) {
    std::string out = hx::escapeText(title) + ":\n\n";
    auto items = section ? section->getAs<hx::Array>("_items") : nullptr;
    if (!items || items->empty()) {
        out.append(kStep, ' ');
        out += hx::escapeText(emptyText) + "\n";
        return out;
    }
    bool first = true;
    for (const auto &item : *items) {
        if (!first) out += '\n';
        first = false;
        auto dict = hx::as<hx::Dictionary>(item);
        if (!dict) {
            renderValue(out, item, kStep, localize);
            continue;
        }
        int indent = kStep;
        if (auto name = dict->getString("_name")) {
            out.append(kStep, ' ');
            out += hx::escapeText(localize(*name)) + ":\n\n";
            indent += kStep;
        }
        renderEntries(out, *dict, indent, localize);
    }
    return out;
}

}  // namespace hx
