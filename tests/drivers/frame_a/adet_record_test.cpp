// Scan recordings of the frame-A detectors written into a folder of the
// test's own and read back: the CSV rows and their time column, the ASC
// header with its shifted range and patched scan count, the MAT file's data
// matrix grown a column a scan, the scan export, and a recording fed by
// spectrum packets.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvdc7000.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/mat_stream.h"
#include "support/test_support.h"
#include "testdrivers/recording_window.h"

namespace {

// Two bytes, low byte first, as the spectrum packet below needs them.
std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// Splits at line feeds and drops one carriage return before each. A closing line feed adds no
// empty line, so the size is the number of rows written.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = end + 1;
    }
    return out;
}

// Each test gets its own folder and a zeroed recording. The record folder is a setting of the
// library, not of the recording, so TearDown closes the file first and then resets the folder,
// before the temporary directory goes.
class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends in a slash because file names are appended to it directly.
        folder = tmp.wfile(L"") + L"/";
        ADET_SetRecordFolder(folder.c_str());
        rec.driverId = L"NVDC7000";
    }
    void TearDown() override {
        // Also runs after a failed assertion or when the test has already stopped the recording; a
        // second stop does no harm.
        ADET_StopRecording(&rec);
        ADET_SetRecordFolder(nullptr);
    }
    // Reads the file under the name the recording gave it. Stop the recording first, so that
    // everything is written out.
    std::string Bytes() { return vtest::ReadFileBytes(std::filesystem::path(rec.fileName).string()); }
    // Each value tells its channel: 1.5 * i is exact in binary, so index 99 must read as 148.5.
    std::vector<double> Ramp(size_t n) {
        std::vector<double> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = 1.5 * static_cast<double>(i);
        return v;
    }

    vtest::TempDir tmp;
    std::wstring folder;
    ScanRecording rec{};
};

