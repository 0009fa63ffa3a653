// The rack view: automatic layout, numbering for every corner and order,
// insertion and deletion of items, item colours and states, the view
// narrower than a tube, the disabled look and bad input.
#include <string>

#include "tests/vistrel_dll/small_test_support.h"

namespace {

// Drives the rack control from outside: a test inserts items and sets properties by message, has
// Picture paint the control, then reads counts back with Prop and counts coloured pixels inside a
// Cell. Layout results are read after a picture, so the values checked are those in force once the
// new settings have been painted. Colours are COLORREF values, blue-green-red from the high byte,
// so 0x000000FF is red and 0x00FF0000 is blue.
class FCViewTest : public vtest_small::SmallTest {
protected:
    HWND Rack(int cx, int cy, DWORD style = VSLS_NOTIFY) { return Control(L"VslFCViewClass", 10, 10, cx, cy, style); }
    // The record goes in with a zero mask and still comes back with its label, so GETITEM does not
    // need the caller to select fields. A refused message is recorded as a failure here, but the
    // calling test goes on.
    static std::wstring Label(HWND h, WPARAM i) {
        FCViewItem item{};
        EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_GETITEM, i, reinterpret_cast<LPARAM>(&item)));
        return item.label;
    }
    static int32_t Prop(HWND h, WPARAM id) {
        // An unlikely start value: if the message answers 0 without writing, the caller's
        // comparison fails instead of passing on a leftover 0.
        int32_t v = -12345;
        EXPECT_EQ(0, SendMessageW(h, VSLM_GETPROP, id, reinterpret_cast<LPARAM>(&v)));
        return v;
    }
    // The cell of tube m (0-based) at column x and row y with the default
    // look: margins 4, diameter 23, gap 2.
    static QRect Cell(int x, int y) { return QRect(4 + 2 + x * 25, 4 + 2 + y * 25, 23, 23); }
};

TEST_F(FCViewTest, TubePositionsForEveryCornerAndOrder) {
    // Tube numbers (1-based) row by row of a 3 × 3 rack.
    struct Case {
        // Corner is where tube 1 sits: 0 top left, 1 top right, 2 bottom left, 3 bottom right.
        // Orders 0 and 2 number along rows, 1 and 3 along columns; 0 and 1 turn back at each
        // line's end, while 2 and 3 start each line from the same side.
        int corner, order;
        int grid[9];
    };
    const Case cases[] = {
        {0, 0, {1, 2, 3, 6, 5, 4, 7, 8, 9}}, {0, 1, {1, 6, 7, 2, 5, 8, 3, 4, 9}},
        {0, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}}, {0, 3, {1, 4, 7, 2, 5, 8, 3, 6, 9}},
        {1, 0, {3, 2, 1, 4, 5, 6, 9, 8, 7}}, {1, 2, {3, 2, 1, 6, 5, 4, 9, 8, 7}},
        {2, 0, {7, 8, 9, 6, 5, 4, 1, 2, 3}}, {2, 3, {3, 6, 9, 2, 5, 8, 1, 4, 7}},
        {3, 2, {9, 8, 7, 6, 5, 4, 3, 2, 1}}, {3, 1, {9, 4, 3, 8, 5, 2, 7, 6, 1}},
    };
    for (const Case& c : cases) {
        // No tube has the number 0, so a cell that no tube reaches stays 0 and fails the
        // comparison below.
        int grid[9] = {};
        for (int m = 0; m < 9; ++m) {
            int x = -1, y = -1;
            FCVIEW_TubePosition(m, 3, 3, c.corner, c.order, &x, &y);
            // Must stop the test here: a position outside the rack would index past the nine
            // cells. With corner 0 and order 0, m = 3 gives x = 2, y = 1, so index 5 receives 4.
            ASSERT_TRUE(x >= 0 && x < 3 && y >= 0 && y < 3);
            grid[y * 3 + x] = m + 1;
            // TubeAt has to be the exact inverse of TubePosition.
            EXPECT_EQ(FCVIEW_TubeAt(x, y, 3, 3, c.corner, c.order), m);
        }
        EXPECT_TRUE(std::equal(grid, grid + 9, c.grid)) << "corner " << c.corner << " order " << c.order;
    }
    // A 4-across, 2-down rack numbered in columns: 1 4 5 8 / 2 3 6 7; every
    // corner and order, both ways.
    int x = 0, y = 0;
    // m = 3 is tube 4: column 0 takes 1 and 2 downwards, column 1 takes 3 at the bottom and 4 at
    // the top, hence (1, 0). A rack that is not square also shows up a mix-up of across and down,
    // which 3 × 3 would hide.
    FCVIEW_TubePosition(3, 4, 2, 0, 1, &x, &y);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
    for (int corner = 0; corner < 4; ++corner)
        for (int order = 0; order < 4; ++order)
            for (int m = 0; m < 8; ++m) {
                FCVIEW_TubePosition(m, 4, 2, corner, order, &x, &y);
                EXPECT_EQ(FCVIEW_TubeAt(x, y, 4, 2, corner, order), m) << corner << order << m;
            }
}

