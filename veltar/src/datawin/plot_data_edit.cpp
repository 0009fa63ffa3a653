/*
 * Runs the modal dialogs that edit a record's marks, its plots and its plot data. The two table
 * dialogs keep their ItemList in DWLP_USER and work on the contents of a table control, which go
 * back into the list only on OK. The plot data dialog works through the file-wide g_plotEdit
 * instead, set in WM_INITDIALOG and cleared in WM_DESTROY, so one instance can run at a time, and
 * it changes the record at once. Its commands that change plots finish in Refill, which rebuilds
 * the list box and then has UpdateButtons follow the selection.
 */
#include "datawin/plot_data_edit.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "datawin/data_files.h"
#include "datawin/data_window.h"
#include "datawin/dw_dialogs.h"
#include "datawin/edit_data.h"
#include "datawin/plot_choice.h"
#include "devices/device_messages.h"
#include "foundation/str_buf.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/core/plt_printf.h"
#include "runtime/settings.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

// ---- The two table dialogs -----------------------------------------------------------------

ItemList* ListOf(HWND dialog) { return reinterpret_cast<ItemList*>(GetWindowLongPtrW(dialog, DWLP_USER)); }
HWND TableOf(HWND dialog) { return GetDlgItem(dialog, IDC_DW_EDITTABLE); }

// The table with a cell still being typed into stored first: OK takes what
// the user sees.
HWND StoredTable(HWND dialog) {
    HWND table = TableOf(dialog);
    SendMessageW(table, VSLM_TABLE_ENDEDIT, 1, 0);
    return table;
}

void AddButton(HWND dialog, int id, const wchar_t* text, int x, int y, DWORD style) {
    // For a child window the menu argument is the control id, which comes back as LOWORD(wParam)
    // of WM_COMMAND.
    HWND b = CreateWindowExW(0, L"Button", TR_GetTextW(text), WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, x, y, 70, 25,
                             dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A control created by hand starts with the old system font, so the dialog font has to be set
    // explicitly.
    SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
}

// WM_INITDIALOG of both: the table filling the dialog above its buttons.
HWND StartTable(HWND dialog, LPARAM list, bool marks) {
    // The dialog procedures find their list through this slot and ignore commands and
    // notifications while it is null, so it is set before the controls that send them exist.
    SetWindowLongPtrW(dialog, DWLP_USER, list);
    RECT c{};
    GetClientRect(dialog, &c);
    // The table leaves 5 pixels at the left, right and top and room for the buttons below. In a
    // client area 400 high it spans 5 to 365, and the buttons, 25 high, span 370 to 395. OK and
    // Cancel, each 70 wide, end 80 and 5 pixels from the right edge.
    HWND table = CreateWindowExW(0, L"VslTableClass", L"", 0x50010000 | VSLS_NOTIFY, 5, 5, c.right - 10,
                                 c.bottom - 40, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_DW_EDITTABLE)), nullptr, nullptr);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_BORDER, 1);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 0);
    SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    auto* items = reinterpret_cast<ItemList*>(list);
    if (marks) {
        const ProgramSettings* settings = SET_GetCurrent();
        // Row emphasis is on when no settings are available.
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, settings != nullptr ? settings->EmphasizeRows : 1);
        SendMessageW(table, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHCOLOR, 0xD9D9D9);
        DW_FillMarksTable(table, items);
    } else {
        DW_FillPlotsTable(table, items);
    }
    AddButton(dialog, IDOK, L"OK", c.right - 150, c.bottom - 30, BS_DEFPUSHBUTTON);
    AddButton(dialog, IDCANCEL, L"Cancel", c.right - 75, c.bottom - 30, BS_PUSHBUTTON);
    UTL_CenterOnMonitor(dialog);
    return table;
}

// What both do alike; TRUE when handled.
bool CommonMessage(HWND dialog, UINT msg) {
    switch (msg) {
    case WM_CLOSE: EndDialog(dialog, 0); return true;
    // Clearing the slot makes ListOf return null, so a message that arrives during destruction is
    // ignored. The answer is false so that the default handling still runs.
    case WM_DESTROY: SetWindowLongPtrW(dialog, DWLP_USER, 0); return false;
    default: return false;
    }
}

