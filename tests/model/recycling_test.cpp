/*
 * Checks a recycle settings record: its defaults, copy and comparison, the rule that ties the two
 * times to the dead volume, and its XML form. RCY_SyncTimes applies that rule, and reading XML
 * applies it too, so a loaded record can differ from the text in the file. The XML tests build an
 * expected record and compare it through RCY_Differ, so they rely on the comparison tested before
 * them.
 */
#include "model/recycling.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/xml.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

RecycleSettings Defaults() {
    RecycleSettings r;
    RCY_Init(&r);
    return r;
}

TEST(Recycling, Defaults) {
    RecycleSettings r;
    // Garbage goes in first, so that a field RCY_Init failed to set would show up instead of
    // passing by chance.
    std::memset(&r, 0x5A, sizeof r);
    ASSERT_EQ(RCY_Init(&r), 1);
    EXPECT_EQ(r.DeadVolume, 0.0);
    EXPECT_EQ(r.DeadVolumeLock, 0);
    EXPECT_EQ(r.BgLines, 10);
    EXPECT_EQ(r.RecycleLineA.LineStyle, 0);
    EXPECT_EQ(r.RecycleLineA.LineColor, 0xFF8080u);
    EXPECT_EQ(r.RecycleLineA.LineWidth, 1.0);
    EXPECT_EQ(r.RecycleLineB.LineStyle, 4);
    EXPECT_EQ(r.RecycleLineB.LineColor, 0x8080FFu);
    EXPECT_EQ(r.RecycleLineB.LineWidth, 1.0);
    EXPECT_EQ(r.RecycleTimeA, 1.0);
    EXPECT_EQ(r.RecycleTimeB, 2.0);
    EXPECT_EQ(RCY_Init(nullptr), 0);
}

TEST(Recycling, CopyAndDiffer) {
    RecycleSettings a = Defaults(), b{};
    a.BgLines = 3;
    a.RecycleLineB.LineWidth = 2.5;
    ASSERT_EQ(RCY_Copy(&a, &b), 0);
    EXPECT_EQ(RCY_Differ(&a, &b), 0);
    EXPECT_EQ(RCY_Copy(nullptr, &b), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RCY_Copy(&a, nullptr), ERROR_INVALID_HANDLE);

    b.RecycleTimeA += 1e-17;  // below 2^-52
    EXPECT_EQ(RCY_Differ(&a, &b), 0);
    b.RecycleTimeA = a.RecycleTimeA + 1e-6;
    EXPECT_EQ(RCY_Differ(&a, &b), 1);
    // Copying a over b again undoes the last change, so the next check sees a single differing
    // field.
    RCY_Copy(&a, &b);
    b.DeadVolumeLock = 1;
    EXPECT_EQ(RCY_Differ(&a, &b), 1);
    RCY_Copy(&a, &b);
    b.RecycleLineA.LineColor = 1;
    EXPECT_EQ(RCY_Differ(&a, &b), 1);
    RCY_Copy(&a, &b);
    // This is the next double above 2.5, 2^-51 away, the smallest step up the width can make.
    b.RecycleLineB.LineWidth = 2.5000000000000004;  // widths compare bit for bit
    EXPECT_EQ(RCY_Differ(&a, &b), 1);
    EXPECT_EQ(RCY_Differ(&a, nullptr), 1);
    EXPECT_EQ(RCY_Differ(nullptr, &a), 1);
}

TEST(Recycling, SyncTimes) {
    // The result is 1 when something was changed and 0 when the values already agree. Unlocked,
    // the dead volume follows the times: 4.5 - 1 = 3.5. Locked, or with selector 2, it stays and B
    // becomes 3 + 1.25 = 4.25. Times are rounded to five decimals, so 1.123456789 becomes 1.12346
    // and the volume 2 - 1.12346 = 0.87654.
    struct Case {
        int selector, locked;
        double dv, a, b;
        int result;
        double wantDv, wantA, wantB;
    } cases[] = {
        {0, 0, 9.0, 3.0, 2.5, 1, 0.0, 3.0, 3.0},       // B before A: B := A
        {0, 1, 1.25, 3.0, 0.0, 1, 1.25, 3.0, 4.25},    // locked: B follows A
        {2, 0, 1.25, 3.0, 0.0, 1, 1.25, 3.0, 4.25},    // the dialog's keep-volume selector
        {0, 0, 1.0, 1.0, 2.0, 0, 1.0, 1.0, 2.0},       // already in agreement
        {0, 0, 0.0, 1.123456789, 2.0, 1, 0.87654, 1.12346, 2.0},
        {1, 0, 0.0, 1.0, 4.5, 1, 3.5, 1.0, 4.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selector << "/" << c.locked << " " << c.a << ".." << c.b);
        RecycleSettings r = Defaults();
        r.DeadVolume = c.dv;
        double a = c.a, b = c.b;
        EXPECT_EQ(RCY_SyncTimes(c.selector, c.locked, &a, &b, &r), c.result);
        EXPECT_DOUBLE_EQ(r.DeadVolume, c.wantDv);
        EXPECT_DOUBLE_EQ(a, c.wantA);
        EXPECT_DOUBLE_EQ(b, c.wantB);
    }
    RecycleSettings r = Defaults();
    double a = 1, b = 2;
    EXPECT_EQ(RCY_SyncTimes(0, 0, nullptr, &b, &r), -1);
    EXPECT_EQ(RCY_SyncTimes(0, 0, &a, nullptr, &r), -1);
    EXPECT_EQ(RCY_SyncTimes(0, 0, &a, &b, nullptr), -1);
}

// Frees the elements on scope exit, also when a failed ASSERT leaves the test early.
struct Doc {
    XmlDocument doc{};
    ~Doc() { XML_FreeElements(&doc); }
};

