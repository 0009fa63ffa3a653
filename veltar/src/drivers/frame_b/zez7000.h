// The ZEZ7000 fraction collector: an XY plotter that carries a needle over
// two rack places (or over a free list of positions, the own rack), with a
// collect/waste valve, four further valves, three inputs, an output and
// five signal FIFOs. The station's fraction table drives it through the
// fraction-collector operations; the module moves, and the driver guards
// every movement by waiting for the module to leave Busy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "drivers/frame_a/module_decls.h"
#include "platform/core/mmsystem.h"

struct DLB_LogEntry;
struct FractionCollectorInfo;

enum NvfParam {
    NVF_MODEL = 0,
    NVF_I_DRACKS = 1,
    NVF_RACK_A = 2,
    NVF_RACK_B = 3,
    NVF_TUBE = 4,
    NVF_VALVE = 5,
    NVF_OWN_RACK = 6,
    NVF_MODE = 7,
    NVF_VALVES = 11,
    NVF_FLOW = 12,
    NVF_FIRST_TUBE = 13,
    NVF_BEGIN_DELAY = 14,
    NVF_END_DELAY = 15,
    NVF_TUBE_VOLUME = 16,
    NVF_START_LEVEL = 17,  // start level, stop level, start slope, stop slope: 17 to 20
    NVF_DEAD_VOLUME = 21,
    NVF_WASTE_MOVE = 22,
    NVF_ACT_DIN1 = 25,  // DIN1, DIN2, DINJ: 25 to 27
    NVF_BEEP = 28,
    NVF_KEYLOCK = 29,
    NVF_BRIGHTNESS = 30,
    NVF_LEAKAGE = 31,
    NVF_CFG_AIN = 32,
    NVF_CFG_DIN1 = 33,
    NVF_CFG_DIN2 = 34,
    NVF_CFG_DOUT = 35,
    NVF_AUTO_NEXT = 36,
    NVF_DIG_OUT = 37,
    NVF_PLOTTER_SPEED = 38,
    NVF_STATUS = 40,
    NVF_ERRORS = 41,
    NVF_WARNINGS = 42,
    NVF_DIG_IN = 43,
    NVF_ANALOG_IN = 44,
    NVF_POSITION = 45,
    NVF_XPOS = 46,
    NVF_YPOS = 47,
    NVF_SIGNAL0 = 48,  // five FIFO signals, 48 to 52
    NVF_INIT_FC = 61,
    NVF_HOME_PAUSE = 63,
    NVF_TUBES_A = 64,
    NVF_TUBES_B = 65,
    NVF_MAX_TUBES = 66,
    NVF_MAX_VOLUME = 67,
    NVF_OWN_TABLE = 68,
    NVF_USER_SPEC = 69,
    NVF_ADV_SPEC = 70,
    NVF_DEVICE_TIME = 71,
    NVF_DEVICE_MODE = 72,
    NVF_PLOTTER_STATE = 73,
    NVF_CALIB_POS = 75,
    NVF_CALIB_MOV = 76,
    NVF_DIAG_INFO = 78,
    NVF_BOARDS_INFO = 79,
    NVF_ETHERNET_INFO = 80,
    NVF_T_LOG = 81,
    NVF_T_CMP = 82,
    NVF_T_SETALL = 83,
    NVF_PARAM_COUNT = 85
};

enum NvfAction {
    NVF_ACT_STOPSOUND = 0,
    NVF_ACT_START,
    NVF_ACT_STOP,
    NVF_ACT_NEXT,
    NVF_ACT_COLLECT,
    NVF_ACT_WASTE,
    NVF_ACT_CW,
    NVF_ACT_CWN,
    NVF_ACT_PAUSE,
    NVF_ACT_CONTINUE,
    NVF_ACT_ALIGN,
    NVF_ACT_BACK,
    NVF_ACT_HOME,
    NVF_ACT_SAMPLE,
    NVF_ACT_HOME_CHECK,
    NVF_ACT_TEST,
    NVF_ACTION_COUNT
};

// Module states (the status reply's first byte) and device modes.
enum { NVFST_NONE = 0, NVFST_IDLE = 1, NVFST_BUSY = 2, NVFST_RUNNING = 3, NVFST_PAUSED = 4, NVFST_FINISHED = 5 };
enum { NVFM_ALL = 0, NVFM_MANUAL = 1, NVFM_EXTERN = 2, NVFM_SIGLEVEL = 3, NVFM_SIGSLOPE = 4, NVFM_REMOTE = 5 };
enum { NVF_MODE_CONTROL = 0, NVF_MODE_MONITOR = 1 };

