// Enhanced metafiles written through libEMF, printed pages landing in a PDF
// file, and BMP files loaded as bitmaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gui/wingdi.h"
#include "support/test_support.h"

namespace {

// Drives the GDI layer through its public calls and checks the resulting bytes, device
// capabilities and pixels. The metafile tests paint one shared picture into a recording DC, close
// it to get a handle, then read the records back from disk or memory. The printer tests take a DC
// through document and page calls, whose order matters, and the bitmap test builds a BMP by hand
// and reads its pixels. Fields are fetched by copying four bytes without a bounds check, so
// callers establish the size first.
uint32_t U32(const std::string& b, size_t at) {
    uint32_t v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

class GdiOutput : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so no test has to start the GUI application
    // itself.
    static void SetUpTestSuite() { ASSERT_TRUE(PLT_EnsureGuiApp()); }
};

// Draws the shapes and text that the record walk later looks for. The DC gets its old pen, brush
// and font back, but keeps the changed text colour, background mode and current position.
void PaintPicture(HDC dc) {
    HPEN pen = CreatePen(PS_DOT, 1, RGB(255, 0, 0));
    HBRUSH brush = CreateHatchBrush(HS_CROSS, RGB(0, 0, 255));
    LOGFONTW lf{};
    lf.lfHeight = -14;
    wcscpy(lf.lfFaceName, L"Arial");
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ op = SelectObject(dc, pen), ob = SelectObject(dc, brush), of = SelectObject(dc, font);
    MoveToEx(dc, 10, 10, nullptr);
    LineTo(dc, 200, 100);
    Rectangle(dc, 20, 20, 120, 80);
    Ellipse(dc, 30, 30, 90, 70);
    RoundRect(dc, 130, 20, 190, 60, 10, 10);
    POINT tri[3] = {{10, 150}, {60, 110}, {110, 150}};
    Polygon(dc, tri, 3);
    SetTextColor(dc, RGB(0, 128, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutW(dc, 20, 160, L"Peak 1 \u00b5V", 9);
    RECT r{20, 180, 220, 200};
    FillRect(dc, &r, (HBRUSH)GetStockObject(LTGRAY_BRUSH));
    // DT_VCENTER takes effect only together with DT_SINGLELINE; -1 makes the call measure the
    // zero-terminated string itself.
    DrawTextW(dc, L"Retention time", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    SetPixelV(dc, 5, 5, RGB(1, 2, 3));
    // The old objects go back first, because a pen or brush must not be deleted while it is still
    // selected into a DC.
    SelectObject(dc, op);
    SelectObject(dc, ob);
    SelectObject(dc, of);
    DeleteObject(pen);
    DeleteObject(brush);
    DeleteObject(font);
}

TEST_F(GdiOutput, EnhancedMetafileIsValid) {
    vtest::TempDir dir;
    std::wstring path = dir.wfile(L"graph.emf");
    RECT frame{0, 0, 8000, 6000};  // 80 × 60 mm
    HDC dc = CreateEnhMetaFileW(nullptr, path.c_str(), &frame, L"Veltar\0Graph\0");
    ASSERT_NE(nullptr, dc);
    EXPECT_EQ((DWORD)OBJ_ENHMETADC, GetObjectType(dc));
    EXPECT_GT(GetDeviceCaps(dc, HORZRES), 0);
    EXPECT_GT(GetDeviceCaps(dc, LOGPIXELSX), 0);
    PaintPicture(dc);
    SIZE sz{};
    EXPECT_TRUE(GetTextExtentPoint32W(dc, L"Peak", 4, &sz));  // measured as on the screen
    EXPECT_GT(sz.cx, 0);
    // Closing completes the file and ends the use of dc, so the bytes are read only after this.
    HENHMETAFILE mf = CloseEnhMetaFile(dc);
    ASSERT_NE(nullptr, mf);

    std::string b = vtest::ReadFileBytes(dir.file("graph.emf"));
    // The fixed header fields read below end at byte 68, so this check covers them all.
    ASSERT_GT(b.size(), 88u);
    EXPECT_EQ(1u, U32(b, 0));                // EMR_HEADER
    EXPECT_EQ(0x464D4520u, U32(b, 40));      // " EMF"
    EXPECT_EQ(0, (int32_t)U32(b, 24));       // frame, 0.01 mm
    EXPECT_EQ(8000, (int32_t)U32(b, 32));
    EXPECT_EQ(6000, (int32_t)U32(b, 36));
    EXPECT_EQ(b.size(), (size_t)U32(b, 48));  // nBytes
    uint32_t descLen = U32(b, 60), descOff = U32(b, 64);
    ASSERT_EQ(14u, descLen);  // "Veltar\0Graph\0\0" in UTF-16 units
    std::u16string desc(descLen, u'\0');
    memcpy(desc.data(), b.data() + descOff, descLen * 2);
    // The explicit length is needed: built from the pointer alone, the string would stop at the
    // first zero, after 6 units.
    EXPECT_EQ(std::u16string(u"Veltar\0Graph\0\0", 14), desc);

    // Walk the records: sizes add up, EMR_EOF closes, the drawing is there.
    size_t at = 0;
    int records = 0;
    bool line = false, text = false, rect = false, ellipse = false, eof = false;
    while (at + 8 <= b.size()) {
        uint32_t type = U32(b, at), size = U32(b, at + 4);
        // A size of zero would keep the walk on the same record for ever; 8 is the type and size
        // fields alone.
        ASSERT_GE(size, 8u);
        ASSERT_EQ(0u, size % 4);
        ASSERT_LE(at + size, b.size());
        line |= type == 54;     // EMR_LINETO
        text |= type == 84;     // EMR_EXTTEXTOUTW
        rect |= type == 43;     // EMR_RECTANGLE
        ellipse |= type == 42;  // EMR_ELLIPSE
        // Assigned rather than or-ed like the other flags, so it ends up true only if the last
        // record is the EOF.
        eof = type == 14;       // EMR_EOF
        ++records;
        at += size;
    }
    // A tail shorter than 8 bytes ends the loop too, and would show here as a position short of
    // the file size.
    EXPECT_EQ(b.size(), at);
    EXPECT_EQ((uint32_t)records, U32(b, 52));  // nRecords
    EXPECT_TRUE(line);
    EXPECT_TRUE(text);
    EXPECT_TRUE(rect);
    EXPECT_TRUE(ellipse);
    EXPECT_TRUE(eof);
    EXPECT_EQ(b.size(), (size_t)GetEnhMetaFileBits(mf, 0, nullptr));
    EXPECT_TRUE(DeleteEnhMetaFile(mf));

    // Rendered by an independent reader when one is installed.
    if (system("command -v soffice >/dev/null 2>&1") != 0) return;
    // HOME points into the temporary directory, so the converter keeps its profile there and not
    // in the user's own.
    std::string cmd = "cd '" + dir.path() + "' && HOME='" + dir.path() +
                      "' timeout 120 soffice --headless --convert-to png graph.emf >/dev/null 2>&1";
    ASSERT_EQ(0, system(cmd.c_str()));
    std::string png = vtest::ReadFileBytes(dir.file("graph.png"));
    ASSERT_GT(png.size(), 100u);
    EXPECT_EQ(0, memcmp(png.data(), "\x89PNG", 4));
}

TEST_F(GdiOutput, EnhancedMetafileInMemory) {
    // Without a file name the records stay in memory and are reached through the handle.
    HDC dc = CreateEnhMetaFileW(nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, dc);
    PaintPicture(dc);
    HENHMETAFILE mf = CloseEnhMetaFile(dc);
    ASSERT_NE(nullptr, mf);
    // A null buffer asks for the size alone; the second call copies that many bytes.
    UINT size = GetEnhMetaFileBits(mf, 0, nullptr);
    ASSERT_GT(size, 100u);
    std::string bytes(size, '\0');
    EXPECT_EQ(size, GetEnhMetaFileBits(mf, size, reinterpret_cast<BYTE*>(bytes.data())));
    EXPECT_EQ(1u, U32(bytes, 0));
    EXPECT_EQ(14u, U32(bytes, size - 20));  // EMR_EOF is 20 bytes
    EXPECT_EQ(nullptr, CloseEnhMetaFile(dc));  // already closed
    EXPECT_TRUE(DeleteEnhMetaFile(mf));
    EXPECT_FALSE(DeleteEnhMetaFile(mf));
}

TEST_F(GdiOutput, PrintedPagesLandInAPdf) {
    vtest::TempDir dir;
    std::wstring pdf = dir.wfile(L"report.pdf");
    // The target is set just around the creation of the DC and StartDocW gets no output name, so
    // the DC has to take the path when it is created.
    PLT_SetPrintToPdf(pdf.c_str());
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_PORTRAIT, 1, FALSE);
    PLT_SetPrintToPdf(nullptr);
    ASSERT_NE(nullptr, dc);
    int dpi = GetDeviceCaps(dc, LOGPIXELSX);
    EXPECT_GT(dpi, 96);
    EXPECT_EQ(dpi, GetDeviceCaps(dc, LOGPIXELSY));
    EXPECT_EQ(DT_RASPRINTER, GetDeviceCaps(dc, TECHNOLOGY));
    int horz = GetDeviceCaps(dc, HORZRES), phys = GetDeviceCaps(dc, PHYSICALWIDTH);
    EXPECT_GT(horz, 0);
    EXPECT_GE(phys, horz);
    // With 2480 physical and 2400 printable pixels, for example, the left offset has to be 40.
    EXPECT_EQ(phys - horz, GetDeviceCaps(dc, PHYSICALOFFSETX) * 2);  // even margins
    EXPECT_GE(GetDeviceCaps(dc, PHYSICALOFFSETY), 0);
    // A portrait page: about 210 × 297 or 216 × 279 mm of paper.
    EXPECT_GT(GetDeviceCaps(dc, PHYSICALHEIGHT), GetDeviceCaps(dc, PHYSICALWIDTH));
    // Pixels become millimetres through the resolution: 2400 pixels at 300 dpi are 203.2 mm. The
    // tolerance leaves room for rounding to whole millimetres.
    EXPECT_NEAR(horz * 25.4 / dpi, GetDeviceCaps(dc, HORZSIZE), 1.5);
    EXPECT_NEAR(GetDeviceCaps(dc, VERTRES) * 25.4 / dpi, GetDeviceCaps(dc, VERTSIZE), 1.5);

    DOCINFOW di{sizeof(DOCINFOW), L"Run report", nullptr, nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    LOGFONTW lf{};
    // Ten points in device pixels: at 600 dpi, 10 * 600 / 72 rounds to 83, giving -83, where the
    // minus asks for character height.
    lf.lfHeight = -MulDiv(10, dpi, 72);
    wcscpy(lf.lfFaceName, L"Arial");
    HFONT f = CreateFontIndirectW(&lf);
    HGDIOBJ of = SelectObject(dc, f);
    TextOutW(dc, dpi, dpi, L"Sample report", 13);
    SIZE sz{};
    GetTextExtentPoint32W(dc, L"Sample report", 13, &sz);
    // lfHeight is negative, so both factors are too: -83 expects about 95 pixels, give or take 17.
    EXPECT_NEAR(lf.lfHeight * -1.15, sz.cy, lf.lfHeight * -0.2);  // printer pixels, not screen ones
    Rectangle(dc, dpi, 2 * dpi, 3 * dpi, 3 * dpi);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, horz, GetDeviceCaps(dc, VERTRES));
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(StartPage(dc), 0);
    TextOutW(dc, dpi, dpi, L"Page 2", 6);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    SelectObject(dc, of);
    DeleteObject(f);
    EXPECT_TRUE(DeleteDC(dc));

    std::string b = vtest::ReadFileBytes(dir.file("report.pdf"));
    ASSERT_GT(b.size(), 500u);
    EXPECT_EQ(0, b.compare(0, 5, "%PDF-"));
    size_t pages = 0;
    // The search also hits "/Type /Pages", the page tree node, so the 12-character comparison
    // leaves those out of the count.
    for (size_t at = b.find("/Type /Page"); at != std::string::npos; at = b.find("/Type /Page", at + 1))
        if (b.compare(at, 12, "/Type /Pages") != 0) ++pages;
    EXPECT_EQ(2u, pages);
    EXPECT_NE(std::string::npos, b.find("/FontFile"));  // the text was drawn with an embedded font
}

TEST_F(GdiOutput, AbortedDocumentAndWrongOrder) {
    vtest::TempDir dir;
    std::wstring pdf = dir.wfile(L"aborted.pdf");
    HDC dc = PLT_CreatePrinterDC(nullptr, DMORIENT_LANDSCAPE, 1, FALSE);
    ASSERT_NE(nullptr, dc);
    EXPECT_GT(GetDeviceCaps(dc, PHYSICALWIDTH), GetDeviceCaps(dc, PHYSICALHEIGHT));
    EXPECT_EQ(SP_ERROR, StartPage(dc));  // no document yet
    // Here the output path travels in the document info instead of being set before the DC is
    // created.
    DOCINFOW di{sizeof(DOCINFOW), L"Aborted", pdf.c_str(), nullptr, 0};
    ASSERT_GT(StartDocW(dc, &di), 0);
    // A second document cannot start while the first is open.
    EXPECT_EQ(SP_ERROR, StartDocW(dc, &di));
    StartPage(dc);
    Rectangle(dc, 10, 10, 100, 100);
    // Aborts with the page still open, so no EndPage or EndDoc follows.
    EXPECT_GT(AbortDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(GdiOutput, LoadsBmpFiles) {
    vtest::TempDir dir;
    // A 2 × 2 24-bit BMP, bottom-up: bottom row red, green; top row blue, white.
    std::string bmp = "BM";
    auto u32 = [&](uint32_t v) { bmp.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { bmp.append(reinterpret_cast<const char*>(&v), 2); };
    // File size: 14 bytes of file header, 40 of info header and 16 of pixels.
    u32(54 + 16);
    u32(0);
    u32(54);
    u32(40);
    u32(2);
    u32(2);
    u16(1);
    u16(24);
    u32(0);
    u32(16);
    u32(2835);
    u32(2835);
    u32(0);
    u32(0);
    // Pixels are stored blue, green, red. Two take 6 bytes, and each row is padded to a multiple
    // of 4, hence 8. The length is passed because the data contains zeros.
    bmp += std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
    bmp += std::string("\xff\x00\x00\xff\xff\xff\x00\x00", 8);
    vtest::WriteFileBytes(dir.file("pic.bmp"), bmp);
    HBITMAP b = (HBITMAP)LoadImageW(nullptr, dir.wfile(L"pic.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE);
    ASSERT_NE(nullptr, b);
    BITMAP bm{};
    GetObjectW(b, sizeof(bm), &bm);
    EXPECT_EQ(2, bm.bmWidth);
    EXPECT_EQ(2, bm.bmHeight);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ o = SelectObject(dc, b);
    // The row stored last is the top one, so blue is read at y = 0 and red at y = 1.
    EXPECT_EQ(RGB(0, 0, 255), GetPixel(dc, 0, 0));
    EXPECT_EQ(RGB(255, 255, 255), GetPixel(dc, 1, 0));
    EXPECT_EQ(RGB(255, 0, 0), GetPixel(dc, 0, 1));
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(dc, 1, 1));
    // Copied out with BitBlt, scaled on load.
    HDC big = CreateCompatibleDC(nullptr);
    HBITMAP bb = CreateCompatibleBitmap(big, 10, 10);
    HGDIOBJ ob = SelectObject(big, bb);
    EXPECT_TRUE(BitBlt(big, 3, 3, 2, 2, dc, 0, 0, SRCCOPY));
    // Source pixel (1, 1) lands at (3 + 1, 3 + 1), which is the green one.
    EXPECT_EQ(RGB(0, 255, 0), GetPixel(big, 4, 4));
    SelectObject(big, ob);
    DeleteObject(bb);
    DeleteDC(big);
    // The bitmap leaves the DC before either is deleted.
    SelectObject(dc, o);
    DeleteDC(dc);
    DeleteObject(b);
    // Zero for both sizes kept the file's own 2 × 2 above; 8 and 6 stretch it without keeping its
    // proportions.
    HBITMAP scaled = (HBITMAP)LoadImageW(nullptr, dir.wfile(L"pic.bmp").c_str(), IMAGE_BITMAP, 8, 6, LR_LOADFROMFILE);
    ASSERT_NE(nullptr, scaled);
    GetObjectW(scaled, sizeof(bm), &bm);
    EXPECT_EQ(8, bm.bmWidth);
    EXPECT_EQ(6, bm.bmHeight);
    DeleteObject(scaled);
    EXPECT_EQ(nullptr, LoadImageW(nullptr, dir.wfile(L"missing.bmp").c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE));
}

}  // namespace
