// What the NVO7000/RQ12 driver says about its module: the error and
// warning bits, the state names, and the details of its device-log entries
// (the event word's code and packed values, among them the heater's safety
// tests).
#include <cstdint>

#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/nvo7000.h"
#include "foundation/str_buf.h"

namespace {

// Turns the numbers of the module into text for the log window and the status readouts. The lookup
// functions map an error bit, a warning bit or a state byte to constant strings, with a fallback
// text for bits that have no name. A log report enters through NVO_LogRow, which forwards to
// NVO_LogRowProc: columns 0 to 2 look up a plain value, and column 3 takes a whole entry,
// appending its event text first and then its error and warning bits. Output is appended to the
// caller's StrBufW, and no state is kept between calls.
struct BitText {
    int bit;
    const wchar_t* text;
};

// The bit number is stored beside its text because the numbering has gaps, for instance 3 and 7 to
// 15. NVO_ErrorText searches by number, so the order of the rows does not matter, but a bit listed
// twice would show its first text.
const BitText kErrors[] = {
    {0, L"Display communication internal error!"},
    {1, L"Display invalid response!"},
    {2, L"EEPROM write error!"},
    {4, L"Display communication timeout!"},
    {5, L"Configuration backup failed! Check all settings."},
    {6, L"Ethernet init error!"},
    {16, L"Temperature measurement error!"},
    {17, L"Temperature exceeded safety limit!"},
    {18, L"Temperature sensor malfunction!"},
    {19, L"Relay switching failed!"},
    {33, L"RS232 communication internal error!"},
    {34, L"Ethernet communication internal error!"},
    {35, L"Heater voltage failed!"},
    {36, L"Heater current failed!"},
    {37, L"Power supply overvoltage!"},
    {38, L"Power supply undervoltage!"},
    {41, L"Group0 fan voltage failed!"},
    {42, L"Leakage! Remove all leaks. Dry up sensor and wait for 60s to update."},
    {43, L"Power supply blackout!"},
    {44, L"Temperature equilibration time over limit!"},
    {45, L"Door opened during operation!"},
    {46, L"Gas escape detected! Remove all leaks. Dry and ventilate column compartment."},
    {47, L"Group0 fan speed failed!"},
    {48, L"IO interface safety stop! Press HEAT to reset!"},
    {49, L"Group1 fan voltage failed!"},
    {50, L"Group1 fan speed failed!"},
    {52, L"Bridge switch failure!"},
    {53, L"Heater overcurrent!"},
    {54, L"Relay switch off error!"},
    {55, L"Program run error!"},
    {56, L"Configuration type not recognized!"},
    {58, L"FRAM format error!"},
    {60, L"Leakage sensor init error!"},
    {62, L"Code data integrity error!"},
};

// Unlike kErrors this table is dense: the position is the warning bit, so a new text must go at
// its own bit's place. The bound of 12 in NVO_WarningText has to grow together with the array.
const wchar_t* const kWarnings[13] = {
    L"Event counter limit reached!",
    L"Group0 fan speed failed!",
    L"EEPROM access failed!",
    L"EEPROM access denied!",
    L"Leakage! Remove all leaks. Dry up sensor and wait for 60s to update.",
    L"Power supply overvotage!",
    L"Power supply undervoltage!",
    L"Unknown warning!",
    L"Temperature tolerance over limit! Too big difference between setpoint and actual temperature.",
    L"Heater voltage failed!",
    L"Group0 fan voltage failed!",
    L"Group1 fan speed failed!",
    L"Group1 fan voltage failed!",
};

// The whole 24-bit payload arrives as the key number, so a stray high bit also gives "?".
const wchar_t* KeyName(uint32_t key) {
    static const wchar_t* const names[] = {L"Up",   L"Down", L"Left", L"Right", L"Esc",      L"Enter",
                                           L"Menu", L"Heat", L"Temp", L"Func",  L"Enter 3s", L"Esc 3s"};
    // Key codes start at 2: code 2 reads names[0], "Up", and code 13 reads names[11], "Esc 3s".
    return key >= 2 && key <= 13 ? names[key - 2] : L"?";
}

// A signed field of `bits` bits.
int32_t Signed(uint32_t v, int bits) {
    // The sign bit of the field: 0x800 for 12 bits, 0x8000 for 16.
    const uint32_t sign = 1u << (bits - 1);
    // Drops whatever lies above the field, so callers may pass a word that still carries
    // neighbouring bits.
    v &= (sign << 1) - 1;
    // Flipping the sign bit and subtracting its weight extends the sign without a branch. With 12
    // bits, 0xFFF becomes 0x7FF, and 2047 - 2048 = -1; 0x7FF becomes 0xFFF, and 4095 - 2048 =
    // 2047.
    return static_cast<int32_t>(v ^ sign) - static_cast<int32_t>(sign);
}

const wchar_t* TestName(uint32_t t) {
    switch (t) {
        case 1: return L"Bridge test before start";
        case 2: return L"Initiation bridge test";
        case 3: return L"Initiation relay off test";
        case 4: return L"Relay off after safety stop test";
        default: return L"Unknown test";
    }
}

// Tests 1 and 2 share the nine bridge steps, tests 3 and 4 the five relay steps. Steps count from
// 1. A pair without a name gives null, which SafetyTest replaces with its own text.
const wchar_t* StepName(uint32_t t, uint32_t s) {
    static const wchar_t* const bridge[] = {
        L"Both high side MOSFETs turn off", L"Front cooling MOSFETs turn on",  L"Front cooling MOSFETs turn off",
        L"Front heating MOSFETs turn on",   L"Front heating MOSFETs turn off", L"Rear cooling MOSFETs turn on",
        L"Rear cooling MOSFETs turn off",   L"Rear heating MOSFETs turn on",   L"Rear heating MOSFETs turn off"};
    static const wchar_t* const relay[] = {L"Both high side MOSFETs turn off", L"Front cooling MOSFETs turn on",
                                           L"Front cooling MOSFETs turn off; front heating MOSFETs turn on",
                                           L"Front heating MOSFETs turn off; rear cooling MOSFETs turn on",
                                           L"Rear cooling MOSFETs turn off; rear heating MOSFETs turn on"};
    if ((t == 1 || t == 2) && s >= 1 && s <= 9) return bridge[s - 1];
    if ((t == 3 || t == 4) && s >= 1 && s <= 5) return relay[s - 1];
    return nullptr;
}

// Unpacks the test from bits 20 to 23, the step from bits 16 to 19 and the switch state from bit
// 15. For 0xC8238000 that is test 2, step 3 (bridge[2], the front cooling MOSFETs turning off) and
// switch on.
void SafetyTest(StrBufW* row, uint32_t ev) {
    const uint32_t t = (ev >> 20) & 0xF, s = (ev >> 16) & 0xF;
    const bool known = t >= 1 && t <= 4;
    UTL_PrintfStrBufW(row, L"Safety test failed (%d-%s, step: %d-", t, TestName(t), s);
    const wchar_t* step = StepName(t, s);
    UTL_AppendStrBufW(row, step ? step : L"Unknown step", -1);
    // The switch state is added just for the four named tests; for another test number bit 15 is
    // left out of the text.
    if (known) UTL_PrintfStrBufW(row, L", switch: %s", (ev & 0x8000) ? L"on" : L"off");
}

}  // namespace

