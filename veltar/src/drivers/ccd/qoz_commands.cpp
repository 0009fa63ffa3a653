// The QOZ detector's commands: one polled query each, the reply checked and
// its value stored in the parameter records. A read stores its time (the
// mean of the clocks around the query) also when the query failed, and its
// status only when a reply came; a write stores the echoed value and leaves
// time and status alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_errors.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

constexpr uint32_t kLongTimeoutMs = 3000;  // scans and reports take this long to come

// Gate of the commands that touch records. The count check is what lets them index `params` by the
// QozParam constants without testing each index, so a method that skips it could reach past a
// shorter table.
bool Ready(DeviceContext* dev) { return dev && dev->params && dev->paramCount >= QOZ_PARAM_COUNT; }

bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// Looked up from the stored model word on each call, so the model record must be filled before any
// multi-channel command. The callers' arrays hold four entries, which makes four the upper limit
// for a model's channel count.
int Channels(DeviceContext* dev) { return QOZ_ModelChannels(DRV_PeekWord(&dev->params[QOZ_P_MODEL])); }
int Upper(DeviceContext* dev) { return QOZ_ModelUpperNm(DRV_PeekWord(&dev->params[QOZ_P_MODEL])); }

// Tests the stored word and sends nothing; the analog output and brightness commands are refused
// while it is 0.
bool DisplayUnit(DeviceContext* dev) { return DRV_PeekWord(&dev->params[QOZ_P_DISPLAY]) != 0; }

// A record's value from a number, by the record's type.
void Store(ParamRecord* rec, double number) {
    // The record's own time is passed back in, so storing a value does not disturb the time a
    // query has set, nor the last read's time after a write. Other types drop the fraction and
    // keep the sign in the bit pattern: -1 is stored as 0xFFFFFFFF.
    if (rec->type == DVT_DOUBLE)
        DRV_PutReading(rec, number, rec->time);
    else
        DRV_PutWord(rec, uint32_t(int32_t(number)));
}

// Mirror of Store: the word goes through a signed type first, so 0xFFFFFFFF comes back as -1 and
// not as 4294967295.
double Load(const ParamRecord* rec) {
    return rec->type == DVT_DOUBLE ? DRV_PeekValue(rec) : double(int32_t(DRV_PeekWord(rec)));
}

// The query of a read: its time goes to every record given.
int TimedQuery(DeviceContext* dev, const char* request, ParamRecord* const* recs, int count) {
    // The midpoint stands for the moment of measurement: a query sent at 1000 ms and finished at
    // 1040 ms gets 1020. All records filled from one reply share it.
    const double t0 = CLK_NowMs();
    const int r = QOZ_Query(&dev->link, request);
    const double t = (t0 + CLK_NowMs()) / 2;
    for (int i = 0; i < count; ++i) DRV_PutTime(recs[i], t);
    return r;
}

// A query with the long time-out of scans and reports.
int LongQuery(CommLink* link, const char* request) {
    // The link's time-out is put back on success and failure alike; otherwise each later short
    // query would wait up to three seconds for a silent detector.
    const uint32_t saved = link->timeout;
    link->timeout = kLongTimeoutMs;
    const int r = QOZ_Query(link, request);
    link->timeout = saved;
    return r;
}

// Either pointer may be null. The stored value is given out even after a failed read, so a caller
// has to look at the result code to know whether it is fresh.
void HandOut(const ParamRecord* rec, double* value, double* time) {
    if (value) *value = Load(rec);
    if (time) *time = rec->time;
}

// The 16-bit sum of n characters against the 4 hex digits after them and a ":".
bool SumMatches(const char* text, size_t n) {
    // The caller must have made sure that `text` reaches to index n, since the character there is
    // read. As an example, the two characters "A0" add up to 65 + 48 = 113, so ":0071" has to
    // follow them.
    uint32_t sum = 0, sent = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<unsigned char>(text[i]);
    // The colon is tested first, so a reply that ends at n fails there and its hex digits are not
    // looked for. Only the low 16 bits of the sum count.
    return text[n] == ':' && DRV_ReadHexDigits(text + n + 1, 4, &sent) == 0 && (sum & 0xFFFF) == sent;
}

// ---- Single numbers ----------------------------------------------------------------------------

struct NumberCommand {
    const char* letters;
    int index;
    // Takes one int argument, and its first three letters after the "#" are also the head expected
    // in the echo.
    const char* writeFormat;
    double scale;     // device units to the record's
    double offset;    // added after scaling (the brightness counts from 1)
    bool gated;       // only with the display unit
    bool boolean;     // stored as 1 when not 0
};

// Conversions by example: "OT" with 2.5 sends 00250, and an echoed 250 is stored as 2.5; "XB" with
// 3 sends 4, and an echoed 4 is stored as 3. The order of the rows does not matter, but the two
// letters must be unique because the first match wins.
constexpr NumberCommand kNumbers[] = {
    {"BW", QOZ_P_BAND_WIDTH, "#BWw%02d\n", 1, 0, false, false},
    {"TC", QOZ_P_TIME_CONSTANT, "#TCw%01d\n", 1, 0, false, false},
    {"OD", QOZ_P_D_FUNCTION, "#ODw%01d\n", 1, 0, false, false},
    {"OT", QOZ_P_D_THRESHOLD, "#OTw%05d\n", 0.01, 0, false, false},
    {"AL", QOZ_P_LAMP_AT_POWER_ON, "#ALw%d\n", 1, 0, false, true},
    {"XG", QOZ_P_ANALOG_RATIO, "#XGw%d\n", 1, 0, true, false},
    {"XB", QOZ_P_BRIGHTNESS, "#XBw%d\n", 1, -1, true, false},
};

