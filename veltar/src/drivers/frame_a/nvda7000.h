// The NVDA7000 photodiode-array detector: a first-generation network module
// with eight absorbance channels (A to H) at their own wavelengths, two math
// channels, whole spectra on request, deuterium and tungsten lamps, inputs,
// an output and its own logs. It pushes status, channel and spectrum packets
// as its subscription asks; the receive thread decodes them into the records
// and the station's queues while the worker's requests go through it.
#pragma once

#include <sys/types.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "drivers/frame_a/module_decls.h"
#include "platform/core/winuser.h"

#define NVDA_CMD_IDENT 0x0000
#define NVDA_CMD_ADVSPEC 0x0004
#define NVDA_CMD_USERSPEC 0x0006
#define NVDA_CMD_BOARD 0x0012
#define NVDA_CMD_ETHERNET 0x0022
#define NVDA_CMD_LOG 0x0034
#define NVDA_CMD_COMPLOG 0x0038
#define NVDA_CMD_STOPSOUND 0x0053
#define NVDA_CMD_KEEPREMOTE 0x0090
#define NVDA_CMD_LIMITS 0x0100
#define NVDA_CMD_SPECSET_READ 0x0104
#define NVDA_CMD_SPECSET_WRITE 0x0106
#define NVDA_CMD_WLTABLE_READ 0x0108
#define NVDA_CMD_WLTABLE_WRITE 0x010A
#define NVDA_CMD_MODES_READ 0x0120
#define NVDA_CMD_MODES_WRITE 0x0122
#define NVDA_CMD_SETTINGS_READ 0x0124
#define NVDA_CMD_SETTINGS_WRITE 0x0126
#define NVDA_CMD_LAMPS 0x0132
#define NVDA_CMD_AUTOZERO 0x0138
#define NVDA_CMD_SUBSCRIBE 0x0142
#define NVDA_CMD_STATUS 0x0144
#define NVDA_CMD_SPECTRUM 0x0146
#define NVDA_CMD_CHANNELS 0x0148
#define NVDA_CMD_DOUT 0x014A
#define NVDA_CMD_CALIB 0x020A

#define NVDA_PORT 10001
#define NVDA_SPEC_POINTS 1000
#define NVDA_CHANNELS 10  // A to H, M1, M2
#define NVDA_SIGNALS 11   // the channels and the lamp temperature

enum NvdaParam {
    NVDA_MODEL = 0,
    NVDA_LAMPS = 1,
    NVDA_SPEED_MODE = 3,
    NVDA_LAMP_TURN_ON = 4,
    NVDA_NEG_RANGE = 5,
    NVDA_WL_TABLE = 6,
    NVDA_CHAN_RATE = 8,
    NVDA_SPEC_RATE = 9,
    NVDA_TIME_CONSTANT = 10,
    NVDA_LAMP_PRESET = 11,
    NVDA_PREHEAT = 12,
    NVDA_MATH1 = 13,
    NVDA_MATH2 = 14,
    NVDA_KEYLOCK = 15,
    NVDA_SOUND = 16,
    NVDA_LEAKAGE = 17,
    NVDA_AO_TABLE = 18,
    NVDA_FAN_MODE = 19,
    NVDA_FANS_VOLTAGE = 20,
    NVDA_FANS_SPEED = 21,
    NVDA_ILLUM_TEMP = 22,
    NVDA_CHANNEL_SEL = 23,
    NVDA_BRIGHTNESS = 24,
    NVDA_ABS_UNITS = 25,
    NVDA_ABS_PRECISION = 26,
    NVDA_CFG_AIN = 27,
    NVDA_CFG_DOUT = 30,
    NVDA_COMPARED = 31,
    NVDA_THRESHOLD1 = 32,
    NVDA_THRESHOLD2 = 33,
    NVDA_LAMP_START_ZERO = 34,
    NVDA_DIG_OUT = 35,
    NVDA_ACT_DIN1 = 36,
    NVDA_ACT_DIN2 = 37,
    NVDA_SPEC_TYPE = 38,
    NVDA_SPEC_TABLE = 41,
    NVDA_INITIAL_LAMPS = 43,
    NVDA_FINAL_LAMPS = 44,
    NVDA_RECORD_FORMAT = 45,
    NVDA_FILTER = 46,
    NVDA_STATUS = 48,
    NVDA_D2_LAMP = 49,
    NVDA_W_LAMP = 50,
    NVDA_D2_LIFE = 51,
    NVDA_W_LIFE = 52,
    NVDA_ERRORS = 53,
    NVDA_WARNINGS = 54,
    NVDA_ANALOG_IN = 55,
    NVDA_DIG_IN = 56,
    NVDA_USER_SPEC = 59,
    NVDA_ADV_SPEC = 60,
    NVDA_ABS_A = 61,  // A to H: 61 to 68
    NVDA_MATH_M1 = 69,
    NVDA_MATH_M2 = 70,
    NVDA_LAMP_TEMP = 71,
    NVDA_PACKETS = 75,
    NVDA_LOST = 76,
    NVDA_FREQ_ST = 77,
    NVDA_FREQ_CH = 78,
    NVDA_FREQ_SP = 79,
    NVDA_TRANSMIT = 80,
    NVDA_SUBS = 81,
    NVDA_SYNC = 82,
    NVDA_TIME_INFO = 85,
    NVDA_LAMPS_INFO = 86,
    NVDA_POWER_INFO = 87,
    NVDA_INTENSITY_INFO = 88,
    NVDA_OTHER_INFO = 89,
    NVDA_BOARDS_INFO = 90,
    NVDA_LIMITS_INFO = 91,
    NVDA_ETHERNET_INFO = 92,
    NVDA_CALIB_INFO = 93,
    NVDA_WAVELENGTH_A = 101,  // A to H: 101 to 108
    NVDA_T_TOPERROR = 110,
    NVDA_T_SUBS = 111,
    NVDA_T_SCAN = 112,
    NVDA_T_RECORD = 113,
    NVDA_T_ALL = 114,
    NVDA_PARAM_COUNT = 115
};

