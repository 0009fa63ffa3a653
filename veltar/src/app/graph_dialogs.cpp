// The advance and offset/scale dialogs of the graph settings (see graph_dialogs.h).
#include "app/graph_dialogs.h"

#include "app/app_globals.h"
#include "foundation/translate.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// Runs two dialogs, one for the graph's movement parameters and one for a single plot's scale,
// offset and visibility. Each keeps its creation parameter in DWLP_USER, a GraphAdvance record or
// the graph's window, and later messages fetch it from there. The first copies the record into its
// controls at the start and writes it back on OK. The second reads a plot from the graph whenever
// one is selected and sends the fields back on Apply or OK. In both, the number edits get their
// validation in WM_INITDIALOG before their first value and lose it in WM_DESTROY.
constexpr uint32_t Double(unsigned digits) {
    return (static_cast<uint32_t>(VNT_DOUBLE) << 16) | digits | VSF_MINSET | VSF_MAXSET;
}

double Value(HWND dialog, int id) { return UTL_GetValidatedDouble(GetDlgItem(dialog, id)); }
void Show(HWND dialog, int id, double v) { UTL_SetValidatedDouble(GetDlgItem(dialog, id), v); }
bool Checked(HWND dialog, int id) { return SendDlgItemMessageW(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }

// Goes by the check box, not the record, so it serves both the start of the dialog and each click.
// Disabled edits keep their values.
void MoveModeSwitch(HWND dialog) {
    const bool move = Checked(dialog, IDC_ADV_MOVEMODE);
    EnableWindow(GetDlgItem(dialog, IDC_ADV_RESIZE), !move);
    EnableWindow(GetDlgItem(dialog, IDC_ADV_STEP), move);
    EnableWindow(GetDlgItem(dialog, IDC_ADV_MINRANGE), move);
}

HWND GraphOf(HWND dialog) { return reinterpret_cast<HWND>(GetWindowLongPtrW(dialog, DWLP_USER)); }

// Fills the fields from the graph's current state, so edits typed for another plot and not applied
// are overwritten.
void LoadPlot(HWND dialog) {
    HWND graph = GraphOf(dialog);
    // The list position doubles as the graph's plot index, so the entries must stay in the order
    // they were added. CB_GETCURSEL gives -1 when nothing is selected.
    const LRESULT sel = SendDlgItemMessageW(dialog, IDC_OFS_PLOTS, CB_GETCURSEL, 0, 0);
    if (!graph || sel < 0) return;
    GraphPlotInfo info{};
    info.mask = VSLGP_SCALE | VSLGP_VISIBLE;
    // Zero means success here; any other answer leaves the fields as they were.
    if (SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&info)) != 0) return;
    Show(dialog, IDC_OFS_YMUL, info.scale.yScale);
    Show(dialog, IDC_OFS_YOFS, info.scale.yOffset);
    Show(dialog, IDC_OFS_XMUL, info.scale.xScale);
    Show(dialog, IDC_OFS_XOFS, info.scale.xOffset);
    CheckDlgButton(dialog, IDC_OFS_VISIBLE, info.visible ? BST_CHECKED : BST_UNCHECKED);
}

// Sends all four numbers and the visibility together for the selected plot. With no selection it
// does nothing, so OK on an empty list just closes the dialog.
void ApplyPlot(HWND dialog) {
    HWND graph = GraphOf(dialog);
    const LRESULT sel = SendDlgItemMessageW(dialog, IDC_OFS_PLOTS, CB_GETCURSEL, 0, 0);
    if (!graph || sel < 0) return;
    GraphPlotInfo info{};
    info.mask = VSLGP_SCALE | VSLGP_VISIBLE;
    info.visible = Checked(dialog, IDC_OFS_VISIBLE) ? 1 : 0;
    // The initializer is positional and takes x before y, while the edit arrays below list y
    // first.
    info.scale = ScaleOffset{Value(dialog, IDC_OFS_XMUL), Value(dialog, IDC_OFS_XOFS), Value(dialog, IDC_OFS_YMUL),
                             Value(dialog, IDC_OFS_YOFS)};
    SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(sel), reinterpret_cast<LPARAM>(&info));
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 255, 0);
}

}  // namespace

