// Text rendering of report sections.
#include "support/section_render.h"

#include "support/text_escape.h"

namespace hx {

namespace {

// Builds the indented text of a section by appending to one string that is passed down by
// reference. renderSectionText writes the title and walks "_items"; renderEntries writes a
// dictionary's pairs, and renderValue handles nested containers, the two calling each other to
// whatever depth the data has. The indent travels as an argument, growing by this step under each
// key that holds a container.
constexpr int kStep = 2;

// Every key and value goes through the one escaper: a value cannot forge a line.
struct Render {
    const Localize &localize;
    const ValueText &valueText;
    std::string name(const std::string &key) const { return hx::escapeText(localize(key)); }
    std::string text(const std::string &key, const hx::Object &value) const {
        return hx::escapeText(valueText ? valueText(key, value) : value.description());
    }
};

void renderValue(std::string &out, const hx::ObjectPtr &value, int indent, const Render &render,
                 const std::string &key);

void renderEntries(std::string &out, const hx::Dictionary &dict, int indent, const Render &render) {
    for (const auto &[key, value] : dict.entries()) {
        if (!key.empty() && key[0] == '_') continue;
        out.append(static_cast<size_t>(indent), ' ');
        out += render.name(key);
        out += ':';
        if (value->type() == hx::Type::Dictionary || value->type() == hx::Type::Array) {
            out += '\n';
            renderValue(out, value, indent + kStep, render, key);
        } else {
            out += ' ';
            out += render.text(key, *value);
            out += '\n';
        }
    }
}

void renderValue(std::string &out, const hx::ObjectPtr &value, int indent, const Render &render,
                 const std::string &key) {
    if (auto dict = hx::as<hx::Dictionary>(value)) {
        renderEntries(out, *dict, indent, render);
    } else if (auto array = hx::as<hx::Array>(value)) {
        for (const auto &element : *array) {
            if (element->type() == hx::Type::Dictionary || element->type() == hx::Type::Array) {
                renderValue(out, element, indent, render, key);
            } else {
                out.append(static_cast<size_t>(indent), ' ');
                out += render.text(key, *element);
                out += '\n';
            }
        }
    } else if (value) {
        out.append(static_cast<size_t>(indent), ' ');
        out += render.text(key, *value);
        out += '\n';
    }
}

}  // namespace

std::string renderSectionText(const hx::DictionaryPtr &section, const std::string &title, const Localize &localize,
                              const std::string &emptyText, const ValueText &valueText) {
    const Render render{localize, valueText};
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
            renderValue(out, item, kStep, render, {});
            continue;
        }
        int indent = kStep;
        if (auto name = dict->getString("_name")) {
            out.append(kStep, ' ');
            out += render.name(*name) + ":\n\n";
            indent += kStep;
        }
        renderEntries(out, *dict, indent, render);
    }
    return out;
}

}  // namespace hx
