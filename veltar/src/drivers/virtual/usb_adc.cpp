// The USB A/D converter: table, identification through its text frame,
// range and rate characters, and the stream thread that decodes the 8-byte
// frames into blocks of the signal.
#include "drivers/virtual/usb_adc.h"

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/common/drv_stream.h"
#include "drivers/virtual/acquisition.h"
#include "drivers/virtual/ethernet_adc.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

// Drives a USB A/D converter over a serial link: it asks for a checksummed identity text, sets
// range and rate with single characters and turns binary 8-byte frames into timed signal blocks.
// G1K_Create sets up the link, the parameter records and the operation table. Init must identify
// the unit before it starts StreamThread, because both read the same link. From then on the thread
// decodes the frames, publishes readings and settings in the parameter records and queues the
// blocks, while Read, GetSignal and the panel take their data from those records. Deinit stops the
// thread.
const wchar_t kDescription[] =
    L"GANTRO-1000 is a precision A/D converter for USB.\r\n\r\nParameters:\r\n - A/D resolution [bits]: \t24\r\n"
    L" - ranges [V]:            \t+/-12.5, +/-1.25 and +/-0.125\r\n - frequencies [S/s]:     \t5, 10, 20, 50, 100, "
    L"200, 500, 1000\r\n - power:                 \t5 V from USB\r\n\r\nNote: Newly, external start is available by "
    L"a treshhold level.";

// Each text ends with a zero and the literal's own terminator adds the empty text that closes the
// list. The position is the parameter's value, so the order must agree with the characters chosen
// in Write and the range bits of a frame.
const wchar_t kRangeTexts[] = L"\u00b10.125\0\u00b11.25\0\u00b112.5\0";
// The texts are separate literals because a digit straight after \0 would join the octal escape:
// "\010" is one character, not a zero followed by "10".
const wchar_t kRateTexts[] = L"5\0" L"10\0" L"20\0" L"50\0" L"100\0" L"200\0" L"500\0" L"1000\0";

