// The packets the frame-A detectors push, read whole or not at all: each
// frame of a status, signal or spectrum packet reads into its records as it
// should, and each copy of it cut, with a byte dropped or a byte replaced
// by one of another value reads the same or fails. The frame's CRC tells
// every damage of the words it covers; the bytes behind the last whole
// word are the protocol's own blind spot, listed where a packet ends in
// them (support/reply_forms.h prints the sweep).
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/nvda7000.h"
#include "drivers/frame_a/nvdc7000.h"
#include "drivers/frame_a/nvdr7000.h"
#include "sim/netmod/frames.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace frame_a_reply_forms {

using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;
namespace netmod = vsim::netmod;

const std::string kTail = "the frame-A CRC takes whole 32-bit words only: the last point's bytes behind them are not covered";

// A detector of a row, its signals built, as its reader thread holds it.
struct Detector {
    explicit Detector(int (*create)(DeviceContext*, int)) : dev(DEV_Create(create)) {
        if (dev) DEV_BuildSignals(dev);
    }
    ~Detector() {
        if (dev) DEV_Free(dev);
    }
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;
    DeviceContext* dev;
};

// A record's value: its number, its word or the first word of its block.
double Value(const DeviceContext* dev, int i) {
    const ParamRecord& r = dev->params[i];
    if (r.type == DVT_DOUBLE) return r.val.d;
    if ((r.type == DVT_BLOB || r.type == DVT_UINT64) && r.val.blob.data && r.val.blob.len >= 4) {
        uint32_t w = 0;
        std::memcpy(&w, r.val.blob.data, 4);
        return w;
    }
    return r.val.u;
}

// The frame's command and data when the library takes these bytes as one
// whole reply frame.
struct Packet {
    uint16_t cmd;
    std::string data;
};
std::optional<Packet> Take(std::string_view b) {
    if (DLA_CheckFrame(b.data(), uint16_t(b.size()), DLA_MAX_DATA) != 0) return std::nullopt;
    const size_t dataLen = size_t(uint8_t(b[4])) | size_t(uint8_t(b[5])) << 8;
    if (dataLen + 12 != b.size()) return std::nullopt;
    return Packet{uint16_t(uint8_t(b[6]) | uint8_t(b[7]) << 8), std::string(b.substr(8, dataLen))};
}

std::string Le(std::initializer_list<std::pair<uint64_t, int>> fields) {
    std::string out;
    for (auto [v, bytes] : fields) netmod::PutLe(out, v, bytes);
    return out;
}

std::string Floats(std::initializer_list<float> values) {
    std::string out;
    for (float v : values) netmod::PutF32(netmod::Proto::A, out, v);
    return out;
}

std::string Frame(uint16_t cmd, const std::string& data) { return netmod::EncodeA(netmod::kMagicReplyA, 0, cmd, data); }

TEST(FrameAReplyForms, ConductivityDetectorPackets) {
    Detector d(NVDC_Create);
    ASSERT_NE(d.dev, nullptr);
    // The packet's records, set to a value no packet gives before it is read.
    auto read = [&](std::vector<int> records, bool spectrum) {
        return [&d, records, spectrum](std::string_view bytes) -> std::optional<Values> {
            const auto p = Take(bytes);
            if (!p) return std::nullopt;
            for (int i : records)
                if (d.dev->params[i].type == DVT_DOUBLE) d.dev->params[i].val.d = -777;
            if (ADET_DispatchPacket(d.dev, 0, p->cmd, uint16_t(p->data.size()),
                                    reinterpret_cast<const uint8_t*>(p->data.data()), 1000) != 0)
                return std::nullopt;
            Values v;
            for (int i : records) v.push_back(Value(d.dev, i));
            if (spectrum) {
                const AdetState* s = ADET_State(d.dev);
                v.insert(v.end(), {double(s->specIndex), double(s->specCount)});
                v.insert(v.end(), s->spectrum + s->specIndex, s->spectrum + s->specIndex + s->specCount);
            }
            return v;
        };
    };
    // Status: state, subscription, errors, warnings, flags, inputs and output.
    std::string status(40, '\0');
    status[1] = 3;
    status[3] = 0x07;
    status.replace(4, 4, Le({{0x80000001u, 4}}));
    status.replace(8, 2, Le({{0x0102, 2}}));
    status.replace(10, 2, Le({{0x0304, 2}}));
    status.replace(14, 2, Le({{0x12, 2}}));
    vtest::ExpectReplyForms(
        "NVDC7000 status packet",
        std::vector<Form>{{Frame(ADET_PKT_STATUS, status), Values{3, 0x80000001u, 0x0102, 0x0304, 2, 1},
                           "state 3, two error bits, inputs and the output"},
                          {Frame(ADET_PKT_STATUS, status.substr(0, 36)), std::nullopt, "four bytes short"}},
        read({ADET_STATUS, ADET_ERRORS, ADET_WARNINGS, ADET_FLAGS, ADET_DIG_IN, ADET_DIG_OUT}, false));
    const std::string signal = Le({{100, 2}, {0, 2}}) + Floats({12.5f, 25.25f, -3, 0.5f, 0, 1});
    vtest::ExpectReplyForms(
        "NVDC7000 signal packet",
        std::vector<Form>{{Frame(ADET_PKT_SIGNAL, signal), Values{12.5, 25.25, -3, 0.5, 0, 1}, "six signals"},
                          {Frame(ADET_PKT_SIGNAL, signal.substr(0, 24)), std::nullopt, "a signal short"}},
        read({ADET_SIGNAL0, ADET_SIGNAL0 + 1, ADET_SIGNAL0 + 2, ADET_SIGNAL0 + 3, ADET_SIGNAL0 + 4,
              ADET_SIGNAL0 + 5},
             false));
    // Spectrum: sequence, time, first point, count, temperature, the points.
    auto spectrum = [](uint16_t first, std::initializer_list<uint16_t> points) {
        std::string data = Le({{0, 2}, {50, 2}, {first, 2}, {points.size(), 2}}) + Floats({30.5f});
        for (uint16_t p : points) netmod::PutLe(data, p, 2);
        return data;
    };
    vtest::ExpectReplyForms(
        "NVDC7000 spectrum packet",
        std::vector<Form>{
            {Frame(ADET_PKT_SPECTRUM, spectrum(10, {100, 200})), Values{30.5, 10, 2, 100, 200}, "two points"},
            {Frame(ADET_PKT_SPECTRUM, spectrum(10, {100, 200, 300})), Values{30.5, 10, 3, 100, 200, 300},
             "three points: the last one behind the last whole word",
             {{Change::Replace, std::string("\x2C\x01", 2), kTail}}},
            {Frame(ADET_PKT_SPECTRUM, spectrum(1023, {1, 2})), std::nullopt, "past the 1024 points"},
        },
        read({ADET_SIGNAL0 + 1}, true));
}

