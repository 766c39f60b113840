// The secret masker. Commands may be chained on one line ("ATE0+CPIN=..."), so a
// keyword is matched at the end of what stands before its "=", never from "AT".
#include "atcommand/secret_masker.h"

#include <algorithm>
#include <cctype>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "atcommand/at_response.h"
#include "atcommand/final_result_code.h"

namespace hx::at {

namespace {

using When = SecretCommand::When;

// Every family's rows, gathered once.
const std::vector<SecretCommand> &commandRows() {
    static const std::vector<SecretCommand> rows = [] {
        std::vector<SecretCommand> out;
        for (const auto *family : vendor::families()) out.insert(out.end(), family->secrets.begin(), family->secrets.end());
        return out;
    }();
    return rows;
}

// Change PIN, PIN2, unblock PIN, PIN2, change the barring password (3GPP TS 22.030).
constexpr std::array<std::string_view, 5> kServiceCodes = {"**04*", "**042*", "**05*", "**052*", "**03*"};

constexpr size_t kLongestKeyword = 10;
constexpr size_t kMostPending = 8;
// A modem's command line holds a few hundred characters; what lies further back
// than this cannot be followed by a backspace.
constexpr size_t kLineKept = 4096;
constexpr std::string_view kHidden = "***";

// The service codes as the TE character sets HEX and UCS2 send them ("2A2A3034..."),
// folded as the line is.
const std::vector<std::string> &serviceCodeForms() {
    static const std::vector<std::string> forms = [] {
        std::vector<std::string> out;
        static const char kHex[] = "0123456789abcdef";
        for (auto code : kServiceCodes) {
            std::string plain(code), hex, ucs2;
            for (char c : code) {
                const auto u = static_cast<unsigned char>(c);
                const std::string two{kHex[u >> 4], kHex[u & 15]};
                hex += two;
                ucs2 += "00" + two;
            }
            out.push_back(plain);
            out.push_back(hex);
            out.push_back(ucs2);
        }
        return out;
    }();
    return forms;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A byte that neither edits the line, nor is ignored or a blank, nor can begin,
// end or advance a secret: taken as a run.
bool isPlain(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F) return false;
    switch (c) {
    case '=': case ':': case ',': case ';': case '*': case 'a': case 'A': case '"': return false;
    default: return true;
    }
}

bool isPinInstruction(std::string_view ins) {
    return ins == "20" || ins == "24" || ins == "26" || ins == "28" || ins == "2c";
}

}  // namespace

std::span<const SecretCommand> secretCommands() { return commandRows(); }
std::span<const std::string_view> secretServiceCodes() { return kServiceCodes; }

// The S-registers a stream has set: the line-editing character (S5) and the
// command line's end (S3). Once changed, they are never taken back (a reset may
// or may not have restored them): every value set stays in doubt.
struct SecretMasker::Registers {
    std::string editing;  // S5 values set, other than backspace
    std::string ends;     // S3 values set, other than CR
    std::string hidden;   // the hidden part of the current line, folded, its tail kept

    bool changed() const { return !editing.empty() || !ends.empty(); }
    bool isEnd(char c) const {
        if (ends.empty()) return c == '\r' || c == '\n';
        return ends.find(c) != std::string::npos;
    }
    // A byte that may or may not edit the line.
    bool uncertainEdit(char c) const {
        return !editing.empty() && (c == '\b' || editing.find(c) != std::string::npos);
    }
    void noteHidden(std::string_view bytes) {
        // Trimmed byte by byte, so that what is kept never depends on the pieces.
        for (char c : bytes) {
            if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) continue;
            hidden.push_back(foldAscii(c));
            if (hidden.size() > 256) hidden.erase(0, hidden.size() - 64);
        }
    }
    // "ats5=35", "ate0s3=35;": every S3 or S5 set outside quotes in a folded line.
    void note(std::string_view line) {
        bool quoted = false;
        for (size_t i = 0; i + 3 < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (quoted || line[i] != 's' || (line[i + 1] != '3' && line[i + 1] != '5') || line[i + 2] != '=') continue;
            if (i > 0) {
                const char b = line[i - 1];
                if (!((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '&' || b == ';')) continue;
            }
            unsigned value = 0;
            size_t j = i + 3, digits = 0;
            for (; j < line.size() && digits < 3 && line[j] >= '0' && line[j] <= '9'; ++j, ++digits)
                value = value * 10 + static_cast<unsigned>(line[j] - '0');
            if (digits == 0 || value > 127) continue;
            const char c = static_cast<char>(value);
            std::string &set = line[i + 1] == '5' ? editing : ends;
            const char usual = line[i + 1] == '5' ? '\b' : '\r';
            if (c != usual && set.find(c) == std::string::npos) set.push_back(c);
        }
    }
};

// One reading of a line: the line as the modem edits it, and the secret-bearing
// command whose secret argument is awaited.
class SecretMasker::Reading {
public:
    // `lenient`: DEL and bytes outside ASCII are ignored; otherwise DEL is a
    // backspace and those bytes characters.
    Reading(bool lenient, const Registers &registers) : lenient_(lenient), registers_(registers) {}

