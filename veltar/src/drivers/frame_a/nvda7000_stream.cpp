// The NVDA7000's stream: the receive thread (the kit's frame session) and
// the decoders of the pushed status, channel and spectrum packets, with the
// channel time base kept on the module's own steps, the NaN codes of the
// values, the packet rates and the subscription the panel keeps current.
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/triggers.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_session.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/nvda7000.h"
#include "drivers/frame_a/nvda7000_internal.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {


ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }

// Bytes into an information block that the panel and the info windows read
// while the thread writes: every 32-bit word of the block is stored whole.
void PutBytes(DeviceContext* dev, int index, uint32_t offset, const void* src, uint32_t n) {
    // The write is dropped without notice when the block is missing, too short for the range, or
    // not a multiple of four bytes long. The last condition matters because the loop below stores
    // whole words and would otherwise run past the block's end.
    ParamRecord& r = P(dev, index);
    if (!r.val.blob.data || offset + n > r.val.blob.len || (r.val.blob.len & 3u)) return;
    auto* words = static_cast<uint32_t*>(r.val.blob.data);
    const auto* in = static_cast<const uint8_t*>(src);
    // Each turn merges the new bytes into one word and keeps its other bytes. With offset 2 and n
    // 1, word 0 is read, b[2] is replaced and the word goes back. The load and the store are two
    // separate steps, so a second writer to the same word could lose bytes. A reader sees whole
    // words, but a range over several words may be half old and half new.
    for (uint32_t at = offset; at < offset + n;) {
        std::atomic_ref<uint32_t> word(words[at / 4]);
        uint32_t w = word.load(std::memory_order_relaxed);
        uint8_t b[4];
        std::memcpy(b, &w, 4);
        for (uint32_t k = at % 4; k < 4 && at < offset + n; ++k, ++at) b[k] = in[at - offset];
        std::memcpy(&w, b, 4);
        word.store(w, std::memory_order_relaxed);
    }
}

// Goes through bytes so that the block holds the value in little-endian order, as the packet does,
// whatever the host's own order.
void PutU32(DeviceContext* dev, int index, uint32_t offset, uint32_t v) {
    uint8_t b[4];
    StoreLE32(b, v);
    PutBytes(dev, index, offset, b, 4);
}

// A float of the packet, rounded to three decimals, into a block.
void PutFloat(DeviceContext* dev, int index, uint32_t offset, const uint8_t* src) {
    const float f = UTL_RoundDecimalsF(std::bit_cast<float>(LoadLE32(src)), 3);
    PutU32(dev, index, offset, std::bit_cast<uint32_t>(f));
}

void PutText(DeviceContext* dev, int index, uint32_t offset, const char* text) {
    // At most 15 characters, so that the block's text always ends in a NUL.
    uint8_t b[16] = {};
    // The remaining bytes of b are zero and all 16 are written, so a shorter text leaves nothing
    // of a longer earlier one behind.
    std::memcpy(b, text, strnlen(text, 15));
    PutBytes(dev, index, offset, b, 16);
}

// The value of a stream float and its code: 0 a number, 2 / 3 minus / plus
// infinity, else the low bits of a NaN (the module's own conditions). A
// coded value keeps the number it had.
uint32_t Decode(uint32_t bits, double& value) {
    const float f = std::bit_cast<float>(bits);
    // For example, bits 0x7FC00005 give code 5 and leave the caller's value as it was.
    if (std::isnan(f)) return bits & 0xFFFFu;
    if (std::isinf(f)) return f > 0 ? 3u : 2u;
    value = f;
    return 0;
}

