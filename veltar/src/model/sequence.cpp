/*
 * Keeps the sample rows of a sequence and moves them between memory and an XML file. Rows are
 * fixed-size copies in one item list, reached by index and changed in place. A new row passes
 * SEQ_ValidateEntry, which checks it against its method file and leaves it invalid or valid;
 * SEQ_UpdateEntryState then makes a valid, enabled, free row ready, so the two run in that order.
 * The lock word bars removing or exchanging a row the runner holds or has passed. Call SEQ_Init,
 * then SEQ_Bind, then read rows, because validation resolves method names against the bound
 * folder.
 */
#include "model/sequence.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/device_context.h"
#include "devices/device_list.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "model/method.h"
#include "model/sequence_runner.h"
#include "model/xml_file_scope.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

using model_xml::ParsedDocument;

const char* Enc(const char* encoding) { return encoding ? encoding : "UTF-8"; }

// The lock, state and error words are written by the runner thread while the
// user-interface thread reads and edits rows.
int32_t LoadLock(const SequenceEntry* e) {
    // atomic_ref wants a non-const object, so the const is cast away for a plain load; nothing is
    // written through it.
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(e->lock)).load();
}
int32_t LoadRunFlag(const SequenceRecord* seq) {
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(seq->runFlag)).load();
}

SequenceEntry* EntryOf(ItemNode* node) {
    void* data = nullptr;
    if (!node || !LST_GetData(node, &data)) return nullptr;
    return static_cast<SequenceEntry*>(data);
}

// Null record, missing list and index out of range all end in null here, so callers test only the
// result. The pointer leads to the list's own row, not a copy: writes take effect at once, and it
// dies with the row.
SequenceEntry* EntryAt(const SequenceRecord* seq, uint32_t index) {
    if (!seq || !seq->entries || index >= LST_Count(seq->entries)) return nullptr;
    return EntryOf(LST_NodeAt(seq->entries, index));
}

bool IsTrue(const char* encoding, XmlAttribute* attr) {
    char text[8];
    return XML_GetAttrValue(encoding, attr, text, sizeof text) == 1 && std::strcmp(text, "True") == 0;
}

// Decimal attributes: the text as the program wrote it ("%u"); anything after
// the digits is ignored, as is a value that does not fit.
void ReadUnsigned(const char* encoding, XmlElement* el, const char* name, uint32_t* out) {
    char text[32];
    if (XML_GetAttrValue(encoding, XML_FindAttr(el, name), text, sizeof text) != 1) return;
    *out = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// 0 read or absent, 13 when the text does not convert.
int ReadWide(const char* encoding, XmlElement* el, const char* name, wchar_t* out, size_t size) {
    XmlAttribute* attr = XML_FindAttr(el, name);
    if (!attr) return ERROR_SUCCESS;
    const int rc = XML_GetAttrValueW(encoding, attr, out, size);
    if (rc == -2) {
        out[0] = L'\0';
        return ERROR_INVALID_DATA;
    }
    // Any other failure leaves an empty field and is not an error, so the rest of the row is still
    // read.
    if (rc != 1) out[0] = L'\0';
    return ERROR_SUCCESS;
}

// Inserts a copy of the row before index (appends beyond the end). The list
// keeps a node even when the copy could not be made; such a node is taken
// out again, so no row is ever null.
bool InsertCopy(ItemList* list, uint32_t index, SequenceEntry* row) {
    const uint32_t count = LST_Count(list);
    if (!LST_InsertAt(list, index, row)) return false;
    // count was taken before the insertion, so an appended node sits at exactly that index: with 3
    // rows and index UINT32_MAX the new node is number 3.
    ItemNode* node = LST_NodeAt(list, index < count ? index : count);
    if (node && node->data) return true;
    if (node) LST_RemoveNode(list, node);
    return false;
}

// The thread handle is tested as well as the flag, because after a stop request or a normal end
// (runFlag 0 or 2) a handle may still be there to be dealt with.
void StopIfRunning(SequenceRecord* seq) {
    if (seq->thread || LoadRunFlag(seq) != 0) SEQ_Stop(seq);
}

}  // namespace

// A row holds no pointers, so a byte copy of sizeof(SequenceEntry) is a complete row. A member
// that owns memory would break this, and also the memcpy calls in SEQ_InsertEntry and
// SEQ_MoveEntry.
int SEQ_EntryItemProc(void** slot, int op, void* arg) {
    return LST_BlobItemOp(slot, op, arg, sizeof(SequenceEntry));
}

