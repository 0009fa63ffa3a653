/*
 * Turns the detector's report text into a list of entries and writes that list as an RTF document.
 * QOZ_ParseReportItems cuts the text into items and gives each one flag bits for its section, its
 * memory classes and whether its copies differ. The list keeps its own copies of the entries
 * through QOZ_ReportItemProc. QOZ_BuildDeviceReportWith then writes a header, one section per flag
 * bit and the decoded error history. Parsing and building each hold the list while they run, since
 * they may be on different threads. The state and error texts come from a table that the caller
 * can replace.
 */
#include "drivers/ccd/qoz_report.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"

namespace {

constexpr int kGeneralItems = 7;  // the first items of a report describe the unit itself

// Letters not listed, including the '?' of an item without a prefix, end up under the other
// values.
uint32_t SectionBit(char category) {
    switch (category) {
        case 'G': return QRE_GENERAL;
        case 'I': return QRE_INFO;
        case 'P': return QRE_PARAM;
        case 'M': return QRE_MEASURED;
        case 'C': return QRE_CALIB;
        case 'L': return QRE_LIMIT;
        case 'S': return QRE_SYSTEM;
        default: return QRE_OTHER;
    }
}

// An item without a known class letter still gets a bit of its own, so the flags of a parsed item
// start out nonzero.
uint32_t ClassBit(char memClass) {
    switch (memClass) {
        case 'C': return QRE_CODE;
        case 'F': return QRE_FRAM;
        case 'R': return QRE_RAM;
        default: return QRE_NOCLASS;
    }
}

// Widens up to max bytes, byte by byte.
void Widen(const char* from, size_t len, wchar_t* to, size_t max) {
    // The target needs max + 1 elements, because the terminator is written after the text even
    // when it was cut.
    if (len > max) len = max;
    // The cast keeps bytes from 0x80 up as 128 to 255 instead of letting them turn negative.
    for (size_t i = 0; i < len; i++) to[i] = static_cast<unsigned char>(from[i]);
    to[len] = L'\0';
}

// Visits entries in list order and skips nodes without data. The next node is looked up from the
// current one after fn returns, so fn must not remove entries.
template <typename Fn>
void ForEach(ItemList* list, Fn fn) {
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n != nullptr; n = LST_Walk(n, LSTW_NEXT, 0)) {
        if (n->data != nullptr) fn(*static_cast<QozReportEntry*>(n->data));
    }
}

// The block holds several strings one after another, each with its own terminator. For n = 2 two
// strings are stepped over and the third is copied out.
void IdItem(const wchar_t* list, size_t size, int n, std::wstring* out) {
    size_t pos = 0;
    out->clear();
    for (int i = 0; i < n; i++) {
        size_t len = wcsnlen(list + pos, size - pos);
        // An empty string on the way counts as the end of the block, so all items behind it come
        // out empty. The second test keeps the position inside size.
        if (len == 0 || pos + len + 1 >= size) return;
        pos += len + 1;
    }
    out->assign(list + pos, wcsnlen(list + pos, size - pos));
}

