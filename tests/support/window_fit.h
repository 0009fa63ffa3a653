// Whether a window shows its controls' texts whole, measured as Qt draws
// each control, whether its drop-down lists show their items whole, closed
// and opened, and whether it holds its controls apart; and a way to run a
// test again in a child process of its program, on another desktop: one
// larger than the off-screen platform's single screen of 800 x 600 pixels,
// where a larger window is clipped to the screen, or one of another scale:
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
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "platform/gui/qt_windows.h"
#include "platform/gui/window_test_support.h"
#include "platform/gui/winuser_ctl.h"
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

inline QComboBox* Combo(HWND h) {
    QWidget* w = PLT_GetWindowWidget(h);
    auto* combo = qobject_cast<QComboBox*>(w);
    return combo ? combo : (w ? w->findChild<QComboBox*>() : nullptr);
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

// Where a control draws its caption: the caption as drawn (a single '&'
// marks a mnemonic and is not shown), the room for it, whether it wraps
// and whether its lines must fit the room's height (a group box's caption
// sits on its frame).
struct CaptionSpace {
    QString shown;
    QRect room;
    bool wraps = false;
    bool holdsHeight = true;
};

// False for a control that draws no caption of its own this way.
inline bool CaptionRoom(HWND control, QWidget* w, CaptionSpace* space) {
    wchar_t text[512] = {};
    GetWindowTextW(control, text, 512);
    if (!text[0]) return false;
    const DWORD style = static_cast<DWORD>(GetWindowLongW(control, GWL_STYLE));
    QString caption = QString::fromWCharArray(text);
    const std::wstring cls = ClassOf(control);
    space->room = w->rect();
    if (wcscasecmp(cls.c_str(), L"Static") == 0) {
        const DWORD type = style & SS_TYPEMASK;
        if (type != SS_LEFT && type != SS_CENTER && type != SS_RIGHT && type != SS_LEFTNOWORDWRAP && type != SS_SIMPLE)
            return false;
        if (style & (SS_ENDELLIPSIS | SS_PATHELLIPSIS)) return false;  // shortens itself
        space->wraps = type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT;
        if (!(style & SS_NOPREFIX)) caption.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove('&').replace('\x01', '&');
    } else if (wcscasecmp(cls.c_str(), L"Button") == 0) {
        auto* b = qobject_cast<QAbstractButton*>(w);
        if ((style & BS_TYPEMASK) == BS_GROUPBOX) {
            space->room.adjust(8, 0, -8, 0);  // between the frame's rounded corners
            space->holdsHeight = false;
        } else if (b) {
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.text = b->text();
            const QStyle::SubElement contents = qobject_cast<QCheckBox*>(b)      ? QStyle::SE_CheckBoxContents
                                                : qobject_cast<QRadioButton*>(b) ? QStyle::SE_RadioButtonContents
                                                                                 : QStyle::SE_PushButtonContents;
            space->room = b->style()->subElementRect(contents, &opt, b);
            if (contents == QStyle::SE_PushButtonContents) {
                const int margin = b->style()->pixelMetric(QStyle::PM_ButtonMargin, &opt, b);
                space->room.adjust(margin / 2, 0, -margin / 2, 0);
            }
            space->wraps = (style & BS_MULTILINE) != 0;
        } else {
            return false;
        }
        caption.remove('&');
    } else {
        return false;
    }
    space->shown = caption;
    return true;
}

// The rows of the opened list of combo, each "" or its complaint; the list
// must be open.
inline std::vector<std::string> ItemsCutInOpenList(HWND control, QComboBox* combo) {
    std::vector<std::string> cut;
    QAbstractItemView* view = combo->view();
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.font = view->font();
    for (int i = 0; i < combo->count(); ++i) {
        const QModelIndex index = view->model()->index(i, combo->modelColumn(), view->rootIndex());
        const int need = view->itemDelegateForIndex(index)->sizeHint(opt, index).width();
        const int room = view->viewport()->width();
        if (need > room) cut.push_back(Complaint(control, combo->itemText(i), need, room) + " of the opened list");
    }
    return cut;
}

}  // namespace windowfit

// The complaint about a static text's or a button's caption that its
// control cannot show whole in its own font, "" when it fits or the
// control draws no caption so: a wrapping text that needs more lines than
// the control's height holds, any other wider than its room. Lines follow
// each other at the line spacing; the last needs its ascent and descent
// only (the text metrics the dialog units come from).
inline std::string CaptionFault(HWND control) {
    QWidget* w = windowfit::Drawing(control);
    windowfit::CaptionSpace space;
    if (!w || !windowfit::CaptionRoom(control, w, &space)) return {};
    const QFontMetrics fm(w->font());
    const QRect needed =
        fm.boundingRect(QRect(0, 0, space.room.width(), 100000), space.wraps ? Qt::TextWordWrap : 0, space.shown);
    const int lines = std::max(1, (needed.height() + fm.lineSpacing() / 2) / fm.lineSpacing());
    const int height = (lines - 1) * fm.lineSpacing() + fm.ascent() + fm.descent();
    if (needed.width() <= space.room.width() && (!space.holdsHeight || height <= space.room.height())) return {};
    return windowfit::Complaint(control, space.shown, needed.width(), space.room.width()) + " (" +
           std::to_string(lines) + " lines in " + std::to_string(space.room.height()) + " pixels)";
}

