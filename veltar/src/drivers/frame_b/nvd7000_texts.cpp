// What the NVD7000 driver says about its module: the state names, the
// error and warning bits (as the module's firmware words them; not
// translated), and the rows of its device log.
#include <cstdint>
#include <cwchar>

#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/nvd7000.h"
#include "foundation/str_buf.h"
#include "platform/core/plt_printf.h"

namespace {

// Turns the module's numeric codes into wording for the panel and the device log. Errors and
// warnings are looked up by bit number, which is the position in their tables, while states and
// log events are searched by code or mask because their values have gaps. NVD_LogRowText brings
// the lookups together, writing one state, error or warning, or a whole log entry, into the
// caller's buffer. Entries must keep their places here: the five "Unknown error!" lines fill bits
// 47 to 51 so that the lamp failures start at bit 52.
const wchar_t* const kErrors[] = {
    L"REF A/D converter missed the conversion!",
    L"SAM A/D converter missed the conversion!",
    L"RS232 receive buffer overflow!",
    L"RS232 transmit buffer overflow!",
    L"Ethernet receive buffer overflow!",
    L"Ethernet transmit buffer overflow!",
    L"Microterminal receive buffer overflow!",
    L"Microterminal transmit buffer overflow!",
    L"I2C for internal led driver timeout!",
    L"Display function table empty!",
    L"Key function table empty!",
    L"Code for D/A converter is out of range (wrong calibration)!",
    L"Set wavelength out of range!",
    L"Set wavelength was aborted!",
    L"Autozero was aborted!",
    L"Scan was aborted!",
    L"Optical calibration was aborted!",
    L"Zero order not found!",
    L"Maximum light not found!",
    L"Light peak 486nm not found!",
    L"Light peak 656nm not found!",
    L"Deuterium lamp failed to init!",
    L"Tungsten lamp failed to init!",
    L"Deuterium lamp failed to deinit!",
    L"Tungsten lamp failed to deinit!",
    L"Deuterium lamp doesn't lit during opt. calibration!",
    L"Fan1 has few or no speed!",
    L"Fan2 has few or no speed!",
    L"Leakage REF sensor is not connected or faulty!",
    L"Leakage SAM sensor is not connected or faulty!",
    L"Leakage REF sensor is shorted or faulty!",
    L"Leakage SAM sensor is shorted or faulty!",
    L"Leakage REF or SAM sensors are not connected or faulty!",
    L"Leakage REF or SAM sensors are shorted or faulty",
    L"Illumination temperature sensor is not connected or faulty!",
    L"Cell temperature sensor is not connected or faulty",
    L"Output voltage overcurrent!",
    L"Ethernet configuration failure!",
    L"Microterminal power failure!",
    L"Microterminal is not responding!",
    L"Motor F driver failure!",
    L"Motor W driver failure!",
    L"Motor of filter carrier failed during opt. calibration!",
    L"Motor of grating carrier failed during opt. calibration!",
    L"Photocoupler of filter carrier failed during opt. calibration!",
    L"Photocoupler of grating carrier failed during opt. calibration!",
    L"FRAM data integrity failure!",
    L"Unknown error!",
    L"Unknown error!",
    L"Unknown error!",
    L"Unknown error!",
    L"Unknown error!",
    L"Deuterium lamp switched off spontaneously!",
    L"Tungsten lamp switched off spontaneously!",
    L"Optical calibration failed!",
    L"Power board communication failure!",
    L"Leakage sensor active, please check the liquid leaks!",
    L"Lamp temperature too high!.",
};

// Position is the warning's bit number, 0 to 18, so a text inserted in the middle would shift the
// meaning of those after it.
const wchar_t* const kWarnings[] = {
    L"Optical calibration is wrong, device working in substitute parameters mode.",
    L"Wavelength lies in the TG lamp region, but TG lamp is off. Please, check the lamp preset.",
    L"Wavelength lies in the D2 lamp region, but D2 lamp is off. Please, check the lamp preset.",
    L"Wavelength lies in the region cutted off by white filter. Please, check the optical filter use.",
    L"Wavelength lies in the region cutted off by yellow filter. Please, check the optical filter use.",
    L"Autozero set a minimal gain and reference channel signal is large, near saturation.",
    L"Autozero set a maximal gain and reference channel signal is small, result may be noisy.",
    L"Autozero set a minimal gain and sample channel signal is large, near saturation.",
    L"Autozero set a maximal gain and sample channel signal is small, result may be noisy.",
    L"Autozero no darkness on ref, please check the mounting cell.",
    L"Autozero no darkness on sam, please check the mounting cell.",
    L"Autozero bad background, result may be incorrect, please check the content of cell.",
    L"A/D REF underflow, result may be incorrect.",
    L"A/D REF overflow, result may be incorrect, please apply autozero.",
    L"A/D SAM underflow, result may be incorrect.",
    L"A/D SAM overflow, result may be incorrect, please apply autozero.",
    L"Analog output overflow, please check the configuration of the analog output.",
    L"Analog output underflow, please check the configuration of the analog output.",
    L"Leakage sensor active, please check the liquid leaks.",
};

struct StateName {
    uint32_t code;
    const wchar_t* text;
};
// Order does not matter here, since NVD_StatusText compares codes. Codes 2, 8 and 10 are the ones
// the header names as NVD_STATE_IDLE, NVD_STATE_MEASURE and NVD_STATE_SCANNING.
const StateName kStates[] = {
    {1, L"Warm start"},      {2, L"Idle"},           {3, L"Lamps update"},     {4, L"Lamps preheat"},
    {5, L"Optical calib."},  {6, L"Setting WL"},     {7, L"Autozero"},         {8, L"Measure"},
    {9, L"Intensity"},       {10, L"Scanning"},      {16, L"Test lamp energy"}, {17, L"Test optomech"},
    {18, L"ABS no light"},   {19, L"Cal. light"},    {24, L"Service mode"},    {25, L"Birth mode"},
    {31, L"Bootloader"},
};

struct EventText {
    uint32_t mask;
    const wchar_t* text;
};
// Each text starts with a comma because it is appended to the hexadecimal event word. The mask
// 0xC0 covers two bits, and either or both of them give its text once. Bits without an entry, such
// as 0x40000, show up only in the hexadecimal word.
const EventText kEvents[] = {
    {0x1, L", power-up"},        {0x2, L", def. params"},   {0x4, L", def. calib."},    {0x8, L", clear log"},
    {0x10, L", clear ages"},     {0x20, L", clear cmp. log"}, {0xC0, L", clear D2 chip"}, {0x100, L", replace fw"},
    {0x200, L", replace cell"},  {0x400, L", replace D2"},  {0x800, L", replace TG"},   {0x1000, L", load sn"},
    {0x2000, L", load aspec"},   {0x4000, L", calib. sens"}, {0x8000, L", calib. itsc"}, {0x10000, L", calib. wl"},
    {0x20000, L", calib. dac"},  {0x200000, L", service"},  {0x400000, L", boot-ld"},   {0x800000, L", model"},
};

}  // namespace

