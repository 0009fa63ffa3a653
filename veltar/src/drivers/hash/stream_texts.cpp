/*
 * Turns the numbers two instruments report into words for the user: error and warning codes
 * through tables, states through value and name pairs, and bit sets through a short number list or
 * a message box with one line a bit. Bits are numbered 8 times the byte index plus the bit, lowest
 * bit first, and that number goes unchanged to the text function a caller supplies. Codes without
 * an entry get a fallback text, never null. A separate parser fills a byte array from hexadecimal
 * text.
 */
#include "drivers/hash/stream_texts.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "drivers/common/drv_describe.h"
#include "platform/core/message_box.h"
#include "platform/core/winerror.h"

namespace {

// Gaps are null: they read as the fallback.
const wchar_t* const kVivoErrors[] = {
    L"Some basic power supply voltage is out of range!",
    nullptr,
    L"FRAM read error for Log data!",
    L"FRAM read error for Factory test data!",
    L"FRAM read error for Age timers data!",
    L"FRAM read error for Parameters data!",
    L"FRAM read error for Calibration data!",
    L"FRAM read error for Model data!",
    nullptr,
    L"Main power supply voltage out of limit!",
    L"Power supply +5.5VDD out of limit!",
    L"Power supply +5VANA out of limit!",
    L"Power supply +12VANA out of limit!",
    L"Power supply -12VANA out of limit!",
    nullptr,
    L"Conductivity cell constant A lower limit error!",
    L"Conductivity cell constant A upper limit error!",
    L"Conductivity cell constant B lower limit error!",
    L"Conductivity cell constant B upper limit error!",
    L"Calibration offset on channel 3 (OPEN A) failed!",
    L"Calibration offset on channel 2 (SHORT A) failed!",
    L"Calibration offset on channel 1 (OPEN B) failed!",
    L"Calibration offset on channel 0 (SHORT B) failed!",
    L"Calibration pH electrode offset lower limit error!",
    L"Calibration pH electrode offset upper limit error!",
    L"Calibration pH electrode slope lower limit error!",
    L"Calibration pH electrode slope upper limit error!",
    nullptr,
    L"Serial transmit data lost error (not logged)!",
};
const wchar_t* const kVivoWarnings[] = {
    L"Temperature sensor A disconnected or broken",
    L"Temperature sensor B disconnected or broken",
    L"Temperature sensor P disconnected or broken",
};
// An entry's position plus one is its code, so the null gaps must stay: the three after lamp B
// keep the "Calibration proc." entry at code 8.
const wchar_t* const kLumaErrors[] = {
    L"Some basic power supply voltage is out of range!",
    L"Dark signal is out of range (opened cell, hardware error)!",
    L"LED lamp A is broken or disconnected (or hardware error)!",
    L"LED lamp B is broken or disconnected (or hardware error)!",
    nullptr,
    nullptr,
    nullptr,
    L"Device \"Calibration proc. and Events Log Data\" read error!",
    L"Device \"Errors and Warnings Log Data\" read error!",
    L"Device \"Age Timers Data\" read error!",
    L"Device \"Parameters Data\" read error!",
    L"Device \"Calibration Data\" read error!",
    L"Device \"Model Data\" read error!",
    L"Device \"Autozero Memory\" read error!",
    nullptr,
    L"Autozero failed before ABS calibration!",
    L"Signal overflowed before ABS calibration!",
    L"Response overflowed/underflowed before ABS calibration!",
    L"Uncalibrated response is low before ABS calibration!",
    L"ABS calibration response coefficient is low!",
    L"ABS calibration response coefficient is high!",
    nullptr,
    L"Autozero failed before ITS calibration!",
    L"Signal overflowed before ITS calibration!",
    L"ITS calibration signal is low!",
    L"ITS calibration signal is high!",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    L"Internal ADC zero value failed, filtered and delayed error!",
    L"Internal ADC reference failed, filtered and delayed error!",
    L"Power supply +3.3VDD out of limit!",
    L"Power supply +4.8VANA out of limit!",
    L"Power supply -0.2VANA out of limit!",
    L"Power supply +VLED out of limit!",
    nullptr,
    nullptr,
    L"Transmit data lost error, not logging and delayed error!",
    nullptr,
    L"Display doesn't response",
};
const wchar_t* const kLumaWarnings[] = {
    L"Overflowed signal of a channel during autozero.",
    L"Bad DARK level during autozero (opened cell).",
    L"Low LIGHT level during autozero (dirty cell, mobile phase).",
    L"Overflowed signal of channel AR (make autozero).",
    L"Overflowed signal of channel AM (make autozero).",
    L"Overflowed signal of channel BR (make autozero).",
    L"Overflowed signal of channel BM (make autozero).",
    L"Incorrect absorbance A (overflow, underflow, AR/AM overflow).",
    L"Incorrect absorbance B (overflow, underflow, BR/BM overflow).",
    L"Incorrect intensity AR (overflow, raw AR overflow)",
    L"Incorrect intensity AM (overflow, raw AM overflow)",
    L"Incorrect intensity BR (overflow, raw BR overflow)",
    L"Incorrect intensity BM (overflow, raw BM overflow)",
};
// A lost or added entry would shift the codes behind it. These checks catch a changed length, but
// not two entries that changed places.
static_assert(std::size(kVivoErrors) == 29 && std::size(kVivoWarnings) == 3);
static_assert(std::size(kLumaErrors) == 42 && std::size(kLumaWarnings) == 13);

const wchar_t kUnknownError[] = L"Unknown error!";
const wchar_t kUnknownWarning[] = L"Unknown warning.";

template <size_t N>
const wchar_t* Lookup(const wchar_t* const (&table)[N], uint32_t code, const wchar_t* fallback) {
    // Code 0 is turned away first, because code - 1 would wrap to a huge index. N comes from the
    // table itself: of the 29 errors in kVivoErrors, code 10 reads entry 9, code 2 hits a gap, and
    // code 30 is past the end.
    if (code < 1 || code > N || !table[code - 1]) return fallback;
    return table[code - 1];
}

// The "Unknown" form of a state; one buffer a driver, as callers use it at once.
const wchar_t* Unknown(wchar_t* buffer, size_t size, uint32_t value) {
    // Only the low byte is shown, so 0x1FF reads "Unknown 0xFF". The text takes 13 characters with
    // its NUL, and the callers' buffers hold 24.
    std::swprintf(buffer, size, L"Unknown 0x%02X", value & 0xFFu);
    return buffer;
}

// Returns the number of set bits it came across, or -1 without input or room for output. A null
// pointer is therefore an error here, while STX_BitsBoxText reads it as an empty set.
int BitList(const uint8_t* bytes, size_t count, wchar_t* out, size_t size, uint32_t limit) {
    if (!bytes || !out || size == 0) return -1;
    std::wstring text;
    uint32_t found = 0;
    for (size_t j = 0; j < count; ++j) {
        for (int b = 0; b < 8; ++b) {
            if (!((bytes[j] >> b) & 1)) continue;
            // Bits past the limit are still counted but not written. With limit 2, the bytes 0x07,
            // 0xFF give "0,1,...": the first byte brings found to 3.
            if (found < limit) {
                if (found) text += L',';
                text += std::to_wstring(8 * j + static_cast<size_t>(b));
            }
            ++found;
        }
        // The scan ends after the byte that passed the limit, so the result then says "more than
        // limit" and is not the full number of set bits; the example above returns 3.
        if (found > limit) break;
    }
    if (found == 0) text = DRV_Text(L"None");
    else if (found >= limit) text += L",...";
    // wcsncpy writes no terminator when the text fills the space, so the last place is set
    // separately. A long list is cut at size - 1 characters.
    std::wcsncpy(out, text.c_str(), size - 1);
    out[size - 1] = 0;
    return static_cast<int>(found);
}

int BitsBox(HWND owner, const uint8_t* bytes, size_t count, const wchar_t* caption,
            const wchar_t* (*text)(uint32_t)) {
    wchar_t* body = nullptr;
    // A result of 0 can mean no bits set, which still yields a "None" body, or no memory. Only the
    // null body tells the second case, and then no box appears and 0 is returned.
    if (STX_BitsBoxText(bytes, count, text, &body) == 0 && !body) return 0;
    MessageBoxW(owner, body, caption, MB_OK);
    std::free(body);
    return 1;
}

}  // namespace

