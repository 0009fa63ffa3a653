// The multimeter MS8218. The user starts its stream on the meter; the frames
// come back to back without a delimiter, so a read skips what is older than
// the newest frame and finds the start by its 0xA nibble, completing a frame
// it joined in the middle.
#include "drivers/meters/ms8218.h"

#include <cstring>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Reads one 8-byte frame from the serial stream, turns it into a state word, a unit index and a
// value, and stores these in three parameter records. Identify, Read and GetSignal in mode 1 go
// through ReadFrame, which aligns the bytes and hands them to MS8218_DecodeFrame. GetSignal in
// other modes returns what the last frame left in the records. The link and the records belong to
// the device context, and MS8218_Create has to build them before the operations run.
enum Param { STATE = 0, VALUE, UNIT, PARAM_COUNT };
constexpr uint32_t kFrame = 8;
// The last row of kRanges and the last entry of kNames; the three have to grow together.
constexpr uint32_t kLastFunction = 21;

constexpr DeviceInfo kInfo = {
    .id = L"MS8218",
    .version = L"2.5",
    .title = L"Digital Multimeter",
    .description = L"MS8218 is a digital multimeter with RS232 data output.\r\n\r\nOperation methods:\r\n"
                   L"  - Start/stop serial communication -> pressing HOLD button for 2 s,\r\n"
                   L"  - No auto-shutdown -> pressing WAKE button when turning power on.",
    .maker = L"MASTECH",
    .typeMask = DEVT_MULTIMETER};

constexpr DRV_Link kLink = {.timeout = 2000, .terminator = 13, .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 2400, .parity = 2}};
// The panels' emphasis (their DPS_EMPHASIS style bit).
constexpr uint32_t kEmphasis = 1;

// Rows stand in the order of Param, which indexes them. The value's unit is blank because it
// changes with the range; the Unit record carries the index for MS8218_UnitText.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"State", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT},
    {.name = L"Value", .quantity = L"relative value", .unit = L"",
     .flags = DPF_SIGNAL | DPF_INITREAD | DPF_MAKEDECIMALS(4), .type = DVT_DOUBLE, .style = kEmphasis},
    {.name = L"Unit", .flags = DPF_RECORDED, .type = DVT_UINT},
};

// Unit index x 16 + scale code, by function code x 8 + range index.
// clang-format off
const uint8_t kRanges[22][8] = {
    {0x24, 0x20, 0x25, 0x26}, {0x63}, {0x24, 0x20, 0x25, 0x26}, {0x24, 0x20, 0x25, 0x26},
    {0x22, 0x23}, {0x22, 0x23}, {0x22, 0x23},
    {0x72, 0x73, 0x81, 0x82, 0x83, 0x91, 0x92},
    {0xA5}, {0x10},
    {0xB3, 0xC1, 0xC2, 0xC3, 0xD1, 0xD2},
    {0xB3},
    {0xE2, 0xE3, 0xF1, 0xF2, 0xF3, 0xF4},
    {0x53, 0x54}, {0x53, 0x54}, {0x53, 0x54},
    {0x42, 0x43}, {0x42, 0x43}, {0x42, 0x43},
    {0x44, 0x40}, {0x44, 0x40}, {0x44, 0x40},
};
// clang-format on
const double kScales[8] = {1, 0.0001, 0.001, 0.01, 0.1, 10, 100, 1000};

// Guards the indexing by Param: a table with fewer than three records is turned down like a
// missing one.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= PARAM_COUNT; }

}  // namespace

// The function code and the five digits are checked before the first write to out, so a refused
// frame leaves the caller's reading as it was.
int MS8218_DecodeFrame(const uint8_t f[8], Ms8218Reading* out) {
    const uint32_t function = f[1] & 0x1F;
    if (function > kLastFunction) return 1;
    uint32_t n = 0;
    // One decimal digit per byte, highest first; five of them reach at most 99999.
    for (int i = 3; i < 8; ++i) {
        if (f[i] > 9) return 1;
        n = n * 10 + f[i];
    }
    const uint32_t range = f[0] & 0x7;
    out->overload = (f[1] & 0x20) != 0;
    // Bits 0-4 hold the function, 8-10 the range, 16-20 single flags (17 the overload) and 24-25
    // the low two bits of the third byte. Function 3 in range 2 with overload gives 0x20203.
    out->state = function | range << 8 | ((f[1] >> 6) & 1u) << 16 | (out->overload ? 1u << 17 : 0) |
                 ((f[2] >> 3) & 1u) << 18 | ((f[2] >> 4) & 1u) << 19 | ((f[2] >> 2) & 1u) << 20 |
                 (f[2] & 3u) << 24;
    // Ranges a row does not list are zero, which gives unit 0 ("?") and a factor of 1. Digits
    // 12345 with function 2, range 0 meet 0x24: unit 2 (mV), factor 0.1, so 1234.5 mV.
    const uint8_t entry = kRanges[function][range];
    out->unit = entry / 16;
    const uint32_t scale = entry & 0xF;
    // The scale code is an index into kScales and no exponent: 4 means 0.1 and 5 means 10.
    out->value = n * (scale < 8 ? kScales[scale] : 1.0);
    if (f[2] & 0x20) out->value = -out->value;
    return 0;
}

