// The maker's digital pressure gauge ("BAROVEL1"): one pressure streamed as
// register-290 frames, two digital inputs, one digital output, an analog
// output and an internal report, reached over a serial line or TCP through
// the maker's Ethernet module in frame protocol A, one register a command.
#pragma once

#include <cstdint>
#include <string>

#include "devices/driver_registry.h"

struct DeviceContext;
struct DeviceInfo;
struct ItemList;
union ParamValue;

// Record indices (the unnamed ones stay cleared records).
enum {
    BRV_RATE = 1, BRV_UNIT_MODE = 5, BRV_PUNIT = 6, BRV_BRIGHTNESS = 7, BRV_SAVER = 8, BRV_KEYLOCK = 9,
    BRV_SOUND = 10, BRV_PRECISION = 11, BRV_ANALOG = 14, BRV_DOUT_CONFIG = 15, BRV_DOUT = 16, BRV_DIN1 = 17,
    BRV_DIN2 = 18, BRV_STATUS = 20, BRV_ERRORS = 21, BRV_WARNINGS = 22, BRV_INPUTS = 23, BRV_FLAGS = 24,
    BRV_PRESSURE = 31, BRV_PACKETS = 41, BRV_LOST = 42, BRV_FREQUENCY = 43, BRV_SYNC = 44, BRV_BOARDS = 51,
    BRV_REPORT = 52, BRV_T_LOGS = 53, BRV_T_SUBS = 55, BRV_T_ALL = 56, BRV_PARAM_COUNT = 57
};

// Actions.
enum { BRV_BEEP = 0, BRV_QUICK_ZERO, BRV_KEEP_REMOTE, BRV_CLEAR_FIFO, BRV_RESET, BRV_NUMERIC, BRV_GRAPH, BRV_TEST,
       BRV_ACTION_COUNT };

// Registers.
#define BRV_REG_IDENTITY 0
#define BRV_REG_BOARD 18
#define BRV_REG_STATUS 256
#define BRV_REG_STREAM_ON 289
#define BRV_REG_STREAM 290
#define BRV_REG_REPORT_HEADER 352
#define BRV_REG_REPORT_SECTION 353

// The guard words that confirm quick zero, clear FIFO and reset.
#define BRV_GUARD_QUICK_ZERO 0x5A45524Fu
#define BRV_GUARD_CLEAR_FIFO 0x4649464Fu
#define BRV_GUARD_RESET 0x52535445u

#define BRV_STREAM_HEADER 24u
#define BRV_REPORT_SECTIONS 8

extern const int BRV_RATES[10];

// The driver's state ("t_all"), owned by the context.
struct BrvState {
    uint32_t seenErrors[2];
    HWND panelWnd;
    uint32_t streamOn;
    double streamTime;
    double lastFrameTime;
    uint32_t expectedCounter;
    double baseTime;
    uint32_t totalSamples;
    uint32_t rateSamples;
    double rateTime;
    uint8_t rateBlock[4];
    uint8_t displayBlock[8];
    uint8_t analogBlock[4];
    uint8_t outputBlock[8];
    ItemList* reportList;
    uint16_t reportHeader[8];
    uint8_t reportSpare[4];
    uint32_t reportCursor;
    uint32_t reportMask;
    uint32_t reportFlags;
    uint32_t reportDone;
    uint32_t reportResult;
};
BrvState* BRV_State(DeviceContext* dev);

int BRV_Info(DeviceContext* dev, DeviceInfo* out);
int BRV_Create(DeviceContext* dev, int reserved);
int BRV_Search(DeviceContext* dev, ItemList* results);
int BRV_Open(DeviceContext* dev);
int BRV_Close(DeviceContext* dev);
int BRV_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int BRV_Validate(DeviceContext* dev, int index);
int BRV_Init(DeviceContext* dev, DeviceProgress* progress);
int BRV_Deinit(DeviceContext* dev, DeviceProgress* progress);
int BRV_Action(DeviceContext* dev, int index);
int BRV_Read(DeviceContext* dev, int index);
int BRV_Write(DeviceContext* dev, int index, const ParamValue* value);
int BRV_Preset(DeviceContext* dev, int index, const ParamValue* value);
int BRV_Event(DeviceContext* dev, int code, int arg);
int BRV_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);

// One register exchange with the dataLen bytes at data; on success up to
// replyCap bytes of the reply's data go to reply, handed over before another
// request may start (the frame session's lock), so requests from several
// threads never mix their data or replies. *replyLen: the reply's data length.
int BRV_Transact(DeviceContext* dev, uint16_t reg, const void* data, uint16_t dataLen, void* reply, uint16_t replyCap,
                 uint16_t* replyLen);
// A frame that is not the reply of a request. 0, 1608 not a stream frame, 13
// shorter than its header.
int BRV_HandleFrame(DeviceContext* dev, const uint8_t* frame, uint32_t length, double now);
int BRV_DecodeStream(DeviceContext* dev, const uint8_t* data, uint32_t length, double now);
int BRV_ReadStatus(DeviceContext* dev);
int BRV_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]);
// Option bits of a report step.
#define BRV_REPORT_READ 1u
#define BRV_REPORT_RESTART 2u
#define BRV_REPORT_SKIP 4u
int BRV_ReadReportStep(DeviceContext* dev, uint32_t options, uint32_t* done);
// Field `field` of "Report data" := text (len bytes, narrow).
int BRV_SetReportField(DeviceContext* dev, int field, const char* text, uint32_t len);
// A copy of "Report data", taken whole beside the worker's report steps.
std::wstring BRV_ReportText(DeviceContext* dev);
// The unit byte of the display block for a pressure-unit choice.
uint8_t BRV_SetUnitByte(DeviceContext* dev, uint32_t value);
const wchar_t* BRV_ErrorText(int bit);
const wchar_t* BRV_WarningText(int bit);
const wchar_t* BRV_StateText(uint32_t state);
// Appends the rows of a report text; the number of entries.
int BRV_BuildReportList(ItemList* list, const wchar_t* report);

// The on-line panel's user data while it exists.
struct BrvPanelData {
    DeviceContext* dev;
    HWND info;  // the information dialog, hidden until "Diagnostics..."
};

INT_PTR BRV_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR BRV_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
// The rich edit's RTF into path through the safe writer: an old file stays
// whole until the new one is complete. 1, 0 when it cannot be written.
int BRV_SaveReportFile(HWND richEdit, const wchar_t* path);
INT_PTR BRV_InfoDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
