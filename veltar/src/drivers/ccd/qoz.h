// The QOZ detector: the small UV-VIS detector with a CCD sensor in sixteen
// models. It speaks the family's "#" lines but keeps no reader thread and no
// stream: every command is one polled query, and the framework's
// measurement timer fetches all absorbance channels with one "#AXr".
// Values live in the parameter records; what the writes of a group send
// lives in the block of "t_spars" (QozSpars), the last scan in the block of
// "t_scandata" (QozScanData).
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct CommLink;
struct DeviceContext;
struct ItemList;
union ParamValue;

// Parameter indexes the driver's code names.
enum QozParam : int {
    QOZ_P_MODEL = 0,
    QOZ_P_LAMP = 1,
    QOZ_P_WAVELENGTH = 2,  // A-D: 2-5
    QOZ_P_BAND_WIDTH = 6,
    QOZ_P_TIME_CONSTANT = 7,
    QOZ_P_STATUS = 8,
    QOZ_P_ERROR = 9,
    QOZ_P_LIFE_TIME = 10,
    QOZ_P_LAMPS = 11,
    QOZ_P_ABSORBANCE = 12,  // A-D: 12-15
    QOZ_P_INTENSITY = 16,   // A-D: 16-19
    QOZ_P_D_FUNCTION = 21,
    QOZ_P_D_THRESHOLD = 22,
    QOZ_P_AUTOZERO_AT_INJECTION = 23,
    QOZ_P_LAMP_AT_POWER_ON = 24,
    QOZ_P_ANALOG_RATIO = 25,
    QOZ_P_ANALOG_OFFSET = 26,  // A-D: 26-29
    QOZ_P_BRIGHTNESS = 30,
    QOZ_P_SCAN_RANGE = 31,
    QOZ_P_SHOW_TEXT = 32,
    QOZ_P_SHOW_GRIDS = 33,
    QOZ_P_INITIAL_LAMP = 34,
    QOZ_P_FINAL_LAMP = 35,
    QOZ_P_AVAILABLE_RANGE = 36,
    QOZ_P_ADV_SPEC = 37,
    QOZ_P_LAMP_ID = 38,
    QOZ_P_DEVICE_TIME = 39,
    QOZ_P_OEM_NAME = 40,
    QOZ_P_EABS = 41,
    QOZ_P_EINT = 42,
    QOZ_P_EABSW = 43,
    QOZ_P_SCANDATA = 45,
    QOZ_P_SCANSIZE = 46,
    QOZ_P_FIRST_SIGNAL = 47,
    QOZ_P_REPORT = 48,
    QOZ_P_ZIV_DATA = 49,
    QOZ_P_DISPLAY = 50,
    QOZ_P_SPARS = 51,
    QOZ_P_ONLINE = 52,
    QOZ_PARAM_COUNT = 53,
};

#define QOZ_ACTION_COUNT 2
#define QOZ_SPARS_BYTES 112
#define QOZ_SCANDATA_BYTES 18001
#define QOZ_ZIV_BYTES 8192
#define QOZ_SCAN_POINTS 1000
#define QOZ_LOWER_NM 190

// The block of "t_spars": what the group writes send, and what
// identification learnt about an older detector.
struct QozSpars {
    double wavelength[4];    // WLw sends these (channels A-D)
    double analogOffset[4];  // XOw sends these (mV)
    uint32_t lastErrors;     // error word of the last status read
    uint32_t compatible;     // 1: no "#MDr" at identification ("#STr", "CH", no band-width poll)
};
static_assert(sizeof(QozSpars) <= QOZ_SPARS_BYTES, "the record fits the block of \"t_spars\"");

// The block of "t_scandata": the last scan.
struct QozScanData {
    uint8_t requestedKind;  // 1 intensity, 2 raw pixels, any other absorbance
    uint8_t storedKind;     // 0 absorbance, 1 intensity, 2 pixels
    double x[QOZ_SCAN_POINTS];
    double y[QOZ_SCAN_POINTS];
    uint8_t flag[QOZ_SCAN_POINTS];
};
static_assert(sizeof(QozScanData) <= QOZ_SCANDATA_BYTES, "the scan fits the block of \"t_scandata\"");

// The blocks; null without them.
QozSpars* QOZ_Spars(DeviceContext* dev);
QozScanData* QOZ_ScanData(DeviceContext* dev);
// The report list of "t_report" (null before init and after deinit).
ItemList* QOZ_ReportList(DeviceContext* dev);

// ---- Models ---------------------------------------------------------------------------------
// "Model" list index: absorbance channels N, wavelengths the user sets W
// (0 for the FIX models), upper limit U in nm. An index above 15 counts as
// N = 1, W = 1, U = 410.
int QOZ_ModelChannels(uint32_t model);
int QOZ_ModelWavelengths(uint32_t model);
int QOZ_ModelUpperNm(uint32_t model);
bool QOZ_ModelFixed(uint32_t model);
// 0..15, 2 for a text it does not recognise.
int QOZ_ParseModelName(const wchar_t* name);

// ---- Registry row and create ---------------------------------------------------------------
int QOZ_Info(DeviceContext* dev, DeviceInfo* out);
// 0, 6 for a null device, 14 when a table cannot be had.
int QOZ_Create(DeviceContext* dev, int reserved);

// ---- Operations --------------------------------------------------------------------------------
int QOZ_Search(DeviceContext* dev, ItemList* results);
int QOZ_Open(DeviceContext* dev);
int QOZ_Close(DeviceContext* dev);
int QOZ_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int QOZ_Validate(DeviceContext* dev, int index);
int QOZ_Init(DeviceContext* dev, DeviceProgress* progress);
// "Initial lamp state" wanted (1 off, 2 on) against the lamp found: off
// switched off; on switched on and waited for (15 s on the kit's clock, a
// read every 250 ms, the progress from 20 to 50 %). The lamp write's
// failure, else 0; *readFailed when a read during the wait failed.
int QOZ_ApplyInitialLamp(DeviceContext* dev, DeviceProgress* progress, int32_t lamp, uint32_t wanted,
                         bool* readFailed);
