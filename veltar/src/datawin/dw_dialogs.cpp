/*
 * Runs the data window's modal dialogs: a read-only report on a record, its note, an offset entry,
 * the scaling of single plots, and the look of the graph. The editing dialogs take their subject
 * from the WM_INITDIALOG parameter and keep it in module variables until WM_DESTROY, so one
 * instance of each can be open at a time. Accepted values go into the record or the caller's
 * structure, and the scaling and graph dialogs also update the graph. The graph settings dialog
 * opens the scaling dialog on the same record, after handing it the graph through
 * DW_SetScaleGraph. Both end with 1 when plot data in the record changed, even if they are left
 * with Cancel after an apply.
 */
#include "datawin/dw_dialogs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "datawin/plot_helpers.h"
#include "datawin/view_services.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/property_values.h"
#include "foundation/dates.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/wingdi.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

constexpr wchar_t kHelpFile[] = L"veltar_en.chm";
constexpr DWORD kHelpData = 22100;
constexpr DWORD kHelpGraph = 22400;

// Called before a dialog procedure fills in its own texts, so the user's data, such as a note,
// isn't in the controls yet when they are translated.
void Start(HWND dialog) {
    TR_TranslateDialog(dialog);
    UTL_CenterOnMonitor(dialog);
}

// The fallback is loaded first, so it stands whenever the edit yields no value.
double GetDouble(HWND edit, double fallback) {
    double v = fallback;
    UTL_GetValidatedValue(edit, &v);
    return v;
}

// ---- Data information ------------------------------------------------------------------------

std::wstring IdItem(const wchar_t* list, size_t size, int item) {
    // The list holds zero-terminated strings one after another, and item counts from 0. In "AB",
    // "C" and a closing zero, item 1 skips to the zero at 2 and starts at 3, giving "C"; item 2
    // finds the zero at 5 and gives an empty text.
    size_t pos = 0;
    for (int i = 0; i < item; i++) {
        while (pos < size && list[pos] != 0) pos++;
        pos++;
        // An empty string ends the list, so the search doesn't run on into whatever follows it in
        // the fixed array.
        if (pos >= size || list[pos] == 0) return L"";
    }
    return pos < size ? UTL_FieldTextW(list + pos, size - pos) : L"";
}

// The device layer's own formatting comes first; the plain form for the type is used only when
// that returns null.
std::wstring ValueText(const ParamRecord& p) {
    if (const wchar_t* text = DEV_FormatParamValue(&p)) return text;
    switch (p.type) {
    case DVT_BOOL: return TR_DGetTextW("veltar_devs", p.val.u ? L"On" : L"Off");
    case DVT_INT: return PLT_FormatW(L"%d", p.val.i);
    case DVT_DOUBLE: {
        // Scaling works on a copy, so the record keeps its stored value.
        double v = p.val.d;
        DEV_ScaleToDisplay(&p, &v);
        return PLT_FormatW(L"%g", v);
    }
    case DVT_INT64: return PLT_FormatW(L"%I64d", p.val.i64);
    case DVT_UINT64: return PLT_FormatW(L"%0I64u", p.val.u64);
    case DVT_BLOB: {
        std::wstring out = L" '";
        const auto* bytes = static_cast<const unsigned char*>(p.val.blob.data);
        uint32_t len = p.val.blob.len;
        // Shows at most 32 bytes as hexadecimal pairs. A block of 40 bytes gives 64 digits, then
        // "..." and, after the closing quote, the full length " (40)".
        for (uint32_t i = 0; bytes != nullptr && i < len && i < 32; i++) out += PLT_FormatW(L"%02X", bytes[i]);
        if (len > 32) out += L"...";
        out += L"'";
        if (len > 32) out += PLT_FormatW(L" (%u)", len);
        return out;
    }
    case DVT_TEXT:
        return PLT_FormatW(L" '%s'", p.val.blob.data != nullptr ? static_cast<const wchar_t*>(p.val.blob.data) : L"");
    default: return PLT_FormatW(L"%u", p.val.u);
    }
}

// The right argument is the number of signs after the name; it isn't adjusted to the length of the
// translated name.
void Header(std::wstring& t, const wchar_t* name, int right) {
    t += L"========================= ";
    t += TR_GetTextW(name);
    t += L" ";
    t.append(static_cast<size_t>(right), L'=');
    t += L"\r\n\r\n";
}

// The tab after the label is what ReportTabStops later measures to line up the values. Value texts
// go in as arguments, so a percent sign typed by the user is not taken as a format.
void Item(std::wstring& t, const wchar_t* label, const std::wstring& value) {
    t += PLT_FormatW(L"  %s:\t%s\r\n", TR_GetTextW(label), value.c_str());
}

}  // namespace

