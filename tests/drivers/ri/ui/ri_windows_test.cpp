// The CCD test devices' settings page and on-line panel on real Qt: the
// page's groups and the play file's "..." dialog (started from the stored
// path, the choice stored relative to the program folder), the values read
// back, the setup level; the panel's readouts refreshed from the records
// without device traffic, its buttons named from the table ("<EMPTY>" for
// empty names), and a button posting "Send button" to the worker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <string>

#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/ri/ri.h"
#include "drivers/ri/ri_test_util.h"
#include "foundation/paths.h"
#include "platform/core/plt_files.h"
#include "platform/gui/winuser_ctl.h"
#include "support/test_support.h"
#include "vistrel_dll/src/vistrel.h"
#include "drivers/common/drv_stream.h"
// Qt last: its "signals" keyword would clash with the device context.
#include "drivers/kit/panel_fixture.h"
#include "support/picture_export.h"
#include "support/reference_image.h"
#include <QApplication>
#include <QFileDialog>
#include <QTimer>

namespace {

class RiWindows : public drvtest::PanelFixture {
protected:
    // Lets pending painting finish before the window is grabbed. The tolerance allows small
    // differences in a channel and a few stray pixels: at 100000 pixels, a fraction of 0.0005 is
    // 50 of them.
    bool Matches(const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(window_)->grab().toImage(), reference,
                                       {.perChannel = 24, .badFraction = 0.0005});
    }
    void SetUp() override {
        PanelFixture::SetUp();
        // The panel and the scan window contain these controls, so their classes have to be
        // registered before a test opens either.
        for (uint32_t cls : {VSLR_TABLE, VSLR_GRAPH}) VSL_RegisterVistrelCtrls(nullptr, cls);
    }
    // Answers the next file dialog: where it started, then accept file (or cancel).
    void AnswerFileDialog(const QString& file, QString* startedIn, QString* startedWith) {
        // The file dialog is modal: the message that opens it returns only when it is closed
        // again. The answer is therefore armed beforehand and runs from the dialog's own event
        // loop. The lambda keeps copies of the two result pointers, so the caller's strings must
        // live until the dialog has been answered.
        auto* timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [=] {
            auto* fd = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // Until the dialog is up, the timer simply tries again 20 ms later.
            if (!fd) return;
            // Stopped before the dialog is answered, so one call answers exactly one dialog.
            timer->stop();
            timer->deleteLater();
            *startedIn = fd->directory().absolutePath();
            const QStringList chosen = fd->selectedFiles();
            *startedWith = chosen.isEmpty() ? QString() : chosen.first();
            if (file.isEmpty()) {
                fd->reject();
                return;
            }
            fd->selectFile(file);
            // QFileDialog makes accept() protected, while it is public in QDialog. The call
            // through the base is virtual and still runs the file dialog's own version.
            static_cast<QDialog*>(fd)->accept();
        });
        timer->start();
    }
};

TEST_F(RiWindows, PageShowsItsGroupsAndReadsBack) {
    Create(DUNOKRI_Create);
    Open(DUNOKRI_ParamPageProc, 390, 205);
    // The braces turn the enumerators into int, since a list in a range-for needs one common type.
    for (int id : {4000, 4009, 4025, 4031, 4050, int{RI_TIME_CONSTANT}, int{RI_NORMALIZE}, int{RI_BUTTONS},
                   int{RI_UNIT}, int{RI_PLAY_FILE}, 5100, int{RI_RECORD_TO}})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    RECT r{};
    GetWindowRect(GetDlgItem(window_, RI_PLAY_FILE), &r);
    EXPECT_EQ(r.right - r.left, 314);
    EXPECT_EQ(Text(RI_UNIT), L"mV");
    // Compared before the edits below change what the page shows.
    EXPECT_TRUE(Matches("ri_dunokri_page"));
    SetWindowTextW(GetDlgItem(window_, RI_UNIT), L"nRIU");
    SetWindowTextW(GetDlgItem(window_, RI_PLAY_FILE), L"records/run1.csv");
    SetWindowTextW(GetDlgItem(window_, RI_RECORD_FROM), L"12");
    // Typing alone does not reach the device; this message makes the page copy its controls into
    // the parameters.
    SendMessageW(window_, DUIM_READSETTINGS, 0, 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RI_UNIT].val.blob.data), L"nRIU");
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RI_PLAY_FILE].val.blob.data), L"records/run1.csv");
    EXPECT_EQ(dev->params[RI_RECORD_FROM].val.u, 12u);
    // Level 0 locks the unit, the decimals, the play file and its browse button, but leaves the
    // edge selectable. Level 1 opens the locked controls again.
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    for (int id : {int{RI_UNIT}, int{RI_DECIMALS}, int{RI_PLAY_FILE}, 5100})
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, id))) << id;
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, RI_EDGE)));
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, 5100)));
}