// Queues one time and value pair for a signal. A signal that is out of range or disabled is passed
// over before anything is allocated, and a failed allocation drops the point silently.
void PushPoint(DeviceContext* dev, int signal, int index, double time, double value) {
    if (!dev->signals || signal >= dev->signalCount || dev->signals[signal].disabled) return;
    DataBlock block{};
    if (DEV_NewDataBlock(1, &block) != 0) return;
    block.times[0] = time;
    block.values[0] = value;
    block.count = 1;
    DataQueueUse use(&P(dev, index));
    // The block is freed here only when there is no queue or the push fails. After a successful
    // push it is no longer this function's to free.
    if (!use.queue() || DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
}

void LogSync(DeviceContext* dev, const char* stream, uint32_t expected, uint32_t received, uint32_t count) {
    char line[96];
    // With "Ch." or "Sp." and three ten-digit numbers the line is 54 characters, so it fits and n
    // is the length really written. A much longer stream name would need a larger buffer, since n
    // is passed on as the number of bytes to log.
    const int n = PLT_snprintf(line, sizeof line, "*** Sync %s %u != %u (%u) ***", stream, expected, received, count);
    if (n > 0) COM_LogLine(&dev->link, 0, line, static_cast<uint32_t>(n), nullptr, 0, "i", COMLOG_TEXT);
}

bool Lit(uint8_t state) { return state == 1 || state == 2 || state == 4; }

// Byte 0 of a status packet tells which set of data follows from byte 40 on, so one packet
// refreshes only some of the information blocks and the rest keep what earlier packets left. The
// function checks no length: case 0 reads up to byte 71, which the 72-byte minimum in
// NVDA_DispatchStreamFrame covers.
void Payload(DeviceContext* dev, const uint8_t* d, double now) {
    switch (d[0]) {
        case 0: {
            char text[32];
            PLT_snprintf(text, sizeof text, "%d.%d.%d", d[43], d[44], d[45] + 2000);
            PutText(dev, NVDA_TIME_INFO, 0, text);
            PLT_snprintf(text, sizeof text, "%d:%02d:%02d", d[42], d[41], d[40]);
            PutText(dev, NVDA_TIME_INFO, 16, text);
            PutU32(dev, NVDA_TIME_INFO, 32, LoadLE32(d + 60));
            PutU32(dev, NVDA_TIME_INFO, 36, LoadLE32(d + 48));
            PutU32(dev, NVDA_LAMPS_INFO, 0, LoadLE32(d + 64));
            PutU32(dev, NVDA_LAMPS_INFO, 4, LoadLE32(d + 68));
            PutU32(dev, NVDA_LAMPS_INFO, 8, LoadLE32(d + 52));
            PutU32(dev, NVDA_LAMPS_INFO, 12, LoadLE32(d + 56));
            // The block above takes the raw counts, while the readings take them divided by 3600:
            // a count of 5400 becomes 1.5.
            DRV_PutReading(&P(dev, NVDA_D2_LIFE), LoadLE32(d + 64) / 3600.0, now);
            DRV_PutReading(&P(dev, NVDA_W_LIFE), LoadLE32(d + 68) / 3600.0, now);
            DRV_PutStatus(&P(dev, NVDA_D2_LIFE), 0);
            DRV_PutStatus(&P(dev, NVDA_W_LIFE), 0);
            break;
        }
        case 1:
            PutBytes(dev, NVDA_LAMPS_INFO, 16, d + 40, 4);
            PutBytes(dev, NVDA_LAMPS_INFO, 20, d + 44, 2);
            PutBytes(dev, NVDA_OTHER_INFO, 0, d + 46, 2);
            PutBytes(dev, NVDA_OTHER_INFO, 2, d + 48, 1);
            // Offset 128 lies beyond the floats that cases 2 to 5 put into the same block, which
            // end at byte 104.
            PutBytes(dev, NVDA_POWER_INFO, 128, d + 52, 8);
            break;
        case 2:
        case 3:
        case 4:
            // Each of the three packet kinds fills its own 32 bytes of the block. For d[0] = 3 and
            // k = 2 the float at d + 48 goes to offset 32 + 8 = 40.
            for (int k = 0; k < 8; ++k) PutFloat(dev, NVDA_POWER_INFO, 32 * (d[0] - 2) + 4 * k, d + 40 + 4 * k);
            if (d[0] == 2) {
                // This is the seventh float of the loop above (k = 6), taken here without the
                // rounding that the block's copy gets.
                DRV_PutReading(&P(dev, NVDA_ANALOG_IN), std::bit_cast<float>(LoadLE32(d + 64)), now);
                DRV_PutStatus(&P(dev, NVDA_ANALOG_IN), 0);
            } else if (d[0] == 3) {
                const double lamp = UTL_RoundDecimalsF(std::bit_cast<float>(LoadLE32(d + 52)), 3);
                DRV_PutReading(&P(dev, NVDA_LAMP_TEMP), lamp, now);
                DRV_PutStatus(&P(dev, NVDA_LAMP_TEMP), 0);
                // Signal 10 is the lamp temperature's place in the signal list; the channel
                // packets push under their own channel numbers, from 0 up.
                PushPoint(dev, 10, NVDA_LAMP_TEMP, now, lamp);
            }
            break;
        case 5:
            PutFloat(dev, NVDA_POWER_INFO, 96, d + 40);
            PutFloat(dev, NVDA_POWER_INFO, 100, d + 44);
            break;
        case 6:
        case 7:
            for (int k = 0; k < 8; ++k) PutFloat(dev, NVDA_INTENSITY_INFO, 32 * (d[0] - 6) + 4 * k, d + 40 + 4 * k);
            break;
        default: break;
    }
}

// ---- Receive thread hooks ---------------------------------------------------------------

void Unasked(DeviceContext* dev, const uint8_t* frame, uint32_t length, double now) {
    if (length < DLA_HEADER_SIZE) return;
    const FrameAHeader h = DLA_ParseHeader(frame);
    // The header's data length comes from the wire, so it is checked against the bytes received
    // before the payload is handed on. An incomplete frame is dropped without a log line.
    if (length < DLA_HEADER_SIZE + h.dataLen) return;
    NVDA_DispatchStreamFrame(dev, h.sequence, h.cmd, h.dataLen, frame + DLA_HEADER_SIZE, now);
}

// Both counts arrive as totals from the session and replace the stored words; nothing is added up
// here.
void Counted(DeviceContext* dev, uint32_t packets, uint32_t lost) {
    DRV_PutWord(&P(dev, NVDA_PACKETS), packets);
    DRV_PutStatus(&P(dev, NVDA_PACKETS), 0);
    DRV_PutWord(&P(dev, NVDA_LOST), lost);
    DRV_PutStatus(&P(dev, NVDA_LOST), 0);
}

// The module leaves remote control unless told again; the thread never
// sends itself, the worker does.
void KeepRemote(DeviceContext* dev) { DEV_PostAction(dev, NVDA_Action, NVDA_ACT_KEEPREMOTE, nullptr, 0); }

}  // namespace

