// VRELM DAD spectra: the polled request and its reply decoder, the spectrum
// stream's packet reader, the stream switch, and the letter-run check of
// the multi-channel replies (which the filter detectors' drivers call too).
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/ccd/vrelm_dad_query.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// Spectra reach the device's VrelmDadScan by two paths. VRELMDAD_CmdSpectrum polls for one, and
// VRELMDAD_DecodeSpectrumReply checks the whole reply before it stores a point. For the stream,
// VRELMDAD_CmdSAs clears the counters and starts the sending; repeated calls of
// VRELMDAD_ReadSpectrumStream then collect bytes in the parameter buffer, and
// VRELMDAD_ScanStreamBytes cuts packets out of them. Both paths end in DecodePoint and HandOut, so
// a caller gets pointers into the shared scan and the point count from the VRELMDAD_P_SCANSIZE
// record.
constexpr uint32_t kSpectrumTimeoutMs = 3000;
// A packet without points: 16 header characters, then 16 more up to and including the LF at offset
// 31.
constexpr size_t kPacketMin = 32;

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// n hex digits; false when one is no hex digit.
bool Hex(const char* text, int n, uint32_t* out) {
    // Digits are tested before parsing, so a bad field is a failure and not a number; out is
    // untouched then.
    for (int i = 0; i < n; ++i)
        if (!IsHex(text[i])) return false;
    *out = n > 0 ? UTL_ParseHexLenA(text, n) : 0;
    return true;
}

// The sum of n characters taken as signed bytes, modulo 2^24.
uint32_t CharSum(const char* text, size_t n) {
    int64_t sum = 0;
    // Characters from 0x80 up count as negative.
    for (size_t i = 0; i < n; ++i) sum += static_cast<signed char>(text[i]);
    // The mask matches the six hex digits of the sum field and wraps a negative total: -1 becomes
    // FFFFFF.
    return uint32_t(sum) & 0xFFFFFFu;
}

// One point of W hex digits; absorbance in its short form for W <= 4 and in
// the stream's packets.
void DecodePoint(int kind, const char* digits, int w, bool shortForm, double* value, uint8_t* flag) {
    // Eight digits fill the 32-bit value, so a wider point is read by its first eight; width 0
    // gives 0.
    const uint32_t v = w > 0 ? UTL_ParseHexLenA(digits, w > 8 ? 8 : w) : 0;
    switch (kind) {
        // Fifteen bits of hundredths with the flag in bit 15: 8FA0 holds 0x0FA0 = 4000, so 40.00
        // with flag 1.
        case VRELMDAD_KIND_INTENSITY:
            *value = double(v & 0x7FFFu) * 0.01;
            *flag = uint8_t((v >> 15) & 1u);
            break;
        case VRELMDAD_KIND_PIXELS:
            *value = double(v);
            *flag = 0;
            break;
        default:
            // The long form has 21 bits of hundredths, the sign in bit 21 and two flag bits above
            // it. The short form has 13 bits of whole units, the sign in bit 13 and the flag in
            // bits 14 and 15. So 2064 in four digits is -100, while 200064 in six digits is -1.00.
            if (w > 4 && !shortForm) {
                *value = double(v & 0x1FFFFFu) * 0.01 * ((v & (1u << 21)) ? -1.0 : 1.0);
                *flag = uint8_t((v >> 22) & 3u);
            } else {
                *value = double(v & 0x1FFFu) * ((v & (1u << 13)) ? -1.0 : 1.0);
                *flag = uint8_t((v >> 14) & 3u);
            }
            break;
    }
}

const char* KindLetters(int kind) {
    return kind == VRELMDAD_KIND_INTENSITY ? "SIr" : kind == VRELMDAD_KIND_PIXELS ? "SPr" : "SAr";
}

// Hands out pointers into the device's scan, not copies: the next accepted reply or packet
// overwrites what they point to. Null out parameters are skipped, and without a scan the pointers
// become null.
void HandOut(DeviceContext* dev, VrelmDadScan* scan, uint32_t* count, const double** x, const double** values,
             const uint8_t** flags) {
    if (count) *count = DRV_PeekWord(&dev->params[VRELMDAD_P_SCANSIZE]);
    if (x) *x = scan ? scan->x : nullptr;
    if (values) *values = scan ? scan->value : nullptr;
    if (flags) *flags = scan ? scan->flag : nullptr;
}

}  // namespace

// ---- Letter runs ------------------------------------------------------------------------------------

