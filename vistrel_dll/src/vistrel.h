// Exports of the custom controls library: the five exported functions and
// the message numbers, codes and records that callers exchange with the
// library's window classes.
//
// Only the five VSL_ functions need the library at link time; everything else
// here is constants and plain records, so the main program's model builds
// and tests without the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/core/winuser.h"
#include "veltar/src/foundation/plot_style.h"

// GDI handle types, spelled as the platform's GDI header spells them so that
// either header may come first.
struct HDC__;
struct HFONT__;
struct HENHMETAFILE__;
typedef struct HDC__* HDC;
typedef struct HFONT__* HFONT;
typedef struct HENHMETAFILE__* HENHMETAFILE;
typedef DWORD COLORREF;
struct LOGFONTW;

// The graph's layout found no room for the plot area.
#define VSL_ERROR_WINDOW_TOO_SMALL 6001

// ==== Library frame ======================================================================

// Registration bits, in the order in which the classes are registered.
#define VSLR_TABLE 0x01     // "VslTableClass"
#define VSLR_GRAPH 0x02     // "VslGraphClass"
#define VSLR_RECTS 0x04     // "VslRectsClass"
#define VSLR_LOOPEDIT 0x08  // "VslLoopEditClass"
#define VSLR_STATIC 0x10    // "VslStaticClass"
#define VSLR_SPLITTER 0x20  // "VslSplitterClass"
#define VSLR_FCVIEW 0x40    // "VslFCViewClass"
#define VSLR_ALLBUTLOOP 0x77

// Style bits in the low word of a control's window style.
#define VSLS_NOTIFY 0x0002      // the control sends WM_NOTIFY to its parent
#define VSLS_NOTIFYMOVE 0x0004  // mouse moves too (rules per class)

// Messages shared by the classes (the graph uses its own records with them).
#define VSLM_SETPROP (WM_USER + 11)   // wParam property id, lParam value or pointer
#define VSLM_GETPROP (WM_USER + 12)   // wParam property id, lParam pointer to receive
#define VSLM_SETINFO (WM_USER + 13)   // lParam info record (mask + fields)
#define VSLM_GETINFO (WM_USER + 14)   // lParam info record, filled whole
#define VSLM_REDRAW (WM_USER + 15)    // wParam update flags to add (small classes)

// Update flags common to all classes (u32 in each control's state).
#define VSLU_LAYOUT 0x01
#define VSLU_ALL 0xFF

// Notification blocks: each class counts its codes down from its base.
#define VSLN_TABLE_BASE (-1000)
#define VSLN_GRAPH_BASE (-1020)
#define VSLN_RECTS_BASE (-1040)
#define VSLN_LOOP_BASE (-1060)
#define VSLN_SPLITTER_BASE (-1080)
// Offsets inside every block.
#define VSLN_OFS_LBUTTONDOWN 0
#define VSLN_OFS_RBUTTONDOWN (-1)
#define VSLN_OFS_LBUTTONDBLCLK (-2)
#define VSLN_OFS_RBUTTONDBLCLK (-3)
#define VSLN_OFS_SETFOCUS (-6)
#define VSLN_OFS_KILLFOCUS (-7)
// The focus codes that the static text and the rack view borrow.
#define VSLN_SETFOCUS (VSLN_SPLITTER_BASE + VSLN_OFS_SETFOCUS)
#define VSLN_KILLFOCUS (VSLN_SPLITTER_BASE + VSLN_OFS_KILLFOCUS)

// The notification record of the small controls; it lives on the sender's
// stack for the duration of the SendMessageW only.
struct VslNotify {
    NMHDR hdr;       // code: the (negative) notification code
    int32_t value1;  // mouse codes: client x; focus codes: 0
    int32_t value2;  // mouse codes: client y; focus codes: 0
};

// Key notifications carry the key message's own words.
struct VslKeyNotify {
    NMHDR hdr;
    WPARAM wParam;
    LPARAM lParam;
};

// ==== Drawing primitives ================================================================

