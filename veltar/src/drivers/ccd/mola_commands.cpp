// The MOLA detectors' settings commands: one request line and one reply each,
// the reply's letters and layout checked before anything is stored. Most of
// them are a single number with its own width, scaling and gates, so they
// share one table; the channel, range and group commands have their own
// layouts below it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/mola_report.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"

namespace {

// Carries out single request and reply exchanges with a MOLA detector and mirrors the accepted
// values in the device's parameter records. A command checks its handle, and where it applies the
// board and firmware gates, then sends its line and reads the answer from dev->link.rxBuf, which
// the next send overwrites. Results share one scheme: 0 for success, 1 for a refusal or a command
// this board does not offer, 2 for a reply that does not fit, and other codes for bad handles or
// failed transfers. Settings writes mostly store what the detector echoes, through the same
// helpers as the reads, while MolaPrivate holds the wanted values and the board facts behind the
// gates.
constexpr int kDigitalOutputs = 11;
// These numbers index dev->params, so they have to agree with the layout of the parameter table.
// Other commands in this unit use plain index numbers for the same purpose.
constexpr int kD2LifeTime = 53;
constexpr int kLampCount = 57;
constexpr int kAoTable = 59;
constexpr int kAvailableRange = 80;
constexpr int kScanData = 98;
// First of a run of consecutive records, one per channel, as is kIntensityA. The channel commands
// demand that the records up to +3 exist before they touch any of the run.
constexpr int kWavelengthA = 2;
constexpr int kIntensityA = 40;
// Temporary link timeout for the two long replies, the scan and the report. Both callers put the
// previous timeout back straight after the send, so other commands keep their own.
constexpr double kScanTimeoutMs = 3000;

int Send(CommLink* link, const char* text) { return CCDD_SendText(link, text); }

// The length is tested first, so a reply that ends early gives false instead of a read behind its
// terminator.
bool Has(const char* rx, size_t pos, char c) { return std::strlen(rx) > pos && rx[pos] == c; }

// The reply's verdict: 1 for the detector's refusal, 2 for other letters, 0.
int Verdict(const char* rx, const char* letters, bool errAnywhere) {
    // For the letters "BWr" this builds "BWrERR", six characters that fit the buffer with their
    // terminator. With errAnywhere the refusal may stand behind other text in the reply, otherwise
    // it has to be at the very start. The refusal is tested before the letters, because "BWrERR"
    // also begins with "BWr" and would otherwise pass as a valid reply.
    char refused[8];
    std::snprintf(refused, sizeof refused, "%.3sERR", letters);
    if (errAnywhere ? std::strstr(rx, refused) != nullptr : std::strncmp(rx, refused, 6) == 0) return 1;
    return std::strncmp(rx, letters, 3) == 0 ? 0 : 2;
}

// Gives null without a device, without a table or for an index past its end, and the callers skip
// or refuse such a record. A negative index is not caught, so callers pass only the fixed indexes.
ParamRecord* Rec(DeviceContext* dev, int index) {
    return dev && dev->params && index < dev->paramCount ? &dev->params[index] : nullptr;
}

// A transaction with the record's time set to the middle of it.
int Timed(DeviceContext* dev, const char* request, std::initializer_list<int> records) {
    // The time is put into the records even when the send fails. The status is left to the caller,
    // which knows the verdict on the reply.
    const double t0 = CLK_NowMs();
    const int r = Send(&dev->link, request);
    const double t = (t0 + CLK_NowMs()) / 2;
    for (int i : records)
        if (ParamRecord* rec = Rec(dev, i)) DRV_PutTime(rec, t);
    return r;
}

void PutStatus(DeviceContext* dev, std::initializer_list<int> records, int res) {
    for (int i : records)
        if (ParamRecord* rec = Rec(dev, i)) DRV_PutStatus(rec, uint32_t(res));
}

// Both outputs are optional. They come from the record, so after a failed read the caller still
// receives the last stored value along with the error code.
void Hand(const ParamRecord* rec, double* value, double* time) {
    if (value) *value = DRV_LoadValue(rec);
    if (time) *time = rec->time;
}

// ---- The single-number commands -------------------------------------------------------

enum class Form { Dec, Dec1, Hex2 };
// Names the condition under which a command is answered locally. Gated holds the board and
// firmware test behind each name.
enum class Gate { None, Multiplier, Leakage, StrayLight, LampUse };

// One row describes both directions of a command: the read and the write are built from the same
// two letters, and both replies go through the same parse and scaling.
struct NumberCmd {
    const char* letters;  // two letters of the mnemonic
    // Index of the value's record in dev->params. StoreNumber and WriteNumber also pick their
    // special cases by this number, so changing it here means changing it there too.
    int index;
    Form form;
    double scale;         // stored value = parsed number x scale
    // Pasted into a second format string by WriteNumber and always given an int, so only int
    // conversions fit here.
    const char* wire;     // the write's format of the number it sends
    bool errAtStart;      // the read looks for "ERR" only after its letters
    bool notOnQoz;
    Gate gate;
};

// The scale applies to replies only; the matching factor for writes stands in WriteNumber's
// switch. For "OM" a reply of 1500 is stored as 1.5 through the 0.001 here, and 1.5 is sent as
// +01500 through the factor 1000 there. The two have to be changed together.
constexpr NumberCmd kNumbers[] = {
    {"BW", 6, Form::Dec, 1, "%02d", false, false, Gate::None},
    {"TC", 7, Form::Dec, 1, "%01d", false, false, Gate::None},
    {"SF", 8, Form::Dec, 1, "%02d", false, false, Gate::None},
    {"OD", 15, Form::Dec, 1, "%01d", false, false, Gate::None},
    {"OT", 16, Form::Dec, 0.01, "%05d", false, false, Gate::None},
    {"OM", 14, Form::Dec, 0.001, "%+06d", false, false, Gate::Multiplier},
    {"OO", 32, Form::Dec, 0.1, "%+06d", false, false, Gate::None},
    {"AL", 18, Form::Dec, 1, "%d", false, false, Gate::None},
    {"BM", 25, Form::Hex2, 1, "%02X", false, true, Gate::None},
    {"NR", 22, Form::Dec, 1, "%d", false, true, Gate::None},
    {"LM", 23, Form::Dec, 1, "%d", false, true, Gate::Leakage},
    {"RK", 24, Form::Dec, 1, "%d", false, true, Gate::None},
    {"RS", 73, Form::Dec1, 1, "%d", true, true, Gate::StrayLight},
    {"LU", 74, Form::Dec1, 1, "%d", true, true, Gate::LampUse},
};

// Compares two characters only, so "BW", "BWr" and "BWw" find the same row.
const NumberCmd* FindNumber(const char* letters) {
    for (const NumberCmd& c : kNumbers)
        if (std::strncmp(c.letters, letters, 2) == 0) return &c;
    return nullptr;
}

// The sample rate's code from the detector's rate in Hz, and back.
uint32_t RateCode(int hz) { return hz < 2 ? 0 : hz == 2 ? 1 : hz <= 5 ? 2 : hz <= 10 ? 3 : 4; }
// Codes of 4 and above give 20 Hz. Code 3 gives 10 Hz, and RateCode(10) gives 3 again, so a rate
// written and echoed returns to the same code.
int RateHz(uint32_t code) {
    static constexpr int kHz[] = {1, 2, 5, 10, 20};
    return kHz[code < 4 ? code : 4];
}
// Indexed by the code from RateCode, which lies between 0 and 4. The entries are the periods in
// milliseconds of 1, 2, 5, 10 and 20 Hz and must stay in step with kHz.
constexpr double kRatePeriodMs[] = {1000, 500, 200, 100, 50};

// When a gate holds: what the command answers without traffic.
struct GateAnswer {
    bool held;
    bool store;   // the read stores value with time now
    double value;
};

GateAnswer Gated(const NumberCmd& c, const MolaPrivate* mp) {
    // Despite its name, io is true when the board has no I/O part. The multiplier is therefore
    // held only on boards with I/O and firmware up to 0x132, while the leakage is held on boards
    // without it. Stray light and lamp use are held in either case: no I/O, or firmware that is
    // too old.
    const bool io = mp->noIoBoard != 0;
    switch (c.gate) {
        case Gate::Multiplier: return {!io && mp->firmware <= 0x132, false, 0};
        case Gate::Leakage: return {io, true, 2};
        case Gate::StrayLight: return {io || mp->firmware <= 0x146, true, 0};
        case Gate::LampUse: return {io || mp->firmware <= 0x150, true, 0};
        case Gate::None: break;
    }
    return {false, false, 0};
}

// The reply's number in the command's form: 0 with *n, or 2 for a field
// that holds none (the echo alone, letters), one garbled or cut behind its
// first digits, or one past 32 bits. A decimal runs to the reply's end; the
// one-digit and two-hex-digit fields are so many characters.
int ParseNumber(const NumberCmd& c, const char* text, double* n) {
    // For "BM" a reply of "BMr1F" arrives here as "1F" and gives 31. The caller has already
    // checked the three letters and passes the text behind them.
    if (c.form == Form::Hex2) {
        uint32_t v = 0;
        if (DRV_ReadHexDigits(text, 2, &v)) return DRV_UNEXPECTED;
        *n = double(v);
        return 0;
    }
    int32_t v = 0;
    if (CCDD_FieldDecimal(text, c.form == Form::Dec1 ? 1 : 0, &v)) return DRV_UNEXPECTED;
    *n = double(v);
    return 0;
}

// The parsed number as the record keeps it.
void StoreNumber(DeviceContext* dev, const NumberCmd& c, ParamRecord* rec, double n) {
    // The detector speaks in Hz but the record keeps a code: a reply of 10 is stored as 3, and the
    // private sample period becomes 100 ms. The table's scale is not used for this command.
    if (c.index == 8) {
        const uint32_t code = RateCode(int(n));
        DRV_StoreValue(rec, code);
        if (MolaPrivate* mp = MOLA_Private(dev)) mp->samplePeriod = kRatePeriodMs[code];
        return;
    }
    // Any number other than 0 counts as on, so this record holds just 0 or 1.
    if (c.index == 18) n = n != 0 ? 1 : 0;
    DRV_StoreValue(rec, n * c.scale);
}

// The tests run from cheapest to dearest: a board that lacks the command answers 1, a held gate
// answers 0 with a stand-by value, and only then may traffic follow. With fetch other than 1 the
// stored value is handed out and the result is 0, whatever the last read's status was.
int ReadNumber(DeviceContext* dev, const NumberCmd& c, int fetch, double* value, double* time) {
    ParamRecord* rec = Rec(dev, c.index);
    MolaPrivate* mp = MOLA_Private(dev);
    if (!rec || !mp) return ERROR_INVALID_HANDLE;
    if (c.notOnQoz && mp->qozBoard) return 1;
    if (const GateAnswer g = Gated(c, mp); g.held) {
        // A gate with a fixed answer refreshes the record as if it had been read now. The
        // multiplier's gate has none, so its record keeps the value it had.
        if (g.store) {
            DRV_StoreValue(rec, g.value);
            DRV_PutTime(rec, CLK_NowMs());
        }
        Hand(rec, value, time);
        return 0;
    }
    int res = 0;
    if (fetch == 1) {
        char cmd[8];
        std::snprintf(cmd, sizeof cmd, "#%.2sr\n", c.letters);
        res = Timed(dev, cmd, {c.index});
        // Without a reply there is nothing to judge: the transfer's error is returned and the
        // record keeps its earlier status and value. Once a reply is in, its verdict becomes the
        // status, and the value changes only if that is 0.
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            char letters[4] = {c.letters[0], c.letters[1], 'r', 0};
            res = Verdict(rx, letters, !c.errAtStart);
            double n = 0;
            if (res == 0) res = ParseNumber(c, rx + 3, &n);
            if (res == 0) StoreNumber(dev, c, rec, n);
            DRV_PutStatus(rec, uint32_t(res));
        }
    }
    Hand(rec, value, time);
    return res;
}

