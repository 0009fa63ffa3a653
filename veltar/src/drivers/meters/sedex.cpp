// The SEDEX light-scattering detector. Its replies carry no terminator and
// share one byte stream with the data packets, so once the reader thread runs
// a command never reads the link itself: it names the two-character code of
// the reply it waits for and the thread hands that message over.
#include "drivers/meters/sedex.h"

#include <atomic>
#include <vector>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <utility>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

constexpr size_t kReceiveSize = 4096;
constexpr uint32_t kTxSize = 1024;
constexpr uint32_t kRxSize = 4096;
constexpr uint32_t kJoinMs = 5000;
// The reader thread ends after this long without a single byte and reports the link as lost.
constexpr double kSilenceMs = 15000;
// The largest distance allowed between the time counted from packet counters and the local clock,
// in either direction, before the count starts again from the local clock.
constexpr double kResyncMs = 1200;
constexpr double kFrequencySpanMs = 1500;
// Counts per millivolt of the signal in a data packet: 46400 counts are 100 mV.
constexpr double kSignalDivisor = 464.0;
// The letter S, two counter bytes, a sign, four magnitude bytes, a tag letter and three digits: 1
// + 2 + 1 + 4 + 1 + 3 = 12.
constexpr size_t kPacketSize = 12;
constexpr int kSignalCount = 3;

constexpr DeviceInfo kInfo = {.id = L"SEDEX",
                              .version = L"1.1",
                              .title = L"ELSD Detector",
                              .description = L"SEDEX - low temperature evaporative light scattering detector.",
                              .maker = L"Sedere",
                              .typeMask = DEVT_DETECTOR};

// Serial at 115200 8N1, or TCP through the maker's LAN module.
constexpr DRV_Link kLink = {
    .type = COML_SERIAL,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 1000,
    .terminator = 10,
    .serial = {.baud = 115200, .inQueue = 4096, .outQueue = 1024},
    .tcp = {.host = L"192.168.1.200", .port = 10001, .connectTimeout = 3500, .flags = 0x4},
};

// "1", "2", "5", "10": made once from the numbers, as every list of rates is.
const wchar_t* SampleRateTexts() {
    // Static storage, because the returned pointer must outlive the call; call_once keeps two
    // devices created at the same time from filling it together. The order of the rates is also
    // the order of kEvery in SEDEX_DecodePacket, so both must change together.
    static wchar_t texts[32];
    static std::once_flag once;
    std::call_once(once, [] {
        static const int kRates[] = {1, 2, 5, 10};
        DEV_MakeNumberList(texts, 4, kRates, 1.0);
    });
    return texts;
}

constexpr const wchar_t kModelTexts[] = L"SEDEX FP\0";
// Positions match SEDEX_FilterIndex and SEDEX_FilterMs: 0 is off, 1 is half a second, and from 2
// on the position less one is the number of seconds.
constexpr const wchar_t kFilterTexts[] =
    L"Off\0" L"0.5 s\0" L"1 s\0" L"2 s\0" L"3 s\0" L"4 s\0" L"5 s\0" L"6 s\0" L"7 s\0" L"8 s\0" L"9 s\0" L"10 s\0";
constexpr const wchar_t kGainTexts[] =
    L"Auto\0" L"1x\0" L"2x\0" L"3x\0" L"4x\0" L"5x\0" L"6x\0" L"7x\0" L"8x\0" L"9x\0" L"10x\0";

constexpr uint32_t kLimits = DPF_HASMIN | DPF_HASMAX;
constexpr uint32_t kSwitch = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE;
constexpr uint32_t kTimeReading = DPF_RECORDED | DPF_INITREAD | DPF_NOUNITCONV;
constexpr uint32_t kSignalGroup = 5;

const wchar_t* const kActionNames[] = {L"Autozero", L"Exit remote", L"Enter Standby", L"Wake-up", L"Make a test"};
// Parallel to kActionNames, with the action number as index. The test has no command here because
// Action answers it by querying the light time.
const char* const kActionCommands[] = {"ZA", "EA", "PWDGA", "PWDEA", nullptr};

// The driver area: the reader thread, the events and the lock of the
// hand-over. The hand-over lock is held only while a reply is matched and
// copied, so that a reply the thread took for a command that already gave up
// can never wake the next command.
struct Area {
    DRV_Stream reader;
    HANDLE spare;
    // Manual-reset, so the reader thread can look at it with a zero wait without using it up. It
    // stays set until the reply is handed over or the command gives up.
    HANDLE replyWanted;  // manual-reset: a command waits
    HANDLE replyReady;   // auto-reset: its reply stands in rxBuf
    // Held by a command from before it is sent until its reply came or timed out, so one command
    // at a time owns the wanted code and the two events.
    CRITICAL_SECTION lock;
    CRITICAL_SECTION handoff;
    // Written under the hand-over lock before replyReady is set, and read by the command after
    // that event woke it.
    uint32_t replyLen;
    // Tells Transact whether the two critical sections may be entered and CloseArea whether they
    // must be deleted.
    uint32_t locksReady;
    char wanted[2];  // the code of the awaited reply, under handoff
    uint32_t threadOn;  // read by the worker, set by init and deinit
};
Area* AreaOf(DeviceContext* dev) { return DEV_DriverState<Area>(dev); }

// The driver's working state lives inside the "t_all" record. Null comes back when the records are
// missing, or the blob is of another type or too small, so callers test the result before use.
SedexState* StateOf(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= SEDEX_T_ALL) return nullptr;
    ParamRecord& rec = dev->params[SEDEX_T_ALL];
    if (rec.type != DVT_BLOB || rec.val.blob.len < sizeof(SedexState)) return nullptr;
    return static_cast<SedexState*>(rec.val.blob.data);
}

// Relaxed access rules out torn values between the reader thread and the commands, but gives no
// order between different fields. A field shared this way must be read and written through these
// two helpers on both sides.
template <typename T>
T LoadField(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_relaxed);
}
template <typename T>
void StoreField(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
// The length test comes first, so memcmp stays within the bytes received.
bool Starts(const uint8_t* b, size_t rest, const char* text) {
    const size_t n = std::strlen(text);
    return rest >= n && std::memcmp(b, text, n) == 0;
}
// Whether the rest bytes are the beginning of text (a message that may
// still complete).
bool Prefix(const uint8_t* b, size_t rest, const char* text) {
    // True just for a strictly shorter beginning: "VCLOS" counts, the complete "VCLOSED" does not,
    // since Starts has dealt with that.
    const size_t n = std::strlen(text);
    return rest < n && std::memcmp(b, text, rest) == 0;
}

}  // namespace

