// DUNOK-CCD, the maker's CCD test unit behind a LAN module or on a serial
// line. It has no command set: "1234" wakes it, then it streams one frame-A
// scan frame per CCD scan. The receive thread cuts the frames out, smooths
// each scan with the chosen kernel, samples eight channels and a windowed
// mean out of it into nine signals, keeps the whole scan for the scan window
// and appends it to a record file while recording is on.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/com_enum.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/numerics.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

constexpr uint32_t kJoinMs = 5000;
constexpr double kProbeMs = 10000;      // a rule: how long the unit may take to stream
constexpr double kProbePassMs = 200;    // a rule
constexpr double kRateMs = 1500;        // a rule: the span of the rates
constexpr uint32_t kProbeBuffer = 65560;
constexpr size_t kLeastFrame = 28;      // header, the four scan words and the CRC
constexpr uint32_t kJump = 10;          // a counter step above this resynchronises
constexpr int kLoggedFrames = 3;
// The longest the receive thread sleeps in a read: how soon it sees the stop
// event, and its rates and counts move on, while the unit is silent. Longer
// than the gap between two scans of a streaming unit (50 ms at 20 a second),
// so that a stream never wakes the thread for nothing between its frames.
constexpr uint32_t kReadWaitMs = 200;
constexpr uint32_t kEmphasis = 0x1;     // the panels' style of a record (devices/ui)
constexpr int kPanelScanButton = 5101;
// Text records keep wide characters: the stored sizes count characters.
constexpr uint32_t kUnitBytes = 10 * sizeof(wchar_t);
constexpr uint32_t kCommandBytes = 512 * sizeof(wchar_t);

constexpr DeviceInfo kInfo = {.id = L"DUNOK-CCD",
                              .version = L"1.5",
                              .title = L"Not specified",
                              .description = L"",
                              .maker = L"Tavo",
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 1000,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 230400, .inQueue = 32768, .outQueue = 1024},
                            .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500}};
constexpr uint32_t kMoreBauds[] = {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600,
                                   1000000, 1500000, 3000000, 3500000};

const double kBinomial3[] = {1, 2, 1};
const double kBinomial5[] = {1, 3, 7, 3, 1};
const double kBinomial7[] = {1, 3, 7, 15, 7, 3, 1};
const double kGauss15[] = {0.0074466, 0.0273237, 0.082085, 0.2018965, 0.4065697, 0.67032, 0.9048374, 1.0,
                           0.9048374, 0.67032,   0.4065697, 0.2018965, 0.082085,  0.0273237, 0.0074466};
struct FilterRow {
    uint32_t width;
    const double* weights;
    const wchar_t* text;
};
const FilterRow kFilters[DUNOKCCD_FILTERS + 1] = {
    {1, nullptr, nullptr},         {3, nullptr, nullptr},  {5, nullptr, nullptr},  {7, nullptr, nullptr},
    {9, nullptr, nullptr},         {11, nullptr, nullptr}, {13, nullptr, nullptr}, {15, nullptr, nullptr},
    {3, kBinomial3, nullptr},      {5, kBinomial5, nullptr}, {7, kBinomial7, nullptr},
    {15, kGauss15, L"15 gaus"},    {0, nullptr, nullptr},
};

constexpr uint32_t kRecorded = DPF_RECORDED;
constexpr uint32_t kIndexFlags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM;
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4);

DRV_ParamRow Index(const wchar_t* suffix, double value) {
    return {.name = L"CCD index", .flags = kIndexFlags, .type = DVT_UINT, .value = value, .suffix = suffix};
}
DRV_ParamRow Signal(const wchar_t* suffix, bool off) {
    return {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = kSignalFlags | (off ? DPF_SIGNALOFF : 0u),
            .type = DVT_DOUBLE, .style = kEmphasis, .suffix = suffix};
}

struct State {
    DRV_Stream reader;
    HANDLE resetEvent;
    // The scan block is written whole under it and copied whole under it.
    // A copy of the device's settings reads the block without it, word by
    // word: the thread stores each word whole (DRV_Publish).
    std::mutex scanLock;
    // The recording's events and lock were made by this device's init. A
    // copy of the settings copies the block's bytes, never this word.
    bool ownsRecording;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
constexpr DRV_StreamRecords kShown = {DUNOKCCD_T_EVENT, DUNOKCCD_T_THREAD};

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= DUNOKCCD_PARAM_COUNT; }

DunokScanState* ScanBlock(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    ParamRecord& r = dev->params[DUNOKCCD_T_SCAN];
    return r.val.blob.data && r.val.blob.len >= sizeof(DunokScanState) ? static_cast<DunokScanState*>(r.val.blob.data)
                                                                        : nullptr;
}

