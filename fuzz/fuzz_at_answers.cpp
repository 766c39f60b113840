// Fuzz target: the readers of the probe's AT answers never crash on what a modem
// (or something posing as one) sends, and what they vouch for has its form:
// an IMEI of 15 digits that passes Luhn, an IMSI of 6 to 15 digits, an ICCID of
// 19 or 20 digits from "89", signal figures within their scales; the radio
// readers give cells with a type and a serving flag, ids that are not negative,
// temperatures within what a sensor can read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "modems/at_answers.h"
#include "modems/radio_answers.h"

namespace {

namespace answers = hx::modems::answers;
namespace radio = hx::modems::radio_answers;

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

    using Reader = radio::Reading (*)(std::string_view);
    for (Reader read : {radio::quectelServingCell, radio::quectelNeighbourCells, radio::quectelCarriers,
                        radio::quectelTemperature, radio::sierraStatus, radio::sierraTemperature, radio::telitStatus,
                        radio::simcomSystemInfo, radio::simcomTemperature, radio::ubloxCellInfo}) {
        const auto reading = read(text);
        for (const auto &cell : reading.cells) {
            check(!cell.text("type").empty() && cell.get("serving"));
            for (auto k : {"ci", "tac", "lac", "pci"})
                if (auto v = cell.number(k)) check(*v >= 0);
        }
        if (reading.temperatureC) check(*reading.temperatureC >= -40 && *reading.temperatureC <= 150);
    }
    for (auto prefix : {"+CEREG", "+CREG", "+C5GREG"})
        for (const auto &cell : radio::registrationCell(text, prefix).cells)
            check(cell.number("ci").value_or(-1) >= 0);
    if (auto band = radio::bandFromText(text))
        check(band->rfind("lte-", 0) == 0 || band->rfind("5gnr-", 0) == 0 || band->rfind("utran-", 0) == 0);
    return 0;
}
