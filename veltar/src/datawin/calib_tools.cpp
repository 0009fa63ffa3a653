// The three protocol tools on the common dialog: their columns, row texts,
// printed cells and entries.
#include <algorithm>
#include <cmath>
#include <cwchar>
#include <string>

#include "datawin/adc_calibration.h"
#include "datawin/calib_dialog.h"
#include "datawin/oven_calibration.h"
#include "datawin/service_tools.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/window_helpers.h"
#include "model/audit_trail.h"
#include "model/measured_data.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_dlg.h"
#include "veltar/resources/datatools_res.h"

namespace {

constexpr double kOvenWindow = 0.5;  // min before the mark
// Also in minutes; both converter builders get this same window, while the oven builder gets the
// wider one.
constexpr double kAdcWindow = 0.1;

// ---- Oven ---------------------------------------------------------------------------------------
int OvenColumns(const CalibProtocol* p, const wchar_t** h, int* w, int* f, int) {
    // The headings are built in static buffers because h only receives pointers, which must stay
    // valid after the return. Each call writes the same text again, so repeated calls do no harm.
    static wchar_t set[32], dev[32], meter[32];
    PLT_snwprintf(set, 32, L"T(%s) [\u00B0C]", L"Dev. set");
    PLT_snwprintf(dev, 32, L"T(%s) [\u00B0C]", L"Device");
    PLT_snwprintf(meter, 32, L"T(%s) [\u00B0C]", L"Meter");
    int n = 0;
    // Every add fills one slot in all three arrays and moves n on, so the arrays stay in step when
    // the set column is left out. The result is 8 columns with it and 7 without.
    auto add = [&](const wchar_t* text, int width, int format) { h[n] = text, w[n] = width, f[n] = format, n++; };
    add(L"No.", 30, LVCFMT_LEFT);
    add(L"Time [min]", 70, LVCFMT_RIGHT);
    if (p->setColumn) add(set, 90, LVCFMT_RIGHT);
    add(dev, 90, LVCFMT_RIGHT);
    add(meter, 90, LVCFMT_RIGHT);
    add(L"Error [\u00B0C]", 80, LVCFMT_RIGHT);
    add(L"Err. spec. [\u00B0C]", 80, LVCFMT_RIGHT);
    add(L"Result", 80, LVCFMT_CENTER);
    return n;
}

// The texts start with the time, so t[0] belongs to the second heading of OvenColumns; the "No."
// column gets no text here. The test on setColumn must match the one in OvenColumns, or every
// later text lands under the wrong heading.
void OvenRow(const CalibProtocol* p, const CalibSignal*, const CalibRow* r, wchar_t t[][64], int) {
    int c = 0;
    PLT_snwprintf(t[c++], 64, L"%.3f", r->value[0]);
    if (p->setColumn) PLT_snwprintf(t[c++], 64, L"%.1f", r->value[1]);
    PLT_snwprintf(t[c++], 64, L"%.1f", r->value[2]);
    PLT_snwprintf(t[c++], 64, L"%.1f", r->value[3]);
    PLT_snwprintf(t[c++], 64, L"%+.1f", r->value[6]);
    PLT_snwprintf(t[c++], 64, L"\u00B1%.1f", r->value[7]);
    // The screen takes the stored row flag, whereas OvenPrintCell compares error and limit again.
    // Code that changes value 6 or 7 of a row must therefore keep the flag in step, or screen and
    // paper disagree.
    PLT_snwprintf(t[c++], 64, L"%s", CalibRowFlag(r) ? L"FAILED" : L"passed");
}

// The printed table has no time column, so its numbering differs from the one on screen. The
// relative widths add up to 7.0 with the set column and 6.0 without it; the last three change with
// setColumn to reach those sums.
int OvenPrintColumns(const CalibProtocol* p, CalibPrintColumn* c, int) {
    static wchar_t set[32], dev[32], meter[32];
    PLT_snwprintf(set, 32, L"T(%s) [\u00B0C]", L"Dev. set");
    PLT_snwprintf(dev, 32, L"T(%s) [\u00B0C]", L"Device");
    PLT_snwprintf(meter, 32, L"T(%s) [\u00B0C]", L"Meter");
    int n = 0;
    c[n++] = {L"No.", 0.5};
    if (p->setColumn) c[n++] = {set, 1.1};
    c[n++] = {dev, 1.1};
    c[n++] = {meter, 1.1};
    c[n++] = {L"Error [\u00B0C]", p->setColumn ? 1.0 : 1.1};
    c[n++] = {L"Err. spec. [\u00B0C]", p->setColumn ? 1.1 : 1.0};
    c[n++] = {L"Result", p->setColumn ? 1.1 : 1.2};
    return n;
}

void OvenPrintCell(const CalibProtocol* p, const CalibRow* r, int column, wchar_t* text, int size) {
    // Example without the set column: printed column 1 is the device, 1 + 1 = 2 selects value 2,
    // and column 5 becomes 6 and reaches the default, the result. There is no case for column 0,
    // the row number.
    int c = p->setColumn ? column : column + 1;  // without the set column the columns shift left
    switch (c) {
        case 1: PLT_snwprintf(text, size, L"%+.1f", r->value[1]); break;
        case 2: PLT_snwprintf(text, size, L"%+.1f", r->value[2]); break;
        case 3: PLT_snwprintf(text, size, L"%+.1f", r->value[3]); break;
        case 4: PLT_snwprintf(text, size, L"%+.1f", r->value[6]); break;
        case 5: PLT_snwprintf(text, size, L"\u00B1%.1f", r->value[7]); break;
        // An error exactly at the limit passes. A comparison with NaN is false, so a row without a
        // usable error or limit prints as FAILED.
        default: PLT_snwprintf(text, size, L"%s", r->value[7] >= std::fabs(r->value[6]) ? L"passed" : L"FAILED");
    }
}

// The word packs two unsigned 8.8 fixed-point numbers, the factor in the upper half and the offset
// in the lower. 0x01800040 gives 384 / 256 = 1.5 and 64 / 256 = 0.25. A zero word means no
// constants and prints as dashes. The format must take two doubles and then one unsigned long, in
// that order.
void ConstantsText(uint32_t word, const wchar_t* format, wchar_t* out, int size) {
    if (word == 0) {
        PLT_snwprintf(out, size, L"---");
    } else {
        PLT_snwprintf(out, size, format, (word >> 16) / 256.0, (word & 0xFFFFu) / 256.0, static_cast<unsigned long>(word));
    }
}

void OvenExtra(const CalibProtocol* p, const wchar_t** label, wchar_t* value, int size) {
    *label = L"Calibration constants";
    ConstantsText(p->oldConstants, L"T = %.3f * D.C. - %.3f  (%08lX)", value, size);
}

// The dialog template is the same for all three tools, so the oven labels and shows the controls
// that it alone uses: the line with the old constants and the button that leads to OvenMore.
void OvenInit(HWND dialog, CalibProtocol* p) {
    SetDlgItemTextW(dialog, IDC_CP_EXTRALABEL, TR_GetTextW(L"Calib. constants:"));
    ShowWindow(GetDlgItem(dialog, IDC_CP_EXTRALABEL), SW_SHOW);
    ShowWindow(GetDlgItem(dialog, IDC_CP_EXTRA), SW_SHOW);
    wchar_t text[96];
    ConstantsText(p->oldConstants, L"T=%.3f*D.C-%.3f  (%08lX)", text, 96);
    SetDlgItemTextW(dialog, IDC_CP_EXTRA, text);
    SetDlgItemTextW(dialog, IDC_CP_MORE, TR_GetTextW(L"New constants"));
    ShowWindow(GetDlgItem(dialog, IDC_CP_MORE), SW_SHOW);
}

void OvenMore(HWND dialog, CalibProtocol* p) { SVT_ShowNewOvenConstants(nullptr, dialog, p); }

// The slots are positional and must follow the order of CalibTool. Unlike the two converter tools
// below, the oven leaves the first slot, a device title, and the last, a table printer of its own,
// null.
const CalibTool kOven = {nullptr, OvenColumns, OvenRow, SVT_OvenClipboardText, OvenPrintColumns, OvenPrintCell,
                         OvenExtra, OvenInit, OvenMore, nullptr};

// ---- A/D converters -----------------------------------------------------------------------------
int AdcColumns(const wchar_t* device, const wchar_t** h, int* w, int* f) {
    // The three arrays are local, but only the text pointers are copied out, and those are
    // literals here and in both callers. A new column needs an entry in each array, a new loop
    // limit and return value, and a matching text in AdcRow.
    const wchar_t* headers[] = {L"No.", L"Time [min]", L"Range/freq.", L"V(Meter) [mV]", device, L"Error [%]",
                                L"Err. spec. [%]", L"Result"};
    const int widths[] = {50, 70, 90, 100, 100, 70, 60, 70};
    const int formats[] = {LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_LEFT, LVCFMT_RIGHT, LVCFMT_RIGHT, LVCFMT_RIGHT, LVCFMT_RIGHT,
                           LVCFMT_CENTER};
    for (int i = 0; i < 8; i++) h[i] = headers[i], w[i] = widths[i], f[i] = formats[i];
    return 8;
}
int GantroColumns(const CalibProtocol*, const wchar_t** h, int* w, int* f, int) {
    return AdcColumns(L"V(Gantro) [mV]", h, w, f);
}
int WezoColumns(const CalibProtocol*, const wchar_t** h, int* w, int* f, int) {
    return AdcColumns(L"V(Wezo) [mV]", h, w, f);
}

// Shared by the screen rows and the printed cells of both converters, which therefore agree
// whatever the row flag says. The limit itself still counts as passed.
const wchar_t* Verdict(const CalibRow* r) { return r->value[7] >= std::fabs(r->value[6]) ? L"passed" : L"FAILED"; }

// Fills seven texts for eight columns, since "No." gets none here. The meter (value 3) comes
// before the device (value 2), following the headings and not the order in the row. The GANTRO
// range text needs the row alone, the WEZO one also the table the row belongs to.
void AdcRow(const CalibProtocol*, const CalibSignal* s, const CalibRow* r, wchar_t t[][64], int, bool gantro) {
    PLT_snwprintf(t[0], 64, L"%.4f", r->value[0]);
    if (gantro) {
        SVT_GantroRangeRate(r, t[1], 64);
    } else {
        SVT_WezoRangeRate(s, r, t[1], 64);
    }
    PLT_snwprintf(t[2], 64, L"%+.8f", r->value[3]);
    PLT_snwprintf(t[3], 64, L"%+.8f", r->value[2]);
    // Error and limit are stored as fractions and shown in percent: an error of 0.0012 reads
    // +0.1200 and a limit of 0.005 reads 0.50.
    PLT_snwprintf(t[4], 64, L"%+.4f", 100 * r->value[6]);
    PLT_snwprintf(t[5], 64, L"%.2f", 100 * r->value[7]);
    PLT_snwprintf(t[6], 64, L"%s", Verdict(r));
}
void GantroRow(const CalibProtocol* p, const CalibSignal* s, const CalibRow* r, wchar_t t[][64], int n) {
    AdcRow(p, s, r, t, n, true);
}
void WezoRow(const CalibProtocol* p, const CalibSignal* s, const CalibRow* r, wchar_t t[][64], int n) {
    AdcRow(p, s, r, t, n, false);
}

// The set value is the meter reading and the read value is the device reading; AdcPrintCell takes
// values 3 and 2 for them. As with the oven, the time is not printed.
int AdcPrintColumns(const CalibProtocol*, CalibPrintColumn* c, int) {
    c[0] = {L"No.", 0.5};
    c[1] = {L"Range/freq.", 1.0};
    c[2] = {L"Set Value [mV]", 1.2};
    c[3] = {L"Read Value [mV]", 1.2};
    c[4] = {L"Error [%]", 0.8};
    c[5] = {L"Error spec. [%]", 1.0};
    c[6] = {L"Result", 0.8};
    return 7;
}

// Column numbers follow AdcPrintColumns, so 1 is the range and 6, through the default, the result.
void AdcPrintCell(const CalibProtocol* p, const CalibRow* r, int column, wchar_t* text, int size, bool gantro) {
    switch (column) {
        case 1:
            if (gantro) {
                SVT_GantroRangeRate(r, text, static_cast<size_t>(size));
            } else {
                // The row's table: the one whose rows hold it.
                for (uint32_t t = 0; t < p->signalCount; t++) {
                    const CalibSignal& s = p->signals[t];
                    // The search compares addresses, so r must point into one of the protocol's
                    // own row arrays. For a copied row no table matches and text keeps whatever it
                    // held before.
                    if (r >= s.rows && r < s.rows + s.rowCount) SVT_WezoRangeRate(&s, r, text, static_cast<size_t>(size));
                }
            }
            break;
        case 2: PLT_snwprintf(text, size, L"%+.8f", r->value[3]); break;
        case 3: PLT_snwprintf(text, size, L"%+.8f", r->value[2]); break;
        case 4: PLT_snwprintf(text, size, L"%+.4f", 100 * r->value[6]); break;
        case 5: PLT_snwprintf(text, size, L"%+.2f", 100 * r->value[7]); break;
        default: PLT_snwprintf(text, size, L"%s", Verdict(r));
    }
}
void GantroPrintCell(const CalibProtocol* p, const CalibRow* r, int c, wchar_t* t, int n) { AdcPrintCell(p, r, c, t, n, true); }
void WezoPrintCell(const CalibProtocol* p, const CalibRow* r, int c, wchar_t* t, int n) { AdcPrintCell(p, r, c, t, n, false); }

// The converters' own printed table: no number column, six columns of a base
// width of 110 px (scaled with the vertical resolution, as the protocols
// have always been printed), centred on the page; WEZO tables shrink their
// rows to stay on their page, a GANTRO table runs on as it is.
int AdcPrintTable(const CalibPage& pg, int y, const CalibProtocol* p, const CalibSignal& s, bool shrink) {
    static const wchar_t* const kHeads[6] = {L"Range/freq.", L"Set Value [mV]", L"Read Value [mV]",
                                             L"Error [%]",   L"Error spec. [%]", L"Result"};
    static const double kWidths[6] = {1.0, 1.2, 1.2, 0.8, 1.0, 0.8};
    // With a base of 110 the column edges lie at 0, 110, 242, 374, 462, 572 and 660. Each width is
    // truncated to whole pixels before it is added, so the frame, taken from the last edge, always
    // meets the column lines.
    const int base = pg.sy(110);
    int xs[7] = {0};
    for (int c = 0; c < 6; c++) xs[c + 1] = xs[c] + static_cast<int>(kWidths[c] * base);
    const int width = xs[6];
    const int x0 = pg.left + (pg.right - pg.left - width) / 2;
    // One row more than the data, for the headings. This also keeps the divisor below above zero
    // when the table is empty.
    const int rows = static_cast<int>(s.rowCount) + 1;
    int rowH = pg.sy(20), margin = pg.sy(3), fontHeight = 14;
    if (shrink) {
        const int room = pg.footerRule() - (y - pg.headerRule()) - pg.sy(160);
        // Rows shrink only when the table would not fit and some room is left; with no room at all
        // the normal height stays, since a zero or negative height could not be drawn.
        if (rowH * rows > room && room > 0) {
            rowH = room / rows;
            margin = pg.sy(2);
            // The text gets what the row leaves between two margins, converted from device pixels
            // to 96 dpi. A 100 px row with 12 px margins at 600 dpi gives 76 * 96 / 600, rounded
            // to 12. The lower bound of 1 matters because GDI takes a font height of 0 as a
            // request for its default size.
            fontHeight = std::max(1, MulDiv(rowH - 2 * margin, 96, pg.dpiY));
        }
    }
    HFONT font = CalibPrintFont(pg.dc, fontHeight, 400);
    HGDIOBJ oldFont = SelectObject(pg.dc, font);
    // Rectangle fills its inside with the selected brush; the null brush leaves only the frame.
    HGDIOBJ oldBrush = SelectObject(pg.dc, GetStockObject(NULL_BRUSH));
    Rectangle(pg.dc, x0, y, x0 + width, y + rows * rowH);
    SelectObject(pg.dc, oldBrush);
    for (int r = 1; r < rows; r++) {
        MoveToEx(pg.dc, x0, y + r * rowH, nullptr);
        LineTo(pg.dc, x0 + width, y + r * rowH);
    }
    for (int c = 1; c < 6; c++) {
        MoveToEx(pg.dc, x0 + xs[c], y, nullptr);
        LineTo(pg.dc, x0 + xs[c], y + rows * rowH);
    }
    auto put = [&](int c, int top, const wchar_t* text) {
        // Set and read values end one margin left of their column's edge;
        // the rest are centred, shifted right by the margin.
        const bool right = c == 1 || c == 2;
        SetTextAlign(pg.dc, (right ? TA_RIGHT : TA_CENTER) | TA_TOP);
        const int x = right ? x0 + xs[c + 1] - margin : x0 + (xs[c] + xs[c + 1]) / 2 + margin;
        TextOutW(pg.dc, x, top, text, static_cast<int>(std::wcslen(text)));
    };
    for (int c = 0; c < 6; c++) {
        SetTextAlign(pg.dc, TA_CENTER | TA_TOP);
        const wchar_t* head = kHeads[c];
        TextOutW(pg.dc, x0 + (xs[c] + xs[c + 1]) / 2 + margin, y + margin, head, static_cast<int>(std::wcslen(head)));
    }
    for (uint32_t i = 0; i < s.rowCount; i++) {
        // Row 0 is the heading, so data row i starts i + 1 rows below y.
        const int top = y + static_cast<int>(i + 1) * rowH + margin;
        for (int c = 0; c < 6; c++) {
            wchar_t cell[64] = L"";
            if (c == 0) {
                // The shrink flag also tells the two tools apart: true is WEZO, false GANTRO. The
                // table is at hand here, so the range text needs no search through the protocol.
                if (shrink) SVT_WezoRangeRate(&s, &s.rows[i], cell, 64);
                else SVT_GantroRangeRate(&s.rows[i], cell, 64);
            } else {
                // The shift by one skips the number column that AdcPrintCell counts and this table
                // lacks: cell 1 here is its column 2, the set value, and cell 5 its column 6, the
                // result.
                AdcPrintCell(p, &s.rows[i], c + 1, cell, 64, !shrink);
            }
            put(c, top, cell);
        }
    }
    SetTextAlign(pg.dc, TA_LEFT | TA_TOP);
    // The font must leave the device context before it is deleted, because GDI does not delete a
    // selected object.
    SelectObject(pg.dc, oldFont);
    DeleteObject(font);
    // The lower edge of the table, from which the caller can go on down the page.
    return y + rows * rowH;
}
int GantroPrintTable(const CalibPage& pg, int y, const CalibProtocol* p, const CalibSignal& s) {
    return AdcPrintTable(pg, y, p, s, false);
}
int WezoPrintTable(const CalibPage& pg, int y, const CalibProtocol* p, const CalibSignal& s) {
    return AdcPrintTable(pg, y, p, s, true);
}

// Without any table there is nothing to choose from, so the selection control is disabled.
void WezoInit(HWND dialog, CalibProtocol* p) { EnableWindow(GetDlgItem(dialog, IDC_CP_SIGNALS), p->signalCount > 0); }

const CalibTool kGantro = {L"GANTRO-1000", GantroColumns, GantroRow, SVT_GantroClipboardText, AdcPrintColumns,
                           GantroPrintCell, nullptr, nullptr, nullptr, GantroPrintTable};
const CalibTool kWezo = {L"WEZO-2800", WezoColumns, WezoRow, SVT_WezoClipboardText, AdcPrintColumns, WezoPrintCell,
                         nullptr, WezoInit, nullptr, WezoPrintTable};

// The entry every protocol tool shares.
int RunTool(HINSTANCE instance, HWND dataWindow, MeasData* md, int (*build)(MeasData*, CalibProtocol*),
            const wchar_t* source, DLGPROC proc, bool silentWithoutRecord) {
    // No protocol exists yet at this point, so the early return has nothing to free.
    if (md == nullptr) {
        if (!silentWithoutRecord) SVT_ShowInvalidInput(dataWindow, source);
        return ERROR_INVALID_HANDLE;
    }
    CalibProtocol p;
    // Must come before the builder: it clears the pointers, so that CalibFreeProtocol below is
    // valid even when the builder stops before allocating anything.
    CalibInitProtocol(&p, md);
    int rc = build(md, &p);
    if (rc != 0) {
        SVT_ShowInvalidInput(dataWindow, source);
    } else {
        // The dialog is modal, so the protocol can live on this stack frame; the call returns only
        // after the dialog has ended, and the tables are freed after that.
        rc = static_cast<int>(DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CALIB_PROTOCOL), dataWindow, proc,
                                              reinterpret_cast<LPARAM>(&p)));
    }
    CalibFreeProtocol(&p);
    return rc;
}