NvdaArea* NVDA_Area(DeviceContext* dev) { return DEV_DriverState<NvdaArea>(dev); }

DRV_FrameSession* NVDA_Session(DeviceContext* dev) { return dev ? NVDA_Area(dev)->session : nullptr; }

bool NVDA_ReaderRunning(DeviceContext* dev) { return DRV_SessionRunning(NVDA_Session(dev)); }

int NVDA_StartReader(DeviceContext* dev) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    NvdaArea* a = NVDA_Area(dev);
    // A second start while a session exists is a success and leaves the running one untouched.
    if (a->session) return 0;
    DRV_SessionHooks hooks;
    hooks.unasked = Unasked;
    hooks.counted = Counted;
    hooks.keepAlive = KeepRemote;
    hooks.keepAliveMs = 1200;
    hooks.silenceMs = 15000;
    // The largest spectrum taken, 1000 points, needs 4 * 1000 + 16 = 4016 bytes of data and so
    // stays within this limit.
    hooks.maxReplyData = 4096;
    return DLA_SessionStart(dev, &a->session, hooks) == 0 ? 0 : ERROR_INVALID_HANDLE;
}

int NVDA_StopReader(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DRV_SessionStop(dev, &NVDA_Area(dev)->session, 5000);
}

int NVDA_DispatchStreamFrame(DeviceContext* dev, uint16_t, uint16_t cmd, uint16_t dataLen, const uint8_t* data,
                             double now) {
    // Null data passes only with a length of zero, which the minimum lengths below then turn away
    // for every known command.
    if (!NVDA_State(dev) || (!data && dataLen)) return ERROR_INVALID_HANDLE;
    int r = 0;
    switch (cmd) {
        case NVDA_CMD_SPECTRUM:
            if (dataLen < 16) return ERROR_INVALID_DATA;
            r = NVDA_OnSpectrumPacket(dev, data, dataLen, now);
            break;
        case NVDA_CMD_CHANNELS:
            // The length is tested first, so data[6] is read only when it exists.
            // NVDA_OnChannelPacket gets no length and relies on this check.
            if (dataLen < 68 || data[6] != 1) return ERROR_INVALID_DATA;
            r = NVDA_OnChannelPacket(dev, data, now);
            break;
        case NVDA_CMD_STATUS:
            if (dataLen < 72) return ERROR_INVALID_DATA;
            r = NVDA_OnStatusPacket(dev, data, now);
            break;
        default: return ERROR_UNKNOWN_PROPERTY;
    }
    // Any stream packet that was taken clears the link's error count; a rejected one leaves it
    // alone.
    if (r == 0) COM_SetErrors(&dev->link, 0);
    return r;
}

