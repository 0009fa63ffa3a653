// Every command of the LUMA20/LUMAG20 with the reply it takes: the queries
// with their refusal forms ("ERR" found anywhere or only at the start), the
// echoed sets (the value kept is the one the unit echoes), the display
// settings sent as one command, the firmware gates, the subscription with
// its drain, the actions and the stored-record report. All go through the
// streaming link's transaction with the link's reply time-out.
//
// The reader thread writes several of these records from the status block
// too, so every value, time and status here is stored whole (atomically).
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// The command functions index params by the fixed record numbers, so the array must reach
// LUMA20_ALL (91); a device with fewer than 92 records is turned away before anything is sent.
bool Ready(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= LUMA20_PARAM_COUNT; }

bool Starts(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// The letters and "ERR" anywhere in the reply (search) or at its start.
bool Refused(const char* reply, const char* code, bool search) {
    // The precision in the format cuts the code to three letters, so the pattern is at most six
    // characters plus its terminator and fits the buffer.
    char err[8];
    std::snprintf(err, sizeof err, "%.3sERR", code);
    // The search form also finds a refusal behind other characters; the start form accepts it only
    // as the first six characters of the reply.
    return search ? std::strstr(reply, err) != nullptr : Starts(reply, err);
}

// A reply to a set or a plain command: 1 refused, 2 another reply, 0.
int Echo(const char* reply, const char* code, bool search = false) {
    // The refusal is tested first because "LPwERR" also begins with the echo "LPw" and would
    // otherwise pass as an accepted set.
    if (Refused(reply, code, search)) return DRV_REFUSED;
    return Starts(reply, code) ? 0 : DRV_UNEXPECTED;
}

// A reply's decimal number that fills its field [at, end) (null end: to the
// reply's end), a sign and digits: false for a field that holds none (the
// echo alone, letters), one garbled behind its first digits or one past 32
// bits, which fails the reply.
bool Num(const char* at, long* out, const char* end = nullptr) {
    // The number goes through a local, so a field that fails leaves the caller's variable as it
    // was.
    int32_t n = 0;
    if (DOL_ReadInteger(at, end, &n)) return false;
    *out = n;
    return true;
}

// Hexadecimal digits that fill the rest of the reply from at, exactly
// `digits` of them.
bool HexNum(const char* at, size_t digits, uint32_t* out) {
    // The length test rejects both a short field and trailing characters: with digits 4, "6001"
    // passes while "601" and "6001 " do not.
    return std::strlen(at) == digits && DRV_ReadBareHex(at, nullptr, out) == 0;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Relaxed order keeps one value from being read half written, but orders nothing between records:
// a reader may see a new value beside its old time or status.
void SetD(ParamRecord& rec, double v) { std::atomic_ref<double>(rec.val.d).store(v, std::memory_order_relaxed); }
void SetU(ParamRecord& rec, uint32_t v) { DRV_PutWord(&rec, v); }
void StoreD(double& field, double v) { std::atomic_ref<double>(field).store(v, std::memory_order_relaxed); }

uint32_t Firmware(DeviceContext* dev) { return LUMA20_FirmwareNumber(dev); }

// A query: the midpoint time on its records whatever happens, then the
// reply classified; parse stores the values and says whether the reply had
// its form (else 2 with nothing stored).
template <typename Parse>
int Query(DeviceContext* dev, const char* code, bool search, std::initializer_list<int> records, Parse parse) {
    // The time stored is halfway through the exchange: sent at 1000 ms and answered by 1040 ms,
    // the records get 1020.
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#%s\n", code);
    const double mid = (t0 + CLK_NowMs()) / 2;
    for (int i : records) DRV_PutTime(&dev->params[i], mid);
    // A failed exchange leaves here with the new time already on the records but their previous
    // status and values kept.
    if (r) return r;
    const char* reply = dev->link.rxBuf;
    int result;
    // The order matters as in Echo: a refusal also starts with the code, so it must be ruled out
    // before parse sees the reply.
    if (Refused(reply, code, search)) result = DRV_REFUSED;
    else if (!Starts(reply, code)) result = DRV_UNEXPECTED;
    else result = parse(reply) ? 0 : DRV_UNEXPECTED;
    // The status goes in after parse has stored the values, and every listed record gets the same
    // one. A parser must therefore check its whole reply before its first store, or a status of 2
    // would stand beside a changed value.
    for (int i : records) DRV_PutStatus(&dev->params[i], static_cast<uint32_t>(result));
    return result;
}

// A set: the echo parsed into the record; time and status untouched.
template <typename Parse>
int Set(DeviceContext* dev, const char* code, bool search, Parse parse) {
    // The caller must already have made the exchange with success; this only judges what that left
    // in the receive buffer.
    const char* reply = dev->link.rxBuf;
    const int result = Echo(reply, code, search);
    if (result) return result;
    return parse(reply) ? 0 : DRV_UNEXPECTED;
}

// Shared by the query and the set, so the list index in the record and the period in the state
// always come from the same rate. A reply of 10 gives index 3 and 100 ms.
void TakeRate(DeviceContext* dev, uint32_t hz) {
    uint32_t index = 0;
    double period = 100;
    LUMA20_RateRule(hz, &index, &period);
    SetU(dev->params[LUMA20_SAMPLE_RATE], index);
    if (LumaState* s = LUMA20_State(dev)) StoreD(s->samplePeriod, period);
}

// "FS": the UIO word into its three records.
void TakeUio(DeviceContext* dev, uint32_t word) {
    // The top four bits are the configuration and the low twelve the state. 0x6001 gives
    // configuration 6, state 1 and digital output 1; 0x5001 has the same low bit, but the output
    // reads 0 because only configuration 6 passes it on.
    const uint32_t config = (word >> 12) & 0xF;
    SetU(dev->params[LUMA20_UIO_CONFIG], config);
    SetU(dev->params[LUMA20_UIO_STATE], word & 0xFFF);
    SetU(dev->params[LUMA20_DIGITAL_OUT], config == 6 ? word & 1 : 0);
}

// The display settings of a "DS"/"DP" reply: G, R, S, K at 3, 5, 7, 9,
// and from firmware 130 on T and M at 11 and 13 when present.
bool TakeDisplay(DeviceContext* dev, const char* reply) {
    // The length is compared before each pair is touched, so a short reply is refused without
    // reading past its end. In "DPrG3R1S0K0T1M2" the digits stand at 4, 6, 8, 10, 12 and 14.
    const size_t n = std::strlen(reply);
    const char* letters = "GRSK";
    // Each letter with its digit: another character there is no setting.
    for (int i = 0; i < 4; ++i)
        if (n < static_cast<size_t>(5 + 2 * i) || reply[3 + 2 * i] != letters[i] || !IsDigit(reply[4 + 2 * i]))
            return false;
    // A reply without the T and M pair is still accepted; the graph style and view mode records
    // then keep their earlier values.
    const bool more = Firmware(dev) >= 130 && n >= 15 && reply[11] == 'T' && reply[13] == 'M';
    // This check stands before the first store, so a bad digit in the last pair cannot leave the
    // first four settings changed.
    if (more && (!IsDigit(reply[12]) || !IsDigit(reply[14]))) return false;
    ParamRecord* p = dev->params;
    // The unit counts brightness from 1 and the record from 0: the digit 3 is stored as 2.
    // LUMA20_WriteDisplay adds the 1 back.
    SetU(p[LUMA20_BRIGHTNESS], static_cast<uint32_t>(reply[4] - '0' - 1));
    // The loop relies on numeric style, sound and keylock following brightness in the record enum
    // in the order of the letters R, S, K.
    for (int i = 1; i < 4; ++i) SetU(p[LUMA20_BRIGHTNESS + i], static_cast<uint32_t>(reply[4 + 2 * i] - '0'));
    if (more) {
        SetU(p[LUMA20_GRAPH_STYLE], static_cast<uint32_t>(reply[12] - '0'));
        SetU(p[LUMA20_VIEW_MODE], static_cast<uint32_t>(reply[14] - '0'));
    }
    return true;
}

}  // namespace

// A rate between two list entries takes the next faster one: 3 Hz gives index 2 and 200 ms. Zero
// falls to index 0 with 1000 ms, and anything above 10 gives index 4 with 50 ms. Either output
// pointer may be null.
void LUMA20_RateRule(uint32_t hz, uint32_t* index, double* periodMs) {
    uint32_t i;
    double period;
    if (hz < 2) i = 0, period = 1000;
    else if (hz == 2) i = 1, period = 500;
    else if (hz <= 5) i = 2, period = 200;
    else if (hz <= 10) i = 3, period = 100;
    else i = 4, period = 50;
    if (index) *index = i;
    if (periodMs) *periodMs = period;
}

// ---- Queries ---------------------------------------------------------------------------------------

int LUMA20_ReadLeds(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    return Query(dev, "LPr", true, {LUMA20_LEDS}, [&](const char* reply) {
        const bool on = std::strcmp(reply, "LPrT") == 0;
        // The whole reply is compared, so "LPrT" with anything behind it counts as malformed and
        // leaves the record alone.
        if (!on && std::strcmp(reply, "LPrF") != 0) return false;
        SetU(dev->params[LUMA20_LEDS], on ? 1 : 0);
        return true;
    });
}

int LUMA20_ReadWavelengths(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // The channel count fixes both the form expected of the reply and the records that are
    // stamped.
    const bool two = LUMA20_Channels(dev) == 2;
    auto parse = [&](const char* reply) {
        const size_t n = std::strlen(reply);
        if (n < 4 || reply[3] != 'A') return false;
        // B's letter has a fixed place, which leaves exactly three characters for A's number:
        // "WLrA254B280" has A's digits at 4 to 6 and B's from 8.
        if (two && (n < 8 || reply[7] != 'B')) return false;
        long a = 0, b = 0;
        // Both numbers are read before either is stored, so a garbled B does not leave a new A
        // behind. With two channels A's field ends at the letter B; with one it runs to the end of
        // the reply.
        if (!Num(reply + 4, &a, two ? reply + 7 : nullptr) || (two && !Num(reply + 8, &b))) return false;
        SetD(dev->params[LUMA20_WL_A], static_cast<double>(a));
        if (two) SetD(dev->params[LUMA20_WL_B], static_cast<double>(b));
        return true;
    };
    // One channel: B keeps its time and status.
    return two ? Query(dev, "WLr", true, {LUMA20_WL_A, LUMA20_WL_B}, parse)
               : Query(dev, "WLr", true, {LUMA20_WL_A}, parse);
}

int LUMA20_ReadIntensities(DeviceContext* dev) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint32_t n = static_cast<uint32_t>(LUMA20_Channels(dev));
    // Each channel takes 20 characters: its letter and R, seven for the value and one flag digit,
    // then its letter and M with the same again. The colon therefore stands at 23 for one channel
    // and at 43 for two.
    auto parse = [&](const char* reply) {
        const size_t len = std::strlen(reply);
        const uint32_t colon = 3 + 20 * n;
        // The length test comes first, since the colon, the group letters and the sum are then
        // read at fixed places.
        if (len < colon + 5 || reply[colon] != ':') return false;
        for (uint32_t k = 0; k < n; ++k) {
            const char* g = reply + 3 + 20 * k;
            const char ch = static_cast<char>('A' + k);
            if (g[0] != ch || g[1] != 'R' || g[10] != ch || g[11] != 'M') return false;
        }
        // The sum over the channel groups is verified before any number is decoded, so a line
        // damaged in transit changes no record.
        if (!SLNK_LineSumOk(reply + 3, 20 * n)) return false;
        // Each value's seven characters must hold its number: a blank one
        // must not borrow the flag digit behind it.
        DRV_NumberFields f;
        int32_t values[2][2] = {};
        uint32_t ref = 0, meas = 0;
        // The bound of 2 keeps the loop inside the local array whatever the channel count says.
        for (uint32_t k = 0; k < n && k < 2; ++k) {
            const char* g = reply + 3 + 20 * k;
            values[k][0] = f.Atoi(g + 2, 7);
            values[k][1] = f.Atoi(g + 12, 7);
            // The conversion stops at the letter or colon behind the single flag digit. Two bits
            // are kept for each channel: a flag of 1 for A and 2 for B packs to 1 + (2 << 2) = 9.
            ref |= (static_cast<uint32_t>(std::atoi(g + 9)) & 3) << (2 * k);
            meas |= (static_cast<uint32_t>(std::atoi(g + 19)) & 3) << (2 * k);
        }
        // The field reader gathers a failure from any of the values, so one test here covers them
        // all before the first store.
        if (!f.ok) return false;
        for (uint32_t k = 0; k < n && k < 2; ++k) {
            // Adding the channel number works because the A and B records of each kind are
            // neighbours, 40 and 41, 42 and 43. A field of 1234567 is stored as 1234.567.
            SetD(dev->params[LUMA20_INT_AR + static_cast<int>(k)], values[k][0] * 0.001);
            SetD(dev->params[LUMA20_INT_AM + static_cast<int>(k)], values[k][1] * 0.001);
        }
        s->refFlags = ref;
        s->measFlags = meas;
        return true;
    };
    // One channel: B's records keep their time and status.
    return n == 2 ? Query(dev, "IXr", false, {LUMA20_INT_AR, LUMA20_INT_AM, LUMA20_INT_BR, LUMA20_INT_BM}, parse)
                  : Query(dev, "IXr", false, {LUMA20_INT_AR, LUMA20_INT_AM}, parse);
}

