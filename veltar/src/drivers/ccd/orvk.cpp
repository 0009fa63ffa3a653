// ORVAN-KESTREL, the test fixture of the TRM-384 CCD unit behind the maker's
// LAN module. Requests and replies are frames of its own (a 32-bit magic, no
// sequence number); once subscribed the fixture streams a scan of 512
// samples in microvolts every 49.931429 ms and a module status now and then.
// While the receive thread runs it owns the link's input: a request waits
// for the thread to hand over the frame that answers it, and every other
// frame is a scan, a status or ignored.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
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
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

// Longest wait for the receive thread to end when the device is closed down.
constexpr uint32_t kJoinMs = 5000;
constexpr double kSilenceMs = 15000;   // a rule: a fixture silent this long is gone
constexpr double kRateMs = 1500;
constexpr double kSettleMs = 100;      // a rule
// A frame is a 4-byte magic, a 2-byte data length and a 2-byte command, then the data and a 4-byte
// checksum; the overhead counts the header and the checksum.
constexpr size_t kHeader = 8;
constexpr size_t kOverhead = 12;
constexpr size_t kIdentifyData = 60;
// Two leading words and 512 four-byte samples: 8 + 2048 bytes.
constexpr size_t kScanData = 2056;
constexpr size_t kStatusData = 16;
constexpr uint32_t kLogEvery = 10;
constexpr uint32_t kEmphasis = 0x1;
constexpr int kPanelScanButton = 5101;
// Room for 15 characters and the closing zero, matching the limit in OnStatusFrame.
constexpr uint32_t kModuleSnBytes = 16 * sizeof(wchar_t);
constexpr uint32_t kCommandBytes = 512 * sizeof(wchar_t);

constexpr DeviceInfo kInfo = {.id = L"ORVAN-KESTREL",
                              .version = L"1.2",
                              .title = L"Not specified",
                              .description = L"TRM-384 Tester",
                              .maker = L"Tavo",
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.type = COML_TCP,
                            .kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 200,
                            .terminator = 13,
                            .logStyle = COMLOG_HEX,
                            .serial = {.baud = 921600, .inQueue = 16384, .outQueue = 1024},
                            .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500}};

constexpr uint32_t kIndexFlags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM;
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(3);

// The value is the sample number the channel shows until the user writes another one.
DRV_ParamRow Index(const wchar_t* suffix, double value) {
    return {.name = L"CCD index", .flags = kIndexFlags, .type = DVT_UINT, .value = value, .suffix = suffix};
}
// An off signal still gets its reading from each scan; only its data queue stays unfed while it is
// disabled.
DRV_ParamRow Signal(const wchar_t* suffix, bool off) {
    return {.name = L"Signal", .quantity = L"signal", .unit = L"mV",
            .flags = kSignalFlags | (off ? DPF_SIGNALOFF : 0u), .type = DVT_DOUBLE, .style = kEmphasis,
            .suffix = suffix};
}

struct State {
    DRV_Stream reader;
    // Guards the hand-over of a reply (the pending command and the link's
    // reply buffer while a request waits) and the scan block of "t_all".
    std::mutex lock;
    // Meaningful only while pending is set; ORVK_Transact writes both under the lock before it
    // sends.
    uint16_t pendingCmd;
    bool pending;
    uint32_t unasked;  // unasked frames so far, for the log's one in ten
    // Bytes a direct receive read beyond its frame, kept in the reply buffer
    // after that frame for the next receive of the same request.
    uint32_t carryFrom;
    uint32_t carryLen;
    // The events of "t_all" and the recording's were made by this device's
    // init; a copy of the settings copies the blocks' bytes, never this word.
    bool ownsHandles;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }

// Checked before the table is indexed, since the ORVK_ indices are valid only in a table of full
// length.
bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= ORVK_PARAM_COUNT; }

void CountError(CommLink* link) { COM_SetErrors(link, COM_GetErrors(link) + 1); }

// Nulls the field after closing, so a second call does nothing.
void CloseHandleField(HANDLE* h) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
}

