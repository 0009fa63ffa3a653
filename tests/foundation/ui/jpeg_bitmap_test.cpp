// Device pictures as bitmaps: colour and grey JPEGs come out as top-down
// 24-bit DIB sections with the picture's pixels; bad files give NULL.
#include "foundation/ui/jpeg_bitmap.h"
#include "foundation/jpeg_pictures.h"
#include "support/test_support.h"
#include "ui_test_support.h"

namespace {

class JpegBitmapTest : public uitest::UiTest {};

TEST_F(JpegBitmapTest, ColourAndGreyPicturesBecomeTopDown24BitBitmaps) {
    vtest::TempDir dir;
    // Three components make a colour JPEG and one makes a grey one. Both run the same checks,
    // because a grey picture must also come out with 24 bits, its single value repeated in blue,
    // green and red.
    for (int components : {3, 1}) {
        SCOPED_TRACE(components);
        const jpegtest::Source s = jpegtest::Gradient(7, 5, components);
        vtest::WriteFileBytes(dir.file("p.jpg"), jpegtest::Compress(s));
        HBITMAP bmp = JPG_LoadBitmap(dir.wfile(L"p.jpg").c_str());
        ASSERT_NE(bmp, nullptr);
        BITMAP bm{};
        ASSERT_NE(GetObjectW(bmp, sizeof bm, &bm), 0);
        EXPECT_EQ(bm.bmWidth, 7);
        EXPECT_EQ(bm.bmHeight, 5);
        EXPECT_EQ(bm.bmBitsPixel, 24);
        ASSERT_NE(bm.bmBits, nullptr);
        // Top row first in memory, blue-green-red, rows padded to 4 bytes.
        const auto* bits = static_cast<const unsigned char*>(bm.bmBits);
        // Seven pixels take 21 bytes; adding 3 and clearing the two low bits gives 24, so 3
        // padding bytes end each row.
        const int stride = (3 * 7 + 3) & ~3;
        EXPECT_EQ(bm.bmWidthBytes, stride);
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, bmp);
        // Only the four corners are compared. A bottom-up bitmap would have rows 0 and 4 swapped
        // here.
        for (int y : {0, 4})
            for (int x : {0, 6}) {
                const unsigned char* src = &s.pixels[static_cast<size_t>((y * 7 + x) * components)];
                const int r = src[0], g = components == 3 ? src[1] : src[0], b = components == 3 ? src[2] : src[0];
                const unsigned char* px = bits + y * stride + 3 * x;
                // JPEG is lossy, so each channel may differ from the source by up to 4.
                EXPECT_NEAR(px[2], r, 4);
                EXPECT_NEAR(px[1], g, 4);
                EXPECT_NEAR(px[0], b, 4);
                // Reading the same pixel through GDI checks that the DC agrees with the raw memory
                // on row order and channel order.
                const COLORREF c = GetPixel(mem, x, y);
                EXPECT_NEAR(GetRValue(c), r, 4);
                EXPECT_NEAR(GetBValue(c), b, 4);
            }
        // The bitmap has to leave the DC before it can be deleted.
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(bmp);
    }
}

TEST_F(JpegBitmapTest, BadFilesGiveNoBitmap) {
    vtest::TempDir dir;
    const std::string good = jpegtest::Compress(jpegtest::Gradient(16, 16, 3));
    // The first third still starts like a real JPEG, so a loader that looked only at the opening
    // bytes would accept it.
    vtest::WriteFileBytes(dir.file("cut.jpg"), good.substr(0, good.size() / 3));
    vtest::WriteFileBytes(dir.file("text.jpg"), "not a picture at all");
    EXPECT_EQ(JPG_LoadBitmap(dir.wfile(L"cut.jpg").c_str()), nullptr);
    EXPECT_EQ(JPG_LoadBitmap(dir.wfile(L"text.jpg").c_str()), nullptr);
    EXPECT_EQ(JPG_LoadBitmap(dir.wfile(L"missing.jpg").c_str()), nullptr);
    EXPECT_EQ(JPG_LoadBitmap(nullptr), nullptr);
}

}  // namespace
