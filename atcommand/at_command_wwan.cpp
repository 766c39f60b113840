// ATCommandWWAN: the write-then-wait of one command and the gathering of its
// answer on the reader thread.
#include "atcommand/at_command_wwan.h"

#include <chrono>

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
    setCommand(command);
    timeout_ = kDefaultTimeout;
    response_ = hx::String::make();
}

void ATCommandWWAN::setCommand(const std::string &command) {
    command_ = command;
    scanner_ = hx::at::ResponseScanner(command_, rule_);
}

void ATCommandWWAN::setCompletionRule(hx::at::CompletionRule rule) {
    rule_ = rule;
    scanner_ = hx::at::ResponseScanner(command_, rule_);
}

hx::at::FinalResult ATCommandWWAN::finalResult() const {
    return response_ ? hx::at::findFinalResult(response_->str()).result : hx::at::FinalResult::None;
}

void ATCommandWWAN::setResponse(const hx::StringPtr &response) {
    if (response == response_) return;
    response_ = response ? hx::String::make(response->str()) : nullptr;
    scanner_.reset();
}

void ATCommandWWAN::setCleanedResponse(const hx::StringPtr &cleaned) {
    if (cleaned == cleanedResponse_) return;
    cleanedResponse_ = cleaned ? hx::String::make(cleaned->str()) : nullptr;
}

void ATCommandWWAN::send() {
    auto handler = DataHandlerWWAN::sharedDataHandler();
    if (!handler) return;
    // Everything the callback touches is set up before the registration: from
    // then until removeObserver returns only the reader thread touches it.
    if (response_)
        response_->set({});
    else
        response_ = hx::String::make();
    scanner_.reset();
    // Before the registration: what the line holds now is no part of the answer.
    const bool turn = handler->takeLine();
    notificationKey_ = handler->inputDataAvailableNotificationName();
    handler->addObserver(this, [this](const hx::Notification &n) {
        callbacksRunning_.fetch_add(1, std::memory_order_relaxed);
        inputDataAvail(n);
        callbacksRunning_.fetch_sub(1, std::memory_order_release);
    }, kNotificationMode);

    handler->sendData(dataWithString(command_));
    const auto deadline = RedLightGreenLightWWAN::Clock::now() + std::chrono::seconds(timeout_);
    // On the turn this thread reads its answer itself, woken by its arrival rather
    // than by the reader after it, and the light is green when it returns; when it
    // is not (deadline, hang-up, the port closing), nothing else will turn it green.
    if (turn) {
        if (lock_ && handler->readLineUntil([this] { return lock_->looksGreen(); }, deadline))
            (void)lock_->timedRedLight(deadline);
    } else if (lock_ && lock_->timedRedLight(deadline)) {
        // The callback that turned the light green is still returning through the
        // notification centre; removing the observer now would put this thread to
        // sleep until it has, and a sleep and wake-up cost more than the wait.
        using Clock = RedLightGreenLightWWAN::Clock;
        const auto spinEnd = Clock::now() + RedLightGreenLightWWAN::spinBudget();
        while (callbacksRunning_.load(std::memory_order_acquire) != 0 && Clock::now() < spinEnd) {
        }
    }

    // Waits for a callback still running on the reader thread, so the strings are
    // settled when the caller reads them.
    handler->removeObserver(this);
    if (turn) handler->releaseLine();
    // A callback that completed the answer after the deadline, or a chunk after the
    // answer, left the light green; the next send must start red again.
    if (lock_) lock_->clearGreen();
}

void ATCommandWWAN::inputDataAvail(const hx::Notification &notification) {
    if (!notification.userInfo) return;
    if (notificationKey_.empty())
        notificationKey_ = DataHandlerWWAN::sharedDataHandler()->inputDataAvailableNotificationName();
    auto data = notification.userInfo->getAs<hx::Data>(notificationKey_);
    if (!data || data->length() == 0) return;
    if (!response_) response_ = hx::String::make();
    response_->append(std::string_view(reinterpret_cast<const char *>(data->bytes().data()), data->length()));
    // Judged through the scanner, which looks only at the new bytes: the text
    // only grows here, and a long answer must not be rescanned for every chunk.
    scanner_.update(response_->str());
    if (!scanner_.isComplete()) return;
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
