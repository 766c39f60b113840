// The user's own terminal (standard input) while a console runs: its settings kept
// at start and put back at the end, and a mode in which keys reach the program
// one by one without echo (typed while an answer prints, they wait for the line
// editor instead of mixing with the answer).
//
// Threads: save, keys mode and restore on the console's thread; restore() may
// also be called from the signal watcher (it takes the terminal's lock).
#pragma once

#include <termios.h>

namespace hxcli {

class UserTerminal {
public:
    // The terminal on standard input, one per process.
    static UserTerminal &standardInput();

    // Keeps the settings now in place; false when standard input is no terminal.
    bool save();
    // The settings kept by save(), when there are any.
    bool saved(termios *out) const;
    // Puts the kept settings back (nothing when none were kept).
    void restore();

    // While it lives, keys come one by one without echo; its end puts back the
    // mode it found.
    class KeysMode {
    public:
        KeysMode();
        ~KeysMode();
        KeysMode(const KeysMode &) = delete;
        KeysMode &operator=(const KeysMode &) = delete;

    private:
        termios found_{};
        bool have_ = false;
    };

private:
    UserTerminal() = default;
};

}  // namespace hxcli
