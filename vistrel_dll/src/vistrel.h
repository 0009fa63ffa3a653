// Exports of the custom controls library: the message numbers, family codes
// and records that the main program exchanges with the library's window
// classes. Only the parts that the program's model already uses are here so
// far; the library itself grows behind this header.
//
// Nothing in this header needs the library at link time: it holds constants
// and plain records only, so the model and its tests build without it.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Graph control: messages ------------------------------------------------------------
// Object ids handed out by the graph are 32-bit numbers, never pointers, so
// a plot's id fits the u32 that measured-data records keep for it.
#define VSLM_GRAPH_REDRAW 1041          // wParam: update flags to add
#define VSLM_GRAPH_CLEAR 1042
#define VSLM_GRAPH_GETPLOTCOUNT 1045
#define VSLM_GRAPH_INSERTPLOT 1046      // wParam index (-1 appends), lParam attribute record
#define VSLM_GRAPH_DELETEPLOTS 1047     // wParam first index, lParam count (-1: all from there)
#define VSLM_GRAPH_SETPLOT 1048
#define VSLM_GRAPH_GETPLOT 1049
#define VSLM_GRAPH_SETPLOTDATA 1050     // wParam plot index, lParam GraphPlotData*
#define VSLM_GRAPH_GETOBJECT 1115       // wParam family, lParam index -> object id, 0 when none
#define VSLM_GRAPH_FINDOBJECT 1116      // wParam family, lParam object id -> index, -1 when absent

// Object families (wParam of VSLM_GRAPH_GETOBJECT and VSLM_GRAPH_FINDOBJECT).
#define VSLGO_PLOT 1
#define VSLGO_TEXT 2
#define VSLGO_LINE 3
#define VSLGO_MARK 4
#define VSLGO_AREA 5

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

// ---- Plot style block ---------------------------------------------------------------------
// Line and marker style of one plot: the 40-byte block that plot records,
// data files and the default-style settings carry. Fixed layout without
// pointers, every field at the offset it has in files (little-endian):
//   0 i32 line style, 4 u32 reserved (kept as found), 8 double line width,
//   16 u32 line colour, 20 i32 point style (marker code, 0 none),
//   24 u32 point border colour, 28 u32 point face colour, 32 double point size.
// Files are written field by field, never from this record's memory.
struct GraphPlotStyle {
    int32_t lineStyle;
    uint32_t reserved;
    double lineWidth;
    uint32_t lineColor;    // COLORREF 0x00BBGGRR
    int32_t pointStyle;
    uint32_t pointBorder;  // COLORREF
    uint32_t pointFace;    // COLORREF
    double pointSize;
};
static_assert(sizeof(GraphPlotStyle) == 40, "the plot style block is 40 bytes");
static_assert(offsetof(GraphPlotStyle, lineWidth) == 8 && offsetof(GraphPlotStyle, lineColor) == 16 &&
                  offsetof(GraphPlotStyle, pointStyle) == 20 && offsetof(GraphPlotStyle, pointBorder) == 24 &&
                  offsetof(GraphPlotStyle, pointFace) == 28 && offsetof(GraphPlotStyle, pointSize) == 32,
              "plot style fields sit at their file offsets");

#define VSL_PLOTSTYLE_SIZE 40

// The style a plot has until someone gives it one: line width 0.5 and point
// size 1.0, everything else zero.
inline GraphPlotStyle VSL_DefaultPlotStyle() {
    GraphPlotStyle style{};
    style.lineWidth = 0.5;
    style.pointSize = 1.0;
    return style;
}
