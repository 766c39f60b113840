// The text rendering of sections.
#include <gtest/gtest.h>

#include "support/section_render.h"
#include "support/text_escape.h"

namespace {

// Builds sections by hand and compares their whole rendered text, blanks and line ends included.
// This function takes the place of the display-name lookup that the renderer is given, so capitals
// in the expected text show which parts went through the lookup and which were printed as they
// are. The cast to unsigned char is needed because toupper is undefined for negative values.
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
    // A null section reads like one without items, and the message is printed as given, not
    // through the lookup.
    EXPECT_EQ(hx::renderSectionText(nullptr, "WWAN", upper, "none"), "WWAN:\n\n  none\n");
}

// A value cannot forge a line or a key of its own.
TEST(SectionRender, KeysAndValuesAreEscaped) {
    auto section = hx::Dictionary::make();
    auto item = hx::Dictionary::make();
    item->set("k\x1b[2J", hx::String::make("v\nForged: 1\xe2\x80\xae"));
    item->set("list", hx::Array::make({hx::String::make("a\rb")}));
    section->set("_items", hx::Array::make({item}));
    EXPECT_EQ(hx::renderSectionText(section, "WWAN", [](const std::string &k) { return k; }, "none"),
              "WWAN:\n\n  k\\x1B[2J: v\\nForged: 1\\xE2\\x80\\xAE\n  list:\n    a\\rb\n");
}

TEST(TextEscape, ControlsBidiAndBadUtf8EscapedTheRestKept) {
    using namespace std::string_literals;
    const struct {
        std::string text, shown;
    } rows[] = {
        {"plain ASCII ~ \\ stays", "plain ASCII ~ \\ stays"},
        {"a\r\n\tb\0c\x7f"s, "a\\r\\n\\x09b\\x00c\\x7F"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"\xc2\x9b" "2J \xc2\x85", "\\xC2\\x9B2J \\xC2\\x85"},                   // C1: CSI, NEL
        {"\xe2\x80\xae" "txt" "\xe2\x80\xac", "\\xE2\\x80\\xAEtxt\\xE2\\x80\\xAC"},  // RLO ... PDF
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},          // LRI, PDI
        {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xD8\\x9C"},  // LRM, RLM, ALM
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\xE2\\x80\\xA8\\xE2\\x80\\xA9"},          // line, paragraph separators
        {"Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\xb6 \xe2\x80\x8b", "Caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x93\xb6 \xe2\x80\x8b"},
        {"\xff\xc0\xaf \xe2\x80 \xed\xa0\x80", "\\xFF\\xC0\\xAF \\xE2\\x80 \\xED\\xA0\\x80"},  // bad, overlong, cut, surrogate
    };
    for (const auto &row : rows) {
        EXPECT_EQ(hx::escapeText(row.text), row.shown) << row.shown;
        EXPECT_EQ(hx::escapeText(row.shown), row.shown) << "escaped text is plain";
        EXPECT_EQ(hx::isPlainText(row.text), row.text == row.shown) << row.shown;
    }
}

}  // namespace
