// The NVVA7000 valve: registry row, tables, identification with the check
// of the number of positions, the status with its signals, errors and input
// triggers, moves that wait for the valve and may pause the station, the
// fraction-collector operations and the report and logs of the module.
#include "drivers/frame_a/nvva7000.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_module.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "drivers/frame_a/nvlm7000.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

constexpr DeviceInfo kInfo = {.id = L"NVVA7000", .version = L"2.2", .title = L"Valve",
                              .description = L"Two-position or multi-position valves with RS232 (USB/ETH).",
                              .maker = L"Tavo", .typeMask = DEVT_VALVE};

const wchar_t kDefaultHost[] = L"192.168.1.173";

// Unlike the leakage module, this one allows serial and TCP. The timeout of 1000 is the one
// NVVA_Identify passes to its exchange.
constexpr DRV_Link kLink = {.type = COML_SERIAL,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 1000,
                            .retries = 0,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 115200, .inQueue = DLA_BUF_SIZE, .outQueue = DLA_BUF_SIZE},
                            .tcp = {.host = kDefaultHost, .port = 10001, .connectTimeout = 3500, .flags = 0x4}};

enum Cmd : uint16_t {
    kIdentify = 0x000,
    kStatus = 0x080,
    kValveInfo = 0x100,
    kCalibrate = 0x102,
    kMove = 0x103,
    kIncrease = 0x104,
    kDecrease = 0x105,
    kToggle = 0x106,
    kHome = 0x107,
    kReadHome = 0x108,
    kWriteHome = 0x109,
    kReadInputs = 0x10A,
    kWriteInputs = 0x10B,
    kClose = 0x10C,
};

// Marks the station inserts for the fraction collector.
enum { kMarkFracStart = 4, kMarkFracEnd = 5, kMarkFracNext = 6 };

// The literal is split because a digit right after \0 would be read as part of the octal escape.
// Position 0 means a step of 1 and position 1 a step of 2, which is why Step2 compares with 1.
const wchar_t kStepTexts[] = L"1\0" L"2\0";
const wchar_t kRotationTexts[] = L"Auto\0Clockwise\0";
const wchar_t kDirectionTexts[] = L"Forward\0Reverse\0";
// The position of a text is the byte sent for the input. Five actions and six reserved places come
// first, so Position n has the value 10 + n: Position 7 is 17.
const wchar_t kInputActionTexts[] =
    L"Off\0Toggle\0Increase\0Decrease\0Home\0Reserve 0\0Reserve 1\0Reserve 2\0Reserve 3\0Reserve 4\0Reserve 5\0"
    L"Position 1\0Position 2\0Position 3\0Position 4\0Position 5\0Position 6\0Position 7\0Position 8\0"
    L"Position 9\0Position 10\0";
const wchar_t kBoardDescriptor[] = L"|Name0;x100008;0;1|Rev0;1;50;1;;4|Ver0;1;44;100|UN0;x1C0008;16;1";
const wchar_t kValveDescriptor[] =
    L"|VType;0;0;1;none,2-pos,multi-pos|Position;0;1;1|Name;x140008;2;1|St_t_min;1;22;1;|St_t_dec;1;24;1|Res8;26;1";
const wchar_t* const kActionNames[NVVA_ACTION_COUNT] = {
    L"Stop error sound", L"Make a beep", L"Home position", L"Increase position", L"Decrease position",
    L"Toggle position",  L"Close valve", L"Calibrate",     L"Start",             L"Collect",
    L"Waste",            L"Next",        L"Stop",          L"Make a test"};

const int32_t kReportParams[] = {3, 5, 6, 8, 9, 11, 23, 24, 28, 29, 40, 45, 41, 42, 44, 43, 51, 52, 61, -1};

bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVVA_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// The log code reaches the module's log state through this function, which is null-safe because it
// may be asked with no device.
ALOG_State* LogState(DeviceContext* dev) { return dev ? &NVVA_State(dev)->logs : nullptr; }

// The four command numbers go on from kClose, 0x10C, in the same range as Cmd, so a new command
// must not reuse them.
const ALOG_Module kLogs = {.countsCmd = 0x10D, .textCmd = 0x10E, .sizesCmd = 0x10F, .sectionCmd = 0x110,
                           .reportParam = NVVA_REPORT, .logsParam = NVVA_T_LOGS, .transact = nullptr,
                           .state = LogState, .stateText = NVVA_StateText, .rangeCheck = false,
                           .reportParams = kReportParams, .fileFormat = L"NVVA7000_sn%s_info.rtf",
                           .saveSource = L"NVVA7000_info", .plain = false};

