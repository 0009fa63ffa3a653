// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, register started at
// 0xFFFFFFFF, result complemented), folded by zlib. The checksum of the
// program's own container files.
//
// The accumulator is a u32 owned by the caller, so a checksum can be built
// over data that arrive in pieces: Init, Update as often as needed, Final.
#pragma once

#include <cstdint>
#include <cstdio>

// Sets the accumulator to 0xFFFFFFFF. 1, or 0 for a null accumulator.
int CRC_Init(uint32_t* accumulator);
// Sets the accumulator to a given register value. 1, or 0 for null.
int CRC_Set(uint32_t* accumulator, uint32_t value);
// Folds len bytes in. 1, or 0 when the accumulator or data is null.
int CRC_Update(uint32_t* accumulator, const void* data, uint32_t len);
// Complements the register, leaving the checksum in it. 1, or 0 for null.
int CRC_Final(uint32_t* accumulator);
// The register as it would be after n zero bytes. The register is linear in
// what was folded in, so bytes may be checked apart from the rest: the
// register of a run folded from 0, shifted by the number of bytes that
// follow the run, XORed into the register of everything else (the run's
// place shifted over in the same way) gives the register of the whole.
uint32_t CRC_Shift(uint32_t accumulator, uint64_t n);

// The CRC-32 of the next n bytes of an open file from its current position,
// n cut to what is left before the end; 0 for a null stream or n = 0. The
// file position is put back where it was.
uint32_t CRC_FileRange(FILE* stream, uint32_t n);
// The CRC-32 of a whole file (path as bytes); 0 when it cannot be opened.
uint32_t CRC_File(const char* path);
