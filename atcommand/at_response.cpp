// AT answer judging and cleaning. The one-shot functions follow the definitions
// literally; the scanner reaches the same results without rescanning old text.
#include "atcommand/at_response.h"

#include <algorithm>

namespace hx::at {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Length of the longest proper prefix of `command` that `text` ends with: bytes
// that are not surely an answer yet, because more input may complete the echo.
size_t pendingEchoLength(std::string_view command, std::string_view text) {
    size_t longest = std::min(text.size(), command.empty() ? 0 : command.size() - 1);
    for (size_t k = longest; k > 0; --k)
        if (text.substr(text.size() - k) == command.substr(0, k)) return k;
    return 0;
}

size_t countAnswerChars(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isLineEnd(c); }));
}

}  // namespace

bool isDialCommand(std::string_view command) { return equalsIgnoringCase(command.substr(0, 3), "ATD"); }

void removeAll(std::string &text, char c) { text.erase(std::remove(text.begin(), text.end(), c), text.end()); }

void removeFirst(std::string &text, std::string_view needle) {
    if (needle.empty()) return;
    if (auto at = text.find(needle); at != std::string::npos) text.erase(at, needle.size());
}

std::string cleanResponse(std::string_view command, std::string_view response) {
    std::string copy(response);
    removeFirst(copy, command);
    removeAll(copy, '\r');
    removeAll(copy, '\n');
    return copy;
}

bool responseIsComplete(std::string_view command, std::string_view response) {
    if (!isDialCommand(command))
        return response.find(kOKResultCode) != std::string_view::npos ||
               response.find(kErrorResultCode) != std::string_view::npos;
    if (auto echo = response.find(command); echo != std::string_view::npos)
        return countAnswerChars(response.substr(0, echo)) + countAnswerChars(response.substr(echo + command.size())) > 0;
    return countAnswerChars(response.substr(0, response.size() - pendingEchoLength(command, response))) > 0;
}

bool responseIsComplete(std::string_view command, std::string_view response, CompletionRule rule) {
    if (rule == CompletionRule::OkOrError) return responseIsComplete(command, response);
    if (findFinalResult(response).result != FinalResult::None) return true;
    return isDialCommand(command) && responseIsComplete(command, response);
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return false;
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return foldAscii(a) == foldAscii(b); });
    return it != haystack.end();
}

ResponseScanner::ResponseScanner(std::string command, CompletionRule rule)
    : command_(std::move(command)), rule_(rule), dial_(isDialCommand(command_)), failure_(command_.size(), 0) {
    // KMP failure table: for each prefix, the longest proper border.
    for (size_t i = 1, k = 0; i < command_.size(); ++i) {
        while (k > 0 && command_[i] != command_[k]) k = failure_[k - 1];
        if (command_[i] == command_[k]) ++k;
        failure_[i] = k;
    }
}

void ResponseScanner::reset() {
    seen_ = 0;
    matched_ = 0;
    echoAt_ = std::string::npos;
    settled_ = 0;
    answerChars_ = 0;
    complete_ = false;
    examined_ = 0;
    finals_.reset();
}

void ResponseScanner::update(std::string_view text) {
    if (text.size() < seen_) reset();
    if (text.size() == seen_) return;
    const size_t from = seen_;
    scanEcho(text, from);
    if (rule_ == CompletionRule::FinalResultCode) {
        if (!finals_.found()) examined_ += text.size() - from;
        finals_.update(text);
        complete_ = finals_.found();
    } else if (!dial_ && !complete_) {
        scanResultCodes(text, from);
    }
    seen_ = text.size();
    if (dial_) complete_ = complete_ || answerChars_ > 0;
}

void ResponseScanner::scanEcho(std::string_view text, size_t from) {
    const size_t n = text.size();
    size_t i = from;
    if (echoAt_ == std::string::npos && !command_.empty()) {
        for (; i < n; ++i) {
            const char c = text[i];
            while (matched_ > 0 && command_[matched_] != c) matched_ = failure_[matched_ - 1];
            if (command_[matched_] == c) ++matched_;
            if (matched_ == command_.size()) {
                echoAt_ = i + 1 - command_.size();
                ++i;
                break;
            }
            // The bytes before the current partial match can no longer be part of
            // the first echo; the boundary only moves forward.
            const size_t boundary = i + 1 - matched_;
            answerChars_ += countAnswerChars(text.substr(settled_, boundary - settled_));
            settled_ = boundary;
        }
        examined_ += i - from;
        if (echoAt_ == std::string::npos) return;
        settled_ = i;  // everything after the echo is answer
    }
    answerChars_ += countAnswerChars(text.substr(settled_, n - settled_));
    examined_ += n - settled_;
    settled_ = n;
}

void ResponseScanner::scanResultCodes(std::string_view text, size_t from) {
    for (std::string_view code : {kOKResultCode, kErrorResultCode}) {
        const size_t start = from >= code.size() - 1 ? from - (code.size() - 1) : 0;
        examined_ += text.size() - start;
        if (text.find(code, start) != std::string_view::npos) {
            complete_ = true;
            return;
        }
    }
}

}  // namespace hx::at
