// The loop editor: registration only on request, the text stream (line
// ends, wrapping, the ring dropping old lines, backspace), colour runs,
// resizing, cells, selection by message and by mouse, typed keys and
// characters, loading, scroll bars, painting and bad input.
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <string>

#include "tests/vistrel_dll/small_test_support.h"

namespace {

using vtest_small::Heards;
using vtest_small::Last;

// Filled by CharSpy and emptied by SetUp. The list is a function-local static, so it outlives a
// single test, and without that clearing a test could read characters typed in an earlier one.
std::vector<WPARAM>& Chars() {
    static std::vector<WPARAM> c;
    return c;
}
// The control's own window procedure, to which CharSpy forwards. It stays null until a test swaps
// CharSpy in and stores the procedure that SetWindowLongPtrW returns. There is one slot, so one
// control at a time can be spied on.
WNDPROC g_loopProc = nullptr;

// Sees the WM_CHAR the control gets, then lets it handle it.
LRESULT CALLBACK CharSpy(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Recorded before forwarding and at full width. The notification that reaches the parent
    // carries just 16 bits of the character, so this list is where a test finds the whole code
    // point.
    if (msg == WM_CHAR) Chars().push_back(wParam);
    return CallWindowProcW(g_loopProc, hwnd, msg, wParam, lParam);
}

// Pixels of antialiased text in a colour: one channel well above the others.
int Tinted(const QImage& image, int channel, QRect within = QRect()) {
    // A default QRect is null and stands for the whole image. A rectangle that is passed in is not
    // clipped, so it must lie inside the image.
    if (within.isNull()) within = image.rect();
    int n = 0;
    // QRect's bottom() and right() are the last row and column inside the rectangle, hence <= in
    // both loops.
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
            // The modulo picks the two other channels, so for blue (2) it compares with red (0)
            // and green (1). Text of colour (0,0,192) half blended into white is about
            // (127,127,223): the lead of 96 counts. Greys have no lead at all, so black text,
            // white ground and the grey caret add nothing.
            if (c[channel] - c[(channel + 1) % 3] > 60 && c[channel] - c[(channel + 2) % 3] > 60) ++n;
        }
    return n;
}
// Indexes into the channel array in Tinted, so their order must stay red, green, blue.
constexpr int kRed = 0, kGreen = 1, kBlue = 2;

// Fixture for the tests below: it registers the loop control's class once and wraps the messages
// they use most.
class LoopTest : public vtest_small::SmallTest {
protected:
    void SetUp() override {
        SmallTest::SetUp();
        // Registration is done once per process, while SetUp runs before each test. The flag is
        // set ahead of the assertion, so a failed registration is reported by one test and not
        // tried again by the next.
        static bool registered = false;
        if (!registered) {
            registered = true;
            ASSERT_EQ(1, VSL_RegisterVistrelCtrls(vtest_vsl::TestInstance(), VSLR_LOOPEDIT));
        }
        Chars().clear();
    }
    HWND Loop(int cx = 500, int cy = 400, DWORD style = VSLS_NOTIFY) {
        HWND h = Control(L"VslLoopEditClass", 10, 10, cx, cy, style);
        // EXPECT rather than ASSERT, because googletest's ASSERT macros return without a value and
        // so do not compile in a function that returns a handle.
        EXPECT_NE(h, nullptr);
        return h;
    }
    // The length goes along with the pointer, so the text may hold zero characters and its
    // terminator plays no part.
    static void Write(HWND h, const std::wstring& text) {
        EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_WRITE, reinterpret_cast<WPARAM>(text.data()),
                                  static_cast<LPARAM>(text.size())));
    }
    // Line n as its cells up to the line's length (blanks past it trimmed).
    static std::wstring LineText(HWND h, uint32_t n) {
        // Asked for on each call because VSLM_LOOP_SETSIZE can change the width between two calls.
        // The null wParam skips the capacity.
        uint32_t columns = 0;
        SendMessageW(h, VSLM_LOOP_GETSIZE, 0, reinterpret_cast<LPARAM>(&columns));
        std::wstring out(columns, L'?');
        LoopCells c{n * columns, columns, out.data()};
        EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_READCELLS, 1, reinterpret_cast<LPARAM>(&c)));
        // Cuts off the question marks that the read did not replace. Trimming blanks afterwards
        // means a test cannot tell a written trailing space from a cell that was never written.
        out.resize(c.count);
        while (!out.empty() && out.back() == L' ') out.pop_back();
        return out;
    }
    // Counts the lines in use, not the capacity: a new control answers 1 although its ring has
    // room for 20.
    static LRESULT Lines(HWND h) { return SendMessageW(h, VSLM_LOOP_GETLINECOUNT, 0, 0); }
};

