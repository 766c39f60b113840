// The user's terminal: the console's one place for its settings.
#include "support/user_terminal.h"
#include "platform/mutex.h"

#include <unistd.h>


namespace hxcli {

namespace {

hx::Mutex gMutex;
bool gSaved GUARDED_BY(gMutex) = false;
termios gSettings GUARDED_BY(gMutex){};

}  // namespace

UserTerminal &UserTerminal::standardInput() {
    static UserTerminal terminal;
    return terminal;
}

bool UserTerminal::save() {
    hx::MutexLocker lock(gMutex);
    gSaved = ::tcgetattr(STDIN_FILENO, &gSettings) == 0;
    return gSaved;
}

bool UserTerminal::saved(termios *out) const {
    hx::MutexLocker lock(gMutex);
    if (gSaved) *out = gSettings;
    return gSaved;
}

void UserTerminal::restore() {
    hx::MutexLocker lock(gMutex);
    if (gSaved) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &gSettings);
}

UserTerminal::KeysMode::KeysMode() {
    have_ = ::tcgetattr(STDIN_FILENO, &found_) == 0;
    if (!have_) return;
    termios keys = found_;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    (void)::tcsetattr(STDIN_FILENO, TCSANOW, &keys);
}

UserTerminal::KeysMode::~KeysMode() {
    if (have_) (void)::tcsetattr(STDIN_FILENO, TCSANOW, &found_);
}

}  // namespace hxcli
