// A child program whose output a test reads line by line as it comes: for daemons
// (node_exporter, dbus-daemon) and long-running commands (hxwwan watch). Waits
// are event-driven (poll on the pipes) with a generous bound, never sleeps.
//
// stdout and stderr are separate pipes, both drained while waiting for either, so a
// chatty stream never blocks the child. With Output::Terminal its stdout is a
// pseudo-terminal instead (isatty holds), whose output is passed on byte for byte
// (no "\r" added). Environment, stdin and working directory as hxtest::Options.
// The destructor kills (SIGKILL) a child still running and reaps it.
// Threads: one thread at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/program_runner.h"

namespace hxtest {

class LineProgram {
public:
    enum class Output { Pipe, Terminal };
    explicit LineProgram(std::vector<std::string> argv, const Options &options = {}, Output output = Output::Pipe);
    ~LineProgram();
    LineProgram(const LineProgram &) = delete;
    LineProgram &operator=(const LineProgram &) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    enum class Stream { Out, Err };
    // The next complete line (without "\n"); nullopt when the stream ended or the
    // bound passed first.
    std::optional<std::string> readLine(Stream stream = Stream::Out,
                                        std::chrono::milliseconds bound = std::chrono::seconds(20));
    // The first next line for which `match` holds; the lines before it are dropped.
    std::optional<std::string> readLineUntil(const std::function<bool(const std::string &)> &match,
                                             Stream stream = Stream::Out,
                                             std::chrono::milliseconds bound = std::chrono::seconds(20));

    void signal(int sig) const;
    // Closes our end of its stdout, as a reader that went away would.
    void closeOut();
    // Waits (bounded) for it to end by itself: nullopt when it is still running.
    std::optional<Result> waitFor(std::chrono::milliseconds bound);
    // Waits for its end (bounded by nothing: signal it first), reads what is left of
    // both streams into the result.
    Result wait();

private:
    bool pump(int timeoutMs);  // false when neither stream can give more
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outBuf_, errBuf_;
};

}  // namespace hxtest
