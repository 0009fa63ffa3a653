/*
 * Builds trees of array and struct nodes, adds them to a MatFile and writes that to disk, then
 * checks the bytes, the error codes or what SciPy and Octave read back. Nodes are made from the
 * leaves up and passed to their parent as a flat list, element by element; the file takes over the
 * top ones with MAT_AddVariable, and MAT_FreeFile ends their life. Many faults in a tree are found
 * not when it is built but in MAT_WriteFile, which must then leave the folder as it was. The later
 * tests stay with that promise: refused trees, folders that cannot be written, writes cut short,
 * overwriting and links.
 */
#include "services/mat_tree.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/win32.h"
#include "services/mat_check.h"
#include "support/test_support.h"

namespace {

using matcheck::Char;
using matcheck::Doubles;
using matcheck::Integers;
using matcheck::Num;
using matcheck::Struct;
using matcheck::Vars;

// Together with the fixed start and the date, this text ends exactly at byte 110 of the header, so
// a change of its length moves the terminator checked below.
const char* const kSuffix = ", Written by: VELTAR v3.5.15.0";

std::string Le32(uint32_t v) {
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}
// Used for the small form of an element, where type and length share four bytes.
std::string Le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// A folder that cannot be opened gives an empty list. The order is whatever readdir delivers, so
// exact comparisons are made with a single expected name.
std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// The expected form of a one-line text: its length counts UTF-16 units.
std::string Line(const std::wstring& text) {
    uint64_t units = 0;
    // A character outside the BMP counts twice: the sample id with its six characters is expected
    // as 1 x 7.
    for (wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return Char({1, units}, text);
}

// Passes null through, so a node that could not be created reaches MAT_AddVariable, whose refusal
// then fails the test.
MatNode* N(MatArray* a) { return a ? &a->node : nullptr; }
MatNode* N(MatStruct* s) { return s ? &s->node : nullptr; }

MatArray* Text(const char* name, const std::wstring& text) {
    // The length is given in wide characters; the node corrects it when the text needs surrogate
    // pairs. The text itself may be a temporary, as the node holds its own UTF-16 copy. The name
    // may not, because the node keeps its pointer.
    const uint32_t dims[2] = {1, static_cast<uint32_t>(text.size())};
    return MAT_NewChar(name, 2, dims, 1, text.c_str());
}

// Frees the file and the tree in it also when a failed ASSERT leaves the test early. A test can
// take the file over by setting f to null.
struct FileGuard {
    MatFile* f = MAT_CreateFile();
    ~FileGuard() { MAT_FreeFile(f); }
};

TEST(MatTree, ExportHeaderHasZeroAt110BlanksAndVersion) {
    FileGuard g;
    ASSERT_NE(g.f, nullptr);
    ASSERT_EQ(MAT_SetHeaderText(kSuffix, g.f), 0);
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L"h.mat");
    ASSERT_EQ(MAT_WriteFile(path.c_str(), g.f, MAT_ROW_MAJOR), 0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("h.mat"));
    // Without variables the file is the header alone.
    ASSERT_EQ(bytes.size(), 128u);
    const std::string start = "MATLAB 5.0 MAT-file, Platform: UNIX, WIN32, Created on: ";
    EXPECT_EQ(bytes.substr(0, start.size()), start);
    // The date takes 24 characters, with no line feed after it. From 56 + 24 = 80 the 30
    // characters of the suffix run up to the zero at 110.
    EXPECT_EQ(bytes.substr(start.size() + 24, strlen(kSuffix)), kSuffix);
    EXPECT_EQ(bytes[110], '\0');
    EXPECT_EQ(bytes.substr(111, 13), std::string(13, ' '));
    EXPECT_EQ(bytes.substr(124, 4), std::string("\x00\x01IM", 4));
    EXPECT_EQ(MAT_SetHeaderText(kSuffix, nullptr), ERROR_INVALID_HANDLE);
}

TEST(MatTree, LongSuffixIsCutAndKeepsTheTerminator) {
    FileGuard g;
    // The suffix alone is longer than the space for the text, so the cut has to leave room for the
    // final zero at 123.
    const std::string suffix(200, 'x');
    ASSERT_EQ(MAT_SetHeaderText(suffix.c_str(), g.f), 0);
    EXPECT_EQ(g.f->headerText[123], '\0');
    EXPECT_EQ(strnlen(g.f->headerText, 124), 123u);
}

TEST(MatTree, SmallAndNormalFormsOfNamesAndData) {
    FileGuard g;
    // One row and no columns: a legal empty array for which null data is accepted.
    const uint32_t empty[2] = {1, 0};
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("unit", L"mV"))), 0);
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("chDATA", L"abc"))), 0);
    ASSERT_EQ(MAT_AddVariable(g.f, N(MAT_NewNumeric(MAT_MI_DOUBLE, "x", 2, empty, nullptr))), 0);
    vtest::TempDir dir;
    ASSERT_EQ(MAT_WriteFile(dir.wfile(L"f.mat").c_str(), g.f, MAT_ROW_MAJOR), 0);
    const std::string flagsChar = Le32(6) + Le32(8) + Le32(4) + Le32(0);
    const std::string flagsDouble = Le32(6) + Le32(8) + Le32(6) + Le32(0);
    std::string want;
    want += Le32(14) + Le32(48) + flagsChar + Le32(5) + Le32(8) + Le32(1) + Le32(2);
    // Up to four bytes of content are packed into the tag itself, so the name and the two UTF-16
    // units of the text take 8 bytes each: 16 + 16 + 8 + 8 = 48.
    want += Le16(1) + Le16(4) + "unit";
    want += Le16(4) + Le16(4) + std::string("m\0V\0", 4);
    want += Le32(14) + Le32(64) + flagsChar + Le32(5) + Le32(8) + Le32(1) + Le32(3);
    // Six bytes no longer fit the small form. Name and text each get a full tag and are padded to
    // 8, which gives 16 + 16 + 16 + 16 = 64.
    want += Le32(1) + Le32(6) + std::string("chDATA\0\0", 8);
    want += Le32(4) + Le32(6) + std::string("a\0b\0c\0\0\0", 8);
    want += Le32(14) + Le32(48) + flagsDouble + Le32(5) + Le32(8) + Le32(1) + Le32(0);
    want += Le16(1) + Le16(1) + std::string("x\0\0\0", 4);
    // Empty data is written as a full tag with length 0, not in the small form.
    want += Le32(9) + Le32(0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("f.mat"));
    ASSERT_EQ(bytes.size(), 128 + want.size());
    EXPECT_EQ(bytes.substr(128), want);
}