TEST_F(RiWindows, TheBrowseButtonStartsFromTheStoredFileAndStoresTheChoiceRelative) {
    Create(DUNOKRI_Create);
    // Two record files in a folder of the test's own.
    const std::string first = tmp_.file("first.csv"), second = tmp_.file("second.csv");
    // The smallest record the play file accepts: a channel count, an index line that agrees with
    // it, and one data line.
    for (const std::string& f : {first, second}) {
        FILE* out = std::fopen(f.c_str(), "wb");
        std::fputs("#Channels: 1\n#Index;Ch001\n0;1\n", out);
        std::fclose(out);
    }
    wchar_t stored[MAX_PATH] = {};
    ASSERT_EQ(UTL_RelPathToModule(PLT_Utf8ToWide(first.c_str()).c_str(), stored), 0);
    // Stored before the page opens, so that the page starts out with this path.
    RI_SetPlayPath(dev.get(), stored);
    Open(DUNOKRI_ParamPageProc, 390, 205);
    // An edit changed but not applied does not move the dialog's start.
    SetWindowTextW(GetDlgItem(window_, RI_PLAY_FILE), L"elsewhere.csv");
    QString startedIn, startedWith;
    AnswerFileDialog(QString::fromStdString(second), &startedIn, &startedWith);
    // Returns only after the timer has answered the dialog, so the results can be read on the next
    // line.
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5100, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5100)));
    // The path is stored relative to the program folder, yet the dialog starts on the full one,
    // and on the stored file rather than on the text typed into the edit.
    EXPECT_EQ(startedWith.toStdString(), first);
    wchar_t want[MAX_PATH] = {};
    ASSERT_EQ(UTL_RelPathToModule(PLT_Utf8ToWide(second.c_str()).c_str(), want), 0);
    EXPECT_EQ(Text(RI_PLAY_FILE), want);
    // The choice has gone into the edit only. The device keeps its old path until the page's
    // settings are read back.
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[RI_PLAY_FILE].val.blob.data), stored);
    // Cancelling changes nothing.
    AnswerFileDialog(QString(), &startedIn, &startedWith);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5100, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5100)));
    EXPECT_EQ(Text(RI_PLAY_FILE), want);
    // A stored path that names no file: the dialog starts in the program's methods folder.
    wchar_t methods[MAX_PATH] = {};
    UTL_GetModuleDirW(methods, MAX_PATH);
    // The folder has to exist, or the dialog could not start in it.
    std::filesystem::create_directories(PLT_WideToUtf8((std::wstring(methods) + L"methods").c_str()));
    RI_SetPlayPath(dev.get(), L"no/such/file.csv");
    AnswerFileDialog(QString(), &startedIn, &startedWith);
    SendMessageW(window_, WM_COMMAND, MAKEWPARAM(5100, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(window_, 5100)));
    // Qt gives the folder without a closing slash, so one is added to both sides. The program
    // folder already ends with its separator, as the plain joining above relies on.
    EXPECT_EQ(startedIn.toStdWString() + L"/", std::wstring(methods) + L"methods/");
}

