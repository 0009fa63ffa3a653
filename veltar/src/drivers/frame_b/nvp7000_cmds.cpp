// The NVP7000's commands: the settings blocks read into their records and
// sent whole from the settings image, the operation command with its
// repeats while the pump is busy, the read/write/preset/action dispatch,
// the status with its new errors and input triggers, and the FIFO signals.
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_b/dlb_driver.h"
#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_frame.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/nvp7000.h"
#include "drivers/frame_b/nvp7000_internal.h"
#include "foundation/byte_order.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

using namespace nvp;

namespace {

// Read commands have even codes and the write that pairs with a read is the next odd one, as
// 0x0160 and 0x0161 for the purge block. Concentrations and digital outputs have a write only;
// their present values come back with the status.
enum Cmd : uint16_t {
    kStatus = 0x0120,
    kOperate = 0x0123,
    kLimits = 0x0124,
    kCalib1 = 0x0144,
    kCalib2 = 0x0146,
    kCalib3 = 0x0148,
    kReadPurge = 0x0160,
    kWritePurge = 0x0161,
    kReadGradient = 0x0162,
    kWriteGradient = 0x0163,
    kReadMode6 = 0x0164,
    kWriteMode6 = 0x0165,
    kReadDisplay = 0x0166,
    kWriteDisplay = 0x0167,
    kReadMode = 0x0168,
    kWriteMode = 0x0169,
    kReadIo = 0x0170,
    kWriteIo = 0x0171,
    kReadFlow = 0x0180,
    kWriteFlow = 0x0181,
    kReadPressure = 0x0182,
    kWritePressure = 0x0183,
    kReadLimits = 0x0184,
    kWriteLimits = 0x0185,
    kWriteConc = 0x0189,
    kReadHighFlow = 0x018C,
    kWriteHighFlow = 0x018D,
    kReadVolumes = 0x01A2,
    kWriteVolumes = 0x01A3,
    kPressureFifo = 0x01A4,
    kClearPressureFifo = 0x01A5,
    kWriteOutputs = 0x01A7,
    kReadRate = 0x01A8,
    kWriteRate = 0x01A9,
    kDeviceDiag = 0x01AA,
    kPumpDiag = 0x01AC,
    kPartsInfo = 0x01AE,
};

// The mode commands of 16 bytes came with firmware 1.48; the high flow
// limit with 6.98.
constexpr uint32_t kModeBlockFw = 148;
// This is the last version without the command, so it is tested with <=, while kModeBlockFw is the
// first version with its command and is tested with <. Firmware 697 is refused here and 698 is
// served.
constexpr uint32_t kHighFlowFw = 697;

// Time bases in "t_fifost": the pressure FIFO first, the six diagnostic
// channels after it.
const DLB_FifoLayout kPressureLayout = {.channels = 1, .channelMask = 0, .chunkLimit = 2 * NVP_PRESSURE_CHUNK_MAX,
                                        .stateParam = NVP_T_FIFOST, .timeAt = 0, .seqAt = 8, .lostAt = 10};
// Both layouts share one state record, so their offsets must not overlap. The pressure FIFO takes
// the bytes below 14; six 8-byte times then run from 14 to 61 and six 2-byte sequence numbers from
// 62 to 73. Adding a channel means moving seqAt and lostAt too.
const DLB_FifoLayout kDiagLayout = {.channels = NVP_DIAG_CHANNELS, .channelMask = 0xF, .chunkLimit = 1000,
                                    .stateParam = NVP_T_FIFOST, .timeAt = 14, .seqAt = 62, .lostAt = 74};

// U and D give a reference into the record itself, so an assignment changes the value alone; time
// and status need DLB_StampRecords or a DRV_Put call. Neither checks dev, so callers go through
// HasTables or Settings first.
uint32_t& U(DeviceContext* dev, int i) { return P(dev, i).val.u; }
double& D(DeviceContext* dev, int i) { return P(dev, i).val.d; }
// The version is held in hundredths, so 1.48 reads as 148.
uint32_t Fw(DeviceContext* dev) { return U(dev, NVP_T_FW); }

// Flows, volumes and pressures to the wire: x * unit + 0.5, truncated.
uint32_t Scaled(double x, double unit) { return static_cast<uint32_t>(static_cast<int64_t>(x * unit + 0.5)); }

// A block read: the records stamped with the midpoint and the result.
int Exchange(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t need, double* mid = nullptr,
             uint16_t* got = nullptr) {
    // dataLen counts the request bytes already placed in Request(dev), and need is the shortest
    // reply accepted. A reply may be longer, which is why callers with optional tails ask for got.
    return DLB_Exchange(dev, cmd, dataLen, need, mid, got);
}

// Copies the bytes as they stand, so it suits blocks made of single bytes. Blocks with 16- or
// 32-bit fields must go through PutWords16, PutWords32 or DLB_Put16/32, because the image keeps
// those in host order.
int Send(DeviceContext* dev, uint16_t cmd, const uint8_t* data, uint16_t len) {
    if (len) std::memcpy(Request(dev), data, len);
    return DLB_Exchange(dev, cmd, len, 0, nullptr, nullptr);
}

// Host-order words of the image into big-endian request data.
void PutWords16(uint8_t* out, const uint8_t* in, int n) {
    for (int i = 0; i < n; ++i) DLB_Put16(out + 2 * i, Load<uint16_t>(in + 2 * i));
}
void PutWords32(uint8_t* out, const uint8_t* in, int n) {
    for (int i = 0; i < n; ++i) DLB_Put32(out + 4 * i, Load<uint32_t>(in + 4 * i));
}

}  // namespace

// ---- Operation -----------------------------------------------------------------------------------

int NVP_Operate(DeviceContext* dev, uint8_t code) {
    // Only ERROR_INVALID_DATA leads to another try; success and any other failure go back to the
    // caller at once.
    if (!dev) return ERROR_INVALID_HANDLE;
    // Taken once before the loop, so the second covers all the tries together. It is checked after
    // a transaction, so at least one try is made and the last one can run past the limit by its
    // own link timeout.
    const double start = DRV_NowMs();
    for (;;) {
        // Written again on each pass, so that a repeat does not depend on the request buffer
        // having survived the last transaction.
        Request(dev)[0] = code;
        uint16_t got = 0;
        // The bare result of DLB_Transact is needed here to tell the busy answer from other
        // failures, so it is not passed through DLB_CommandResult as the pressure FIFO read does.
        const int r = DLB_Transact(&dev->link, kOperate, 1, &got, dev->link.timeout);
        if (r != ERROR_INVALID_DATA) return r;
        // The pump answers a status of its own while it cannot take the
        // operation yet; it is asked again until a second has gone by.
        if (DRV_NowMs() - start >= DRV_Ms(1000)) return ERROR_INVALID_FUNCTION;
    }
}

// ---- Simple reads and writes ---------------------------------------------------------------------

uint32_t NVP_RateIndex(uint32_t hz) {
    // Takes the first entry that is not below hz, which relies on kPressureRates rising. A rate
    // equal to entry 3 gives 3, and one just above it gives 4.
    for (uint32_t i = 0; i < 9; ++i)
        if (kPressureRates[i] >= hz) return i;
    // A rate above the whole table becomes the last index, so the result can be used as a table
    // index without a check.
    return 8;
}