// Compares two characters only, so "BWr" finds the "BW" row as well. Unknown letters or null give
// null, which both number commands turn into ERROR_INVALID_HANDLE.
const NumberCommand* FindNumber(const char* letters) {
    if (!letters) return nullptr;
    for (const NumberCommand& c : kNumbers)
        if (std::strncmp(c.letters, letters, 2) == 0) return &c;
    return nullptr;
}

// The reply's number as its record keeps it: 0, or 2 for a field without a
// number (the echo alone, letters), one garbled behind its first digits or
// one past 32 bits. The number runs to the reply's end.
int NumberFrom(const NumberCommand& c, const char* at, double* out) {
    int32_t n = 0;
    if (CCDD_FieldDecimal(at, 0, &n)) return DRV_UNEXPECTED;
    // Scaling comes before the offset; QOZ_CmdNumberWrite undoes the two in the opposite order, so
    // a change here needs the matching change there.
    const double v = n * c.scale + c.offset;
    *out = c.boolean ? (v != 0 ? 1 : 0) : v;
    return 0;
}

// A multi-channel reply of n fields, a letter and digits each: the letters
// "A".. at 3 + width k are tested for n >= 2.
bool LettersAt(const char* rx, int n, int width) {
    // A single-channel reply passes with whatever letter it carries.
    if (n < 2) return true;
    const size_t len = std::strlen(rx);
    for (int k = 0; k < n; ++k) {
        // With width 4 the letters sit at 3, 7, 11 and 15. The length is compared before the
        // character is read, so a reply cut short fails instead of being read past its end.
        const size_t at = 3 + size_t(width) * size_t(k);
        if (at >= len || rx[at] != char('A' + k)) return false;
    }
    return true;
}

}  // namespace

int QOZ_Query(CommLink* link, const char* request) {
    // Without a transmit buffer there is nowhere to build the request, so this counts as an
    // invalid link. A request longer than the buffer is cut, not written beyond it.
    if (!link || !link->txBuf || link->txSize == 0 || !request) return ERROR_INVALID_HANDLE;
    std::snprintf(link->txBuf, link->txSize, "%s", request);
    // When this helper has answered, its result is final and COM_Query is not called.
    if (int r = 0; CCDD_StandInAnswered(link, &r)) return r;
    return COM_Query(link);
}

int QOZ_CmdNumberRead(DeviceContext* dev, const char* letters, int fetch, double* value, double* time) {
    const NumberCommand* c = FindNumber(letters);
    if (!Ready(dev) || !c) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[c->index];
    int res = 0;
    // With any other flag nothing is sent, and the result is 0 with the stored value and time.
    if (fetch == 1) {
        // Returns before HandOut, so the caller's value and time stay as they were.
        if (c->gated && !DisplayUnit(dev)) return DRV_REFUSED;
        char request[8], err[8];
        std::snprintf(request, sizeof request, "#%.2sr\n", c->letters);
        std::snprintf(err, sizeof err, "%.2srERR", c->letters);
        res = TimedQuery(dev, request, &rec, 1);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            // The refusal starts with the same three letters as a good reply, so it has to be
            // tested first; otherwise "BWrERR" would count as a field without a number and come
            // back as DRV_UNEXPECTED.
            if (std::strstr(rx, err)) {
                res = DRV_REFUSED;
            } else if (double v = 0; std::strncmp(rx, request + 1, 3) != 0 || NumberFrom(*c, rx + 3, &v)) {
                res = DRV_UNEXPECTED;
            } else {
                // Reached only with a number that parsed completely. After a refusal or a garbled
                // reply the record keeps its former value and the status alone tells of the
                // trouble.
                Store(rec, v);
            }
            DRV_PutStatus(rec, uint32_t(res));
        }
    }
    HandOut(rec, value, time);
    return res;
}

