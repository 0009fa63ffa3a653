// Shared by the tests of the window-side helpers: the GUI started off-screen,
// a parent window that records the WM_COMMAND notifications of its controls,
// typing through Qt's test input, the beeps counted through the platform's
// beep hook, message boxes answered by a scripted handler, and pictures of
// windows written into the build folder.
#pragma once

#include "support/reference_image.h"

#include <QDir>

#include <clocale>
#include <cstdlib>
#include <libintl.h>
#include <QPixmap>
#include <QTest>

#include <string>
#include <vector>

#include "platform/gui/control_test_support.h"
#include "foundation/translate.h"
#include "platform/gui/winuser_dlg.h"

extern "C" int _nl_msg_cat_cntr;

namespace uitest {

inline int& Beeps() {
    static int n = 0;
    return n;
}
inline void CountBeep(UINT) { ++Beeps(); }

struct Box {
    std::wstring text, caption;
    UINT type;
};
inline std::vector<Box>& Boxes() {
    static std::vector<Box> b;
    return b;
}
inline int& BoxAnswer() {
    static int a = IDOK;
    return a;
}
inline int ScriptedBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    Boxes().push_back(Box{text ? text : L"", caption ? caption : L"", type});
    return BoxAnswer();
}

// Writes what the window shows as <name>.png into the build folder and holds
// it against its reference in tests/reference/.
inline bool Shot(HWND hwnd, const char* name) {
    QWidget* w = PLT_GetWindowWidget(hwnd);
    if (!w) return false;
    QDir().mkpath(QStringLiteral(VELTAR_TEST_PNG_DIR));
    const QImage image = w->grab().toImage();
    image.save(QStringLiteral(VELTAR_TEST_PNG_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png"));
    const ::testing::AssertionResult same = vtest::MatchesReference(image, name);
    EXPECT_TRUE(same);
    return static_cast<bool>(same);
}

// The test catalogues bound the way start-up binds the installed ones, in
// the given language ("en": none).
inline void UseCatalogues(const char* language) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    for (const char* domain : {TR_DOMAIN_PROGRAM, TR_DOMAIN_DEVICES}) {
        bindtextdomain(domain, VELTAR_TEST_LOCALE_DIR);
        bind_textdomain_codeset(domain, "WCHAR_T");
    }
    textdomain(TR_DOMAIN_PROGRAM);
    setenv("LANGUAGE", language, 1);
    ++_nl_msg_cat_cntr;
}

class UiTest : public ctest::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        Beeps() = 0;
        Boxes().clear();
        BoxAnswer() = IDOK;
        oldBeep_ = PLT_SetMessageBeepHook(CountBeep);
        oldBox_ = PLT_SetMessageBoxHandler(ScriptedBox);
    }
    void TearDown() override {
        PLT_SetMessageBeepHook(oldBeep_);
        PLT_SetMessageBoxHandler(oldBox_);
        setenv("LANGUAGE", "en", 1);
        ++_nl_msg_cat_cntr;
        ControlTest::TearDown();
    }
    HWND Edit(int id, int x = 10, int y = 10, DWORD style = WS_TABSTOP, LPCWSTR text = L"") {
        return Ctl(L"Edit", text, ES_AUTOHSCROLL | style, x, y, 120, 22, id, WS_EX_CLIENTEDGE);
    }
    // WM_COMMAND codes the parent received from the control.
    std::vector<int> CodesFrom(HWND control) { return ctest::Codes(control); }
    // A key with a modifier held down until the key was dispatched, so that
    // GetKeyState sees the modifier as a user's hand would leave it.
    void Held(HWND h, Qt::Key modifierKey, Qt::KeyboardModifier modifier, Qt::Key key) {
        QTest::keyPress(Inner(h), modifierKey, modifier);
        QTest::keyPress(Inner(h), key, modifier);
        Pump();
        QTest::keyRelease(Inner(h), key, modifier);
        QTest::keyRelease(Inner(h), modifierKey);
        Pump();
    }
    // A window's rectangle in its parent's client coordinates.
    static RECT InParent(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        MapWindowPoints(nullptr, GetParent(h), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
    void Caret(HWND e, int pos) { SendMessageW(e, EM_SETSEL, pos, pos); }

private:
    PLT_MessageBeepHook oldBeep_ = nullptr;
    PLT_MessageBoxHandler oldBox_ = nullptr;
};

}  // namespace uitest
