// One formatter serves every entry point: it walks the Windows-style format,
// takes each argument from the va_list at the width Windows gives its type,
// and hands the single value to glibc's snprintf with a standard directive it
// builds itself. Strings and characters never go through glibc, so the
// thread's LC_CTYPE cannot change how they convert; numbers do, so they
// follow the thread's numeric locale exactly as plain printf would.
#include "platform/core/plt_printf.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

namespace {

// ---------------------------------------------------------------- sinks

template <typename Ch>
class Sink {
public:
    virtual ~Sink() = default;

    void Put(const Ch* text, size_t n)
    {
        if (n == 0)
            return;
        total_ += n;
        Take(text, n);
    }

    void Repeat(Ch c, size_t n)
    {
        Ch chunk[64];
        for (Ch& x : chunk)
            x = c;
        while (n > 0) {
            size_t step = n < 64 ? n : 64;
            Put(chunk, step);
            n -= step;
        }
    }

    // Characters produced so far, whether or not the sink could keep them.
    size_t Total() const { return total_; }

protected:
    virtual void Take(const Ch* text, size_t n) = 0;

private:
    size_t total_ = 0;
};

// Keeps the first `capacity` characters and counts the rest, so the callers
// can tell "fits", "fills exactly" and "too long" apart afterwards.
template <typename Ch>
class BufferSink final : public Sink<Ch> {
public:
    BufferSink(Ch* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

protected:
    void Take(const Ch* text, size_t n) override
    {
        size_t room = capacity_ - used_;
        size_t step = n < room ? n : room;
        if (step > 0) {
            std::memcpy(buffer_ + used_, text, step * sizeof(Ch));
            used_ += step;
        }
    }

private:
    Ch* buffer_;
    size_t capacity_;
    size_t used_ = 0;
};

template <typename Ch>
class StringSink final : public Sink<Ch> {
public:
    explicit StringSink(std::basic_string<Ch>& out) : out_(out) {}

protected:
    void Take(const Ch* text, size_t n) override { out_.append(text, n); }

private:
    std::basic_string<Ch>& out_;
};

template <typename Ch>
class CountSink final : public Sink<Ch> {
protected:
    void Take(const Ch*, size_t) override {}
};

// ---------------------------------------------------------------- text conversion

// Length of the well-formed UTF-8 sequence at s (n bytes available) and its
// code point; 0 when the bytes there are not one (overlong forms, surrogates
// and values past U+10FFFF included).
size_t DecodeUtf8(const unsigned char* s, size_t n, char32_t& cp)
{
    unsigned char b = s[0];
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0)
            lo = 0xA0;
        else if (b == 0xED)
            hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0)
            lo = 0x90;
        else if (b == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i) {
        unsigned char c = s[i];
        if (c < lo || c > hi)
            return 0;
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (c & 0x3F);
    }
    return len;
}

// Narrow arguments are UTF-8 by convention, but device replies and old files
// carry Latin-1 or raw bytes: a byte that starts no valid sequence is taken
// as the character of the same value, so no text is ever dropped.
void Widen(const char* text, size_t n, std::wstring& out)
{
    out.clear();
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < n) {
        char32_t cp;
        size_t len = DecodeUtf8(s + i, n - i, cp);
        if (len == 0) {
            out.push_back(static_cast<wchar_t>(s[i]));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
            i += len;
        }
    }
}

// Values that UTF-8 cannot carry (surrogates, beyond U+10FFFF) become '?',
// the substitute the Windows conversion functions use.
void AppendUtf8(wchar_t wc, std::string& out)
{
    auto cp = static_cast<uint32_t>(wc);
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            out.push_back('?');
            return;
        }
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back('?');
    }
}

void Narrow(const wchar_t* text, size_t n, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < n; ++i)
        AppendUtf8(text[i], out);
}

// Wide text written to a byte stream as UTF-8; narrow text as it is.
template <typename Ch>
class StreamSink final : public Sink<Ch> {
public:
    explicit StreamSink(FILE* stream) : stream_(stream) {}
    bool Failed() const { return failed_; }

protected:
    void Take(const Ch* text, size_t n) override
    {
        if (failed_)
            return;
        if constexpr (sizeof(Ch) == 1) {
            failed_ = std::fwrite(text, 1, n, stream_) != n;
        } else {
            Narrow(text, n, bytes_);
            failed_ = std::fwrite(bytes_.data(), 1, bytes_.size(), stream_) != bytes_.size();
        }
    }

private:
    FILE* stream_;
    std::string bytes_;
    bool failed_ = false;
};

