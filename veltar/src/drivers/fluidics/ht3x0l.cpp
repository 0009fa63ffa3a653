// The HT300L, HT310L and HT300LV autosamplers. Every exchange is one "$"
// line of hex digits each way; the instrument has no stream, so its state is
// whatever the last status read left in "State", which the sequence runner
// reads from its own thread while the request worker may be writing it.
#include "drivers/fluidics/ht3x0l.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Turns the autosampler's parameters and actions into checksummed hex requests, and its replies
// back into parameter records. HT3X0L_Create builds the records and installs the operations. Those
// reach the link through Exchange and HT3X0L_Transact, which leave the decoded reply in the link's
// own buffer, so a reply must be used before the next exchange. The model decides the units of
// volumes and speeds, so it has to be known before a method block is encoded or decoded.
// HT3X0L_TakeStatus folds each status word into a latched state, which HT3X0L_AsState reports and
// every injection, abort or wash unlatches.
enum Command : uint8_t {
    CMD_STATUS = 0x01,
    CMD_KEYBOARD = 0x02,
    CMD_IDENTIFY = 0x03,
    CMD_INJECT_NOW = 0x06,
    CMD_STARTUP = 0x07,
    CMD_INJECT_GC = 0x09,
    CMD_ABORT = 0x0A,
    CMD_WASH = 0x0B,
    CMD_CONFIG = 0x11,
    CMD_READ_METHOD = 0x12,
    CMD_WRITE_METHOD = 0x13,
    CMD_SERIAL = 0xFF,
};

// Reply bytes ahead of the data: command echo, two zeros, status word, length.
constexpr int kHead = 7;
// Fewest data bytes a status reply must carry; HT3X0L_TakeStatus refuses a shorter one even though
// the status word itself sits in the head.
constexpr int kStatusData = 10;
// HT3X0L_TakeConfig reads no further than byte 8 but still wants the whole block, so a truncated
// reply changes no record.
constexpr int kConfigData = 14;
// Index that HT3X0L_ParseIdent gives for type byte 18. It selects the coarser units, see
// VolumeFactor and SpeedFactor.
constexpr int kLvModel = 2;
constexpr uint32_t kFlag4 = DRV_PF_SPARE4;
constexpr uint32_t kEmphasis = 0x1;  // the panel's emphasis style bit

constexpr uint32_t kAsWord = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX;
// One decimal matches the 0.1 µl unit and two decimals in kAsSpeed match the 0.01 µl/s unit of the
// models other than the LV.
constexpr uint32_t kAsVolume = kAsWord | DPF_MAKEDECIMALS(1);
constexpr uint32_t kAsSpeed = kAsWord | DPF_MAKEDECIMALS(2);
// The records flagged DPF_PROGRAM, here and in kParams, are the same five that HT3X0L_Write
// accepts; keep the two in step.
constexpr uint32_t kAsVial = kAsWord | DPF_PROGRAM;
constexpr uint32_t kSetting = DPF_RECORDED | DPF_WRITABLE;
constexpr uint32_t kReadout = DPF_RECORDED | kFlag4;

// Indexed by "Syringe type", so the order must stay that of kSyringes: entry 5 is 100 µl in both.
const double kSyringeUl[] = {1, 5, 10, 25, 50, 100, 250, 500, 1000, 2500, 5000, 10000};

constexpr DeviceInfo kInfo = {
    .id = L"HT3X0L",
    .version = L"1.5",
    .title = L"Autosampler",
    .description = L"Supported and tested models: HT300L, HT310L, HT300LV.\r\n\r\n"
                   L"Vial positions:\r\n"
                   L"Tray\tVial range (ABCD)\tSector range (ABCD)\r\n"
                   L"----------------------------------------------------------------\r\n"
                   L"110\t0-109 (110-113)\t0-109 (110-113)\r\n"
                   L"40\t0-39 (40-43)\t0-3, 10-13, ..., 90-93  (110-113)\r\n"
                   L"10\t0-9 (10-13)\t0-9  (110-113)",
    .maker = L"HTA s.r.l.",
    .typeMask = DEVT_AUTOSAMPLER,
};

// Terminator 13 is the carriage return, the same character that HT3X0L_FormatRequest puts at the
// end of each request.
constexpr DRV_Link kLink = {.timeout = 300, .retries = 0, .terminator = 13, .logStyle = COMLOG_TEXT};

const wchar_t kModels[] = L"HT300L\0HT310L\0HT310LV\0";
const wchar_t kSyringes[] =
    L"1 \u00b5l\0" L"5 \u00b5l\0" L"10 \u00b5l\0" L"25 \u00b5l\0" L"50 \u00b5l\0" L"100 \u00b5l\0"
    L"250 \u00b5l\0" L"500 \u00b5l\0" L"1 ml\0" L"2.5 ml\0" L"5 ml\0" L"10 ml\0";
// The position in this list is the tray number used throughout: 0 for 10 vials, 1 for 40, 2 for
// 110. HT3X0L_TakeConfig and the vial functions depend on that order.
const wchar_t kTrays[] = L"10\0" L"40\0" L"110\0";
const wchar_t kWashModes[] = L"after injection\0after vial\0";
// Four entries, numbered 0 to 3, which is what the "& 3" masks in Inject and Wash let through.
const wchar_t kSolvents[] = L"A\0B\0C\0D\0";
const wchar_t kUl[] = L"\u00b5l";
const wchar_t kUlPerS[] = L"\u00b5l/s";

