// Fixture registry: file checks, entries through handles, notifications, no leaks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <atomic>
#include <future>
#include <iterator>
#include <thread>

#include "platform/registry.h"
#include "platform/registry_backend.h"
#include "platform/registry_fixture.h"
#include "platform/run_loop.h"
#include "tests/support/registry_arrivals.h"

namespace reg = hx::registry;

namespace {

// One fixture file in a fresh folder, removed with the folder.
class FixtureFile {
public:
    // mkdtemp writes the final name into its argument, so the template has to be a writable array.
    // The unnamed stream closes at the end of its statement, which puts the content in the file
    // before a test opens it.
    explicit FixtureFile(const std::string &content, const std::string &name = "fixture.json") {
        char tmpl[] = "/tmp/hx-registry-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        dir_ = tmpl;
        path_ = dir_ + "/" + name;
        std::ofstream(path_) << content;
    }
    ~FixtureFile() {
        // rmdir removes only an empty folder, so the file goes first. A test that puts more files
        // into the folder has to remove them before this runs.
        std::remove(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string &path() const { return path_; }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_, path_;
};

// Every entry of an iterator, properties copied (null where they cannot be),
// handles released.
std::vector<hx::DictionaryPtr> usbEntries() {
    reg::Handle it = 0;
    // Zero stands in for a master port here; the call accepts it without getMasterPort. The
    // iterator it returns belongs to the caller and is released below, or the handle count in
    // TearDown would be off.
    EXPECT_EQ(reg::getMatchingServices(0, reg::serviceMatching(reg::kUSBDeviceClass), &it), reg::kSuccess);
    auto out = hxtest::drainEntries(it);
    reg::objectRelease(it);
    return out;
}

// Both lists hold three elements, one of them null, and the nested IMEI is null as well. The
// counts and dropped members expected below rest on this text.
const char *kSample = R"({
  "usb": [ { "WWAN": true, "locationID": 337641472,
             "WWANHardwareProperties": { "Manufacturer": "Acme", "IMEI": null, "Rev": 1.5 } },
           null,
           { "idVendor": 1234 } ],
  "serial": [ { "name": "modem", "path": "/dev/pts/7" }, { "name": "ttyS0" }, null ]
})";

class RegistryFixture : public ::testing::Test {
protected:
    // The count is compared with its value at the start, not with zero, so handles held from
    // before the test do not matter.
    void SetUp() override { baseline_ = reg::liveHandleCount(); }
    void TearDown() override {
        EXPECT_EQ(reg::liveHandleCount(), baseline_) << "a handle leaked";
        // The selection is shared by the whole process, so it is dropped here to keep one test's
        // fixture out of the next.
        reg::clearSelection();
    }
    size_t baseline_ = 0;
};

}  // namespace