TEST(RecyclingXml, RoundTripThroughAFile) {
    vtest::TempDir tmp;
    RecycleSettings r = Defaults();
    r.DeadVolume = 1.5;
    r.DeadVolumeLock = 1;
    r.BgLines = 4;
    r.RecycleLineA = {2, 0x00ABCDEFu, 0.5};
    r.RecycleLineB = {1, 0x12u, 3.0};
    // The times fit the locked volume, 2.25 + 1.5 = 3.75; otherwise the reader would move B and
    // the records would not compare equal.
    r.RecycleTimeA = 2.25;
    r.RecycleTimeB = 3.75;

    Doc out;
    XmlElement* root = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &out.doc, &root, "Method", nullptr), 0);
    ASSERT_EQ(RCY_WriteXml("UTF-8", root, &r), 0);
    ASSERT_EQ(XML_SaveFile(tmp.wfile(L"r.xml").c_str(), &out.doc, nullptr, nullptr, nullptr), 0);
    const std::string bytes = vtest::ReadFileBytes(tmp.file("r.xml"));
    // Colours are written as six upper-case hex digits with leading zeros, so 0x12 becomes 000012.
    EXPECT_NE(bytes.find("<LineColor>ABCDEF</LineColor>"), std::string::npos);
    EXPECT_NE(bytes.find("<LineColor>000012</LineColor>"), std::string::npos);
    EXPECT_NE(bytes.find("<DeadVolume>1.5</DeadVolume>"), std::string::npos);
    EXPECT_NE(bytes.find("<RecycleTimeA>2.25</RecycleTimeA>\r\n"), std::string::npos);
    EXPECT_LT(bytes.find("<BgLines>"), bytes.find("<RecycleLineA>"));
    EXPECT_LT(bytes.find("<RecycleLineB>"), bytes.find("<RecycleTimeA>"));

    Doc in;
    const char* enc = nullptr;
    ASSERT_EQ(XML_LoadFile(tmp.wfile(L"r.xml").c_str(), &in.doc, &enc), 0);
    RecycleSettings back{};
    ASSERT_EQ(RCY_ReadXml(enc, XML_GetRoot(&in.doc), &back), 0);
    EXPECT_EQ(RCY_Differ(&r, &back), 0);
}

TEST(RecyclingXml, PartialElementReadsAsDefaultsThenSynchronises) {
    vtest::TempDir tmp;
    const char* enc = nullptr;
    XmlDocument doc{};
    vtest::WriteFileBytes(tmp.file("in.xml"), "<Method><Recycle><RecycleTimeA>5</RecycleTimeA></Recycle></Method>");
    ASSERT_EQ(XML_LoadFile(tmp.wfile(L"in.xml").c_str(), &doc, &enc), 0);
    RecycleSettings r{};
    // This stale value has to give way to the default of 10: once a Recycle element exists, fields
    // missing from it are reset.
    r.BgLines = 77;
    ASSERT_EQ(RCY_ReadXml(enc, XML_GetRoot(&doc), &r), 0);
    RecycleSettings want = Defaults();
    want.RecycleTimeA = 5.0;
    want.RecycleTimeB = 5.0;  // 2 lies before 5
    want.DeadVolume = 0.0;
    EXPECT_EQ(RCY_Differ(&r, &want), 0);
    XML_FreeElements(&doc);

    vtest::WriteFileBytes(tmp.file("in.xml"),
                          "<Method><Recycle><DeadVolume>0.5</DeadVolume><DeadVolumeLock>1</DeadVolumeLock>"
                          "<RecycleLineB><LineColor>  00ff00</LineColor></RecycleLineB>"
                          "<RecycleTimeA>1.123456789</RecycleTimeA><RecycleTimeB>9</RecycleTimeB>"
                          "</Recycle></Method>");
    ASSERT_EQ(XML_LoadFile(tmp.wfile(L"in.xml").c_str(), &doc, &enc), 0);
    // A is rounded to 1.12346, and B becomes 1.12346 + 0.5 = 1.62346; the 9 in the file is dropped
    // because the volume is locked. The colour is read despite its leading spaces and lower-case
    // digits.
    ASSERT_EQ(RCY_ReadXml(enc, XML_GetRoot(&doc), &r), 0);
    EXPECT_EQ(r.RecycleLineB.LineColor, 0x00FF00u);
    EXPECT_EQ(r.RecycleLineB.LineStyle, 4);
    EXPECT_DOUBLE_EQ(r.RecycleTimeA, 1.12346);
    EXPECT_DOUBLE_EQ(r.RecycleTimeB, 1.62346);  // locked: B = A + dead volume
    EXPECT_DOUBLE_EQ(r.DeadVolume, 0.5);
    XML_FreeElements(&doc);
}

TEST(RecyclingXml, NoElementLeavesTheRecordAndNullArguments) {
    XmlDocument doc{};
    XmlElement* root = nullptr;
    ASSERT_EQ(XML_AddElement("UTF-8", &doc, &root, "Method", nullptr), 0);
    RecycleSettings r{};
    // Without a Recycle element the reader returns 0 and leaves the record alone, unlike with an
    // element that is present but incomplete, so 77 must survive.
    r.BgLines = 77;
    EXPECT_EQ(RCY_ReadXml("UTF-8", root, &r), 0);
    EXPECT_EQ(r.BgLines, 77);
    EXPECT_EQ(RCY_ReadXml("UTF-8", nullptr, &r), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RCY_ReadXml("UTF-8", root, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RCY_WriteXml("UTF-8", nullptr, &r), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RCY_WriteXml("UTF-8", root, nullptr), ERROR_INVALID_HANDLE);
    XML_FreeElements(&doc);
}

}  // namespace
