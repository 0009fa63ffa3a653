// What the NVP7000 driver says about its pump: the error and warning bits
// with their severities, the state names, and the details of its device-log
// entries (the event word's code and packed values).
#include <cstdint>

#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/nvp7000.h"
#include "foundation/str_buf.h"

namespace {

// Turns the numbers of a device-log entry into words. NVP_LogRow passes each cell to
// NVP_LogRowProc, which picks the wording by column: a state byte, an error bit, a warning bit, or
// the details, made of the event word's text followed by the texts of the entry's error and
// warning bits. Everything is appended to the caller's row, so the order of the calls is the order
// of the words. Error and warning texts go through DRV_Text; the event and state wording is used
// as it stands here.
const wchar_t kUnknownError[] = L"Unknown error!";
const wchar_t kUnknownWarning[] = L"Unknown warning!";

// Bits 0 to 63; null where the pump defines no text.
const wchar_t* const kErrors[64] = {
    L"Display communication internal error!",
    L"Display invalid response!",
    L"FRAM write error!",
    L"Fan failed!",
    L"Display communication timeout!",
    L"Configuration backup failed! Check all settings.",
    L"Gradient valve malfunction! Check connection to box.",
    L"Box not recognized! Check connection to box.",
    L"Gradient program was started but pump is not in gradient mode!",
    L"Ethernet init error!",
    L"Code EEPROM demanged!",
    L"Gradient valve voltage failed!",
    L"Fan voltage failed!",
    L"Communication module timeout!",
    L"Communication module error!",
    L"Communication module internal error!",
    nullptr,
    L"RS232 communication internal error!",
    L"Ethernet communication internal error!",
    nullptr,
    L"Motor PWM duration failed!",
    L"Power supply overvoltage!",
    L"Power supply undervoltage!",
    L"Motor speed calculation failed!",
    L"Pressure peak over safety limit!",
    L"Motor overcurrent!",
    L"Gradient valve voltage failed!",
    L"Fan voltage failed!",
    L"Pressure under low limit!",
    L"Pump leakage! Remove all leaks. Dry up sensor and wait for 60s to update.",
    L"Box leakage! Remove all leaks. Dry up sensor and wait for 60s to update.",
    L"Pressure sensor failed!",
    nullptr,
    L"Power supply blackout!",
    L"Shaft mark not detected! Mechanics can slip.",
    L"Motor encoder malfunction! Noisy or unexpexted signal from encoder.",
    L"Motor encoder failed! No signal from encoder.",
    L"Solvent A under limit!",
    L"Solvent B under limit!",
    L"Solvent C under limit!",
    L"Solvent D under limit!",
    L"Pressure over high limit!",
    L"Solvent under limit!",
    L"IO interface safety stop! Press PUMP to reset!",
    L"Learning did not meet pulsation limit within the time! Data were annulled.",
    L"Learning was interrupted because of worsening! Data were annulled.",
    L"Shaft mark malfunction! Noisy or unexpected signal from sensor.",
    L"Motor starting failed!",
    L"Motor running failed!",
    L"Pump leakage sensor init failed!",
    L"Box leakage sensor init failed!",
    L"Learning was interrupted because new flow is too low! Data were annulled.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    L"Configuration type not recognized!",
    L"Configuration mode not recognized!",
    L"FRAM format error!",
    L"Ethernet init error!",
    L"Pump leakage sensor init error!",
    L"Box leakage sensor init error!",
    L"Pressure sensor init error!",
    L"Gradient valve overcurrent!",
};

// The position is the bit number, so the null entries must stay to keep the later texts in place:
// the overvoltage text belongs to bit 11.
const wchar_t* const kWarnings[32] = {
    L"Event counter limit reached!",
    L"Fan speed failed!",
    L"EEPROM access failure!",
    L"EEPROM access denied!",
    L"Pump leakage! Remove all leaks. Dry up sensor and wait for 60s to update.",
    L"Box leakage! Remove all leaks. Dry up sensor and wait for 60s to update.",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    L"Power supply overvotage!",
    L"Power supply undervoltage!",
    L"Learning in progress! Operate pump steadily.",
    L"Pressure pulsation over limit!",
    nullptr,
    nullptr,
    L"Solvent A under limit!",
    L"Solvent B under limit!",
    L"Solvent C under limit!",
    L"Solvent D under limit!",
    L"Learning time exceeded basic period! Automatically continues to prolonged period.",
    L"Solvent under limit!",
    L"Gradient valve malfunction! Check connection to box.",
    L"Pulsation compensation was switched off due to actual flow is outside learned bounds.",
    L"Learning procedure was restarted due to actual flow change.",
    L"Pump is in gradient mode but gradient wasn't yet calibrated! Gradient may be incorrect.",
    L"Command wasn't performed due to wrong mode.",
    L"Pump leakage sensor init failed.",
    L"Box leakage sensor init failed.",
    L"Pump is not learned. Compensation is switched off.",
    L"High pressure limit derated due to higher flow rate.",
};

// Key codes start at 2, so 2 is "Up" and 14 is "Pump 3s"; anything else gives "?". The caller
// passes all 24 data bits, so a code with higher bits set is unknown too.
const wchar_t* KeyName(uint32_t key) {
    static const wchar_t* const names[] = {L"Up",   L"Down", L"Left",  L"Right",    L"Esc",    L"Enter",   L"Menu",
                                           L"Pump", L"Flow", L"Purge", L"Enter 3s", L"Esc 3s", L"Pump 3s"};
    return key >= 2 && key <= 14 ? names[key - 2] : L"?";
}

// The state byte's main state (bits 6-7) as the log's state column names it.
const wchar_t* MainStateName(uint32_t state) {
    // The mask keeps the index within the four names whatever the higher bits hold: 0x80 gives
    // "Ready", 0xC0 gives "Run".
    static const wchar_t* const names[] = {L"Reset", L"Prep.", L"Ready", L"Run"};
    return names[(state >> 6) & 3];
}

// The number is always shown, and a known one is followed by its cause. Valves are counted from 1
// in one range and from 10 in the other, so 3 and 12 both name valve C. The codes 5, 6 and 7 share
// their texts with 50, 60 and 70. An unknown code leaves just the number in the brackets.
void ValveFailure(StrBufW* row, uint32_t p) {
    UTL_PrintfStrBufW(row, L"Valve switch failed (%d", static_cast<int>(p));
    if (p >= 1 && p <= 4) UTL_PrintfStrBufW(row, L"-> I<90%% for %c", static_cast<wchar_t>(L'A' + p - 1));
    else if (p >= 10 && p <= 16) UTL_PrintfStrBufW(row, L"-> I<90%% for %c", static_cast<wchar_t>(L'A' + p - 10));
    else if (p == 5 || p == 50) UTL_AppendStrBufW(row, L"-> I reached but flip-flop", -1);
    else if (p == 6 || p == 60) UTL_AppendStrBufW(row, L"-> I not reached", -1);
    else if (p == 7 || p == 70) UTL_AppendStrBufW(row, L"-> comparator malfunction", -1);
    UTL_AppendStrBufW(row, L")", -1);
}

}  // namespace

