// Every command of the VIVO7000 with the reply it takes: settings read and
// written in the unit's fixed layouts, the stream switch with its drain, the
// actions, the calibration steps and their sequences, and the readouts of
// the configuration and calibration registers. All go through the
// streaming link's transaction with the link's reply time-out.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_stream.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/vivo7000.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// The pointer looks into the link's receive buffer and nothing is copied, so take what is needed
// out of a reply before the next transaction on the same link.
const char* Reply(DeviceContext* dev) { return dev->link.rxBuf; }

bool Starts(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// A refusal found anywhere in the reply (search) or only at its start
// (prefix): the letters and "ERR".
enum Refusal { SEARCH, PREFIX };
bool Refused(const char* reply, const char* code, Refusal where) {
    // Three letters, "ERR" and the terminator take seven of the eight bytes; the precision of 3
    // keeps a longer code from widening the pattern.
    char err[8];
    std::snprintf(err, sizeof err, "%.3sERR", code);
    return where == SEARCH ? std::strstr(reply, err) != nullptr : Starts(reply, err);
}

// A reply to a plain command: the letters and "ERR" 1, the letters 0,
// anything else 2.
int Echoed(const char* reply, const char* code, Refusal where) {
    // The refusal has to be tested first: "ZRwERR" also starts with "ZRw" and would otherwise
    // count as a good echo.
    if (Refused(reply, code, where)) return DRV_REFUSED;
    return Starts(reply, code) ? 0 : DRV_UNEXPECTED;
}

int Exact(const char* reply, const char* code, const char* whole) {
    if (Refused(reply, code, SEARCH)) return DRV_REFUSED;
    return std::strcmp(reply, whole) == 0 ? 0 : DRV_UNEXPECTED;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Letters at their places ("B" at 5, ...), a digit after the head and after
// each letter: a reply with another character there is out of its layout.
bool Layout(const char* reply, const char* head, const char* letters, size_t first) {
    // The head's own digit is checked last, and each letter of the list sits two places after the
    // one before. For head "CDrA", letters "BPTUV" and first 5, the reply "CDrA1B1P1T1U1V1" has B
    // at 5, V at 13 and its last digit at 14. The length guards every index, so a short reply
    // fails instead of being read past its end. Characters after the last pair are not looked at.
    const size_t n = std::strlen(reply);
    if (!Starts(reply, head)) return false;
    for (size_t i = 0; letters[i]; ++i) {
        const size_t at = first + 2 * i;
        if (at + 1 >= n || reply[at] != letters[i] || !IsDigit(reply[at + 1])) return false;
    }
    return n >= std::strlen(head) + 1 && IsDigit(reply[std::strlen(head)]);
}

// The time stored is the midpoint between t0, taken before the request, and now, so half the round
// trip falls on either side. Without withStatus the status argument is ignored and the records
// keep their earlier status; the read commands use that when the transaction itself failed.
void Stamp(DeviceContext* dev, const int* records, int count, double t0, int status, bool withStatus) {
    const double mid = (t0 + CLK_NowMs()) / 2;
    // The stream's reader stamps some of these records too: whole stores.
    for (int i = 0; i < count; ++i) {
        DRV_PutTime(&dev->params[records[i]], mid);
        if (withStatus) DRV_PutStatus(&dev->params[records[i]], static_cast<uint32_t>(status));
    }
}

uint32_t Digit(char c) { return static_cast<uint32_t>(c - '0'); }

// The count is checked along with the presence of the records, because the commands index the
// parameter array with fixed NVDM7 numbers and make no range check of their own.
bool Ready(DeviceContext* dev) { return DRV_HasParams(dev) && dev->paramCount >= NVDM7_PARAM_COUNT; }

// The sense is inverted: a '0' in the reply sets the channel's bit, with A at bit 0 up to V at bit
// 5. Bits 6 and 7 are set in every result. "CDrA0B1P0T1U1V1" gives 0xC0 + 0x01 + 0x04 = 0xC5. Call
// it only after Layout has accepted the reply, since the places are read unchecked.
uint32_t ChannelBits(const char* reply) {
    uint32_t bits = 0xC0;
    for (int i = 0; i < 6; ++i)
        if (reply[4 + 2 * i] < '1') bits |= 1u << i;
    return bits;
}

// The number of a register that fills [at, end): hexadecimal digits after
// "0x", else a decimal with '.', nothing in front of it; NaN for a field that
// is not all its number.
double Number(const char* at, const char* end) {
    if (end - at > 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        // The word is taken as a signed 32-bit number, so "0xFFFFFFFF" becomes -1 and not
        // 4294967295.
        uint32_t word = 0;
        if (DRV_ReadBareHex(at + 2, end, &word)) return std::nan("");
        return static_cast<double>(static_cast<int32_t>(word));
    }
    // A digit leads (behind a sign) and ends the number: ".5", "-.5" or "4."
    // are a number that lost a digit.
    const char* first = at < end && (*at == '+' || *at == '-') ? at + 1 : at;
    double v = 0;
    // The test for an empty field comes first, as end[-1] would otherwise be read in front of it.
    if (first >= end || !IsDigit(*first) || !IsDigit(end[-1]) || DRV_ReadReal(at, end, DRV_RealForm{}, &v))
        return std::nan("");
    return v;
}

}  // namespace

// ---- Settings ------------------------------------------------------------------------------------

int NVDM7_ReadChannels(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#CDr\n");
    const int rec[] = {NVDM7_CHANNELS};
    // When the transaction fails there is no reply to judge: only the time is stamped, and the
    // link's code goes back to the caller unchanged.
    if (r) {
        Stamp(dev, rec, 1, t0, r, false);
        return r;
    }
    const char* reply = Reply(dev);
    int result = DRV_UNEXPECTED;
    if (Refused(reply, "CDr", SEARCH)) result = DRV_REFUSED;
    else if (Layout(reply, "CDrA", "BPTUV", 5)) result = 0;
    // The value changes only after a reply in its layout; a refused or malformed one leaves the
    // last good value in place and shows in the status alone.
    if (result == 0) dev->params[NVDM7_CHANNELS].val.u = ChannelBits(reply);
    Stamp(dev, rec, 1, t0, result, true);
    return result;
}

// Bits 0 to 5 select the channels and go out inverted, matching ChannelBits: 0x05 is sent as
// "#CDwA0B1P0T1U1V1". Higher bits are ignored. The record is set from the unit's reply and not
// from the argument, so it holds what the unit reported, with bits 6 and 7 set.
int NVDM7_WriteChannels(DeviceContext* dev, uint32_t bits) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    auto d = [bits](int i) { return (bits >> i) & 1 ? '0' : '1'; };
    const int r = SLNK_Ask(dev, "#CDwA%cB%cP%cT%cU%cV%c\n", d(0), d(1), d(2), d(3), d(4), d(5));
    if (r) return r;
    const char* reply = Reply(dev);
    if (Refused(reply, "CDw", SEARCH)) return DRV_REFUSED;
    if (!Layout(reply, "CDwA", "BPTUV", 5)) return DRV_UNEXPECTED;
    dev->params[NVDM7_CHANNELS].val.u = ChannelBits(reply);
    return 0;
}

