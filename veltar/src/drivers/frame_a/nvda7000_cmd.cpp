// The NVDA7000's commands: the exchange beside the receive thread, the
// setting images that presets fill and writes send whole, the reads that
// decode the module's blocks into records, lamps, modes (accepted only while
// idle), subscription, actions and the module's two logs.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/dla_session.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/nvda7000.h"
#include "drivers/frame_a/nvda7000_internal.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

// The records hold an index into these lists while the module takes the rate or time itself. Both
// lists must stay ascending, because the index searches below stop at the first entry that is
// large enough.
const uint16_t kRates[7] = {1, 2, 5, 10, 20, 50, 100};
const uint16_t kTaus[10] = {10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};

ParamRecord& P(DeviceContext* dev, int i) { return dev->params[i]; }
// A malformed reply (13) becomes 1 here, so callers of Exchange meet a single code for a bad
// reply, whether it was malformed or too short.
int Mapped(int r) { return r == ERROR_INVALID_DATA ? ERROR_INVALID_FUNCTION : r; }

// Gives null when the record's block is missing or shorter than the caller needs. Callers can then
// index up to `need` bytes without further checks, but must handle the null.
uint8_t* Block(DeviceContext* dev, int index, uint32_t need) {
    ParamRecord& r = P(dev, index);
    return r.val.blob.data && r.val.blob.len >= need ? static_cast<uint8_t*>(r.val.blob.data) : nullptr;
}

// Both ends are included, so a group stamped at once must have consecutive parameter numbers. The
// time is put even when r is an error; the values are left as they were.
void Stamp(DeviceContext* dev, int first, int last, double time, int r) {
    for (int i = first; i <= last; ++i) {
        DRV_PutTime(&P(dev, i), time);
        DRV_PutStatus(&P(dev, i), static_cast<uint32_t>(r));
    }
}

// The reply data of one exchange, the caller's own: the link's buffers are
// the receive thread's and the request worker's to share only under the
// session's lock.
struct ReplyData {
    uint8_t bytes[1024];
};

