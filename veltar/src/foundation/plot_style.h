// Line and marker style of one plot: the 40-byte block that plot records,
// data files, the default-style settings and the graph control all carry.
// One type for all of them, so a style passes from the settings to a plot
// and on to the control without being copied field by field.
//
// Fixed layout without pointers, every field at the offset it has in files
// (little-endian):
//   0 i32 line style, 4 u32 reserved (kept as found), 8 double line width,
//   16 u32 line colour, 20 i32 point style (marker code, 0 none),
//   24 u32 point border colour, 28 u32 point face colour, 32 double point size.
// Files are written field by field, never from this record's memory.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The settings' name for the same block.
using PlotStyle = GraphPlotStyle;

#define VSL_PLOTSTYLE_SIZE 40

// The style a plot has until someone gives it one: line width 0.5 and point
// size 1.0, everything else zero.
inline GraphPlotStyle VSL_DefaultPlotStyle() {
    GraphPlotStyle style{};
    style.lineWidth = 0.5;
    style.pointSize = 1.0;
    return style;
}
