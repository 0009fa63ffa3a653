/*
 * Builds the pages behind two tab controls, finds and arranges them, and composes the text of the
 * analysis page. A tab item keeps its page's window handle in lParam, and the functions that size,
 * show, refresh or destroy pages get it back through PageOf. Building always destroys the old
 * pages first, then adds the new ones in index order, then selects, fits and shows the remembered
 * one. The analysis page keeps only a pointer to the record and composes its text again on each
 * size change, so the record must outlive the page.
 */
#include "datawin/info_tabs.h"

#include <algorithm>
#include <vector>

#include "datawin/data_window_messages.h"
#include "datawin/signal_info.h"
#include "datawin/window_pages.h"
#include "foundation/dates.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "veltar/resources/datawin_res.h"

namespace {

constexpr wchar_t kSeparator[] = L"============================";

// Null when the index names no tab, including the -1 that TCM_GETCURSEL returns without a
// selection, so callers need only test the result.
HWND PageOf(HWND tabs, int index) {
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    if (!SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item))) return nullptr;
    return reinterpret_cast<HWND>(item.lParam);
}

int TabCount(HWND tabs) { return static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0)); }

// The page's parent is the tab control's parent, not the tab control itself. DW_FitTabPages and
// DW_ShowTabPage depend on this for their coordinates and stacking order.
void AddPage(HWND tabs, int index, const wchar_t* text, DLGPROC proc, MeasData* md) {
    HWND page = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_PAGE), GetParent(tabs), proc,
                                   reinterpret_cast<LPARAM>(md));
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM | TCIF_IMAGE;
    item.pszText = const_cast<wchar_t*>(TR_GetTextW(text));
    // -1 means that the tab has no image.
    item.iImage = -1;
    item.lParam = reinterpret_cast<LPARAM>(page);
    SendMessageW(tabs, TCM_INSERTITEMW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

void SelectRemembered(HWND tabs, int page) {
    // The number of tabs can differ between records: a remembered 1 falls back to 0 when the
    // marker tabs are built without "FC view".
    if (page < 0 || page >= TabCount(tabs)) page = 0;
    SendMessageW(tabs, TCM_SETCURSEL, static_cast<WPARAM>(page), 0);
    DW_FitTabPages(tabs);
    // Needed because TCM_SETCURSEL sends no selection notification, so no handler would show the
    // page. Fitting comes first so that the page appears at its final size.
    DW_ShowTabPage(tabs, page);
}

// DW_HangInfoValues finds the value by the ":\t" written here; the two must change together.
void Line(std::wstring& text, const wchar_t* label, const std::wstring& value) {
    text += L" ";
    text += TR_GetTextW(label);
    text += L":\t";
    text += value;
    text += L"\r\n";
}

int TextWidth(HWND edit, const std::wstring& text) {
    int size[2] = {0, 0};
    UTL_MeasureText(edit, text.c_str(), size);
    return size[0];
}

// Where the first tab stop puts a value, in pixels of the edit's font (tab
// stops count in quarters of the font's average letter width).
int ValueColumn(HWND edit) {
    // The 52 letters divided by 26 give twice the average width, and adding 1 before halving
    // rounds it. With 364 pixels: 364 / 26 = 14, (14 + 1) / 2 = 7, and 70 * 7 / 4 = 122. The 70
    // must agree with the tab stop the edit really uses.
    const int letters = TextWidth(edit, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return 70 * std::max(1, (letters / 26 + 1) / 2) / 4;
}

// Cuts a value into pieces no wider than width, at spaces where it can.
std::vector<std::wstring> CutValue(HWND edit, const std::wstring& value, int width) {
    std::vector<std::wstring> pieces;
    std::wstring rest = value;
    while (!rest.empty()) {
        if (TextWidth(edit, rest) <= width) {
            pieces.push_back(rest);
            break;
        }
        size_t fit = 1;  // the longest head that fits, at least one character
        while (fit < rest.size() && TextWidth(edit, rest.substr(0, fit + 1)) <= width) fit++;
        // The search starts at index fit, one past the head, so a space right behind it keeps the
        // whole head. If five characters of "ab cd ef" fit, index 5 is a space and the cut gives
        // "ab cd" and "ef"; if four fit, the cut falls back to index 2 and gives "ab".
        const size_t space = rest.rfind(L' ', fit);
        // A space at index 0 is refused because it would cut nothing off and the loop would not
        // end. Without a usable space the value is cut inside the word.
        const size_t cut = space != std::wstring::npos && space > 0 ? space : fit;
        pieces.push_back(rest.substr(0, cut));
        rest.erase(0, cut);
        while (!rest.empty() && rest.front() == L' ') rest.erase(0, 1);
    }
    return pieces;
}

}  // namespace

// Wraps long values so that their further lines start in the value column instead of at the left
// edge. It expects text that is not yet wrapped, as DW_BuildAnalysisInfoText returns it. Without
// an edit, or with less room than four letters M, the text comes back unchanged.
std::wstring DW_HangInfoValues(HWND edit, const std::wstring& text) {
    RECT r{};
    if (edit == nullptr || !GetClientRect(edit, &r)) return text;
    const int column = ValueColumn(edit);
    // Room for the scroll bar and the edit's margins besides the value column.
    const int width = r.right - column - GetSystemMetrics(SM_CXVSCROLL) - TextWidth(edit, L"MM");
    if (width <= TextWidth(edit, L"MMMM")) return text;
    std::wstring out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(L"\r\n", pos);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(pos, end - pos);
        const size_t tab = line.find(L":\t");
        // Lines without ":\t", such as the separator line, pass through whole.
        if (tab == std::wstring::npos || TextWidth(edit, line.substr(tab + 2)) <= width) {
            out += line;
        } else {
            const std::vector<std::wstring> pieces = CutValue(edit, line.substr(tab + 2), width);
            out += line.substr(0, tab + 2);
            // A continuation line starts with a space and a tab, which moves it to the same tab
            // stop as the value above.
            for (size_t i = 0; i < pieces.size(); i++) out += (i > 0 ? L"\r\n \t" : L"") + pieces[i];
        }
        if (end < text.size()) out += L"\r\n";
        // Skips the line break. After a last line without one, pos lies beyond the end, which also
        // ends the loop.
        pos = end + 2;
    }
    return out;
}

