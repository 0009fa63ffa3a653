/*
 * Runs the shared calibration protocol dialog and prints the same protocol page by page, with a
 * CalibTool supplying the parts that differ between instruments. The dialog keeps the
 * CalibProtocol pointer in its user data, and its buttons send CPM_ messages that end in Refresh,
 * Copy or Print. Copy and Print first pull the edited fields into the protocol, so the output
 * shows what the user typed. Printing goes from CalibPrintSetup, which yields a printer DC, to
 * CalibPrintFrame, which draws the common frame, calls a body for each table and deletes the DC.
 * The printer handles stay in the protocol until the dialog is destroyed or the set-up runs again.
 */
#include "datawin/calib_dialog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <cwchar>

#include "datawin/adc_calibration.h"
#include "datawin/oven_calibration.h"
#include "datawin/service_tools.h"
#include "foundation/numbers.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "model/measured_data.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/commdlg.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/wingdi.h"
#include "veltar/resources/datatools_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

const wchar_t kMakerName[] = L"Veltar Instruments s.r.o.";
const wchar_t kMakerAddress[] = L"Laboratory Park 12, 110 00 Prague";
// The maker's reference instruments offered as meter serial numbers.
const wchar_t* const kReferenceMeters[] = {L"RT-0417 (inv. 2231)", L"MM-2208 (inv. 2314)", L"MM-3105 (inv. 2450)"};

// Null until WM_INITDIALOG has stored the pointer. Messages can reach the dialog before that,
// which is why the handlers test it.
CalibProtocol* Protocol(HWND dialog) { return reinterpret_cast<CalibProtocol*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

const wchar_t* ResultText(const CalibProtocol* p) { return p->failed ? L"FAILED" : L"PASSED"; }

// A null record gives the zeroed time, so the text becomes "0.0.0000 00:00:00" and the callers
// need no case of their own.
void DateText(const MeasData* md, wchar_t* out, int size) {
    const SYSTEMTIME t = md != nullptr ? md->plotSet.inject.time : SYSTEMTIME{};
    PLT_snwprintf(out, static_cast<size_t>(size), L"%d.%d.%04d %02d:%02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour,
                  t.wMinute, t.wSecond);
}

// Ratio of the screen's horizontal resolution to 96 dpi, for the list column widths: 144 dpi gives
// 1.5, so a width of 80 becomes 120 pixels. Without a screen DC the widths stay unscaled.
double ScreenScale() {
    HDC screen = GetDC(nullptr);
    double scale = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) / 96.0 : 1.0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return scale;
}

// Fills the controls from the protocol and the list from table index. An index past the last
// table, or a protocol without tables, leaves the dialog as it is.
void Refresh(HWND dialog, CalibProtocol* p, const CalibTool* tool, uint32_t index) {
    if (p->signalCount == 0 || p->signals == nullptr || index >= p->signalCount) return;
    // CB_SETCURSEL does not raise CBN_SELCHANGE, so selecting here does not lead back into another
    // refresh.
    SendDlgItemMessageW(dialog, IDC_CP_SIGNALS, CB_SETCURSEL, index, 0);
    HWND list = GetDlgItem(dialog, IDC_CP_ROWS);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    const CalibSignal& s = p->signals[index];
    // Reserves room for the rows in advance; the items themselves are still inserted one by one
    // below.
    SendMessageW(list, LVM_SETITEMCOUNT, s.rowCount, 0);
    SetDlgItemTextW(dialog, IDC_CP_DEVMAKER, p->devMaker);
    SetDlgItemTextW(dialog, IDC_CP_DEVMODEL, p->devModel);
    SetDlgItemTextW(dialog, IDC_CP_DEVFIRMWARE, p->devFirmware);
    SetDlgItemTextW(dialog, IDC_CP_DEVSERIAL, p->devSerial);
    SetDlgItemTextW(dialog, IDC_CP_METERMAKER, p->meterMaker);
    SetDlgItemTextW(dialog, IDC_CP_METERMODEL, p->meterModel);
    SetDlgItemTextW(dialog, IDC_CP_METERFIRMWARE, p->meterFirmware);
    SetDlgItemTextW(dialog, IDC_CP_METERSERIAL, p->meterSerial);
    wchar_t text[64];
    DateText(p->data, text, 64);
    SetDlgItemTextW(dialog, IDC_CP_DATE, text);
    SetDlgItemTextW(dialog, IDC_CP_NAME, p->name);
    UTL_SetValidatedDouble(GetDlgItem(dialog, IDC_CP_TEMPERATURE), p->temperature);
    SetDlgItemTextW(dialog, IDC_CP_RESULT, ResultText(p));
    const wchar_t* headers[16];
    int widths[16], formats[16];
    // The same callback set up the list's columns in WM_INITDIALOG, so its count must stay the
    // same for one protocol. It may not exceed 16, the size of the arrays here.
    const int columns = tool->columns(p, headers, widths, formats, 16);
    wchar_t cells[16][64];
    for (uint32_t i = 0; i < s.rowCount; i++) {
        wchar_t number[16];
        PLT_snwprintf(number, 16, L"%ld", static_cast<long>(i + 1));
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = number;
        int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        // Column 0 is the row number inserted above, so the tool fills one text fewer than there
        // are columns. With 5 columns it writes cells[0] to cells[3], and sub-item c takes cells[c
        // - 1].
        tool->rowTexts(p, &s, &s.rows[i], cells, columns - 1);
        for (int c = 1; c < columns; c++) {
            LVITEMW sub{};
            sub.iSubItem = c;
            sub.pszText = cells[c - 1];
            SendMessageW(list, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&sub));
        }
    }
}

