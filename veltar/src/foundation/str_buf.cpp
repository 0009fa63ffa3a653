#include "foundation/str_buf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <type_traits>
#include <algorithm>

#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

// Growth beyond the immediate need; callers that build long texts from many
// small pieces rely on it instead of reserving up front.
constexpr uint64_t kHeadroom = 128;
// Each formatted retry offers this much more than the try before.
constexpr uint64_t kPrintfStep = 1024;
constexpr uint64_t kPrintfFirst = 128;

int Fail(int err) {
    errno = err;
    return -1;
}

size_t TextLen(const char* s) { return std::strlen(s); }
size_t TextLen(const wchar_t* s) { return std::wcslen(s); }

// The three records share their layout; only the element type and whether a
// terminator follows the data differ.
template <class Buf>
auto& Data(Buf* b) {
    if constexpr (std::is_same_v<Buf, ByteBuf>) return b->data;
    else return b->text;
}

template <class Buf>
struct Elem {
    using type = unsigned char;
    static constexpr bool terminated = false;
};
template <>
struct Elem<StrBufW> {
    using type = wchar_t;
    static constexpr bool terminated = true;
};
template <>
struct Elem<StrBufA> {
    using type = char;
    static constexpr bool terminated = true;
};

template <class Buf>
using Ch = typename Elem<Buf>::type;

template <class Buf>
Ch<Buf>* Items(Buf* b) {
    return static_cast<Ch<Buf>*>(Data(b));
}

template <class Buf>
uint64_t CapacityItems(const Buf* b) {
    return b->capacity / sizeof(Ch<Buf>);
}

// Elements that fit after the data, besides the terminator of a text.
template <class Buf>
uint64_t Room(const Buf* b) {
    const uint64_t cap = CapacityItems(b);
    const uint64_t used = uint64_t(b->length) + (Elem<Buf>::terminated ? 1 : 0);
    return cap > used ? cap - used : 0;
}

// Capacity for n elements (plus a terminator for text); reallocated to that
// size exactly, the new bytes zeroed. The buffer is untouched on failure.
template <class Buf>
int Reserve(Buf* b, uint64_t n) {
    if (!b) return Fail(EINVAL);
    const uint64_t bytes = (n + (Elem<Buf>::terminated ? 1 : 0)) * sizeof(Ch<Buf>);
    if (bytes > UINT32_MAX) return Fail(ENOMEM);
    if (b->capacity >= bytes) return 0;
    void* grown = std::realloc(Data(b), bytes);
    if (!grown) return Fail(ENOMEM);
    std::memset(static_cast<char*>(grown) + b->capacity, 0, bytes - b->capacity);
    Data(b) = static_cast<std::remove_reference_t<decltype(Data(b))>>(grown);
    b->capacity = static_cast<uint32_t>(bytes);
    return 0;
}

template <class Buf>
void Terminate(Buf* b) {
    if constexpr (Elem<Buf>::terminated) {
        if (b->capacity >= sizeof(Ch<Buf>)) Items(b)[b->length] = 0;
    }
}

// True when [src, src+count) lies in the buffer's own block, which a growth
// may move.
template <class Buf>
bool Aliases(Buf* b, const void* src, uint64_t count) {
    if (!Data(b) || !src || !count) return false;
    const uintptr_t lo = reinterpret_cast<uintptr_t>(Data(b));
    const uintptr_t p = reinterpret_cast<uintptr_t>(src);
    return p + count * sizeof(Ch<Buf>) > lo && p < lo + b->capacity;
}

// A private copy of a source that lives in the buffer itself, so growth and
// shifting cannot pull it away from under the copy.
template <class Buf>
struct SourceGuard {
    const Ch<Buf>* src;
    void* owned = nullptr;
    bool ok = true;
    SourceGuard(Buf* b, const Ch<Buf>* s, uint64_t count) : src(s) {
        if (Aliases(b, s, count)) {
            owned = std::malloc(count * sizeof(Ch<Buf>));
            if (!owned) {
                ok = false;
                return;
            }
            std::memcpy(owned, s, count * sizeof(Ch<Buf>));
            src = static_cast<const Ch<Buf>*>(owned);
        }
    }
    ~SourceGuard() { std::free(owned); }
    SourceGuard(const SourceGuard&) = delete;
    SourceGuard& operator=(const SourceGuard&) = delete;
};

