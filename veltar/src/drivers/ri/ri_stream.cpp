// The reader thread of the CCD test devices and what a scan goes through on
// it: frames cut from the TCP stream, scan and auxiliary packets decoded,
// the samples taken from the play file when one is open, the time base kept
// on the device's counter and period, the DUNOK-RI edge evaluation, and the
// signal output with the record hook that both devices share.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/ri/ri.h"
#include "drivers/ri/ri_internal.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numerics.h"
#include "foundation/peak_fit.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// A frame is cut only once more than this many bytes follow its start.
constexpr size_t kMinHeld = 27;
// With no bytes received for this long, the reader ends the stream with ERROR_TIMEOUT.
constexpr double kSilenceMs = 10000;
constexpr double kStatisticsMs = 1500;
// A counter step above this restarts the time base.
constexpr uint32_t kResyncStep = 10;
// An end that the station caused itself leaves the records alone.
constexpr int kAborted = 1067;

// Filter lengths in scans, picked by the same entry as the time list built in BuildLists; each
// equals that list's milliseconds divided by 200, for example 2000 ms gives 10. The two must stay
// in step.
const uint32_t kSmoothing[7] = {1, 3, 5, 10, 20, 40, 80};
// Window lengths in samples. All are odd, so that a window has a middle sample with the same
// number of neighbours on each side.
const uint32_t kRegression[15] = {11, 21, 41, 61, 81, 101, 121, 161, 201, 241, 301, 401, 601, 801, 1001};

// One smoothing choice. Null weights stand for a plain window of n samples; otherwise weights must
// hold exactly n values, because BuildLists reads that many. A text, when given, replaces the
// generated one.
struct FilterRow {
    uint32_t n;
    const double* weights;
    const wchar_t* text;
};
const double k121[] = {1, 2, 1};
const double k13731[] = {1, 3, 7, 3, 1};
const double k1315[] = {1, 3, 7, 15, 7, 3, 1};
// The values follow exp(-k²/10) with k counted from the middle: k = 2 gives exp(-0.4) = 0.67032.
const double kGauss[] = {0.0074466, 0.0273237, 0.082085, 0.2018965, 0.4065697, 0.67032, 0.9048374, 1.0,
                         0.9048374, 0.67032, 0.4065697, 0.2018965, 0.082085, 0.0273237, 0.0074466};
// The position of a row is the value of the filter parameter, and the text list is built in the
// same order, so reordering rows changes what a stored setting means.
const FilterRow kFilters[21] = {{1, nullptr, nullptr},   {3, nullptr, nullptr},   {5, nullptr, nullptr},
                                {7, nullptr, nullptr},   {9, nullptr, nullptr},   {11, nullptr, nullptr},
                                {13, nullptr, nullptr},  {15, nullptr, nullptr},  {21, nullptr, nullptr},
                                {31, nullptr, nullptr},  {41, nullptr, nullptr},  {51, nullptr, nullptr},
                                {71, nullptr, nullptr},  {91, nullptr, nullptr},  {111, nullptr, nullptr},
                                {151, nullptr, nullptr}, {201, nullptr, nullptr}, {3, k121, nullptr},
                                {5, k13731, nullptr},    {7, k1315, nullptr},     {15, kGauss, L"15 gaus"}};

// Each list is a run of zero-terminated strings closed by one more zero. The buffers are filled
// once and then handed out by pointer, so they must not be written again.
wchar_t g_filterTexts[21 * 40];
wchar_t g_regressionTexts[15 * 16];
wchar_t g_timeTexts[7 * 14 + 1];
std::once_flag g_lists;

// Callers on different threads may ask for the lists at the same time; call_once lets one of them
// build while the others wait for the finished text.
void BuildLists() {
    std::call_once(g_lists, [] {
        wchar_t* at = g_filterTexts;
        for (const FilterRow& row : kFilters) {
            wchar_t text[40] = {};
            if (row.text) {
                PLT_swprintf(text, 40, L"%ls", row.text);
            } else if (row.weights) {
                PLT_swprintf(text, 40, L"%g", row.weights[0]);
                for (uint32_t i = 1; i < row.n; ++i) {
                    // The longer text is formed in a second buffer because the source and target
                    // of a formatted print may not overlap. The weights 1, 3, 7, 3, 1 grow step by
                    // step into "1-3-7-3-1".
                    wchar_t more[40];
                    PLT_swprintf(more, 40, L"%ls-%g", text, row.weights[i]);
                    std::wmemcpy(text, more, 40);
                }
            } else {
                PLT_swprintf(text, 40, L"%u", row.n);
            }
            const size_t len = std::wcslen(text);
            std::wmemcpy(at, text, len + 1);
            // Stepping over the terminator as well puts the next string directly behind it; the
            // zero written after the loop then makes the empty string that ends the list.
            at += len + 1;
        }
        *at = 0;
        at = g_regressionTexts;
        for (uint32_t w : kRegression) {
            // The text shows neighbours, middle, neighbours: a window of 21 gives half 10 and
            // "10-1-10".
            const uint32_t half = w / 2;
            const int len = PLT_swprintf(at, 16, L"%u-1-%u", half, half);
            at += len + 1;
        }
        *at = 0;
        const int ms[7] = {200, 600, 1000, 2000, 4000, 8000, 16000};
        DEV_MakeNumberList(g_timeTexts, 7, ms, 0.001);
    });
}

