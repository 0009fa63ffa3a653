// Arbitrary bytes as the NVP7000's status reply, pressure FIFO reply and
// learn-table reply, and as a learn-table file, each from an exact-size copy
// so that a read past the input is caught. A status decodes from 36 bytes
// on; a pressure chunk holds exactly its announced samples; a learn table,
// from the pump or a file, never holds more than 512 points, and a table
// read from a file is written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/nvp7000.h"

namespace {

std::unique_ptr<uint8_t[]> Copy(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    return bytes;
}

void Status(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    NvpStatus s{};
    const int r = NVP_DecodeStatus(bytes.get(), static_cast<uint32_t>(size), &s);
    if ((r == 0) != (size >= NVP_STATUS_BYTES)) __builtin_trap();
}

void Pressure(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    uint8_t buf[DLB_FIFO_HEADER + 2 * NVP_PRESSURE_CHUNK_MAX];
    if (NVP_DecodePressureChunk(bytes.get(), static_cast<uint32_t>(size), buf, sizeof buf) != 0) return;
    const uint32_t count = (uint32_t(buf[2]) << 8) | buf[3];
    if (count > NVP_PRESSURE_CHUNK_MAX || size != 6 + 2 * count) __builtin_trap();
    FifoChunk* c = nullptr;
    if (DLB_DecodeFifoChunk(buf, DLB_FIFO_HEADER + 2 * count, 2 * NVP_PRESSURE_CHUNK_MAX, &c) != 0) __builtin_trap();
}

void LearnReply(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    NvpLearnTable t{};
    if (NVP_DecodeLearnTable(bytes.get(), static_cast<uint32_t>(size), &t) != 0) return;
    if (t.length > NVP_LEARN_POINTS || size != NVP_LEARN_HEAD + 2u * t.length) __builtin_trap();
}

void LearnFile(const uint8_t* data, size_t size) {
    const auto bytes = Copy(data, size);
    NvpLearnTable t{};
    if (NVP_ParseLearnTable(reinterpret_cast<const char*>(bytes.get()), size, &t) != 0) return;
    if (t.length > NVP_LEARN_POINTS) __builtin_trap();
    for (uint32_t i = t.length; i < NVP_LEARN_POINTS; ++i)
        if (t.points[i] != 0) __builtin_trap();
    // What was read is what a save writes and a read gives back, except the
    // pressure and flow, which the file holds with two and three decimals.
    static const std::wstring path =
        (std::filesystem::temp_directory_path() / ("nvp7000_fuzz_" + std::to_string(getpid()) + ".csv")).wstring();
    if (NVP_SaveLearnTableFile(path.c_str(), &t) != 0) return;
    NvpLearnTable back{};
    if (NVP_ReadLearnTableFile(path.c_str(), &back) != 0) __builtin_trap();
    if (back.length != t.length || (back.memIndex != 0) != (t.memIndex != 0) ||
        std::memcmp(back.points, t.points, sizeof t.points) != 0)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    Status(data, size);
    Pressure(data, size);
    LearnReply(data, size);
    LearnFile(data, size);
    return 0;
}
