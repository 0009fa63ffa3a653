// The NVLM7000 leakage module: registry row, tables, identification on its
// serial line, the status with its signals, newly set errors and input
// triggers, and the configuration image that the grouped settings fill and
// the last of them sends whole.
#include "drivers/frame_a/nvlm7000.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/alog.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_module.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// NVLM_Info hands out this row. Its typeMask is the same DEVT_OTHER that NVLM_Create passes to
// DRV_SetDevice, so a change of device kind touches both places.
constexpr DeviceInfo kInfo = {.id = L"NVLM7000", .version = L"1.8", .title = L"Leakage module",
                              .description = L"Module for upto 4 leakage sensors.", .maker = L"Tavo",
                              .typeMask = DEVT_OTHER};

const wchar_t kDefaultHost[] = L"192.168.1.172";

// Defaults for a new device. The 500 here is what the module exchanges below pass on as
// link.timeout. With retries at 0, the second attempt at identification is made by NVLM_Identify
// itself.
constexpr DRV_Link kLink = {.type = COML_SERIAL,
                            .kinds = COMK_SERIAL,
                            .timeout = 500,
                            .retries = 0,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 115200, .inQueue = DLA_BUF_SIZE, .outQueue = DLA_BUF_SIZE},
                            .tcp = {.host = kDefaultHost, .port = 10001, .connectTimeout = 3500}};

enum Cmd : uint16_t {
    kIdentify = 0x0000,
    kBoard = 0x0012,
    kStatus = 0x0802,
    kReadConfig = 0x0803,
    kWriteConfig = 0x0804,
    kStopSound = 0x0806,
    kBeep = 0x0807,
};

// Texts are separated by zero characters, and the literal's own terminator supplies the second
// zero that ends the list. The position of a text is the stored value: 0 is Don't use, 1 Use, 2
// Autodetect. A text inserted in the middle would shift the meaning of the configuration bytes
// after it.
const wchar_t kSensorTexts[] = L"Don't use\0Use\0Autodetect\0";
const wchar_t kLeakUseTexts[] = L"As warning\0As error\0";
// Positions are the byte sent for an output: 0 and 1 are fixed levels, 2 to 5 follow sensors A to
// D, 6 is any leakage and 7 any leakage that counts as an error.
const wchar_t kDoutTexts[] =
    L"Off\0On\0Leakage sens. A\0Leakage sens. B\0Leakage sens. C\0Leakage sens. D\0Leakage any\0Leakage any - error\0";
const wchar_t kDinTexts[] = L"Off\0Reset meas.\0Disable sound\0";
const wchar_t kSoundTexts[] = L"Off\0Leakage\0Leakage error\0";
// The order has to match the words 0, 1 and 2 that NVLM_ReadStatus works out for a sensor.
const wchar_t kSensorStateTexts[] = L"Disconnected\0Connected\0Leakage\0";
const wchar_t kBoardDescriptor[] = L"|Name0;x100008;0;1|Rev0;1;50;1;;4|Ver0;1;44;100|UN0;x1C0008;16;1";
// Indexed by the NVLM_ACT_ numbers, so the order here follows that enumeration: 0 stops the sound,
// 1 beeps, 2 tests.
const wchar_t* const kActionNames[NVLM_ACTION_COUNT] = {L"Stop error sound", L"Make a beep", L"Make a test"};
const wchar_t* const kSuffixes[4] = {L" A", L" B", L" C", L" D"};
// The voltage signals take these suffixes with an underscore, while the settings and sensor states
// take the ones with a space. Both arrays are indexed by sensor, 0 to 3.
const wchar_t* const kSignalSuffixes[4] = {L"_A", L"_B", L"_C", L"_D"};

// Record numbers in the order they are listed, closed by -1. The VDiff records 81 to 84 and record
// 95 are not among them.
const int32_t kReportParams[] = {3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 28, 29, 15, 40, 41, 42,
                                 43, 44, 51, 52, 53, 54, 61, 62, 63, 64, 71, 72, 73, 74, 90, 94, -1};

// The two -1 values stand for records this module does not have: its table holds neither a report
// text nor logs.
const ALOG_Module kPlainInfo = {.reportParam = -1, .logsParam = -1, .reportParams = kReportParams,
                                .fileFormat = L"NVLM7000_sn%s_info.rtf", .saveSource = L"NVLM7000_info",
                                .plain = true};

