/*
 * Turns array descriptors into tagged binary elements on an open stdio stream. The array and
 * struct writers look up the type in a table, work out the element's full length from its shape
 * and name, and only then write, since the length stands in front of the content. All bytes go
 * through an Out, which goes quiet after its first failed write and reports that error in Finish.
 * The length sums in the writers and the bytes put out by WriteFlagsAndDims, WriteName and
 * WriteData must agree, so a change to one needs the other. The name counter is the only state
 * shared between calls.
 */
#include "foundation/mat_stream.h"

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

// Sample data go to the file as they lie in memory.
static_assert(std::endian::native == std::endian::little, "MAT files are written little-endian");

std::atomic<int> MAT_ItemCounter{1};

namespace {

constexpr uint32_t kMiInt8 = 1;
constexpr uint32_t kMiInt32 = 5;
constexpr uint32_t kMiUint32 = 6;
constexpr uint32_t kMiMatrix = 14;
constexpr uint32_t kMxStruct = 2;
// Room for 15 characters and the closing zero.
constexpr size_t kFieldNameSlot = 16;

// What a type code means in the file. Codes can share a class and size yet differ in the stored
// data type: 10 and 16 are both class 4 with one-byte elements, stored as types 2 and 16.
struct TypeRow {
    uint32_t elemSize;
    uint32_t mxClass;
    uint32_t dataType;
};

// Indexed by type code; a zero element size marks a code that is no type.
constexpr TypeRow kTypes[19] = {
    {0, 0, 0},   {1, 8, 1},  {1, 9, 2},   {2, 10, 3},  {2, 11, 4},  {4, 12, 5}, {4, 13, 6},
    {4, 7, 7},   {0, 0, 0},  {8, 6, 9},   {1, 4, 2},   {2, 4, 4},   {8, 14, 12}, {8, 15, 13},
    {0, 0, 0},   {0, 0, 0},  {1, 4, 16},  {2, 4, 17},  {4, 4, 18},
};

const TypeRow* FindType(uint32_t code) {
    return code < sizeof kTypes / sizeof kTypes[0] && kTypes[code].elemSize ? &kTypes[code] : nullptr;
}

// Bytes missing to the next multiple of 8: 5 gives 3, and 8 gives 0 because of the outer mask.
uint64_t Pad8(uint64_t n) { return (8 - (n & 7)) & 7; }

int Fail(int err) {
    errno = err;
    return -1;
}

// Writes fields into a small stack buffer and hands them to stdio in one go;
// remembers whether any write fell short.
class Out {
public:
    explicit Out(FILE* f) : f_(f) {}
    void U32(uint32_t v) {
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        Put(b, 4);
    }
    void U16(uint16_t v) {
        unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        Put(b, 2);
    }
    // n may be at most 8, the size of the array; callers pass 0 to 7.
    void Zeros(size_t n) {
        static const unsigned char zeros[8] = {};
        if (n) Put(zeros, n);
    }
    void Put(const void* p, size_t n) {
        // After a failure nothing more is written, so err_ keeps the first cause.
        if (failed_ || n == 0) return;
        // Cleared so that an errno left by an earlier call is not taken for this write's; EIO
        // stands in when stdio sets none.
        errno = 0;
        if (fwrite(p, 1, n, f_) != n) {
            failed_ = true;
            err_ = errno ? errno : EIO;
        }
    }
    // Pushes the bytes out of stdio's buffer so that a full disk shows now
    // and not at the recorder's fclose.
    int Finish() {
        if (!failed_) {
            errno = 0;
            if (fflush(f_) != 0) {
                failed_ = true;
                err_ = errno ? errno : EIO;
            }
        }
        return failed_ ? Fail(err_) : 0;
    }

private:
    FILE* f_;
    bool failed_ = false;
    int err_ = 0;
};

// The name to use: the caller's, or the next automatic one.
std::string NameOf(const char* name) {
    if (name) return name;
    return "item" + std::to_string(MAT_ItemCounter.fetch_add(1));
}

void WriteName(Out& out, const std::string& name) {
    const size_t len = name.size();
    // Up to 4 bytes fit the short form, where type and length share one word and the whole name
    // takes 8 bytes. "speed" needs the long form: 8 bytes of tag, 5 of text and 3 of padding.
    if (len <= 4) {
        out.U16(kMiInt8);
        out.U16(static_cast<uint16_t>(len));
        out.Put(name.data(), len);
        out.Zeros(4 - len);
    } else {
        out.U32(kMiInt8);
        out.U32(static_cast<uint32_t>(len));
        out.Put(name.data(), len);
        out.Zeros(Pad8(len));
    }
}

// Puts out 32 bytes whatever the values, which the fixed parts of the size sums count on.
void WriteFlagsAndDims(Out& out, uint32_t mxClass, uint32_t rows, uint32_t columns) {
    out.U32(kMiUint32);
    out.U32(8);
    out.U32(mxClass);
    out.U32(0);
    out.U32(kMiInt32);
    out.U32(8);
    out.U32(rows);
    out.U32(columns);
}

// The data tag always takes the 8-byte form, so an element's header length
// depends on its name alone and can be rewritten in place at the end.
void WriteData(Out& out, const TypeRow& t, const MatArrayDesc& d, uint64_t bytes) {
    out.U32(t.dataType);
    out.U32(static_cast<uint32_t>(bytes));
    // Without data the tag still states the full byte count, and no padding is written. Whoever
    // appends the samples must add the padding too, as the element's size includes it.
    if (d.data) {
        out.Put(d.data, bytes);
        out.Zeros(Pad8(bytes));
    }
}

// Data bytes of an element; false when they or the element would not fit
// the 32-bit sizes of the format.
bool DataBytes(const TypeRow& t, const MatArrayDesc& d, uint64_t* bytes) {
    const uint64_t b = uint64_t{d.rows} * d.columns * t.elemSize;
    *bytes = b;
    return b + Pad8(b) + 48 + 40 <= UINT32_MAX;
}

}  // namespace

