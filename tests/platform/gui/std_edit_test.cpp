// The "Edit" control: typing through the queue, subclass procedures that
// eat keys and clipboard messages, notifications and the EM_ messages.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QStyleHints>

#include "control_test_support.h"

using namespace ctest;

namespace {

WNDPROC g_old = nullptr;
std::vector<UINT> g_subSeen;
bool g_eatX = false;
bool g_eatPaste = false;

LRESULT CALLBACK Subclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_PASTE || msg == WM_CUT || msg == WM_UNDO)
        g_subSeen.push_back(msg);
    if (msg == WM_CHAR && (wParam == L'x' || wParam == L'X') && g_eatX) return 0;
    if (msg == WM_PASTE && g_eatPaste) return 0;
    return CallWindowProcW(g_old, hwnd, msg, wParam, lParam);
}

class EditTest : public ControlTest {};

TEST_F(EditTest, TypingGoesThroughTheQueueAndNotifiesUpdateThenChange) {
    HWND e = Ctl(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 10, 10, 200, 22, 101, WS_EX_CLIENTEDGE);
    SetFocus(e);
    Pump();
    EXPECT_EQ(CountCode(e, EN_SETFOCUS), 1);
    Notes().clear();
    Type(e, "ab");
    EXPECT_EQ(Text(e), L"ab");
    const std::vector<int> codes = Codes(e);
    ASSERT_EQ(codes.size(), 4u);
    EXPECT_EQ(codes[0], EN_UPDATE);
    EXPECT_EQ(codes[1], EN_CHANGE);
    EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), TRUE);
    EXPECT_EQ(SendMessageW(e, WM_GETDLGCODE, 0, 0), DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS);

    // Navigation keys reach Qt after the queue: Home then a character.
    Key(e, Qt::Key_Home);
    Type(e, "z");
    EXPECT_EQ(Text(e), L"zab");
    Key(e, Qt::Key_Backspace);
    EXPECT_EQ(Text(e), L"ab");
}

// A burst of keys typed before the thread gets to its queue (a barcode
// reader, a paste by an input tool) arrives whole and in order.
// A panel nobody shows gets new values every tick: its edits answer and
// notify as shown ones do, and show the last text once they are shown (or
// drawn into a picture while hidden).
TEST_F(EditTest, AHiddenEditAnswersAndNotifiesAsAShownOne) {
    for (const bool shown : {true, false}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        HWND e = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"0.000", WS_CHILD | ES_READONLY | (shown ? WS_VISIBLE : 0),
                                 10, 10, 120, 22, parent, reinterpret_cast<HMENU>(101), nullptr, nullptr);
        ASSERT_NE(e, nullptr);
        Pump();
        Notes().clear();
        SetWindowTextW(e, L"12.5");
        EXPECT_EQ(Text(e), L"12.5");
        EXPECT_EQ(GetWindowTextLengthW(e), 4);
        EXPECT_EQ(Codes(e), (std::vector<int>{EN_UPDATE, EN_CHANGE}));
        SetWindowTextW(e, L"12.5");
        EXPECT_EQ(Codes(e).size(), 2u) << "the same text again is no change";
        SetWindowTextW(e, L"-3.25");
        EXPECT_EQ(CountCode(e, EN_CHANGE), 2);
        EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE);
        SendMessageW(e, EM_SETSEL, 1, 3);
        DWORD from = 0, to = 0;
        SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
        EXPECT_EQ(from, 1u);
        EXPECT_EQ(to, 3u);
        SetWindowTextW(e, L"7");
        if (!shown) {
            // A picture of the hidden window shows the text it holds, as
            // one made with that text does.
            HWND made = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", L"7", WS_CHILD | ES_READONLY, 10, 40, 120, 22,
                                        parent, reinterpret_cast<HMENU>(102), nullptr, nullptr);
            Pump();
            EXPECT_EQ(W(e)->grab().toImage(), W(made)->grab().toImage());
            DestroyWindow(made);
            ShowWindow(e, SW_SHOW);
            Pump();
        }
        EXPECT_EQ(qobject_cast<QLineEdit*>(Inner(e))->text(), QStringLiteral("7"));
        EXPECT_EQ(Text(e), L"7");
        DestroyWindow(e);
    }
}

