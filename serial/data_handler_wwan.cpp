// The data handler's reader thread and writes.
//
// The reader waits with poll() on the line and on an eventfd that setHalt(true)
// signals, so a halt wakes it at once and close() can wait for it to end before
// the descriptor (whose number the next open may reuse) goes away. A line that
// hangs up (read gives 0 or EIO, poll reports POLLHUP/POLLERR/POLLNVAL) ends the
// reader instead of spinning on failed reads.
#include "serial/data_handler_wwan.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// How long sendData waits for a line that takes no bytes before it gives up.
constexpr int kWriteStallMs = 2000;

// A turn taken this soon after the last one ended, with the reader aside in
// between, skips the sweep of the line: what came in so short a time would have
// reached this command under the reader as well, which needs a wake-up (tens of
// microseconds) to take it. The sweep is a system call paid by every command.
constexpr std::chrono::microseconds kSweepless{20};

timespec until(DataHandlerWWAN::Clock::time_point deadline) {
    const auto left = std::max(deadline - DataHandlerWWAN::Clock::now(), DataHandlerWWAN::Clock::duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

std::shared_ptr<DataHandlerWWAN> DataHandlerWWAN::sharedDataHandler() {
    // Never destroyed: a detached user (a static destructor elsewhere, a reader
    // callback) may still reach it at exit.
    static auto *handler = new std::shared_ptr<DataHandlerWWAN>(std::make_shared<DataHandlerWWAN>());
    return *handler;
}

DataHandlerWWAN::DataHandlerWWAN()
    : temporaryData_(hx::Data::make()), eventLog_(std::make_shared<EventLogWWAN>()) {}

DataHandlerWWAN::~DataHandlerWWAN() { stopReadMechanism(); }

void DataHandlerWWAN::setHalt(bool halt) {
    halt_.store(halt);
    if (!halt) return;
    wake_.wake();  // after the store: a reader that drains the wake-up sees the flag
    { hx::MutexLocker lock(lineMutex_); }  // a reader stepping aside has either seen the flag or waits
    lineCv_.notifyAll();
}

void DataHandlerWWAN::stopLocked() {
    setHalt(true);
    if (!reader_.joinable()) return;
    if (reader_.get_id() == std::this_thread::get_id())
        reader_.detach();  // called from an observer: the reader ends after the callback
    else
        reader_.join();
}

void DataHandlerWWAN::stopReadMechanism() {
    hx::MutexLocker lock(readerMutex_);
    stopLocked();
}

bool DataHandlerWWAN::stopReadMechanismForDescriptor(int32_t descriptor) {
    hx::MutexLocker lock(readerMutex_);
    if (descriptor < 0 || descriptor_.load() != descriptor) return false;
    stopLocked();
    return true;
}

bool DataHandlerWWAN::startReadMechanismForDescriptor(int32_t descriptor) {
    hx::MutexLocker lock(readerMutex_);
    if (!serveLocked(descriptor, false)) return false;
    const uint64_t generation = generation_;
    readersRunning_.fetch_add(1);
    reader_ = std::thread([this, generation] {
        const auto self = std::this_thread::get_id();
        readerThread_.store(self);
        readLoop(generation);
        // Only its own: a later thread may get the same id, and a detached reader
        // may end after the next one started.
        auto mine = self;
        readerThread_.compare_exchange_strong(mine, std::thread::id{});
        readersRunning_.fetch_sub(1);
        { hx::MutexLocker line(lineMutex_); }  // a thread waiting for the reader to step aside
        lineCv_.notifyAll();
    });
    return true;
}

bool DataHandlerWWAN::serveOnTurnsOnly(int32_t descriptor) {
    hx::MutexLocker lock(readerMutex_);
    return serveLocked(descriptor, true);
}

bool DataHandlerWWAN::serveLocked(int32_t descriptor, bool turnsOnly) {
    // Stopped first either way: the caller is done with what was served before.
    stopLocked();
    if (!wake_.isValid()) return false;
    wake_.drain();
    halt_.store(false);
    hungUp_.store(false);
    {
        hx::MutexLocker line(lineMutex_);
        asideWanted_.store(false);
        readerAside_ = turnsOnly;  // with no reader the line is always free for a turn
        turnsOnly_ = turnsOnly;
    }
    descriptor_.store(descriptor);
    ++generation_;
    return true;
}

void DataHandlerWWAN::serialReadThread(DataHandlerWWAN *handler) {
    if (handler) handler->readLoop(handler->generation_.load());
}

void DataHandlerWWAN::readLoop(uint64_t generation) {
    while (wake_.isValid() && current(generation) && !hungUp_.load() && descriptor_.load() >= 0) readPass(generation);
}

void DataHandlerWWAN::markHungUp() {
    // Once per hang-up, after every chunk read before it was posted.
    if (!hungUp_.exchange(true)) hx::NotificationCenter::defaultCenter().post(kLineHungUpNotification, this);
}

void DataHandlerWWAN::interruptTurn() {
    turnInterrupted_.store(true);
    wake_.wake();
}

bool DataHandlerWWAN::current(uint64_t generation) const {
    return !halt_.load() && generation_.load() == generation;
}

void DataHandlerWWAN::fireOffARead() { readPass(generation_.load()); }

bool DataHandlerWWAN::readLineUntil(const std::function<bool()> &done, Clock::time_point deadline) {
    if (done()) return true;
    int fd;
    uint64_t generation;
    {
        hx::MutexLocker lock(lineMutex_);
        if (!lineTaken_ || lineOwner_ != std::this_thread::get_id()) return false;
        fd = descriptor_.load();
        generation = turnGeneration_;
    }
    TurnIo io(*this);
    for (;;) {
        if (done() || turnInterrupted_.exchange(false)) break;
        // A new start may serve another line under the same number; a released
        // descriptor may be closed the moment this loop lets go of it.
        if (fd < 0 || !current(generation) || fd != descriptor_.load() || hungUp_.load() || Clock::now() >= deadline)
            break;
        // The halt's wake-up too: with the reader aside, nobody else would hear it.
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.descriptor(), POLLIN, 0}};
        const timespec left = until(deadline);
        const int r = ::ppoll(fds, 2, &left, nullptr);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (fds[1].revents & POLLIN) {
            if (halt_.load() || fd != descriptor_.load() || turnInterrupted_.exchange(false)) break;
            wake_.drain();  // a stale wake-up: the reader, aside, needs none
        }
        const short ev = fds[0].revents;
        if (ev & POLLNVAL) break;
        if (ev & POLLIN) {
            if (!readTurnChunk(fd)) break;
            continue;
        }
        if (ev & (POLLHUP | POLLERR)) {
            markHungUp();
            break;
        }
    }
    return done();
}