// The text of up to max bytes, cut at the first zero.
std::string ByteText(const uint8_t* p, size_t max) {
    size_t n = 0;
    while (n < max && p[n]) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// ---- The receive thread -----------------------------------------------------------------

struct Pass {
    // Carries one scan of the buffer from Receive to OnFrame and back; the byte count lets Receive
    // work out how much was not part of a frame.
    DeviceContext* dev;
    uint32_t frames;
    size_t frameBytes;
};

long CheckAt(const uint8_t* bytes, size_t n, void*) { return ORVK_CheckFrame(bytes, n); }
const uint8_t kStart = 0x10;
// The scanner looks for the first magic byte and lets ORVK_CheckFrame judge whether a whole frame
// begins there.
const DRV_FrameRule kRule = {&kStart, 1, CheckAt, nullptr, 0};

// Handles one scan on the receive thread. The caller has checked that the data holds the full 2056
// bytes, which the sample loop at the end relies on.
void OnScanFrame(DeviceContext* dev, const uint8_t* data, size_t dataLen) {
    OrvkState* s = ORVK_State(dev);
    if (!s) return;
    ParamRecord* p = dev->params;
    uint32_t index[ORVK_CHANNELS];
    for (int i = 0; i < ORVK_CHANNELS; ++i) index[i] = DRV_PeekWord(&p[ORVK_INDEX_A + i]);
    const double now = CLK_NowMs();
    double channel[ORVK_CHANNELS];
    double stamp = 0;
    bool resynced = false;
    uint32_t counter = LoadLE32(data);
    {
        // The lock keeps ORVK_CopyState from seeing half a scan. The channel values are copied out
        // so that the readings and queues are served after it is released.
        std::lock_guard<std::mutex> lock(StateOf(dev)->lock);
        DRV_Publish(s->scans, s->scans + 1);
        // The rate is averaged over at least 1500 ms and then starts afresh: 30 scans in 1500 ms
        // give 20.0.
        if (now - s->rateRefTime >= kRateMs) {
            DRV_PutReading(&p[ORVK_FREQUENCY], (s->scans - s->scanRef) * 1000.0 / (now - s->rateRefTime), now);
            DRV_Publish(s->scanRef, s->scans);
            DRV_Publish(s->rateRefTime, now);
        }
        stamp = ORVK_ScanTime(s, counter, now, &resynced);
        ORVK_DecodeScan(s, data, dataLen, index);
        std::copy_n(s->channel, ORVK_CHANNELS, channel);
    }
    // Counts the scans whose time had to be taken from the clock, by a gap in the counter or a
    // drift beyond the window.
    if (resynced) DRV_PutWord(&p[ORVK_SYNC], DRV_PeekWord(&p[ORVK_SYNC]) + 1);
    for (int i = 0; i < ORVK_CHANNELS; ++i) {
        ParamRecord& rec = p[ORVK_SIGNAL_A + i];
        DRV_PutReading(&rec, channel[i], stamp);
        DRV_PutStatus(&rec, 0);
        // The reading above is already stored, so a disabled signal still shows its current value
        // without filling a queue.
        if (i >= dev->signalCount || dev->signals[i].disabled) continue;
        DataBlock b{};
        if (DEV_NewDataBlock(1, &b) != 0) continue;
        b.times[0] = stamp;
        b.values[0] = channel[i];
        DataQueueUse use(&rec);
        // The queue takes the block over only when the push succeeds; otherwise it is freed here.
        if (!use.queue() || DEV_PushDataBlock(use.queue(), &b) != 0) DEV_FreeDataBlock(&b);
    }
    double received[ORVK_SAMPLES];
    // The recording gets the samples as sent, in microvolts and with any NaN, not the scaled
    // values of the scan block.
    for (int i = 0; i < ORVK_SAMPLES; ++i) received[i] = LoadLEF32(data + 8 + 4 * i);
    CCDT_RecOnScan(ORVK_Recording(dev), kOrvkRecordKind, ORVK_SAMPLES, counter, received);
}

void OnStatusFrame(DeviceContext* dev, const uint8_t* data) {
    OrvkState* s = ORVK_State(dev);
    if (!s) return;
    {
        std::lock_guard<std::mutex> lock(StateOf(dev)->lock);
        DRV_Publish(s->statusFrames, s->statusFrames + 1);
        DRV_Publish(s->ledState, data[8] != 0 ? 1u : 0u);
    }
    ParamRecord& sn = dev->params[ORVK_MODULE_SN];
    auto* text = static_cast<wchar_t*>(sn.val.blob.data);
    const size_t room = sn.val.blob.len / sizeof(wchar_t);
    // Only an empty field is filled, so the first serial number received stays and later status
    // frames do not rewrite it.
    if (!text || room < 2 || std::atomic_ref<wchar_t>(text[0]).load(std::memory_order_relaxed) != 0) return;
    // One character of the field is left out so that the text keeps its closing zero.
    const std::string serial = ByteText(data, std::min<size_t>(15, room - 1));
    // The first character last, so a reader never sees half a number.
    for (size_t i = serial.size(); i-- > 0;)
        std::atomic_ref<wchar_t>(text[i]).store(static_cast<unsigned char>(serial[i]), std::memory_order_relaxed);
}

// 0x4205 with its data, 0x5F80, or nothing done (13 too short, 1608 other).
int DispatchFrame(DeviceContext* dev, const uint8_t* frame, size_t dataLen) {
    const uint16_t cmd = LoadLE16(frame + 6);
    if (cmd == ORVK_CMD_SCAN) {
        // The length was tested just above because the handlers read at fixed offsets without a
        // check of their own.
        if (dataLen < kScanData) return ERROR_INVALID_DATA;
        OnScanFrame(dev, frame + kHeader, dataLen);
        return 0;
    }
    if (cmd == ORVK_CMD_STATUS) {
        if (dataLen < kStatusData) return ERROR_INVALID_DATA;
        OnStatusFrame(dev, frame + kHeader);
        return 0;
    }
    return ERROR_UNKNOWN_PROPERTY;
}

// Receives each checked frame from the scanner. It either hands the frame to the waiting request
// or treats it as unasked and dispatches it.
void OnFrame(const uint8_t* frame, size_t n, void* context) {
    Pass& pass = *static_cast<Pass*>(context);
    DeviceContext* dev = pass.dev;
    State* st = StateOf(dev);
    ++pass.frames;
    pass.frameBytes += n;
    const uint16_t cmd = LoadLE16(frame + 6);
    OrvkState* s = ORVK_State(dev);
    {
        std::lock_guard<std::mutex> lock(st->lock);
        // Besides the command asked for, the alternative stream reply counts as an answer, and a
        // request with the top bit set takes any frame. ORVK_Transact then tests for the exact
        // command.
        const bool answers = cmd == st->pendingCmd || cmd == ORVK_CMD_STREAM_ALT || (st->pendingCmd & 0x8000);
        if (st->pending && answers && dev->link.rxBuf && n <= dev->link.rxSize) {
            // The copy comes before the event, because the waiting request reads the buffer as
            // soon as it wakes. Clearing pending keeps the next frame from overwriting the reply.
            std::memcpy(dev->link.rxBuf, frame, n);
            st->pending = false;
            if (s && s->pendingEvent) ResetEvent(s->pendingEvent);
            if (s && s->replyEvent) SetEvent(s->replyEvent);
            COM_LogLine(&dev->link, 0, nullptr, 0, frame, static_cast<uint32_t>(n), "r", -1);
            return;
        }
    }
    // One unasked frame in ten is logged whole and the others by their 8-byte header, so the scan
    // stream does not flood the log.
    const bool whole = st->unasked++ % kLogEvery == 0;
    COM_LogLine(&dev->link, 0, nullptr, 0, frame, static_cast<uint32_t>(whole ? n : kHeader), "r", -1);
    DispatchFrame(dev, frame, n - kOverhead);
}

// The thread's loop: read behind the bytes already held, let the scanner consume whole frames, and
// keep the incomplete rest for the next read. It ends on a stop, a read error or 15 seconds
// without data.
DWORD Receive(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (!HasTable(dev) || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(ORVK_BUFFER);
    // Drops input left over from the direct requests made before the thread took over.
    COM_Purge(&dev->link);
    double lastData = DRV_NowMs();
    uint32_t frames = 0;
    uint64_t lost = 0;
    size_t held = 0;
    while (!DRV_WaitStop(1)) {
        if (!HasTable(dev)) return 0;
        ParamRecord* p = dev->params;
        uint32_t got = 0;
        const int r = COM_Read(&dev->link, buffer.data() + held, static_cast<uint32_t>(buffer.size() - held), &got);
        // An aborted read ends the thread quietly, without reporting the device as gone.
        if (r == ERROR_PROCESS_ABORTED) return 0;
        if (r) break;
        if (got) {
            // Any byte counts as a sign of life, even one that belongs to no valid frame.
            lastData = DRV_NowMs();
        } else if (DRV_NowMs() - lastData > DRV_Ms(kSilenceMs)) {
            break;
        }
        held += got;
        if (held >= kOverhead) {
            Pass pass{dev, 0, 0};
            const size_t before = held;
            held = DRV_ScanHeld(kRule, buffer.data(), held, OnFrame, &pass);
            // What left the buffer without being in a frame is lost: with 2100 bytes before, one
            // frame of 2068 and 20 kept, that is 12.
            lost += before - held - pass.frameBytes;
            frames += pass.frames;
            if (held == buffer.size()) {
                // Nothing can complete in a full buffer: give up to the next
                // start after the first byte.
                const auto* next = static_cast<const uint8_t*>(std::memchr(buffer.data() + 1, kStart, held - 1));
                const size_t from = next ? static_cast<size_t>(next - buffer.data()) : held;
                lost += from;
                std::memmove(buffer.data(), buffer.data() + from, held - from);
                held -= from;
            }
        }
        DRV_PutWord(&p[ORVK_TOTAL_PACKETS], frames);
        DRV_PutStatus(&p[ORVK_TOTAL_PACKETS], 0);
        DRV_PutWord(&p[ORVK_LOST_BYTES], static_cast<uint32_t>(lost));
        DRV_PutStatus(&p[ORVK_LOST_BYTES], 0);
    }
    // Stopped, silent or cut off: the framework is told the device is gone.
    DRV_StreamFailed(dev, nullptr, 0, 0);
    return 0;
}

int StartReceive(DeviceContext* dev) { return DRV_StreamStart(dev, &StateOf(dev)->reader, Receive); }

// Puts the word where the request's data goes. The frame around it is added by ORVK_SendFrame, so
// this must come first and nothing else may use the transmit buffer in between.
int RequestWord(DeviceContext* dev, uint32_t word) {
    uint8_t* data = DLA_RequestData(&dev->link);
    if (!data || dev->link.txSize < kOverhead + 4) return ERROR_INVALID_HANDLE;
    StoreLE32(data, word);
    return 0;
}

}  // namespace

// ---- Frames and scans ------------------------------------------------------------------

long ORVK_CheckFrame(const uint8_t* bytes, size_t n) {
    if (!bytes || n == 0) return DRV_FRAME_BAD;
    static const uint8_t magic[4] = {0x10, 0x32, 0xCD, 0xF1};
    // Compares as many magic bytes as are there, so a false start is rejected early and a true one
    // split between reads is kept.
    if (std::memcmp(bytes, magic, std::min<size_t>(n, 4)) != 0) return DRV_FRAME_BAD;
    if (n < kOverhead) return DRV_FRAME_MORE;
    const uint32_t dataLen = LoadLE16(bytes + 4);
    // Tested before waiting for the data; otherwise a damaged length could hold up the stream for
    // as much as 65535 bytes.
    if (dataLen > ORVK_MAX_FRAME_DATA) return DRV_FRAME_BAD;
    if (n < kOverhead + dataLen) return DRV_FRAME_MORE;
    if (DLA_Crc(bytes, static_cast<int>(kHeader + dataLen)) != LoadLE32(bytes + kHeader + dataLen))
        return DRV_FRAME_BAD;
    return static_cast<long>(kOverhead + dataLen);
}

// Gives a scan its time. A scan with the expected counter that arrives near its due time is placed
// exactly one step after the last, which removes the jitter of the transfer; any other restarts
// the series at the present time.
double ORVK_ScanTime(OrvkState* s, uint32_t counter, double now, bool* resynced) {
    const bool steady =
        counter == s->expectedCounter && std::fabs(now - (s->scanTime + ORVK_SCAN_STEP_MS)) <= ORVK_SCAN_WINDOW_MS;
    // The thread stores into the block of "t_all" word by word: a copy of the
    // settings reads it without the driver's lock.
    if (steady) {
        DRV_Publish(s->scanTime, s->scanTime + ORVK_SCAN_STEP_MS);
    } else {
        DRV_Publish(s->expectedCounter, counter);
        DRV_Publish(s->scanTime, now);
    }
    if (resynced) *resynced = !steady;
    // Runs on both paths: after a resync on counter 7 the next scan is expected to carry 8.
    DRV_Publish(s->expectedCounter, s->expectedCounter + 1);
    return s->scanTime;
}

// Fills the scan block and picks the channel values from it. In OnScanFrame it runs under the
// driver's lock.
bool ORVK_DecodeScan(OrvkState* s, const uint8_t* data, size_t dataLen, const uint32_t index[ORVK_CHANNELS]) {
    if (!s || !data || dataLen < kScanData) return false;
    DRV_Publish(s->lastWord2, LoadLE32(data + 4));
    for (int i = 0; i < ORVK_SAMPLES; ++i) {
        const uint32_t bits = LoadLE32(data + 8 + 4 * i);
        const float v = std::bit_cast<float>(bits);
        DRV_Publish(s->x[i], i);
        // A NaN sample carries a code in its low 16 bits. The code is stored and the sample keeps
        // its previous value, so a channel never shows NaN from here.
        if (std::isnan(v)) {
            DRV_Publish(s->sampleCode[i], bits & 0xFFFF);
        } else {
            // Microvolts to millivolts: 1500 becomes 1.5.
            DRV_Publish(s->y[i], v * 0.001);
            DRV_Publish(s->sampleCode[i], 0);
        }
    }
    for (int i = 0; i < ORVK_CHANNELS; ++i) {
        // ORVK_Write stores an index unchecked, so this is where 512 and above are caught; the
        // channel then gets the out-of-range value and its flag.
        const bool inside = index[i] < ORVK_SAMPLES;
        DRV_Publish(s->channel[i], inside ? s->y[index[i]] : DUNOKCCD_OUT_OF_RANGE);
        DRV_Publish(s->channelFlag[i], inside ? 0 : 1);
    }
    return true;
}

// ---- Requests ------------------------------------------------------------------------------

OrvkState* ORVK_State(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    ParamRecord& r = dev->params[ORVK_T_ALL];
    // The size is checked because the block is a parameter's blob; one too short for the structure
    // counts as absent.
    return r.val.blob.data && r.val.blob.len >= sizeof(OrvkState) ? static_cast<OrvkState*>(r.val.blob.data)
                                                                   : nullptr;
}

// Builds the frame around data that must already lie at offset 8 of the transmit buffer. With 4
// data bytes the checksum covers the first 12 and the frame is 16 long. It does not wait for a
// reply.
int ORVK_SendFrame(DeviceContext* dev, uint16_t cmd, uint16_t dataLen) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    auto* f = reinterpret_cast<uint8_t*>(link->txBuf);
    if (!f || link->txSize < kOverhead + dataLen) return ERROR_INVALID_HANDLE;
    StoreLE32(f, ORVK_REQUEST_MAGIC);
    StoreLE16(f + 4, dataLen);
    StoreLE16(f + 6, cmd);
    StoreLE32(f + kHeader + dataLen, DLA_Crc(f, static_cast<int>(kHeader + dataLen)));
    uint32_t written = 0;
    const int r = COM_Write(link, f, static_cast<uint32_t>(kOverhead + dataLen), &written);
    COM_LogLine(link, r, f, static_cast<uint32_t>(kOverhead + dataLen), nullptr, 0, "w", -1);
    return r;
}

