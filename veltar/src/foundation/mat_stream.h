// Streaming MAT-file writer: MAT-file Level 5 elements written straight into
// an open file, for recorders that learn the length of their data only at
// the end. A recorder writes the header, a struct of its settings and the
// header of a growing array (0 columns), remembers the position before that
// array header (ftello), appends its samples column by column, then seeks
// back and writes the header again with the final column count and no data.
// Nothing is held in memory; everything is little-endian.
//
// Results: 0, or -1 with errno set: EINVAL for a missing file, descriptor or
// name or a type code outside the table; EFBIG when an element would not fit
// its 32-bit size field; the write's own errno (ENOSPC on a full disk) when
// the file refuses the bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

// Type codes of MatArrayDesc.
enum : uint32_t {
    MAT_TC_INT8 = 1,
    MAT_TC_UINT8 = 2,
    MAT_TC_INT16 = 3,
    MAT_TC_UINT16 = 4,
    MAT_TC_INT32 = 5,
    MAT_TC_UINT32 = 6,
    MAT_TC_SINGLE = 7,
    MAT_TC_DOUBLE = 9,
    MAT_TC_CHAR8 = 10,    // character array of bytes
    MAT_TC_CHAR16 = 11,   // character array of UTF-16 units (char16_t data)
    MAT_TC_INT64 = 12,
    MAT_TC_UINT64 = 13,
    MAT_TC_UTF8 = 16,
    MAT_TC_UTF16 = 17,    // char16_t data
    MAT_TC_UTF32 = 18,
};

// One array: rows x columns values of the type, column after column.
struct MatArrayDesc {
    uint32_t type;
    const char* name;    // nullptr: the next automatic name "item<n>"
    uint32_t rows;
    uint32_t columns;
    const void* data;    // nullptr: only the element's header is written
};

// Names arrays and struct fields given without a name ("item%d"); starts at
// 1 and counts across every file the program writes.
extern std::atomic<int> MAT_ItemCounter;

// The 128-byte file header at the current position (creator nullptr gives
// "MAT2_Write", version nullptr "1.0").
int MAT_WriteStreamHeader(FILE* file, const char* creator, const char* version);
int MAT_WriteArray(FILE* file, const MatArrayDesc* desc);
int MAT_WriteDoubleArray(FILE* file, const char* name, uint32_t rows, uint32_t columns, const double* data);
// A 1 x 1 struct whose fields are the given arrays; field names are cut to
// 15 characters.
int MAT_WriteStruct(FILE* file, const char* name, uint32_t fieldCount, const MatArrayDesc* fields);

// Wide text as UTF-16 units for the types 11 and 17 (wide characters are 4
// bytes here): length characters of text, surrogate pairs outside the BMP,
// U+FFFD for values that are no character. Returns a malloc'd buffer (free
// it with free) and its unit count in *units; nullptr when memory runs out
// or an argument is missing.
char16_t* MAT_WideToUtf16Alloc(const wchar_t* text, size_t length, uint32_t* units);
