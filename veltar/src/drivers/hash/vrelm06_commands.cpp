/*
 * Turns the detectors' reads, settings and actions into short text commands and their replies into
 * numbers. A command is "#", two letters, a form letter and a line feed, and the reply repeats the
 * three letters, so the parsers get the command itself from its second character on as the code to
 * expect. Reads store their results in the device's parameter records, whose numbers come from a
 * Vrelm06Layout, so that one body serves several variants. The answer is 0 for success,
 * DRV_REFUSED for the unit's error form and DRV_UNEXPECTED for other replies.
 */
#include "drivers/hash/vrelm06_commands.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "foundation/numbers.h"
#include "platform/core/winerror.h"

namespace {

// The character at offset i, NUL past the end (never read beyond it).
char At(const char* reply, size_t length, size_t i) { return i < length ? reply[i] : '\0'; }

// The number that fills the field of width characters at offset i (a sign
// and digits, DOL_ReadInteger): the unit puts the flag digit right behind a
// value field, so the field ends at its width, and a field cut short or
// garbled is no number. 0, or 2.
int FieldNumber(const char* reply, size_t length, size_t i, int width, long long* out) {
    // Tested before the pointers are formed: without it, a short reply would make reply + i +
    // width point beyond the text.
    if (i + static_cast<size_t>(width) > length) return DRV_UNEXPECTED;
    int32_t n = 0;
    if (DOL_ReadInteger(reply + i, reply + i + width, &n)) return DRV_UNEXPECTED;
    *out = n;
    return 0;
}

bool Begins(const char* reply, const char* text) { return std::strncmp(reply, text, std::strlen(text)) == 0; }

// The error form: the code and "ERR" at the start, or (anywhere) anywhere.
bool Refused(const char* reply, const char* code, bool anywhere) {
    // Three characters are taken because code is usually the rest of a command: "ABr\n" must give
    // "ABrERR", without the line feed. The code must have at least three characters.
    const std::string form = std::string(code, 3) + "ERR";
    return anywhere ? std::strstr(reply, form.c_str()) != nullptr : Begins(reply, form.c_str());
}

// The error form is tested first because it begins with the code as well; in the other order
// "ABrERR" would pass as a good reply.
int Classify(const char* reply, const char* code, bool anywhere = false) {
    if (!reply) return DRV_UNEXPECTED;
    if (Refused(reply, code, anywhere)) return DRV_REFUSED;
    return std::strncmp(reply, code, 3) == 0 ? 0 : DRV_UNEXPECTED;
}

// Also turns down records that a layout marks with a negative number, so commands for something a
// variant lacks end before the array is touched.
bool Has(const DeviceContext* dev, int index) { return DRV_HasParams(dev) && index >= 0 && index < dev->paramCount; }

// Stores the over-range bits of a read into "t_edat".
void PutFlags(DeviceContext* dev, const Vrelm06Layout& l, const uint32_t* bits, int count, uint32_t flags) {
    if (!Has(dev, l.edat)) return;
    uint32_t& word = dev->params[l.edat].val.u;
    // Bit i of flags decides about bits[i], and the rest of the word is kept. With bits 0x1 for
    // absorbance and 0x2 for intensity, a word of 0x2 becomes 0x3 when absorbance is over range,
    // and 0x1 after the next clean intensity read.
    for (int i = 0; i < count; ++i) word = (flags & (1u << i)) ? (word | bits[i]) : (word & ~bits[i]);
}

// The read of a reply with values (and flags): records filled as HSH_ReadRecords does.
int ReadValues(DeviceContext* dev, const Vrelm06Layout& l, const char* command, const int* records, int count,
               int width, bool withFlag, double scale, const uint32_t* bits, int mode, double* value, double* time) {
    // All records are checked before the exchange, so the unit is not asked for values that have
    // no place to go.
    for (int i = 0; i < count; ++i)
        if (!Has(dev, records[i])) return ERROR_INVALID_HANDLE;
    uint32_t flags = 0;
    // With two channels the unit puts A or B in front of each field; a single field comes without
    // a letter.
    const bool lettered = count == 2;
    const HashRead read{command, records, count, [&](const char* reply, double* values) {
                            return VRL_ParseValues(reply, command + 1, count, lettered, width, withFlag, scale,
                                                   values, &flags);
                        }};
    const int r = HSH_ReadRecords(dev, read, mode, value, time);
    // The marks change only after a good read in mode 1; a failed one leaves the last known state.
    // Reads without a flag skip this, which allows the wavelength read to pass null for bits.
    if (mode == 1 && r == 0 && withFlag) PutFlags(dev, l, bits, count, flags);
    return mode == 1 ? r : 0;
}

// The form for one record. The parser receives the command without its "#" as the code, which is
// why VRL_ParseSetting can serve several commands.
int ReadOne(DeviceContext* dev, int index, const char* command, int mode, double* value, double* time,
            int (*parse)(const char*, const char*, double*)) {
    if (!Has(dev, index)) return ERROR_INVALID_HANDLE;
    const HashRead read{command, &index, 1,
                        [&](const char* reply, double* values) { return parse(reply, command + 1, values); }};
    const int r = HSH_ReadRecords(dev, read, mode, value, time);
    return mode == 1 ? r : 0;
}

// These two adapters drop the code, since the parsers behind them know their own, and so give them
// the signature ReadOne expects.
int ParseLampCode(const char* reply, const char*, double* v) { return VRL_ParseLamp(reply, v); }
int ParseStatusCode(const char* reply, const char*, double* v) { return VRL_ParseStatus(reply, v); }

// A write whose reply echoes the new setting into record index.
int WriteSetting(DeviceContext* dev, int index, const char* command) {
    if (!Has(dev, index)) return ERROR_INVALID_HANDLE;
    const int r = HSH_Exchange(dev, command);
    if (r) return r;
    double v = 0;
    const int c = VRL_ParseSetting(dev->link.rxText, command + 1, &v);
    // The record takes the value the unit echoed, not the one that was requested, so it shows what
    // the unit really set. On an error it keeps its old value.
    if (c == 0) DRV_StoreValue(&dev->params[index], v);
    return c;
}

// For commands whose reply carries no value. No record is changed, so the effect of a lamp command
// shows up only at the next lamp read.
int Plain(DeviceContext* dev, const char* command) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = HSH_Exchange(dev, command);
    return r ? r : VRL_ParsePlain(dev->link.rxText, command + 1);
}

}  // namespace