void RowCommand(HWND dialog, int id) {
    HWND table = TableOf(dialog);
    uint32_t rows = 0, columns = 0;
    SendMessageW(table, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&columns));
    // The start value lies outside every table, so a query that leaves it untouched counts as no
    // selection in the sel.row < rows test below.
    TableCellPos sel{0xFFFFFFFF, 0xFFFFFFFF};
    SendMessageW(table, VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&sel), 0);
    const bool selected = sel.row < rows;
    // rc stays -1 when a command does not apply or its id is unknown, so the table is redrawn only
    // after a row operation that succeeded.
    LRESULT rc = -1;
    switch (id) {
    // Row -1 adds at the end and needs no selection, so this command also works on an empty table,
    // where insert and remove do nothing.
    case IDM_DW_ROWADD: rc = SendMessageW(table, VSLM_TABLE_INSERTROWS, static_cast<WPARAM>(-1), 1); break;
    case IDM_DW_ROWINSERT:
        if (selected) rc = SendMessageW(table, VSLM_TABLE_INSERTROWS, sel.row, 1);
        break;
    case IDM_DW_ROWREMOVE:
        if (rows && selected) rc = SendMessageW(table, VSLM_TABLE_DELETEROWS, sel.row, 1);
        break;
    case IDM_DW_ROWREMOVEALL:
        if (rows) rc = SendMessageW(table, VSLM_TABLE_DELETEROWS, 0, static_cast<LPARAM>(-1));
        break;
    default: break;
    }
    if (rc == 0) SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
}

// ---- Edit plot data ------------------------------------------------------------------------

constexpr int kList = 11, kAdd = 18, kInsert = 19, kAppend = 20, kEdit = 21, kClear = 22, kRemove = 23;
constexpr int kUp = 31, kDown = 32, kOk = 51;

// The working record of the one "Edit plot data" dialog.
EditDataState* g_plotEdit;

// LB_GETCURSEL gives LB_ERR (-1) when nothing is selected, so the result has to pass
// ValidSelection before it is used as a plot index.
int Selection(HWND dialog) { return static_cast<int>(SendDlgItemMessageW(dialog, kList, LB_GETCURSEL, 0, 0)); }

bool ValidSelection(int sel) {
    // The first test rejects LB_ERR before the cast would turn it into a large unsigned number.
    // The second keeps the index inside the record's plot array.
    return sel >= 0 && static_cast<uint32_t>(sel) < g_plotEdit->md->plotSet.plotCount;
}

bool Confirmed(HWND dialog, const wchar_t* question) {
    // No, Cancel and closing the box all count as refusal; only Yes goes ahead.
    return MessageBoxW(dialog, TR_GetTextW(question), TR_GetTextW(L"Warning"),
                       MB_YESNOCANCEL | MB_ICONWARNING) == IDYES;
}

void Refill(HWND dialog, bool selectLast) {
    HWND list = GetDlgItem(dialog, kList);
    // The selection is read before DW_FillPlotList, because resetting the list box drops it. It is
    // restored by position, not by plot: after the last of three plots is removed, sel is 2 and
    // count is 2, so nothing is selected and the buttons that need a plot are disabled.
    const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
    DW_FillPlotList(list, g_plotEdit->md);
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (selectLast) {
        if (count > 0) SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(count - 1), 0);
    } else if (sel >= 0 && sel < count) {
        SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(sel), 0);
    }
    // LB_SETCURSEL does not raise LBN_SELCHANGE, so the buttons must be updated explicitly.
    SendMessageW(dialog, DWM_EDITPLOTS_BUTTONS, 0, 0);
}

void UpdateButtons(HWND dialog) {
    const MeasData* md = g_plotEdit->md;
    EnableWindow(GetDlgItem(dialog, kAdd), md != nullptr);
    const int sel = Selection(dialog);
    const bool valid = ValidSelection(sel);
    const uint32_t count = md->plotSet.plotCount;
    const PlotRecord* p = valid ? &md->plotSet.plots[sel] : nullptr;
    EnableWindow(GetDlgItem(dialog, kInsert), valid);
    EnableWindow(GetDlgItem(dialog, kAppend), valid);
    EnableWindow(GetDlgItem(dialog, kRemove), valid);
    EnableWindow(GetDlgItem(dialog, kEdit), FALSE);
    // Clearing needs points to clear, so a plot that is already empty keeps this button disabled.
    EnableWindow(GetDlgItem(dialog, kClear), p != nullptr && p->count > 0 && p->x != nullptr);
    // Up is off for the first plot and down for the last. With three plots and sel = 2, sel + 1 <
    // count is 3 < 3, so only up is enabled.
    EnableWindow(GetDlgItem(dialog, kUp), valid && sel > 0);
    EnableWindow(GetDlgItem(dialog, kDown), valid && static_cast<uint32_t>(sel) + 1 < count);
}

