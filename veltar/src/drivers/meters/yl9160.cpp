// The YL9160 diode-array detector. The driver opens its TCP connection
// itself; requests go out from the request worker and are never answered
// in line: whatever the detector sends is read by the reader thread alone,
// which copies settings and lamp states into the records and queues the
// absorbances.
#include "drivers/meters/yl9160.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "devices/sockets.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"

namespace {

constexpr uint16_t kPort = 1004;
constexpr int kOpenFailed = 998;
constexpr uint32_t kJoinMs = 5000;
constexpr double kSilenceMs = 15000;
constexpr double kIdentifyMs = 2000;
constexpr size_t kReceiveFrames = 100;
// Words without a named index stay 0 from the calloc in Open. The highest index used here is
// W_REF_WL, 46, so any new word must stay below this count.
constexpr int kSettingWords = 54;
constexpr int kChannels = 8;

// Words of the settings block the request frames carry.
enum Word {
    W_RUN = 0,
    W_COMMAND_VALUE = 1,
    W_HALF_WIDTH = 8,
    W_RESPONSE = 33,  // a float's bits
    W_FILTER = 34,
    W_WAVELENGTH = 35,  // A..H: 35..42
    W_FREQUENCY = 43,
    W_REFERENCE = 44,
    // Word 45 is written by no code here, so the reference switch and its wavelength are not
    // neighbours. The detector's command 40 leaves the same gap: its values sit 9 places lower,
    // with 44 and 46 here arriving as 35 and 37 there.
    W_REF_WL = 46,
};

enum Command : uint32_t {
    CMD_SHUTTER_ON = 11,
    CMD_SHUTTER_OFF = 12,
    CMD_FILTER_ON = 13,
    CMD_FILTER_OFF = 14,
    CMD_DEUTERIUM_ON = 15,
    CMD_DEUTERIUM_OFF = 16,
    CMD_TUNGSTEN_ON = 17,
    CMD_TUNGSTEN_OFF = 18,
    CMD_HALF_WIDTH = 19,
    CMD_READ_ALL = 38,
    CMD_RUN = 48,
    CMD_DATA = 50,
    CMD_RESPONSE = 55,
    CMD_FILTER_TYPE = 56,
    CMD_WAVELENGTHS = 57,
    CMD_FREQUENCY = 58,
    CMD_REFERENCE = 59,
    CMD_AUTOZERO = 78,
    CMD_ERROR = 80,
    CMD_STATUS = 91,
};
// Values of CMD_RUN, not commands of their own. SendRun puts one of them into W_RUN and sends that
// word.
constexpr uint32_t kRunStart = 0, kRunStop = 3;

// The period of each Frequency index, ms.
constexpr double kPeriods[] = {20, 40, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

constexpr DeviceInfo kInfo = {.id = L"YL9160",
                              .version = L"1.4",
                              .title = L"PDA Detector",
                              .description = L"Under developement.",
                              .maker = L"Young Lin",
                              .typeMask = DEVT_DETECTOR | DEVT_NOSEARCH,
                              .category = L"TAVO_INTERNAL"};

constexpr DRV_Link kLink = {.type = COML_TCP,
                            .kinds = COMK_TCP,
                            .logStyle = COMLOG_HEX,
                            .tcp = {.host = L"192.168.1.160", .port = kPort, .connectTimeout = 3500}};

// Entry n belongs to kPeriods[n], so both lists must change together: entry 0 is 50 S/s and 1000 /
// 50 = 20 ms, entry 9 is 0.05 S/s and 20000 ms. Each text ends in its own \0, and the literal's
// closing null ends the list.
constexpr const wchar_t kFrequencyTexts[] =
    L"50\0" L"25\0" L"10\0" L"5\0" L"2\0" L"1\0" L"0.5\0" L"0.2\0" L"0.1\0" L"0.05\0";
constexpr const wchar_t kFilterTexts[] = L"Average\0" L"RC\0" L"Bessel\0";
constexpr const wchar_t kHalfWidthTexts[] =
    L"1\0" L"2\0" L"4\0" L"5\0" L"6\0" L"7\0" L"8\0" L"9\0" L"10\0" L"11\0" L"12\0" L"13\0" L"14\0" L"15\0" L"16\0";
const wchar_t* const kSuffixes[kChannels] = {L" A", L" B", L" C", L" D", L" E", L" F", L" G", L" H"};
constexpr double kDefaultWavelengths[kChannels] = {214, 254, 280, 313, 365, 436, 546, 795};
// Listed in the same order as the cases in Action. The length is repeated as the literal 10 where
// YL9160_Create builds the actions, so a new name needs that number raised as well.
const wchar_t* const kActionNames[] = {L"Autozero",   L"Reset error", L"Set error", L"Shutter On", L"Shutter Off",
                                       L"Filter On",  L"Filter Off",  L"Start",     L"Stop",       L"Read all"};

constexpr uint32_t kListSetting = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_NOUNITCONV;
constexpr uint32_t kNumberSetting =
    DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1);

// phase: the bytes of the frame under way that the device's connection has
// delivered (0 at a frame's boundary). The network may cut frames anywhere;
// whoever reads the connection (identification, then only the reader
// thread) keeps it, so that frames are always cut at their boundaries.
struct Area {
    DRV_Stream reader;
    uint32_t phase;
};
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }
constexpr DRV_StreamRecords kShown = {YL9160_T_EVENT, YL9160_T_THREAD};

// 0 stands for no connection, both for a device without records and after Close. Callers therefore
// test the result with COM_IsSocket before using it.
SOCKET SocketOf(const DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return 0;
    return static_cast<SOCKET>(dev->params[YL9160_T_SOCKET].val.u64);
}
void SetSocket(DeviceContext* dev, SOCKET s) {
    // Only the low 32 bits are kept. Where SOCKET is wider, INVALID_SOCKET would come back as
    // 0xFFFFFFFF and no longer compare equal, so pass in only a socket already tested, or 0.
    dev->params[YL9160_T_SOCKET].val.u64 = static_cast<uint64_t>(static_cast<uint32_t>(s));
}
// Null before Open has allocated the block and again after Close has freed it. The block belongs
// to the device; callers borrow the pointer and must not free it.
uint32_t* SettingsOf(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return nullptr;
    return static_cast<uint32_t*>(DEV_GetHandleParam(&dev->params[YL9160_T_SDATA]));
}

