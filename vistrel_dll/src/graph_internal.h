// The graph control's state, its objects and the routines its source files
// share (properties and messages in graph.cpp, objects in graph_objects.cpp,
// point reduction and clipping in graph_reduce.cpp, layout in
// graph_layout.cpp, painting in graph_paint.cpp). Private to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vistrel_dll/src/vsl_internal.h"

// ---- Objects ---------------------------------------------------------------------------------

// Points of a plot or an area: the caller's arrays in place, or one block of
// the graph's own (x in the first half, y in the second).
struct GraphPoints {
    uint32_t owned = 0;  // the copy flag the data came with; non-zero: block is ours
    uint32_t count = 0;
    double* x = nullptr;
    double* y = nullptr;
    std::unique_ptr<double[]> block;

    void Clear() {
        block.reset();
        owned = 0;
        count = 0;
        x = y = nullptr;
    }
    bool Has() const { return count > 0 && x && y; }
};

struct GraphPlot {
    uint32_t id = 0;
    int32_t visible = 1;
    int32_t legendExclude = 0;
    GraphPoints points;
    wchar_t name[256] = {};
    int32_t lineStyle = PS_SOLID;
    COLORREF lineColor = 0xFF0000;
    double lineWidth = 0.6;
    int32_t markerCode = 1;
    COLORREF markerLine = 0xFF0000;
    COLORREF markerFill = 0xFF0000;
    double markerSize = 4.0;
    ScaleOffset scale{1.0, 0.0, 1.0, 0.0};
    uint32_t userValue = 0;
    uint32_t drawnCount = 0;  // points from the first already in the picture
    int32_t highlight = 0;
    // The points a dense line was last drawn through whole in the memory
    // picture, the few per pixel column that set the same pixels as all:
    // what the line covered there is worked out from them.
    bool lineReduced = false;
    std::vector<double> lineX, lineY;
    // Set by a whole drawing in the memory picture whose markers would
    // smear into the line, so that only the first inside was drawn: its
    // index (none: UINT32_MAX). What the markers covered is that one.
    bool markerFirstOnly = false;
    uint32_t markerDrawn = UINT32_MAX;
};

struct GraphText {
    uint32_t id = 0;
    int32_t visible = 1;
    int32_t flags = 0;
    double x = 0.0;
    double y = 10.0;
    std::optional<std::wstring> text;
    COLORREF color = 0;
    int32_t align = 0;
    FontSpec font = VSL_Font(14, FW_NORMAL, 0);
    int32_t lineStyle = PS_NULL;
    COLORREF lineColor = 0;
    double lineWidth = 0.0;
    int32_t xOffset = 0;
    int32_t yOffset = 0;
    uint32_t userValue = 0;
    int32_t drawn = 0;
};

struct GraphLine {
    uint32_t id = 0;
    int32_t visible = 1;
    double x = 0.0;
    double y = 10.0;
    int32_t ticksY = 1;
    int32_t ticksX = 1;
    int32_t hStyle = PS_SOLID;
    COLORREF hColor = 0;
    double hWidth = 0.6;
    int32_t vStyle = PS_SOLID;
    COLORREF vColor = 0;
    double vWidth = 0.6;
    uint32_t markerShapes = VSLMS_HBAR | VSLMS_VBAR;
    int32_t markerStyle = PS_SOLID;
    COLORREF markerColor = 0;
    double markerWidth = 1.0;
    double markerSize = 5.0;
    uint32_t userValue = 0;
    int32_t drawn = 0;
};

struct GraphMark {
    uint32_t id = 0;
    int32_t visible = 1;
    int32_t verticalLabel = 0;
    wchar_t label[128] = {};
    double position = 0.0;
    double relHeight = 0.75;
    int32_t lineStyle = PS_SOLID;
    COLORREF lineColor = 0;
    double lineWidth = 0.6;
    int32_t flagSize = 3;
    uint32_t userValue = 0;
    int32_t stripShown = 0;
    uint32_t stripStyle = BS_SOLID;
    COLORREF stripColor = 0;
    ULONG_PTR stripHatch = 0;
    double stripStart = 0.0;
    double stripEnd = 0.0;
    int32_t stripHeight = -100;
    int32_t drawn = 0;  // bit 0 strip, bit 1 line and flag
};