// Defaults for the 100 µl syringe the table starts with; the limits follow
// from the syringe in use (see DeriveLimits).
const DRV_ParamRow kParams[HT3_PARAM_COUNT] = {
    {.name = L"Model", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kModels},
    {.name = L"Syringe type", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSyringes, .value = 5},
    {.name = L"Tray type", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kTrays, .value = 2},
    {.name = L"Don't need signal GCREADY", .flags = kSetting, .type = DVT_BOOL, .guit = DPK_CHECK},
    {},
    {.name = L"Sample vial", .flags = kAsVial, .type = DVT_UINT, .max = 109},
    {.name = L"Sample volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 50, .min = 10, .max = 100},
    {.name = L"Fill speed", .quantity = L"flow", .unit = kUlPerS, .flags = kAsSpeed, .type = DVT_DOUBLE,
     .value = 20, .min = 1, .max = 100},
    {.name = L"Pullup strokes", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Pullup volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 50, .min = 10, .max = 100},
    {.name = L"Viscosity delay", .quantity = L"time", .unit = L"s", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Injection volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 20, .min = 0.1, .max = 100},
    {.name = L"Injection speed", .quantity = L"flow", .unit = kUlPerS, .flags = kAsSpeed, .type = DVT_DOUBLE,
     .value = 20, .min = 1, .max = 100},
    {.name = L"Prewash cycles", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Prewash volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 50, .min = 10, .max = 100},
    {.name = L"Prewash mode", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kWashModes},
    {.name = L"Presolvent", .flags = kSetting | DPF_PROGRAM, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSolvents},
    {.name = L"Loop wash cycles", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Loop wash volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 50, .min = 10, .max = 100},
    {.name = L"Sample wash cycles", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Sample wash volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 50, .min = 10, .max = 100},
    {.name = L"Waste sample into loop", .flags = kSetting, .type = DVT_BOOL, .guit = DPK_CHECK},
    {.name = L"Postwash cycles", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Postwash volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 50, .min = 10, .max = 100},
    {.name = L"Postwash mode", .flags = kSetting, .type = DVT_UINT, .guit = DPK_LIST, .texts = kWashModes},
    {.name = L"Postsolvent", .flags = kSetting | DPF_PROGRAM, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSolvents},
    {.name = L"Derivatization cycles", .flags = kAsWord, .type = DVT_UINT, .max = 15},
    {.name = L"Derivatization volume", .quantity = L"volume", .unit = kUl, .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 20, .min = 10, .max = 100},
    {.name = L"Derivatization time", .quantity = L"time", .unit = L"min", .flags = kAsVolume, .type = DVT_DOUBLE,
     .value = 1.0, .min = 0, .max = 25.5},
    {.name = L"Derivatization vial", .flags = kAsVial, .type = DVT_UINT, .max = 113},
    {.name = L"Simple wash cycles", .flags = kAsVial, .type = DVT_UINT, .value = 1, .min = 1, .max = 15},
    {.name = L"Status", .flags = kReadout | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT, .style = kEmphasis},
    {.name = L"Error", .flags = kReadout, .type = DVT_UINT},
    {.name = L"State", .type = DVT_UINT},
    {.name = L"Vial type", .flags = kReadout, .type = DVT_UINT},
    {.name = L"Vial depth", .quantity = L"length", .unit = L"mm", .flags = kReadout, .type = DVT_UINT},
    {.name = L"Injectors", .flags = kReadout, .type = DVT_UINT},
    {.name = L"Injector speed", .quantity = L"speed", .unit = L"mm/s", .flags = kReadout, .type = DVT_UINT},
    {.name = L"Injector depth", .quantity = L"length", .unit = L"mm", .flags = kReadout, .type = DVT_UINT},
    {.name = L"Vial number means sector number", .flags = kSetting, .type = DVT_BOOL, .guit = DPK_CHECK},
    {.name = L"Lock keyboard", .flags = kSetting, .type = DVT_BOOL},
    {.name = L"Unlock keyboard", .flags = kSetting, .type = DVT_BOOL, .value = 1},
};

const wchar_t* const kActionNames[HT3A_COUNT] = {
    L"Abort injection", L"Make an injection", L"Make washing",    L"Write method0",    L"Read method0",
    L"Lock keyboard",   L"Unlock keyboard",   L"Reset error",     L"Increment sample",
};

// The records the method block carries, stamped together after its exchanges.
constexpr int kBlockRecords[] = {
    HT3_SAMPLE_VOLUME,   HT3_FILL_SPEED,        HT3_PULLUP_STROKES,   HT3_PULLUP_VOLUME,   HT3_VISCOSITY_DELAY,
    HT3_INJECTION_SPEED, HT3_PREWASH_CYCLES,    HT3_PREWASH_VOLUME,   HT3_PREWASH_MODE,    HT3_LOOPWASH_CYCLES,
    HT3_LOOPWASH_VOLUME, HT3_SAMPLEWASH_CYCLES, HT3_SAMPLEWASH_VOLUME, HT3_WASTE_INTO_LOOP, HT3_POSTWASH_CYCLES,
    HT3_POSTWASH_VOLUME, HT3_POSTWASH_MODE,     HT3_DERIV_CYCLES,     HT3_DERIV_VOLUME,    HT3_DERIV_TIME,
};
// The records filled by HT3X0L_TakeConfig, stamped together by ReadConfig whether or not the reply
// was usable.
constexpr int kConfigRecords[] = {HT3_SYRINGE,    HT3_TRAY,           HT3_VIAL_TYPE,     HT3_VIAL_DEPTH,
                                  HT3_INJECTORS, HT3_INJECTOR_SPEED, HT3_INJECTOR_DEPTH};
// Volumes limited to between a tenth of the syringe and the full syringe. "Injection volume" is
// not among them because its lower limit is a fixed 0.1 µl, set separately in DeriveLimits.
constexpr int kVolumeRecords[] = {HT3_SAMPLE_VOLUME,   HT3_PULLUP_VOLUME,     HT3_PREWASH_VOLUME, HT3_LOOPWASH_VOLUME,
                                  HT3_SAMPLEWASH_VOLUME, HT3_POSTWASH_VOLUME, HT3_DERIV_VOLUME};

ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
// U is for records of type DVT_UINT and DVT_BOOL, D for DVT_DOUBLE; the type in kParams decides
// which one may be used.
uint32_t U(const DeviceContext* dev, int index) { return dev->params[index].val.u; }
double D(const DeviceContext* dev, int index) { return dev->params[index].val.d; }

// "State" and "Error" cross to the sequence runner's thread, which reads the
// state and clears its latch without the worker's knowledge.
std::atomic_ref<uint32_t> StateWord(DeviceContext* dev) { return std::atomic_ref<uint32_t>(P(dev, HT3_STATE).val.u); }
std::atomic_ref<uint32_t> ErrorWord(DeviceContext* dev) { return std::atomic_ref<uint32_t>(P(dev, HT3_ERROR).val.u); }

// Drops only the latch bit; the state code and error number stay until the next status read
// replaces them. The atomic AND keeps a state word that the worker stores at the same moment from
// being overwritten with an old copy.
void ClearLatch(DeviceContext* dev) { StateWord(dev).fetch_and(~HT3_STATE_LATCH, std::memory_order_relaxed); }

bool IsLv(const DeviceContext* dev) { return U(dev, HT3_MODEL) == kLvModel; }

double SyringeVolume(const DeviceContext* dev) { return HT3X0L_SyringeVolume(U(dev, HT3_SYRINGE)); }

// Units per µl in the instrument's fields: 50 µl goes out as 500 (0.1 µl steps), or as 50 on the
// LV model. Encoding and decoding must use the same factor, so a wrong "Model" shifts volumes
// tenfold.
double VolumeFactor(const DeviceContext* dev) { return IsLv(dev) ? 1.0 : 10.0; }
// Units per µl/s: 20 µl/s goes out as 2000, or as 20 on the LV model.
double SpeedFactor(const DeviceContext* dev) { return IsLv(dev) ? 1.0 : 100.0; }

// Finer digits than the unit are dropped, but a value that is a whole number
// of units must stay one: 0.29 µl/s times 100 is 28.999... in binary. A
// 16-bit field holds at most 65535 units: a 10 ml syringe in 0.1 µl units
// would wrap to a small volume, so the field saturates instead.
uint16_t Units(double value, double factor) {
    // The small addition lifts a product such as 28.999... over the whole number before
    // truncation, while 50.06 µl times 10 still becomes 500.
    const double units = std::trunc(value * factor + 1e-6);
    // Written as a negated comparison so that a NaN also ends here; converting one to an integer
    // would be undefined.
    if (!(units > 0)) return 0;
    return units >= 65535.0 ? uint16_t{65535} : static_cast<uint16_t>(units);
}


uint32_t Tray(const DeviceContext* dev) { return U(dev, HT3_TRAY); }
bool Sectors(const DeviceContext* dev) { return U(dev, HT3_SECTOR_NUMBERING) != 0; }

// Works from the sample volume's current value, not from its limits, so the speed limits are only
// current after a DeriveLimits that follows the change of volume.
void SpeedLimits(DeviceContext* dev) {
    double lo = 0, hi = 0;
    HT3X0L_SpeedLimits(D(dev, HT3_SAMPLE_VOLUME), IsLv(dev), &lo, &hi);
    for (int i : {HT3_FILL_SPEED, HT3_INJECTION_SPEED}) {
        P(dev, i).min.d = lo;
        P(dev, i).max.d = hi;
    }
}

// Recomputes every limit that depends on syringe, tray, numbering or model. It runs at creation
// and when HT3X0L_Validate is called with index -1; a configuration read alone does not refresh
// the limits.
void DeriveLimits(DeviceContext* dev) {
    P(dev, HT3_SAMPLE_VIAL).max.u = HT3X0L_LastVial(dev);
    P(dev, HT3_DERIV_VIAL).max.u = HT3X0L_LastDerivationVial(Tray(dev), Sectors(dev));
    const double v = SyringeVolume(dev);
    for (int i : kVolumeRecords) {
        // With the 100 µl syringe this gives 10 to 100 µl, the same limits that kParams starts
        // with.
        P(dev, i).min.d = 0.1 * v;
        P(dev, i).max.d = v;
    }
    P(dev, HT3_INJECTION_VOLUME).min.d = 0.1;
    P(dev, HT3_INJECTION_VOLUME).max.d = v;
    SpeedLimits(dev);
}

// Gives a group of records one common time and result. It also runs after a failed exchange, so
// the records then keep their values but carry the error.
void Stamp(DeviceContext* dev, const int* records, size_t count, double time, int result) {
    for (size_t i = 0; i < count; ++i) {
        DRV_PutTime(&P(dev, records[i]), time);
        DRV_PutStatus(&P(dev, records[i]), static_cast<uint32_t>(result));
    }
}

int Exchange(DeviceContext* dev, uint8_t command, const uint8_t* data = nullptr, int length = 0,
             uint16_t* status = nullptr, const uint8_t** reply = nullptr, int* replyLength = nullptr) {
    return HT3X0L_Transact(&dev->link, command, data, length, status, reply, replyLength);
}

int Keyboard(DeviceContext* dev, bool lock) {
    const uint8_t data = lock ? 1 : 0;
    return Exchange(dev, CMD_KEYBOARD, &data, 1);
}

// Takes the sample vial from the caller, because the sequence runner passes its own number while
// the action uses "Sample vial"; the rest comes from the records. Example on the 40-vial tray:
// vial 17, derivatization vial 40, solvents A and B give the bytes 00 29 6E 00 01.
int Inject(DeviceContext* dev, uint32_t vial) {
    const uint8_t data[5] = {0, static_cast<uint8_t>(HT3X0L_VialPosition(dev, vial)),
                             static_cast<uint8_t>(HT3X0L_VialPosition(dev, U(dev, HT3_DERIV_VIAL))),
                             static_cast<uint8_t>(U(dev, HT3_PRESOLVENT) & 3),
                             static_cast<uint8_t>(U(dev, HT3_POSTSOLVENT) & 3)};
    // The two commands take the same data; the "Don't need signal GCREADY" setting only picks
    // which one is sent.
    const uint8_t command = U(dev, HT3_NO_GCREADY) ? CMD_INJECT_NOW : CMD_INJECT_GC;
    const int r = Exchange(dev, command, data, sizeof data);
    // Unlatched after the exchange and whatever its result, so that the next status read decides
    // the state anew instead of repeating an error from an earlier run.
    ClearLatch(dev);
    return r;
}

int Abort(DeviceContext* dev) {
    const int r = Exchange(dev, CMD_ABORT);
    ClearLatch(dev);
    return r;
}

// Uses the postwash solvent and volume but its own cycle count, "Simple wash cycles". Solvent B,
// 50 µl and 2 cycles give the bytes 01 01 F4 02 00 on a model with 0.1 µl units.
int Wash(DeviceContext* dev) {
    uint8_t data[5] = {static_cast<uint8_t>(U(dev, HT3_POSTSOLVENT) & 3), 0, 0,
                       static_cast<uint8_t>(U(dev, HT3_WASH_CYCLES)), 0};
    StoreBE16(data + 1, Units(D(dev, HT3_POSTWASH_VOLUME), VolumeFactor(dev)));
    const int r = Exchange(dev, CMD_WASH, data, sizeof data);
    ClearLatch(dev);
    return r;
}

// Both method commands answer with the block; it is taken into the records
// only whole.
int MethodExchange(DeviceContext* dev, uint8_t command, const uint8_t* data, int length) {
    const double t0 = CLK_NowMs();
    const uint8_t* reply = nullptr;
    int got = 0;
    int r = Exchange(dev, command, data, length, nullptr, &reply, &got);
    // Checked before decoding because HT3X0L_DecodeMethod reads at fixed offsets and has no length
    // to go by.
    if (r == 0 && got < HT3_METHOD_BLOCK) r = ERROR_INVALID_DATA;
    if (r == 0) HT3X0L_DecodeMethod(dev, reply);
    // The stamp is the midpoint between sending and receiving: an exchange from 1000 to 1040 is
    // dated 1020.
    Stamp(dev, kBlockRecords, std::size(kBlockRecords), (t0 + CLK_NowMs()) / 2, r);
    return r;
}

// The block that comes back is decoded into the same records, so after a successful write they
// show the values as the instrument answered them. If it echoes the 500 units sent for 50.06 µl,
// the record becomes 50.0.
int WriteMethod(DeviceContext* dev) {
    uint8_t block[HT3_METHOD_BLOCK];
    HT3X0L_EncodeMethod(dev, block);
    return MethodExchange(dev, CMD_WRITE_METHOD, block, sizeof block);
}

// The single data byte is the method number, 0, the same number HT3X0L_EncodeMethod puts in the
// block's first byte.
int ReadMethod(DeviceContext* dev) {
    const uint8_t method = 0;
    return MethodExchange(dev, CMD_READ_METHOD, &method, 1);
}

int ReadConfig(DeviceContext* dev) {
    const double t0 = CLK_NowMs();
    const uint8_t* d = nullptr;
    int got = 0;
    int r = Exchange(dev, CMD_CONFIG, nullptr, 0, nullptr, &d, &got);
    if (r == 0) r = HT3X0L_TakeConfig(dev, d, got);
    Stamp(dev, kConfigRecords, std::size(kConfigRecords), (t0 + CLK_NowMs()) / 2, r);
    return r;
}

// Updates "Status", "Error" and "State" from a single exchange, which is why HT3X0L_Read offers
// only the status record. The three always get the same time.
int ReadStatus(DeviceContext* dev) {
    const double t0 = CLK_NowMs();
    uint16_t word = 0;
    int got = 0;
    const int r = Exchange(dev, CMD_STATUS, nullptr, 0, &word, nullptr, &got);
    const double mid = (t0 + CLK_NowMs()) / 2;
    for (int i : {HT3_STATUS, HT3_ERROR, HT3_STATE}) DRV_PutTime(&P(dev, i), mid);
    if (r) return r;
    return HT3X0L_TakeStatus(dev, word, got);
}

int IncrementSample(DeviceContext* dev) {
    ParamRecord& vial = P(dev, HT3_SAMPLE_VIAL);
    // At the last sample vial the number stays where it is and the action fails; it does not wrap
    // to 0. On the 110-vial tray, vial 109 is refused.
    if (vial.val.u >= HT3X0L_LastVial(dev)) return ERROR_INVALID_DATA;
    vial.val.u += 1;
    return 0;
}

char HexDigit(unsigned v) { return "0123456789ABCDEF"[v & 0xF]; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;  // the instrument's own decoder reads any other character as 0
}

}  // namespace