TEST(MatTree, OneDimensionFollowsTheRowFlagAndThreeDimensionsTheirOrder) {
    vtest::TempDir dir;
    const double v[3] = {1, 2, 3};
    const uint32_t one[1] = {3};
    // The same three values become a 1 x 3 row with the flag and a 3 x 1 column without it.
    for (int flag : {int{MAT_ROW_MAJOR}, 0}) {
        FileGuard g;
        ASSERT_EQ(MAT_AddVariable(g.f, N(MAT_NewNumeric(MAT_MI_DOUBLE, "v", 1, one, v))), 0);
        ASSERT_EQ(MAT_WriteFile(dir.wfile(L"v.mat").c_str(), g.f, flag), 0);
        const std::string bytes = vtest::ReadFileBytes(dir.file("v.mat"));
        const std::string dims = flag ? Le32(1) + Le32(3) : Le32(3) + Le32(1);
        // The offset skips the file header, the matrix tag, the flags and the tag of the
        // dimensions.
        EXPECT_EQ(bytes.substr(128 + 8 + 16 + 8, 8), dims);
    }
    // Stored outermost first (4, 3, 2): the file says 3 x 2 x 4, with 4 bytes
    // of padding after the odd count.
    FileGuard g;
    std::vector<int8_t> cube(24);
    const uint32_t three[3] = {4, 3, 2};
    ASSERT_EQ(MAT_AddVariable(g.f, N(MAT_NewNumeric(MAT_MI_INT8, "c", 3, three, cube.data()))), 0);
    ASSERT_EQ(MAT_WriteFile(dir.wfile(L"c.mat").c_str(), g.f, MAT_ROW_MAJOR), 0);
    const std::string bytes = vtest::ReadFileBytes(dir.file("c.mat"));
    EXPECT_EQ(bytes.substr(128 + 8 + 16, 24), Le32(5) + Le32(12) + Le32(3) + Le32(2) + Le32(4) + Le32(0));
}