// The count to add: a text's own length for n < 0, nothing for a NULL source.
template <class Buf>
uint64_t CountOf(const Ch<Buf>* src, int64_t n) {
    if (!src) return 0;
    if constexpr (Elem<Buf>::terminated) {
        if (n < 0) return TextLen(src);
    }
    return n < 0 ? 0 : uint64_t(n);
}

// Whether count more elements can be held at all by the 32-bit capacity;
// checked before anything of the source is read or copied.
template <class Buf>
bool Fits(const Buf* b, uint64_t count) {
    return (uint64_t(b->length) + count + (Elem<Buf>::terminated ? 1 : 0)) * sizeof(Ch<Buf>) <= UINT32_MAX;
}

// Need plus a fixed headroom when the room is short, else nothing changes.
template <class Buf>
int GrowFor(Buf* b, uint64_t count) {
    uint64_t want = uint64_t(b->length) + count;
    if (count > Room(b)) want += kHeadroom;
    return Reserve(b, want);
}

template <class Buf>
int Append(Buf* b, const Ch<Buf>* src, int64_t n) {
    if (!b) return Fail(EINVAL);
    const uint64_t count = CountOf<Buf>(src, n);
    if (!Fits(b, count)) return Fail(ENOMEM);
    SourceGuard<Buf> guard(b, src, count);
    if (!guard.ok) return Fail(ENOMEM);
    if (GrowFor(b, count)) return -1;
    if (count) std::memcpy(Items(b) + b->length, guard.src, count * sizeof(Ch<Buf>));
    b->length = static_cast<uint32_t>(b->length + count);
    Terminate(b);
    return 0;
}

template <class Buf>
int Prepend(Buf* b, const Ch<Buf>* src, int64_t n) {
    if (!b) return Fail(EINVAL);
    const uint64_t count = CountOf<Buf>(src, n);
    if (!Fits(b, count)) return Fail(ENOMEM);
    SourceGuard<Buf> guard(b, src, count);
    if (!guard.ok) return Fail(ENOMEM);
    if (GrowFor(b, count)) return -1;
    if (count) {
        Ch<Buf>* items = Items(b);
        std::memmove(items + count, items, b->length * sizeof(Ch<Buf>));
        std::memcpy(items, guard.src, count * sizeof(Ch<Buf>));
    }
    b->length = static_cast<uint32_t>(b->length + count);
    Terminate(b);
    return 0;
}

template <class Buf>
int Clear(Buf* b) {
    if (!b) return Fail(EINVAL);
    b->length = 0;
    Terminate(b);
    return 0;
}

// Clear, then append; but the old contents stay when memory is short.
template <class Buf>
int Set(Buf* b, const Ch<Buf>* src, int64_t n) {
    if (!b) return Fail(EINVAL);
    const uint64_t count = CountOf<Buf>(src, n);
    // The source may be the buffer's own text.
    if (!Fits(b, count)) return Fail(ENOMEM);
    SourceGuard<Buf> guard(b, src, count);
    if (!guard.ok) return Fail(ENOMEM);
    const uint32_t oldLength = b->length;
    b->length = 0;
    if (GrowFor(b, count)) {
        b->length = oldLength;
        return -1;
    }
    if (count) std::memcpy(Items(b), guard.src, count * sizeof(Ch<Buf>));
    b->length = static_cast<uint32_t>(count);
    Terminate(b);
    return 0;
}

template <class Buf>
int Truncate(Buf* b, uint32_t n) {
    if (!b) return Fail(EINVAL);
    if (n < b->length) {
        b->length = n;
        Terminate(b);
    }
    return b->length > INT_MAX ? INT_MAX : int(b->length);
}

template <class Buf>
int Length(const Buf* b) {
    if (!b) return Fail(EINVAL);
    return b->length > INT_MAX ? INT_MAX : int(b->length);
}