// Sends a short command whose reply carries no data. It relies on the caller for a valid dev and
// checks just the transmit buffer, without which there is nowhere to put the request.
int Command(DeviceContext* dev, uint16_t cmd, std::initializer_list<uint8_t> data) {
    if (!dev->link.txBuf) return ERROR_INVALID_HANDLE;
    uint8_t* q = DLA_RequestData(&dev->link);
    uint16_t n = 0;
    for (uint8_t b : data) q[n++] = b;
    return DLA_Exchange(dev, cmd, n, 0, nullptr);
}

// The number of positions comes from the configuration, but NVVA_ReadValveInfo overwrites it with
// what the valve reports. The range checks below all rest on it.
uint32_t Total(DeviceContext* dev) { return P(dev, NVVA_TOTAL_POSITIONS).val.u; }
bool Step2(DeviceContext* dev) { return P(dev, NVVA_POSITION_STEP).val.u == 1; }
// Value 1 is Clockwise in kRotationTexts; other values leave the direction to the valve.
int MoveMode(DeviceContext* dev) { return P(dev, NVVA_ROTATION).val.u == 1 ? NVVA_MOVE_CW : NVVA_MOVE_AUTO; }
bool PauseDuringMove(DeviceContext* dev) { return P(dev, NVVA_PAUSE_MOVE).val.u != 0; }

// A movement wrapped in the station's pause when "Pause during move" is on;
// the pause is always released once the command has been answered.
template <typename Send>
int Paused(DeviceContext* dev, Send send) {
    // The setting is read once, so a pause that was begun is also released if the setting changes
    // while the command runs.
    const bool pause = PauseDuringMove(dev);
    if (pause) {
        DEV_NotifyPause(dev, CLK_NowMs());
        // The wait comes after the notice and before the command, so the valve starts turning once
        // the station has had the set delay, 300 ms at first, to pause.
        DRV_Sleep(P(dev, NVVA_PAUSE_DELAY).val.u);
    }
    const int r = send();
    if (pause) DEV_NotifyResume(dev, CLK_NowMs());
    return r;
}

void ReportText(DeviceContext* dev) { ALOG_InitReportText(&P(dev, NVVA_REPORT).val, ALOG_SECTIONS); }

}  // namespace

NvvaState* NVVA_State(DeviceContext* dev) { return dev ? DEV_DriverState<NvvaState>(dev) : nullptr; }

