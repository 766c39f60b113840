// A private system bus for tests and benchmarks: a dbus-daemon of its own and, on
// request, the ModemManager mock (python3-dbusmock with modemmanager_template.py).
//
// The bus has a service directory in which org.freedesktop.ModemManager1 is
// activatable; its Exec only creates a marker file, so activationAttempted() shows
// whether anything ever asked the bus to start the daemon. Modems are described as
// JSON, as the template's docstring says.
//
// Lifetime: everything it starts is ended and reaped by the destructor (a paused
// mock is continued first); its temporary folder is removed.
// Failure: never thrown; ok(), startMock() and the calls say false and error() why.
// Threads: one thread at a time.
#pragma once

#include <sys/types.h>

#include <string>

struct sd_bus;

namespace hxtest {

class ModemManagerBus {
public:
    ModemManagerBus();  // starts the bus daemon
    ~ModemManagerBus();
    ModemManagerBus(const ModemManagerBus &) = delete;
    ModemManagerBus &operator=(const ModemManagerBus &) = delete;

    bool ok() const { return daemon_ > 0 && control_ != nullptr; }
    const std::string &error() const { return error_; }
    const std::string &address() const { return address_; }
    // "DBUS_SYSTEM_BUS_ADDRESS=<address>", for a child's environment.
    std::string environment() const { return "DBUS_SYSTEM_BUS_ADDRESS=" + address_; }
    // Points this process's DBUS_SYSTEM_BUS_ADDRESS at the bus; the destructor puts
    // back what was there.
    void exportAddress();

    // Starts the mock with the template's parameters (a JSON object, e.g.
    // {"modems": [...]}) and waits until it owns the name.
    bool startMock(const std::string &parameters = "{}");
    // Ends the mock and waits until the name is gone.
    void stopMock();
    void pauseMock();   // SIGSTOP: the name stays owned, nothing answers
    void resumeMock();  // SIGCONT
    pid_t mockPid() const { return mock_; }
    pid_t daemonPid() const { return daemon_; }

    // The template's Mock methods; false (or an empty path) when the call failed.
    std::string addModem(const std::string &description);
    bool removeModem(const std::string &path);
    bool setProperties(const std::string &path, const std::string &interface, const std::string &changes);
    // What the modem's GetCellInfo answers from now on (a JSON list of cells).
    // StateChanged (old, state, reason) and the State property, as the daemon moves a modem.
    bool setState(const std::string &path, int state, unsigned reason);
    bool setCellInfo(const std::string &path, const std::string &cells);
    // The next `count` GetManagedObjects calls fail. Its answer also says that the
    // signals of the mock's start have gone out.
    bool failObjectReads(unsigned count);
    // What those failing calls say, from now on.
    bool setObjectsFailureMessage(const std::string &message);

    // With `deny`, the bus refuses everybody's GetNameOwner (AccessDenied) until it is
    // called again without; the policy is in force when it returns true.
    bool denyOwnerQuestions(bool deny);

    bool activationAttempted() const;

private:
    void writeConfig(bool denyOwner);
    bool waitForOwner(bool owned);
    bool callMock(const char *member, const char *types, const std::string &a, const std::string &b,
                  const std::string &c, std::string *path);

    std::string dir_, address_, error_;
    pid_t daemon_ = -1, mock_ = -1;
    bool paused_ = false;
    sd_bus *control_ = nullptr;  // our own connection, for the mock's methods
    int owned_ = 0;  // the mock's name, as NameOwnerChanged last said
    bool exported_ = false;
    bool hadAddress_ = false;
    std::string oldAddress_;
};

}  // namespace hxtest
