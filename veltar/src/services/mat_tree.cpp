/*
 * Builds trees of array and struct nodes in memory and serializes them as MAT-file elements. An
 * element's tag states its length ahead of its contents, so NodeSize and StructSize measure and
 * validate a subtree before WriteNode emits it, and the two sides must agree byte for byte. Output
 * passes through a Sink, which holds on to the first I/O error, while faults in the tree come back
 * as return codes. Callers make nodes, hand them over with MAT_AddVariable, write with
 * MAT_WriteFile and release everything with MAT_FreeFile, which frees the nodes along with the
 * file.
 */
#include "services/mat_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/str_util.h"
#include "platform/core/plt_files.h"
#include "platform/core/win32.h"

// Numeric data go to the file as they lie in memory.
static_assert(std::endian::native == std::endian::little, "MAT files are written little-endian");

namespace {

// One less than the field-name slot below, so a name of full length still ends in a zero byte
// inside its slot.
constexpr uint32_t kMaxNameLength = 31;
constexpr uint32_t kFieldNameBytes = 32;

// Element bytes and class of each data type the tree writer accepts.
bool TypeInfo(uint32_t type, uint32_t* elemSize, uint32_t* mxClass) {
    uint32_t size = 0, cls = 0;
    switch (type) {
    case MAT_MI_INT8: size = 1; cls = MAT_MX_INT8; break;
    case MAT_MI_UINT8: size = 1; cls = MAT_MX_UINT8; break;
    case MAT_MI_INT16: size = 2; cls = MAT_MX_INT16; break;
    case MAT_MI_UINT16: size = 2; cls = MAT_MX_UINT16; break;
    case MAT_MI_INT32: size = 4; cls = MAT_MX_INT32; break;
    case MAT_MI_UINT32: size = 4; cls = MAT_MX_UINT32; break;
    case MAT_MI_SINGLE: size = 4; cls = MAT_MX_SINGLE; break;
    case MAT_MI_DOUBLE: size = 8; cls = MAT_MX_DOUBLE; break;
    case MAT_MI_INT64: size = 8; cls = MAT_MX_INT64; break;
    case MAT_MI_UINT64: size = 8; cls = MAT_MX_UINT64; break;
    default: return false;
    }
    // Either output may be nullptr when the caller needs just the other one. An unknown type has
    // already returned, leaving both untouched.
    if (elemSize) *elemSize = size;
    if (mxClass) *mxClass = cls;
    return true;
}

// An unknown type yields 0, which makes ArrayDataBytes treat the array as empty.
uint32_t DataElemSize(uint32_t type) {
    uint32_t size = 0;
    return TypeInfo(type, &size, nullptr) ? size : 0;
}

// The numeric classes run from 6 to 15 without gaps, so comparing with both ends is enough.
// Structs are excluded because callers test for them separately.
bool IsArrayClass(uint32_t cls) { return cls == MAT_MX_CHAR || (cls >= MAT_MX_DOUBLE && cls <= MAT_MX_UINT64); }

// Product of the dimensions; no dimensions is the empty 0 x 0. Saturates, so
// an impossible size is caught by the 4 GiB check instead of wrapping.
uint64_t Product(uint32_t count, const uint32_t* dims) {
    if (count == 0 || !dims) return 0;
    uint64_t n = 1;
    for (uint32_t i = 0; i < count; ++i) {
        // Must come before the next line, which divides by this dimension.
        if (dims[i] == 0) return 0;
        // Divides instead of multiplying to test the step before taking it. With four dimensions
        // of 65536, n is 2^48 at the last one, above UINT64_MAX / 65536 = 2^48 - 1, so the result
        // saturates where the product would have wrapped to 0.
        if (n > UINT64_MAX / dims[i]) return UINT64_MAX;
        n *= dims[i];
    }
    return n;
}

uint64_t MulSat(uint64_t a, uint64_t b) { return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b; }
// Rounds up to a multiple of 8: 5 gives 8, 8 stays 8, 9 gives 16. Adding 7 near the top of the
// range would wrap, hence the first test.
uint64_t Round8(uint64_t n) { return n > UINT64_MAX - 7 ? UINT64_MAX : (n + 7) & ~uint64_t{7}; }

// A count of 0 gives nullptr just as a failed malloc does, so a caller that permits no dimensions
// has to tell the two apart by the count.
uint32_t* CopyDims(uint32_t count, const uint32_t* dims) {
    if (count == 0) return nullptr;
    auto* copy = static_cast<uint32_t*>(malloc(count * sizeof(uint32_t)));
    if (copy) memcpy(copy, dims, count * sizeof(uint32_t));
    return copy;
}

constexpr char16_t kReplacement = 0xFFFD;

bool IsScalarValue(wchar_t c) {
    // The cast turns a negative wchar_t into a value above 0x10FFFF, so the upper bound rejects it
    // too.
    const auto u = static_cast<uint32_t>(c);
    return u <= 0x10FFFF && (u < 0xD800 || u > 0xDFFF);
}

// ---- Sizes ------------------------------------------------------------------

uint32_t WrittenDimCount(uint32_t count) { return count < 2 ? 2 : count; }

// An 8-byte tag, 4 bytes per dimension and padding to a multiple of 8. One dimension is written as
// two and takes 16 bytes; three take 8 + 12 + 4 = 24.
uint64_t DimsBytes(uint32_t count) {
    const uint32_t n = WrittenDimCount(count);
    return 8 + 4ull * n + ((n & 1) ? 4 : 0);
}

// Up to 4 characters fit inside the 8-byte tag itself; longer names follow it, padded. "data"
// takes 8 bytes, "speed" 8 + 8 = 16, and a missing name 8.
uint64_t NameBytes(const char* name) {
    const size_t len = name ? strlen(name) : 0;
    return len <= 4 ? 8 : 8 + Round8(len);
}

uint64_t ArrayDataBytes(const MatArray* a) {
    return MulSat(DataElemSize(a->dataType), Product(a->dimCount, a->dims));
}

// Checks a node the way the writer will meet it and returns the bytes that
// follow its tag. name is the name it is written with (nullptr for a child).
int NodeSize(const MatNode* node, const char* name, uint64_t* size);

int StructSize(const MatStruct* s, const char* name, uint64_t* size) {
    const uint64_t elements = Product(s->dimCount, s->dims);
    // The first 16 are the array flags element; the last 16 are the small element with the slot
    // length (8) and the tag of the field-name table (8). An empty or fieldless struct ends there.
    uint64_t total = 16 + DimsBytes(s->dimCount) + NameBytes(name) + 16;
    if (elements > 0 && s->fieldCount > 0) {
        total += uint64_t{kFieldNameBytes} * s->fieldCount;
        for (uint64_t e = 0; e < elements; ++e) {
            for (uint32_t f = 0; f < s->fieldCount; ++f) {
                // Children lie element by element: with 3 fields, field 2 of element 1 is at index
                // 5.
                const MatNode* child = s->children[e * s->fieldCount + f];
                const int bad = e == 0 ? MAT_ERR_BAD_FIRST_CHILD : ERROR_BAD_FORMAT;
                if (!child) return bad;
                if (child->mxClass != MAT_MX_STRUCT && !IsArrayClass(child->mxClass)) return bad;
                // Element 0 alone supplies the field names, so names of children in later elements
                // are neither written nor checked.
                if (e == 0) {
                    // Field names live in fixed 32-byte slots: a longer one would
                    // run into the next name.
                    const char* fieldName = child->mxClass == MAT_MX_STRUCT
                                                ? reinterpret_cast<const MatStruct*>(child)->name
                                                : reinterpret_cast<const MatArray*>(child)->name;
                    if (const int rc = MAT_CheckName(fieldName)) return rc;
                }
                uint64_t childSize = 0;
                if (const int rc = NodeSize(child, nullptr, &childSize)) return rc;
                // The 8 is the child's own tag, which childSize leaves out.
                total += 8 + childSize;
                // A tag holds its length in 32 bits. Testing inside the loop ends the walk as soon
                // as the limit is passed.
                if (total > UINT32_MAX) return ERROR_FILE_TOO_LARGE;
            }
        }
    }
    *size = total;
    return 0;
}

int NodeSize(const MatNode* node, const char* name, uint64_t* size) {
    if (node->mxClass == MAT_MX_STRUCT) return StructSize(reinterpret_cast<const MatStruct*>(node), name, size);
    const auto* a = reinterpret_cast<const MatArray*>(node);
    const uint64_t b = ArrayDataBytes(a);
    // An empty array may lack data; one with elements may not, since the writer would read through
    // the null pointer.
    if (b != 0 && !a->data) return ERROR_BAD_FORMAT;
    // Flags, dimensions, name and data, in the order they are written. A 3 x 1 double array named
    // "speed" gives 16 + 16 + 16 + (8 + 24) = 80. Data of at most 4 bytes sit inside their tag.
    const uint64_t total = 16 + DimsBytes(a->dimCount) + NameBytes(name) + (b <= 4 ? 8 : 8 + Round8(b));
    if (total > UINT32_MAX) return ERROR_FILE_TOO_LARGE;
    *size = total;
    return 0;
}

// ---- Output -----------------------------------------------------------------

// Buffered writes to a descriptor that remember the first error, so a full
// disk is reported instead of being lost between two fields. Every few
// megabytes the disk is started on what was written so far, so the flush at
// the end waits for little more than the last part instead of the whole file.
class Sink {
public:
    explicit Sink(int fd) : fd_(fd), buf_(static_cast<unsigned char*>(malloc(kSize))) {
        // Recording the failed allocation as an error turns later writes into no-ops, so the null
        // buffer is not touched.
        if (!buf_) error_ = ENOMEM;
    }
    ~Sink() { free(buf_); }
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    void Put(const void* p, size_t n) {
        if (error_) return;
        // A block as large as this goes to the file from where it lies:
        // through the buffer it would be copied once more for nothing.
        if (n >= kDirect) {
            // Bytes still in the buffer belong before this block in the file, so they have to go
            // out first.
            Flush();
            WriteAll(static_cast<const unsigned char*>(p), n);
            return;
        }
        // n is below kDirect here, and kDirect is smaller than kSize, so an emptied buffer has
        // room for it. That holds after a failed flush as well, since Flush resets used_ either
        // way.
        if (used_ + n > kSize) Flush();
        memcpy(buf_ + used_, p, n);
        used_ += n;
    }
    void U32(uint32_t v) {
        const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
        Put(b, 4);
    }
    void U16(uint16_t v) {
        const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        Put(b, 2);
    }
    void Zeros(size_t n) {
        static const unsigned char zeros[8] = {};
        while (n > 0) {
            const size_t k = n < sizeof zeros ? n : sizeof zeros;
            Put(zeros, k);
            n -= k;
        }
    }
    // Room for n more bytes in the buffer, for gathering strided data.
    unsigned char* Reserve(size_t n) {
        // The pointer is valid until the next write, and n may not exceed kSize because flushing
        // frees no more than that. The position moves only in Commit, so the caller fills the
        // bytes and commits them before putting anything else.
        if (error_) return nullptr;
        if (used_ + n > kSize) Flush();
        return error_ ? nullptr : buf_ + used_;
    }
    void Commit(size_t n) { used_ += n; }
    void Flush() {
        if (error_ || used_ == 0) return;
        WriteAll(buf_, used_);
        used_ = 0;
    }
    int error() const { return error_; }
    static constexpr size_t kSize = size_t{1} << 20;
    static constexpr size_t kDirect = size_t{64} << 10;

private:
    void WriteAll(const unsigned char* p, size_t n) {
        // write may accept part of the block, so the loop goes on with the rest. An interrupted
        // call is tried again without counting as an error.
        while (n > 0 && !error_) {
            const ssize_t w = write(fd_, p, n);
            if (w < 0) {
                if (errno != EINTR) error_ = errno;
                continue;
            }
            // No progress and no errno would repeat forever, so it is turned into an I/O error.
            if (w == 0) {
                error_ = EIO;
                break;
            }
            p += w;
            n -= static_cast<size_t>(w);
            unstarted_ += static_cast<size_t>(w);
        }
        if (unstarted_ >= kWriteBehind) {
            // Only starts the writing (a device or pipe refuses, harmlessly):
            // what fails shows at the flush.
            sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
            unstarted_ = 0;
        }
    }