// ---- Frames -------------------------------------------------------------------------------------

size_t HT3X0L_FormatRequest(uint8_t command, const uint8_t* data, int length, char* out, size_t size) {
    // A return of 0 means nothing usable was written; HT3X0L_Transact turns it into
    // ERROR_INVALID_PARAMETER before anything is sent.
    if (!out || length < 0 || (length > 0 && !data)) return 0;
    // Fourteen header digits, two per data byte and two for the checksum. This count is also the
    // length field, so a request without data announces 0010.
    const size_t chars = 16 + 2 * static_cast<size_t>(length);  // behind "$", checksum included
    // The 0xFFFF bound keeps the length at four digits; a fifth would move the data away from
    // offset 15, where the loop below starts writing.
    if (chars + 3 > size || chars > 0xFFFF) return 0;           // "$", CR and NUL
    PLT_snprintf(out, size, "$%02X00000000%04X", command, static_cast<unsigned>(chars));
    size_t at = 15;
    for (int i = 0; i < length; ++i) {
        out[at++] = HexDigit(data[i] >> 4);
        out[at++] = HexDigit(data[i]);
    }
    uint8_t sum = 0;
    // The checksum is the XOR of the characters as sent, without the "$", not of the bytes they
    // stand for. For a bare status request the twelve "0" and two "1" cancel out, giving the line
    // $0100000000001000 and its carriage return.
    for (size_t i = 1; i < at; ++i) sum ^= static_cast<uint8_t>(out[i]);
    out[at++] = HexDigit(sum >> 4);
    out[at++] = HexDigit(sum);
    out[at++] = '\r';
    out[at] = 0;
    return at;
}

