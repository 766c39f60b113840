// ExpectedResponseATCommandWWAN: an AT command that, after sending, looks for any
// of its expected texts in the cleaned answer (ASCII case ignored, anywhere in it).
//
// Threads and failure: as ATCommandWWAN. isValidResponse only ever turns true.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "atcommand/at_command_wwan.h"
#include "platform/value.h"

class ExpectedResponseATCommandWWAN : public ATCommandWWAN {
public:
    // `expectedResponses`: an array of strings, shared (held, never changed); null
    // for none. Elements that are not strings are never found.
    static std::shared_ptr<ExpectedResponseATCommandWWAN> atCommandWithCommandString(
        const std::string &command, int32_t timeout, hx::ArrayPtr expectedResponses);
    static std::shared_ptr<ExpectedResponseATCommandWWAN> atCommandWithCommandString(
        const std::string &command, hx::ArrayPtr expectedResponses);
    // Timeout 2, expecting "OK".
    static std::shared_ptr<ExpectedResponseATCommandWWAN> atCommandExpectingOKResponse(const std::string &command);
    // "AT\r", timeout 2, expecting "OK".
    static std::shared_ptr<ExpectedResponseATCommandWWAN> attentionATCommand();

    // An array of hx::String made from texts (a convenience for callers).
    static hx::ArrayPtr responseList(const std::vector<std::string> &texts);

    ExpectedResponseATCommandWWAN(const std::string &command, int32_t timeout, hx::ArrayPtr expectedResponses);
    ExpectedResponseATCommandWWAN(const std::string &command, hx::ArrayPtr expectedResponses);

    // The base send, then the check of cleanedResponse against the list (also when
    // the wait ended at the deadline: then the earlier cleaned response is checked).
    void send() override;

    const hx::ArrayPtr &expectedResponses() const { return expectedResponses_; }
    void setExpectedResponses(hx::ArrayPtr list) { expectedResponses_ = std::move(list); }
    bool isValidResponse() const { return isValidResponse_; }
    void setIsValidResponse(bool valid) { isValidResponse_ = valid; }

private:
    hx::ArrayPtr expectedResponses_;
    bool isValidResponse_ = false;
};