// ---- Record ------------------------------------------------------------------------------------

int SEQ_Init(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    std::memset(static_cast<void*>(seq), 0, sizeof *seq);
    seq->entries = LST_Create(SEQ_EntryItemProc);
    if (!seq->entries) return ERROR_OUTOFMEMORY;
    SEQ_ValidateAll(seq);
    SEQ_UpdateAllStates(seq);
    return ERROR_SUCCESS;
}

// The method pointer is kept as given and must outlive the binding, while the folder text is
// copied. SEQ_Init zeroes the whole record, so binding before it would be lost.
int SEQ_Bind(SequenceRecord* seq, HWND window, UINT message, MethodRecord* method, const wchar_t* methodsFolder) {
    if (!seq) return ERROR_INVALID_HANDLE;
    seq->notifyWnd = window;
    seq->notifyMsg = message;
    seq->method = method;
    UTL_CopyFieldW(seq->methodsFolder, SEQ_PATH_LEN, methodsFolder);
    return ERROR_SUCCESS;
}

int SEQ_New(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    // The runner has to be stopped before the rows go, since it writes into them and current
    // points at one of their nodes. Only after that may the thread and event fields be set to
    // null.
    StopIfRunning(seq);
    if (seq->entries) LST_Clear(seq->entries);
    seq->runnerState = 0;
    seq->ErrorAutoSkip = 0;
    seq->path[0] = L'\0';
    seq->runFlag = 0;
    seq->thread = nullptr;
    seq->event = nullptr;
    seq->startTime = 0;
    seq->current = nullptr;
    seq->entryIndex = seq->entryInjections = seq->injStarted = 0;
    seq->V = seq->I = seq->N = seq->injFailed = 0;
    seq->startFlag = 0;
    seq->status = 0;
    seq->query = AutosamplerQuery{};
    seq->samplerError = 0;
    seq->statDone = seq->statFailed = seq->statIgnored = 0;
    return ERROR_SUCCESS;
}

int SEQ_Free(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    StopIfRunning(seq);
    if (seq->entries) LST_Destroy(seq->entries);
    std::memset(static_cast<void*>(seq), 0, sizeof *seq);
    return ERROR_SUCCESS;
}

// ---- File ------------------------------------------------------------------------------------------

const char* SEQ_XmlComment(XmlElement* element, void*) {
    return element && element->name && std::strcmp(element->name, "Sequences") == 0 ? SEQ_FILE_COMMENT : nullptr;
}

