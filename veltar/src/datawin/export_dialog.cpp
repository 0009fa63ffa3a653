// The export and import commands of the data window. The options dialog is
// one template whose boxes each file type's variant sets, clears and locks
// at start; OK writes the boxes back into the record, so the next export of
// the same record starts from them.
#include "datawin/export_dialog.h"

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "datawin/data_files.h"
#include "foundation/paths.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "model/audit_trail.h"
#include "model/measured_data.h"
#include "model/open_data.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "services/aia_export.h"
#include "services/csw_export.h"
#include "services/mat_tree.h"
#include "services/text_export.h"
#include "services/text_import.h"
#include "veltar/resources/datawin_res.h"
#include "veltar/resources/resource.h"

namespace {

// Ids of the controls in the dialog template, so a changed id there must be changed here too.
// kPlotList is handled as a multiple-selection list (LB_SETSEL, LB_GETSEL) and kPlotOne as a
// single-selection one (LB_SETCURSEL, LB_GETCURSEL); swapping their list styles would break both
// the start selection and the read-back in Accept.
enum : int {
    kMethod = 12,
    kAnalysis = 13,
    kDevices = 14,
    kControl = 15,
    kPlots = 16,
    kPlotList = 17,
    kPlotOne = 18,
    kMarks = 19,
    kUsLocale = 21,
    kRateOn = 23,
    kRate = 24,
    kReplace = 25,
    kHelp = 30,
    kSelectAll = 32,
    kOk = 35,
};

// A section box at start: the bit written into the record and whether the
// user may change it afterwards.
struct Start {
    bool set;
    bool free;
};

// kMarksOff leaves the marks box unticked and locked. kMarksWhenAny asks for a count and an array,
// kMarksByCount for the count alone; with either, the box starts ticked and free when the test
// holds, cleared and locked when it does not.
enum MarksRule { kMarksOff, kMarksWhenAny, kMarksByCount };
// kSelectAllText has a second effect besides the button: Accept reads the method, analysis and
// devices boxes back only for it. A new variant with free section boxes therefore needs this value
// or a change in Accept, or the user's ticks there are lost.
enum SelectAllRule { kNoSelectAll, kSelectAllText, kSelectAllPlots };

// The rules of one dialog variant, read by Init, SelectAll and Accept. The variants are constants
// that live as long as the program, so g_dlg may hold a plain pointer to one.
struct Variant {
    const wchar_t* tag;
    Start method, analysis, devices;
    bool plotsFree;
    int list;                 // kPlotList (all selected) or kPlotOne (first selected)
    MarksRule marks;
    bool usFromRecord;        // else unticked and locked
    bool rateFree;            // else the box is locked
    bool replaceFromRecord;   // else locked
    SelectAllRule selectAll;
};

// The one variant whose section boxes the user may change.
const Variant kTxt{L"TXT", {true, true}, {true, true}, {true, true}, true, kPlotList, kMarksWhenAny, true, true, false,
                   kSelectAllText};
const Variant kSimple{L"SIMPLE TXT", {false, false}, {false, false}, {false, false}, true, kPlotOne, kMarksOff,
                      true, true, false, kNoSelectAll};
const Variant kCswTxt{L"CSW/Clarity TXT", {false, false}, {true, false}, {false, false}, true, kPlotOne, kMarksOff,
                      true, true, false, kNoSelectAll};
const Variant kCswRaw{L"CSW (v1.7) RAW", {false, false}, {true, false}, {false, false}, false, kPlotOne, kMarksOff,
                      false, false, false, kNoSelectAll};
// The marks box can be free here although there is no Select all, which is why Accept tests
// kMarksByCount separately.
const Variant kAia{L"AIA NETCDF", {false, false}, {true, false}, {false, false}, false, kPlotOne, kMarksByCount,
                   false, true, false, kNoSelectAll};
// Select all needs kPlotList, as here, because SelectAll works on that list and not on v.list.
const Variant kChr{L"CHR TXT", {true, false}, {true, false}, {false, false}, false, kPlotList, kMarksOff, true, true,
                   true, kSelectAllPlots};

// One options dialog at a time (modal).
struct DialogState {
    const Variant* variant = nullptr;
    MeasData* md = nullptr;
};
// Filled by Init, because only WM_INITDIALOG carries the record; the button handlers read it
// later. Neither pointer is owned. The record must outlive the dialog, which holds because
// DialogBoxParamW returns only after the dialog has closed.
DialogState g_dlg;

// Shared by export and import and kept with a trailing separator. A zero first character means
// that no folder has been set yet.
wchar_t g_folder[MAX_PATH] = L"";
int g_filterIndex = 1;

void SetFolderOnFirstUse() {
    if (g_folder[0] != 0) return;
    wchar_t dir[MAX_PATH] = L"";
    UTL_GetModuleDirW(dir, MAX_PATH);
    // The format puts no separator before "data", so the module directory has to end with one.
    PLT_snwprintf(g_folder, MAX_PATH, L"%sdata%c", dir, DFL_PATH_SEPARATOR);
}

// The folder of a chosen path becomes the remembered one.
void RememberFolderOf(const std::wstring& path) {
    // "C:\data\run.txt" gives "C:\data\", separator included. A path without a separator leaves
    // the remembered folder as it was.
    const size_t cut = path.find_last_of(DFL_PATH_SEPARATOR);
    if (cut == std::wstring::npos) return;
    PLT_snwprintf(g_folder, MAX_PATH, L"%s", path.substr(0, cut + 1).c_str());
}

bool HasPlots(const MeasData* md) { return md->plotSet.plotCount > 0 && md->plotSet.plots != nullptr; }
bool HasMarks(const MeasData* md) { return md->plotSet.markCount > 0 && md->plotSet.marks != nullptr; }

// Changes the one selection bit and keeps the others, which matters for words such as a plot's
// flags that may carry more than this bit.
void SetBit(uint32_t& word, bool on) {
    word = on ? (word | CH_EXPORT_SELECTED) : (word & ~CH_EXPORT_SELECTED);
}
bool Ticked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
void Tick(HWND dialog, int id, bool on) { CheckDlgButton(dialog, id, on ? BST_CHECKED : BST_UNCHECKED); }
void Enable(HWND dialog, int id, bool on) { EnableWindow(GetDlgItem(dialog, id), on ? TRUE : FALSE); }

// A section box: the bit into the record at once, the box shows it.
void StartSection(HWND dialog, int id, uint32_t& word, Start start) {
    SetBit(word, start.set);
    Tick(dialog, id, start.set);
    Enable(dialog, id, start.free);
}

// LB_SETSEL works on multiple-selection lists only. If the count fails, LB_ERR (-1) simply ends
// the loop before its first step.
void SelectAllPlots(HWND list, bool on) {
    const int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; i++) SendMessageW(list, LB_SETSEL, on ? TRUE : FALSE, i);
}

