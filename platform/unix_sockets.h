// Who listens on an abstract UNIX socket (the QMI and MBIM proxies' "@qmi-proxy",
// "@mbim-proxy"), told from the kernel's table /proc/net/unix without connecting:
// a connection would be a client the proxy must serve.
//
// Threads: free functions, callable from any thread. Failure: an unreadable table
// is one without listeners.
#pragma once

#include <string>
#include <string_view>

namespace hx {

// Whether the text of /proc/net/unix holds a listening socket (flag __SO_ACCEPTCON)
// bound to the abstract name `name` ("qmi-proxy" for "@qmi-proxy"), exactly.
bool abstractSocketListed(std::string_view procNetUnix, std::string_view name);

// The same, read from the calling thread's network namespace now.
bool abstractSocketListening(std::string_view name);

}  // namespace hx