int SEQ_ReadXml(const char* encoding, XmlElementList* elements, SequenceRecord* seq) {
    if (!elements || !seq) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    SEQ_New(seq);
    // A zeroed record, such as one left by SEQ_Free, has no list yet and gets one here.
    if (!seq->entries && !(seq->entries = LST_Create(SEQ_EntryItemProc))) return ERROR_OUTOFMEMORY;
    XmlElement* root = XML_FindElement(elements, "Sequences");
    if (!root) {
        SEQ_UpdateAllStates(seq);
        return ERROR_SUCCESS;
    }
    if (XmlElement* skip = XML_FindChild(root, "ErrorAutoSkip")) {
        char text[8];
        seq->ErrorAutoSkip = XML_GetText(enc, skip, text, sizeof text) == 1 && std::strcmp(text, "True") == 0;
    }
    XmlElement* table = XML_FindChild(root, "SequenceTable");
    if (!table) return ERROR_INVALID_DATA;
    int rc = ERROR_SUCCESS;
    uint32_t count = 0;
    for (XmlElement* item = XML_FindChild(table, "SequenceItem"); item;
         item = XML_FindNextSibling(item, "SequenceItem")) {
        // Items carry their row number; a gap or a shuffle means the table
        // was damaged, and nothing after it can be trusted.
        char number[16];
        char* end = nullptr;
        if (XML_GetText(enc, item, number, sizeof number) != 1 || !number[0]) {
            rc = ERROR_INVALID_DATA;
            break;
        }
        const unsigned long n = std::strtoul(number, &end, 10);
        while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
        // strtoul gives 0 for text without digits, which would pass as row 0; end == number
        // catches that. For the third item, "2" followed by a line break is accepted, while "2x"
        // and "3" are refused.
        if (end == number || *end != '\0' || n != count) {
            rc = ERROR_INVALID_DATA;
            break;
        }
        // These values stand for attributes that are absent. The zeroed rest makes the row free,
        // enabled and in the invalid state until validation has seen it.
        SequenceEntry e{};
        e.svial = e.evial = e.vinjs = 1;
        e.ivolume = 10;
        e.disabled = IsTrue(enc, XML_FindAttr(item, "disabled")) ? 1 : 0;
        ReadUnsigned(enc, item, "svial", &e.svial);
        ReadUnsigned(enc, item, "evial", &e.evial);
        ReadUnsigned(enc, item, "vinjs", &e.vinjs);
        char volume[64];
        if (XML_GetAttrValue(enc, XML_FindAttr(item, "ivolume"), volume, sizeof volume) == 1)
            e.ivolume = static_cast<double>(UTL_ParseDoubleA(volume, '.'));
        if ((rc = ReadWide(enc, item, "samid", e.samid, SEQ_SAMID_LEN)) != ERROR_SUCCESS ||
            (rc = ReadWide(enc, item, "samdescr", e.samdescr, SEQ_SAMDESCR_LEN)) != ERROR_SUCCESS ||
            (rc = ReadWide(enc, item, "fname", e.fname, SEQ_FNAME_LEN)) != ERROR_SUCCESS ||
            (rc = ReadWide(enc, item, "metname", e.metname, SEQ_METNAME_LEN)) != ERROR_SUCCESS)
            break;
        ReadUnsigned(enc, item, "smode", &e.smode);
        // An invalid row is not a read error: it is stored with its error number so the user can
        // correct it. The result is ignored for that reason.
        SEQ_ValidateEntry(seq, &e, -1);
        if (!InsertCopy(seq->entries, UINT32_MAX, &e)) {
            rc = ERROR_OUTOFMEMORY;
            break;
        }
        ++count;
    }
    // Runs after a failed read too, so that the rows kept so far leave the valid state for ready
    // like those of a whole file.
    SEQ_UpdateAllStates(seq);
    return rc;
}

// Lock, state and error are not written. They belong to a run, and reading the file works them out
// afresh through validation.
int SEQ_WriteXml(const char* encoding, XmlElementList* doc, const SequenceRecord* seq) {
    if (!doc || !seq) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* root = nullptr;
    if (int rc = XML_AddElement(enc, doc, &root, "Sequences", nullptr)) return rc;
    XML_AddElement(enc, &root->children, nullptr, "ErrorAutoSkip", seq->ErrorAutoSkip ? "True" : "False");
    XmlElement* table = nullptr;
    if (int rc = XML_AddElement(enc, &root->children, &table, "SequenceTable", nullptr)) return rc;
    const uint32_t n = seq->entries ? LST_Count(seq->entries) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const SequenceEntry* e = EntryAt(seq, i);
        if (!e) return ERROR_INVALID_DATA;
        char text[64];
        PLT_snprintf(text, sizeof text, "%u", i);
        XmlElement* item = nullptr;
        if (int rc = XML_AddElement(enc, &table->children, &item, "SequenceItem", text)) return rc;
        auto number = [&](const char* name, uint32_t v) {
            PLT_snprintf(text, sizeof text, "%u", v);
            return XML_AddAttr(enc, &item->attrs, name, text);
        };
        auto wide = [&](const char* name, const wchar_t* v, size_t size) {
            // A row is a fixed record: never read past its field.
            std::wstring bounded(v, wcsnlen(v, size - 1));
            return XML_AddAttrW(enc, &item->attrs, name, bounded.c_str());
        };
        int rc = XML_AddAttr(enc, &item->attrs, "disabled", e->disabled ? "True" : "False");
        if (!rc) rc = number("svial", e->svial);
        if (!rc) rc = number("evial", e->evial);
        if (!rc) rc = number("vinjs", e->vinjs);
        if (!rc) {
            // %g keeps six significant digits, so 12.3456789 is stored as 12.3457. SEQ_ReadXml
            // parses the text with '.' as the decimal point.
            UTL_SprintfDotA(text, sizeof text, "%g", e->ivolume);
            rc = XML_AddAttr(enc, &item->attrs, "ivolume", text);
        }
        if (!rc) rc = wide("samid", e->samid, SEQ_SAMID_LEN);
        if (!rc) rc = wide("samdescr", e->samdescr, SEQ_SAMDESCR_LEN);
        if (!rc) rc = wide("fname", e->fname, SEQ_FNAME_LEN);
        if (!rc) rc = wide("metname", e->metname, SEQ_METNAME_LEN);
        if (!rc) rc = number("smode", e->smode);
        if (rc) return rc;
    }
    return ERROR_SUCCESS;
}

