// The sequence window (see sequence_window.h).
#include "app/sequence_window.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>
#include <cwchar>
#include <string>

#include "app/app_globals.h"
#include "foundation/item_list.h"
#include "foundation/paths.h"
#include "foundation/recent_list.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/ui/file_dialogs.h"
#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "foundation/ui/translate_ui.h"
#include "foundation/ui/window_helpers.h"
#include "model/audit_trail.h"
#include "model/sequence.h"
#include "model/sequence_runner.h"
#include "model/station_commands.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_gui.h"
#include "services/user_accounts.h"
#include "services/user_settings.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_table.h"
#include "../../resources/resource.h"

// Shows a sequence of injections as an editable grid with menu, toolbar and status bar, and turns
// the user's actions into calls on the SequenceRecord the dialog keeps in DWLP_USER. Commands
// change the record and then send SQWM_REFRESH, which rebuilds the grid from it; an edited cell
// goes the other way, from grid to record, and rewrites its own row. Row commands act on the
// grid's selection, so a selection meant to survive is set before the refresh. Boxes for
// autosampler errors and statistics stand apart from the window. DroppedSequence passes a path to
// Load through the pointer below.
const wchar_t* g_pendingSequencePath = nullptr;

namespace {

// The slot reads 0 until Init fills it and again after WM_DESTROY clears it, so the result is null
// at both ends of the window's life; Refresh and Command return at once then.
SequenceRecord* SeqOf(HWND d) { return reinterpret_cast<SequenceRecord*>(GetWindowLongPtrW(d, DWLP_USER)); }
HWND Grid(HWND d) { return GetDlgItem(d, IDC_SEQ_GRID); }
HWND Bar(HWND d) { return GetDlgItem(d, IDC_SEQ_TOOLBAR); }

// Null for an index at or past the row count, so the 0xFFFFFFFF that Selected gives without a
// selection needs no check of its own. The pointer leads into the sequence's list and must not be
// used after that entry is removed.
SequenceEntry* Entry(SequenceRecord* seq, uint32_t index) {
    if (!seq || !seq->entries || index >= SEQ_GetCount(seq)) return nullptr;
    void* data = nullptr;
    LST_GetData(LST_NodeAt(seq->entries, index), &data);
    return static_cast<SequenceEntry*>(data);
}

bool Running(const SequenceRecord* seq) { return seq && seq->runnerState == 1; }

void Audit(const wchar_t* text) { AUD_Log(AUDAREA_SYSTEM, AUDOP_SEQUENCE, AUDSEV_INFO, nullptr, text, nullptr); }
void AuditRow(const wchar_t* format, uint32_t row) {
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_SEQUENCE, AUDSEV_INFO, nullptr, format, static_cast<unsigned>(row));
}

// Both fields start as 0xFFFFFFFF, so a grid that writes nothing back reads as "no selection":
// Entry then gives null and Refresh restores nothing.
TableCellPos Selected(HWND d) {
    TableCellPos at{0xFFFFFFFF, 0xFFFFFFFF};
    SendMessageW(Grid(d), VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&at), 0);
    return at;
}
void Select(HWND d, uint32_t column, uint32_t row) {
    TableCellPos at{column, row};
    SendMessageW(Grid(d), VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&at), 0);
}

// ---- Columns and rows ----------------------------------------------------------------------------

TableListItem g_stateItems[7];
TableListItem g_modeItems[3];
// BuildColumns hands the address of these lists to the grid, so they have static storage rather
// than living on a function's stack.
TableValueList g_stateList{7, g_stateItems};
TableValueList g_modeList{3, g_modeItems};

// Fills the two lists before the columns refer to them. A state's value is its index in the text
// array, so the order of the texts has to follow the state numbers that WriteRow puts into the
// Status column.
void BuildLists() {
    static const wchar_t* states[7] = {L"Invalid", L"Valid", L"Ready", L"Running", L"Done", L"Ignored", L"Error"};
    for (uint32_t i = 0; i < 7; ++i) {
        g_stateItems[i].value.v.u = i;
        g_stateItems[i].text = TR_GetTextW(states[i]);
    }
    // The values are what smode stores, not positions: a row with smode 3 shows "test", and
    // choosing that item makes CellChanged store 3. The value 2 has no item here.
    const struct { uint32_t v; const wchar_t* t; } modes[3] = {{0, L"wait"}, {1, L"no wait"}, {3, L"test"}};
    for (int i = 0; i < 3; ++i) {
        g_modeItems[i].value.v.u = modes[i].v;
        g_modeItems[i].text = TR_GetTextW(modes[i].t);
    }
}

// Width in pixels, measured with the font that the grid's device context comes with. The context
// has to be released on the same window it was taken from.
int TitleWidth(HWND grid, const wchar_t* title) {
    HDC dc = GetDC(grid);
    SIZE size{};
    GetTextExtentPoint32W(dc, title, static_cast<int>(wcslen(title)), &size);
    ReleaseDC(grid, dc);
    return size.cx;
}