// One command with data. *mid (optional) gets the midpoint of the exchange;
// a reply under `need` bytes gives 1; up to 1024 reply bytes go to out.
int Exchange(DeviceContext* dev, uint16_t cmd, const void* data, uint16_t len, uint16_t need, double* mid,
             ReplyData* out = nullptr, uint16_t* got = nullptr) {
    // Returning here leaves *mid and *got untouched, which is why the callers start them at zero.
    if (!dev || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    const double before = CLK_NowMs();
    uint16_t n = 0;
    int r = Mapped(DLA_SessionTransact(dev, NVDA_Session(dev), cmd, data, len, out ? out->bytes : nullptr,
                                       out ? sizeof out->bytes : 0, &n));
    // The midpoint is the best guess of when the module took or gave the values: sent at 1000 ms
    // and answered by 1040 ms gives 1020.
    if (mid) *mid = (before + CLK_NowMs()) / 2;
    // This check lets the block decoders read fixed offsets without testing lengths. Callers that
    // only need an acknowledgement pass 0, as does the log reading, which checks its own length.
    if (r == 0 && n < need) r = ERROR_INVALID_FUNCTION;
    if (got) *got = n;
    return r;
}

// value x factor + 0.5 truncated; out of the signed 32-bit range it is the
// lowest value, as the module's firmware tools take it.
int32_t Scaled(double v, double factor) {
    const double x = v * factor + 0.5;
    // Written as a negated range so that NaN fails it too; converting such a value to an integer
    // would be undefined. The low 16 bits of INT32_MIN are zero, so the 16-bit settings fields
    // made from it become 0.
    if (!(x > -2147483649.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(x);
}

// Rounds up to the next listed rate: 15 Hz gives index 4 (20 Hz). 0 and 1 give index 0, and
// anything above 50 gives index 6.
uint8_t RateIndexOf(uint32_t hz) {
    if (hz < 2) return 0;
    if (hz > 50) return 6;
    for (uint8_t i = 1; i <= 5; ++i)
        if (kRates[i] >= hz) return i;
    return 6;
}

// Also rounds up: 300 ms gives index 5 (500 ms). Times beyond the list take its last entry.
uint8_t TauIndexOf(uint32_t ms) {
    for (uint8_t i = 0; i < 10; ++i)
        if (kTaus[i] >= ms) return i;
    return 9;
}

// Reads offsets up to 51, so d must be a whole settings block; NVDA_ReadSettings asks for 56
// bytes. The offsets and scalings mirror those in Store, and a change to one needs the same change
// in the other.
void DecodeSettings(DeviceContext* dev, const uint8_t* d) {
    auto put = [&](int i, uint32_t v) { P(dev, i).val.u = v; };
    put(NVDA_CHAN_RATE, RateIndexOf(LoadLE16(d + 18)));
    put(NVDA_SPEC_RATE, RateIndexOf(LoadLE16(d + 16)));
    put(NVDA_TIME_CONSTANT, TauIndexOf(LoadLE16(d + 20)));
    put(NVDA_PREHEAT, LoadLE16(d + 24));
    // The module counts presets from 1 and the record from 0. The test keeps a zero byte at 0
    // instead of letting it wrap to 4294967295; brightness below works the same way.
    put(NVDA_LAMP_PRESET, d[26] ? d[26] - 1u : 0u);
    put(NVDA_MATH1, d[27]);
    put(NVDA_MATH2, d[28]);
    put(NVDA_CHANNEL_SEL, d[29]);
    put(NVDA_BRIGHTNESS, d[30] ? d[30] - 1u : 0u);
    put(NVDA_ABS_UNITS, d[31]);
    put(NVDA_ABS_PRECISION, d[32]);
    put(NVDA_KEYLOCK, d[33]);
    put(NVDA_SOUND, d[34]);
    put(NVDA_FAN_MODE, d[35]);
    // The module sends thousandths: 12500 becomes 12.5. The temperature two lines down comes in
    // tenths, so 365 becomes 36.5.
    P(dev, NVDA_FANS_VOLTAGE).val.d = LoadLE16(d + 36) / 1000.0;
    put(NVDA_FANS_SPEED, LoadLE16(d + 38));
    P(dev, NVDA_ILLUM_TEMP).val.d = LoadLE16(d + 40) / 10.0;
    put(NVDA_LEAKAGE, d[42]);
    // Bytes 43 to 47 go to the five consecutive records from NVDA_CFG_AIN (27) to NVDA_COMPARED
    // (31), so those enum values must stay adjacent.
    for (int i = 0; i < 5; ++i) put(NVDA_CFG_AIN + i, d[43 + i]);
    // The thresholds are signed: 0xFFF6 has to pass through int16_t to arrive as -10 and not as
    // 65526.
    P(dev, NVDA_THRESHOLD1).val.i = static_cast<int16_t>(LoadLE16(d + 48));
    P(dev, NVDA_THRESHOLD2).val.i = static_cast<int16_t>(LoadLE16(d + 50));
    if (uint8_t* ao = Block(dev, NVDA_AO_TABLE, 48))
        for (int row = 0; row < 4; ++row) {
            // A module row packs a signed 16-bit value and two bytes into 4 bytes; the record's
            // row is three 32-bit columns in the reverse order, 12 bytes long.
            const uint8_t* q = d + 4 * row;
            StoreLE32(ao + 12 * row, q[3]);
            StoreLE32(ao + 12 * row + 4, q[2]);
            StoreLE32(ao + 12 * row + 8, static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(LoadLE16(q)))));
        }
}

// The "WL table" rows and the channels' wavelengths from 96 module bytes.
void ApplyWlRows(DeviceContext* dev, const uint8_t* d, double time) {
    // Without a table of 160 bytes (8 rows of 20) only the table copy is skipped; the wavelength
    // readings below are still updated.
    uint8_t* wl = Block(dev, NVDA_WL_TABLE, 160);
    for (int row = 0; row < 8; ++row) {
        const uint8_t* q = d + 12 * row;
        if (wl) {
            for (int c = 0; c < 4; ++c) StoreLE32(wl + 20 * row + 4 * c, LoadLE16(q + 2 * c));
            // Only bit 0 of the module's 32-bit flag word counts, so the column is 0 or 1.
            StoreLE32(wl + 20 * row + 16, LoadLE32(q + 8) & 1u);
        }
        // The first word of a row is that channel's wavelength, and rows follow the order of the
        // records from NVDA_WAVELENGTH_A.
        DRV_PutReading(&P(dev, NVDA_WAVELENGTH_A + row), LoadLE16(q), time);
    }
}

// Does nothing while dnUse is zero. Otherwise the names are rebuilt before the notification, so
// whoever reacts to it reads the new ones.
void RefreshNames(DeviceContext* dev) {
    if (!dev->dnUse) return;
    NVDA_ApplySignalNames(dev);
    DEV_NotifySignalsChanged(dev);
}

// The image field of a record (the value a preset or write brings); false for
// records that have none.
bool Store(DeviceContext* dev, NvdaState* s, int index, const ParamValue* v) {
    // Each case patches only its own bytes of an image. The other bytes keep what earlier presets
    // and writes put there, and go out with them when the block is sent whole. Single-byte fields
    // take the low 8 bits of the value.
    const uint8_t low = static_cast<uint8_t>(v->u);
    uint8_t* set = s->settingsImage;
    switch (index) {
        case NVDA_SPEED_MODE: StoreLE16(s->modesImage, static_cast<uint16_t>(v->u)); return true;
        case NVDA_LAMP_TURN_ON: s->modesImage[2] = low; return true;
        case NVDA_NEG_RANGE: s->modesImage[3] = low; return true;
        case NVDA_WL_TABLE: {
            const auto* rows = static_cast<const uint8_t*>(v->blob.data);
            // A value that brings no complete table falls back to the one in the record, so such a
            // write sends the current table again.
            if (!rows || v->blob.len < 160) rows = Block(dev, NVDA_WL_TABLE, 160);
            if (!rows) return false;
            for (int row = 0; row < 8; ++row) {
                const uint8_t* q = rows + 20 * row;
                uint8_t* o = s->wlImage + 12 * row;
                for (int c = 0; c < 4; ++c) StoreLE16(o + 2 * c, static_cast<uint16_t>(LoadLE32(q + 4 * c)));
                // Any nonzero flag is sent as exactly 1, which matches the single bit that
                // ApplyWlRows reads back.
                StoreLE32(o + 8, LoadLE32(q + 16) != 0 ? 1u : 0u);
            }
            return true;
        }
        // The index is clamped before the lookup, since a larger one would read past the list: 9
        // is taken as 6 and stores 100.
        case NVDA_CHAN_RATE: StoreLE16(set + 18, kRates[std::min<uint32_t>(v->u, 6)]); return true;
        case NVDA_SPEC_RATE: StoreLE16(set + 16, kRates[std::min<uint32_t>(v->u, 6)]); return true;
        case NVDA_TIME_CONSTANT: StoreLE16(set + 20, kTaus[std::min<uint32_t>(v->u, 9)]); return true;
        // The reverse of the decoding: record value 0 is stored as 1.
        case NVDA_LAMP_PRESET: set[26] = static_cast<uint8_t>(low + 1); return true;
        case NVDA_PREHEAT: StoreLE16(set + 24, static_cast<uint16_t>(v->u)); return true;
        case NVDA_MATH1: set[27] = low; return true;
        case NVDA_MATH2: set[28] = low; return true;
        case NVDA_KEYLOCK: set[33] = low; return true;
        case NVDA_SOUND: set[34] = low; return true;
        case NVDA_LEAKAGE: set[42] = low; return true;
        case NVDA_AO_TABLE: {
            const auto* rows = static_cast<const uint8_t*>(v->blob.data);
            if (!rows || v->blob.len < 48) rows = Block(dev, NVDA_AO_TABLE, 48);
            if (!rows) return false;
            for (int row = 0; row < 4; ++row) {
                const uint8_t* q = rows + 12 * row;
                uint8_t* o = set + 4 * row;
                // Puts the three columns back in the module's order, the mirror of the loop in
                // DecodeSettings.
                o[3] = static_cast<uint8_t>(LoadLE32(q));
                o[2] = static_cast<uint8_t>(LoadLE32(q + 4));
                StoreLE16(o, static_cast<uint16_t>(LoadLE32(q + 8)));
            }
            return true;
        }
        case NVDA_FAN_MODE: set[35] = low; return true;
        // 12.5 is stored as 12500. Scaled adds a half before truncating, so a product that falls
        // just under a whole number is not sent one too low.
        case NVDA_FANS_VOLTAGE: StoreLE16(set + 36, static_cast<uint16_t>(Scaled(v->d, 1000))); return true;
        case NVDA_FANS_SPEED: StoreLE16(set + 38, static_cast<uint16_t>(v->u)); return true;
        case NVDA_ILLUM_TEMP: StoreLE16(set + 40, static_cast<uint16_t>(Scaled(v->d, 10))); return true;
        case NVDA_CHANNEL_SEL: set[29] = low; return true;
        case NVDA_BRIGHTNESS: set[30] = static_cast<uint8_t>(low + 1); return true;
        case NVDA_ABS_UNITS: set[31] = low; return true;
        case NVDA_ABS_PRECISION: set[32] = low; return true;
        case NVDA_THRESHOLD1: StoreLE16(set + 48, static_cast<uint16_t>(v->i)); return true;
        case NVDA_THRESHOLD2: StoreLE16(set + 50, static_cast<uint16_t>(v->i)); return true;
        case NVDA_SPEC_TABLE: {
            const auto* t = static_cast<const uint8_t*>(v->blob.data);
            if (!t || v->blob.len < 24) t = Block(dev, NVDA_SPEC_TABLE, 24);
            if (!t) return false;
            // Five 16-bit words fill bytes 0 to 9 and the flag starts at byte 12; bytes 10 and 11
            // of the image are left alone.
            for (int c = 0; c < 5; ++c) StoreLE16(s->specSetImage + 2 * c, static_cast<uint16_t>(LoadLE32(t + 4 * c)));
            StoreLE32(s->specSetImage + 12, LoadLE32(t + 20) != 0 ? 1u : 0u);
            return true;
        }
        default:
            // Index 27 lands in byte 43 and index 31 in byte 47, the same run that DecodeSettings
            // reads.
            if (index >= NVDA_CFG_AIN && index <= NVDA_COMPARED) {
                set[43 + (index - NVDA_CFG_AIN)] = low;
                return true;
            }
            // NVDA_Write turns this into an error, while NVDA_Preset ignores it.
            return false;
    }
}

// The log reading of both lists: batch records of `size` bytes, the end
// below `full` records.
int ReadLogList(DeviceContext* dev, int clearFirst, bool comp) {
    // Fetches one batch a call and appends it to the list. The caller repeats the call while it
    // returns 0. The result is also kept in the state, except when there is no state to keep it
    // in.
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    ItemList*& list = comp ? s->compLog : s->log;
    int32_t& result = comp ? s->compLogResult : s->logResult;
    // `batch` is the number of records asked for, and a reply with fewer than `full` ends the log.
    // For the main log 8 records give 0 and call for another batch, while 7 or none give 2.
    const uint16_t batch = comp ? 4 : 8, full = comp ? 2 : 8;
    const uint32_t size = comp ? DLA_COMPLOG_ENTRY_SIZE : DLA_LOG_ENTRY_SIZE;
    // The lists live from initiation to deinitiation.
    if (!list) return result = ERROR_INVALID_HANDLE;
    if (clearFirst) LST_Clear(list);
    // The number of records already held is the position of the next one: an empty list asks from
    // 0, the call after a full batch of 8 from 8. Clearing the list therefore restarts the log,
    // and removing single records between calls would shift the position.
    const uint16_t first = static_cast<uint16_t>(LST_Count(list));
    uint8_t q[4];
    StoreLE16(q, first);
    StoreLE16(q + 2, batch);
    uint16_t got = 0;
    ReplyData rep;
    const int e = Exchange(dev, comp ? NVDA_CMD_COMPLOG : NVDA_CMD_LOG, q, 4, 0, nullptr, &rep, &got);
    if (e == ERROR_INVALID_FUNCTION) return result = 1;
    // A link error ends the reading, so the records of earlier batches are sorted before the code
    // is passed on.
    if (e != 0) {
        LST_Sort(list, 0);
        return result = e;
    }
    const uint8_t* d = rep.bytes;
    // The reply repeats the start position. A different one would append records from another
    // place in the log and upset the position of the next request. The length test comes first so
    // that the 4-byte header is there to read.
    if (got < 4 || LoadLE16(d) != first) return result = 1;
    const uint16_t count = LoadLE16(d + 2);
    // The length must match the announced count exactly and fit the local buffer, so the copies in
    // the loop below stay within bytes that were received.
    if (got != 4 + count * size || got > sizeof rep.bytes) return result = 1;
    int out = 0;
    // The log window writes its document on the GUI thread while the worker
    // takes a batch: it sees the batch's records all, and in order, or none.
    ItemListHold hold(list);
    for (uint16_t i = 0; i < count && out == 0; ++i) {
        // The list copies each record through its item callback.
        DLA_LogEntry e{};
        DLA_CompLogEntry c{};
        void* item = comp ? static_cast<void*>(&c) : static_cast<void*>(&e);
        std::memcpy(item, d + 4 + i * size, size);
        if (!LST_Append(list, item)) out = ERROR_OUTOFMEMORY;
    }
    if (count < full) out = 2;
    LST_Sort(list, 0);
    return result = out;
}

// One of the module's two description texts into its record.
int ReadSpecText(DeviceContext* dev, uint16_t cmd, int index) {
    ReplyData rep;
    const int r = Exchange(dev, cmd, nullptr, 0, DLA_SPEC_LEN, nullptr, &rep);
    if (r == 0) {
        wchar_t* text = nullptr;
        // Gives the room in the record's text; the loop stops at that or at the end of the reply,
        // whichever comes first. The bytes are unsigned, so 0xB5 becomes character 0x00B5 and is
        // not sign-extended.
        const int chars = DLA_TextRecordChars(dev, static_cast<uint16_t>(index), &text);
        const uint8_t* d = rep.bytes;
        for (int i = 0; i < chars && i < DLA_SPEC_LEN; ++i) text[i] = static_cast<wchar_t>(d[i]);
    }
    DRV_PutStatus(&P(dev, index), static_cast<uint32_t>(r));
    return r;
}

}  // namespace