// Sends the value in the detector's units and stores the number the reply echoes, so the record
// shows what the detector took. The record's time and status are left alone. A held gate returns 0
// with nothing sent and nothing stored.
int WriteNumber(DeviceContext* dev, const NumberCmd& c, double value) {
    ParamRecord* rec = Rec(dev, c.index);
    MolaPrivate* mp = MOLA_Private(dev);
    if (!rec || !mp) return ERROR_INVALID_HANDLE;
    if (c.notOnQoz && mp->qozBoard) return 1;
    if (Gated(c, mp).held) return 0;
    int wire = 0;
    switch (c.index) {
        // The value is a rate code and the wire carries Hz: code 3 sends "#SFw10". A negative
        // value is taken as code 0 before the unsigned conversion.
        case 8: wire = RateHz(value < 0 ? 0 : uint32_t(value)); break;
        // Adding 0.5 before the cut to int rounds to the nearest hundredth: 2.5 becomes 250 and
        // goes out as "00250". The signed values below use lround instead, because adding 0.5
        // would round negative numbers wrongly.
        case 16: wire = int(value * 100 + 0.5); break;
        case 14: wire = int(std::lround(value * 1000)); break;
        case 32: wire = int(std::lround(value * 10)); break;
        case 18:
        case 73: wire = value != 0 ? 1 : 0; break;
        case 25: wire = int(uint32_t(value) & 0xFF); break;
        default: wire = int(value); break;
    }
    char cmd[32];
    char format[16];
    // The format is made in two steps: the doubled percent sign survives the first, so "%02d"
    // yields "#%.2sw%02d", and the second fills in the letters and the number, for example
    // "#BWw04".
    std::snprintf(format, sizeof format, "#%%.2sw%s\n", c.wire);
    std::snprintf(cmd, sizeof cmd, format, c.letters, wire);
    if (const int r = Send(&dev->link, cmd)) return r;
    const char* rx = dev->link.rxBuf;
    char letters[4] = {c.letters[0], c.letters[1], 'w', 0};
    int res = Verdict(rx, letters, false);
    double n = 0;
    if (res == 0) res = ParseNumber(c, rx + 3, &n);
    if (res == 0) StoreNumber(dev, c, rec, n);
    return res;
}

// ---- Group commands ---------------------------------------------------------------------

// Whether a command of the I/O board may be sent: 1 refused on the QOZ
// boards, -1 gated (answered without traffic), 0 to send.
int IoGate(const MolaPrivate* mp, bool gatedByIo) {
    // The QOZ test comes before the I/O test, so such a board answers 1 even if it also lacks the
    // I/O part. Callers have to keep refused (positive) and gated (negative) apart.
    if (mp->qozBoard) return 1;
    return gatedByIo && mp->noIoBoard ? -1 : 0;
}

// The drift limiter answers only on newer firmware or boards without I/O.
bool LimiterGated(const MolaPrivate* mp) { return !mp->noIoBoard && mp->firmware <= 0x135; }

// Fills consecutive records from first on without checking the table's size. The caller has to
// have passed Ready with the last index of the group.
void StoreGroup(DeviceContext* dev, int first, std::initializer_list<double> values) {
    int i = first;
    for (double v : values) DRV_StoreValue(&dev->params[i++], v);
}

void StampGroup(DeviceContext* dev, int first, int count, double time, int status) {
    for (int i = first; i < first + count; ++i) {
        DRV_PutTime(&dev->params[i], time);
        DRV_PutStatus(&dev->params[i], uint32_t(status));
    }
}

// Takes the highest index the command will touch, which lets the code behind it address
// dev->params directly. The private block has to exist as well.
bool Ready(DeviceContext* dev, int lastIndex) {
    return dev && dev->params && dev->paramCount > lastIndex && MOLA_Private(dev);
}

}  // namespace

// ---- Single numbers -------------------------------------------------------------------------

