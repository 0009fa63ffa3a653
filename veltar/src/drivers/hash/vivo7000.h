// VIVO7000, the conductivity and pH monitor (models VARA7200 with two
// conductivity channels and VARO7100 with one), on the streaming "#" link:
// its record indexes, private state, command set, data-stream parsers and
// registry functions, for the driver's files, its tests, the fuzz target
// and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"
#include "drivers/hash/stream_link.h"
#include "platform/core/win32.h"

struct ItemList;


// Record indexes; the gaps are empty records.
enum Nvdm7Record : int {
    NVDM7_MODEL = 0,
    NVDM7_CHANNELS = 1,
    NVDM7_COND_RATE = 2,
    NVDM7_PH_RATE = 3,
    NVDM7_SPARE_RATE = 4,
    NVDM7_TC_A = 7,
    NVDM7_TC_B = 8,
    NVDM7_TC_PH = 9,
    NVDM7_TREF_A = 21,
    NVDM7_TCOEF_A = 22,
    NVDM7_TREF_B = 23,
    NVDM7_TCOEF_B = 24,
    NVDM7_CONFIG_SIGNAL = 36,  // four, 36..39
    NVDM7_STATUS = 41,
    NVDM7_ERRORS = 42,
    NVDM7_WARNINGS = 43,
    NVDM7_COND_A = 44,  // the eight measured signals, 44..51
    NVDM7_COND_B = 45,
    NVDM7_REL_A = 46,
    NVDM7_REL_B = 47,
    NVDM7_PH = 48,
    NVDM7_TEMP_A = 49,
    NVDM7_TEMP_B = 50,
    NVDM7_TEMP_P = 51,
    NVDM7_FLAGS = 55,
    NVDM7_OEM = 58,
    NVDM7_ADV_SPEC = 59,
    NVDM7_USER_SPEC = 60,
    NVDM7_CPU_ID = 61,
    NVDM7_DEVICE_TIME = 62,
    NVDM7_RUN_TIME = 63,
    NVDM7_INFO = 65,
    NVDM7_SETPOINT_A = 66,
    NVDM7_SETPOINT_B = 67,
    NVDM7_SETPOINT_P1 = 68,
    NVDM7_SETPOINT_P2 = 69,
    NVDM7_TOTAL = 71,
    NVDM7_LOST = 72,
    NVDM7_FREQ_ST = 73,
    NVDM7_FREQ_AB = 74,
    NVDM7_FREQ_PH = 75,
    NVDM7_FREQ_Z = 76,
    NVDM7_SYNC = 77,
    NVDM7_TOP_ERROR = 78,
    NVDM7_ZIV_DATA = 79,
    NVDM7_CRR_PART = 80,
    NVDM7_SUBS = 82,
    NVDM7_CCONST = 89,
    NVDM7_PH_VOLTAGE = 90,
    NVDM7_DBGSIG = 91,  // four, 91..94
    NVDM7_ALL = 97,
    NVDM7_PARAM_COUNT = 98,
};
#define NVDM7_ACTION_COUNT 13
#define NVDM7_SIGNALS 12
#define NVDM7_INFO_BYTES 128

// The calibration registers (27 doubles in this order).
struct NVDM7CalibRecord {
    double condValue[2];      // calibration values A, B
    double cellConst[2];      // cell constants A, B
    double condValueLim[2][2];  // min, max of value A, value B
    double cellConstLim[2][2];  // min, max of cell constant A, B
    double phValue[2];        // pH calibration values 1, 2
    double phVoltage[2];      // pH voltage points 1, 2
    double slope;             // electrode slope
    double slopePercent;      // slope in per cent of the ideal
    double offset;            // electrode offset
    double phValueLim[2][2];  // min, max of pH value 1, 2
    double slopeLim[2];
    double offsetLim[2];
};
static_assert(sizeof(NVDM7CalibRecord) == 27 * sizeof(double), "27 doubles");

