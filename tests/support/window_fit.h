// Whether a window shows its controls' texts whole, measured as Qt draws
// each control, and whether it holds its controls; and a way to run one test
// on a desktop larger than the off-screen platform's single screen of
// 800 x 600 pixels, where a larger window is clipped to the screen:
//
//   TEST_F(Suite, Case) {
//       if (!vtest::OnWideDesktop()) return vtest::ExpectPassesOnWideDesktop();
//       ... the checks, on one screen of 1280 x 1024 ...
//   }
//
// Header only, for the GUI test programs (Qt Widgets linked in).
#pragma once

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gui/qt_windows.h"
#include "platform/gui/winuser_gui.h"
#include "support/test_support.h"

extern char** environ;

namespace vtest {

namespace windowfit {

inline std::wstring ClassOf(HWND h) {
    wchar_t cls[64] = {};
    GetClassNameW(h, cls, 64);
    return cls;
}

// The widget that draws the control (a control's host widget hands its
// input and drawing to an inner one).
inline QWidget* Drawing(HWND h) {
    QWidget* w = PLT_GetWindowWidget(h);
    return w && w->focusProxy() ? w->focusProxy() : w;
}

inline std::vector<HWND> Descendants(HWND window) {
    std::vector<HWND> all;
    EnumChildWindows(
        window,
        [](HWND h, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(h);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&all));
    return all;
}

inline std::string Complaint(HWND control, const QString& text, int need, int room) {
    return "\"" + text.toStdString() + "\" (control " + std::to_string(GetDlgCtrlID(control)) + ") needs " +
           std::to_string(need) + " pixels in " + std::to_string(room);
}

// The room a static text or a button leaves its caption, and the caption
// as drawn (a single '&' marks a mnemonic and is not shown); false for a
// control that draws no caption of its own this way.
inline bool CaptionRoom(HWND control, QWidget* w, QString* shown, QRect* room, bool* wraps) {
    wchar_t text[512] = {};
    GetWindowTextW(control, text, 512);
    if (!text[0]) return false;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    QString caption = QString::fromWCharArray(text);
    const std::wstring cls = ClassOf(control);
    *room = w->rect();
    *wraps = false;
    if (wcscasecmp(cls.c_str(), L"Static") == 0) {
        const DWORD type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE)
            return false;
        if (style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS)) return false;
        *wraps = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
        if (!(style & SS_NOPREFIX)) caption.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
    } else if (wcscasecmp(cls.c_str(), L"Button") == 0) {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if ((style & BS_TYPEMASK) == BS_GROUPBOX) {
            room->adjust(8, 0, -8, 0);  // between the frame's rounded corners
        } else if (b) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const QStyle::SubElement contents = qobject_cast<QCheckBox*>(b)      ? QStyle::SE_CheckBoxContents
                                                : qobject_cast<QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                                                                 : QStyle::SE_PushButtonContents;
            *room = b->style()->subElementRect(contents, &opt, b);
            *wraps = (style & BS_MULTILINE) != 0;
        } else {
            return false;
        }
        caption.remove('&');
    } else {
        return false;
    }
    *shown = caption;
    return true;
}

}  // namespace windowfit

// Each static text and button caption below window (pages included) that
// its control cannot show whole in its own font: a wrapping text that needs
// more lines than the control's height holds, any other wider than its room.
inline std::vector<std::string> CutCaptions(HWND window) {
    std::vector<std::string> cut;
    for (HWND c : windowfit::Descendants(window)) {
        QWidget* w = windowfit::Drawing(c);
        QString shown;
        QRect room;
        bool wraps = false;
        if (!w || !windowfit::CaptionRoom(c, w, &shown, &room, &wraps)) continue;
        const QFontMetrics fm(w->font());
        if (!wraps) {
            const int need = fm.horizontalAdvance(shown);
            if (need > room.width()) cut.push_back(windowfit::Complaint(c, shown, need, room.width()));
            continue;
        }
        const QRect needed = fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, shown);
        const int lines = std::max(1, (needed.height() + fm.lineSpacing() / 2) / fm.lineSpacing());
        const int height = (lines - 1) * fm.lineSpacing() + fm.height();
        if (needed.width() > room.width() || height > room.height())
            cut.push_back(windowfit::Complaint(c, shown, needed.width(), room.width()) + " (" + std::to_string(lines) +
                          " lines)");
    }
    return cut;
}

// Each item of a drop-down list below window that the list's field cannot
// show whole once it is chosen.
inline std::vector<std::string> CutListItems(HWND window) {
    std::vector<std::string> cut;
    for (HWND c : windowfit::Descendants(window)) {
        auto* combo = qobject_cast<QComboBox*>(windowfit::Drawing(c));
        if (!combo) continue;
        QStyleOptionComboBox opt;
        opt.initFrom(combo);
        opt.editable = combo->isEditable();
        const int field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo).width();
        for (int i = 0; i < combo->count(); ++i) {
            const int need = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
            if (need > field) cut.push_back(windowfit::Complaint(c, combo->itemText(i), need, field));
        }
    }
    return cut;
}

// Each child of window, and of each child dialog (a page) in it, that
// reaches outside its parent's client area.
inline std::vector<std::string> ChildrenOutside(HWND window) {
    std::vector<std::string> out;
    for (HWND c : windowfit::Descendants(window)) {
        HWND parent = GetParent(c);
        RECT client{}, r{};
        GetClientRect(parent, &client);
        GetWindowRect(c, &r);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
        if (r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) continue;
        out.push_back("control " + std::to_string(GetDlgCtrlID(c)) + " at (" + std::to_string(r.left) + ", " +
                      std::to_string(r.top) + ")-(" + std::to_string(r.right) + ", " + std::to_string(r.bottom) +
                      ") in a client area of " + std::to_string(client.right) + " x " + std::to_string(client.bottom));
    }
    return out;
}

// True in the child process that ExpectPassesOnWideDesktop starts.
inline bool OnWideDesktop() { return std::getenv("VELTAR_WIDE_DESKTOP") != nullptr; }

// Runs the current test once more in a child process of this program whose
// off-screen desktop is one screen of 1280 x 1024 pixels at 96 dpi, and
// expects it to pass there (its output goes to this program's).
inline void ExpectPassesOnWideDesktop() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(test, nullptr);
    TempDir dir;
    const std::string config = dir.file("wide_desktop.json");
    std::ofstream(config) << R"({ "synchronousWindowSystemEvents": false, "windowFrameMargins": true, "screens": [)"
                          << R"({ "name": "Wide", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                          << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        if (item.rfind("QT_QPA_PLATFORM=", 0) != 0 && item.rfind("GTEST_", 0) != 0) env.push_back(item);
    }
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + config);
    env.push_back("VELTAR_WIDE_DESKTOP=1");
    std::vector<char*> envp;
    for (std::string& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::string brief = "--gtest_brief=1";
    char* argv[] = {self, filter.data(), brief.data(), nullptr};
    std::fflush(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << test->name() << " failed on the wide desktop (its output is above)";
}

}  // namespace vtest
