// VRELM-CCD, the maker's test driver of the CCD sensor inside the VRELM and
// QOZ diode-array detectors: it reads the sensor's raw pixel spectrum
// (256 pixels, 16-bit illuminance) with "#SPr", publishes the illuminance at
// four chosen pixels and the position of the spectrum's first peak as
// signals, and switches lamp, CCD filter, F mode and the exposition and gain
// modes. Every command is a polled transaction: no reader thread, no stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/win32.h"
#include "platform/core/winuser.h"

struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;
struct DataQueue;
struct ItemList;
struct StrBufW;
union ParamValue;

enum {
    VRELMCCD_P_LAMP = 1,
    VRELMCCD_P_FILTER = 2,
    VRELMCCD_P_INDEX_A = 4,  // .. 7
    VRELMCCD_P_PEAK_MODE = 10,
    VRELMCCD_P_PEAK_HEIGHT = 11,
    VRELMCCD_P_STATUS = 15,
    VRELMCCD_P_ERROR = 16,
    VRELMCCD_P_LIFE = 17,
    VRELMCCD_P_LAMPS = 18,
    VRELMCCD_P_SIGNAL_A = 21,  // .. 24
    VRELMCCD_P_SIGNAL_P = 25,
    VRELMCCD_P_SHOW_TEXT = 32,
    VRELMCCD_P_SHOW_GRIDS = 33,
    VRELMCCD_P_INITIAL_LAMP = 34,
    VRELMCCD_P_FINAL_LAMP = 35,
    VRELMCCD_P_INITIAL_EXP = 36,
    VRELMCCD_P_FINAL_EXP = 37,
    VRELMCCD_P_SCANDATA = 45,
    VRELMCCD_P_SCANSIZE = 46,
    VRELMCCD_P_REPORT = 48,
    VRELMCCD_P_ZIV = 49,
    VRELMCCD_P_SPARS = 51,
    VRELMCCD_P_ONLINE = 52,
    VRELMCCD_PARAM_COUNT = 53,
};
#define VRELMCCD_PIXELS 256
#define VRELMCCD_SCAN_POINTS 1000
#define VRELMCCD_ZIV_BYTES 8192

// The block of "t_scandata". Its head is kept whole words wide so that the
// arrays are aligned doubles (the block is private to this driver).
struct VrelmCcdScan {
    uint8_t head[8];
    double x[VRELMCCD_SCAN_POINTS];
    double y[VRELMCCD_SCAN_POINTS];
    uint8_t flag[VRELMCCD_SCAN_POINTS];
};

// At byte 48 of "t_spars": the peak the measurement found last.
struct VrelmCcdPeak {
    int32_t count;
    int32_t index;
    double position;
    double level;
    double height;
    uint32_t leftValley;
    int32_t rightValley;
    double leftX, rightX;
    double leftY, rightY;
};
#define VRELMCCD_PEAK_OFFSET 48
#define VRELMCCD_SPARS_BYTES 120

// The points of an "SPr" reply into x, y and flag (room for 256 each): 0
// and *count; 1 for "ERR" at 3; 2 for a broken layout, a pixel range beyond
// 255 or a wrong sum (nothing written then).
int VRELMCCD_DecodeSpectrum(const char* reply, size_t len, double* x, double* y, uint8_t* flag, uint32_t* count);
// The "STr" error word: the four hex pairs at 5, 7, 9 and 11, ERR0 the low
// byte.
uint32_t VRELMCCD_ParseErrorWord(const char* reply, size_t len);

// The shown spectrum as the family's scan text ("Wavelength [nm]", then
// "Intensity [%]" for bit 0 of kind, else "Absorbance [mV]", and "error"),
// pixel numbers as x, in the "C" locale. 0, or 2 when the file cannot be made.
int VRELMCCD_ExportScanText(const wchar_t* fileName, uint32_t count, const double* x, const double* y,
                            const uint8_t* flags, int kind);

// The texts of the device state and the error bits.
const wchar_t* VRELMCCD_StateText(uint32_t state, const uint32_t* lamp);
const wchar_t* VRELMCCD_ErrorBitText(int number);
const wchar_t* VRELMCCD_ErrorText(int number);
// The numbers of the set bits joined by ",", at most n (",..." after them
// when n or more are set); "None" and 0 for no bit. The count of set bits.
int VRELMCCD_FormatErrorBits(uint32_t word, std::wstring* out, int n);

