// The look the drivers' scan windows give their graph: no border, the
// dialog's face around a white plotting area, no title, labelled axes, the
// zoom frame with its margins. What differs from one window to the next is
// the style's fields.
#pragma once

#include "drivers/frame_a/module_decls.h"

struct DLA_ScanGraphStyle {
    const wchar_t* xLabel;  // set as given (the caller translates)
    const wchar_t* yLabel;  // null: the graph's own
    int legend = 0;
    int legendPos = -1;  // -1: the graph's own
    int xGrid = 0;
    int yGrid = 0;
    bool noMargin = false;   // the plotting area to the graph's edges
    bool cursorText = true;  // the cursor's value beside it
};

void DLA_StyleScanGraph(HWND graph, const DLA_ScanGraphStyle& style);
