/*
 * Manages the method record in memory and as an XML file: it initialises, clears, copies,
 * compares, checks, loads and saves it, with MTHS_ flags choosing the sections a call handles. A
 * load parses the file into a document, reads the flagged sections from it and then updates the
 * record; a save builds a document in memory first and writes it through MTH_SaveXmlDocument. The
 * modified flag ties these together: clearing the record or copying a differing section sets it, a
 * successful load or save clears it. The path is shared between threads, so it is written through
 * SetPath and read through MTH_GetPath under one lock. Most functions return Windows error numbers
 * with 0 for success, but several small helpers return 1 for success and 0 for failure.
 */
#include "model/method.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <string>
#include <utility>

#include "devices/device_list.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/xml.h"
#include "model/control_validation.h"
#include "model/processes.h"
#include "model/xml_file_scope.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

using model_xml::ParsedDocument;

const char* Enc(const char* encoding) { return encoding ? encoding : "UTF-8"; }
// These are the words ExactlyTrue compares against, case included. Writing "true" here would make
// saved options load as off.
const char* Bool(int32_t on) { return on ? "True" : "False"; }

// The result is malloc'd and the caller frees it. Null comes back both for a null text and when
// memory runs out, so a caller that must tell them apart tests the source first, as
// MTH_CopyNameDescr does. The count includes the terminator: "abc" copies 4 characters.
wchar_t* DupWide(const wchar_t* text) {
    if (!text) return nullptr;
    const size_t n = std::wcslen(text) + 1;
    auto* copy = static_cast<wchar_t*>(std::malloc(n * sizeof(wchar_t)));
    if (copy) std::wmemcpy(copy, text, n);
    return copy;
}

// The path is written by the user-interface thread (loading, saving,
// clearing) and read by the sequence runner to see whether a row's method
// is already the station's: both sides go through this lock.
std::mutex g_pathLock;

// Saving a method under its own path passes method->path itself; the pointer test then returns
// early instead of copying the field onto itself. The lock is not recursive, so a caller must not
// hold it already.
void SetPath(MethodRecord* method, const wchar_t* path) {
    if (method->path == path) return;
    std::lock_guard<std::mutex> hold(g_pathLock);
    UTL_CopyFieldW(method->path, MTH_PATH_LEN, path);
}

// Only the exact text "True" counts as on; "true", "1" or a failed read all give off. Eight bytes
// are enough, because a text that does not fit cannot equal "True" anyway.
bool ExactlyTrue(const char* encoding, XmlElement* element) {
    char text[8];
    return XML_GetText(encoding, element, text, sizeof text) == 1 && std::strcmp(text, "True") == 0;
}

// The sections a load has read, held apart from the live record until every
// reader has succeeded.
struct StagedSections {
    // Each flag is set only after its reader succeeded, and tells the commit in MTH_Load which
    // sections to take over. A section left false keeps its old value in the method.
    bool name = false, analysis = false, devices = false, control = false, others = false;
    NameDescr info{};
    AnalysisSettings settings{};
    DeviceList list{0, nullptr};
    ControlConfig config{};
    OthersSettings options{};

    StagedSections() = default;
    // Copying is forbidden because two copies would hold the same pointers and both destructors
    // would free them.
    StagedSections(const StagedSections&) = delete;
    StagedSections& operator=(const StagedSections&) = delete;
    // Runs on every way out of a load. After a failure it frees what was read so far; after the
    // commit it frees the method's former texts, devices and control configuration, which were
    // swapped in here.
    ~StagedSections() {
        MTH_FreeNameDescr(&info);
        DEV_ClearList(&list);
        CTL_Clear(&config, 0);
    }
};

}  // namespace

// ---- Name and description ---------------------------------------------------------------

int MTH_FreeNameDescr(NameDescr* info) {
    // Both pointers must be null or come from malloc, so a record has to be zeroed before its
    // first use. They are set to null afterwards, which makes a second call harmless.
    if (!info) return 0;
    std::free(info->name);
    std::free(info->description);
    info->name = nullptr;
    info->description = nullptr;
    info->reserved = 0;
    return 1;
}

