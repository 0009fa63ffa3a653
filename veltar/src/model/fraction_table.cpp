/*
 * Moves a fraction table between method file, record and dialog copy, and keeps its values usable:
 * it makes, copies, compares, clamps and checks records and converts them to and from XML. Rows
 * live in an ItemList whose callback, RowItemProc, makes and frees the copies; both copying and
 * file reading add rows through AppendRow. A record needs FRC_Init first, may then be filled by
 * FRC_ReadXml, which clamps rows but not settings, and FRC_Validate brings the settings into range
 * against the devices. FRC_Free ends it and is also the first step of FRC_Copy. Of the run-time
 * fields, just lastTick and currentRow are given values here.
 */
#include "model/fraction_table.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/device_lifecycle.h"
#include "devices/device_list.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "platform/core/winerror.h"

namespace {

// Element texts are read into buffers of this size.
constexpr size_t kTextLen = 128;

const char* Enc(const char* encoding) { return encoding ? encoding : "UTF-8"; }

// Rows are whole-record copies into zeroed blocks, so that padding and the
// bytes after a name's terminator are the same in every copy and two equal
// rows compare equal byte for byte.
int RowItemProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
    case LSTOP_CREATE: {
        // A null argument counts as success and leaves an empty slot, so a node without data can
        // exist; the loops over rows test n->data for that reason.
        if (!arg) {
            *slot = nullptr;
            return 1;
        }
        auto* copy = static_cast<FractionEntry*>(std::calloc(1, sizeof(FractionEntry)));
        if (copy) std::memcpy(copy, arg, sizeof(FractionEntry));
        *slot = copy;
        // After a failed allocation the slot is null, which is what AppendRow looks for.
        return copy != nullptr;
    }
    case LSTOP_FREE:
        std::free(*slot);
        *slot = nullptr;
        return 1;
    default:
        // The remaining list operations treat a row as a plain block of this size; that holds
        // because FractionEntry contains no pointers.
        return LST_BlobItemOp(slot, op, arg, sizeof(FractionEntry));
    }
}

// A missing row equals only another missing row. The byte comparison also sees padding and the
// whole name array, and it separates 0.0 from -0.0 while two NaNs with the same bits count as
// equal.
int CompareRows(void* a, void* b) {
    if (!a || !b) return a == b ? 0 : 1;
    return std::memcmp(a, b, sizeof(FractionEntry));
}

// Appends a copy of row; false when the copy could not be made (the list is
// then as it was: the list keeps a node holding null after a failed copy).
bool AppendRow(ItemList* rows, const FractionEntry& row) {
    // The count tells the two failures apart: unchanged means no node was added, one more with
    // null data means the node exists but its row does not.
    const uint32_t before = LST_Count(rows);
    LST_Append(rows, const_cast<FractionEntry*>(&row));
    if (LST_Count(rows) == before) return false;
    ItemNode* last = LST_Walk(rows, LSTW_LAST, 0);
    if (last && last->data) return true;
    // Without this the empty node would stay in the table, and FRC_WriteXml stops with
    // ERROR_INVALID_DATA at such a node.
    LST_RemoveLast(rows);
    return false;
}

// Replaces the rows of dst by copies of src's rows; false when out of memory
// (the rows copied so far stay).
bool CopyRows(const ItemList* src, ItemList* dst) {
    // Clearing comes first, so a null src yields an empty table. src and dst must be different
    // lists, or the rows would be gone before they are copied; both callers rule that out.
    LST_Clear(dst);
    if (!src) return true;
    for (ItemNode* n = src->first; n; n = n->next) {
        if (!n->data) continue;
        if (!AppendRow(dst, *static_cast<const FractionEntry*>(n->data))) return false;
    }
    return true;
}