// Takes exactly two digits of either case: 1F gives 1 * 16 + 15 = 31. A terminator is not a digit,
// so a short string yields -1 without being read past its end.
int Hex2(const wchar_t* s) {
    int v = 0;
    for (int i = 0; i < 2; i++) {
        wchar_t c = s[i];
        int d = c >= L'0' && c <= L'9' ? c - L'0' : (c >= L'a' && c <= L'f' ? c - L'a' + 10 : (c >= L'A' && c <= L'F' ? c - L'A' + 10 : -1));
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// The index is the bit's position in the 32-bit error word, so the order must not change: ERR1 bit
// 4 stands at 8 + 4 = 12 and has the number 13 for QOZ_ErrorBitText.
const wchar_t* const kErrorTexts[32] = {
    L"ERR0 bit0: Bad block of High Voltage (HV) generator for lamp or disconnected lamp or bad lamp.",
    L"ERR0 bit1: Bad power supply of lamp heater voltage.",
    L"ERR0 bit2: Bad power supply of lamp anodic voltage.",
    L"ERR0 bit3: Bad power supply of detector analog voltage.",
    L"ERR0 bit4: Fourth cycle of lamp ignition fails.",
    L"ERR0 bit5: Lamp spontaneously douse during unit working.",
    L"ERR0 bit6: Lamp ignition fails after short douse in AUTOZERO function and repeated High Voltage impuls and "
    L"heater cycle fails too.",
    L"ERR0 bit7: Repetitive error of data receiving from power supply.",
    L"ERR1 bit0: Repetitive error of data transmitting to power supply.",
    L"ERR1 bit1: Bad identification of maximum exposition value during automatic max. exposition settings caused by "
    L"unworkable value of light intensity.",
    L"ERR1 bit2: Bad identification of maximum exposition value during automatic max. exposition settings caused by "
    L"unworkable value of light intensity.",
    L"ERR1 bit3: Low light intensity was found on some photo elements of CCD sensor during automatic setting of "
    L"amplification.",
    L"ERR1 bit4: Required wavelength is out of range of CCD sensor during measurement of absorbance, intensity or "
    L"scan.",
    L"ERR1 bit5: Over flow of lamp lifetime counter (>9999.99 hours). Counter works from zero after this errors "
    L"occurs.",
    L"ERR1 bit6: Spontaneously failure on heater power supply of lamp during detector working.",
    L"ERR1 bit7: Spontaneously failure on analog power supply during detector working.",
    L"ERR2 bit0: Error during calibration of intensity caused by low base signal or AUTOZERO was not proceeded "
    L"before calibration.",
    L"ERR2 bit1: Error during calibration of intensity caused by error of reference background or AUTOZERO was not "
    L"proceeded before calibration.",
    L"ERR2 bit2: Error during calibration of absorbance, error of under flow, over flow or reference background "
    L"during base absorbance count.",
    L"ERR2 bit3: Error during calibration of absorbance, negative base absorbance.",
    L"ERR2 bit4: Error during calibration of absorbance, low base absorbance or high requested response.",
    L"ERR2 bit5: Error during calibration of absorbance, high base absorbance or low requested response.",
    L"ERR2 bit6: Error during automatic setting of base offset of unit, bad CCD sensor, monochromator is open.",
    L"ERR2 bit7: Error incompatible firmware used.",
    L"ERR3 bit0: Bulb current is out of range.",
    L"ERR3 bit1: Any fan is not working.",
    L"ERR3 bit2: Unknown error.",
    L"ERR3 bit3: Unknown error.",
    L"ERR3 bit4: Unknown error.",
    L"ERR3 bit5: Unknown error.",
    L"ERR3 bit6: Unknown error.",
    L"ERR3 bit7: Extended unspecified error.",
};

}  // namespace

// The list's callback for its items; op selects creating, freeing or dumping one.
int QOZ_ReportItemProc(void** slot, int op, void* arg) {
    if (slot == nullptr) return 1;
    switch (op) {
        case 0:
            // Creates an item without data, which is why the walks over the list check for a null
            // pointer.
            if (arg == nullptr) {
                *slot = nullptr;
                return 1;
            }
            *slot = std::malloc(sizeof(QozReportEntry));
            // Returning 0 reports the failed allocation; slot is null then.
            if (*slot == nullptr) return 0;
            // A flat copy is enough because the name and value texts lie inside the entry. The
            // caller's entry may therefore be a local variable, and one free releases everything.
            std::memcpy(*slot, arg, sizeof(QozReportEntry));
            return 1;
        case 1:
            std::free(*slot);
            *slot = nullptr;
            return 1;
        case 2: {
            const auto* e = static_cast<const QozReportEntry*>(*slot);
            if (e == nullptr) {
                std::fputs("(null)\n", stderr);
            } else {
                std::fprintf(stderr, "%ls - %ls (%08X)\n", e->name, e->value, e->flags);
            }
            return 1;
        }
        case 3:
            return 0;
        default:
            return 1;
    }
}

int QOZ_ParseReportItems(const char* text, ItemList* list) {
    // Returns the number of entries in the whole list, not only those added by this call.
    if (text == nullptr || list == nullptr) return 0;
    // A report window builds its document on its own thread: it sees the
    // whole reply's entries or none of them.
    ItemListHold hold(list);
    // The stored text starts with the reply's echo "ZIv"; a third letter "r"
    // is the other reply's echo ("XRr") and is dropped as well.
    if (std::strncmp(text, "ZIv", 3) == 0 || (std::strlen(text) >= 3 && text[2] == 'r')) text += 3;
    // Counts only entries really added by this call, so merged duplicates do not use up one of the
    // general places.
    int appended = 0;
    while (*text != '\0') {
        QozReportEntry e{};
        // Stays in place when the item has no class and category letters in front of its name.
        e.memClass = '?';
        e.category = '?';
        const char* end = std::strchr(text, ';');
        // The last item needs no semicolon and runs to the end of the text.
        if (end == nullptr) end = text + std::strlen(text);
        // FP_Gain:12 gives class F, category P, the name Gain and the value 12.
        if (end - text >= 3 && text[2] == '_') {
            e.memClass = static_cast<unsigned char>(text[0]);
            e.category = static_cast<unsigned char>(text[1]);
            text += 3;
        }
        // The search is limited to this item, so a colon of the next one is never taken. Only the
        // first colon splits; later ones stay in the value.
        const char* colon = static_cast<const char*>(std::memchr(text, ':', static_cast<size_t>(end - text)));
        if (colon != nullptr) {
            Widen(text, static_cast<size_t>(colon - text), e.name, 63);
            Widen(colon + 1, static_cast<size_t>(end - colon - 1), e.value, 255);
        } else {
            // Without a colon the whole item is the name and the value stays empty.
            Widen(text, static_cast<size_t>(end - text), e.name, 63);
        }
        // The first seven entries go to the general section whatever their category letter says.
        uint32_t section = appended < kGeneralItems ? QRE_GENERAL : SectionBit(static_cast<char>(e.category));
        uint32_t flags = section | ClassBit(static_cast<char>(e.memClass));
        // The same name may come from several memory classes, so the new item is compared with the
        // entries already in the list.
        for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n != nullptr; n = LST_Walk(n, LSTW_NEXT, 0)) {
            auto* other = static_cast<QozReportEntry*>(n->data);
            if (other == nullptr || std::wcscmp(other->name, e.name) != 0) continue;
            if (std::wcscmp(other->value, e.value) != 0) {
                // Different values keep both entries and mark both: CP_Gain:5 and RP_Gain:7 stay
                // as two changed entries.
                other->flags |= QRE_CHANGED;
                flags |= QRE_CHANGED;
            } else {
                // Equal values are merged: after CP_Gain:5, the item FP_Gain:5 only adds its class
                // bit to the first entry. Zero flags then keep it from being appended.
                other->flags |= flags;
                flags = 0;
            }
        }
        if (flags != 0) {
            e.flags = flags;
            if (LST_Append(list, &e) != 0) appended++;
        }
        // Steps over the semicolon, or stays on the terminator, which ends the loop.
        text = *end == ';' ? end + 1 : end;
    }
    return static_cast<int>(LST_Count(list));
}

