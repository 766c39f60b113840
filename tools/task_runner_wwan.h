// Command runners: run an external program with an argument list and hand back
// what it writes (standard output and standard error through one pipe) as text.
//
// Wiring: the program path is used unchanged (no search, no shell); arguments in
// order, without the program's own name; standard input, environment and working
// directory are this process's.
//
// SynchronousTaskRunnerWWAN::startTask blocks the calling thread until the command
// has exited (no time limit unless one is set) and keeps the output only for exit status 0; it drains
// the pipe while it waits, so large output never blocks the command, and once the
// command has exited it takes what is readable and returns even when a process the
// command left behind still holds the pipe.
//
// AsynchronousTaskRunnerWWAN::startTask returns at once; the client's taskOutput and
// taskEnded arrive through the run loop of the thread that called startTask, which
// must keep running. taskEnded comes after the output the command wrote before it
// exited. Keep the runner alive until taskEnded: destroying a running runner kills
// the command (SIGKILL, reaped), and a destroyed runner sends no further notices.
//
// A runner runs its command once: a second startTask does nothing. A command that
// cannot be launched (not executable, missing) does not disturb the caller: the
// synchronous output stays "", the asynchronous client still gets taskEnded.
//
// Threads: a runner is used from one thread; it takes no lock of its own. The
// client is called on that thread only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notification_center.h"
#include "platform/subprocess.h"
#include "platform/value.h"
#include "tools/task_client_wwan.h"

class TaskRunnerWWAN : public std::enable_shared_from_this<TaskRunnerWWAN> {
public:
    // The prepared runner (nothing launched, nothing checked), or null when it
    // cannot be built. `client` may be null: then no notice is made. `arguments`
    // (an array of strings, may be null for none) is shared, not copied.
    static std::shared_ptr<TaskRunnerWWAN> initWithClient(std::shared_ptr<TaskClientWWAN> client,
                                                          const std::string &task, hx::ArrayPtr arguments);
    virtual ~TaskRunnerWWAN();
    TaskRunnerWWAN(const TaskRunnerWWAN &) = delete;
    TaskRunnerWWAN &operator=(const TaskRunnerWWAN &) = delete;

    // Base: nothing.
    virtual void startTask() {}
    virtual void stopTask() {}

    const std::shared_ptr<hx::Subprocess> &task() const { return task_; }
    void setTask(std::shared_ptr<hx::Subprocess> task) { task_ = std::move(task); }
    const std::shared_ptr<TaskClientWWAN> &client() const { return client_; }
    void setClient(std::shared_ptr<TaskClientWWAN> client) { client_ = std::move(client); }
    const hx::ArrayPtr &arguments() const { return arguments_; }
    void setArguments(hx::ArrayPtr arguments) { arguments_ = std::move(arguments); }
    // The read end of the command's output pipe.
    const std::shared_ptr<hx::FileHandle> &file() const { return file_; }
    void setFile(std::shared_ptr<hx::FileHandle> file) { file_ = std::move(file); }

protected:
    TaskRunnerWWAN() = default;
    // The common preparation of every runner; false when it failed.
    bool prepare(std::shared_ptr<TaskClientWWAN> client, const std::string &task, hx::ArrayPtr arguments);
    // Builds a runner of class R and prepares it.
    template <class R>
    static std::shared_ptr<R> build(std::shared_ptr<TaskClientWWAN> client, const std::string &task,
                                    hx::ArrayPtr arguments) {
        std::shared_ptr<R> runner(new R);
        if (!runner->prepare(std::move(client), task, std::move(arguments))) return nullptr;
        return runner;
    }

private:
    std::shared_ptr<hx::Subprocess> task_;
    std::shared_ptr<TaskClientWWAN> client_;
    hx::ArrayPtr arguments_;
    std::shared_ptr<hx::FileHandle> file_;
};

class SynchronousTaskRunnerWWAN : public TaskRunnerWWAN {
public:
    static std::shared_ptr<SynchronousTaskRunnerWWAN> initWithClient(std::shared_ptr<TaskClientWWAN> client,
                                                                     const std::string &task,
                                                                     hx::ArrayPtr arguments);
    ~SynchronousTaskRunnerWWAN() override;

    // Calls the client's taskStarted, runs the command to its end and sets output:
    // the whole output as UTF-8 text when the exit status is 0, "" for another
    // status or a launch failure, nullopt when the bytes are not valid UTF-8.
    void startTask() override;

    // nullopt before the first startTask.
    const std::optional<std::string> &output() const { return output_; }
    void setOutput(std::optional<std::string> output) { output_ = std::move(output); }

    // A limit on the command's run (none by default): a command still running then
    // is killed (SIGKILL) and reaped, its output is "" and timedOut() is true.
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }
    bool timedOut() const { return timedOut_; }

private:
    friend class TaskRunnerWWAN;
    SynchronousTaskRunnerWWAN() = default;
    std::optional<std::string> output_;
    std::optional<std::chrono::milliseconds> timeLimit_;
    bool timedOut_ = false;
};

class AsynchronousTaskRunnerWWAN : public TaskRunnerWWAN {
public:
    static std::shared_ptr<AsynchronousTaskRunnerWWAN> initWithClient(std::shared_ptr<TaskClientWWAN> client,
                                                                      const std::string &task,
                                                                      hx::ArrayPtr arguments);
    ~AsynchronousTaskRunnerWWAN() override;

    // Calls taskStarted, starts reading the output, launches the command; returns
    // at once.
    void startTask() override;
    // Stops reading (no further taskOutput) and asks the command to terminate
    // (SIGTERM); taskEnded still follows when it exits.
    void stopTask() override;

    // Handlers of the read-completion and termination notifications (registered
    // by startTask, called through the run loop).
    void taskDataReady(const hx::Notification &notification);
    void taskComplete(const hx::Notification &notification);

private:
    friend class TaskRunnerWWAN;
    AsynchronousTaskRunnerWWAN() = default;
    void deliver(const std::vector<uint8_t> &bytes);

    bool started_ = false;
    bool reading_ = false;
    bool ended_ = false;
};

// Decodes `bytes` as strict UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF); nullopt when they are not valid. Empty bytes give "".
std::optional<std::string> decodeUTF8Text(const void *bytes, size_t length);
