/*
 * Two dialog procedures move one section each of a method between memory and controls: name and
 * description on one page, analysis settings on the other. WM_INITDIALOG hands over a pointer to
 * the section, kept in a file-level variable until WM_DESTROY, so just one window of each page can
 * exist at a time and no reload or commit may come before initialisation. MDLM_RELOAD fills the
 * controls from the section and MDLM_COMMIT reads them back. Check boxes that go through Toggle
 * write to the section at once, while edits and combos wait for the commit. The example file name
 * is therefore built from the controls, so it follows typing that is not yet stored.
 */
#include "methoddlg/method_pages.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/paths.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "methoddlg/method_dialog.h"
#include "model/analysis_settings.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "services/user_accounts.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

// ---- Shared text helpers ---------------------------------------------------------------

std::wstring ItemText(HWND page, int id) {
    // A missing control yields an empty text, so callers need no check of their own.
    HWND c = GetDlgItem(page, id);
    const int n = c ? GetWindowTextLengthW(c) : 0;
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    if (c) GetWindowTextW(c, text.data(), n + 1);
    // The reported length may exceed what is really copied, so the string is cut at its
    // terminator; otherwise size() and back() would see trailing nulls.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// Replaces character by character and keeps the length: a CR LF pair becomes two blanks.
void Blanks(std::wstring& text) {
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n') c = L' ';
}

// At most size - 1 characters of the edit, line breaks turned into blanks.
void ReadField(HWND page, int id, wchar_t* out, size_t size) {
    std::wstring text = ItemText(page, id);
    Blanks(text);
    // size counts the terminator and must be at least 1: with size 16, a text of 20 characters is
    // cut to 15. The cut is needed even for edits with a limit, because EM_LIMITTEXT is set to the
    // full field size, one more than fits, and the mask and directory edits get no limit in
    // AnalysisInit.
    if (text.size() >= size) text.resize(size - 1);
    std::wcscpy(out, text.c_str());
}

// The caller owns the malloc'ed copy. When memory runs out the result is null, which the info page
// shows as an empty text.
wchar_t* Dup(const std::wstring& text) {
    auto* p = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (p) std::wcscpy(p, text.c_str());
    return p;
}

// Only ever disables, so it has to run after any code that enables controls by their switches.
void DisableWithoutRight(HWND page, uint32_t right) {
    if (!MDL_HasRight(right)) EnumChildWindows(page, MDL_DisableChildProc, 0);
}

void Check(HWND page, int id, int on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
// Strictly 0 or 1, so it can be stored in a settings field; an indeterminate box counts as 0.
int Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0; }

int TimeUnit() { return MDL_GetStation()->timeUnit; }

// ---- Info page --------------------------------------------------------------------------

NameDescr* g_info = nullptr;

// ---- Analysis page ------------------------------------------------------------------------

enum {
    kSampleId = 13, kSampleDescr = 15, kAnalyst = 18, kAutostop = 20, kAutostopTime = 21, kExStart = 23,
    kExStartMode = 24, kMark = 26, kMarkMode = 27, kAutoFile = 29, kDirectory = 31, kBrowse = 32, kMask = 34,
    kTokens = 35, kMaxRuns = 36, kCounter = 37, kSetCounter = 38, kExample = 39, kConfirmConf = 40,
    kConfirmFile = 41, kOverwrite = 42, kShow = 43
};

// Borrowed, not owned; null while the page does not exist.
AnalysisSettings* g_analysis = nullptr;
// Remembers what AnalysisInit did to the analyst edit, so that WM_DESTROY undoes exactly that even
// if the current user has changed meanwhile.
bool g_readOnlyAnalyst = false;

// The position in the list is the value stored in ExStartMode or MarkMode, so reordering the names
// would change the meaning of existing settings. FillModes expects exactly three.
const wchar_t* const kStartModes[] = {L"Start only", L"Start-restart", L"Start-stop"};
const wchar_t* const kMarkModes[] = {L"Manual & ext.", L"External only", L"Manual only"};

// The list is emptied first because each reload fills it again. A selected value outside 0 to 2
// leaves the combo without a selection, which the commit then stores as 0.
void FillModes(HWND combo, const wchar_t* const* names, int selected) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < 3; ++i) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(names[i])));
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
}

