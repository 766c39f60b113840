#include "private_network.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace hxtest {

bool inPrivateNetwork(const std::function<void()> &body, std::string *error) {
    bool entered = false;
    std::string why;
    // A thread of its own: the namespace is the thread's, and ends with it.
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            why = std::string("cannot make a network namespace: ") + std::strerror(errno);
            return;
        }
        entered = true;
        body();
    });
    runner.join();
    if (!entered && error) *error = why;
    return entered;
}

bool abstractSocketListed(const std::string &name) {
    std::ifstream in("/proc/thread-self/net/unix");
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0 &&
            line[line.size() - name.size() - 1] == ' ')
            return true;
    }
    return false;
}

}  // namespace hxtest