// Four digits must be in place, but just those behind X and Y are kept: "SFrS3X1Y2Z3" stores 1 as
// the conductivity rate and 2 as the pH rate.
int NVDM7_ReadRates(DeviceContext* dev) {
    if (!Ready(dev) || !NVDM7_State(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#SFr\n");
    const int rec[] = {NVDM7_COND_RATE, NVDM7_PH_RATE};
    if (r) {
        Stamp(dev, rec, 2, t0, r, false);
        return r;
    }
    const char* reply = Reply(dev);
    int result = DRV_UNEXPECTED;
    if (Refused(reply, "SFr", SEARCH)) result = DRV_REFUSED;
    else if (Layout(reply, "SFrS", "XYZ", 5)) result = 0;
    if (result == 0) {
        dev->params[NVDM7_COND_RATE].val.u = Digit(reply[6]);
        dev->params[NVDM7_PH_RATE].val.u = Digit(reply[8]);
    }
    Stamp(dev, rec, 2, t0, result, true);
    return result;
}

// The rates come from the state's rateIndex, which the caller sets beforehand; S and Z go out as a
// fixed 3. Each index becomes a single character, so it must lie in 0 to 9. A failed transaction
// ends the call early; after that the result is the one of the stream switch.
int NVDM7_WriteRates(DeviceContext* dev) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    const int r = SLNK_Ask(dev, "#SFwS%cX%cY%cZ%c\n", '3', static_cast<char>('0' + s->rateIndex[0]),
                      static_cast<char>('0' + s->rateIndex[1]), '3');
    if (r) return r;
    const char* reply = Reply(dev);
    if (!Refused(reply, "SFw", PREFIX) && Layout(reply, "SFwS", "XYZ", 5)) {
        dev->params[NVDM7_COND_RATE].val.u = Digit(reply[6]);
        dev->params[NVDM7_PH_RATE].val.u = Digit(reply[8]);
    }
    // The streams follow the new rates whatever the unit answered.
    return NVDM7_SwitchStreams(dev, s->streamMask);
}

int NVDM7_ReadTimeConstants(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#TCr\n");
    const int rec[] = {NVDM7_TC_A, NVDM7_TC_B, NVDM7_TC_PH};
    if (r) {
        Stamp(dev, rec, 3, t0, r, false);
        return r;
    }
    const char* reply = Reply(dev);
    int result = DRV_UNEXPECTED;
    if (Refused(reply, "TCr", SEARCH)) result = DRV_REFUSED;
    else if (Layout(reply, "TCrA", "BP", 5)) result = 0;
    // The digits stand at 4, 6 and 8, in the order of the record list: "TCrA2B3P1" stores 2, 3 and
    // 1.
    if (result == 0)
        for (int i = 0; i < 3; ++i) dev->params[rec[i]].val.u = Digit(reply[4 + 2 * i]);
    Stamp(dev, rec, 3, t0, result, true);
    return result;
}

// The three indices are taken from the state's tcIndex and must be 0 to 9, as each is sent as one
// character. The records follow the digits the unit echoes, so they stay as they were when the
// reply is refused or out of layout.
int NVDM7_WriteTimeConstants(DeviceContext* dev) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    const int r = SLNK_Ask(dev, "#TCwA%cB%cP%c\n", static_cast<char>('0' + s->tcIndex[0]),
                      static_cast<char>('0' + s->tcIndex[1]), static_cast<char>('0' + s->tcIndex[2]));
    if (r) return r;
    const char* reply = Reply(dev);
    if (Refused(reply, "TCw", PREFIX)) return DRV_REFUSED;
    if (!Layout(reply, "TCwA", "BP", 5)) return DRV_UNEXPECTED;
    const int rec[] = {NVDM7_TC_A, NVDM7_TC_B, NVDM7_TC_PH};
    for (int i = 0; i < 3; ++i) dev->params[rec[i]].val.u = Digit(reply[4 + 2 * i]);
    return 0;
}