int MOLA_CmdNumberRead(DeviceContext* dev, const char* letters, int fetch, double* value, double* time) {
    const NumberCmd* c = letters ? FindNumber(letters) : nullptr;
    if (!dev || !c) return ERROR_INVALID_HANDLE;
    return ReadNumber(dev, *c, fetch, value, time);
}

int MOLA_CmdNumberWrite(DeviceContext* dev, const char* letters, double value) {
    const NumberCmd* c = letters ? FindNumber(letters) : nullptr;
    if (!dev || !c) return ERROR_INVALID_HANDLE;
    return WriteNumber(dev, *c, value);
}

// Gives -1 for null or unknown letters, so the result must be tested before it is used as an
// index.
int MOLA_NumberIndex(const char* letters) {
    const NumberCmd* c = letters ? FindNumber(letters) : nullptr;
    return c ? c->index : -1;
}

// Returns the table's own two-letter string, which lives as long as the program, or null when no
// single-number command owns that record.
const char* MOLA_NumberAt(int index) {
    for (const NumberCmd& c : kNumbers)
        if (c.index == index) return c.letters;
    return nullptr;
}

// ---- Wavelengths and intensities ------------------------------------------------------------

namespace {

// The "WLr"/"WLw" reply: N fields of a letter and 3 digits.
int ParseWavelengths(DeviceContext* dev, const char* rx, const char* letters, int channels) {
    if (std::strncmp(rx, letters, 3) != 0) return 2;
    // A two-channel reply such as "WLrA254B280" needs 3 + 4 x 2 = 11 characters. Testing the
    // length first keeps the field reads below inside the reply.
    if (std::strlen(rx) < size_t(3 + 4 * channels)) return 2;
    if (channels >= 2 && !CCDD_CheckLetterRun(rx + 3, uint32_t(channels), 4, 'A')) return 2;
    // The numbers are collected here and stored only after every field has parsed, so a reply
    // broken in its last channel leaves all wavelengths as they were.
    int32_t nm[8] = {};
    for (int k = 0; k < channels && k < 8; ++k)
        if (CCDD_FieldDecimal(rx + 4 + 4 * k, 3, &nm[k])) return 2;
    for (int k = 0; k < channels && k < 8; ++k) DRV_StoreValue(&dev->params[kWavelengthA + k], nm[k]);
    return 0;
}

// The channel count follows from the model word in the records, so that record has to be filled
// before the wavelength and intensity commands can frame their requests and replies.
int Channels(DeviceContext* dev) { return CCDD_ModelChannels(DRV_PeekWord(&dev->params[MOLA_P_MODEL])); }

}  // namespace

int MOLA_CmdWLr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    if (!Ready(dev, kWavelengthA + 3) || channel < 0 || channel > 3) return ERROR_INVALID_HANDLE;
    int res = 0;
    if (fetch == 1) {
        // One request returns all channels, so the time and status of every channel's record are
        // set together. The channel argument only selects which one is handed back.
        const int n = Channels(dev);
        const double t0 = CLK_NowMs();
        res = Send(&dev->link, "#WLr\n");
        const double t = (t0 + CLK_NowMs()) / 2;
        for (int k = 0; k < n; ++k) DRV_PutTime(&dev->params[kWavelengthA + k], t);
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            res = std::strstr(rx, "WLrERR") ? 1 : ParseWavelengths(dev, rx, "WLr", n);
            for (int k = 0; k < n; ++k) DRV_PutStatus(&dev->params[kWavelengthA + k], uint32_t(res));
        }
    }
    Hand(&dev->params[kWavelengthA + channel], value, time);
    return res;
}

int MOLA_WriteWavelengths(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kWavelengthA + 3) || !mp) return ERROR_INVALID_HANDLE;
    const int n = Channels(dev);
    // Takes the wanted wavelengths from the private block, not from arguments, so the caller sets
    // them there first. Two channels at 254 and 280 nm give "#WLwA254B280", each number rounded to
    // whole nanometres and padded to three digits.
    char cmd[48] = "#WLw";
    for (int k = 0; k < n; ++k) {
        const size_t len = std::strlen(cmd);
        std::snprintf(cmd + len, sizeof cmd - len, "%c%03.0f", 'A' + k, mp->wavelength[k]);
    }
    std::strncat(cmd, "\n", sizeof cmd - std::strlen(cmd) - 1);
    if (const int r = Send(&dev->link, cmd)) return r;
    const char* rx = dev->link.rxBuf;
    if (std::strncmp(rx, "WLwERR", 6) == 0) return 1;
    const int res = ParseWavelengths(dev, rx, "WLw", n);
    // The signals' names are refreshed after an accepted change while dnUse is set, and the names
    // are updated before the notification so that listeners find the new ones.
    if (res == 0 && dev->dnUse) {
        MOLA_UpdateSignalNames(dev);
        DEV_NotifySignalsChanged(dev);
    }
    return res;
}

int MOLA_CmdIXr(DeviceContext* dev, int fetch, int channel, double* value, double* time) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kIntensityA + 3) || !mp || channel < 0 || channel > 3) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[kIntensityA + channel];
    // Only channel 0 causes traffic, and its reply fills the records of all channels. A fetch of
    // another channel returns the stored value with the status of that earlier read, so a caller
    // polling all of them starts with channel 0.
    if (fetch != 1 || channel != 0) {
        Hand(rec, value, time);
        return fetch == 1 ? int(DRV_PeekStatus(rec)) : 0;
    }
    const int n = Channels(dev);
    const double t0 = CLK_NowMs();
    int res = Send(&dev->link, "#IXr\n");
    const double t = (t0 + CLK_NowMs()) / 2;
    for (int k = 0; k < n; ++k) DRV_PutTime(&dev->params[kIntensityA + k], t);
    if (res == 0) {
        const char* rx = dev->link.rxBuf;
        // Each channel takes eight characters: its letter, a six-character number and a status
        // digit. With four channels the data is 32 characters long, the colon has to stand at
        // position 35, and the reply needs at least 40 characters so that the sum behind the colon
        // is present.
        const uint32_t data = uint32_t(8 * n);
        if (std::strncmp(rx, "IXrERR", 6) == 0) {
            res = 1;
        } else if (std::strncmp(rx, "IXr", 3) != 0 || std::strlen(rx) < 3 + data + 5 || rx[3 + data] != ':' ||
                   !CCDD_CheckLineSum(rx + 3, data) ||
                   (n >= 2 && !CCDD_CheckLetterRun(rx + 3, uint32_t(n), 8, 'A'))) {
            res = 2;
        } else {
            int32_t v[8] = {};
            // Each channel owns two bits of the flag word, channel 0 the lowest: a status of 2 on
            // channel 1 adds 2 << 2 = 8. The word and the intensities are stored together, only
            // when all channels parsed. A field of "001234" is stored as 12.34.
            uint32_t flags = 0;
            for (int k = 0; k < n && k < 8 && res == 0; ++k) {
                uint32_t flag = 0;
                if (CCDD_ChannelDecimal(rx + 4 + 8 * k, 6, &v[k]) || !CCDD_StatusDigit(rx[3 + 8 * k + 7], &flag))
                    res = 2;
                flags |= flag << (2 * k);
            }
            if (res == 0) {
                for (int k = 0; k < n && k < 8; ++k) DRV_StoreValue(&dev->params[kIntensityA + k], v[k] * 0.01);
                mp->intFlags = flags;
            }
        }
        for (int k = 0; k < n; ++k) DRV_PutStatus(&dev->params[kIntensityA + k], uint32_t(res));
    }
    Hand(rec, value, time);
    return res;
}

// ---- Ranges and the lamp's life -----------------------------------------------------------

namespace {

uint32_t Clamp(int v, int lo, int hi) { return uint32_t(v < lo ? lo : v > hi ? hi : v); }

// The lower limit depends on the base model and the upper one on the model, so both records must
// be filled before a range is read, written or scanned.
void Limits(DeviceContext* dev, int* lower, int* upper) {
    *lower = MOLA_LowerNm(DRV_PeekWord(&dev->params[MOLA_P_BASE_MODEL]));
    *upper = MOLA_ModelUpperNm(DRV_PeekWord(&dev->params[MOLA_P_MODEL]));
}

}  // namespace