TEST_F(EditTest, AFastBurstOfKeysLosesNoCharacter) {
    HWND e = Ctl(L"Edit", L"", ES_AUTOHSCROLL | WS_TABSTOP, 10, 10, 400, 22, 101, WS_EX_CLIENTEDGE);
    SetFocus(e);
    Pump();
    std::string burst;
    for (int i = 0; i < 300; ++i) burst += static_cast<char>('a' + i % 26);
    QTest::keyClicks(Inner(e), QString::fromStdString(burst));
    Pump();
    wchar_t buf[512] = {};
    GetWindowTextW(e, buf, 512);
    EXPECT_EQ(std::wstring(buf), std::wstring(burst.begin(), burst.end()));
}

TEST_F(EditTest, SubclassSeesAndEatsKeysAndPastes) {
    HWND e = Ctl(L"Edit", L"", ES_AUTOHSCROLL, 10, 10, 200, 22, 102);
    g_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
    g_subSeen.clear();
    g_eatX = true;
    g_eatPaste = true;
    SetFocus(e);
    Type(e, "axb");
    EXPECT_EQ(Text(e), L"ab");
    EXPECT_NE(std::find(g_subSeen.begin(), g_subSeen.end(), static_cast<UINT>(WM_KEYDOWN)), g_subSeen.end());

    QGuiApplication::clipboard()->setText(QStringLiteral("PASTED"));
    Key(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_NE(std::find(g_subSeen.begin(), g_subSeen.end(), static_cast<UINT>(WM_PASTE)), g_subSeen.end());
    EXPECT_EQ(Text(e), L"ab");
    g_eatPaste = false;
    Key(e, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"abPASTED");

    // Cut and undo arrive as messages too.
    SendMessageW(e, EM_SETSEL, 0, 2);
    Key(e, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"PASTED");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("ab"));
    EXPECT_EQ(SendMessageW(e, EM_CANUNDO, 0, 0), TRUE);
    Key(e, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Text(e), L"abPASTED");
    EXPECT_NE(std::find(g_subSeen.begin(), g_subSeen.end(), static_cast<UINT>(WM_CUT)), g_subSeen.end());
    EXPECT_NE(std::find(g_subSeen.begin(), g_subSeen.end(), static_cast<UINT>(WM_UNDO)), g_subSeen.end());
    SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_old));
    g_eatX = false;
}

TEST_F(EditTest, LimitNumberReadOnlyAndSelection) {
    HWND e = Ctl(L"Edit", L"12", ES_NUMBER | ES_AUTOHSCROLL, 10, 10, 200, 22, 103);
    EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE);
    SendMessageW(e, EM_LIMITTEXT, 4, 0);
    EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), 4);
    SetFocus(e);
    SendMessageW(e, EM_SETSEL, 2, 2);
    Type(e, "3a45");
    EXPECT_EQ(Text(e), L"1234");
    EXPECT_EQ(CountCode(e, EN_MAXTEXT), 1);

    DWORD s = 0, en = 0;
    SendMessageW(e, EM_SETSEL, 1, 3);
    const LRESULT r = SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&en));
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(en, 3u);
    EXPECT_EQ(LOWORD(r), 1);
    EXPECT_EQ(HIWORD(r), 3);
    SendMessageW(e, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(L"9"));
    EXPECT_EQ(Text(e), L"194");

    SendMessageW(e, EM_SETREADONLY, TRUE, 0);
    EXPECT_TRUE(GetWindowLongW(e, GWL_STYLE) & ES_READONLY);
    Type(e, "5");
    EXPECT_EQ(Text(e), L"194");
    SetWindowTextW(e, L"new");
    EXPECT_EQ(Text(e), L"new");
    EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE);
    EXPECT_EQ(SendMessageW(e, WM_GETTEXTLENGTH, 0, 0), 3);
}