// The pattern of the block reads: values change only on success, while the stamp is made either
// way. After a failure the record keeps its old value but carries the error, so status and value
// must be looked at together.
int NVP_ReadPressureRate(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadRate, 0, 2, &t);
    // The pump speaks in Hz, the record holds the table index.
    if (r == 0) U(dev, NVP_PRESSURE_RATE) = NVP_RateIndex(DLB_Get16(Reply(dev)));
    DLB_StampRecords(dev, {NVP_PRESSURE_RATE}, t, r);
    return r;
}

int NVP_WritePressureRate(DeviceContext* dev, uint32_t index) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // An index past the table is sent as the last rate rather than refused.
    DLB_Put16(Request(dev), kPressureRates[index < 9 ? index : 8]);
    return DLB_Exchange(dev, kWriteRate, 2, 0, nullptr, nullptr);
}

// The wire carries thousandths in 32 bits, so a reply of 1500 becomes 1.5.
int NVP_ReadSetFlow(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadFlow, 0, 4, &t);
    if (r == 0) D(dev, NVP_SET_FLOW) = DLB_Get32(Reply(dev)) / 1000.0;
    DLB_StampRecords(dev, {NVP_SET_FLOW}, t, r);
    return r;
}

// Sent directly, without the settings image. NVP_SET_FLOW is left as it was and shows the new flow
// only after NVP_ReadSetFlow. A flow of 0.2506 goes out as 250.6 + 0.5, cut to 251.
int NVP_WriteFlow(DeviceContext* dev, double flow) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DLB_Put32(Request(dev), Scaled(flow, 1000));
    return DLB_Exchange(dev, kWriteFlow, 4, 0, nullptr, nullptr);
}

int NVP_ReadSetPressure(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadPressure, 0, 2, &t);
    // The cast to int16_t comes before the division so that the sign survives: 0xFF9C is -100 and
    // gives -1.0, where the unsigned word would give 654.36.
    if (r == 0) D(dev, NVP_SET_PRESSURE) = static_cast<int16_t>(DLB_Get16(Reply(dev))) / 100.0;
    DLB_StampRecords(dev, {NVP_SET_PRESSURE}, t, r);
    return r;
}

int NVP_WriteSetPressure(DeviceContext* dev, double pressure) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    DLB_Put16(Request(dev), static_cast<uint16_t>(static_cast<int16_t>(static_cast<int32_t>(pressure * 100 + 0.5))));
    return DLB_Exchange(dev, kWritePressure, 2, 0, nullptr, nullptr);
}

// One reply carries both limits, so both records are refreshed whatever `which` says. It only
// picks the value for `out`: 0 is the low limit, anything else the high one. On failure `out` is
// not written.
int NVP_ReadPressureLimits(DeviceContext* dev, int which, double* out) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadLimits, 0, 4, &t);
    if (r == 0) {
        D(dev, NVP_LOW_LIMIT) = DLB_Get16(Reply(dev)) / 100.0;
        D(dev, NVP_HIGH_LIMIT) = DLB_Get16(Reply(dev) + 2) / 100.0;
        if (out) *out = D(dev, which == 0 ? NVP_LOW_LIMIT : NVP_HIGH_LIMIT);
    }
    DLB_StampRecords(dev, {NVP_LOW_LIMIT, NVP_HIGH_LIMIT}, t, r);
    return r;
}

// The command takes both limits at once. The new one is put into the image and the pair is sent
// from there, so the other limit must already be right in the image. With send 0 the change waits
// in the image; after a failed send it stays there too.
int NVP_WritePressureLimit(DeviceContext* dev, int send, int which, double value) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // `which` becomes a byte offset into the image, so a value outside 0 and 1 would overwrite
    // neighbouring settings.
    if (which < 0 || which > 1) return ERROR_INVALID_PARAMETER;
    // In hundredths, low limit first: 40.0 for the high limit is stored as 4000 two bytes after
    // NVPS_LIMITS.
    Store<uint16_t>(s + NVPS_LIMITS + 2 * which, static_cast<uint16_t>(Scaled(value, 100)));
    if (!send) return 0;
    PutWords16(Request(dev), s + NVPS_LIMITS, 2);
    return DLB_Exchange(dev, kWriteLimits, 4, 0, nullptr, nullptr);
}

int NVP_ReadHighFlowLimit(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Pumps without the command are not asked. The record keeps the value it has and is stamped as
    // good with the present time, so a caller reading many parameters does not stop here.
    if (Fw(dev) <= kHighFlowFw) {
        DLB_StampRecords(dev, {NVP_HIGH_FLOW}, CLK_NowMs(), 0);
        return 0;
    }
    double t = 0;
    const int r = Exchange(dev, kReadHighFlow, 0, 4, &t);
    if (r == 0) D(dev, NVP_HIGH_FLOW) = DLB_Get32(Reply(dev)) / 1000.0;
    DLB_StampRecords(dev, {NVP_HIGH_FLOW}, t, r);
    return r;
}

int NVP_WriteHighFlowLimit(DeviceContext* dev, double flow) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Returns success with nothing sent, matching the read above; a caller cannot tell from the
    // result that the limit was not taken.
    if (Fw(dev) <= kHighFlowFw) return 0;
    DLB_Put32(Request(dev), Scaled(flow, 1000));
    return DLB_Exchange(dev, kWriteHighFlow, 4, 0, nullptr, nullptr);
}

int NVP_ReadDisplaySettings(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    // Six bytes are demanded, the same length the write sends, though only the first five have
    // records.
    const int r = Exchange(dev, kReadDisplay, 0, 6, &t);
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        // Brightness counts from 1 on the wire and from 0 in the record, so 5 becomes 4. The test
        // for 0 keeps the subtraction from wrapping to 0xFFFFFFFF.
        U(dev, NVP_BRIGHTNESS) = d[0] ? d[0] - 1u : 0u;
        U(dev, NVP_BEEP_MODE) = d[1];
        U(dev, NVP_KEYLOCK) = d[2];
        U(dev, NVP_LOG_LEVEL) = d[3];
        U(dev, NVP_LEAKAGE) = d[4];
    }
    DLB_StampRecords(dev, {NVP_BRIGHTNESS, NVP_BEEP_MODE, NVP_KEYLOCK, NVP_LOG_LEVEL, NVP_LEAKAGE}, t, r);
    return r;
}

// The block goes out whole, so fields the caller never touched are written to the pump as well.
// The image has to hold the pump's settings before one of them is changed.
int NVP_WriteDisplaySettings(DeviceContext* dev) {
    uint8_t* s = Settings(dev);
    return s ? Send(dev, kWriteDisplay, s + NVPS_DISPLAY, 6) : ERROR_INVALID_HANDLE;
}

// The records get the decoded values, `out3` the three raw bytes as the pump sent them, in the
// layout the write uses.
int NVP_ReadGradientSettings(DeviceContext* dev, uint8_t* out3) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadGradient, 0, 3, &t);
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        const unsigned mask = d[1] & 0xFu;
        // The low four bits mark the components in use and the highest one set gives the index:
        // 0x7 has a bit width of 3 and gives 2. An empty mask is sorted out first, as its width of
        // 0 less 1 would wrap.
        U(dev, NVP_COMPONENTS) = d[0] != 0 && mask ? static_cast<uint32_t>(std::bit_width(mask)) - 1 : 0;
        // The pump's 4 is index 3 in the record; other numbers pass unchanged. NVP_SetGradCycles
        // makes the opposite change.
        U(dev, NVP_GRAD_CYCLES) = d[2] == 4 ? 3 : d[2];
        if (out3) std::memcpy(out3, d, 3);
    }
    DLB_StampRecords(dev, {NVP_COMPONENTS, NVP_GRAD_CYCLES}, t, r);
    return r;
}