// A font description in 96-dpi units, copied whole (sizeof) wherever a
// control takes a font.
#define VSLF_ITALIC 0x10000
#define VSLF_UNDERLINE 0x20000
#define VSLF_STRIKEOUT 0x40000
struct FontSpec {
    int32_t height;    // LOGFONT sign rule: > 0 cell height, < 0 character height
    uint32_t weight;   // low 16 bits the weight (400, 700), plus VSLF_ bits
    int32_t angle;     // tenths of a degree, counter-clockwise
    wchar_t face[32];  // NUL-terminated
};

// The box that holds a (rotated) text, and where the text's unrotated
// top-left corner lies in it.
struct TextBox {
    int32_t cx, cy;
    int32_t dx, dy;
};

// v maps to v * scale + offset, separately in x and y.
struct ScaleOffset {
    double xScale;
    double xOffset;
    double yScale;
    double yOffset;
};

// Marker figures of the single-marker painter.
#define VSLMK_NONE 0
#define VSLMK_CIRCLE 1
#define VSLMK_FCIRCLE 2  // the same figure: the caller's brush fills it or not
#define VSLMK_SQUARE 3
#define VSLMK_FSQUARE 4
#define VSLMK_PLUS 5
#define VSLMK_CROSS 6
#define VSLMK_STAR 7
#define VSLMK_PIXEL 8
#define VSLMK_HBAR 9
#define VSLMK_VBAR 10

// Combinable marker shapes.
#define VSLMS_HBAR 0x01
#define VSLMS_VBAR 0x02
#define VSLMS_CIRCLE 0x04
#define VSLMS_CROSS 0x08
#define VSLMS_STAR 0x10

// A value as the table's cells and value lists hold it: the number in the
// first 8 bytes (a blob's length in the first word), then a pointer to a
// text or blob.
struct TableValue {
    union {
        int32_t i;
        uint32_t u;
        double d;
    } v;
    void* data;
};

// ---- The exported functions -------------------------------------------------------------
extern "C" {
// Registers the classes selected by the VSLR_ bits for the caller's
// instance, in table order; 0 at the first class that cannot be registered,
// 1 when all were (also for mask 0).
int VSL_RegisterVistrelCtrls(HINSTANCE instance, uint32_t mask);
// A font from the description; with a DC the height is scaled from 96 dpi to
// the DC's LOGPIXELSY. The LOGFONTW used is copied out when asked for. The
// caller deletes the font.
HFONT VSL_MakeScaledFont(HDC dc, const FontSpec* spec, LOGFONTW* out);
// The same without scaling (the first argument is not used).
HFONT VSL_MakeFont(HDC unused, const FontSpec* spec, LOGFONTW* out);
// LineTo that draws dotted and dashed pens itself, with dots and dashes that
// grow with the device resolution.
int VSL_LineTo(HDC dc, int x, int y);
// SetTextAlign by the library's alignment codes; the previous alignment.
UINT VSL_SetTextAlign(HDC dc, int code);
}

#include "vistrel_dll/src/vistrel_controls.h"

// ==== Graph control ======================================================================
// Object ids handed out by the graph are 32-bit numbers, never pointers, so
// a plot's id fits the u32 that measured-data records keep for it. Ids are
// never reused while the library is loaded.

// Update flags.
#define VSLGU_LAYOUT 0x01
#define VSLGU_OBJECTS 0x02
#define VSLGU_NEWOBJECTS 0x04
#define VSLGU_BACKGROUND 0x10
#define VSLGU_ALL 0xFF

