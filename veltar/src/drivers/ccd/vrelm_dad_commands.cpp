// The VRELM DAD command set: one polled query a command, the reply checked
// for its letters and refusal, the parsed value, the time and the read's
// status stored in the parameter records.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/ccd/vrelm_dad_query.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

// Runs detector commands as one request line, one reply line and a parse at fixed character
// positions, then keeps the outcome in the device's parameter records. Link errors are returned as
// they come, an ERR reply becomes DRV_REFUSED and a reply that does not parse DRV_UNEXPECTED.
// Reads with a fetch argument query the detector when it is 1 and otherwise answer from the
// record. Writes that have a record store the detector's echo, not the value asked for. Rec does
// no bounds check of its own, so this table test has to come before it.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= VRELMDAD_PARAM_COUNT; }

ParamRecord* Rec(DeviceContext* dev, int index) { return &dev->params[index]; }

bool Display(const DeviceContext* dev) { return DRV_PeekWord(&dev->params[VRELMDAD_P_DISPLAY]) == 1; }

int Channels(const DeviceContext* dev) { return VRELMDAD_DeviceModel(dev).channels; }

// Model word 6 is the case in which GetSignal accepts one more field, channel W, behind the
// numbered channels.
bool ModelG(const DeviceContext* dev) { return DRV_PeekWord(&dev->params[VRELMDAD_P_MODEL]) == 6; }

// "ERR" behind the three letters anywhere in the reply, or at its start.
bool RefusedAnywhere(const vrelmdad::Reply& r, const char* letters) {
    return r.text.find(std::string(letters) + "ERR") != std::string::npos;
}
bool RefusedAtStart(const vrelmdad::Reply& r, const char* letters) { return r.Begins(std::string(letters) + "ERR"); }

// The time of a read on its records, and its status once a reply came.
void StoreRead(DeviceContext* dev, std::initializer_list<int> records, const vrelmdad::Reply& r, int status) {
    for (int index : records) {
        DRV_PutTime(Rec(dev, index), r.time);
        if (r.result == 0) DRV_PutStatus(Rec(dev, index), uint32_t(status));
    }
}

// Both pointers are optional. After a failed or refused read this still hands out the last stored
// value, so callers must look at the return code to know whether it is fresh.
void HandOut(const ParamRecord* rec, uint32_t* value, double* time) {
    if (value) *value = DRV_PeekWord(rec);
    if (time) *time = rec->time;
}
void HandOut(const ParamRecord* rec, double* value, double* time) {
    if (value) *value = DRV_PeekValue(rec);
    if (time) *time = rec->time;
}

// A read of one number at position 3 into one record: "ERR" anywhere after
// the letters refuses, other letters are unexpected.
template <typename Store>
int NumberRead(DeviceContext* dev, const char* request, const char* letters, int index, Store store) {
    const vrelmdad::Reply r = vrelmdad::Query(dev, request);
    if (r.result) {
        StoreRead(dev, {index}, r, 0);
        return r.result;
    }
    int status = 0;
    if (RefusedAnywhere(r, letters)) {
        status = DRV_REFUSED;
    } else if (long v = 0; !r.Begins(letters) || r.Number(3, &v)) {
        status = DRV_UNEXPECTED;
    } else {
        store(Rec(dev, index), v);
    }
    // This must follow store: PutHundredths writes the record's old time back with the value, and
    // the new time replaces it here.
    StoreRead(dev, {index}, r, status);
    return status;
}

// A write echoed as one number at position 3: "ERR" at the start refuses.
template <typename Store>
int NumberWrite(DeviceContext* dev, const char* request, const char* letters, int index, Store store) {
    const vrelmdad::Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAtStart(r, letters)) return DRV_REFUSED;
    long v = 0;
    if (!r.Begins(letters) || r.Number(3, &v)) return DRV_UNEXPECTED;
    store(Rec(dev, index), v);
    return 0;
}

void PutWord(ParamRecord* rec, long v) { DRV_PutWord(rec, uint32_t(v)); }
// The detector sends hundredths as a whole number, so 1234 is stored as 12.34. The record's own
// time is passed back in, which keeps a write's echo from counting as a new reading time.
void PutHundredths(ParamRecord* rec, long v) { DRV_PutReading(rec, double(v) * 0.01, rec->time); }
void PutFlag(ParamRecord* rec, long v) { DRV_PutWord(rec, v != 0 ? 1u : 0u); }
// The detector counts from 1 and the record from 0: an echo of 1 is stored as 0. CmdXBw adds the
// one back when sending.
void PutMinusOne(ParamRecord* rec, long v) { DRV_PutWord(rec, uint32_t(v - 1)); }