// Negative counters read as 0; cast directly, -1 would become 4294967295.
uint32_t Counter() {
    const int32_t* c = MDL_GetStation()->analysisCounter;
    return c && *c > 0 ? static_cast<uint32_t>(*c) : 0;
}

void UpdateExample(HWND page) {
    HWND example = GetDlgItem(page, kExample);
    if (!Checked(page, kAutoFile)) {
        if (GetWindowTextLengthW(example) > 0) SetWindowTextW(example, L"");
        return;
    }
    std::wstring name;
    // The method name is taken from the info page's edit (control 13), since a name just typed
    // there is not in the copy before a commit. Without a frame or info page the name stays empty.
    if (HWND frame = MDL_GetFrameWindow()) {
        if (HWND info = GetDlgItem(frame, IDD_MDL_INFO)) name = ItemText(info, 13);
    }
    Blanks(name);
    std::wstring directory = ItemText(page, kDirectory);
    Blanks(directory);
    // The folder needs a closing separator before the file name is joined to it: "data" becomes
    // "data/", while an empty folder stays empty.
    if (!directory.empty() && directory.back() != L'/' && directory.back() != L'\\') directory += L'/';
    const std::wstring sample = ItemText(page, kSampleId), analyst = ItemText(page, kAnalyst);
    const std::wstring mask = ItemText(page, kMask);
    const ProgramSettings* settings = SET_GetCurrent();
    const int32_t station = settings ? static_cast<int32_t>(settings->Default) : 0;
    wchar_t out[MAX_PATH] = {};
    ANL_MakeDataPath(directory.c_str(), mask.c_str(), L".ch", 0, 0, 0, station, static_cast<int32_t>(Counter()),
                     static_cast<int32_t>(UTL_GetValidatedUInt(GetDlgItem(page, kMaxRuns))), nullptr, name.c_str(), sample.c_str(),
                     analyst.c_str(), MDL_GetDeviceNameList(), out);
    SetWindowTextW(example, out);
}

void AnalysisReload(HWND page) {
    const AnalysisSettings* a = g_analysis;
    SetDlgItemTextW(page, kSampleId, a->SampleID);
    SetDlgItemTextW(page, kSampleDescr, a->Description);
    SetDlgItemTextW(page, kAnalyst, a->Analyst);
    Check(page, kAutostop, a->AutostopEnable);
    // The setting is kept in minutes and only shown in the user's unit; the commit converts it
    // back.
    UTL_SetValidatedDouble(GetDlgItem(page, kAutostopTime), UNIT_MinutesToUnit(TimeUnit(), a->AutostopTime));
    Check(page, kExStart, a->ExStartEnable);
    FillModes(GetDlgItem(page, kExStartMode), kStartModes, a->ExStartMode);
    Check(page, kMark, a->MarkEnable);
    FillModes(GetDlgItem(page, kMarkMode), kMarkModes, a->MarkMode);
    Check(page, kAutoFile, a->AutoFile);
    SetDlgItemTextW(page, kMask, a->Mask);
    SetDlgItemTextW(page, kDirectory, a->Directory);
    UTL_SetValidatedValue(GetDlgItem(page, kMaxRuns), a->MaxRuns, 0);
    UTL_SetValidatedValue(GetDlgItem(page, kCounter), Counter(), 0);
    Check(page, kConfirmConf, a->ConfirmConf);
    Check(page, kConfirmFile, a->ConfirmFile);
    Check(page, kOverwrite, a->OverWrite);
    Check(page, kShow, a->ShowDataWindow);
    // Filling the edits can raise EN_CHANGE and build examples from half-filled controls, so the
    // example is made once more when all of them are set.
    SendMessageW(page, MDLM_UPDATEEXAMPLE, 0, 0);
    // The order matters: this enables controls by their switches, and the rights check after it
    // must have the last word.
    MDL_EnableAnalysisControls(page, a);
    DisableWithoutRight(page, USRA_ANALYSIS);
}