// The rows must stand in the order of the G1K_ indices, since the code reaches the built records
// as dev->params[index].
const DRV_ParamRow kRows[G1K_PARAM_COUNT] = {
    {L"Signal", L"voltage", L"mV", 0x500310, DVT_DOUBLE, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Range", L"voltage", L"V", 0x8B, DVT_UINT, DPK_LIST, 0, kRangeTexts, 2, 0, 0, nullptr, 0},
    {L"Frequency", L"frequency", L"S/s", 0x8B, DVT_UINT, DPK_LIST, 0, kRateTexts, 1, 0, 0, nullptr, 0},
    {L"Status", nullptr, nullptr, 0x5, DVT_UINT, 0, 1, nullptr, 0, 0, 0, nullptr, 0},
    {L"Enable ex-start", nullptr, nullptr, 0x3, DVT_BOOL, DPK_CHECK, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"Treshhold level", L"voltage", L"mV", 0x3003, DVT_DOUBLE, 0, 0, nullptr, 100.0, -12500.0, 12500.0, nullptr, 0},
    {L"Quantity", nullptr, nullptr, 0x3, DVT_TEXT, 0, 0, L"voltage", 0, 0, 0, nullptr, 64 * sizeof(wchar_t)},
    {L"Unit", nullptr, nullptr, 0x3, DVT_TEXT, 0, 0, L"mV", 0, 0, 0, nullptr, 8 * sizeof(wchar_t)},
    {L"Multiplier", nullptr, nullptr, 0x600003, DVT_DOUBLE, 0, 0, nullptr, 1.0, 0, 0, nullptr, 0},
    {L"Offset", nullptr, nullptr, 0x600003, DVT_DOUBLE, 0, 0, nullptr, 0.0, 0, 0, nullptr, 0},
    {L"Floating points", nullptr, nullptr, 0x3003, DVT_UINT, 0, 0, nullptr, 5, 0, 6, nullptr, 0},
    {L"t_event", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
    {L"t_thread", nullptr, nullptr, DPF_INTERNAL, DVT_HEX, 0, 0, nullptr, 0, 0, 0, nullptr, 0},
};

// The driver's own state in the device, reached through Area(). Init starts and Deinit stops the
// same stream record.
struct G1KArea {
    uint32_t frameworkWords[4];
    DRV_Stream stream;
};

G1KArea* Area(DeviceContext* dev) { return DEV_DriverState<G1KArea>(dev); }

const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

constexpr uint32_t kIdBufferSize = 8000;

// Sends one command character.
int SendChar(DeviceContext* dev, char c) {
    // The result is zero on success; callers treat everything else as a failed send.
    uint32_t written = 0;
    return COM_WriteLogged(&dev->link, &c, 1, &written);
}

// Reads away what is waiting, in pieces of at most 8000 bytes. false on a
// failure.
bool DrainPending(DeviceContext* dev, uint8_t* scratch) {
    // The amount is asked for once, so a unit that keeps sending cannot hold the loop here: 20000
    // waiting bytes are read as 8000, 8000 and 4000, and what arrives meanwhile stays.
    DWORD pending = 0;
    if (COM_GetPending(&dev->link, &pending)) return false;
    while (pending > 0) {
        const DWORD piece = pending < kIdBufferSize ? pending : kIdBufferSize;
        DWORD got = 0;
        if (COM_ReadRaw(&dev->link, scratch, piece, &got)) return false;
        if (got == 0) break;
        // Taking the smaller number keeps the unsigned count from wrapping below zero.
        pending -= got < pending ? got : pending;
    }
    return true;
}

// Clears old input, sends 'X' and collects bytes until an identity text is found, the reply time
// runs out or the buffer is full. On success it returns 1 and leaves the text, from '$' up to the
// carriage return, in link.rxText; on failure it returns 0.
int QueryId(DeviceContext* dev) {
    std::unique_ptr<uint8_t[]> buf(new uint8_t[kIdBufferSize]);
    if (!DrainPending(dev, buf.get())) return 0;
    if (SendChar(dev, 'X')) return 0;
    uint32_t held = 0;
    const double start = CLK_NowMs();
    const uint32_t wait = COM_ReplyTimeout(3000);
    while (CLK_NowMs() - start < wait && held < kIdBufferSize) {
        DWORD pending = 0;
        if (COM_GetPending(&dev->link, &pending)) return 0;
        if (pending) {
            const DWORD room = kIdBufferSize - held;
            DWORD got = 0;
            if (COM_ReadRaw(&dev->link, buf.get() + held, pending < room ? pending : room, &got)) return 0;
            held += got;
            // The search covers everything collected so far, because a reply may arrive split over
            // several reads or behind bytes of another kind.
            const int at = G1K_FindIdentity(buf.get(), held);
            if (at >= 0) {
                const auto* frame = reinterpret_cast<const char*>(buf.get() + at);
                // The received bytes carry no terminating zero, so the length is limited to what
                // was collected.
                const size_t len = strnlen(frame, held - static_cast<uint32_t>(at));
                std::string text(frame, len);
                // Cutting at the carriage return also drops the checksum byte behind it, which is
                // not text.
                const size_t cr = text.find('\r');
                if (cr != std::string::npos) text.resize(cr);
                // At most 1023 characters are copied, so the terminator lands at index 1023 at the
                // latest.
                const size_t n = text.size() < 1023 ? text.size() : 1023;
                std::memcpy(dev->link.rxText, text.data(), n);
                dev->link.rxText[n] = '\0';
                return 1;
            }
        }
        // Polls every 100 ms by the driver clock instead of spinning while the reply is on its
        // way.
        DRV_Sleep(DRV_Ms(100));
    }
    return 0;
}

// Makes up to two attempts and returns 1 once the unit is recognised. A failed fixed read ends the
// attempts at once, while a missing or foreign reply allows the second one.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD got = 0;
        // A converter that streams has 16 bytes ready at once.
        if (COM_ReadFixed(&dev->link, 16, &got)) break;
        // A valid checksum is not enough: the text must also name this converter. The match
        // contains '$', so the strchr below cannot return null.
        if (QueryId(dev) && std::strstr(dev->link.rxText, "$GANTRO1000")) {
            const char* text = std::strchr(dev->link.rxText, '$') + 1;
            return G1K_ParseIdentity(dev, text, model, second, firmware, serial);
        }
    }
    // A failed identification leaves no earlier identity behind in the device.
    dev->id[0] = L'\0';
    return 0;
}