uint16_t DataLen(const uint8_t* frame) { return LoadLE16(frame + 4); }

// ---- The receive thread ----------------------------------------------------------------------

// The sample positions a scan frame spreads from its first to its last x.
void FillRamp(const DunokFrame& f, double* x) {
    const double step = f.count > 1 ? (static_cast<double>(f.x1) - f.x0) / (f.count - 1) : 0.0;
    for (uint32_t i = 0; i < f.count; ++i) x[i] = f.x0 + i * step;
}

// The positions the thread last wrote into the scan block. A unit sends the
// same range scan after scan, so they are written again only when the range
// or the count changes (or the block no longer holds them).
struct Ramp {
    bool written = false;
    float x0 = 0, x1 = 0;
    uint32_t count = 0;
    double first = 0, last = 0;  // as written
    bool HeldBy(const DunokScanState& s, const DunokFrame& f) const {
        // Compared as bits, so that a NaN range is known again too.
        const auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        return written && f.count == count && same(f.x0, x0) && same(f.x1, x1) &&
               (count == 0 || (same(s.x[0], first) && same(s.x[count - 1], last)));
    }
    void Write(DunokScanState& s, const DunokFrame& f, double* scratch) {
        FillRamp(f, scratch);
        DRV_Publish(s.x, scratch, f.count);
        *this = Ramp{true, f.x0, f.x1, f.count, f.count ? scratch[0] : 0, f.count ? scratch[f.count - 1] : 0};
    }
};

// What one pass hands each frame it cuts out.
struct Pass {
    DeviceContext* dev;
    double readTime;
    DunokTiming* timing;
    int* toLog;
    uint32_t* scans;
    Ramp* ramp;
    std::vector<double>* raw;
    std::vector<double>* received;
    std::vector<double>* filtered;
    std::vector<double>* x;
    double channel[DUNOKCCD_CHANNELS];
    uint32_t outOfRange[DUNOKCCD_CHANNELS];
    bool any;
};

long CheckAt(const uint8_t* bytes, size_t n, void*) { return DUNOKCCD_CheckFrame(bytes, n); }
const uint8_t kStart = 0xE1;
const DRV_FrameRule kRule = {&kStart, 1, CheckAt, nullptr, 0};

void OnScan(const uint8_t* frame, size_t n, void* context) {
    Pass& p = *static_cast<Pass*>(context);
    DeviceContext* dev = p.dev;
    ParamRecord* params = dev->params;
    if (*p.toLog > 0) {
        COM_LogLine(&dev->link, 0, nullptr, 0, frame, static_cast<uint32_t>(n), "r", -1);
        --*p.toLog;
    }
    DunokFrame f{};
    // The samples as received only go to a record file: decoded only while
    // one is written.
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    double* received = CCDT_RecWanted(rec) ? p.received->data() : nullptr;
    const DunokFilter filter = DUNOKCCD_Filter(DRV_PeekWord(&params[DUNOKCCD_FILTER]));
    uint32_t index[DUNOKCCD_CHANNELS];
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i)
        index[i] = DRV_PeekWord(&params[i < 8 ? DUNOKCCD_INDEX_A + i : DUNOKCCD_MATH_INDEX]);
    const uint32_t radius = DRV_PeekWord(&params[DUNOKCCD_MATH_RADIUS]);
    // The scan is decoded and smoothed in the thread's own arrays, then
    // stored into the block the scan window copies, under its lock, word by
    // word (see DRV_Publish): a copy of the settings reads the block meanwhile,
    // and the decoding and smoothing write it as plain arrays.
    const uint32_t count = DUNOKCCD_DecodeScan(frame, n, &f, nullptr, p.raw->data(), received);
    const double stamp = DUNOKCCD_ScanTime(*p.timing, f.counter, f.period, p.readTime);
    if (count) NUM_SmoothMovingAverage(count, p.raw->data(), p.filtered->data(), filter.width, filter.weights);
    DUNOKCCD_Channels(p.filtered->data(), count, index, radius, p.channel, p.outOfRange);
    if (DunokScanState* s = ScanBlock(dev)) {
        std::lock_guard<std::mutex> lock(StateOf(dev)->scanLock);
        DRV_Publish(s->raw, p.raw->data(), count);
        DRV_Publish(s->filtered, p.filtered->data(), count);
        DRV_Publish(s->sampleRate, f.period > 0 ? 1000.0 / f.period : 0);
        DRV_Publish(s->count, count);
        if (!p.ramp->HeldBy(*s, f)) p.ramp->Write(*s, f, p.x->data());
        DRV_Publish(s->channel, p.channel, DUNOKCCD_CHANNELS);
        DRV_Publish(s->outOfRange, p.outOfRange, DUNOKCCD_CHANNELS);
        DRV_Publish(s->resyncs, p.timing->resyncs);
    }
    for (int i = 0; i < DUNOKCCD_CHANNELS && i < dev->signalCount; ++i) {
        if (dev->signals[i].disabled) continue;
        DataBlock b{};
        if (DEV_NewDataBlock(1, &b) != 0) continue;
        b.times[0] = stamp;
        b.values[0] = p.channel[i];
        DataQueueUse use(&params[DUNOKCCD_SIGNAL_A + i]);
        if (!use.queue() || DEV_PushDataBlock(use.queue(), &b) != 0) DEV_FreeDataBlock(&b);
    }
    CCDT_RecOnScan(rec, kDunokRecordKind, count, f.counter, received);
    ++*p.scans;
    p.any = true;
}

