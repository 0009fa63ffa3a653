// The NVD7000 single-wavelength absorbance detectors (NVD7800 with deuterium
// and tungsten lamps, NVD7600 and NVD7400 with deuterium only). The module
// measures at its own rate into a FIFO of float32 absorbances that the
// driver empties on every get-signal call; one status command brings the
// state, lamps, errors, inputs and the lamp temperature (the second
// signal). Settings go out as whole blocks built from the settings image,
// so a write of one field sends the others as the station last set them.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

enum NvdParam {
    NVD_MODEL = 0,
    NVD_LAMPS = 1,
    NVD_WAVELENGTH = 3,
    NVD_RATE = 4,
    NVD_TIMECONST = 5,
    NVD_NEGRANGE = 6,
    NVD_WLAUTOZERO = 7,
    NVD_THRESHOLD_A = 8,
    NVD_THRESHOLD_B = 9,
    NVD_PREHEAT = 10,
    NVD_LAMP_PRESET = 11,
    NVD_TURNON_MODE = 12,
    NVD_FILTER = 13,
    NVD_FAN_MODE = 14,
    NVD_FAN_VOLTAGE = 15,
    NVD_FAN_SPEED = 16,
    NVD_ILLUM_TEMP = 17,
    NVD_AOUT_RANGE = 18,
    NVD_AOUT_RATIO = 19,
    NVD_AOUT_OFFSET = 20,
    NVD_BRIGHTNESS = 21,
    NVD_ABS_UNITS = 22,
    NVD_ABS_PRECISION = 23,
    NVD_BEEP_MODE = 24,
    NVD_LEAKAGE = 25,
    NVD_KEYLOCK = 26,
    NVD_CFG_AIN = 27,
    NVD_CFG_DIN1 = 28,
    NVD_CFG_DIN2 = 29,
    NVD_CFG_DOUT = 30,
    NVD_DIG_OUT = 31,
    NVD_ACT_DIN1 = 32,
    NVD_ACT_DIN2 = 33,
    NVD_STATUS = 34,
    NVD_D2_LAMP = 35,
    NVD_W_LAMP = 36,
    NVD_D2_LIFE = 37,
    NVD_W_LIFE = 38,
    NVD_ERRORS = 39,
    NVD_WARNINGS = 40,
    NVD_ANALOG_IN = 41,
    NVD_DIG_IN = 42,
    NVD_ABSORBANCE = 43,
    NVD_ABS_STATUS = 44,
    NVD_REFERENCE = 45,
    NVD_SAMPLE = 46,
    NVD_LAMP_TEMP = 47,
    NVD_INIT_LAMPS = 49,
    NVD_FINAL_LAMPS = 50,
    NVD_USER_SPEC = 51,
    NVD_ADV_SPEC = 52,
    NVD_POWER_INFO = 53,
    NVD_OPTICAL_INFO = 54,
    NVD_MOTORS_INFO = 55,
    NVD_LAMPS_INFO = 56,
    NVD_COOL_INFO = 57,
    NVD_EXANAL_INFO = 58,
    NVD_AUTOZERO_INFO = 59,
    NVD_CELL_INFO = 60,
    NVD_BOARDS_INFO = 61,
    NVD_ETHERNET_INFO = 62,
    NVD_DEVICE_TIME = 63,
    NVD_T_SCAN = 64,
    NVD_T_LOG = 65,
    NVD_T_CMP = 66,
    NVD_T_ONLINE = 67,
    NVD_T_DLGINIT = 68,
    NVD_T_TOPERROR = 69,
    NVD_T_SETALL = 70,
    NVD_T_FIFOST = 71,
    NVD_PARAM_COUNT = 72
};
enum {
    NVD_ACT_AUTOZERO = 0,
    NVD_ACT_STOPSOUND = 1,
    NVD_ACT_OPTCAL = 2,
    NVD_ACT_CLEARFIFO = 3,
    NVD_ACT_BEEP = 4,
    NVD_ACT_LOWBEEP = 5,
    NVD_ACT_SPECCAL1 = 6,
    NVD_ACT_SPECCAL2 = 7,
    NVD_ACT_READLOG_START = 9,
    NVD_ACT_READLOG_CONT = 10,
    NVD_ACT_READCMP_START = 11,
    NVD_ACT_READCMP_CONT = 12,
    NVD_ACTION_COUNT = 13
};
// Module states the driver acts on.
enum { NVD_STATE_IDLE = 2, NVD_STATE_MEASURE = 8, NVD_STATE_SCANNING = 10 };

#define NVD_SETTINGS_BYTES 56
#define NVD_FIFOSTATE_BYTES 16
#define NVD_FIFO_MAX_SAMPLES 200
#define NVD_SCAN_POINTS 2048
#define NVD_SCAN_BLOCK_VALUES 200
// The module answers 0x8004 while it is still scanning.
#define NVD_SCAN_BUSY 2

