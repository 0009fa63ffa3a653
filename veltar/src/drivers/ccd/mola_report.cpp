/*
 * Turns the detector's report reply into a list of named entries and prints that list as an RTF
 * document. The parser gives each entry flag bits for its section, its source and a mark for
 * suspicious values; the report then walks the list once per section, choosing by those bits, and
 * finally looks up the error and log fields by name to decode them. Parser and report builder each
 * hold the list for their whole run, while the smaller RTF functions take no hold themselves. The
 * message boxes at the end work on plain error bits and need no list.
 */
#include "drivers/ccd/mola_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_log.h"
#include "devices/device_messages.h"
#include "devices/driver_registry.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "foundation/bytes.h"
#include "foundation/dates.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winuser.h"

namespace {

// While the list holds fewer entries than this, a new one is also shown under General, whatever
// its section letter.
constexpr int kGeneralItems = 7;
constexpr size_t kNameChars = 63;
constexpr size_t kValueChars = 2047;
// Rewriting a range adds five characters: "5[1_9]" has 6, "5  [1 to 9]" has 11. A value of 2037
// characters therefore grows to 2042 and stays within kValueChars.
constexpr size_t kRangeShownLimit = 2037;
constexpr size_t kLongText = 200;
constexpr int kItemsAPiece = 8;

// An unknown letter still gets a bit, so its entry is printed under "Other values" instead of
// vanishing from the report.
uint32_t SectionBit(char c) {
    switch (c) {
        case 'G': return REF_GENERAL;
        case 'F': return REF_CONFIG;
        case 'P': return REF_PARAMS;
        case 'C': return REF_CALIB;
        case 'L': return REF_LIMITS;
        case 'I': return REF_INFO;
        case 'M': return REF_MEASURED;
        case 'S': return REF_SYSTEM;
        default: return REF_OTHER;
    }
}

// An unknown letter gives REF_NOSOURCE, which MOLA_RtfEntries prints as "?".
uint32_t SourceBit(char c) {
    switch (c) {
        case 'F': return REF_FRAM;
        case 'R': return REF_RAM;
        case 'C': return REF_CODE;
        default: return REF_NOSOURCE;
    }
}

template <typename Fn>
void ForEach(ItemList* list, Fn fn) {
    // The next node is asked for after fn returns, so fn may change an entry's flags but must not
    // remove its node.
    for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0))
        if (n->data) fn(*static_cast<ReportEntry*>(n->data));
}