int MOLA_CmdWRr(DeviceContext* dev, int fetch, int selector, uint32_t* value, double* time) {
    // Selector 0 reads the range the detector offers, marked L and U in the reply; other selectors
    // read the scan range, marked X and Y. Both replies have the same layout, such as
    // "WSrX200Y400", with the first number in exactly three characters.
    const int index = selector == 0 ? kAvailableRange : MOLA_P_SCAN_RANGE;
    if (!Ready(dev, kAvailableRange)) return ERROR_INVALID_HANDLE;
    ParamRecord* rec = &dev->params[index];
    const char* letters = selector == 0 ? "WRr" : "WSr";
    const char first = selector == 0 ? 'L' : 'X', second = selector == 0 ? 'U' : 'Y';
    int res = 0;
    if (fetch == 1) {
        char cmd[8];
        std::snprintf(cmd, sizeof cmd, "#%s\n", letters);
        res = Timed(dev, cmd, {index});
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            res = Verdict(rx, letters, true);
            if (res == 0 && (!Has(rx, 3, first) || !Has(rx, 7, second))) res = 2;
            int32_t from = 0, to = 0;
            if (res == 0 && (CCDD_FieldDecimal(rx + 4, 3, &from) || CCDD_FieldDecimal(rx + 8, 0, &to))) res = 2;
            if (res == 0) {
                int lo = 0, hi = 0;
                Limits(dev, &lo, &hi);
                // Both ends are packed into one word after being clamped to the model's limits, so
                // the record never holds a wavelength outside them even if the detector reports
                // one.
                DRV_PutWord(rec, DPK_RANGE_MAKE(Clamp(from, lo, hi), Clamp(to, lo, hi)));
            }
            DRV_PutStatus(rec, uint32_t(res));
        }
    }
    if (value) *value = DRV_PeekWord(rec);
    if (time) *time = rec->time;
    return res;
}

int MOLA_CmdWSw(DeviceContext* dev, uint32_t range) {
    if (!Ready(dev, MOLA_P_SCAN_RANGE)) return ERROR_INVALID_HANDLE;
    int lo = 0, hi = 0;
    Limits(dev, &lo, &hi);
    // The request is bent into a range with from below to, both inside the limits, instead of
    // being refused. With limits of 190 and 720, 300 to 300 becomes 300 to 301, 720 to 720 becomes
    // 719 to 720, and 300 to 900 becomes 300 to 720.
    const int x = int(Clamp(int(DPK_RANGE_FROM(range)), lo, hi));
    const int y = int(DPK_RANGE_TO(range));
    int from = x, to = y;
    if (y > hi) {
        from = x == hi ? hi - 1 : x;
        to = hi;
    } else if (!(y >= lo && y > x)) {
        from = x == hi ? hi - 1 : x;
        to = x == hi ? hi : x + 1;
    }
    char cmd[24];
    std::snprintf(cmd, sizeof cmd, "#WSwX%03dY%03d\n", from, to);
    if (const int r = Send(&dev->link, cmd)) return r;
    const char* rx = dev->link.rxBuf;
    if (std::strncmp(rx, "WSwERR", 6) == 0) return 1;
    if (std::strncmp(rx, "WSwX", 4) != 0 || !Has(rx, 7, 'Y')) return 2;
    int32_t echoFrom = 0, echoTo = 0;
    if (CCDD_FieldDecimal(rx + 4, 3, &echoFrom) || CCDD_FieldDecimal(rx + 8, 0, &echoTo)) return 2;
    // The detector's echo is stored, not the numbers sent. Each end is cut to 16 bits so that
    // neither can spill into the other's half of the word.
    DRV_PutWord(&dev->params[MOLA_P_SCAN_RANGE], DPK_RANGE_MAKE(uint32_t(echoFrom) & 0xFFFF, uint32_t(echoTo) & 0xFFFF));
    return 0;
}

int MOLA_CmdLLr(DeviceContext* dev, int fetch, double* hours, double* time) {
    if (!Ready(dev, kLampCount)) return ERROR_INVALID_HANDLE;
    int res = 0;
    if (fetch == 1) {
        res = Timed(dev, "#LLr\n", {kD2LifeTime, kLampCount});
        if (res == 0) {
            const char* rx = dev->link.rxBuf;
            res = Verdict(rx, "LLr", false);
            // In "LLrL01H12345" the lamp count takes two digits after L and the hours run from
            // position 7 to the end, in hundredths: 12345 is stored as 123.45. Both fields have to
            // parse before either is stored.
            if (res == 0 && (!Has(rx, 3, 'L') || !Has(rx, 6, 'H'))) res = 2;
            int32_t lamps = 0, hours = 0;
            if (res == 0 && (CCDD_FieldDecimal(rx + 4, 2, &lamps) || CCDD_FieldDecimal(rx + 7, 0, &hours))) res = 2;
            if (res == 0) {
                DRV_StoreValue(&dev->params[kLampCount], lamps);
                DRV_StoreValue(&dev->params[kD2LifeTime], hours * 0.01);
            }
            PutStatus(dev, {kD2LifeTime, kLampCount}, res);
        }
    }
    Hand(&dev->params[kD2LifeTime], hours, time);
    return res;
}

// ---- Display, inputs and outputs, thresholds, drift limiter ---------------------------------