// One item of the stored-record report.
struct ReportItem {
    int32_t storage;
    int32_t section;
    uint32_t flags;
    wchar_t name[64];
    int32_t valueLength;
    wchar_t* value;
};

// The driver's private state, the value of "t_all". The reader thread alone
// writes the stream fields; the worker and the panels read only whole words.
struct NVDM7State {
    HWND panelWindow;
    HWND pageWindow;
    ItemList* storedRecords;
    double statusTime;
    uint32_t streamMask;
    uint32_t rateIndex[2];
    uint32_t tcIndex[3];
    double tempComp[4];  // reference A, coefficient A, reference B, coefficient B
    uint32_t statusPage;
    uint32_t seenErrors;
    double autozeroTime;
    uint32_t nextSeq[3];
    double lineTime[3];
    uint32_t installed[8];
    NVDM7CalibRecord calibration;
    NVDM7CalibRecord calibrationRead;
    uint32_t statusCount;
    uint32_t lineCount[3];
    uint32_t statusCountMark;
    uint32_t lineCountMark[3];
    double statusRateTime;
    double lineRateTime[3];
    double debugValues[16];
    uint32_t reportPart;  // the stored-record readout's next part
};

// The device's state (null without its record).
NVDM7State* NVDM7_State(DeviceContext* dev);

// ---- Registry and operations -------------------------------------------------------------
int NVDM7_Info(DeviceContext* dev, DeviceInfo* out);
int NVDM7_Create(DeviceContext* dev, int reserved);
int NVDM7_Search(DeviceContext* dev, ItemList* results);
int NVDM7_Close(DeviceContext* dev);
int NVDM7_Event(DeviceContext* dev, int code, int arg);
int NVDM7_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVDM7_Init(DeviceContext* dev, DeviceProgress* progress);
int NVDM7_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVDM7_Read(DeviceContext* dev, int index);
int NVDM7_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVDM7_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVDM7_Action(DeviceContext* dev, int index);
int NVDM7_Validate(DeviceContext* dev, int index);
int NVDM7_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);
// 0 for a text beginning "VARA7200", else 1.
uint32_t NVDM7_ModelIndex(const wchar_t* model);
int NVDM7_StoredRecordProc(void** slot, int op, void* arg);

#if VELTAR_DRIVER_PAGES
// The "Parameters" page and the user's own text written into the unit.
INT_PTR NVDM7_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
int NVDM7_SetupUserSpec(HWND page, DeviceContext* dev);
INT_PTR NVDM7_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The user's text of a stream detector: the link opened with the settings
// on the Communication page, the text of record read ("USr"), edited in
// the dialog of dialogProc and written back ("USw") in calibration mode
// (calibMode switches it on and off), the link closed again.
int NVDM7_SetupUserSpecOf(HWND page, DeviceContext* dev, int record, INT_PTR (*dialogProc)(HWND, UINT, WPARAM, LPARAM),
                          int (*calibMode)(DeviceContext*, bool, int*));
// The on-line panel.
INT_PTR NVDM7_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The device report window (creation parameter: the device), made hidden by
// the panel. Its own messages: start a refresh, a part read finished (the
// read job's result message), render now.
#define RPTM_REFRESH (WM_USER + 105)
#define RPTM_PARTDONE (WM_USER + 106)
#define RPTM_RENDER (WM_USER + 107)
INT_PTR NVDM7_ReportWndProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
// The conductivity and pH calibration windows (creation parameter: the
// device), made hidden by the panel; their sequences run on the calling
// thread under the link's lock. Their own messages: read the registers back
// and fill, run a calibration (wParam: channel or point) or a default
// (conductivity: wParam the channel; pH: both points), fill the table (and
// the pH window's graph).
#define CALM_READBACK (WM_USER + 101)
#define CALM_CALIBRATE (WM_USER + 102)
#define CALM_DEFAULT (WM_USER + 103)
#define CALM_FILL (WM_USER + 104)
INT_PTR NVDM7_CondCalibDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDM7_PhCalibDlgProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
// The report window of a panel of NVDM7_PanelProc.
HWND NVDM7_PanelReportWindow(HWND panel);
// Its conductivity calibration window (null when no conductivity channel).
HWND NVDM7_PanelCondCalibWindow(HWND panel);
// Its pH calibration window (null when pH is not chosen).
HWND NVDM7_PanelPhCalibWindow(HWND panel);
#endif