// A tree shaped like the measured-data export, with every numeric class,
// texts outside ASCII and outside the BMP, empty structs and arrays and
// row-ordered matrices, read back by SciPy and Octave.
class MatTreeReaders : public ::testing::Test {
protected:
    void SetUp() override {
        // The guard creates the file and then gives it up to the fixture; were its pointer not
        // cleared, the file would be freed at the end of SetUp and again in TearDown.
        FileGuard g;
        file_ = g.f;
        g.f = nullptr;
        ASSERT_EQ(MAT_SetHeaderText(kSuffix, file_), 0);
        const uint32_t d11[2] = {1, 1};

        // The empty description is not left out: it has to come back as a 1 x 0 text.
        MatNode* method[2] = {N(Text("name", L"Gradient \u00fcber 5 \u00b0C")), N(Text("description", L""))};
        MatNode* autostopKids[2] = {N(MAT_NewNumeric(MAT_MI_INT32, "enable", 2, d11, &enable_)),
                                    N(MAT_NewNumeric(MAT_MI_DOUBLE, "time", 2, d11, &time_))};
        MatNode* exstartKids[2] = {N(MAT_NewNumeric(MAT_MI_INT32, "enable", 2, d11, &enable_)),
                                   N(MAT_NewNumeric(MAT_MI_UINT16, "mode", 2, d11, &mode_))};
        MatNode* analysis[4] = {N(Text("sampleid", L"S-\u4e2d\u6587-\U0001F600")), N(Text("unit", L"mV")),
                                N(MAT_NewStruct("autostop", 2, d11, 2, autostopKids)),
                                N(MAT_NewStruct("exstart", 2, d11, 2, exstartKids))};
        // Two devices, each with a fixed 1 x 8 label buffer and a property table.
        const uint32_t d12[2] = {1, 2}, d10[2] = {1, 0}, d18[2] = {1, 8};
        // Children are listed element by element, with the fields in the same order each time:
        // label and val of the first, then of the second. The two val fields differ in type and
        // size, which a struct array allows.
        MatNode* props0[2 * 2] = {N(Text("label", L"Flow")), N(MAT_NewNumericCopy(MAT_MI_DOUBLE, "val", 2, d11, &flow_)),
                                  N(Text("label", L"Blob")), N(MAT_NewNumericCopy(MAT_MI_UINT8, "val", 2, d13_, blob_))};
        // Two elements of three fields. The second device has an empty property table, so the prop
        // field holds a 1 x 2 struct in one element and a 1 x 0 struct in the other.
        MatNode* dev[2 * 3] = {
            N(Text("name", L"Pump")), N(MAT_NewCharFixed("label", 2, d18, label0_)), N(MAT_NewStruct("prop", 2, d12, 2, props0)),
            N(Text("name", L"Detector")), N(MAT_NewCharFixed("label", 2, d18, label1_)), N(MAT_NewStruct("prop", 2, d10, 0, nullptr))};
        const uint32_t d23[2] = {2, 3};
        const uint32_t d234[3] = {2, 3, 4};
        // Runs from -5 to 18 without repeats, so a value that lands in the wrong cell is noticed.
        for (int i = 0; i < 24; ++i) cube_[i] = static_cast<int16_t>(i - 5);
        // One field for each numeric class, plus an empty array and an empty struct.
        MatNode* numbers[12] = {
            N(MAT_NewNumeric(MAT_MI_INT8, "i8", 2, d12, i8_)),
            N(MAT_NewNumeric(MAT_MI_UINT8, "u8", 2, d12, u8_)),
            N(MAT_NewNumeric(MAT_MI_INT16, "cube", 3, d234, cube_)),
            N(MAT_NewNumeric(MAT_MI_UINT16, "u16", 2, d12, u16_)),
            N(MAT_NewNumeric(MAT_MI_INT32, "m", 2, d23, m_)),
            N(MAT_NewNumeric(MAT_MI_UINT32, "u32", 2, d12, u32_)),
            N(MAT_NewNumeric(MAT_MI_SINGLE, "f32", 2, d12, f32_)),
            N(MAT_NewNumeric(MAT_MI_DOUBLE, "f64", 2, d12, f64_)),
            N(MAT_NewNumeric(MAT_MI_INT64, "i64", 2, d12, i64_)),
            N(MAT_NewNumeric(MAT_MI_UINT64, "u64", 2, d12, u64_)),
            N(MAT_NewNumeric(MAT_MI_DOUBLE, "marks", 2, d10, nullptr)),
            N(MAT_NewStruct("dev", 2, d10, 0, nullptr)),
        };
        MatNode* top[5] = {N(MAT_NewStruct("Method", 2, d11, 2, method)),
                           N(MAT_NewStruct("Analysis", 2, d11, 4, analysis)),
                           N(MAT_NewStruct("Devices", 2, d12, 3, dev)),
                           N(MAT_NewStruct("Numbers", 2, d11, 12, numbers)),
                           N(Text("empty", L""))};
        ASSERT_EQ(MAT_AddVariable(file_, N(MAT_NewStruct("chDATA", 2, d11, 5, top))), 0);
        // A second top-level variable after the big struct shows that the struct's stated size is
        // right, since a reader finds the next variable by it.
        ASSERT_EQ(MAT_AddVariable(file_, N(Text("note", L"\u00c5ngstr\u00f6m \U00010348 end"))), 0);
        path_ = dir_.file("tree.mat");
        ASSERT_EQ(MAT_WriteFile(dir_.wfile(L"tree.mat").c_str(), file_, MAT_ROW_MAJOR), 0);
        // Copies are owned: changing the sources afterwards changes nothing.
        flow_ = -1;
    }
    // Also runs when SetUp failed early; MAT_FreeFile accepts the null pointer that file_ then may
    // hold.
    void TearDown() override { MAT_FreeFile(file_); }

