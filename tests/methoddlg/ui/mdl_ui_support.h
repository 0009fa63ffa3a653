// Shared by the method dialog's window tests: the GUI started off-screen,
// the station (settings in a temporary program folder, an audit file, a
// registry of test and real drivers), modal dialogs driven step by step from
// inside their own loops through real Qt input, message boxes answered by a
// script, and pictures written to the build folder and compared with the
// references.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/driver_registry.h"
#include "methoddlg/method_dialog.h"
#include "model/audit_trail.h"
#include "model/method.h"
#include "platform/core/message_box.h"
#include "platform/gui/commctrl.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
#include "platform/gui/winuser_dlg.h"
#include "runtime/settings.h"
#include "support/reference_image.h"
#include "support/test_support.h"

namespace mdltest {

struct Box {
    std::wstring text, caption;
    UINT type;
};

inline std::vector<Box>& Boxes() {
    static std::vector<Box> b;
    return b;
}
// Answers given in turn; IDOK (or IDNO for a Yes/No box) when none is left.
inline std::deque<int>& Answers() {
    static std::deque<int> a;
    return a;
}
inline int ScriptedBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    Boxes().push_back(Box{text ? text : L"", caption ? caption : L"", type});
    if (!Answers().empty()) {
        const int a = Answers().front();
        Answers().pop_front();
        return a;
    }
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

// The drivers of the tests: the real "$"-line family and the search test
// instruments, ended by the terminating row.
const DriverRegistryEntry* TestRegistry();

// One step of a dialog script: true when done (the next step runs on the
// next tick), false to be called again.
using Step = std::function<bool()>;
// A step that lets the queue run (and the windows paint) for a few ticks.
inline Step Pause(int ticks = 5) {
    auto left = std::make_shared<int>(ticks);
    return [left] { return --*left <= 0; };
}

class MdlUiTest : public wtest::GuiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the method dialog on method_ and runs the steps inside it; the
    // dialog's result. A script that is not finished within the time limit
    // fails the test and closes the dialogs.
    INT_PTR RunDialog(std::vector<Step> steps, int limitMs = 20000);
    // Runs the steps while body() opens its own modal dialog.
    void RunModal(const std::function<void()>& body, std::vector<Step> steps, int limitMs = 20000);

    // The top-level dialog now active (the innermost modal one).
    static HWND Active() { return GetActiveWindow(); }
    static HWND Frame() { return MDL_GetFrameWindow(); }
    static HWND Page(int templateId) { return GetDlgItem(Frame(), templateId); }
    // Real input.
    void Click(HWND control);
    void ClickAt(HWND window, int x, int y, bool twice = false);
    void Type(HWND edit, const char* text);
    void Key(HWND window, Qt::Key key);
    void SelectPage(int index);
    void ClickListLine(HWND list, int line, bool twice = false);
    static std::wstring Text(HWND h);
    static std::wstring ItemText(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }
    // Writes the window as screenshots/<name>.png into the build folder and
    // compares it with tests/reference/methoddlg/<name>.png.
    void Shot(HWND window, const char* name);
    // Source and English text of the audit entries written so far.
    std::vector<std::pair<std::string, std::string>> Audit();

    vtest::TempDir dir_;
    std::unique_ptr<vtest::ScopedEnv> programDir_;
    ProgramSettings settings_;
    MethodRecord method_{};
    int32_t counter_ = 4;
    std::string auditFile_;
    bool scriptDone_ = false;
    const DriverRegistryEntry* oldRegistry_ = nullptr;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

}  // namespace mdltest