// A number of a range: hexadecimal after "0x", else decimal with "." (the
// detector's form whatever the host's locale).
bool Number(std::string_view text, double* out) {
    // A bare "0x" is too short for this branch and fails below, where the decimal parse stops at
    // the "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        uint64_t v = 0;
        const auto r = std::from_chars(text.data() + 2, text.data() + text.size(), v, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
        *out = double(v);
        return true;
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    // The whole text must be used up, so "12a" is no number. The parse may already have stored 12
    // by then, so callers must go by the result and not by *out.
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

std::wstring Widen(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    // Each byte becomes the character of the same number; without the unsigned cast a byte such as
    // 0xE9 could be sign-extended to a wrong character.
    for (char c : text) out += wchar_t(static_cast<unsigned char>(c));
    return out;
}

// The value as shown and whether it carries a range (and is outside it).
std::wstring Shown(std::string_view value, uint32_t* flags) {
    // Expects value[low_high]. The underscore is sought only after the bracket, and anything that
    // doesn't fit is returned unchanged, with no flag added. An empty value has no bracket, so
    // back() is never reached for it.
    const size_t open = value.find('[');
    const size_t under = open == std::string_view::npos ? open : value.find('_', open);
    if (open == std::string_view::npos || under == std::string_view::npos || value.back() != ']' ||
        value.size() > kRangeShownLimit)
        return Widen(value);
    // "12[0_10]" splits into 12, 0 and 10 and comes back as "12  [0 to 10]", marked because 12
    // lies above the range.
    const std::string_view v = value.substr(0, open), lo = value.substr(open + 1, under - open - 1),
                           hi = value.substr(under + 1, value.size() - under - 2);
    double dv = 0, dlo = 0, dhi = 0;
    if (!Number(v, &dv) || !Number(lo, &dlo) || !Number(hi, &dhi)) return Widen(value);
    *flags |= REF_RANGE;
    // The limits themselves are inside the range; limits in the wrong order mark the value
    // whatever it is.
    if (dlo > dhi || dv < dlo || dv > dhi) *flags |= REF_MARKED;
    return Widen(v) + L"  [" + Widen(lo) + L" to " + Widen(hi) + L"]";
}

}  // namespace

// Element callback of the list: an entry made here owns a copy of its text, and the free operation
// releases both blocks. Only a failed create returns 0, and it leaves the slot untouched.
int MOLA_ReportEntryProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
        case LSTOP_CREATE: {
            const auto* from = static_cast<const ReportEntry*>(arg);
            if (!from) return 0;
            auto* e = static_cast<ReportEntry*>(std::malloc(sizeof(ReportEntry)));
            if (!e) return 0;
            *e = *from;
            // A null text counts as length 0 whatever length says, so a created entry always has a
            // terminated string, if only an empty one.
            const uint32_t n = from->text ? from->length : 0;
            e->text = static_cast<wchar_t*>(std::malloc((n + 1) * sizeof(wchar_t)));
            if (!e->text) {
                std::free(e);
                return 0;
            }
            if (n) std::wmemcpy(e->text, from->text, n);
            e->text[n] = 0;
            e->length = n;
            *slot = e;
            return 1;
        }
        case LSTOP_FREE:
            if (auto* e = static_cast<ReportEntry*>(*slot)) {
                std::free(e->text);
                std::free(e);
            }
            *slot = nullptr;
            return 1;
        case LSTOP_PRINT:
            if (auto* e = static_cast<ReportEntry*>(*slot); e && arg)
                std::fprintf(static_cast<FILE*>(arg), "%ls: %ls", e->name, e->text ? e->text : L"");
            return 1;
        // Entries have no order of their own: any two compare as equal.
        case LSTOP_COMPARE: return 0;
        default: return 1;
    }
}

int MOLA_ParseReportText(const char* text, ItemList* list) {
    // A report window builds its document on its own thread: it sees the
    // whole reply's entries or none of them.
    if (!text || !list) return 0;
    ItemListHold hold(list);
    // Drops a three-character prefix recognised by its third character; the length test comes
    // first so that text[2] lies inside the string.
    if (std::strlen(text) >= 3 && text[2] == 'r') text += 3;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t semi = rest.find(';');
        std::string_view item = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        ReportEntry e{};
        e.source = '?';
        e.group = '?';
        uint32_t flags = REF_OTHER | REF_NOSOURCE;
        // The prefix is the source letter, the section letter and "_": "FC_GAIN:5[1_9]" comes from
        // Fram, belongs to the calibration values, is named GAIN and shows "5  [1 to 9]". An item
        // without the prefix keeps its whole name and the two default flags.
        if (item.size() >= 3 && item[2] == '_') {
            e.source = static_cast<unsigned char>(item[0]);
            e.group = static_cast<unsigned char>(item[1]);
            flags = SectionBit(item[1]) | SourceBit(item[0]);
            item.remove_prefix(3);
        }
        const size_t colon = item.find(':');
        // Without a colon the whole item is the name and the value is empty.
        const std::string_view name = item.substr(0, std::min(colon, item.size()));
        std::string_view value = colon == std::string_view::npos ? std::string_view() : item.substr(colon + 1);
        if (value.size() > kValueChars) value = value.substr(0, kValueChars);
        // Names are cut before they are compared, so two that differ only after the 63rd character
        // count as the same.
        const std::wstring wide = Widen(name.substr(0, std::min(name.size(), kNameChars)));
        std::wcsncpy(e.name, wide.c_str(), kNameChars);
        // Counts entries, not items, so a merged repeat uses up no place. The list isn't emptied
        // here: entries from an earlier reply count too, and a new reply needs an empty list to
        // get its General section.
        if (LST_Count(list) < uint32_t(kGeneralItems)) flags |= REF_GENERAL;
        const std::wstring shown = Shown(value, &flags);
        bool merged = false;
        ForEach(list, [&](ReportEntry& other) {
            if (merged || std::wcscmp(other.name, e.name) != 0) return;
            // The same name with the same text only adds its flags: GAIN 5 from Fram and again
            // from Ram becomes one line with "Fram,Ram". With 5 and 6 both entries stay and both
            // are marked, since the sources disagree.
            if (other.text && shown == other.text) {
                other.flags |= flags;
                merged = true;
            } else {
                other.flags |= REF_MARKED;
                flags |= REF_MARKED;
            }
        });
        if (merged || flags == 0) continue;
        e.flags = flags;
        e.length = uint32_t(shown.size());
        // Borrows the buffer of shown, which dies at the end of this pass; the append must make
        // its own copy, as LSTOP_CREATE does.
        e.text = const_cast<wchar_t*>(shown.c_str());
        LST_Append(list, &e);
    }
    return int(LST_Count(list));
}