TEST_F(RiWindows, PanelShowsTheRecordsAndTheButtonTable) {
    Create(DUNOKRI_Create);
    // Row 1 gets a command but no name. It is set before the panel opens and appears there as
    // button 5101.
    RI_SetButtonRow(dev.get(), 1, L"", L"CDF1");
    Open(DUNOKRI_PanelProc, 272, 212);
    // The panel enters its window handle in the device's parameters while it is open; after
    // DestroyWindow the entry must be 0 again, so that nobody posts to a dead window.
    EXPECT_EQ(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window_)), dev->params[RI_T_ONLINE].val.u64);
    EXPECT_EQ(Text(5121), L"Scan...");
    EXPECT_EQ(Text(5100), L"Autozero");
    EXPECT_EQ(Text(5101), L"<EMPTY>");
    EXPECT_EQ(Text(5110), L"<EMPTY>");
    for (int id : {int{RI_SIGNAL}, int{RI_SIGNAL + 2}, int{DUNOKRI_TEMPERATURE + 1}, int{RI_SYNC},
                   int{RI_REGRESSION}, DUI_OPSET_ID})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_EQ(GetDlgItem(window_, 34), nullptr);
    // The values are put straight into the records, and the timer message then refreshes the
    // readouts. No link is needed for it.
    dev->params[RI_SIGNAL + 1].val.d = 1234.5678;
    dev->params[RI_TOTAL_SCANS].val.u = 4321;
    SendMessageW(window_, WM_TIMER, 1, 0);
    EXPECT_NE(Text(RI_SIGNAL + 1).find(L"1234.5678"), std::wstring::npos);
    EXPECT_NE(Text(RI_TOTAL_SCANS).find(L"4321"), std::wstring::npos);
    EXPECT_TRUE(Matches("ri_dunokri_panel"));
    DestroyWindow(window_);
    EXPECT_EQ(dev->params[RI_T_ONLINE].val.u64, 0u);

    // The second driver uses the same panel procedure, but its panel is taller and has readouts up
    // to the sixth signal.
    Create(VANTURI_Create);
    Open(DUNOKRI_PanelProc, 272, 238);
    for (int id : {int{RI_SIGNAL + 5}, int{VANTURI_TEMPERATURE + 1}, int{RI_SYNC}})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    EXPECT_TRUE(Matches("ri_vanturi_panel"));
}

// ---- The scan window ---------------------------------------------------------------------------

class RiScanWindow : public RiWindows {
protected:
    // The scan window comes into being with the panel and stays hidden at first, so the panel has
    // to be opened before its handle can be asked for.
    HWND OpenScan(DriverCreateFn create) {
        Create(create);
        Open(DUNOKRI_PanelProc, 272, 212);
        HWND scan = RI_ScanWindowOf(window_);
        return scan;
    }
    // The range runs from 0 to the last index, so x values and sample indices are the same.
    void Packet(const std::vector<float>& samples, uint32_t counter) {
        const std::string d = ritest::ScanData(counter, 20, 0, static_cast<float>(samples.size() - 1), samples);
        DUNOKRI_OnScanPacket(dev.get(), 100, static_cast<uint32_t>(d.size()), ritest::U8(d));
    }
    static GraphAxisInfo Axis(HWND scan, int which) {
        GraphAxisInfo a{};
        // The mask names the fields wanted, here just the two ends of the axis.
        a.mask = VSLGA_MIN | VSLGA_MAX;
        SendMessageW(GetDlgItem(scan, 20), VSLM_GRAPH_GETAXIS, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(&a));
        return a;
    }
};

TEST_F(RiScanWindow, ShowsTheScanItsCurvesAndTheRecordBand) {
    HWND scan = OpenScan(DUNOKRI_Create);
    ASSERT_NE(scan, nullptr);
    EXPECT_FALSE(IsWindowVisible(scan));
    EXPECT_EQ(dev->ops.OpEvent(dev.get(), DEVE_SPECTRUM, 0), 1);
    // Visibility is looked at only after the event loop has had a moment to run.
    wtest::Settle(20);
    EXPECT_TRUE(IsWindowVisible(scan));
    // Before the first scan: the whole line and a fixed signal range.
    EXPECT_EQ(Axis(scan, VSLG_AXIS_X).min, 0);
    EXPECT_EQ(Axis(scan, VSLG_AXIS_X).max, 8191);
    EXPECT_EQ(Axis(scan, VSLG_AXIS_Y).min, -100);
    EXPECT_EQ(Axis(scan, VSLG_AXIS_Y).max, 2000);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(scan, 47)));  // no play file
    Packet(ritest::Scan(1024, ritest::Step(400.3, 15, false, 200, 1800)), 1);
    SendMessageW(scan, RI_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(Axis(scan, VSLG_AXIS_X).max, 1023);
    // The first scan fixed the zoom once; a longer one leaves it.
    Packet(ritest::Scan(2048, ritest::Step(400.3, 15, false, 200, 1800)), 2);
    SendMessageW(scan, RI_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(Axis(scan, VSLG_AXIS_X).max, 1023);
    // Zoom out twice and in twice: about the span before.
    const GraphAxisInfo y0 = Axis(scan, VSLG_AXIS_Y);
    // The two factors are not exact inverses: 0.67 * 1.5 = 1.005, and squared 1.010025, so the
    // span ends about one per cent wider than it began.
    for (int how : {-1, -1, 1, 1}) SendMessageW(scan, RI_SCAN_ZOOM, static_cast<WPARAM>(how), 0);
    const GraphAxisInfo y1 = Axis(scan, VSLG_AXIS_Y);
    EXPECT_NEAR((y1.max - y1.min) / (y0.max - y0.min), 0.67 * 0.67 * 1.5 * 1.5, 1e-9);
    // The band follows "Record to".
    dev->params[RI_RECORD_TO].val.u = 700;
    SendMessageW(scan, RI_SCAN_REFRESH, 0, 0);
    GraphMarkInfo band{};
    band.mask = 0xFFFF;
    SendMessageW(GetDlgItem(scan, 20), VSLM_GRAPH_GETMARK, 0, reinterpret_cast<LPARAM>(&band));
    // The band is the graph's mark 0, and its end has to follow the changed setting after a
    // refresh.
    EXPECT_EQ(band.stripEnd, 700);
    SendMessageW(scan, RI_SCAN_ZOOM, 0, 0);
    // A set size, so that the grabbed picture has the dimensions of the reference.
    SetWindowPos(scan, nullptr, 0, 0, 900, 420, SWP_NOZORDER | SWP_NOMOVE);
    SendMessageW(scan, RI_SCAN_RUN, 0, 0);  // stopped: the picture stays
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(scan)->grab().toImage(), "ri_dunokri_scan",
                                        {.perChannel = 24, .badFraction = 0.001}));
}

