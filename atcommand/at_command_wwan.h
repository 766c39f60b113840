// ATCommandWWAN: one AT command and its answer, sent through the shared serial data
// handler on an AT channel (at_channel.h) that is given the command's completion
// rule; dataWithString, the command text as bytes.
//
// Threads: send() blocks the calling thread for at most `timeout` seconds after
// the write. While it waits, inputDataAvail runs with each chunk the channel reads
// (on the data handler's reader thread, or on the sender's own turn on the line)
// and is the only code touching response and cleanedResponse; the channel lets go
// of the line and waits for a callback still running before send() returns, so
// the strings then stay as they are and the caller may read them. Do not use one
// command from two threads at once.
// Ownership: the command owns its strings; the light is shared with whoever set it.
// Failure: silent. No complete answer in time leaves cleanedResponse as it was.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "atcommand/answer_assembler.h"
#include "atcommand/at_response.h"
#include "atcommand/red_light_green_light_wwan.h"
#include "platform/notification_center.h"
#include "platform/value.h"

// The bytes of 8-bit text, one per character, nothing added (no terminating zero).
hx::DataPtr dataWithString(std::string_view text);

class ATCommandWWAN {
public:
    static constexpr int32_t kDefaultTimeout = 2;
    static constexpr int32_t kNotificationMode = 2;

    // Class operations: a new command with timeout 2 or the given one (seconds).
    static std::shared_ptr<ATCommandWWAN> atCommandWithCommandString(const std::string &command);
    static std::shared_ptr<ATCommandWWAN> atCommandWithCommandString(const std::string &command, int32_t timeout);

    // The string cleaners, in place; a null string is left alone.
    static void removeNLsFromString(const hx::StringPtr &s);
    static void removeCRsFromString(const hx::StringPtr &s);
    // The first "OK" only, wherever it stands.
    static void removeOKFromString(const hx::StringPtr &s);
    // The first occurrence of `echo` only; nothing when `echo` is empty.
    static void removeEcho(const std::string &echo, const hx::StringPtr &fromString);

    // initWithCommandString: light red, the text, timeout 2 (or the given one),
    // an empty response, no cleaned response.
    explicit ATCommandWWAN(const std::string &command);
    ATCommandWWAN(const std::string &command, int32_t timeout);
    virtual ~ATCommandWWAN() = default;
    ATCommandWWAN(const ATCommandWWAN &) = delete;
    ATCommandWWAN &operator=(const ATCommandWWAN &) = delete;

    // Writes the command exactly as it stands and waits until the answer is
    // complete or `timeout` seconds have passed (0 or less: returns right after
    // the write). Empties response first; leaves cleanedResponse alone unless a
    // complete answer arrives.
    virtual void send();
    // The observer callback: appends the chunk to response and, once the answer is
    // complete, stores the cleaned form and turns the light green; each later chunk
    // cleans the grown response again.
    virtual void inputDataAvail(const hx::Notification &notification);
    // Whether response, as it stands, holds a complete answer under completionRule.
    bool responseIsComplete() const;
    // The first final result code in response (None when there is none), and
    // whether it says the command failed. Read after send() has returned.
    hx::at::FinalResult finalResult() const;
    bool answerFailed() const { return hx::at::isErrorResult(finalResult()); }

    // OkOrError (the default) is the contract's rule, which the internal-modem link
    // and its callers rely on; FinalResultCode ends an answer at any final result
    // code of V.250/27.007 ("+CME ERROR: 10", "NO CARRIER", ...) on a line of its
    // own. Set before send().
    hx::at::CompletionRule completionRule() const { return rule_; }
    void setCompletionRule(hx::at::CompletionRule rule);
    // A new string with the cleaned form of response, or null when there is none.
    hx::StringPtr cleanUpResponse() const;

    const std::string &command() const { return command_; }
    void setCommand(const std::string &command);
    // The command's own strings, not copies.
    const hx::StringPtr &response() const { return response_; }
    void setResponse(const hx::StringPtr &response);
    const hx::StringPtr &cleanedResponse() const { return cleanedResponse_; }
    void setCleanedResponse(const hx::StringPtr &cleaned);
    int32_t timeout() const { return timeout_; }
    void setTimeout(int32_t seconds) { timeout_ = seconds; }
    const std::shared_ptr<RedLightGreenLightWWAN> &lock() const { return lock_; }
    void setLock(std::shared_ptr<RedLightGreenLightWWAN> light) { lock_ = std::move(light); }

private:
    void initCommonMembersAndCommand(const std::string &command);

    std::string command_;
    hx::StringPtr response_;
    hx::StringPtr cleanedResponse_;
    int32_t timeout_ = kDefaultTimeout;
    hx::at::CompletionRule rule_ = hx::at::CompletionRule::OkOrError;
    std::shared_ptr<RedLightGreenLightWWAN> lock_;
    void restartAnswer();

    hx::at::AnswerAssembler answer_{std::string()};  // judges response_ as it grows
    std::string notificationKey_;  // the user-info key of the input notification
};