const wchar_t* NVDM7_ErrorText(uint32_t code) { return Lookup(kVivoErrors, code, kUnknownError); }
const wchar_t* NVDM7_WarningText(uint32_t code) { return Lookup(kVivoWarnings, code, kUnknownWarning); }
const wchar_t* LUMA20_ErrorText(uint32_t code) { return Lookup(kLumaErrors, code, kUnknownError); }
const wchar_t* LUMA20_WarningText(uint32_t code) { return Lookup(kLumaWarnings, code, kUnknownWarning); }

namespace {

// State values have gaps (3, 7, 16 in kLumaStates), so they are searched as pairs and not used as
// an index.
struct StateName {
    uint32_t value;
    const wchar_t* name;
};
const StateName kVivoStates[] = {{0, L"Init"},  {1, L"Self test"},  {2, L"Meas. mode"},
                                 {3, L"Reset"}, {4, L"Bootloader"}, {255, L"Dummy"}};
const StateName kLumaStates[] = {{0, L"Idle"},      {1, L"Init LEDs"}, {2, L"Meas. mode"}, {3, L"Autozero"},
                                 {7, L"Self test"}, {16, L"Init"},     {17, L"Reset"},     {18, L"Bootloader"}};

template <size_t N>
const wchar_t* StateName(const StateName (&table)[N], uint32_t value) {
    for (const auto& s : table)
        if (s.value == value) return s.name;
    // Null tells the caller to build the "Unknown" form, which needs the caller's own buffer.
    return nullptr;
}

}  // namespace

