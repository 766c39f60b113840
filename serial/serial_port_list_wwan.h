// The system's serial ports by base name and dial-out path, read from the device
// registry.
//
// Threads: the shared list is filled once, on first use (thread-safe), and only
// read afterwards; any thread may read it. A list being changed (setSerialPorts,
// harvestSerialPorts) must not be read by another thread at the same time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

class PortInfoWWAN {
public:
    const std::optional<std::string> &name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }
    const std::optional<std::string> &path() const { return path_; }
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    // " Port Name: <name>, BSD Path: <path>"; a missing value reads "(null)".
    std::string description() const;

private:
    std::optional<std::string> name_;
    std::optional<std::string> path_;
};

using PortInfoWWANPtr = std::shared_ptr<PortInfoWWAN>;

class SerialPortListWWAN {
public:
    // The one list of the process, filled from the registry on the first call and
    // never refreshed.
    static std::shared_ptr<SerialPortListWWAN> serialPortList();
    // A new list filled from the registry now (tests, and callers that want a
    // fresh look).
    static std::shared_ptr<SerialPortListWWAN> harvestedList();

    SerialPortListWWAN() = default;  // empty

    // Appends every serial port of the registry, in the registry's order; entries
    // without a name or path property are kept with that value missing.
    void harvestSerialPorts();

    const std::vector<PortInfoWWANPtr> &serialPorts() const { return serialPorts_; }
    void setSerialPorts(std::vector<PortInfoWWANPtr> ports) { serialPorts_ = std::move(ports); }

    // The path of the last port whose name equals `name` exactly, or nullopt (also
    // when that port has no path).
    std::optional<std::string> serialPortPathForSerialPortName(const std::string &name) const;
    // The name of the last port whose path equals `path` exactly, or nullopt.
    std::optional<std::string> serialPortNameForSerialPortPath(const std::string &path) const;
    // A new array of the names (hx::String), in list order; nameless ports left out.
    hx::ArrayPtr serialPortNames() const;

private:
    std::vector<PortInfoWWANPtr> serialPorts_;
};
