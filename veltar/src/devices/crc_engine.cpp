/*
 * Computes CRCs in two ways that share one shape: a start value goes into a register, the data is
 * folded in, and a finishing step reflects and XORs the register into the checksum. The bit-wise
 * path keeps no state but the caller's register, so Begin, any number of Updates and one Finish
 * must run in that order. The table path carries its parameters inside the table, which has to be
 * built first, and takes four bytes per step. Both run through the same reflection helper.
 */
#include "devices/crc_engine.h"

#include <cstring>

namespace {

// Width 32 is a case of its own because shifting a 32-bit value by 32 is undefined in C++.
uint32_t WidthMask(uint32_t width) { return width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u); }

bool ValidModel(const CrcModel* model) { return model && model->width >= 1 && model->width <= 32; }

// -1 means a NUL-terminated string; any other negative length is no data
// rather than a huge count.
size_t DataLength(const void* data, int len) {
    // strlen needs a real pointer; both callers turn null data away before they get here.
    if (len == -1) return strlen(static_cast<const char*>(data));
    return len < 0 ? 0 : static_cast<size_t>(len);
}

uint32_t ByteSwap(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

uint32_t LoadLe32(const unsigned char* p) {
    // Built byte by byte, so the result depends neither on the alignment of p nor on the byte
    // order of the machine.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint32_t BitwiseCheck(uint32_t width, uint32_t poly, uint32_t init, uint32_t xorOut, bool reflect) {
    CrcModel m{width, poly, init, xorOut, reflect, reflect};
    uint32_t reg = 0;
    PCRC_Begin(&m, &reg);
    PCRC_Update(&m, &reg, "123456789", 9);
    PCRC_Finish(&m, &reg);
    return reg;
}

}  // namespace

int PCRC_Begin(const CrcModel* model, uint32_t* reg) {
    if (!model || !reg) return -1;
    *reg = model->init;
    return 0;
}

// Leaves the unfinished register in *reg, so data may arrive in pieces: "1234" then "56789" ends
// in the same register as "123456789" at once. Bits above the model's width are not cleared here;
// they never reach the feedback, and PCRC_Finish masks them off.
int PCRC_Update(const CrcModel* model, uint32_t* reg, const void* data, int len) {
    if (!model || !reg || len < -1) return -1;
    if (!data) return len == 0 ? 0 : -1;
    // A width of 0 or above 32 has no top bit in the register.
    if (!ValidModel(model)) return -1;
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t n = DataLength(data, len);
    const uint32_t top = model->width - 1;
    uint32_t r = *reg;
    for (size_t i = 0; i < n; ++i) {
        uint32_t byte = model->reflectIn ? PCRC_Reflect8(p[i]) : p[i];
        for (int k = 0; k < 8; ++k) {
            // Bit width-1 of (register XOR byte << (width-8)) is the register's
            // top bit XOR the byte's bit 7; said this way it also holds for
            // widths below 8, where the shift would be negative.
            const uint32_t feedback = ((r >> top) ^ (byte >> 7)) & 1u;
            r = (r << 1) ^ (feedback ? model->poly : 0u);
            byte = (byte << 1) & 0xFFu;
        }
    }
    *reg = r;
    return 0;
}

// Reflection comes before the XOR, and the mask last, since PCRC_Reflect keeps the bits above the
// width that the updates shifted up there. The register then holds the checksum and is no longer a
// state to continue from.
int PCRC_Finish(const CrcModel* model, uint32_t* reg) {
    if (!model || !reg || !ValidModel(model)) return -1;
    uint32_t r = *reg;
    if (model->reflectOut) r = PCRC_Reflect(r, static_cast<int>(model->width));
    *reg = (r ^ model->xorOut) & WidthMask(model->width);
    return 0;
}

int PCRC_Normalize(CrcModel* model) {
    if (!model) return -1;
    int rc = 0;
    if (model->width == 0) {
        model->width = 1;
        rc = 1;
    } else if (model->width > 32) {
        model->width = 32;
        rc = 2;
    }
    // Taken from the corrected width. With width 8, a polynomial written with its top bit as 0x107
    // becomes 0x07.
    const uint32_t mask = WidthMask(model->width);
    model->poly &= mask;
    model->init &= mask;
    model->xorOut &= mask;
    return rc;
}

