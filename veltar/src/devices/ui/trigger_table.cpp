/*
 * Builds table controls that edit packed trigger words, one record per row, and moves the words
 * between records and cells. The plain table has a row per input with edge, action and filter
 * columns; the Ex table puts a selectable input in front of them. Creation refills the shared
 * value lists before the columns that point at them are set. After that, the show functions unpack
 * words into cells and the read functions pack cells back into the records. An Ex table owns the
 * buffer of its input texts, so it has to be destroyed through the function at the end, which
 * frees it.
 */
#include "devices/ui/trigger_table.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "devices/triggers.h"
#include "devices/ui/edge_icons.h"
#include "devices/ui/settings_pages.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "vistrel_dll/src/vistrel_table.h"

namespace {

// The highest input number that still fits the four bits ReadTriggerTableEx packs it into.
constexpr int kMaxInputs = 15;
constexpr size_t kInputTextBytes = 256;  // room of one input list text
// Buffer offsets are counted in characters, so this follows the size of wchar_t: 128 where it has
// two bytes, 64 where it has four.
constexpr size_t kInputTextChars = kInputTextBytes / sizeof(wchar_t);

// The value lists all trigger tables share; refilled by every creation and
// kept for the program's life, since the tables point at them.
struct SharedLists {
    // These strings own the characters the edge and action items point at, so replacing one means
    // setting its item's text pointer again.
    std::wstring edgeTexts[3];
    std::wstring actionTexts[10];
    TableListItem edges[3]{};
    TableListItem actions[10]{};
    // One item more than there are inputs, because item 0 is "none".
    TableListItem inputs[kMaxInputs + 1]{};
    TableValueList edgeList{3, edges};
    TableValueList actionList{10, actions};
    // Stays empty until an Ex table is created, since its texts live in that table's buffer and
    // not here.
    TableValueList inputList{0, inputs};
};
SharedLists& Lists() {
    static SharedLists lists;
    return lists;
}

void FillSharedLists() {
    SharedLists& l = Lists();
    for (uint32_t e = 0; e < 3; ++e) {
        // Edge codes in a trigger word start at 1 but list values at 0, so item 0 gets the name of
        // code 1 and item 2 that of code 3.
        l.edgeTexts[e] = TR_TranslateDevText(DEV_TriggerEdgeName(e + 1));
        l.edges[e] = TableListItem{};
        l.edges[e].value.v.u = e;
        l.edges[e].text = l.edgeTexts[e].c_str();
        l.edges[e].icon = DUI_GetEdgeIcon(static_cast<int>(e));
    }
    for (uint32_t a = 0; a < 10; ++a) {
        l.actionTexts[a] = TR_TranslateDevText(DEV_TriggerActionName(a));
        l.actions[a] = TableListItem{};
        // Action codes start at 0, so here the list value is the code itself.
        l.actions[a].value.v.u = a;
        l.actions[a].text = l.actionTexts[a].c_str();
    }
}

void SetProp(HWND t, int prop, LPARAM value) { SendMessageW(t, VSLM_TABLE_SETPROP, static_cast<WPARAM>(prop), value); }

// The list is passed on by pointer and must outlive the table. Its count has to be final before
// the call, because the column's upper limit is taken from it here.
void ListColumn(HWND t, uint32_t column, const wchar_t* header, const TableValueList* list) {
    TableColumnInfo c{};
    c.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC;
    c.width = 100;
    PLT_swprintf(c.header, 128, L"%s", header);
    c.spec.type = TCT_UINT;
    c.spec.flags = TVF_MIN | TVF_MAX;
    c.spec.min.v.u = 0;
    // Four items give the limits 0 to 3. An empty list is held at 0, as the unsigned 0 - 1 would
    // wrap to the largest value.
    c.spec.max.v.u = list->count ? list->count - 1 : 0;
    c.spec.display = TDK_LIST;
    c.spec.list = list;
    SendMessageW(t, VSLM_TABLE_SETCOL, column, reinterpret_cast<LPARAM>(&c));
}

void FilterColumn(HWND t, uint32_t column) {
    TableColumnInfo c{};
    c.mask = TCI_HEADER | TCI_WIDTH | TCI_VALUESPEC;
    c.width = 100;
    PLT_swprintf(c.header, 128, L"%.120s [ms]", TR_TranslateDevText(L"Filter"));
    c.spec.type = TCT_UINT;
    c.spec.align = TAL_RIGHT;
    c.spec.flags = TVF_MIN | TVF_MAX;
    c.spec.min.v.u = 0;
    // The largest filter that fits the eight bits ReadWord gives it.
    c.spec.max.v.u = 255;
    c.spec.display = TDK_TEXT;
    SendMessageW(t, VSLM_TABLE_SETCOL, column, reinterpret_cast<LPARAM>(&c));
}

// The table control on the settings grid, cleared, with its columns and rows.
HWND MakeTable(HWND page, int controlId, int rows, int columns, int column, int row) {
    if (!page || rows < 0) return nullptr;
    // The height has one extra cell for the column header: 4 rows make 5 * 22 = 110 pixels.
    HWND t = CreateWindowExW(0, L"VslTableClass", L"SPTable", WS_CHILD | WS_VISIBLE | WS_TABSTOP,
                             column * DUI_CELL_W + 18, row * DUI_CELL_H + 38, 488, (rows + 1) * DUI_CELL_H, page,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlId)), nullptr, nullptr);
    if (!t) return nullptr;
    SetProp(t, VSLP_TABLE_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    SetProp(t, VSLP_TABLE_MARGIN, 0);
    SetProp(t, VSLP_TABLE_TITLEVISIBLE, 0);
    SendMessageW(t, VSLM_TABLE_CLEAR, 0, 0);
    SendMessageW(t, VSLM_TABLE_INSERTCOLS, 0, static_cast<LPARAM>(columns));
    if (rows) SendMessageW(t, VSLM_TABLE_INSERTROWS, 0, static_cast<LPARAM>(rows));
    TableColHeaderInfo ch{};
    ch.mask = THI_VISIBLE | THI_FLAGS;
    ch.visible = 1;
    ch.flags = THF_OWNTEXT;  // the columns' own captions, not their numbers
    SendMessageW(t, VSLM_TABLE_SETCOLHDR, 0, reinterpret_cast<LPARAM>(&ch));
    return t;
}

