// A conversation with the held port: one observer on the shared data handler for
// the session's whole life, so that lines arriving between commands (RING,
// "+CREG: 1") are seen too, and a send that ends at the answer's final result
// code, at the deadline, or at once when the modem hangs up. While the handler
// logs, the session keeps its event log under kByteCap: the chunk that passes it
// is the last one logged, and logging is then turned off for good.
//
// Threads: send() blocks the caller; the observer runs on the reader thread and
// hands unsolicited lines to the callback there (never under the session's lock).
// One send at a time. The destructor removes the observer (waiting for a callback
// still running).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/at_answer.h"
#include "platform/event_fd.h"
#include "platform/notification_center.h"

class DataHandlerWWAN;

namespace hxcli {

class AtSession {
public:
    using LineCallback = std::function<void(const std::string &line)>;

    struct Outcome {
        AnswerAssembler answer;
        bool hungUp = false;    // the line went away before the answer was complete
        bool writeFailed = false;
        std::chrono::steady_clock::duration took{};  // from the write to the end of the wait
    };

    // `fd`: the served descriptor, watched for a hang-up while a command waits.
    AtSession(std::shared_ptr<DataHandlerWWAN> handler, int fd, LineCallback onUnsolicited = {});
    ~AtSession();
    AtSession(const AtSession &) = delete;
    AtSession &operator=(const AtSession &) = delete;

    // Writes `command` exactly as given and waits up to `timeout` for its answer.
    Outcome send(const std::string &command, std::chrono::seconds timeout);
    // False when the kernel gave no wake-up descriptor (out of descriptors): such a
    // session could never learn that an answer came; wakeError() says why.
    bool ready() const { return wake_.isValid(); }
    int wakeError() const { return wake_.error(); }
    // Whether the line has hung up (now, or during an earlier send).
    bool hungUp();

    // What the log is taken to hold for an entry besides its bytes (the entry, its
    // data and their heap blocks): a modem that sends a byte at a time must not
    // fill memory with entries.
    static constexpr size_t kLogEntryUpkeep = 256;

private:
    void input(const hx::Notification &notification);
    bool lineGone();
    void awaitReaderEnd();
    // Counts an entry of `bytes` the log took; stops logging once past the cap.
    void logged(size_t bytes);

    std::shared_ptr<DataHandlerWWAN> handler_;
    int fd_;
    LineCallback onUnsolicited_;
    std::string key_;
    bool hungUp_ = false;
    std::atomic<size_t> logHeld_{0};  // bytes (and upkeep) in the handler's log

    std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<AnswerAssembler> pending_;  // while a command waits
    LineSplitter idle_;
    hx::EventFd wake_;  // the pending answer is complete
};

}  // namespace hxcli