// Moves the editable fields into the protocol. The precisions in the formats cut long input to the
// field size less the terminator: 31 characters for the serial numbers, 99 for the name.
void ReadBack(HWND dialog, CalibProtocol* p) {
    wchar_t text[256];
    GetDlgItemTextW(dialog, IDC_CP_DEVSERIAL, text, 256);
    PLT_snwprintf(p->devSerial, 32, L"%.31s", text);
    GetDlgItemTextW(dialog, IDC_CP_METERSERIAL, text, 256);
    PLT_snwprintf(p->meterSerial, 32, L"%.31s", text);
    GetDlgItemTextW(dialog, IDC_CP_NAME, text, 256);
    PLT_snwprintf(p->name, 100, L"%.99s", text);
    // Starts from the stored temperature and replaces it only when the control yields a finite
    // number, so unreadable input keeps the old value. The result is held to 0..100: -3 becomes 0
    // and 120 becomes 100.
    double t = p->temperature;
    if (UTL_GetValidatedValue(GetDlgItem(dialog, IDC_CP_TEMPERATURE), &t) == 0 && std::isfinite(t)) {
        p->temperature = t < 0 ? 0 : (t > 100 ? 100 : t);
    }
}

void Copy(HWND dialog, CalibProtocol* p, const CalibTool* tool) {
    if (p->signalCount == 0) return;
    ReadBack(dialog, p);
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (buf == nullptr) return;
    // The buffer is freed below whether or not the tool could build its text; a nonzero result
    // leaves the clipboard untouched.
    if (tool->clipboard(p, buf) == 0) CalibCopyText(dialog, UTL_GetStrBufTextW(buf));
    UTL_FreeStrBufW(buf);
}

void Print(HWND dialog, CalibProtocol* p, const CalibTool* tool) {
    if (p->signalCount == 0) return;
    ReadBack(dialog, p);
    // A null DC means that no printer was chosen, and nothing is printed. Otherwise
    // CalibPrintFrame takes over the DC and deletes it, so it must not be used or deleted here
    // afterwards.
    HDC dc = CalibPrintSetup(dialog, p);
    if (dc != nullptr) CalibPrintProtocol(dialog, dc, p->margins, p->data, p, tool);
}

// ---- Printing --------------------------------------------------------------------------------

using Page = CalibPage;

}  // namespace

void CalibCopyText(HWND owner, const wchar_t* text) {
    if (!OpenClipboard(owner)) return;
    // Emptying makes owner the clipboard's owner, which Windows expects before new data is set.
    EmptyClipboard();
    int ok = UTL_SetClipboardText(text);
    // Closed before the message box, since other programs cannot open the clipboard while it is
    // held and the box may stay up for long.
    CloseClipboard();
    if (ok) MessageBoxW(owner, TR_GetTextW(L"Data copied to the clipboard."), TR_GetTextW(L"Message"), MB_OK);
}

