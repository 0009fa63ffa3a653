#include "methoddlg/other_page.h"

#include <cstring>
#include <cwchar>

#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/valid_edit.h"
#include "datawin/data_files.h"
#include "foundation/ui/file_dialogs.h"
#include "methoddlg/device_search_dlg.h"
#include "methoddlg/method_dialog.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "runtime/settings.h"
#include "services/user_accounts.h"
#include "veltar/resources/methoddlg_res.h"
#include "veltar/resources/resource.h"

namespace {

enum { kAutoinit = 12, kFile = 14, kChoose = 15, kClear = 16, kIndex = 17, kLegend = 18 };

OthersSettings* g_others = nullptr;

uint32_t IndexEdit(HWND page) {
    uint32_t n = 0;
    UTL_GetValidatedValue(GetDlgItem(page, kIndex), &n);
    return n;
}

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
    UTL_SetValidatedValue(GetDlgItem(page, kIndex), static_cast<uint32_t>(g_others->BackgroundPlotIndex + 1), 0);
    SendMessageW(page, MDLM_PLOTLEGEND, 0, 0);
    if (!MDL_HasRight(USRA_METHOD)) EnumChildWindows(page, MDL_DisableChildProc, 0);
}

void Choose(HWND page) {
    const ProgramSettings* settings = SET_GetCurrent();
    // The program's data-file dialog (with its preview), in the user's data folder.
    wchar_t path[MAX_PATH];
    UTL_CopyTextW(path, MAX_PATH, g_others->BackgroundPlotPath);
    if (!DFL_OpenDataFileDlg(MDL_Instance(), page, nullptr, path, settings ? settings->Data : nullptr)) return;
    UTL_CopyTextW(g_others->BackgroundPlotPath, MTH_PATH_LEN, path);
    SetDlgItemTextW(page, kFile, g_others->BackgroundPlotPath);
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
            if (!MDL_HasRight(USRA_METHOD)) return TRUE;
            g_others->Autoinit = IsDlgButtonChecked(page, kAutoinit) == BST_CHECKED;
            GetDlgItemTextW(page, kFile, g_others->BackgroundPlotPath, MTH_PATH_LEN);
            const uint32_t n = IndexEdit(page);
            g_others->BackgroundPlotIndex = n ? static_cast<int32_t>(n - 1) : 0;
            return TRUE;
        }
        case WM_COMMAND:
            if (!lParam) return FALSE;
            switch (LOWORD(wParam)) {
                case kAutoinit:
                    g_others->Autoinit = IsDlgButtonChecked(page, kAutoinit) == BST_CHECKED ? 0 : 1;
                    CheckDlgButton(page, kAutoinit, g_others->Autoinit ? BST_CHECKED : BST_UNCHECKED);
                    return TRUE;
                case kChoose: Choose(page); return TRUE;
                case kClear:
                    g_others->BackgroundPlotPath[0] = 0;
                    SetDlgItemTextW(page, kFile, L"");
                    SendMessageW(page, MDLM_PLOTLEGEND, 0, 0);
                    return TRUE;
                case kIndex:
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
            UTL_RemoveValidation(GetDlgItem(page, kIndex));
            g_others = nullptr;
            return FALSE;
        default: return FALSE;
    }
}

int MDL_ChoosePlot(HINSTANCE instance, HWND owner, const wchar_t* path, int* index) {
    if (!path || !index) return 0;
    MeasData data{};
    if (CH_ReadFile(path, &data) != 0) {
        CH_Free(&data);
        return 0;
    }
    data.exportSel.marks = static_cast<uint32_t>(*index);
    if (data.plotSet.plotCount < 2) {
        CH_Free(&data);
        *index = 0;
        return 1;
    }
    const INT_PTR r = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MDL_SEARCHRESULTS), owner, MDL_ChoosePlotDlgProc,
                                      reinterpret_cast<LPARAM>(&data));
    CH_Free(&data);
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
        c.cx = static_cast<int>(columns[i].width * (sx > 0 ? sx : 1.0));
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
    for (uint32_t p = 0; p < data->plotSet.plotCount; ++p) {
        const PlotRecord& plot = data->plotSet.plots[p];
        wchar_t text[160];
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
    switch (message) {
        case WM_INITDIALOG: {
            TR_TranslateDialog(dialog);
            SetWindowTextW(dialog, TR_GetTextW(L"Plots selection"));
            HWND list = GetDlgItem(dialog, 11);
            (void)ListView_SetExtendedListViewStyle(list, LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
            MDL_FillPlotList(list, reinterpret_cast<const MeasData*>(lParam));
            EnableWindow(GetDlgItem(dialog, IDOK), MDL_GetSelectedItem(list) >= 0);
            UTL_CenterOnMonitor(dialog);
            return TRUE;
        }
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
            if (hdr->idFrom == 11 && (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_ODSTATECHANGED)) {
                const BOOL any = MDL_GetSelectedItem(GetDlgItem(dialog, 11)) >= 0;
                HWND select = GetDlgItem(dialog, IDOK);
                if (IsWindowEnabled(select) != any) EnableWindow(select, any);
            }
            return FALSE;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                SendMessageW(dialog, WM_CLOSE, 0, MDL_GetSelectedItem(GetDlgItem(dialog, 11)));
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