// A bit outside the table and a bit without a text, such as 16, both give the unknown-error text,
// so the result is never taken from a null entry.
const wchar_t* NVP_ErrorText(int bit) {
    const wchar_t* t = bit >= 0 && bit < 64 ? kErrors[bit] : nullptr;
    return DRV_Text(t ? t : kUnknownError);
}

// Works like NVP_ErrorText with 32 bits: bit 6, which has no text, and bit 40 both give the
// unknown-warning text.
const wchar_t* NVP_WarningText(int bit) {
    const wchar_t* t = bit >= 0 && bit < 32 ? kWarnings[bit] : nullptr;
    return DRV_Text(t ? t : kUnknownWarning);
}

// The level changes between bit 23, the failed motor speed calculation, and bit 24, the pressure
// peak over the safety limit.
int NVP_ErrorLevel(int bit) { return bit <= 23 ? 3 : 4; }

void NVP_AppendEventText(StrBufW* row, uint32_t ev) {
    // The top byte of the word is the event code; the low 24 bits are its data, read either as one
    // number or as three bytes. 0x990003E8 is code 153 with the value 1000, shown as "Flow changed
    // (1000ul/min)".
    const uint32_t p = ev & 0xFFFFFF, b2 = (ev >> 16) & 0xFF, b1 = (ev >> 8) & 0xFF, b0 = ev & 0xFF;
    auto text = [row](const wchar_t* t) { UTL_AppendStrBufW(row, t, -1); };
    switch (ev >> 24) {
        case 130: text(L"Shaft mark detected"); break;
        case 133: UTL_PrintfStrBufW(row, L"DIN1 changed (%u)", p); break;
        case 134: UTL_PrintfStrBufW(row, L"DIN2 changed (%u)", p); break;
        case 135: UTL_PrintfStrBufW(row, L"INJ input changed (%u)", p); break;
        case 138: text(L"LCD response timeout"); break;
        case 139: UTL_PrintfStrBufW(row, L"Key pressed (%s)", KeyName(p)); break;
        case 140:
            // Only B, C and D are packed; A is what remains of 100. With 30, 20 and 10 in the
            // three bytes, A is 40. The signed casts keep A readable as a negative number if the
            // bytes add up to more than 100.
            UTL_PrintfStrBufW(row, L"Conc. changed [%%] (A=%d,B=%d,C=%d,D=%d)",
                              100 - static_cast<int>(b2) - static_cast<int>(b1) - static_cast<int>(b0),
                              static_cast<int>(b2), static_cast<int>(b1), static_cast<int>(b0));
            break;
        // Counted from 0 here, unlike in ValveFailure: 0 is valve A and 2 is valve C.
        case 144: UTL_PrintfStrBufW(row, L"Valve changed (%c)", static_cast<wchar_t>(L'A' + p)); break;
        case 145: text(L"Purge timeout"); break;
        case 146: text(L"Remote lock timeout"); break;
        case 149: text(L"XPort receive timeout"); break;
        case 151: text(L"Injection valve det. finished"); break;
        case 152: text(L"XPort timer trigger event"); break;
        case 153: UTL_PrintfStrBufW(row, L"Flow changed (%uul/min)", p); break;
        case 154: text(L"Device power up"); break;
        case 155: {
            static const wchar_t* const names[] = {L"Init", L"Prepare", L"Stopped", L"Running"};
            // The highest data byte is laid out like the state byte of the log's state column:
            // main state in its top two bits, purge in the bit below. Purge is tested first and
            // hides the main state, so 0xC0 in that byte reads "Running" but 0xE0 reads "Purge".
            const wchar_t* state = (ev & (1u << 21)) ? L"Purge" : names[(ev >> 22) & 3];
            UTL_PrintfStrBufW(row, L"State changed (%s, prev: 0x%02X, act: 0x%02X)", state, b1, b0);
            break;
        }
        case 156: UTL_PrintfStrBufW(row, L"Substate changed (0x%02X, prev: 0x%02X, act: 0x%02X)", b2, b1, b0); break;
        case 157: ValveFailure(row, p); break;
        case 161: text(L"Device log cleared"); break;
        case 162: text(L"Comp. learning timeout"); break;
        case 163: text(L"Component log cleared"); break;
        case 164: text(L"Data flash backup done"); break;
        case 168: text(L"NVCM com. timeout"); break;
        case 171: text(L"Invalid flash data"); break;
        case 192: UTL_PrintfStrBufW(row, L"Command received (%u)", p); break;
        case 193:
            text(L"Error changed (");
            // Bit 9 stands for a reset of all and is tested first, since no single error is named
            // then. Otherwise bit 8 tells set from reset, the low byte is the error's number and
            // the high data byte its position: 0xC1020105 gives "set 5, pos: 2".
            if (ev & 0x200) text(L"reset all no-block");
            else UTL_PrintfStrBufW(row, L"%s %d, pos: %d", (ev & 0x100) ? L"set" : L"reset", b0, b2);
            text(L")");
            break;
        // Bit 8 tells set from reset, as for errors, but there is neither a position nor a reset
        // of all.
        case 194: UTL_PrintfStrBufW(row, L"Warning changed (%s %d)", (ev & 0x100) ? L"set" : L"reset", b0); break;
        case 195: text(L"Supply volt. under 0.8*VIN"); break;
        case 196: text(L"Supply volt. under 9V"); break;
        // A code without a wording adds nothing, so the details then consist of the error and
        // warning texts alone.
        default: break;
    }
}