    const std::string &line() const { return chars_; }

    // Whether plain bytes (see isPlain) may be taken as a run: nothing awaits a
    // deciding argument, which reads every byte.
    bool takesRuns() const {
        for (const auto &p : pending_)
            if (p.deciding) return false;
        return true;
    }

    // Takes a run of plain bytes at once: a log is megabytes of them.
    void takeRun(std::string_view run) {
        if (run.empty()) return;
        if (run.size() > kLineKept) {
            run.remove_prefix(run.size() - kLineKept);
            lost_ = true;
            trailingBlanks_ = 0;
        }
        const size_t from = chars_.size();
        chars_.append(run);
        for (size_t i = from; i < chars_.size(); ++i) chars_[i] = foldAscii(chars_[i]);
        blanksBefore_.push_back(trailingBlanks_);
        blanksBefore_.resize(chars_.size(), 0);
        trailingBlanks_ = 0;
        trim();
    }

    // Takes one byte (not a line end) that is shown; true when everything after it
    // on its line is to be hidden.
    bool take(char c) {
        const auto u = static_cast<unsigned char>(c);
        // A line-editing character the modem may or may not take as one.
        if (registers_.uncertainEdit(c)) return true;
        if (c == '\b' || (u == 0x7F && !lenient_)) return backspace();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && lenient_)) return false;  // ignored by the modem
        if (c == ' ') {
            if (trailingBlanks_ < UINT32_MAX) ++trailingBlanks_;
            return false;
        }
        c = foldAscii(c);
        chars_.push_back(c);
        blanksBefore_.push_back(trailingBlanks_);
        trailingBlanks_ = 0;
        trim();
        if ((c == '*' || c == 'a') && serviceCodeEnds()) return true;
        bool secret = false;
        for (auto &p : pending_) secret = advance(p, c) || secret;
        std::erase_if(pending_, [](const Pending &p) { return p.done; });
        if (c == '=') secret = equals() || secret;
        if (c == ':') secret = answerHead() || secret;
        return secret;
    }

    void endLine() {
        // Cleared, not replaced: their room serves the next line.
        chars_.clear();
        blanksBefore_.clear();
        trailingBlanks_ = 0;
        lost_ = false;
        pending_.clear();
    }