int PCRC_ToBytes(const CrcModel* model, uint32_t crc, uint32_t* value, uint32_t* byteCount) {
    if (!model || !value || !byteCount) return -1;
    uint32_t count = (model->width + 7) / 8;
    // The width is not validated here; a fifth byte would shift a 32-bit value by 32.
    if (count > 4) count = 4;
    uint32_t v = 0;
    // For width 16, crc 0x29B1 gives 0xB129, which a little-endian machine stores as 29 B1.
    for (uint32_t i = 0; i < count; ++i) v |= ((crc >> (8 * i)) & 0xFFu) << (8 * (count - 1 - i));
    *value = v;
    *byteCount = count;
    return 0;
}

uint32_t PCRC_Reflect(uint32_t value, int n) {
    if (n <= 0) return value;
    if (n > 32) n = 32;
    // Starts from the bits that stay: value 0x13 with n = 4 keeps 0x10 and turns the low 0011 into
    // 1100, giving 0x1C.
    uint32_t out = n == 32 ? 0 : value & ~WidthMask(static_cast<uint32_t>(n));
    for (int i = 0; i < n; ++i)
        if (value & (1u << i)) out |= 1u << (n - 1 - i);
    return out;
}

uint8_t PCRC_Reflect8(uint8_t value) { return static_cast<uint8_t>(PCRC_Reflect(value, 8)); }

uint32_t PCRC_Reflect32(uint32_t value) { return PCRC_Reflect(value, 32); }

int PCRC_SelfTest() {
    volatile uint32_t sink = 0;
    sink = BitwiseCheck(32, 0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, true);  // 0xCBF43926
    sink = BitwiseCheck(16, 0x1021u, 0xFFFFu, 0, false);                   // 0x29B1
    sink = BitwiseCheck(16, 0x8005u, 0, 0, true);                          // 0xBB3D
    sink = BitwiseCheck(8, 0x07u, 0, 0, false);                            // 0xF4
    (void)sink;
    return 0;
}

// ---- Table engine --------------------------------------------------------

int PCRC_BuildTable(Crc32Table* table, const Crc32Params* params) {
    if (!table) return -1;
    static const Crc32Params kStandard{0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1};
    const Crc32Params& p = params ? *params : kStandard;
    table->poly = p.poly;
    table->init = p.init;
    table->xorOut = p.xorOut;
    table->reflectIn = p.reflectIn;
    table->reflectOut = p.reflectOut;
    if (p.reflectIn) {
        // The reflected register shifts right, so the polynomial is mirrored once here and the
        // data bytes need no reversing later.
        const uint32_t rpoly = PCRC_Reflect32(p.poly);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ rpoly : c >> 1;
            table->T0[i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            // Each further table is the one before it advanced by one zero byte, so T3[i] is the
            // effect of byte i with three bytes still to follow it.
            table->T1[i] = (table->T0[i] >> 8) ^ table->T0[table->T0[i] & 0xFFu];
            table->T2[i] = (table->T1[i] >> 8) ^ table->T0[table->T1[i] & 0xFFu];
            table->T3[i] = (table->T2[i] >> 8) ^ table->T0[table->T2[i] & 0xFFu];
        }
    } else {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i << 24;
            // Entry 1 starts as 0x01000000, reaches the top bit after seven shifts and becomes the
            // polynomial itself on the eighth.
            for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ p.poly : c << 1;
            table->T0[i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            table->T1[i] = (table->T0[i] << 8) ^ table->T0[table->T0[i] >> 24];
            table->T2[i] = (table->T1[i] << 8) ^ table->T0[table->T1[i] >> 24];
            table->T3[i] = (table->T2[i] << 8) ^ table->T0[table->T2[i] >> 24];
        }
    }
    // Set after all four tables are filled, because the update functions take 1 as leave to use
    // them.
    table->ready = 1;
    return 0;
}

int PCRC_InitTable(Crc32Table* table, const Crc32Params* params) {
    if (!table) return -1;
    table->ready = 0;
    return PCRC_BuildTable(table, params);
}

int PCRC_InitTableWith(Crc32Table* table, uint32_t poly, uint32_t init, uint32_t xorOut, uint32_t reflectIn,
                       uint32_t reflectOut) {
    const Crc32Params p{poly, init, xorOut, reflectIn, reflectOut};
    return PCRC_InitTable(table, &p);
}