int NVVA_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Builds the device: link and timing, the record table, the report text and groups, which need
// that table, then the actions, state and operations. A failed allocation returns before the
// operations are set.
int NVVA_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->frameFlags = 1;
    DRV_SetDevice(dev, DEVT_VALVE, 0, 200, 300, 500);
    dev->panelPeriod2 = dev->panelPeriod1;
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    DRV_ParamRow rows[NVVA_PARAM_COUNT] = {};
    // The configured number has to agree with the valve, because NVVA_Init refuses one that
    // reports a different number.
    rows[NVVA_TOTAL_POSITIONS] = {.name = L"Total positions", .flags = 0x3803, .type = DVT_UINT, .value = 10,
                                  .min = 2, .max = 96};
    rows[NVVA_POSITION_STEP] = {.name = L"Position step", .flags = 0x3, .type = DVT_UINT, .guit = DPK_LIST,
                                .texts = kStepTexts};
    rows[NVVA_POSITION] = {.name = L"Position", .flags = 0x808, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1,
                           .value = 1};
    rows[NVVA_ROTATION] = {.name = L"Rotation", .flags = 0xB, .type = DVT_BOOL, .guit = DPK_LIST,
                           .texts = kRotationTexts};
    rows[NVVA_HOME] = {.name = L"Home position", .flags = 0x803, .type = DVT_UINT, .value = 1};
    rows[NVVA_PAUSE_MOVE] = {.name = L"Pause during move", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_LIST,
                             .value = 1};
    rows[NVVA_ENABLE_ONLINE] = {.name = L"Enable Online", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_LIST};
    // NVVA_PAUSE_DELAY goes unchanged into DRV_Sleep in Paused, so these limits also bound how
    // long a movement is held back.
    rows[NVVA_PAUSE_DELAY] = {.name = L"Pause delay", .quantity = L"time", .unit = L"ms", .flags = 0x83003,
                              .type = DVT_UINT, .value = 300, .min = 150, .max = 10000};
    rows[NVVA_FC_MARKS] = {.name = L"Online FC marks", .flags = 0x3, .type = DVT_BOOL, .guit = DPK_LIST};
    rows[NVVA_CFG_DIN1] = {.name = L"Config", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                           .texts = kInputActionTexts, .suffix = L" DIN1"};
    rows[NVVA_CFG_DIN2] = {.name = L"Config", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                           .texts = kInputActionTexts, .suffix = L" DIN2"};
    // Both action records must stay neighbours with DIN1 first, as NVVA_ReadStatus passes this one
    // with a count of 2.
    rows[NVVA_ACT_DIN1] = {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER,
                           .value = 0x10001, .suffix = L" DIN1"};
    rows[NVVA_ACT_DIN2] = {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER,
                           .value = 0x20001, .suffix = L" DIN2"};
    rows[NVVA_STATUS] = {.name = L"Status", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1};
    rows[NVVA_ERRORS] = {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8};
    rows[NVVA_WARNINGS] = {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT,
                           .textBytes = 8};
    rows[NVVA_DIG_IN] = {.name = L"Digital inputs", .flags = 0x5, .type = DVT_UINT};
    rows[NVVA_FLAGS] = {.name = L"Flags", .flags = 0x5, .type = DVT_UINT, .guit = DPK_HEX};
    rows[NVVA_DIRECTION] = {.name = L"Actual direction", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT,
                            .texts = kDirectionTexts};
    // Encoder and actual position are doubles because they are the two signals, and NVVA_GetSignal
    // reads val.d.
    rows[NVVA_ENCODER] = {.name = L"Encoder", .flags = 0x510, .type = DVT_DOUBLE};
    rows[NVVA_ACTUAL_POSITION] = {.name = L"Actual position", .flags = 0x510, .type = DVT_DOUBLE};
    rows[NVVA_USER_SPEC] = {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES};
    rows[NVVA_ADV_SPEC] = {.name = L"Adv. specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES};
    rows[NVVA_BOARDS_INFO] = {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST,
                              .texts = kBoardDescriptor, .textBytes = NVLM_BOARD_SIZE};
    rows[NVVA_VALVE_INFO] = {.name = L"Valve info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST,
                             .texts = kValveDescriptor, .textBytes = NVVA_VALVE_INFO_SIZE};
    // Room for eight characters to begin with; ReportText sets the text up once the table has been
    // built.
    rows[NVVA_REPORT] = {.name = L"Report data", .flags = 0x1, .type = DVT_TEXT, .textBytes = 8 * sizeof(wchar_t)};
    rows[NVVA_T_LOGS] = {.name = L"t_logs", .type = DVT_UINT};
    rows[NVVA_T_BUTTON1] = {.name = L"t_button1", .type = DVT_UINT};
    rows[NVVA_T_ALL] = {.name = L"t_all", .flags = 0x4000, .type = DVT_BLOB, .textBytes = 192};
    if (DRV_BuildParams(dev, rows, NVVA_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (int i : {NVVA_CFG_DIN1, NVVA_CFG_DIN2}) P(dev, i).group = 1;
    ReportText(dev);
    if (DRV_BuildActions(dev, kActionNames, NVVA_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    *NVVA_State(dev) = NvvaState{};
    ALOG_Register(NVVA_Info, &kLogs);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVVA_Info;
    ops.OpSearch = NVVA_Search;
    ops.OpOpen = NVVA_Open;
    ops.OpClose = NVVA_Close;
    ops.OpIdentify = NVVA_Identify;
    ops.OpValidate = NVVA_Validate;
    ops.OpInit = NVVA_Init;
    ops.OpDeinit = NVVA_Deinit;
    ops.OpAction = NVVA_Action;
    ops.OpRead = NVVA_Read;
    ops.OpWrite = NVVA_Write;
    ops.OpPreset = NVVA_Preset;
    ops.OpEvent = NVVA_Event;
    ops.OpGetSignal = NVVA_GetSignal;
    ops.OpFcInfo = NVVA_FcInfo;
    ops.OpFcStart = NVVA_FcStart;
    ops.OpFcCollect = NVVA_FcCollect;
    ops.OpFcNext = NVVA_FcNext;
    ops.OpFcStop = NVVA_FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVVA_ParamPageProc;
    ops.OpPanel = NVVA_PanelProc;
#endif
    return 0;
}

int NVVA_Search(DeviceContext* dev, ItemList* list) { return DLA_FindModules(dev, list, L"NVVA7*", 0, "WEXAR*"); }

int NVVA_Open(DeviceContext* dev) { return DLA_OpenDevice(dev); }
int NVVA_Close(DeviceContext* dev) { return DLA_CloseDevice(dev); }

// Reads the type and number of positions. On success it replaces the configured total with the
// valve's own, a side effect that NVVA_Init uses for its comparison and then undoes.
int NVVA_ReadValveInfo(DeviceContext* dev, void* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    int r = DLA_Exchange(dev, kValveInfo, 0, NVVA_VALVE_INFO_SIZE, nullptr);
    // No time is requested from the exchange, so the clock is read here. Time and status are set
    // on failure too.
    DRV_PutTime(&P(dev, NVVA_TOTAL_POSITIONS), CLK_NowMs());
    if (r == 0) {
        const uint8_t* d = DLA_ReplyData(&dev->link);
        ParamRecord& info = P(dev, NVVA_VALVE_INFO);
        if (info.val.blob.data && info.val.blob.len >= NVVA_VALVE_INFO_SIZE)
            std::memcpy(info.val.blob.data, d, NVVA_VALVE_INFO_SIZE);
        if (out) std::memcpy(out, d, NVVA_VALVE_INFO_SIZE);
        DRV_PutWord(&P(dev, NVVA_TOTAL_POSITIONS), d[1]);
    }
    DRV_PutStatus(&P(dev, NVVA_TOTAL_POSITIONS), static_cast<uint32_t>(r));
    return r;
}

// Returns 1 for a valve of this family and 0 otherwise. With tables present it also asks for the
// valve data, which changes the total positions.
int NVVA_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    DRV_ClearIdentity(dev);
    uint16_t got = 0;
    if (!dev->link.rxBuf || DLA_Transact(&dev->link, kIdentify, 0, &got, dev->link.timeout) || got < 64) return 0;
    uint8_t id[64];
    // The reply is copied because NVVA_ReadValveInfo makes another exchange on the same link,
    // which would overwrite the receive buffer before the identity is used.
    std::memcpy(id, DLA_ReplyData(&dev->link), sizeof id);
    if (std::memcmp(id, "NVVA7", 5) != 0) return 0;
    // Starts as zeros, so when the tables are missing or the read fails the kind becomes U00.
    uint8_t info[NVVA_VALVE_INFO_SIZE] = {};
    if (HasTables(dev)) NVVA_ReadValveInfo(dev, info);
    char kind[16];
    // The letter comes from the type and the digits from the number of positions: type 2 with 10
    // positions gives S10, type 1 with 6 gives I06.
    std::snprintf(kind, sizeof kind, "%s%02d", info[0] == 1 ? "I" : info[0] == 2 ? "S" : "U", info[1]);
    DLA_SetModuleIdentity(dev, id, kind, model, second, firmware, serial);
    return 1;
}

// Brings position and home into the range from 1 to the total, whichever record was asked about.
// Returns 1 when nothing had to change and 0 after a correction: with 6 positions, a 9 becomes 6
// and the answer is 0.
int NVVA_Validate(DeviceContext* dev, int) {
    if (!HasTables(dev)) return 1;
    int result = 1;
    const uint32_t total = Total(dev);
    for (int i : {NVVA_POSITION, NVVA_HOME}) {
        uint32_t& v = P(dev, i).val.u;
        if (v == 0) {
            v = 1;
            result = 0;
        } else if (v > total) {
            v = total;
            result = 0;
        }
    }
    return result;
}

int NVVA_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Saved first, because identification overwrites the record with the valve's number. Both
    // failure paths below put it back, so the user's setting survives.
    const uint32_t configured = Total(dev);
    if (NVVA_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        P(dev, NVVA_TOTAL_POSITIONS).val.u = configured;
        return ERROR_FILE_INVALID;
    }
    // With 10 configured and a valve that reports 6, the record holds 6 here; it is set back to 10
    // and ERROR_INVALID_PARAMETER is returned.
    if (Total(dev) != configured) {
        P(dev, NVVA_TOTAL_POSITIONS).val.u = configured;
        return ERROR_INVALID_PARAMETER;
    }
    NvvaState* st = NVVA_State(dev);
    // Clearing the seen bits lets errors that are still standing be reported again in the new
    // session.
    st->errorsSeen[0] = st->errorsSeen[1] = 0;
    ALOG_Start(&st->logs);
    ParamRecord& boards = P(dev, NVVA_BOARDS_INFO);
    // The shared board function copies 60 bytes, so the blob must be at least that long. A failed
    // read leaves it zeroed and does not stop initialisation.
    if (boards.val.blob.data && boards.val.blob.len >= NVLM_BOARD_SIZE) {
        std::memset(boards.val.blob.data, 0, boards.val.blob.len);
        NVLM_ReadBoardInfo(dev, 0, boards.val.blob.data);
    }
    ALOG_ReadWholeReport(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVVA_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    {
        // The log state is stopped under the lock, and the inner block releases the lock before
        // progress is reported.
        auto hold = ALOG_Lock();
        ALOG_Stop(&NVVA_State(dev)->logs);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Makes one status exchange and turns it into readings, two signal samples, error reports and
// trigger actions. NVVA_MoveTo calls it repeatedly while it waits, so these effects also occur
// during a move.
int NVVA_ReadStatus(DeviceContext* dev, void* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Kept from before the exchange, since the reply replaces the record and the triggers need
    // both levels.
    const uint32_t oldInputs = P(dev, NVVA_DIG_IN).val.u;
    double t = 0;
    const int r = DLA_Exchange(dev, kStatus, 0, NVVA_STATUS_SIZE, &t);
    const std::initializer_list<int> records = {NVVA_STATUS, NVVA_POSITION, NVVA_DIG_IN,  NVVA_WARNINGS,
                                                NVVA_ERRORS, NVVA_FLAGS,    NVVA_DIRECTION, NVVA_ENCODER,
                                                NVVA_ACTUAL_POSITION};
    if (r == 0) {
        const uint8_t* d = DLA_ReplyData(&dev->link);
        const uint32_t flags = LoadLE32(d + 20);
        DRV_PutWord(&P(dev, NVVA_STATUS), d[3]);
        DRV_PutWord(&P(dev, NVVA_POSITION), d[0]);
        DRV_PutWord(&P(dev, NVVA_DIRECTION), d[2]);
        // The two input levels are bits 5 and 6 of the flags. Flags of 0x40 give 2, which means
        // DIN1 is low, and so active, while DIN2 is not.
        DRV_PutWord(&P(dev, NVVA_DIG_IN), (flags >> 5) & 3);
        const uint32_t warnings[2] = {LoadLE32(d + 16), 0};
        // The valve sends one 32-bit word; the zero fills the second word of the eight-byte record
        // and of errorsSeen.
        const uint32_t errors[2] = {LoadLE32(d + 12), 0};
        if (P(dev, NVVA_WARNINGS).val.blob.data) std::memcpy(P(dev, NVVA_WARNINGS).val.blob.data, warnings, 8);
        if (P(dev, NVVA_ERRORS).val.blob.data) std::memcpy(P(dev, NVVA_ERRORS).val.blob.data, errors, 8);
        DRV_PutWord(&P(dev, NVVA_FLAGS), flags);
        DLA_ReportNewBits(dev, errors, NVVA_State(dev)->errorsSeen, nullptr, NVVA_ErrorText);
        DRV_PutValue(&P(dev, NVVA_ENCODER), LoadLE16(d + 4));
        // The same byte as NVVA_POSITION, kept a second time as a double so that it can serve as
        // signal 1.
        DRV_PutValue(&P(dev, NVVA_ACTUAL_POSITION), d[0]);
        if (out) std::memcpy(out, d, NVVA_STATUS_SIZE);
    }
    // Time and status are written before the samples are pushed, so the encoder and position
    // records are complete by then. On failure the values stay and the status becomes the error
    // code.
    for (int i : records) {
        DRV_PutTime(&P(dev, i), t);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
    if (r == 0) {
        DEV_PushParamSample(dev, 0, &P(dev, NVVA_ENCODER));
        DEV_PushParamSample(dev, 1, &P(dev, NVVA_ACTUAL_POSITION));
    }
    // An input is active while its level bit is 0.
    const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~P(dev, NVVA_DIG_IN).val.u, &P(dev, NVVA_ACT_DIN1), 2, nullptr);
    // A failed exchange leaves the input record unchanged, so old and new levels are equal and no
    // edge arises from it.
    if (mask) DEV_RunTriggerActions(dev, mask, static_cast<double>(static_cast<int64_t>(t)));
    return r;
}

// Moves the valve to a position, after waiting for it to be ready. The upper limit is checked
// here, while position 0 is not, so NVVA_Write and NVVA_FcCollect reject it themselves.
int NVVA_MoveTo(DeviceContext* dev, uint32_t position, int mode) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    if (position > Total(dev)) return ERROR_INVALID_PARAMETER;
    // The valve takes no movement while it moves; wait a little for it, then
    // send anyway.
    const double start = DRV_NowMs();
    // Asks for the status about every 25 ms for at most 500 ms. A ready valve that already stands
    // at the target ends the call with 0, with neither a command nor a pause of the station.
    while (DRV_NowMs() - start < DRV_Ms(500)) {
        uint8_t s[NVVA_STATUS_SIZE];
        if (NVVA_ReadStatus(dev, s) == 0 && s[3] == NVVA_STATE_READY) {
            if (s[0] == position) return 0;
            break;
        }
        DRV_Sleep(25);
    }
    return Paused(dev, [&] {
        // The request is four bytes: position, direction mode and two zeros.
        const int r = Command(dev, kMove, {static_cast<uint8_t>(position), static_cast<uint8_t>(mode), 0, 0});
        if (r == 0) {
            ParamRecord& p = P(dev, NVVA_POSITION);
            // The record takes the target as soon as the command is accepted, before a status read
            // confirms it. NVVA_FcCollect and NVVA_FcStop work from this record.
            DRV_PutWord(&p, position);
            DRV_PutTime(&p, CLK_NowMs());
            DRV_PutStatus(&p, 0);
        }
        return r;
    });
}

int NVVA_Calibrate(DeviceContext* dev) { return HasTables(dev) ? Command(dev, kCalibrate, {}) : ERROR_INVALID_HANDLE; }

int NVVA_ReadHome(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLA_Exchange(dev, kReadHome, 0, 4, &t);
    ParamRecord& p = P(dev, NVVA_HOME);
    // The value changes just on success, while time and status are updated either way, so a failed
    // read keeps the last known home position.
    if (r == 0) DRV_PutWord(&p, DLA_ReplyData(&dev->link)[0]);
    DRV_PutTime(&p, t);
    DRV_PutStatus(&p, static_cast<uint32_t>(r));
    return r;
}

int NVVA_WriteHome(DeviceContext* dev, uint8_t position) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = Command(dev, kWriteHome, {position, 0, 0, 0});
    // The record follows the valve: it changes after the command has been accepted, so a refused
    // home position does not show up as set.
    if (r == 0) {
        ParamRecord& p = P(dev, NVVA_HOME);
        DRV_PutWord(&p, position);
        DRV_PutTime(&p, CLK_NowMs());
        DRV_PutStatus(&p, 0);
    }
    return r;
}

int NVVA_ReadInputConfig(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLA_Exchange(dev, kReadInputs, 0, 4, &t);
    // One reply brings both inputs, so reading either record refreshes the other as well.
    if (r == 0) {
        DRV_PutWord(&P(dev, NVVA_CFG_DIN1), DLA_ReplyData(&dev->link)[0]);
        DRV_PutWord(&P(dev, NVVA_CFG_DIN2), DLA_ReplyData(&dev->link)[1]);
    }
    for (int i : {NVVA_CFG_DIN1, NVVA_CFG_DIN2}) {
        DRV_PutTime(&P(dev, i), t);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
    return r;
}

// Both inputs go out together from the state, not from the records. When one changes, the byte of
// the other has to be in inputConfig already, which is the job of NVVA_Preset.
int NVVA_WriteInputConfig(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const uint8_t* c = NVVA_State(dev)->inputConfig;
    return Command(dev, kWriteInputs, {c[0], c[1], c[2], c[3]});
}

int NVVA_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev)) return 1;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVVA_TOTAL_POSITIONS: return NVVA_ReadValveInfo(dev, nullptr);
        case NVVA_POSITION:
        case NVVA_STATUS: return NVVA_ReadStatus(dev, nullptr);
        case NVVA_HOME: return NVVA_ReadHome(dev);
        case NVVA_CFG_DIN1:
        case NVVA_CFG_DIN2: return NVVA_ReadInputConfig(dev);
        // These two arrive with the status, so the answer is the result of the latest
        // NVVA_ReadStatus and costs no exchange.
        case NVVA_ENCODER:
        case NVVA_ACTUAL_POSITION: return static_cast<int>(P(dev, i).status);
        case NVVA_USER_SPEC: return DLA_ReadUserSpec(dev, NVVA_USER_SPEC, nullptr, 0);
        case NVVA_ADV_SPEC: return DLA_ReadAdvSpec(dev, NVVA_ADV_SPEC, nullptr, 0);
        case NVVA_REPORT:
        case NVVA_T_LOGS: return ALOG_Read(dev, i);
        default: return 1;
    }
}