struct GraphArea {
    uint32_t id = 0;
    int32_t visible = 1;
    int32_t noReduce = 0;
    int32_t kind = VSLGK_POLYGON;
    int32_t penStyle = PS_SOLID;
    COLORREF penColor = 0;
    double penWidth = 0.6;
    uint32_t brushStyle = BS_SOLID;
    COLORREF brushColor = 0;
    ULONG_PTR brushHatch = 0;
    GraphPoints points;
    double baseStartY = 0, baseEndY = 0, startX = 0, startY = 0, endX = 0, endY = 0;
    ScaleOffset scale{1.0, 0.0, 1.0, 0.0};
    uint32_t userValue = 0;
    int32_t drawn = 0;
};

// ---- Axes -----------------------------------------------------------------------------------------

struct GraphTicks {
    std::vector<double> values;        // display units
    std::vector<std::wstring> labels;  // one per value
    uint16_t Count() const { return static_cast<uint16_t>(values.size()); }
    void Clear() {
        values.clear();
        labels.clear();
    }
};

struct GraphAxis {
    int32_t numKind = 2;
    double min = 0.0;
    double max = 100.0;
    int32_t visible = 1;
    int32_t labelVisible = 1;
    std::optional<std::wstring> label;
    COLORREF labelColor = 0;
    FontSpec labelFont{};
    int32_t grid = 1;
    COLORREF color = 0;  // numbers, tick marks and the frame edges along this axis
    COLORREF gridColor = 0;
    FontSpec numFont = VSL_Font(12, FW_NORMAL, 0);
    wchar_t format[100] = L"%g";
    GraphNumProc numProc = nullptr;
    LPARAM numProcData = 0;
    int32_t tickMode = 0;  // non-zero: the layout keeps the tick list
    GraphTicks ticks;
    // Measured by the layout.
    SIZE labelBox{};
    int labelOffset = 0;  // the text's distance from the box's top (x) or left (y) edge
    SIZE numBox{};        // widest and highest tick label
};

// The objects of one family in drawing order. A copy of the state (output
// to other devices) starts without objects: it borrows the window's for the
// time it paints.
template <class T>
struct GraphObjectList : std::vector<std::unique_ptr<T>> {
    GraphObjectList() = default;
    GraphObjectList(const GraphObjectList&) {}
    GraphObjectList& operator=(const GraphObjectList&) { return *this; }
    GraphObjectList(GraphObjectList&&) = default;
    GraphObjectList& operator=(GraphObjectList&&) = default;
};

// ---- What lies under the objects ----------------------------------------------------------------

// What a whole redraw draws before the objects (frame, backgrounds, axes,
// their numbers and labels) depends on these alone.
struct GraphUnderlayAxis {
    int32_t visible = 0, labelVisible = 0, grid = 0;
    std::optional<std::wstring> label;
    COLORREF labelColor = 0, color = 0, gridColor = 0;
    FontSpec labelFont{}, numFont{};
    std::vector<double> values;
    std::vector<std::wstring> labels;
    SIZE numBox{};
    int labelOffset = 0;
};
struct GraphUnderlayKey {
    RECT plot{}, legendBox{}, titleBox{};
    int32_t left = 0, top = 0, width = 0, height = 0, inset = 0, margin = 0, legendLeft = 0;
    int32_t monochrome = 0, disabled = 0, border = 0, titleVisible = 0, titleOffset = 0, dpi = 0;
    bool legendShown = false;
    COLORREF borderColor = 0, bkColor = 0, areaColor = 0, titleColor = 0;
    double frameWidth = 0;
    std::optional<std::wstring> title;
    FontSpec titleFont{};
    GraphUnderlayAxis x, y;
    double ranges[4] = {};
};

