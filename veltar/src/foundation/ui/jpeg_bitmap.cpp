/*
 * Decodes a JPEG file and copies its pixels into a new DIB section, which passes to the caller;
 * the decoder's buffer is freed here whether or not the copy worked.
 */
#include "foundation/ui/jpeg_bitmap.h"

#include <cstdlib>

HBITMAP JPG_LoadBitmap(const wchar_t* path) {
    int components = 0, width = 0, height = 0;
    unsigned char* picture = nullptr;
    if (JPG_Decode(path, &components, &width, &height, &picture) != 0) return nullptr;
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    bmi.bmiHeader.biHeight = -height;  // top row first
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 24;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    // SetDIBits returns the number of rows copied; anything but the full height discards the
    // bitmap.
    if (bitmap && SetDIBits(nullptr, bitmap, 0, static_cast<UINT>(height), picture, &bmi, DIB_RGB_COLORS) !=
                      height) {
        DeleteObject(bitmap);
        bitmap = nullptr;
    }
    std::free(picture);
    return bitmap;
}
