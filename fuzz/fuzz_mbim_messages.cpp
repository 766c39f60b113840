// Fuzz target: MBIM bytes from a device. The splitter, fed in pieces of every size
// the first byte picks, gives the same messages as fed at once, each within its
// bounds; the fragments are joined, and every decoder reads every answer's buffer
// (and the raw input) without faulting or reading past it.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "wwanproto/mbim_decoders.h"
#include "wwanproto/mbim_message.h"

using namespace hx::wwan;
using namespace hx::wwan::mbim;

namespace {

std::vector<Message> split(std::span<const uint8_t> bytes, size_t piece) {
    MessageSplitter splitter;
    std::vector<Message> out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        splitter.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)));
        while (auto m = splitter.next()) out.push_back(std::move(*m));
    }
    return out;
}

void decodeAll(std::span<const uint8_t> buffer) {
    Readings r;
    r.accessTechnologies = {"lte"};
    decodeDeviceCaps(buffer, r);
    decodeSubscriberReadyStatus(buffer, r);
    decodeRadioState(buffer, r);
    decodeRegisterState(buffer, r);
    decodePacketService(buffer, r);
    decodeSignalState(buffer, r);
    decodePacketStatistics(buffer, r);
    decodeBaseStationsInfo(buffer, r);
    slotCount(buffer);
    mappedSlot(buffer);
    if (const auto info = slotInfo(buffer)) slotValues(*info, mappedSlot(buffer));
    utf16ToUtf8(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0] % 16 + 1;
    // A copy of exactly the input's size, so that ASan sees any read past it.
    const std::vector<uint8_t> bytes(data + 1, data + size);
    decodeAll(bytes);

    const auto whole = split(bytes, bytes.size() + 1);
    const auto pieces = split(bytes, piece);
    if (whole.size() != pieces.size()) std::abort();
    FragmentAssembler assembler;
    for (size_t i = 0; i < whole.size(); ++i) {
        if (whole[i].body != pieces[i].body || whole[i].type != pieces[i].type) std::abort();
        if (whole[i].body.size() + kHeaderSize > kMaxMessageSize) std::abort();
        auto joined = assembler.add(whole[i]);
        if (!joined) continue;
        if (joined->body.size() > kMaxFragments * kMaxMessageSize) std::abort();
        statusOf(*joined);
        if (const auto done = commandDone(*joined)) decodeAll(done->buffer);
    }
    return 0;
}
