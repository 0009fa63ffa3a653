// The device and wizard pictures as bitmaps a dialog can show; decoding is
// the headless foundation's (foundation/jpeg.h).
#pragma once

#include "foundation/jpeg.h"
#include "platform/gui/wingdi.h"

// A top-down 24-bit DIB section holding the JPEG picture at path (grey
// pictures widened to colour), or NULL on any failure; the caller deletes
// the bitmap.
HBITMAP JPG_LoadBitmap(const wchar_t* path);
