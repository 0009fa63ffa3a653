// The table control's messages, properties, styles and records, as callers
// exchange them with "VslTableClass". Part of the public header (vistrel.h
// includes it); constants and plain records only.
#pragma once

#include "vistrel_dll/src/vistrel.h"

// ---- Window styles -------------------------------------------------------------------------
#define VSLS_TABLE_NOTAB 0x0004
// The low 16 bits of a window style belong to the window class, so these stay clear of the WS_
// flags. Other classes reuse them: 0x0010 is VSLSS_HORZ to the splitter.
#define VSLS_TABLE_FWDKEYS 0x0008
#define VSLS_TABLE_FWDSYSKEYS 0x0010
#define VSLS_TABLE_NOTIFYMOVE 0x0080

// ---- Messages ------------------------------------------------------------------------------
#define VSLM_TABLE_ENDEDIT (WM_USER + 5)
// Message numbers repeat between classes: WM_USER + 21 is also VSLM_RECTS_GETCOUNT and
// VSLM_FCV_INSERTITEMS, so the target's window class decides what a message means.
#define VSLM_TABLE_SETPROP (WM_USER + 21)
#define VSLM_TABLE_GETPROP (WM_USER + 22)
#define VSLM_TABLE_GETSIZE (WM_USER + 24)
#define VSLM_TABLE_REDRAW (WM_USER + 25)
#define VSLM_TABLE_SORT (WM_USER + 26)
#define VSLM_TABLE_CLAMPCELLS (WM_USER + 27)
#define VSLM_TABLE_CLEAR (WM_USER + 30)
#define VSLM_TABLE_INSERTCOLS (WM_USER + 31)
#define VSLM_TABLE_DELETECOLS (WM_USER + 32)
#define VSLM_TABLE_SETCOLHDR (WM_USER + 33)
#define VSLM_TABLE_GETCOLHDR (WM_USER + 34)
#define VSLM_TABLE_SETCOL (WM_USER + 35)
#define VSLM_TABLE_GETCOL (WM_USER + 36)
#define VSLM_TABLE_INSERTROWS (WM_USER + 37)
#define VSLM_TABLE_DELETEROWS (WM_USER + 38)
#define VSLM_TABLE_SETROWHDR (WM_USER + 39)
#define VSLM_TABLE_GETROWHDR (WM_USER + 40)
#define VSLM_TABLE_SETROW (WM_USER + 41)
#define VSLM_TABLE_GETROW (WM_USER + 42)
#define VSLM_TABLE_SETCELL (WM_USER + 45)
#define VSLM_TABLE_GETCELL (WM_USER + 46)
#define VSLM_TABLE_SETSEL (WM_USER + 47)
#define VSLM_TABLE_GETSEL (WM_USER + 48)
#define VSLM_TABLE_PAINTDC (WM_USER + 61)
#define VSLM_TABLE_AUTOSIZE (WM_USER + 62)
#define VSLM_TABLE_AUTOSIZEEXACT (WM_USER + 63)
#define VSLM_TABLE_GETPRINTHEIGHT (WM_USER + 64)
#define VSLM_TABLE_PRINT (WM_USER + 65)

// ---- Properties ----------------------------------------------------------------------------
#define VSLP_TABLE_BORDER 0
#define VSLP_TABLE_BORDERCOLOR 1
#define VSLP_TABLE_BKCOLOR 2
#define VSLP_TABLE_MARGIN 3
#define VSLP_TABLE_TITLE 4
#define VSLP_TABLE_TITLEVISIBLE 5
#define VSLP_TABLE_TITLECOLOR 6
#define VSLP_TABLE_TITLEFONT 7
#define VSLP_TABLE_REDRAWONLY 8
#define VSLP_TABLE_CELLAREA 9
#define VSLP_TABLE_READONLY 10
#define VSLP_TABLE_ENTERMOVE 11
#define VSLP_TABLE_EMPHASIZE 13
#define VSLP_TABLE_EMPHCOLOR 14
#define VSLP_TABLE_USERVALUE 16
#define VSLP_TABLE_PRINTFLAGS 18

