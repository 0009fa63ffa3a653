// Messages, codes and records of the library's small window classes: the
// labelled boxes, the static text, the rack view, the splitter bar and the
// loop editor. Included by vistrel.h; constants and plain records only.
#pragma once

#include <cstdint>

// ==== Labelled boxes ("VslRectsClass") ================================================

// Update flags of the boxes.
#define VSLRU_LAYOUT 0x01
#define VSLRU_VALUES 0x02
#define VSLRU_FACE 0x10

#define VSLM_RECTS_GETCOUNT (WM_USER + 21)
#define VSLM_RECTS_INSERTBOX (WM_USER + 22)      // wParam position (-1 appends), lParam RectsBox* or NULL
#define VSLM_RECTS_DELETEBOXES (WM_USER + 23)    // wParam first, lParam count
#define VSLM_RECTS_SETBOX (WM_USER + 24)
#define VSLM_RECTS_GETBOX (WM_USER + 25)
#define VSLM_RECTS_SETVALUE (WM_USER + 26)       // wParam index, lParam wide text
#define VSLM_RECTS_FROMGRAPH (WM_USER + 27)      // wParam value width, lParam graph window
#define VSLM_RECTS_GETROWSNEEDED (WM_USER + 28)  // wParam non-zero: lParam is the width
#define VSLM_RECTS_HITTEST (WM_USER + 32)        // wParam POINT* client
#define VSLM_RECTS_HITTESTSCREEN (WM_USER + 33)  // wParam POINT* screen

#define VSLP_RECTS_FRAME 0
#define VSLP_RECTS_FRAMECOLOR 1
#define VSLP_RECTS_BKCOLOR 2
#define VSLP_RECTS_MARGIN 3
#define VSLP_RECTS_IGNORED 4
#define VSLP_RECTS_ROWS 5
#define VSLP_RECTS_COUNT 6
#define VSLP_RECTS_USERVALUE 7

#define VSLN_RECTS_LBUTTONDOWN (-1040)
#define VSLN_RECTS_RBUTTONDOWN (-1041)
#define VSLN_RECTS_LBUTTONDBLCLK (-1042)
#define VSLN_RECTS_RBUTTONDBLCLK (-1043)
#define VSLN_RECTS_MOUSEMOVE (-1044)
#define VSLN_RECTS_SETFOCUS (-1046)
#define VSLN_RECTS_KILLFOCUS (-1047)
#define VSLN_RECTS_ROWSCHANGED (-1048)

// RectsBox mask bits.
#define VSLRB_VISIBLE 0x0001
#define VSLRB_WIDTH 0x0002
#define VSLRB_VALUE 0x0008
#define VSLRB_LEGEND 0x0010
#define VSLRB_MARKER 0x0020
#define VSLRB_BKCOLOR 0x0040
#define VSLRB_FRAMECOLOR 0x0080
#define VSLRB_VALUECOLOR 0x0100
#define VSLRB_VALUEFONT 0x0200
#define VSLRB_TOOLTIP 0x0400
#define VSLRB_CAPTION 0x0800
#define VSLRB_USERVALUE 0x1000

struct RectsBox {
    uint32_t mask;
    int32_t visible;
    int32_t valueWidth;  // device pixels
    int32_t legendStyle;
    COLORREF legendColor;
    double legendWidth;  // 1/96 inch
    int32_t markerType;  // VSLMK_
    COLORREF markerPen;
    COLORREF markerBrush;
    double markerSize;   // 1/96 inch
    COLORREF bkColor;
    COLORREF frameColor;
    COLORREF valueColor;
    FontSpec valueFont;
    wchar_t value[32];
    int32_t tooltipOn;
    int32_t tooltipCopy;  // set: 1 copy the text, 0 keep the pointer; get: whether the box owns it
    const wchar_t* tooltipText;
    int32_t captionVisible;
    wchar_t* caption;  // set: the text; get: the caller's buffer or NULL
    COLORREF captionColor;
    FontSpec captionFont;
    uint32_t captionLength;  // get: buffer size in, full caption length out
    uint32_t reserved[8];
    uint32_t userValue;
};

#define VSLRI_RECT 0x01
#define VSLRI_FRAME 0x02
#define VSLRI_FRAMEWIDTH 0x04
#define VSLRI_ROWS 0x08
#define VSLRI_USERVALUE 0x1000