int NVDA_Transact(DeviceContext* dev, uint16_t cmd, uint16_t dataLen, uint16_t* replyLen) {
    if (!dev || !dev->link.txBuf || !dev->link.rxBuf) return ERROR_INVALID_HANDLE;
    CommLink* link = &dev->link;
    DRV_FrameSession* session = NVDA_Session(dev);
    // Without a running session this thread has the link to itself, and the data already lie in
    // its request buffer.
    if (!DRV_SessionRunning(session)) return DLA_Transact(link, cmd, dataLen, replyLen, link->timeout);
    // The session fills the request buffer itself: the data leave it first.
    uint8_t q[256];
    // This limit holds only while the session runs, because only then do the data pass through the
    // local copy.
    if (dataLen > sizeof q) return ERROR_INVALID_PARAMETER;
    std::memcpy(q, DLA_RequestData(link), dataLen);
    // The reply goes to the place where the plain exchange leaves it, so callers read it the same
    // way on both paths. Errors are not mapped here as they are in Exchange.
    return DLA_SessionTransact(dev, session, cmd, q, dataLen, DLA_ReplyData(link), DLA_MAX_DATA, replyLen);
}

int NVDA_ReadModes(DeviceContext* dev, uint8_t* out) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    double mid = 0;
    ReplyData rep;
    const int r = Exchange(dev, NVDA_CMD_MODES_READ, nullptr, 0, 4, &mid, &rep);
    if (r == 0) {
        const uint8_t* d = rep.bytes;
        DRV_PutWord(&P(dev, NVDA_SPEED_MODE), d[0]);
        DRV_PutWord(&P(dev, NVDA_LAMP_TURN_ON), d[2]);
        // Values above 2 are shown as 2, but `out` gets the byte as the module sent it, which
        // NVDA_ChangeModes needs for its comparison.
        DRV_PutWord(&P(dev, NVDA_NEG_RANGE), d[3] > 2 ? 2u : d[3]);
        if (out) std::memcpy(out, d, 4);
    }
    Stamp(dev, NVDA_SPEED_MODE, NVDA_NEG_RANGE, mid, r);
    return r;
}

