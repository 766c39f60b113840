// Child processes from argument vectors, pipes, and background reads that complete
// through a thread's run loop.
//
// Subprocess: the program path is used unchanged (no search, no shell); the child
// gets the arguments in order, the parent's environment, working directory and
// standard input, the given pipes as standard output / standard error, an empty
// signal mask, SIGPIPE and SIGXFSZ at their defaults (other dispositions as exec
// leaves them), and no other descriptor of this process (close-on-exec or not).
// A subprocess is launched at most once.
//
// Termination: the child is reaped by whichever comes first: the launching thread's
// run loop (a pidfd source), waitUntilExit, or destruction. When it is reaped the
// termination notification (kSubprocessDidTerminateNotification, sender = the
// Subprocess) is posted on the reaping thread: through the run loop that is the
// launching thread, which must run its loop to hear of it.
// Destruction of a subprocess whose child still runs kills the child (SIGKILL) and
// reaps it: nothing is left running or zombie, and no notification is posted.
//
// Threads: a Subprocess is set up and launched on one thread; terminate, isRunning,
// terminationStatus and waitUntilExit may then be called from any thread.
//
// Failure: nothing is logged. launch() returns false when the child could not be
// started (missing file, not executable, out of resources) and no process is left
// behind. launch and readInBackgroundAndNotify attach to the calling thread's run
// loop; where that loop is first used, RunLoop::current() throws std::system_error
// when it cannot make its wake-up descriptor. A child started before that throw
// stays owned: killed and reaped at destruction. Allocation failures throw
// std::bad_alloc.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "platform/run_loop.h"
#include "platform/unique_fd.h"
#include "platform/value.h"

namespace hx {

// Posted on the thread that asked for a background read; sender = the FileHandle;
// user info: kFileHandleNotificationDataItem = Data (empty at end of file).
inline const std::string kFileHandleReadCompletionNotification = "HXFileHandleReadCompletionNotification";
inline const std::string kFileHandleNotificationDataItem = "HXFileHandleNotificationDataItem";
// Posted when a launched subprocess has been reaped; sender = the Subprocess.
inline const std::string kSubprocessDidTerminateNotification = "HXSubprocessDidTerminateNotification";

// Owns one descriptor (close-on-exec) and closes it when destroyed.
// Threads: readInBackgroundAndNotify and cancelBackgroundRead belong to one thread
// at a time; closeFile and destruction may come from any thread.
class FileHandle : public std::enable_shared_from_this<FileHandle> {
public:
    // Takes ownership of `fd` (-1: an already closed handle).
    static std::shared_ptr<FileHandle> make(int fd);
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;

    int descriptor() const;
    // Closes the descriptor now; a pending background read is cancelled silently.
    void closeFile();

    // One background read: when the descriptor has data or reaches end of file, the
    // calling thread's run loop reads what is there (up to 64 KiB) and posts the
    // read-completion notification. A read error counts as end of file. Asking
    // again while a read is pending does nothing.
    void readInBackgroundAndNotify();
    // Cancels a pending background read: no notification follows.
    void cancelBackgroundRead();
    bool hasPendingRead() const;

    // Blocking reads on the calling thread. readDataToEndOfFile waits for end of
    // file; availableData reads what can be read now (empty: nothing or end of
    // file; atEndOfFile tells the two apart).
    std::vector<uint8_t> readDataToEndOfFile();
    std::vector<uint8_t> availableData(bool *atEndOfFile = nullptr);

private:
    explicit FileHandle(int fd) : fd_(fd) {}
    void readReady();

    mutable Mutex mutex_;
    UniqueFD fd_ GUARDED_BY(mutex_);
    RunLoopAttachment readAttachment_ GUARDED_BY(mutex_);  // attached while a background read is pending
};

// A pipe: the read end non-blocking, both ends close-on-exec.
class Pipe {
public:
    // Null when the pipe cannot be created (out of descriptors).
    static std::shared_ptr<Pipe> make();
    const std::shared_ptr<FileHandle> &fileHandleForReading() const { return reading_; }
    const std::shared_ptr<FileHandle> &fileHandleForWriting() const { return writing_; }

private:
    Pipe() = default;
    std::shared_ptr<FileHandle> reading_;
    std::shared_ptr<FileHandle> writing_;
};

class Subprocess : public std::enable_shared_from_this<Subprocess> {
public:
    static std::shared_ptr<Subprocess> make();
    ~Subprocess();
    Subprocess(const Subprocess &) = delete;
    Subprocess &operator=(const Subprocess &) = delete;

    const std::string &launchPath() const { return launchPath_; }
    void setLaunchPath(std::string path) { launchPath_ = std::move(path); }
    // The arguments without the program's own name (argv[0] is the launch path).
    // Shared: the array is read at launch; each element's text is its description.
    const ArrayPtr &arguments() const { return arguments_; }
    void setArguments(ArrayPtr arguments) { arguments_ = std::move(arguments); }
    // Null: the child inherits this process's stream. Launch closes the parent's
    // copy of each pipe's write end, so the reader sees end of file once the child
    // (and whatever it passed the descriptor to) has gone.
    const std::shared_ptr<Pipe> &standardOutput() const { return stdout_; }
    void setStandardOutput(std::shared_ptr<Pipe> pipe) { stdout_ = std::move(pipe); }
    const std::shared_ptr<Pipe> &standardError() const { return stderr_; }
    void setStandardError(std::shared_ptr<Pipe> pipe) { stderr_ = std::move(pipe); }

    // Starts the child; false when it could not be started or was launched before.
    bool launch();
    // Asks a running child to end (SIGTERM); nothing happens once it has been reaped.
    void terminate();
    // Blocks until the child has exited and reaps it (no time limit). While it
    // waits, `onReadable` is called each time `watchFd` is readable (or at end of
    // file); it returns false to stop watching. Returns at once when the child was
    // never launched or is already reaped.
    void waitUntilExit(int watchFd = -1, const std::function<bool()> &onReadable = {});
    // The same, for at most `limit`: a child still running then is killed (SIGKILL)
    // and reaped, and the answer is false; true when it exited by itself.
    bool waitUntilExitWithin(std::chrono::milliseconds limit, int watchFd = -1,
                             const std::function<bool()> &onReadable = {});

    bool isLaunched() const;
    bool isRunning() const;
    pid_t processIdentifier() const;
    // The exit status (0-255), or 128 + the signal for a child killed by a signal;
    // nullopt while not reaped.
    std::optional<int> terminationStatus() const;

private:
    Subprocess() = default;
    enum class Reaped { NotYet, Now, Before };
    // Reaps the child if it has exited (or waits for it when `block`).
    Reaped reap(bool block);
    // waitUntilExit up to `deadline` (none: no limit); false when it passed.
    bool waitUntil(std::optional<std::chrono::steady_clock::time_point> deadline, int watchFd,
                   const std::function<bool()> &onReadable);
    void exitReady();
    void detachExitSource();

    std::string launchPath_;
    ArrayPtr arguments_;
    std::shared_ptr<Pipe> stdout_;
    std::shared_ptr<Pipe> stderr_;

    mutable Mutex mutex_;
    bool launched_ GUARDED_BY(mutex_) = false;
    pid_t pid_ GUARDED_BY(mutex_) = -1;
    UniqueFD pidfd_ GUARDED_BY(mutex_);
    std::optional<int> status_ GUARDED_BY(mutex_);
    RunLoopAttachment exitAttachment_ GUARDED_BY(mutex_);  // the pidfd source, until the child is reaped
};

}  // namespace hx
