// The AT channel: a send is a turn on the line where one can be had, so the
// answer wakes the thread that waits for it directly; otherwise a wait on the
// reader's hand-over, ended as well by the hang-up the handler posts.
#include "atcommand/at_channel.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "atcommand/at_command_wwan.h"
#include "atcommand/at_response.h"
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
    std::optional<AnswerAssembler> late;
    {
        hx::MutexLocker lock(mutex_);
        // An interrupted command's answer comes first: the modem answers in turn.
        if (late_ && !undecided_) bytes.remove_prefix(feedLate(bytes));
        if (pending_ && !pending_->complete() && !pending_->tooLong()) {
            const size_t taken = pending_->feed(bytes);
            if (undecided_) {
                sinceWrite_.append(bytes.substr(0, taken));
                decideLate();
            }
            bytes.remove_prefix(taken);
            changed_.notifyAll();  // complete, or a stop test to ask again
        }
        if (finished_) {
            late.emplace(std::move(*finished_));
            finished_.reset();
        }
        lines = idle_.feed(bytes);
    }
    if (late && callbacks_.late) callbacks_.late(*late);
    if (callbacks_.unsolicited)
        for (const auto &line : lines) callbacks_.unsolicited(line);
}

size_t AtChannel::feedLate(std::string_view bytes) {
    const size_t taken = late_->feed(bytes);
    if (late_->complete() || late_->tooLong()) {
        if (sending_)
            lateDone_.emplace(std::move(*late_));
        else
            finished_.emplace(std::move(*late_));
        late_.reset();
    }
    return taken;
}

// The interrupted command had sent nothing yet when the next one went out: the
// first answer line tells whose it is. One that carries the interrupted command's
// own prefix ("+COPS:" for AT+COPS=?) begins its late answer, which takes the
// bytes from the write on; any other line means its answer is not coming.
void AtChannel::decideLate() {
    // The interrupted command's own echo, come this late, tells nothing yet: the
    // line after it does.
    const auto &lines = pending_->lines();
    size_t i = 0;
    while (i < lines.size() && equalsIgnoringCase(lines[i], late_->command())) ++i;
    if (i == lines.size() && !pending_->complete() && !pending_->tooLong()) return;
    undecided_ = false;
    const std::string first = i < lines.size() ? lines[i] : std::string();
    const std::string prefix = answerPrefix(late_->command());
    if (prefix.empty() || first.size() < prefix.size() ||
        !std::equal(prefix.begin(), prefix.end(), first.begin(),
                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) ==
                                                std::toupper(static_cast<unsigned char>(b)); })) {
        late_.reset();
        return;
    }
    // Again from the write: the late answer first, this command's after it.
    std::string_view again(sinceWrite_);
    sinceWrite_.clear();
    again.remove_prefix(feedLate(again));
    auto fresh = std::make_unique<AnswerAssembler>(pending_->command() + "\r", cap_, pending_->rule());
    fresh->carry(carriedAtWrite_);
    pending_ = std::move(fresh);
    // The command's echo went into the late answer: what remains is its answer.
    pending_->feed(again);
}

std::string AtChannel::answerPrefix(const std::string &command) {
    // "AT+COPS=?" -> "+COPS:"; a basic command (ATI, ATD) has no prefix of its own.
    if (command.size() < 4 || std::toupper(static_cast<unsigned char>(command[0])) != 'A' ||
        std::toupper(static_cast<unsigned char>(command[1])) != 'T')
        return {};
    const char lead = command[2];
    if (lead != '+' && lead != '^' && lead != '$' && lead != '#' && lead != '!' && lead != '%' && lead != '*')
        return {};
    const size_t end = command.find_first_of("=?;\r", 3);
    const std::string name = command.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    return name.size() > 1 ? name + ":" : std::string();
}

void AtChannel::lineGone() {
    {
        hx::MutexLocker lock(mutex_);
        if (hungUp_) return;
        hungUp_ = true;
        late_.reset();  // nothing more comes for it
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
        std::string rest = idle_.takeRest();
        carriedAtWrite_ = rest;
        pending_->carry(std::move(rest));
        sending_ = true;
        // An interrupted command that has begun its late answer goes on first;
        // one that has sent nothing yet waits for the first answer line to say.
        // (Its echo coming late is no answer line.)
        undecided_ = late_ && late_->lines().size() == lateLinesAtInterrupt_;
        sinceWrite_.clear();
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
    const bool open = !pending_->complete() && !pending_->tooLong();
    if (open && interrupted_ && !hungUp_ && callbacks_.late && !late_) {
        // Still open for what comes late; the outcome has the answer so far.
        outcome.answer = *pending_;
        late_ = std::move(pending_);
        lateLinesAtInterrupt_ = late_->lines().size();
    } else {
        // The rest of an answer too long to take is not worth carrying on.
        if (open) idle_.carry(pending_->partialLine());
        outcome.answer = std::move(*pending_);
    }
    pending_.reset();
    // Undecided still at the end: its answer is not coming after all.
    if (undecided_) late_.reset();
    undecided_ = false;
    sinceWrite_.clear();
    if (lateDone_) {
        outcome.late = std::move(lateDone_);
        lateDone_.reset();
    }
    sending_ = false;
    outcome.interrupted = interrupted_ && !outcome.answer.complete();
    if (!outcome.answer.complete() && !outcome.answer.tooLong() && hungUp_) outcome.hungUp = true;
    return outcome;
}

}  // namespace hx::at
