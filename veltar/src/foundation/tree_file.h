// The item-tree container: a file format of the program's own for structured
// records (measured data "*.ch", the user accounts ".passwd").
//
// Layout (little-endian, no padding anywhere):
//   0   116  header text, 8-bit, zero-filled (116 bytes of text: no terminator)
//   116   2  kind (signature, TTCS_)
//   118   2  version (TTC_VERSION; readers ignore it)
//   120   4  CPART size
//   124   4  CRC-32 of the CPART bytes
//   128      CPART: the main list of top-level items
//            FPART: items appended later, to the end of the file; neither
//            counted nor covered by the CRC
// Item: tag byte (low nibble type, high nibble kind), then a zero-terminated
// name of at most 63 characters (kind TTCK_NAME) or a u32 id (TTCK_ID), a u32
// size and size bytes of body (the children of a PARENT, or the data).
//
// Results are Windows error numbers: 0 success, 2 cannot open or create,
// 6 missing argument or inconsistent list, 11 bad format, 13 an item that
// claims data it does not hold, 14 out of memory, 23 CRC mismatch, 29 a write
// that did not complete, 30 the file ends inside an item, 123 a path that does
// not convert to a file name.
//
// Memory comes from the C allocator. A list owns its items, a file both its
// lists; an item owns its children and, when ownsData is set, its data.
// Text results of the getters are freed by the caller with free().
#pragma once

#include <cstdint>
#include <cstdio>

// Container kinds.
constexpr uint16_t TTCS_CH = 0x4843;  // bytes "CH": measured data
constexpr uint16_t TTCS_PW = 0x5750;  // bytes "PW": user accounts

constexpr uint16_t TTC_VERSION = 0x0100;

constexpr uint32_t TTC_HEADER_SIZE = 128;
constexpr uint32_t TTC_HEADER_TEXT = 116;
constexpr uint32_t TTC_NAME_MAX = 64;  // including the terminator

// Item kinds (high nibble of the tag).
constexpr int TTCK_NAME = 0;
constexpr int TTCK_ID = 1;

// Item types (low nibble of the tag).
constexpr int TTCT_CHAR = 0;      // CP1250 text, zero-terminated
constexpr int TTCT_UTF8CHAR = 1;  // UTF-8 text
constexpr int TTCT_INT8 = 2;
constexpr int TTCT_UINT8 = 3;  // also opaque byte blocks
constexpr int TTCT_INT16 = 4;
constexpr int TTCT_UINT16 = 5;
constexpr int TTCT_INT32 = 6;
constexpr int TTCT_UINT32 = 7;
constexpr int TTCT_INT64 = 8;
constexpr int TTCT_UINT64 = 9;
constexpr int TTCT_FLOAT = 10;
constexpr int TTCT_DOUBLE = 11;
constexpr int TTCT_PARENT = 12;

// Byte count -1 for TTC_ReadList: up to the end of the file.
constexpr uint32_t TTC_TO_END = 0xFFFFFFFFu;

struct TreeItem;

struct TreeItemList {
    uint32_t count;
    TreeItem* first;
    TreeItem* last;
};

struct TreeItem {
    uint8_t tag;  // kind << 4 | type
    union {
        char name[TTC_NAME_MAX];  // kind TTCK_NAME
        uint32_t id;              // kind TTCK_ID
    };
    uint32_t size;        // data bytes; for a PARENT the on-disk bytes of its children
    int32_t ownsData;     // 1: data is freed with the item
    void* data;           // NULL when there are none or they were not loaded
    uint32_t dataOffset;  // file position of the first data byte (set on reading)
    TreeItemList children;  // PARENT only
    TreeItem* next;
};

struct TreeFile {
    char text[TTC_HEADER_TEXT];
    uint16_t kind;
    uint16_t version;
    uint32_t cpartSize;
    uint32_t crc;
    TreeItemList cpart;
    TreeItemList fpart;
};

// ---- Building and freeing ----------------------------------------------
TreeFile* TTC_NewFile();
int TTC_FreeFile(TreeFile* file);
// Frees an item that belongs to no list, with its children and owned data.
void TTC_FreeItem(TreeItem* item);

// Text "<description>, Platform: WIN32, Created on: <ctime>" and as much of
// extraText as still fits; description NULL: "Undefine description".
int TTC_InitHeader(uint16_t kind, uint16_t version, const char* description, const char* extraText,
                   TreeFile* file);

// Element bytes of n elements; text types get one element more for the
// terminator; 0 for PARENT and unknown types.
uint32_t TTC_DataSize(int type, uint32_t n);

// nameOrId: a name (kind TTCK_NAME, cut to 63 characters) or a pointer to a
// u32 id (kind TTCK_ID). Data are taken over only when count and data are
// both non-zero and the type is not PARENT.
TreeItem* TTC_NewItem(int type, int kind, const void* nameOrId, uint32_t count, void* data, int ownsData);
TreeItem* TTC_NewParent(int kind, const void* nameOrId);
// One element pointing at the caller's value, which must outlive the writing.
TreeItem* TTC_NewScalar(int type, int kind, const void* nameOrId, const void* value);
// UTF8CHAR items owning the UTF-8 form of a CP1250 or wide text with its
// terminator; an empty text gives an item without data.
TreeItem* TTC_NewTextA(int kind, const void* nameOrId, const char* text);
TreeItem* TTC_NewTextW(int kind, const void* nameOrId, const wchar_t* text);
// Exactly n CP1250 bytes converted (no terminator added).
TreeItem* TTC_NewTextNA(int kind, const void* nameOrId, const char* bytes, uint32_t n);
// Exactly n wide characters converted (zeros of a fixed-width field
// included), then one zero byte.
TreeItem* TTC_NewTextNW(int kind, const void* nameOrId, const wchar_t* chars, uint32_t n);