int LUMA20_ReadDisplay(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // The same firmware boundary as in TakeDisplay: from 130 on the longer command is used, whose
    // reply can carry T and M.
    const char* code = Firmware(dev) > 129 ? "DPr" : "DSr";
    // All six display records get the time and status, even when the older reply fills only the
    // first four.
    return Query(dev, code, false, {19, 20, 21, 22, 23, 24}, [&](const char* reply) { return TakeDisplay(dev, reply); });
}

int LUMA20_ReadSetting(DeviceContext* dev, int index) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    LumaState* s = LUMA20_State(dev);
    // These three helpers build a parser for one record. The inner lambda captures by copy because
    // the helper's own arguments are gone by the time Query calls it.
    auto number = [&](int record, double scale) {
        return [=](const char* reply) {
            long n = 0;
            if (!Num(reply + 3, &n)) return false;
            SetD(p[record], n * scale);
            return true;
        };
    };
    auto word = [&](int record) {
        return [=](const char* reply) {
            long n = 0;
            if (!Num(reply + 3, &n)) return false;
            SetU(p[record], static_cast<uint32_t>(n));
            return true;
        };
    };
    // The counter arrives as exactly eight hexadecimal digits of seconds: "00000E10" is 3600 and
    // is stored as 1.0 hour.
    auto hours = [&](int record) {
        return [=](const char* reply) {
            uint32_t seconds = 0;
            if (!HexNum(reply + 3, 8, &seconds)) return false;
            SetD(p[record], seconds / 3600.0);
            return true;
        };
    };
    switch (index) {
        case LUMA20_TIME_CONSTANT: return Query(dev, "TCr", true, {index}, number(index, 0.001));
        case LUMA20_SAMPLE_RATE:
            // The reply carries Hz but the record holds the list index, so the number goes through
            // TakeRate, which also moves the sample period in the state.
            return Query(dev, "SFr", true, {index}, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                TakeRate(dev, static_cast<uint32_t>(n));
                return true;
            });
        case LUMA20_REJECTION:
            return Query(dev, "RFr", true, {index}, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                // The mains frequency becomes a two-way choice: 50 is stored as 0 and 60 as 1.
                SetU(p[index], static_cast<uint32_t>(n) > 50 ? 1 : 0);
                return true;
            });
        case LUMA20_AZ_MEMORY:
            // Up to firmware 134 nothing is sent: the record reads 0 with a good status, and its
            // time is left as it was.
            if (Firmware(dev) <= 134) {
                SetU(p[index], 0);
                DRV_PutStatus(&p[index], 0);
                return 0;
            }
            return Query(dev, "ZMr", true, {index}, word(index));
        case LUMA20_UIO_CONFIG:
            if (!s) return ERROR_INVALID_HANDLE;
            return Query(dev, "FGr", false, {index}, word(index));
        case LUMA20_DIGITAL_OUT:
            // One reply fills three records, so all three are listed and share its time and
            // status.
            return Query(dev, "FSr", false, {LUMA20_UIO_CONFIG, LUMA20_UIO_STATE, LUMA20_DIGITAL_OUT},
                         [&](const char* reply) {
                             uint32_t word = 0;
                             if (!HexNum(reply + 3, 4, &word)) return false;
                             TakeUio(dev, word);
                             return true;
                         });
        case LUMA20_THRESHOLD:
            return Query(dev, "FTr", false, {index}, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                // The threshold is signed and keeps its bit pattern in the word: -5 is stored as
                // 0xFFFFFFFB.
                SetU(p[index], static_cast<uint32_t>(static_cast<int32_t>(n)));
                return true;
            });
        case LUMA20_NEG_RANGE:
            if (!s) return ERROR_INVALID_HANDLE;
            return Query(dev, "NRr", true, {index}, word(index));
        case LUMA20_GRAPH_TIME:
            // Up to firmware 129 the answer is made up here without a command; unlike the autozero
            // memory above, it is also given the current time.
            if (Firmware(dev) <= 129) {
                SetU(p[index], 0);
                DRV_PutStatus(&p[index], 0);
                DRV_PutTime(&p[index], CLK_NowMs());
                return 0;
            }
            return Query(dev, "GTr", false, {index}, word(index));
        case LUMA20_LAMP_POWERON:
            return Query(dev, "ALr", true, {index}, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                SetU(p[index], n != 0 ? 1 : 0);
                return true;
            });
        case LUMA20_LEDS_LIFE: return Query(dev, "LAr", false, {index}, hours(index));
        case LUMA20_DEVICE_TIME: return Query(dev, "RTr", false, {index}, hours(index));
        // An index without a query of its own, such as LUMA20_DIN_ACTION, ends here with nothing
        // sent and no record touched.
        default: return 1;
    }
}