TEST_F(LoopTest, RegisteredOnlyWhenAskedFor) {
    // A made-up instance handle that differs from the fixture's. Window classes are looked up by
    // name together with instance, so the class registered in SetUp does not hide the result here.
    const HINSTANCE other = reinterpret_cast<HINSTANCE>(0x7E260000);
    ASSERT_EQ(1, VSL_RegisterVistrelCtrls(other, VSLR_ALLBUTLOOP));
    EXPECT_EQ(nullptr, CreateWindowExW(0, L"VslLoopEditClass", L"", WS_CHILD, 0, 0, 50, 50, host, nullptr, other, nullptr));
    ASSERT_EQ(1, VSL_RegisterVistrelCtrls(other, VSLR_LOOPEDIT));
    // Window class names ignore case, so the upper-case spelling must find the class registered
    // just before.
    HWND h = CreateWindowExW(0, L"VSLLOOPEDITCLASS", L"", WS_CHILD, 0, 0, 50, 50, host, nullptr, other, nullptr);
    EXPECT_NE(nullptr, h);
    DestroyWindow(h);
}

TEST_F(LoopTest, StreamLineEndsAndWrapping) {
    HWND h = Loop();
    uint32_t capacity = 0, columns = 0;
    SendMessageW(h, VSLM_LOOP_GETSIZE, reinterpret_cast<WPARAM>(&capacity), reinterpret_cast<LPARAM>(&columns));
    EXPECT_EQ(capacity, 20u);
    EXPECT_EQ(columns, 50u);
    EXPECT_EQ(Lines(h), 1);
    Write(h, L"A\r\nB");
    EXPECT_EQ(Lines(h), 2);
    EXPECT_EQ(LineText(h, 0), L"A");
    EXPECT_EQ(LineText(h, 1), L"B");
    Write(h, L"C");  // the position is after B
    EXPECT_EQ(LineText(h, 1), L"BC");
    // Two lines in use times 50 columns. The 18 unused lines of the ring do not count.
    EXPECT_EQ(SendMessageW(h, VSLM_LOOP_GETCELLCOUNT, 0, 0), 100);

    // The 51st character of a line starts the next one.
    SendMessageW(h, VSLM_LOOP_CLEAR, 0, 0);
    // The first 50 characters fill columns 0 to 49, and y wraps without any line feed in the text.
    Write(h, std::wstring(50, L'x') + L"y");
    EXPECT_EQ(Lines(h), 2);
    EXPECT_EQ(LineText(h, 0), std::wstring(50, L'x'));
    EXPECT_EQ(LineText(h, 1), L"y");

    // A carriage return lets later text overwrite; backspace blanks a cell.
    SendMessageW(h, VSLM_LOOP_CLEAR, 0, 0);
    // After the carriage return, j overwrites h and the position is column 1. Backspace steps back
    // to column 0 and blanks it, giving " ello", and J fills the gap. Cells to the right keep
    // their text throughout.
    Write(h, L"hello\rj\bJ");
    EXPECT_EQ(LineText(h, 0), L"Jello");
    // Both backspaces come at column 0, so the position must not slip below zero or into another
    // line. W still lands in column 0.
    Write(h, L"\r\b\bW");
    EXPECT_EQ(LineText(h, 0), L"Wello");
    Write(h, L"\r\b");  // at column 0: blanks column 0 and stays
    EXPECT_EQ(LineText(h, 0), L" ello");
    Write(h, L"Z");
    EXPECT_EQ(LineText(h, 0), L"Zello");
}

