// DataHandlerWWAN: moves bytes between the plug-in and one open serial descriptor.
// A reader thread waits for input and posts every chunk it reads as the
// notification "InputDataAvailableNotification"; sendData writes the other way.
//
// Threads: the reader thread is owned by the handler; at most one runs at a time.
// It posts on the default notification centre, so observers are called on the
// reader thread, one read at a time, in order; during a line's turn (below) they
// are called on the thread that has the turn instead, one read at a time, in order
// of the line as well. Every other operation may be called
// from any thread. Observers must not call stopReadMechanism or
// startReadMechanismForDescriptor from their callback expecting a join (the reader
// cannot wait for itself; it is then only told to stop).
// Ownership: the handler does not own the descriptor; whoever opened it closes it,
// after stopReadMechanism has returned.
// Failure: silent, as results: sendData returns -1, a dead line ends the reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_fd.h"
#include "platform/mutex.h"
#include "platform/notification_center.h"
#include "platform/value.h"
#include "serial/data_handler_log_entry_wwan.h"

// The event log: entries oldest first, shared between the handler and its readers.
using EventLogWWAN = std::vector<std::shared_ptr<DataHandlerLogEntryWWAN>>;
using EventLogWWANPtr = std::shared_ptr<EventLogWWAN>;

class DataHandlerWWAN {
public:
    using Callback = std::function<void(const hx::Notification &)>;
    static constexpr size_t kInputBufferSize = 16384;

    // The one handler of the process, created on first use, never destroyed.
    static std::shared_ptr<DataHandlerWWAN> sharedDataHandler();

    // A handler of its own (tests); the process uses sharedDataHandler.
    DataHandlerWWAN();
    ~DataHandlerWWAN();  // stops and joins the reader
    DataHandlerWWAN(const DataHandlerWWAN &) = delete;
    DataHandlerWWAN &operator=(const DataHandlerWWAN &) = delete;

    // Clears the halt flag, serves `descriptor` and starts the reader thread on it.
    // An earlier reader is told to stop and waited for first, so there is only ever
    // one reader, and it never touches the earlier descriptor again. False, and no
    // reader started (the earlier one stopped all the same), when the handler has
    // no wake-up (the kernel gave no eventfd): a reader that cannot be woken could
    // never be stopped on a silent line.
    bool startReadMechanismForDescriptor(int32_t descriptor);
    // Serves `descriptor` with no reader thread: its bytes are read only on a
    // thread's turn (takeLine, readLineUntil), what comes between turns at the next
    // one. For a caller that only ever waits for answers (a prober), which then
    // pays no thread and no hand-over. False as startReadMechanismForDescriptor.
    bool serveOnTurnsOnly(int32_t descriptor);
    // Sets the halt flag, wakes the reader at once and waits for it to end (not
    // when called on the reader thread itself). After it returns the descriptor may
    // be closed safely.
    void stopReadMechanism();
    // stopReadMechanism, but only while the handler serves `descriptor` (not -1):
    // the reader of another descriptor goes on. True when it stopped.
    bool stopReadMechanismForDescriptor(int32_t descriptor);
    // The reader's body: fireOffARead until halted or the line hung up.
    static void serialReadThread(DataHandlerWWAN *handler);
    // One pass of waiting (no time limit, woken by setHalt(true)) and reading;
    // returns at once when the handler has no wake-up.
    void fireOffARead();

    // Writes all of `data` to the served descriptor, retrying short writes and
    // waiting up to 2 s at a time while the line takes nothing. Returns the bytes
    // written (fewer only when the line failed or stalled part-way), or -1 when
    // none could be written; no data or an empty buffer writes nothing and returns
    // the previous result (0 before the first write). With logging on, the buffer
    // is entered in the log before it goes out. One sendData at a time.
    int32_t sendData(const hx::DataPtr &data);