void ShowRate(HWND dialog, double rate) {
    wchar_t text[32];
    PLT_snwprintf(text, 32, L"%.1f", rate);
    SetDlgItemTextW(dialog, kRate, text);
}

// Sets the boxes from the variant, the record's contents and its stored options. The section,
// plots and marks bits are set anew at each start, whatever the last export chose; only locale,
// rate and space replacement are taken over from the record. The bits are written here already, so
// Cancel does not bring the earlier ones back.
void Init(HWND dialog, const Variant& v, MeasData* md) {
    g_dlg.variant = &v;
    g_dlg.md = md;
    TR_TranslateDialog(dialog);
    wchar_t title[128];
    PLT_snwprintf(title, 128, TR_GetTextW(L"Export data into %s file"), v.tag);
    SetWindowTextW(dialog, title);
    ExportSelection& sel = md->exportSel;
    StartSection(dialog, kMethod, sel.method, v.method);
    StartSection(dialog, kAnalysis, sel.analysis, v.analysis);
    StartSection(dialog, kDevices, sel.devices, v.devices);
    Tick(dialog, kControl, false);
    Enable(dialog, kControl, false);
    // Plots and the variant's list.
    const bool plots = HasPlots(md);
    SetBit(sel.plots, plots);
    Tick(dialog, kPlots, plots);
    Enable(dialog, kPlots, v.plotsFree);
    HWND list = GetDlgItem(dialog, v.list);
    // The template holds both lists; the one this variant does not use is hidden.
    ShowWindow(GetDlgItem(dialog, v.list == kPlotList ? kPlotOne : kPlotList), SW_HIDE);
    // Entries are added in plot order because Accept takes a list index as a plot index. A sorted
    // list style would mark the wrong plots.
    for (uint32_t i = 0; i < md->plotSet.plotCount && plots; i++)
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(md->plotSet.plots[i].legend));
    if (plots) {
        if (v.list == kPlotList)
            SelectAllPlots(list, true);
        else
            SendMessageW(list, LB_SETCURSEL, 0, 0);
    }
    EnableWindow(list, plots ? TRUE : FALSE);
    // Marks.
    bool marks = false, marksFree = false;
    if (v.marks == kMarksWhenAny) marks = marksFree = HasMarks(md);
    if (v.marks == kMarksByCount) marks = marksFree = md->plotSet.markCount > 0;
    SetBit(sel.marks, marks);
    Tick(dialog, kMarks, marks);
    Enable(dialog, kMarks, marksFree);
    // How to export.
    Tick(dialog, kUsLocale, v.usFromRecord && md->exportCLocale != 0);
    Enable(dialog, kUsLocale, v.usFromRecord);
    Tick(dialog, kRateOn, md->exportRateOn != 0);
    Enable(dialog, kRateOn, v.rateFree);
    // The same limits, 0.1 to 1000, are tested again in Accept; change both together.
    UTL_SetValidation(GetDlgItem(dialog, kRate), 1u | (VNT_DOUBLE << 16) | VSF_MINSET | VSF_MAXSET, 0.1, 1000.0);
    ShowRate(dialog, md->exportRate);
    Enable(dialog, kRate, md->exportRateOn != 0);
    Tick(dialog, kReplace, v.replaceFromRecord && md->exportReplaceSpaces != 0);
    Enable(dialog, kReplace, v.replaceFromRecord);
    Enable(dialog, kSelectAll, v.selectAll != kNoSelectAll);
    Enable(dialog, kHelp, true);
    // Goes with the FALSE returned for WM_INITDIALOG: returning TRUE would let the dialog manager
    // move the focus to its own default control.
    SetFocus(GetDlgItem(dialog, kOk));
    UTL_CenterOnMonitor(dialog);
}

