// The worker's link to the internal modem: opening the port named "modem" and
// sending commands that expect no particular answer, on the pty modem.
#include <gtest/gtest.h>

#include "atcommand/internal_modem_link.h"
#include "platform/registry.h"
#include "platform/registry_backend.h"
#include "report/hxwwan_plugin.h"
#include "serial/data_handler_wwan.h"
#include "serial/serial_port_list_wwan.h"
#include "serial/tty_port_wwan.h"
#include "tests/support/modem_sim.h"
#include "tests/support/scripts.h"

namespace {

PortInfoWWANPtr portInfo(std::optional<std::string> name, std::optional<std::string> path) {
    auto p = std::make_shared<PortInfoWWAN>();
    p->setName(std::move(name));
    p->setPath(std::move(path));
    return p;
}

class ModemLink : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.start()) << sim_.error();
        plugin_ = HXWWANPlugin::create();
        ASSERT_TRUE(plugin_);
        port_ = TTYPortWWAN::sharedTTYPort();
        port_->close();
        port_->setPath(std::nullopt);
        port_->setPortSpeed(0);
        port_->setSerialOptions(std::nullopt);
        DataHandlerWWAN::sharedDataHandler()->setLogDataEvents(false);
        // The process's list is filled once; each test states the ports it sees.
        list_ = SerialPortListWWAN::serialPortList();
        savedPorts_ = list_->serialPorts();
    }
    void TearDown() override {
        port_->close();
        list_->setSerialPorts(savedPorts_);
        DataHandlerWWAN::sharedDataHandler()->setLogDataEvents(false);
        sim_.stop();
    }

    hxtest::ModemSim sim_;
    std::shared_ptr<HXWWANPlugin> plugin_;
    std::shared_ptr<TTYPortWWAN> port_;
    std::shared_ptr<SerialPortListWWAN> list_;
    std::vector<PortInfoWWANPtr> savedPorts_;
};

TEST_F(ModemLink, NoUsablePortChangesNothing) {
    const std::vector<std::vector<PortInfoWWANPtr>> lists = {
        {},
        {portInfo("ttyS0", sim_.slavePath())},
        {portInfo("Modem", sim_.slavePath())},
        {portInfo("modem", std::string())},
        {portInfo("modem", std::nullopt)},
        {portInfo("modem", sim_.slavePath()), portInfo("modem", std::string())},  // the last one counts
    };
    for (size_t i = 0; i < lists.size(); ++i) {
        list_->setSerialPorts(lists[i]);
        port_->setPortOpened(true);  // no device behind it: no open link either
        EXPECT_FALSE(plugin_->openInternalModemPort()) << "list " << i;
        EXPECT_FALSE(port_->portOpened());
        EXPECT_FALSE(port_->path());
        EXPECT_EQ(port_->portSpeed(), 0);
        EXPECT_FALSE(DataHandlerWWAN::sharedDataHandler()->logDataEvents());
    }
}

TEST_F(ModemLink, PortThatDoesNotOpenKeepsTheSettings) {
    list_->setSerialPorts({portInfo("modem", "/nonexistent/hx-modem")});
    EXPECT_FALSE(plugin_->openInternalModemPort());
    EXPECT_FALSE(port_->portOpened());
    EXPECT_EQ(port_->path(), "/nonexistent/hx-modem");
    EXPECT_EQ(port_->portSpeed(), 115200);
    EXPECT_EQ(port_->serialOptions(), "8-N-1");
    EXPECT_TRUE(DataHandlerWWAN::sharedDataHandler()->logDataEvents());
}

