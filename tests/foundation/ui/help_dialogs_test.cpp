// Help through a stand-in browser on PATH, dialogs from memory, the message
// window's sizes and the translated filter lists.
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "foundation/ui/help_dialogs.h"
#include "foundation/ui/placement.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"
#include "ui_test_support.h"

namespace {

// The filter list as its strings, up to the double NUL.
std::vector<std::wstring> Items(const wchar_t* list) {
    std::vector<std::wstring> out;
    // Each step skips one string and its NUL, so the walk ends at the empty string formed by the
    // second NUL. A list that starts with a NUL gives an empty vector.
    for (const wchar_t* p = list; *p; p += std::wcslen(p) + 1) out.push_back(p);
    return out;
}

using uitest::Boxes;

class HelpDialogsTest : public uitest::UiTest {};

TEST_F(HelpDialogsTest, HelpNeedsTheViewerAndThePage) {
    vtest::TempDir bin, program;
    const std::string record = program.file("opened");
    const std::string script = bin.file("xdg-open");
    // The script writes its first argument to the record file without a newline, so the test can
    // read back what it was asked to open. It needs the execute bits set below to run as a command
    // found through PATH.
    vtest::WriteFileBytes(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + record + "\"\n");
    chmod(script.c_str(), 0755);
    mkdir(program.file("help").c_str(), 0755);
    mkdir(program.file("help/en").c_str(), 0755);
    vtest::WriteFileBytes(program.file("help/en/14500.html"), "<html/>");
    vtest::WriteFileBytes(program.file("help/en/dialogs/flow.htm"), "");
    vtest::ScopedEnv programDir("VELTAR_PROGRAM_DIR", program.path());
    {
        // The page exists here but the only PATH directory is empty, so the call can fail only for
        // want of a browser.
        vtest::TempDir empty;
        vtest::ScopedEnv path("PATH", empty.path());
        EXPECT_EQ(UTL_ShowContextHelp(program.wpath().c_str(), L"veltar_en.chm", 14500), ERROR_FILE_NOT_FOUND);
        // Help that cannot be shown says so, like the help viewer of Windows.
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].caption, L"Help");
        EXPECT_NE(Boxes()[0].text.find(L"No web browser"), std::wstring::npos);
        EXPECT_NE(Boxes()[0].text.find(L"help/en/14500.html"), std::wstring::npos);
        // Emptied so that the later checks count only the boxes raised after this point.
        Boxes().clear();
    }
    vtest::ScopedEnv path("PATH", bin.path());
    EXPECT_EQ(UTL_ShowContextHelp(program.wpath().c_str(), L"veltar_en.chm", 14500), 0);
    std::string opened;
    for (int i = 0; i < 1000 && opened.empty(); ++i) {
        opened = vtest::ReadFileBytes(record);
        if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(opened.find("help/en/14500.html"), std::string::npos) << opened;
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(UTL_ShowContextHelp(program.wpath().c_str(), L"veltar_en.chm", 99999), ERROR_FILE_NOT_FOUND);  // no such page
    EXPECT_EQ(UTL_ShowHelpTopic(program.wpath().c_str(), L"veltar_en.chm", L"missing.htm"), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_NE(Boxes()[0].text.find(L"The help page was not found:\n" + program.wpath() + L"/help/en/99999.html"),
              std::wstring::npos);
    EXPECT_NE(Boxes()[1].text.find(L"help/en/missing.htm"), std::wstring::npos);
    EXPECT_EQ(UTL_ShowContextHelp(nullptr, L"veltar_en.chm", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_ShowContextHelp(program.wpath().c_str(), nullptr, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(UTL_ShowHelpTopic(nullptr, L"x.chm", nullptr), ERROR_INVALID_HANDLE);
}

// Dialog procedure shared by the dialog tests. lParam must point to a live vector; each
// WM_INITDIALOG appends two entries, the window style and the first character of the title (0 for
// an untitled dialog). The 42 given to EndDialog is what the modal calls return.
INT_PTR CALLBACK EndAtOnce(HWND dialog, UINT msg, WPARAM, LPARAM lParam) {
    if (msg != WM_INITDIALOG) return FALSE;
    auto* seen = reinterpret_cast<std::vector<DWORD>*>(lParam);
    seen->push_back(static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)));
    wchar_t title[64] = L"";
    GetWindowTextW(dialog, title, 64);
    seen->push_back(title[0]);
    EndDialog(dialog, 42);
    return TRUE;
}

TEST_F(HelpDialogsTest, DialogsFromMemory) {
    std::vector<DWORD> seen;
    EXPECT_EQ(UTL_DialogBoxTemplate(nullptr, parent, DS_CENTER, L"Modal", 0, 0, 100, 50, EndAtOnce,
                                    reinterpret_cast<LPARAM>(&seen)),
              42);
    ASSERT_EQ(seen.size(), 2u);
    // Masking and comparing with the same value requires all these bits but tolerates others. The
    // caller passed just DS_CENTER, which is not among them, so they have to come from the helper.
    EXPECT_EQ(seen[0] & 0x80C80080u, 0x80C80080u);
    EXPECT_EQ(seen[1], static_cast<DWORD>(L'M'));
    seen.clear();
    EXPECT_EQ(UTL_DialogBoxFixed(nullptr, parent, EndAtOnce, L"Fixed", reinterpret_cast<LPARAM>(&seen)), 42);
    ASSERT_EQ(seen.size(), 2u);
    // The handle outlives the procedure's EndDialog call: its style is read afterwards and the
    // test destroys the window itself. This run appends to seen without a clear, so its size is no
    // longer checked.
    HWND modeless = UTL_CreateDialogTemplate(nullptr, parent, WS_VISIBLE, nullptr, 10, 10, 80, 40, EndAtOnce,
                                             reinterpret_cast<LPARAM>(&seen));
    ASSERT_NE(modeless, nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(modeless, GWL_STYLE)) & 0x80800000u, 0x80800000u);
    DestroyWindow(modeless);
}

TEST_F(HelpDialogsTest, MessageWindowSizesItselfToItsText) {
    HWND w = UTL_CreateMessageWindow(parent, L"Busy", L"Connecting to the pump", TRUE, nullptr);
    ASSERT_NE(w, nullptr);
    HWND text = GetDlgItem(w, UTL_MSGWND_TEXT_ID);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(text, GWL_STYLE)), 0x50000081u);
    Pump();
    uitest::Shot(w, "message_window");
    auto size = [&](HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return std::make_pair(r.right - r.left, r.bottom - r.top);
    };
    // The code packs the text's width in the low word and its height in the high word. 120 by 40
    // gives a control of 126 by 46, 6 more each way; 30 by 12 gives 56 by 26, which matches a
    // floor of 50 by 20 plus the same 6.
    struct Case {
        int code;
        int width, height;
    };
    for (const Case& c : {Case{MAKELONG(30, 12), 56, 26}, Case{MAKELONG(120, 40), 126, 46}}) {
        EXPECT_EQ(UTL_UpdateMessageWindow(w, nullptr, c.code), 1);
        EXPECT_EQ(size(text), std::make_pair(c.width, c.height));
        RECT client{};
        GetClientRect(w, &client);
        // A captioned window keeps the window manager's least width.
        EXPECT_GE(client.right, c.width + 40);
        // The client area is 40 larger than the control each way, so the wide case must be exactly
        // 166 across. The narrow one would be 96, which the window manager may widen, so only its
        // lower bound is checked.
        if (c.width > 100) {
            EXPECT_EQ(client.right, c.width + 40);
        }
        EXPECT_EQ(client.bottom, c.height + 40);
    }
    // Measured: the text's own size plus 6 each way.
    EXPECT_EQ(UTL_UpdateMessageWindow(w, L"Waiting for the detector lamp to warm up", -1), 1);
    wchar_t now[128] = L"";
    GetWindowTextW(text, now, 128);
    EXPECT_STREQ(now, L"Waiting for the detector lamp to warm up");
    int measured[2] = {};
    ASSERT_TRUE(UTL_MeasureWindowText(text, measured));
    EXPECT_EQ(size(text).first, measured[0] + 6);
    // Size code 0 changes the text only.
    const auto before = size(text);
    // The new text is far shorter than the old one, so a fresh measurement would show up as a
    // changed size.
    UTL_UpdateMessageWindow(w, L"x", 0);
    EXPECT_EQ(size(text), before);
    EXPECT_TRUE(UTL_DestroyMessageWindow(w));
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(HelpDialogsTest, FilterListsAreTranslated) {
    // The German catalogue has to be in use before the lists are loaded, because TR_GetTextW
    // supplies the labels.
    uitest::UseCatalogues("de");
    wchar_t out[2048];
    ASSERT_EQ(UTL_LoadFileFilter(nullptr, 9, out, TR_GetTextW), 1);
    EXPECT_EQ(Items(out), (std::vector<std::wstring>{L"CSV-Datei (*.csv)", L"*.csv", L"Alle Dateien (*.*)", L"*.*"}));
    ASSERT_EQ(UTL_LoadFileFilter(nullptr, 1, out, TR_GetTextW), 1);
    EXPECT_EQ(Items(out)[0], L"Method file (*.mxl)");  // no translation: as written
    EXPECT_EQ(Items(out).size(), 6u);
    ASSERT_EQ(UTL_LoadFileFilter(nullptr, 3, out, nullptr), 1);
    // Labels and patterns alternate, so 18 strings are nine filters and odd indexes hold patterns;
    // index 11 is the pattern of the sixth filter. A null translator is accepted.
    EXPECT_EQ(Items(out).size(), 18u);
    EXPECT_EQ(Items(out)[11], L"*.cdf;*.nc");
    // No such resource: all files.
    ASSERT_EQ(UTL_LoadFileFilter(nullptr, 999, out, TR_GetTextW), 1);
    EXPECT_EQ(Items(out), (std::vector<std::wstring>{L"Alle Dateien (*.*)", L"*.*"}));
    // A null output buffer is reported as 0, whereas an unknown list number still succeeds with
    // the fallback.
    EXPECT_EQ(UTL_LoadFileFilter(nullptr, 9, nullptr, TR_GetTextW), 0);
}

}  // namespace