// Does nothing while dnUse is zero. The names are rebuilt before the notification, so whoever is
// notified finds the new ones.
void Relabel(DeviceContext* dev) {
    if (!dev->dnUse) return;
    VRELMDAD_UpdateSignalNames(dev);
    DEV_NotifySignalsChanged(dev);
}

// "ZRw" and "SGw": refusal at the start, the letters, else unexpected.
int Plain(DeviceContext* dev, const char* request, const char* letters) {
    const vrelmdad::Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAtStart(r, letters)) return DRV_REFUSED;
    return r.Begins(letters) ? 0 : DRV_UNEXPECTED;
}

// Limits a wavelength to VRELMDAD_LOWER_NM up to the model's upper limit, both included.
int ClampNm(long v, int upper) { return v < VRELMDAD_LOWER_NM ? VRELMDAD_LOWER_NM : v > upper ? upper : int(v); }

}  // namespace

// ---- The transaction ---------------------------------------------------------------------------------

namespace vrelmdad {

namespace {

// Set by SetAnswer with release and read by QueryWith with acquire, so a thread that sees the
// pointer also sees what was written before it was set.
std::atomic<Answer> g_answer{nullptr};

int LinkQuery(CommLink* link, const char* request) {
    std::snprintf(link->txBuf, link->txSize, "%s", request);
    return COM_Query(link);
}

// Common body of both queries; exchange is the only difference between them. A nonzero result
// leaves the reply's text empty, so callers check result before they parse.
Reply QueryWith(DeviceContext* dev, const char* request, uint32_t timeoutMs, int (*exchange)(CommLink*, const char*)) {
    Reply r;
    CommLink* link = &dev->link;
    if (const Answer answer = g_answer.load(std::memory_order_acquire)) {
        std::snprintf(link->txText, sizeof link->txText, "%s", request);
        // Emptied first, so an answer that writes nothing gives an empty reply rather than the
        // text of the query before.
        link->rxText[0] = 0;
        r.result = answer(link);
        r.time = CLK_NowMs();
        // The length is bounded by the buffer, so a line that fills rxText without a closing NUL
        // is still read within it.
        if (r.result == 0) r.text.assign(link->rxText, strnlen(link->rxText, sizeof link->rxText));
        return r;
    }
    if (!link->txBuf || link->txSize < 2 || !link->rxBuf) {
        r.result = ERROR_INVALID_HANDLE;
        r.time = CLK_NowMs();
        return r;
    }
    // The time-out belongs to the link and outlives this query, so it is saved here and put back
    // after the exchange whatever the result. Without that, one query's own limit would carry over
    // to the next. A timeoutMs of 0 keeps the link's value.
    const uint32_t saved = link->timeout;
    if (timeoutMs) link->timeout = timeoutMs;
    const double t0 = CLK_NowMs();
    r.result = exchange(link, request);
    // The midpoint stands for the moment of measurement: sent at 1000 ms and answered by 1040 ms
    // gives 1020 ms.
    r.time = (t0 + CLK_NowMs()) / 2;
    link->timeout = saved;
    if (r.result == 0) r.text.assign(link->rxBuf, std::strlen(link->rxBuf));
    return r;
}

}  // namespace

void SetAnswer(Answer answer) { g_answer.store(answer, std::memory_order_release); }

Reply Query(DeviceContext* dev, const char* request, uint32_t timeoutMs) {
    return QueryWith(dev, request, timeoutMs, LinkQuery);
}

Reply QuerySwitchOff(DeviceContext* dev, const char* request) {
    return QueryWith(dev, request, 0, CCDD_QueryPastStream);
}

// The position is checked before the width because text.size() - pos is unsigned and would wrap
// for a position past the end. A width of npos is passed on as 0, the open-ended form. The result
// goes through a 32-bit v, so *out is written only after a full success.
int Reply::Number(size_t pos, long* out, size_t width) const {
    if (pos >= text.size()) return DRV_UNEXPECTED;
    int32_t v = 0;
    if (width != std::string::npos && width > text.size() - pos) return DRV_UNEXPECTED;
    if (CCDD_FieldDecimal(text.c_str() + pos, width == std::string::npos ? 0 : uint32_t(width), &v))
        return DRV_UNEXPECTED;
    *out = v;
    return 0;
}

// Fields are parsed into a local array and copied out at the end, which is what makes the result
// all or nothing. With first 4, stride 8 and count 4 the fields start at 4, 12, 20 and 28. A count
// above 8 is refused because the array holds eight.
int Reply::Numbers(size_t first, size_t stride, int count, long* out, size_t width) const {
    long v[8];
    if (count < 0 || count > 8) return DRV_UNEXPECTED;
    for (int k = 0; k < count; ++k)
        if (Number(first + stride * size_t(k), &v[k], width)) return DRV_UNEXPECTED;
    std::copy(v, v + count, out);
    return 0;
}

int Reply::Reading(size_t pos, size_t width, long* out) const {
    int32_t v = 0;
    // The order of the tests matters: the first keeps the subtraction in the second from wrapping,
    // and both keep the parser inside the text.
    if (pos >= text.size() || width > text.size() - pos ||
        CCDD_ChannelDecimal(text.c_str() + pos, uint32_t(width), &v))
        return DRV_UNEXPECTED;
    *out = v;
    return 0;
}

int Reply::Flag(size_t pos, uint32_t* out) const {
    return pos < text.size() && CCDD_StatusDigit(text[pos], out) ? 0 : DRV_UNEXPECTED;
}

char Reply::At(size_t pos) const { return pos < text.size() ? text[pos] : '\0'; }

// A text shorter than head compares unequal, so a cut or empty reply gives false without a length
// check.
bool Reply::Begins(const std::string& head) const { return text.compare(0, head.size(), head) == 0; }

}  // namespace vrelmdad