// Without the right, nothing is read and result stays untouched, so the page does not refuse.
// Otherwise all fields are stored before they are validated; a refusal leaves the new values in
// the section.
void AnalysisCommit(HWND page, int* result) {
    if (!MDL_HasRight(USRA_ANALYSIS)) return;
    AnalysisSettings* a = g_analysis;
    ReadField(page, kSampleId, a->SampleID, ANL_SAMPLEID_LEN);
    ReadField(page, kSampleDescr, a->Description, ANL_DESCRIPTION_LEN);
    ReadField(page, kAnalyst, a->Analyst, ANL_ANALYST_LEN);
    a->AutostopEnable = Checked(page, kAutostop);
    a->AutostopTime = UNIT_UnitToMinutes(TimeUnit(), UTL_GetValidatedDouble(GetDlgItem(page, kAutostopTime)));
    a->ExStartEnable = Checked(page, kExStart);
    a->ExStartMode = static_cast<int32_t>(SendDlgItemMessageW(page, kExStartMode, CB_GETCURSEL, 0, 0));
    a->MarkEnable = Checked(page, kMark);
    a->MarkMode = static_cast<int32_t>(SendDlgItemMessageW(page, kMarkMode, CB_GETCURSEL, 0, 0));
    // CB_GETCURSEL gives -1 when nothing is selected; the first mode is stored instead.
    if (a->ExStartMode < 0) a->ExStartMode = 0;
    if (a->MarkMode < 0) a->MarkMode = 0;
    a->AutoFile = Checked(page, kAutoFile);
    ReadField(page, kMask, a->Mask, ANL_MASK_LEN);
    ReadField(page, kDirectory, a->Directory, ANL_DIRECTORY_LEN);
    a->MaxRuns = UTL_GetValidatedUInt(GetDlgItem(page, kMaxRuns));
    a->ConfirmConf = Checked(page, kConfirmConf);
    a->ConfirmFile = Checked(page, kConfirmFile);
    a->OverWrite = Checked(page, kOverwrite);
    a->ShowDataWindow = Checked(page, kShow);
    int error = 0;
    if (ANL_Validate(a, &error)) return;
    // A folder that is not found only brings a warning; the commit still goes through.
    if (error == ERROR_FILE_NOT_FOUND) {
        MessageBoxW(page,
                    TR_GetTextW(L"Name for automatic filename is not valid.\nCheck directory path! If directory path "
                                L"is right, restart application."),
                    TR_GetTextW(L"Warning"), MB_OK | MB_ICONWARNING);
    } else if (error == ERROR_INVALID_NAME) {
        wchar_t text[1024];
        PLT_snwprintf(text, 1024,
                      TR_GetTextW(L"Name for automatic filename is not valid.\nCheck directory.\nCheck \"Sample ID\", "
                                  L"\"Analyst\" or \"Mask\"for these characters: %s.\nDo you want to correct fields?"),
                      L"< > \\ / ? : | \" *");
        // Only "Yes" refuses the commit, and only if the sender passed a result. "No" keeps the
        // values as typed.
        if (MessageBoxW(page, text, TR_GetTextW(L"Warning"), MB_YESNO | MB_ICONWARNING) == IDYES && result)
            *result = 11;
    }
}

// Takes the state it reads as the one before the click: an unticked box sets the field to 1 and
// gets its tick here. This relies on boxes that do not flip themselves; an automatic check box
// would be turned back.
void Toggle(HWND page, int id, int32_t* field) {
    *field = Checked(page, id) ? 0 : 1;
    Check(page, id, *field);
    MDL_EnableAnalysisControls(page, g_analysis);
}

// The letter is both the character after "%" in the mask and the menu command id, so it must be
// unique and above 10.
struct Token {
    const wchar_t* label;
    wchar_t letter;  // 0: separator
    bool grey;
};