// Add (at the end) or insert (before the selection) a plot of another file.
void AddPlot(HWND dialog, bool insert) {
    const int sel = Selection(dialog);
    // Checked before the file dialog opens, so the user is not asked for a file that could not be
    // placed.
    if (insert && !ValidSelection(sel)) return;
    MeasData temp{};
    PlotRecord* plot = nullptr;
    // plot points into temp, so the insertion has to happen before temp is freed. Index -1 places
    // the plot at the end, while sel places it before the selected one.
    if (DW_LoadPlotFromFile(nullptr, dialog, &temp, &plot))
        CH_InsertPlot(g_plotEdit->md, insert ? static_cast<uint32_t>(sel) : static_cast<uint32_t>(-1), plot);
    // This also runs after a failed load, when temp is either still zero-initialised or has been
    // freed once already, so CH_Free has to accept both.
    CH_Free(&temp);
    Refill(dialog, !insert);
}

// Used for the overview in the offset dialog and for the comment of the mark that Append sets.
std::wstring Stamp(const SYSTEMTIME& t) {
    return PLT_FormatW(L"%02d.%02d.%04d %02d:%02d:%02d.%03d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                       t.wSecond, t.wMilliseconds);
}

// The text fields are read with their array lengths as limits. The time range is taken from the
// first and last x, so it is the real span only while x ascends.
void Overview(StrBufW* text, const PlotRecord& p, const SYSTEMTIME& inject) {
    UTL_PrintfStrBufW(text, L" Inject: %s\r\n", Stamp(inject).c_str());
    UTL_PrintfStrBufW(text, L" Name: %s (%s%s)\r\n", UTL_FieldTextW(p.legend, CH_LEGEND_LEN).c_str(),
                      UTL_FieldTextW(p.label, CH_LABEL_LEN).c_str(), UTL_FieldTextW(p.suffix, CH_SUFFIX_LEN).c_str());
    UTL_PrintfStrBufW(text, L" Unit: %s [%s]\r\n", UTL_FieldTextW(p.quantity, CH_QUANTITY_LEN).c_str(),
                      UTL_FieldTextW(p.unit, CH_UNIT_LEN).c_str());
    // A count without an x array is treated as zero points, which keeps p.x[0] and p.x[points - 1]
    // from being read.
    const uint32_t points = p.x != nullptr ? p.count : 0;
    UTL_PrintfStrBufW(text, L" Points: %u\r\n", points);
    if (points) UTL_PrintfStrBufW(text, L" Time range: %.6f to %.6f min\r\n", p.x[0], p.x[points - 1]);
}

void Append(HWND dialog) {
    // Asked before a file is chosen, because the points go straight into the record and the dialog
    // keeps no copy to restore.
    if (!Confirmed(dialog, L"Appending plot data is unrevesable operation.\nDo you want to continue?")) return;
    MeasData temp{};
    PlotRecord* plot = nullptr;
    const int sel = Selection(dialog);
    MeasData* md = g_plotEdit->md;
    if (DW_LoadPlotFromFile(nullptr, dialog, &temp, &plot) && ValidSelection(sel)) {
        // The proposed offset comes from the two injection times. A negative distance is raised to
        // 0, which the dialog text explains as joining the new data tightly to the old.
        double offset = UTL_MinutesBetween(&md->plotSet.inject.time, &temp.plotSet.inject.time);
        if (offset < 0) offset = 0;
        // go stays true when no text buffer can be created: the offset dialog is then skipped and
        // the calculated offset is used. Once the dialog is shown, only a result of 1 continues.
        bool go = true;
        if (StrBufW* text = UTL_CreateStrBufW(L"Origin data overview\r\n")) {
            Overview(text, md->plotSet.plots[sel], md->plotSet.inject.time);
            UTL_PrintfStrBufW(text, L"\r\nNew data overview\r\n");
            Overview(text, *plot, temp.plotSet.inject.time);
            UTL_PrintfStrBufW(text, L"\r\nCheck offset %.3f min below.", offset);
            UTL_PrintfStrBufW(text, L"\r\nZero offset means appending of new data to previous one tightly.");
            OffsetDlgData data{text, offset, 0};
            go = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(IDD_DW_OFFSET), dialog, DW_OffsetDataDlgProc,
                                 reinterpret_cast<LPARAM>(&data)) == 1;
            // The user may have changed the offset in the dialog, so it is read back before the
            // append. The text is freed only now because data refers to it while the dialog runs.
            offset = data.offset;
            UTL_FreeStrBufW(text);
        }
        if (go) {
            // The offset is passed by address and used again for the mark, so the mark is placed
            // at whatever value CH_AppendPoints leaves in it.
            if (CH_AppendPoints(md, static_cast<uint32_t>(sel), plot->count, plot->x, plot->y, &offset) != 0) {
                MessageBoxW(dialog, TR_GetTextW(L"Operation failed. Out of memory."), TR_GetTextW(L"Error"),
                            MB_OK | MB_ICONERROR);
            } else {
                DW_InsertMarkSorted(g_plotEdit->marks, MARK_EXTERNAL, offset, 0x808080,
                                    Stamp(temp.plotSet.inject.time).c_str());
            }
        }
    }
    CH_Free(&temp);
    Refill(dialog, false);
}