// A full buffer without a whole frame makes no progress: what lies before
// the next start byte after the first one goes (all of it when none).
size_t DropStall(uint8_t* buf, size_t held) {
    const auto* next = held > 1 ? static_cast<const uint8_t*>(std::memchr(buf + 1, kStart, held - 1)) : nullptr;
    if (!next) return 0;
    const size_t from = static_cast<size_t>(next - buf);
    std::memmove(buf, buf + from, held - from);
    return held - from;
}

// How many more bytes the held ones need before a pass can take a frame:
// the rest of the frame whose header they begin with, else enough for the
// shortest one. The thread sleeps in the read until then (a scan of 8185
// samples is 32768 bytes: reading it as it trickles in cost a thousand
// wake-ups a second).
uint32_t StillNeeded(const uint8_t* held, size_t n) {
    size_t whole = kLeastFrame;
    if (n >= 6 && held[0] == kStart && held[1] == 0x98) {
        const size_t dataLen = DataLen(held);
        if (dataLen >= 16 && dataLen + 12 <= DUNOKCCD_BUFFER) whole = dataLen + 12;
    }
    return whole > n ? static_cast<uint32_t>(whole - n) : 1;
}

DWORD Receive(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!HasTable(dev) || !dev->signals || dev->signalCount < DUNOKCCD_CHANNELS || DRV_StopAsked()) return 0;
    State* st = StateOf(dev);
    std::vector<uint8_t> buffer(DUNOKCCD_BUFFER);
    std::vector<double> raw(DUNOKCCD_MAX_SAMPLES), received(DUNOKCCD_MAX_SAMPLES),
        filtered(DUNOKCCD_MAX_SAMPLES), x(DUNOKCCD_MAX_SAMPLES);
    COM_Purge(&dev->link);
    DRV_Sleep(DRV_Ms(50));
    for (int i = 0; i < 2; ++i) {
        uint32_t dropped = 0;
        COM_Read(&dev->link, buffer.data(), DUNOKCCD_BUFFER, &dropped);
    }
    double rateRef = DRV_NowMs();
    int toLog = kLoggedFrames;
    DunokTiming timing;
    uint32_t scans = 0, scanRef = 0;
    uint64_t bytes = 0, byteRef = 0;
    size_t held = 0;
    int result = 0;
    Ramp ramp;
    Pass pass{dev, 0, &timing, &toLog, &scans, &ramp, &raw, &received, &filtered, &x, {}, {}, false};
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) {
        pass.channel[i] = DUNOKCCD_OUT_OF_RANGE;
        pass.outOfRange[i] = 1;
    }
    for (;;) {
        if (!HasTable(dev)) return 0;
        if (DRV_StopAsked()) break;
        ParamRecord* p = dev->params;
        uint32_t got = 0;
        const auto room = static_cast<uint32_t>(buffer.size() - held);
        const int r = COM_ReadAtLeast(&dev->link, buffer.data() + held, room, StillNeeded(buffer.data(), held), &got,
                                      kReadWaitMs);
        const double readTime = CLK_NowMs();
        if (r && r != ERROR_TIMEOUT) {
            result = r;
            break;
        }
        held += got;
        bytes += got;
        if (held >= kLeastFrame) {
            pass.readTime = readTime;
            held = DRV_ScanHeld(kRule, buffer.data(), held, OnScan, &pass);
            if (held == buffer.size()) held = DropStall(buffer.data(), held);
            for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) {
                DRV_PutReading(&p[DUNOKCCD_SIGNAL_A + i], pass.channel[i], readTime);
                DRV_PutStatus(&p[DUNOKCCD_SIGNAL_A + i], pass.outOfRange[i]);
            }
            if (DunokScanState* s = ScanBlock(dev)) {
                std::lock_guard<std::mutex> lock(st->scanLock);
                DRV_Publish(s->scans, scans);
            }
        }
        const double now = DRV_NowMs();
        if (now - rateRef >= DRV_Ms(kRateMs)) {
            const double elapsed = now - rateRef;
            const double scanRate = (scans - scanRef) * 1000.0 / elapsed;
            const double byteRate = static_cast<double>(bytes - byteRef) * 1000.0 / elapsed;
            if (DunokScanState* s = ScanBlock(dev)) {
                std::lock_guard<std::mutex> lock(st->scanLock);
                DRV_Publish(s->scanRate, scanRate);
                DRV_Publish(s->byteRate, byteRate);
            }
            DRV_PutReading(&p[DUNOKCCD_FREQUENCY], scanRate, readTime);
            DRV_PutReading(&p[DUNOKCCD_TRANSMIT], byteRate / 1000.0, readTime);
            scanRef = scans;
            byteRef = bytes;
            rateRef = now;
        }
        DRV_PutWord(&p[DUNOKCCD_TOTAL_SCANS], scans);
        DRV_PutTime(&p[DUNOKCCD_TOTAL_SCANS], readTime);
        DRV_PutWord(&p[DUNOKCCD_SYNC], timing.resyncs);
        DRV_PutTime(&p[DUNOKCCD_SYNC], readTime);
        if (st->resetEvent && WaitForSingleObject(st->resetEvent, 0) == WAIT_OBJECT_0) {
            scans = 0;
            scanRef = 0;
        }
    }
    // Whatever ended the loop but a cancelled read, the framework is told the
    // device is gone: a stopped unit streams on unheard.
    if (result != ERROR_PROCESS_ABORTED && HasTable(dev)) {
        const int records[] = {DUNOKCCD_SIGNAL_A, DUNOKCCD_SIGNAL_A + 1, DUNOKCCD_SIGNAL_A + 2, DUNOKCCD_SIGNAL_A + 3,
                               DUNOKCCD_FREQUENCY};
        DRV_StreamFailed(dev, records, 5, static_cast<uint32_t>(result));
    }
    return 0;
}