float WordValue(const uint32_t* words, int w) {
    // Frames carry floats, but the block holds integers except for the response time. Frequency
    // index 2 becomes 2.0f by conversion, while a response of 1.0 s is stored as 0x3F800000 and
    // has to be reinterpreted; converting it would send 1065353216.
    return w == W_RESPONSE ? std::bit_cast<float>(words[w]) : static_cast<float>(words[w]);
}

// ---- Sending --------------------------------------------------------------------------------

int SendFrame(SOCKET s, uint32_t command, const float* values, uint32_t count) {
    if (!COM_IsSocket(s)) return ERROR_INVALID_HANDLE;
    uint8_t frame[YL9160_FRAME_SIZE];
    YL9160_BuildFrame(frame, command, values, count);
    uint32_t sent = 0;
    if (COM_TcpSend(s, frame, sizeof frame, &sent) != 0 || sent != sizeof frame) return ERROR_TIMEOUT;
    return 0;
}

// A request that carries words of the settings block.
int SendWords(DeviceContext* dev, uint32_t command, const int* words, uint32_t count) {
    const uint32_t* settings = SettingsOf(dev);
    if (count && !settings) return ERROR_INVALID_HANDLE;
    // Room for eight values, the longest list sent from here, which is that of the wavelengths.
    // The count is not checked against it, so a caller must not pass more than kChannels words.
    float values[kChannels] = {};
    for (uint32_t i = 0; i < count; ++i) values[i] = WordValue(settings, words[i]);
    return SendFrame(SocketOf(dev), command, values, count);
}
int SendWord(DeviceContext* dev, uint32_t command, int word) { return SendWords(dev, command, &word, 1); }
int SendPlain(DeviceContext* dev, uint32_t command) { return SendFrame(SocketOf(dev), command, nullptr, 0); }
int SendWavelengths(DeviceContext* dev) {
    // These are W_WAVELENGTH + 0 to W_WAVELENGTH + 7. The command takes all eight channels at
    // once, so a change to one channel resends the other seven from the block.
    static const int kWords[kChannels] = {35, 36, 37, 38, 39, 40, 41, 42};
    return SendWords(dev, CMD_WAVELENGTHS, kWords, kChannels);
}
// Switch and wavelength travel in one request, in this order. Whichever of them changes, the other
// is taken from the block, which must therefore hold its current value.
int SendReference(DeviceContext* dev) {
    static const int kWords[2] = {W_REFERENCE, W_REF_WL};
    return SendWords(dev, CMD_REFERENCE, kWords, 2);
}
int SendRun(DeviceContext* dev, uint32_t value) {
    uint32_t* settings = SettingsOf(dev);
    if (!settings) return ERROR_INVALID_HANDLE;
    settings[W_RUN] = value;
    return SendWord(dev, CMD_RUN, W_RUN);
}