int VRELMDAD_CheckLetterRun(const char* text, unsigned count, int stride, int first) {
    // With stride 9 and first 'A', text[0] must be 'A', text[9] 'B' and so on. The text must reach
    // (count - 1) * stride; a count of 0 passes even with null text.
    if (count == 0) return 1;
    if (!text) return 0;
    for (unsigned k = 0; k < count; ++k)
        if (static_cast<signed char>(text[size_t(k) * size_t(stride)]) != static_cast<signed char>(first + int(k)))
            return 0;
    return 1;
}

// Unlike the check above, null text passes here, and so does a single field, whose letter is not
// looked at.
int VRELMDAD_CheckFieldLetters(const char* text, unsigned count, int stride, int first) {
    if (!text || count <= 1) return 1;
    return VRELMDAD_CheckLetterRun(text, count, stride, first);
}

// ---- Polled spectra ------------------------------------------------------------------------------------

int VRELMDAD_DecodeSpectrumReply(const char* reply, size_t length, int kind, int upperNm, VrelmDadScan* scan,
                                 uint32_t* count) {
    if (!reply || !scan) return DRV_UNEXPECTED;
    if (kind != VRELMDAD_KIND_INTENSITY && kind != VRELMDAD_KIND_PIXELS) kind = VRELMDAD_KIND_ABSORBANCE;
    // Tested ahead of the length, because a refusal may be shorter than a spectrum and would then
    // be taken for an unexpected reply.
    if (length >= 6 && std::memcmp(reply + 3, "ERR", 3) == 0) return DRV_REFUSED;
    if (length < 35 || std::memcmp(reply, KindLetters(kind), 3) != 0) return DRV_UNEXPECTED;
    if (reply[3] != 'X' || reply[7] != 'Y' || reply[11] != 'Z' || reply[13] != ':') return DRV_UNEXPECTED;
    uint32_t first = 0, last = 0, w = 0;
    if (!Hex(reply + 4, 3, &first) || !Hex(reply + 8, 3, &last) || !Hex(reply + 12, 1, &w)) return DRV_UNEXPECTED;
    // Pixel spectra are numbered by sensor element, 0 to 255; the other kinds are bounded in nm by
    // the model.
    const uint32_t low = kind == VRELMDAD_KIND_PIXELS ? 0 : VRELMDAD_LOWER_NM;
    const uint32_t high = kind == VRELMDAD_KIND_PIXELS ? 255 : uint32_t(upperNm);
    if (first < low || first > last || last > high) return DRV_UNEXPECTED;
    const uint32_t n = last - first + 1;
    // The scan's arrays have a fixed size, so this bound must hold before the loop below writes to
    // them.
    if (n > VRELMDAD_SCAN_POINTS) return DRV_UNEXPECTED;
    const size_t d = size_t(w) * n;
    // Fields X0C8, Y190 and Z4 mean points 200 to 400, so n is 201 and d is 804: the closing colon
    // stands at 818, the sum at 819 to 824, and the length must reach 833.
    if (length < 29 + d || reply[14 + d] != ':') return DRV_UNEXPECTED;
    uint32_t sum = 0;
    if (!Hex(reply + 15 + d, 6, &sum) || sum != CharSum(reply + 14, d)) return DRV_UNEXPECTED;
    // Nothing fails from here on, so a rejected reply leaves the previous spectrum as it was.
    for (uint32_t i = 0; i < n; ++i) {
        scan->x[i] = double(first + i);
        DecodePoint(kind, reply + 14 + size_t(i) * w, int(w), false, &scan->value[i], &scan->flag[i]);
    }
    if (count) *count = n;
    return 0;
}

int VRELMDAD_CmdSpectrum(DeviceContext* dev, int fetch, uint32_t* count, const double** x, const double** values,
                         const uint8_t** flags) {
    if (!dev || !dev->params || dev->paramCount < VRELMDAD_PARAM_COUNT) return ERROR_INVALID_HANDLE;
    VrelmDadScan* scan = VRELMDAD_Scan(dev);
    // Without a fetch the caller gets the spectrum already held, and the line is not used.
    if (fetch == 0 || !scan) {
        HandOut(dev, scan, count, x, values, flags);
        return scan ? 0 : ERROR_INVALID_HANDLE;
    }
    const int kind = scan->requestedKind == VRELMDAD_KIND_INTENSITY || scan->requestedKind == VRELMDAD_KIND_PIXELS
                         ? scan->requestedKind
                         : VRELMDAD_KIND_ABSORBANCE;
    scan->dataKind = uint8_t(kind);
    char request[8];
    std::snprintf(request, sizeof request, "#%s\n", KindLetters(kind));
    const vrelmdad::Reply r = vrelmdad::Query(dev, request, kSpectrumTimeoutMs);
    ParamRecord* rec = &dev->params[VRELMDAD_P_SCANDATA];
    DRV_PutTime(rec, r.time);
    int res = r.result;
    if (res == 0) {
        uint32_t n = 0;
        res = VRELMDAD_DecodeSpectrumReply(r.text.data(), r.text.size(), kind, VRELMDAD_DeviceModel(dev).upperNm, scan,
                                           &n);
        // The count changes only with a decoded reply, so it keeps matching the points in the scan
        // after a failure.
        if (res == 0) DRV_PutWord(&dev->params[VRELMDAD_P_SCANSIZE], n);
    }
    DRV_PutStatus(rec, uint32_t(res));
    HandOut(dev, scan, count, x, values, flags);
    return res;
}

