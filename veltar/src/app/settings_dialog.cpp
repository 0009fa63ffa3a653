// The program settings dialog and its ten pages (see settings_dialog.h).
// Every page keeps the record's address in its user word, fills itself on
// SDLGM_LOAD and writes itself back on SDLGM_STORE; the frame only asks
// them in turn and then writes the per-user file.
#include "app/settings_dialog.h"

#include <algorithm>
#include <cwctype>
#include <string>

#include "app/app_globals.h"
#include "app/update_windows.h"
#include "datawin/plots_selection.h"
#include "devices/comm_log.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/layout.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "model/audit_trail.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/shell.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/process_log.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "services/update_check.h"
#include "services/user_settings.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"
#include "../../resources/methoddlg_res.h"
#include "../../resources/resource.h"

namespace {

constexpr wchar_t kHelpFile[] = L"veltar_en.chm";
// The groups the dialog edits; the rest of the file is kept as it is.
constexpr uint32_t kSavedGroups = SETG_MISC | SETG_DIRS | SETG_FONTS | SETG_PRINT | SETG_ACCEL | SETG_SOUNDS |
                                  SETG_WINDOWS | SETG_LANGUAGE | SETG_NETWORK | SETG_UNITS | SETG_MERGE;
// Pins the mask, so that a changed SETG_ value or an edit of the list above stops the build
// instead of silently changing what Save writes.
static_assert(kSavedGroups == 0x101459C3u);
constexpr int kItemChars = 160;  // the composed "Language" list item

// Null until the page's WM_INITDIALOG has stored the address, and for good when the page was
// created without a record, so callers must be ready for null.
ProgramSettings* Settings(HWND page) { return reinterpret_cast<ProgramSettings*>(GetWindowLongPtrW(page, GWLP_USERDATA)); }

void ShowHelp(const ProgramSettings* s) {
    UTL_ShowContextHelp(s ? s->ProgramFolder : L"", kHelpFile, SDLG_HELP_TOPIC);
}

// Nonzero counts as checked and Checked reads back only 0 or 1, so a stored 5 becomes 1 once the
// page is stored.
void SetCheck(HWND page, int id, int on) { CheckDlgButton(page, id, on ? BST_CHECKED : BST_UNCHECKED); }
int Checked(HWND page, int id) { return IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0; }

// A drop-down list of translated texts.
void FillCombo(HWND page, int id, std::initializer_list<const wchar_t*> texts) {
    // Emptied first, so filling the same list twice does not double its entries. The order of the
    // texts matters: the pages store positions, or positions with a fixed offset, not the texts.
    SendDlgItemMessageW(page, id, CB_RESETCONTENT, 0, 0);
    for (const wchar_t* t : texts)
        SendDlgItemMessageW(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(t)));
}
// Selects a position; one outside the list leaves it without a selection.
void SelectPos(HWND page, int id, int pos) {
    // CB_SETCURSEL with -1 clears the selection. In a list of three, position 2 is selected, while
    // 3 and -1 both clear it; SelectedPos then returns -1, which the store functions test for.
    const int count = static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCOUNT, 0, 0));
    SendDlgItemMessageW(page, id, CB_SETCURSEL, pos >= 0 && pos < count ? pos : -1, 0);
}
int SelectedPos(HWND page, int id) { return static_cast<int>(SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0)); }

// Adds a slash only where one is needed: "C:/app" and "C:/app/" both give "C:/app/setup.ini" for
// the name "setup.ini". An empty or null folder gives the bare name, without a leading slash that
// would point at the root.
std::wstring Joined(const wchar_t* folder, const wchar_t* name) {
    std::wstring path = folder ? folder : L"";
    if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
    return path + name;
}

int ShellOpen(const std::wstring& path) {
    // ShellExecuteW reports success with a value above 32; smaller values are error codes, despite
    // the handle type it returns.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32
               ? 1
               : 0;
}

// ---- General ----------------------------------------------------------------------------