// An entry counts once if it has at least one of the bits, however many of them match.
int QOZ_CountReportEntries(ItemList* list, uint32_t bits) {
    int n = 0;
    ForEach(list, [&](const QozReportEntry& e) {
        if (e.flags & bits) n++;
    });
    return n;
}

// Title and device may be null and their parts are then left out; a negative total leaves out the
// line with the counts.
int QOZ_WriteReportHeader(StrBufW* buf, DeviceContext* device, const wchar_t* title, int total, int changed) {
    if (buf == nullptr) return 0;
    if (title != nullptr) UTL_PrintfStrBufW(buf, L"{\\qc\\fs20\\b %s \\par\\par}\n", title);
    if (device != nullptr) {
        std::wstring model, variant, serial, firmware;
        // The positions in the identity block are fixed: firmware comes before the serial number
        // there, although the report prints them the other way round.
        IdItem(device->id, DEV_ID_LEN, 0, &model);
        IdItem(device->id, DEV_ID_LEN, 1, &variant);
        IdItem(device->id, DEV_ID_LEN, 2, &firmware);
        IdItem(device->id, DEV_ID_LEN, 3, &serial);
        UTL_PrintfStrBufW(buf, L"\\fs18\n\\pard\\tx2300\n");
        UTL_PrintfStrBufW(buf, L"{\\b\\i Device Name:}\\tab %s-%s\\par\n", model.c_str(), variant.c_str());
        UTL_PrintfStrBufW(buf, L"{\\b\\i Serial Number:}\\tab %s\\par\n", serial.c_str());
        UTL_PrintfStrBufW(buf, L"{\\b\\i Firmware Version:}\\tab %s\\par\n", firmware.c_str());
    }
    if (total >= 0) {
        UTL_PrintfStrBufW(buf, L"{\\b\\i Total Items:}\\tab %d", total);
        // The number counts entries, not names. One value with two differing copies marks two
        // entries, so the autozero hint appears for exactly that case.
        if (changed != 0) UTL_PrintfStrBufW(buf, L" / {\\cf1\\b %d%s}", changed, changed == 2 ? L" - run autozero" : L"");
        UTL_PrintfStrBufW(buf, L"\\par\n");
    }
    UTL_PrintfStrBufW(buf, L"\\par\n");
    return 1;
}

