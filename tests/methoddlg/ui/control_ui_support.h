// Shared by the control page's window tests: the driver registry with the
// virtual pump (so that the dialog's working copy can create it again), a
// method that opens on the control page with one pump "P", and a step that
// runs a function once.
#pragma once

#include <QApplication>

#include <functional>
#include <vector>

#include "devices/device_list.h"
#include "methoddlg/time_table_grid.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "testdrivers/control_test_device.h"
#include "veltar/resources/methoddlg_res.h"
#include "vistrel_dll/src/vistrel.h"

namespace mdltest {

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