// ---- Messages ---------------------------------------------------------------------------
#define VSLM_GRAPH_SETAXIS 1039   // wParam 1 x, 2 y; lParam GraphAxisInfo*
#define VSLM_GRAPH_GETAXIS 1040
#define VSLM_GRAPH_REDRAW 1041    // wParam: update flags to add
#define VSLM_GRAPH_CLEAR 1042
#define VSLM_GRAPH_GETPLOTCOUNT 1045
#define VSLM_GRAPH_INSERTPLOT 1046      // wParam index (-1 appends), lParam attribute record
#define VSLM_GRAPH_DELETEPLOTS 1047     // wParam first index, lParam count (-1: all from there)
#define VSLM_GRAPH_SETPLOT 1048
#define VSLM_GRAPH_GETPLOT 1049
#define VSLM_GRAPH_SETPLOTDATA 1050     // wParam plot index, lParam GraphPlotData*
#define VSLM_GRAPH_GETTEXTCOUNT 1055
#define VSLM_GRAPH_INSERTTEXT 1056
#define VSLM_GRAPH_DELETETEXTS 1057
#define VSLM_GRAPH_SETTEXT 1058
#define VSLM_GRAPH_GETTEXT 1059
#define VSLM_GRAPH_SETTEXTDATA 1060
#define VSLM_GRAPH_GETLINECOUNT 1065
#define VSLM_GRAPH_INSERTLINE 1066
#define VSLM_GRAPH_DELETELINES 1067
#define VSLM_GRAPH_SETLINE 1068
#define VSLM_GRAPH_GETLINE 1069
#define VSLM_GRAPH_SETLINEDATA 1070
#define VSLM_GRAPH_GETMARKCOUNT 1075
#define VSLM_GRAPH_INSERTMARK 1076
#define VSLM_GRAPH_DELETEMARKS 1077
#define VSLM_GRAPH_SETMARK 1078
#define VSLM_GRAPH_GETMARK 1079
#define VSLM_GRAPH_SETMARKDATA 1080
#define VSLM_GRAPH_GETAREACOUNT 1085
#define VSLM_GRAPH_INSERTAREA 1086
#define VSLM_GRAPH_DELETEAREAS 1087
#define VSLM_GRAPH_SETAREA 1088
#define VSLM_GRAPH_GETAREA 1089
#define VSLM_GRAPH_SETAREADATA 1090
#define VSLM_GRAPH_GETDATARANGE 1104    // wParam axis 1 x, 2 y; lParam double[2]
#define VSLM_GRAPH_AUTOSCALE 1105       // wParam bit 0 x, bit 1 y; lParam margins (per mille)
#define VSLM_GRAPH_HITTEST 1106         // wParam int32_t[2] client point; lParam region
#define VSLM_GRAPH_HITTESTSCREEN 1107
#define VSLM_GRAPH_PAINTDC 1108         // wParam HDC, lParam GraphInfo* or NULL
#define VSLM_GRAPH_EXPORTEMF 1110       // wParam GraphEmfRequest*, lParam GraphInfo* or NULL
#define VSLM_GRAPH_RENDER 1111          // lays out without drawing
#define VSLM_GRAPH_GETOBJECT 1115       // wParam family, lParam index -> object id, 0 when none
#define VSLM_GRAPH_FINDOBJECT 1116      // wParam family, lParam object id -> index, -1 when absent
#define VSLM_GRAPH_GETVIEW 1119         // lParam GraphView*

// Object families (wParam of VSLM_GRAPH_GETOBJECT and VSLM_GRAPH_FINDOBJECT).
#define VSLGO_PLOT 1
#define VSLGO_TEXT 2
#define VSLGO_LINE 3
#define VSLGO_MARK 4
#define VSLGO_AREA 5

// ---- Notifications (with VSLS_NOTIFY) --------------------------------------------------------
#define VSLN_GRAPH_LBUTTONDOWN (-1020)
#define VSLN_GRAPH_RBUTTONDOWN (-1021)
#define VSLN_GRAPH_LBUTTONDBLCLK (-1022)
#define VSLN_GRAPH_RBUTTONDBLCLK (-1023)
#define VSLN_GRAPH_MOUSEMOVE (-1024)
#define VSLN_GRAPH_SETFOCUS (-1026)
#define VSLN_GRAPH_KILLFOCUS (-1027)
#define VSLN_GRAPH_ZOOMED (-1028)
#define VSLN_GRAPH_MOUSEWHEEL (-1029)
#define VSLN_GRAPH_LBUTTONUP (-1030)
#define VSLN_GRAPH_RBUTTONUP (-1031)
#define VSLN_GRAPH_KEYDOWN (-1032)
#define VSLN_GRAPH_KEYUP (-1033)

