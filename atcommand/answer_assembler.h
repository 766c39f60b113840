// One AT command's answer as it arrives: the bytes, split into lines, the echo set
// apart, complete under its completion rule, capped in size. The one completion
// engine: the AT channel (and through it every sender) and ATCommandWWAN's own
// observer callback judge answers here.
//
// Pure: bytes in, state out; the channel feeds it under its own lock. Threads:
// one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atcommand/final_result_code.h"

namespace hx::at {

// What one answer, an unsolicited line or the event log may hold: a modem that
// never stops sending must not take all memory.
inline constexpr size_t kByteCap = 16u << 20;
// "16 MiB", for messages.
inline std::string byteCapText() { return std::to_string(kByteCap >> 20) + " MiB"; }

class AnswerAssembler {
public:
    static constexpr size_t kDefaultCap = kByteCap;

    // `command` as written, "\r" included or not. `rule`: FinalResultCode ends the
    // answer at the line of a final result code (a dial command at its first line
    // after the echo); OkOrError is ATCommandWWAN's contract ("\r\nOK\r\n" or
    // "\r\nERROR\r\n" anywhere in the bytes, a dial command at its first byte
    // that is neither the echo nor a line end).
    explicit AnswerAssembler(std::string command, size_t cap = kDefaultCap,
                             CompletionRule rule = CompletionRule::FinalResultCode);

    // Takes bytes up to the end of the answer; returns how many it took (the rest
    // of a chunk belongs to whatever follows the answer). Under OkOrError the
    // chunk that completes the answer is taken whole, as the contract appends
    // chunks whole.
    size_t feed(std::string_view bytes);
    CompletionRule rule() const { return rule_; }
    // The command whose answer this is, without its final "\r".
    const std::string &command() const { return command_; }
    // The start of a line that arrived before the command was written (an echo
    // still coming in when the previous answer ended or timed out): the answer's
    // first line continues it, so that the echo is judged (and masked) whole.
    void carry(std::string partialLine) { carried_ = std::move(partialLine); }
    // The line not yet ended.
    std::string partialLine() const { return carried_ + raw_.substr(lineStart_); }

    // A final result code arrived on a line of its own (or, for a dial command,
    // a first whole line after the echo).
    bool complete() const { return complete_; }
    // The final result code is an error ("ERROR", "+CME ERROR: …", "NO CARRIER", …;
    // under OkOrError: "ERROR" came first).
    bool failed() const { return failed_; }
    // More than `cap` bytes came without a final result code; nothing more is taken.
    bool tooLong() const { return tooLong_; }
    // Every byte taken, echo and line ends included (the contract's cleaned text is
    // computed from it).
    const std::string &raw() const { return raw_; }
    // The non-empty lines after the echo, in order, the result code line included.
    const std::vector<std::string> &lines() const { return lines_; }
    // The first line that looks like the echo of another command ("AT…" but not
    // the command sent, ASCII case ignored) before the echo or any answer line.
    const std::optional<std::string> &otherEcho() const { return otherEcho_; }

private:
    // Ends the line whose text in raw_ ends at `end`.
    void endLine(size_t end);
    // The contract's rule over the bytes taken since the last call.
    void judgeOkOrError();
    void scanEcho(size_t from);

    std::string command_;  // without its final "\r"
    std::string written_;  // as written: the contract looks for the echo byte for byte
    size_t cap_;
    CompletionRule rule_;
    bool dial_;
    std::string raw_;
    std::string carried_;   // the start of the first line, from before
    size_t lineStart_ = 0;  // where the line not yet ended begins in raw_
    bool echoDone_ = false;  // the echo came
    bool answered_ = false;  // a line that is no echo came
    std::vector<std::string> lines_;
    std::optional<std::string> otherEcho_;
    bool complete_ = false;
    bool failed_ = false;
    bool tooLong_ = false;

    // OkOrError: how far raw_ has been judged, and for a dial command where the
    // first echo stands (found by KMP over the written command) and how many
    // bytes surely outside it are no line ends.
    size_t judged_ = 0;
    std::vector<size_t> failure_;
    size_t matched_ = 0;
    size_t echoAt_ = std::string::npos;
    size_t settled_ = 0;
    size_t answerChars_ = 0;
};

// Whether a whole line is a final result code; nullopt when it is none, else whether
// it reports a failure.
std::optional<bool> finalResultCode(std::string_view line);

// Splits bytes that belong to no command into whole lines (unsolicited result codes
// such as RING or "+CREG: 1"); empty lines are dropped. A line keeps its first
// `cap` bytes; the rest of it is dropped.
class LineSplitter {
public:
    explicit LineSplitter(size_t cap = kByteCap) : cap_(cap) {}

    // The lines completed by `bytes`.
    std::vector<std::string> feed(std::string_view bytes);
    // The unfinished rest, handed out and forgotten (when a command begins).
    std::string takeRest();
    // Continues from an unfinished line (one an answer did not end).
    void carry(std::string partialLine);

private:
    size_t cap_;
    std::string line_;
};

}  // namespace hx::at
