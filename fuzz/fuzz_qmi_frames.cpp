// Fuzz target: the QMUX splitter and every QMI decoder on what a port might send.
// Never faults; the frames split do not depend on how the bytes were cut; every
// text decoded is valid UTF-8 (JSON takes it).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wwanproto/qmi_decoders.h"
#include "wwanproto/qmi_frame.h"

using namespace hx::wwan;
using namespace hx::wwan::qmi;

namespace {

void mustBeText(const std::string &s) {
    try {
        (void)nlohmann::json(s).dump();
    } catch (...) {
        std::abort();
    }
}
void mustBeText(const std::optional<std::string> &s) {
    if (s) mustBeText(*s);
}
void mustBeText(const Values &values) {
    for (const auto &[key, value] : values)
        if (auto s = std::get_if<std::string>(&value)) mustBeText(*s);
}

void decodeAll(ByteView tlvs) {
    mustBeText(decodeDmsString(tlvs));
    mustBeText(decodeDmsImei(tlvs));
    mustBeText(decodeDmsOperatingMode(tlvs));
    mustBeText(decodeUimCardStatus(tlvs));
    for (const Values &v : decodeUimSlotStatus(tlvs)) mustBeText(v);
    ServingSystem s = decodeNasServingSystem(tlvs);
    mustBeText(s.operatorCode);
    mustBeText(s.operatorName);
    mustBeText(s.servingCell);
    for (const SignalReading &r : decodeNasSignalInfo(tlvs)) mustBeText(r.values);
    for (const Values &v : decodeNasCellLocationInfo(tlvs)) mustBeText(v);
    for (const std::string &b : decodeNasRfBandInformation(tlvs)) mustBeText(b);
    (void)decodeWdsPacketStatistics(tlvs);
    (void)resultOf(tlvs);
}

std::vector<Frame> split(ByteView bytes, size_t chunk) {
    FrameSplitter splitter;
    std::vector<Frame> out;
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        splitter.push(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
        while (auto f = splitter.next()) out.push_back(std::move(*f));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const ByteView bytes(data, size);
    // The input as a TLV area itself: the decoders' own edges.
    decodeAll(bytes);
    const std::vector<Frame> whole = split(bytes, bytes.size() + 1);
    for (const Frame &f : whole) decodeAll(f.tlvBytes);
    for (size_t chunk : {size_t{1}, size_t{7}}) {
        const std::vector<Frame> cut = split(bytes, chunk);
        if (cut.size() != whole.size()) std::abort();
        for (size_t i = 0; i < cut.size(); ++i)
            if (cut[i].message != whole[i].message || cut[i].tlvBytes != whole[i].tlvBytes) std::abort();
    }
    return 0;
}