// Sends one setting to the valve, or returns 1 for a record that cannot be written this way.
// Position moves the valve with the configured rotation.
int NVVA_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVVA_POSITION:
            // Zero is refused here because NVVA_MoveTo compares just with the total.
            if (value->u < 1) return ERROR_INVALID_PARAMETER;
            return NVVA_MoveTo(dev, value->u, MoveMode(dev));
        case NVVA_HOME: return NVVA_WriteHome(dev, static_cast<uint8_t>(value->u));
        case NVVA_CFG_DIN1:
        case NVVA_CFG_DIN2:
            // The subtraction relies on DIN2 directly following DIN1, which makes the places 0 and
            // 1.
            NVVA_State(dev)->inputConfig[i - NVVA_CFG_DIN1] = static_cast<uint8_t>(value->u);
            return NVVA_WriteInputConfig(dev);
        default: return 1;
    }
}

// Notes an input setting without sending it; the following NVVA_Write sends both bytes at once.
// Other records are ignored with 0.
int NVVA_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    const int i = index & 0xFFFF;
    if (dev && value && (i == NVVA_CFG_DIN1 || i == NVVA_CFG_DIN2))
        NVVA_State(dev)->inputConfig[i - NVVA_CFG_DIN1] = static_cast<uint8_t>(value->u);
    return 0;
}

