// The lines the LUMA20/LUMAG20 sends on its own: absorbance lines at the
// configured sample rate, stamped on the grid of the sample period rather
// than by their arrival, and status lines with the 48-byte status block
// (state, LEDs, the universal I/O line, fault sets, flags and a rotating
// page of device data). The status query's reply carries the same block.
// Everything here but the query runs on the streaming link's reader thread.
#include <atomic>
#include <cmath>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// A rate is worked out at most once in this many milliseconds; lines that arrive earlier only add
// to the count.
constexpr double kRateWindowMs = 1500;
// The largest gap in milliseconds between the stamp grid and the clock before the grid is started
// again at the arrival time.
constexpr double kResyncMs = 250;
// One channel's group in an absorbance line: a leading character, nine characters of number and
// one flag digit, 1 + 9 + 1 = 11.
constexpr uint32_t kGroupBytes = 11;
// The error bit that is never reported as a new error.
constexpr int kQuietErrorBit = 40;


// Copies the bytes only when the whole range from offset on fits the record's block. A record
// without a block, or with one too short, stays untouched rather than being partly written.
void PutBlock(ParamRecord& rec, const uint8_t* bytes, uint32_t count, uint32_t offset = 0) {
    if (!rec.val.blob.data || rec.val.blob.len < offset + count) return;
    std::memcpy(static_cast<uint8_t*>(rec.val.blob.data) + offset, bytes, count);
}

// The fault sets byte by byte, as the panel loads them.
void PutSet(ParamRecord& rec, const uint8_t* bytes, uint32_t count) {
    // Each byte is stored atomically, so a reader on another thread gets whole bytes, though it
    // may see a mix of the old and the new set.
    if (!rec.val.blob.data || rec.val.blob.len < count) return;
    auto* to = static_cast<uint8_t*>(rec.val.blob.data);
    for (uint32_t i = 0; i < count; ++i) std::atomic_ref<uint8_t>(to[i]).store(bytes[i], std::memory_order_relaxed);
}

void Fresh(ParamRecord& rec, double value, double now) {
    DRV_PutReading(&rec, value, now);
    DRV_PutStatus(&rec, 0);
}

void FreshWord(ParamRecord& rec, uint32_t value, double now) {
    DRV_PutWord(&rec, value);
    DRV_PutTime(&rec, now);
    DRV_PutStatus(&rec, 0);
}

// Relaxed access keeps a single field from being torn between threads. It gives no order between
// fields, so two fields stored one after the other may be seen in the other order.
template <typename T>
void Store(T& field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}
template <typename T>
T Load(const T& field) {
    return std::atomic_ref<const T>(field).load(std::memory_order_relaxed);
}

// Lines per second since the last mark: 30 lines in 1500 ms give 30 * 1000 / 1500 = 20. The
// unsigned difference stays right when the counter wraps. The mark moves only when a rate is
// written.
void Rate(ParamRecord& rec, uint32_t count, uint32_t& mark, double& since, double now) {
    if (now - since < kRateWindowMs) return;
    DRV_PutReading(&rec, (count - mark) * 1000.0 / (now - since), now);
    since = now;
    mark = count;
}