// Case matters: "y" is the current year, "Y" the year of injection. "m" is the minute, so the
// month uses "o". Grey entries are listed but cannot be chosen.
const Token kTokenItems[] = {
    {L"Year (yyyy)", L'y', false}, {L"Month (mm)", L'o', false}, {L"Day (dd)", L'd', false},
    {L"Hour (hh)", L'h', false}, {L"Minute (mm)", L'm', false}, {L"Second (ss)", L's', false},
    {L"Actual time (hhmmss)", L't', false}, {L"Actual date (yyyymmdd)", L'c', false}, {nullptr, 0, false},
    {L"Year of injection (yyyy)", L'Y', false}, {L"Month of injection (mm)", L'O', false},
    {L"Day of injection (dd)", L'D', false}, {L"Hour of injection (hh)", L'H', false},
    {L"Minute of injection (mm)", L'M', false}, {L"Second of injection (ss)", L'S', false},
    {L"Time of injection (hhmmss)", L'T', false}, {L"Date of injection (yyyymmdd)", L'C', false},
    {nullptr, 0, false}, {L"Vial number (nn)", L'V', true}, {L"Injection number (nn)", L'I', true},
    {L"Sample number (nn)", L'N', true}, {L"Station number", L'X', false}, {L"Analysis number (nn)", L'A', false},
    {L"Number of analyses (nn)", L'B', false}, {L"Method name", L'e', false}, {L"Sample ID", L'i', false},
    {L"Analyst", L'a', false}, {nullptr, 0, false}, {L"The per cent sign %", L'%', false}, {nullptr, 0, false},
};

// Appends at the end, wherever the caret is: "Run" with letter A becomes "Run%A".
void AppendToken(HWND page, wchar_t letter) {
    std::wstring mask = ItemText(page, kMask);
    mask += L'%';
    mask += letter;
    SetDlgItemTextW(page, kMask, mask.c_str());
}

BOOL AnalysisInit(HWND page, AnalysisSettings* settings) {
    // Must be set before the MDLM_RELOAD below, which reads through it.
    g_analysis = settings;
    TR_TranslateDialog(page);
    SendDlgItemMessageW(page, kSampleId, EM_LIMITTEXT, ANL_SAMPLEID_LEN, 0);
    SendDlgItemMessageW(page, kSampleDescr, EM_LIMITTEXT, ANL_DESCRIPTION_LEN, 0);
    SendDlgItemMessageW(page, kAnalyst, EM_LIMITTEXT, ANL_ANALYST_LEN, 0);
    const MdlStation* station = MDL_GetStation();
    g_readOnlyAnalyst = station->users && station->users->current;
    if (g_readOnlyAnalyst) UTL_SetReadOnlyEdit(GetDlgItem(page, kAnalyst));
    wchar_t label[128];
    PLT_snwprintf(label, 128, L"%s [%s]", TR_GetTextW(L"Autostop"), UNIT_TimeUnitName(TimeUnit(), 1));
    SetDlgItemTextW(page, kAutostop, label);
    const int unit = TimeUnit();
    // The edit holds a number in the user's unit, so the limits, 0 and 67680 minutes (47 days),
    // are converted too.
    UTL_SetValidation(GetDlgItem(page, kAutostopTime), (VNT_UDOUBLE << 16) | 127u | VSF_MINSET | VSF_MAXSET,
                      UNIT_MinutesToUnit(unit, 0.0), UNIT_MinutesToUnit(unit, 67680.0));
    UTL_SetValidation(GetDlgItem(page, kMaxRuns), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 1, 999);
    UTL_SetValidation(GetDlgItem(page, kCounter), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET | VSF_ZEROOK, 0, 999);
    SendMessageW(page, MDLM_RELOAD, 0, 0);
    return FALSE;
}

}  // namespace

