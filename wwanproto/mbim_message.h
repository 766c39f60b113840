// MBIM control messages: building the host's requests, splitting the device's byte
// stream into messages, putting fragments back together, and reading information
// buffers (fixed fields, then (offset, size) pairs to UTF-16LE strings and structs).
// Pure and single-threaded; nothing here reads past the bytes it is given.
#pragma once

#include <array>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hx::wwan::mbim {

using Uuid = std::array<uint8_t, 16>;

// The services' UUIDs, bytes in the order they are written and sent.
inline constexpr Uuid kBasicConnect = {0xa2, 0x89, 0xcc, 0x33, 0xbc, 0xbb, 0x8b, 0x4f,
                                       0xb6, 0xb0, 0x13, 0x3e, 0xc2, 0xaa, 0xe6, 0xdf};
inline constexpr Uuid kMsBasicConnectExtensions = {0x3d, 0x01, 0xdc, 0xc5, 0xfe, 0xf5, 0x4d, 0x05,
                                                   0x0d, 0x3a, 0xbe, 0xf7, 0x05, 0x8e, 0x9a, 0xaf};
inline constexpr Uuid kProxyControl = {0x83, 0x8c, 0xf7, 0xfb, 0x8d, 0x0d, 0x4d, 0x7f,
                                       0x87, 0x1e, 0xd7, 0x1d, 0xbe, 0xfb, 0xb3, 0x9b};

enum MessageType : uint32_t {
    kOpen = 0x1,
    kClose = 0x2,
    kCommand = 0x3,
    kHostError = 0x4,
    kOpenDone = 0x80000001,
    kCloseDone = 0x80000002,
    kCommandDone = 0x80000003,
    kFunctionError = 0x80000004,
    kIndicateStatus = 0x80000007,
};

inline constexpr uint32_t kMaxControlTransfer = 4096;
inline constexpr size_t kHeaderSize = 12;
// A proxy hands on a reassembled answer as one message, so more than one transfer.
inline constexpr size_t kMaxMessageSize = 64 * 1024;
inline constexpr uint32_t kMaxFragments = 64;

std::vector<uint8_t> openMessage(uint32_t transaction, uint32_t maxControlTransfer = kMaxControlTransfer);
std::vector<uint8_t> closeMessage(uint32_t transaction);
// One fragment: the queries here are far below a control transfer.
std::vector<uint8_t> commandMessage(uint32_t transaction, const Uuid &service, uint32_t cid, bool set,
                                    std::span<const uint8_t> buffer = {});

// One message as it came: the 12-byte header's fields and everything after it.
struct Message {
    uint32_t type = 0;
    uint32_t transaction = 0;
    std::vector<uint8_t> body;
};

// Splits a byte stream into messages by their length. Bytes that cannot start a
// message (an unknown type, a length out of bounds, a bad fragment header) are
// skipped one at a time until one can; a message not yet whole is kept.
class MessageSplitter {
public:
    void feed(std::span<const uint8_t> bytes);
    // The next whole message, or nothing until more bytes come.
    std::optional<Message> next();
    size_t discarded() const { return discarded_; }
    size_t buffered() const { return bytes_.size() - start_; }

private:
    std::vector<uint8_t> bytes_;
    size_t start_ = 0;
    size_t discarded_ = 0;
};

// Joins the fragments of COMMAND, COMMAND_DONE and INDICATE_STATUS messages
// (fragment header: u32 total, u32 this one). Fragments come in order and share the
// transaction (a message of one fragment may come between them); a fragment out of
// order drops what was gathered. At most kMaxFragments and kMaxMessageSize in all.
// Other messages pass through unchanged.
class FragmentAssembler {
public:
    // The whole message once its last fragment came (total 1, this 0), else nothing.
    std::optional<Message> add(Message fragment);
    bool pending() const { return pending_.has_value(); }

private:
    std::optional<Message> pending_;
    uint32_t total_ = 0, next_ = 0;
};

struct CommandDone {
    uint32_t transaction = 0;
    Uuid service{};
    uint32_t cid = 0;
    uint32_t status = 0;
    std::vector<uint8_t> buffer;
};
// A whole COMMAND_DONE (or INDICATE_STATUS, which has no status: 0); nothing when its
// fields or its buffer run past the message.
std::optional<CommandDone> commandDone(const Message &message);
// The u32 status of OPEN_DONE, CLOSE_DONE and FUNCTION_ERROR.
std::optional<uint32_t> statusOf(const Message &message);

// UTF-16LE to UTF-8; nothing for an odd size or a lone surrogate. Stops at a NUL,
// which some devices count into the size.
std::optional<std::string> utf16ToUtf8(std::span<const uint8_t> bytes);
// UTF-8 (ASCII in practice: device paths) to UTF-16LE, no terminator.
std::vector<uint8_t> utf8ToUtf16(const std::string &text);

// A view of an information buffer, or of one struct inside it, whose (offset, size)
// pairs count from the view's start. Every read is bounds-checked: a field or pair
// that runs past the view gives nothing.
class InfoReader {
public:
    explicit InfoReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }
    std::optional<uint32_t> u32(size_t at) const;
    std::optional<int32_t> i32(size_t at) const;
    std::optional<uint64_t> u64(size_t at) const;
    // The bytes an (offset, size) pair at `at` names: empty for (0, 0).
    std::optional<std::span<const uint8_t>> pair(size_t at) const;
    // The UTF-16LE string a pair at `at` names; "" for (0, 0).
    std::optional<std::string> string(size_t at) const;
    // A struct a pair names (its own pairs count from its start); nothing for (0, 0).
    std::optional<InfoReader> structAt(size_t at) const;
    // A pair naming {u32 count, the elements}: each element is its fixed part
    // (fixedSize bytes, with (offset, size) pairs at `pairs`, counted from the
    // element's start) followed by the data of those pairs, each padded to 4; the
    // next element starts behind it. An element's reader reaches to the end of the
    // named bytes. Nothing when an element's fixed part runs past them.
    std::optional<std::vector<InfoReader>> structArray(size_t at, size_t fixedSize,
                                                       std::initializer_list<size_t> pairs = {}) const;

private:
    std::span<const uint8_t> bytes_;
};

// Little-endian appenders for building buffers.
void putU32(std::vector<uint8_t> &out, uint32_t value);
void putU64(std::vector<uint8_t> &out, uint64_t value);

}  // namespace hx::wwan::mbim