void SelectAll(HWND dialog) {
    const Variant& v = *g_dlg.variant;
    MeasData* md = g_dlg.md;
    if (v.selectAll == kSelectAllText) {
        Tick(dialog, kAnalysis, true);
        Tick(dialog, kDevices, true);
        if (HasMarks(md)) Tick(dialog, kMarks, true);
    }
    if (v.selectAll != kNoSelectAll && HasPlots(md)) {
        Tick(dialog, kPlots, true);
        // The list may be disabled, since unticking the plots box does that, so it is enabled
        // again together with the tick.
        EnableWindow(GetDlgItem(dialog, kPlotList), TRUE);
        SelectAllPlots(GetDlgItem(dialog, kPlotList), true);
    }
}

// Writes the boxes into the record; runs only on OK. Boxes that are locked in a variant are mostly
// not read, and the bits set by Init stand.
void Accept(HWND dialog) {
    const Variant& v = *g_dlg.variant;
    MeasData* md = g_dlg.md;
    ExportSelection& sel = md->exportSel;
    if (v.selectAll == kSelectAllText) {
        SetBit(sel.method, Ticked(dialog, kMethod));
        SetBit(sel.analysis, Ticked(dialog, kAnalysis));
        SetBit(sel.devices, Ticked(dialog, kDevices));
    }
    if (v.selectAll == kSelectAllText || v.marks == kMarksByCount) SetBit(sel.marks, Ticked(dialog, kMarks));
    SetBit(sel.plots, Ticked(dialog, kPlots));
    HWND list = GetDlgItem(dialog, v.list);
    // LB_ERR (-1) when nothing is selected, which matches no index, so no plot is marked. The
    // value is used only for the single-selection list.
    const int single = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
    for (uint32_t i = 0; i < md->plotSet.plotCount && md->plotSet.plots; i++) {
        // LB_GETSEL returns -1 on an error, so the test is for greater than zero and an error
        // counts as not selected.
        const bool chosen = v.list == kPlotList ? SendMessageW(list, LB_GETSEL, i, 0) > 0 : static_cast<int>(i) == single;
        SetBit(md->plotSet.plots[i].flags, chosen);
    }
    // A variant that does not offer the locale box resets the stored choice to 0, so a later
    // export of the record starts without it.
    md->exportCLocale = v.usFromRecord && Ticked(dialog, kUsLocale) ? 1 : 0;
    md->exportRateOn = Ticked(dialog, kRateOn) ? 1 : 0;
    wchar_t text[32] = L"";
    GetDlgItemTextW(dialog, kRate, text, 32);
    wchar_t* end = nullptr;
    const double rate = std::wcstod(text, &end);
    // Text that is no number or lies outside the limits keeps the record's old rate: "0.05" or
    // "abc" changes nothing. The number may be followed by other text, as in "10 x", which gives
    // 10.
    if (end != text && rate >= 0.1 && rate <= 1000.0) md->exportRate = rate;
    if (v.replaceFromRecord) md->exportReplaceSpaces = Ticked(dialog, kReplace) ? 1 : 0;
}