// Sets up the ten columns from nothing: old rows and columns go first, then ten empty columns are
// inserted and each is described in turn. The rows are left empty, so a refresh has to follow, as
// it does in Init.
void BuildColumns(HWND d) {
    HWND grid = Grid(d);
    BuildLists();
    SendMessageW(grid, VSLM_TABLE_DELETEROWS, 0, 0x7FFFFFFF);
    SendMessageW(grid, VSLM_TABLE_DELETECOLS, 0, 0x7FFFFFFF);
    SendMessageW(grid, VSLM_TABLE_INSERTCOLS, 0, 10);
    struct Col {
        const wchar_t* title;
        uint32_t type;
        uint8_t align, flags;
        uint32_t min, max, display;
        const void* list;
        int width;  // 0: fit to the title
        COLORREF text;
    };
    // The position in this table is the column number, so it must keep step with the SQC_
    // constants by which WriteRow and CellChanged address the cells. The limits count only where
    // the flags name them: vials run from 0 to 999999, injections from 1.
    const Col cols[10] = {
        {L"Status", TCT_UINT, TAL_LEFT, TVF_READONLY, 0, 0, TDK_LIST, &g_stateList, 70, 0xCC0000},
        {L"Run", TCT_BOOL, TAL_CENTER, 0, 0, 0, TDK_CHECK, nullptr, 50, 0},
        {L"Start vial", TCT_UINT, TAL_RIGHT, TVF_MIN | TVF_MAX, 0, 999999, TDK_TEXT, nullptr, 0, 0},
        {L"End vial", TCT_UINT, TAL_RIGHT, TVF_MIN | TVF_MAX, 0, 999999, TDK_TEXT, nullptr, 0, 0},
        {L"No. of inject.", TCT_UINT, TAL_RIGHT, TVF_MIN | TVF_MAX, 1, 999999, TDK_TEXT, nullptr, 0, 0},
        {L"Sample ID", TCT_STRING, TAL_LEFT, 0, 0, 0, TDK_TEXT, nullptr, 60, 0},
        {L"Sample description", TCT_STRING, TAL_LEFT, 0, 0, 0, TDK_TEXT, nullptr, 50, 0},
        {L"File name", TCT_STRING, TAL_LEFT, 0, 0, 0, TDK_TEXT, nullptr, 120, 0},
        {L"Method name", TCT_STRING, TAL_LEFT, 0, 0, 0, TDK_TEXT, nullptr, 140, 0},
        {L"Mode", TCT_UINT, TAL_CENTER, 0, 0, 0, TDK_LIST, &g_modeList, 50, 0},
    };
    for (int i = 0; i < 10; ++i) {
        TableColumnInfo c{};
        SendMessageW(grid, VSLM_TABLE_GETCOL, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
        const wchar_t* title = TR_GetTextW(cols[i].title);
        // The translated title is used both as header and for measuring, so the column fits the
        // language in use.
        UTL_CopyTextW(c.header, 128, title);
        const int text = TitleWidth(grid, title);
        int width;
        // A given width is a minimum that a long title may exceed. At scale 1, Status with a title
        // of 40 pixels gets max(70, 40 + 8 + 12) = 70, with one of 70 pixels 90. A width of 0
        // follows the title alone, and a title with a space counts half, as for two lines: 60
        // pixels give 30 + 8 = 38.
        if (cols[i].width)
            width = std::max(static_cast<int>(cols[i].width * g_scaleX), text + static_cast<int>(8 * g_scaleX) + 12);
        else
            width = (wcschr(title, L' ') ? text / 2 : text) + static_cast<int>(8 * g_scaleX);
        // The mask names the four groups of fields set below; anything else in c is as
        // VSLM_TABLE_GETCOL gave it.
        c.mask = TCI_HEADER | TCI_VALUESPEC | TCI_WIDTH | TCI_TEXTCOLOR;
        c.width = static_cast<uint32_t>(width);
        c.textColor = cols[i].text;
        c.spec.type = cols[i].type;
        c.spec.align = cols[i].align;
        c.spec.format = 0;
        c.spec.flags = cols[i].flags;
        c.spec.min.v.u = cols[i].min;
        c.spec.max.v.u = cols[i].max;
        c.spec.display = cols[i].display;
        c.spec.list = cols[i].list;
        SendMessageW(grid, VSLM_TABLE_SETCOL, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
    }
}

void SetUint(HWND grid, uint32_t col, uint32_t row, uint32_t v) {
    TableCellPos at{col, row};
    TableCell cell{};
    cell.value.v.u = v;
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&at), reinterpret_cast<LPARAM>(&cell));
}
void SetText(HWND grid, uint32_t col, uint32_t row, const wchar_t* text) {
    TableCellPos at{col, row};
    TableCell cell{};
    cell.value.data = const_cast<wchar_t*>(text);
    SendMessageW(grid, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&at), reinterpret_cast<LPARAM>(&cell));
}

// Shows the state of a row by colour. The values are COLORREFs, with blue in the high byte and red
// in the low one: 0x80FFFF is a light yellow for running, 0x80FF80 light green for done, 0x8080FF
// light red for an error. colorFlags is 0 where the defaults stay, 1 with a special text colour
// and 2 with a special background.
void ColourRow(HWND grid, uint32_t row, const SequenceEntry* e) {
    TableRowInfo r{};
    r.mask = TRI_TEXTCOLOR | TRI_BKCOLOR | TRI_COLORFLAGS | TRI_READONLY;
    r.textColor = 0;
    r.bkColor = 0xFFFFFF;
    switch (e->state) {
        case SEQST_VALID: case SEQST_READY: r.colorFlags = 0; break;
        case SEQST_RUNNING: r.bkColor = 0x80FFFF; r.colorFlags = 2; break;
        case SEQST_DONE: r.bkColor = 0x80FF80; r.colorFlags = 2; break;
        case SEQST_IGNORED: r.bkColor = 0xC8D0D4; r.colorFlags = 2; break;
        case SEQST_ERROR: r.bkColor = 0x8080FF; r.colorFlags = 2; break;
        // Any state not named above, the invalid one among them, gets red text on the normal
        // background.
        default: r.textColor = 0x0000FF; r.colorFlags = 1; break;
    }
    // Only the entry in use is made read-only in the grid. CellChanged asks SEQ_IsEntryLocked for
    // itself and does not rely on this.
    r.readOnly = e->lock == SEQLOCK_INUSE ? 1 : 0;
    SendMessageW(grid, VSLM_TABLE_SETROW, row, reinterpret_cast<LPARAM>(&r));
}

// Copies one entry into its grid row, one call per column, and colours it last from the same state
// that the Status cell shows. Refresh uses it for each row, CellChanged for the one just edited.
void WriteRow(HWND grid, uint32_t row, const SequenceEntry* e) {
    SetUint(grid, SQC_STATUS, row, e->state);
    // The column says "run" while the entry stores "disabled", so the value is inverted here and
    // inverted back in CellChanged.
    SetUint(grid, SQC_RUN, row, e->disabled ? 0 : 1);
    SetUint(grid, SQC_SVIAL, row, e->svial);
    SetUint(grid, SQC_EVIAL, row, e->evial);
    SetUint(grid, SQC_INJS, row, e->vinjs);
    SetText(grid, SQC_SAMID, row, e->samid);
    SetText(grid, SQC_DESCR, row, e->samdescr);
    SetText(grid, SQC_FNAME, row, e->fname);
    SetText(grid, SQC_METHOD, row, e->metname);
    SetUint(grid, SQC_MODE, row, e->smode);
    ColourRow(grid, row, e);
}

const wchar_t* RowError(uint32_t error) {
    switch (error) {
        case SEQERR_NONE: return L"";
        case SEQERR_SAMPLEID: return TR_GetTextW(L"Invalid sample ID!");
        case SEQERR_FILENAME: return TR_GetTextW(L"Invalid filename!");
        case SEQERR_METHOD: return TR_GetTextW(L"Invalid method name!");
        case SEQERR_AUTOSTOP: return TR_GetTextW(L"Method is configured without autostop!");
        case SEQERR_ABORTED: return TR_GetTextW(L"Sequence was aborted!");
        case SEQERR_SKIPPED: return TR_GetTextW(L"Some injection was skipped!");
        default: return TR_GetTextW(L"Uknown error!");
    }
}

// Part 0 holds the runner's state, part 1 the autosampler's and part 2 the error of the selected
// row. The text may be a temporary, since SendMessageW returns only after the status bar has taken
// it.
void Status(HWND d, int part, const std::wstring& text) {
    SendMessageW(GetDlgItem(d, IDC_SEQ_STATUS), SB_SETTEXTW, static_cast<WPARAM>(part),
                 reinterpret_cast<LPARAM>(text.c_str()));
}

// Rows count from 0 inside and from 1 for the user, so row 0 reads "Selected row 1: ...". Without
// a selected entry the part is emptied, which removes the message of a row that has gone.
void SelectedRowStatus(HWND d) {
    SequenceRecord* seq = SeqOf(d);
    const TableCellPos at = Selected(d);
    const SequenceEntry* e = Entry(seq, at.row);
    Status(d, 2, e ? PLT_FormatW(L"%s %lu: %s", TR_GetTextW(L"Selected row"), static_cast<unsigned long>(at.row + 1),
                                 RowError(e->error))
                   : std::wstring());
}