template <class Buf>
int RoomOf(const Buf* b) {
    if (!b) return Fail(EINVAL);
    const uint64_t r = Room(b);
    return r > INT_MAX ? INT_MAX : int(r);
}

template <class Buf>
Ch<Buf>* Text(Buf* b) {
    if (!b) {
        errno = EINVAL;
        return nullptr;
    }
    return Items(b);
}

// Size -1: the length without copying; 0: nothing. Text is copied with its
// terminator, cut to size - 1 characters when it does not fit.
template <class Buf>
int CopyText(const Buf* b, Ch<Buf>* target, int size) {
    if (!b) return Fail(EINVAL);
    const int len = b->length > INT_MAX ? INT_MAX : int(b->length);
    if (size == -1) return len;
    if (size == 0) return 0;
    if (!target || size < 0) return Fail(EINVAL);
    const Ch<Buf>* src = static_cast<const Ch<Buf>*>(b->text);
    if (!src) {
        target[0] = 0;
        return 0;
    }
    if (len < size) {
        std::memcpy(target, src, (size_t(len) + 1) * sizeof(Ch<Buf>));
        return len;
    }
    std::memcpy(target, src, (size_t(size) - 1) * sizeof(Ch<Buf>));
    target[size - 1] = 0;
    return size;
}

template <class Buf>
Buf* Create(uint32_t magic, const Ch<Buf>* src, int64_t n) {
    Buf* b = static_cast<Buf*>(std::calloc(1, sizeof(Buf)));
    if (!b) {
        errno = ENOMEM;
        return nullptr;
    }
    b->magic = magic;
    // A buffer without its initial contents would silently lose them.
    if (Append(b, src, n)) {
        std::free(Data(b));
        std::free(b);
        errno = ENOMEM;
        return nullptr;
    }
    return b;
}

template <class Buf>
int Free(Buf* b, uint32_t magic) {
    if (!b || b->magic != magic) return Fail(EINVAL);
    b->magic = 0;  // a second free of the same record is then refused
    if (b->capacity) std::free(Data(b));
    std::free(b);
    return 0;
}

// The counted printf appended at the end of the text; every retry offers
// 1024 characters more than the room of the try before.
template <class Buf, class Fmt, class Count>
int VPrintf(Buf* b, const Ch<Buf>* format, va_list args, Fmt print, Count measure) {
    if (!b || !format) return Fail(EINVAL);
    uint64_t need = kPrintfFirst;
    bool checked = false;
    for (;;) {
        if (Room(b) < need && Reserve(b, uint64_t(b->length) + need)) return -1;
        const uint64_t room = Room(b);
        va_list ap;
        va_copy(ap, args);
        const int r = print(Items(b) + b->length, size_t(room), format, ap);
        va_end(ap);
        if (uint64_t(unsigned(r)) < room) {
            b->length = static_cast<uint32_t>(b->length + unsigned(r));
            return 0;
        }
        // Drop the partial output before trying again or giving up.
        std::memset(Items(b) + b->length, 0, size_t(room) * sizeof(Ch<Buf>));
        if (r < 0 && !checked) {
            // A format that can never print (an unconvertible argument) must
            // not grow the buffer until memory runs out.
            checked = true;
            va_copy(ap, args);
            const int total = measure(format, ap);
            va_end(ap);
            if (total < 0) return Fail(EINVAL);
        }
        need = room + kPrintfStep;
    }
}

// Writes n bytes; false on a short write.
bool WriteAll(FILE* f, const void* data, size_t n) {
    return n == 0 || std::fwrite(data, 1, n, f) == n;
}

// Saves the whole file through a replacement (foundation/whole_file.h) and
// answers 0, or -1 with errno: ENOENT when it cannot be made, ENOSPC for a
// full disk, EIO for another failed write, so that a full disk is not
// reported as a saved file.
// whole-file test: foundation/whole_file_test.cpp WholeFile.TheRoutineAndTheFoundationsSavesAreWrittenWhole
//     through UTL_SaveStrBufA
int SaveWhole(const wchar_t* path, bool text, const std::function<bool(FILE*)>& fill) {
    const int rc = UTL_SaveWholeFile(path, text, fill);
    if (rc == 0) return 0;
    return Fail(rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_NAME ? ENOENT : rc == ERROR_DISK_FULL ? ENOSPC : EIO);
}

