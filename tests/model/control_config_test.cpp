// The control configuration: editing the time table, copies and comparison,
// the "Control" section and the standalone control file written to disk and
// read back, the text export and the program curve.
#include "model/control_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "foundation/xml.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// Pairs CTL_Init with CTL_Clear, so a failed ASSERT, which returns from the test at once, still
// releases the table. Copying is deleted because a member-wise copy would hold the same cell
// pointers and both destructors would clear them.
struct Config {
    ControlConfig c;
    Config() { CTL_Init(&c); }
    ~Config() { CTL_Clear(&c, 0); }
    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;
    ControlConfig* operator->() { return &c; }
    ControlConfig* get() { return &c; }
};

// Members not set here stay zero through the value initialisation, so a test that needs a width,
// precision or parameter sets it afterwards. The description is copied with CTL_DESCR_LEN as its
// limit.
TableColumn Column(const wchar_t* descr, uint32_t didx, uint32_t fidx, uint32_t type, uint32_t mode = 0) {
    TableColumn c{};
    UTL_CopyFieldW(c.descr, CTL_DESCR_LEN, descr);
    c.didx = didx;
    c.fidx = fidx;
    c.vartype = type;
    c.varmode = mode;
    return c;
}

// Table cells hold raw 64-bit patterns, so a double is stored by its bits and not converted to an
// integer: D(1.0) is 0x3FF0000000000000, whereas a cast would give 1. memcpy does this without
// breaking the aliasing rules.
uint64_t D(double v) {
    uint64_t c;
    std::memcpy(&c, &v, sizeof c);
    return c;
}
// The reverse of D. The result means something only for a cell of a DVT_DOUBLE column, as the cell
// itself does not tell its type.
double AsD(uint64_t c) {
    double v;
    std::memcpy(&v, &c, sizeof v);
    return v;
}
// CTL_SetCell takes the cell as two 32-bit halves, low half first; for 1.0 these are 0 and
// 0x3FF00000. A failed ASSERT leaves only this helper, and the calling test runs on.
void SetD(ControlConfig* c, uint32_t row, uint32_t col, double v) {
    const uint64_t x = D(v);
    ASSERT_EQ(0, CTL_SetCell(c, row, col, static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32)));
}
// Stores the bits as given, whatever the column type, so the caller must choose the width of a
// negative number: -42 for a DVT_INT column is passed as 0xFFFFFFD6 with a zero high half.
void Set64(ControlConfig* c, uint32_t row, uint32_t col, uint64_t x) {
    ASSERT_EQ(0, CTL_SetCell(c, row, col, static_cast<uint32_t>(x), static_cast<uint32_t>(x >> 32)));
}

// A table with one column of every stored type and three rows.
void FillAllTypes(ControlConfig* c) {
    // The position in this array is also the column index and the fidx, and the expected texts of
    // the save and export tests follow this order. A type added or moved here changes them all.
    const uint32_t types[] = {DVT_BOOL, DVT_INT, DVT_UINT, DVT_DOUBLE, DVT_INT64, DVT_UINT64, DVT_HEX};
    for (uint32_t i = 0; i < 7; ++i) {
        // Column 3, the double, is the one gradient column; the export test expects "(Gradient)"
        // there and "(Stairs)" on the columns before it.
        TableColumn col = Column(L"Col\u00e9", 0, i, types[i], i == 3 ? CTL_MODE_GRADIENT : 0);
        col.children = i & 1;
        col.varsize = 8;
        col.varhidden = i == 2;
        col.varprec = static_cast<uint8_t>(i + 1);
        // Differs from column to column, so a value read back into the wrong column can be told
        // apart; the round trip expects 106 at column 6.
        col.param = 100 + i;
        // Position 99 is beyond the end and appends, which keeps the columns in the order of the
        // types array.
        ASSERT_EQ(0, CTL_InsertColumn(c, 99, &col));
    }
    TableColumn act = Column(L"Actions", 1, CTL_ACTION_COLUMN, DVT_UINT);
    ASSERT_EQ(0, CTL_InsertColumn(c, 99, &act));
    // The rows are all inserted before a cell is set. A new row copies the cells of the row before
    // it, so filling row 1 first would carry its values into row 2.
    ASSERT_EQ(0, CTL_InsertRow(c, 99, -0.5, CTLROW_NORMAL, 0, L"ready"));
    // The note mixes a non-ASCII letter with characters that XML must escape, and a semicolon,
    // which is also the separator inside a Data element.
    ASSERT_EQ(0, CTL_InsertRow(c, 99, 1.25, CTLROW_LOOPSTART, 1, L"M\u00fc mark; <&>"));
    ASSERT_EQ(0, CTL_InsertRow(c, 99, 0.1234567890123, CTLROW_QUICK, 22, nullptr));
    Set64(c, 1, 0, 1);
    Set64(c, 1, 1, static_cast<uint32_t>(-42));
    Set64(c, 1, 2, 4000000000u);
    SetD(c, 1, 3, 0.1234567890123456);
    Set64(c, 1, 4, static_cast<uint64_t>(-1234567890123ll));
    // Handled as a signed number this would come out as -616, and passed through a double it would
    // round to 2^64, so only true unsigned 64-bit handling brings it back.
    Set64(c, 1, 5, 18446744073709551000ull);  // above 2^63
    Set64(c, 1, 6, 0xDEADBEEF);
    Set64(c, 1, 7, 3);
    // Fixed-point text with a few decimals would turn this into zero; it needs an exponent to
    // survive being saved.
    SetD(c, 2, 3, -1e-300);
}

