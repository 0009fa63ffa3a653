/*
 * Turns parameter values and raw instrument blocks into display text, and parses the descriptor
 * strings that say how a block is laid out. DEV_FormatValue is the main path: it picks a format by
 * the record's kind, falls back to TypedText, which goes by data type, and leaves the result in
 * one shared buffer. Blocks take one of two routes: field descriptors run through
 * ParseInfoDescriptor to FieldValueText and ElementText, table descriptors through
 * DEV_ParseTableDesc to CellText, row by row. A parsed table owns memory that DEV_FreeTableDesc
 * has to release. Block bytes are read as little-endian on any host.
 */
#include "devices/property_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_params.h"
#include "devices/triggers.h"
#include "foundation/numbers.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

using std::wstring;
using std::wstring_view;

// DEV_FormatValue and DEV_FormatParamValue hand out a pointer to this one buffer, so a returned
// text lasts only until the next call. Copy it before formatting a second value.
wchar_t g_valueText[DEV_VALUE_TEXT_LEN];

const wchar_t* Translated(const wchar_t* text) {
    const wchar_t* t = TR_TranslateDevText(text);
    return t ? t : text;
}

wstring Format(const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    wstring text = PLT_VFormatW(format, ap);
    va_end(ap);
    return text;
}

// Item i of a double-NUL list; null when the list has fewer items.
const wchar_t* MultiStrItem(const wchar_t* list, uint32_t index) {
    if (!list) return nullptr;
    const wchar_t* p = list;
    // An empty string ends the list. With the items "Off" and "On", index 1 gives "On" and index 2
    // gives null.
    for (uint32_t i = 0; *p; ++i) {
        if (i == index) return p;
        p += std::wcslen(p) + 1;
    }
    return nullptr;
}

// Null for a null or empty list; DEV_FormatValue calls it only after it has checked that there is
// at least one item.
const wchar_t* LastMultiStrItem(const wchar_t* list) {
    const wchar_t* last = nullptr;
    for (const wchar_t* p = list; p && *p; p += std::wcslen(p) + 1) last = p;
    return last;
}