// ---------------------------------------------------------------- directives

// A va_list inside a struct can be passed by reference on every ABI, which a
// bare va_list (an array on x86-64) cannot.
struct ArgList {
    va_list ap;
};

enum class Size { Default, Char, Short, Int32, Int64, Pointer, Max };

struct Directive {
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    int width = 0;
    int precision = -1;  // -1: none given
    Size size = Size::Default;
    char stringWidth = 0;  // 'h' narrow, 'w' wide, 0 as the conversion letter says
    bool longDouble = false;
};

// Scratch buffers reused through one call, so a long format allocates once.
struct Scratch {
    std::string narrow;
    std::wstring wide;
    char glibcFormat[64];
};

// Builds "%<flags><width>[.<precision>]<length><conv>" for glibc.
const char* BuildGlibcFormat(Scratch& sc, const Directive& d, const char* length, char conv)
{
    char* p = sc.glibcFormat;
    char* end = sc.glibcFormat + sizeof sc.glibcFormat;
    *p++ = '%';
    if (d.minus)
        *p++ = '-';
    if (d.plus)
        *p++ = '+';
    if (d.space)
        *p++ = ' ';
    if (d.hash)
        *p++ = '#';
    if (d.zero)
        *p++ = '0';
    if (d.width > 0)
        p = std::to_chars(p, end, d.width).ptr;
    if (d.precision >= 0) {
        *p++ = '.';
        p = std::to_chars(p, end, d.precision).ptr;
    }
    while (*length)
        *p++ = *length++;
    *p++ = conv;
    *p = '\0';
    return sc.glibcFormat;
}

// One value through glibc; false only when glibc refuses (overflow).
template <typename T>
bool Snprintf(std::string& out, const char* glibcFormat, T value)
{
    char small[256];
    int n = std::snprintf(small, sizeof small, glibcFormat, value);
    if (n < 0)
        return false;
    if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
        return true;
    }
    out.resize(static_cast<size_t>(n));
    std::snprintf(out.data(), out.size() + 1, glibcFormat, value);
    return true;
}

// glibc's digits and the locale's decimal point, in the output's own units.
void PutNarrowText(Sink<char>& out, const char* text, size_t n, Scratch&)
{
    out.Put(text, n);
}

void PutNarrowText(Sink<wchar_t>& out, const char* text, size_t n, Scratch& sc)
{
    Widen(text, n, sc.wide);
    out.Put(sc.wide.data(), sc.wide.size());
}

// Windows pads strings and characters with '0' too when the flag asks for it.
// `chars` is the width the text takes on screen: for wide text in narrow
// output that is its characters, not its UTF-8 bytes, so columns line up.
template <typename Ch>
void PutPadded(Sink<Ch>& out, const Ch* text, size_t n, size_t chars, const Directive& d)
{
    size_t width = static_cast<size_t>(d.width);
    size_t pad = width > chars ? width - chars : 0;
    if (!d.minus)
        out.Repeat(static_cast<Ch>(d.zero ? '0' : ' '), pad);
    out.Put(text, n);
    if (d.minus)
        out.Repeat(static_cast<Ch>(' '), pad);
}

template <typename Ch>
void PutNarrowString(Sink<Ch>& out, const char* s, const Directive& d, Scratch& sc)
{
    if (s == nullptr)
        s = "(null)";
    size_t n = d.precision >= 0 ? strnlen(s, static_cast<size_t>(d.precision)) : std::strlen(s);
    if constexpr (sizeof(Ch) == 1) {
        PutPadded(out, s, n, n, d);
    } else {
        Widen(s, n, sc.wide);
        PutPadded(out, sc.wide.data(), sc.wide.size(), sc.wide.size(), d);
    }
}

template <typename Ch>
void PutWideString(Sink<Ch>& out, const wchar_t* s, const Directive& d, Scratch& sc)
{
    if (s == nullptr)
        s = L"(null)";
    size_t n = d.precision >= 0 ? wcsnlen(s, static_cast<size_t>(d.precision)) : std::wcslen(s);
    if constexpr (sizeof(Ch) == 1) {
        Narrow(s, n, sc.narrow);
        PutPadded(out, sc.narrow.data(), sc.narrow.size(), n, d);
    } else {
        PutPadded(out, s, n, n, d);
    }
}

template <typename Ch>
void PutNarrowChar(Sink<Ch>& out, char c, const Directive& d)
{
    // A lone byte cannot start a multi-byte sequence, so it widens as itself.
    Ch unit = static_cast<Ch>(static_cast<unsigned char>(c));
    PutPadded(out, &unit, 1, 1, d);
}