// An entry counts once if it has at least one of the bits, however many of them match.
int MOLA_CountEntries(ItemList* list, uint32_t bits) {
    int n = 0;
    if (list) ForEach(list, [&](const ReportEntry& e) { n += (e.flags & bits) != 0; });
    return n;
}

// Gives the first entry in list order, or null. The pointer leads into the list, so it is valid
// only until that entry is freed; keep the list held while using it.
const ReportEntry* MOLA_FindEntry(ItemList* list, const wchar_t* name) {
    const ReportEntry* found = nullptr;
    if (list && name)
        ForEach(list, [&](const ReportEntry& e) {
            if (!found && std::wcscmp(e.name, name) == 0) found = &e;
        });
    return found;
}

namespace {

// The n-th text of the identification list, empty when it has fewer.
std::wstring IdItem(const DeviceContext* dev, int n) {
    // The texts lie one after another, each with its own zero, and an empty one ends the list.
    // With "A" and "B" stored, n = 1 gives "B" and n = 2 gives an empty string; the end check
    // keeps the walk inside the id array.
    const wchar_t* p = dev->id;
    const wchar_t* end = dev->id + DEV_ID_LEN;
    for (int i = 0; i < n && p < end && *p; ++i) p += std::wcslen(p) + 1;
    return p < end ? std::wstring(p) : std::wstring();
}

}  // namespace

// Writes the page setup, the running header and the device block, but not the RTF opening: the
// caller must already have written the font and colour tables that \f0 and \cf1 refer to. A null
// device leaves out its block, a negative total the item count, and a marked count of 0 the red
// figure.
int MOLA_RtfPageHeader(StrBufW* buf, DeviceContext* device, const wchar_t* title, int total, int marked) {
    if (!buf) return 0;
    // Sizes are in twips, 1440 to the inch: 11905 by 16837 is A4 and 1134 is 2 cm.
    UTL_PrintfStrBufW(buf, L"%s", L"\\paperw11905\\paperh16837\\margl1134\\margr1134\\margt907\\margb907\n");
    UTL_PrintfStrBufW(buf, L"%s",
                      L"\\pgwsxn11905\\pghsxn16837\\marglsxn1134\\margrsxn1134\\margtsxn1500\\margbsxn907\n");
    UTL_PrintfStrBufW(buf, L"%s", L"\\headery1134{\\header {\\pard\\tqc\\tx4800\\tqr\\tx9600 ");
    // Page number and page count are fields that the viewer works out; the 1 and 4 are only their
    // stored results until it does.
    UTL_PrintfStrBufW(buf,
                      L"{\\f0\\fs14\\ul Generated: %s \\tab %s - %s ver. %s\\tab Page: {\\field{\\*\\fldinst PAGE "
                      L"}{\\fldrslt 1}}/{\\field{\\*\\fldinst NUMPAGES }{\\fldrslt 4}}}\\par}}\n",
                      UTL_FormatDateTime(nullptr, DTF_DMY_HM), title ? title : L"", DEV_GetProgramNameW(),
                      DEV_GetProgramVersionW());
    if (title) UTL_PrintfStrBufW(buf, L"{\\qc\\fs20\\b %s \\par\\par}\n", title);
    if (device) {
        DeviceInfo info{};
        DEV_GetInfo(device, &info);
        const wchar_t* driver = info.name && *info.name ? info.name : info.id ? info.id : L"";
        UTL_PrintfStrBufW(buf, L"\\fs18\n\\pard\\tx2300\n");
        UTL_PrintfStrBufW(buf, L"{\\b\\i Device Name:}\\tab %s-%s\\par\n", IdItem(device, 0).c_str(),
                          IdItem(device, 1).c_str());
        UTL_PrintfStrBufW(buf, L"{\\b\\i Serial Number:}\\tab %s\\par\n", IdItem(device, 3).c_str());
        UTL_PrintfStrBufW(buf, L"{\\b\\i Firmware Version:}\\tab %s\\par\n", IdItem(device, 2).c_str());
        const wchar_t* link = DEV_GetLinkText(device, 1);
        UTL_PrintfStrBufW(buf, L"{\\b\\i Software Driver:}\\tab %s v%s (%s v%s), %s\\par\n", driver,
                          info.version ? info.version : L"", DEV_GetProgramNameW(), DEV_GetProgramVersionW(),
                          link ? link : L"");
    }
    if (total >= 0) {
        UTL_PrintfStrBufW(buf, L"{\\b\\i Total Items:}\\tab %d", total);
        if (marked != 0) UTL_PrintfStrBufW(buf, L" / {\\cf1\\b %d}", marked);
        UTL_PrintfStrBufW(buf, L"\\par\n");
    }
    UTL_PrintfStrBufW(buf, L"\\par\n");
    return 1;
}

