/*
 * Turns packed blocks of raw samples into calibrated doubles. The type code picks both the element
 * width and the way its bytes are read, so swapping and converting step through a block alike.
 * Swapping works in place and must come first, once per block, since a second pass restores the
 * old order. No state is kept between calls.
 */
#include "foundation/byte_order.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Bytes of one element of the type; unlisted codes count as unsigned bytes.
size_t ElementSize(int type) {
    switch (type) {
    case SMP_U16:
    case SMP_I16:
        return 2;
    case SMP_U32:
    case SMP_I32:
    case SMP_F32:
        return 4;
    case SMP_U64:
    case SMP_I64:
    case SMP_F64:
        return 8;
    default:
        return 1;
    }
}

// Frames are packed: elements need not be aligned, so read through memcpy.
template <typename T>
T Load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

double RawValue(int type, const unsigned char* p) {
    switch (type) {
    case SMP_U16: return Load<uint16_t>(p);
    case SMP_U32: return Load<uint32_t>(p);
    case SMP_U64: {
        // Taken through the signed value as the devices' software does, so
        // the top half of the range keeps its rounding and stays positive.
        const auto raw = Load<int64_t>(p);
        double v = static_cast<double>(raw);
        // Adding 2^64 undoes the signed reading: the bytes of 2^63 load as -2^63 and come out as
        // 2^63.
        if (raw < 0) v += 18446744073709551616.0;
        return v;
    }
    case SMP_I8: return Load<int8_t>(p);
    case SMP_I16: return Load<int16_t>(p);
    case SMP_I32: return Load<int32_t>(p);
    case SMP_I64: return static_cast<double>(Load<int64_t>(p));
    case SMP_F32: return Load<float>(p);
    case SMP_F64: return Load<double>(p);
    default: return Load<uint8_t>(p);
    }
}

}  // namespace

int UTL_SwapSampleBytes(UINT count, int type, int swap, void* block) {
    if (!block) return -1;
    const size_t size = ElementSize(type);
    if (!swap || size == 1) return 0;
    auto* p = static_cast<unsigned char*>(block);
    for (UINT i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
    return 0;
}

int UTL_ConvertSamples(UINT count, int type, const void* block, double scale, double offset, double* out) {
    if (!block || !out) return -1;
    const size_t size = ElementSize(type);
    const auto* p = static_cast<const unsigned char*>(block);
    // out needs room for count doubles and must not overlap a block of narrower elements, as
    // out[0] would overwrite samples not yet read.
    for (UINT i = 0; i < count; ++i) out[i] = RawValue(type, p + i * size);
    // With scale 0.5 and offset 100, a raw 300 becomes 100. A NaN scale or offset fails the test,
    // so it reaches the results.
    if (!(scale == 1.0 && offset == 0.0))
        for (UINT i = 0; i < count; ++i) out[i] = scale * (out[i] - offset);
    return 0;
}

int UTL_ConvertSample(UINT index, int type, const void* block, double scale, double offset, double* out) {
    if (!block) return -1;
    // The index is widened before multiplying; in 32 bits, 0x20000000 * 8 would wrap to 0.
    const auto* p = static_cast<const unsigned char*>(block) + static_cast<size_t>(index) * ElementSize(type);
    const double v = scale * (RawValue(type, p) - offset);
    if (out) *out = v;
    return 0;
}

// 0x11223344 becomes 0x44332211.
DWORD UTL_ByteSwap32(DWORD value) {
    return ((value & 0x000000FFu) << 24) | ((value & 0x0000FF00u) << 8) | ((value & 0x00FF0000u) >> 8) |
           ((value & 0xFF000000u) >> 24);
}

WORD UTL_Checksum16(const BYTE* bytes, UINT count) {
    // A count of 260 covers 4 bytes; 256 covers none and returns 0xFFFF.
    const UINT n = count & 0xFFu;
    WORD value = 0xFFFF;
    if (!bytes) return value;
    for (UINT i = 0; i < n; ++i) {
        value ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            value >>= 1;
            if (value & 1) value ^= 0xA001;
        }
    }
    return value;
}