// New and Load would replace the sequence under the runner, so they are greyed while it runs.
// Command and Load test for that again, because a dropped file reaches them without the menu.
void UpdateMenu(HWND d) {
    SequenceRecord* seq = SeqOf(d);
    HMENU menu = GetMenu(d);
    if (!menu || !seq) return;
    const UINT state = Running(seq) ? MF_GRAYED : MF_ENABLED;
    EnableMenuItem(menu, IDM_SEQ_NEW, MF_BYCOMMAND | state);
    EnableMenuItem(menu, IDM_SEQ_LOAD, MF_BYCOMMAND | state);
}

// Works out which buttons make sense for the selection and the runner. It has to run after every
// change of selection, row count, lock, run state or modified flag; Refresh, CellChanged and the
// selection notification call it.
void UpdateToolbar(HWND d) {
    SequenceRecord* seq = SeqOf(d);
    HWND bar = Bar(d);
    if (!bar || !seq) return;
    const bool running = Running(seq);
    const bool rows = SEQ_GetCount(seq) > 0;
    const uint32_t row = Selected(d).row;
    // With no selection the row is 0xFFFFFFFF, Entry gives null and the lock is never asked about.
    // The tests for up and down rest on this, so their row - 1 and row + 1 are not reached with
    // that value.
    const bool usable = Entry(seq, row) && !SEQ_IsEntryLocked(seq, row);
    // A move swaps places with the neighbour, so the neighbour must be unlocked too. The first row
    // has nobody above it and the last nobody below.
    const bool up = usable && row > 0 && !SEQ_IsEntryLocked(seq, row - 1);
    const bool down = usable && row + 1 < SEQ_GetCount(seq) && !SEQ_IsEntryLocked(seq, row + 1);
    const struct { int id; bool on; } states[] = {
        {IDM_SEQ_LOAD, !running},       {IDM_SEQ_SAVE, seq->modified != 0},
        {IDM_ROW_ADD, true},            {IDM_ROW_INSERT, usable && !running},
        {IDM_ROW_REMOVE, usable},       {IDM_ROW_REMOVEALL, usable && !running},
        {IDM_ROW_UP, up},               {IDM_ROW_DOWN, down},
        {IDM_SEQ_START, rows && !running}, {IDM_SEQ_STOP, running},
        {IDM_SEQ_RESET, rows && !running}};
    for (const auto& s : states) SendMessageW(bar, TB_ENABLEBUTTON, static_cast<WPARAM>(s.id), s.on ? TRUE : FALSE);
}

// The bar starts at a token size of 10 by 10 and is told not to place or size itself; Layout does
// that. Without the bar the window still works: Bar then gives null, and the callers allow for it.
void CreateToolbar(HWND d) {
    HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, L"",
                               WS_CHILD | WS_VISIBLE | WS_BORDER | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NORESIZE |
                                   CCS_NODIVIDER | CCS_NOPARENTALIGN,
                               0, 0, 10, 10, d, reinterpret_cast<HMENU>(IDC_SEQ_TOOLBAR), g_hInstance, nullptr);
    if (!bar) return;
    const int icons[11] = {41, 42, 91, 92, 93, 94, 96, 97, 43, 44, 100};
    const BYTE on = TBSTATE_ENABLED;
    const auto B = UTL_ToolbarButton;
    // The first argument of a button is a position in icons, not an icon number: Load takes
    // position 0, which is 41, and Reset position 10, which is 100. Inserting an icon in the
    // middle shifts those of the buttons after it.
    const TBBUTTON buttons[] = {
        B(0, IDM_SEQ_LOAD, BTNS_BUTTON, on),   B(1, IDM_SEQ_SAVE, BTNS_BUTTON, on),      B(0, 0, BTNS_SEP, 0),
        B(2, IDM_ROW_ADD, BTNS_BUTTON, on),    B(3, IDM_ROW_INSERT, BTNS_BUTTON, on),    B(4, IDM_ROW_REMOVE, BTNS_BUTTON, on),
        B(5, IDM_ROW_REMOVEALL, BTNS_BUTTON, on), B(0, 0, BTNS_SEP, 0),                  B(6, IDM_ROW_UP, BTNS_BUTTON, on),
        B(7, IDM_ROW_DOWN, BTNS_BUTTON, on),   B(0, 0, BTNS_SEP, 0),                     B(8, IDM_SEQ_START, BTNS_BUTTON, on),
        B(9, IDM_SEQ_STOP, BTNS_BUTTON, on),   B(10, IDM_SEQ_RESET, BTNS_BUTTON, on)};
    UTL_FillToolbar(bar, g_hInstance, g_settings.IconSize, icons, 11, buttons, sizeof buttons / sizeof buttons[0]);
}

// True when the notification was a request for a tip and has been answered, so that the dialog
// procedure looks no further. A command added to the toolbar needs an entry here to get its tip.
bool ToolbarTip(HWND d, NMHDR* header) {
    static const UTL_ToolTip tips[] = {
        {IDM_SEQ_LOAD, L"Load sequence"},   {IDM_SEQ_SAVE, L"Save sequence"},      {IDM_ROW_ADD, L"Add row"},
        {IDM_ROW_INSERT, L"Insert row"},    {IDM_ROW_REMOVE, L"Remove row"},       {IDM_ROW_REMOVEALL, L"Remove all rows"},
        {IDM_ROW_UP, L"Move row up"},       {IDM_ROW_DOWN, L"Move row down"},      {IDM_SEQ_START, L"Run sequence"},
        {IDM_SEQ_STOP, L"Stop sequence"},   {IDM_SEQ_RESET, L"Reset sequence"}};
    return Bar(d) && UTL_AnswerToolTip(header, tips, static_cast<int>(sizeof tips / sizeof tips[0]));
}

// Built in two steps: the word for the sequence with the station's name, or its number where it
// has no name, then the path and a star for unsaved changes. An unnamed station 2 with a new,
// edited sequence gives "Sequence - Station 2 - noname*". Needs a record, which the callers have
// checked.
void Title(HWND d) {
    SequenceRecord* seq = SeqOf(d);
    std::wstring title = TR_GetTextW(L"Sequence");
    const wchar_t* name = SET_GetStationName(&g_settings);
    title = name && *name ? PLT_FormatW(L"%s - %s", title.c_str(), name)
                          : PLT_FormatW(L"%s - %s %ld", title.c_str(), TR_GetTextW(L"Station"),
                                        static_cast<long>(g_settings.Default));
    title = PLT_FormatW(L"%s - %s%s", title.c_str(), seq->path[0] ? seq->path : TR_GetTextW(L"noname"),
                        seq->modified ? L"*" : L"");
    SetWindowTextW(d, title.c_str());
}

