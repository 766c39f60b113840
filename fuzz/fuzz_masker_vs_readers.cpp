// Fuzz target, differential: whatever a radio reader takes as an identifier (a
// cell id, a TAC or LAC), the answer masker hides. The first byte picks a reader
// and its command; the rest is the modem's answer. The masked answer keeps the
// answer's length, and the same reader finds no identifier left in it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "modems/at_answer_masker.h"
#include "modems/radio.h"
#include "modems/radio_answers.h"

namespace {

namespace ra = hx::modems::radio_answers;
namespace radio = hx::modems::radio;

struct Reader {
    std::string command;
    ra::Reading (*read)(std::string_view);
};

ra::Reading registration(std::string_view prefix, std::string_view answer) {
    return ra::registrationCell(answer, prefix);
}

const std::vector<Reader> &readers() {
    static const std::vector<Reader> all = [] {
        std::vector<Reader> out = {
            {"AT+CREG?", [](std::string_view a) { return registration("+CREG", a); }},
            {"AT+CGREG?", [](std::string_view a) { return registration("+CGREG", a); }},
            {"AT+CEREG?", [](std::string_view a) { return registration("+CEREG", a); }},
            {"AT+C5GREG?", [](std::string_view a) { return registration("+C5GREG", a); }},
        };
        for (const char *maker : {"Quectel", "Sierra Wireless", "Telit", "SIMCOM", "u-blox"})
            for (const auto &v : ra::vendorRadioCommands(maker)) out.push_back({v.command, v.read});
        return out;
    }();
    return all;
}

bool identifies(const hx::modems::ValueSet &cell) {
    return cell.get(radio::kTac) || cell.get(radio::kLac) || cell.get(radio::kCi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const Reader &reader = readers()[data[0] % readers().size()];
    const std::string answer =
        "\r\n" + std::string(reinterpret_cast<const char *>(data + 1), size - 1) + "\r\nOK\r\n";
    const std::string masked = hx::modems::sanitizeAtAnswer(reader.command, answer);
    if (masked.size() != answer.size()) std::abort();
    for (const auto &cell : reader.read(masked).cells)
        if (identifies(cell)) std::abort();
    // In pieces, as it arrives: the same bytes.
    hx::modems::AtAnswerMasker pieces(reader.command);
    std::string joined;
    for (size_t at = 0; at < answer.size(); at += 7) joined += pieces.feed(std::string_view(answer).substr(at, 7));
    joined += pieces.finish();
    if (joined != masked) std::abort();
    return 0;
}
