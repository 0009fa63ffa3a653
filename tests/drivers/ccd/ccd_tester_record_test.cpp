// The CCD testers' record files and scan exports without a device: a MAT
// recording stopped before any scan, a file that cannot be made, a second
// start that finishes the first file, and the two-column exports of both
// fixtures and of the VRELM-CCD spectrum, byte for byte with their CR LF
// lines and '.' decimals whatever the numeric locale.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ccd_tester_test_util.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "foundation/bytes.h"
#include "drivers/kit/driver_fixture.h"
#include "support/test_support.h"

namespace {

// The record folder is set outside the recording, so TearDown has to put it back or later tests
// would inherit a deleted folder. The recording is released first, while the temporary folder
// still exists.
class CcdTesterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The slash is needed because file names are appended to the folder as they are.
        folder = tmp.wfile(L"") + L"/";
        CCDT_SetRecordFolder(folder.c_str());
        ASSERT_EQ(CCDT_RecPrepare(&rec), 0);
    }
    void TearDown() override {
        CCDT_RecRelease(&rec);
        CCDT_SetRecordFolder(nullptr);
    }
    std::string Bytes(const std::wstring& name) { return vtest::ReadFileBytes(ccdtester::Narrow(name)); }

    vtest::TempDir tmp;
    std::wstring folder;
    CcdTesterRecording rec{};
};

TEST_F(CcdTesterFiles, MatStoppedBeforeAnyScanHoldsAnEmptyMatrix) {
    // Nothing here plays the receive thread, so the stop waits out its full time; the scale keeps
    // that wait short.
    const drvtest::TimeScale fast(0.01);
    ASSERT_EQ(CCDT_RecStart(&rec, kOrvkRecordKind, 1, 512, ORVK_RECORD_RATE, 0, 511), 0);
    const std::wstring name = rec.fileName;
    EXPECT_EQ(name.substr(name.size() - 4), L".mat");
    EXPECT_EQ(CCDT_RecStop(&rec), 0) << "no thread acknowledges: the wait ends and the file is closed";
    const std::string b = Bytes(name);
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    ASSERT_GT(b.size(), 136u);
    // A MAT file has a 128-byte header, then elements with an 8-byte tag whose second word, here
    // at 132, is the data size. Skipping the first element leads to the second, the matrix. Behind
    // its tag, 16 bytes of array flags and an 8-byte tag come before the dimensions, at 24 and 28:
    // 512 rows and no columns.
    const size_t data = 128 + 8 + LoadLE32(p + 132);
    ASSERT_LT(data + 40, b.size());
    EXPECT_EQ(LoadLE32(p + data + 8 + 24), 512u);
    EXPECT_EQ(LoadLE32(p + data + 8 + 28), 0u);
    EXPECT_NE(b.find("siglevel"), std::string::npos);
}

// After the failed start the recording stays inactive, so a scan that arrives anyway is ignored
// with 0.
TEST_F(CcdTesterFiles, AFileThatCannotBeMadeRecordsNothing) {
    CCDT_SetRecordFolder(L"/nonexistent-folder/");
    EXPECT_EQ(CCDT_RecStart(&rec, kDunokRecordKind, 0, 4, 10, 0, 3), 2);
    EXPECT_EQ(rec.active, 0u);
    const double v[4] = {1, 2, 3, 4};
    EXPECT_EQ(CCDT_RecOnScan(&rec, kDunokRecordKind, 4, 0, v), 0);
}

// The test plays the receive thread itself. Channels 0 to 1 are recorded, so the third value, 7,
// is left out of the row.
TEST_F(CcdTesterFiles, RowsWaitForTheRunEventAndAStopIsAcknowledged) {
    ASSERT_EQ(CCDT_RecStart(&rec, kDunokRecordKind, 0, 2, 10, 0, 1), 0);
    const double v[3] = {1.5, -2, 7};
    EXPECT_EQ(CCDT_RecOnScan(&rec, kDunokRecordKind, 3, 0, v), 1);
    // Clearing the run event asks for the stop; the next scan writes nothing and sets the stopped
    // event in answer.
    ResetEvent(rec.runEvent);
    EXPECT_EQ(CCDT_RecOnScan(&rec, kDunokRecordKind, 3, 1, v), 0) << "no row once the run event is cleared";
    EXPECT_EQ(WaitForSingleObject(rec.stoppedEvent, 0), WAIT_OBJECT_0) << "the thread's word";
    const std::wstring name = rec.fileName;
    CCDT_RecStop(&rec);
    const auto lines = ccdtester::Lines(Bytes(name));
    // Five lines come before the column names, and the one row follows them. The CR stays because
    // the text is split at LF only.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], "#Index;Ch001;Ch002\r");
    EXPECT_EQ(lines[6], "0;1.500000;-2.000000\r");
}

TEST_F(CcdTesterFiles, ScanExportsReadTheSameInEveryLocale) {
    const double x[2] = {0, 1}, y[2] = {1234, 1250.5};
    const std::wstring plain = folder + L"plain.txt", scaled = folder + L"scaled.txt", ccd = folder + L"ccd.txt";
    const uint8_t flags[2] = {0, 0};
    bool german = false;
    {
        const vtest::ProcessNumericLocale comma("de_DE.UTF-8");
        german = comma.ok();
        ASSERT_EQ(CCDT_ExportScan(plain.c_str(), 2, x, y, nullptr, nullptr), 0);
        // Scale and offset are passed by pointer: given, they add two lines above the heading;
        // null leaves these out. The points themselves are not scaled.
        const double s = 1.315, o = 190;
        ASSERT_EQ(CCDT_ExportScan(scaled.c_str(), 2, x, y, &s, &o), 0);
        ASSERT_EQ(VRELMCCD_ExportScanText(ccd.c_str(), 2, x, y, flags, 2), 0);
    }
    EXPECT_EQ(Bytes(plain), "Index\tSignal\r\n0\t1234.00\r\n1\t1250.50\r\n");
    EXPECT_EQ(Bytes(scaled), "#X-scale: 1.315\r\n#X-offset: 190\r\nIndex\tSignal\r\n0\t1234.00\r\n1\t1250.50\r\n");
    EXPECT_EQ(Bytes(ccd), "Wavelength [nm]\tAbsorbance [mV]\terror\r\n0\t1234.000000000000\t0\r\n"
                          "1\t1250.500000000000\t0\r\n");
    EXPECT_EQ(CCDT_ExportScan(L"/nonexistent-folder/x.txt", 2, x, y, nullptr, nullptr), 2);
    EXPECT_EQ(VRELMCCD_ExportScanText(L"/nonexistent-folder/x.txt", 2, x, y, flags, 2), 2);
    // The skip comes last so that the files are compared even without the locale; it only reports
    // that the comma was not put to the test.
    if (!german) GTEST_SKIP() << "no German locale to write under";
}

}  // namespace