namespace {

// The layout of a compensation reply: echo, 'T' at 3, three characters,
// 'C' at 7, five characters.
int TempCompReply(const char* reply, const char* code, double* reference, double* coefficient) {
    if (!Starts(reply, code)) return DRV_UNEXPECTED;
    if (Starts(reply + 3, "ERR")) return DRV_REFUSED;
    // Thirteen is the end of the last field, 8 + 5. "RArT250C+0020" fills it exactly and gives a
    // reference of 25.0 and a coefficient of 0.020.
    if (std::strlen(reply) < 13 || reply[3] != 'T' || reply[7] != 'C') return DRV_UNEXPECTED;
    // Each number fills its field: three characters, then five (a sign).
    int32_t tenths = 0, thousandths = 0;
    // Both numbers are read before either output is written, so a bad second field cannot leave
    // the caller with half a pair.
    if (DOL_ReadInteger(reply + 4, reply + 7, &tenths) || DOL_ReadInteger(reply + 8, reply + 13, &thousandths))
        return DRV_UNEXPECTED;
    *reference = tenths * 0.1;
    *coefficient = thousandths * 0.001;
    return 0;
}

}  // namespace

int NVDM7_ReadTempComp(DeviceContext* dev, uint32_t channel) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    if (channel > 1) return ERROR_INVALID_PARAMETER;
    const char* code = channel ? "RBr" : "RAr";
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#%s\n", code);
    // The order matters: the reference record comes first and the coefficient second, as the
    // stores below rely on it.
    const int rec[] = {channel ? NVDM7_TREF_B : NVDM7_TREF_A, channel ? NVDM7_TCOEF_B : NVDM7_TCOEF_A};
    if (r) {
        Stamp(dev, rec, 2, t0, r, false);
        return r;
    }
    double reference = 0, coefficient = 0;
    const int result = TempCompReply(Reply(dev), code, &reference, &coefficient);
    if (result == 0) {
        dev->params[rec[0]].val.d = reference;
        dev->params[rec[1]].val.d = coefficient;
    }
    Stamp(dev, rec, 2, t0, result, true);
    return result;
}