// Brings everything on screen in line with the record: title, rows, status texts, menu and
// toolbar. All rows are rewritten, so it need not know what changed.
void Refresh(HWND d) {
    SequenceRecord* seq = SeqOf(d);
    if (!seq) return;
    Title(d);
    HWND grid = Grid(d);
    // Read before the rows are deleted, since the selection goes with them.
    const TableCellPos keep = Selected(d);
    SendMessageW(grid, VSLM_TABLE_DELETEROWS, 0, 0x7FFFFFFF);
    const uint32_t n = SEQ_GetCount(seq);
    if (n) SendMessageW(grid, VSLM_TABLE_INSERTROWS, 0, n);
    for (uint32_t i = 0; i < n; ++i) WriteRow(grid, i, Entry(seq, i));
    // The old row is limited to the last one there is. With five rows and row 4 selected, removing
    // it leaves n = 4 and selects min(4, 3) = 3. An empty sequence gets no selection.
    if (n && keep.row != 0xFFFFFFFF) Select(d, keep.column < 10 ? keep.column : 0, std::min(keep.row, n - 1));
    std::wstring runner;
    switch (seq->runnerState) {
        case 1:
            // entryIndex counts from 0, so 1 is added to match the row numbers the user sees.
            runner = PLT_FormatW(L"%s: %u (vial: %d, inj: %d/%d, err: %d)", TR_GetTextW(L"Running"),
                                 static_cast<unsigned>(seq->entryIndex + 1), static_cast<int>(seq->V),
                                 static_cast<int>(seq->I), static_cast<int>(SEQ_GetRunInjections(seq)),
                                 static_cast<int>(seq->injFailed));
            break;
        case 2: runner = PLT_FormatW(L"%s: (%u)", TR_GetTextW(L"Finished"), static_cast<unsigned>(seq->statDone)); break;
        case 3: runner = PLT_FormatW(L"%s: (%u)", TR_GetTextW(L"Stopped"), static_cast<unsigned>(seq->statDone)); break;
        default: runner = TR_GetTextW(L"Ready"); break;
    }
    Status(d, 0, runner);
    const wchar_t* as = L"----";
    switch (seq->status) {
        case 1: as = L"Rdy"; break;
        case 2: case 3: as = L"Inj"; break;
        case 4: as = L"End"; break;
        case 5: as = L"Err"; break;
        default: break;
    }
    Status(d, 1, PLT_FormatW(L"AS: %s", as));
    // These three come after the selection has been restored, because the buttons and the row's
    // message depend on it.
    UpdateMenu(d);
    UpdateToolbar(d);
    SelectedRowStatus(d);
    InvalidateRect(grid, nullptr, TRUE);
}

// ---- Commands ------------------------------------------------------------------------------------

std::wstring& Folder() {
    static std::wstring folder;
    // Built at the first call and kept, so g_settings.ProgramFolder must be set before a file
    // dialog is first opened; a later change of it is not picked up.
    if (folder.empty()) folder = std::wstring(g_settings.ProgramFolder) + L"sequences/";
    return folder;
}

// Puts the path into the list of recent sequences and saves that group of the user's settings at
// once, so the entry does not wait for the program's end.
void Remember(const wchar_t* path) {
    UTL_AddRecentFile(g_settings.RecentSequences, path, 0);
    SET_SaveUser(g_settings.UserSettingsPath, &g_settings, SETG_RECENTSEQ | SETG_MERGE);
}

// Fills the window's record from a file. False means that nothing was loaded, because the runner
// is active, the user cancelled or the file was bad, and Command then leaves out the refresh.
bool Load(HWND d, WPARAM wParam) {
    SequenceRecord* seq = SeqOf(d);
    if (Running(seq)) return false;
    wchar_t path[MAX_PATH] = {};
    bool loaded = false;
    // The 50 in the high word marks the command sent by DroppedSequence; a menu choice carries 0
    // there. The path is copied, so the dialog below can write its own choice into the buffer.
    if (HIWORD(wParam) == 50 && g_pendingSequencePath) {
        UTL_CopyTextW(path, MAX_PATH, g_pendingSequencePath);
        loaded = SEQ_Load(path, seq) == 0;
    }
    // Skipped when the dropped file loaded. A dropped file that could not be loaded brings the
    // open dialog instead. The loop runs at most once, as each way through it either returns or
    // sets loaded.
    while (!loaded) {
        if (!FDLG_ShowOpenDialog(g_hInstance, d, nullptr, Folder().c_str(), nullptr, 8, nullptr, path)) return false;
        loaded = SEQ_Load(path, seq) == 0;
        if (!loaded) {
            AUD_MessageBox(d, PLT_FormatW(TR_GetTextW(L"Error loading file %s. Bad format."), path).c_str(), nullptr,
                           MB_ICONERROR);
            return false;
        }
    }
    Remember(seq->path);
    // Starts at the first cell rather than at the place selected in the previous sequence. The
    // refresh that Command sends afterwards carries this selection over to the new rows.
    Select(d, 0, 0);
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_SEQUENCE, AUDSEV_INFO, nullptr, L"Loaded sequence %s", seq->path);
    return true;
}

// Saves under the record's own path, or under one the user chooses when ask is set or the sequence
// has no path yet. False after a cancel or a failed save, so Command does not refresh.
bool SaveAs(HWND d, bool ask) {
    SequenceRecord* seq = SeqOf(d);
    std::wstring path = seq->path;
    if (ask || path.empty()) {
        wchar_t* chosen = nullptr;
        std::wstring proposed = path;
        const size_t dot = proposed.rfind(L'.');
        // Takes a short extension off the proposed name, counting the dot: "a.sxl" has 5 - 1 = 4
        // characters from the dot on and becomes "a", while the ten of "run.2024_long" are more
        // than 6 and stay.
        if (dot != std::wstring::npos && proposed.size() - dot <= 6) proposed.resize(dot);
        if (!FDLG_ShowSaveDialog(g_hInstance, d, nullptr, Folder().c_str(), proposed.c_str(), 8, nullptr, &chosen))
            return false;
        path = chosen;
        // The dialog hands over a buffer that belongs to the caller, so it is freed as soon as the
        // path has been copied.
        std::free(chosen);
        // A first save of an unnamed sequence also went through the dialog, so the audit entry
        // below reads "Saved sequence as" for it too.
        ask = true;
    }
    if (SEQ_Save(path.c_str(), seq) != 0) {
        AUD_MessageBox(d, PLT_FormatW(TR_GetTextW(L"Error saving file %s."), path.c_str()).c_str(), nullptr, MB_ICONERROR);
        return false;
    }
    Remember(seq->path);
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_SEQUENCE, AUDSEV_INFO, nullptr, ask ? L"Saved sequence as %s" : L"Saved sequence %s",
             seq->path);
    AUD_Flush();  // on the disk with the file it records
    return true;
}

// For edits made by a command rather than in the grid. The entry is validated for the changed
// column first, then its state is brought up to date, and the sequence counts as modified without
// a comparison. The grid is not touched; the refresh at the end of Command shows the result.
void EntryChanged(HWND d, SequenceEntry* e, int column) {
    SequenceRecord* seq = SeqOf(d);
    SEQ_ValidateEntry(seq, e, column);
    SEQ_UpdateEntryState(e, Running(seq));
    seq->modified = 1;
}