// ---- The spectrum stream -------------------------------------------------------------------------------

int VRELMDAD_CmdSAs(DeviceContext* dev) {
    VrelmDadState* st = VRELMDAD_State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    // A new stream starts with no leftover bytes; half a packet from an earlier one would be
    // joined to the first new bytes.
    st->streamPackets = 0;
    st->streamPending = 0;
    st->streamRejects = 0;
    if (VrelmDadScan* scan = VRELMDAD_Scan(dev)) scan->dataKind = VRELMDAD_KIND_STREAM;
    // The packets follow the reply at once: the line is read alone, so that
    // the transaction does not take what comes behind it for a fault and
    // the stream reader finds the packets still waiting.
    CommLink* link = &dev->link;
    if (!link->txBuf || !link->rxBuf || link->rxSize < 8) return ERROR_INVALID_HANDLE;
    // Old input must go before the request is written, or the line read below could be a stale one
    // instead of the answer.
    COM_Purge(link);
    std::snprintf(link->txBuf, link->txSize, "#SAs\n");
    if (const int w = COM_WriteText(link)) return w;
    uint32_t got = 0;
    // One byte of the buffer is kept back for the terminating null written next.
    const int r = COM_ReadLineLogged(link, link->rxBuf, link->rxSize - 1, &got, link->timeout);
    link->rxBuf[got] = 0;
    if (r) return r;
    // The refusal also begins with "SAs", so it has to be tested before the plain acceptance.
    if (std::strncmp(link->rxBuf, "SAsERR", 6) == 0) return DRV_REFUSED;
    return std::strncmp(link->rxBuf, "SAs", 3) == 0 ? 0 : DRV_UNEXPECTED;
}

// Takes the complete packets out of buffer and returns their number. Later packets overwrite
// earlier ones in scan, so points belongs to the last. The bytes from consumed on are left for the
// caller to present again with more data behind them.
uint32_t VRELMDAD_ScanStreamBytes(const char* buffer, size_t length, VrelmDadState* state, VrelmDadScan* scan,
                                  uint32_t* points, size_t* consumed) {
    uint32_t taken = 0;
    size_t pos = 0;
    const auto reject = [&](size_t skip) {
        if (state) ++state->streamRejects;
        pos += skip;
    };
    for (;;) {
        const void* s = pos < length ? std::memchr(buffer + pos, 'S', length - pos) : nullptr;
        if (!s) break;
        pos = size_t(static_cast<const char*>(s) - buffer);
        const char* p = buffer + pos;
        const size_t left = length - pos;
        if (left < 3) break;
        if (std::memcmp(p, "SAs", 3) != 0) {
            reject(1);
            continue;
        }
        // Breaking off without moving pos keeps the start of an unfinished packet for the next
        // call.
        if (left < kPacketMin) break;
        uint32_t first = 0, step = 0, n = 0, w = 0;
        if (p[3] != 'X' || p[7] != 'S' || p[9] != 'N' || p[13] != 'Z' || p[15] != ':' || !Hex(p + 4, 3, &first) ||
            !Hex(p + 8, 1, &step) || !Hex(p + 10, 3, &n) || !Hex(p + 14, 1, &w)) {
            reject(1);
            continue;
        }
        const size_t d = size_t(n) * w;
        // The header alone gives the packet's size: N00A and Z4 make d = 40, so at least 72 bytes
        // are needed.
        if (left < d + 32) break;
        size_t lf;
        // A packet ends in one of two forms, with the LF at 31 + d or two characters later.
        if (p[31 + d] == '\n') {
            lf = 31 + d;
        } else if (left < d + 34) {
            // The longer form's LF has not come yet.
            break;
        } else if (p[33 + d] == '\n') {
            lf = 33 + d;
        } else {
            // Steps past the header and one more character only, so that a genuine packet
            // beginning inside the supposed data is still found.
            reject(17);
            continue;
        }
        uint32_t sum = 0, tail = 0;
        if (p[16 + d] != ':' || !Hex(p + 17 + d, 6, &sum) || sum != CharSum(p + 16, d)) {
            reject(17);
            continue;
        }
        if (scan) {
            // The record holds 1000 points; a packet announcing more keeps
            // its first 1000.
            const uint32_t kept = n < VRELMDAD_SCAN_POINTS ? n : VRELMDAD_SCAN_POINTS;
            for (uint32_t i = 0; i < kept; ++i) {
                scan->x[i] = double(first) + double(i) * double(step);
                DecodePoint(VRELMDAD_KIND_ABSORBANCE, p + 16 + size_t(i) * w, int(w), true, &scan->value[i],
                            &scan->flag[i]);
            }
            if (points) *points = kept;
        }
        if (state) {
            ++state->streamPackets;
            // The two digits right behind the sum are kept only when they are hex; otherwise the
            // last tail stays.
            if (Hex(p + 23 + d, 2, &tail)) state->streamTail = tail;
        }
        ++taken;
        pos += lf + 1;
    }
    if (consumed) *consumed = pos;
    return taken;
}