int LUMA20_ReadStatus(DeviceContext* dev) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const uint32_t page = s->statusPage;
    const int r = SLNK_Ask(dev, "#SYr%X\n", page);
    if (r) return r;
    const char* reply = dev->link.rxBuf;
    const auto n = static_cast<uint32_t>(std::strlen(reply));
    // The block parser needs at least 104 characters, so a shorter reply is stopped here and the
    // page stays the same.
    if (n < 104 || !Starts(reply, "SYr")) return ERROR_INVALID_DATA;
    const int result = LUMA20_ParseStatusBlock(dev, reply, n);
    // The page moves on only after a block was accepted, so a failed page is asked for again. The
    // cycle runs 0, 1, 2, 3, 4 and back to 0.
    if (result == 0) s->statusPage = page >= 4 ? 0 : page + 1;
    return result;
}

// ---- Sets ------------------------------------------------------------------------------------------

int LUMA20_WriteLeds(DeviceContext* dev, bool on) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    if (const int r = SLNK_Ask(dev, "#LPw%c\n", on ? 'T' : 'F')) return r;
    // Success means a well-formed echo, not that the request was met: an "LPwF" answer to a
    // request for on returns 0 and stores 0.
    return Set(dev, "LPw", true, [&](const char* reply) {
        const bool lit = std::strcmp(reply, "LPwT") == 0;
        if (!lit && std::strcmp(reply, "LPwF") != 0) return false;
        SetU(dev->params[LUMA20_LEDS], lit ? 1 : 0);
        return true;
    });
}

