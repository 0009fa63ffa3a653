// The method dialog's devices page as a user reaches it from the station
// window: F4, a click on a driver of the "Available devices" list, then the
// keys the page's hint names, typed on the keyboard (to whatever holds the
// focus, as a keyboard types), mark and unmark the driver for the search.
#include <QApplication>
#include <QListWidget>
#include <QTest>

#include <string>

#include "app_test_support.h"
#include "runtime/settings.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using apptest::AppTest;

constexpr int kAvailable = 14;

std::wstring Line(HWND list, int i) {
    wchar_t text[256] = {};
    SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
    return text;
}

// The keyboard: a key goes to the widget with the focus.
void Type(Qt::Key key) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr) << "nothing holds the focus";
    QTest::keyClick(focus, key);
}

class StationDevices : public AppTest {};

TEST_F(StationDevices, TheKeysOfTheHintMarkDriversForTheSearch) {
    DEV_SetRegistry(DriverRegistry);
    // The station's settings are the program's current ones, as start-up makes them.
    ProgramSettings* const previous = SET_SetCurrent(&g_settings);
    HWND main = MakeMain();
    std::wstring marked, unmarked, inserted;
    bool focusOnList = false;
    int lineAfterDown = -1, lineAfterUp = -1, lineAfterInsert = -1, picked = -1;
    HWND list = nullptr;
    apptest::InDialog({
        [&](HWND d) {
            HWND page = GetDlgItem(d, IDD_MDL_DEVICES);
            if (!page || !IsWindowVisible(page)) return false;
            list = GetDlgItem(page, kAvailable);
            picked = static_cast<int>(
                SendMessageW(list, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(L"ZELM")));
            auto* view = qobject_cast<QListWidget*>(apptest::Inner(list));
            if (!view || picked < 0) return false;
            view->scrollToItem(view->item(picked));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                              view->visualItemRect(view->item(picked)).center());
            return true;
        },
        [&](HWND) {
            focusOnList = GetFocus() == list;
            Type(Qt::Key_Space);
            return true;
        },
        [&](HWND) {
            marked = Line(list, picked);
            Type(Qt::Key_Space);
            return true;
        },
        [&](HWND) {
            unmarked = Line(list, picked);
            Type(Qt::Key_Down);
            return true;
        },
        [&](HWND) {
            lineAfterDown = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
            Type(Qt::Key_Up);
            return true;
        },
        [&](HWND) {
            lineAfterUp = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
            Type(Qt::Key_Insert);
            return true;
        },
        [&](HWND) {
            inserted = Line(list, picked);
            lineAfterInsert = static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
            apptest::Click(GetAncestor(list, GA_ROOT), IDCANCEL);
            return true;
        },
    });
    SendMessageW(main, WM_COMMAND, 10222, 0);  // what F4 sends: "Method" / "Devices..."
    SET_SetCurrent(previous);
    ASSERT_GE(picked, 0);
    EXPECT_TRUE(focusOnList) << "the clicked list has the focus";
    EXPECT_NE(marked.find(L"\tsearch"), std::wstring::npos) << std::string(marked.begin(), marked.end());
    EXPECT_EQ(unmarked.find(L"\tsearch"), std::wstring::npos) << std::string(unmarked.begin(), unmarked.end());
    EXPECT_EQ(lineAfterDown, picked + 1);
    EXPECT_EQ(lineAfterUp, picked);
    EXPECT_NE(inserted.find(L"\tsearch"), std::wstring::npos) << std::string(inserted.begin(), inserted.end());
    EXPECT_EQ(lineAfterInsert, picked + 1);
}

}  // namespace