// ---- Replies ---------------------------------------------------------------------------------------

int VRL_ParseValues(const char* reply, const char* code, int count, bool lettered, int width, bool withFlag,
                    double scale, double* values, uint32_t* flags) {
    const int c = Classify(reply, code);
    if (c) return c;
    const size_t length = std::strlen(reply);
    // The distance from one channel's field to the next. For the dual absorbance it is 1 + 8 + 1 =
    // 10: in "ABrA000012340B-00000560" A stands at 3 and B at 13, which gives 12.34 and -0.56 at
    // scale 0.01, both with flag 0.
    const size_t stride = (lettered ? 1 : 0) + static_cast<size_t>(width) + (withFlag ? 1 : 0);
    // Values are collected here and handed over at the end, so a reply that is good for A and
    // garbled for B changes neither.
    double read[2] = {};
    uint32_t bits = 0;
    for (int i = 0; i < count && i < 2; ++i) {
        size_t at = 3 + stride * static_cast<size_t>(i);
        if (lettered && At(reply, length, at++) != static_cast<char>('A' + i)) return DRV_UNEXPECTED;
        long long n = 0;
        if (FieldNumber(reply, length, at, width, &n)) return DRV_UNEXPECTED;
        // The flag too: a reply that ends before it lost a byte in front.
        if (withFlag && at + static_cast<size_t>(width) >= length) return DRV_UNEXPECTED;
        read[i] = static_cast<double>(n) * scale;
        // Any flag character but '0' counts as over range. The length test above matters here,
        // because At gives NUL past the end and that would count too.
        if (withFlag && At(reply, length, at + static_cast<size_t>(width)) != '0') bits |= 1u << i;
    }
    for (int i = 0; i < count && i < 2; ++i) values[i] = read[i];
    if (flags) *flags = bits;
    return 0;
}

