// Stamps, hex and the log file of `hxwwan at`.
#include "cli/at_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "support/terminal_text.h"

namespace hxcli {

AtOutput &AtOutput::get() {
    static AtOutput output;
    return output;
}

std::optional<std::string> AtOutput::openLogFile(const std::string &path) {
    if (path.empty() || path.find('\0') != std::string::npos) return "--log-file wants a file name";
    hx::UniqueFD fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC,
                           0600));
    if (!fd) {
        const int error = errno;
        if (error == ELOOP) return "will not write the log to " + escapeForTerminal(path) + ": it is a symbolic link";
        return "cannot open the log file " + escapeForTerminal(path) + ": " + std::strerror(error);
    }
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return "will not write the log to " + escapeForTerminal(path) + ": it is no regular file";
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    log_ = std::move(fd);
    return std::nullopt;
}

namespace {

std::string clockNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
    return text;
}

}  // namespace

std::string AtOutput::stamp() const { return timestamps_ ? clockNow() : std::string(); }

void AtOutput::toLog(const char *mark, const std::string &text) {
    if (!log_) return;
    std::string line = clockNow() + mark + text + "\n";
    std::string_view rest(line);
    while (!rest.empty()) {
        const ssize_t n = ::write(log_.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a full disk loses the log, not the run
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

std::string AtOutput::shown(const std::string &escaped) {
    toLog("", escaped);
    return stamp() + escaped;
}

void AtOutput::sent(const std::string &masked) { toLog("> ", escapeForTerminal(masked)); }

std::string AtOutput::hexOf(const std::string &masked) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out = " ";
    for (const char byte : masked) {
        const auto c = static_cast<unsigned char>(byte);
        out += ' ';
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

}  // namespace hxcli
