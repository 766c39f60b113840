// Reading files from outside: kinds refused unread, the size cap, pipes read once,
// descriptors close-on-exec, no waiting in open.
#include "platform/file_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using hx::FileKinds;

class FileRead : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the XXXXXX, so this must be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/hx-file-read-XXXXXX";
        ASSERT_TRUE(mkdtemp(tmpl));
        dir = tmpl;
        std::ofstream(dir + "/text") << "twelve bytes";
        // Opening and closing the stream is enough to create a file of zero bytes.
        std::ofstream(dir + "/empty");
        ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string dir;
};

}  // namespace

TEST_F(FileRead, KindsAndSizes) {
    struct Case {
        std::string path;
        size_t maxBytes;
        FileKinds kinds;
        std::optional<std::string> text;  // nullopt: refused with `reason`
        std::string reason;
    } cases[] = {
        {dir + "/text", 12, FileKinds::Regular, "twelve bytes", ""},
        {dir + "/text", 11, FileKinds::Regular, std::nullopt, "larger than 11 bytes"},
        {dir + "/empty", 0, FileKinds::Regular, "", ""},
        {dir + "/fifo", 100, FileKinds::Regular, std::nullopt, "not a regular file"},
        {"/dev/null", 100, FileKinds::RegularOrPipe, std::nullopt, "not a regular file or a pipe"},
        {dir, 100, FileKinds::Regular, std::nullopt, "cannot read: it is a folder"},
        {dir + "/missing", 100, FileKinds::Regular, std::nullopt, "cannot open: No such file or directory"},
    };
    for (const auto &c : cases) {
        std::string reason;
        auto text = hx::readFileOnce(c.path, c.maxBytes, c.kinds, &reason);
        EXPECT_EQ(text, c.text) << c.path;
        if (!c.text) {
            EXPECT_EQ(reason, c.reason) << c.path;
        }
    }
}

TEST_F(FileRead, APipeIsReadToItsEndAndCappedWhileRead) {
    // "hello" has 5 bytes: a cap of 5 just fits, 4 is one too few. A pipe's length isn't known
    // beforehand, so the cap has to be applied while reading.
    for (size_t maxBytes : {size_t{5}, size_t{4}}) {
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // Five bytes fit the pipe's buffer, so this write needs no reader yet. The write end is
        // closed next, as the reader would otherwise never see the end.
        ASSERT_EQ(::write(fds[1], "hello", 5), 5);
        ::close(fds[1]);
        std::string reason;
        // The /proc path opens the same pipe by name. fds[0] must stay open until then, because it
        // keeps the pipe and its data alive.
        auto text = hx::readFileOnce("/proc/self/fd/" + std::to_string(fds[0]), maxBytes, FileKinds::RegularOrPipe,
                                     &reason);
        ::close(fds[0]);
        if (maxBytes == 5) {
            EXPECT_EQ(text, "hello");
        } else {
            EXPECT_FALSE(text);
            EXPECT_EQ(reason, "larger than 4 bytes");
        }
    }
}

// A FIFO is read once its writer has come: one that opens it after the reader gets
// its bytes read, not an empty file; nobody within the bound is a refusal, and a
// writer that came and went without a byte is an empty file.
TEST_F(FileRead, AFifoWaitsForItsWriterBounded) {
    const std::string fifo = dir + "/fifo";
    std::string reason;
    EXPECT_EQ(hx::readFileOnce(fifo, 100, FileKinds::RegularOrPipe, &reason, std::chrono::milliseconds(50)),
              std::nullopt);
    EXPECT_EQ(reason, "nothing written within 50 ms");

    for (const std::string written : {"late", ""}) {
        std::thread writer([&] {
            // Opening for writing without waiting succeeds once a reader has it open.
            int fd = -1;
            for (int i = 0; i < 10000 && fd < 0; ++i) {
                fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Well after the reader's open, where a read that did not wait has seen the end.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (fd >= 0 && ::write(fd, written.data(), written.size()) != static_cast<ssize_t>(written.size()))
                ADD_FAILURE() << "short write";
            if (fd >= 0) ::close(fd);
        });
        auto text = hx::readFileOnce(fifo, 100, FileKinds::RegularOrPipe, &reason);
        writer.join();
        EXPECT_EQ(text, written) << reason;
    }
}

TEST_F(FileRead, OpenForReadingIsCloseOnExecAndBlocksOnlyOnPipes) {
    for (const std::string name : {"text", "fifo"}) {
        hx::UniqueFD fd = hx::openForReading(dir + "/" + name);  // a FIFO without writer: no wait
        ASSERT_TRUE(fd) << name;
        // With this flag, a program started later by exec doesn't inherit the descriptor.
        EXPECT_TRUE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) << name;
        // The FIFO's descriptor must be blocking, so that a read waits for a writer's data instead
        // of failing with EAGAIN; the regular file's keeps O_NONBLOCK.
        EXPECT_EQ((::fcntl(fd.get(), F_GETFL) & O_NONBLOCK) != 0, name == "text") << name;
    }
    EXPECT_FALSE(hx::openForReading(dir + "/missing"));
}