TEST_F(EditTest, MultiLineLinesUseCrLf) {
    HWND e = Ctl(L"Edit", L"one\r\ntwo\r\nthree", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL, 10, 10,
                 200, 120, 104);
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 3);
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1, 0), 5);
    EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 2, 0), 10);
    EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 10, 0), 5);
    EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 6, 0), 1);
    wchar_t buf[16] = {};
    buf[0] = 16;
    EXPECT_EQ(SendMessageW(e, EM_GETLINE, 1, reinterpret_cast<LPARAM>(buf)), 3);
    EXPECT_EQ(std::wstring(buf, 3), L"two");
    EXPECT_EQ(SendMessageW(e, WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, DLGC_WANTALLKEYS);
    int stops[] = {16};
    EXPECT_EQ(SendMessageW(e, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops)), TRUE);

    SetFocus(e);
    SendMessageW(e, EM_SETSEL, 3, 3);
    Key(e, Qt::Key_Return);
    EXPECT_EQ(Text(e), L"one\r\n\r\ntwo\r\nthree");
    DWORD s = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), 0);
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(SendMessageW(e, EM_GETLINECOUNT, 0, 0), 4);
}

TEST_F(EditTest, FocusLossKeepsSelectionAndAsksColours) {
    HWND e = Ctl(L"Edit", L"hello", ES_AUTOHSCROLL, 10, 10, 200, 22, 105);
    HWND other = Ctl(L"Edit", L"", ES_AUTOHSCROLL, 10, 40, 200, 22, 106);
    SetFocus(e);
    SendMessageW(e, EM_SETSEL, 1, 4);
    SetFocus(other);
    Pump();
    EXPECT_EQ(CountCode(e, EN_KILLFOCUS), 1);
    DWORD s = 0, en = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&en));
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(en, 4u);

    ColorBrush() = CreateSolidBrush(RGB(255, 255, 0));
    InvalidateRect(e, nullptr, TRUE);
    UpdateWindow(e);
    bool asked = false;
    for (const Note& n : Notes())
        if (n.msg == WM_CTLCOLOREDIT && reinterpret_cast<HWND>(n.lParam) == e) asked = true;
    EXPECT_TRUE(asked);
    EXPECT_EQ(Inner(e)->palette().color(QPalette::Base), QColor(255, 255, 0));
    EXPECT_EQ(Inner(e)->palette().color(QPalette::Text), QColor(0, 0, 128));
    DestroyWindow(e);
    DeleteObject(ColorBrush());
    ColorBrush() = nullptr;
}

// Qt's own line edit drops the selection a while after its window is
// activated if the edit lacks Qt's focus; a Windows edit keeps it (a panel
// shown again has its edit selected by the dialog manager, and a late
// activation must not undo that).
TEST_F(EditTest, ActivationOfItsWindowKeepsTheSelection) {
    HWND e = Ctl(L"Edit", L"1234", ES_AUTOHSCROLL, 10, 10, 200, 22, 108);
    SendMessageW(e, EM_SETSEL, 0, -1);
    ASSERT_FALSE(Inner(e)->hasFocus());
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(Inner(e), &activate);
    Pump();
    DWORD s = 9, en = 9;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&en));
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(en, 4u);
    DestroyWindow(e);
}

TEST_F(EditTest, PasswordPropertiesAndFont) {
    HWND e = Ctl(L"Edit", L"secret", ES_PASSWORD | ES_AUTOHSCROLL, 10, 10, 200, 22, 107);
    EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), L'*');
    SetPropW(e, L"VALIDSTR", reinterpret_cast<HANDLE>(42));
    EXPECT_EQ(GetPropW(e, L"VALIDSTR"), reinterpret_cast<HANDLE>(42));
    HFONT f = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Arial");
    SendMessageW(e, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(e, WM_GETFONT, 0, 0)), f);
    EXPECT_TRUE(Inner(e)->font().bold());
    SendMessageW(e, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(3, 5));
    EXPECT_EQ(SendMessageW(e, EM_GETMARGINS, 0, 0), MAKELRESULT(3, 5));
    RemovePropW(e, L"VALIDSTR");
    DestroyWindow(e);
    DeleteObject(f);
}

