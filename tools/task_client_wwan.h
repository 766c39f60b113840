// The command runners' client contract.
//
// A client answers the notices it cares about; the defaults do nothing, which is
// how a client that does not answer a notice behaves. Notices arrive on the thread
// that called startTask (the synchronous runner) or through that thread's run loop
// (the asynchronous runner).
#pragma once

#include <optional>
#include <string>

class TaskClientWWAN {
public:
    virtual ~TaskClientWWAN() = default;
    // At the start of startTask, before the command is launched.
    virtual void taskStarted() {}
    // One piece of output, or nullopt when the piece is not valid UTF-8.
    virtual void taskOutput(const std::optional<std::string> &piece) { (void)piece; }
    // When the command has exited.
    virtual void taskEnded() {}
};