int HT3X0L_DecodeReply(const char* text, uint8_t command, uint8_t* out, size_t size, uint16_t* status,
                       int* dataLength) {
    if (!text || !out) return ERROR_INVALID_DATA;
    const size_t len = std::strlen(text);
    // The shortest reply is "$" and 16 digits: seven head bytes and the checksum, with no data.
    if (len <= 16 || text[0] != '$') return ERROR_INVALID_DATA;
    const char* body = text + 1;
    const size_t chars = len - 1;
    const size_t bytes = chars / 2;
    // Must come before the loop, which writes one byte to the output for every two characters
    // received.
    if (bytes > size) return ERROR_INVALID_DATA;
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>(HexValue(body[2 * i]) << 4 | HexValue(body[2 * i + 1]));
    uint8_t sum = 0;
    for (size_t i = 0; i + 2 < chars; ++i) sum ^= static_cast<uint8_t>(body[i]);
    const uint8_t given = static_cast<uint8_t>(HexValue(body[chars - 2]) << 4 | HexValue(body[chars - 1]));
    // Comparing the echoed command rejects a well-formed reply that belongs to a different
    // request.
    if (out[0] != command || out[1] != 0 || out[2] != 0 || sum != given) return ERROR_INVALID_DATA;
    // The status word arrives low byte first, unlike the 16-bit fields of the method block, which
    // are high byte first.
    if (status) *status = static_cast<uint16_t>(out[3] | out[4] << 8);
    // Derived from the number of characters received, less the seven head bytes and the checksum;
    // the reply's own length field is not consulted.
    if (dataLength) *dataLength = static_cast<int>(bytes) - (kHead + 1);
    return 0;
}