// ---- Notifications -------------------------------------------------------------------------
#define VSLN_TABLE_LBUTTONDOWN (-1000)
// NMHDR keeps its code unsigned, so cast it to int before comparing it by sign or range. The
// table's codes, -1000 to -1010, do not overlap those of the boxes, loop editor or splitter.
#define VSLN_TABLE_RBUTTONDOWN (-1001)
#define VSLN_TABLE_LBUTTONDBLCLK (-1002)
#define VSLN_TABLE_RBUTTONDBLCLK (-1003)
#define VSLN_TABLE_SETFOCUS (-1006)
#define VSLN_TABLE_KILLFOCUS (-1007)
#define VSLN_TABLE_CELLCHANGED (-1008)
#define VSLN_TABLE_SELCHANGED (-1009)
#define VSLN_TABLE_MOUSEMOVE (-1010)

// Hit kinds.
#define THK_NONE 0
#define THK_ROWHDR 2
#define THK_COLHDR 3
#define THK_CELL 4
#define THK_OTHER 5

struct TableNotify {
    NMHDR hdr;
    int32_t x, y;
    uint32_t hitKind;
    uint32_t rowCount, columnCount;
    uint32_t row, column, endRow, endColumn;
};

// ---- Values --------------------------------------------------------------------------------
// Cell types.
#define TCT_BOOL 0
// VSL_CompareValues tests the type codes as plain numbers, so renumbering them here must be
// matched there. Its default branch orders this type and TCT_BOOL as signed integers.
#define TCT_INT 1
// This type, TCT_HEX and TCT_OCT share one unsigned comparison, so a value with its top bit set
// sorts as large, not negative.
#define TCT_UINT 2
#define TCT_HEX 3
#define TCT_OCT 4
// A NaN on either side compares as equal to whatever it meets.
#define TCT_DOUBLE 5
// Compared without regard to case, so "abc" equals "ABC". The text must end in a null character; a
// null data pointer on either side gives equal.
#define TCT_STRING 10
// Size decides before content: the two bytes FF FF sort ahead of the three bytes 00 00 00. Blocks
// of equal size are compared byte by byte.
#define TCT_BLOB 11
#define TCT_STRREF 12

// Alignment (high nibble of the alignment byte).
#define TAL_LEFT 0x00
#define TAL_RIGHT 0x10
#define TAL_CENTER 0x20

// Format byte: precision in bits 0-5, notation in bits 6-7.
#define TFMT_AUTO 0x00
#define TFMT_G 0x40
#define TFMT_E 0x80
// Both notation bits are set, so a plain test for TFMT_E matches this too; compare the masked pair
// instead. TFMT_EUPPER with precision 6 is 0xC6.
#define TFMT_EUPPER 0xC0
// The largest precision is 63; ORing in 64 (0x40) would set the TFMT_G bit instead.
#define TFMT_PRECISION 0x3F

// Value flags.
#define TVF_MIN 0x1
#define TVF_MAX 0x2
#define TVF_READONLY 0x4

// Display kinds.
#define TDK_TEXT 0
#define TDK_LIST 1
#define TDK_CHECK 2
#define TDK_ICONLIST 3
#define TDK_COLOR 8

// One cell: a value (integers and doubles in front; strings and blocks keep
// their byte size there and the block in data) and the caller's word.
struct TableCell {
    TableValue value;
    uint32_t reserved1;
    uint32_t userValue;
    uint32_t reserved2;
};

struct TableListItem {
    TableValue value;
    const wchar_t* text;
    HICON icon;
};

struct TableValueList {
    uint32_t count;
    const TableListItem* items;
};

struct TableColorSpec {
    uint32_t corner;  // 1/96 inch
    uint32_t reserved;
    COLORREF* customColors;  // 16, or NULL for the library's set
};

struct TableValueSpec {
    uint32_t type;
    uint8_t align;
    uint8_t format;
    uint8_t flags;
    TableValue min;
    TableValue max;
    uint32_t display;
    // The pointer carries no type, so display has to agree with the record it points to. Copying a
    // TableValueSpec copies this address, not the list.
    const void* list;  // TableValueList* or TableColorSpec*, owned by the caller
};

// Column comes before row, the reverse of TableNotify: {2, 5} is column 2, row 5.
struct TableCellPos {
    uint32_t column;
    uint32_t row;
};

// ---- Info records --------------------------------------------------------------------------
#define TCI_VISIBLE 0x1
#define TCI_DISABLED 0x2
#define TCI_FONT 0x8
#define TCI_TEXTCOLOR 0x10
#define TCI_BKCOLOR 0x20
#define TCI_HEADER 0x40
#define TCI_VALUESPEC 0x80
#define TCI_USERVALUE 0x1000
#define TCI_WIDTH 0x2000