int NVVA_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions) return 0;
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    switch (index & 0xFFFF) {
        case NVVA_ACT_STOPSOUND: return DLA_StopErrorSound(dev);
        case NVVA_ACT_BEEP: return DLA_Beep(dev, 1);
        case NVVA_ACT_HOME:
            // Home, increase, decrease and toggle run inside Paused, just as NVVA_MoveTo does.
            // They leave the position record alone, so it shows the new position after the next
            // status read.
            return Paused(dev, [&] { return Command(dev, kHome, {static_cast<uint8_t>(MoveMode(dev)), 0, 0, 0}); });
        case NVVA_ACT_INCREASE: return Paused(dev, [&] { return Command(dev, kIncrease, {}); });
        case NVVA_ACT_DECREASE: return Paused(dev, [&] { return Command(dev, kDecrease, {}); });
        case NVVA_ACT_TOGGLE: return Paused(dev, [&] { return Command(dev, kToggle, {}); });
        case NVVA_ACT_CLOSE: return Command(dev, kClose, {});
        case NVVA_ACT_CALIBRATE: return NVVA_Calibrate(dev);
        // Starts at vial 2, because the collector operations use position 1 as waste.
        case NVVA_ACT_START: return NVVA_FcStart(dev, 2);
        case NVVA_ACT_COLLECT: return NVVA_FcCollect(dev, 1);
        case NVVA_ACT_WASTE: return NVVA_FcCollect(dev, 0);
        case NVVA_ACT_NEXT: return NVVA_FcNext(dev);
        case NVVA_ACT_STOP: return NVVA_FcStop(dev);
        case NVVA_ACT_TEST: return 0;
        default: return 0;
    }
}