int DW_DestroyTabPages(HWND tabs) {
    if (tabs == nullptr) return 0;
    for (int i = 0, n = TabCount(tabs); i < n; i++) {
        // The handles must be read and the windows destroyed before the items are deleted:
        // deleting an item does not destroy its page, and the handle would be lost with it. A page
        // may already be gone, hence the IsWindow test.
        HWND page = PageOf(tabs, i);
        if (page != nullptr && IsWindow(page)) DestroyWindow(page);
    }
    SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
    return 1;
}

int DW_FitTabPages(HWND tabs) {
    if (tabs == nullptr) return 0;
    RECT r{};
    GetClientRect(tabs, &r);
    // With FALSE the message turns the control's whole rectangle into the display area below the
    // tabs. The result is in the tab control's coordinates and is then mapped to the parent's,
    // where MoveWindow places the pages.
    SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
    MapWindowPoints(tabs, GetParent(tabs), reinterpret_cast<POINT*>(&r), 2);
    for (int i = 0, n = TabCount(tabs); i < n; i++) {
        HWND page = PageOf(tabs, i);
        if (page != nullptr) MoveWindow(page, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    }
    return 1;
}

int DW_ShowTabPage(HWND tabs, int index) {
    if (tabs == nullptr) return 0;
    for (int i = 0, n = TabCount(tabs); i < n; i++) {
        HWND page = PageOf(tabs, i);
        if (page == nullptr) continue;
        // Page and tab control are siblings, so the page is raised or the tab control could cover
        // it. An index outside the tabs hides all pages.
        if (i == index) SetWindowPos(page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        ShowWindow(page, i == index ? SW_SHOW : SW_HIDE);
    }
    return 1;
}

int DW_InvalidateTabPage(HWND tabs) {
    if (tabs == nullptr) return 0;
    HWND page = PageOf(tabs, static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0)));
    if (page != nullptr) InvalidateRect(page, nullptr, TRUE);
    return 1;
}