int NVP_WriteGradientSettings(DeviceContext* dev) {
    uint8_t* s = Settings(dev);
    return s ? Send(dev, kWriteGradient, s + NVPS_GRADIENT, 3) : ERROR_INVALID_HANDLE;
}

int NVP_ReadModeSettings(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    // Must be decided by the same test as in NVP_WriteModeSettings, since the two block layouts
    // differ from byte 2 on.
    const bool old = Fw(dev) < kModeBlockFw;
    const int r = Exchange(dev, old ? kReadMode6 : kReadMode, 0, old ? 6 : 16, &t);
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        D(dev, NVP_MAX_PULSATION) = static_cast<int16_t>(DLB_Get16(d)) / 100.0;
        if (old) {
            U(dev, NVP_MODE) = d[2];
            U(dev, NVP_PRESSURE_UNIT) = d[3];
            U(dev, NVP_COMPENSATION) = d[4];
            // The short block has no solvent limit and no valve auto-close. Their records are set
            // to zero so that they do not keep values from before.
            U(dev, NVP_SOLVENT_LIMIT_USE) = 0;
            D(dev, NVP_SOLVENT_LIMIT) = 0;
            U(dev, NVP_VALVE_AUTOCLOSE) = 0;
        } else {
            // The limit travels as a 16-bit mantissa and a power of ten: 25000 with exponent 2 is
            // 2500000. Exponents above 6 are taken as 6.
            D(dev, NVP_SOLVENT_LIMIT) = DLB_Get16(d + 2) * std::pow(10.0, d[4] < 6 ? d[4] : 6);
            // In the long block the single bytes start at 8; bytes 5 to 7 are passed over.
            U(dev, NVP_MODE) = d[8];
            U(dev, NVP_PRESSURE_UNIT) = d[9];
            U(dev, NVP_COMPENSATION) = d[10];
            U(dev, NVP_SOLVENT_LIMIT_USE) = d[11];
            U(dev, NVP_VALVE_AUTOCLOSE) = d[12] != 0;
        }
    }
    DLB_StampRecords(dev,
                     {NVP_MODE, NVP_COMPENSATION, NVP_PRESSURE_UNIT, NVP_MAX_PULSATION, NVP_SOLVENT_LIMIT_USE,
                      NVP_SOLVENT_LIMIT, NVP_VALVE_AUTOCLOSE},
                     t, r);
    return r;
}

int NVP_WriteModeSettings(DeviceContext* dev) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t* q = Request(dev);
    // The short form is built field by field, because the unit, mode and compensation bytes follow
    // the pulsation directly there. The solvent limit and auto-close settings cannot be sent to
    // such a pump.
    if (Fw(dev) < kModeBlockFw) {
        DLB_Put16(q, Load<uint16_t>(s + NVPS_PULSATION));
        q[2] = s[NVPS_MODE];
        q[3] = s[NVPS_UNIT];
        q[4] = s[NVPS_COMPENSATION];
        q[5] = 0;
        return DLB_Exchange(dev, kWriteMode6, 6, 0, nullptr, nullptr);
    }
    // Bytes 5 to 7 and 13 to 15 are not filled below, and without the clearing they would carry
    // whatever the buffer held from an earlier request.
    std::memset(q, 0, 16);
    DLB_Put16(q, Load<uint16_t>(s + NVPS_PULSATION));
    DLB_Put16(q + 2, Load<uint16_t>(s + NVPS_SOLVENT_MANT));
    q[4] = s[NVPS_SOLVENT_EXP];
    // Copies five neighbouring bytes of the image in one go. They must stay in the order mode,
    // unit, compensation, solvent limit use, auto-close, which is the order NVP_ReadModeSettings
    // takes them from bytes 8 to 12.
    std::memcpy(q + 8, s + NVPS_MODE, 5);
    return DLB_Exchange(dev, kWriteMode, 16, 0, nullptr, nullptr);
}

int NVP_ReadIoSettings(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadIo, 0, 4, &t);
    // Relies on the four record numbers from NVP_CFG_AIN to NVP_CFG_DOUT following one another in
    // the order of the reply bytes. NVP_Preset counts on the same order.
    if (r == 0)
        for (int i = 0; i < 4; ++i) U(dev, NVP_CFG_AIN + i) = Reply(dev)[i];
    DLB_StampRecords(dev, {NVP_CFG_AIN, NVP_CFG_DIN1, NVP_CFG_DIN2, NVP_CFG_DOUT}, t, r);
    return r;
}

int NVP_WriteIoSettings(DeviceContext* dev) {
    uint8_t* s = Settings(dev);
    return s ? Send(dev, kWriteIo, s + NVPS_IO, 4) : ERROR_INVALID_HANDLE;
}

// Four 32-bit words in thousandths, one for each solvent from NVP_SOLVENT_A on; 2500 becomes 2.5.
int NVP_ReadSolventVolumes(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    const int r = Exchange(dev, kReadVolumes, 0, 16, &t);
    if (r == 0)
        for (int i = 0; i < 4; ++i) D(dev, NVP_SOLVENT_A + i) = DLB_Get32(Reply(dev) + 4 * i) / 1000.0;
    DLB_StampRecords(dev, {NVP_SOLVENT_A, NVP_SOLVENT_A + 1, NVP_SOLVENT_A + 2, NVP_SOLVENT_A + 3}, t, r);
    return r;
}

int NVP_WriteSolventVolumes(DeviceContext* dev) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The volumes lie in the image in host order, so they are converted word by word; the plain
    // copy in Send would put the bytes out in the wrong order on a little-endian host.
    PutWords32(Request(dev), s + NVPS_VOLUMES, 4);
    return DLB_Exchange(dev, kWriteVolumes, 16, 0, nullptr, nullptr);
}

int NVP_ReadPurgeSettings(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    double t = 0;
    // Seven bytes: flow in thousandths in four, signed pressure in hundredths in two, and the time
    // in one.
    const int r = Exchange(dev, kReadPurge, 0, 7, &t);
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        D(dev, NVP_PURGE_FLOW) = DLB_Get32(d) / 1000.0;
        D(dev, NVP_PURGE_PRESSURE) = static_cast<int16_t>(DLB_Get16(d + 4)) / 100.0;
        D(dev, NVP_PURGE_TIME) = d[6];
    }
    DLB_StampRecords(dev, {NVP_PURGE_FLOW, NVP_PURGE_PRESSURE, NVP_PURGE_TIME}, t, r);
    return r;
}

int NVP_WritePurgeSettings(DeviceContext* dev) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t* q = Request(dev);
    // The fields differ in width, so each is converted on its own, at the same offsets the setters
    // below use within NVPS_PURGE.
    DLB_Put32(q, Load<uint32_t>(s + NVPS_PURGE));
    DLB_Put16(q + 4, Load<uint16_t>(s + NVPS_PURGE + 4));
    q[6] = s[NVPS_PURGE + 6];
    return DLB_Exchange(dev, kWritePurge, 7, 0, nullptr, nullptr);
}