void ChangePlot(HWND dialog, const wchar_t* question, int (*change)(MeasData*, uint32_t)) {
    const int sel = Selection(dialog);
    // The selection is tested first, so the question does not appear when there is nothing to
    // change.
    if (!ValidSelection(sel) || !Confirmed(dialog, question)) return;
    change(g_plotEdit->md, static_cast<uint32_t>(sel));
    Refill(dialog, false);
}

void Move(HWND dialog, int delta) {
    const int sel = Selection(dialog);
    if (!ValidSelection(sel)) return;
    uint32_t moved = static_cast<uint32_t>(sel);
    // CH_MovePlot reports the plot's new index in moved. If it refuses the move, list and
    // selection stay as they were.
    if (CH_MovePlot(g_plotEdit->md, moved, delta, &moved) != 0) return;
    // The new position is selected before the rebuild, because Refill restores the index it finds.
    // Moving plot 2 up selects row 1 while the old texts are still shown, and after the refill row
    // 1 is the moved plot.
    SendDlgItemMessageW(dialog, kList, LB_SETCURSEL, moved, 0);
    Refill(dialog, false);
}

void PlotDataCommand(HWND dialog, int id, int code) {
    switch (id) {
    case kList:
        // Other notifications of the list box are ignored; only a selection change by the user
        // affects the buttons.
        if (code == LBN_SELCHANGE) SendMessageW(dialog, DWM_EDITPLOTS_BUTTONS, 0, 0);
        break;
    case kAdd: AddPlot(dialog, false); break;
    case kInsert: AddPlot(dialog, true); break;
    case kAppend: Append(dialog); break;
    case kClear:
        ChangePlot(dialog, L"Clearing plot data is unrevesable operation.\nDo you want to continue?",
                   CH_ClearPlotPoints);
        break;
    case kRemove:
        ChangePlot(dialog, L"Removing plot is unrevesable operation.\nDo you want to continue?", CH_RemovePlot);
        break;
    case kUp: Move(dialog, -1); break;
    case kDown: Move(dialog, 1); break;
    case kOk:
        g_plotEdit->md->modified = 1;
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        break;
    case IDCANCEL: EndDialog(dialog, 0); break;
    default: break;
    }
}

}  // namespace

