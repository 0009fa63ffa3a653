/*
 * Writes the record's last selected plot either as tab-separated text or as a binary file of a
 * 256-byte head and one 32-bit word per sample. Both entry points find the plot, fill a CswHeader
 * from the record and pass it to an inner writer. Without a selected plot they go on with a count
 * of 0: the text file then holds its head lines only, and the raw export returns 0 without making
 * a file. The raw path derives range and rate classes from the data, interpolates onto that rate
 * and then encodes each value. Both writers open an ExportFile first and commit it last.
 */
#include "services/csw_export.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "foundation/arrays.h"
#include "foundation/numbers.h"
#include "foundation/text_conv.h"
#include "model/measured_data.h"
#include "platform/core/winerror.h"
#include "services/export_file.h"
#include "services/text_export.h"

namespace {

// The rate bounds sit just above 27.5 and 55 so that exactly those rates
// fall into the lower class.
const double kRate25Bound = std::nextafter(27.5, INFINITY);
const double kRate50Bound = std::nextafter(55.0, INFINITY);

// Each class maps to itself, so a value that was already snapped can be snapped again unchanged. A
// peak of 200 gives 1250; NaN fails both comparisons and gives 10000.
double SnapRange(double r) { return r <= 156 ? 156 : r <= 1250 ? 1250 : 10000; }
double SnapRate(double r) { return r <= 11 ? 10 : r <= kRate25Bound ? 25 : r <= kRate50Bound ? 50 : 100; }

// One wide text into a single-byte CP1252 field of at most limit bytes.
void ToCp1252(const wchar_t* text, size_t chars, char* out, size_t limit) {
    // Writes no terminator, so the caller has to supply a zeroed field. Characters are converted
    // one at a time so that one without a CP1252 form costs a single '?' and not the whole text.
    size_t n = 0;
    for (size_t i = 0; text && i < chars && text[i] && n < limit; ++i) {
        const wchar_t one[2] = {text[i], 0};
        char buf[16] = {};
        const int got = ICV_ConvertToBuffer(ICV_ENC_WIDE, "CP1252//TRANSLIT", one, sizeof one, buf, sizeof buf);
        const size_t len = got > 1 ? strnlen(buf, sizeof buf) : 0;
        if (len == 0) {
            out[n++] = '?';
            continue;
        }
        // A transliteration can be several bytes long; the limit may cut it in the middle.
        for (size_t k = 0; k < len && n < limit; ++k) out[n++] = buf[k];
    }
}

// Scans to the end so that the highest selected index wins; -1 means nothing is selected.
int LastSelectedPlot(const MeasData* md) {
    int found = -1;
    for (uint32_t i = 0; i < md->plotSet.plotCount; ++i)
        if (EXP_IsPlotSelected(md, i)) found = static_cast<int>(i);
    return found;
}

void FillHeader(const wchar_t* path, const MeasData* md, uint32_t count, const double* x, const double* y,
                CswHeader* h) {
    // The zeros end the 20 and 64 byte texts, whose arrays have one byte more than is filled.
    // pathPrefix has no such spare byte and must be read with a length limit.
    memset(h, 0, sizeof *h);
    ToCp1252(md->analysis.Analyst, 20, h->analyst, 20);
    ToCp1252(path, 8, h->pathPrefix, 8);
    ToCp1252(md->analysis.SampleID, 20, h->sampleId, 20);
    ToCp1252(md->analysis.Description, 64, h->sampleName, 64);
    h->injection = md->plotSet.inject.time;
    h->range = EXP_CswRangeClass(count, y);
    h->rate = EXP_CswRateClass(count, x);
    h->factor1 = 0;
    h->factor2 = 1;
    h->factor3 = 0;
    h->factor4 = 0;
}

void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetU32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Stores a length byte followed by the text without a terminator, taking up to limit + 1 bytes.
// Places the text does not fill keep what the caller put there, here zeros.
void PutText(uint8_t* lengthByte, const char* text, size_t limit) {
    const size_t len = strnlen(text, limit);
    *lengthByte = static_cast<uint8_t>(len);
    memcpy(lengthByte + 1, text, len);
}

// A sample is a 20-bit offset-binary value; out-of-range values are clamped
// instead of overflowing the 32-bit word.
uint32_t Sample(double y, double range) {
    if (std::isnan(y)) y = 0;
    // One unit is range / 2^19, and zero sits at 0x7FFFF. With range 156, y = 156 gives 524288 +
    // 524287 = 0xFFFFF, y = 0 gives 0x7FFFF and y = -156 gives 0.
    double v = std::trunc(y / (range * 1.9073486328125e-6) + 0.5);
    // The upper bound leaves room for the offset added below, so the sum ends at INT32_MAX at
    // most. Infinities are caught here too, before the integer cast.
    if (v > INT32_MAX - 0x7FFFF) v = INT32_MAX - 0x7FFFF;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<uint32_t>(static_cast<int64_t>(v) + 0x7FFFF);
}

}  // namespace