const wchar_t* NVD_StatusText(uint32_t state) {
    // 255 is answered before the search and shown as dashes, not as an unknown state.
    if (state == 255) return L"---";
    for (const StateName& s : kStates)
        if (s.code == state) return DRV_Text(s.text);
    // Shared by the panel and the log rows, both on the user-interface thread.
    static wchar_t unknown[64];
    // State 12, for instance, gives "Unknown (12)", with the word translated. The next unknown
    // state overwrites the buffer, so a caller must use or copy the text before asking again.
    PLT_snwprintf(unknown, 64, L"%s (%d)", DRV_Text(L"Unknown"), static_cast<int>(state));
    return unknown;
}

// Accepts any number: a negative bit or one past the table gets the fallback text, so the result
// is never null. The lower bound matters because NVD_LogRowText casts an unsigned value to int,
// which can turn a huge one negative. The text is returned as it stands, without DRV_Text.
const wchar_t* NVD_ErrorText(int bit) {
    return bit >= 0 && bit < static_cast<int>(sizeof kErrors / sizeof kErrors[0]) ? kErrors[bit] : L"Unknown error!";
}

const wchar_t* NVD_WarningText(int bit) {
    return bit >= 0 && bit < static_cast<int>(sizeof kWarnings / sizeof kWarnings[0]) ? kWarnings[bit]
                                                                                       : L"Unknown warning!";
}

// The limit follows the order of kErrors: from bit 52, the deuterium lamp going out by itself, the
// level is 4. Lower bits, the placeholders 47 to 51 included, get 3. Moving entries in the table
// means checking this number too.
int NVD_ErrorLevel(int bit) { return bit >= 52 ? 4 : 3; }

// The column decides which argument counts: 0 to 2 read value as a state code, error bit or
// warning bit, while 3 ignores value and reads entry as a DLB_LogEntry. Column 3 returns 1, even
// for a null entry, which leaves the row untouched; the other columns and a null row return 0.
int NVD_LogRowText(DeviceContext*, StrBufW* row, int column, uint32_t value, const void* entry) {
    if (!row) return 0;
    switch (column) {
        case 0: UTL_PrintfStrBufW(row, L"%s", NVD_StatusText(value)); return 0;
        case 1: UTL_PrintfStrBufW(row, L"%s", NVD_ErrorText(static_cast<int>(value))); return 0;
        case 2: UTL_PrintfStrBufW(row, L"%s", NVD_WarningText(static_cast<int>(value))); return 0;
        case 3: {
            const auto* e = static_cast<const DLB_LogEntry*>(entry);
            if (!e) return 1;
            // Events 0x3 give "f:00000003h, power-up, def. params", the texts following in table
            // order, not in the order things happened.
            UTL_PrintfStrBufW(row, L"f:%08Xh", e->events);
            for (const EventText& ev : kEvents)
                if (e->events & ev.mask) UTL_AppendStrBufW(row, ev.text, -1);
            // The lookup functions go along as callbacks that turn a bit number into its text, so
            // they must keep the same signature. Only the warnings carry a label, which tells them
            // apart from the errors before them.
            DLB_FormatBitTexts(nullptr, row, e->errors, NVD_ErrorText);
            DLB_FormatBitTexts(L"WRN", row, e->warnings, NVD_WarningText);
            return 1;
        }
        default: return 0;
    }
}

// Writes the same row but drops the result, so a caller that has to tell column 3 from the others
// needs NVD_LogRowText.
void NVD_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry) {
    NVD_LogRowText(dev, row, column, value, entry);
}