// Cuts the fraction: 254.9 becomes 254. The step through int32_t gives negative input a defined
// result, -1.0 becoming 0xFFFFFFFF, where a direct conversion to unsigned would be undefined. The
// value must fit int32_t.
uint32_t Truncated(double v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// The settings block from the records.
void FillSettings(DeviceContext* dev, uint32_t* s, bool withReference) {
    const ParamRecord* p = dev->params;
    s[W_FREQUENCY] = p[YL9160_FREQUENCY].val.u;
    s[W_RESPONSE] = std::bit_cast<uint32_t>(static_cast<float>(p[YL9160_RESPONSE].val.d));
    s[W_FILTER] = p[YL9160_FILTER_TYPE].val.u;
    s[W_HALF_WIDTH] = p[YL9160_HALF_WIDTH].val.u;
    for (int i = 0; i < kChannels; ++i) s[W_WAVELENGTH + i] = Truncated(p[YL9160_WAVELENGTH + i].val.d);
    // Open asks for the reference words when the block is new. SendSettings leaves them out, so
    // there they keep what Open or a later Write put in.
    if (withReference) {
        s[W_REFERENCE] = p[YL9160_REFERENCE].val.u;
        s[W_REF_WL] = Truncated(p[YL9160_REF_WL].val.d);
    }
}

int SendSettings(DeviceContext* dev) {
    uint32_t* s = SettingsOf(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The records may have changed since Open filled the block, so they are copied again before
    // sending.
    FillSettings(dev, s, false);
    int r;
    // Each assignment yields the send's error code, and || stops at the first that is not 0, so r
    // names the request that failed and the later ones are not sent. The shutter and filter off
    // commands come last, after all values.
    if ((r = SendWord(dev, CMD_FREQUENCY, W_FREQUENCY)) || (r = SendWord(dev, CMD_RESPONSE, W_RESPONSE)) ||
        (r = SendWord(dev, CMD_FILTER_TYPE, W_FILTER)) || (r = SendWord(dev, CMD_HALF_WIDTH, W_HALF_WIDTH)) ||
        (r = SendWavelengths(dev)) || (r = SendPlain(dev, CMD_SHUTTER_OFF)) || (r = SendPlain(dev, CMD_FILTER_OFF)))
        return r;
    return 0;
}

// ---- Receiving ------------------------------------------------------------------------------

void PushPoint(DeviceContext* dev, int signal, double value, double time) {
    // A signal the device does not have, or one that is switched off, is passed over quietly; the
    // remaining channels of the same frame still go out.
    if (!dev->signals || signal >= dev->signalCount || dev->signals[signal].disabled) return;
    DataQueueUse use(&dev->params[YL9160_ABSORBANCE + signal]);
    if (!use.queue()) return;
    DataBlock block{};
    if (DEV_NewDataBlock(1, &block) != 0) return;
    block.times[0] = time;
    block.values[0] = value;
    // A successful push hands the block to the queue. After a refused push it still belongs to
    // this function and has to be freed here, or each lost point would leak a block.
    if (DEV_PushDataBlock(use.queue(), &block) != 0) DEV_FreeDataBlock(&block);
}

// Compares the four characters and their terminating null at bytes 17 to 21. Requests from
// YL9160_BuildFrame carry "0x20" in that place, so a request that came back unchanged would be
// refused.
bool AddressedToUs(const uint8_t* frame) { return std::memcmp(frame + 17, "0x00", 5) == 0; }

// Runs in two stages: the first waits without a time limit for the first bytes and discards the
// backlog, the second cuts the stream into frames and passes them to YL9160_TakeFrame. The socket
// is copied once at the start, so a later change of the record does not reach a running thread.
DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    const SOCKET s = SocketOf(dev);
    if (!DRV_HasParams(dev) || !COM_IsSocket(s) || dev->signalCount <= 1 || DRV_StopAsked()) return 0;
    // Holds 100 frames, so a burst can be taken in one receive. At the top of the second loop held
    // is less than one frame, which leaves room in the buffer for every receive.
    std::vector<uint8_t> buffer(YL9160_FRAME_SIZE * kReceiveFrames);
    // Whatever the detector sent before the thread ran belongs to no request:
    // dropped, but for the beginning of a frame that goes on.
    uint32_t& phase = AreaOf(dev)->phase;
    // held counts the bytes of an unfinished frame kept at the front of the buffer; skip counts
    // the bytes still to come of a frame whose beginning was thrown away. At most one of them is
    // set when the second loop starts.
    size_t held = 0, skip = 0;
    for (;;) {
        if (DRV_WaitStop(1)) return 0;
        const int readable = COM_TcpReadable(s);
        if (readable < 0) break;
        if (readable == 0) continue;
        uint32_t got = 0;
        COM_TcpReceive(s, buffer.data(), static_cast<uint32_t>(buffer.size()), &got);
        // Counts from the start of the frame that was under way, not from the start of this read.
        // With frames of F bytes, phase 10 and 2F bytes received, end is 2F + 10: the read
        // finished two frames and brought the first 10 bytes of a third.
        const size_t end = phase + got;
        if (end >= YL9160_FRAME_SIZE) {
            // The remainder is the length of the frame just begun, and its bytes are the last ones
            // received. They move to the front so that the next receive continues behind them;
            // memmove is used because the ranges may overlap.
            held = end % YL9160_FRAME_SIZE;
            std::memmove(buffer.data(), buffer.data() + got - held, held);
        } else {
            // The frame under way is still incomplete and its beginning is not kept, so its
            // remaining bytes are discarded as they arrive. Without this, every later frame would
            // be cut at the wrong place.
            skip = YL9160_FRAME_SIZE - end;
        }
        phase = 0;
        break;
    }
    double sampleTime = CLK_NowMs();
    // Silence is measured on the DRV clock, while the sample times use the CLK clock, so the two
    // values must not be compared with each other. The silence limit starts counting here, after
    // the first stage.
    double lastData = DRV_NowMs();
    bool failed = false;
    while (!DRV_WaitStop(1)) {
        const int readable = COM_TcpReadable(s);
        if (readable < 0) {
            failed = true;
            break;
        }
        if (readable == 0) {
            // A connection may stay open while nothing comes through it. After more than
            // kSilenceMs without a byte the detector is treated as lost, just as on a socket
            // error.
            if (DRV_NowMs() - lastData > DRV_Ms(kSilenceMs)) {
                failed = true;
                break;
            }
            if (DRV_WaitStop(20)) break;
            continue;
        }
        uint32_t got = 0;
        if (COM_TcpReceive(s, buffer.data() + held, static_cast<uint32_t>(buffer.size() - held), &got) != 0 ||
            got == 0) {
            failed = true;  // the detector closed the connection, perhaps in the middle of a frame
            break;
        }
        lastData = DRV_NowMs();
        held += got;
        // What is to be skipped may span several reads. With skip 60 and 25 bytes held, all 25 go
        // and skip falls to 35; with 100 held in the next read, 35 go and the remaining 65 begin a
        // frame.
        if (skip) {
            const size_t drop = std::min(skip, held);
            std::memmove(buffer.data(), buffer.data() + drop, held - drop);
            held -= drop;
            skip -= drop;
        }
        size_t at = 0;
        // One read may complete several frames. Their order is kept, and sampleTime is handed from
        // one to the next, since each data frame's time builds on the previous one. A frame that
        // is refused does not stop the loop.
        for (; held - at >= YL9160_FRAME_SIZE; at += YL9160_FRAME_SIZE)
            YL9160_TakeFrame(dev, buffer.data() + at, CLK_NowMs(), &sampleTime);
        if (at) {
            // The incomplete tail moves to the front, where the next receive appends to it. This
            // keeps held below one frame size.
            std::memmove(buffer.data(), buffer.data() + at, held - at);
            held -= at;
        }
    }
    // Stays false when the thread was asked to stop, so only a socket error, a closed connection
    // or long silence marks the link. The thread neither reconnects nor closes the socket; closing
    // is left to Close.
    if (failed) {
        DRV_Sleep(DRV_Ms(1000));
        COM_SetErrors(&dev->link, 10000);
    }
    return 0;
}

// ---- Operations -----------------------------------------------------------------------------

int Open(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const SOCKET s = COM_TcpConnect(dev->link.host, dev->link.port, static_cast<int>(dev->link.connectTimeout));
    if (!COM_IsSocket(s)) return kOpenFailed;
    // Recorded before the allocation below, so that Close can find and close the connection even
    // when Open fails for lack of memory.
    SetSocket(dev, s);
    // A new connection begins at a frame's boundary; a count left over from the last one would
    // make Identify drop the start of the first frame.
    AreaOf(dev)->phase = 0;
    auto* settings = static_cast<uint32_t*>(std::calloc(kSettingWords, sizeof(uint32_t)));
    if (!settings) return ERROR_OUTOFMEMORY;
    FillSettings(dev, settings, true);
    DEV_SetHandleParam(&dev->params[YL9160_T_SDATA], settings);
    return 0;
}

// The reader must have ended first, as Deinit sees to: the thread has its own copy of the socket
// and would go on using it after the close here.
int Close(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return 0;
    std::free(SettingsOf(dev));
    // Clearing the record makes SettingsOf return null, so later sends that need the block answer
    // ERROR_INVALID_HANDLE instead of touching freed memory.
    DEV_SetHandleParam(&dev->params[YL9160_T_SDATA], nullptr);
    const SOCKET s = SocketOf(dev);
    if (COM_IsSocket(s)) COM_TcpClose(s);
    SetSocket(dev, 0);
    return 0;
}

// Returns 1 when the detector answered a read-all request in time, otherwise 0. It receives on the
// connection itself, so it must not run while the reader thread is reading the same one; Init
// therefore calls it before starting the thread.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    const SOCKET s = SocketOf(dev);
    if (!COM_IsSocket(s)) return 0;
    uint8_t frame[YL9160_FRAME_SIZE];
    uint32_t& phase = AreaOf(dev)->phase;
    // Reads at most to the end of the frame under way; held: the bytes of
    // that frame kept in frame (the rest of a frame begun before is dropped).
    size_t held = 0;
    auto receive = [&](uint32_t* got) {
        // Equal counts mean that the start of the frame is in the buffer and the new bytes belong
        // behind it. With phase 30 and held 0 the first 30 bytes are missing, so the rest is read
        // to the front of the buffer and not counted, until phase returns to 0.
        const bool ours = phase == held;
        const int r = COM_TcpReceive(s, ours ? frame + held : frame, YL9160_FRAME_SIZE - phase, got);
        phase = (phase + *got) % YL9160_FRAME_SIZE;
        if (ours) held += *got;
        return r;
    };
    // Empties the connection before asking, so that an old read-all answer is not taken for the
    // new one. The start value of 1 only lets the loop begin; a receive that brings nothing ends
    // it.
    for (uint32_t got = 1; got && COM_TcpReadable(s) == 1;) {
        got = 0;
        receive(&got);
    }
    // If the draining stopped inside a frame, phase is now above held and the rest of that frame
    // is dropped as not ours.
    held = 0;
    if (SendPlain(dev, CMD_READ_ALL) != 0) return 0;
    Yl9160Status status{};
    bool found = false;
    // The limit covers the whole wait, not each frame, so a detector that keeps sending other
    // frames cannot hold the search beyond about two seconds.
    for (const double end = CLK_NowMs() + kIdentifyMs; !found && CLK_NowMs() < end;) {
        if (COM_TcpReadable(s) != 1) {
            Sleep(100);
            continue;
        }
        uint32_t got = 0;
        if (receive(&got) != 0 || got == 0) break;
        if (held < YL9160_FRAME_SIZE) continue;
        // Must be reset before the next receive: phase is back at 0 after a full frame, and a held
        // of one frame size would make every further frame count as not ours.
        held = 0;
        found = LoadLE32(frame) == CMD_READ_ALL && YL9160_ParseFrame(frame, &status) == 0;
    }
    if (!found) return 0;
    char version[32];
    std::snprintf(version, sizeof version, "%1.2f", status.firmware);
    const char* const fields[4] = {"YL9160", "n/a", version, "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int Validate(DeviceContext* dev, int) {
    // Whatever port was entered for the device, 1004 is put back. YL9160_TestConnection is not
    // bound by this and uses the port it is given.
    if (dev) dev->link.port = kPort;
    return 1;
}

int StartReader(DeviceContext* dev) { return DRV_StreamStart(dev, &AreaOf(dev)->reader, Reader, kShown); }

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // The null buffers mean that only the yes or no matters here. This has to come before
    // StartReader, because afterwards the thread would take the answer.
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    int r;
    // The run is stopped before the settings go out and is started again only at the end of Init,
    // once the lamps have been commanded and the read-all request has been sent.
    if ((r = SendRun(dev, kRunStop)) != 0 || (r = SendSettings(dev)) != 0) return r;
    DEV_SetProgress(50, DRV_Text(L"Starting thread"), progress);
    if (StartReader(dev) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(200));
    DEV_SetProgress(50, DRV_Text(L"Setting lamp on"), progress);
    if (DRV_Flag(dev, YL9160_SET_D_ON) && (r = SendPlain(dev, CMD_DEUTERIUM_ON)) != 0) return r;
    if (DRV_Flag(dev, YL9160_SET_T_ON) && (r = SendPlain(dev, CMD_TUNGSTEN_ON)) != 0) return r;
    DEV_SetProgress(80, DRV_Text(L"Reading all parameters"), progress);
    // The reader receives the answer and fills the lamp, lamp time and status records; the pause
    // gives it time to do so. A failed send is not reported, so these records may still hold older
    // values when Init ends.
    SendPlain(dev, CMD_READ_ALL);
    DRV_Sleep(DRV_Ms(500));
    SendRun(dev, kRunStart);
    DRV_Sleep(DRV_Ms(750));
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    DEV_SetProgress(10, DRV_Text(L"Setting lamp off"), progress);
    // The results of the lamp and stop commands are ignored, so that a dead connection cannot keep
    // the reader from being stopped. What Deinit returns is the outcome of stopping the thread.
    if (DRV_Flag(dev, YL9160_SET_D_OFF)) SendPlain(dev, CMD_DEUTERIUM_OFF);
    if (DRV_Flag(dev, YL9160_SET_T_OFF)) SendPlain(dev, CMD_TUNGSTEN_OFF);
    SendRun(dev, kRunStop);
    const int r = DRV_StreamStop(dev, &AreaOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    uint32_t* settings = SettingsOf(dev);
    switch (index & 0xFFFF) {
    case YL9160_ACT_AUTOZERO:
    case YL9160_ACT_RESET_ERROR:
    case YL9160_ACT_SET_ERROR: {
        if (!settings) return ERROR_INVALID_HANDLE;
        const int i = index & 0xFFFF;
        // Autozero and both error actions share this one word, so it is set anew before each send:
        // autozero sends 1 with CMD_AUTOZERO, set error 3 and reset error 0 with CMD_ERROR.
        settings[W_COMMAND_VALUE] = i == YL9160_ACT_AUTOZERO ? 1 : i == YL9160_ACT_SET_ERROR ? 3 : 0;
        return SendWord(dev, i == YL9160_ACT_AUTOZERO ? CMD_AUTOZERO : CMD_ERROR, W_COMMAND_VALUE);
    }
    case YL9160_ACT_SHUTTER_ON: return SendPlain(dev, CMD_SHUTTER_ON);
    case YL9160_ACT_SHUTTER_OFF: return SendPlain(dev, CMD_SHUTTER_OFF);
    case YL9160_ACT_FILTER_ON: return SendPlain(dev, CMD_FILTER_ON);
    case YL9160_ACT_FILTER_OFF: return SendPlain(dev, CMD_FILTER_OFF);
    case YL9160_ACT_START: return SendRun(dev, kRunStart);
    case YL9160_ACT_STOP: return SendRun(dev, kRunStop);
    case YL9160_ACT_READ_ALL: return SendPlain(dev, CMD_READ_ALL);
    // An unknown action counts as done and sends nothing, whereas Write answers an unknown index
    // with 1.
    default: return 0;
    }
}

// Sends nothing: it reports the status the record has now, which the reader thread refreshes as
// frames arrive. To get new values, use the read-all action.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    index &= 0xFFFF;
    return index <= 13 ? static_cast<int>(DRV_PeekStatus(&dev->params[index])) : 1;
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    index &= 0xFFFF;
    // The settings below change their word in the block before sending. If the send fails the new
    // word stays there and goes out with the next request that carries it. The lamps have no word
    // and are switched by separate on and off commands.
    uint32_t* s = SettingsOf(dev);
    if (!s || !COM_IsSocket(SocketOf(dev))) return ERROR_INVALID_HANDLE;
    switch (index) {
    case YL9160_DEUTERIUM: return SendPlain(dev, value->u ? CMD_DEUTERIUM_ON : CMD_DEUTERIUM_OFF);
    case YL9160_TUNGSTEN: return SendPlain(dev, value->u ? CMD_TUNGSTEN_ON : CMD_TUNGSTEN_OFF);
    case YL9160_FREQUENCY:
        s[W_FREQUENCY] = value->u;
        return SendWord(dev, CMD_FREQUENCY, W_FREQUENCY);
    case YL9160_FILTER_TYPE:
        s[W_FILTER] = value->u;
        return SendWord(dev, CMD_FILTER_TYPE, W_FILTER);
    case YL9160_HALF_WIDTH:
        s[W_HALF_WIDTH] = value->u;
        return SendWord(dev, CMD_HALF_WIDTH, W_HALF_WIDTH);
    case YL9160_RESPONSE:
        s[W_RESPONSE] = std::bit_cast<uint32_t>(static_cast<float>(value->d));
        return SendWord(dev, CMD_RESPONSE, W_RESPONSE);
    case YL9160_REFERENCE:
        s[W_REFERENCE] = value->u ? 1 : 0;
        return SendReference(dev);
    case YL9160_REF_WL:
        s[W_REF_WL] = Truncated(value->d);
        return SendReference(dev);
    default:
        if (index >= YL9160_WAVELENGTH && index < YL9160_WAVELENGTH + kChannels) {
            // Record and word run in parallel: YL9160_WAVELENGTH + 2, channel C, goes to word 35 +
            // 2 = 37, and then all eight channels are sent.
            s[W_WAVELENGTH + index - YL9160_WAVELENGTH] = Truncated(value->d);
            return SendWavelengths(dev);
        }
        return 1;
    }
}

int GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    signal &= 0xFFFF;
    // Signals 0 to 7 are the channels A to H. The check comes after the mask and protects the
    // record index below, which would otherwise run past the absorbances.
    if (signal >= static_cast<uint32_t>(kChannels)) return ERROR_INVALID_DATA;
    return DRV_HandOutSignal(&dev->params[YL9160_ABSORBANCE + signal], value, time, fifo);
}

}  // namespace

int YL9160_TestConnection(DeviceContext* dev, const wchar_t* host, uint16_t port) {
    if (!DRV_HasParams(dev) || !host) return 0;
    const SOCKET s = COM_TcpConnect(host, port, static_cast<int>(dev->link.connectTimeout));
    // Without a socket the answer is "found" only when the socket layer names no error.
    if (!COM_IsSocket(s)) return WSAGetLastError() == 0 ? 1 : 0;
    // The test's own connection stands in for the device's only meanwhile.
    const uint64_t kept = dev->params[YL9160_T_SOCKET].val.u64;
    // The phase belongs to a connection just as the socket does, so the two are saved and restored
    // together. Restoring only the socket would leave the device's stream cut at the wrong byte.
    const uint32_t keptPhase = AreaOf(dev)->phase;
    SetSocket(dev, s);
    AreaOf(dev)->phase = 0;
    const int found = Identify(dev, nullptr, nullptr, nullptr, nullptr);
    // The record gets its old content back before the test socket is closed, so it does not name a
    // closed connection. The raw 64 bits are restored rather than passed through SetSocket.
    dev->params[YL9160_T_SOCKET].val.u64 = kept;
    AreaOf(dev)->phase = keptPhase;
    COM_TcpClose(s);
    return found;
}