// All four concentrations go in one command, in tenths of a percent. They are taken from the
// image, the named one is replaced, the set is adjusted and written back before sending.
int NVP_WriteConcentration(DeviceContext* dev, int send, int index, double percent) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (index < 0 || index > 3) return ERROR_INVALID_PARAMETER;
    uint16_t tenths[4];
    for (int i = 0; i < 4; ++i) tenths[i] = Load<uint16_t>(s + NVPS_CONC + 2 * i);
    // 33.3 percent becomes 333.
    tenths[index] = static_cast<uint16_t>(Scaled(percent, 10));
    const uint32_t components = U(dev, NVP_COMPONENTS);
    // The record holds an index, so ComponentCount turns it into a count first. With 0xFFFFFFFF in
    // the record there is no count to work with, and the other three values stay as they are.
    if (components != 0xFFFFFFFFu) NVP_NormalizeConcTenths(ComponentCount(components), tenths, index);
    // The whole adjusted set is stored, also with send 0, so that a run of presets builds on the
    // results of the ones before.
    for (int i = 0; i < 4; ++i) Store<uint16_t>(s + NVPS_CONC + 2 * i, tenths[i]);
    if (!send) return 0;
    PutWords16(Request(dev), s + NVPS_CONC, 4);
    return DLB_Exchange(dev, kWriteConc, 8, 0, nullptr, nullptr);
}

int NVP_WriteDigitalOutputs(DeviceContext* dev, uint8_t state) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // The output state is the second of the four bytes. NVP_DIG_OUT is not changed here; the next
    // status brings the new state.
    const uint8_t d[4] = {0, state, 0, 0};
    return Send(dev, kWriteOutputs, d, 4);
}

// ---- Information blocks ------------------------------------------------------------------------------

int NVP_ReadLimits(DeviceContext* dev, int apply) {
    // Only with `apply` set are the ranges of the purge parameters changed; NVP_Read passes 0 and
    // just fills the block.
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = Exchange(dev, kLimits, 0, 24);
    if (r) return r;
    uint8_t* block = Block(dev, NVP_LIMITS_INFO, 24);
    if (!block) return ERROR_INVALID_FUNCTION;
    const uint8_t* d = Reply(dev);
    // Three 32-bit words fill bytes 0 to 11, six 16-bit words bytes 12 to 23. They are stored in
    // host order, so the code below can load them directly.
    for (int i = 0; i < 3; ++i) Store<uint32_t>(block + 4 * i, DLB_Get32(d + 4 * i));
    for (int i = 0; i < 6; ++i) Store<uint16_t>(block + 12 + 2 * i, DLB_Get16(d + 12 + 2 * i));
    if (apply) {
        const NvpModel& row = ModelRow(U(dev, NVP_MODEL));
        ParamRecord& flow = P(dev, NVP_PURGE_FLOW);
        // Flow bounds are the second and third 32-bit words, in thousandths: 10 and 50000 give a
        // range of 0.01 to 50.
        flow.min.d = Load<uint32_t>(block + 4) / 1000.0;
        flow.max.d = Load<uint32_t>(block + 8) / 1000.0;
        // Clears the old decimals before setting those of the model, leaving the other flags
        // alone. OR alone would mix the two numbers.
        flow.flags = (flow.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(row.flowDecimals);
        ParamRecord& pressure = P(dev, NVP_PURGE_PRESSURE);
        // The pressure bounds are the second and third 16-bit words, read as signed hundredths.
        pressure.min.d = Load<int16_t>(block + 14) / 100.0;
        pressure.max.d = Load<int16_t>(block + 16) / 100.0;
        pressure.flags = (pressure.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(row.pressureDecimals);
    }
    return 0;
}

// Seven signed words gathered with three commands: two from the first, one from the second, two or
// four from the third.
int NVP_ReadCalibration(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    uint8_t* block = Block(dev, NVP_CALIB_INFO, 14);
    if (!block) return ERROR_INVALID_FUNCTION;
    // Values are collected here first, so a failure of the first or second command leaves the
    // stored block untouched. If the third fails, the first three words are still stored with
    // zeros after them, and the error is returned.
    int16_t v[7] = {};
    int r = Exchange(dev, kCalib1, 0, 4);
    if (r) return r;
    v[0] = static_cast<int16_t>(DLB_Get16(Reply(dev)));
    v[1] = static_cast<int16_t>(DLB_Get16(Reply(dev) + 2));
    r = Exchange(dev, kCalib2, 0, 2);
    if (r) return r;
    v[2] = static_cast<int16_t>(DLB_Get16(Reply(dev)));
    uint16_t got = 0;
    r = Exchange(dev, kCalib3, 0, 4, nullptr, &got);
    if (r == 0) {
        // A reply of 8 bytes or more fills words 3 to 6; a shorter one fills 3 and 4, and the last
        // two stay 0.
        for (int i = 0; i < (got >= 8 ? 4 : 2); ++i) v[3 + i] = static_cast<int16_t>(DLB_Get16(Reply(dev) + 2 * i));
    }
    for (int i = 0; i < 7; ++i) Store<int16_t>(block + 2 * i, v[i]);
    return r;
}

namespace {

// A diagnostic block: the words named always converted, the rest only
// when the reply carries them, else zero from `cut` on.
int ReadDiagBlock(DeviceContext* dev, uint16_t cmd, int record, uint16_t minimum, uint32_t full,
                  std::initializer_list<int> always32, int always16From, int always16To, int cut, int full16To,
                  int late16From, bool late) {
    double t = 0;
    uint16_t got = 0;
    int r = Exchange(dev, cmd, 0, minimum, &t, &got);
    // The block is fetched only once there is a good reply to put in it.
    uint8_t* block = r == 0 ? Block(dev, record, full) : nullptr;
    if (r == 0 && !block) r = ERROR_INVALID_FUNCTION;
    if (r == 0) {
        const uint8_t* d = Reply(dev);
        std::memset(block, 0, full);
        // Brings the single-byte fields into place and limits a longer reply to the size of the
        // block. The multi-byte fields are then written over in host order, converted from the
        // reply and not from this copy.
        std::memcpy(block, d, got < full ? got : full);
        for (int at : always32) Store<uint32_t>(block + at, DLB_Get32(d + at));
        for (int at = always16From; at <= always16To; at += 2) Store<uint16_t>(block + at, DLB_Get16(d + at));
        if (got >= full) {
            // Byte `cut` itself is a single byte for the device and pump blocks, so the words of
            // the tail start one after it: with cut 27 they run from 28 to 38.
            for (int at = cut + 1; at <= full16To; at += 2) Store<uint16_t>(block + at, DLB_Get16(d + at));
            // A negative late16From means the block has no such words. Where it has them but the
            // firmware does not fill them, zeros replace what the copy brought in.
            for (int at = late16From; late16From >= 0 && at + 1 < static_cast<int>(full); at += 2)
                Store<uint16_t>(block + at, late ? DLB_Get16(d + at) : 0);
        } else {
            // A reply between the two lengths has left part of its tail in the block, unconverted.
            // A device block of 30 bytes would leave bytes 27 to 29; everything from 27 to 47 is
            // cleared.
            std::memset(block + cut, 0, full - cut);
        }
    }
    DLB_StampRecords(dev, {record}, t, r);
    return r;
}

}  // namespace

// The 27 bytes every accepted reply has are three 32-bit words at 0, 4 and 8, seven 16-bit words
// from 12 to 25, and the single byte 26.
int NVP_ReadDeviceDiag(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Bytes 28-39 (and 40-47 from firmware 6.55) come only with the full block.
    return ReadDiagBlock(dev, kDeviceDiag, NVP_DEVICE_DIAG, 27, 48, {0, 4, 8}, 12, 24, 27, 38, 40, Fw(dev) > 654);
}

// Nine 16-bit words and one byte make up the minimum of 19. The full 22 bytes add a byte and the
// word at 20.
int NVP_ReadPumpDiag(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    return ReadDiagBlock(dev, kPumpDiag, NVP_PUMP_DIAG, 19, 22, {}, 0, 16, 19, 20, -1, false);
}

// The first 32 bytes are sixteen 16-bit words. With a shorter reply than 40 bytes the last eight
// are zero.
int NVP_ReadPartsInfo(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    return ReadDiagBlock(dev, kPartsInfo, NVP_PARTS_INFO, 32, 40, {}, 0, 30, 32, 38, -1, false);
}

// ---- Setters of the image -----------------------------------------------------------------------

void NVP_SplitDecimal(double value, uint16_t* mantissa, uint8_t* exponent) {
    uint8_t e = 0;
    // Divides by ten until the value fits 16 bits: 2500000 goes over 250000 to 25000 with exponent
    // 2. Digits that no longer fit are rounded away, so 123456 becomes 12346 with exponent 1,
    // which reads back as 123460.
    while (value > 65535) {
        value /= 10;
        ++e;
    }
    if (mantissa) *mantissa = static_cast<uint16_t>(UTL_RoundToInt(value));
    if (exponent) *exponent = e;
}

// The setters from here on change one field of the image and, with send set, write the block it
// belongs to. With send 0 several fields can be changed first and go out in a single command.
int NVP_SetComponents(DeviceContext* dev, int send, uint32_t index) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    s[NVPS_GRADIENT] = 0;
    // Index n sets the lowest n + 1 bits, so 2 gives 0x07, the mask from which the read finds 2
    // again. The limit of 7 keeps the result within the byte.
    s[NVPS_GRADIENT + 1] = static_cast<uint8_t>((1u << ((index < 7 ? index : 7) + 1)) - 1);
    return send ? NVP_WriteGradientSettings(dev) : 0;
}

int NVP_SetGradCycles(DeviceContext* dev, int send, uint32_t index) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Index 3 goes out as 4, undoing the mapping made by NVP_ReadGradientSettings.
    s[NVPS_GRADIENT + 2] = static_cast<uint8_t>(index == 3 ? 4 : index);
    return send ? NVP_WriteGradientSettings(dev) : 0;
}