// A graph redrawn whole scan after scan keeps the picture of what lies
// under its objects while that stays the same, and puts back only the
// pixels its objects covered before drawing them again: the fill of the
// whole picture and the axes are not paid per scan, and only what the
// objects covered goes to the window. A copy of the state (output to other
// devices) keeps none of it.
struct GraphUnderlay {
    GraphUnderlay() = default;
    GraphUnderlay(const GraphUnderlay&) {}
    GraphUnderlay& operator=(const GraphUnderlay&) { return *this; }
    bool active = false;  // the window's own state
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ oldBitmap = nullptr;
    bool keyKnown = false;  // key: of the last whole redraw
    GraphUnderlayKey key;
    bool held = false;           // the bitmap holds the picture under the objects for key
    bool coverageKnown = false;  // the memory picture is that picture with its objects inside covered
    std::vector<RECT> covered;
    HRGN coveredRgn = nullptr;  // covered as a region, once made (owned)
};

// ---- The control ---------------------------------------------------------------------------------

struct GraphState {
    HWND hwnd = nullptr;
    // Painting rectangle (left, top, width, height; for a window 0, 0 and
    // the client size).
    int32_t left = 0, top = 0, width = 0, height = 0;
    int32_t focus = 0;
    int32_t monochrome = 0;
    HDC memDC = nullptr;
    HBITMAP memBitmap = nullptr;
    // A graph redrawn whole paint after paint (a scan a paint) is drawn
    // straight into its window: the memory picture then lags behind and is
    // drawn again whole before anything else uses it.
    bool memBehind = false;
    bool lastPaintWhole = false;
    uint32_t update = VSLGU_ALL;
    int32_t disabled = 0;
    int32_t layoutResult = 0;
    int32_t mouseX = 0, mouseY = 0;
    double mouseDataX = 0.0, mouseDataY = 0.0;

    // Frame.
    int32_t border = 1;
    COLORREF borderColor = 0x000000;
    COLORREF bkColor = 0xFFFFFF;
    int32_t margin = 2;
    double frameWidth = 0.6;

    // Title.
    int32_t titleVisible = 1;
    std::optional<std::wstring> title;
    COLORREF titleColor = 0;
    FontSpec titleFont = VSL_Font(14, FW_BOLD, 0);
    RECT titleBox{};
    int titleOffset = 0;

    GraphAxis x, y;

    // Plot area, its inset from the y numbers and the width of their column.
    RECT plot{};
    int inset = 0;
    int yNumWidth = 0;
    COLORREF areaColor = 0xFFFFFF;
    int32_t frameCursor = 0;

    // Legend.
    int32_t legend = 1;
    int32_t legendPos = -1;
    COLORREF legendColor = 0;
    COLORREF legendBkColor = 0xFFFFFF;
    FontSpec legendFont = VSL_Font(12, FW_NORMAL, 0);
    int legendRowHeight = 0;
    RECT legendBox{};
    RECT legendInPicture{};  // the box the legend was last drawn into the memory picture at
    int legendLeft = 0, legendBottom = 0, legendRight = 0;

    FontSpec markFont = VSL_Font(14, FW_NORMAL, 0);

    GraphObjectList<GraphPlot> plots;
    GraphObjectList<GraphText> texts;
    GraphObjectList<GraphLine> lines;
    GraphObjectList<GraphMark> marks;
    GraphObjectList<GraphArea> areas;

    int32_t noReduce = 0;
    uint32_t userValue = 0;
    ScaleOffset display{1.0, 0.0, 1.0, 0.0};

    // Zoom.
    int32_t zoomFrame = 0;
    GraphPen zoomPen{PS_DASHDOTDOT, 0x808080, 0.6};
    double minXSpan = 0.00001;
    double minYSpan = 0.00001;
    double zoomX1 = 0, zoomY1 = 0, zoomX2 = 0, zoomY2 = 0;
    int32_t zoomFrameText = 0;
    FontSpec zoomFrameFont = VSL_Font(12, FW_NORMAL, 0);
    int32_t noDblClkReset = 0;
    uint32_t zoomMargins = 0x00320000;
    uint32_t zoomActive = 0;
    int32_t zoomPx1 = 0, zoomPy1 = 0, zoomPx2 = 0, zoomPy2 = 0;

