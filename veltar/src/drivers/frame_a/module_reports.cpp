// Bit sets, code and text items, and the RTF device reports of the network
// modules' drivers.
#include "drivers/frame_a/module_reports.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_log.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/property_values.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"

namespace {

const wchar_t* Tr(const wchar_t* english) { return TR_TranslateDevText(english); }

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool Bit(const uint32_t* bits, int bit) { return (bits[bit >> 5] >> (bit & 31)) & 1u; }

int CountBits(const uint32_t* bits, int n) {
    int count = 0;
    for (int b = 0; b < n; ++b) count += Bit(bits, b);
    return count;
}

// The numbers of the set bits among the first n, from the lowest up
// (ascending) or the highest down, at most max of them, ",..." when max or
// more are set.
std::wstring BitNumbers(const uint32_t* bits, int n, uint32_t max, bool ascending) {
    std::wstring s;
    uint32_t listed = 0;
    const int count = CountBits(bits, n);
    for (int i = 0; i < n && listed < max; ++i) {
        const int b = ascending ? i : n - 1 - i;
        if (!Bit(bits, b)) continue;
        if (!s.empty()) s += L",";
        s += std::to_wstring(b);
        ++listed;
    }
    if (count > 0 && static_cast<uint32_t>(count) >= max) s += L",...";
    return s;
}

int FormatNumbers(const uint32_t* bits, int n, wchar_t* out, uint32_t max) {
    if (!bits) return -1;
    const int count = CountBits(bits, n);
    if (out) {
        const std::wstring s = count ? BitNumbers(bits, n, max, false) : std::wstring(Tr(L"None"));
        std::wcscpy(out, s.c_str());
    }
    return count;
}

int WriteList(StrBufW* out, const uint32_t* bits, int n, uint32_t max) {
    if (!out || !bits) return -1;
    const int count = CountBits(bits, n);
    UTL_AppendStrBufW(out, count ? BitNumbers(bits, n, max, true).c_str() : L"None", -1);
    return count;
}

int WriteTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* bits, int n, DLA_BitTextProc text,
               const wchar_t* separator, const wchar_t* format) {
    if (!out || !bits) return -1;
    int count = 0;
    for (int b = 0; b < n; ++b) {
        if (!Bit(bits, b)) continue;
        const wchar_t* t = text ? text(b) : nullptr;
        UTL_PrintfStrBufW(out, format, UTL_GetStrBufLenW(out) ? separator : L"", prefix ? prefix : L"ERR", b,
                          t ? t : L"");
        ++count;
    }
    return count;
}

int ShowTexts(HWND owner, const uint32_t* bits, int n, const wchar_t* caption, DLA_BitTextProc text) {
    if (!bits || !text) return 0;
    std::wstring s;
    for (int b = n - 1; b >= 0; --b) {
        if (!Bit(bits, b)) continue;
        const wchar_t* t = text(b);
        if (!t || !*t) continue;
        wchar_t line[512];
        PLT_snwprintf(line, 512, L"%d - %s\r\n", b, t);
        s += line;
    }
    if (CountBits(bits, n) == 0) s = Tr(L"None");
    MessageBoxW(owner, s.c_str(), caption, MB_OK);
    return 1;
}

int ReportBits(DeviceContext* dev, const uint32_t* now, uint32_t* seen, int words, DLA_BitLevelProc level,
               DLA_BitTextProc text) {
    if (!dev || !now || !seen) return 0;
    int reported = 0;
    for (int b = words * 32 - 1; b >= 0; --b) {
        const uint32_t mask = 1u << (b & 31);
        if ((now[b >> 5] & mask) && !(seen[b >> 5] & mask)) {
            DEV_ReportError(dev, level ? level(b) : 3, b, text ? text(b) : nullptr);
            reported = 1;
        }
    }
    for (int w = 0; w < words; ++w) seen[w] = now[w];
    return reported;
}