int QOZ_CmdNumberWrite(DeviceContext* dev, const char* letters, double value) {
    const NumberCommand* c = FindNumber(letters);
    if (!Ready(dev) || !c) return ERROR_INVALID_HANDLE;
    if (c->gated && !DisplayUnit(dev)) return DRV_REFUSED;
    // Inverse of NumberFrom: the offset is taken off first, then the scale divided out.
    const double raw = (value - c->offset) / c->scale;
    // Division by a scale such as 0.01 can land just below the whole number: 249.9999 would be cut
    // to 249, and adding one half first makes it 250. With a scale of 1 the fraction is simply
    // dropped.
    int sent = c->scale != 1 ? int(raw + 0.5) : int(raw);
    // Tests the value and not the truncated number, so 0.4 still sends 1.
    if (c->boolean) sent = value != 0 ? 1 : 0;
    char request[24];
    std::snprintf(request, sizeof request, c->writeFormat, sent);
    if (const int r = QOZ_Query(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    if (std::strncmp(rx, request + 1, 3) != 0) return DRV_UNEXPECTED;
    if (Begins(rx + 3, "ERR")) return DRV_REFUSED;
    double v = 0;
    if (NumberFrom(*c, rx + 3, &v)) return DRV_UNEXPECTED;
    // The record follows the detector: if 12 was asked for and 10 is echoed, 10 is stored and the
    // call still succeeds.
    Store(&dev->params[c->index], v);
    return 0;
}

// ---- Lamp ------------------------------------------------------------------------------------------

int QOZ_CmdLPr(DeviceContext* dev, int fetch, int32_t* value, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* lamp = &dev->params[QOZ_P_LAMP];
    int res = 0;
    if (fetch == 1) {
        res = TimedQuery(dev, "#LPr\n", &lamp, 1);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            if (std::strstr(rx, "LPrERR")) {
                res = DRV_REFUSED;
            } else if (std::strcmp(rx, "LPrT") == 0 || std::strcmp(rx, "LPrF") == 0) {
                DRV_PutWord(lamp, rx[3] == 'T' ? 1u : 0u);
            } else {
                res = DRV_UNEXPECTED;
            }
            DRV_PutStatus(lamp, uint32_t(res));
        }
    }
    if (value) *value = int32_t(DRV_PeekWord(lamp));
    if (time) *time = lamp->time;
    return res;
}

int QOZ_CmdLPw(DeviceContext* dev, int32_t on) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // Any non-zero value switches the lamp on.
    if (const int r = QOZ_Query(&dev->link, on ? "#LPwT\n" : "#LPwF\n")) return r;
    const char* rx = dev->link.rxBuf;
    if (std::strstr(rx, "LPwERR")) return DRV_REFUSED;
    if (std::strcmp(rx, "LPwT") != 0 && std::strcmp(rx, "LPwF") != 0) return DRV_UNEXPECTED;
    // The stored state comes from the echo. "LPwF" in answer to a request for on gives 0 as result
    // and an off lamp in the record, so a caller that needs the lamp lit must look at the record.
    DRV_PutWord(&dev->params[QOZ_P_LAMP], rx[3] == 'T' ? 1u : 0u);
    return 0;
}

// ---- Wavelengths --------------------------------------------------------------------------------

namespace {

// The N wavelengths of a "WLr"/"WLw" reply into their records.
int StoreWavelengths(DeviceContext* dev, const char* rx, int n) {
    // Each channel takes a letter and three digits. "WLrA254B280" has its letters at 3 and 7 and
    // is 3 + 4 * 2 = 11 characters long, the least accepted for two channels.
    if (!LettersAt(rx, n, 4) || std::strlen(rx) < 3 + 4 * size_t(n)) return DRV_UNEXPECTED;
    // Parsing goes into a local array first and storing follows in a second loop, so a bad field
    // in a later channel cannot leave the records half old and half new.
    int32_t nm[4] = {};
    for (int k = 0; k < n && k < 4; ++k)
        if (CCDD_FieldDecimal(rx + 4 + 4 * k, 3, &nm[k])) return DRV_UNEXPECTED;
    for (int k = 0; k < n && k < 4; ++k) Store(&dev->params[QOZ_P_WAVELENGTH + k], nm[k]);
    return 0;
}

}  // namespace

int QOZ_CmdWLr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const int n = Channels(dev);
    // The channel only selects what is handed out; the query itself refreshes all of the model's
    // channels. A number outside 0 to 3 means channel A, and a channel the model lacks yields what
    // its record already held.
    channel = channel < 0 || channel > 3 ? 0 : channel;
    int res = 0;
    if (fetch == 1) {
        ParamRecord* recs[4];
        for (int k = 0; k < n; ++k) recs[k] = &dev->params[QOZ_P_WAVELENGTH + k];
        res = TimedQuery(dev, "#WLr\n", recs, n);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            if (std::strstr(rx, "WLrERR"))
                res = DRV_REFUSED;
            else if (!Begins(rx, "WLr"))
                res = DRV_UNEXPECTED;
            else
                res = StoreWavelengths(dev, rx, n);
            // One reply covers the channels, so they share its result, including a failure caused
            // by just one of them.
            for (int k = 0; k < n; ++k) DRV_PutStatus(recs[k], uint32_t(res));
        }
    }
    HandOut(&dev->params[QOZ_P_WAVELENGTH + channel], value, time);
    return res;
}

int QOZ_CmdWLw(DeviceContext* dev) {
    // The wanted wavelengths are taken from this block and not from the records, so the caller
    // fills it before the call. The detector gets the full set in one line, even when just one of
    // them has changed.
    QozSpars* sp = QOZ_Spars(dev);
    if (!Ready(dev) || !sp) return ERROR_INVALID_HANDLE;
    const int n = Channels(dev);
    char request[40] = "#WLw";
    size_t at = 4;
    // For 254 and 280 this builds "#WLwA254B280". Fractions are rounded to whole nanometres by the
    // format, and smaller numbers are padded to the three digits the field needs.
    for (int k = 0; k < n; ++k)
        at += size_t(std::snprintf(request + at, sizeof request - at, "%c%03.0f", 'A' + k, sp->wavelength[k]));
    std::snprintf(request + at, sizeof request - at, "\n");
    if (const int r = QOZ_Query(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "WLwERR")) return DRV_REFUSED;
    if (!Begins(rx, "WLw")) return DRV_UNEXPECTED;
    const int res = StoreWavelengths(dev, rx, n);
    // Done only after the new wavelengths are in the records, and the names are updated before the
    // change is announced, so that whoever reacts does not meet the old ones.
    if (res == 0 && dev->dnUse) {
        QOZ_UpdateSignalNames(dev);
        DEV_NotifySignalsChanged(dev);
    }
    return res;
}