    // Cursor read-out.
    int32_t cursorText = 0;
    COLORREF cursorColor = 0;
    wchar_t cursorFormat[100] = L"%.4lg; %.4lg";
    FontSpec cursorFont = VSL_Font(12, FW_NORMAL, 0);
    GraphCursorProc cursorProc = nullptr;
    LPARAM cursorProcData = 0;

    GraphOverlay overlay{};
    GraphCursorSpec cursor{};
    GraphUnderlay underlay;
    RECT readoutBox{};  // where the cursor's read-out was last drawn on the window
    // The read-out's measured size, kept while its text, its font and the
    // DC's resolution and mapping stay the same: a live graph places the
    // read-out twice a scan and its text changes only with the mouse.
    struct ReadoutMeasure {
        bool known = false;
        wchar_t text[100]{};
        FontSpec font{};
        int dpiX = 0, dpiY = 0, mapMode = 0;
        TextBox box{};
    };
    mutable ReadoutMeasure readoutMeasure;
    // The read-out as it would be drawn: its text, font, colours and box.
    struct ReadoutLook {
        wchar_t text[100]{};
        FontSpec font{};
        COLORREF color = 0, back = 0;
        RECT box{};
    };
    // What the window shows of the read-out: `whole` when the last paint
    // that drew all of its box drew `look` and no paint since drew a part
    // of it otherwise; `reach` holds every box drawn into since.
    struct ReadoutShown {
        bool whole = false;
        ReadoutLook look;
        RECT reach{};
    };
    ReadoutShown readoutShown;
};

// ---- graph.cpp ---------------------------------------------------------------------------------------
// Sends the graph's WM_NOTIFY (with VSLS_NOTIFY; mouse moves need
// VSLS_NOTIFYMOVE too) carrying the state's zoom values.
LRESULT GRAPH_Notify(HWND hwnd, int code, int x, int y, int extra, const GraphState* state);

// ---- graph_objects.cpp ---------------------------------------------------------------------------
// The handlers of the five object families (message offset 0 to 5 from the
// family's base) and the object lookups.
LRESULT GRAPH_ObjectMessage(GraphState* s, UINT msg, WPARAM wParam, LPARAM lParam, bool* handled);
uint32_t GRAPH_GetObject(const GraphState* s, WPARAM family, LPARAM index);
LRESULT GRAPH_FindObject(const GraphState* s, WPARAM family, LPARAM id);
void GRAPH_Clear(GraphState* s);
// A plot's points from a data record (copy or in place): 0, 14.
int GRAPH_SetPoints(GraphPoints* points, uint32_t copy, uint32_t count, const double* x, const double* y);
// What the picture holds of the objects: each plot's drawn points and the
// drawn flags of the texts, lines, marks and areas, in that order.
struct GraphDrawn {
    std::vector<uint32_t> plotCounts;
    std::vector<int32_t> flags;
};
GraphDrawn GRAPH_TakeDrawn(const GraphState* s);
void GRAPH_PutDrawn(GraphState* s, const GraphDrawn& drawn);
// True when a text, line, mark or area has been drawn (or undone) since.
bool GRAPH_OthersDrawnSince(const GraphState* s, const GraphDrawn& drawn);
// The legend is drawn: asked for, with an entry, and with room.
bool GRAPH_LegendShown(const GraphState* s);

