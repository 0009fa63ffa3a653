// DUNOK04, an internal test device whose firmware streams text frames, each
// naming its own value format, and answers free command texts in between.
// The reader thread splits what arrives into frames and the text around
// them: frames become the four raw signals and a fifth computed from the
// first two, timed by the device's 16-bit millisecond field; the text is
// kept, escaped, as the device's last answers. Commands are typed or come
// from a table of ten named buttons, written with C escapes.
#include "drivers/hash/dunok.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr uint32_t kJoinMs = 5000;
// A device silent this long has gone (a rule).
constexpr double kSilenceMs = 15000;
// The rate is taken over spans of this length (a rule).
constexpr double kRateMs = 1500;
// A rebuilt time this far from the program clock is replaced by it.
constexpr double kDriftMs = 1500;
// Two long frames. In a stream of them the first "#" lies at offset 38 at the latest and its end
// byte at 76, so one frame is there whole.
constexpr int kIdentifyBytes = 78;
// "#", the format letter, 4 digits of time, 16 digits of data and the end byte: 1 + 1 + 4 + 16 + 1
// = 23. The long frame has 32 digits of data, which makes 39.
constexpr size_t kShortFrame = 23;
constexpr size_t kLongFrame = 39;
// The time field has four hexadecimal digits, so after 65535 it starts again at 0.
constexpr uint32_t kFieldWrap = 65536;
// The panels' emphasis style of a record (devices/ui), which this layer does
// not see.
constexpr uint32_t kEmphasis = 0x1;
constexpr uint32_t kUnitBytes = 10 * sizeof(wchar_t);
// The command and the button table keep their texts as UTF-16LE, as they
// are stored with the method.
constexpr uint32_t kCommandBytes = 160;
// DUNOK04_AppendResponse keeps up to DUNOK04_RESPONSE_CHARS characters; the block has room for
// those, the terminator and one more.
constexpr uint32_t kResponseBytes = (DUNOK04_RESPONSE_CHARS + 2) * sizeof(wchar_t);
constexpr uint32_t kSignalFlags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4);

constexpr DeviceInfo kInfo = {.id = L"DUNOK04",
                              .version = L"2.1",
                              .title = L"Not specified",
                              .description = L"",
                              .maker = DOL_MAKER,
                              .category = L"TAVO_INTERNAL"};
// The maker's network the device sits on by default.
constexpr DRV_Link kLink = {.kinds = COMK_SERIAL | COMK_TCP,
                            .timeout = 2500,
                            .terminator = 13,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 57600, .inQueue = DUNOK04_BUFFER, .outQueue = 512},
                            .tcp = {.host = L"192.168.1.100", .port = 10001, .connectTimeout = 3500}};

// The order of the entries is the numbering DUNOK04_Math switches on, from 0 for A+B to 7 for |B|.
// A change here needs the same change there.
const wchar_t kFunctions[] = L"A+B\0A-B\0B-A\0A*B\0A/B\0B/A\0|A|\0|B|\0";
const wchar_t kButtonDescriptor[] = L"C2;;1|Button name;64;1;%s|Command (C-string);256;1;%s\0";

// The empty rows hold their places so that the DUNOK04_ indexes of the others stay right. The five
// signals must follow each other with Frequency directly behind them, because the reader reaches
// them as DUNOK04_SIGNAL_A + i.
const DRV_ParamRow kParams[DUNOK04_PARAM_COUNT] = {
    {.name = L"Multiplier", .flags = DPF_ADJUSTABLE | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE, .value = 1.0},
    {.name = L"Offset", .flags = DPF_ADJUSTABLE | DPF_MAKEDECIMALS(6), .type = DVT_DOUBLE, .value = 0.0},
    {.name = L"Unit", .flags = DPF_ADJUSTABLE, .type = DVT_TEXT, .texts = L"mV", .textBytes = kUnitBytes},
    {.name = L"Floating points", .flags = DPF_ADJUSTABLE | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .value = 3,
     .min = 0, .max = 8},
    {}, {}, {}, {}, {},
    {.name = L"M-function", .flags = DPF_ADJUSTABLE | DPF_INITWRITE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = kFunctions},
    {},
    {.name = L"Command", .flags = DPF_ADJUSTABLE, .type = DVT_BLOB, .textBytes = kCommandBytes},
    {.name = L"Button table", .flags = DPF_ADJUSTABLE | DPF_INTERNAL, .type = DVT_BLOB, .guit = DPK_INFO,
     .textBytes = DUNOK04_BUTTON_ROWS * DUNOK04_BUTTON_ROW_BYTES},
    {},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis, .suffix = L" A"},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis, .suffix = L" B"},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis, .suffix = L" C"},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis, .suffix = L" D"},
    {.name = L"Signal", .quantity = L"signal", .unit = L"", .flags = kSignalFlags | DPF_SIGNALOFF,
     .type = DVT_DOUBLE, .style = kEmphasis, .suffix = L" M"},
    {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s", .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE},
    {.name = L"Response", .flags = DPF_RECORDED, .type = DVT_TEXT, .textBytes = kResponseBytes},
    {}, {},
    {.name = L"t_event", .flags = DPF_INTERNAL, .type = DVT_HEX},
    {.name = L"t_thread", .flags = DPF_INTERNAL, .type = DVT_HEX},
};

