// Command runners on hx::Subprocess, the notification centre and the run loop.
#include "tools/task_runner_wwan.h"

#include "platform/run_loop.h"
#include "tools/utf8_cursor.h"

std::optional<std::string> decodeUTF8Text(const void *bytes, size_t length) {
    const std::string_view text(static_cast<const char *>(bytes), length);
    if (!hxwwan::isWellFormedUtf8(text)) return std::nullopt;
    return std::string(text);
}

namespace {

std::optional<std::string> decode(const std::vector<uint8_t> &bytes) { return decodeUTF8Text(bytes.data(), bytes.size()); }

}  // namespace

// ---- TaskRunnerWWAN ----

std::shared_ptr<TaskRunnerWWAN> TaskRunnerWWAN::initWithClient(std::shared_ptr<TaskClientWWAN> client,
                                                               const std::string &task, hx::ArrayPtr arguments) {
    return build<TaskRunnerWWAN>(std::move(client), task, std::move(arguments));
}

bool TaskRunnerWWAN::prepare(std::shared_ptr<TaskClientWWAN> client, const std::string &task,
                             hx::ArrayPtr arguments) {
    client_ = std::move(client);
    arguments_ = std::move(arguments);
    task_ = hx::Subprocess::make();
    auto pipe = hx::Pipe::make();
    if (!task_ || !pipe) return false;  // out of descriptors
    task_->setStandardOutput(pipe);
    task_->setStandardError(pipe);
    task_->setLaunchPath(task);
    task_->setArguments(arguments_);
    file_ = pipe->fileHandleForReading();
    return true;
}

TaskRunnerWWAN::~TaskRunnerWWAN() {
    if (task_)
        hx::NotificationCenter::defaultCenter().removeObserver(this, hx::kSubprocessDidTerminateNotification,
                                                               task_.get());
    client_.reset();
    arguments_.reset();
    task_.reset();
    file_.reset();
}

// ---- SynchronousTaskRunnerWWAN ----

std::shared_ptr<SynchronousTaskRunnerWWAN> SynchronousTaskRunnerWWAN::initWithClient(
    std::shared_ptr<TaskClientWWAN> client, const std::string &task, hx::ArrayPtr arguments) {
    return build<SynchronousTaskRunnerWWAN>(std::move(client), task, std::move(arguments));
}

SynchronousTaskRunnerWWAN::~SynchronousTaskRunnerWWAN() { output_.reset(); }

void SynchronousTaskRunnerWWAN::startTask() {
    TaskRunnerWWAN::startTask();
    const auto &process = task();
    if (!process || process->isLaunched()) return;  // a subprocess runs once
    if (client()) client()->taskStarted();
    output_ = "";
    if (!process->launch()) return;

    // Drain while waiting: a command with more output than the pipe holds would
    // otherwise block on its write and never exit.
    std::vector<uint8_t> bytes;
    const auto &reader = file();
    const int fd = reader ? reader->descriptor() : -1;
    const auto drain = [&] {
        bool atEnd = false;
        auto chunk = reader->availableData(&atEnd);
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return !atEnd;
    };
    if (timeLimit_)
        timedOut_ = !process->waitUntilExitWithin(*timeLimit_, fd, drain);
    else
        process->waitUntilExit(fd, drain);
    if (timedOut_ || process->terminationStatus() != 0) return;
    // What the command wrote just before it exited. Not up to end of file: a
    // process it started may hold the pipe open for as long as it likes.
    if (reader) {
        auto rest = reader->availableData();
        bytes.insert(bytes.end(), rest.begin(), rest.end());
    }
    output_ = decode(bytes);
}

// ---- AsynchronousTaskRunnerWWAN ----

std::shared_ptr<AsynchronousTaskRunnerWWAN> AsynchronousTaskRunnerWWAN::initWithClient(
    std::shared_ptr<TaskClientWWAN> client, const std::string &task, hx::ArrayPtr arguments) {
    return build<AsynchronousTaskRunnerWWAN>(std::move(client), task, std::move(arguments));
}

AsynchronousTaskRunnerWWAN::~AsynchronousTaskRunnerWWAN() {
    // A runner destroyed while reading still has its read observation and a
    // pending read; neither may outlive it.
    hx::NotificationCenter::defaultCenter().removeObserver(this);
    if (reading_ && file()) file()->cancelBackgroundRead();
}

void AsynchronousTaskRunnerWWAN::startTask() {
    TaskRunnerWWAN::startTask();
    const auto &process = task();
    if (!process || started_ || process->isLaunched()) return;
    started_ = true;
    if (client()) client()->taskStarted();

    // The handlers hold the runner only weakly: a destroyed runner hears nothing.
    std::weak_ptr<AsynchronousTaskRunnerWWAN> weak =
        std::static_pointer_cast<AsynchronousTaskRunnerWWAN>(shared_from_this());
    auto &center = hx::NotificationCenter::defaultCenter();
    center.addObserver(this, hx::kSubprocessDidTerminateNotification, process.get(),
                       [weak](const hx::Notification &n) {
                           if (auto self = weak.lock()) self->taskComplete(n);
                       });
    if (file()) {
        center.addObserver(this, hx::kFileHandleReadCompletionNotification, file().get(),
                           [weak](const hx::Notification &n) {
                               if (auto self = weak.lock()) self->taskDataReady(n);
                           });
        reading_ = true;
        file()->readInBackgroundAndNotify();
    }
    if (!process->launch()) {
        // No termination notice will come for a command that never ran; end it
        // through the loop all the same, so the client is not left waiting.
        hx::RunLoop::current().perform([weak] {
            if (auto self = weak.lock()) self->taskComplete(hx::Notification{});
        });
    }
}

void AsynchronousTaskRunnerWWAN::stopTask() {
    TaskRunnerWWAN::stopTask();
    if (reading_) {
        reading_ = false;
        if (file()) {
            hx::NotificationCenter::defaultCenter().removeObserver(this, hx::kFileHandleReadCompletionNotification,
                                                                   file().get());
            file()->cancelBackgroundRead();
        }
    }
    if (task()) task()->terminate();
}

void AsynchronousTaskRunnerWWAN::deliver(const std::vector<uint8_t> &bytes) {
    if (client()) client()->taskOutput(decode(bytes));
}

void AsynchronousTaskRunnerWWAN::taskDataReady(const hx::Notification &notification) {
    if (!reading_) return;
    auto data = notification.userInfo ? notification.userInfo->getAs<hx::Data>(hx::kFileHandleNotificationDataItem)
                                      : nullptr;
    if (data && data->length() > 0) {
        deliver(data->bytes());
        // The client may have stopped the runner from taskOutput.
        if (reading_ && file()) file()->readInBackgroundAndNotify();
    } else {
        stopTask();
    }
}

void AsynchronousTaskRunnerWWAN::taskComplete(const hx::Notification &) {
    if (ended_) return;
    ended_ = true;
    // The exit and the last output can be seen in either order; the client gets
    // what the command wrote before it is told the command has ended.
    if (reading_ && file()) {
        file()->cancelBackgroundRead();
        bool atEnd = false;
        auto rest = file()->availableData(&atEnd);
        if (!rest.empty()) deliver(rest);
        if (atEnd) {
            stopTask();
        } else if (reading_) {
            file()->readInBackgroundAndNotify();  // a process the command left behind still writes
        }
    }
    if (client()) client()->taskEnded();
}