// Builds the text in the form the data information dialog shows it: a tab separates a name from
// its value, and lines end in CR LF as a multiline edit needs. A null record gives an empty text.
std::wstring DW_BuildDataInfoText(const MeasData* md) {
    std::wstring t;
    if (md == nullptr) return t;
    Header(t, L"Method", 25);
    Item(t, L"Name", md->method.name != nullptr ? md->method.name : L"");
    Item(t, L"Description", md->method.description != nullptr ? md->method.description : L"");
    t += L"\r\n";
    Header(t, L"Analysis", 25);
    Item(t, L"Sample ID", UTL_FieldTextW(md->analysis.SampleID, ANL_SAMPLEID_LEN));
    Item(t, L"Description", UTL_FieldTextW(md->analysis.Description, ANL_DESCRIPTION_LEN));
    Item(t, L"Analyst", UTL_FieldTextW(md->analysis.Analyst, ANL_ANALYST_LEN));
    t += PLT_FormatW(L"  %s:\t%ld", TR_GetTextW(L"Station"), static_cast<long>(md->plotSet.station));
    if (md->plotSet.stationName[0] != 0) t += PLT_FormatW(L" \"%s\"", md->plotSet.stationName);
    t += L"\r\n";
    const LocalTimeTz& it = md->plotSet.inject;
    t += PLT_FormatW(L"  %s:\t%d.%d.%04d %02d:%02d:%02d %hs\r\n", TR_GetTextW(L"Injection time"), it.time.wDay,
                     it.time.wMonth, it.time.wYear, it.time.wHour, it.time.wMinute, it.time.wSecond,
                     UTL_ZoneText(it).c_str());
    Item(t, L"Status", ACQ_GetStopStatusText(md->plotSet.status));
    // An analysis time of zero or less gets no line, while the pause time below is shown in every
    // case.
    if (md->analysisTime > 0)
        t += PLT_FormatW(L"  %s%s:\t%.4f\r\n", TR_GetTextW(L"Analysis time"), L" [min]", md->analysisTime);
    t += PLT_FormatW(L"  %s%s:\t%.4f\r\n", TR_GetTextW(L"Pause time"), L" [min]", md->pauseTime);
    Item(t, L"Note", UTL_FieldTextW(md->analysis.Note, ANL_NOTE_LEN));
    t += L"\r\n";
    Header(t, L"Devices", 25);
    for (uint32_t d = 0; md->devices != nullptr && d < md->deviceCount; d++) {
        const DevSnapshot& s = md->devices[d];
        std::wstring label = UTL_FieldTextW(s.label, CH_DEVLABEL_LEN);
        std::wstring model = IdItem(s.id, CH_DEVID_LEN, 0);
        // When the id list has no first item, the device's name stands in for the model.
        if (model.empty() && s.name != nullptr) model = s.name;
        t += PLT_FormatW(L"  %s: \"%s\" (", TR_GetTextW(DEV_GetTypeName(s.model)), label.c_str());
        // The model is left out when it equals the label, so the same word doesn't appear twice.
        if (label != model) t += model + L", ";
        std::wstring second = IdItem(s.id, CH_DEVID_LEN, 1), fw = IdItem(s.id, CH_DEVID_LEN, 2),
                     sn = IdItem(s.id, CH_DEVID_LEN, 3);
        t += L"type: ";
        if (!second.empty()) t += second;
        if (!fw.empty()) t += L", fw: " + fw;
        if (!sn.empty()) t += L", sn: " + sn;
        t += L")\r\n\r\n";
        t += PLT_FormatW(L"    %s: \t%.*s\r\n", TR_GetTextW(L"Communication"), 100, s.cid);
        // The interval is in milliseconds, so 50 gives 1000 / 50 = 20.0 Hz. Zero gets no line,
        // which also keeps the division defined.
        if (s.tdelay != 0)
            t += PLT_FormatW(L"    %s [ms]:\t%ld   (%.1f Hz)\r\n", TR_GetTextW(L"Samp. interval"),
                             static_cast<long>(s.tdelay), 1000.0 / s.tdelay);
        for (uint32_t k = 0; s.properties != nullptr && k < s.propertyCount; k++) {
            const ParamRecord& p = s.properties[k];
            // Properties whose label starts with "i_" or "d_" are kept out of the report.
            if (std::wcsncmp(p.label, L"i_", 2) == 0 || std::wcsncmp(p.label, L"d_", 2) == 0) continue;
            std::wstring name = TR_DGetTextW("veltar_devs", p.label);
            // The suffix is added after the translation, because the label alone is the key that
            // is looked up.
            if (p.suf[0] != 0) name += UTL_FieldTextW(p.suf, 8);
            const wchar_t* unit = DEV_GetDisplayUnit(&p);
            if (unit != nullptr && unit[0] != 0) name = PLT_FormatW(L"%s [%s]", name.c_str(), unit);
            t += L"    " + name + L":\t" + ValueText(p) + L"\r\n";
        }
        t += L"\r\n";
    }
    t += L"========================= ";
    t += TR_GetTextW(L"Plots & Marks");
    t += L" =====================\r\n\r\n";
    const ProgramSettings* settings = SET_GetCurrent();
    // Without settings the unit index is -1, and the time functions below are called with that.
    const int unit = settings != nullptr ? settings->Units.index[0] : -1;
    for (uint32_t i = 0; md->plotSet.plots != nullptr && i < md->plotSet.plotCount; i++) {
        const PlotRecord& p = md->plotSet.plots[i];
        const double last = p.count > 0 ? p.x[p.count - 1] : 0.0;
        // The x values are in minutes, so 1200 points ending at 2 min give 1200 / 120 = 10 Hz. An
        // empty plot, or one whose last x is 0, shows 0.0 and avoids dividing by zero.
        const double rate = (p.count > 0 && last != 0) ? p.count / (last * 60.0) : 0.0;
        t += PLT_FormatW(L"  %s:\t%s [%s]   (%ld; %.*f %s; %.1f Hz)\r\n", UTL_FieldTextW(p.legend, CH_LEGEND_LEN).c_str(),
                         p.quantity[0] != 0 ? TR_DGetTextW("veltar_devs", p.quantity) : L"n/a",
                         UTL_FieldTextW(p.unit, CH_UNIT_LEN).c_str(), static_cast<long>(p.count), UNIT_TimeDecimals(unit),
                         UNIT_MinutesToUnit(unit, last), UNIT_TimeUnitName(unit, 1), rate);
    }
    if (md->plotSet.markCount > 0)
        t += PLT_FormatW(L"\r\n  %s:\t%ld\r\n", TR_GetTextW(L"Marks"), static_cast<long>(md->plotSet.markCount));
    t += L"\r\n";
    Header(t, L"File", 29);
    const struct {
        const wchar_t* label;
        std::wstring value;
    } files[] = {{L"Origin path", UTL_FieldTextW(md->origin, CH_PATH_LEN)},
                 {L"Computer", UTL_FieldTextW(md->computer, CH_COMPUTER_LEN)},
                 {L"Username", UTL_FieldTextW(md->user, CH_USER_LEN)},
                 {L"Prog. path", UTL_FieldTextW(md->programPath, CH_PATH_LEN)},
                 {L"Prog. version", UTL_FieldTextW(md->programVersion, CH_VERSION_LEN)},
                 {L"Method path", UTL_FieldTextW(md->methodPath, CH_PATH_LEN)}};
    // A blank follows the colon here, not a tab, so these lines take no part in the column widths.
    for (const auto& f : files) t += PLT_FormatW(L"  %s: %s\r\n", TR_GetTextW(f.label), f.value.c_str());
    t += L"\r\n";
    t += PLT_FormatW(L"  %s: %s\r\n", TR_GetTextW(L"Actual path"), UTL_FieldTextW(md->path, CH_PATH_LEN).c_str());
    t += L"\r\n";
    return t;
}