int LUMA20_WriteSetting(DeviceContext* dev, int index, const ParamValue* value) {
    if (!Ready(dev) || !value) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    LumaState* s = LUMA20_State(dev);
    auto word = [&](int record) {
        return [=](const char* reply) {
            long n = 0;
            if (!Num(reply + 3, &n)) return false;
            SetU(p[record], static_cast<uint32_t>(n));
            return true;
        };
    };
    int r = 0;
    switch (index) {
        case LUMA20_TIME_CONSTANT:
            // Rounding keeps a product that falls just under a whole number from losing one: 0.1
            // is sent as "#TCw00100", and the echo is scaled back by 0.001.
            if ((r = SLNK_Ask(dev, "#TCw%05ld\n", std::lround(value->d * 1000)))) return r;
            return Set(dev, "TCw", false, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                SetD(p[index], n * 0.001);
                return true;
            });
        case LUMA20_SAMPLE_RATE: {
            static constexpr int kRates[] = {1, 2, 5, 10, 20};
            // The value is a list index, the inverse of LUMA20_RateRule: 3 sends "#SFw10".
            // Anything above 4 is held at the last entry, 20 Hz, so the table is never read past
            // its end.
            if ((r = SLNK_Ask(dev, "#SFw%02d\n", kRates[value->u > 4 ? 4 : value->u]))) return r;
            return Set(dev, "SFw", false, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                TakeRate(dev, static_cast<uint32_t>(n));
                return true;
            });
        }
        case LUMA20_REJECTION:
            // Only 0 selects 50; any other value sends 60.
            if ((r = SLNK_Ask(dev, "#RFw%02d\n", value->u == 0 ? 50 : 60))) return r;
            return Set(dev, "RFw", false, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                SetU(p[index], static_cast<uint32_t>(n) > 50 ? 1 : 0);
                return true;
            });
        case LUMA20_AZ_MEMORY:
            // On firmware without this command the set reports success but sends nothing and
            // leaves the record unchanged.
            if (Firmware(dev) <= 134) return 0;
            if ((r = SLNK_Ask(dev, "#ZMw%d\n", value->u != 0 ? 1 : 0))) return r;
            return Set(dev, "ZMw", false, word(index));
        case LUMA20_UIO_CONFIG:
            if (!s) return ERROR_INVALID_HANDLE;
            if ((r = SLNK_Ask(dev, "#FGw%02u\n", value->u))) return r;
            return Set(dev, "FGw", false, word(index));
        case LUMA20_DIGITAL_OUT:
            // Only bit 0 goes out, as "#FSw0000" or "#FSw0001". The echo updates the digital
            // output alone; the configuration and state records wait for the next "FS" query.
            if ((r = SLNK_Ask(dev, "#FSw%04X\n", value->u & 1))) return r;
            return Set(dev, "FSw", false, [&](const char* reply) {
                uint32_t word = 0;
                if (!HexNum(reply + 3, 4, &word)) return false;
                SetU(p[index], word & 1);
                return true;
            });
        case LUMA20_THRESHOLD:
            // The sign counts towards the width of five, so 25 is sent as "+0025" and -25 as
            // "-0025".
            if ((r = SLNK_Ask(dev, "#FTw%+05d\n", value->i))) return r;
            return Set(dev, "FTw", false, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                SetU(p[index], static_cast<uint32_t>(static_cast<int32_t>(n)));
                return true;
            });
        case LUMA20_NEG_RANGE:
            if (!s) return ERROR_INVALID_HANDLE;
            if ((r = SLNK_Ask(dev, "#NRw%u\n", value->u))) return r;
            return Set(dev, "NRw", false, word(index));
        case LUMA20_GRAPH_TIME:
            if (Firmware(dev) <= 129) return 0;
            if ((r = SLNK_Ask(dev, "#GTw%u\n", value->u))) return r;
            return Set(dev, "GTw", false, word(index));
        case LUMA20_LAMP_POWERON:
            if ((r = SLNK_Ask(dev, "#ALw%d\n", value->u != 0 ? 1 : 0))) return r;
            return Set(dev, "ALw", false, [&](const char* reply) {
                long n = 0;
                if (!Num(reply + 3, &n)) return false;
                SetU(p[index], n != 0 ? 1 : 0);
                return true;
            });
        // An index without a set command counts as done, whereas LUMA20_ReadSetting returns 1 for
        // one it does not know.
        default: return 0;
    }
}