template <typename Ch>
void PutWideChar(Sink<Ch>& out, wchar_t wc, const Directive& d, Scratch& sc)
{
    if constexpr (sizeof(Ch) == 1) {
        sc.narrow.clear();
        AppendUtf8(wc, sc.narrow);
        PutPadded(out, sc.narrow.data(), sc.narrow.size(), 1, d);
    } else {
        PutPadded(out, &wc, 1, 1, d);
    }
}

// Which kind of text a %s/%c family conversion takes: the letter's case
// flips relative to the output's width, an explicit h or l/w settles it.
template <typename Ch>
bool TakesWide(char conv, const Directive& d)
{
    if (d.stringWidth == 'h')
        return false;
    if (d.stringWidth == 'w')
        return true;
    bool upper = conv == 'S' || conv == 'C';
    bool wideOutput = sizeof(Ch) != 1;
    return wideOutput != upper;
}

// Integers are read at the width Windows gives the size prefix, then widened
// so glibc can print every one of them with "ll".
void FetchInteger(ArgList& args, Size size, long long& sv, unsigned long long& uv)
{
    switch (size) {
    case Size::Char: {
        int v = va_arg(args.ap, int);
        sv = static_cast<signed char>(v);
        uv = static_cast<unsigned char>(v);
        break;
    }
    case Size::Short: {
        int v = va_arg(args.ap, int);
        sv = static_cast<short>(v);
        uv = static_cast<unsigned short>(v);
        break;
    }
    case Size::Int64: {
        long long v = va_arg(args.ap, long long);
        sv = v;
        uv = static_cast<unsigned long long>(v);
        break;
    }
    case Size::Pointer: {
        intptr_t v = va_arg(args.ap, intptr_t);
        sv = v;
        uv = static_cast<uintptr_t>(v);
        break;
    }
    case Size::Max: {
        intmax_t v = va_arg(args.ap, intmax_t);
        sv = v;
        uv = static_cast<uintmax_t>(v);
        break;
    }
    // Last and with the default, so that the optimiser sees both values set
    // on every path (g++ warned of them as maybe uninitialised).
    case Size::Default:
    case Size::Int32:
    default: {
        int v = va_arg(args.ap, int);
        sv = v;
        uv = static_cast<unsigned int>(v);
        break;
    }
    }
}

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// Reads decimal digits; false when the number does not fit an int.
template <typename Ch>
bool ReadNumber(const Ch*& p, int& value)
{
    long long v = 0;
    while (IsDigit(*p)) {
        v = v * 10 + (*p - '0');
        if (v > INT_MAX)
            return false;
        ++p;
    }
    value = static_cast<int>(v);
    return true;
}

