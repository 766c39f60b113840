// TTYPortWWAN: one serial device opened as a raw, non-blocking line whose
// descriptor the shared data handler's reader serves.
//
// Threads: used by one thread at a time (the caller's); the getters of the
// descriptors and of portOpened may be read from any thread.
// Ownership: the port owns the device descriptor it opened, while open; close()
// stops the handler's reader when that serves this descriptor, then closes it.
// Failure: silent; look at portOpened() and inDescriptor(). Every settings write
// is read back: an open whose line did not take the raw settings fails.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/unique_fd.h"
#include "serial/data_handler_wwan.h"

class TTYPortWWAN {
public:
    // The one port of the process, created on first use, never destroyed; it uses
    // the shared data handler.
    static std::shared_ptr<TTYPortWWAN> sharedTTYPort();

    // A port of its own (tests), served by `handler` (null: the shared one).
    explicit TTYPortWWAN(std::shared_ptr<DataHandlerWWAN> handler = nullptr);
    ~TTYPortWWAN();  // closes
    TTYPortWWAN(const TTYPortWWAN &) = delete;
    TTYPortWWAN &operator=(const TTYPortWWAN &) = delete;

    // Opens path() (close-on-exec), saves its settings, applies the raw line
    // settings, the stored speed (when not 0) and the stored options, and starts the
    // reader when startReadMechOnOpen. Does nothing on a port that is already open.
    // Fails (closed again, no reader, the saved settings put back) when a settings
    // write fails or does not read back, or the reader cannot start.
    void open();
    // Stops the reader when it serves this port's descriptor (the reader of
    // another port goes on), restores the saved settings and closes the device.
    // Harmless on a closed port.
    void close();

    // Raw line, 8-N-1, receiver on, modem status lines ignored, RTS/CTS flow
    // control, VMIN 1, VTIME 1; speeds as found. Written at once and read back:
    // true when the line took it (see settingsTookEffect).
    bool setCommonSerialOptions();
    // Applies portSpeed() as both speeds; 0 or a speed without a termios constant
    // leaves the line's speed as it is (true). False when the write failed or did
    // not read back.
    bool adjustPortSpeed();
    // Applies the 8-N-1 control flags when serialOptions() is exactly "8-N-1";
    // any other text changes nothing (true). False as adjustPortSpeed.
    bool adjustSerialOptions();
    // Character format and flow control other than the 8-N-1 RTS/CTS default (a
    // UART modem without RTS/CTS wired, a line at 7-E-1): applied by open() after
    // the speed and options. nullopt: the default stays.
    struct LineFormat {
        int dataBits = 8;      // 5 to 8
        char parity = 'N';     // 'N', 'E' or 'O'
        int stopBits = 1;      // 1 or 2
        bool rtsCts = true;    // RTS/CTS flow control
        bool operator==(const LineFormat &) const = default;
    };
    void setLineFormat(std::optional<LineFormat> format) { lineFormat_ = format; }
    // Applies lineFormat() (nothing when unset: true); false when the line did not
    // take it.
    bool adjustLineFormat();
    bool adjustOpenedPortSpeed(int32_t speed);
    bool adjustOpenedPortSerialOptions(const std::optional<std::string> &options);
    // Open flags for the next open() (O_CLOEXEC is always added).
    void setOpenOptions(int32_t flags);
    // A device that is no terminal (tcgetattr fails with ENOTTY or EINVAL) opens as a
    // plain byte stream: no settings to apply or put back. For kernel WWAN AT ports
    // (/dev/wwan0at0), which older kernels give no terminal ioctls. Off by default.
    void setPlainStreamAllowed(bool allowed) { plainStreamAllowed_ = allowed; }
    // Whether `path` names a kernel WWAN port (a device of the wwan class, such as
    // /dev/wwan0at0), which may be opened as a plain byte stream.
    static bool isKernelWwanPort(const std::string &path);
    // Whether the open port is such a plain byte stream.
    bool isPlainStream() const { return plainStream_; }
    // Drops the input that waits on the open line (a late answer from an earlier
    // run); true when there was nothing to drop or it was dropped.
    bool dropPendingInput();

