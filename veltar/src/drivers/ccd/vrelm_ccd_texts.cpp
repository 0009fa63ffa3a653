// The texts VRELM-CCD shows of its detector: the device states and the 32
// error bits of the four error registers, and the short list of set bits
// the panel shows.
#include <cstdint>
#include <cwchar>
#include <string>

#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/common/drv_describe.h"
#include "platform/core/plt_printf.h"

namespace {

const wchar_t* const kErrors[32] = {
    L"ERR0 bit0: Bad block of High Voltage (HV) generator for lamp or disconnected lamp or bad lamp.",
    L"ERR0 bit1: Bad power supply of lamp heater voltage.",
    L"ERR0 bit2: Bad power supply of lamp anodic voltage.",
    L"ERR0 bit3: Bad power supply of detector analog voltage.",
    L"ERR0 bit4: Fourth cycle of lamp ignition fails.",
    L"ERR0 bit5: Lamp spontaneously douse during unit working.",
    L"ERR0 bit6: Lamp ignition fails after short douse in AUTOZERO function and repeated High Voltage impuls and "
    L"heater cycle fails too.",
    L"ERR0 bit7: Repetitive error of data receiving from power supply.",
    L"ERR1 bit0: Repetitive error of data transmitting to power supply.",
    L"ERR1 bit1: Bad identification of maximum exposition value during automatic max. exposition settings caused by "
    L"unworkable value of light intensity.",
    L"ERR1 bit2: Bad identification of maximum exposition value during automatic max. exposition settings caused by "
    L"unworkable value of light intensity.",
    L"ERR1 bit3: Low light intensity was found on some photo elements of CCD sensor during automatic setting of "
    L"amplification.",
    L"ERR1 bit4: Required wavelength is out of range of CCD sensor during measurement of absorbance, intensity or "
    L"scan.",
    L"ERR1 bit5: Over flow of lamp lifetime counter (>9999.99 hours). Counter works from zero after this errors "
    L"occurs.",
    L"ERR1 bit6: Spontaneously failure on heater power supply of lamp during detector working.",
    L"ERR1 bit7: Spontaneously failure on analog power supply during detector working.",
    L"ERR2 bit0: Error during calibration of intensity caused by low base signal or AUTOZERO was not proceeded "
    L"before calibration.",
    L"ERR2 bit1: Error during calibration of intensity caused by error of reference background or AUTOZERO was not "
    L"proceeded before calibration.",
    L"ERR2 bit2: Error during calibration of absorbance, error of under flow, over flow or reference background "
    L"during base absorbance count.",
    L"ERR2 bit3: Error during calibration of absorbance, negative base absorbance.",
    L"ERR2 bit4: Error during calibration of absorbance, low base absorbance or high requested response.",
    L"ERR2 bit5: Error during calibration of absorbance, high base absorbance or low requested response.",
    L"ERR2 bit6: Error during automatic setting of base offset of unit, bad CCD sensor, monochromator is open.",
    L"ERR2 bit7: Error incompatible firmware used.",
    L"ERR3 bit0: Bulb current is out of range.",
    L"ERR3 bit1: Any fan is not working.",
    L"ERR3 bit2: Unknown error.",
    L"ERR3 bit3: Unknown error.",
    L"ERR3 bit4: Unknown error.",
    L"ERR3 bit5: Unknown error.",
    L"ERR3 bit6: Unknown error.",
    L"ERR3 bit7: Unknown error.",
};

const wchar_t* const kStates[10] = {L"Idle",          L"Init lamp",     L"Meas. mode", L"Autozero",
                                    L"Scanning abs.", L"Scanning int.", L"User cal.",  L"Self test",
                                    L"Factory cal.",  L"Cont. scan"};

// The one buffer of the formatted state texts; its callers run on the
// user-interface thread.
wchar_t g_state[64];

}  // namespace

const wchar_t* VRELMCCD_ErrorBitText(int number) { return number >= 1 && number <= 32 ? kErrors[number - 1] : nullptr; }

const wchar_t* VRELMCCD_ErrorText(int number) { return number == 0 ? L"No error." : VRELMCCD_ErrorBitText(number); }

const wchar_t* VRELMCCD_StateText(uint32_t state, const uint32_t* lamp) {
    if (state == 8 && lamp) {
        PLT_swprintf(g_state, 64, L"%ls (F)", DRV_Text(*lamp ? L"Meas. mode" : L"Idle"));
        return g_state;
    }
    if (state < 10) return DRV_Text(kStates[state]);
    PLT_swprintf(g_state, 64, DRV_Text(L"Unknown %u"), state & 0xFF);
    return g_state;
}

int VRELMCCD_FormatErrorBits(uint32_t word, std::wstring* out, int n) {
    std::wstring text;
    int set = 0;
    for (int b = 0; b < 32; ++b) {
        if (!(word & (1u << b))) continue;
        ++set;
        if (set > n) continue;
        if (!text.empty()) text += L',';
        text += std::to_wstring(b + 1);
    }
    if (set == 0) text = DRV_Text(L"None");
    else if (set >= n) text += L",...";
    if (out) *out = text;
    return set;
}