int NVP_SetMaxPulsation(DeviceContext* dev, int send, double mpa) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // In hundredths: 12.5 is stored as 1250.
    Store<uint16_t>(s + NVPS_PULSATION, static_cast<uint16_t>(UTL_RoundToInt(mpa * 100)));
    return send ? NVP_WriteModeSettings(dev) : 0;
}

int NVP_SetSolventLimitUse(DeviceContext* dev, int send, uint32_t use) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Checked before the image is touched: the short mode block has no place for this setting, so
    // the caller gets an error and not a value that would never be sent.
    if (Fw(dev) < kModeBlockFw) return ERROR_INVALID_FUNCTION;
    s[NVPS_SOLVENT_USE] = static_cast<uint8_t>(use);
    return send ? NVP_WriteModeSettings(dev) : 0;
}

int NVP_SetSolventLimit(DeviceContext* dev, int send, double ml) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (Fw(dev) < kModeBlockFw) return ERROR_INVALID_FUNCTION;
    uint16_t mantissa = 0;
    uint8_t exponent = 0;
    // The limit can exceed 16 bits, so it is kept as mantissa and exponent, the form the mode
    // block sends.
    NVP_SplitDecimal(ml, &mantissa, &exponent);
    Store<uint16_t>(s + NVPS_SOLVENT_MANT, mantissa);
    s[NVPS_SOLVENT_EXP] = exponent;
    return send ? NVP_WriteModeSettings(dev) : 0;
}

int NVP_SetValveAutoClose(DeviceContext* dev, int send, uint32_t on) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    if (Fw(dev) < kModeBlockFw) return ERROR_INVALID_FUNCTION;
    // Any non-zero value is stored as 1.
    s[NVPS_AUTOCLOSE] = on != 0;
    return send ? NVP_WriteModeSettings(dev) : 0;
}

int NVP_SetBrightness(DeviceContext* dev, int send, uint32_t index) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The image holds the wire form, which counts brightness from 1.
    s[NVPS_DISPLAY] = static_cast<uint8_t>(index + 1);
    return send ? NVP_WriteDisplaySettings(dev) : 0;
}

int NVP_SetKeylock(DeviceContext* dev, int send, uint32_t index) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    s[NVPS_DISPLAY + 2] = static_cast<uint8_t>(index);
    return send ? NVP_WriteDisplaySettings(dev) : 0;
}

namespace {
// `at` is the byte within the I/O block: 0 for the analog input, 1 and 2 for the digital inputs, 3
// for the outputs. It is not checked, so callers must stay within 0 to 3.
int SetIo(DeviceContext* dev, int send, int at, uint32_t index) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    s[NVPS_IO + at] = static_cast<uint8_t>(index);
    return send ? NVP_WriteIoSettings(dev) : 0;
}
}  // namespace

int NVP_SetAinConfig(DeviceContext* dev, int send, uint32_t index) { return SetIo(dev, send, 0, index); }
// Sets the first digital input; NVP_Write reaches the second through SetIo with offset 2.
int NVP_SetDinConfig(DeviceContext* dev, int send, uint32_t index) { return SetIo(dev, send, 1, index); }
int NVP_SetDoutConfig(DeviceContext* dev, int send, uint32_t index) { return SetIo(dev, send, 3, index); }

int NVP_SetSolventVolume(DeviceContext* dev, int send, int index, double ml) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The index is turned into an offset of four bytes a solvent, so one outside 0 to 3 would land
    // in other settings.
    if (index < 0 || index > 3) return ERROR_INVALID_PARAMETER;
    Store<uint32_t>(s + NVPS_VOLUMES + 4 * index, static_cast<uint32_t>(UTL_RoundToInt(ml * 1000)));
    return send ? NVP_WriteSolventVolumes(dev) : 0;
}

int NVP_SetPurgeFlow(DeviceContext* dev, int send, double flow) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    Store<uint32_t>(s + NVPS_PURGE, Scaled(flow, 1000));
    return send ? NVP_WritePurgeSettings(dev) : 0;
}

int NVP_SetPurgePressure(DeviceContext* dev, int send, double mpa) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    Store<uint16_t>(s + NVPS_PURGE + 4, static_cast<uint16_t>(Scaled(mpa, 100)));
    return send ? NVP_WritePurgeSettings(dev) : 0;
}

int NVP_SetPurgeTime(DeviceContext* dev, int send, double minutes) {
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Rounded to whole minutes, as the field is a single byte: 2.6 is stored as 3.
    s[NVPS_PURGE + 6] = static_cast<uint8_t>(Scaled(minutes, 1));
    return send ? NVP_WritePurgeSettings(dev) : 0;
}

// ---- Dispatch -------------------------------------------------------------------------------------

