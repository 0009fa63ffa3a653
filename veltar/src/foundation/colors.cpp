#include "foundation/colors.h"

namespace {

uint32_t SwapRedBlue(uint32_t c) { return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu); }

}  // namespace

uint32_t UTL_ColorrefToRgb(uint32_t color) { return SwapRedBlue(color); }

uint32_t UTL_RgbToColorref(uint32_t color) { return SwapRedBlue(color); }

uint32_t UTL_BlendColors(uint32_t color1, uint32_t color2, double factor) {
    // A NaN factor would make every byte undefined; treat it as the second colour.
    if (!(factor >= 0.0)) factor = 0.0;
    if (factor > 1.0) factor = 1.0;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double a = (color1 >> shift) & 0xFFu;
        const double b = (color2 >> shift) & 0xFFu;
        out |= static_cast<uint32_t>(factor * a + (1.0 - factor) * b) << shift;
    }
    return out;
}
