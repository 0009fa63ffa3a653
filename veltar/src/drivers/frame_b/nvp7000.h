// The NVP7000 gradient pumps: twelve models that differ in flow and pressure
// range and in whether they mix up to four solvents through their valves.
// The driver is polled: one status command brings state, errors, flow,
// composition, pressure and inputs; the pressure trace and six diagnostic
// quantities come from FIFOs in the module. Settings go out as whole blocks
// from the settings image, so a write of one field sends the others as the
// station last set them. The pump keeps two learn tables for its pulsation
// compensation; the driver stores them in text files and loads one from the
// method at every initiation.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

struct DLB_LogEntry;

enum NvpParam {
    NVP_MODEL = 0,
    NVP_COMPONENTS = 2,
    NVP_GRAD_CYCLES = 3,
    NVP_PUMP = 4,
    NVP_PRESSURE_RATE = 5,
    NVP_SET_FLOW = 6,
    NVP_SET_PRESSURE = 7,
    NVP_LOW_LIMIT = 8,
    NVP_HIGH_LIMIT = 9,
    NVP_CONC_A = 10,  // A to D: 10 to 13
    NVP_MODE = 14,
    NVP_COMPENSATION = 15,
    NVP_PRESSURE_UNIT = 16,
    NVP_MAX_PULSATION = 17,
    NVP_SOLVENT_LIMIT_USE = 18,
    NVP_SOLVENT_LIMIT = 19,
    NVP_VALVE_AUTOCLOSE = 20,
    NVP_DIG_OUT = 22,
    NVP_BEEP_MODE = 24,
    NVP_KEYLOCK = 25,
    NVP_BRIGHTNESS = 26,
    NVP_LEAKAGE = 27,
    NVP_LOG_LEVEL = 28,
    NVP_CFG_AIN = 29,
    NVP_CFG_DIN1 = 30,
    NVP_CFG_DIN2 = 31,
    NVP_CFG_DOUT = 32,
    NVP_SOLVENT_A = 33,  // A to D: 33 to 36
    NVP_PURGE_FLOW = 37,
    NVP_PURGE_PRESSURE = 38,
    NVP_PURGE_TIME = 39,
    NVP_ACT_DIN1 = 40,
    NVP_ACT_DIN2 = 41,
    NVP_ACT_DINJ = 42,
    NVP_COMP_FILE = 43,
    NVP_SAFE_START = 44,
    NVP_HIGH_FLOW = 45,
    NVP_PRESSURE = 46,
    NVP_DIAG0 = 47,  // six diagnostic signals, 47 to 52
    NVP_INIT_PUMP = 54,
    NVP_FINAL_PUMP = 55,
    NVP_START_PUMP = 56,
    NVP_STOP_PUMP = 57,
    NVP_AUTOSYNC = 59,
    NVP_STATUS = 60,
    NVP_ERRORS = 61,
    NVP_WARNINGS = 62,
    NVP_DIG_IN = 63,
    NVP_ANALOG_IN = 64,
    NVP_FLOW = 65,
    NVP_SWITCH_VALVE = 71,
    NVP_USER_SPEC = 72,
    NVP_ADV_SPEC = 73,
    NVP_T_SUBMODEL = 74,
    NVP_CFG_FIFOS = 75,
    NVP_DEVICE_DIAG = 78,
    NVP_PUMP_DIAG = 79,
    NVP_LIMITS_INFO = 81,
    NVP_CALIB_INFO = 82,
    NVP_PARTS_INFO = 83,
    NVP_BOARDS_INFO = 84,
    NVP_ETHERNET_INFO = 85,
    NVP_PROG_STATUS = 86,
    NVP_LEARN_TABLE = 87,
    NVP_VALVE_MAP = 88,
    NVP_T_PAUSE = 90,
    NVP_T_LOG = 91,
    NVP_T_CMP = 92,
    NVP_T_LCOMP = 94,
    NVP_T_FW = 95,
    NVP_T_TOPERROR = 96,
    NVP_T_SETALL = 98,
    NVP_T_FIFOST = 99,
    NVP_PARAM_COUNT = 100
};

