// The frame-A detectors that push their data (the conductivity detector now,
// the refractive-index detector later): the commands they share, the
// transaction through the receive thread, initiation, actions, the pushed
// status, settings and spectrum packets, the diagnostic scan, and the scan
// recordings. What differs between the detectors (identification, the
// measurement image, the signal packet, the texts, the point count of a
// scan) is an AdetVariant that the detector's create sets.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "devices/driver_registry.h"
#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/alog.h"
#include "platform/core/win32.h"
#include "platform/core/winuser.h"

struct DeviceContext;
struct DeviceProgress;
struct DataQueue;
struct DRV_FrameSession;

#define ADET_CMD_IDENTIFY 0x0000
#define ADET_CMD_BOARD 0x0012
#define ADET_CMD_ETHERNET 0x0022
#define ADET_CMD_BEEP 0x0051
#define ADET_CMD_STOPSOUND 0x0053
#define ADET_CMD_KEEPREMOTE 0x0090
#define ADET_CMD_LIMITS 0x0100
#define ADET_CMD_READ_MEASURE 0x0102
#define ADET_CMD_WRITE_MEASURE 0x0103
#define ADET_CMD_WRITE_DISPLAY 0x0107
#define ADET_CMD_WRITE_IO 0x0109
#define ADET_CMD_AUTOZERO 0x0130
#define ADET_CMD_SUBSCRIBE 0x0141
#define ADET_PKT_STATUS 0x0142
#define ADET_PKT_SIGNAL 0x0144
#define ADET_PKT_SPECTRUM 0x0146
#define ADET_PKT_SETTINGS 0x0148
#define ADET_CMD_OUTPUT 0x0151
#define ADET_CMD_SCAN 0x0152
#define ADET_CMD_ZEROLEAK 0x0160

// The largest scan of the family (the refractive-index detector's).
#define ADET_MAX_POINTS 4096
#define ADET_SIGNALS 6
// Signals ADET_GetSignal serves at most (records 61 to 71).
#define ADET_MAX_SIGNALS 11
#define ADET_RECEIVE_BUF 32792u

// Messages of the diagnostic scan window.
#define SCANWM_PLOT (WM_USER + 90)
#define SCANWM_STATE (WM_USER + 91)
#define SCANWM_SCAN (WM_USER + 92)
#define SCANWM_RECORD (WM_USER + 93)

// The id of the on-line panel's "Diag. scan..." button.
#define ADET_DIAG_SCAN_BUTTON 5107

// Record indices the family's detectors share.
enum AdetParam {
    ADET_SCAN_RANGE = 12,
    ADET_DIG_OUT = 35,
    ADET_ACT_DIN1 = 36,
    ADET_ACT_DIN2 = 37,
    ADET_STATUS = 48,
    ADET_ERRORS = 53,
    ADET_WARNINGS = 54,
    ADET_ANALOG_IN = 55,
    ADET_DIG_IN = 56,
    ADET_FLAGS = 57,
    ADET_USER_SPEC = 59,
    ADET_ADV_SPEC = 60,
    ADET_SIGNAL0 = 61,  // six signals, 61 to 66
    ADET_PACKETS = 75,
    ADET_LOST = 76,
    ADET_FREQ_ST = 77,
    ADET_FREQ_CH = 78,
    ADET_SUBS = 81,
    ADET_SYNC = 82,
    ADET_BOARDS_INFO = 90,
    ADET_LIMITS_INFO = 91,
    ADET_ETHERNET_INFO = 92,
    ADET_RECORD_FORMAT = 108,
    ADET_REPORT = 109,
    ADET_T_TOPERROR = 110,
    ADET_T_SUBS = 111,
    ADET_T_LOGS = 112,
    ADET_T_ALL = 114,
};

enum AdetAction {
    ADET_ACT_AUTOZERO = 0,
    ADET_ACT_STOPSOUND = 1,
    ADET_ACT_BEEP = 2,
    ADET_ACT_KEEPREMOTE = 3,
    ADET_ACT_SCAN_START = 4,
    ADET_ACT_SCAN_STOP = 5,
    ADET_ACT_ZEROLEAK1 = 6,
    ADET_ACT_ZEROLEAK2 = 7,
    ADET_ACT_TEST = 8,
    ADET_ACTION_COUNT = 9
};

// A scan recording: one file of successive scans (CSV, ASC text or MAT).
struct ScanRecording {
    int32_t active;
    int32_t format;  // 0 none, 1 CSV, 2 ASC, 3 MAT; kept after a stop
    wchar_t fileName[260];
    const wchar_t* model;
    const wchar_t* serial;
    FILE* file;
    SYSTEMTIME startTime;
    int32_t points;
    double rate;
    double from, to;
    uint32_t written;
    double startMs;
    int64_t countPos;
    HANDLE onEvent;    // set while recording
    HANDLE idleEvent;  // set by a spectrum packet while not recording
    // The driver id put into the file name and taken as the default model.
    const wchar_t* driverId;
    wchar_t modelText[64];
    wchar_t serialText[64];
};

