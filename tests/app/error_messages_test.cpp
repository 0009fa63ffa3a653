// Error texts, device error boxes, the device-error and space windows, the
// stop confirmation and the About box.
#include "app/error_messages.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app_test_support.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/signals.h"
#include "support/reference_image.h"

namespace {

using apptest::AppTest;
using apptest::Boxes;

// Formats one error through APP_FormatErrorMessage and returns the text, with the caption as an
// optional extra. The call passes no buffer sizes, so the 128 characters here must match the
// length the formatter cuts to, which LongPathsAreCutToTheBuffer checks.
std::wstring Text(int32_t code, const wchar_t* arg, long number, long max, std::wstring* caption = nullptr) {
    wchar_t text[128] = {}, cap[64] = {};
    APP_FormatErrorMessage(code, arg, number, max, text, cap);
    if (caption) *caption = cap;
    return text;
}

TEST(ErrorTexts, OneTextPerCode) {
    // A number of 0 picks the wording without one: code 183 gives "Station 3 already exists." for
    // 3 and "Station already exists." for 0. A null arg does the same for the quoted file name of
    // code 2. Codes without a text of their own, here 77 and -1, get the unknown-error line, which
    // prints the code signed.
    const struct {
        int32_t code;
        const wchar_t* arg;
        long number, max;
        const wchar_t *text, *caption;
    } cases[] = {
        {214, nullptr, 9, 8, L"Station number (9) exceeds maximum number of stations (8).", L"Station error message"},
        {214, nullptr, 0, 0, L"Station number exceeds maximum number of stations.", L"Station error message"},
        {183, nullptr, 3, 0, L"Station 3 already exists.", L"Station error message"},
        {183, nullptr, 0, 0, L"Station already exists.", L"Station error message"},
        {1152, nullptr, 4, 0, L"Invalid station number 4.", L"Station error message"},
        {1152, nullptr, 0, 0, L"Invalid station number.", L"Station error message"},
        {2, L"C:\\x.ch", 0, 0, L"Error during loading or creating file \"C:\\x.ch\".", L"Error"},
        {2, nullptr, 0, 0, L"Error during loading or creating file.", L"Error"},
        {267, L"/ro/backup/", 0, 0, L"Application cannot create or access directory \"/ro/backup/\".", L"Error"},
        {5, nullptr, 0, 0,
         L"User file is missing, corrupted or it was unauthorizedly modified!\nPlease reinstall the application.",
         L"Access error message"},
        {6, nullptr, 0, 0, L"Invalid handle.", L"Error"},
        {14, nullptr, 0, 0, L"Not enough memory!", L"Error"},
        {29, nullptr, 0, 0, L"Communication error. Timeout.", L"Error"},
        {1460, nullptr, 0, 0, L"Communication error. Timeout.", L"Error"},
        {1067, nullptr, 0, 0, L"Operation aborted.", L"Error"},
        {1168, nullptr, 0, 0, L"Object not found.", L"Error"},
        {5001, nullptr, 0, 0, L"Error during window class registration.", L"Error"},
        {5002, nullptr, 0, 0, L"Communication error. Device not found.", L"Error"},
        {5003, nullptr, 0, 0, L"Communication error. No port available.", L"Error"},
        {77, nullptr, 0, 0, L"Unknown error no. 77.", L"Error"},
        {-1, nullptr, 0, 0, L"Unknown error no. -1.", L"Error"},
    };
    for (const auto& c : cases) {
        std::wstring caption;
        EXPECT_EQ(Text(c.code, c.arg, c.number, c.max, &caption), c.text) << c.code;
        EXPECT_EQ(caption, c.caption) << c.code;
    }
}

TEST(ErrorTexts, LongPathsAreCutToTheBuffer) {
    const std::wstring path(300, L'p');
    const std::wstring text = Text(2, path.c_str(), 0, 0);
    // The opening words and the quote take 39 characters, so at most 88 of the 300 letters fit
    // before the terminator of the 128-character buffer.
    EXPECT_EQ(text.size(), 127u);
    EXPECT_EQ(text.rfind(L"Error during loading or creating file \"", 0), 0u);
}

// Tests here count the recorded boxes from zero, so they depend on AppTest starting each one with
// an empty list.
class ErrorBoxes : public AppTest {};

TEST_F(ErrorBoxes, ShowsNothingForZeroAndAnErrorBoxOtherwise) {
    EXPECT_EQ(APP_ShowErrorMessage(nullptr, 0, nullptr, 0), 0);
    EXPECT_TRUE(Boxes().empty());
    APP_ShowErrorMessage(nullptr, 2, L"C:\\x.ch", 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Error during loading or creating file \"C:\\x.ch\".");
    EXPECT_EQ(Boxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    APP_ShowErrorNumber(nullptr, 214, 9, 8);
    EXPECT_EQ(Boxes().back().text, L"Station number (9) exceeds maximum number of stations (8).");
}

TEST(ErrorBoxesFatal, CodeTenThousandEndsTheProcess) {
    // The fatal code ends the process that shows it, so it runs in a forked child and the parent
    // reads the exit status: 70 from the fatal path, 0 if the call returned.
    const pid_t child = fork();
    if (child == 0) {
        PLT_SetMessageBoxHandler(PLT_DefaultMessageBoxHandler);  // no toolkit box in the copy
        APP_ShowErrorMessage(nullptr, APP_ERROR_FATAL, nullptr, 0);
        // _exit skips the exit handlers and stream buffers that the child inherited from the test
        // process, which should run and be flushed once, in the parent.
        _exit(0);  // never reached
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 70);
}

TEST(ReplaceAll, EveryOccurrenceOnceAndBadArguments) {
    wchar_t* out = nullptr;
    // The replacement contains the pattern itself. The search must go on after the inserted text,
    // or <%X%> would be expanded again without end.
    ASSERT_EQ(APP_ReplaceAll(L"%X% and %X%", L"%X%", L"<%X%>", &out), 0);
    EXPECT_STREQ(out, L"<%X%> and <%X%>");
    std::free(out);
    // With no match the result is still a new string that the caller has to free.
    ASSERT_EQ(APP_ReplaceAll(L"none here", L"%X%", L"y", &out), 0);
    EXPECT_STREQ(out, L"none here");
    std::free(out);
    EXPECT_EQ(APP_ReplaceAll(nullptr, L"a", L"b", &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(APP_ReplaceAll(L"a", nullptr, L"b", &out), ERROR_INVALID_HANDLE);
    EXPECT_EQ(APP_ReplaceAll(L"a", L"a", L"b", nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(ErrorBoxes, DeviceErrorNamesTheDeviceOfTheCode) {
    auto first = std::make_unique<DeviceContext>();
    auto second = std::make_unique<DeviceContext>();
    UTL_CopyTextW(first->label, DEV_LABEL_LEN, L"Pump A");
    UTL_CopyTextW(second->label, DEV_LABEL_LEN, L"Detector B");
    second->link.type = COML_SERIAL;
    second->link.comPort = 5;
    DeviceContext* items[] = {first.get(), second.get()};
    DeviceList list{2, items};
    const wchar_t* tmpl = L"Initiation error (%ERROR%) occured on device %DEVNAME% (%DEVCOMM%).";
    // Device 3 of two: nothing.
    EXPECT_EQ(APP_ShowDeviceError(tmpl, L"Error", (3u << 24) | 1041u, &list, 0), 0);
    EXPECT_TRUE(Boxes().empty());
    // The top byte of the code is the device number counted from 1, and the low 24 bits are the
    // error. (2 << 24) | 1041 picks items[1], Detector B, and puts 1041 in the text; COM5 comes
    // from its serial link type and port 5.
    EXPECT_NE(APP_ShowDeviceError(tmpl, L"Error", (2u << 24) | 1041u, &list, 0), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Initiation error (1041) occured on device Detector B (COM5).");
    // Codes below the first device name none; a missing template or list shows nothing.
    EXPECT_EQ(APP_ShowDeviceError(tmpl, L"Error", 1041u, &list, 0), 0);
    EXPECT_EQ(APP_ShowDeviceError(nullptr, L"Error", (1u << 24) | 5u, &list, 0), 0);
    EXPECT_EQ(APP_ShowDeviceError(tmpl, L"Error", (1u << 24) | 5u, nullptr, 0), 0);
    DeviceList empty{0, nullptr};
    EXPECT_EQ(APP_ShowDeviceError(tmpl, L"Error", (1u << 24) | 5u, &empty, 0), 0);
    EXPECT_EQ(Boxes().size(), 1u);
}

TEST_F(ErrorBoxes, DeviceErrorWindowKeepsTheLastThirtyLines) {
    HWND w = CreateDialogParamW(g_hInstance, MAKEINTRESOURCEW(IDD_DEVICEERROR), nullptr, APP_DeviceErrorDlgProc, 0);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(IsWindowVisible(w));
    for (int i = 1; i <= 35; ++i) {
        const std::wstring line = L"Line " + std::to_wstring(i);
        // The string behind this pointer is gone at the end of each turn, so the window has to
        // take its own copy of the text during the call.
        SendMessageW(w, DEWM_ADDLINE, 0, reinterpret_cast<LPARAM>(line.c_str()));
    }
    apptest::Pump();
    EXPECT_TRUE(IsWindowVisible(w));
    wchar_t text[4096] = {};
    GetDlgItemTextW(w, IDC_MSG_TEXT, text, 4096);
    const std::wstring shown = text;
    EXPECT_EQ(shown.rfind(L"Line 6\r\n", 0), 0u) << shown;
    EXPECT_NE(shown.find(L"\r\nLine 35"), std::wstring::npos);
    EXPECT_EQ(shown.find(L"Line 5\r\n"), std::wstring::npos);
    GetDlgItemTextW(w, IDC_MSG_COUNT, text, 64);
    EXPECT_STREQ(text, L"Total 35");
    // OK hides it and starts afresh.
    SendMessageW(w, WM_COMMAND, IDC_MSG_OK, 0);
    EXPECT_FALSE(IsWindowVisible(w));
    // The window was hidden, not destroyed, so the same handle takes the next line. One line after
    // the reset leaves the counter blank.
    SendMessageW(w, DEWM_ADDLINE, 0, reinterpret_cast<LPARAM>(L"Fresh"));
    GetDlgItemTextW(w, IDC_MSG_TEXT, text, 64);
    EXPECT_STREQ(text, L"Fresh");
    GetDlgItemTextW(w, IDC_MSG_COUNT, text, 64);
    EXPECT_STREQ(text, L"");
    apptest::Pump();
    EXPECT_TRUE(vtest::PngMatchesReference(apptest::Shot(w, "app_device_error"), "app_device_error",
                                           {.perChannel = 40, .badFraction = 0.02}));
    DestroyWindow(w);
}

TEST(Megabytes, MegabytesAndGigabytes) {
    wchar_t b[32];
    // 1536 / 1024 is 1.5, shown in GB, while 1000 stays in MB: the change of unit lies above 1000,
    // not at it.
    ASSERT_EQ(APP_FormatMegabytes(b, 1536), 1);
    EXPECT_STREQ(b, L"1.5 GB");
    APP_FormatMegabytes(b, 20);
    EXPECT_STREQ(b, L"20.0 MB");
    APP_FormatMegabytes(b, 1000);
    EXPECT_STREQ(b, L"1000.0 MB");
    EXPECT_EQ(APP_FormatMegabytes(nullptr, 1), 0);
}

TEST(BackupSpace, QuotaOffAlwaysPassesAndAHugeQuotaFails) {
    vtest::TempDir dir;
    ProgramSettings s;
    UTL_CopyTextW(s.Backup, SET_PATH_CHARS, (dir.wpath() + L"/not/yet/there/").c_str());
    s.BackupQuoteMiB = 0;
    EXPECT_EQ(APP_CheckBackupSpace(&s), 1);
    EXPECT_EQ(APP_CheckBackupSpace(nullptr), 1);
    s.BackupQuoteMiB = 1e12;  // more than any disk
    EXPECT_EQ(APP_CheckBackupSpace(&s), 0);
    EXPECT_GT(s.BackupFreeMiB, 0.0);  // measured on the nearest folder that exists
    // 0.001 MiB is about 1 KB, so the check now passes on the same missing folder: the answer
    // depends on the free space, not on the folder being there.
    s.BackupQuoteMiB = 0.001;
    EXPECT_EQ(APP_CheckBackupSpace(&s), 1);
}

TEST_F(ErrorBoxes, StopConfirmationAnswers) {
    const struct {
        // Button 0 stands for closing the window without choosing, which must give IDNO, the same
        // as the No button.
        int button, result;
    } cases[] = {{IDYES, IDYES}, {IDNO, IDNO}, {IDABORT, IDABORT}, {0, IDNO}};
    for (const auto& c : cases) {
        // The answer is set up first because DialogBoxParamW does not return until the dialog has
        // ended.
        apptest::WhenDialog([c](HWND d) {
            if (c.button)
                apptest::Click(d, c.button);
            else
                PostMessageW(d, WM_CLOSE, 0, 0);
        });
        EXPECT_EQ(DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(IDD_STOPCONFIRM), nullptr, APP_StopConfirmDlgProc, 0),
                  c.result)
            << c.button;
    }
}

TEST_F(ErrorBoxes, AboutBox) {
    APP_ShowAbout(nullptr);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, L"About application");
    // rfind from position 0 compares just the beginning, so whatever follows "Date " is left
    // unchecked.
    EXPECT_EQ(Boxes()[0].text.rfind(L"VELTAR \x2013 TAVO Acquisition and Control\nVersion 3.5.15.0 (Unicode)\nDate ", 0), 0u)
        << Boxes()[0].text;
}

}  // namespace
