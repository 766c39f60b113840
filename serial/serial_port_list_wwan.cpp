// The serial port list, harvested from the registry's serial-port clients.
#include "serial/serial_port_list_wwan.h"

#include "platform/registry.h"

namespace {

// A property that does not come back as a string counts as missing, so the caller can store the
// result unchecked and keep the port.
std::optional<std::string> stringProperty(hx::registry::Handle entry, const char *key) {
    auto s = hx::as<hx::String>(hx::registry::entryCreateProperty(entry, key));
    if (!s) return std::nullopt;
    return s->str();
}

}  // namespace

std::string PortInfoWWAN::description() const {
    return " Port Name: " + name_.value_or("(null)") + ", BSD Path: " + path_.value_or("(null)");
}

std::shared_ptr<SerialPortListWWAN> SerialPortListWWAN::serialPortList() {
    // The heap pointer is never deleted, so the list stays usable while other statics are
    // destroyed at exit. A first harvest that found nothing is kept too, as an empty list.
    static auto *list = new std::shared_ptr<SerialPortListWWAN>(harvestedList());
    return *list;
}

std::shared_ptr<SerialPortListWWAN> SerialPortListWWAN::harvestedList() {
    auto list = std::make_shared<SerialPortListWWAN>();
    list->harvestSerialPorts();
    return list;
}

// Appends without clearing, so a second call on the same list enters each port found again twice.
void SerialPortListWWAN::harvestSerialPorts() {
    namespace reg = hx::registry;
    reg::Handle master = 0;
    if (reg::getMasterPort(&master) != reg::kSuccess) return;
    auto matching = reg::serviceMatching(hx::registry::kSerialClientClass);
    if (matching)
        matching->set(hx::registry::kSerialClientTypeKey, hx::String::make(hx::registry::kSerialStreamType));
    reg::Handle iterator = 0;
    if (reg::getMatchingServices(master, matching, &iterator) == reg::kSuccess && iterator) {
        while (reg::Handle service = reg::iteratorNext(iterator)) {
            auto port = std::make_shared<PortInfoWWAN>();
            port->setName(stringProperty(service, hx::registry::kTTYBaseNameKey));
            port->setPath(stringProperty(service, hx::registry::kCalloutDeviceKey));
            serialPorts_.push_back(std::move(port));
            // The name and path are strings of their own by now, so the port does not depend on
            // this handle.
            reg::objectRelease(service);
        }
        reg::objectRelease(iterator);
    }
    reg::releaseMasterPort(master);
}

// The loop runs on after a match, so a later duplicate replaces the earlier result, even with
// nothing: paths "/dev/a" and then none under one name give nullopt. A nameless port matches no
// name, not even an empty one.
std::optional<std::string> SerialPortListWWAN::serialPortPathForSerialPortName(const std::string &name) const {
    std::optional<std::string> found;
    for (const auto &port : serialPorts_)
        if (port && port->name() == name) found = port->path();
    return found;
}

std::optional<std::string> SerialPortListWWAN::serialPortNameForSerialPortPath(const std::string &path) const {
    std::optional<std::string> found;
    for (const auto &port : serialPorts_)
        if (port && port->path() == path) found = port->name();
    return found;
}

hx::ArrayPtr SerialPortListWWAN::serialPortNames() const {
    auto names = hx::Array::make();
    for (const auto &port : serialPorts_)
        if (port && port->name()) names->append(hx::String::make(*port->name()));
    return names;
}
