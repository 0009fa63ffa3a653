/*
 * Writes MAT level 5 data through a plain FILE and checks it in two ways: byte by byte for the
 * header and small arrays, and through SciPy and Octave for whole files. Two fixtures write their
 * file in SetUp and describe the same contents as JSON in Expected, so each reader test only runs
 * the checker. The recorder fixture depends on an array header having the same length before and
 * after it is rewritten. Item names come from a counter shared by the whole process, so
 * expectations are worked out from its value at the start. The remaining tests cover refused
 * arguments, size limits, full disks and the conversion to UTF-16.
 */
#include "foundation/mat_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "services/mat_check.h"
#include "support/test_support.h"

namespace {

using matcheck::Char;
using matcheck::Doubles;
using matcheck::Num;
using matcheck::Struct;
using matcheck::Vars;

// Spells the bytes out lowest first, so expected data does not depend on the machine's own byte
// order: 14 becomes 0E 00 00 00.
std::string Le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// Going through uint8_t stops bytes from 0x80 up being sign-extended. The last byte is widened to
// 32 bits before the shift, which would otherwise reach the sign bit of int. The caller must make
// sure that pos + 3 lies inside the string.
uint32_t At32(const std::string& b, size_t pos) {
    return static_cast<uint8_t>(b[pos]) | static_cast<uint8_t>(b[pos + 1]) << 8 |
           static_cast<uint8_t>(b[pos + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(b[pos + 3])) << 24;
}

// Owns the stream. Opening may fail and leave f null, which the destructor accepts.
struct File {
    explicit File(const std::string& path) : f(fopen(path.c_str(), "w+b")) {}
    ~File() {
        if (f) fclose(f);
    }
    // Must come before the file is read back by path, since closing flushes what stdio still
    // holds. Clearing f keeps the destructor from closing the stream twice. It needs an open
    // stream and is called once.
    void Close() {
        fclose(f);
        f = nullptr;
    }
    FILE* f;
};

TEST(MatStream, HeaderWithoutCreatorNamesTheWriter) {
    vtest::TempDir dir;
    File file(dir.file("h.mat"));
    // With neither creator nor version given, the writer puts its own name and version into the
    // text.
    ASSERT_EQ(MAT_WriteStreamHeader(file.f, nullptr, nullptr), 0);
    file.Close();
    const std::string b = vtest::ReadFileBytes(dir.file("h.mat"));
    ASSERT_EQ(b.size(), 128u);
    const std::string start = "MATLAB 5.0 MAT-file, Created By: MAT2_Write v1.0 on ";
    EXPECT_EQ(b.substr(0, start.size()), start);
    const size_t lf = b.find('\n');
    ASSERT_NE(lf, std::string::npos);
    // The start is 52 characters long and the stamp has 24 before its line feed, which puts the
    // line feed at 76.
    EXPECT_EQ(lf, start.size() + 24);  // the asctime stamp and its line feed
    // Blanks fill 77 to 114, so the text runs up to the terminator at 115.
    EXPECT_EQ(b.substr(lf + 1, 115 - lf - 1), std::string(115 - lf - 1, ' '));
    EXPECT_EQ(b[115], '\0');
    // The eight bytes after the text field hold the subsystem offset in this format; blanks mean
    // that there is none.
    EXPECT_EQ(b.substr(116, 8), std::string(8, ' '));
    EXPECT_EQ(b.substr(124, 4), std::string("\x00\x01IM", 4));
}

TEST(MatStream, HeaderCutsCreatorAndVersion) {
    vtest::TempDir dir;
    File file(dir.file("h.mat"));
    // Both texts are longer than the header allows: 40 characters are cut to 32 and 12 to 10.
    const std::string creator(40, 'c'), version(12, '9');
    ASSERT_EQ(MAT_WriteStreamHeader(file.f, creator.c_str(), version.c_str()), 0);
    file.Close();
    const std::string b = vtest::ReadFileBytes(dir.file("h.mat"));
    // The creator starts at 33, right after the fixed words, and the 48 bytes are 32 + 2 + 10 + 4.
    EXPECT_EQ(b.substr(33, 48), std::string(32, 'c') + " v" + std::string(10, '9') + " on ");
    EXPECT_EQ(b[115], '\0');
}

TEST(MatStream, SingleInt32IsPaddedToEightBytes) {
    vtest::TempDir dir;
    File file(dir.file("i.mat"));
    const int32_t v = -7;
    const MatArrayDesc d{MAT_TC_INT32, "v", 1, 1, &v};
    ASSERT_EQ(MAT_WriteArray(file.f, &d), 0);
    file.Close();
    const std::string b = vtest::ReadFileBytes(dir.file("i.mat"));
    // The 56 bytes are 16 for the flags, 16 for the dimensions, 8 for the name and 16 for the
    // data. The one-letter name is packed into its tag. The data tag says 4 bytes, the true
    // length, while the four bytes of padding count only in the outer size.
    const std::string want = Le32(14) + Le32(56) + Le32(6) + Le32(8) + Le32(12) + Le32(0) + Le32(5) + Le32(8) +
                             Le32(1) + Le32(1) + std::string("\x01\x00\x01\x00v\0\0\0", 8) + Le32(5) + Le32(4) +
                             Le32(static_cast<uint32_t>(v)) + Le32(0);
    EXPECT_EQ(b, want);
}

// The recorder's way: settings struct, a growing array written with 0
// columns, samples appended, the array header rewritten at the end.
class MatStreamRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("rec.mat");
        File file(path_);
        ASSERT_NE(file.f, nullptr);
        ASSERT_EQ(MAT_WriteStreamHeader(file.f, "Recorder", "3.5"), 0);
        // Read before the first nameless item is written; other tests in the same process may
        // already have moved the counter.
        first_ = MAT_ItemCounter.load();
        const double rate = 10.0;
        const int32_t gain = -3;
        const std::string longName = "a_field_name_of_twenty";
        // The two null names draw item numbers. The third name is longer than the writer keeps and
        // comes back as its first 15 characters, a_field_name_of.
        const MatArrayDesc fields[3] = {{MAT_TC_DOUBLE, nullptr, 1, 1, &rate},
                                        {MAT_TC_INT32, nullptr, 1, 1, &gain},
                                        {MAT_TC_CHAR8, longName.c_str(), 1, 3, "abc"}};
        ASSERT_EQ(MAT_WriteStruct(file.f, "info", 3, fields), 0);
        const uint8_t flag = 1;
        // A nameless array outside the struct draws the next number from the same counter.
        const MatArrayDesc later{MAT_TC_UINT8, nullptr, 1, 1, &flag};
        ASSERT_EQ(MAT_WriteArray(file.f, &later), 0);

        // The start of the array is kept so that its header can be written again once the number
        // of columns is known.
        const off_t at = ftello(file.f);
        ASSERT_EQ(MAT_WriteDoubleArray(file.f, "data", 2, 0, nullptr), 0);
        // A header without data takes 8 bytes for the matrix tag, 16 for flags, 16 for dimensions,
        // 8 for the packed name and 8 for the data tag.
        ASSERT_EQ(ftello(file.f) - at, 56);
        for (uint32_t c = 0; c < kColumns; ++c) {
            // Two rows make one column. MAT data lies column by column, so samples can simply be
            // appended raw.
            const double column[2] = {c * 0.5, -1.0 * c};
            samples_.insert(samples_.end(), column, column + 2);
            ASSERT_EQ(fwrite(column, sizeof column, 1, file.f), 1u);
        }
        const off_t end = ftello(file.f);
        ASSERT_EQ(fseeko(file.f, at, SEEK_SET), 0);
        // The name and the number of dimensions are unchanged, so this header takes the same 56
        // bytes. The null data pointer means that the header alone is written and the samples
        // behind it stay.
        ASSERT_EQ(MAT_WriteDoubleArray(file.f, "data", 2, kColumns, nullptr), 0);
        ASSERT_EQ(fseeko(file.f, end, SEEK_SET), 0);
        file.Close();
        bytes_ = vtest::ReadFileBytes(path_);
        dataAt_ = static_cast<size_t>(at);
    }