// ---- Message scanner ------------------------------------------------------------------------

void SEDEX_ScanMessage(uint32_t mode, const uint8_t* b, size_t length, SedexScan* out) {
    if (!out) return;
    *out = SedexScan{0, {0, 0}, length, 0};
    if (!b) {
        out->offset = 0;
        return;
    }
    // Returns at the first position that holds a whole message or the start of one. In the second
    // case found stays 0 and offset marks where it begins, so the caller can read more bytes and
    // scan again.
    for (size_t i = 0; i < length; ++i) {
        const uint8_t* p = b + i;
        const size_t rest = length - i;
        // -1: wait here; 0: skip this byte; n: a message of n bytes.
        long verdict = 0;
        char c0 = static_cast<char>(p[0]), c1 = 0;
        // Names the second code character and asks for n bytes. The two code characters equal the
        // first two of the command that draws the reply: "TO?A" waits for T and O, "F?A" for F and
        // '?'. Changing a code here without its command would make that command time out.
        auto need = [&](size_t n, char code1) {
            c1 = code1;
            verdict = rest < n ? -1 : static_cast<long>(n);
        };
        switch (p[0]) {
        case 'S':
            // Data packets are tested first, by their sign and tag positions, because their
            // counter and magnitude are binary and may look like anything. Nine bytes are needed
            // to see the tag, then all twelve to take the packet.
            if (rest > 8 && (p[3] == '0' || p[3] == '-') && (p[8] == 'P' || p[8] == 'T')) {
                need(12, 'T');
            } else if (mode == 1 && rest > 6 && IsDigit(p[1]) && IsDigit(p[2]) && IsDigit(p[3]) && IsDigit(p[4]) &&
                       IsDigit(p[5]) && IsDigit(p[6])) {
                // The device time is 'S' and six digits, a pattern that binary packet bytes can
                // imitate. It is therefore accepted in mode 1, which Query switches on just for
                // that one question.
                need(7, 'L');
            } else if (rest > 7 && p[1] == 'I' && (p[2] == '0' || p[2] == '1' || p[2] == '-')) {
                need(8, 'I');
            } else if (rest <= 8) {
                // Up to eight bytes cannot settle which S message this is, so the scan waits. With
                // nine or more and no match, this byte is skipped.
                verdict = -1;
            }
            break;
        case 'T':
            // The second character chooses the message and its length, so a lone 'T' at the end of
            // the data has to wait. The other letters follow the same rule for as many characters
            // as they need.
            if (rest < 2) verdict = -1;
            else if (p[1] == 'O') need(5, 'O');
            else if (p[1] == 'V') need(5, 'V');
            else if (IsDigit(p[1])) need(4, '?');
            break;
        case 'P':
            // "PON" is complete with three bytes, but "POFF" and "PWD" with its state letter need
            // a fourth. Hence the wait at three bytes once "PON" is ruled out.
            if (rest <= 2) verdict = -1;
            else if (Starts(p, rest, "PON")) need(3, 'V');
            else if (rest == 3) verdict = -1;
            else if (Starts(p, rest, "POFF")) need(4, 'V');
            else if (Starts(p, rest, "PWD")) need(4, 'W');
            else need(4, '?');
            break;
        case 'I':
            if (rest < 2) verdict = -1;
            else if (p[1] == 'D') need(24, 'D');
            else if (rest == 2) verdict = -1;
            else if (p[1] == 'N' && p[2] == '1') need(4, 'N');
            break;
        case 'V':
            // "VER" takes ten bytes, which is as far as Identify reads for the firmware text. A
            // partly received "VCLOSED" waits; any other V is skipped.
            if (rest <= 2) verdict = -1;
            else if (p[1] == 'E' && p[2] == 'R') need(10, 'E');
            else if (rest <= 4) verdict = -1;
            else if (Starts(p, rest, "VOPEN")) need(5, '?');
            else if (Starts(p, rest, "VCLOSED")) need(7, '?');
            else if (Prefix(p, rest, "VCLOSED")) verdict = -1;
            break;
        case 'R':
            if (rest <= 4) verdict = -1;
            else if (Starts(p, rest, "READY")) need(6, 'E');
            break;
        case 'O':
            if (rest < 2) verdict = -1;
            else if (p[1] == '1') need(6, '1');
            break;
        case 'L':
            // "LON" is complete at three bytes while "LOFF" needs four, so three bytes that are
            // not "LON" wait for the fourth.
            if (rest <= 2) verdict = -1;
            else if (Starts(p, rest, "LON")) need(3, '?');
            else if (rest == 3) verdict = -1;
            else if (Starts(p, rest, "LOFF")) need(4, '?');
            break;
        case 'F':
            // An F or G starts a message without further checks; its length alone decides.
            // "F05000" is a filter reply, "G03" and "GDY" are gain replies.
            need(6, '?');
            break;
        case 'G':
            need(3, '?');
            break;
        default:
            // The light time starts with a digit and not a letter: "01234H". Its code is set to
            // "LL" to fit the command "LLT?A". Fewer than six bytes give no verdict, but both
            // callers keep bytes that led to no message, so the rest can still arrive and complete
            // it.
            if (IsDigit(p[0]) && rest > 5 && p[5] == 'H') {
                c0 = 'L';
                need(6, 'L');
            }
            break;
        }
        // A byte that starts nothing is passed over; the offset of the next message then tells the
        // caller how many bytes were skipped.
        if (verdict == 0) continue;
        out->offset = i;
        if (verdict > 0) {
            out->found = 1;
            out->code[0] = c0;
            out->code[1] = c1;
            out->length = static_cast<size_t>(verdict);
        }
        return;
    }
}

// ---- Values -----------------------------------------------------------------------------------

uint32_t SEDEX_FilterIndex(int ms) {
    // Rounds a time to the nearest list position: up to 700 ms is the half second, 701 ms gives 2
    // (1 s), 2500 ms gives 4 (3 s) and 10000 ms gives 11 (10 s).
    if (ms <= 0) return 0;
    if (ms <= 700) return 1;
    if (ms <= 10000) return static_cast<uint32_t>((ms + 500) / 1000 + 1);
    return 12;
}