int NVDA_ReadWlTable(DeviceContext* dev, uint8_t* out) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    double mid = 0;
    ReplyData rep;
    const int r = Exchange(dev, NVDA_CMD_WLTABLE_READ, nullptr, 0, 96, &mid, &rep);
    if (r == 0) {
        ApplyWlRows(dev, rep.bytes, mid);
        if (out) std::memcpy(out, rep.bytes, 96);
    }
    Stamp(dev, NVDA_WL_TABLE, NVDA_WL_TABLE, mid, r);
    // The wavelength records share the table's status. Their time moves only on success, in
    // ApplyWlRows, so after a failure they keep the time of their last good value.
    for (int i = 0; i < 8; ++i) DRV_PutStatus(&P(dev, NVDA_WAVELENGTH_A + i), static_cast<uint32_t>(r));
    return r;
}

int NVDA_ReadSettings(DeviceContext* dev, uint8_t* out) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    double mid = 0;
    ReplyData rep;
    const int r = Exchange(dev, NVDA_CMD_SETTINGS_READ, nullptr, 0, 56, &mid, &rep);
    if (r == 0) {
        DecodeSettings(dev, rep.bytes);
        if (out) std::memcpy(out, rep.bytes, 56);
    }
    // One reply serves the whole run of records from 8 to 33, so they share one time and one
    // status.
    Stamp(dev, NVDA_CHAN_RATE, NVDA_THRESHOLD2, mid, r);
    return r;
}