TEST(FrameAReplyForms, RefractiveIndexDetectorSignal) {
    Detector d(NVDR_Create);
    ASSERT_NE(d.dev, nullptr);
    const std::string signal = Le({{100, 2}, {0, 2}}) + Floats({1234.5f, 35, 812, 0.25f, 0, 0});
    vtest::ExpectReplyForms(
        "NVDR7000 signal packet",
        std::vector<Form>{{Frame(ADET_PKT_SIGNAL, signal), Values{1234.5, 35, 812, 0.25}, "four signals"}},
        [&](std::string_view bytes) -> std::optional<Values> {
            const auto p = Take(bytes);
            if (!p) return std::nullopt;
            for (int i = 0; i < 4; ++i) d.dev->params[ADET_SIGNAL0 + i].val.d = -777;
            if (ADET_DispatchPacket(d.dev, 0, p->cmd, uint16_t(p->data.size()),
                                    reinterpret_cast<const uint8_t*>(p->data.data()), 1000) != 0)
                return std::nullopt;
            Values v;
            for (int i = 0; i < 4; ++i) v.push_back(Value(d.dev, ADET_SIGNAL0 + i));
            return v;
        });
}

TEST(FrameAReplyForms, DiodeArrayDetectorPackets) {
    Detector d(NVDA_Create);
    ASSERT_NE(d.dev, nullptr);
    auto dispatch = [&](std::string_view bytes) {
        const auto p = Take(bytes);
        return p && NVDA_DispatchStreamFrame(d.dev, 0, p->cmd, uint16_t(p->data.size()),
                                             reinterpret_cast<const uint8_t*>(p->data.data()), 1000) == 0;
    };
    std::string channels = Le({{1, 4}, {100, 2}, {1, 1}, {0, 1}});
    for (int k = 0; k < 8; ++k) netmod::PutLe(channels, 254 + k, 2);
    channels += std::string(4, '\0') + Floats({1.5f, -2, 3, 4, 5, 6, 7, 8.25f, 0, 0});
    vtest::ExpectReplyForms("NVDA7000 channel packet",
                            std::vector<Form>{{Frame(NVDA_CMD_CHANNELS, channels), Values{1.5, -2, 3, 8.25},
                                               "eight channels"}},
                            [&](std::string_view bytes) -> std::optional<Values> {
                                for (int i = 0; i < 8; ++i) d.dev->params[NVDA_ABS_A + i].val.d = -777;
                                if (!dispatch(bytes)) return std::nullopt;
                                return Values{Value(d.dev, NVDA_ABS_A), Value(d.dev, NVDA_ABS_A + 1),
                                              Value(d.dev, NVDA_ABS_A + 2), Value(d.dev, NVDA_ABS_A + 7)};
                            });
    const std::string spectrum = Le({{1, 4}, {500, 2}, {0, 1}, {0, 1}}) + Floats({200, 202, 0.5f, -1, 2.25f});
    vtest::ExpectReplyForms(
        "NVDA7000 spectrum packet",
        std::vector<Form>{{Frame(NVDA_CMD_SPECTRUM, spectrum), Values{3, 200, 0.5, 201, -1, 202, 2.25},
                           "three points from 200 nm"},
                          {Frame(NVDA_CMD_SPECTRUM, spectrum.substr(0, 24)), std::nullopt, "a point short"}},
        [&](std::string_view bytes) -> std::optional<Values> {
            if (!dispatch(bytes)) return std::nullopt;
            const NvdaState* s = NVDA_State(d.dev);
            Values v = {double(s->specPoints)};
            for (uint32_t i = 0; i < s->specPoints; ++i) v.insert(v.end(), {s->specX[i], s->specY[i]});
            return v;
        });
}

}  // namespace frame_a_reply_forms
