// The CCD test devices' packets, read whole or not at all: each frame-A
// reply frame of a scan or the temperatures reads as it should through the
// reader's frame cutter and the packet decoders, and each copy of it cut,
// with a byte dropped or a byte replaced by a character of another kind
// reads the same or fails (support/reply_forms.h prints the sweep).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/ri/ri.h"
#include "sim/netmod/frames.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace ri_reply_forms {

using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;
namespace netmod = vsim::netmod;

constexpr uint16_t kScan = 0x0400, kAux = 0x0420;

std::string Packet(std::initializer_list<uint32_t> words, std::initializer_list<float> floats) {
    std::string out;
    for (uint32_t w : words) netmod::PutLe(out, w, 4);
    for (float f : floats) netmod::PutF32(netmod::Proto::A, out, f);
    return out;
}

// The frames the reader's cutter takes from exactly these bytes: one, with
// its command and data, or none.
struct Cut {
    uint16_t command = 0;
    std::string data;
};
std::optional<Cut> OneFrame(std::string_view bytes) {
    std::vector<uint8_t> buf(bytes.begin(), bytes.end());
    uint32_t frames = 0;
    if (buf.size() <= 27 || RI_CutFrames(nullptr, buf.data(), buf.size(), 0, &frames) != 0 || frames != 1)
        return std::nullopt;
    const size_t dataLen = size_t(uint8_t(bytes[4])) | size_t(uint8_t(bytes[5])) << 8;
    return Cut{uint16_t(uint8_t(bytes[6]) | uint8_t(bytes[7]) << 8), std::string(bytes.substr(8, dataLen))};
}

TEST(RiReplyForms, ScanAndAuxiliaryPackets) {
    auto scan = std::make_unique<ScanPacket>();
    auto read = [&](std::string_view bytes) -> std::optional<Values> {
        const auto cut = OneFrame(bytes);
        if (!cut) return std::nullopt;
        const auto* data = reinterpret_cast<const uint8_t*>(cut->data.data());
        const auto len = uint32_t(cut->data.size());
        if (cut->command == kScan) {
            if (!RI_DecodeScanPacket(data, len, scan.get())) return std::nullopt;
            Values v = {double(scan->counter), scan->period, scan->xFrom, scan->xTo, double(scan->n)};
            v.insert(v.end(), scan->samples, scan->samples + scan->n);
            return v;
        }
        AuxPacket aux{};
        if (cut->command != kAux || !RI_DecodeAuxPacket(data, len, &aux)) return std::nullopt;
        return Values{double(aux.counter), aux.period, aux.values[0], aux.values[1], aux.values[2], aux.values[3]};
    };
    // The frame's CRC covers the header and the data's whole words; the
    // samples are the data's whole words behind the four of the header.
    const std::string samples = Packet({9}, {20, 0, 3, 1.5f, -2.5f, 100, 0.125f});
    vtest::ExpectReplyForms(
        "DUNOK-RI and VANTU-RI packets",
        std::vector<Form>{
            {netmod::EncodeA(netmod::kMagicReplyA, 1, kScan, samples), Values{9, 20, 0, 3, 4, 1.5, -2.5, 100, 0.125},
             "a scan of four samples"},
            {netmod::EncodeA(netmod::kMagicReplyA, 1, kScan, samples + "\x01\x02"),
             Values{9, 20, 0, 3, 4, 1.5, -2.5, 100, 0.125},
             "a scan with two bytes behind its last sample: outside the CRC, and read by nothing"},
            {netmod::EncodeA(netmod::kMagicReplyA, 2, kAux, Packet({4}, {1000, 25.5f, 31.25f, 0, 0})),
             Values{4, 1000, 25.5, 31.25, 0, 0}, "the temperatures A and B"},
            {netmod::EncodeA(netmod::kMagicReplyA, 2, kAux, Packet({4}, {1000, 25.5f, 31.25f, 0})), std::nullopt,
             "an auxiliary packet of five words"},
        },
        read);
}

}  // namespace ri_reply_forms
