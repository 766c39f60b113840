// AT answer judging and cleaning.
#include "atcommand/at_response.h"

#include <algorithm>

#include "atcommand/answer_assembler.h"

namespace hx::at {

bool isDialCommand(std::string_view command) { return equalsIgnoringCase(command.substr(0, 3), "ATD"); }

void removeAll(std::string &text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

void removeFirst(std::string &text, std::string_view needle) {
    if (needle.empty()) return;
    if (auto at = text.find(needle); at != std::string::npos) text.erase(at, needle.size());
}

std::string cleanResponse(std::string_view command, std::string_view response) {
    std::string copy(response);
    // The echo must go first: a command such as "AT\r" contains a CR and would no longer be found
    // once the CRs were gone. "AT\r\r\nOK\r\n" becomes "\r\nOK\r\n" and then "OK".
    removeFirst(copy, command);
    removeAll(copy, '\r');
    removeAll(copy, '\n');
    return copy;
}

bool responseIsComplete(std::string_view command, std::string_view response) {
    return responseIsComplete(command, response, CompletionRule::OkOrError);
}

bool responseIsComplete(std::string_view command, std::string_view response, CompletionRule rule) {
    AnswerAssembler answer{std::string(command), std::max(kByteCap, response.size() + 1), rule};
    answer.feed(response);
    return answer.complete();
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    // std::search finds an empty needle at the start, which would make every non-empty haystack
    // match.
    if (needle.empty()) return false;
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return foldAscii(a) == foldAscii(b); });
    return it != haystack.end();
}

}  // namespace hx::at
