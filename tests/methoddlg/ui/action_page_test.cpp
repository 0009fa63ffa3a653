// The "Actions" sub-page of the control page: the bindings of the module's
// inputs and outputs named after their sources (a lost source in light red,
// refused at OK), the source menus chosen with the right button, the module
// choice (asked before parameters are lost), parameter values clamped at
// once and stored at OK, and a paused method shown read-only. Also how the
// control pages name a source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "foundation/item_list.h"
#include "methoddlg/action_page.h"
#include "methoddlg/control_sources.h"
#include "methoddlg/devices_page.h"
#include "methoddlg/ui/control_ui_support.h"
#include "model/control_config.h"
#include "model/control_module.h"
#include "platform/core/plt_printf.h"

namespace {

using mdltest::Step;

// Looked up on every call, so a waiting step can poll it: SubPage gives null while there is no
// control page.
HWND Actions() { return mdltest::ControlUiTest::SubPage(IDD_MDL_ACTIONS); }
HWND Inputs() { return GetDlgItem(Actions(), 12); }
HWND Outputs() { return GetDlgItem(Actions(), 13); }
HWND ModuleCombo() { return GetDlgItem(Actions(), 22); }
HWND Params() { return GetDlgItem(Actions(), 25); }

// Asks the grid for a cell, with the position going in through wParam and the cell coming back
// through lParam. A cell without data reads as an empty string, which is how a row with no source
// appears in the tests.
std::wstring CellText(HWND grid, uint32_t column, uint32_t row) {
    TableCellPos pos{column, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.data ? static_cast<const wchar_t*>(cell.value.data) : L"";
}
// Reads column 1, the value column of the parameter grid, as a double. The row must hold a number
// of that type, since the union member is taken without looking at the cell's type.
double CellValue(HWND grid, uint32_t row) {
    TableCellPos pos{1, row};
    TableCell cell{};
    SendMessageW(grid, VSLM_TABLE_GETCELL, reinterpret_cast<WPARAM>(&pos), reinterpret_cast<LPARAM>(&cell));
    return cell.value.v.d;
}
TableRowInfo Row(HWND grid, uint32_t row) {
    TableRowInfo info{};
    // The mask names the fields the grid is asked to fill in; the rest of info stays zero.
    info.mask = TRI_BKCOLOR | TRI_COLORFLAGS | TRI_READONLY | TRI_HEADER;
    SendMessageW(grid, VSLM_TABLE_GETROW, row, reinterpret_cast<LPARAM>(&info));
    return info;
}

// What the source menu offered, and the command the test answers.
struct MenuLog {
    // The three vectors run in parallel: index i describes the same menu item in each, with
    // separators left out.
    std::vector<std::wstring> items;
    std::vector<bool> checked;
    std::vector<int> commands;
    int answer = 0;
};
// Global because the pop-up hook is a plain function without a context argument.
MenuLog g_menu;
// Stands in for the user at a pop-up menu: it records the items and returns the prepared command
// as the choice. Each call clears the log first, so a test that opens two menus has to copy the
// log in between.
UINT AnswerMenu(HMENU menu, UINT, int, int, HWND) {
    g_menu.items.clear();
    g_menu.checked.clear();
    g_menu.commands.clear();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[MDL_SOURCE_NAME_LEN] = {};
        GetMenuStringW(menu, static_cast<UINT>(i), text, MDL_SOURCE_NAME_LEN, MF_BYPOSITION);
        if (!text[0]) continue;  // separators
        g_menu.items.push_back(text);
        g_menu.checked.push_back((GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_CHECKED) != 0);
        g_menu.commands.push_back(static_cast<int>(GetMenuItemID(menu, i)));
    }
    return static_cast<UINT>(g_menu.answer);
}

class ActionPageTest : public mdltest::ControlUiTest {
protected:
    void SetUp() override {
        ControlUiTest::SetUp();
        g_menu = MenuLog{};
        // The previous hook is kept and put back in TearDown, so that later tests don't get this
        // fixture's answers.
        oldMenu_ = PLT_SetPopupMenuHook(AnswerMenu);
    }
    void TearDown() override {
        PLT_SetPopupMenuHook(oldMenu_);
        ControlUiTest::TearDown();
    }
    // An enabled binding to property fidx of device 0, the pump that the base SetUp adds.
    static IoBinding Bind(uint32_t fidx, uint32_t type) { return IoBinding{1, 0, fidx, 8, type}; }
    // The source name the pages give a property of the pump "P".
    std::wstring Name(const wchar_t* property) const {
        // The leading 1 is the device number as shown, counted from one, while the binding stores
        // index 0. A unit belongs to the property argument, as in "Flow::[ml/min]".
        return PLT_FormatW(L"1::P::%s::%s", DEV_GetLinkText(method_.devices.items[0], 0), property);
    }
    // Returns false until the page exists and is visible, so the steps after it find its controls.
    static Step OnActions() {
        return [] { return Actions() && IsWindowVisible(Actions()); };
    }
    void ChooseModule(char letter) { ChooseByLetter(ModuleCombo(), letter); }
    // Clicks the middle of the tab with the mouse. Selecting it with TCM_SETCURSEL would not send
    // the parent the selection change that a click causes.
    void ClickTab(int index) {
        HWND tab = GetDlgItem(ControlPage(), 11);
        RECT r{};
        SendMessageW(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        ClickAt(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    PLT_PopupMenuHook oldMenu_ = nullptr;
};

// Binds one input and two outputs, one of them to a property the pump lacks, and expects OK to
// leave the dialog open with a message.
TEST_F(ActionPageTest, BindingsAreNamedAndALostSourceIsMarkedAndRefused) {
    method_.control.inputs[0] = Bind(ctltest::kFlow, DVT_DOUBLE);
    method_.control.outputs[1] = Bind(77, DVT_DOUBLE);  // no such property
    method_.control.outputs[2] = Bind(ctltest::kValve, DVT_UINT);
    method_.control.module = CMOD_Create(CMOD_ID_TEST);
    ASSERT_NE(method_.control.module, nullptr);
    std::vector<std::wstring> in, out;
    std::vector<TableRowInfo> outRows;
    bool openAfterOk = false;
    const INT_PTR r = RunDialog({
        OnActions(),
        mdltest::Pause(3),
        Do([&] {
            for (uint32_t i = 0; i < CTL_IO_COUNT; ++i) {
                in.push_back(CellText(Inputs(), 0, i));
                out.push_back(CellText(Outputs(), 0, i));
                outRows.push_back(Row(Outputs(), i));
            }
            Shot(ControlPage(), "control_actions");
            Ok();
        }),
        mdltest::Pause(3),
        Do([&] {
            // OK was refused, so the page must still be visible. Cancel then ends the dialog,
            // which is why the result below is 0.
            openAfterOk = Frame() && IsWindowVisible(Actions());
            Cancel();
        }),
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(in, (std::vector<std::wstring>{Name(L"Flow::[ml/min]"), L"", L"", L"", L""}));
    EXPECT_EQ(out, (std::vector<std::wstring>{L"", L"???", Name(L"Valve"), L"", L""}));
    ASSERT_EQ(outRows.size(), 5u);
    EXPECT_STREQ(outRows[0].header, L"OUT1");
    EXPECT_EQ(outRows[1].bkColor, MDL_BADSOURCE_COLOR);
    // A valid source keeps the white background, so the colour marks the lost row and not bound
    // rows in general.
    EXPECT_EQ(outRows[2].bkColor, RGB(255, 255, 255));
    EXPECT_TRUE(openAfterOk);
    ASSERT_FALSE(mdltest::Boxes().empty());
    EXPECT_EQ(mdltest::Boxes()[0].text,
              L"Action I/O table is not configured correctly!\nPlease, recheck configuration of input/outputs.");
}

// Opens the menu of an output that has a source and of an input that has none, answering "none" to
// the first and a source to the second.
TEST_F(ActionPageTest, SourceMenusOfferTheirSideAndNoneKeepsTheSource) {
    method_.control.outputs[1] = Bind(ctltest::kFlow, DVT_DOUBLE);
    method_.control.outputs[3] = Bind(ctltest::kValve, DVT_UINT);
    method_.control.module = CMOD_Create(CMOD_ID_TEST);
    MenuLog outputMenu, inputMenu;
    std::wstring row1After, row2After;
    const INT_PTR r = RunDialog({
        OnActions(),
        mdltest::Pause(3),
        Do([&] {
            // Set before the click, because the hook reads the answer while the menu is being
            // opened.
            g_menu.answer = MDL_SOURCE_NONE;
            RightClickRow(Outputs(), 1);
        }),
        mdltest::Pause(2),
        Do([&] {
            // Copied now, since the input menu opened below overwrites the log.
            outputMenu = g_menu;
            row1After = CellText(Outputs(), 0, 1);
            g_menu.answer = 1;  // the first source: the pump's flow
            RightClickRow(Inputs(), 2);
        }),
        mdltest::Pause(2),
        Do([&] {
            inputMenu = g_menu;
            row2After = CellText(Inputs(), 0, 2);
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    // Every programmable property of the pump but the valve that output 4 drives.
    const std::vector<std::wstring> offered = {
        Name(L"Flow::[ml/min]"), Name(L"%A::[%]"), Name(L"%B::[%]"), Name(L"%C::[%]"), Name(L"Mode"),
        Name(L"Locked r"),       Name(L"Name"),    Name(L"Big"),     L"none",          L"hide menu"};
    // Flow is offered although it is bound, because this very row uses it; the valve is left out
    // because another output does.
    EXPECT_EQ(outputMenu.items, offered);
    ASSERT_EQ(outputMenu.checked.size(), offered.size());
    EXPECT_TRUE(outputMenu.checked[0]);   // the row's own source
    EXPECT_FALSE(outputMenu.checked[8]);  // "none"
    EXPECT_EQ(outputMenu.commands[8], MDL_SOURCE_NONE);
    EXPECT_EQ(outputMenu.commands.back(), MDL_SOURCE_HIDE);
    // Inputs: the signals only.
    EXPECT_EQ(inputMenu.items, (std::vector<std::wstring>{Name(L"Flow::[ml/min]"), L"none", L"hide menu"}));
    // Input 3 had no source, so the tick sits on "none", which follows the single signal at index
    // 1.
    EXPECT_TRUE(inputMenu.checked[1]);
    EXPECT_EQ(row1After, L"");
    EXPECT_EQ(row2After, Name(L"Flow::[ml/min]"));
    const IoBinding& none = method_.control.outputs[1];
    // "none" switches the binding off but leaves its property number in place, although the cell
    // now shows an empty text.
    EXPECT_EQ(none.enable, 0);
    EXPECT_EQ(none.fidx, static_cast<uint32_t>(ctltest::kFlow));
    const IoBinding& chosen = method_.control.inputs[2];
    EXPECT_EQ(chosen.enable, 1);
    EXPECT_EQ(chosen.didx, 0u);
    EXPECT_EQ(chosen.fidx, static_cast<uint32_t>(ctltest::kFlow));
    // The menu answer carries no type; the binding takes it from the chosen property.
    EXPECT_EQ(chosen.vartype, static_cast<uint32_t>(DVT_DOUBLE));
}

// Starts without a module, so the test has to click its way to the Actions tab; the tests that set
// a module beforehand wait for the page directly.
TEST_F(ActionPageTest, AModuleChosenFromNoneHasItsDefaultsAndValuesAreClampedAtOnce) {
    double shown = 0;
    uint32_t rows = 0;
    const INT_PTR r = RunDialog({
        [] { return ControlPage() && IsWindowVisible(ControlPage()); },
        mdltest::Pause(2),
        Do([&] { ClickTab(2); }),
        OnActions(),
        Do([&] { ChooseModule('T'); }),
        mdltest::Pause(2),
        Do([&] {
            rows = MDL_GridRows(Params());
            // Typed with Enter at the end, which stores the cell and so triggers the clamping.
            TypeInto(Params(), 1, 4, "300");  // "Marks", at most 255
        }),
        mdltest::Pause(2),
        Do([&] {
            // Read before OK is pressed: the grid itself must already show 255 instead of the
            // typed 300.
            shown = CellValue(Params(), 4);
            Ok();
        }),
    });
    EXPECT_EQ(r, 1);
    // Going from no module to one loses no parameters, so no question may appear.
    EXPECT_TRUE(mdltest::Boxes().empty());
    EXPECT_EQ(rows, 5u);
    EXPECT_DOUBLE_EQ(shown, 255.0);
    ASSERT_NE(method_.control.module, nullptr);
    EXPECT_EQ(CMOD_GetId(method_.control.module), CMOD_ID_TEST);
    // The grid row and the parameter index agree: row 4 was edited and params[4] holds the result.
    EXPECT_DOUBLE_EQ(method_.control.module->params[4].value, 255.0);
    EXPECT_DOUBLE_EQ(method_.control.module->params[3].value, 10.0);  // "End time" default
}

// Raises the number of limits, then tries to replace the module twice, refusing the first time and
// agreeing the second.
TEST_F(ActionPageTest, ReplacingAModuleAsksFirstAndACountShowsItsGroupsAtOnce) {
    method_.control.module = CMOD_Create(CMOD_ID_LIMIT);
    ASSERT_NE(method_.control.module, nullptr);
    // Taken in this order: the first question is answered No and the second Yes.
    mdltest::Answers() = {IDNO, IDYES};
    uint32_t limitRows = 0;
    int lockedBefore = 0, lockedAfter = 0;
    uint16_t afterNo = 0;
    const INT_PTR r = RunDialog({
        OnActions(),
        mdltest::Pause(2),
        Do([&] {
            limitRows = MDL_GridRows(Params());
            // Read-only at first because the count does not yet include the second limit; typing 3
            // must unlock the row without leaving the page.
            lockedBefore = Row(Params(), 11).readOnly;  // first row of the second limit
            TypeInto(Params(), 1, 2, "3");              // "Number of limits"
        }),
        mdltest::Pause(2),
        Do([&] {
            lockedAfter = Row(Params(), 11).readOnly;
            ChooseModule('T');
        }),
        mdltest::Pause(2),
        Do([&] {
            const LRESULT sel = SendMessageW(ModuleCombo(), CB_GETCURSEL, 0, 0);
            // Compares the module id stored with the selected item. After No the selection has to
            // be back on the limit module.
            afterNo = static_cast<uint16_t>(SendMessageW(ModuleCombo(), CB_GETITEMDATA, sel, 0));
            // Picks the module that is already selected. This asks nothing, as the total of two
            // boxes shows; the next choice brings the second question.
            ChooseModule('L');
            ChooseModule('T');
        }),
        mdltest::Pause(2),
        Do([&] { Ok(); }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(limitRows, 23u);
    EXPECT_EQ(lockedBefore, 1);
    EXPECT_EQ(lockedAfter, 0);
    EXPECT_EQ(afterNo, CMOD_ID_LIMIT);
    ASSERT_EQ(mdltest::Boxes().size(), 2u);
    EXPECT_EQ(mdltest::Boxes()[0].text, L"Actual parameters will be lost. Are you sure to continue?");
    // MB_DEFMASK keeps the default-button bits alone: the second button, No, is the default, so a
    // hasty Enter loses nothing.
    EXPECT_EQ(mdltest::Boxes()[0].type & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2));
    ASSERT_NE(method_.control.module, nullptr);
    EXPECT_EQ(CMOD_GetId(method_.control.module), CMOD_ID_TEST);
}

TEST_F(ActionPageTest, APausedMethodShowsThePageReadOnly) {
    method_.control.module = CMOD_Create(CMOD_ID_TEST);
    method_.state = MSTATE_PAUSED;
    // Both start as true, so the test can't pass if the step that reads them never runs.
    bool inputs = true, combo = true;
    LRESULT readOnly = 0;
    RunDialog({
        OnActions(),
        mdltest::Pause(2),
        Do([&] {
            inputs = IsWindowEnabled(Inputs()) != 0;
            combo = IsWindowEnabled(ModuleCombo()) != 0;
            uint32_t value = 0;
            // Read-only is a property of the grid here, asked for by message, whereas the inputs
            // and the combo box are checked for being disabled.
            SendMessageW(Params(), VSLM_TABLE_GETPROP, VSLP_TABLE_READONLY, reinterpret_cast<LPARAM>(&value));
            readOnly = value;
            Cancel();
        }),
    });
    EXPECT_FALSE(inputs);
    EXPECT_FALSE(combo);
    EXPECT_EQ(readOnly, 1);
}

// The names are built field by field: device number, label, link, property
// and unit; the device's actions; a property without a write job.
TEST_F(ActionPageTest, SourceNamesFollowTheRecord) {
    // Works on the method's pump directly and opens no dialog.
    DeviceContext* pump = method_.devices.items[0];
    const std::wstring link = DEV_GetLinkText(pump, 0);
    struct Case {
        uint32_t param;
        // An empty name selects the property's own name; a given one such as "Pump flow" replaces
        // it, and the unit is still appended.
        const wchar_t* name;
        int displayUnit;
        std::wstring expected;
        int result;
    };
    const Case cases[] = {
        {ctltest::kFlow, L"", 0, L"1::P::" + link + L"::Flow::[ml/min]", 1},
        {ctltest::kFlow, L"Pump flow", 1, L"1::P::" + link + L"::Pump flow::[" + DEV_GetDisplayUnit(&pump->params[ctltest::kFlow]) + L"]", 1},
        {ctltest::kLocked, L"", 0, L"1::P::" + link + L"::Locked r", 1},
        {MDL_SOURCE_ACTIONS, L"", 0, L"1::P::" + link + L"::Set operation", 1},
    };
    for (const Case& c : cases) {
        SignalRef ref{};
        ref.device = pump;
        ref.paramIndex = c.param;
        // MDL_SOURCE_ACTIONS is not a property index, so the record gets no property pointer and
        // the text ends in "Set operation".
        ref.param = c.param < pump->paramCount ? &pump->params[c.param] : nullptr;
        wcsncpy(ref.name, c.name, 81);
        wchar_t text[MDL_SOURCE_NAME_LEN];
        EXPECT_EQ(MDL_FormatSourceName(text, MDL_SOURCE_NAME_LEN, &ref, c.displayUnit), c.result);
        EXPECT_EQ(std::wstring(text), c.expected);
    }
    SignalRef bare{};
    bare.device = pump;
    // An index without a property pointer, and not the actions either: there is nothing to name,
    // so the result is 0 and the "x" put in beforehand must be gone.
    bare.paramIndex = 3;
    wchar_t text[8] = L"x";
    EXPECT_EQ(MDL_FormatSourceName(text, 8, &bare, 0), 0);
    EXPECT_STREQ(text, L"");
    // A short buffer is cut, never overrun.
    SignalRef flow{};
    flow.device = pump;
    flow.paramIndex = ctltest::kFlow;
    flow.param = &pump->params[ctltest::kFlow];
    EXPECT_EQ(MDL_FormatSourceName(text, 8, &flow, 0), 1);
    // Eight characters leave seven beside the terminator: the six of "1::P::" and the first of the
    // link text. The result is still 1.
    EXPECT_EQ(std::wstring(text), std::wstring(L"1::P::" + link).substr(0, 7));
    // The lists: programmable properties then the actions; signals only.
    ItemList* list = LST_Create(MDL_CopySourceRecord);
    // Nine programmable properties plus one record for the device's actions, which the last
    // argument asks for.
    EXPECT_EQ(MDL_ListSources(list, &method_.devices, DPF_PROGRAM, 1), 9 + 1);
    // Positions count from 0, so the actions come right after the properties at 0 to 8.
    EXPECT_EQ(MDL_FindSource(list, 0, MDL_SOURCE_ACTIONS, 0, DPF_PROGRAM), 9);
    EXPECT_EQ(MDL_FindSource(list, 0, ctltest::kValve, DVT_UINT, DPF_PROGRAM), 1);
    // The type has to match as well as the device and property; the same valve asked for as a
    // double is not found.
    EXPECT_EQ(MDL_FindSource(list, 0, ctltest::kValve, DVT_DOUBLE, DPF_PROGRAM), -1);
    LST_Clear(list);
    // Flow is the pump's one signal, in line with the input menu's single source.
    EXPECT_EQ(MDL_ListSources(list, &method_.devices, DPF_SIGNAL, 0), 1);
    LST_Destroy(list);
}

}  // namespace