const wchar_t* MS8218_FunctionName(uint32_t code) {
    static const wchar_t* const kNames[22] = {
        L"ACV",       L"dBm",       L"DCV",   L"DCV+ACV",    L"DCmV",       L"ACmV",        L"DCVm+ACmV", L"Frequency",
        L"Duty",      L"Diode",     L"Resistance", L"Continuity", L"Capacitance", L"DCuA", L"ACuA",      L"DCuA+ACuA",
        L"DCmA",      L"ACmA",      L"DCmA+ACmA", L"DCA",   L"ACA",        L"DCA+ACA"};
    return code <= kLastFunction ? kNames[code] : nullptr;
}

const wchar_t* MS8218_UnitText(uint32_t unit) {
    static const wchar_t* const kUnits[16] = {L"?",   L"V",  L"mV", L"A",   L"mA",   L"uA",   L"dBm", L"Hz",
                                              L"kHz", L"MHz", L"%", L"Ohm", L"kOhm", L"MOhm", L"nF",  L"uF"};
    return unit < 16 ? kUnits[unit] : L"?";
}

namespace {

// Returns 0 for a reading, 1 for an overload or a frame that does not decode, otherwise the link's
// error or DRV_UNEXPECTED when no start byte is found.
int ReadFrame(DeviceContext* dev) {
    CommLink* link = &dev->link;
    link->txText[0] = 0;  // nothing is sent
    int r = COM_ReadFixed(link, kFrame, nullptr);
    // Older frames are skipped while a whole newer one waits behind them
    // (with exactly one frame waiting, stopping short of it would decode a
    // stale display).
    DWORD waiting = 0;
    // With 20 bytes waiting, two more frames are read and 4 bytes stay queued. Whole frames are
    // taken, so the offset of the start byte does not shift. A failing queue count ends the loop
    // and keeps the frame already read.
    while (r == 0 && COM_PortInQueue(reinterpret_cast<HANDLE>(link->handle), &waiting) == 0 && waiting >= kFrame)
        r = COM_ReadFixed(link, kFrame, nullptr);
    if (r) return r;
    uint8_t frame[kFrame];
    // Copied out because the completing read below delivers its bytes in the same rxText.
    std::memcpy(frame, link->rxText, kFrame);
    uint32_t start = 0;
    while (start < kFrame && (frame[start] & 0xF0) != 0xA0) ++start;
    if (start == kFrame) return DRV_UNEXPECTED;
    if (start > 0) {
        // Joined in the middle: the rest of this frame is still coming.
        std::memmove(frame, frame + start, kFrame - start);
        // With the start at 3, five bytes have moved to the front and the three read here fill
        // places 5 to 7.
        if ((r = COM_ReadFixed(link, start, nullptr)) != 0) return r;
        std::memcpy(frame + kFrame - start, link->rxText, start);
    }
    ParamRecord* p = dev->params;
    const double now = CLK_NowMs();
    // The times are set before decoding, so an undecodable frame renews them while values and
    // statuses stay.
    for (int i : {STATE, VALUE, UNIT}) DRV_PutTime(&p[i], now);
    Ms8218Reading reading;
    if (MS8218_DecodeFrame(frame, &reading) != 0) return 1;
    DRV_PutWord(&p[STATE], reading.state);
    DRV_PutWord(&p[UNIT], reading.unit);
    DRV_PutValue(&p[VALUE], reading.value);
    // An overload marks the three records with status 1, though the digits are stored as well.
    const uint32_t over = reading.overload ? 1 : 0;
    for (int i : {STATE, VALUE, UNIT}) DRV_PutStatus(&p[i], over);
    return static_cast<int>(over);
}

int MS8218_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!HasTable(dev)) return 0;
    const int r = ReadFrame(dev);
    // Result 1 still proves that a frame with a start byte arrived, so an overloaded meter is
    // identified too.
    if (r != 0 && r != 1) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"MS8218", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int MS8218_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Needs the stream running: without a frame Identify returns 0 and the initialization fails.
    if (MS8218_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int MS8218_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int NoAction(DeviceContext*, int) { return 0; }
// Nothing can be set on the meter, so a write is refused with 1.
int NoWrite(DeviceContext*, int, const ParamValue*) { return 1; }

int MS8218_Read(DeviceContext* dev, int index) {
    // One frame fills the three records, so reading VALUE refreshes State and Unit with it.
    if (!HasTable(dev) || index != VALUE) return 1;
    return ReadFrame(dev);
}

int MS8218_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // After a failed read the outputs below still deliver the last stored value; the result tells
    // the difference.
    const int r = mode == 1 ? ReadFrame(dev) : 0;
    if (value) *value = dev->params[VALUE].val.d;
    if (time) *time = dev->params[VALUE].time;
    return r;
}

}  // namespace

int MS8218_Info(DeviceContext*, DeviceInfo* info) { return DRV_FillInfo(info, kInfo); }

int MS8218_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_MULTIMETER, 0x0000FF, 400, 400, 500);
    // The operations are assigned after the records exist; when this fails they are left unset.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = MS8218_Info;
    ops.OpIdentify = MS8218_Identify;
    ops.OpInit = MS8218_Init;
    ops.OpDeinit = MS8218_Deinit;
    ops.OpAction = NoAction;
    ops.OpRead = MS8218_Read;
    ops.OpWrite = NoWrite;
    ops.OpGetSignal = MS8218_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = MS8218_Panel;
#endif
    return 0;
}