int NVVA_Event(DeviceContext* dev, int code, int) {
    // The query bit is masked out, so asking about a stop pause and the event itself get the same
    // answer: 1 when moves pause the station.
    if ((code & ~DEVE_QUERY) != DEVE_STOPPAUSE) return 0;
    return HasTables(dev) && PauseDuringMove(dev) ? 1 : 0;
}

int NVVA_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (signal > 1) return ERROR_INVALID_PARAMETER;
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Signal numbers 0 and 1 have to match those used for the samples in NVVA_ReadStatus.
    const ParamRecord& p = P(dev, signal == 0 ? NVVA_ENCODER : NVVA_ACTUAL_POSITION);
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return static_cast<int>(p.status);
}

int NVVA_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    if (out) {
        // first vial, last vial, vial step, option word: four words.
        const uint32_t words[4] = {2, Total(dev), Step2(dev) ? 2u : 1u, 1};
        // The words are copied over the start of the structure. With 10 positions and a step of 2
        // they are 2, 10, 2 and 1, so the vials are 2, 4, 6, 8 and 10.
        std::memcpy(static_cast<void*>(out), words, sizeof words);
    }
    return 0;
}

int NVVA_SendFractionMark(DeviceContext* dev, int kind, uint32_t position) {
    if (!HasTables(dev) || !dev->notifyWnd || P(dev, NVVA_FC_MARKS).val.u == 0) return 0;
    MarkNotice notice{kind, static_cast<int32_t>(position), CLK_NowMs(), nullptr};
    // The notice lives on this stack frame. SendMessageW returns after the window has handled the
    // message, so the pointer is valid throughout; a posted message would outlive it.
    SendMessageW(dev->notifyWnd, APPM_FRACTIONMARK, reinterpret_cast<WPARAM>(&notice), 0);
    return 1;
}

