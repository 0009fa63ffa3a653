/*
 * Runs a dialog page for an auto-initialise switch, the path of a background plot file and the
 * number of the plot in it. WM_INITDIALOG keeps the settings pointer from lParam, and MDLM_RELOAD
 * fills the controls from it. The check box, the file buttons and the number field write straight
 * to those settings; MDLM_COMMIT then reads the controls into them once more. Whatever changes
 * path or index sends MDLM_PLOTLEGEND afterwards.
 */
#include "methoddlg/other_page.h"

#include "foundation/str_util.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "datawin/data_files.h"
#include "datawin/plot_choice.h"
#include "foundation/ui/file_dialogs.h"
#include "methoddlg/method_dialog.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"
#include "veltar/resources/resource.h"

namespace {

enum { kAutoinit = 12, kFile = 14, kChoose = 15, kClear = 16, kIndex = 17, kLegend = 18 };

// Borrowed from the caller, valid between WM_INITDIALOG and WM_DESTROY. Being a single global, it
// serves one open page at a time.
OthersSettings* g_others = nullptr;

uint32_t IndexEdit(HWND page) {
    uint32_t n = 0;
    UTL_GetValidatedValue(GetDlgItem(page, kIndex), &n);
    return n;
}

// Takes the path from the field but the index from the settings, so both must be up to date before
// the call. An empty path, a negative index or a failed read blanks the legend.
void ShowLegend(HWND page) {
    PlotRecord plot{};
    wchar_t path[MTH_PATH_LEN] = {};
    GetDlgItemTextW(page, kFile, path, MTH_PATH_LEN);
    const wchar_t* legend = L"";
    if (path[0] && g_others->BackgroundPlotIndex >= 0 &&
        CH_ReadPlotLegend(path, static_cast<uint32_t>(g_others->BackgroundPlotIndex), &plot) == 0)
        legend = plot.legend;
    SetDlgItemTextW(page, kLegend, legend);
}

void Reload(HWND page) {
    CheckDlgButton(page, kAutoinit, g_others->Autoinit ? BST_CHECKED : BST_UNCHECKED);
    SetDlgItemTextW(page, kFile, g_others->BackgroundPlotPath);
    // The settings count plots from 0, the field from 1: index 4 is shown as 5.
    UTL_SetValidatedValue(GetDlgItem(page, kIndex), static_cast<uint32_t>(g_others->BackgroundPlotIndex + 1), 0);
    SendMessageW(page, MDLM_PLOTLEGEND, 0, 0);
    // Comes last, so that a user without the method right still sees the filled-in values.
    if (!MDL_HasRight(USRA_METHOD)) EnumChildWindows(page, MDL_DisableChildProc, 0);
}

void Choose(HWND page) {
    const ProgramSettings* settings = SET_GetCurrent();
    // The program's data-file dialog (with its preview), in the user's data folder.
    wchar_t path[MAX_PATH];
    UTL_CopyTextW(path, MAX_PATH, g_others->BackgroundPlotPath);
    // Cancelling leaves path, index and controls as they were.
    if (!DFL_OpenDataFileDlg(MDL_Instance(), page, nullptr, path, settings ? settings->Data : nullptr)) return;
    UTL_CopyTextW(g_others->BackgroundPlotPath, MTH_PATH_LEN, path);
    SetDlgItemTextW(page, kFile, g_others->BackgroundPlotPath);
    // Stays 0, the first plot, if the choice dialog sets nothing.
    int index = 0;
    MDL_ChoosePlot(MDL_Instance(), page, g_others->BackgroundPlotPath, &index);
    g_others->BackgroundPlotIndex = index;
    UTL_SetValidatedValue(GetDlgItem(page, kIndex), static_cast<uint32_t>(index + 1), 0);
    SendMessageW(page, MDLM_PLOTLEGEND, 0, 0);
}

}  // namespace

INT_PTR CALLBACK MDL_OtherPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            g_others = reinterpret_cast<OthersSettings*>(lParam);
            TR_TranslateDialog(page);
            UTL_SetValidation(GetDlgItem(page, kIndex), (VNT_UINT << 16) | VSF_MINSET | VSF_MAXSET, 1, 99);
            SendMessageW(page, MDLM_RELOAD, 0, 0);
            return TRUE;
        case MDLM_RELOAD: Reload(page); return TRUE;
        case MDLM_PLOTLEGEND: ShowLegend(page); return TRUE;
        case MDLM_COMMIT: {
            // Without the right nothing is read back from the controls.
            if (!MDL_HasRight(USRA_METHOD)) return TRUE;
            g_others->Autoinit = IsDlgButtonChecked(page, kAutoinit) == BST_CHECKED;
            GetDlgItemTextW(page, kFile, g_others->BackgroundPlotPath, MTH_PATH_LEN);
            const uint32_t n = IndexEdit(page);
            // Field 5 becomes index 4; 0 becomes index 0 too, so the subtraction cannot wrap
            // around.
            g_others->BackgroundPlotIndex = n ? static_cast<int32_t>(n - 1) : 0;
            return TRUE;
        }
        case WM_COMMAND:
            // A zero lParam means a menu or accelerator command, not one of the page's controls.
            if (!lParam) return FALSE;
            switch (LOWORD(wParam)) {
                case kAutoinit:
                    // The new state is the opposite of what the box shows, so the box must not
                    // toggle by itself.
                    g_others->Autoinit = IsDlgButtonChecked(page, kAutoinit) == BST_CHECKED ? 0 : 1;
                    CheckDlgButton(page, kAutoinit, g_others->Autoinit ? BST_CHECKED : BST_UNCHECKED);
                    return TRUE;
                case kChoose: Choose(page); return TRUE;
                case kClear:
                    // The index is kept; the empty path alone blanks the legend.
                    g_others->BackgroundPlotPath[0] = 0;
                    SetDlgItemTextW(page, kFile, L"");
                    SendMessageW(page, MDLM_PLOTLEGEND, 0, 0);
                    return TRUE;
                case kIndex:
                    // Waiting until the field loses the focus avoids reading the plot file at each
                    // keystroke.
                    if (HIWORD(wParam) == EN_KILLFOCUS) {
                        const uint32_t n = IndexEdit(page);
                        g_others->BackgroundPlotIndex = n ? static_cast<int32_t>(n - 1) : 0;
                        SendMessageW(page, MDLM_PLOTLEGEND, 0, 0);
                    }
                    return TRUE;
                default: return FALSE;
            }
        case WM_SIZE: MDL_FitPageScrollBars(page, 1); return TRUE;
        case WM_HSCROLL:
        case WM_VSCROLL: MDL_ScrollPage(page, message, wParam); return TRUE;
        case WM_HELP: MDL_ShowHelp(MDL_HELP_OTHER); return TRUE;
        case WM_CLOSE: return TRUE;
        case WM_DESTROY:
            // The child controls still exist during the parent's WM_DESTROY, so the edit can still
            // be reached.
            UTL_RemoveValidation(GetDlgItem(page, kIndex));
            g_others = nullptr;
            return FALSE;
        default: return FALSE;
    }
}
