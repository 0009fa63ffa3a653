/*
 * Turns the text lines a detector streams into checked values and puts those values on an even
 * time base in the device's records. The decoders see bytes alone: they test length, letters and
 * whatever sum the form carries, then convert the fields and answer with a code. The device
 * parsers run a decoder first and store readings only after it succeeds; a rejected spectrum line
 * can at most raise a counter. Absorbance and spectra keep separate last times in the private
 * record, but both raise the same Sync word when a line falls off its period. This state carries
 * over between calls, so lines must be parsed in the order they arrived.
 */
#include "drivers/ccd/ccd_stream.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

constexpr int kBadSum = 23;  // ERROR_CRC
constexpr int kShort = 24;   // ERROR_BAD_LENGTH
constexpr double kOnTimeMs = 250;
// An autozero that began this long ago or longer is not bridged with zero points; the sample
// restarts the time base instead.
constexpr double kGapLimitMs = 5000;

bool SignalEnabled(const DeviceContext* dev, int signal) {
    return dev->signals && signal < dev->signalCount && !dev->signals[signal].disabled;
}

// count points at first, first + period, ... with one value, into the
// parameter's queue (when it has one).
void PushPoints(DeviceContext* dev, int param, uint32_t count, double first, double period, double value) {
    // The block belongs to this function until the push succeeds. A parameter without a queue, a
    // count of 0 or a failed allocation drops the points silently, as charting is no reason to
    // reject a line.
    DataQueueUse use(&dev->params[param]);
    if (!use.queue() || count == 0) return;
    DataBlock block;
    if (DEV_NewDataBlock(count, &block)) return;
    for (uint32_t j = 0; j < count; ++j) {
        block.times[j] = first + j * period;
        block.values[j] = value;
    }
    // A nonzero result means that the queue did not take the block, so it is freed here; after a 0
    // it must not be touched.
    if (DEV_PushDataBlock(use.queue(), &block)) DEV_FreeDataBlock(&block);
}

int HexDigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// n upper-case hex digits; false at any other character.
bool HexField(const char* p, uint32_t n, uint32_t* out) {
    // Built in a local so that *out keeps its old value when a character is rejected. More than
    // eight digits would shift the first ones out of the 32 bits; the callers ask for six at most.
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const int d = HexDigit(uint8_t(p[i]));
        if (d < 0) return false;
        v = v << 4 | uint32_t(d);
    }
    *out = v;
    return true;
}

uint32_t ByteSum(const char* p, uint32_t n) {
    uint32_t s = 0;
    // Without the cast a character above 127 would be subtracted where char is signed, and packed
    // points use characters up to 191.
    for (uint32_t i = 0; i < n; ++i) s += uint8_t(p[i]);
    return s;
}

// Three characters carry 7 bits each, offset by 64, high group first: "A@B" gives 1, 0, 2 and so
// 16384 + 0 + 2 = 16386. No character is refused here; the sum over the points has to catch damage
// before this runs.
uint32_t Group7(const char* p) {
    return uint32_t((uint8_t(p[0]) - 64) & 0x7F) << 14 | uint32_t((uint8_t(p[1]) - 64) & 0x7F) << 7 |
           uint32_t((uint8_t(p[2]) - 64) & 0x7F);
}

// Point encodings: the value and its 2-bit flag.
void DecodeShortPoint(const char* p, double* value, uint8_t* flag) {
    // Bits 0-19 are the magnitude in steps of 0.005 and bit 20 the sign, which leaves no room for
    // a flag, so the flag is derived from the value. "@A@" is 128 and gives 0.64 with flag 0.
    const uint32_t v = Group7(p);
    double d = (v & 0xFFFFF) * 0.005;
    if (v & (1u << 20)) d = -d;
    *value = d;
    *flag = d >= 5190 ? 1 : d <= -5190 ? 2 : 0;
}