TEST_F(LoopTest, TheRingKeepsTheNewestLines) {
    HWND h = Loop();
    std::wstring text;
    for (int i = 0; i < 25; ++i) text += std::to_wstring(i) + L"\n";
    Write(h, text);
    EXPECT_EQ(Lines(h), 20);
    // 25 line feeds: the five oldest lines went; the last line is the empty current one.
    EXPECT_EQ(LineText(h, 0), L"6");
    EXPECT_EQ(LineText(h, 18), L"24");
    EXPECT_EQ(LineText(h, 19), L"");
    uint32_t lines = 0;
    SendMessageW(h, VSLM_GETPROP, VSLP_LOOP_LINES, reinterpret_cast<LPARAM>(&lines));
    EXPECT_EQ(lines, 20u);

    // Resizing to 5 lines keeps the newest five, the position after the last.
    ASSERT_EQ(1, SendMessageW(h, VSLM_LOOP_SETSIZE, 5, 0));
    EXPECT_EQ(Lines(h), 5);
    EXPECT_EQ(LineText(h, 0), L"21");
    EXPECT_EQ(LineText(h, 3), L"24");
    Write(h, L"end");
    EXPECT_EQ(LineText(h, 4), L"end");
    // Narrower lines are cut.
    ASSERT_EQ(1, SendMessageW(h, VSLM_LOOP_SETSIZE, 0, 1));
    EXPECT_EQ(LineText(h, 4), L"e");
    uint32_t capacity = 0, columns = 0;
    SendMessageW(h, VSLM_LOOP_GETSIZE, reinterpret_cast<WPARAM>(&capacity), reinterpret_cast<LPARAM>(&columns));
    // A zero in VSLM_LOOP_SETSIZE leaves that dimension alone: the call with 0 lines and 1 column
    // kept the capacity of 5.
    EXPECT_EQ(capacity, 5u);
    EXPECT_EQ(columns, 1u);
    // Sizes beyond what the control makes fail and keep the ring.
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_SETSIZE, 0xFFFFFFFFu, static_cast<LPARAM>(0xFFFFFFFFu)));
    EXPECT_EQ(Lines(h), 5);
    EXPECT_EQ(LineText(h, 4), L"e");
}

TEST_F(LoopTest, CellsFillAndClear) {
    HWND h = Loop();
    Write(h, L"ab\ncd");
    wchar_t text[] = L"XYZ";
    LoopCells c{50 + 4, 3, text};  // line 1, column 4: the line is padded with blanks
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_WRITECELLS, 1, reinterpret_cast<LPARAM>(&c)));
    EXPECT_EQ(c.count, 3u);
    EXPECT_EQ(LineText(h, 1), L"cd  XYZ");
    // Mode 1 stops at the line's end; the other mode runs into the next line.
    c = LoopCells{48, 3, text};
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_WRITECELLS, 1, reinterpret_cast<LPARAM>(&c)));
    EXPECT_EQ(c.count, 2u);
    // Built afresh because the call before has overwritten the count.
    c = LoopCells{48, 3, text};
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_WRITECELLS, 0, reinterpret_cast<LPARAM>(&c)));
    EXPECT_EQ(c.count, 3u);
    EXPECT_EQ(LineText(h, 1), L"Zd  XYZ");
    c = LoopCells{100, 1, text};
    // Two lines in use hold cells 0 to 99, so 100 is the first index out of range, even though the
    // ring could hold more lines.
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_WRITECELLS, 0, reinterpret_cast<LPARAM>(&c)));
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_READCELLS, 0, reinterpret_cast<LPARAM>(&c)));
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_WRITECELLS, 0, 0));

    wchar_t got = 0;
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_SETCHAR, 99, L'Q'));
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_GETCHAR, 99, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(got, L'Q');
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_SETCHAR, 100, L'Q'));
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_GETCHAR, 100, reinterpret_cast<LPARAM>(&got)));

    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_CLEARLINE, 0, 0));
    EXPECT_EQ(LineText(h, 0), L"");
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_CLEARLINE, 2, 0));
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_FILL, L'#', 0));
    EXPECT_EQ(LineText(h, 0), std::wstring(50, L'#'));
    // The fill covers whole lines in use, including the columns that had no text and the line
    // cleared a moment ago. It adds no lines.
    EXPECT_EQ(LineText(h, 1), std::wstring(50, L'#'));
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_CLEAR, 0, 0));
    EXPECT_EQ(Lines(h), 1);
    EXPECT_EQ(LineText(h, 0), L"");
}

