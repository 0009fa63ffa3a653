/*
 * Turns one accepted property change into audit-trail entries. DEV_AuditParamChange compares the
 * record's old value with the new one and chooses by display kind which texts to log; table blobs
 * go cell by cell through Cells. The entries pass through DEV_AuditChangeText or
 * DEV_AuditCellChangeText to Log, which builds an English and a translated sentence and hands both
 * to AUD_Log. The old value is read from the record itself, so the audit call has to come before
 * the new value is stored there.
 */
#include "model/device_changes.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/device_messages.h"
#include "devices/property_values.h"
#include "devices/triggers.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "model/audit_trail.h"
#include "platform/core/plt_printf.h"

namespace {

// In these formats the first two %s are the property's label and its suffix with unit, which Log
// puts in front of the caller's own arguments.
constexpr wchar_t kGeneral[] = L"Property %s%s was changed from %s to %s.";
// The last %s is the unit and has no space before it; DEV_AuditCellChangeText supplies the space,
// so a cell without a unit ends cleanly at the full stop.
constexpr wchar_t kCell[] = L"Property %s%s, row %s column %s was changed from %s to %s%s.";
constexpr wchar_t kChecked[] = L"Property %s%s, %s was checked.";
constexpr wchar_t kUnchecked[] = L"Property %s%s, %s was unchecked.";
constexpr wchar_t kLowRange[] = L"Property %s%s low range was changed from %s to %s.";
constexpr wchar_t kHighRange[] = L"Property %s%s high range was changed from %s to %s.";
constexpr wchar_t kAction[] = L"Property %s%s action was changed from %s to %s.";
constexpr wchar_t kTrigger[] = L"Property %s%s trigger was changed from %s to %s.";

// Formats into a buffer that doubles until the text fits. Unused argument slots stay empty
// strings, so passing all seven is harmless for a format that takes fewer.
std::wstring Format(const wchar_t* format, const std::wstring* args, int n) {
    // Up to seven text arguments; the formats above take at most that.
    const wchar_t* a[7] = {L"", L"", L"", L"", L"", L"", L""};
    for (int i = 0; i < n && i < 7; ++i) a[i] = args[i].c_str();
    std::vector<wchar_t> out(256);
    for (;;) {
        const int r = PLT_swprintf(out.data(), out.size(), format, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
        // A result is accepted only with room to spare: in the first buffer of 256 that means up
        // to 254 characters, and 255 already causes another round.
        if (r >= 0 && static_cast<size_t>(r) < out.size() - 1) return out.data();
        // Ends the loop when the formatting keeps failing for a reason other than size; otherwise
        // the buffer would double without limit.
        if (out.size() > (1u << 22)) return out.data();
        out.resize(out.size() * 2);
    }
}

// A suffix " A" with the unit "nm" gives " A [nm]"; without a unit no brackets appear.
std::wstring SuffixUnit(const ParamRecord& rec) {
    std::wstring s = rec.suf;
    if (rec.unit[0]) s += L" [" + std::wstring(rec.unit) + L"]";
    return s;
}

// Falls back to the text itself when there is no translation, and to an empty string for null, so
// the result can always go into a format.
std::wstring Dev(const wchar_t* text) {
    const wchar_t* t = text ? TR_TranslateDevText(text) : nullptr;
    return t ? t : (text ? text : L"");
}

// One entry: the English text with the record's name, the translated one
// through the catalogues; the translated text is left out when it is the same.
int Log(uint32_t area, uint32_t operation, const wchar_t* source, const ParamRecord& rec, const wchar_t* format,
        std::vector<std::wstring> en, std::vector<std::wstring> tr) {
    // With these two in front, a cell entry's five arguments become seven, the most Format can
    // pass on.
    en.insert(en.begin(), {rec.label, SuffixUnit(rec)});
    tr.insert(tr.begin(), {Dev(rec.label), SuffixUnit(rec)});
    const std::wstring english = Format(format, en.data(), static_cast<int>(en.size()));
    // The English format is itself the catalogue key. A translated format receives the same
    // arguments in the same order, so its placeholders must match.
    const wchar_t* trFormat = TR_GetTextW(format);
    const std::wstring translated =
        Format(trFormat ? trFormat : format, tr.data(), static_cast<int>(tr.size()));
    return AUD_Log(area, operation, AUDSEV_INFO, source, english.c_str(),
                   translated == english ? nullptr : translated.c_str()) != 0;
}

// Finds item k, counted from 0, in a list of strings laid end to end and closed by an empty one.
// With the items "Off" and "On", k = 1 gives "On" and k = 2 gives null.
const wchar_t* ListItem(const ParamRecord& rec, uint32_t k) {
    uint32_t i = 0;
    for (const wchar_t* p = rec.guid; p && *p; p += std::wcslen(p) + 1, ++i)
        if (i == k) return p;
    return nullptr;
}

std::wstring ValueText(const ParamRecord& rec, const ParamValue& v) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (!buf) return L"";
    DEV_AppendValueText(buf, &rec, &v, 0);
    // The text is copied into the string before the buffer that owns it is freed.
    std::wstring s = UTL_GetStrBufTextW(buf);
    UTL_FreeStrBufW(buf);
    return s;
}

std::wstring HexText(const ParamRecord& rec, const ParamValue& v, bool reversed) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (!buf) return L"";
    DEV_AppendHexValue(buf, rec.type, &v, reversed ? 1 : 0);
    std::wstring s = UTL_GetStrBufTextW(buf);
    UTL_FreeStrBufW(buf);
    return s;
}

