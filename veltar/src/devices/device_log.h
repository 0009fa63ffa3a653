// Device log lines, device file paths and the framework's identity.
//
// Every device operation that the framework posts or performs leaves one line
// in the process log while process logging is on, so that a device's traffic
// at the level of its parameters can be followed beside the communication
// log. A line (narrow UTF-8, tab-separated, ending with a line feed):
//   "hh:mm:ss.mmm dd.mm.yyyy\t<kind>\t<model> (<link text>)\t<item>\t<value>\n"
// Without a device the product name stands in the third field.
#pragma once

#include <cstdint>

struct DeviceContext;
struct HWND__;
typedef struct HWND__* HWND;

// Kinds of device-log lines, with the text written for each.
#define DLOG_INTERNAL 0       // "internal"; item: wide text
#define DLOG_INTERNALVALUE 1  // "internal"; item: wide text; value: a 32-bit code
#define DLOG_USER 2           // "user action"
#define DLOG_EXTERNAL 3       // "external"; item: wide text
#define DLOG_READ 4           // "read prop."; item: parameter index
#define DLOG_WRITE 5          // "write prop."; item: parameter index; value: ParamValue
#define DLOG_PRESET 6         // "preset prop."; item: parameter index; value: ParamValue
#define DLOG_OPERATION 7      // "make oper."; item: action index
#define DLOG_GETSIGNAL 10     // "get signal"; item: signal index

// Queues one device-log line while process logging is on. item is a wide
// text pointer (kinds 0, 1, 3) or an index (kinds 4 to 7 and 10), passed as
// a pointer-sized word. value (may be null): for kinds 5 and 6 the
// parameter's ParamValue (only the bytes its type uses are read), for kind 1
// a 32-bit code. Returns 0 (also while logging is off).
int DEV_LogOperation(DeviceContext* dev, int kind, uintptr_t item, const void* value);
// The same for a text item.
inline int DEV_LogText(DeviceContext* dev, int kind, const wchar_t* text) {
    return DEV_LogOperation(dev, kind, reinterpret_cast<uintptr_t>(text), nullptr);
}

// Keeps the folder in which device files are made (at most 260 characters,
// a '/' added when missing). The main window passes its backup folder at
// start-up, before any device exists. 1, 0 for null.
int DEV_SetLogDir(const wchar_t* folder);
const wchar_t* DEV_GetLogDir();
// A heap path "<folder><driver id>_<serial>_<file name>" (null file name:
// "dev.log"), room for 521 characters; the caller frees it with free().
// Characters that a file name may not hold ('/', '\\', ':', '*', '?', '"',
// '<', '>', '|', control characters) in the driver id and the serial number,
// which the instrument reports, become '_'. Null for a null device or no
// memory.
wchar_t* DEV_MakeLogPath(DeviceContext* dev, const wchar_t* fileName);

// "VELTAR" and "3.5.15.0", for drivers' reports and exported files.
const wchar_t* DEV_GetProgramNameW();
const char* DEV_GetProgramNameA();
const wchar_t* DEV_GetProgramVersionW();
const char* DEV_GetProgramVersionA();

// Start-up of the framework with the main window (may be null): the window
// is kept for the framework's GUI parts. 1, 0 without a window.
int DEV_InitFramework(HWND mainWindow);
// The window that DEV_InitFramework kept, or null.
HWND DEV_GetFrameworkWindow();
// Whether measurement timers may ask for a synchronous kill of their
// callback; the platform's timers always support it.
int DEV_UseKillSynchronous();

double DEV_Fabs(double x);