// ---- Frames ----------------------------------------------------------------------------------

void YL9160_BuildFrame(uint8_t* frame, uint32_t command, const float* values, uint32_t count) {
    // Clears the value slots that are not filled and bytes 22 and 23, which lie between the second
    // address text and the values at byte 24.
    std::memset(frame, 0, YL9160_FRAME_SIZE);
    count = std::min<uint32_t>(count, YL9160_VALUES);
    StoreLE32(frame, command);
    StoreLE32(frame + 4, count);
    StoreLE32(frame + 8, 0);
    // Five bytes take in the terminating null, so the two texts fill bytes 12 to 16 and 17 to 21.
    // The second is the place that AddressedToUs checks in received frames.
    std::memcpy(frame + 12, "0x00", 5);
    std::memcpy(frame + 17, "0x20", 5);
    for (uint32_t i = 0; i < count; ++i) StoreLEF32(frame + 24 + 4 * i, values[i]);
}

// Fills only the fields that the frame's command carries and leaves the others alone, so the
// caller should pass a zeroed status. Which fields are valid follows from st->command, and
// YL9160_ApplyFrame has to choose by the same numbers.
int YL9160_ParseFrame(const uint8_t* f, Yl9160Status* st) {
    if (!f || !st) return ERROR_INVALID_DATA;
    if (!AddressedToUs(f)) return ERROR_INVALID_DATA;
    const uint32_t command = LoadLE32(f);
    const uint32_t count = LoadLE32(f + 4);
    const uint32_t start = LoadLE32(f + 8);
    // Unsigned on purpose of the check below: a start beyond the count wraps to a huge number, for
    // instance 2 - 5 = 4294967293, and so ends as YL9160_TOO_MANY like a frame with too many
    // values.
    const uint32_t d = count - start;
    const int result = d <= YL9160_VALUES ? 0 : YL9160_TOO_MANY;
    st->command = command;
    // Higher commands have no values known here. Only the command is noted, and the result still
    // tells whether the counts were plausible.
    if (command > CMD_STATUS) return result;
    auto v = [&](int i) { return static_cast<double>(LoadLEF32(f + 24 + 4 * i)); };
    auto atLeast = [](uint32_t n, uint32_t min) { return n >= min; };
    switch (command) {
    case 19: st->halfWidth = std::trunc(v(0)); break;
    case 20: st->lampMinutes[0] = v(0); break;
    case 21: st->lampMinutes[1] = v(0); break;
    case 24: st->lampState[0] = std::trunc(v(0)); break;
    case 25: st->lampState[1] = std::trunc(v(0)); break;
    case CMD_READ_ALL:
        // The last value used is number 18, the firmware, so at least 19 are needed. Identify
        // depends on this frame for its version text.
        if (!atLeast(count, 19)) return ERROR_INVALID_DATA;
        st->lampMinutes[0] = v(2);
        st->lampMinutes[1] = v(3);
        st->lampState[0] = std::trunc(v(4));
        st->lampState[1] = std::trunc(v(5));
        st->state = std::trunc(v(17));
        st->firmware = v(18);
        break;
    case 40:
        if (!atLeast(count, 45)) return ERROR_INVALID_DATA;
        st->responseTime = v(24);
        st->filterType = std::trunc(v(25));
        for (int i = 0; i < kChannels; ++i) st->wavelength[i] = v(26 + i);
        st->frequency = std::trunc(v(34));
        st->reference = std::trunc(v(35));
        st->refWavelength = v(37);
        break;
    case 42:
        if (!atLeast(count, 4)) return ERROR_INVALID_DATA;
        st->lampMinutes[0] = v(2);
        st->lampMinutes[1] = v(3);
        break;
    case 43:
        if (!atLeast(count, 2)) return ERROR_INVALID_DATA;
        st->lampState[0] = std::trunc(v(0));
        st->lampState[1] = std::trunc(v(1));
        break;
    case 44:
    case 61:
        if (!atLeast(count, 2)) return ERROR_INVALID_DATA;
        // Here the minutes are the second value, whereas commands 20 and 21 carry them as the
        // first.
        st->lampMinutes[command == 44 ? 0 : 1] = v(1);
        break;
    case CMD_DATA:
        // Checks count - start rather than count alone, so a frame with count 20 and start 16 has
        // only four values and is refused. The eight absorbances are read from the first value
        // slot, whatever start says.
        if (!atLeast(d, 8)) return ERROR_INVALID_DATA;
        for (int i = 0; i < kChannels; ++i) st->absorbance[i] = v(i);
        break;
    case CMD_RESPONSE: st->responseTime = v(0); break;
    case CMD_FILTER_TYPE: st->filterType = std::trunc(v(0)); break;
    case CMD_FREQUENCY: st->frequency = std::trunc(v(0)); break;
    case 88: st->state = std::trunc(v(0)); break;
    case CMD_WAVELENGTHS:
        if (!atLeast(count, 8)) return ERROR_INVALID_DATA;
        for (int i = 0; i < kChannels; ++i) st->wavelength[i] = v(i);
        break;
    case CMD_REFERENCE: st->reference = std::trunc(v(0)); break;
    case CMD_STATUS:
        if (!atLeast(count, 28)) return ERROR_INVALID_DATA;
        for (int i = 0; i < kChannels; ++i) st->absorbance[i] = v(i);
        st->lampMinutes[0] = v(10);
        st->lampMinutes[1] = v(11);
        st->lampState[0] = std::trunc(v(12));
        st->lampState[1] = std::trunc(v(13));
        st->state = std::trunc(v(25));
        st->responseTime = v(27);
        break;
    default: break;
    }
    return result;
}