    // Describes the tree of SetUp by hand, not from the nodes, so a mistake in building them
    // cannot hide. Field order and names must be kept in step with SetUp.
    std::string Expected() const {
        using E = matcheck::Elem;
        const std::string one = Num("int32", {1, 1}, "[1]");
        const std::string method = Struct({1, 1}, {"name", "description"},
                                          {E{{"name", Line(L"Gradient \u00fcber 5 \u00b0C")},
                                             {"description", Char({1, 0}, L"")}}});
        const std::string autostop = Struct({1, 1}, {"enable", "time"},
                                            {E{{"enable", one}, {"time", Num("double", {1, 1}, "[12.5]")}}});
        const std::string exstart =
            Struct({1, 1}, {"enable", "mode"}, {E{{"enable", one}, {"mode", Num("uint16", {1, 1}, "[3]")}}});
        const std::string analysis = Struct(
            {1, 1}, {"sampleid", "unit", "autostop", "exstart"},
            {E{{"sampleid", Line(L"S-\u4e2d\u6587-\U0001F600")}, {"unit", Char({1, 2}, L"mV")},
               {"autostop", autostop}, {"exstart", exstart}}});
        const std::string props0 = Struct(
            {1, 2}, {"label", "val"},
            {E{{"label", Char({1, 4}, L"Flow")}, {"val", Num("double", {1, 1}, "[0.75]")}},
             E{{"label", Char({1, 4}, L"Blob")}, {"val", Num("uint8", {1, 3}, "[0,127,255]")}}});
        const std::string noProps = Struct({1, 0}, {}, {});
        // The fixed labels keep all 8 characters with their trailing zeros, so the strings are
        // built with an explicit length. In the second label one replacement character stands
        // where the character outside the BMP was.
        const std::string devices = Struct(
            {1, 2}, {"name", "label", "prop"},
            {E{{"name", Char({1, 4}, L"Pump")}, {"label", Char({1, 8}, std::wstring(L"P1\0\0\0\0\0\0", 8))},
               {"prop", props0}},
             E{{"name", Char({1, 8}, L"Detector")},
               {"label", Char({1, 8}, std::wstring(L"D\uFFFDx\0\0\0\0\0", 8))},
               {"prop", noProps}}});
        // The source has two pages of 3 rows and 4 columns, stored row by row, while the file
        // wants the row index to run fastest. The first two values are therefore cube_[0] and
        // cube_[4], -5 and -1, and the last is (1 * 3 + 2) * 4 + 3 = 23, which holds 18.
        std::vector<double> cube;  // column order of the 3 x 4 x 2 array
        for (int p = 0; p < 2; ++p)
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 3; ++r) cube.push_back(cube_[(p * 3 + r) * 4 + c]);
        // The matrix m is stored as 1 2 3 / 4 5 6 and has to be read down its columns as 1, 4, 2,
        // 5, 3, 6. The 64-bit fields go through Integers, as Doubles would round their limits.
        const std::string numbers = Struct(
            {1, 1}, {"i8", "u8", "cube", "u16", "m", "u32", "f32", "f64", "i64", "u64", "marks", "dev"},
            {E{{"i8", Num("int8", {1, 2}, "[-128,127]")},
               {"u8", Num("uint8", {1, 2}, "[0,255]")},
               {"cube", Num("int16", {3, 4, 2}, Doubles(cube))},
               {"u16", Num("uint16", {1, 2}, "[0,65535]")},
               {"m", Num("int32", {2, 3}, "[1,4,2,5,3,6]")},
               {"u32", Num("uint32", {1, 2}, "[0,4294967295]")},
               {"f32", Num("single", {1, 2}, "[0.5,-1.25]")},
               {"f64", Num("double", {1, 2}, Doubles({3.141592653589793, -1e-300}))},
               {"i64", Num("int64", {1, 2}, Integers(std::vector<int64_t>{INT64_MIN, INT64_MAX}))},
               {"u64", Num("uint64", {1, 2}, Integers(std::vector<uint64_t>{0, UINT64_MAX}))},
               {"marks", Num("double", {1, 0}, "[]")},
               {"dev", Struct({1, 0}, {}, {})}}});
        const std::string chData = Struct({1, 1}, {"Method", "Analysis", "Devices", "Numbers", "empty"},
                                          {E{{"Method", method},
                                             {"Analysis", analysis},
                                             {"Devices", devices},
                                             {"Numbers", numbers},
                                             {"empty", Char({1, 0}, L"")}}});
        return Vars({{"chDATA", chData}, {"note", Line(L"\u00c5ngstr\u00f6m \U00010348 end")}});
    }

    vtest::TempDir dir_;
    MatFile* file_ = nullptr;
    std::string path_;
    int32_t enable_ = 1;
    double time_ = 12.5;
    uint16_t mode_ = 3;
    double flow_ = 0.75;
    const uint32_t d13_[2] = {1, 3};
    const uint8_t blob_[3] = {0, 127, 255};
    // The six elements not listed are zero; they belong to the buffer and are written too.
    const wchar_t label0_[8] = {L'P', L'1'};
    // A character outside the BMP in a fixed buffer keeps the buffer's size.
    const wchar_t label1_[8] = {L'D', static_cast<wchar_t>(0x1F600), L'x'};
    int8_t i8_[2] = {-128, 127};
    uint8_t u8_[2] = {0, 255};
    int16_t cube_[24] = {};
    uint16_t u16_[2] = {0, 65535};
    int32_t m_[6] = {1, 2, 3, 4, 5, 6};  // 2 x 3, row by row
    uint32_t u32_[2] = {0, 4294967295u};
    float f32_[2] = {0.5f, -1.25f};
    double f64_[2] = {3.141592653589793, -1e-300};
    // The limits cannot both be held by a double, so they catch a conversion on the way.
    int64_t i64_[2] = {INT64_MIN, INT64_MAX};
    uint64_t u64_[2] = {0, UINT64_MAX};
};