const wchar_t* NVDM7_StateText(int state, bool raw) {
    // One buffer for each thread: the returned pointer holds its text until the same thread meets
    // the next unknown state here.
    static thread_local wchar_t unknown[24];
    // A negative state becomes a large unsigned value and matches no entry: -1 gives "Unknown
    // 0xFF", while 255 gives "Dummy".
    const wchar_t* name = StateName(kVivoStates, static_cast<uint32_t>(state));
    if (!name) return Unknown(unknown, std::size(unknown), static_cast<uint32_t>(state));
    // With raw set, the caller gets the table's own string without the pass through DRV_Text.
    return raw ? name : DRV_Text(name);
}

const wchar_t* LUMA20_StateText(uint32_t state) {
    static thread_local wchar_t unknown[24];
    const wchar_t* name = StateName(kLumaStates, state);
    return name ? DRV_Text(name) : Unknown(unknown, std::size(unknown), state);
}

const wchar_t* LUMA20_LedStateText(uint32_t state) {
    switch (state) {
        case 0: return L"off";
        case 1: return L"on";
        case 2: return L"err";
        default: return L"???";
    }
}

int NVDM7_BitListText(const uint8_t* bytes, size_t count, wchar_t* out, size_t size, uint32_t limit) {
    return BitList(bytes, count, out, size, limit);
}
int LUMA20_BitListText(const uint8_t* bytes, size_t count, wchar_t* out, size_t size, uint32_t limit) {
    return BitList(bytes, count, out, size, limit);
}

// The result counts every set bit, also those that get no line. The text comes from malloc and
// belongs to the caller, who releases it with std::free; it is null only when that allocation
// failed.
size_t STX_BitsBoxText(const uint8_t* bytes, size_t count, const wchar_t* (*text)(uint32_t), wchar_t** out) {
    *out = nullptr;
    std::wstring body;
    size_t found = 0;
    for (size_t j = 0; bytes && j < count; ++j) {
        for (int b = 0; b < 8; ++b) {
            if (!((bytes[j] >> b) & 1)) continue;
            ++found;
            const auto code = static_cast<uint32_t>(8 * j + static_cast<size_t>(b));
            const wchar_t* t = text ? text(code) : nullptr;
            // A bit without text is left out of the body though already counted, so the body can
            // be empty while the result is above 0; "None" stands only for no set bits at all.
            if (!t || !*t) continue;
            wchar_t line[16];
            // The width of 2 lines up numbers below 100. The bytes 0x02, 0x04 set bits 1 and 10,
            // whose lines begin " 1 - " and "10 - ".
            std::swprintf(line, std::size(line), L"%2d - ", static_cast<int>(code));
            body += line;
            body += t;
            body += L"\r\n";
        }
    }
    if (found == 0) body = DRV_Text(L"None");
    // One character more than the text, so that the copy below takes the terminator along.
    auto* copy = static_cast<wchar_t*>(std::malloc((body.size() + 1) * sizeof(wchar_t)));
    if (!copy) return 0;
    std::wmemcpy(copy, body.c_str(), body.size() + 1);
    *out = copy;
    return found;
}

int NVDM7_ShowBitsBox(HWND owner, const uint8_t* bytes, size_t count, const wchar_t* caption,
                      const wchar_t* (*text)(uint32_t)) {
    return BitsBox(owner, bytes, count, caption, text);
}
int LUMA20_ShowBitsBox(HWND owner, const uint8_t* bytes, size_t count, const wchar_t* caption,
                       const wchar_t* (*text)(uint32_t)) {
    return BitsBox(owner, bytes, count, caption, text);
}

// Reads exactly two digits a byte and ignores text behind them. Bytes before a bad digit are
// already stored when the error returns, so the array may be partly changed.
int STX_HexSet(const wchar_t* text, uint8_t* bytes, size_t count) {
    if (!text || !bytes) return ERROR_INVALID_DATA;
    auto digit = [](wchar_t c) -> int {
        if (c >= L'0' && c <= L'9') return c - L'0';
        // Only capital letters count as digits; "3f" is refused, while "3F" gives 3 * 16 + 15 =
        // 63.
        if (c >= L'A' && c <= L'F') return c - L'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < count; ++i) {
        const int hi = digit(text[2 * i]);
        // The second digit is read only after a good first one. A NUL is no digit, so a text that
        // is too short fails at its end and is not read beyond it.
        const int lo = hi < 0 ? -1 : digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return ERROR_INVALID_DATA;
        bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return 0;
}