TEST_F(ModemLink, OpensOnceThenSendsCommands) {
    list_->setSerialPorts({portInfo("ttyS0", "/dev/null"), portInfo("modem", sim_.slavePath())});
    ASSERT_TRUE(plugin_->openInternalModemPort());
    EXPECT_TRUE(port_->portOpened());
    EXPECT_EQ(port_->path(), sim_.slavePath());
    EXPECT_EQ(port_->portSpeed(), 115200);
    EXPECT_EQ(port_->serialOptions(), "8-N-1");
    EXPECT_TRUE(port_->startReadMechOnOpen());
    EXPECT_TRUE(DataHandlerWWAN::sharedDataHandler()->logDataEvents());
    // The link lives as long as the process; so would an unbounded log.
    EXPECT_EQ(DataHandlerWWAN::sharedDataHandler()->eventLogCap(), hx::at::kModemLinkLogCap);

    // Already open: true at once, nothing touched.
    port_->setPortSpeed(9600);
    DataHandlerWWAN::sharedDataHandler()->setLogDataEvents(false);
    list_->setSerialPorts({portInfo("modem", "/dev/null")});
    EXPECT_TRUE(plugin_->openInternalModemPort());
    EXPECT_EQ(port_->portSpeed(), 9600);
    EXPECT_EQ(port_->path(), sim_.slavePath());
    EXPECT_FALSE(DataHandlerWWAN::sharedDataHandler()->logDataEvents());

    sim_.setOkReply("AT");
    sim_.setOkReply("ATI", {"HX Modem", "Rev 1"});
    sim_.setOkReply("AT+TOK", {"TOKEN"});
    sim_.setErrorReply("AT+BAD");
    const struct {
        const char *command;
        std::optional<std::string> answer;
    } rows[] = {
        {"AT\r", ""},                  // only the echo and OK: empty, not absent
        {"ATI\r", "HX ModemRev 1"},    // lines joined directly, without the OK
        {"AT+TOK\r", "TENOK"},         // the first OK goes, even inside a word
        {"AT+BAD\r", "ERROR"},
    };
    for (auto &r : rows) EXPECT_EQ(plugin_->sendAnUnknownResponseATCommand(r.command), r.answer) << r.command;

    sim_.setSilent("AT+QUIET");
    EXPECT_EQ(hx::at::sendUnknownResponseCommand("AT+QUIET\r", 0), std::nullopt);
}

// The port named "modem" gets the guard of `at`: when the registry calls it a diag
// port, it is not opened and nothing is set on it.
TEST_F(ModemLink, PortOfARoleWithoutAtIsNotOpened) {
    hxtest::ScriptDir dir;
    list_->setSerialPorts({portInfo("modem", sim_.slavePath())});
    for (const std::string role : {"diag", "at-primary"}) {
        SCOPED_TRACE(role);
        hx::registry::selectFixture(dir.writeFile(
            role + ".json", "{\"usb\": [{\"WWAN\": true, \"locationID\": 34865152, \"Ports\": ["
                            "{\"name\": \"modem\", \"role\": \"" + role + "\"}]}],"
                            " \"serial\": [{\"name\": \"modem\", \"path\": \"" + sim_.slavePath() + "\"}]}"));
        const bool takesAt = role != "diag";
        EXPECT_EQ(plugin_->openInternalModemPort(), takesAt);
        EXPECT_EQ(port_->portOpened(), takesAt);
        EXPECT_EQ(port_->path().has_value(), takesAt);
        port_->close();
    }
    hx::registry::clearSelection();
}

TEST_F(ModemLink, InputWaitingBeforeTheOpenIsNoAnswer) {
    // What an earlier user left unread on the line, e.g. the late answer to a
    // command that timed out, must not complete the next command.
    sim_.setEcho(false);
    ASSERT_TRUE(sim_.sendUnsolicited("\r\nOK\r\n"));
    list_->setSerialPorts({portInfo("modem", sim_.slavePath())});
    ASSERT_TRUE(plugin_->openInternalModemPort());
    EXPECT_TRUE(DataHandlerWWAN::sharedDataHandler()->readerRunning());
    sim_.setSilent("AT+QUIET");
    EXPECT_EQ(hx::at::sendUnknownResponseCommand("AT+QUIET\r", 1), std::nullopt);
}

}  // namespace