const wchar_t* const kActionNames[] = {L"Send command", L"Clear response"};

struct Button {
    const wchar_t* name;
    const wchar_t* command;
};
// The texts the first rows of the button table start with. Autozero has to stay first, since
// DUNOK04_Autozero sends row 0. The doubled backslash leaves the escape in the stored text, and
// SendText decodes it when sending.
const Button kButtons[] = {{L"Autozero", L"#ZRw\\n"},
                           {L"Lamp ON", L"#LPwT\\n"},
                           {L"Lamp OFF", L"#LPwF\\n"},
                           {L"Status", L"#STr\\n"},
                           {L"Info", L"#DTr\\n#SNr\\n"}};

struct State {
    DRV_Stream reader;
    // "Response" is written by the reader and cleared by the worker.
    std::mutex response;
};
State* StateOf(DeviceContext* dev) { return DEV_DriverState<State>(dev); }
constexpr DRV_StreamRecords kShown = {DUNOK04_T_EVENT, DUNOK04_T_THREAD};

bool HasTable(const DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= DUNOK04_PARAM_COUNT; }

int HexDigit(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
// A field of hexadecimal digits, read as far as it holds digits.
uint64_t Hex(const uint8_t* p, int digits) {
    // Sixteen digits just fill the 64 bits, which is the widest field a frame has.
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexDigit(p[i]);
        if (d < 0) break;
        v = v * 16 + static_cast<uint64_t>(d);
    }
    return v;
}
// The digits spell the bits of the number, not its value, so they are copied over: 3F800000 is
// 1.0. Double does the same with 64 bits.
double Float(uint64_t bits) {
    const auto word = static_cast<uint32_t>(bits);
    float f = 0;
    std::memcpy(&f, &word, sizeof f);
    return f;
}
double Double(uint64_t bits) {
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool IsEnd(uint8_t c) { return c == '\r' || c == '\n'; }

// A UTF-16LE text of at most bytes / 2 units, up to its terminator.
std::wstring FromUtf16(const uint8_t* p, size_t bytes) {
    std::wstring out;
    // The bound i + 1 < bytes leaves out an odd last byte and makes a text without terminator end
    // with its block.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        uint32_t u = p[i] | (uint32_t{p[i + 1]} << 8);
        if (u == 0) break;
        // A surrogate pair is joined into one character: D83D and DE00 give 0x10000 + (0x3D << 10)
        // + 0x200 = 0x1F600. A surrogate without its partner is passed on as it stands.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes) {
            const uint32_t low = p[i + 2] | (uint32_t{p[i + 3]} << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        out.push_back(static_cast<wchar_t>(u));
    }
    return out;
}
// The UTF-16 units of a text (a character past 0xFFFF takes two).
size_t Utf16Units(const wchar_t* text) {
    size_t n = 0;
    for (const wchar_t* c = text; c && *c; ++c) n += static_cast<uint32_t>(*c) > 0xFFFF ? 2 : 1;
    return n;
}
// As much of the text as fits before a terminator, the rest cleared.
void ToUtf16(uint8_t* p, size_t bytes, const wchar_t* text) {
    // Clearing the whole field first provides the terminator and leaves nothing of a longer
    // earlier text behind.
    std::memset(p, 0, bytes);
    size_t at = 0;
    auto put = [&](uint32_t unit) {
        p[at] = static_cast<uint8_t>(unit & 0xFF);
        p[at + 1] = static_cast<uint8_t>((unit >> 8) & 0xFF);
        at += 2;
    };
    for (const wchar_t* c = text; c && *c; ++c) {
        uint32_t u = static_cast<uint32_t>(*c);
        // A value that is no character, a lone surrogate included, is stored as U+FFFD.
        if (u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) u = 0xFFFD;
        // A character goes in only if it fits whole with two bytes to spare, so a pair is not
        // split at the end of the field and the terminator stays.
        const size_t need = u > 0xFFFF ? 4 : 2;
        if (at + need + 2 > bytes) break;
        if (u > 0xFFFF) {
            u -= 0x10000;
            put(0xD800 + (u >> 10));
            put(0xDC00 + (u & 0x3FF));
        } else {
            put(u);
        }
    }
}

// Sends a command text: narrowed to its low bytes, its escapes decoded.
int SendText(DeviceContext* dev, const wchar_t* text) {
    // An empty text counts as sent: the result is 0 and the link is not touched.
    if (!text || !*text) return 0;
    std::string narrow;
    for (const wchar_t* p = text; *p; ++p) narrow.push_back(static_cast<char>(*p & 0xFF));
    char* bytes = nullptr;
    // The decoded buffer is allocated by UTL_UnescapeC and has to be freed here on both ways out.
    // Whatever went wrong in decoding is reported as ERROR_OUTOFMEMORY.
    if (UTL_UnescapeC(narrow.c_str(), static_cast<int>(narrow.size()), &bytes) != 0 || !bytes) {
        std::free(bytes);
        return ERROR_OUTOFMEMORY;
    }
    // The decoded text ends at its first NUL: "\0" cannot be sent.
    uint32_t written = 0;
    const int r = COM_WriteLogged(&dev->link, bytes, static_cast<uint32_t>(std::strlen(bytes)), &written);
    std::free(bytes);
    return r;
}

// The Command record gets the time and the result of the sending, also when it failed, so its
// status shows how the last command went.
int SendCommand(DeviceContext* dev) {
    ParamRecord& rec = dev->params[DUNOK04_COMMAND];
    const int r = SendText(dev, DUNOK04_CommandText(dev).c_str());
    DRV_PutTime(&rec, CLK_NowMs());
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    return r;
}

// A row outside the table and a row that cannot be read give different errors; a row with an empty
// command gives 0 and sends nothing.
int SendButton(DeviceContext* dev, int row) {
    if (row < 0 || row >= DUNOK04_BUTTON_ROWS) return ERROR_INVALID_PARAMETER;
    std::wstring command;
    if (!DUNOK04_ButtonRow(dev, row, nullptr, &command)) return ERROR_INVALID_HANDLE;
    return SendText(dev, command.c_str());
}

// "Response" written whole under its lock, each character through an atomic
// so the panel's plain reading never meets half a character.
void StoreResponse(DeviceContext* dev, const std::wstring& text) {
    // The caller must hold the response lock, as AppendOutside and DUNOK04_Action do.
    ParamRecord& rec = dev->params[DUNOK04_RESPONSE];
    auto* out = static_cast<wchar_t*>(rec.val.blob.data);
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    if (!out || room == 0) return;
    const size_t n = std::min(text.size(), room - 1);
    for (size_t i = 0; i < n; ++i) std::atomic_ref<wchar_t>(out[i]).store(text[i], std::memory_order_relaxed);
    // The rest is cleared to the end of the block, not just terminated, so an old longer text
    // cannot show behind a new short one.
    for (size_t i = n; i < room; ++i) std::atomic_ref<wchar_t>(out[i]).store(0, std::memory_order_relaxed);
}
// To be called under the response lock, like StoreResponse; without it the text could be put
// together from two versions.
std::wstring LoadResponse(DeviceContext* dev) {
    ParamRecord& rec = dev->params[DUNOK04_RESPONSE];
    auto* in = static_cast<wchar_t*>(rec.val.blob.data);
    const size_t room = rec.val.blob.len / sizeof(wchar_t);
    std::wstring text;
    for (size_t i = 0; in && i < room; ++i) {
        const wchar_t c = std::atomic_ref<wchar_t>(in[i]).load(std::memory_order_relaxed);
        if (!c) break;
        text.push_back(c);
    }
    return text;
}

void AppendOutside(DeviceContext* dev, const std::string& bytes) {
    if (bytes.empty()) return;
    // The lock covers loading, appending and storing as one step. If it were released in between,
    // a clearing by the worker could be undone by storing the text loaded before it.
    std::lock_guard<std::mutex> lock(StateOf(dev)->response);
    std::wstring text = LoadResponse(dev);
    DUNOK04_AppendResponse(text, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    StoreResponse(dev, text);
}

void FailSignals(DeviceContext* dev, uint32_t status) {
    int records[DUNOK04_SIGNALS + 1];
    for (int i = 0; i < DUNOK04_SIGNALS; ++i) records[i] = DUNOK04_SIGNAL_A + i;
    records[DUNOK04_SIGNALS] = DUNOK04_FREQUENCY;
    DRV_StreamFailed(dev, records, DUNOK04_SIGNALS + 1, status);
}

// The statuses by the count of values of the last frame: A, B, C, D, M.
void PutStatuses(ParamRecord* p, int result, uint32_t count) {
    for (int i = 0; i < DUNOK04_SIGNALS; ++i) {
        uint32_t s = static_cast<uint32_t>(result);
        // A good result is refined by signal. A frame with one value, format P, leaves A at 0 and
        // gives B, C, D and M DRV_UNEXPECTED; with two values M is good as well, since it is
        // computed from A and B. An error goes to all five alike.
        if (result == 0) {
            const bool carried = i < DUNOK04_SIGNALS - 1 ? count > static_cast<uint32_t>(i) : count >= 2;
            s = carried ? 0 : DRV_UNEXPECTED;
        }
        DRV_PutStatus(&p[DUNOK04_SIGNAL_A + i], s);
    }
    DRV_PutStatus(&p[DUNOK04_FREQUENCY], 0);
}

// The thread DRV_StreamStart runs. Bytes gather in the buffer until they could hold a frame;
// DUNOK04_TakeFrames then splits them into five blocks of equal length and the text in between.
// The thread ends on a stop, a read error, a long silence or a missing table; a read error or
// silence also marks the records as failed.
DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    // The loop indexes dev->signals up to the fifth without further tests, so a device with fewer
    // is refused here.
    if (!HasTable(dev) || !dev->signals || dev->signalCount < DUNOK04_SIGNALS || DRV_StopAsked()) return 0;
    std::vector<uint8_t> buffer(DUNOK04_BUFFER);
    size_t held = 0;
    COM_Purge(&dev->link);
    // The silence is measured with DRV_NowMs, the rate and the points with CLK_NowMs; a difference
    // is taken within one of the two clocks, not across them.
    double lastData = DRV_NowMs();
    double lastRate = CLK_NowMs();
    uint32_t pointsSince = 0;
    Dunok04Decoder decoder;
    int result = 0;
    int failure = 0;
    // The wait is both the pace of the loop, 1 ms, and the test for a stop.
    while (!DRV_WaitStop(1)) {
        if (!HasTable(dev)) return 0;
        ParamRecord* p = dev->params;
        const double now = CLK_NowMs();
        // The loop runs one past the signals on purpose: the record behind M is Frequency.
        for (int i = 0; i <= DUNOK04_SIGNALS; ++i) DRV_PutTime(&p[DUNOK04_SIGNAL_A + i], now);
        uint32_t got = 0;
        // New bytes go behind those still held. With a full buffer the read is skipped until the
        // frames below have made room.
        const int read = held < buffer.size() ? COM_Read(&dev->link, buffer.data() + held,
                                                         static_cast<uint32_t>(buffer.size() - held), &got)
                                              : 0;
        // Logged before held moves on, because the new bytes begin at the old held. Quiet passes
        // without bytes or error write no line.
        if (got || read) COM_LogLine(&dev->link, read, nullptr, 0, buffer.data() + held, got, "ra", -1);
        if (read) {
            failure = read;
            break;
        }
        if (got) {
            held += got;
            lastData = DRV_NowMs();
        } else if (DRV_NowMs() - lastData > DRV_Ms(kSilenceMs)) {
            failure = ERROR_TIMEOUT;
            break;
        }
        // Fewer than 23 bytes cannot hold a frame, so they wait. A short answer text waits as well
        // and reaches "Response" when more bytes have come.
        if (held >= kShortFrame) {
            // A frame that gives values has at least 23 bytes, so held / 23 is the most there can
            // be; 100 bytes give at most 4 points and get room for 5.
            const uint32_t room = static_cast<uint32_t>(held / kShortFrame + 1);
            DataBlock blocks[DUNOK04_SIGNALS] = {};
            int made = 0;
            while (made < DUNOK04_SIGNALS && DEV_NewDataBlock(room, &blocks[made]) == 0) ++made;
            // The signals need their blocks together. If one is missing the others are freed and
            // the bytes stay held, so the next pass tries them again.
            if (made < DUNOK04_SIGNALS) {
                for (int i = 0; i < made; ++i) DEV_FreeDataBlock(&blocks[i]);
            } else {
                // The settings are taken once for the pass, so its points share one scaling, and a
                // change made meanwhile counts from the next pass. The values now shown are taken
                // along to stand in for results that are not finite.
                Dunok04Scaling s;
                s.multiplier = DRV_PeekValue(&p[DUNOK04_MULTIPLIER]);
                s.offset = DRV_PeekValue(&p[DUNOK04_OFFSET]);
                s.function = DRV_PeekWord(&p[DUNOK04_MFUNCTION]);
                for (int i = 0; i < DUNOK04_SIGNALS; ++i) s.current[i] = DRV_PeekValue(&p[DUNOK04_SIGNAL_A + i]);
                std::string outside;
                size_t keepFrom = held;
                const uint32_t points =
                    DUNOK04_TakeFrames(buffer.data(), held, decoder, s, now, blocks, &outside, &keepFrom);
                AppendOutside(dev, outside);
                // What lies before keepFrom has been used, as points or as text. The unfinished
                // rest moves to the front, where the next read continues it.
                held -= keepFrom;
                if (held && keepFrom) std::memmove(buffer.data(), buffer.data() + keepFrom, held);
                for (int i = 0; i < DUNOK04_SIGNALS; ++i) {
                    // The five blocks have the same number of points, so without points they are
                    // all freed and the records keep their last values.
                    if (!points) {
                        DEV_FreeDataBlock(&blocks[i]);
                        continue;
                    }
                    DRV_PutReading(&p[DUNOK04_SIGNAL_A + i], blocks[i].values[points - 1], now);
                    blocks[i].count = points;
                    const bool measured = !dev->signals[i].disabled;
                    DataQueueUse use(&p[DUNOK04_SIGNAL_A + i]);
                    // A block that is pushed belongs to the queue from then on. One that is not,
                    // for a disabled signal, no queue or a failed push, is freed here with its
                    // count set back to the room it was made with.
                    if (!measured || !use.queue() || DEV_PushDataBlock(use.queue(), &blocks[i]) != 0) {
                        blocks[i].count = room;
                        DEV_FreeDataBlock(&blocks[i]);
                    }
                }
                pointsSince += points;
                result = points ? 0 : DRV_UNEXPECTED;
            }
        }
        // The points are divided by the time that really passed, not by the nominal span: 800
        // points in 1600 ms give 500. Until the span is over the last rate stays shown while the
        // points add up.
        if (now - lastRate >= kRateMs) {
            DRV_PutReading(&p[DUNOK04_FREQUENCY], pointsSince * 1000.0 / (now - lastRate), now);
            pointsSince = 0;
            lastRate = now;
        }
        // Done in each pass, also when nothing came: result and lastCount then still describe the
        // last bytes examined.
        PutStatuses(p, result, decoder.lastCount);
    }
    // A stop asked for is no failure of the device: only a lost link or the
    // silence marks it for the framework.
    if (failure && HasTable(dev)) FailSignals(dev, static_cast<uint32_t>(failure));
    return 0;
}

}  // namespace