    // The line's turn: a thread about to send a command and wait for its answer
    // may read the line itself while it waits, and the reader thread steps aside
    // for that time. The answer then wakes the thread that waits for it directly,
    // as it would wake a program that reads its own line; through the reader it
    // would cost a second wake-up. Observers are then called on the waiting
    // thread, still one read at a time and in the order of the line.
    //
    // takeLine: true when the calling thread now has the line: the reader has
    // finished the read in hand and stepped aside, and what was waiting on the
    // line has been read and posted (to the observers registered now, as the
    // reader would have; within a moment of the last turn, with nobody listening
    // in between, what came meanwhile is left for this one, as the reader would
    // not have been quick enough to take it either). False, and nothing changed, when another thread has the
    // line, there is no reader to step aside, or the caller is the reader (an
    // observer sending a command). Take it before registering the
    // observer, as the bytes it finds are not the answer.
    bool takeLine();
    // Ends the calling thread's turn (no-op without one). The reader goes back to
    // the line when anyone is left to hear it: an observer of the input
    // notification (such as a command sent beside this turn), logging, a hung-up
    // line to end on. Otherwise it stays aside until one appears (addObserver,
    // setLogDataEvents) or the next turn, and what arrives meanwhile is read then,
    // as the reader would have read it for nobody.
    void releaseLine();
    // On the calling thread's turn: reads the line and posts each chunk, as the
    // reader would, until `done()` holds, the deadline passes, the line is gone or
    // the handler halts; returns done(). Without the turn it reads nothing and
    // returns done() at once.
    using Clock = std::chrono::steady_clock;
    bool readLineUntil(const std::function<bool()> &done, Clock::time_point deadline);
    // Ends the wait of readLineUntil on the current turn at once (any thread; a
    // console's Ctrl-C). Without a turn in progress it ends the next turn's first
    // wait, unless that turn is taken after this call.
    void interruptTurn();

    // Posted once when the served line hangs up (the reader's or a turn's read
    // found it gone), with the handler as the sender and after every chunk read
    // before it; on the thread that found it.
    static constexpr const char *kLineHungUpNotification = "LineHungUpNotification";

    // Registers `observer` (a removal key, never dereferenced) for the input-
    // available notification from any sender; `notificationMode` is only stored.
    void addObserver(const void *observer, Callback callback, int32_t notificationMode);
    // Removes every registration of `observer`; waits for a callback of it that is
    // running on the reader thread (not when called from that callback).
    void removeObserver(const void *observer);

    // Appends an entry for `data` (shared) to the event log, under the log's lock;
    // the reader enters what it read as Read, sendData what it wrote as Written.
    void addEventLogEntryData(const hx::DataPtr &data, LogDirection direction = LogDirection::Unknown);

    int32_t descriptor() const { return descriptor_.load(); }
    void setDescriptor(int32_t d) {
        hx::MutexLocker lock(writeMutex_);
        descriptor_.store(d);
    }
    // Stops serving `d` when it is the served descriptor. Returns once no write to it
    // and no read of a line's turn on it is in progress (the turn's wait ends at
    // once), so that its owner may close it (any thread; from an observer called
    // on the turn, the turn's own read is the caller and is not waited for).
    void releaseDescriptor(int32_t d);
    bool halt() const { return halt_.load(); }
    // true also wakes a reader that is waiting.
    void setHalt(bool halt);
    bool logDataEvents() const { return logDataEvents_.load(); }
    void setLogDataEvents(bool on) {
        logDataEvents_.store(on);
        if (on) resumeReader();
    }
    // The log itself (shared): read it only when no reads or writes are in flight,
    // or use eventLogSnapshot. A null log (setEventLog(nullptr)) takes no entries.
    EventLogWWANPtr eventLog() const;
    void setEventLog(EventLogWWANPtr log);
    // A copy of the list of entries, taken under the log's lock.
    EventLogWWAN eventLogSnapshot() const;
    // A bound on what the log holds: its entries' bytes, plus kLogEntryUpkeep for
    // each (a modem that sends a byte at a time must not fill memory with entries).
    // The entry that passes it is the last one taken; logging then stays off until
    // setEventLog gives a fresh log. 0: no bound.
    static constexpr size_t kLogEntryUpkeep = 256;
    void setEventLogCap(size_t bytes);
    size_t eventLogCap() const;
    // True once the cap stopped the log.
    bool eventLogCut() const;
    // The buffer of the latest read (any thread). Each read fills a buffer of its
    // own, which every observer of that read is handed and may keep: the next read
    // never overwrites it. Observers share it, so none may change it.
    hx::DataPtr temporaryData() const;
    void setTemporaryData(hx::DataPtr d);
    std::string inputDataAvailableNotificationName() const;
    void setInputDataAvailableNotificationName(const std::string &name);
    int32_t inputDataNotificationMode() const { return inputDataNotificationMode_.load(); }
    void setInputDataNotificationMode(int32_t m) { inputDataNotificationMode_.store(m); }
    int32_t bytesWritten() const { return bytesWritten_.load(); }