// Leaves rows and run-time state alone. FRC_Copy passes bindings as true for a full duplicate;
// FRC_CopyValues passes false, because SID and FCID are indexes that make sense only with the
// device list of the record they belong to.
void CopySettings(const FractionConfig& src, FractionConfig& dst, bool bindings) {
    dst.FlowRate = src.FlowRate;
    dst.DelayVolume = src.DelayVolume;
    dst.TimeBase = src.TimeBase;
    dst.VialFrom = src.VialFrom;
    dst.VialTo = src.VialTo;
    dst.VialStep = src.VialStep;
    dst.UseCW = src.UseCW;
    dst.WasteMove = src.WasteMove;
    dst.ContinualMode = src.ContinualMode;
    if (bindings) {
        dst.SID = src.SID;
        dst.FCID = src.FCID;
    }
}

// NaN needs its own test: it fails both comparisons and would pass through unchanged. It becomes
// lo.
void Clamp(double& v, double lo, double hi) {
    if (std::isnan(v) || v < lo) v = lo;
    else if (v > hi) v = hi;
}

// The collector's answer to the info query; false when the device cannot
// answer.
bool QueryCollector(DeviceContext* dev, FractionCollectorInfo& info) {
    // Zeroed before the query, so a field the device leaves unfilled reads as 0; for cwMode that
    // means FRC_CW_NONE.
    info = FractionCollectorInfo{};
    return dev && DEV_FractionCommand(dev, DEV_FC_INFO, reinterpret_cast<intptr_t>(&info)) == 0;
}

// ---- Reading ----------------------------------------------------------------------------------

// A number text of a setting or an attribute. Texts that give no finite
// number ("nan", "inf") would poison the delay and volume arithmetic of a
// run (commands that never fall due, fractions that never fill), so they
// keep the value.
void ParseFinite(const char* text, double& target) {
    const double v = static_cast<double>(UTL_ParseDoubleA(text, '.'));
    if (std::isfinite(v)) target = v;
}

// False for a missing element as well as for an unreadable text; the Read helpers then leave their
// target alone, which is how defaults survive a file that lacks a setting.
bool ElementText(const char* enc, XmlElement* parent, const char* name, char (&text)[kTextLen]) {
    XmlElement* el = XML_FindChild(parent, name);
    return el && XML_GetText(enc, el, text, kTextLen) == 1;
}

void ReadDouble(const char* enc, XmlElement* parent, const char* name, double& target) {
    char text[kTextLen];
    if (ElementText(enc, parent, name, text)) ParseFinite(text, target);
}

template <typename T>
void ReadInt(const char* enc, XmlElement* parent, const char* name, T& target) {
    char text[kTextLen];
    // Unlike ParseFinite, atoi gives 0 for a text without a number, and that 0 replaces the value.
    if (ElementText(enc, parent, name, text)) target = static_cast<T>(std::atoi(text));
}

void ReadSwitch(const char* enc, XmlElement* parent, const char* name, int32_t& target) {
    char text[kTextLen];
    // An element that is present always decides: "true" or "1" switches off, and only a missing or
    // unreadable element keeps the old state.
    if (ElementText(enc, parent, name, text)) target = std::strcmp(text, "True") == 0 ? 1 : 0;
}

bool AttrText(const char* enc, XmlElement* el, const char* name, char (&text)[kTextLen]) {
    XmlAttribute* attr = XML_FindAttr(el, name);
    return attr && XML_GetAttrValue(enc, attr, text, kTextLen) == 1;
}