// ---- Ranges ---------------------------------------------------------------------------------------

int QOZ_CmdWRr(DeviceContext* dev, int fetch, int selector, uint32_t* value, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // The limit depends on the model record, so this is of use only once the model is known;
    // QOZ_ReadRange takes a limit of 0 for ends as sent.
    return QOZ_ReadRange(dev, fetch, selector, Upper(dev), value, time);
}

int QOZ_ReadRange(DeviceContext* dev, int fetch, int selector, int upper, uint32_t* value, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const bool available = selector == 0;
    ParamRecord* rec = &dev->params[available ? QOZ_P_AVAILABLE_RANGE : QOZ_P_SCAN_RANGE];
    const char* letters = available ? "WRr" : "WSr";
    int res = 0;
    if (fetch == 1) {
        char request[8], head[8], err[8];
        std::snprintf(request, sizeof request, "#%s\n", letters);
        // The expected form is "WRrL190U800" or "WSrX190Y800": a letter at 3, three digits, a
        // second letter at 7, and the upper end from 8 to the end of the reply.
        std::snprintf(head, sizeof head, "%s%c", letters, available ? 'L' : 'X');
        std::snprintf(err, sizeof err, "%sERR", letters);
        res = TimedQuery(dev, request, &rec, 1);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            if (std::strstr(rx, err)) {
                res = DRV_REFUSED;
            } else if (!Begins(rx, head) || std::strlen(rx) < 8 || rx[7] != (available ? 'U' : 'Y')) {
                res = DRV_UNEXPECTED;
            } else {
                int32_t from = 0, to = 0;
                auto clamp = [upper](int v) {
                    // Without a limit the ends are only cut to 16 bits, the size of each half of
                    // the packed range.
                    if (upper <= 0) return uint32_t(v) & 0xFFFFu;
                    // With an upper limit of 410, a reply of 180 to 800 is stored as 190 to 410.
                    return uint32_t(v < QOZ_LOWER_NM ? QOZ_LOWER_NM : v > upper ? upper : v);
                };
                // Both ends must parse before the word is written, so the record cannot hold one
                // new end and one old one.
                if (CCDD_FieldDecimal(rx + 4, 3, &from) == 0 && CCDD_FieldDecimal(rx + 8, 0, &to) == 0)
                    DRV_PutWord(rec, DPK_RANGE_MAKE(clamp(from), clamp(to)));
                else
                    res = DRV_UNEXPECTED;
            }
            DRV_PutStatus(rec, uint32_t(res));
        }
    }
    // After a failure this is the range of the last good read or write.
    if (value) *value = DRV_PeekWord(rec);
    if (time) *time = rec->time;
    return res;
}

void QOZ_ScanRangeRequest(uint32_t range, int upper, char* out, size_t size) {
    int x = int(DPK_RANGE_FROM(range));
    const int y = int(DPK_RANGE_TO(range));
    // The start is brought inside the limits before the end is judged, because the end has to lie
    // above the clamped start and not above the one asked for.
    if (x > upper) x = upper;
    if (x < QOZ_LOWER_NM) x = QOZ_LOWER_NM;
    int from = x, to = 0;
    if (y > upper) {
        to = upper;
    } else if (y >= QOZ_LOWER_NM && y > x) {
        to = y;
    } else {
        // An end below 190 nm or not above the start becomes a range of one nanometre: 300 to 200
        // is sent as 300 to 301.
        to = x + 1;
    }
    // A start at the limit has no room above it. With a limit of 410, a wanted 410 to 410 has just
    // been given an end of 411; here it becomes 409 to 410, so the range stays inside and is not
    // empty.
    if (x == upper) {
        from = upper - 1;
        to = upper;
    }
    std::snprintf(out, size, "#WSwX%03dY%03d\n", from, to);
}

int QOZ_CmdWSw(DeviceContext* dev, uint32_t range) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    char request[24];
    // The wanted range is adjusted silently, so the caller should take the range in force from the
    // record afterwards.
    QOZ_ScanRangeRequest(range, Upper(dev), request, sizeof request);
    if (const int r = QOZ_Query(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "WSwERR")) return DRV_REFUSED;
    if (!Begins(rx, "WSwX") || std::strlen(rx) < 8 || rx[7] != 'Y') return DRV_UNEXPECTED;
    int32_t from = 0, to = 0;
    if (CCDD_FieldDecimal(rx + 4, 3, &from) || CCDD_FieldDecimal(rx + 8, 0, &to)) return DRV_UNEXPECTED;
    // These are the ends the detector echoed, stored as they came and without the clamp that the
    // read applies.
    DRV_PutWord(&dev->params[QOZ_P_SCAN_RANGE], DPK_RANGE_MAKE(from, to));
    return 0;
}