TEST_F(LoopTest, ControlBytesAndInvalidCodePointsStayOneCellEach) {
    HWND h = Loop();
    // wchar_t must be 32 bits wide here, or 0x110000 and 0x1F600 would not fit in one element.
    // 0xD800 is a lone surrogate and 0x110000 lies just past the last Unicode code point, so both
    // are stored as U+FFFD. The control bytes and the zero are kept as they are.
    const wchar_t odd[] = {0x07, 0x1B, static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0,
                           static_cast<wchar_t>(0x1F600), L'z'};
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_WRITE, reinterpret_cast<WPARAM>(odd), 7));
    wchar_t cells[7] = {};
    LoopCells c{0, 7, cells};
    SendMessageW(h, VSLM_LOOP_READCELLS, 1, reinterpret_cast<LPARAM>(&c));
    const wchar_t expected[] = {0x07, 0x1B, 0xFFFD, 0xFFFD, 0, static_cast<wchar_t>(0x1F600), L'z'};
    EXPECT_TRUE(std::equal(cells, cells + 7, expected));
    // A null pointer with a length above zero is refused.
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_WRITE, 0, 5));
    // A negative length is accepted but adds nothing, as the unchanged length of 7 shows at the
    // end of the test.
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_WRITE, reinterpret_cast<WPARAM>(odd), -3));
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    EXPECT_EQ(LineText(h, 0).size(), 7u);
}

TEST_F(LoopTest, ColourRunsAndPicture) {
    HWND h = Loop(360, 200);
    FontSpec font{-13, FW_NORMAL, 0, L"Courier New"};
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_FONT, reinterpret_cast<LPARAM>(&font));
    Write(h, L"plain ");
    // COLORREF keeps red in the low byte: this is red, 0x00C00000 is blue and 0x00008000 is green.
    // Since no character is written before the next colour arrives, the picture must not show a
    // single red pixel.
    SendMessageW(h, VSLM_LOOP_SETCOLOR, 0, 0x000000FF);
    SendMessageW(h, VSLM_LOOP_SETCOLOR, 0, 0x00C00000);  // the same column: one run, this colour
    Write(h, L"BLUE BLUE\nstill blue ");
    SendMessageW(h, VSLM_LOOP_SETCOLOR, 0, 0x00008000);
    Write(h, L"green");
    const QImage image = Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    vtest_vsl::SavePicture(image, "loopedit");
    EXPECT_EQ(Tinted(image, kRed), 0);
    EXPECT_GT(Tinted(image, kBlue), 60);
    EXPECT_GT(Tinted(image, kGreen), 20);
    // The second line starts in the colour the first ended in.
    RECT client;
    GetClientRect(h, &client);
    // Text starts at y 3 and lines are 13 pixels high, so the second line spans 16 to 28. Starting
    // at 17 keeps the blue words of the first line out of the count.
    EXPECT_GT(Tinted(image, kBlue, QRect(0, 17, 80, 14)), 20);
    // The caret: a grey bar under the cell after "green".
    EXPECT_GT(vtest_vsl::CountColor(image, 0x00808080), 8);

    // Clearing keeps the colour that was in effect at the end.
    SendMessageW(h, VSLM_LOOP_CLEAR, 0, 0);
    Write(h, L"after clear");
    const QImage cleared = Picture(h, VSLM_LOOP_REDRAW, 0);
    EXPECT_GT(Tinted(cleared, kGreen), 20);

    // A selection is drawn inverted.
    SendMessageW(h, VSLM_LOOP_SELECT, 0, 5);
    const QImage selected = Picture(h, VSLM_LOOP_REDRAW, 0);
    vtest_vsl::SavePicture(selected, "loopedit_selection");
    // Counts the inverted white ground of the five selected cells. It is a flat colour, so an
    // exact match works here where antialiased text needs Tinted.
    EXPECT_GT(vtest_vsl::CountColor(selected, VSL_InvertColor(0x00FFFFFF)), 40);

    EnableWindow(h, FALSE);
    const QImage off = Picture(h, VSLM_LOOP_REDRAW, 0);
    // A disabled control drops the colours of its runs, so no tint may be left.
    EXPECT_EQ(Tinted(off, kGreen) + Tinted(off, kBlue), 0);
}