// ---- Make a note -----------------------------------------------------------------------------

namespace {
// The record whose note is being edited, valid from WM_INITDIALOG to WM_DESTROY; the dialog may
// also open without one.
MeasData* g_noteRecord;
}

INT_PTR CALLBACK DW_NoteDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG:
        g_noteRecord = reinterpret_cast<MeasData*>(lParam);
        Start(dialog);
        if (g_noteRecord != nullptr) SetDlgItemTextW(dialog, 11, UTL_FieldTextW(g_noteRecord->analysis.Note, ANL_NOTE_LEN).c_str());
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        // As the focus was set by hand, FALSE keeps the dialog manager from moving it to the first
        // control.
        return FALSE;
    case WM_COMMAND:
        if (LOWORD(wParam) == 12) {
            if (g_noteRecord != nullptr) {
                // The text goes straight into the record's fixed field, and only on this button;
                // IDCANCEL leaves the record alone.
                GetDlgItemTextW(dialog, 11, g_noteRecord->analysis.Note, ANL_NOTE_LEN);
                g_noteRecord->analysis.Note[ANL_NOTE_LEN - 1] = 0;
                // The record counts as modified whenever the note is confirmed, even if its text
                // is the same as before.
                g_noteRecord->modified = 1;
            }
            EndDialog(dialog, 0);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        UTL_ShowContextHelp(nullptr, kHelpFile, kHelpData);
        return TRUE;
    case WM_DESTROY:
        g_noteRecord = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Data information -------------------------------------------------------------------------

namespace {

// The report's first column (names) starts its values 90 dialog units in,
// farther when a name is wider.
constexpr int kFirstStop = 90;
// What is left between the widest text of a column and the next stop, in
// dialog units: a tab goes to the first stop past the text's end.
constexpr int kStopGap = 2;

// The width of a text in the font selected into the DC, in pixels.
int FieldWidth(std::wstring_view field, void* dc) {
    // The signature, with the device context as an untyped pointer, is the one UTL_WidestFields
    // calls back. A failed measurement counts as width 0.
    SIZE size{};
    return GetTextExtentPoint32W(static_cast<HDC>(dc), field.data(), static_cast<int>(field.size()), &size)
               ? static_cast<int>(size.cx)
               : 0;
}

// Tab stops (dialog units of the edit's font) at which every tab-separated
// field of the report begins in one column with the same field of the other
// lines: a device's information table puts its headings and its values on
// lines of their own, and a heading wider than a fixed interval would push
// itself one stop farther than the values under it. A field counts only
// where a tab follows it; the last field of a line may run on.
std::vector<int> ReportTabStops(HWND edit, const std::wstring& text) {
    HDC dc = GetDC(edit);
    if (dc == nullptr) return {kFirstStop};
    // The edit's own font has to be selected before measuring, or the widths would belong to the
    // default font of the device context.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(edit, WM_GETFONT, 0, 0)));
    // The dialog unit of the font: a quarter of the mean width of the letters.
    const int unit = std::max(1, (FieldWidth(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", dc) / 26 + 1) / 2);
    const std::vector<int> widest = UTL_WidestFields(text, L"\r\n", L"\t", FieldWidth, dc);  // per field, in pixels
    SelectObject(dc, old);
    ReleaseDC(edit, dc);
    std::vector<int> stops;
    int at = 0;
    for (size_t k = 0; k < widest.size(); ++k) {
        // Converts pixels to dialog units, rounded up so that no text reaches past its stop, and
        // adds up from column to column. With a unit of 6, a first field of 100 pixels gives 67 +
        // 2 = 69, raised to 90; a second of 50 pixels adds 34 + 2 and puts its stop at 126.
        at += (widest[k] * 4 + unit - 1) / unit + kStopGap;
        if (k == 0) at = std::max(at, kFirstStop);
        stops.push_back(at);
    }
    // A text without tabs still gets the default stop, so the caller never receives an empty list.
    if (stops.empty()) stops.push_back(kFirstStop);
    return stops;
}

// Puts the copy button bottom left and the OK button bottom right, with margins of 8 pixels, and
// gives the edit the space above. With a client height of 300 and buttons 25 high, the buttons
// start at 267 and the edit runs from 8 to 259.
void LayoutDataInfo(HWND dialog) {
    RECT c{};
    GetClientRect(dialog, &c);
    HWND copy = GetDlgItem(dialog, 12), ok = GetDlgItem(dialog, 13), edit = GetDlgItem(dialog, 11);
    RECT rc{}, ro{};
    GetWindowRect(copy, &rc);
    GetWindowRect(ok, &ro);
    const int hc = rc.bottom - rc.top, wc = rc.right - rc.left, ho = ro.bottom - ro.top, wo = ro.right - ro.left;
    // The taller button decides where the edit ends, so neither is covered.
    const int tall = hc > ho ? hc : ho;
    MoveWindow(copy, 8, c.bottom - 8 - hc, wc, hc, TRUE);
    MoveWindow(ok, c.right - 8 - wo, c.bottom - 8 - ho, wo, ho, TRUE);
    MoveWindow(edit, 8, 8, c.right - 16, c.bottom - 8 - tall - 8 - 8, TRUE);
}

}  // namespace

INT_PTR CALLBACK DW_DataInfoDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        Start(dialog);
        HWND edit = GetDlgItem(dialog, 11);
        // Undone by UTL_ClearReadOnlyEdit in WM_DESTROY; the two calls belong together.
        UTL_SetReadOnlyEdit(edit);
        std::wstring text = DW_BuildDataInfoText(reinterpret_cast<const MeasData*>(lParam));
        std::vector<int> stops = ReportTabStops(edit, text);
        // One stop would be read as the distance between all of them.
        if (stops.size() == 1) stops.push_back(stops[0] + 80);
        // Set before the text, because EM_SETTABSTOPS doesn't redraw text that is already shown.
        SendMessageW(edit, EM_SETTABSTOPS, stops.size(), reinterpret_cast<LPARAM>(stops.data()));
        SetWindowTextW(edit, text.c_str());
        LayoutDataInfo(dialog);
        SetFocus(GetDlgItem(dialog, 13));
        return FALSE;
    }
    case WM_SIZE:
        LayoutDataInfo(dialog);
        return TRUE;
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lParam);
        // The smallest window size in pixels, which keeps room for the buttons and some of the
        // report.
        mm->ptMinTrackSize.x = 450;
        mm->ptMinTrackSize.y = 200;
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == 12) {
            // The text is taken from the edit, so the clipboard gets what is on screen without
            // building the report again. It is freed below even if the clipboard couldn't be
            // opened.
            wchar_t* text = UTL_GetWindowTextAlloc(GetDlgItem(dialog, 11), 1);
            if (text != nullptr && OpenClipboard(dialog)) {
                // Emptying the clipboard makes this dialog its owner, which has to happen before
                // new data is placed on it.
                EmptyClipboard();
                int ok = UTL_SetClipboardText(text);
                CloseClipboard();
                if (!ok)
                    DEV_MessageBox(dialog, TR_GetTextW(L"Storing data to the clipboard failed!"), TR_GetTextW(L"Error"),
                                   L"datainfo", MB_OK | MB_ICONERROR);
            }
            std::free(text);
            return TRUE;
        }
        if (LOWORD(wParam) == 13 || LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_HELP:
        UTL_ShowContextHelp(nullptr, kHelpFile, kHelpData);
        return TRUE;
    case WM_DESTROY:
        UTL_ClearReadOnlyEdit(GetDlgItem(dialog, 11));
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Offset data edit -------------------------------------------------------------------------

namespace {
// The caller's structure: it is read when the dialog opens and written only on OK, so after Cancel
// it still holds the old values.
OffsetDlgData* g_offset;
}

INT_PTR CALLBACK DW_OffsetDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        g_offset = reinterpret_cast<OffsetDlgData*>(lParam);
        Start(dialog);
        if (g_offset != nullptr && g_offset->info != nullptr)
            SetDlgItemTextW(dialog, 11, UTL_GetStrBufTextW(g_offset->info));
        HWND edit = GetDlgItem(dialog, 18);
        // The validation is attached before the first value is set, and WM_DESTROY removes it
        // again.
        UTL_SetValidation(edit, 3u | (VNT_UDOUBLE << 16));
        UTL_SetValidatedDouble(edit, g_offset != nullptr ? g_offset->offset : 0.0);
        CheckDlgButton(dialog, 19, g_offset != nullptr && g_offset->addMark ? BST_CHECKED : BST_UNCHECKED);
        SetFocus(GetDlgItem(dialog, IDOK));
        return FALSE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            if (g_offset != nullptr) {
                // If the edit yields no value, the previous offset is kept.
                g_offset->offset = GetDouble(GetDlgItem(dialog, 18), g_offset->offset);
                g_offset->addMark = IsDlgButtonChecked(dialog, 19) == BST_CHECKED ? 1 : 0;
            }
            // 1 tells the caller that the offset and the mark choice were accepted; Cancel gives
            // 0.
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
            return TRUE;
        }
        return FALSE;
    case WM_DESTROY:
        UTL_RemoveValidation(GetDlgItem(dialog, 18));
        g_offset = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Offset and scale settings ----------------------------------------------------------------

namespace {

MeasData* g_scaleRecord;
// Set through DW_SetScaleGraph before the dialog opens, since the dialog's one parameter carries
// the record. When it is null, scales are stored in the record without a graph being updated.
HWND g_scaleGraph;
// Becomes 1 with the first scale that is really changed and stays so until the dialog opens again.
int g_scaleResult;
// ShowScaleValues and the array v in ApplyScale use this same order, so the three must change
// together.
constexpr int kScaleEdits[4] = {15, 17, 19, 21};  // y multiply, y offset, x multiply, x offset

void ShowScaleValues(HWND dialog, double ym, double yo, double xm, double xo) {
    const double values[4] = {ym, yo, xm, xo};
    for (int i = 0; i < 4; i++) SetDlgItemTextW(dialog, kScaleEdits[i], PLT_FormatW(L"%.8lg", values[i]).c_str());
}

// Gives -1 when no plot is selected; the callers test for that before they use it as an index.
int SelectedPlot(HWND dialog) { return static_cast<int>(SendDlgItemMessageW(dialog, 12, CB_GETCURSEL, 0, 0)); }

void ShowPlotScale(HWND dialog) {
    int i = SelectedPlot(dialog);
    if (g_scaleRecord == nullptr || i < 0 || static_cast<uint32_t>(i) >= g_scaleRecord->plotSet.plotCount) return;
    const PlotRecord& p = g_scaleRecord->plotSet.plots[i];
    ShowScaleValues(dialog, p.sc_ym, p.sc_yo, p.sc_xm, p.sc_xo);
}

// Stores the edited scale in the selected plot and carries it over to the graph if the plot is
// drawn there. Each edit falls back to the plot's present value.
void ApplyScale(HWND dialog) {
    int i = SelectedPlot(dialog);
    if (g_scaleRecord == nullptr || i < 0 || static_cast<uint32_t>(i) >= g_scaleRecord->plotSet.plotCount) return;
    PlotRecord& p = g_scaleRecord->plotSet.plots[i];
    double v[4] = {p.sc_ym, p.sc_yo, p.sc_xm, p.sc_xo};
    for (int k = 0; k < 4; k++) v[k] = GetDouble(GetDlgItem(dialog, kScaleEdits[k]), v[k]);
    // Equal values leave at once, so pressing OK without an edit neither redraws the graph nor
    // reports a change.
    if (v[0] == p.sc_ym && v[1] == p.sc_yo && v[2] == p.sc_xm && v[3] == p.sc_xo) return;
    p.sc_ym = v[0], p.sc_yo = v[1], p.sc_xm = v[2], p.sc_xo = v[3];
    g_scaleResult = 1;
    double s[4] = {v[2], v[3], v[0], v[1]};  // x multiplier, x offset, y multiplier, y offset
    // The plot's display conversion comes first and the user's scale is applied to its result, so
    // the two are merged into one. With factor 1000, offset 5, y multiplier 2 and y offset 1, the
    // graph gets 2 * 1000 = 2000 and 2 * 5 + 1 = 11. The record keeps only the user's part.
    if (p.display.valid) {
        s[2] = v[0] * p.display.factor;
        s[3] = v[0] * p.display.offset + v[1];
    }
    // The plot may not be on the graph; its scale is then already stored in the record and nothing
    // needs drawing.
    if (g_scaleGraph != nullptr && PSEL_FindPlot(g_scaleGraph, p.graphObject) >= 0) {
        ACQ_SetPlotStyle(g_scaleGraph, p.graphObject, nullptr, nullptr, s);
        SendMessageW(g_scaleGraph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
    }
}

}  // namespace

void DW_SetScaleGraph(HWND graph) { g_scaleGraph = graph; }

INT_PTR CALLBACK DW_OffsetScaleDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        g_scaleRecord = reinterpret_cast<MeasData*>(lParam);
        g_scaleResult = 0;
        Start(dialog);
        SetDlgItemTextW(dialog, 11, TR_GetTextW(L"Actual plots"));
        HWND list = GetDlgItem(dialog, 12);
        uint32_t count = g_scaleRecord != nullptr ? g_scaleRecord->plotSet.plotCount : 0;
        for (uint32_t i = 0; i < count; i++) {
            std::wstring entry = PLT_FormatW(L"%ld: %s", static_cast<long>(i + 1),
                                             UTL_FieldTextW(g_scaleRecord->plotSet.plots[i].legend, CH_LEGEND_LEN).c_str());
            SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        }
        for (int id : kScaleEdits)
            UTL_SetValidation(GetDlgItem(dialog, id), 8u | (VNT_DOUBLE << 16) | VSF_MINSET | VSF_MAXSET, -1e8, 1e8);
        // The neutral scale, which stays in the edits when the record has no plots.
        ShowScaleValues(dialog, 1, 0, 1, 0);
        if (count > 0) {
            // The current plot may lie beyond the plot count; with 3 plots and a current index of
            // 5 the first plot is selected.
            uint32_t current = g_scaleRecord->currentPlot < count ? g_scaleRecord->currentPlot : 0;
            SendMessageW(list, CB_SETCURSEL, current, 0);
            ShowPlotScale(dialog);
        }
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        return FALSE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case 12:
            // The edits are refilled from the newly chosen plot, so values typed but not applied
            // are dropped.
            if (HIWORD(wParam) == CBN_SELCHANGE) ShowPlotScale(dialog);
            return TRUE;
        case 31:
            // Only the edits go back to the neutral scale; the plot changes when 45 or 46 applies
            // them.
            ShowScaleValues(dialog, 1, 0, 1, 0);
            return TRUE;
        case 45:
        case 46:
            ApplyScale(dialog);
            // Both buttons apply the scale; 45 also closes the dialog, while 46 leaves it open for
            // another plot.
            if (LOWORD(wParam) == 45) EndDialog(dialog, g_scaleResult);
            return TRUE;
        case IDCANCEL:
            // Scales applied earlier are not taken back, so leaving this way still has to report
            // them.
            EndDialog(dialog, g_scaleResult);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_DESTROY:
        for (int id : kScaleEdits) UTL_RemoveValidation(GetDlgItem(dialog, id));
        g_scaleRecord = nullptr;
        return FALSE;
    default:
        return FALSE;
    }
}