enum NvdaAction { NVDA_ACT_AUTOZERO = 0, NVDA_ACT_STOPSOUND = 1, NVDA_ACT_BEEP = 2, NVDA_ACT_KEEPREMOTE = 3 };

// The driver's run-time state: the value block of "t_all". The receive
// thread writes the stream fields (each word whole, see ADET_Put); the
// worker the images and the subscription.
struct NvdaState {
    HWND panelWnd;
    HWND startStopPageWnd;
    uint32_t seenErrors[2];
    uint8_t limits[76];
    double statusTime;
    uint32_t subsEcho;  // byte 0 status, 1 spectrum type, 2 channels
    double subsSentTime;
    uint8_t subscription[4];
    uint32_t chanExpected;
    double chanTime;
    uint32_t chanCodes[NVDA_CHANNELS];
    uint32_t specCount;
    uint32_t specExpected;
    double specTime;
    double specRate;
    uint32_t specSyncErrors;
    uint32_t specType;
    uint32_t specPoints;
    double specX[NVDA_SPEC_POINTS];
    double specY[NVDA_SPEC_POINTS];
    uint32_t specCodes[NVDA_SPEC_POINTS];
    uint8_t modesImage[4];
    uint8_t wlImage[96];
    uint8_t specSetImage[16];
    uint8_t settingsImage[56];
    ItemList* log;
    ItemList* compLog;
    int32_t logResult, compLogResult;
    uint32_t statusPackets, channelPackets, spectrumPackets;
    uint32_t statusMark, channelMark, spectrumMark;
    double statusWindow, channelWindow, spectrumWindow;
};

// A spectrum recording: one file of successive spectra (semicolon text or a
// MAT file whose "data" matrix grows a column a spectrum). The value block
// of "t_record"; the reader thread writes rows only while recordingEvent is
// set.
struct NvdaRecording {
    uint32_t active;
    uint32_t format;  // 0 text, 1 MAT
    wchar_t fileName[260];
    FILE* file;
    SYSTEMTIME startTime;
    int32_t points;
    double rate, from, to;
    uint32_t rows;
    int64_t dataHeaderPos;
    HANDLE recordingEvent;  // manual reset: rows may be written
    HANDLE stoppedEvent;    // manual reset: the thread met a spectrum while not recording
    locale_t numbers;       // the starting thread's numeric locale, for the rows
    // Held by a row and by the closing of the file, so a stop that gave up
    // waiting for the thread never closes the file under a row.
    std::mutex* lock;
};