// A zero timeout makes this a poll that never holds up the reader; a null handle counts as not
// set.
bool IsSet(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// A one-point block into the queue of a signal the station measures.
void PushPoint(DeviceContext* dev, int signalIndex, ParamRecord* rec, double time, double value) {
    // A device without a signal table, an index beyond it or a disabled signal drops the point
    // silently.
    if (!dev->signals || signalIndex >= dev->signalCount || dev->signals[signalIndex].disabled) return;
    DataBlock block{};
    if (DEV_NewDataBlock(1, &block)) return;
    block.times[0] = time;
    block.values[0] = value;
    DataQueueUse use(rec);
    // Ownership passes to the queue only when the push returns 0. With no queue or a failed push
    // the block is still ours and has to be freed here.
    if (!use.queue() || DEV_PushDataBlock(use.queue(), &block)) DEV_FreeDataBlock(&block);
}

void PutCounters(DeviceContext* dev, ScanState* s, double now) {
    for (auto [index, word] : {std::pair{RI_TOTAL_SCANS, s->scans}, std::pair{RI_SYNC, s->resyncCount}}) {
        DRV_PutWord(&dev->params[index], word);
        DRV_PutTime(&dev->params[index], now);
    }
}

// The play file's next (or first) line in place of the device's samples.
void TakePlayLine(DeviceContext* dev, ScanState* s) {
    // Only the samples, their number and the x range are replaced. Counter and period stay those
    // of the device packet, so a played scan is still timed by the device.
    RiPlayFile& play = s->play;
    ScanPacket& p = s->packet;
    const bool peaks = RI_VariantOf(dev).kind == RiKind::Peaks;
    std::atomic_ref<int32_t> playing(play.playing);
    uint32_t count = 0;
    bool read = false;
    if (playing.load(std::memory_order_relaxed)) {
        if (peaks) {
            // The line limits are read afresh for each scan, and a limit of 0 or less means none.
            // With first 10 and last 20, a current line of 4 seeks forward to 10, and one of 21
            // goes back to 10, which makes the range loop.
            const auto first = static_cast<uint32_t>(std::atomic_ref<int32_t>(play.firstLine).load());
            const auto last = static_cast<uint32_t>(std::atomic_ref<int32_t>(play.lastLine).load());
            const auto current = static_cast<uint32_t>(play.current);
            if (static_cast<int32_t>(first) > 0 && current < first) VANTURI_PlaySeekLine(&play, static_cast<int>(first));
            if (static_cast<int32_t>(last) > 0 && static_cast<uint32_t>(play.current) > last)
                VANTURI_PlaySeekLine(&play, static_cast<int32_t>(first) > 0 ? static_cast<int>(first) : 0);
        }
        read = DUNOKRI_PlayReadLine(&play, RI_MAX_SAMPLES, &count, p.samples) == 1;
        // A failed read, such as at the end of the file, stops playing; the block below then goes
        // back to the start.
        if (!read) playing.store(0, std::memory_order_relaxed);
    }
    // While playing is off, this runs for each scan, so the first line is delivered again and
    // again. If even that cannot be read, the scan goes on with no samples.
    if (!read) {
        if (peaks)
            VANTURI_PlaySeekLine(&play, 0);
        else
            DUNOKRI_PlayRewind(&play);
        if (DUNOKRI_PlayReadLine(&play, RI_MAX_SAMPLES, &count, p.samples) != 1) count = 0;
    }
    p.n = count;
    p.xFrom = static_cast<float>(play.from);
    p.xTo = static_cast<float>(play.to);
}

// Finds the extent of an edge around its steepest sample and the centroid of the slope beyond
// threshold t. Returns 0, with the outputs untouched, when an array is missing or peak lies
// outside the n samples; each output pointer may be null.
template <bool Rising>
int Centroid(uint32_t n, const double* x, const double* slope, uint32_t peak, double t, uint32_t gap, int* lo,
             int* hi, double* centroid, double* meanSlope) {
    if (!x || !slope || n == 0 || peak >= n) return 0;
    // Both tests are strict, so a passing point has a weight above zero: its distance beyond the
    // threshold, not the slope itself.
    auto passes = [&](uint32_t k) { return Rising ? slope[k] > t : slope[k] < t; };
    auto weight = [&](uint32_t k) { return Rising ? slope[k] - t : t - slope[k]; };
    const int64_t p = peak, g = gap;
    int64_t low = p, high = p;
    // A later run of passing points wins the bound when it outweighs the
    // edge's own run: a double step is measured whole.
    for (int side = 0; side < 2; ++side) {
        // The side walked first sets low, the second sets high. With weights 5 and 3 in the edge's
        // own run main is 8; a later run of 4, 3, 2 adds up to 9 only at its third point, and
        // there the bound jumps to it.
        double main = 0, other = 0;
        bool first = true;
        // The walk begins at the peak itself, so its weight counts in main on both sides. The
        // first and last samples are not visited, and a bound can lie there only if the peak does.
        for (int64_t k = p; side == 0 ? k >= 1 : k <= static_cast<int64_t>(n) - 2; k += side == 0 ? -1 : 1) {
            const auto u = static_cast<uint32_t>(k);
            const bool far = side == 0 ? k + g < p : p + g < k;
            if (passes(u)) {
                if (first) {
                    main += weight(u);
                    (side == 0 ? low : high) = k;
                } else {
                    other += weight(u);
                    if (other > main) (side == 0 ? low : high) = k;
                }
            } else {
                // A failing point ends the edge's own run for good and clears the sum of a later
                // run, so separate later runs are not added together. The walk ends only at a
                // failing point more than gap samples from the peak.
                first = false;
                other = 0;
                if (far) break;
            }
        }
    }
    double w = 0, wx = 0, ws = 0;
    for (int64_t k = low; k <= high; ++k) {
        const auto u = static_cast<uint32_t>(k);
        // Between the bounds there may be a stretch that does not pass, when a later run won; it
        // must not pull on the centroid.
        if (!passes(u)) continue;
        w += weight(u);
        wx += weight(u) * x[u];
        ws += weight(u) * slope[u];
    }
    if (lo) *lo = static_cast<int>(low);
    if (hi) *hi = static_cast<int>(high);
    // If nothing passes, the weight is zero and the peak's own position and slope stand in, which
    // avoids dividing by zero.
    if (centroid) *centroid = w > 0 ? wx / w : x[peak];
    if (meanSlope) *meanSlope = w > 0 ? ws / w : slope[peak];
    return 1;
}

// A sum that carries its rounding error along (two-sum), so that a term
// subtracted when it leaves the window takes back all it brought: a tall
// peak moving through leaves nothing in the sums of the flat stretch after it.
struct CarriedSum {
    // hi is the running sum and lo collects the rounding error of each addition; read both through
    // Value.
    double hi = 0, lo = 0;
    void Add(double v) {
        const double sum = hi + v;
        const double back = sum - hi;
        // Algebraically this term is zero; it is exactly the part of the addition that rounding
        // lost. A compiler allowed to reorder floating-point arithmetic would remove it, and the
        // sums would drift again.
        lo += (hi - (sum - back)) + (v - back);
        hi = sum;
    }
    double Value() const { return hi + lo; }
};

// The least-squares line through the 2h + 1 points about every i from h to
// n - h - 1 (0 elsewhere and where all x are equal), with r² = SSreg /
// SStot, 1 when SStot is not above SSreg. Refitting each window costs 2h + 1
// points a sample, which at the scan rate kept the reader behind; the sums
// move with the window instead. Every h points they start afresh about the
// window's middle, a point that then stays inside the window, so the
// centred sums taken from them lose no more than a factor of the window's
// length to cancellation. Differing neighbours are counted so that a window
// without spread gets the exact answer instead of rounding residue.
void FitLocalLines(uint32_t n, uint32_t h, const double* x, const double* y, double* slope, double* intercept,
                   double* r2) {
    std::fill_n(slope, n, 0.0);
    std::fill_n(intercept, n, 0.0);
    std::fill_n(r2, n, 0.0);
    const uint32_t m = 2 * h + 1;
    // Too few samples for one window leave all three outputs at zero.
    if (n < m) return;
    double x0 = 0, y0 = 0;
    CarriedSum sx, sy, sxx, sxy, syy;
    int xSteps = 0, ySteps = 0;
    // The same products on the way in and out, so that they cancel.
    auto take = [&](uint32_t j, double sign) {
        const double dx = x[j] - x0, dy = y[j] - y0;
        sx.Add(sign * dx);
        sy.Add(sign * dy);
        sxx.Add(sign * (dx * dx));
        sxy.Add(sign * (dx * dy));
        syy.Add(sign * (dy * dy));
    };
    // Needs h of at least 1 because of the remainder below; RI_Preprocess passes no less than 5.
    for (uint32_t i = h; i + h < n; ++i) {
        // True at the first window and every h samples after it: with h = 5 the sums restart at i
        // = 5, 10, 15.
        if ((i - h) % h == 0) {
            x0 = x[i];
            y0 = y[i];
            sx = sy = sxx = sxy = syy = CarriedSum{};
            xSteps = ySteps = 0;
            for (uint32_t j = i - h; j <= i + h; ++j) take(j, 1);
            for (uint32_t j = i - h; j < i + h; ++j) {
                xSteps += x[j] != x[j + 1];
                ySteps += y[j] != y[j + 1];
            }
        } else {
            take(i - h - 1, -1);
            take(i + h, 1);
            // The window gains the pair at its right end and loses the pair at its left end. The
            // counts are whole numbers, so they reach exactly zero when all neighbours are equal,
            // which the floating-point sums need not do.
            xSteps += (x[i + h - 1] != x[i + h]) - (x[i - h - 1] != x[i - h]);
            ySteps += (y[i + h - 1] != y[i + h]) - (y[i - h - 1] != y[i - h]);
        }
        const double mx = sx.Value() / m, my = sy.Value() / m;
        const double cxx = sxx.Value() - sx.Value() * mx;
        // A window without spread in x has no line, so the zeros from the fill stay.
        if (xSteps == 0 || cxx == 0) continue;
        // A flat window has slope 0, already in place, so only its level and r² are written.
        if (ySteps == 0) {
            intercept[i] = y[i];
            r2[i] = 1;
            continue;
        }
        const double cxy = sxy.Value() - sx.Value() * my;
        const double cyy = syy.Value() - sy.Value() * my;
        const double k = cxy / cxx, ssReg = k * cxy;
        slope[i] = k;
        // The sums are relative to x0 and y0, so the means are shifted back before the intercept
        // is taken. With x0 = 100, y0 = 50, both shifted means 0 and k = 2, the intercept is 50 -
        // 200 = -150.
        intercept[i] = (y0 + my) - k * (x0 + mx);
        // The comparison also catches a residual that rounding has made slightly negative, so r²
        // does not exceed 1.
        r2[i] = cyy == 0 || !(cyy > ssReg) ? 1.0 : ssReg / cyy;
    }
}

}  // namespace