// Compares two table blobs row by row, with the column layout parsed from the record's guid text.
// Rows are matched by position, so a row inserted in the middle shows up as changes in the rows
// after it.
void Cells(uint32_t op, const wchar_t* source, const ParamRecord& rec, const ParamValue& oldV,
           const ParamValue& newV) {
    InfoTableDesc desc{};
    if (!DEV_ParseTableDesc(rec.guid, &desc)) return;
    const auto* a = static_cast<const unsigned char*>(oldV.blob.data);
    const auto* b = static_cast<const unsigned char*>(newV.blob.data);
    const uint32_t rowSize = desc.rowSize;
    if (a && b && rowSize) {
        // Only whole rows count: 50 bytes at 16 per row are 3 rows, and the last 2 bytes are
        // ignored.
        const uint32_t rowsA = oldV.blob.len / rowSize, rowsB = newV.blob.len / rowSize;
        const uint32_t rows = rowsA > rowsB ? rowsA : rowsB;
        for (uint32_t k = 1; k <= rows; ++k) {
            wchar_t label[16];
            // Rows are labelled from the description's starting character when it has one, so 'A'
            // makes row 3 "C"; otherwise by number from 1.
            if (desc.rowLabel)
                PLT_swprintf(label, 16, L"%c", static_cast<wchar_t>(desc.rowLabel + k - 1));
            else
                PLT_swprintf(label, 16, L"%u", k);
            const bool inA = k <= rowsA, inB = k <= rowsB;
            // A row that only one block holds gives one entry: its cells
            // joined by ", " on the side that holds it, "---" on the other.
            std::wstring joinedA, joinedB;
            uint32_t offset = 0;
            for (uint32_t c = 0; c < desc.columnCount; ++c) {
                const InfoTableColumn& col = desc.columns[c];
                const uint32_t at = (k - 1) * rowSize + offset;
                // Advanced before either continue below, so that the next column starts at the
                // right byte whichever path this one takes.
                offset += static_cast<uint32_t>(col.size);
                wchar_t oldText[512] = L"", newText[512] = L"";
                if (inA) DEV_FormatInfoCell(oldText, 512, &col, a + at);
                if (inB) DEV_FormatInfoCell(newText, 512, &col, b + at);
                // Since k never exceeds the larger row count, at least one side holds the row;
                // here it is exactly one.
                if (!(inA && inB)) {
                    std::wstring& joined = inA ? joinedA : joinedB;
                    if (!joined.empty()) joined += L", ";
                    joined += inA ? oldText : newText;
                    continue;
                }
                // The raw bytes decide, not the formatted texts, so a change too small to show in
                // the text still gets its entry.
                if (std::memcmp(a + at, b + at, static_cast<size_t>(col.size)) == 0) continue;
                DEV_AuditCellChangeText(AUDAREA_DEVICE, op, source, &rec, label, col.name, col.unit, nullptr,
                                        oldText, newText);
            }
            if (!(inA && inB))
                DEV_AuditCellChangeText(AUDAREA_DEVICE, op, source, &rec, label, L"---", nullptr, nullptr,
                                        inA ? joinedA.c_str() : L"---", inB ? joinedB.c_str() : L"---");
        }
    }
    DEV_FreeTableDesc(&desc);
}

}  // namespace

