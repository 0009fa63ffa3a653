// Every frame the pressure gauge streams, read whole or not at all: each
// frame reads as it should, and each copy of it cut, with a byte dropped or
// a byte replaced by one of another value reads the same or fails. The
// frames are made here as frame protocol A makes them, and their CRC-32 tells
// every such damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/virtual/pressure_gauge.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace gauge_reply_forms {

using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;

void Put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v & 0xFFFF));
    Put16(s, uint16_t(v >> 16));
}

// The frame-A CRC: CRC-32 with polynomial 0x04C11DB7, start 0xFFFFFFFF, no
// reflection and no final XOR, over the frame's whole little-endian words,
// each fed most-significant byte first.
uint32_t FrameCrc(const std::string& bytes) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t w = 0; w + 4 <= bytes.size(); w += 4) {
        for (int k = 3; k >= 0; --k) {
            crc ^= uint32_t(uint8_t(bytes[w + size_t(k)])) << 24;
            for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        }
    }
    return crc;
}

// A reply frame: the magic 0x98E1, the sequence, the data length and the
// command (register 290 for the stream), the data, the CRC; all
// little-endian.
std::string FrameA(uint16_t magic, uint16_t command, const std::string& data) {
    std::string f;
    Put16(f, magic);
    Put16(f, 0);
    Put16(f, uint16_t(data.size()));
    Put16(f, command);
    f += data;
    Put32(f, FrameCrc(f));
    return f;
}

// A stream frame's data: the 24-byte status header (state, rate index,
// pressure unit, the error, warning and flag words, the samples' rate index,
// the first sample's counter), then the samples as little-endian singles.
std::string StreamData(uint8_t state, uint32_t flags, uint32_t counter, const std::vector<float>& samples) {
    std::string d = {char(state), char(2), char(0), char(0)};
    Put32(d, 0);
    Put32(d, 0);
    Put32(d, flags);
    d += std::string{char(2), char(0), char(0), char(0)};
    Put32(d, counter);
    for (float v : samples) {
        uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        Put32(d, bits);
    }
    return d;
}

TEST(GaugeReplyForms, StreamFrames) {
    std::string query;
    Put16(query, 0xF1CD);
    Put16(query, 0);
    Put16(query, 0);
    Put16(query, 0x0900);
    EXPECT_EQ(FrameCrc(query), 0xDFA838F9u) << "the module query request of frame protocol A";

    std::unique_ptr<DeviceContext, int (*)(DeviceContext*)> dev{DEV_Create(BRV_Create), DEV_Free};
    ASSERT_NE(dev, nullptr);
    double now = 1000;
    // As the reader takes it: the frame the scanner finds at the start of the
    // bytes, then the gauge's handling of it. The reading: state, inputs,
    // output and the last sample.
    auto stream = [&](std::string_view r) -> std::optional<Values> {
        const auto* bytes = reinterpret_cast<const uint8_t*>(r.data());
        if (DLA_ScanCheck(bytes, r.size(), nullptr) != long(r.size())) return std::nullopt;
        DeviceContext* d = dev.get();
        d->params[BRV_PRESSURE].val.d = -777;
        if (BRV_HandleFrame(d, bytes, uint32_t(r.size()), now += 1000) != 0) return std::nullopt;
        return Values{double(d->params[BRV_STATUS].val.u), double(d->params[BRV_INPUTS].val.u),
                      double(d->params[BRV_DOUT].val.u), d->params[BRV_PRESSURE].val.d};
    };
    const uint32_t input1 = 1u << 21, output = 1u << 20;
    vtest::ExpectReplyForms("BAROVEL1 stream",
                            std::vector<Form>{
                                {FrameA(0x98E1, 290, StreamData(4, input1, 100, {1.5f, 2.25f})),
                                 Values{4, 1, 0, 2.25}, "ready, input 1, two samples"},
                                {FrameA(0x98E1, 290, StreamData(2, output, 102, {-0.5f})), Values{2, 0, 1, -0.5},
                                 "not ready, the output high, one sample"},
                            },
                            stream);
}

}  // namespace gauge_reply_forms