// ---- Lamp --------------------------------------------------------------------------------------------------

int VRELMDAD_CmdLPr(DeviceContext* dev, int fetch, uint32_t* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* lamp = Rec(dev, VRELMDAD_P_LAMP);
    int res = 0;
    if (fetch == 1) {
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#LPr\n");
        res = r.result;
        if (res == 0) {
            if (RefusedAnywhere(r, "LPr")) {
                res = DRV_REFUSED;
            } else if (r.text == "LPrT" || r.text == "LPrF") {
                DRV_PutWord(lamp, r.text[3] == 'T' ? 1u : 0u);
            } else {
                res = DRV_UNEXPECTED;
            }
        }
        StoreRead(dev, {VRELMDAD_P_LAMP}, r, res);
    }
    HandOut(lamp, value, time);
    return res;
}

int VRELMDAD_CmdLPw(DeviceContext* dev, uint32_t on) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const vrelmdad::Reply r = vrelmdad::Query(dev, on ? "#LPwT\n" : "#LPwF\n");
    if (r.result) return r.result;
    if (RefusedAnywhere(r, "LPw")) return DRV_REFUSED;
    if (r.text != "LPwT" && r.text != "LPwF") return DRV_UNEXPECTED;
    DRV_PutWord(Rec(dev, VRELMDAD_P_LAMP), r.text[3] == 'T' ? 1u : 0u);
    return 0;
}

// ---- Wavelengths ---------------------------------------------------------------------------------------------

int VRELMDAD_CmdWLr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int n = Channels(dev);
    int res = 0;
    if (fetch == 1) {
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#WLr\n");
        res = r.result;
        if (res == 0) {
            if (RefusedAnywhere(r, "WLr")) {
                res = DRV_REFUSED;
            } else if (!r.Begins("WLr")) {
                res = DRV_UNEXPECTED;
            } else if (long nm[4]; n == 1) {
                if (r.Number(3, nm)) res = DRV_UNEXPECTED;
                else DRV_PutReading(Rec(dev, VRELMDAD_P_WAVELENGTH), double(nm[0]), r.time);
            } else if (r.text.size() < size_t(3 + 4 * (n - 1) + 1) ||
                       !VRELMDAD_CheckLetterRun(r.text.c_str() + 3, unsigned(n), 4, 'A') || r.Numbers(4, 4, n, nm, 3)) {
                res = DRV_UNEXPECTED;
            } else {
                for (int k = 0; k < n; ++k) DRV_PutReading(Rec(dev, VRELMDAD_P_WAVELENGTH + k), double(nm[k]), r.time);
            }
        }
        for (int k = 0; k < n; ++k) StoreRead(dev, {VRELMDAD_P_WAVELENGTH + k}, r, res);
    }
    // A channel outside 0 to 3 is no error: the records are still refreshed, but *value and *time
    // stay as the caller left them.
    if (channel >= 0 && channel < 4) HandOut(Rec(dev, VRELMDAD_P_WAVELENGTH + channel), value, time);
    return res;
}