// These adapters give the three builders the one signature that RunTool accepts and fix each
// tool's time window.
int BuildOven(MeasData* md, CalibProtocol* p) { return SVT_BuildOvenProtocol(md, kOvenWindow, p); }
int BuildGantro(MeasData* md, CalibProtocol* p) { return SVT_BuildGantroProtocol(md, 0, kAdcWindow, p); }
int BuildWezo(MeasData* md, CalibProtocol* p) { return SVT_BuildWezoProtocol(md, 0, kAdcWindow, p); }

}  // namespace

// The dialog borrows the text inside buf instead of copying it, so buf is freed only after the
// modal call returns. The result is 0 in every case, also when memory is short or the constants
// are not valid.
int SVT_ShowNewOvenConstants(HINSTANCE instance, HWND owner, CalibProtocol* p) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (buf == nullptr) return 0;
    if (SVT_OvenConstantsText(p, buf) != 0) {
        AUD_MessageBoxF(owner, L"Calibration constants are not valid for input data.", nullptr, L"o_SKO202", MB_ICONERROR);
    } else {
        DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_OVEN_CONSTANTS), owner, SVT_ConstantsDlgProc,
                        reinterpret_cast<LPARAM>(UTL_GetStrBufTextW(buf)));
    }
    UTL_FreeStrBufW(buf);
    return 0;
}

