// Final result codes of V.250 and 27.007 (verbose form): which line of an answer
// ends it, and whether it ended in failure. Pure functions; text is 8-bit, held
// raw in std::string.
//
// A final result code is a whole line (ended by CR or LF, begun at the start of
// the text or after CR or LF) that reads exactly "OK", "ERROR", "NO CARRIER",
// "BUSY", "NO ANSWER" or "NO DIALTONE", or begins with "CONNECT", "+CME ERROR:" or
// "+CMS ERROR:". A line still without its end may grow ("OK" into "OKAY") and does
// not count yet.
// Threads: none inside.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hx::at {

enum class FinalResult { None, Ok, Connect, Error, CmeError, CmsError, NoCarrier, Busy, NoAnswer, NoDialtone };

// How an answer is judged complete.
enum class CompletionRule {
    // "\r\nOK\r\n" or "\r\nERROR\r\n" anywhere; dial commands at their first
    // answer byte. The contract of ATCommandWWAN and its callers.
    OkOrError,
    // A final result code on a line of its own; dial commands at their first
    // whole line after the echo. The AT channel's (hxwwan at, its console, the
    // probe).
    FinalResultCode,
};

// The code a line (without its line end) stands for; None for any other line.
FinalResult finalResultOfLine(std::string_view line);
// Everything except OK and CONNECT: the command failed.
bool isErrorResult(FinalResult result);
// "OK", "ERROR", "+CME ERROR", ..., "" for None.
const char *finalResultName(FinalResult result);

struct FinalResultLine {
    FinalResult result = FinalResult::None;
    size_t begin = std::string::npos;  // offset of the line in the text
    size_t length = 0;                 // without its line end
};

// The first final result code in `text`.
FinalResultLine findFinalResult(std::string_view text);

}  // namespace hx::at