INT_PTR CALLBACK MDL_InfoPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            g_info = reinterpret_cast<NameDescr*>(lParam);
            TR_TranslateDialog(page);
            SendMessageW(page, MDLM_RELOAD, 0, 0);
            return TRUE;
        case MDLM_RELOAD:
            SetDlgItemTextW(page, 13, g_info->name ? g_info->name : L"");
            SetDlgItemTextW(page, 15, g_info->description ? g_info->description : L"");
            DisableWithoutRight(page, USRA_ANALYSIS);
            return TRUE;
        case MDLM_COMMIT: {
            if (!MDL_HasRight(USRA_ANALYSIS)) return TRUE;
            // The old strings are released before their pointers are overwritten. The new ones
            // come from the controls, not from the old strings.
            MTH_FreeNameDescr(g_info);
            std::wstring name = ItemText(page, 13);
            Blanks(name);
            g_info->name = Dup(name);
            // Unlike the name, the description keeps its line breaks.
            g_info->description = Dup(ItemText(page, 15));
            return TRUE;
        }
        case WM_SIZE: MDL_FitPageScrollBars(page, 1); return TRUE;
        case WM_HSCROLL:
        case WM_VSCROLL: MDL_ScrollPage(page, message, wParam); return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_INFO); return TRUE;
        // Swallowed so that the default dialog handling does not turn it into a cancel command for
        // the page.
        case WM_CLOSE: return TRUE;
        case WM_DESTROY: g_info = nullptr; return FALSE;
        default: return FALSE;
    }
}

// Looks at the settings, not at the ticks, so a caller must update the field first, as Toggle
// does.
void MDL_EnableAnalysisControls(HWND page, const AnalysisSettings* a) {
    if (!page || !a) return;
    EnableWindow(GetDlgItem(page, kAutostopTime), a->AutostopEnable != 0);
    EnableWindow(GetDlgItem(page, kExStartMode), a->ExStartEnable != 0);
    EnableWindow(GetDlgItem(page, kMarkMode), a->MarkEnable != 0);
    for (int id : {kDirectory, kBrowse, kMask, kTokens, kMaxRuns, kCounter, kSetCounter, kConfirmConf, kConfirmFile,
                   kOverwrite})
        EnableWindow(GetDlgItem(page, id), a->AutoFile != 0);
}

int MDL_ShowTokenMenu(HWND page, HWND edit) {
    if (!page || !edit) return 0;
    HMENU menu = CreatePopupMenu();
    for (const Token& t : kTokenItems) {
        if (!t.letter) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        wchar_t text[160];
        PLT_snwprintf(text, 160, L"%s\t%%%c", TR_GetTextW(t.label), t.letter);
        AppendMenuW(menu, MF_STRING | (t.grey ? MF_GRAYED : 0), static_cast<UINT_PTR>(t.letter), text);
    }
    wchar_t text[160];
    // The command id is "{", so choosing this entry appends "%{"; the device name and closing
    // brace are typed by hand.
    PLT_snwprintf(text, 160, L"%s\t%%{dev_name}", TR_GetTextW(L"Device serial number"));
    AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(L'{'), text);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, 0, TR_GetTextW(L"hide menu"));
    RECT r{};
    GetWindowRect(edit, &r);
    // The choice arrives at the page as WM_COMMAND with lParam 0. The return value 1 says only
    // that the menu was put up, not that something was chosen.
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN, r.right, r.top, 0, page, nullptr);
    DestroyMenu(menu);
    return 1;
}

int MDL_BrowseFolder(HWND page, HWND edit) {
    if (!edit) return 0;
    const wchar_t* program = MDL_ProgramFolder();
    std::wstring typed = ItemText(GetParent(edit), GetDlgCtrlID(edit));
    wchar_t start[MAX_PATH] = {};
    // A relative folder is resolved against the program folder, which is also the starting point
    // when that fails.
    if (UTL_MakeAbsolutePath(program, typed.c_str(), start) != 0) std::wcscpy(start, program);
    wchar_t chosen[MAX_PATH] = {};
    if (!GUI_BrowseForFolder(page, TR_GetTextW(L"Select Folder"), start, chosen)) return 0;
    size_t n = std::wcslen(chosen);
    // Appends the slash only if it and the terminator, at n and n + 1, still fit.
    if (n && chosen[n - 1] != L'/' && n + 1 < MAX_PATH) {
        chosen[n] = L'/';
        chosen[n + 1] = 0;
    }
    wchar_t relative[MAX_PATH] = {};
    // A folder that cannot be expressed relative to the program folder is kept as chosen.
    if (UTL_MakeRelativePath(program, chosen, relative) != 0) std::wcscpy(relative, chosen);
    SetWindowTextW(edit, relative);
    return 1;
}