DataHandlerWWAN::TurnIo::TurnIo(DataHandlerWWAN &handler) : handler_(handler) {
    handler_.turnIoMutex_.lock();
    handler_.turnIoThread_.store(std::this_thread::get_id());
}

DataHandlerWWAN::TurnIo::~TurnIo() {
    handler_.turnIoThread_.store(std::thread::id{});
    handler_.turnIoMutex_.unlock();
}

void DataHandlerWWAN::releaseDescriptor(int32_t d) {
    {
        hx::MutexLocker lock(writeMutex_);
        if (descriptor_.load() != d) return;
        descriptor_.store(-1);
    }
    // The turn's wait sees the number gone when it wakes; the reader, if any,
    // drains the wake-up as stale.
    wake_.wake();
    if (turnIoThread_.load() == std::this_thread::get_id()) return;
    hx::MutexLocker io(turnIoMutex_);
}

void DataHandlerWWAN::readPass(uint64_t generation) {
    const int fd = descriptor_.load();
    // Without a wake-up this wait could never be ended by a halt.
    if (fd < 0 || !wake_.isValid()) return;
    for (;;) {
        if (asideWanted_.load()) {
            stepAside(generation);
            if (!current(generation) || hungUp_.load()) return;
            continue;
        }
        struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.descriptor(), POLLIN, 0}};
        const int r = ::poll(fds, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            markHungUp();  // cannot wait on this line at all
            return;
        }
        if (fds[1].revents & POLLIN) wake_.drain();
        if (!current(generation)) return;
        if (asideWanted_.load()) continue;  // what is there is the turn's to read
        const short ev = fds[0].revents;
        if (ev & POLLNVAL) {
            markHungUp();
            return;
        }
        if (!(ev & POLLIN)) {
            if (ev & (POLLHUP | POLLERR)) markHungUp();
            return;
        }
        const ssize_t n = ::read(fd, inputBuffer_, sizeof inputBuffer_);
        if (n > 0) {
            postChunk(inputBuffer_, static_cast<size_t>(n));
            if (!current(generation)) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        markHungUp();  // end of file or a failed line (EIO after a hang-up)
        return;
    }
}