TEST_F(FCViewTest, AutomaticLayoutOfTwelveItemsFiveAcross) {
    HWND h = Rack(140, 100);
    // Index -1 appends. Twelve items leave the last three of the 5 × 3 places empty. The width
    // gives the five: (140 - 8 - 2) / 25 = 5.
    ASSERT_EQ(0, SendMessageW(h, VSLM_FCV_INSERTITEMS, static_cast<WPARAM>(-1), 12));
    FCViewItem red{};
    red.mask = VSLFI_FILLCOLOR;
    red.fillColor = 0x000000FF;
    // Item indexes are 0-based, so 10 is tube 11; the mask limits the change to the fill colour.
    SendMessageW(h, VSLM_FCV_SETITEM, 10, reinterpret_cast<LPARAM>(&red));
    const QImage image = Picture(h, VSLM_REDRAW, VSLU_ALL);
    vtest_vsl::SavePicture(image, "fcview_auto");
    EXPECT_EQ(Prop(h, VSLP_FCV_ACROSS), 5);
    EXPECT_EQ(Prop(h, VSLP_FCV_DOWN), 3);
    // Order 0, corner 0: the last row runs left to right again, 11 to 15.
    EXPECT_GT(vtest_vsl::CountColor(image, 0x000000FF, Cell(0, 2)), 100);  // tube 11
    // A disc 23 across covers about 415 of the cell's 529 pixels, so more than 100 proves the fill
    // while leaving room for the number and the edge.
    EXPECT_GT(vtest_vsl::CountColor(image, 0x0000FF00, Cell(1, 2)), 100);  // tube 12
    for (int x = 2; x < 5; ++x) {                                         // 13 to 15 are empty
        EXPECT_EQ(vtest_vsl::CountColor(image, 0x0000FF00, Cell(x, 2)), 0) << x;
        EXPECT_GT(vtest_vsl::CountColor(image, 0x00FFFFFF, Cell(x, 2)), 100) << x;
        // 0x7F is half of 0xFF: the grey midway between the white tube and black.
        EXPECT_GT(vtest_vsl::CountColor(image, 0x007F7F7F, Cell(x, 2)), 3) << x;  // their numbers
    }
    // Row 1 runs right to left: tube 6 at the right.
    EXPECT_GT(vtest_vsl::CountColor(image, 0x0000FF00, Cell(4, 1)), 100);
    // Nothing drawn below the third row.
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x0000FF00, QRect(0, Cell(0, 3).top(), 140, 100 - Cell(0, 3).top())), 0);

    // Property 16 is taken but has no effect under automatic layout.
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_DOWN, 1));
    Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(Prop(h, VSLP_FCV_DOWN), 3);
    // With fixed counts it is taken.
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_AUTOLAYOUT, 0);
    // Automatic layout has to be off first, or the count is overridden as above.
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_DOWN, 1);
    const QImage one = Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(Prop(h, VSLP_FCV_DOWN), 1);
    // From y = 31 for 60 pixels, which takes in the second and third rows; the items beyond the
    // first five have no place to show.
    EXPECT_EQ(vtest_vsl::CountColor(one, 0x0000FF00, QRect(0, Cell(0, 1).top(), 140, 60)), 0);
    // Mode 2: down from the height: (92 - 2) / 25 = 3.
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_AUTOLAYOUT, 2);
    Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(Prop(h, VSLP_FCV_DOWN), 3);
}

