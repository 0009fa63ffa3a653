#include "foundation/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "foundation/jpeg_pictures.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

using jpegtest::Compress;
using jpegtest::Gradient;
using jpegtest::Source;

Source Noise(int width, int height) {
    Source s{width, height, 3, {}};
    unsigned v = 12345;
    for (int i = 0; i < width * height * 3; ++i) {
        v = v * 1103515245u + 12345u;
        s.pixels.push_back(static_cast<unsigned char>(v >> 16));
    }
    return s;
}

size_t RowSize(int width) { return (3 * static_cast<size_t>(width) + 3) & ~size_t{3}; }

// Every decoded pixel is within `tolerance` of the source, in B, G, R order.
void ExpectCloseToSource(const Source& s, const unsigned char* picture, int tolerance) {
    int worst = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const unsigned char* src = &s.pixels[(y * s.width + x) * s.components];
            const unsigned char* dst = picture + y * RowSize(s.width) + x * 3;
            const int r = src[0], g = s.components == 3 ? src[1] : src[0], b = s.components == 3 ? src[2] : src[0];
            worst = std::max({worst, std::abs(dst[0] - b), std::abs(dst[1] - g), std::abs(dst[2] - r)});
        }
    EXPECT_LE(worst, tolerance);
}

struct Decoded {
    int result = -1, components = 0, width = 0, height = 0;
    unsigned char* buffer = reinterpret_cast<unsigned char*>(1);  // must be overwritten
    ~Decoded() {
        if (buffer != reinterpret_cast<unsigned char*>(1)) std::free(buffer);
    }
};

void DecodeFile(const std::wstring& path, Decoded& d) {
    d.result = JPG_Decode(path.c_str(), &d.components, &d.width, &d.height, &d.buffer);
}

TEST(Jpeg, PicturesOfOddSizesDecodeCloseToTheirSource) {
    const struct {
        int width, height, components;
        bool progressive;
    } cases[] = {
        {3, 2, 3, false}, {1, 1, 3, false}, {17, 9, 3, false}, {31, 33, 3, true},
        {5, 7, 1, false}, {1, 3, 1, false}, {40, 19, 1, true},
    };
    vtest::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" + std::to_string(c.components));
        const Source s = Gradient(c.width, c.height, c.components);
        vtest::WriteFileBytes(dir.file("p.jpg"), Compress(s, c.progressive));
        Decoded d;
        DecodeFile(dir.wfile(L"p.jpg"), d);
        ASSERT_EQ(d.result, 0);
        EXPECT_EQ(d.components, 3);  // greyscale is widened too
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
        ASSERT_NE(d.buffer, nullptr);
        ExpectCloseToSource(s, d.buffer, 8);
    }
}

TEST(Jpeg, ThreeByTwoHasPaddedRowsTopFirst) {
    Source s{3, 2, 3, {}};
    // Top row red, bottom row blue; flat rows survive the coding well.
    for (int i = 0; i < 3; ++i) s.pixels.insert(s.pixels.end(), {250, 10, 10});
    for (int i = 0; i < 3; ++i) s.pixels.insert(s.pixels.end(), {10, 10, 250});
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("p.jpg"), Compress(s));
    Decoded d;
    DecodeFile(dir.wfile(L"p.jpg"), d);
    ASSERT_EQ(d.result, 0);
    ASSERT_EQ(RowSize(3), 12u);
    // Row 0 (top, red) in B, G, R order: red is the third byte.
    EXPECT_GT(d.buffer[2], 200);
    EXPECT_LT(d.buffer[0], 60);
    // Row 1 starts 12 bytes in (9 pixel bytes + 3 padding) and is blue.
    EXPECT_GT(d.buffer[12 + 0], 200);
    EXPECT_LT(d.buffer[12 + 2], 60);
}

TEST(Jpeg, MemoryAndFileGiveTheSamePicture) {
    const std::string jpg = Compress(Noise(13, 11));
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("n.jpg"), jpg);
    Decoded f, m;
    DecodeFile(dir.wfile(L"n.jpg"), f);
    m.result = JPG_DecodeMemory(jpg.data(), jpg.size(), &m.components, &m.width, &m.height, &m.buffer);
    ASSERT_EQ(f.result, 0);
    ASSERT_EQ(m.result, 0);
    ASSERT_EQ(m.width, 13);
    ASSERT_EQ(m.height, 11);
    for (int y = 0; y < 11; ++y)
        EXPECT_EQ(std::memcmp(f.buffer + y * RowSize(13), m.buffer + y * RowSize(13), 13 * 3), 0) << "row " << y;
}

