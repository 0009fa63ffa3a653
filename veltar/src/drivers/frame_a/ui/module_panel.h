// What the first-generation modules' on-line panels share: the 64-bit bit
// set a record holds, and a panel text set with its read result (grey when
// the read failed) only when it changed.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

// The two words of a DVT_BLOB record of at least 8 bytes; zeros otherwise.
const uint32_t* DLA_RecordBits(const DeviceContext* dev, int index);
#if VELTAR_DRIVER_PAGES
void DLA_SetPanelText(HWND control, const wchar_t* text, uint32_t status);
#endif
