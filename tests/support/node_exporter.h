// A real prometheus-node-exporter for tests: only its textfile collector, on a
// loopback port the kernel picks, reading the given folder; and a plain HTTP GET to
// scrape it. The exporter is killed and reaped with the object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/line_program.h"

namespace hxtest {

// The body of http://127.0.0.1:PORT/PATH, or nullopt when nothing answers there or
// the status is not 200.
std::optional<std::string> httpGet(uint16_t port, const std::string &path);

class NodeExporter {
public:
    // Starts it and waits (bounded) until it listens; started() says whether it does.
    explicit NodeExporter(const std::string &textfileDir);
    bool started() const { return port_ != 0; }
    uint16_t port() const { return port_; }
    // What startup printed, for failure messages.
    const std::string &log() const { return log_; }
    // One scrape of /metrics.
    std::optional<std::string> scrape() const;

    static constexpr const char *kProgram = "/usr/bin/prometheus-node-exporter";

private:
    std::unique_ptr<LineProgram> program_;
    uint16_t port_ = 0;
    std::string log_;
};

}  // namespace hxtest