// The state holds the pairs as reference A, coefficient A, reference B, coefficient B. New values
// are kept there before anything is sent and stay even if the unit refuses them; with null values
// the pair already held is sent again.
int NVDM7_WriteTempComp(DeviceContext* dev, uint32_t channel, const double* values) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    if (channel > 1) return ERROR_INVALID_PARAMETER;
    if (values) {
        s->tempComp[2 * channel] = values[0];
        s->tempComp[2 * channel + 1] = values[1];
    }
    const char* code = channel ? "RBw" : "RAw";
    // Half away from zero: 20.04 goes as 200, -0.0005 as -0001.
    const long reference = std::lround(s->tempComp[2 * channel] * 10);
    const long coefficient = std::lround(s->tempComp[2 * channel + 1] * 1000);
    // The widths are minimums and do not cut. A reference above 999 tenths, or a coefficient
    // beyond 9999 thousandths either way, makes its field longer than the fixed layout. 25.0 and
    // 0.02 go to channel A as "#RAwT250C+0020".
    const int r = SLNK_Ask(dev, "#%sT%03ldC%+05ld\n", code, reference, coefficient);
    if (r) return r;
    double ref = 0, coef = 0;
    const int result = TempCompReply(Reply(dev), code, &ref, &coef);
    if (result == 0) {
        dev->params[channel ? NVDM7_TREF_B : NVDM7_TREF_A].val.d = ref;
        dev->params[channel ? NVDM7_TCOEF_B : NVDM7_TCOEF_A].val.d = coef;
    }
    return result;
}

int NVDM7_ReadTimes(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#RTr\n");
    const int rec[] = {NVDM7_RUN_TIME, NVDM7_DEVICE_TIME};
    if (r) {
        Stamp(dev, rec, 2, t0, r, false);
        return r;
    }
    const char* reply = Reply(dev);
    int result = DRV_UNEXPECTED;
    if (Refused(reply, "RTr", PREFIX)) result = DRV_REFUSED;
    else if (Starts(reply, "RTrR") && std::strlen(reply) >= 21 && reply[12] == 'G') result = 0;
    uint32_t runWord = 0, deviceWord = 0;
    // Eight hexadecimal digits stand at 4 and eight more at 13, with the 'G' between them at 12.
    // Both are read before either record is touched, so a fault in the second leaves both values
    // as they were.
    if (result == 0 && (DRV_ReadBareHex(reply + 4, reply + 12, &runWord) || DRV_ReadBareHex(reply + 13, reply + 21, &deviceWord)))
        result = DRV_UNEXPECTED;
    if (result == 0) {
        const auto run = static_cast<int32_t>(runWord);
        const auto device = static_cast<int32_t>(deviceWord);
        // The word is signed and divided by 3600: "00000E10" is 3600 and is stored as 1.0.
        DRV_PutReading(&dev->params[NVDM7_RUN_TIME], run / 3600.0, (t0 + CLK_NowMs()) / 2);
        DRV_PutReading(&dev->params[NVDM7_DEVICE_TIME], device / 3600.0, (t0 + CLK_NowMs()) / 2);
    }
    Stamp(dev, rec, 2, t0, result, true);
    return result;
}