    std::string Expected() const {
        using E = matcheck::Elem;
        // Numbers are given in writing order: the two nameless fields first, then the nameless
        // array.
        const std::string a = "item" + std::to_string(first_), b = "item" + std::to_string(first_ + 1);
        const std::string c = "item" + std::to_string(first_ + 2);
        const std::string info =
            Struct({1, 1}, {a, b, "a_field_name_of"},
                   {E{{a, Num("double", {1, 1}, "[10]")},
                      {b, Num("int32", {1, 1}, "[-3]")},
                      {"a_field_name_of", Char({1, 3}, L"abc")}}});
        return Vars({{"info", info}, {c, Num("uint8", {1, 1}, "[1]")}, {"data", Num("double", {2, kColumns}, Doubles(samples_))}});
    }

    // Two rows of doubles in 1000 columns make the 16000 data bytes checked below. That is a
    // multiple of 8, so no padding is due at the end.
    static constexpr uint32_t kColumns = 1000;
    vtest::TempDir dir_;
    std::string path_, bytes_;
    size_t dataAt_ = 0;
    int first_ = 0;
    std::vector<double> samples_;
};

TEST_F(MatStreamRecorder, RewrittenHeaderCountsTheSamples) {
    EXPECT_EQ(At32(bytes_, dataAt_), 14u);
    // The outer size leaves out its own 8-byte tag: 56 - 8 = 48, plus the samples.
    EXPECT_EQ(At32(bytes_, dataAt_ + 4), 48u + 16000u);
    // Skips the matrix tag, the flags and the tag of the dimensions to reach the row count; the
    // column count follows it.
    EXPECT_EQ(At32(bytes_, dataAt_ + 8 + 16 + 8), 2u);
    EXPECT_EQ(At32(bytes_, dataAt_ + 8 + 16 + 12), kColumns);
    // The data tag fills the last 8 of the 56 header bytes, type first and byte count second.
    EXPECT_EQ(At32(bytes_, dataAt_ + 48), 9u);
    EXPECT_EQ(At32(bytes_, dataAt_ + 52), 16000u);
    EXPECT_EQ(bytes_.size(), dataAt_ + 56 + 16000);
    // Only the three nameless items moved the counter; info and data have names of their own, and
    // writing data twice took no number.
    EXPECT_EQ(MAT_ItemCounter.load(), first_ + 3);
}