TEST_F(MatTreeReaders, ScipyReadsBackWhatWasWritten) {
    const auto r = matcheck::Check("scipy", path_, Expected());
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST_F(MatTreeReaders, OctaveReadsBackWhatWasWritten) {
    if (!matcheck::HaveOctave()) GTEST_SKIP() << "octave-cli is not installed";
    const auto r = matcheck::Check("octave", path_, Expected());
    EXPECT_EQ(r.status, 0) << r.output;
}

// Data blocks below, at and above the size the writer sends straight to the
// file, and above its buffer, between small fields: each lands in its place.
TEST(MatTree, LargeArraysBetweenSmallFieldsKeepTheirPlace) {
    // In bytes these are 64000, 65536, 72000 and 1120000; the second is exactly 64 KiB.
    const std::vector<uint32_t> sizes = {8000, 8192, 9000, 140000};  // doubles
    std::vector<std::vector<double>> data;
    for (uint32_t n : sizes) {
        data.emplace_back(n);
        // Adding the block's length gives the same position a different number in each block, so
        // swapped or shifted blocks do not compare equal.
        for (uint32_t i = 0; i < n; ++i) data.back()[i] = i + n;
    }
    FileGuard g;
    // The nodes keep the names' pointers, so the names are all made first.
    std::vector<std::string> names;
    for (size_t k = 0; k < sizes.size(); ++k)
        names.insert(names.end(), {"s" + std::to_string(k), "a" + std::to_string(k)});
    std::vector<MatNode*> fields;
    matcheck::Elem expected;
    // The small fields share this value; what matters is that each is found intact between two
    // large blocks.
    const uint16_t tag = 7;
    const uint32_t one[2] = {1, 1};
    for (size_t k = 0; k < sizes.size(); ++k) {
        // Names lie in pairs, the small field at 2k and the large one at 2k + 1, in the order in
        // which the fields are added. These references stay valid because names no longer grows.
        const std::string& small = names[2 * k];
        const std::string& big = names[2 * k + 1];
        fields.push_back(N(MAT_NewNumeric(MAT_MI_UINT16, small.c_str(), 2, one, &tag)));
        const uint32_t dims[2] = {1, sizes[k]};
        fields.push_back(N(MAT_NewNumeric(MAT_MI_DOUBLE, big.c_str(), 2, dims, data[k].data())));
        expected.push_back({small, Num("uint16", {1, 1}, "[7]")});
        expected.push_back({big, Num("double", {1, sizes[k]}, Doubles(data[k]))});
    }
    // One element with eight fields; the field count is taken from the list, which must therefore
    // hold exactly one node for each.
    ASSERT_EQ(MAT_AddVariable(g.f, N(MAT_NewStruct("blocks", 2, one, static_cast<uint32_t>(fields.size()),
                                                      fields.data()))),
              0);
    vtest::TempDir dir;
    ASSERT_EQ(MAT_WriteFile(dir.wfile(L"blocks.mat").c_str(), g.f, MAT_ROW_MAJOR), 0);
    const auto r =
        matcheck::Check("scipy", dir.file("blocks.mat"), Vars({{"blocks", Struct({1, 1}, names, {expected})}}));
    // The checker's output is cut, as a mismatch in arrays of this size could print a great deal.
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
}

TEST(MatTree, CreationRefusesMissingArgumentsAndUnknownTypes) {
    const uint32_t dims[2] = {1, 1};
    const double v = 1;
    // Cleared so that the code read afterwards must come from this call.
    SetLastError(0);
    EXPECT_EQ(MAT_NewNumeric(MAT_MI_DOUBLE, nullptr, 2, dims, &v), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(MAT_NewNumeric(MAT_MI_DOUBLE, "v", 0, dims, &v), nullptr);
    EXPECT_EQ(MAT_NewNumeric(MAT_MI_DOUBLE, "v", 2, nullptr, &v), nullptr);
    EXPECT_EQ(MAT_NewNumericCopy(MAT_MI_DOUBLE, "v", 2, nullptr, &v), nullptr);
    // An unknown type is reported as invalid data, apart from the invalid handle given for missing
    // arguments.
    for (uint32_t bad : {0u, 8u, 10u, 11u, 14u, 16u}) {
        SetLastError(0);
        EXPECT_EQ(MAT_NewNumeric(bad, "v", 2, dims, &v), nullptr) << bad;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    }
    EXPECT_EQ(MAT_NewChar(nullptr, 2, dims, 1, L"x"), nullptr);
    EXPECT_EQ(MAT_NewStruct(nullptr, 2, dims, 0, nullptr), nullptr);
    FileGuard g;
    // Both arguments are required; a null node is refused, not added as an empty variable.
    EXPECT_EQ(MAT_AddVariable(g.f, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MAT_AddVariable(nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MAT_WriteFile(nullptr, g.f, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MAT_WriteFile(L"/tmp/x.mat", nullptr, 0), ERROR_INVALID_HANDLE);
    // Freeing null does nothing, which lets clean-up code run without checks of its own.
    MAT_FreeFile(nullptr);
    MAT_FreeNode(nullptr);
}

TEST(MatTree, NamesAreCheckedAtTopLevel) {
    EXPECT_EQ(MAT_CheckName("chDATA"), 0);
    EXPECT_EQ(MAT_CheckName("a_1"), 0);
    // The longest name allowed is 31 characters; one more gets its own code, not the general
    // format error.
    EXPECT_EQ(MAT_CheckName(std::string(31, 'a').c_str()), 0);
    EXPECT_EQ(MAT_CheckName(std::string(32, 'a').c_str()), MAT_ERR_NAME_TOO_LONG);
    EXPECT_EQ(MAT_CheckName(""), ERROR_BAD_FORMAT);
    EXPECT_EQ(MAT_CheckName(nullptr), ERROR_BAD_FORMAT);
    // A name must begin with a letter. Digits and underscores are accepted only after it, as in
    // a_1 above.
    EXPECT_EQ(MAT_CheckName("1a"), ERROR_BAD_FORMAT);
    EXPECT_EQ(MAT_CheckName("_a"), ERROR_BAD_FORMAT);
    EXPECT_EQ(MAT_CheckName("a-b"), ERROR_BAD_FORMAT);
    // These are the UTF-8 bytes of a letter outside ASCII; such letters are refused too.
    EXPECT_EQ(MAT_CheckName("\xc3\xa4"), ERROR_BAD_FORMAT);
}

// Every refused tree gives its code and leaves neither the target nor a
// temporary file behind; an existing file keeps its old contents.
const std::string kLongName(32, 'n');
// Lives outside the test because the lambdas below capture nothing, which they need in order to
// convert to plain function pointers.
const double kOne = 1;

TEST(MatTree, RefusedTreesLeaveNoFile) {
    // Each case holds a function, not a finished node, because the file it is added to takes the
    // node over and frees it.
    struct Case {
        const char* what;
        int rc;
        MatNode* (*make)();
    };
    const Case cases[] = {
        {"bad name", ERROR_BAD_FORMAT, [] { return N(Text("1x", L"t")); }},
        {"long name", MAT_ERR_NAME_TOO_LONG, [] { return N(Text(kLongName.c_str(), L"t")); }},
        {"data missing", ERROR_BAD_FORMAT,
         [] {
             // Creation accepts two elements without data; the refusal comes when the file is
             // written. The local dimensions may go out of scope, as the node keeps its own.
             const uint32_t d[2] = {1, 2};
             return N(MAT_NewNumeric(MAT_MI_DOUBLE, "v", 2, d, nullptr));
         }},
        {"text missing", ERROR_BAD_FORMAT,
         [] {
             const uint32_t d[2] = {1, 2};
             return N(MAT_NewChar("t", 2, d, 1, nullptr));
         }},
        {"child 0 missing", MAT_ERR_BAD_FIRST_CHILD,
         [] {
             const uint32_t d[2] = {1, 1};
             // A missing first child has its own code, unlike a later one.
             MatNode* kids[1] = {nullptr};
             return N(MAT_NewStruct("s", 2, d, 1, kids));
         }},
        {"child 0 of unknown class", MAT_ERR_BAD_FIRST_CHILD,
         [] {
             const uint32_t d[2] = {1, 1};
             // Zeroed memory gives a node with no name and no data; only its class is set, to a
             // value that is neither an array nor a struct here.
             auto* odd = static_cast<MatArray*>(calloc(1, sizeof(MatArray)));
             odd->node.mxClass = 3;
             MatNode* kids[1] = {&odd->node};
             return N(MAT_NewStruct("s", 2, d, 1, kids));
         }},
        {"later child missing", ERROR_BAD_FORMAT,
         [] {
             // Two elements with one field each need two children. The missing one belongs to the
             // second element, so the check has to go past the first.
             const uint32_t d[2] = {1, 1}, s12[2] = {1, 2};
             MatNode* kids[2] = {N(MAT_NewNumericCopy(MAT_MI_DOUBLE, "a", 2, d, &kOne)), nullptr};
             return N(MAT_NewStruct("s", 2, s12, 1, kids));
         }},
        {"field name too long", MAT_ERR_NAME_TOO_LONG,
         [] {
             const uint32_t d[2] = {1, 1};
             // The name rules hold for fields as well as for top-level variables, and are applied
             // when the file is written.
             MatNode* kids[1] = {N(MAT_NewChar(kLongName.c_str(), 2, d, 1, L"x"))};
             return N(MAT_NewStruct("s", 2, d, 1, kids));
         }},
    };
    for (const Case& c : cases) {
        vtest::TempDir dir;
        vtest::WriteFileBytes(dir.file("old.mat"), "old");
        FileGuard g;
        // A valid variable goes in first, so the refusal must also cover a file of which a part
        // could be written.
        ASSERT_EQ(MAT_AddVariable(g.f, N(Text("first", L"ok"))), 0);
        MatNode* node = c.make();
        // The faulty tree can be created and added without an error; the code under test comes
        // from MAT_WriteFile alone.
        ASSERT_NE(node, nullptr) << c.what;
        ASSERT_EQ(MAT_AddVariable(g.f, node), 0);
        EXPECT_EQ(MAT_WriteFile(dir.wfile(L"old.mat").c_str(), g.f, MAT_ROW_MAJOR), c.rc) << c.what;
        EXPECT_EQ(vtest::ReadFileBytes(dir.file("old.mat")), "old") << c.what;
        // A temporary file left in the folder would show up as a second name.
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"old.mat"}) << c.what;
        // The same file is tried again under a name that does not exist yet, where a refused write
        // must not create one.
        EXPECT_EQ(MAT_WriteFile(dir.wfile(L"new.mat").c_str(), g.f, MAT_ROW_MAJOR), c.rc) << c.what;
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"old.mat"}) << c.what;
    }
}

TEST(MatTree, NodeOfUnknownClassIsSkippedAtTopLevel) {
    FileGuard g;
    auto* odd = static_cast<MatArray*>(calloc(1, sizeof(MatArray)));
    // The same kind of node is refused as a first child of a struct; at the top level the writer
    // passes over it and goes on with the next variable.
    odd->node.mxClass = 3;
    ASSERT_EQ(MAT_AddVariable(g.f, &odd->node), 0);
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("t", L"x"))), 0);
    vtest::TempDir dir;
    ASSERT_EQ(MAT_WriteFile(dir.wfile(L"s.mat").c_str(), g.f, 0), 0);
    const auto r = matcheck::Check("scipy", dir.file("s.mat"), Vars({{"t", Char({1, 1}, L"x")}}));
    EXPECT_EQ(r.status, 0) << r.output;
}