int LogCompare(const uint8_t* a, const uint8_t* b, bool withMs) {
    const uint32_t sa = Get32(a + 8), sb = Get32(b + 8);
    if (sa != sb) return sa < sb ? -1 : 1;
    if (withMs) {
        const uint16_t ma = Get16(a + 16), mb = Get16(b + 16);
        if (ma != mb) return ma < mb ? -1 : 1;
    }
    const uint16_t ia = Get16(a), ib = Get16(b);
    return ia == ib ? 0 : ia < ib ? -1 : 1;
}

template <size_t N, bool WithMs>
int RecordProc(void** slot, int op, void* arg) {
    if (op == LSTOP_COMPARE) {
        if (!slot || !*slot || !arg) return 0;
        return LogCompare(static_cast<const uint8_t*>(*slot), static_cast<const uint8_t*>(arg), WithMs);
    }
    return LST_BlobItemOp(slot, op, arg, N);
}

void DateColumns(StrBufW* row, const uint8_t* e) {
    UTL_PrintfStrBufW(row, L"\\tab %u.%u.%u  %02u:%02u:%02u", e[4], e[3], 2000u + e[2], e[5], e[6], e[7]);
}

void ForEach(ItemList* list, void (*fn)(void* item, void* ctx), void* ctx) {
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        if (n->data) fn(n->data, ctx);
}

void EndList(StrBufW* out) { UTL_AppendStrBufW(out, L"\\par\n", -1); }

}  // namespace

// ---- Code and text items ---------------------------------------------------------------

int DLA_CodeTextItemProc(void** slot, int op, void* arg) {
    if (!slot) return 0;
    auto* item = static_cast<DLA_CodeTextItem*>(*slot);
    switch (op) {
        case LSTOP_CREATE: {
            const auto* src = static_cast<const DLA_CodeTextItem*>(arg);
            *slot = nullptr;
            if (!src || !src->text) return 0;
            auto* copy = static_cast<DLA_CodeTextItem*>(std::malloc(sizeof(DLA_CodeTextItem)));
            if (!copy) return 0;
            *copy = *src;
            const size_t len = src->textLen < 0 ? std::wcslen(src->text) : static_cast<size_t>(src->textLen);
            copy->text = static_cast<wchar_t*>(std::malloc((len + 1) * sizeof(wchar_t)));
            if (!copy->text) {
                std::free(copy);
                return 0;
            }
            std::wmemcpy(copy->text, src->text, len);
            copy->text[len] = L'\0';
            copy->textLen = static_cast<int32_t>(len);
            *slot = copy;
            return 1;
        }
        case LSTOP_FREE:
            if (item) std::free(item->text);
            std::free(item);
            *slot = nullptr;
            return 1;
        case LSTOP_PRINT:
            if (!arg) return 0;
            if (item) PLT_fprintf(static_cast<FILE*>(arg), "%u - %S", item->code, item->text);
            else PLT_fprintf(static_cast<FILE*>(arg), "(null)");
            return 1;
        case LSTOP_COMPARE:
            return 0;  // sorting keeps the order
        default:
            return 0;
    }
}

// ---- Log lists -------------------------------------------------------------------------

int DLA_LogItemProc(void** slot, int op, void* arg) { return RecordProc<DLA_LOG_ENTRY_SIZE, true>(slot, op, arg); }
int DLA_CompLogItemProc(void** slot, int op, void* arg) {
    return RecordProc<DLA_COMPLOG_ENTRY_SIZE, false>(slot, op, arg);
}
ItemList* DLA_NewLogList() { return LST_Create(DLA_LogItemProc); }
ItemList* DLA_NewCompLogList() { return LST_Create(DLA_CompLogItemProc); }

int DLA_FreeList(ItemList** list) {
    if (!list || !*list) return 0;
    LST_Destroy(*list);
    *list = nullptr;
    return 1;
}

// ---- Reports -----------------------------------------------------------------------------

void DLA_WriteDocumentHead(StrBufW* out) {
    UTL_AppendStrBufW(out,
                      L"{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 "
                      L"Microsoft Sans Serif;}{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n"
                      L"{\\colortbl ;\\red250\\green0\\blue0;\\red0\\green250\\blue0;\\red0\\green0\\blue250;"
                      L"\\red100\\green100\\blue100;}\n",
                      -1);
}