// Returns the number of entries printed, not of text lines. An entry with several section bits
// appears in each of those sections, so one of the first seven can stand under General and again
// under Configuration.
int MOLA_RtfEntries(StrBufW* buf, ItemList* list, uint32_t bits) {
    if (!buf || !list) return 0;
    int lines = 0;
    ForEach(list, [&](const ReportEntry& e) {
        if (!(e.flags & bits)) return;
        std::wstring source;
        for (const auto& [bit, name] : {std::pair{REF_CODE, L"Code"}, {REF_FRAM, L"Fram"}, {REF_RAM, L"Ram"}})
            if (e.flags & bit) source += (source.empty() ? L"" : L",") + std::wstring(name);
        // Overrides the joined names: an entry merged from a known and an unknown source shows
        // only "?".
        if (e.flags & REF_NOSOURCE) source = L"?";
        UTL_PrintfStrBufW(buf, L"{%s%s:", (e.flags & REF_MARKED) ? L"\\cf1\\b " : L"", e.name);
        const wchar_t* text = e.text ? e.text : L"";
        if (std::wcslen(text) > kLongText) {
            // Long lists break after every eighth item while eight more follow.
            for (;;) {
                // Moves p just behind the eighth comma. Twenty items print as 8, 8 and 4: the last
                // four have only three commas, which ends the loop and leaves them to the common
                // line below. A long text without commas stays whole.
                const wchar_t* p = text;
                int commas = 0;
                for (; *p && commas < kItemsAPiece; ++p) commas += *p == L',';
                if (commas < kItemsAPiece) break;
                UTL_PrintfStrBufW(buf, L" \\tab %.*s\\par", int(p - text), text);
                text = p;
            }
        }
        UTL_PrintfStrBufW(buf, L" \\tab %s \\tab(%s)\\par}", text, source.c_str());
        ++lines;
    });
    return lines;
}

