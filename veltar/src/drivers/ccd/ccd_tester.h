// The maker's two CCD test fixtures: the DUNOK-CCD unit, which streams one
// frame-A scan frame per CCD scan once triggered, and the ORVAN-KESTREL
// tester of the TRM-384 unit, which talks request/reply frames of its own and
// streams scans of 512 samples in microvolts. Neither speaks the family's "#"
// lines: each runs one receive thread of its own from init to deinit, takes
// channel samples out of every scan into its signals, keeps the last scan for
// its window and appends scans to a record file while recording is on.
//
// The frame checks and the per-scan arithmetic are free functions of bytes
// and numbers, so they are tested and fuzzed without a device.
#pragma once

#include <sys/types.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/core/win32.h"
#include "platform/core/winuser.h"

struct DeviceContext;
struct DeviceInfo;
struct DeviceProgress;
struct DataQueue;
struct ItemList;
union ParamValue;

// ---- Record files shared by both fixtures ------------------------------------------------------
struct CcdTesterRecording {
    uint32_t active;   // 1 while a record file is open
    uint32_t format;   // 1 MAT, anything else CSV
    wchar_t fileName[260];
    FILE* file;
    SYSTEMTIME startTime;
    int32_t channels;  // values per row
    double rate;
    double from;
    double to;
    uint32_t rows;
    off_t dataOffset;      // MAT: where the "data" header lies
    HANDLE runEvent;       // manual-reset: rows are to be written
    HANDLE stoppedEvent;   // manual-reset: the receive thread saw runEvent cleared
    // In memory only: the numeric locale of the starting thread, and the lock
    // a row holds, so a stop that gave up waiting never closes under a row.
    locale_t numbers;
    std::mutex* lock;
};

// What tells the two fixtures' files apart.
struct CcdTesterRecordKind {
    const wchar_t* prefix;     // "dunokccd", "orvankestrel"
    const char* rowFormat;     // ";%.6f" or ";%.4f"
    bool microvolts;           // "#Signal_level: uV" and the MAT field "siglevel"
};
extern const CcdTesterRecordKind kDunokRecordKind;
extern const CcdTesterRecordKind kOrvkRecordKind;

// The folder record files go to (the settings' data folder, else the program
// folder's "data/"); a test may name one of its own (null: the settings').
void CCDT_SetRecordFolder(const wchar_t* folder);

// Events and lock of a recording, made by init, freed by deinit. 0 or 14.
int CCDT_RecPrepare(CcdTesterRecording* rec);
void CCDT_RecRelease(CcdTesterRecording* rec);
// Stops a running recording, then opens a new file and writes its header
// before rows are let in: 0; 2 when the file cannot be made; 6 for null.
int CCDT_RecStart(CcdTesterRecording* rec, const CcdTesterRecordKind& kind, uint32_t format, int channels,
                  double rate, double from, double to);
// One row of count samples as received (padded with 0 or cut to channels).
// 1 when written; 0 without a file or samples.
int CCDT_RecWriteScan(CcdTesterRecording* rec, const CcdTesterRecordKind& kind, uint32_t count,
                      uint32_t counter, const double* samples);
// Whether a scan taken now would be written (runEvent is set): the thread
// decodes the samples as received only then.
bool CCDT_RecWanted(const CcdTesterRecording* rec);
// The receive thread's turn for each scan: the row while runEvent is set,
// else the acknowledgement of a stop. Null samples (a recording that started
// after the thread asked CCDT_RecWanted) write no row: it begins with the
// next scan.
int CCDT_RecOnScan(CcdTesterRecording* rec, const CcdTesterRecordKind& kind, uint32_t count, uint32_t counter,
                   const double* samples);
// The rows written so far, read whole while the thread may add one.
uint32_t CCDT_RecRows(const CcdTesterRecording* rec);
// Asks the thread to stop writing, waits up to 3000 ms for its word, closes
// the file (MAT: final "data" header). 0; 6 for null.
int CCDT_RecStop(CcdTesterRecording* rec);
// The steps of a start and a stop, by name: 1 on success, 0 without a file.
int CCDT_RecOpen(CcdTesterRecording* rec);
int CCDT_RecWriteHeader(CcdTesterRecording* rec, const CcdTesterRecordKind& kind);
int CCDT_RecClose(CcdTesterRecording* rec);