int DLA_WriteReportHeader(StrBufW* out, DeviceContext* dev, const wchar_t* title, int total) {
    if (!out) return 0;
    if (title) UTL_PrintfStrBufW(out, L"{\\qc\\fs20\\b %s \\par\\par}\n", title);
    if (dev) {
        UTL_AppendStrBufW(out, L"\\fs18\n\\pard\\tx2300\n", -1);
        UTL_PrintfStrBufW(out, L"{\\b\\i Device Name:}\\tab %s-%s\\par\n", DEV_GetModel(dev), DEV_GetModelVariant(dev));
        UTL_PrintfStrBufW(out, L"{\\b\\i Serial Number:}\\tab %s\\par\n", DEV_GetSerial(dev));
        UTL_PrintfStrBufW(out, L"{\\b\\i Firmware Version:}\\tab %s\\par\n", DEV_GetFirmware(dev));
        DeviceInfo info{};
        const bool haveInfo = DEV_GetInfo(dev, &info) != 0;
        const wchar_t* name = haveInfo ? (info.name ? info.name : info.id) : L"";
        UTL_PrintfStrBufW(out, L"{\\b\\i Software Driver:}\\tab %s v%s (%S v%S), %s\\par\n", name ? name : L"",
                          haveInfo && info.version ? info.version : L"", DEV_GetProgramNameA(),
                          DEV_GetProgramVersionA(), DEV_GetLinkText(dev, 1));
    }
    if (total >= 0) UTL_PrintfStrBufW(out, L"{\\b\\i Total Items:}\\tab %d\\par\n", total);
    UTL_AppendStrBufW(out, L"\\par\n", -1);
    return 1;
}

void DLA_DefaultLogRowProc(DeviceContext*, StrBufW* row, int column, uint32_t value, const void* entry) {
    if (column == 3) {
        const auto* e = static_cast<const uint8_t*>(entry);
        UTL_PrintfStrBufW(row, L"f:%08Xh", e ? Get32(e + 48) : 0u);
    } else {
        UTL_PrintfStrBufW(row, L"%d", static_cast<int>(value));
    }
}

