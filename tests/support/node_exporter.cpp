// node_exporter under test, and a small HTTP client.
#include "tests/support/node_exporter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hxtest {

std::optional<std::string> httpGet(uint16_t port, const std::string &path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[8192];
            for (;;) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                response.append(buf, static_cast<size_t>(n));
            }
        }
    }
    ::close(fd);
    size_t body = response.find("\r\n\r\n");
    // Twelve characters cover version and status, so "HTTP/1.1 200 OK" passes and a shorter or
    // empty response fails.
    bool ok = response.compare(0, 12, "HTTP/1.0 200") == 0 || response.compare(0, 12, "HTTP/1.1 200") == 0;
    if (body == std::string::npos || !ok) return std::nullopt;
    return response.substr(body + 4);
}

NodeExporter::NodeExporter(const std::string &textfileDir) {
    program_ = std::make_unique<LineProgram>(std::vector<std::string>{
        kProgram, "--web.listen-address=127.0.0.1:0", "--collector.disable-defaults", "--collector.textfile",
        "--collector.textfile.directory=" + textfileDir, "--web.max-requests=4"});
    if (!program_->started()) return;
    // It names the port it got: ... msg="Listening on" address=127.0.0.1:43743
    const std::string mark = "msg=\"Listening on\" address=127.0.0.1:";
    auto line = program_->readLineUntil(
        [&](const std::string &l) {
            // Lines are logged before the test, so log_ keeps the startup output even when the
            // port line never comes.
            log_ += l + "\n";
            return l.find(mark) != std::string::npos;
        },
        LineProgram::Stream::Err);
    if (!line) return;
    // The text after the mark starts with the port, and stoul stops at the first character that is
    // not a digit.
    port_ = static_cast<uint16_t>(std::stoul(line->substr(line->find(mark) + mark.size())));
}

std::optional<std::string> NodeExporter::scrape() const {
    return started() ? httpGet(port_, "/metrics") : std::nullopt;
}

}  // namespace hxtest
