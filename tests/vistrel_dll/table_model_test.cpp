// The table's model: columns, rows, cells, value rules, properties and the
// results of its messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cwchar>
#include <string>

#include "tests/vistrel_dll/table_test_support.h"

using namespace vtest_vsl;

namespace {

// These tests drive a table window with its messages and read the result back, mostly through the
// matching get messages. A few steps go through the live TableState instead, to plant a value or
// to see which repaint is pending, and the text conversions are called directly without a window.
// Every window test makes its own table, so columns, rows and rules build up within one test and
// later checks lean on the messages sent before them. ColumnHeader and RowHeader also check that
// the get message succeeded before its text is compared.
std::wstring ColumnHeader(HWND h, uint32_t c) {
    TableColumnInfo info{};
    EXPECT_EQ(0, SendMessageW(h, VSLM_TABLE_GETCOL, c, reinterpret_cast<LPARAM>(&info)));
    return info.header;
}

std::wstring RowHeader(HWND h, uint32_t r) {
    TableRowInfo info{};
    EXPECT_EQ(0, SendMessageW(h, VSLM_TABLE_GETROW, r, reinterpret_cast<LPARAM>(&info)));
    return info.header;
}

class TableModelTest : public TableTest {};

TEST_F(TableModelTest, NewColumnsAndRowsAreNumberedByPosition) {
    HWND h = Table();
    // Starting from 9 shows that the message really writes both zeros. The row count goes through
    // WPARAM and the column count through LPARAM.
    uint32_t rows = 9, cols = 9;
    SendP(h, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), &cols);
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(cols, 0u);
    ASSERT_EQ(0, Send(h, VSLM_TABLE_INSERTCOLS, 0, 3));
    ASSERT_EQ(0, Send(h, VSLM_TABLE_INSERTROWS, 0, 2));
    EXPECT_EQ(ColumnHeader(h, 0), L"Col1");
    EXPECT_EQ(ColumnHeader(h, 2), L"Col3");
    EXPECT_EQ(RowHeader(h, 0), L"1");
    EXPECT_EQ(RowHeader(h, 1), L"2");
    TableColumnInfo info{};
    SendP(h, VSLM_TABLE_GETCOL, 1, &info);
    // The request went in with an empty mask, yet the answer has every mask bit set: reading a
    // column does not depend on the caller choosing fields.
    EXPECT_EQ(info.mask, 0xFFFFu);
    EXPECT_EQ(info.spec.type, static_cast<uint32_t>(TCT_DOUBLE));
    EXPECT_EQ(info.spec.align, TAL_RIGHT);
    EXPECT_EQ(info.spec.format, 2);
    EXPECT_EQ(info.width, 50u);
    EXPECT_EQ(Cell(h, 2, 1).value.v.d, 0.0);

    // Inserted in the middle: numbered by the new position; cells keep their values.
    SetDouble(h, 1, 0, 4.5);
    // The two new columns land at positions 1 and 2 and are named Col2 and Col3, while the old
    // Col2 and Col3 move to 3 and 4 with their names unchanged. Names can therefore repeat, and
    // the 4.5 written at column 1 is found at column 3.
    ASSERT_EQ(0, Send(h, VSLM_TABLE_INSERTCOLS, 1, 2));
    std::wstring all;
    for (uint32_t c = 0; c < 5; ++c) all += ColumnHeader(h, c) + L" ";
    EXPECT_EQ(all, L"Col1 Col2 Col3 Col2 Col3 ");
    EXPECT_EQ(Cell(h, 3, 0).value.v.d, 4.5);
    EXPECT_EQ(Cell(h, 1, 0).value.v.d, 0.0);
    // Beyond the end appends.
    ASSERT_EQ(0, Send(h, VSLM_TABLE_INSERTROWS, 100, 1));
    // Index 100 is cut back to the end, and the header counts from where the row landed: position
    // 2 gives "3".
    EXPECT_EQ(RowHeader(h, 2), L"3");
}