int MTH_InitNameDescr(NameDescr* info) {
    if (!info) return 0;
    MTH_FreeNameDescr(info);
    // Falls back to the English word when the translation is missing or empty, so the name has at
    // least one character and the capital below has a letter to work on.
    const wchar_t* noname = TR_GetTextW(L"noname");
    info->name = DupWide(noname && *noname ? noname : L"noname");
    info->description = DupWide(L"");
    // A failure of either copy frees the other, so the caller gets both texts or none.
    if (!info->name || !info->description) {
        MTH_FreeNameDescr(info);
        return 0;
    }
    // The capital is set in the record's own copy, which leaves the translation's text unchanged.
    info->name[0] = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(info->name[0])));
    return 1;
}

// Both copies are made before the target's texts are freed, so running out of memory leaves the
// target as it was. A null text in the source becomes null in the target.
int MTH_CopyNameDescr(const NameDescr* from, NameDescr* to) {
    if (!from || !to) return ERROR_INVALID_HANDLE;
    if (from == to) return ERROR_SUCCESS;
    wchar_t* name = nullptr;
    wchar_t* description = nullptr;
    if (from->name && !(name = DupWide(from->name))) return ERROR_OUTOFMEMORY;
    if (from->description && !(description = DupWide(from->description))) {
        std::free(name);
        return ERROR_OUTOFMEMORY;
    }
    MTH_FreeNameDescr(to);
    to->name = name;
    to->description = description;
    return ERROR_SUCCESS;
}

// A null record counts as different, so a caller that cannot compare treats the texts as changed.
int MTH_NameDescrDiffer(const NameDescr* a, const NameDescr* b) {
    if (!a || !b) return 1;
    auto differs = [](const wchar_t* x, const wchar_t* y) { return x && (!y || std::wcscmp(x, y) != 0); };
    return differs(a->name, b->name) || differs(a->description, b->description) ? 1 : 0;
}

// Reads both texts into locals and replaces the record's texts only when both have succeeded; on
// an error info keeps its old ones. An element that is absent leaves its text null, while an empty
// element gives an empty text.
int MTH_ReadNameXml(const char* encoding, XmlElement* root, NameDescr* info) {
    if (!root || !info) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    wchar_t* texts[2] = {nullptr, nullptr};
    const char* names[2] = {"Name", "Description"};
    for (int i = 0; i < 2; ++i) {
        XmlElement* el = XML_FindChild(root, names[i]);
        if (!el) continue;
        const int rc = XML_DupTextW(enc, el, &texts[i]);
        // A result of 1 without a text is handled like -2, as a failed allocation. Both slots can
        // be freed at either pass, since one not yet filled is null.
        if (rc == -2 || (rc == 1 && !texts[i])) {
            std::free(texts[0]);
            std::free(texts[1]);
            return ERROR_OUTOFMEMORY;
        }
        // An element written without text ("<Description/>") stands for an
        // empty text, as the writer makes it from one.
        if (rc == -1) {
            texts[i] = DupWide(L"");
            if (!texts[i]) {
                // Only the first slot can hold a text here: the second is either not reached yet
                // or is the one whose allocation just failed.
                std::free(texts[0]);
                return ERROR_OUTOFMEMORY;
            }
        }
    }
    MTH_FreeNameDescr(info);
    info->name = texts[0];
    info->description = texts[1];
    return ERROR_SUCCESS;
}

int MTH_WriteNameXml(const char* encoding, XmlElement* root, const NameDescr* info) {
    if (!root || !info) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    if (int rc = XML_AddElementW(enc, &root->children, nullptr, "Name", info->name)) return rc;
    return XML_AddElementW(enc, &root->children, nullptr, "Description", info->description);
}

// ---- Other options -------------------------------------------------------------------------