int DW_TableRowMenu(HWND owner, int x, int y, uint32_t row, uint32_t rowCount) {
    if (owner == nullptr) return 0;
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return 0;
    AppendMenuW(menu, MF_STRING, IDM_DW_ROWADD, TR_GetTextW(L"Add row"));
    AppendMenuW(menu, MF_STRING, IDM_DW_ROWINSERT, TR_GetTextW(L"Insert row"));
    // A click below the last row gives row >= rowCount and greys this entry. The clicked row
    // decides only the greying: RowCommand later acts on the table's own selection.
    AppendMenuW(menu, MF_STRING | (row < rowCount ? 0u : MF_GRAYED), IDM_DW_ROWREMOVE, TR_GetTextW(L"Remove row"));
    AppendMenuW(menu, MF_STRING | (rowCount ? 0u : MF_GRAYED), IDM_DW_ROWREMOVEALL, TR_GetTextW(L"Remove all rows"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // This entry only closes the menu, as its id ends in the default case of RowCommand.
    AppendMenuW(menu, MF_STRING, IDM_DW_HIDEMENU, TR_GetTextW(L"hide menu"));
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
    DestroyMenu(menu);
    return 1;
}

INT_PTR CALLBACK DW_EditMarksDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: StartTable(dialog, lParam, true); return TRUE;
    case WM_NOTIFY: {
        const auto* n = reinterpret_cast<const TableNotify*>(lParam);
        // Only a right click that hit some part of a table with columns opens the menu. Every
        // other notification is left to the default handling.
        if (ListOf(dialog) == nullptr || n->hdr.idFrom != IDC_DW_EDITTABLE ||
            n->hdr.code != static_cast<UINT>(VSLN_TABLE_RBUTTONDOWN) || n->hitKind == THK_NONE || !n->columnCount)
            return FALSE;
        // The notification gives the point in the table's client coordinates, while TrackPopupMenu
        // expects screen coordinates.
        POINT p{n->x, n->y};
        ClientToScreen(n->hdr.hwndFrom, &p);
        DW_TableRowMenu(dialog, p.x, p.y, n->row, n->rowCount);
        return TRUE;
    }
    case WM_COMMAND: {
        ItemList* list = ListOf(dialog);
        if (list == nullptr) return FALSE;
        const int id = LOWORD(wParam);
        if (id == IDOK) {
            // StoredTable closes an open cell editor first, so the text being typed is part of
            // what is read. The dialog ends whether or not the read succeeds.
            if (DW_ReadMarksTable(StoredTable(dialog), list) != 0)
                DEV_MessageBox(dialog, TR_GetTextW(L"Problem occured!"), TR_GetTextW(L"Error"), L"marktable",
                               MB_OK | MB_ICONERROR);
            EndDialog(dialog, 0);
        } else if (id == IDCANCEL) {
            EndDialog(dialog, 0);
        } else {
            // The ids of the row menu arrive here as ordinary commands, and RowCommand ignores
            // those it does not know.
            RowCommand(dialog, id);
        }
        return TRUE;
    }
    default: return CommonMessage(dialog, msg) ? TRUE : FALSE;
    }
}

INT_PTR CALLBACK DW_EditPlotsDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: StartTable(dialog, lParam, false); return TRUE;
    case WM_COMMAND: {
        ItemList* list = ListOf(dialog);
        if (list == nullptr) return FALSE;
        if (LOWORD(wParam) == IDOK) {
            DW_StorePlotsTable(StoredTable(dialog), list);
            EndDialog(dialog, 0);
        } else if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 0);
        }
        return TRUE;
    }
    default: return CommonMessage(dialog, msg) ? TRUE : FALSE;
    }
}

int DW_StorePlotsTable(HWND table, ItemList* plots) {
    if (table == nullptr || plots == nullptr) return ERROR_INVALID_HANDLE;
    // The sizes start at zero, so a window that does not answer the query is refused as having no
    // columns before DW_ReadPlotsTable touches the list.
    uint32_t rows = 0, columns = 0;
    SendMessageW(table, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), reinterpret_cast<LPARAM>(&columns));
    if (columns == 0) return ERROR_INVALID_DATA;
    return DW_ReadPlotsTable(table, plots);
}

INT_PTR CALLBACK DW_EditPlotDataDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<EditDataState*>(lParam);
        // Refused before g_plotEdit is set, so the handlers below, which test that pointer, do
        // nothing for this dialog.
        if (state == nullptr || state->md == nullptr) {
            EndDialog(dialog, -1);
            return TRUE;
        }
        // Must precede the refill message, which is ignored while g_plotEdit is null.
        g_plotEdit = state;
        SendMessageW(dialog, DWM_EDITPLOTS_REFILL, 0, 0);
        TR_TranslateDialog(dialog);
        SetFocus(GetDlgItem(dialog, IDCANCEL));
        UTL_CenterOnMonitor(dialog);
        // FALSE keeps the focus set on Cancel above; TRUE would let the dialog manager move it to
        // its default control.
        return FALSE;
    }
    case DWM_EDITPLOTS_REFILL:
    case DWM_EDITPLOTS_BUTTONS:
        if (g_plotEdit == nullptr) return FALSE;
        if (msg == DWM_EDITPLOTS_REFILL)
            Refill(dialog, wParam == 1);
        else
            UpdateButtons(dialog);
        // The return value of a dialog procedure only says that a message was handled. The answer
        // the sender of these private messages gets has to be stored in DWLP_MSGRESULT.
        SetWindowLongPtrW(dialog, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_COMMAND:
        if (g_plotEdit == nullptr) return FALSE;
        PlotDataCommand(dialog, LOWORD(wParam), HIWORD(wParam));
        return TRUE;
    case WM_CLOSE: EndDialog(dialog, 0); return TRUE;
    case WM_DESTROY:
        // From here on the private messages and commands find no state and are ignored.
        g_plotEdit = nullptr;
        return FALSE;
    default: return FALSE;
    }
}