int DLA_WriteLogLists(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                      DLA_LogRowProc rowProc, int embedded) {
    if (!dev || !out) return 0;
    if (!rowProc) rowProc = DLA_DefaultLogRowProc;
    if (!embedded) {
        UTL_ClearStrBufW(out);
        DLA_WriteDocumentHead(out);
    }
    if (log) {
        // Written on the window's thread while the worker may clear the list
        // and take a batch into it: the count and the rows are of one list.
        ItemListHold hold(log);
        DLA_WriteReportHeader(out, dev, L"Device log list", static_cast<int>(LST_Count(log)));
        UTL_AppendStrBufW(out,
                          L"\\pard\\tx1000\\tx2500\\tx4000\\tx5500\\tx7500\\tx9250\\tx11000\\tx12750\n\\fs18\n"
                          L"{\\ul\\b ID\\tab State\\tab Prev.\\tab Time [h]\\tab Date and Time\\tab Errors\\tab "
                          L"Warnings\\tab Events\\tab Details}\\par\n\\fs18\n",
                          -1);
        for (ItemNode* n = LST_Walk(log, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
            const auto* e = static_cast<const uint8_t*>(n->data);
            if (!e) continue;
            StrBufW* row = UTL_CreateStrBufW(nullptr);
            if (!row) return 0;
            UTL_PrintfStrBufW(row, L"%d", Get16(e));
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            rowProc(dev, row, 0, e[19], e);
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            rowProc(dev, row, 0, e[18], e);
            UTL_PrintfStrBufW(row, L"\\tab %.5f", Get32(e + 8) / 3600.0 + Get16(e + 16) / 3600000.0);
            DateColumns(row, e);
            uint32_t errors[2] = {Get32(e + 28), Get32(e + 32)};
            uint32_t warnings[2] = {Get32(e + 36), Get32(e + 40)};
            const uint32_t events = Get32(e + 44);
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            DLA_WriteBitList(row, errors, 10);
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            DLA_WriteBitList(row, warnings, 10);
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            DLA_WriteFlagBits(row, &events, (options & DLA_LOGOPT_EVENTBITS) ? 10 : 0);
            UTL_AppendStrBufW(row, L"\\tab ", -1);
            rowProc(dev, row, 3, 0, e);
            UTL_AppendStrBufW(out, UTL_GetStrBufTextW(row), -1);
            UTL_AppendStrBufW(out, L" \\par\n", -1);
            UTL_FreeStrBufW(row);
        }
        EndList(out);
    }
    if (compLog) {
        ItemListHold hold(compLog);
        DLA_WriteReportHeader(out, log ? nullptr : dev, L"Device component log list",
                              static_cast<int>(LST_Count(compLog)));
        UTL_AppendStrBufW(out,
                          L"\\pard\\tx1000\\tx2300\\tx4000\\tx6000\\tx8000\\tx10000\n\\fs18\n{\\ul\\b ID\\tab "
                          L"Operation\\tab Time [h]\\tab Date and Time\\tab Text}\\par\n\\fs18\n",
                          -1);
        ForEach(
            compLog,
            [](void* item, void* ctx) {
                const auto* e = static_cast<const uint8_t*>(item);
                auto* o = static_cast<StrBufW*>(ctx);
                UTL_PrintfStrBufW(o, L"%d\\tab %d\\tab %.5f", Get16(e), Get16(e + 22), Get32(e + 8) / 3600.0);
                DateColumns(o, e);
                char text[DLA_COMPLOG_ENTRY_SIZE - 24 + 1] = {};
                std::memcpy(text, e + 24, DLA_COMPLOG_ENTRY_SIZE - 24);
                std::wstring wide;
                for (const char* c = text; *c; ++c) wide.push_back(static_cast<wchar_t>(static_cast<uint8_t>(*c)));
                UTL_PrintfStrBufW(o, L"\\tab %s \\par\n", wide.c_str());
            },
            out);
        EndList(out);
    }
    if (!embedded) UTL_AppendStrBufW(out, L"\\par\n}", -1);
    return 1;
}

int DLA_BuildLogReport(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                       DLA_LogRowProc rowProc, int embedded) {
    return DLA_WriteLogLists(dev, out, log, compLog, options, rowProc, embedded);
}

void DLA_DefaultReportRowProc(DeviceContext*, StrBufW* out, int, const DLA_CodeTextItem* row) {
    if (!out || !row) return;
    const uint32_t f = row->code;
    const wchar_t* text = row->text ? row->text : L"";
    if (f & DLA_ROW_TABSTOPS) {
        UTL_AppendStrBufW(out, L"\\pard", -1);
        if (row->text) {
            const wchar_t* p = text;
            while (*p) {
                wchar_t* end = nullptr;
                const unsigned long stop = std::wcstoul(p, &end, 10);
                if (end == p) {
                    ++p;
                    continue;
                }
                UTL_PrintfStrBufW(out, L"\\tx%u", static_cast<unsigned>(stop));
                p = end;
            }
        } else {
            UTL_AppendStrBufW(out, L"\\tx3000\\tx7000", -1);
        }
        UTL_AppendStrBufW(out, L"\n", -1);
        return;
    }
    UTL_AppendStrBufW(out, L"{", -1);
    bool formatted = false;
    const struct {
        uint32_t flag;
        const wchar_t* word;
    } words[] = {{DLA_ROW_CENTER, L"\\qc"}, {DLA_ROW_FS20, L"\\fs20"}, {DLA_ROW_BOLD, L"\\b"}, {DLA_ROW_ITALIC, L"\\i"}};
    for (const auto& w : words)
        if (f & w.flag) {
            UTL_AppendStrBufW(out, w.word, -1);
            formatted = true;
        }
    if (f & DLA_ROW_UNDERLINE) {
        UTL_AppendStrBufW(out, L"\\ul", -1);
        if (f & DLA_ROW_PARBEFORE) UTL_AppendStrBufW(out, L"\\par", -1);
        UTL_AppendStrBufW(out, L" ", -1);
    } else if (f & DLA_ROW_PARBEFORE) {
        UTL_AppendStrBufW(out, L"\\par ", -1);
    } else if (formatted) {
        UTL_AppendStrBufW(out, L" ", -1);
    }
    bool firstTab = true;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p == L'\t') {
            if ((f & DLA_ROW_SPLIT) && firstTab) UTL_AppendStrBufW(out, L"}{", -1);
            firstTab = false;
            UTL_AppendStrBufW(out, L"\\tab ", -1);
        } else if (*p == L'\n') {
            UTL_AppendStrBufW(out, L"\\par ", -1);
        } else if (*p >= 32) {
            UTL_AppendStrBufW(out, p, 1);
        }
    }
    if (f & DLA_ROW_PARAFTER) UTL_AppendStrBufW(out, L"\\par", -1);
    UTL_AppendStrBufW(out, L"\\par}\n", -1);
}