TEST(ControlConfig, InsertRowCopiesThePreviousCellsAndColumnsGetZeroCells) {
    Config c;
    TableColumn a = Column(L"A", 0, 0, DVT_DOUBLE);
    ASSERT_EQ(0, CTL_InsertColumn(c.get(), 0, &a));
    ASSERT_EQ(0, CTL_InsertRow(c.get(), 0, 0, CTLROW_NORMAL, 0, L"first"));
    SetD(c.get(), 0, 0, 7.5);
    // Position 5 with one row present appends, and the new row takes over the 7.5 of row 0.
    ASSERT_EQ(0, CTL_InsertRow(c.get(), 5, 1, CTLROW_NORMAL, 0, L"second"));
    EXPECT_EQ(2u, CTL_GetRowCount(c.get()));
    EXPECT_EQ(7.5, AsD(c->rows[1].cells[0]));
    EXPECT_EQ(1.0, c->rows[1].etime);
    TableColumn b = Column(L"B", 0, 1, DVT_UINT);
    // Inserting at the front shifts the existing cells of each row along with their columns: 7.5
    // moves from cell 0 to cell 1, and the new cell 0 is zero.
    ASSERT_EQ(0, CTL_InsertColumn(c.get(), 0, &b));
    EXPECT_EQ(0u, c->rows[1].cells[0]);
    EXPECT_EQ(7.5, AsD(c->rows[1].cells[1]));
    // A swap must move the cells together with the descriptions, or values would be read under
    // another column's type.
    EXPECT_EQ(0, CTL_SwapColumns(c.get(), 0, 1));
    EXPECT_EQ(7.5, AsD(c->rows[0].cells[0]));
    EXPECT_STREQ(L"A", c->columns[0].descr);
    EXPECT_EQ(0, CTL_RemoveColumn(c.get(), 7));  // beyond the end: the last
    EXPECT_EQ(1u, c->columnCount);
    EXPECT_STREQ(L"A", c->columns[0].descr);
    EXPECT_EQ(0, CTL_RemoveColumn(c.get(), 0));
    EXPECT_EQ(0u, c->columnCount);
    // With the last column gone the rows remain with their times, but their cell pointers are
    // null, so code that walks cells must go by columnCount.
    EXPECT_EQ(nullptr, c->rows[0].cells);
    EXPECT_EQ(nullptr, c->rows[1].cells);
    EXPECT_EQ(2u, c->rowCount);
}

