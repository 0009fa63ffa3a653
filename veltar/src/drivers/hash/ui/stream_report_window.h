// The device report window that the family's stream detectors share: the
// stored-record document in a read-only rich edit above a row of buttons,
// saved as RTF where the user says. Each unit keeps its own window
// procedure, since they refresh the document differently.
#pragma once

#include "devices/driver_registry.h"

struct DeviceContext;
struct ItemList;
struct StrBufW;

#if VELTAR_DRIVER_PAGES
enum : int { HASH_REPORT_REFRESH = 11, HASH_REPORT_AUTO = 12, HASH_REPORT_SAVE = 13, HASH_REPORT_EDIT = 20 };

// WM_INITDIALOG: the edit, "Refresh" (focused), "Auto refresh" (shown as
// the unit's own window shows it, disabled), "Save to file" and "Close";
// the window moved to the desktop's top right.
void HASH_CreateReportControls(HWND w);
// WM_SIZE: the edit over the client area, the buttons along its bottom.
void HASH_LayOutReport(HWND w);
// The document of the list into the edit; nothing without a list or when
// building fails.
void HASH_ShowReport(HWND w, DeviceContext* dev, ItemList* list, int (*build)(DeviceContext*, StrBufW*, ItemList*));
// "Save to file": the name proposed from the device name and serial number,
// the document saved by save; a failure is told under helpKey.
void HASH_SaveReportAs(HWND w, DeviceContext* dev, int (*save)(DeviceContext*, const wchar_t*),
                       const wchar_t* helpKey);
#endif