TEST_F(FCViewTest, CornerAndOrderPlaceTubeOne) {
    HWND h = Rack(140, 100);
    // Fifteen items fill the 5 × 3 rack, so the bottom right cell is a real place for tube 1 and
    // the top left one holds tube 15.
    SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 15);
    FCViewItem blue{};
    blue.mask = VSLFI_FILLCOLOR;
    blue.fillColor = 0x00FF0000;
    SendMessageW(h, VSLM_FCV_SETITEM, 0, reinterpret_cast<LPARAM>(&blue));
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_CORNER, 3);
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_ORDER, 2);
    const QImage image = Picture(h, VSLM_REDRAW, 0);
    vtest_vsl::SavePicture(image, "fcview_corner3");
    EXPECT_GT(vtest_vsl::CountColor(image, 0x00FF0000, Cell(4, 2)), 100);
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x00FF0000, Cell(0, 0)), 0);
}

TEST_F(FCViewTest, InsertionLabelsAndDeletion) {
    HWND h = Rack(140, 100);
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_INSERTITEM, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_INSERTITEM, static_cast<WPARAM>(-1), 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 3));
    // A new item is labelled with its position at insertion, and later insertions do not renumber
    // it: the three put in front get 1 to 3, and the older two keep 1 and 2.
    const wchar_t* expected[] = {L"1", L"2", L"3", L"1", L"2"};
    for (WPARAM i = 0; i < 5; ++i) EXPECT_EQ(Label(h, i), expected[i]) << i;
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 0));
    // A record applies to the new item; a label is cut to 31 characters.
    FCViewItem r{};
    r.mask = VSLFI_LABEL | VSLFI_STATE | VSLFI_USERVALUE;
    // copy() writes no terminator; the zeroed record supplies it.
    std::wstring(40, L'q').copy(r.label, 31);
    r.state = 2;
    r.userValue = 9;
    // Index 99 is past the end of five items, so the new one is appended and read back at 5.
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_INSERTITEM, 99, reinterpret_cast<LPARAM>(&r)));
    FCViewItem got{};
    SendMessageW(h, VSLM_FCV_GETITEM, 5, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.mask, 0xFFFFu);
    EXPECT_EQ(std::wstring(got.label), std::wstring(31, L'q'));
    EXPECT_EQ(got.state, 2u);
    EXPECT_EQ(got.userValue, 9u);
    // The fill colour was not in the record's mask, so the item keeps the default green.
    EXPECT_EQ(got.fillColor, 0x00FF00u);
    const std::wstring forty(40, L'z');
    FCViewItem longer{};
    longer.mask = VSLFI_LABEL;
    forty.copy(longer.label, 31);
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_SETITEM, 0, reinterpret_cast<LPARAM>(&longer)));
    EXPECT_EQ(Label(h, 0).size(), 31u);

    // Six items exist, so a start of 6 is already past the end and is refused. A valid start with
    // too large a count is cut at the end instead, as the deletion of 100 below shows.
    EXPECT_EQ(13, SendMessageW(h, VSLM_FCV_DELETEITEMS, 6, 1));
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_DELETEITEMS, 1, 2));
    // Indexes 1 and 2 held "2" and "3"; the old "1" moves down to 1.
    EXPECT_EQ(Label(h, 1), L"1");
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_DELETEITEMS, 2, 100));
    EXPECT_EQ(6, SendMessageW(h, VSLM_FCV_GETITEM, 2, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(0, SendMessageW(h, VSLM_FCV_DELETEALL, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_FCV_SETITEM, 0, reinterpret_cast<LPARAM>(&got)));
    // The count may not pass 2^32 - 1.
    SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 2);
    // Two plus 2^32 - 1 would wrap to 1 in 32 bits. The refusal leaves the count at 2, so index 2
    // still does not exist.
    EXPECT_EQ(13, SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, static_cast<LPARAM>(0xFFFFFFFFu)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_FCV_GETITEM, 2, reinterpret_cast<LPARAM>(&got)));
}