int DLA_WriteReportList(DeviceContext* dev, StrBufW* out, ItemList* rows, int arg, DLA_ReportRowProc rowProc,
                        int embedded) {
    if (!dev || !out) return 0;
    if (!rowProc) rowProc = DLA_DefaultReportRowProc;
    if (!embedded) {
        UTL_ClearStrBufW(out);
        DLA_WriteDocumentHead(out);
        UTL_AppendStrBufW(out, L"\\ql\\fs18\n", -1);
        if (!rows) {
            UTL_AppendStrBufW(out, L"\\par\n}", -1);
            return 1;
        }
    } else if (!rows) {
        return 1;
    }
    for (ItemNode* n = LST_Walk(rows, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        if (n->data) rowProc(dev, out, arg, static_cast<const DLA_CodeTextItem*>(n->data));
    EndList(out);
    if (!embedded) UTL_AppendStrBufW(out, L"\\par\n}", -1);
    return 1;
}

int DLA_BuildReportList(DeviceContext* dev, StrBufW* out, ItemList* rows, int arg, DLA_ReportRowProc rowProc,
                        int embedded) {
    return DLA_WriteReportList(dev, out, rows, arg, rowProc, embedded);
}

namespace {

// The tab stops of the first generation's info report, in twips: the
// values of its "name: value" lines start at the first.
constexpr int kInfoStops[] = {3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 11000};

// Upper bounds of the advance widths of the printable ASCII characters, in
// thousandths of an em, in the sans-serif faces that show the report's font
// ("Microsoft Sans Serif", 9 points) where it is not installed: the wider
// of DejaVu Sans and Liberation Sans (Arial's metrics). Any other character
// counts as a whole em.
constexpr uint16_t kAdvance[95] = {
    318,  401, 460, 838, 637, 951, 780, 275, 391, 391, 500, 838, 318, 361, 318, 337,  // ' ' .. '/'
    637,  637, 637, 637, 637, 637, 637, 637, 637, 637, 337, 337, 838, 838, 838, 557,  // '0' .. '?'
    1016, 685, 687, 723, 771, 667, 611, 778, 752, 295, 500, 667, 558, 863, 749, 788,  // '@' .. 'O'
    667,  788, 723, 667, 611, 732, 685, 989, 686, 667, 686, 391, 337, 391, 838, 557,  // 'P' .. '_'
    500,  613, 635, 550, 635, 616, 353, 635, 634, 278, 278, 580, 278, 975, 634, 612,  // '`' .. 'o'
    635,  635, 412, 521, 393, 634, 592, 818, 592, 592, 525, 637, 337, 637, 838,       // 'p' .. '~'
};
constexpr int kEmTwips = 180;  // 9 points, the report's "\fs18"
// Between the widest text of a column and the next stop.
constexpr int kStopGap = 144;

// The width of a piece of the report's text at most, in twips: an escaped
// character counts once, and each character may be drawn up to half a
// pixel wider (at 96 dpi, 7.5 twips) where a screen rounds its advance.
int TextTwips(std::wstring_view text) {
    int thousandths = 0, chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        if (c == L'\\' && i + 1 < text.size()) c = text[++i];
        thousandths += c >= 32 && c < 127 ? kAdvance[c - 32] : 1000;
        ++chars;
    }
    return (thousandths * kEmTwips + 999) / 1000 + 8 * chars;
}

// The tab stops for one parameter whose value is an information table:
// its "name: " and the table's lines, whose fields ("\tab "-separated, the
// lines "\par "-separated) stand in columns. A heading wider than the 1000
// twips between the report's stops pushed itself one stop farther than
// the values under it, so each stop is the report's own while the column
// before it fits, else far enough past the column's widest text. Empty
// when the report's stops serve.
std::vector<int> TableStops(std::wstring_view lines) {
    const std::vector<int> widest = UTL_WidestFields(
        lines, L"\\par ", L"\\tab ", [](std::wstring_view field, void*) { return TextTwips(field); }, nullptr);
    std::vector<int> stops;
    bool own = true;
    for (size_t k = 0; k < widest.size(); ++k) {
        const int fixed = k < std::size(kInfoStops) ? kInfoStops[k] : 0;
        const int stop = std::max(fixed, (k ? stops.back() : 0) + widest[k] + kStopGap);
        own = own && stop == fixed;
        stops.push_back(stop);
    }
    if (own) stops.clear();
    return stops;
}

void WriteStops(StrBufW* out, const int* stops, size_t count) {
    UTL_AppendStrBufW(out, L"\\pard", -1);
    for (size_t k = 0; k < count; ++k) UTL_PrintfStrBufW(out, L"\\tx%d", stops[k]);
    UTL_AppendStrBufW(out, L"\n", -1);
}

// The device's parameters of the info report; blocks of DPK_INFO records
// as tables when asked.
void WriteInfoParams(DeviceContext* dev, StrBufW* out, const int32_t* paramIndices, bool infoTables) {
    bool sectionOpen = false;
    bool afterBlock = false;
    bool headed = false;
    for (const int32_t* i = paramIndices; *i != -1; ++i) {
        if (*i < 0 || *i >= dev->paramCount) continue;
        const ParamRecord& rec = dev->params[*i];
        if (rec.guit == DPK_INFOLIST) {
            if (sectionOpen) UTL_AppendStrBufW(out, L"\\par ", -1);
            UTL_PrintfStrBufW(out, L"{\\b %s%s}\\par ", rec.label, rec.suf);
            if (rec.guid && rec.val.blob.data) DEV_FormatInfoRtf(out, rec.guid, rec.val.blob.data, rec.val.blob.len);
            UTL_AppendStrBufW(out, L"\\par ", -1);
            sectionOpen = false;
            afterBlock = true;
            continue;
        }
        if (!headed || afterBlock) {
            UTL_PrintfStrBufW(out, L"{\\b %s}\\par ", afterBlock ? L"Other" : L"Parameters");
            headed = true;
            afterBlock = false;
            sectionOpen = true;
        }
        std::wstring value;
        const bool table = infoTables && rec.guit == DPK_INFO && rec.type == DVT_BLOB && rec.guid;
        if (table) {
            std::wstring table(4096, L'\0');
            if (DEV_FormatInfoTable(table.data(), 4096, rec.guid, rec.val.blob.data, rec.val.blob.len, 1))
                value = table.c_str();
        } else {
            const wchar_t* v = DEV_FormatParamValue(&rec);
            value = v ? v : L"";
        }
        std::wstring line(rec.label);
        line += rec.suf;
        line += L": \\tab ";
        line += value;
        // A table's lines get stops of their own, and the next line the
        // report's again.
        const std::vector<int> stops = table ? TableStops(line) : std::vector<int>{};
        if (!stops.empty()) WriteStops(out, stops.data(), stops.size());
        UTL_AppendStrBufW(out, line.c_str(), -1);
        const wchar_t* unit = DEV_GetDisplayUnit(&rec);
        if (unit && *unit) UTL_PrintfStrBufW(out, L" %s", unit);
        UTL_AppendStrBufW(out, L"\\par ", -1);
        if (!stops.empty()) WriteStops(out, kInfoStops, std::size(kInfoStops));
    }
}

}  // namespace

int DLA_BuildInfoReport(DeviceContext* dev, StrBufW* out, const int32_t* paramIndices,
                        const DLA_InfoReportLists* lists) {
    if (!dev || !out || !paramIndices) return 0;
    UTL_ClearStrBufW(out);
    DLA_WriteDocumentHead(out);
    DLA_WriteReportHeader(out, dev, L"Device info list", -1);
    WriteStops(out, kInfoStops, std::size(kInfoStops));
    UTL_AppendStrBufW(out, L"\\fs18\n", -1);
    WriteInfoParams(dev, out, paramIndices, true);
    if (lists) {
        if (lists->reportRows && LST_Count(lists->reportRows)) {
            UTL_AppendStrBufW(out, L"\\par\n", -1);
            DLA_WriteReportList(dev, out, lists->reportRows, lists->reportArg, lists->reportRow, 1);
        }
        if ((lists->log && LST_Count(lists->log)) || (lists->compLog && LST_Count(lists->compLog))) {
            UTL_AppendStrBufW(out, L"\\par\n", -1);
            DLA_WriteLogLists(dev, out, lists->log, lists->compLog, lists->options, lists->logRow, 1);
        }
    }
    UTL_AppendStrBufW(out, L"}", -1);
    return 1;
}

int DLB_WriteReportHeader(StrBufW* out, DeviceContext* dev, const wchar_t* title, int total) {
    return DLA_WriteReportHeader(out, dev, title, total);
}

int DLB_BuildInfoReport(DeviceContext* dev, StrBufW* out, const int32_t* paramIndices,
                        const DLB_InfoReportLists* lists) {
    if (!dev || !out || !paramIndices) return 0;
    UTL_ClearStrBufW(out);
    DLA_WriteDocumentHead(out);
    DLA_WriteReportHeader(out, dev, L"Device info list", -1);
    UTL_AppendStrBufW(out, L"\\pard\\tx3000\\tx5000\n\\fs18\n", -1);
    WriteInfoParams(dev, out, paramIndices, false);
    if (lists && lists->writeLogs &&
        ((lists->log && LST_Count(lists->log)) || (lists->compLog && LST_Count(lists->compLog)))) {
        UTL_AppendStrBufW(out, L"\\par\n", -1);
        lists->writeLogs(dev, out, lists->log, lists->compLog, lists->options, lists->logRow, 1);
    }
    UTL_AppendStrBufW(out, L"\\par\n}", -1);
    return 1;
}

// ---- Bit sets ------------------------------------------------------------------------------

int DLA_TestBit(const uint32_t* bits, int bit) { return bits && bit >= 0 && bit < 64 && Bit(bits, bit) ? 1 : 0; }

int DLA_HighestBit(const uint32_t* bits) {
    if (!bits) return -1;
    for (int b = 63; b >= 0; --b)
        if (Bit(bits, b)) return b;
    return -1;
}

void DLA_LoadBitSet(uint32_t dst[2], const void* src, uint32_t len) {
    uint8_t bytes[8] = {};
    if (src) std::memcpy(bytes, src, len < 8 ? len : 8);
    dst[0] = Get32(bytes);
    dst[1] = Get32(bytes + 4);
}

int DLA_FormatBitNumbers(const uint32_t* bits, wchar_t* out, uint32_t max) { return FormatNumbers(bits, 64, out, max); }
int DLA_WriteBitList(StrBufW* out, const uint32_t* bits, uint32_t max) { return WriteList(out, bits, 64, max); }

int DLA_WriteFlagBits(StrBufW* out, const uint32_t* word, uint32_t max) {
    if (!out || !word) return -1;
    if (max == 0) {
        UTL_PrintfStrBufW(out, L"0x%08X", *word);
        return CountBits(word, 32);
    }
    return WriteList(out, word, 32, max);
}

int DLA_FormatBitTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* bits, DLA_BitTextProc text,
                       const wchar_t* separator) {
    return WriteTexts(prefix, out, bits, 64, text, separator ? separator : L", ", L"%s%s%02d: %s");
}