// ---- Tables ------------------------------------------------------------------------------------

const wchar_t* RI_FilterTexts() {
    // The list is built on first use; the returned pointer is static and must not be freed.
    BuildLists();
    return g_filterTexts;
}
const wchar_t* RI_RegressionTexts() {
    BuildLists();
    return g_regressionTexts;
}
const wchar_t* RI_TimeConstantTexts() {
    BuildLists();
    return g_timeTexts;
}

// Share of a new value that the output filter takes on per scan. Entry 0 gives 1, no filtering;
// entry 2 has n = 5 and gives 1 - exp(-0.2), about 0.18. An entry beyond the table uses the last
// one.
double RI_FilterFactor(uint32_t entry) {
    const uint32_t n = kSmoothing[std::min<uint32_t>(entry, 6)];
    return n <= 1 ? 1.0 : 1.0 - std::exp(-1.0 / n);
}

uint32_t RI_RegressionWindow(uint32_t entry) { return kRegression[std::min<uint32_t>(entry, 14)]; }

// Returns the window length and, if asked, the weights, null for a plain window. The pointer
// refers to the static table. Entries past the end fall back to the last row.
uint32_t RI_FilterRow(uint32_t entry, const double** weights) {
    const FilterRow& row = kFilters[std::min<uint32_t>(entry, 20)];
    if (weights) *weights = row.weights;
    return row.n;
}