TEST(RegistryFixtureFile, ValidateNamesFileAndFault) {
    struct Case {
        const char *content;
        const char *fault;  // null: valid
    } cases[] = {
        {"{}", nullptr},
        {R"({"usb": null, "serial": []})", nullptr},
        {R"({"usb": [null, {}], "serial": [null, {"name": null, "path": "/dev/x"}], "other": 1})", nullptr},
        {"{\n  \"usb\": [ {,\n}", "not JSON: syntax error"},
        {"", "not JSON: syntax error"},
        {"[1]", "the top level is not an object"},
        {R"({"usb": {}})", "\"usb\" is not an array"},
        {R"({"serial": "ttyS0"})", "\"serial\" is not an array"},
        {R"({"usb": [{}, 7]})", "usb[1] is neither an object nor null"},
        {R"({"serial": [["modem"]]})", "serial[0] is neither an object nor null"},
        {R"({"serial": [{"name": 1}]})", "serial[0].name is not a string"},
        {R"({"serial": [{"name": "a", "path": true}]})", "serial[0].path is not a string"},
    };
    for (const auto &c : cases) {
        FixtureFile f(c.content);
        std::string error;
        bool ok = reg::validateFixture(f.path(), &error);
        if (!c.fault) {
            EXPECT_TRUE(ok) << c.content << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.content;
        // rfind with position 0 tests the start only: the message must open with the file's path
        // and ": ".
        EXPECT_EQ(error.rfind(f.path() + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        // The message stays on one line even for the row whose content spans several.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// Refused at the first level too many, with where it is; brackets in strings do
// not count, and 512 levels are fine.
TEST(RegistryFixtureFile, NestingPastTheLimitIsRefusedWhereItIs) {
    const std::string prefix = R"({"usb": [{"x": )";  // three levels
    struct Case {
        const char *what;
        std::string content;
        const char *fault;  // null: valid
    } cases[] = {
        {"balanced", prefix + std::string(100000, '[') + std::string(100000, ']') + "}]}",
         "nested deeper than 512 levels at line 1, column 525"},
        {"never closed", std::string(1 << 20, '['), "nested deeper than 512 levels at line 1, column 513"},
        {"on a later line", "{\n\"a\": \"[{\\\"\",\n\"b\": " + std::string(600, '['),
         "nested deeper than 512 levels at line 3, column 517"},
        {"512 levels", "{\"x\": " + std::string(511, '[') + std::string(511, ']') + "}", nullptr},
        {"brackets in a string", R"({"x": ")" + std::string(1000, '[') + R"("})", nullptr},
    };
    for (const auto &c : cases) {
        FixtureFile f(c.content);
        std::string error;
        bool ok = reg::validateFixture(f.path(), &error);
        if (!c.fault) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(error, f.path() + ": " + c.fault) << c.what;
    }
}

// A wide file is refused before it is parsed, as a deep one is: each value costs
// some hundred bytes once built. Commas and brackets inside strings do not count.
TEST(RegistryFixtureFile, MoreValuesThanTheCapAreRefused) {
    auto listOf = [](size_t n, const std::string &item) {
        std::string text = R"({"usb": [{"x": [)";
        for (size_t i = 0; i < n; ++i) text += (i ? "," : "") + item;
        return text + "]}]}";
    };
    struct Case {
        const char *what;
        std::string content;
        bool refused;
    } cases[] = {
        {"a million empty objects", listOf(1'000'000, "{}"), true},
        {"a million numbers", listOf(1'000'000, "1"), true},
        {"just under the cap", listOf(999'990, "1"), false},
        {"commas in strings", R"({"usb": [{"x": ")" + std::string(2'000'000, ',') + R"("}]})", false},
        {"empty containers are no values", R"({"usb": [{"x": )" + std::string(400, '[') + std::string(400, ']') + "}]}",
         false},
    };
    for (const auto &c : cases) {
        FixtureFile f(c.content);
        std::string error;
        bool ok = reg::validateFixture(f.path(), &error);
        EXPECT_EQ(ok, !c.refused) << c.what << ": " << error;
        if (c.refused) {
            EXPECT_NE(error.find("holds more than 1000000 values (at line 1, column "), std::string::npos) << error;
        }
    }
}

TEST(RegistryFixtureFile, SyntaxErrorGivesLineAndColumn) {
    FixtureFile f("{\n  \"usb\": [\n    {\"a\": tru }\n]}");
    std::string error;
    ASSERT_FALSE(reg::validateFixture(f.path(), &error));
    // The broken "tru" stands on the third line of the text. The column's number is left open, so
    // the test does not depend on how columns are counted.
    EXPECT_NE(error.find("at line 3, column"), std::string::npos) << error;
}

TEST(RegistryFixtureFile, TheOffendingTokenIsQuotedShort) {
    FixtureFile f(R"({"usb": [")" + std::string(100000, 'x'));  // a string never closed
    std::string error;
    ASSERT_FALSE(reg::validateFixture(f.path(), &error));
    EXPECT_NE(error.find("not JSON: syntax error"), std::string::npos) << error;
    EXPECT_NE(error.find("... at line 1, column"), std::string::npos) << error;
    // The token has 100000 characters, yet the message may be at most 249 longer than the path, so
    // only a short piece of it can be quoted.
    EXPECT_LT(error.size(), f.path().size() + 250);
}

TEST(RegistryFixtureFile, MissingAndUnreadableFiles) {
    FixtureFile f("{}");
    std::string error;
    EXPECT_FALSE(reg::validateFixture(f.dir() + "/absent.json", &error));
    EXPECT_NE(error.find("absent.json: cannot open"), std::string::npos) << error;
    EXPECT_FALSE(reg::validateFixture(f.dir(), &error));  // a folder reads as nothing
    // The folder can be opened, and only reading it fails; hence "cannot read" here and "cannot
    // open" for the absent file.
    EXPECT_NE(error.find(f.dir() + ": cannot read"), std::string::npos) << error;
}

TEST(RegistryFixtureFile, NumbersBeyondADoubleAreAFaultAnywhere) {
    // A double ends near 1.8e308, so 1e400 and -1e999 do not fit. The second row puts the number
    // under a key that is otherwise accepted with any value, and it is a fault all the same.
    struct Case {
        const char *what;
        std::string content;
    } cases[] = {
        {"a used key", R"({"usb":[{"locationID":1e400}]})"},
        {"an unused key", R"({"other": {"deep": [-1e999]}})"},
        {"a 10-million-digit integer", R"({"usb": [{"n": )" + std::string(10'000'000, '9') + "}]}"},
    };
    for (const auto &c : cases) {
        FixtureFile f(c.content);
        std::string error;
        ASSERT_FALSE(reg::validateFixture(f.path(), &error)) << c.what;
        // Comparing the whole message shows that none of the ten million digits are copied into
        // it.
        EXPECT_EQ(error, f.path() + ": not usable JSON: a number is too large for a double") << c.what;
    }
    // Beyond 64 bits but within a double: a float, as the format says.
    FixtureFile big(R"({"usb": [{"n": 18446744073709551616}]})");
    // The number is 2 to the power 64, one more than the largest unsigned 64-bit integer.
    std::string error;
    EXPECT_TRUE(reg::validateFixture(big.path(), &error)) << error;
}

// Names a FIFO in a fresh folder; removed with it.
struct Fifo {
    // The FixtureFile is here for its folder; its own "{}" file is not what path names.
    Fifo() : file("{}") {
        path = file.dir() + "/fifo";
        // If this throws, the member file is already built, so its destructor still removes the
        // folder.
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    // This body runs before the member file is destroyed, so the FIFO is gone by the time rmdir
    // needs an empty folder.
    ~Fifo() { std::remove(path.c_str()); }
    FixtureFile file;
    std::string path;
};

TEST(RegistryFixtureFile, WhatIsNoRegularFileOrPipeIsRefusedUnread) {
    FixtureFile f("{}");
    // Past the limit by its size alone: refused without a byte read (the file is sparse).
    const std::string huge = f.dir() + "/huge.json";
    std::ofstream(huge) << "{}";
    // 64 * 1024 * 1024 + 1 is 67108865 bytes, one past the limit. truncate only sets the length
    // and writes no data.
    ASSERT_EQ(truncate(huge.c_str(), off_t{64} * 1024 * 1024 + 1), 0);
    // The two devices never reach an end of file, so a reader that went on to the end would not
    // return.
    struct Case {
        std::string path, fault;
    } cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file or a pipe"},
        {"/dev/urandom", "/dev/urandom: not a regular file or a pipe"},
        {huge, huge + ": larger than 64 MiB"},
    };
    for (const auto &c : cases) {
        std::string error;
        EXPECT_FALSE(reg::validateFixture(c.path, &error));
        EXPECT_EQ(error, c.fault);
    }
    // Has to go before f is destroyed, because the folder must be empty for rmdir.
    std::remove(huge.c_str());
}

TEST(RegistryFixtureFile, AFifoIsReadOnce) {
    Fifo fifo;
    std::string error;
    // With a writer: what it wrote is the registry, read once. (The extra reader
    // lets the writer open without waiting, and keeps the written bytes.)
    int keep = ::open(fifo.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int writer = ::open(fifo.path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string text = kSample;
    ASSERT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(writer);
    ASSERT_TRUE(reg::selectFixtureFile(fifo.path, &error)) << error;
    ::close(keep);
    EXPECT_EQ(usbEntries().size(), 3u);
    EXPECT_EQ(usbEntries().size(), 3u) << "the selection holds what was read";
    reg::clearSelection();
}

TEST(RegistryFixtureFile, SelectingAFileReadsItOnceAndItsCopyReadsTheSame) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const std::string text = kSample;
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The /proc path gives the pipe's read end a file name, which the path-taking functions can
    // open.
    const std::string path = "/proc/self/fd/" + std::to_string(fds[0]);
    std::string error;
    ASSERT_TRUE(reg::selectFixtureFile(path, &error)) << error;
    EXPECT_EQ(usbEntries().size(), 3u);
    // The pipe is empty now; the copy holds what was read.
    EXPECT_FALSE(reg::validateFixture(path, &error));
    auto copy = reg::selectedFixtureCopy();
    ASSERT_TRUE(copy);
    // Asking again must give the same path, not a second file.
    EXPECT_EQ(reg::selectedFixtureCopy(), copy) << "one copy per selection";
    ASSERT_TRUE(reg::validateFixture(*copy, &error)) << error;
    std::ifstream in(*copy);
    // The copy matches byte for byte, spacing and nulls included, so it is the text as read and
    // not JSON written out anew.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    ::close(fds[0]);

    // A bad file leaves the selection as it was; another selection has no copy.
    FixtureFile bad("{\"usb\": 1}");
    EXPECT_FALSE(reg::selectFixtureFile(bad.path(), &error));
    EXPECT_EQ(usbEntries().size(), 3u);
    // Unlike selectFixtureFile, this replaces the selection even though the file is faulty, so the
    // earlier copy is no longer offered.
    reg::selectFixture(bad.path());
    EXPECT_FALSE(reg::selectedFixtureCopy());
    // This is a plain TEST without the fixture's TearDown, so it has to clear the selection
    // itself.
    reg::clearSelection();
}

TEST_F(RegistryFixture, EntriesInFileOrderWithTheirProperties) {
    FixtureFile f(kSample);
    reg::selectFixture(f.path());
    auto usb = usbEntries();
    ASSERT_EQ(usb.size(), 3u);
    ASSERT_TRUE(usb[0]);
    // Keys come out sorted by byte, upper case before lower, and the null IMEI is left out of the
    // copy.
    EXPECT_EQ(hx::toJsonText(usb[0]),
              R"({"WWAN":true,"WWANHardwareProperties":{"Manufacturer":"Acme","Rev":1.5},"locationID":337641472})");
    // The location must stay an integer on its way through the parser, not turn into a
    // floating-point number.
    EXPECT_TRUE(hx::as<hx::Number>(usb[0]->get("locationID"))->isInteger());
    EXPECT_FALSE(usb[1]) << "a null element is an entry whose properties cannot be copied";
    ASSERT_TRUE(usb[2]);
    EXPECT_EQ(usb[2]->getAs<hx::Number>("idVendor")->intValue(), 1234);

    // The serial clients, matched as the serial port list asks for them.
    auto matching = reg::serviceMatching(reg::kSerialClientClass);
    // The dictionary narrows the query: an entry has to match both the class and this type value.
    matching->set(reg::kSerialClientTypeKey, hx::String::make(reg::kSerialStreamType));
    reg::Handle master = 0, it = 0;
    ASSERT_EQ(reg::getMasterPort(&master), reg::kSuccess);
    ASSERT_EQ(reg::getMatchingServices(master, matching, &it), reg::kSuccess);
    std::vector<std::pair<std::string, std::string>> ports;
    // A zero handle marks the end of the iterator. Each entry taken from it is a handle of its
    // own, released at the end of the round.
    while (reg::Handle e = reg::iteratorNext(it)) {
        auto name = hx::as<hx::String>(reg::entryCreateProperty(e, reg::kTTYBaseNameKey));
        auto path = hx::as<hx::String>(reg::entryCreateProperty(e, reg::kCalloutDeviceKey));
        // A property that is absent comes back null and is written as "-". So the element with
        // only a name gives {"ttyS0", "-"} and the null element {"-", "-"}.
        ports.emplace_back(name ? name->str() : "-", path ? path->str() : "-");
        reg::objectRelease(e);
    }
    EXPECT_EQ(ports, (std::vector<std::pair<std::string, std::string>>{
                         {"modem", "/dev/pts/7"}, {"ttyS0", "-"}, {"-", "-"}}));
    EXPECT_EQ(reg::objectRelease(it), reg::kSuccess);

    // Another type value or class matches nothing.
    matching->set(reg::kSerialClientTypeKey, hx::String::make("IOModemSerialStream"));
    // Finding nothing is still a success: the call returns an empty iterator, which must be
    // released like a full one.
    ASSERT_EQ(reg::getMatchingServices(master, matching, &it), reg::kSuccess);
    EXPECT_EQ(reg::iteratorNext(it), 0u);
    reg::objectRelease(it);
    ASSERT_EQ(reg::getMatchingServices(master, reg::serviceMatching("IOSomethingElse"), &it), reg::kSuccess);
    EXPECT_EQ(reg::iteratorNext(it), 0u);
    reg::objectRelease(it);
    EXPECT_EQ(reg::releaseMasterPort(master), reg::kSuccess);
}

TEST_F(RegistryFixture, CopiesAreTheCallersOwn) {
    FixtureFile f(kSample);
    reg::selectFixture(f.path());
    auto first = usbEntries();
    // One change is made in the nested dictionary and one at the top level, so a shallow copy
    // would show up in the second query.
    first[0]->getAs<hx::Dictionary>("WWANHardwareProperties")->set("Manufacturer", hx::String::make("changed"));
    first[0]->remove("WWAN");
    auto again = usbEntries();
    EXPECT_TRUE(again[0]->contains("WWAN"));
    EXPECT_EQ(again[0]->getAs<hx::Dictionary>("WWANHardwareProperties")->getString("Manufacturer"), "Acme");
}

TEST_F(RegistryFixture, UnusableFixtureIsAnEmptyRegistry) {
    FixtureFile bad("{\"usb\": [1]}");
    // Three ways to be unusable: wrong content, a missing file and a folder. None is reported by
    // selectFixture; the queries just find nothing.
    for (std::string path : {bad.path(), bad.dir() + "/absent.json", bad.dir()}) {
        reg::selectFixture(path);
        EXPECT_TRUE(usbEntries().empty()) << path;
        auto *port = reg::notificationPortCreate(0);
        // A port can be made even so, and callers need no special case for a bad fixture.
        ASSERT_NE(port, nullptr);
        reg::notificationPortDestroy(port);
    }
}

TEST_F(RegistryFixture, SettingChoosesTheFixtureUntilSelected) {
    FixtureFile a(R"({"usb": [{"n": 1}]})"), b(R"({"usb": [{"n": 2}, {"n": 3}]})");
    // Fixture a has one USB entry and b has two, so the count alone tells which one answered.
    ASSERT_EQ(setenv("HXWWAN_REGISTRY", a.path().c_str(), 1), 0);
    reg::clearSelection();
    EXPECT_EQ(usbEntries().size(), 1u);
    reg::selectFixture(b.path());  // wins over the setting
    EXPECT_EQ(usbEntries().size(), 2u);
    // The variable goes before TearDown clears the selection, so later tests do not fall back to a
    // deleted file.
    unsetenv("HXWWAN_REGISTRY");
}

TEST_F(RegistryFixture, ReleasingTwiceOrUnknownHandlesFreesNothing) {
    FixtureFile f(kSample);
    reg::selectFixture(f.path());
    reg::Handle master = 0, it = 0;
    ASSERT_EQ(reg::getMasterPort(&master), reg::kSuccess);
    ASSERT_EQ(reg::getMatchingServices(master, reg::serviceMatching(reg::kUSBDeviceClass), &it), reg::kSuccess);
    reg::Handle e = reg::iteratorNext(it);
    ASSERT_NE(e, 0u);
    EXPECT_EQ(reg::objectRelease(e), reg::kSuccess);
    // A released handle is remembered as invalid and refused, as are the property calls on it
    // below.
    EXPECT_EQ(reg::objectRelease(e), reg::kBadArgument);
    hx::DictionaryPtr p;
    EXPECT_EQ(reg::entryCreateProperties(e, &p), reg::kBadArgument);
    EXPECT_FALSE(reg::entryCreateProperty(e, "WWAN"));
    EXPECT_EQ(reg::objectRelease(0), reg::kBadArgument);
    // A handle of another kind is not a master port, nor an iterator an entry.
    EXPECT_EQ(reg::releaseMasterPort(it), reg::kBadArgument);
    EXPECT_EQ(reg::entryCreateProperties(it, &p), reg::kBadArgument);
    EXPECT_EQ(reg::iteratorNext(master), 0u);
    // The success here shows that the refused calls above, made with the wrong kind of handle, did
    // not use up the iterator.
    EXPECT_EQ(reg::objectRelease(it), reg::kSuccess);
    EXPECT_EQ(reg::iteratorNext(it), 0u);
    EXPECT_EQ(reg::releaseMasterPort(master), reg::kSuccess);
    EXPECT_EQ(reg::releaseMasterPort(master), reg::kBadArgument);
    // A stale master port is refused, although zero is accepted in its place. The output is reset
    // to zero as well, so the caller is not left with the old iterator value.
    EXPECT_EQ(reg::getMatchingServices(master, reg::serviceMatching(reg::kUSBDeviceClass), &it), reg::kBadArgument);
    EXPECT_EQ(it, 0u);
    EXPECT_EQ(reg::notificationPortCreate(master), nullptr);
    EXPECT_FALSE(reg::serviceMatching(""));
}

TEST_F(RegistryFixture, LaterArrivalReachesTheCallbackThroughTheSource) {
    FixtureFile f(R"({"usb": [{"name": "present"}]})");
    reg::selectFixture(f.path());
    reg::Handle master = 0, it = 0;
    ASSERT_EQ(reg::getMasterPort(&master), reg::kSuccess);
    auto *port = reg::notificationPortCreate(master);
    ASSERT_NE(port, nullptr);
    auto source = reg::notificationPortGetRunLoopSource(port);
    ASSERT_TRUE(source);
    hxtest::RegistryArrivals arrivals;
    // Registering for another kind of notification is refused and leaves no iterator behind.
    EXPECT_EQ(reg::addMatchingNotification(port, "IOServiceTerminate", reg::serviceMatching(reg::kUSBDeviceClass),
                                           hxtest::collectArrivals, &arrivals, &it),
              reg::kBadArgument);
    EXPECT_EQ(it, 0u);
    ASSERT_EQ(reg::addMatchingNotification(port, reg::kPublishNotification, reg::serviceMatching(reg::kUSBDeviceClass),
                                           hxtest::collectArrivals, &arrivals, &it),
              reg::kSuccess);

    // Before the iterator is drained, an arrival is queued but calls nobody.
    auto early = hx::Dictionary::make();
    early->set("name", hx::String::make("early"));
    ASSERT_TRUE(reg::fixture::plugUSBEntry(early));
    ASSERT_TRUE(hxtest::deliverArrivals(source));
    EXPECT_EQ(arrivals.calls, 0);
    // Called by hand, this counts as call 1 and empties the iterator of both entries. Draining it
    // is also what lets later arrivals call back.
    hxtest::collectArrivals(&arrivals, it);  // what the caller does right after registering
    EXPECT_EQ(arrivals.texts("name"), (std::vector<std::string>{"present", "early"}));

    std::thread plugger([] {
        auto late = hx::Dictionary::make();
        late->set("name", hx::String::make("late"));
        reg::fixture::plugUSBEntry(late);
        reg::fixture::plugUSBEntry(nullptr);
    });
    // Joining first means both entries are queued before the delivery, so one callback brings the
    // two together and calls goes from 1 to 2, not 3.
    plugger.join();
    ASSERT_TRUE(hxtest::deliverArrivals(source));
    EXPECT_EQ(arrivals.calls, 2);
    EXPECT_EQ(arrivals.texts("name"), (std::vector<std::string>{"present", "early", "late", "null"}));

    // A spurious wake-up calls nobody.
    source->perform(POLLIN);
    EXPECT_EQ(arrivals.calls, 2);

    // After the port is gone, the source stays harmless in any loop that holds it.
    reg::objectRelease(it);
    reg::notificationPortDestroy(port);
    reg::notificationPortDestroy(port);  // a second destroy is ignored
    reg::fixture::plugUSBEntry(early);
    // The timeout of 0 keeps this from waiting for an arrival that must not come.
    EXPECT_FALSE(hxtest::deliverArrivals(source, 0));
    source->perform(POLLIN);
    EXPECT_EQ(arrivals.calls, 2);
    // One entry from the file, then early, late, the null one and early again make five. The last
    // was plugged after the port was gone and still counts.
    EXPECT_EQ(usbEntries().size(), 5u) << "plugged entries stay in the registry";
    reg::releaseMasterPort(master);
}

TEST_F(RegistryFixture, PlugHookRefusesTheLiveRegistry) {
    // An explicit nullopt selects the live registry, where entries cannot be plugged in by hand.
    reg::selectFixture(std::nullopt);
    EXPECT_FALSE(reg::fixture::plugUSBEntry(hx::Dictionary::make()));
}

TEST_F(RegistryFixture, ArrivalFromAnotherThreadThroughTheRunLoop) {
    FixtureFile f(R"({"usb": []})");
    reg::selectFixture(f.path());
    auto *port = reg::notificationPortCreate(0);
    ASSERT_NE(port, nullptr);
    auto source = reg::notificationPortGetRunLoopSource(port);
    auto &loop = hx::RunLoop::current();
    // The source is served only by a loop it was added to, here the one of the test's own thread.
    loop.addSource(source);
    hxtest::RegistryArrivals arrivals;
    EXPECT_EQ(hxtest::watchUSBArrivals(nullptr, &arrivals), 0u);  // no port: nothing registered
    EXPECT_EQ(arrivals.calls, 0);
    // This registers the callback and drains the iterator once, which makes calls 1 even with no
    // entries present.
    const reg::Handle it = hxtest::watchUSBArrivals(port, &arrivals);
    ASSERT_NE(it, 0u);
    EXPECT_TRUE(arrivals.entries.empty());

    std::thread plugger([] {
        auto d = hx::Dictionary::make();
        d->set("name", hx::String::make("hot"));
        reg::fixture::plugUSBEntry(d);
    });
    // The loop below tests for the entry itself, so a run that returns without one goes round
    // again until the ten seconds are over.
    auto deadline = hx::RunLoop::Clock::now() + std::chrono::seconds(10);
    while (arrivals.entries.empty() && hx::RunLoop::Clock::now() < deadline) loop.runUntil(deadline, hx::kDefaultRunLoopMode, true);
    plugger.join();
    EXPECT_EQ(arrivals.texts("name"), std::vector<std::string>{"hot"});
    EXPECT_EQ(arrivals.calls, 2);  // the caller's own drain, then the arrival

    // The source leaves the loop before its port is destroyed, so the thread's loop does not keep
    // it after this test.
    loop.removeSource(source);
    reg::objectRelease(it);
    reg::notificationPortDestroy(port);
}

namespace {

// Two registrations on one port whose first callback destroys the port.
struct SelfDestroy {
    // Must be set before a delivery, as the first callback destroys the port through it.
    reg::NotificationPort *port = nullptr;
    int firstCalls = 0, secondCalls = 0;
};

void destroyingCallback(void *context, reg::Handle iterator) {
    auto *s = static_cast<SelfDestroy *>(context);
    // Draining comes first, or the next arrival would not call back and the count would stay at 1.
    hxtest::drainEntries(iterator);
    if (++s->firstCalls == 2) reg::notificationPortDestroy(s->port);  // the first is the caller's own drain
}

void secondCallback(void *context, reg::Handle iterator) {
    hxtest::drainEntries(iterator);
    ++static_cast<SelfDestroy *>(context)->secondCalls;
}

}  // namespace

TEST_F(RegistryFixture, DestroyingThePortEndsDeliveryAtOnce) {
    FixtureFile f("{}");
    reg::selectFixture(f.path());
    SelfDestroy s;
    s.port = reg::notificationPortCreate(0);
    ASSERT_NE(s.port, nullptr);
    // Fetched while the port still exists; the delivery below goes on using the source after the
    // port is destroyed.
    auto source = reg::notificationPortGetRunLoopSource(s.port);
    reg::Handle first = 0, second = 0;
    auto usb = reg::serviceMatching(reg::kUSBDeviceClass);
    ASSERT_EQ(reg::addMatchingNotification(s.port, reg::kPublishNotification, usb, destroyingCallback, &s, &first), 0);
    ASSERT_EQ(reg::addMatchingNotification(s.port, reg::kPublishNotification, usb, secondCallback, &s, &second), 0);
    // Each callback is run once by hand, which drains both iterators and puts both counts at 1.
    destroyingCallback(&s, first);
    secondCallback(&s, second);
    ASSERT_TRUE(reg::fixture::plugUSBEntry(hx::Dictionary::make()));
    ASSERT_TRUE(hxtest::deliverArrivals(source));  // destroys the port from inside its own delivery: no deadlock
    EXPECT_EQ(s.firstCalls, 2);
    // The plugged entry matches both registrations, and the first one made is expected to be
    // called first. It destroys the port, so the second count stays at the 1 from the call by
    // hand.
    EXPECT_EQ(s.secondCalls, 1) << "no callback after the port is destroyed";
    reg::objectRelease(first);
    reg::objectRelease(second);
}

namespace {

struct Blocking {
    // entered tells the test that the callback is running, and release lets it finish.
    std::promise<void> entered, release;
    // Atomic because the destroying thread writes it while the callback's thread may read it.
    std::atomic<bool> destroyReturned{false};
    // Starts as true, so the final check fails unless the callback really got as far as storing
    // the value.
    bool destroyReturnedDuringCallback = true;
};

void blockingCallback(void *context, reg::Handle iterator) {
    auto *b = static_cast<Blocking *>(context);
    // The fixture is empty, so the call by hand returns here without touching the promises, which
    // can be fulfilled only once.
    if (hxtest::drainEntries(iterator).empty()) return;  // the caller's own drain
    b->entered.set_value();
    b->release.get_future().wait();
    b->destroyReturnedDuringCallback = b->destroyReturned.load();
}

}  // namespace

TEST_F(RegistryFixture, DestroyWaitsForACallbackOnAnotherThread) {
    FixtureFile f("{}");
    reg::selectFixture(f.path());
    auto *port = reg::notificationPortCreate(0);
    ASSERT_NE(port, nullptr);
    auto source = reg::notificationPortGetRunLoopSource(port);
    Blocking b;
    reg::Handle it = 0;
    ASSERT_EQ(reg::addMatchingNotification(port, reg::kPublishNotification, reg::serviceMatching(reg::kUSBDeviceClass),
                                           blockingCallback, &b, &it),
              reg::kSuccess);
    blockingCallback(&b, it);
    ASSERT_TRUE(reg::fixture::plugUSBEntry(hx::Dictionary::make()));
    // The delivery needs a thread of its own, since the callback blocks until the test releases
    // it.
    std::thread loop([&] {
        hxtest::deliverArrivals(source);
    });
    // Destroying before the callback has started would test nothing, so the test waits for it to
    // be inside.
    ASSERT_EQ(b.entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Taken while the callback is blocked and its entries are already released, so a change in the
    // count can come only from the destroy.
    const size_t withPort = reg::liveHandleCount();
    std::thread destroyer([&] {
        reg::notificationPortDestroy(port);
        // Set only after the destroy has returned, so the callback reading false means that the
        // destroy was still waiting for it.
        b.destroyReturned = true;
    });
    // The port leaves the table as destroy begins; only then let the callback go.
    while (reg::liveHandleCount() == withPort) std::this_thread::yield();
    b.release.set_value();
    // The destroyer can end only once the callback has, so the release has to come before this
    // join.
    destroyer.join();
    loop.join();
    // The flag is a plain bool; joining the loop thread above is what makes its last write visible
    // here.
    EXPECT_FALSE(b.destroyReturnedDuringCallback) << "destroy returned while its callback still ran";
    reg::objectRelease(it);
}
