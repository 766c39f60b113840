// AtChannel: one conversation with a modem line served by a data handler, for
// everyone who talks AT on it (hxwwan at and its console, the probe). A command
// is written and its answer assembled (answer_assembler.h: the final result code
// rule, the echo rule, the cap) until it is complete, the deadline passes, the
// line hangs up or the wait is interrupted. The sending thread reads its answer
// itself on the line's turn when it can have it (DataHandlerWWAN::takeLine), else
// the reader hands the bytes over. Lines that arrive between commands (RING,
// "+CREG: 1") and a hang-up are told to the callbacks.
//
// Threads: send() blocks the caller; one send at a time. interrupt() and hungUp()
// from any thread. The callbacks run on the thread that read the bytes (the
// reader, or the sender during its turn), never under the channel's lock; they
// must not call send(). The destructor removes the observers, waiting for a
// callback still running on another thread.
// Ownership: the channel shares the handler; it does not own the line.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "atcommand/answer_assembler.h"
#include "platform/mutex.h"
#include "platform/notification_center.h"

class DataHandlerWWAN;

namespace hx::at {

class AtChannel {
public:
    struct Callbacks {
        std::function<void(const std::string &line)> unsolicited;  // a whole line outside any answer
        std::function<void()> hungUp;                               // the line went away
        std::function<void(std::string_view bytes)> bytes;          // every byte read, as it comes
        // With it set, a command whose wait was interrupted before its final result
        // code keeps its answer open: what still comes for it, up to that code,
        // is its late answer, told here once complete between commands (or in the
        // next send's Outcome::late), and the next command's answer starts after it.
        std::function<void(const AnswerAssembler &late)> late;
    };

    struct Outcome {
        AnswerAssembler answer;
        bool hungUp = false;       // the line went away before the answer was complete
        bool writeFailed = false;
        bool interrupted = false;  // interrupt() or the stop test ended the wait
        std::chrono::steady_clock::duration took{};  // from the write to the end of the wait
        // The late answer of an interrupted command that completed during this
        // send, before this answer (with Callbacks::late set).
        std::optional<AnswerAssembler> late{};
    };

    // `answerCap`: the most an answer may hold (AnswerAssembler's cap).
    // `listenBetweenCommands`: the channel hears the line also while no command
    // waits (unsolicited lines as they come, for a console). Without it the reader
    // stays aside between commands, and what came meanwhile is read when the next
    // command takes the line, as lines outside its answer (a prober's way: one
    // wake-up less per command).
    explicit AtChannel(std::shared_ptr<DataHandlerWWAN> handler, Callbacks callbacks = {},
                       size_t answerCap = kByteCap, bool listenBetweenCommands = true);
    ~AtChannel();
    AtChannel(const AtChannel &) = delete;
    AtChannel &operator=(const AtChannel &) = delete;

    // Writes `command` exactly as given and waits up to `timeout` for its answer,
    // complete under `rule`; `stop`, when set, is asked after each chunk and ends
    // the wait when true.
    Outcome send(const std::string &command, std::chrono::milliseconds timeout, const std::function<bool()> &stop = {},
                 CompletionRule rule = CompletionRule::FinalResultCode);
    // Ends the wait of the send in progress (none: nothing happens).
    void interrupt();
    // Whether the line has hung up (now, or during an earlier send).
    bool hungUp() const;

private:
    void input(const hx::Notification &notification);
    void listen();
    void lineGone();
    bool waitOver(const std::function<bool()> &stop);
    size_t feedLate(std::string_view bytes) REQUIRES(mutex_);
    void decideLate() REQUIRES(mutex_);
    static std::string answerPrefix(const std::string &command);

    std::shared_ptr<DataHandlerWWAN> handler_;
    Callbacks callbacks_;
    size_t cap_;
    bool listening_;
    std::string key_;

    mutable hx::Mutex mutex_;
    hx::ConditionVariable changed_;
    std::unique_ptr<AnswerAssembler> pending_ GUARDED_BY(mutex_);  // while a command waits
    std::unique_ptr<AnswerAssembler> late_ GUARDED_BY(mutex_);     // an interrupted command's answer, still open
    std::optional<AnswerAssembler> lateDone_ GUARDED_BY(mutex_);   // completed during a send
    std::optional<AnswerAssembler> finished_ GUARDED_BY(mutex_);   // completed between commands
    size_t lateLinesAtInterrupt_ GUARDED_BY(mutex_) = 0;
    bool undecided_ GUARDED_BY(mutex_) = false;  // whose the answer lines are is not known yet
    std::string sinceWrite_ GUARDED_BY(mutex_);   // bytes taken since the write, while undecided
    std::string carriedAtWrite_ GUARDED_BY(mutex_);
    LineSplitter idle_ GUARDED_BY(mutex_);
    bool sending_ GUARDED_BY(mutex_) = false;
    bool interrupted_ GUARDED_BY(mutex_) = false;
    bool hungUp_ GUARDED_BY(mutex_) = false;
};

}  // namespace hx::at
