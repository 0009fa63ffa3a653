// How wide a drop-down list opens: as its field, or as CB_SETDROPPEDWIDTH
// asks, and never so narrow that an item is cut, also where the list
// scrolls and where the field is a narrow one made for a narrower font.
#include <QAbstractItemView>
#include <QComboBox>

#include <functional>
#include <string>
#include <vector>

#include "cc_test_support.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#include "support/window_fit.h"

using namespace cctest;

namespace {

struct Opened {
    int width = 0;  // of the opened list
    std::vector<std::string> cut;
};

class ComboWidthTest : public CcTest {
protected:
    Opened Open(HWND combo) {
        Opened out;
        QComboBox* box = vtest::windowfit::Combo(combo);
        EXPECT_NE(box, nullptr);
        if (!box) return out;
        SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
        QWidget* popup = box->view()->window();
        EXPECT_TRUE(wtest::RunUntil([&] { return popup->isVisible(); }, 2000));
        wtest::Settle(10);
        out.width = popup->width();
        out.cut = vtest::windowfit::ItemsCutInOpenList(combo, box);
        SendMessageW(combo, CB_SHOWDROPDOWN, FALSE, 0);
        wtest::Settle(10);
        return out;
    }
};

TEST_F(ComboWidthTest, TheOpenedListShowsEveryItemWhole) {
    const std::vector<std::wstring> kernels = {L"1", L"15", L"1-2-1", L"1-3-7-3-1", L"1-3-7-15-7-3-1", L"15 gaus"};
    const std::vector<std::wstring> shortOnes = {L"A", L"B", L"C"};
    struct Case {
        const char* name;
        DWORD kind;
        int width;
        int listRows;  // rows the height leaves below the field; 0 the field alone (30 rows)
        const std::vector<std::wstring>* items;
        int repeat;        // the items this many times over
        int droppedWidth;  // CB_SETDROPPEDWIDTH, 0 none
        bool asField;      // the list opens exactly as wide as the field
    };
    const Case cases[] = {
        {"a narrow list of long items", CBS_DROPDOWNLIST, 60, 8, &kernels, 1, 0, false},
        {"a narrow list that scrolls", CBS_DROPDOWNLIST, 60, 4, &kernels, 3, 0, false},
        {"a narrow list given the field's height", CBS_DROPDOWNLIST, 60, 0, &kernels, 8, 0, false},
        {"a narrow editable list", CBS_DROPDOWN, 60, 8, &kernels, 1, 0, false},
        {"a narrow list given a dropped width too small", CBS_DROPDOWNLIST, 60, 8, &kernels, 1, 70, false},
        {"short items", CBS_DROPDOWNLIST, 120, 8, &shortOnes, 1, 0, true},
        {"short items that scroll", CBS_DROPDOWNLIST, 120, 2, &shortOnes, 4, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND probe = Control(L"ComboBox", c.kind | WS_VSCROLL, 10, 10, c.width, 200);
        SendMessageW(probe, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        RECT r{};
        GetWindowRect(probe, &r);
        const int field = r.bottom - r.top;
        const int item = static_cast<int>(SendMessageW(probe, CB_GETITEMHEIGHT, 0, 0));
        DestroyWindow(probe);
        HWND combo = Control(L"ComboBox", c.kind | WS_VSCROLL, 10, 10, c.width, field + c.listRows * item + item / 2);
        SendMessageW(combo, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
        for (int k = 0; k < c.repeat; ++k)
            for (const std::wstring& text : *c.items)
                SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        if (c.droppedWidth) SendMessageW(combo, CB_SETDROPPEDWIDTH, static_cast<WPARAM>(c.droppedWidth), 0);
        const Opened opened = Open(combo);
        EXPECT_EQ(opened.cut, std::vector<std::string>{});
        if (c.asField) {
            EXPECT_EQ(opened.width, c.width);
        } else {
            EXPECT_GT(opened.width, c.width);
        }
        DestroyWindow(combo);
    }
}

// A dropped width wider than the items still sets the list's width, and an
// owner-drawn list, whose items the owner measures, opens as its field.
TEST_F(ComboWidthTest, TheDroppedWidthAndOwnerDrawnListsAsBefore) {
    HWND combo = Control(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 80, 150);
    for (const wchar_t* text : {L"A", L"B"}) SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageW(combo, CB_SETDROPPEDWIDTH, 240, 0);
    const int width = Open(combo).width;
    EXPECT_GE(width, 240);
    EXPECT_LE(width, 240 + 4);  // the list's frame around the items'
    DestroyWindow(combo);
    HWND owner = Control(L"ComboBox", CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | WS_VSCROLL, 10, 10, 40, 150);
    SendMessageW(owner, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"A text far wider than the field"));
    EXPECT_EQ(Open(owner).width, 40);
    DestroyWindow(owner);
}

// The list keeps what it measured only while its items and font stay: an
// item added, changed or removed, the list emptied and refilled, or a larger
// font, is measured again at the next opening.
TEST_F(ComboWidthTest, TheOpenedListFollowsItsItemsAndFont) {
    HWND combo = Control(L"ComboBox", CBS_DROPDOWNLIST | WS_VSCROLL, 10, 10, 60, 200);
    SendMessageW(combo, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
    const auto add = [&](const wchar_t* text) {
        return static_cast<int>(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    };
    add(L"1-3-7-3-1");
    SendMessageW(combo, CB_SETCURSEL, 0, 0);
    const int first = Open(combo).width;
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    lf.lfHeight = lf.lfHeight * 2;
    HFONT large = CreateFontIndirectW(&lf);
    int longItem = -1;
    struct Step {
        const char* name;
        std::function<void()> change;
        enum { kWider, kSame, kNarrower } expect;
    };
    const Step steps[] = {
        {"an item longer than the rest", [&] { longItem = add(L"1-3-7-15-31-15-7-3-1 with a long name"); }, Step::kWider},
        {"the long item removed", [&] { SendMessageW(combo, CB_DELETESTRING, static_cast<WPARAM>(longItem), 0); },
         Step::kNarrower},
        {"emptied and refilled with a long item",
         [&] {
             SendMessageW(combo, CB_RESETCONTENT, 0, 0);
             add(L"1-3-7-15-31-15-7-3-1 with a long name");
         },
         Step::kWider},
        {"nothing changed", [] {}, Step::kSame},
        {"a font twice as large", [&] { SendMessageW(combo, WM_SETFONT, reinterpret_cast<WPARAM>(large), FALSE); },
         Step::kWider},
    };
    int before = first;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const Opened opened = Open(combo);
        EXPECT_EQ(opened.cut, std::vector<std::string>{});
        if (step.expect == Step::kWider) EXPECT_GT(opened.width, before);
        if (step.expect == Step::kSame) EXPECT_EQ(opened.width, before);
        if (step.expect == Step::kNarrower) EXPECT_LT(opened.width, before);
        before = opened.width;
    }
    DestroyWindow(combo);
    DeleteObject(large);
}

}  // namespace
