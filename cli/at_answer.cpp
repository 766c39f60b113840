// Answer assembly for the console. Lines end at CR or LF; "\r\n" pairs and blank
// lines make no lines of their own.
#include "cli/at_answer.h"

#include "atcommand/at_response.h"
#include "atcommand/final_result_code.h"

namespace hxcli {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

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
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (raw_.size() >= cap_) {
            tooLong_ = true;
            return bytes.size();  // dropped: nobody wants the rest of an endless answer
        }
        const char c = bytes[i];
        raw_.push_back(c);
        if (!isLineEnd(c)) {
            line_.push_back(c);
            continue;
        }
        endLine();
        if (complete_) return i + 1;
    }
    return bytes.size();
}

void AnswerAssembler::endLine() {
    if (line_.empty()) return;
    std::string line = std::move(line_);
    line_.clear();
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
    for (char c : bytes) {
        if (!isLineEnd(c)) {
            line_.push_back(c);
        } else if (!line_.empty()) {
            lines.push_back(std::move(line_));
            line_.clear();
        }
    }
    return lines;
}

std::string LineSplitter::takeRest() {
    std::string rest = std::move(line_);
    line_.clear();
    return rest;
}

}  // namespace hxcli
