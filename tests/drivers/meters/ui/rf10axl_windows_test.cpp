// The RF-10AXL's page, panel and scan window on the simulated detector with
// the request worker running: a whole scan made from the window (the
// signal held off meanwhile, its spectrum and title drawn, the window
// given back), a scan whose start fails, and a spectrum exported as text
// and as a metafile through the save dialog and read back, or told when it
// cannot be written; each window pictured.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "devices/ui/device_ui.h"
#include "drivers/common/drv_clock.h"
#include "devices/ui/settings_pages.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/kit/panel_fixture.h"
#include "drivers/meters/rf10axl.h"
#include "drivers/meters/ui/rf10axl_scan_window.h"
#include "sim/dollar/dollar_sim.h"
#include "sim/meters/rf10axl_model.h"
#include "vistrel_dll/src/vistrel.h"
#include "platform/gui/dialog_driver.h"
#include "support/picture_export.h"
#include "support/reference_image.h"
#include <QFileDialog>
#include <QWidget>

namespace {

// Ids of child controls, sent as WM_COMMAND codes too. kScanning is the button on the panel that
// brings up the scan window, while ids such as kFrom, kSpeed and kMakeScan are looked up in the
// scan window itself.
enum { kGraph = 11, kMode = 14, kSpeed = 16, kFrom = 18, kTo = 20, kMakeScan = 31, kExportText = 34, kExportEmf = 35,
       kScanning = 5000 };

class Rf10axlWindowsTest : public drvtest::PanelFixture {
protected:
    // The graph control class is registered before any test opens a panel, because a window class
    // has to exist before a control of it can be created. Reply times are cut to a tenth, with a
    // floor below which they do not shrink.
    void SetUp() override {
        PanelFixture::SetUp();
        VSL_RegisterVistrelCtrls(nullptr, VSLR_GRAPH);
        COM_SetReplyTimeScale(0.1, drvtest::ReplyTimeScale::kReplyFloorMs);
    }
    // The base fixture is torn down first, while the fast clock still stands, and the real clock
    // comes back afterwards. The reply time scale is not held by the fixture, so it is set back to
    // 1.0 without a floor for the tests that follow.
    void TearDown() override {
        PanelFixture::TearDown();
        fast_.reset();
        COM_SetReplyTimeScale(1.0, 0);
    }
    // Puts the detector on a simulator and then speeds up time. The flag open is passed on to
    // StartOn.
    void Start(bool open = true) {
        sim_ = StartOn(std::make_unique<vsim::DollarSim>(vsim::meters::Rf10axlModel()), RF10AXL_Create, {}, open);
        ASSERT_NE(sim_, nullptr);
        // The scan's minute passes in milliseconds on both sides.
        fast_ = std::make_unique<drvtest::FastClock>(0.002);
        // The simulator has to read the same clock as the driver. On real time it would still be
        // scanning long after the driver's shortened waits had run out.
        sim_->UseClock(DRV_NowMs);
    }
    // The scan window comes with the panel and is reached through it, so both handles are kept:
    // window_ and panel_ are the same window, scan_ is the other one.
    void OpenPanel() {
        ASSERT_NE(Open(RF10AXL_PanelProc, 540, 170), nullptr);
        panel_ = window_;
        scan_ = RF10AXL_ScanWindowOf(panel_);
        ASSERT_NE(scan_, nullptr);
    }
    // Messages run for a moment before the grab, so that pending painting is in the picture.
    bool Matches(HWND w, const char* reference) {
        wtest::Settle(50);
        return vtest::MatchesReference(W(w)->grab().toImage(), reference, {.perChannel = 24, .badFraction = 0.0005});
    }
    // The save dialog that comes next is answered with path and filter.
    static void Choose(const std::wstring& path) { dtest::ChooseFile(path); }
    // A scan started from the window ends in a message box whether it succeeded or failed, so the
    // first box marks the end. Boxes left from an earlier scan would end the wait at once and must
    // be cleared before the next one.
    bool ScanEnded() {
        return wtest::RunUntil([&] { return !Boxes().empty(); }, 20000);
    }
    // Binary mode keeps the "\r\n" line ends that the tests compare. A file that cannot be opened
    // gives an empty string, which the export test uses to recognise that nothing was written.
    static std::string Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // StartOn takes the simulator over, so this pointer only observes it. The clock is owned here
    // and released in TearDown.
    vsim::DollarSim* sim_ = nullptr;
    std::unique_ptr<drvtest::FastClock> fast_;
    HWND panel_ = nullptr, scan_ = nullptr;
};

TEST_F(Rf10axlWindowsTest, PageHoldsTheSettingsAndTheScanParameters) {
    Create(RF10AXL_Create);
    ASSERT_NE(Open(RF10AXL_ParamPageProc, 540, 200), nullptr);
    for (int id : {RF10AXL_EXCITATION, RF10AXL_OUTPUT_MODE, RF10AXL_SCAN_MODE, RF10AXL_SCAN_RANGE, RF10AXL_SCAN_SPEED,
                   RF10AXL_SCAN_GRIDS})
        EXPECT_NE(GetDlgItem(window_, id), nullptr) << id;
    SendMessageW(window_, DUIM_SETUPLEVEL, 0, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(window_, RF10AXL_SCAN_GRIDS)));
    // Level 1 is set last, so the page is pictured with the scan grids enabled.
    SendMessageW(window_, DUIM_SETUPLEVEL, 1, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(window_, RF10AXL_SCAN_GRIDS)));
    EXPECT_TRUE(Matches(window_, "meters_rf10axl_page"));
}

