// The byte pipe to a modem's control channel. Every wait goes through the
// platform's bounded wait, so a silent peer costs at most the caller's deadline.
#include "wwanproto/transport.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/fd_wait.h"

namespace hx::wwan {

namespace {

Transport::Status fromWait(FdWait wait) {
    switch (wait) {
    case FdWait::Ready: return Transport::Status::Data;
    case FdWait::Timeout: return Transport::Status::Timeout;
    case FdWait::Cancelled: return Transport::Status::Cancelled;
    case FdWait::HungUp: return Transport::Status::HungUp;
    case FdWait::Failed: return Transport::Status::Failed;
    }
    return Transport::Status::Failed;
}

bool cancelled(int cancelFd) {
    return cancelFd >= 0 && waitForDescriptor(cancelFd, FdDirection::Read, Clock::now()) == FdWait::Ready;
}

}  // namespace

std::unique_ptr<Transport> Transport::openDevice(const std::string &path, std::string &error) {
    UniqueFD fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        error = path + ": " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<Transport>(new Transport(std::move(fd)));
}

std::unique_ptr<Transport> Transport::connectAbstract(std::string_view name, std::string &error) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof(address.sun_path)) {
        error = "@" + std::string(name) + ": name too long";
        return nullptr;
    }
    // An abstract name: a leading NUL, no terminator, its length in the address size.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    UniqueFD fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        error = "@" + std::string(name) + ": " + std::strerror(errno);
        return nullptr;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        // A UNIX stream connect completes at once or fails; EAGAIN is a full backlog.
        error = "@" + std::string(name) + ": " + std::strerror(errno);
        return nullptr;
    }
    auto transport = std::unique_ptr<Transport>(new Transport(std::move(fd)));
    transport->socket_ = true;
    return transport;
}

std::unique_ptr<Transport> Transport::adopt(UniqueFD fd) {
    if (!fd) return nullptr;
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return nullptr;
    int type = 0;
    socklen_t size = sizeof type;
    const bool socket = ::getsockopt(fd.get(), SOL_SOCKET, SO_TYPE, &type, &size) == 0;
    auto transport = std::unique_ptr<Transport>(new Transport(std::move(fd)));
    transport->socket_ = socket;
    return transport;
}

Transport::Status Transport::writeAll(std::span<const uint8_t> bytes, Clock::time_point deadline, int cancelFd) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (cancelled(cancelFd)) return Status::Cancelled;
        const ssize_t n = socket_ ? ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                                  : ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const Status waited = fromWait(waitForDescriptor(fd_.get(), FdDirection::Write, deadline, cancelFd));
            if (waited != Status::Data) return waited;
            continue;
        }
        if (n < 0 && (errno == EPIPE || errno == EIO || errno == ECONNRESET)) return Status::HungUp;
        return Status::Failed;
    }
    return Status::Data;
}

Transport::Status Transport::readSome(std::vector<uint8_t> &into, Clock::time_point deadline, int cancelFd) {
    uint8_t buffer[4096];
    for (;;) {
        if (cancelled(cancelFd)) return Status::Cancelled;
        const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
        if (n > 0) {
            into.insert(into.end(), buffer, buffer + n);
            return Status::Data;
        }
        // A pty whose other side closed reads EIO; a socket or pipe reads its end.
        if (n == 0) return Status::HungUp;
        if (errno == EINTR) continue;
        if (errno == EIO || errno == ECONNRESET) return Status::HungUp;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::Failed;
        const Status waited = fromWait(waitForDescriptor(fd_.get(), FdDirection::Read, deadline, cancelFd));
        if (waited != Status::Data) return waited;
    }
}

}  // namespace hx::wwan