int StartReceive(DeviceContext* dev) { return DRV_StreamStart(dev, &StateOf(dev)->reader, Receive, kShown); }

void CloseHandleField(HANDLE* h) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
}

}  // namespace

// ---- Frames and scans ------------------------------------------------------------------------

long DUNOKCCD_CheckFrame(const uint8_t* bytes, size_t n) {
    if (!bytes || n == 0) return DRV_FRAME_BAD;
    if (bytes[0] != 0xE1) return DRV_FRAME_BAD;
    if (n >= 2 && bytes[1] != 0x98) return DRV_FRAME_BAD;
    if (n < kLeastFrame) return DRV_FRAME_MORE;
    const uint32_t dataLen = DataLen(bytes);
    // Fewer than the four scan words is no scan; a frame longer than the
    // receive buffer could never complete.
    if (dataLen < 16 || dataLen + 12 > DUNOKCCD_BUFFER) return DRV_FRAME_BAD;
    if (n < 12 + dataLen) return DRV_FRAME_MORE;
    if (DLA_Crc(bytes, static_cast<int>(8 + dataLen)) != LoadLE32(bytes + 8 + dataLen)) return DRV_FRAME_BAD;
    return static_cast<long>(12 + dataLen);
}

double DUNOKCCD_SanitizeSample(float sample) {
    // Selects rather than branches: the decoding loop stays one vector loop.
    const double bound = std::copysign(1000000.0, sample);
    return std::isnan(sample) ? 0.0 : std::isinf(sample) ? bound : static_cast<double>(sample);
}

uint32_t DUNOKCCD_DecodeScan(const uint8_t* frame, size_t n, DunokFrame* out, double* x, double* raw,
                             double* received) {
    DunokFrame f{};
    if (!frame || n < kLeastFrame) {
        if (out) *out = f;
        return 0;
    }
    const uint32_t dataLen = std::min<uint32_t>(DataLen(frame), static_cast<uint32_t>(n - 12));
    f.cmd = LoadLE16(frame + 6);
    f.counter = LoadLE32(frame + 8);
    f.period = LoadLEF32(frame + 12);
    f.x0 = LoadLEF32(frame + 16);
    f.x1 = LoadLEF32(frame + 20);
    f.count = std::min<uint32_t>(dataLen >= 16 ? dataLen / 4 - 4 : 0, DUNOKCCD_MAX_SAMPLES - 1);
    // One plain loop per output, no test per sample but the sanitising
    // itself, so that each loop runs over whole vectors (8185 samples twenty
    // times a second).
    const uint8_t* samples = frame + 24;
    if (x) FillRamp(f, x);
    if (received)
        for (uint32_t i = 0; i < f.count; ++i) received[i] = LoadLEF32(samples + 4 * i);
    if (raw)
        for (uint32_t i = 0; i < f.count; ++i) raw[i] = DUNOKCCD_SanitizeSample(LoadLEF32(samples + 4 * i));
    if (out) *out = f;
    return f.count;
}