int SaveWhole(const char* path, bool text, const std::function<bool(FILE*)>& fill) {
    return SaveWhole(PLT_Utf8ToWide(path).c_str(), text, fill);
}

}  // namespace

// ---- Wide text ------------------------------------------------------------

StrBufW* UTL_CreateStrBufW(const wchar_t* text) { return Create<StrBufW>(STRBUFW_MAGIC, text, -1); }
int UTL_FreeStrBufW(StrBufW* buf) { return Free(buf, STRBUFW_MAGIC); }
int UTL_ReserveStrBufW(StrBufW* buf, uint32_t n) { return Reserve(buf, n); }
int UTL_AppendStrBufW(StrBufW* buf, const wchar_t* text, int n) { return Append(buf, text, n); }
int UTL_PrependStrBufW(StrBufW* buf, const wchar_t* text, int n) { return Prepend(buf, text, n); }

int UTL_VPrintfStrBufW(StrBufW* buf, const wchar_t* format, va_list args) {
    return VPrintf(buf, format, args, PLT_vsnwprintf, PLT_vscwprintf);
}

int UTL_PrintfStrBufW(StrBufW* buf, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = UTL_VPrintfStrBufW(buf, format, ap);
    va_end(ap);
    return r;
}

int UTL_ClearStrBufW(StrBufW* buf) { return Clear(buf); }
int UTL_SetStrBufW(StrBufW* buf, const wchar_t* text, int n) { return Set(buf, text, n); }
int UTL_TruncateStrBufW(StrBufW* buf, uint32_t n) { return Truncate(buf, n); }
int UTL_GetStrBufLenW(const StrBufW* buf) { return Length(buf); }
int UTL_GetStrBufRoomW(const StrBufW* buf) { return RoomOf(buf); }
wchar_t* UTL_GetStrBufTextW(StrBufW* buf) { return Text(buf); }
int UTL_CopyStrBufTextW(const StrBufW* buf, wchar_t* target, int size) { return CopyText(buf, target, size); }

int UTL_SaveStrBufW(const wchar_t* path, const StrBufW* buf) {
    if (!path || !buf) return Fail(EINVAL);
    return SaveWhole(path, true, [buf](FILE* f) {
        // The file holds the low byte of each character, as the Windows
        // program wrote it, without any code-page conversion.
        char chunk[4096];
        bool ok = true;
        for (uint32_t done = 0; ok && buf->text && done < buf->length;) {
            const uint32_t n = std::min<uint32_t>(sizeof chunk, buf->length - done);
            for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<char>(buf->text[done + i] & 0xFF);
            ok = WriteAll(f, chunk, n);
            done += n;
        }
        return ok;
    });
}

// ---- Narrow text ----------------------------------------------------------

StrBufA* UTL_CreateStrBufA(const char* text) { return Create<StrBufA>(STRBUFA_MAGIC, text, -1); }
int UTL_FreeStrBufA(StrBufA* buf) { return Free(buf, STRBUFA_MAGIC); }
int UTL_ReserveStrBufA(StrBufA* buf, uint32_t n) { return Reserve(buf, n); }
int UTL_AppendStrBufA(StrBufA* buf, const char* text, int n) { return Append(buf, text, n); }
int UTL_PrependStrBufA(StrBufA* buf, const char* text, int n) { return Prepend(buf, text, n); }

int UTL_PrintfStrBufA(StrBufA* buf, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = VPrintf(buf, format, ap, PLT_vsnprintf, PLT_vscprintf);
    va_end(ap);
    return r;
}

int UTL_ClearStrBufA(StrBufA* buf) { return Clear(buf); }
int UTL_SetStrBufA(StrBufA* buf, const char* text, int n) { return Set(buf, text, n); }
int UTL_TruncateStrBufA(StrBufA* buf, uint32_t n) { return Truncate(buf, n); }
int UTL_GetStrBufLenA(const StrBufA* buf) { return Length(buf); }
int UTL_GetStrBufRoomA(const StrBufA* buf) { return RoomOf(buf); }
char* UTL_GetStrBufTextA(StrBufA* buf) { return Text(buf); }
int UTL_CopyStrBufTextA(const StrBufA* buf, char* target, int size) { return CopyText(buf, target, size); }