void DataHandlerWWAN::postChunk(const uint8_t *bytes, size_t length) {
    // A buffer per read: an observer that keeps what it was handed (a shared
    // pointer says it may) must not see the next read's bytes in it.
    auto chunk = hx::Data::make(bytes, length);
    if (logDataEvents_.load()) addEventLogEntryData(hx::Data::make(bytes, length), LogDirection::Read);
    {
        hx::MutexLocker lock(temporaryMutex_);
        temporaryData_ = chunk;
    }
    const std::string name = inputDataAvailableNotificationName();
    auto info = hx::Dictionary::make();
    info->set(name, std::move(chunk));
    hx::NotificationCenter::defaultCenter().post(name, nullptr, std::move(info));
}

hx::DataPtr DataHandlerWWAN::temporaryData() const {
    hx::MutexLocker lock(temporaryMutex_);
    return temporaryData_;
}

void DataHandlerWWAN::setTemporaryData(hx::DataPtr d) {
    if (!d) return;
    hx::MutexLocker lock(temporaryMutex_);
    temporaryData_ = std::move(d);
}

void DataHandlerWWAN::stepAside(uint64_t generation) {
    hx::MutexLocker lock(lineMutex_);
    readerAside_ = true;
    lineCv_.notifyAll();
    while (asideWanted_.load() && current(generation)) lineCv_.wait(lock);
    readerAside_ = false;
}

void DataHandlerWWAN::resumeReader() {
    {
        hx::MutexLocker lock(lineMutex_);
        if (lineTaken_ || !asideWanted_.load()) return;
        asideWanted_.store(false);
    }
    lineCv_.notifyAll();
}

bool DataHandlerWWAN::takeLine() {
    int fd;
    bool sweep;
    {
        hx::MutexLocker lock(lineMutex_);
        fd = descriptor_.load();
        // Not from an observer on the reader: it would wait for itself to step aside.
        if (lineTaken_ || fd < 0 || halt_.load() || hungUp_.load() || (!readerRunning() && !turnsOnly_) ||
            readerThread_.load() == std::this_thread::get_id())
            return false;
        lineTaken_ = true;
        lineOwner_ = std::this_thread::get_id();
        turnInterrupted_.store(false);
        turnGeneration_ = generation_.load();
        sweep = !(readerAside_ && DataHandlerWWAN::Clock::now() - turnEnded_ < kSweepless);
        // Also when it is aside: a reader told to resume may not have woken yet.
        asideWanted_.store(true);
        if (!readerAside_ && !turnsOnly_) {
            wake_.wake();
            while (!readerAside_ && readerRunning() && !halt_.load()) lineCv_.wait(lock);
        }
        if (!readerAside_ && !turnsOnly_) {  // the reader ended instead
            lineTaken_ = false;
            asideWanted_.store(false);
            return false;
        }
    }
    // What came since the last turn is read for whoever observes now, as the
    // reader would have read it when it came. FIONREAD rather than poll: on a
    // terminal a poll also waits for input the kernel is still handing over.
    TurnIo io(*this);
    while (sweep && fd == descriptor_.load()) {
        int pending = 0;
        if (::ioctl(fd, FIONREAD, &pending) < 0) {
            pollfd p{fd, POLLIN, 0};
            pending = ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
        }
        if (pending <= 0 || !readTurnChunk(fd)) break;
    }
    return true;
}

void DataHandlerWWAN::releaseLine() {
    {
        hx::MutexLocker lock(lineMutex_);
        if (!lineTaken_ || lineOwner_ != std::this_thread::get_id()) return;
        lineTaken_ = false;
        lineOwner_ = {};
        turnEnded_ = Clock::now();
    }
    // Looked at once the turn is over, without the line's lock: an observer that
    // registers from now on resumes the reader itself.
    if (logDataEvents_.load() || hungUp_.load() ||
        hx::NotificationCenter::defaultCenter().observerCount(inputDataAvailableNotificationName()) > 0)
        resumeReader();
}

