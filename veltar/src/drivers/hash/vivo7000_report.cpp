// The VIVO7000's description of itself: its stored records, a text of
// name-and-value items tagged with memory and section, read whole ("#ZIv")
// or part by part ("#ZIv%02d"), kept as a list of report items and rendered
// as an RTF document with the fault sets and the error log decoded.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/bytes.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"

namespace {

// Longer names are cut, so two names that agree in their first 63 characters count as the same
// name when a report is parsed.
constexpr int kNameChars = 63;
constexpr size_t kValueChars = 4095;
// Rewriting "[lo_hi" as "  [lo to hi" adds five characters: two blanks before the bracket, and
// four characters in place of the underscore. A value of 4085 characters thus grows to 4090 and
// still fits within kValueChars.
constexpr size_t kShownLimit = 4085;
constexpr uint32_t kWholeTimeoutMs = 3000;
// One character of the stored text stays reserved for its closing zero.
constexpr size_t kTextChars = NVDM7_ZIV_CHARS - 1;

// The functions below index the parameter records by constant without further checks, so the
// record count has to be tested before the first access.
bool Ready(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDM7_PARAM_COUNT; }

// The letter is the second of an item's tag. The same letter can mean something else in the first
// place: F is configuration here and FRAM in StorageBit. An untagged item arrives as '?' and lands
// under RIF_OTHER.
uint32_t SectionBit(char c) {
    switch (c) {
        case 'G': return RIF_GENERAL;
        case 'F': return RIF_CONFIG;
        case 'P': return RIF_PARAMS;
        case 'C': return RIF_CALIB;
        case 'L': return RIF_LIMITS;
        case 'I': return RIF_INFO;
        case 'M': return RIF_MEASURED;
        case 'S': return RIF_SYSTEM;
        case 'Z': return RIF_LOGS;
        default: return RIF_OTHER;
    }
}

uint32_t StorageBit(char c) {
    switch (c) {
        case 'F': return RIF_FRAM;
        case 'R': return RIF_RAM;
        case 'C': return RIF_CODE;
        default: return RIF_UNKNOWNMEM;
    }
}

// Hex values are taken as signed 32-bit numbers, so "0xFFFFFFFF" compares as -1 against its
// limits. Both the value and its limits come through here and may mix hex and decimal.
double Number(const std::string& text) {
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<double>(static_cast<int32_t>(std::strtoul(text.c_str() + 2, nullptr, 16)));
    return static_cast<double>(UTL_ParseDoubleA(text.c_str(), '.'));
}

// Device bytes become the characters of the same number.
std::wstring Widen(const std::string& s) {
    std::wstring w;
    w.reserve(s.size());
    // The unsigned loop variable matters: a byte 0xB0 has to become character 176, while a signed
    // char would be extended to a negative number first.
    for (unsigned char c : s) w.push_back(static_cast<wchar_t>(c));
    return w;
}

ReportItem* ItemOf(ItemNode* node) {
    void* data = nullptr;
    LST_GetData(node, &data);
    return static_cast<ReportItem*>(data);
}

// The next node is looked up after f has run, so f must not remove the node it is given. It gets
// the stored item itself, and the parser uses that to change the flags of earlier items.
template <typename F>
void Each(ItemList* list, F f) {
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        if (ReportItem* item = ItemOf(n)) f(*item);
}

// Device texts inside the document: the RTF's own characters escaped, and
// characters beyond ASCII as their Unicode number, so the saved bytes are
// plain ASCII and no value can end a group early.
std::wstring Rtf(const wchar_t* text, size_t n = std::wstring::npos) {
    // The text ends at its zero or after n characters, whichever comes first. ItemLine uses n to
    // write one stretch out of a longer value.
    std::wstring out;
    for (size_t i = 0; i < n && text[i]; ++i) {
        const wchar_t c = text[i];
        if (c == L'\\' || c == L'{' || c == L'}') {
            out.push_back(L'\\');
            out.push_back(c);
        } else if (c >= 0x80) {
            out += L"\\u" + std::to_wstring(static_cast<int16_t>(c)) + L"?";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A formatted line is cut at 511 characters. Device texts of unbounded length therefore go through
// PutW, and Put is kept for fixed markup, numbers and short words.
[[gnu::format(printf, 2, 3)]] void Put(StrBufW* buf, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    const std::wstring w = Widen(line);
    UTL_AppendStrBufW(buf, w.c_str(), static_cast<int>(w.size()));
}
void PutW(StrBufW* buf, const std::wstring& text) { UTL_AppendStrBufW(buf, text.c_str(), static_cast<int>(text.size())); }

// The first item of that name with a non-empty value wins, even when a later one carries a
// different value. The pointer leads into the list, so it is good only while the list is left
// unchanged.
const ReportItem* Find(ItemList* list, const wchar_t* name) {
    const ReportItem* found = nullptr;
    Each(list, [&](const ReportItem& item) {
        if (!found && std::wcscmp(item.name, name) == 0 && item.value && item.valueLength > 0) found = &item;
    });
    return found;
}

// A hex set from a value, "0x" skipped: 0 with bytes, else 13.
int ReadSet(const wchar_t* value, uint8_t* bytes, size_t count, const wchar_t** hex) {
    if (value[0] == L'0' && value[1] == L'x') value += 2;
    *hex = value;
    // Each byte takes two digits, so a four-byte set needs at least eight. The caller gets the
    // start of the digits in hex even when this fails. Characters beyond the needed digits do not
    // make the value invalid.
    if (std::wcslen(value) < 2 * count) return ERROR_INVALID_DATA;
    return STX_HexSet(value, bytes, count);
}

// Codes count from the lowest bit of the first byte, in the order the bytes were sent. For the
// bytes 00 04, bit 2 of byte 1 gives code 8 * 1 + 2 = 10.
void BitLines(StrBufW* buf, const uint8_t* bytes, size_t count, const char* what, const wchar_t* (*text)(uint32_t)) {
    for (size_t j = 0; j < count; ++j)
        for (int b = 0; b < 8; ++b)
            if ((bytes[j] >> b) & 1) {
                const int code = static_cast<int>(8 * j) + b;
                Put(buf, "   - %s %d: ", what, code);
                PutW(buf, Rtf(text(static_cast<uint32_t>(code))));
                Put(buf, "\\par\n");
            }
}

// A report without the named item gets no heading at all. The result is 1 on every path, so it
// does not tell whether anything was written.
int DecodeSet(StrBufW* buf, ItemList* list, const wchar_t* name, const char* title, const char* none, size_t count,
              const char* what, const wchar_t* (*text)(uint32_t)) {
    const ReportItem* item = Find(list, name);
    if (!item) return 1;
    Put(buf, "\\par{\\b\\i %s}\\par\n", title);
    // The buffer limits count to 8, which also bounds errorBytes in a report kind.
    uint8_t bytes[8] = {};
    const wchar_t* hex = nullptr;
    bool any = false;
    const bool read = ReadSet(item->value, bytes, count, &hex) == 0;
    for (size_t i = 0; read && i < count; ++i) any = any || bytes[i];
    if (!any) {
        Put(buf, "   - %s\\par\n", none);
        return 1;
    }
    // This is reached only after ReadSet has succeeded, so 2 * count digits are known to be there,
    // and hex digits need no escaping.
    PutW(buf, L"   " + std::wstring(hex, 2 * count) + L"\\par \n");
    BitLines(buf, bytes, count, what, text);
    return 1;
}

// Several bits can be set, because the parser merges repeated items of equal value. One found in
// both FRAM and RAM shows as "Fram,Ram", in this fixed order whatever order they arrived in.
std::string StorageText(uint32_t flags) {
    std::string s;
    auto add = [&](const char* t) {
        if (!s.empty()) s += ",";
        s += t;
    };
    if (flags & RIF_CODE) add("Code");
    if (flags & RIF_FRAM) add("Fram");
    if (flags & RIF_RAM) add("Ram");
    if (flags & RIF_UNKNOWNMEM) add("?");
    return s;
}

// The line is one RTF group, opened here and closed with the storage text, so the red and bold of
// an alert end with the item.
void ItemLine(StrBufW* buf, const ReportItem& item) {
    PutW(buf, L"{");
    if (item.flags & RIF_ALERT) PutW(buf, L"\\cf1\\b ");
    PutW(buf, Rtf(item.name) + L":");
    const std::wstring value = item.value ? item.value : L"";
    // A long value with '#' marks is spread over several lines. Each piece keeps its '#', and the
    // first stays on the line of the name.
    if (value.size() > 50 && value.find(L'#') != std::wstring::npos) {
        size_t start = 0, hash;
        bool first = true;
        while ((hash = value.find(L'#', start)) != std::wstring::npos) {
            if (!first) PutW(buf, L"\\par ");
            PutW(buf, L" \\tab " + Rtf(value.c_str() + start, hash + 1 - start));
            first = false;
            start = hash + 1;
        }
    } else {
        PutW(buf, L" \\tab " + Rtf(value.c_str()));
    }
    Put(buf, " \\tab(%s)\\par}", StorageText(item.flags).c_str());
}

// The collected text of "ZIV data" as narrow text, and back.
std::string LoadText(DeviceContext* dev) {
    const ParamRecord& rec = dev->params[NVDM7_ZIV_DATA];
    if (!rec.val.blob.data) return {};
    const auto* w = static_cast<const wchar_t*>(rec.val.blob.data);
    // The record's length is in bytes, the loop counts characters. The loop is bounded by the room
    // as well, so it does not depend on a closing zero being present.
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    std::string s;
    for (size_t i = 0; i < room && i < kTextChars && w[i]; ++i) s.push_back(static_cast<char>(w[i] & 0xFF));
    return s;
}

void StoreText(DeviceContext* dev, const std::string& text, size_t limit) {
    ParamRecord& rec = dev->params[NVDM7_ZIV_DATA];
    if (!rec.val.blob.data) return;
    auto* w = static_cast<wchar_t*>(rec.val.blob.data);
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    // With no room, room - 1 below would wrap to a huge number and the write would run outside the
    // block.
    if (room == 0) return;
    // A text that is too long is cut, not refused. Callers that must not lose its end check the
    // size beforehand.
    const size_t n = std::min<size_t>({text.size(), limit, room - 1});
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    w[n] = 0;
    w[room - 1] = 0;
}

}  // namespace

// Items are separated by ';' and look like "FP_KP:12[0_100]": storage letter, section letter,
// underscore, name, colon, value, optional limits. New items join those already in the list, so a
// caller wanting only this text clears the list first. The result is the size of the whole list,
// not the number added.
int NVDM7_ParseReport(const char* text, ItemList* list) {
    if (!text || !list) return 0;
    // A report window builds its document on the GUI thread while the
    // request worker parses: it sees the whole reply's items or none of them
    // (and no item whose flags a repeated name is still merging).
    ItemListHold hold(list);
    // The stored text may still begin with the reply's "ZIv", since ReadReport keeps the whole
    // reply there. A text that starts with a tagged item has '_' as its third character and so is
    // not taken for the 'r' form.
    if (std::strncmp(text, "ZIv", 3) == 0 || (text[0] && text[1] && text[2] == 'r')) text += 3;
    int appended = 0;
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, ';');
        const size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
        std::string item(p, length);
        // The separator is stepped over only if there was one, or p would pass the closing zero. A
        // ';' at the very end leaves p on that zero, so it adds no empty item.
        p += length + (end ? 1 : 0);
        char storage = '?', section = '?';
        // "FP_KP" gives storage F, section P and name KP. Without an underscore in third place the
        // whole text is the name and both letters stay '?'.
        if (item.size() >= 3 && item[2] == '_') {
            storage = item[0];
            section = item[1];
            item.erase(0, 3);
        }
        // Only the first colon separates, and later ones belong to the value. An item without a
        // colon becomes a name with an empty value.
        const size_t colon = item.find(':');
        std::string name = item.substr(0, colon);
        std::string value = colon == std::string::npos ? std::string() : item.substr(colon + 1);
        if (name.size() > kNameChars) name.resize(kNameChars);
        if (value.size() > kValueChars) value.resize(kValueChars);
        ReportItem entry{};
        entry.storage = static_cast<unsigned char>(storage);
        entry.section = static_cast<unsigned char>(section);
        std::string shown = value;
        // For "12.5[0_10]" the value is 12.5, lo 0 and hi 10, so the item is marked as an alert
        // and shown as "12.5  [0 to 10]". The underscore is searched from the bracket on, so one
        // earlier in the value is no limit separator.
        const size_t open = value.find('[');
        const size_t sep = open == std::string::npos ? std::string::npos : value.find('_', open);
        if (sep != std::string::npos) {
            entry.flags |= RIF_LIMITED;
            const double v = Number(value.substr(0, open));
            const double lo = Number(value.substr(open + 1, sep - open - 1));
            const double hi = Number(value.substr(sep + 1));
            // Limits in the wrong order raise an alert too, whatever the value is.
            if (lo > hi || v < lo || v > hi) entry.flags |= RIF_ALERT;
            // A longer value keeps its raw form, but its limit and alert flags stand.
            if (value.size() <= kShownLimit)
                shown = value.substr(0, open) + "  [" + value.substr(open + 1, sep - open - 1) + " to " +
                        value.substr(sep + 1);
        }
        entry.flags |= SectionBit(section);
        // The first seven items appended by this call also appear under General, in addition to
        // their own section. Merged repeats do not move the count.
        if (appended < 7) entry.flags |= RIF_GENERAL;
        entry.flags |= StorageBit(storage);
        const std::wstring wname = Widen(name), wvalue = Widen(shown);
        // entry was zeroed above, so what the copy leaves untouched stays zero.
        std::wcsncpy(entry.name, wname.c_str(), kNameChars);
        entry.valueLength = static_cast<int32_t>(wvalue.size());
        // The pointer only borrows wvalue's characters, which end with this pass of the loop, so a
        // list item may not go on using it.
        entry.value = const_cast<wchar_t*>(wvalue.c_str());
        // With "FP_KP:5;RP_KP:5" the second item equals the first, so its flags go into the
        // earlier one and nothing is added. With "RP_KP:6" both are marked as alerts and both
        // stay, which shows the disagreement between the two stores. The values compared are the
        // shown forms.
        Each(list, [&](ReportItem& old) {
            if (std::wcscmp(old.name, entry.name) != 0) return;
            if (!old.value || std::wcscmp(old.value, entry.value) != 0) {
                old.flags |= RIF_ALERT;
                entry.flags |= RIF_ALERT;
            } else {
                old.flags |= entry.flags;
                entry.flags = 0;
            }
        });
        // Zero flags are the sign that the item was merged into an earlier one, as every fresh
        // item has its section and storage bits by now.
        if (entry.flags) {
            LST_Append(list, &entry);
            ++appended;
        }
    }
    return static_cast<int>(LST_Count(list));
}

// An item counts if it shares any bit with the mask, so one item can count for several sections.
int NVDM7_CountReportItems(ItemList* list, uint32_t mask) {
    int n = 0;
    Each(list, [&](const ReportItem& item) { n += (item.flags & mask) ? 1 : 0; });
    return n;
}

// An item is written in each section whose bit it carries, so the first seven show up twice. The
// list is not held here; BuildReportOf holds it across all its calls.
int NVDM7_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t mask) {
    int n = 0;
    Each(list, [&](const ReportItem& item) {
        if (!(item.flags & mask)) return;
        ItemLine(buf, item);
        ++n;
    });
    return n;
}