// Calls PrintDlgW twice: first silently for the default printer's records, then with the dialog
// shown, starting from those records turned to portrait.
HDC CalibPrintSetup(HWND owner, CalibProtocol* p) {
    // Handles of an earlier print are freed before the record is cleared, or they would leak.
    // PD_RETURNDEFAULT also requires both handles to be null on entry.
    if (p->printDlg.hDevMode != nullptr) GlobalFree(p->printDlg.hDevMode);
    if (p->printDlg.hDevNames != nullptr) GlobalFree(p->printDlg.hDevNames);
    std::memset(&p->printDlg, 0, sizeof p->printDlg);
    p->printDlg.lStructSize = sizeof p->printDlg;
    p->printDlg.Flags = PD_RETURNDEFAULT;
    if (!PrintDlgW(&p->printDlg)) return nullptr;
    p->printDlg.hwndOwner = owner;
    p->printDlg.nFromPage = p->printDlg.nToPage = p->printDlg.nMinPage = p->printDlg.nMaxPage = 1;
    // Replaces PD_RETURNDEFAULT so that the second call shows the dialog and returns a DC. Page
    // ranges and selection are disabled because the whole protocol is printed; copies and
    // collation are left to the printer driver.
    p->printDlg.Flags = PD_RETURNDC | PD_NOSELECTION | PD_NOPAGENUMS | PD_USEDEVMODECOPIESANDCOLLATE;
    auto* mode = static_cast<DEVMODEW*>(GlobalLock(p->printDlg.hDevMode));
    if (mode != nullptr) {
        mode->dmOrientation = DMORIENT_PORTRAIT;
        // The driver regards the orientation only when its bit is set in dmFields.
        mode->dmFields |= DM_ORIENTATION;
        p->devMode = mode;
        GlobalUnlock(p->printDlg.hDevMode);
    }
    HDC dc = nullptr;
    if (PrintDlgW(&p->printDlg)) dc = p->printDlg.hDC;
    // The DC now belongs to the caller. Clearing the field keeps a second reference to it out of
    // the protocol.
    p->printDlg.hDC = nullptr;
    return dc;
}

// Can be called repeatedly, because the handles are nulled after they are freed. devMode points
// into the hDevMode block, so it has to be cleared with it.
void CalibReleasePrintSetup(CalibProtocol* p) {
    if (p->printDlg.hDevMode != nullptr) GlobalFree(p->printDlg.hDevMode);
    if (p->printDlg.hDevNames != nullptr) GlobalFree(p->printDlg.hDevNames);
    p->printDlg.hDevMode = p->printDlg.hDevNames = nullptr;
    p->devMode = nullptr;
}

HFONT CalibPrintFont(HDC dc, int height, int weight) {
    FontSpec spec{height, static_cast<uint32_t>(weight), 0, L"Arial"};
    return VSL_MakeScaledFont(dc, &spec, nullptr);
}