// Begins a collection at waste, with the first vial remembered for later. A first vial of 0 or
// beyond the total is ignored and the earlier fcPosition is kept.
int NVVA_FcStart(DeviceContext* dev, uint32_t first) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    NvvaState* st = NVVA_State(dev);
    if (first > 0 && first <= Total(dev)) st->fcPosition = first;
    st->fcActive = 1;
    st->fcCollecting = 0;
    return NVVA_MoveTo(dev, 1, NVVA_MOVE_AUTO);
}

// Switches between the current vial and waste. Asking for the state already in force returns 0
// without a move or a mark.
int NVVA_FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    NvvaState* st = NVVA_State(dev);
    const uint32_t want = collect ? 1 : 0;
    if (want == st->fcCollecting) return 0;
    uint32_t target = 1;
    int mode = NVVA_MOVE_AUTO;
    if (want) {
        if (st->fcPosition < 1) return ERROR_INVALID_PARAMETER;
        target = st->fcPosition;
    } else if (Step2(dev)) {
        // With a step of 2 the positions between the vials serve as waste, one place on from the
        // current one: from vial 4 to position 5. From 10 of 10 the result 11 is too high, so the
        // valve goes to 1 instead.
        target = P(dev, NVVA_POSITION).val.u + 1;
        mode = NVVA_MOVE_CW;
        if (target > Total(dev)) {
            target = 1;
            mode = NVVA_MOVE_AUTO;
        }
    }
    const int r = NVVA_MoveTo(dev, target, mode);
    // Mark and state follow a successful move, so after a failure the same request can be repeated
    // and is not taken for done.
    if (r) return r;
    NVVA_SendFractionMark(dev, want ? kMarkFracStart : kMarkFracEnd, target);
    st->fcActive = 1;
    st->fcCollecting = want;
    return 0;
}