// Bits 0 to 3 of the mask switch S, X, Y and Z, each sent as a flag and a four-digit hexadecimal
// word. Mask 6 goes out as "#MSwS00000X100F6Y10009Z00000". The mask is remembered before the
// request, even if that then fails, and NVDM7_WriteRates sends it again after a change of rates.
int NVDM7_SwitchStreams(DeviceContext* dev, uint32_t mask) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    s->streamMask = mask;
    const int r = SLNK_Ask(dev, "#MSwS%u%04XX%u%04XY%u%04XZ%u%04X\n", mask & 1, 0u, (mask >> 1) & 1, 0xF6u,
                      (mask >> 2) & 1, 0x09u, (mask >> 3) & 1, 0u);
    if (r) return r;
    // The reply is judged before the drain, which works on the same link and so must not come
    // between the answer and its check.
    const int result = Echoed(Reply(dev), "MSw", PREFIX);
    if (mask == 0) SLNK_DrainAfterSwitchOff(&dev->link);
    return result;
}

// ---- Actions -------------------------------------------------------------------------------------

int NVDM7_Autozero(DeviceContext* dev) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const double t0 = CLK_NowMs();
    const int r = SLNK_Ask(dev, "#ZRw\n");
    if (r) return r;
    const int result = Echoed(Reply(dev), "ZRw", PREFIX);
    // The time is kept only for an autozero the unit accepted. The state is optional here: without
    // it the command still runs and just the time is lost.
    if (result == 0 && s) s->autozeroTime = (t0 + CLK_NowMs()) / 2;
    return result;
}

int NVDM7_Beep(DeviceContext* dev, int n) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // The count is held to 1 to 3: 0 or -5 gives one beep, 7 gives three.
    const int beeps = n <= 0 ? 1 : n > 3 ? 3 : n;
    const int r = SLNK_Ask(dev, "#SGw%d\n", beeps);
    return r ? r : Echoed(Reply(dev), "SGw", PREFIX);
}

int NVDM7_KeepRemote(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const int r = SLNK_Ask(dev, "#HCw\n");
    return r ? r : Echoed(Reply(dev), "HCw", PREFIX);
}

int NVDM7_StopErrorSound(DeviceContext* dev) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const int r = SLNK_Ask(dev, "#BEw\n");
    return r ? r : Echoed(Reply(dev), "BEw", PREFIX);
}

int NVDM7_SetTimeoutOff(DeviceContext* dev, bool off) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const int r = SLNK_Ask(dev, "#DHw%c\n", off ? 'T' : 'F');
    return r ? r : Echoed(Reply(dev), "DHw", PREFIX);
}

// The result 0 means that the unit answered with a valid mode, and *state tells which one it
// reported. On failure *state is left alone, so a caller who reads it must check the result first.
int NVDM7_WriteCalibMode(DeviceContext* dev, bool on, int* state) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const int r = SLNK_Ask(dev, "#MCw%c\n", on ? 'T' : 'F');
    if (r) return r;
    const char* reply = Reply(dev);
    if (Refused(reply, "MCw", SEARCH)) return DRV_REFUSED;
    if (std::strcmp(reply, "MCwT") == 0 || std::strcmp(reply, "MCwF") == 0) {
        if (state) *state = reply[3] == 'T' ? 1 : 0;
        return 0;
    }
    return DRV_UNEXPECTED;
}

// Only the low four bits of the step count. Steps 0 and 1 carry the setpoint of channel A or B
// from the parameter records in thousandths, six digits wide: 111.8 on A goes as "#CCwL0R111800".
// Steps 4 to 8, 10 and 11 go without a value, the last two as the hexadecimal digits A and B. Any
// other step is refused here and nothing is sent.
int NVDM7_WriteCondCalib(DeviceContext* dev, uint32_t step) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t l = step & 0xF;
    int r;
    if (l <= 1) {
        const double setpoint = dev->params[l ? NVDM7_SETPOINT_B : NVDM7_SETPOINT_A].val.d;
        r = SLNK_Ask(dev, "#CCwL%XR%06ld\n", l, std::lround(setpoint * 1000));
    } else if ((l >= 4 && l <= 8) || l == 10 || l == 11) {
        r = SLNK_Ask(dev, "#CCwL%X\n", l);
    } else {
        return DRV_REFUSED;
    }
    return r ? r : Exact(Reply(dev), "CCw", "CCwT");
}

