// Compiled resources (strings, version block, icons, cursors), module
// handles, global memory, the clipboard, and message boxes with their
// scripted handler and translated buttons.
#include <QAbstractButton>
#include <QClipboard>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <string>
#include <vector>

#include "fixtures/platform/dialogs_res.h"
#include "platform/gui/winuser_dlg.h"
#include "test_platform_res.h"
#include "veltar_program_res.h"
#include "window_test_support.h"

namespace {

using wtest::GuiTest;

// Tests that use the compiled resources share this fixture. The GUI is started first, then the
// test tables are registered, and instance_ keeps the module handle that the load calls take.
class ResourceTest : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        instance_ = PLT_RegisterResources_test_platform();
    }
    HINSTANCE instance_ = nullptr;
};

// Room for 511 characters and the terminator. An unknown id leaves an empty string in the buffer,
// so a missing string reads as L"" here and the loop over the program's ids can test for it.
std::wstring String(HINSTANCE instance, UINT id) {
    wchar_t buf[512];
    LoadStringW(instance, id, buf, 512);
    return buf;
}

TEST_F(ResourceTest, TablesRegisterUnderTheProgramsModule) {
    EXPECT_EQ(instance_, GetModuleHandleW(nullptr));
    EXPECT_EQ(PLT_RegisterResources_veltar_program(), GetModuleHandleW(nullptr));
    // A function's address is enough to find its module. This one is linked into the test program,
    // while DialogBoxParamW below lives in the shared library and so gives another handle.
    EXPECT_EQ(PLT_ModuleFromAddress(reinterpret_cast<const void*>(&PLT_RegisterResources_test_platform)),
              GetModuleHandleW(nullptr));
    // The platform library is a module of its own.
    HMODULE gui = PLT_ModuleFromAddress(reinterpret_cast<const void*>(&DialogBoxParamW));
    EXPECT_NE(gui, nullptr);
    EXPECT_NE(gui, GetModuleHandleW(nullptr));
    EXPECT_EQ(GetModuleHandleW(L"libveltar_platform_gui.so"), gui);
    EXPECT_EQ(GetModuleHandleW(L"no_such_module.so"), nullptr);
}

TEST_F(ResourceTest, StringsKeepEscapesAndUtf8) {
    EXPECT_EQ(String(instance_, IDS_PLAIN), L"Plain text");
    EXPECT_EQ(String(nullptr, IDS_PLAIN), L"Plain text");  // NULL: the program
    EXPECT_EQ(String(instance_, IDS_ESCAPES), L"Tab\there, line\nbreak, quote \"q\" and \"doubled\", back\\slash, hex A");
    EXPECT_EQ(String(instance_, IDS_UTF8), L"Gr\u00f6\u00dfe \u00b5m \u00b1 5 %");
    // Six places hold five characters and the terminator, so "Plain text" is cut to "Plain". The
    // returned 5 leaves the terminator out.
    wchar_t small[6];
    EXPECT_EQ(LoadStringW(instance_, IDS_PLAIN, small, 6), 5);
    EXPECT_STREQ(small, L"Plain");
    LPCWSTR direct = nullptr;
    // A size of 0 asks for a pointer to the stored string instead of a copy, so the buffer
    // argument is really the address of direct. The returned length of 10 bounds the text, because
    // such a string need not end in a null.
    EXPECT_EQ(LoadStringW(instance_, IDS_PLAIN, reinterpret_cast<LPWSTR>(&direct), 0), 10);
    EXPECT_EQ(std::wstring(direct, 10), L"Plain text");
    // small still holds "Plain" from above, so the empty string checked next shows that a failed
    // load clears the buffer.
    EXPECT_EQ(LoadStringW(instance_, 4242, small, 6), 0);
    EXPECT_STREQ(small, L"");
}