int DW_RefreshTabPages(HWND tabs) {
    if (tabs == nullptr) return 0;
    for (int i = 0, n = TabCount(tabs); i < n; i++) {
        HWND page = PageOf(tabs, i);
        if (page == nullptr) continue;
        SendMessageW(page, DWM_REFRESH, 0, 0);
        InvalidateRect(page, nullptr, TRUE);
    }
    return 1;
}

int DW_HitTestTab(HWND tabs, POINT screen) {
    if (tabs == nullptr) return -1;
    ScreenToClient(tabs, &screen);
    for (int i = 0, n = TabCount(tabs); i < n; i++) {
        RECT r{};
        if (!SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) continue;
        // All four edges count as inside, so on an edge shared by two tabs the lower index wins.
        if (screen.x >= r.left && screen.x <= r.right && screen.y >= r.top && screen.y <= r.bottom) return i;
    }
    return -1;
}

int DW_BuildInfoTabs(HWND tabs, MeasData* md, int rememberedPage) {
    // Runs before the record is tested, so a null record empties the tabs and returns 0.
    DW_DestroyTabPages(tabs);
    if (tabs == nullptr || md == nullptr) return 0;
    AddPage(tabs, 0, L"Analysis info", DW_AnalysisInfoPageProc, md);
    AddPage(tabs, 1, L"Signal info", DW_SignalInfoPageProc, md);
    AddPage(tabs, 2, L"Time table", DW_TextPageProc, md);
    AddPage(tabs, 3, L"Fraction table", DW_TextPageProc, md);
    SelectRemembered(tabs, rememberedPage > 3 ? 0 : rememberedPage);
    return 1;
}

int DW_BuildMarkTabs(HWND tabs, MeasData* md, int rememberedPage) {
    DW_DestroyTabPages(tabs);
    if (tabs == nullptr || md == nullptr) return 0;
    AddPage(tabs, 0, L"Marker table", DW_MarkerTablePageProc, md);
    int fraction = 0;
    DW_CountMarksByKind(md->plotSet.markCount, md->plotSet.marks, nullptr, nullptr, &fraction, nullptr);
    // The rack page exists only for records with at least one fraction mark.
    if (fraction > 0) AddPage(tabs, 1, L"FC view", DW_RackViewPageProc, md);
    SelectRemembered(tabs, rememberedPage);
    return 1;
}

// Any of the result pointers may be null, and a null array counts as no marks. Types not listed in
// the switch are counted nowhere, so the four results can add up to less than count.
int DW_CountMarksByKind(uint32_t count, const MarkRecord* marks, int* manual, int* external, int* fraction,
                        int* recycle) {
    int m = 0, e = 0, f = 0, r = 0;
    for (uint32_t i = 0; marks != nullptr && i < count; i++) {
        switch (marks[i].type) {
        case MARK_NUMBERED: m++; break;
        case MARK_EXTERNAL: e++; break;
        case MARK_FRACSTART:
        case MARK_FRACNEXT: f++; break;
        case 8:
        case 10: r++; break;
        default: break;
        }
    }
    if (manual != nullptr) *manual = m;
    if (external != nullptr) *external = e;
    if (fraction != nullptr) *fraction = f;
    if (recycle != nullptr) *recycle = r;
    return 1;
}

int DW_FillMarkTable(HWND table, const MeasData* md, uint32_t options) {
    if (table == nullptr || md == nullptr) return ERROR_INVALID_HANDLE;
    // Only bit 0 of the options is passed on; other bits have no effect.
    return DW_FillMarkerTable(table, md, (options & 1) ? 1 : 0);
}