TEST(ControlConfig, SetCellAndRowQueries) {
    Config c;
    EXPECT_EQ(0, CTL_SetCell(c.get(), 0, 0, 1, 0));  // no rows: nothing
    TableColumn a = Column(L"A", 0, 0, DVT_UINT);
    CTL_InsertColumn(c.get(), 0, &a);
    // The times are deliberately unsorted: 2, -1, 3, 5. The queries below depend on this order
    // until CTL_SortRows is called.
    CTL_InsertRow(c.get(), 0, 2, CTLROW_QUICK, 0, nullptr);
    CTL_InsertRow(c.get(), 1, -1, CTLROW_NORMAL, 0, nullptr);
    CTL_InsertRow(c.get(), 2, 3, CTLROW_NORMAL, 0, nullptr);
    CTL_InsertRow(c.get(), 3, 5, CTLROW_LOOPEND, 0, nullptr);
    // Valid indices are rows 0 to 3 and column 0, so both calls are exactly one past the end.
    // Unlike insertion and removal, setting a cell does not fall back to the last one.
    EXPECT_EQ(CTL_ERR_INDEX, CTL_SetCell(c.get(), 4, 0, 1, 0));
    EXPECT_EQ(CTL_ERR_INDEX, CTL_SetCell(c.get(), 0, 1, 1, 0));
    EXPECT_EQ(CTL_ERR_INDEX, CTL_SetRowKindTime(c.get(), 9, 0, 0));
    // Row 0 is a QUICK row and row 1 has a negative time; row 2 is the first with neither.
    EXPECT_EQ(2, CTL_FindInitialRow(c.get()));
    EXPECT_EQ(1u, CTL_CountRowsOfKind(c.get(), CTLROW_QUICK));
    // The result is the first row whose time is not below the one asked for: 2 matches row 0
    // exactly, 2.5 passes over 2 and -1 to reach 3 at row 2, and 9 finds none and gives the row
    // count, 4, which is not a valid index.
    EXPECT_EQ(0u, CTL_FindRowByTime(c.get(), 2));
    EXPECT_EQ(2u, CTL_FindRowByTime(c.get(), 2.5));
    EXPECT_EQ(4u, CTL_FindRowByTime(c.get(), 9));
    std::wstring longNote(300, L'x');
    EXPECT_EQ(0, CTL_SetRowNote(c.get(), 0, longNote.c_str()));
    // A note that is too long is cut to 127 characters and still terminated, without an error
    // being returned.
    EXPECT_EQ(127u, std::wcslen(c->rows[0].note));
    EXPECT_EQ(0, CTL_SortRows(c.get()));
    EXPECT_EQ(-1.0, c->rows[0].time);
    EXPECT_EQ(5.0, c->rows[3].time);
    // An index beyond the end removes the last row, as it does for columns.
    EXPECT_EQ(0, CTL_RemoveRow(c.get(), 99));
    EXPECT_EQ(3u, c->rowCount);
    EXPECT_EQ(0u, CTL_GetRowCount(nullptr));
}

TEST(ControlConfig, CopyAndDiffer) {
    Config a, b;
    FillAllTypes(a.get());
    a->inputs[2] = {1, 1, 3, 8, DVT_DOUBLE};
    a->module = CMOD_Create(CMOD_ID_TEST);
    ASSERT_NE(nullptr, a->module);
    EXPECT_EQ(1, CTL_Differ(a.get(), b.get()));
    ASSERT_EQ(0, CTL_Copy(a.get(), b.get(), 0));
    EXPECT_EQ(0, CTL_Differ(a.get(), b.get()));
    // Equal content in separate memory: with shared cells, the change to b below would alter a as
    // well, and both would be cleared twice at the end.
    EXPECT_NE(a->rows[1].cells, b->rows[1].cells);
    // Copying onto itself must not clear the destination first, since that would destroy the
    // source.
    ASSERT_EQ(0, CTL_Copy(a.get(), a.get(), 0));  // onto itself: nothing lost
    EXPECT_EQ(3u, a->rowCount);
    SetD(b.get(), 1, 3, 2.0);
    EXPECT_EQ(1, CTL_Differ(a.get(), b.get()));
    // The destination already holds a filled table here, so the copy has to replace its content,
    // including the changed cell.
    CTL_Copy(a.get(), b.get(), 1);
    EXPECT_EQ(0, CTL_Differ(a.get(), b.get()));
    b->outputs[4].enable = 1;
    EXPECT_EQ(1, CTL_Differ(a.get(), b.get()));
    // A null side gives 0, the same answer as equality, so a caller cannot take 0 as proof that
    // both exist.
    EXPECT_EQ(0, CTL_Differ(nullptr, b.get()));
}

