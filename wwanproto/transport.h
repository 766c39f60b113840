// A byte pipe to a modem's control channel: a device node (cdc-wdm, a kernel WWAN
// port, a pty) or a proxy's abstract UNIX socket. Non-blocking underneath; every
// call is bounded by the deadline it is given. One owner, one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace hx::wwan {

using Clock = std::chrono::steady_clock;

class Transport {
public:
    enum class Status { Data, Timeout, HungUp, Cancelled, Failed };

    // O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC; null with `error` set (errno text
    // and the path) when it cannot be opened.
    static std::unique_ptr<Transport> openDevice(const std::string &path, std::string &error);
    // Connects to the abstract socket `name` ("qmi-proxy": "@qmi-proxy" in
    // /proc/net/unix); null with `error` set when nobody listens.
    static std::unique_ptr<Transport> connectAbstract(std::string_view name, std::string &error);
    // Takes a descriptor already open (one end of a socketpair, a pty), made
    // non-blocking here; null for an invalid one.
    static std::unique_ptr<Transport> adopt(UniqueFD fd);

    // Writes every byte before the deadline, or fails (HungUp when the peer is gone).
    Status writeAll(std::span<const uint8_t> bytes, Clock::time_point deadline, int cancelFd = -1);
    // Appends what is there to `into`, waiting for at least one byte until the
    // deadline; Cancelled when cancelFd becomes readable first; HungUp once the peer
    // closed (a pty's EIO, a socket's end) and nothing is left to read.
    Status readSome(std::vector<uint8_t> &into, Clock::time_point deadline, int cancelFd = -1);

    int fd() const { return fd_.get(); }

private:
    explicit Transport(UniqueFD fd) : fd_(std::move(fd)) {}
    UniqueFD fd_;
    bool socket_ = false;  // sent with MSG_NOSIGNAL: a gone proxy is HungUp, not SIGPIPE
};

}  // namespace hx::wwan