// The four id texts are not shown in their own order: the first two joined form the device name,
// the fourth is the serial number and the third the firmware version. The number of alerts follows
// the total only when it is not zero.
int NVDM7_WriteReportHead(StrBufW* buf, DeviceContext* dev, const wchar_t* title, int total, int alerts) {
    wchar_t items[4][DEV_ID_LEN] = {};
    DRV_CopyIdFields(dev, items[0], items[1], items[2], items[3]);
    PutW(buf, L"{\\qc\\fs20\\b " + Rtf(title) + L" \\par\\par}\n");
    Put(buf, "\\fs18\n\\pard\\tx2300\n");
    PutW(buf, L"{\\b\\i Device Name:}\\tab " + Rtf(items[0]) + L"-" + Rtf(items[1]) + L"\\par\n");
    PutW(buf, L"{\\b\\i Serial Number:}\\tab " + Rtf(items[3]) + L"\\par\n");
    PutW(buf, L"{\\b\\i Firmware Version:}\\tab " + Rtf(items[2]) + L"\\par\n");
    Put(buf, "{\\b\\i Total Items:}\\tab %d", total);
    if (alerts) Put(buf, " / {\\cf1\\b %d}", alerts);
    Put(buf, "\\par\n\\par\n");
    return 1;
}

namespace {
const wchar_t* LogStateText(uint32_t state) { return NVDM7_StateText(static_cast<int>(state), true); }
// Four error bytes start at byte 10 of a log entry and so end right where the warnings begin at
// 14. The last entry is null, which leaves out the leds line.
const NVDM7ReportKind kVivoReport = {4, 10, NVDM7_ErrorText, NVDM7_WarningText, LogStateText, nullptr};
}  // namespace