#define NVF_CHANNELS 5
#define NVF_CHUNK_LIMIT 800
#define NVF_STATUS_SIZE 48
#define NVF_OWN_POSITIONS 50
#define NVF_OWN_TABLE_BYTES 400
// Results of the collector's own failures.
#define NVF_TIMEOUT 1460
#define NVF_ALREADY_COLLECTING 1901
#define NVF_NO_TIMER 151

// The runtime state, the block of "t_setall" (internal, never saved). The
// FIFO time base lies in it at the offsets its layout names.
struct NvfState {
    uint8_t rackA;  // module code of place A's rack: list index - 1, 0xFF none
    uint8_t rackB;
    uint8_t rackFlags;
    uint8_t spare;
    int32_t ownCount;  // own positions, counted when collection starts
    int32_t ownIndex;  // own position the needle stands at; 0 home
    double nextTime[NVF_CHANNELS];
    uint16_t nextSeq[NVF_CHANNELS];
    int32_t lost[NVF_CHANNELS];
    int32_t waiting;      // a status-polling wait or a short sample runs
    int32_t savedMode;    // the device mode found at init
    int32_t sampleTimer;  // the pending sample's timer, 0 none
    int32_t keepRemote;
    uint32_t reportedErrors[2];
    int32_t firmware;  // major x 100 + minor
};
static_assert(offsetof(NvfState, nextTime) == 16 && offsetof(NvfState, nextSeq) == 56 &&
                  offsetof(NvfState, lost) == 68 && offsetof(NvfState, waiting) == 88,
              "the FIFO layout names these offsets");

// ---- The rack-type table ("i_dracks"): 1480 bytes with UTF-16LE texts ------------------------
#define NVF_RACKTABLE_BYTES 1480
#define NVF_RACKTYPE_BYTES 64
#define NVF_RACK_ROWS 16
#define NVF_RACK_NAME_CHARS 12
#define NVF_RACK_TEXT_AT 1032
#define NVF_RACK_TEXT_CHARS 224
#define NVF_RACKDEF_BYTES 840

// One row in host form.
struct NvfRackType {
    wchar_t name[NVF_RACK_NAME_CHARS + 1];
    uint32_t columns, rows, tubes;
    double volume;  // ml
    double size;    // mm
    uint32_t flags;
};

// The rows' count as the block says it (not clamped).
uint32_t NVF_RackCount(const uint8_t* table);
// Row i (names cut at their field; numbers little-endian). False beyond 15.
bool NVF_GetRackType(const uint8_t* table, int row, NvfRackType* out);
void NVF_PutRackType(uint8_t* table, int row, const NvfRackType& in);
// The usable rows: the count clamped to 16 (at least the "None" row is
// assumed when the block says 0 rows is not the case).
int NVF_RackRows(const uint8_t* table);

int NVF_InitRackTable(uint8_t* table);
int NVF_FormatRackList(uint8_t* table);
// The list texts of the block as a wide double-NUL list into out (chars
// wide characters, always terminated); the number of texts.
int NVF_DecodeRackList(const uint8_t* table, wchar_t* out, size_t chars);
int NVF_ReadRackTypes(DeviceContext* dev, uint8_t* out);
// The reply of one definition read into a rack row: 1 taken, 0 the name is
// empty (no definition), -1 too short for its kind. firmware decides the
// volume exponent.
int NVF_RackDefToType(const uint8_t* reply, uint32_t len, int firmware, NvfRackType* out);
int NVF_PositionName(DeviceContext* dev, uint32_t tube, wchar_t* out, size_t chars);
int NVF_StatusPositionName(uint8_t rack, uint8_t tube, wchar_t* out, size_t chars);
// The own positions before the first (0, 0).
int NVF_OwnCount(DeviceContext* dev);
// "Max. tubes" and "Max. volume" anew; true when either changed.
bool NVF_DeriveLimits(DeviceContext* dev);
int NVF_GotoTube(DeviceContext* dev, uint32_t tube);
int NVF_MoveToTube(DeviceContext* dev, uint32_t tube);
int NVF_MoveXY(DeviceContext* dev, double x, double y);
int NVF_MoveRelXY(DeviceContext* dev, double dx, double dy);