    // Reader threads running now (0 or 1; tests use it to prove one reader per start
    // and its end).
    bool readerRunning() const { return readersRunning_.load() > 0; }
    int readersRunning() const { return readersRunning_.load(); }
    // True once the reader ended because the device went away (until the next start).
    bool lineHungUp() const { return hungUp_.load(); }
    // False when the kernel gave no eventfd: such a handler starts no reader.
    bool canWakeReader() const { return wake_.isValid(); }
    // The errno of the failed attempt when canWakeReader() is false.
    int wakeError() const { return wake_.error(); }

private:
    // The turn's hold on the line's descriptor, for one wait-and-read stretch.
    class SCOPED_CAPABILITY TurnIo {
    public:
        explicit TurnIo(DataHandlerWWAN &handler) ACQUIRE(handler.turnIoMutex_);
        ~TurnIo() RELEASE();
        TurnIo(const TurnIo &) = delete;
        TurnIo &operator=(const TurnIo &) = delete;

    private:
        DataHandlerWWAN &handler_;
    };

    void stopLocked() REQUIRES(readerMutex_);
    // Stops what served the line, then serves `descriptor` afresh: with a reader
    // to start (turnsOnly false) or on turns only. False without a wake-up.
    bool serveLocked(int32_t descriptor, bool turnsOnly) REQUIRES(readerMutex_);
    void resumeReader();                      // back to the line, unless a thread has it
    void stepAside(uint64_t generation);      // the reader, while a thread has the line
    bool readTurnChunk(int fd);               // one read on the line's turn; false: line gone
    void postChunk(const uint8_t *bytes, size_t length);
    void readLoop(uint64_t generation);
    void readPass(uint64_t generation);
    bool current(uint64_t generation) const;  // not halted and not superseded
    void markHungUp();

    uint8_t inputBuffer_[kInputBufferSize];
    std::atomic<int32_t> descriptor_{-1};
    std::atomic<int32_t> bytesWritten_{0};
    std::atomic<bool> halt_{false};
    std::atomic<bool> hungUp_{false};
    std::atomic<bool> logDataEvents_{false};
    std::atomic<int32_t> inputDataNotificationMode_{1};
    std::atomic<int> readersRunning_{0};
    std::atomic<uint64_t> generation_{0};  // one per start; an older reader retires
    mutable hx::Mutex temporaryMutex_;
    hx::DataPtr temporaryData_ GUARDED_BY(temporaryMutex_);
    hx::EventFd wake_;  // readable while a halt is pending

    // The line's turn. The reader reads only while no turn is wanted, and a turn
    // starts only once the reader has stepped aside, so reads never overlap.
    hx::Mutex lineMutex_;
    hx::ConditionVariable lineCv_;
    std::atomic<bool> asideWanted_{false};
    std::atomic<bool> turnInterrupted_{false};
    bool readerAside_ GUARDED_BY(lineMutex_) = false;
    bool lineTaken_ GUARDED_BY(lineMutex_) = false;
    bool turnsOnly_ GUARDED_BY(lineMutex_) = false;  // serveOnTurnsOnly: no reader at all
    std::thread::id lineOwner_ GUARDED_BY(lineMutex_);
    uint64_t turnGeneration_ GUARDED_BY(lineMutex_) = 0;  // the start the turn was taken in
    Clock::time_point turnEnded_ GUARDED_BY(lineMutex_){};
    std::atomic<std::thread::id> readerThread_{};
    // Held by the thread that has the turn while it waits on or reads the line, so
    // that releaseDescriptor can wait for it before the number goes away.
    hx::Mutex turnIoMutex_;
    std::atomic<std::thread::id> turnIoThread_{};
    uint8_t turnBuffer_[kInputBufferSize];

    mutable hx::Mutex nameMutex_;
    std::string notificationName_ GUARDED_BY(nameMutex_) = "InputDataAvailableNotification";

    mutable hx::Mutex logMutex_;
    EventLogWWANPtr eventLog_ GUARDED_BY(logMutex_);
    size_t logCap_ GUARDED_BY(logMutex_) = 0;
    size_t logHeld_ GUARDED_BY(logMutex_) = 0;
    bool logCut_ GUARDED_BY(logMutex_) = false;

    hx::Mutex readerMutex_;  // serializes start/stop
    std::thread reader_ GUARDED_BY(readerMutex_);
    hx::Mutex writeMutex_;  // one sendData at a time, so buffers do not interleave
};
