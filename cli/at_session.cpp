// The console's conversation with the port. The caller waits in poll() on an
// eventfd that the reader thread signals when the answer is complete and on the
// line itself with no events asked for: poll still reports POLLHUP/POLLERR, so a
// modem that hangs up ends the wait at once instead of at the deadline.
#include "cli/at_session.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "atcommand/at_command_wwan.h"
#include "serial/data_handler_wwan.h"

namespace hxcli {

namespace {

// How long a hung-up line may keep its reader busy with the last bytes.
constexpr auto kReaderDrain = std::chrono::milliseconds(500);

}  // namespace

AtSession::AtSession(std::shared_ptr<DataHandlerWWAN> handler, int fd, LineCallback onUnsolicited)
    : handler_(std::move(handler)), fd_(fd), onUnsolicited_(std::move(onUnsolicited)) {
    key_ = handler_->inputDataAvailableNotificationName();
    if (handler_->logDataEvents()) {
        size_t held = 0;
        for (const auto &entry : handler_->eventLogSnapshot())
            held += kLogEntryUpkeep + (entry && entry->logData() ? entry->logData()->length() : 0);
        logHeld_.store(held);
    }
    handler_->addObserver(this, [this](const hx::Notification &n) { input(n); }, ATCommandWWAN::kNotificationMode);
}

AtSession::~AtSession() {
    handler_->removeObserver(this);
}

void AtSession::logged(size_t bytes) {
    if (logHeld_.fetch_add(kLogEntryUpkeep + bytes) + kLogEntryUpkeep + bytes > kByteCap)
        handler_->setLogDataEvents(false);
}

void AtSession::input(const hx::Notification &notification) {
    if (!notification.userInfo) return;
    auto data = notification.userInfo->getAs<hx::Data>(key_);
    if (!data || data->length() == 0) return;
    // The reader logged these bytes just before it posted them.
    if (handler_->logDataEvents()) logged(data->length());
    std::string_view bytes(reinterpret_cast<const char *>(data->bytes().data()), data->length());
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        if (pending_ && !pending_->complete() && !pending_->tooLong()) {
            bytes.remove_prefix(pending_->feed(bytes));
            if (pending_->complete() || pending_->tooLong()) wake_.wake();
        }
        lines = idle_.feed(bytes);
    }
    if (onUnsolicited_)
        for (const auto &line : lines) onUnsolicited_(line);
}

bool AtSession::lineGone() {
    if (hungUp_) return true;
    pollfd p{fd_, 0, 0};
    if (handler_->lineHungUp() || (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))))
        hungUp_ = true;
    return hungUp_;
}

bool AtSession::hungUp() { return lineGone(); }

void AtSession::awaitReaderEnd() {
    // The reader hands over what it read before it noticed the hang-up; its end
    // is the sign that nothing more will come.
    const auto until = std::chrono::steady_clock::now() + kReaderDrain;
    while (handler_->readerRunning() && std::chrono::steady_clock::now() < until) ::poll(nullptr, 0, 1);
}

AtSession::Outcome AtSession::send(const std::string &command, std::chrono::seconds timeout) {
    {
        std::lock_guard lock(mutex_);
        pending_ = std::make_unique<AnswerAssembler>(command);
        // An unfinished line from before goes on in the answer, so that an echo cut
        // in two by a timeout is still seen whole (and a PIN in it masked).
        pending_->carry(idle_.takeRest());
        wake_.drain();
    }
    Outcome outcome{AnswerAssembler(command)};
    // Counted before the write logs it: a command that passes the cap is not logged.
    if (!command.empty() && handler_->logDataEvents()) logged(command.size());
    const auto start = std::chrono::steady_clock::now();
    bool done = false;
    if (!ready()) {
        outcome.writeFailed = true;
    } else if (lineGone()) {
        outcome.hungUp = true;
    } else if (handler_->sendData(dataWithString(command)) < 0 && !command.empty()) {
        outcome.writeFailed = true;
        outcome.hungUp = lineGone();
    } else {
        const auto deadline = start + timeout;
        while (!done) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() < 0) break;
            pollfd p[2] = {{wake_.descriptor(), POLLIN, 0}, {fd_, 0, 0}};
            // Rounded up, so that the last wait does not end a little early and spin.
            const int r = ::poll(p, 2, static_cast<int>(left.count()) + 1);
            if (r < 0 && errno != EINTR) break;
            if (p[0].revents & POLLIN) done = true;
            if (!done && (p[1].revents & (POLLHUP | POLLERR | POLLNVAL))) {
                hungUp_ = true;
                awaitReaderEnd();
                break;
            }
        }
    }
    outcome.took = std::chrono::steady_clock::now() - start;
    std::lock_guard lock(mutex_);
    // The rest of an answer too long to take is not worth carrying on.
    if (!pending_->complete() && !pending_->tooLong()) idle_.carry(pending_->partialLine());
    outcome.answer = std::move(*pending_);
    pending_.reset();
    if (!outcome.answer.complete() && !outcome.answer.tooLong() && lineGone()) outcome.hungUp = true;
    return outcome;
}

}  // namespace hxcli