// This is built like the conductivity step, but the setpoint goes in hundredths with four digits:
// 4.01 for the first point is "#PCwL0P0401". Besides 0 and 1, just steps 8 and 10 are sent.
int NVDM7_WritePhCalib(DeviceContext* dev, uint32_t step) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t l = step & 0xF;
    int r;
    if (l <= 1) {
        const double setpoint = dev->params[l ? NVDM7_SETPOINT_P2 : NVDM7_SETPOINT_P1].val.d;
        r = SLNK_Ask(dev, "#PCwL%XP%04ld\n", l, std::lround(setpoint * 100));
    } else if (l == 8 || l == 10) {
        r = SLNK_Ask(dev, "#PCwL%X\n", l);
    } else {
        return DRV_REFUSED;
    }
    return r ? r : Exact(Reply(dev), "PCw", "PCwT");
}

namespace {

// Calibration mode on (a second try when the first fails), the main step,
// on success the store (step 8, once more on failure), mode off whatever
// happened. The main step's failure, or the store's last result.
int CalibrationSequence(DeviceContext* dev, int (*write)(DeviceContext*, uint32_t), uint32_t step,
                        bool statusOnFailure) {
    // The result of the second try is not looked at: the main step is sent either way, and its own
    // reply decides how the sequence goes on.
    if (NVDM7_WriteCalibMode(dev, true, nullptr) != 0) NVDM7_WriteCalibMode(dev, true, nullptr);
    int result = write(dev, step);
    if (result != 0) {
        // The status is asked for while the sequence is still ahead of switching the mode off. Its
        // own result is dropped, so the caller gets the main step's failure.
        if (statusOnFailure) NVDM7_RequestStatus(dev, 1, nullptr, nullptr);
    } else {
        // Both write functions accept step 8, which lets one sequence serve conductivity and pH.
        result = write(dev, 8);
        if (result != 0) result = write(dev, 8);
    }
    NVDM7_WriteCalibMode(dev, false, nullptr);
    return result;
}

}  // namespace

// Any channel but 0 means B. This is the one sequence that requests the unit's status when the
// main step fails.
int NVDM7_CalibrateCond(DeviceContext* dev, int channel) {
    return CalibrationSequence(dev, NVDM7_WriteCondCalib, channel ? 1 : 0, true);
}
// Steps 10 and 11 carry no setpoint, so the setpoint records play no part here.
int NVDM7_CalibrateCondDefault(DeviceContext* dev, int channel) {
    return CalibrationSequence(dev, NVDM7_WriteCondCalib, channel ? 11 : 10, false);
}
int NVDM7_CalibratePh(DeviceContext* dev, int point) {
    return CalibrationSequence(dev, NVDM7_WritePhCalib, point ? 1 : 0, false);
}
int NVDM7_CalibratePhDefault(DeviceContext* dev) { return CalibrationSequence(dev, NVDM7_WritePhCalib, 10, false); }

// ---- Register readouts ---------------------------------------------------------------------------

int NVDM7_ParseRegister(const char* text, const char* key, double* value, double* min, double* max) {
    if (!text || !key) return ERROR_INVALID_DATA;
    // An entry has the form key, value, '[', minimum, '_', maximum, an optional ']' and ';'.
    // "RC_CELL_CSTA:100.5[1.5_200.5];" gives 100.5 with the limits 1.5 and 200.5. The key is
    // passed with its colon, as the value is read from directly behind it.
    const char* at = std::strstr(text, key);
    if (!at) return ERROR_INVALID_DATA;
    at += std::strlen(key);
    const char* end = std::strchr(at, ';');
    if (!end) return ERROR_INVALID_DATA;
    // The searches stop at this entry's ';', so an entry without limits fails instead of borrowing
    // the bracket of the next one.
    const char* open = static_cast<const char*>(std::memchr(at, '[', static_cast<size_t>(end - at)));
    if (!open) return ERROR_INVALID_DATA;
    const char* sep = static_cast<const char*>(std::memchr(open, '_', static_cast<size_t>(end - open)));
    if (!sep) return ERROR_INVALID_DATA;
    // The maximum ends at the ';', or at a ']' closing the limits in front of it.
    const char* close = end > sep + 1 && end[-1] == ']' ? end - 1 : end;
    const double v = Number(at, open), lo = Number(open + 1, sep), hi = Number(sep + 1, close);
    // Limits out of order, or any of the three no number: the setpoints'
    // ranges are made from them.
    if (!(lo <= hi) || std::isnan(v)) return ERROR_INVALID_DATA;
    // The outputs are written only once all three numbers have passed, and each may be null. A
    // failed call therefore leaves the caller's values whole, which NVDM7_ParseCalibration needs
    // to keep its defaults.
    if (value) *value = v;
    if (min) *min = lo;
    if (max) *max = hi;
    return 0;
}