// ---- graph_layout.cpp ---------------------------------------------------------------------------------
int GRAPH_Layout(HDC dc, GraphState* s);
int GRAPH_DataRange(const GraphState* s, int axis, double* min, double* max);
int GRAPH_AutoScale(GraphState* s, uint32_t axes, uint32_t xMargin, uint32_t yMargin);
int GRAPH_SetRange(GraphState* s, uint32_t flags, double a, double b);
double GRAPH_NiceStep(double raw);
int32_t GRAPH_StepDecimals(double step);
bool GRAPH_IsHuge(double value);
bool GRAPH_PixelToData(const GraphState* s, int px, int py, double* x, double* y);
// The text of an axis number by the axis's kind, format and callback.
std::wstring GRAPH_FormatNumber(const GraphAxis& axis, double value);
// Display ranges of the axes.
struct GraphRanges {
    double xMin, xMax, yMin, yMax;
};
GraphRanges GRAPH_DisplayRanges(const GraphState* s);
// A double to int without overflow: clamped to about ±2^30, NaN to the low end.
// Inline, as the two below: a dense plot asks them for every point.
inline int GRAPH_ToInt(double v) {
    constexpr double kFar = 1e9;
    if (!(v >= -kFar)) return static_cast<int>(-kFar);
    if (v > kFar) return static_cast<int>(kFar);
    return static_cast<int>(v);
}
// Display units to pixels of the plot rectangle (add 0.5, truncate).
inline int GRAPH_XToPixel(const RECT& plot, const GraphRanges& r, double x) {
    return plot.left + GRAPH_ToInt((x - r.xMin) * (plot.right - plot.left) / (r.xMax - r.xMin) + 0.5);
}
inline int GRAPH_YToPixel(const RECT& plot, const GraphRanges& r, double y) {
    return plot.bottom - GRAPH_ToInt((y - r.yMin) * (plot.bottom - plot.top) / (r.yMax - r.yMin) + 0.5);
}

// A caller's text into a fixed field of the graph's records: cut to fit and
// ended right after the copy. (The library links no program code, so this is
// its own bounded copy, the one for all its fields.)
template <size_t N>
void GRAPH_CopyCut(wchar_t (&to)[N], const wchar_t* from) {
    size_t n = 0;
    for (; from && n < N - 1 && from[n]; ++n) to[n] = from[n];
    to[n] = 0;
}

// ---- graph_reduce.cpp ---------------------------------------------------------------------------------
int GRAPH_ReduceMinMax(uint32_t n, const double* x, const double* y, uint32_t* columns, double** xOut,
                       double** yOut);
int GRAPH_ToPixels(uint32_t n, const double* x, const double* y, const ScaleOffset* transform, const RECT* rect,
                   uint32_t* capacity, uint32_t* count, POINT** points, bool polygon);
// The plot's line through points [first, last], cut at the display
// ranges, in the DC's current pen. A thin solid pen on a picture draws its
// runs in one call (a copy pen each pixel once), with the same pixels.
void GRAPH_DrawPlotLine(HDC dc, const ScaleOffset* transform, const RECT* plot, uint32_t first, uint32_t last,
                        const double* x, const double* y, double xMin, double xMax, double yMin, double yMax);
// The same line as a MoveToEx and a line a point, as it is drawn where its
// runs may not go out together (printers, metafiles, wide or styled pens).
void GRAPH_DrawPlotLineEach(HDC dc, const ScaleOffset* transform, const RECT* plot, uint32_t first, uint32_t last,
                            const double* x, const double* y, double xMin, double xMax, double yMin, double yMax);
// The points of [first, last] whose line GRAPH_DrawPlotLine draws with
// exactly the pixels of the line through all of them, far fewer when the
// points are denser than the pixels: of each run of points inside the
// ranges on one pixel column, its first, lowest, highest and last point.
// Data values out, as they came in; 0, 6, 14.
int GRAPH_ReducePlotLine(const ScaleOffset* transform, const RECT* plot, uint32_t first, uint32_t last,
                         const double* x, const double* y, double xMin, double xMax, double yMin, double yMax,
                         std::vector<double>* xOut, std::vector<double>* yOut);
// Completes the polygon of an area of kind 1, 2 or 3 (closing points
// through the transform) and clips it to the rectangle; 0, 6, 14.
int GRAPH_CloseArea(const GraphArea* area, const ScaleOffset* transform, const RECT* rect,
                    std::vector<POINT>* polygon);
int32_t GRAPH_FindIndex(uint32_t n, int32_t start, const double* x, double value);
void GRAPH_MinMax(uint32_t n, const double* values, double* min, double* max);
// Free a block from the reduction or the pixel routine.
void GRAPH_Free(void* block);