// Replaces whatever buf held with a complete document. Returns 0 only for a null buffer or list;
// an empty list still gives a valid document that says so.
int MOLA_BuildDeviceReport(DeviceContext* device, StrBufW* buf, ItemList* list) {
    if (!buf || !list) return 0;
    // Built on the window's thread while the request worker may clear and
    // refill the list with a newer reply.
    ItemListHold hold(list);
    UTL_ClearStrBufW(buf);
    // The first brace stays open for the whole document, so each way out below has to write the
    // closing one. \cf1 means the first colour after the empty default entry, the red used for
    // marked values.
    UTL_PrintfStrBufW(buf, L"%s",
                      L"{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Microsoft "
                      L"Sans Serif;}{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl "
                      L";\\red250\\green0\\blue0;\\red0\\green250\\blue0;\\red0\\green0\\blue250;\\red100\\green100\\blue100;"
                      L"\\red250\\green140\\blue0;}\n");
    MOLA_RtfPageHeader(buf, device, L"Device report", int(LST_Count(list)), MOLA_CountEntries(list, REF_MARKED));
    UTL_PrintfStrBufW(buf, L"\\pard\\tx3000\\tx7000\n\\fs18\n");
    if (LST_Count(list) == 0) {
        UTL_PrintfStrBufW(buf, L"{\\cf1\\b No data!}\\par}");
        return 1;
    }
    UTL_PrintfStrBufW(buf, L"{\\b %s}\\par\n", L"General");
    MOLA_RtfEntries(buf, list, REF_GENERAL);
    // Sections with always set keep their heading even without entries; the others disappear when
    // they have none.
    const struct {
        const wchar_t* heading;
        uint32_t bit;
        bool always;
    } sections[] = {{L"Configuration", REF_CONFIG, false},     {L"Parameters", REF_PARAMS, true},
                    {L"Calibration values", REF_CALIB, true},  {L"Limit values", REF_LIMITS, false},
                    {L"Information values", REF_INFO, true},   {L"Measured values", REF_MEASURED, true},
                    {L"System values", REF_SYSTEM, false},     {L"Other values", REF_OTHER, false}};
    for (const auto& s : sections) {
        if (!s.always && MOLA_CountEntries(list, s.bit) == 0) continue;
        UTL_PrintfStrBufW(buf, L"\\par {\\b %s}\\par\n", s.heading);
        MOLA_RtfEntries(buf, list, s.bit);
    }
    // The two board kinds pack the ERRORS field differently, so each needs its own decoder; a
    // device without private data gets the common one.
    const MolaPrivate* mp = MOLA_Private(device);
    if (mp && mp->qozBoard) {
        MOLA_RtfActualErrorsQoz(buf, list);
        MOLA_RtfErrorHistoryQoz(buf, list);
    } else {
        MOLA_RtfActualErrors(buf, list);
        MOLA_RtfErrorActionLog(buf, list);
    }
    UTL_PrintfStrBufW(buf, L"\\par}");
    return 1;
}

// ---- Errors and logs ----------------------------------------------------------------------

namespace {

// Makes a missing entry and an empty one look alike, so the decoders need a single null test.
const wchar_t* Value(ItemList* list, const wchar_t* name) {
    const ReportEntry* e = MOLA_FindEntry(list, name);
    return e && e->text && *e->text ? e->text : nullptr;
}

// Only a lower-case "0x" is skipped; on an empty string the first test fails and nothing behind
// its end is read.
const wchar_t* SkipHexMark(const wchar_t* v) { return v[0] == L'0' && v[1] == L'x' ? v + 2 : v; }

// Bits count from the lowest of the first byte: bit 45 is bit 5 of byte 5.
bool SetBit(const uint8_t* set, int n) { return (set[n / 8] >> (n % 8)) & 1; }

void ErrorLines(StrBufW* buf, const uint8_t* set) {
    for (int n = 0; n < 64; ++n)
        if (SetBit(set, n)) UTL_PrintfStrBufW(buf, L"   - error %d: %s\\par\n", n, MOLA_ErrorBitText(uint32_t(n)));
}

// Tells whether a bit other than 45 is set, clearing that one in a copy so the caller's set stays
// whole. Bit 45 alone thus counts as no error, yet ErrorLines still lists it beside another one.
bool AnyError(const uint8_t* set) {
    uint8_t copy[8];
    std::memcpy(copy, set, 8);
    copy[45 / 8] &= uint8_t(~(1u << (45 % 8)));
    return MOLA_TopErrorBit(copy) >= 0;
}

// A QOZ state and error word as its lines.
void QozLines(StrBufW* buf, int state, uint32_t word) {
    // Bits are shown as codes from 1: a word of 5 has bits 0 and 2 set and prints errors 1 and 3.
    UTL_PrintfStrBufW(buf, L"   - status %d: %s\\par\n", state, MOLA_StateText(uint32_t(state)));
    for (int b = 0; b < 32; ++b)
        if (word & (1u << b))
            UTL_PrintfStrBufW(buf, L"   - error %d: %s\\par\n", b + 1, MOLA_ErrorRegisterText(uint32_t(b + 1)));
}

// An int result leaves room for -1 beside all byte values, so 0xFF is not taken for a failure.
int HexPairW(const wchar_t* p) {
    uint8_t b = 0;
    return CCDD_HexToBytesW(p, &b, 1) == 0 ? b : -1;
}

// The records of a log field: n bytes each, optionally after "0x", "," and a
// new "0x" between records; the list ends at the first pair that is not hex.
void CollectLog(const wchar_t* v, int kind, uint32_t bytes, std::vector<MolaLogEntry>* out) {
    if (!v) return;
    const wchar_t* p = SkipHexMark(v);
    for (;;) {
        MolaLogEntry e{};
        e.kind = kind;
        // The length is checked first, so a cut-off last record ends the list instead of being
        // read past its end.
        const size_t have = std::wcslen(p);
        if (have < 2 * bytes || CCDD_HexToBytesW(p, e.bytes, bytes) != 0) return;
        p += 2 * bytes;
        // Error records keep their 64-bit set from byte 8 on, action records their action code in
        // byte 5. Records with nothing to report are dropped, but p has already moved past them.
        const bool keep = kind == 0 ? AnyError(e.bytes + 8) : e.bytes[5] != 0;
        if (keep) out->push_back(e);
        if (*p == L',') p = SkipHexMark(p + 1);
    }
}

void DeviceTimeLine(StrBufW* buf, const uint8_t* b) {
    // Bytes 0 to 3 are seconds, highest byte first, and byte 6 counts steps of 4 ms: 3725 seconds
    // and 50 steps print as 1:02:05.200.
    const uint32_t s = LoadBE32(b);
    UTL_PrintfStrBufW(buf, L"   - dev. time: %d:%02d:%02d.%03d\\par\n", int(s / 3600), int(s / 60 % 60), int(s % 60),
                      int(b[6]) * 4);
    UTL_PrintfStrBufW(buf, L"   - prev. state %d: %s\\par\n", int(b[4]), MOLA_StateText(b[4]));
}

}  // namespace