int LUMA20_WriteDisplay(DeviceContext* dev) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    const bool full = Firmware(dev) > 129;
    const char* code = full ? "DPw" : "DSw";
    // The command carries every setting at once, so the caller must fill the whole array first; an
    // entry left stale would overwrite the unit's current setting.
    const uint32_t* d = s->display;
    int r;
    if (full)
        r = SLNK_Ask(dev, "#%sG%uR%uS%uK%uT%uM%u\n", code, d[0] + 1, d[1], d[2], d[3], d[4], d[5]);
    else
        r = SLNK_Ask(dev, "#%sG%uR%uS%uK%u\n", code, d[0] + 1, d[1], d[2], d[3]);
    if (r) return r;
    // The echo goes into the records, not back into the array. With 2, 1, 0, 0, 1, 2 in the array
    // the command is "#DPwG3R1S0K0T1M2", and a matching echo stores the same six numbers.
    return Set(dev, code, false, [&](const char* reply) { return TakeDisplay(dev, reply); });
}

int LUMA20_Subscribe(DeviceContext* dev, uint32_t word) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The word and its time are noted before the exchange, so they show what was last asked for
    // even when the command fails or is refused.
    s->subsWord = word;
    StoreD(s->subsTime, CLK_NowMs());
    // Each byte of the word is sent as a decimal number: 0x0A01 becomes "#MSwS1A10I0".
    const int r = SLNK_Ask(dev, "#MSwS%uA%uI%u\n", word & 0xFF, (word >> 8) & 0xFF, (word >> 16) & 0xFF);
    if (r) return r;
    // The reply is judged before the drain works on the same link. The drain then runs for word 0
    // even if the unit refused, but not after a failed exchange, which has already returned.
    const int result = Echo(dev->link.rxBuf, "MSw");
    if (word == 0) SLNK_DrainAfterSwitchOff(&dev->link);
    return result;
}