// The one scan a window shows, as "Index\tSignal" text in the "C" locale;
// scale and offset optional. 0; 6 for bad arguments; 2 when the file cannot
// be made.
int CCDT_ExportScan(const wchar_t* fileName, uint32_t count, const double* x, const double* y,
                    const double* scale, const double* offset);

// The actions both fixtures share: 0 sets the reset event, 1 sends the raw
// frame typed as hex into the text record commandRecord (with its CRC; 13
// for fewer than 4 bytes), 2 reports a critical test error to the station.
int CCDT_TestAction(DeviceContext* dev, int index, HANDLE resetEvent, int commandRecord);
int CCDT_SendTypedFrame(DeviceContext* dev, int record);

// ---- DUNOK-CCD ------------------------------------------------------------------------------------
enum {
    DUNOKCCD_MULTIPLIER = 0,
    DUNOKCCD_OFFSET = 1,
    DUNOKCCD_UNIT = 2,
    DUNOKCCD_DECIMALS = 3,
    DUNOKCCD_INDEX_A = 4,     // .. 11: "CCD index" A..H
    DUNOKCCD_MATH_INDEX = 12,
    DUNOKCCD_MATH_RADIUS = 13,
    DUNOKCCD_RECORD_FORMAT = 14,
    DUNOKCCD_FILTER = 15,
    DUNOKCCD_TOTAL_SCANS = 16,
    DUNOKCCD_FREQUENCY = 17,
    DUNOKCCD_TRANSMIT = 18,
    DUNOKCCD_SYNC = 19,
    DUNOKCCD_SIGNAL_A = 22,   // .. 29: "Signal" A..H
    DUNOKCCD_MATH = 30,
    DUNOKCCD_COMMAND = 31,
    DUNOKCCD_T_SCAN = 32,
    DUNOKCCD_T_ONLINE = 33,
    DUNOKCCD_T_EVENT = 34,
    DUNOKCCD_T_THREAD = 35,
    DUNOKCCD_T_EVENTRST = 36,
    DUNOKCCD_T_RECORD = 37,
    DUNOKCCD_PARAM_COUNT = 38,
};
#define DUNOKCCD_CHANNELS 9      // A..H and Math
#define DUNOKCCD_MAX_SAMPLES 8192
#define DUNOKCCD_MAX_DATA 32780  // the largest dataLen a frame may claim
#define DUNOKCCD_SCAN_CMD 0x0400
#define DUNOKCCD_BUFFER 32768    // the receive buffer
#define DUNOKCCD_FILTERS 12
#define DUNOKCCD_OUT_OF_RANGE (-1000000.0)

struct DunokScanState {
    uint32_t scans;
    double scanRate;
    double byteRate;
    double sampleRate;
    uint32_t count;
    double x[DUNOKCCD_MAX_SAMPLES];
    double filtered[DUNOKCCD_MAX_SAMPLES];
    double raw[DUNOKCCD_MAX_SAMPLES];
    uint32_t outOfRange[DUNOKCCD_CHANNELS];
    double channel[DUNOKCCD_CHANNELS];
    uint32_t resyncs;
};

// A frame at bytes[0..n) as the receive thread judges it: its length, 0 while
// it may still complete (fewer than 28 bytes, or fewer than its dataLen
// says), -1 when no scan frame starts here (magic, CRC, a dataLen below the
// four header words or beyond what the receive buffer can hold).
long DUNOKCCD_CheckFrame(const uint8_t* bytes, size_t n);

// One scan frame's numbers; samples sanitised (NaN 0, infinities +-1000000)
// into raw, the samples as received into received (both may be null), x
// spread from the first to the last sample's x. The sample count.
struct DunokFrame {
    uint16_t cmd;
    uint32_t counter;
    float period;
    float x0, x1;
    uint32_t count;
};
uint32_t DUNOKCCD_DecodeScan(const uint8_t* frame, size_t n, DunokFrame* out, double* x, double* raw,
                             double* received);
double DUNOKCCD_SanitizeSample(float sample);

// The filter table's row: width and weights (null: a plain mean).
struct DunokFilter {
    uint32_t width;
    const double* weights;
};
DunokFilter DUNOKCCD_Filter(uint32_t row);
// The list texts of "Filter", double-NUL terminated.
const wchar_t* DUNOKCCD_BuildFilterList();