TEST_F(ResourceTest, ProgramFiltersAndVersion) {
    EXPECT_EQ(String(nullptr, 1), L"Method file| (*.mxl)|*.mxl|XML file| (*.xml)|*.xml|All files| (*.*)|*.*|");
    EXPECT_EQ(String(nullptr, 9), L"CSV file| (*.csv)|*.csv|All files| (*.*)|*.*|");
    for (UINT id = 1; id <= 9; ++id) EXPECT_FALSE(String(nullptr, id).empty()) << id;
    VS_FIXEDFILEINFO v{};
    ASSERT_TRUE(PLT_GetModuleVersion(nullptr, &v));
    EXPECT_EQ(v.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(v.dwFileVersionMS, (3u << 16) | 5u);
    EXPECT_EQ(v.dwFileVersionLS, 15u << 16);
    EXPECT_STREQ(PLT_GetModuleVersionString(nullptr, L"productname"), L"VELTAR");
    EXPECT_STREQ(PLT_GetModuleVersionString(nullptr, L"FileVersion"), L"3.5.15.0");
}

TEST_F(ResourceTest, IconsAndCursorsComeFromThePictures) {
    HICON icon = LoadIconW(instance_, MAKEINTRESOURCEW(IDI_SAMPLE));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_SAMPLE)), icon);  // shared
    // Destroying a shared icon leaves it to the next caller.
    DestroyIcon(icon);
    ASSERT_EQ(LoadIconW(instance_, MAKEINTRESOURCEW(IDI_SAMPLE)), icon);
    // GetIconInfo hands out bitmaps that belong to the caller, so both are deleted after each use,
    // and before info is filled again.
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 16);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // LoadImageW takes the wanted size, so the same resource that LoadIconW gave at 16 pixels must
    // come back 32 wide.
    auto big = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(IDI_SAMPLE), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(big, nullptr);
    ASSERT_TRUE(GetIconInfo(big, &info));
    GetObjectW(info.hbmColor, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 32);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);

    HCURSOR cursor = LoadCursorW(instance_, MAKEINTRESOURCEW(IDC_TARGET));
    ASSERT_NE(cursor, nullptr);
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    // fIcon is false for a cursor, and only then do the hotspot fields carry the point set in the
    // resource; for icons Windows reports the centre.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 5u);
    EXPECT_EQ(info.yHotspot, 4u);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    // A null instance asks for the system's predefined pictures, not for the program's own. An id
    // that no table has must give null.
    EXPECT_NE(LoadCursorW(nullptr, IDC_ARROW), nullptr);
    EXPECT_EQ(LoadCursorW(instance_, MAKEINTRESOURCEW(4242)), nullptr);
    EXPECT_NE(LoadIconW(nullptr, IDI_ERROR), nullptr);
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
}

TEST_F(ResourceTest, GlobalBlocks) {
    HGLOBAL fixed = GlobalAlloc(GPTR, 16);
    ASSERT_NE(fixed, nullptr);
    // GPTR makes a fixed, zeroed block, whose handle is the data pointer itself, so locking
    // returns the same value. Byte 15 is the last of the 16.
    EXPECT_EQ(GlobalLock(fixed), fixed);
    EXPECT_EQ(static_cast<char*>(fixed)[15], 0);
    EXPECT_EQ(GlobalSize(fixed), 16u);
    HGLOBAL moveable = GlobalAlloc(GHND, 1280);
    auto* p = static_cast<char*>(GlobalLock(moveable));
    ASSERT_NE(p, nullptr);
    // A moveable block has a handle apart from its data. GlobalHandle has to find the way back
    // from the pointer.
    EXPECT_NE(static_cast<void*>(p), moveable);
    EXPECT_EQ(GlobalHandle(p), moveable);
    // FALSE is the good result here: the lock count has dropped to zero. NO_ERROR in the last
    // error tells this from a real failure.
    EXPECT_FALSE(GlobalUnlock(moveable));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
    // The block is unlocked by now, so growing it may move the data. p must not be used after
    // this, while the handle stays valid and reports the new size.
    ASSERT_NE(GlobalReAlloc(moveable, 4096, GMEM_ZEROINIT), nullptr);
    EXPECT_EQ(GlobalSize(moveable), 4096u);
    EXPECT_EQ(GlobalFree(moveable), nullptr);
    // GlobalFree returns null on success and the handle itself on failure, so the second free has
    // to give the handle back.
    EXPECT_EQ(GlobalFree(moveable), moveable);  // gone
    EXPECT_EQ(GlobalSize(moveable), 0u);
    EXPECT_EQ(GlobalFree(fixed), nullptr);
}

TEST_F(ResourceTest, ClipboardRoundTripsUnicodeText) {
    HWND w = Make(WS_OVERLAPPEDWINDOW, 0, 0, 100, 100);
    // The last character lies beyond U+FFFF. A conversion through 16-bit units needs a surrogate
    // pair for it and must keep the pair whole.
    const std::wstring text = L"Peak 3: 12,5 µV·s ± 2 % – \U0001F9EA";
    ASSERT_TRUE(OpenClipboard(w));
    ASSERT_TRUE(EmptyClipboard());
    // The terminator is copied along, because the readers below get a bare pointer and find the
    // end of the text by it.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::wmemcpy(static_cast<wchar_t*>(GlobalLock(h)), text.c_str(), text.size() + 1);
    GlobalUnlock(h);
    // Once this succeeds the clipboard owns the block, which is why the test does not free h.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, h), h);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(GetClipboardOwner(), w);

    // The desktop's clipboard has it.
    EXPECT_EQ(QApplication::clipboard()->text().toStdWString(), text);
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    // The handle still belongs to the clipboard: it is locked, read and unlocked, but not freed.
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(got))), text);
    GlobalUnlock(got);
    // Only the wide form was set. The narrow one has to be derived from it, and the check expects
    // UTF-8, so the micro sign and the last character survive.
    HANDLE narrow = GetClipboardData(CF_TEXT);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(QString::fromUtf8(static_cast<const char*>(GlobalLock(narrow))).toStdWString(), text);
    GlobalUnlock(narrow);
    CloseClipboard();

    // What other programs put there reads back too.
    QApplication::clipboard()->setText(QStringLiteral("from elsewhere"));
    ASSERT_TRUE(OpenClipboard(nullptr));
    got = GetClipboardData(CF_UNICODETEXT);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GlobalLock(got))), L"from elsewhere");
    GlobalUnlock(got);
    EXPECT_TRUE(EmptyClipboard());
    CloseClipboard();
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    // Closed: nothing may be set.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, GlobalAlloc(GMEM_MOVEABLE, 4)), nullptr);
    // The clipboard was closed above, so there is nothing left to close and the call reports
    // failure.
    EXPECT_FALSE(CloseClipboard());
}