enum {
    NVP_ACT_STOPSOUND = 0,
    NVP_ACT_LEARNSTART = 1,
    NVP_ACT_LEARNSTOP = 2,
    NVP_ACT_LEARNABORT = 3,
    NVP_ACT_PURGEON = 4,
    NVP_ACT_PURGEOFF = 5,
    NVP_ACT_CLEARFIFO = 6,
    NVP_ACT_CLOSEVALVES = 7,
    NVP_ACT_QUIT = 8,
    NVP_ACT_VALVESBYCONC = 9,
    NVP_ACT_TESTVALVES = 10,
    NVP_ACTION_COUNT = 11
};

// Operation codes of the pump's operation command (0x0123).
enum {
    NVP_OP_RUN = 1,
    NVP_OP_STOP = 2,
    NVP_OP_STOPSOUND = 7,
    NVP_OP_SAFESTART = 8,
    NVP_OP_PURGEON = 101,
    NVP_OP_PURGEOFF = 102,
    NVP_OP_LEARNSTART = 104,
    NVP_OP_LEARNABORT = 105,
    NVP_OP_LEARNSTOP = 109,
    NVP_OP_CLOSEVALVES = 111,
    NVP_OP_QUIT = 112,
    NVP_OP_VALVESBYCONC = 113,
    NVP_OP_TESTVALVES = 114
};

#define NVP_SETTINGS_BYTES 1541
#define NVP_FIFOSTATE_BYTES 98
#define NVP_DIAG_CHANNELS 6
#define NVP_STATUS_BYTES 36
#define NVP_LEARN_POINTS 512
#define NVP_LEARN_BYTES 1042
#define NVP_LEARN_HEAD 18
#define NVP_VALVEMAP_BYTES 8
// The most samples one pressure FIFO reply may carry.
#define NVP_PRESSURE_CHUNK_MAX 500

// Offsets in the settings image ("t_setall", host order).
enum NvpSetting : uint32_t {
    NVPS_PULSATION = 0,     // u16, 0.01 MPa; the mode block is offsets 0-15
    NVPS_SOLVENT_MANT = 2,  // u16 ml
    NVPS_SOLVENT_EXP = 4,   // u8
    NVPS_MODE = 8,
    NVPS_UNIT = 9,
    NVPS_COMPENSATION = 10,
    NVPS_SOLVENT_USE = 11,
    NVPS_AUTOCLOSE = 12,
    NVPS_DISPLAY = 16,  // 6 bytes: brightness 1..8, beep, keylock, log level, leakage, spare
    NVPS_CONC = 22,     // u16 x 4, 0.1 %
    NVPS_LIMITS = 30,   // u16 low, u16 high, 0.01 MPa
    NVPS_GRADIENT = 34, // u8 flag, u8 component mask, u8 cycles code
    NVPS_IO = 37,       // u8 AIN, DIN1, DIN2, DOUT
    NVPS_VOLUMES = 41,  // u32 x 4, 0.001 ml
    NVPS_PURGE = 57,    // u32 flow, u16 pressure, u8 minutes
    NVPS_SAFESTART = 1114,
    NVPS_GRADIENT_PUMP = 1118,
    NVPS_SEEN_ERRORS = 1122
};

// A learn table in host order; on the wire big-endian with only `length`
// points. Packed to the record's 1042 bytes (its words lie on even offsets).
#pragma pack(push, 2)
struct NvpLearnTable {
    uint8_t memIndex;  // 0 temporary, 1 permanent
    uint8_t reserved;
    int16_t pressure;  // 0.01 MPa
    uint32_t flow;     // 0.001 ml/min
    uint32_t reserved2[2];
    uint16_t length;   // points used, at most 512
    int16_t points[NVP_LEARN_POINTS];
};
#pragma pack(pop)
static_assert(sizeof(NvpLearnTable) == NVP_LEARN_BYTES, "the record's block holds the table whole");

// Model limits by the index of "Model".
struct NvpModel {
    const char* name;
    double maxPressure, maxPressureSub, maxFlow;
    double minFlow, minPressure;
    uint32_t flowDecimals, pressureDecimals;
};
extern const NvpModel NvpModelTable[12];

// The status reply decoded (host order).
struct NvpStatus {
    uint32_t errors[2];
    uint32_t warnings[2];
    uint32_t flow;        // 0.001 ml/min
    uint16_t conc[4];     // 0.1 %
    int16_t pressure;     // 0.01 MPa
    uint16_t analogRaw;
    uint8_t state, inputs, outputs, program;
};

