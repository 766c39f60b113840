// The device registry: USB device entries and serial-port clients, reached
// through 32-bit handles the way the plug-in expects.
//
// Backends: the live one (libudev, for this machine) or a fixture file (JSON, for
// tests and demos), chosen by selectFixture() or else by the setting
// HXWWAN_REGISTRY at first use. A handle is an index into one process-wide table;
// releasing a handle that is unknown or already released does nothing and returns
// an error, so a second release can never free anything twice.
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/run_loop.h"
#include "platform/value.h"

namespace hx::registry {

using Handle = uint32_t;  // 0 is the empty handle
using Status = int32_t;
inline constexpr Status kSuccess = 0;
inline constexpr Status kError = -1;
inline constexpr Status kBadArgument = -2;
inline constexpr Status kNotFound = -3;

// Class, notification and property names, fixed on Linux: the USB device class
// (every usb_device), the "first publish" notification, the serial-client class
// whose type property is the stream type (every tty), and a client's base-name and
// dial-out path properties.
inline constexpr const char *kUSBDeviceClass = "IOUSBDevice";
inline constexpr const char *kPublishNotification = "IOServicePublish";
inline constexpr const char *kSerialClientClass = "IOSerialBSDClient";
inline constexpr const char *kSerialClientTypeKey = "IOSerialBSDClientType";
inline constexpr const char *kSerialStreamType = "IOSerialStream";
inline constexpr const char *kTTYBaseNameKey = "IOTTYBaseName";
inline constexpr const char *kCalloutDeviceKey = "IOCalloutDevice";

// Backend choice: a fixture path, or nullopt for the live registry. Takes effect
// for later calls. Without a call, the setting HXWWAN_REGISTRY decides.
void selectFixture(std::optional<std::string> path);
// Whether the backend in effect (a selection, else the setting) is a fixture file
// rather than this machine's registry.
bool usesFixture();
// Checks a fixture file; false with a one-line message (file, fault, position for a
// syntax error) in *error when it is missing, unreadable, not JSON or of the wrong
// shape.
bool validateFixture(const std::string &path, std::string *error);
// Reads a fixture file once (a pipe such as `--registry <(cat f.json)` to its end),
// checks what was read and selects exactly that: later calls use those contents,
// never the file again. False, with validateFixture's message and the selection
// unchanged, when the file is unusable.
bool selectFixtureFile(const std::string &path, std::string *error);
// For a host whose plug-ins carry registry clients of their own and read the
// setting HXWWAN_REGISTRY: a path ("/proc/self/fd/N", a sealed in-memory copy
// kept open until the next selection) that reads exactly what selectFixtureFile
// read. nullopt when no fixture file is selected that way, or the copy fails.
std::optional<std::string> selectedFixtureCopy();

Status getMasterPort(Handle *port);
Status releaseMasterPort(Handle port);

struct NotificationPort;
// Null when the master port is unknown (0 is the default master port). Destroying
// a port ends its notifications: a callback running on another thread is waited
// for, none starts afterwards, and a source still attached to a run loop never
// fires again. Null, unknown and already destroyed ports are ignored.
NotificationPort *notificationPortCreate(Handle masterPort);
void notificationPortDestroy(NotificationPort *port);
// Owned by the port; stays valid until the port is destroyed.
std::shared_ptr<RunLoopSource> notificationPortGetRunLoopSource(NotificationPort *port);

// A matching description naming a registry class under kMatchClassKey; further
// keys may be added, and an entry matches when each of them equals its property.
// Null for an empty class name.
inline constexpr const char *kMatchClassKey = "IOProviderClass";
DictionaryPtr serviceMatching(const std::string &className);

using MatchCallback = void (*)(void *context, Handle iterator);
// Registers for entries matching `matching` published later (type
// registry::kPublishNotification) and yields an iterator over those present now;
// draining it arms the notification. Callbacks arrive through the port's run-loop
// source.
Status addMatchingNotification(NotificationPort *port, const std::string &notificationType, DictionaryPtr matching,
                               MatchCallback callback, void *context, Handle *iterator);
// An iterator over every entry matching now.
Status getMatchingServices(Handle masterPort, DictionaryPtr matching, Handle *iterator);

// The next entry (a new handle the caller releases), or 0 when there is none.
Handle iteratorNext(Handle iterator);
// A new dictionary with the entry's properties; kError when they cannot be copied.
Status entryCreateProperties(Handle entry, DictionaryPtr *properties);
// One property of an entry, or null.
ObjectPtr entryCreateProperty(Handle entry, const std::string &key);
Status objectRelease(Handle object);

// Handles currently held, notification ports included (tests use it to prove that
// nothing leaks).
size_t liveHandleCount();

}  // namespace hx::registry