// What one message box was asked to show. The strings are copied, so they outlast the call.
struct BoxCall {
    std::wstring text, caption;
    UINT type;
};
// The handler is a plain function without a context argument, so its record and its answer have to
// be globals. A test clears the one and sets the other before it opens a box.
std::vector<BoxCall> g_boxes;
int g_answer = IDOK;

// Stands in for the user: it notes the box and answers at once, so no window blocks the test. The
// caption must not be null, since a std::wstring is built from it.
int ScriptedBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_boxes.push_back(BoxCall{text, caption, type});
    return g_answer;
}

TEST_F(ResourceTest, MessageBoxesAnswerThroughTheHandler) {
    // The handler is set for the whole process, so the old one is kept and put back at the end.
    // Otherwise later tests would get scripted answers.
    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(ScriptedBox);
    g_boxes.clear();
    g_answer = IDNO;
    EXPECT_EQ(MessageBoxW(nullptr, L"Overwrite the method?", L"Veltar", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2), IDNO);
    g_answer = IDCANCEL;
    // No caption is given here. The handler must receive "Error" in its place, as the check on
    // g_boxes[1] shows.
    EXPECT_EQ(MessageBoxW(nullptr, L"Save changes?", nullptr, MB_YESNOCANCEL | MB_ICONWARNING), IDCANCEL);
    ASSERT_EQ(g_boxes.size(), 2u);
    EXPECT_EQ(g_boxes[0].text, L"Overwrite the method?");
    // type also carries the button set and the icon, so the mask picks out the default button bits
    // alone.
    EXPECT_EQ(g_boxes[0].type & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2));
    EXPECT_EQ(g_boxes[1].caption, L"Error");
    PLT_SetMessageBoxHandler(old);
}

// Compares the characters, not the pointers, and answers with literals that stay valid for good.
// Text it does not know goes back unchanged, which the check on "OK" relies on.
LPCWSTR German(LPCWSTR english) {
    if (std::wstring(english) == L"&Yes") return L"&Ja";
    if (std::wstring(english) == L"&No") return L"&Nein";
    if (std::wstring(english) == L"Cancel") return L"Abbrechen";
    return english;
}

TEST_F(ResourceTest, MessageBoxButtonsSpeakTheProgramsLanguage) {
    PLT_SetUiTextTranslator(German);
    QStringList labels;
    // MessageBoxW blocks until the box is answered, so the timer is armed first and fires inside
    // the box's own event loop. The captured labels outlive it, because the call returns to this
    // same frame.
    QTimer::singleShot(100, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            // The labels are gathered before anything is clicked, because the click closes the
            // box.
            for (QAbstractButton* b : box->buttons()) labels << b->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("&Nein")) b->click();
        }
    });
    // The answer must be IDNO although the button was found under "&Nein": translating a label
    // leaves the button's meaning alone.
    const int r = MessageBoxW(nullptr, L"Delete the file?", L"Veltar", MB_YESNOCANCEL | MB_ICONQUESTION);
    PLT_SetUiTextTranslator(nullptr);
    EXPECT_EQ(r, IDNO);
    EXPECT_TRUE(labels.contains(QStringLiteral("&Ja")));
    EXPECT_TRUE(labels.contains(QStringLiteral("Abbrechen")));
    EXPECT_STREQ(PLT_TranslateUiText(L"OK"), L"OK");
    EXPECT_TRUE(MessageBeep(MB_ICONASTERISK));
}

TEST_F(ResourceTest, FatalAppExitEndsTheProcessWithStatus70) {
    // The threadsafe style starts the test program afresh for the child instead of relying on a
    // bare fork, which suits a process where Qt may have threads running. The handler is set in
    // the child only and needs no restoring here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            PLT_SetMessageBoxHandler(ScriptedBox);
            FatalAppExitW(0, L"Out of memory");
        },
        ::testing::ExitedWithCode(70), "Out of memory");
}

}  // namespace