// The hours come in hundredths: "LLrL0AH12345" means 10 lamps and 123.45 h. Both outputs are
// written only when both numbers could be read.
int VRL_ParseLamps(const char* reply, double* lamps, double* hours) {
    const int c = Classify(reply, "LLr");
    if (c) return c;
    const size_t length = std::strlen(reply);
    if (At(reply, length, 3) != 'L' || At(reply, length, 6) != 'H') return DRV_UNEXPECTED;
    // Two hexadecimal digits of lamps, then the hours to the end.
    int32_t centihours = 0;
    uint32_t count = 0;
    if (DRV_ReadBareHex(reply + 4, reply + 6, &count) || DOL_ReadInteger(reply + 7, nullptr, &centihours))
        return DRV_UNEXPECTED;
    *lamps = count;
    *hours = static_cast<double>(centihours) * 0.01;
    return 0;
}

int VRL_ParseStatus(const char* reply, double* word) {
    const int c = Classify(reply, "STr");
    if (c) return c;
    uint32_t w = 0;
    if (DRV_ReadBareHex(reply + 3, nullptr, &w)) return DRV_UNEXPECTED;
    *word = w;
    return 0;
}

// The position in kTexts is the value, so F must stay first to give 0 and T second to give 1. A
// refusal is looked for beforehand, anywhere in the text, because the fixed comparison would not
// tell it apart from garbage.
int VRL_ParseLamp(const char* reply, double* on) {
    static const char* const kTexts[2] = {"LPrF", "LPrT"};
    if (!reply) return DRV_UNEXPECTED;
    if (Refused(reply, "LPr", true)) return DRV_REFUSED;
    int which = -1;
    const int r = HSH_ClassifyFixed(reply, "#LPr", kTexts, 2, &which);
    if (r == 0) *on = which;
    return r == 0 ? 0 : DRV_UNEXPECTED;
}

// Serves both the read reply and the echo of a write, since the setting is chosen by the first two
// letters of the code. Classify has matched three characters, so reply[3] is at worst the
// terminating NUL.
int VRL_ParseSetting(const char* reply, const char* code, double* value) {
    const bool anywhere = std::strncmp(code, "TCr", 3) == 0 || std::strncmp(code, "ALr", 3) == 0;
    const int c = Classify(reply, code, anywhere);
    if (c) return c;
    const char first = reply[3];
    // The two switches answer with a letter: for the sound, 'F' is 0 and other characters are 1,
    // while for the auto lamp 'T' is 1 and others are 0. The remaining settings carry a number.
    if (code[0] == 'S' && code[1] == 'O') *value = first == 'F' ? 0 : 1;
    else if (code[0] == 'A' && code[1] == 'L') *value = first == 'T' ? 1 : 0;
    else if (int32_t n = 0; DOL_ReadInteger(reply + 3, nullptr, &n) == 0) *value = n;
    else return DRV_UNEXPECTED;
    return 0;
}

int VRL_ParsePlain(const char* reply, const char* code) { return Classify(reply, code); }

// The state sits in the top byte of the status word: 0x02000000 >> 24 is 2, "ABS mode". State 5
// and numbers from 9 up have no name and give null, which the caller has to expect.
const wchar_t* VRL_StateName(uint32_t word) {
    static const wchar_t* const kNames[9] = {L"Idle",      L"Init lamp", L"ABS mode",  L"Autozero",    L"TEST mode",
                                             nullptr,      L"User cal.", L"Self test", L"Factory cal."};
    const uint32_t state = word >> 24;
    return state < 9 ? kNames[state] : nullptr;
}

// ---- Reads -----------------------------------------------------------------------------------------

bool VRL_FirmwareAllows(const DeviceContext* dev, const Vrelm06Layout& l, uint32_t from) {
    // A limit of 0 means that the command has no firmware condition. Otherwise a missing firmware
    // record counts as too old.
    if (from == 0) return true;
    return Has(dev, l.firmware) && dev->params[l.firmware].val.u >= from;
}

int VRL_ReadLamp(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    return ReadOne(dev, l.lamp, "#LPr\n", mode, value, time, ParseLampCode);
}

int VRL_ReadSound(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    return ReadOne(dev, l.sound, "#SOr\n", mode, value, time, VRL_ParseSetting);
}

int VRL_ReadDrift(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    return ReadOne(dev, l.drift, "#DLr\n", mode, value, time, VRL_ParseSetting);
}