// ---- Channels: absorbance and intensity ---------------------------------------------------------

int QOZ_DecodeChannels(const char* rx, const char* letters, int fieldWidth, int n, double* values,
                       uint32_t* marks) {
    // Four is the limit because the local array holds four values; a field needs at least its
    // letter and its status digit.
    if (!rx || !letters || !values || !marks || n < 1 || n > 4 || fieldWidth < 2) return ERROR_INVALID_HANDLE;
    char err[8];
    std::snprintf(err, sizeof err, "%.3sERR", letters);
    if (Begins(rx, err)) return DRV_REFUSED;
    const size_t data = size_t(fieldWidth) * size_t(n);
    // The length must include the colon behind the data, since SumMatches reads that position. For
    // four channels of width 10 that means 3 + 40 + 1 = 44 characters before the sum's digits. The
    // sum covers the channel letters but not the three command letters.
    if (!Begins(rx, letters) || std::strlen(rx) < 3 + data + 1 || !LettersAt(rx, n, fieldWidth) ||
        !SumMatches(rx + 3, data))
        return DRV_UNEXPECTED;
    // Each value fills its field, each status is a digit.
    uint32_t word = 0;
    double read[4] = {};
    for (int k = 0; k < n; ++k) {
        const char* field = rx + 3 + size_t(fieldWidth) * size_t(k);
        int32_t v = 0;
        uint32_t flag = 0;
        // The two helpers report in opposite ways: the number parser gives 0 for success, the
        // status parser true. In a field of width 10 the number takes the eight characters after
        // the letter and the status is the tenth.
        if (CCDD_ChannelDecimal(field + 1, uint32_t(fieldWidth) - 2, &v) || !CCDD_StatusDigit(field[fieldWidth - 1], &flag))
            return DRV_UNEXPECTED;
        // A field of -125 becomes -1.25.
        read[k] = v * 0.01;
        // Two bits per channel: a mark of 1 on channel A and 2 on channel C gives 1 + (2 << 4) =
        // 33.
        word |= flag << (2 * k);
    }
    // Nothing reaches the caller until every field has passed, so after a fault its values and
    // marks are untouched. Entries from n upward are not written.
    std::copy(read, read + n, values);
    *marks = word;
    return 0;
}

namespace {

// The reading of n channels into its records; one time and one status for all.
// *failed tells a failed query from the reply's own result.
int ReadChannels(DeviceContext* dev, const char* request, const char* letters, int width, int first, int flagsAt,
                 bool* failed = nullptr) {
    const int n = Channels(dev);
    ParamRecord* recs[4];
    for (int k = 0; k < n; ++k) recs[k] = &dev->params[first + k];
    const int r = TimedQuery(dev, request, recs, n);
    // The query and the decoder both return plain numbers, so a caller that must tell them apart
    // needs this flag.
    if (failed) *failed = r != 0;
    // At this point the records already have their new time, while values, marks and status are
    // still those of the previous reply.
    if (r) return r;
    double values[4] = {};
    uint32_t marks = 0;
    const int res = QOZ_DecodeChannels(dev->link.rxBuf, letters, width, n, values, &marks);
    if (res == 0) {
        for (int k = 0; k < n; ++k) DRV_PutReading(recs[k], values[k], recs[k]->time);
        DRV_PutWord(&dev->params[flagsAt], marks);
    }
    for (int k = 0; k < n; ++k) DRV_PutStatus(recs[k], uint32_t(res));
    return res;
}

}  // namespace

int QOZ_GetSignalAt(DeviceContext* dev, int signal, double* value, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    bool failed = false;
    // The whole set is fetched on each call, whichever signal is asked for; reading several
    // signals one by one costs a query each.
    const int r = ReadChannels(dev, "#AXr\n", "AXr", 10, QOZ_P_ABSORBANCE, QOZ_P_EABS, &failed);
    const ParamRecord* rec = &dev->params[QOZ_P_ABSORBANCE + (signal >= 1 && signal <= 3 ? signal : 0)];
    if (value) *value = DRV_PeekValue(rec);
    if (time) *time = rec->time;
    // A failed query has not touched the status, so its own code is returned. Otherwise the status
    // of the chosen record counts, which for a channel the model lacks is not the result of this
    // reply.
    return failed ? r : int(DRV_PeekStatus(rec));
}

int QOZ_CmdIXr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    channel = channel < 0 || channel > 3 ? 0 : channel;
    const ParamRecord* rec = &dev->params[QOZ_P_INTENSITY + channel];
    int res = 0;
    if (fetch == 1) {
        // Channel A does the exchange for all channels; the others return the status and value it
        // left behind. A caller must therefore read channel A first in each round, or B to D stay
        // at the previous reading.
        if (channel != 0) {
            res = int(DRV_PeekStatus(rec));
        } else {
            res = ReadChannels(dev, "#IXr\n", "IXr", 8, QOZ_P_INTENSITY, QOZ_P_EINT);
        }
    }
    HandOut(rec, value, time);
    return res;
}

// ---- Lamp life, texts, device time ------------------------------------------------------------

