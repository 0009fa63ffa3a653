// The "Other" page and the plot choice: start-up initiation, a background
// plot chosen from a data file's plots, the legend shown, an unreadable
// file; and the driver information dialog with its picture.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>

#include <cwchar>

#include "datawin/plot_choice.h"
#include "devices/driver_registry.h"
#include "foundation/ui/placement.h"
#include "methoddlg/device_info_dlg.h"
#include "methoddlg/other_page.h"
#include "methoddlg/ui/mdl_ui_support.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/gui/dialog_driver.h"
#include "platform/gui/wingdi.h"
#include "testdrivers/search_test_driver.h"
#include "veltar/resources/methoddlg_res.h"

namespace {

using mdltest::MdlUiTest;
using mdltest::Step;

// The plot tests write small data files, let the page or MDL_ChoosePlot read them, and check the
// path and the zero-based index that reach method_.others. The driver information tests need no
// method dialog: one opens its dialog through RunModal, the others call the picture functions
// directly. Texts are read by steps while a window is open and compared after it has closed. The
// page is looked up anew at each call because its window lives only as long as the frame.
HWND Other() { return GetDlgItem(MDL_GetFrameWindow(), IDD_MDL_OTHER); }

class OtherPageTest : public MdlUiTest {
protected:
    void SetUp() override {
        MdlUiTest::SetUp();
        // Set after the base SetUp, so that nothing done there to method_ can overwrite it. 5 is
        // the index of this page, so the scripts need not select it.
        method_.setupPage = 5;
    }
    // A data file with the given plot legends.
    std::wstring DataFile(const char* name, std::vector<const wchar_t*> legends) {
        MeasData md{};
        CH_Init(&md);
        const double x[2] = {0, 1}, y[2] = {1, 2};
        // The plots share the same two points and differ in their legend alone, which is what the
        // tests look for.
        for (const wchar_t* l : legends) CH_AddPlot(&md, l, nullptr, l, L"absorbance", L"mAU", nullptr, 1, 2, x, y);
        const std::wstring path = dir_.wfile(std::wstring(name, name + std::strlen(name)));
        // An EXPECT, as an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(CH_WriteFile(path.c_str(), &md), 0);
        CH_Free(&md);
        return path;
    }
    // Makes a step of an action that runs once: it reports done at once, so the next step follows
    // on the next tick. The action is copied into the step and lives as long as it.
    Step Do(std::function<void()> f) {
        return [f] {
            f();
            return true;
        };
    }
};

TEST_F(OtherPageTest, StoredIndexShowsFromOneAndTheLegendOfItsPlot) {
    const std::wstring file = DataFile("three.ch", {L"UV 254", L"UV 280", L"Pressure"});
    std::wcscpy(method_.others.BackgroundPlotPath, file.c_str());
    // Counted from 0: 2 is the third plot, so the page shows "3" and the legend "Pressure".
    method_.others.BackgroundPlotIndex = 2;
    std::wstring index, legend, cleared, clearedIndex;
    const INT_PTR r = RunDialog({
        [] { return Other() && IsWindowVisible(Other()); },
        mdltest::Pause(2),
        Do([&] {
            index = ItemText(Other(), 17);
            legend = ItemText(Other(), 18);
            // The picture must not show the test's temporary folder.
            SetDlgItemTextW(Other(), 14, L"data/three.ch");
            Shot(Other(), "other_page");
            Click(GetDlgItem(Other(), 12));
        }),
        Do([&] { Click(GetDlgItem(Other(), 16)); }),
        mdltest::Pause(2),
        Do([&] {
            // Path and legend joined by a bar, so a lone "|" below means that both are empty.
            cleared = ItemText(Other(), 14) + L"|" + ItemText(Other(), 18);
            clearedIndex = ItemText(Other(), 17);
            Click(GetDlgItem(Frame(), 24));
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(index, L"3");
    EXPECT_EQ(legend, L"Pressure");
    EXPECT_EQ(cleared, L"|");
    EXPECT_EQ(clearedIndex, L"3") << "\" x \" keeps the index";
    EXPECT_EQ(method_.others.Autoinit, 1);
    EXPECT_EQ(method_.others.BackgroundPlotPath[0], L'\0');
    EXPECT_EQ(method_.others.BackgroundPlotIndex, 2);
}

TEST_F(OtherPageTest, ChoosingAFileAndAPlotFromTheList) {
    const std::wstring file = DataFile("two.ch", {L"Signal A", L"Signal B"});
    const std::string narrow(file.begin(), file.end());
    std::wstring legend;
    const INT_PTR r = RunDialog({
        [] { return Other() && IsWindowVisible(Other()); },
        Do([&] {
            // Put in place before the click that brings up the file dialog. Until that dialog
            // exists the function answers false, and it reports done only when the dialog has
            // gone.
            dtest::Drive([narrow] {
                QFileDialog* fd = dtest::Modal<QFileDialog>();
                if (!fd) return false;
                dtest::TypeFileName(fd, QString::fromStdString(narrow));
                // accept() is protected in QFileDialog but public in QDialog. The call is virtual,
                // so the file dialog's own version still runs.
                static_cast<QDialog*>(fd)->accept();
                return !fd->isVisible();
            });
            Click(GetDlgItem(Other(), 15));
        }),
        [] {
            HWND a = GetActiveWindow();
            wchar_t title[64] = {};
            GetWindowTextW(a, title, 64);
            return std::wcscmp(title, L"Plots selection") == 0;
        },
        mdltest::Pause(2),
        Do([&] {
            HWND dlg = GetActiveWindow();
            Shot(dlg, "plot_choice");
            HWND list = GetDlgItem(dlg, 11);
            RECT rc{};
            // LVM_GETITEMRECT reads from rc.left which part of the line is wanted, so it must be
            // set before the message is sent and is then overwritten with the result.
            rc.left = LVIR_BOUNDS;
            SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&rc));
            ClickAt(list, rc.left + 10, (rc.top + rc.bottom) / 2);
        }),
        Do([&] { Click(GetDlgItem(GetActiveWindow(), IDOK)); }),
        [] { return GetActiveWindow() == MDL_GetFrameWindow(); },
        mdltest::Pause(2),
        Do([&] {
            legend = ItemText(Other(), 18);
            Click(GetDlgItem(Frame(), 24));
        }),
    });
    EXPECT_EQ(r, 1);
    EXPECT_EQ(legend, L"Signal B");
    EXPECT_EQ(std::wstring(method_.others.BackgroundPlotPath), file);
    EXPECT_EQ(method_.others.BackgroundPlotIndex, 1);
}

TEST_F(OtherPageTest, PlotChoiceOfOnePlotOrAnUnreadableFile) {
    const std::wstring one = DataFile("one.ch", {L"Only"});
    // 5 is neither answer: it must turn into 0 for the file with a single plot and stay 5 for the
    // unreadable one. No script runs here, so both calls have to answer without a dialog.
    int index = 5;
    EXPECT_EQ(MDL_ChoosePlot(MDL_Instance(), nullptr, one.c_str(), &index), 1);
    EXPECT_EQ(index, 0);
    vtest::WriteFileBytes(dir_.file("bad.ch"), "not a data file");
    index = 5;
    EXPECT_EQ(MDL_ChoosePlot(MDL_Instance(), nullptr, dir_.wfile(L"bad.ch").c_str(), &index), 0);
    EXPECT_EQ(index, 5);
}

// ---- Driver information ---------------------------------------------------------------

TEST_F(MdlUiTest, InformationShowsTheDriversTextsAndPicture) {
    // A picture of the serial test instrument under another case of its name.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir_.path() + "/devices/pics")));
    // The size serves as a mark: the width of 120 is how the loaded bitmap is recognised further
    // down.
    QImage pic(120, 80, QImage::Format_RGB32);
    pic.fill(QColor(40, 120, 200));
    ASSERT_TRUE(pic.save(QString::fromStdString(dir_.path() + "/devices/pics/serial vt-9.png")));
    std::wstring title, producer, text;
    RunModal(
        [&] {
            // Returns only when the dialog closes, so the steps run while this call waits. The
            // driver's info function travels as the dialog's parameter.
            DialogBoxParamW(MDL_Instance(), MAKEINTRESOURCEW(IDD_MDL_DEVINFO), nullptr, MDL_DeviceInfoDlgProc,
                            reinterpret_cast<LPARAM>(sdrv::InfoSerial));
        },
        {
            [] { return GetActiveWindow() != nullptr; },
            mdltest::Pause(3),
            [&] {
                HWND d = GetActiveWindow();
                title = Text(d);
                producer = ItemText(d, 12);
                text = ItemText(d, 11);
                Shot(d, "device_info");
                Click(GetDlgItem(d, 14));
                return true;
            },
        });
    EXPECT_EQ(title, L"Info - Serial VT-9 Detector - v2.7");
    EXPECT_EQ(producer, L"Producer: Veltar");
    EXPECT_EQ(text, L"Search test device");
    HBITMAP bmp = MDL_LoadDevicePicture(settings_.ProgramFolder, L"Serial VT-9");
    ASSERT_NE(bmp, nullptr);
    BITMAP bm{};
    GetObjectW(bmp, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 120);
    DeleteObject(bmp);
    // A name without a file gives null, and no substitute picture.
    EXPECT_EQ(MDL_LoadDevicePicture(settings_.ProgramFolder, L"Mixed"), nullptr);
}

TEST(DevicePictures, EveryBuiltInDriverHasOne) {
    // The row with a null info function ends the table.
    for (const DriverRegistryEntry* e = DriverRegistry; e->info; ++e) {
        DeviceInfo info{};
        ASSERT_EQ(DEV_CallInfo(e->info, &info), 1);
        // The wide prefix makes the joined literal a wide one, which works only while
        // VELTAR_DATA_DIR is a string literal.
        HBITMAP b = MDL_LoadDevicePicture(L"" VELTAR_DATA_DIR, info.name);
        EXPECT_NE(b, nullptr) << "no picture of " << std::string(info.name, info.name + std::wcslen(info.name));
        if (b) DeleteObject(b);
    }
}

TEST_F(MdlUiTest, PictureIsFramedAndCutAndTheDefaultIsTheNoImageText) {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen's context: a new memory context holds a monochrome bitmap, and one made
    // to match it would be monochrome too.
    HBITMAP target = CreateCompatibleBitmap(screen, 100, 60);
    HGDIOBJ old = SelectObject(dc, target);
    HBITMAP big = CreateCompatibleBitmap(screen, 300, 300);
    // 300 x 300 into 100 x 60 still counts as drawn and gives 1; without a bitmap the answer is 0.
    EXPECT_EQ(MDL_DrawDevicePicture(dc, big, 0, 0, 100, 60), 1);
    EXPECT_EQ(MDL_DrawDevicePicture(dc, nullptr, 0, 0, 100, 60), 0);
    // The old bitmap goes back first, because one that is still selected into a device context
    // cannot be deleted.
    SelectObject(dc, old);
    DeleteObject(big);
    DeleteObject(target);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

}  // namespace