TEST_F(LoopTest, SelectionByMessage) {
    HWND h = Loop();
    Write(h, L"one\ntwo");
    uint32_t start = 0, length = 0;
    // The text fills two lines, cells 0 to 99. A start of 100 fails even with a length of 0, while
    // 99 with length 0 is accepted further down.
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_SELECT, 100, 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_SELECT, 100, 3));
    // 95 + 10 runs past the last cell, so the length is cut to 100 - 95 = 5 and the call still
    // succeeds.
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_SELECT, 95, 10));
    SendMessageW(h, VSLM_LOOP_GETSELECTION, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&length));
    EXPECT_EQ(start, 95u);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_SELECT, 99, 0));
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_SETSEL, 1000, 2000));  // stored unchecked
    // SETSEL and GETSEL deal in start and end, so length holds an end here. GETSELECTION answers
    // with start and length and clamps both to the 100 cells, which turns 1000 and 2000 into 100
    // and 0.
    SendMessageW(h, VSLM_LOOP_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&length));
    EXPECT_EQ(start, 1000u);
    EXPECT_EQ(length, 2000u);
    SendMessageW(h, VSLM_LOOP_GETSELECTION, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&length));
    EXPECT_EQ(start, 100u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_GETSEL, 0, 0));
    // The unchecked selection of 1000 to 2000 is still stored, so painting has to cope with a
    // range outside the cells.
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
}