private:
    void trim() {
        if (chars_.size() <= kLineKept) return;
        const size_t drop = chars_.size() - kLineKept / 2;
        chars_.erase(0, drop);
        blanksBefore_.erase(blanksBefore_.begin(), blanksBefore_.begin() + static_cast<std::ptrdiff_t>(drop));
        lost_ = true;
    }

    bool backspace() {
        // The argument count cannot follow an edit: hidden from here.
        if (!pending_.empty()) return true;
        if (trailingBlanks_ > 0) {
            --trailingBlanks_;
            return false;
        }
        if (chars_.empty()) return lost_;
        trailingBlanks_ = blanksBefore_.back();
        chars_.pop_back();
        blanksBefore_.pop_back();
        return false;
    }

    bool serviceCodeEnds() const {
        for (const auto &form : serviceCodeForms())
            if (endsWith(chars_, form)) return true;
        return false;
    }

    struct Pending {
        const SecretCommand *row = nullptr;
        When when = When::Always;
        unsigned commasBefore = 0;  // before the argument that decides (or is) the secret
        unsigned commas = 0;
        bool deciding = false;  // reading the argument that decides
        bool done = false;
        std::string decision;
    };

    // The row whose keyword ends what stands before the byte just taken.
    const SecretCommand *keywordBefore() const {
        const std::string_view before(chars_.data(), chars_.size() - 1);
        const std::string_view tail = before.substr(before.size() - std::min(before.size(), kLongestKeyword));
        const SecretCommand *found = nullptr;
        for (const auto &row : commandRows())
            if (endsWith(tail, row.keyword) && (!found || row.keyword.size() > found->keyword.size())) found = &row;
        return found;
    }

    bool await(Pending awaited) {
        // Every command still awaiting its secret is followed (chained, or typed
        // into another's argument); more than a line can sensibly hold is hidden.
        if (pending_.size() >= kMostPending) return true;
        pending_.push_back(std::move(awaited));
        return atArgument(pending_.back());
    }

    bool equals() {
        const SecretCommand *row = keywordBefore();
        if (!row) return false;
        Pending awaited;
        awaited.row = row;
        awaited.when = row->when;
        awaited.commasBefore = row->when == When::Tag           ? row->firstSecret - 2
                               : row->when == When::ContextType ? 1
                                                                : row->firstSecret - 1;
        return await(std::move(awaited));
    }

    // "+QICSGP:": an answer that may carry the credentials.
    bool answerHead() {
        const SecretCommand *row = keywordBefore();
        if (!row || row->answerSecret == 0) return false;
        Pending awaited;
        awaited.row = row;
        awaited.commasBefore = row->answerSecret - 1;
        return await(std::move(awaited));
    }

    // One shown byte for one awaited secret; true when the secret starts after it.
    bool advance(Pending &p, char c) {
        if (p.deciding) {
            if (c == '=' || c == ';') {
                p.done = true;  // another command begins
                return false;
            }
            return decide(p, c);
        }
        if (c != ',') return false;
        if (p.commas < UINT32_MAX) ++p.commas;
        return atArgument(p);
    }

    // At the start of an argument of the pending command.
    bool atArgument(Pending &p) {
        if (p.commas != p.commasBefore) return false;
        if (p.when == When::Always) {
            p.done = true;
            return true;
        }
        p.deciding = true;
        return false;
    }

    bool decide(Pending &p, char c) {
        if (c == '"') return false;
        if (p.when == When::ContextType) {
            if (c != ',') {
                if (p.decision.size() < 2) p.decision.push_back(c);
                return false;
            }
            // A context type (1-3): the newer form, secret at its own argument;
            // anything else is the APN of the older form, user name and password next.
            const bool typed = p.decision == "1" || p.decision == "2" || p.decision == "3";
            p.when = When::Always;
            p.deciding = false;
            if (p.commas < UINT32_MAX) ++p.commas;
            p.commasBefore = typed ? p.row->firstSecret - 1 : 2;
            return atArgument(p);
        }
        if (p.when == When::Tag) {
            if (c != ',') {
                if (p.decision.size() <= p.row->tag.size()) p.decision.push_back(c);
                return false;
            }
            p.done = true;
            return p.decision == p.row->tag;
        }
        // A SIM APDU: CLA, INS, ... in hex digits.
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex) {
            p.done = true;
            return false;
        }
        p.decision.push_back(c);
        if (p.decision.size() < 4) return false;
        p.done = true;
        return isPinInstruction(std::string_view(p.decision).substr(2, 2));
    }

    bool lenient_;
    const Registers &registers_;
    std::string chars_;                   // the line so far, edited and folded, blanks left out
    std::vector<uint32_t> blanksBefore_;  // the blanks typed before each of chars_
    uint32_t trailingBlanks_ = 0;         // blanks typed after the last of chars_
    bool lost_ = false;                   // chars_ lost its start
    std::vector<Pending> pending_;  // the commands whose secret is awaited
};

SecretMasker::SecretMasker()
    : registers_(std::make_unique<Registers>()),
      asBackspace_(std::make_unique<Reading>(false, *registers_)),
      asIgnored_(std::make_unique<Reading>(true, *registers_)) {}
SecretMasker::~SecretMasker() = default;
SecretMasker::SecretMasker(SecretMasker &&) noexcept = default;
SecretMasker &SecretMasker::operator=(SecretMasker &&) noexcept = default;

bool SecretMasker::lineEnd(char c) const { return registers_->isEnd(c); }

void SecretMasker::endLine() {
    registers_->note(asBackspace_->line());
    registers_->note(asIgnored_->line());
    registers_->note(registers_->hidden);
    registers_->hidden.clear();
    asBackspace_->endLine();
    asIgnored_->endLine();
}