struct RectsInfo {
    uint32_t mask;
    int32_t left, top, right, bottom;
    int32_t frameVisible;
    COLORREF frameColor;
    COLORREF bkColor;
    int32_t margin;
    double frameWidth;
    int32_t rows;
    uint32_t userValue;
};

// The boxes' notifications carry the rows property as well.
struct RectsNotify {
    NMHDR hdr;
    int32_t value1;
    int32_t value2;
    int32_t rows;
};

// ==== Static text ("VslStaticClass") =====================================================

#define VSLP_STATIC_FRAME 0
#define VSLP_STATIC_FRAMECOLOR 1
#define VSLP_STATIC_FRAMESTYLE 2
#define VSLP_STATIC_FRAMEWIDTH 3   // double*
#define VSLP_STATIC_BKCOLOR 10
#define VSLP_STATIC_MARGINS 11     // int32_t[4]
#define VSLP_STATIC_TEXTVISIBLE 16
#define VSLP_STATIC_TEXTCOLOR 17
#define VSLP_STATIC_ALIGN 18
#define VSLP_STATIC_FONT 19        // FontSpec*
#define VSLP_STATIC_TEXT 20        // wide text
#define VSLP_STATIC_TEXTLENGTH 21  // get only
#define VSLP_STATIC_MULTILINE 22
#define VSLP_STATIC_USERVALUE 32

#define VSLSI_RECT 0x001
#define VSLSI_FRAME 0x002
#define VSLSI_FRAMEPEN 0x004
#define VSLSI_BKCOLOR 0x008
#define VSLSI_MARGINS 0x010
#define VSLSI_TEXTVISIBLE 0x020
#define VSLSI_TEXTCOLOR 0x040
#define VSLSI_ALIGN 0x080
#define VSLSI_FONT 0x100
#define VSLSI_TEXT 0x200

struct StaticInfo {
    uint32_t mask;
    int32_t left, top, right, bottom;
    int32_t frameVisible;
    int32_t frameStyle;
    COLORREF frameColor;
    double frameWidth;
    COLORREF bkColor;
    int32_t margins[4];
    int32_t textVisible;
    COLORREF textColor;
    int32_t align;
    FontSpec font;
    wchar_t* text;        // set: the new text or NULL; get: the caller's buffer or NULL
    uint32_t textLength;  // get: buffer size in, full text length out
    uint32_t userValue;   // get only
};

// ==== Rack view ("VslFCViewClass") ========================================================

#define VSLM_FCV_DELETEALL (WM_USER + 16)
#define VSLM_FCV_INSERTITEM (WM_USER + 20)   // wParam position (-1 appends), lParam FCViewItem* or NULL
#define VSLM_FCV_INSERTITEMS (WM_USER + 21)  // wParam position, lParam count
#define VSLM_FCV_DELETEITEMS (WM_USER + 22)  // wParam first, lParam count
#define VSLM_FCV_SETITEM (WM_USER + 23)
#define VSLM_FCV_GETITEM (WM_USER + 24)

#define VSLP_FCV_FRAME 0
#define VSLP_FCV_FRAMECOLOR 1
#define VSLP_FCV_FRAMESTYLE 2
#define VSLP_FCV_FRAMEWIDTH 3  // double*
#define VSLP_FCV_BKCOLOR 6
#define VSLP_FCV_MARGINS 7     // int32_t[4]
#define VSLP_FCV_DOWN 16
#define VSLP_FCV_ACROSS 17
#define VSLP_FCV_CORNER 18
#define VSLP_FCV_ORDER 19
#define VSLP_FCV_STOREDFLAG 20
#define VSLP_FCV_AUTOLAYOUT 21
#define VSLP_FCV_STOREDWORD 32
#define VSLP_FCV_DIAMETER 33
#define VSLP_FCV_GAP 34
#define VSLP_FCV_TUBEPEN 35    // GraphPen*
#define VSLP_FCV_TUBEBRUSH 36  // FCViewBrush*
#define VSLP_FCV_FONT 37       // FontSpec*
#define VSLP_FCV_LABELMODE 38
#define VSLP_FCV_USERVALUE 64

#define VSLFI_LABEL 0x1
#define VSLFI_TEXTCOLOR 0x2
#define VSLFI_FILLCOLOR 0x4
#define VSLFI_STATE 0x8
#define VSLFI_USERVALUE 0x1000

