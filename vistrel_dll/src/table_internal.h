// The table control's state and the routines its source files share:
// table.cpp (model, messages, window procedure), table_paint.cpp (layout
// and drawing), table_input.cpp (selection, keys, mouse, scrolling,
// sorting, notifications), table_edit.cpp (in-cell editors) and
// table_print.cpp (other device contexts, printing, auto-sizing).
#pragma once

#include <string>
#include <vector>

#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "vistrel_dll/src/vsl_internal.h"

// Update flags.
#define TUPD_LAYOUT 0x1
#define TUPD_CELLS 0x2
#define TUPD_COLHDR 0x4
#define TUPD_ROWHDR 0x8
#define TUPD_FRAME 0x10
#define TUPD_ALL 0xFF
#define TUPD_CLAMP 0x100

// Child window ids.
#define TBL_ID_HSCROLL 11001
#define TBL_ID_VSCROLL 11002
#define TBL_ID_EDIT 11003
#define TBL_ID_LIST 11004

// Scroll bars keep their pixel size whatever the resolution.
#define TBL_SCROLLBAR_SIZE 17

// Editor kinds besides the display kinds of list editors.
#define TBL_EDITOR_EDIT 0
#define TBL_EDITOR_COLOR 8

struct TableColumnRec {
    int32_t visible = 1;
    int32_t disabled = 0;
    uint32_t width = 50;
    FontSpec font = VSL_Font(14, 400, 0);
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    wchar_t header[128] = {};
    TableValueSpec spec{TCT_DOUBLE, TAL_RIGHT, 2, 0, {}, {}, TDK_TEXT, nullptr};
    uint32_t userValue = 0;
};

struct TableRowRec {
    int32_t disabled = 0;
    int32_t readOnly = 0;
    uint32_t height = 17;
    FontSpec font = VSL_Font(14, 400, 0);
    COLORREF textColor = 0;
    COLORREF bkColor = 0xFFFFFF;
    uint32_t colorFlags = 0;
    wchar_t header[32] = {};
    int32_t hide = 0;
    uint32_t userValue = 0;
};

// One row's cells, and the spare word in which a sort keeps the row's index.
struct TableRowCells {
    TableCell* cells = nullptr;
    uint32_t sortIndex = 0;
};

// Settings shared by the column and the row header.
struct TableHeader {
    int32_t visible = 1;
    int32_t select = 1;
    int32_t resize = 1;
    uint32_t flags = 0;
    COLORREF textColor = 0;
    COLORREF bkColor = 0;
    uint32_t size = 18;  // height of the column header, width of the row header; 1/96 inch
    FontSpec font = VSL_Font(14, 400, 0);
    uint32_t frameStyle = 0;
    COLORREF frameColor = 0;
    double frameWidth = 0.4;
    RECT rect{};  // layout result
};

struct TableGrid {
    int32_t shown = 1;
    int32_t style = PS_DOT;
    COLORREF color = 0;
    double width = 0.4;
};

struct TableScroll {
    HWND hwnd = nullptr;
    int32_t shown = 0;
    int32_t size = TBL_SCROLLBAR_SIZE;
    uint32_t first = 0;    // first visible column or row
    uint32_t visible = 0;  // fully visible ones
    uint32_t maxFirst = 0;
    RECT rect{};
};

struct TableState {
    HWND hwnd = nullptr;
    RECT rect{};
    HDC memDC = nullptr;
    int32_t focus = 0;
    int32_t monochrome = 0;
    HBITMAP memBitmap = nullptr;
    int32_t enterMove = 0;
    uint32_t update = TUPD_ALL;
    int32_t layoutResult = 0;
    double frameWidth = 0.4;

    int32_t border = 1;
    COLORREF borderColor = 0;
    COLORREF bkColor = 0;
    int32_t margin = 3;
    int32_t titleVisible = 1;
    std::wstring title = L"Table title";
    COLORREF titleColor = 0;
    FontSpec titleFont = VSL_Font(15, 700, 0);

    TextBox titleBox{};  // width, height and text offsets of the title
    RECT content{};
    int32_t disabled = 0;
    int32_t readOnly = 0;
    RECT cellMargin{3, 1, 3, 1};

    uint32_t columnCount = 0;
    uint32_t rowCount = 0;

    TableHeader colHdr;
    int32_t columnsWidth = 0;  // layout result: pixels of the visible columns
    std::vector<TableColumnRec> columns;

    TableHeader rowHdr;
    int32_t sortColumn = -1;
    int32_t sortDescending = 0;
    int32_t copyRows = 0;
    std::vector<TableRowRec> rows;
    int32_t rowsHeight = 0;  // layout result
    std::vector<TableRowCells> cells;

    TableGrid rowGrid;
    TableGrid colGrid;

    TableScroll hscroll;
    TableScroll vscroll;

    int32_t dragMode = 0;
    uint32_t hitKind = 0;
    TableCellPos current{0, 0};
    TableCellPos selEnd{0, 0};
    uint32_t dragColumn = 0;
    uint32_t dragRow = 0;

    // Editor.
    int32_t editKind = 0;
    HWND editor = nullptr;
    TableCellPos edited{0, 0};
    RECT editRect{};
    HFONT editFont = nullptr;
    int32_t cursorKind = -1;
    TableCellPos hover{0xFFFFFFFF, 0xFFFFFFFF};

    RECT cellArea{};
    int32_t emphasis = 0;
    COLORREF emphColor = 0xD9D9D9;
    uint32_t userValue = 0;
    uint32_t printFlags = 0;