namespace {

// A group read: the request, the reply's letter positions, then the parse.
// A group's parse stores its fields; one that reads numbers says whether
// they were all there (false: the reply is unexpected and nothing stored).
template <typename Parse>
bool Parsed(Parse& parse, const char* rx) {
    // The choice is made at compile time from the parse's return type. A parse returning nothing,
    // as the analog outputs' writes pass, counts as successful once the letters are right.
    if constexpr (std::is_same_v<decltype(parse(rx)), bool>) {
        return parse(rx);
    } else {
        parse(rx);
        return true;
    }
}

// Reads count consecutive records from first on. The marks are pairs of position and letter that
// pin the reply's layout before the parse runs, so the parse may rely on the reply reaching past
// the last mark. On a failed transfer only the times are set; otherwise time and verdict go to the
// whole group.
template <typename Parse>
int GroupRead(DeviceContext* dev, const char* letters, int first, int count,
              std::initializer_list<std::pair<int, char>> marks, Parse parse) {
    char cmd[8];
    std::snprintf(cmd, sizeof cmd, "#%s\n", letters);
    const double t0 = CLK_NowMs();
    const int r = Send(&dev->link, cmd);
    const double t = (t0 + CLK_NowMs()) / 2;
    if (r) {
        for (int i = first; i < first + count; ++i) DRV_PutTime(&dev->params[i], t);
        return r;
    }
    const char* rx = dev->link.rxBuf;
    int res = Verdict(rx, letters, false);
    for (const auto& [pos, c] : marks)
        if (res == 0 && !Has(rx, size_t(pos), c)) res = 2;
    if (res == 0 && !Parsed(parse, rx)) res = 2;
    StampGroup(dev, first, count, t, res);
    return res;
}

// Judges the reply as GroupRead does but sets neither times nor statuses; the verdict goes only to
// the caller. The parse still stores the echoed values.
template <typename Parse>
int GroupWrite(DeviceContext* dev, const char* cmd, const char* letters,
               std::initializer_list<std::pair<int, char>> marks, Parse parse) {
    if (const int r = Send(&dev->link, cmd)) return r;
    const char* rx = dev->link.rxBuf;
    int res = Verdict(rx, letters, false);
    for (const auto& [pos, c] : marks)
        if (res == 0 && !Has(rx, size_t(pos), c)) res = 2;
    if (res == 0 && !Parsed(parse, rx)) res = 2;
    return res;
}

// "FTr"/"FTw": the two thresholds after 'A' (five characters up to the
// 'B') and 'B' (to the reply's end).
bool StoreThresholds(DeviceContext* dev, const char* rx) {
    // In "FTrA+1000B+2000" the first number fills positions 4 to 8, B stands at 9 and the second
    // number starts at 10. The write's format produces the same widths.
    int32_t a = 0, b = 0;
    if (CCDD_FieldDecimal(rx + 4, 5, &a) || CCDD_FieldDecimal(rx + 10, 0, &b)) return false;
    StoreGroup(dev, 30, {double(a), double(b)});
    return true;
}

// "PLr"/"PLw": slope (2 digits), zone (3) and mask (1 hex digit).
bool StoreDriftLimit(DeviceContext* dev, const char* rx) {
    // "PLrS04Z008M0" gives slope 4, zone 8 and mask 0. A false return happens before the store, so
    // a half-readable reply changes none of the three records.
    int32_t slope = 0, zone = 0;
    uint32_t mask = 0;
    if (CCDD_FieldDecimal(rx + 4, 2, &slope) || CCDD_FieldDecimal(rx + 7, 3, &zone) ||
        DRV_ReadHexDigits(rx + 11, 1, &mask))
        return false;
    StoreGroup(dev, 68, {double(slope), double(zone), double(mask)});
    return true;
}

// "DSr"/"DSw": the brightness ('1' the first of the list), channel and
// numeric style, one digit each after 'B', 'W' and 'R'.
bool DisplayDigits(const char* rx, int32_t out[3]) {
    // The callers' marks guarantee a letter at position 7, so position 8 is at worst the
    // terminator, which the digit test refuses. The brightness is counted from 0 in the records
    // and from 1 on the wire: "B3" is stored as 2, and MOLA_CmdDSw adds the 1 again.
    const char b = rx[4], w = rx[6], r = rx[8];
    if (b < '1' || b > '9' || w < '0' || w > '9' || r < '0' || r > '9') return false;
    out[0] = b - '1';
    out[1] = w - '0';
    out[2] = r - '0';
    return true;
}

// "FGr"/"FGw": the inputs' and outputs' configuration codes, two hex
// digits each after 'I' and 'O' (the second input's code in front).
bool StoreIoConfig(DeviceContext* dev, const char* rx) {
    // The low hex digit belongs to the first input or output. "FGrI21O43" stores input codes 1 and
    // 2 and output codes 3 and 4, in that order, and MOLA_CmdFGw swaps each pair back when it
    // sends.
    uint32_t i = 0, o = 0;
    if (DRV_ReadHexDigits(rx + 4, 2, &i) || DRV_ReadHexDigits(rx + 7, 2, &o)) return false;
    StoreGroup(dev, 26, {double(i & 15), double(i >> 4), double(o & 15), double(o >> 4)});
    return true;
}

void Out(int32_t* p, const ParamRecord& rec) {
    if (p) *p = int32_t(DRV_LoadValue(&rec));
}

}  // namespace

int MOLA_CmdDSr(DeviceContext* dev, int32_t* brightness, int32_t* channel, int32_t* style) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 21) || !mp) return ERROR_INVALID_HANDLE;
    if (mp->qozBoard) return 1;
    const int res = GroupRead(dev, "DSr", 19, 3, {{3, 'B'}, {5, 'W'}, {7, 'R'}}, [&](const char* rx) {
        int32_t d[3];
        if (!DisplayDigits(rx, d)) return false;
        StoreGroup(dev, 19, {double(d[0]), double(d[1]), double(d[2])});
        return true;
    });
    Out(brightness, dev->params[19]);
    Out(channel, dev->params[20]);
    Out(style, dev->params[21]);
    return res;
}

int MOLA_CmdDSw(DeviceContext* dev, const int32_t* brightness, const int32_t* channel, const int32_t* style) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 21) || !mp) return ERROR_INVALID_HANDLE;
    if (mp->qozBoard) return 1;
    // Only the given values replace the wanted ones in the private block. A null argument repeats
    // the value kept there, because the command line always carries all three fields.
    if (brightness) mp->display[0] = *brightness;
    if (channel) mp->display[1] = *channel;
    if (style) mp->display[2] = *style;
    // Older firmware knows no numeric style and refuses any but 0.
    const bool styled = mp->noIoBoard || mp->firmware > 0x146;
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "#DSwB%dW%dR%d\n", mp->display[0] + 1, mp->display[1],
                  styled ? mp->display[2] : 0);
    return GroupWrite(dev, cmd, "DSw", {{3, 'B'}, {5, 'W'}, {7, 'R'}}, [&](const char* rx) {
        int32_t d[3];
        if (!DisplayDigits(rx, d)) return false;
        // Where the firmware has no numeric style the record is set to 0 whatever digit comes
        // back, in keeping with the 0 that was sent.
        StoreGroup(dev, 19, {double(d[0]), double(d[1]), styled ? double(d[2]) : 0.0});
        return true;
    });
}

int MOLA_CmdFGr(DeviceContext* dev, int32_t out[4]) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 29) || !mp) return ERROR_INVALID_HANDLE;
    int res = IoGate(mp, true);
    if (res > 0) return res;
    auto parse = [&](const char* rx) { return StoreIoConfig(dev, rx); };
    if (res < 0) {
        // Without the I/O part the codes have fixed answers, 0 for both inputs and 1 for both
        // outputs. They are stamped as a successful read, so users of the records need no case of
        // their own.
        StoreGroup(dev, 26, {0, 0, 1, 1});
        StampGroup(dev, 26, 4, CLK_NowMs(), 0);
        res = 0;
    } else {
        res = GroupRead(dev, "FGr", 26, 4, {{3, 'I'}, {6, 'O'}}, parse);
    }
    if (out)
        for (int k = 0; k < 4; ++k) Out(&out[k], dev->params[26 + k]);
    return res;
}

int MOLA_CmdFGw(DeviceContext* dev, const int32_t* din1, const int32_t* din2, const int32_t* dout1,
                const int32_t* dout2) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 29) || !mp) return ERROR_INVALID_HANDLE;
    // On a board without the I/O part the write counts as done: it returns 0, and neither the
    // wanted codes nor the records change.
    if (const int g = IoGate(mp, true)) return g > 0 ? g : 0;
    const int32_t* given[4] = {din1, din2, dout1, dout2};
    for (int k = 0; k < 4; ++k)
        if (given[k]) mp->ioConfig[k] = *given[k];
    char cmd[32];
    std::snprintf(cmd, sizeof cmd, "#FGwI%X%XO%X%X\n", unsigned(mp->ioConfig[1]) & 15, unsigned(mp->ioConfig[0]) & 15,
                  unsigned(mp->ioConfig[3]) & 15, unsigned(mp->ioConfig[2]) & 15);
    return GroupWrite(dev, cmd, "FGw", {{3, 'I'}, {6, 'O'}}, [&](const char* rx) { return StoreIoConfig(dev, rx); });
}

int MOLA_CmdFTr(DeviceContext* dev, int32_t* s1, int32_t* s2) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 31) || !mp) return ERROR_INVALID_HANDLE;
    int res = IoGate(mp, true);
    if (res > 0) return res;
    if (res < 0) {
        StoreGroup(dev, 30, {1000, 2000});
        res = 0;
    } else {
        res = GroupRead(dev, "FTr", 30, 2, {{3, 'A'}, {9, 'B'}}, [&](const char* rx) { return StoreThresholds(dev, rx); });
    }
    Out(s1, dev->params[30]);
    Out(s2, dev->params[31]);
    return res;
}

int MOLA_CmdFTw(DeviceContext* dev, const int32_t* s1, const int32_t* s2) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 31) || !mp) return ERROR_INVALID_HANDLE;
    if (const int g = IoGate(mp, true)) return g > 0 ? g : 0;
    if (s1) mp->threshold[0] = *s1;
    if (s2) mp->threshold[1] = *s2;
    char cmd[32];
    // The sign counts towards the width of five, so 1000 is sent as "+1000" and 50 as "+0050".
    // That puts B at position 9, where the echo is checked for it.
    std::snprintf(cmd, sizeof cmd, "#FTwA%+05dB%+05d\n", mp->threshold[0], mp->threshold[1]);
    return GroupWrite(dev, cmd, "FTw", {{3, 'A'}, {9, 'B'}}, [&](const char* rx) { return StoreThresholds(dev, rx); });
}