TEST(MatTree, FolderThatCannotBeWrittenGivesFileNotFound) {
    vtest::TempDir dir;
    FileGuard g;
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("t", L"x"))), 0);
    EXPECT_EQ(MAT_WriteFile(dir.wfile(L"missing/t.mat").c_str(), g.f, 0), ERROR_FILE_NOT_FOUND);
    const std::string ro = dir.file("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0555), 0);
    // Root is not bound by the folder's permission bits, so this check would fail when run as
    // root.
    if (geteuid() != 0) {
        EXPECT_EQ(MAT_WriteFile(dir.wfile(L"ro/t.mat").c_str(), g.f, 0), ERROR_FILE_NOT_FOUND);
        EXPECT_TRUE(ListDir(ro).empty());
    }
    // A file where a folder should be: the same refusal, whoever runs the test.
    vtest::WriteFileBytes(dir.file("plain"), "x");
    EXPECT_EQ(MAT_WriteFile(dir.wfile(L"plain/t.mat").c_str(), g.f, 0), ERROR_FILE_NOT_FOUND);
    // A folder in place of the file name cannot be replaced either.
    ASSERT_EQ(mkdir(dir.file("taken.mat").c_str(), 0755), 0);
    // Which code comes back is left open here; it only must not be success.
    EXPECT_NE(MAT_WriteFile(dir.wfile(L"taken.mat").c_str(), g.f, 0), 0);
    // The folder holds ro, plain and taken.mat. The missing folder was not created and no
    // temporary file stayed behind.
    EXPECT_EQ(ListDir(dir.path()).size(), 3u);
}

