// Fake tools for tests: small executable shell scripts in a fresh temporary folder.
//
// A ScriptDir creates its own folder under $TMPDIR (or /tmp) and removes it, with
// everything in it, when destroyed. Scripts are run by the kernel through their
// "#!/bin/sh" line, so they behave as a real program at that path would.
//
// Failure: the constructor and the writers throw std::runtime_error (the test then
// fails with the message); a name that is empty, "." or "..", or contains "/", is
// refused, so nothing is ever written outside the folder.
// Threads: one ScriptDir per test; not for concurrent use.
#pragma once

#include <string>
#include <sys/types.h>

namespace hxtest {

class ScriptDir {
public:
    ScriptDir();
    ~ScriptDir();
    ScriptDir(const ScriptDir &) = delete;
    ScriptDir &operator=(const ScriptDir &) = delete;

    // The folder's absolute path.
    const std::string &path() const { return path_; }
    // The absolute path that `name` has inside the folder (nothing is created).
    std::string pathOf(const std::string &name) const;

    // Writes "#!/bin/sh\n" + `body` as `name` with `mode` (executable by default)
    // and returns its absolute path. An existing file of that name is replaced.
    std::string writeScript(const std::string &name, const std::string &body, mode_t mode = 0755);
    // Writes `content` exactly as given (no "#!" line) with `mode`.
    std::string writeFile(const std::string &name, const std::string &content, mode_t mode = 0644);

    // A script `name` that runs `before`, then waits until openGate(name) has been
    // called (it looks for the file "<name>.go" every 10 ms), then runs `after`: the
    // test decides when the second part runs. Returns its absolute path.
    std::string writeGatedScript(const std::string &name, const std::string &before, const std::string &after);
    // Lets the gated script `name` run its second part (now or when it gets there).
    void openGate(const std::string &name);

private:
    std::string path_;
};

}  // namespace hxtest