namespace {

HFONT Font(HDC dc, int height, int weight) { return CalibPrintFont(dc, height, weight); }

void Text(HDC dc, int x, int y, UINT align, const wchar_t* text) {
    SetTextAlign(dc, align);
    TextOutW(dc, x, y, text, static_cast<int>(std::wcslen(text)));
}

void Rule(HDC dc, int x0, int x1, int y) {
    MoveToEx(dc, x0, y, nullptr);
    LineTo(dc, x1, y);
}

// The frame's table: a rectangle, a line under every row, a line between
// every column, centred texts; the bottom y.
int Table(const Page& pg, int y, const CalibProtocol* p, const CalibSignal& s, const CalibTool* tool) {
    // xs holds the column edges relative to the table's left side, one more than there are
    // columns, so the tool may return up to 16 columns.
    CalibPrintColumn cols[16];
    const int n = tool->printColumns(p, cols, 16);
    double units = 0;
    for (int c = 0; c < n; c++) units += cols[c].units;
    // Whole pixels per unit, rounded down so that the table fits between the margins. For 700
    // pixels and columns of 1, 1.5 and 5 units, unit is 93 and the widths are 93, 139 and 465.
    // Their sum of 697 leaves 3 pixels, and x0 moves the table right by 1 to centre it.
    const int unit = static_cast<int>((pg.right - pg.left) / units);
    int width = 0;
    int xs[17];
    for (int c = 0; c < n; c++) {
        xs[c] = width;
        width += static_cast<int>(cols[c].units * unit);
    }
    xs[n] = width;
    const int x0 = pg.left + (pg.right - pg.left - width) / 2;
    const int rowH = pg.sy(20);
    // The header counts as a row. At 96 dpi, 5 data rows from y = 300 give 6 rows of 20 pixels and
    // a returned bottom of 420.
    const int rows = static_cast<int>(s.rowCount) + 1;
    HFONT font = Font(pg.dc, 14, 400);
    HGDIOBJ old = SelectObject(pg.dc, font);
    // Rectangle fills its inside with the current brush; the null brush leaves just the outline.
    HGDIOBJ oldBrush = SelectObject(pg.dc, GetStockObject(NULL_BRUSH));
    Rectangle(pg.dc, x0, y, x0 + width, y + rows * rowH);
    SelectObject(pg.dc, oldBrush);
    for (int r = 1; r < rows; r++) Rule(pg.dc, x0, x0 + width, y + r * rowH);
    for (int c = 1; c < n; c++) {
        MoveToEx(pg.dc, x0 + xs[c], y, nullptr);
        LineTo(pg.dc, x0 + xs[c], y + rows * rowH);
    }
    for (int c = 0; c < n; c++) Text(pg.dc, x0 + (xs[c] + xs[c + 1]) / 2, y + pg.sy(3), TA_CENTER | TA_TOP, cols[c].header);
    for (uint32_t i = 0; i < s.rowCount; i++) {
        // Data row i lies one row lower than its index because of the header: at 96 dpi and y =
        // 300 the first text starts at 323.
        const int top = y + static_cast<int>(i + 1) * rowH + pg.sy(3);
        for (int c = 0; c < n; c++) {
            wchar_t cell[64];
            if (c == 0) {
                PLT_snwprintf(cell, 64, L"%ld", static_cast<long>(i + 1));
            } else {
                tool->printCell(p, &s.rows[i], c, cell, 64);
            }
            Text(pg.dc, x0 + (xs[c] + xs[c + 1]) / 2, top, TA_CENTER | TA_TOP, cell);
        }
    }
    // The previous font goes back first, because a font must not be deleted while it is selected
    // into a DC.
    SelectObject(pg.dc, old);
    DeleteObject(font);
    return y + rows * rowH;
}

}  // namespace

int SVT_PrintLabelValue(HDC dc, int x, int y, const wchar_t* label, const wchar_t* value, int dpiX,
                        const FontSpec* valueFont) {
    Text(dc, x, y, TA_LEFT | TA_TOP, label);
    // Colon and value stand at fixed distances from x, so successive lines align whatever the
    // label's length. At 600 dpi the colon is 1000 pixels and the value 1063 pixels to the right.
    Text(dc, x + MulDiv(160, dpiX, 96), y, TA_LEFT | TA_TOP, L":");
    if (value == nullptr) return 1;
    if (valueFont != nullptr) {
        HFONT font = VSL_MakeScaledFont(dc, valueFont, nullptr);
        HGDIOBJ old = SelectObject(dc, font);
        Text(dc, x + MulDiv(170, dpiX, 96), y, TA_LEFT | TA_TOP, value);
        SelectObject(dc, old);
        DeleteObject(font);
    } else {
        // Uses the font the caller has selected and the left-top alignment that the colon's output
        // has just set.
        TextOutW(dc, x + MulDiv(170, dpiX, 96), y, value, static_cast<int>(std::wcslen(value)));
    }
    return 1;
}

