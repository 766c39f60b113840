// AT answer judging and cleaning as pure functions over the text received so far,
// plus an incremental scanner that gives the same results in time linear in the
// answer's size however it is chunked.
//
// Text is 8-bit: one byte per character, held raw in std::string.
// Threads: none inside; a scanner is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "atcommand/final_result_code.h"

namespace hx::at {

inline constexpr std::string_view kOKResultCode = "\r\nOK\r\n";
inline constexpr std::string_view kErrorResultCode = "\r\nERROR\r\n";

// True for commands that begin with "ATD", ASCII case ignored: a modem takes
// "atd*99#" as the same dial command.
bool isDialCommand(std::string_view command);

// The string cleaners, in place, exact and case-sensitive.
void removeAll(std::string &text, char c);
// Removes the first occurrence of `needle`; nothing when it is empty or absent.
void removeFirst(std::string &text, std::string_view needle);

// The cleaned form: the first occurrence of the command removed, then every CR,
// then every LF.
std::string cleanResponse(std::string_view command, std::string_view response);

// Whether `response` is a complete answer to `command`: for a dial command, once
// anything other than the echo and line ends has arrived (a trailing fragment that
// may still grow into the echo does not count yet); otherwise once it holds
// "\r\nOK\r\n" or "\r\nERROR\r\n" anywhere.
bool responseIsComplete(std::string_view command, std::string_view response);
// The same under `rule`; OkOrError is the function above.
bool responseIsComplete(std::string_view command, std::string_view response, CompletionRule rule);

// ASCII letters in lower case, every other byte as it is (no locale: answers and
// commands are ASCII, and bytes above 0x7F are nobody's letters here).
constexpr char foldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII case-insensitive equality.
constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

// ASCII case-insensitive containment; an empty needle is never found.
bool containsIgnoringCase(std::string_view haystack, std::string_view needle);

// Follows one response as it grows and answers responseIsComplete (under its rule)
// for it. Each
// update looks only at the new bytes (and the result code's length minus one
// before them), so judging a whole answer costs time linear in its size however
// it was chunked.
class ResponseScanner {
public:
    explicit ResponseScanner(std::string command = {}, CompletionRule rule = CompletionRule::OkOrError);

    const std::string &command() const { return command_; }
    CompletionRule rule() const { return rule_; }
    // Forgets everything seen; the next update starts from the beginning.
    void reset();
    // `text` is the whole response so far. When it does not extend the text of
    // the previous call (it is shorter), the scanner starts over on it.
    void update(std::string_view text);
    bool isComplete() const { return complete_; }

    // Bytes looked at since construction or reset (benchmarks and tests of the
    // linear bound).
    size_t bytesExamined() const { return examined_; }

private:
    void scanEcho(std::string_view text, size_t from);
    void scanResultCodes(std::string_view text, size_t from);

    std::string command_;
    CompletionRule rule_;
    bool dial_;
    std::vector<size_t> failure_;  // KMP failure table of the command

    size_t seen_ = 0;               // length of the text already scanned
    size_t matched_ = 0;            // length of the command prefix ending at seen_
    size_t echoAt_ = std::string::npos;  // start of the first echo, once found
    size_t settled_ = 0;            // text before this is surely outside the first echo
    size_t answerChars_ = 0;        // non-CR/LF bytes that are surely outside the first echo
    bool complete_ = false;
    size_t examined_ = 0;
    FinalResultScanner finals_;  // FinalResultCode rule only
};

}  // namespace hx::at
