/*
 * Turns error bits and small status codes of the detectors into texts, and reports newly raised
 * errors to the station. Two numberings run side by side: a 32-bit word whose bit b is code b + 1,
 * and an 8-byte set whose bit n is number n itself, so a text function must be paired with the
 * list or report function of the same numbering. The report functions keep no state of their own;
 * the caller holds the last seen value and passes it in on each call.
 */
#include "drivers/ccd/mola_errors.h"

#include <cstring>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/common/drv_describe.h"
#include "foundation/str_util.h"
#include "platform/core/plt_printf.h"

namespace {

// Passed over by MOLA_TopErrorBit and MOLA_ReportNewErrorSet, yet still counted and listed by
// MOLA_ErrorSetCodes.
constexpr uint32_t kLostData = 45;
constexpr uint32_t kLeakage = 57;
// Index of the device parameter that decides the severity of number 57.
constexpr int kLeakageUse = 23;
constexpr int kWarning = 2, kError = 3;

// Indexed by the error number itself, so the "not used" entries must stay: removing one would
// shift the text of every number after it.
const wchar_t* const kBitTexts[64] = {
    L"not used",  // 0
    L"Some basic power supply voltage is out of range!",  // 1
    L"Anode is connected (relay OFF) and its voltage is low!",  // 2
    L"Anode is disconnected (relay ON) and its voltage is high!",  // 3
    L"Anode power supply voltage with no load is out of range!",  // 4
    L"Ignition power supply high voltage is out of range!",  // 5
    L"Heating D2 lamp level 1 voltage is out of range!",  // 6
    L"not used",  // 7
    L"D2 lamp disconnected!",  // 8
    L"TG lamp disconnected!",  // 9
    L"Fans power supply voltage level LO is out of range!",  // 10
    L"Fan1 disconnected or broken!",  // 11
    L"Fan2 disconnected or broken!",  // 12
    L"Temperature sensor disconnected or broken!",  // 13
    L"Leakage sensor broken!",  // 14
    L"Device \"Extended Information\" read error!",  // 15
    L"D2 Lamp chip disconnected, broken or fail communication!",  // 16
    L"Device \"Errors or Action Log Data\" read error!",  // 17
    L"Device \"Signal Processing Last Data\" read error!",  // 18
    L"Device \"Age Timers Data\" read error!",  // 19
    L"Device \"Parameters Data\" read error!",  // 20
    L"Device \"Calibration Data\" read error!",  // 21
    L"Device \"Model Data\" read error!",  // 22
    L"Basic offset out of range (open cell or broken CCD module)!",  // 23
    L"100% Intensity calibration error, basic intensity is low!",  // 24
    L"100% Intensity calibration error, ADC overflow / underflow!",  // 25
    L"Response calibration error, absorbance overflow / underflow!",  // 26
    L"Response calibration error, absorbance is low or negative!",  // 27
    L"Response calibration error, calibration coefficient is low!",  // 28
    L"Response calibration error, calibration coefficient is high!",  // 29
    L"not used",  // 30
    L"not used",  // 31
    L"Low or None signal on \"Pixel with maximum signal\"!",  // 32
    L"High signal on \"Pixel with maximum signal\"!",  // 33
    L"Low or None signal on some pixel(s)!",  // 34
    L"High signal on some pixel(s)!",  // 35
    L"D2 Lamp not ignition two cycle!",  // 36
    L"High Dark signal, shutter failed!",  // 37
    L"Light changed during autozero, shutter failed, liquid unstable or bubble!",  // 38
    L"D2 Lamp not ignition four cycle!",  // 39
    L"Fan1 fan does not spin or spin slowly!",  // 40
    L"Fan2 fan does not spin or spin slowly!",  // 41
    L"ADC general underflow error! Check CCD connection!",  // 42
    L"ADC general overflow error! Too much light. Run the autozero!",  // 43
    L"Signal Processing error!",  // 44
    L"Transmit data lost error (not logging)!",  // 45
    L"Darkness signal on some pixel(s) out of range!",  // 46
    L"not used",  // 47
    L"Any analog output channel underflow!",  // 48
    L"Any analog output channel overflow!",  // 49
    L"not used",  // 50
    L"not used",  // 51
    L"Micro terminal doesn't response!",  // 52
    L"Voltage reference failed, inaccurate diagnostic measurement!",  // 53
    L"not used",  // 54
    L"not used",  // 55
    L"not used",  // 56
    L"Leakage!",  // 57
    L"Operating Power Fail!",  // 58
    L"TG Lamp spontaneously switch OFF!",  // 59
    L"D2 Lamp spontaneously switch OFF!",  // 60
    L"Incompatible PCB variant!",  // 61
    L"Fans failed causing turning lamps OFF",  // 62
    L"not used",  // 63
};

// Indexed by word bit, eight entries to each ERR register: code 20 is index 19, which is ERR2 bit3
// because 19 / 8 = 2 and 19 % 8 = 3.
const wchar_t* const kRegisterTexts[32] = {
    L"ERR0 bit0: Bad block of ignition voltage generator, disconnected D2 lamp or bad D2 lamp.",
    L"ERR0 bit1: Bad power supply of lamp heater voltage.",
    L"ERR0 bit2: Bad power supply of lamp anodic voltage.",
    L"ERR0 bit3: Bad power supply of detector analog or digital voltage.",
    L"ERR0 bit4: Fourth cycle of lamp ignition fails.",
    L"ERR0 bit5: Lamp spontaneously douse.",
    L"ERR0 bit6: Lamp ignition fails after short douse in AUTOZERO function.",
    L"ERR0 bit7: not used",
    L"ERR1 bit0: not used",
    L"ERR1 bit1: Bad identification of light peak caused by low light intensity.",
    L"ERR1 bit2: Bad identification of light peak caused by unworkable light intensity.",
    L"ERR1 bit3: Low light intensity was found on some photo elements of CCD sensor.",
    L"ERR1 bit4: Required wavelength is out of range of CCD sensor.",
    L"ERR1 bit5: not used",
    L"ERR1 bit6: not used",
    L"ERR1 bit7: Spontaneously failure on analog or digital power supply.",
    L"ERR2 bit0: Error during calibration of intensity caused by low base signal.",
    L"ERR2 bit1: Error during calibration of intensity caused by ADC overflow or underflow.",
    L"ERR2 bit2: Error during calibration of absorbance, error of under flow, over flow.",
    L"ERR2 bit3: Error during calibration of absorbance, low or negative base absorbance.",
    L"ERR2 bit4: Error during calibration of absorbance, calibration coefficient is low.",
    L"ERR2 bit5: Error during calibration of absorbance, calibration coefficient is high.",
    L"ERR2 bit6: Error or base offset of unit, bad CCD sensor, monochromator is open.",
    L"ERR2 bit7: not used",
    L"ERR3 bit0: TG lamp is not working or lamp spontaneously douse.",
    L"ERR3 bit1: Any fan is not working or any fan is disconnected or mechanical blocked.",
    L"ERR3 bit2: not used",
    L"ERR3 bit3: not used",
    L"ERR3 bit4: not used",
    L"ERR3 bit5: not used",
    L"ERR3 bit6: not used",
    L"ERR3 bit7: Occurrence of any error that is not listed.",
};

// Number n lives in byte n / 8, lowest bit first: 57 is bit 1 of byte 7. There is no range or null
// check here; the callers keep n below 64 and test the set first.
bool Bit(const uint8_t set[8], uint32_t n) { return (set[n / 8] >> (n % 8)) & 1u; }

// One row of a lookup table. State codes have gaps, such as 10 followed by 16, so they cannot
// serve as array indexes.
struct Named {
    uint32_t code;
    const wchar_t* text;
};

// Gives the text of the first matching row through DRV_Text, or formats the code into buf. A match
// leaves buf untouched; the next unknown code overwrites it.
const wchar_t* Lookup(const Named* table, size_t n, uint32_t code, wchar_t* buf, size_t len, const wchar_t* fmt) {
    for (size_t i = 0; i < n; ++i)
        if (table[i].code == code) return DRV_Text(table[i].text);
    // Rows are compared with the full code but only its low byte is printed: action 0x1F3 matches
    // nothing and reads as 0xF3. The format, translated or not, must take exactly one unsigned
    // argument.
    PLT_swprintf(buf, len, DRV_Text(fmt), code & 0xFFu);
    return buf;
}

// The codes as a list: at most maxCount, then ",..." when there are that many.
int CodeList(const uint32_t* codes, int n, wchar_t* out, uint32_t outLen, int maxCount) {
    // Without an output the caller still gets the count.
    if (!out || outLen == 0) return n;
    if (n == 0) {
        UTL_CopyTextW(out, outLen, DRV_Text(L"None"));
        return 0;
    }
    // With codes 3, 8 and 12 and maxCount 2 the text is "3,8,..." while the return value stays 3,
    // the full count.
    std::wstring text;
    for (int i = 0; i < n && i < maxCount; ++i) {
        if (i) text += L',';
        text += std::to_wstring(codes[i]);
    }
    if (n >= maxCount) text += L",...";
    UTL_CopyTextW(out, outLen, text);
    return n;
}

}  // namespace

