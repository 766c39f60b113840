// Runs a program of the build (or a tool) as a child, for end-to-end tests.
//
// The child is started with posix_spawn from an argument vector, never through a
// shell; argv[0] without a "/" is looked up in PATH. Its standard input is
// /dev/null (or `stdinFd`); its standard output and error go to unnamed temporary
// files, so no pipe can fill up, and are read back once it has ended. Every child
// is reaped: by wait(), or by the destructor, which kills one still running.
//
// Environment: this process's, without every HXWWAN_* variable when `dropHxwwan`,
// then `env` applied in order: "NAME=VALUE" sets NAME, "NAME=" removes it.
//
// Failure: runProgram throws std::runtime_error when the program cannot be started
// (also when `cwd` cannot be entered; the test then fails with the message); a
// Program says so by started().
// Threads: a Program is for one thread at a time; the environment is read at start.
#pragma once

#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

namespace hxtest {

struct Result {
    int status = -1;  // exit status; -1 when the program did not exit normally
    int signal = 0;   // the signal that ended it; 0 when none did
    std::string out, err;
    std::vector<std::string> errLines() const;  // `err` split at "\n", no empty last line
};

struct Options {
    std::vector<std::string> env{};  // changes to the inherited environment, as above
    bool dropHxwwan = false;         // start without any inherited HXWWAN_* variable
    int stdinFd = -1;                // standard input; -1: /dev/null
    std::string cwd{};               // working directory ("": this process's); a
                                     // relative argv[0] is taken from there
};

// While it lives, children started get no core file (a soft RLIMIT_CORE of 0,
// which they inherit): a fault a test sends leaves nothing in the test's folder.
class NoCoreFiles {
public:
    NoCoreFiles();
    ~NoCoreFiles();
    NoCoreFiles(const NoCoreFiles &) = delete;
    NoCoreFiles &operator=(const NoCoreFiles &) = delete;

private:
    rlimit saved_{};
    bool set_ = false;
};

// The environment a child gets under `options` ("NAME=VALUE" entries).
std::vector<std::string> childEnvironment(const Options &options);

// The pieces Program and LineProgram share. spawnChild starts `argv` under
// `options` with its standard output and error on `outFd` and `errFd` (left open
// here): the child's pid, or -1 when it cannot be started (also for an empty argv).
// reapChild waits for `pid` and puts how it ended into `r`; false when it cannot be
// waited for.
pid_t spawnChild(std::vector<std::string> argv, const Options &options, int outFd, int errFd);
bool reapChild(pid_t pid, Result &r);
// Closes `fd` when open and marks it closed (-1).
void closeFd(int &fd);

// Runs `argv` to its end.
Result runProgram(std::vector<std::string> argv, const Options &options = {});

// A program running in the background.
class Program {
public:
    explicit Program(std::vector<std::string> argv, const Options &options = {});
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    bool started() const { return pid_ > 0; }  // and not yet waited for
    pid_t pid() const { return pid_; }         // -1 when not started or waited for
    void signal(int sig) const;  // nothing once it has been waited for
    // Waits for its end; a program that never started, or was waited for, gives Result{}.
    Result wait();

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

}  // namespace hxtest