// Returns the raw bytes, so the line ends can be checked as they are on disk. The name is fixed
// because the caller loads the same control.xml again; a second call in one directory replaces it.
std::string SaveAndRead(const ControlConfig* c, vtest::TempDir& dir) {
    const std::wstring path = dir.wfile(L"control.xml");
    EXPECT_EQ(0, CTL_SaveFile(path.c_str(), c));
    return vtest::ReadFileBytes(dir.file("control.xml"));
}

// The standalone file is written whole: never half a file on a full disk,
// never through a link at its name.
TEST(ControlConfig, TheStandaloneFileIsWrittenWhole) {
    Config c;
    vtest::ExpectWholeFileWriter("CTL_SaveFile", [&](const wchar_t* p) { return CTL_SaveFile(p, &c.c); });
}

TEST(ControlConfig, StandaloneFileRoundTripsWithCommentAndCrLf) {
    vtest::TempDir dir;
    Config a;
    FillAllTypes(a.get());
    a->inputs[0] = {1, 0, 0, 8, DVT_DOUBLE};
    a->outputs[3] = {1, 2, 9, 4, DVT_UINT};
    a->fraction.SID = 2;
    a->fraction.FCID = 1;
    a->fraction.FlowRate = 2.5;
    FractionEntry e;
    // Gives the entry defined contents before the test sets the few members it cares about.
    FRC_InitEntry(&e);
    std::wcscpy(e.name, L"F1");
    e.stime = 1;
    e.ptime = 2;
    e.vol = 0.5;
    LST_Append(a->fraction.entries, &e);
    a->module = CMOD_Create(CMOD_ID_LIMIT);
    ASSERT_NE(nullptr, a->module);
    ASSERT_GT(a->module->paramCount, 0);
    a->module->params[0].value = a->module->params[0].max;

    const std::string text = SaveAndRead(a.get(), dir);
    EXPECT_NE(std::string::npos, text.find("<!-- Control configuration file created by VELTAR v3.5.15.0 -->\r\n<Control>"));
    EXPECT_EQ(std::string::npos, text.find("\n\n"));
    // Walks every line feed and requires a carriage return before it, so a single bare one
    // anywhere fails the test.
    for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        ASSERT_GT(i, 0u);
        ASSERT_EQ('\r', text[i - 1]);
    }
    // Only row 1 has its boolean cell set, so this search lands on that row and not on the mostly
    // zero row 0.
    const size_t data = text.find("<Data>True");
    ASSERT_NE(std::string::npos, data);
    // The 7 is the length of the closing tag, which is kept in the compared text. The double must
    // appear with all 16 digits; 15 would read back as a different number.
    EXPECT_EQ("<Data>True;-42;4000000000;0.1234567890123456;-1234567890123;18446744073709551000;DEADBEEF;3</Data>",
              text.substr(data, text.find("</Data>", data) + 7 - data));
    EXPECT_NE(std::string::npos, text.find("<Time block=\"1\">1.25</Time>"));

    Config b;
    ASSERT_EQ(0, CTL_LoadFile(dir.wfile(L"control.xml").c_str(), b.get()));
    EXPECT_EQ(0, CTL_Differ(a.get(), b.get()));
    // Checked directly as well as through CTL_Differ, so a member that the comparison overlooked
    // would not hide a loss.
    EXPECT_EQ(18446744073709551000ull, b->rows[1].cells[5]);
    EXPECT_EQ(0.1234567890123456, AsD(b->rows[1].cells[3]));
    EXPECT_STREQ(L"M\u00fc mark; <&>", b->rows[1].note);
    EXPECT_EQ(100u + 6, b->columns[6].param);
    EXPECT_EQ(CMOD_ID_LIMIT, CMOD_GetId(b->module));
    EXPECT_EQ(1u, LST_Count(b->fraction.entries));
}