int NVDM7_DecodeErrorsOf(StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind) {
    return DecodeSet(buf, list, L"ERRORS", "Decode actual errors", "No errors", kind.errorBytes, "error",
                     kind.errorText);
}

// The warning set is two bytes for every kind, whereas the width of the error set comes from the
// kind.
int NVDM7_DecodeWarningsOf(StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind) {
    return DecodeSet(buf, list, L"WARNINGS", "Decode actual warnings", "No warnings", 2, "warning", kind.warningText);
}

int NVDM7_DecodeErrors(StrBufW* buf, ItemList* list) { return NVDM7_DecodeErrorsOf(buf, list, kVivoReport); }
int NVDM7_DecodeWarnings(StrBufW* buf, ItemList* list) { return NVDM7_DecodeWarningsOf(buf, list, kVivoReport); }
int NVDM7_DecodeErrorLog(StrBufW* buf, ItemList* list) { return NVDM7_DecodeErrorLogOf(buf, list, kVivoReport); }

// The log is a run of 16-byte entries of 32 hex digits each, with an optional comma between them.
// Bytes 0 to 3 hold the time, 4 the previous state, 5 the state, 7 the leds where the kind has
// them, then the errors from logErrorAt and the warnings from 14.
int NVDM7_DecodeErrorLogOf(StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind) {
    constexpr size_t kEntryBytes = 16, kWarningsAt = 14, kWarningBytes = 2;
    const ReportItem* item = Find(list, L"ERWG_LOG");
    if (!item) return 1;
    Put(buf, "\\par{\\b\\i %s}\\par\n", "Decode error/warning log");
    const wchar_t* p = item->value;
    int number = 0, printed = 0;
    for (;;) {
        if (p[0] == L'0' && p[1] == L'x') p += 2;
        uint8_t e[kEntryBytes];
        // This is also the normal way out, when fewer than 32 digits are left. An entry that is
        // not hex ends the decoding, and what follows it is not looked at.
        if (std::wcslen(p) < 2 * kEntryBytes || STX_HexSet(p, e, kEntryBytes) != 0) break;
        // Counted before empty entries are skipped, so the number printed is the place in the log.
        // If only the first and third are filled, they appear as 1) and 3).
        ++number;
        const wchar_t* hex = p;
        p += 2 * kEntryBytes;
        if (*p == L',') ++p;
        bool any = false;
        // Only the error and warning bytes decide. An entry with a time and states but no fault
        // bit counts as empty.
        for (size_t i = kind.logErrorAt; i < kEntryBytes; ++i) any = any || e[i];
        if (!any) continue;
        if (printed++) Put(buf, "\\par ");
        PutW(buf, std::to_wstring(number) + L") " + std::wstring(hex, 2 * kEntryBytes) + L"\\par \n");
        // The time is in seconds, high byte first: 00001518 hex is 5400, printed as 1.5000 h.
        Put(buf, "   - dev. time: %.4f h\\par\n", LoadBE32(e) / 3600.0);
        PutW(buf, L"   - prev. state " + std::to_wstring(e[4]) + L": " + Rtf(kind.stateText(e[4])) + L"\\par\n");
        PutW(buf, L"   - state " + std::to_wstring(e[5]) + L": " + Rtf(kind.stateText(e[5])) + L"\\par\n");
        if (kind.ledText) PutW(buf, L"   - leds: " + Rtf(kind.ledText(e[7])) + L"\\par\n");
        BitLines(buf, e + kind.logErrorAt, kind.errorBytes, "error", kind.errorText);
        BitLines(buf, e + kWarningsAt, kWarningBytes, "warning", kind.warningText);
    }
    if (!printed) Put(buf, "   - %s\\par\n", "No errors");
    return 1;
}