namespace {

// A value without its time and status, which stay as the last read left them.
void PutValue(ParamRecord* rec, double v) { std::atomic_ref<double>(rec->val.d).store(v, std::memory_order_relaxed); }

// A device number as a record's word: values outside the word read as 0.
uint32_t Word32(double v) { return std::isfinite(v) && v >= 0 && v < 4294967296.0 ? static_cast<uint32_t>(v) : 0; }

}  // namespace

void YL9160_ApplyFrame(DeviceContext* dev, const Yl9160Status* st) {
    // The records are addressed by fixed index, so a device with a shorter table is left untouched
    // instead of being written past its end.
    if (!DRV_HasParams(dev) || !st || dev->paramCount < YL9160_PARAM_COUNT) return;
    ParamRecord* p = dev->params;
    auto lamps = [&] {
        DRV_PutWord(&p[YL9160_DEUTERIUM], Word32(st->lampState[0]));
        DRV_PutWord(&p[YL9160_TUNGSTEN], Word32(st->lampState[1]));
    };
    auto times = [&] {
        // The detector counts lamp time in minutes and the record is in hours: 90 minutes become
        // 1.5 h.
        PutValue(&p[YL9160_DEUTERIUM_TIME], st->lampMinutes[0] / 60);
        PutValue(&p[YL9160_TUNGSTEN_TIME], st->lampMinutes[1] / 60);
    };
    auto absorbances = [&] {
        for (int i = 0; i < kChannels; ++i)
            PutValue(&p[YL9160_ABSORBANCE + i], st->absorbance[i] * 1000);
    };
    auto wavelengths = [&] {
        for (int i = 0; i < kChannels; ++i)
            PutValue(&p[YL9160_WAVELENGTH + i], st->wavelength[i]);
    };
    auto response = [&] { PutValue(&p[YL9160_RESPONSE], st->responseTime); };
    // Each case writes only what YL9160_ParseFrame filled for the same command. Writing more would
    // put the zeros of the fresh status over good records, so a command added in one switch must
    // be added in the other with the same fields.
    switch (st->command) {
    case 19: DRV_PutWord(&p[YL9160_HALF_WIDTH], Word32(st->halfWidth)); break;
    case 20:
    case 44: PutValue(&p[YL9160_DEUTERIUM_TIME], st->lampMinutes[0] / 60); break;
    case 21:
    case 61: PutValue(&p[YL9160_TUNGSTEN_TIME], st->lampMinutes[1] / 60); break;
    case 24: DRV_PutWord(&p[YL9160_DEUTERIUM], Word32(st->lampState[0])); break;
    case 25: DRV_PutWord(&p[YL9160_TUNGSTEN], Word32(st->lampState[1])); break;
    case 43: lamps(); break;
    case CMD_READ_ALL:
        lamps();
        times();
        DRV_PutWord(&p[YL9160_STATUS], Word32(st->state));
        break;
    case 42: times(); break;
    case 88: DRV_PutWord(&p[YL9160_STATUS], Word32(st->state)); break;
    case 40:
        response();
        DRV_PutWord(&p[YL9160_FILTER_TYPE], Word32(st->filterType));
        wavelengths();
        DRV_PutWord(&p[YL9160_FREQUENCY], Word32(st->frequency));
        DRV_PutWord(&p[YL9160_REFERENCE], Word32(st->reference));
        PutValue(&p[YL9160_REF_WL], st->refWavelength);
        break;
    case CMD_RESPONSE: response(); break;
    case CMD_FILTER_TYPE: DRV_PutWord(&p[YL9160_FILTER_TYPE], Word32(st->filterType)); break;
    case CMD_WAVELENGTHS: wavelengths(); break;
    case CMD_FREQUENCY: DRV_PutWord(&p[YL9160_FREQUENCY], Word32(st->frequency)); break;
    case CMD_REFERENCE: DRV_PutWord(&p[YL9160_REFERENCE], Word32(st->reference)); break;
    case CMD_DATA: absorbances(); break;
    case CMD_STATUS:
        absorbances();
        lamps();
        times();
        DRV_PutWord(&p[YL9160_STATUS], Word32(st->state));
        response();
        break;
    default: break;
    }
}

