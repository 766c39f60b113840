// ExpectedResponseATCommandWWAN: the check after the send.
#include "atcommand/expected_response_at_command_wwan.h"

#include "atcommand/at_response.h"

// Sends a command through the base class and then looks for expected texts in the cleaned answer.
// The factories and constructors only settle the timeout and the list; the work happens in send,
// which reports through isValidResponse_ instead of a return value. A match sets that flag and
// nothing in send clears it, so a true from an earlier send stays until setIsValidResponse resets
// it.
std::shared_ptr<ExpectedResponseATCommandWWAN> ExpectedResponseATCommandWWAN::atCommandWithCommandString(
    const std::string &command, int32_t timeout, hx::ArrayPtr expectedResponses) {
    return std::make_shared<ExpectedResponseATCommandWWAN>(command, timeout, std::move(expectedResponses));
}

std::shared_ptr<ExpectedResponseATCommandWWAN> ExpectedResponseATCommandWWAN::atCommandWithCommandString(
    const std::string &command, hx::ArrayPtr expectedResponses) {
    return std::make_shared<ExpectedResponseATCommandWWAN>(command, std::move(expectedResponses));
}

std::shared_ptr<ExpectedResponseATCommandWWAN> ExpectedResponseATCommandWWAN::atCommandExpectingOKResponse(
    const std::string &command) {
    return atCommandWithCommandString(command, kDefaultTimeout, responseList({"OK"}));
}

std::shared_ptr<ExpectedResponseATCommandWWAN> ExpectedResponseATCommandWWAN::attentionATCommand() {
    // The command is written exactly as it stands, so the CR that ends the line has to be part of
    // the text.
    return atCommandExpectingOKResponse("AT\r");
}

hx::ArrayPtr ExpectedResponseATCommandWWAN::responseList(const std::vector<std::string> &texts) {
    auto list = hx::Array::make();
    for (auto &t : texts) list->append(hx::String::make(t));
    return list;
}

ExpectedResponseATCommandWWAN::ExpectedResponseATCommandWWAN(const std::string &command, int32_t timeout,
                                                             hx::ArrayPtr expectedResponses)
    : ATCommandWWAN(command, timeout), expectedResponses_(std::move(expectedResponses)) {}

ExpectedResponseATCommandWWAN::ExpectedResponseATCommandWWAN(const std::string &command,
                                                             hx::ArrayPtr expectedResponses)
    : ATCommandWWAN(command), expectedResponses_(std::move(expectedResponses)) {}

void ExpectedResponseATCommandWWAN::send() {
    ATCommandWWAN::send();
    const auto &cleaned = cleanedResponse();
    // The base send returns nothing, so the cleaned response is the only sign of an answer here.
    if (!cleaned || cleaned->empty() || !expectedResponses_) return;
    for (const auto &item : *expectedResponses_) {
        auto text = hx::as<hx::String>(item);
        // One match is enough. The answer "AT\r\r\nOK\r\n" to "AT\r" is cleaned to "OK", which the
        // list {"OK"} finds; an empty expected text never matches.
        if (text && hx::at::containsIgnoringCase(cleaned->str(), text->str())) {
            isValidResponse_ = true;
            return;
        }
    }
}