long NVDM7_ParseIntAfter(const char* text, const char* key, long fallback) {
    if (!text || !key) return fallback;
    const char* at = std::strstr(text, key);
    if (!at) return fallback;
    at += std::strlen(key);
    // The integer fills the entry up to its ';' (or the text's end); an entry
    // that is not all its number counts as missing.
    const char* end = std::strchr(at, ';');
    if (!end) end = at + std::strlen(at);
    if (end - at > 2 && at[0] == '0' && (at[1] == 'x' || at[1] == 'X')) {
        uint32_t word = 0;
        return DRV_ReadBareHex(at + 2, end, &word) ? fallback : static_cast<long>(word);
    }
    int32_t n = 0;
    return DOL_ReadInteger(at, end, &n) ? fallback : n;
}

// These values are the base that NVDM7_ParseCalibration writes over, so each register missing from
// the unit's text keeps its default. The record is cleared first; slopePercent stays 0 until the
// parse works it out.
void NVDM7_DefaultCalibration(NVDM7CalibRecord* c) {
    *c = {};
    for (int i = 0; i < 2; ++i) {
        c->cellConst[i] = 100;
        c->cellConstLim[i][0] = 1;
        c->cellConstLim[i][1] = 200;
        c->condValue[i] = 111.8;
        c->condValueLim[i][0] = 1;
        c->condValueLim[i][1] = 200;
        c->phValueLim[i][0] = 1;
        c->phValueLim[i][1] = 13;
    }
    c->phValue[0] = 4.01;
    c->phValue[1] = 9.21;
    // The two voltages agree with the pH values and the slope: (-150.7436 - 156.8884) / (9.21 -
    // 4.01) = -59.16. A change to one of these defaults needs the others to follow.
    c->phVoltage[0] = 156.8884;
    c->phVoltage[1] = -150.74360000000004;
    c->slope = -59.16;
    c->slopeLim[0] = -80;
    c->slopeLim[1] = -40;
    c->offset = 0;
    c->offsetLim[0] = -90;
    c->offsetLim[1] = 90;
}

// The record must already hold usable values, since entries that are missing or malformed are
// passed over without an error. The text must not be null, as the voltage search uses it directly.
void NVDM7_ParseCalibration(const char* text, NVDM7CalibRecord* c) {
    struct Register {
        const char* key;
        double* value;
        double* limits;
    };
    const Register registers[] = {
        {"RC_CELL_CSTA:", &c->cellConst[0], c->cellConstLim[0]},
        {"RC_CELL_CSTB:", &c->cellConst[1], c->cellConstLim[1]},
        {"RC_CD_CVALA:", &c->condValue[0], c->condValueLim[0]},
        {"RC_CD_CVALB:", &c->condValue[1], c->condValueLim[1]},
        {"RC_PH_CVAL1:", &c->phValue[0], c->phValueLim[0]},
        {"RC_PH_CVAL2:", &c->phValue[1], c->phValueLim[1]},
        {"RC_PHE_SLOPE:", &c->slope, c->slopeLim},
        {"RC_PHE_OFFSET:", &c->offset, c->offsetLim},
    };
    // The result is ignored on purpose of the fallback: a failed register changes neither its
    // value nor its limits.
    for (const Register& r : registers) NVDM7_ParseRegister(text, r.key, r.value, &r.limits[0], &r.limits[1]);
    const char* const points[] = {"RC_PH_VP1:", "RC_PH_VP2:"};
    for (int i = 0; i < 2; ++i)
        if (const char* at = std::strstr(text, points[i])) {
            // The one number up to the entry's ';' (or the text's end).
            at += std::strlen(points[i]);
            const char* end = std::strchr(at, ';');
            const double v = Number(at, end ? end : at + std::strlen(at));
            if (!std::isnan(v)) c->phVoltage[i] = v;  // else the default stays
        }
    // This has to follow the registers, as it is worked out from the slope now in the record, read
    // or default. A slope of -53.244 gives 90 percent, and the default of -59.16 gives 100.
    c->slopePercent = UTL_RoundDecimals(c->slope / -59.16 * 100, 2);
}

