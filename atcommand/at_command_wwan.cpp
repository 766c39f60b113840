// ATCommandWWAN: one command on the AT channel under the contract's completion
// rule, and the same judging of chunks fed by hand.
#include "atcommand/at_command_wwan.h"

#include <algorithm>
#include <chrono>

#include "atcommand/at_channel.h"
#include "serial/data_handler_wwan.h"

hx::DataPtr dataWithString(std::string_view text) { return hx::Data::make(text.data(), text.size()); }

std::shared_ptr<ATCommandWWAN> ATCommandWWAN::atCommandWithCommandString(const std::string &command) {
    return std::make_shared<ATCommandWWAN>(command);
}

std::shared_ptr<ATCommandWWAN> ATCommandWWAN::atCommandWithCommandString(const std::string &command,
                                                                         int32_t timeout) {
    return std::make_shared<ATCommandWWAN>(command, timeout);
}

void ATCommandWWAN::removeNLsFromString(const hx::StringPtr &s) {
    if (s) hx::at::removeAll(s->mutableStr(), '\n');
}

void ATCommandWWAN::removeCRsFromString(const hx::StringPtr &s) {
    if (s) hx::at::removeAll(s->mutableStr(), '\r');
}

void ATCommandWWAN::removeOKFromString(const hx::StringPtr &s) {
    if (s) hx::at::removeFirst(s->mutableStr(), "OK");
}

void ATCommandWWAN::removeEcho(const std::string &echo, const hx::StringPtr &fromString) {
    if (fromString) hx::at::removeFirst(fromString->mutableStr(), echo);
}

ATCommandWWAN::ATCommandWWAN(const std::string &command) { initCommonMembersAndCommand(command); }

ATCommandWWAN::ATCommandWWAN(const std::string &command, int32_t timeout) {
    initCommonMembersAndCommand(command);
    timeout_ = timeout;
}

void ATCommandWWAN::initCommonMembersAndCommand(const std::string &command) {
    lock_ = RedLightGreenLightWWAN::initGreenLight();
    response_ = hx::String::make();
    setCommand(command);
    timeout_ = kDefaultTimeout;
}

void ATCommandWWAN::restartAnswer() {
    answer_ = hx::at::AnswerAssembler(command_, hx::at::kByteCap, rule_);
    if (response_ && !response_->empty()) answer_.feed(response_->str());
}

void ATCommandWWAN::setCommand(const std::string &command) {
    command_ = command;
    restartAnswer();
}

void ATCommandWWAN::setCompletionRule(hx::at::CompletionRule rule) {
    rule_ = rule;
    restartAnswer();
}

hx::at::FinalResult ATCommandWWAN::finalResult() const {
    return response_ ? hx::at::findFinalResult(response_->str()).result : hx::at::FinalResult::None;
}

void ATCommandWWAN::setResponse(const hx::StringPtr &response) {
    if (response == response_) return;
    response_ = response ? hx::String::make(response->str()) : nullptr;
    restartAnswer();
}

void ATCommandWWAN::setCleanedResponse(const hx::StringPtr &cleaned) {
    if (cleaned == cleanedResponse_) return;
    cleanedResponse_ = cleaned ? hx::String::make(cleaned->str()) : nullptr;
}

void ATCommandWWAN::send() {
    auto handler = DataHandlerWWAN::sharedDataHandler();
    if (!handler) return;
    // Everything the callback touches is set up before the channel listens: from
    // then until the channel lets go only the thread that reads the line touches it.
    if (response_)
        response_->set({});
    else
        response_ = hx::String::make();
    restartAnswer();
    const std::string key = handler->inputDataAvailableNotificationName();
    notificationKey_ = key;
    // Every chunk the channel reads during the send reaches inputDataAvail, as the
    // observer callback of the contract; the channel, judging by the same rule,
    // ends the wait at the same chunk. The reader stays aside between commands:
    // what the line holds when the command takes it is no part of the answer.
    hx::at::AtChannel::Callbacks callbacks;
    callbacks.bytes = [this, key](std::string_view bytes) {
        auto info = hx::Dictionary::make();
        info->set(key, dataWithString(bytes));
        inputDataAvail(hx::Notification{key, nullptr, info});
    };
    {
        hx::at::AtChannel channel(handler, std::move(callbacks), hx::at::kByteCap, /*listenBetweenCommands=*/false);
        // Returns once a callback still running on another thread has finished.
        (void)channel.send(command_, std::chrono::seconds(std::max(timeout_, 0)), {}, rule_);
    }
    // A chunk that completed the answer left the light green; the next send must
    // start red again.
    if (lock_) lock_->clearGreen();
}

void ATCommandWWAN::inputDataAvail(const hx::Notification &notification) {
    if (!notification.userInfo) return;
    if (notificationKey_.empty())
        notificationKey_ = DataHandlerWWAN::sharedDataHandler()->inputDataAvailableNotificationName();
    auto data = notification.userInfo->getAs<hx::Data>(notificationKey_);
    if (!data || data->length() == 0) return;
    if (!response_) response_ = hx::String::make();
    const std::string_view chunk(reinterpret_cast<const char *>(data->bytes().data()), data->length());
    response_->append(chunk);
    // The assembler looks only at the new bytes: a long answer is not rescanned for
    // every chunk.
    answer_.feed(chunk);
    if (!answer_.complete()) return;
    auto cleaned = cleanUpResponse();
    if (!cleaned || cleaned->empty()) return;
    cleanedResponse_ = std::move(cleaned);
    if (lock_) lock_->greenLight();
}

bool ATCommandWWAN::responseIsComplete() const {
    return response_ && hx::at::responseIsComplete(command_, response_->str(), rule_);
}

hx::StringPtr ATCommandWWAN::cleanUpResponse() const {
    if (!response_) return nullptr;
    return hx::String::make(hx::at::cleanResponse(command_, response_->str()));
}