TEST_F(LoopTest, MouseSelectsCells) {
    HWND h = Loop();
    Write(h, L"first line\nsecond line");
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    HDC dc = GetDC(h);
    FontSpec font{-13, FW_NORMAL, 0, L"Courier New"};
    HFONT f = VSL_MakeScaledFont(dc, &font, nullptr);
    HGDIOBJ old = SelectObject(dc, f);
    // The cell width depends on the font actually found, so it is measured with the same face and
    // height the control uses by default instead of being written down.
    const int cell = VSL_GetCharCellWidth(dc, 1);
    // A font must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(h, dc);
    ASSERT_GT(cell, 3);
    const int left = 3, top = 3, line = 13;
    // Aims at the middle of a cell, so rounding cannot push the click into a neighbour. Row 1
    // gives y = 3 + 13 + 6 = 22.
    const auto at = [&](int col, int row) { return QPoint(left + col * cell + cell / 2, top + row * line + line / 2); };
    wtest::Settle();
    QTest::mousePress(W(h), Qt::LeftButton, Qt::NoModifier, at(2, 0));
    ASSERT_TRUE(wtest::RunUntil([&] { return GetCapture() == h; }));
    EXPECT_EQ(GetFocus(), h);
    QTest::mouseMove(W(h), at(3, 1));
    QTest::mouseMove(W(h), at(4, 1));
    QTest::mouseRelease(W(h), Qt::LeftButton, Qt::NoModifier, at(4, 1));
    ASSERT_TRUE(wtest::RunUntil([&] { return GetCapture() == nullptr; }));
    uint32_t start = 0, end = 0;
    SendMessageW(h, VSLM_LOOP_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 2u);
    EXPECT_EQ(end, 54u);
    ASSERT_NE(Last(VSLN_LOOP_LBUTTONDOWN), nullptr);
    EXPECT_EQ(Last(VSLN_LOOP_LBUTTONDOWN)->extra[0], 2);  // lines in use
    EXPECT_EQ(Last(VSLN_LOOP_LBUTTONDOWN)->extra[2], 11);  // column after "second line"

    // A right click inside the selection keeps it; outside sets the caret.
    QTest::mouseClick(W(h), Qt::RightButton, Qt::NoModifier, at(5, 0));
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_LOOP_RBUTTONDOWN) != nullptr; }));
    SendMessageW(h, VSLM_LOOP_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // Cell 5 lies between 2 and 54, so both ends must still stand, 52 apart.
    EXPECT_EQ(end - start, 52u);
    // Shift extends from the anchor.
    QTest::mouseClick(W(h), Qt::LeftButton, Qt::ShiftModifier, at(7, 0));
    // The selection itself is polled, since a notification from the first press is already on
    // record and would end the wait too early.
    ASSERT_TRUE(wtest::RunUntil([&] {
        SendMessageW(h, VSLM_LOOP_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return end == 7;
    }));
    EXPECT_EQ(start, 2u);
    // Outside the text area: nothing selected, no capture.
    QTest::mousePress(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(490, 390));
    wtest::Settle();
    EXPECT_EQ(GetCapture(), nullptr);
    SendMessageW(h, VSLM_LOOP_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(end, 7u);
    QTest::mouseRelease(W(h), Qt::LeftButton, Qt::NoModifier, QPoint(490, 390));
}

TEST_F(LoopTest, TypedKeysAndCharactersGoToTheParent) {
    HWND h = Loop();
    // Swapped in after creation, and the returned procedure must be kept: CharSpy hands each
    // message on to it.
    g_loopProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CharSpy)));
    SetFocus(h);
    ASSERT_EQ(GetFocus(), h);
    QTest::keyClick(W(h), Qt::Key_A);
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_LOOP_CHAR) != nullptr; }));
    // The character notification carries the typed letter in lower case, the key notification the
    // virtual key code, which is the capital.
    EXPECT_EQ(Last(VSLN_LOOP_CHAR)->extra[3], 'a');
    EXPECT_EQ(Last(VSLN_LOOP_KEYDOWN)->extra[3], 'A');
    // The control inserts nothing itself.
    EXPECT_EQ(LineText(h, 0), L"");

    // A character beyond the 16-bit range arrives whole and fills one cell.
    Heards().clear();
    const QString smile = QString::fromUcs4(U"\U0001F600");
    QTest::sendKeyEvent(QTest::Press, W(h), Qt::Key_unknown, smile, Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, W(h), Qt::Key_unknown, smile, Qt::NoModifier);
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_LOOP_CHAR) != nullptr; }));
    ASSERT_FALSE(Chars().empty());
    EXPECT_EQ(Chars().back(), 0x1F600u);
    // The notification has 16 bits for the character, so 0x1F600 arrives as 0xF600. The whole
    // value is taken from Chars instead.
    EXPECT_EQ(Last(VSLN_LOOP_CHAR)->extra[3], 0xF600);
    // Plays the parent's part by writing the typed character back. The exclamation mark must then
    // be in cell 1, which shows that the character before it took one cell.
    const wchar_t typed[] = {static_cast<wchar_t>(Chars().back()), L'!'};
    SendMessageW(h, VSLM_LOOP_WRITE, reinterpret_cast<WPARAM>(typed), 2);
    wchar_t cells[2] = {};
    LoopCells c{0, 2, cells};
    SendMessageW(h, VSLM_LOOP_READCELLS, 1, reinterpret_cast<LPARAM>(&c));
    EXPECT_EQ(static_cast<uint32_t>(cells[0]), 0x1F600u);
    EXPECT_EQ(cells[1], L'!');

    // Read-only: keys still, characters no more.
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_READONLY, 1);
    Heards().clear();
    QTest::keyClick(W(h), Qt::Key_B);
    ASSERT_TRUE(wtest::RunUntil([] { return Last(VSLN_LOOP_KEYDOWN) != nullptr; }));
    // The key notification may come before a character would. Letting pending events run first
    // gives the check for no character something to prove.
    wtest::Settle();
    EXPECT_EQ(Last(VSLN_LOOP_CHAR), nullptr);

    EXPECT_EQ(149, SendMessageW(h, WM_GETDLGCODE, 'A', 0));
    EXPECT_EQ(0, SendMessageW(h, WM_GETDLGCODE, VK_ESCAPE, 0));
    EXPECT_EQ(0, SendMessageW(h, WM_GETDLGCODE, VK_TAB, 0));
    HWND tabs = Control(L"VslLoopEditClass", 0, 0, 100, 100, VSLLS_ESCTAB, nullptr, 12);
    // Tab is left to the dialog by default, with an answer of 0. With the VSLLS_ESCTAB style the
    // control claims it like an ordinary key.
    EXPECT_EQ(149, SendMessageW(tabs, WM_GETDLGCODE, VK_TAB, 0));
}