// Body of the output thread. Each pass takes the waiting bytes, decodes whole frames, updates the
// records and queues one block, then waits 50 ms. It ends on a stop request, on lost parameters or
// on a link error, including too long a silence.
DWORD StreamThread(void* arg) {
    auto* dev = static_cast<DeviceContext*>(arg);
    if (!DRV_HasParams(dev) || dev->signalCount < 1 || DRV_StopAsked()) return 0;
    std::unique_ptr<uint8_t[]> buf(new uint8_t[G1K_BUFFER_SIZE]);
    std::vector<G1KFrame> frames;
    std::vector<double> raw;
    double lastData = DRV_NowMs();
    // Kept across passes, because the times of a block continue from those of the block before;
    // the trigger state and the held bytes below carry over in the same way.
    StreamClock clock{0, 0};
    bool triggered = false;
    uint32_t held = 0;
    int passResult = 0;
    int error = 0;
    bool stopped = false;
    ParamRecord* p = dev->params;
    for (;;) {
        if (DRV_StopAsked()) {
            stopped = true;
            break;
        }
        if (!DRV_HasParams(dev)) break;
        const double now = CLK_NowMs();
        DWORD waiting = 0;
        error = COM_GetPending(&dev->link, &waiting);
        if (error) break;
        // Any waiting byte counts as a sign of life, whether or not it later forms a valid frame.
        if (waiting) lastData = DRV_NowMs();
        else if (DRV_NowMs() - lastData > DRV_Ms(G1K_SILENCE_MS)) {
            error = ERROR_TIMEOUT;
            break;
        }
        // The times move on in every pass, even when no new frame has come.
        for (int r : {G1K_SIGNAL, G1K_RANGE, G1K_FREQ}) DRV_PutTime(&p[r], now);
        uint32_t total = held + waiting;
        DWORD toRead = waiting;
        // Reads only what fits behind the held bytes; the rest stays in the link for the next
        // pass.
        if (total > G1K_BUFFER_SIZE) {
            toRead = G1K_BUFFER_SIZE - held;
            total = G1K_BUFFER_SIZE;
        }
        // With less than a frame in total, nothing is read and passResult keeps its last value.
        // For example, 3 held and 4 waiting bytes make 7, so the 4 stay in the link.
        if (total >= 8) {
            DWORD got = 0;
            error = COM_ReadRaw(&dev->link, buf.get() + held, toRead, &got);
            if (error) break;
            passResult = 0;
            if (got == 0) {
                held = 0;
            } else {
                held += got;
                DataBlock block{};
                // A frame takes 8 bytes, so held / 8 is the most the block can need: 20 bytes hold
                // at most 2 frames. If the block cannot be made, the bytes collected so far are
                // dropped.
                if (DEV_NewDataBlock(held / 8, &block)) {
                    held = 0;
                } else {
                    G1K_DecodeBuffer(buf.get(), &held, &frames);
                    if (held >= G1K_BUFFER_SIZE) held = 0;  // full without a frame: start afresh
                    const int n = static_cast<int>(frames.size());
                    if (n == 0) {
                        DEV_FreeDataBlock(&block);
                        // Bytes came but held no valid frame; the 2 becomes the status of the four
                        // records below.
                        passResult = 2;
                    } else {
                        raw.resize(frames.size());
                        for (size_t k = 0; k < frames.size(); ++k) raw[k] = frames[k].rawMs;
                        // The raw times come from a 16-bit counter that starts over, so they are
                        // rebuilt into continuous times with the help of the program clock.
                        STC_RebuildTimes(&clock, raw.data(), block.times, n, now, G1K_TIME_WRAP_MS, G1K_RESYNC_MS);
                        const double m = DRV_PeekValue(&p[G1K_MULT]);
                        const double o = DRV_PeekValue(&p[G1K_OFFSET]);
                        // Multiplier and offset apply here, so the reading, the queued values and
                        // the start threshold all use scaled numbers: 100 mV with multiplier 2 and
                        // offset 5 gives 205.
                        for (int k = 0; k < n; ++k) block.values[k] = frames[static_cast<size_t>(k)].mv * m + o;
                        // The newest frame tells the settings in force. A state of 0x93 gives
                        // frequency 3 (50 S/s), range 1 (±1.25 V) and status 1, which the panel
                        // shows as Overrange.
                        const uint8_t s = frames.back().state;
                        const double v = block.values[n - 1];
                        DRV_PutReading(&p[G1K_SIGNAL], v, now);
                        DRV_PutWord(&p[G1K_FREQ], s & 0xFu);
                        DRV_PutWord(&p[G1K_RANGE], (s >> 4) & 3u);
                        DRV_PutWord(&p[G1K_STATUS], (s >> 7) & 1u);
                        // The block was made for the largest possible number of frames; the count
                        // is now set to those actually decoded.
                        block.count = static_cast<uint32_t>(n);
                        if (DRV_PeekWord(&p[G1K_EXSTART])) {
                            const double level = DRV_PeekValue(&p[G1K_THRESHOLD]);
                            // Only the last value of the block is compared. With a level of 100
                            // the start is reported once at 100 or more, and not again until a
                            // value below 98 has re-armed it; the gap of 2 keeps noise around the
                            // level from causing repeated starts.
                            if (!triggered && v >= level) {
                                DEV_NotifyExtStart(dev, block.times[n - 1]);
                                triggered = true;
                            } else if (triggered && v < level - 2.0) {
                                triggered = false;
                            }
                        }
                        bool pushed = false;
                        // A successful push hands the block over to the queue. In every other
                        // case, with the signal off, no queue or a failed push, it still belongs
                        // to this thread and is freed below.
                        if (ACQ_SignalOn(dev, 0)) {
                            DataQueueUse use(&p[G1K_SIGNAL]);
                            pushed = use.queue() && DEV_PushDataBlock(use.queue(), &block) == 0;
                        }
                        if (!pushed) DEV_FreeDataBlock(&block);
                    }
                }
            }
        }
        for (int r : {G1K_SIGNAL, G1K_RANGE, G1K_FREQ, G1K_STATUS}) DRV_PutStatus(&p[r], static_cast<uint32_t>(passResult));
        // The wait doubles as the stop check, so a stop request need not sit out the 50 ms.
        if (DRV_WaitStop(50)) {
            stopped = true;
            break;
        }
    }
    // After a requested stop the last pass decides: a clean pass marks nothing, while one without
    // a valid frame reports its 2 for the four records.
    if (stopped) error = passResult;
    static const int kMarked[] = {G1K_SIGNAL, G1K_RANGE, G1K_FREQ, G1K_STATUS};
    if (error) DRV_StreamFailed(dev, kMarked, 4, static_cast<uint32_t>(error));
    return 0;
}