// P indexes the table without a check of its own, so the functions that use it test this first.
// The count is compared as well, because a shorter table would put the higher record numbers past
// its end.
bool HasTables(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVLM_PARAM_COUNT; }
ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// The byte of the configuration image a setting fills; -1 for none.
int ImageByte(int index) {
    // Settings 3 to 10 lie in the image in the same order, starting at byte 0. For example,
    // leakage use of sensor B is record 8 and fills byte 5.
    if (index >= NVLM_SENSOR_A && index <= NVLM_LEAK_USE_A + 3) return index - NVLM_SENSOR_A;
    switch (index) {
        // Inputs come before outputs in the image, the reverse of their record numbers: DIN1 is
        // record 13 but byte 8, DOUT1 is record 11 but byte 10. Bytes 13 to 15 belong to no
        // setting.
        case NVLM_CFG_DIN1: return 8;
        case NVLM_CFG_DIN2: return 9;
        case NVLM_CFG_DOUT1: return 10;
        case NVLM_CFG_DOUT2: return 11;
        case NVLM_SOUND: return 12;
        default: return -1;
    }
}

// After one item went into the image: the image whole, when asked.
int SetItem(DeviceContext* dev, int send) { return send ? NVLM_WriteConfig(dev, nullptr) : 0; }

}  // namespace

// Gives null for a null device, so callers that dereference the result check dev beforehand.
NvlmState* NVLM_State(DeviceContext* dev) { return dev ? DEV_DriverState<NvlmState>(dev) : nullptr; }
int NVLM_HasState(DeviceContext* dev) { return HasTables(dev) ? 1 : 0; }