struct GraphNotify {
    NMHDR hdr;
    int32_t x, y;         // client pixels of the event; 0 for focus events
    uint32_t zoomActive;  // non-zero while a zoom rectangle is dragged
    double x1, y1, x2, y2;
    int32_t extra;        // the wheel delta for VSLN_GRAPH_MOUSEWHEEL
};

// ---- Properties (VSLM_SETPROP / VSLM_GETPROP) --------------------------------------------------
#define VSLP_GRAPH_BORDER 0
#define VSLP_GRAPH_BORDERCOLOR 1
#define VSLP_GRAPH_BKCOLOR 2
#define VSLP_GRAPH_MARGIN 3
#define VSLP_GRAPH_TITLE 4
#define VSLP_GRAPH_TITLEVISIBLE 5
#define VSLP_GRAPH_TITLECOLOR 6
#define VSLP_GRAPH_TITLEFONT 7
#define VSLP_GRAPH_REFRESH 8  // accepted both ways; a set only asks for a full redraw
#define VSLP_GRAPH_XNUMKIND 9
#define VSLP_GRAPH_XAXIS 10
#define VSLP_GRAPH_XLABEL 11
#define VSLP_GRAPH_XLABELVISIBLE 12
#define VSLP_GRAPH_XLABELCOLOR 13
#define VSLP_GRAPH_XLABELFONT 14
#define VSLP_GRAPH_XNUMCOLOR 16
#define VSLP_GRAPH_XNUMFONT 17
#define VSLP_GRAPH_XFORMAT 18
#define VSLP_GRAPH_XTICKCOUNT 19
#define VSLP_GRAPH_XTICKS 20
#define VSLP_GRAPH_XTICKTEXTLEN 21
#define VSLP_GRAPH_XTICKTEXTS 22
#define VSLP_GRAPH_XGRID 23
#define VSLP_GRAPH_XGRIDCOLOR 24
#define VSLP_GRAPH_YNUMKIND 25
#define VSLP_GRAPH_YAXIS 26
#define VSLP_GRAPH_YLABEL 27
#define VSLP_GRAPH_YLABELVISIBLE 28
#define VSLP_GRAPH_YLABELCOLOR 29
#define VSLP_GRAPH_YLABELFONT 30
#define VSLP_GRAPH_YNUMCOLOR 32
#define VSLP_GRAPH_YNUMFONT 33
#define VSLP_GRAPH_YFORMAT 34
#define VSLP_GRAPH_YTICKCOUNT 35
#define VSLP_GRAPH_YTICKS 36
#define VSLP_GRAPH_YTICKTEXTLEN 37
#define VSLP_GRAPH_YTICKTEXTS 38
#define VSLP_GRAPH_YGRID 39
#define VSLP_GRAPH_YGRIDCOLOR 40
#define VSLP_GRAPH_PLOTRECT 41
#define VSLP_GRAPH_AREACOLOR 42
#define VSLP_GRAPH_LEGEND 43
#define VSLP_GRAPH_LEGENDPOS 44
#define VSLP_GRAPH_LEGENDCOLOR 45
#define VSLP_GRAPH_LEGENDBKCOLOR 46
#define VSLP_GRAPH_LEGENDFONT 47
#define VSLP_GRAPH_PLOTCOUNT 48
#define VSLP_GRAPH_DISPLAYSCALE 49
#define VSLP_GRAPH_NOREDUCE 50
#define VSLP_GRAPH_MONOCHROME 51
#define VSLP_GRAPH_USERVALUE 52
#define VSLP_GRAPH_ZOOMFRAME 53
#define VSLP_GRAPH_ZOOMFRAMEPEN 54
#define VSLP_GRAPH_MINXSPAN 55
#define VSLP_GRAPH_MINYSPAN 56
#define VSLP_GRAPH_ZOOMFRAMETEXT 57
#define VSLP_GRAPH_ZOOMFRAMEFONT 58
#define VSLP_GRAPH_NODBLCLKRESET 59
#define VSLP_GRAPH_FRAMECURSOR 60
#define VSLP_GRAPH_ZOOMMARGINS 61
#define VSLP_GRAPH_CURSORTEXT 64
#define VSLP_GRAPH_CURSORCOLOR 65
#define VSLP_GRAPH_CURSORFORMAT 66
#define VSLP_GRAPH_CURSORFONT 67
#define VSLP_GRAPH_MARKFONT 68
#define VSLP_GRAPH_OVERLAYPROC 69
#define VSLP_GRAPH_XNUMPROC 70
#define VSLP_GRAPH_XNUMPROCDATA 71
#define VSLP_GRAPH_YNUMPROC 72
#define VSLP_GRAPH_YNUMPROCDATA 73
#define VSLP_GRAPH_CURSORPROC 74
#define VSLP_GRAPH_CURSORPROCDATA 75
#define VSLP_GRAPH_CURSOR 76