// The detector takes all channels in one command, so the new value is first put among the pending
// ones and the whole set is sent. Changing channel 1 to 280 with 254 pending on channel 0 sends
// "#WLwA254B280" on a two-channel model. The pending value stays even if the query fails, and goes
// out again with the next write.
int VRELMDAD_CmdWLw(DeviceContext* dev, int channel, double wavelength) {
    if (!dev) return ERROR_INVALID_HANDLE;
    VrelmDadState* st = VRELMDAD_State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    if (channel >= 0 && channel < 4) st->pendingWavelength[channel] = wavelength;
    const int n = Channels(dev);
    char request[64];
    // A one-channel model gets the wavelength argument directly, without a letter and whatever the
    // channel number.
    if (n == 1) {
        std::snprintf(request, sizeof request, "#WLw%03.0f\n", wavelength);
    } else {
        int len = std::snprintf(request, sizeof request, "#WLw");
        for (int k = 0; k < n; ++k)
            len += std::snprintf(request + len, sizeof request - size_t(len), "%c%03.0f", 'A' + k,
                                 st->pendingWavelength[k]);
        std::snprintf(request + len, sizeof request - size_t(len), "\n");
    }
    const vrelmdad::Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAtStart(r, "WLw")) return DRV_REFUSED;
    if (!r.Begins("WLw")) return DRV_UNEXPECTED;
    long nm[4];
    if (n == 1) {
        if (r.Number(3, nm)) return DRV_UNEXPECTED;
        DRV_PutReading(Rec(dev, VRELMDAD_P_WAVELENGTH), double(nm[0]), Rec(dev, VRELMDAD_P_WAVELENGTH)->time);
    } else {
        if (r.text.size() < size_t(3 + 4 * (n - 1) + 1) ||
            !VRELMDAD_CheckLetterRun(r.text.c_str() + 3, unsigned(n), 4, 'A') || r.Numbers(4, 4, n, nm, 3))
            return DRV_UNEXPECTED;
        for (int k = 0; k < n; ++k) {
            ParamRecord* rec = Rec(dev, VRELMDAD_P_WAVELENGTH + k);
            DRV_PutReading(rec, double(nm[k]), rec->time);
        }
    }
    // Done only after every echoed wavelength is stored, so a failed or refused write changes no
    // signal names.
    Relabel(dev);
    return 0;
}

// ---- Half width, time constant -------------------------------------------------------------------------------

int VRELMDAD_CmdHFr(DeviceContext* dev, int fetch, uint32_t* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int res = fetch == 1 ? NumberRead(dev, "#HFr\n", "HFr", VRELMDAD_P_HALF_WIDTH, PutWord) : 0;
    HandOut(Rec(dev, VRELMDAD_P_HALF_WIDTH), value, time);
    return res;
}

// Values above 15 are sent as 15, and two digits are always written: 8 goes out as "#HFw08".
int VRELMDAD_CmdHFw(DeviceContext* dev, uint32_t value) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    char request[16];
    std::snprintf(request, sizeof request, "#HFw%02u\n", value > 15 ? 15u : value);
    return NumberWrite(dev, request, "HFw", VRELMDAD_P_HALF_WIDTH, PutWord);
}

int VRELMDAD_CmdTCr(DeviceContext* dev, int fetch, uint32_t* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int res = fetch == 1 ? NumberRead(dev, "#TCr\n", "TCr", VRELMDAD_P_TIME_CONSTANT, PutWord) : 0;
    HandOut(Rec(dev, VRELMDAD_P_TIME_CONSTANT), value, time);
    return res;
}

int VRELMDAD_CmdTCw(DeviceContext* dev, uint32_t value) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    char request[24];
    std::snprintf(request, sizeof request, "#TCw%01u\n", value);
    return NumberWrite(dev, request, "TCw", VRELMDAD_P_TIME_CONSTANT, PutWord);
}

// ---- Ranges --------------------------------------------------------------------------------------------------