void SetCell(HWND t, uint32_t column, uint32_t row, uint32_t value) {
    TableCellPos pos{column, row};
    TableCell cell{};
    cell.value.v.u = value;
    SendMessageW(t, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
}

uint32_t GetCell(HWND t, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    // Starts zeroed, so a request that fills nothing in reads as 0.
    TableCell cell{};
    SendMessageW(t, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.v.u;
}

// Edge, action and filter of row r from column first on.
void ShowWord(HWND t, uint32_t first, uint32_t r, uint32_t w) {
    const uint32_t edge = TRIGW_EDGE(w);
    // Undoes the offset of the edge list. Code 0 has no item of its own and is shown as the first
    // edge, which reads back as code 1.
    SetCell(t, first, r, edge ? edge - 1 : 0);
    SetCell(t, first + 1, r, TRIGW_ACTION(w));
    SetCell(t, first + 2, r, TRIGW_FILTER(w));
}

// Packs edge + 1 into bits 0-3, the action into bits 4-7 and the filter into bits 8-15. Edge item
// 1, action 3 and filter 20 give 2 | 0x30 | 0x1400 = 0x1432.
uint32_t ReadWord(HWND t, uint32_t first, uint32_t r) {
    return ((GetCell(t, first, r) + 1) & 0xFu) | ((GetCell(t, first + 1, r) << 4) & 0xFFu) |
           ((GetCell(t, first + 2, r) << 8) & 0xFFFFu);
}

// Keeps the count within the shared input items and the four-bit input field.
int Clamp(int inputs) { return inputs < 0 ? 0 : (inputs > kMaxInputs ? kMaxInputs : inputs); }

}  // namespace

// A non-null inputNames needs inputCount entries; a null entry falls back to the input's number.
HWND DUI_CreateTriggerTable(HWND page, int controlId, int inputCount, const wchar_t* const* inputNames, int column,
                            int row) {
    FillSharedLists();
    HWND t = MakeTable(page, controlId, inputCount, 3, column, row);
    if (!t) return nullptr;
    TableRowHeaderInfo rh{};
    rh.mask = THI_SIZE | THI_FONT | THI_FLAGS;
    rh.flags = THF_OWNTEXT;
    rh.width = 60;
    rh.font.weight = 700;
    SendMessageW(t, VSLM_TABLE_SETROWHDR, 0, reinterpret_cast<LPARAM>(&rh));
    const wchar_t* input = TR_TranslateDevText(L"Input");
    for (int j = 1; j <= inputCount; ++j) {
        TableRowInfo ri{};
        ri.mask = TRI_HEADER;
        if (inputNames && inputNames[j - 1])
            PLT_swprintf(ri.header, 32, L"%.*s %s", 22, input, inputNames[j - 1]);
        else
            PLT_swprintf(ri.header, 32, L"%.*s %d", 22, input, j);
        SendMessageW(t, VSLM_TABLE_SETROW, static_cast<WPARAM>(j - 1), reinterpret_cast<LPARAM>(&ri));
    }
    ListColumn(t, 0, TR_TranslateDevText(L"Trigger edge"), &Lists().edgeList);
    ListColumn(t, 1, TR_TranslateDevText(L"Action"), &Lists().actionList);
    FilterColumn(t, 2);
    return t;
}

int DUI_ShowTriggerTable(HWND table, const ParamRecord* first, int inputCount) {
    if (!table || !first) return 0;
    for (int r = 0; r < inputCount; ++r) ShowWord(table, 0, static_cast<uint32_t>(r), first[r].val.u);
    SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

int DUI_ReadTriggerTable(HWND table, ParamRecord* first, int inputCount) {
    if (!table || !first) return 0;
    // Replaces the whole record value, so bits above the low 16 become 0.
    for (int r = 0; r < inputCount; ++r) first[r].val.u = ReadWord(table, 0, static_cast<uint32_t>(r));
    return 1;
}

HWND DUI_CreateTriggerTableEx(HWND page, int controlId, int rowCount, int inputCount,
                              const wchar_t* const* inputNames, int column, int row) {
    if (!page) return nullptr;
    const int inputs = Clamp(inputCount);
    // One slot of fixed size per input plus slot 0 for "none"; slot j starts at j *
    // kInputTextChars.
    auto* texts = static_cast<wchar_t*>(std::calloc(static_cast<size_t>(inputs) + 1, kInputTextBytes));
    if (!texts) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    FillSharedLists();
    HWND t = MakeTable(page, controlId, rowCount, 4, column, row);
    if (!t) {
        // No table has taken the buffer over yet, so it is released here.
        std::free(texts);
        return nullptr;
    }
    PLT_swprintf(texts, kInputTextChars, L"%.*s", 128, TR_TranslateDevText(L"none"));
    const wchar_t* input = TR_TranslateDevText(L"Input");
    for (int j = 1; j <= inputs; ++j) {
        wchar_t* item = texts + static_cast<size_t>(j) * kInputTextChars;
        if (inputNames && inputNames[j - 1])
            PLT_swprintf(item, kInputTextChars, L"%.*s %s", 118, input, inputNames[j - 1]);
        else
            PLT_swprintf(item, kInputTextChars, L"%.*s %d", 118, input, j);
    }
    // The texts move to this table; the one created before keeps its own
    // buffer until it is destroyed, as the shared list points here now.
    SharedLists& l = Lists();
    for (int j = 0; j <= inputs; ++j) {
        l.inputs[j] = TableListItem{};
        l.inputs[j].value.v.u = static_cast<uint32_t>(j);
        l.inputs[j].text = texts + static_cast<size_t>(j) * kInputTextChars;
    }
    // Must precede the ListColumn call for the inputs, which derives the column's limit from this
    // count.
    l.inputList.count = static_cast<uint32_t>(inputs) + 1;
    // From here on the window carries the buffer, and DUI_DestroyTriggerTable finds it there.
    SetWindowLongPtrW(t, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(texts));
    ListColumn(t, 0, input, &l.inputList);
    ListColumn(t, 1, TR_TranslateDevText(L"Trigger edge"), &l.edgeList);
    ListColumn(t, 2, TR_TranslateDevText(L"Action"), &l.actionList);
    FilterColumn(t, 3);
    return t;
}

int DUI_ShowTriggerTableEx(HWND table, const ParamRecord* first, int rowCount, int inputCount) {
    if (!table || !first) return 0;
    for (int r = 0; r < rowCount; ++r) {
        const uint32_t w = first[r].val.u;
        const uint32_t input = TRIGW_INPUT(w);
        // An input past the offered ones is shown as "none": with 4 inputs, a stored 7 selects
        // item 0.
        SetCell(table, 0, static_cast<uint32_t>(r), input > static_cast<uint32_t>(Clamp(inputCount)) ? 0 : input);
        ShowWord(table, 1, static_cast<uint32_t>(r), w);
    }
    SendMessageW(table, VSLM_TABLE_REDRAW, 0, 0);
    return 1;
}

int DUI_ReadTriggerTableEx(HWND table, ParamRecord* first, int rowCount, int inputCount) {
    if (!table || !first) return 0;
    const uint32_t inputs = static_cast<uint32_t>(Clamp(inputCount));
    for (int r = 0; r < rowCount; ++r) {
        uint32_t input = GetCell(table, 0, static_cast<uint32_t>(r));
        // Unlike showing, reading pulls a value that is too large down to the last input.
        if (input > inputs) input = inputs;
        // The input goes into bits 16-19, above the word from ReadWord: input 3 with 0x1432 gives
        // 0x31432.
        first[r].val.u = ReadWord(table, 1, static_cast<uint32_t>(r)) | ((input & 0xFu) << 16);
    }
    return 1;
}

int DUI_DestroyTriggerTable(HWND table) {
    if (!table) return 0;
    // Fetched before DestroyWindow, after which the handle can no longer be asked. The buffer
    // itself is freed only once the window is gone.
    auto* texts = reinterpret_cast<wchar_t*>(GetWindowLongPtrW(table, GWLP_USERDATA));
    SetWindowLongPtrW(table, GWLP_USERDATA, 0);
    const BOOL r = DestroyWindow(table);
    // The shared input list must not keep pointing into freed texts.
    SharedLists& l = Lists();
    // The list belongs to the Ex table created last, recognised by its first text. Destroying an
    // older one leaves the list alone.
    if (texts && l.inputList.count && l.inputs[0].text == texts) l.inputList.count = 0;
    std::free(texts);
    return r;
}