// The way back for the list positions: 1 gives 500 ms, 6 gives 5000 ms and 11 gives 10000 ms.
int SEDEX_FilterMs(uint32_t index) {
    if (index == 0) return 0;
    if (index == 1) return 500;
    if (index <= 12) return static_cast<int>(index - 1) * 1000;
    return 10000;
}

const wchar_t* SEDEX_StateName(uint32_t state, int raw) {
    static const wchar_t* const kNames[] = {L"Standby", L"Init", L"Measure", L"Ready"};
    // The positions are the values ParseReply makes of a status reply. With raw set, the plain
    // English name is returned instead of the one DRV_Text supplies.
    if (state < 4) return raw ? kNames[state] : DRV_Text(kNames[state]);
    // One buffer per thread: the text stays valid until the same thread asks for another unknown
    // state. Just the low byte is shown, so 0x1A5 reads as 0xA5.
    thread_local wchar_t text[32];
    std::swprintf(text, 32, L"%ls 0x%02X", raw ? L"Unknown" : DRV_Text(L"Unknown"), state & 0xFF);
    return text;
}

namespace {

// ---- Transactions -----------------------------------------------------------------------------

void CountError(CommLink* link) { COM_SetErrors(link, COM_GetErrors(link) + 1); }

// The command in txBuf; the reply (rxBuf, NUL-terminated) and its length.
// timeoutMs 0: the command only, then a pause of 10 ms.
int Transact(DeviceContext* dev, uint32_t* replyLen, uint32_t timeoutMs) {
    CommLink* link = &dev->link;
    Area* area = AreaOf(dev);
    if (replyLen) *replyLen = 0;
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    const uint32_t len = static_cast<uint32_t>(strnlen(link->txBuf, link->txSize));
    // Both flags are needed: the locks must exist before they are entered, and a running reader
    // thread must be there to hand the reply over. Otherwise the command reads the link itself
    // further down.
    if (LoadField(area->threadOn) && area->locksReady) {
        PltCriticalSectionHold hold(&area->lock);
        int r;
        if (timeoutMs == 0) {
            r = COM_WriteBuffer(link, len);
            if (r == 0) DRV_Sleep(DRV_Ms(10));
        } else {
            {
                // The request is made before the command is written, so even an immediate reply
                // finds it. The old ready event is cleared first, so a late reply to an earlier
                // command cannot wake this one. The lock must be released again before the wait,
                // since HandOver needs it to deliver.
                PltCriticalSectionHold handoff(&area->handoff);
                ResetEvent(area->replyReady);
                area->wanted[0] = link->txBuf[0];
                area->wanted[1] = len > 1 ? link->txBuf[1] : 0;
                SetEvent(area->replyWanted);
            }
            r = COM_WriteBuffer(link, len);
            if (r == 0) {
                // The wait blocks this command alone; the reader thread goes on decoding packets
                // meanwhile.
                if (WaitForSingleObject(area->replyReady, COM_ReplyTimeout(timeoutMs)) == WAIT_OBJECT_0) {
                    if (replyLen) *replyLen = area->replyLen;
                    COM_SetErrors(link, 0);
                } else {
                    COM_LogLine(link, ERROR_TIMEOUT, nullptr, 0, nullptr, 0, "r", -1);
                    CountError(link);
                    r = ERROR_TIMEOUT;
                }
            }
            // Withdraws the request under the lock. If the thread is just copying a reply, this
            // waits for the copy to end, and nothing writes rxBuf afterwards until another command
            // asks.
            PltCriticalSectionHold handoff(&area->handoff);
            ResetEvent(area->replyWanted);
        }
        return r;
    }
    // Before the thread runs: read the link until any whole message came.
    link->rxBuf[0] = 0;
    // Without the thread there is no code to match: the first whole message of any kind ends the
    // wait, so the callers check the head of the reply themselves.
    int r = COM_WriteBuffer(link, len);
    if (r != 0 || timeoutMs == 0) {
        DRV_Sleep(DRV_Ms(10));
        return r;
    }
    uint32_t got = 0;
    r = ERROR_TIMEOUT;
    const double end = CLK_NowMs() + COM_ReplyTimeout(timeoutMs);
    for (;;) {
        uint32_t n = 0;
        // Bytes are appended and the whole of them is scanned again, since a reply may come in
        // pieces. A failed read adds nothing and the loop goes on until the time is up.
        if (got < link->rxSize && COM_Read(link, link->rxBuf + got, link->rxSize - got, &n) == 0) got += n;
        SedexScan scan;
        SEDEX_ScanMessage(1, reinterpret_cast<const uint8_t*>(link->rxBuf), got, &scan);
        if (scan.found && scan.length) {
            r = 0;
            break;
        }
        // Tested after the scan, so a reply that came with the last read still counts.
        if (CLK_NowMs() >= end) break;
        Sleep(2);
    }
    // The terminator needs a place of its own: with a completely full buffer it replaces the last
    // byte.
    link->rxBuf[got < link->rxSize ? got : link->rxSize - 1] = 0;
    COM_LogLine(link, r, nullptr, 0, link->rxBuf, got, "r", -1);
    if (r == 0) {
        COM_SetErrors(link, 0);
        // The length covers everything read and not just the message found; rxBuf begins with the
        // first byte that came.
        if (replyLen) *replyLen = got;
    } else {
        CountError(link);
    }
    return r;
}

// Success means that the command was written. No reply is awaited, so a refusal by the detector
// does not show here.
int Send(DeviceContext* dev, const char* command) {
    if (!dev->link.txBuf) return ERROR_INVALID_HANDLE;
    std::snprintf(dev->link.txBuf, dev->link.txSize, "%s", command);
    return Transact(dev, nullptr, 0);
}

// Waits up to the link's own timeout. On success the reply stands NUL-terminated in rxBuf, where
// the next exchange overwrites it.
int Ask(DeviceContext* dev, const char* command, uint32_t* len) {
    if (!dev->link.txBuf) return ERROR_INVALID_HANDLE;
    std::snprintf(dev->link.txBuf, dev->link.txSize, "%s", command);
    return Transact(dev, len, dev->link.timeout);
}

// ---- Queries ------------------------------------------------------------------------------------

void UpdateFrequency(DeviceContext* dev, SedexState* s, double now) {
    // Shorter spans are left to grow, so the rate is an average over at least 1.5 seconds: 20
    // packets in 2000 ms give 10 per second. Status queries drive this, so the value is renewed no
    // faster than they come.
    if (now - s->freqTime < kFrequencySpanMs) return;
    const uint32_t packets = LoadField(s->packets);
    const double elapsed = now - s->freqTime;
    DRV_PutReading(&dev->params[SEDEX_FREQUENCY], (packets - s->freqPackets) * 1000.0 / elapsed, now);
    s->freqTime = now;
    s->freqPackets = packets;
}

// Parses a well-formed reply into the record's value; false: unexpected.
bool ParseReply(int index, const char* r, uint32_t n, double* value) {
    // The minimum length is at least that of the head and covers the digits parsed after it, so a
    // short reply is refused before its missing part is read.
    auto starts = [&](const char* head, uint32_t min) { return n >= min && std::strncmp(r, head, std::strlen(head)) == 0; };
    switch (index) {
    // "F05000" is 5000 ms, which becomes list position 6.
    case SEDEX_FILTER:
        if (!starts("F", 6)) return false;
        *value = SEDEX_FilterIndex(UTL_ParseIntLenA(r + 1, 5));
        return true;
    case SEDEX_SET_TEMPERATURE:
        if (!starts("TO", 5)) return false;
        *value = UTL_ParseIntLenA(r + 2, 3);
        return true;
    case SEDEX_OFFSET:
        if (!starts("O1", 6)) return false;
        *value = UTL_ParseIntLenA(r + 2, 4);
        return true;
    case SEDEX_GAIN: {
        if (!starts("G", 3)) return false;
        // "GDY" is the automatic gain, position 0 of the list, and has no number to parse.
        if (std::strncmp(r, "GDY", 3) == 0) {
            *value = 0;
            return true;
        }
        const int gain = UTL_ParseIntLenA(r + 1, 2);
        *value = gain < 0 ? 0 : gain > 8 ? 8 : gain;
        return true;
    }
    case SEDEX_LIGHT:
        if (starts("LOFF", 4)) *value = 0;
        else if (starts("LON", 3)) *value = 1;
        else return false;
        return true;
    case SEDEX_VALVE:
        if (starts("VCLOSED", 7)) *value = 0;
        else if (starts("VOPEN", 5)) *value = 1;
        else return false;
        return true;
    case SEDEX_STATUS:
        if (!starts("PWD", 4)) return false;
        *value = r[3] == 'D' ? 0 : r[3] == 'I' ? 1 : 2;
        return true;
    case SEDEX_LIGHT_TIME:
        // Recognised by the H in the sixth place, as the reply has no letters in front: "01234H"
        // gives 1234 hours.
        if (n < 6 || r[5] != 'H') return false;
        *value = UTL_ParseIntLenA(r, 5);
        return true;
    case SEDEX_DEVICE_TIME:
        if (!starts("S", 7)) return false;
        *value = UTL_ParseIntLenA(r + 1, 6);
        return true;
    default:
        return false;
    }
}

// The first two characters of a command are also the code of its reply in SEDEX_ScanMessage. Null
// comes back for records without a query, so Query must be called with one of these indices, as
// Read and Action do.
const char* QueryCommand(int index) {
    switch (index) {
    case SEDEX_FILTER: return "F?A";
    case SEDEX_SET_TEMPERATURE: return "TO?A";
    case SEDEX_OFFSET: return "O1?A";
    case SEDEX_GAIN: return "G?A";
    case SEDEX_LIGHT: return "L?A";
    case SEDEX_VALVE: return "V?A";
    case SEDEX_STATUS: return "PWD?A";
    case SEDEX_LIGHT_TIME: return "LLT?A";
    case SEDEX_DEVICE_TIME: return "SLT?A";
    default: return nullptr;
    }
}

int Query(DeviceContext* dev, int index) {
    ParamRecord& rec = dev->params[index];
    // In Standby or Init the question is not sent: the record gets a new time and the caller a
    // refusal. The status itself stays exempt, otherwise the driver could not notice that the
    // detector has left that state.
    if (index != SEDEX_STATUS && DRV_PeekWord(&dev->params[SEDEX_STATUS]) <= 1) {
        DRV_PutTime(&rec, CLK_NowMs());
        return DRV_REFUSED;
    }
    SedexState* s = StateOf(dev);
    const bool deviceTime = index == SEDEX_DEVICE_TIME && s;
    // Lets the reader thread recognise 'S' and six digits as the device time while this question
    // is open. It is set before the command goes out and cleared whatever the result, so packets
    // are scanned in mode 0 again afterwards.
    if (deviceTime) StoreField(s->scanMode, 1u);
    const double before = CLK_NowMs();
    uint32_t len = 0;
    int r = Ask(dev, QueryCommand(index), &len);
    const double after = CLK_NowMs();
    if (deviceTime) StoreField(s->scanMode, 0u);
    double value = 0;
    if (r == 0) {
        if (ParseReply(index, dev->link.rxBuf, len, &value)) {
            if (index == SEDEX_STATUS) DRV_PutWord(&rec, static_cast<uint32_t>(value));
            else DRV_StoreValue(&rec, value);
        } else {
            r = DRV_UNEXPECTED;
        }
    }
    // Time and status are written for failures too, while the value changes only after a reply
    // that parsed.
    DRV_PutTime(&rec, (before + after) / 2);
    DRV_PutStatus(&rec, static_cast<uint32_t>(r));
    if (index == SEDEX_STATUS && s) UpdateFrequency(dev, s, CLK_NowMs());
    return r;
}

int StateQuery(DeviceContext* dev) { return Query(dev, SEDEX_STATUS); }

// ---- Subscription -------------------------------------------------------------------------------

int SetStream(DeviceContext* dev, uint32_t on) {
    SedexState* s = StateOf(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    StoreField(s->streamOn, on);
    StoreField(s->streamTime, CLK_NowMs());
    // The packet counter may have moved on or restarted while the stream was off, so the next
    // packet takes its time from the local clock.
    StoreField(s->resync, 1u);
    if (on) return Send(dev, "STP3A");
    const int r = Send(dev, "STP0A");
    if (r != 0) return r;
    // The packets already under way would otherwise reach the next command.
    const double start = DRV_NowMs();
    // Purges, pauses for 100 ms and looks for new bytes, until a round brings none or five seconds
    // are over. Reaching that limit is not an error; 0 is returned either way.
    for (;;) {
        COM_Purge(&dev->link);
        DRV_Sleep(DRV_Ms(100));
        uint8_t scratch[256];
        uint32_t got = 0;
        COM_ReadExactLogged(&dev->link, scratch, sizeof scratch, &got, 0);
        if (got == 0 || DRV_NowMs() - start >= DRV_Ms(5000)) break;
    }
    return 0;
}

// ---- Reader thread ------------------------------------------------------------------------------

void HandleMessage(DeviceContext* dev, const SedexScan& scan, const uint8_t* message) {
    if (scan.code[0] == 'S' && scan.code[1] == 'T' && scan.length == kPacketSize)
        SEDEX_DecodePacket(dev, message, CLK_NowMs());
}

// Hands the message to the waiting command when it is its reply.
bool HandOver(DeviceContext* dev, const SedexScan& scan, const uint8_t* message) {
    Area* area = AreaOf(dev);
    CommLink* link = &dev->link;
    bool taken = false;
    PltCriticalSectionHold hold(&area->handoff);
    // The zero wait just looks at the event. Both code characters must fit, and the length must be
    // below the buffer size to leave room for the terminator.
    if (WaitForSingleObject(area->replyWanted, 0) == WAIT_OBJECT_0 && scan.code[0] == area->wanted[0] &&
        scan.code[1] == area->wanted[1] && link->rxBuf && scan.length < link->rxSize) {
        std::memcpy(link->rxBuf, message, scan.length);
        link->rxBuf[scan.length] = 0;
        area->replyLen = static_cast<uint32_t>(scan.length);
        // The request is withdrawn before the command wakes, so a second message with the same
        // code is not copied over the reply it is reading.
        ResetEvent(area->replyWanted);
        SetEvent(area->replyReady);
        taken = true;
    }
    return taken;
}

DWORD Reader(LPVOID argument) {
    auto* dev = static_cast<DeviceContext*>(argument);
    if (DRV_StopAsked()) return 0;
    if (DRV_HasParams(dev)) {
        CommLink* link = &dev->link;
        std::vector<uint8_t> buffer(kReceiveSize);
        size_t held = 0;
        uint32_t messages = 0, skipped = 0;
        COM_Purge(link);
        double lastData = DRV_NowMs();
        // The wait of 1 ms is both the pause between reads and the test for a stop request.
        while (!DRV_WaitStop(1)) {
            if (!DRV_HasParams(dev)) break;
            uint32_t got = 0;
            // New bytes go behind those held back from the last round, so a message split between
            // two reads is joined.
            const int r = COM_Read(link, buffer.data() + held, static_cast<uint32_t>(kReceiveSize - held), &got);
            // An aborted read ends the thread at once, without marking the link as lost below.
            // Other errors leave the loop and do mark it.
            if (r == ERROR_PROCESS_ABORTED || r == ERROR_OPERATION_ABORTED) return 0;
            if (r != 0) break;
            if (got) {
                // Any byte restarts the silence clock, command replies as well as data packets.
                lastData = DRV_NowMs();
                held += got;
            } else if (DRV_NowMs() - lastData > DRV_Ms(kSilenceMs)) {
                break;
            }
            if (held > 1) {
                SedexState* s = StateOf(dev);
                const uint32_t mode = s ? LoadField(s->scanMode) : 0;
                size_t pos = 0;
                for (;;) {
                    SedexScan scan;
                    SEDEX_ScanMessage(mode, buffer.data() + pos, held - pos, &scan);
                    if (!scan.found || !scan.length) break;
                    const uint8_t* message = buffer.data() + pos + scan.offset;
                    ++messages;
                    if (scan.offset) {
                        // This counts skipped bytes, not packets: five stray bytes before a
                        // message add 5 to the Lost packets record.
                        skipped += static_cast<uint32_t>(scan.offset);
                        COM_LogLine(link, 0, nullptr, 0, buffer.data() + pos, static_cast<uint32_t>(scan.offset),
                                    "re", -1);
                    }
                    // A waiting command is offered each message first. What it does not take goes
                    // to HandleMessage, so packets are still decoded during an exchange.
                    if (HandOver(dev, scan, message)) {
                        COM_LogLine(link, 0, nullptr, 0, message, static_cast<uint32_t>(scan.length), "r", -1);
                    } else {
                        HandleMessage(dev, scan, message);
                        COM_LogLine(link, 0, nullptr, 0, message, static_cast<uint32_t>(scan.length), "ra", -1);
                    }
                    pos += scan.offset + scan.length;
                }
                // The unfinished tail moves to the front for the next read. With 30 bytes held and
                // two packets of 12 taken, pos is 24 and the last 6 bytes stay. The message
                // pointers above point into this buffer, so the move waits until the loop is done
                // with them.
                if (pos) {
                    std::memmove(buffer.data(), buffer.data() + pos, held - pos);
                    held -= pos;
                }
            }
            const double now = CLK_NowMs();
            for (auto [record, count] : {std::pair{SEDEX_TOTAL_PACKETS, messages}, std::pair{SEDEX_LOST_PACKETS, skipped}}) {
                DRV_PutWord(&dev->params[record], count);
                DRV_PutTime(&dev->params[record], now);
                DRV_PutStatus(&dev->params[record], 0);
            }
        }
    }
    // However it ended, the link is reported as lost.
    DRV_Sleep(DRV_Ms(100));
    COM_SetErrors(&dev->link, 10000);
    return 0;
}

// May be called on a half-built area and more than once: closed handles become null and the lock
// flag is cleared. The reader thread must have ended, since it uses the events and the locks.
void CloseArea(Area* area) {
    for (HANDLE* h : {&area->spare, &area->replyWanted, &area->replyReady})
        if (*h) {
            CloseHandle(*h);
            *h = nullptr;
        }
    if (area->locksReady) {
        DeleteCriticalSection(&area->lock);
        DeleteCriticalSection(&area->handoff);
        area->locksReady = 0;
    }
    area->replyLen = 0;
    // From here on commands read the link themselves again.
    StoreField(area->threadOn, 0u);
}

int StartReader(DeviceContext* dev) {
    Area* area = AreaOf(dev);
    area->spare = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    area->replyWanted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    area->replyReady = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    InitializeCriticalSection(&area->lock);
    InitializeCriticalSection(&area->handoff);
    area->locksReady = 1;
    // Tested after the locks were made, so that one call of CloseArea undoes whatever exists,
    // whichever event failed.
    if (!area->spare || !area->replyWanted || !area->replyReady) {
        CloseArea(area);
        return ERROR_INVALID_HANDLE;
    }
    // Set before the thread starts, so there is no moment when the thread reads the link while a
    // command still reads it directly. A failed start takes it back through CloseArea.
    StoreField(area->threadOn, 1u);
    if (DRV_StreamStart(dev, &area->reader, Reader) != 0) {
        CloseArea(area);
        return ERROR_INVALID_HANDLE;
    }
    return 0;
}

// ---- Operations ---------------------------------------------------------------------------------

int Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Buffer sizes are set before the link is opened. Transact later takes its limits from the
    // same two fields.
    dev->link.logStyle = COMLOG_TEXT;
    dev->link.dynBuffers = 1;
    dev->link.txSize = kTxSize;
    dev->link.rxSize = kRxSize;
    return COM_Open(&dev->link);
}

int Close(DeviceContext* dev) { return dev ? COM_Close(&dev->link) : ERROR_INVALID_HANDLE; }

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    uint32_t len = 0;
    // The second question is sent only when the first failed, so one lost reply does not make the
    // detector look absent.
    if (Ask(dev, "ID?A", &len) != 0 && Ask(dev, "ID?A", &len) != 0) return 0;
    const char* r = dev->link.rxBuf;
    if (len < 24 || std::strncmp(r, "ID", 2) != 0) return 0;
    char modelText[40] = "SEDEX-";
    char serialText[24] = "";
    // The model runs from behind "ID" to the first blank, the serial number from behind the blanks
    // to the end. A reply beginning "IDFP " gives "SEDEX-FP". Without a blank, three characters
    // serve as the model and the serial number stays empty.
    size_t blank = 2;
    while (blank < len && r[blank] != ' ') ++blank;
    if (blank >= len) {
        std::strncat(modelText, r + 2, 3);
    } else {
        // At most 30 characters follow the six of "SEDEX-", so with the terminator 37 of the 40
        // bytes are used. The limit of 20 for the serial number below keeps that text within its
        // 24 bytes in the same way.
        std::strncat(modelText, r + 2, blank - 2 < 30 ? blank - 2 : 30);
        size_t from = blank;
        while (from < len && r[from] == ' ') ++from;
        const size_t n = len - from < 20 ? len - from : 20;
        std::memcpy(serialText, r + from, n);
        serialText[n] = 0;
    }
    char firmwareText[48] = "n/a";
    if (Ask(dev, "VER?A", &len) == 0 && len >= 10 && std::strncmp(dev->link.rxBuf, "VER", 3) == 0) {
        const char* v = dev->link.rxBuf;
        // Month and year stand before the three version characters: "VER0521134" becomes "1.3.4
        // (5/2021)". If the question fails, the text stays "n/a" and the detector is still
        // accepted.
        std::snprintf(firmwareText, sizeof firmwareText, "%c.%c.%c (%d/%d)", v[7], v[8], v[9],
                      UTL_ParseIntLenA(v + 3, 2), 2000 + UTL_ParseIntLenA(v + 5, 2));
    }
    const char* const fields[4] = {modelText, "n/a", firmwareText, serialText};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    // Renews the status record, which decides whether the other queries are sent at all.
    StateQuery(dev);
    return 1;
}