namespace {

// "#ZIv%02d" and the check of its echo: 0 with *text after the echo.
int ReadPart(DeviceContext* dev, int part, const char** text) {
    const int r = SLNK_Ask(dev, "#ZIv%02d\n", part);
    if (r) return r;
    const char* reply = Reply(dev);
    if (std::strstr(reply, "ZIvERR")) return DRV_REFUSED;
    char echo[8];
    std::snprintf(echo, sizeof echo, "ZIv%02d", part);
    // The echo must carry the same two-digit part number, so the answer to another part is not
    // taken for this one. The text handed out starts behind these five characters, still inside
    // the receive buffer, and must be parsed before the next request.
    if (!Starts(reply, echo)) return DRV_UNEXPECTED;
    *text = reply + 5;
    return 0;
}

}  // namespace

int NVDM7_ReadConfiguration(DeviceContext* dev, uint32_t* out) {
    NVDM7State* s = NVDM7_State(dev);
    // The state is needed only as the destination when no output is given; a caller's own array
    // must have room for eight words.
    if (!Ready(dev) || (!out && !s)) return ERROR_INVALID_HANDLE;
    const char* text = nullptr;
    const int r = ReadPart(dev, 1, &text);
    if (r) return r;
    static const char* const keys[8] = {"RF_CDA_INSTALLED:", "RF_CDB_INSTALLED:", "RF_PHP_INSTALLED:",
                                        "RF_TPA_INSTALLED:", "RF_TPB_INSTALLED:", "RF_TPP_INSTALLED:",
                                        "RF_ETHM_ALLOWED:",  "RF_ETHM_CONNECTED:"};
    uint32_t* words = out ? out : s->installed;
    // A missing or malformed entry counts as 1 for the six INSTALLED keys and as 0 for the two
    // ETHM keys, so the order of the key list decides the fallback.
    for (int i = 0; i < 8; ++i) words[i] = static_cast<uint32_t>(NVDM7_ParseIntAfter(text, keys[i], i < 6 ? 1 : 0));
    return 0;
}

int NVDM7_ReadCalibration(DeviceContext* dev, NVDM7CalibRecord* out) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    const char* text = nullptr;
    const int r = ReadPart(dev, 4, &text);
    if (r) return r;
    // The record is built in a local copy and assigned whole, so a failed readout leaves the
    // earlier one untouched. By default it goes to calibrationRead, while
    // NVDM7_ApplySetpointLimits works from calibration; reading alone does not move the setpoint
    // ranges.
    NVDM7CalibRecord calib;
    NVDM7_DefaultCalibration(&calib);
    NVDM7_ParseCalibration(text, &calib);
    *(out ? out : &s->calibrationRead) = calib;
    return 0;
}

int NVDM7_ApplySetpointLimits(DeviceContext* dev) {
    NVDM7State* s = NVDM7_State(dev);
    if (!Ready(dev) || !s) return ERROR_INVALID_HANDLE;
    const NVDM7CalibRecord& c = s->calibration;
    // The two lists run in parallel, conductivity A and B and then pH points 1 and 2, and must be
    // kept in the same order.
    const double* limits[] = {c.condValueLim[0], c.condValueLim[1], c.phValueLim[0], c.phValueLim[1]};
    const int records[] = {NVDM7_SETPOINT_A, NVDM7_SETPOINT_B, NVDM7_SETPOINT_P1, NVDM7_SETPOINT_P2};
    for (int i = 0; i < 4; ++i) {
        // Only the range changes. A setpoint already stored is not moved, even if it now lies
        // outside its new limits, and nothing is sent to the unit.
        dev->params[records[i]].min.d = limits[i][0];
        dev->params[records[i]].max.d = limits[i][1];
    }
    return 0;
}