// Reads one checked frame to the start of the reply buffer, for use while no receive thread runs.
// Bytes that came after the frame stay behind it and are remembered for the next call.
int ORVK_ReceiveFrame(DeviceContext* dev, uint16_t* dataLen, uint32_t timeoutMs) {
    if (!dev || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    auto* buf = reinterpret_cast<uint8_t*>(link->rxBuf);
    const size_t cap = std::min<size_t>(link->rxSize, ORVK_FRAME_BUF);
    State* st = StateOf(dev);
    size_t held = 0;
    // The rest of the last read moves to the front, which overwrites the previous reply; the
    // caller must be done with it by now.
    if (st->carryLen && st->carryFrom + st->carryLen <= cap) {
        std::memmove(buf, buf + st->carryFrom, st->carryLen);
        held = st->carryLen;
    }
    st->carryFrom = st->carryLen = 0;
    const double start = CLK_NowMs();
    for (;;) {
        // Skips to the next possible start byte until the magic fits. The search begins at the
        // second byte, so each round drops at least one and the loop ends.
        while (held >= kOverhead && LoadLE32(buf) != ORVK_REPLY_MAGIC) {
            const auto* next = static_cast<const uint8_t*>(std::memchr(buf + 1, kStart, held - 1));
            const size_t drop = next ? static_cast<size_t>(next - buf) : held;
            COM_LogLine(link, ERROR_INVALID_BLOCK, nullptr, 0, buf, static_cast<uint32_t>(drop), "r", -1);
            std::memmove(buf, buf + drop, held - drop);
            held -= drop;
        }
        if (held >= kOverhead) {
            const uint16_t len = LoadLE16(buf + 4);
            if (len > ORVK_MAX_DATA) return ERROR_INVALID_BLOCK;
            if (held >= kOverhead + len) {
                COM_LogLine(link, 0, nullptr, 0, buf, static_cast<uint32_t>(kOverhead + len), "r", -1);
                if (DLA_Crc(buf, static_cast<int>(kHeader + len)) != LoadLE32(buf + kHeader + len)) return ERROR_CRC;
                if (dataLen) *dataLen = len;
                // If 100 bytes were held and the frame took 72, the next call finds 28 bytes at
                // offset 72.
                st->carryFrom = static_cast<uint32_t>(kOverhead + len);
                st->carryLen = static_cast<uint32_t>(held - kOverhead - len);
                return 0;
            }
        }
        // Tested after the buffer was examined, so even a timeout of 0 still delivers a frame that
        // is already complete among the carried bytes.
        if (CLK_NowMs() - start >= timeoutMs || held >= cap) {
            COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, buf, static_cast<uint32_t>(held), "r", -1);
            return ERROR_TIMEOUT;
        }
        // Polls instead of blocking in the read, so the deadline is looked at about every 2 ms
        // while nothing arrives.
        if (COM_Available(link) == 0) {
            Sleep(2);
            continue;
        }
        uint32_t got = 0;
        const int r = COM_Read(link, buf + held, static_cast<uint32_t>(cap - held), &got);
        if (r || got == 0) return ERROR_TIMEOUT;
        held += got;
    }
}