TEST(Jpeg, BadInputGivesItsCodeAndNoBuffer) {
    const std::string good = Compress(Noise(64, 48));
    std::string corruptHeader = good;
    // Wreck the quantisation table marker's length: a fatal decoder error.
    const size_t dqt = corruptHeader.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    corruptHeader[dqt + 2] = '\0';
    corruptHeader[dqt + 3] = '\x01';

    const struct {
        const char* what;
        std::string bytes;
        int expected;
    } cases[] = {
        {"not a JPEG", "This is a text file, not a picture.\n", 6},
        {"empty file", "", 6},
        {"only the start marker", "\xFF\xD8", 6},
        {"cut in the header", good.substr(0, 100), 6},
        {"cut in the picture data", good.substr(0, good.size() / 2), 6},
        {"corrupt header", corruptHeader, 6},
    };
    vtest::TempDir dir;
    for (const auto& c : cases) {
        vtest::WriteFileBytes(dir.file("bad.jpg"), c.bytes);
        Decoded d;
        DecodeFile(dir.wfile(L"bad.jpg"), d);
        EXPECT_EQ(d.result, c.expected) << c.what;
        EXPECT_EQ(d.buffer, nullptr) << c.what;
        Decoded m;
        m.result = JPG_DecodeMemory(c.bytes.data(), c.bytes.size(), &m.components, &m.width, &m.height, &m.buffer);
        EXPECT_EQ(m.result, c.expected) << c.what;
        EXPECT_EQ(m.buffer, nullptr) << c.what;
    }
}

// The program shows device pictures in an area of about 420 x 305 pixels,
// cut there, and the calibration wizard's 234 x 110: a picture declaring
// more than 1024 pixels on a side is refused from its header, before
// anything is allocated or decoded for it (a 475-byte file declaring
// 65283 x 255 pixels otherwise costs seconds of decoding).
TEST(Jpeg, PictureLargerThanAnyShownIsRefusedBeforeAllocating) {
    const std::string small = Compress(Gradient(8, 8, 3));
    const size_t sof = small.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Frame header: marker, length, precision, height, width (big-endian).
    const auto declaring = [&](unsigned width, unsigned height) {
        std::string jpg = small;
        jpg[sof + 5] = static_cast<char>(height >> 8), jpg[sof + 6] = static_cast<char>(height & 0xFF);
        jpg[sof + 7] = static_cast<char>(width >> 8), jpg[sof + 8] = static_cast<char>(width & 0xFF);
        return jpg;
    };
    const struct {
        unsigned width, height;
    } cases[] = {{65000, 65000}, {65283, 255}, {255, 65283}, {1025, 8}, {8, 1025}};
    for (const auto& c : cases) {
        const std::string jpg = declaring(c.width, c.height);
        Decoded d;
        d.result = JPG_DecodeMemory(jpg.data(), jpg.size(), &d.components, &d.width, &d.height, &d.buffer);
        EXPECT_EQ(d.result, ERROR_OUTOFMEMORY) << c.width << " x " << c.height;
        EXPECT_EQ(d.buffer, nullptr);
    }
    // Pictures up to the bound decode.
    for (const Source& s : {Gradient(1024, 2, 3), Gradient(2, 1024, 1)}) {
        const std::string jpg = Compress(s);
        Decoded d;
        d.result = JPG_DecodeMemory(jpg.data(), jpg.size(), &d.components, &d.width, &d.height, &d.buffer);
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(d.width, s.width);
        EXPECT_EQ(d.height, s.height);
    }
}

// Picture data that ends at a marker before the last row is a cut picture,
// as data that ends with the file is: refused, not padded with grey.
TEST(Jpeg, DataEndingBeforeTheLastRowIsRefused) {
    const std::string good = Compress(Noise(64, 48));
    const size_t sos = good.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const auto byte = [&](size_t at) { return static_cast<size_t>(static_cast<unsigned char>(good[at])); };
    const size_t data = sos + 2 + (byte(sos + 2) << 8 | byte(sos + 3));
    // A third of the picture data, then the end-of-image marker.
    const std::string cut = good.substr(0, data + (good.size() - data) / 3) + "\xFF\xD9";
    Decoded d;
    d.result = JPG_DecodeMemory(cut.data(), cut.size(), &d.components, &d.width, &d.height, &d.buffer);
    EXPECT_EQ(d.result, ERROR_INVALID_HANDLE);
    EXPECT_EQ(d.buffer, nullptr);
}

TEST(Jpeg, MissingFileAndMissingArguments) {
    vtest::TempDir dir;
    Decoded d;
    DecodeFile(dir.wfile(L"none.jpg"), d);
    EXPECT_EQ(d.result, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(d.buffer, nullptr);

    vtest::WriteFileBytes(dir.file("p.jpg"), Compress(Gradient(4, 4, 3)));
    const std::wstring path = dir.wfile(L"p.jpg");
    int c = 0, w = 0, h = 0;
    unsigned char* buffer = nullptr;
    EXPECT_EQ(JPG_Decode(nullptr, &c, &w, &h, &buffer), ERROR_INVALID_HANDLE);
    EXPECT_EQ(JPG_Decode(path.c_str(), &c, &w, &h, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(JPG_Decode(path.c_str(), nullptr, &w, &h, &buffer), ERROR_INVALID_HANDLE);
    EXPECT_EQ(JPG_Decode(path.c_str(), &c, nullptr, &h, &buffer), ERROR_INVALID_HANDLE);
    EXPECT_EQ(JPG_Decode(path.c_str(), &c, &w, nullptr, &buffer), ERROR_INVALID_HANDLE);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(JPG_DecodeMemory(nullptr, 10, &c, &w, &h, &buffer), ERROR_INVALID_HANDLE);
}

}  // namespace
