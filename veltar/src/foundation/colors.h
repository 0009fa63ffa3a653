// Colour helpers of the utility module: COLORREF (0x00BBGGRR) against the
// red-green-blue order the settings write as hexadecimal text, and blending.
// Pure arithmetic, so they live below the window layer.
#pragma once

#include <cstdint>

// Exchanges the lowest and the third byte and clears the top byte.
uint32_t UTL_ColorrefToRgb(uint32_t color);
// The same exchange, for reading "RRGGBB" settings back into a COLORREF.
uint32_t UTL_RgbToColorref(uint32_t color);
// factor clamped to 0..1; each of the four bytes becomes
// factor * byte1 + (1 - factor) * byte2, truncated toward zero.
uint32_t UTL_BlendColors(uint32_t color1, uint32_t color2, double factor);