INT_PTR CALLBACK SVT_ConstantsDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            TR_TranslateDialog(dialog);
            HWND edit = GetDlgItem(dialog, IDC_OC_TEXT);
            UTL_SetReadOnlyEdit(edit);
            int stop = 60;
            // The tab stop is set before the text so that the text is laid out with it. A single
            // value repeats: a stop every 60 dialog units.
            SendMessageW(edit, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&stop));
            // Keeps the caller's text for the copy button, which reads it from here and not from
            // the edit control.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetWindowTextW(edit, reinterpret_cast<const wchar_t*>(lParam));
            SendMessageW(dialog, DM_SETDEFID, IDCANCEL, 0);
            SetFocus(GetDlgItem(dialog, IDCANCEL));
            UTL_CenterOnMonitor(dialog);
            // FALSE tells the dialog manager to leave the focus on the button chosen above.
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_OC_COPY: {
                    // The new word: between the second "(" and the ")" after it.
                    std::wstring text = reinterpret_cast<const wchar_t*>(GetWindowLongPtrW(dialog, DWLP_USER));
                    // A search that fails passes npos on to the next, so c is valid only when all
                    // three brackets were found. In "x (00FF) y (0100)" a is 2, b is 11 and c is
                    // 16, and the four characters from 12 on, "0100", are copied.
                    size_t a = text.find(L'(');
                    size_t b = a == std::wstring::npos ? a : text.find(L'(', a + 1);
                    size_t c = b == std::wstring::npos ? b : text.find(L')', b + 1);
                    bool ok = false;
                    if (c != std::wstring::npos && OpenClipboard(dialog)) {
                        EmptyClipboard();
                        ok = UTL_SetClipboardText(text.substr(b + 1, c - b - 1).c_str()) != 0;
                        CloseClipboard();
                    }
                    // One message covers both a text without a second bracketed word and a
                    // clipboard that could not be opened or filled.
                    if (!ok) AUD_MessageBoxF(dialog, L"Clipboard error.", nullptr, L"o_SKO202", MB_ICONERROR);
                    return TRUE;
                }
                case IDCANCEL:
                    EndDialog(dialog, 0);
                    return TRUE;
                default:
                    return FALSE;
            }
        case WM_CLOSE:
            EndDialog(dialog, 0);
            return TRUE;
        case WM_DESTROY:
            // Undoes UTL_SetReadOnlyEdit from WM_INITDIALOG while the edit control still exists.
            UTL_ClearReadOnlyEdit(GetDlgItem(dialog, IDC_OC_TEXT));
            return FALSE;
        default:
            return FALSE;
    }
}