TEST_F(Rf10axlWindowsTest, ScanMadeFromTheWindowIsDrawnAndExported) {
    Start();
    OpenPanel();
    EXPECT_FALSE(IsWindowVisible(scan_));
    Click(panel_, kScanning);
    EXPECT_TRUE(IsWindowVisible(scan_));
    EXPECT_EQ(PanelFixture::Text(scan_, kFrom), L"200");
    EXPECT_EQ(PanelFixture::Text(scan_, kTo), L"650");
    // The first entry of the list reaches the simulator as speed 1 and the title as 3000 nm/min,
    // both checked below.
    SendDlgItemMessageW(scan_, kSpeed, CB_SETCURSEL, 0, 0);

    SendMessageW(scan_, WM_COMMAND, kMakeScan, 0);
    // The command returns while the scan is still running. By then the button must be locked
    // against a second start and the hold on the measurement taken.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(scan_, kMakeScan)));
    EXPECT_EQ(dev->measureHold, 1u);
    ASSERT_TRUE(ScanEnded());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Scan was read suceesfully!");
    EXPECT_EQ(Boxes()[0].caption, L"Message");
    // The end of the scan must undo what its start did: release the hold, return the state to idle
    // and unlock the button.
    EXPECT_EQ(dev->measureHold, 0u);
    EXPECT_EQ(RF10AXL_ScanState(dev.get()), RF10AXL_SCAN_IDLE);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(scan_, kMakeScan)));
    EXPECT_EQ(sim_->Get("scan_speed"), 1);

    uint32_t count = 0;
    RF10AXLScanInfo info{};
    const wchar_t* title = nullptr;
    ASSERT_EQ(RF10AXL_ScanWindowPoints(scan_, &count, &info, &title), 1);
    // One point per nanometre with both ends included: 650 - 200 + 1 = 451.
    EXPECT_EQ(count, 451u);
    EXPECT_STREQ(title, L"EX-spectrum, range: 200--650 nm, WLEM: 450 nm, speed: 3000 nm/min, sensitivity: MED");
    EXPECT_TRUE(Matches(scan_, "meters_rf10axl_scan_window"));

    // A spectrum as text through the save dialog.
    const std::wstring text = tmp_.wfile(L"spectrum.txt");
    // The answer to the save dialog is arranged first, because the dialog opens inside the
    // SendMessageW that follows.
    Choose(text);
    SendMessageW(scan_, WM_COMMAND, kExportText, 0);
    const std::string got = Bytes(tmp_.file("spectrum.txt"));
    // rfind with position 0 can match at the very start alone, so this checks how the file begins.
    ASSERT_EQ(got.rfind("# RF10AXL export scan\r\n#\r\n# Parameters:\r\n# Type: EX-scan\r\n", 0), 0u);
    EXPECT_NE(got.find("# WL_range [nm]: 200--650\r\n"), std::string::npos);
    EXPECT_NE(got.find("# Speed: 3000 nm/min\r\n# Sensitivity: MED\r\n# Limit_u: 10000\r\n# Limit_d: -1000\r\n"),
              std::string::npos);
    EXPECT_NE(got.find("Wavelength [nm]\tValue\r\n200\t"), std::string::npos);
    char peak[64];
    // Values are written with twelve decimals, so the line looked for is 350, a tab and
    // 5012.500000000000.
    std::snprintf(peak, sizeof peak, "350\t%.12f\r\n", 5012.50);
    EXPECT_NE(got.find(peak), std::string::npos) << "the excitation peak";
    size_t lines = 0;
    for (char c : got) lines += c == '\n';
    // Fourteen lines come before the data, the column titles among them, and the 451 points add
    // one line each, 465 in all.
    EXPECT_EQ(lines, 14u + 451u);

    // The graph as a metafile, through the context menu's command.
    Choose(tmp_.wfile(L"spectrum.emf"));
    SendMessageW(scan_, WM_COMMAND, 10006, 0);
    const std::string emf = Bytes(tmp_.file("spectrum.emf"));
    // An enhanced metafile begins with a header record of at least 88 bytes. Its type, 1, is
    // stored with the low byte first, and the signature " EMF" stands at offset 40. The size check
    // comes first so that these reads stay inside the string.
    ASSERT_GE(emf.size(), 88u);
    EXPECT_EQ(static_cast<unsigned char>(emf[0]), 1) << "EMR_HEADER";
    EXPECT_EQ(emf.substr(40, 4), " EMF");

    // Closing only hides it.
    SendMessageW(scan_, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(scan_));
    EXPECT_FALSE(IsWindowVisible(scan_));
}