// Writes the text of an axis number (number kind 10).
typedef int (*GraphNumProc)(wchar_t* buffer, int size, double value, LPARAM data);
// Writes the cursor read-out for the point (display units).
typedef int (*GraphCursorProc)(wchar_t* buffer, int size, double x, double y, LPARAM data);

// Passed to the overlay callback after every paint.
struct GraphOverlayInfo {
    int32_t left, top, width, height;                   // painting rectangle
    int32_t plotLeft, plotTop, plotRight, plotBottom;
    int32_t mouseX, mouseY;                             // pixels
    double mouseDataX, mouseDataY;                      // data units
};
typedef void (*GraphOverlayProc)(HWND graph, HDC dc, const GraphOverlayInfo* info, LPARAM value1,
                                 LPARAM value2);

// VSLP_GRAPH_OVERLAYPROC, by pointer.
struct GraphOverlay {
    GraphOverlayProc proc;
    LPARAM value1;
    LPARAM value2;
};

// VSLP_GRAPH_ZOOMFRAMEPEN, by pointer.
struct GraphPen {
    int32_t style;
    COLORREF color;
    double width;  // 1/96 inch
};

// VSLP_GRAPH_CURSOR, by pointer: a cursor resource of a module.
struct GraphCursorSpec {
    LPCWSTR name;  // MAKEINTRESOURCEW(id) or a name; NULL: none
    HINSTANCE module;
};

// ---- Settings records -------------------------------------------------------------------------
// GraphInfo mask bits.
#define VSLGI_RECT 0x01
#define VSLGI_MONOCHROME 0x02
#define VSLGI_FRAME 0x04
#define VSLGI_AREA 0x08
#define VSLGI_TITLE 0x10
#define VSLGI_LEGEND 0x20
#define VSLGI_FRAMEWIDTH 0x40
#define VSLGI_DISPLAYSCALE 0x80
#define VSLGI_ZOOM 0x200
#define VSLGI_MARKFONT 0x400
#define VSLGI_USERVALUE 0x1000

struct GraphInfo {
    uint32_t mask;
    int32_t left, top, width, height;  // VSLGI_RECT: the painting rectangle
    int32_t monochrome;
    int32_t border;
    COLORREF borderColor;
    COLORREF bkColor;
    int32_t margin;
    COLORREF areaColor;
    int32_t frameCursor;
    int32_t titleVisible;
    wchar_t* title;
    COLORREF titleColor;
    FontSpec titleFont;
    int32_t titleLength;  // get: buffer size in, full title length out
    int32_t legend;
    int32_t legendPos;
    COLORREF legendColor;
    COLORREF legendBkColor;
    FontSpec legendFont;
    double frameWidth;  // 1/96 inch
    ScaleOffset displayScale;
    int32_t zoomFrame;
    int32_t zoomPenStyle;
    COLORREF zoomPenColor;
    double zoomPenWidth;
    double minXSpan;
    double minYSpan;
    int32_t zoomFrameText;
    FontSpec zoomFrameFont;
    int32_t noDblClkReset;
    uint32_t zoomMargins;
    FontSpec markFont;
    uint32_t userValue;
};