int NVP_Read(DeviceContext* dev, int index) {
    if (!HasTables(dev)) return ERROR_INVALID_FUNCTION;
    // The upper 16 bits of the index are ignored. Parameters that share a block lead to the same
    // read, so asking for one of them refreshes its neighbours too.
    switch (index & 0xFFFF) {
        case NVP_COMPONENTS:
        case NVP_GRAD_CYCLES: return NVP_ReadGradientSettings(dev, nullptr);
        // The pump state, concentrations and digital outputs have no read of their own and come
        // with the status.
        case NVP_PUMP:
        case NVP_CONC_A:
        case NVP_CONC_A + 1:
        case NVP_CONC_A + 2:
        case NVP_CONC_A + 3:
        case NVP_DIG_OUT:
        case NVP_STATUS:
        case 0x7FFF: return NVP_ReadStatus(dev, nullptr);
        case NVP_PRESSURE_RATE: return NVP_ReadPressureRate(dev);
        case NVP_SET_FLOW: return NVP_ReadSetFlow(dev);
        case NVP_SET_PRESSURE: return NVP_ReadSetPressure(dev);
        case NVP_LOW_LIMIT:
        // The subtraction gives 0 or 1, which needs the two limit parameters to be numbered one
        // after the other.
        case NVP_HIGH_LIMIT: return NVP_ReadPressureLimits(dev, (index & 0xFFFF) - NVP_LOW_LIMIT, nullptr);
        case NVP_MODE:
        case NVP_COMPENSATION:
        case NVP_PRESSURE_UNIT:
        case NVP_MAX_PULSATION:
        case NVP_SOLVENT_LIMIT_USE:
        case NVP_SOLVENT_LIMIT:
        case NVP_VALVE_AUTOCLOSE: return NVP_ReadModeSettings(dev);
        case NVP_BEEP_MODE:
        case NVP_KEYLOCK:
        case NVP_BRIGHTNESS:
        case NVP_LEAKAGE:
        case NVP_LOG_LEVEL: return NVP_ReadDisplaySettings(dev);
        case NVP_CFG_AIN:
        case NVP_CFG_DIN1:
        case NVP_CFG_DIN2:
        case NVP_CFG_DOUT: return NVP_ReadIoSettings(dev);
        case NVP_SOLVENT_A:
        case NVP_SOLVENT_A + 1:
        case NVP_SOLVENT_A + 2:
        case NVP_SOLVENT_A + 3: return NVP_ReadSolventVolumes(dev);
        case NVP_PURGE_FLOW:
        case NVP_PURGE_PRESSURE:
        case NVP_PURGE_TIME: return NVP_ReadPurgeSettings(dev);
        case NVP_HIGH_FLOW: return NVP_ReadHighFlowLimit(dev);
        case NVP_USER_SPEC: return DLB_ReadUserSpec(dev, NVP_USER_SPEC, nullptr, 0);
        case NVP_ADV_SPEC: return DLB_ReadAdvSpec(dev, NVP_ADV_SPEC, nullptr, 0);
        case NVP_DEVICE_DIAG: return NVP_ReadDeviceDiag(dev);
        case NVP_PUMP_DIAG: return NVP_ReadPumpDiag(dev);
        case NVP_LIMITS_INFO: return NVP_ReadLimits(dev, 0);
        case NVP_CALIB_INFO: return NVP_ReadCalibration(dev);
        case NVP_PARTS_INFO: return NVP_ReadPartsInfo(dev);
        case NVP_ETHERNET_INFO: return DLB_ReadEthernetInfo(dev, NVP_ETHERNET_INFO, nullptr);
        default: return ERROR_INVALID_FUNCTION;
    }
}

// Changes the image only; nothing is sent until one of the block writes is called. NVP_Write also
// uses it for fields without a setter of their own.
int NVP_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return ERROR_INVALID_HANDLE;
    const int i = index & 0xFFFF;
    uint8_t* s = Settings(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint8_t low = static_cast<uint8_t>(value->u);
    switch (i) {
        case NVP_COMPONENTS: return NVP_SetComponents(dev, 0, value->u);
        case NVP_GRAD_CYCLES: return NVP_SetGradCycles(dev, 0, value->u);
        case NVP_LOW_LIMIT:
        case NVP_HIGH_LIMIT: return NVP_WritePressureLimit(dev, 0, i - NVP_LOW_LIMIT, value->d);
        case NVP_CONC_A:
        case NVP_CONC_A + 1:
        case NVP_CONC_A + 2:
        case NVP_CONC_A + 3: return NVP_WriteConcentration(dev, 0, i - NVP_CONC_A, value->d);
        case NVP_MODE: s[NVPS_MODE] = low; return 0;
        case NVP_COMPENSATION: s[NVPS_COMPENSATION] = low; return 0;
        case NVP_PRESSURE_UNIT: s[NVPS_UNIT] = low; return 0;
        case NVP_MAX_PULSATION: return NVP_SetMaxPulsation(dev, 0, value->d);
        case NVP_SOLVENT_LIMIT_USE: return NVP_SetSolventLimitUse(dev, 0, value->u);
        case NVP_SOLVENT_LIMIT: return NVP_SetSolventLimit(dev, 0, value->d);
        case NVP_VALVE_AUTOCLOSE: return NVP_SetValveAutoClose(dev, 0, value->u);
        case NVP_BEEP_MODE: s[NVPS_DISPLAY + 1] = low; return 0;
        case NVP_KEYLOCK: s[NVPS_DISPLAY + 2] = low; return 0;
        case NVP_LOG_LEVEL: s[NVPS_DISPLAY + 3] = low; return 0;
        case NVP_LEAKAGE: s[NVPS_DISPLAY + 4] = low; return 0;
        // Plus 1 for the wire form, as in NVP_SetBrightness.
        case NVP_BRIGHTNESS: s[NVPS_DISPLAY] = static_cast<uint8_t>(low + 1); return 0;
        case NVP_CFG_AIN:
        case NVP_CFG_DIN1:
        case NVP_CFG_DIN2:
        case NVP_CFG_DOUT: s[NVPS_IO + (i - NVP_CFG_AIN)] = low; return 0;
        case NVP_SOLVENT_A:
        case NVP_SOLVENT_A + 1:
        case NVP_SOLVENT_A + 2:
        case NVP_SOLVENT_A + 3: return NVP_SetSolventVolume(dev, 0, i - NVP_SOLVENT_A, value->d);
        case NVP_PURGE_FLOW: return NVP_SetPurgeFlow(dev, 0, value->d);
        case NVP_PURGE_PRESSURE: return NVP_SetPurgePressure(dev, 0, value->d);
        case NVP_PURGE_TIME: return NVP_SetPurgeTime(dev, 0, value->d);
        // A parameter with no place in the image, such as the set flow, is accepted and ignored,
        // while NVP_Write and NVP_Read return an error for numbers they do not know.
        default: return 0;
    }
}