// The number is unsigned, so one comparison covers the range: a negative value converted on the
// way in becomes large and gets the unknown text.
const wchar_t* MOLA_ErrorBitText(uint32_t number) { return number < 64 ? kBitTexts[number] : L"Unknown error!"; }

// Codes outside 1..32 give an empty string rather than null, so the result can be printed without
// a test.
const wchar_t* MOLA_ErrorRegisterText(uint32_t code) {
    return code >= 1 && code <= 32 ? kRegisterTexts[code - 1] : L"";
}

const wchar_t* MOLA_ErrorCodeText(uint32_t code) { return code == 0 ? L"No error." : MOLA_ErrorRegisterText(code); }

const wchar_t* MOLA_StateText(uint32_t state) {
    static const Named kStates[] = {{0, L"Idle"},          {1, L"Init lamp"},   {2, L"Meas. mode"},
                                    {3, L"Autozero"},      {4, L"Scanning abs."}, {5, L"Scanning int."},
                                    {6, L"User cal."},     {7, L"Self test"},   {8, L"Factory cal."},
                                    {9, L"Cont. scan"},    {10, L"Acq. dark"},  {16, L"Device off"},
                                    {17, L"Reset"},        {18, L"Bootloader"}, {20, L"Shutter test"},
                                    {21, L"Intensity cal."}};
    // Not shared with the action and source texts, so one unknown of each kind can be held at
    // once, but not two unknown states.
    static wchar_t buf[32];
    return Lookup(kStates, std::size(kStates), state, buf, std::size(buf), L"Unknown %u");
}