int SEQ_Load(const wchar_t* path, SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    CNumericLocaleScope numeric;
    ParsedDocument parsed;
    const char* encoding = nullptr;
    if (int rc = XML_LoadFile(path, &parsed.doc, &encoding)) return rc;

    // Read into a scratch record bound like the live one (validation needs
    // the methods folder), so a damaged file costs the user nothing.
    auto scratch = std::make_unique<SequenceRecord>();
    if (int rc = SEQ_Init(scratch.get())) {
        SEQ_Free(scratch.get());
        return rc;
    }
    SEQ_Bind(scratch.get(), seq->notifyWnd, seq->notifyMsg, seq->method, seq->methodsFolder);
    int rc = SEQ_ReadXml(Enc(encoding), &parsed.doc, scratch.get());
    if (rc == ERROR_SUCCESS) {
        // Called only now because it stops a running sequence and drops the live rows; a file that
        // fails to read does neither.
        SEQ_New(seq);
        // The lists are exchanged, not copied. The scratch record takes the emptied old list, and
        // SEQ_Free below destroys it, so each list has exactly one owner at the end.
        ItemList* old = seq->entries;
        seq->entries = scratch->entries;
        scratch->entries = old;
        seq->ErrorAutoSkip = scratch->ErrorAutoSkip;
        if (seq->path != path) UTL_CopyFieldW(seq->path, SEQ_PATH_LEN, path);
        seq->modified = 0;
    }
    SEQ_Free(scratch.get());
    return rc;
}

int SEQ_Save(const wchar_t* path, SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    CNumericLocaleScope numeric;
    ParsedDocument built;
    if (int rc = SEQ_WriteXml("UTF-8", &built.doc, seq)) return rc;
    if (int rc = MTH_SaveXmlDocument(path, &built.doc, SEQ_XmlComment)) return rc;
    // When the caller passes the record's own path field, the copy onto itself is left out. A
    // failed save has returned before this point, so the modified flag still shows unsaved work.
    if (seq->path != path) UTL_CopyFieldW(seq->path, SEQ_PATH_LEN, path);
    seq->modified = 0;
    return ERROR_SUCCESS;
}

// ---- Editing ----------------------------------------------------------------------------------------

int SEQ_InsertEntry(SequenceRecord* seq, uint32_t index) {
    if (!seq || !seq->entries) return 0;
    const uint32_t count = LST_Count(seq->entries);
    SequenceEntry e{};
    if (count > 0) {
        // Appending takes the last row even when it is locked, so rows can be added behind a
        // running one. If the last row covers vial 4 to 4, the copy starts at 5 and
        // SEQ_ValidateEntry lifts its end vial to 5 as well, provided the checks before the vials
        // pass and the range allows it.
        const bool append = index >= count;
        const SequenceEntry* src = EntryAt(seq, append ? count - 1 : index);
        if (!src) return 0;
        if (!append && LoadLock(src) != SEQLOCK_FREE) return 0;
        std::memcpy(&e, src, sizeof e);
        if (append) ++e.svial;
    } else {
        e.svial = e.evial = e.vinjs = 1;
        e.ivolume = 0;
        UTL_CopyFieldW(e.samid, SEQ_SAMID_LEN, L"sample");
        UTL_CopyFieldW(e.fname, SEQ_FNAME_LEN, L"%i_%2V_%2I_%C");
        if (seq->method && seq->method->path[0]) {
            // If the method's path cannot be made relative to the methods folder, the name stays
            // empty and validation decides on the row.
            wchar_t relative[MAX_PATH];
            if (UTL_MakeRelativePath(seq->methodsFolder, seq->method->path, relative) == 0)
                UTL_CopyFieldW(e.metname, SEQ_METNAME_LEN, relative);
        }
        e.smode = SEQMODE_TEST;
    }
    // The source may be locked or already done, and the copy must not inherit that. It has to be
    // free before SEQ_UpdateEntryState, which makes only free rows ready.
    e.lock = SEQLOCK_FREE;
    e.state = SEQST_INVALID;
    e.error = SEQERR_NONE;
    SEQ_ValidateEntry(seq, &e, -1);
    SEQ_UpdateEntryState(&e, LoadRunFlag(seq) == 1);
    if (!InsertCopy(seq->entries, index, &e)) return 0;
    seq->modified = 1;
    return 1;
}

