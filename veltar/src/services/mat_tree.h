// MAT-file tree writer: MAT-file Level 5 files built as a tree of arrays and
// structs in memory and written in one go, little-endian, and the MATLAB
// exports of a measured-data record that use it.
//
// Nodes are plain records. Every node starts with a MatNode, so a MatArray or
// a MatStruct is passed where a node is wanted as &array->node; the mx class
// tells the kinds apart (2 struct, 4 char, 6 to 15 numeric).
//
// Names are not copied: the caller keeps them alive until the file is freed.
// Numeric data made by MAT_NewNumeric are used in place and must stay alive
// until the file is written; MAT_NewNumericCopy and the character arrays own
// their data. Functions returning a pointer give nullptr on failure with the
// reason in the thread's last error (6 missing argument, 13 bad type,
// 14 out of memory).
#pragma once

#include <cstdint>

struct MeasData;

// MAT-file Level 5 data types (the "mi" codes) used by the tree writer.
enum : uint32_t {
    MAT_MI_INT8 = 1,
    MAT_MI_UINT8 = 2,
    MAT_MI_INT16 = 3,
    MAT_MI_UINT16 = 4,
    MAT_MI_INT32 = 5,
    MAT_MI_UINT32 = 6,
    MAT_MI_SINGLE = 7,
    MAT_MI_DOUBLE = 9,
    MAT_MI_INT64 = 12,
    MAT_MI_UINT64 = 13,
    MAT_MI_MATRIX = 14,
};

// mx classes.
enum : uint32_t {
    MAT_MX_STRUCT = 2,
    MAT_MX_CHAR = 4,
    MAT_MX_DOUBLE = 6,
    MAT_MX_SINGLE = 7,
    MAT_MX_INT8 = 8,
    MAT_MX_UINT8 = 9,
    MAT_MX_INT16 = 10,
    MAT_MX_UINT16 = 11,
    MAT_MX_INT32 = 12,
    MAT_MX_UINT32 = 13,
    MAT_MX_INT64 = 14,
    MAT_MX_UINT64 = 15,
};

// Results of the element writers beside the Windows error numbers.
constexpr int MAT_ERR_NAME_TOO_LONG = -10;  // a name of more than 31 characters
constexpr int MAT_ERR_BAD_FIRST_CHILD = -5; // a missing or unknown child of struct element 0

// Row flag of MAT_WriteFile: two-dimensional data are stored row by row.
constexpr int MAT_ROW_MAJOR = 'r';

struct MatNode {
    uint32_t mxClass;
};

// A numeric or character array. Character arrays hold UTF-16 code units.
struct MatArray {
    MatNode node;
    uint32_t dataType;
    uint32_t dimCount;
    uint32_t* dims;        // copied, outermost dimension first; freed with the node
    const char* name;      // not copied
    const void* data;      // in place, or owned when ownsData is set
    int ownsData;
};

// A struct array; children hold fieldCount x element-count nodes, element by
// element. Field names are the names of the children of element 0.
struct MatStruct {
    MatNode node;
    uint32_t dimCount;
    uint32_t* dims;        // copied
    uint32_t fieldCount;
    const char* name;      // not copied
    MatNode** children;    // copied table; the struct owns the children
};

struct MatFile {
    char headerText[124];
    uint16_t version;      // 0x0100
    char endian[2];        // "IM" when read as little-endian bytes
    MatNode** nodes;       // top-level nodes in the order they were added
    uint32_t nodeCount;
    uint32_t nodeCapacity;
};

// An empty file whose header already carries the standard text without a
// suffix (a header of zeros would make readers take the file for Level 4).
MatFile* MAT_CreateFile();
// "MATLAB 5.0 MAT-file, Platform: UNIX, WIN32, Created on: <24 chars of
// asctime>" + suffix, cut to 123 characters, blanks after the terminating
// zero. 0, or 6 without a file.
int MAT_SetHeaderText(const char* suffix, MatFile* file);

MatArray* MAT_NewNumeric(uint32_t type, const char* name, uint32_t dimCount, const uint32_t* dims,
                         const void* data);
MatArray* MAT_NewNumericCopy(uint32_t type, const char* name, uint32_t dimCount, const uint32_t* dims,
                             const void* data);
// A character array over the first product-of-dims characters of text,
// converted to UTF-16. A single line of text (every dimension but the last
// is 1) gets surrogate pairs for characters outside the BMP and its last
// dimension becomes the number of code units; text of several lines keeps
// one unit per character (U+FFFD outside the BMP) so its shape holds. The
// units are always owned by the node: wide characters are 4 bytes here, so
// the text cannot be used in place whatever inPlace says. A missing text
// with a non-empty size leaves the node without data (the write then fails).
MatArray* MAT_NewChar(const char* name, uint32_t dimCount, const uint32_t* dims, int inPlace,
                      const wchar_t* text);
// One UTF-16 unit per wide character (U+FFFD outside the BMP), for the
// record's fixed-size text buffers whose size is part of the export.
MatArray* MAT_NewCharFixed(const char* name, uint32_t dimCount, const uint32_t* dims, const wchar_t* text);
// With fieldCount 0 or no children the struct has neither fields nor
// children. Entries of children may be nullptr (a node that could not be
// made); writing the struct then fails.
MatStruct* MAT_NewStruct(const char* name, uint32_t dimCount, const uint32_t* dims, uint32_t fieldCount,
                         MatNode* const* children);

// Appends a top-level node, which the file then owns. 0, 6, or 14.
int MAT_AddVariable(MatFile* file, MatNode* node);

// Writes the header and every top-level node (rowFlag MAT_ROW_MAJOR or 0).
// The file is written under a temporary name beside path, flushed to disk and
// renamed over path, so path never holds a partial file; an existing
// non-regular file (a device) is written directly. Returns 0; 6 missing
// argument; 2 the file cannot be created; 123 the path does not convert;
// 112 disk full; 29 another write error; 223 an element too large for the
// format; or the first element error (11 bad name, data missing or bad
// child; -10 name too long; -5 bad child of struct element 0).
int MAT_WriteFile(const wchar_t* path, MatFile* file, int rowFlag);

// Frees the file, its nodes and their subtrees (owned data only).
void MAT_FreeFile(MatFile* file);
// Frees one node and its subtree; for nodes never added to a file.
void MAT_FreeNode(MatNode* node);

// 0 for a valid name (1 to 31 characters: an ASCII letter, then letters,
// digits or '_'); -10 for a longer one; 11 for any other fault.
int MAT_CheckName(const char* name);

// The MATLAB exports of a measured-data record: "chDATA" (full) and "Plots"
// (plots and marks only), for the data window; defined
// in mat_export.cpp.
int EXP_WriteMatFile(const wchar_t* path, const MeasData* record);
int EXP_WriteMatPlots(const wchar_t* path, const MeasData* record);