// ---- Command set -------------------------------------------------------------------------------
int NVDM7_ReadChannels(DeviceContext* dev);
int NVDM7_WriteChannels(DeviceContext* dev, uint32_t bits);
int NVDM7_ReadRates(DeviceContext* dev);
int NVDM7_WriteRates(DeviceContext* dev);
int NVDM7_ReadTimeConstants(DeviceContext* dev);
int NVDM7_WriteTimeConstants(DeviceContext* dev);
int NVDM7_ReadTempComp(DeviceContext* dev, uint32_t channel);
// values (reference, coefficient) are stored first when given.
int NVDM7_WriteTempComp(DeviceContext* dev, uint32_t channel, const double* values);
int NVDM7_ReadTimes(DeviceContext* dev);
int NVDM7_SwitchStreams(DeviceContext* dev, uint32_t mask);
int NVDM7_Autozero(DeviceContext* dev);
int NVDM7_Beep(DeviceContext* dev, int n);
int NVDM7_KeepRemote(DeviceContext* dev);
int NVDM7_StopErrorSound(DeviceContext* dev);
int NVDM7_SetTimeoutOff(DeviceContext* dev, bool off);
int NVDM7_WriteCalibMode(DeviceContext* dev, bool on, int* state);
int NVDM7_WriteCondCalib(DeviceContext* dev, uint32_t step);
int NVDM7_WritePhCalib(DeviceContext* dev, uint32_t step);
int NVDM7_CalibrateCond(DeviceContext* dev, int channel);
int NVDM7_CalibrateCondDefault(DeviceContext* dev, int channel);
int NVDM7_CalibratePh(DeviceContext* dev, int point);
int NVDM7_CalibratePhDefault(DeviceContext* dev);
// The eight words of the configuration readout into out, or into the
// state's "installed" when out is null.
int NVDM7_ReadConfiguration(DeviceContext* dev, uint32_t* out);
int NVDM7_ReadCalibration(DeviceContext* dev, NVDM7CalibRecord* out);
int NVDM7_ApplySetpointLimits(DeviceContext* dev);
// A register entry "key" value[min_max]; (a ']' may close the limits): each
// number fills its field, decimal or hexadecimal after "0x". 0, or 13 with
// the outputs kept for a missing key or separator, a field that is not all
// its number, or limits out of order.
int NVDM7_ParseRegister(const char* text, const char* key, double* value, double* min, double* max);
// A flag entry: the integer (decimal, or hexadecimal after "0x") that fills
// the text after key up to its ';'; fallback when the key is missing or the
// entry is not all its number.
long NVDM7_ParseIntAfter(const char* text, const char* key, long fallback);
// The registers of a calibration readout's text (after its echo) into calib,
// which holds the defaults on entry.
void NVDM7_ParseCalibration(const char* text, NVDM7CalibRecord* calib);
void NVDM7_DefaultCalibration(NVDM7CalibRecord* calib);

// ---- Stored-record report ------------------------------------------------------------------------
// Report item flags: sections, storages, and the marks.
#define RIF_GENERAL 0x1u
#define RIF_CONFIG 0x2u
#define RIF_PARAMS 0x4u
#define RIF_CALIB 0x8u
#define RIF_LIMITS 0x10u
#define RIF_INFO 0x20u
#define RIF_MEASURED 0x40u
#define RIF_SYSTEM 0x80u
#define RIF_LOGS 0x100u
#define RIF_OTHER 0x8000u
#define RIF_CODE 0x10000u
#define RIF_FRAM 0x20000u
#define RIF_RAM 0x40000u
#define RIF_UNKNOWNMEM 0x80000u
#define RIF_ALERT 0x2000000u
#define RIF_LIMITED 0x4000000u
#define NVDM7_ZIV_CHARS 8192