TEST_F(TableModelTest, DeletingChecksTheIndexAndStopsAtTheEnd) {
    HWND h = Table();
    Send(h, VSLM_TABLE_INSERTCOLS, 0, 4);
    Send(h, VSLM_TABLE_INSERTROWS, 0, 3);
    // With four columns and three rows, 4 and 3 are the first indexes past the end. Deleting
    // refuses them, whereas inserting past the end appends.
    EXPECT_EQ(ERROR_INVALID_DATA, Send(h, VSLM_TABLE_DELETECOLS, 4, 1));
    EXPECT_EQ(ERROR_INVALID_DATA, Send(h, VSLM_TABLE_DELETEROWS, 3, 1));
    EXPECT_EQ(0, Send(h, VSLM_TABLE_DELETECOLS, 1, 0));
    // Only columns 2 and 3 lie from index 2 onwards, so a count of 100 removes those two and still
    // succeeds. The zero count before it removed nothing, which leaves two columns.
    EXPECT_EQ(0, Send(h, VSLM_TABLE_DELETECOLS, 2, 100));
    uint32_t rows = 0, cols = 0;
    SendP(h, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), &cols);
    EXPECT_EQ(cols, 2u);
    EXPECT_EQ(rows, 3u);
    // Two columns remain, so index 2 is out of range. That is the error reported even though the
    // info pointer is null as well.
    EXPECT_EQ(ERROR_INVALID_DATA, Send(h, VSLM_TABLE_GETCOL, 2, 0));
    EXPECT_EQ(ERROR_INVALID_DATA, Send(h, VSLM_TABLE_SETROW, 3, 0));
    // Two existing columns plus 0xFFFFFFFF would wrap to 1 in 32 bits, so such a count has to be
    // refused rather than added.
    EXPECT_EQ(ERROR_INVALID_DATA, Send(h, VSLM_TABLE_INSERTCOLS, 0, 0xFFFFFFFFu));
    EXPECT_EQ(0, Send(h, VSLM_TABLE_CLEAR));
    SendP(h, VSLM_TABLE_GETSIZE, reinterpret_cast<WPARAM>(&rows), &cols);
    EXPECT_EQ(cols + rows, 0u);
}

TEST_F(TableModelTest, CellsAreClampedByTheirColumn) {
    HWND h = Table();
    Send(h, VSLM_TABLE_INSERTCOLS, 0, 3);
    Send(h, VSLM_TABLE_INSERTROWS, 0, 2);
    SetSpec(h, 0, Spec(TCT_UINT, TVF_MIN | TVF_MAX, 0, 255));
    SetSpec(h, 1, Spec(TCT_INT, TVF_MIN, -5, 0));
    TableValueSpec d = Spec(TCT_DOUBLE, TVF_MIN | TVF_MAX);
    // Spec stores its limits as integers, so the limits of a double column are written through v.d
    // afterwards.
    d.min.v.d = -1.0;
    d.max.v.d = 1.0;
    SetSpec(h, 2, d);
    SetInt(h, 0, 0, 300);
    EXPECT_EQ(Cell(h, 0, 0).value.v.u, 255u);
    SetInt(h, 0, 1, -1);  // 0xFFFFFFFF compared unsigned
    EXPECT_EQ(Cell(h, 0, 1).value.v.u, 255u);
    SetInt(h, 1, 0, -9);
    EXPECT_EQ(Cell(h, 1, 0).value.v.i, -5);
    SetInt(h, 1, 1, 9);  // no maximum
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 9);
    SetDouble(h, 2, 0, 7.0);
    EXPECT_EQ(Cell(h, 2, 0).value.v.d, 1.0);
    // NaN compares false with both limits, so neither -1 nor 1 replaces it and it is read back as
    // NaN.
    SetDouble(h, 2, 1, std::nan(""));
    EXPECT_TRUE(std::isnan(Cell(h, 2, 1).value.v.d));

    // A narrower range clamps at the next paint, not at once.
    SetSpec(h, 1, Spec(TCT_INT, TVF_MAX, 0, 3));
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 9);
    Paint(h);
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 3);

    // Explicit clamping of one cell, or all.
    TableState* s = TState(h);
    // Writing into the state goes past the clamping done when a cell is set, which is how values
    // above the limit of 3 get in. The state is indexed by row first and then column, the reverse
    // of the Cell helper.
    s->cells[0].cells[1].value.v.i = 50;
    s->cells[1].cells[1].value.v.i = 60;
    // WPARAM is the row and LPARAM the column here: row 0, column 1 drops from 50 to 3, while row
    // 1 keeps its 60.
    EXPECT_EQ(0, Send(h, VSLM_TABLE_CLAMPCELLS, 0, 1));
    EXPECT_EQ(Cell(h, 1, 0).value.v.i, 3);
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 60);
    // A position outside the table stands for all cells, so the remaining 60 becomes 3 as well.
    EXPECT_EQ(0, Send(h, VSLM_TABLE_CLAMPCELLS, 99, 99));
    EXPECT_EQ(Cell(h, 1, 1).value.v.i, 3);
}