// The channels of one smoothed scan: A..H at their index, Math the mean of
// the window index - r .. index + r (never below index when that is negative,
// never past 8191).
void DUNOKCCD_Channels(const double* filtered, uint32_t count, const uint32_t index[DUNOKCCD_CHANNELS],
                       uint32_t radius, double channel[DUNOKCCD_CHANNELS], uint32_t outOfRange[DUNOKCCD_CHANNELS]);

// The running time of the scans: a first scan, or a counter that moved on by
// more than 10 (or backwards), restarts it at the read's time.
struct DunokTiming {
    bool first = true;
    uint32_t lastCounter = 0;
    double time = 0;
    uint32_t resyncs = 0;
};
// This scan's time stamp; the timing moves on by the scan's period.
double DUNOKCCD_ScanTime(DunokTiming& t, uint32_t counter, double period, double readTime);

// The raw frame the user typed as hex pairs, with its CRC appended: its byte
// count into out (room for 512 bytes), or 0 when fewer than 4 bytes were
// given. At most 508 bytes are taken; an odd last digit is ignored.
uint32_t DUNOKCCD_RawFrameBytes(const wchar_t* text, uint8_t* out);

int DUNOKCCD_Info(DeviceContext* dev, DeviceInfo* out);
int DUNOKCCD_Create(DeviceContext* dev, int reserved);
int DUNOKCCD_Search(DeviceContext* dev, ItemList* results);
int DUNOKCCD_Open(DeviceContext* dev);
int DUNOKCCD_Close(DeviceContext* dev);
int DUNOKCCD_Probe(DeviceContext* dev);
int DUNOKCCD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int DUNOKCCD_Validate(DeviceContext* dev, int index);
int DUNOKCCD_Init(DeviceContext* dev, DeviceProgress* progress);
int DUNOKCCD_Deinit(DeviceContext* dev, DeviceProgress* progress);
int DUNOKCCD_Action(DeviceContext* dev, int index);
int DUNOKCCD_Read(DeviceContext* dev, int index);
int DUNOKCCD_Write(DeviceContext* dev, int index, const ParamValue* value);
int DUNOKCCD_Event(DeviceContext* dev, int code, int arg);
int DUNOKCCD_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                       DataQueue** fifo);
int DUNOKCCD_SendRawFrame(DeviceContext* dev);
// The filter row the receive thread uses from its next scan (the store of
// OpWrite of "Filter").
int DUNOKCCD_SetFilter(DeviceContext* dev, uint32_t row);
CcdTesterRecording* DUNOKCCD_Recording(DeviceContext* dev);
int DUNOKCCD_RecStart(DeviceContext* dev, uint32_t format, int channels, double rate, double from, double to);
int DUNOKCCD_RecStop(DeviceContext* dev);
// A copy of the last scan, taken whole under the lock the thread writes it
// under. false without the block.
bool DUNOKCCD_CopyScan(DeviceContext* dev, DunokScanState* out);
// What the scan window shows of the last scan, under the same lock and
// without the samples it does not show: out's numbers (scans, rates, count,
// channels, their out-of-range flags, resyncs; out's arrays stay as they
// are), and x and filtered of the first count samples into x and y (each of
// DUNOKCCD_MAX_SAMPLES values). *changed tells whether x or y now differs
// from what it held (bit for bit: a NaN kept is no change). false without
// the block.
bool DUNOKCCD_CopyShown(DeviceContext* dev, DunokScanState* out, double* x, double* y, bool* changed);
// The settings page ("Writable parameters", "Index selection") and the
// on-line panel (built with the user-interface layer).
INT_PTR DUNOKCCD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR DUNOKCCD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// ---- ORVAN-KESTREL ------------------------------------------------------------------------------
enum {
    ORVK_INDEX_A = 2,         // .. 9: "CCD index" A..H
    ORVK_RECORD_FORMAT = 14,
    ORVK_TOTAL_PACKETS = 16,
    ORVK_LOST_BYTES = 17,
    ORVK_FREQUENCY = 18,
    ORVK_SYNC = 19,
    ORVK_MODULE_SN = 20,
    ORVK_SIGNAL_A = 22,       // .. 29: "Signal" A..H
    ORVK_LED = 31,
    ORVK_COMMAND = 32,
    ORVK_T_SUBS = 33,
    ORVK_T_RECORD = 34,
    ORVK_T_ALL = 35,
    ORVK_PARAM_COUNT = 36,
};
#define ORVK_SAMPLES 512
#define ORVK_CHANNELS 8
#define ORVK_REQUEST_MAGIC 0x98E10123u
#define ORVK_REPLY_MAGIC 0xF1CD3210u
#define ORVK_MAX_DATA 16384u       // the largest reply data
#define ORVK_MAX_FRAME_DATA 16372u // the largest data a frame can carry inside the receive buffer
#define ORVK_BUFFER 16384u
#define ORVK_FRAME_BUF (ORVK_MAX_DATA + 12u)
#define ORVK_CMD_IDENTIFY 0x4201
#define ORVK_CMD_STREAM 0x4204
#define ORVK_CMD_SCAN 0x4205
#define ORVK_CMD_STREAM_ALT 0x4206
#define ORVK_CMD_STATUS 0x5F80
#define ORVK_CMD_LED 0x5F89
#define ORVK_SCAN_STEP_MS 49.931429
#define ORVK_SCAN_WINDOW_MS 1250.0
#define ORVK_RECORD_RATE 20.02746606751431