int SEQ_RemoveEntry(SequenceRecord* seq, uint32_t index) {
    const SequenceEntry* e = EntryAt(seq, index);
    // EntryAt covers a null record and a bad index. The lock test keeps the runner's current node
    // from being freed under it.
    if (!e || LoadLock(e) != SEQLOCK_FREE) return 0;
    if (!LST_RemoveAt(seq->entries, index)) return 0;
    seq->modified = 1;
    return 1;
}

int SEQ_RemoveAll(SequenceRecord* seq) {
    if (!seq || !seq->entries || LST_Count(seq->entries) == 0) return 0;
    // Goes from the end so that a removal does not shift rows still to be visited. With rows 0 to
    // 3 and row 1 locked, it removes 3, 2 and 0, and the locked row becomes row 0.
    for (uint32_t i = LST_Count(seq->entries); i-- > 0;) {
        const SequenceEntry* e = EntryAt(seq, i);
        if (e && LoadLock(e) == SEQLOCK_FREE) LST_RemoveAt(seq->entries, i);
    }
    seq->modified = 1;
    return 1;
}

int SEQ_MoveEntry(SequenceRecord* seq, uint32_t index, int down) {
    if (!seq || !seq->entries) return 0;
    if (!down && index == 0) return 0;
    // For the last row moving down, other equals the count and EntryAt returns null, so nothing
    // moves. Index 0 moving up was refused above, before the subtraction could wrap.
    const uint32_t other = down ? index + 1 : index - 1;
    SequenceEntry* a = EntryAt(seq, index);
    SequenceEntry* b = EntryAt(seq, other);
    if (!a || !b || LoadLock(a) != SEQLOCK_FREE || LoadLock(b) != SEQLOCK_FREE) return 0;
    // The contents change places while the nodes stay where they are. A pointer held to either row
    // therefore shows the other row's data afterwards.
    SequenceEntry t;
    std::memcpy(&t, a, sizeof t);
    std::memcpy(a, b, sizeof t);
    std::memcpy(b, &t, sizeof t);
    seq->modified = 1;
    return 1;
}

// ---- Queries ------------------------------------------------------------------------------------------

uint32_t SEQ_GetCount(const SequenceRecord* seq) {
    return seq && seq->entries ? LST_Count(seq->entries) : 0;
}

int32_t SEQ_IsEntryLocked(const SequenceRecord* seq, uint32_t index) {
    const SequenceEntry* e = EntryAt(seq, index);
    return e ? LoadLock(e) : 1;
}

// Lock, state and error are left out, so progress of a run does not count as a difference. The
// texts are compared only up to their terminator, so leftovers behind it do not matter, as they
// would with memcmp. The null cases are not symmetric: a null b differs from a given a, but a null
// a gives 0 whatever b is.
int SEQ_CompareEntries(const SequenceEntry* a, const SequenceEntry* b) {
    if (!a) return 0;
    if (!b) return 1;
    return a->disabled != b->disabled || a->svial != b->svial || a->evial != b->evial || a->vinjs != b->vinjs ||
           a->ivolume != b->ivolume || std::wcsncmp(a->samid, b->samid, SEQ_SAMID_LEN) != 0 ||
           std::wcsncmp(a->samdescr, b->samdescr, SEQ_SAMDESCR_LEN) != 0 ||
           std::wcsncmp(a->fname, b->fname, SEQ_FNAME_LEN) != 0 ||
           std::wcsncmp(a->metname, b->metname, SEQ_METNAME_LEN) != 0 || a->smode != b->smode;
}