int NVLM_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Builds the device in a fixed order: link and timing, then the record table, then settings that
// need the finished records, then actions, state and operations. A failed allocation returns
// before the operations are set.
int NVLM_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.kinds = COMK_SERIAL;
    dev->frameFlags = 0;
    DRV_SetDevice(dev, DEVT_OTHER, 0, 200, 300, 500);
    dev->panelPeriod2 = dev->panelPeriod1;
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // Rows start out empty, and the enumeration has gaps such as 0 to 2 and 16 to 27. Those
    // numbers keep an empty row so that the others stay at their fixed places.
    DRV_ParamRow rows[NVLM_PARAM_COUNT] = {};
    for (int s = 0; s < 4; ++s) {
        // The initial value 2 is Autodetect in kSensorTexts.
        rows[NVLM_SENSOR_A + s] = {.name = L"Sensor", .flags = s == 0 ? 0x88Bu : 0x8Bu, .type = DVT_UINT,
                                   .guit = DPK_LIST, .texts = kSensorTexts, .value = 2, .suffix = kSuffixes[s]};
        // The initial value 1 is As error in kLeakUseTexts.
        rows[NVLM_LEAK_USE_A + s] = {.name = L"Leakage use", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                                     .texts = kLeakUseTexts, .value = 1, .suffix = kSuffixes[s]};
        rows[NVLM_LEAK_A + s] = {.name = L"Leakage sensor", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT,
                                 .style = 1, .texts = kSensorStateTexts, .suffix = kSuffixes[s]};
        // The voltages are doubles because NVLM_GetSignal hands out val.d. The same holds for the
        // other two voltage groups.
        rows[NVLM_VREF_A + s] = {.name = L"VRef", .quantity = L"Voltage", .unit = L"mV", .flags = 0x100510,
                                 .type = DVT_DOUBLE, .suffix = kSignalSuffixes[s]};
        rows[NVLM_VSENSE_A + s] = {.name = L"VSense", .quantity = L"Voltage", .unit = L"mV", .flags = 0x100510,
                                   .type = DVT_DOUBLE, .suffix = kSignalSuffixes[s]};
        rows[NVLM_VDIFF_A + s] = {.name = L"VDiff", .quantity = L"Voltage", .unit = L"mV", .flags = 0x100510,
                                  .type = DVT_DOUBLE, .suffix = kSignalSuffixes[s]};
    }
    rows[NVLM_CFG_DOUT1] = {.name = L"Config", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                            .texts = kDoutTexts, .suffix = L" DOUT1"};
    rows[NVLM_CFG_DOUT2] = {.name = L"Config", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                            .texts = kDoutTexts, .suffix = L" DOUT2"};
    rows[NVLM_CFG_DIN1] = {.name = L"Config", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                           .texts = kDinTexts, .suffix = L" DIN1"};
    rows[NVLM_CFG_DIN2] = {.name = L"Config", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST,
                           .texts = kDinTexts, .suffix = L" DIN2"};
    rows[NVLM_SOUND] = {.name = L"Sound", .flags = 0x8B, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSoundTexts,
                        .value = 1};
    // The two action records have to stay next to each other, DIN1 first: NVLM_ReadStatus passes
    // the address of this one with a count of 2.
    rows[NVLM_ACT_DIN1] = {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER,
                           .value = 0x10001, .suffix = L" DIN1"};
    rows[NVLM_ACT_DIN2] = {.name = L"Action", .flags = 0x3, .type = DVT_UINT, .guit = DPK_TRIGGER,
                           .value = 0x20001, .suffix = L" DIN2"};
    rows[NVLM_STATUS] = {.name = L"Status", .flags = 0x5, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1};
    // Eight bytes hold the two 32-bit words that NVLM_ReadStatus copies in; the warnings record
    // has the same size.
    rows[NVLM_ERRORS] = {.name = L"Errors", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT, .textBytes = 8};
    rows[NVLM_WARNINGS] = {.name = L"Warnings", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_READOUT,
                           .textBytes = 8};
    rows[NVLM_DIG_IN] = {.name = L"Digital inputs", .flags = 0x5, .type = DVT_UINT};
    // A double although the module sends a byte, since this record is also signal 0 and signals
    // are read from val.d.
    rows[NVLM_DIG_OUT] = {.name = L"Digital outputs", .flags = 0x510, .type = DVT_DOUBLE};
    rows[NVLM_USER_SPEC] = {.name = L"User specification", .flags = 0x801, .type = DVT_TEXT,
        .textBytes = DLA_SPEC_TEXT_BYTES};
    rows[NVLM_BOARDS_INFO] = {.name = L"Boards info", .flags = 0x4005, .type = DVT_BLOB, .guit = DPK_INFOLIST,
                              .texts = kBoardDescriptor, .textBytes = NVLM_BOARD_SIZE};
    rows[NVLM_T_ALL] = {.name = L"t_all", .flags = 0x4000, .type = DVT_BLOB, .textBytes = 112};
    // Nothing may go through P before this succeeds, because the records do not exist until then.
    if (DRV_BuildParams(dev, rows, NVLM_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    // Pairs of record number and formerIndex. The leakage uses 7 to 10 get 11 to 14, the outputs
    // 19 and 20, the inputs 23 and 24, and the sound 27.
    const uint16_t formers[][2] = {{7, 11}, {8, 12}, {9, 13}, {10, 14}, {11, 19},
                                   {12, 20}, {13, 23}, {14, 24}, {15, 27}};
    for (const auto& f : formers) P(dev, f[0]).formerIndex = f[1];
    // The group covers records 3 to 15, exactly those for which ImageByte gives a byte, so the
    // settings that travel in one image share one group number.
    for (int i = NVLM_SENSOR_A; i <= NVLM_SOUND; ++i) P(dev, i).group = 1;
    if (DRV_BuildActions(dev, kActionNames, NVLM_ACTION_COUNT)) return ERROR_OUTOFMEMORY;
    *NVLM_State(dev) = NvlmState{};
    ALOG_Register(NVLM_Info, &kPlainInfo);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = NVLM_Info;
    ops.OpOpen = NVLM_Open;
    ops.OpClose = NVLM_Close;
    ops.OpIdentify = NVLM_Identify;
    ops.OpValidate = NVLM_Validate;
    ops.OpInit = NVLM_Init;
    ops.OpDeinit = NVLM_Deinit;
    ops.OpAction = NVLM_Action;
    ops.OpRead = NVLM_Read;
    ops.OpWrite = NVLM_Write;
    ops.OpPreset = NVLM_Preset;
    ops.OpEvent = NVLM_Event;
    ops.OpGetSignal = NVLM_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = NVLM_ParamPageProc;
    ops.OpPanel = NVLM_PanelProc;
#endif
    return 0;
}

int NVLM_Open(DeviceContext* dev) { return DLA_OpenDevice(dev); }
int NVLM_Close(DeviceContext* dev) { return DLA_CloseDevice(dev); }

int NVLM_Search(DeviceContext* dev, ItemList* list) { return DLA_FindModules(dev, list, L"NVLM7*", 0, nullptr); }

// Returns 1 for a recognised module and 0 for everything else, not an error code. The identity is
// cleared first, so a failed attempt leaves no old one behind.
int NVLM_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    DRV_ClearIdentity(dev);
    if (dev->link.type == COML_SERIAL) {
        // The serial speed is forced to 115200 before the first exchange, whatever the link was
        // set to. If the port refuses the settings, nothing is sent.
        dev->link.baud = 115200;
        if (COM_ApplySettings(&dev->link)) return 0;
    }
    uint16_t got = 0;
    int r = dev->link.rxBuf ? DLA_Transact(&dev->link, kIdentify, 0, &got, dev->link.timeout) : ERROR_INVALID_HANDLE;
    // One more attempt follows after 200 ms, whatever the first failure was.
    if (r) {
        DRV_Sleep(200);
        r = dev->link.rxBuf ? DLA_Transact(&dev->link, kIdentify, 0, &got, dev->link.timeout) : ERROR_INVALID_HANDLE;
    }
    if (r || got < 64) return 0;
    const uint8_t* d = DLA_ReplyData(&dev->link);
    // Compares the eight characters of the literal without its terminator, so text that follows
    // the name in the reply does not matter.
    if (std::memcmp(d, "NVLM7004", 8) != 0) return 0;
    DLA_SetModuleIdentity(dev, d, "n/a", model, second, firmware, serial);
    return 1;
}

