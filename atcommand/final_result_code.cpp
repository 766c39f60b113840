// Final result codes: line classification and the first code of a text.
#include "atcommand/final_result_code.h"

namespace hx::at {

namespace {

// Recognises the line that ends a modem's answer and says which kind of ending it is.
// findFinalResult walks a whole text from the start, while FinalResultScanner remembers where the
// current line began and resumes there as the text grows; both pass each ended line to
// finalResultOfLine and stop at the first code.
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

}  // namespace

FinalResult finalResultOfLine(std::string_view line) {
    if (line == "OK") return FinalResult::Ok;
    if (line == "ERROR") return FinalResult::Error;
    if (line == "NO CARRIER") return FinalResult::NoCarrier;
    if (line == "BUSY") return FinalResult::Busy;
    if (line == "NO ANSWER") return FinalResult::NoAnswer;
    if (line == "NO DIALTONE") return FinalResult::NoDialtone;
    // These three are matched by prefix because more may follow, as in "CONNECT 9600" or "+CME
    // ERROR: 10"; the codes above must fill the whole line.
    if (line.substr(0, 7) == "CONNECT") return FinalResult::Connect;
    if (line.substr(0, 11) == "+CME ERROR:") return FinalResult::CmeError;
    if (line.substr(0, 11) == "+CMS ERROR:") return FinalResult::CmsError;
    return FinalResult::None;
}

bool isErrorResult(FinalResult result) {
    // None is not an error, so an answer without a code does not count as failed.
    return result != FinalResult::None && result != FinalResult::Ok && result != FinalResult::Connect;
}

const char *finalResultName(FinalResult result) {
    switch (result) {
    case FinalResult::None: return "";
    case FinalResult::Ok: return "OK";
    case FinalResult::Connect: return "CONNECT";
    case FinalResult::Error: return "ERROR";
    case FinalResult::CmeError: return "+CME ERROR";
    case FinalResult::CmsError: return "+CMS ERROR";
    case FinalResult::NoCarrier: return "NO CARRIER";
    case FinalResult::Busy: return "BUSY";
    case FinalResult::NoAnswer: return "NO ANSWER";
    case FinalResult::NoDialtone: return "NO DIALTONE";
    }
    return "";
}

FinalResultLine findFinalResult(std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A line is judged only once its end has arrived, since "+CME ERROR: 1" may still grow
        // into "+CME ERROR: 10".
        if (!isLineEnd(text[i])) continue;
        const auto line = text.substr(start, i - start);
        // In "\r\nOK\r\n" two empty lines are passed over, then "OK" is returned with start 2 and
        // length 2.
        if (const auto r = finalResultOfLine(line); r != FinalResult::None) return {r, start, line.size()};
        start = i + 1;
    }
    return {};
}

}  // namespace hx::at
