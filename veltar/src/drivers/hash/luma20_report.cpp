// The LUMA20's description of itself as an RTF document: the stored-record
// items in the grammar and sections the VIVO7000 uses (parsed, counted and
// listed by its functions), with this unit's own fault sets (six bytes of
// errors), its texts and its log entries (which carry the LED state and
// translated state names).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/bytes.h"
#include "foundation/item_list.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"

namespace {

constexpr size_t kErrorBytes = 6, kWarningBytes = 2, kEntryBytes = 16;

const ReportItem* Find(ItemList* list, const wchar_t* name) {
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
        void* data = nullptr;
        LST_GetData(n, &data);
        const auto* item = static_cast<const ReportItem*>(data);
        if (item && std::wcscmp(item->name, name) == 0 && item->value && item->valueLength > 0) return item;
    }
    return nullptr;
}

// Device texts inside the document: the RTF's own characters escaped, and
// characters beyond ASCII as their Unicode number.
std::wstring Rtf(const wchar_t* text) {
    std::wstring out;
    for (; text && *text; ++text) {
        const wchar_t c = *text;
        if (c == L'\\' || c == L'{' || c == L'}') out.push_back(L'\\');
        if (c >= 0x80) out += L"\\u" + std::to_wstring(static_cast<int16_t>(c)) + L"?";
        else out.push_back(c);
    }
    return out;
}

[[gnu::format(printf, 2, 3)]] void Put(StrBufW* buf, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::wstring w;
    for (const char* p = line; *p; ++p) w.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    UTL_AppendStrBufW(buf, w.c_str(), static_cast<int>(w.size()));
}

void PutW(StrBufW* buf, const std::wstring& text) { UTL_AppendStrBufW(buf, text.c_str(), static_cast<int>(text.size())); }

void BitLines(StrBufW* buf, const uint8_t* bytes, size_t count, const char* what, const wchar_t* (*text)(uint32_t)) {
    for (size_t j = 0; j < count; ++j)
        for (int b = 0; b < 8; ++b) {
            if (!((bytes[j] >> b) & 1)) continue;
            const int code = static_cast<int>(8 * j) + b;
            Put(buf, "   - %s %d: ", what, code);
            PutW(buf, Rtf(text(static_cast<uint32_t>(code))) + L"\\par\n");
        }
}

int DecodeSet(StrBufW* buf, ItemList* list, const wchar_t* name, const char* title, const char* none, size_t count,
              const char* what, const wchar_t* (*text)(uint32_t)) {
    const ReportItem* item = Find(list, name);
    if (!item) return 1;
    Put(buf, "\\par{\\b\\i %s}\\par\n", title);
    const wchar_t* hex = item->value;
    if (hex[0] == L'0' && hex[1] == L'x') hex += 2;
    uint8_t bytes[kErrorBytes] = {};
    bool any = false;
    if (std::wcslen(hex) >= 2 * count && STX_HexSet(hex, bytes, count) == 0)
        for (size_t i = 0; i < count; ++i) any = any || bytes[i];
    if (!any) {
        Put(buf, "   - %s\\par\n", none);
        return 1;
    }
    PutW(buf, L"   " + std::wstring(hex, 2 * count) + L"\\par \n");
    BitLines(buf, bytes, count, what, text);
    return 1;
}

}  // namespace

int LUMA20_ParseReport(const char* text, ItemList* list) { return NVDM7_ParseReport(text, list); }
int LUMA20_CountReportItems(ItemList* list, uint32_t mask) { return NVDM7_CountReportItems(list, mask); }
int LUMA20_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t mask) {
    return NVDM7_WriteReportSection(buf, list, mask);
}
int LUMA20_WriteReportHead(StrBufW* buf, DeviceContext* dev, const wchar_t* title, int total, int alerts) {
    return NVDM7_WriteReportHead(buf, dev, title, total, alerts);
}

int LUMA20_DecodeErrors(StrBufW* buf, ItemList* list) {
    return DecodeSet(buf, list, L"ERRORS", "Decode actual errors", "No errors", kErrorBytes, "error", LUMA20_ErrorText);
}

int LUMA20_DecodeWarnings(StrBufW* buf, ItemList* list) {
    return DecodeSet(buf, list, L"WARNINGS", "Decode actual warnings", "No warnings", kWarningBytes, "warning",
                     LUMA20_WarningText);
}