int NVLM_Validate(DeviceContext*, int) { return 1; }
int NVLM_Event(DeviceContext*, int, int) { return 0; }

// Prepares a session: identifies the module, forgets the errors already reported and reads the
// board data. An unrecognised module gives ERROR_FILE_INVALID.
int NVLM_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (NVLM_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    NvlmState* st = NVLM_State(dev);
    // With no bits marked as seen, errors still standing from an earlier session count as new at
    // the next status read.
    st->errorsSeen[0] = st->errorsSeen[1] = 0;
    ParamRecord& boards = P(dev, NVLM_BOARDS_INFO);
    // NVLM_ReadBoardInfo copies 60 bytes without knowing the size of its target, so the length is
    // checked here. Its result is not used: when the read fails the blob stays zeroed and
    // initialisation goes on.
    if (boards.val.blob.data && boards.val.blob.len >= NVLM_BOARD_SIZE) {
        std::memset(boards.val.blob.data, 0, boards.val.blob.len);
        NVLM_ReadBoardInfo(dev, 0, boards.val.blob.data);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVLM_Deinit(DeviceContext*, DeviceProgress* progress) {
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NVLM_ReadSpec(DeviceContext* dev, int advanced, wchar_t* out, int len) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Both kinds of specification are given the same record number, as this module has one
    // specification record.
    return advanced ? DLA_ReadAdvSpec(dev, NVLM_USER_SPEC, out, len) : DLA_ReadUserSpec(dev, NVLM_USER_SPEC, out, len);
}

int NVLM_ReadBoardInfo(DeviceContext* dev, uint16_t board, void* out) {
    if (!dev || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    uint8_t* q = DLA_RequestData(&dev->link);
    // The request is four bytes: the board number, low byte first, then two zeros.
    StoreLE16(q, board);
    q[2] = q[3] = 0;
    uint16_t got = 0;
    const int r = DLA_Transact(&dev->link, kBoard, 4, &got, dev->link.timeout);
    if (r) return r;
    if (got < NVLM_BOARD_SIZE) return ERROR_INVALID_DATA;
    uint8_t* d = DLA_ReplyData(&dev->link);
    // An empty text at offset 16 is replaced in the receive buffer itself, before the copy. The
    // four bytes include the terminating zero.
    if (d[16] == 0) std::memcpy(d + 16, "n/a", 4);
    if (out) std::memcpy(out, d, NVLM_BOARD_SIZE);
    return 0;
}

// Makes one status exchange and spreads it over the readings, the voltage signals, the error
// reports and the input triggers. A failed exchange still updates the times and status codes of
// the nine readings listed below.
int NVLM_ReadStatus(DeviceContext* dev, void* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Has to be taken before the reply overwrites the record, otherwise there would be no earlier
    // level to compare for the triggers.
    const uint32_t oldInputs = P(dev, NVLM_DIG_IN).val.u;
    double t = 0;
    const int r = DLA_Exchange(dev, kStatus, 0, NVLM_STATUS_SIZE, &t);
    const std::initializer_list<int> readings = {NVLM_STATUS, NVLM_ERRORS,   NVLM_WARNINGS, NVLM_DIG_IN, NVLM_DIG_OUT,
                                                 NVLM_LEAK_A, NVLM_LEAK_A + 1, NVLM_LEAK_A + 2, NVLM_LEAK_A + 3};
    // Times are set before the samples are pushed further down, so the digital output record
    // already carries the time of this exchange.
    for (int i : readings) DRV_PutTime(&P(dev, i), t);
    if (r == 0) {
        const uint8_t* d = DLA_ReplyData(&dev->link);
        DRV_PutWord(&P(dev, NVLM_STATUS), d[9]);
        // A sensor whose byte is not 1 reads as disconnected, even if its leakage bit is set. For
        // sensor B with d[1] = 1, d[4] = 2 gives state 2 (Leakage) and d[4] = 1 gives state 1
        // (Connected).
        for (int n = 0; n < 4; ++n)
            DRV_PutWord(&P(dev, NVLM_LEAK_A + n), d[n] != 1 ? 0u : ((d[4] >> n) & 1) ? 2u : 1u);
        DRV_PutWord(&P(dev, NVLM_DIG_IN), d[5]);
        DRV_PutValue(&P(dev, NVLM_DIG_OUT), d[6]);
        DEV_PushParamSample(dev, 0, &P(dev, NVLM_DIG_OUT));
        for (int n = 0; n < 4; ++n) {
            // Raw words count tenths of a millivolt: 12345 becomes 1234.5 mV. The difference is
            // taken as signed, so 0xFFF6 is -10 and becomes -1.0 mV, where an unsigned reading
            // would give 6552.6.
            struct {
                int record;
                double value;
            } const volts[3] = {{NVLM_VREF_A + n, LoadLE16(d + 10 + 2 * n) * 0.1},
                                {NVLM_VSENSE_A + n, LoadLE16(d + 18 + 2 * n) * 0.1},
                                {NVLM_VDIFF_A + n, static_cast<int16_t>(LoadLE16(d + 26 + 2 * n)) * 0.1}};
            for (int k = 0; k < 3; ++k) {
                ParamRecord& rec = P(dev, volts[k].record);
                DRV_PutReading(&rec, volts[k].value, t);
                DRV_PutStatus(&rec, 0);
                // Signal numbers run by quantity, then by sensor, and must agree with
                // NVLM_GetSignal. VSense of sensor C has k = 1 and n = 2, which gives signal 7.
                DEV_PushParamSample(dev, 1 + 4 * k + n, &rec);
            }
        }
        // The module sends 32 bits; the zero fills the upper word of the eight-byte records and of
        // errorsSeen.
        const uint32_t warnings[2] = {LoadLE32(d + 40), 0};
        const uint32_t errors[2] = {LoadLE32(d + 36), 0};
        if (P(dev, NVLM_WARNINGS).val.blob.data) std::memcpy(P(dev, NVLM_WARNINGS).val.blob.data, warnings, 8);
        if (P(dev, NVLM_ERRORS).val.blob.data) std::memcpy(P(dev, NVLM_ERRORS).val.blob.data, errors, 8);
        DLA_ReportNewBits(dev, errors, NVLM_State(dev)->errorsSeen, nullptr, NVLM_ErrorText);
        if (out) std::memcpy(out, d, NVLM_STATUS_SIZE);
    }
    for (int i : readings) DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    // Inputs are active low; a failed read leaves them as they were, so no edge.
    const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~P(dev, NVLM_DIG_IN).val.u, &P(dev, NVLM_ACT_DIN1), 2, nullptr);
    // Levels were inverted for the comparison, so a change of the inputs from 3 to 2 appears as
    // bit 0 becoming active, which is DIN1. The cast drops the fraction of a millisecond from the
    // time.
    if (mask) DEV_RunTriggerActions(dev, mask, static_cast<double>(static_cast<int64_t>(P(dev, NVLM_DIG_IN).time)));
    return r;
}

// Fills the records and the caller's buffer from the module. The image in NvlmState is left alone;
// that one changes through the setters, NVLM_Preset and NVLM_Write.
int NVLM_ReadConfig(DeviceContext* dev, void* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = DLA_Exchange(dev, kReadConfig, 0, NVLM_CONFIG_SIZE, &t);
    if (r == 0) {
        const uint8_t* d = DLA_ReplyData(&dev->link);
        // ImageByte gives 0 to 12 for each record in this range, so its -1 cannot be used as an
        // index here.
        for (int i = NVLM_SENSOR_A; i <= NVLM_SOUND; ++i) DRV_PutWord(&P(dev, i), d[ImageByte(i)]);
        if (out) std::memcpy(out, d, NVLM_CONFIG_SIZE);
    }
    for (int i = NVLM_SENSOR_A; i <= NVLM_SOUND; ++i) {
        DRV_PutTime(&P(dev, i), t);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
    return r;
}

// Sends 16 bytes from the caller, or the image kept in NvlmState when config is null. The settings
// have no command of their own, so one changed item means sending the image whole.
int NVLM_WriteConfig(DeviceContext* dev, const void* config) {
    if (!dev || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    std::memcpy(DLA_RequestData(&dev->link), config ? config : NVLM_State(dev)->config, NVLM_CONFIG_SIZE);
    return DLA_Exchange(dev, kWriteConfig, NVLM_CONFIG_SIZE, 0, nullptr);
}

int NVLM_StopErrorSound(DeviceContext* dev) {
    if (!dev || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    return DLA_Exchange(dev, kStopSound, 0, 0, nullptr);
}

int NVLM_Beep(DeviceContext* dev) {
    if (!dev || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    return DLA_Exchange(dev, kBeep, 0, 0, nullptr);
}

// This and the next four setters change one part of the kept image, and the change stays there
// even when send is 0. Several calls without send followed by one with it make a single
// transmission. The value itself is not checked.
int NVLM_SetSensorUse(DeviceContext* dev, int send, int sensor, uint8_t value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (sensor < 0 || sensor > 3) return ERROR_INVALID_PARAMETER;
    NVLM_State(dev)->config[sensor] = value;
    return SetItem(dev, send);
}

int NVLM_SetLeakageUse(DeviceContext* dev, int send, int sensor, uint8_t value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (sensor < 0 || sensor > 3) return ERROR_INVALID_PARAMETER;
    // Bytes 4 to 7 hold the leakage uses, so sensor 2 goes to byte 6. These offsets repeat those
    // of ImageByte and have to change with them.
    NVLM_State(dev)->config[4 + sensor] = value;
    return SetItem(dev, send);
}

int NVLM_SetInputConfig(DeviceContext* dev, int send, int input, uint8_t value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (input < 0 || input > 1) return ERROR_INVALID_PARAMETER;
    NVLM_State(dev)->config[8 + input] = value;
    return SetItem(dev, send);
}

int NVLM_SetOutputConfig(DeviceContext* dev, int send, int output, uint8_t value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (output < 0 || output > 1) return ERROR_INVALID_PARAMETER;
    NVLM_State(dev)->config[10 + output] = value;
    return SetItem(dev, send);
}

int NVLM_SetSound(DeviceContext* dev, int send, uint8_t value) {
    if (!dev) return ERROR_INVALID_HANDLE;
    NVLM_State(dev)->config[12] = value;
    return SetItem(dev, send);
}

// Chooses the exchange that brings a record up to date, by the low 16 bits of index. One setting
// refreshes the whole configuration.
int NVLM_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    if (i >= NVLM_SENSOR_A && i <= NVLM_SOUND) return NVLM_ReadConfig(dev, nullptr);
    if (i == NVLM_STATUS) return NVLM_ReadStatus(dev, nullptr);
    // These readings arrive with the status, so no exchange is made here; the answer is the result
    // left by the latest NVLM_ReadStatus.
    if (i == NVLM_DIG_OUT || (i >= NVLM_LEAK_A && i <= NVLM_LEAK_A + 3)) return static_cast<int>(P(dev, i).status);
    if ((i >= NVLM_VREF_A && i <= NVLM_VREF_A + 3) || (i >= NVLM_VSENSE_A && i <= NVLM_VSENSE_A + 3))
        return static_cast<int>(P(dev, i).status);
    if (i == NVLM_USER_SPEC) return NVLM_ReadSpec(dev, 0, nullptr, 0);
    return 1;
}

// Puts a setting into the image without sending it, so that a later NVLM_Write carries it along. A
// record without an image byte is ignored and still gives 0.
int NVLM_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev || !value) return 0;
    const int at = ImageByte(index & 0xFFFF);
    if (at >= 0) NVLM_State(dev)->config[at] = static_cast<uint8_t>(value->u);
    return 0;
}

// Stores its own byte and sends the image, including what NVLM_Preset put there before. It returns
// 1 for records that are not part of the image.
int NVLM_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!dev || !value) return ERROR_INVALID_HANDLE;
    const int at = ImageByte(index & 0xFFFF);
    if (at < 0) return 1;
    NVLM_State(dev)->config[at] = static_cast<uint8_t>(value->u);
    return NVLM_WriteConfig(dev, nullptr);
}

int NVLM_Action(DeviceContext* dev, int index) {
    switch (index & 0xFFFF) {
        case NVLM_ACT_STOPSOUND: return NVLM_StopErrorSound(dev);
        case NVLM_ACT_BEEP: return NVLM_Beep(dev);
        case NVLM_ACT_TEST: return HasTables(dev) ? 0 : ERROR_INVALID_HANDLE;
        default: return 0;
    }
}

// Returns the status of the record, so value, time and queue are filled in even when the result is
// an error code.
int NVLM_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    int record;
    // The reverse of the numbering used when samples are pushed: signal 6 is VSENSE_A + 1, which
    // is record 72 for sensor B.
    if (signal == 0) record = NVLM_DIG_OUT;
    else if (signal <= 4) record = NVLM_VREF_A + static_cast<int>(signal) - 1;
    else if (signal <= 8) record = NVLM_VSENSE_A + static_cast<int>(signal) - 5;
    else if (signal <= 12) record = NVLM_VDIFF_A + static_cast<int>(signal) - 9;
    else return ERROR_INVALID_PARAMETER;
    const ParamRecord& p = P(dev, record);
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return static_cast<int>(p.status);
}