// The one place where menu, popup, toolbar and dropped files come together. A case that breaks
// with changed still true ends in a full refresh, even if the action itself was refused; a case
// that returns leaves the screen as it is.
LRESULT Command(HWND d, WPARAM wParam, LPARAM lParam) {
    SequenceRecord* seq = SeqOf(d);
    const int id = LOWORD(wParam);
    // A non-zero lParam means that a control sent the command. A toolbar click is sent again with
    // lParam 0 and so takes the same path as the menu; commands from other controls end here.
    if (lParam) {
        if (reinterpret_cast<HWND>(lParam) == Bar(d)) SendMessageW(d, WM_COMMAND, static_cast<WPARAM>(id), 0);
        return 0;
    }
    if (!seq) return 0;
    // While the program is locked, only closing the popup menu and hiding the window get through,
    // since neither changes the sequence.
    if (USR_IsLocked(&g_users) && id != IDM_HIDEMENU && id != IDM_SEQ_HIDE) {
        USR_ShowError(d, USRE_LOCKED, nullptr);
        return 0;
    }
    const TableCellPos at = Selected(d);
    SequenceEntry* selected = Entry(seq, at.row);
    // The row commands need a selected entry that is not locked. Menu and toolbar grey the same
    // cases, but the state may have changed since they were drawn, so it is tested again here.
    const bool free = selected && !SEQ_IsEntryLocked(seq, at.row);
    bool changed = true;
    switch (id) {
        case IDM_ROW_ADD:
            // The index 0xFFFFFFFF lies past every row and asks for the new entry at the end, so
            // neither a selection nor a stopped runner is needed.
            if (SEQ_InsertEntry(seq, 0xFFFFFFFF)) Audit(L"Added sequence row");
            break;
        case IDM_ROW_INSERT:
            if (free && !Running(seq) && SEQ_InsertEntry(seq, at.row)) AuditRow(L"Inserted sequence row %u", at.row);
            break;
        case IDM_ROW_REMOVE:
            // Possible while the sequence runs, as long as the row itself is not locked; inserting
            // and removing all rows are not.
            if (free && SEQ_RemoveEntry(seq, at.row)) AuditRow(L"Removed sequence row %u", at.row);
            break;
        case IDM_ROW_REMOVEALL:
            if (!Running(seq) &&
                AUD_MessageBox(d, TR_GetTextW(L"Are you sure to erase all rows?"), nullptr, MB_YESNO | MB_ICONQUESTION) ==
                    IDYES &&
                SEQ_RemoveAll(seq))
                Audit(L"Removed all sequence rows");
            break;
        case IDM_ROW_UP:
            if (free && at.row > 0 && !SEQ_IsEntryLocked(seq, at.row - 1) && SEQ_MoveEntry(seq, at.row, 0)) {
                AuditRow(L"Moved up sequence row %u", at.row);
                // The selection follows the moved entry, so repeated clicks carry the same entry
                // further. It is set before the refresh, which reads it back from the grid.
                Select(d, at.column, at.row - 1);
            }
            break;
        case IDM_ROW_DOWN:
            if (free && at.row + 1 < SEQ_GetCount(seq) && !SEQ_IsEntryLocked(seq, at.row + 1) &&
                SEQ_MoveEntry(seq, at.row, 1)) {
                AuditRow(L"Moved down sequence row %u", at.row);
                Select(d, at.column, at.row + 1);
            }
            break;
        case IDM_SEQ_NEW:
            // The right is checked before anything else, so a user without it sees no question
            // about unsaved changes. Each early return leaves the present sequence untouched.
            if (!USR_HasRight(&g_users, USRA_SEQUENCE)) {
                USR_ShowAccessDenied(d, USRA_SEQUENCE);
                return 0;
            }
            if (Running(seq)) return 0;
            if (seq->modified &&
                AUD_MessageBox(d, TR_GetTextW(L"Sequence were modified. Are you sure to create new sequence?"),
                               TR_GetTextW(L"Warning"), MB_YESNO | MB_ICONEXCLAMATION) != IDYES)
                return 0;
            SEQ_New(seq);
            Audit(L"New sequence created");
            Select(d, 0, 0);
            break;
        case IDM_SEQ_LOAD: changed = Load(d, wParam); break;
        case IDM_SEQ_SAVE:
        case IDM_SEQ_SAVEAS:
            if (!USR_HasRight(&g_users, USRA_SEQUENCE)) {
                USR_ShowAccessDenied(d, USRA_SEQUENCE);
                return 0;
            }
            changed = SaveAs(d, id == IDM_SEQ_SAVEAS);
            break;
        case IDM_SEQ_START:
            if (SEQ_Start(seq) == 0) Audit(L"Sequence started");
            break;
        case IDM_SEQ_STOP:
            if (SEQ_Stop(seq) == 0) Audit(L"Sequence stopped");
            break;
        case IDM_SEQ_RESET:
            if (!Running(seq) && SEQ_Reset(seq) == 0) Audit(L"Sequence reset");
            break;
        case IDM_SEQ_HIDE:
            // Hiding changes nothing in the record, so no refresh follows.
            ShowWindow(d, SW_HIDE);
            changed = false;
            break;
        case IDM_SEQ_SELECTMETHOD: {
            // The command belongs to the method column and makes no sense elsewhere, so it ends
            // without a dialog if the selection is in another column.
            if (!free || at.column != SQC_METHOD) return 0;
            wchar_t path[MAX_PATH] = {};
            wchar_t start[SEQ_PATH_LEN * 2] = {};
            SEQ_MakeMethodPath(seq, selected->metname, start);
            if (!FDLG_ShowOpenDialog(g_hInstance, d, nullptr, seq->methodsFolder, start, 1, nullptr, path)) return 0;
            wchar_t relative[MAX_PATH] = {};
            // A method is stored relative to the methods folder where that can be done; otherwise
            // the full path is kept. SEQ_MakeMethodPath above goes the other way, to open the
            // dialog at the present method.
            if (UTL_MakeRelativePath(seq->methodsFolder, path, relative) != 0)
                UTL_CopyTextW(relative, MAX_PATH, path);
            UTL_CopyTextW(selected->metname, SEQ_METNAME_LEN, relative);
            EntryChanged(d, selected, SQC_METHOD);
            AuditRow(L"Modified sequence method (row %u)", at.row);
            break;
        }
        case IDM_HIDEMENU: return 0;
        default:
            // The popup adds the placeholder's character code to IDM_SEQ_TOKEN, so the 128 numbers
            // from there cover ASCII. The offset of "V" is 86, which SQW_PlaceholderOf turns into
            // "%2V".
            if (id >= IDM_SEQ_TOKEN && id < IDM_SEQ_TOKEN + 128) {
                if (!free || at.column != SQC_FNAME) return 0;
                wchar_t token[16];
                SQW_PlaceholderOf(static_cast<wchar_t>(id - IDM_SEQ_TOKEN), token, 16);
                // One place is kept for the terminating null. A placeholder that does not fit is
                // refused whole, because a cut one would leave a broken template in the file name.
                if (wcslen(selected->fname) + wcslen(token) > SEQ_FNAME_LEN - 1) return 0;
                wcscat(selected->fname, token);
                EntryChanged(d, selected, SQC_FNAME);
                break;
            }
            return 0;
    }
    // Sent, not posted, so the screen agrees with the record before the next command can arrive.
    if (changed) SendMessageW(d, SQWM_REFRESH, 0, 0);
    return 0;
}