    // The termios speed constant for a speed in bits per second, or nullopt.
    static std::optional<speed_t> speedConstant(int32_t bitsPerSecond);
    // Whether `actual` (read back from the line) holds what `wanted` asked of the
    // line discipline: the input, output and local flags that make the line raw,
    // VMIN and VTIME. The control flags and speeds are the driver's: a USB
    // modem's virtual serial port may keep its own (it has no baud rate), and
    // tcsetattr reports success when only some of the request took.
    static bool settingsTookEffect(const struct termios &wanted, const struct termios &actual);
    // The settings found at open, which close() puts back; false when none were saved.
    bool savedAttributes(struct termios *out) const {
        if (haveOrigAttributes_) *out = origAttributes_;
        return haveOrigAttributes_;
    }

    // Why the last open() failed: the errno of the step that failed, taken at once
    // (EIO when the line did not take its settings, the reader's when it could not
    // start); 0 after a successful open.
    int openError() const { return openError_; }

    // The descriptors and the open flag follow the device the port holds: their
    // setters change nothing that would make them say otherwise (a descriptor that
    // is not the port's, "open" without a device), so that open(), close() and
    // whoever writes never act on a number the port does not own.
    int32_t inDescriptor() const { return inDescriptor_.load(); }
    void setInDescriptor(int32_t d) {
        if (d == device_.get()) inDescriptor_.store(d);
    }
    int32_t outDescriptor() const { return outDescriptor_.load(); }
    void setOutDescriptor(int32_t d) {
        if (d == device_.get()) outDescriptor_.store(d);
    }
    int32_t errDescriptor() const { return errDescriptor_; }
    void setErrDescriptor(int32_t d) { errDescriptor_ = d; }
    const std::optional<std::string> &path() const { return path_; }
    void setPath(std::optional<std::string> path) { path_ = std::move(path); }
    const std::optional<std::string> &serialOptions() const { return serialOptions_; }
    void setSerialOptions(std::optional<std::string> options) { serialOptions_ = std::move(options); }
    int32_t portSpeed() const { return portSpeed_; }
    void setPortSpeed(int32_t speed) { portSpeed_ = speed; }
    bool startReadMechOnOpen() const { return startReadMechOnOpen_; }
    void setStartReadMechOnOpen(bool on) { startReadMechOnOpen_ = on; }
    int32_t openOptions() const { return openOptions_; }
    bool openOptionsSpecified() const { return openOptionsSpecified_; }
    bool useSTDIO() const { return useSTDIO_; }
    void setUseSTDIO(bool on) { useSTDIO_ = on; }
    bool portOpened() const { return portOpened_.load(); }
    void setPortOpened(bool open) {
        if (open == static_cast<bool>(device_)) portOpened_.store(open);
    }
    const std::shared_ptr<DataHandlerWWAN> &dataHandler() const { return handler_; }

private:
    // Writes curAttributes_ at once and reads it back.
    bool applyCurrentAttributes();
    void closeDevice();

    std::shared_ptr<DataHandlerWWAN> handler_;
    hx::UniqueFD device_;  // what open() opened; inDescriptor_ mirrors it
    struct termios origAttributes_ {};
    struct termios curAttributes_ {};
    bool haveOrigAttributes_ = false;
    bool plainStreamAllowed_ = false;
    bool plainStream_ = false;
    int openError_ = 0;
    std::atomic<int32_t> inDescriptor_{-1};
    std::atomic<int32_t> outDescriptor_{-1};
    int32_t errDescriptor_ = -1;
    std::optional<std::string> path_;
    std::optional<std::string> serialOptions_;
    std::optional<LineFormat> lineFormat_;
    int32_t portSpeed_ = 0;
    bool startReadMechOnOpen_ = true;
    int32_t openOptions_ = 0;
    bool openOptionsSpecified_ = false;
    bool useSTDIO_ = false;
    std::atomic<bool> portOpened_{false};
};
