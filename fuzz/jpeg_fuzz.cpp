// Arbitrary bytes as a JPEG picture: decode them and touch every byte of a
// picture that comes out, so a wrong size shows up under the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int components = 0, width = 0, height = 0;
    unsigned char* picture = nullptr;
    if (JPG_DecodeMemory(data, size, &components, &width, &height, &picture) != 0) {
        if (picture) std::abort();  // a failure must not hand out a picture
        return 0;
    }
    if (!picture || components != 3 || width <= 0 || height <= 0) std::abort();
    const size_t rowSize = (3 * static_cast<size_t>(width) + 3) & ~size_t{3};
    unsigned sum = 0;
    for (int y = 0; y < height; ++y)
        for (size_t x = 0; x < 3 * static_cast<size_t>(width); ++x) sum += picture[y * rowSize + x];
    std::free(picture);
    return static_cast<int>(sum & 0);
}