// Windows passes no tool to a dialog procedure, so each tool has its own, which adds its table and
// leaves the work to CalibProtocolDialog.
INT_PTR CALLBACK SVT_OvenProtocolDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return CalibProtocolDialog(d, m, w, l, &kOven); }
INT_PTR CALLBACK SVT_GantroProtocolDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) {
    return CalibProtocolDialog(d, m, w, l, &kGantro);
}
INT_PTR CALLBACK SVT_WezoProtocolDlgProc(HWND d, UINT m, WPARAM w, LPARAM l) { return CalibProtocolDialog(d, m, w, l, &kWezo); }

int SVT_OvenCalibration(HINSTANCE instance, HWND dataWindow, MeasData* md) {
    return RunTool(instance, dataWindow, md, BuildOven, L"o_SKO202", SVT_OvenProtocolDlgProc, true);
}

int SVT_GantroCalibration(HINSTANCE instance, HWND dataWindow, MeasData* md) {
    int rc = RunTool(instance, dataWindow, md, BuildGantro, L"o_GANTRO", SVT_GantroProtocolDlgProc, true);
    // With a record the result is 0 whatever the builder or the dialog returned; only a missing
    // record gives an error code. SVT_OvenCalibration, by contrast, passes the code through.
    return md == nullptr ? rc : 0;
}

int SVT_WezoCalibration(HINSTANCE instance, HWND dataWindow, MeasData* md) {
    int rc = RunTool(instance, dataWindow, md, BuildWezo, L"o_WEZO", SVT_WezoProtocolDlgProc, true);
    return md == nullptr ? rc : 0;
}

int SVT_PrintOvenProtocol(HWND owner, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                          MeasData* md, CalibProtocol* p) {
    // The order left, top, right, bottom is fixed by position here and in the two functions below.
    const uint32_t margins[4] = {left, top, right, bottom};
    return CalibPrintProtocol(owner, dc, margins, md, p, &kOven);
}
int SVT_PrintGantroProtocol(HWND owner, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                            MeasData* md, CalibProtocol* p) {
    const uint32_t margins[4] = {left, top, right, bottom};
    return CalibPrintProtocol(owner, dc, margins, md, p, &kGantro);
}
int SVT_PrintWezoProtocol(HWND owner, HDC dc, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
                          MeasData* md, CalibProtocol* p) {
    const uint32_t margins[4] = {left, top, right, bottom};
    return CalibPrintProtocol(owner, dc, margins, md, p, &kWezo);
}