int MAT_WriteStreamHeader(FILE* file, const char* creator, const char* version) {
    if (!file) return Fail(EINVAL);
    unsigned char header[128] = {};
    char stamp[32] = {};
    const time_t now = time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    asctime_r(&tm, stamp);
    char text[116] = {};
    snprintf(text, sizeof text, "MATLAB 5.0 MAT-file, Created By: %.32s v%.10s on %s", creator ? creator : "MAT2_Write",
             version ? version : "1.0", stamp);
    const size_t len = strlen(text);
    memcpy(header, text, len);
    // The text is cut to at most 115 characters, so this length cannot go below zero.
    memset(header + len, ' ', 115 - len);
    header[115] = 0;
    memset(header + 116, ' ', 8);
    header[124] = 0x00;
    // Version 0x0100, low byte first, then the byte-order mark: "IM" in this order tells a reader
    // that the file is little-endian.
    header[125] = 0x01;
    header[126] = 'I';
    header[127] = 'M';
    Out out(file);
    out.Put(header, sizeof header);
    return out.Finish();
}

int MAT_WriteArray(FILE* file, const MatArrayDesc* desc) {
    if (!file || !desc) return Fail(EINVAL);
    const TypeRow* t = FindType(desc->type);
    if (!t) return Fail(EINVAL);
    uint64_t bytes = 0;
    if (!DataBytes(*t, *desc, &bytes)) return Fail(EFBIG);
    // A null name draws a new number on each call, so a header that will be rewritten in place
    // needs a name of its own.
    const std::string name = NameOf(desc->name);
    // 48 is 32 for flags and dimensions plus 8 each for the name and data tags; the element's own
    // 8-byte tag is not counted. A 2 x 3 double array named "ab" gives 48 + 0 + 48 = 96 and takes
    // 104 bytes in the file.
    const uint64_t size = 48 + (name.size() <= 4 ? 0 : name.size() + Pad8(name.size())) + bytes + Pad8(bytes);
    if (size > UINT32_MAX) return Fail(EFBIG);
    Out out(file);
    out.U32(kMiMatrix);
    out.U32(static_cast<uint32_t>(size));
    WriteFlagsAndDims(out, t->mxClass, desc->rows, desc->columns);
    WriteName(out, name);
    WriteData(out, *t, *desc, bytes);
    return out.Finish();
}

