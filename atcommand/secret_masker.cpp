// The secret masker. Commands may be chained on one line ("ATE0+CPIN=..."), so a
// keyword is matched at the end of what stands before its "=", never from "AT".
#include "atcommand/secret_masker.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "atcommand/at_response.h"

namespace hx::at {

namespace {

using When = SecretCommand::When;

// Rows from 3GPP TS 27.007 (syntax in the comment) and from the vendors' manuals.
// Where firmware versions order user name and password differently, the hidden part
// starts at the first of the two.
constexpr std::array kCommands = {
    SecretCommand{"+cpin", 1},       // +CPIN=<pin>[,<newpin>]
    SecretCommand{"+cpin2", 1},      // +CPIN2=<pin2>[,<newpin2>] (older and vendor firmware)
    SecretCommand{"^cpin", 1},       // Huawei ^CPIN=<pin>[,<newpin>]
    SecretCommand{"^cpin2", 1},      // Huawei ^CPIN2=<pin2>[,<newpin2>]
    SecretCommand{"+cpwd", 2},       // +CPWD=<fac>,<oldpwd>,<newpwd>
    SecretCommand{"+clck", 3},       // +CLCK=<fac>,<mode>[,<passwd>[,<class>]]
    SecretCommand{"+cgauth", 4, true},     // +CGAUTH=<cid>[,<auth_prot>[,<userid>[,<password>]]]
    SecretCommand{"+cmar", 1},       // +CMAR=<phone lock code>
    SecretCommand{"+cacm", 1},       // +CACM=[<passwd>]
    SecretCommand{"+camm", 2},       // +CAMM=[<acmmax>[,<passwd>]]
    SecretCommand{"+cpuc", 3},       // +CPUC=<currency>,<ppu>[,<passwd>]
    SecretCommand{"+csim", 2, false, When::PinApdu},  // +CSIM=<length>,<command>
    SecretCommand{"+cgla", 3, false, When::PinApdu},  // +CGLA=<sessionid>,<length>,<command>
    SecretCommand{"$qcpdpp", 3, true},     // Qualcomm $QCPDPP=<cid>,<auth_type>[,<password>[,<username>]]
    SecretCommand{"+qicsgp", 5, true},     // Quectel +QICSGP=<id>[,<type>,<APN>[,<username>,<password>[,<auth>]]]
    SecretCommand{"^authdata", 4, true},   // Huawei ^AUTHDATA=<cid>[,<auth_type>[,<PLMN>[,<passwd>[,<username>]]]]
    SecretCommand{"^ndisdup", 5},    // Huawei ^NDISDUP=<cid>,<connect>[,<APN>[,<username>[,<passwd>[,...]]]]
    SecretCommand{"^sgauth", 3, true},     // Cinterion ^SGAUTH=<cid>[,<auth_type>[,<passwd>,<user>]]
    SecretCommand{"^siss", 3, true, When::Tag, "passwd"},  // Cinterion ^SISS=<profile>,"passwd",<value>
    SecretCommand{"^sics", 3, true, When::Tag, "passwd"},  // Cinterion ^SICS=<profile>,"passwd",<value>
    SecretCommand{"+uauthreq", 3, true},   // u-blox +UAUTHREQ=<cid>,<auth_type>,<username>,<password>
    SecretCommand{"+upsd", 3, true, When::Tag, "3"},  // u-blox +UPSD=<profile>,<tag>,<value>; tag 3: password
    SecretCommand{"+csockauth", 3, true},  // SIMCom +CSOCKAUTH=<pdp>,<auth_type>[,<password>[,<user_name>]]
    SecretCommand{"#pdpauth", 3, true},    // Telit #PDPAUTH=<cid>,<auth_type>[,<username>[,<password>]]
    SecretCommand{"#sgact", 3},      // Telit #SGACT=<cid>,<stat>[,<userId>,<pwd>]
    SecretCommand{"+xgauth", 3, true},     // Intel/Fibocom +XGAUTH=<cid>,<auth_type>,<username>,<password>
};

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
    if (u <= 0x20 || u == 0x7F) return false;
    switch (c) {
    case '=': case ':': case ',': case ';': case '*': case 'a': case 'A': case '"': return false;
    default: return true;
    }
}

bool isPinInstruction(std::string_view ins) {
    return ins == "20" || ins == "24" || ins == "26" || ins == "28" || ins == "2c";
}

}  // namespace

std::span<const SecretCommand> secretCommands() { return kCommands; }
std::span<const std::string_view> secretServiceCodes() { return kServiceCodes; }

// One reading of a line: the line as the modem edits it, and the secret-bearing
// command whose secret argument is awaited.
class SecretMasker::Reading {
public:
    explicit Reading(bool delIsBackspace) : delIsBackspace_(delIsBackspace) {}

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
        if (c == '\b' || (u == 0x7F && delIsBackspace_)) return backspace();
        if (u < 0x20 || u == 0x7F) return false;  // ignored by the modem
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
        for (const auto &row : kCommands)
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
        awaited.commasBefore = row->when == When::Tag ? row->firstSecret - 2 : row->firstSecret - 1;
        return await(std::move(awaited));
    }

    // "+QICSGP:": an answer that may carry the credentials.
    bool answerHead() {
        const SecretCommand *row = keywordBefore();
        if (!row || !row->answerCarries) return false;
        Pending awaited;
        awaited.row = row;
        awaited.commasBefore = kAnswerSecret - 1;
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

    bool delIsBackspace_;
    std::string chars_;                   // the line so far, edited and folded, blanks left out
    std::vector<uint32_t> blanksBefore_;  // the blanks typed before each of chars_
    uint32_t trailingBlanks_ = 0;         // blanks typed after the last of chars_
    bool lost_ = false;                   // chars_ lost its start
    std::vector<Pending> pending_;  // the commands whose secret is awaited
};

SecretMasker::SecretMasker()
    : asBackspace_(std::make_unique<Reading>(true)), asIgnored_(std::make_unique<Reading>(false)) {}
SecretMasker::~SecretMasker() = default;
SecretMasker::SecretMasker(SecretMasker &&) noexcept = default;
SecretMasker &SecretMasker::operator=(SecretMasker &&) noexcept = default;

std::string SecretMasker::mask(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    bool hiddenShown = false;  // one "***" per piece for the hidden bytes in it
    for (size_t i = 0; i < bytes.size();) {
        if (masking_) {
            size_t end = i;
            while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
            if (end > i && !hiddenShown) out += kHidden;
            hiddenShown = hiddenShown || end > i;
            i = end;
            if (i == bytes.size()) break;
            masking_ = false;  // the line end itself is shown
        }
        if (asBackspace_->takesRuns() && asIgnored_->takesRuns()) {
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
        if (c == '\r' || c == '\n') {
            asBackspace_->endLine();
            asIgnored_->endLine();
            continue;
        }
        const bool a = asBackspace_->take(c);
        const bool b = asIgnored_->take(c);
        if (a || b) {
            masking_ = true;
            hiddenShown = false;
            asBackspace_->endLine();
            asIgnored_->endLine();
        }
    }
    return out;
}

std::string maskSecrets(std::string_view text) { return SecretMasker().mask(text); }

bool carriesSecret(std::string_view text) { return maskSecrets(text) != text; }

}  // namespace hx::at