int Validate(DeviceContext* dev, int) {
    if (DRV_HasParams(dev)) ACQ_DescribeSignal(dev, G1K_SIGNAL, G1K_QUANTITY, G1K_UNIT, G1K_DECIMALS);
    return 1;
}

// Returns an error code, with 0 for success as the other operations use it. Identification comes
// first, since the stream thread would otherwise take the reply from the link.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (!Identify(dev, nullptr, nullptr, nullptr, nullptr)) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 50,
                          [](DeviceContext* d) { return DRV_StreamStart(d, &Area(d)->stream, StreamThread); });
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_StreamStopStage(dev, progress, &Area(dev)->stream, 5000);
}

int Action(DeviceContext*, int) { return 0; }

// Does not touch the link: it returns the status the stream thread last stored. The row is in the
// low 16 bits of index, and rows after the frequency answer 1.
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    return i <= G1K_FREQ ? static_cast<int>(DRV_PeekStatus(&dev->params[i])) : 1;
}

// Sends the setting but leaves the record alone; the stream thread updates it once the frames
// report the new state. Returns 0 when sent, 2 when sending failed and 1 for a row that cannot be
// written.
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    char c;
    switch (index & 0xFFFF) {
        // Range 0 sends 'A', 1 sends 'B' and 2 sends 'C'; any other value falls back to 'A'.
        case G1K_RANGE: c = value->u == 1 ? 'B' : value->u == 2 ? 'C' : 'A'; break;
        // The list position becomes a digit: 100 S/s is entry 4 and sends '4'. The list has
        // entries 0 to 7, so a listed rate is one digit.
        case G1K_FREQ: c = static_cast<char>('0' + value->u); break;
        default: return 1;
    }
    return SendChar(dev, c) ? 2 : 0;
}