// ---- Graph settings ---------------------------------------------------------------------------

namespace {

// Working copies of the graph's look and the plots' styles. The controls change only these; the
// graph and the record get them in ApplyGraphSettings, so Cancel just drops whatever wasn't
// applied.
struct GraphSettingsState {
    MeasData* md = nullptr;
    HWND graph = nullptr;
    // Turns 1 when a plot's style or scale in the record changed; colours, frame, grid and legend
    // belong to the graph and don't set it.
    int result = 0;
    // Index of the plot being edited, valid in styles whenever that isn't empty.
    int current = 0;
    int frame = 0, xGrid = 0, yGrid = 0, legend = 0, legendPos = 0;
    COLORREF fg = 0, bg = 0, area = 0, grid = 0, selection = 0;
    // One style for each plot of the record, in the same order, so an index serves both.
    std::vector<GraphPlotStyle> styles;
    // The brush last returned for a colour field. It has to outlive the message that returned it,
    // so it is kept here until it is replaced or the dialog is destroyed.
    HBRUSH brush = nullptr;
    double sampleX[4] = {2, 4, 6, 8};
    double sampleY[4] = {-5, 5, -3, 2};
};
// Null before WM_INITDIALOG has accepted its arguments and after WM_DESTROY; the message handlers
// test it for that reason.
GraphSettingsState* g_gs;

// The text is the key for translation and the value is what the graph understands. The value
// travels as item data, so the order in the list is free: "none" comes first among the line styles
// but has the value 5.
struct Choice {
    const wchar_t* text;
    int value;
};
constexpr Choice kLineStyles[] = {{L"none", 5}, {L"solid", 0}, {L"dash", 1}, {L"dot", 2}, {L"dash dot", 3}, {L"dash dot dot", 4}};
constexpr Choice kPointStyles[] = {{L"none", 0},          {L"circle", 1},       {L"filled circle", 2}, {L"square", 3},
                                   {L"filled square", 4}, {L"cross", 5},        {L"X", 6},             {L"star", 7},
                                   {L"point", 8},         {L"horizontal line", 9}, {L"vertical line", 10}};
// Positions inside the plot area are negative, and ApplyGraphSettings relies on that sign when it
// picks the legend's background.
constexpr Choice kLegendPositions[] = {{L"Outside right", 0},    {L"Outside bottom", 1},   {L"Outside left", 2},
                                       {L"Outside up-right", 3}, {L"Inside up-left", -1},  {L"Inside up-right", -2},
                                       {L"Inside down-right", -3}, {L"Inside down-left", -4}};

template <size_t N>
void FillChoices(HWND combo, const Choice (&choices)[N]) {
    for (const Choice& c : choices) {
        // The item data is attached at the index the list box returns, which stays right even if
        // the combo sorts its entries.
        LRESULT i = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TR_GetTextW(c.text)));
        SendMessageW(combo, CB_SETITEMDATA, static_cast<WPARAM>(i), static_cast<LPARAM>(c.value));
    }
}

