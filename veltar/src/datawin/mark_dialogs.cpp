/*
 * Runs two modal dialogs on marks: one edits a single MarkRecord, the other lists a MarkTable and
 * copies it as text. In both, the opening function owns the data on its own stack and passes its
 * address as the creation parameter; the dialog procedure keeps that address in DWLP_USER and
 * reads it back on later messages. The insert dialog writes to its record on OK alone, and the
 * caller then adds the mark to the measurement. The table dialog works from copies that are built
 * before it opens and freed after it closes, so it does not touch the record while it is up.
 */
#include "datawin/mark_dialogs.h"

#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "datawin/calib_dialog.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "foundation/ui/window_helpers.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "veltar/resources/datatools_res.h"

namespace {

constexpr int kTimeQuantity = 0;  // "time" in the unit tables
// Private message that refills the list while leaving its columns alone; WM_INITDIALOG sends it
// once the columns exist.
constexpr UINT WM_MT_FILL = WM_USER + 100;

// Gives -1 when there are no current settings. The insert dialog asks once when it opens and again
// on OK, so the time unit has to stay the same in between for the edit's number to keep its
// meaning.
int TimeUnit() {
    const ProgramSettings* s = SET_GetCurrent();
    return s != nullptr ? UNIT_GetDefaultUnit(kTimeQuantity, &s->Units) : -1;
}

// Factor from 96 dpi pixels to the screen's own: at 144 dpi it is 1.5, so a column of 50 becomes
// 75 pixels wide. Without a screen DC it stays at 1.
double ScreenScale() {
    HDC screen = GetDC(nullptr);
    double scale = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) / 96.0 : 1.0;
    if (screen != nullptr) ReleaseDC(nullptr, screen);
    return scale;
}

// Null until WM_INITDIALOG has stored the pointer. Some messages reach a dialog before that, which
// is why the handlers test the result.
MarkTable* Table(HWND dialog) { return reinterpret_cast<MarkTable*>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Works in two passes: the first creates the rows with number and colour, the second fills the
// other cells, which can only be set on rows that exist. Old rows are deleted first, so a repeated
// fill does not double them.
void FillTable(HWND dialog, const MarkTable* t) {
    HWND list = GetDlgItem(dialog, IDC_MT_LIST);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    SendMessageW(list, LVM_SETITEMCOUNT, t->markCount, 0);
    for (uint32_t i = 0; i < t->markCount; i++) {
        wchar_t text[64];
        PLT_snwprintf(text, 64, L"%lu", static_cast<unsigned long>(i + 1));
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(i);
        item.pszText = text;
        // The row carries its colour in lParam; SVT_MarkTableCustomDraw gets it back as
        // lItemlParam and needs no access to the table.
        item.lParam = static_cast<LPARAM>(t->marks[i].color);
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // The list keeps its own copy of the text, so the callers can reuse one buffer for cell after
    // cell.
    auto set = [&](uint32_t row, int column, const wchar_t* text) {
        LVITEMW sub{};
        sub.iSubItem = column;
        sub.pszText = const_cast<wchar_t*>(text);
        SendMessageW(list, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&sub));
    };
    for (uint32_t i = 0; i < t->markCount; i++) {
        const MarkRecord& m = t->marks[i];
        wchar_t text[64];
        set(i, 1, L"");
        // Minutes whatever time unit is set, to agree with the fixed "Time [min]" heading.
        PLT_snwprintf(text, 64, L"%.4f", m.time);
        set(i, 2, text);
        set(i, 3, SVT_MarkTypeText(m.type));
        PLT_snwprintf(text, 64, L"%03u", m.param);
        set(i, 4, text);
        set(i, 5, m.comment);
        for (uint32_t j = 0; j < t->plotCount; j++) {
            // Values lie row by row, one per plot. With 3 plots, the second mark (i = 1) and the
            // last plot (j = 2) read values[5] and go to column 8, as six fixed columns come
            // first.
            double v = t->values[i * t->plotCount + j];
            if (std::isnan(v)) {
                set(i, static_cast<int>(6 + j), L"---");
            } else {
                PLT_snwprintf(text, 64, L"%+.8f", v);
                set(i, static_cast<int>(6 + j), text);
            }
        }
    }
}

// The text is handed on only when it was built completely, so a shortage of memory does not put
// half a table on the clipboard. The buffer is freed either way.
void CopyTable(HWND dialog, const MarkTable* t) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    if (buf == nullptr) return;
    if (SVT_MarkTableText(t, buf) == 0) CalibCopyText(dialog, UTL_GetStrBufTextW(buf));
    UTL_FreeStrBufW(buf);
}

}  // namespace