int MOLA_CmdFSw(DeviceContext* dev, uint32_t outputs) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kDigitalOutputs) || !mp) return ERROR_INVALID_HANDLE;
    if (const int g = IoGate(mp, true)) return g > 0 ? g : 0;
    char cmd[16];
    // The two output bits travel in the top two bits of the byte: outputs 3 becomes 0xC0 and is
    // sent as "#FSwC0". The echo is shifted back by six, so the record holds 0 to 3.
    std::snprintf(cmd, sizeof cmd, "#FSw%02X\n", (outputs * 64) & 0xFF);
    return GroupWrite(dev, cmd, "FSw", {}, [&](const char* rx) {
        uint32_t echo = 0;
        if (DRV_ReadHexDigits(rx + 3, 2, &echo)) return false;
        DRV_StoreValue(&dev->params[kDigitalOutputs], double((echo >> 6) & 3));
        return true;
    });
}

int MOLA_CmdPLr(DeviceContext* dev, int32_t* slope, int32_t* zone, int32_t* mask) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 70) || !mp) return ERROR_INVALID_HANDLE;
    if (mp->qozBoard) return 1;
    int res = 0;
    if (LimiterGated(mp)) {
        // Fixed answers for a board whose firmware does not know the limiter: slope 4, zone 8 and
        // an empty mask, stamped as read now.
        StoreGroup(dev, 68, {4, 8, 0});
        StampGroup(dev, 68, 3, CLK_NowMs(), 0);
    } else {
        res = GroupRead(dev, "PLr", 68, 3, {{3, 'S'}, {6, 'Z'}, {10, 'M'}},
                        [&](const char* rx) { return StoreDriftLimit(dev, rx); });
    }
    Out(slope, dev->params[68]);
    Out(zone, dev->params[69]);
    Out(mask, dev->params[70]);
    return res;
}

int MOLA_CmdPLw(DeviceContext* dev, const int32_t* slope, const int32_t* zone, const int32_t* mask) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, 70) || !mp) return ERROR_INVALID_HANDLE;
    if (mp->qozBoard) return 1;
    if (LimiterGated(mp)) return 0;
    if (slope) mp->driftLimit[0] = *slope;
    if (zone) mp->driftLimit[1] = *zone;
    if (mask) mp->driftLimit[2] = *mask;
    char cmd[32];
    // The padding keeps Z at position 6 and M at position 10 of the echo, where the marks expect
    // them. Only the mask's low four bits are sent, since the field is a single hex digit.
    std::snprintf(cmd, sizeof cmd, "#PLwS%02uZ%03uM%X\n", unsigned(mp->driftLimit[0]), unsigned(mp->driftLimit[1]),
                  unsigned(mp->driftLimit[2]) & 15);
    return GroupWrite(dev, cmd, "PLw", {{3, 'S'}, {6, 'Z'}, {10, 'M'}},
                      [&](const char* rx) { return StoreDriftLimit(dev, rx); });
}

// ---- Analog outputs ---------------------------------------------------------------------------

int MOLA_CmdAGr(DeviceContext* dev, int32_t* table) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kAoTable) || !mp) return ERROR_INVALID_HANDLE;
    const int g = IoGate(mp, true);
    if (g > 0) return g;
    if (g < 0) {
        // The caller's table is cleared for a board without analog outputs, but the record is not
        // touched. The table must have room for eight numbers.
        if (table) std::memset(table, 0, 8 * sizeof(int32_t));
        return 0;
    }
    ParamRecord* rec = &dev->params[kAoTable];
    const double t0 = CLK_NowMs();
    if (const int r = Send(&dev->link, "#AGr\n")) return r;
    double t1 = CLK_NowMs();
    // Ratio and offset of each output stand side by side: output k has its ratio at 2k and its
    // offset at 2k + 1. The first command fills the even places, the second the odd ones, and the
    // block reaches the record only when both replies are good.
    int32_t block[8] = {};
    const char* rx = dev->link.rxBuf;
    int res = std::strstr(rx, "AGrERR") ? 1 : std::strncmp(rx, "AGr", 3) != 0 ? 2 : 0;
    // A ratio is one digit, an offset a sign and three digits.
    for (int k = 0; res == 0 && k < 4; ++k)
        if (!Has(rx, size_t(3 + 2 * k), char('A' + k)) || CCDD_FieldDecimal(rx + 4 + 2 * k, 1, &block[2 * k])) res = 2;
    if (res == 0) {
        // This send overwrites the first reply, which has been taken into the block by now. If it
        // fails, the function returns before the record or the caller's table changes.
        if (const int r = Send(&dev->link, "#AOr\n")) return r;
        t1 = CLK_NowMs();
        rx = dev->link.rxBuf;
        res = std::strstr(rx, "AOrERR") ? 1 : std::strncmp(rx, "AOr", 3) != 0 ? 2 : 0;
        for (int k = 0; res == 0 && k < 4; ++k)
            if (!Has(rx, size_t(3 + 5 * k), char('A' + k)) || CCDD_FieldDecimal(rx + 4 + 5 * k, 4, &block[2 * k + 1]))
                res = 2;
    }
    // The time is the middle of the whole exchange, from the first request to the last reply
    // received. When the first reply is bad, the second command is not sent and t1 is still the
    // end of the first.
    DRV_PutTime(rec, (t0 + t1) / 2);
    DRV_PutStatus(rec, uint32_t(res));
    if (res == 0 && rec->val.blob.data && rec->val.blob.len >= sizeof block)
        std::memcpy(rec->val.blob.data, block, sizeof block);
    // The table is filled from the record, not from the block, so after a bad reply the caller
    // gets the last good values together with the error code.
    if (table && rec->val.blob.data && rec->val.blob.len >= sizeof block)
        std::memcpy(table, rec->val.blob.data, sizeof block);
    return res;
}

int MOLA_CmdAGw(DeviceContext* dev, const int32_t* table) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kAoTable) || !mp || !table) return ERROR_INVALID_HANDLE;
    if (const int g = IoGate(mp, true)) return g > 0 ? g : 0;
    char cmd[64];
    // The table is laid out as MOLA_CmdAGr returns it, so the even entries are the ratios sent
    // here and the odd ones the offsets sent below. Offsets carry a sign and at least three
    // digits: 5 goes out as "+005".
    std::snprintf(cmd, sizeof cmd, "#AGwA%dB%dC%dD%d\n", table[0], table[2], table[4], table[6]);
    int res = GroupWrite(dev, cmd, "AGw", {}, [](const char*) {});
    if (res) return res;
    std::snprintf(cmd, sizeof cmd, "#AOwA%+04dB%+04dC%+04dD%+04d\n", table[1], table[3], table[5], table[7]);
    res = GroupWrite(dev, cmd, "AOw", {}, [](const char*) {});
    // The replies are checked by their letters only, so it is the requested table that is stored,
    // and only after both halves were accepted. A refusal of the second half leaves the record
    // unchanged although the ratios have already been taken.
    ParamRecord* rec = &dev->params[kAoTable];
    if (res == 0 && rec->val.blob.data && rec->val.blob.len >= 8 * sizeof(int32_t))
        std::memcpy(rec->val.blob.data, table, 8 * sizeof(int32_t));
    return res;
}

// ---- Commands without a parameter -----------------------------------------------------------