// (long long)(value) without the undefined cases: NaN is 0, out-of-range
// values saturate.
int64_t ToInt64(double value) {
    if (std::isnan(value)) return 0;
    // As a double this constant rounds up to 2 to the power 63, one more than INT64_MAX. The test
    // therefore has to be >=, because casting that very value would already be undefined.
    if (value >= 9223372036854775807.0) return INT64_MAX;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// (int)(value) as the 32-bit wrap of the truncated value, so that an
// unsigned 32-bit element keeps its bits.
int32_t ToInt32Bits(double value) { return static_cast<int32_t>(static_cast<uint32_t>(ToInt64(value))); }

// Puts the value together byte by byte, so p needs no alignment and the host's byte order does not
// matter. n may be at most 8; with n = 0 the result is 0.
uint64_t ReadLE(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// Moves the value's top bit up to bit 63 and shifts back arithmetically: 0xFFFE in 2 bytes goes 48
// bits up and down and becomes -2. Widths of 0 and of 8 or more return early, as they would give a
// shift count outside the valid range.
int64_t SignExtend(uint64_t v, size_t bytes) {
    if (bytes == 0) return 0;
    if (bytes >= 8) return static_cast<int64_t>(v);
    const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
    return static_cast<int64_t>(v << shift) >> shift;
}

// The bits are copied with memcpy because a pointer cast would break the aliasing and alignment
// rules.
double ReadDoubleLE(const unsigned char* p) {
    const uint64_t bits = ReadLE(p, 8);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float ReadFloatLE(const unsigned char* p) {
    const uint32_t bits = static_cast<uint32_t>(ReadLE(p, 4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes up to units UTF-16LE code units, stopping at a zero unit; a lone
// surrogate becomes U+FFFD.
wstring DecodeUtf16LE(const unsigned char* p, size_t units) {
    wstring out;
    for (size_t i = 0; i < units; ++i) {
        const uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
        if (u == 0) break;
        // A pair is joined only if its second half still lies within units, so the read of bytes 2
        // * i + 2 and 2 * i + 3 stays inside the field. 0xD83D followed by 0xDE00 gives 0x10000 +
        // 0xF400 + 0x200 = 0x1F600.
        if (IsHighSurrogate(u) && i + 1 < units) {
            const uint32_t l = p[2 * i + 2] | (p[2 * i + 3] << 8);
            if (IsLowSurrogate(l)) {
                out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(IsHighSurrogate(u) || IsLowSurrogate(u) ? static_cast<wchar_t>(0xFFFD) : static_cast<wchar_t>(u));
    }
    return out;
}

// The reverse of DecodeUtf16LE: 0x1F600 less 0x10000 is 0xF600, which splits into 0xD83D and
// 0xDE00. Lone surrogates and values above 0x10FFFF go out as U+FFFD, so the bytes are well-formed
// UTF-16.
void AppendUtf16LE(std::vector<unsigned char>& out, uint32_t c) {
    auto unit = [&out](uint32_t u) {
        out.push_back(static_cast<unsigned char>(u & 0xFF));
        out.push_back(static_cast<unsigned char>(u >> 8));
    };
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(0xD800 + (c >> 10));
        unit(0xDC00 + (c & 0x3FF));
    } else {
        unit(c);
    }
}

// Device text inside rich text: the three characters that RTF reserves would
// otherwise start control words or groups.
wstring RtfEscaped(wstring_view text) {
    wstring out;
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'{' || c == L'}') out.push_back(L'\\');
        out.push_back(c);
    }
    return out;
}

// The bytes a hex text shows: the value's memory order as the device and the
// Windows program have it (texts as UTF-16LE with their terminator).
std::vector<unsigned char> HexBytes(const ParamRecord* rec, const ParamValue* value) {
    std::vector<unsigned char> bytes;
    switch (rec->type) {
    case DVT_DOUBLE:
    case DVT_INT64:
    case DVT_UINT64:
        bytes.assign(value->bytes, value->bytes + 8);
        break;
    case DVT_BLOB:
        if (value->blob.data) {
            const auto* p = static_cast<const unsigned char*>(value->blob.data);
            // Eighty bytes is the limit for blobs and texts alike. DEV_FormatHexValue relies on
            // it: 160 digits, the "h" and the terminator make its 162 characters.
            bytes.assign(p, p + std::min<uint32_t>(80, value->blob.len));
        }
        break;
    case DVT_TEXT:
        if (value->blob.data) {
            // The stored length counts bytes, so it is divided by the character size before it
            // bounds the search for the terminator.
            const size_t units = value->blob.len / sizeof(wchar_t);
            const auto* text = static_cast<const wchar_t*>(value->blob.data);
            const size_t n = ::wcsnlen(text, units);
            for (size_t i = 0; i < n && bytes.size() < 80; ++i) AppendUtf16LE(bytes, static_cast<uint32_t>(text[i]));
            // The two zero bytes are added only when a terminator was found within the stored
            // length. Together with a surrogate pair that starts at byte 78 they can exceed the
            // limit, hence the cut that follows.
            if (n < units) bytes.insert(bytes.end(), 2, 0);
            if (bytes.size() > 80) bytes.resize(80);
        }
        break;
    default:
        bytes.assign(value->bytes, value->bytes + 4);
        break;
    }
    return bytes;
}

// Shows the bytes in memory order, or last byte first when reversed. The bytes 78 56 34 12 read
// "78563412h", and reversed "12345678h", the usual way to write the number.
wstring HexText(const ParamRecord* rec, const ParamValue* value, bool reversed) {
    std::vector<unsigned char> bytes = HexBytes(rec, value);
    if (reversed) std::reverse(bytes.begin(), bytes.end());
    wstring out;
    for (unsigned char b : bytes) out += Format(L"%02X", b);
    out += L'h';
    return out;
}

// Formats by data type alone, without looking at the record's kind. The translate argument affects
// only the On and Off words, and a type that is not handled gives an empty text.
wstring TypedText(const ParamRecord* rec, const ParamValue* value, bool translate) {
    switch (rec->type) {
    case DVT_BOOL: {
        const wchar_t* t = value->u ? L"On" : L"Off";
        return translate ? Translated(t) : t;
    }
    case DVT_INT:
        return Format(L"%d", value->i);
    case DVT_DOUBLE: {
        // The conversion works on a copy, so the stored value keeps its own unit.
        double d = value->d;
        DEV_ScaleToDisplay(rec, &d);
        const int decimals = static_cast<int>(DPF_GETDECIMALS(rec->flags));
        // A decimals setting of 6 or more selects the general "%g" form instead of a fixed number
        // of decimals.
        return decimals > 5 ? Format(L"%g", d) : Format(L"%.*f", decimals, d);
    }
    case DVT_INT64:
        return Format(L"%I64d", value->i64);
    case DVT_UINT64:
        return Format(L"%0I64u", value->u64);
    case DVT_BLOB: {
        wstring out;
        const uint32_t len = value->blob.len;
        if (value->blob.data) {
            const auto* p = static_cast<const unsigned char*>(value->blob.data);
            out = L" '";
            // Only the first 32 bytes are written out. A blob of 40 bytes shows 64 digits, "..."
            // and then " (40)"; one of 32 bytes or fewer shows neither dots nor length.
            for (uint32_t i = 0; i < std::min<uint32_t>(32, len); ++i) out += Format(L"%02X", p[i]);
            if (len > 32) out += L"...";
            out += L"'";
        }
        if (len > 32) out += Format(L" (%u)", len);
        return out;
    }
    case DVT_TEXT: {
        // The stored length bounds the text even when its terminator is missing.
        wstring_view text;
        if (value->blob.data)
            text = UTL_FieldViewW(static_cast<const wchar_t*>(value->blob.data), value->blob.len / sizeof(wchar_t));
        wstring out = L"'";
        // Three characters are kept back for the two quotes and the terminator, so the closing
        // quote still fits when the text is long.
        out.append(text.substr(0, DEV_VALUE_TEXT_LEN - 3));
        out += L"'";
        return out;
    }
    case DVT_UINT:
    case DVT_HEX:
        return Format(L"%u", value->u);
    default:
        return wstring();
    }
}

// ---- Info descriptors ------------------------------------------------------------

struct InfoField {
    // The defaults are what a field shows when its descriptor ends early: the unsigned byte at
    // offset 0, unscaled and without decimals. The views point into the descriptor string, so a
    // field must not outlive it. The low two bits of code give the element size as a power of two:
    // 1, 2, 4 or 8 bytes.
    wstring_view name = L"?";
    wstring_view unit;
    uint32_t code = 0;
    uint32_t count = 1;
    int64_t offset = 0;
    double scale = 1.0;
    int decimals = 0;
    wstring_view list;
    int format = 0;
};

int32_t ParseDecimal(wstring_view text) {
    return UTL_ParseIntLenW(text.data(), static_cast<int>(std::min<size_t>(text.size(), 0x7FFFFFFF)));
}

// Decimal, or hexadecimal after "x".
uint32_t ParseNumberField(wstring_view text) {
    if (!text.empty() && text[0] == L'x')
        return UTL_ParseHexLenW(text.data() + 1, static_cast<int>(std::min<size_t>(text.size() - 1, 0x7FFFFFFF)));
    return static_cast<uint32_t>(ParseDecimal(text));
}

// Decimals of plain numbers under a scale: s = rounded scale (1 or more),
// n = (s + 8) / 10, then one decimal for each step n = (n + 8) / 10 while n > 0.
int ScaleDecimals(double scale) {
    // A scale of 100 gives n = 10, then 1, then 0, which makes 2 decimals; a scale of 10 gives 1
    // and a scale of 1 gives none. Scales below 1 and negative ones count as 1, and the cap at
    // 1e15 keeps the cast within int64_t.
    const double rounded = scale + 0.5;
    int64_t s = rounded >= 1e15 ? static_cast<int64_t>(1e15) : (rounded < 1.0 ? 1 : static_cast<int64_t>(rounded));
    if (s < 1) s = 1;
    int64_t n = (s + 8) / 10;
    int decimals = 0;
    while (n > 0) {
        n = (n + 8) / 10;
        ++decimals;
    }
    return decimals;
}

wstring NumberText(double value, const InfoField& f, bool rich) {
    // Floating-point elements show significant digits, so the decimals worked out from the scale
    // do not apply to them.
    if (f.code == 10 || f.code == 11) return Format(rich ? L"%.6g" : L"%g", value);
    return Format(L"%.*f", f.decimals, value);
}

// The caller must have checked that size bytes from p lie inside the block. Codes 0 to 3 are
// unsigned, 4 to 7 signed, 10 a float and 11 a double; another code reads a single byte. The raw
// bits are kept beside the scaled value because the dotted form needs them.
wstring ElementText(const unsigned char* p, size_t size, const InfoField& f, bool rich) {
    uint64_t raw = 0;
    double value;
    switch (f.code) {
    case 0: case 1: case 2: case 3:
        raw = ReadLE(p, size);
        value = static_cast<double>(raw);
        break;
    case 4: case 5: case 6: case 7:
        raw = ReadLE(p, size);
        value = static_cast<double>(SignExtend(raw, size));
        break;
    case 10:
        value = ReadFloatLE(p);
        break;
    case 11:
        value = ReadDoubleLE(p);
        break;
    default:
        raw = p[0];
        value = static_cast<double>(raw);
        break;
    }
    // The scale is not zero here: it is 1 by default, and ParseInfoDescriptor replaces a zero or
    // non-finite one by 1.
    value /= f.scale;
    switch (f.format) {
    case 1: {
        // The scaled value is the position in the comma list. With "Off,On" a 1 shows "On", a
        // negative value shows the first item, and a 5 has no item and appears as the number "5".
        int64_t index = ToInt64(value);
        if (index < 0) index = 0;
        int len = 0;
        const wchar_t* item = index <= INT32_MAX
            ? DEV_FindListItem(f.list.data(), static_cast<int>(f.list.size()), L',', static_cast<int>(index), &len)
            : nullptr;
        if (item) return wstring(item, static_cast<size_t>(len));
        return Format(L"%.*f", f.decimals, value);
    }
    case 2: {
        // The low 32 bits are flags named by the list. With "A,B,C" the value 5 shows "A|C"; bit 3
        // has no name there, so the value 9 shows "A|0x8".
        const uint32_t bits = static_cast<uint32_t>(ToInt64(value));
        if (!bits) return L"---";
        wstring out;
        for (int k = 0; k < 32; ++k) {
            if (!(bits & (1u << k))) continue;
            if (!out.empty()) out += L'|';
            int len = 0;
            const wchar_t* item = DEV_FindListItem(f.list.data(), static_cast<int>(f.list.size()), L',', k, &len);
            if (item && len > 0)
                out.append(item, static_cast<size_t>(len));
            else
                out += Format(L"0x%X", 1u << k);
        }
        return out;
    }
    case 3:
        if (f.code == 2)
            return Format(L"%d.%d.%d.%d", static_cast<int>(raw & 0xFF), static_cast<int>((raw >> 8) & 0xFF),
                          static_cast<int>((raw >> 16) & 0xFF), static_cast<int>((raw >> 24) & 0xFF));
        return NumberText(value, f, rich);
    case 4:
        return Format(rich ? L"%02Xh" : L"0x%02X", ToInt32Bits(value));
    default:
        return NumberText(value, f, rich);
    }
}

constexpr wchar_t kReplacement = 0xFFFD;

// A character of a text field as shown. A block is read whole, so a text
// field may hold what the instrument left there (numbers, a line feed among
// them); a control character would break the one line of the list or a
// report's columns, so it shows as the replacement character.
wchar_t Shown(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0) ? kReplacement : static_cast<wchar_t>(c);
}

// Formats all elements of one field and adds its unit. The offset comes from the descriptor and
// may be negative or too large, so each element passes inBlock before its bytes are read.
wstring FieldValueText(const InfoField& f, const unsigned char* block, uint32_t length, bool rich) {
    const int64_t size = int64_t{1} << (f.code & 3);
    wstring out;
    // The sum is made in 64 bits; in 32 bits an offset near the top of the range could wrap round
    // and pass the test.
    auto inBlock = [&](int64_t offset) { return offset >= 0 && offset + size <= static_cast<int64_t>(length); };
    if (!inBlock(f.offset)) {
        out.assign(f.count, L'?');
    } else if (f.code == 8 || f.code == 9) {
        wstring chars;
        for (uint32_t j = 0; j < f.count; ++j) {
            // A text ends at a zero character, after count units or at the end of the block,
            // whichever comes first. No terminator is needed in the block.
            const int64_t offset = f.offset + j * size;
            if (!inBlock(offset)) break;
            const unsigned char* p = block + offset;
            if (f.code == 8) {
                if (!p[0]) break;
                chars.push_back(Shown(p[0]));  // byte for byte, as device protocols have it
                continue;
            }
            const uint32_t u = p[0] | (p[1] << 8);
            if (!u) break;
            // The low half must lie within both the field's count and the block before it is read.
            // A joined pair uses up two units of the count, hence the extra step of j.
            if (IsHighSurrogate(u) && j + 1 < f.count && inBlock(offset + 2)) {
                const uint32_t l = p[2] | (p[3] << 8);
                if (IsLowSurrogate(l)) {
                    chars.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00)));
                    ++j;
                    continue;
                }
            }
            chars.push_back(IsHighSurrogate(u) || IsLowSurrogate(u) ? kReplacement : Shown(u));
        }
        out = rich ? RtfEscaped(chars) : chars;
    } else {
        for (uint32_t j = 0; j < f.count; ++j) {
            if (j) out += L", ";
            const int64_t offset = f.offset + j * size;
            // Elements past the end of the block are never read; one "?"
            // says the rest is missing.
            if (!inBlock(offset)) {
                out += L'?';
                break;
            }
            out += ElementText(block + offset, static_cast<size_t>(size), f, rich);
        }
    }
    if (!f.unit.empty()) {
        out += L' ';
        out.append(f.unit);
    }
    return out;
}

// Walks fields of the form "|name [unit];type;offset;scale;list;format" and calls emit once for
// each. A field may stop after any part; the rest then keeps its defaults. For example "|Temp
// [C];x5;4;10" reads a signed 2-byte value at offset 4 and divides it by 10: the bytes F1 00 are
// 241 and show "24.1 C". Text before the first bar is ignored.
template <class Emit>
void ParseInfoDescriptor(wstring_view s, Emit emit) {
    constexpr size_t npos = wstring_view::npos;
    size_t pos = s.find(L'|');
    auto nextBar = [&](size_t from) { return from == npos || from >= s.size() ? npos : s.find(L'|', from); };
    while (pos != npos) {
        InfoField f;
        const size_t start = pos + 1;
        const size_t end = s.find_first_of(L";|", start);
        // Without a type part, or with an empty name, the field goes out with its defaults alone,
        // so its name shows as "?".
        if (end == npos || s[end] == L'|' || end == start) {
            emit(f);
            pos = nextBar(start);
            continue;
        }
        const wstring_view namePart = s.substr(start, end - start);
        const size_t bracket = namePart.find(L'[');
        f.name = namePart;
        if (bracket != npos) {
            wstring_view unit = namePart.substr(bracket + 1);
            if (!unit.empty() && unit.back() == L']') unit.remove_suffix(1);
            f.unit = unit;
            f.name = namePart.substr(0, bracket);
            if (!f.name.empty() && f.name.back() == L' ') f.name.remove_suffix(1);
        }

        const size_t typeStart = end + 1;
        const size_t typeEnd = s.find_first_of(L";|", typeStart);
        if (typeEnd == npos || s[typeEnd] != L';' || typeEnd == typeStart) {
            emit(f);
            pos = nextBar(typeEnd);
            continue;
        }
        const uint32_t type = ParseNumberField(s.substr(typeStart, typeEnd - typeStart));
        // The low byte is the element code and the upper 16 bits are the count: x100009 means 16
        // UTF-16 units. Bits 8 to 15 are ignored, and a count of 0 means one element.
        f.code = type & 0xFF;
        f.count = type >> 16;
        if (!f.count) f.count = 1;

        const size_t offStart = typeEnd + 1;
        const size_t offEnd = s.find_first_of(L";|", offStart);
        const wstring_view offText = s.substr(offStart, offEnd == npos ? npos : offEnd - offStart);
        if (offText.empty()) {
            emit(f);
            pos = nextBar(offStart);
            continue;
        }
        // The two forms are parsed apart to keep the sign. ParseNumberField returns an unsigned
        // number and would turn "-4" into 4294967292; kept negative, the offset fails the block
        // check and shows "?".
        if (offText[0] == L'x')
            f.offset = ParseNumberField(offText);
        else
            f.offset = ParseDecimal(offText);
        if (offEnd == npos || s[offEnd] == L'|') {
            emit(f);
            // offEnd is either the bar that starts the next field or npos, which ends the loop.
            // The later early exits work the same way.
            pos = offEnd;
            continue;
        }

        const size_t scaleStart = offEnd + 1;
        const size_t scaleEnd = s.find_first_of(L";|", scaleStart);
        const wstring_view scaleText = s.substr(scaleStart, scaleEnd == npos ? npos : scaleEnd - scaleStart);
        if (!scaleText.empty()) {
            // The number parser takes a terminated string, while the view ends in the middle of
            // the descriptor.
            const wstring copy(scaleText);
            const double scale = static_cast<double>(UTL_ParseDoubleW(copy.c_str(), L'.'));
            // A zero or unreadable scale would turn every value into an
            // infinity; such a field shows its raw values.
            f.scale = (std::isfinite(scale) && scale != 0.0) ? scale : 1.0;
        }
        f.decimals = ScaleDecimals(f.scale);
        if (scaleEnd == npos || s[scaleEnd] == L'|') {
            emit(f);
            pos = scaleEnd;
            continue;
        }

        const size_t listStart = scaleEnd + 1;
        const size_t listEnd = s.find_first_of(L";|", listStart);
        f.list = s.substr(listStart, listEnd == npos ? npos : listEnd - listStart);
        if (listEnd == npos || s[listEnd] == L'|') {
            // A list without an explicit format means a lookup by index. A format part, when there
            // is one, decides alone, even if it is empty and so reads as a plain number.
            f.format = f.list.empty() ? 0 : 1;
            emit(f);
            pos = listEnd;
            continue;
        }
        const size_t fmtStart = listEnd + 1;
        const size_t fmtEnd = s.find_first_of(L";|", fmtStart);
        f.format = ParseDecimal(s.substr(fmtStart, fmtEnd == npos ? npos : fmtEnd - fmtStart));
        emit(f);
        pos = nextBar(fmtStart);
    }
}

// Rich text gets one paragraph for each field, with a tab after the name; plain text joins the
// fields with "; " on one line.
wstring InfoText(const wchar_t* descriptor, const unsigned char* block, uint32_t length, bool rich) {
    wstring out;
    bool first = true;
    ParseInfoDescriptor(wstring_view(descriptor), [&](const InfoField& f) {
        const wstring value = FieldValueText(f, block, length, rich);
        if (rich) {
            out.append(f.name);
            out += L": \\tab ";
            out += value;
            out += L"\\par ";
        } else {
            if (!first) out += L"; ";
            out.append(f.name);
            out += L": ";
            out += value;
        }
        first = false;
    });
    return out;
}

int AppendInfo(StrBufW* out, const wchar_t* descriptor, const void* block, uint32_t length, bool rich) {
    if (!out || !descriptor || !block || length == 0) return 0;
    const wstring text = InfoText(descriptor, static_cast<const unsigned char*>(block), length, rich);
    // The append call takes its length as an int, so a text too long for one is refused before the
    // cast.
    if (text.size() > 0x7FFFFFFF) return 0;
    return UTL_AppendStrBufW(out, text.c_str(), static_cast<int>(text.size())) == 0 ? 1 : 0;
}

// ---- Table descriptors -------------------------------------------------------------

std::vector<wstring_view> Split(wstring_view text, wchar_t separator) {
    // The result has at least one part, even for an empty text, so callers may use element 0
    // without a test. Empty parts are kept: "a;;b" gives three.
    std::vector<wstring_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == wstring_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A "CB:" value list as a double-NUL list from the C allocator.
wchar_t* MakeValueList(wstring_view items) {
    // "Off,On" becomes "Off", "On" and a closing zero. The memory comes from malloc because
    // DEV_FreeTableDesc releases it with free. An empty item text still gives a list, one without
    // items, and cells of that column then show nothing.
    wstring list;
    if (!items.empty()) {
        for (wstring_view item : Split(items, L',')) {
            list.append(item);
            list.push_back(0);
        }
    }
    list.push_back(0);
    auto* out = static_cast<wchar_t*>(std::malloc(list.size() * sizeof(wchar_t)));
    if (out) std::wmemcpy(out, list.data(), list.size());
    return out;
}

// Reads "name [unit];size;divisor;format;extra". The column must arrive zeroed, since parts that
// are left out are not written. False means only that there was no memory for the value list.
bool ParseColumn(wstring_view def, InfoTableColumn& col) {
    const std::vector<wstring_view> parts = Split(def, L';');
    const wstring_view namePart = parts[0];
    const size_t unitAt = namePart.find(L" [");
    if (unitAt != wstring_view::npos) {
        UTL_CopyTextW(col.name, 64, namePart.substr(0, unitAt));
        wstring_view unit = namePart.substr(unitAt + 2);
        if (!unit.empty() && unit.back() == L']') unit.remove_suffix(1);
        UTL_CopyTextW(col.unit, 8, unit);
    } else {
        UTL_CopyTextW(col.name, 64, namePart);
    }
    if (parts.size() > 1) col.size = std::max(0, ParseDecimal(parts[1]));  // a negative size would read backwards
    if (parts.size() > 2) col.divisor = ParseDecimal(parts[2]);
    if (parts.size() > 3) UTL_CopyTextW(col.format, 65, parts[3]);
    if (parts.size() > 4) {
        const wstring_view extra = parts[4];
        // The fifth part is either a value list or the exact word HIDDEN. A hidden column is not
        // shown but still takes up its bytes in the row.
        if (extra.substr(0, 3) == L"CB:") {
            col.values = MakeValueList(extra.substr(3));
            if (!col.values) return false;
        } else if (extra == L"HIDDEN") {
            col.hidden = 1;
        }
    }
    return true;
}

// The caller guarantees col.size readable bytes at cell. Text columns are quoted. The others hold
// a double at 8 bytes or more and a signed integer below that.
wstring CellText(const InfoTableColumn& col, const unsigned char* cell, bool rich) {
    const size_t size = static_cast<size_t>(col.size);
    if (DEV_IsTextColumn(&col)) {
        const wstring text = DecodeUtf16LE(cell, size / 2);
        return L"\"" + (rich ? RtfEscaped(text) : text) + L"\"";
    }
    double value;
    int decimals = 0;
    if (size >= 8) {
        value = ReadDoubleLE(cell);
        // For a double the divisor field is the number of decimals and nothing is divided. For
        // integers it is a real divisor, applied from 2 upwards.
        decimals = std::clamp(col.divisor, 0, 20);
    } else {
        // Sizes 5 to 7 use only the first four bytes, and size 0 reads nothing and gives 0. With a
        // divisor of 100 the bytes D2 04 are 1234 and show "12.34".
        const size_t n = std::min<size_t>(size, 4);
        value = static_cast<double>(SignExtend(ReadLE(cell, n), n));
        if (col.divisor >= 2) {
            value /= col.divisor;
            decimals = DEV_DivisorDecimals(col.divisor);
        }
    }
    if (col.values) {
        const int64_t index = ToInt64(value);
        // A value outside the list leaves the cell empty rather than showing the number.
        const wchar_t* item = index >= 0 && index <= UINT32_MAX ? MultiStrItem(col.values, static_cast<uint32_t>(index)) : nullptr;
        return item ? wstring(item) : wstring();
    }
    return Format(L"%.*f", decimals, value);
}

}  // namespace

// ---- Display unit conversion -----------------------------------------------------------

int DEV_ScaleToDisplay(const ParamRecord* rec, double* value) {
    // A result of 0 means the value was left as it is, which is the normal case for records
    // without a valid conversion.
    if (!rec || !value || rec->type != DVT_DOUBLE || !rec->conversion.valid) return 0;
    *value = *value * rec->conversion.factor + rec->conversion.offset;
    return 1;
}

// Undoes DEV_ScaleToDisplay: with factor 1.8 and offset 32 a shown 212 goes back to 100. The
// offset has to come off before the division.
int DEV_ScaleFromDisplay(const ParamRecord* rec, double* value) {
    if (!rec || !value || rec->type != DVT_DOUBLE || !rec->conversion.valid) return 0;
    if (rec->conversion.factor == 0.0) return 0;  // no inverse; keep the value rather than make an infinity
    *value = (*value - rec->conversion.offset) / rec->conversion.factor;
    return 1;
}

// Adds the conversion's shift to the decimals and keeps the sum between 0 and 5: 1 with a shift of
// 3 gives 4, and 4 with a shift of 3 gives 5.
int DEV_AdjustDecimals(const ParamRecord* rec, int* decimals) {
    if (!rec || !decimals || rec->type != DVT_DOUBLE || !rec->conversion.valid) return 0;
    *decimals = std::clamp(*decimals + rec->conversion.shift, 0, 5);
    return 1;
}

const wchar_t* DEV_GetDisplayUnit(const ParamRecord* rec) {
    if (!rec) return nullptr;
    // A valid conversion without a unit gives an empty text and not the record's own unit, which
    // belongs to the unconverted value.
    if (rec->conversion.valid) return rec->conversion.unit ? rec->conversion.unit : L"";
    return rec->unit;
}

// ---- Labels -------------------------------------------------------------------------

namespace {

wstring NameText(const ParamRecord* rec) {
    wstring out;
    // The label is a fixed field of 64 characters that may fill it without a terminator, so it is
    // copied to a terminated string before the translation. The suffix is added untranslated.
    const wstring name(UTL_FieldViewW(rec->label, 64));
    if (!name.empty()) out = wstring_view(Translated(name.c_str())).substr(0, 127);
    out.append(UTL_FieldViewW(rec->suf, 8));
    return out;
}

}  // namespace

int DEV_FormatParamLabel(const ParamRecord* rec, wchar_t* out, int flags) {
    if (!rec || !out) return 0;
    wstring text = NameText(rec);
    if (flags & DEV_LABEL_UNIT) {
        const wchar_t* unit = DEV_GetDisplayUnit(rec);
        // The two units are stored differently: the conversion's is a terminated string, cut here
        // to 31 characters, while the record's own is a fixed field of 8 that must be read with
        // its bound.
        const wstring_view u = rec->conversion.valid ? wstring_view(unit).substr(0, 31) : UTL_FieldViewW(rec->unit, 8);
        if (!u.empty()) {
            text += L" [";
            text.append(u);
            text += L"]";
        }
    }
    if (flags & DEV_LABEL_COLON) text += L":";
    UTL_CopyTextW(out, DEV_PARAM_LABEL_LEN, text);
    return 1;
}

int DEV_FormatParamName(const ParamRecord* rec, wchar_t* out) {
    if (!rec || !out) return 0;
    UTL_CopyTextW(out, DEV_PARAM_LABEL_LEN, NameText(rec));
    return 1;
}

// ---- Value texts ----------------------------------------------------------------------

int DEV_FormatTypedValue(wchar_t* dst, const ParamRecord* rec, const ParamValue* value, int translate) {
    // dst must have room for DEV_VALUE_TEXT_LEN characters; no size is passed in that could be
    // checked.
    if (!dst || !rec || !value) return 0;
    UTL_CopyTextW(dst, DEV_VALUE_TEXT_LEN, TypedText(rec, value, translate != 0));
    return 1;
}

int DEV_FormatTypedValueChecked(wchar_t* dst, const ParamRecord* rec, const ParamValue* value, int translate) {
    return DEV_FormatTypedValue(dst, rec, value, translate);
}

int DEV_FormatHexValue(wchar_t* dst, const ParamRecord* rec, const ParamValue* value, int reversed) {
    if (!dst || !rec || !value) return 0;
    UTL_CopyTextW(dst, 162, HexText(rec, value, reversed != 0));
    return 1;
}

// Item 0 is the off text and item 1 the on text, with any non-zero value counting as on. shortOnly
// drops a text of more than 4 characters after translation: "Open" is kept, while "Closed" gives
// way to "Off".
const wchar_t* DEV_SwitchText(const wchar_t* list, int shortOnly, uint32_t value) {
    if (list && *list) {
        const wchar_t* item = MultiStrItem(list, value ? 1 : 0);
        if (item && *item) {
            const wchar_t* text = Translated(item);
            if (!shortOnly || std::wcslen(text) <= 4) return text;
        }
    }
    return Translated(value ? L"On" : L"Off");
}

const wchar_t* DEV_FormatValue(const ParamRecord* rec, const ParamValue* value) {
    if (!rec || !value) return nullptr;
    // What this pointer holds depends on the kind: a double-NUL list for the list and switch
    // kinds, a descriptor string for the two info kinds.
    const wchar_t* list = rec->guid;
    const bool hasItems = list && *list;
    uint32_t kind = rec->guit;
    // List kinds without texts and descriptor kinds without a descriptor or
    // a block show the value by its type.
    if ((kind == DPK_BITS || kind == DPK_READOUT || kind == DPK_LIST || kind == DPK_ONOFF) && !hasItems) kind = 0;
    if ((kind == DPK_INFO || kind == DPK_INFOLIST) && (rec->type != DVT_BLOB || !list)) kind = 0;
    wstring text;
    switch (kind) {
    case DPK_BITS:
        for (int k = 0; k < 32; ++k) {
            if (!(value->u & (1u << k))) continue;
            if (!text.empty()) text += L'|';
            const wchar_t* item = MultiStrItem(list, static_cast<uint32_t>(k));
            if (item && *item)
                text += Translated(item);
            else
                text += Format(L"0x%X", 1u << k);
        }
        if (text.empty()) text = L"---";
        break;
    case DPK_READOUT:
    case DPK_LIST:
    case DPK_ONOFF: {
        const wchar_t* item = MultiStrItem(list, value->u);
        // A value past the end shows the last item. The list is known to have one, because an
        // empty list has already reset kind to 0.
        text = Translated(item ? item : LastMultiStrItem(list));
        break;
    }
    case DPK_SWITCH:
        text = DEV_SwitchText(list, 0, value->u);
        break;
    case DPK_RANGE:
        text = Format(rec->type == DVT_INT ? L"%d--%d" : L"%u--%u", DPK_RANGE_FROM(value->u), DPK_RANGE_TO(value->u));
        break;
    case DPK_HEX:
    case DPK_HEXREV:
        text = HexText(rec, value, kind == DPK_HEXREV);
        break;
    case DPK_TRIGGER: {
        // Action codes above TRIG_ACTION_NEXT are shown under its name, which bounds what reaches
        // the name lookup.
        const uint32_t action = std::min<uint32_t>(TRIGW_ACTION(value->u), TRIG_ACTION_NEXT);
        text = Format(L"%s (%s)", Translated(DEV_TriggerActionName(action)),
                      Translated(DEV_TriggerEdgeName(TRIGW_EDGE(value->u))));
        break;
    }
    case DPK_INFO:
        // The table is written straight into the shared buffer, so this case returns before the
        // common copy at the end. An empty block makes the call fail and the caller gets null,
        // while DPK_INFOLIST gives an empty text for the same block.
        if (!DEV_FormatInfoTable(g_valueText, DEV_VALUE_TEXT_LEN, list, value->blob.data, value->blob.len, 0))
            return nullptr;
        return g_valueText;
    case DPK_INFOLIST:
        if (value->blob.data && value->blob.len)
            text = InfoText(list, static_cast<const unsigned char*>(value->blob.data), value->blob.len, false);
        break;
    default:
        text = TypedText(rec, value, true);
        break;
    }
    UTL_CopyTextW(g_valueText, DEV_VALUE_TEXT_LEN, text);
    return g_valueText;
}

const wchar_t* DEV_FormatParamValue(const ParamRecord* rec) { return rec ? DEV_FormatValue(rec, &rec->val) : nullptr; }

// ---- Lists ------------------------------------------------------------------------------

int DEV_MultiStrLength(const wchar_t* list) {
    // Counts characters including the closing zero: the items "A" and "BC" take 2 + 3 + 1 = 6. An
    // empty list counts 1 and a null one 0, so the result can serve as a copy length.
    if (!list) return 0;
    const wchar_t* p = list;
    while (*p) p += std::wcslen(p) + 1;
    return static_cast<int>(p - list + 1);
}

namespace {

// A negative n means that values ends at its first 0 entry, which is not listed: 5, 10, 0 with
// factor 0.1 gives "0.5" and "1". The caller provides the room, up to 14 characters an item and
// one for the closing zero, so 43 for three items. With n = 0 values may be null and the list is
// empty.
template <class T>
int MakeNumberList(wchar_t* out, int n, const T* values, double factor) {
    if (!out || (n != 0 && !values)) return ERROR_INVALID_HANDLE;
    wchar_t* p = out;
    for (int i = 0; n < 0 ? values[i] != 0 : i < n; ++i) {
        // "%g" of a double needs at most 13 characters ("-1.79769e+308").
        wchar_t item[32];
        const int len = PLT_swprintf(item, 32, L"%g", static_cast<double>(values[i]) * factor);
        const size_t count = len > 0 ? static_cast<size_t>(std::min(len, 13)) : 0;
        std::wmemcpy(p, item, count);
        p += count;
        *p++ = 0;
    }
    *p = 0;
    return 0;
}

}  // namespace

int DEV_MakeNumberList(wchar_t* out, int n, const int* values, double factor) {
    return MakeNumberList(out, n, values, factor);
}

int DEV_MakeNumberListF(wchar_t* out, int n, const double* values, double factor) {
    return MakeNumberList(out, n, values, factor);
}

// Returns a pointer into text, so the item is not terminated and itemLength is needed to read it.
// In "Off,On" index 1 gives position 4 and length 2. An empty item is a valid pointer with length
// 0, whereas null means there is no such item. A negative length takes text up to its terminator.
const wchar_t* DEV_FindListItem(const wchar_t* text, int length, wchar_t separator, int index, int* itemLength) {
    if (itemLength) *itemLength = 0;
    if (!text || !*text || length == 0) return nullptr;
    const size_t n = length < 0 ? std::wcslen(text) : ::wcsnlen(text, static_cast<size_t>(length));
    const wstring_view s(text, n);
    size_t start = 0;
    for (int i = 0; i < index; ++i) {
        const size_t at = s.find(separator, start);
        if (at == wstring_view::npos) return nullptr;
        start = at + 1;
    }
    size_t end = s.find(separator, start);
    if (end == wstring_view::npos) end = n;
    if (itemLength) *itemLength = static_cast<int>(end - start);
    return text + start;
}

// ---- Table descriptors ---------------------------------------------------------------------

int DEV_ParseTableDesc(const wchar_t* text, InfoTableDesc* desc) {
    if (!desc) return 0;
    // Clearing first leaves an empty descriptor behind after a failure. It also drops whatever
    // desc held, so a descriptor that is used again must go through DEV_FreeTableDesc before it is
    // parsed into.
    std::memset(desc, 0, sizeof *desc);
    if (!text || text[0] != L'C') return 0;
    const wstring_view s(text);
    const size_t bar = s.find(L'|');
    const wstring_view head = s.substr(0, bar);

    size_t i = 1;
    uint64_t count = 0;
    while (i < head.size() && head[i] >= L'0' && head[i] <= L'9') {
        count = count * 10 + static_cast<uint64_t>(head[i] - L'0');
        // The limit is tested at each digit, so a long run of digits cannot overflow the count.
        if (count > DEV_TABLE_MAX_COLUMNS) return 0;
        ++i;
    }
    if (count == 0) return 0;

    wchar_t rowLabel = 0;
    int32_t headerLines = 0;
    std::vector<int32_t> widths;
    // The head reads "C", the column count, then ";row label;header lines;widths". Characters
    // between the count and the first semicolon are skipped, and parts left out keep their zero
    // defaults.
    const size_t semi = head.find(L';', i);
    if (semi != wstring_view::npos) {
        const std::vector<wstring_view> fields = Split(head.substr(semi + 1), L';');
        if (!fields[0].empty()) rowLabel = fields[0][0];
        if (fields.size() > 1 && !fields[1].empty()) {
            headerLines = ParseDecimal(fields[1]);
            if (headerLines < 0) headerLines = 1;
        }
        if (fields.size() > 2 && !fields[2].empty())
            for (wstring_view w : Split(fields[2], L',')) widths.push_back(std::clamp(ParseDecimal(w), 1, 0xFFFF));
    }

    // The zeroed memory matters twice: ParseColumn does not write parts that are missing, and
    // DEV_FreeTableDesc may run while later columns still have no value list.
    auto* columns = static_cast<InfoTableColumn*>(std::calloc(count, sizeof(InfoTableColumn)));
    if (!columns) return 0;
    // Count and columns are stored before the definitions are parsed, so that the error exits in
    // the loop can free everything through DEV_FreeTableDesc.
    desc->columnCount = static_cast<uint32_t>(count);
    desc->columns = columns;
    desc->rowLabel = rowLabel;
    desc->headerLines = headerLines;

    const wstring_view defs = bar == wstring_view::npos ? wstring_view() : s.substr(bar);
    size_t pos = 0;
    uint64_t rowSize = 0;
    int64_t widthSum = 0;
    for (uint32_t c = 0; c < count; ++c) {
        InfoTableColumn& col = columns[c];
        if (pos < defs.size() && defs[pos] == L'|') {
            const size_t next = defs.find(L'|', pos + 1);
            const wstring_view def = defs.substr(pos + 1, next == wstring_view::npos ? wstring_view::npos : next - pos - 1);
            pos = next == wstring_view::npos ? defs.size() : next;
            if (!ParseColumn(def, col)) {
                DEV_FreeTableDesc(desc);
                return 0;
            }
        } else {
            // Columns without a definition get a numbered name and keep size 0, so they use no
            // bytes of the row. Definitions beyond the count are not read.
            PLT_swprintf(col.name, 64, L"Col%d", static_cast<int>(c + 1));
        }
        // The last width serves the remaining columns: "5,10" over four columns gives 5, 10, 10,
        // 10. Without widths each column gets 1.
        col.width = widths.empty() ? 1 : widths[std::min<size_t>(c, widths.size() - 1)];
        widthSum += col.width;
        rowSize += static_cast<uint64_t>(col.size);
    }
    // A row the size of which does not fit the record's count would let the
    // row walk wrap around and read outside the block.
    if (rowSize > 0x7FFFFFFF) {
        DEV_FreeTableDesc(desc);
        return 0;
    }
    desc->rowSize = static_cast<uint32_t>(rowSize);
    desc->widthSum = static_cast<int32_t>(std::min<int64_t>(widthSum, INT32_MAX));
    return 1;
}

void DEV_FreeTableDesc(InfoTableDesc* desc) {
    if (!desc) return;
    // The value lists go first, as they are reached through the column array. The clearing at the
    // end makes a second call on the same descriptor do nothing.
    if (desc->columns)
        for (uint32_t c = 0; c < desc->columnCount; ++c) std::free(desc->columns[c].values);
    std::free(desc->columns);
    std::memset(desc, 0, sizeof *desc);
}

int DEV_IsTextColumn(const InfoTableColumn* column) {
    if (!column) return 0;
    const wstring_view format = UTL_FieldViewW(column->format, 65);
    // The second test is needed because "%%s", a literal percent sign and an s, also contains
    // "%s".
    return format.find(L"%s") != wstring_view::npos && format.find(L"%%s") == wstring_view::npos;
}

int DEV_CountVisibleColumns(const InfoTableDesc* desc) {
    if (!desc || !desc->columns) return 0;
    int n = 0;
    for (uint32_t c = 0; c < desc->columnCount; ++c)
        if (!desc->columns[c].hidden) ++n;
    return n;
}

// Counts how often the divisor can be divided by 10: 1000 gives 3 and 60 gives 1. Below 10, and
// for negative values, the result is 0.
int DEV_DivisorDecimals(int divisor) {
    int decimals = 0;
    for (int64_t d = divisor; d >= 10; d /= 10) ++decimals;
    return decimals;
}

// Writes a header line and then one line for each whole row of the block, until the block or the
// room in out is used up. A result of 0 leaves out untouched.
int DEV_FormatInfoTable(wchar_t* out, int size, const wchar_t* descriptor, const void* block, uint32_t length,
                        int richText) {
    if (!out || !descriptor || !block || length == 0 || size < 1) return 0;
    InfoTableDesc desc;
    if (!DEV_ParseTableDesc(descriptor, &desc)) return 0;
    const bool rich = richText != 0;
    const wchar_t* sep = rich ? L"\\tab " : L"\t";
    const wchar_t* eol = rich ? L"\\par " : L"\r\n";

    wstring text = L"No.";
    for (uint32_t c = 0; c < desc.columnCount; ++c) {
        const InfoTableColumn& col = desc.columns[c];
        if (col.hidden) continue;
        const wstring name(UTL_FieldViewW(col.name, 64));
        wstring title(wstring_view(Translated(name.c_str())).substr(0, 63));
        const wstring_view unit = UTL_FieldViewW(col.unit, 8);
        if (!unit.empty()) {
            title += L" [";
            title.append(unit);
            title += L"]";
        }
        // Plain titles are padded to 10 characters so that tab-separated columns line up better;
        // rich text needs no padding.
        if (!rich && title.size() < 10) title.append(10 - title.size(), L' ');
        text += L"  ";
        text += sep;
        text += title;
    }
    text += eol;

    const int64_t reserve = (10 * static_cast<int64_t>(desc.columnCount) + 10) % 256;
    // A row is added whole, so the space is tested before it starts. With size 512, a header of 60
    // and three columns, room is 442 and reserve 40: a new row begins while the rows so far take
    // fewer than 402 characters.
    const int64_t room = static_cast<int64_t>(size) - 10 - static_cast<int64_t>(text.size());
    const size_t headerLength = text.size();
    const auto* row = static_cast<const unsigned char*>(block);
    uint64_t remaining = length;
    // A descriptor whose cells are all empty would never use the block up:
    // it shows no rows.
    for (uint32_t k = 1; desc.rowSize > 0 && remaining >= desc.rowSize &&
                         room - static_cast<int64_t>(text.size() - headerLength) - reserve > 0;
         ++k) {
        text += L"  ";
        text += sep;
        // A row label counts up from its character, so "A" gives A, B, C. Without one the rows are
        // numbered from 1.
        if (desc.rowLabel)
            text.push_back(static_cast<wchar_t>(desc.rowLabel + k - 1));
        else
            text += Format(L"%d", static_cast<int>(k));
        size_t offset = 0;
        for (uint32_t c = 0; c < desc.columnCount; ++c) {
            const InfoTableColumn& col = desc.columns[c];
            if (!col.hidden) {
                text += L"  ";
                text += sep;
                text += CellText(col, row + offset, rich);
            }
            // The offset moves on for hidden columns too, because their bytes are part of the row.
            offset += static_cast<size_t>(col.size);
        }
        text += eol;
        row += desc.rowSize;
        remaining -= desc.rowSize;
    }
    // Something is left over either when the room ran out or when the block ends in a partial row:
    // 10 bytes with rows of 4 show two rows and then the dots.
    if (remaining != 0) {
        text += sep;
        text += L"...";
        text += eol;
    }
    DEV_FreeTableDesc(&desc);
    UTL_CopyTextW(out, static_cast<size_t>(size), text);
    return 1;
}

// ---- Info descriptors ------------------------------------------------------------------------

int DEV_FormatInfoList(StrBufW* out, const wchar_t* descriptor, const void* block, uint32_t length) {
    return AppendInfo(out, descriptor, block, length, false);
}

int DEV_FormatInfoRtf(StrBufW* out, const wchar_t* descriptor, const void* block, uint32_t length) {
    return AppendInfo(out, descriptor, block, length, true);
}

// cell points at the column's own bytes, not at the start of the row, and column->size bytes are
// read from it. The block length is not known here, so the caller has to check it.
int DEV_FormatInfoCell(wchar_t* out, int size, const InfoTableColumn* column, const void* cell) {
    if (!out || size < 1 || !column || !cell) return 0;
    wstring text = CellText(*column, static_cast<const unsigned char*>(cell), false);
    // Change records name a text cell without the quotes the tables add.
    if (DEV_IsTextColumn(column) && text.size() >= 2) text = text.substr(1, text.size() - 2);
    UTL_CopyTextW(out, static_cast<size_t>(size), text);
    return 1;
}