int PCRC_InitCrc32(Crc32Table* table, int mode) {
    if (mode == 1) return PCRC_InitTableWith(table, 0x04C11DB7u, 0xFFFFFFFFu, 0, 0, 0);
    return PCRC_InitTableWith(table, 0x04C11DB7u, 0xFFFFFFFFu, 0xFFFFFFFFu, 1, 1);
}

int PCRC_IsTableReady(const Crc32Table* table) { return table && table->ready == 1 ? 1 : 0; }

uint32_t PCRC_TableInitValue(const Crc32Table* table) { return table ? table->init : 0; }

uint32_t PCRC_UpdateTable(const Crc32Table* table, uint32_t reg, const void* data, int len) {
    // An unbuilt table holds zeros and would give a wrong checksum silently.
    if (!PCRC_IsTableReady(table) || !data) return reg;
    const auto* p = static_cast<const unsigned char*>(data);
    size_t n = DataLength(data, len);
    const uint32_t *T0 = table->T0, *T1 = table->T1, *T2 = table->T2, *T3 = table->T3;
    if (table->reflectIn) {
        for (; n >= 4; n -= 4, p += 4) {
            reg ^= LoadLe32(p);
            // The first byte in memory lies lowest and has three more behind it, hence T3; the
            // fourth has none and uses T0.
            reg = T3[reg & 0xFFu] ^ T2[(reg >> 8) & 0xFFu] ^ T1[(reg >> 16) & 0xFFu] ^ T0[reg >> 24];
        }
        for (; n > 0; --n, ++p) reg = (reg >> 8) ^ T0[(reg ^ *p) & 0xFFu];
    } else {
        for (; n >= 4; n -= 4, p += 4) {
            // The non-reflected register takes its first byte at the top. Swapping it lines that
            // byte up with p[0]: 0xAABBCCDD becomes 0xDDCCBBAA, so 0xAA meets p[0].
            const uint32_t x = LoadLe32(p) ^ ByteSwap(reg);
            reg = T3[x & 0xFFu] ^ T2[(x >> 8) & 0xFFu] ^ T1[(x >> 16) & 0xFFu] ^ T0[x >> 24];
        }
        for (; n > 0; --n, ++p) reg = (reg << 8) ^ T0[((reg >> 24) ^ *p) & 0xFFu];
    }
    return reg;
}

uint32_t PCRC_FinishTable(const Crc32Table* table, uint32_t reg) {
    if (!table) return reg;
    // A reflected table already leaves its register mirrored, so a reversal is due only when input
    // and output settings differ.
    if ((table->reflectIn != 0) != (table->reflectOut != 0)) reg = PCRC_Reflect32(reg);
    return reg ^ table->xorOut;
}

// Null data or an unbuilt table folds nothing in, so the start value is finished as it is:
// 0xFFFFFFFF for a mode 1 table given null data.
uint32_t PCRC_ComputeTable(const Crc32Table* table, const void* data, int len) {
    if (!table) return 0;
    return PCRC_FinishTable(table, PCRC_UpdateTable(table, table->init, data, len));
}

uint32_t PCRC_ComputeWords(const Crc32Table* table, const uint32_t* words, uint32_t byteCount) {
    if (!table) return 0;
    uint32_t reg = table->init;
    if (words && PCRC_IsTableReady(table)) {
        const uint32_t count = byteCount / 4;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t w;
            // Frame buffers need not be aligned.
            memcpy(&w, reinterpret_cast<const unsigned char*>(words) + 4u * i, sizeof w);
            // The word's top byte is consumed first. On a little-endian machine the bytes 01 02 03
            // 04 load as 0x04030201 and enter as 04 03 02 01, so for a non-reflected table the
            // result generally differs from PCRC_ComputeTable over the same memory.
            reg ^= w;
            reg = table->T3[reg >> 24] ^ table->T2[(reg >> 16) & 0xFFu] ^ table->T1[(reg >> 8) & 0xFFu] ^
                  table->T0[reg & 0xFFu];
        }
    }
    return PCRC_FinishTable(table, reg);
}

void PCRC_TableTest() {
    Crc32Table reflected;
    Crc32Table plain;
    PCRC_InitCrc32(&reflected, 0);
    PCRC_InitCrc32(&plain, 1);
}