struct FCViewItem {
    uint32_t mask;
    wchar_t label[32];
    COLORREF textColor;
    COLORREF fillColor;
    uint32_t state;  // 0: own colours; other: the view's default look
    uint32_t userValue;
};

// A LOGBRUSH's values; the hatch is pointer-sized (pattern brushes carry a
// handle there).
struct FCViewBrush {
    uint32_t style;
    COLORREF color;
    uintptr_t hatch;
};

struct FCViewPen {
    int32_t style;
    COLORREF color;
    double width;  // 1/96 inch
};

#define VSLFV_RECT 0x001
#define VSLFV_FRAME 0x002
#define VSLFV_FRAMEPEN 0x004
#define VSLFV_BKCOLOR 0x008
#define VSLFV_MARGINS 0x010
#define VSLFV_GRID 0x100
#define VSLFV_TUBES 0x200
#define VSLFV_USERVALUE 0x1000

struct FCViewInfo {
    uint32_t mask;
    int32_t left, top, right, bottom;
    int32_t frameVisible;
    int32_t frameStyle;
    COLORREF frameColor;
    double frameWidth;
    COLORREF bkColor;
    int32_t margins[4];
    // grid
    int32_t down, across, corner, order, storedFlag, autoLayout;
    uint32_t gridReserved[4];
    uint32_t unused;
    // tube look
    uint32_t storedWord;
    int32_t diameter;
    int32_t gap;
    uint32_t tubeReserved;
    FCViewPen pen;
    FCViewBrush brush;
    FontSpec font;
    int32_t labelMode;
    uint32_t lookReserved[5];
    uint32_t userValue;
};

// ==== Splitter bar ("VslSplitterClass") ===================================================

#define VSLSS_HORZ 0x10    // dragged up and down
#define VSLSS_VERT 0x20    // dragged left and right
#define VSLSS_RELAYOUT 0x4 // posts WM_SIZE to the parent while moving

#define VSLM_SPLIT_GETPOS (WM_USER + 17)         // lParam parent size -> centre coordinate
#define VSLM_SPLIT_SETPARENTSIZE (WM_USER + 18)  // lParam parent size

#define VSLP_SPLIT_ORIENTATION 0
#define VSLP_SPLIT_MODE 1
#define VSLP_SPLIT_MOVABLE 2
#define VSLP_SPLIT_LINECOLOR 9
#define VSLP_SPLIT_FACECOLOR 10
#define VSLP_SPLIT_USERVALUE 32

#define VSLN_SPLIT_LBUTTONDOWN (-1080)
#define VSLN_SPLIT_RBUTTONDOWN (-1081)
#define VSLN_SPLIT_LBUTTONDBLCLK (-1082)
#define VSLN_SPLIT_RBUTTONDBLCLK (-1083)
#define VSLN_SPLIT_MOVING (-1088)
#define VSLN_SPLIT_MOVED (-1089)

#define VSLPI_RECT 0x01
#define VSLPI_ORIENTATION 0x02
#define VSLPI_MODE 0x04
#define VSLPI_LINECOLOR 0x40
#define VSLPI_FACECOLOR 0x80

struct SplitterInfo {
    uint32_t mask;
    int32_t left, top, right, bottom;
    int32_t orientation;
    int32_t mode;
    COLORREF lineColor;
    COLORREF faceColor;
    uint32_t userValue;  // get only
};

// ==== Loop editor ("VslLoopEditClass") ====================================================

#define VSLLS_ESCTAB 0x4  // the control wants Escape and Tab too

// Update flags of the loop editor.
#define VSLLU_LAYOUT 0x1
#define VSLLU_TEXT 0x2
#define VSLLU_ALL 0xFFF