bool DataHandlerWWAN::readTurnChunk(int fd) {
    const ssize_t n = ::read(fd, turnBuffer_, sizeof turnBuffer_);
    if (n > 0) {
        postChunk(turnBuffer_, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    markHungUp();  // as the reader would: it ends when it comes back
    return false;
}

int32_t DataHandlerWWAN::sendData(const hx::DataPtr &data) {
    if (!data || data->length() == 0) return bytesWritten_.load();
    hx::MutexLocker lock(writeMutex_);
    const int fd = descriptor_.load();
    const uint8_t *p = data->bytes().data();
    const size_t length = data->length();
    // Entered before the bytes go out: the answer may be read (and logged) before
    // write() returns, and the log is to keep the order of the line.
    if (logDataEvents_.load()) addEventLogEntryData(hx::Data::make(p, length), LogDirection::Written);
    size_t total = 0;
    bool failed = false;
    while (total < length && !failed) {
        const ssize_t n = ::write(fd, p + total, length - total);
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd pfd = {fd, POLLOUT, 0};
            int r;
            do r = ::poll(&pfd, 1, kWriteStallMs);
            while (r < 0 && errno == EINTR);
            if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) failed = true;
            continue;
        }
        failed = true;
    }
    const int32_t result = total > 0 ? static_cast<int32_t>(total) : -1;
    bytesWritten_.store(result);
    return result;
}

void DataHandlerWWAN::addObserver(const void *observer, Callback callback, int32_t notificationMode) {
    hx::NotificationCenter::defaultCenter().addObserver(observer, inputDataAvailableNotificationName(), nullptr,
                                                        std::move(callback));
    inputDataNotificationMode_.store(notificationMode);
    resumeReader();  // someone to hear what comes outside a turn
}

void DataHandlerWWAN::removeObserver(const void *observer) {
    hx::NotificationCenter::defaultCenter().removeObserver(observer);
}

void DataHandlerWWAN::addEventLogEntryData(const hx::DataPtr &data, LogDirection direction) {
    auto entry = DataHandlerLogEntryWWAN::logEntryWithData(data, direction);
    bool cut = false;
    {
        hx::MutexLocker lock(logMutex_);
        if (!entry || !eventLog_ || logCut_) return;
        eventLog_->push_back(std::move(entry));
        logHeld_ += kLogEntryUpkeep + (data ? data->length() : 0);
        cut = logCap_ > 0 && logHeld_ > logCap_;
        logCut_ = cut;
    }
    if (cut) logDataEvents_.store(false);
}

EventLogWWANPtr DataHandlerWWAN::eventLog() const {
    hx::MutexLocker lock(logMutex_);
    return eventLog_;
}

void DataHandlerWWAN::setEventLog(EventLogWWANPtr log) {
    hx::MutexLocker lock(logMutex_);
    eventLog_ = std::move(log);
    logHeld_ = 0;
    if (eventLog_)
        for (const auto &entry : *eventLog_)
            logHeld_ += kLogEntryUpkeep + (entry && entry->logData() ? entry->logData()->length() : 0);
    logCut_ = false;
}

void DataHandlerWWAN::setEventLogCap(size_t bytes) {
    hx::MutexLocker lock(logMutex_);
    logCap_ = bytes;
}

size_t DataHandlerWWAN::eventLogCap() const {
    hx::MutexLocker lock(logMutex_);
    return logCap_;
}

bool DataHandlerWWAN::eventLogCut() const {
    hx::MutexLocker lock(logMutex_);
    return logCut_;
}

EventLogWWAN DataHandlerWWAN::eventLogSnapshot() const {
    hx::MutexLocker lock(logMutex_);
    return eventLog_ ? *eventLog_ : EventLogWWAN{};
}

std::string DataHandlerWWAN::inputDataAvailableNotificationName() const {
    hx::MutexLocker lock(nameMutex_);
    return notificationName_;
}

void DataHandlerWWAN::setInputDataAvailableNotificationName(const std::string &name) {
    hx::MutexLocker lock(nameMutex_);
    notificationName_ = name;
}