int DEV_AuditChangeText(uint32_t area, uint32_t operation, const wchar_t* source, const ParamRecord* rec,
                        const wchar_t* format, const wchar_t* oldText, const wchar_t* newText) {
    if (!rec) return 0;
    const std::wstring o = oldText ? oldText : L"", n = newText ? newText : L"";
    // The English sentence keeps the texts as given; only the second list is translated.
    return Log(area, operation, source, *rec, format ? format : kGeneral, {o, n}, {Dev(oldText), Dev(newText)});
}

int DEV_AuditCellChangeText(uint32_t area, uint32_t operation, const wchar_t* source, const ParamRecord* rec,
                            const wchar_t* rowLabel, const wchar_t* column, const wchar_t* unit,
                            const wchar_t* format, const wchar_t* oldText, const wchar_t* newText) {
    if (!rec) return 0;
    const std::wstring u = unit && *unit ? L" " + std::wstring(unit) : L"";
    const std::wstring row = rowLabel ? rowLabel : L"", col = column ? column : L"";
    const std::wstring o = oldText ? oldText : L"", n = newText ? newText : L"";
    // Row label and unit go untranslated into both sentences.
    return Log(area, operation, source, *rec, format ? format : kCell, {row, col, o, n, u},
               {row, Dev(column), Dev(oldText), Dev(newText), u});
}

