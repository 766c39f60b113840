// A private network namespace for a test's peers: abstract UNIX sockets such as
// @qmi-proxy and @mbim-proxy are per network namespace, so a proxy and the clients a
// test starts inside one never meet another test run's.
//
// inPrivateNetwork runs `body` on a thread of its own that has left this process's
// network namespace (unshare(CLONE_NEWNET), root only): every child `body` starts
// (posix_spawn from that thread) is in the new namespace, the rest of the process is
// not. False with the reason in *error when the namespace cannot be made; `body`
// does not run then.
#pragma once

#include <functional>
#include <string>

namespace hxtest {

bool inPrivateNetwork(const std::function<void()> &body, std::string *error);

// Whether `name` (e.g. "@qmi-proxy") is listening in the calling thread's network
// namespace (/proc/thread-self/net/unix).
bool abstractSocketListed(const std::string &name);

}  // namespace hxtest