// ---- Packets --------------------------------------------------------------------------------------

bool RI_DecodeScanPacket(const uint8_t* data, uint32_t len, ScanPacket* out) {
    // The 16 bytes are the four 32-bit header fields; a packet of just that size is accepted and
    // has no samples.
    if (!data || !out || len < 16) return false;
    out->counter = LoadLE32(data);
    out->period = LoadLEF32(data + 4);
    out->xFrom = LoadLEF32(data + 8);
    out->xTo = LoadLEF32(data + 12);
    // Whole floats after the header: 56 bytes give 56 / 4 - 4 = 10. A trailing part of a float is
    // ignored, and anything beyond the cap is cut off.
    out->n = std::min<uint32_t>(len / 4 - 4, RI_MAX_SAMPLES - 1);
    for (uint32_t i = 0; i < out->n; ++i) out->samples[i] = LoadLEF32(data + 16 + 4 * i);
    return true;
}

bool RI_DecodeAuxPacket(const uint8_t* data, uint32_t len, AuxPacket* out) {
    // Counter and period take 8 bytes, the four values 16.
    if (!data || !out || len < 24) return false;
    out->counter = LoadLE32(data);
    out->period = LoadLEF32(data + 4);
    for (int i = 0; i < 4; ++i) out->values[i] = LoadLEF32(data + 8 + 4 * i);
    return true;
}

// Replaces a value that would spoil later sums: NaN becomes 0 and returns 1, an infinity becomes
// plus or minus 1000000 and returns 3. A finite value is left alone and returns 0, as does a null
// pointer.
int DUNOKRI_CleanSample(double* value) {
    if (!value) return 0;
    if (std::isnan(*value)) {
        *value = 0;
        return 1;
    }
    if (std::isinf(*value)) {
        *value = *value > 0 ? 1000000.0 : -1000000.0;
        return 3;
    }
    return 0;
}

// ---- The reader -----------------------------------------------------------------------------------

size_t RI_CutFrames(DeviceContext* dev, uint8_t* buf, size_t held, double now, uint32_t* frames) {
    // Hands each complete frame in buf to the dispatcher, moves what is left to the front and
    // returns its length, at which the caller appends the next read. Without a device frames are
    // still cut and counted, but neither dispatched nor logged.
    const CommLink* link = dev ? &dev->link : nullptr;
    size_t pos = 0;
    while (pos < held) {
        const auto* e = static_cast<const uint8_t*>(std::memchr(buf + pos, RI_FRAME_START, held - pos));
        if (!e) break;
        const size_t at = static_cast<size_t>(e - buf);
        if (at != pos && link) {
            char text[32];
            PLT_snprintf(text, sizeof text, "_skip_%u", static_cast<unsigned>(at - pos));
            COM_LogLine(link, 0, nullptr, 0, nullptr, 0, text, -1);
        }
        // Bytes before the start mark are given up here, even when the frame behind them is not
        // complete yet.
        pos = at;
        const size_t left = held - at;
        if (left <= kMinHeld) break;
        // Past 65535 bytes the count would wrap to a frame "still arriving"
        // and stall a full buffer; no frame is that long.
        const int r = DLA_CheckFrame(e, static_cast<uint16_t>(std::min<size_t>(left, 0xFFFF)), RI_MAX_DATA);
        // The frame is still arriving: it stays in the buffer from its start mark on and is
        // checked again after the next read.
        if (r == 1) break;
        if (r == 0) {
            const uint16_t dataLen = LoadLE16(e + 4);
            if (frames) ++*frames;
            // The payload pointer leads into buf, whose contents move at the end of this function,
            // so a handler has to copy what it wants to keep.
            if (dev) DUNOKRI_DispatchFrame(dev, now, LoadLE16(e + 6), dataLen, e + 8);
            // A frame is 8 bytes up to the data, the data, and 4 bytes behind it: 100 data bytes
            // make 112.
            pos = at + dataLen + 12;
            continue;
        }
        if (link) COM_LogLine(link, 0, nullptr, 0, nullptr, 0, "_skip_1", -1);
        // The start byte was not the start of a frame. Moving on by just one byte keeps a real
        // start that lies inside the rejected stretch.
        pos = at + 1;
    }
    const size_t keep = held - std::min(pos, held);
    // Source and target can overlap, hence memmove.
    if (pos && keep) std::memmove(buf, buf + pos, keep);
    return keep;
}