// The detector's run-time state: the value block of "t_all". The reader
// thread writes the stream fields; the worker the images and subscription.
struct AdetState {
    HWND panel;
    HWND startStopPage;
    HWND scanWindow;
    uint32_t seenErrors[2];
    double statusTime;
    uint32_t statusSubs;
    double subsTime;
    uint8_t subs[8];
    uint16_t sigSeq;
    double sigTime;
    uint16_t sigDevTime;
    int32_t sigStatus[ADET_SIGNALS];
    int32_t scanActive;
    double specTime;
    uint16_t specSeq;
    uint32_t specIndex;
    uint32_t specCount;
    double spectrum[ADET_MAX_POINTS];
    uint8_t measure[20];
    uint8_t tempComp[20];
    uint8_t display[20];
    uint8_t io[16];
    ALOG_State log;  // the module's report and logs
    uint32_t statusCount, signalCount, settingsCount, spectrumCount;
    uint32_t statusMark, signalMark;
    double statusMarkTime, signalMarkTime;
    ScanRecording recording;
    // Set by the first signal / spectrum packet after the initiation: the
    // program clock may be near the module's counter at that time, so the
    // first packet resynchronises whatever its deviation.
    uint8_t sigAligned, specAligned;
};
typedef AdetState NvdcState;

// A state field that one thread writes and others read (times, counts,
// codes, the scan flag): each word is stored and loaded whole.
template <typename T>
inline void ADET_Put(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
inline T ADET_Get(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

typedef const wchar_t* (*AdetTextFn)(int bit);

// What a detector of the family brings to the shared routines.
struct AdetVariant {
    const wchar_t* driverId;  // "NVDC7000"
    uint32_t maxPoints;       // points of a full scan
    uint16_t frameLimit;      // the largest data of a frame the reader takes
    int (*identify)(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
    int (*readLimits)(DeviceContext* dev, uint32_t out[10]);
    int (*readBoard)(DeviceContext* dev, uint16_t board, uint8_t out[60]);
    // The signal packet of at least 28 bytes; now on the program clock.
    int (*onSignal)(DeviceContext* dev, const uint8_t* data, double now);
    // The measurement records from a 20-byte image, with time and status 0.
    void (*applyMeasure)(DeviceContext* dev, const uint8_t* image, double now);
    AdetTextFn errorText;
    // The status packet's flags word, for a detector that keeps a record of
    // one of its bits (null: none).
    void (*onFlags)(DeviceContext* dev, uint16_t flags, double now) = nullptr;
};

// The family's state and variant of a device; null without its tables.
AdetState* ADET_State(DeviceContext* dev);
const AdetVariant* ADET_VariantOf(const DeviceContext* dev);

// ---- Exchanges (the device's request worker) ---------------------------------------------
// One command with dataLen bytes of request data: through the receive thread
// while it runs (every status reply gives 4317 there), a plain frame
// exchange otherwise. Up to replyCap bytes of the reply's data go to reply;
// *replyLen (optional) gets the reply's data length.
int ADET_Transact(DeviceContext* dev, uint16_t cmd, const void* data, uint16_t dataLen, void* reply,
                  uint32_t replyCap, uint16_t* replyLen);
// The module-log routines' exchange: the request data the caller's, the
// reply's data at the link's reply buffer afterwards.
int ADET_LogTransact(DeviceContext* dev, uint16_t cmd, const void* data, uint16_t dataLen, uint16_t* replyLen);
// A command without data; 13 is returned as 1; 6 without context.
int ADET_SendCommand(DeviceContext* dev, uint16_t cmd);
int ADET_ReadEthernetInfo(DeviceContext* dev, uint8_t out[32]);
int ADET_Subscribe(DeviceContext* dev, const uint8_t source[8]);
int ADET_ReadSpecText(DeviceContext* dev, int which, wchar_t* out, int outLen);
int ADET_ReadDisplaySettings(DeviceContext* dev, uint8_t out[20]);
int ADET_ReadIoSettings(DeviceContext* dev, uint8_t out[16]);
int ADET_Beep(DeviceContext* dev, uint16_t kind);
// The identity exchange with the stream off first; stem: the five letters
// the module's type text starts with ("NVDC7"). "Model" := 0, the limits
// read. 1 known, 0 otherwise.
int ADET_Identify(DeviceContext* dev, const char* stem, wchar_t* model, wchar_t* second, wchar_t* firmware,
                  wchar_t* serial);
// The 40-byte limits block into "Limits info" and out (ten words).
int ADET_ReadLimits(DeviceContext* dev, uint32_t out[10]);
// Not mapped; 13 for a reply shorter than a board entry.
int ADET_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]);
// The measurement image into the records through the variant; records first
// to last stamped with the exchange's midpoint and result.
int ADET_ReadMeasureSettings(DeviceContext* dev, int first, int last, uint8_t out[20]);
int ADET_WriteImage(DeviceContext* dev, uint16_t cmd, const uint8_t* image, uint16_t size);
int ADET_SetDigitalOutput(DeviceContext* dev, int state);
int ADET_ZeroLeakSensor(DeviceContext* dev, uint8_t sensor);

// ---- Creation -----------------------------------------------------------------------------
// A record of a detector's table: where it stands, how it is described, the
// group it is read in.
struct AdetRow {
    int index;
    DRV_ParamRow row;
    uint32_t group;
};

// The rows of a detector's records from its table (rows holds count, zeroed
// by the caller), the rate and time-constant records given the family's
// number lists.
void ADET_FillRows(DRV_ParamRow* rows, const AdetRow* table, size_t tableRows, int rateIndex, int tauIndex);
// The records and actions built from the rows, the groups of the table set,
// the report's fields made, the logs registered and the variant set: 0 or
// ERROR_OUTOFMEMORY.
int ADET_BuildTables(DeviceContext* dev, const DRV_ParamRow* rows, int count, const AdetRow* table,
                     size_t tableRows, DriverInfoFn info, const ALOG_Module* logs,
                     const wchar_t* const* actionNames, const AdetVariant* variant);
// The detector's own operations (info, search, open, close, identify,
// validate, deinit, read, write, preset, autozero, parameter page, panel)
// copied from own; the ones the family shares set beside them.
void ADET_SetOps(DeviceContext* dev, const DeviceOps& own);
// A read of a record every detector of the family holds alike: the texts,
// the Ethernet block, the report and logs, the keep-remote command (0x7FFF)
// and the records the stream fills (their last status). ERROR_INVALID_FUNCTION
// for any other record.
int ADET_ReadShared(DeviceContext* dev, int index);

// ---- Operations ---------------------------------------------------------------------------
int ADET_Init(DeviceContext* dev, DeviceProgress* progress);
// Steps the detector's deinitiation shares: the recording closed, the
// subscription ended, the thread stopped (1460 when it did not end in
// 5000 ms), the events closed.
int ADET_Deinit(DeviceContext* dev, DeviceProgress* progress);
int ADET_Action(DeviceContext* dev, int index);
int ADET_Event(DeviceContext* dev, int code, int arg);
int ADET_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);