// ---- Frames ---------------------------------------------------------------------------------------

uint32_t DUNOK04_DecodeFrame(const uint8_t* frame, size_t len, double x[4], uint32_t* time) {
    // The outputs are cleared before the tests, so a refused frame, for which the result is 0,
    // leaves zeros and not the numbers of the frame before.
    for (int i = 0; i < 4; ++i) x[i] = 0;
    if (time) *time = 0;
    if (!frame || len < 2) return 0;
    const uint8_t f = frame[1];
    const bool wide = f == 'A' || f == 'B' || f == 'C' || f == 'D';
    // This test must come before the digits are looked at, since they are read at fixed offsets. A
    // longer frame is accepted and what follows its last digit is ignored.
    if (len < (wide ? kLongFrame : kShortFrame)) return 0;
    // The format is a letter, the time and the data hexadecimal digits to the
    // last one the format takes: a frame garbled among them carries no values.
    const size_t digits = 4 + (wide ? 32 : 16);
    uint32_t word = 0;
    if (!((f >= 'A' && f <= 'Z') || (f >= 'a' && f <= 'z'))) return 0;
    // DRV_ReadBareHex gives a 32-bit number, so the digits are tested in pieces of eight: a short
    // frame's 20 as 8, 8 and 4, a long one's 36 as four eights and a 4.
    for (size_t at = 2; at < 2 + digits; at += 8) {
        const size_t n = std::min<size_t>(8, 2 + digits - at);
        if (DRV_ReadBareHex(reinterpret_cast<const char*>(frame) + at, reinterpret_cast<const char*>(frame) + at + n,
                             &word))
            return 0;
    }
    if (time) *time = static_cast<uint32_t>(Hex(frame + 2, 4));
    const uint8_t* data = frame + 6;
    switch (f) {
        case 'S':
        case 'B': {
            const int n = f == 'S' ? 2 : 4;
            // Going through uint32_t to int32_t keeps the sign: FFFFFFFF is -1 here, while format
            // A reads it as 4294967295.
            for (int i = 0; i < n; ++i) x[i] = static_cast<int32_t>(static_cast<uint32_t>(Hex(data + 8 * i, 8)));
            return static_cast<uint32_t>(n);
        }
        case 'R':
        case 'C': {
            const int n = f == 'R' ? 2 : 4;
            for (int i = 0; i < n; ++i) x[i] = Float(Hex(data + 8 * i, 8));
            return static_cast<uint32_t>(n);
        }
        // The one format with a single value: its 16 digits are the bits of one double.
        case 'P': x[0] = Double(Hex(data, 16)); return 1;
        case 'D':
            for (int i = 0; i < 2; ++i) x[i] = Double(Hex(data + 16 * i, 16));
            return 2;
        case 'X':
            for (int i = 0; i < 4; ++i) x[i] = static_cast<double>(Hex(data + 4 * i, 4));
            return 4;
        case 'W':
            // The signed reading of the four-digit fields: FFFF is -1 here and 65535 in format X.
            for (int i = 0; i < 4; ++i) x[i] = static_cast<int16_t>(static_cast<uint16_t>(Hex(data + 4 * i, 4)));
            return 4;
        case 'A':
            for (int i = 0; i < 4; ++i) x[i] = static_cast<double>(Hex(data + 8 * i, 8));
            return 4;
        default:
            // Letters without a case of their own are read as two unsigned 32-bit numbers, so an
            // unknown letter still gives points.
            for (int i = 0; i < 2; ++i) x[i] = static_cast<double>(Hex(data + 8 * i, 8));
            return 2;
    }
}