DWORD DUNOKRI_ReaderThread(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!RI_HasTable(dev) || !dev->signals || DRV_StopAsked()) return 0;
    ScanState* s = RI_Scan(dev);
    if (!s) return 0;
    std::vector<uint8_t> buf(RI_RECEIVE_BUFFER);
    // Old bytes are thrown away before counting begins: a purge, a pause, then two reads whose
    // contents are ignored.
    COM_Purge(&dev->link);
    DRV_Sleep(DRV_Ms(50));
    for (int i = 0; i < 2; ++i) {
        uint32_t got = 0;
        COM_Read(&dev->link, buf.data(), static_cast<uint32_t>(buf.size()), &got);
    }
    const double start = CLK_NowMs();
    s->bytes = s->scans = s->auxPackets = 0;
    s->timeBase = s->auxTimeBase = start;
    s->lastCounter = s->auxLastCounter = 0;
    // Forces the first packet of each kind to set its own time base, whatever its counter says.
    s->resync = s->auxResync = 1;
    double lastStats = start, lastData = DRV_NowMs();
    uint32_t scansThen = 0, bytesThen = 0;
    size_t held = 0;
    int code = 0;
    for (;;) {
        // Checked on every round before the parameters are touched; without the table the thread
        // leaves at once and reports nothing.
        if (!RI_HasTable(dev)) return 0;
        if (DRV_WaitStop(1)) break;
        const double now = CLK_NowMs();
        uint32_t got = 0;
        // A full buffer skips the read, since there is no room to read into, and counts as a round
        // without data.
        const int r = held < buf.size()
                          ? COM_Read(&dev->link, buf.data() + held, static_cast<uint32_t>(buf.size() - held), &got)
                          : 0;
        if (r) {
            code = r;
            break;
        }
        if (got) {
            COM_LogLine(&dev->link, 0, nullptr, 0, buf.data() + held, got, "ra", -1);
            lastData = DRV_NowMs();
        } else if (DRV_NowMs() - lastData > DRV_Ms(kSilenceMs)) {
            code = ERROR_TIMEOUT;
            break;
        }
        s->bytes += got;
        held += got;
        if (held > kMinHeld) held = RI_CutFrames(dev, buf.data(), held, now, nullptr);
        if (now - lastStats >= kStatisticsMs) {
            const double elapsed = now - lastStats;
            // Rates come from differences since the last statistics: 300 scans in 1500 ms give 200
            // per second. The byte rate is published divided by 1000.
            s->scanRate = (s->scans - scansThen) * 1000.0 / elapsed;
            s->byteRate = (s->bytes - bytesThen) * 1000.0 / elapsed;
            DRV_PutReading(&dev->params[RI_FREQUENCY], s->scanRate, now);
            DRV_PutReading(&dev->params[RI_TRANSMIT], s->byteRate / 1000.0, now);
            lastStats = now;
            scansThen = s->scans;
            bytesThen = s->bytes;
        }
        PutCounters(dev, s, now);
        if (IsSet(DEV_GetHandleParam(&dev->params[RI_T_EVENTRST]))) {
            s->scans = 0;
            // Has to be cleared together with the scan count; otherwise the next unsigned
            // difference would wrap to a huge rate.
            scansThen = 0;
        }
    }
    if (RI_HasTable(dev) && code != kAborted) {
        // Room for every signal record plus the frequency record, which are reported together with
        // the end code.
        int records[RI_MAX_SIGNALS + 1];
        const int signals = RI_VariantOf(dev).signals;
        for (int k = 0; k < signals; ++k) records[k] = RI_SIGNAL + k;
        records[signals] = RI_FREQUENCY;
        DRV_StreamFailed(dev, records, signals + 1, static_cast<uint32_t>(code));
    }
    return 0;
}

// Commands other than these two are ignored without notice.
void DUNOKRI_DispatchFrame(DeviceContext* dev, double time, uint16_t command, uint32_t dataLen, const uint8_t* data) {
    if (command == RI_SCAN_PACKET)
        DUNOKRI_OnScanPacket(dev, time, dataLen, data);
    else if (command == RI_AUX_PACKET)
        DUNOKRI_OnAuxPacket(dev, time, dataLen, data);
}

