// AT answer judging and cleaning as pure functions over the text received so far.
// Judging goes through the answer assembler (answer_assembler.h), the one
// completion engine, which follows an answer as it grows in time linear in its
// size however it is chunked.
//
// Text is 8-bit: one byte per character, held raw in std::string.
// Threads: none inside; a scanner is used by one thread at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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

}  // namespace hx::at