// The record belongs to the caller and changes only in the IDOK branch; cancelling or closing
// leaves it as it was.
INT_PTR CALLBACK SVT_InsertMarkDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* mark = reinterpret_cast<MarkRecord*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            if (lParam == 0) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            TR_TranslateDialog(dialog);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            mark = reinterpret_cast<MarkRecord*>(lParam);
            const int unit = TimeUnit();
            wchar_t text[96];
            PLT_snwprintf(text, 96, L"%s [%s]:", TR_GetTextW(L"Time"), UNIT_TimeUnitName(unit, 1));
            SetDlgItemTextW(dialog, IDC_IM_TIMELABEL, text);
            HWND edit = GetDlgItem(dialog, IDC_IM_TIME);
            // Attached here and removed in WM_DESTROY. The lower limit of 0 is applied once more
            // on OK.
            UTL_SetValidation(edit, 8u | (VNT_DOUBLE << 16) | VSF_MINSET, 0.0);
            PLT_snwprintf(text, 96, L"%.8lg", UNIT_MinutesToUnit(unit, mark->time));
            SetWindowTextW(edit, text);
            // One less than the array length, leaving room for the terminating zero.
            SendDlgItemMessageW(dialog, IDC_IM_COMMENT, EM_LIMITTEXT, CH_COMMENT_LEN - 1, 0);
            SetDlgItemTextW(dialog, IDC_IM_COMMENT, mark->comment);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            // Commands without a control handle, such as those of menus and accelerators, are
            // ignored.
            if (lParam == 0) return FALSE;
            switch (LOWORD(wParam)) {
                case IDOK: {
                    double value = 0;
                    UTL_GetValidatedValue(GetDlgItem(dialog, IDC_IM_TIME), &value);
                    // Written as a negation so that NaN becomes 0 as well as negative input: -0.5
                    // and NaN both fail "value >= 0".
                    if (!(value >= 0)) value = 0;
                    // The record holds minutes, so the conversion made when the dialog opened is
                    // undone here.
                    mark->time = UNIT_UnitToMinutes(TimeUnit(), value);
                    wchar_t comment[CH_COMMENT_LEN] = {};
                    GetDlgItemTextW(dialog, IDC_IM_COMMENT, comment, CH_COMMENT_LEN);
                    std::wcsncpy(mark->comment, comment, CH_COMMENT_LEN - 1);
                    mark->comment[CH_COMMENT_LEN - 1] = L'\0';
                    EndDialog(dialog, 1);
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
        // Child windows still exist when their parent gets WM_DESTROY, so the edit can still be
        // reached here.
        case WM_DESTROY:
            UTL_RemoveValidation(GetDlgItem(dialog, IDC_IM_TIME));
            return FALSE;
        default:
            return FALSE;
    }
}

int SVT_InsertMark(HINSTANCE instance, HWND owner, MeasData* md, const LOGPEN* pen) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    MarkRecord mark{};
    mark.type = MARK_NUMBERED;
    mark.time = 0.1;
    mark.color = pen != nullptr ? pen->lopnColor : RGB(0, 255, 0);
    // The number is the count before the insertion: with three marks present the proposal ends in
    // 3.
    PLT_snwprintf(mark.comment, CH_COMMENT_LEN, L"%s %d", TR_GetTextW(L"Mark"), static_cast<int>(md->plotSet.markCount));
    // A dialog that could not be created gives -1 and is treated like a cancelled one. Only time,
    // colour and comment are passed on afterwards.
    if (DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_INSERT_MARK), owner, SVT_InsertMarkDlgProc,
                        reinterpret_cast<LPARAM>(&mark)) != 1) {
        return 0;
    }
    CH_InsertMark(md, mark.time, mark.color, mark.comment);
    return 1;
}