// An entry with several section bits, as left by merging, is printed in each of these sections.
// Returns the number of lines written.
int QOZ_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t bits) {
    int lines = 0;
    ForEach(list, [&](const QozReportEntry& e) {
        if ((e.flags & bits) == 0) return;
        std::wstring cls;
        const struct {
            uint32_t bit;
            const wchar_t* text;
        } classes[] = {{QRE_CODE, L"Code"}, {QRE_FRAM, L"Fram"}, {QRE_RAM, L"Ram"}};
        for (const auto& c : classes) {
            // Joins the classes of a merged entry with commas, for example Code,Fram.
            if (e.flags & c.bit) cls += (cls.empty() ? L"" : L",") + std::wstring(c.text);
        }
        // The question mark is added to known classes too if one of the merged copies had none,
        // which gives Code,?.
        if ((e.flags & QRE_NOCLASS) || cls.empty()) cls += cls.empty() ? L"?" : L",?";
        // The braces limit the red bold type of a changed entry to its own line. Colour 1 comes
        // from the table that QOZ_BuildDeviceReportWith writes.
        UTL_PrintfStrBufW(buf, L"{%s%s: \\tab %s \\tab(%s)\\par}", (e.flags & QRE_CHANGED) ? L"\\cf1\\b " : L"", e.name,
                          e.value, cls.c_str());
        lines++;
    });
    return lines;
}

// Numbers start at 1 for bit 0. Outside 1 to 32 the result is an empty string, never null, so it
// can be printed directly.
const wchar_t* QOZ_ErrorBitText(int number) {
    return number >= 1 && number <= 32 ? kErrorTexts[number - 1] : L"";
}

const wchar_t* QOZ_ErrorText(int number) { return number == 0 ? L"No error." : QOZ_ErrorBitText(number); }

const wchar_t* QOZ_StateText(uint32_t code) {
    static const wchar_t* const states[] = {L"Idle",      L"Init lamp",  L"Meas. mode",   L"Autozero",  L"Scanning abs.",
                                            L"Scanning int.", L"User cal.", L"Self test", L"Factory cal.", L"Cont. scan"};
    // Only the known names go through the translation; the text for an unknown code is built
    // untranslated.
    if (code < 10) return TR_TranslateDevText(states[code]);
    // One buffer for all calls: the text has to be used before the next unknown code is looked up.
    static wchar_t unknown[32];
    // Only the low byte is shown, so a code of 300 would read as Unknown 44.
    PLT_snwprintf(unknown, 32, L"Unknown %u", code & 0xFFu);
    return unknown;
}

namespace {
const QozReportTexts kQozTexts = {QOZ_StateText, QOZ_ErrorBitText};
}  // namespace

int QOZ_WriteErrorHistory(StrBufW* buf, ItemList* list) { return QOZ_WriteErrorHistoryWith(buf, list, &kQozTexts); }

int QOZ_WriteErrorHistoryWith(StrBufW* buf, ItemList* list, const QozReportTexts* texts) {
    // A null table means the QOZ texts.
    if (!texts) texts = &kQozTexts;
    // Points into the list, so the caller has to keep the list from being cleared until this
    // returns. QOZ_BuildDeviceReportWith does so with its hold.
    const QozReportEntry* history = nullptr;
    ForEach(list, [&](const QozReportEntry& e) {
        if (history == nullptr && std::wcscmp(e.name, L"ERRORS_HISTORY") == 0) history = &e;
    });
    // A report without this entry is no error; the whole part is just left out.
    if (history == nullptr) return 1;
    UTL_PrintfStrBufW(buf, L"\\par{\\b\\i %s}\\par\n", L"Decode error history");
    const wchar_t* v = history->value;
    const size_t len = std::wcslen(v);
    int number = 0;
    bool any = false;
    // Each record is found by the x of its 0x, so it does not matter what separates the records.
    for (const wchar_t* x = std::wcschr(v, L'x'); x != nullptr;) {
        number++;
        int f[5] = {0, 0, 0, 0, 0};
        // A record needs the x and ten digits. A short or damaged one is treated like one without
        // errors, but keeps its number.
        bool complete = static_cast<size_t>(x - v) + 11 <= len;
        for (int k = 0; complete && k < 5; k++) {
            f[k] = Hex2(x + 1 + 2 * k);
            if (f[k] < 0) complete = false;
        }
        // The first byte is the state; the other four form the error word, lowest byte first.
        // 0x0401000000 gives state 4 and the word 1, which is error 1. The last byte is made
        // unsigned before the shift because from 0x80 up it would reach the sign bit of an int.
        uint32_t word = complete ? static_cast<uint32_t>(f[1] | f[2] << 8 | f[3] << 16) | static_cast<uint32_t>(f[4]) << 24 : 0;
        // Records without error bits are not printed, so the printed numbers can have gaps: they
        // give the place in the history.
        if (word != 0) {
            any = true;
            UTL_PrintfStrBufW(buf, L"%d) 0x%02X%02X%02X%02X%02X\\par \n", number, f[0], f[1], f[2], f[3], f[4]);
            UTL_PrintfStrBufW(buf, L"   - status %d: %s\\par\n", f[0], texts->state(static_cast<uint32_t>(f[0])));
            for (int b = 0; b < 32; b++) {
                if (word & (1u << b)) {
                    const wchar_t* text = texts->errorBit(b + 1);
                    UTL_PrintfStrBufW(buf, L"   - error %d: %s\\par\n", b + 1, text ? text : L"");
                }
            }
        }
        // Makes sure that x + 3 below is at most the terminator and never beyond it.
        if (static_cast<size_t>(x - v) + 3 > len) break;
        x = std::wcschr(x + 3, L'x');
    }
    if (!any) UTL_PrintfStrBufW(buf, L"   - %s\\par\n", L"No errors");
    return 1;
}

