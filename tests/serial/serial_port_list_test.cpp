// The serial port list over a registry fixture.
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "serial/serial_port_list_wwan.h"

namespace {

// Writes a fixture file and selects it; the live registry comes back afterwards.
struct Fixture {
    // `name` keeps two fixtures alive at the same time from writing to the same file.
    explicit Fixture(const std::string &json, const std::string &name = "ports") {
        // Per process: ctest runs the cases of this file side by side.
        path = ::testing::TempDir() + "/hx_serial_" + name + "_" + std::to_string(::getpid()) + ".json";
        std::ofstream(path) << json;
        // The file is complete by now: the temporary stream above closes at the end of its
        // statement.
        hx::registry::selectFixture(path);
    }
    ~Fixture() {
        // This goes back to the live registry, not to a fixture selected earlier, so nested
        // fixtures do not stack.
        hx::registry::selectFixture(std::nullopt);
        std::remove(path.c_str());
    }
    std::string path;
};

// The name "modem" and the path "/dev/second" each occur twice, to show which entry a lookup
// picks. Other entries lack a path or a name, to show how gaps are kept.
const char *kPorts = R"({"serial": [
    {"name": "modem", "path": "/dev/first"},
    {"name": "ttyS0"},
    {"path": "/dev/nameless"},
    {"name": "modem", "path": "/dev/second"},
    {"name": "bluetooth", "path": "/dev/second"},
    {"name": "wwan"}
]})";

}  // namespace

TEST(SerialPortList, HarvestsEveryPortInRegistryOrderAndReleasesItsHandles) {
    Fixture f(kPorts);
    // Counted after the fixture is selected, so the comparison covers the harvest alone.
    const size_t handles = hx::registry::liveHandleCount();
    auto list = SerialPortListWWAN::harvestedList();
    EXPECT_EQ(hx::registry::liveHandleCount(), handles);
    ASSERT_EQ(list->serialPorts().size(), 6u);
    EXPECT_EQ(list->serialPorts()[1]->name(), std::optional<std::string>("ttyS0"));
    // A missing key stays nullopt and does not become an empty string; the entry itself is still
    // listed.
    EXPECT_EQ(list->serialPorts()[1]->path(), std::nullopt);
    EXPECT_EQ(list->serialPorts()[2]->name(), std::nullopt);
    EXPECT_EQ(list->serialPorts()[2]->path(), std::optional<std::string>("/dev/nameless"));

    auto names = list->serialPortNames();
    std::vector<std::string> got;
    for (const auto &n : *names) got.push_back(n->description());
    // Five names from six ports: the entry without a name is left out, while the repeated "modem"
    // stays.
    EXPECT_EQ(got, (std::vector<std::string>{"modem", "ttyS0", "modem", "bluetooth", "wwan"}));
}

TEST(SerialPortList, LookupsTakeTheLastExactMatch) {
    Fixture f(kPorts);
    auto list = SerialPortListWWAN::harvestedList();
    using O = std::optional<std::string>;
    struct Case {
        const char *name;
        O path;
    };
    // "modem" matches two entries and the later one wins, giving /dev/second. Case matters, so
    // "Modem" finds nothing. "ttyS0" and "wwan" do exist but have no path, which gives the same
    // nullopt as an unknown name.
    for (const Case &c : {Case{"modem", "/dev/second"}, Case{"Modem", std::nullopt}, Case{"MODEM", std::nullopt},
                          Case{"ttyS0", std::nullopt}, Case{"wwan", std::nullopt}, Case{"", std::nullopt},
                          Case{"nothing", std::nullopt}})
        EXPECT_EQ(list->serialPortPathForSerialPortName(c.name), c.path) << c.name;
    // Both the second "modem" and "bluetooth" have this path, and "bluetooth" comes later.
    EXPECT_EQ(list->serialPortNameForSerialPortPath("/dev/second"), O("bluetooth"));
    EXPECT_EQ(list->serialPortNameForSerialPortPath("/dev/first"), O("modem"));
    EXPECT_EQ(list->serialPortNameForSerialPortPath("/dev/nameless"), std::nullopt);
    EXPECT_EQ(list->serialPortNameForSerialPortPath("/DEV/FIRST"), std::nullopt);
}

TEST(SerialPortList, EmptyOrMissingRegistryGivesAnEmptyList) {
    // The first text has no "serial" key at all, the second an empty array; both must give a
    // usable empty list, not a null one.
    for (const char *json : {R"({"usb": []})", R"({"serial": []})"}) {
        Fixture f(json);
        auto list = SerialPortListWWAN::harvestedList();
        EXPECT_TRUE(list->serialPorts().empty()) << json;
        EXPECT_EQ(list->serialPortPathForSerialPortName("modem"), std::nullopt);
        EXPECT_TRUE(list->serialPortNames()->empty());
    }
}

TEST(SerialPortList, Description) {
    PortInfoWWAN port;
    port.setName(std::string("modem"));
    port.setPath(std::string("/dev/ttyACM0"));
    EXPECT_EQ(port.description(), " Port Name: modem, BSD Path: /dev/ttyACM0");
    port.setPath(std::nullopt);
    // A missing path is printed as "(null)", and the text keeps its leading space.
    EXPECT_EQ(port.description(), " Port Name: modem, BSD Path: (null)");
}

TEST(SerialPortList, TheSharedListIsNotRefreshed) {
    // Decides the shared list's content only if nothing in this process asked for that list
    // before, so the checks below compare with the first count instead of a fixed one.
    Fixture before(R"({"serial": [{"name": "modem", "path": "/dev/one"}]})", "before");
    auto shared = SerialPortListWWAN::serialPortList();
    ASSERT_TRUE(shared);
    const size_t count = shared->serialPorts().size();  // whatever the first use found
    {
        Fixture after(R"({"serial": [{"name": "modem", "path": "/dev/one"}, {"name": "late", "path": "/dev/late"}]})",
                      "after");
        // Compares the pointers: the second call must return the very same list object.
        EXPECT_EQ(SerialPortListWWAN::serialPortList(), shared);
        EXPECT_EQ(shared->serialPorts().size(), count);
        EXPECT_EQ(shared->serialPortPathForSerialPortName("late"), std::nullopt);
        // A fresh harvest does find "late", which proves that the new fixture is in force and that
        // the shared list really kept its old content.
        EXPECT_EQ(SerialPortListWWAN::harvestedList()->serialPortPathForSerialPortName("late"),
                  std::optional<std::string>("/dev/late"));
    }
}