int VRELMDAD_ReadSpectrumStream(DeviceContext* dev, uint32_t* count, const double** x, const double** values,
                                const uint8_t** flags) {
    VrelmDadState* st = VRELMDAD_State(dev);
    ParamRecord* bufRec = st ? &dev->params[VRELMDAD_P_BUFFER] : nullptr;
    if (!st || !bufRec->val.blob.data || bufRec->val.blob.len < VRELMDAD_BUFFER_BYTES) return ERROR_INVALID_HANDLE;
    // The packets wait in "t_buffer", not in the link's reply buffer, which
    // every polled command between two reads would overwrite.
    char* buf = static_cast<char*>(bufRec->val.blob.data);
    uint32_t pending = st->streamPending < VRELMDAD_BUFFER_BYTES ? st->streamPending : 0;
    uint32_t got = 0;
    const int r = COM_ReadExactLogged(&dev->link, buf + pending, VRELMDAD_BUFFER_BYTES - pending, &got, 0);
    // A timeout is no failure here: it means the free room was not filled, and the bytes that did
    // come are used.
    if (r != 0 && r != ERROR_TIMEOUT) return r;
    const size_t length = size_t(pending) + got;
    VrelmDadScan* scan = VRELMDAD_Scan(dev);
    uint32_t points = 0;
    size_t consumed = 0;
    const uint32_t taken = VRELMDAD_ScanStreamBytes(buf, length, st, scan, &points, &consumed);
    size_t rest = length - consumed;
    if (rest == VRELMDAD_BUFFER_BYTES) {
        // A full buffer that holds no packet would never take another byte.
        ++st->streamRejects;
        rest = 0;
    }
    // The unfinished rest moves to the front, where the next read appends to it. The two ranges
    // may overlap, hence memmove.
    std::memmove(buf, buf + consumed, rest);
    st->streamPending = uint32_t(rest);
    // 1 means no new packet yet; the out parameters are not written.
    if (taken == 0) return 1;
    DRV_PutWord(&dev->params[VRELMDAD_P_SCANSIZE], points);
    HandOut(dev, scan, count, x, values, flags);
    return 0;
}

// ---- Stream switch ---------------------------------------------------------------------------------------

int VRELMDAD_StreamSwitch(DeviceContext* dev, int stream, int on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // An unknown stream number is treated as the absorbance stream.
    const char* letters = stream == VRELMDAD_STREAM_INTENSITY ? "IT" : stream == VRELMDAD_STREAM_SPECTRUM ? "SA" : "AB";
    char request[8];
    std::snprintf(request, sizeof request, "#%s%c\n", letters, on ? 's' : 'u');
    // The detector streams until it reads a switch-off, so the lines it sent
    // ahead of its answer are passed over; a switch-on is answered alone.
    const vrelmdad::Reply r = on ? vrelmdad::Query(dev, request) : vrelmdad::QuerySwitchOff(dev, request);
    if (r.result) return r.result;
    int res;
    // A refusal repeats all three request letters before ERR, for example "SAsERR", and would pass
    // the two-letter test below.
    if (r.Begins(std::string(request + 1, 3) + "ERR")) {
        res = DRV_REFUSED;
    } else {
        res = r.Begins(letters) ? 0 : DRV_UNEXPECTED;
    }
    // What the stream sent before it stopped would otherwise answer the next
    // command.
    if (!on) CCDD_DrainLink(dev, 128);
    return res;
}
