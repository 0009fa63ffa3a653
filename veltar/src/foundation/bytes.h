// Byte-order loads and stores of wire data: integers of 16, 32 and 64 bits
// and IEEE singles and doubles, little- or big-endian, at any byte address.
//
// Frames, packets and stored blocks are read and written through these and
// nothing else: a buffer is never cast to a struct or to a wider integer
// pointer (fields at odd offsets are not aligned for them, and the result
// would depend on the host). Floats travel as their bit patterns through
// std::bit_cast, so a NaN's payload survives a round trip.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "wire floats are IEEE 754");

namespace bytes_detail {

template <typename U>
constexpr U LoadLE(const uint8_t* p) {
    U v = 0;
    for (unsigned i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<U>(p[i]) << (8 * i));
    return v;
}
template <typename U>
constexpr U LoadBE(const uint8_t* p) {
    U v = 0;
    for (unsigned i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | p[i]);
    return v;
}
template <typename U>
constexpr void StoreLE(uint8_t* p, U v) {
    for (unsigned i = 0; i < sizeof(U); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
template <typename U>
constexpr void StoreBE(uint8_t* p, U v) {
    for (unsigned i = 0; i < sizeof(U); ++i) p[i] = static_cast<uint8_t>(v >> (8 * (sizeof(U) - 1 - i)));
}

}  // namespace bytes_detail

// ---- Little-endian ---------------------------------------------------------------------
constexpr uint16_t LoadLE16(const uint8_t* p) { return bytes_detail::LoadLE<uint16_t>(p); }
constexpr uint32_t LoadLE32(const uint8_t* p) { return bytes_detail::LoadLE<uint32_t>(p); }
constexpr uint64_t LoadLE64(const uint8_t* p) { return bytes_detail::LoadLE<uint64_t>(p); }
constexpr float LoadLEF32(const uint8_t* p) { return std::bit_cast<float>(LoadLE32(p)); }
constexpr double LoadLEF64(const uint8_t* p) { return std::bit_cast<double>(LoadLE64(p)); }

constexpr void StoreLE16(uint8_t* p, uint16_t v) { bytes_detail::StoreLE(p, v); }
constexpr void StoreLE32(uint8_t* p, uint32_t v) { bytes_detail::StoreLE(p, v); }
constexpr void StoreLE64(uint8_t* p, uint64_t v) { bytes_detail::StoreLE(p, v); }
constexpr void StoreLEF32(uint8_t* p, float v) { StoreLE32(p, std::bit_cast<uint32_t>(v)); }
constexpr void StoreLEF64(uint8_t* p, double v) { StoreLE64(p, std::bit_cast<uint64_t>(v)); }

// ---- Big-endian ------------------------------------------------------------------------
constexpr uint16_t LoadBE16(const uint8_t* p) { return bytes_detail::LoadBE<uint16_t>(p); }
constexpr uint32_t LoadBE32(const uint8_t* p) { return bytes_detail::LoadBE<uint32_t>(p); }
constexpr uint64_t LoadBE64(const uint8_t* p) { return bytes_detail::LoadBE<uint64_t>(p); }
constexpr float LoadBEF32(const uint8_t* p) { return std::bit_cast<float>(LoadBE32(p)); }
constexpr double LoadBEF64(const uint8_t* p) { return std::bit_cast<double>(LoadBE64(p)); }

constexpr void StoreBE16(uint8_t* p, uint16_t v) { bytes_detail::StoreBE(p, v); }
constexpr void StoreBE32(uint8_t* p, uint32_t v) { bytes_detail::StoreBE(p, v); }
constexpr void StoreBE64(uint8_t* p, uint64_t v) { bytes_detail::StoreBE(p, v); }
constexpr void StoreBEF32(uint8_t* p, float v) { StoreBE32(p, std::bit_cast<uint32_t>(v)); }
constexpr void StoreBEF64(uint8_t* p, double v) { StoreBE64(p, std::bit_cast<uint64_t>(v)); }