std::string SecretMasker::mask(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool hiddenShown = false;  // one "***" per piece for the hidden bytes in it
    auto startHiding = [&] {
        masking_ = true;
        hiddenShown = false;
        runBytes_ = 0;
        runEchoLike_ = asBackspace_->line().starts_with("at");
        // What the line said before its secret may still set a register.
        registers_->hidden = asBackspace_->line() + ' ' + asIgnored_->line();
        asBackspace_->endLine();
        asIgnored_->endLine();
    };
    for (size_t i = 0; i < bytes.size();) {
        if (masking_) {
            size_t end = i;
            while (end < bytes.size() && !lineEnd(bytes[end])) ++end;
            const std::string_view run = bytes.substr(i, end - i);
            if (!run.empty() && !hiddenShown) out += kHidden;
            hiddenShown = hiddenShown || !run.empty();
            if (std::count(run.begin(), run.end(), '"') % 2) openQuote_ = !openQuote_;
            registers_->noteHidden(run);
            runBytes_ += run.size();
            i = end;
            if (i == bytes.size()) break;
            masking_ = false;  // the line end itself is shown
            // A quoted secret cut by the line end goes on in the next line, and so
            // does one the owner knows to be longer.
            const bool longer = !carried_ && runEnded_ && runEnded_(runBytes_, runEchoLike_);
            carry_ = (openQuote_ || longer) && !carried_;
            openQuote_ = carried_ = false;
        }
        if (carry_ && !lineEnd(bytes[i])) {
            carry_ = false;
            carried_ = true;
            startHiding();
            continue;
        }
        if (!registers_->changed() && asBackspace_->takesRuns() && asIgnored_->takesRuns()) {
            size_t end = i;
            while (end < bytes.size() && isPlain(bytes[end])) ++end;
            const std::string_view run = bytes.substr(i, end - i);
            out.append(run);
            asBackspace_->takeRun(run);
            asIgnored_->takeRun(run);
            i = end;
            if (i == bytes.size()) break;
        }
        const char c = bytes[i++];
        out.push_back(c);
        if (lineEnd(c)) {
            endLine();
            continue;
        }
        const bool a = asBackspace_->take(c);
        const bool b = asIgnored_->take(c);
        if (a || b) startHiding();
    }
    return out;
}

std::string maskSecrets(std::string_view text) { return SecretMasker().mask(text); }

bool carriesSecret(std::string_view text) { return maskSecrets(text) != text; }

std::optional<size_t> secretStart(std::string_view commandLine) {
    SecretMasker masker;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const std::string shown = masker.mask(commandLine.substr(i, 1));
        if (shown.size() != 1 || shown[0] != commandLine[i]) return i;
    }
    return std::nullopt;
}

namespace {

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

// "+CPIN: READY", "^SYSINFO:2,3": a line with a prefix and a colon, an answer of
// its own and no echo.
bool isInformation(std::string_view line) {
    const size_t b = line.find_first_not_of(" \t");
    if (b == std::string_view::npos || std::string_view("+^$!#%*").find(line[b]) == std::string_view::npos) return false;
    size_t i = b + 1;
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '-')) ++i;
    while (i < line.size() && line[i] == ' ') ++i;
    return i > b + 1 && i < line.size() && line[i] == ':';
}

// The visible prefix, `cut` bytes long, and the mark; the line when nothing is cut.
std::string hiddenFrom(std::string_view line, size_t cut) {
    if (cut >= line.size()) return std::string(line);
    return std::string(line.substr(0, cut)) + std::string(kHidden);
}

}  // namespace

std::string maskEchoLine(std::string_view command, std::string_view line) {
    command = withoutLineEnd(command);
    const auto start = secretStart(command);
    const std::string masked = maskSecrets(line);
    if (!start) return masked;
    size_t same = 0;
    while (same < line.size() && same < command.size() && line[same] == command[same]) ++same;
    size_t cut = std::min(same, *start);
    // The masker of the line itself may hide from sooner still.
    if (masked != line) {
        size_t shown = 0;
        while (shown < masked.size() && shown < line.size() && masked[shown] == line[shown]) ++shown;
        cut = std::min(cut, shown);
    }
    return hiddenFrom(line, cut);
}

std::vector<std::string> maskAnswerLines(std::string_view command, const std::vector<std::string> &lines) {
    command = withoutLineEnd(command);
    const bool secret = secretStart(command).has_value();
    SecretMasker masker;  // one answer: a secret cut by a line end stays hidden
    std::vector<std::string> out;
    out.reserve(lines.size());
    for (const auto &line : lines) {
        std::string masked = masker.mask(line + "\r\n");
        masked.resize(masked.size() - 2);
        if (secret && finalResultOfLine(line) == FinalResult::None && !isInformation(line)) {
            const std::string echo = maskEchoLine(command, line);
            if (echo.size() < masked.size() || masked == line) masked = echo;
        }
        out.push_back(std::move(masked));
    }
    return out;
}

}  // namespace hx::at