int NVDM7_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list) {
    return NVDM7_BuildReportOf(dev, buf, list, kVivoReport);
}

// Returns 0 only when the buffer or the list is null; an empty list still gives a complete
// document. The buffer is cleared first, so earlier contents are lost.
int NVDM7_BuildReportOf(DeviceContext* dev, StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind) {
    if (!buf || !list) return 0;
    // Built on the window's thread while the request worker may clear and
    // refill the list with a newer reply: the counts, the sections and the
    // decoded sets are then of one list.
    ItemListHold hold(list);
    UTL_ClearStrBufW(buf);
    // The empty first entry of the colour table is the default colour, which makes \cf1 the red
    // used for alerts. The brace opened here stays open until the end of the document.
    Put(buf, "{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Microsoft Sans "
             "Serif;}{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl ;\\red250\\green0\\blue0;"
             "\\red0\\green250\\blue0;\\red0\\green0\\blue250;\\red100\\green100\\blue100;}\n");
    const int total = static_cast<int>(LST_Count(list));
    NVDM7_WriteReportHead(buf, dev, L"Device report", total, NVDM7_CountReportItems(list, RIF_ALERT));
    // Two tab stops make the columns of ItemLine: the value at the first, the storage at the
    // second.
    Put(buf, "\\pard\\tx3000\\tx7000\n\\fs18\n");
    if (total == 0) {
        // The last brace closes the document, because this path skips the closing at the end.
        Put(buf, "{\\cf1\\b No data!}\\par}");
        return 1;
    }
    Put(buf, "{\\b %s}\\par\n", "General");
    NVDM7_WriteReportSection(buf, list, RIF_GENERAL);
    struct Section {
        const char* title;
        uint32_t mask;
        // Sections marked so keep their heading even when no item belongs to them.
        bool always;
    };
    const Section sections[] = {
        {"Configuration", RIF_CONFIG, false},   {"Parameters", RIF_PARAMS, true},   {"Calibration values", RIF_CALIB, true},
        {"Limit values", RIF_LIMITS, false},    {"Information values", RIF_INFO, true},
        {"Measured values", RIF_MEASURED, true}, {"System values", RIF_SYSTEM, false}, {"Logs", RIF_LOGS, false},
        {"Other values", RIF_OTHER, false},
    };
    for (const Section& s : sections) {
        // The heading comes before the items, so the section has to be counted before it is
        // written.
        if (!s.always && NVDM7_CountReportItems(list, s.mask) == 0) continue;
        Put(buf, "\\par {\\b %s}\\par\n", s.title);
        NVDM7_WriteReportSection(buf, list, s.mask);
    }
    NVDM7_DecodeErrorsOf(buf, list, kind);
    NVDM7_DecodeWarningsOf(buf, list, kind);
    NVDM7_DecodeErrorLogOf(buf, list, kind);
    Put(buf, "\\par\n}");
    return 1;
}