// The page's 24 bytes into its slice of "Info", the numbers in the
// recorded (little-endian) order, and into the records it feeds.
void StorePage(DeviceContext* dev, LumaState* s, const uint8_t* b, double now) {
    // Byte 0 numbers the page, 0 to 7. Pages of 24 bytes fill "Info" from offset 0 to 191, and a
    // higher number is dropped before it can become an offset.
    const uint32_t page = b[0];
    if (page > 7) return;
    ParamRecord* p = dev->params;
    const uint8_t* d = b + 24;
    uint8_t slice[24];
    // The slice starts as received, so bytes that no case below converts are stored unchanged.
    std::memcpy(slice, d, sizeof slice);
    switch (page) {
        case 0: {
            static constexpr int kRecords[4] = {LUMA20_INT_AR, LUMA20_INT_AM, LUMA20_INT_BR, LUMA20_INT_BM};
            // An intensity is only as good as the absorbance of its channel, so it takes that
            // record's status: k / 2 is 0 for the first two records (A) and 1 for the last two
            // (B).
            const uint32_t status[2] = {DRV_PeekStatus(&p[LUMA20_ABS_A]), DRV_PeekStatus(&p[LUMA20_ABS_B])};
            for (int k = 0; k < 4; ++k) {
                const float f = LoadBEF32(d + 4 * k);
                StoreLEF32(slice + 4 * k, f);
                DRV_PutReading(&p[kRecords[k]], f, now);
                DRV_PutStatus(&p[kRecords[k]], status[k / 2]);
            }
            break;
        }
        case 1:
            for (int k = 0; k < 4; ++k) StoreLE32(slice + 4 * k, LoadBE32(d + 4 * k));
            // The device counts seconds and the record holds hours: 7200 becomes 2.0.
            Fresh(p[LUMA20_DEVICE_TIME], LoadBE32(d) / 3600.0, now);
            Fresh(p[LUMA20_LEDS_LIFE], LoadBE32(d + 12) / 3600.0, now);
            break;
        case 2:
            Store(s->baudIndex, static_cast<uint32_t>(d[2]));
            StoreLEF32(slice + 20, LoadBEF32(d + 20));
            break;
        case 3:
            for (int k = 0; k < 6; ++k) StoreLEF32(slice + 4 * k, LoadBEF32(d + 4 * k));
            DRV_PutReading(&p[LUMA20_V_LED], LoadBEF32(d + 20), now);
            if (dev->signals && dev->signalCount > 3) DEV_PushParamSample(dev, 3, &p[LUMA20_V_LED]);
            break;
        case 4: {
            StoreLE16(slice + 6, LoadBE16(d + 6));
            StoreLE16(slice + 8, LoadBE16(d + 8));
            FreshWord(p[LUMA20_LAMP_POWERON], d[0], now);
            uint32_t index = 0;
            double period = 100;
            // The rule turns the rate byte into the list index and the sample period. That period
            // is the grid step LUMA20_ParseAbsLineAt reads for its stamps, so a new rate takes
            // effect there once this page has come round.
            LUMA20_RateRule(d[3], &index, &period);
            FreshWord(p[LUMA20_SAMPLE_RATE], index, now);
            Store(s->samplePeriod, period);
            FreshWord(p[LUMA20_NEG_RANGE], d[4], now);
            FreshWord(p[LUMA20_REJECTION], d[5] > 50 ? 1 : 0, now);
            Fresh(p[LUMA20_TIME_CONSTANT], LoadBE16(d + 6) * 0.001, now);
            // The casts extend the sign of the 16-bit word before it goes into an unsigned record:
            // 0xFFFE is -2 and is stored as 0xFFFFFFFE.
            FreshWord(p[LUMA20_THRESHOLD], static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(LoadBE16(d + 8)))),
                      now);
            FreshWord(p[LUMA20_AZ_MEMORY], d[10], now);
            break;
        }
        default: break;
    }
    PutBlock(p[LUMA20_INFO], slice, sizeof slice, 24 * page);
}

}  // namespace

// Reports the bits that are set now and were clear in the last set seen, from code 47 down to 0,
// and returns how many. A bit that clears and comes back is reported again.
int LUMA20_ReportNewErrors(DeviceContext* dev, const uint8_t errors[6]) {
    LumaState* s = LUMA20_State(dev);
    if (!s || !errors) return 0;
    int reported = 0;
    for (int j = 5; j >= 0; --j)
        for (int bit = 7; bit >= 0; --bit) {
            // Byte 2, bit 3 is code 8 * 2 + 3 = 19.
            const int code = 8 * j + bit;
            const bool now = (errors[j] >> bit) & 1, before = (s->reportedErrors[j] >> bit) & 1;
            if (code == kQuietErrorBit || !now || before) continue;
            DEV_ReportError(dev, 3, code, LUMA20_ErrorText(static_cast<uint32_t>(code)));
            ++reported;
        }
    // The whole set is remembered, cleared bits included; without that a returning error would
    // look like an old one.
    std::memcpy(s->reportedErrors, errors, sizeof s->reportedErrors);
    return reported;
}