// GraphAxisInfo mask bits.
#define VSLGA_NUMKIND 0x01
#define VSLGA_VISIBLE 0x02
#define VSLGA_MIN 0x04
#define VSLGA_MAX 0x08
#define VSLGA_LABEL 0x10
#define VSLGA_GRID 0x20
#define VSLGA_COLORS 0x40
#define VSLGA_NUMFONT 0x80
#define VSLGA_FORMAT 0x100
#define VSLGA_NUMPROC 0x200
#define VSLGA_NUMPROCDATA 0x400

#define VSLG_AXIS_X 1
#define VSLG_AXIS_Y 2

struct GraphAxisInfo {
    uint32_t mask;
    int32_t numKind;
    int32_t visible;
    double min;  // data units
    double max;
    int32_t labelVisible;
    wchar_t* label;
    COLORREF labelColor;
    FontSpec labelFont;
    int32_t labelLength;  // get: buffer size in, full label length out
    int32_t grid;
    COLORREF axisColor;
    COLORREF gridColor;
    FontSpec numFont;
    wchar_t format[100];
    GraphNumProc numProc;
    LPARAM numProcData;
};

// VSLM_GRAPH_GETVIEW.
struct GraphView {
    int32_t mouseX, mouseY;
    double mouseDataX, mouseDataY;
    int32_t left, top, right, bottom;  // plot rectangle
    double xMin;
    double yMin;
    double xMax;
    double yMax;
};

// VSLM_GRAPH_EXPORTEMF.
struct GraphEmfRequest {
    uint32_t mask;
    wchar_t* fileName;     // 0x2
    wchar_t* description;  // 0x4
    int32_t printColours;  // 0x8
    int32_t freshTicks;    // 0x10
    HENHMETAFILE result;
};

// ---- Objects -------------------------------------------------------------------------------------
// The points of a plot. copy 0: the graph draws the caller's arrays in place
// (they stay the caller's and must outlive their use); non-zero: the graph
// copies them into one block of its own. An all-zero record detaches the plot
// from any arrays, after which the caller may free or take over what it lent.
struct GraphPlotData {
    uint32_t copy;
    uint32_t count;
    double* x;
    double* y;
};

#define VSLGP_VISIBLE 0x01
#define VSLGP_DATA 0x02
#define VSLGP_NAME 0x04
#define VSLGP_LINE 0x08
#define VSLGP_MARKER 0x10
#define VSLGP_SCALE 0x20
#define VSLGP_LEGENDEXCLUDE 0x40
#define VSLGP_HIGHLIGHT 0x80
#define VSLGP_USERVALUE 0x1000

struct GraphPlotInfo {
    uint32_t mask;
    int32_t visible;
    int32_t legendExclude;
    GraphPlotData data;
    wchar_t name[256];
    int32_t lineStyle;
    COLORREF lineColor;
    double lineWidth;
    int32_t markerCode;
    COLORREF markerLine;
    COLORREF markerFill;
    double markerSize;
    ScaleOffset scale;
    int32_t highlight;
    uint32_t userValue;
};

#define VSLGT_VISIBLE 0x01
#define VSLGT_DATA 0x02
#define VSLGT_FLAGS 0x04
#define VSLGT_COLOR 0x08
#define VSLGT_ALIGN 0x10
#define VSLGT_FONT 0x20
#define VSLGT_POINTER 0x40
#define VSLGT_OFFSET 0x80
#define VSLGT_USERVALUE 0x1000

// Text flags.
#define VSLGTF_CENTER 0x1      // at the plot area's centre, whatever the position
#define VSLGTF_BACKGROUND 0x2  // drawn with the background
#define VSLGTF_TOP 0x4         // drawn last, at every objects paint