const wchar_t* NVLM_ErrorText(int bit) {
    static const wchar_t* const texts[] = {
        L"Leakage sensor A is active, please check the liquid leaks!",
        L"Leakage sensor B is active, please check the liquid leaks!",
        L"Leakage sensor C is active, please check the liquid leaks!",
        L"Leakage sensor D is active, please check the liquid leaks!",
        L"Sensor A is disconnected, please check the connection!",
        L"Sensor B is disconnected, please check the connection!",
        L"Sensor C is disconnected, please check the connection!",
        L"Sensor D is disconnected, please check the connection!"};
    // Bits count from 1, so bit 5 is texts[4], the disconnection of sensor A.
    return bit >= 1 && bit <= 8 ? texts[bit - 1] : L"Unknown error!";
}

const wchar_t* NVLM_WarningText(int bit) {
    static const wchar_t* const texts[] = {L"Leakage sensor A is active, please check the liquid leaks.",
                                           L"Leakage sensor B is active, please check the liquid leaks.",
                                           L"Leakage sensor C is active, please check the liquid leaks.",
                                           L"Leakage sensor D is active, please check the liquid leaks."};
    return bit >= 1 && bit <= 4 ? texts[bit - 1] : L"Unknown warning!";
}

namespace {
// One buffer per thread serves both state text functions below, so a returned unknown text lasts
// until the next unknown value on the same thread.
thread_local wchar_t t_unknown[64];
const wchar_t* Unknown(int value) {
    PLT_swprintf(t_unknown, 64, L"%s (%d)", DRV_Text(L"Unknown"), value);
    return t_unknown;
}
}  // namespace

const wchar_t* NVLM_StateText(int state) {
    static const wchar_t* const texts[] = {L"Init", L"Ready", L"Measure", L"Meas. done"};
    return state >= 0 && state <= 3 ? DRV_Text(texts[state]) : Unknown(state);
}

const wchar_t* NVLM_SensorStateText(int state) {
    static const wchar_t* const texts[] = {L"Disconnected", L"Connected", L"Leakage"};
    return state >= 0 && state <= 2 ? DRV_Text(texts[state]) : Unknown(state);
}