// The arguments are the scaled values of A and B. A number outside the list counts as A+B.
double DUNOK04_Math(uint32_t function, double a, double b) {
    switch (function) {
        case 1: return a - b;
        case 2: return b - a;
        case 3: return a * b;
        // Division by zero is let through as an infinity or a NaN; DUNOK04_TakeFrames puts the
        // value last shown in its place.
        case 4: return a / b;
        case 5: return b / a;
        case 6: return std::fabs(a);
        case 7: return std::fabs(b);
        default: return a + b;
    }
}

// Walks from "#" to "#". What lies before one is text, what lies between it and the next CR or LF
// is a frame. Returns the number of points, which is the same in all five blocks. Blocks may be
// null to count and time only, outside and keepFrom may be null too. The decoder must stay with
// its stream, as it carries the last time, field and count.
uint32_t DUNOK04_TakeFrames(const uint8_t* bytes, size_t n, Dunok04Decoder& d, const Dunok04Scaling& s, double now,
                            DataBlock* blocks, std::string* outside, size_t* keepFrom) {
    // The room is read from the first block and holds for all five, so they must be made equally
    // large.
    const uint32_t room = blocks ? blocks[0].count : UINT32_MAX;
    // The time fields of the points kept so far; its size is also the index at which the next
    // point is written.
    std::vector<uint32_t> raw;
    auto text = [&](size_t from, size_t to) {
        if (outside && to > from) outside->append(reinterpret_cast<const char*>(bytes) + from, to - from);
    };
    size_t at = 0, keep = n;
    while (at < n) {
        const auto* hash = static_cast<const uint8_t*>(std::memchr(bytes + at, '#', n - at));
        if (!hash) {
            text(at, n);
            at = n;
            break;
        }
        const size_t h = static_cast<size_t>(hash - bytes);
        text(at, h);
        size_t end = h + 1;
        while (end < n && !IsEnd(bytes[end])) ++end;
        // The "#" may begin a frame that is still on its way: it has no end yet, or fewer than 23
        // bytes follow from it on.
        if (n - h < kShortFrame || end >= n) {
            // A frame still arriving, unless it could never end: a buffer
            // full of it is given up as text.
            if (h > 0 || n < DUNOK04_BUFFER) {
                // Scanning stops here, and the bytes from this "#" on are left for the next call,
                // where they are looked at again from the start.
                keep = h;
                break;
            }
            // Only the "#" itself is given up. The search goes on directly behind it, so a true
            // frame further on is still found.
            text(h, h + 1);
            at = h + 1;
            continue;
        }
        // A second "#" before the end means the first frame was cut off. In "#S00#S0001" the first
        // "#" and then "S00" go to the text, and the second "#" gets its own try.
        if (std::memchr(bytes + h + 1, '#', end - h - 1)) {
            text(h, h + 1);
            at = h + 1;
            continue;
        }
        double x[4];
        uint32_t time = 0;
        const uint32_t count = DUNOK04_DecodeFrame(bytes + h, end - h + 1, x, &time);
        // Kept for a refused frame as well, with 0: the statuses follow the last frame, not the
        // last good one.
        d.lastCount = count;
        // One end byte is skipped. After CR LF the LF is then outside a frame and goes to the
        // text.
        at = end + 1;
        // A line that begins with "#" but does not decode is dropped here: it gives neither a
        // point nor text.
        if (count == 0 || raw.size() >= room) continue;
        double v[DUNOK04_SIGNALS];
        // Values the frame does not carry are 0 and become the bare offset. They are stored all
        // the same, to keep the blocks equally long; PutStatuses marks them by the count.
        for (int i = 0; i < 4; ++i) v[i] = x[i] * s.multiplier + s.offset;
        v[4] = DUNOK04_Math(s.function, v[0], v[1]);
        // A result that is not finite, from a float format or a division, is replaced by the value
        // shown when the pass began, so the queues get finite numbers as long as that one is.
        if (blocks)
            for (int i = 0; i < DUNOK04_SIGNALS; ++i) blocks[i].values[raw.size()] = std::isfinite(v[i]) ? v[i] : s.current[i];
        raw.push_back(time);
    }
    if (keepFrom) *keepFrom = keep == n ? n : keep;
    if (raw.empty()) return 0;
    const uint32_t count = static_cast<uint32_t>(raw.size());
    const uint32_t last = raw.back();
    // From field 65530 to 4 the step is 4 + 65536 - 65530 = 10 ms. The last point is placed first
    // and the others are counted back from it.
    double t = d.lastTime + static_cast<double>(last >= d.lastRaw ? last - d.lastRaw : last + kFieldWrap - d.lastRaw);
    if (std::fabs(t - now) >= kDriftMs) t = now;
    d.lastTime = t;
    d.lastRaw = last;
    if (blocks) {
        blocks[0].times[count - 1] = t;
        // Fields 65530, 4 and 14 with the last point at 20000 give 19980, 19990 and 20000.
        for (uint32_t i = count - 1; i > 0; --i) {
            const uint32_t a = raw[i - 1], b = raw[i];
            blocks[0].times[i - 1] = blocks[0].times[i] - (b >= a ? b - a : b + kFieldWrap - a);
        }
        // The signals of a frame were taken at one moment, so the first block's times are copied
        // to the other four.
        for (int k = 1; k < DUNOK04_SIGNALS; ++k)
            std::copy(blocks[0].times, blocks[0].times + count, blocks[k].times);
    }
    return count;
}