int VRELMDAD_CmdRangeRead(DeviceContext* dev, int selector, int fetch, uint32_t* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const bool scan = selector == 1;
    const int index = scan ? VRELMDAD_P_SCAN_RANGE : VRELMDAD_P_AVAILABLE_RANGE;
    const char* letters = scan ? "WSr" : "WRr";
    const char first = scan ? 'X' : 'L', second = scan ? 'Y' : 'U';
    int res = 0;
    if (fetch == 1) {
        const vrelmdad::Reply r = vrelmdad::Query(dev, scan ? "#WSr\n" : "#WRr\n");
        res = r.result;
        if (res == 0) {
            if (RefusedAnywhere(r, letters)) {
                res = DRV_REFUSED;
            } else if (long nm[2]; !r.Begins(std::string(letters) + first) || r.At(7) != second ||
                                   r.Number(4, &nm[0], 3) || r.Number(8, &nm[1])) {
                res = DRV_UNEXPECTED;
            } else {
                const int upper = VRELMDAD_DeviceModel(dev).upperNm;
                // Both ends are limited to what the model can do before they are packed into the
                // one word the record holds.
                const int from = ClampNm(nm[0], upper), to = ClampNm(nm[1], upper);
                DRV_PutWord(Rec(dev, index), DPK_RANGE_MAKE(from, to));
            }
        }
        StoreRead(dev, {index}, r, res);
    }
    HandOut(Rec(dev, index), value, time);
    return res;
}

// The range arrives packed in one word. Both ends are limited to the model's wavelengths, and an
// empty or reversed range is widened to 1 nm before it is sent.
int VRELMDAD_CmdWSw(DeviceContext* dev, uint32_t range) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int upper = VRELMDAD_DeviceModel(dev).upperNm;
    int x = ClampNm(long(DPK_RANGE_FROM(range)), upper);
    int y = ClampNm(long(DPK_RANGE_TO(range)), upper);
    // From 300 to 250 becomes 300 to 301. When the start already stands at the upper limit there
    // is no room above it, so the start moves down by one instead.
    if (y <= x) {
        if (x == upper) {
            x = upper - 1;
            y = upper;
        } else {
            y = x + 1;
        }
    }
    char request[32];
    std::snprintf(request, sizeof request, "#WSwX%03dY%03d\n", x, y);
    const vrelmdad::Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAtStart(r, "WSw")) return DRV_REFUSED;
    long nm[2];
    if (!r.Begins("WSwX") || r.At(7) != 'Y' || r.Number(4, &nm[0], 3) || r.Number(8, &nm[1])) return DRV_UNEXPECTED;
    // The end goes into the high 16 bits and the start into the low 16: an echo of X200Y400 is
    // stored as 400 * 65536 + 200 = 26214600.
    DRV_PutWord(Rec(dev, VRELMDAD_P_SCAN_RANGE), (uint32_t(nm[1]) << 16) | (uint32_t(nm[0]) & 0xFFFFu));
    return 0;
}

// ---- Readings ------------------------------------------------------------------------------------------------

namespace {

// A one-channel reading: the value in hundredths filling its `width`
// characters at offset 3, its flag digit right behind them. 0 or 2.
int OneChannel(DeviceContext* dev, const vrelmdad::Reply& r, int valueRec, int flagRec, size_t width) {
    long v = 0;
    uint32_t flag = 0;
    if (r.text.size() != 3 + width + 1 || r.Reading(3, width, &v) || r.Flag(3 + width, &flag)) return DRV_UNEXPECTED;
    DRV_PutReading(Rec(dev, valueRec), double(v) * 0.01, r.time);
    DRV_PutWord(Rec(dev, flagRec), flag);
    return 0;
}

// N fields of `stride` characters from offset 3: the letter, the value in
// hundredths, the flag digit. 0 with the values and the flags (channel k in
// bits 2k and 2k + 1), or 2. The reply ends with them, or with the one
// field more a caller reads (`more`): digits run on past the last field are
// no reading of it.
int Channels(const vrelmdad::Reply& r, int n, size_t stride, long* values, uint32_t* flags, bool more = false) {
    const size_t end = 3 + stride * size_t(n);
    if (r.text.size() < end || (r.text.size() != end && !(more && r.text.size() == end + stride)) ||
        !VRELMDAD_CheckLetterRun(r.text.c_str() + 3, unsigned(n), int(stride), 'A'))
        return DRV_UNEXPECTED;
    uint32_t all = 0;
    for (int k = 0; k < n; ++k) {
        const size_t field = 3 + stride * size_t(k);
        uint32_t flag = 0;
        if (r.Reading(field + 1, stride - 2, &values[k]) || r.Flag(field + stride - 1, &flag)) return DRV_UNEXPECTED;
        all |= flag << (2 * k);
    }
    *flags = all;
    return 0;
}

}  // namespace