TEST_F(Recording, CsvRowsFillMissingValuesAndCountMinutes) {
    // Format 1 is CSV, 2 is ASC and 3 is MAT in these tests; then come the channel count, the rate
    // and the first and last channel.
    ASSERT_EQ(ADET_StartRecording(&rec, 1, 128, 10.0, 0, 127, L"NVDC7000-A", L"DC000777"), 0);
    EXPECT_EQ(rec.active, 1);
    const std::wstring name = std::filesystem::path(rec.fileName).filename().wstring();
    EXPECT_EQ(name.rfind(L"NVDC7000_rec_sample_0-127_DC000777_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), L".csv");
    const std::vector<double> v = Ramp(100);
    // Moves the start back 90000 ms, so the time column should read 1.5 minutes without any
    // waiting.
    rec.startMs = CLK_NowMs() - 90000;
    EXPECT_EQ(ADET_WriteRecordScan(&rec, 100, 0, v.data()), 1);
    EXPECT_EQ(ADET_StopRecording(&rec), 0);
    EXPECT_EQ(ADET_WriteRecordScan(&rec, 100, 0, v.data()), 0);  // closed
    const auto lines = Lines(Bytes());
    // Six header lines and one scan.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0].rfind("#Date: ", 0), 0u);
    EXPECT_EQ(lines[1], "#Channels: 128");
    EXPECT_EQ(lines[2], "#Rate: 10.00");
    EXPECT_EQ(lines[3], "#From: 0");
    EXPECT_EQ(lines[4], "#To: 127");
    EXPECT_EQ(lines[5].substr(0, 20), "#Time[min];Ch001;Ch0");
    EXPECT_EQ(lines[5].substr(lines[5].size() - 6), ";Ch128");
    const std::string& row = lines[6];
    // 90 s before the row, plus the time the test itself took to get there.
    const size_t cut = row.find(';');
    ASSERT_NE(cut, std::string::npos);
    // Fixes a decimal point after one digit, whatever separator the locale would use.
    EXPECT_EQ(row.substr(1, 1), ".");
    // The tolerance of 0.001 minutes allows 60 ms between setting the start and writing the row.
    EXPECT_NEAR(std::stod(row.substr(0, cut)), 1.5, 0.001);
    EXPECT_EQ(row.substr(cut, 4), ";0;1");
    // The scan has 100 values for 128 channels, so the last 28 columns are filled with 0.
    std::string zeros;
    for (int i = 0; i < 28; ++i) zeros += ";0";
    EXPECT_EQ(row.substr(row.size() - zeros.size()), zeros);
    EXPECT_NE(row.find(";148.5;0"), std::string::npos);
    // Text mode: CR LF line ends.
    EXPECT_NE(Bytes().find("#Channels: 128\r\n"), std::string::npos);
}

TEST_F(Recording, AscShiftsItsRangeAndPatchesTheScanCount) {
    // The range 1010 to 1200 is written as 0 to 190, which makes 191 points with both ends
    // counted.
    ASSERT_EQ(ADET_StartRecording(&rec, 2, 191, 10.0, 1010, 1200, nullptr, nullptr), 0);
    const std::wstring name = std::filesystem::path(rec.fileName).filename().wstring();
    EXPECT_NE(name.find(L"_0-190_NVDC7000_"), std::wstring::npos) << name;  // serial: the model, the id
    const std::vector<double> v = Ramp(191);
    for (int i = 0; i < 5; ++i) ADET_WriteRecordScan(&rec, 191, 0, v.data());
    ADET_StopRecording(&rec);
    ADET_StopRecording(&rec);  // twice is harmless
    const auto lines = Lines(Bytes());
    ASSERT_EQ(lines.size(), 14u + 5u);
    EXPECT_EQ(lines[0], "Version:\t3");
    EXPECT_EQ(lines[3], "Method:\t TestMethod1");
    // The count isn't known until the recording stops. The blanks pad it to eight characters, so a
    // longer number can take its place without moving the lines behind it.
    EXPECT_EQ(lines[7], "Number of Points:\t5       ");
    EXPECT_EQ(lines[8], "Wavelength Start (nm):\t0");
    EXPECT_EQ(lines[9], "Wavelength End (nm):\t190");
    EXPECT_EQ(lines[10], "Wavelength Step (nm):\t1.000000");
    EXPECT_EQ(lines[11], "Points per Spectrum:\t191");
    // Tab-separated with three decimals, and no time column: the row starts with channel 0.
    EXPECT_EQ(lines[14].substr(0, 16), "0.000\t1.500\t3.00");
}

TEST_F(Recording, AscCountPatchedAfterNoScan) {
    ASSERT_EQ(ADET_StartRecording(&rec, 2, 4, 10.0, 0, 3, nullptr, nullptr), 0);
    ADET_StopRecording(&rec);
    // With no scan written the count must still be a proper 0.
    EXPECT_EQ(Lines(Bytes())[7], "Number of Points:\t0       ");
}

TEST_F(Recording, MatDataGrowsAColumnAScan) {
    ASSERT_EQ(ADET_StartRecording(&rec, 3, 256, 10.0, 0, 255, nullptr, L"SN1"), 0);
    const std::vector<double> v = Ramp(256);
    for (int i = 0; i < 3; ++i) ADET_WriteRecordScan(&rec, 256, 0, v.data());
    ADET_StopRecording(&rec);
    const std::string b = Bytes();
    ASSERT_GT(b.size(), 128u);
    EXPECT_EQ(b.substr(0, 19), "MATLAB 5.0 MAT-file");
    // The MAT header is 128 bytes, and its last two read "IM" in a little-endian file.
    EXPECT_EQ(b.substr(126, 2), "IM");
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    // The "info" struct, then the data matrix.
    ASSERT_EQ(LoadLE32(p + 128), 14u);
    const size_t data = 128 + 8 + LoadLE32(p + 132);
    ASSERT_LT(data + 48, b.size());
    ASSERT_EQ(LoadLE32(p + data), 14u);
    // The matrix must end exactly where the file ends, which shows that its length was brought up
    // to date as scans were added.
    EXPECT_EQ(data + 8 + LoadLE32(p + data + 4), b.size());
    EXPECT_EQ(LoadLE32(p + data + 8 + 8), 6u);  // double class
    // Behind the tag come 16 bytes of array flags and the 8-byte tag of the dimensions, so rows
    // are at 24 and columns at 28: 256 channels by 3 scans.
    EXPECT_EQ(LoadLE32(p + data + 8 + 24), 256u);
    EXPECT_EQ(LoadLE32(p + data + 8 + 28), 3u);
    EXPECT_EQ(b.substr(data + 8 + 36, 4), "data");
    // Type 9 is double, and the byte count must have grown with the scans: 256 * 3 * 8 = 6144.
    EXPECT_EQ(LoadLE32(p + data + 8 + 40), 9u);
    EXPECT_EQ(LoadLE32(p + data + 8 + 44), 256u * 3u * 8u);
    // The same elements as the program's own MAT writer makes them.
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const int32_t channels = 256;
    const double rate = 10, from = 0, to = 255;
    const MatArrayDesc fields[4] = {{MAT_TC_INT32, "channels", 1, 1, &channels},
                                    {MAT_TC_DOUBLE, "rate", 1, 1, &rate},
                                    {MAT_TC_DOUBLE, "from", 1, 1, &from},
                                    {MAT_TC_DOUBLE, "to", 1, 1, &to}};
    ASSERT_EQ(MAT_WriteStruct(f, "info", 4, fields), 0);
    // Null for the values leaves the matrix header without its data, so the comparison below
    // covers the info struct and that header, not the samples.
    ASSERT_EQ(MAT_WriteDoubleArray(f, "data", 256, 3, nullptr), 0);
    std::string want(static_cast<size_t>(ftell(f)), '\0');
    rewind(f);
    ASSERT_EQ(fread(want.data(), 1, want.size(), f), want.size());
    fclose(f);
    EXPECT_EQ(b.substr(128, want.size()), want);
    // The last column's last value.
    EXPECT_DOUBLE_EQ(LoadLEF64(p + b.size() - 8), 1.5 * 255);
}

TEST_F(Recording, FileThatCannotBeOpenedRecordsNothing) {
    ADET_SetRecordFolder(L"/nonexistent-folder/");
    // A failed open returns 2 and leaves the recording inactive, so later scans are ignored
    // instead of reaching a file that isn't there.
    EXPECT_EQ(ADET_StartRecording(&rec, 1, 4, 10.0, 0, 3, nullptr, nullptr), 2);
    EXPECT_EQ(rec.active, 0);
    EXPECT_EQ(ADET_WriteRecordScan(&rec, 1, 0, std::vector<double>{1.0}.data()), 0);
}

TEST_F(Recording, ExportWritesTheScanAsText) {
    const std::wstring file = folder + L"scan.txt";
    const std::vector<double> v = {5, 6.4, 7.6};
    ASSERT_EQ(ADET_ExportScan(file.c_str(), 3, v.data()), 0);
    const auto lines = Lines(vtest::ReadFileBytes(std::filesystem::path(file).string()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Index\tCCD signal");
    // Values are rounded to whole numbers, 6.4 to 6 and 7.6 to 8, and the index counts from 0.
    EXPECT_EQ(lines[2], "1\t6");
    EXPECT_EQ(lines[3], "2\t8");
    EXPECT_EQ(ADET_ExportScan(L"/nonexistent-folder/x.txt", 3, v.data()), 2);
}

TEST_F(Recording, SpectrumPacketsFeedTheDevicesRecording) {
    DeviceContext* dev = DEV_Create(NVDC_Create);
    ASSERT_NE(dev, nullptr);
    AdetState* s = ADET_State(dev);
    s->recording.driverId = L"NVDC7000";
    // "none": nothing starts, no file.
    dev->params[ADET_RECORD_FORMAT].val.u = 0;
    EXPECT_EQ(ADET_RecordScanRange(dev), 1);
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(folder)));
    dev->params[ADET_RECORD_FORMAT].val.u = 1;
    // Channels 10 to 13, the same four that the packet below carries.
    dev->params[ADET_SCAN_RANGE].val.u = DPK_RANGE_MAKE(10, 13);
    // Both events are manual-reset and start unset, so a signal stays visible until the test looks
    // at it.
    s->recording.onEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->recording.idleEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_EQ(ADET_RecordScanRange(dev), 0);
    EXPECT_EQ(ADET_RecordScanRange(dev), 1);  // one is open
    s->scanActive = 1;
    // The third and fourth words are the first channel, 10, and the count, 4. Twelve bytes of
    // header come before the values 0, 7, 14 and 21.
    std::string pkt = Le16(0) + Le16(50) + Le16(10) + Le16(4) + std::string(4, '\0');
    for (unsigned k = 0; k < 4; ++k) pkt += Le16(7 * k);
    const auto* d = reinterpret_cast<const uint8_t*>(pkt.data());
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, ADET_PKT_SPECTRUM, static_cast<uint16_t>(pkt.size()), d, 0), 0);
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, ADET_PKT_SPECTRUM, static_cast<uint16_t>(pkt.size()), d, 50), 0);
    EXPECT_EQ(s->recording.written, 2u);
    // A full file: the scan window is asked to stop and start the recording.
    std::vector<LPARAM> asked;
    // Notes each request and leaves the message unhandled, so the recording isn't really restarted
    // and stays open for the checks that follow.
    testkit::MessageWindow window{[&](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == SCANWM_RECORD) asked.push_back(l);
        return std::nullopt;
    }};
    s->scanWindow = window.hwnd();
    // Sets the counter just below the limit instead of sending that many packets; the next scan
    // makes it 100000.
    s->recording.written = 99999;
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, ADET_PKT_SPECTRUM, static_cast<uint16_t>(pkt.size()), d, 60), 0);
    testkit::MessageWindow::PumpUntil([&] { return asked.size() >= 2; }, 1000);
    // Stop (0) must be asked before start (1), or the old file would still be open when the new
    // one begins.
    EXPECT_EQ(asked, (std::vector<LPARAM>{0, 1}));
    s->scanWindow = nullptr;
    // Keeps the name, since the file is read after the recording has stopped.
    const std::wstring name = s->recording.fileName;
    EXPECT_EQ(ADET_StopScanRecording(dev), 0);
    EXPECT_EQ(s->recording.format, 1);  // kept
    // While nothing records, a packet marks the recording idle.
    EXPECT_EQ(ADET_DispatchPacket(dev, 0, ADET_PKT_SPECTRUM, static_cast<uint16_t>(pkt.size()), d, 100), 0);
    // A timeout of 0 just polls: the event must be set by the time the packet call returns.
    EXPECT_EQ(WaitForSingleObject(s->recording.idleEvent, 0), WAIT_OBJECT_0);
    const auto lines = Lines(vtest::ReadFileBytes(std::filesystem::path(name).string()));
    // The file holds the three scans really sent, whatever the counter was set to.
    ASSERT_EQ(lines.size(), 9u);  // the header's six lines and three scans
    EXPECT_EQ(lines[8].substr(lines[8].find(';')), ";0;7;14;21");
    // The test created these events, so it closes them itself, once no more packets will be
    // dispatched.
    CloseHandle(s->recording.onEvent);
    CloseHandle(s->recording.idleEvent);
    DEV_Free(dev);
}

}  // namespace
