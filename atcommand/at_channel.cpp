// The AT channel: a send is a turn on the line where one can be had, so the
// answer wakes the thread that waits for it directly; otherwise a wait on the
// reader's hand-over, ended as well by the hang-up the handler posts.
#include "atcommand/at_channel.h"

#include <vector>

#include "atcommand/at_command_wwan.h"
#include "serial/data_handler_wwan.h"

namespace hx::at {

AtChannel::AtChannel(std::shared_ptr<DataHandlerWWAN> handler, Callbacks callbacks, size_t answerCap,
                     bool listenBetweenCommands)
    : handler_(std::move(handler)), callbacks_(std::move(callbacks)), cap_(answerCap),
      listening_(listenBetweenCommands), idle_(answerCap) {
    key_ = handler_->inputDataAvailableNotificationName();
    if (listening_) handler_->addObserver(this, [this](const hx::Notification &n) { input(n); }, ATCommandWWAN::kNotificationMode);
    hx::NotificationCenter::defaultCenter().addObserver(this, DataHandlerWWAN::kLineHungUpNotification, handler_.get(),
                                                        [this](const hx::Notification &) { lineGone(); });
    if (handler_->lineHungUp()) lineGone();
}

AtChannel::~AtChannel() {
    handler_->removeObserver(this);
    hx::NotificationCenter::defaultCenter().removeObserver(this);
}

void AtChannel::listen() {
    // Straight with the centre: through the handler the reader would come back to
    // the line, only to step aside again for this turn.
    hx::NotificationCenter::defaultCenter().addObserver(this, key_, nullptr,
                                                        [this](const hx::Notification &n) { input(n); });
}

void AtChannel::input(const hx::Notification &notification) {
    if (!notification.userInfo) return;
    auto data = notification.userInfo->getAs<hx::Data>(key_);
    if (!data || data->length() == 0) return;
    std::string_view bytes(reinterpret_cast<const char *>(data->bytes().data()), data->length());
    if (callbacks_.bytes) callbacks_.bytes(bytes);
    std::vector<std::string> lines;
    {
        hx::MutexLocker lock(mutex_);
        if (pending_ && !pending_->complete() && !pending_->tooLong()) {
            bytes.remove_prefix(pending_->feed(bytes));
            changed_.notifyAll();  // complete, or a stop test to ask again
        }
        lines = idle_.feed(bytes);
    }
    if (callbacks_.unsolicited)
        for (const auto &line : lines) callbacks_.unsolicited(line);
}

void AtChannel::lineGone() {
    {
        hx::MutexLocker lock(mutex_);
        if (hungUp_) return;
        hungUp_ = true;
    }
    changed_.notifyAll();
    if (callbacks_.hungUp) callbacks_.hungUp();
}

bool AtChannel::hungUp() const {
    hx::MutexLocker lock(mutex_);
    return hungUp_;
}

void AtChannel::interrupt() {
    {
        hx::MutexLocker lock(mutex_);
        if (!sending_) return;
        interrupted_ = true;
    }
    changed_.notifyAll();
    handler_->interruptTurn();
}

bool AtChannel::waitOver(const std::function<bool()> &stop) {
    {
        hx::MutexLocker lock(mutex_);
        if (pending_->complete() || pending_->tooLong() || interrupted_ || hungUp_) return true;
    }
    if (stop && stop()) {
        hx::MutexLocker lock(mutex_);
        interrupted_ = true;
        return true;
    }
    return false;
}

AtChannel::Outcome AtChannel::send(const std::string &command, std::chrono::milliseconds timeout,
                                   const std::function<bool()> &stop, CompletionRule rule) {
    // Before the answer is awaited: what the line holds now is read as lines of
    // their own, not as this command's answer.
    const bool turn = handler_->takeLine();
    if (!listening_) listen();
    {
        hx::MutexLocker lock(mutex_);
        pending_ = std::make_unique<AnswerAssembler>(command, cap_, rule);
        // An unfinished line from before goes on in the answer, so that an echo cut
        // in two by a timeout is still seen whole (and a secret in it masked).
        pending_->carry(idle_.takeRest());
        sending_ = true;
        interrupted_ = false;
    }
    Outcome outcome{AnswerAssembler(command)};
    const auto start = std::chrono::steady_clock::now();
    if (hungUp()) {
        outcome.hungUp = true;
    } else if (handler_->sendData(dataWithString(command)) < 0 && !command.empty()) {
        outcome.writeFailed = true;
    } else {
        const auto deadline = start + timeout;
        if (turn) {
            handler_->readLineUntil([&] { return waitOver(stop); }, deadline);
        } else {
            hx::MutexLocker lock(mutex_);
            while (!(pending_->complete() || pending_->tooLong() || interrupted_ || hungUp_)) {
                if (!changed_.waitUntil(lock, deadline)) break;
                if (stop) {
                    lock.unlock();
                    const bool stopped = stop();
                    lock.lock();
                    if (stopped) interrupted_ = true;
                }
            }
        }
    }
    // The input observer only (the hang-up one stays); waits for a callback of it.
    if (!listening_) hx::NotificationCenter::defaultCenter().removeObserver(this, key_, nullptr);
    if (turn) handler_->releaseLine();
    outcome.took = std::chrono::steady_clock::now() - start;
    if (handler_->lineHungUp()) lineGone();
    hx::MutexLocker lock(mutex_);
    // The rest of an answer too long to take is not worth carrying on.
    if (!pending_->complete() && !pending_->tooLong()) idle_.carry(pending_->partialLine());
    outcome.answer = std::move(*pending_);
    pending_.reset();
    sending_ = false;
    outcome.interrupted = interrupted_ && !outcome.answer.complete();
    if (!outcome.answer.complete() && !outcome.answer.tooLong() && hungUp_) outcome.hungUp = true;
    return outcome;
}

}  // namespace hx::at
