// Atomic replacement of a textfile-collector file.
#include "modems/textfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/unique_fd.h"

namespace hx::modems {

// Works strictly in sequence: open the folder, create the temporary file, write, sync, set the
// mode, close, rename. Once the temporary file exists, every fault path saves errno, unlinks the
// file and returns the message. The order matters, as the rename may only expose content that is
// already complete.
std::optional<std::string> writeTextfile(const std::string &dir, const std::string &name, std::string_view content) {
    std::string target = dir + "/" + name;
    auto fault = [&target](int err) { return target + ": " + std::strerror(err); };

    UniqueFD folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return dir + ": " + std::strerror(errno);

    std::string tmpl = dir + "/." + name + ".XXXXXX";
    // mkostemp writes the chosen name back into its argument, so it needs a writable, terminated
    // buffer.
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    UniqueFD fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd) return fault(errno);
    auto discard = [&path] { ::unlink(path.data()); };

    const char *p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because unlink may overwrite errno.
            int err = errno;
            discard();
            return fault(err);
        }
        p += n;
        // write may take only part of the data; the loop goes on with the rest.
        left -= static_cast<size_t>(n);
    }
    // mkostemp creates the file with mode 0600, which other users cannot read.
    if (::fsync(fd.get()) != 0 || ::fchmod(fd.get(), 0644) != 0) {
        int err = errno;
        discard();
        return fault(err);
    }
    // close() can report a late write fault (NFS): check it before the rename.
    if (::close(fd.release()) != 0) {
        int err = errno;
        discard();
        return fault(err);
    }
    if (::rename(path.data(), target.c_str()) != 0) {
        int err = errno;
        discard();
        return fault(err);
    }
    ::fsync(folder.get());  // the rename itself outlives a crash; failure here loses nothing
    return std::nullopt;
}

}  // namespace hx::modems