// Each static text and button caption below window (pages included) that
// its control cannot show whole (CaptionFault).
inline std::vector<std::string> CutCaptions(HWND window) {
    std::vector<std::string> cut;
    for (HWND c : windowfit::Descendants(window)) {
        const std::string fault = CaptionFault(c);
        if (!fault.empty()) cut.push_back(fault);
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

// Each pair of visible children of window that a user works with (buttons
// other than group boxes, lists and edits) and that cover each other.
inline std::vector<std::string> OverlappingControls(HWND window) {
    std::vector<std::pair<int, RECT>> used;
    std::vector<std::string> out;
    for (HWND c = GetWindow(window, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        const std::wstring cls = windowfit::ClassOf(c);
        const bool button = wcscasecmp(cls.c_str(), L"Button") == 0 &&
                            (GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK) != BS_GROUPBOX;
        const bool field = wcscasecmp(cls.c_str(), L"ComboBox") == 0 || wcscasecmp(cls.c_str(), L"Edit") == 0;
        if (!IsWindowVisible(c) || !(button || field)) continue;
        RECT r{};
        GetWindowRect(c, &r);
        for (const auto& [id, other] : used) {
            RECT both{};
            if (IntersectRect(&both, &r, &other))
                out.push_back("control " + std::to_string(GetDlgCtrlID(c)) + " overlaps " + std::to_string(id));
        }
        used.emplace_back(GetDlgCtrlID(c), r);
    }
    return out;
}

// Opens the drop-down list control as the user opens it, for the items its
// opened list cannot show whole; the list is closed again.
inline std::vector<std::string> CutOpenedListItems(HWND control) {
    QComboBox* combo = windowfit::Combo(control);
    if (!combo) return {"control " + std::to_string(GetDlgCtrlID(control)) + " has no list"};
    SendMessageW(control, CB_SHOWDROPDOWN, TRUE, 0);
    QWidget* popup = combo->view()->window();
    for (int i = 0; i < 200 && !popup->isVisible(); ++i) wtest::Settle(10);
    std::vector<std::string> cut = popup->isVisible() ? windowfit::ItemsCutInOpenList(control, combo)
                                                      : std::vector<std::string>{"the list did not open"};
    SendMessageW(control, CB_SHOWDROPDOWN, FALSE, 0);
    wtest::Settle(5);
    return cut;
}

// Runs the tests of this program that filter names once more in a child
// process whose environment has the variables of `set` ("NAME=value") in
// place of any of those names, and none for Google Test; expects them to
// pass there (their output goes to this program's). where names the other
// desktop in the failure.
inline void ExpectPassesInChild(const std::string& filter, const std::vector<std::string>& set, const std::string& where) {
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string item = *e;
        const size_t equals = item.find('=');
        const std::string name = equals == std::string::npos ? item : item.substr(0, equals + 1);
        const bool replaced = std::any_of(set.begin(), set.end(), [&](const std::string& s) { return s.rfind(name, 0) == 0; });
        if (!replaced && item.rfind("GTEST_", 0) != 0) env.push_back(item);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char*> envp;
    for (std::string& item : env) envp.push_back(item.data());
    envp.push_back(nullptr);
    std::string filterArg = "--gtest_filter=" + filter;
    std::string brief = "--gtest_brief=1";
    char* argv[] = {self, filterArg.data(), brief.data(), nullptr};
    std::fflush(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << filter << " failed " << where << " (its output is above)";
}

// Where each tab-separated field of a paragraph starts on the screen in a
// text view (a rich or a plain edit's QTextEdit or QPlainTextEdit): the
// values of a report's table stand under their headings where the same
// fields of its lines start alike. Field 0 is the paragraph's start.
template <class View>
std::vector<int> FieldStarts(View* view, const QTextBlock& line) {
    std::vector<int> x;
    const QString text = line.text();
    for (int i = -1; i < text.size(); ++i) {
        if (i >= 0 && text[i] != QLatin1Char('\t')) continue;
        QTextCursor at(line);
        at.setPosition(line.position() + i + 1);
        x.push_back(view->cursorRect(at).left());
    }
    return x;
}

// True in the child process that ExpectPassesOnWideDesktop starts.
inline bool OnWideDesktop() { return std::getenv("VELTAR_WIDE_DESKTOP") != nullptr; }

// Runs the current test once more in a child process of this program whose
// off-screen desktop is one screen of 1280 x 1024 pixels at 96 dpi, and
// expects it to pass there.
inline void ExpectPassesOnWideDesktop() {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(test, nullptr);
    TempDir dir;
    const std::string config = dir.file("wide_desktop.json");
    std::ofstream(config) << R"({ "synchronousWindowSystemEvents": false, "windowFrameMargins": true, "screens": [)"
                          << R"({ "name": "Wide", "x": 0, "y": 0, "width": 1280, "height": 1024,)"
                          << R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] })";
    ExpectPassesInChild(std::string(test->test_suite_name()) + "." + test->name(),
                        {"QT_QPA_PLATFORM=offscreen:configfile=" + config, "VELTAR_WIDE_DESKTOP=1"},
                        "on the wide desktop");
}

}  // namespace vtest