void GeneralInit(HWND page, ProgramSettings*) {
    // The position in this list is the stored PrepareMode (0 to 2), so entries may not be
    // reordered without changing the meaning of saved files.
    FillCombo(page, IDC_SDLG_PREPARE, {L"Prepare devices automatically", L"Don't prepare devices or ask",
                                       L"Always ask before device preparation"});
    // Here the stored value is the position less one: "Ignore" is -1, "Do nothing" 0, "Pause
    // analysis" 1 and "Stop analysis" 2. GeneralLoad adds the one and GeneralStore takes it off
    // again.
    FillCombo(page, IDC_SDLG_DEVERROR, {L"Ignore (don't display any error)", L"Do nothing (only display errors)",
                                        L"Pause analysis", L"Stop analysis"});
}
void GeneralLoad(HWND page, const ProgramSettings* s) {
    SetCheck(page, IDC_SDLG_SAVEONEXIT, s->SaveOnExit);
    SelectPos(page, IDC_SDLG_PREPARE, s->PrepareMode);
    SelectPos(page, IDC_SDLG_DEVERROR, s->DeviceErrorOper + 1);
    SetCheck(page, IDC_SDLG_COMMLOG, static_cast<int>(s->CommLogging));
    SetCheck(page, IDC_SDLG_PROCLOG, static_cast<int>(s->ProcessLogging));
    SetCheck(page, IDC_SDLG_NOOVERWRITE, static_cast<int>(s->NotOverwriteLogs));
}
// Like the other store functions it returns 0 for accepted; a nonzero result would make Save stop
// at this page and keep the dialog open.
int GeneralStore(HWND page, ProgramSettings* s) {
    s->SaveOnExit = Checked(page, IDC_SDLG_SAVEONEXIT);
    // A stored value outside a list shows no selection and stays as it was.
    if (const int p = SelectedPos(page, IDC_SDLG_PREPARE); p >= 0) s->PrepareMode = p;
    if (const int p = SelectedPos(page, IDC_SDLG_DEVERROR); p >= 0) s->DeviceErrorOper = p - 1;
    s->CommLogging = static_cast<uint32_t>(Checked(page, IDC_SDLG_COMMLOG));
    s->ProcessLogging = static_cast<uint32_t>(Checked(page, IDC_SDLG_PROCLOG));
    s->NotOverwriteLogs = static_cast<uint32_t>(Checked(page, IDC_SDLG_NOOVERWRITE));
    return 0;
}
bool GeneralCommand(HWND page, int id, int) {
    if (id == IDC_SDLG_USERINI) SDLG_OpenUserIni(Settings(page));
    else if (id == IDC_SDLG_GLOBALINI) SDLG_OpenGlobalIni(Settings(page));
    else return false;
    return true;
}

// ---- Language -----------------------------------------------------------------------------
// Item data: the packed locale code of a folder, or one of these.
constexpr LPARAM kAutomatic = -2, kEnglish = -3;

// LB_ADDSTRING returns the index the item really got, which in a sorted list need not be the last,
// so the data is attached to that index. A negative result means the item was not added and there
// is nothing to attach to.
void AddLanguage(HWND list, const std::wstring& text, LPARAM data) {
    const LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at >= 0) SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), data);
}

void LanguageInit(HWND page, ProgramSettings* s) {
    HWND list = GetDlgItem(page, IDC_SDLG_LANGUAGES);
    AddLanguage(list, TR_GetTextW(L"Automatic"), kAutomatic);
    AddLanguage(list, PLT_FormatW(L"%s - %s", L"English", TR_GetTextW(L"Default")), kEnglish);
    DWORD* codes = nullptr;
    // The call hands over an array of codes that this function must free. The pointer starts as
    // null, so the free below is also right when no array was made.
    const int count = TR_ListLocaleFolders(Joined(s->ProgramFolder, L"locale").c_str(), &codes);
    for (int i = 0; i < count; ++i) {
        // A code holds the language in its low word and the country in its high word; a high word
        // of 0xFFFF means a language without a country. A folder whose language has no name is
        // left out, while one whose country has no name is listed by language alone.
        const wchar_t* language = TR_GetLanguageName(static_cast<int>(codes[i] & 0xFFFF), 1);
        if (!language) continue;
        const DWORD country = codes[i] >> 16;
        const wchar_t* countryName = country != 0xFFFF ? TR_GetCountryName(static_cast<int>(country), 1) : nullptr;
        AddLanguage(list, countryName ? PLT_FormatW(L"%s (%s)", language, countryName) : std::wstring(language),
                    static_cast<LPARAM>(codes[i]));
    }
    std::free(codes);
    // Disabling only keeps the user from changing the selection; LanguageLoad and LanguageStore
    // still run for this page.
    EnableWindow(list, !SET_IsLanguageFixed(s));
}
void LanguageLoad(HWND page, const ProgramSettings* s) {
    HWND list = GetDlgItem(page, IDC_SDLG_LANGUAGES);
    const std::wstring stored = UTL_FieldTextW(s->Language, SET_LANGUAGE_CHARS);
    std::wstring lower = stored;
    // The lower-case copy serves only the comparisons with "auto" and "en"; the locale parser
    // below gets the text as it was stored.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](wchar_t c) { return std::towlower(c); });
    // Stays 0 when the stored text is neither a fixed choice nor a locale name that can be parsed.
    // The search loop then ends at once, found stays -1, and LB_SETCURSEL clears the selection.
    // The same happens for a valid locale that has no item in the list.
    LPARAM wanted = 0;
    DWORD code = 0;
    if (lower == L"auto") wanted = kAutomatic;
    else if (lower.empty() || lower == L"en") wanted = kEnglish;
    else if (TR_ParseLocaleName(stored.c_str(), &code)) wanted = static_cast<LPARAM>(code);
    int found = -1;
    const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; wanted && i < count && found < 0; ++i)
        if (SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == wanted) found = i;
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(found), 0);
}
int LanguageStore(HWND page, ProgramSettings* s) {
    HWND list = GetDlgItem(page, IDC_SDLG_LANGUAGES);
    const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    // No selection is treated as English, and English is stored as an empty text, which
    // LanguageLoad maps back to the English item.
    const LPARAM data = sel >= 0 ? SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(sel), 0) : kEnglish;
    std::wstring value;
    if (data == kAutomatic) {
        value = L"auto";
    } else if (data != kEnglish) {
        const DWORD code = static_cast<DWORD>(data);
        // Builds the language name, followed by "_" and the country name when the code has a
        // country. LanguageLoad passes this text to TR_ParseLocaleName and looks for an item with
        // the resulting code, so the format must stay one that the parser reads.
        if (const wchar_t* language = TR_GetLanguageName(static_cast<int>(code & 0xFFFF), 0)) value = language;
        if ((code >> 16) != 0xFFFF)
            if (const wchar_t* country = TR_GetCountryName(static_cast<int>(code >> 16), 0))
                value += std::wstring(L"_") + country;
    }
    UTL_CopyTextW(s->Language, SET_LANGUAGE_CHARS, value.c_str());
    return 0;
}

