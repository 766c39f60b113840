// The one masker of secrets in AT traffic: PINs, passwords and lock codes never
// leave the program in the clear, in any output (answers, messages, the log, the
// console's history).
//
// What is secret comes from the secret rows of the vendor families
// (atcommand/vendor_*.cpp: 3GPP TS 27.007 and the vendors' manuals), each a command
// and the 1-based argument from which it carries a secret; from that argument to
// the end of its line everything is hidden. Commands are found as the
// modem finds them: ASCII case ignored, blanks ignored, other control characters
// ignored, and the line's own editing applied (backspace deletes the character
// before it; DEL is taken both ways, as a backspace and as ignored, since modems
// differ; so is a byte outside ASCII, as a character and as ignored, so that a stray
// byte inside a keyword hides no secret). After `ATS5=n` (the line-editing
// character) that character and backspace may each edit the line or not: the
// rest of a line that holds either is hidden. After `ATS3=n` (the command line's
// end) only that character ends a secret or a line. A secret in quotes that a line
// end cuts (an echo split by CR) stays hidden on the next line too. Arguments are counted by every comma, quoted or not, so a comma inside a
// quoted string can only make the hidden part start earlier, never later. A line
// that is edited in a way the masker cannot follow (a backspace while a secret
// argument is awaited, or into a part too long ago to remember) is hidden from there.
// The answers of the credential commands ("+QICSGP: ...", "^AUTHDATA: ...") are
// hidden from the argument where the user name and password stand.
// Supplementary-service strings that change or unblock a PIN or a password
// (`**04*`, `**042*`, `**05*`, `**052*`, `**03*`, plain or in the HEX and UCS2
// character sets) are hidden after their code wherever they stand (ATD, +CUSD).
//
// Threads: none inside; one masker per stream being masked.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atcommand/vendor_family.h"

namespace hx::at {

// Every family's secret rows, for tests and fuzzing to go over.
std::span<const SecretCommand> secretCommands();
// The supplementary-service codes, as typed: "**04*", ...
std::span<const std::string_view> secretServiceCodes();

// Hides secrets in one stream of bytes (one direction of the line), fed in pieces.
// Its state carries from one piece to the next: a PIN whose first digits ended one
// piece is still hidden at the start of the next. Only that stream's own line end
// (CR or LF) ends a secret.
class SecretMasker {
public:
    SecretMasker();
    ~SecretMasker();
    SecretMasker(SecretMasker &&) noexcept;
    SecretMasker &operator=(SecretMasker &&) noexcept;

    // The piece with every hidden run replaced by "***" (once per run per piece);
    // nothing is escaped.
    std::string mask(std::string_view bytes);

    // Told when a hidden run ends at a line end: how many bytes it hid and whether
    // its line began with "AT" (an echo, perhaps); true hides the next line with
    // bytes too (the line end cut an echo's secret short).
    using RunEnded = std::function<bool(size_t hidden, bool echoLike)>;
    void onRunEnded(RunEnded hook) { runEnded_ = std::move(hook); }

private:
    class Reading;
    struct Registers;
    bool lineEnd(char c) const;
    void endLine();
    // Two readings of the same line: DEL as a backspace and other bytes as
    // characters, DEL and other bytes ignored.
    std::unique_ptr<Registers> registers_;  // before the readings, which look at it
    std::unique_ptr<Reading> asBackspace_;
    std::unique_ptr<Reading> asIgnored_;
    bool masking_ = false;
    bool openQuote_ = false;  // the hidden run holds an odd number of quotes
    bool carry_ = false;      // the next line with bytes continues a cut secret
    bool carried_ = false;    // the hidden run is such a line
    size_t runBytes_ = 0;     // bytes of the hidden run
    bool runEchoLike_ = false;
    RunEnded runEnded_;
};

// One whole text (an output line, a message naming a command), masked on its own.
std::string maskSecrets(std::string_view text);
// Whether the text carries a secret (then it stays out of any history).
bool carriesSecret(std::string_view text);
// Where the secret of one command line starts: its first hidden byte; nullopt
// when it carries none.
std::optional<size_t> secretStart(std::string_view commandLine);

// The lines of the answer to `command` as they may be shown, secrets hidden: an
// answer line that is neither a final result code nor an information response
// (`+NAME: ...`) is an echo of a secret-bearing command, whatever its bytes (a
// stray byte inside, split by CR), and is hidden from where it first differs from
// the command or where the command's secret starts, whichever is first.
std::vector<std::string> maskAnswerLines(std::string_view command, const std::vector<std::string> &lines);
// One echo line of `command`, masked by the command's secret as above.
std::string maskEchoLine(std::string_view command, std::string_view line);

}  // namespace hx::at