int OTH_Clear(OthersSettings* others) {
    if (!others) return 0;
    std::memset(others, 0, sizeof *others);
    return 1;
}

// The record is copied byte by byte, so it must stay free of owned pointers; otherwise two records
// would share one block.
int OTH_Copy(const OthersSettings* from, OthersSettings* to) {
    if (!from || !to) return ERROR_INVALID_HANDLE;
    if (from != to) std::memcpy(to, from, sizeof *to);
    return ERROR_SUCCESS;
}

// The path comparison is bounded by the field length, so a path that fills the field without a
// terminator is not read beyond its end. A null record counts as different.
int OTH_Differ(const OthersSettings* a, const OthersSettings* b) {
    if (!a || !b) return 1;
    return a->Autoinit != b->Autoinit || a->PrepareAfterStop != b->PrepareAfterStop ||
                   a->BackgroundPlotIndex != b->BackgroundPlotIndex ||
                   std::wcsncmp(a->BackgroundPlotPath, b->BackgroundPlotPath, MTH_PATH_LEN) != 0
               ? 1
               : 0;
}

int OTH_ReadXml(const char* encoding, XmlElement* root, OthersSettings* others) {
    if (!root || !others) return ERROR_INVALID_HANDLE;
    XmlElement* el = XML_FindChild(root, "Others");
    // An absent section is no error and leaves others untouched, so the caller's values stay in
    // force.
    if (!el) return ERROR_SUCCESS;
    const char* enc = Enc(encoding);
    // Starts from zero and is copied out only at the end: a child element that is absent gives
    // off, an empty path or index 0 rather than the old value, and an error return leaves others
    // unchanged.
    OthersSettings read{};
    read.Autoinit = ExactlyTrue(enc, XML_FindChild(el, "Autoinit")) ? 1 : 0;
    read.PrepareAfterStop = ExactlyTrue(enc, XML_FindChild(el, "PrepareAfterStop")) ? 1 : 0;
    if (XmlElement* plot = XML_FindChild(el, "BackgroundPlot")) {
        if (XmlElement* path = XML_FindChild(plot, "Path")) {
            const int rc = XML_GetTextW(enc, path, read.BackgroundPlotPath, MTH_PATH_LEN);
            // A result of -2 rejects the whole section, while other results than 1 merely mean no
            // path. The field is then blanked in case the reader left something in it.
            if (rc == -2) return ERROR_INVALID_DATA;
            if (rc != 1) read.BackgroundPlotPath[0] = L'\0';
        }
        char index[32];
        // strtol stops at the first character that is not a digit, so "3" gives 3 and a text
        // without a number gives 0.
        if (XML_GetText(enc, XML_FindChild(plot, "Index"), index, sizeof index) == 1)
            read.BackgroundPlotIndex = static_cast<int32_t>(std::strtol(index, nullptr, 10));
    }
    std::memcpy(others, &read, sizeof read);
    return ERROR_SUCCESS;
}

int OTH_WriteXml(const char* encoding, XmlElement* root, const OthersSettings* others) {
    if (!root || !others) return ERROR_INVALID_HANDLE;
    const char* enc = Enc(encoding);
    XmlElement* el = nullptr;
    if (int rc = XML_AddElement(enc, &root->children, &el, "Others", nullptr)) return rc;
    if (int rc = XML_AddElement(enc, &el->children, nullptr, "Autoinit", Bool(others->Autoinit))) return rc;
    XmlElement* plot = nullptr;
    if (int rc = XML_AddElement(enc, &el->children, &plot, "BackgroundPlot", nullptr)) return rc;
    wchar_t path[MTH_PATH_LEN];
    UTL_CopyFieldW(path, MTH_PATH_LEN, others->BackgroundPlotPath);
    if (int rc = XML_AddElementW(enc, &plot->children, nullptr, "Path", path)) return rc;
    char index[16];
    PLT_snprintf(index, sizeof index, "%ld", others->BackgroundPlotIndex);
    if (int rc = XML_AddElement(enc, &plot->children, nullptr, "Index", index)) return rc;
    return XML_AddElement(enc, &el->children, nullptr, "PrepareAfterStop", Bool(others->PrepareAfterStop));
}