double EXP_CswRangeClass(uint32_t count, const double* y) {
    double maxAbs = 0;
    if (!UTL_MaxAbsDouble(count, y, &maxAbs)) return 1250;
    return SnapRange(maxAbs);
}

double EXP_CswRateClass(uint32_t count, const double* x) {
    // x is in minutes, so this is samples per second up to the last time: 12000 samples ending at
    // 10 min give 12000 / 600 = 20, class 25. The rate is taken from the end time, not from x[0].
    if (count > 1 && x && x[count - 1] > 0) return SnapRate(count / (x[count - 1] * 60.0));
    return 10;
}

int EXP_DoubleToReal48(double value, uint8_t out[8]) {
    memset(out, 0, 8);
    if (value == 0) return 0;
    const double mag = std::fabs(value);
    // Written as a negation so that NaN is refused as well. The upper bound keeps the exponent
    // byte at 127 + 128 = 255 or less.
    if (!(mag >= 1.0 && mag < std::ldexp(1.0, 127))) return 1;
    int e = 0;
    const double m = std::frexp(mag, &e);  // mag = m * 2^e, m in [0.5, 1)
    // The leading 1 is implied and 39 fraction bits remain, which leaves the top bit of out[5]
    // free for the sign. For 2.5, m is 0.625 and e is 2: out[0] is 130, the fraction 2^37 and
    // out[5] 0x20; for -2.5 out[5] is 0xA0.
    const auto fraction = static_cast<uint64_t>(std::ldexp(2.0 * m - 1.0, 39));
    out[0] = static_cast<uint8_t>(e + 128);
    for (int i = 0; i < 5; ++i) out[1 + i] = static_cast<uint8_t>(fraction >> (8 * i));
    if (value < 0) out[5] |= 0x80;
    return 0;
}

void EXP_WriteZeroBytes(uint32_t count, FILE* file) {
    static const char zeros[64] = {};
    while (file && count > 0) {
        const uint32_t n = count < sizeof zeros ? count : sizeof zeros;
        // A short write ends the loop without a result; the caller has to ask the stream for the
        // error.
        if (fwrite(zeros, 1, n, file) != n) return;
        count -= n;
    }
}