DunokFilter DUNOKCCD_Filter(uint32_t row) {
    // A stored row beyond the table smooths with its last kernel.
    const FilterRow& r = kFilters[std::min<uint32_t>(row, DUNOKCCD_FILTERS - 1)];
    return {r.width, r.weights};
}

const wchar_t* DUNOKCCD_BuildFilterList() {
    static const std::wstring list = [] {
        std::wstring l;
        for (const FilterRow* r = kFilters; r->width; ++r) {
            wchar_t item[128] = {};
            if (r->text) {
                UTL_CopyTextW(item, 128, r->text);
            } else if (r->weights) {
                PLT_swprintf(item, 128, L"%g", r->weights[0]);
                for (uint32_t k = 1; k < r->width; ++k) {
                    wchar_t next[128];
                    PLT_swprintf(next, 128, L"%ls-%g", item, r->weights[k]);
                    UTL_CopyTextW(item, 128, next);
                }
            } else {
                PLT_swprintf(item, 128, L"%u", r->width);
            }
            l += item;
            l += L'\0';
        }
        l += L'\0';
        return l;
    }();
    return list.c_str();
}

void DUNOKCCD_Channels(const double* filtered, uint32_t count, const uint32_t index[DUNOKCCD_CHANNELS],
                       uint32_t radius, double channel[DUNOKCCD_CHANNELS], uint32_t outOfRange[DUNOKCCD_CHANNELS]) {
    for (int i = 0; i < DUNOKCCD_CHANNELS; ++i) {
        const uint32_t at = index[i];
        if (count == 0 || at >= count || !filtered) {
            channel[i] = DUNOKCCD_OUT_OF_RANGE;
            outOfRange[i] = 1;
            continue;
        }
        outOfRange[i] = 0;
        if (i < 8) {
            channel[i] = filtered[at];
            continue;
        }
        // The window stays inside this scan: samples past its end belong to
        // no scan at all.
        const uint64_t top = std::min<uint64_t>({uint64_t{at} + radius, DUNOKCCD_MAX_SAMPLES - 1, count - 1});
        const uint32_t lo = at < radius ? at : at - radius;
        double sum = 0;
        for (uint64_t k = lo; k <= top; ++k) sum += filtered[k];
        channel[i] = sum / static_cast<double>(top - lo + 1);
    }
}

double DUNOKCCD_ScanTime(DunokTiming& t, uint32_t counter, double period, double readTime) {
    double increment = period;
    if (t.first || counter - t.lastCounter > kJump) {
        ++t.resyncs;
        t.time = readTime;
        increment = 0;
    }
    const double stamp = t.time;
    t.time += increment;
    t.first = false;
    t.lastCounter = counter;
    return stamp;
}

uint32_t DUNOKCCD_RawFrameBytes(const wchar_t* text, uint8_t* out) {
    if (!text || !out) return 0;
    uint32_t n = 0;
    for (const wchar_t* p = text; n < 508 && p[0] && p[1]; p += 2)
        out[n++] = static_cast<uint8_t>(UTL_ParseHexLenW(p, 2));
    if (n < 4) return 0;
    StoreLE32(out + n, DLA_Crc(out, static_cast<int>(n)));
    return n + 4;
}

// ---- Operations -----------------------------------------------------------------------------

int DUNOKCCD_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DUNOKCCD_Search(DeviceContext* dev, ItemList* results) { return DLA_FindModules(dev, results, nullptr, 0, nullptr); }

int DUNOKCCD_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DLA_InitLink(&dev->link);
    return COM_Open(&dev->link);
}

int DUNOKCCD_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DLA_DoneLink();
    COM_Close(&dev->link);
    return 0;
}