TEST_F(RiScanWindow, ButtonsZeroRecordPlayAndPickSettings) {
    HWND scan = OpenScan(DUNOKRI_Create);
    ASSERT_NE(scan, nullptr);
    ScanState* s = RI_Scan(dev.get());
    RI_SetRecordFolder(tmp_.wpath().c_str());
    // Recording before any scan cannot start: the message box, "Record" stays.
    SendMessageW(scan, WM_COMMAND, 23, 0);
    // With no scan there is no range to record, so the start is refused and the user is told
    // through a box.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"The record file cannot be created!");
    Packet(ritest::Scan(300, ritest::Step(100.3, 9, false)), 1);
    // The same button starts and stops; its caption names what the next press will do.
    SendMessageW(scan, WM_COMMAND, 23, 0);
    EXPECT_EQ(Text(scan, 23), L"Stop record");
    EXPECT_EQ(RI_Record(dev.get())->active, 1);
    SendMessageW(scan, WM_COMMAND, 23, 0);
    EXPECT_EQ(Text(scan, 23), L"Record");
    EXPECT_EQ(RI_Record(dev.get())->active, 0);
    // Y-Zero takes the corrected scan as the reference; Y-Origin clears it.
    SendMessageW(scan, WM_COMMAND, 31, 0);
    EXPECT_EQ(s->reference[10], s->corrected[10]);
    // Guards the comparison above: with a corrected value of 0 it would hold even if the button
    // had done nothing.
    EXPECT_NE(s->reference[10], 0);
    SendMessageW(scan, WM_COMMAND, 32, 0);
    EXPECT_EQ(s->reference[10], 0);
    // X-Zero and X-Origin: the channels' zero offsets.
    SendMessageW(scan, WM_COMMAND, 33, 0);
    // X-Zero takes the signal as it stands for the offset, so the signal counted from it starts at
    // 0.
    EXPECT_EQ(s->zero[0], s->rawSignal[0]);
    SendMessageW(scan, WM_COMMAND, 34, 0);
    EXPECT_EQ(s->zero[0], 0);
    // Play without a play file changes nothing.
    SendMessageW(scan, WM_COMMAND, 47, 0);
    EXPECT_EQ(s->play.playing, 0);
    EXPECT_EQ(Text(scan, 47), L"Play");
    // A drop-down list writes its setting, nothing is sent.
    HWND filter = GetDlgItem(scan, 42);
    // CB_SETCURSEL does not notify the parent, so the selection change is sent by hand as a user's
    // choice would cause it.
    SendMessageW(filter, CB_SETCURSEL, 17, 0);
    SendMessageW(scan, WM_COMMAND, MAKEWPARAM(42, CBN_SELCHANGE), reinterpret_cast<LPARAM>(filter));
    EXPECT_EQ(dev->params[RI_FILTER].val.u, 17u);
    // A status of 0 shows that no write to the device was queued along with the new value.
    EXPECT_EQ(dev->params[RI_FILTER].status, 0u);
    // The other direction: a setting changed elsewhere moves the list's selection at the next
    // refresh.
    dev->params[RI_NORMALIZE].val.u = 1;
    SendMessageW(scan, RI_SCAN_REFRESH, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(scan, 46, CB_GETCURSEL, 0, 0), 1);
    // The folder setting is not tied to this device, so it is reset before later tests run.
    RI_SetRecordFolder(nullptr);
}