// Owns dc from the call on: the argument check, a failed StartDocW and the normal end each delete
// it. Printing stops at the first failed page, and that page's error is the one returned.
int CalibPrintFrame(HDC dc, const uint32_t margins[4], MeasData* md, CalibProtocol* p, const wchar_t* docName,
                    const std::function<int(uint32_t, const CalibPage&, int)>& body) {
    if (dc == nullptr) return ERROR_INVALID_HANDLE;
    if (md == nullptr || p == nullptr || p->signalCount == 0 || p->signals == nullptr) {
        DeleteDC(dc);
        return ERROR_INVALID_HANDLE;
    }
    CNumericLocaleScope locale;
    Page pg{dc, GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY), 0, 0, 0, 0};
    // Drawing coordinates start at the printable area, not at the paper's edge, so the unprintable
    // offset is taken off the margins.
    const int offX = GetDeviceCaps(dc, PHYSICALOFFSETX), offY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    // Margins are in hundredths of a millimetre, 2540 to the inch, in the order left, top, right,
    // bottom. A margin of 1500 at 600 dpi is 354 pixels; with an offset of 100, left becomes 254.
    // The limits keep the box inside the printable area when a margin is smaller than the offset.
    pg.left = std::max(0, MulDiv(static_cast<int>(margins[0]), pg.dpiX, 2540) - offX);
    pg.right = std::min(GetDeviceCaps(dc, PHYSICALWIDTH) - MulDiv(static_cast<int>(margins[2]), pg.dpiX, 2540) - offX,
                        GetDeviceCaps(dc, HORZRES));
    // Keeps the width at 1 pixel or more when the side margins meet or overlap.
    if (pg.right < pg.left + 1) pg.right = pg.left + 1;
    pg.top = std::max(0, MulDiv(static_cast<int>(margins[1]), pg.dpiY, 2540) - offY);
    pg.bottom = std::min(GetDeviceCaps(dc, PHYSICALHEIGHT) - MulDiv(static_cast<int>(margins[3]), pg.dpiY, 2540) - offY,
                         GetDeviceCaps(dc, VERTRES));
    DOCINFOW doc{};
    doc.cbSize = sizeof doc;
    doc.lpszDocName = docName;
    int rc = 0;
    if (StartDocW(dc, &doc) <= 0) {
        DeleteDC(dc);
        return 0;  // nothing printed, nothing reported
    }
    SetMapMode(dc, MM_TEXT);
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    HPEN pen = CreatePen(PS_SOLID, 0, RGB(0, 0, 0));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (uint32_t page = 0; page < p->signalCount && rc == 0; page++) {
        if (StartPage(dc) <= 0) break;
        wchar_t text[256];
        HFONT f11 = Font(dc, 11, 400);
        HGDIOBJ oldFont = SelectObject(dc, f11);
        // tm_mon counts from 0 and tm_year from 1900, hence the two additions. The time is taken
        // once before the loop, so the pages carry the same stamp.
        PLT_snwprintf(text, 256, L"Printed %d.%d.%04d %d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                      local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
        Text(dc, pg.left, pg.top, TA_LEFT | TA_TOP, text);
        PLT_snwprintf(text, 256, L"Page %d/%ld", static_cast<int>(page + 1), static_cast<long>(p->signalCount));
        Text(dc, pg.right, pg.top, TA_RIGHT | TA_TOP, text);
        const int rule = pg.headerRule();
        Rule(dc, pg.left, pg.right, rule);
        HFONT f14 = Font(dc, 14, 400);
        SelectObject(dc, f14);
        Text(dc, pg.left, rule + pg.sy(2), TA_LEFT | TA_TOP, kMakerName);
        Text(dc, pg.right, rule + pg.sy(2), TA_RIGHT | TA_TOP, kMakerAddress);
        // The body begins 30 units below the maker line. At 96 dpi with top = 50, the rule is at
        // 64, the maker line at 66 and the body at 110. The y it returns places the total result,
        // so that line follows the table's length.
        int y = body(page, pg, rule + pg.sy(2) + pg.sy(14) + pg.sy(30));
        // The body may have left another font selected. f14 is also what its label lines rely on
        // when they name no font of their own.
        SelectObject(dc, f14);
        HFONT f14b = Font(dc, 14, 700);
        SelectObject(dc, f14b);
        const int resultY = y + pg.sy(5) + pg.sy(20);
        Text(dc, pg.left, resultY, TA_LEFT | TA_TOP, L"Total Result:");
        Text(dc, pg.left + pg.sx(170), resultY, TA_LEFT | TA_TOP, ResultText(p));
        SelectObject(dc, f14);
        DeleteObject(f14b);
        // The signature line is placed from the page bottom, independent of the table. At 96 dpi
        // and bottom = 1000 it starts at 956, the rule lies at 986 and the file name ends at 1000.
        const int footY = pg.bottom - pg.sy(14) - pg.sy(30);
        Text(dc, pg.left, footY, TA_LEFT | TA_TOP, L"Date:");
        Text(dc, (pg.right - pg.left) / 2, footY, TA_LEFT | TA_TOP, L"Signature:");
        Rule(dc, pg.left, pg.right, pg.footerRule());
        HFONT f10 = Font(dc, 10, 400);
        SelectObject(dc, f10);
        PLT_snwprintf(text, 256, L"File: %s", md->path);
        Text(dc, pg.left, pg.bottom, TA_LEFT | TA_BOTTOM, text);
        // Takes the page's last font out of the DC so that the three can be deleted; they are made
        // anew for the next page.
        SelectObject(dc, oldFont);
        DeleteObject(f10);
        DeleteObject(f14);
        DeleteObject(f11);
        if (EndPage(dc) <= 0) rc = static_cast<int>(GetLastError());
    }
    // EndDoc runs after a failed page too, to close the document, but its error counts only when
    // no page error was recorded.
    if (EndDoc(dc) <= 0 && rc == 0) rc = static_cast<int>(GetLastError());
    SelectObject(dc, oldPen);
    DeleteObject(pen);
    DeleteDC(dc);
    return rc;
}