// ---- Grid notifications --------------------------------------------------------------------------

void CellChanged(HWND d, const TableNotify* n) {
    SequenceRecord* seq = SeqOf(d);
    SequenceEntry* e = Entry(seq, n->row);
    // A locked row, the Status column and any column after the mode are refused before the entry
    // is touched. An entry can become locked while the user is still typing in it.
    if (!e || SEQ_IsEntryLocked(seq, n->row) || n->column == SQC_STATUS || n->column > SQC_MODE) return;
    // Kept for the comparison below, so confirming a cell without a change does not mark the
    // sequence as modified.
    const SequenceEntry before = *e;
    TableCellPos at{n->column, n->row};
    TableCell cell{};
    SendMessageW(Grid(d), VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&at), reinterpret_cast<LPARAM>(&cell));
    // Read only by the text columns; in the number columns the value is taken from v.u instead. An
    // empty cell may give a null pointer, which is stored as empty text.
    const wchar_t* text = static_cast<const wchar_t*>(cell.value.data);
    switch (n->column) {
        case SQC_RUN: e->disabled = cell.value.v.u ? 0 : 1; break;
        case SQC_SVIAL: e->svial = cell.value.v.u; break;
        case SQC_EVIAL: e->evial = cell.value.v.u; break;
        case SQC_INJS: e->vinjs = cell.value.v.u; break;
        case SQC_SAMID: UTL_CopyTextW(e->samid, SEQ_SAMID_LEN, text ? text : L""); break;
        case SQC_DESCR: UTL_CopyTextW(e->samdescr, SEQ_SAMDESCR_LEN, text ? text : L""); break;
        case SQC_FNAME: UTL_CopyTextW(e->fname, SEQ_FNAME_LEN, text ? text : L""); break;
        case SQC_METHOD: UTL_CopyTextW(e->metname, SEQ_METNAME_LEN, text ? text : L""); break;
        case SQC_MODE: e->smode = cell.value.v.u; break;
        default: break;
    }
    SEQ_ValidateEntry(seq, e, static_cast<int>(n->column));
    SEQ_UpdateEntryState(e, Running(seq));
    const int wasModified = seq->modified;
    if (SEQ_CompareEntries(&before, e) != 0) seq->modified = 1;
    WriteRow(Grid(d), n->row, e);
    // Title, menu and toolbar depend on the modified flag, so they are redone only when it turned
    // on with this edit; later edits of an already modified sequence skip this.
    if (wasModified != seq->modified) {
        Title(d);
        UpdateMenu(d);
        UpdateToolbar(d);
    }
    SelectedRowStatus(d);
}