int LUMA20_DecodeErrorLog(StrBufW* buf, ItemList* list) {
    const ReportItem* item = Find(list, L"ERWG_LOG");
    if (!item) return 1;
    Put(buf, "\\par{\\b\\i %s}\\par\n", "Decode error/warning log");
    const wchar_t* p = item->value;
    int number = 0, printed = 0;
    for (;;) {
        if (p[0] == L'0' && p[1] == L'x') p += 2;
        uint8_t e[kEntryBytes];
        if (std::wcslen(p) < 2 * kEntryBytes || STX_HexSet(p, e, kEntryBytes) != 0) break;
        ++number;
        const wchar_t* hex = p;
        p += 2 * kEntryBytes;
        if (*p == L',') ++p;
        bool any = false;
        for (size_t i = 8; i < kEntryBytes; ++i) any = any || e[i];
        if (!any) continue;
        if (printed++) Put(buf, "\\par ");
        PutW(buf, std::to_wstring(number) + L") " + std::wstring(hex, 2 * kEntryBytes) + L"\\par \n");
        Put(buf, "   - dev. time: %.4f h\\par\n", LoadBE32(e) / 3600.0);
        PutW(buf, L"   - prev. state " + std::to_wstring(e[4]) + L": " + Rtf(LUMA20_StateText(e[4])) + L"\\par\n");
        PutW(buf, L"   - state " + std::to_wstring(e[5]) + L": " + Rtf(LUMA20_StateText(e[5])) + L"\\par\n");
        PutW(buf, L"   - leds: " + Rtf(LUMA20_LedStateText(e[7])) + L"\\par\n");
        BitLines(buf, e + 8, kErrorBytes, "error", LUMA20_ErrorText);
        BitLines(buf, e + 14, kWarningBytes, "warning", LUMA20_WarningText);
    }
    if (!printed) Put(buf, "   - %s\\par\n", "No errors");
    return 1;
}

int LUMA20_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list) {
    if (!buf || !list) return 0;
    UTL_ClearStrBufW(buf);
    Put(buf, "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Microsoft Sans "
             "Serif;}{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl ;\\red250\\green0\\blue0;"
             "\\red0\\green250\\blue0;\\red0\\green0\\blue250;\\red100\\green100\\blue100;}\n");
    const int total = static_cast<int>(LST_Count(list));
    LUMA20_WriteReportHead(buf, dev, L"Device report", total, LUMA20_CountReportItems(list, RIF_ALERT));
    Put(buf, "\\pard\\tx3000\\tx7000\n\\fs18\n");
    if (total == 0) {
        Put(buf, "{\\cf1\\b No data!}\\par}");
        return 1;
    }
    Put(buf, "{\\b %s}\\par\n", "General");
    LUMA20_WriteReportSection(buf, list, RIF_GENERAL);
    static const struct {
        const char* title;
        uint32_t mask;
        bool always;
    } kSections[] = {
        {"Configuration", RIF_CONFIG, false},    {"Parameters", RIF_PARAMS, true},
        {"Calibration values", RIF_CALIB, true}, {"Limit values", RIF_LIMITS, false},
        {"Information values", RIF_INFO, true},  {"Measured values", RIF_MEASURED, true},
        {"System values", RIF_SYSTEM, false},    {"Logs", RIF_LOGS, false},
        {"Other values", RIF_OTHER, false},
    };
    for (const auto& s : kSections) {
        if (!s.always && LUMA20_CountReportItems(list, s.mask) == 0) continue;
        Put(buf, "\\par {\\b %s}\\par\n", s.title);
        LUMA20_WriteReportSection(buf, list, s.mask);
    }
    LUMA20_DecodeErrors(buf, list);
    LUMA20_DecodeWarnings(buf, list);
    LUMA20_DecodeErrorLog(buf, list);
    Put(buf, "\\par\n}");
    return 1;
}

int LUMA20_SaveReport(DeviceContext* dev, const wchar_t* path) {
    LumaState* s = LUMA20_State(dev);
    if (!s || !path) return 1;
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    if (!buf) return 1;
    ItemList* empty = s->storedRecords ? nullptr : LST_Create(LUMA20_StoredRecordProc);
    const int built = LUMA20_BuildReport(dev, buf, s->storedRecords ? s->storedRecords : empty);
    const int saved = built ? UTL_SaveRtfStrBufW(path, buf) : 0;
    if (empty) LST_Destroy(empty);
    UTL_FreeStrBufW(buf);
    return built && saved == 0 ? 0 : 1;
}