int NVDA_ReadSpectrumSettings(DeviceContext* dev, uint8_t* out) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    double mid = 0;
    ReplyData rep;
    const int r = Exchange(dev, NVDA_CMD_SPECSET_READ, nullptr, 0, 16, &mid, &rep);
    if (r == 0) {
        const uint8_t* d = rep.bytes;
        if (uint8_t* t = Block(dev, NVDA_SPEC_TABLE, 24)) {
            for (int c = 0; c < 5; ++c) StoreLE32(t + 4 * c, LoadLE16(d + 2 * c));
            // Bytes 10 and 11 have no column in the record; they reach the caller only through
            // `out`.
            StoreLE32(t + 20, LoadLE32(d + 12) & 1u);
        }
        if (out) std::memcpy(out, d, 16);
    }
    Stamp(dev, NVDA_SPEC_TABLE, NVDA_SPEC_TABLE, mid, r);
    return r;
}

namespace {
// An information block copied whole into its record and out.
int ReadInfo(DeviceContext* dev, uint16_t cmd, int index, uint16_t size, uint8_t* out) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    ReplyData rep;
    const int r = Exchange(dev, cmd, nullptr, 0, size, nullptr, &rep);
    if (r == 0) {
        // A record block smaller than `size` is left unfilled without an error. `out`, when given,
        // must have room for `size` bytes.
        if (uint8_t* b = Block(dev, index, size)) std::memcpy(b, rep.bytes, size);
        if (out) std::memcpy(out, rep.bytes, size);
    }
    DRV_PutStatus(&P(dev, index), static_cast<uint32_t>(r));
    return r;
}
}  // namespace