// Supplies the body for CalibPrintFrame. The first page carries the title and the device, date and
// meter lines; later pages start 20 units lower with their table straight away.
int CalibPrintProtocol(HWND, HDC dc, const uint32_t margins[4], MeasData* md, CalibProtocol* p,
                       const CalibTool* tool) {
    return CalibPrintFrame(dc, margins, md, p, L"VELTAR- oper. print", [&](uint32_t page, const CalibPage& pg, int y) {
        wchar_t text[256];
        if (page == 0) {
            HFONT f32 = Font(pg.dc, 32, 700);
            HGDIOBJ old = SelectObject(pg.dc, f32);
            PLT_snwprintf(text, 256, L"Calibration Protocol of %s", tool->deviceName ? tool->deviceName : p->devModel);
            Text(pg.dc, (pg.left + pg.right) / 2, y, TA_CENTER | TA_TOP, text);
            SelectObject(pg.dc, old);
            DeleteObject(f32);
            y += pg.sy(32) + pg.sy(30);
            SetTextAlign(pg.dc, TA_LEFT | TA_TOP);
            const struct {
                const wchar_t* label;
                const wchar_t* value;
            } device[] = {{L"Manufacturer", p->devMaker},
                          {L"Model", p->devModel},
                          {L"Firmware", p->devFirmware},
                          {L"Serial Number", p->devSerial}};
            for (const auto& line : device) {
                SVT_PrintLabelValue(pg.dc, pg.left, y, line.label, line.value, pg.dpiX, nullptr);
                y += pg.sy(14);
            }
            // The tool must set label here, since it is printed as text; the value goes through
            // the shared text buffer, which the date then reuses.
            if (tool->extraLine != nullptr) {
                const wchar_t* label = nullptr;
                tool->extraLine(p, &label, text, 256);
                SVT_PrintLabelValue(pg.dc, pg.left, y, label, text, pg.dpiX, nullptr);
                y += pg.sy(14);
            }
            DateText(md, text, 256);
            SVT_PrintLabelValue(pg.dc, pg.left, y, L"Date of Calibration", text, pg.dpiX, nullptr);
            y += pg.sy(14);
            SVT_PrintLabelValue(pg.dc, pg.left, y, L"Name", p->name, pg.dpiX, nullptr);
            y += pg.sy(14);
            PLT_snwprintf(text, 256, L"%.1f \u00B0C", p->temperature);
            SVT_PrintLabelValue(pg.dc, pg.left, y, L"Temperature", text, pg.dpiX, nullptr);
            y += pg.sy(14);
            PLT_snwprintf(text, 256, L"%s %s, S/N: %s", p->meterMaker, p->meterModel, p->meterSerial);
            SVT_PrintLabelValue(pg.dc, pg.left, y, L"Equipment Used", text, pg.dpiX, nullptr);
            y += pg.sy(14) + pg.sy(20);
        } else {
            y += pg.sy(20);
        }
        const CalibSignal& s = p->signals[page];
        FontSpec bold{14, 700, 0, L"Arial"};
        SVT_PrintLabelValue(pg.dc, pg.left, y, L"Calibration Data of Signal", s.title, pg.dpiX, &bold);
        y += pg.sy(14) + pg.sy(10);
        // The y below the table goes back to the frame, which puts the total result there. A tool
        // with its own layout must return it as well.
        return tool->printTable != nullptr ? tool->printTable(pg, y, p, s) : Table(pg, y, p, s, tool);
    });
}

INT_PTR CalibResultColors(HDC dc, const CalibProtocol* p) {
    SetTextColor(dc, p->failed ? RGB(0xCC, 0, 0) : RGB(0, 0xCC, 0));
    return reinterpret_cast<INT_PTR>(UTL_SetTransparentBk(dc));
}