// Sends to the pump at once. The parameter decides which member of the value is read: `u` for
// choices and switches, `d` for quantities, so the caller must have filled the matching one.
int NVP_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTables(dev) || !value) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    const uint8_t low = static_cast<uint8_t>(value->u);
    switch (i) {
        case NVP_COMPONENTS: return NVP_SetComponents(dev, 1, low);
        case NVP_GRAD_CYCLES: return NVP_SetGradCycles(dev, 1, value->u & 0xFFFF);
        case NVP_PUMP: return NVP_RunPump(dev, (value->u & 0xFFFF) != 0);
        case NVP_PRESSURE_RATE: return NVP_WritePressureRate(dev, value->u);
        case NVP_SET_FLOW: return NVP_WriteFlow(dev, value->d);
        case NVP_SET_PRESSURE: return NVP_WriteSetPressure(dev, value->d);
        case NVP_LOW_LIMIT:
        case NVP_HIGH_LIMIT: return NVP_WritePressureLimit(dev, 1, i - NVP_LOW_LIMIT, value->d);
        case NVP_CONC_A:
        case NVP_CONC_A + 1:
        case NVP_CONC_A + 2:
        case NVP_CONC_A + 3: return NVP_WriteConcentration(dev, 1, i - NVP_CONC_A, value->d);
        case NVP_MODE:
        case NVP_COMPENSATION:
        case NVP_PRESSURE_UNIT: {
            // These fields have no setter, so the preset puts the byte into the image and the
            // whole mode block follows. An error from the preset keeps the block from being sent.
            const int r = NVP_Preset(dev, i, value);
            return r ? r : NVP_WriteModeSettings(dev);
        }
        case NVP_MAX_PULSATION: return NVP_SetMaxPulsation(dev, 1, value->d);
        case NVP_SOLVENT_LIMIT_USE: return NVP_SetSolventLimitUse(dev, 1, value->u);
        case NVP_SOLVENT_LIMIT: return NVP_SetSolventLimit(dev, 1, value->d);
        case NVP_VALVE_AUTOCLOSE: return NVP_SetValveAutoClose(dev, 1, value->u);
        case NVP_DIG_OUT: return NVP_WriteDigitalOutputs(dev, low);
        case NVP_BEEP_MODE:
        case NVP_LEAKAGE:
        case NVP_LOG_LEVEL: {
            const int r = NVP_Preset(dev, i, value);
            return r ? r : NVP_WriteDisplaySettings(dev);
        }
        case NVP_KEYLOCK: return NVP_SetKeylock(dev, 1, value->u);
        case NVP_BRIGHTNESS: return NVP_SetBrightness(dev, 1, value->u);
        case NVP_CFG_AIN: return NVP_SetAinConfig(dev, 1, low);
        case NVP_CFG_DIN1: return NVP_SetDinConfig(dev, 1, low);
        case NVP_CFG_DIN2: return SetIo(dev, 1, 2, low);
        case NVP_CFG_DOUT: return NVP_SetDoutConfig(dev, 1, low);
        case NVP_SOLVENT_A:
        case NVP_SOLVENT_A + 1:
        case NVP_SOLVENT_A + 2:
        case NVP_SOLVENT_A + 3: return NVP_SetSolventVolume(dev, 1, i - NVP_SOLVENT_A, value->d);
        case NVP_PURGE_FLOW: return NVP_SetPurgeFlow(dev, 1, value->d);
        case NVP_PURGE_PRESSURE: return NVP_SetPurgePressure(dev, 1, value->d);
        case NVP_PURGE_TIME: return NVP_SetPurgeTime(dev, 1, value->d);
        // Kept in the record only; no command goes to the pump.
        case NVP_SAFE_START: U(dev, NVP_SAFE_START) = value->u; return 0;
        case NVP_HIGH_FLOW: return NVP_WriteHighFlowLimit(dev, value->d);
        case NVP_SWITCH_VALVE:
            // The highest valve is the component index itself, so with index 2 the valves 0, 1 and
            // 2 are accepted. The full value is compared before it is cut down to a byte.
            if (value->u > U(dev, NVP_COMPONENTS)) return ERROR_INVALID_PARAMETER;
            return NVP_SwitchValve(dev, low);
        default: return ERROR_INVALID_FUNCTION;
    }
}

int NVP_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions) return ERROR_INVALID_FUNCTION;
    // Indexed by action number, so the order must follow the numbering of the actions.
    static const uint8_t kCodes[NVP_ACTION_COUNT] = {
        NVP_OP_STOPSOUND,   NVP_OP_LEARNSTART, NVP_OP_LEARNSTOP,     NVP_OP_LEARNABORT,
        NVP_OP_PURGEON,     NVP_OP_PURGEOFF,   0,                    NVP_OP_CLOSEVALVES,
        NVP_OP_QUIT,        NVP_OP_VALVESBYCONC, NVP_OP_TESTVALVES};
    const int a = index & 0xFFFF;
    if (a < 0 || a >= NVP_ACTION_COUNT) return ERROR_INVALID_FUNCTION;
    // Clearing the FIFOs takes commands of its own and no operation code, so it is handled before
    // the table is used.
    if (a == NVP_ACT_CLEARFIFO) return NVP_ClearAllFifos(dev);
    return NVP_Operate(dev, kCodes[a]);
}

// ---- Status and signals -------------------------------------------------------------------------

int NVP_DecodeStatus(const uint8_t* d, uint32_t len, NvpStatus* out) {
    // A longer reply is accepted and its extra bytes ignored; on failure `out` stays untouched.
    // Values are left in wire units, and NVP_ReadStatus does the scaling.
    if (!d || !out || len < NVP_STATUS_BYTES) return ERROR_INVALID_FUNCTION;
    for (int i = 0; i < 2; ++i) {
        out->errors[i] = DLB_Get32(d + 4 * i);
        out->warnings[i] = DLB_Get32(d + 8 + 4 * i);
    }
    out->flow = DLB_Get32(d + 16);
    for (int i = 0; i < 4; ++i) out->conc[i] = DLB_Get16(d + 20 + 2 * i);
    // The only signed field of the status, so that a pressure slightly below zero does not turn
    // into a very large one.
    out->pressure = static_cast<int16_t>(DLB_Get16(d + 28));
    out->analogRaw = DLB_Get16(d + 30);
    out->state = d[32];
    out->inputs = d[33];
    out->outputs = d[34];
    out->program = d[35];
    return 0;
}