// ---- Directories --------------------------------------------------------------------------
const wchar_t* const kFolderNames[4] = {L"BACKUP", L"DATA", L"METHODS", L"SEQUENCES"};

// The order must match kFolderNames and the consecutive control ids counted from IDC_SDLG_DIR0,
// IDC_SDLG_BROWSE0 and IDC_SDLG_CLEAR0. The index is not checked; callers pass 0 to 3.
wchar_t* Folder(ProgramSettings* s, int i) {
    wchar_t* fields[4] = {s->Backup, s->Data, s->Methods, s->Sequences};
    return fields[i];
}
void DirsInit(HWND page, ProgramSettings*) {
    // One less than the field size leaves room for the terminator, so a typed path is stopped in
    // the edit box rather than cut off when DirsStore copies it.
    for (int i = 0; i < 4; ++i) SendDlgItemMessageW(page, IDC_SDLG_DIR0 + i, EM_LIMITTEXT, SET_PATH_CHARS - 1, 0);
}
void DirsLoad(HWND page, const ProgramSettings* s) {
    // The cast only lets the load share Folder with the store; nothing is written through the
    // pointer here.
    for (int i = 0; i < 4; ++i)
        SetDlgItemTextW(page, IDC_SDLG_DIR0 + i, Folder(const_cast<ProgramSettings*>(s), i));
}
int DirsStore(HWND page, ProgramSettings* s) {
    for (int i = 0; i < 4; ++i) GetDlgItemTextW(page, IDC_SDLG_DIR0 + i, Folder(s, i), SET_PATH_CHARS);
    return 0;
}
bool DirsCommand(HWND page, int id, int) {
    if (id >= IDC_SDLG_BROWSE0 && id < IDC_SDLG_BROWSE0 + 4) {
        // The distance from the first button id picks both the edit box and the name:
        // IDC_SDLG_BROWSE0 + 2 fills IDC_SDLG_DIR0 + 2 and asks for "METHODS". The record is not
        // touched until the page is stored.
        SDLG_BrowseDirectory(page, IDC_SDLG_DIR0 + (id - IDC_SDLG_BROWSE0), kFolderNames[id - IDC_SDLG_BROWSE0]);
        return true;
    }
    if (id >= IDC_SDLG_CLEAR0 && id < IDC_SDLG_CLEAR0 + 4) {
        SetDlgItemTextW(page, IDC_SDLG_DIR0 + (id - IDC_SDLG_CLEAR0), L"");
        return true;
    }
    return false;
}

// ---- Units --------------------------------------------------------------------------------
void UnitsInit(HWND page, ProgramSettings*) {
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) {
        const int id = IDC_SDLG_UNIT0 + q;
        // The extra first entry shifts the table by one: table row i sits at list position i + 1,
        // and position 0 stands for the stored index -1. UnitsLoad and UnitsStore apply the same
        // shift.
        FillCombo(page, id, {L"origin unit"});
        int count = 0;
        const UnitRow* rows = UNIT_GetTable(q, &count);
        // The unit names are added as they stand in the table, without translation. A quantity
        // without a table keeps only the origin entry.
        for (int i = 0; rows && i < count; ++i)
            SendDlgItemMessageW(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rows[i].name));
    }
}
void UnitsLoad(HWND page, const ProgramSettings* s) {
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) SelectPos(page, IDC_SDLG_UNIT0 + q, s->Units.index[q] + 1);
}
int UnitsStore(HWND page, ProgramSettings* s) {
    // No selection (a stored index outside the table) reads as the origin
    // unit, which is how the conversions treat such an index anyway.
    for (int q = 0; q < UNIT_QUANTITY_COUNT; ++q) s->Units.index[q] = std::max(SelectedPos(page, IDC_SDLG_UNIT0 + q), 0) - 1;
    return 0;
}