// Sends a request and reads its reply on the calling thread. This is valid only while the receive
// thread is not running, since both would take bytes from the same link.
int ORVK_TransactDirect(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen) {
    if (!dev) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    DLA_Drain(link, link->rxBuf);
    // The drain may have used the reply buffer, and bytes carried from an earlier request could
    // not answer this one.
    StateOf(dev)->carryLen = 0;
    int r = ORVK_SendFrame(dev, cmd, dataLen);
    uint16_t len = 0;
    // The fixture sends its scans and module status unasked, also between a
    // request and its reply: those are no answer, and the wait goes on.
    const uint32_t timeout = COM_ReplyTimeout(link->timeout);
    const double start = CLK_NowMs();
    while (r == 0) {
        const double spent = CLK_NowMs() - start;
        // Each round gets only the time that is left, so a steady flow of scans cannot stretch the
        // wait beyond the link's timeout.
        r = ORVK_ReceiveFrame(dev, &len, spent < timeout ? static_cast<uint32_t>(timeout - spent) : 0);
        const uint16_t got = r == 0 ? LoadLE16(reinterpret_cast<const uint8_t*>(link->rxBuf) + 6) : 0;
        if (r || (got != ORVK_CMD_SCAN && got != ORVK_CMD_STATUS) || got == cmd) break;
    }
    if (r) {
        CountError(link);
        return r;
    }
    COM_SetErrors(link, 0);
    if (replyLen) *replyLen = len;
    return DLA_StatusResult(LoadLE16(reinterpret_cast<const uint8_t*>(link->rxBuf) + 6), cmd);
}