int MOLA_RtfActualErrors(StrBufW* buf, ItemList* list) {
    if (!buf || !list) return 0;
    // A reply without this field gets no heading at all, and that counts as success.
    const wchar_t* v = Value(list, L"ERRORS");
    if (!v) return 1;
    UTL_PrintfStrBufW(buf, L"\\par{\\b\\i %s}\\par\n", L"Decode actual errors");
    v = SkipHexMark(v);
    uint8_t set[8];
    if (std::wcslen(v) < 16 || CCDD_HexToBytesW(v, set, 8) != 0 || !AnyError(set)) {
        UTL_PrintfStrBufW(buf, L"   - %s\\par\n", L"No errors");
        return 1;
    }
    // Prints only the 16 digits that were decoded, even when the field goes on.
    UTL_PrintfStrBufW(buf, L"   %.*s\\par \n", 16, v);
    ErrorLines(buf, set);
    return 1;
}

int MOLA_RtfActualErrorsQoz(StrBufW* buf, ItemList* list) {
    if (!buf || !list) return 0;
    const wchar_t* v = Value(list, L"ERRORS");
    if (!v) return 1;
    UTL_PrintfStrBufW(buf, L"\\par{\\b\\i %s}\\par\n", L"Decode actual errors");
    v = SkipHexMark(v);
    int f[5] = {};
    bool ok = std::wcslen(v) >= 10;
    // The first byte is the state and the next four the error word, lowest byte first:
    // "0301000080" gives state 3 and word 0x80000001, so errors 1 and 32. The first bad pair stops
    // the loop through ok.
    for (int k = 0; ok && k < 5; ++k) ok = (f[k] = HexPairW(v + 2 * k)) >= 0;
    const uint32_t word = ok ? uint32_t(f[1]) | uint32_t(f[2]) << 8 | uint32_t(f[3]) << 16 | uint32_t(f[4]) << 24 : 0;
    if (word == 0) {
        UTL_PrintfStrBufW(buf, L"   - %s\\par\n", L"No errors");
        return 1;
    }
    QozLines(buf, f[0], word);
    return 1;
}