// ---- Fonts & Icons ------------------------------------------------------------------------
int32_t* FontMode(ProgramSettings* s, int i) {
    int32_t* fields[3] = {&s->MeasureFontMode, &s->BoxesFontMode, &s->DataFontMode};
    return fields[i];
}
void Preview(HWND page, int i) {
    const int pos = SelectedPos(page, IDC_SDLG_FONT0 + i);
    // Packs the list position into the high word and the row into the low word, with the preview
    // control in lParam. A position of -1 leaves 0xFFFF in the high word, which FontsPreview reads
    // back as -1 through its signed 16-bit cast.
    SendMessageW(page, SDLGM_PREVIEW, static_cast<WPARAM>(pos) << 16 | static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, IDC_SDLG_PREVIEW0 + i)));
}
void FontsInit(HWND page, ProgramSettings*) {
    for (int i = 0; i < 3; ++i) {
        // Seven sizes for the modes -2 to 4, with "Normal size" at position 2 as mode 0. The
        // offset of 2 appears in FontsLoad, FontsStore and FontsPreview, so a size added in front
        // would need all three changed.
        FillCombo(page, IDC_SDLG_FONT0 + i,
                  {L"Tiny", L"Small", L"Normal size", L"Large", L"Larger", L"Huge", L"Gigantic"});
        HWND preview = GetDlgItem(page, IDC_SDLG_PREVIEW0 + i);
        SendMessageW(preview, VSLM_SETPROP, VSLP_STATIC_TEXTCOLOR, 0);
        SendMessageW(preview, VSLM_SETPROP, VSLP_STATIC_BKCOLOR, 0xFFFFFF);
        SendMessageW(preview, VSLM_SETPROP, VSLP_STATIC_FRAMECOLOR, 0x808080);
        SendMessageW(preview, VSLM_SETPROP, VSLP_STATIC_TEXT, reinterpret_cast<LPARAM>(L"Test 1234"));
    }
    FillCombo(page, IDC_SDLG_ICONSIZE, {L"Small (16x16)", L"Medium (24x24)", L"Large (32x32)"});
}
void FontsLoad(HWND page, const ProgramSettings* s) {
    for (int i = 0; i < 3; ++i) {
        // Mode -2 selects position 0 and mode 4 position 6; a mode of 5 gives 7, which SelectPos
        // turns into no selection. The preview is drawn explicitly because setting a selection by
        // message sends no CBN_SELCHANGE.
        SelectPos(page, IDC_SDLG_FONT0 + i, *FontMode(const_cast<ProgramSettings*>(s), i) + 2);
        Preview(page, i);
    }
    SelectPos(page, IDC_SDLG_ICONSIZE, s->IconSize);
}
int FontsStore(HWND page, ProgramSettings* s) {
    // Without a selection the normal size and the small icons, what the
    // graphs and the toolbar fall back to for values outside the lists.
    for (int i = 0; i < 3; ++i) {
        const int pos = SelectedPos(page, IDC_SDLG_FONT0 + i);
        *FontMode(s, i) = pos >= 0 ? pos - 2 : 0;
    }
    s->IconSize = std::max(SelectedPos(page, IDC_SDLG_ICONSIZE), 0);
    return 0;
}
bool FontsCommand(HWND page, int id, int code) {
    if (id < IDC_SDLG_FONT0 || id >= IDC_SDLG_FONT0 + 3) return false;
    // The other notifications of these lists, such as focus changes, are taken as handled but
    // leave the preview alone.
    if (code == CBN_SELCHANGE) Preview(page, id - IDC_SDLG_FONT0);
    return true;
}
void FontsPreview(WPARAM wParam, HWND preview) {
    const int pos = static_cast<int>(static_cast<int16_t>(HIWORD(wParam)));
    FontSpec spec{};
    // Uses the same fallback as FontsStore, so with no selection the preview shows mode 0, the one
    // that would be saved.
    PSEL_GetFontSpec(&spec, pos >= 0 ? pos - 2 : 0, 1);
    SendMessageW(preview, VSLM_SETPROP, VSLP_STATIC_FONT, reinterpret_cast<LPARAM>(&spec));
    InvalidateRect(preview, nullptr, TRUE);
}

// ---- Print, Miscellaneous -----------------------------------------------------------------
void PrintLoad(HWND page, const ProgramSettings* s) { SetCheck(page, IDC_SDLG_BW, s->BW); }
int PrintStore(HWND page, ProgramSettings* s) {
    s->BW = Checked(page, IDC_SDLG_BW);
    return 0;
}
void MiscLoad(HWND page, const ProgramSettings* s) { SetCheck(page, IDC_SDLG_RIGHTPANEL, s->MainRightPanel); }
int MiscStore(HWND page, ProgramSettings* s) {
    s->MainRightPanel = Checked(page, IDC_SDLG_RIGHTPANEL);
    return 0;
}

// ---- Network ------------------------------------------------------------------------------
void NetworkInit(HWND page, ProgramSettings*) {
    FillCombo(page, IDC_SDLG_PERIOD, {L"once per day", L"once per week", L"once per 2 weeks", L"once per month",
                                      L"once per 2 months", L"once per 3 months"});
}
void NetworkLoad(HWND page, const ProgramSettings* s) {
    SetCheck(page, IDC_SDLG_AUTOCHECK, s->CheckLatestVersion);
    SelectPos(page, IDC_SDLG_PERIOD, s->CheckPeriod);
    // Setting a check box from code sends no click notification, so the period list has to be
    // enabled or disabled explicitly after loading.
    SendMessageW(page, SDLGM_ENABLE, 0, 0);
}
int NetworkStore(HWND page, ProgramSettings* s) {
    s->CheckLatestVersion = Checked(page, IDC_SDLG_AUTOCHECK);
    // A disabled list keeps its selection, so the period survives while the automatic check is
    // switched off.
    if (const int p = SelectedPos(page, IDC_SDLG_PERIOD); p >= 0) s->CheckPeriod = p;
    return 0;
}
bool NetworkCommand(HWND page, int id, int) {
    if (id == IDC_SDLG_AUTOCHECK) SendMessageW(page, SDLGM_ENABLE, 0, 0);
    else if (id == IDC_SDLG_CHECKNOW) SDLG_CheckForUpdate(g_hInstance, GetParent(page));
    else return false;
    return true;
}