int Validate(DeviceContext*, int) { return 1; }

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev) || !StateOf(dev)) return ERROR_INVALID_HANDLE;
    Area* area = AreaOf(dev);
    // Clears the thread flag, so the identification below reads the link directly. No reader
    // thread may be running here, as its locks and event handles would be wiped under it.
    std::memset(static_cast<void*>(area), 0, sizeof *area);
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(33, DRV_Text(L"Starting thread"), progress);
    // Started after the identification, which needs the link to itself. From here on replies
    // arrive through HandOver.
    if (StartReader(dev) != 0) return ERROR_INVALID_HANDLE;
    DRV_Sleep(DRV_Ms(100));
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    // The first exchange through the thread. Its result is not used, so a missing reply here does
    // not fail the initialisation.
    StateQuery(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev) || !StateOf(dev)) return ERROR_INVALID_HANDLE;
    Area* area = AreaOf(dev);
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // The stream is stopped and remote control left while the thread still runs; the thread is
    // ended after that. A failure of either command does not stop the shutdown, and the result
    // returned is that of ending the thread.
    SetStream(dev, 0);
    Send(dev, "EA");
    const int r = DRV_StreamStop(dev, &area->reader, kJoinMs);
    // A thread that did not end keeps its events and locks until the
    // framework has joined it; only then may they go.
    if (r == 0) CloseArea(area);
    else StoreField(area->threadOn, 0u);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    index &= 0xFFFF;
    // 0x7FFF stands for the status record here.
    if (index == 0x7FFF) index = SEDEX_STATUS;
    switch (index) {
    case SEDEX_FILTER:
    case SEDEX_SET_TEMPERATURE:
    case SEDEX_OFFSET:
    case SEDEX_GAIN:
    case SEDEX_LIGHT:
    case SEDEX_VALVE:
    case SEDEX_STATUS:
    case SEDEX_LIGHT_TIME:
    case SEDEX_DEVICE_TIME:
        return Query(dev, index);
    case SEDEX_SAMPLE_RATE:
    case SEDEX_SIGNAL:
    case SEDEX_TEMPERATURE:
    case SEDEX_PRESSURE:
    case SEDEX_TOTAL_PACKETS:
    case SEDEX_LOST_PACKETS:
    case SEDEX_FREQUENCY:
        // These values come with the stream or are kept locally, so there is nothing to ask: the
        // status of the last update is returned without traffic.
        return static_cast<int>(DRV_PeekStatus(&dev->params[index]));
    default:
        return 1;
    }
}