TEST_F(TableModelTest, StringCellsOwnTheirCopies) {
    HWND h = Table();
    Send(h, VSLM_TABLE_INSERTCOLS, 0, 2);
    Send(h, VSLM_TABLE_INSERTROWS, 0, 3);
    SetSpec(h, 0, Spec(TCT_STRING));
    SetSpec(h, 1, Spec(TCT_STRREF));
    wchar_t text[] = L"alpha";
    SetText(h, 0, 0, text);
    // This copies the cell structure but not its text: data still points at the control's string.
    // The pointer must not be followed once the cell is set again.
    const TableCell first = Cell(h, 0, 0);
    EXPECT_NE(first.value.data, text);
    // The size is in bytes and includes the terminator: five letters and one zero make six
    // characters.
    EXPECT_EQ(first.value.v.u, 6 * sizeof(wchar_t));
    SetText(h, 0, 0, L"beta");  // the first copy is freed (the leak checker would see it)
    EXPECT_STREQ(static_cast<wchar_t*>(Cell(h, 0, 0).value.data), L"beta");
    // A null text empties the cell, so both the pointer and the stored size go back to zero.
    SetText(h, 0, 0, nullptr);
    EXPECT_EQ(Cell(h, 0, 0).value.data, nullptr);
    EXPECT_EQ(Cell(h, 0, 0).value.v.u, 0u);
    SetText(h, 1, 0, text);  // a reference keeps the caller's pointer
    EXPECT_EQ(Cell(h, 1, 0).value.data, text);
    EXPECT_EQ(Cell(h, 1, 0).value.v.u, 6 * sizeof(wchar_t));
    // These two strings are still held when their rows go, one through the row deletion and the
    // other through the clear, so both ways of releasing them are exercised.
    SetText(h, 0, 1, L"gone with the row");
    SetText(h, 0, 2, L"gone with the reset");
    EXPECT_EQ(0, Send(h, VSLM_TABLE_DELETEROWS, 1, 1));
    EXPECT_EQ(0, Send(h, VSLM_TABLE_CLEAR));

    // Copy-rows-on-insert repeats the neighbouring row by the column types.
    Send(h, VSLM_TABLE_INSERTCOLS, 0, 1);
    // Clearing removed the columns together with their rules, so the string type has to be set
    // again before any text is stored.
    SetSpec(h, 0, Spec(TCT_STRING));
    Send(h, VSLM_TABLE_INSERTROWS, 0, 1);
    SetText(h, 0, 0, L"last");
    TableRowHeaderInfo rh{};
    rh.mask = THI_COPYROWS;
    rh.copyRows = 1;
    SendP(h, VSLM_TABLE_SETROWHDR, 0, &rh);
    Send(h, VSLM_TABLE_INSERTROWS, 5, 2);
    EXPECT_STREQ(static_cast<wchar_t*>(Cell(h, 0, 2).value.data), L"last");
    // The text is equal but the pointers differ. Each string cell frees its own copy, so two rows
    // sharing one pointer would release it twice.
    EXPECT_NE(Cell(h, 0, 2).value.data, Cell(h, 0, 0).value.data);
}