int MOLA_RtfErrorHistoryQoz(StrBufW* buf, ItemList* list) {
    if (!buf || !list) return 0;
    const wchar_t* v = Value(list, L"ERRORS_HISTORY");
    if (!v) return 1;
    UTL_PrintfStrBufW(buf, L"\\par{\\b\\i %s}\\par\n", L"Decode error history");
    int number = 0;
    bool any = false;
    // "x" is no hex digit, so each one found starts a new record, whatever separates the records.
    for (const wchar_t* x = std::wcschr(v, L'x'); x; x = std::wcschr(x + 1, L'x')) {
        // Counts records without errors too, so the printed number is the place in the history:
        // errors in the first and third record show as 1) and 3).
        ++number;
        int f[5] = {};
        bool ok = std::wcslen(x + 1) >= 10;
        for (int k = 0; ok && k < 5; ++k) ok = (f[k] = HexPairW(x + 1 + 2 * k)) >= 0;
        // One unreadable record ends the decoding; those already printed stay.
        if (!ok) break;
        const uint32_t word = uint32_t(f[1]) | uint32_t(f[2]) << 8 | uint32_t(f[3]) << 16 | uint32_t(f[4]) << 24;
        if (word == 0) continue;
        any = true;
        UTL_PrintfStrBufW(buf, L"%d) 0x%02X%02X%02X%02X%02X\\par \n", number, f[0], f[1], f[2], f[3], f[4]);
        QozLines(buf, f[0], word);
    }
    if (!any) UTL_PrintfStrBufW(buf, L"   - %s\\par\n", L"No errors");
    return 1;
}

int MOLA_RtfErrorActionLog(StrBufW* buf, ItemList* list) {
    if (!buf || !list) return 0;
    std::vector<MolaLogEntry> entries;
    // Errors go in before actions, and the stable sort keeps that order for entries the comparison
    // calls equal.
    CollectLog(Value(list, L"ERRORS_LOG"), 0, 16, &entries);
    CollectLog(Value(list, L"ACTIONS_LOG"), 1, 12, &entries);
    // Newest first, by the family's order of log entries.
    std::stable_sort(entries.begin(), entries.end(), [](const MolaLogEntry& a, const MolaLogEntry& b) {
        // The compare operation takes its first entry through a slot, hence the pointer to a
        // pointer; a result above 0 puts a before b.
        void* slot = const_cast<MolaLogEntry*>(&a);
        return MOLA_EventEntryProc(&slot, LSTOP_COMPARE, const_cast<MolaLogEntry*>(&b)) > 0;
    });
    UTL_PrintfStrBufW(buf, L"\\par{\\b\\i %s}\\par\n", L"Decode error and action history");
    if (entries.empty()) {
        UTL_PrintfStrBufW(buf, L"   - %s\\par\n", L"No log entry");
        return 1;
    }
    int n = 0;
    for (const MolaLogEntry& e : entries) {
        if (++n > 1) UTL_PrintfStrBufW(buf, L"\\par ");
        const uint8_t* b = e.bytes;
        const int count = e.kind == 0 ? 16 : e.kind == 1 ? 12 : 0;
        if (!count) {
            UTL_PrintfStrBufW(buf, L"%d%c) Unknown\\par\n", n, L'x');
            continue;
        }
        UTL_PrintfStrBufW(buf, L"%d%c) ", n, e.kind == 0 ? L'e' : L'a');
        for (int i = 0; i < count; ++i) UTL_PrintfStrBufW(buf, L"%02X", b[i]);
        UTL_PrintfStrBufW(buf, L"\\par \n");
        DeviceTimeLine(buf, b);
        if (e.kind == 0) {
            UTL_PrintfStrBufW(buf, L"   - state %d: %s\\par\n", int(b[5]), MOLA_StateText(b[5]));
            // One byte holds two lamp states, D2 in the upper four bits and TG in the lower: 0x21
            // gives 2 and 1. The line is left out when both are 0.
            if (b[7])
                UTL_PrintfStrBufW(buf, L"   - D2: %s, TG: %s\\par\n", MOLA_LampStateText(b[7] >> 4),
                                  MOLA_LampStateText(b[7] & 15));
            ErrorLines(buf, b + 8);
        } else {
            UTL_PrintfStrBufW(buf, L"   - action %d: %s (from: %s)\\par\n", int(b[5]), MOLA_ActionText(b[5]),
                              MOLA_ActionSourceText(b[7]));
            UTL_PrintfStrBufW(buf, L"   - data: %s\\par\n", MOLA_ActionDataText(b[5], b + 8));
        }
    }
    return 1;
}

