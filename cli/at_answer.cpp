// Answer assembly for the console. Lines end at CR or LF; "\r\n" pairs and blank
// lines make no lines of their own.
#include "cli/at_answer.h"

#include <algorithm>

#include "atcommand/at_response.h"
#include "atcommand/final_result_code.h"

namespace hxcli {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The length past which an answer's room is taken up to its cap at once.
constexpr size_t kFloodHint = 64u << 10;

// Where the run of line text from `from` ends: the next line end, or the end.
size_t textEnd(std::string_view bytes, size_t from) {
    const size_t end = bytes.find_first_of("\r\n", from);
    return end == std::string_view::npos ? bytes.size() : end;
}

using hx::at::equalsIgnoringCase;

}  // namespace

std::optional<bool> finalResultCode(std::string_view line) {
    const auto result = hx::at::finalResultOfLine(line);
    if (result == hx::at::FinalResult::None) return std::nullopt;
    return hx::at::isErrorResult(result);
}

AnswerAssembler::AnswerAssembler(std::string command, size_t cap) : command_(std::move(command)), cap_(cap) {
    if (!command_.empty() && command_.back() == '\r') command_.pop_back();
    dial_ = equalsIgnoringCase(command_.substr(0, 3), "ATD");
}

size_t AnswerAssembler::feed(std::string_view bytes) {
    if (complete_ || tooLong_) return 0;
    // Runs of line text are taken whole: a flood is megabytes of them.
    size_t i = 0;
    while (i < bytes.size()) {
        if (raw_.size() >= cap_) {
            tooLong_ = true;
            return bytes.size();  // dropped: nobody wants the rest of an endless answer
        }
        if (isLineEnd(bytes[i])) {
            const size_t end = raw_.size();
            raw_.push_back(bytes[i++]);
            endLine(end);
            lineStart_ = raw_.size();
            if (complete_) return i;
            continue;
        }
        const auto run = bytes.substr(i, std::min(textEnd(bytes, i) - i, cap_ - raw_.size()));
        // An answer this long is most likely a flood: its room up to the cap, taken
        // at once, spares the copies of growing it (and room never written costs
        // no memory).
        if (raw_.size() + run.size() > kFloodHint && raw_.capacity() < cap_) raw_.reserve(cap_);
        raw_.append(run);
        i += run.size();
    }
    return bytes.size();
}

void AnswerAssembler::endLine(size_t end) {
    std::string line = std::move(carried_);
    carried_.clear();
    line.append(raw_, lineStart_, end - lineStart_);
    if (line.empty()) return;
    // The echo is the first line, or follows only echoes of other commands (the
    // late echo of one that timed out).
    if (!echoDone_) {
        if (equalsIgnoringCase(line, command_)) {
            echoDone_ = true;
            return;
        }
        if (line.size() >= 2 && equalsIgnoringCase(line.substr(0, 2), "AT")) {
            if (!otherEcho_) otherEcho_ = line;
        } else {
            echoDone_ = true;
        }
    }
    const auto code = finalResultCode(line);
    lines_.push_back(std::move(line));
    if (code) {
        complete_ = true;
        failed_ = *code;
    } else if (dial_) {
        complete_ = true;  // a dial command's answer is its first line
    }
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t end = textEnd(bytes, i);
        line_.append(bytes.substr(i, std::min(end - i, cap_ - std::min(cap_, line_.size()))));
        if (end == bytes.size()) break;
        if (!line_.empty()) {
            lines.push_back(std::move(line_));
            line_.clear();
        }
        i = end + 1;
    }
    return lines;
}

void LineSplitter::carry(std::string partialLine) {
    line_ = std::move(partialLine);
    if (line_.size() > cap_) line_.resize(cap_);
}

std::string LineSplitter::takeRest() {
    std::string rest = std::move(line_);
    line_.clear();
    return rest;
}

}  // namespace hxcli