const wchar_t* MOLA_ActionText(uint32_t action) {
    static const Named kActions[] = {{0xA0, L"Power on"},       {0xA2, L"Lamp ignition"}, {0xB0, L"Autozero start"},
                                     {0xB2, L"Autozero end"},   {0xC0, L"Dark start"},    {0xC2, L"Dark end"},
                                     {0xD0, L"Reset"},          {0xD2, L"Main bootloader"},
                                     {0xD4, L"Display bootloader"}};
    static wchar_t buf[32];
    return Lookup(kActions, std::size(kActions), action, buf, std::size(buf), L"Unknown 0x%02X");
}

const wchar_t* MOLA_ActionSourceText(uint32_t source) {
    static const Named kSources[] = {{1, L"automatic"}, {2, L"keyboard"}, {3, L"communication"}, {4, L"extern I/O"}};
    static wchar_t buf[32];
    return Lookup(kSources, std::size(kSources), source, buf, std::size(buf), L"unknown 0x%02X");
}

const wchar_t* MOLA_LampStateText(uint32_t nibble) {
    // Returned as they stand, without the DRV_Text step that the state and action texts go
    // through.
    static const wchar_t* const kLamps[] = {L"off", L"on", L"err", L"err-i", L"err-v"};
    return nibble < std::size(kLamps) ? kLamps[nibble] : L"???";
}