// The common procedure behind the six exported ones, which differ only in the variant they pass.
// Messages that arrive before WM_INITDIALOG fall through to FALSE and do not touch g_dlg.
INT_PTR OptionsProc(const Variant& v, HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        Init(dialog, v, reinterpret_cast<MeasData*>(lParam));
        return FALSE;  // focus is on OK
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kMethod:
        case kAnalysis:
        case kDevices:
        case kControl:
        case kMarks:
        case kUsLocale:
        case kReplace:
            // The tick is flipped by hand, which suits plain check boxes. With an automatic check
            // box style in the template each click would flip twice and show no change.
            Tick(dialog, LOWORD(wParam), !Ticked(dialog, LOWORD(wParam)));
            return TRUE;
        case kPlots: {
            const bool on = !Ticked(dialog, kPlots);
            Tick(dialog, kPlots, on);
            // Both lists are switched without asking for the variant; the one not in use stays
            // hidden.
            Enable(dialog, kPlotList, on);
            Enable(dialog, kPlotOne, on);
            return TRUE;
        }
        case kRateOn: {
            const bool on = !Ticked(dialog, kRateOn);
            Tick(dialog, kRateOn, on);
            Enable(dialog, kRate, on);
            return TRUE;
        }
        case kHelp:
            UTL_ShowContextHelp(nullptr, L"veltar_en.chm", 23100);
            return TRUE;
        case kSelectAll:
            SelectAll(dialog);
            return TRUE;
        case kOk:
            Accept(dialog);
            // DEXP_ExportData goes on to write only for the result 1.
            EndDialog(dialog, 1);
            return TRUE;
        case IDCANCEL:
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, 0);
        return TRUE;
    case WM_DESTROY:
        // WM_DESTROY reaches the dialog before its children are destroyed, so the edit still
        // exists here.
        UTL_RemoveValidation(GetDlgItem(dialog, kRate));
        return FALSE;
    }
    return FALSE;
}

struct FileType {
    DLGPROC options;  // null: no options dialog
    int (*write)(const wchar_t* path, const MeasData* md, double interval);
};