// The status block decoded (multi-byte fields in host order).
struct NvdStatus {
    uint8_t state;
    uint8_t d2, w;  // lamp states: 0 off, 1 on, 2 init, 3 deinit, 4 unstable, 5 unknown
    uint32_t d2Seconds, wSeconds;
    uint16_t lampTemp;  // 0.1 °C
    uint16_t wavelength;
    uint16_t analogMv;
    uint8_t inputs, outputs;
    uint32_t errors[2];    // bits 0-31, 32-63
    uint32_t warnings[2];  // bits 0-31, 32-63
    uint32_t deviceSeconds;
    int hasIntensities;
    float reference, sample;
};

// The time base of the absorbance FIFO in "t_fifost".
struct NvdFifoState {
    double nextTime;   // ms of CLK_NowMs of the next expected sample
    uint16_t nextSeq;  // kept, never compared
    uint8_t unused[6];
};
static_assert(sizeof(NvdFifoState) == NVD_FIFOSTATE_BYTES, "the record holds the state whole");

// One reply of the absorbance FIFO, samples converted to host order (AU).
struct NvdFifoBlock {
    uint16_t sequence;
    uint8_t bytesPerSample;
    uint16_t count;
    uint16_t rate;  // Hz
    float samples[NVD_FIFO_MAX_SAMPLES];
};

// The scan record in "t_scan": the last reading of the module's scan.
struct NvdScanChannel {
    uint32_t count;
    uint32_t unused;
    double wavelength[NVD_SCAN_POINTS];
    double value[NVD_SCAN_POINTS];
};
struct NvdScanData {
    uint32_t kind;      // requested by the last start: 1 intensity, 2 energy
    uint32_t dataKind;  // of the data read
    uint32_t channels;  // held, 0 to 2
    uint32_t next;      // next value to read, over all channels
    NvdScanChannel channel[2];  // "REF", "SAM"
};
static_assert(sizeof(NvdScanData) == 65568, "the record holds the scan whole");

// Model limits by the model index of "Model".
struct NvdModelRow {
    uint32_t filterMax;  // filter entries offered minus one
    uint32_t lampMask;   // bit 0 D2, bit 1 W
    uint32_t decimals;
    double wlMin, wlMax;
};
extern const NvdModelRow NvdModelTable[3];
// The row of a model index; the NVD7800's for an index beyond the table.
const NvdModelRow& NVD_ModelRow(uint32_t model);

// ---- Registry and lifecycle --------------------------------------------------------------
int NVD_Info(DeviceContext* dev, DeviceInfo* out);
int NVD_Create(DeviceContext* dev, int reserved);
int NVD_Search(DeviceContext* dev, ItemList* out);
int NVD_Open(DeviceContext* dev);
int NVD_Close(DeviceContext* dev);
int NVD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVD_Validate(DeviceContext* dev, int index);
int NVD_Init(DeviceContext* dev, DeviceProgress* progress);
int NVD_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVD_Event(DeviceContext* dev, int code, int arg);
int NVD_UpdateSignalName(DeviceContext* dev);
int NVD_SignalNameText(DeviceContext* dev, int signal, int placeholder, wchar_t* buffer, int length);

// ---- Parameter access ------------------------------------------------------------------------
int NVD_Read(DeviceContext* dev, int index);
int NVD_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVD_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVD_Action(DeviceContext* dev, int index);
int NVD_Autozero(DeviceContext* dev);
// Stores one field of the settings image as NVD_Write converts it and, with
// send, sends the field's block. 0, the write's result, 1 for an index
// without a field, 6 without an image.
int NVD_SetField(DeviceContext* dev, int send, const ParamValue* value, int index);

// ---- Commands ------------------------------------------------------------------------------------
// The status block's decoding: 0, or 2 for fewer than 52 bytes.
int NVD_DecodeStatus(const uint8_t* data, uint32_t len, NvdStatus* out);
// Bit 0 a lit D2 lamp, bit 1 a lit W lamp (on, init or unstable).
uint32_t NVD_StatusLampMask(const NvdStatus& s);
int NVD_ReadStatus(DeviceContext* dev, uint8_t* stateOut);
// Block reads store the decoded fields into their records; out (optional)
// gets the block in the image's layout and host order. Block writes send
// the given block (image layout, host order) or the image's.
int NVD_ReadBasic(DeviceContext* dev, void* out = nullptr);
int NVD_WriteBasic(DeviceContext* dev, const void* block = nullptr);
int NVD_ReadLampParams(DeviceContext* dev, void* out = nullptr);
int NVD_WriteLampParams(DeviceContext* dev, const void* block = nullptr);
int NVD_ReadDisplay(DeviceContext* dev, void* out = nullptr);
int NVD_WriteDisplay(DeviceContext* dev, const void* block = nullptr);
int NVD_ReadCooling(DeviceContext* dev, void* out = nullptr);
int NVD_WriteCooling(DeviceContext* dev, const void* block = nullptr);
int NVD_ReadAnalogOut(DeviceContext* dev, void* out = nullptr);
int NVD_WriteAnalogOut(DeviceContext* dev, const void* block = nullptr);
int NVD_ReadIoConfig(DeviceContext* dev, void* out = nullptr);
int NVD_WriteIoConfig(DeviceContext* dev, const void* block = nullptr);
int NVD_SendLamps(DeviceContext* dev, const uint8_t* request = nullptr);
int NVD_SetWavelength(DeviceContext* dev, double wavelength);
int NVD_SendAutozero(DeviceContext* dev);
int NVD_WriteDigitalOutputs(DeviceContext* dev, uint8_t bits);
int NVD_SendOpticalCalibration(DeviceContext* dev, int8_t first, int8_t second);
// The information block of a record (53 to 60); out (optional) gets a copy.
int NVD_ReadInfoBlock(DeviceContext* dev, int record, void* out = nullptr);
int NVD_SetLamps(DeviceContext* dev, uint32_t wanted, uint32_t* previous);
int NVD_WaitStatus(DeviceContext* dev, uint8_t wanted, uint32_t timeoutMs);