// ---- Sounds -------------------------------------------------------------------------------
void SoundsLoad(HWND page, const ProgramSettings* s) {
    SetCheck(page, IDC_SDLG_SOUNDON, s->Enable);
    SetCheck(page, IDC_SDLG_EXTSOUND, s->External);
    HWND list = GetDlgItem(page, IDC_SDLG_SOUNDS);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    INT stop = 50;
    SendMessageW(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
    // The two arrays are paired by position. The paths are looked up through the event constants,
    // so the order shown here is independent of the order of SoundPath. A new event needs an entry
    // in both arrays and a higher loop bound.
    const wchar_t* const names[] = {L"INIT", L"RUN", L"MARK", L"ZERO", L"DONE", L"ERROR", L"BEEP"};
    const int events[] = {SND_INIT, SND_RUN, SND_MARK, SND_ZERO, SND_DONE, SND_ERROR, SND_BEEP};
    for (int i = 0; i < 7; ++i) {
        const std::wstring line = PLT_FormatW(L"%s\t%s", names[i], s->SoundPath[events[i]]);
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    // The list matters only with external sounds. SoundsCommand repeats this whenever the box is
    // clicked.
    EnableWindow(list, s->External != 0);
}
// Only the two switches are written back; the paths in the list are for display and cannot be
// edited on this page.
int SoundsStore(HWND page, ProgramSettings* s) {
    s->Enable = Checked(page, IDC_SDLG_SOUNDON);
    s->External = Checked(page, IDC_SDLG_EXTSOUND);
    return 0;
}
bool SoundsCommand(HWND page, int id, int) {
    if (id != IDC_SDLG_EXTSOUND) return false;
    EnableWindow(GetDlgItem(page, IDC_SDLG_SOUNDS), Checked(page, IDC_SDLG_EXTSOUND));
    return true;
}

// ---- Shortcuts ----------------------------------------------------------------------------
// "File >> Save current as..." without its accelerator marks and dots.
std::wstring CleanPath(const wchar_t* path) {
    std::wstring out;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'&') continue;
        // The later characters are compared only when the earlier ones were dots, so the test
        // cannot read past the terminator. Skipping two here and one in the loop header drops all
        // three: "&File >> Save &as..." becomes "File >> Save as". One or two dots are kept.
        if (p[0] == L'.' && p[1] == L'.' && p[2] == L'.') {
            p += 2;
            continue;
        }
        out += *p;
    }
    return out;
}
void ShortcutsLoad(HWND page, const ProgramSettings* s) {
    HWND list = GetDlgItem(page, IDC_SDLG_SHORTCUTS);
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    INT stop = 50;
    SendMessageW(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
    // Both menus are private copies, loaded just to look up the command texts. They are attached
    // to no window, so nothing else frees them and they must be destroyed at the end.
    HMENU main = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_MAINMENU));
    HMENU graph = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_GRAPHMENU));
    for (const ShortcutKey& entry : s->Shortcuts) {
        // An entry without a key has no shortcut to show. The others take their text from the main
        // menu, then the graph menu, then their own description in brackets, and are skipped if
        // none of these exists.
        if (!entry.key) continue;
        wchar_t path[131] = {};
        std::wstring where;
        if (TR_GetMenuPath(main, entry.command, path, 131, L" >> ") ||
            TR_GetMenuPath(graph, entry.command, path, 131, L" >> "))
            where = CleanPath(path);
        else if (entry.description)
            where = PLT_FormatW(TR_GetTextW(L"(%s)"), TR_GetTextW(entry.description));
        else
            continue;
        const std::wstring line = PLT_FormatW(L"%s\t%s", SET_FormatShortcut(&entry), where.c_str());
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    if (main) DestroyMenu(main);
    if (graph) DestroyMenu(graph);
}
// Stands in for a page that only displays, because PageProc calls the store function without
// testing it for null.
int NothingStored(HWND, ProgramSettings*) { return 0; }

// ---- The page table -----------------------------------------------------------------------
struct PageDef {
    int templateId;
    const wchar_t* label;
    // init and command may be null, and PageProc tests both. load and store are called untested,
    // so a new page must supply them.
    void (*init)(HWND, ProgramSettings*);
    void (*load)(HWND, const ProgramSettings*);
    int (*store)(HWND, ProgramSettings*);
    bool (*command)(HWND, int id, int code);
};

// In the list's order.
const PageDef kPages[SDLG_PAGE_COUNT] = {
    {IDD_SET_GENERAL, L"General", GeneralInit, GeneralLoad, GeneralStore, GeneralCommand},
    {IDD_SET_LANGUAGE, L"Language", LanguageInit, LanguageLoad, LanguageStore, nullptr},
    {IDD_SET_DIRS, L"Directories", DirsInit, DirsLoad, DirsStore, DirsCommand},
    {IDD_SET_UNITS, L"Units", UnitsInit, UnitsLoad, UnitsStore, nullptr},
    {IDD_SET_FONTS, L"Fonts & Icons", FontsInit, FontsLoad, FontsStore, FontsCommand},
    {IDD_SET_PRINT, L"Print", nullptr, PrintLoad, PrintStore, nullptr},
    {IDD_SET_NETWORK, L"Network", NetworkInit, NetworkLoad, NetworkStore, NetworkCommand},
    {IDD_SET_SOUNDS, L"Sounds", nullptr, SoundsLoad, SoundsStore, SoundsCommand},
    {IDD_SET_SHORTCUTS, L"Shortcuts", nullptr, ShortcutsLoad, NothingStored, nullptr},
    {IDD_SET_MISC, L"Miscellaneous", nullptr, MiscLoad, MiscStore, nullptr},
};
// Must stay equal to the position of the "Language" entry in kPages; OnInit uses it to choose the
// item that also gets the untranslated name.
constexpr int kLanguagePage = 1;

INT_PTR PageProc(const PageDef& def, HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* s = reinterpret_cast<ProgramSettings*>(lParam);
            // Has to come before the SDLGM_LOAD sent below, since that handler finds the record
            // only through this word. Lists are filled by init before the load selects in them; in
            // the reverse order the selections would fail on empty lists.
            SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
            TR_TranslateDialog(page);
            if (!s) return TRUE;
            if (def.init) def.init(page, s);
            SendMessageW(page, SDLGM_LOAD, 0, 0);
            return TRUE;
        }
        case SDLGM_LOAD:
            if (ProgramSettings* s = Settings(page)) def.load(page, s);
            return TRUE;
        case SDLGM_STORE: {
            ProgramSettings* s = Settings(page);
            // A page without a record counts as refusing, because it has nowhere to write.
            const int refused = s ? def.store(page, s) : 1;
            // The result goes through a pointer because the value a dialog procedure returns is
            // not what SendMessageW gives back for such a message. It is written only on refusal,
            // so the sender must set it to 0 first.
            if (refused && lParam) *reinterpret_cast<int*>(lParam) = refused;
            return TRUE;
        }
        case SDLGM_ENABLE:
            EnableWindow(GetDlgItem(page, IDC_SDLG_PERIOD), Checked(page, IDC_SDLG_AUTOCHECK));
            return TRUE;
        case SDLGM_PREVIEW: FontsPreview(wParam, reinterpret_cast<HWND>(lParam)); return TRUE;
        case WM_COMMAND:
            // FALSE, from a page without a command handler or from a handler that does not know
            // the id, leaves the message to the default processing.
            return def.command && def.command(page, LOWORD(wParam), HIWORD(wParam)) ? TRUE : FALSE;
        case WM_HELP: ShowHelp(Settings(page)); return TRUE;
        default: return FALSE;
    }
}

// A dialog procedure receives no page number, and the page's creation parameter is already taken
// by the record. One instance per index fixes the table entry at compile time.
template <int N>
INT_PTR CALLBACK PageDlgProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    return PageProc(kPages[N], page, msg, wParam, lParam);
}
// Must list one instance for each page, in index order. A page added to kPages but not here would
// leave a null procedure in the array, without a compile error.
const DLGPROC kPageProcs[SDLG_PAGE_COUNT] = {PageDlgProc<0>, PageDlgProc<1>, PageDlgProc<2>, PageDlgProc<3>,
                                             PageDlgProc<4>, PageDlgProc<5>, PageDlgProc<6>, PageDlgProc<7>,
                                             PageDlgProc<8>, PageDlgProc<9>};

// ---- The frame ----------------------------------------------------------------------------
struct Frame {
    // Borrowed from the caller and edited in place. The frame itself is allocated in OnInit and
    // deleted on WM_DESTROY.
    ProgramSettings* settings = nullptr;
    // A slot stays null when its page could not be created, so code that walks the pages has to
    // test it.
    HWND pages[SDLG_PAGE_COUNT] = {};
    std::wstring languageItem;  // the list keeps its own copy; this one is the composed text
};

