// Arbitrary bytes as a WAV file: the parsed data must lie inside the image
// and describe whole frames of a format the player can open.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/core/sound.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    PLT_WaveFormat f{};
    if (PLT_ParseWave(data, size, &f) != 0) return 0;
    if (f.dataOffset > size || f.dataBytes > size - f.dataOffset) std::abort();
    if (f.channels < 1 || f.channels > 2 || (f.bitsPerSample != 8 && f.bitsPerSample != 16)) std::abort();
    if (f.blockAlign == 0 || f.dataBytes % f.blockAlign != 0) std::abort();
    unsigned sum = 0;
    for (size_t i = 0; i < f.dataBytes; ++i) sum += data[f.dataOffset + i];
    return static_cast<int>(sum & 0);
}
