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

AnswerAssembler::AnswerAssembler(std::string command, size_t cap) : command_(std::move(command)), cap_(cap) {
    if (!command_.empty() && command_.back() == '\r') command_.pop_back();
    dial_ = isDialCommand(command_);
}

size_t AnswerAssembler::feed(std::string_view bytes) {
    if (complete_ || tooLong_) return 0;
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
    if (code) {
        complete_ = true;
        failed_ = *code;
    } else if (dial_) {
        complete_ = true;  // a dial command's answer is its first line
    }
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