// Null before OnInit and after WM_DESTROY. Windows sends messages such as WM_GETMINMAXINFO in
// those times too, hence the tests of f in the dialog procedure.
Frame* FrameOf(HWND dialog) { return reinterpret_cast<Frame*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Falls back to 1 while no scale is set, because Layout divides by this value.
double ScaleX() { return g_scaleX > 0 ? g_scaleX : 1.0; }
double ScaleY() { return g_scaleY > 0 ? g_scaleY : 1.0; }

void SelectPage(HWND dialog, int index) {
    HWND list = GetDlgItem(dialog, IDC_SDLG_LIST);
    // Changing the state makes the list send LVN_ITEMCHANGED, and the dialog procedure answers it
    // with ShowPage. That is how Save brings a refusing page to the front.
    ListView_SetItemState(list, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void ShowPage(HWND dialog, Frame* f, int index) {
    if (index < 0 || index >= SDLG_PAGE_COUNT) return;
    SetDlgItemTextW(dialog, IDC_SDLG_TITLE, TR_GetTextW(kPages[index].label));
    // The others are hidden before the chosen page is shown, since all pages occupy the same
    // rectangle.
    for (int i = 0; i < SDLG_PAGE_COUNT; ++i)
        if (f->pages[i] && i != index) ShowWindow(f->pages[i], SW_HIDE);
    if (f->pages[index]) ShowWindow(f->pages[index], SW_SHOW);
}

void Layout(HWND dialog, Frame* f, int cx, int cy) {
    const double sx = ScaleX(), sy = ScaleY();
    // The client size is converted to unscaled units, the positions are worked out in those, and
    // place scales them back to pixels. With cx 1270 and a scale of 2, w is 635; a page starts at
    // 212 and is 419 wide, so it covers pixels 424 to 1262 and leaves a margin of 4 units on the
    // right.
    const double w = cx / sx, h = cy / sy;
    auto place = [&](HWND c, double x, double y, double width, double height) {
        if (c) MoveWindow(c, int(x * sx), int(y * sy), int(width * sx), int(height * sy), TRUE);
    };
    auto item = [&](int id) { return GetDlgItem(dialog, id); };
    place(item(IDC_SDLG_LIST), 4, 4, 204, h - 36);
    place(item(IDC_SDLG_TITLE), 216, 4, w - 224, 20);
    place(item(IDC_SDLG_BAR), 212, 24, w - 216, 3);
    place(item(IDC_SDLG_HELP), 4, h - 28, 75, 24);
    place(item(IDC_SDLG_SAVE), w - 158, h - 28, 75, 24);
    place(item(IDCANCEL), w - 79, h - 28, 75, 24);
    // Hidden pages are moved too, so switching pages needs no new layout. A page ends at h - 32, 4
    // units above the buttons.
    for (HWND page : f->pages) place(page, 212, 31, w - 216, h - 63);
}

BOOL OnInit(HWND dialog, ProgramSettings* settings) {
    auto* f = new Frame;
    f->settings = settings;
    f->languageItem.reserve(kItemChars);
    // Stored before the list is filled and selected, because the notifications sent meanwhile
    // reach the dialog procedure, which ignores them without a frame.
    SetWindowLongPtrW(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(f));
    TR_TranslateDialog(dialog);
    EnableWindow(GetDlgItem(dialog, IDC_SDLG_HELP), TRUE);

    HWND list = GetDlgItem(dialog, IDC_SDLG_LIST);
    SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    (void)ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    LVCOLUMNW column{};
    column.mask = LVCF_WIDTH;
    column.cx = int(200 * ScaleX());
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&column));
    for (int i = 0; i < SDLG_PAGE_COUNT; ++i) {
        std::wstring text = TR_GetTextW(kPages[i].label);
        // The page stays findable whatever language the list is shown in.
        if (i == kLanguagePage && text != kPages[i].label) {
            // Cut to 159 characters, which leaves room for a terminator within kItemChars.
            f->languageItem = PLT_FormatW(L"%s (%s)", text.c_str(), kPages[i].label).substr(0, kItemChars - 1);
            text = f->languageItem;
        }
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE;
        item.iItem = i;
        item.iImage = i;
        item.pszText = text.data();
        (void)ListView_InsertItem(list, &item);
    }
    SendDlgItemMessageW(dialog, IDC_SDLG_TITLE, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEVICE_DEFAULT_FONT)),
                        0);
    for (int i = 0; i < SDLG_PAGE_COUNT; ++i) {
        HWND page = CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(kPages[i].templateId), dialog, kPageProcs[i],
                                       reinterpret_cast<LPARAM>(settings));
        if (!page) continue;
        SetWindowLongPtrW(page, GWL_ID, kPages[i].templateId);
        ShowWindow(page, SW_HIDE);
        f->pages[i] = page;
    }
    RECT rc{};
    GetClientRect(dialog, &rc);
    // Sizes sent while the window was being created came before there was a frame and were
    // skipped, so the first layout is done here, once the pages exist.
    Layout(dialog, f, rc.right, rc.bottom);
    SelectPage(dialog, 0);
    SetFocus(list);
    ShowPage(dialog, f, 0);
    SetFocus(GetDlgItem(dialog, IDCANCEL));
    UTL_CenterOnMonitor(dialog);
    ShowWindow(dialog, SW_SHOW);
    // FALSE tells the dialog manager that the focus has already been set; TRUE would let it move
    // the focus to its own default control.
    return FALSE;
}

// Every page into the record, then the logs and the per-user file. The
// dialog stays open when a page refuses or the file cannot be written.
void Save(HWND dialog, Frame* f) {
    for (int i = 0; i < SDLG_PAGE_COUNT; ++i) {
        if (!f->pages[i]) continue;
        // Reset for each page, since a page that accepts leaves it untouched.
        int refused = 0;
        SendMessageW(f->pages[i], SDLGM_STORE, 0, reinterpret_cast<LPARAM>(&refused));
        if (refused) {
            // The pages after this one have not been asked, while those before it have already
            // written their values into the record.
            SelectPage(dialog, i);
            return;
        }
    }
    ProgramSettings* s = f->settings;
    // The logs are switched before the file is written, so the running program follows the new
    // settings even if writing fails.
    COM_EnableLog(s->CommLogging ? 1 : 0);
    PLOG_SetEnabled(s->ProcessLogging ? 1 : 0);
    const int rc = SET_SaveUser(s->UserSettingsPath, s, kSavedGroups);
    if (rc != 0) {
        PLOG_Printf(nullptr, L"dlgset", L"Error", L"Error occured during saving setup! (%d)", rc);
        AUD_MessageBoxF(dialog, L"Error occured during saving setup!", L"Error", L"dlgset", MB_ICONERROR);
        return;
    }
    // 1 tells the caller that the settings were saved; cancel, close and a missing record end the
    // dialog with 0.
    EndDialog(dialog, 1);
}

}  // namespace