// ---- Absorbance ------------------------------------------------------------------------------
int NVD_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);
int NVD_AcquireBlock(DeviceContext* dev, uint32_t signal, int record);
// A decoded block onto the time base, into the record's value, its status
// record and (signal enabled) its queue. 0; nothing for an empty block.
int NVD_TakeBlock(DeviceContext* dev, uint32_t signal, int record, const NvdFifoBlock* block, double requestTime);
// A FIFO reply: 0, or 1 for a short reply, a length that does not match
// the header, more than 800 data bytes, a sample size other than 4 or a
// rate of 0.
int NVD_DecodeFifoBlock(const uint8_t* data, uint32_t len, NvdFifoBlock* out);
int NVD_ReadFifo(DeviceContext* dev, NvdFifoBlock* out, double* requestTime);
// Places a block of count samples on the time base (count > 0, rate > 0):
// the first sample's time and the period, and the base advanced.
void NVD_StampBlock(NvdFifoState* st, uint16_t firstSeq, uint16_t count, uint16_t rate, double requestTime,
                    double* firstTime, double* step);
// 0 a finite value (the new hold value), 1 NaN, 2 / 3 an infinity below /
// above a positive hold value; an invalid value takes the hold value.
int NVD_CheckSample(double* value, double* hold);
void NVD_HoldSample(double* value, double* hold);

// ---- Scans --------------------------------------------------------------------------------------
int NVD_StartScan(DeviceContext* dev, uint32_t kind);
int NVD_ReadScanBlock(DeviceContext* dev, int restart);
// One scan block into the record: 0, or 1 for a block the checks refuse.
int NVD_TakeScanBlock(NvdScanData* scan, const uint8_t* data, uint32_t len);
int NVD_ExportScan(const wchar_t* file, const NvdScanData* scan);
NvdScanData* NVD_ScanRecord(DeviceContext* dev);
// The kind's name and the proposed file name.
const wchar_t* NVD_ScanKindName(uint32_t kind);

// ---- Logs -----------------------------------------------------------------------------------------
int NVD_ReadLogStep(DeviceContext* dev, int clear);
int NVD_ReadCompLogStep(DeviceContext* dev, int clear);
ItemList* NVD_LogList(DeviceContext* dev);
ItemList* NVD_CompLogList(DeviceContext* dev);

// The windows of the open on-line panel and start-up page (null when none).
HWND NVD_OnlinePanel(DeviceContext* dev);
void NVD_SetOnlinePanel(DeviceContext* dev, HWND panel);
HWND NVD_StartStopPage(DeviceContext* dev);
void NVD_SetStartStopPage(DeviceContext* dev, HWND page);

// ---- Texts (nvd7000_texts.cpp) -------------------------------------------------------------
const wchar_t* NVD_StatusText(uint32_t state);
const wchar_t* NVD_ErrorText(int bit);
const wchar_t* NVD_WarningText(int bit);
int NVD_ErrorLevel(int bit);
int NVD_LogRowText(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);
void NVD_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);

#if VELTAR_DRIVER_PAGES
// Private messages of the pages and the scan window.
#define NVDPAGE_MODEL (WM_USER + 80)
#define NVDPAGE_FANMODE (WM_USER + 81)
#define NVDPAGE_DOUT (WM_USER + 82)
#define NVDPAGE_LAMPLIMITS (WM_USER + 85)
#define NVDSCAN_MAKE (WM_USER + 101)
#define NVDSCAN_STARTED (WM_USER + 102)
#define NVDSCAN_READ (WM_USER + 103)
#define NVDSCAN_BLOCK (WM_USER + 105)
#define NVDSCAN_SHOW (WM_USER + 106)
// The on-line panel's record (its user data): the device and the three
// windows it made hidden.
struct NvdPanelRecord {
    DeviceContext* dev;
    HWND info;
    HWND scan;
    HWND log;
};
INT_PTR NVD_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVD_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVD_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVD_ScanWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVD_InfoWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVD_LogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif
