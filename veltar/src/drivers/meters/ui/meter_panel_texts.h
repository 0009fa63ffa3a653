// What the refractive-index and fluorescence detectors' panels share: a
// control's text replaced only when it differs, so a poll tick that brings
// nothing new does not make the control flicker.
#pragma once

#include "platform/gui/winuser_dlg.h"

void MET_SetTextWhenDiffers(HWND control, const wchar_t* text);