// Builds the menu for the clicked place at each click, with extra entries for file names and
// methods. The choice comes back as WM_COMMAND with lParam 0, so Command handles it like the main
// menu.
void Popup(HWND d, const TableNotify* n) {
    SequenceRecord* seq = SeqOf(d);
    // The commands act on the selection, not on the clicked row, so a clicked cell is selected
    // before the menu opens.
    if (n->hitKind == THK_CELL) Select(d, n->column, n->row);
    const bool usable = Entry(seq, n->row) && !SEQ_IsEntryLocked(seq, n->row);
    const UINT grey = usable ? MF_ENABLED : MF_GRAYED;
    HMENU menu = CreatePopupMenu();
    if (n->column == SQC_FNAME) {
        // The characters are those SQW_PlaceholderOf understands. Each must stay below 128, the
        // size of the number range that Command accepts after IDM_SEQ_TOKEN.
        static const struct { wchar_t c; const wchar_t* text; } tokens[11] = {
            {L'i', L"Sample ID"}, {L'V', L"Vial number (nn)"}, {L'I', L"Injection number (nn)"},
            {L'N', L"Sample number (nn)"}, {L'T', L"Time of injection (hhmmss)"}, {L'C', L"Date of injection (yyyymmdd)"},
            {L'X', L"Station number"}, {L'e', L"Method name"}, {L'a', L"Analyst"}, {L'%', L"The per cent sign %"},
            {L'{', L"Device serial number"}};
        for (const auto& t : tokens) {
            wchar_t token[16];
            std::wstring text = TR_GetTextW(t.text);
            // Only the description is limited; the placeholder is added after the cut and so stays
            // complete. The tab puts it into the menu's right-hand column.
            if (text.size() > 70) text.resize(70);
            text += L"\t";
            text += SQW_PlaceholderOf(t.c, token, 16);
            AppendMenuW(menu, MF_STRING | grey, IDM_SEQ_TOKEN + t.c, text.c_str());
        }
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    } else if (n->column == SQC_METHOD) {
        AppendMenuW(menu, MF_STRING | grey, IDM_SEQ_SELECTMETHOD, TR_GetTextW(L"Select method..."));
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    }
    const bool running = Running(seq);
    const uint32_t count = SEQ_GetCount(seq);
    AppendMenuW(menu, MF_STRING, IDM_ROW_ADD, TR_GetTextW(L"Add row"));
    AppendMenuW(menu, MF_STRING | (usable && !running ? 0 : MF_GRAYED), IDM_ROW_INSERT, TR_GetTextW(L"Insert row"));
    AppendMenuW(menu, MF_STRING | grey, IDM_ROW_REMOVE, TR_GetTextW(L"Remove row"));
    AppendMenuW(menu, MF_STRING | (usable && !running ? 0 : MF_GRAYED), IDM_ROW_REMOVEALL,
                TR_GetTextW(L"Remove all rows"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    const bool up = usable && n->row > 0 && !SEQ_IsEntryLocked(seq, n->row - 1);
    const bool down = usable && n->row + 1 < count && !SEQ_IsEntryLocked(seq, n->row + 1);
    AppendMenuW(menu, MF_STRING | (up ? 0 : MF_GRAYED), IDM_ROW_UP, TR_GetTextW(L"Move row up"));
    AppendMenuW(menu, MF_STRING | (down ? 0 : MF_GRAYED), IDM_ROW_DOWN, TR_GetTextW(L"Move row down"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // Starting and resetting share their condition: there must be rows and the runner must be
    // idle. Stop is the opposite as far as the runner goes.
    const UINT startable = count && !running ? 0 : MF_GRAYED;
    AppendMenuW(menu, MF_STRING | startable, IDM_SEQ_START, TR_GetTextW(L"Run sequence"));
    AppendMenuW(menu, MF_STRING | (running ? 0 : MF_GRAYED), IDM_SEQ_STOP, TR_GetTextW(L"Stop sequence"));
    AppendMenuW(menu, MF_STRING | startable, IDM_SEQ_RESET, TR_GetTextW(L"Reset sequence"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // Needs no action: choosing it closes the menu, and Command returns for it without a refresh.
    AppendMenuW(menu, MF_STRING, IDM_HIDEMENU, TR_GetTextW(L"hide menu"));
    POINT p{n->x, n->y};
    // The notification gives the point relative to the grid, while TrackPopupMenu expects screen
    // coordinates.
    ClientToScreen(Grid(d), &p);
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, p.x, p.y, 0, d, nullptr);
    DestroyMenu(menu);
}

// Places the toolbar on top, the status bar at the bottom and the grid in between.
void Layout(HWND d) {
    RECT rc{};
    GetClientRect(d, &rc);
    HWND status = GetDlgItem(d, IDC_SEQ_STATUS);
    // The status bar works out its own place and height when it gets WM_SIZE, so this comes before
    // its rectangle is read.
    SendMessageW(status, WM_SIZE, 0, 0);
    RECT sr{};
    GetWindowRect(status, &sr);
    const int top = Bar(d) ? UTL_ToolbarHeight(g_settings.IconSize) : 0;
    if (HWND bar = Bar(d)) MoveWindow(bar, 0, 0, rc.right, top, TRUE);
    // The grid gets what the bars leave: 400 pixels with a toolbar of 30 and a status bar of 20
    // give 350. In a very low window the result would be negative and is held at 0.
    MoveWindow(Grid(d), 0, top, rc.right, std::max(0, static_cast<int>(rc.bottom - (sr.bottom - sr.top)) - top), TRUE);
}

// Order matters here: the record is stored first because everything else reads it from the window,
// and the columns, toolbar and status bar must exist before the refresh fills them.
void Init(HWND d, SequenceRecord* seq) {
    SetWindowLongPtrW(d, DWLP_USER, reinterpret_cast<LONG_PTR>(seq));
    TR_TranslateDialog(d);
    if (HMENU menu = LoadMenuW(g_hInstance, MAKEINTRESOURCEW(IDR_SEQMENU))) {
        TR_TranslateMenu(menu);
        SetMenu(d, menu);
    }
    CreateToolbar(d);
    HWND grid = Grid(d);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BKCOLOR, GetSysColor(COLOR_BTNFACE));
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_BORDER, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_MARGIN, 2);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(grid, VSLM_TABLE_SETPROP, VSLP_TABLE_ENTERMOVE, 1);
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_SELECT | THI_RESIZE | THI_FLAGS | THI_SIZE;
    ch.visible = 1;
    ch.resize = 1;
    ch.flags = 3;
    ch.height = static_cast<uint32_t>(32 * g_scaleY);
    SendMessageW(grid, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    TableRowHeaderInfo rh{};
    rh.mask = THI_VISIBLE | THI_SELECT | THI_RESIZE | THI_FLAGS | THI_SORT | THI_COPYROWS;
    rh.visible = 1;
    rh.sortColumn = -1;
    rh.copyRows = 1;
    SendMessageW(grid, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    BuildColumns(d);
    HWND status = CreateWindowExW(0, L"msctls_statusbar32", L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, d,
                                  reinterpret_cast<HMENU>(IDC_SEQ_STATUS), g_hInstance, nullptr);
    (void)status;
    // Two parts of fixed width and a third that takes the rest, in the numbering that Status uses.
    GUI_SetStatusParts(d, IDC_SEQ_STATUS, 3, "260:60:*");
    DragAcceptFiles(d, TRUE);
    SendMessageW(d, SQWM_REFRESH, 0, 0);
    // The settings hold the place free of screen scaling, so it is multiplied here and divided in
    // WM_WINDOWPOSCHANGED: at scale 1.5 a stored x of 200 becomes 300 pixels and is stored as 200
    // again. The window stays hidden until somebody shows it.
    const WindowPosition& at = g_settings.SequenceDialogPosition;
    SetWindowPos(d, nullptr, static_cast<int>(at.x * g_scaleX), static_cast<int>(at.y * g_scaleY),
                 static_cast<int>(at.width * g_scaleX), static_cast<int>(at.height * g_scaleY),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    Layout(d);
}

// The path must have at least four characters, since the comparison starts four before the end;
// DroppedSequence makes sure of that. Upper and lower case are both accepted.
bool EndsWithSxl(const wchar_t* path, int length) {
    const wchar_t* end = path + length - 4;
    return end[0] == L'.' && std::towlower(end[1]) == L's' && std::towlower(end[2]) == L'x' &&
           std::towlower(end[3]) == L'l';
}

// Called for each dropped file. A name of four characters or fewer is refused, as it could hold
// nothing but the extension, and any other extension is left alone with result 0.
int DroppedSequence(const wchar_t* path, int length, LPARAM window, LPARAM) {
    if (length <= 4 || !EndsWithSxl(path, length)) return 0;
    g_pendingSequencePath = path;
    // SendMessageW returns only after Load is done, so the borrowed path is valid throughout and
    // the pointer can be cleared right after. Going through the command also applies the lock test
    // in Command.
    SendMessageW(reinterpret_cast<HWND>(window), WM_COMMAND, MAKEWPARAM(IDM_SEQ_LOAD, 50), 0);
    g_pendingSequencePath = nullptr;
    return 1;
}

}  // namespace

// Writes the file name placeholder for a character: "i" gives "%i", "V" gives "%2V" with two
// digits, and "{" gives "%{dev_name}". The result is the caller's buffer, so it can be used
// directly in an expression.
const wchar_t* SQW_PlaceholderOf(wchar_t c, wchar_t* buffer, int length) {
    // The longest placeholder, "%{dev_name}", has 11 characters and needs 12 with its null. A
    // smaller buffer gets nothing written and the result is an empty text.
    if (!buffer || length < 12) return L"";
    if (c == L'{')
        UTL_CopyTextW(buffer, length, L"%{dev_name}");
    else if (c == L'N' || c == L'V' || c == L'I')
        swprintf(buffer, static_cast<size_t>(length), L"%%2%lc", c);
    else
        swprintf(buffer, static_cast<size_t>(length), L"%%%lc", c);
    return buffer;
}

// TRUE means handled; FALSE leaves the message to the dialog manager's default handling.
INT_PTR CALLBACK SQW_SequenceDlgProc(HWND d, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG: Init(d, reinterpret_cast<SequenceRecord*>(lParam)); return FALSE;
        case SQWM_REFRESH: Refresh(d); return TRUE;
        case WM_COMMAND: Command(d, wParam, lParam); return TRUE;
        case WM_NOTIFY: {
            // Tool tip requests come first, because they are not sent by the grid and would be
            // dropped by the test below.
            if (lParam && ToolbarTip(d, reinterpret_cast<NMHDR*>(lParam))) return TRUE;
            const auto* n = reinterpret_cast<const TableNotify*>(lParam);
            // Other controls send shorter structures, so only the common header may be read until
            // the sender is known to be the grid.
            if (!n || n->hdr.idFrom != IDC_SEQ_GRID) return FALSE;
            switch (static_cast<int>(n->hdr.code)) {
                case VSLN_TABLE_CELLCHANGED: CellChanged(d, n); break;
                case VSLN_TABLE_SELCHANGED:
                    UpdateToolbar(d);
                    // A selection outside the present rows keeps the old text in the status bar.
                    if (n->row < SEQ_GetCount(SeqOf(d))) SelectedRowStatus(d);
                    break;
                case VSLN_TABLE_RBUTTONDOWN: Popup(d, n); break;
                default: break;
            }
            return TRUE;
        }
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) Layout(d);
            return TRUE;
        case WM_WINDOWPOSCHANGED:
            // Maximized and minimized sizes are not recorded, so the settings keep the normal
            // place to come back to.
            if (!IsZoomed(d) && !IsIconic(d)) {
                RECT r{};
                GetWindowRect(d, &r);
                WindowPosition& at = g_settings.SequenceDialogPosition;
                at.x = static_cast<int32_t>(r.left / g_scaleX);
                at.y = static_cast<int32_t>(r.top / g_scaleY);
                at.width = static_cast<int32_t>((r.right - r.left) / g_scaleX);
                at.height = static_cast<int32_t>((r.bottom - r.top) / g_scaleY);
            }
            // Must stay FALSE: the default handling of this message is what produces WM_SIZE, and
            // without that Layout would not run.
            return FALSE;
        case WM_DROPFILES:
            FDLG_ForEachDroppedFile(reinterpret_cast<HDROP>(wParam), DroppedSequence, reinterpret_cast<LPARAM>(d), 0);
            return TRUE;
        case WM_HELP: UTL_ShowContextHelp(g_settings.ProgramFolder, L"veltar_en.chm", 24100); return TRUE;
        // Closing only hides the window. The record, the grid and the selection live on and are
        // there when it is shown again.
        case WM_CLOSE:
            ShowWindow(d, SW_HIDE);
            g_settings.SequenceDialogPosition.state = -1;
            return TRUE;
        case WM_DESTROY:
            DragAcceptFiles(d, FALSE);
            UTL_FreeToolbarImages(Bar(d));
            if (HMENU menu = GetMenu(d)) {
                // The menu is taken off the window before it is destroyed, since a window destroys
                // the menu still attached to it when it goes.
                SetMenu(d, nullptr);
                DestroyMenu(menu);
            }
            // Anything that arrives after this finds no record, and Refresh and Command return
            // without touching it.
            SetWindowLongPtrW(d, DWLP_USER, 0);
            return FALSE;
        default: return FALSE;
    }
}

// Creates the window without showing it, modeless, so the call returns at once. The window keeps
// the pointer and not a copy, so the sequence has to outlive it. Null without a sequence or when
// the dialog cannot be made.
HWND SQW_CreateSequenceWindow(HINSTANCE instance, HWND owner, SequenceRecord* sequence) {
    if (!sequence) return nullptr;
    return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_SEQUENCE), owner, SQW_SequenceDlgProc,
                              reinterpret_cast<LPARAM>(sequence));
}

// Shows the text passed as lParam and ends with the number of the pressed button, 2 to 5, which
// SQW_AutosamplerErrorBox translates into its answer.
INT_PTR CALLBACK SQW_SamplerErrorDlgProc(HWND d, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_INITDIALOG:
            TR_TranslateDialog(d);
            SetDlgItemTextW(d, IDC_MSG_TEXT, reinterpret_cast<const wchar_t*>(lParam));
            SendDlgItemMessageW(d, IDC_MSG_ICON, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)), 0);
            UTL_CenterOnMonitor(d);
            MessageBeep(MB_ICONEXCLAMATION);
            return TRUE;
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case 2: case 3: case 4: case 5: EndDialog(d, LOWORD(wParam)); return TRUE;
                default: return FALSE;
            }
        case WM_CLOSE: return TRUE;  // only the buttons answer
        default: return FALSE;
    }
}