    static constexpr size_t kWriteBehind = size_t{4} << 20;
    int fd_;
    unsigned char* buf_;
    // Bytes waiting in buf_, at most kSize.
    size_t used_ = 0;
    size_t unstarted_ = 0;  // bytes written since the disk was last started
    // An errno value, 0 while all is well. Once set it stays, and the writing methods return
    // without output.
    int error_ = 0;
};

void WriteDims(Sink& out, uint32_t count, const uint32_t* dims, int rowFlag) {
    const uint32_t n = WrittenDimCount(count);
    out.U32(MAT_MI_INT32);
    out.U32(4 * n);
    if (count == 0) {
        out.U32(0);
        out.U32(0);
    } else if (count == 1) {
        // A vector is a row for row-ordered data, a column otherwise.
        out.U32(rowFlag == MAT_ROW_MAJOR ? 1 : dims[0]);
        out.U32(rowFlag == MAT_ROW_MAJOR ? dims[0] : 1);
    } else {
        // Stored outermost first; the file wants rows, columns, then the
        // outer dimensions from the innermost outward.
        out.U32(dims[count - 2]);
        // Four dimensions {2, 3, 4, 5} come out as 4, 5, 3, 2. With exactly two dimensions the
        // loop below does not run.
        out.U32(dims[count - 1]);
        for (uint32_t i = count - 2; i-- > 0;) out.U32(dims[i]);
    }
    // An odd count leaves the element 4 bytes short of the 8-byte boundary; DimsBytes counts the
    // same padding.
    if (n & 1) out.Zeros(4);
}

void WriteNameElem(Sink& out, const char* name) {
    const size_t len = name ? strlen(name) : 0;
    // The small form: type and length share the first 4 bytes and the text fills the other 4.
    // NameBytes uses the same limit, and changing one alone would make the enclosing length wrong.
    if (len <= 4) {
        out.U16(MAT_MI_INT8);
        out.U16(static_cast<uint16_t>(len));
        // The empty literal keeps a null pointer from reaching memcpy when there is no name.
        out.Put(name ? name : "", len);
        out.Zeros(4 - len);
    } else {
        out.U32(MAT_MI_INT8);
        out.U32(static_cast<uint32_t>(len));
        out.Put(name, len);
        out.Zeros(Round8(len) - len);
    }
}

void WriteArrayFlags(Sink& out, uint32_t mxClass) {
    out.U32(MAT_MI_UINT32);
    out.U32(8);
    // The class occupies the low byte; the flag bits above it stay zero, which marks the array as
    // real and not logical.
    out.U32(mxClass);
    out.U32(0);
}

// Row-ordered matrices are turned into MATLAB's column order one
// rows x columns slice at a time; a single row or column needs no turning.
void WriteArrayData(Sink& out, const MatArray* a, int rowFlag) {
    const uint32_t es = DataElemSize(a->dataType);
    const uint64_t b = ArrayDataBytes(a);
    const auto* src = static_cast<const unsigned char*>(a->data);
    // Same small form as for names, for example a single 32-bit value or two UTF-16 units. An
    // empty array also comes here and writes a tag with length 0.
    if (b <= 4) {
        out.U16(static_cast<uint16_t>(a->dataType));
        out.U16(static_cast<uint16_t>(b));
        if (b) out.Put(src, b);
        out.Zeros(4 - b);
        return;
    }
    out.U32(a->dataType);
    out.U32(static_cast<uint32_t>(b));
    const uint32_t k = a->dimCount;
    // The last two dimensions are rows and columns. If either is 1, both orders give the same byte
    // sequence and the block can go out as it lies.
    const bool turn = rowFlag == MAT_ROW_MAJOR && k >= 2 && a->dims[k - 2] > 1 && a->dims[k - 1] > 1;
    if (!turn) {
        out.Put(src, b);
    } else {
        const uint64_t rows = a->dims[k - 2], cols = a->dims[k - 1];
        const uint64_t sliceBytes = rows * cols * es;
        // Dividing by the slice size is sound because b is above 4 here, so neither the element
        // size nor a dimension is zero. Outer dimensions need no reordering: their slices already
        // follow each other as the file wants them.
        const uint64_t slices = b / sliceBytes;
        for (uint64_t s = 0; s < slices; ++s) {
            const unsigned char* base = src + s * sliceBytes;
            for (uint64_t j = 0; j < cols; ++j) {
                uint64_t i = 0;
                while (i < rows) {
                    // A column larger than the buffer is gathered in pieces of at most kSize / es
                    // elements, which is 131072 for doubles. This keeps Reserve within its limit.
                    const uint64_t chunk = std::min<uint64_t>(rows - i, Sink::kSize / es);
                    unsigned char* dst = out.Reserve(chunk * es);
                    // A null pointer means the sink already holds an error; the caller finds it
                    // through error().
                    if (!dst) return;
                    // Row i + r of column j lies (i + r) * cols + j elements into the slice. A 2 x
                    // 3 matrix stored as 1 2 3 4 5 6 is written as 1 4 2 5 3 6.
                    for (uint64_t r = 0; r < chunk; ++r) memcpy(dst + r * es, base + ((i + r) * cols + j) * es, es);
                    out.Commit(chunk * es);
                    i += chunk;
                }
            }
        }
    }
    out.Zeros(Round8(b) - b);
}

// Writes a node whose size was already checked by NodeSize.
void WriteNode(Sink& out, const MatNode* node, const char* name, int rowFlag) {
    uint64_t size = 0;
    // The result code can be dropped because WriteVariable has checked the whole tree. Children
    // come through here too, so a nested node is measured again for its own tag.
    NodeSize(node, name, &size);
    out.U32(MAT_MI_MATRIX);
    out.U32(static_cast<uint32_t>(size));
    WriteArrayFlags(out, node->mxClass);
    if (node->mxClass != MAT_MX_STRUCT) {
        const auto* a = reinterpret_cast<const MatArray*>(node);
        WriteDims(out, a->dimCount, a->dims, rowFlag);
        WriteNameElem(out, name);
        WriteArrayData(out, a, rowFlag);
        return;
    }
    const auto* s = reinterpret_cast<const MatStruct*>(node);
    WriteDims(out, s->dimCount, s->dims, rowFlag);
    WriteNameElem(out, name);
    const uint64_t elements = Product(s->dimCount, s->dims);
    // Matches StructSize: a struct without elements has no children to take names from, so its
    // name table is written empty even if fieldCount is set.
    const uint32_t fields = elements > 0 ? s->fieldCount : 0;
    // A small element whose single value is the length of a name slot, which tells readers where
    // the next name begins.
    out.U16(MAT_MI_INT32);
    out.U16(4);
    out.U32(kFieldNameBytes);
    out.U32(MAT_MI_INT8);
    out.U32(kFieldNameBytes * fields);
    for (uint32_t f = 0; f < fields; ++f) {
        const MatNode* child = s->children[f];
        const char* fieldName = child->mxClass == MAT_MX_STRUCT ? reinterpret_cast<const MatStruct*>(child)->name
                                                                : reinterpret_cast<const MatArray*>(child)->name;
        // Zero-filled, so the rest of the slot after the name is zeros. MAT_CheckName has limited
        // the name to 31 bytes, which keeps the copy inside.
        char slot[kFieldNameBytes] = {};
        memcpy(slot, fieldName, strlen(fieldName));
        out.Put(slot, sizeof slot);
    }
    if (fields == 0) return;
    // Children get no name of their own, since a reader takes it from the slot table. Their order
    // must be the one StructSize and MAT_NewStruct use.
    for (uint64_t e = 0; e < elements; ++e)
        for (uint32_t f = 0; f < fields; ++f) WriteNode(out, s->children[e * fields + f], nullptr, rowFlag);
}

// One top-level node. Nodes of a class the writer does not know are left out.
int WriteVariable(Sink& out, const MatNode* node, int rowFlag) {
    // Skipping counts as success so that the remaining variables are still written. Inside a
    // struct the same unknown class is an error, because leaving a child out would shift the ones
    // after it.
    if (node->mxClass != MAT_MX_STRUCT && !IsArrayClass(node->mxClass)) return 0;
    const char* name = node->mxClass == MAT_MX_STRUCT ? reinterpret_cast<const MatStruct*>(node)->name
                                                      : reinterpret_cast<const MatArray*>(node)->name;
    // Name and size are checked before the first byte of this variable goes out. I/O errors are
    // not returned from here; they stay in the sink.
    if (const int rc = MAT_CheckName(name)) return rc;
    uint64_t size = 0;
    if (const int rc = NodeSize(node, name, &size)) return rc;
    WriteNode(out, node, name, rowFlag);
    return 0;
}

// 124 bytes of text, 2 of version and 2 of byte-order mark make the 128-byte header.
void WriteHeader(Sink& out, const MatFile* file) {
    out.Put(file->headerText, sizeof file->headerText);
    out.U16(file->version);
    out.Put(file->endian, 2);
}

// Turns the sink's errno into a Windows error number; an exceeded quota counts as a full disk.
int WriteErrorCode(int err) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    default: return ERROR_WRITE_FAULT;
    }
}