// ---- Commands without a record ---------------------------------------------------------------------

int LUMA20_Command(DeviceContext* dev, const char* command, const char* code) {
    if (!Ready(dev) || !command || !code) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    // The caller's text passes as an argument, so a percent sign in it is not taken as a format.
    // It must bring its own "#" and line end.
    if (const int r = SLNK_Ask(dev, "%s", command)) return r;
    const int result = Echo(dev->link.rxBuf, code);
    // An accepted autozero is dated halfway through its exchange, like the times Query stores; a
    // refused one leaves the earlier time.
    if (result == 0 && std::strcmp(code, "ZRw") == 0)
        if (LumaState* s = LUMA20_State(dev)) s->autozeroTime = (t0 + CLK_NowMs()) / 2;
    return result;
}

int LUMA20_Beep(DeviceContext* dev, int n) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // The count is held to 1 to 3: 0 and negative numbers give one beep, 7 gives three.
    const int beeps = n <= 0 ? 1 : n > 3 ? 3 : n;
    if (const int r = SLNK_Ask(dev, "#SGw%d\n", beeps)) return r;
    return Echo(dev->link.rxBuf, "SGw");
}

int LUMA20_SetTimeoutOff(DeviceContext* dev, bool off) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // The flag has the sense of "off": T disables the time-out and F enables it.
    if (const int r = SLNK_Ask(dev, "#DHw%c\n", off ? 'T' : 'F')) return r;
    return Echo(dev->link.rxBuf, "DHw");
}