int VRL_ReadFilter(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    if (!Has(dev, l.filter)) return ERROR_INVALID_HANDLE;
    // An older unit is not asked at all; the caller gets the same answer as for an unintelligible
    // reply.
    if (!VRL_FirmwareAllows(dev, l, l.filterFrom)) return DRV_UNEXPECTED;
    return ReadOne(dev, l.filter, "#TCr\n", mode, value, time, VRL_ParseSetting);
}

int VRL_ReadAutoLamp(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    if (!Has(dev, l.autoLamp)) return ERROR_INVALID_HANDLE;
    if (!VRL_FirmwareAllows(dev, l, l.autoLampFrom)) return DRV_UNEXPECTED;
    return ReadOne(dev, l.autoLamp, "#ALr\n", mode, value, time, VRL_ParseSetting);
}

int VRL_ReadStatus(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    return ReadOne(dev, l.status, "#STr\n", mode, value, time, ParseStatusCode);
}

int VRL_ReadLampLife(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    if (!Has(dev, l.life) || !Has(dev, l.lamps)) return ERROR_INVALID_HANDLE;
    const int records[2] = {l.life, l.lamps};
    const HashRead read{"#LLr\n", records, 2, [](const char* reply, double* values) {
                            // The record order is life time, then lamps, while VRL_ParseLamps
                            // takes the lamps first, so the two targets are crossed on purpose.
                            return VRL_ParseLamps(reply, &values[1], &values[0]);
                        }};
    const int r = HSH_ReadRecords(dev, read, mode, value, time);
    return mode == 1 ? r : 0;
}

int VRL_ReadAbsorbance(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    // On a single-channel layout the count is 1, so the second entry is not looked at and may hold
    // no valid record.
    const int records[2] = {l.absA, l.absB};
    return ReadValues(dev, l, "#ABr\n", records, l.dual ? 2 : 1, 8, true, 0.01, l.absBits, mode, value, time);
}

int VRL_ReadIntensity(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    const int records[2] = {l.intA, l.intB};
    return ReadValues(dev, l, "#ITr\n", records, l.dual ? 2 : 1, 6, true, 0.01, l.intBits, mode, value, time);
}

int VRL_ReadLampVoltage(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time) {
    const int records[1] = {l.lampVoltage};
    // voltageBit is a single word passed by address, which fits because the count is 1.
    return ReadValues(dev, l, "#LUr\n", records, 1, 6, true, 0.01, &l.voltageBit, mode, value, time);
}

int VRL_ReadWavelength(DeviceContext* dev, const Vrelm06Layout& l, int mode, double* value, double* time,
                       bool* changed) {
    if (changed) *changed = false;
    const int records[2] = {l.wlA, l.wlB};
    if (!Has(dev, l.wlA)) return ERROR_INVALID_HANDLE;
    // The old value must be saved here, since the read overwrites the record.
    const double before = dev->params[l.wlA].val.d;
    const int r = ReadValues(dev, l, "#WFr\n", records, l.dual ? 2 : 1, 3, false, 1.0, nullptr, mode, value, time);
    // Values are whole nanometres, so the tiny threshold separates equal from different: 254 to
    // 254 is no change, 254 to 255 is one. A dual layout, another mode or a failed read leaves
    // changed false.
    if (mode == 1 && r == 0 && !l.dual && changed) *changed = std::fabs(dev->params[l.wlA].val.d - before) >= DBL_EPSILON;
    return r;
}

// ---- Writes and commands ------------------------------------------------------------------------

int VRL_SetLamp(DeviceContext* dev, bool on) { return Plain(dev, on ? "#LPwT\n" : "#LPwF\n"); }

int VRL_WriteSound(DeviceContext* dev, const Vrelm06Layout& l, uint32_t on) {
    char command[16];
    std::snprintf(command, sizeof command, "#SOw%c\n", on ? 'T' : 'F');
    return WriteSetting(dev, l.sound, command);
}

int VRL_WriteDrift(DeviceContext* dev, const Vrelm06Layout& l, uint32_t level) {
    char command[24];
    // The buffer holds the longest possible number: ten digits make a command of 15 characters and
    // the NUL.
    std::snprintf(command, sizeof command, "#DLw%01u\n", level);
    return WriteSetting(dev, l.drift, command);
}