int NVDA_ReadLimits(DeviceContext* dev, uint8_t* out) { return ReadInfo(dev, NVDA_CMD_LIMITS, NVDA_LIMITS_INFO, 76, out); }

int NVDA_ReadEthernetInfo(DeviceContext* dev, uint8_t* out) {
    return ReadInfo(dev, NVDA_CMD_ETHERNET, NVDA_ETHERNET_INFO, 32, out);
}

int NVDA_ReadCalibration(DeviceContext* dev, uint8_t* out) {
    return ReadInfo(dev, NVDA_CMD_CALIB, NVDA_CALIB_INFO, 128, out);
}

int NVDA_ReadBoardInfo(DeviceContext* dev, uint16_t board, uint8_t out[60]) {
    if (!dev || !dev->link.txBuf) return ERROR_INVALID_HANDLE;
    uint8_t q[4];
    StoreLE16(q, board);
    StoreLE16(q + 2, 0);
    ReplyData rep;
    uint16_t got = 0;
    // Calls the session directly, because Exchange would turn 13 into 1 and the caller could no
    // longer tell the two apart.
    const int r = DLA_SessionTransact(dev, NVDA_Session(dev), NVDA_CMD_BOARD, q, 4, rep.bytes, sizeof rep.bytes, &got);
    if (r) return r;
    if (got < 60) return ERROR_INVALID_DATA;
    if (out) std::memcpy(out, rep.bytes, 60);
    return 0;
}

// A null word sends the image that presets have filled. The mode records are not touched here;
// they change at the next NVDA_ReadModes.
int NVDA_WriteModes(DeviceContext* dev, const uint8_t* word) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return Exchange(dev, NVDA_CMD_MODES_WRITE, word ? word : s->modesImage, 4, 0, nullptr);
}

int NVDA_WriteWlTable(DeviceContext* dev, const uint8_t* rows) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t sent[96];
    // Working from a copy makes sure that the rows put into the records after the exchange are the
    // ones that were sent, even if the image changes meanwhile.
    std::memcpy(sent, rows ? rows : s->wlImage, 96);
    double mid = 0;
    const int r = Exchange(dev, NVDA_CMD_WLTABLE_WRITE, sent, 96, 0, &mid);
    // On failure the records keep the old table, since they may only show rows the module has
    // accepted.
    if (r) return r;
    ApplyWlRows(dev, sent, mid);
    DRV_PutTime(&P(dev, NVDA_WL_TABLE), mid);
    RefreshNames(dev);
    return 0;
}

int NVDA_WriteSettings(DeviceContext* dev, const uint8_t* block) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t sent[56];
    std::memcpy(sent, block ? block : s->settingsImage, 56);
    double mid = 0;
    const int r = Exchange(dev, NVDA_CMD_SETTINGS_WRITE, sent, 56, 0, &mid);
    if (r) return r;
    // The math channels' names follow their functions.
    for (int i : {NVDA_MATH1, NVDA_MATH2}) {
        // Byte 27 belongs to NVDA_MATH1 and byte 28 to NVDA_MATH2. Only these two records are
        // updated here; the other settings appear in theirs when the block is read again.
        DRV_PutWord(&P(dev, i), sent[27 + (i - NVDA_MATH1)]);
        DRV_PutTime(&P(dev, i), mid);
    }
    RefreshNames(dev);
    return 0;
}

int NVDA_WriteSpectrumSettings(DeviceContext* dev, const uint8_t* settings) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    return Exchange(dev, NVDA_CMD_SPECSET_WRITE, settings ? settings : s->specSetImage, 16, 0, nullptr);
}