int NVDA_OnStatusPacket(DeviceContext* dev, const uint8_t* d, double now) {
    NvdaState* s = NVDA_State(dev);
    if (!s || !d) return ERROR_INVALID_HANDLE;
    // A negative time asks for the local clock; the channel, spectrum and subscription functions
    // follow the same rule.
    if (now < 0) now = CLK_NowMs();
    ADET_Put(s->statusPackets, ADET_Get(s->statusPackets) + 1);
    static const int kRecords[] = {NVDA_STATUS, NVDA_LAMPS, NVDA_D2_LAMP, NVDA_W_LAMP,
                                   NVDA_WARNINGS, NVDA_ERRORS, NVDA_DIG_IN};
    for (int i : kRecords) DRV_PutTime(&P(dev, i), now);
    // Status packets drive the rates of all three streams.
    struct Rate {
        uint32_t* count;
        uint32_t* mark;
        double* window;
        int record;
    };
    const Rate rates[3] = {{&s->statusPackets, &s->statusMark, &s->statusWindow, NVDA_FREQ_ST},
                           {&s->channelPackets, &s->channelMark, &s->channelWindow, NVDA_FREQ_CH},
                           {&s->spectrumPackets, &s->spectrumMark, &s->spectrumWindow, NVDA_FREQ_SP}};
    for (const Rate& rate : rates) {
        const double start = ADET_Get(*rate.window);
        // A rate is renewed only after its window has lasted at least 1500 ms. With 30 packets
        // since the mark and 2000 ms gone, the reading is 30 * 1000 / 2000 = 15 per second. Since
        // status packets drive this, the rates stand still when they stop coming.
        if (now - start < 1500) continue;
        const uint32_t count = ADET_Get(*rate.count);
        // The unsigned difference stays right when the packet counter wraps past its 32-bit end.
        DRV_PutReading(&P(dev, rate.record), (count - ADET_Get(*rate.mark)) * 1000.0 / (now - start), now);
        ADET_Put(*rate.window, now);
        ADET_Put(*rate.mark, count);
    }
    const uint8_t state = d[1];
    DRV_PutWord(&P(dev, NVDA_STATUS), state);
    DRV_PutWord(&P(dev, NVDA_D2_LAMP), d[3]);
    DRV_PutWord(&P(dev, NVDA_W_LAMP), d[4]);
    // Bit 0 stands for the D2 lamp and bit 1 for the W lamp, so both lit gives 3. In other states
    // the record keeps its earlier word.
    if (state == 2 || state == 6) DRV_PutWord(&P(dev, NVDA_LAMPS), (Lit(d[3]) ? 1u : 0u) + (Lit(d[4]) ? 2u : 0u));
    uint32_t errors[2], warnings[2];
    DLA_LoadBitSet(errors, d + 12, 8);
    DLA_LoadBitSet(warnings, d + 20, 8);
    PutBytes(dev, NVDA_WARNINGS, 0, d + 20, 8);
    PutBytes(dev, NVDA_ERRORS, 0, d + 12, 8);
    DRV_PutWord(&P(dev, NVDA_T_TOPERROR), static_cast<uint32_t>(DLA_HighestBit(errors)));
    // The old inputs must be read before the next line overwrites them, or the triggers below
    // would compare the new state with itself.
    const uint32_t oldInputs = DRV_PeekWord(&P(dev, NVDA_DIG_IN));
    DRV_PutWord(&P(dev, NVDA_DIG_IN), d[6]);
    DRV_PutWord(&P(dev, NVDA_DIG_OUT), d[7]);
    ADET_Put(s->statusTime, now);
    const uint32_t subs = LoadLE32(d + 8);
    ADET_Put(s->subsEcho, subs);
    DRV_PutWord(&P(dev, NVDA_SUBS), subs);
    // The inputs are active low.
    const uint32_t mask = DEV_EvalTriggers(~oldInputs, ~static_cast<uint32_t>(d[6]), &P(dev, NVDA_ACT_DIN1), 2,
                                           nullptr);
    if (mask) DEV_RunTriggerActions(dev, mask, std::floor(now));
    DLA_ReportNewBits(dev, errors, s->seenErrors, nullptr, NVDA_ErrorText);
    // The status goes to 0 only after the values above are stored, so a record is not marked good
    // ahead of its new value.
    for (int i : kRecords) DRV_PutStatus(&P(dev, i), 0);
    // Byte 2 of the echoed subscription is the channel stream's. While it is zero no channel
    // values come, so their records get status 1 until NVDA_OnChannelPacket sets them back to 0.
    if (((subs >> 16) & 0xFFu) == 0)
        for (int i = NVDA_ABS_A; i <= NVDA_MATH_M2; ++i) DRV_PutStatus(&P(dev, i), 1);
    Payload(dev, d, now);
    return 0;
}