INT_PTR CALLBACK SDLG_SettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    Frame* f = FrameOf(dialog);
    switch (msg) {
        case WM_INITDIALOG:
            if (!lParam) {
                // Ends before a frame is made, so the other messages of this dialog run with f
                // null and WM_DESTROY has nothing to free.
                EndDialog(dialog, 0);
                return FALSE;
            }
            return OnInit(dialog, reinterpret_cast<ProgramSettings*>(lParam));
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (!f || hdr->idFrom != IDC_SDLG_LIST || hdr->code != LVN_ITEMCHANGED) return FALSE;
            const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // A change of selection is reported for the item that loses it as well as for the one
            // that gains it; only the newly selected item should switch the page.
            if ((nm->uNewState & LVIS_SELECTED) && nm->iItem >= 0) ShowPage(dialog, f, nm->iItem);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_SDLG_SAVE:
                    if (f) Save(dialog, f);
                    return TRUE;
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                case IDC_SDLG_HELP: ShowHelp(f ? f->settings : nullptr); return TRUE;
                default: return FALSE;
            }
        case WM_HELP: ShowHelp(f ? f->settings : nullptr); return TRUE;
        case WM_SIZE:
            // A minimized window reports a client size of 0 by 0, which would give the controls
            // negative sizes.
            if (f && wParam != SIZE_MINIMIZED) Layout(dialog, f, LOWORD(lParam), HIWORD(lParam));
            return TRUE;
        case WM_GETMINMAXINFO: {
            auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
            // Needs only the scale and not the frame, because this message also arrives before
            // WM_INITDIALOG. At a scale of 1.5 the smallest width is 952 pixels and the smallest
            // height 300.
            mm->ptMinTrackSize.x = int(635 * ScaleX());
            mm->ptMinTrackSize.y = int(200 * ScaleY());
            return TRUE;
        }
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_DESTROY:
            if (f) {
                for (HWND page : f->pages)
                    if (page) DestroyWindow(page);
                delete f;
                // Cleared because further messages, WM_NCDESTROY among them, follow this one and
                // would otherwise find the deleted frame.
                SetWindowLongPtrW(dialog, DWLP_USER, 0);
            }
            return FALSE;
        default: return FALSE;
    }
}

int SDLG_CheckForUpdate(HINSTANCE instance, HWND owner) {
    // The progress bar class must be registered before the wait dialog is created, or a template
    // that contains such a control cannot be opened.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};  // the wait's bar
    InitCommonControlsEx(&icc);
    // The wait dialog's result carries the outcome: -1 for an error, 0 for no version, anything
    // else the version number found. DialogBoxParamW also returns -1 when the dialog cannot be
    // created, so that case shows the same connection message.
    const INT_PTR version =
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MDL_WAIT), owner, UPD_WaitDlgProc, 0);
    if (version == -1) {
        AUD_MessageBoxF(owner, L"Error occured during connection.", nullptr, L"CheckNewVersion", MB_ICONERROR);
        return -1;
    }
    // Stopped by the user (or a page without any version): nothing to say.
    if (version == 0) return -1;
    // Compared as unsigned 32-bit numbers, so a version with its top bit set does not count as
    // negative. An equal version is not new either.
    if (static_cast<uint32_t>(version) <= UPD_PROGRAM_VERSION) {
        AUD_MessageBox(owner, L"No new version available.", nullptr, MB_ICONINFORMATION);
        return 0;
    }
    if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_NEWVERSION), owner, UPD_NewVersionDlgProc,
                        static_cast<LPARAM>(version)) == IDC_UPD_DOWNLOAD)
        UPD_OpenDownloadPage();
    // 1 means that a newer version exists, whether or not the user chose to download it; 0 means
    // none is newer, and -1 that there was no answer.
    return 1;
}

int SDLG_OpenGlobalIni(const ProgramSettings* settings) {
    if (!settings) return -1;
    // Like SDLG_OpenUserIni it returns 1 when the shell opened the file, 0 when it could not, and
    // -1 without settings.
    return ShellOpen(Joined(settings->ProgramFolder, L"setup.ini"));
}

int SDLG_OpenUserIni(const ProgramSettings* settings) {
    if (!settings) return -1;
    return ShellOpen(settings->UserSettingsPath);
}

int SDLG_BrowseDirectory(HWND page, int edit, const wchar_t* name) {
    wchar_t start[MAX_PATH] = {}, chosen[MAX_PATH] = {};
    // The folder now in the edit box is passed to the chooser as its start. If the chooser returns
    // without a choice, the box keeps its text and the result is 0.
    GetDlgItemTextW(page, edit, start, MAX_PATH);
    const std::wstring title = PLT_FormatW(TR_GetTextW(L"Select directory for %s"), name ? name : L"");
    if (!GUI_BrowseForFolder(page, title.c_str(), start, chosen)) return 0;
    // Only the edit box changes here; the record takes the path when DirsStore runs on Save, so
    // cancelling the dialog drops it.
    SetDlgItemTextW(page, edit, chosen);
    return 1;
}
