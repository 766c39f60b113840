// Temporary folders of fake-tool scripts for tests.
#include "tests/support/scripts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hxtest {

namespace {

// Keeps a temporary folder of scripts and data files for a test. File names given by the caller
// pass through pathOf, which checks them, and writeScript and openGate both end in writeFile,
// which puts a finished file in place by renaming it. A gated script polls for a file that
// openGate creates empty. System calls that fail while creating or writing end in fail(), which
// turns the given errno value into the exception's text.
[[noreturn]] void fail(const std::string &what, int err) {
    throw std::runtime_error("ScriptDir: " + what + ": " + std::strerror(err));
}

void checkName(const std::string &name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        throw std::runtime_error("ScriptDir: refusing file name \"" + name + "\"");
}

}  // namespace

ScriptDir::ScriptDir() {
    const char *tmp = std::getenv("TMPDIR");
    std::string base = (tmp && *tmp) ? tmp : "/tmp";
    const std::string pattern = base + "/hxtest-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null
    // character.
    std::vector<char> templ(pattern.begin(), pattern.end());
    templ.push_back('\0');
    if (!mkdtemp(templ.data())) fail("cannot create a folder in " + base, errno);
    path_ = templ.data();
}

ScriptDir::~ScriptDir() {
    std::error_code ec;  // a destructor must not throw; a leftover folder is harmless
    std::filesystem::remove_all(path_, ec);
}

std::string ScriptDir::pathOf(const std::string &name) const {
    checkName(name);
    return path_ + "/" + name;
}

std::string ScriptDir::writeScript(const std::string &name, const std::string &body, mode_t mode) {
    return writeFile(name, "#!/bin/sh\n" + body, mode);
}

std::string ScriptDir::writeGatedScript(const std::string &name, const std::string &before, const std::string &after) {
    const std::string gate = pathOf(name + ".go");
    // The test comes before the sleep, so a gate opened early costs no wait. The ".go" file stays
    // in the folder, so a later run of the script passes straight through.
    return writeScript(name, before + "\nwhile [ ! -e '" + gate + "' ]; do sleep 0.01; done\n" + after + "\n");
}

void ScriptDir::openGate(const std::string &name) { writeFile(name + ".go", ""); }

std::string ScriptDir::writeFile(const std::string &name, const std::string &content, mode_t mode) {
    const std::string file = pathOf(name);
    // Write a fresh inode and rename it into place: a script that another test
    // thread is executing is never seen half-written (ETXTBSY-free as well).
    const std::string temp = file + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail("cannot create " + temp, errno);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because close() may change errno.
            int err = errno;
            ::close(fd);
            fail("cannot write " + temp, err);
        }
        // write() may take fewer bytes than asked; the next pass goes on from there.
        done += static_cast<size_t>(n);
    }
    // The umask does not apply to fchmod, so the file gets exactly `mode`, and has it before the
    // rename makes it visible.
    if (::fchmod(fd, mode) != 0) {
        int err = errno;
        ::close(fd);
        fail("cannot set the mode of " + temp, err);
    }
    if (::close(fd) != 0) fail("cannot close " + temp, errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) fail("cannot rename " + temp, errno);
    return file;
}

}  // namespace hxtest