// ---- Record -----------------------------------------------------------------------------------

int MTH_Clear(MethodRecord* method) {
    if (!method) return ERROR_INVALID_HANDLE;
    MTH_FreeNameDescr(&method->info);
    ANL_ClearSettings(&method->analysis);
    DEV_ClearList(&method->devices);
    CTL_Clear(&method->control, 0);
    OTH_Clear(&method->others);
    RCY_Init(&method->recycle);
    method->state = MSTATE_OFFLINE;
    SetPath(method, nullptr);
    method->modified = 1;
    method->setupPage = 2;
    return ERROR_SUCCESS;
}

// Clears first and then fills in the defaults, so the new record starts without a path and with
// modified set. If the name cannot be allocated, the record stays cleared and the later sections
// get no defaults.
int MTH_Init(MethodRecord* method) {
    if (!method) return ERROR_INVALID_HANDLE;
    MTH_Clear(method);
    if (!MTH_InitNameDescr(&method->info)) return ERROR_OUTOFMEMORY;
    ANL_InitSettings(&method->analysis);
    return CTL_Init(&method->control);
}

// Copies section by section and stops at the first failure; the sections copied before it stay in
// the target. For example, with MTHS_NAME and MTHS_CONTROL and a failing control copy, the target
// already has the new name. The modified flag is only ever set here, never cleared.
int MTH_CopySections(const MethodRecord* from, MethodRecord* to, uint32_t flags, int keepBindings) {
    if (!from || !to) return ERROR_INVALID_HANDLE;
    if (from == to) return ERROR_SUCCESS;
    // The target is flagged before a section is copied, so a copy that fails
    // half-way still leaves it marked as changed.
    auto changed = [to](int differs) {
        if (differs) to->modified = 1;
    };
    // State and setup page are not part of the method file, so copying them does not mark the
    // target as changed.
    if (flags & MTHS_STATE) {
        to->state = from->state;
        to->setupPage = from->setupPage;
    }
    if (flags & MTHS_NAME) {
        changed(MTH_NameDescrDiffer(&from->info, &to->info));
        if (int rc = MTH_CopyNameDescr(&from->info, &to->info)) return rc;
    }
    if (flags & MTHS_ANALYSIS) {
        changed(ANL_CompareSettings(&from->analysis, &to->analysis));
        if (int rc = ANL_CopySettings(&from->analysis, &to->analysis)) return rc;
    }
    // The full device copy takes precedence: with both device flags set, the list is replaced and
    // the preset copy below is skipped.
    if (flags & MTHS_DEVICES) {
        changed(DEV_ListsDiffer(&from->devices, &to->devices));
        if (int rc = DEV_CopyList(&from->devices, &to->devices)) return rc;
    } else if (flags & MTHS_DEVPARAMS) {
        changed(DEV_PresetsDiffer(&from->devices, &to->devices));
        DEV_CopyValuesToPresets(&from->devices, &to->devices);
    }
    if (flags & MTHS_CONTROL) {
        changed(CTL_Differ(&from->control, &to->control));
        if (int rc = CTL_Copy(&from->control, &to->control, keepBindings)) return rc;
    }
    if (flags & MTHS_OTHERS) {
        changed(OTH_Differ(&from->others, &to->others));
        if (int rc = OTH_Copy(&from->others, &to->others)) return rc;
    }
    if (flags & MTHS_RECYCLE) {
        changed(RCY_Differ(&from->recycle, &to->recycle));
        if (int rc = RCY_Copy(&from->recycle, &to->recycle)) return rc;
    }
    return ERROR_SUCCESS;
}