TEST_F(TableModelTest, ValuesAreWrittenByTypeAndFormat) {
    struct Case {
        uint32_t type;
        uint8_t format;
        double d;
        int32_t i;
        bool display;
        const wchar_t* text;
    };
    // For doubles the low digit is a precision and the high bits pick the notation: 3 gives three
    // significant digits in 0x43 but three decimals in 0x83. Format 0x02 means two decimals, yet
    // 4.0e8 still changes to exponent form. For the integer types the number is a minimum count of
    // digits, so 7 with 3 gives 007 and 255 with 4 gives 00FF.
    const Case cases[] = {
        {TCT_DOUBLE, 0x02, 123456.789, 0, true, L"123456.79"},
        {TCT_DOUBLE, 0x02, 4.0e8, 0, true, L"4.00e+08"},
        {TCT_DOUBLE, 0x43, 123456.789, 0, true, L"1.23e+05"},
        {TCT_DOUBLE, 0x83, 0.5, 0, true, L"5.000e-01"},
        {TCT_DOUBLE, 0xC1, 1500.0, 0, true, L"1.5E+03"},
        {TCT_BOOL, 0, 0, 5, true, L"True"},
        {TCT_BOOL, 0, 0, 0, true, L"False"},
        {TCT_BOOL, 0, 0, 5, false, L"5"},
        {TCT_INT, 3, 0, 7, true, L"007"},
        {TCT_UINT, 0, 0, -1, true, L"4294967295"},
        {TCT_HEX, 4, 0, 255, true, L"00FF"},
        {TCT_OCT, 0, 0, 8, true, L"10"},
        {7, 0, 0, -3, true, L"-3"},  // unknown types behave as integers
    };
    for (const Case& c : cases) {
        TableValueSpec spec{};
        spec.type = c.type;
        spec.format = c.format;
        TableValue v{};
        if (c.type == TCT_DOUBLE)
            v.v.d = c.d;
        else
            v.v.i = c.i;
        // The display flag matters for booleans: 5 is shown as True, but is written as plain 5
        // when the flag is off.
        EXPECT_EQ(TBL_ValueToText(&spec, &v, c.display), c.text) << c.type << " " << int(c.format);
    }
    TableValue v{};
    TBL_TextToValue(TCT_HEX, L"ff", &v);
    EXPECT_EQ(v.v.u, 255u);
    // The same value is reused on purpose. Text that is no number must overwrite the earlier 255
    // with 0.0 and not leave it standing.
    TBL_TextToValue(TCT_DOUBLE, L"N/A", &v);
    EXPECT_EQ(v.v.d, 0.0);
    TBL_TextToValue(TCT_DOUBLE, L"1e-3", &v);
    EXPECT_DOUBLE_EQ(v.v.d, 0.001);
    TBL_TextToValue(TCT_INT, L"+5", &v);
    EXPECT_EQ(v.v.i, 5);
}