struct NvdaModel {
    const wchar_t* text;
    uint32_t lowest, highest;  // nm
    uint32_t lampsMax;         // highest "Lamps" index
};
// The model row of a "Model" value; a value past the table gives model 0.
const NvdaModel& NVDA_ModelOf(uint32_t model);

// The state block; null without the tables.
NvdaState* NVDA_State(DeviceContext* dev);

// ---- Driver core -----------------------------------------------------------------------------
int NVDA_Info(DeviceContext* dev, DeviceInfo* out);
int NVDA_Create(DeviceContext* dev, int reserved);
int NVDA_Search(DeviceContext* dev, ItemList* out);
int NVDA_Open(DeviceContext* dev);
int NVDA_Close(DeviceContext* dev);
int NVDA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVDA_Validate(DeviceContext* dev, int index);
int NVDA_Init(DeviceContext* dev, DeviceProgress* progress);
int NVDA_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVDA_Event(DeviceContext* dev, int code, int arg);
int NVDA_SignalNamePart(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length);
int NVDA_ApplySignalNames(DeviceContext* dev);
const wchar_t* NVDA_StateName(int code);
const wchar_t* NVDA_ErrorText(int bit);
const wchar_t* NVDA_WarningText(int bit);
// The filter list text ("1", "3", ..., "15 gaus") into out (double-NUL).
int NVDA_MakeFilterList(wchar_t* out, int size);

// ---- Commands (nvda7000_cmd.cpp) -------------------------------------------------------------
// The caller has put dataLen bytes at DLA_RequestData; on success the reply's
// data are at DLA_ReplyData. Through the receive thread while it runs (a
// status reply then gives 4317), a plain frame exchange otherwise.
int NVDA_Transact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen);
int NVDA_Read(DeviceContext* dev, int index);
int NVDA_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVDA_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVDA_Action(DeviceContext* dev, int index);
int NVDA_Autozero(DeviceContext* dev);
int NVDA_SetLamps(DeviceContext* dev, uint32_t lampBits);
int NVDA_SendSubscription(DeviceContext* dev, const uint8_t* word);
int NVDA_ChangeModes(DeviceContext* dev, const uint8_t word[4]);
int NVDA_ReadLimits(DeviceContext* dev, uint8_t* out);
int NVDA_ReadEthernetInfo(DeviceContext* dev, uint8_t* out);
int NVDA_ReadCalibration(DeviceContext* dev, uint8_t* out);
int NVDA_ReadModes(DeviceContext* dev, uint8_t* out);
int NVDA_ReadWlTable(DeviceContext* dev, uint8_t* out);
int NVDA_ReadSettings(DeviceContext* dev, uint8_t* out);
int NVDA_ReadSpectrumSettings(DeviceContext* dev, uint8_t* out);
int NVDA_WriteModes(DeviceContext* dev, const uint8_t* word);
int NVDA_WriteWlTable(DeviceContext* dev, const uint8_t* rows);
int NVDA_WriteSettings(DeviceContext* dev, const uint8_t* block);
int NVDA_WriteSpectrumSettings(DeviceContext* dev, const uint8_t* settings);
// Not mapped: the exchange's error as it is, 13 for a short reply.
int NVDA_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]);
int NVDA_SetDigitalOutput(DeviceContext* dev, int closed);
int NVDA_KeepRemote(DeviceContext* dev);
int NVDA_SetSpectrumType(DeviceContext* dev, uint32_t type);
// 0 a full batch, 2 the end of the log, 1 a bad reply, 14 no memory, or the
// link's error.
int NVDA_ReadLog(DeviceContext* dev, int clearFirst);
int NVDA_ReadCompLog(DeviceContext* dev, int clearFirst);