const wchar_t* NVO_ErrorText(int bit) {
    for (const BitText& e : kErrors)
        if (e.bit == bit) return e.text;
    return L"Unknown error!";
}

const wchar_t* NVO_WarningText(int bit) { return bit >= 0 && bit <= 12 ? kWarnings[bit] : L"Unknown warning!"; }

// Bits 6 and 7 hold the state and the lower six are ignored, so 0x80 and 0x85 both read "Ready".
// Masking with 3 keeps the index inside the four names for any input.
const wchar_t* NVO_StateText(uint32_t state) {
    static const wchar_t* const names[] = {L"Reset", L"Init", L"Ready", L"Running"};
    return DRV_Text(names[(state >> 6) & 3]);
}

// Bits 0 to 31 are level 3, bits from 32 upwards level 4.
int NVO_ErrorLevel(int bit) { return bit < 32 ? 3 : 4; }

void NVO_AppendEventText(StrBufW* row, uint32_t ev) {
    // The top byte of the event word is the code and the lower 24 bits its payload. Each code
    // reads the payload in its own way, either whole as v or as the three bytes b2, b1 and b0.
    const uint32_t v = ev & 0xFFFFFF, b2 = (ev >> 16) & 0xFF, b1 = (ev >> 8) & 0xFF, b0 = ev & 0xFF;
    switch (ev >> 24) {
        case 0x89: UTL_PrintfStrBufW(row, L"Key pressed (%s)", KeyName(v)); break;
        case 0x8C:
            // b2 is shown by its state name, while the previous and actual bytes stay in
            // hexadecimal so that their lower bits remain visible.
            UTL_PrintfStrBufW(row, L"State changed (%s, prev: 0x%02X, act: 0x%02X)", NVO_StateText(b2), b1, b0);
            break;
        case 0x8D: UTL_PrintfStrBufW(row, L"Substate changed (0x%02X, prev: 0x%02X, act: 0x%02X)", b2, b1, b0); break;
        case 0x91: UTL_AppendStrBufW(row, L"Device start (power-up)", -1); break;
        case 0x94: UTL_AppendStrBufW(row, L"XPORT timer event", -1); break;
        case 0x97: UTL_AppendStrBufW(row, L"LCD response timeout", -1); break;
        case 0x99: UTL_AppendStrBufW(row, L"XPORT received timeout", -1); break;
        case 0x9F: UTL_AppendStrBufW(row, L"Remote timeout (unlocking)", -1); break;
        // The temperature sits in the low 16 bits in hundredths of a degree: 0x09C4 is 2500, shown
        // as 25.00. Code 0xA4 below uses all 24 bits instead, so the two widths must not be
        // swapped.
        case 0xA0: UTL_PrintfStrBufW(row, L"Desired temp. changed (%.2f\u00B0C)", Signed(v, 16) * 0.01); break;
        case 0xA3: UTL_AppendStrBufW(row, L"Device log cleared", -1); break;
        case 0xA4: UTL_PrintfStrBufW(row, L"Desired temp. reached (%.2f \u00B0C)", Signed(v, 24) * 0.01); break;
        case 0xA8: UTL_AppendStrBufW(row, L"Component log cleared", -1); break;
        case 0xAA:
            // Two unsigned 12-bit fields in steps of 10 mA, front in the upper half: 0x0C8 is 200,
            // shown as 2000 mA.
            UTL_PrintfStrBufW(row, L"Output current error (front: %.0f mA, rear: %.0f mA)", ((v >> 12) & 0xFFF) * 10.0,
                              (v & 0xFFF) * 10.0);
            break;
        case 0xAB:
            // The same split as for the currents, but signed and in tenths: 0xFF6 is -10, shown as
            // -1.0 V.
            UTL_PrintfStrBufW(row, L"Output voltage error (front: %.1f V, rear: %.1f V)", Signed(v >> 12, 12) * 0.1,
                              Signed(v, 12) * 0.1);
            break;
        case 0xAC:
            UTL_PrintfStrBufW(row, L"Temperature error (front: %.1f \u00B0C, rear: %.1f \u00B0C)",
                              Signed(v >> 12, 12) * 0.1, Signed(v, 12) * 0.1);
            break;
        case 0xAD: UTL_AppendStrBufW(row, L"Age timers cleared (device+run)", -1); break;
        case 0xC0: UTL_PrintfStrBufW(row, L"Command received (%u)", v); break;
        case 0xC1:
            UTL_AppendStrBufW(row, L"Error changed (", -1);
            // Bit 9 is tested first because it announces a reset of many errors, for which error
            // number and position are not printed. Otherwise bit 8 tells set from reset:
            // 0xC103012A reads "set 42, pos: 3".
            if (ev & 0x200) UTL_AppendStrBufW(row, L"reset all no-block", -1);
            else UTL_PrintfStrBufW(row, L"%s %d, pos: %d", (ev & 0x100) ? L"set" : L"reset", b0, b2);
            UTL_AppendStrBufW(row, L")", -1);
            break;
        case 0xC2:
            UTL_PrintfStrBufW(row, L"Warning changed (%s %d)", (ev & 0x100) ? L"set" : L"reset", b0);
            break;
        case 0xC3: UTL_AppendStrBufW(row, L"Supply volt. under 0.8*VIN", -1); break;
        case 0xC4: UTL_AppendStrBufW(row, L"Supply volt. under 9V", -1); break;
        case 0xC8: SafetyTest(row, ev); break;
        case 0xCA: UTL_PrintfStrBufW(row, L"Program run failed (0x%06X)", v); break;
        default: break;
    }
}