// The list asks in steps: the answer to the first stage requests a call per row, the same value at
// the row stage requests a call per cell, and only there are colours set. Breaking the chain at
// either stage would leave the rows uncoloured.
LRESULT SVT_MarkTableCustomDraw(NMLVCUSTOMDRAW* draw) {
    switch (draw->nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            // Rows count from 0, so the first is white and the second grey. The shade is set again
            // for each cell, because the mark's colour from column 1 would otherwise carry over to
            // the cells after it.
            draw->clrTextBk = (draw->nmcd.dwItemSpec % 2) ? RGB(217, 217, 217) : RGB(255, 255, 255);
            if (draw->iSubItem == 1) draw->clrTextBk = static_cast<COLORREF>(draw->nmcd.lItemlParam);
            return CDRF_NEWFONT;
        default:
            return 0;
    }
}

// Reads the table but does not own it; SVT_ShowMarkTable frees it when the dialog has returned.
INT_PTR CALLBACK SVT_MarkTableDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    MarkTable* t = Table(dialog);
    switch (message) {
        case WM_INITDIALOG: {
            if (lParam == 0) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            TR_TranslateDialog(dialog);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            t = reinterpret_cast<MarkTable*>(lParam);
            wchar_t caption[300];
            // The precisions cap the caption at 30 + 3 + 228 = 261 characters, which fits the
            // buffer; a longer path loses its end.
            PLT_snwprintf(caption, 300, L"%.*s - %.*s", 30, TR_GetTextW(L"Mark table"), 228, t->path);
            SetWindowTextW(dialog, caption);
            HWND list = GetDlgItem(dialog, IDC_MT_LIST);
            SendMessageW(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
            SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
            const double scale = ScreenScale();
            // The order is relied on elsewhere: FillTable writes by column number and starts the
            // plots at 6, and the custom draw expects the colour in column 1. A change here has to
            // be made there too.
            const struct {
                const wchar_t* text;
                int width, format;
            } fixed[] = {{L"No.", 50, LVCFMT_LEFT},   {L"Color", 50, LVCFMT_CENTER}, {L"Time [min]", 70, LVCFMT_RIGHT},
                         {L"Type", 60, LVCFMT_CENTER}, {L"Index", 60, LVCFMT_CENTER}, {L"Comment", 100, LVCFMT_LEFT}};
            int c = 0;
            auto add = [&](const wchar_t* text, int width, int format) {
                LVCOLUMNW col{};
                col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
                col.fmt = format;
                col.cx = static_cast<int>(width * scale);
                col.pszText = const_cast<wchar_t*>(text);
                SendMessageW(list, LVM_INSERTCOLUMNW, c++, reinterpret_cast<LPARAM>(&col));
            };
            for (const auto& f : fixed) add(f.text, f.width, f.format);
            for (uint32_t j = 0; j < t->plotCount; j++) add(t->legends[j], 100, LVCFMT_RIGHT);
            // Must follow both the storing of the pointer, which the handler reads back, and the
            // inserting of the columns, which the cell texts need.
            SendMessageW(dialog, WM_MT_FILL, 0, 0);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case WM_MT_FILL:
            if (t != nullptr) FillTable(dialog, t);
            return TRUE;
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (hdr->idFrom == IDC_MT_LIST && hdr->code == static_cast<UINT>(NM_CUSTOMDRAW)) {
                // A dialog procedure's own return value only says whether the message was handled.
                // The drawing code reaches the list through DWLP_MSGRESULT, and only when TRUE is
                // returned.
                SetWindowLongPtrW(dialog, DWLP_MSGRESULT, SVT_MarkTableCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
                return TRUE;
            }
            return FALSE;
        }
        case WM_HELP:
            UTL_ShowContextHelp(nullptr, L"veltar_en.chm", 22200);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_MT_COPY:
                    if (t != nullptr) CopyTable(dialog, t);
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
        default:
            return FALSE;
    }
}

int SVT_ShowMarkTable(HINSTANCE instance, HWND owner, MeasData* md) {
    if (md == nullptr) return ERROR_INVALID_HANDLE;
    MarkTable t;
    int rc = SVT_BuildMarkTable(md, &t);
    // Nothing to free on this path: a failed build has already released what it had allocated.
    if (rc != 0) return rc;
    rc = static_cast<int>(DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MARK_TABLE), owner, SVT_MarkTableDlgProc,
                                          reinterpret_cast<LPARAM>(&t)));
    SVT_FreeMarkTable(&t);
    return rc;
}