// All channels are read by one query, and their status digits share the single VRELMDAD_P_EINT
// word. StoreRead then marks only the intensity records of the model's channels with the time and
// status.
int VRELMDAD_CmdITr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int n = Channels(dev);
    int res = 0;
    if (fetch == 1) {
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#ITr\n");
        res = r.result;
        if (res == 0) {
            if (RefusedAtStart(r, "ITr")) {
                res = DRV_REFUSED;
            } else if (!r.Begins("ITr")) {
                res = DRV_UNEXPECTED;
            } else if (long v[4]; n == 1) {
                // The field is 6 characters wide here and 8 in the lettered form, which adds the
                // channel letter and the flag digit.
                res = OneChannel(dev, r, VRELMDAD_P_INTENSITY, VRELMDAD_P_EINT, 6);
            } else if (uint32_t flags = 0; Channels(r, n, 8, v, &flags)) {
                res = DRV_UNEXPECTED;
            } else {
                for (int k = 0; k < n; ++k)
                    DRV_PutReading(Rec(dev, VRELMDAD_P_INTENSITY + k), double(v[k]) * 0.01, r.time);
                DRV_PutWord(Rec(dev, VRELMDAD_P_EINT), flags);
            }
        }
        for (int k = 0; k < n; ++k) StoreRead(dev, {VRELMDAD_P_INTENSITY + k}, r, res);
    }
    if (channel >= 0 && channel < 4) HandOut(Rec(dev, VRELMDAD_P_INTENSITY + channel), value, time);
    return res;
}

// In mode 1 it queries the absorbance of all channels, and in other modes it answers from the
// records and returns 0. The result is always a single value: a given fifo pointer is set to null.
int VRELMDAD_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time, DataQueue** fifo) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (fifo) *fifo = nullptr;
    // Signals 1 to 4 select records 13, 14, 15 and 20; any other number, 0 included, falls back to
    // record 12.
    const int asked = signal == 1 ? 13 : signal == 2 ? 14 : signal == 3 ? 15 : signal == 4 ? 20 : 12;
    if (mode == 1) {
        const int n = Channels(dev);
        const bool g = ModelG(dev);
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#ABr\n");
        int res = r.result;
        if (res == 0) {
            if (RefusedAtStart(r, "ABr")) {
                res = DRV_REFUSED;
            } else if (!r.Begins("ABr")) {
                res = DRV_UNEXPECTED;
            } else if (long v[4]; n == 1) {
                res = OneChannel(dev, r, VRELMDAD_P_ABSORBANCE, VRELMDAD_P_EABS, 8);
            } else if (uint32_t flags = 0; Channels(r, n, 10, v, &flags, g)) {
                res = DRV_UNEXPECTED;
            } else {
                for (int k = 0; k < n; ++k)
                    DRV_PutReading(Rec(dev, VRELMDAD_P_ABSORBANCE + k), double(v[k]) * 0.01, r.time);
                DRV_PutWord(Rec(dev, VRELMDAD_P_EABS), flags);
            }
            // Channel W is looked at only after the numbered channels were accepted. With four
            // channels its field starts at 43: the letter there, the value at 44 to 51 and the
            // flag at 52. If W is garbled the channel values are already stored, but every record
            // of this read then gets the unexpected status.
            if (res == 0 && g) {
                // Behind the channels stands channel W or nothing: a field
                // there without its letter is a W garbled, not its absence.
                const size_t field = size_t(3 + 10 * n);
                long w = 0;
                uint32_t flag = 0;
                if (r.text.size() > field &&
                    (r.At(field) != 'W' || r.Reading(field + 1, 8, &w) || r.Flag(field + 9, &flag))) {
                    res = DRV_UNEXPECTED;
                } else if (r.At(field) == 'W') {
                    DRV_PutReading(Rec(dev, VRELMDAD_P_ABSORBANCE_W), double(w) * 0.01, r.time);
                    DRV_PutWord(Rec(dev, VRELMDAD_P_EABSW), flag);
                } else {
                    // Without a W field only its flag word is cleared; the last W reading stays,
                    // though StoreRead still gives it this read's time and status.
                    DRV_PutWord(Rec(dev, VRELMDAD_P_EABSW), 0);
                }
            }
        }
        for (int k = 0; k < n; ++k) StoreRead(dev, {VRELMDAD_P_ABSORBANCE + k}, r, res);
        if (g) StoreRead(dev, {VRELMDAD_P_ABSORBANCE_W}, r, res);
        if (r.result) {
            // A failed query leaves every status as it was; the caller
            // learns the link's error.
            if (value) *value = DRV_PeekValue(Rec(dev, asked));
            if (time) *time = Rec(dev, asked)->time;
            return r.result;
        }
    }
    if (value) *value = DRV_PeekValue(Rec(dev, asked));
    if (time) *time = Rec(dev, asked)->time;
    // The answer is the asked record's stored status, not res, so a record this read did not cover
    // reports the status it had before.
    return mode == 1 ? int(DRV_PeekStatus(Rec(dev, asked))) : 0;
}