INT_PTR CALLBACK MDL_AnalysisPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: return AnalysisInit(page, reinterpret_cast<AnalysisSettings*>(lParam));
        case MDLM_RELOAD: AnalysisReload(page); return TRUE;
        case MDLM_COMMIT: AnalysisCommit(page, reinterpret_cast<int*>(lParam)); return TRUE;
        // The method name may have been edited on the info page in the meantime, so the example is
        // rebuilt on each showing.
        case MDLM_PAGESHOWN:
        case MDLM_UPDATEEXAMPLE: UpdateExample(page); return TRUE;
        case WM_COMMAND: {
            const int id = LOWORD(wParam), code = HIWORD(wParam);
            // Menu commands carry no window handle, and only this separates them from controls:
            // "%" is 37, the same number as kCounter. Ids up to 10 are ignored, among them "hide
            // menu" with 0.
            if (!lParam) {
                if (id > 10) {
                    AppendToken(page, static_cast<wchar_t>(id));
                }
                return TRUE;
            }
            switch (id) {
                case kAutostop: Toggle(page, id, &g_analysis->AutostopEnable); return TRUE;
                case kExStart: Toggle(page, id, &g_analysis->ExStartEnable); return TRUE;
                case kMark: Toggle(page, id, &g_analysis->MarkEnable); return TRUE;
                case kAutoFile:
                    Toggle(page, id, &g_analysis->AutoFile);
                    // Has to follow Toggle, since the example depends on the new tick.
                    UpdateExample(page);
                    return TRUE;
                case kConfirmConf: Toggle(page, id, &g_analysis->ConfirmConf); return TRUE;
                case kConfirmFile: Toggle(page, id, &g_analysis->ConfirmFile); return TRUE;
                case kOverwrite: Toggle(page, id, &g_analysis->OverWrite); return TRUE;
                case kBrowse: MDL_BrowseFolder(page, GetDlgItem(page, kDirectory)); return TRUE;
                case kTokens: MDL_ShowTokenMenu(page, GetDlgItem(page, kMask)); return TRUE;
                case kSetCounter:
                    // Writes straight to the station's counter, not to the working copy, so
                    // cancelling the dialog does not take it back.
                    if (int32_t* c = MDL_GetStation()->analysisCounter)
                        *c = static_cast<int32_t>(UTL_GetValidatedUInt(GetDlgItem(page, kCounter)));
                    UpdateExample(page);
                    return TRUE;
                case kSampleId:
                case kAnalyst:
                case kDirectory:
                case kMask:
                case kMaxRuns:
                    if (code == EN_CHANGE) UpdateExample(page);
                    return TRUE;
                default: return FALSE;
            }
        }
        case WM_SIZE: MDL_FitPageScrollBars(page, 1); return TRUE;
        case WM_HSCROLL:
        case WM_VSCROLL: MDL_ScrollPage(page, message, wParam); return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_ANALYSIS); return TRUE;
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            // The child controls still exist during the page's WM_DESTROY, so they can be found
            // and released here.
            if (g_readOnlyAnalyst) UTL_ClearReadOnlyEdit(GetDlgItem(page, kAnalyst));
            for (int id : {kAutostopTime, kMaxRuns, kCounter}) UTL_RemoveValidation(GetDlgItem(page, id));
            g_analysis = nullptr;
            return FALSE;
        default: return FALSE;
    }
}