int LUMA20_ParseStatusBlock(DeviceContext* dev, const char* text, uint32_t length) {
    return LUMA20_ParseStatusBlockAt(dev, text, length, CLK_NowMs());
}

int LUMA20_ParseStatusBlockAt(DeviceContext* dev, const char* text, uint32_t length, double now) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The block is 96 hex digits behind a three-character head, so the colon stands at 3 + 96 =
    // 99. The sum is checked before a digit is used.
    if (!text || length < 104 || text[99] != ':' || !SLNK_LineSumOk(text + 3, 96)) return ERROR_INVALID_DATA;
    ParamRecord* p = dev->params;
    // A refusal has the same frame and a good sum, but no block. Only the status record is marked;
    // the other records keep their last values.
    if (std::strncmp(text + 3, "ERR", 3) == 0) {
        DRV_PutTime(&p[LUMA20_STATUS], now);
        DRV_PutStatus(&p[LUMA20_STATUS], DRV_REFUSED);
        return DRV_REFUSED;
    }
    uint8_t b[LUMA20_STATUS_BYTES];
    if (NVDM7_HexToBytes(text + 3, b, sizeof b)) return ERROR_INVALID_DATA;
    ++s->statusCount;
    Rate(p[LUMA20_FREQ_ST], s->statusCount, s->statusCountMark, s->statusRateTime, now);
    Rate(p[LUMA20_FREQ_CH], s->absCount, s->absCountMark, s->absRateTime, now);
    static constexpr int kHeader[] = {LUMA20_STATUS,     LUMA20_LEDS,      LUMA20_ERRORS,     LUMA20_WARNINGS,
                                      LUMA20_UIO_CONFIG, LUMA20_UIO_STATE, LUMA20_DIGITAL_OUT};
    for (int r : kHeader) DRV_PutTime(&p[r], now);
    DRV_PutWord(&p[LUMA20_STATUS], b[1]);
    Store(s->deviceState, static_cast<uint32_t>(b[1]));
    DRV_PutWord(&p[LUMA20_LEDS], b[3] == 1 ? 1 : 0);
    // The top four bits are the configuration and the low twelve the line state: 0x6001 gives
    // configuration 6 and state 1, and with configuration 6 bit 0 is the digital output.
    const uint32_t uio = LoadBE16(b + 4);
    const uint32_t config = uio >> 12;
    // The old state has to be read before the new one overwrites it, since the triggers below
    // compare the two.
    const uint32_t before = DRV_PeekWord(&p[LUMA20_UIO_STATE]);
    DRV_PutWord(&p[LUMA20_UIO_CONFIG], config);
    DRV_PutWord(&p[LUMA20_UIO_STATE], uio & 0xFFF);
    DRV_PutWord(&p[LUMA20_DIGITAL_OUT], config == 6 ? uio & 1 : 0);
    Store(s->statusBytes, static_cast<uint32_t>(LoadLE32(b + 10)));
    Store(s->statusTime, now);
    PutSet(p[LUMA20_ERRORS], b + 14, 6);
    PutSet(p[LUMA20_WARNINGS], b + 20, 2);
    DRV_PutWord(&p[LUMA20_FLAGS], LoadLE16(b + 22));
    // Configurations above 5 run no triggers, so a change of the line driven as an output starts
    // no station action.
    if (config <= 5) {
        const uint32_t mask = DEV_EvalTriggers(before, uio & 0xFFF, &p[LUMA20_DIN_ACTION], 1, nullptr);
        if (mask) DEV_RunTriggerActions(dev, mask, std::floor(now));
    }
    if (dev->signals && dev->signalCount > 2) DEV_PushParamSample(dev, 2, &p[LUMA20_UIO_STATE]);
    LUMA20_ReportNewErrors(dev, b + 14);
    for (int r : kHeader) DRV_PutStatus(&p[r], 0);
    // This must come before StorePage, because page 0 copies these two statuses to the intensity
    // records.
    if (b[11] == 0) {
        DRV_PutStatus(&p[LUMA20_ABS_A], 1);
        DRV_PutStatus(&p[LUMA20_ABS_B], 1);
    }
    StorePage(dev, s, b, now);
    return 0;
}