TEST_F(LoopTest, ScrollBarsFollowTheEnd) {
    HWND h = Loop(200, 120);
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    HWND hbar = GetDlgItem(h, 1), vbar = GetDlgItem(h, 2);
    ASSERT_TRUE(hbar && vbar);
    EXPECT_TRUE(IsWindowVisible(hbar));
    EXPECT_TRUE(IsWindowVisible(vbar));
    SCROLLINFO si{};
    si.cbSize = sizeof si;
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(vbar, SB_CTL, &si));
    EXPECT_GT(si.nMax, 0);
    EXPECT_EQ(si.nPos, 0);
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_FOLLOW, 1);
    Write(h, L"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n21");
    Picture(h, VSLM_LOOP_REDRAW, 0);
    GetScrollInfo(vbar, SB_CTL, &si);
    // The bar's thumb stops a page before its maximum, as scroll bars do.
    const int end = si.nMax - static_cast<int>(si.nPage) + 1;
    EXPECT_EQ(si.nPos, end);
    // The bar's own messages move the view and clamp.
    SendMessageW(h, WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(vbar));
    SendMessageW(h, WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(vbar));
    SendMessageW(h, WM_VSCROLL, SB_LINEUP, reinterpret_cast<LPARAM>(vbar));
    GetScrollInfo(vbar, SB_CTL, &si);
    EXPECT_EQ(si.nPos, si.nMax - 3);
    // Position 500 is far beyond the range and must be clamped to the end.
    SendMessageW(h, WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 500), reinterpret_cast<LPARAM>(vbar));
    GetScrollInfo(vbar, SB_CTL, &si);
    EXPECT_EQ(si.nPos, end);
    // 360 is three wheel notches of 120, and a positive value scrolls up. It ends where the three
    // line steps did, so a notch moves one line.
    SendMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, 360), 0);
    GetScrollInfo(vbar, SB_CTL, &si);
    EXPECT_EQ(si.nPos, si.nMax - 3);
    EXPECT_EQ(1, SendMessageW(h, VSLM_LOOP_SCROLLEND, 1, 0));
    GetScrollInfo(vbar, SB_CTL, &si);
    EXPECT_EQ(si.nPos, end);
    vtest_vsl::SavePicture(Picture(h, VSLM_LOOP_REDRAW, 0), "loopedit_scrolled");
    // A large control needs no bars.
    HWND big = Loop(700, 500);
    Picture(big, VSLM_LOOP_REDRAW, VSLLU_ALL);
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(big, 1)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(big, 2)));
}

TEST_F(LoopTest, LoadReadsAndClearsOrFailsAndKeeps) {
    HWND h = Loop();
    Write(h, L"kept");
    EXPECT_EQ(6, SendMessageW(h, VSLM_LOOP_LOAD, 0, 0));
    EXPECT_EQ(2, SendMessageW(h, VSLM_LOOP_LOAD, 0, reinterpret_cast<LPARAM>(L"/nonexistent/loop.txt")));
    EXPECT_NE(0, SendMessageW(h, VSLM_LOOP_LOAD, 1, reinterpret_cast<LPARAM>(L"NO_SUCH_RESOURCE")));
    // After three failed loads, with a null name, a missing file and an unknown resource, the old
    // text is untouched.
    EXPECT_EQ(LineText(h, 0), L"kept");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("loop.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("whatever\r\n");
    // Closing flushes the buffered text to disk before the control opens the file by its path.
    file.close();
    // The temporary wide string lives until the end of this statement, and SendMessageW returns
    // only once the message is handled, so the pointer is valid for the whole load.
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_LOAD, 0, reinterpret_cast<LPARAM>(path.toStdWString().c_str())));
    EXPECT_EQ(LineText(h, 0), L"");
    EXPECT_EQ(Lines(h), 1);
}