int MAT_WriteDoubleArray(FILE* file, const char* name, uint32_t rows, uint32_t columns, const double* data) {
    const MatArrayDesc desc{MAT_TC_DOUBLE, name, rows, columns, data};
    return MAT_WriteArray(file, &desc);
}

int MAT_WriteStruct(FILE* file, const char* name, uint32_t fieldCount, const MatArrayDesc* fields) {
    if (!file || !name || (fieldCount != 0 && !fields)) return Fail(EINVAL);
    // Check everything before the first byte, so a refused struct leaves
    // nothing half-written behind.
    uint64_t size = 56 + (strlen(name) <= 4 ? 0 : strlen(name) + Pad8(strlen(name))) + uint64_t{16} * fieldCount;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        const TypeRow* t = FindType(fields[i].type);
        if (!t) return Fail(EINVAL);
        uint64_t bytes = 0;
        if (!DataBytes(*t, fields[i], &bytes)) return Fail(EFBIG);
        // Here the field's own tag counts as well, 8 + 48, because it lies inside the struct.
        size += 56 + bytes + Pad8(bytes);
        if (size > UINT32_MAX) return Fail(EFBIG);
    }
    Out out(file);
    out.U32(kMiMatrix);
    out.U32(static_cast<uint32_t>(size));
    WriteFlagsAndDims(out, kMxStruct, 1, 1);
    WriteName(out, name);
    // Short form again: the 4-byte slot length sits in the tag's second word.
    out.U16(kMiInt32);
    out.U16(4);
    out.U32(kFieldNameSlot);
    out.U32(kMiInt8);
    out.U32(static_cast<uint32_t>(kFieldNameSlot * fieldCount));
    for (uint32_t i = 0; i < fieldCount; ++i) {
        const std::string fieldName = NameOf(fields[i].name);
        char slot[kFieldNameSlot] = {};
        // Stops one short of the slot, so the zero fill ends the name: "temperature_offset"
        // becomes "temperature_off". Names alike in their first 15 characters end up the same.
        memcpy(slot, fieldName.data(), fieldName.size() < kFieldNameSlot - 1 ? fieldName.size() : kFieldNameSlot - 1);
        out.Put(slot, sizeof slot);
    }
    for (uint32_t i = 0; i < fieldCount; ++i) {
        // Not tested for null: the first pass has already refused unknown types.
        const TypeRow& t = *FindType(fields[i].type);
        uint64_t bytes = 0;
        DataBytes(t, fields[i], &bytes);
        out.U32(kMiMatrix);
        out.U32(static_cast<uint32_t>(48 + bytes + Pad8(bytes)));
        WriteFlagsAndDims(out, t.mxClass, fields[i].rows, fields[i].columns);
        // An empty name in 8 bytes, as the field's name stands in the slot table above.
        out.U32(kMiInt8);
        out.U32(0);
        WriteData(out, t, fields[i], bytes);
    }
    return out.Finish();
}

char16_t* MAT_WideToUtf16Alloc(const wchar_t* text, size_t length, uint32_t* units) {
    // A null text is accepted with length 0 and gives just the terminator; *units is left
    // untouched on failure.
    if ((!text && length) || !units) return nullptr;
    // A character can take two units, so this keeps the unit count within 32 bits.
    if (length > UINT32_MAX / 2) return nullptr;
    auto* out = static_cast<char16_t*>(malloc((2 * length + 1) * sizeof(char16_t)));
    if (!out) return nullptr;
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint32_t>(text[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out[n++] = 0xFFFD;
        } else if (c < 0x10000) {
            out[n++] = static_cast<char16_t>(c);
        } else {
            // U+1F600 leaves 0xF600 after the subtraction: the upper bits 0x3D give 0xD83D, the
            // lower ten 0x200 give 0xDE00.
            out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    // The terminator is not part of the unit count.
    out[n] = 0;
    *units = static_cast<uint32_t>(n);
    return out;
}