int DUNOKCCD_Probe(DeviceContext* dev) {
    if (!dev) return 0;
    uint32_t written = 0;
    if (COM_WriteLogged(&dev->link, "1234", 4, &written) != 0) return 0;
    std::vector<uint8_t> buf(kProbeBuffer);
    for (int i = 0; i < 2; ++i) {
        uint32_t dropped = 0;
        COM_Read(&dev->link, buf.data(), kProbeBuffer, &dropped);
    }
    size_t held = 0;
    const double start = DRV_NowMs();
    while (DRV_NowMs() - start < DRV_Ms(kProbeMs)) {
        DRV_Sleep(DRV_Ms(kProbePassMs));
        if (held >= buf.size()) return 0;
        uint32_t got = 0;
        if (COM_Read(&dev->link, buf.data() + held, static_cast<uint32_t>(buf.size() - held), &got) != 0) return 0;
        held += got;
        size_t at = 0;
        for (;;) {
            const auto* e = static_cast<const uint8_t*>(std::memchr(buf.data() + at, kStart, held - at));
            if (!e) break;
            at = static_cast<size_t>(e - buf.data());
            const long verdict = DUNOKCCD_CheckFrame(e, held - at);
            if (verdict == DRV_FRAME_MORE) break;
            if (verdict > 0 && LoadLE16(e + 6) == DUNOKCCD_SCAN_CMD) return 1;
            ++at;
        }
        // A candidate still arriving is kept from its start. Everything else
        // has been judged: bytes without a start byte, and starts that are no
        // frame, can begin none later. Kept, they would be judged again on
        // every pass and fill the buffer, and a unit caught streaming after
        // a damaged stretch longer than the buffer would never be found.
        if (at < held && buf[at] == kStart) {
            std::memmove(buf.data(), buf.data() + at, held - at);
            held -= at;
        } else {
            held = 0;
        }
    }
    return 0;
}

int DUNOKCCD_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    if (DUNOKCCD_Probe(dev) != 1) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"DUNOKCCD", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int DUNOKCCD_Validate(DeviceContext* dev, int) {
    if (!HasTable(dev)) return 1;
    const ParamRecord& unit = dev->params[DUNOKCCD_UNIT];
    const auto* text = static_cast<const wchar_t*>(unit.val.blob.data);
    const size_t room = unit.val.blob.len / sizeof(wchar_t);
    std::wstring taken = text && room ? std::wstring(text, wcsnlen(text, room)) : std::wstring();
    if (taken.size() > 7) taken.resize(7);
    const uint32_t decimals = dev->params[DUNOKCCD_DECIMALS].val.u & 15;
    for (int i = DUNOKCCD_SIGNAL_A; i <= DUNOKCCD_MATH; ++i) {
        ParamRecord& rec = dev->params[i];
        UTL_CopyTextW(rec.unit, sizeof rec.unit / sizeof rec.unit[0], taken.c_str());
        rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(decimals);
    }
    return 1;
}

CcdTesterRecording* DUNOKCCD_Recording(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    ParamRecord& r = dev->params[DUNOKCCD_T_RECORD];
    return r.val.blob.data && r.val.blob.len >= sizeof(CcdTesterRecording)
               ? static_cast<CcdTesterRecording*>(r.val.blob.data)
               : nullptr;
}

int DUNOKCCD_RecStart(DeviceContext* dev, uint32_t format, int channels, double rate, double from, double to) {
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    return rec ? CCDT_RecStart(rec, kDunokRecordKind, format, channels, rate, from, to) : ERROR_INVALID_HANDLE;
}

int DUNOKCCD_RecStop(DeviceContext* dev) {
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    return rec ? CCDT_RecStop(rec) : ERROR_INVALID_HANDLE;
}

bool DUNOKCCD_CopyScan(DeviceContext* dev, DunokScanState* out) {
    DunokScanState* s = ScanBlock(dev);
    if (!s || !out) return false;
    std::lock_guard<std::mutex> lock(StateOf(dev)->scanLock);
    std::memcpy(out, s, sizeof *out);
    return true;
}

// The window refreshes 25 times a second: a copy of the whole block (three
// arrays of 64 KB) each time, then a comparison of two of them, cost more
// than the rest of its refresh outside the graph.
bool DUNOKCCD_CopyShown(DeviceContext* dev, DunokScanState* out, double* x, double* y, bool* changed) {
    DunokScanState* s = ScanBlock(dev);
    if (!s || !out || !x || !y) return false;
    std::lock_guard<std::mutex> lock(StateOf(dev)->scanLock);
    out->scans = s->scans;
    out->scanRate = s->scanRate;
    out->byteRate = s->byteRate;
    out->sampleRate = s->sampleRate;
    out->count = s->count;
    std::copy_n(s->outOfRange, DUNOKCCD_CHANNELS, out->outOfRange);
    std::copy_n(s->channel, DUNOKCCD_CHANNELS, out->channel);
    out->resyncs = s->resyncs;
    const uint32_t count = std::min<uint32_t>(s->count, DUNOKCCD_MAX_SAMPLES);
    const bool xChanged = DRV_CopyChanged(x, s->x, count);
    const bool yChanged = DRV_CopyChanged(y, s->filtered, count);
    if (changed) *changed = xChanged || yChanged;
    return true;
}