// The converter has a single signal, so the signal number is ignored.
int GetSignal(DeviceContext* dev, int, uint32_t, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DRV_HandOutSignal(&dev->params[G1K_SIGNAL], value, time, fifo);
}

}  // namespace

// The last byte must equal the low 8 bits of the sum of the first seven: 21 00 64 03 00 01 F4
// (hex) adds up to 17D, so the eighth byte has to be 7D. The caller must provide 8 readable bytes.
int G1K_CheckFrame(const uint8_t* p) {
    if (p[0] != '!') return 0;
    unsigned sum = 0;
    for (int i = 0; i < 7; ++i) sum += p[i];
    return (sum & 0xFF) == p[7] ? 1 : 0;
}

// Tells the scanner how to treat a position: bad if no frame starts there, more if a start mark
// still lacks bytes, or the 8 bytes to consume. Asking for more is what lets a frame split between
// two reads survive.
long G1K_FrameCheck(const uint8_t* bytes, size_t n, void*) {
    if (n == 0 || bytes[0] != '!') return DRV_FRAME_BAD;
    if (n < 8) return DRV_FRAME_MORE;
    return G1K_CheckFrame(bytes) ? 8 : DRV_FRAME_BAD;
}

// Replaces the contents of frames with the valid frames in buf, in order. held goes in as the
// number of filled bytes and comes out as the number to keep; the stream thread appends its next
// read behind them.
void G1K_DecodeBuffer(uint8_t* buf, uint32_t* held, std::vector<G1KFrame>* frames) {
    frames->clear();
    static const uint8_t kStart[] = {'!'};
    // The unit's rest rule holds the bytes from where the last search began.
    static const DRV_FrameRule kRule{kStart, 1, G1K_FrameCheck, nullptr, DRV_SCAN_KEEP_NOISE};
    const auto sink = [](const uint8_t* p, size_t, void* out) {
        G1KFrame f;
        f.rawMs = LoadBE16(p + 1);
        f.state = p[3];
        // The value is a 24-bit magnitude with its sign apart in bit 6 of the state byte, not
        // two's complement: bytes 00 01 F4 mean 500, and with bit 0x40 set -500, before the range
        // scale is reflected in f.mv.
        const uint32_t magnitude = (static_cast<uint32_t>(p[4]) << 16) | (p[5] << 8) | p[6];
        f.mv = magnitude * W28_RangeScale((p[3] >> 4) & 3);
        if (p[3] & 0x40) f.mv = -f.mv;
        static_cast<std::vector<G1KFrame>*>(out)->push_back(f);
    };
    *held = static_cast<uint32_t>(DRV_ScanHeld(kRule, buf, *held, sink, frames));
}

