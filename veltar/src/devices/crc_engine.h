// Checksums of device protocols.
//
// A bit-wise engine for any CRC of 8 to 32 bits given by the usual catalogue
// parameters (width, polynomial without its top bit, initial value, input
// and output reflection, final XOR), and a table-driven 32-bit engine with
// four lookup tables (slicing by four) for the frame protocols of the
// network modules: frame protocol B checksums a frame as a byte string
// (PCRC_ComputeTable), frame protocol A as a run of 32-bit words
// (PCRC_ComputeWords), both with the non-reflected CRC-32 (PCRC_InitCrc32
// mode 1).
#pragma once

#include <cstdint>

struct CrcModel {
    uint32_t width;       // bits, 8 to 32
    uint32_t poly;        // without its top bit
    uint32_t init;        // register start
    uint32_t xorOut;      // final XOR
    uint32_t reflectIn;   // non-zero: input bytes least significant bit first
    uint32_t reflectOut;  // non-zero: register reversed over width bits before the XOR
};

struct Crc32Params {
    uint32_t poly;
    uint32_t init;
    uint32_t xorOut;
    uint32_t reflectIn;
    uint32_t reflectOut;
};

struct Crc32Table {
    uint32_t ready;  // 1 once built
    uint32_t poly;
    uint32_t init;
    uint32_t xorOut;
    uint32_t reflectIn;
    uint32_t reflectOut;
    uint32_t T0[256];
    uint32_t T1[256];
    uint32_t T2[256];
    uint32_t T3[256];
};

// ---- Bit-wise engine: 0 done, -1 for a null model or register, null data
// with a non-zero length, or a width outside 1..32. A length of -1 means up
// to the terminating NUL.
int PCRC_Begin(const CrcModel* model, uint32_t* reg);
int PCRC_Update(const CrcModel* model, uint32_t* reg, const void* data, int len);
int PCRC_Finish(const CrcModel* model, uint32_t* reg);
// Width 0 raised to 1 (result 1), above 32 cut to 32 (result 2); poly, init
// and xorOut masked to width bits. 0, or -1 for null.
int PCRC_Normalize(CrcModel* model);
// Byte count (width + 7) / 8, at most 4, and the CRC with its bytes reversed
// over that count, so that storing the value as it lies in memory sends the
// most significant byte first.
int PCRC_ToBytes(const CrcModel* model, uint32_t crc, uint32_t* value, uint32_t* byteCount);
// Reverses the low n bits (bits above them are kept).
uint32_t PCRC_Reflect(uint32_t value, int n);
uint8_t PCRC_Reflect8(uint8_t value);
uint32_t PCRC_Reflect32(uint32_t value);
// Computes the catalogue check values of a few models; always 0.
int PCRC_SelfTest();

// ---- Table engine --------------------------------------------------------
// params NULL: the standard reflected CRC-32. 0, or -1 for a null table.
int PCRC_BuildTable(Crc32Table* table, const Crc32Params* params);
int PCRC_InitTable(Crc32Table* table, const Crc32Params* params);
int PCRC_InitTableWith(Crc32Table* table, uint32_t poly, uint32_t init, uint32_t xorOut, uint32_t reflectIn,
                       uint32_t reflectOut);
// Mode 1: 0x04C11DB7, init 0xFFFFFFFF, not reflected, final XOR 0 (the frame
// protocols); otherwise the standard reflected CRC-32.
int PCRC_InitCrc32(Crc32Table* table, int mode);
int PCRC_IsTableReady(const Crc32Table* table);
uint32_t PCRC_TableInitValue(const Crc32Table* table);
// The new register (no final step); len -1: NUL-terminated. A null or unbuilt
// table, or null data, leaves the register as it is.
uint32_t PCRC_UpdateTable(const Crc32Table* table, uint32_t reg, const void* data, int len);
uint32_t PCRC_FinishTable(const Crc32Table* table, uint32_t reg);
uint32_t PCRC_ComputeTable(const Crc32Table* table, const void* data, int len);
// Over byteCount / 4 whole words taken as numbers (a remainder is ignored).
uint32_t PCRC_ComputeWords(const Crc32Table* table, const uint32_t* words, uint32_t byteCount);
void PCRC_TableTest();
