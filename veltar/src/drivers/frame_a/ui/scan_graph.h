// The look the drivers' scan windows give their graph: no border, the
// dialog's face around a white plotting area, no title, labelled axes, the
// zoom frame with its margins. What differs from one window to the next is
// the style's fields. And the picture of the graph that their exports save,
// and the box that tells an export the user chose that was not written.
#pragma once

#include <functional>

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
// colours, white backgrounds and black texts, when printColours is not 0),
// through DLA_Export. The graph's answer: 0 when the picture was written.
int DLA_SaveScanGraphPicture(HWND owner, HWND graph, const wchar_t* path, int printColours, const wchar_t* source);

// Runs an export into path, a file the user chose: write writes it and
// answers 0 or a Windows error number. When the file was not written an
// error box "Error exporting file %s." with the path, logged under source,
// says so (the user must not take the export for saved), with the system's
// reason on its second line: the error the write left as the thread's last
// error, else its answer. Answers write's answer.
int DLA_Export(HWND owner, const wchar_t* path, const wchar_t* source, const std::function<int()>& write);