// Finds '$', text, a carriage return and a checksum byte, and returns the offset of the '$', or
// -1. The sum includes both marks: for "$A" it is 24 + 41 + 0D = 72 (hex). A '$' that leads
// nowhere is passed over and the search goes on.
int G1K_FindIdentity(const uint8_t* bytes, uint32_t len) {
    for (uint32_t i = 0; i < len; ++i) {
        if (bytes[i] != '$') continue;
        unsigned sum = '$';
        uint32_t k = i + 1;
        while (k < len && bytes[k] > 13) sum += bytes[k++];
        // The length test must come first, because k may have reached len. It also rejects a text
        // whose checksum byte has not arrived yet, which QueryId finds on a later search.
        if (k + 1 >= len || bytes[k] != 13) continue;
        sum += 13;
        if ((sum & 0xFF) == bytes[k + 1]) return static_cast<int>(i);
    }
    return -1;
}

// Takes the text behind the '$'. For instance, "GANTRO1000-24-SW1.3-SN0042" gives model
// GANTRO1000, second item 24, firmware 1.3 and serial 0042. Missing parts become "n/a", the model
// falls back to GANTRO1000 when there is no dash, and a null text counts as empty.
int G1K_ParseIdentity(DeviceContext* dev, const char* text, wchar_t* model, wchar_t* second, wchar_t* firmware,
                      wchar_t* serial) {
    const std::string t(text ? text : "");
    const size_t dash = t.find('-');
    std::string items[4];
    items[0] = dash == std::string::npos ? "GANTRO1000" : t.substr(0, dash);
    if (dash == std::string::npos) {
        items[1] = "n/a";
    } else {
        const size_t next = t.find('-', dash + 1);
        items[1] = t.substr(dash + 1, next == std::string::npos ? std::string::npos : next - dash - 1);
    }
    const size_t sw = t.find("SW");
    if (sw == std::string::npos) {
        items[2] = "n/a";
    } else {
        const size_t next = t.find('-', sw + 2);
        items[2] = t.substr(sw + 2, next == std::string::npos ? std::string::npos : next - sw - 2);
    }
    const size_t sn = t.find("SN");
    // Unlike the firmware, the serial number runs to the end of the text, dashes included.
    items[3] = sn == std::string::npos ? "n/a" : t.substr(sn + 2);
    const char* const list[4] = {items[0].c_str(), items[1].c_str(), items[2].c_str(), items[3].c_str()};
    DRV_SetIdentity(dev, list, model, second, firmware, serial, "");
    return 1;
}

int G1K_Info(DeviceContext*, DeviceInfo* out) {
    return ACQ_FillInfo(out, L"GANTRO1000", L"2.4", L"USB A/D converter", kDescription, DEVT_CONVERTER, nullptr);
}

// The input queue of 8000 bytes equals kIdBufferSize, so a full queue fits into one read while
// identifying.
constexpr DRV_Link kLink = {.timeout = 2000,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 115200, .inQueue = 8000, .outQueue = 512}};

int G1K_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_CONVERTER, 0x0000FF, 20, 100, 500);
    dev->selfTimed = 1;
    const int r = DRV_BuildParams(dev, kRows, G1K_PARAM_COUNT);
    // If the records cannot be built, the code is passed on before any operation is installed.
    if (r) return r;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = G1K_Info, .identify = Identify, .validate = Validate, .init = Init, .deinit = Deinit,
                         .action = Action, .read = Read, .write = Write});
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = G1K_ParamPageProc;
    ops.OpPanel = G1K_PanelProc;
#endif
    return 0;
}

// ---- Settings page and on-line panel -------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// Private message that matches the threshold field to its check box; sent after creation and after
// each click on the box.
constexpr UINT kApplyThreshold = WM_USER + 80;