TEST(ControlConfig, OldSequenceRootLoadsAsTimeTable) {
    vtest::TempDir dir;
    vtest::WriteFileBytes(dir.file("old.xml"),
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Sequence><CCount>1</CCount><RCount>2</RCount>"
                          "<Columns><Column descr=\"Flow\" didx=\"0\" fidx=\"0\" vartype=\"3\" varmode=\"1\">0</Column>"
                          "</Columns><Rows><Row idx=\"0\"><Time>0</Time><Data>1.5</Data></Row>"
                          "<Row idx=\"1\"><Time block=\"0\">10</Time><Data>3</Data></Row></Rows></Sequence>\r\n");
    Config c;
    // Here the table elements sit directly under the Sequence root, with no TimeTable between, and
    // must fill the same columns and rows.
    ASSERT_EQ(0, CTL_LoadFile(dir.wfile(L"old.xml").c_str(), c.get()));
    ASSERT_EQ(1u, c->columnCount);
    ASSERT_EQ(2u, c->rowCount);
    EXPECT_EQ(CTL_MODE_GRADIENT, c->columns[0].varmode);
    // The text "3" has no decimal point, yet it is stored as the bits of 3.0 because the column
    // type decides how a value is read.
    EXPECT_EQ(3.0, AsD(c->rows[1].cells[0]));
    EXPECT_EQ(10.0, c->rows[1].time);
}