// The register list of "ZIv": the entries of the DUNOK-QOZ report (its item
// procedure and parser), and the RTF device report built from them with
// this driver's state and error texts in the error history. The writers
// answer 1 (0 for a null buffer or list where the report's do).
int VRELMCCD_RegisterItemProc(void** slot, int op, void* arg);
int VRELMCCD_ParseRegisters(const char* text, ItemList* list);
int VRELMCCD_ReportHeader(StrBufW* buf, DeviceContext* device, const wchar_t* title, int total, int changed);
int VRELMCCD_ReportSection(StrBufW* buf, ItemList* list, uint32_t bits);
int VRELMCCD_CountItems(ItemList* list, uint32_t bits);
int VRELMCCD_ReportErrorHistory(StrBufW* buf, ItemList* list);
int VRELMCCD_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list);

int VRELMCCD_Info(DeviceContext* dev, DeviceInfo* out);
int VRELMCCD_Create(DeviceContext* dev, int reserved);
int VRELMCCD_Open(DeviceContext* dev);
int VRELMCCD_Close(DeviceContext* dev);
int VRELMCCD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int VRELMCCD_Validate(DeviceContext* dev, int index);
int VRELMCCD_Init(DeviceContext* dev, DeviceProgress* progress);
int VRELMCCD_Deinit(DeviceContext* dev, DeviceProgress* progress);
int VRELMCCD_Action(DeviceContext* dev, int index);
int VRELMCCD_Read(DeviceContext* dev, int index);
int VRELMCCD_Write(DeviceContext* dev, int index, const ParamValue* value);
int VRELMCCD_Preset(DeviceContext* dev, int index, const ParamValue* value);
int VRELMCCD_Event(DeviceContext* dev, int code, int arg);
int VRELMCCD_Autozero(DeviceContext* dev);
int VRELMCCD_GetSignal(DeviceContext* dev, int fetch, uint32_t signal, double* value, double* time,
                       DataQueue** fifo);
int VRELMCCD_Measure(DeviceContext* dev, int fetch, uint16_t signal, double* value, double* time);

// The commands (fetch 1 asks the device; otherwise the stored value).
int VRELMCCD_CmdLPr(DeviceContext* dev, int fetch, uint32_t* value, double* time);
int VRELMCCD_CmdLPw(DeviceContext* dev, uint32_t on);
int VRELMCCD_CmdDLr(DeviceContext* dev, int fetch, uint32_t* value, double* time);
int VRELMCCD_CmdDLw(DeviceContext* dev, uint32_t on);
int VRELMCCD_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time);
int VRELMCCD_CmdSTr(DeviceContext* dev, int fetch, uint32_t* state, double* time);
int VRELMCCD_CmdSPr(DeviceContext* dev, int fetch, uint32_t* count, const double** x, const double** y,
                    const uint8_t** flags);
int VRELMCCD_CmdZIv(DeviceContext* dev);
int VRELMCCD_CmdZRw(DeviceContext* dev);
int VRELMCCD_CmdSGw(DeviceContext* dev, int sound);
int VRELMCCD_CmdMFw(DeviceContext* dev, uint32_t on);
int VRELMCCD_MinExpGain(DeviceContext* dev);
int VRELMCCD_AutoExpGain(DeviceContext* dev);
int VRELMCCD_SetPeakMode(DeviceContext* dev, uint32_t mode);

// The settings pages, the on-line panel and the error box of the panel's
// "Decode errors" (built with the user-interface layer).
INT_PTR VRELMCCD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELMCCD_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR VRELMCCD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
int VRELMCCD_ShowErrorBits(HWND owner, uint32_t word, const wchar_t* caption, const wchar_t* (*text)(int));
// The report window (creation parameter: the device), and the window as the
// panel creates it: hidden, titled "Device report (SN serial)".
INT_PTR VRELMCCD_ReportWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
HWND VRELMCCD_CreateReportWindow(DeviceContext* dev, HINSTANCE instance);

VrelmCcdScan* VRELMCCD_Scan(DeviceContext* dev);
VrelmCcdPeak* VRELMCCD_Peak(DeviceContext* dev);
ItemList* VRELMCCD_RegisterList(DeviceContext* dev);