int DLA_ShowBitTexts(HWND owner, const uint32_t* bits, const wchar_t* caption, DLA_BitTextProc text) {
    return ShowTexts(owner, bits, 64, caption, text);
}

int DLA_ShowErrorsWarnings(HWND owner, const wchar_t* caption, const uint32_t* errors, DLA_BitTextProc errorText,
                           const uint32_t* warnings, DLA_BitTextProc warningText) {
    std::wstring s;
    auto section = [&](const uint32_t* bits, DLA_BitTextProc text, const wchar_t* title) {
        if (!bits || !text) return;
        if (!s.empty()) s += L"\r\n\r\n";
        s += Tr(title);
        s += L":";
        if (CountBits(bits, 64) == 0) {
            s += L"\r\n ";
            s += Tr(L"None");
            return;
        }
        for (int b = 0; b < 64; ++b) {
            if (!Bit(bits, b)) continue;
            wchar_t line[512];
            const wchar_t* t = text(b);
            PLT_snwprintf(line, 512, L"\r\n %02d: %s", b, t ? t : L"");
            s += line;
        }
    };
    section(errors, errorText, L"Errors");
    section(warnings, warningText, L"Warnings");
    MessageBoxW(owner, s.c_str(), caption, MB_OK);
    return 1;
}

int DLA_ReportNewBits(DeviceContext* dev, const uint32_t now[2], uint32_t seen[2], DLA_BitLevelProc level,
                      DLA_BitTextProc text) {
    if (!text) return 0;
    return ReportBits(dev, now, seen, 2, level, text);
}

