// The USB pH meter: the pH polled by "PH", the analog output range, filter
// and pH limits set by commands, and the two-point calibration read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceProgress;

// The "Calib. data" block (24 bytes, as its descriptor states).
struct UsbPhCalibration {
    double ph1, ph2;
    int32_t adc1, adc2;
};

// A "PH" reply ("H", four digits, CR): 1 with the pH, 0 otherwise.
int USBPH_ParsePh(const char* reply, double* ph);
// The calibration lines after "CALIBRATION" (one text, lines in any
// pieces): 1 when all four numbers are there, each the whole field up to
// the next blank or line end (a label followed by no number, or by one
// garbled behind its first digits, is not), else 0 with out untouched.
int USBPH_ParseCalibration(const char* text, UsbPhCalibration* out);
// A filter reply ("IIRF:" and the filter, 0..999) and a limit reply ("pH
// upper limit:" or "pH lower limit:" by upper, and the limit): 0 when the
// rest of the line is that number all of it, else 2 with the output
// untouched.
int USBPH_ParseFilter(const char* reply, uint32_t* n);
int USBPH_ParseLimit(const char* reply, int upper, double* limit);
// The firmware of a "V" reply ("n/a" when it names none) into out (size
// bytes).
void USBPH_Firmware(const char* reply, char* out, size_t size);

int USBPH_Info(DeviceContext* dev, DeviceInfo* out);
int USBPH_Create(DeviceContext* dev, int reserved);
int USBPH_Open(DeviceContext* dev);
int USBPH_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int USBPH_Init(DeviceContext* dev, DeviceProgress* progress);
int USBPH_Deinit(DeviceContext* dev, DeviceProgress* progress);
int USBPH_Prepare(DeviceContext* dev, DeviceProgress* progress);
int USBPH_Read(DeviceContext* dev, int index);
int USBPH_Write(DeviceContext* dev, int index, const ParamValue* value);
int USBPH_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
int USBPH_SetRange(DeviceContext* dev, int on);
int USBPH_SetFilter(DeviceContext* dev, uint32_t n);
int USBPH_SetLimit(DeviceContext* dev, int upper, double limit);
int USBPH_ReadCalibration(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
// The parameters page and on-line panel; in ui/usbph_pages.cpp.
INT_PTR USBPH_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR USBPH_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