// On success *reply points into the link's transmit buffer and lasts only until the next request
// is formatted there, so callers copy or decode it first. It stays null when the reply has no
// data, even though the result is 0; callers that need data must check the length.
int HT3X0L_Transact(CommLink* link, uint8_t command, const uint8_t* data, int length, uint16_t* status,
                    const uint8_t** reply, int* replyLength) {
    if (!link) return ERROR_INVALID_HANDLE;
    if (reply) *reply = nullptr;
    if (replyLength) *replyLength = 0;
    if (!HT3X0L_FormatRequest(command, data, length, link->txText, sizeof link->txText))
        return ERROR_INVALID_PARAMETER;
    int r = COM_TransactRetry(link);
    if (r) return r;
    // The request has gone: its buffer holds the decoded reply from now on.
    auto* decoded = reinterpret_cast<uint8_t*>(link->txText);
    int got = 0;
    r = HT3X0L_DecodeReply(link->rxText, command, decoded, sizeof link->txText, status, &got);
    if (r) return r;
    if (replyLength) *replyLength = got;
    if (reply && got > 0) *reply = decoded + kHead;
    return 0;
}

// ---- Vials --------------------------------------------------------------------------------------

uint32_t HT3X0L_VialPosition(const DeviceContext* dev, uint32_t vial) {
    // Translates the number the user sees into the instrument's position. On the smaller trays,
    // unless numbers already mean sectors, the four places after the last vial are A to D and map
    // to 110 to 113.
    const uint32_t tray = Tray(dev);
    // No tray has a position above D (113); a larger number sent as a byte
    // would wrap to some other vial.
    if (tray >= 2 || Sectors(dev)) return std::min(vial, 113u);
    if (tray == 1) {
        // The 40-vial tray has four places in each group of ten positions: vial 17 is place 1 of
        // group 4, position 41, and vial 39 is position 93.
        if (vial < 40) return vial / 4 * 10 + vial % 4;
        return vial < 44 ? vial + 70 : 113;
    }
    if (vial < 10) return vial;
    return vial < 14 ? vial + 100 : 113;
}

uint32_t HT3X0L_LastVial(const DeviceContext* dev) { return HT3X0L_LastVialOf(Tray(dev), Sectors(dev)); }

// The last sample vial, leaving out positions A to D. With sector numbering on the 40-vial tray it
// is 93, the position of vial 39.
uint32_t HT3X0L_LastVialOf(uint32_t tray, bool sectors) {
    switch (tray) {
        case 0: return 9;
        case 1: return sectors ? 93 : 39;
        default: return 109;
    }
}

// Unlike the sample vial, the derivatization vial may also be one of A to D, so each limit
// includes those four places: 13, 43 or 113.
uint32_t HT3X0L_LastDerivationVial(uint32_t tray, bool sectors) {
    if (sectors || tray >= 2) return 113;
    return tray == 0 ? 13 : 43;
}

double HT3X0L_SyringeVolume(uint32_t syringe) {
    // The configuration reply holds the syringe in four bits, so indexes 12 to 15 can occur and
    // have no entry; they count as 100 µl.
    return syringe < std::size(kSyringeUl) ? kSyringeUl[syringe] : 100.0;
}

// The limits bound the time needed to move the sample volume: at most 200 s, and at least 0.2 s,
// or 1 s on the LV model, within absolute bounds. A 10 µl sample gives 1 to 50 µl/s; 1000 µl on
// the LV model gives 5 to 1000.
void HT3X0L_SpeedLimits(double sample, bool lv, double* lo, double* hi) {
    if (lo) *lo = std::max(1.0, sample / 200.0);
    if (hi) *hi = lv ? std::min(sample, 10000.0) : std::min(sample / 0.2, 100.0);
}

// ---- Status and method block ------------------------------------------------------------------

