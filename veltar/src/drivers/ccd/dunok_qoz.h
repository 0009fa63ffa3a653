// DUNOK-QOZ: the maker's internal test driver for the small CCD detectors of
// the QOZ and MOLA lines, in the simplest form the family knows: every
// command one polled query, no reader thread, no stream. Each measurement
// reads one absorbance spectrum and averages it over two wavelength zones
// set by the user, which gives its two signals A and B.
//
// Its table keeps the QOZ detector's indexes for what both have, so the
// QOZ command functions that touch only those records serve it as well
// (the lamp, the single numbers, lamp life, texts, device time, the plain
// commands and the stream switch); what differs is its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"
#include "drivers/ccd/qoz.h"

struct DeviceContext;
struct ItemList;
struct StrBufW;
union ParamValue;

enum DunokQozParam : int {
    DUNOKQOZ_P_LAMP = 1,
    DUNOKQOZ_P_ZONE = 2,  // zones 1 and 2: 2, 3
    DUNOKQOZ_P_BAND_WIDTH = 6,
    DUNOKQOZ_P_TIME_CONSTANT = 7,
    DUNOKQOZ_P_STATUS = 8,
    DUNOKQOZ_P_ERROR = 9,
    DUNOKQOZ_P_LIFE_TIME = 10,
    DUNOKQOZ_P_LAMPS = 11,
    DUNOKQOZ_P_SIGNAL = 12,  // signals A and B: 12, 13
    DUNOKQOZ_P_AUTOZERO_AT_INJECTION = 23,
    DUNOKQOZ_P_LAMP_AT_POWER_ON = 24,
    DUNOKQOZ_P_SCAN_RANGE = 31,
    DUNOKQOZ_P_SHOW_TEXT = 32,
    DUNOKQOZ_P_SHOW_GRIDS = 33,
    DUNOKQOZ_P_INITIAL_LAMP = 34,
    DUNOKQOZ_P_FINAL_LAMP = 35,
    DUNOKQOZ_P_AVAILABLE_RANGE = 36,
    DUNOKQOZ_P_ADV_SPEC = 37,
    DUNOKQOZ_P_LAMP_ID = 38,
    DUNOKQOZ_P_DEVICE_TIME = 39,
    DUNOKQOZ_P_OEM_NAME = 40,
    DUNOKQOZ_P_SCANDATA = 45,
    DUNOKQOZ_P_SCANSIZE = 46,
    DUNOKQOZ_P_REPORT = 48,
    DUNOKQOZ_P_ZIV_DATA = 49,
    DUNOKQOZ_P_ONLINE = 51,
    DUNOKQOZ_P_ALL = 52,
    DUNOKQOZ_PARAM_COUNT = 53,
};

#define DUNOKQOZ_ACTION_COUNT 2
#define DUNOKQOZ_ALL_BYTES 88
// A spectrum below this many points measures nothing.
#define DUNOKQOZ_MIN_POINTS 100

// The block of "t_scandata": the QOZ detector's layout (requested kind,
// stored kind, 1000 points).
using DunokQozScan = QozScanData;

// The blocks; null without them.
DunokQozScan* DUNOKQOZ_Scan(DeviceContext* dev);
// The eleven doubles of "t_all": 1 and 2 the first and last wavelength
// averaged for zone 1, 3 and 4 those of zone 2.
double* DUNOKQOZ_All(DeviceContext* dev);
ItemList* DUNOKQOZ_ReportList(DeviceContext* dev);

// ---- Registry row and create ---------------------------------------------------------------
int DUNOKQOZ_Info(DeviceContext* dev, DeviceInfo* out);
// 0, 6 for a null device, 14 when a table cannot be had.
int DUNOKQOZ_Create(DeviceContext* dev, int reserved);

// ---- Operations --------------------------------------------------------------------------------
int DUNOKQOZ_Search(DeviceContext* dev, ItemList* results);
int DUNOKQOZ_Open(DeviceContext* dev);
int DUNOKQOZ_Close(DeviceContext* dev);
// 1 identified; 0 when the link cannot be reopened, no rate answers or the
// name is none of the four.
int DUNOKQOZ_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOKQOZ_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOKQOZ_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOKQOZ_Action(DeviceContext* dev, int index);
int DUNOKQOZ_Read(DeviceContext* dev, int index);
int DUNOKQOZ_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOKQOZ_Event(DeviceContext* dev, int code, int arg);
int DUNOKQOZ_Autozero(DeviceContext* dev);
// Signal 0 (A) or 1 (B); mode 1 reads a spectrum and measures both zones.
int DUNOKQOZ_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

// ---- Commands ------------------------------------------------------------------------------------
// "WRr" (selector 0, "Available range") or "WSr" ("Scan range"), taken as
// the detector sends them.
int DUNOKQOZ_CmdWRr(DeviceContext* dev, int fetch, int selector, uint32_t* value, double* time);
// "#WSwX%03dY%03d" of the low and the high word as given.
int DUNOKQOZ_CmdWSw(DeviceContext* dev, uint32_t range);
// fetch 1 reads a spectrum of the kind byte 0 of the block asks for; else
// the last read's status. The outputs point into the block.
int DUNOKQOZ_ReadSpectrum(DeviceContext* dev, int fetch, int* count, const double** x, const double** y,
                          const uint8_t** flags);
int DUNOKQOZ_ReadStatus(DeviceContext* dev, int fetch, uint32_t* state, double* time);
int DUNOKQOZ_ReadReport(DeviceContext* dev);

// ---- Without a device (tested and fuzzed) -------------------------------------------------------
// A spectrum reply of the kind (0 absorbance, 1 intensity, 2 pixels) into
// the arrays (1000 points each): 0 with *count, 1 for the detector's
// "ERR", 2 for any fault (also more points than the arrays hold).
int DUNOKQOZ_DecodeSpectrum(const char* rx, int kind, double* x, double* y, uint8_t* flags, int* count);
// The mean of y over the points of the zone from..to (the halves in either
// order): from the first point whose whole wavelength reaches the start, on
// while the whole wavelength stays within the end. 0 with the value and the
// first and last wavelength used; 1 when no point reaches the start.
int DUNOKQOZ_ZoneMean(const double* x, const double* y, int count, uint32_t zone, double* mean, double* firstX,
                      double* lastX);
// The number (1..32) of the lowest set bit, 0 for none.
int DUNOKQOZ_LowestBit(uint32_t word);

// ---- Texts and the report (the QOZ detector's, under this driver's names) -----------------------
const wchar_t* DUNOKQOZ_ErrorBitText(int number);
const wchar_t* DUNOKQOZ_ErrorText(int number);
const wchar_t* DUNOKQOZ_StateText(uint32_t code);
int DUNOKQOZ_ReportEntryProc(void** slot, int op, void* arg);
int DUNOKQOZ_ParseReportText(const char* text, ItemList* list);
int DUNOKQOZ_BuildDeviceReport(DeviceContext* dev, StrBufW* buf, ItemList* list);

void DUNOKQOZ_SetOperations(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR DUNOKQOZ_ParamPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOKQOZ_StartStopPage(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOKQOZ_Panel(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
