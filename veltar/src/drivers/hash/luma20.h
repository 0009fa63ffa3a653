// LUMA20 and LUMAG20, the LED absorbance detectors (one or two channels, A
// and B), on the streaming "#" link: their record indexes, private state,
// command set, status block and data-stream parsers and registry functions,
// for the driver's files, its tests, the fuzz target and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"
#include "drivers/hash/stream_link.h"
#include "platform/core/win32.h"

struct ItemList;

// Record indexes; the gaps are empty records.
enum Luma20Record : int {
    LUMA20_MODEL = 0,
    LUMA20_LEDS = 1,
    LUMA20_TIME_CONSTANT = 7,
    LUMA20_SAMPLE_RATE = 8,
    LUMA20_REJECTION = 9,
    LUMA20_AZ_MEMORY = 10,
    LUMA20_UIO_CONFIG = 11,
    LUMA20_DIGITAL_OUT = 12,
    LUMA20_THRESHOLD = 13,
    LUMA20_DIN_ACTION = 14,
    LUMA20_NEG_RANGE = 15,
    LUMA20_GRAPH_TIME = 16,
    LUMA20_AZ_INJECTION = 17,
    LUMA20_LAMP_POWERON = 18,
    LUMA20_BRIGHTNESS = 19,  // the six display settings, 19..24
    LUMA20_NUMERIC_STYLE = 20,
    LUMA20_SOUND = 21,
    LUMA20_KEYLOCK = 22,
    LUMA20_GRAPH_STYLE = 23,
    LUMA20_VIEW_MODE = 24,
    LUMA20_STATUS = 27,
    LUMA20_ERRORS = 28,
    LUMA20_WARNINGS = 29,
    LUMA20_WL_A = 31,
    LUMA20_WL_B = 32,
    LUMA20_ABS_A = 35,
    LUMA20_ABS_B = 36,
    LUMA20_INT_AR = 40,
    LUMA20_INT_BR = 41,
    LUMA20_INT_AM = 42,
    LUMA20_INT_BM = 43,
    LUMA20_UIO_STATE = 48,
    LUMA20_FLAGS = 50,
    LUMA20_LEDS_LIFE = 53,
    LUMA20_INITIAL_LEDS = 64,
    LUMA20_FINAL_LEDS = 65,
    LUMA20_ADV_SPEC = 67,
    LUMA20_USER_SPEC = 68,
    LUMA20_DEVICE_TIME = 69,
    LUMA20_OEM = 70,
    LUMA20_CPU_ID = 72,
    LUMA20_INFO = 73,
    LUMA20_TOTAL = 74,
    LUMA20_LOST = 75,
    LUMA20_FREQ_ST = 76,
    LUMA20_FREQ_CH = 77,
    LUMA20_SYNC = 80,
    LUMA20_ZIV_DATA = 81,
    LUMA20_CRR_PART = 82,
    LUMA20_SUBS = 83,
    LUMA20_V_LED = 85,
    LUMA20_ALL = 91,
    LUMA20_PARAM_COUNT = 92,
};
#define LUMA20_ACTION_COUNT 7
#define LUMA20_INFO_BYTES 192
#define LUMA20_STATUS_BYTES 48
#define LUMA20_ZIV_CHARS 8192
// The special read index of the status query.
#define LUMA20_STATUS_QUERY 0x7FFF

// The driver's private state, the value of "t_all". The reader thread
// writes the stream fields while the worker and the panel read them: those
// are whole words, stored and loaded through atomic references.
struct LumaState {
    HWND panelWindow;
    ItemList* storedRecords;
    uint32_t vledWanted;
    double statusTime;       // of the last status block
    uint32_t statusBytes;    // status bytes 10..13, byte 10 lowest
    double subsTime;
    uint32_t subsWord;
    uint32_t deviceState;
    uint32_t statusPage;     // of the next status query, 0..4
    uint8_t reportedErrors[6];
    uint32_t baudIndex;
    uint32_t absFlags;       // two bits a channel: A bits 0-1, B bits 2-3
    uint32_t refFlags;
    uint32_t measFlags;
    uint32_t display[6];     // Brightness, Numeric style, Sound, Remote keylock, Graph style, View mode
    double samplePeriod;     // ms between absorbance samples
    uint32_t linesSinceSync;
    double lastStamp;
    double autozeroTime;
    uint32_t statusCount;
    uint32_t absCount;
    uint32_t statusCountMark;
    uint32_t absCountMark;
    double statusRateTime;
    double absRateTime;
    uint32_t partIndex;
    uint32_t textLength;
    char text[8192];
};

// The device's state (null without its record).
LumaState* LUMA20_State(DeviceContext* dev);
// Status byte 11 of the last status block: non-zero while the absorbance
// stream runs.
uint32_t LUMA20_AbsStreamOn(const LumaState* s);