int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 0;
    index &= 0xFFFF;
    char command[32];
    switch (index) {
    case SEDEX_SAMPLE_RATE:
        // Four rates exist, numbered 0 to 3, and kEvery has an entry for each. Nothing is sent, as
        // thinning is done in the driver.
        if (value->u > 3) return ERROR_INVALID_PARAMETER;
        // The reader thread thins the stream by it.
        DRV_PutWord(&dev->params[index], value->u);
        DRV_PutStatus(&dev->params[index], 0);
        DRV_PutTime(&dev->params[index], CLK_NowMs());
        return 0;
    case SEDEX_FILTER:
        // List position 5 is 4000 ms and goes out as "F04000A".
        std::snprintf(command, sizeof command, "F%05dA", SEDEX_FilterMs(value->u));
        break;
    case SEDEX_SET_TEMPERATURE:
        // Fixed width with leading zeros: 35 becomes "TO035A".
        std::snprintf(command, sizeof command, "TO%03dA", value->i);
        break;
    case SEDEX_OFFSET:
        // The sign takes one of the four places: 12 becomes "O10012A" and -12 becomes "O1-012A".
        // The record's limits of -999 and 999 are the widest values that fit.
        std::snprintf(command, sizeof command, "O1%04dA", value->i);
        break;
    case SEDEX_GAIN:
        // Position 0 of the gain list is the automatic gain, which has its own word; position 3
        // goes out as "G03A".
        if (value->u == 0) std::snprintf(command, sizeof command, "GDYA");
        else std::snprintf(command, sizeof command, "G%02dA", static_cast<int>(value->u));
        break;
    case SEDEX_LIGHT:
        std::snprintf(command, sizeof command, "%s", value->u ? "LONA" : "LOFFA");
        break;
    case SEDEX_VALVE:
        std::snprintf(command, sizeof command, "%s", value->u ? "VOPENA" : "VCLOSEA");
        break;
    case SEDEX_T_SUBS:
        if (!StateOf(dev)) return ERROR_INVALID_HANDLE;
        // Writing this record starts the data stream with a nonzero value and stops it with 0.
        return SetStream(dev, value->u);
    default:
        return 0;
    }
    if (!StateOf(dev)) return ERROR_INVALID_HANDLE;
    // The command is sent without waiting for a confirmation, and the record is not changed here.
    return Send(dev, command);
}

int Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = Send(dev, "ZA");
    if (r == 0)
        if (SedexState* s = StateOf(dev)) s->autozeroTime = CLK_NowMs();
    return r;
}

int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    index &= 0xFFFF;
    switch (index) {
    case SEDEX_ACT_AUTOZERO:
        return Autozero(dev);
    case SEDEX_ACT_EXIT_REMOTE:
    case SEDEX_ACT_STANDBY:
    case SEDEX_ACT_WAKEUP:
        // The action number indexes kActionCommands directly; the case labels above limit it to
        // entries that hold a command.
        return Send(dev, kActionCommands[index]);
    case SEDEX_ACT_TEST:
        return DRV_HasParams(dev) ? Query(dev, SEDEX_LIGHT_TIME) : 0;
    default:
        return 0;
    }
}

int NoEvent(DeviceContext*, int, int) { return 0; }

int GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    signal &= 0xFFFF;
    if (signal >= static_cast<uint32_t>(kSignalCount)) return ERROR_INVALID_PARAMETER;
    // Signals 0, 1 and 2 are the three records from SEDEX_SIGNAL on, so signal, temperature and
    // pressure must stay neighbours in this order. The same numbers are used when samples are
    // pushed in SEDEX_DecodePacket.
    return DRV_HandOutSignal(&dev->params[SEDEX_SIGNAL + signal], value, time, fifo);
}