// ---- The stream (the receive thread) -------------------------------------------------------
// A pushed frame's data by its command: the decoder's result, 13 for data
// shorter than the packet's least, 1608 for a command that is no packet.
int ADET_DispatchPacket(DeviceContext* dev, uint16_t seq, uint16_t cmd, uint16_t dataLen, const uint8_t* data,
                        double now = -1);
int ADET_OnStatusPacket(DeviceContext* dev, const uint8_t* data, double now = -1);
int ADET_OnSettingsPacket(DeviceContext* dev, const uint8_t* data, double now = -1);
int ADET_OnSpectrumPacket(DeviceContext* dev, const uint8_t* data, uint32_t dataLen, double now = -1);
// The sync line of the communication log and a new time base; shared by the
// detectors' signal packets. expected/received: sequence numbers.
void ADET_LogSignalSync(DeviceContext* dev, uint32_t expected, uint32_t received, uint32_t sync, double deviation);
// The six-float signal packet of the family (u16 module counter, u16
// sequence, six floats): samples spaced by the module's counter, a lost
// sequence or a deviation from it beyond maxDeviationMs resynchronises on
// the arrival time; NaN and infinite values keep the previous value and set
// the signal's status word; a point queued per switched-on signal.
int ADET_OnSignalFloats(DeviceContext* dev, const uint8_t* data, double now, double maxDeviationMs);

// ---- The diagnostic scan ---------------------------------------------------------------------
int ADET_Scan(DeviceContext* dev, uint16_t first, uint16_t count);
int ADET_ScanRange(DeviceContext* dev);
int ADET_ScanStop(DeviceContext* dev);
int ADET_RequestScan(DeviceContext* dev, int on);
int ADET_RequestRecording(DeviceContext* dev, int on);

#if VELTAR_DRIVER_PAGES
// The diagnostic scan window of the family (ui/adet_scan.cpp): the points of
// the detector's full scan (its variant's); the panel creates it with the
// device as parameter.
INT_PTR CALLBACK ADET_ScanWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// ---- Scan recordings (adet_record.cpp) -----------------------------------------------------
// The folder recordings and exports go to (a path ending in a separator);
// null puts the program's data folder back. For tests.
void ADET_SetRecordFolder(const wchar_t* folder);
// That folder now, ending in a separator (empty when none is set).
std::wstring ADET_RecordFolder();
int ADET_StartRecording(ScanRecording* rec, int format, int points, double rate, double from, double to,
                        const wchar_t* model, const wchar_t* serial);
int ADET_StopRecording(ScanRecording* rec);
int ADET_RecordScanRange(DeviceContext* dev);
int ADET_StopScanRecording(DeviceContext* dev);
int ADET_WriteRecordScan(ScanRecording* rec, uint32_t count, uint32_t first, const double* values);
int ADET_OpenRecordFile(ScanRecording* rec);
int ADET_WriteRecordHeader(ScanRecording* rec);
int ADET_CloseRecordFile(ScanRecording* rec);
int ADET_ExportScan(const wchar_t* fileName, uint32_t count, const double* values);