struct TableColumnInfo {
    uint32_t mask;
    int32_t visible;
    int32_t disabled;
    // At 144 dpi, 80 units make 80 * 144 / 96 = 120 pixels.
    uint32_t width;  // 1/96 inch
    FontSpec font;
    COLORREF textColor;
    COLORREF bkColor;
    wchar_t header[128];
    TableValueSpec spec;
    uint32_t userValue;
};

// Row bits differ from column bits of the same value: 0x1 is disabled here but TCI_VISIBLE there,
// so masks cannot be shared.
#define TRI_DISABLED 0x1
#define TRI_READONLY 0x2
#define TRI_HEIGHT 0x4
#define TRI_FONT 0x8
#define TRI_TEXTCOLOR 0x10
#define TRI_BKCOLOR 0x20
#define TRI_HEADER 0x40
#define TRI_COLORFLAGS 0x80
#define TRI_HIDE 0x400
#define TRI_USERVALUE 0x1000

// Colour-override flags of a row.
#define TRC_TEXT 0x1
#define TRC_BK 0x2

struct TableRowInfo {
    uint32_t mask;
    int32_t disabled;
    int32_t readOnly;
    uint32_t height;  // 1/96 inch
    FontSpec font;
    COLORREF textColor;
    COLORREF bkColor;
    uint32_t colorFlags;
    // Room for 31 characters and the terminator, against 127 in a column header.
    wchar_t header[32];
    int32_t hide;
    uint32_t userValue;
};

#define THI_VISIBLE 0x1
#define THI_SELECT 0x2
#define THI_RESIZE 0x4
#define THI_FLAGS 0x8
#define THI_TEXTCOLOR 0x10
#define THI_BKCOLOR 0x20
#define THI_SIZE 0x40
#define THI_FONT 0x80
// Style, colour and width of the frame have no bits of their own.
#define THI_FRAME 0x100
// The fields for sorting and copied rows exist in TableRowHeaderInfo, not in TableColHeaderInfo.
#define THI_SORT 0x200
#define THI_COPYROWS 0x400

#define THF_OWNTEXT 0x2

struct TableColHeaderInfo {
    uint32_t mask;
    int32_t visible;
    int32_t select;
    int32_t resize;
    uint32_t flags;
    COLORREF textColor;
    COLORREF bkColor;
    uint32_t height;  // 1/96 inch
    FontSpec font;
    uint32_t frameStyle;
    COLORREF frameColor;
    double frameWidth;
};

struct TableRowHeaderInfo {
    uint32_t mask;
    int32_t visible;
    int32_t select;
    int32_t resize;
    uint32_t flags;
    COLORREF textColor;
    COLORREF bkColor;
    uint32_t width;  // 1/96 inch
    FontSpec font;
    uint32_t frameStyle;
    COLORREF frameColor;
    double frameWidth;
    // A zero-filled record names column 0 here, so "no sorting" has to be set explicitly.
    int32_t sortColumn;  // -1: none
    int32_t sortDescending;
    int32_t copyRows;
};

// ---- Printing ------------------------------------------------------------------------------
#define TPI_RECT 0x1
#define TPI_MONO 0x2
#define TPI_FRAME 0x4
#define TPI_TITLE 0x10
#define TPI_READONLY 0x20
#define TPI_ENTERMOVE 0x40
#define TPI_EMPHASIS 0x80
#define TPI_USERVALUE 0x1000
#define TPI_STARTROW 0x2000
#define TPI_PRINTFLAGS 0x4000
// No field of TablePrintInfo goes with this bit; the bit itself carries the request.
#define TPI_AUTOSIZE 0x10000000

// Device pixels; laid out as a RECT.
struct TableRect {
    int32_t left, top, right, bottom;
};

struct TablePrintInfo {
    uint32_t mask;
    TableRect rect;
    int32_t monochrome;
    int32_t frame;
    COLORREF frameColor;
    COLORREF bkColor;
    int32_t margin;
    int32_t titleVisible;
    // A pointer, unlike the header arrays in the row and column records: copying the record does
    // not copy the text.
    const wchar_t* title;
    COLORREF titleColor;
    FontSpec titleFont;
    // Removing these words would shift readOnly and all the fields after it for callers built with
    // the present layout.
    uint32_t reserved[9];
    int32_t readOnly;
    int32_t enterMove;
    int32_t emphasis;
    COLORREF emphColor;
    uint32_t userValue;
    int32_t startLine;
    uint32_t printFlags;
};