// Returns false when a width or precision overflows or glibc refuses a value;
// everything written before that stays in the sink.
template <typename Ch>
bool Format(Sink<Ch>& out, const Ch* format, ArgList& args)
{
    Scratch sc;
    const Ch* p = format;
    while (*p) {
        const Ch* literal = p;
        while (*p && *p != '%')
            ++p;
        out.Put(literal, static_cast<size_t>(p - literal));
        if (!*p)
            break;

        const Ch* start = p++;
        Directive d;
        for (;; ++p) {
            if (*p == '-')
                d.minus = true;
            else if (*p == '+')
                d.plus = true;
            else if (*p == ' ')
                d.space = true;
            else if (*p == '#')
                d.hash = true;
            else if (*p == '0')
                d.zero = true;
            else
                break;
        }

        if (*p == '*') {
            ++p;
            int w = va_arg(args.ap, int);
            if (w < 0) {
                if (w == INT_MIN)
                    return false;
                d.minus = true;
                w = -w;
            }
            d.width = w;
        } else if (!ReadNumber(p, d.width)) {
            return false;
        }

        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                int prec = va_arg(args.ap, int);
                d.precision = prec < 0 ? -1 : prec;
            } else if (!ReadNumber(p, d.precision)) {
                return false;
            }
        }

        switch (*p) {
        case 'h':
            ++p;
            d.size = Size::Short;
            if (*p == 'h') {
                ++p;
                d.size = Size::Char;
            }
            d.stringWidth = 'h';
            break;
        case 'l':
            ++p;
            d.size = Size::Int32;
            if (*p == 'l') {
                ++p;
                d.size = Size::Int64;
            }
            d.stringWidth = 'w';
            break;
        case 'w':
            ++p;
            d.size = Size::Int32;
            d.stringWidth = 'w';
            break;
        case 'L':
            ++p;
            d.size = Size::Int64;
            d.longDouble = true;
            break;
        case 'I':
            ++p;
            if (p[0] == '6' && p[1] == '4') {
                p += 2;
                d.size = Size::Int64;
            } else if (p[0] == '3' && p[1] == '2') {
                p += 2;
                d.size = Size::Int32;
            } else {
                d.size = Size::Pointer;
            }
            break;
        case 'z':
        case 't':
            ++p;
            d.size = Size::Pointer;
            break;
        case 'j':
            ++p;
            d.size = Size::Max;
            break;
        default:
            break;
        }

        // A wide format may hold any character here; only ASCII letters are
        // conversions, anything else falls to the "unknown" branch.
        const auto unit = static_cast<uint32_t>(static_cast<std::make_unsigned_t<Ch>>(*p));
        const char conv = (unit > 0 && unit < 0x80) ? static_cast<char>(unit) : '\x01';
        switch (conv) {
        case '%': {
            Ch percent = '%';
            out.Put(&percent, 1);
            break;
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': {
            long long sv;
            unsigned long long uv;
            FetchInteger(args, d.size, sv, uv);
            const char* glibcFormat = BuildGlibcFormat(sc, d, "ll", conv);
            bool ok = (conv == 'd' || conv == 'i') ? Snprintf(sc.narrow, glibcFormat, sv)
                                                   : Snprintf(sc.narrow, glibcFormat, uv);
            if (!ok)
                return false;
            PutNarrowText(out, sc.narrow.data(), sc.narrow.size(), sc);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            bool ok;
            if (d.longDouble) {
                long double v = va_arg(args.ap, long double);
                ok = Snprintf(sc.narrow, BuildGlibcFormat(sc, d, "L", conv), v);
            } else {
                double v = va_arg(args.ap, double);
                ok = Snprintf(sc.narrow, BuildGlibcFormat(sc, d, "", conv), v);
            }
            if (!ok)
                return false;
            PutNarrowText(out, sc.narrow.data(), sc.narrow.size(), sc);
            break;
        }
        case 'p': {
            // The 64-bit Windows runtime prints every pointer as 16 upper-case
            // hex digits, null included; only width and '-' still apply.
            void* v = va_arg(args.ap, void*);
            Directive pd;
            pd.minus = d.minus;
            pd.width = d.width;
            pd.precision = static_cast<int>(2 * sizeof(void*));
            const char* glibcFormat = BuildGlibcFormat(sc, pd, "ll", 'X');
            if (!Snprintf(sc.narrow, glibcFormat,
                          static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v))))
                return false;
            PutNarrowText(out, sc.narrow.data(), sc.narrow.size(), sc);
            break;
        }
        case 'c':
        case 'C':
            // Precision means nothing here, and a NUL character is output
            // like any other, as both runtimes do.
            if (TakesWide<Ch>(conv, d))
                PutWideChar(out, static_cast<wchar_t>(va_arg(args.ap, wint_t)), d, sc);
            else
                PutNarrowChar(out, static_cast<char>(va_arg(args.ap, int)), d);
            break;
        case 's':
        case 'S':
            if (TakesWide<Ch>(conv, d))
                PutWideString(out, va_arg(args.ap, const wchar_t*), d, sc);
            else
                PutNarrowString(out, va_arg(args.ap, const char*), d, sc);
            break;
        case 'n':
            // Writing through a caller's pointer from a translatable format
            // is an open door: the pointer is taken and ignored.
            (void)va_arg(args.ap, void*);
            break;
        default:
            // Unknown letters (and a '%' at the very end) are shown as they
            // stand, so a damaged catalogue text is visible rather than lost.
            if (*p)
                ++p;
            out.Put(start, static_cast<size_t>(p - start));
            continue;
        }
        ++p;
    }
    return true;
}

// Runs the formatter on a private copy of the caller's va_list, which may be
// used again afterwards (the buffer-growing callers rely on that).
template <typename Ch>
bool Run(Sink<Ch>& out, const Ch* format, va_list args)
{
    ArgList copy;
    va_copy(copy.ap, args);
    bool ok = Format(out, format, copy);
    va_end(copy.ap);
    return ok;
}