// Returns 0 for success and 1 for failure, the reverse of the Build functions.
int NVDM7_SaveReport(DeviceContext* dev, const wchar_t* path) {
    NVDM7State* s = NVDM7_State(dev);
    if (!s) return 1;
    return NVDM7_SaveReportOf(dev, path, s->storedRecords, NVDM7_StoredRecordProc, kVivoReport);
}

int NVDM7_SaveReportOf(DeviceContext* dev, const wchar_t* path, ItemList* stored, int (*recordProc)(void**, int, void*),
                       const NVDM7ReportKind& kind) {
    if (!path) return 1;
    StrBufW* buf = UTL_CreateStrBufW(nullptr);
    if (!buf) return 1;
    // Without a stored list an empty one stands in, so a file is still written, with the "No
    // data!" text. recordProc serves only this case.
    ItemList* empty = stored ? nullptr : LST_Create(recordProc);
    const int built = NVDM7_BuildReportOf(dev, buf, stored ? stored : empty, kind);
    const int saved = built ? UTL_SaveRtfStrBufW(path, buf) : 0;
    if (empty) LST_Destroy(empty);
    UTL_FreeStrBufW(buf);
    return built && saved == 0 ? 0 : 1;
}

int NVDM7_ReadReport(DeviceContext* dev) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    // The list is emptied before the request, so after a failed read it holds nothing, while the
    // stored text keeps its previous contents until a good reply arrives.
    if (s->storedRecords) LST_Clear(s->storedRecords);
    std::snprintf(link->txBuf, link->txSize, "#ZIv\n");
    const int r = SLNK_Transact(link, kWholeTimeoutMs);
    if (r) return r;
    const char* reply = link->rxBuf;
    // The refusal has to be tested first, since "ZIvERR" also passes the test for "ZIv".
    if (std::strncmp(reply, "ZIvERR", 6) == 0) return DRV_REFUSED;
    if (std::strncmp(reply, "ZIv", 3) != 0) return DRV_UNEXPECTED;
    StoreText(dev, reply, NVDM7_ZIV_CHARS - 2);
    // The items are parsed from the link's buffer, not from the stored copy, so cutting the copy
    // to its room does not lose items here.
    if (s->storedRecords) NVDM7_ParseReport(reply + 3, s->storedRecords);
    return 0;
}