int QOZ_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* recs[2] = {&dev->params[QOZ_P_LAMPS], &dev->params[QOZ_P_LIFE_TIME]};
    int res = 0;
    if (fetch == 1) {
        res = TimedQuery(dev, "#LLr\n", recs, 2);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            if (Begins(rx, "LLrERR")) {
                // A good reply has an "L" at 3, two digits for the lamps, an "H" at 6 and then
                // hundredths of an hour: "LLrL01H12345" stores 1 and 123.45.
                res = DRV_REFUSED;
            } else if (!Begins(rx, "LLrL") || std::strlen(rx) < 7 || rx[6] != 'H') {
                res = DRV_UNEXPECTED;
            } else {
                int32_t lamps = 0, hundredths = 0;
                if (CCDD_FieldDecimal(rx + 4, 2, &lamps) == 0 && CCDD_FieldDecimal(rx + 7, 0, &hundredths) == 0) {
                    DRV_PutWord(recs[0], uint32_t(lamps));
                    DRV_PutReading(recs[1], hundredths * 0.01, recs[1]->time);
                } else {
                    res = DRV_UNEXPECTED;
                }
            }
            for (ParamRecord* r : recs) DRV_PutStatus(r, uint32_t(res));
        }
    }
    // Only the hours are handed out; the lamps number has to be taken from its record.
    HandOut(recs[1], hours, time);
    return res;
}

int QOZ_CmdTextRead(DeviceContext* dev, const char* mnemonic, int index) {
    if (!Ready(dev) || !mnemonic || index < 0 || index >= dev->paramCount) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[index];
    auto* block = static_cast<wchar_t*>(rec->val.blob.data);
    // Less than this would leave no room for a character and its terminator where wchar_t has two
    // bytes, and a length of 0 would make `cap - 1` wrap around below.
    if (!block || rec->val.blob.len < 4) return ERROR_INVALID_HANDLE;
    char request[8];
    std::snprintf(request, sizeof request, "#%.3s\n", mnemonic);
    if (const int r = TimedQuery(dev, request, &rec, 1)) return r;
    const char* rx = dev->link.rxBuf;
    int res = 0;
    // The three letters in front are not compared here, so a refusal counts as one whichever
    // command it names.
    if (std::strlen(rx) >= 6 && Begins(rx + 3, "ERR")) {
        res = DRV_REFUSED;
    } else if (std::strncmp(rx, mnemonic, 3) != 0) {
        res = DRV_UNEXPECTED;
    } else {
        // What the record holds in its stored form: 16 characters.
        const size_t cap = rec->val.blob.len / sizeof(wchar_t);
        // One place is kept back for the terminator, so the closing zero below always lands inside
        // the block.
        const size_t limit = cap - 1 < 16 ? cap - 1 : 16;
        size_t n = 0;
        for (const char* p = rx + 3; n < limit; ++p, ++n) {
            const unsigned char c = static_cast<unsigned char>(*p);
            // The reply's own terminator is below 32 and ends the loop too, which keeps a short
            // text from being read past its end. A reply with nothing behind the letters stores an
            // empty text.
            if (c < 32 || c > 254) break;
            block[n] = wchar_t(c);
        }
        block[n] = 0;
    }
    DRV_PutStatus(rec, uint32_t(res));
    return res;
}

int QOZ_CmdRTr(DeviceContext* dev, double* hours, double* time) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[QOZ_P_DEVICE_TIME];
    // There is no fetch flag: each call asks the detector.
    int res = TimedQuery(dev, "#RTr\n", &rec, 1);
    if (res == 0) {
        const char* rx = dev->link.rxBuf;
        if (Begins(rx, "RTrERR")) {
            res = DRV_REFUSED;
        } else if (uint32_t word = 0; !Begins(rx, "RTr") || DRV_ReadHexDigits(rx + 3, 8, &word)) {
            res = DRV_UNEXPECTED;
        } else {
            // Eight hex digits of seconds, taken as a signed number: 00000E10 is 3600 seconds and
            // gives 1.0 hour, while FFFFFFFF would count as -1 second.
            const int32_t seconds = int32_t(word);
            DRV_PutReading(rec, seconds / 3600.0, rec->time);
        }
        DRV_PutStatus(rec, uint32_t(res));
    }
    HandOut(rec, hours, time);
    return res;
}

// ---- Commands without a parameter ------------------------------------------------------------------

int QOZ_CmdZRw(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    if (const int r = QOZ_Query(&dev->link, "#ZRw\n")) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "ZRwERR")) return DRV_REFUSED;
    // The reply carries nothing to store, so its three letters are enough and no record changes.
    return Begins(rx, "ZRw") ? 0 : DRV_UNEXPECTED;
}

int QOZ_CmdSGw(DeviceContext* dev, int sound) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // Out-of-range numbers go to the nearest end and are not refused: 0 sends 1 and 7 sends 3.
    sound = sound < 1 ? 1 : sound > 3 ? 3 : sound;
    char request[16];
    std::snprintf(request, sizeof request, "#SGw%d\n", sound);
    if (const int r = QOZ_Query(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "SGwERR")) return DRV_REFUSED;
    return Begins(rx, "SGw") ? 0 : DRV_UNEXPECTED;
}

// ---- Analog output offsets ----------------------------------------------------------------------