TEST(MatTree, FullDiskIsReported) {
    FileGuard g;
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("t", L"x"))), 0);
    // The whole file is only 184 bytes, so an error that appears no earlier than the final flush
    // must be reported as well.
    EXPECT_EQ(MAT_WriteFile(L"/dev/full", g.f, 0), ERROR_DISK_FULL);
}

// A write cut short half way (here by the file-size limit, the way a full
// disk cuts it) removes the temporary file and leaves the old file alone.
TEST(MatTree, WriteCutShortLeavesOldFile) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("big.mat"), "old");
    // The size limit cannot be raised again by an ordinary process, so it is set in a child and
    // the test process keeps its own.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default this signal ends the process. Ignored, it lets the write fail with EFBIG,
        // which the writer can then report.
        signal(SIGXFSZ, SIG_IGN);
        // The array needs 80000 bytes, so the write starts normally and hits the limit of 4096
        // part of the way through.
        const rlimit lim{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::vector<double> data(10000, 1.0);
        const uint32_t dims[2] = {1, 10000};
        MatFile* f = MAT_CreateFile();
        MAT_AddVariable(f, N(MAT_NewNumeric(MAT_MI_DOUBLE, "big", 2, dims, data.data())));
        const int rc = MAT_WriteFile(dir.wfile(L"big.mat").c_str(), f, 0);
        MAT_FreeFile(f);
        // _exit skips the destructors, so the child does not remove the temporary folder that the
        // parent still has to look at. The exit status carries the result, since a failed EXPECT
        // in the child would not reach the parent.
        _exit(rc == ERROR_FILE_TOO_LARGE ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Tells a child that crashed or was killed from one that ran to its end.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("big.mat")), "old");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"big.mat"});
}