// What the export answers: 0 for a file written, 2 for one that could not
// be, a picture as a text file.
TEST_F(Rf10axlWindowsTest, ExportAnswersWhetherTheFileWasWritten) {
    Start();
    OpenPanel();
    struct Case {
        const wchar_t* file;
        int metafile;
        int result;
    };
    // Both formats are tried with a path that can be written and with one whose folder does not
    // exist.
    const Case cases[] = {
        {L"spectrum.emf", 1, 0},
        {L"no such folder/spectrum.emf", 1, 2},
        {L"spectrum.txt", 0, 0},
        {L"no such folder/spectrum.txt", 0, 2},
    };
    for (const Case& c : cases) {
        const std::wstring path = tmp_.wfile(c.file);
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        EXPECT_EQ(RF10AXL_ScanWindowExport(scan_, path.c_str(), c.metafile), c.result);
        const std::string bytes = Bytes(std::string(path.begin(), path.end()));
        // Nothing can be read back exactly when the result is not 0, so the answer and the disk
        // have to agree.
        EXPECT_EQ(bytes.empty(), c.result != 0);
    }
    EXPECT_TRUE(Boxes().empty());
}

// A spectrum exported from the window's buttons where it cannot be written
// is told; the export as called above stays silent.
TEST_F(Rf10axlWindowsTest, AnExportThatCannotBeWrittenIsTold) {
    Start();
    OpenPanel();
    // The button press is passed as a function, so the helper decides when it happens.
    vtest::ExpectAPictureThatCannotBeSavedIsTold([&] { SendMessageW(scan_, WM_COMMAND, kExportEmf, 0); }, 0);
    vtest::ExpectATextExportThatCannotBeWrittenIsTold([&] { SendMessageW(scan_, WM_COMMAND, kExportText, 0); });
}

TEST_F(Rf10axlWindowsTest, FailedStartIsReportedAndTheWindowGivenBack) {
    Start();
    OpenPanel();
    // This setting makes the start fail. The box must then carry error 101, and the hold, the
    // state and the button must come back as they do after a good scan.
    sim_->Set("silent_enq", 1000);
    SendMessageW(scan_, WM_COMMAND, kMakeScan, 0);
    ASSERT_TRUE(ScanEnded());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Error (101) occurs during scan!");
    EXPECT_EQ(Boxes()[0].caption, L"Error message");
    EXPECT_EQ(dev->measureHold, 0u);
    EXPECT_EQ(RF10AXL_ScanState(dev.get()), RF10AXL_SCAN_IDLE);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(scan_, kMakeScan)));
    // The count starts at 1, so the 0 below proves that the call wrote it. The two null pointers
    // show that a caller may ask for the count alone.
    uint32_t count = 1;
    ASSERT_EQ(RF10AXL_ScanWindowPoints(scan_, &count, nullptr, nullptr), 1);
    EXPECT_EQ(count, 0u);
}