void FillHeaderText(MatFile* file, const char* suffix) {
    char stamp[32] = {};
    const time_t now = time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    asctime_r(&tm, stamp);
    char text[sizeof file->headerText] = {};
    // The precision of 24 drops the newline that asctime_r appends. The fixed text takes 56
    // characters and the stamp 24, so 80 are used before the suffix.
    const int n = snprintf(text, sizeof text, "MATLAB 5.0 MAT-file, Platform: UNIX, WIN32, Created on: %.24s", stamp);
    if (suffix && n >= 0 && static_cast<size_t>(n) < sizeof text - 1)
        UTL_CopyTextA(text + n, sizeof text - static_cast<size_t>(n), suffix);
    // Stopping at 123 leaves a byte for the terminating zero. At that length the blank fill below
    // has a count of 0.
    const size_t len = strnlen(text, sizeof text - 1);
    memset(file->headerText, 0, sizeof file->headerText);
    memcpy(file->headerText, text, len);
    // The terminating zero stays; the rest of the text field is blank.
    memset(file->headerText + len + 1, ' ', sizeof file->headerText - len - 1);
}

}  // namespace

// ---- Creation ---------------------------------------------------------------

MatFile* MAT_CreateFile() {
    // Zeroed memory means no node list and a capacity of 0, which MAT_AddVariable takes as the
    // start state.
    auto* file = static_cast<MatFile*>(calloc(1, sizeof(MatFile)));
    if (!file) {
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    FillHeaderText(file, nullptr);
    file->version = 0x0100;
    file->endian[0] = 'I';
    file->endian[1] = 'M';
    return file;
}

int MAT_SetHeaderText(const char* suffix, MatFile* file) {
    if (!file) return ERROR_INVALID_HANDLE;
    // Rebuilds the whole text with the current time, so a second call replaces the earlier suffix
    // instead of adding to it.
    FillHeaderText(file, suffix);
    return 0;
}

static MatArray* NewArray(uint32_t type, uint32_t mxClass, const char* name, uint32_t dimCount,
                          const uint32_t* dims) {
    auto* a = static_cast<MatArray*>(calloc(1, sizeof(MatArray)));
    uint32_t* copy = CopyDims(dimCount, dims);
    // Checked together because free accepts nullptr, so one path cleans up whichever allocation
    // succeeded. dimCount must not be 0 here: its null copy would be reported as out of memory.
    if (!a || !copy) {
        free(a);
        free(copy);
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    a->node.mxClass = mxClass;
    a->dataType = type;
    a->dimCount = dimCount;
    a->dims = copy;
    a->name = name;
    return a;
}

MatArray* MAT_NewNumeric(uint32_t type, const char* name, uint32_t dimCount, const uint32_t* dims,
                         const void* data) {
    uint32_t mxClass = 0;
    if (dimCount == 0 || !dims || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!TypeInfo(type, nullptr, &mxClass)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    MatArray* a = NewArray(type, mxClass, name, dimCount, dims);
    // The pointer is borrowed: ownsData stays 0 from calloc, so freeing the node leaves the data
    // alone.
    if (a) a->data = data;
    return a;
}

MatArray* MAT_NewNumericCopy(uint32_t type, const char* name, uint32_t dimCount, const uint32_t* dims,
                             const void* data) {
    // Made without data first, so arguments are validated and the byte count is known before
    // anything is copied.
    MatArray* a = MAT_NewNumeric(type, name, dimCount, dims, nullptr);
    if (!a) return nullptr;
    const uint64_t bytes = ArrayDataBytes(a);
    // Missing data with a non-empty size still gives a node; NodeSize rejects it at write time.
    if (bytes == 0 || !data) return a;
    void* copy = bytes <= SIZE_MAX ? malloc(static_cast<size_t>(bytes)) : nullptr;
    if (!copy) {
        // The node has no data and ownsData is still 0, so this releases just the record and its
        // dimensions.
        MAT_FreeNode(&a->node);
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    memcpy(copy, data, static_cast<size_t>(bytes));
    a->data = copy;
    a->ownsData = 1;
    return a;
}

static MatArray* NewCharArray(const char* name, uint32_t dimCount, const uint32_t* dims, const wchar_t* text,
                              bool pairs) {
    if (dimCount == 0 || !dims || !name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    MatArray* a = NewArray(MAT_MI_UINT16, MAT_MX_CHAR, name, dimCount, dims);
    if (!a) return nullptr;
    const uint64_t chars = Product(dimCount, dims);
    if (chars == 0 || !text) return a;
    bool oneLine = true;
    // The last dimension is left out of the test. With a single dimension the loop does not run
    // and the text counts as one line.
    for (uint32_t i = 0; i + 1 < dimCount; ++i) oneLine = oneLine && dims[i] == 1;
    pairs = pairs && oneLine;
    // At most two units a character.
    const uint64_t room = pairs ? 2 * chars : chars;
    auto* units = room <= SIZE_MAX / sizeof(char16_t) ? static_cast<char16_t*>(malloc(room * sizeof(char16_t)))
                                                      : nullptr;
    if (!units) {
        MAT_FreeNode(&a->node);
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    uint64_t n = 0;
    for (uint64_t i = 0; i < chars; ++i) {
        const wchar_t c = text[i];
        // Catches lone surrogates and values beyond Unicode, which have no valid UTF-16 form.
        if (!IsScalarValue(c)) {
            units[n++] = kReplacement;
        } else if (static_cast<uint32_t>(c) < 0x10000) {
            units[n++] = static_cast<char16_t>(c);
        } else if (pairs) {
            // For U+1F600, v is 0xF600: the upper ten bits give 0xD83D and the lower ten 0xDE00.
            const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
            units[n++] = static_cast<char16_t>(0xD800 + (v >> 10));
            units[n++] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            units[n++] = kReplacement;
        }
    }
    if (n > UINT32_MAX) {
        free(units);
        MAT_FreeNode(&a->node);
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The divisor is the number of lines. A {1, 3} text with one character outside the BMP has n =
    // 4 and becomes {1, 4}; a {2, 3} text has n = 6, and 6 / 2 leaves 3. chars is not 0 here, so
    // neither division is by zero.
    a->dims[dimCount - 1] = static_cast<uint32_t>(n / (chars / dims[dimCount - 1]));
    a->data = units;
    a->ownsData = 1;
    return a;
}

MatArray* MAT_NewChar(const char* name, uint32_t dimCount, const uint32_t* dims, int /*inPlace*/,
                      const wchar_t* text) {
    return NewCharArray(name, dimCount, dims, text, true);
}

MatArray* MAT_NewCharFixed(const char* name, uint32_t dimCount, const uint32_t* dims, const wchar_t* text) {
    return NewCharArray(name, dimCount, dims, text, false);
}

// The child table is copied, but the children themselves are taken over. On failure none of them
// is freed, so they remain the caller's.
MatStruct* MAT_NewStruct(const char* name, uint32_t dimCount, const uint32_t* dims, uint32_t fieldCount,
                         MatNode* const* children) {
    if (!name || (dimCount > 0 && !dims)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* s = static_cast<MatStruct*>(calloc(1, sizeof(MatStruct)));
    uint32_t* copy = CopyDims(dimCount, dims);
    // A null copy is a failure only when there were dimensions to copy; a struct with dimCount 0
    // is a valid empty one.
    if (!s || (dimCount > 0 && !copy)) {
        free(s);
        free(copy);
        SetLastError(ERROR_OUTOFMEMORY);
        return nullptr;
    }
    s->node.mxClass = MAT_MX_STRUCT;
    s->dimCount = dimCount;
    s->dims = copy;
    s->name = name;
    const uint64_t entries = MulSat(fieldCount, Product(dimCount, dims));
    if (fieldCount > 0 && children && entries > 0) {
        auto* table = entries <= SIZE_MAX / sizeof(MatNode*)
                          ? static_cast<MatNode**>(malloc(static_cast<size_t>(entries) * sizeof(MatNode*)))
                          : nullptr;
        if (!table) {
            free(copy);
            free(s);
            SetLastError(ERROR_OUTOFMEMORY);
            return nullptr;
        }
        memcpy(table, children, static_cast<size_t>(entries) * sizeof(MatNode*));
        s->children = table;
        s->fieldCount = fieldCount;
    } else if (fieldCount > 0 && children) {
        // An empty struct array keeps its fields, but there is nothing to own.
        s->fieldCount = fieldCount;
    }
    return s;
}

int MAT_AddVariable(MatFile* file, MatNode* node) {
    if (!file || !node) return ERROR_INVALID_HANDLE;
    if (file->nodeCount == file->nodeCapacity) {
        // Starts at 8 and doubles to 16, 32 and so on, so adding many nodes seldom reallocates.
        const uint32_t capacity = file->nodeCapacity ? file->nodeCapacity * 2 : 8;
        auto* grown = static_cast<MatNode**>(realloc(file->nodes, capacity * sizeof(MatNode*)));
        // A failed realloc leaves the old list intact. The file stays usable and the node still
        // belongs to the caller.
        if (!grown) return ERROR_OUTOFMEMORY;
        file->nodes = grown;
        file->nodeCapacity = capacity;
    }
    file->nodes[file->nodeCount++] = node;
    return 0;
}

// ---- Freeing ----------------------------------------------------------------

void MAT_FreeNode(MatNode* node) {
    if (!node) return;
    if (node->mxClass == MAT_MX_STRUCT) {
        auto* s = reinterpret_cast<MatStruct*>(node);
        if (s->children) {
            // The length of the table is not stored but worked out from the dimensions and
            // fieldCount, so neither may change after MAT_NewStruct. Null entries are accepted by
            // the recursive call. A node may hang in one place only, or it would be freed twice.
            const uint64_t entries = MulSat(s->fieldCount, Product(s->dimCount, s->dims));
            for (uint64_t i = 0; i < entries; ++i) MAT_FreeNode(s->children[i]);
            free(s->children);
        }
        free(s->dims);
        free(s);
        return;
    }
    auto* a = reinterpret_cast<MatArray*>(node);
    // The cast is needed because data is const for borrowed arrays; the flag shows that this block
    // came from malloc here. Names are left to the caller.
    if (a->ownsData) free(const_cast<void*>(a->data));
    free(a->dims);
    free(a);
}

void MAT_FreeFile(MatFile* file) {
    if (!file) return;
    for (uint32_t i = 0; i < file->nodeCount; ++i) MAT_FreeNode(file->nodes[i]);
    free(file->nodes);
    free(file);
}

int MAT_CheckName(const char* name) {
    if (!name || !name[0]) return ERROR_BAD_FORMAT;
    const size_t len = strlen(name);
    // Length is tested before the characters, so a name that is both too long and malformed is
    // reported as too long.
    if (len > kMaxNameLength) return MAT_ERR_NAME_TOO_LONG;
    // Written out instead of using isalpha, whose answer depends on the locale.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(name[0])) return ERROR_BAD_FORMAT;
    for (size_t i = 1; i < len; ++i)
        if (!letter(name[i]) && !(name[i] >= '0' && name[i] <= '9') && name[i] != '_') return ERROR_BAD_FORMAT;
    return 0;
}

// ---- Writing ----------------------------------------------------------------

// whole-file test: services/mat_tree_test.cpp MatTree.WriteReplacesALinkNeverWritingThroughOne
// whole-file: a device or pipe at the target
int MAT_WriteFile(const wchar_t* path, MatFile* file, int rowFlag) {
    if (!path || !file) return ERROR_INVALID_HANDLE;
    std::string target;
    if (!PLT_PathToUtf8(path, target)) return ERROR_INVALID_NAME;

    // An existing device or pipe is written as it is; renaming over it would
    // replace the device node itself. A link at the path is replaced, never
    // written through.
    struct stat st{};
    // lstat looks at the link itself, not its target. If the path does not exist the call fails
    // and the replacement route is taken.
    const bool direct = lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    PltReplaceFile replace;
    int fd = -1;
    if (direct) {
        // O_NOFOLLOW keeps to that rule even if a link appears at the path after the lstat.
        fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    } else if (replace.Begin(target.c_str()) == 0) {
        fd = replace.fd();
    }
    // Covers both routes: a device that did not open and a replacement file that could not be
    // started.
    if (fd < 0) return ERROR_FILE_NOT_FOUND;

    int rc = 0;
    {
        Sink out(fd);
        WriteHeader(out, file);
        // Stops at the first bad element or write error, since nothing after it could make the
        // file complete.
        for (uint32_t i = 0; i < file->nodeCount && rc == 0 && !out.error(); ++i)
            rc = WriteVariable(out, file->nodes[i], rowFlag);
        // Up to a whole buffer may still be waiting, so the error check is meaningful only after
        // this. An element error found earlier takes precedence over an I/O error.
        out.Flush();
        if (rc == 0 && out.error()) rc = WriteErrorCode(out.error());
    }
    if (direct) {
        // Some write errors surface only at close. EINTR is not counted, as Linux has released the
        // descriptor by then.
        if (close(fd) != 0 && rc == 0 && errno != EINTR) rc = WriteErrorCode(errno);
        return rc;
    }
    // Leaves before Commit, the step that would put the new file in place of the old one.
    if (rc != 0) return rc;
    // A write that only the flush to disk finds failing (a full disk on a
    // network folder) must still fail the export.
    const int committed = replace.Commit();
    return committed == 0 || committed == ERROR_DISK_FULL ? committed : ERROR_WRITE_FAULT;
}
