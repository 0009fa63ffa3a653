// A grid of text cells laid out for a printer device context and drawn with
// frames: the facts block of a printed report. Lengths given by the caller
// are in 1/96 inch and scaled to the device with its LOGPIXELSX/LOGPIXELSY;
// widths and heights the table computes are device pixels.
//
// It lives with the station's windows rather than with the headless services
// because it measures and draws through the platform's GDI and makes its
// fonts with the controls library's VSL_MakeScaledFont.
// User-interface thread only.
#pragma once

#include <cstdint>

#include "platform/gui/wingdi.h"
#include "vistrel_dll/src/vistrel.h"

struct StrBufW;

struct PrintTableColumn {
    StrBufW* header;
    int32_t minWidth;  // 1/96 inch, 0: none
    int32_t maxWidth;  // 1/96 inch, 0: none
    int32_t width;     // device pixels, by the last layout
    int32_t capped;    // the last layout stopped the column at its maximum
};

struct PrintTableCell {
    StrBufW* text;
    wchar_t suffix;  // drawn right-aligned in the cell; 0: none
};

struct PrintTable {
    uint32_t columnCount;
    uint32_t rowCount;
    int32_t titleRow;  // kept and reported only: no title row is drawn
    int32_t titleHeight;
    FontSpec titleFont;
    int32_t headerShown;
    int32_t headerHeight;
    FontSpec headerFont;
    int32_t headerMargins[4];  // left, top, right, bottom
    PrintTableColumn* columns;
    int32_t rowHeight;
    FontSpec cellFont;
    int32_t cellMargins[4];
    PrintTableCell* cells;  // row by row
    int32_t frame;
    double lineWidth;
    int32_t fitWidth;
    int32_t headerPixels;  // by the last layout
    int32_t rowPixels;
};

// PrintTableStyle mask bits.
#define PTS_FRAME 0x1
#define PTS_LINEWIDTH 0x2
#define PTS_TITLEROW 0x10
#define PTS_TITLEHEIGHT 0x20
#define PTS_TITLEFONT 0x40
#define PTS_HEADERSHOWN 0x100
#define PTS_HEADERHEIGHT 0x200
#define PTS_HEADERFONT 0x400
#define PTS_HEADERMARGINS 0x800
#define PTS_ROWHEIGHT 0x1000
#define PTS_CELLFONT 0x2000
#define PTS_CELLMARGINS 0x8000
#define PTS_FITWIDTH 0x10000

struct PrintTableStyle {
    uint32_t mask;
    int32_t frame;
    double lineWidth;
    int32_t fitWidth;
    int32_t titleRow;
    int32_t titleHeight;
    FontSpec titleFont;
    int32_t headerShown;
    int32_t headerHeight;
    FontSpec headerFont;
    int32_t headerMargins[4];
    int32_t rowHeight;
    FontSpec cellFont;
    int32_t cellMargins[4];
};

// A table of empty texts with the defaults (Arial 11 cells, bold 12 header,
// frames of 0.6, fit to the width, no header row); null when memory runs out.
PrintTable* PTB_Create(uint32_t rows, uint32_t columns);
// 0; ERROR_BAD_COMMAND without a table.
int PTB_Free(PrintTable* table);
// The text setters take a printf format of the platform's family. 0;
// ERROR_BAD_COMMAND for a missing table or a cell outside it,
// ERROR_OUTOFMEMORY for a table without cells or a text that does not fit
// in memory. A header text also shows the header row.
int PTB_SetHeaderText(PrintTable* table, uint32_t column, const wchar_t* format, ...);
int PTB_SetColumnWidth(PrintTable* table, uint32_t column, int32_t minWidth, int32_t maxWidth);
int PTB_SetCellText(PrintTable* table, uint32_t row, uint32_t column, const wchar_t* format, ...);
int PTB_SetCellSuffix(PrintTable* table, uint32_t row, uint32_t column, wchar_t suffix);
// Takes the settings the style's mask selects. 0; ERROR_BAD_COMMAND.
int PTB_SetStyle(PrintTable* table, const PrintTableStyle* style);
// Lays the table out for width pixels of dc: the height of the header row
// (when shown) and all rows. 0; ERROR_BAD_COMMAND without a table,
// ERROR_OUTOFMEMORY without columns.
int PTB_GetHeight(PrintTable* table, HDC dc, int width, int* height);
// Draws from the first row as many rows as fit in rect. 0 when every row
// was drawn, ERROR_OUT_OF_PAPER when not (also when the header does not
// fit); ERROR_BAD_COMMAND for a missing table, device or rectangle.
int PTB_Draw(PrintTable* table, HDC dc, const RECT* rect, int* drawnHeight);
// The printable rectangle inside margins (left, top, right, bottom in
// 0.01 mm; null: 10 mm each) in device pixels. 0; ERROR_BAD_COMMAND
// without an out rectangle.
int PTB_GetPrintArea(HDC dc, const int32_t* margins, RECT* area);
// The device's horizontal resolution (96 when it does not tell); both
// resolutions are written where asked.
int PTB_GetDpi(HDC dc, int* x, int* y);
