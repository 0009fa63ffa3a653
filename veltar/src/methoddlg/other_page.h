// The "Other" page of the method settings dialog: devices initialised at
// start-up, the background plot (chosen through datawin/plot_choice.h).
#pragma once

#include "platform/gui/winuser_dlg.h"

// Shows the legend of the chosen plot.
#define MDLM_PLOTLEGEND (WM_USER + 1005)

// Template 2070, lParam = the working copy's OthersSettings.
INT_PTR CALLBACK MDL_OtherPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