// Vials 3 to 5 with 2 injections each give (5 - 3 + 1) x 2 = 6; an end vial below the start gives
// 0. The largest product, 2^32 x (2^32 - 1), still fits 64 bits, so the limit is tested on the
// true value.
uint32_t SEQ_EntryInjections(const SequenceEntry* entry) {
    if (!entry || entry->evial < entry->svial) return 0;
    // A damaged file may hold absurd counts; saturate rather than wrap to a
    // small number.
    const uint64_t n = (static_cast<uint64_t>(entry->evial) - entry->svial + 1) * entry->vinjs;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// The total includes the disabled rows, so a caller subtracts *ofDisabled to get what will run.
// Both sums are 64 bits wide and limited separately at the end.
uint32_t SEQ_CountInjections(const SequenceRecord* seq, uint32_t* ofDisabled) {
    uint64_t all = 0, disabled = 0;
    const uint32_t n = SEQ_GetCount(seq);
    for (uint32_t i = 0; i < n; ++i) {
        const SequenceEntry* e = EntryAt(seq, i);
        if (!e) continue;
        const uint32_t k = SEQ_EntryInjections(e);
        all += k;
        if (e->disabled) disabled += k;
    }
    if (ofDisabled) *ofDisabled = disabled > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(disabled);
    return all > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(all);
}

// ---- Validation and states ----------------------------------------------------------------------------

int SEQ_QueryAutosamplerRange(const DeviceList* devices, AutosamplerRange* range) {
    if (!devices || !range || !devices->items) return 0;
    for (int32_t i = 0; i < devices->count; ++i) {
        DeviceContext* dev = devices->items[i];
        if (!dev || !(dev->typeMask & DEVT_AUTOSAMPLER) || !dev->ops.OpAsInfo) continue;
        // Drivers know only that the record starts with the two vials; give
        // them room in case one fills more of its own record.
        uint32_t record[32] = {range->first, range->last};
        if (dev->ops.OpAsInfo(dev, record) == 0) {
            range->first = record[0];
            range->last = record[1];
            return 1;
        }
    }
    return 0;
}

int SEQ_CheckMethodFile(const wchar_t* path, MethodRecord* copy, AutosamplerRange* range) {
    auto method = std::make_unique<MethodRecord>();
    MTH_Init(method.get());
    int rc = ERROR_SUCCESS;
    if (MTH_Load(path, method.get(), 0xFFFF) != 0) rc = SEQERR_METHOD;
    else if (!method->analysis.AutostopEnable) rc = SEQERR_AUTOSTOP;
    if (rc == ERROR_SUCCESS) {
        if (range) SEQ_QueryAutosamplerRange(&method->devices, range);
        if (copy) {
            // The contents change owner by a byte copy, and the return skips MTH_Clear because
            // both records now refer to the same inner data. Clearing here would leave the caller
            // with released pointers. On an error copy is not touched.
            std::memcpy(static_cast<void*>(copy), method.get(), sizeof *copy);
            return ERROR_SUCCESS;
        }
    }
    MTH_Clear(method.get());
    return rc;
}

int SEQ_MakeMethodPath(const SequenceRecord* seq, const wchar_t* metname, wchar_t* out) {
    if (!seq || !metname || !out) return ERROR_INVALID_HANDLE;
    // SEQ_ValidateEntry terminates only the sample id and the file-name template, so the length of
    // metname is bounded here.
    std::wstring name(metname, wcsnlen(metname, SEQ_METNAME_LEN - 1));
    // Windows writes sub-folders of the methods folder with '\'; here they
    // are folders too. Absolute and drive paths stay text.
    const bool driveOrShare = (name.size() > 1 && name[1] == L':') || name.starts_with(L"\\\\");
    // "sub\a" becomes "sub/a", while "C:\a" and "\\host\a" stay as they are. A name that already
    // holds '/' is also left alone, so a backslash in it remains part of a file name.
    if (!driveOrShare && name.find(L'/') == std::wstring::npos)
        for (wchar_t& c : name)
            if (c == L'\\') c = L'/';
    // One element longer than the copied text may be, leaving room for the separator. An empty
    // folder gets none, because a separator alone would name the root.
    wchar_t folder[MAX_PATH + 1];
    UTL_CopyFieldW(folder, MAX_PATH, seq->methodsFolder);
    if (folder[0]) UTL_AddBackslash(folder);
    return UTL_MakeAbsolutePath(folder, name.c_str(), out);
}

// The checks run in a fixed order and the first failure sets the error, so a row shows one error
// at a time. Every call that gets past the two names loads the method file. The state is
// overwritten whatever it was, so a row that was done becomes valid again.
int SEQ_ValidateEntry(SequenceRecord* seq, SequenceEntry* entry, int which) {
    if (!seq || !entry) return 0;
    auto invalid = [entry](uint32_t error) {
        entry->error = error;
        entry->state = SEQST_INVALID;
        return 0;
    };
    entry->samid[SEQ_SAMID_LEN - 1] = L'\0';
    entry->fname[SEQ_FNAME_LEN - 1] = L'\0';
    if (!UTL_IsValidFileName(entry->samid)) return invalid(SEQERR_SAMPLEID);
    if (!UTL_IsValidFileName(entry->fname)) return invalid(SEQERR_FILENAME);
    wchar_t path[MAX_PATH];
    if (SEQ_MakeMethodPath(seq, entry->metname, path) != 0) return invalid(SEQERR_METHOD);
    // This range holds when the method has no autosampler that answers; otherwise the query
    // replaces it.
    AutosamplerRange range{0, 999999};
    if (int rc = SEQ_CheckMethodFile(path, nullptr, &range)) return invalid(static_cast<uint32_t>(rc));
    auto fit = [&range](uint32_t& v) {
        if (v < range.first) v = range.first;
        else if (v > range.last) v = range.last;
    };
    fit(entry->svial);
    fit(entry->evial);
    // Follows the fitting, so whichever vial is copied is already in range. With start 5 and end
    // 3, which = 3 makes both 3, and any other value makes both 5.
    if (entry->evial < entry->svial) {
        if (which == 3) entry->svial = entry->evial;
        else entry->evial = entry->svial;
    }
    entry->state = SEQST_VALID;
    return 1;
}

// Does not stop at the first invalid row, because each row needs its own state and error. An empty
// list counts as valid.
int SEQ_ValidateAll(SequenceRecord* seq) {
    if (!seq) return 0;
    int all = 1;
    const uint32_t n = SEQ_GetCount(seq);
    for (uint32_t i = 0; i < n; ++i)
        if (SequenceEntry* e = EntryAt(seq, i))
            if (!SEQ_ValidateEntry(seq, e, -1)) all = 0;
    return all;
}

// A free row that is valid and enabled becomes ready and loses its error; a disabled one stays
// valid. A free or locked row still marked running becomes an aborted one once no runner is there.
int SEQ_UpdateEntryState(SequenceEntry* entry, int runnerRunning) {
    if (!entry) return ERROR_INVALID_HANDLE;
    std::atomic_ref<uint32_t> state(entry->state);
    if (LoadLock(entry) == SEQLOCK_FREE) {
        if (state.load() == SEQST_VALID && !entry->disabled) {
            state.store(SEQST_READY);
            entry->error = SEQERR_NONE;
        } else if (state.load() == SEQST_RUNNING && !runnerRunning) {
            state.store(SEQST_ERROR);
            entry->error = SEQERR_ABORTED;
        }
    } else if (state.load() <= SEQST_RUNNING && !runnerRunning) {
        // Relies on the order of the SEQST_ values: 0 to 3 are unfinished, while done, ignored and
        // error rows keep their outcome. An error number already recorded is more exact than
        // "aborted" and is kept.
        state.store(SEQST_ERROR);
        if (entry->error == SEQERR_NONE) entry->error = SEQERR_ABORTED;
    }
    return ERROR_SUCCESS;
}

int SEQ_UpdateAllStates(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    const int running = LoadRunFlag(seq) == 1;
    const uint32_t n = SEQ_GetCount(seq);
    for (uint32_t i = 0; i < n; ++i)
        if (SequenceEntry* e = EntryAt(seq, i)) SEQ_UpdateEntryState(e, running);
    return ERROR_SUCCESS;
}

int SEQ_Reset(SequenceRecord* seq) {
    if (!seq) return ERROR_INVALID_HANDLE;
    if (LoadRunFlag(seq) == 1) return ERROR_INVALID_STATE;  // runs: no reset now
    const uint32_t n = SEQ_GetCount(seq);
    for (uint32_t i = 0; i < n; ++i) {
        SequenceEntry* e = EntryAt(seq, i);
        if (!e) continue;
        // The lock must be released before the state update. A row still marked as passed would be
        // valid after the check but count as unfinished without a runner, and so end as aborted
        // instead of ready.
        std::atomic_ref<int32_t>(e->lock).store(SEQLOCK_FREE);
        SEQ_ValidateEntry(seq, e, -1);
        SEQ_UpdateEntryState(e, 0);
    }
    seq->runnerState = 0;
    seq->status = 0;
    seq->statDone = seq->statFailed = seq->statIgnored = 0;
    return ERROR_SUCCESS;
}