void DUNOK04_AppendResponse(std::wstring& text, const uint8_t* bytes, size_t n) {
    if (!bytes || n == 0) return;
    char* escaped = nullptr;
    // The text is kept in a block that ends at its first NUL, so the bytes are escaped before they
    // are added. The escaped buffer is allocated by UTL_EscapeC and freed here; if escaping fails
    // the text stays as it was.
    if (UTL_EscapeC(bytes, static_cast<int>(n), &escaped) != 0 || !escaped) {
        std::free(escaped);
        return;
    }
    // The step through unsigned char keeps a byte above 0x7F from turning negative and widening
    // into another character.
    for (const char* p = escaped; *p; ++p) text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    std::free(escaped);
    // The oldest characters go first, so the newest answers stay. The cut counts characters and
    // can fall inside an escape.
    if (text.size() >= DUNOK04_RESPONSE_CHARS + 1) text.erase(0, text.size() - DUNOK04_RESPONSE_CHARS);
}

// ---- Operations ---------------------------------------------------------------------------------------

int DUNOK04_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int DUNOK04_Open(DeviceContext* dev) { return dev ? COM_Open(&dev->link) : ERROR_INVALID_HANDLE; }

int DUNOK04_Close(DeviceContext* dev) {
    if (dev) COM_Close(&dev->link);
    return 0;
}