TEST_F(FCViewTest, StateOtherThanZeroShowsTheDefaultLook) {
    HWND h = Rack(140, 40);
    FCViewItem r{};
    r.mask = VSLFI_FILLCOLOR | VSLFI_TEXTCOLOR | VSLFI_STATE | VSLFI_LABEL;
    r.fillColor = 0x000000FF;
    r.textColor = 0x00FF0000;
    wcscpy(r.label, L"F1");
    SendMessageW(h, VSLM_FCV_INSERTITEM, 0, reinterpret_cast<LPARAM>(&r));
    // The second item differs only in its state, so any difference between the two cells comes
    // from that.
    r.state = 1;
    SendMessageW(h, VSLM_FCV_INSERTITEM, 1, reinterpret_cast<LPARAM>(&r));
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_LABELMODE, 0);
    // A brush other than white, so the second tube's fill can be told from the background.
    FCViewBrush brush{BS_SOLID, 0x00C0FFFF, 0};
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_TUBEBRUSH, reinterpret_cast<LPARAM>(&brush));
    const QImage image = Picture(h, VSLM_REDRAW, 0);
    vtest_vsl::SavePicture(image, "fcview_states");
    EXPECT_GT(vtest_vsl::CountColor(image, 0x000000FF, Cell(0, 0)), 100);
    EXPECT_GT(vtest_vsl::CountColor(image, 0x00FF0000, Cell(0, 0)), 3);
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x000000FF, Cell(1, 0)), 0);
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x00FF0000, Cell(1, 0)), 0);
    EXPECT_GT(vtest_vsl::CountColor(image, 0x00C0FFFF, Cell(1, 0)), 100);
    EXPECT_GT(vtest_vsl::CountColor(image, VSL_BlendColors(0x00C0FFFF, 0, 0.5), Cell(1, 0)), 3);

    EnableWindow(h, FALSE);
    const QImage off = Picture(h, VSLM_REDRAW, 0);
    vtest_vsl::SavePicture(off, "fcview_disabled");
    // Counted over the whole picture: the item's own red may not remain anywhere once the view is
    // disabled, only its converted colour.
    EXPECT_EQ(vtest_vsl::CountColor(off, 0x000000FF), 0);
    EXPECT_GT(vtest_vsl::CountColor(off, VSL_DisabledColor(0x000000FF, TRUE), Cell(0, 0)), 100);
    EXPECT_GT(vtest_vsl::CountColor(off, 0x92A1A1), 3);
    EXPECT_EQ(Px(off, 0, 0), VSL_DisabledColor(0, TRUE));
}

TEST_F(FCViewTest, AViewNarrowerThanOneTubeDrawsNoTubes) {
    // (20 - 8 - 2) / 25 = 0 columns, so the layout has to cope with a count of zero across while
    // the rows still follow from the height.
    HWND h = Rack(20, 120);
    SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 4);
    const QImage image = Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(Prop(h, VSLP_FCV_ACROSS), 0);
    EXPECT_EQ(Prop(h, VSLP_FCV_DOWN), (112 - 2) / 25);
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x0000FF00), 0);
    // Exact count: everything inside the one-pixel frame is background.
    EXPECT_EQ(vtest_vsl::CountColor(image, 0x00FFFFFF, QRect(1, 1, 18, 118)), 18 * 118);
}