// Without a screen nobody sees a caret blink: it stays drawn, so a picture
// of a focused edit is the same whenever it is taken (a blink phase caught
// by a grab changed a 1x12 line of pixels).
TEST_F(EditTest, TheCaretIsDrawnSteadilyWithoutAScreen) {
    ASSERT_EQ(QGuiApplication::platformName(), QLatin1String("offscreen"));
    EXPECT_EQ(QGuiApplication::styleHints()->cursorFlashTime(), 0);
    for (DWORD style : {DWORD{ES_AUTOHSCROLL}, DWORD{ES_MULTILINE | ES_AUTOVSCROLL}}) {
        HWND e = Ctl(L"Edit", L"abc", style | WS_TABSTOP, 10, 10, 200, 40, 101, WS_EX_CLIENTEDGE);
        SetFocus(e);
        SendMessageW(e, EM_SETSEL, 1, 1);
        Pump();
        const QImage first = W(e)->grab().toImage();
        Pump(700);  // longer than a blink phase would be
        EXPECT_EQ(W(e)->grab().toImage(), first) << "style " << style;
        DestroyWindow(e);
    }
}

// A read-out a timer fills every tick mostly gets the text it already
// shows: the field or label is not drawn again for it, and what it shows,
// answers and notifies stays as a fresh control with that text has it. A
// field with something selected or something to undo is set as before.
TEST_F(EditTest, AFieldOrLabelSetToItsOwnTextIsNotDrawnAgain) {
    struct Case {
        const wchar_t* cls;
        DWORD style;
    };
    for (const Case& c : {Case{L"Edit", ES_AUTOHSCROLL | ES_READONLY}, Case{L"Edit", ES_AUTOHSCROLL},
                          Case{L"Static", SS_LEFT}}) {
        SCOPED_TRACE(testing::Message() << (c.cls == std::wstring(L"Edit") ? "edit " : "static ") << c.style);
        HWND h = Ctl(c.cls, L"", c.style, 10, 10, 120, 22, 101, WS_EX_CLIENTEDGE);
        SetWindowTextW(h, L"0.238");  // the first tick
        Pump();
        wtest::PaintWatch watch;
        W(h)->installEventFilter(&watch);
        for (QWidget* child : W(h)->findChildren<QWidget*>()) child->installEventFilter(&watch);
        Notes().clear();
        for (int i = 0; i < 3; ++i) SetWindowTextW(h, L"0.238");
        Pump();
        EXPECT_EQ(watch.paints, 0);
        EXPECT_EQ(Text(h), L"0.238");
        EXPECT_TRUE(Codes(h).empty());

        // A new text is drawn, and the control shows what a fresh one shows.
        SetWindowTextW(h, L"0.244");
        Pump();
        EXPECT_GT(watch.paints, 0);
        HWND fresh = Ctl(c.cls, L"0.244", c.style, 10, 40, 120, 22, 102, WS_EX_CLIENTEDGE);
        Pump();
        EXPECT_EQ(W(h)->grab().toImage(), W(fresh)->grab().toImage());
        DestroyWindow(fresh);
        DestroyWindow(h);
    }

    // Setting a field's own text still drops its selection and its undo.
    HWND e = Ctl(L"Edit", L"abc", ES_AUTOHSCROLL, 10, 10, 120, 22, 103, WS_EX_CLIENTEDGE);
    SendMessageW(e, EM_SETSEL, 1, 3);
    SetWindowTextW(e, L"abc");
    DWORD from = 9, to = 9;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 0u);
    SetFocus(e);
    Pump();
    Type(e, "d");
    SendMessageW(e, EM_SETSEL, 0, 0);
    ASSERT_TRUE(SendMessageW(e, EM_CANUNDO, 0, 0));
    const std::wstring typed = Text(e);
    SetWindowTextW(e, typed.c_str());
    EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));
    EXPECT_EQ(Text(e), typed);
}

}  // namespace