// Sends a request and waits for the receive thread to deliver the answer; without a running thread
// or a reply event it falls back to the direct way. The data must already be in the transmit
// buffer.
int ORVK_Transact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen) {
    if (!dev) return ERROR_INVALID_HANDLE;
    State* st = StateOf(dev);
    OrvkState* s = ORVK_State(dev);
    if (!s || !DRV_StreamRunning(&st->reader) || !s->replyEvent) return ORVK_TransactDirect(dev, cmd, dataLen, replyLen);
    CommLink* link = &dev->link;
    auto settle = [&] {
        std::lock_guard<std::mutex> lock(st->lock);
        st->pending = false;
        if (s->pendingEvent) ResetEvent(s->pendingEvent);
    };
    {
        std::lock_guard<std::mutex> lock(st->lock);
        // A reply that arrived just after an earlier request gave up may have left the event set;
        // without the reset this wait would end at once on old data.
        ResetEvent(s->replyEvent);
        st->pendingCmd = cmd;
        // Set before the frame is sent, so that a quick reply already finds a request waiting for
        // it.
        st->pending = true;
        if (s->pendingEvent) SetEvent(s->pendingEvent);
    }
    const int sent = ORVK_SendFrame(dev, cmd, dataLen);
    if (sent) {
        settle();
        CountError(link);
        return sent;
    }
    const DWORD waited = WaitForSingleObject(s->replyEvent, COM_ReplyTimeout(link->timeout));
    // After a timeout this stops the thread from copying a late frame into the reply buffer while
    // the caller or the next request uses it.
    settle();
    if (waited != WAIT_OBJECT_0) {
        COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, nullptr, 0, "wra", -1);
        CountError(link);
        return ERROR_TIMEOUT;
    }
    COM_SetErrors(link, 0);
    const auto* reply = reinterpret_cast<const uint8_t*>(link->rxBuf);
    if (replyLen) *replyLen = LoadLE16(reply + 4);
    // The thread also accepts frames with another command as answers; those end the wait early but
    // are reported as invalid data.
    return LoadLE16(reply + 6) == cmd ? 0 : ERROR_INVALID_DATA;
}