// The window procedure behind each tool's dialog. Work is sent as CPM_ messages rather than called
// directly, so a tool's own code can trigger the same steps through the window handle.
INT_PTR CalibProtocolDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, const CalibTool* tool) {
    CalibProtocol* p = Protocol(dialog);
    switch (message) {
        case WM_INITDIALOG: {
            if (lParam == 0) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            TR_TranslateDialog(dialog);
            // Stored before the tool's init and the first refresh, because the messages sent from
            // here on fetch the protocol from the window.
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            p = reinterpret_cast<CalibProtocol*>(lParam);
            for (const wchar_t* meter : kReferenceMeters) {
                SendDlgItemMessageW(dialog, IDC_CP_METERSERIAL, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(meter));
            }
            // The same 0 to 100 range that ReadBack enforces when it takes the value over.
            UTL_SetValidation(GetDlgItem(dialog, IDC_CP_TEMPERATURE), 1u | (VNT_UDOUBLE << 16) | VSF_MINSET | VSF_MAXSET,
                              0.0, 100.0);
            SendDlgItemMessageW(dialog, IDC_CP_RESULT, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), 0);
            HWND list = GetDlgItem(dialog, IDC_CP_ROWS);
            SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
            const wchar_t* headers[16];
            int widths[16], formats[16];
            const int n = tool->columns(p, headers, widths, formats, 16);
            const double scale = ScreenScale();
            for (int c = 0; c < n; c++) {
                LVCOLUMNW col{};
                col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
                col.fmt = formats[c];
                col.cx = static_cast<int>(widths[c] * scale);
                col.pszText = const_cast<wchar_t*>(headers[c]);
                SendMessageW(list, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&col));
            }
            for (uint32_t t = 0; t < p->signalCount; t++) {
                SendDlgItemMessageW(dialog, IDC_CP_SIGNALS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(p->signals[t].title));
            }
            // Runs once the columns and the table list exist but before the first refresh, so what
            // init changes in the protocol is shown at once.
            if (tool->init != nullptr) tool->init(dialog, p);
            SendMessageW(dialog, CPM_REFRESH, 0, 0);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case CPM_REFRESH:
            if (p != nullptr) Refresh(dialog, p, tool, static_cast<uint32_t>(wParam));
            return TRUE;
        case CPM_READBACK:
            if (p != nullptr) ReadBack(dialog, p);
            return TRUE;
        case CPM_COPY:
            if (p != nullptr) Copy(dialog, p, tool);
            return TRUE;
        case CPM_PRINT:
            if (p != nullptr) Print(dialog, p, tool);
            return TRUE;
        case WM_CTLCOLORSTATIC:
            // Colours the result field alone; other static controls get the default. For this
            // message a dialog procedure returns the brush itself instead of TRUE.
            if (p != nullptr && reinterpret_cast<HWND>(lParam) == GetDlgItem(dialog, IDC_CP_RESULT))
                return CalibResultColors(reinterpret_cast<HDC>(wParam), p);
            return FALSE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_CP_COPY:
                    SendMessageW(dialog, CPM_COPY, 0, 0);
                    return TRUE;
                case IDC_CP_PRINT:
                    SendMessageW(dialog, CPM_PRINT, 0, 0);
                    return TRUE;
                case IDC_CP_MORE:
                    if (tool->more != nullptr && p != nullptr) tool->more(dialog, p);
                    return TRUE;
                case IDC_CP_SIGNALS:
                    if (HIWORD(wParam) == CBN_SELCHANGE) {
                        LRESULT sel = SendDlgItemMessageW(dialog, IDC_CP_SIGNALS, CB_GETCURSEL, 0, 0);
                        // CB_GETCURSEL gives a negative value when nothing is selected, which
                        // would turn into a huge index as a WPARAM.
                        if (sel >= 0) SendMessageW(dialog, CPM_REFRESH, static_cast<WPARAM>(sel), 0);
                    }
                    return TRUE;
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
            // The child controls still exist while the parent handles WM_DESTROY, so the
            // validation can be taken off here. The protocol's tables are not freed by the dialog;
            // only its printer handles are.
            UTL_RemoveValidation(GetDlgItem(dialog, IDC_CP_TEMPERATURE));
            if (p != nullptr) CalibReleasePrintSetup(p);
            return FALSE;
        default:
            return FALSE;
    }
}