int LUMA20_CalibMode(DeviceContext* dev, bool on, int* reported) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    if (const int r = SLNK_Ask(dev, "#MCw%c\n", on ? 'T' : 'F')) return r;
    const char* reply = dev->link.rxBuf;
    if (Refused(reply, "MCw", true)) return DRV_REFUSED;
    const bool t = std::strcmp(reply, "MCwT") == 0;
    if (!t && std::strcmp(reply, "MCwF") != 0) return DRV_UNEXPECTED;
    // The mode the unit reports may differ from the one requested and the call still returns 0, so
    // a caller that needs the change must compare. The output is written only on success and may
    // be null.
    if (reported) *reported = t ? 1 : 0;
    return 0;
}

// ---- Stored-record report ----------------------------------------------------------------------------

int LUMA20_ReadReport(DeviceContext* dev) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // The list is emptied before the query, so a failed or refused read leaves it empty rather
    // than showing the previous report.
    if (s->storedRecords) LST_Clear(s->storedRecords);
    CommLink* link = &dev->link;
    // This command fills the transmit buffer itself instead of going through SLNK_Ask, so the
    // buffers are checked here first.
    if (!link->txBuf || !link->rxBuf) return ERROR_INVALID_HANDLE;
    std::snprintf(link->txBuf, link->txSize, "#ZIv\n");
    const uint32_t timeout = link->timeout;
    link->timeout = 3000;
    const int r = SLNK_Transact(link, 3000);
    // The link's own time-out is put back before the result is looked at, so the failure returns
    // below cannot leave 3000 ms in force for later commands.
    link->timeout = timeout;
    if (r) return r;
    const char* reply = link->rxBuf;
    if (Starts(reply, "ZIvERR")) return DRV_REFUSED;
    if (!Starts(reply, "ZIv")) return DRV_UNEXPECTED;
    ParamRecord& rec = dev->params[LUMA20_ZIV_DATA];
    auto* text = static_cast<wchar_t*>(rec.val.blob.data);
    // The text is copied only into a blob with room for all 8192 characters; otherwise this step
    // is skipped and the list is still filled.
    if (text && rec.val.blob.len >= LUMA20_ZIV_CHARS * sizeof(wchar_t)) {
        size_t i = 0;
        // The copy stops after 8190 characters, leaving room for the terminator. Going through
        // uint8_t keeps bytes above 127 from being sign-extended: 0xB0 becomes 0x00B0, not 0xFFB0.
        for (; i < LUMA20_ZIV_CHARS - 2 && reply[i]; ++i) text[i] = static_cast<wchar_t>(static_cast<uint8_t>(reply[i]));
        text[i] = 0;
        text[LUMA20_ZIV_CHARS - 1] = 0;
    }
    // The list is parsed from the reply itself, behind its three letters, so the cut made for the
    // text record does not shorten it.
    if (s->storedRecords) LUMA20_ParseReport(reply + 3, s->storedRecords);
    return 0;
}

