// What the refractive-index and fluorescence detectors' panels share: a
// control's text replaced only when it differs, so a poll tick that brings
// nothing new does not make the control flicker; and the start-up/stop page
// of a detector whose heater is all it sets at start and stop.
#pragma once

#include "platform/gui/winuser_dlg.h"

struct DeviceContext;

void MET_SetTextWhenDiffers(HWND control, const wchar_t* text);

// "Start-up parameters" with the initial heat record and "Stop parameters"
// with the final one; dev is the page's own (one page of its kind is open at
// a time), kept from WM_INITDIALOG.
INT_PTR MET_HeatStartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext*& dev,
                                  int initialHeat, int finalHeat);