// Returns 1 when the flagged sections pass. The checks form one chain, so only the first problem
// is reported: with no device and an invalid control configuration, the user sees the device
// message alone. An empty device list is a problem only when MTHS_NEEDDEVICE is given together
// with MTHS_DEVICES.
int MTH_CheckRunnable(HWND window, MethodRecord* method, uint32_t flags) {
    if (!method) return 0;
    const wchar_t* problem = nullptr;
    int error = 0;
    if ((flags & MTHS_ANALYSIS) && !ANL_Validate(&method->analysis, &error)) {
        problem = L"Analysis configuration is invalid!\n"
                  L"Please, use \"Method setup > Analysis\" to check automatic filename.";
    } else if ((flags & MTHS_DEVICES) && (flags & MTHS_NEEDDEVICE) && method->devices.count <= 0) {
        problem = L"No device configured yet!\nPlease, use \"Method setup > Devices\" first.";
    } else if ((flags & MTHS_CONTROL) && !CTL_CheckConfig(&method->control, &method->devices, nullptr)) {
        problem = L"Control configuration is invalid!\n"
                  L"Please, use \"Method setup > Control\" to reconfigure control.";
    }
    if (!problem) return 1;
    // Without a window the check is silent and the caller has just the result.
    if (window) {
        // The English message is both the key for the translation and the fallback, so rewording
        // it above also means changing the translation entry.
        const wchar_t* text = TR_GetTextW(problem);
        const wchar_t* caption = TR_GetTextW(L"Warning");
        MessageBoxW(window, text ? text : problem, caption ? caption : L"Warning", MB_OK | MB_ICONEXCLAMATION);
    }
    return 0;
}

// ---- File ---------------------------------------------------------------------------------------

const char* MTH_XmlComment(XmlElement* element, void*) {
    return element && element->name && std::strcmp(element->name, "Method") == 0 ? MTH_FILE_COMMENT : nullptr;
}