// ---- Registry and operations -------------------------------------------------------------
int LUMA20_Info(DeviceContext* dev, DeviceInfo* out);
int LUMAG20_Info(DeviceContext* dev, DeviceInfo* out);
int LUMA20_Create(DeviceContext* dev, int reserved);
int LUMAG20_Create(DeviceContext* dev, int reserved);
int LUMA20_BuildDevice(DeviceContext* dev);
int LUMA20_Search(DeviceContext* dev, ItemList* results);
int LUMA20_Close(DeviceContext* dev);
int LUMA20_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int LUMA20_Init(DeviceContext* dev, DeviceProgress* progress);
int LUMA20_Deinit(DeviceContext* dev, DeviceProgress* progress);
int LUMA20_Read(DeviceContext* dev, int index);
int LUMA20_Write(DeviceContext* dev, int index, const ParamValue* value);
int LUMA20_Preset(DeviceContext* dev, int index, const ParamValue* value);
int LUMA20_Action(DeviceContext* dev, int index);
int LUMA20_Event(DeviceContext* dev, int code, int arg);
int LUMA20_Validate(DeviceContext* dev, int index);
int LUMA20_Autozero(DeviceContext* dev);
int LUMA20_GetSignal(DeviceContext* dev, int mode, uint32_t channel, double* value, double* time, DataQueue** queue);
int LUMA20_UpdateSignalNames(DeviceContext* dev);
int LUMA20_SignalNameText(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length);
int LUMA20_StoredRecordProc(void** slot, int op, void* arg);
// 0 one channel, 1 two, of the model item of the identification list.
uint32_t LUMA20_ModelIndex(const wchar_t* model);
// The leading decimal number of the firmware item; 0 without one.
uint32_t LUMA20_FirmwareNumber(DeviceContext* dev);
// 2 when "Model" is 1, else 1.
int LUMA20_Channels(DeviceContext* dev);

#if VELTAR_DRIVER_PAGES
INT_PTR LUMA20_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// The "Parameters" page, and the user's own text written into the unit
// through a small dialog while the device is not in use.
INT_PTR LUMA20_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
int LUMA20_SetupUserSpec(HWND page, DeviceContext* dev);
INT_PTR LUMA20_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The on-line panel.
INT_PTR LUMA20_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The device report window (creation parameter: the device), made hidden by
// the panel; "Refresh" posts the whole read and renders when it is done.
INT_PTR LUMA20_ReportWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
HWND LUMA20_MakeReportWindow(DeviceContext* dev);
// The report window of a panel of LUMA20_PanelProc.
HWND LUMA20_PanelReportWindow(HWND panel);
#endif

// ---- Command set -------------------------------------------------------------------------------
// The rate rule: a rate in Hz to its list index and sample period in ms.
void LUMA20_RateRule(uint32_t hz, uint32_t* index, double* periodMs);
int LUMA20_ReadLeds(DeviceContext* dev);
int LUMA20_WriteLeds(DeviceContext* dev, bool on);
int LUMA20_ReadWavelengths(DeviceContext* dev);
int LUMA20_ReadIntensities(DeviceContext* dev);
int LUMA20_ReadDisplay(DeviceContext* dev);
// The six display settings of the state in one command.
int LUMA20_WriteDisplay(DeviceContext* dev);
// A query of one record (7-18, 53, 69; the gates of the firmware kept).
int LUMA20_ReadSetting(DeviceContext* dev, int index);
// A write of one record (7-18) with the value's command.
int LUMA20_WriteSetting(DeviceContext* dev, int index, const ParamValue* value);
// The status query of the next page.
int LUMA20_ReadStatus(DeviceContext* dev);
// The subscription word: bits 0-7 status, 8-15 absorbance, 16-23 intensities.
int LUMA20_Subscribe(DeviceContext* dev, uint32_t word);
// "MCwT" / "MCwF": 0 or 1 the mode reported, a command error otherwise.
int LUMA20_CalibMode(DeviceContext* dev, bool on, int* reported);
int LUMA20_Command(DeviceContext* dev, const char* command, const char* code);
int LUMA20_Beep(DeviceContext* dev, int n);
int LUMA20_SetTimeoutOff(DeviceContext* dev, bool off);
// The whole report ("#ZIv", 3000 ms) into "ZIV data" and the list; the next
// part ("#ZIv%02d") appended to the collected text.
int LUMA20_ReadReport(DeviceContext* dev);
int LUMA20_ReadReportPart(DeviceContext* dev, int restart);

// ---- Stored-record report ------------------------------------------------------------------------
// The items of the VIVO7000's grammar (its parser, counts, sections and
// head); the fault sets, texts and log entries of this unit.
struct StrBufW;
int LUMA20_ParseReport(const char* text, ItemList* list);
int LUMA20_CountReportItems(ItemList* list, uint32_t mask);
int LUMA20_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t mask);
int LUMA20_WriteReportHead(StrBufW* buf, DeviceContext* dev, const wchar_t* title, int total, int alerts);
int LUMA20_DecodeErrors(StrBufW* buf, ItemList* list);
int LUMA20_DecodeWarnings(StrBufW* buf, ItemList* list);
int LUMA20_DecodeErrorLog(StrBufW* buf, ItemList* list);
// The RTF document of the list. 1; 0 without buffer or list.
int LUMA20_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list);
// The document built afresh and written one byte a character. 0, or 1.
int LUMA20_SaveReport(DeviceContext* dev, const wchar_t* path);

// ---- Status block and data stream ---------------------------------------------------------------
// The status block of an "SYr" reply or an "SYs" line (text from its three
// letters, length at least 104). 0, 1 "ERR", 13 malformed.
int LUMA20_ParseStatusBlock(DeviceContext* dev, const char* text, uint32_t length);
int LUMA20_ParseStatusBlockAt(DeviceContext* dev, const char* text, uint32_t length, double nowMs);
int LUMA20_ReportNewErrors(DeviceContext* dev, const uint8_t errors[6]);
int LUMA20_DispatchLine(DeviceContext* dev, const char* line, uint32_t length);
int LUMA20_ParseAbsLine(DeviceContext* dev, const char* line, uint32_t length);
// The same on a clock reading of the caller's (the tests' and the
// benchmark's fixed arrival times).
int LUMA20_ParseAbsLineAt(DeviceContext* dev, const char* line, uint32_t length, double nowMs);