    // Print pass only: whether the working copy draws without its scroll bars.
    bool noScrollBars = false;
};

// Copies up to size - 1 characters and terminates.
inline void TBL_CopyText(wchar_t* dst, size_t size, const wchar_t* src) {
    size_t n = 0;
    if (src)
        while (n + 1 < size && src[n]) {
            dst[n] = src[n];
            ++n;
        }
    dst[n] = 0;
}

// ---- Model (table.cpp) ---------------------------------------------------------------------
LRESULT CALLBACK TBL_WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
TableState* TBL_Create(HWND hwnd, const CREATESTRUCTW* cs);
void TBL_Destroy(TableState* s);
int TBL_InsertColumns(TableState* s, uint32_t index, uint32_t count, const TableColumnInfo* templ);
int TBL_InsertRows(TableState* s, uint32_t index, uint32_t count);
int TBL_DeleteColumns(TableState* s, uint32_t index, uint32_t count);
int TBL_DeleteRows(TableState* s, uint32_t index, uint32_t count);
// Copies a value into a cell by the cell type (strings and blocks get owned copies).
int TBL_CopyCellValue(uint32_t type, TableCell* dst, const TableCell* src);
void TBL_FreeCellValue(uint32_t type, TableCell* cell);
// 0 when the value had to be changed, 1 when it was already in range.
int TBL_ClampValue(const TableValueSpec* spec, TableValue* value);
void TBL_ClampCells(TableState* s, uint32_t row, uint32_t column);
// Editing text of a value; display text when 'display' is set.
std::wstring TBL_ValueToText(const TableValueSpec* spec, const TableValue* value, bool display);
void TBL_TextToValue(uint32_t type, const wchar_t* text, TableValue* value);
// The byte size a wide string takes with its terminator.
uint32_t TBL_StringBytes(const wchar_t* text);
bool TBL_IsEditable(const TableState* s, uint32_t column, uint32_t row);
// The item of a value list that matches the value (the last when none does).
const TableListItem* TBL_MatchListItem(const TableValueSpec* spec, const TableValue* value);

// ---- Layout and painting (table_paint.cpp) ---------------------------------------------------
int TBL_Layout(HDC dc, TableState* s);
int TBL_Paint(HDC dc, TableState* s);
int TBL_OnPaint(TableState* s);
void TBL_Invalidate(TableState* s);
void TBL_DrawGuideLine(TableState* s);
void TBL_DrawCell(HDC dc, const TableState* s, uint32_t column, uint32_t row, RECT rc, bool greyed);
SIZE TBL_MeasureCell(HDC dc, const TableState* s, uint32_t column, uint32_t row);
bool TBL_InSelection(const TableState* s, uint32_t column, uint32_t row);
// Pixel widths and heights of a column or row for a DC.
int TBL_ColumnPixels(HDC dc, const TableState* s, uint32_t column);
int TBL_RowPixels(HDC dc, const TableState* s, uint32_t row);
// Fill and text colours of a cell as drawn.
void TBL_CellColors(const TableState* s, uint32_t column, uint32_t row, bool greyed, COLORREF* text, COLORREF* back);
HICON TBL_LoadIcon(int id, int size, bool mono);
// The size of an icon's picture, 0 x 0 when unreadable.
SIZE TBL_IconSize(HICON icon);
// The unrotated size of a text in a font on the DC.
SIZE TBL_TextSize(HDC dc, const FontSpec& spec, const wchar_t* text);
// Decimal digits of a count.
int TBL_Digits(uint32_t v);
// Header captions: the own texts with THF_OWNTEXT, else numbers from 1.
std::wstring TBL_ColumnCaption(const TableState* s, uint32_t column);
std::wstring TBL_RowCaption(const TableState* s, uint32_t row);
// The screen DC's resolution in the sense of the stored 1/96-inch sizes.
int TBL_ScreenScaled(int value);
// Recreates the memory DC and bitmap for the control's size.
void TBL_MakeMemoryDC(TableState* s);

// ---- Behaviour (table_input.cpp) -------------------------------------------------------------
LRESULT TBL_InputMessage(TableState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled);
int TBL_Sort(TableState* s, int direction, int column);
int TBL_ToggleCheck(TableState* s);
void TBL_Notify(TableState* s, int code, int x, int y);
// The record of the cell-changed and mouse-move codes: a cell and no selection end.
void TBL_NotifyCell(TableState* s, int code, uint32_t column, uint32_t row, int x = 0, int y = 0);
void TBL_Repaint(TableState* s);

// ---- Editors (table_edit.cpp) ----------------------------------------------------------------
void TBL_BeginEdit(TableState* s);
void TBL_EndEdit(TableState* s);
LRESULT TBL_OnEndEditMessage(TableState* s, WPARAM wParam);
bool TBL_EditCheckText(const wchar_t* text, uint32_t type);
wchar_t TBL_DecimalPoint();
void TBL_DrawListItem(const DRAWITEMSTRUCT* item);
// Hands a typed character to the open editor (list editors pick entries).
void TBL_EditorChar(TableState* s, WPARAM ch);

// ---- Other devices (table_print.cpp) ---------------------------------------------------------
LRESULT TBL_PaintDC(TableState* s, HDC dc, const TablePrintInfo* info);
LRESULT TBL_AutoSize(TableState* s, HDC dc, int* total, bool exact);
LRESULT TBL_GetPrintHeight(TableState* s, HDC dc, int* height);
LRESULT TBL_Print(TableState* s, HDC dc, TablePrintInfo* info);