// whole-file test: model/method_test.cpp MethodFile.SavingReplacesALinkNeverWritingThroughOne through MTH_Save
int MTH_SaveXmlDocument(const wchar_t* path, XmlElementList* doc, const char* (*comment)(XmlElement*, void*)) {
    if (!doc || !doc->first) return ERROR_BAD_FORMAT;
    if (!path || !*path) return ERROR_FILE_NOT_FOUND;
    // A link at the path is replaced, not followed; a folder, a device or a
    // file the user may not write stays as it is, as opening it for writing
    // would fail.
    PltReplaceFile file;
    // Whatever made Begin fail is reported as file not found, the same result as for an empty
    // path.
    if (file.Begin(path) != 0) return ERROR_FILE_NOT_FOUND;
    const int rc = XML_SaveFile(file.workW().c_str(), doc, nullptr, comment, nullptr);
    // The document was written under the work name; returning before Commit means a failed write
    // does not replace the file at path.
    if (rc != ERROR_SUCCESS) return rc;
    return file.Commit() == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

int MTH_Load(const wchar_t* path, MethodRecord* method, uint32_t flags) {
    if (!method) return ERROR_INVALID_HANDLE;
    // Held until the function returns, so that the section readers convert numbers under the same
    // locale scope that MTH_Save uses when writing them.
    CNumericLocaleScope numeric;
    ParsedDocument parsed;
    const char* encoding = nullptr;
    if (int rc = XML_LoadFile(path, &parsed.doc, &encoding)) return rc;
    const char* enc = Enc(encoding);

    XmlElement* root = XML_GetRoot(&parsed.doc);
    if (root && root->name && std::strcmp(root->name, "Method") == 0) {
        // Every section is read into a scratch record first: a file that
        // fails in its third section must not leave the station's method
        // with two sections of the new file and the rest of the old one.
        StagedSections staged;
        if (flags & MTHS_NAME) {
            if (int rc = MTH_ReadNameXml(enc, root, &staged.info)) return rc;
            staged.name = true;
        }
        if (flags & MTHS_ANALYSIS) {
            if (int rc = ANL_ReadXml(enc, &root->children, &staged.settings)) return rc;
            staged.analysis = true;
        }
        // Without a "Devices" element the method keeps its devices.
        if ((flags & MTHS_DEVICES) && XML_FindChild(root, "Devices")) {
            if (int rc = DEV_ReadDevicesXml(enc, root, &staged.list)) return rc;
            staged.devices = true;
        }
        if (flags & MTHS_CONTROL) {
            if (int rc = CTL_ReadXml(enc, &root->children, &staged.config)) return rc;
            staged.control = true;
        }
        if (flags & MTHS_PROCESSES) {
            if (int rc = PRC_ReadXml(enc, root, &method->others)) return rc;
        }
        // Without an "Others" element the method keeps its other options.
        if ((flags & MTHS_OTHERS) && XML_FindChild(root, "Others")) {
            if (int rc = OTH_ReadXml(enc, root, &staged.options)) return rc;
            staged.others = true;
        }
        // Commit: the old sections go to the scratch record and are freed
        // with it.
        if (staged.name) std::swap(method->info, staged.info);
        // No step of the commit can return an error, so once begun it runs to its end. The
        // settings are copied instead of swapped because the scratch record has nothing to free
        // for them.
        if (staged.analysis) std::memcpy(&method->analysis, &staged.settings, sizeof staged.settings);
        if (staged.devices) std::swap(method->devices, staged.list);
        if (staged.control) std::swap(method->control, staged.config);
        if (staged.others) std::memcpy(&method->others, &staged.options, sizeof staged.options);
    }
    // The failing paths above return before this point, so a failed load keeps the old path and
    // modified flag.
    SetPath(method, path);
    method->modified = 0;
    return ERROR_SUCCESS;
}

// The whole document is built before the file is touched, so a section writer that fails leaves
// the file on disk alone. Sections not flagged are absent from the new file, which replaces the
// old one entirely.
int MTH_Save(const wchar_t* path, MethodRecord* method, uint32_t flags) {
    if (!method) return ERROR_INVALID_HANDLE;
    CNumericLocaleScope numeric;
    ParsedDocument built;
    const char* enc = "UTF-8";
    XmlElement* root = nullptr;
    if (int rc = XML_AddElement(enc, &built.doc, &root, "Method", nullptr)) return rc;
    if (flags & MTHS_NAME)
        if (int rc = MTH_WriteNameXml(enc, root, &method->info)) return rc;
    if (flags & MTHS_ANALYSIS)
        if (int rc = ANL_WriteXml(enc, root, &method->analysis)) return rc;
    if (flags & MTHS_DEVICES)
        if (int rc = DEV_WriteDevicesXml(enc, root, &method->devices)) return rc;
    if (flags & MTHS_CONTROL)
        if (int rc = CTL_WriteXml(enc, &root->children, &method->control)) return rc;
    if (flags & MTHS_PROCESSES)
        if (int rc = PRC_WriteXml(enc, root, &method->others)) return rc;
    if (flags & MTHS_OTHERS)
        if (int rc = OTH_WriteXml(enc, root, &method->others)) return rc;
    if (int rc = MTH_SaveXmlDocument(path, &built.doc, MTH_XmlComment)) return rc;
    // Reached only once the file is in place; after a failed save the record keeps its former path
    // and still counts as modified if it did before.
    SetPath(method, path);
    method->modified = 0;
    return ERROR_SUCCESS;
}

// out must have room for MTH_PATH_LEN characters, since the whole field is copied whatever the
// path's length. The caller gets a copy, so it can use the path after the lock is released while
// another thread changes it.
int MTH_GetPath(const MethodRecord* method, wchar_t* out) {
    if (!method || !out) return 0;
    std::lock_guard<std::mutex> hold(g_pathLock);
    std::wmemcpy(out, method->path, MTH_PATH_LEN);
    out[MTH_PATH_LEN - 1] = L'\0';
    return 1;
}