// Reads up to four bytes of data, depending on the action. Some results lie in one static buffer
// that the next call overwrites, so use or copy the text before calling again, and don't call from
// two threads at once.
const wchar_t* MOLA_ActionDataText(uint32_t action, const uint8_t* data) {
    static wchar_t text[64];
    if (!data) return L"---";
    switch (action) {
        case 0xA0: {
            static const wchar_t* const kPower[] = {L"Power on", L"Reset", L"Main bootloader", L"Display bootloader"};
            // Codes start at 1 and the table at 0: code 3 gives "Main bootloader".
            if (data[0] >= 1 && data[0] <= 4) return TR_TranslateDevText(kPower[data[0] - 1]);
            PLT_snwprintf(text, 64, L"Unknown 0x%02X", data[0]);
            return text;
        }
        case 0xA2:
        case 0xD0:
        case 0xD2:
        case 0xD4: return L"---";
        case 0xB0:
        case 0xB2: {
            // The exposure always with a point, whatever the user's locale.
            const unsigned hundredths = unsigned(data[0]) << 8 | data[1];
            // Bytes 0x04 and 0xD2 make 1234 and print as "12.34ms"; the padding to two digits
            // keeps 1205 from becoming "12.5".
            PLT_snwprintf(text, 64, L"Exposure %u.%02ums, max. at %dpx", hundredths / 100, hundredths % 100,
                          int(data[2]));
            return text;
        }
        default:
            PLT_snwprintf(text, 64, L"0x%02X%02X%02X%02X", data[0], data[1], data[2], data[3]);
            return text;
    }
}

namespace {

// The lines of the set codes into a growing text; false without memory.
bool AddLine(wchar_t** text, size_t* len, uint32_t code, const wchar_t* what) {
    // The 20 spare characters cover the number, the dash and the line end; the terminating zero is
    // added on top.
    const size_t grow = std::wcslen(what) + 20;
    auto* bigger = static_cast<wchar_t*>(std::realloc(*text, (*len + grow + 1) * sizeof(wchar_t)));
    // The result is checked before *text is replaced, so on failure the caller still owns the old
    // block and can free it.
    if (!bigger) return false;
    *text = bigger;
    const int n = PLT_snwprintf(*text + *len, grow + 1, L"%2d - %s\r\n", int(code), what);
    if (n > 0) *len += size_t(n);
    return true;
}

int ShowCodes(HWND owner, const std::vector<uint32_t>& codes, const wchar_t* caption, MolaCodeTextFn textOf) {
    // Starts as an allocated empty string, so the box has a valid text even before a line is
    // added.
    wchar_t* text = static_cast<wchar_t*>(std::calloc(1, sizeof(wchar_t)));
    if (!text) return 0;
    size_t len = 0;
    for (uint32_t code : codes) {
        const wchar_t* what = textOf ? textOf(code) : nullptr;
        if (!what || !*what) continue;
        // Without memory no box is shown at all, rather than one with an incomplete list.
        if (!AddLine(&text, &len, code, what)) {
            std::free(text);
            return 0;
        }
    }
    DEV_MessageBox(owner, codes.empty() ? TR_TranslateDevText(L"None") : text, caption, L"MOLA_errors",
                   MB_OK | MB_ICONINFORMATION);
    std::free(text);
    return 1;
}

}  // namespace

int MOLA_ShowErrorWord(HWND owner, uint32_t word, const wchar_t* caption, MolaCodeTextFn text) {
    std::vector<uint32_t> codes;
    // Codes run from 1 to 32 here, one above the bit number, while MOLA_ShowErrorSet passes bit
    // numbers from 0 unchanged.
    for (uint32_t b = 0; b < 32; ++b)
        if (word & (1u << b)) codes.push_back(b + 1);
    return ShowCodes(owner, codes, caption, text);
}

// A null set counts as empty and shows "None". Bit 45 is listed like the others, unlike in
// AnyError.
int MOLA_ShowErrorSet(HWND owner, const uint8_t set[8], const wchar_t* caption, MolaCodeTextFn text, int* severe) {
    std::vector<uint32_t> codes;
    int high = 0;
    for (uint32_t n = 0; set && n < 64; ++n) {
        if (!SetBit(set, int(n))) continue;
        codes.push_back(n);
        // Counts the set bits 56 to 63, the whole last byte. The caller gets this number even when
        // the box could not be shown.
        high += n >= 56;
    }
    if (severe) *severe = high;
    return ShowCodes(owner, codes, caption, text);
}