int NVDA_SetLamps(DeviceContext* dev, uint32_t lampBits) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    // Each lamp has its own byte: bits 3 send 1, 1 and bits 2 send 0, 1. Higher bits are ignored.
    // The last byte carries the NVDA_LAMP_START_ZERO record along with each lamp command.
    const uint8_t q[4] = {static_cast<uint8_t>(lampBits & 1u), static_cast<uint8_t>((lampBits >> 1) & 1u), 0,
                          static_cast<uint8_t>(P(dev, NVDA_LAMP_START_ZERO).val.u)};
    return Exchange(dev, NVDA_CMD_LAMPS, q, 4, 0, nullptr);
}

int NVDA_SendSubscription(DeviceContext* dev, const uint8_t* word) {
    NvdaState* s = NVDA_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    uint8_t q[4];
    for (int i = 0; i < 4; ++i) {
        // A null word leaves the stored subscription as it is and sends it again. The bytes go
        // through ADET_Put and ADET_Get because the state is shared between threads.
        if (word) ADET_Put(s->subscription[i], word[i]);
        q[i] = ADET_Get(s->subscription[i]);
    }
    // Taken before the exchange, so a status packet that arrives while the command is under way
    // already counts as later than the request.
    ADET_Put(s->subsSentTime, CLK_NowMs());
    return Exchange(dev, NVDA_CMD_SUBSCRIBE, q, 4, 0, nullptr);
}

int NVDA_ChangeModes(DeviceContext* dev, const uint8_t word[4]) {
    if (!NVDA_State(dev) || !word) return ERROR_INVALID_HANDLE;
    uint8_t wanted[4];
    // NVDA_Write passes the image itself, and the wait below can last seconds; the copy keeps the
    // requested modes fixed for that time.
    std::memcpy(wanted, word, 4);
    // Status 2 is idle: the modes can be written at once and the lamps need no switching.
    if (DRV_PeekWord(&P(dev, NVDA_STATUS)) == 2) return NVDA_WriteModes(dev, wanted);
    // Must be read before the lamps are switched off, as it is what gets restored at the end.
    const uint32_t lamps = DRV_PeekWord(&P(dev, NVDA_LAMPS));
    uint8_t now[4] = {};
    const int r = NVDA_ReadModes(dev, now);
    if (r) return r;
    // When the module already has these modes, this avoids putting the lamps out and lighting them
    // again for nothing.
    if (std::memcmp(now, wanted, 4) == 0) return 0;
    // The module takes new modes only while idle: lamps off and wait for it.
    NVDA_SetLamps(dev, 0);
    const double start = DRV_NowMs();
    while (DRV_PeekWord(&P(dev, NVDA_STATUS)) != 2 && DRV_NowMs() - start < DRV_Ms(5000)) DRV_Sleep(DRV_Ms(100));
    // Sent once the status record shows idle or 5 s have passed. That record is only polled here,
    // so the receive thread has to keep running for the wait to end early.
    NVDA_WriteModes(dev, wanted);
    return NVDA_SetLamps(dev, lamps);
}

int NVDA_SetDigitalOutput(DeviceContext* dev, int closed) {
    const uint8_t q[4] = {static_cast<uint8_t>(closed ? 1 : 0), 0, 0, 0};
    return Exchange(dev, NVDA_CMD_DOUT, q, 4, 0, nullptr);
}

int NVDA_KeepRemote(DeviceContext* dev) { return Exchange(dev, NVDA_CMD_KEEPREMOTE, nullptr, 0, 0, nullptr); }

int NVDA_Autozero(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Exchange(dev, NVDA_CMD_AUTOZERO, nullptr, 0, 0, nullptr);
}

// Sends nothing to the module: the 0 means that the choice was recorded, not that spectra of the
// new type are coming.
int NVDA_SetSpectrumType(DeviceContext* dev, uint32_t type) {
    if (!NVDA_State(dev)) return ERROR_INVALID_HANDLE;
    // The panel turns the new type into a subscription.
    DRV_PutWord(&P(dev, NVDA_SPEC_TYPE), type);
    DRV_PutTime(&P(dev, NVDA_SPEC_TYPE), CLK_NowMs());
    DRV_PutStatus(&P(dev, NVDA_SPEC_TYPE), 0);
    return 0;
}