// Listens without sending. It gives 1 for found, 0 for not found and an error code for a null
// device, so a caller has to compare with 1. It reads the link itself and must not run beside the
// reader.
int DUNOK04_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    uint8_t bytes[DUNOK04_BUFFER / 8];
    uint32_t dropped = 0;
    // Bytes already waiting are read off and the link is purged before the window is filled; the
    // result does not matter, as a dead link shows in the next read.
    COM_Read(&dev->link, bytes, sizeof bytes, &dropped);
    COM_Purge(&dev->link);
    uint32_t got = 0;
    const int r = COM_ReadExactLogged(&dev->link, bytes, kIdentifyBytes, &got, COM_ReplyTimeout(dev->link.timeout));
    bool found = false;
    if (r == 0) {
        const auto* start = static_cast<const uint8_t*>(std::memchr(bytes, '#', got));
        if (start && static_cast<size_t>(bytes + got - start) >= kShortFrame) {
            // An end byte must come before the next "#". The letter and the digits are not tested,
            // so this accepts more than DUNOK04_DecodeFrame does.
            for (const uint8_t* p = start + 1; p < bytes + got && *p != '#'; ++p)
                if (IsEnd(*p)) {
                    found = true;
                    break;
                }
        }
    }
    if (!found) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"DUNOK04", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int DUNOK04_Validate(DeviceContext* dev, int) {
    if (!HasTable(dev)) return 1;
    const ParamRecord& unit = dev->params[DUNOK04_UNIT];
    const auto* text = static_cast<const wchar_t*>(unit.val.blob.data);
    const size_t room = unit.val.blob.len / sizeof(wchar_t);
    const std::wstring taken = text && room ? std::wstring(text, wcsnlen(text, room)) : std::wstring();
    // The number of decimals and the unit are set once for the device and copied to all five
    // signal records.
    const uint32_t decimals = dev->params[DUNOK04_DECIMALS].val.u & 15;
    for (int i = DUNOK04_SIGNAL_A; i <= DUNOK04_SIGNAL_M; ++i) {
        ParamRecord& rec = dev->params[i];
        UTL_CopyTextW(rec.unit, sizeof rec.unit / sizeof rec.unit[0], taken.c_str());
        // The old decimals are cleared first; otherwise their bits would mix with the new ones.
        rec.flags = (rec.flags & ~DPF_DECIMALS) | DPF_MAKEDECIMALS(decimals);
    }
    return 1;
}