int HT3X0L_TakeStatus(DeviceContext* dev, uint16_t word, int dataLength) {
    int r = 0;
    // A short reply leaves the status, state and error values untouched and marks the three
    // records DRV_UNEXPECTED.
    if (dataLength < kStatusData) {
        r = DRV_UNEXPECTED;
    } else {
        // Taken before the new word is stored, because the rule for code 0 below depends on what
        // the instrument reported last time.
        const uint32_t previous = P(dev, HT3_STATUS).val.u;
        DRV_PutWord(&P(dev, HT3_STATUS), word);
        const uint32_t code = word & HT3_STATE_CODE_MASK;
        auto state = StateWord(dev);
        uint32_t old = state.load(std::memory_order_relaxed);
        uint32_t next;
        // The runner may clear the latch in between: the rule is applied
        // again to the word it left.
        do {
            const bool latched = (old & HT3_STATE_LATCH) != 0;
            // These two bits outrank the state code and any latched error, so they take effect
            // even when the code reads 0. The resulting words share code 8 and differ in the error
            // number above it.
            if (word & 0x400) next = 0x30108;
            else if (word & 0x1000) next = 0x20108;
            else if (code == 0) {
                // A latched error outlives the instrument's return to code 0, so a runner that
                // polls late still finds it.
                if (latched) next = old;
                else next = ((previous & HT3_STATE_CODE_MASK) == 3 && (previous & 0x800)) ? 0x20108 : 0;
            } else if (code == 8) next = 0x10108;
            else next = latched ? old : code;
        } while (!state.compare_exchange_weak(old, next, std::memory_order_relaxed));
        // Taken from the word that was actually stored, after the loop, so the error number
        // belongs to the state that won.
        ErrorWord(dev).store(next >> HT3_STATE_ERROR_SHIFT, std::memory_order_relaxed);
    }
    for (int i : {HT3_STATUS, HT3_ERROR, HT3_STATE}) DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    return r;
}

// Bytes not assigned here, such as 16, 17, 20 and 21, go out as zero because the block is cleared
// first. Offsets and bit positions must match HT3X0L_DecodeMethod.
void HT3X0L_EncodeMethod(const DeviceContext* dev, uint8_t* b) {
    std::memset(b, 0, HT3_METHOD_BLOCK);
    const double vf = VolumeFactor(dev);
    const double sf = SpeedFactor(dev);
    // Counts share a byte in pairs, so each must fit four bits; the maximum of 15 in kParams
    // ensures that nothing is cut off within the limits.
    auto nibble = [dev](int i) { return static_cast<uint8_t>(U(dev, i) & 0x0F); };
    const uint8_t deriv = nibble(HT3_DERIV_CYCLES);
    b[0] = 0;
    // The top bit says that derivatization is on and the low four bits say how often: 3 cycles
    // give 0x83.
    b[1] = static_cast<uint8_t>((U(dev, HT3_DERIV_CYCLES) ? 0x80 : 0) | deriv);
    // Prewash is in the high half: 2 prewash and 5 postwash cycles give 0x25.
    b[2] = static_cast<uint8_t>(nibble(HT3_PREWASH_CYCLES) << 4 | nibble(HT3_POSTWASH_CYCLES));
    // Prewash mode takes bits 4 and 5, waste into loop bit 3, postwash mode bits 0 and 1; both
    // modes "after vial" with waste on give 0x19.
    b[3] = static_cast<uint8_t>((U(dev, HT3_PREWASH_MODE) & 3) << 4 | (U(dev, HT3_WASTE_INTO_LOOP) ? 0x08 : 0) |
                                (U(dev, HT3_POSTWASH_MODE) & 3));
    StoreBE16(b + 4, Units(D(dev, HT3_PREWASH_VOLUME), vf));
    StoreBE16(b + 6, Units(D(dev, HT3_POSTWASH_VOLUME), vf));
    b[8] = static_cast<uint8_t>(nibble(HT3_LOOPWASH_CYCLES) << 4 | nibble(HT3_SAMPLEWASH_CYCLES));
    b[9] = static_cast<uint8_t>(nibble(HT3_PULLUP_STROKES) << 4 | nibble(HT3_VISCOSITY_DELAY));
    StoreBE16(b + 10, Units(D(dev, HT3_FILL_SPEED), sf));
    StoreBE16(b + 12, Units(D(dev, HT3_INJECTION_SPEED), sf));
    StoreBE16(b + 14, Units(D(dev, HT3_SAMPLE_VOLUME), vf));
    StoreBE16(b + 18, Units(D(dev, HT3_PULLUP_VOLUME), vf));
    // Tenths of a minute in a single byte, hence the 25.5 minute maximum in kParams; a larger time
    // is held at 255 rather than wrapping.
    b[22] = static_cast<uint8_t>(std::min<uint16_t>(Units(D(dev, HT3_DERIV_TIME), 10), 255));
    StoreBE16(b + 23, Units(D(dev, HT3_DERIV_VOLUME), vf));
    StoreBE16(b + 25, Units(D(dev, HT3_SAMPLEWASH_VOLUME), vf));
    StoreBE16(b + 27, Units(D(dev, HT3_LOOPWASH_VOLUME), vf));
}

// The inverse of HT3X0L_EncodeMethod and bound to the current "Model" through the two factors:
// 0x01F4 reads as 50 µl, or as 500 µl on the LV model. The caller must already have checked that
// the block is complete.
void HT3X0L_DecodeMethod(DeviceContext* dev, const uint8_t* b) {
    const double vf = VolumeFactor(dev);
    const double sf = SpeedFactor(dev);
    auto set = [dev](int i, uint32_t v) { P(dev, i).val.u = v; };
    auto setD = [dev](int i, double v) { P(dev, i).val.d = v; };
    set(HT3_DERIV_CYCLES, b[1] & 0x0Fu);
    set(HT3_PREWASH_CYCLES, b[2] >> 4);
    set(HT3_POSTWASH_CYCLES, b[2] & 0x0Fu);
    set(HT3_PREWASH_MODE, (b[3] >> 4) & 3u);
    set(HT3_WASTE_INTO_LOOP, (b[3] >> 3) & 1u);
    set(HT3_POSTWASH_MODE, b[3] & 3u);
    setD(HT3_PREWASH_VOLUME, LoadBE16(b + 4) / vf);
    setD(HT3_POSTWASH_VOLUME, LoadBE16(b + 6) / vf);
    set(HT3_LOOPWASH_CYCLES, b[8] >> 4);
    set(HT3_SAMPLEWASH_CYCLES, b[8] & 0x0Fu);
    set(HT3_PULLUP_STROKES, b[9] >> 4);
    set(HT3_VISCOSITY_DELAY, b[9] & 0x0Fu);
    setD(HT3_FILL_SPEED, LoadBE16(b + 10) / sf);
    setD(HT3_INJECTION_SPEED, LoadBE16(b + 12) / sf);
    setD(HT3_SAMPLE_VOLUME, LoadBE16(b + 14) / vf);
    setD(HT3_PULLUP_VOLUME, LoadBE16(b + 18) / vf);
    setD(HT3_DERIV_TIME, b[22] / 10.0);
    setD(HT3_DERIV_VOLUME, LoadBE16(b + 23) / vf);
    setD(HT3_SAMPLEWASH_VOLUME, LoadBE16(b + 25) / vf);
    setD(HT3_LOOPWASH_VOLUME, LoadBE16(b + 27) / vf);
}