// Returns 1 for column 3, even when there is no entry to describe, and 0 for every other column
// and for a null row.
int NVP_LogRowProc(DeviceContext*, StrBufW* row, int column, uint32_t value, const DLB_LogEntry* entry) {
    if (!row) return 0;
    switch (column) {
        case 0:
            // The bracket holds the main state and, with bit 5 set, the purge mark: 0x80 is shown
            // as "80h (Ready)", 0xE0 as "E0h (Run,purge)".
            UTL_PrintfStrBufW(row, L"%02Xh (%s", value & 0xFF, MainStateName(value));
            if (value & 0x20) UTL_AppendStrBufW(row, L",purge", -1);
            UTL_AppendStrBufW(row, L")", -1);
            return 0;
        // In columns 1 and 2 the value is a single bit's number, not a mask. The text is passed as
        // an argument and not as the format, so a percent sign in it would be printed as it is.
        case 1: UTL_PrintfStrBufW(row, L"%s", NVP_ErrorText(static_cast<int>(value))); return 0;
        case 2: UTL_PrintfStrBufW(row, L"%s", NVP_WarningText(static_cast<int>(value))); return 0;
        case 3:
            if (!entry) return 1;
            NVP_AppendEventText(row, entry->events);
            // Here the values are whole masks, unlike in columns 1 and 2; the text function is
            // handed over to name the bits.
            DLB_FormatBitTexts(L"ERR", row, entry->errors, NVP_ErrorText);
            DLB_FormatBitTexts(L"WRN", row, entry->warnings, NVP_WarningText);
            return 1;
        default: return 0;
    }
}

// Adapts NVP_LogRowProc to an untyped entry and drops its result. The cast is not checked: entry
// must be null or point to a DLB_LogEntry.
void NVP_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry) {
    NVP_LogRowProc(dev, row, column, value, static_cast<const DLB_LogEntry*>(entry));
}