int DUNOKCCD_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (DUNOKCCD_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    State* st = StateOf(dev);
    if (!st->resetEvent) st->resetEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    CcdTesterRecording* rec = DUNOKCCD_Recording(dev);
    if (!st->resetEvent || !rec) return ERROR_INVALID_HANDLE;
    if (!st->ownsRecording) {
        // Whatever the block holds came with copied settings and belongs to
        // another device.
        std::memset(static_cast<void*>(rec), 0, sizeof *rec);
        if (CCDT_RecPrepare(rec) != 0) return ERROR_INVALID_HANDLE;
        st->ownsRecording = true;
    }
    DEV_SetHandleParam(&dev->params[DUNOKCCD_T_EVENTRST], st->resetEvent);
    return DRV_StreamStage(dev, progress, 33, StartReceive);
}

int DUNOKCCD_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    State* st = StateOf(dev);
    if (st->ownsRecording) DUNOKCCD_RecStop(dev);
    const int r = DRV_StreamStop(dev, &st->reader, kJoinMs, kShown);
    if (r == 0) {
        CloseHandleField(&st->resetEvent);
        DEV_SetHandleParam(&dev->params[DUNOKCCD_T_EVENTRST], nullptr);
        if (st->ownsRecording) CCDT_RecRelease(DUNOKCCD_Recording(dev));
        st->ownsRecording = false;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int CCDT_SendTypedFrame(DeviceContext* dev, int record) {
    if (!DRV_HasParams(dev) || record < 0 || record >= dev->paramCount) return ERROR_INVALID_HANDLE;
    const ParamRecord& rec = dev->params[record];
    const auto* text = static_cast<const wchar_t*>(rec.val.blob.data);
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    const std::wstring typed = text && room ? std::wstring(text, wcsnlen(text, room)) : std::wstring();
    uint8_t frame[512];
    const uint32_t n = DUNOKCCD_RawFrameBytes(typed.c_str(), frame);
    if (n == 0) return ERROR_INVALID_DATA;
    uint32_t written = 0;
    return COM_WriteLogged(&dev->link, frame, n, &written);
}

int CCDT_TestAction(DeviceContext* dev, int index, HANDLE resetEvent, int commandRecord) {
    if (!DRV_HasParams(dev) || !dev->actions) return 0;
    switch (index) {
        case 0:
            if (resetEvent) SetEvent(resetEvent);
            return 0;
        case 1: return CCDT_SendTypedFrame(dev, commandRecord);
        case 2:
            DEV_ReportError(dev, 4, 5, DRV_Text(L"Extremly critical CCD error used for testing purpose!"));
            return 0;
        default: return 0;
    }
}

int DUNOKCCD_SendRawFrame(DeviceContext* dev) {
    return HasTable(dev) ? CCDT_SendTypedFrame(dev, DUNOKCCD_COMMAND) : ERROR_INVALID_HANDLE;
}

int DUNOKCCD_Action(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 0;
    return CCDT_TestAction(dev, index, StateOf(dev)->resetEvent, DUNOKCCD_COMMAND);
}

int DUNOKCCD_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 1;
    const bool kept = (index >= DUNOKCCD_INDEX_A && index <= DUNOKCCD_MATH_RADIUS) ||
                      (index >= DUNOKCCD_FILTER && index <= DUNOKCCD_SYNC) ||
                      (index >= DUNOKCCD_SIGNAL_A && index <= DUNOKCCD_MATH);
    return kept ? static_cast<int>(DRV_PeekStatus(&dev->params[index])) : 1;
}

int DUNOKCCD_SetFilter(DeviceContext* dev, uint32_t row) {
    if (!HasTable(dev)) return 1;
    ParamValue v{};
    v.u = row;
    return DUNOKCCD_Write(dev, DUNOKCCD_FILTER, &v);
}

int DUNOKCCD_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev)) return 1;
    if ((index >= DUNOKCCD_INDEX_A && index <= DUNOKCCD_MATH_RADIUS) || index == DUNOKCCD_FILTER) {
        ParamRecord& rec = dev->params[index];
        DRV_PutWord(&rec, value ? static_cast<uint32_t>(value->u) : 0);
        DRV_PutTime(&rec, CLK_NowMs());
        DRV_PutStatus(&rec, 0);
        return 0;
    }
    return 1;
}