// The order matters: identifying reads the link, and so does the thread started after it. If no
// stream is recognised the thread is not started.
int DUNOK04_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (DUNOK04_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    return DRV_StreamStage(dev, progress, 33,
                           [](DeviceContext* d) { return DRV_StreamStart(d, &StateOf(d)->reader, Reader, kShown); });
}

int DUNOK04_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int r = DRV_StreamStop(dev, &StateOf(dev)->reader, kJoinMs, kShown);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int DUNOK04_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return 1;
    // Answers from the status kept in the record, without touching the link: the reader writes
    // those of the signals and Frequency, DUNOK04_Write that of the M-function.
    if (index == DUNOK04_MFUNCTION || (index >= DUNOK04_SIGNAL_A && index <= DUNOK04_FREQUENCY))
        return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
    return 1;
}

int DUNOK04_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev)) return 1;
    // The function lives in the program, not in the device: it is stored, nothing is sent, and the
    // reader takes it up in its next pass. A null value selects 0, A+B.
    if (index == DUNOK04_MFUNCTION) {
        ParamRecord& rec = dev->params[DUNOK04_MFUNCTION];
        DRV_PutWord(&rec, value ? value->u : 0);
        DRV_PutTime(&rec, CLK_NowMs());
        DRV_PutStatus(&rec, 0);
        return 0;
    }
    // The value passed in is not used; writing this parameter sends the text already stored in it.
    if (index == DUNOK04_COMMAND) return SendCommand(dev);
    return 1;
}

int DUNOK04_Action(DeviceContext* dev, int index) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (index == 0) return SendCommand(dev);
    // Index 0 sends the command, 1 clears the response, and from 2 on the buttons follow, so index
    // 2 is row 0.
    if (index < 1 || index > 1 + DUNOK04_BUTTON_ROWS) return 1;
    {
        // A button clears the old answers before its command goes out, so what is shown afterwards
        // came later. The lock ends with this block, before the sending, so the reader is not held
        // up by the link.
        std::lock_guard<std::mutex> lock(StateOf(dev)->response);
        const ParamRecord& rec = dev->params[DUNOK04_RESPONSE];
        if (!rec.val.blob.data || rec.val.blob.len == 0) return ERROR_INVALID_HANDLE;
        StoreResponse(dev, std::wstring());
    }
    return index == 1 ? 0 : SendButton(dev, index - 2);
}

int DUNOK04_Autozero(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // Sends whatever row 0 holds now, which the user may have changed. Unlike the button's action
    // it leaves the response alone.
    return SendButton(dev, 0);
}

int DUNOK04_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // Signal numbers 0 to 4 are A, B, C, D and M; a number beyond them gives A.
    const int index = signal >= 1 && signal <= 4 ? DUNOK04_SIGNAL_A + static_cast<int>(signal) : DUNOK04_SIGNAL_A;
    return DRV_HandOutSignal(&dev->params[index], value, time, fifo);
}