// ---- Registry and lifecycle --------------------------------------------------------------
int NVP_Info(DeviceContext* dev, DeviceInfo* out);
int NVP_Create(DeviceContext* dev, int reserved);
int NVP_Search(DeviceContext* dev, ItemList* out);
int NVP_SearchBoth(DeviceContext* dev, ItemList* out, const wchar_t* pattern);
int NVP_Open(DeviceContext* dev);
int NVP_Close(DeviceContext* dev);
int NVP_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVP_Validate(DeviceContext* dev, int index);
int NVP_OpInit(DeviceContext* dev, DeviceProgress* progress);
int NVP_Init(DeviceContext* dev, DeviceProgress* progress);
int NVP_Deinit(DeviceContext* dev, DeviceProgress* progress);
int NVP_CriticalStop(DeviceContext* dev, uint32_t data);
int NVP_Pause(DeviceContext* dev, uint32_t resume);
int NVP_RunPump(DeviceContext* dev, int run);

// ---- Parameter access ------------------------------------------------------------------------
int NVP_Read(DeviceContext* dev, int index);
int NVP_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVP_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVP_Action(DeviceContext* dev, int index);
int NVP_Operate(DeviceContext* dev, uint8_t code);

// ---- Commands (each stores its records' values, the midpoint time and the result) ------------
int NVP_ReadPressureRate(DeviceContext* dev);
int NVP_WritePressureRate(DeviceContext* dev, uint32_t index);
int NVP_ReadSetFlow(DeviceContext* dev);
int NVP_WriteFlow(DeviceContext* dev, double flow);
int NVP_ReadSetPressure(DeviceContext* dev);
int NVP_WriteSetPressure(DeviceContext* dev, double pressure);
int NVP_ReadPressureLimits(DeviceContext* dev, int which, double* out);
int NVP_WritePressureLimit(DeviceContext* dev, int send, int which, double value);
int NVP_ReadHighFlowLimit(DeviceContext* dev);
int NVP_WriteHighFlowLimit(DeviceContext* dev, double flow);
int NVP_ReadDisplaySettings(DeviceContext* dev);
int NVP_WriteDisplaySettings(DeviceContext* dev);
int NVP_ReadGradientSettings(DeviceContext* dev, uint8_t* out3);
int NVP_WriteGradientSettings(DeviceContext* dev);
int NVP_ReadModeSettings(DeviceContext* dev);
int NVP_WriteModeSettings(DeviceContext* dev);
int NVP_ReadIoSettings(DeviceContext* dev);
int NVP_WriteIoSettings(DeviceContext* dev);
int NVP_ReadSolventVolumes(DeviceContext* dev);
int NVP_WriteSolventVolumes(DeviceContext* dev);
int NVP_ReadPurgeSettings(DeviceContext* dev);
int NVP_WritePurgeSettings(DeviceContext* dev);
int NVP_WriteConcentration(DeviceContext* dev, int send, int index, double percent);
int NVP_WriteDigitalOutputs(DeviceContext* dev, uint8_t state);
int NVP_ReadLimits(DeviceContext* dev, int apply);
int NVP_ReadCalibration(DeviceContext* dev);
int NVP_ReadDeviceDiag(DeviceContext* dev);
int NVP_ReadPumpDiag(DeviceContext* dev);
int NVP_ReadPartsInfo(DeviceContext* dev);

// Setters of the settings image: store, and with send set, send the block.
// 6 without the image.
int NVP_SetComponents(DeviceContext* dev, int send, uint32_t index);
int NVP_SetGradCycles(DeviceContext* dev, int send, uint32_t index);
int NVP_SetMaxPulsation(DeviceContext* dev, int send, double mpa);
int NVP_SetSolventLimitUse(DeviceContext* dev, int send, uint32_t use);
int NVP_SetSolventLimit(DeviceContext* dev, int send, double ml);
int NVP_SetValveAutoClose(DeviceContext* dev, int send, uint32_t on);
int NVP_SetBrightness(DeviceContext* dev, int send, uint32_t index);
int NVP_SetKeylock(DeviceContext* dev, int send, uint32_t index);
int NVP_SetAinConfig(DeviceContext* dev, int send, uint32_t index);
int NVP_SetDinConfig(DeviceContext* dev, int send, uint32_t index);
int NVP_SetDoutConfig(DeviceContext* dev, int send, uint32_t index);
int NVP_SetSolventVolume(DeviceContext* dev, int send, int index, double ml);
int NVP_SetPurgeFlow(DeviceContext* dev, int send, double flow);
int NVP_SetPurgePressure(DeviceContext* dev, int send, double mpa);
int NVP_SetPurgeTime(DeviceContext* dev, int send, double minutes);
// A value above 65535 as mantissa x 10^exponent (exponent counted while
// dividing by ten), the mantissa rounded half away from zero.
void NVP_SplitDecimal(double value, uint16_t* mantissa, uint8_t* exponent);
// The smallest index of the rate table whose rate is not below hz, at most 8.
uint32_t NVP_RateIndex(uint32_t hz);