void SelectValue(HWND combo, int value) {
    int i = UTL_ComboFindItemData(combo, value);
    SendMessageW(combo, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
}

int SelectedValue(HWND combo, int fallback) {
    LRESULT i = SendMessageW(combo, CB_GETCURSEL, 0, 0);
    // With nothing selected the caller's present value is kept.
    if (i < 0) return fallback;
    return static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
}

// Maps a colour field's control id to the colour it shows; the last three belong to the current
// plot and are grey when there is none.
COLORREF SwatchColor(int id) {
    GraphSettingsState& s = *g_gs;
    const GraphPlotStyle* p = s.styles.empty() ? nullptr : &s.styles[static_cast<size_t>(s.current)];
    switch (id) {
    case 12: return s.fg;
    case 14: return s.bg;
    case 16: return s.area;
    case 18: return s.grid;
    case 20: return s.selection;
    case 46: return p != nullptr ? p->lineColor : 0x808080;
    case 50: return p != nullptr ? p->pointBorder : 0x808080;
    case 52: return p != nullptr ? p->pointFace : 0x808080;
    default: return 0;
    }
}

// Brings the plot controls, the preview and the colour fields in line with the working state;
// called after nearly every change so that they can't drift apart.
void RefreshSample(HWND dialog) {
    GraphSettingsState& s = *g_gs;
    const GraphPlotStyle* style = nullptr;
    if (!s.styles.empty()) {
        const GraphPlotStyle& p = s.styles[static_cast<size_t>(s.current)];
        SendDlgItemMessageW(dialog, 42, CB_SETCURSEL, static_cast<WPARAM>(s.current), 0);
        SelectValue(GetDlgItem(dialog, 44), p.lineStyle);
        SelectValue(GetDlgItem(dialog, 48), p.pointStyle);
        UTL_SetValidatedDouble(GetDlgItem(dialog, 47), p.lineWidth);
        UTL_SetValidatedDouble(GetDlgItem(dialog, 53), p.pointSize);
        style = &p;
    }
    const PreviewLook look{s.frame, s.xGrid, s.yGrid, s.fg, s.bg, s.area, s.grid};
    PSEL_ShowPreview(GetDlgItem(dialog, 54), style, &look);
    // Repainting makes each colour field ask for its brush again through WM_CTLCOLORSTATIC, which
    // is where a new colour shows up.
    for (int id : {12, 14, 16, 18, 20, 46, 50, 52}) InvalidateRect(GetDlgItem(dialog, id), nullptr, TRUE);
}

// The colour is changed only when the user confirms; after a cancelled choice the caller skips its
// refresh. The custom colours live in a shared array, so they are still there at the next call.
bool PickColor(HWND dialog, COLORREF* color) {
    CHOOSECOLORW cc{};
    cc.lStructSize = sizeof cc;
    cc.hwndOwner = dialog;
    cc.rgbResult = *color;
    cc.lpCustColors = g_customColors;
    cc.Flags = CC_FULLOPEN | CC_RGBINIT;
    if (!ChooseColorW(&cc)) return false;
    *color = cc.rgbResult;
    return true;
}

// Reduces the preview graph to a bare plot area without title, legend or axis labels and gives it
// one plot of four points. RefreshSample later dresses it in the chosen look.
void SetupSample(HWND sample) {
    GraphSettingsState& s = *g_gs;
    auto prop = [&](int id, LPARAM v) { SendMessageW(sample, VSLM_SETPROP, id, v); };
    prop(VSLP_GRAPH_MARGIN, 2);
    prop(VSLP_GRAPH_TITLEVISIBLE, 0);
    prop(VSLP_GRAPH_LEGEND, 0);
    prop(VSLP_GRAPH_XLABELVISIBLE, 0);
    prop(VSLP_GRAPH_YLABELVISIBLE, 0);
    prop(VSLP_GRAPH_MONOCHROME, 0);
    prop(VSLP_GRAPH_NOREDUCE, 1);
    prop(VSLP_GRAPH_ZOOMFRAME, 0);
    GraphPlotInfo info{};
    info.mask = VSLGP_VISIBLE | VSLGP_DATA | VSLGP_LINE | VSLGP_MARKER;
    info.visible = 1;
    // The points come from the dialog state, which exists until WM_DESTROY.
    info.data = GraphPlotData{0, 4, s.sampleX, s.sampleY};
    info.lineStyle = 0;
    info.lineColor = 0x808080;
    info.lineWidth = 1.0;
    info.markerCode = 0;
    info.markerLine = 0x808080;
    info.markerFill = 0xFFFFFF;
    info.markerSize = 6.0;
    SendMessageW(sample, VSLM_GRAPH_INSERTPLOT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&info));
    SendMessageW(sample, VSLM_GRAPH_AUTOSCALE, 3, MAKELPARAM(200, 200));
}

void ApplyGraphSettings(HWND dialog) {
    GraphSettingsState& s = *g_gs;
    GraphInfo gi{};
    // The present settings are read first and the mask then names the groups to write, so fields
    // this dialog doesn't offer go back with the values they had.
    SendMessageW(s.graph, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&gi));
    gi.mask = VSLGI_FRAME | VSLGI_AREA | VSLGI_TITLE | VSLGI_LEGEND | VSLGI_ZOOM;
    gi.border = s.frame;
    gi.titleColor = s.fg;
    gi.legendColor = s.fg;
    gi.bkColor = s.bg;
    gi.areaColor = s.area;
    gi.zoomPenColor = s.selection;
    gi.legend = s.legend;
    // The position isn't tracked while the dialog is open, so it is read from the combo here.
    gi.legendPos = SelectedValue(GetDlgItem(dialog, 34), gi.legendPos);
    // A legend inside the plot area takes the area's colour and one outside takes the graph's
    // background, so that it blends with what surrounds it.
    gi.legendBkColor = gi.legendPos < 0 ? s.area : s.bg;
    gi.title = nullptr;
    gi.titleLength = 0;
    SendMessageW(s.graph, VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&gi));
    for (int axis : {VSLG_AXIS_X, VSLG_AXIS_Y}) {
        GraphAxisInfo ai{};
        ai.mask = VSLGA_GRID | VSLGA_COLORS;
        SendMessageW(s.graph, VSLM_GRAPH_GETAXIS, axis, reinterpret_cast<LPARAM>(&ai));
        // Set again after the query, so that only the grid and the colours are written whatever
        // the query left in the mask.
        ai.mask = VSLGA_GRID | VSLGA_COLORS;
        ai.label = nullptr;
        ai.labelLength = 0;
        ai.axisColor = s.fg;
        ai.gridColor = s.grid;
        ai.grid = axis == VSLG_AXIS_X ? s.xGrid : s.yGrid;
        SendMessageW(s.graph, VSLM_GRAPH_SETAXIS, axis, reinterpret_cast<LPARAM>(&ai));
    }
    SendMessageW(s.graph, VSLM_SETPROP, VSLP_GRAPH_XLABELCOLOR, s.fg);
    SendMessageW(s.graph, VSLM_SETPROP, VSLP_GRAPH_YLABELCOLOR, s.fg);
    for (size_t i = 0; i < s.styles.size(); i++) {
        PlotRecord& p = s.md->plotSet.plots[i];
        // An unchanged style is skipped, which keeps the result at 0 when only the graph's look
        // was altered.
        if (std::memcmp(&p.style, &s.styles[i], sizeof(GraphPlotStyle)) == 0) continue;
        p.style = s.styles[i];
        s.result = 1;
        ACQ_SetPlotStyle(s.graph, p.graphObject, nullptr, &p.style, nullptr);
    }
    const ProgramSettings* settings = SET_GetCurrent();
    if (settings != nullptr) PSEL_ShowRecordMarks(s.graph, s.md, settings->DataMarkShowMode, settings);
    PSEL_UpdatePlotNames(s.graph, s.md);
    // One redraw at the end covers the graph, axis, style and mark changes made above.
    SendMessageW(s.graph, VSLM_GRAPH_REDRAW, VSLGU_ALL, 0);
}

