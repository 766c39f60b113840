// Child programs for end-to-end tests: spawn, signal, reap, read back the output.
#include "tests/support/program_runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs test programs as child processes whose output goes to unlinked temporary files, read back
// once the child has been reaped. A Program opens the two files, passes them to spawnChild and
// keeps the pid; wait() reaps through reapChild, then reads and closes both files. The pid carries
// the state: a positive one still has to be reaped, while -1 means there is nothing left to signal
// or wait for.
extern char **environ;

namespace hxtest {

namespace {

// Unlinked at once: nothing is left behind, whatever happens to the test.
int tempFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string((tmp && *tmp) ? tmp : "/tmp") + "/hxtest-out-XXXXXX";
    // mkostemp writes the chosen name into `pattern`, which is what the unlink below needs.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
    return fd;
}

std::string readAll(int fd) {
    std::string text;
    char buf[4096];
    off_t at = 0;
    for (;;) {
        // Reading at an explicit offset starts at byte 0. The child wrote through a duplicate of
        // this descriptor, so the shared file position stands after its output and a plain read
        // would miss it.
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buf, static_cast<size_t>(n));
        at += n;
    }
}

std::string nameOf(const std::string &entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::vector<std::string> childEnvironment(const Options &options) {
    std::vector<std::string> vars;
    for (char **e = environ; *e; ++e)
        if (!options.dropHxwwan || std::strncmp(*e, "HXWWAN_", 7) != 0) vars.emplace_back(*e);
    for (const std::string &change : options.env) {
        const std::string name = nameOf(change);
        // Earlier entries of the name go first, so the last change wins: "A=2" then "A=3" leaves
        // only "A=3".
        std::erase_if(vars, [&](const std::string &v) { return nameOf(v) == name; });
        // "A=" has size 2, which is not above 1 + 1, so A stays removed; a bare "A" does the same.
        if (change.size() > name.size() + 1) vars.push_back(change);
    }
    return vars;
}

void closeFd(int &fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

pid_t spawnChild(std::vector<std::string> argv, const Options &options, int outFd, int errFd) {
    if (argv.empty()) return -1;
    std::vector<std::string> env = childEnvironment(options);
    // These arrays point into the strings of `argv` and `env`, which must not change or go away
    // before the spawn call returns.
    std::vector<char *> args, envp;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdinFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, options.stdinFd, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves close-on-exec off on descriptors 1 and 2, so they stay open in the new program
    // while the O_CLOEXEC originals close.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool reapChild(pid_t pid, Result &r) {
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got < 0) return false;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return true;
}

std::vector<std::string> Result::errLines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size()) {
        size_t nl = err.find('\n', start);
        if (nl == std::string::npos) nl = err.size();
        lines.push_back(err.substr(start, nl - start));
        // Steps over the line feed: "a\n\nb\n" gives "a", "" and "b", and the loop ends at start
        // 5, the size.
        start = nl + 1;
    }
    return lines;
}

Program::Program(std::vector<std::string> argv, const Options &options) {
    if (argv.empty()) return;
    out_ = tempFile();
    err_ = tempFile();
    if (out_ >= 0 && err_ >= 0) pid_ = spawnChild(std::move(argv), options, out_, err_);
    if (pid_ < 0) {
        closeFd(out_);
        closeFd(err_);
    }
}

Program::~Program() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Reaps the killed child so that no zombie stays behind.
        wait();
    }
    closeFd(out_);
    closeFd(err_);
}

void Program::signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
}

Result Program::wait() {
    Result r;
    if (pid_ <= 0) return r;
    const bool reaped = reapChild(pid_, r);
    // Cleared even when reaping failed: the system may give a reaped pid to another process, which
    // signal() or the destructor would then hit.
    pid_ = -1;
    if (!reaped) return r;
    r.out = readAll(out_);
    r.err = readAll(err_);
    closeFd(out_);
    closeFd(err_);
    return r;
}

NoCoreFiles::NoCoreFiles() {
    if (::getrlimit(RLIMIT_CORE, &saved_) != 0) return;
    // Only the soft limit drops; an unprivileged process could not raise a lowered hard limit
    // again.
    const rlimit off{0, saved_.rlim_max};
    set_ = ::setrlimit(RLIMIT_CORE, &off) == 0;
}

NoCoreFiles::~NoCoreFiles() {
    if (set_) ::setrlimit(RLIMIT_CORE, &saved_);
}

Result runProgram(std::vector<std::string> argv, const Options &options) {
    // Copied for the error message before `argv` is moved from.
    const std::string name = argv.empty() ? "" : argv[0];
    Program program(std::move(argv), options);
    if (!program.started()) throw std::runtime_error("runProgram: cannot start \"" + name + "\"");
    return program.wait();
}

}  // namespace hxtest
