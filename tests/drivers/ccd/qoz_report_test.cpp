// The QOZ report services: items parsed into sections, classes and changed
// entries, the RTF document built from them and the decoded error history.
#include <gtest/gtest.h>

#include <string>

#include "drivers/ccd/qoz_report.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"

namespace {

// Holds the list for one test. The constructor's item procedure is what lets the list hold report
// entries, and the destructor frees the list, so a reference from at() must not be kept beyond the
// object.
struct Entries {
    ItemList* list = LST_Create(QOZ_ReportItemProc);
    ~Entries() { LST_Destroy(list); }
    // The node is dereferenced without a check, so i must name an entry that exists.
    const QozReportEntry& at(uint32_t i) const {
        return *static_cast<const QozReportEntry*>(LST_NodeAt(list, i)->data);
    }
};

// The buffer starts with "stale", so the tests that compare the document from its first character
// also prove that the builder replaces old text. The device is null because the list alone
// supplies the data. The text is copied out before the buffer is freed.
std::wstring Document(ItemList* list) {
    StrBufW* buf = UTL_CreateStrBufW(L"stale");
    EXPECT_EQ(QOZ_BuildDeviceReport(nullptr, buf, list), 1);
    std::wstring text = UTL_GetStrBufTextW(buf);
    UTL_FreeStrBufW(buf);
    return text;
}

// The colour table opens with an empty default entry, so \cf1 in the expected texts below is the
// red one.
const std::wstring kPrologue =
    L"{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 Microsoft Sans Serif;}"
    L"{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl ;\\red250\\green0\\blue0;\\red0\\green250\\blue0;"
    L"\\red0\\green0\\blue250;\\red100\\green100\\blue100;}\n";

// The place decides here, not the prefix: items 0 to 6 are general although they carry the same
// "PP_" as item 7, which is the first to get its section from the prefix.
TEST(QozReport, FirstSevenItemsAreGeneral) {
    Entries e;
    EXPECT_EQ(QOZ_ParseReportItems("PP_A:1;PP_B:2;PP_C:3;PP_D:4;PP_E:5;PP_F:6;PP_G:7;PP_H:8", e.list), 8);
    for (uint32_t i = 0; i < 7; i++) EXPECT_EQ(e.at(i).flags, QRE_GENERAL | QRE_NOCLASS) << i;
    EXPECT_EQ(e.at(7).flags, QRE_PARAM | QRE_NOCLASS);
    EXPECT_STREQ(e.at(7).name, L"H");
    EXPECT_STREQ(e.at(7).value, L"8");
    EXPECT_EQ(e.at(7).memClass, 'P');
}

TEST(QozReport, ClassesCategoriesAndPlainItems) {
    Entries e;
    // Eleven items go in. XY_NAME loses its prefix and becomes NAME, so the later plain NAME:abc
    // equals it in name and value and adds no entry; the merged entry keeps class 'X' from the
    // first.
    QOZ_ParseReportItems("ZIvGG_1:a;GG_2:b;GG_3:c;GG_4:d;GG_5:e;GG_6:f;GG_7:g;RS_T:25;XY_NAME:abc;NAME:abc;LONE", e.list);
    ASSERT_EQ(LST_Count(e.list), 10u);  // the second "NAME:abc" merges into the first
    EXPECT_STREQ(e.at(0).name, L"1");  // the echo letters skipped
    // In "RS_" the first letter gives the class Ram and the second the System section.
    EXPECT_EQ(e.at(7).flags, QRE_SYSTEM | QRE_RAM);
    EXPECT_EQ(e.at(8).flags, QRE_OTHER | QRE_NOCLASS);
    EXPECT_EQ(e.at(8).memClass, 'X');
    EXPECT_STREQ(e.at(9).name, L"LONE");
    EXPECT_STREQ(e.at(9).value, L"");
    EXPECT_EQ(e.at(9).memClass, '?');
    std::wstring doc = Document(e.list);
    EXPECT_NE(doc.find(L"\\par {\\b System values}\\par\n{T: \\tab 25 \\tab(Ram)\\par}"), std::wstring::npos);
    EXPECT_NE(doc.find(L"\\par {\\b Other values}\\par\n{NAME: \\tab abc \\tab(?)\\par}"
                       L"{LONE: \\tab  \\tab(?)\\par}"),
              std::wstring::npos);
}

// A repeat with the same value is dropped, while one with another value is kept beside the first.
// Both are then marked changed, so the parser also has to go back to the earlier entry.
TEST(QozReport, RepeatedAndChangedItems) {
    Entries same;
    EXPECT_EQ(QOZ_ParseReportItems("X:1;X:1", same.list), 1);
    Entries changed;
    EXPECT_EQ(QOZ_ParseReportItems("X:1;X:2", changed.list), 2);
    EXPECT_TRUE(changed.at(0).flags & QRE_CHANGED);
    EXPECT_TRUE(changed.at(1).flags & QRE_CHANGED);
    std::wstring doc = Document(changed.list);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(doc.rfind(kPrologue + L"{\\qc\\fs20\\b Device report \\par\\par}\n"
                                    L"{\\b\\i Total Items:}\\tab 2 / {\\cf1\\b 2 - run autozero}\\par\n\\par\n"
                                    L"\\pard\\tx3000\\tx7000\n\\fs18\n{\\b General}\\par\n"
                                    L"{\\cf1\\b X: \\tab 1 \\tab(?)\\par}{\\cf1\\b X: \\tab 2 \\tab(?)\\par}"
                                    L"\\par {\\b Parameters}\\par\n",
                         0),
              0u);
    EXPECT_EQ(doc.substr(doc.size() - 5), L"\\par}");
    Entries cut;
    std::string longName(100, 'n');
    QOZ_ParseReportItems((longName + ":" + std::string(300, 'v')).c_str(), cut.list);
    // 63 and 255 characters remain, which with the terminator makes 64 and 256.
    EXPECT_EQ(std::wcslen(cut.at(0).name), 63u);
    EXPECT_EQ(std::wcslen(cut.at(0).value), 255u);
    EXPECT_EQ(QOZ_ParseReportItems(nullptr, cut.list), 0);
    EXPECT_EQ(QOZ_ParseReportItems("A:1", nullptr), 0);
}

TEST(QozReport, EmptyListAndErrorHistory) {
    Entries none;
    EXPECT_EQ(Document(none.list), kPrologue + L"{\\qc\\fs20\\b Device report \\par\\par}\n{\\b\\i Total Items:}\\tab 0\\par\n"
                                               L"\\par\n\\pard\\tx3000\\tx7000\n\\fs18\n{\\cf1\\b No data!}\\par}");
    Entries e;
    // Each record is a state byte followed by four error bytes. The first has state 1 and no error
    // bit and is left out of the text, while the second keeps its number 2: 03 is Autozero and 01
    // sets the first error bit.
    QOZ_ParseReportItems("ERRORS_HISTORY:x0100000000x0301000000", e.list);
    std::wstring doc = Document(e.list);
    const std::wstring history = std::wstring(L"\\par{\\b\\i Decode error history}\\par\n2) 0x0301000000\\par \n"
                                              L"   - status 3: Autozero\\par\n   - error 1: ") +
                                 QOZ_ErrorBitText(1) + L"\\par\n\\par}";
    // Compares the end of the document. A document shorter than the expected tail would make
    // substr throw.
    EXPECT_EQ(doc.substr(doc.size() - history.size()), history);
    Entries clean;
    QOZ_ParseReportItems("ERRORS_HISTORY:x0000000000", clean.list);
    doc = Document(clean.list);
    EXPECT_NE(doc.find(L"   - No errors\\par\n"), std::wstring::npos);
}

TEST(QozReport, Texts) {
    EXPECT_STREQ(QOZ_StateText(12), L"Unknown 12");
    EXPECT_STREQ(QOZ_StateText(3), L"Autozero");
    EXPECT_STREQ(QOZ_ErrorText(0), L"No error.");
    // Nine characters, such as "ERR3 bit4", are cut off, so two bits in different places can be
    // compared by meaning alone.
    EXPECT_EQ(std::wstring(QOZ_ErrorBitText(10)).substr(9), std::wstring(QOZ_ErrorBitText(11)).substr(9));
    // Error bits count from 1: 29 - 1 = 28 = 3 * 8 + 4, hence ERR3 bit4, and 32 gives 3 * 8 + 7.
    EXPECT_STREQ(QOZ_ErrorBitText(29), L"ERR3 bit4: Unknown error.");
    EXPECT_STREQ(QOZ_ErrorBitText(32), L"ERR3 bit7: Extended unspecified error.");
}

}  // namespace