struct OrvkState {
    HANDLE stopEvent;
    HANDLE resetEvent;
    HANDLE pendingEvent;
    HANDLE replyEvent;
    HANDLE thread;
    HWND panel;
    uint32_t subscribed;
    double subscribeTime;
    uint32_t ledRequested;
    uint32_t ledState;
    double scanTime;
    uint32_t expectedCounter;
    uint32_t lastWord2;
    double x[ORVK_SAMPLES];
    double y[ORVK_SAMPLES];
    uint32_t sampleCode[ORVK_SAMPLES];
    double channel[ORVK_CHANNELS];
    uint32_t channelFlag[ORVK_CHANNELS];
    uint32_t scans;
    uint32_t statusFrames;
    uint32_t scanRef;
    double rateRefTime;
};

// A tester frame at bytes[0..n) (at a 0x10): its length, 0 while it may still
// complete, -1 for another magic, a CRC mismatch or a dataLen that cannot fit
// the receive buffer.
long ORVK_CheckFrame(const uint8_t* bytes, size_t n);
// The scan's time stamp by the counter the scan carries: within 1250 ms of
// now a scan that follows its predecessor is exactly 49.931429 ms later;
// anything else restarts the time at now ("Sync" + 1 through *resynced).
double ORVK_ScanTime(OrvkState* s, uint32_t counter, double now, bool* resynced);
// A 0x4205 frame's data into the state's samples and channels (indexes of
// the eight channels); false for data too short.
bool ORVK_DecodeScan(OrvkState* s, const uint8_t* data, size_t dataLen, const uint32_t index[ORVK_CHANNELS]);

int ORVK_Info(DeviceContext* dev, DeviceInfo* out);
int ORVK_Create(DeviceContext* dev, int reserved);
int ORVK_Search(DeviceContext* dev, ItemList* results);
int ORVK_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int ORVK_Init(DeviceContext* dev, DeviceProgress* progress);
int ORVK_Deinit(DeviceContext* dev, DeviceProgress* progress);
int ORVK_Action(DeviceContext* dev, int index);
int ORVK_Read(DeviceContext* dev, int index);
int ORVK_Write(DeviceContext* dev, int index, const ParamValue* value);
int ORVK_Event(DeviceContext* dev, int code, int arg);
int ORVK_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo);
// The request frames: the data already lies after the 8-byte header of the
// link's command buffer.
int ORVK_SendFrame(DeviceContext* dev, uint16_t cmd, uint16_t dataLen);
int ORVK_ReceiveFrame(DeviceContext* dev, uint16_t* dataLen, uint32_t timeoutMs);
int ORVK_TransactDirect(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen);
int ORVK_Transact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen);
int ORVK_Subscribe(DeviceContext* dev, uint32_t on);
int ORVK_SetLed(DeviceContext* dev, uint32_t on);
OrvkState* ORVK_State(DeviceContext* dev);
CcdTesterRecording* ORVK_Recording(DeviceContext* dev);
int ORVK_RecStart(DeviceContext* dev, uint32_t format, int channels);
int ORVK_RecStop(DeviceContext* dev);
// A copy of the state's scan and channels under the thread's lock.
bool ORVK_CopyState(DeviceContext* dev, OrvkState* out);
// "Module SN" as the thread stored it (each character whole).
std::wstring ORVK_ModuleSerial(DeviceContext* dev);
INT_PTR ORVK_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
// Its timer asks for the stream again while no scan came for 2500 ms.
INT_PTR ORVK_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