TEST_F(MatStreamRecorder, ScipyReadsTheRecording) {
    const auto r = matcheck::Check("scipy", path_, Expected());
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(MatStreamRecorder, OctaveReadsTheRecording) {
    if (!matcheck::HaveOctave()) GTEST_SKIP() << "octave-cli is not installed";
    const auto r = matcheck::Check("octave", path_, Expected());
    EXPECT_EQ(r.status, 0) << r.output;
}

// Every type code, the texts through their own encodings.
class MatStreamTypes : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dir_.file("types.mat");
        File file(path_);
        ASSERT_EQ(MAT_WriteStreamHeader(file.f, "T", "1"), 0);
        // The ends of each integer range expose a wrong sign or width, which small values would
        // let pass.
        const int8_t i8[2] = {-128, 127};
        const uint8_t u8[2] = {0, 255};
        const int16_t i16[2] = {-32768, 32767};
        const uint16_t u16[2] = {0, 65535};
        const int32_t i32[2] = {INT32_MIN, INT32_MAX};
        const uint32_t u32[2] = {0, UINT32_MAX};
        const float f32[2] = {1.5f, -0.25f};
        const double f64[4] = {1, 2, 3, 4};  // 2 x 2, column by column
        const int64_t i64[2] = {INT64_MIN, INT64_MAX};
        const uint64_t u64[2] = {0, UINT64_MAX};
        uint32_t units = 0;
        // The result belongs to the caller. The count in units, not characters, is what the arrays
        // need as their length.
        char16_t* utf16 = MAT_WideToUtf16Alloc(kWide.c_str(), kWide.size(), &units);
        ASSERT_NE(utf16, nullptr);
        // The 8-bit texts are plain ASCII, so their lengths in bytes and in characters agree.
        const MatArrayDesc arrays[] = {
            {MAT_TC_INT8, "i8", 1, 2, i8},         {MAT_TC_UINT8, "u8", 1, 2, u8},
            {MAT_TC_INT16, "i16", 1, 2, i16},      {MAT_TC_UINT16, "u16", 1, 2, u16},
            {MAT_TC_INT32, "i32", 1, 2, i32},      {MAT_TC_UINT32, "u32", 1, 2, u32},
            {MAT_TC_SINGLE, "f32", 1, 2, f32},     {MAT_TC_DOUBLE, "f64", 2, 2, f64},
            {MAT_TC_INT64, "i64", 1, 2, i64},      {MAT_TC_UINT64, "u64", 1, 2, u64},
            {MAT_TC_CHAR8, "bytes", 1, 5, "bytes"}, {MAT_TC_CHAR16, "units", 1, units, utf16},
            {MAT_TC_UTF8, "utf8", 1, 5, "ascii"},
        };
        for (const auto& a : arrays) ASSERT_EQ(MAT_WriteArray(file.f, &a), 0) << a.name;
        uint32_t bmpUnits = 0;
        char16_t* bmp = MAT_WideToUtf16Alloc(kBmp.c_str(), kBmp.size(), &bmpUnits);
        ASSERT_NE(bmp, nullptr);
        // The same text is written as utf16x in surrogate pairs and as utf32 in whole characters,
        // so the two differ in length.
        const MatArrayDesc texts[] = {
            {MAT_TC_UTF16, "utf16", 1, bmpUnits, bmp},
            {MAT_TC_UTF16, "utf16x", 1, units, utf16},
            {MAT_TC_UTF32, "utf32", 1, static_cast<uint32_t>(kWide.size()), kWide.c_str()},
        };
        for (const auto& a : texts) ASSERT_EQ(MAT_WriteArray(file.f, &a), 0) << a.name;
        // The descriptors only point at these buffers, so they are freed after the last write.
        free(bmp);
        free(utf16);
    }

    // SciPy turns UTF-16 data into one Python string and wants one character
    // an element, so it cannot read a surrogate pair of type 17; Octave can.
    std::string Expected(bool withPairsOfType17) const {
        const uint64_t units = kWide.size() + 1;  // one character outside the BMP
        matcheck::Elem vars = {
            {"i8", Num("int8", {1, 2}, "[-128,127]")},
            {"u8", Num("uint8", {1, 2}, "[0,255]")},
            {"i16", Num("int16", {1, 2}, "[-32768,32767]")},
            {"u16", Num("uint16", {1, 2}, "[0,65535]")},
            {"i32", Num("int32", {1, 2}, "[-2147483648,2147483647]")},
            {"u32", Num("uint32", {1, 2}, "[0,4294967295]")},
            {"f32", Num("single", {1, 2}, "[1.5,-0.25]")},
            {"f64", Num("double", {2, 2}, "[1,2,3,4]")},
            {"i64", Num("int64", {1, 2}, "[-9223372036854775808,9223372036854775807]")},
            {"u64", Num("uint64", {1, 2}, "[0,18446744073709551615]")},
            {"bytes", Char({1, 5}, L"bytes")},
            {"units", Char({1, units}, kWide)},
            {"utf8", Char({1, 5}, L"ascii")},
        };
        vars.push_back({"utf16", Char({1, kBmp.size()}, kBmp)});
        // The pair variant is expected only from the reader that can take it.
        if (withPairsOfType17) vars.push_back({"utf16x", Char({1, units}, kWide)});
        // Here the length counts characters, 9 for kWide, where the UTF-16 forms have 10 elements.
        vars.push_back({"utf32", Char({1, kWide.size()}, kWide)});
        return Vars(vars);
    }

    // Every character fits in one UTF-16 unit, so its size serves as the array length as well.
    const std::wstring kBmp = L"Ångström 中";
    const std::wstring kWide = L"Gr\u00f6\u00dfe \u4e2d \U0001F600";
    vtest::TempDir dir_;
    std::string path_;
};