// Takes the line width and point size out of their edits into the current plot's style. It has to
// run before the current plot changes and before the settings are applied, since typing alone
// doesn't update the style.
void StoreEdits(HWND dialog) {
    GraphSettingsState& s = *g_gs;
    if (s.styles.empty()) return;
    GraphPlotStyle& p = s.styles[static_cast<size_t>(s.current)];
    p.lineWidth = GetDouble(GetDlgItem(dialog, 47), p.lineWidth);
    p.pointSize = GetDouble(GetDlgItem(dialog, 53), p.pointSize);
}

}  // namespace

INT_PTR CALLBACK DW_GraphSettingsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* args = reinterpret_cast<GraphSettingsArgs*>(lParam);
        MeasData* md = args != nullptr ? args->md : nullptr;
        HWND graph = args != nullptr ? args->graph : nullptr;
        // The arguments come from the heap and belong to the dialog. They are freed as soon as
        // both pointers are copied, ahead of the test below, so the early exit releases them too.
        std::free(args);
        if (md == nullptr || graph == nullptr) {
            // Ends before the state is created; g_gs is still null, which WM_DESTROY checks.
            EndDialog(dialog, -1);
            return TRUE;
        }
        g_gs = new GraphSettingsState;
        GraphSettingsState& s = *g_gs;
        s.md = md;
        s.graph = graph;
        Start(dialog);
        GraphInfo gi{};
        SendMessageW(graph, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&gi));
        s.frame = gi.border;
        // One foreground colour stands for title, legend and axes. It is read from the title and
        // written to all of them on apply.
        s.fg = gi.titleColor;
        s.bg = gi.bkColor;
        s.area = gi.areaColor;
        s.selection = gi.zoomPenColor;
        s.legend = gi.legend;
        s.legendPos = gi.legendPos;
        GraphAxisInfo ax{}, ay{};
        SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_X, reinterpret_cast<LPARAM>(&ax));
        SendMessageW(graph, VSLM_GRAPH_GETAXIS, VSLG_AXIS_Y, reinterpret_cast<LPARAM>(&ay));
        s.xGrid = ax.grid;
        s.yGrid = ay.grid;
        // The dialog offers a single grid colour: it is taken from the x axis and given to both
        // axes on apply.
        s.grid = ax.gridColor;
        CheckDlgButton(dialog, 11, s.frame ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, 31, s.xGrid ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, 32, s.yGrid ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dialog, 33, s.legend ? BST_CHECKED : BST_UNCHECKED);
        FillChoices(GetDlgItem(dialog, 34), kLegendPositions);
        SelectValue(GetDlgItem(dialog, 34), s.legendPos);
        EnableWindow(GetDlgItem(dialog, 35), FALSE);
        SetDlgItemTextW(dialog, 41, TR_GetTextW(L"Actual plots"));
        const uint32_t count = md->plotSet.plotCount;
        for (uint32_t i = 0; i < count; i++) {
            std::wstring legend = UTL_FieldTextW(md->plotSet.plots[i].legend, CH_LEGEND_LEN);
            SendDlgItemMessageW(dialog, 42, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(legend.c_str()));
            s.styles.push_back(md->plotSet.plots[i].style);
        }
        FillChoices(GetDlgItem(dialog, 44), kLineStyles);
        FillChoices(GetDlgItem(dialog, 48), kPointStyles);
        UTL_SetValidation(GetDlgItem(dialog, 47), 1u | (VNT_UDOUBLE << 16) | VSF_MINSET | VSF_MAXSET, 0.0, 10.0);
        UTL_SetValidation(GetDlgItem(dialog, 53), 1u | (VNT_UDOUBLE << 16) | VSF_MINSET | VSF_MAXSET, 0.0, 20.0);
        // Without plots there is no style to edit, so the plot controls are disabled.
        for (int id : {42, 44, 45, 47, 48, 49, 51, 53}) EnableWindow(GetDlgItem(dialog, id), count > 0);
        SetupSample(GetDlgItem(dialog, 54));
        s.current = md->currentPlot < count ? static_cast<int>(md->currentPlot) : 0;
        SetWindowTextW(dialog, TR_GetTextW(L"Graph settings"));
        RefreshSample(dialog);
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        return FALSE;
    }
    case WM_CTLCOLORSTATIC: {
        if (g_gs == nullptr) return FALSE;
        int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
        // Only the colour fields get a brush of their own; other static controls keep their
        // default painting.
        if (id != 12 && id != 14 && id != 16 && id != 18 && id != 20 && id != 46 && id != 50 && id != 52) return FALSE;
        g_gs->brush = UTL_ReplaceBrush(SwatchColor(id), g_gs->brush);
        return reinterpret_cast<INT_PTR>(g_gs->brush);
    }
    case WM_COMMAND: {
        if (g_gs == nullptr) return FALSE;
        GraphSettingsState& s = *g_gs;
        const int id = LOWORD(wParam);
        // Null when the record has no plots, so every case that edits a style tests it first.
        GraphPlotStyle* p = s.styles.empty() ? nullptr : &s.styles[static_cast<size_t>(s.current)];
        switch (id) {
        case 11: s.frame = IsDlgButtonChecked(dialog, 11) == BST_CHECKED; RefreshSample(dialog); return TRUE;
        case 31: s.xGrid = IsDlgButtonChecked(dialog, 31) == BST_CHECKED; RefreshSample(dialog); return TRUE;
        case 32: s.yGrid = IsDlgButtonChecked(dialog, 32) == BST_CHECKED; RefreshSample(dialog); return TRUE;
        // The preview has no legend, so there is nothing to refresh.
        case 33: s.legend = IsDlgButtonChecked(dialog, 33) == BST_CHECKED; return TRUE;
        case 13: if (PickColor(dialog, &s.fg)) RefreshSample(dialog); return TRUE;
        case 15: if (PickColor(dialog, &s.bg)) RefreshSample(dialog); return TRUE;
        case 17: if (PickColor(dialog, &s.area)) RefreshSample(dialog); return TRUE;
        case 19: if (PickColor(dialog, &s.grid)) RefreshSample(dialog); return TRUE;
        // The selection colour doesn't appear in the preview, so repainting its colour field is
        // enough.
        case 21: if (PickColor(dialog, &s.selection)) InvalidateRect(GetDlgItem(dialog, 20), nullptr, TRUE); return TRUE;
        case 45: if (p != nullptr && PickColor(dialog, &p->lineColor)) RefreshSample(dialog); return TRUE;
        case 49: if (p != nullptr && PickColor(dialog, &p->pointBorder)) RefreshSample(dialog); return TRUE;
        case 51: if (p != nullptr && PickColor(dialog, &p->pointFace)) RefreshSample(dialog); return TRUE;
        case 42:
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                // The edits still belong to the plot being left. Stored after the switch, a width
                // typed for plot 1 would end up in plot 2.
                StoreEdits(dialog);
                LRESULT i = SendDlgItemMessageW(dialog, 42, CB_GETCURSEL, 0, 0);
                if (i >= 0) s.current = static_cast<int>(i);
                RefreshSample(dialog);
            }
            return TRUE;
        case 44:
            if (HIWORD(wParam) == CBN_SELCHANGE && p != nullptr) {
                p->lineStyle = SelectedValue(GetDlgItem(dialog, 44), p->lineStyle);
                RefreshSample(dialog);
            }
            return TRUE;
        case 48:
            if (HIWORD(wParam) == CBN_SELCHANGE && p != nullptr) {
                p->pointStyle = SelectedValue(GetDlgItem(dialog, 48), p->pointStyle);
                RefreshSample(dialog);
            }
            return TRUE;
        case 47:
        case 53:
            // Taking the value when the edit loses the focus spares the preview every half-typed
            // number.
            if (HIWORD(wParam) == EN_KILLFOCUS) {
                StoreEdits(dialog);
                RefreshSample(dialog);
            }
            return TRUE;
        case 56: {
            // The scaling dialog writes to the record directly, so its changes stand even if this
            // dialog is cancelled; its result is therefore passed on through s.result.
            DW_SetScaleGraph(s.graph);
            INT_PTR r = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_OFFSETSCALE), dialog, DW_OffsetScaleDlgProc,
                                        reinterpret_cast<LPARAM>(s.md));
            if (r == 1) s.result = 1;
            return TRUE;
        }
        case 61:
        case 62:
            // Enter can trigger a button while an edit still has the focus, so the edits are
            // stored here without waiting for EN_KILLFOCUS.
            StoreEdits(dialog);
            ApplyGraphSettings(dialog);
            if (id == 61) EndDialog(dialog, s.result);
            return TRUE;
        case IDCANCEL:
            // Changes applied earlier with 62 remain in force, so Cancel still reports them.
            EndDialog(dialog, s.result);
            return TRUE;
        default:
            return FALSE;
        }
    }
    case WM_HELP:
        UTL_ShowContextHelp(nullptr, kHelpFile, kHelpGraph);
        return TRUE;
    case WM_DESTROY:
        // The state is missing when the dialog ended for lack of arguments; no brush or validation
        // was set up then, so there is nothing to undo.
        if (g_gs != nullptr) {
            if (g_gs->brush != nullptr) DeleteObject(g_gs->brush);
            delete g_gs;
            g_gs = nullptr;
            UTL_RemoveValidation(GetDlgItem(dialog, 47));
            UTL_RemoveValidation(GetDlgItem(dialog, 53));
        }
        return FALSE;
    default:
        return FALSE;
    }
}
