// The reporter base: the section every update starts from.
#include "support/reporter.h"

hx::DictionaryPtr HXReporter::updateDictionary(const hx::DictionaryPtr &section) {
    hx::DictionaryPtr result = section ? section : hx::Dictionary::make();
    if (!result->contains("_dataType")) result->set("_dataType", hx::String::make(dataType()));
    if (!result->contains("_items")) result->set("_items", hx::Array::make());
    return result;
}

std::string HXReporter::valueText(const std::string &, const hx::Object &value) const { return value.description(); }