#define VSLM_LOOP_GETSIZE (WM_USER + 15)
#define VSLM_LOOP_SETSIZE (WM_USER + 16)
#define VSLM_LOOP_REDRAW (WM_USER + 17)
#define VSLM_LOOP_GETLINECOUNT (WM_USER + 20)
#define VSLM_LOOP_GETCELLCOUNT (WM_USER + 21)
#define VSLM_LOOP_WRITE (WM_USER + 22)
#define VSLM_LOOP_CLEAR (WM_USER + 23)
#define VSLM_LOOP_CLEARLINE (WM_USER + 24)
#define VSLM_LOOP_SETCHAR (WM_USER + 25)
#define VSLM_LOOP_GETCHAR (WM_USER + 26)
#define VSLM_LOOP_WRITECELLS (WM_USER + 27)
#define VSLM_LOOP_READCELLS (WM_USER + 28)
#define VSLM_LOOP_FILL (WM_USER + 29)
#define VSLM_LOOP_LOAD (WM_USER + 30)
#define VSLM_LOOP_SETSEL (WM_USER + 34)
#define VSLM_LOOP_GETSEL (WM_USER + 35)
#define VSLM_LOOP_SELECT (WM_USER + 36)
#define VSLM_LOOP_GETSELECTION (WM_USER + 37)
#define VSLM_LOOP_SETCOLOR (WM_USER + 45)
#define VSLM_LOOP_HITTEST (WM_USER + 52)
#define VSLM_LOOP_HITTESTSCREEN (WM_USER + 53)
#define VSLM_LOOP_SCROLLEND (WM_USER + 54)

#define VSLP_LOOP_FRAME 0
#define VSLP_LOOP_FRAMECOLOR 1
#define VSLP_LOOP_BKCOLOR 2
#define VSLP_LOOP_STOREDWORD 3
#define VSLP_LOOP_READONLY 4
#define VSLP_LOOP_MARGINS 10  // int32_t[4]
#define VSLP_LOOP_SPACING 11
#define VSLP_LOOP_TEXTFRAMECOLOR 12
#define VSLP_LOOP_TEXTBKCOLOR 13
#define VSLP_LOOP_FONT 14     // FontSpec*
#define VSLP_LOOP_FIRSTCOLOR 15
#define VSLP_LOOP_CARET 16
#define VSLP_LOOP_CARETCOLOR 17
#define VSLP_LOOP_FOLLOW 18
#define VSLP_LOOP_SELSHOWN 19
#define VSLP_LOOP_LINES 21    // get only
#define VSLP_LOOP_IGNORED 22
#define VSLP_LOOP_USERVALUE 26

#define VSLN_LOOP_LBUTTONDOWN (-1060)
#define VSLN_LOOP_RBUTTONDOWN (-1061)
#define VSLN_LOOP_LBUTTONDBLCLK (-1062)
#define VSLN_LOOP_RBUTTONDBLCLK (-1063)
#define VSLN_LOOP_SETFOCUS (-1066)
#define VSLN_LOOP_KILLFOCUS (-1067)
#define VSLN_LOOP_CHAR (-1068)
#define VSLN_LOOP_KEYDOWN (-1069)

struct LoopCells {
    uint32_t start;
    uint32_t count;  // in: requested; out: done
    wchar_t* text;
};

#define VSLLI_RECT 0x0001
#define VSLLI_READONLY 0x0002
#define VSLLI_FRAME 0x0004
#define VSLLI_FRAMEWIDTH 0x0008
#define VSLLI_MARGINS 0x0010
#define VSLLI_SPACING 0x0020
#define VSLLI_TEXTFRAMECOLOR 0x0040
#define VSLLI_TEXTBKCOLOR 0x0080
#define VSLLI_FONT 0x0100
#define VSLLI_CARET 0x0200
#define VSLLI_CARETCOLOR 0x0400
#define VSLLI_FOLLOW 0x0800
#define VSLLI_SELSHOWN 0x1000
#define VSLLI_USERVALUE 0x8000

struct LoopInfo {
    uint32_t mask;
    int32_t left, top, right, bottom;
    int32_t readOnly;
    int32_t frameVisible;
    COLORREF frameColor;
    COLORREF bkColor;
    uint32_t storedWord;
    double frameWidth;  // device pixels
    int32_t margins[4];
    int32_t lineSpacing;
    COLORREF textFrameColor;
    COLORREF textBkColor;
    FontSpec font;
    int32_t caretShape;
    COLORREF caretColor;
    int32_t follow;
    int32_t selectionShown;
    uint32_t userValue;
};

struct LoopNotify {
    NMHDR hdr;
    int32_t value1;
    int32_t value2;
    int32_t lines;
    int32_t lineLength;
    int32_t column;
    int32_t key;  // low 16 bits of the character or virtual key
};
