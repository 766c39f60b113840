// Child programs read line by line.
#include "tests/support/line_program.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace hxtest {

// Starts a child with its two output streams connected to us and gathers them in one buffer per
// stream. The reading and waiting methods go through pump(), which polls both streams and closes a
// descriptor at its end, so a negative descriptor means that stream is finished. Complete lines
// are cut from the buffers, and wait() hands over what is left. A failed start leaves pid_ at or
// below zero, which started() reports.
LineProgram::LineProgram(std::vector<std::string> argv, const Options &options, Output output) {
    if (argv.empty()) return;
    int outPipe[2], errPipe[2];
    if (output == Output::Terminal) {
        // [0] the master we read, [1] the terminal the child writes to.
        if (::openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, nullptr) != 0) return;
        ::fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
        termios t{};
        if (::tcgetattr(outPipe[1], &t) == 0) {
            // Output processing would turn each \n from the child into \r\n.
            t.c_oflag &= ~tcflag_t(OPOST);
            ::tcsetattr(outPipe[1], TCSANOW, &t);
        }
    } else if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    // Our copies of the child's ends are closed right after this; while we held them open, the
    // streams would not report their end.
    pid_ = spawnChild(std::move(argv), options, outPipe[1], errPipe[1]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    out_ = outPipe[0];
    err_ = errPipe[0];
    if (pid_ < 0) {
        closeFd(out_);
        closeFd(err_);
    }
}

LineProgram::~LineProgram() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child, so that no zombie is left.
        wait();
    }
    closeFd(out_);
    closeFd(err_);
}

void LineProgram::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

bool LineProgram::pump(int timeoutMs) {
    pollfd fds[2];
    nfds_t n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (n == 0) return false;
    int rc = ::poll(fds, n, timeoutMs);
    if (rc < 0 && errno == EINTR) return true;
    // A timeout (0) counts as true, since more may still come; the callers keep their own
    // deadlines.
    if (rc <= 0) return rc == 0;
    for (nfds_t i = 0; i < n; ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        int &fd = fds[i].fd == out_ ? out_ : err_;
        std::string &buf = fds[i].fd == out_ ? outBuf_ : errBuf_;
        char chunk[4096];
        // The end shows as 0 on a pipe and as the error EIO on a terminal's master once the
        // child's side is closed. Both close the descriptor; EINTR leaves it for the next round.
        ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got > 0)
            buf.append(chunk, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            closeFd(fd);
    }
    return true;
}

std::optional<std::string> LineProgram::readLine(Stream stream, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    std::string &buf = stream == Stream::Out ? outBuf_ : errBuf_;
    for (;;) {
        size_t nl = buf.find('\n');
        if (nl != std::string::npos) {
            std::string line = buf.substr(0, nl);
            buf.erase(0, nl + 1);
            return line;
        }
        // Checked after the buffer, so lines that arrived before the end are still returned. A
        // last piece without \n stays buffered for wait().
        if ((stream == Stream::Out ? out_ : err_) < 0) return std::nullopt;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        if (!pump(static_cast<int>(left))) return std::nullopt;
    }
}

std::optional<std::string> LineProgram::readLineUntil(const std::function<bool(const std::string &)> &match,
                                                      Stream stream, std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Each read gets only the time that remains, so skipped lines do not extend the bound.
        auto line = readLine(stream, left);
        if (!line || match(*line)) return line;
    }
}

void LineProgram::closeOut() {
    closeFd(out_);
    outBuf_.clear();
}

std::optional<Result> LineProgram::waitFor(std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    // Its streams close when it ends.
    while (out_ >= 0 || err_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        // The result is not needed: the loop ends through the descriptors that pump() closes, or
        // through the deadline.
        pump(static_cast<int>(left));
    }
    return wait();
}

Result LineProgram::wait() {
    Result r;
    if (pid_ <= 0) return r;
    while (out_ >= 0 || err_ >= 0) pump(-1);
    const bool reaped = reapChild(pid_, r);
    // The pid may be reused once reaped, so forgetting it keeps signal() and the destructor from
    // hitting another process. A second wait() returns an empty Result.
    pid_ = -1;
    if (!reaped) return r;
    r.out = std::move(outBuf_);
    r.err = std::move(errBuf_);
    outBuf_.clear();
    errBuf_.clear();
    return r;
}

}  // namespace hxtest