int NVP_ReadStatus(DeviceContext* dev, uint32_t* stateOut) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    // Saved before the new inputs are written over it, as the triggers below need both states.
    const uint32_t oldInputs = U(dev, NVP_DIG_IN);
    double t = 0;
    uint16_t got = 0;
    int r = Exchange(dev, kStatus, 0, NVP_STATUS_BYTES, &t, &got);
    NvpStatus st{};
    if (r == 0) r = NVP_DecodeStatus(Reply(dev), got, &st);
    double pressure = 0;
    if (r == 0) {
        std::memcpy(P(dev, NVP_ERRORS).val.blob.data, st.errors, 8);
        std::memcpy(P(dev, NVP_WARNINGS).val.blob.data, st.warnings, 8);
        DRV_PutValue(&P(dev, NVP_FLOW), st.flow / 1000.0);
        for (int i = 0; i < 4; ++i) D(dev, NVP_CONC_A + i) = st.conc[i] / 10.0;
        pressure = st.pressure / 100.0;
        // Maps the full 16-bit range onto 0 to 10000: 65535 gives 10000 and 13107 gives 2000.
        DRV_PutValue(&P(dev, NVP_ANALOG_IN), st.analogRaw * 10000.0 / 65535.0);
        DRV_PutWord(&P(dev, NVP_STATUS), st.state);
        // Both top bits must be set for the pump to count as running: 0xC0 gives 1, 0x80 alone
        // gives 0.
        DRV_PutWord(&P(dev, NVP_PUMP), (st.state & 0xC0) == 0xC0 ? 1 : 0);
        DRV_PutWord(&P(dev, NVP_DIG_IN), st.inputs);
        DRV_PutWord(&P(dev, NVP_DIG_OUT), st.outputs);
        // The byte is used from version 3.10 on; older firmware gives 0.
        DRV_PutWord(&P(dev, NVP_PROG_STATUS), Fw(dev) > 309 ? st.program : 0);
        DRV_PutWord(&P(dev, NVP_T_LCOMP), (st.warnings[0] >> 13) & 1);
        DRV_PutWord(&P(dev, NVP_T_TOPERROR), static_cast<uint32_t>(DLB_HighestBit(st.errors)));
        // The errors already reported are kept in the image between calls, so that
        // DLB_ReportNewBits can tell new bits from those seen before. They go through an aligned
        // local array and back.
        if (uint8_t* s = Settings(dev)) {
            uint32_t seen[2];
            std::memcpy(seen, s + NVPS_SEEN_ERRORS, 8);
            DLB_ReportNewBits(dev, st.errors, seen, NVP_ErrorLevel, NVP_ErrorText);
            std::memcpy(s + NVPS_SEEN_ERRORS, seen, 8);
        }
        if (stateOut) *stateOut = st.state;
    }
    DLB_StampRecords(dev,
                     {NVP_STATUS, NVP_ERRORS, NVP_WARNINGS, NVP_DIG_IN, NVP_DIG_OUT, NVP_ANALOG_IN, NVP_FLOW,
                      NVP_CONC_A, NVP_CONC_A + 1, NVP_CONC_A + 2, NVP_CONC_A + 3, NVP_PUMP, NVP_T_LCOMP,
                      NVP_PROG_STATUS},
                     t, r);
    // Without its FIFO the pressure is still shown, from the status.
    if (dev->signals && dev->signalCount > 0 && dev->signals[0].disabled) {
        DRV_PutReading(&P(dev, NVP_PRESSURE), pressure, t);
        DRV_PutStatus(&P(dev, NVP_PRESSURE), static_cast<uint32_t>(r));
    }
    // Signal 7 is the flow, as in NVP_GetSignal. The sample is pushed after a failed read too,
    // with the record then holding the old value and the new status.
    DEV_PushParamSample(dev, 7, &P(dev, NVP_FLOW));
    // The first level after an initiation is compared with nothing: the
    // record's 0 from before would read as every input having just changed
    // and start a run at each initiation.
    if (r == 0 && AreaOf(dev)->inputsKnown) {
        // Both states are inverted, so an input going from 1 to 0 appears to DEV_EvalTriggers as a
        // bit being set.
        const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~U(dev, NVP_DIG_IN), &P(dev, NVP_ACT_DIN1), 3, nullptr);
        if (mask) DEV_RunTriggerActions(dev, mask, static_cast<double>(static_cast<int64_t>(t)));
    }
    // Set after the comparison and only for a good status, so a failed first read does not count
    // as a known level.
    if (r == 0) AreaOf(dev)->inputsKnown = true;
    return r;
}

int NVP_DecodePressureChunk(const uint8_t* d, uint32_t len, uint8_t* buf, uint32_t bufLen) {
    // Six header bytes are needed before the count and the rate can be read.
    if (!d || !buf || len < 6) return ERROR_INVALID_FUNCTION;
    const uint16_t count = DLB_Get16(d + 2);
    const uint16_t rate = DLB_Get16(d + 4);
    // The length must fit the count exactly: 10 samples need 26 bytes. This also bounds the copies
    // below, both by the reply and by the caller's buffer.
    if (count > NVP_PRESSURE_CHUNK_MAX || len != 6u + 2u * count || rate == 0 ||
        bufLen < DLB_FIFO_HEADER + 2u * count)
        return ERROR_INVALID_FUNCTION;
    // Made into a module FIFO chunk of i16 hundredths (header big-endian as
    // on the wire), so that both FIFOs share the decoding and the time base.
    std::memset(buf, 0, DLB_FIFO_HEADER);
    std::memcpy(buf, d, 6);
    buf[6] = SMP_I16;
    // The divisor for the samples: 1234 stands for 12.34.
    DLB_Put32(buf + 8, 100);
    std::memcpy(buf + DLB_FIFO_HEADER, d + 6, 2u * count);
    return 0;
}

namespace {

int PressureFifoToQueue(DeviceContext* dev) {
    // Taken before the transaction, because DLB_DeliverChunk needs the moment of asking to place
    // the samples in time.
    const double sent = CLK_NowMs();
    uint16_t got = 0;
    int r = DLB_CommandResult(DLB_Transact(&dev->link, kPressureFifo, 0, &got, dev->link.timeout));
    if (r == 0) {
        // Sized for the largest chunk the decoder lets through, so a valid reply always fits.
        uint8_t buf[DLB_FIFO_HEADER + 2 * NVP_PRESSURE_CHUNK_MAX];
        r = NVP_DecodePressureChunk(Reply(dev), got, buf, sizeof buf);
        FifoChunk* chunk = nullptr;
        // The length is worked out again from the count in the reply, which the decoder has just
        // checked against the reply's own length.
        if (r == 0) r = DLB_DecodeFifoChunk(buf, DLB_FIFO_HEADER + 2u * DLB_Get16(Reply(dev) + 2),
                                            kPressureLayout.chunkLimit, &chunk);
        if (r == 0) r = DLB_DeliverChunk(dev, &kPressureLayout, chunk, sent, 0, 0, NVP_PRESSURE);
    }
    FifoState st{};
    ParamRecord& rec = P(dev, NVP_PRESSURE);
    // The result is recorded on success and failure alike. The time comes from the FIFO state if
    // one can be loaded; otherwise the record keeps its old time.
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    if (DLB_LoadFifoState(dev, &kPressureLayout, 0, &st)) DRV_PutTime(&rec, st.nextTime);
    return r;
}

}  // namespace

int NVP_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t s = signal & 0xFFFF;
    if (s > 7) return ERROR_INVALID_PARAMETER;
    // Signal 0 is the pressure, 1 to 6 are the diagnostic channels in the records right after it,
    // and 7 is the flow, whose record lies elsewhere.
    const int record = s == 7 ? NVP_FLOW : NVP_PRESSURE + static_cast<int>(s);
    int r = 0;
    // Mode 1 fetches from the pump first. In other modes, and for the flow in any mode, the record
    // is handed out as it stands. The diagnostic channels count from 0, hence signal less 1 in the
    // call below.
    if (mode == 1 && s == 0) r = PressureFifoToQueue(dev);
    else if (mode == 1 && s <= 6)
        r = DLB_ReadFifoChannel(dev, &kDiagLayout, static_cast<int>(s) - 1, static_cast<int>(s), record);
    // The outputs are filled even when the read failed, so the caller must look at the result
    // before using them. `queue` receives the record's own pointer.
    const ParamRecord& p = P(dev, record);
    if (value) *value = p.val.d;
    if (time) *time = p.time;
    if (queue) *queue = p.queue;
    return r;
}

// Clears the six diagnostic channels only; the pressure FIFO has a command of its own.
int NVP_ClearFifos(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    return DLB_ClearFifo(dev, &kDiagLayout);
}

int NVP_ClearAllFifos(DeviceContext* dev) {
    if (!HasTables(dev)) return ERROR_INVALID_HANDLE;
    const int r = DLB_Exchange(dev, kClearPressureFifo, 0, 0, nullptr, nullptr);
    // The local time base is reset only once the pump has confirmed the clearing; otherwise its
    // samples still continue the old sequence.
    if (r == 0) DLB_ResetFifoStates(dev, &kPressureLayout, CLK_NowMs());
    // Done whether or not the pressure FIFO was cleared. The value returned speaks for the
    // pressure FIFO alone.
    NVP_ClearFifos(dev);
    return r;
}