void DecodeLongPoint(const char* p, uint32_t width, double* value, uint8_t* flag) {
    if (width == 3) {
        // Same three characters as the short form but another layout: 18 bits of magnitude in
        // steps of 0.02, the sign in bit 18, the flag in bits 19 and 20. "@A@" gives 2.56 here.
        const uint32_t v = Group7(p);
        double d = (v & 0x3FFFF) * 0.02;
        if (v & (1u << 18)) d = -d;
        *value = d;
        *flag = uint8_t((v >> 19) & 3);
        return;
    }
    // Other widths are hex digits: 13 bits of magnitude, the sign in bit 13, the flag in bits 14
    // and 15. "A005" has the flag bits 10, the sign set and magnitude 5, so it reads as -5 with
    // flag 2. A character that is no hex digit counts as 0 and does not reject the line.
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) {
        const int d = HexDigit(uint8_t(p[i]));
        v = v << 4 | uint64_t(d < 0 ? 0 : d);
    }
    double d = double(v & 0x1FFF);
    if (v & (1u << 13)) d = -d;
    *value = d;
    *flag = uint8_t((v >> 14) & 3);
}

}  // namespace

int CCDD_CheckLineSum(const char* text, uint32_t n) {
    if (!text) return 0;
    uint32_t want = 0;
    // The character at text[n] is skipped unseen, so callers test the ':' themselves. For
    // "AB:0083" with n = 2 the sum is 65 + 66 = 131, which is 0x83.
    if (!HexField(text + n + 1, 4, &want)) return 0;
    return (ByteSum(text, n) & 0xFFFF) == want ? 1 : 0;
}

int CCDD_CheckLetterRun(const char* text, uint32_t count, uint32_t step, char first) {
    for (uint32_t k = 0; k < count; ++k)
        if (text[k * step] != char(first + k)) return 0;
    return 1;
}

int CCDD_HexToBytes(const char* text, uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const int hi = HexDigit(uint8_t(text[2 * i]));
        // The second digit is read only after a good first one, so a terminated text that ends
        // early is never read past its terminator. Bytes before the bad pair have already been
        // written.
        const int lo = hi < 0 ? -1 : HexDigit(uint8_t(text[2 * i + 1]));
        if (lo < 0) return ERROR_INVALID_DATA;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    return 0;
}

int CCDD_HexToBytesW(const wchar_t* text, uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const wchar_t a = text[2 * i], b = a ? text[2 * i + 1] : 0;
        // Characters from 0x80 up are refused before the conversion to int, so a wide character
        // cannot pass as a digit.
        const int hi = a < 0x80 ? HexDigit(int(a)) : -1;
        const int lo = hi < 0 || b >= 0x80 ? -1 : HexDigit(int(b));
        if (lo < 0) return ERROR_INVALID_DATA;
        bytes[i] = uint8_t(hi << 4 | lo);
    }
    return 0;
}

int CCDD_FieldDecimal(const char* p, uint32_t width, int32_t* value) {
    if (!p || !value) return ERROR_INVALID_DATA;
    const size_t n = width ? strnlen(p, width) : std::strlen(p);
    // strnlen stops at a terminator, so a smaller result means the text ended inside the field.
    if (width && n < width) return ERROR_INVALID_DATA;
    long long v = 0;
    if (DRV_ReadWholeDecimal(p, p + n, INT32_MIN, INT32_MAX, &v)) return ERROR_INVALID_DATA;
    *value = int32_t(v);
    return 0;
}

int CCDD_ChannelDecimal(const char* p, uint32_t width, int32_t* value) {
    if (!p || !value || strnlen(p, width) < width) return ERROR_INVALID_DATA;
    uint32_t n = width;
    while (n > 0 && p[n - 1] == ' ') --n;
    long long v = 0;
    if (DRV_ReadWholeDecimal(p, p + n, INT32_MIN, INT32_MAX, &v)) return ERROR_INVALID_DATA;
    *value = int32_t(v);
    return 0;
}

bool CCDD_StatusDigit(char c, uint32_t* flag) {
    if (c < '0' || c > '9') return false;
    *flag = uint32_t(c - '0') & 3;
    return true;
}