int HT3X0L_TakeConfig(DeviceContext* dev, const uint8_t* d, int length) {
    if (!d || length < kConfigData) return ERROR_INVALID_DATA;
    P(dev, HT3_VIAL_TYPE).val.u = d[0] & 3u;
    P(dev, HT3_VIAL_DEPTH).val.u = d[1];
    P(dev, HT3_SYRINGE).val.u = d[2] & 0x0Fu;
    P(dev, HT3_INJECTORS).val.u = d[3];
    P(dev, HT3_INJECTOR_SPEED).val.u = d[4];
    P(dev, HT3_INJECTOR_DEPTH).val.u = d[5];
    // Converts the tray byte into the index in kTrays; every value other than 0x10 and 0x40 is
    // taken as the 110-vial tray.
    P(dev, HT3_TRAY).val.u = d[8] == 0x10 ? 0u : d[8] == 0x40 ? 1u : 2u;
    return 0;
}

int HT3X0L_ParseIdent(const uint8_t* d, int length, int* side, char* firmware, size_t size) {
    if (!d || length <= 8) return -1;
    // The returned index must agree with the order of kModelNames and with kLvModel; an unlisted
    // type byte means that this is not the driver's instrument.
    const int index = d[0] == 1 ? 0 : d[0] == 17 ? 1 : d[0] == 18 ? 2 : -1;
    if (index < 0) return -1;
    if (side) *side = d[1] & 1;
    if (firmware && size) {
        size_t n = 0;
        // Copies up to five characters and drops only the leading spaces, so " 1.05" becomes
        // "1.05". The caller's six-byte buffer holds them with the terminator.
        for (int i = 2; i <= 6 && n + 1 < size; ++i)
            if (n > 0 || d[i] != ' ') firmware[n++] = static_cast<char>(d[i]);
        firmware[n] = 0;
    }
    return index;
}

void HT3X0L_ParseSerial(const uint8_t* d, int length, char* out, size_t size) {
    if (!out || !size) return;
    if (!d || length <= 8) {
        PLT_snprintf(out, size, "%s", "n/a");
        return;
    }
    // The serial number is whatever follows the first "H", up to a zero byte or the end of the
    // data. Without an "H" the loop starts at the end and the text is empty, whereas a reply that
    // is too short gives "n/a".
    const auto* h = static_cast<const uint8_t*>(std::memchr(d, 'H', static_cast<size_t>(length)));
    const size_t end = static_cast<size_t>(length);
    size_t k = 0;
    for (size_t i = h ? static_cast<size_t>(h - d) + 1 : end; i < end && d[i] && k + 1 < size; ++i)
        out[k++] = static_cast<char>(d[i]);
    out[k] = 0;
}

// ---- Operations -------------------------------------------------------------------------------

int HT3X0L_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

namespace {

int HT3X0L_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    static const char* const kModelNames[] = {"HT300L", "HT310L", "HT300LV"};
    // The first answer after a quiet spell may be stale; the second counts.
    Exchange(dev, CMD_IDENTIFY);
    const uint8_t* d = nullptr;
    int got = 0;
    char fw[6] = {};
    int index = -1, side = 0;
    // Model index, side and firmware are copied out at once, because the configuration and serial
    // requests that follow reuse the buffer d points into.
    if (Exchange(dev, CMD_IDENTIFY, nullptr, 0, nullptr, &d, &got) == 0)
        index = HT3X0L_ParseIdent(d, got, &side, fw, sizeof fw);
    if (index < 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Only a call without a model buffer, as HT3X0L_Init makes, updates the records; with a buffer
    // the identity is reported and the user's settings stay as they are.
    if (!model && DRV_HasParams(dev)) {
        P(dev, HT3_MODEL).val.u = static_cast<uint32_t>(index);
        ReadConfig(dev);
    }
    static const uint8_t kZeros[9] = {};
    char sn[512] = "n/a";
    if (Exchange(dev, CMD_SERIAL, kZeros, sizeof kZeros, nullptr, &d, &got) == 0)
        HT3X0L_ParseSerial(d, got, sn, sizeof sn);
    const char* const fields[4] = {kModelNames[index], side ? "L" : "R", fw, sn};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int HT3X0L_Validate(DeviceContext* dev, int index) {
    // Index -1 is the only one that refreshes the limits; any other index is accepted unchanged.
    if (index == -1 && DRV_HasParams(dev)) DeriveLimits(dev);
    return 1;
}

int HT3X0L_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Saved because the identification below overwrites these settings with what the instrument
    // reports.
    const uint32_t kept[3] = {U(dev, HT3_MODEL), U(dev, HT3_SYRINGE), U(dev, HT3_TRAY)};
    const bool known = HT3X0L_Identify(dev, nullptr, nullptr, nullptr, nullptr) == 1;
    const bool same = known && U(dev, HT3_MODEL) == kept[0] && U(dev, HT3_SYRINGE) == kept[1] &&
                      U(dev, HT3_TRAY) == kept[2];
    // Initialisation refuses to run with settings that differ from the hardware, and puts the
    // user's choice back instead of adopting the instrument's. With 100 µl selected and 250 µl
    // reported, the record returns to 5 and the result is ERROR_INVALID_PARAMETER;
    // ERROR_FILE_INVALID means that no autosampler was recognised.
    if (!same) {
        P(dev, HT3_MODEL).val.u = kept[0];
        P(dev, HT3_SYRINGE).val.u = kept[1];
        P(dev, HT3_TRAY).val.u = kept[2];
        return known ? ERROR_INVALID_PARAMETER : ERROR_FILE_INVALID;
    }
    if (U(dev, HT3_LOCK_KEYBOARD)) Keyboard(dev, true);
    static const uint8_t kStartup[6] = {0, 0, 0, 0, 0, 1};
    if (Exchange(dev, CMD_STARTUP, kStartup, sizeof kStartup)) return 0;
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int HT3X0L_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    if (U(dev, HT3_UNLOCK_KEYBOARD)) Keyboard(dev, false);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int HT3X0L_Action(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || !dev->actions || !dev->actionCount) return 0;
    // The low 16 bits hold the action number; an unknown one does nothing and counts as success.
    switch (index & 0xFFFF) {
        case HT3A_ABORT: return Abort(dev);
        case HT3A_INJECT: return Inject(dev, U(dev, HT3_SAMPLE_VIAL));
        case HT3A_WASH: return Wash(dev);
        case HT3A_WRITE_METHOD: return WriteMethod(dev);
        case HT3A_READ_METHOD: return ReadMethod(dev);
        case HT3A_LOCK: return Keyboard(dev, true);
        case HT3A_UNLOCK: return Keyboard(dev, false);
        case HT3A_RESET_ERROR: ClearLatch(dev); return 0;
        case HT3A_INCREMENT_SAMPLE: return IncrementSample(dev);
        default: return 0;
    }
}

int HT3X0L_Read(DeviceContext* dev, int index) {
    // The other readouts have no request of their own here: state and error come with the status,
    // and the configuration values with HT3X0L_Identify.
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != HT3_STATUS) return DRV_REFUSED;
    return ReadStatus(dev);
}