int QOZ_BuildDeviceReport(DeviceContext* device, StrBufW* buf, ItemList* list) {
    return QOZ_BuildDeviceReportWith(device, buf, list, &kQozTexts);
}

int QOZ_BuildDeviceReportWith(DeviceContext* device, StrBufW* buf, ItemList* list, const QozReportTexts* texts) {
    // The device may be null; the header then leaves out its lines.
    if (buf == nullptr || list == nullptr) return 0;
    // Built on the window's thread while the request worker may clear and
    // refill the list with a newer reply.
    ItemListHold hold(list);
    // The buffer then holds just this document, however often the report is built again.
    UTL_ClearStrBufW(buf);
    // The colour table's first entry is the empty default, so \cf1 in the other functions selects
    // the red that follows it.
    UTL_PrintfStrBufW(buf, L"%s",
                      L"{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Microsoft "
                      L"Sans Serif;}{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl "
                      L";\\red250\\green0\\blue0;\\red0\\green250\\blue0;\\red0\\green0\\blue250;\\red100\\green100\\blue100;}\n");
    QOZ_WriteReportHeader(buf, device, L"Device report", static_cast<int>(LST_Count(list)),
                          QOZ_CountReportEntries(list, QRE_CHANGED));
    UTL_PrintfStrBufW(buf, L"\\pard\\tx3000\\tx7000\n\\fs18\n");
    if (LST_Count(list) == 0) {
        // Also closes the group opened by the RTF header, so the early return leaves a complete
        // document.
        UTL_PrintfStrBufW(buf, L"{\\cf1\\b No data!}\\par}");
        return 1;
    }
    UTL_PrintfStrBufW(buf, L"{\\b %s}\\par\n", L"General");
    QOZ_WriteReportSection(buf, list, QRE_GENERAL);
    const struct {
        const wchar_t* heading;
        uint32_t bit;
    } sections[] = {{L"Parameters", QRE_PARAM},       {L"Information values", QRE_INFO},
                    {L"Calibration values", QRE_CALIB}, {L"Measured values", QRE_MEASURED},
                    {L"Limit values", QRE_LIMIT},       {L"System values", QRE_SYSTEM}};
    // These headings are written even when their section is empty; only the other values below
    // need at least one entry.
    for (const auto& s : sections) {
        UTL_PrintfStrBufW(buf, L"\\par {\\b %s}\\par\n", s.heading);
        QOZ_WriteReportSection(buf, list, s.bit);
    }
    if (QOZ_CountReportEntries(list, QRE_OTHER) != 0) {
        UTL_PrintfStrBufW(buf, L"\\par {\\b %s}\\par\n", L"Other values");
        QOZ_WriteReportSection(buf, list, QRE_OTHER);
    }
    // Runs under the hold taken above, which its pointer into the list depends on.
    QOZ_WriteErrorHistoryWith(buf, list, texts);
    // The last brace closes the group opened with \rtf1 at the start.
    UTL_PrintfStrBufW(buf, L"\\par}");
    return 1;
}
