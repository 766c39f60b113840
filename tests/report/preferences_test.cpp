// The modem preferences record read from real files named by HXWWAN_MODEM_PREFS.
#include "report/preferences.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Points HXWWAN_MODEM_PREFS at a file in a folder of the test's own. SetUp makes the folder but
// not the file, so a test that has not called write() sees a missing file.
class Preferences : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run in parallel processes out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("hxwwan-prefs-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = dir_ / "modem.prefs";
        setenv("HXWWAN_MODEM_PREFS", path_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("HXWWAN_MODEM_PREFS");
        fs::remove_all(dir_);
    }
    // Truncates first, so a shorter case keeps nothing of a longer one before it. The stream
    // closes on return, which puts the bytes in the file before the code under test opens it.
    void write(const Bytes &bytes) {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A 25-byte record followed by the checksum's four bytes, least significant first.
    static Bytes file(Bytes record, uint32_t checksum) {
        // For 0xFFFFFFE7 the shifts by 0, 8, 16 and 24 append E7, FF, FF, FF. The record is taken
        // by value, so the caller's bytes stay at 25.
        for (int i = 0; i < 4; ++i) record.push_back(static_cast<uint8_t>(checksum >> (8 * i)));
        return record;
    }
    fs::path dir_, path_;
};

struct Case {
    const char *what;
    Bytes bytes;
    int32_t valid;
    uint8_t countryCode;  // when valid
};

// The checksum is the sum of the 25 bytes read as signed values. Bytes of 0xFF count -1 each and
// give -25, so the unsigned sum 6375 is refused. 0xB4 and 0x10 give -76 + 16 = -60, not 196. The
// country code is the record's first byte and is handed out unsigned, so 0xB4 arrives as 180.
TEST_F(Preferences, RecordsAndChecksums) {
    Bytes zeros(25, 0), ones(25, 0xFF), b4(25, 0);
    b4[0] = 0xB4;
    b4[1] = 0x10;
    Bytes withTail = file(b4, static_cast<uint32_t>(-76 + 16));
    withTail.insert(withTail.end(), {1, 2, 3, 4, 5});
    Bytes short28 = file(zeros, 0);
    // Leaves 28 bytes, one less than the 29 that a record and its checksum need, although the
    // record itself is complete.
    short28.pop_back();
    const Case cases[] = {
        {"zero record", file(zeros, 0), 1, 0},
        {"25 x 0xFF with -25 (E7 FF FF FF)", file(ones, 0xFFFFFFE7u), 1, 0xFF},
        {"25 x 0xFF with the unsigned sum", file(ones, 25 * 255), 0, 0},
        {"0xB4 counts as -76, delivered as 180", file(b4, static_cast<uint32_t>(-76 + 16)), 1, 0xB4},
        {"0xB4 summed unsigned fails", file(b4, 180 + 16), 0, 0},
        {"bytes after the checksum ignored", withTail, 1, 0xB4},
        {"28 bytes", short28, 0, 0},
        {"record only", zeros, 0, 0},
        {"empty file", {}, 0, 0},
    };
    for (const auto &c : cases) {
        write(c.bytes);
        uint8_t record[25];
        std::memset(record, 0xAA, sizeof record);
        EXPECT_EQ(ReadPreferences(record), c.valid) << c.what;
        // A marker value that no case uses as a country code, so an unwanted write on failure
        // shows up.
        uint8_t code = 0x5A;
        EXPECT_EQ(GetDashCountryCodeFromPrefs(&code), static_cast<int8_t>(c.valid)) << c.what;
        EXPECT_EQ(code, c.valid ? c.countryCode : 0x5A) << c.what;  // untouched on failure
    }
}

TEST_F(Preferences, MismatchLeavesTheBytesReadInTheBuffer) {
    Bytes rec(25);
    for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i + 1);
    // The bytes 1 to 25 add up to 325, so a checksum of 0 cannot match. The record is still in the
    // caller's buffer afterwards, so the return value is what tells whether it may be used.
    write(file(rec, 0));
    uint8_t record[25] = {};
    EXPECT_EQ(ReadPreferences(record), 0);
    EXPECT_EQ(Bytes(record, record + 25), rec);
}