DeviceContext* WindowDevice(HWND window) {
    return reinterpret_cast<DeviceContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace

INT_PTR G1K_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            auto* dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(page, GWLP_USERDATA, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 1, 2, 4000);
                DUI_CreateParamControl(page, G1K_RANGE, dev, 0, nullptr, 0, 0);
                DUI_CreateParamControl(page, G1K_FREQ, dev, 0, nullptr, 0, 1);
                DUI_CreateGroupBox(page, Text(L"Configuration of input(s)"), 0, 4, 1, 2, 4004);
                DUI_CreateParamControl(page, G1K_EXSTART, dev, 0, nullptr, 0, 4);
                DUI_CreateParamControl(page, G1K_THRESHOLD, dev, 0, nullptr, 0, 5);
                DUI_CreateGroupBox(page, Text(L"Signal parameters"), 1, 0, 1, 5, 4025);
                DUI_CreateParamControl(page, G1K_QUANTITY, dev, DUC_TEXT, nullptr, 1, 0);
                DUI_CreateParamControl(page, G1K_UNIT, dev, DUC_TEXT, nullptr, 1, 1);
                DUI_CreateParamControl(page, G1K_MULT, dev, 0, nullptr, 1, 2);
                DUI_CreateParamControl(page, G1K_OFFSET, dev, 0, nullptr, 1, 3);
                DUI_CreateParamControl(page, G1K_DECIMALS, dev, 0, nullptr, 1, 4);
            }
            const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
            // Sent only after the common procedure has handled the creation message, so that the
            // check box is read in its final state.
            SendMessageW(page, kApplyThreshold, 0, 0);
            return r;
        }
        case kApplyThreshold:
            EnableWindow(GetDlgItem(page, G1K_THRESHOLD), IsDlgButtonChecked(page, G1K_EXSTART) == BST_CHECKED);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == G1K_EXSTART && HIWORD(wParam) == BN_CLICKED) {
                SendMessageW(page, kApplyThreshold, 0, 0);
                return TRUE;
            }
            break;
        case DUIM_SETUPLEVEL:
            // Only these three fields follow the setup level; multiplier and offset are left as
            // they are.
            for (int id : {G1K_QUANTITY, G1K_UNIT, G1K_DECIMALS}) EnableWindow(GetDlgItem(page, id), wParam != 0);
            return TRUE;
        default: break;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, WindowDevice(page));
}

INT_PTR G1K_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // The window has no stored device yet at this point, so the one found above is
            // replaced by lParam.
            dev = reinterpret_cast<DeviceContext*>(lParam);
            SetWindowLongPtrW(panel, GWLP_USERDATA, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 2);
                DUI_CreatePanelControl(panel, G1K_RANGE, dev, 0);
                DUI_CreatePanelControl(panel, G1K_FREQ, dev, 1);
                DUI_CreateOperationBox(panel, dev, 4);
                DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 1);
                DUI_CreatePanelControl(panel, G1K_STATUS, dev, 0 | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), 3 | DUI_PANEL_RIGHT, 1);
                DUI_CreatePanelControl(panel, G1K_SIGNAL, dev, 3 | DUI_PANEL_RIGHT);
            }
            break;
        case WM_TIMER:
            if (DRV_HasParams(dev) && IsWindowVisible(panel)) {
                for (int r : {G1K_SIGNAL, G1K_RANGE, G1K_FREQ, G1K_STATUS})
                    SendMessageW(panel, DUIM_UPDATECONTROL, static_cast<WPARAM>(r), DRV_PeekStatus(&dev->params[r]));
                return TRUE;
            }
            break;
        case DUIM_UPDATECONTROL:
            if (wParam == G1K_STATUS && DRV_HasParams(dev)) {
                HWND control = GetDlgItem(panel, G1K_STATUS);
                DUI_SetControlStatus(control, static_cast<uint32_t>(lParam));
                const uint32_t v = DRV_PeekWord(&dev->params[G1K_STATUS]);
                // The status is shown as a word instead of a number; a value other than 0 or 1 is
                // left to the common procedure.
                if (v <= 1) {
                    const wchar_t* text = Text(v == 0 ? L"Ready" : L"Overrange");
                    wchar_t shown[64] = {};
                    GetWindowTextW(control, shown, 64);
                    // Rewriting only a changed text avoids a redraw on every timer tick.
                    if (std::wcscmp(shown, text) != 0) SetWindowTextW(control, text);
                    return TRUE;
                }
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