int UTL_SaveStrBufA(const char* path, const StrBufA* buf) {
    if (!path || !buf) return Fail(EINVAL);
    return SaveWhole(path, true, [buf](FILE* f) { return !buf->text || WriteAll(f, buf->text, buf->length); });
}

// ---- Bytes ----------------------------------------------------------------

ByteBuf* UTL_CreateByteBuf(const void* data, uint32_t n) {
    return Create<ByteBuf>(BYTEBUF_MAGIC, static_cast<const unsigned char*>(data), n);
}
int UTL_FreeByteBuf(ByteBuf* buf) { return Free(buf, BYTEBUF_MAGIC); }
int UTL_ReserveByteBuf(ByteBuf* buf, uint32_t n) { return Reserve(buf, n); }
int UTL_AppendByteBuf(ByteBuf* buf, const void* data, uint32_t n) {
    return Append(buf, static_cast<const unsigned char*>(data), n);
}
int UTL_PrependByteBuf(ByteBuf* buf, const void* data, uint32_t n) {
    return Prepend(buf, static_cast<const unsigned char*>(data), n);
}
int UTL_ClearByteBuf(ByteBuf* buf) { return Clear(buf); }
int UTL_SetByteBuf(ByteBuf* buf, const void* data, uint32_t n) {
    return Set(buf, static_cast<const unsigned char*>(data), n);
}
int UTL_TruncateByteBuf(ByteBuf* buf, uint32_t n) { return Truncate(buf, n); }
int UTL_GetByteBufLen(const ByteBuf* buf) { return Length(buf); }
int UTL_GetByteBufRoom(const ByteBuf* buf) { return RoomOf(buf); }
void* UTL_GetByteBufData(ByteBuf* buf) {
    if (!buf) {
        errno = EINVAL;
        return nullptr;
    }
    return buf->data;
}

int UTL_CopyByteBufData(const ByteBuf* buf, void* target, int size) {
    if (!buf) return Fail(EINVAL);
    const int len = buf->length > INT_MAX ? INT_MAX : int(buf->length);
    if (size == -1) return len;
    if (size == 0) return 0;
    if (!target || size < 0) return Fail(EINVAL);
    const int n = len < size ? len : size;
    if (n) std::memcpy(target, buf->data, size_t(n));
    return n;
}

int UTL_SaveByteBuf(const char* path, const ByteBuf* buf) {
    if (!path || !buf) return Fail(EINVAL);
    return SaveWhole(path, false, [buf](FILE* f) { return !buf->data || WriteAll(f, buf->data, buf->length); });
}

int UTL_CompareByteBufs(const ByteBuf* a, const ByteBuf* b) {
    if (!a || !b) return Fail(EINVAL);
    if (a->length != b->length) return a->length < b->length ? -1 : 1;
    if (a->length == 0) return 0;
    const int c = std::memcmp(a->data, b->data, a->length);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// ---- Debug writers --------------------------------------------------------

namespace {

// whole-file: appends a debugging line
int VAppendToFile(const char* path, bool stamp, const char* format, va_list args) {
    if (!path) return 0;
    FILE* f = PLT_fopen(path, "a");
    if (!f) return 0;
    if (stamp) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        PLT_fprintf(f, "%d.%d.%d_%02d:%02d:%02d.%03d", st.wDay, st.wMonth, st.wYear, st.wHour, st.wMinute,
                    st.wSecond, st.wMilliseconds);
    }
    if (format) PLT_vfprintf(f, format, args);
    return std::fclose(f);
}

}  // namespace

int UTL_LogToFileA(const char* path, int stamp, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = VAppendToFile(path, stamp == 1, format, ap);
    va_end(ap);
    return r;
}

int UTL_AppendToFileA(const char* path, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    const int r = VAppendToFile(path, false, format, ap);
    va_end(ap);
    return r;
}