namespace {

// A command whose reply only has to begin with the given letters.
int Plain(DeviceContext* dev, const char* request, const char* expect, double* stamp = nullptr) {
    const double t0 = CLK_NowMs();
    if (const int r = Send(&dev->link, request)) return r;
    const char* rx = dev->link.rxBuf;
    // The refusal is recognised by the first three letters alone. This matters where the expected
    // text is longer, as "TSwT": "TSwERR" is then reported as a refusal and not as an unexpected
    // reply. The stamp is set only on success, so it keeps the time of the last accepted command.
    if (std::strncmp(rx, expect, 3) == 0 && std::strncmp(rx + 3, "ERR", 3) == 0) return 1;
    if (std::strncmp(rx, expect, std::strlen(expect)) != 0) return 2;
    if (stamp) *stamp = (t0 + CLK_NowMs()) / 2;
    return 0;
}

}  // namespace

int MOLA_CmdZRw(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!dev || !mp) return ERROR_INVALID_HANDLE;
    return Plain(dev, "#ZRw\n", "ZRw", &mp->autozeroTime);
}

int MOLA_CmdGDw(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!dev || !mp) return ERROR_INVALID_HANDLE;
    return Plain(dev, "#GDw\n", "GDw", &mp->darkTime);
}

int MOLA_CmdSGw(DeviceContext* dev, int sound) {
    if (!dev) return ERROR_INVALID_HANDLE;
    char cmd[16];
    // The sound is forced into 1 to 3 instead of being refused: 0 and negative numbers send 1, and
    // 7 sends 3.
    std::snprintf(cmd, sizeof cmd, "#SGw%d\n", sound <= 0 ? 1 : sound > 3 ? 3 : sound);
    return Plain(dev, cmd, "SGw");
}

int MOLA_CmdHCw(DeviceContext* dev) { return dev ? Plain(dev, "#HCw\n", "HCw") : ERROR_INVALID_HANDLE; }
int MOLA_CmdBEw(DeviceContext* dev) { return dev ? Plain(dev, "#BEw\n", "BEw") : ERROR_INVALID_HANDLE; }
int MOLA_CmdTSw(DeviceContext* dev) { return dev ? Plain(dev, "#TSw\n", "TSwT") : ERROR_INVALID_HANDLE; }
int MOLA_CmdDRw(DeviceContext* dev) { return dev ? Plain(dev, "#DRw\n", "DRwT") : ERROR_INVALID_HANDLE; }

int MOLA_CmdHSw(DeviceContext* dev, int open) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return Plain(dev, open ? "#HSwT\n" : "#HSwF\n", "HSw");
}

int MOLA_Shutter(DeviceContext* dev, int open) {
    if (!dev || !dev->params) return ERROR_INVALID_HANDLE;
    // A model without a shutter answers 1 before anything is sent, so the MFw pair around the
    // command is never started for it.
    if (!MOLA_HasShutter(DRV_PeekWord(&dev->params[MOLA_P_BASE_MODEL]))) return 1;
    MOLA_CmdMFw(dev, 1);
    const int res = MOLA_CmdHSw(dev, open);
    // Sent whether or not the shutter command succeeded, so that the MFw state set to 1 above is
    // taken back on both paths. Only the result of the shutter command is returned.
    MOLA_CmdMFw(dev, 0);
    return res;
}

// ---- Scan read ----------------------------------------------------------------------------------

int MOLA_DecodeScanReply(const char* rx, uint32_t len, int kind, int lo, int hi, double* x, double* y, uint8_t* flags,
                         int* count) {
    // Needs no device, only the reply and the limits. The arrays must hold CCDD_SPECTRUM_POINTS
    // entries, the most that is accepted. All checks come before the first write, so a rejected
    // reply leaves arrays and count as they were.
    if (!rx || !x || !y || !flags || !count) return ERROR_INVALID_HANDLE;
    const char* letters = kind == 1 ? "SIr" : kind == 2 ? "SPr" : "SAr";
    if (len <= 34 || std::strncmp(rx, letters, 3) != 0 || rx[3] != 'X' || rx[7] != 'Y' || rx[11] != 'Z' ||
        rx[13] != ':')
        return 2;
    // The header numbers are hexadecimal. "SArX0BEY2D0Z6:" means 190 to 720 nm with six digits per
    // point: 531 points and 3186 data characters, so the closing colon stands at position 3200 and
    // the reply needs at least 3215 characters.
    const int first = int(UTL_ParseHexLenA(rx + 4, 3));
    const int last = int(UTL_ParseHexLenA(rx + 8, 3));
    const int width = int(UTL_ParseHexLenA(rx + 12, 1));
    // These limits keep the sizes below sound: the point count is at least 1 and fits the arrays,
    // and eight hex digits are the most that fit the 32-bit value of a point.
    if (lo > first || first > last || last > hi || width < 1 || width > 8 || last - first + 1 > CCDD_SPECTRUM_POINTS)
        return 2;
    const size_t data = size_t(width) * size_t(last - first + 1);
    if (len < 29 + data || rx[14 + data] != ':') return 2;
    // The sum runs over the characters of the data as sent, not over the numbers they spell, and
    // is compared modulo 2^24 with the six hex digits behind the second colon.
    uint32_t sum = 0;
    for (size_t i = 0; i < data; ++i) sum += static_cast<unsigned char>(rx[14 + i]);
    if ((sum & 0xFFFFFF) != UTL_ParseHexLenA(rx + 15 + data, 6)) return 2;
    const int n = last - first + 1;
    for (int i = 0; i < n; ++i) {
        const uint32_t v = UTL_ParseHexLenA(rx + 14 + size_t(i) * size_t(width), width);
        double value = v;
        uint8_t flag = 0;
        if (kind == 1) {
            // The low 15 bits are the value in hundredths and bit 15 is the flag: 0x83E8 gives
            // 10.00 with the flag set.
            value = (v & 0x7FFF) * 0.01;
            flag = uint8_t((v >> 15) & 1);
        } else if (kind == 0 && width > 4) {
            // Points wider than four digits carry 21 bits of magnitude in hundredths, the sign in
            // bit 21 and a two-bit flag above it. The sign is a bit of its own, not two's
            // complement: 0x2003E8 is 1000 with the sign set, so -10.00.
            value = (v & 0x1FFFFF) * 0.01 * ((v >> 21) & 1 ? -1 : 1);
            flag = uint8_t((v >> 22) & 3);
        } else if (kind == 0) {
            // The short form has the same order of parts in 16 bits: 13 bits of magnitude, the
            // sign in bit 13 and the flag in bits 14 and 15. It is not scaled. Kind 2 takes none
            // of these branches and keeps the raw number with flag 0.
            value = double(v & 0x1FFF) * ((v >> 13) & 1 ? -1 : 1);
            flag = uint8_t((v >> 14) & 3);
        }
        x[i] = first + i;
        y[i] = value;
        flags[i] = flag;
    }
    *count = n;
    return 0;
}


int MOLA_CmdScanRead(DeviceContext* dev, int* count, const double** x, const double** y, const uint8_t** flags) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kScanData) || !mp) return ERROR_INVALID_HANDLE;
    // Any wanted kind other than 1 or 2 is read as kind 0. The numbering has to match the
    // decoder's, which picks the expected letters from the same value.
    const int kind = mp->scanWanted == 1 ? 1 : mp->scanWanted == 2 ? 2 : 0;
    mp->scanKind = kind;
    const char* letters = kind == 1 ? "SIr" : kind == 2 ? "SPr" : "SAr";
    char cmd[8];
    std::snprintf(cmd, sizeof cmd, "#%s\n", letters);
    ParamRecord* rec = &dev->params[kScanData];
    CommLink* link = &dev->link;
    const uint32_t saved = link->timeout;
    // Raised for this one send and put back before the result is looked at, so an error path
    // cannot leave the long timeout behind.
    link->timeout = uint32_t(kScanTimeoutMs);
    const double t0 = CLK_NowMs();
    int res = Send(link, cmd);
    link->timeout = saved;
    DRV_PutTime(rec, (t0 + CLK_NowMs()) / 2);
    if (res == 0) {
        const char* rx = link->rxBuf;
        const size_t len = std::strlen(rx);
        if (len >= 6 && std::strncmp(rx + 3, "ERR", 3) == 0) {
            res = 1;
        } else {
            // Kind 2 is checked against 0 to 1023 instead of the model's wavelength limits.
            int lo = 0, hi = 1023;
            if (kind != 2) Limits(dev, &lo, &hi);
            int n = 0;
            res = MOLA_DecodeScanReply(rx, uint32_t(len), kind, lo, hi, mp->scanX, mp->scanY, mp->scanFlag, &n);
            // The decoder writes into the private arrays only for a good reply, so after a failure
            // the arrays and this count still describe the previous scan.
            if (res == 0) mp->scanCount = n;
            if (res == 2) COM_LogLine(link, 2, nullptr, 0, nullptr, 0, "scan_e2", -1);
        }
    }
    DRV_PutStatus(rec, uint32_t(res));
    // The caller receives pointers into the private block, not copies. The next good scan
    // overwrites them, and they are handed out on failure too, so the result code has to be
    // checked.
    if (count) *count = mp->scanCount;
    if (x) *x = mp->scanX;
    if (y) *y = mp->scanY;
    if (flags) *flags = mp->scanFlag;
    return res;
}