namespace {

// "A", "B", "C", "D" at 3, 11, 19, 27, each offset the decimal that fills
// the seven characters after its letter, in 0.01 mV.
int StoreOffsets(DeviceContext* dev, const char* rx) {
    // Index 27, the letter of the last channel, is the furthest position LettersAt tests; the
    // digits behind it are left to the number parser.
    if (std::strlen(rx) < 28 || !LettersAt(rx, 4, 8)) return DRV_UNEXPECTED;
    int32_t hundredths[4] = {};
    for (int k = 0; k < 4; ++k)
        if (CCDD_FieldDecimal(rx + 4 + 8 * k, 7, &hundredths[k])) return DRV_UNEXPECTED;
    // Runs only when all four fields have parsed, so the offsets change together or not at all. A
    // field of "+000150" is stored as 1.5.
    for (int k = 0; k < 4; ++k) Store(&dev->params[QOZ_P_ANALOG_OFFSET + k], hundredths[k] * 0.01);
    return 0;
}

}  // namespace

int QOZ_CmdXOr(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    if (!DisplayUnit(dev)) return DRV_REFUSED;
    ParamRecord* recs[4];
    for (int k = 0; k < 4; ++k) recs[k] = &dev->params[QOZ_P_ANALOG_OFFSET + k];
    int res = TimedQuery(dev, "#XOr\n", recs, 4);
    // A failed query leaves here before the statuses are written; only the times have moved.
    if (res) return res;
    const char* rx = dev->link.rxBuf;
    if (std::strstr(rx, "XOrERR"))
        res = DRV_REFUSED;
    else if (!Begins(rx, "XOr"))
        res = DRV_UNEXPECTED;
    else
        res = StoreOffsets(dev, rx);
    for (ParamRecord* r : recs) DRV_PutStatus(r, uint32_t(res));
    return res;
}