int VRELMDAD_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    int res = 0;
    if (fetch == 1) {
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#LLr\n");
        res = r.result;
        if (res == 0) {
            if (RefusedAtStart(r, "LLr")) {
                res = DRV_REFUSED;
            } else if (long hours = 0, lamps = 0;
                       !r.Begins("LLrL") || r.At(6) != 'H' || r.Number(4, &lamps, 2) || r.Number(7, &hours)) {
                res = DRV_UNEXPECTED;
            } else {
                DRV_PutWord(Rec(dev, VRELMDAD_P_LAMPS), uint32_t(lamps));
                DRV_PutReading(Rec(dev, VRELMDAD_P_LIFE_TIME), double(hours) * 0.01, r.time);
            }
        }
        StoreRead(dev, {VRELMDAD_P_LIFE_TIME, VRELMDAD_P_LAMPS}, r, res);
    }
    HandOut(Rec(dev, VRELMDAD_P_LIFE_TIME), hours, time);
    return res;
}

// ---- D-function, threshold, lamp at power-on -------------------------------------------------------------------

int VRELMDAD_CmdODr(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    const int res = NumberRead(dev, "#ODr\n", "ODr", VRELMDAD_P_D_FUNCTION, PutWord);
    // Runs whatever the read gave, so the signal names always follow the value now in the record.
    Relabel(dev);
    return res;
}

int VRELMDAD_CmdODw(DeviceContext* dev, uint32_t value) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    char request[24];
    std::snprintf(request, sizeof request, "#ODw%01u\n", value);
    return NumberWrite(dev, request, "ODw", VRELMDAD_P_D_FUNCTION, PutWord);
}

int VRELMDAD_CmdOTr(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    return NumberRead(dev, "#OTr\n", "OTr", VRELMDAD_P_D_THRESHOLD, PutHundredths);
}

int VRELMDAD_CmdOTw(DeviceContext* dev, double threshold) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    char request[32];
    // The threshold is sent in hundredths with five digits, rounded by adding a half before the
    // cut: 1.25 becomes 125.5, then 125, and goes out as "#OTw00125".
    std::snprintf(request, sizeof request, "#OTw%05d\n", int(threshold * 100.0 + 0.5));
    return NumberWrite(dev, request, "OTw", VRELMDAD_P_D_THRESHOLD, PutHundredths);
}

int VRELMDAD_CmdALr(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    return NumberRead(dev, "#ALr\n", "ALr", VRELMDAD_P_LAMP_POWER_ON, PutFlag);
}

int VRELMDAD_CmdALw(DeviceContext* dev, uint32_t on) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    return NumberWrite(dev, on ? "#ALw1\n" : "#ALw0\n", "ALw", VRELMDAD_P_LAMP_POWER_ON, PutFlag);
}

// ---- The display unit ------------------------------------------------------------------------------------------

int VRELMDAD_CmdXGr(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    // Without the display unit the command is refused here: nothing is sent and the record's time
    // and status stay as they were.
    if (!Display(dev)) return DRV_REFUSED;
    return NumberRead(dev, "#XGr\n", "XGr", VRELMDAD_P_AO_RATIO, PutWord);
}

int VRELMDAD_CmdXGw(DeviceContext* dev, uint32_t value) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (!Display(dev)) return DRV_REFUSED;
    char request[24];
    std::snprintf(request, sizeof request, "#XGw%u\n", value);
    return NumberWrite(dev, request, "XGw", VRELMDAD_P_AO_RATIO, PutWord);
}