int NVDA_OnChannelPacket(DeviceContext* dev, const uint8_t* d, double now) {
    NvdaState* s = NVDA_State(dev);
    if (!s || !d) return ERROR_INVALID_HANDLE;
    if (now < 0) now = CLK_NowMs();
    ADET_Put(s->channelPackets, ADET_Get(s->channelPackets) + 1);
    const uint32_t counter = LoadLE32(d);
    const uint16_t step = LoadLE16(d + 4);
    double t = ADET_Get(s->chanTime);
    // With t = 10000 and a step of 100, a packet at 11300 is 1200 ms off and still counts as in
    // step, so t becomes 10100. One at 11400 is 1300 ms off and sets t to 11400.
    if (counter != s->chanExpected || std::fabs(now - (t + step)) > 1250) {
        // The time base is the module's own step; a gap or a drift pulls it
        // back to the local clock.
        const uint32_t sync = DRV_PeekWord(&P(dev, NVDA_SYNC)) + 1;
        LogSync(dev, "Ch.", s->chanExpected, counter, sync);
        t = now;
        s->chanExpected = counter;
        DRV_PutWord(&P(dev, NVDA_SYNC), sync);
    } else {
        t += step;
    }
    ADET_Put(s->chanTime, t);
    for (int ch = 0; ch < NVDA_CHANNELS; ++ch) {
        ParamRecord& rec = P(dev, NVDA_ABS_A + ch);
        // Starting from the present reading lets a coded value repeat the last number: the record
        // and the queue still get a point at the new time, and chanCodes tells that it was not a
        // fresh number.
        double value = DRV_PeekValue(&rec);
        ADET_Put(s->chanCodes[ch], Decode(LoadLE32(d + 28 + 4 * ch), value));
        DRV_PutReading(&rec, value, t);
        DRV_PutStatus(&rec, 0);
        PushPoint(dev, ch, NVDA_ABS_A + ch, t, value);
    }
    // After a gap chanExpected was set to the counter received, so in both cases the next packet
    // must carry this one's counter plus one.
    ++s->chanExpected;
    for (int ch = 0; ch < 8; ++ch) {
        // The wavelengths are stamped with the local clock, not with the channel time base t.
        DRV_PutReading(&P(dev, NVDA_WAVELENGTH_A + ch), LoadLE16(d + 8 + 2 * ch), now);
        DRV_PutStatus(&P(dev, NVDA_WAVELENGTH_A + ch), 0);
    }
    return 0;
}

