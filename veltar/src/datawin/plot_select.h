// Graph and signal-panel helpers of the data tools that the main window
// uses too: colours and visibility from the settings, box and font heights,
// axis titles and a child-repaint callback.
#pragma once

#include "platform/core/winuser.h"
#include "platform/gui/wingdi.h"

struct ProgramSettings;

int PSEL_ApplyGraphColors(HWND graph, const ProgramSettings* settings, COLORREF base, double ratio);
int PSEL_ApplyPanelColors(HWND panel, const ProgramSettings* settings, COLORREF base, double ratio);
int PSEL_ApplyGraphVisibility(HWND graph, const ProgramSettings* settings);
// Height in pixels of one box of the signal panel for a size class (-2..4).
int PSEL_GetBoxHeight(HWND panel, int sizeClass);
// Font height in pixels for a size class (-2..4) and a graph element.
int PSEL_GetFontHeight(int sizeClass, int element);
// "%.*s [%.*s]" of the quantity (first letter upper case) and unit, or the
// translated "Absolute level" when there is no quantity. The length written.
int PSEL_FormatQuantityUnit(const wchar_t* quantity, const wchar_t* unit, wchar_t* out, int length);
// Child enumeration: invalidates the child (with its children when param is non-zero).
BOOL CALLBACK PSEL_InvalidateChildrenProc(HWND child, LPARAM param);
// Every plot's scales back to 1.0 and offsets to 0.
int PSEL_ResetPlotScales(HWND graph);