int CCDD_ModelChannels(uint32_t model) {
    if (model > 15) return 1;
    // Models 12 to 15 break the pattern of four that holds below them: model 6 gives 6 % 4 = 2 and
    // so 4 channels, while 14 has 1.
    if (model >= 12) return (model == 13 || model == 15) ? 2 : 1;
    static constexpr int kByVariant[4] = {1, 2, 4, 4};
    return kByVariant[model % 4];
}

int CCDD_DecodeAbsorbanceLine(const char* line, uint32_t length, int channels, CcdAbsorbance* out) {
    if (!line || !out || channels < 1 || channels > 4) return ERROR_INVALID_DATA;
    // A channel takes ten characters: letter, eight for the value, status digit. With one channel
    // the summed form has its ':' at 13 and its sum at 14 to 17, hence at least 18 characters. The
    // length test must stay first in each condition, because it guards the reads after it.
    const uint32_t n = uint32_t(channels), f = 10 * n;
    bool summed = false;
    if (length >= f + 8 && std::memcmp(line, "AXsA", 4) == 0 && line[3 + f] == ':' && CCDD_CheckLineSum(line + 3, f))
        summed = true;
    else if (!(length >= f + 3 && std::memcmp(line, "ABsA", 4) == 0 &&
               (n < 2 || CCDD_CheckLetterRun(line + 3, n, 10, 'A'))))
        return ERROR_INVALID_DATA;
    *out = CcdAbsorbance{};
    out->channels = channels;
    out->summed = summed;
    // Each value fills its eight characters and each status is a digit: a
    // field garbled behind its first digits, or moved by a byte lost in front
    // of it, is no reading (the plain form has no sum to tell it).
    for (uint32_t k = 0; k < n; ++k) {
        const char* field = line + 3 + 10 * k;
        int32_t value = 0;
        uint32_t flag = 0;
        if (CCDD_ChannelDecimal(field + 1, 8, &value) || !CCDD_StatusDigit(field[9], &flag)) {
            *out = CcdAbsorbance{};
            return ERROR_INVALID_DATA;
        }
        out->value[k] = value;
        // Two bits a channel: flag 3 on the third channel (k = 2) sets 0x30.
        out->flags |= flag << (2 * k);
    }
    return 0;
}