void DUNOKRI_OnScanPacket(DeviceContext* dev, double time, uint32_t dataLen, const uint8_t* data) {
    ScanState* s = RI_Scan(dev);
    if (!s) return;
    ScanPacket& p = s->packet;
    // The packet is decoded even when a play file is open, because the time base below needs its
    // counter and period.
    if (!RI_DecodeScanPacket(data, dataLen, &p)) return;
    if (s->play.file) TakePlayLine(dev, s);
    const uint32_t n = p.n;
    const double from = p.xFrom, to = p.xTo;
    {
        // "Run record" takes the rate and the x range of the last scan.
        std::unique_lock<std::mutex> lock;
        if (s->scanLock) lock = std::unique_lock<std::mutex>(*s->scanLock);
        s->packetRate = p.period > 0 ? 1000.0 / p.period : 0;
        // Spreads the samples evenly with both ends included: 0 to 10 with n = 5 gives 0, 2.5, 5,
        // 7.5, 10. A single sample sits at the start, which also avoids dividing by n - 1 = 0.
        for (uint32_t i = 0; i < n; ++i) s->x[i] = n >= 2 ? from + i * (to - from) / (n - 1) : from;
    }
    // The scan that restarts the base carries its receive time; the next is
    // one period later, like any other (adding nothing after a restart would
    // give two scans one time).
    if (s->resync || p.counter - s->lastCounter > kResyncStep) {
        // The counter step is unsigned: a counter that falls back gives a huge step and restarts
        // the base, while a normal wrap from 0xFFFFFFFF to 0 is a step of 1 and does not.
        ++s->resyncCount;
        s->resync = 0;
        s->timeBase = time;
    }
    // The evaluation gets the base before it is advanced, so the scan is stamped with its own time
    // and not that of the next.
    RI_VariantOf(dev).evaluate(dev, s, s->timeBase, n, p.counter, p.samples);
    ++s->scans;
    s->lastCounter = p.counter;
    s->timeBase += p.period;
}

void DUNOKRI_OnAuxPacket(DeviceContext* dev, double time, uint32_t dataLen, const uint8_t* data) {
    ScanState* s = RI_Scan(dev);
    AuxPacket a;
    if (!s || !RI_DecodeAuxPacket(data, dataLen, &a)) return;
    s->packetRate = a.period > 0 ? 1000.0 / a.period : 0;
    if (s->auxResync || a.counter - s->auxLastCounter > kResyncStep) {
        s->auxResync = 0;
        s->auxTimeBase = time;
    }
    for (int i = 0; i < 4; ++i) s->aux[i] = a.values[i];
    const RiVariant& v = RI_VariantOf(dev);
    // Of the four values kept, the first two are published. Their queues follow the variant's
    // measured signals, so with 3 signals they take indexes 3 and 4.
    for (int j = 0; j < 2; ++j) {
        ParamRecord* rec = &dev->params[v.temperature + j];
        PushPoint(dev, v.signals + j, rec, s->auxTimeBase, s->aux[j]);
        DRV_PutReading(rec, s->aux[j], s->auxTimeBase);
        DRV_PutStatus(rec, 0);
    }
    ++s->auxPackets;
    s->auxTimeBase += a.period;
    s->auxLastCounter = a.counter;
}

// ---- Evaluation -------------------------------------------------------------------------------------

uint32_t RI_TakeSamples(ScanState* s, uint32_t n, const float* samples) {
    // Bounds the copy into the fixed arrays; callers must go on with the returned count, not the
    // one they passed.
    n = std::min<uint32_t>(n, RI_MAX_SAMPLES);
    std::unique_lock<std::mutex> lock;
    if (s->scanLock) lock = std::unique_lock<std::mutex>(*s->scanLock);
    for (uint32_t i = 0; i < n; ++i) {
        s->raw[i] = samples[i];
        // Cleaning happens here, before the other arrays are derived from raw, so a single NaN
        // cannot spread through the moving sums.
        DUNOKRI_CleanSample(&s->raw[i]);
    }
    s->n = n;
    return n;
}

