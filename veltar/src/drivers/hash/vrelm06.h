// The VRELM06 filter detectors (two wavelengths, one wavelength) and their
// lamp tester: registry functions and the operations tests and other
// drivers reach by name.
#pragma once

#include <cstdint>

#include "devices/driver_registry.h"
#include "platform/core/win32.h"

// The prototypes below use it only through pointers, so this declaration saves an include.
struct DeviceProgress;

// P is pasted in front of each operation name, so one line per device declares ten functions with
// identical signatures. The Create functions store them in DeviceOps, so a changed signature has
// to fit there as well.
#define VRELM06_DECLARE(P)                                                                                      \
    int P##_Info(DeviceContext* dev, DeviceInfo* out);                                                         \
    int P##_Create(DeviceContext* dev, int reserved);                                                          \
    int P##_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial); \
    int P##_Init(DeviceContext* dev, DeviceProgress* progress);                                                \
    int P##_Deinit(DeviceContext* dev, DeviceProgress* progress);                                              \
    int P##_Action(DeviceContext* dev, int index);                                                             \
    int P##_Read(DeviceContext* dev, int index);                                                               \
    int P##_Write(DeviceContext* dev, int index, const ParamValue* value);                                      \
    int P##_Event(DeviceContext* dev, int code, int arg);                                                      \
    int P##_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

// The macro is removed after these three uses so that it does not reach the files that include
// this header.
VRELM06_DECLARE(VRELM06DUAL)
VRELM06_DECLARE(VRELM06SINGLE)
VRELM06_DECLARE(VRELM06LAMPTEST)
#undef VRELM06_DECLARE

int VRELM06DUAL_Autozero(DeviceContext* dev);
// The autozero stands outside the macro because it is declared for the two detectors and not for
// the lamp tester.
int VRELM06SINGLE_Autozero(DeviceContext* dev);
// Answers 1 in every case. Index -1 also rebuilds the signal name if dynamic naming is in use.
int VRELM06SINGLE_Validate(DeviceContext* dev, int index);
// Signal 0's name from the dynamic-name format ("Abs {wl}" when empty). 1, 0.
int VRELM06SINGLE_UpdateSignalName(DeviceContext* dev);
// The text of placeholder ({ch}, {wl}, {dl}, {sn}) of signal 0. 1, 0.
int VRELM06SINGLE_SignalNamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length);

#if VELTAR_DRIVER_PAGES
// These exist only in builds with VELTAR_DRIVER_PAGES, the same condition under which the Create
// functions install them. Code that names them needs the same guard.
INT_PTR VRELM06DUAL_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06SINGLE_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06LAMPTEST_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06DUAL_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06SINGLE_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06LAMPTEST_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06DUAL_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06SINGLE_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELM06LAMPTEST_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