// ---- Memory blocks and the device's self-description ------------------------------------------

namespace {

// The 1-Wire check byte: polynomial 0x31 reflected, no final inversion.
uint8_t Crc8(const uint8_t* data, size_t n) {
    // The same loop both makes and checks a code: run over data followed by its own check byte, it
    // ends at 0. The decoder below relies on this.
    uint8_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int b = 0; b < 8; ++b) crc = crc & 1 ? uint8_t((crc >> 1) ^ 0x8C) : uint8_t(crc >> 1);
    }
    return crc;
}

}  // namespace

int MOLA_DecodeMemoryReply(const char* rx, uint32_t len, uint16_t block, uint8_t data[16]) {
    if (!rx || !data) return ERROR_INVALID_HANDLE;
    if (len >= 6 && std::strncmp(rx, "FMrERR", 6) == 0) return 1;
    char number[5];
    std::snprintf(number, sizeof number, "%04X", block);
    // The reply has to repeat the requested block number in four upper-case hex digits, so the
    // answer for another block is refused. Behind it come 34 hex digits: 16 data bytes and the
    // check byte.
    if (len < 7 + 34 || std::strncmp(rx, "FMr", 3) != 0 || std::strncmp(rx + 3, number, 4) != 0) return 2;
    // The two bytes of the block number are placed in front of the data because the check byte
    // covers them too. That makes 2 + 16 + 1 = 19 bytes, and the check over all of them must come
    // to 0.
    uint8_t bytes[19] = {uint8_t(block >> 8), uint8_t(block)};
    if (CCDD_HexToBytes(rx + 7, bytes + 2, 17) != 0) return 2;
    if (Crc8(bytes, sizeof bytes) != 0) return ERROR_CRC;
    std::memcpy(data, bytes + 2, 16);
    return 0;
}

// Replaces the content of the link's reply buffer, so a caller still working on an earlier reply
// needs its own copy. At most 16 bytes are copied, fewer if outLen is smaller, and with a null out
// the block is only read and checked.
int MOLA_CmdFMr(DeviceContext* dev, uint16_t block, uint8_t* out, uint32_t outLen) {
    if (!dev) return ERROR_INVALID_HANDLE;
    char cmd[16];
    std::snprintf(cmd, sizeof cmd, "#FMr%04X\n", block);
    if (const int r = Send(&dev->link, cmd)) return r;
    uint8_t data[16];
    const int res = MOLA_DecodeMemoryReply(dev->link.rxBuf, uint32_t(std::strlen(dev->link.rxBuf)), block, data);
    if (res == 0 && out) std::memcpy(out, data, outLen < 16 ? outLen : 16);
    return res;
}

namespace {

// The board's serial number and test date that the report leaves as dashes,
// from the detector's memory; the text keeps its length.
void CompleteBoardItems(DeviceContext* dev, std::string* text) {
    static constexpr char kSerial[] = "FG_BOARD_SERIAL_NUMBER:-----;";
    static constexpr char kDate[] = "FG_BOARD_TEST_DATE:----/--/--;";
    const size_t serialAt = text->find(kSerial);
    if (serialAt == std::string::npos) return;
    uint8_t b[16];
    if (MOLA_CmdFMr(dev, 0x7C0, b, 16) == 0) {
        // The serial number is stored low byte first and is at most 65535, so it fits the five
        // dashes. The dashes stay when it is 0 or when the block cannot be read, and the date is
        // tried in either case.
        const unsigned serial = unsigned(b[12]) | unsigned(b[13]) << 8;
        if (serial != 0) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%05u", serial % 100000);
            // 23 is the length of "FG_BOARD_SERIAL_NUMBER:", so just the five dashes behind it are
            // replaced. Positions found later stay valid because the text does not change its
            // length.
            text->replace(serialAt + 23, 5, digits, 5);
        }
    }
    const size_t dateAt = text->find(kDate);
    if (dateAt == std::string::npos || MOLA_CmdFMr(dev, 0x7C1, b, 16) != 0) return;
    // The year is stored low byte first: 0xE7 and 0x07 make 0x07E7, which is 2023. The range
    // checks catch blocks without a date and also keep the result at exactly ten characters.
    const unsigned year = unsigned(b[8]) | unsigned(b[9]) << 8, month = b[10], day = b[11];
    if (day < 1 || day > 31 || month < 1 || month > 12 || year < 2017 || year > 2999) return;
    char date[16];
    std::snprintf(date, sizeof date, "%04u/%02u/%02u", year, month, day);
    text->replace(dateAt + 19, 10, date, 10);
}

}  // namespace

int MOLA_CmdZIv(DeviceContext* dev) {
    constexpr int kZiv = 96;
    constexpr uint32_t kMaxChars = 10238;
    MolaPrivate* mp = MOLA_Private(dev);
    if (!Ready(dev, kZiv) || !mp) return ERROR_INVALID_HANDLE;
    // The list is emptied before the request, so after a failed or refused report it is empty and
    // does not show the entries of the previous one.
    auto* entries = static_cast<ItemList*>(mp->eventList);
    if (entries) LST_Clear(entries);
    CommLink* link = &dev->link;
    const uint32_t saved = link->timeout;
    link->timeout = uint32_t(kScanTimeoutMs);
    const double t0 = CLK_NowMs();
    const int r = Send(link, "#ZIv\n");
    link->timeout = saved;
    ParamRecord* rec = &dev->params[kZiv];
    DRV_PutTime(rec, (t0 + CLK_NowMs()) / 2);
    if (r) return r;
    const char* rx = link->rxBuf;
    const int res = std::strncmp(rx, "ZIvERR", 6) == 0 ? 1 : std::strncmp(rx, "ZIv", 3) != 0 ? 2 : 0;
    DRV_PutStatus(rec, uint32_t(res));
    if (res) return res;
    // The memory reads below reuse the reply buffer: work on a copy.
    std::string reply(rx);
    // The dashes are completed only when the record has room for at least one character and the
    // terminator. The list below is then parsed from the completed text, otherwise from the reply
    // as it came.
    if (rec->val.blob.data && rec->val.blob.len >= 2 * sizeof(wchar_t)) {
        CompleteBoardItems(dev, &reply);
        auto* text = static_cast<wchar_t*>(rec->val.blob.data);
        // One place is held back for the terminator, so the write of 0 behind the loop stays
        // inside the block. A longer report is cut in the record, while the list is still parsed
        // from the full text.
        const uint32_t cap = rec->val.blob.len / sizeof(wchar_t) - 1;
        uint32_t n = 0;
        for (; n < reply.size() && n < kMaxChars && n < cap; ++n) text[n] = wchar_t(static_cast<unsigned char>(reply[n]));
        text[n] = 0;
    }
    // Skips the three command letters, which the record's text keeps.
    if (entries) MOLA_ParseReportText(reply.c_str() + 3, entries);
    return 0;
}