int VRL_WriteFilter(DeviceContext* dev, const Vrelm06Layout& l, uint32_t index) {
    if (!Has(dev, l.filter)) return ERROR_INVALID_HANDLE;
    if (!VRL_FirmwareAllows(dev, l, l.filterFrom)) return DRV_UNEXPECTED;
    char command[24];
    // Indexes above 3 are cut to 3, the last of the four filter texts, so 7 goes out as "#TCw3".
    std::snprintf(command, sizeof command, "#TCw%01d\n", static_cast<int>(std::min<uint32_t>(index, 3)));
    return WriteSetting(dev, l.filter, command);
}

int VRL_WriteAutoLamp(DeviceContext* dev, const Vrelm06Layout& l, uint32_t on) {
    if (!Has(dev, l.autoLamp)) return ERROR_INVALID_HANDLE;
    if (!VRL_FirmwareAllows(dev, l, l.autoLampFrom)) return DRV_UNEXPECTED;
    char command[16];
    std::snprintf(command, sizeof command, "#ALw%c\n", on ? 'T' : 'F');
    return WriteSetting(dev, l.autoLamp, command);
}

// The digit is the unit's mode number; the detectors' actions use 1 for ABS and 2 for TEST.
int VRL_SetMode(DeviceContext* dev, int digit) {
    char command[16];
    std::snprintf(command, sizeof command, "#MDw%d\n", digit);
    return Plain(dev, command);
}

int VRL_Autozero(DeviceContext* dev) { return Plain(dev, "#ZRw\n"); }

int VRL_Beep(DeviceContext* dev, int beeps) {
    char command[16];
    // The count is held to 1 to 3, so 0 still gives one beep and 9 gives three.
    std::snprintf(command, sizeof command, "#SGw%d\n", std::clamp(beeps, 1, 3));
    return Plain(dev, command);
}

int VRL_Subscription(DeviceContext* dev, const char* data, char form) {
    if (!dev || !data) return ERROR_INVALID_HANDLE;
    char built[16];
    // One string serves three purposes: "AB" and 'u' make "ABuERR", whose first three characters
    // are the command and the expected reply and whose six are the refusal. data must therefore
    // have two letters.
    std::snprintf(built, sizeof built, "%.2s%cERR", data, form);
    char command[16];
    std::snprintf(command, sizeof command, "#%.3s\n", built);
    const int r = HSH_Exchange(dev, command);
    if (r) return r;
    const char* reply = dev->link.rxText;
    // The refusal is compared first, because its first three characters would also pass as a good
    // reply.
    if (std::strncmp(reply, built, 6) == 0) return DRV_REFUSED;
    return std::strncmp(reply, built, 3) == 0 ? 0 : DRV_UNEXPECTED;
}

// ---- Start-up ----------------------------------------------------------------------------------------

int VRL_LampOnAndWait(DeviceContext* dev, const Vrelm06Layout& l, DeviceProgress* progress, int* write) {
    DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
    *write = VRL_SetLamp(dev, true);
    // The command's failure travels in *write, apart from the returned result of the last lamp
    // read, so the caller can tell a lamp that was not switched from one that could not be read.
    if (*write) return 0;
    const double t0 = DRV_NowMs();
    const double limit = DRV_Ms(15000);
    for (;;) {
        const int r = VRL_ReadLamp(dev, l, 1, nullptr, nullptr);
        const double elapsed = DRV_NowMs() - t0;
        // The lamp is read at least once before time or a cancel is considered. The loop ends on a
        // read error, a lit lamp, the time limit or a cancel, and in the last two cases r is 0
        // with the lamp record still 0, so the caller must check that record.
        if (r != 0 || dev->params[l.lamp].val.u || elapsed > limit || !DEV_ProgressGoesOn(progress)) return r;
        DRV_Sleep(DRV_Ms(250));
        const double now = DRV_NowMs() - t0;
        // The wait fills the progress from 20 to 50, so half of the limit shows 35. The cap keeps
        // a late wake-up from passing 50.
        DEV_SetProgress(20 + static_cast<int>(30 * std::min(now, limit) / limit), DRV_Text(L"Wait for lamp"), progress);
    }
}
