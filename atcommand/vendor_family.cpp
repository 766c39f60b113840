// The families in the order the layers go over them.
#include "atcommand/vendor_family.h"

#include "atcommand/at_response.h"

namespace hx::at::vendor {

namespace {

constexpr const Family *kFamilies[] = {&kStandardFamily, &kQuectelFamily, &kSierraFamily, &kTelitFamily,
                                       &kSimcomFamily,   &kUbloxFamily,   &kHuaweiFamily, &kFibocomFamily,
                                       &kOtherFamilies};

bool containsUpper(std::string_view text, std::string_view upperNeedle) {
    if (upperNeedle.size() > text.size()) return false;
    for (size_t i = 0; i + upperNeedle.size() <= text.size(); ++i)
        if (equalsIgnoringCase(text.substr(i, upperNeedle.size()), upperNeedle)) return true;
    return false;
}

}  // namespace

std::span<const Family *const> families() { return kFamilies; }

const Family *familyOfMaker(std::string_view manufacturer) {
    for (const Family *f : kFamilies)
        for (auto maker : f->makers)
            if (containsUpper(manufacturer, maker)) return f;
    return nullptr;
}

const AnswerForm *answerForm(std::string_view prefix, std::string_view variant) {
    for (const Family *f : kFamilies)
        for (const auto &form : f->forms)
            if (equalsIgnoringCase(form.prefix, prefix) && equalsIgnoringCase(form.variant, variant)) return &form;
    return nullptr;
}

}  // namespace hx::at::vendor
