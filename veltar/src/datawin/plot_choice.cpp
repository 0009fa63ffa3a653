/*
 * Reads a data file into a temporary record and lets the user pick one of its plots in a modal
 * list dialog. The record is the dialog's lParam, and its exportSel.marks field carries the row to
 * preselect. MDL_ChoosePlotDlgProc fills the list first and only then passes WM_INITDIALOG on to
 * DW_ListChoiceMessage, which sets the OK button from the selection it finds. OK and Cancel send
 * WM_CLOSE with the row or -1 in lParam, and that value becomes the dialog's result.
 */
#include "datawin/plot_choice.h"

#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

int SelectedRow(HWND list) { return list ? ListView_GetNextItem(list, -1, LVNI_SELECTED) : -1; }

}  // namespace

int MDL_ChoosePlot(HINSTANCE instance, HWND owner, const wchar_t* path, int* index) {
    if (!path || !index) return 0;
    MeasData data{};
    if (CH_ReadFile(path, &data) != 0) {
        CH_Free(&data);
        return 0;
    }
    // A negative *index becomes a huge unsigned value here, which the bounds test in
    // MDL_FillPlotList rejects, so -1 opens the list with no row selected.
    data.exportSel.marks = static_cast<uint32_t>(*index);
    // A file without plots takes this path too, so a caller that gets 1 with index 0 still has to
    // check that plot 0 exists.
    if (data.plotSet.plotCount < 2) {
        CH_Free(&data);
        *index = 0;
        return 1;
    }
    const INT_PTR r = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MDL_SEARCHRESULTS), owner, MDL_ChoosePlotDlgProc,
                                      reinterpret_cast<LPARAM>(&data));
    CH_Free(&data);
    // DialogBoxParamW also returns -1 when the dialog cannot be created, so that failure and a
    // cancelled choice look the same to the caller.
    if (r == -1) return 0;
    *index = static_cast<int>(r);
    return 1;
}

void MDL_FillPlotList(HWND list, const MeasData* data) {
    if (!list || !data) return;
    double sx, sy;
    UTL_GetScreenScale(&sx, &sy);
    const struct {
        const wchar_t* title;
        int width;
    } columns[] = {{L"Index", 40}, {L"Name", 120}, {L"Quantity", 120}};
    for (int i = 0; i < 3; ++i) {
        LVCOLUMNW c{};
        c.mask = LVCF_TEXT | LVCF_WIDTH;
        c.pszText = const_cast<LPWSTR>(TR_GetTextW(columns[i].title));
        // The widths are meant for a scale of 1: at sx = 1.5 the 120 pixel column becomes 180. A
        // scale that is not positive counts as 1.
        c.cx = static_cast<int>(columns[i].width * (sx > 0 ? sx : 1.0));
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
    for (uint32_t p = 0; p < data->plotSet.plotCount; ++p) {
        const PlotRecord& plot = data->plotSet.plots[p];
        wchar_t text[160];
        // The shown number counts from 1, while the row and the dialog's result count from 0.
        PLT_snwprintf(text, 160, L"%u", p + 1);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(p);
        item.pszText = text;
        (void)ListView_InsertItem(list, &item);
        item.iSubItem = 1;
        item.pszText = const_cast<LPWSTR>(plot.legend);
        SendMessageW(list, LVM_SETITEMTEXTW, p, reinterpret_cast<LPARAM>(&item));
        PLT_snwprintf(text, 160, L"%s [%s]", plot.quantity, plot.unit);
        item.iSubItem = 2;
        item.pszText = text;
        SendMessageW(list, LVM_SETITEMTEXTW, p, reinterpret_cast<LPARAM>(&item));
    }
    if (data->exportSel.marks < data->plotSet.plotCount) {
        LVITEMW state{};
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(list, LVM_SETITEMSTATE, data->exportSel.marks, reinterpret_cast<LPARAM>(&state));
    }
}

INT_PTR CALLBACK MDL_ChoosePlotDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        TR_TranslateDialog(dialog);
        SetWindowTextW(dialog, TR_GetTextW(L"Plots selection"));
        HWND list = GetDlgItem(dialog, 11);
        (void)ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
        MDL_FillPlotList(list, reinterpret_cast<const MeasData*>(lParam));
    }
    return DW_ListChoiceMessage(dialog, message, wParam, lParam);
}

INT_PTR DW_ListChoiceMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            EnableWindow(GetDlgItem(dialog, IDOK), SelectedRow(GetDlgItem(dialog, 11)) >= 0);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == 11 && (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_ODSTATECHANGED)) {
                const BOOL any = SelectedRow(GetDlgItem(dialog, 11)) >= 0;
                HWND select = GetDlgItem(dialog, IDOK);
                // Moving the selection raises several item changes, so the button is touched only
                // when its state differs.
                if (IsWindowEnabled(select) != any) EnableWindow(select, any);
            }
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                // Without a selected row SelectedRow gives -1, so an OK that arrives anyway ends
                // the dialog like Cancel.
                SendMessageW(dialog, WM_CLOSE, 0, SelectedRow(GetDlgItem(dialog, 11)));
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                SendMessageW(dialog, WM_CLOSE, 0, -1);
                return TRUE;
            }
            return FALSE;
        case WM_CLOSE: EndDialog(dialog, lParam); return TRUE;
        default: return FALSE;
    }
}