int LUMA20_ParseAbsLine(DeviceContext* dev, const char* line, uint32_t length) {
    return LUMA20_ParseAbsLineAt(dev, line, length, CLK_NowMs());
}

int LUMA20_ParseAbsLineAt(DeviceContext* dev, const char* line, uint32_t length, double now) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint32_t n = static_cast<uint32_t>(LUMA20_Channels(dev));
    // With two channels the colon is at 3 + 22 = 25 and the line needs at least 30 characters;
    // with one, 14 and 19.
    const uint32_t colon = 3 + kGroupBytes * n;
    if (!line || length < colon + 5 || std::strncmp(line, "AXsA", 4) != 0 || line[colon] != ':' ||
        !SLNK_LineSumOk(line + 3, kGroupBytes * n))
        return ERROR_INVALID_DATA;
    ++s->absCount;
    const double period = Load(s->samplePeriod);
    // With a period of 100 and a last stamp of 5000, a line arriving at 5130 is stamped 5100. One
    // arriving at 5400 is 300 off the grid, so it takes 5400 as its stamp and the sync counter
    // goes up by one.
    double stamp = s->lastStamp + period;
    if (s->linesSinceSync == 0 || std::fabs(now - stamp) > kResyncMs) {
        stamp = now;
        s->linesSinceSync = 0;
        ParamRecord& sync = dev->params[LUMA20_SYNC];
        DRV_PutWord(&sync, DRV_PeekWord(&sync) + 1);
    }
    ++s->linesSinceSync;
    s->lastStamp = stamp;
    uint32_t flags = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const char* group = line + 3 + kGroupBytes * k;
        ParamRecord& rec = dev->params[LUMA20_ABS_A + static_cast<int>(k)];
        // The number counts thousandths: 1234 is stored as 1.234.
        DRV_PutReading(&rec, UTL_ParseIntLenA(group + 1, 9) * 0.001, stamp);
        DRV_PutStatus(&rec, 0);
        // Two bits per channel, the first channel lowest: flag digits 2 and 1 give 2 | 1 << 2 = 6.
        flags |= (static_cast<uint32_t>(group[10] - '0') & 3) << (2 * k);
        if (dev->signals && static_cast<int>(k) < dev->signalCount) DEV_PushParamSample(dev, static_cast<int>(k), &rec);
    }
    Store(s->absFlags, flags);
    return 0;
}

int LUMA20_DispatchLine(DeviceContext* dev, const char* line, uint32_t length) {
    // ERROR_UNKNOWN_PROPERTY tells the caller that the line is not one of these two kinds; a line
    // with a known head but bad content gives ERROR_INVALID_DATA instead.
    if (!line || length <= 3) return ERROR_UNKNOWN_PROPERTY;
    int r;
    if (std::strncmp(line, "AXs", 3) == 0) r = LUMA20_ParseAbsLine(dev, line, length);
    else if (std::strncmp(line, "SYs", 3) == 0) r = length < 105 ? ERROR_INVALID_DATA : LUMA20_ParseStatusBlock(dev, line, length);
    else return ERROR_UNKNOWN_PROPERTY;
    // Only a line that parsed well resets the link's error count.
    if (r == 0) COM_SetErrors(&dev->link, 0);
    return r;
}