std::wstring DW_BuildAnalysisInfoText(const MeasData* md, const ProgramSettings* settings) {
    std::wstring text;
    if (md == nullptr) return text;
    const AnalysisSettings& a = md->analysis;
    // The precision cuts the value after 40 characters; a null method name is shown as empty.
    Line(text, L"Method", PLT_FormatW(L"%.*s", 40, md->method.name != nullptr ? md->method.name : L""));
    Line(text, L"Sample ID", PLT_FormatW(L"%.*s", 40, a.SampleID));
    Line(text, L"Description", PLT_FormatW(L"%.*s", 40, a.Description));
    Line(text, L"Analyst", a.Analyst);
    std::wstring station = PLT_FormatW(L"%ld", static_cast<long>(md->plotSet.station));
    if (md->plotSet.stationName[0] != 0) station += PLT_FormatW(L" \"%s\"", md->plotSet.stationName);
    Line(text, L"Station", station);
    const LocalTimeTz& t = md->plotSet.inject;
    Line(text, L"Injection time",
         PLT_FormatW(L"%d.%d.%04d %02d:%02d:%02d %hs", t.time.wDay, t.time.wMonth, t.time.wYear, t.time.wHour,
                     t.time.wMinute, t.time.wSecond, UTL_ZoneText(t).c_str()));
    const int unit = settings != nullptr ? settings->Units.index[0] : -1;
    const int decimals = UNIT_TimeDecimals(unit);
    const wchar_t* unitName = UNIT_TimeUnitName(unit, 1);
    Line(text, L"Analysis time",
         PLT_FormatW(L"%.*f %s", decimals, UNIT_MinutesToUnit(unit, md->analysisTime), unitName));
    Line(text, L"Pause time", PLT_FormatW(L"%.*f %s", decimals, UNIT_MinutesToUnit(unit, md->pauseTime), unitName));
    Line(text, L"Note", a.Note);
    text += PLT_FormatW(L" %s\r\n", kSeparator);
    Line(text, L"Signals", PLT_FormatW(L"%d", static_cast<int>(md->plotSet.plotCount)));
    int manual, external, fraction, recycle;
    DW_CountMarksByKind(md->plotSet.markCount, md->plotSet.marks, &manual, &external, &fraction, &recycle);
    // Two numbered marks, one fraction start and three further fractions read "2-Man, 0-Ext,
    // 4-Frac, 0-Rec".
    Line(text, L"Marks", PLT_FormatW(L"%d-Man, %d-Ext, %d-Frac, %d-Rec", manual, external, fraction, recycle));
    return text;
}

namespace {

// The text again for the page's width; left alone when nothing changes, so
// that a resize that wraps nothing keeps the reader's scroll position.
void ShowAnalysisInfo(HWND page, HWND edit) {
    if (edit == nullptr) return;
    const auto* md = reinterpret_cast<const MeasData*>(GetWindowLongPtrW(page, GWLP_USERDATA));
    const std::wstring text = DW_HangInfoValues(edit, DW_BuildAnalysisInfoText(md, SET_GetCurrent()));
    const int len = GetWindowTextLengthW(edit);
    std::wstring shown(static_cast<size_t>(len) + 1, L'\0');
    GetWindowTextW(edit, shown.data(), len + 1);
    // Removes the place for the terminating zero; left in, it would make the comparison fail each
    // time and the text would be set again.
    shown.resize(static_cast<size_t>(len));
    if (shown != text) SetWindowTextW(edit, text.c_str());
}

}  // namespace

INT_PTR CALLBACK DW_AnalysisInfoPageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
        ShowAnalysisInfo(page, DW_CreatePageEdit(page));
        return TRUE;
    }
    case WM_SIZE: {
        HWND edit = GetDlgItem(page, IDC_DW_PAGETEXT);
        // The edit is resized before the text is composed, because the wrapping measures the
        // edit's client area.
        MoveWindow(edit, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        ShowAnalysisInfo(page, edit);
        return TRUE;
    }
    case WM_HELP:
        UTL_ShowContextHelp(nullptr, L"veltar_en.chm", 22700);
        return TRUE;
    case WM_DESTROY:
        UTL_ClearReadOnlyEdit(GetDlgItem(page, IDC_DW_PAGETEXT));
        return FALSE;
    default:
        return FALSE;
    }
}