// Starts from the defaults, so attributes absent from the file keep the values of FRC_InitEntry,
// and an unreadable name leaves the row unnamed.
void ReadRow(const char* enc, XmlElement* item, FractionEntry& row) {
    FRC_InitEntry(&row);
    XmlAttribute* name = XML_FindAttr(item, "name");
    if (name) {
        wchar_t text[FRC_NAME_LEN] = {};
        if (XML_GetAttrValueW(enc, name, text, FRC_NAME_LEN) == 1) {
            // Nothing of an older name stays after the new name's end.
            UTL_CopyFieldW(row.name, FRC_NAME_LEN, text);
        }
    }
    char text[kTextLen];
    if (AttrText(enc, item, "stime", text)) ParseFinite(text, row.stime);
    if (AttrText(enc, item, "ptime", text)) ParseFinite(text, row.ptime);
    if (AttrText(enc, item, "vol", text)) ParseFinite(text, row.vol);
    // Not checked against the FRC_MODE_ values: an unknown mode such as 7 is kept, and WriteRow
    // writes it back.
    if (AttrText(enc, item, "mode", text)) row.mode = static_cast<uint32_t>(std::atoi(text));
    if (AttrText(enc, item, "sval", text)) ParseFinite(text, row.sval);
    if (AttrText(enc, item, "pval", text)) ParseFinite(text, row.pval);
    if (AttrText(enc, item, "flimit", text)) row.flimit = std::atoi(text);
    // Must follow all attributes, since ptime is judged against stime. A row with stime 12 and no
    // ptime has the default end 10 here, which is raised to 12 and gives an empty span.
    FRC_ClampEntry(&row);
}

// ---- Writing ----------------------------------------------------------------------------------

int AddText(const char* enc, XmlElement* parent, const char* name, const char* text) {
    XmlElement* el = nullptr;
    return XML_AddElement(enc, &parent->children, &el, name, text);
}

int AddDouble(const char* enc, XmlElement* parent, const char* name, double v) {
    char text[64];
    // %g keeps six significant digits: 1.2345678 is written as 1.23457, so a record read back can
    // differ from the one written when FRC_Differ compares exactly.
    UTL_SprintfDotA(text, sizeof text, "%g", v);
    return AddText(enc, parent, name, text);
}

int AddUint(const char* enc, XmlElement* parent, const char* name, uint32_t v) {
    char text[32];
    UTL_SprintfDotA(text, sizeof text, "%u", v);
    return AddText(enc, parent, name, text);
}

int AddSwitch(const char* enc, XmlElement* parent, const char* name, int32_t v) {
    return AddText(enc, parent, name, v ? "True" : "False");
}

// Indexes are stored unsigned; anything that is not a usable index (the
// "none" value -1 among them) is written as "-1".
int AddIndex(const char* enc, XmlElement* parent, const char* name, int32_t v) {
    // The cast folds negative values into the upper range: -1 becomes 4294967295 and fails the
    // test below, while 65534 is the largest index written as a number.
    const auto u = static_cast<uint32_t>(v);
    if (u > 65534u) return AddText(enc, parent, name, "-1");
    char text[32];
    UTL_SprintfDotA(text, sizeof text, "%lu", u);
    return AddText(enc, parent, name, text);
}

int AddAttrDouble(const char* enc, XmlElement* el, const char* name, double v) {
    char text[64];
    UTL_SprintfDotA(text, sizeof text, "%g", v);
    return XML_AddAttr(enc, &el->attrs, name, text);
}