void RI_Preprocess(DeviceContext* dev, ScanState* s, uint32_t n) {
    const bool flipY = Word(dev, RI_Y_AXIS) == 1;
    const bool reverse = Word(dev, RI_X_AXIS) == 1;
    double flip = 0;
    if (flipY && n) {
        double lo = 0, hi = 0;
        NUM_FindMinMax(n, s->raw, 0, nullptr, &lo, nullptr, &hi);
        // Subtracting from lo + hi mirrors the scan within its own range: with 100 and 900 the sum
        // is 1000, and 100 becomes 900 and the reverse.
        flip = std::round(static_cast<float>(lo + hi));
    }
    {
        std::unique_lock<std::mutex> lock;
        if (s->scanLock) lock = std::unique_lock<std::mutex>(*s->scanLock);
        // Only the order of the samples is reversed; the x positions stay ascending. With n = 5,
        // sample 0 lands at index 4.
        for (uint32_t i = 0; i < n; ++i) s->processed[reverse ? n - 1 - i : i] = flipY ? flip - s->raw[i] : s->raw[i];
        // The reference is subtracted after mirroring, so it has to be held in the same
        // orientation as processed.
        for (uint32_t i = 0; i < n; ++i) s->corrected[i] = s->processed[i] - s->reference[i];
    }
    if (Word(dev, RI_NORMALIZE) == 1 && n) {
        double lo = 0, hi = 0;
        if (NUM_FindMinMax(n, s->corrected, 0, nullptr, &lo, nullptr, &hi)) {
            // Keeps the middle 40 % of the range: from 0 to 100, values are clipped to 30 and 70.
            // This flattens both levels, so ripple there cannot pass for an edge.
            const double r = 0.3 * (hi - lo);
            for (uint32_t i = 0; i < n; ++i) s->corrected[i] = std::clamp(s->corrected[i], lo + r, hi - r);
        }
    }
    const double* weights = nullptr;
    const uint32_t window = RI_FilterRow(Word(dev, RI_FILTER), &weights);
    NUM_SmoothMovingAverage(n, s->corrected, s->smoothed, window, weights);
    // Half the window, never under 5. DUNOKRI_EvaluateScan works out the same h for the tangent,
    // so change both together.
    const uint32_t h = std::max<uint32_t>(RI_RegressionWindow(Word(dev, RI_REGRESSION)) / 2, 5);
    FitLocalLines(n, h, s->x, s->smoothed, s->slope, s->intercept, s->r2);
}

void RI_OutputSignals(DeviceContext* dev, ScanState* s, const double* raw, int count, double scanTime, uint32_t n,
                      uint32_t counter, const float* samples) {
    const double multiplier = DRV_PeekValue(&dev->params[RI_MULTIPLIER]);
    const double offset = DRV_PeekValue(&dev->params[RI_OFFSET]);
    {
        std::unique_lock<std::mutex> lock;
        if (s->filterLock) lock = std::unique_lock<std::mutex>(*s->filterLock);
        for (int k = 0; k < count; ++k) {
            s->rawSignal[k] = raw[k];
            // The zero is taken off before scaling: raw 12, zero 2, multiplier 3 and offset 1 give
            // 31.
            double v = offset + multiplier * (raw[k] - s->zero[k]);
            RiFilter& f = s->filter[k];
            // The first value is taken as it is, so the filter starts at the measured level
            // instead of climbing from its initial state.
            if (!f.started) {
                f.started = 1;
            } else {
                // Moves the last output by the share k towards the new value: from 10 towards 20
                // with k = 0.18 gives 11.8.
                v = f.last + (v - f.last) * f.k;
            }
            f.last = v;
            s->signal[k] = v;
        }
    }
    // Publishing is done after the filter lock is released, so the queues do not hold up others
    // who need it.
    for (int k = 0; k < count; ++k) PushPoint(dev, k, &dev->params[RI_SIGNAL + k], scanTime, s->signal[k]);
    for (int k = 0; k < count; ++k) {
        ParamRecord* rec = &dev->params[RI_SIGNAL + k];
        DRV_PutReading(rec, s->signal[k], scanTime);
        DRV_PutStatus(rec, 0);
    }
    RecordState* r = RI_Record(dev);
    if (!r) return;
    if (IsSet(r->runEvent)) {
        if (!n) return;
        uint32_t from = Word(dev, RI_RECORD_FROM), to = Word(dev, RI_RECORD_TO);
        // Limits beyond the scan are pulled to its last sample: 50 to 2000 with n = 1000 writes
        // samples 50 to 999, 950 in all. If the upper limit lies below the lower, a single sample
        // is written.
        if (from >= n) from = n - 1;
        if (to >= n) to = n - 1;
        // The record gets the samples as they came in, before cleaning, mirroring and smoothing.
        DUNOKRI_RecordWriteLine(r, std::max(from, to) - from + 1, counter, samples + from);
    } else if (r->ackEvent && !IsSet(r->ackEvent)) {
        // Set by the reader thread itself once it sees the run event off, so whoever waits for it
        // knows that this thread has passed its last record line. It is set only if not already
        // set.
        SetEvent(r->ackEvent);
    }
}

// For a falling edge the threshold is negative and points below it count; the results are those of
// Centroid.
int DUNOKRI_EdgeCentroidFalling(uint32_t n, const double* x, const double* slope, uint32_t peak, double threshold,
                                uint32_t gap, int* lo, int* hi, double* centroid, double* meanSlope) {
    return Centroid<false>(n, x, slope, peak, threshold, gap, lo, hi, centroid, meanSlope);
}

int DUNOKRI_EdgeCentroidRising(uint32_t n, const double* x, const double* slope, uint32_t peak, double threshold,
                               uint32_t gap, int* lo, int* hi, double* centroid, double* meanSlope) {
    return Centroid<true>(n, x, slope, peak, threshold, gap, lo, hi, centroid, meanSlope);
}