int CCDD_DecodeSpectrumLine(const char* line, uint32_t length, CcdSpectrum* out, bool* badLine) {
    bool bad = false;
    const auto fail = [&](int r, bool counted) {
        bad = counted;
        if (badLine) *badLine = bad;
        return r;
    };
    if (badLine) *badLine = false;
    if (!line || !out || length <= 2) return kShort;
    const bool sz = std::memcmp(line, "SZs", 3) == 0;
    if (!sz && std::memcmp(line, "SAs", 3) != 0) return ERROR_INVALID_DATA;
    // The smallest line of each form with no points. The short form has 19 header characters, ':',
    // six sum digits and LF, which makes 27; the long form puts its LF at the earliest 15
    // characters after its 16-character header, which makes 32. From here on *out may be partly
    // filled even when the line is rejected.
    if (length < (sz ? 27u : 32u)) return kShort;
    out->shortForm = sz;
    out->state = -1;
    uint32_t hdr;
    bool ok;
    if (sz) {
        ok = line[3] == 'X' && line[7] == 'N' && line[11] == 'Z' && line[13] == 'I' && line[18] == ':';
        ok = ok && HexField(line + 4, 3, &out->first) && HexField(line + 8, 3, &out->count) &&
             HexField(line + 12, 1, &out->width) && HexField(line + 14, 4, &out->seq);
        // Each short point is read as three characters.
        ok = ok && out->width >= 3;
        out->step = 1;
        hdr = 19;
    } else {
        ok = line[3] == 'X' && line[7] == 'S' && line[9] == 'N' && line[13] == 'Z' && line[15] == ':';
        ok = ok && HexField(line + 4, 3, &out->first) && HexField(line + 8, 1, &out->step) &&
             HexField(line + 10, 3, &out->count) && HexField(line + 14, 1, &out->width);
        out->seq = 0;
        hdr = 16;
    }
    if (!ok) return fail(ERROR_INVALID_DATA, true);
    // Three and one hex digits bound this at 4095 * 15 = 61425, so it cannot overflow.
    const uint32_t nw = out->count * out->width;
    if (length < (sz ? 27u : 32u) + nw) return fail(kShort, false);
    const uint32_t p = hdr + nw;  // the ':' after the points
    bool shortTail = false;
    uint32_t lf;
    // Only the LF tells the tails apart. Reading at p + 7 is covered by the length test above,
    // since p + 7 is 26 + nw for the short form; the longer tails test the length again.
    if (sz && line[p + 7] == '\n') {
        shortTail = true;
        lf = p + 7;
    } else if (length > p + 17 && line[p + 17] == '\n') {
        lf = p + 17;
    } else if (length > p + 15 && line[p + 15] == '\n') {
        lf = p + 15;
    } else {
        return fail(ERROR_INVALID_DATA, true);
    }
    if (line[p] != ':') return fail(ERROR_INVALID_DATA, true);
    uint32_t sum = 0;
    if (!HexField(line + p + 1, 6, &sum) || sum != (ByteSum(line + hdr, nw) & 0xFFFFFF)) return fail(kBadSum, true);
    if (!shortTail) {
        uint32_t state = 0;
        if (!HexField(line + p + 7, 2, &state)) return fail(ERROR_INVALID_DATA, true);
        out->state = int(state);
    }
    out->consumed = lf + 1;
    // Points past the arrays are dropped, though the sum and the consumed length still cover them
    // all.
    out->stored = out->count < CCDD_SPECTRUM_POINTS ? out->count : CCDD_SPECTRUM_POINTS;
    for (uint32_t j = 0; j < out->stored; ++j) {
        const char* pt = line + hdr + j * out->width;
        out->x[j] = double(out->first + j * out->step);
        if (sz)
            DecodeShortPoint(pt, &out->y[j], &out->flag[j]);
        else
            DecodeLongPoint(pt, out->width, &out->y[j], &out->flag[j]);
    }
    return 0;
}

int CCDD_DecodeStatusLine(const char* line, uint32_t length, uint8_t record[CCDD_STATUS_RECORD]) {
    if (!line || !record || length < 104) return ERROR_INVALID_DATA;
    // After three prefix letters come 96 hex digits for the 48 bytes, the ':' at 99 and the sum at
    // 100 to 103.
    if (line[99] != ':' || !CCDD_CheckLineSum(line + 3, 96)) return ERROR_INVALID_DATA;
    // Must come before the hex conversion, which would refuse the 'R'.
    if (std::memcmp(line + 3, "ERR", 3) == 0) return 1;
    return CCDD_HexToBytes(line + 3, record, CCDD_STATUS_RECORD);
}

// The parsers check what a line holds; what they store on the device comes
// with the family's private record.
int CCDD_ParseAbsorbanceLine(DeviceContext* dev, const char* line, uint32_t length) {
    return CCDD_ParseAbsorbanceLineAt(dev, line, length, CLK_NowMs());
}