TEST_F(MatStreamTypes, ScipyReadsEveryType) {
    const auto r = matcheck::Check("scipy", path_, Expected(false));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(MatStreamTypes, OctaveReadsEveryType) {
    if (!matcheck::HaveOctave()) GTEST_SKIP() << "octave-cli is not installed";
    const auto r = matcheck::Check("octave", path_, Expected(true));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(MatStream, RefusesMissingArgumentsAndUnknownTypes) {
    vtest::TempDir dir;
    File file(dir.file("e.mat"));
    const double v = 1;
    const MatArrayDesc ok{MAT_TC_DOUBLE, "v", 1, 1, &v};
    // Cleared first, so that an EINVAL left by an earlier call cannot make the check pass.
    errno = 0;
    EXPECT_EQ(MAT_WriteStreamHeader(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(MAT_WriteArray(nullptr, &ok), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(MAT_WriteArray(file.f, nullptr), -1);
    EXPECT_EQ(MAT_WriteDoubleArray(nullptr, "v", 1, 1, &v), -1);
    EXPECT_EQ(MAT_WriteStruct(file.f, nullptr, 1, &ok), -1);
    EXPECT_EQ(MAT_WriteStruct(file.f, "s", 1, nullptr), -1);
    EXPECT_EQ(MAT_WriteStruct(nullptr, "s", 1, &ok), -1);
    for (uint32_t bad : {0u, 8u, 14u, 15u, 19u, 1000u}) {
        const MatArrayDesc d{bad, "v", 1, 1, &v};
        errno = 0;
        EXPECT_EQ(MAT_WriteArray(file.f, &d), -1) << bad;
        EXPECT_EQ(errno, EINVAL);
        // The valid field comes first; the struct must still be refused for the second one, before
        // anything of the first is written.
        const MatArrayDesc two[2] = {ok, d};
        EXPECT_EQ(MAT_WriteStruct(file.f, "s", 2, two), -1) << bad;
    }
    // An element past the format's 32-bit sizes is refused before any byte.
    errno = 0;
    // 65536 x 65536 is 2^32 elements, a product that would wrap to 0 in 32 bits and look like an
    // empty array.
    EXPECT_EQ(MAT_WriteDoubleArray(file.f, "big", 65536, 65536, nullptr), -1);
    EXPECT_EQ(errno, EFBIG);
    // One such array has 2.4 billion data bytes and fits in 32 bits; two add up to 4.8 billion, so
    // it is the struct's total that must be checked.
    const MatArrayDesc big{MAT_TC_DOUBLE, "big", 30000, 10000, nullptr};
    const MatArrayDesc bigs[2] = {big, big};
    errno = 0;
    EXPECT_EQ(MAT_WriteStruct(file.f, "s", 2, bigs), -1);
    EXPECT_EQ(errno, EFBIG);
    // The position proves that none of the refused calls above left bytes in the stream.
    EXPECT_EQ(ftello(file.f), 0);
    // An empty struct has an empty field-name list.
    ASSERT_EQ(MAT_WriteStruct(file.f, "none", 0, nullptr), 0);
    // After the 8-byte tag come 16 for flags, 16 for dimensions, 8 for the packed name, 8 for the
    // field-name length and 8 for the tag of the empty list.
    EXPECT_EQ(ftello(file.f), 8 + 56);
}

TEST(MatStream, FullDiskIsReported) {
    FILE* f = fopen("/dev/full", "wb");
    ASSERT_NE(f, nullptr);
    errno = 0;
    // The 128 bytes fit into the stream's buffer, so the writer has to push them out before it
    // returns for the failure to show here.
    EXPECT_EQ(MAT_WriteStreamHeader(f, nullptr, nullptr), -1);
    EXPECT_EQ(errno, ENOSPC);
    fclose(f);
    f = fopen("/dev/full", "wb");
    std::vector<double> data(100000, 2.0);
    errno = 0;
    EXPECT_EQ(MAT_WriteDoubleArray(f, "d", 1, 100000, data.data()), -1);
    EXPECT_EQ(errno, ENOSPC);
    fclose(f);
}

TEST(MatStream, WideToUtf16UsesSurrogatePairs) {
    // The last two are a lone surrogate and a value past the end of Unicode; neither has a UTF-16
    // form.
    const wchar_t text[] = {L'a', 0xE9, static_cast<wchar_t>(0x1F600), static_cast<wchar_t>(0xD800),
                            static_cast<wchar_t>(0x110000)};
    uint32_t units = 0;
    char16_t* u = MAT_WideToUtf16Alloc(text, 5, &units);
    ASSERT_NE(u, nullptr);
    // One unit each for the two BMP characters, two for the pair and one replacement character for
    // each bad value.
    ASSERT_EQ(units, 6u);
    const char16_t want[6] = {u'a', 0xE9, 0xD83D, 0xDE00, 0xFFFD, 0xFFFD};
    EXPECT_EQ(memcmp(u, want, sizeof want), 0);
    free(u);
    EXPECT_EQ(MAT_WideToUtf16Alloc(nullptr, 1, &units), nullptr);
}

}  // namespace