int Search(DeviceContext* dev, ItemList* results) {
    return DLA_FindModules(dev, results, L"*NVCM*|*SEDEX*", 0, "WEXAR7");
}

}  // namespace

// ---- Stream packets ---------------------------------------------------------------------------

void SEDEX_DecodePacket(DeviceContext* dev, const uint8_t* p, double now) {
    SedexState* s = StateOf(dev);
    if (!s || !p) return;
    ParamRecord* params = dev->params;
    // A 16-bit counter, high byte first, whose steps are used as milliseconds.
    const uint16_t counter = static_cast<uint16_t>((p[1] << 8) | p[2]);
    double packetTime;
    // Set at creation and at each change of the stream: the packet gets the local time and becomes
    // the base for the following ones.
    if (LoadField(s->resync)) {
        packetTime = now;
        StoreField(s->resync, 0u);
        DRV_PutWord(&params[SEDEX_SYNC], DRV_PeekWord(&params[SEDEX_SYNC]) + 1);
    } else {
        // Adding counter steps keeps the spacing of the samples free of arrival jitter. The cast
        // to 16 bits carries the difference over the wrap: from 65530 to 20 is 26 ms, not a jump
        // backwards.
        packetTime = s->packetTime + static_cast<uint16_t>(counter - s->lastCounter);
        // A gap in the stream or slow drift would move the counted time away from the clock.
        // Beyond 1200 ms either way it is set to the local time, and the Sync record counts the
        // event.
        if (packetTime - now > kResyncMs || now - packetTime > kResyncMs) {
            packetTime = now;
            DRV_PutWord(&params[SEDEX_SYNC], DRV_PeekWord(&params[SEDEX_SYNC]) + 1);
        }
    }
    s->lastCounter = counter;
    s->packetTime = packetTime;

    // The magnitude is 32 bits, high byte first, and its sign stands apart in byte 3. Bytes 00 00
    // B5 40 are 46400 counts, so 100 mV, or -100 mV behind a '-'.
    const uint32_t magnitude =
        (static_cast<uint32_t>(p[4]) << 24) | (static_cast<uint32_t>(p[5]) << 16) | (p[6] << 8) | p[7];
    const double signal = (p[3] == '-' ? -1.0 : 1.0) * magnitude / kSignalDivisor;
    DRV_PutReading(&params[SEDEX_SIGNAL], signal, packetTime);
    DRV_PutStatus(&params[SEDEX_SIGNAL], 0);

    const uint32_t count = LoadField(s->packets);
    // Samples are pushed on every tenth, fifth, second or single packet for the list entries 1, 2,
    // 5 and 10. The record itself is renewed by each packet; the rate affects just what is pushed.
    // A rate outside the list counts as the last entry.
    static const uint32_t kEvery[] = {10, 5, 2, 1};
    const uint32_t rate = DRV_PeekWord(&params[SEDEX_SAMPLE_RATE]);
    if (count % kEvery[rate < 4 ? rate : 3] == 0) DEV_PushParamSample(dev, 0, &params[SEDEX_SIGNAL]);

    // Worked out before the bytes are known to be digits, and used only behind the digit test
    // below.
    const int digits = (p[9] - '0') * 100 + (p[10] - '0') * 10 + (p[11] - '0');
    if (p[8] == 'T' || p[8] == 'P') {
        // A packet carries one of the two readings, named by its tag. "035" is 35 °C behind a T
        // and 3.5 bar behind a P.
        const bool temperature = p[8] == 'T';
        const int record = temperature ? SEDEX_TEMPERATURE : SEDEX_PRESSURE;
        // Three digits, all of them: a garbled one read as a number past
        // its place ('E' as 21).
        if (IsDigit(p[9]) && IsDigit(p[10]) && IsDigit(p[11])) {
            const double value = temperature ? digits : digits * 0.1;
            DRV_PutReading(&params[record], value, now);
            DRV_PutStatus(&params[record], 0);
            DEV_PushParamSample(dev, temperature ? 1 : 2, &params[record]);
        } else {
            // The old value stays and just the status shows the garbled reading; the signal of the
            // same packet is kept.
            DRV_PutStatus(&params[record], DRV_UNEXPECTED);
        }
    }
    // Raised after the thinning test, so the first packet has count 0 and is pushed at every rate.
    StoreField(s->packets, count + 1);
    StoreField(s->lastPacketTime, now);
    // A decoded packet proves that the link works, so earlier timeouts no longer count.
    COM_SetErrors(&dev->link, 0);
}

