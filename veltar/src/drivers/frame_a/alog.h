// The text report and the three text logs that the first-generation valve
// and detectors keep inside the module: read one report section or one
// chunk of at most eight log entries per step on the device's worker, kept
// as texts in the driver's state (the report also in its "Report data"
// record, so that it is stored with measured data), and decoded into the
// report rows of the device-info window.
//
// Every driver that keeps such logs registers its values once (ALOG_Register,
// from its create operation); the routines find them through the device's
// information function. The worker updates the texts while the window
// decodes them: both sides hold ALOG_Lock for each update and each decode.
#pragma once

#include <cstdint>
#include <mutex>

#include "devices/driver_registry.h"
#include "drivers/frame_a/module_decls.h"

#define ALOG_LOG_COMP 0
#define ALOG_LOG_ACTION 1
#define ALOG_LOG_ERRWARN 2

#define ALOG_STEP_REPORT 0x1u
#define ALOG_STEP_ACTION 0x2u
#define ALOG_STEP_ERRWARN 0x4u
#define ALOG_STEP_COMP 0x8u
#define ALOG_STEP_LOGS 0xEu
#define ALOG_STEP_RESTART 0x1000000u
#define ALOG_STEP_SKIPGENERAL 0x4000000u

#define ALOG_SECTIONS 8
#define ALOG_CHUNK 8
#define ALOG_MAX_FIELDS 999

#define LOGW_TICK (WM_USER + 100)
#define LOGW_READSTEP (WM_USER + 103)
#define LOGW_STEPDONE (WM_USER + 104)
#define LOGW_REFRESH (WM_USER + 106)

struct ALOG_State {
    ItemList* rows;
    StrBufW* errWarnText;
    StrBufW* actionText;
    StrBufW* compText;
    uint16_t counts[4];
    uint32_t posAction;
    uint32_t posErrWarn;
    uint32_t posComp;
    uint16_t sectionLen[ALOG_SECTIONS + 2];  // the last 4 bytes reserved, as the module sends them
    uint32_t sectionIndex;
    uint32_t sectionsRead;
    uint32_t stepFlags;
    int32_t stepDone;
    int32_t saveAfter;
    int32_t stepResult;
};

typedef const wchar_t* (*ALOG_StateTextProc)(int state);
// One exchange of the driver: the request data are the caller's own (the
// link's request buffer is where a streaming thread's commands are built);
// the reply's data at DLA_ReplyData afterwards.
typedef int (*ALOG_TransactProc)(DeviceContext* dev, uint16_t cmd, const void* data, uint16_t dataLen,
                                 uint16_t* replyLen);

// What differs between the drivers.
struct ALOG_Module {
    uint16_t countsCmd = 0, textCmd = 0, sizesCmd = 0, sectionCmd = 0;
    int reportParam = -1;  // "Report data"
    int logsParam = -1;    // "t_logs"
    ALOG_TransactProc transact = nullptr;  // null: DLA_Transact with the link's time-out
    ALOG_State* (*state)(DeviceContext* dev) = nullptr;
    ALOG_StateTextProc stateText = nullptr;
    bool rangeCheck = false;                // the report's values carry their allowed ranges
    const int32_t* reportParams = nullptr;  // records of the info report, ended by -1
    const wchar_t* fileFormat = nullptr;    // proposed file name, "%s" the serial number
    const wchar_t* saveSource = nullptr;    // message source of a failed save
    bool plain = false;                     // the plain info window (a module without logs)
};

// Registers the driver's values under its information function; idempotent.
void ALOG_Register(DriverInfoFn info, const ALOG_Module* module);
// The values of the device's driver; null when it registered none.
const ALOG_Module* ALOG_ModuleOf(const DeviceContext* dev);
ALOG_State* ALOG_StateOf(DeviceContext* dev);
// Held for each update of the texts and each decode of them.
std::unique_lock<std::mutex> ALOG_Lock();

// ---- Module commands -------------------------------------------------------------
int ALOG_ReadLogCounts(DeviceContext* dev, uint16_t out[4]);
int ALOG_ReadReportSizes(DeviceContext* dev, void* out20);
// A reply longer than *len (none: 0) gives 24 with the length in *len and
// the text left in the link's reply data.
int ALOG_ReadLogText(DeviceContext* dev, uint16_t log, uint16_t first, uint16_t count, void* buf, uint32_t* len);
int ALOG_ReadReportSection(DeviceContext* dev, uint16_t section, void* buf, uint32_t* len);

// ---- The report text ("Report data": capacity in bytes, wide text) ----------------
int ALOG_GrowText(ParamValue* value, uint32_t chars);
int ALOG_InitReportText(ParamValue* value, int n);
int ALOG_SetReportField(ParamValue* value, int index, const char* text, int len);

int ALOG_CreateBuffers(ALOG_State* state);
void ALOG_FreeBuffers(ALOG_State* state);
// The rows list and the buffers made at initiation / released at deinitiation.
int ALOG_Start(ALOG_State* state);
void ALOG_Stop(ALOG_State* state);

// One reading step on the worker; *done = 1 once every part asked for is complete.
int ALOG_ReadStep(DeviceContext* dev, uint32_t flags, int32_t* done);
// The whole report as initiation reads it: up to eight steps.
int ALOG_ReadWholeReport(DeviceContext* dev);
// The read operation's share: "Report data" and "t_logs"; -1 for other records.
int ALOG_Read(DeviceContext* dev, int index);

// ---- Decoders (the number of entries added) ----------------------------------------
int ALOG_ListReport(const wchar_t* text, ItemList* rows);
// With the values' ranges shown, a value out of its range in red and bold.
int ALOG_ListRangeReport(const wchar_t* text, ItemList* rows);
int ALOG_ListComponentLog(const wchar_t* text, ItemList* rows);
int ALOG_ListErrorLog(const wchar_t* text, ItemList* rows, ALOG_StateTextProc stateText);
int ALOG_ListActionLog(const wchar_t* text, ItemList* rows, ALOG_StateTextProc stateText);
// Rows of the report and the three logs of the device, anew.
int ALOG_Rebuild(DeviceContext* dev);
// The device's information report with its rows as RTF.
int ALOG_BuildReport(DeviceContext* dev, StrBufW* out);

#if VELTAR_DRIVER_PAGES
INT_PTR ALOG_InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR ALOG_PlainInfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The info window made hidden by a panel (title "Info dialog").
HWND ALOG_CreateInfoWindow(DeviceContext* dev, bool plain);
#endif