// ---- Driver core -------------------------------------------------------------------------------
int NVF_Info(DeviceContext* dev, DeviceInfo* out);
int NVF_Create(DeviceContext* dev, int reserved);
int NVF_Search(DeviceContext* dev, ItemList* out);
int NVF_Open(DeviceContext* dev);
int NVF_Close(DeviceContext* dev);
int NVF_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int NVF_Validate(DeviceContext* dev, int index);
int NVF_Preset(DeviceContext* dev, int index, const ParamValue* value);
int NVF_Event(DeviceContext* dev, int code, int arg);
int NVF_Init(DeviceContext* dev, DeviceProgress* progress);
int NVF_Deinit(DeviceContext* dev, DeviceProgress* progress);
NvfState* NVF_State(DeviceContext* dev);
uint8_t* NVF_RackTable(DeviceContext* dev);

// ---- Commands and parameter access --------------------------------------------------------------
int NVF_Read(DeviceContext* dev, int index);
int NVF_Write(DeviceContext* dev, int index, const ParamValue* value);
int NVF_ReadStatus(DeviceContext* dev, uint8_t* stateOut);
// Decodes a status reply of len bytes into the records (as a read would,
// without the remote guard or the triggers); 1 when it is too short.
int NVF_DecodeStatus(DeviceContext* dev, const uint8_t* reply, uint32_t len);
int NVF_ReadFlow(DeviceContext* dev, double* out);
int NVF_WriteFlow(DeviceContext* dev, double flow);
int NVF_ReadFirstTube(DeviceContext* dev, uint32_t* out);
int NVF_WriteFirstTube(DeviceContext* dev, uint32_t tube);
int NVF_ReadDelay(DeviceContext* dev, int which, double* out);
int NVF_WriteDelay(DeviceContext* dev, int which, double seconds);
int NVF_ReadTubeVolume(DeviceContext* dev, uint32_t* out);
int NVF_WriteTubeVolume(DeviceContext* dev, uint32_t percent);
int NVF_ReadLevel(DeviceContext* dev, int which, uint32_t* out);
int NVF_WriteLevel(DeviceContext* dev, int which, uint32_t value);
int NVF_ReadDeadVolume(DeviceContext* dev, double* out);
int NVF_WriteDeadVolume(DeviceContext* dev, double ml);
int NVF_ReadBrightness(DeviceContext* dev, uint32_t* out);
int NVF_WriteBrightness(DeviceContext* dev, uint32_t index);
int NVF_ReadByteParam(DeviceContext* dev, int index, uint16_t cmd, uint32_t* out);
int NVF_WriteByteParam(DeviceContext* dev, int index, uint16_t cmd, uint8_t value);
int NVF_ReadRacks(DeviceContext* dev, uint8_t* out3);
int NVF_WriteRacks(DeviceContext* dev, const uint8_t* bytes3);
int NVF_SetRack(DeviceContext* dev, int send, int place, uint32_t listIndex);
int NVF_ReadDeviceMode(DeviceContext* dev, uint8_t* out);
int NVF_WriteDeviceMode(DeviceContext* dev, uint8_t mode);
int NVF_WriteDigOutputs(DeviceContext* dev, uint32_t value);
int NVF_WriteValves(DeviceContext* dev, uint32_t bits);
int NVF_ReadXY(DeviceContext* dev, double* x, double* y);
int NVF_ReadCalibPosInfo(DeviceContext* dev, uint32_t* out11);
int NVF_ReadCalibMovInfo(DeviceContext* dev, uint32_t* out8);
int NVF_ReadDiagInfo(DeviceContext* dev, uint8_t* out56);
int NVF_WritePlotterSpeed(DeviceContext* dev, uint32_t index);
int NVF_ReadWasteMove(DeviceContext* dev, uint32_t* out);
int NVF_WriteWasteMove(DeviceContext* dev, uint32_t value);
int NVF_ReadRackCount(DeviceContext* dev, uint8_t* out);
// The reply of one definition into out (840 bytes) and its length.
int NVF_ReadRackDef(DeviceContext* dev, uint8_t index, uint8_t* out, uint32_t* len);
int NVF_FifoClear(DeviceContext* dev);

