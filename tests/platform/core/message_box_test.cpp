// Message boxes through the installable handler.
#include "platform/core/message_box.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds copies, so the checks can run after the call that supplied the pointers has returned.
struct Shown {
    std::wstring text;
    std::wstring caption;
    UINT type;
};

// The handler runs on whichever thread asked for the box, so access to the log from several
// threads needs this lock.
std::mutex g_lock;
std::vector<Shown> g_shown;

// Scripted answers: the text says which button the "user" presses.
int ScriptedHandler(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_shown.push_back({text, caption, type});
    }
    // The markers are tried in order and the first match wins; a text without one is answered with
    // IDCANCEL.
    const std::wstring t = text;
    if (t.find(L"[yes]") != std::wstring::npos) return IDYES;
    if (t.find(L"[no]") != std::wstring::npos) return IDNO;
    if (t.find(L"[retry]") != std::wstring::npos) return IDRETRY;
    return IDCANCEL;
}

// Clears the log, installs the scripted handler for one test, and puts the old one back
// afterwards, so other tests see the handler they expect.
struct ScriptedBoxes : ::testing::Test {
    PLT_MessageBoxHandler previous = nullptr;
    void SetUp() override {
        g_shown.clear();
        previous = PLT_SetMessageBoxHandler(ScriptedHandler);
    }
    void TearDown() override { PLT_SetMessageBoxHandler(previous); }
};

TEST_F(ScriptedBoxes, HandlerAnswersFromTwoThreads) {
    EXPECT_EQ(previous, &PLT_DefaultMessageBoxHandler);
    int first = 0, second = 0;
    std::thread a([&] { first = MessageBoxW(nullptr, L"Save changes? [yes]", L"Veltar", MB_YESNO | MB_ICONQUESTION); });
    std::thread b([&] { second = MessageBoxW(nullptr, L"Port busy [retry]", L"Device", MB_RETRYCANCEL | MB_ICONERROR); });
    a.join();
    b.join();
    EXPECT_EQ(first, IDYES);
    EXPECT_EQ(second, IDRETRY);
    std::lock_guard<std::mutex> l(g_lock);
    ASSERT_EQ(g_shown.size(), 2u);
    bool sawSave = false, sawPort = false;
    // The two threads may log in either order, so entries are found by text rather than by
    // position.
    for (auto& s : g_shown) {
        if (s.text == L"Save changes? [yes]") {
            sawSave = true;
            EXPECT_EQ(s.caption, L"Veltar");
            EXPECT_EQ(s.type, UINT(MB_YESNO | MB_ICONQUESTION));
        }
        if (s.text == L"Port busy [retry]") sawPort = s.caption == L"Device";
    }
    EXPECT_TRUE(sawSave);
    EXPECT_TRUE(sawPort);
}

TEST_F(ScriptedBoxes, NarrowTextsAreUtf8AndMissingCaptionSaysError) {
    // The literal is split after \xbc because the following "be" would be read as more hex digits.
    // The bytes c3 bc are UTF-8 for U+00FC, and the null caption is replaced by "Error".
    EXPECT_EQ(MessageBoxA(nullptr, "Tr\xc3\xbc" "be [no]", nullptr, MB_YESNOCANCEL), IDNO);
    std::lock_guard<std::mutex> l(g_lock);
    ASSERT_EQ(g_shown.size(), 1u);
    EXPECT_EQ(g_shown[0].text, L"Tr\u00fcbe [no]");
    EXPECT_EQ(g_shown[0].caption, L"Error");
}

TEST_F(ScriptedBoxes, DeadOwnerAndUnknownButtonsFail) {
    SetLastError(0);
    EXPECT_EQ(MessageBoxW(reinterpret_cast<HWND>(0x7FFF0123), L"x", L"y", MB_OK), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    // No button set has this value, so the call fails with 0 instead of guessing one.
    EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", 0x0000000Fu), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_MSGBOX_STYLE));
    std::lock_guard<std::mutex> l(g_lock);
    // Both requests were refused before the handler was reached.
    EXPECT_TRUE(g_shown.empty());
}

TEST(MessageBoxDefault, AnswersTheDefaultButtonAndWritesToStderr) {
    EXPECT_EQ(PLT_MessageBoxDefaultButton(MB_OK), IDOK);
    // The second of OK and Cancel is Cancel.
    EXPECT_EQ(PLT_MessageBoxDefaultButton(MB_OKCANCEL | MB_DEFBUTTON2), IDCANCEL);
    EXPECT_EQ(PLT_MessageBoxDefaultButton(MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(PLT_MessageBoxDefaultButton(MB_YESNO | MB_DEFBUTTON3), IDYES);  // no third button
    EXPECT_EQ(PLT_MessageBoxDefaultButton(MB_ABORTRETRYIGNORE | MB_DEFBUTTON3), IDIGNORE);
    // The icon bits must not disturb the choice of button.
    EXPECT_EQ(PLT_MessageBoxDefaultButton(MB_YESNOCANCEL | MB_DEFBUTTON3 | MB_ICONWARNING), IDCANCEL);

    // Null selects the default handler, which writes the box to stderr and answers without waiting
    // for a user.
    PLT_SetMessageBoxHandler(nullptr);
    ::testing::internal::CaptureStderr();
    const int answer = MessageBoxW(nullptr, L"Lamp \u00e9teinte", L"Detector",
                                   MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_TOPMOST | MB_SETFOREGROUND);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, IDCANCEL);
    // The wide U+00E9 must come out as its UTF-8 bytes c3 a9, after the caption and a colon.
    EXPECT_NE(err.find("Detector: Lamp \xc3\xa9teinte"), std::string::npos);
    EXPECT_TRUE(MessageBeep(MB_ICONASTERISK));
}

}  // namespace
