// Spectrum recordings of the NVDA7000 written into a folder of the test's own
// and read back: the text file's header and its padded or cut rows, the MAT
// file's "data" matrix grown a column a spectrum (read by Octave when it is
// installed), a start that finishes the running file first, and rows fed by
// spectrum packets as they came.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvda7000.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/bytes.h"
#include "platform/core/plt_printf.h"
#include "support/test_support.h"

namespace {

// The tests drive a recording through its start, its rows and its stop, then check the bytes of
// the finished file. The stop comes before the read, or a new start that finishes the old file,
// since only then are the contents final. Text files are split here at the line feed alone, so the
// carriage return stays on each line and is part of what is compared. The last test feeds the same
// recording through the driver's packet handler instead of writing rows itself.
std::vector<std::string> Lines(const std::string& bytes) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        out.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string Narrow(const std::wstring& w) { return std::filesystem::path(w).string(); }

std::string Le32(uint32_t v) {
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// The folder ends with a slash because the file name is appended to it as it stands. TearDown
// stops the recording before the temporary folder goes away; it also runs after a test that has
// stopped it already or never started one.
class NvdaRecord : public ::testing::Test {
protected:
    void SetUp() override {
        folder = tmp.wfile(L"") + L"/";
        ADET_SetRecordFolder(folder.c_str());
    }
    void TearDown() override {
        NVDA_StopRecord(&rec);
        ADET_SetRecordFolder(nullptr);
    }
    std::string Bytes(const NvdaRecording& r) { return vtest::ReadFileBytes(Narrow(r.fileName)); }

    vtest::TempDir tmp;
    std::wstring folder;
    NvdaRecording rec{};
};

TEST_F(NvdaRecord, TextRowsArePaddedOrCut) {
    ASSERT_EQ(NVDA_StartRecord(&rec, 0, 3, 2.5, 200, 202), 0);
    const SYSTEMTIME& t = rec.startTime;
    wchar_t name[64];
    // The expected name is built from the recording's own start time, so a second that ticks over
    // during the test cannot make the two differ.
    PLT_snwprintf(name, 64, L"NVDA7000_%04d%02d%02d_%02d%02d%02d.csv", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    EXPECT_EQ(std::wstring(rec.fileName), folder + name);
    const std::vector<double> two = {1.5, -2}, four = {1, 2, 3, 4};
    EXPECT_EQ(NVDA_WriteRecordRow(&rec, 2, two.data()), 1);
    EXPECT_EQ(NVDA_WriteRecordRow(&rec, 4, four.data()), 1);
    // A null row is refused with 0 and adds no line: the eight lines are six of header and the two
    // rows, numbered 0 and 1.
    EXPECT_EQ(NVDA_WriteRecordRow(&rec, 4, nullptr), 0);
    NVDA_StopRecord(&rec);
    EXPECT_EQ(rec.active, 0u);
    const std::string bytes = Bytes(rec);
    const auto lines = Lines(bytes);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0].substr(0, 7), "#Date: ");
    EXPECT_EQ(lines[1], "#Channels: 3\r");
    EXPECT_EQ(lines[2], "#Rate: 2.500000\r");
    EXPECT_EQ(lines[3], "#From: 200.000000\r");
    EXPECT_EQ(lines[5], "#Index;Ch001;Ch002;Ch003\r");
    EXPECT_EQ(lines[6], "0;1.500000;-2.000000;0.000000\r");
    EXPECT_EQ(lines[7], "1;1.000000;2.000000;3.000000\r");
}

TEST_F(NvdaRecord, MatMatrixGrowsAColumnASpectrumAndOctaveReadsIt) {
    ASSERT_EQ(NVDA_StartRecord(&rec, 1, 630, 5, 190, 819), 0);
    EXPECT_EQ(std::wstring(rec.fileName).substr(std::wstring(rec.fileName).size() - 4), L".mat");
    std::vector<double> v(630);
    for (int r = 0; r < 250; ++r) {
        // Each value tells its place: Octave counts from 1, so data(3, 2) is i = 2 in r = 1, or
        // 1.002. The last spectrum has only 600 values, so data(630, 250) is padding, 0.
        for (int i = 0; i < 630; ++i) v[i] = r + i / 1000.0;
        ASSERT_EQ(NVDA_WriteRecordRow(&rec, r == 249 ? 600 : 630, v.data()), 1);
    }
    NVDA_StopRecord(&rec);
    const std::string b = Bytes(rec);
    ASSERT_EQ(b.size() % 8, 0u);
    EXPECT_EQ(b.substr(0, 19), "MATLAB 5.0 MAT-file");
    EXPECT_NE(b.substr(0, 116).find("VELTAR"), std::string::npos);
    EXPECT_EQ(b.substr(126, 2), "IM");
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    // Past the 128-byte header comes the first element, an 8-byte tag with its length at offset
    // 132, then its contents; stepping over them leads to the data matrix. Its row and column
    // counts lie 24 and 28 bytes after its own tag, and its length must reach exactly to the end
    // of the file.
    const size_t data = 128 + 8 + LoadLE32(p + 132);
    ASSERT_LT(data + 48, b.size());
    EXPECT_EQ(LoadLE32(p + data + 8 + 24), 630u);
    EXPECT_EQ(LoadLE32(p + data + 8 + 28), 250u);
    EXPECT_EQ(data + 8 + LoadLE32(p + data + 4), b.size());
    EXPECT_DOUBLE_EQ(LoadLEF64(p + b.size() - 8), 0.0);  // the short last spectrum is padded
    if (std::system("command -v octave >/dev/null 2>&1") != 0) GTEST_SKIP() << "Octave is not installed";
    const std::string out = tmp.file("octave.txt");
    const std::string cmd = "octave --no-gui --no-window-system -q --eval \"s = load('" + Narrow(rec.fileName) +
                            "'); printf('%d %d %d %g %g %g %g\\n', size(s.data), s.info.channels, s.info.rate, "
                            "s.info.from, s.data(3, 2), s.data(630, 250));\" > " + out + " 2> " + out + ".err";
    // The exit status is not looked at: a failed run shows as a mismatch of the output below,
    // which then prints what Octave wrote to its error file.
    std::system(cmd.c_str());
    EXPECT_EQ(vtest::ReadFileBytes(out), "630 250 630 5 190 1.002 0\n") << vtest::ReadFileBytes(out + ".err");
}

TEST_F(NvdaRecord, StartingAgainFinishesTheRunningFile) {
    ASSERT_EQ(NVDA_StartRecord(&rec, 1, 4, 1, 200, 203), 0);
    const std::wstring first = rec.fileName;
    const double v[4] = {1, 2, 3, 4};
    NVDA_WriteRecordRow(&rec, 4, v);
    NVDA_WriteRecordRow(&rec, 4, v);
    // The next file may carry the same second in its name: keep the first.
    std::filesystem::rename(Narrow(first), Narrow(first) + ".kept");
    // The second start writes the final header of the first file, which is still open and so is
    // reached under its new name. The header then counts 2 columns, while the row count of the new
    // recording begins at 0.
    ASSERT_EQ(NVDA_StartRecord(&rec, 0, 4, 1, 200, 203), 0);
    const std::string b = vtest::ReadFileBytes(Narrow(first) + ".kept");
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    ASSERT_GT(b.size(), 136u);
    const size_t data = 128 + 8 + LoadLE32(p + 132);
    ASSERT_LT(data + 40, b.size());
    EXPECT_EQ(LoadLE32(p + data + 8 + 28), 2u);  // its final header
    EXPECT_EQ(rec.active, 1u);
    EXPECT_EQ(rec.rows, 0u);
}

TEST_F(NvdaRecord, FileThatCannotBeCreatedRecordsNothing) {
    ADET_SetRecordFolder(L"/nonexistent-folder/");
    EXPECT_EQ(NVDA_StartRecord(&rec, 0, 4, 10.0, 0, 3), 2);
    EXPECT_EQ(rec.active, 0u);
    const double v = 1;
    EXPECT_EQ(NVDA_WriteRecordRow(&rec, 1, &v), 0);
    EXPECT_EQ(NVDA_StopRecord(nullptr), 6);
}

TEST_F(NvdaRecord, SpectrumPacketsAreRecordedAsTheyCame) {
    DeviceContext* dev = DEV_Create(NVDA_Create);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(NVDA_PrepareRecording(dev), 0);
    NvdaRecording* r = NVDA_Recording(dev);
    // Builds 16 bytes of header and then the values, with 500 and 500 + n - 1 as the limits, so
    // 501 for two values. The values are passed as bit patterns so that the NaN reaches the driver
    // unchanged.
    auto packet = [](uint32_t counter, uint8_t type, std::vector<uint32_t> bits) {
        std::string d = Le32(counter) + std::string("\x64\x00", 2) + std::string{char(type), 0} +
                        Le32(std::bit_cast<uint32_t>(500.0f)) +
                        Le32(std::bit_cast<uint32_t>(500.0f + float(bits.size()) - 1));
        for (uint32_t b : bits) d += Le32(b);
        return d;
    };
    // Not recording: the thread's word that it met a spectrum.
    std::string pk = packet(0, 4, {std::bit_cast<uint32_t>(1500.0f), 0x7FC00123u});
    ASSERT_EQ(NVDA_OnSpectrumPacket(dev, reinterpret_cast<const uint8_t*>(pk.data()), uint32_t(pk.size()), 10), 0);
    EXPECT_EQ(WaitForSingleObject(r->stoppedEvent, 0), WAIT_OBJECT_0);
    ASSERT_EQ(NVDA_StartRecord(r, 0, 2, 10, 500, 501), 0);
    EXPECT_NE(WaitForSingleObject(r->stoppedEvent, 0), WAIT_OBJECT_0);
    pk = packet(1, 4, {std::bit_cast<uint32_t>(1500.0f), 0x7FC00123u});
    ASSERT_EQ(NVDA_OnSpectrumPacket(dev, reinterpret_cast<const uint8_t*>(pk.data()), uint32_t(pk.size()), 20), 0);
    EXPECT_DOUBLE_EQ(NVDA_State(dev)->specY[0], 1.5);  // scaled for the display only
    EXPECT_EQ(r->rows, 1u);
    {
        // At a scale of 0.01 the wait of 3 s takes about 30 ms. The inner block ends the scaling
        // right after the stop.
        drvtest::TimeScale fast(0.01);  // no acknowledgement comes: the stop does not wait 3 s
        NVDA_StopRecord(r);
    }
    const auto lines = Lines(vtest::ReadFileBytes(Narrow(r->fileName)));
    // Six lines of header and one row: the packet that came before the start is not in the file.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[6].substr(0, 14), "0;1500.000000;");
    EXPECT_NE(lines[6].find("nan"), std::string::npos);
    // Ending the recording clears the event handle; r points into the device's state, so it is
    // checked before the device is freed.
    NVDA_EndRecording(dev);
    EXPECT_EQ(r->recordingEvent, nullptr);
    DEV_Free(dev);
}

}  // namespace