// Switches the scan stream on or off; any non-zero value means on. The wish and its time are
// stored before the request goes out, so they stand even when it fails.
int ORVK_Subscribe(DeviceContext* dev, uint32_t on) {
    OrvkState* s = ORVK_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint32_t word = on ? 1 : 0;
    if (const int r = RequestWord(dev, word)) return r;
    DRV_Publish(s->subscribed, word);
    DRV_Publish(s->subscribeTime, CLK_NowMs());
    const int r = ORVK_Transact(dev, ORVK_CMD_STREAM, 4, nullptr);
    // An answer with another command means the fixture declined, which is told apart from a link
    // failure.
    return r == ERROR_INVALID_DATA ? DRV_REFUSED : r;
}

// Sends the LED state without waiting for an answer. The parameter shows the state asked for,
// while ledState in the scan block holds what the fixture last reported.
int ORVK_SetLed(DeviceContext* dev, uint32_t on) {
    OrvkState* s = ORVK_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint32_t word = on ? 1 : 0;
    if (const int r = RequestWord(dev, word)) return r;
    DRV_Publish(s->ledRequested, word);
    ParamRecord& led = dev->params[ORVK_LED];
    DRV_PutWord(&led, word);
    DRV_PutTime(&led, CLK_NowMs());
    const int r = ORVK_SendFrame(dev, ORVK_CMD_LED, 4);
    if (r) CountError(&dev->link);
    return r;
}

// ---- Operations --------------------------------------------------------------------------

int ORVK_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int ORVK_Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"ORVAN_KESTREL*", 0, nullptr);
}