// The instrument learns these with the next injection or washing.
int HT3X0L_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return DRV_REFUSED;
    const int i = index & 0xFFFF;
    if (i != HT3_SAMPLE_VIAL && i != HT3_PRESOLVENT && i != HT3_POSTSOLVENT && i != HT3_DERIV_VIAL &&
        i != HT3_WASH_CYCLES)
        return DRV_REFUSED;
    P(dev, i).val = *value;
    DRV_PutTime(&P(dev, i), CLK_NowMs());
    DRV_PutStatus(&P(dev, i), 0);
    return 0;
}

}  // namespace

// Fills two 32-bit words, 0 and the last sample vial. They are copied bytewise because the record
// comes as an untyped pointer.
int HT3X0L_AsInfo(DeviceContext* dev, void* record) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (record) {
        const uint32_t words[2] = {0, DRV_HasParams(dev) ? HT3X0L_LastVial(dev) : 0};
        std::memcpy(record, words, sizeof words);
    }
    return 0;
}

int HT3X0L_AsState(DeviceContext* dev, void* record) {
    if (!dev || !record || !DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    auto* q = static_cast<int32_t*>(record);  // {state, error}
    // Starts from state 1 without error, so any code other than 0, 8 and 9 is reported that way; 0
    // and 9 give state 0, and 8 gives state 2 with the error number.
    int32_t state = 1, error = 0;
    // A closed port is answered before the state word is looked at, since that word would only
    // repeat the last status read.
    if (!COM_IsOpen(&dev->link)) {
        state = 2;
        error = 4;
    } else {
        const uint32_t word = StateWord(dev).load(std::memory_order_relaxed);
        const uint32_t code = word & HT3_STATE_CODE_MASK;
        if (code == 0 || code == 9) {
            state = 0;
        } else if (code == 8) {
            state = 2;
            error = static_cast<int32_t>(ErrorWord(dev).load(std::memory_order_relaxed));
            // Reporting the error releases it, so the next status read may replace it. Until then
            // the code stays 8 and repeated calls give the same answer.
            ClearLatch(dev);
        }
    }
    // The caller's runner reads the answer from its own thread.
    std::atomic_ref<int32_t>(q[1]).store(error);
    // Stored after the error, so a reader that sees the new state with an atomic load also finds
    // the error that belongs to it.
    std::atomic_ref<int32_t>(q[0]).store(state);
    return 0;
}

// Returns 1 for any failure and 0 once the instrument has answered the command; the link's own
// error code is not passed on. "Sample vial" is neither used nor changed.
int HT3X0L_AsInject(DeviceContext* dev, uint32_t vial) {
    if (!DRV_HasParams(dev)) return 1;
    return Inject(dev, vial) ? 1 : 0;
}

int HT3X0L_AsStop(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return 1;
    return Abort(dev) ? 1 : 0;
}

// The order matters: the limits need the parameter records, and the action flags need the action
// table, so both are built first. The operations are installed only when both builds have
// succeeded.
int HT3X0L_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_AUTOSAMPLER, 0x0000FF, 200, 200, 500);
    if (DRV_BuildParams(dev, kParams, HT3_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, HT3A_COUNT)) return ERROR_OUTOFMEMORY;
    dev->actions[HT3A_WRITE_METHOD].flags = DAF_PREPARE;
    dev->actions[HT3A_READ_METHOD].flags = DAF_READALL;
    DeriveLimits(dev);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = HT3X0L_Info;
    ops.OpIdentify = HT3X0L_Identify;
    ops.OpValidate = HT3X0L_Validate;
    ops.OpInit = HT3X0L_Init;
    ops.OpDeinit = HT3X0L_Deinit;
    ops.OpAction = HT3X0L_Action;
    ops.OpRead = HT3X0L_Read;
    ops.OpWrite = HT3X0L_Write;
    ops.OpAsInfo = HT3X0L_AsInfo;
    ops.OpAsState = HT3X0L_AsState;
    ops.OpAsInject = HT3X0L_AsInject;
    ops.OpAsStop = HT3X0L_AsStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = HT3X0L_ParamPageProc;
    ops.OpStartStopPage = HT3X0L_StartStopPageProc;
    ops.OpPanel = HT3X0L_PanelProc;
#endif
    return 0;
}
