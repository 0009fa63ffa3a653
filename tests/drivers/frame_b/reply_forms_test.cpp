// The second-generation modules' replies, read whole or not at all: each
// reply frame of a FIFO chunk, an absorbance FIFO block, a pressure chunk
// or a learn table reads as it should, and each copy of it cut, with a byte
// dropped or a byte replaced by one of another value reads the same or
// fails. The frame's CRC covers every byte behind its magic; the counts
// inside the data are held to the reply's own length (support/reply_forms.h
// prints the sweep).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/nvd7000.h"
#include "drivers/frame_b/nvp7000.h"
#include "foundation/byte_order.h"
#include "sim/netmod/frames.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace frame_b_reply_forms {

using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;
namespace netmod = vsim::netmod;

std::string Be(std::initializer_list<std::pair<uint64_t, int>> fields) {
    std::string out;
    for (auto [v, bytes] : fields) netmod::PutBe(out, v, bytes);
    return out;
}

std::string Frame(uint16_t cmd, const std::string& data) { return netmod::EncodeB(netmod::kMagicReplyB, 0, cmd, data); }

// The data of one whole reply frame, as the library takes it.
std::optional<std::string> Data(std::string_view b) {
    if (DLB_CheckFrame(b.data(), uint16_t(b.size())) != 0) return std::nullopt;
    const size_t dataLen = size_t(uint8_t(b[2])) << 8 | size_t(uint8_t(b[3]));
    if (dataLen + 12 != b.size()) return std::nullopt;
    return std::string(b.substr(8, dataLen));
}

TEST(FrameBReplyForms, FifoChunk) {
    // Sequence, count, rate, type (5: signed 16 bits), divisor, offset, samples.
    const std::string chunk = Be({{100, 2}, {3, 2}, {10, 2}, {5, 1}, {0, 1}, {10, 4}, {0, 4}}) +
                              Be({{uint16_t(-25), 2}, {0, 2}, {1234, 2}});
    vtest::ExpectReplyForms(
        "module FIFO chunk",
        std::vector<Form>{{Frame(0x0F00, chunk), Values{100, 3, 10, -2.5, 0, 123.4}, "three samples of 16 bits"},
                          {Frame(0x0F00, chunk.substr(0, chunk.size() - 2)), std::nullopt, "a sample short"}},
        [](std::string_view b) -> std::optional<Values> {
            auto data = Data(b);
            if (!data) return std::nullopt;
            FifoChunk* c = nullptr;
            if (DLB_DecodeFifoChunk(reinterpret_cast<uint8_t*>(data->data()), uint32_t(data->size()), 1000, &c) != 0)
                return std::nullopt;
            double values[500];
            UTL_ConvertSamples(c->count, c->type, DLB_ChunkSamples(c), 1.0 / c->divisor, double(c->offset), values);
            Values v = {double(c->sequence), double(c->count), double(c->rate)};
            v.insert(v.end(), values, values + c->count);
            return v;
        });
}

TEST(FrameBReplyForms, AbsorbanceFifoBlock) {
    std::string block = Be({{7, 2}, {0, 1}, {4, 1}, {2, 2}, {20, 2}});
    netmod::PutF32(netmod::Proto::B, block, 1.25f);
    netmod::PutF32(netmod::Proto::B, block, -0.5f);
    auto out = std::make_unique<NvdFifoBlock>();
    vtest::ExpectReplyForms("NVD7000 absorbance FIFO",
                            std::vector<Form>{{Frame(0x0124, block), Values{7, 2, 20, 1.25, -0.5}, "two samples"},
                                              {Frame(0x0124, block.substr(0, 12)), std::nullopt, "a sample short"}},
                            [&](std::string_view b) -> std::optional<Values> {
                                const auto data = Data(b);
                                if (!data ||
                                    NVD_DecodeFifoBlock(reinterpret_cast<const uint8_t*>(data->data()),
                                                        uint32_t(data->size()), out.get()) != 0)
                                    return std::nullopt;
                                Values v = {double(out->sequence), double(out->count), double(out->rate)};
                                v.insert(v.end(), out->samples, out->samples + out->count);
                                return v;
                            });
}

TEST(FrameBReplyForms, PumpPressureAndLearnTable) {
    const std::string pressure = Be({{9, 2}, {2, 2}, {5, 2}, {uint16_t(-150), 2}, {2500, 2}});
    vtest::ExpectReplyForms(
        "NVP7000 pressure FIFO",
        std::vector<Form>{{Frame(0x0190, pressure), Values{9, 2, 5, -150, 2500}, "two samples in 0.01 MPa"},
                          {Frame(0x0190, pressure.substr(0, 8)), std::nullopt, "a sample short"}},
        [](std::string_view b) -> std::optional<Values> {
            const auto data = Data(b);
            uint8_t buf[DLB_FIFO_HEADER + 2 * NVP_PRESSURE_CHUNK_MAX];
            if (!data || NVP_DecodePressureChunk(reinterpret_cast<const uint8_t*>(data->data()),
                                                 uint32_t(data->size()), buf, sizeof buf) != 0)
                return std::nullopt;
            // The chunk in the module FIFOs' form, decoded as they are.
            const uint32_t count = uint32_t(data->size() - 6) / 2;
            FifoChunk* c = nullptr;
            if (DLB_DecodeFifoChunk(buf, DLB_FIFO_HEADER + 2 * count, 2 * NVP_PRESSURE_CHUNK_MAX, &c) != 0)
                return std::nullopt;
            double values[NVP_PRESSURE_CHUNK_MAX];
            UTL_ConvertSamples(c->count, c->type, DLB_ChunkSamples(c), 1.0, 0.0, values);
            Values v = {double(c->sequence), double(c->count), double(c->rate)};
            v.insert(v.end(), values, values + c->count);
            return v;
        });
    // Memory index, reserved, pressure, flow, two reserved words, length,
    // the points in use.
    const std::string table = Be({{1, 1}, {0, 1}, {1500, 2}, {1000, 4}, {0, 4}, {0, 4}, {3, 2}}) +
                              Be({{uint16_t(-5), 2}, {0, 2}, {7, 2}});
    auto t = std::make_unique<NvpLearnTable>();
    vtest::ExpectReplyForms(
        "NVP7000 learn table",
        std::vector<Form>{{Frame(0x014A, table), Values{1, 1500, 1000, 3, -5, 0, 7}, "three points"},
                          {Frame(0x014A, table.substr(0, table.size() - 2)), std::nullopt, "a point short"}},
        [&](std::string_view b) -> std::optional<Values> {
            const auto data = Data(b);
            if (!data || NVP_DecodeLearnTable(reinterpret_cast<const uint8_t*>(data->data()), uint32_t(data->size()),
                                              t.get()) != 0)
                return std::nullopt;
            Values v = {double(t->memIndex), double(t->pressure), double(t->flow), double(t->length)};
            v.insert(v.end(), t->points, t->points + t->length);
            return v;
        });
}

}  // namespace frame_b_reply_forms