// ---- Spectrum recording (nvda7000_record.cpp) -----------------------------------------------
// The recording of the device (null without the tables).
NvdaRecording* NVDA_Recording(DeviceContext* dev);
// 0, 2 when the file cannot be created.
int NVDA_StartRecord(NvdaRecording* rec, int format, int points, double rate, double from, double to);
// 0, 6 for none.
int NVDA_StopRecord(NvdaRecording* rec);
// 1 written, 0 without a file or values.
int NVDA_WriteRecordRow(NvdaRecording* rec, uint32_t n, const double* values);
int NVDA_OpenRecordFile(NvdaRecording* rec);
int NVDA_WriteRecordHeader(NvdaRecording* rec);
int NVDA_CloseRecordFile(NvdaRecording* rec);
// The recording's events (made once) and the lock that keeps a row from a
// file being closed; 0 or 14.
int NVDA_PrepareRecording(DeviceContext* dev);
// Stops a running recording and closes the events (deinitiation).
void NVDA_EndRecording(DeviceContext* dev);
// The reader thread's part for one accepted spectrum (the values as they
// came): a row while recording, else the word that it met one. 1 written.
int NVDA_RecordSpectrum(DeviceContext* dev, uint32_t n, const double* values);

// ---- The stream (nvda7000_stream.cpp) --------------------------------------------------------
// Starts / stops the receive thread on the open link (0, 6; stop: 1460 when
// it did not end within 5 s).
int NVDA_StartReader(DeviceContext* dev);
int NVDA_StopReader(DeviceContext* dev);
bool NVDA_ReaderRunning(DeviceContext* dev);
// A pushed frame's data: the decoder's result, 13 for a short or malformed
// packet, 1608 for a command that is no packet. now < 0: the program clock.
int NVDA_DispatchStreamFrame(DeviceContext* dev, uint16_t seq, uint16_t cmd, uint16_t dataLen, const uint8_t* data,
                             double now = -1);
int NVDA_OnStatusPacket(DeviceContext* dev, const uint8_t* data, double now = -1);
int NVDA_OnChannelPacket(DeviceContext* dev, const uint8_t* data, double now = -1);
// 13 when dataLen cannot hold the points announced, or they are fewer than
// 1 or more than the buffer holds.
int NVDA_OnSpectrumPacket(DeviceContext* dev, const uint8_t* data, uint32_t dataLen, double now = -1);
// The panel's timer: which streams the module should send now. Returns 1
// when a new subscription was asked of the worker (a write of "t_subs").
int NVDA_SubscriptionPolicy(DeviceContext* dev, double now = -1);

// ---- Windows (ui/nvda7000_pages.cpp, ui/nvda7000_scan.cpp) --------------------------------
// The scan window's own messages.
#define NVDA_SCAN_REFRESH (WM_USER + 101)
#define NVDA_SCAN_RUN (WM_USER + 102)
#define NVDA_SCAN_ZOOM (WM_USER + 103)  // wParam 0 fix, 1 in, -1 out
#define NVDA_SCAN_SAVE (WM_USER + 104)
#define NVDA_SCAN_PEAKS (WM_USER + 107)
// The parameters page's rules and the model sent to the initiation page.
#define NVDA_PAGE_MODEL (WM_USER + 80)
#define NVDA_PAGE_FANMODE (WM_USER + 81)
#define NVDA_PAGE_DOUT (WM_USER + 82)
#define NVDA_PAGE_LAMPLIMITS (WM_USER + 85)
// The panel's buttons.
#define NVDA_BTN_LAMPS 5100  // 5100 to 5103: "Off", "D2", "W", "D2+W"
#define NVDA_BTN_INFO 5104
#define NVDA_BTN_SCAN 5105
#define NVDA_BTN_LOG 5106
#define NVDA_BTN_ERRORS 5108
#define NVDA_BTN_WARNINGS 5109
#define NVDA_BTN_STOPSOUND 5110

// What the panel keeps as its window's user data.
struct NvdaPanelRecord {
    DeviceContext* dev;
    HWND scan;
    HWND info;
    HWND log;
};

// The shown spectrum as text ("Index\tSignal" and one line a point, a point
// as decimal separator): 0, 6 for a missing name or arrays, 2 when the file
// cannot be created.
int NVDA_SaveScanText(const wchar_t* fileName, int count, const double* x, const double* y);
// One column of a device-log row (columns 0 state, 1 error, 2 warning, 3
// the entry's flags, lamps and bits): 1 when it wrote the entry's line.
int NVDA_LogRowProc(DeviceContext* dev, StrBufW* out, int column, uint32_t value, const void* entry);

#if VELTAR_DRIVER_PAGES
INT_PTR NVDA_ScanWindowProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDA_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDA_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDA_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDA_InfoWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVDA_LogWindowProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
#endif