TEST_F(TableModelTest, PropertiesAndBadArguments) {
    // With no window title given, the title property falls back to a default text. Setting the
    // window text later changes what the property returns.
    HWND h = Table(300, 200, VSLS_NOTIFY, nullptr);
    wchar_t title[64];
    ASSERT_EQ(0, SendP(h, VSLM_TABLE_GETPROP, VSLP_TABLE_TITLE, title));
    EXPECT_STREQ(title, L"Table title");
    SetWindowTextW(h, L"Markers");
    SendP(h, VSLM_TABLE_GETPROP, VSLP_TABLE_TITLE, title);
    EXPECT_STREQ(title, L"Markers");
    for (WPARAM id : {12u, 15u, 17u, 19u, 100u}) {
        EXPECT_EQ(ERROR_INVALID_PARAMETER, Send(h, VSLM_TABLE_SETPROP, id, 1)) << id;
        uint32_t v = 0;
        EXPECT_EQ(ERROR_INVALID_PARAMETER, SendP(h, VSLM_TABLE_GETPROP, id, &v)) << id;
    }
    EXPECT_EQ(ERROR_INVALID_PARAMETER, Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_CELLAREA, 0));
    RECT area{};
    EXPECT_EQ(0, SendP(h, VSLM_TABLE_GETPROP, VSLP_TABLE_CELLAREA, &area));
    // A null output pointer is an error for the border property, but the redraw-only property
    // accepts it and returns 0.
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(h, VSLM_TABLE_GETPROP, VSLP_TABLE_BORDER, 0));
    EXPECT_EQ(0, Send(h, VSLM_TABLE_GETPROP, VSLP_TABLE_REDRAWONLY, 0));
    EXPECT_EQ(TGetU32(h, VSLP_TABLE_EMPHCOLOR), 0xD9D9D9u);
    EXPECT_EQ(0, Send(h, VSLM_TABLE_SETPROP, VSLP_TABLE_EMPHASIZE, 2));
    EXPECT_EQ(TGetU32(h, VSLP_TABLE_EMPHASIZE), 2u);

    // Selection on an empty table; NULL positions.
    auto [a, e] = Selection(h);
    EXPECT_EQ(a.column, 0xFFFFFFFFu);
    EXPECT_EQ(e.row, 0xFFFFFFFFu);
    TableCellPos p{0, 0};
    EXPECT_EQ(ERROR_INVALID_DATA, SendP(h, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&p), &p));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(h, VSLM_TABLE_SETSEL, 0, 0));
    EXPECT_EQ(ERROR_INVALID_HANDLE, Send(h, VSLM_TABLE_GETSEL, 0, 0));
    Send(h, VSLM_TABLE_INSERTCOLS, 0, 1);
    Send(h, VSLM_TABLE_INSERTROWS, 0, 1);
    TableCell c{};
    // A missing position counts as bad data when setting a cell, whereas the selection messages
    // above answer a null pointer with an invalid handle error.
    EXPECT_EQ(ERROR_INVALID_DATA, SendP(h, VSLM_TABLE_SETCELL, 0, &c));
    TableCellPos out{1, 0};
    EXPECT_EQ(ERROR_INVALID_DATA, SendP(h, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&out), &c));
    EXPECT_EQ(ERROR_INVALID_DATA, SendP(h, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&out), &c));

    // Header texts longer than the field are cut to 127 characters.
    TableColumnInfo info{};
    info.mask = TCI_HEADER;
    // All 128 characters are filled, so the control has to stop by itself and keep 127 plus a
    // terminator.
    std::wmemset(info.header, L'x', 128);  // no terminator at all
    TableColumnInfo longer = info;
    SendP(h, VSLM_TABLE_SETCOL, 0, &longer);
    EXPECT_EQ(ColumnHeader(h, 0).size(), 127u);

    // Only the set masks change a column; a user value alone asks no repaint.
    TState(h)->update = 0;
    info = {};
    info.mask = TCI_USERVALUE;
    info.userValue = 77;
    SendP(h, VSLM_TABLE_SETCOL, 0, &info);
    EXPECT_EQ(TState(h)->update, 0u);
    info.mask = TCI_WIDTH;
    info.width = 80;
    SendP(h, VSLM_TABLE_SETCOL, 0, &info);
    EXPECT_EQ(TState(h)->update & TUPD_ALL, static_cast<uint32_t>(TUPD_ALL));
    TableColumnInfo got{};
    SendP(h, VSLM_TABLE_GETCOL, 0, &got);
    EXPECT_EQ(got.userValue, 77u);
    EXPECT_EQ(got.width, 80u);

}

}  // namespace