// The off-screen bitmap at the graph's size, made on first use after a
// resize; false when it cannot be made.
bool GRAPH_EnsureBitmap(GraphState* s);

// ---- graph_paint.cpp ----------------------------------------------------------------------------------
int GRAPH_OnPaint(HWND hwnd, GraphState* s);
int GRAPH_Paint(HDC dc, GraphState* s, int left, int top, int right, int bottom);
// With only VSLGU_NEWOBJECTS due and a picture to add to, draws the new
// objects into the picture at once and gives back the rectangle that
// changed (all of the picture when it cannot tell; empty when nothing did);
// false, drawing nothing, otherwise.
bool GRAPH_PaintNewObjects(GraphState* s, RECT* changed);

// ---- graph_underlay.cpp ------------------------------------------------------------------------------
// Called by the paint of the memory picture (dc is s->memDC, all of the
// graph): after the frame, backgrounds and axes, and after the objects;
// whole says the paint drew everything afresh.
void GRAPH_UnderlayDrawn(GraphState* s, bool whole);
void GRAPH_ObjectsDrawn(GraphState* s, bool whole);
// Before a whole redraw straight into the window: true when the memory
// picture should take it instead, as it would now keep what lies under the
// objects (the same as at the last whole redraw).
bool GRAPH_UnderlayWanted(GraphState* s);
// With a whole redraw due and the picture under the objects kept: puts back
// the pixels the objects covered, draws the objects into the memory picture
// and gives the region that may have changed (the caller deletes it); false,
// drawing nothing, otherwise.
bool GRAPH_PaintOverUnderlay(GraphState* s, HRGN* changed);
void GRAPH_FreeUnderlay(GraphState* s);
// The union of rectangles as a region handle (the caller deletes it).
HRGN GRAPH_RegionOf(const std::vector<RECT>& rects);

// ---- graph_mouse.cpp ---------------------------------------------------------------------------------
void GRAPH_MouseEvent(GraphState* s, UINT msg, WPARAM wParam, int x, int y);
// Draws the caller's overlay, the zoom frame and the read-out on the window
// (on dc, the window's paint DC, when given).
// `painted`, the paint's update region when dc is the paint's: a read-out
// outside it is left as the window shows it.
void GRAPH_DrawOverlay(GraphState* s, HDC dc = nullptr, HRGN painted = nullptr);
GraphOverlayInfo GRAPH_OverlayInfo(const GraphState* s);
// The pixels the cursor's read-out takes, as it would be drawn now.
RECT GRAPH_ReadoutBox(const GraphState* s, HDC dc);
// Whether the window may show the read-out otherwise than it would be drawn
// now, and the boxes to show again then: where it was drawn, where it goes.
bool GRAPH_ReadoutStale(const GraphState* s, HDC dc, RECT* was, RECT* now);
// VSLM_GRAPH_HITTEST(SCREEN): point is two i32, client or screen.
LRESULT GRAPH_HitTest(GraphState* s, HWND hwnd, const int32_t* point, LPARAM region, bool screen);
// The notification code of a mouse message, 0 for others.
int GRAPH_MouseNotifyCode(UINT msg);

// ---- graph_output.cpp --------------------------------------------------------------------------------
// Paints a copy of the state onto another device (the window stays as it is).
int GRAPH_PaintToDC(HDC dc, GraphState* s, const GraphInfo* info, int printColours, int freshTicks);
// The painting's result; 6 when the metafile cannot be made; the save's
// error (112 disk full, 29 another write error) when the picture could not
// be written, and then no handle is given.
int GRAPH_ExportEmf(GraphState* s, const wchar_t* fileName, const wchar_t* description, int printColours,
                    int freshTicks, const GraphInfo* info, HENHMETAFILE* result);
// Black on white for printing: bit 0x1 frame, axes, legend; 0x2 plots; 0x4
// texts; 0x8 line objects.
void GRAPH_SetPrintColours(GraphState* s, uint32_t bits);
// graph.cpp: applies the masked groups of a settings record.
LRESULT GRAPH_ApplyInfo(GraphState* s, const GraphInfo* info);