// Advances to the following vial, or returns 1 with nothing changed when there is none: with 10
// positions and a step of 2, vial 10 is the last.
int NVVA_FcNext(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    NvvaState* st = NVVA_State(dev);
    const uint32_t next = st->fcPosition + (Step2(dev) ? 2 : 1);
    if (next > Total(dev)) return 1;
    int r = 0;
    // While collecting, the valve turns clockwise straight to the new vial, and the station gets a
    // mark if that worked.
    if (st->fcCollecting) {
        r = NVVA_MoveTo(dev, next, NVVA_MOVE_CW);
        // While at waste with a step of 2, it goes to the gap behind the old vial: with fcPosition
        // 4 that is 5, and vial 6 is noted as next. With a step of 1 the valve stays put and the
        // number alone advances.
        if (r == 0) NVVA_SendFractionMark(dev, kMarkFracNext, next);
    } else if (Step2(dev)) {
        r = NVVA_MoveTo(dev, st->fcPosition + 1, NVVA_MOVE_AUTO);
    }
    st->fcPosition = next;
    st->fcActive = 1;
    return r;
}

// Returns to position 1 and ends the collection. The state is reset whatever the move returned,
// and fcPosition goes back to 2, the first vial.
int NVVA_FcStop(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    NvvaState* st = NVVA_State(dev);
    // Clockwise is used when the rotation setting asks for it and the valve stands at 2 or higher;
    // otherwise the valve chooses the direction.
    const int mode = P(dev, NVVA_POSITION).val.u >= 2 && MoveMode(dev) == NVVA_MOVE_CW ? NVVA_MOVE_CW : NVVA_MOVE_AUTO;
    const int r = NVVA_MoveTo(dev, 1, mode);
    // The end mark needs fcCollecting and fcPosition as they were, so it has to come before the
    // reset below.
    if (r == 0 && st->fcCollecting) NVVA_SendFractionMark(dev, kMarkFracEnd, st->fcPosition);
    st->fcActive = 0;
    st->fcPosition = 2;
    st->fcCollecting = 0;
    return r;
}

namespace {
// One buffer per thread, so an unknown text lasts until the next unknown state on that thread.
thread_local wchar_t t_unknown[64];
}  // namespace

const wchar_t* NVVA_StateText(int state) {
    static const wchar_t* const texts[] = {L"Init",        L"Startup", L"Invalid type", L"Not calibrated",
                                           L"Calibrating", L"Ready",   L"Moving",       nullptr,
                                           L"Capture pos.", L"Moving"};
    // State 7 has no text, and the null entry sends it to the unknown branch, which gives the word
    // Unknown, translated, followed by (7).
    if (state >= 0 && state <= 9 && texts[state]) return DRV_Text(texts[state]);
    PLT_swprintf(t_unknown, 64, L"%s (%d)", DRV_Text(L"Unknown"), state);
    return t_unknown;
}

const wchar_t* NVVA_ErrorText(int bit) {
    static const wchar_t* const texts[] = {L"Valve type is not set!",
                                           L"Valve is not calibrated!",
                                           L"Motor is stuck!",
                                           L"Encoder failure. Encoder index position wan't found!",
                                           L"Calibration failure. Barrier wasn't found!",
                                           L"High input voltage!"};
    // Bits count from 1: bit 3 is texts[2], the stuck motor. DLA_ReportNewBits receives this
    // function to put newly set errors into words.
    return bit >= 1 && bit <= 6 ? texts[bit - 1] : L"Unknown error!";
}

const wchar_t* NVVA_WarningText(int bit) {
    if (bit == 1) return L"Calibration is recommended.";
    if (bit == 2) return L"Speed learning process is not complete.";
    return L"Unknown warning!";
}
