// What the first-generation modules' on-line panels share: the 64-bit bit
// set a record holds, and a panel text set with its read result (grey when
// the read failed) only when it changed; what a panel does when it is
// enabled again and when it goes.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "drivers/frame_a/module_decls.h"
#include "platform/core/winuser.h"

// The two words of a DVT_BLOB record of at least 8 bytes; zeros otherwise.
const uint32_t* DLA_RecordBits(const DeviceContext* dev, int index);
#if VELTAR_DRIVER_PAGES
void DLA_SetPanelText(HWND control, const wchar_t* text, uint32_t status);
// OCM_ENABLE: the common body, then the controls in keep usable even while
// a run disables the rest; the body's result, 1 when it had none.
LRESULT DLA_EnablePanel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, DeviceContext* dev,
                        std::initializer_list<int> keep);
// WM_DESTROY: the panel's record freed and its user data cleared, so a late
// message finds no record.
template <typename Record>
void DLA_DropPanelRecord(HWND panel, Record* rec) {
    delete rec;
    SetWindowLongPtrW(panel, GWLP_USERDATA, 0);
}
#endif