int MOLA_TopErrorBit(const uint8_t set[8]) {
    if (!set) return -1;
    // Going down from the top makes the first hit the answer: with 12 and 45 set the result is 12,
    // with 45 alone it is -1.
    for (int n = 63; n >= 0; --n)
        if (uint32_t(n) != kLostData && Bit(set, uint32_t(n))) return n;
    return -1;
}

int MOLA_ErrorWordCodes(uint32_t word, wchar_t* out, uint32_t outLen, int maxCount) {
    uint32_t codes[32];
    int n = 0;
    // With maxCount above 2, the word 0x00080001 has bits 0 and 19 set and lists as "1,20". One
    // slot for each bit means the array cannot overflow.
    for (uint32_t b = 0; b < 32; ++b)
        if (word >> b & 1u) codes[n++] = b + 1;
    return CodeList(codes, n, out, outLen, maxCount);
}

int MOLA_ErrorSetCodes(const uint8_t set[8], wchar_t* out, uint32_t outLen, int maxCount) {
    uint32_t codes[64];
    int n = 0;
    // A null set ends the loop at once and reads as "None" with a count of 0. Numbers are not
    // shifted by one here, so bit 0 is listed as 0.
    for (uint32_t b = 0; set && b < 64; ++b)
        if (Bit(set, b)) codes[n++] = b;
    return CodeList(codes, n, out, outLen, maxCount);
}

int MOLA_ReportNewErrorWord(DeviceContext* dev, uint32_t word, uint32_t* last, MolaErrorTextFn text) {
    if (!last) return 0;
    // Only rising bits count: with *last 0x3 and word 0x6 this leaves 0x4, reported as code 3. A
    // bit that clears is forgotten below, so the same error is reported again when it returns.
    const uint32_t fresh = word & ~*last;
    int reported = 0;
    for (uint32_t b = 0; b < 32; ++b) {
        if (!(fresh >> b & 1u)) continue;
        const uint32_t code = b + 1;
        // Codes here are bit + 1: code 26, for example, is ERR3 bit1, the fan failure. Any code
        // not in this list goes out as an error.
        const bool warning = code == 10 || code == 11 || code == 12 || code == 26 || code == 32;
        DEV_ReportError(dev, warning ? kWarning : kError, int(code), text ? text(code) : nullptr);
        reported = 1;
    }
    *last = word;
    return reported;
}

int MOLA_ReportNewErrorSet(DeviceContext* dev, const uint8_t set[8], uint8_t last[8], MolaErrorTextFn text) {
    // A null set leaves last as it was, so a missing reading does not make standing errors look
    // new afterwards.
    if (!set || !last) return 0;
    int reported = 0;
    // Several new errors are reported highest number first, while the word version starts from its
    // lowest bit.
    for (int n = 63; n >= 0; --n) {
        const uint32_t u = uint32_t(n);
        if (u == kLostData || !Bit(set, u) || Bit(last, u)) continue;
        bool warning = u == 34 || u == 43 || u == 48 || u == 49 || u == 53;
        // Leakage is an error only when parameter 23 exists and holds 3 or more. A value of 2, a
        // null device or a table too short to contain it leaves a warning.
        if (u == kLeakage)
            warning = !(dev && dev->params && dev->paramCount > kLeakageUse && dev->params[kLeakageUse].val.u >= 3);
        DEV_ReportError(dev, warning ? kWarning : kError, n, text ? text(u) : nullptr);
        reported = 1;
    }
    // The whole set is copied, bit 45 included, and bits that went out are cleared with it, so
    // they count as new when they come back.
    std::memcpy(last, set, 8);
    return reported;
}