// whole-file test: services/csw_export_test.cpp CswExport.BothFilesReplaceALinkAtTheTarget through EXP_WriteCswText
int EXP_WriteCswTextFile(const wchar_t* path, const CswHeader* h, uint32_t count, const double* x, const double* y,
                         double interval) {
    if (!path || !h) return ERROR_INVALID_HANDLE;
    ExportFile out;
    if (int rc = out.Open(path, true)) return rc;
    FILE* f = out.fp();
    fprintf(f, "Analyst : %.20s\n", h->analyst);
    fprintf(f, "SampleID : %.20s\n", h->sampleId);
    fprintf(f, "Sample : %.64s\n", h->sampleName);
    const SYSTEMTIME& t = h->injection;
    fprintf(f, "Sample Injected : %d.%d.%d %d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
    fprintf(f, "Retention Unit : Seconds\n");
    fprintf(f, "Detector Unit : mV\n");
    fprintf(f, "Data Original : %s\n", EXP_Utf8(path, "?").c_str());
    const time_t now = time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    fprintf(f, "Converted : %d.%d.%d %d:%02d:%02d\n\n", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
            tm.tm_min, tm.tm_sec);
    if (count > 0 && x && y) {
        fprintf(f, "[Min.]\t[mV]\n");
        // With a positive interval the points lie on a grid from 0; otherwise, NaN included, the
        // samples are printed as they are.
        if (interval > 0) {
            UTL_ResampleLinear(count, x, y, 0.0, interval, EXP_PrintPairCallback, f);
        } else {
            for (uint32_t i = 0; i < count && !ferror(f); ++i) fprintf(f, "%.12f\t%.12f\n", x[i], y[i]);
        }
    }
    return out.Commit();
}

int EXP_WriteCswText(const wchar_t* path, const MeasData* md, int cLocale, double interval) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    // Has to stay alive until the writer returns, since the numbers are formatted in there.
    CNumericLocaleScope numbers(cLocale == 1);
    const int index = LastSelectedPlot(md);
    const PlotRecord* p = index >= 0 ? &md->plotSet.plots[index] : nullptr;
    const uint32_t count = p ? p->count : 0;
    CswHeader h;
    FillHeader(path, md, count, p ? p->x : nullptr, p ? p->y : nullptr, &h);
    return EXP_WriteCswTextFile(path, &h, count, p ? p->x : nullptr, p ? p->y : nullptr, interval);
}

// whole-file test: services/csw_export_test.cpp CswExport.BothFilesReplaceALinkAtTheTarget through EXP_WriteCswRaw
int EXP_WriteCswRawFile(const wchar_t* path, const CswHeader* h, uint32_t sampleCount, const double* samples) {
    if (!path || !h || (sampleCount && !samples)) return ERROR_INVALID_HANDLE;
    // Snapping again guarantees one of the three classes, which the equality tests for rangeCode
    // rely on.
    const double range = SnapRange(h->range);
    const double rate = SnapRate(h->rate);
    uint8_t head[256] = {};
    head[0] = 0x5A;
    head[1] = 0xA5;
    head[2] = 0x10;
    head[3] = 0x04;
    PutU32(head + 4, 0x100);
    head[8] = static_cast<uint8_t>(h->injection.wDay);
    head[9] = static_cast<uint8_t>(h->injection.wMonth);
    head[10] = static_cast<uint8_t>(h->injection.wYear);
    head[11] = 0x47;
    head[12] = static_cast<uint8_t>(h->injection.wSecond);
    head[13] = static_cast<uint8_t>(h->injection.wMinute);
    head[14] = static_cast<uint8_t>(h->injection.wHour);
    const int32_t rangeCode = range == 156 ? -100 : range == 1250 ? -1000 : -10000;
    PutU32(head + 16, static_cast<uint32_t>(rangeCode));
    PutU32(head + 26, static_cast<uint32_t>(static_cast<int32_t>(rate)));
    EXP_DoubleToReal48(h->factor1, head + 44);
    // The encoder clears eight bytes, so the call for offset 44 also zeroes 50 and 51. Factor 2
    // must therefore be encoded after factor 1.
    EXP_DoubleToReal48(h->factor2, head + 50);
    // Bytes 56..61 and 62..67 hold factors 4 and 3 in that order; the
    // encoder writes 8 bytes, so the later field goes first.
    uint8_t r48[8];
    EXP_DoubleToReal48(h->factor4, r48);
    memcpy(head + 56, r48, 6);
    EXP_DoubleToReal48(h->factor3, r48);
    memcpy(head + 62, r48, 6);
    memset(head + 68, 0, 59);
    // Each field starts right after the longest form of the one before: 127 + 1 + 20 = 148, 148 +
    // 1 + 8 = 157, 157 + 1 + 20 = 178. A longer limit would run into its neighbour.
    PutText(head + 127, h->analyst, 20);
    PutText(head + 148, h->pathPrefix, 8);
    PutText(head + 157, h->sampleId, 20);
    PutText(head + 178, h->sampleName, 64);
    // The last word is the negated sum of the 63 before it, so all 64 add up to 0 modulo 2^32. It
    // must be computed after every other head byte is set.
    uint32_t sum = 0;
    for (int i = 0; i < 63; ++i) sum += GetU32(head + 4 * i);
    PutU32(head + 252, 0u - sum);

    ExportFile out;
    if (int rc = out.Open(path, false)) return rc;
    FILE* f = out.fp();
    fwrite(head, 1, sizeof head, f);
    uint8_t block[4096];
    size_t used = 0;
    for (uint32_t i = 0; i < sampleCount && !ferror(f); ++i) {
        PutU32(block + used, Sample(samples[i], range));
        used += 4;
        // The block size is a multiple of 4, so used meets it exactly after 1024 samples.
        if (used == sizeof block) {
            fwrite(block, 1, used, f);
            used = 0;
        }
    }
    if (used) fwrite(block, 1, used, f);
    return out.Commit();
}