int NVDA_OnSpectrumPacket(DeviceContext* dev, const uint8_t* d, uint32_t dataLen, double now) {
    NvdaState* s = NVDA_State(dev);
    if (!s || !d) return ERROR_INVALID_HANDLE;
    if (now < 0) now = CLK_NowMs();
    // Counted before the checks below, so a rejected spectrum still shows in the packet rate. It
    // does not move specExpected, however, so the next good packet is logged as out of step.
    ADET_Put(s->spectrumPackets, ADET_Get(s->spectrumPackets) + 1);
    if (dataLen < 16) return ERROR_INVALID_DATA;
    const float first = std::bit_cast<float>(LoadLE32(d + 8)), last = std::bit_cast<float>(LoadLE32(d + 12));
    // Both ends count, one point per unit: 200 to 400 gives 201 points.
    const double span = static_cast<double>(last) - first + 1;
    // The buffer holds 1000 points: a spectrum beyond it (or of none) is
    // not taken rather than cut.
    if (!(span >= 1 && span < NVDA_SPEC_POINTS + 1)) return ERROR_INVALID_DATA;
    const uint32_t n = static_cast<uint32_t>(span);
    if (dataLen < 4 * n + 16) return ERROR_INVALID_DATA;
    const uint32_t counter = LoadLE32(d);
    if (counter != s->specExpected) {
        const uint32_t errors = ADET_Get(s->specSyncErrors) + 1;
        LogSync(dev, "Sp.", s->specExpected, counter, errors);
        ADET_Put(s->specSyncErrors, errors);
    }
    ADET_Put(s->specCount, ADET_Get(s->specCount) + 1);
    s->specExpected = counter;
    ADET_Put(s->specTime, now);
    const uint8_t type = d[6];
    ADET_Put(s->specType, uint32_t{type});
    ADET_Put(s->specPoints, n);
    const uint16_t period = LoadLE16(d + 4);
    // A period of 40 gives 25 spectra per second; a period of zero gives 0 instead of a division
    // by zero.
    ADET_Put(s->specRate, period ? 1000.0 / period : 0.0);
    const double scale = type > 3 ? 0.001 : 1.0;
    double raw[NVDA_SPEC_POINTS];
    for (uint32_t i = 0; i < n; ++i) raw[i] = std::bit_cast<float>(LoadLE32(d + 16 + 4 * i));
    for (uint32_t i = 0; i < n; ++i) {
        ADET_Put(s->specX[i], static_cast<double>(i) + first);
        double raw = 0;
        const uint32_t code = Decode(LoadLE32(d + 16 + 4 * i), raw);
        ADET_Put(s->specCodes[i], code);
        // A coded point leaves specY with the value of an earlier spectrum, so a reader must look
        // at specCodes to know whether the point is current.
        if (code == 0) ADET_Put(s->specY[i], raw * scale);
    }
    ++s->specExpected;
    // A recording takes the values as they came: no factor, no codes.
    NVDA_RecordSpectrum(dev, n, raw);
    return 0;
}

// Compares what the module echoes with what the panel wants and posts a new subscription only when
// they differ. Returns 1 when a write was posted, else 0. The order of the cases matters, since
// the first match decides.
int NVDA_SubscriptionPolicy(DeviceContext* dev, double now) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return 0;
    if (now < 0) now = CLK_NowMs();
    uint8_t word[4];
    for (int i = 0; i < 4; ++i) word[i] = ADET_Get(s->subscription[i]);
    const uint32_t echo = ADET_Get(s->subsEcho);
    const uint32_t status = DRV_PeekWord(&P(dev, NVDA_STATUS));
    const uint32_t type = DRV_PeekWord(&P(dev, NVDA_SPEC_TYPE));
    // Without a status packet for more than 2500 ms the echo and the state are stale, so only byte
    // 0 is asked for, with channels and spectra off. Once status packets come again, the later
    // cases add the rest.
    if (now - ADET_Get(s->statusTime) > 2500) {
        word[0] = 1;
        word[1] = word[2] = word[3] = 0;
    } else if (((echo >> 16) & 0xFFu) == 0 && status == 6) {
        word[2] = 1;
        word[1] = static_cast<uint8_t>(type);
    } else if (((echo >> 8) & 0xFFu) == type) {
        return 0;
    } else if ((type == 1 || type == 2) && status != 6) {
        // These spectra come only while the module measures.
        return 0;
    } else {
        word[2] = status == 6 ? 1 : 0;
        word[1] = static_cast<uint8_t>(type);
    }
    // The words are stored before the write is posted, because the posted value itself is empty
    // and carries none of them.
    for (int i = 0; i < 4; ++i) ADET_Put(s->subscription[i], word[i]);
    ParamValue v{};
    DEV_PostWrite(dev, NVDA_Write, NVDA_T_SUBS, &v, nullptr, 0);
    return 1;
}