// Each call fetches one part, numbered by reportPart, and works it into the stored text. The
// caller repeats the call to collect the whole report, with restart set to begin again at part 0.
int NVDM7_ReadReportPart(DeviceContext* dev, int restart) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    if (restart) s->reportPart = 0;
    std::snprintf(link->txBuf, link->txSize, "#ZIv%02u\n", s->reportPart % 100);
    const int r = SLNK_Transact(link, link->timeout);
    if (r) return r;
    const std::string reply = link->rxBuf;
    // A refusal after at least one part rewinds the counter, so the next call asks for part 0
    // again.
    if (reply.compare(0, 6, "ZIvERR") == 0 && s->reportPart != 0) {
        s->reportPart = 0;
        return DRV_UNEXPECTED;
    }
    if (reply.compare(0, 3, "ZIv") != 0 || reply.size() < 5 ||
        static_cast<uint32_t>(UTL_ParseIntLenA(reply.c_str() + 3, 2)) != s->reportPart)
        return DRV_UNEXPECTED;
    // The counter moves only after a reply bearing the expected number, so a failed exchange asks
    // for the same part next time.
    s->reportPart = static_cast<uint32_t>(UTL_ParseIntLenA(reply.c_str() + 3, 2)) + 1;
    std::string text = LoadText(dev);
    const std::string part = reply.substr(5);
    // A part whose first and last keys are in the text already replaces
    // that stretch; a new part is added at the end, while the text holds it.
    const size_t firstColon = part.find(':');
    const size_t lastColon = part.rfind(':');
    bool replaced = false;
    if (firstColon != std::string::npos && firstColon < 127) {
        // The keys include their colon. For the text "A:1;B:2;C:3;" and the part "A:5;B:6;" the
        // keys are "A:" and "B:", found at 0 and 4, and the stretch ends at the ';' at 7. The
        // result is "A:5;B:6;C:3;".
        const std::string k1 = part.substr(0, firstColon + 1);
        const size_t semi = part.rfind(';', lastColon);
        const size_t k2Start = semi == std::string::npos ? 0 : semi + 1;
        const std::string k2 = part.substr(k2Start, lastColon + 1 - k2Start);
        const size_t a = text.find(k1);
        // The search for the last key starts at the first one, so a part with a single item, where
        // both keys are the same, finds itself.
        const size_t b = a == std::string::npos || k2.size() > 127 ? std::string::npos : text.find(k2, a);
        const size_t c = b == std::string::npos ? std::string::npos : text.find(';', b);
        if (c != std::string::npos) {
            std::string next = text.substr(0, a) + part + text.substr(c + 1);
            // A longer part must not take the text past its room: then it
            // stays as it was.
            if (next.size() <= kTextChars) text = next;
            // Set even when the longer text did not fit; otherwise the part could be appended as a
            // second copy of items already there.
            replaced = true;
        }
    }
    // A new part that does not fit is left out whole, so no item is cut in the middle.
    if (!replaced && text.size() + part.size() <= kTextChars) text += part;
    StoreText(dev, text, kTextChars);
    if (s->storedRecords) {
        // Nothing is asked between the clear and the parse, so a window
        // sees the items of the text before this part or after it.
        ItemListHold hold(s->storedRecords);
        // The list is rebuilt from the whole text, because the General mark of the first items and
        // the comparison of repeated names depend on all parts together.
        LST_Clear(s->storedRecords);
        NVDM7_ParseReport(text.c_str(), s->storedRecords);
    }
    return 0;
}