int DLB_TestBit(const uint32_t* bits, int bit) { return DLA_TestBit(bits, bit); }
int DLB_HighestBit(const uint32_t* bits) { return DLA_HighestBit(bits); }
int DLB_FormatBitNumbers(const uint32_t* bits, wchar_t* out, uint32_t max) { return DLA_FormatBitNumbers(bits, out, max); }
int DLB_WriteBitList(StrBufW* out, const uint32_t* bits, uint32_t max) { return DLA_WriteBitList(out, bits, max); }
int DLB_WriteFlagBits(StrBufW* out, const uint32_t* word, uint32_t max) { return DLA_WriteFlagBits(out, word, max); }
int DLB_FormatBitTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* bits, DLA_BitTextProc text) {
    return WriteTexts(prefix, out, bits, 64, text, L", ", L"%s%s%02d:%s");
}
int DLB_ShowBitTexts(HWND owner, const uint32_t* bits, const wchar_t* caption, DLA_BitTextProc text) {
    return DLA_ShowBitTexts(owner, bits, caption, text);
}
int DLB_ReportNewBits(DeviceContext* dev, const uint32_t now[2], uint32_t seen[2], DLA_BitLevelProc level,
                      DLA_BitTextProc text) {
    return DLA_ReportNewBits(dev, now, seen, level, text);
}

int DLB_OldTestBit(const uint32_t* word, int bit) { return word && bit >= 0 && bit < 32 && Bit(word, bit) ? 1 : 0; }
int DLB_OldHighestBit(const uint32_t* word) {
    if (!word) return -1;
    for (int b = 31; b >= 0; --b)
        if (Bit(word, b)) return b;
    return -1;
}
int DLB_OldFormatBitNumbers(const uint32_t* word, wchar_t* out, uint32_t max) { return FormatNumbers(word, 32, out, max); }
int DLB_OldShowBitTexts(HWND owner, const uint32_t* word, const wchar_t* caption, DLA_BitTextProc text) {
    return ShowTexts(owner, word, 32, caption, text);
}
int DLB_OldReportNewBits(DeviceContext* dev, const uint32_t* now, uint32_t* seen, DLA_BitLevelProc level,
                         DLA_BitTextProc text) {
    if (!text) return 0;
    return ReportBits(dev, now, seen, 1, level, text);
}
int DLB_OldFormatBitTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* word, DLA_BitTextProc text) {
    if (!out || !word || !text) return -1;
    if (*word == 0) return 0;
    return WriteTexts(prefix, out, word, 32, text, L", ", L"%s%s%02d:%s");
}