// Returns 1 when column 3 has written an entry's details and 0 in the other cases, also for a null
// row or entry.
int NVO_LogRowProc(DeviceContext*, StrBufW* row, int column, uint32_t value, const DLB_LogEntry* entry) {
    if (!row) return 0;
    switch (column) {
        // The text is passed as an argument and not as the format, so a percent sign in it would
        // be printed as it stands.
        case 0: UTL_PrintfStrBufW(row, L"%s", NVO_StateText(value)); return 0;
        case 1: UTL_PrintfStrBufW(row, L"%s", NVO_ErrorText(static_cast<int>(value))); return 0;
        case 2: UTL_PrintfStrBufW(row, L"%s", NVO_WarningText(static_cast<int>(value))); return 0;
        case 3:
            if (!entry) return 0;
            NVO_AppendEventText(row, entry->events);
            DLB_FormatBitTexts(nullptr, row, entry->errors, NVO_ErrorText);
            DLB_FormatBitTexts(L"WRN", row, entry->warnings, NVO_WarningText);
            return 1;
        default: return 0;
    }
}

// Drops the result of NVO_LogRowProc. The cast is unchecked: entry must be null or point to a
// DLB_LogEntry.
void NVO_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry) {
    NVO_LogRowProc(dev, row, column, value, static_cast<const DLB_LogEntry*>(entry));
}