// ---- Registry -----------------------------------------------------------------------------------

int SEDEX_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int SEDEX_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 255, 25, 100, 500);
    dev->selfTimed = 1;
    dev->readAllAtOnce = 1;
    // Rows are filled by record number, so the order of these statements does not matter; a number
    // left out would give an empty row.
    DRV_ParamRow rows[SEDEX_PARAM_COUNT] = {};
    rows[SEDEX_MODEL] = {.name = L"Model", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST,
                         .texts = kModelTexts};
    rows[SEDEX_SAMPLE_RATE] = {.name = L"Sample rate", .flags = DRV_SETTING, .type = DVT_UINT, .guit = DPK_LIST,
                               .texts = SampleRateTexts(), .value = 3};
    rows[SEDEX_FILTER] = {.name = L"Filter", .flags = DRV_SETTING, .type = DVT_UINT, .guit = DPK_LIST,
                          .texts = kFilterTexts, .value = 5};
    rows[SEDEX_SET_TEMPERATURE] = {.name = L"Set temperature", .quantity = L"temperature", .unit = L"\u00B0C",
                                   .flags = DRV_SETTING | kLimits, .type = DVT_INT, .value = 35, .min = 20,
                                   .max = 100};
    rows[SEDEX_OFFSET] = {.name = L"Offset", .quantity = L"voltage", .unit = L"mV", .flags = DRV_SETTING | kLimits,
                          .type = DVT_INT, .value = 0, .min = -999, .max = 999};
    rows[SEDEX_GAIN] = {.name = L"Gain", .flags = DRV_SETTING, .type = DVT_UINT, .guit = DPK_LIST,
                        .texts = kGainTexts, .value = 1};
    rows[SEDEX_LIGHT] = {.name = L"Light", .flags = kSwitch, .type = DVT_BOOL, .guit = DPK_SWITCH};
    rows[SEDEX_VALVE] = {.name = L"Valve", .flags = kSwitch, .type = DVT_BOOL, .guit = DPK_SWITCH};
    // Starts at 2, above the states in which Query refuses, so questions are possible before the
    // first status reply.
    rows[SEDEX_STATUS] = {.name = L"Status", .flags = DPF_RECORDED, .type = DVT_UINT, .guit = DPK_READOUT,
                          .style = 1, .value = 2};
    rows[SEDEX_LIGHT_TIME] = {.name = L"Light time", .quantity = L"time", .unit = L"h", .flags = kTimeReading,
                              .type = DVT_DOUBLE};
    rows[SEDEX_DEVICE_TIME] = {.name = L"Device time", .quantity = L"time", .unit = L"h", .flags = kTimeReading,
                               .type = DVT_DOUBLE};
    rows[SEDEX_SIGNAL] = {.name = L"Signal", .quantity = L"voltage", .unit = L"mV",
                          .flags = DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(3), .type = DVT_DOUBLE, .style = 1};
    rows[SEDEX_TEMPERATURE] = {.name = L"Temperature", .quantity = L"temperature", .unit = L"\u00B0C",
                               .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF, .type = DVT_DOUBLE};
    rows[SEDEX_PRESSURE] = {.name = L"Pressure", .quantity = L"pressure", .unit = L"bar",
                            .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF | DPF_MAKEDECIMALS(1),
                            .type = DVT_DOUBLE};
    rows[SEDEX_TOTAL_PACKETS] = {.name = L"Total packets", .flags = DPF_RECORDED, .type = DVT_UINT};
    rows[SEDEX_LOST_PACKETS] = {.name = L"Lost packets", .flags = DPF_RECORDED, .type = DVT_UINT};
    rows[SEDEX_FREQUENCY] = {.name = L"Frequency", .quantity = L"frequency", .unit = L"S/s",
                             .flags = DPF_RECORDED | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE};
    rows[SEDEX_SYNC] = {.name = L"Sync", .flags = DPF_RECORDED, .type = DVT_UINT};
    rows[SEDEX_T_SUBS] = {.name = L"t_subs", .type = DVT_UINT};
    // The blob must be at least the size of SedexState, or StateOf returns null and initialisation
    // fails.
    rows[SEDEX_T_ALL] = {.name = L"t_all", .type = DVT_BLOB, .textBytes = sizeof(SedexState)};
    if (DRV_BuildParams(dev, rows, SEDEX_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    for (int i = SEDEX_SIGNAL; i <= SEDEX_PRESSURE; ++i) dev->params[i].group = kSignalGroup;
    // Works only after DRV_BuildParams, as the state lies inside a record. The first packet then
    // sets the time base.
    if (SedexState* s = StateOf(dev)) s->resync = 1;
    if (DRV_BuildActions(dev, kActionNames, 5)) return ERROR_OUTOFMEMORY;
    // The cleared thread flag makes commands before Init read the link directly.
    std::memset(static_cast<void*>(AreaOf(dev)), 0, sizeof(Area));

    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = SEDEX_Info, .identify = Identify, .validate = Validate, .init = Init, .deinit = Deinit,
                         .action = Action, .read = Read, .write = Write});
    ops.OpSearch = Search;
    ops.OpOpen = Open;
    ops.OpClose = Close;
    ops.OpEvent = NoEvent;
    ops.OpAutozero = Autozero;
    ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = SEDEX_ParamPageProc;
    ops.OpPanel = SEDEX_PanelProc;
#endif
    return 0;
}