// Returns 1 when the fixture was recognised and 0 otherwise, not an error code. It uses direct
// requests, so it belongs before the receive thread is started.
int ORVK_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    DRV_ClearIdentity(dev);
    if (RequestWord(dev, 0) != 0) return 0;
    // Stops the stream first so that scans do not crowd the identify reply. Its result is ignored,
    // since the request that follows decides.
    ORVK_TransactDirect(dev, ORVK_CMD_STREAM, 4, nullptr);
    uint16_t len = 0;
    // The fields below lie at fixed offsets: the name at 0, the number at 16 and the version at
    // 44.
    if (ORVK_TransactDirect(dev, ORVK_CMD_IDENTIFY, 0, &len) != 0 || len < kIdentifyData) return 0;
    const uint8_t* data = DLA_ReplyData(&dev->link);
    if (!data || std::memcmp(data, "TRM-384", 7) != 0) return 0;
    const std::string name = ByteText(data, 16);
    const std::string number = ByteText(data + 16, 28);
    const uint16_t version = LoadLE16(data + 44);
    char fw[16];
    // The version is a whole number of hundredths: 102 gives "1.02".
    PLT_snprintf(fw, sizeof fw, "%d.%02d", version / 100, version % 100);
    const char* const fields[4] = {name.c_str(), "n/a", fw, number.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

CcdTesterRecording* ORVK_Recording(DeviceContext* dev) {
    if (!HasTable(dev)) return nullptr;
    ParamRecord& r = dev->params[ORVK_T_RECORD];
    return r.val.blob.data && r.val.blob.len >= sizeof(CcdTesterRecording)
               ? static_cast<CcdTesterRecording*>(r.val.blob.data)
               : nullptr;
}

int ORVK_RecStart(DeviceContext* dev, uint32_t format, int channels) {
    // The last argument is the highest sample number, 511, not the count.
    CcdTesterRecording* rec = ORVK_Recording(dev);
    return rec ? CCDT_RecStart(rec, kOrvkRecordKind, format, channels, ORVK_RECORD_RATE, 0, ORVK_SAMPLES - 1)
               : ERROR_INVALID_HANDLE;
}

int ORVK_RecStop(DeviceContext* dev) {
    CcdTesterRecording* rec = ORVK_Recording(dev);
    return rec ? CCDT_RecStop(rec) : ERROR_INVALID_HANDLE;
}

std::wstring ORVK_ModuleSerial(DeviceContext* dev) {
    if (!HasTable(dev)) return {};
    const ParamRecord& sn = dev->params[ORVK_MODULE_SN];
    auto* text = static_cast<wchar_t*>(sn.val.blob.data);
    const size_t room = sn.val.blob.len / sizeof(wchar_t);
    std::wstring out;
    // Bounded by the field's size as well as the zero, and read with atomics because the receive
    // thread may be writing the same characters.
    for (size_t i = 0; text && i < room; ++i) {
        const wchar_t c = std::atomic_ref<wchar_t>(text[i]).load(std::memory_order_relaxed);
        if (!c) break;
        out.push_back(c);
    }
    return out;
}

bool ORVK_CopyState(DeviceContext* dev, OrvkState* out) {
    OrvkState* s = ORVK_State(dev);
    if (!s || !out) return false;
    // The receive thread decodes a scan under the same lock, so the copy holds samples and
    // channels of one scan.
    std::lock_guard<std::mutex> lock(StateOf(dev)->lock);
    std::memcpy(out, s, sizeof *out);
    return true;
}

// Identifies the fixture over the bare link, prepares the events, starts the receive thread and
// then subscribes to the stream. The order matters: identification reads the link itself, and the
// thread needs the reply event to hand over answers.
int ORVK_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (ORVK_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    OrvkState* s = ORVK_State(dev);
    CcdTesterRecording* rec = ORVK_Recording(dev);
    if (!s || !rec) return ERROR_INVALID_HANDLE;
    State* st = StateOf(dev);
    if (!st->ownsHandles) {
        // What the blocks hold came with copied settings and belongs to
        // another device.
        std::memset(static_cast<void*>(rec), 0, sizeof *rec);
        // The old handle values are overwritten without closing them, as they are not this
        // device's to close.
        s->stopEvent = s->resetEvent = s->pendingEvent = s->replyEvent = s->thread = nullptr;
        s->panel = nullptr;
        s->resetEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // This event is manual-reset, so it stays set for as long as a request is pending; the
        // other two release one waiter and reset themselves.
        s->pendingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        s->replyEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // Set before the results are checked, so that ORVK_Deinit also releases a set that was
        // only partly created.
        st->ownsHandles = true;
        if (!s->resetEvent || !s->pendingEvent || !s->replyEvent || CCDT_RecPrepare(rec) != 0)
            return ERROR_INVALID_HANDLE;
    }
    if (StartReceive(dev) != 0) return ERROR_INVALID_HANDLE;
    // Mere copies of handles the stream owns; ORVK_Deinit clears them without closing.
    s->stopEvent = StateOf(dev)->reader.stop;
    s->thread = StateOf(dev)->reader.thread;
    DRV_Sleep(DRV_Ms(kSettleMs));
    DRV_PutWord(&dev->params[ORVK_SYNC], 0);
    {
        const double now = CLK_NowMs();
        std::lock_guard<std::mutex> lock(StateOf(dev)->lock);
        // The time and counter references start anew, so nothing from an earlier session enters
        // the first rate or the first scan's time.
        DRV_Publish(s->scanTime, now);
        DRV_Publish(s->rateRefTime, now);
        DRV_Publish(s->expectedCounter, 0);
        DRV_Publish(s->lastWord2, 0);
        DRV_Publish(s->scans, 0);
        DRV_Publish(s->scanRef, 0);
    }
    ORVK_SetLed(dev, 0);
    // A stream that does not start yet fails nothing: the panel asks again.
    if (ORVK_Subscribe(dev, 1) == 0) DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// Closes down in reverse: the recording ends, the stream is switched off while the thread can
// still deliver the answer, and then the thread is stopped. A failed unsubscribe does not hold up
// the rest.
int ORVK_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    OrvkState* s = ORVK_State(dev);
    State* st = StateOf(dev);
    if (st->ownsHandles) ORVK_RecStop(dev);
    ORVK_Subscribe(dev, 0);
    const int r = DRV_StreamStop(dev, &st->reader, kJoinMs);
    if (s && st->ownsHandles) {
        s->stopEvent = nullptr;
        s->thread = nullptr;
        // If the thread did not end in time it may still use the events and the recording, so they
        // stay allocated and owned, and the next init keeps them.
        if (r == 0) {
            CloseHandleField(&s->resetEvent);
            CloseHandleField(&s->pendingEvent);
            CloseHandleField(&s->replyEvent);
            CCDT_RecRelease(ORVK_Recording(dev));
            st->ownsHandles = false;
        }
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int ORVK_Action(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 0;
    // "Make a reset" sets an event nothing waits for: the tester keeps no
    // count of its own to reset.
    OrvkState* s = ORVK_State(dev);
    return CCDT_TestAction(dev, index, s ? s->resetEvent : nullptr, ORVK_COMMAND);
}

// Sends nothing: the receive thread and ORVK_Write keep these values current, so only the stored
// status is returned. Every other index gives 1.
int ORVK_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 1;
    const bool kept = (index >= ORVK_INDEX_A && index <= ORVK_INDEX_A + 7) ||
                      (index >= ORVK_TOTAL_PACKETS && index <= ORVK_SYNC) ||
                      (index >= ORVK_SIGNAL_A && index <= ORVK_SIGNAL_A + 7);
    return kept ? static_cast<int>(DRV_PeekStatus(&dev->params[index])) : 1;
}

int ORVK_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev)) return 1;
    // A missing value is taken as 0, which for the LED and the subscription means off.
    const uint32_t word = value ? value->u : 0;
    if (index >= ORVK_INDEX_A && index <= ORVK_INDEX_A + 7) {
        ParamRecord& rec = dev->params[index];
        DRV_PutWord(&rec, word);
        DRV_PutTime(&rec, CLK_NowMs());
        DRV_PutStatus(&rec, 0);
        return 0;
    }
    if (index == ORVK_LED) return ORVK_SetLed(dev, word);
    if (index == ORVK_T_SUBS) return ORVK_Subscribe(dev, word);
    return 1;
}

