// The lines the VIVO7000 sends on its own: sample lines of its streams X, Y
// and Z, timed on a grid of their rate and sequence number rather than by
// their arrival, and status lines with the state, the fault sets and a
// rotating page of diagnostic values. Everything here runs on the streaming
// link's reader thread (the polled status request excepted).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// Fields come in this order, and any of them may be missing. A field's index here is also its bit
// in present, its offset from NVDM7_COND_A and its signal number, so the order must not change
// alone.
constexpr char kLetters[] = "ABCDPTUV";
constexpr uint32_t kWidths[8] = {9, 9, 9, 9, 6, 6, 6, 6};
// How far a line's arrival may lie from its place on the grid before the grid is started afresh.
constexpr double kGridSlackMs = 550;
constexpr double kRateWindowMs = 1500;

// Which debug sources each diagnostic page carries: source index by word,
// -1 for none.
constexpr int kPageSources[8][4] = {
    {0, 1, 2, 3}, {-1, -1, -1, -1}, {-1, -1, -1, -1}, {4, 5, 6, 7},
    {-1, -1, 8, 9}, {11, 12, 13, 14}, {10, 15, -1, -1}, {-1, -1, -1, -1},
};
// Words sent as IEEE singles (big-endian) by page; the others are raw.
constexpr bool kPageFloats[8][4] = {
    {true, true, true, true}, {false, false, false, false}, {false, false, false, false},
    {true, true, true, true}, {false, false, true, true},   {true, true, true, true},
    {true, true, false, false}, {false, false, false, false},
};

bool Ready(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDM7_PARAM_COUNT; }

// Only capital hex digits are accepted; a lowercase one counts as an error.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first four fields carry a six-character mantissa and a power of ten in the last character:
// mantissa 12345 with '3' gives 12345 * 1000 * 0.000001 = 12.345. The others are plain integers,
// in thousandths for field 4 and hundredths for the rest, so 2512 becomes 25.12.
double FieldValue(int field, const char* text) {
    if (field < 4) {
        const int32_t mantissa = UTL_ParseIntLenA(text + 1, 6);
        const char e = text[8];
        const int exponent = e >= '1' && e <= '9' ? e - '0' : 0;
        return mantissa * std::pow(10.0, exponent) * 0.000001;
    }
    const int32_t v = UTL_ParseIntLenA(text + 1, 5);
    return v * (field == 4 ? 0.001 : 0.01);
}

void PutBlock(ParamRecord& rec, const uint8_t* bytes, uint32_t count, uint32_t offset = 0) {
    // A block that is missing or too small is left alone entirely, never partly written.
    if (!rec.val.blob.data || rec.val.blob.len < offset + count) return;
    std::memcpy(static_cast<uint8_t*>(rec.val.blob.data) + offset, bytes, count);
}

}  // namespace

// The digit picks a rate in lines per second: '3' is 10, a period of 100 ms. Any character outside
// '0' to '4' gives 50 ms.
double NVDM7_LinePeriod(char rateDigit) {
    static constexpr double kRates[] = {1, 2, 5, 10, 20};
    const int i = rateDigit - '0';
    return 1000.0 / (i >= 0 && i <= 4 ? kRates[i] : 20);
}

