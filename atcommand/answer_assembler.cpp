// Answer assembly of the AT channel. Lines end at CR or LF; "\r\n" pairs and blank
// lines make no lines of their own.
#include "atcommand/answer_assembler.h"

#include <algorithm>
#include <cstring>

#include "atcommand/at_response.h"
#include "atcommand/final_result_code.h"

namespace hx::at {

namespace {

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// The length past which an answer's room is taken up to its cap at once.
constexpr size_t kFloodHint = 64u << 10;

// The line ends of one piece of input, found with memchr: a flood is megabytes of
// line text. Asked for positions that only grow, each kind of line end is looked
// for once per stretch.
class LineEnds {
public:
    explicit LineEnds(std::string_view bytes) : bytes_(bytes), cr_(next('\r', 0)), lf_(next('\n', 0)) {}
    // Where the run of line text from `from` ends: the next line end, or the end.
    size_t textEnd(size_t from) {
        if (cr_ < from) cr_ = next('\r', from);
        if (lf_ < from) lf_ = next('\n', from);
        return std::min(cr_, lf_);
    }

private:
    size_t next(char c, size_t from) const {
        if (from >= bytes_.size()) return bytes_.size();
        const void *p = std::memchr(bytes_.data() + from, c, bytes_.size() - from);
        return p ? static_cast<size_t>(static_cast<const char *>(p) - bytes_.data()) : bytes_.size();
    }

    std::string_view bytes_;
    size_t cr_, lf_;  // the next of each at or after the last position asked for
};


}  // namespace

std::optional<bool> finalResultCode(std::string_view line) {
    const auto result = finalResultOfLine(line);
    if (result == FinalResult::None) return std::nullopt;
    return isErrorResult(result);
}

AnswerAssembler::AnswerAssembler(std::string command, size_t cap, CompletionRule rule)
    : command_(std::move(command)), written_(command_), cap_(cap), rule_(rule) {
    if (!command_.empty() && command_.back() == '\r') command_.pop_back();
    dial_ = isDialCommand(command_);
    if (rule_ == CompletionRule::OkOrError && dial_) {
        // KMP failure table: for each prefix of the command, its longest proper border.
        failure_.assign(written_.size(), 0);
        for (size_t i = 1, k = 0; i < written_.size(); ++i) {
            while (k > 0 && written_[i] != written_[k]) k = failure_[k - 1];
            if (written_[i] == written_[k]) ++k;
            failure_[i] = k;
        }
    }
}

size_t AnswerAssembler::feed(std::string_view bytes) {
    if (complete_ || tooLong_) return 0;
    if (rule_ == CompletionRule::OkOrError) {
        // The lines are split as under the other rule, for whoever shows them; the
        // contract judges the bytes.
        struct Judge {
            AnswerAssembler &a;
            ~Judge() { a.judgeOkOrError(); }
        } judge{*this};
        LineEnds ends(bytes);
        size_t i = 0;
        while (i < bytes.size()) {
            if (raw_.size() >= cap_) {
                // Complete within the cap is complete, however the bytes came.
                judgeOkOrError();
                if (!complete_) tooLong_ = true;
                return bytes.size();
            }
            if (isLineEnd(bytes[i])) {
                const size_t end = raw_.size();
                raw_.push_back(bytes[i++]);
                endLine(end);
                lineStart_ = raw_.size();
                continue;
            }
            const auto run = bytes.substr(i, std::min(ends.textEnd(i) - i, cap_ - raw_.size()));
            if (raw_.size() + run.size() > kFloodHint && raw_.capacity() < cap_) raw_.reserve(cap_);
            raw_.append(run);
            i += run.size();
        }
        return bytes.size();
    }
    // Runs of line text are taken whole: a flood is megabytes of them.
    LineEnds ends(bytes);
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
        const auto run = bytes.substr(i, std::min(ends.textEnd(i) - i, cap_ - raw_.size()));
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
    // The echo is the first line equal to the command, wherever it stands: an
    // unsolicited line (RING) or the late echo of a command that timed out may
    // come before it.
    if (!echoDone_ && equalsIgnoringCase(line, command_)) {
        echoDone_ = true;
        return;
    }
    if (!echoDone_ && !answered_ && line.size() >= 2 && equalsIgnoringCase(line.substr(0, 2), "AT")) {
        if (!otherEcho_) otherEcho_ = line;
    } else {
        answered_ = true;
    }
    const auto code = finalResultCode(line);
    lines_.push_back(std::move(line));
    if (rule_ == CompletionRule::OkOrError) return;  // judged on the bytes
    if (code) {
        complete_ = true;
        failed_ = *code;
    } else if (dial_) {
        complete_ = true;  // a dial command's answer is its first line
    }
}

namespace {

size_t countAnswerChars(std::string_view text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isLineEnd(c); }));
}

}  // namespace

void AnswerAssembler::judgeOkOrError() {
    if (complete_ || judged_ == raw_.size()) return;
    const size_t from = judged_;
    judged_ = raw_.size();
    if (!dial_) {
        // A result code may straddle the previous chunk: look back its length less one.
        size_t first = std::string::npos;
        for (std::string_view code : {kOKResultCode, kErrorResultCode}) {
            const size_t start = from >= code.size() - 1 ? from - (code.size() - 1) : 0;
            const size_t at = raw_.find(code, start);
            if (at != std::string::npos && at < first) {
                first = at;
                failed_ = code == kErrorResultCode;
            }
        }
        complete_ = first != std::string::npos;
        return;
    }
    scanEcho(from);
    complete_ = answerChars_ > 0;
}

// Bytes before the current partial match of the echo can no longer be part of the
// first echo; the boundary only moves forward, so each byte is counted once.
void AnswerAssembler::scanEcho(size_t from) {
    const std::string_view text(raw_);
    const size_t n = text.size();
    size_t i = from;
    if (echoAt_ == std::string::npos && !written_.empty()) {
        for (; i < n; ++i) {
            const char c = text[i];
            while (matched_ > 0 && written_[matched_] != c) matched_ = failure_[matched_ - 1];
            if (written_[matched_] == c) ++matched_;
            if (matched_ == written_.size()) {
                echoAt_ = i + 1 - written_.size();
                ++i;
                break;
            }
            const size_t boundary = i + 1 - matched_;
            answerChars_ += countAnswerChars(text.substr(settled_, boundary - settled_));
            settled_ = boundary;
        }
        if (echoAt_ == std::string::npos) return;
        settled_ = i;  // everything after the echo is answer
    }
    answerChars_ += countAnswerChars(text.substr(settled_, n - settled_));
    settled_ = n;
}

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    LineEnds ends(bytes);
    size_t i = 0;
    while (i < bytes.size()) {
        const size_t end = ends.textEnd(i);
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

}  // namespace hx::at
