// Shared by the control page's window tests: the driver registry with the
// virtual pump (so that the dialog's working copy can create it again), a
// method that opens on the control page with one pump "P", and a step that
// runs a function once.
#pragma once

#include <QApplication>
#include <QTest>

#include <functional>
#include <string>
#include <vector>

#include "devices/device_list.h"
#include "methoddlg/time_table_grid.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "testdrivers/control_test_device.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace mdltest {

// The item texts of the last pop-up menu a page opened, recorded through
// the platform's pop-up hook (which then dismisses the menu).
inline std::vector<std::wstring>& PopupTexts() {
    static std::vector<std::wstring> texts;
    return texts;
}
inline UINT RecordPopup(HMENU menu, UINT, int, int, HWND) {
    PopupTexts().clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        if (text[0]) PopupTexts().push_back(text);  // separators have none
    }
    return 0;
}

class ControlUiTest : public MdlUiTest {
protected:
    void SetUp() override {
        MdlUiTest::SetUp();
        static const std::vector<DriverRegistryEntry> rows = [] {
            std::vector<DriverRegistryEntry> r;
            for (const DriverRegistryEntry* e = TestRegistry(); e->info; ++e) r.push_back(*e);
            r.push_back(ctltest::kRegistry[0]);
            r.push_back(DriverRegistryEntry{nullptr, nullptr});
            return r;
        }();
        DEV_SetRegistry(rows.data());
        method_.setupPage = MDL_PAGE_CONTROL;
        ASSERT_EQ(DEV_AddToList(ctltest::MakePump(recorder_, L"P", false), &method_.devices), 0);
    }
    static Step Do(std::function<void()> f) {
        return [f] {
            f();
            return true;
        };
    }
public:
    static HWND ControlPage() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_CONTROL); }
    static HWND SubPage(int templateId) { return ControlPage() ? GetDlgItem(ControlPage(), templateId) : nullptr; }
protected:
    // Selects a cell and types into it through the keyboard; Enter stores it.
    void TypeInto(HWND grid, uint32_t column, uint32_t row, const char* text) {
        TableCellPos pos{column, row};
        SendMessageW(grid, VSLM_TABLE_SETSEL, reinterpret_cast<WPARAM>(&pos), 0);
        SetFocus(grid);
        for (const char* p = text; *p; ++p) {
            QWidget* w = W(GetFocus() ? GetFocus() : grid);
            QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, *p);
            wtest::Settle(3);
        }
        QWidget* w = W(GetFocus());
        QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, Qt::Key_Return);
        wtest::Settle(5);
    }
    // Right-clicks the cell of a row of a grid (in the middle of the cell area across).
    void RightClickRow(HWND grid, uint32_t row) {
        RECT area{};
        SendMessageW(grid, VSLM_TABLE_GETPROP, VSLP_TABLE_CELLAREA, reinterpret_cast<LPARAM>(&area));
        const int rows = static_cast<int>(MDL_GridRows(grid));
        ASSERT_GT(rows, 0);
        const int height = (area.bottom - area.top) / rows;
        QWidget* w = W(grid);
        QWidget* inner = w->focusProxy() ? w->focusProxy() : w;
        QTest::mouseClick(inner, Qt::RightButton, Qt::NoModifier,
                          QPoint((area.left + area.right) / 2, area.top + height * static_cast<int>(row) + height / 2));
        wtest::Settle(3);
    }
    // Chooses the item of a combo box whose text starts with letter; each
    // letter starts a new search.
    void ChooseByLetter(HWND combo, char letter) {
        SetFocus(combo);
        QWidget* w = W(combo);
        QTest::qWait(QApplication::keyboardInputInterval() + 50);
        QTest::keyClick(w->focusProxy() ? w->focusProxy() : w, letter);
        wtest::Settle(3);
    }
    // Types over the whole text of an edit once its focus has settled.
    void Retype(HWND edit, const char* text) {
        SetFocus(edit);
        wtest::Settle(3);
        Type(edit, text);
        wtest::Settle(3);
    }
    void Ok() { Click(GetDlgItem(Frame(), 24)); }
    void Cancel() { Click(GetDlgItem(Frame(), IDCANCEL)); }

    ctltest::Recorder recorder_;
};

}  // namespace mdltest