TEST_F(LoopTest, PropertiesInfoAndBadInput) {
    HWND h = Loop();
    LoopInfo info{};
    ASSERT_EQ(0, SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info)));
    EXPECT_EQ(info.mask, 0xFFFFu);
    EXPECT_DOUBLE_EQ(info.frameWidth, 0.5);
    EXPECT_EQ(info.margins[0], 2);
    EXPECT_EQ(info.lineSpacing, 100);
    EXPECT_EQ(info.caretShape, 1);
    EXPECT_EQ(info.caretColor, 0x808080u);
    EXPECT_EQ(info.font.height, -13);
    EXPECT_EQ(std::wstring(info.font.face), L"Courier New");
    EXPECT_EQ(info.selectionShown, 1);
    uint32_t v = 0;
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_CARET, 0x10002));
    SendMessageW(h, VSLM_GETPROP, VSLP_LOOP_CARET, reinterpret_cast<LPARAM>(&v));
    // The upper 16 bits of 0x10002 are dropped and the call still reports success.
    EXPECT_EQ(v, 2u);
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_MARGINS, 0));  // NULL leaves them
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_FONT, 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_IGNORED, 5));
    // The line count can be read as a property but not set through it. VSLM_LOOP_SETSIZE changes
    // the capacity.
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_LINES, 5));
    EXPECT_EQ(87, SendMessageW(h, VSLM_SETPROP, MAKEWPARAM(VSLP_LOOP_FRAME, 1), 0));  // the whole wParam is the id
    EXPECT_EQ(87, SendMessageW(h, VSLM_GETPROP, 99, reinterpret_cast<LPARAM>(&v)));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETPROP, VSLP_LOOP_FRAME, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETINFO, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_GETINFO, 0, 0));
    SendMessageW(h, VSLM_GETINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.margins[1], 2);
    // The mask chooses which fields SETINFO takes over, so the odd values below go in without
    // touching the font or the caret.
    info.mask = VSLLI_MARGINS | VSLLI_SPACING | VSLLI_FRAMEWIDTH;
    info.frameWidth = std::nan("");
    info.margins[0] = -40;
    info.margins[2] = 5000;
    info.lineSpacing = 0;
    EXPECT_EQ(0, SendMessageW(h, VSLM_SETINFO, 0, reinterpret_cast<LPARAM>(&info)));
    Write(h, L"odd geometry");
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    // Adding two of these margins overflows a signed 32-bit integer, as would scaling the line
    // height by the spacing set next. The layout and the selection have to be painted with them
    // all the same.
    const int32_t far[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_MARGINS, reinterpret_cast<LPARAM>(far));
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_SPACING, 0x7FFFFFFF);
    FontSpec huge{0x7FFFFFFF, 400, 0, L"Courier New"};
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_FONT, reinterpret_cast<LPARAM>(&huge));
    SendMessageW(h, VSLM_LOOP_SELECT, 0, 5);
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    const int32_t back[4] = {-0x7FFFFFFF, -5, 3, 3};
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_MARGINS, reinterpret_cast<LPARAM>(back));
    SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_SPACING, -0x7FFFFFFF);
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    // An empty window leaves no text area, so painting gets nothing to draw on and the hit test
    // finds no cell.
    MoveWindow(h, 0, 0, 0, 0, TRUE);
    Picture(h, VSLM_LOOP_REDRAW, VSLLU_ALL);
    POINT in{0, 0};
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_HITTEST, reinterpret_cast<WPARAM>(&in), 0));
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_HITTEST, 0, 0));

    // From here on the messages must answer with plain failure values: 0 where a working control
    // returns 1 or a line count, and 6 from redraw, load and property calls. The last three calls
    // have no result to compare and just have to return.
    DropState(h);
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_WRITE, reinterpret_cast<WPARAM>(L"x"), 1));
    EXPECT_EQ(0, SendMessageW(h, VSLM_LOOP_GETLINECOUNT, 0, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_LOOP_REDRAW, VSLLU_ALL, 0));
    EXPECT_EQ(6, SendMessageW(h, VSLM_LOOP_LOAD, 0, reinterpret_cast<LPARAM>(L"x")));
    EXPECT_EQ(6, SendMessageW(h, VSLM_SETPROP, VSLP_LOOP_FRAME, 0));
    SendMessageW(h, WM_CHAR, 'a', 0);
    SendMessageW(h, WM_LBUTTONDOWN, 0, 0);
    UpdateWindow(h);
}

}  // namespace
