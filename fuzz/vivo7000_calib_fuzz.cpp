// Arbitrary bytes as the VIVO7000's calibration readout (the text after the
// "ZIv04" echo), from an exact-size copy with its NUL so that a read past
// the reply is caught: every register entry on its own, each flag entry,
// and the whole record filled over its defaults. A register taken has its
// limits in order and gives numbers; one refused leaves its outputs as they
// were; the record's limits, from which the setpoints' ranges are made,
// stay in order whatever the reply.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "drivers/hash/vivo7000.h"
#include "line_answer.h"

namespace {

bool InOrder(const double (&limits)[2]) { return limits[0] <= limits[1]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const auto text = fuzz::ExactText(data, size);

    static const char* const kKeys[] = {"RC_CELL_CSTA:", "RC_CELL_CSTB:", "RC_CD_CVALA:", "RC_CD_CVALB:",
                                        "RC_PH_CVAL1:",  "RC_PH_CVAL2:",  "RC_PHE_SLOPE:", "RC_PHE_OFFSET:"};
    for (const char* key : kKeys) {
        double value = -7, lo = -7, hi = -7;
        const int r = NVDM7_ParseRegister(text.get(), key, &value, &lo, &hi);
        if (r != 0 && r != 13) __builtin_trap();
        if (r != 0 && (value != -7 || lo != -7 || hi != -7)) __builtin_trap();
        if (r == 0 && (!(lo <= hi) || std::isnan(value))) __builtin_trap();
    }
    for (const char* key : {"RF_CDA_INSTALLED:", "RF_ETHM_ALLOWED:", "RF_"})
        NVDM7_ParseIntAfter(text.get(), key, 1);

    NVDM7CalibRecord calib;
    NVDM7_DefaultCalibration(&calib);
    NVDM7_ParseCalibration(text.get(), &calib);
    for (int i = 0; i < 2; ++i)
        if (!InOrder(calib.cellConstLim[i]) || !InOrder(calib.condValueLim[i]) || !InOrder(calib.phValueLim[i]))
            __builtin_trap();
    if (!InOrder(calib.slopeLim) || !InOrder(calib.offsetLim)) __builtin_trap();
    return 0;
}