int QOZ_Deinit(DeviceContext* dev, DeviceProgress* progress);
int QOZ_Action(DeviceContext* dev, int index);
int QOZ_Read(DeviceContext* dev, int index);
int QOZ_Write(DeviceContext* dev, int index, const ParamValue* value);
int QOZ_Preset(DeviceContext* dev, int index, const ParamValue* value);
int QOZ_Event(DeviceContext* dev, int code, int arg);
int QOZ_OpAutozero(DeviceContext* dev);
int QOZ_GetSignal(DeviceContext* dev, int fetch, uint32_t signal, double* value, double* time, DataQueue** fifo);
int QOZ_UpdateSignalNames(DeviceContext* dev);
int QOZ_SignalNamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length);
// The report read: ZIv (and XRr with the display unit) into "ZIV data" and
// the entries of "t_report". 6 without the list, else the exchange's result.
int QOZ_ReadReport(DeviceContext* dev);
// The recorded text of a report read in a block of cap bytes: the "ZIv"
// reply (at most cap - 2 characters), then ";" and the "XRr" reply's items
// when it is one (the whole cut at cap - 1).
void QOZ_StoreReportReply(char* block, size_t cap, const char* reply);
void QOZ_AppendDisplayItems(char* block, size_t cap, const char* reply);

// ---- Commands ------------------------------------------------------------------------------------
// One polled query of the request text; 0 with the reply in link->rxBuf.
int QOZ_Query(CommLink* link, const char* request);
// Reads take a fetch flag (other than 1: only the stored value and time)
// and hand back value and time; writes take the value. 6 for null.
int QOZ_CmdLPr(DeviceContext* dev, int fetch, int32_t* value, double* time);
int QOZ_CmdLPw(DeviceContext* dev, int32_t on);
int QOZ_CmdWLr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
int QOZ_CmdWLw(DeviceContext* dev);
// The single-number commands by their letters ("BW", "TC", "OD", "OT",
// "AL", "XG", "XB"); the parameter index of letters.
int QOZ_CmdNumberRead(DeviceContext* dev, const char* letters, int fetch, double* value, double* time);
int QOZ_CmdNumberWrite(DeviceContext* dev, const char* letters, double value);
// "Available range" (selector 0, "WRr") or "Scan range" ("WSr"), clamped to 190..U.
int QOZ_CmdWRr(DeviceContext* dev, int fetch, int selector, uint32_t* value, double* time);
int QOZ_CmdWSw(DeviceContext* dev, uint32_t range);
// The same read with the ends clamped to 190..upper, or taken as sent (each
// as 16 bits) for an upper of 0.
int QOZ_ReadRange(DeviceContext* dev, int fetch, int selector, int upper, uint32_t* value, double* time);
int QOZ_CmdIXr(DeviceContext* dev, int fetch, int channel, double* value, double* time);
int QOZ_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time);
// A text read ("ASr", "LNr", "EXr") into the DVT_TEXT record index.
int QOZ_CmdTextRead(DeviceContext* dev, const char* mnemonic, int index);
int QOZ_CmdRTr(DeviceContext* dev, double* hours, double* time);
int QOZ_CmdZRw(DeviceContext* dev);
int QOZ_CmdSGw(DeviceContext* dev, int sound);
int QOZ_CmdXOr(DeviceContext* dev);
int QOZ_CmdXOw(DeviceContext* dev);
int QOZ_ReadStatus(DeviceContext* dev, int fetch, uint32_t* state, double* time);
int QOZ_ReadScan(DeviceContext* dev, int fetch, int* count, const double** x, const double** y,
                 const uint8_t** flags);
// The scan window's text export: the family's file (MOLA_ExportScan).
int QOZ_ExportScanText(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                       int intensity);
// stream 0 "AX", 1 "IX", 2 "SA"; switching off drains the link afterwards.
int QOZ_SetStreamMode(DeviceContext* dev, int stream, int on);
int QOZ_GetSignalAt(DeviceContext* dev, int signal, double* value, double* time);

// ---- Reply decoders (no device; fuzzed) ------------------------------------------------------------
// "AXr" (width 10) or "IXr" (width 8) with n fields and their sum: 0 with
// the values (0.01 units) and the 2-bit status marks (channel A in bits
// 0-1), 1 for the refusal, 2 for any fault.
int QOZ_DecodeChannels(const char* rx, const char* letters, int fieldWidth, int n, double* values,
                       uint32_t* marks);
// "SXr" (summed) or "STr": 0 with state and error word, 1 refused, 2 fault.
int QOZ_DecodeStatus(const char* rx, bool compatible, uint32_t* state, uint32_t* errorWord);
// Eight hex digits as four bytes, the first the lowest.
uint32_t QOZ_ParseErrorWord(const char* hex8);
// Reports each bit set in the new word and clear in *stored (severity 2 for
// numbers 10, 11, 12, 26, 32, else 3); *stored takes the new word. 1 when
// something was reported.
int QOZ_ReportNewErrors(DeviceContext* dev, uint32_t word, uint32_t* stored, const wchar_t* (*text)(uint32_t));
// The request of a scan-range write for the wanted range on a model with
// upper limit U ("#WSwX%03dY%03d\n").
void QOZ_ScanRangeRequest(uint32_t range, int upper, char* out, size_t size);

// Every operation slot of the row.
void QOZ_SetOperations(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR QOZ_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR QOZ_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR QOZ_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
#endif