int NVDA_Action(DeviceContext* dev, int index) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // A device without actions or parameter tables gets 0, so the request counts as done although
    // nothing was sent.
    if (!dev->actions || !dev->actionCount || !DRV_HasParams(dev)) return 0;
    switch (index & 0xFFFF) {
        case NVDA_ACT_AUTOZERO: return NVDA_Autozero(dev);
        case NVDA_ACT_STOPSOUND: return Exchange(dev, NVDA_CMD_STOPSOUND, nullptr, 0, 0, nullptr);
        case NVDA_ACT_KEEPREMOTE: return NVDA_KeepRemote(dev);
        default: return 0;  // "Make a beep" sends nothing
    }
}

int NVDA_Read(DeviceContext* dev, int index) {
    if (!NVDA_State(dev)) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    // The module answers with whole blocks, so reading one parameter refreshes its group: index 10
    // reads the settings and updates the records from 8 to 33.
    if (i >= NVDA_SPEED_MODE && i <= NVDA_NEG_RANGE) return NVDA_ReadModes(dev, nullptr);
    if (i >= NVDA_CHAN_RATE && i <= NVDA_THRESHOLD2) return NVDA_ReadSettings(dev, nullptr);
    switch (i) {
        case NVDA_WL_TABLE: return NVDA_ReadWlTable(dev, nullptr);
        case NVDA_SPEC_TABLE: return NVDA_ReadSpectrumSettings(dev, nullptr);
        case NVDA_USER_SPEC: return ReadSpecText(dev, NVDA_CMD_USERSPEC, NVDA_USER_SPEC);
        case NVDA_ADV_SPEC: return ReadSpecText(dev, NVDA_CMD_ADVSPEC, NVDA_ADV_SPEC);
        case NVDA_ETHERNET_INFO: return NVDA_ReadEthernetInfo(dev, nullptr);
        case NVDA_CALIB_INFO: return NVDA_ReadCalibration(dev, nullptr);
        // Not a parameter number, as it lies far above NVDA_PARAM_COUNT; a read of it sends the
        // keep-remote command.
        case 0x7FFF: return NVDA_KeepRemote(dev);
        // No command is sent for these two; the answer is the status their record already has.
        case NVDA_DIG_OUT:
        case NVDA_SPEC_TYPE: return static_cast<int>(DRV_PeekStatus(&P(dev, i)));
        default: break;
    }
    // The records of the stream and its counters are not asked for. A read only reports their last
    // status, without traffic on the link.
    if ((i >= NVDA_ABS_A && i <= NVDA_LAMP_TEMP) || (i >= NVDA_PACKETS && i <= NVDA_SYNC))
        return static_cast<int>(DRV_PeekStatus(&P(dev, i)));
    return ERROR_INVALID_FUNCTION;
}

int NVDA_Write(DeviceContext* dev, int index, const ParamValue* value) {
    NvdaState* s = NVDA_State(dev);
    if (!s || !value) return ERROR_INVALID_FUNCTION;
    const int i = index & 0xFFFF;
    switch (i) {
        case NVDA_LAMPS: return NVDA_SetLamps(dev, value->u & 0xFFu);
        case NVDA_DIG_OUT: return NVDA_SetDigitalOutput(dev, value->u64 != 0);
        case NVDA_SPEC_TYPE: return NVDA_SetSpectrumType(dev, value->u);
        // The value is not looked at: the request means that the subscription bytes in the state
        // are to be sent.
        case NVDA_T_SUBS: return NVDA_SendSubscription(dev, nullptr);
        default: break;
    }
    // The image changes before anything is sent, so after a failed exchange the new value stays in
    // it and goes out with the next write of that block.
    if (!Store(dev, s, i, value)) return ERROR_INVALID_FUNCTION;
    if (i >= NVDA_SPEED_MODE && i <= NVDA_NEG_RANGE) return NVDA_ChangeModes(dev, s->modesImage);
    if (i == NVDA_WL_TABLE) return NVDA_WriteWlTable(dev, nullptr);
    if (i == NVDA_SPEC_TABLE) return NVDA_WriteSpectrumSettings(dev, nullptr);
    // What is left at this point lives in the settings block, because Store has refused indexes
    // without an image field. A new field in another image needs its own line above.
    return NVDA_WriteSettings(dev, nullptr);
}

// Only fills the image. Several presets followed by one NVDA_WriteSettings with a null block reach
// the module in a single command. Indexes without an image field also give 0.
int NVDA_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    NvdaState* s = NVDA_State(dev);
    if (s && value) Store(dev, s, index & 0xFFFF, value);
    return 0;
}

int NVDA_ReadLog(DeviceContext* dev, int clearFirst) { return ReadLogList(dev, clearFirst, false); }

int NVDA_ReadCompLog(DeviceContext* dev, int clearFirst) { return ReadLogList(dev, clearFirst, true); }