// The element's text is the row number, which FRC_ReadXml checks on the way back; the fields go
// into attributes. The first failing call ends the row, and what was added by then stays in the
// tree.
int WriteRow(const char* enc, XmlElement* items, uint32_t index, const FractionEntry& row) {
    char text[32];
    UTL_SprintfDotA(text, sizeof text, "%u", index);
    XmlElement* item = nullptr;
    int rc = XML_AddElement(enc, &items->children, &item, "FractionItem", text);
    if (rc != ERROR_SUCCESS) return rc;
    wchar_t name[FRC_NAME_LEN];
    UTL_CopyTextW(name, FRC_NAME_LEN, row.name);
    if ((rc = XML_AddAttrW(enc, &item->attrs, "name", name)) != ERROR_SUCCESS) return rc;
    if ((rc = AddAttrDouble(enc, item, "stime", row.stime)) != ERROR_SUCCESS) return rc;
    if ((rc = AddAttrDouble(enc, item, "ptime", row.ptime)) != ERROR_SUCCESS) return rc;
    if ((rc = AddAttrDouble(enc, item, "vol", row.vol)) != ERROR_SUCCESS) return rc;
    UTL_SprintfDotA(text, sizeof text, "%u", row.mode);
    if ((rc = XML_AddAttr(enc, &item->attrs, "mode", text)) != ERROR_SUCCESS) return rc;
    if ((rc = AddAttrDouble(enc, item, "sval", row.sval)) != ERROR_SUCCESS) return rc;
    if ((rc = AddAttrDouble(enc, item, "pval", row.pval)) != ERROR_SUCCESS) return rc;
    UTL_SprintfDotA(text, sizeof text, "%d", row.flimit);
    return XML_AddAttr(enc, &item->attrs, "flimit", text);
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------------

int FRC_Init(FractionConfig* fc) {
    if (!fc) return ERROR_INVALID_HANDLE;
    // Whatever the record held is overwritten without being freed, so raw memory is accepted, but
    // a record that already owns lists has to go through FRC_Free first.
    std::memset(fc, 0, sizeof *fc);
    fc->FlowRate = 1.0;
    fc->DelayVolume = 0.0;
    fc->TimeBase = 1.0;
    fc->VialFrom = 1;
    fc->VialTo = 10;
    fc->VialStep = 1;
    fc->UseCW = 1;
    fc->WasteMove = 0;
    fc->ContinualMode = 0;
    // Index 0 is a real signal or device, so "none" has to be -1; the zero left by memset would
    // bind the first one.
    fc->SID = -1;
    fc->FCID = -1;
    fc->entries = LST_Create(RowItemProc);
    if (!fc->entries) {
        std::memset(fc, 0, sizeof *fc);
        return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

// Reads the list pointers, so the record must have been initialised or zeroed before. The
// collector and the window's arrays are borrowed and are merely forgotten.
int FRC_Free(FractionConfig* fc) {
    if (!fc) return ERROR_SUCCESS;
    LST_Destroy(fc->entries);
    // A record freed in the middle of a run must not leave its queued
    // commands behind.
    LST_Destroy(fc->events);
    std::memset(fc, 0, sizeof *fc);
    return ERROR_SUCCESS;
}

int FRC_InitEntry(FractionEntry* entry) {
    if (!entry) return 0;
    std::memset(entry, 0, sizeof *entry);
    entry->stime = 0.0;
    // With the defaults of FRC_Init, a flow of 1 per minute fills a volume of 1 in one minute, so
    // this span of 0 to 10 minutes amounts to about ten fractions, matching vials 1 to 10.
    entry->ptime = 10.0;
    entry->vol = 1.0;
    entry->mode = FRC_MODE_TIME;
    entry->sval = 100.0;
    entry->pval = 100.0;
    entry->flimit = 0;
    return 1;
}

int FRC_Copy(const FractionConfig* src, FractionConfig* dst) {
    if (!dst) return ERROR_INVALID_HANDLE;
    // Has to precede FRC_Free, which would otherwise destroy the rows that are to be copied.
    if (src == dst) return ERROR_SUCCESS;
    FRC_Free(dst);
    if (!src) return ERROR_SUCCESS;
    const int rc = FRC_Init(dst);
    if (rc != ERROR_SUCCESS) return rc;
    CopySettings(*src, *dst, true);
    // The only run-time field carried over. The copy is otherwise idle: not active, with no
    // current row, queue or collector.
    dst->lastTick = src->lastTick;
    return CopyRows(src->entries, dst->entries) ? ERROR_SUCCESS : ERROR_OUTOFMEMORY;
}

int FRC_CopyValues(const FractionConfig* src, FractionConfig* dst) {
    if (!dst) return ERROR_INVALID_HANDLE;
    if (!src) return ERROR_SUCCESS;
    // Copying a record onto itself keeps the rows and just moves the current row back to the
    // first.
    if (src != dst) {
        CopySettings(*src, *dst, false);
        // A zeroed record, such as FRC_Copy leaves for a null src, has no list yet.
        if (!dst->entries) {
            dst->entries = LST_Create(RowItemProc);
            if (!dst->entries) return ERROR_OUTOFMEMORY;
        }
        // The current row points into the rows about to be replaced.
        dst->currentRow = nullptr;
        // On failure currentRow stays null, even though some rows may already have been copied.
        if (!CopyRows(src->entries, dst->entries)) return ERROR_OUTOFMEMORY;
    }
    dst->currentRow = LST_Walk(dst->entries, LSTW_FIRST, 0);
    return ERROR_SUCCESS;
}

// Run-time state is not compared. A NaN setting makes a record differ even from itself, whereas
// NaNs in rows are compared by their bytes.
int FRC_Differ(const FractionConfig* a, const FractionConfig* b) {
    if (!a && !b) return 0;
    if (!a || !b) return 1;
    // != is true for unordered values, so a NaN counts as a difference.
    if (a->FlowRate != b->FlowRate || a->DelayVolume != b->DelayVolume || a->TimeBase != b->TimeBase) return 1;
    if (a->VialFrom != b->VialFrom || a->VialTo != b->VialTo || a->VialStep != b->VialStep) return 1;
    if (a->UseCW != b->UseCW || a->WasteMove != b->WasteMove || a->ContinualMode != b->ContinualMode) return 1;
    if (a->SID != b->SID || a->FCID != b->FCID) return 1;
    return LST_Compare(a->entries, b->entries, CompareRows);
}

// Touches vol, ptime and flimit only; stime, mode and both thresholds pass as they are.
int FRC_ClampEntry(FractionEntry* entry) {
    if (!entry) return 0;
    int unchanged = 1;
    if (std::isnan(entry->vol) || entry->vol < FRC_VOL_MIN) {
        entry->vol = FRC_VOL_MIN;
        unchanged = 0;
    } else if (entry->vol > FRC_VOL_MAX) {
        entry->vol = FRC_VOL_MAX;
        unchanged = 0;
    }
    // A NaN ptime fails the first comparison and needs the second test. When stime is NaN too,
    // nothing is changed, so the result does not report a change on every call.
    if (entry->ptime < entry->stime || (std::isnan(entry->ptime) && !std::isnan(entry->stime))) {
        entry->ptime = entry->stime;
        unchanged = 0;
    }
    // Each sign has its own bound because the sign selects the rule: 20 becomes 8 fractions, -20
    // becomes 8 detections passed to waste.
    if (entry->flimit < -FRC_LIMIT_MAX) {
        entry->flimit = -FRC_LIMIT_MAX;
        unchanged = 0;
    } else if (entry->flimit > FRC_LIMIT_MAX) {
        entry->flimit = FRC_LIMIT_MAX;
        unchanged = 0;
    }
    return unchanged;
}

// ---- Devices ----------------------------------------------------------------------------------------

int FRC_Validate(FractionConfig* fc, DeviceList* devices) {
    // Clamps as it goes: when a binding check returns 0, the settings above it have already been
    // adjusted, while the rows, handled last, are untouched.
    if (!fc || !devices) return 0;
    Clamp(fc->FlowRate, FRC_FLOW_MIN, FRC_FLOW_MAX);
    Clamp(fc->TimeBase, FRC_TIMEBASE_MIN, FRC_TIMEBASE_MAX);
    if (fc->VialTo < fc->VialFrom) fc->VialTo = fc->VialFrom;
    if (fc->VialStep == 0) fc->VialStep = 1;

    // Indexes count from 0: with 3 enabled signals SID 2 passes and 3 is refused. -1 skips the
    // check, as a table may do without a signal.
    if (fc->SID != -1) {
        const int signals = DEV_CountListSignals(devices, nullptr);
        if (signals == 0 || signals <= fc->SID) return 0;
    }
    if (fc->FCID != -1 && !DEV_GetDeviceOfType(fc->FCID, FRC_COLLECTOR_TYPES, devices)) return 0;

    // The item is accessed directly here, so the index is checked again; this also steps over FCID
    // -1.
    if (devices->count > 0 && fc->FCID >= 0 && fc->FCID < devices->count) {
        FractionCollectorInfo info;
        // A collector that gives no answer does not make the table invalid; the vial range and
        // switches then stay as set.
        if (QueryCollector(devices->items[fc->FCID], info)) {
            // WasteMove depends on the valve being in use, so it is cleared both when the table
            // switches UseCW off and when the collector has no valve. Other cwMode values leave
            // both switches alone.
            if (!fc->UseCW) {
                fc->WasteMove = 0;
            } else if (info.cwMode == FRC_CW_NONE) {
                fc->UseCW = 0;
                fc->WasteMove = 0;
            } else if (info.cwMode == FRC_CW_NOWASTEMOVE) {
                fc->WasteMove = 0;
            }
            // The range is only narrowed: vials 0 to 100 on a collector holding 1 to 60 become 1
            // to 60, while 5 to 20 stays.
            if (fc->VialFrom < info.firstVial) fc->VialFrom = info.firstVial;
            if (fc->VialTo > info.lastVial) fc->VialTo = info.lastVial;
            if (fc->VialTo < fc->VialFrom) fc->VialTo = fc->VialFrom;
            if (fc->VialStep == 0) fc->VialStep = 1;
        }
    }

    for (ItemNode* n = LST_Walk(fc->entries, LSTW_FIRST, 0); n; n = n->next)
        if (n->data) FRC_ClampEntry(static_cast<FractionEntry*>(n->data));
    return 1;
}

int FRC_GetCollectorRange(uint32_t index, DeviceList* devices, uint32_t* from, uint32_t* to, uint32_t* step,
                          int32_t* cwMode) {
    if (!devices || devices->count <= 0 || !devices->items) return 0;
    // The index is unsigned, so an FCID of -1 passed in arrives as 4294967295 and is refused here.
    // The device kind is not checked, unlike in FRC_Validate.
    if (index >= static_cast<uint32_t>(devices->count)) return 0;
    FractionCollectorInfo info;
    if (!QueryCollector(devices->items[index], info)) return 0;
    // from and to are read before they are written, so the caller must set them to its own range
    // first; on a failed query every output keeps its value.
    if (from && *from < info.firstVial) *from = info.firstVial;
    if (to && *to > info.lastVial) *to = info.lastVial;
    if (step && info.vialStep != 0) *step = info.vialStep;
    if (cwMode) *cwMode = static_cast<int32_t>(info.cwMode);
    return 1;
}

// ---- The "FractionTable" element --------------------------------------------------------------------

int FRC_ReadXml(const char* encoding, XmlElement* control, FractionConfig* fc) {
    if (!control || !fc) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* table = XML_FindChild(control, "FractionTable");
    XmlElement* fraction = table ? XML_FindChild(table, "Fraction") : nullptr;
    if (!fraction) return ERROR_SUCCESS;

    // Values are stored as read, without clamping; that is left to FRC_Validate. VialStep has no
    // element and keeps what the record holds.
    ReadDouble(enc, fraction, "FlowRate", fc->FlowRate);
    ReadDouble(enc, fraction, "DelayVolume", fc->DelayVolume);
    ReadDouble(enc, fraction, "TimeBase", fc->TimeBase);
    ReadInt(enc, fraction, "VialFrom", fc->VialFrom);
    ReadInt(enc, fraction, "VialTo", fc->VialTo);
    ReadSwitch(enc, fraction, "UseCW", fc->UseCW);
    ReadSwitch(enc, fraction, "WasteMove", fc->WasteMove);
    ReadSwitch(enc, fraction, "ContinualMode", fc->ContinualMode);
    ReadInt(enc, fraction, "SID", fc->SID);
    ReadInt(enc, fraction, "FCID", fc->FCID);

    XmlElement* items = XML_FindChild(fraction, "FractionItems");
    if (!items) return ERROR_INVALID_DATA;
    // Existing rows are not cleared, so the file's rows follow them; a caller that wants just the
    // file's table must pass a record with an empty list.
    if (!fc->entries) {
        fc->entries = LST_Create(RowItemProc);
        if (!fc->entries) return ERROR_OUTOFMEMORY;
    }
    uint32_t number = 0;
    for (XmlElement* item = XML_FindChild(items, "FractionItem"); item;
         item = XML_FindNextSibling(item, "FractionItem"), ++number) {
        char text[kTextLen];
        if (XML_GetText(enc, item, text, kTextLen) != 1) return ERROR_INVALID_DATA;
        // The number must match the position, which catches missing and reordered items: with 0, 2
        // the second item ends the read and row 0 stays in the record.
        if (std::atoi(text) != static_cast<int>(number)) return ERROR_INVALID_DATA;
        FractionEntry row;
        // Zeroes the whole local record before filling it; otherwise stray stack bytes in padding
        // would reach the list and make equal rows differ.
        ReadRow(enc, item, row);
        if (!AppendRow(fc->entries, row)) return ERROR_OUTOFMEMORY;
    }
    return ERROR_SUCCESS;
}

// Builds the tree from the outside in, as each element needs its parent. Nothing is taken back on
// failure, so control may keep a partial "FractionTable".
int FRC_WriteXml(const char* encoding, XmlElement* control, const FractionConfig* fc) {
    if (!control || !fc) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* table = nullptr;
    int rc = XML_AddElement(enc, &control->children, &table, "FractionTable", nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    XmlElement* fraction = nullptr;
    if ((rc = XML_AddElement(enc, &table->children, &fraction, "Fraction", nullptr)) != ERROR_SUCCESS) return rc;
    if ((rc = AddDouble(enc, fraction, "FlowRate", fc->FlowRate)) != ERROR_SUCCESS) return rc;
    if ((rc = AddDouble(enc, fraction, "DelayVolume", fc->DelayVolume)) != ERROR_SUCCESS) return rc;
    if ((rc = AddDouble(enc, fraction, "TimeBase", fc->TimeBase)) != ERROR_SUCCESS) return rc;
    if ((rc = AddUint(enc, fraction, "VialFrom", fc->VialFrom)) != ERROR_SUCCESS) return rc;
    if ((rc = AddUint(enc, fraction, "VialTo", fc->VialTo)) != ERROR_SUCCESS) return rc;
    if ((rc = AddSwitch(enc, fraction, "UseCW", fc->UseCW)) != ERROR_SUCCESS) return rc;
    if ((rc = AddSwitch(enc, fraction, "WasteMove", fc->WasteMove)) != ERROR_SUCCESS) return rc;
    if ((rc = AddSwitch(enc, fraction, "ContinualMode", fc->ContinualMode)) != ERROR_SUCCESS) return rc;
    // An unset index goes out as "-1", which ReadInt turns back into the "none" value.
    if ((rc = AddIndex(enc, fraction, "SID", fc->SID)) != ERROR_SUCCESS) return rc;
    if ((rc = AddIndex(enc, fraction, "FCID", fc->FCID)) != ERROR_SUCCESS) return rc;
    // Written even for a table without rows, because FRC_ReadXml rejects a "Fraction" that has no
    // "FractionItems".
    XmlElement* items = nullptr;
    if ((rc = XML_AddElement(enc, &fraction->children, &items, "FractionItems", nullptr)) != ERROR_SUCCESS) return rc;
    uint32_t index = 0;
    // index supplies the gapless numbering from 0 that the reader demands.
    for (ItemNode* n = LST_Walk(fc->entries, LSTW_FIRST, 0); n; n = n->next, ++index) {
        if (!n->data) return ERROR_INVALID_DATA;
        if ((rc = WriteRow(enc, items, index, *static_cast<const FractionEntry*>(n->data))) != ERROR_SUCCESS) return rc;
    }
    return ERROR_SUCCESS;
}