struct StrBufW;
// The whole report ("#ZIv", 3000 ms) into "ZIV data" and the list. 0, 1
// "ZIvERR", 2 another reply, a transaction error.
int NVDM7_ReadReport(DeviceContext* dev);
// The next part ("#ZIv%02d") replaced in or appended to "ZIV data", the list
// parsed anew. 0, 2 (the end: "ZIvERR", or a reply of another part), a
// transaction error. restart: begin again at part 0.
int NVDM7_ReadReportPart(DeviceContext* dev, int restart);
// The items of a stored-record text into the list; the list's count.
int NVDM7_ParseReport(const char* text, ItemList* list);
// The RTF document of the list. 1; 0 without buffer or list.
int NVDM7_BuildReport(DeviceContext* dev, StrBufW* buf, ItemList* list);
int NVDM7_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t mask);
int NVDM7_CountReportItems(ItemList* list, uint32_t mask);
int NVDM7_WriteReportHead(StrBufW* buf, DeviceContext* dev, const wchar_t* title, int total, int alerts);
int NVDM7_DecodeErrors(StrBufW* buf, ItemList* list);
int NVDM7_DecodeWarnings(StrBufW* buf, ItemList* list);
int NVDM7_DecodeErrorLog(StrBufW* buf, ItemList* list);
// The document built afresh and written one byte a character. 0, or 1 when
// building or writing failed.
int NVDM7_SaveReport(DeviceContext* dev, const wchar_t* path);

// What sets one stream detector's report apart from another's in the same
// grammar: the size of its actual error set, where a log entry keeps its
// error set (the warnings always follow at byte 14, two bytes), and its
// texts. ledText may be null: that unit's log carries no LED state.
struct NVDM7ReportKind {
    size_t errorBytes;
    size_t logErrorAt;
    const wchar_t* (*errorText)(uint32_t);
    const wchar_t* (*warningText)(uint32_t);
    const wchar_t* (*stateText)(uint32_t);
    const wchar_t* (*ledText)(uint32_t);
};
int NVDM7_DecodeErrorsOf(StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind);
int NVDM7_DecodeWarningsOf(StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind);
int NVDM7_DecodeErrorLogOf(StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind);
int NVDM7_BuildReportOf(DeviceContext* dev, StrBufW* buf, ItemList* list, const NVDM7ReportKind& kind);
// The stored records (or, without them, an empty list of recordProc) built
// and saved: 0, or 1 when building or writing failed.
int NVDM7_SaveReportOf(DeviceContext* dev, const wchar_t* path, ItemList* stored, int (*recordProc)(void**, int, void*),
                       const NVDM7ReportKind& kind);

// ---- Data stream -------------------------------------------------------------------------------
int NVDM7_DispatchLine(DeviceContext* dev, const char* line, uint32_t length);
int NVDM7_ParseSampleLine(DeviceContext* dev, int stream, const char* line, uint32_t length);
int NVDM7_ParseSamplePayload(const char* text, uint32_t length, uint32_t* present, double values[8],
                             uint32_t statuses[8]);
int NVDM7_ParseStatus(DeviceContext* dev, const char* line, uint32_t length, const char* prefix);
int NVDM7_RequestStatus(DeviceContext* dev, int mode, double* state, double* time);
int NVDM7_ReportNewErrors(DeviceContext* dev, uint32_t errors, uint32_t seen, const wchar_t* (*text)(uint32_t));
int NVDM7_TopErrorBit(uint32_t errors);
int NVDM7_HexToBytes(const char* text, uint8_t* bytes, size_t count);
int NVDM7_HexToBytesW(const wchar_t* text, uint8_t* bytes, size_t count);
// The time grid of a stream's lines: period of a rate digit in ms.
double NVDM7_LinePeriod(char rateDigit);