// ---- Fraction collection, actions, signals ---------------------------------------------------------
int NVF_FcInfo(DeviceContext* dev, FractionCollectorInfo* out);
int NVF_FcStart(DeviceContext* dev, uint32_t tube);  // 0xFFFFFFFF (-1): do not move
int NVF_FcCollect(DeviceContext* dev, uint32_t on);
int NVF_FcNext(DeviceContext* dev);
int NVF_FcStop(DeviceContext* dev);
int NVF_Action(DeviceContext* dev, int index);
int NVF_PauseOp(DeviceContext* dev, uint32_t resume);
int NVF_CriticalStop(DeviceContext* dev, uint32_t data);
int NVF_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue);
int NVF_SetValve(DeviceContext* dev, int on);
int NVF_StartRun(DeviceContext* dev);
int NVF_GoHome(DeviceContext* dev);
int NVF_Pause(DeviceContext* dev);
int NVF_Continue(DeviceContext* dev);
int NVF_GoBack(DeviceContext* dev);
int NVF_HomeCmd(DeviceContext* dev, int check);
int NVF_NextTubeCmd(DeviceContext* dev);
int NVF_AlignAxes(DeviceContext* dev);
int NVF_ToggleValve(DeviceContext* dev, int next);
int NVF_WaitState(DeviceContext* dev, uint8_t state, uint32_t timeoutMs);
int NVF_WaitNotBusy(DeviceContext* dev, uint8_t* stateOut, uint32_t timeoutMs);
// The time a sample of "Tube volume" % of "Max. volume" takes at "Flow",
// in ms; 87 when the flow is not positive.
int NVF_SampleDuration(DeviceContext* dev, double* ms);
int NVF_MakeSample(DeviceContext* dev, double durationMs);
void CALLBACK NVF_SampleTimerProc(UINT timerId, UINT msg, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

// ---- XY calibration ----------------------------------------------------------------------------
// The motor step counts of the needle's place (command 515).
int NVF_ReadSteps(DeviceContext* dev, uint32_t* x, uint32_t* y);
// Command 512 with 0xFF, sent before the calibration is stored.
int NVF_PrepareCalibration(DeviceContext* dev);
// The step counts of positions A, B and C (A X, A Y, B X, B Y, C X, C Y).
int NVF_StoreCalibration(DeviceContext* dev, const uint32_t steps[6]);

// ---- Texts ---------------------------------------------------------------------------------------
const wchar_t* NVF_StateText(uint32_t state);
const wchar_t* NVF_ErrorText(int bit);
const wchar_t* NVF_WarningText(int bit);
int NVF_ErrorLevel(int bit);
const wchar_t* NVF_EventName(uint32_t code);
int NVF_LogRowProc(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const DLB_LogEntry* entry);
void NVF_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);
ItemList* NVF_LogList(DeviceContext* dev);
ItemList* NVF_CompLogList(DeviceContext* dev);
// The log window's steps: 8 device-log or 2 component-log entries, the
// result kept as the status of "t_log" / "t_cmp".
int NVF_ReadLogPart(DeviceContext* dev, int clear);
int NVF_ReadCompLogPart(DeviceContext* dev, int clear);

#if VELTAR_DRIVER_PAGES
// Private messages of the parameters page.
#define NVF_PM_OWNRACK (WM_USER + 81)
#define NVF_PM_LIMITS (WM_USER + 82)
#define NVF_PM_DIGOUT (WM_USER + 83)
// The on-line panel's record (its user data).
struct NvfPanelRecord {
    DeviceContext* dev;
    HWND info;
    HWND log;
};
INT_PTR NVF_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVF_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR NVF_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK NVF_InfoWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK NVF_LogWndProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The leading rows of a table control with a non-zero cell.
int NVF_CountTableRows(HWND table);
// The XY calibration wizard, run from the parameters page while the device
// is closed: 0 when it ran; 1609 when the device is open or lacks its link
// operations; 2 when no fraction collector answered; an open, stop, wait or
// mode error.
int NVF_RunCalibration(HWND page, DeviceContext* dev);
INT_PTR CALLBACK NVF_CalibrateDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The wizard's private messages.
#define NVF_CM_LOADRACKS (WM_USER + 101)
#define NVF_CM_GOTO (WM_USER + 102)
#define NVF_CM_MOVETOEDITS (WM_USER + 103)
#define NVF_CM_FILLGRID (WM_USER + 104)
#endif