// Indexed by the file dialog's filter index, which counts from 1, so entry 0 is an empty filler.
// The order must match the entries of IDS_FILTER_EXPORT. Entries 2 and 9 share dialog and writer
// and differ in the separator, tab or semicolon. Entries 5 and 8 have no options dialog. Writers
// that take no interval drop the argument.
const FileType kTypes[10] = {
    {},
    {DEXP_TxtDlgProc, [](const wchar_t* p, const MeasData* m, double i) { return EXP_WriteInfoText(p, m, m->exportCLocale, i); }},
    {DEXP_SimpleTxtDlgProc,
     [](const wchar_t* p, const MeasData* m, double i) { return EXP_WriteTwoColumnText(p, m, m->exportCLocale, i, L'\t'); }},
    {DEXP_CswTxtDlgProc, [](const wchar_t* p, const MeasData* m, double i) { return EXP_WriteCswText(p, m, m->exportCLocale, i); }},
    {DEXP_CswRawDlgProc, [](const wchar_t* p, const MeasData* m, double) { return EXP_WriteCswRaw(p, m); }},
    {nullptr, [](const wchar_t* p, const MeasData* m, double) { return EXP_WriteMatFile(p, m); }},
    {DEXP_AiaDlgProc, [](const wchar_t* p, const MeasData* m, double i) { return EXP_WriteAiaNetcdf(p, m, m->exportCLocale, i); }},
    {DEXP_ChrDlgProc,
     [](const wchar_t* p, const MeasData* m, double i) { return EXP_WriteChrText(p, m, m->exportCLocale, m->exportReplaceSpaces, i); }},
    {nullptr, [](const wchar_t* p, const MeasData* m, double) { return EXP_WriteMatPlots(p, m); }},
    {DEXP_SimpleTxtDlgProc,
     [](const wchar_t* p, const MeasData* m, double i) { return EXP_WriteTwoColumnText(p, m, m->exportCLocale, i, L';'); }},
};

// The file dialog's record shared by export and import.
OPENFILENAMEW FileDialog(HINSTANCE instance, HWND owner, const wchar_t* filter, wchar_t* file, DWORD size,
                         const wchar_t* extension, DWORD flags) {
    // The record only points to the caller's filter and file buffers and to g_folder, so these
    // must stay alive until the file dialog has returned.
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.hInstance = instance;
    ofn.lpstrFilter = filter;
    ofn.nFilterIndex = static_cast<DWORD>(g_filterIndex);
    ofn.lpstrFile = file;
    ofn.nMaxFile = size;
    ofn.lpstrInitialDir = g_folder;
    ofn.lpstrDefExt = extension;
    ofn.Flags = flags | OFN_HIDEREADONLY | OFN_LONGNAMES;
    return ofn;
}

}  // namespace

INT_PTR CALLBACK DEXP_TxtDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return OptionsProc(kTxt, d, m, w, l); }
INT_PTR CALLBACK DEXP_SimpleTxtDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return OptionsProc(kSimple, d, m, w, l); }
INT_PTR CALLBACK DEXP_CswTxtDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return OptionsProc(kCswTxt, d, m, w, l); }
INT_PTR CALLBACK DEXP_CswRawDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return OptionsProc(kCswRaw, d, m, w, l); }
INT_PTR CALLBACK DEXP_AiaDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return OptionsProc(kAia, d, m, w, l); }
INT_PTR CALLBACK DEXP_ChrDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return OptionsProc(kChr, d, m, w, l); }

