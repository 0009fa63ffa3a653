// How many rows a drop-down list shows when it opens, from the height its
// creator gave it (the field with the list below it): the rows that height
// leaves, scrolling beyond them; a height that leaves no room for a list of
// two rows (the field's alone) opens up to thirty.
#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>

#include <algorithm>
#include <string>

#include "cc_test_support.h"
#include "platform/gui/winuser_ctl.h"

using namespace cctest;

namespace {

class ComboRowsTest : public CcTest {
protected:
    QComboBox* Box(HWND combo) {
        auto* box = qobject_cast<QComboBox*>(W(combo));
        return box ? box : W(combo)->findChild<QComboBox*>();
    }
    // The rows the opened list holds at once.
    int Opened(HWND combo) {
        QComboBox* box = Box(combo);
        EXPECT_NE(box, nullptr);
        if (!box) return -1;
        SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        QWidget* popup = box->view()->window();
        EXPECT_TRUE(wtest::RunUntil([&] { return popup->isVisible(); }, 2000));
        wtest::Settle(10);
        const int row = std::max(1, box->view()->sizeHintForRow(0));
        const int rows = std::min(box->count(), (box->view()->viewport()->height() + 2) / row);
        SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
        wtest::Settle(10);
        return rows;
    }
};

TEST_F(ComboRowsTest, TheGivenHeightSetsTheRowsUnlessItHoldsTheFieldAlone) {
    struct Case {
        const char* name;
        int listRows;  // the rows the height leaves below the field; -1 less than the field
        int items;
        int shown;
    };
    const Case cases[] = {
        {"field alone, few items", 0, 3, 3},
        {"field alone, a dozen items", 0, 12, 12},
        {"field alone, many items", 0, 60, 30},
        {"less than the field", -1, 12, 12},
        {"field and one row", 1, 12, 12},
        {"field and two rows", 2, 12, 2},
        {"field and six rows, few items", 6, 3, 3},
        {"field and six rows", 6, 12, 6},
        {"field and twenty rows", 20, 60, 20},
    };
    for (DWORD kind : {DWORD(CBS_DROPDOWNLIST), DWORD(CBS_DROPDOWN)})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (kind == CBS_DROPDOWN ? ", editable" : ""));
            // The field's and the rows' heights, from a combo made to ask.
            HWND probe = Control(L"ComboBox", kind | WS_VSCROLL, 10, 10, 120, 200);
            RECT r{};
            GetWindowRect(probe, &r);
            const int field = r.bottom - r.top;
            const int item = static_cast<int>(SendMessageW(probe, CB_GETITEMHEIGHT, 0, 0));
            DestroyWindow(probe);
            const int height = c.listRows < 0 ? field - 4 : field + c.listRows * item + item / 2;
            HWND combo = Control(L"ComboBox", kind | WS_VSCROLL, 10, 10, 120, height);
            for (int n = 1; n <= c.items; ++n)
                SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((L"Item " + std::to_wstring(n)).c_str()));
            SendMessageW(combo, CB_SETCURSEL, 0, 0);
            EXPECT_EQ(Opened(combo), c.shown);
            // The height asked for is kept as it was given.
            RECT dropped{};
            SendMessageW(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            if (c.listRows >= 0) {
                EXPECT_EQ(dropped.bottom - dropped.top, height);
            }
            DestroyWindow(combo);
        }
}

// A height given later (a window that places its controls after making
// them small) counts as one given at creation; a size of the field's own
// height keeps the list's.
TEST_F(ComboRowsTest, ALaterHeightCountsAsTheFirst) {
    HWND combo = Control(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 10, 10);
    for (int n = 1; n <= 40; ++n)
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>((L"Item " + std::to_wstring(n)).c_str()));
    RECT r{};
    GetWindowRect(combo, &r);
    const int field = r.bottom - r.top;
    const int item = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(Opened(combo), 30);
    MoveWindow(combo, 10, 10, 120, field + 5 * item + 1, TRUE);
    EXPECT_EQ(Opened(combo), 5);
    SetWindowPos(combo, nullptr, 0, 0, 140, field, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Opened(combo), 5);
    SetWindowPos(combo, nullptr, 0, 0, 140, field + 2, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(Opened(combo), 30);
}

}  // namespace
