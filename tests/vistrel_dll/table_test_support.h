// Tables made by class name for the controls library tests, with short
// ways to fill them and to read what they hold.
#pragma once

#include <QTest>

#include "tests/vistrel_dll/vistrel_test_support.h"
#include "vistrel_dll/src/table_internal.h"

namespace vtest_vsl {

// This fixture creates table windows under the parent window and wraps their messages in short
// calls for filling, reading, painting, clicking and typing. Setters build a zeroed structure on
// the stack and send its address, and getters return what the control filled in. TState gives
// direct access to the live state, which the pixel helpers use to find cells. That layout is only
// current after Paint, so a test that changes the table has to paint before asking where a cell
// is.
class TableTest : public GraphTest {
protected:
    HWND Table(int width = 400, int height = 300, DWORD style = VSLS_NOTIFY, LPCWSTR title = L"Grid", int id = 9) {
        // For a child window the menu argument carries the control's id, which is why the number
        // is cast to a menu handle.
        HWND h = CreateWindowExW(0, L"VSLTABLECLASS", title, WS_CHILD | WS_VISIBLE | style, 0, 0, width, height, parent,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), TestInstance(), nullptr);
        EXPECT_NE(h, nullptr);
        return h;
    }
    // A table with the columns and rows asked for, painted once.
    HWND Filled(uint32_t columns, uint32_t rows, int width = 400, int height = 300, DWORD style = VSLS_NOTIFY) {
        HWND h = Table(width, height, style);
        EXPECT_EQ(0, Send(h, VSLM_TABLE_INSERTCOLS, 0, columns));
        EXPECT_EQ(0, Send(h, VSLM_TABLE_INSERTROWS, 0, rows));
        // Painting at once gives the new table a layout, so callers can use positions and scroll
        // ranges straight away.
        Paint(h);
        return h;
    }
    static uint32_t TGetU32(HWND h, WPARAM id) {
        // The odd starting value shows up in a failed comparison if the control reports success
        // without writing anything.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(0, SendP(h, VSLM_TABLE_GETPROP, id, &v)) << "property " << id;
        return v;
    }
    // This is the control's own state and not a copy: later changes show through the pointer, and
    // writes to it take effect without the checks a message would make.
    static TableState* TState(HWND h) { return VSL_GetState<TableState>(h); }
    static void Paint(HWND h) {
        Send(h, VSLM_TABLE_REDRAW, 0, 0);
        // UpdateWindow has the pending paint handled before it returns, so the caller does not
        // have to wait for the message loop.
        UpdateWindow(h);
    }
    static QImage TableShown(HWND h) {
        Paint(h);
        HDC dc = GetDC(h);
        // The deep copy detaches the picture from the DC, which is released on the next line.
        QImage image = PLT_GetDCImage(dc)->copy();
        ReleaseDC(h, dc);
        RECT rc;
        GetClientRect(h, &rc);
        return image.copy(0, 0, rc.right, rc.bottom);
    }
    static LRESULT SetCell(HWND h, uint32_t column, uint32_t row, TableCell cell) {
        TableCellPos pos{column, row};
        return SendMessageW(h, VSLM_TABLE_SETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    }
    static LRESULT SetDouble(HWND h, uint32_t column, uint32_t row, double v) {
        TableCell c{};
        c.value.v.d = v;
        return SetCell(h, column, row, c);
    }
    static LRESULT SetInt(HWND h, uint32_t column, uint32_t row, int32_t v) {
        TableCell c{};
        c.value.v.i = v;
        return SetCell(h, column, row, c);
    }
    static LRESULT SetText(HWND h, uint32_t column, uint32_t row, const wchar_t* text) {
        TableCell c{};
        // The structure holds a non-const pointer, hence the cast. In a TCT_STRREF column the
        // control keeps this very pointer, so the text has to outlive the cell.
        c.value.data = const_cast<wchar_t*>(text);
        return SetCell(h, column, row, c);
    }
    static TableCell Cell(HWND h, uint32_t column, uint32_t row) {
        TableCellPos pos{column, row};
        TableCell c{};
        EXPECT_EQ(0, SendMessageW(h, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&c)));
        // For text cells data is the control's pointer and not a fresh string, so it must be
        // neither freed nor kept after the cell changes.
        return c;
    }
    static void SetSpec(HWND h, uint32_t column, const TableValueSpec& spec) {
        TableColumnInfo info{};
        info.mask = TCI_VALUESPEC;
        info.spec = spec;
        EXPECT_EQ(0, SendP(h, VSLM_TABLE_SETCOL, column, &info));
    }
    static TableValueSpec Spec(uint32_t type, uint8_t flags = 0, int32_t lo = 0, int32_t hi = 0, uint8_t format = 0) {
        TableValueSpec s{};
        s.type = type;
        s.align = TAL_LEFT;
        s.format = format;
        s.flags = flags;
        // The limits are always filled in, but they count only if the flags ask for them. They are
        // written as integers, so a double column needs its limits set afterwards.
        s.min.v.i = lo;
        s.max.v.i = hi;
        return s;
    }
    static void Select(HWND h, TableCellPos a) {
        // Using one position as both anchor and end selects that single cell.
        SendMessageW(h, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&a));
    }
    static std::pair<TableCellPos, TableCellPos> Selection(HWND h) {
        TableCellPos a{}, e{};
        SendMessageW(h, VSLM_TABLE_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&e));
        return {a, e};
    }
    // The pixel centre of a cell from the last layout.
    static QPoint CellCentre(HWND h, uint32_t column, uint32_t row) {
        TableState* s = TState(h);
        int x = s->cellArea.left, y = s->cellArea.top;
        // Sizes are added from the first visible column and row up to the cell, then half of the
        // cell itself. With 50 pixel columns and no scrolling, column 2 gives left + 100 + 25. A
        // cell scrolled out to the left or above is not handled: the sum stays empty and the start
        // of the cell area is used.
        for (uint32_t c = s->hscroll.first; c < column; ++c) x += TBL_ColumnPixels(s->memDC, s, c);
        for (uint32_t r = s->vscroll.first; r < row; ++r) y += TBL_RowPixels(s->memDC, s, r);
        return QPoint(x + TBL_ColumnPixels(s->memDC, s, column) / 2, y + TBL_RowPixels(s->memDC, s, row) / 2);
    }
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Notice& n : Notices()) out.push_back(static_cast<int>(n.code));
        return out;
    }
    const Notice* Last(int code) const {
        // Walking backwards finds the newest notice with this code. The result points into the
        // recorded list, so use it before further notices arrive.
        for (auto it = Notices().rbegin(); it != Notices().rend(); ++it)
            if (static_cast<int>(it->code) == code) return &*it;
        return nullptr;
    }
    void Click(HWND h, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(W(h), button, mods, p);
        // The short wait lets the messages caused by the click be handled before the test looks at
        // the result.
        wtest::Settle(20);
    }
    // The platform reads GetKeyState when the message is handled, so the
    // modifiers stay down until the key has been handled.
    void Key(HWND h, int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyPress(W(h), static_cast<Qt::Key>(key), mods);
        wtest::Settle(20);
        QTest::keyRelease(W(h), static_cast<Qt::Key>(key), mods);
        wtest::Settle(5);
    }
};

}  // namespace vtest_vsl