// lParam points to the caller's record, which must outlive the dialog because OK writes through
// it. Cancel and close leave it untouched. Every path ends with 0, so the result does not tell OK
// from Cancel.
INT_PTR CALLBACK APP_GraphAdvanceDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            auto* adv = reinterpret_cast<GraphAdvance*>(lParam);
            if (!adv) {
                EndDialog(dialog, 0);
                return TRUE;
            }
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            TR_TranslateDialog(dialog);
            UTL_SetValidation(GetDlgItem(dialog, IDC_ADV_RESIZE), Double(2), 1.01, 10.0);
            UTL_SetValidation(GetDlgItem(dialog, IDC_ADV_STEP), Double(3), 0.001, 1.0);
            UTL_SetValidation(GetDlgItem(dialog, IDC_ADV_MINRANGE), Double(2), 0.03, 100.0);
            CheckDlgButton(dialog, IDC_ADV_MOVEMODE, adv->MoveMode ? BST_CHECKED : BST_UNCHECKED);
            CheckDlgButton(dialog, IDC_ADV_UNDERTEXT, adv->UnderText ? BST_CHECKED : BST_UNCHECKED);
            Show(dialog, IDC_ADV_RESIZE, adv->ResizeParam);
            Show(dialog, IDC_ADV_STEP, adv->MoveStepParam);
            Show(dialog, IDC_ADV_MINRANGE, adv->MoveMinParam);
            // Must follow the CheckDlgButton for the mode, whose state it reads; setting a check
            // by code sends no click that would trigger it.
            MoveModeSwitch(dialog);
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_ADV_MOVEMODE: MoveModeSwitch(dialog); return TRUE;
                case IDC_GDLG_OK: {
                    // Disabled edits are stored too: with move mode on, ResizeParam still takes
                    // the value of its greyed field.
                    auto* adv = reinterpret_cast<GraphAdvance*>(GetWindowLongPtrW(dialog, DWLP_USER));
                    adv->MoveMode = Checked(dialog, IDC_ADV_MOVEMODE) ? 1 : 0;
                    adv->UnderText = Checked(dialog, IDC_ADV_UNDERTEXT) ? 1 : 0;
                    adv->ResizeParam = Value(dialog, IDC_ADV_RESIZE);
                    adv->MoveStepParam = Value(dialog, IDC_ADV_STEP);
                    adv->MoveMinParam = Value(dialog, IDC_ADV_MINRANGE);
                    EndDialog(dialog, 0);
                    return TRUE;
                }
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_DESTROY:
            // The dialog gets WM_DESTROY before its child windows are destroyed, so GetDlgItem
            // still finds the edits.
            for (int id : {IDC_ADV_RESIZE, IDC_ADV_STEP, IDC_ADV_MINRANGE}) UTL_RemoveValidation(GetDlgItem(dialog, id));
            return FALSE;
        default: return FALSE;
    }
}

// Works directly on the graph passed in lParam, so Cancel does not undo an earlier Apply. The
// result is -1 without a graph and 0 otherwise.
INT_PTR CALLBACK APP_OffsetScaleDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: {
            HWND graph = reinterpret_cast<HWND>(lParam);
            if (!graph) {
                EndDialog(dialog, -1);
                return TRUE;
            }
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            TR_TranslateDialog(dialog);
            SetDlgItemTextW(dialog, IDC_OFS_GROUP, TR_GetTextW(L"Actual plots"));
            // The template is shared with the method dialog, which keeps the
            // x fields and "Visible" hidden; a graph's plot has them all.
            for (int id : {IDC_OFS_XMUL - 1, IDC_OFS_XMUL, IDC_OFS_XOFS - 1, IDC_OFS_XOFS, IDC_OFS_VISIBLE})
                ShowWindow(GetDlgItem(dialog, id), SW_SHOW);
            EnableWindow(GetDlgItem(dialog, IDC_OFS_VISIBLE), TRUE);
            const LRESULT count = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
            for (LRESULT i = 0; i < count; ++i) {
                GraphPlotInfo info{};
                info.mask = VSLGP_NAME;
                SendMessageW(graph, VSLM_GRAPH_GETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
                // Plot 0 is listed as "1: " and its name. The formatted string is a temporary that
                // lives until this synchronous send returns.
                SendDlgItemMessageW(dialog, IDC_OFS_PLOTS, CB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(PLT_FormatW(L"%ld: %s", static_cast<long>(i + 1), info.name).c_str()));
            }
            // The same word as Double(6): the type in the high 16 bits, the digits in the low
            // ones.
            const uint32_t free = (static_cast<uint32_t>(VNT_DOUBLE) << 16) | 6u | VSF_MINSET | VSF_MAXSET;
            // Multiplier 1 and offset 0 change nothing; they stay on show when the graph has no
            // plots. The order must match edits.
            const double start[4] = {1, 0, 1, 0};
            const int edits[4] = {IDC_OFS_YMUL, IDC_OFS_YOFS, IDC_OFS_XMUL, IDC_OFS_XOFS};
            for (int i = 0; i < 4; ++i) {
                UTL_SetValidation(GetDlgItem(dialog, edits[i]), free, -1e8, 1e8);
                Show(dialog, edits[i], start[i]);
            }
            EnableWindow(GetDlgItem(dialog, IDC_OFS_ORIGIN), FALSE);
            if (count > 0) {
                // CB_SETCURSEL sends no CBN_SELCHANGE, so the first plot has to be loaded
                // explicitly.
                SendDlgItemMessageW(dialog, IDC_OFS_PLOTS, CB_SETCURSEL, 0, 0);
                LoadPlot(dialog);
            }
            return TRUE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDC_OFS_PLOTS:
                    if (HIWORD(wParam) == CBN_SELCHANGE) LoadPlot(dialog);
                    return TRUE;
                case IDC_GDLG_APPLY: ApplyPlot(dialog); return TRUE;
                case IDC_GDLG_OK:
                    ApplyPlot(dialog);
                    EndDialog(dialog, 0);
                    return TRUE;
                case IDCANCEL: EndDialog(dialog, 0); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
        case WM_HELP: UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", 15500); return TRUE;
        case WM_DESTROY:
            for (int id : {IDC_OFS_YMUL, IDC_OFS_YOFS, IDC_OFS_XMUL, IDC_OFS_XOFS}) UTL_RemoveValidation(GetDlgItem(dialog, id));
            return FALSE;
        default: return FALSE;
    }
}