int DUNOK04_SetCommandText(DeviceContext* dev, const wchar_t* text) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[DUNOK04_COMMAND];
    // Two bytes for a unit and one unit for the terminator: a command of ten plain letters needs
    // 22.
    const size_t bytes = 2 * (Utf16Units(text) + 1);
    // The block only grows. It must come from the malloc family, as realloc is used on it.
    if (!rec.val.blob.data || rec.val.blob.len < bytes) {
        void* grown = std::realloc(rec.val.blob.data, bytes);
        if (!grown) {
            // The old block is still there after a failed realloc, but with length 0 it reads as
            // an empty text, and the next call tries to grow it again.
            rec.val.blob.len = 0;
            return ERROR_OUTOFMEMORY;
        }
        rec.val.blob.data = grown;
        rec.val.blob.len = static_cast<uint32_t>(bytes);
    }
    ToUtf16(static_cast<uint8_t*>(rec.val.blob.data), rec.val.blob.len, text);
    return 0;
}

std::wstring DUNOK04_CommandText(const DeviceContext* dev) {
    if (!HasTable(dev)) return {};
    const ParamRecord& rec = dev->params[DUNOK04_COMMAND];
    const auto* block = static_cast<const uint8_t*>(rec.val.blob.data);
    return block ? FromUtf16(block, rec.val.blob.len) : std::wstring();
}

bool DUNOK04_ButtonRow(const DeviceContext* dev, int row, std::wstring* name, std::wstring* command) {
    if (!HasTable(dev) || row < 0 || row >= DUNOK04_BUTTON_ROWS) return false;
    const ParamRecord& rec = dev->params[DUNOK04_BUTTONS];
    const auto* block = static_cast<const uint8_t*>(rec.val.blob.data);
    const size_t at = static_cast<size_t>(row) * DUNOK04_BUTTON_ROW_BYTES;
    // The whole row must lie inside the block, name and command, before either is read; on false
    // the outputs are left as they were.
    if (!block || rec.val.blob.len < at + DUNOK04_BUTTON_ROW_BYTES) return false;
    if (name) *name = FromUtf16(block + at, DUNOK04_BUTTON_NAME_BYTES);
    if (command) *command = FromUtf16(block + at + DUNOK04_BUTTON_NAME_BYTES, DUNOK04_BUTTON_COMMAND_BYTES);
    return true;
}

// Gives the caller a copy made under the lock, so it can be used while the reader goes on
// appending.
std::wstring DUNOK04_Response(DeviceContext* dev) {
    if (!HasTable(dev)) return {};
    std::lock_guard<std::mutex> lock(StateOf(dev)->response);
    return LoadResponse(dev);
}

int DUNOK04_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    // Any rate of the list; the rest as given.
    dev->link.allowed[0] = 0xFFFFFFFFu;
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    if (DRV_BuildParams(dev, kParams, DUNOK04_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (!DRV_AllocActions(dev, 2 + DUNOK04_BUTTON_ROWS)) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < 2; ++i) DEV_InitAction(&dev->actions[i], kActionNames[i], 0);
    // The actions behind the two fixed ones, named "Send button 1" and up; their places are what
    // DUNOK04_Action counts on when it subtracts 2.
    for (int i = 0; i < DUNOK04_BUTTON_ROWS; ++i) {
        wchar_t suffix[8];
        PLT_swprintf(suffix, 8, L" %d", i + 1);
        DEV_InitActionSuffix(&dev->actions[2 + i], L"Send button", suffix, 0);
    }
    ParamRecord& buttons = dev->params[DUNOK04_BUTTONS];
    buttons.guid = kButtonDescriptor;
    auto* block = static_cast<uint8_t*>(buttons.val.blob.data);
    // Fills the rows that have a preset; the ones behind them are left as DRV_BuildParams made
    // them. Name and command are written at the same offsets DUNOK04_ButtonRow reads.
    for (size_t i = 0; block && i < std::size(kButtons); ++i) {
        uint8_t* row = block + i * DUNOK04_BUTTON_ROW_BYTES;
        ToUtf16(row, DUNOK04_BUTTON_NAME_BYTES, kButtons[i].name);
        ToUtf16(row + DUNOK04_BUTTON_NAME_BYTES, DUNOK04_BUTTON_COMMAND_BYTES, kButtons[i].command);
    }
    dev->selfTimed = 1;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DUNOK04_Info;
    ops.OpOpen = DUNOK04_Open;
    ops.OpClose = DUNOK04_Close;
    ops.OpIdentify = DUNOK04_Identify;
    ops.OpValidate = DUNOK04_Validate;
    ops.OpAction = DUNOK04_Action;
    ops.OpInit = DUNOK04_Init;
    ops.OpDeinit = DUNOK04_Deinit;
    ops.OpRead = DUNOK04_Read;
    ops.OpWrite = DUNOK04_Write;
    ops.OpAutozero = DUNOK04_Autozero;
    ops.OpGetSignal = DUNOK04_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DUNOK04_ParamPageProc;
    ops.OpPanel = DUNOK04_PanelProc;
#endif
    return 0;
}
