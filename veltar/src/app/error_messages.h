// How the station reports problems: a message box for an error code, a box
// for a failed device, the "Device error" window, the low-space warning,
// the stop confirmation and the About box.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct DeviceList;
struct ProgramSettings;

#define DEWM_ADDLINE (WM_USER + 21)  // lParam: the line (wide text)

#define IDD_STOPCONFIRM 3091
#define IDD_SPACEWARNING 3100
#define IDD_DEVICEERROR 3105

#define APP_ERROR_FATAL 10000

// Shows the text of an error code (MB_ICONERROR); the box's result. Code 0
// shows nothing; code 10000 ends the process.
int APP_ShowErrorMessage(HWND owner, int32_t code, const wchar_t* arg, long max);
// The same with a number as the argument (station numbers).
int APP_ShowErrorNumber(HWND owner, int32_t code, long arg, long max);
// The text of a code as APP_ShowErrorMessage builds it (128 characters);
// the caption is stored in caption (64 characters) when given.
int APP_FormatErrorMessage(int32_t code, const wchar_t* arg, long number, long max, wchar_t* text,
                           wchar_t* caption);

// A device's initiation error: the box's result, or 0 when the code names no
// device of the list.
int APP_ShowDeviceError(const wchar_t* textTemplate, const wchar_t* caption, uint32_t code, DeviceList* devices,
                        UINT type);
// A new heap text with every placeholder replaced: 0, 14 or 6.
int APP_ReplaceAll(const wchar_t* text, const wchar_t* placeholder, const wchar_t* replacement, wchar_t** out);

INT_PTR CALLBACK APP_DeviceErrorDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK APP_SpaceWarningDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK APP_StopConfirmDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// 1 when the backup volume has at least the quota free (or cannot be read).
int APP_CheckBackupSpace(ProgramSettings* settings);
// "%.1f MB", or GB above 1000: 1 (0 without a buffer).
int APP_FormatMegabytes(wchar_t* buffer, double mib);
void APP_ShowAbout(HWND owner);