int DW_FillPlotList(HWND list, const MeasData* md) {
    if (list == nullptr) return 0;
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    return DW_FillPlotListBox(list, md);
}

int DW_LoadPlotFromFile(HINSTANCE instance, HWND owner, MeasData* temp, PlotRecord** plot) {
    if (temp == nullptr || plot == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    *plot = nullptr;
    wchar_t path[CH_PATH_LEN] = L"";
    const ProgramSettings* settings = SET_GetCurrent();
    if (!DFL_OpenDataFileDlg(instance, owner, nullptr, path, settings != nullptr ? settings->Data : nullptr)) {
        SetLastError(ERROR_NO_DATA);
        return 0;
    }
    // temp may still hold an earlier record, so it is released and initialised before the new file
    // is read into it.
    CH_Free(temp);
    CH_Init(temp);
    if (CH_ReadFile(path, temp) != 0) {
        CH_Free(temp);
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    const uint32_t count = temp->plotSet.plotCount;
    INT_PTR chosen = 0;
    // A file with a single plot is taken without asking, with chosen left at 0. For more plots the
    // list opens with the first row selected.
    if (count > 1) {
        temp->exportSel.marks = 0;
        chosen = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MDL_SEARCHRESULTS), owner, MDL_ChoosePlotDlgProc,
                                 reinterpret_cast<LPARAM>(temp));
    }
    // One test covers an empty file, a cancelled choice and a dialog that could not be opened
    // (-1), as well as an index outside the plots.
    if (count == 0 || temp->plotSet.plots == nullptr || chosen < 0 || static_cast<uint32_t>(chosen) >= count) {
        CH_Free(temp);
        SetLastError(ERROR_NO_DATA);
        return 0;
    }
    *plot = &temp->plotSet.plots[chosen];
    return 1;
}

int DW_InsertMarkSorted(ItemList* marks, uint32_t type, double time, uint32_t color, const wchar_t* comment) {
    if (marks == nullptr) return 0;
    // The walk stops at the first mark that is not earlier than the new one, counting nodes in
    // position and remembering the number after the last earlier mark of the same type. With marks
    // of one type at 1, 3 and 5 min numbered 1 to 3, a new one at 4 min gets position 2 and number
    // 3, and the one at 5 min becomes 4.
    uint32_t number = 1, position = 0;
    ItemNode* n = LST_Walk(marks, LSTW_FIRST, 0);
    for (; n != nullptr; n = LST_Walk(n, LSTW_NEXT, 0), position++) {
        const auto* m = static_cast<const MarkRecord*>(n->data);
        // A node without data is skipped but still counted, because position has to stay the
        // node's index in the list.
        if (m == nullptr) continue;
        if (!(time > m->time)) break;
        if (m->type == type) number = m->param + 1;
    }
    if (n != nullptr && n->data != nullptr) {
        const auto* at = static_cast<const MarkRecord*>(n->data);
        // The tolerance is 2^-52, about 2.2e-16, so for times of 2 min and more only equal values
        // match.
        if (at->type == type && std::fabs(at->time - time) <= std::ldexp(1.0, -52)) return 2;
    }
    MarkRecord mark{};
    mark.type = type;
    mark.param = number;
    mark.time = time;
    mark.color = color;
    UTL_CopyTextW(mark.comment, CH_COMMENT_LEN, comment != nullptr ? comment : L"");
    if (!LST_InsertAt(marks, position, &mark)) return 0;
    ItemNode* inserted = LST_Walk(marks, LSTW_INDEX, position);
    // Renumbering starts behind the inserted mark, which already has its final number. Each later
    // mark of the type moves up by one, so gaps in the numbering are kept.
    for (ItemNode* k = inserted ? LST_Walk(inserted, LSTW_NEXT, 0) : nullptr; k != nullptr; k = LST_Walk(k, LSTW_NEXT, 0)) {
        auto* m = static_cast<MarkRecord*>(k->data);
        if (m != nullptr && m->type == type) CH_RenumberMark(m, m->param + 1);
    }
    return 1;
}