int LUMA20_ReadReportPart(DeviceContext* dev, int restart) {
    LumaState* s = LUMA20_State(dev);
    if (!s) return ERROR_INVALID_HANDLE;
    // Each call fetches one part. A start at part 0 or a requested restart drops the text
    // collected so far, and the list keeps its items until the last part is in.
    if (s->partIndex == 0 || restart) {
        s->partIndex = 0;
        s->textLength = 0;
        s->text[0] = 0;
    }
    if (const int r = SLNK_Ask(dev, "#ZIv%02u\n", s->partIndex)) return r;
    const char* reply = dev->link.rxBuf;
    // After at least one part, a refusal means there are no more, so it ends the report with
    // success. Both a part added and the end return 0; the caller tells them apart by the part
    // index, which is 0 again at the end.
    if (Starts(reply, "ZIvERR") && s->partIndex != 0) {
        s->partIndex = 0;
        if (s->storedRecords) {
            // The window sees the items of the previous text or of this one.
            ItemListHold hold(s->storedRecords);
            LST_Clear(s->storedRecords);
            LUMA20_ParseReport(s->text, s->storedRecords);
        }
        return 0;
    }
    // The two digits behind the letters must match the part asked for, so a late reply to another
    // request is not joined to the text. For part 3 the reply must begin "ZIv03".
    if (!Starts(reply, "ZIv") || std::strlen(reply) < 5 || UTL_ParseIntLenA(reply + 3, 2) != static_cast<int32_t>(s->partIndex))
        return DRV_UNEXPECTED;
    // One byte is held back for the terminator, so at most 8191 characters are collected; what
    // does not fit is cut while the part still counts as read.
    const size_t room = sizeof s->text - 1 - s->textLength;
    const size_t add = std::min(room, std::strlen(reply + 5));
    std::memcpy(s->text + s->textLength, reply + 5, add);
    s->textLength += static_cast<uint32_t>(add);
    s->text[s->textLength] = 0;
    // The index moves only after the text was appended, so a call that failed earlier can be
    // repeated and asks for the same part again.
    ++s->partIndex;
    return 0;
}