// Returns the parser's error for a refused frame, and then neither records nor sampleTime have
// changed. sampleTime is both input and output: the caller keeps it from one frame to the next.
int YL9160_TakeFrame(DeviceContext* dev, const uint8_t* frame, double now, double* sampleTime) {
    if (!DRV_HasParams(dev) || !sampleTime) return ERROR_INVALID_HANDLE;
    Yl9160Status status{};
    const int r = YL9160_ParseFrame(frame, &status);
    if (r != 0) return r;
    YL9160_ApplyFrame(dev, &status);
    // A status frame sets the sample clock to the arrival time; a data frame moves it on by one
    // period. The records are applied first, so the frequency read for that step is the newest one
    // the detector reported.
    if (status.command == CMD_STATUS) {
        *sampleTime = now;
    } else if (status.command == CMD_DATA) {
        *sampleTime = YL9160_NextSampleTime(*sampleTime, DRV_PeekWord(&dev->params[YL9160_FREQUENCY]), now);
        ParamRecord& packets = dev->params[YL9160_PACKETS];
        // Counts data frames only, not status frames, although both put points into the queues.
        DRV_PutWord(&packets, DRV_PeekWord(&packets) + 1);
    } else {
        return 0;
    }
    for (int ch = 0; ch < kChannels; ++ch) PushPoint(dev, ch, status.absorbance[ch], *sampleTime);
    return 0;
}

// Spaces the samples evenly in spite of network jitter. At index 2, period 100, after 1000 the
// next time is 1100: arrival at 1190 is 90 off and keeps 1100, arrival at 1250 is 150 off and
// gives 1250. At period 20 a gap of 80 is still tolerated, being below 120.
double YL9160_NextSampleTime(double sampleTime, uint32_t frequencyIndex, double now) {
    // An index beyond the table is treated as the last one, 20000 ms, so a strange value from the
    // detector cannot read outside kPeriods.
    const double period = kPeriods[frequencyIndex < 10 ? frequencyIndex : 9];
    const double advanced = sampleTime + period;
    const double apart = std::fabs(advanced - now);
    return apart >= period && apart >= 120 ? now : advanced;
}

