// What the P6000 and PP03C-G pages share: a titled group of record
// controls, the start-up and stop groups, enabling one control and the
// answer of a page that handled a framework request.
#pragma once

#include <initializer_list>

#include "devices/device_context.h"
#include "devices/ui/settings_pages.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"

namespace pumppage {

// A group box of `rows` cells at (column, row) holding records one a row.
inline void Group(HWND page, DeviceContext* dev, const wchar_t* caption, int column, int row, int rows, int id,
                  std::initializer_list<int> records) {
    DUI_CreateGroupBox(page, TR_TranslateDevText(caption), column, row, 1, rows, id);
    int r = row;
    for (int i : records)
        DUI_CreateParamControl(page, i, dev, 0, nullptr, static_cast<uint32_t>(column), static_cast<uint32_t>(r++));
}

// "Start-up parameters" in the first column, "Stop parameters" in the second.
inline void StartStopGroups(HWND page, DeviceContext* dev, std::initializer_list<int> start,
                            std::initializer_list<int> stop) {
    Group(page, dev, L"Start-up parameters", 0, 0, static_cast<int>(start.size()), 4000, start);
    Group(page, dev, L"Stop parameters", 1, 0, static_cast<int>(stop.size()), 4025, stop);
}

inline void Enable(HWND page, int id, bool on) {
    if (HWND c = GetDlgItem(page, id)) EnableWindow(c, on ? TRUE : FALSE);
}

// A dialog procedure's "handled" for a request whose answer is read back.
inline INT_PTR Handled(HWND page) {
    SetWindowLongPtrW(page, DWLP_MSGRESULT, 1);
    return TRUE;
}

}  // namespace pumppage