int TTC_AddTopItem(TreeFile* file, int toCpart, TreeItem* item);
// Appends to a PARENT and adds the child's current on-disk length to its size.
int TTC_AddChild(TreeItem* parent, TreeItem* child);
int TTC_ListAppend(TreeItemList* list, TreeItem* item);
int TTC_AppendToList(TreeItemList* list, TreeItem* item);

// ---- Sizes and checksum ------------------------------------------------
uint32_t TTC_ItemDiskSize(const TreeItem* item);
uint32_t TTC_ItemSizeRefresh(TreeItem* item);
uint32_t TTC_ListDiskSize(TreeItemList* list);
// Refreshes both lists, stores the CPART length; returns the file length.
uint32_t TTC_ComputeSizes(TreeFile* file);
// Feed the bytes the writer produces into a running CRC-32 register.
int TTC_CrcItem(uint32_t* crc, const TreeItem* item);
int TTC_CrcList(uint32_t* crc, const TreeItemList* list);
int TTC_CrcListChecked(uint32_t* crc, const TreeItemList* list);

// ---- Writing -----------------------------------------------------------
int TTC_SaveFile(const wchar_t* path, TreeFile* file);
int TTC_WriteHeaderRaw(FILE* fp, const TreeFile* header);
int TTC_WriteHeader(FILE* fp, const TreeFile* header);
int TTC_WriteItemRaw(FILE* fp, const TreeItem* item);
int TTC_WriteItem(FILE* fp, const TreeItem* item);
int TTC_WriteList(FILE* fp, const TreeItemList* list);
// Appends items to the end of an existing container (they load as FPART);
// NULL entries are skipped; the header is not touched.
int TTC_AppendItems(const wchar_t* path, uint32_t n, TreeItem* const* items);

// ---- Reading -----------------------------------------------------------
// skipData: sizes and dataOffset are filled in, data stay NULL.
int TTC_LoadFile(const wchar_t* path, TreeFile* file, uint16_t kind, int skipData);
// Header, main part and appended part of an open container in one pass, the
// main part's CRC checked as its bytes go by (each byte is read once). The
// result is the header's and main part's (0, ERROR_BAD_FORMAT, ERROR_CRC,
// ERROR_OUTOFMEMORY, ERROR_READ_FAULT, ERROR_INVALID_HANDLE); the appended
// part's goes to *tailResult, with whatever of it could be read kept.
int TTC_ReadChecked(FILE* fp, TreeFile* file, uint16_t kind, int skipData, int* tailResult);
int TTC_ReadHeaderRaw(FILE* fp, TreeFile* header, uint16_t kind);
int TTC_ReadHeader(FILE* fp, TreeFile* header, uint16_t kind);
int TTC_ReadList(FILE* fp, uint32_t byteCount, TreeItemList* list, int skipData);
int TTC_ReadItem(FILE* fp, TreeItem* item, int skipData);
// Bytes from the current position to the end of the file (0 on error).
long TTC_BytesLeft(FILE* fp);
// After values were overwritten in place in a file opened "r+b": recomputes
// the CRC of the CPART in the file and rewrites the header.
int TTC_UpdateCrc(FILE* fp, uint16_t kind);

// ---- Queries -----------------------------------------------------------
TreeItem* TTC_FindTopItem(const TreeFile* file, const char* name, int inCpart);
TreeItem* TTC_FindChild(const TreeItem* item, const char* name);
TreeItem* TTC_FindChildById(const TreeItem* item, uint32_t id);
// The next child of that name after `after` (from the first when NULL).
TreeItem* TTC_FindNextChild(const TreeItem* item, const TreeItem* after, const char* name);
uint32_t TTC_CountChildren(const TreeItem* item, const char* name);
int TTC_IsParent(const TreeItem* item);
int TTC_HasFpart(const TreeFile* file);
// Joins the FPART blocks of one id and type, each split into n slices, slice
// by slice. The new item does not own its data: the caller takes the block
// over (free) and frees the item with TTC_FreeItem.
TreeItem* TTC_JoinFpartData(const TreeFile* file, uint32_t id, int type, uint32_t n);

// ---- Text getters ------------------------------------------------------
// 0 success, -1 bad arguments, -2 the conversion produced nothing, -3 not a
// text item of an accepted type, or no data. n counts bytes for narrow and
// wide characters for wide buffers. The text getters stop at the first zero
// byte; the Utf8 getters convert the whole counted block.
int TTC_GetTextA(const TreeItem* item, char* buf, uint32_t n);
int TTC_GetTextW(const TreeItem* item, wchar_t* buf, uint32_t n);
int TTC_TakeTextA(TreeItem* item, char** out);
int TTC_DupTextW(const TreeItem* item, wchar_t** out);
int TTC_GetUtf8A(const TreeItem* item, char* buf, uint32_t n);
int TTC_GetUtf8W(const TreeItem* item, wchar_t* buf, uint32_t n);
int TTC_DupUtf8A(const TreeItem* item, char** out);
int TTC_DupUtf8W(const TreeItem* item, wchar_t** out);

// ---- Dump (debug aid) --------------------------------------------------
int TTC_Dump(FILE* fp, const TreeFile* file);
int TTC_DumpList(FILE* fp, const TreeItemList* list, uint32_t level);
int TTC_DumpItem(FILE* fp, const TreeItem* item, uint32_t level);