// The caller owns the returned elements and must release them with XML_FreeElements. Each call
// overwrites the same in.xml in the directory.
XmlElementList Parse(vtest::TempDir& dir, const std::string& body) {
    vtest::WriteFileBytes(dir.file("in.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body);
    XmlDocument doc{};
    EXPECT_EQ(0, XML_LoadFile(dir.wfile(L"in.xml").c_str(), &doc, nullptr));
    return doc;
}

TEST(ControlConfig, BadInputKeepsWhatCanBeRead) {
    vtest::TempDir dir;
    // Rows numbered out of order, a time that is no number, fewer values
    // than columns, more values than columns, an unknown and an oversized
    // module id.
    XmlElementList doc = Parse(dir,
        "<Control><TimeTable><CCount>2</CCount><RCount>4</RCount><Columns>"
        "<Column descr=\"A\" vartype=\"1\">0</Column><Column descr=\"B\" vartype=\"3\">1</Column>"
        "<Column descr=\"C\" vartype=\"3\">2</Column></Columns><Rows>"
        "<Row idx=\"1\"><Time>5</Time><Data>7;2.5</Data></Row>"
        "<Row idx=\"0\"><Time>1</Time><Data>3;1.5;99;98</Data></Row>"
        "<Row idx=\"2\"><Time>nan</Time><Data>4</Data></Row>"
        "<Row><Time>inf</Time><Imsg>29</Imsg><Note>end</Note></Row>"
        "<Row><Time>8</Time></Row>"
        "</Rows></TimeTable>"
        "<ActionTable><Inputs><Input enable=\"True\" didx=\"2\" fidx=\"1\" vartype=\"3\">7</Input>"
        "<Input enable=\"True\" didx=\"1\">1</Input></Inputs>"
        "<Action><ActionID>70213</ActionID></Action></ActionTable></Control>");
    Config c;
    // Damaged values are not an error: the result is 0, and the checks below show what took their
    // place.
    EXPECT_EQ(0, CTL_ReadXml("UTF-8", &doc, c.get()));
    ASSERT_EQ(2u, c->columnCount);  // at most CCount columns
    ASSERT_EQ(4u, c->rowCount);     // at most RCount rows
    // Each row keeps its own values wherever its "idx" put it.
    EXPECT_EQ(1.0, c->rows[0].time);
    EXPECT_EQ(3u, static_cast<uint32_t>(c->rows[0].cells[0]));
    EXPECT_EQ(1.5, AsD(c->rows[0].cells[1]));
    EXPECT_EQ(5.0, c->rows[1].time);
    EXPECT_EQ(7u, static_cast<uint32_t>(c->rows[1].cells[0]));
    EXPECT_EQ(2.5, AsD(c->rows[1].cells[1]));
    // "nan" becomes 0, as does "inf" in the row after it, so no time that cannot be ordered
    // reaches the table.
    EXPECT_EQ(0.0, c->rows[2].time);
    EXPECT_EQ(4u, static_cast<uint32_t>(c->rows[2].cells[0]));
    EXPECT_EQ(2.5, AsD(c->rows[2].cells[1]));  // copied from the row before
    EXPECT_EQ(0.0, c->rows[3].time);
    EXPECT_EQ(29u, c->rows[3].action);
    EXPECT_STREQ(L"end", c->rows[3].note);
    // The text of an Input element is its slot number. The entry numbered 7 must not end up in
    // slot 0, while the one numbered 1 fills slot 1.
    EXPECT_EQ(0, c->inputs[0].enable);
    EXPECT_EQ(1, c->inputs[1].enable);
    EXPECT_EQ(1u, c->inputs[1].didx);
    // 70213 does not fit in 16 bits, where it would wrap to 4677; no module may result from it.
    EXPECT_EQ(nullptr, c->module);
    XML_FreeElements(&doc);
}

TEST(ControlConfig, ModuleWithBadParametersAndFractionErrorLoseNothingElse) {
    vtest::TempDir dir;
    XmlElementList doc = Parse(dir,
        "<Control><TimeTable><CCount>1</CCount><RCount>1</RCount><Columns>"
        "<Column descr=\"A\" vartype=\"2\">0</Column></Columns><Rows>"
        "<Row idx=\"0\"><Time>2</Time><Data>12</Data></Row></Rows></TimeTable>"
        "<FractionTable><Fraction><FlowRate>3</FlowRate></Fraction></FractionTable>"
        "<ActionTable><Outputs><Output enable=\"True\" didx=\"0\" fidx=\"1\" vartype=\"2\">4</Output></Outputs>"
        "<Action><ActionID>4691</ActionID><Properties><Property name=\"nothing\">1</Property>"
        "</Properties></Action></ActionTable></Control>");
    Config c;
    const int rc = CTL_ReadXml("UTF-8", &doc, c.get());
    // The error is reported only after the rest has been read: the row, the output and the module
    // below are all present although the fraction table failed.
    EXPECT_EQ(13, rc);  // "FractionItems" missing
    ASSERT_EQ(1u, c->rowCount);
    EXPECT_EQ(12u, static_cast<uint32_t>(c->rows[0].cells[0]));
    EXPECT_EQ(1, c->outputs[4].enable);
    ASSERT_NE(nullptr, c->module);
    for (uint16_t i = 0; i < c->module->paramCount; ++i) {
        const ModuleParam& p = c->module->params[i];
        // The unknown property is passed over, and each parameter still holds a value within its
        // own limits.
        EXPECT_TRUE(p.value >= p.min && p.value <= p.max);
    }
    XML_FreeElements(&doc);
}

TEST(ControlConfig, ReadersRefuseNullAndMissingFiles) {
    Config c;
    // A missing element list is an error, but an empty one, as below, is a valid configuration
    // with nothing in it and returns 0.
    EXPECT_EQ(ERROR_INVALID_HANDLE, CTL_ReadXml(nullptr, nullptr, c.get()));
    EXPECT_NE(0, CTL_LoadFile(L"/nonexistent/control.xml", c.get()));
    XmlElementList empty{};
    EXPECT_EQ(0, CTL_ReadXml(nullptr, &empty, c.get()));
    EXPECT_EQ(ERROR_INVALID_HANDLE, CTL_SaveFile(nullptr, c.get()));
}

TEST(ControlConfig, ExportTextWritesTheTableWithCrLf) {
    vtest::TempDir dir;
    Config c;
    FillAllTypes(c.get());
    FILE* f = PLT_wfopen(dir.wfile(L"t.txt").c_str(), L"w");
    ASSERT_NE(nullptr, f);
    // The result equals the number of rows in the table.
    EXPECT_EQ(3, CTL_ExportText(f, c.get()));
    fclose(f);
    const std::string text = vtest::ReadFileBytes(dir.file("t.txt"));
    // Each heading starts with the column index and ends with the mode name; the escaped bytes are
    // the UTF-8 form of the accented letter.
    EXPECT_EQ(0u, text.find("No.\tTime [min]\t0 Col\xc3\xa9 (Stairs)\t1 Col\xc3\xa9 (Stairs)\t2 Col\xc3\xa9 (Stairs)"
                            "\t3 Col\xc3\xa9 (Gradient)"));
    // Row numbers count from 1, so this is rows[1]. The double is shortened to 0.123 for reading,
    // unlike the saved file, which keeps all its digits.
    EXPECT_NE(std::string::npos,
              text.find("\r\n 2\t1.250\tTrue\t-42\t4000000000\t0.123\t-1234567890123\t18446744073709551000\tDEADBEEF\t3\r\n"));
    EXPECT_EQ(0, CTL_ExportText(nullptr, c.get()));
}

TEST(ControlConfig, StairsCurveAndRepeatUnrolling) {
    CurvePoint pts[2] = {{0, 10, 0, 0}, {5, 20, 0, 0}};
    uint32_t n = 0;
    double *x = nullptr, *y = nullptr;
    // Each point yields two: its time with the value before it, then with its own. So (5, 20)
    // gives (5, 10) and (5, 20), a vertical step; the first point has no predecessor and repeats
    // its own value.
    ASSERT_EQ(0, CTL_BuildCurveXY(2, pts, 0, &n, &x, &y));
    ASSERT_EQ(4u, n);
    EXPECT_EQ((std::vector<double>{0, 0, 5, 5}), std::vector<double>(x, x + 4));
    EXPECT_EQ((std::vector<double>{10, 10, 10, 20}), std::vector<double>(y, y + 4));
    std::free(x);
    ASSERT_EQ(0, CTL_BuildCurveXY(0, nullptr, 1, &n, &x, &y));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(nullptr, x);

    // LOOPSTART at 1, LOOPEND at 3, next row at 10: three more passes.
    auto* p = static_cast<CurvePoint*>(std::calloc(4, sizeof(CurvePoint)));
    p[0] = {0, 1, 0, CTLROW_NORMAL};
    p[1] = {1, 2, 0, CTLROW_LOOPSTART};
    p[2] = {3, 3, 0, CTLROW_LOOPEND};
    p[3] = {10, 4, 0, CTLROW_NORMAL};
    uint32_t count = 4;
    // The loop lasts 3 - 1 = 2, and from its end at 3 to the next row at 10 there is room for 7 /
    // 2, so 3 whole passes. Each adds two points, giving 4 + 6 = 10. The array is passed by
    // address and must come from the heap, because it may be replaced by a larger one.
    ASSERT_EQ(0, CTL_UnrollRepeats(&count, &p));
    ASSERT_EQ(10u, count);
    const double times[] = {0, 1, 3, 3, 5, 5, 7, 7, 9, 10};
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(times[i], p[i].time) << i;
        // The loop marks are cleared, so unrolling the result again would find nothing to repeat.
        EXPECT_EQ(0u, p[i].kind);
    }
    std::free(p);

    EXPECT_EQ(3.0, CTL_CellToPlotValue(DVT_DOUBLE, D(3.0)));
    // The same 32 bits give -2 or 4294967294 depending on the column type alone. A DVT_HEX cell
    // has no plot value and gives 0.
    EXPECT_EQ(-2.0, CTL_CellToPlotValue(DVT_INT, 0xFFFFFFFEu));
    EXPECT_EQ(4294967294.0, CTL_CellToPlotValue(DVT_UINT, 0xFFFFFFFEu));
    EXPECT_EQ(0.0, CTL_CellToPlotValue(DVT_HEX, 5));
}

TEST(ControlConfig, AbsurdRepeatCountIsRefusedWithoutTouchingThePoints) {
    auto* p = static_cast<CurvePoint*>(std::calloc(3, sizeof(CurvePoint)));
    p[0] = {0, 1, 0, CTLROW_LOOPSTART};
    // A loop of 1e-9 in a gap of 1e9 asks for about 1e18 passes, far beyond what a 32-bit count
    // can hold, so the size must be checked before it is narrowed or allocated.
    p[1] = {1e-9, 2, 0, CTLROW_LOOPEND};
    p[2] = {1e9, 4, 0, CTLROW_NORMAL};
    CurvePoint* before = p;
    uint32_t count = 3;
    EXPECT_EQ(ERROR_OUTOFMEMORY, CTL_UnrollRepeats(&count, &p));
    EXPECT_EQ(3u, count);
    // On refusal the caller still owns the same block with its loop marks intact, and frees it as
    // usual.
    EXPECT_EQ(before, p);
    EXPECT_EQ(CTLROW_LOOPEND, p[1].kind);
    std::free(p);
}

}  // namespace