int CCDD_ParseAbsorbanceLineAt(DeviceContext* dev, const char* line, uint32_t length, double now) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const uint32_t model = dev->params && dev->paramCount > 0 ? dev->params[0].val.u : 0;
    CcdAbsorbance abs;
    const int channels = CCDD_ModelChannels(model);
    if (const int r = CCDD_DecodeAbsorbanceLine(line, length, channels, &abs)) return r;
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return 0;

    ++mp->absPacketCount;
    const double p = mp->samplePeriod;
    double t;
    if (mp->absSampleCount != 0 && std::fabs(now - mp->absSampleTime - p) <= kOnTimeMs) {
        // Time advances by the period, not to the clock, which removes jitter: with a last time of
        // 10000 and a period of 400, a line at 10550 is 150 off and gets 10400.
        t = mp->absSampleTime + p;
    } else if (mp->qozBoard && p > 0 && now - mp->autozeroTime >= p && now - mp->autozeroTime < kGapLimitMs) {
        // The board sends nothing while it zeroes; the chart keeps its pace
        // with zero points in the gap.
        const uint32_t m = uint32_t(std::lround((now - mp->autozeroTime) / p));
        for (int k = 0; k < channels; ++k)
            if (SignalEnabled(dev, k)) PushPoints(dev, MOLA_P_ABSORBANCE + k, m, mp->absSampleTime, p, 0);
        t = mp->absSampleTime + m * p;
        mp->absSampleCount += m;
        mp->autozeroTime = 0;
    } else {
        t = now;
        ParamRecord* sync = &dev->params[MOLA_P_SYNC];
        DRV_PutWord(sync, DRV_PeekWord(sync) + 1);
    }
    mp->absSampleTime = t;
    ++mp->absSampleCount;
    for (int k = 0; k < channels; ++k) {
        ParamRecord* rec = &dev->params[MOLA_P_ABSORBANCE + k];
        const double value = abs.value[k] * 0.01;
        DRV_PutReading(rec, value, t);
        DRV_PutStatus(rec, 0);
        if (SignalEnabled(dev, k)) PushPoints(dev, MOLA_P_ABSORBANCE + k, 1, t, 0, value);
    }
    mp->absFlags = abs.flags;
    return 0;
}

int CCDD_ParseSpectrumLine(DeviceContext* dev, const char* line, uint32_t length, uint32_t* consumed) {
    return CCDD_ParseSpectrumLineAt(dev, line, length, consumed, CLK_NowMs());
}

int CCDD_ParseSpectrumLineAt(DeviceContext* dev, const char* line, uint32_t length, uint32_t* consumed, double now) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // On the heap: as thread-local storage its 17 KB would be cleared, and
    // its pages touched, at the start of every thread of the program.
    static thread_local std::unique_ptr<CcdSpectrum> held;
    if (!held) held = std::make_unique<CcdSpectrum>();
    CcdSpectrum& spectrum = *held;
    bool bad = false;
    const int r = CCDD_DecodeSpectrumLine(line, length, &spectrum, &bad);
    MolaPrivate* mp = MOLA_Private(dev);
    if (r) {
        if (bad && mp) ++mp->badSpectrumLines;
        return r;
    }
    if (consumed) *consumed = spectrum.consumed;
    if (!mp) return 0;
    for (uint32_t j = 0; j < spectrum.stored; ++j) {
        mp->scanX[j] = spectrum.x[j];
        mp->scanY[j] = spectrum.y[j];
        mp->scanFlag[j] = spectrum.flag[j];
    }
    // A long line takes the next number itself, so only its timing can put it out of step.
    const uint32_t e = spectrum.shortForm ? spectrum.seq : mp->spectrumSeq + 1;
    // The short lines number their spectra in 16 bits; the long ones are
    // counted here, so only the low 16 bits of both are compared (a full
    // count would stop matching after 65535 spectra).
    const bool inStep = e != 0 && (e & 0xFFFF) == ((mp->spectrumSeq + 1) & 0xFFFF) &&
                        std::fabs(now - mp->spectrumTime - mp->samplePeriod) <= kOnTimeMs;
    if (inStep) {
        mp->spectrumTime += mp->samplePeriod;
    } else {
        mp->spectrumTime = now;
        ParamRecord* sync = &dev->params[MOLA_P_SYNC];
        DRV_PutWord(sync, DRV_PeekWord(sync) + 1);
    }
    ++mp->spectrumCount;
    mp->scanCount = int32_t(spectrum.stored);
    mp->spectrumSeq = e;
    // A short tail carries no state and leaves -1, so the last known state stays.
    if (spectrum.state >= 0) mp->deviceState = spectrum.state;
    return 0;
}