template <typename Ch>
int Unterminated(Ch* buffer, size_t count, const Ch* format, va_list args)
{
    if (format == nullptr || (buffer == nullptr && count != 0)) {
        errno = EINVAL;
        return -1;
    }
    // No buffer and no room asks for the length only.
    if (buffer == nullptr) {
        CountSink<Ch> counter;
        if (!Run(counter, format, args) || counter.Total() > INT_MAX)
            return -1;
        return static_cast<int>(counter.Total());
    }
    BufferSink<Ch> sink(buffer, count);
    if (!Run(sink, format, args)) {
        if (count > 0)
            buffer[0] = 0;
        return -1;
    }
    size_t n = sink.Total();
    if (n > count || n > INT_MAX)
        return -1;
    if (n < count)
        buffer[n] = 0;
    return static_cast<int>(n);
}

template <typename Ch>
int Terminated(Ch* buffer, size_t count, const Ch* format, va_list args)
{
    if (format == nullptr || buffer == nullptr || count == 0) {
        errno = EINVAL;
        return -1;
    }
    BufferSink<Ch> sink(buffer, count - 1);
    bool ok = Run(sink, format, args);
    size_t n = sink.Total();
    size_t kept = n < count - 1 ? n : count - 1;
    buffer[kept] = 0;
    if (!ok || n >= count || n > INT_MAX)
        return -1;
    return static_cast<int>(n);
}

template <typename Ch>
std::basic_string<Ch> Whole(const Ch* format, va_list args)
{
    std::basic_string<Ch> text;
    if (format == nullptr)
        return text;
    StringSink<Ch> sink(text);
    Run(sink, format, args);
    return text;
}

template <typename Ch>
int Length(const Ch* format, va_list args)
{
    if (format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    CountSink<Ch> counter;
    if (!Run(counter, format, args) || counter.Total() > INT_MAX)
        return -1;
    return static_cast<int>(counter.Total());
}

// The stream is locked for the whole call so lines written by several
// threads at once never interleave.
template <typename Ch>
int ToStream(FILE* stream, const Ch* format, va_list args)
{
    if (stream == nullptr || format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    flockfile(stream);
    StreamSink<Ch> sink(stream);
    bool ok = Run(sink, format, args);
    funlockfile(stream);
    if (!ok || sink.Failed() || sink.Total() > INT_MAX)
        return -1;
    return static_cast<int>(sink.Total());
}

}  // namespace

int PLT_vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    return Unterminated(buffer, count, format, args);
}

int PLT_snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Unterminated(buffer, count, format, args);
    va_end(args);
    return n;
}

int PLT_vsnprintf(char* buffer, size_t count, const char* format, va_list args)
{
    return Unterminated(buffer, count, format, args);
}

int PLT_snprintf(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Unterminated(buffer, count, format, args);
    va_end(args);
    return n;
}

int PLT_vswprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list args)
{
    return Terminated(buffer, count, format, args);
}

int PLT_swprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Terminated(buffer, count, format, args);
    va_end(args);
    return n;
}

int PLT_vsprintf(char* buffer, size_t count, const char* format, va_list args)
{
    return Terminated(buffer, count, format, args);
}

int PLT_sprintf(char* buffer, size_t count, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = Terminated(buffer, count, format, args);
    va_end(args);
    return n;
}

std::wstring PLT_VFormatW(const wchar_t* format, va_list args)
{
    return Whole(format, args);
}

std::wstring PLT_FormatW(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::wstring text = Whole(format, args);
    va_end(args);
    return text;
}

std::string PLT_VFormatA(const char* format, va_list args)
{
    return Whole(format, args);
}

std::string PLT_FormatA(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = Whole(format, args);
    va_end(args);
    return text;
}

int PLT_vscwprintf(const wchar_t* format, va_list args)
{
    return Length(format, args);
}

int PLT_vscprintf(const char* format, va_list args)
{
    return Length(format, args);
}

int PLT_vfwprintf(FILE* stream, const wchar_t* format, va_list args)
{
    return ToStream(stream, format, args);
}

int PLT_fwprintf(FILE* stream, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = ToStream(stream, format, args);
    va_end(args);
    return n;
}

int PLT_vfprintf(FILE* stream, const char* format, va_list args)
{
    return ToStream(stream, format, args);
}

int PLT_fprintf(FILE* stream, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int n = ToStream(stream, format, args);
    va_end(args);
    return n;
}

int PLT_fputws(const wchar_t* text, FILE* stream)
{
    if (text == nullptr || stream == nullptr) {
        errno = EINVAL;
        return -1;
    }
    std::string bytes;
    Narrow(text, std::wcslen(text), bytes);
    return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() ? 0 : -1;
}