// A scan text that breaks the format is told as a scan that could not be
// read, not as one read, and the window keeps the scan it showed.
TEST_F(Rf10axlWindowsTest, AScanTextThatCannotBeReadIsToldAndTheEarlierScanStays) {
    Start();
    OpenPanel();
    SendMessageW(scan_, WM_COMMAND, kMakeScan, 0);
    ASSERT_TRUE(ScanEnded());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Scan was read suceesfully!");
    // Without this the next ScanEnded would see the first scan's box and return before the second
    // scan had ended.
    Boxes().clear();

    sim_->Set("short_scans", 1);
    // The different end makes the two scans distinguishable. A range of 200 to 300 would leave 650
    // nowhere in the info, so 451 points and an end of 650 show that the first scan is still held.
    SetWindowTextW(GetDlgItem(scan_, kTo), L"300");
    SendMessageW(scan_, WM_COMMAND, kMakeScan, 0);
    ASSERT_TRUE(ScanEnded());
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, L"Error (13) occurs during scan!");
    EXPECT_EQ(Boxes()[0].caption, L"Error message");
    EXPECT_EQ(dev->measureHold, 0u);
    EXPECT_EQ(RF10AXL_ScanState(dev.get()), RF10AXL_SCAN_IDLE);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(scan_, kMakeScan)));
    uint32_t count = 0;
    RF10AXLScanInfo info{};
    ASSERT_EQ(RF10AXL_ScanWindowPoints(scan_, &count, &info, nullptr), 1);
    EXPECT_EQ(count, 451u);
    EXPECT_EQ(info.to, 650u);
    // The simulator did receive 300, so the old points were not kept merely because no second scan
    // took place.
    EXPECT_EQ(sim_->Int("scan_to"), 300) << "the second scan was made";
}

TEST_F(Rf10axlWindowsTest, PanelDestroyedDuringAScanStopsIt) {
    Start();
    OpenPanel();
    dev->params[RF10AXL_SCAN_SPEED].val.u = 3;
    SendDlgItemMessageW(scan_, kSpeed, CB_SETCURSEL, 3, 0);
    SendMessageW(scan_, WM_COMMAND, kMakeScan, 0);
    // The panel is destroyed once the scan has reached the started state, so that the teardown
    // meets a scan under way and not a request still waiting.
    ASSERT_TRUE(wtest::RunUntil([&] { return RF10AXL_ScanState(dev.get()) == RF10AXL_SCAN_STARTED; }, 5000));
    DestroyWindow(panel_);
    // No messages are run between the destruction and these checks, so DestroyWindow itself must
    // take the scan window along, release the hold and bring the state to idle. No box may appear
    // either.
    EXPECT_FALSE(IsWindow(scan_));
    EXPECT_EQ(dev->measureHold, 0u);
    EXPECT_EQ(RF10AXL_ScanState(dev.get()), RF10AXL_SCAN_IDLE);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Rf10axlWindowsTest, PanelShowsTheIntensityAndItsButton) {
    Start();
    OpenPanel();
    EXPECT_NE(GetDlgItem(panel_, kScanning), nullptr);
    EXPECT_NE(GetDlgItem(panel_, RF10AXL_DATA), nullptr);
    // Fetches a reading from the simulator directly, and 0 means it succeeded, so the panel has an
    // intensity to show on the tick below.
    ASSERT_EQ(dev->ops.OpGetSignal(dev.get(), 1, 0, nullptr, nullptr, nullptr), 0);
    // The counter is compared with its value just before the tick, so it does not matter how many
    // ticks came earlier.
    const int ticks = dev->panelTicks;
    SendMessageW(panel_, WM_TIMER, 1, 0);
    EXPECT_EQ(dev->panelTicks, ticks + 1);
    EXPECT_TRUE(Matches(panel_, "meters_rf10axl_panel"));
}

}  // namespace