int QOZ_CmdXOw(DeviceContext* dev) {
    QozSpars* sp = QOZ_Spars(dev);
    if (!Ready(dev) || !sp) return ERROR_INVALID_HANDLE;
    if (!DisplayUnit(dev)) return DRV_REFUSED;
    char request[48] = "#XOw";
    size_t at = 4;
    // The sign is part of the fixed width of seven: 1.5 mV goes out as "A+000150" and -2.5 mV as
    // "A-000250" for channel A. All four offsets are sent whatever the model's channel count, so
    // the block must hold valid values for each of them.
    for (int k = 0; k < 4; ++k)
        at += size_t(std::snprintf(request + at, sizeof request - at, "%c%+07.0f", 'A' + k, sp->analogOffset[k] * 100));
    std::snprintf(request + at, sizeof request - at, "\n");
    if (const int r = QOZ_Query(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    if (Begins(rx, "XOwERR")) return DRV_REFUSED;
    if (!Begins(rx, "XOw")) return DRV_UNEXPECTED;
    return StoreOffsets(dev, rx);
}

// ---- Status and its errors --------------------------------------------------------------------------

uint32_t QOZ_ParseErrorWord(const char* hex8) {
    if (!hex8) return 0;
    uint32_t word = 0;
    // The first pair of digits is the lowest byte: "01000080" gives 0x80000001. The text must have
    // eight characters, since the pairs are read without a length check.
    for (int i = 0; i < 4; ++i) word |= UTL_ParseHexLenA(hex8 + 2 * i, 2) << (8 * i);
    return word;
}

int QOZ_DecodeStatus(const char* rx, bool compatible, uint32_t* state, uint32_t* errorWord) {
    if (!rx || !state || !errorWord) return ERROR_INVALID_HANDLE;
    const char* letters = compatible ? "STr" : "SXr";
    char err[8];
    std::snprintf(err, sizeof err, "%sERR", letters);
    if (Begins(rx, err)) return DRV_REFUSED;
    if (!Begins(rx, letters)) return DRV_UNEXPECTED;
    const size_t len = std::strlen(rx);
    // The summed form is three letters, ten hex digits, a colon and four sum digits, 18 characters
    // in all. Testing the length first keeps the sum from running over the end of a shorter reply.
    if (!compatible && (len < 18 || !SumMatches(rx + 3, 10))) return DRV_UNEXPECTED;
    // Three letters and ten digits are needed in either form. "STr0201000000" decodes to state 2
    // and error word 1.
    if (len < 13) return DRV_UNEXPECTED;
    // The state and the four bytes of the word are two hex digits each; the
    // compatible reply has no sum to tell a garbled one.
    uint32_t code = 0, bytes[4] = {};
    if (DRV_ReadHexDigits(rx + 3, 2, &code)) return DRV_UNEXPECTED;
    for (int i = 0; i < 4; ++i)
        if (DRV_ReadHexDigits(rx + 5 + 2 * i, 2, &bytes[i])) return DRV_UNEXPECTED;
    *state = code;
    *errorWord = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24;
    return 0;
}

int QOZ_ReportNewErrors(DeviceContext* dev, uint32_t word, uint32_t* stored, MolaErrorTextFn text) {
    return MOLA_ReportNewErrorWord(dev, word, stored, text);
}

int QOZ_ReadStatus(DeviceContext* dev, int fetch, uint32_t* state, double* time) {
    QozSpars* sp = QOZ_Spars(dev);
    if (!Ready(dev) || !sp) return ERROR_INVALID_HANDLE;
    ParamRecord* recs[2] = {&dev->params[QOZ_P_STATUS], &dev->params[QOZ_P_ERROR]};
    int res = 0;
    if (fetch == 1) {
        // Identification must have set this flag before the first status read, because it selects
        // both the request and the form the reply is checked against.
        const bool compatible = sp->compatible != 0;
        res = TimedQuery(dev, compatible ? "#STr\n" : "#SXr\n", recs, 2);
        if (res == 0) {
            uint32_t code = 0, word = 0;
            res = QOZ_DecodeStatus(dev->link.rxBuf, compatible, &code, &word);
            if (res == 0) {
                DRV_PutWord(recs[0], code);
                DRV_PutWord(recs[1], word);
                // `lastErrors` keeps a standing error from being reported at each poll: 0x5 after
                // 0x1 reports only the bit worth 4. A bit that clears and comes back is reported
                // again.
                QOZ_ReportNewErrors(dev, word, &sp->lastErrors, [](uint32_t n) { return QOZ_ErrorBitText(int(n)); });
            }
            for (ParamRecord* r : recs) DRV_PutStatus(r, uint32_t(res));
        }
    }
    // The error word is not handed out here; callers find it in its record.
    if (state) *state = DRV_PeekWord(recs[0]);
    if (time) *time = recs[0]->time;
    return res;
}

// ---- Scans ----------------------------------------------------------------------------------------

int QOZ_ReadScan(DeviceContext* dev, int fetch, int* count, const double** x, const double** y,
                 const uint8_t** flags) {
    QozScanData* scan = QOZ_ScanData(dev);
    if (!Ready(dev) || !scan) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[QOZ_P_SCANDATA];
    ParamRecord* size = &dev->params[QOZ_P_SCANSIZE];
    int res = 0;
    if (fetch == 1) {
        // The kind steers everything that follows: the request letters, the limits and the
        // decoding. Values other than 1 and 2 become 0, absorbance.
        const int kind = scan->requestedKind == 1 ? 1 : scan->requestedKind == 2 ? 2 : 0;
        scan->storedKind = uint8_t(kind);
        const char* letters = kind == 1 ? "SIr" : kind == 2 ? "SPr" : "SAr";
        char request[8];
        std::snprintf(request, sizeof request, "#%s\n", letters);
        // Timed here by hand because TimedQuery would use the link's normal time-out.
        const double t0 = CLK_NowMs();
        res = LongQuery(&dev->link, request);
        DRV_PutTime(rec, (t0 + CLK_NowMs()) / 2);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            const size_t len = std::strlen(rx);
            if (len >= 6 && std::strncmp(rx + 3, "ERR", 3) == 0) {
                res = DRV_REFUSED;
            } else {
                // Pixel scans are numbered 0 to 255 and do not depend on the model; the other two
                // kinds run in nanometres from 190 to the model's limit.
                const int lo = kind == 2 ? 0 : QOZ_LOWER_NM;
                const int hi = kind == 2 ? 255 : Upper(dev);
                int n = 0;
                res = MOLA_DecodeScanReply(rx, uint32_t(len), kind, lo, hi, scan->x, scan->y, scan->flag, &n);
                // The count changes only for a reply that decoded completely; any decoder fault is
                // reported as DRV_UNEXPECTED, whatever its own code.
                if (res == 0) DRV_PutWord(size, uint32_t(n));
                else res = DRV_UNEXPECTED;
            }
        }
        // Written after a failed query as well, so the record of a scan also shows link failures.
        DRV_PutStatus(rec, uint32_t(res));
    }
    if (count) *count = int(DRV_PeekWord(size));
    // These point into the device's own block and are not copies: the next scan overwrites them,
    // and the caller must neither free them nor use them after the block is gone.
    if (x) *x = scan->x;
    if (y) *y = scan->y;
    if (flags) *flags = scan->flag;
    return res;
}

int QOZ_ExportScanText(const wchar_t* path, int count, const double* x, const double* y, const uint8_t* flags,
                       int intensity) {
    return MOLA_ExportScan(path, count, x, y, flags, intensity);
}

// ---- Streams --------------------------------------------------------------------------------------

int QOZ_SetStreamMode(DeviceContext* dev, int stream, int on) {
    // No parameter record is used here, so the device pointer is all that is checked.
    if (!dev) return ERROR_INVALID_HANDLE;
    const char* letters = stream == 1 ? "IX" : stream == 2 ? "SA" : "AX";
    char request[8], refused[8];
    std::snprintf(request, sizeof request, "#%s%c\n", letters, on ? 's' : 'u');
    std::snprintf(refused, sizeof refused, "%s%cERR", letters, on ? 's' : 'u');
    // Switching on is answered with the stream's first line, so only
    // switching off may pass stream lines over.
    if (const int r = on ? QOZ_Query(&dev->link, request) : CCDD_QueryPastStream(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    // The refusal begins with the stream's letters too and has to be tested first. For success two
    // letters are enough, because a stream line need not carry the "s" of the request.
    const int res = Begins(rx, refused) ? DRV_REFUSED : Begins(rx, letters) ? 0 : DRV_UNEXPECTED;
    // Lines of an earlier connection's stream would otherwise answer the
    // next query.
    if (!on) CCDD_DrainLink(dev, 128);
    return res;
}