void DEV_AuditParamChange(uint32_t operation, const DeviceContext* dev, const ParamRecord* rec,
                          const ParamValue* newValue) {
    // Past this check, a case that returns has dealt with its kind, while one that breaks falls to
    // the general value text at the end.
    if (!rec || !newValue || !(rec->flags & DPF_RECORDED) || DEV_ParamValueEquals(rec, newValue)) return;
    wchar_t source[DEV_LABEL_LEN + 64] = L"";
    if (dev) {
        const wchar_t* serial = DEV_GetSerial(dev);
        PLT_swprintf(source, sizeof source / sizeof *source, L"%s (SN:%s)", dev->label, serial ? serial : L"");
    }
    const uint32_t area = AUDAREA_DEVICE;
    const ParamValue& oldV = rec->val;
    const ParamValue& newV = *newValue;
    const bool texts = rec->guid && rec->guid[0];
    wchar_t a[32], b[32];
    switch (rec->guit) {
        case DPK_BITS:
            if (!texts) break;
            // Going from 0x5 to 0x6 gives two entries: bit 0 unchecked and bit 1 checked. Bit 2 is
            // set in both and is skipped.
            for (uint32_t bit = 0; bit < 32; ++bit) {
                const uint32_t m = 1u << bit;
                if ((oldV.u & m) == (newV.u & m)) continue;
                // A bit beyond the list is named by its mask, so bit 4 without an item reads
                // "0x10".
                const wchar_t* item = ListItem(*rec, bit);
                wchar_t hex[16];
                PLT_swprintf(hex, 16, L"0x%X", m);
                const std::wstring en = item ? item : hex;
                Log(area, operation, source, *rec, (newV.u & m) ? kChecked : kUnchecked, {en},
                    {item ? Dev(item) : en});
            }
            return;
        case DPK_READOUT:
        case DPK_LIST:
        case DPK_ONOFF:
            if (!texts) break;
            {
                // A value beyond the list has no item and is logged as an empty text.
                const wchar_t* o = ListItem(*rec, oldV.u);
                const wchar_t* n = ListItem(*rec, newV.u);
                DEV_AuditChangeText(area, operation, source, rec, nullptr, o ? o : L"", n ? n : L"");
            }
            return;
        case DPK_SWITCH: {
            // The switch texts come translated; the English record takes the
            // list's own items, or "On"/"Off".
            const wchar_t* o = ListItem(*rec, oldV.u ? 1 : 0);
            const wchar_t* n = ListItem(*rec, newV.u ? 1 : 0);
            DEV_AuditChangeText(area, operation, source, rec, nullptr, o && *o ? o : (oldV.u ? L"On" : L"Off"),
                                n && *n ? n : (newV.u ? L"On" : L"Off"));
            return;
        }
        case DPK_RANGE:
            // Both ends are packed into one integer and compared separately, so moving both gives
            // two entries.
            if (DPK_RANGE_FROM(oldV.u) != DPK_RANGE_FROM(newV.u)) {
                PLT_swprintf(a, 32, L"%u", DPK_RANGE_FROM(oldV.u));
                PLT_swprintf(b, 32, L"%u", DPK_RANGE_FROM(newV.u));
                DEV_AuditChangeText(area, operation, source, rec, kLowRange, a, b);
            }
            if (DPK_RANGE_TO(oldV.u) != DPK_RANGE_TO(newV.u)) {
                PLT_swprintf(a, 32, L"%u", DPK_RANGE_TO(oldV.u));
                PLT_swprintf(b, 32, L"%u", DPK_RANGE_TO(newV.u));
                DEV_AuditChangeText(area, operation, source, rec, kHighRange, a, b);
            }
            return;
        case DPK_HEX:
        case DPK_HEXREV: {
            const bool rev = rec->guit == DPK_HEXREV;
            const std::wstring o = HexText(*rec, oldV, rev), n = HexText(*rec, newV, rev);
            DEV_AuditChangeText(area, operation, source, rec, nullptr, o.c_str(), n.c_str());
            return;
        }
        case DPK_TRIGGER: {
            const uint32_t oa = TRIGW_ACTION(oldV.u), na = TRIGW_ACTION(newV.u);
            // Action numbers above 9 share the name of 9. As names are compared below, a change
            // from 11 to 12 makes no action entry.
            const wchar_t* oan = DEV_TriggerActionName(oa > 9 ? 9 : oa);
            const wchar_t* nan = DEV_TriggerActionName(na > 9 ? 9 : na);
            if (std::wcscmp(oan, nan) != 0) DEV_AuditChangeText(area, operation, source, rec, kAction, oan, nan);
            const wchar_t* oe = DEV_TriggerEdgeName(TRIGW_EDGE(oldV.u));
            const wchar_t* ne = DEV_TriggerEdgeName(TRIGW_EDGE(newV.u));
            if (std::wcscmp(oe, ne) != 0) DEV_AuditChangeText(area, operation, source, rec, kTrigger, oe, ne);
            return;
        }
        case DPK_INFO:
            if (rec->type == DVT_BLOB && rec->guid) Cells(operation, source, *rec, oldV, newV);
            return;
        case DPK_INFOLIST:
            // A described blob of this kind gets no entry here; other values take the general
            // text.
            if (rec->type == DVT_BLOB && rec->guid) return;
            break;
        default: break;
    }
    // Reached by kinds without a case of their own and by list kinds whose record carries no item
    // texts.
    const std::wstring o = ValueText(*rec, oldV), n = ValueText(*rec, newV);
    DEV_AuditChangeText(area, operation, source, rec, nullptr, o.c_str(), n.c_str());
}