// ---- Registry ---------------------------------------------------------------------------------

int YL9160_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int YL9160_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    dev->link.kinds = COMK_TCP;
    DRV_SetDevice(dev, DEVT_DETECTOR | DEVT_NOSEARCH, 16711680, 100, 100, 500);
    dev->selfTimed = 1;
    // Rows are placed by their record index, so the order of the assignments below does not
    // matter. An index that gets no assignment stays an empty row.
    DRV_ParamRow rows[YL9160_PARAM_COUNT] = {};
    rows[YL9160_DEUTERIUM] = {.name = L"Deuterium lamp", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH,
                              .style = 1};
    rows[YL9160_TUNGSTEN] = {.name = L"Tungsten lamp", .flags = DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_SWITCH,
                             .style = 1};
    // The default, index 2, is 10 S/s in the list and 100 ms in kPeriods. The maximum of 9 is the
    // last entry of both.
    rows[YL9160_FREQUENCY] = {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = kListSetting,
                              .type = DVT_UINT, .guit = DPK_LIST, .texts = kFrequencyTexts, .value = 2, .max = 9};
    rows[YL9160_RESPONSE] = {.name = L"Response time", .quantity = L"time", .unit = L"s", .flags = kNumberSetting,
                             .type = DVT_DOUBLE, .value = 1, .min = 0, .max = 9.9};
    rows[YL9160_FILTER_TYPE] = {.name = L"Filter type", .flags = kListSetting, .type = DVT_UINT, .guit = DPK_LIST,
                                .texts = kFilterTexts, .value = 2, .max = 2};
    rows[YL9160_HALF_WIDTH] = {.name = L"Half width", .quantity = L"length", .unit = L"nm", .flags = kListSetting,
                               .type = DVT_UINT, .guit = DPK_LIST, .texts = kHalfWidthTexts, .value = 0, .max = 15};
    for (int i = 0; i < kChannels; ++i) {
        rows[YL9160_WAVELENGTH + i] = {.name = L"Wavelength", .quantity = L"length", .unit = L"nm",
                                       .flags = kNumberSetting, .type = DVT_DOUBLE, .value = kDefaultWavelengths[i],
                                       .min = 190, .max = 950, .suffix = kSuffixes[i]};
        rows[YL9160_ABSORBANCE + i] = {.name = L"Absorbance", .quantity = L"absorbance", .unit = L"mAU",
                                       .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF | DPF_MAKEDECIMALS(5),
                                       .type = DVT_DOUBLE, .style = 1, .suffix = kSuffixes[i]};
        rows[YL9160_INTENSITY + i] = {.name = L"Intensity", .quantity = L"relative", .unit = L"%",
                                      .flags = DPF_RECORDED, .type = DVT_DOUBLE, .suffix = kSuffixes[i]};
    }
    constexpr uint32_t kSwitchSetting = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE;
    rows[YL9160_REFERENCE] = {.name = L"Reference", .flags = kSwitchSetting, .type = DVT_BOOL};
    rows[YL9160_REF_WL] = {.name = L"RefWL", .flags = kSwitchSetting, .type = DVT_DOUBLE};
    rows[YL9160_STATUS] = {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT,
                           .guit = DPK_READOUT, .style = 1};
    rows[YL9160_PACKETS] = {.name = L"Packets", .type = DVT_UINT};
    rows[YL9160_DEUTERIUM_TIME] = {.name = L"Deuterium lamp time", .quantity = L"time", .unit = L"h",
                                   .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE};
    rows[YL9160_TUNGSTEN_TIME] = {.name = L"Tungsten lamp time", .quantity = L"time", .unit = L"h",
                                  .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE};
    rows[YL9160_SHUTTER] = {.name = L"Shutter", .flags = DPF_RECORDED, .type = DVT_UINT};
    const wchar_t* const lampSets[] = {L"Set deuterium lamp on", L"Set tungsten lamp on", L"Set deuterium lamp off",
                                       L"Set tungsten lamp off"};
    // Relies on the four YL9160_SET_ indices following one another in the order of the names. By
    // default both lamps are switched on by Init and left as they are by Deinit.
    for (int i = 0; i < 4; ++i)
        rows[YL9160_SET_D_ON + i] = {.name = lampSets[i], .flags = DPF_ADJUSTABLE, .type = DVT_BOOL,
                                     .guit = DPK_CHECK, .value = i < 2 ? 1.0 : 0.0};
    const wchar_t* const internals[] = {L"t_socket", L"t_event", L"t_thread", L"t_sdata"};
    // These four must also be consecutive. They hold the connection, the reader's event and
    // thread, and the settings block, which the driver keeps in records of the device.
    for (int i = 0; i < 4; ++i)
        rows[YL9160_T_SOCKET + i] = {.name = internals[i], .flags = DPF_INTERNAL, .type = DVT_HEX};
    if (DRV_BuildParams(dev, rows, YL9160_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, 10)) return ERROR_OUTOFMEMORY;
    // The area starts with no reader and a phase of 0. It must be cleared before Open or
    // YL9160_TestConnection use it.
    std::memset(static_cast<void*>(AreaOf(dev)), 0, sizeof(Area));

    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = YL9160_Info, .identify = Identify, .validate = Validate, .init = Init,
                         .deinit = Deinit, .action = Action, .read = Read, .write = Write});
    ops.OpOpen = Open;
    ops.OpClose = Close;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpCommPage = YL9160_CommPageProc;
    ops.OpParamPage = YL9160_ParamPageProc;
    ops.OpStartStopPage = YL9160_StartStopPageProc;
    ops.OpPanel = YL9160_PanelProc;
#endif
    return 0;
}