struct GraphTextData {
    double x;
    double y;
    wchar_t* text;
    int32_t length;  // characters; -1: up to the NUL (the counted length is written back)
};

struct GraphTextInfo {
    uint32_t mask;
    int32_t visible;
    int32_t flags;
    GraphTextData data;
    COLORREF color;
    int32_t align;
    FontSpec font;
    int32_t lineStyle;
    COLORREF lineColor;
    double lineWidth;
    int32_t xOffset;
    int32_t yOffset;
    uint32_t userValue;
};

#define VSLGL_VISIBLE 0x01
#define VSLGL_POINT 0x02
#define VSLGL_TICKS 0x04
#define VSLGL_HPEN 0x10
#define VSLGL_VPEN 0x20
#define VSLGL_MARKER 0x40
#define VSLGL_USERVALUE 0x1000

struct GraphPoint {
    double x;
    double y;
};

struct GraphLineInfo {
    uint32_t mask;
    int32_t visible;
    int32_t ticksY;
    int32_t ticksX;
    int32_t hStyle;
    COLORREF hColor;
    double hWidth;
    int32_t vStyle;
    COLORREF vColor;
    double vWidth;
    uint32_t markerShapes;
    int32_t markerStyle;
    COLORREF markerColor;
    double markerWidth;
    double markerSize;
    GraphPoint point;
    uint32_t userValue;
};

#define VSLGM_VISIBLE 0x01
#define VSLGM_DATA 0x08
#define VSLGM_LINE 0x10
#define VSLGM_COLOR 0x20
#define VSLGM_FLAGSIZE 0x80
#define VSLGM_VERTICAL 0x100
#define VSLGM_STRIP 0x200
#define VSLGM_USERVALUE 0x1000

struct GraphMarkData {
    wchar_t label[128];
    double position;
    double relHeight;  // 0 bottom .. 1 top of the plot area
};

struct GraphMarkInfo {
    uint32_t mask;
    int32_t visible;
    GraphMarkData data;
    int32_t lineStyle;
    COLORREF lineColor;
    double lineWidth;
    COLORREF color;  // VSLGM_COLOR: the colour alone (set only)
    int32_t flagSize;
    int32_t verticalLabel;
    uint32_t userValue;
    int32_t stripShown;
    uint32_t stripStyle;
    COLORREF stripColor;
    ULONG_PTR stripHatch;
    double stripStart;
    double stripEnd;
    int32_t stripHeight;  // < 0: percent of the plot area's height; else 1/96 inch
};

#define VSLGR_VISIBLE 0x01
#define VSLGR_KIND 0x02
#define VSLGR_NOREDUCE 0x04
#define VSLGR_DATA 0x08
#define VSLGR_PEN 0x10
#define VSLGR_BRUSH 0x20
#define VSLGR_SCALE 0x40
#define VSLGR_USERVALUE 0x1000

// Area kinds.
#define VSLGK_POLYLINE 0
#define VSLGK_POLYGON 1
#define VSLGK_BASELINE 2
#define VSLGK_PEAK 3
#define VSLGK_PIXELS 4
#define VSLGK_BEZIER 5

struct GraphAreaData {
    uint32_t copy;
    uint32_t count;
    double* x;
    double* y;
    double baseStartY;
    double baseEndY;
    double startX;
    double startY;
    double endX;
    double endY;
};

struct GraphAreaInfo {
    uint32_t mask;
    int32_t visible;
    int32_t noReduce;
    int32_t kind;
    int32_t penStyle;
    COLORREF penColor;
    double penWidth;
    uint32_t brushStyle;
    COLORREF brushColor;
    ULONG_PTR brushHatch;
    GraphAreaData data;
    ScaleOffset scale;
    uint32_t userValue;
};

// ---- Plot style block ---------------------------------------------------------------------
// GraphPlotStyle, VSL_PLOTSTYLE_SIZE and VSL_DefaultPlotStyle live with the
// settings' plot styles, one type for both (veltar/src/foundation/plot_style.h).

// The table control.
#include "vistrel_dll/src/vistrel_table.h"
