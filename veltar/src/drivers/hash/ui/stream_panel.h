// The on-line panel that the family's internal streaming devices share: a
// command byte sent raw by the panel's only action, with the operation box,
// both kept enabled while the panel is otherwise disabled, beside two
// readings that the reader thread keeps and the panel only shows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;

struct HashBytePanel {
    int commandByte;            // the record of the byte
    int readings[2];            // the records shown at each tick
    uint32_t readingRows[2];    // their rows in the right column
    int measureRows;            // the height of "Measure parameters"
    int (*action)(DeviceContext* dev, int index);
};

#if VELTAR_DRIVER_PAGES
// WM_INITDIALOG: the two groups with their controls.
void HASH_CreateBytePanel(HWND panel, DeviceContext* dev, const HashBytePanel& layout);
// WM_TIMER (the readings refreshed while visible), WM_COMMAND (the "Set"
// button stores the edited byte, then posts the chosen action; the byte's
// own edit is ignored) and WM_DESTROY; true when the message was handled.
bool HASH_BytePanelMessage(HWND panel, UINT message, WPARAM wParam, DeviceContext* dev, const HashBytePanel& layout);

// The control's text set only when it shows another, so that a tick that
// changes nothing does not repaint it.
void HASH_SetTextWhenDiffers(HWND control, const wchar_t* text);
// A fault set of the record (bytes long, eight at the most) shown decoded
// by show, captioned with the title and the serial number; nothing while
// the record holds fewer bytes.
void HASH_ShowFaultSet(HWND panel, DeviceContext* dev, int record, size_t bytes, const wchar_t* title,
                       const wchar_t* (*text)(uint32_t),
                       int (*show)(HWND, const uint8_t*, size_t, const wchar_t*, const wchar_t* (*)(uint32_t)));
#endif