TEST_F(Preferences, MissingOrUnreadableFile) {
    uint8_t record[25] = {};
    uint8_t code = 0x5A;
    // SetUp has named the file but not created it.
    EXPECT_EQ(ReadPreferences(record), 0);  // nothing written yet
    EXPECT_EQ(GetDashCountryCodeFromPrefs(&code), 0);
    EXPECT_EQ(code, 0x5A);
    setenv("HXWWAN_MODEM_PREFS", dir_.c_str(), 1);  // a directory opens but does not read
    EXPECT_EQ(ReadPreferences(record), 0);
}

TEST_F(Preferences, WhatIsNoRegularFileIsNoRecord) {
    // A FIFO must not hang the caller, with a writer or without one; /dev/zero
    // would read as a valid all-zero record.
    const fs::path fifo = dir_ / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Holding a read end open lets the blocking O_WRONLY open below return at once, since opening
    // a FIFO for writing waits for a reader. O_NONBLOCK is needed here because no writer exists
    // yet.
    int keep = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    for (const std::string &path : {fifo.string(), std::string("/dev/zero")}) {
        setenv("HXWWAN_MODEM_PREFS", path.c_str(), 1);
        uint8_t record[25] = {};
        EXPECT_EQ(ReadPreferences(record), 0) << path;
        if (path == fifo.string()) {
            int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(writer, 0);
            // In a regular file these 29 zero bytes would be a valid record, so the refusal has to
            // come from the kind of file and not from its content.
            std::vector<uint8_t> zeros(29, 0);
            ASSERT_EQ(::write(writer, zeros.data(), zeros.size()), 29);
            EXPECT_EQ(ReadPreferences(record), 0) << "a FIFO with a writer";
            ::close(writer);
        }
    }
    ::close(keep);
}

TEST_F(Preferences, EveryCallClosesTheFile) {
    write(file(Bytes(25, 0), 0));
    auto openDescriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    auto before = openDescriptors();
    uint8_t record[25];
    for (int i = 0; i < 50; ++i) ReadPreferences(record);  // success path
    write(file(Bytes(25, 0), 1));
    for (int i = 0; i < 50; ++i) ReadPreferences(record);  // mismatch path
    write(Bytes(10, 0));
    for (int i = 0; i < 50; ++i) ReadPreferences(record);  // short-read path
    EXPECT_EQ(openDescriptors(), before);
}

#ifdef HXWWAN_PLUGIN_MODULE
// Every function the plug-in exports, by its plain name.
TEST(PluginExports, EveryExportedFunctionIsFoundByName) {
    void *module = dlopen(HXWWAN_PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    for (const char *name : {"DeviceAppeared", "ReadPreferences", "GetDashCountryCodeFromPrefs", "timeleft"})
        EXPECT_NE(dlsym(module, name), nullptr) << name;
}

// Whatever loads the plug-in finds both functions under their plain names.
TEST_F(Preferences, ExportedUnmangledFromThePlugin) {
    void *module = dlopen(HXWWAN_PLUGIN_MODULE, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(module, nullptr) << dlerror();
    auto read = reinterpret_cast<int32_t (*)(uint8_t *)>(dlsym(module, "ReadPreferences"));
    auto country = reinterpret_cast<int8_t (*)(uint8_t *)>(dlsym(module, "GetDashCountryCodeFromPrefs"));
    ASSERT_NE(read, nullptr);
    ASSERT_NE(country, nullptr);
    Bytes rec(25, 0);
    rec[0] = 7;
    write(file(rec, 7));
    uint8_t record[25];
    uint8_t code = 0;
    EXPECT_EQ(read(record), 1);
    EXPECT_EQ(country(&code), 1);
    EXPECT_EQ(code, 7);
    dlclose(module);
}
#endif

}  // namespace
