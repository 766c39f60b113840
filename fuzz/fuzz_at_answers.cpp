// Fuzz target: the readers of the probe's AT answers never crash on what a modem
// (or something posing as one) sends, and what they vouch for has its form:
// an IMEI of 15 digits that passes Luhn, an IMSI of 6 to 15 digits, an ICCID of
// 19 or 20 digits from "89", signal figures within their scales.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modems/at_answers.h"

namespace {

namespace answers = hx::modems::answers;

bool digits(const std::string &s, size_t least, size_t most) {
    if (s.size() < least || s.size() > most) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

void check(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    for (const auto &line : answers::informationLines(text, "AT+CGMI"))
        check(!line.empty() && line.find('\n') == std::string::npos && line.find('\r') == std::string::npos);
    (void)answers::manufacturer(text);
    (void)answers::model(text);
    (void)answers::firmware(text);
    if (auto v = answers::imei(text)) check(digits(*v, 15, 15) && answers::luhnValid(*v));
    if (auto v = answers::imsi(text)) check(digits(*v, 6, 15));
    for (auto v : {answers::iccidFromCrsm(text), answers::iccidFromVendor(text), answers::normaliseIccid(text)})
        if (v) check(digits(*v, 19, 20) && v->rfind("89", 0) == 0);
    if (auto v = answers::csq(text)) {
        if (v->dbm) check(*v->dbm >= -113 && *v->dbm <= -51);
        if (v->percent) check(*v->percent >= 0 && *v->percent <= 100);
    }
    if (auto v = answers::cesq(text)) {
        if (v->rsrpDbm) check(*v->rsrpDbm >= -141 && *v->rsrpDbm <= -44);
        if (v->rsrqDb) check(*v->rsrqDb >= -20 && *v->rsrqDb <= -3);
    }
    (void)answers::cops(text);
    (void)answers::registrationStat(text, "+CEREG");
    (void)answers::cfun(text);
    (void)answers::simLock(text);
    (void)answers::cmeError(text);
    return 0;
}