int DUNOKCCD_Event(DeviceContext* dev, int code, int) {
    if (code == (DEVE_QUERY | DEVE_SPECTRUM)) return 1;
    if (code != DEVE_SPECTRUM) return 0;
    if (HasTable(dev)) {
        const auto panel = static_cast<HWND>(DEV_GetHandleParam(&dev->params[DUNOKCCD_T_ONLINE]));
        if (panel) PostMessageW(panel, WM_COMMAND, kPanelScanButton, 0);
    }
    return 1;
}

int DUNOKCCD_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t n = signal & 0xFFFF;
    if (n >= DUNOKCCD_CHANNELS) return ERROR_INVALID_PARAMETER;
    return DRV_HandOutSignal(&dev->params[DUNOKCCD_SIGNAL_A + static_cast<int>(n)], value, time, fifo);
}

int DUNOKCCD_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    uint32_t bauds = dev->link.allowed[0];
    for (uint32_t b : kMoreBauds) bauds |= COM_BaudToMask(b);
    dev->link.allowed[0] = bauds;
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    const wchar_t* formats = L"CSV\0MAT\0";
    const DRV_ParamRow rows[DUNOKCCD_PARAM_COUNT] = {
        {.name = L"Multiplier", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE,
         .value = 1.0},
        {.name = L"Offset", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE},
        {.name = L"Unit", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_TEXT, .texts = L"mV",
         .textBytes = kUnitBytes},
        {.name = L"Floating points", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX,
         .type = DVT_UINT, .value = 3, .min = 0, .max = 8},
        Index(L" A", 10), Index(L" B", 70), Index(L" C", 130), Index(L" D", 190),
        Index(L" E", 250), Index(L" F", 310), Index(L" G", 370), Index(L" H", 430),
        {.name = L"Math index", .flags = kIndexFlags, .type = DVT_UINT, .value = 70},
        {.name = L"Math radius", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT,
         .value = 1, .min = 0, .max = 512},
        {.name = L"Record format", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
         .texts = formats, .value = 1},
        {.name = L"Filter", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
         .texts = DUNOKCCD_BuildFilterList()},
        {.name = L"Total scans", .flags = kRecorded, .type = DVT_UINT},
        {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s",
         .flags = kRecorded | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
        {.name = L"Transmit", .quantity = L"speed", .unit = L"kB/s", .flags = kRecorded | DPF_MAKEDECIMALS(1),
         .type = DVT_DOUBLE},
        {.name = L"Sync", .flags = kRecorded, .type = DVT_UINT},
        {}, {},
        Signal(L" A", false), Signal(L" B", false), Signal(L" C", false), Signal(L" D", false),
        Signal(L" E", true), Signal(L" F", true), Signal(L" G", true), Signal(L" H", true),
        {.name = L"Math", .quantity = L"signal", .unit = L"", .flags = kSignalFlags, .type = DVT_DOUBLE,
         .style = kEmphasis},
        {.name = L"Command", .flags = kRecorded, .type = DVT_TEXT, .textBytes = kCommandBytes},
        {.name = L"t_scan", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(DunokScanState)},
        {.name = L"t_online", .type = DVT_HEX},
        {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
        {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
        {.name = L"t_eventrst", .flags = DPF_INTERNAL, .type = DVT_HEX},
        {.name = L"t_record", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(CcdTesterRecording)},
    };
    if (DRV_BuildParams(dev, rows, DUNOKCCD_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    const wchar_t* const actions[] = {L"Make a reset", L"Make command", L"Make an error"};
    if (DRV_BuildActions(dev, actions, 3)) return ERROR_OUTOFMEMORY;
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DUNOKCCD_Info;
    ops.OpSearch = DUNOKCCD_Search;
    ops.OpOpen = DUNOKCCD_Open;
    ops.OpClose = DUNOKCCD_Close;
    ops.OpIdentify = DUNOKCCD_Identify;
    ops.OpValidate = DUNOKCCD_Validate;
    ops.OpInit = DUNOKCCD_Init;
    ops.OpDeinit = DUNOKCCD_Deinit;
    ops.OpAction = DUNOKCCD_Action;
    ops.OpRead = DUNOKCCD_Read;
    ops.OpWrite = DUNOKCCD_Write;
    ops.OpEvent = DUNOKCCD_Event;
    ops.OpGetSignal = DUNOKCCD_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DUNOKCCD_ParamPageProc;
    ops.OpPanel = DUNOKCCD_PanelProc;
#endif
    return 0;
}