int NVDM7_HexToBytes(const char* text, uint8_t* bytes, size_t count) {
    if (!text || !bytes) return ERROR_INVALID_DATA;
    for (size_t i = 0; i < count; ++i) {
        const int hi = HexDigit(text[2 * i]);
        // The second digit is read only if the first was good, so a text that ends early is not
        // read past its zero. Bytes decoded before a bad digit have already been written.
        const int lo = hi < 0 ? -1 : HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return ERROR_INVALID_DATA;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}

int NVDM7_HexToBytesW(const wchar_t* text, uint8_t* bytes, size_t count) { return STX_HexSet(text, bytes, count); }

// Bit 29 does not count as an error here, nor in NVDM7_ReportNewErrors: 0x20000004 gives 2, and
// 0x20000000 alone gives -1.
int NVDM7_TopErrorBit(uint32_t errors) {
    for (int n = 31; n >= 0; --n)
        if (n != 29 && ((errors >> n) & 1)) return n;
    return -1;
}

// Only bits set in errors and clear in seen are reported, the highest first. The caller stores
// errors as the new seen afterwards; a fault that goes away and returns is then reported again.
int NVDM7_ReportNewErrors(DeviceContext* dev, uint32_t errors, uint32_t seen, const wchar_t* (*text)(uint32_t)) {
    int reported = 0;
    for (int n = 31; n >= 0; --n) {
        if (n == 29) continue;
        const uint32_t bit = 1u << n;
        if ((errors & bit) && !(seen & bit)) {
            DEV_ReportError(dev, 3, n, text ? text(static_cast<uint32_t>(n)) : L"");
            reported = 1;
        }
    }
    return reported;
}

int NVDM7_ParseSamplePayload(const char* text, uint32_t length, uint32_t* present, double values[8],
                             uint32_t statuses[8]) {
    if (!text) return ERROR_INVALID_DATA;
    uint32_t pos = 0, got = 0;
    double v[8] = {};
    uint32_t st[8] = {};
    for (int i = 0; i < 8; ++i) {
        // A letter that does not match uses up no text and only leaves its bit clear. A payload
        // with just A and T gives present 0x21.
        if (pos >= length || text[pos] != kLetters[i] || length - pos < kWidths[i]) continue;
        v[i] = FieldValue(i, text + pos);
        // A minus sign in the fourth character marks the reading as bad. The value is handed on
        // all the same, with this status beside it.
        st[i] = text[pos + 3] == '-' ? DRV_UNEXPECTED : 0;
        got |= 1u << i;
        pos += kWidths[i];
    }
    // What follows the fields up to the separator is skipped, yet summed.
    const void* colon = pos < length ? std::memchr(text + pos, ':', length - pos) : nullptr;
    if (!colon) return ERROR_CRC;
    const auto at = static_cast<uint32_t>(static_cast<const char*>(colon) - text);
    // At least four characters have to follow the separator. The results are handed out only after
    // the sum is right, so a damaged line leaves the caller's arrays untouched.
    if (length - at < 5 || !SLNK_LineSumOk(text, at)) return ERROR_CRC;
    if (present) *present = got;
    for (int i = 0; i < 8; ++i) {
        if (values) values[i] = v[i];
        if (statuses) statuses[i] = st[i];
    }
    return 0;
}

int NVDM7_ParseSampleLine(DeviceContext* dev, int stream, const char* line, uint32_t length) {
    if (!line || stream < 0 || stream > 2 || length <= 12 || line[0] != 'R' || line[1] != 'X' + stream ||
        line[2] != 's' || line[6] != ':')
        return ERROR_INVALID_DATA;
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    const int hi = HexDigit(line[4]), lo = HexDigit(line[5]);
    // 0x100 cannot equal a number masked to eight bits, so a line with an unreadable sequence
    // number restarts the grid instead of being dropped.
    const uint32_t seq = hi < 0 || lo < 0 ? 0x100u : static_cast<uint32_t>(hi << 4 | lo);
    uint32_t present = 0;
    double values[8];
    uint32_t statuses[8];
    const int r = NVDM7_ParseSamplePayload(line + 7, length - 7, &present, values, statuses);
    if (r) return r;
    ++s->lineCount[stream];
    const double now = CLK_NowMs();
    const double period = NVDM7_LinePeriod(line[3]);
    uint32_t& next = s->nextSeq[stream];
    double& time = s->lineTime[stream];
    // next runs on beyond eight bits: after 0xFF it is 0x100, which matches sequence 0 and is
    // still not the 0 that means no line yet. With a period of 100 ms and the last line at 5000,
    // one arriving at 5130 is timed 5100, so jitter in the transport does not reach the samples.
    if (next != 0 && seq == (next & 0xFF) && std::fabs(now - (time + period)) <= kGridSlackMs) {
        time += period;
    } else {
        next = seq;
        time = now;
        ParamRecord& sync = dev->params[NVDM7_SYNC];
        // Counts the grid's restarts, the very first line included, so a change shows that the
        // sample times are no longer one even series.
        DRV_PutWord(&sync, DRV_PeekWord(&sync) + 1);
    }
    ++next;
    for (int i = 0; i < 8; ++i) {
        if (!((present >> i) & 1)) continue;
        ParamRecord& rec = dev->params[NVDM7_COND_A + i];
        // All fields of a line share its grid time, and fields missing from the line keep their
        // old reading. The record is complete before it is pushed as a sample.
        DRV_PutReading(&rec, values[i], time);
        DRV_PutStatus(&rec, statuses[i]);
        if (dev->signals && i < dev->signalCount) DEV_PushParamSample(dev, i, &rec);
    }
    return 0;
}

// length counts one character beyond the four of the sum. The shortest line is 3 of prefix, 64 hex
// digits, the colon, 4 and 1, which makes 73, and the colon is then at 73 - 6 = 67.
int NVDM7_ParseStatus(DeviceContext* dev, const char* line, uint32_t length, const char* prefix) {
    if (!line || !prefix || length <= 72 || std::strncmp(line, prefix, 3) != 0 || line[length - 6] != ':' ||
        !SLNK_LineSumOk(line + 3, length - 9))
        return ERROR_INVALID_DATA;
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    const double now = CLK_NowMs();
    if (std::strncmp(line + 3, "ERR", 3) == 0) {
        DRV_PutTime(&p[NVDM7_STATUS], now);
        DRV_PutStatus(&p[NVDM7_STATUS], DRV_REFUSED);
        return DRV_REFUSED;
    }
    // Byte 0 is the page and byte 1 the state; errors are at 8, warnings at 12, flags at 14, and
    // the page's four words fill 16 to 31.
    uint8_t b[32];
    if (NVDM7_HexToBytes(line + 3, b, sizeof b)) return ERROR_INVALID_DATA;
    ++s->statusCount;
    for (int r : {NVDM7_STATUS, NVDM7_ERRORS, NVDM7_WARNINGS}) DRV_PutTime(&p[r], now);
    if (now - s->statusRateTime >= kRateWindowMs) {
        // The rate is taken over the time really passed, not the nominal window: 16 lines in 1600
        // ms give 10 per second.
        DRV_PutReading(&p[NVDM7_FREQ_ST], (s->statusCount - s->statusCountMark) * 1000.0 / (now - s->statusRateTime),
                       now);
        s->statusRateTime = now;
        s->statusCountMark = s->statusCount;
    }
    // The rates of the sample streams are worked out here, when a status line arrives, from the
    // counts kept by NVDM7_ParseSampleLine. A stream that has gone silent therefore drops to 0 as
    // long as status lines keep coming.
    for (int k = 0; k < 3; ++k) {
        if (now - s->lineRateTime[k] < kRateWindowMs) continue;
        DRV_PutReading(&p[NVDM7_FREQ_AB + k], (s->lineCount[k] - s->lineCountMark[k]) * 1000.0 / (now - s->lineRateTime[k]),
                       now);
        s->lineRateTime[k] = now;
        s->lineCountMark[k] = s->lineCount[k];
    }
    DRV_PutWord(&p[NVDM7_STATUS], b[1]);
    PutBlock(p[NVDM7_ERRORS], b + 8, 4);
    const uint32_t errors = LoadLE32(b + 8);
    // With no error the -1 is stored as 0xFFFFFFFF.
    DRV_PutWord(&p[NVDM7_TOP_ERROR], static_cast<uint32_t>(NVDM7_TopErrorBit(errors)));
    PutBlock(p[NVDM7_WARNINGS], b + 12, 2);
    DRV_PutWord(&p[NVDM7_FLAGS], LoadLE16(b + 14));
    // The store is atomic but relaxed, so a reader on another thread gets a whole value yet cannot
    // conclude from it that the other records are up to date.
    std::atomic_ref<double>(s->statusTime).store(now, std::memory_order_relaxed);
    // Must run before seenErrors is replaced, or no bit would ever look new.
    NVDM7_ReportNewErrors(dev, errors, s->seenErrors, NVDM7_ErrorText);
    s->seenErrors = errors;
    for (int r : {NVDM7_STATUS, NVDM7_ERRORS, NVDM7_WARNINGS}) DRV_PutStatus(&p[r], 0);
    const uint32_t page = b[0];
    // Higher pages have no row in the tables. The state and the fault sets have been taken over by
    // now, so the line still counts as good.
    if (page > 7) return 0;
    // The page into the "Info" block in its recorded layout: words in
    // little-endian, singles as little-endian singles.
    const uint8_t* w = b + 16;
    uint8_t stored[16];
    for (int k = 0; k < 4; ++k) {
        if (kPageFloats[page][k]) {
            const float f = LoadBEF32(w + 4 * k);
            StoreLEF32(stored + 4 * k, f);
            // The values are kept by source number across lines, as each page brings only some of
            // the sources.
            if (kPageSources[page][k] >= 0) s->debugValues[kPageSources[page][k]] = f;
        } else if (page == 1) {
            StoreLE32(stored + 4 * k, LoadBE32(w + 4 * k));
        } else {
            std::memcpy(stored + 4 * k, w + 4 * k, 4);
        }
    }
    // Each page has its own 16 bytes, so page 3 goes to offset 48 and leaves the other pages' last
    // contents in place.
    PutBlock(p[NVDM7_INFO], stored, 16, 16 * page);
    if (page == 1) {
        DRV_PutReading(&p[NVDM7_RUN_TIME], LoadBE32(w) / 3600.0, now);
        DRV_PutReading(&p[NVDM7_DEVICE_TIME], LoadBE32(w + 4) / 3600.0, now);
        DRV_PutStatus(&p[NVDM7_DEVICE_TIME], 0);
    } else if (page == 4) {
        DRV_PutReading(&p[NVDM7_PH_VOLTAGE], LoadBEF32(w + 8), now);
        DRV_PutStatus(&p[NVDM7_PH_VOLTAGE], 0);
    }
    // Each of the four configurable signals is fed only by the page that carries its chosen
    // source: source 9 comes with page 4 and no other. They follow the eight signals of the sample
    // fields, hence 8 + k.
    for (int k = 0; k < 4; ++k) {
        const uint32_t source = DRV_PeekWord(&p[NVDM7_CONFIG_SIGNAL + k]);  // preparation may write it
        bool here = false;
        for (int word = 0; word < 4; ++word) here = here || kPageSources[page][word] == static_cast<int>(source);
        const int signal = 8 + k;
        if (!here || !dev->signals || signal >= dev->signalCount || dev->signals[signal].disabled) continue;
        ParamRecord& rec = p[NVDM7_DBGSIG + k];
        DRV_PutReading(&rec, s->debugValues[source], now);
        DEV_PushParamSample(dev, signal, &rec);
    }
    return 0;
}

// Lines with another beginning return ERROR_UNKNOWN_PROPERTY and leave the link's error count
// alone; only a line that parsed well resets it.
int NVDM7_DispatchLine(DeviceContext* dev, const char* line, uint32_t length) {
    if (!line || length <= 3) return ERROR_UNKNOWN_PROPERTY;
    int r;
    if (std::strncmp(line, "RXs", 3) == 0) r = NVDM7_ParseSampleLine(dev, 0, line, length);
    else if (std::strncmp(line, "RYs", 3) == 0) r = NVDM7_ParseSampleLine(dev, 1, line, length);
    else if (std::strncmp(line, "RZs", 3) == 0) r = NVDM7_ParseSampleLine(dev, 2, line, length);
    else if (std::strncmp(line, "STs", 3) == 0) r = NVDM7_ParseStatus(dev, line, length, "STs");
    else return ERROR_UNKNOWN_PROPERTY;
    if (r == 0) COM_SetErrors(&dev->link, 0);
    return r;
}

// Mode 1 asks the device first; any other mode just hands out what the last status line left.
// State and time are filled in even when the request failed, so the result has to be checked.
int NVDM7_RequestStatus(DeviceContext* dev, int mode, double* state, double* time) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    int r = 0;
    if (mode == 1) {
        CommLink* link = &dev->link;
        if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
        std::snprintf(link->txBuf, link->txSize, "#STr%X\n", s->statusPage & 7);
        r = SLNK_Transact(link, link->timeout);
        if (r == 0) {
            const auto n = static_cast<uint32_t>(std::strlen(link->rxBuf));
            // The closing zero is counted in, because the parser finds the separator by counting
            // back from the end.
            r = NVDM7_ParseStatus(dev, link->rxBuf, n + 1, "STr");
            // Requests go through pages 0 to 6 in turn. After a failure the same page is asked for
            // again.
            if (r == 0) s->statusPage = s->statusPage >= 6 ? 0 : s->statusPage + 1;
        }
    }
    if (state) *state = DRV_PeekWord(&dev->params[NVDM7_STATUS]);
    if (time) *time = dev->params[NVDM7_STATUS].time;
    return r;
}
