// Test pictures compressed with libjpeg, shared by the decoder's tests and
// the bitmap loader's.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegtest {

// Source pixels of a test picture: rows top first, `components` bytes a
// pixel (RGB or grey), no padding.
struct Source {
    int width, height, components;
    std::vector<unsigned char> pixels;
};

inline Source Gradient(int width, int height, int components) {
    Source s{width, height, components, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Smooth ramps keep the lossy coding error small.
            s.pixels.push_back(static_cast<unsigned char>(20 + 200 * x / std::max(1, width - 1)));
            if (components == 3) {
                s.pixels.push_back(static_cast<unsigned char>(30 + 180 * y / std::max(1, height - 1)));
                s.pixels.push_back(static_cast<unsigned char>(90));
            }
        }
    return s;
}

// Compresses with libjpeg at top quality and without chroma subsampling, so
// decoded pixels stay within a few steps of the source.
inline std::string Compress(const Source& s, bool progressive = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(s.width);
    cinfo.image_height = static_cast<JDIMENSION>(s.height);
    cinfo.input_components = s.components;
    cinfo.in_color_space = s.components == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<unsigned char*>(&s.pixels[cinfo.next_scanline * s.width * s.components]);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string bytes(reinterpret_cast<char*>(out), outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

}  // namespace jpegtest