int EXP_WriteCswRawResampled(const wchar_t* path, const CswHeader* h, uint32_t count, const double* x,
                             const double* y) {
    if (!path || !h) return ERROR_INVALID_HANDLE;
    if (count == 0 || !x || !y) return 0;
    CswHeader header = *h;
    header.range = EXP_CswRangeClass(count, y);
    header.rate = EXP_CswRateClass(count, x);
    // The number of grid points: 5 minutes at 10 Hz give 10 * 60 * 5 = 3000. A NaN or negative
    // span fails the test below and nothing is written.
    const double span = header.rate * 60.0 * (x[count - 1] - x[0]);
    // A span too long for any file the format can describe is refused as
    // the allocation it would need.
    if (!(span > 1)) return 0;
    if (span >= 1073741823.0) return ERROR_OUTOFMEMORY;
    const auto n = static_cast<uint32_t>(std::trunc(span));
    if (n <= 1) return 0;
    std::vector<double> values;
    try {
        values.resize(n);
    } catch (...) {
        return ERROR_OUTOFMEMORY;
    }
    const double step = 1.0 / (header.rate * 60.0);
    // j moves only forward, as t grows with k, so the whole resampling is one pass over the
    // samples.
    uint32_t j = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const double t = x[0] + k * step;
        while (j < count && x[j] < t) ++j;
        // Rounding can carry t a hair past the last sample; the last segment is then used.
        if (j >= count) j = count - 1;
        if (j == 0) {
            values[k] = y[0];
        } else if (x[j] == x[j - 1]) {
            // The search leaves x[j - 1] < t <= x[j], so equal neighbours come up only after the
            // step back to the last sample. Their mean avoids a division by zero.
            values[k] = (y[j] + y[j - 1]) / 2;
        } else {
            values[k] = y[j - 1] + (y[j] - y[j - 1]) * (t - x[j - 1]) / (x[j] - x[j - 1]);
        }
    }
    return EXP_WriteCswRawFile(path, &header, n, values.data());
}

int EXP_WriteCswRaw(const wchar_t* path, const MeasData* md) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    const int index = LastSelectedPlot(md);
    const PlotRecord* p = index >= 0 ? &md->plotSet.plots[index] : nullptr;
    const uint32_t count = p ? p->count : 0;
    CswHeader h;
    FillHeader(path, md, count, p ? p->x : nullptr, p ? p->y : nullptr, &h);
    return EXP_WriteCswRawResampled(path, &h, count, p ? p->x : nullptr, p ? p->y : nullptr);
}