// ---- Status and signals -----------------------------------------------------------------------
// 0, or 1 for fewer than 36 bytes.
int NVP_DecodeStatus(const uint8_t* data, uint32_t len, NvpStatus* out);
int NVP_ReadStatus(DeviceContext* dev, uint32_t* stateOut);
int NVP_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);
int NVP_ClearFifos(DeviceContext* dev);
int NVP_ClearAllFifos(DeviceContext* dev);
// The pressure FIFO's reply (u16 sequence, u16 count, u16 rate, i16
// samples) as a module FIFO chunk in buf (DLB_FIFO_HEADER + 2 x 500 bytes):
// 0, or 1 for a short reply, a count above 500, a length that does not
// match or a rate of 0.
int NVP_DecodePressureChunk(const uint8_t* data, uint32_t len, uint8_t* buf, uint32_t bufLen);

// ---- Learn tables -------------------------------------------------------------------------------
int NVP_ReadLearnTable(DeviceContext* dev, uint8_t memIndex, NvpLearnTable* out);
int NVP_WriteLearnTable(DeviceContext* dev, const NvpLearnTable* table);
// A read reply taken into a table: 0, or 1 for a short reply, a length
// above 512 or a reply length other than 18 + 2 x length.
int NVP_DecodeLearnTable(const uint8_t* data, uint32_t len, NvpLearnTable* out);
int NVP_SaveLearnTableFile(const wchar_t* path, const NvpLearnTable* table);
int NVP_ReadLearnTableFile(const wchar_t* path, NvpLearnTable* out);
// The file reader on bytes already in memory (what NVP_ReadLearnTableFile
// runs on the file's contents): 0 or 11.
int NVP_ParseLearnTable(const char* data, size_t len, NvpLearnTable* out);
// The file name offered for a table ("NVP7_learntable%d_f%u.csv").
void NVP_LearnFileName(const NvpLearnTable* table, wchar_t* out, int size);

// ---- Gradient and valves ------------------------------------------------------------------------
int NVP_NormalizeConc(uint32_t n, double values[4], int edited);
int NVP_NormalizeConcTenths(uint32_t n, uint16_t values[4], int edited);
int NVP_SwitchValve(DeviceContext* dev, uint8_t valve);
int NVP_ReadValveMap(DeviceContext* dev, uint8_t* out8);
int NVP_WriteValveMap(DeviceContext* dev, const uint8_t* map8);

// ---- Logs ---------------------------------------------------------------------------------------
int NVP_ReadLogPart(DeviceContext* dev, int clear);
int NVP_ReadCompLogPart(DeviceContext* dev, int clear);
ItemList* NVP_LogList(DeviceContext* dev);
ItemList* NVP_CompLogList(DeviceContext* dev);

// ---- Texts (nvp7000_texts.cpp) -------------------------------------------------------------
const wchar_t* NVP_ErrorText(int bit);
const wchar_t* NVP_WarningText(int bit);
int NVP_ErrorLevel(int bit);
int NVP_LogRowProc(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const DLB_LogEntry* entry);
// The event text of an entry's event word (empty for codes without one).
void NVP_AppendEventText(StrBufW* row, uint32_t events);
void NVP_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);

#if VELTAR_DRIVER_PAGES
// The on-line panel's record (its user data): the device and the five
// windows it made hidden.
struct NvpPanelRecord {
    DeviceContext* dev;
    HWND info;
    HWND solvents;
    HWND log;
    HWND purge;
    HWND inlets;
};
INT_PTR NVP_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVP_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVP_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVP_LearnCurveDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVP_ValveMapDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The learn-curve and valve-map dialogs of the settings page: they open the
// pump themselves, so they refuse (1609) while its link is open; 2 when the
// pump does not identify; the valve map 995 below firmware 5.64.
int NVP_ManageLearnCurve(HWND page, DeviceContext* dev);
int NVP_ManageValveMap(HWND page, DeviceContext* dev);
#endif
