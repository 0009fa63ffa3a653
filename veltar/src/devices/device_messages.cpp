/*
 * Turns parameter values into text for change records, and shows message boxes that are first
 * noted in the process log. Hex output takes one path: ValueBytes lays a value out as bytes
 * according to its type, and AppendBytes writes them forwards or backwards into the caller's
 * string buffer. The sample id is a single shared pointer, swapped atomically, with no copy of the
 * text behind it.
 */
#include "devices/device_messages.h"

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "devices/device_log.h"
#include "devices/property_values.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "runtime/process_log.h"

namespace {

std::atomic<const wchar_t*> g_sampleId{nullptr};

// An empty text counts as missing, just like null.
const wchar_t* OrEmpty(const wchar_t* s, const wchar_t* fallback) { return s && *s ? s : fallback; }

// The bytes a hex text shows: a text as the device holds it (UTF-16LE code
// units), a block as it is, scalars by their width.
std::vector<unsigned char> ValueBytes(uint32_t type, const ParamValue& v) {
    std::vector<unsigned char> out;
    if (type == DVT_TEXT) {
        const auto* text = static_cast<const wchar_t*>(v.blob.data);
        const size_t n = text ? v.blob.len / sizeof(wchar_t) : 0;
        for (size_t i = 0; i < n; ++i) {
            uint32_t c = static_cast<uint32_t>(text[i]);
            auto unit = [&](uint32_t u) {
                out.push_back(static_cast<unsigned char>(u & 0xFF));
                out.push_back(static_cast<unsigned char>(u >> 8));
            };
            // A wide character above 0xFFFF becomes a surrogate pair, low byte first in each unit.
            // For 0x1F600 the rest is 0xF600, which gives 0xD83D and 0xDE00, so the bytes are 3D
            // D8 00 DE.
            if (c >= 0x10000 && c <= 0x10FFFF) {
                c -= 0x10000;
                unit(0xD800 + (c >> 10));
                unit(0xDC00 + (c & 0x3FF));
            } else {
                unit(c & 0xFFFF);
            }
        }
    } else if (type == DVT_BLOB) {
        const auto* p = static_cast<const unsigned char*>(v.blob.data);
        if (p) out.assign(p, p + v.blob.len);
    } else {
        const size_t n = (type == DVT_DOUBLE || type == DVT_INT64 || type == DVT_UINT64) ? 8 : 4;
        out.assign(v.bytes, v.bytes + n);
    }
    return out;
}

void AppendBytes(StrBufW* buf, const std::vector<unsigned char>& bytes, bool reversed) {
    wchar_t two[4];
    // Reversing swaps whole bytes, not digits: bytes 02 01 00 00 (258 in a little-endian word)
    // read "00000102" when reversed.
    for (size_t i = 0; i < bytes.size(); ++i) {
        PLT_swprintf(two, 4, L"%02X", bytes[reversed ? bytes.size() - 1 - i : i]);
        UTL_AppendStrBufW(buf, two, 2);
    }
}

}  // namespace

int DEV_MessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, const wchar_t* source, UINT type) {
    if (PLOG_IsEnabled()) {
        const wchar_t* c = caption ? caption : L"MB";
        const wchar_t* s = source ? source : L"main";
        const wchar_t* t = text ? text : L"?";
        std::wstring line;
        line.reserve(128 + std::wcslen(c) + std::wcslen(s) + std::wcslen(t));
        line.append(c).append(L"Box_").append(s).append(L" - ").append(t);
        // A tab or line feed in the text would split the log line's fields or the line itself.
        for (wchar_t& ch : line)
            if (static_cast<uint32_t>(ch) < 32) ch = L'_';
        DEV_LogText(nullptr, DLOG_INTERNAL, line.c_str());
    }
    return MessageBoxW(owner, text, caption, type);
}

int DEV_ShowIdentifyResult(HWND owner, DeviceContext* dev, int found) {
    if (!found || !dev)
        return DEV_MessageBox(owner, TR_GetTextW(L"Communication error!"), L"Error", L"TestID", MB_ICONERROR);
    wchar_t text[DEV_ID_LEN + 160];
    PLT_swprintf(text, sizeof text / sizeof *text, L"%s: %s (type: %s, fw: %s, sn: %s).", TR_GetTextW(L"Found"),
                 OrEmpty(DEV_GetModel(dev), L"???"), OrEmpty(DEV_GetModelVariant(dev), L"?"),
                 OrEmpty(DEV_GetFirmware(dev), L"?"), OrEmpty(DEV_GetSerial(dev), L"?"));
    // Calls MessageBoxW directly, so a successful identification leaves no line through
    // DEV_MessageBox, unlike the error above.
    return MessageBoxW(owner, text, TR_GetTextW(L"Device identification"), MB_OK);
}

int DEV_AppendValueText(StrBufW* buf, const ParamRecord* rec, const ParamValue* value, int translate) {
    if (!buf || !rec || !value) return 0;
    // Only DVT_BLOB is written as hex here; the other types, DVT_TEXT among them, go through
    // DEV_FormatTypedValue.
    if (rec->type == DVT_BLOB) {
        UTL_AppendStrBufW(buf, L" '", -1);
        AppendBytes(buf, ValueBytes(DVT_BLOB, *value), false);
        UTL_AppendStrBufW(buf, L"'", -1);
        return 1;
    }
    std::vector<wchar_t> text(DEV_VALUE_TEXT_LEN);
    DEV_FormatTypedValue(text.data(), rec, value, translate);
    UTL_AppendStrBufW(buf, text.data(), -1);
    return 1;
}

// value is dereferenced without a test; callers that may hold null use DEV_AppendHexValueChecked.
void DEV_AppendHexValue(StrBufW* buf, uint32_t type, const ParamValue* value, int reversed) {
    AppendBytes(buf, ValueBytes(type, *value), reversed != 0);
    UTL_AppendStrBufW(buf, L"h", 1);
}

int DEV_AppendHexValueChecked(StrBufW* buf, uint32_t type, const ParamValue* value, int reversed) {
    if (!buf || !value) return 0;
    DEV_AppendHexValue(buf, type, value, reversed);
    return 1;
}

uint32_t DEV_GetFirmwareNumber(const DeviceContext* dev) {
    const wchar_t* fw = dev ? DEV_GetFirmware(dev) : nullptr;
    if (!fw) return 0;
    uint32_t n = 0;
    // Stops at the first character that is not a digit: "312b" gives 312, "1.20" gives 1 and "v2"
    // gives 0. A number beyond 32 bits wraps around.
    for (; *fw >= L'0' && *fw <= L'9'; ++fw) n = n * 10 + static_cast<uint32_t>(*fw - L'0');
    return n;
}

// Only the address is kept, so the string must stay alive and in place for as long as
// DEV_GetSampleId may hand it out.
void DEV_SetSampleId(const wchar_t* sampleId) {
    if (sampleId) g_sampleId.store(sampleId);
}

const wchar_t* DEV_GetSampleId() { return g_sampleId.load(); }
