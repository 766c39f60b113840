// The one masker of secrets in AT traffic: PINs, passwords and lock codes never
// leave the program in the clear, in any output (answers, messages, the log, the
// console's history).
//
// What is secret comes from one table of commands (3GPP TS 27.007 and the vendors'
// manuals) and the 1-based argument from which each carries a secret; from that
// argument to the end of its line everything is hidden. Commands are found as the
// modem finds them: ASCII case ignored, blanks ignored, other control characters
// ignored, and the line's own editing applied (backspace deletes the character
// before it; DEL is taken both ways, as a backspace and as ignored, since modems
// differ). Arguments are counted by every comma, quoted or not, so a comma inside a
// quoted string can only make the hidden part start earlier, never later. A line
// that is edited in a way the masker cannot follow (a backspace while a secret
// argument is awaited, or into a part too long ago to remember) is hidden from there.
// The answers of the credential commands ("+QICSGP: ...", "^AUTHDATA: ...") are
// hidden from their third argument, where the user name and password stand.
// Supplementary-service strings that change or unblock a PIN or a password
// (`**04*`, `**042*`, `**05*`, `**052*`, `**03*`, plain or in the HEX and UCS2
// character sets) are hidden after their code wherever they stand (ATD, +CUSD).
//
// Threads: none inside; one masker per stream being masked.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace hx::at {

struct SecretCommand {
    enum class When : uint8_t {
        Always,
        PinApdu,  // the argument is a SIM APDU: secret when its INS verifies, changes,
                  // disables, enables or unblocks a PIN (20, 24, 26, 28, 2C)
        Tag,      // secret when the argument before it is `tag` (u-blox +UPSD's 3: password)
    };
    std::string_view keyword;  // with its prefix, lower case: "+cgauth"
    unsigned firstSecret;      // the argument (1-based) from which the line is hidden
    // Its answer ("+QICSGP: 1,\"apn\",\"user\",\"password\",1") may carry the
    // credentials: hidden from the answer's argument kAnswerSecret on.
    bool answerCarries = false;
    When when = When::Always;
    std::string_view tag = {};
};

inline constexpr unsigned kAnswerSecret = 3;

// Every row, for tests and fuzzing to go over.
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

private:
    class Reading;
    // Two readings of the same line: DEL as a backspace, DEL ignored.
    std::unique_ptr<Reading> asBackspace_;
    std::unique_ptr<Reading> asIgnored_;
    bool masking_ = false;
};

// One whole text (an output line, a message naming a command), masked on its own.
std::string maskSecrets(std::string_view text);
// Whether the text carries a secret (then it stays out of any history).
bool carriesSecret(std::string_view text);

}  // namespace hx::at
