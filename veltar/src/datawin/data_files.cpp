/*
 * Lets the user choose, preview, load and save measured-data files, and asks the questions that go
 * with it. Both open operations share one dialog setup whose hook redraws a thumbnail of the file
 * whenever the selection changes; the chosen files are then read into records and, for a multiple
 * selection, added to a data set. Open and save dialogs share one remembered folder: it is seeded
 * before a dialog runs and replaced after the user confirms. The hook may exchange the file-name
 * buffer while the dialog is open, so the open operations fetch it again from the dialog record
 * before using or freeing it.
 */
#include "datawin/data_files.h"

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "datawin/plot_helpers.h"
#include "devices/device_messages.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/translate_ui.h"
#include "model/audit_trail.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Counted in characters with the terminating NUL. The save dialog writes straight into md->path
// with this size, so that field must not be smaller.
constexpr int kPathChars = 260;
// The characters a proposed name is cut at (the Windows set without '*', so
// that names stay portable).
constexpr wchar_t kInvalidNameChars[] = L"<>\\/?:|\"";

// Empty means that no folder has been set yet. It lasts for the life of the process and is not
// stored in the settings here.
wchar_t g_dataFolder[kPathChars];

// Shows the wait cursor while it lives.
class WaitCursor {
public:
    // SetCursor returns the cursor it replaces, and the destructor puts that one back, so nested
    // scopes unwind correctly. Copying is disabled because a copy would restore the cursor a
    // second time.
    WaitCursor() : previous_(SetCursor(LoadCursorW(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(previous_); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    HCURSOR previous_;
};

// The caller's folder counts only while none is remembered; after a confirmed dialog it is ignored
// until DFL_ResetDataFolder.
void FillDataFolder(const wchar_t* initialFolder) {
    if (g_dataFolder[0] == 0 && initialFolder != nullptr) UTL_CopyTextW(g_dataFolder, kPathChars, initialFolder);
}

// Relies on the file dialog making the chosen folder the current directory, so OFN_NOCHANGEDIR
// must not be added to the flags of either dialog. A result of 0 is a failure and one of 260 or
// more means that the path did not fit; in both cases the old folder stays.
void StoreDataFolder() {
    wchar_t folder[kPathChars];
    DWORD n = GetCurrentDirectoryW(kPathChars, folder);
    if (n > 0 && n < static_cast<DWORD>(kPathChars)) UTL_CopyTextW(g_dataFolder, kPathChars, folder);
}

// The open dialog's record, shared by the single and multiple selection.
void SetupOpenDialog(OPENFILENAMEW* ofn, HINSTANCE instance, HWND owner, wchar_t* buffer, DWORD size,
                     const wchar_t* filter, DWORD extraFlags) {
    *ofn = OPENFILENAMEW{};
    ofn->lStructSize = sizeof(OPENFILENAMEW);
    ofn->hwndOwner = owner;
    ofn->hInstance = instance;
    ofn->lpstrFilter = filter;
    ofn->nFilterIndex = 1;
    // Must come from calloc, because the hook may free it and put a larger block in its place. The
    // caller's own pointer may then be stale.
    ofn->lpstrFile = buffer;
    ofn->nMaxFile = size;
    ofn->lpstrInitialDir = g_dataFolder[0] != 0 ? g_dataFolder : nullptr;
    ofn->lpstrDefExt = L"ch";
    // Hook and template flags go with lpfnHook and lpTemplateName below. OFN_ENABLESIZING is
    // needed because a dialog with a hook cannot be resized by default; the hook's WM_SIZE case
    // depends on it.
    ofn->Flags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLETEMPLATE | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST |
                 OFN_HIDEREADONLY | OFN_ENABLESIZING | OFN_LONGNAMES | extraFlags;
    // Carries the settings to the hook, which reads its two check boxes from them and writes them
    // back at the end.
    ofn->lCustData = reinterpret_cast<LPARAM>(SET_GetCurrent());
    ofn->lpfnHook = DFL_OpenDialogHookProc;
    ofn->lpTemplateName = MAKEINTRESOURCEW(IDD_DFL_OPENPREVIEW);
}

// Two NULs make a valid empty filter list should the loader add nothing. The loader is given no
// size, so the buffer must be large enough; the callers here use 512 characters.
void LoadDataFilter(HINSTANCE instance, wchar_t* filter) {
    filter[0] = 0;
    filter[1] = 0;
    UTL_LoadFileFilter(instance, DFL_FILTER_DATA, filter, TR_GetTextW);
}

// "No" is the default button, so pressing Enter by reflex changes nothing.
int AskYesNoWarning(HWND owner, const wchar_t* text) {
    return MessageBoxW(owner, text, TR_GetTextW(L"Warning"), MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
}

// "%d.%d.%d %02d:%02d:%02d" of a time stamp.
void FormatInjection(const LocalTimeTz& t, wchar_t* out, size_t size) {
    PLT_swprintf(out, size, L"%d.%d.%d %02d:%02d:%02d", t.time.wDay, t.time.wMonth, t.time.wYear, t.time.wHour,
                 t.time.wMinute, t.time.wSecond);
}

// The order of texts must match that of the five windows. A null window is skipped and a null text
// clears its field.
void SetEditTexts(HWND method, HWND sampleId, HWND sampleDescr, HWND injection, HWND analyst,
                  const wchar_t* const texts[5]) {
    HWND edits[5] = {method, sampleId, sampleDescr, injection, analyst};
    for (int i = 0; i < 5; i++) {
        if (edits[i] != nullptr) SetWindowTextW(edits[i], texts[i] != nullptr ? texts[i] : L"");
    }
}

void SetGraphProp(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, id, value); }

// The preview's file path from the dialog: the first of several quoted names.
void RefreshPreview(HWND hook) {
    // The hook's window is a child of the real file dialog, which is the one that answers CDM
    // messages.
    HWND dialog = GetParent(hook);
    wchar_t path[kPathChars * 2] = {};
    SendMessageW(dialog, CDM_GETFILEPATH, kPathChars * 2, reinterpret_cast<LPARAM>(path));
    const wchar_t* start = path;
    // From "a.ch" "b.ch" with the quotes, start moves to the a and the second quote becomes the
    // end, leaving a.ch. An unquoted path is used as it is.
    if (path[0] == L'"') {
        start = path + 1;
        wchar_t* end = std::wcschr(path + 1, L'"');
        if (end != nullptr) *end = 0;
    }
    DFL_PreviewDataFile(start, IsDlgButtonChecked(hook, IDC_DFL_PREVIEW) == BST_CHECKED,
                        GetDlgItem(hook, IDC_DFL_GRAPH), GetDlgItem(hook, IDC_DFL_METHOD),
                        GetDlgItem(hook, IDC_DFL_SAMPLEID), GetDlgItem(hook, IDC_DFL_SAMPLEDESCR),
                        GetDlgItem(hook, IDC_DFL_INJECTION), GetDlgItem(hook, IDC_DFL_ANALYST),
                        IsDlgButtonChecked(hook, IDC_DFL_SHOWALL) == BST_CHECKED);
}

// Strips the graph down to a small picture without title, legend, grid or axes. The x axis comes
// back in DFL_PreviewDataFile once a file has been read.
void SetupThumbnailGraph(HWND graph) {
    if (graph == nullptr) return;
    SetGraphProp(graph, VSLP_GRAPH_TITLEVISIBLE, 0);
    SetGraphProp(graph, VSLP_GRAPH_MONOCHROME, 0);
    SetGraphProp(graph, VSLP_GRAPH_NOREDUCE, 0);
    SetGraphProp(graph, VSLP_GRAPH_BORDER, 0);
    SetGraphProp(graph, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SetGraphProp(graph, VSLP_GRAPH_MARGIN, 1);
    SetGraphProp(graph, VSLP_GRAPH_AREACOLOR, 0xFFFFFF);
    SetGraphProp(graph, VSLP_GRAPH_LEGEND, 0);
    SetGraphProp(graph, VSLP_GRAPH_XAXIS, 0);
    SetGraphProp(graph, VSLP_GRAPH_YAXIS, 0);
    SetGraphProp(graph, VSLP_GRAPH_XLABELVISIBLE, 0);
    SetGraphProp(graph, VSLP_GRAPH_YLABELVISIBLE, 0);
    SetGraphProp(graph, VSLP_GRAPH_XGRID, 0);
    SetGraphProp(graph, VSLP_GRAPH_YGRID, 0);
    FontSpec font{12, 400, 0, L"Arial"};
    SetGraphProp(graph, VSLP_GRAPH_XNUMFONT, reinterpret_cast<LPARAM>(&font));
}

// The position is in axis units, not pixels: 0, 0 is the middle while both axes run from -1 to 1,
// and the smallest x with the largest y is the upper left corner.
void InsertGraphText(HWND graph, double x, double y, const wchar_t* text, COLORREF color) {
    GraphTextInfo info{};
    info.mask = VSLGT_VISIBLE | VSLGT_DATA | VSLGT_COLOR;
    info.visible = 1;
    info.data.x = x;
    info.data.y = y;
    info.data.text = const_cast<wchar_t*>(text);
    info.data.length = -1;
    info.color = color;
    SendMessageW(graph, VSLM_GRAPH_INSERTTEXT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
}

void HideAxisAndFrame(HWND graph) {
    SetGraphProp(graph, VSLP_GRAPH_XAXIS, 0);
    SetGraphProp(graph, VSLP_GRAPH_ZOOMFRAME, 0);
}

// The two calls are a pair: on when the hook's dialog starts, off when it is destroyed.
void SetReadOnlyEdits(HWND hook, int on) {
    for (int id : {IDC_DFL_SAMPLEID, IDC_DFL_SAMPLEDESCR, IDC_DFL_INJECTION, IDC_DFL_ANALYST}) {
        HWND edit = GetDlgItem(hook, id);
        if (on) {
            UTL_SetReadOnlyEdit(edit);
        } else {
            UTL_ClearReadOnlyEdit(edit);
        }
    }
}

}  // namespace

// Returns the live buffer, not a copy; its text changes with the next confirmed dialog.
const wchar_t* DFL_GetDataFolder() { return g_dataFolder; }

void DFL_ResetDataFolder() { g_dataFolder[0] = 0; }

int DFL_ConfirmEraseAllRows(HWND owner) {
    return AskYesNoWarning(owner, TR_GetTextW(L"Are you sure to erase all rows?")) == IDYES ? 1 : 0;
}

// Returns 1 only when the user was asked and chose to stop. Without ask the box has just an OK
// button and the result is 0. Codes 2 and 23 are the Windows numbers for a missing file and a CRC
// error; every other code is reported as a bad format.
int DFL_ShowLoadError(HWND owner, int code, const wchar_t* path, int ask) {
    const wchar_t* reason = code == 2    ? L"Error loading file. File not found."
                            : code == 23 ? L"Error loading file. Bad CRC."
                                         : L"Error loading file. Bad format.";
    std::wstring text;
    if (path != nullptr) text = PLT_FormatW(L"\"%s\"\n", path);
    text += TR_GetTextW(reason);
    if (!ask) {
        DEV_MessageBox(nullptr, text.c_str(), TR_GetTextW(L"Error"), L"dlgdata", MB_OK | MB_ICONERROR);
        return 0;
    }
    text += L" ";
    text += TR_GetTextW(L"Do you want to continue?");
    int answer = DEV_MessageBox(owner, text.c_str(), TR_GetTextW(L"Error"), L"dlgdata", MB_YESNO | MB_ICONERROR);
    return answer == IDNO ? 1 : 0;
}

int DFL_ShowLoadErrorIfAny(HWND owner, int code, const wchar_t* path, int ask) {
    return code == 0 ? 0 : DFL_ShowLoadError(owner, code, path, ask);
}

// Returns 1 when the file should be skipped and 0 when it should be loaded. Without an owner
// window a match is skipped without a question. The first match decides, so a file already open
// twice still brings up one question.
int DFL_AskIfAlreadyOpen(const DataSet* set, const wchar_t* path, HWND owner) {
    uint32_t n = CH_GetSetCount(set);
    for (uint32_t i = 0; i < n; i++) {
        const MeasData* md = CH_GetFromSet(set, i);
        // Two files may differ only by case on Linux, so paths compare as the
        // file system does.
        if (md == nullptr || !PLT_PathsEqual(md->path, path)) continue;
        if (owner == nullptr) return 1;
        std::wstring text =
            PLT_FormatW(TR_GetTextW(L"File \"%s\" is already opened.\nDo you want to open it again?"), path);
        return AskYesNoWarning(owner, text.c_str()) == IDYES ? 0 : 1;
    }
    return 0;
}

int DFL_IsAlreadyOpen(const DataSet* set, const wchar_t* path, HWND owner) {
    if (set == nullptr || path == nullptr) return 0;
    return DFL_AskIfAlreadyOpen(set, path, owner);
}

// Returns 0 only for an unusable output buffer; a missing sample id gives 1 and an empty name.
// Otherwise "Run:7" becomes "run", and an id that starts with an invalid character becomes the
// translated "noname". An empty id stays empty.
int DFL_ProposeFromSampleId(const wchar_t* sampleId, wchar_t* out, int size) {
    if (out == nullptr || size <= 0) return 0;
    out[0] = 0;
    if (sampleId == nullptr) return 1;
    std::wstring proposal(UTL_FieldViewW(sampleId, ANL_SAMPLEID_LEN));
    size_t bad = proposal.find_first_of(kInvalidNameChars);
    if (bad == 0) {
        UTL_CopyTextW(out, size, TR_GetTextW(L"noname"));
        // The replacement word goes through the same extension check and copy as a real id, but
        // keeps its case.
        proposal = out;
    } else {
        if (bad != std::wstring::npos) proposal.resize(bad);
        for (wchar_t& c : proposal) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    size_t dot = proposal.rfind(L'.');
    // The 5 includes the dot, so extensions of up to four characters go: "Sample.A1" ends as
    // "sample", while "Batch.2024a" keeps its six-character tail. The save dialog then adds its
    // own default extension.
    if (dot != std::wstring::npos && proposal.size() - dot <= 5) proposal.resize(dot);
    UTL_CopyTextW(out, size, proposal);
    return 1;
}

int DFL_ProposeFileName(const MeasData* md, wchar_t* out, int size) {
    if (md == nullptr || out == nullptr || size <= 0) return 0;
    if (md->path[0] != 0) {
        // The record's own path keeps its case; only a short extension goes,
        // so that the dialog puts the default one back.
        std::wstring proposal(UTL_FieldViewW(md->path, CH_PATH_LEN));
        // Only a dot in the file name starts an extension, not one in a folder's name.
        size_t dot = proposal.rfind(L'.');
        size_t slash = proposal.find_last_of(L"/\\");
        // In "/d.1/ab" the tail from the dot is 5 characters long and would be cut without the
        // comparison with the slash, leaving "/d". "/d.1/ab.ch" correctly becomes "/d.1/ab".
        if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash) && proposal.size() - dot <= 5)
            proposal.resize(dot);
        UTL_CopyTextW(out, size, proposal);
        return 1;
    }
    return DFL_ProposeFromSampleId(md->analysis.SampleID, out, size);
}

// Path is both input and output and must hold 260 characters; a null path or a null md leaves out
// that part. The record is read into as it stands, without CH_Init here, so the caller prepares
// it. Returns 1 on success and 0 for a cancelled dialog or an unreadable file.
int DFL_OpenDataFileDlg(HINSTANCE instance, HWND owner, MeasData* md, wchar_t* path, const wchar_t* initialFolder) {
    auto* buffer = static_cast<wchar_t*>(std::calloc(kPathChars, sizeof(wchar_t)));
    if (buffer == nullptr) return 0;
    if (path != nullptr) UTL_CopyTextW(buffer, kPathChars, path);
    FillDataFolder(initialFolder);
    wchar_t filter[512];
    LoadDataFilter(instance, filter);
    OPENFILENAMEW ofn;
    SetupOpenDialog(&ofn, instance, owner, buffer, kPathChars, filter, 0);
    int result = 0;
    if (GetOpenFileNameW(&ofn)) {
        StoreDataFolder();
        // The hook may have grown the buffer.
        buffer = ofn.lpstrFile;
        // Done before the file is read, so path names the chosen file even when loading fails and
        // the result is 0.
        if (path != nullptr) UTL_CopyTextW(path, kPathChars, buffer);
        result = 1;
        if (md != nullptr) {
            int code;
            {
                // The inner block ends the wait cursor before an error box can appear.
                WaitCursor wait;
                code = CH_ReadFile(buffer, md);
            }
            if (code != 0) {
                DFL_ShowLoadError(owner, code, buffer, 0);
                result = 0;
            }
        }
    } else {
        // The hook may have exchanged the buffer before a cancel as well, so the current one is
        // fetched here too; freeing the first pointer could free it twice.
        buffer = ofn.lpstrFile;
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) DFL_ShowTooMuchData(owner);
    }
    std::free(buffer);
    return result;
}

// Returns 1 as soon as the user confirmed the dialog, even if every file was then skipped or
// failed to load; 0 means no set, no memory or no confirmed selection.
int DFL_OpenDataFiles(HINSTANCE instance, HWND owner, DataSet* set, const wchar_t* initialFolder) {
    if (set == nullptr) return 0;
    auto* buffer = static_cast<wchar_t*>(std::calloc(kPathChars, sizeof(wchar_t)));
    if (buffer == nullptr) return 0;
    FillDataFolder(initialFolder);
    wchar_t filter[512];
    LoadDataFilter(instance, filter);
    OPENFILENAMEW ofn;
    SetupOpenDialog(&ofn, instance, owner, buffer, kPathChars, filter, OFN_ALLOWMULTISELECT);
    if (!GetOpenFileNameW(&ofn)) {
        buffer = ofn.lpstrFile;
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL) DFL_ShowTooMuchData(owner);
        std::free(buffer);
        return 0;
    }
    StoreDataFolder();
    buffer = ofn.lpstrFile;
    // Either one full path, or "folder\0name\0name\0\0".
    std::wstring folder;
    std::vector<std::wstring> names;
    // A NUL just before the first file name marks a multiple selection. With the folder C:\d the
    // offset is 5 in both forms: position 4 holds the NUL in a list, but a backslash in the single
    // path C:\d\a.ch.
    if (ofn.nFileOffset > 0 && buffer[ofn.nFileOffset - 1] == 0) {
        folder = buffer;
        // Each step passes one name and its NUL; the second NUL at the end of the list stops the
        // loop.
        for (const wchar_t* p = buffer + ofn.nFileOffset; *p != 0; p += std::wcslen(p) + 1) names.emplace_back(p);
    } else {
        names.emplace_back(buffer);
    }
    // The strings hold copies of all names, so the buffer is no longer needed for loading.
    std::free(buffer);

    WaitCursor wait;
    for (size_t i = 0; i < names.size(); i++) {
        std::wstring path = folder.empty() ? names[i] : folder + DFL_PATH_SEPARATOR + names[i];
        // A file that is already open is passed over and the loop goes on with the next one.
        if (DFL_AskIfAlreadyOpen(set, path.c_str(), owner) != 0) continue;
        MeasData md{};
        CH_Init(&md);
        int code = CH_ReadFile(path.c_str(), &md);
        if (code == 0) {
            CH_AddToSet(set, &md, 0);
            // The local record is released after a successful add too, so the set must not depend
            // on anything that CH_Free releases from md.
            CH_Free(&md);
            continue;
        }
        CH_Free(&md);
        // The question whether to continue makes sense only when files remain. If the second of
        // three fails, 2 < 3 asks; if the third fails, 3 < 3 is false and only the message
        // appears.
        int more = i + 1 < names.size() ? 1 : 0;
        if (DFL_ShowLoadError(owner, code, path.c_str(), more) == 1) break;
    }
    return 1;
}

// Owner and set travel as LPARAM values and are cast back here. Unlike the open dialog, this path
// does not ask whether the file is already open. Returns the result of CH_AddToSet, or 0 when the
// file could not be read.
int DFL_LoadDroppedFile(const wchar_t* path, int /*length*/, LPARAM owner, LPARAM set) {
    auto* dataSet = reinterpret_cast<DataSet*>(set);
    if (path == nullptr || dataSet == nullptr) return 0;
    MeasData md{};
    CH_Init(&md);
    int code = CH_ReadFile(path, &md);
    if (code != 0) {
        CH_Free(&md);
        DFL_ShowLoadError(reinterpret_cast<HWND>(owner), code, path, 0);
        return 0;
    }
    int added = CH_AddToSet(dataSet, &md, 0);
    CH_Free(&md);
    return added;
}

namespace {

// The save dialog shared by the two save operations; 1 and the chosen path
// in path (kPathChars).
int RunSaveDialog(HINSTANCE instance, HWND owner, wchar_t* path) {
    wchar_t filter[512];
    LoadDataFilter(instance, filter);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = owner;
    ofn.hInstance = instance;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = 1;
    // Path holds the proposed name on entry and the chosen one on return. This dialog has no hook,
    // so the buffer remains the caller's and is never exchanged.
    ofn.lpstrFile = path;
    ofn.nMaxFile = kPathChars;
    ofn.lpstrInitialDir = g_dataFolder[0] != 0 ? g_dataFolder : nullptr;
    ofn.lpstrDefExt = L"ch";
    ofn.Flags = OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOREADONLYRETURN | OFN_LONGNAMES;
    // A cancel and a dialog error both end here as 0, and the remembered folder stays unchanged.
    if (!GetSaveFileNameW(&ofn)) return 0;
    StoreDataFolder();
    return 1;
}

}  // namespace

int DFL_SaveDataFileAs(HINSTANCE instance, HWND owner, MeasData* md, const wchar_t* initialFolder) {
    if (md == nullptr) return 0;
    wchar_t proposal[kPathChars];
    // The proposal needs its own buffer because it is derived from md->path, which is overwritten
    // two steps later.
    DFL_ProposeFileName(md, proposal, kPathChars);
    // Saved before the dialog gets md->path as its working buffer; without this copy a cancel
    // would leave the shortened proposal in the record.
    std::wstring previous(UTL_FieldViewW(md->path, CH_PATH_LEN));
    UTL_CopyTextW(md->path, kPathChars, proposal);
    FillDataFolder(initialFolder);
    if (!RunSaveDialog(instance, owner, md->path)) {
        // A cancelled dialog leaves the record as it was.
        UTL_CopyTextW(md->path, kPathChars, previous);
        return 0;
    }
    int code;
    {
        WaitCursor wait;
        code = CH_WriteFile(md->path, md);
    }
    if (code != 0) {
        AUD_MessageBoxF(owner, L"Error saving file %s.", nullptr, nullptr, MB_OK | MB_ICONERROR, md->path);
        return 0;
    }
    return 1;
}

// Saves straight from the method and the acquisition view, with no MeasData record. The name
// therefore comes from the method's sample id, and the first folder from the settings instead of a
// parameter.
int DFL_SaveCurrentAs(HINSTANCE instance, HWND owner, const ProgramSettings* settings, const MethodRecord* method,
                      AcqView* view) {
    if (settings == nullptr || method == nullptr || view == nullptr) return 0;
    wchar_t path[kPathChars];
    DFL_ProposeFromSampleId(method->analysis.SampleID, path, kPathChars);
    FillDataFolder(settings->Data);
    if (!RunSaveDialog(instance, owner, path)) return 0;
    int code;
    {
        WaitCursor wait;
        code = CH_WriteRunFile(path, settings, method, view);
    }
    if (code != 0) {
        TR_ShowErrorCode(owner, TR_GetTextW(L"Error saving file (%lu)."), static_cast<DWORD>(code));
        return 0;
    }
    return 1;
}

// Returns 1 when closing may go on, which includes no record and an unmodified one. Cancel is the
// default button, so the data is not lost by a stray Enter.
int DFL_ConfirmCloseUnsaved(HWND owner, const MeasData* md) {
    if (md == nullptr || !md->modified) return 1;
    std::wstring text = PLT_FormatW(TR_GetTextW(L"Data file \"%s\" is not saved!\nAre you sure to close it?"),
                                    md->path[0] != 0 ? md->path : L"???");
    int answer = MessageBoxW(owner, text.c_str(), TR_GetTextW(L"Warning"), MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2);
    return answer == IDOK ? 1 : 0;
}

int DFL_ShowTooMuchData(HWND owner) {
    return AUD_MessageBox(owner, L"Operation cannot be finished. Too much data!", nullptr, MB_OK | MB_ICONERROR);
}

int DFL_KeepFirstSelection(HWND listView) {
    if (listView == nullptr) return 0;
    int first = static_cast<int>(SendMessageW(listView, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    // Nothing selected counts as success; only a missing list returns 0.
    if (first < 0) return 1;
    LVITEMW item{};
    // The mask limits the change to the selection bit, so focus and other item states stay.
    item.stateMask = LVIS_SELECTED;
    item.state = 0;
    // Each search starts after the given item, so clearing item i does not disturb the next step.
    // With 2, 5 and 7 selected, 2 stays and 5 and 7 are cleared.
    for (int i = static_cast<int>(SendMessageW(listView, LVM_GETNEXTITEM, first, LVNI_SELECTED)); i >= 0;
         i = static_cast<int>(SendMessageW(listView, LVM_GETNEXTITEM, i, LVNI_SELECTED))) {
        SendMessageW(listView, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&item));
    }
    return 1;
}

// Fills graph and fields in one of three ways: blank when the preview is off, a notice when the
// file cannot be read, or the plots with their details. Returns 0 in all three, also for the
// unreadable file; only a missing graph is an error.
int DFL_PreviewDataFile(const wchar_t* path, int preview, HWND graph, HWND method, HWND sampleId, HWND sampleDescr,
                        HWND injection, HWND analyst, int showAll) {
    if (graph == nullptr) return ERROR_INVALID_HANDLE;
    SendMessageW(graph, VSLM_GRAPH_CLEAR, 0, 0);
    const wchar_t* empty[5] = {L"", L"", L"", L"", L""};
    HWND edits[5] = {method, sampleId, sampleDescr, injection, analyst};
    MeasData md{};
    if (!preview) {
        SetEditTexts(method, sampleId, sampleDescr, injection, analyst, empty);
        HideAxisAndFrame(graph);
        SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        SetGraphProp(graph, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    } else if (CH_Init(&md), path == nullptr || CH_ReadFile(path, &md) != 0) {
        // CH_Init has already run on the left of the comma in the condition, so the record can be
        // freed even when path is null and nothing was read.
        CH_Free(&md);
        SetEditTexts(method, sampleId, sampleDescr, injection, analyst, empty);
        // Fixed ranges put the point 0, 0, where the notice goes, in the middle of the empty
        // graph.
        double lo = -1.0, hi = 1.0;
        PSEL_SetAxisRange(graph, VSLG_AXIS_X, &lo, &hi);
        PSEL_SetAxisRange(graph, VSLG_AXIS_Y, &lo, &hi);
        InsertGraphText(graph, 0.0, 0.0, TR_GetTextW(L"Invalid file"), 0xFF8080);
        HideAxisAndFrame(graph);
        SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        SetGraphProp(graph, VSLP_GRAPH_AREACOLOR, 0xFFFFFF);
    } else {
        const PlotSet& ps = md.plotSet;
        // Zero when everything is shown, which also suppresses the note with the counts below.
        uint32_t hidden = showAll ? 0 : CH_CountHiddenPlots(&ps);
        wchar_t inject[64];
        FormatInjection(ps.inject, inject, 64);
        const wchar_t* texts[5] = {md.method.name, md.analysis.SampleID, md.analysis.Description, inject,
                                   md.analysis.Analyst};
        // The edits take: method, sample id, description, injection, analyst.
        SetEditTexts(method, sampleId, sampleDescr, injection, analyst, texts);
        for (uint32_t i = 0; i < ps.plotCount; i++) {
            const PlotRecord& p = ps.plots[i];
            GraphPlotInfo info{};
            info.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_NAME | VSLGP_LINE | VSLGP_MARKER;
            // Hidden plots are inserted too, only marked invisible, so the graph receives every
            // plot of the file.
            info.visible = (showAll || !p.hidden) ? 1 : 0;
            info.data = GraphPlotData{1, p.count, p.x, p.y};
            // The precisions bound the reads, so a label or suffix that fills its field without a
            // NUL is still copied correctly.
            PLT_swprintf(info.name, 256, L"%.*s%.*s", CH_LABEL_LEN, p.label, CH_SUFFIX_LEN, p.suffix);
            info.lineStyle = p.style.lineStyle;
            info.lineColor = p.style.lineColor;
            info.lineWidth = p.style.lineWidth;
            info.markerCode = p.style.pointStyle;
            info.markerLine = p.style.pointBorder;
            info.markerFill = p.style.pointFace;
            info.markerSize = p.style.pointSize;
            SendMessageW(graph, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
        }
        SendMessageW(graph, VSLM_GRAPH_AUTOSCALE, 3, 0x320000);
        SetGraphProp(graph, VSLP_GRAPH_XAXIS, 1);
        SetGraphProp(graph, VSLP_GRAPH_ZOOMFRAME, 1);
        SetGraphProp(graph, VSLP_GRAPH_ZOOMMARGINS, 0x320000);
        if (hidden > 0) {
            double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
            // The ranges are read after the autoscale, because the note belongs in the corner of
            // the final view.
            PSEL_GetAxisRange(graph, VSLG_AXIS_X, &xmin, &xmax);
            PSEL_GetAxisRange(graph, VSLG_AXIS_Y, &ymin, &ymax);
            wchar_t note[48];
            // Visible plots over all plots: five plots with two hidden give "3/5".
            PLT_swprintf(note, 48, L"%lu/%lu", static_cast<unsigned long>(CH_CountVisiblePlots(&ps)),
                         static_cast<unsigned long>(ps.plotCount));
            InsertGraphText(graph, xmin, ymax, note, 0x000000);
        }
        SendMessageW(graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
        SetGraphProp(graph, VSLP_GRAPH_AREACOLOR, 0xFFFFFF);
        // The plot data and texts handed out above point into md, so it is released only after the
        // graph has been filled, scaled and redrawn.
        CH_Free(&md);
    }
    // Runs after all three outcomes and follows the preview switch alone, so the fields stay
    // enabled, though empty, for an unreadable file.
    for (HWND edit : edits) {
        if (edit != nullptr) EnableWindow(edit, preview ? TRUE : FALSE);
    }
    return 0;
}

// Runs the preview part of the open dialog. State is kept in two places: the dialog record as the
// property "OFN" on the parent, and the settings in the hook window's user data.
UINT_PTR CALLBACK DFL_OpenDialogHookProc(HWND hook, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        TR_TranslateDialog(hook);
        auto* ofn = reinterpret_cast<OPENFILENAMEW*>(lParam);
        // Only WM_INITDIALOG receives the dialog record; the selection handler needs it later to
        // enlarge the buffer.
        SetPropW(GetParent(hook), L"OFN", ofn);
        auto* settings = ofn != nullptr ? reinterpret_cast<ProgramSettings*>(ofn->lCustData) : nullptr;
        SetWindowLongPtrW(hook, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(settings));
        // Without settings both boxes start checked.
        CheckDlgButton(hook, IDC_DFL_PREVIEW, settings == nullptr || settings->OpenPreview ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(hook, IDC_DFL_SHOWALL, settings == nullptr || settings->ShowAllPlots ? BST_CHECKED : BST_UNCHECKED);
        SetReadOnlyEdits(hook, 1);
        SetupThumbnailGraph(GetDlgItem(hook, IDC_DFL_GRAPH));
        // Comes last because it reads both check boxes and draws into the graph prepared just
        // above.
        RefreshPreview(hook);
        return TRUE;
    }
    case WM_SIZE:
        UTL_FitWidthToParent(hook, GetDlgItem(hook, IDC_DFL_GROUP));
        UTL_FitWidthToParent(hook, GetDlgItem(hook, IDC_DFL_GRAPH));
        return FALSE;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        if (header == nullptr || header->code != CDN_SELCHANGE) return FALSE;
        HWND dialog = GetParent(hook);
        auto* ofn = static_cast<OPENFILENAMEW*>(GetPropW(dialog, L"OFN"));
        // Called with no buffer, the message only reports the length needed for the current
        // selection.
        LRESULT length = SendMessageW(dialog, CDM_GETFILEPATH, 0, 0);
        // A multiple selection may name more than the buffer holds: grow it
        // ahead of the dialog's own copy.
        if (ofn != nullptr && length > 0 && ofn->nMaxFile < static_cast<DWORD>(length) + kPathChars) {
            std::free(ofn->lpstrFile);
            // The spare 260 characters save a new block for every small change. Starting from 260,
            // a length of 20 gives 280; a later length of 15 needs 275 and keeps the block. The
            // old text is not carried over.
            DWORD size = static_cast<DWORD>(length) + kPathChars;
            ofn->lpstrFile = static_cast<wchar_t*>(std::calloc(size, sizeof(wchar_t)));
            // Size and pointer change together, so a failed allocation leaves a null buffer with a
            // size of 0.
            ofn->nMaxFile = ofn->lpstrFile != nullptr ? size : 0;
        }
        // With the preview off the graph is already blank, so there is no need to read the file.
        if (IsDlgButtonChecked(hook, IDC_DFL_PREVIEW) == BST_CHECKED) RefreshPreview(hook);
        return FALSE;
    }
    case WM_COMMAND:
        // Both boxes lead to a full refresh, which reads their states and the selected path again.
        if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDC_DFL_PREVIEW || LOWORD(wParam) == IDC_DFL_SHOWALL)) {
            RefreshPreview(hook);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY: {
        auto* settings = reinterpret_cast<ProgramSettings*>(GetWindowLongPtrW(hook, GWLP_USERDATA));
        if (settings != nullptr) {
            // WM_DESTROY reaches the parent before its children are destroyed, so the boxes can
            // still be read. The choices are kept after a cancel as well as after OK.
            settings->OpenPreview = IsDlgButtonChecked(hook, IDC_DFL_PREVIEW) == BST_CHECKED ? 1 : 0;
            settings->ShowAllPlots = IsDlgButtonChecked(hook, IDC_DFL_SHOWALL) == BST_CHECKED ? 1 : 0;
        }
        SetReadOnlyEdits(hook, 0);
        // A window property must be removed before its window is gone; this ends the one set in
        // WM_INITDIALOG.
        RemovePropW(GetParent(hook), L"OFN");
        return FALSE;
    }
    default:
        return FALSE;
    }
}