TEST_F(FCViewTest, PropertiesInfoAndBadInput) {
    HWND h = Rack(140, 100);
    FCViewInfo info{};
    ASSERT_EQ(0, SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(info.mask, 0xFFFFu);
    EXPECT_EQ(info.diameter, 23);
    EXPECT_EQ(info.gap, 2);
    EXPECT_EQ(info.autoLayout, 1);
    EXPECT_EQ(info.storedFlag, 1);
    EXPECT_EQ(info.labelMode, 1);
    EXPECT_EQ(info.brush.color, 0xFFFFFFu);
    EXPECT_DOUBLE_EQ(info.pen.width, 1.0);
    EXPECT_EQ(info.margins[0], 4);
    EXPECT_EQ(std::wstring(info.font.face), L"Arial");
    // The mask narrows the write to the tube fields; the rest of the record just read is not meant
    // to be applied.
    info.mask = VSLFV_TUBES;
    info.diameter = -5;
    info.gap = -3;
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&info)));
    Picture(h, VSLM_REDRAW, 0);
    // Values below the limits are raised, not refused: -5 becomes 2 and -3 becomes 0.
    EXPECT_EQ(Prop(h, VSLP_FCV_DIAMETER), 2);
    EXPECT_EQ(Prop(h, VSLP_FCV_GAP), 0);
    // Diameter plus gap exceeds 32 bits here; the result must still be no columns, not a wrapped
    // small or negative pitch.
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_DIAMETER, 0x7FFFFFFF);
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_GAP, 0x7FFFFFFF);
    Picture(h, VSLM_REDRAW, 0);
    EXPECT_EQ(Prop(h, VSLP_FCV_ACROSS), 0);
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_DIAMETER, 2);
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_GAP, 0);

    // These four properties take a pointer, and a null one answers 13. GETPROP with a null target
    // answers 6 instead, and an unknown property 87 either way.
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_MARGINS, 0));
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_TUBEPEN, 0));
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_TUBEBRUSH, 0));
    EXPECT_EQ(13, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_FONT, 0));
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, 99, 0));
    int32_t v = 0;
    EXPECT_EQ(87, SendMessageW(h, VSLM_GETPROP, 99, reinterpret_cast<LPARAM>(&v)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETPROP, VSLP_FCV_CORNER, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETINFO, 0, 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_STOREDWORD, 77));
    EXPECT_EQ(Prop(h, VSLP_FCV_STOREDWORD), 77);
    // Extreme negative margins push the inner size past 32 bits. From here to the zero-sized
    // window the pictures have no expectation on their content: getting through them is the test.
    const int32_t margins[4] = {-0x7FFFFFFF, 500, -0x7FFFFFFF, -100};
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_MARGINS, reinterpret_cast<LPARAM>(margins));
    SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 3);
    Picture(h, VSLM_REDRAW, 0);
    // Fixed counts far beyond the view paint only what shows.
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_AUTOLAYOUT, 0);
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_DOWN, 0x7FFFFFFF);
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_ACROSS, 0x7FFFFFFF);
    // Numbering from the bottom right puts tube 1 at column 2147483646, which at a pitch of 2
    // pixels lies beyond a 32-bit coordinate.
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_CORNER, 3);
    const int32_t normal[4] = {4, 4, 4, 4};
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_MARGINS, reinterpret_cast<LPARAM>(normal));
    vtest_vsl::SavePicture(Picture(h, VSLM_REDRAW, 0), "fcview_huge");
    SendMessageW(h, VSLM_SETPROP, VSLP_FCV_ACROSS, -4);
    Picture(h, VSLM_REDRAW, 0);
    MoveWindow(h, 0, 0, 0, 0, TRUE);
    Picture(h, VSLM_REDRAW, 0);

    SetFocus(h);
    SetFocus(host);
    // The list is compared whole and in order, so an extra notification fails as well as a missing
    // one.
    EXPECT_EQ(vtest_small::Codes(), (std::vector<int>{VSLN_SETFOCUS, VSLN_KILLFOCUS}));

    // Once DropState has run, each of these messages must answer 6, and the closing UpdateWindow
    // must still return. This comes last because the control is of no use to other checks
    // afterwards.
    DropState(h);
    EXPECT_EQ(6, SendMessageW(h, VSLM_FCV_INSERTITEMS, 0, 3));
    EXPECT_EQ(6, SendMessageW(h, VSLM_FCV_DELETEALL, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETPROP, VSLP_FCV_CORNER, 1));
    EXPECT_EQ(6, SendMessageW(h, VSLM_REDRAW, 0, 0));
    UpdateWindow(h);
}

}  // namespace
