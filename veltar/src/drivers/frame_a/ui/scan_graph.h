// The look the drivers' scan windows give their graph: no border, the
// dialog's face around a white plotting area, no title, labelled axes, the
// zoom frame with its margins. What differs from one window to the next is
// the style's fields. And the picture of the graph that their exports save,
// and the box that tells an export the user chose that was not written.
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

// Writes the graph's picture into path as an enhanced metafile (in print
// colours, white backgrounds and black texts, when printColours is not 0).
// A picture that could not be written is told as DLA_TellFailedExport
// tells it. The graph's answer: 0 when the picture was written.
int DLA_SaveScanGraphPicture(HWND owner, HWND graph, const wchar_t* path, int printColours, const wchar_t* source);

// An export into path, a file the user chose, that answered result: when
// that is not 0 the file was not written, and an error box "Error exporting
// file %s." with the path, logged under source, says so: the user must not
// take the export for saved. Answers result.
int DLA_TellFailedExport(HWND owner, int result, const wchar_t* path, const wchar_t* source);