TEST(MatTree, OverwriteKeepsPermissionsAndReplacesContents) {
    vtest::TempDir dir;
    // The old file is longer than the new one, so bytes left over from it would show in the size.
    vtest::WriteFileBytes(dir.file("p.mat"), std::string(1000, 'z'));
    ASSERT_EQ(chmod(dir.file("p.mat").c_str(), 0640), 0);
    FileGuard g;
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("t", L"abc"))), 0);
    ASSERT_EQ(MAT_WriteFile(dir.wfile(L"p.mat").c_str(), g.f, 0), 0);
    struct stat st{};
    ASSERT_EQ(stat(dir.file("p.mat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The array's 56 bytes are 16 for flags, 16 for dimensions, 8 for the packed name and 16 for
    // the three characters, whose 6 bytes need a full tag and padding.
    EXPECT_EQ(st.st_size, 128 + 8 + 56);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"p.mat"});
}

TEST(MatTree, CharactersOfSeveralLinesKeepTheirShape) {
    // With more than one row each character must stay one element, because a surrogate pair would
    // shift all that follow. Both characters without a single-unit form become U+FFFD.
    const uint32_t dims[2] = {2, 2};
    const wchar_t text[4] = {L'a', static_cast<wchar_t>(0x1F600), L'c', static_cast<wchar_t>(0x110000)};
    MatArray* a = MAT_NewChar("t", 2, dims, 1, text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dims[1], 2u);
    const auto* u = static_cast<const char16_t*>(a->data);
    EXPECT_EQ(u[1], 0xFFFD);
    EXPECT_EQ(u[3], 0xFFFD);
    // This node was not added to a file, so the test has to free it itself.
    MAT_FreeNode(&a->node);
    // The same text as a single row may grow: the two characters become three units and the second
    // dimension goes from 2 to 3.
    const uint32_t line[2] = {1, 2};
    a = MAT_NewChar("t", 2, line, 1, text);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dims[1], 3u);
    u = static_cast<const char16_t*>(a->data);
    EXPECT_EQ(u[1], 0xD83D);
    EXPECT_EQ(u[2], 0xDE00);
    MAT_FreeNode(&a->node);
}

TEST(MatTree, WriteReplacesALinkNeverWritingThroughOne) {
    vtest::TempDir dir;
    FileGuard g;
    ASSERT_EQ(MAT_AddVariable(g.f, N(Text("t", L"x"))), 0);
    // The first function saves and reports success, the second tells whether the link's path now
    // gives a MAT file; rfind with position 0 tests the beginning only.
    vtest::ExpectSavesNeverFollowLinks(
        dir.file("link.mat"), [&] { return MAT_WriteFile(dir.wfile(L"link.mat").c_str(), g.f, 0) == 0; },
        [&] { return vtest::ReadFileBytes(dir.file("link.mat")).rfind("MATLAB 5.0 MAT-file", 0) == 0; });
}

}  // namespace