// pair[0] brings the error number in and pair[1] takes the user's answer out, from 1 to 4. Blocks
// until the dialog is answered. Without a pair no dialog appears and the result is 0.
int SQW_AutosamplerErrorBox(HWND owner, HINSTANCE instance, uint16_t* pair) {
    if (!pair) return 0;
    static const wchar_t* texts[7] = {L"Unknown error occured on autosampler!",
                                      L"Some autosampler parameter is out of range!",
                                      L"Autosampler didn't find vial on tray!",
                                      L"Injection error occured on autosampler!",
                                      L"Autosampler isn't ready for injection!",
                                      L"Injection timeout error occured on autosampler!",
                                      L"Communication error occured on autosampler!"};
    // An error number above 6 has no text of its own and gets the one for an unknown error, so the
    // index stays inside the array.
    const wchar_t* text = TR_GetTextW(texts[pair[0] <= 6 ? pair[0] : 0]);
    const INT_PTR r = DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SAMPLERERROR), owner, SQW_SamplerErrorDlgProc,
                                      reinterpret_cast<LPARAM>(text));
    // The button numbers differ from the answers: 4 gives 1, 5 gives 2 and 2 gives 3. Everything
    // else gives 4, which covers button 3 and also a dialog that could not be opened.
    switch (r) {
        case 4: pair[1] = 1; break;
        case 5: pair[1] = 2; break;
        case 2: pair[1] = 3; break;
        default: pair[1] = 4; break;
    }
    return 1;
}

// Reports how the injections of a sequence ended, with wording and icon chosen by aborted. A null
// sequence gives zeros throughout.
int SQW_ShowStatistics(HWND owner, SequenceRecord* sequence, int aborted) {
    uint32_t ignored = 0;
    const uint32_t total = sequence ? SEQ_CountInjections(sequence, &ignored) : 0;
    const uint32_t done = sequence ? sequence->statDone : 0;
    std::wstring text = TR_GetTextW(aborted ? L"Sequence was aborted!" : L"Sequence was finished.");
    text = PLT_FormatW(L"%s\r\n\r\n%s:", text.c_str(), TR_GetTextW(L"Injections statistics"));
    // Failed is not counted but is what remains: of 20 injections with 3 ignored and 15 done, 20 -
    // 3 - 15 = 2. After an abort the injections never reached fall into it too. The values are
    // made signed first, so a difference below zero would show as such instead of as a huge
    // number.
    const struct { const wchar_t* name; int value; } lines[4] = {
        {L"Finished", static_cast<int>(done)},
        {L"Ignored", static_cast<int>(ignored)},
        {L"Failed", static_cast<int>(total) - static_cast<int>(ignored) - static_cast<int>(done)},
        {L"Total", static_cast<int>(total)}};
    for (const auto& l : lines) text = PLT_FormatW(L"%s\r\n   %s:  %d", text.c_str(), TR_GetTextW(l.name), l.value);
    AUD_MessageBox(owner, text.c_str(), TR_GetTextW(L"Message"), aborted ? MB_ICONEXCLAMATION : 0);
    return 1;
}