TEST_F(RiScanWindow, VantuShowsItsPeaksAndTakesItsPlayRange) {
    HWND scan = OpenScan(VANTURI_Create);
    ASSERT_NE(scan, nullptr);
    EXPECT_NE(GetDlgItem(scan, 52), nullptr);
    EXPECT_NE(GetDlgItem(scan, 48), nullptr);
    // Two peaks of different height, well apart for a width of 12, so that the window has two
    // separate ones to mark.
    Packet(ritest::Scan(1024, ritest::Gauss({{300.5, 1200}, {700.5, 1500}}, 12)), 1);
    SendMessageW(scan, RI_SCAN_REFRESH, 0, 0);
    HWND first = GetDlgItem(scan, 48);
    SetWindowTextW(first, L"10");
    // The edit's text counts only once the focus leaves it, so setting the text needs this
    // notification to follow.
    SendMessageW(scan, WM_COMMAND, MAKEWPARAM(48, EN_KILLFOCUS), reinterpret_cast<LPARAM>(first));
    EXPECT_EQ(RI_Scan(dev.get())->play.firstLine, 10);
    // The panel's own button opens the window here; the test before used the device event.
    SendMessageW(window_, WM_COMMAND, 5121, 0);  // "Scan..."
    EXPECT_TRUE(IsWindowVisible(scan));
    SetWindowPos(scan, nullptr, 0, 0, 900, 420, SWP_NOZORDER | SWP_NOMOVE);
    SendMessageW(scan, RI_SCAN_RUN, 0, 0);
    wtest::Settle(50);
    EXPECT_TRUE(vtest::MatchesReference(W(scan)->grab().toImage(), "ri_vanturi_scan",
                                        {.perChannel = 24, .badFraction = 0.001}));
}

TEST_F(RiScanWindow, AnExportThatCannotBeWrittenIsTold) {
    HWND scan = OpenScan(DUNOKRI_Create);
    ASSERT_NE(scan, nullptr);
    // Without a scan there would be nothing to export, and the failure would not be that of the
    // file.
    Packet(ritest::Scan(300, ritest::Step(100.3, 9, false)), 1);
    SendMessageW(scan, RI_SCAN_REFRESH, 0, 0);
    // Command 13 opens the saving. It is handed over as a function because each helper below has
    // to set up its own target that cannot be written before it runs the command.
    const auto save = [&] { SendMessageW(scan, WM_COMMAND, 13, 0); };
    vtest::ExpectAPictureThatCannotBeSavedIsTold(save);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold(save);
}

TEST(RiScanExport, TextWithOptionalScaleAndOffset) {
    vtest::TempDir tmp;
    // Null arrays are accepted as long as the count is 0, and the result is a file with its
    // heading alone. The scale and offset lines appear only when their pointers are given.
    EXPECT_EQ(DUNOKRI_ExportScanText(tmp.wfile(L"empty.txt").c_str(), 0, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("empty.txt")), "Index\tSignal\r\n");
    // Signals are written with two decimals: 1.234 becomes 1.23 and -5.5 becomes -5.50.
    const double x[2] = {0, 1}, y[2] = {1.234, -5.5}, scale = 0.5, offset = 2;
    EXPECT_EQ(DUNOKRI_ExportScanText(tmp.wfile(L"scan.txt").c_str(), 2, x, y, &scale, &offset), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("scan.txt")),
              "#X-scale: 0.5\r\n#X-offset: 2\r\nIndex\tSignal\r\n0\t1.23\r\n1\t-5.50\r\n");
    EXPECT_EQ(DUNOKRI_ExportScanText(nullptr, 0, nullptr, nullptr, nullptr, nullptr), 6);
    // With a count of 2 the x array is needed, so its null pointer gives the same code as a null
    // path.
    EXPECT_EQ(DUNOKRI_ExportScanText(tmp.wfile(L"x.txt").c_str(), 2, nullptr, y, nullptr, nullptr), 6);
    // The folder "no" does not exist and is not created; the failed opening comes back as 2.
    EXPECT_EQ(DUNOKRI_ExportScanText(tmp.wfile(L"no/x.txt").c_str(), 0, nullptr, nullptr, nullptr, nullptr), 2);
}

}  // namespace
