// The text rendering of sections.
#include <gtest/gtest.h>

#include "support/section_render.h"

namespace {

std::string upper(const std::string &key) {
    std::string s = key;
    for (auto &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(SectionRender, NestedDictionariesIndentAndArraysList) {
    auto section = hx::Dictionary::make();
    section->set("_dataType", hx::String::make("wwan"));
    auto item = hx::Dictionary::make();
    item->set("_name", hx::String::make("info"));
    auto inner = hx::Dictionary::make();
    inner->set("b", hx::String::make("  blanks kept  "));
    inner->set("a", hx::Array::make({hx::Number::make(1), hx::Number::make(int64_t{-2})}));
    item->set("dev", inner);
    item->set("count", hx::Number::make(2));
    section->set("_items", hx::Array::make({item}));
    EXPECT_EQ(hx::renderSectionText(section, "WWAN", upper, "none"),
              "WWAN:\n"
              "\n"
              "  INFO:\n"
              "\n"
              "    COUNT: 2\n"
              "    DEV:\n"
              "      A:\n"
              "        1\n"
              "        -2\n"
              "      B:   blanks kept  \n");
    // A value's text hook is told the key, a list's elements the list's.
    auto tagged = [](const std::string &key, const hx::Object &v) { return key + "=" + v.description(); };
    EXPECT_EQ(hx::renderSectionText(section, "WWAN", upper, "none", tagged),
              "WWAN:\n\n  INFO:\n\n    COUNT: count=2\n    DEV:\n      A:\n        a=1\n        a=-2\n"
              "      B: b=  blanks kept  \n");
}

TEST(SectionRender, SectionWithoutItemsSaysSo) {
    auto section = hx::Dictionary::make();
    section->set("_items", hx::Array::make());
    EXPECT_EQ(hx::renderSectionText(section, "WWAN", upper, "No WWAN modems found."),
              "WWAN:\n\n  No WWAN modems found.\n");
    EXPECT_EQ(hx::renderSectionText(nullptr, "WWAN", upper, "none"), "WWAN:\n\n  none\n");
}

}  // namespace