// The query answers 1 to say that the spectrum event is handled. The event itself is posted to the
// panel as a press of its scan button, and also returns 1 when no panel is open.
int ORVK_Event(DeviceContext* dev, int code, int) {
    if (code == (DEVE_QUERY | DEVE_SPECTRUM)) return 1;
    if (code != DEVE_SPECTRUM) return 0;
    if (OrvkState* s = ORVK_State(dev); s && s->panel) PostMessageW(s->panel, WM_COMMAND, kPanelScanButton, 0);
    return 1;
}

int ORVK_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // The channel number sits in the low 16 bits; the upper bits are ignored here.
    const uint32_t n = signal & 0xFFFF;
    if (n >= ORVK_CHANNELS) return ERROR_INVALID_PARAMETER;
    return DRV_HandOutSignal(&dev->params[ORVK_SIGNAL_A + static_cast<int>(n)], value, time, fifo);
}

// Sets up the link, the parameter table, the actions and the operations without talking to the
// fixture.
int ORVK_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.allowed[0] |= COM_BaudToMask(921600) | COM_BaudToMask(5250000);
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    // The position of a row is its parameter index, so the empty rows must stay: removing one
    // would shift every later entry away from its ORVK_ index.
    const DRV_ParamRow rows[ORVK_PARAM_COUNT] = {
        {}, {},
        Index(L" A", 10), Index(L" B", 70), Index(L" C", 130), Index(L" D", 190),
        Index(L" E", 250), Index(L" F", 310), Index(L" G", 370), Index(L" H", 430),
        {}, {}, {}, {},
        {.name = L"Record format", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
         .texts = L"CSV\0MAT\0"},
        {},
        {.name = L"Total packets", .flags = DPF_RECORDED, .type = DVT_UINT},
        {.name = L"Lost bytes", .flags = DPF_RECORDED, .type = DVT_UINT},
        {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s",
         .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
        {.name = L"Sync", .flags = DPF_RECORDED, .type = DVT_UINT},
        {.name = L"Module SN", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = kModuleSnBytes},
        {},
        Signal(L" A", false), Signal(L" B", true), Signal(L" C", true), Signal(L" D", true),
        Signal(L" E", true), Signal(L" F", true), Signal(L" G", true), Signal(L" H", true),
        {},
        {.name = L"LED", .flags = DPF_RECORDED | DPF_PROGRAM, .type = DVT_BOOL},
        {.name = L"Command", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = kCommandBytes},
        {.name = L"t_subs", .type = DVT_BOOL},
        {.name = L"t_record", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(CcdTesterRecording)},
        {.name = L"t_all", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(OrvkState)},
    };
    // The blob rows are sized by their structures, which is what the size checks in ORVK_State and
    // ORVK_Recording expect.
    if (DRV_BuildParams(dev, rows, ORVK_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    const wchar_t* const actions[] = {L"Make a reset", L"Make command", L"Make an error"};
    if (DRV_BuildActions(dev, actions, 3)) return ERROR_OUTOFMEMORY;
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = ORVK_Info;
    ops.OpSearch = ORVK_Search;
    ops.OpOpen = DUNOKCCD_Open;
    ops.OpClose = DUNOKCCD_Close;
    ops.OpIdentify = ORVK_Identify;
    // Accepts every value; the index written by the user is checked later, when a scan is decoded.
    ops.OpValidate = [](DeviceContext*, int) { return 1; };
    ops.OpInit = ORVK_Init;
    ops.OpDeinit = ORVK_Deinit;
    ops.OpAction = ORVK_Action;
    ops.OpRead = ORVK_Read;
    ops.OpWrite = ORVK_Write;
    ops.OpEvent = ORVK_Event;
    ops.OpGetSignal = ORVK_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = ORVK_ParamPageProc;
    ops.OpPanel = ORVK_PanelProc;
#endif
    return 0;
}