// Runs file dialog, options dialog and writer in this order, because the chosen filter index
// decides which options and which writer apply. Folder and filter index are remembered as soon as
// the file dialog is accepted, even if the options are then cancelled.
int DEXP_ExportData(HINSTANCE instance, HWND owner, MeasData* md) {
    if (md == nullptr) return 0;
    wchar_t path[MAX_PATH] = L"";
    DFL_ProposeFromSampleId(md->analysis.SampleID, path, MAX_PATH);
    SetFolderOnFirstUse();
    wchar_t filter[1024];
    UTL_LoadFileFilter(instance, IDS_FILTER_EXPORT, filter, TR_GetTextW);
    OPENFILENAMEW ofn =
        FileDialog(instance, owner, filter, path, MAX_PATH, L"txt", OFN_OVERWRITEPROMPT | OFN_NOREADONLYRETURN);
    if (!GetSaveFileNameW(&ofn)) return 0;
    RememberFolderOf(path);
    g_filterIndex = static_cast<int>(ofn.nFilterIndex);
    // The dialog reports 0 for a custom filter; this and anything above 9 is written as type 1, so
    // the empty entry 0 is never used.
    const int index = g_filterIndex >= 1 && g_filterIndex <= 9 ? g_filterIndex : 1;
    // Gives the options dialog a rate within its limits and keeps the division below away from
    // zero.
    if (md->exportRate <= 0.0) md->exportRate = 10.0;
    const FileType& type = kTypes[index];
    // DialogBoxParamW returns 0 for Cancel and -1 when the dialog cannot be created; both end the
    // export without writing.
    if (type.options && DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_DEXP_EXPORT), nullptr, type.options,
                                        reinterpret_cast<LPARAM>(md)) != 1)
        return 0;
    // Rate 10 gives 1 / 10 / 60 = 0.00167. An interval of 0 stands for an export without the rate
    // option.
    const double interval = md->exportRateOn ? 1.0 / md->exportRate / 60.0 : 0.0;
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    const int rc = type.write(path, md, interval);
    SetCursor(previous);
    if (rc != 0) {
        AUD_MessageBoxF(owner, L"Error exporting file %s.", nullptr, nullptr, MB_OK | MB_ICONERROR, path);
        return 0;
    }
    AUD_MessageBoxF(owner, L"Data was exported to: \"%s\".", nullptr, nullptr, MB_OK, path);
    return 1;
}

// Loads the chosen files one after the other into a single local record and adds it to the set
// only when each of them was read. After a failure the set is unchanged and the reader's code is
// returned.
int DEXP_ImportData(HINSTANCE instance, HWND owner, DataSet* set) {
    if (set == nullptr) return 0;
    std::vector<wchar_t> names(4096, L'\0');
    SetFolderOnFirstUse();
    wchar_t filter[256];
    UTL_LoadFileFilter(instance, IDS_FILTER_TEXT, filter, TR_GetTextW);
    OPENFILENAMEW ofn = FileDialog(instance, owner, filter, names.data(), static_cast<DWORD>(names.size()), L"csv",
                                   OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER |
                                       OFN_ENABLESIZING);
    if (!GetOpenFileNameW(&ofn)) return 0;
    // Either one full path, or "folder\0name\0name\0\0".
    std::wstring folder;
    std::vector<std::wstring> files;
    const wchar_t* buffer = ofn.lpstrFile;
    // With several files the character before the first name is a zero, with one file it is the
    // separator. "C:\data", zero, "a.csv" has offset 8 and a zero at index 7; "C:\data\a.csv" has
    // the same offset but a backslash there.
    if (ofn.nFileOffset > 0 && buffer[ofn.nFileOffset - 1] == 0) {
        folder = buffer;
        // Each step skips a name and its zero; the list ends at an empty name, the second of two
        // zeros.
        for (const wchar_t* p = buffer + ofn.nFileOffset; *p != 0; p += std::wcslen(p) + 1)
            files.push_back(folder + DFL_PATH_SEPARATOR + p);
        PLT_snwprintf(g_folder, MAX_PATH, L"%s%c", folder.c_str(), DFL_PATH_SEPARATOR);
    } else {
        files.emplace_back(buffer);
        RememberFolderOf(files.back());
    }
    g_filterIndex = static_cast<int>(ofn.nFilterIndex);
    HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    MeasData md{};  // the first file initialises it
    for (size_t i = 0; i < files.size(); i++) {
        // The last argument is 0 for the first file and 1 for those that follow, so the order of
        // the files matters.
        const int rc = IMP_LoadTextFile(files[i].c_str(), &md, i == 0 ? 0 : 1);
        if (rc != 0) {
            SetCursor(previous);
            // Releases what the files before the failed one have left in the record.
            CH_Free(&md);
            AUD_MessageBoxF(owner, L"Error importing file %s.", nullptr, nullptr, MB_OK | MB_ICONERROR, files[i].c_str());
            return rc;
        }
    }
    SetCursor(previous);
    CH_AddToSet(set, &md, 0);
    CH_Free(&md);
    return 1;
}

void DEXP_ResetRemembered() {
    g_folder[0] = 0;
    g_filterIndex = 1;
}