int VRELMDAD_CmdXBr(DeviceContext* dev) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (!Display(dev)) return DRV_REFUSED;
    return NumberRead(dev, "#XBr\n", "XBr", VRELMDAD_P_BRIGHTNESS, PutMinusOne);
}

int VRELMDAD_CmdXBw(DeviceContext* dev, uint32_t index) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (!Display(dev)) return DRV_REFUSED;
    char request[24];
    std::snprintf(request, sizeof request, "#XBw%u\n", index + 1);
    return NumberWrite(dev, request, "XBw", VRELMDAD_P_BRIGHTNESS, PutMinusOne);
}

// The display unit is needed only to query. Stored offsets can still be read without it when fetch
// is not 1.
int VRELMDAD_CmdXOr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    int res = 0;
    if (fetch == 1) {
        if (!Display(dev)) return DRV_REFUSED;
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#XOr\n");
        res = r.result;
        if (res == 0) {
            if (RefusedAnywhere(r, "XOr")) {
                // The four letters stand at 3, 11, 19 and 27, so 28 characters are the least that
                // lets the last one be checked. Each is followed by seven characters of
                // hundredths, which Numbers requires in full.
                res = DRV_REFUSED;
            } else if (long v[4]; !r.Begins("XOr") || r.text.size() < 28 ||
                                   !VRELMDAD_CheckLetterRun(r.text.c_str() + 3, 4, 8, 'A') || r.Numbers(4, 8, 4, v, 7)) {
                res = DRV_UNEXPECTED;
            } else {
                for (int k = 0; k < 4; ++k) DRV_PutReading(Rec(dev, VRELMDAD_P_AO_OFFSET + k), double(v[k]) * 0.01, r.time);
            }
        }
        for (int k = 0; k < 4; ++k) StoreRead(dev, {VRELMDAD_P_AO_OFFSET + k}, r, res);
    }
    if (channel >= 0 && channel < 4) HandOut(Rec(dev, VRELMDAD_P_AO_OFFSET + channel), value, time);
    return res;
}

// As with the wavelengths, all four offsets go out in one command, taken from the pending values
// in the driver state. A change to one channel therefore sends the other three again, and it stays
// pending if the query fails.
int VRELMDAD_CmdXOw(DeviceContext* dev, int channel, double offsetMv) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    if (!Display(dev)) return DRV_REFUSED;
    VrelmDadState* st = VRELMDAD_State(dev);
    if (!st) return ERROR_INVALID_HANDLE;
    if (channel >= 0 && channel < 4) st->pendingOffset[channel] = offsetMv;
    char request[64];
    int len = std::snprintf(request, sizeof request, "#XOw");
    for (int k = 0; k < 4; ++k)
        len += std::snprintf(request + len, sizeof request - size_t(len), "%c%+07.0f", 'A' + k,
                             st->pendingOffset[k] * 100.0);
    std::snprintf(request + len, sizeof request - size_t(len), "\n");
    const vrelmdad::Reply r = vrelmdad::Query(dev, request);
    if (r.result) return r.result;
    if (RefusedAtStart(r, "XOw")) return DRV_REFUSED;
    if (!r.Begins("XOw")) return DRV_UNEXPECTED;
    long v[4];
    if (r.text.size() < 28 || !VRELMDAD_CheckLetterRun(r.text.c_str() + 3, 4, 8, 'A') || r.Numbers(4, 8, 4, v, 7))
        return DRV_UNEXPECTED;
    for (int k = 0; k < 4; ++k) {
        ParamRecord* rec = Rec(dev, VRELMDAD_P_AO_OFFSET + k);
        // The record keeps its earlier time, since the echo of a write is no new reading.
        DRV_PutReading(rec, double(v[k]) * 0.01, rec->time);
    }
    return 0;
}

// ---- Commands without a record -----------------------------------------------------------------------------------

int VRELMDAD_CmdZRw(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Plain(dev, "#ZRw\n", "ZRw");
}

int VRELMDAD_CmdSGw(DeviceContext* dev, uint32_t sound) {
    if (!dev) return ERROR_INVALID_HANDLE;
    char request[24];
    // The number sent is kept within 1 to 3: 0 goes out as 1 and anything above 3 as 3.
    std::snprintf(request, sizeof request, "#SGw%u\n", sound == 0 ? 1u : sound > 3 ? 3u : sound);
    return Plain(dev, request, "SGw");
}