void DUNOKRI_EvaluateScan(DeviceContext* dev, ScanState* s, double scanTime, uint32_t n, uint32_t counter,
                          const float* samples) {
    if (!RI_HasTable(dev) || !s) return;
    n = RI_TakeSamples(s, n, samples);
    RI_Preprocess(dev, s, n);
    const bool rising = Word(dev, RI_EDGE) == 1;
    const bool upside = Word(dev, RI_Y_AXIS) == 1;
    // Used for all three results when no edge is found: n - 1 when the Y flip and the rising
    // choice agree, otherwise 0. An empty scan gives 0.
    const double fallback = upside == rising && n ? n - 1.0 : 0.0;
    const uint32_t h = std::max<uint32_t>(RI_RegressionWindow(Word(dev, RI_REGRESSION)) / 2, 5);
    double ext = 0;
    const int p = rising ? NUM_FindMax(n, s->slope, 0, &ext) : NUM_FindMin(n, s->slope, 0, &ext);
    // A steepest slope of 0.5 or less in size is not taken for an edge. Slopes within h samples of
    // either end are zero, so no edge is found there.
    const bool found = p >= 0 && (rising ? ext > 0.5 : ext < -0.5);
    double a = fallback, b = fallback, c = fallback;
    std::fill(std::begin(s->tangent), std::end(s->tangent), 0.0);
    std::fill(std::begin(s->centroidRegion), std::end(s->centroidRegion), 0.0);
    std::fill(std::begin(s->sigmoidRegion), std::end(s->sigmoidRegion), 0.0);
    s->sigmoidPoints = 0;
    s->edgeValue = s->meanSlope = s->sigmoidValue = 0;
    // The flags start out raised and are lowered one by one as each result succeeds, so a partial
    // failure leaves the right ones set.
    s->edgeNotFound = s->centroidNotComputed = s->sigmoidNotFitted = 1;
    if (found) {
        const auto u = static_cast<uint32_t>(p);
        a = s->x[u];
        s->edgeValue = s->smoothed[u];
        s->edgeNotFound = 0;
        const uint32_t left = u >= h ? u - h : 0, right = std::min(u + h, n - 1);
        s->tangent[0] = s->x[left];
        s->tangent[1] = s->x[right];
        // Both ends of the drawn tangent come from the line fitted around the peak, so it spans
        // the fit window.
        s->tangent[2] = s->slope[u] * s->tangent[0] + s->intercept[u];
        s->tangent[3] = s->slope[u] * s->tangent[1] + s->intercept[u];
        int lo = p, hi = p;
        const auto centroid = rising ? DUNOKRI_EdgeCentroidRising : DUNOKRI_EdgeCentroidFalling;
        // Half the extreme serves as threshold for both directions: a falling edge of -8 uses -4.
        // On failure b keeps the fallback.
        if (centroid(n, s->x, s->slope, u, ext / 2, 200, &lo, &hi, &b, &s->meanSlope)) {
            s->centroidRegion[0] = s->x[lo];
            s->centroidRegion[1] = s->x[hi];
            s->centroidRegion[2] = s->slope[lo];
            s->centroidRegion[3] = s->slope[hi];
            s->centroidNotComputed = 0;
        }
        const double pass = 0.3 * ext;
        auto passes = [&](int64_t k) { return rising ? s->slope[k] > pass : s->slope[k] < pass; };
        // Each walk stops on the first sample that fails, so the range for the fit includes one
        // sample beyond the edge on each side, unless the scan ends first.
        int64_t d = p, e = p;
        while (d >= 0 && passes(d)) --d;
        while (e <= static_cast<int64_t>(n) - 1 && passes(e)) ++e;
        d = std::max<int64_t>(d, 0);
        e = std::min<int64_t>(e, n - 1);
        const auto m = static_cast<uint32_t>(e - d + 1);
        double lowest = 0, highest = 0;
        NUM_FindMinMax(m, s->smoothed + d, 0, nullptr, &lowest, nullptr, &highest);
        // Negative for a falling edge, so that the starting amplitude already has the right
        // direction.
        const double amplitude = rising ? highest - lowest : lowest - highest;
        double p0 = 0, p1 = 0, fa = 0, fb = 0;
        // The starting values put the middle of the curve on the steepest sample, since -p1 / p0 =
        // 0.04 x / 0.04 = x. A fit with p0 = 0 has no middle and is refused.
        if (NUM_FitSigmoid(m, s->x + d, s->smoothed + d, 0.04, -0.04 * s->x[u], amplitude, &p0, &p1, &fa, &fb) &&
            p0 != 0) {
            // Here the exponent is zero, so the curve stands halfway, at fa / 2 + fb.
            c = -p1 / p0;
            s->sigmoidValue = fa / (1 + std::exp(-(p1 + p0 * c))) + fb;
            for (uint32_t i = 0; i < m; ++i) {
                const double xi = s->x[d + i];
                s->sigmoidX[i] = xi;
                s->sigmoidY[i] = fa / (1 + std::exp(-(p0 * xi + p1))) + fb;
            }
            s->sigmoidPoints = m;
            s->sigmoidNotFitted = 0;
        }
        // The region is stored even if the fit failed, so the stretch that was tried can still be
        // seen.
        s->sigmoidRegion[0] = s->x[d];
        s->sigmoidRegion[1] = s->x[e];
        s->sigmoidRegion[2] = s->slope[d];
        s->sigmoidRegion[3] = s->slope[e];
    }
    // The order fixes the signal numbers: steepest slope, centroid, sigmoid middle. Output also
    // runs when no edge was found, so the fallback values pass through scaling and filter like
    // measured ones.
    const double raw[3] = {a, b, c};
    RI_OutputSignals(dev, s, raw, 3, scanTime, n, counter, samples);
}
