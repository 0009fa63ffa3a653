// The MOLA spectrum recordings: the CSV, ASC and MAT layouts as bytes on
// disk (CR LF text, the row count patched in place), the MAT file read back
// by Octave when it is installed, and rows written on another thread in the
// numbers of the thread that started the recording.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_log.h"
#include "devices/device_messages.h"
#include "drivers/ccd/mola_record.h"
#include "support/test_support.h"

namespace {

// Runs recordings in the CSV, ASC and MAT formats through start, row writes and stop, and checks
// the files they leave in a temporary folder. The fixture sets the log folder and the sample id
// first, because MOLA_RecStart builds the file name from them. The tests share one recording, rec,
// which keeps its file name after the stop so that Bytes can still find the file. Contents are
// compared only once the recording has ended.
class MolaRecord : public ::testing::Test {
protected:
    void SetUp() override {
        DEV_SetLogDir(dir.wpath().c_str());
        DEV_SetSampleId(L"S1");
    }
    void TearDown() override {
        // Also runs after a test has stopped the recording itself or never got it started, so
        // stopping an inactive one has to be harmless. It comes before dir is destroyed.
        MOLA_RecStop(&rec);
        DEV_SetSampleId(L"");
    }
    std::string Bytes() const { return vtest::ReadFileBytes(Narrow(rec.fileName)); }
    static std::string Narrow(const wchar_t* w) {
        std::string s;
        // Keeps one char per wide character, which holds only for plain ASCII paths.
        for (; *w; ++w) s += char(*w);
        return s;
    }
    vtest::TempDir dir;
    MolaRecording rec{};
};

TEST_F(MolaRecord, CsvRowsFillMissingChannelsWithZeros) {
    // Both ends of the range count: 400 - 190 + 1 = 211 channels.
    ASSERT_EQ(MOLA_RecStart(&rec, 1, 211, 2.5, 190, 400, L"MOLA18DAD400-S", L"0012345"), 0);
    const std::string name = Narrow(rec.fileName);
    EXPECT_NE(name.find(dir.path() + "/pda_S1_190-400_0012345_"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".csv");
    std::vector<double> values(200, 1.5);
    values[0] = -0.25;
    EXPECT_EQ(MOLA_RecWriteRow(&rec, 200, values.data()), 1);
    EXPECT_EQ(MOLA_RecStop(&rec), 0);
    EXPECT_EQ(MOLA_RecWriteRow(&rec, 200, values.data()), 0);  // stopped
    const std::string text = Bytes();
    EXPECT_EQ(text.rfind("#Date: ", 0), 0u);
    EXPECT_NE(text.find("\r\n#Channels: 211\r\n#Rate: 2.50\r\n#From: 190\r\n#To: 400\r\n#Time[min];Ch001;Ch002"),
              std::string::npos);
    EXPECT_NE(text.find(";Ch211\r\n"), std::string::npos);
    const size_t row = text.find(";-0.25;1.5;");
    ASSERT_NE(row, std::string::npos);
    std::string zeros;
    // 200 of the 211 channels get a value, so the row must end in 11 filled zeros.
    for (int i = 0; i < 11; ++i) zeros += ";0";
    EXPECT_EQ(text.substr(text.size() - zeros.size() - 2), zeros + "\r\n");
    // Minutes since the start, five decimals.
    const std::string minutes = text.substr(text.rfind('\n', row) + 1, 8);
    // The last two decimals are left open because they depend on the elapsed time; 0.000 in front
    // allows about 60 ms between start and row.
    EXPECT_EQ(minutes.substr(0, 5), "0.000");
    EXPECT_EQ(minutes[7], ';');
    EXPECT_EQ(rec.format, 1);  // kept after the stop
}

TEST_F(MolaRecord, AscCountIsPatchedInPlace) {
    for (int rows : {0, 1, 3}) {
        SCOPED_TRACE(rows);
        ASSERT_EQ(MOLA_RecStart(&rec, 2, 301, 1, 1100, 1400, nullptr, nullptr), 0);
        // The range was given as 1100 to 1400, yet this format keeps it counted from zero; the
        // file name and the header follow the shifted values.
        EXPECT_EQ(rec.from, 0);
        EXPECT_EQ(rec.to, 300);
        EXPECT_NE(Narrow(rec.fileName).find("pda_S1_0-300_moladad_"), std::string::npos);
        const double values[2] = {1.25, -2};
        for (int i = 0; i < rows; ++i) MOLA_RecWriteRow(&rec, 2, values);
        MOLA_RecStop(&rec);
        const std::string text = Bytes();
        char count[96];
        // The count is padded to eight characters, so a larger number can overwrite the first
        // without moving the bytes behind it.
        std::snprintf(count, sizeof count, "Number of Points:\t%-8u\r\nWavelength Start (nm):\t0\r\n", unsigned(rows));
        EXPECT_NE(text.find(count), std::string::npos);
        EXPECT_NE(text.find("Wavelength End (nm):\t300\r\nWavelength Step (nm):\t1.000000\r\nPoints per Spectrum:\t301\r\n"
                            "Absorbance Units:\tmV\r\nAbsorbance Multiplier:\t1.000000\r\n"),
                  std::string::npos);
        if (rows) {
            EXPECT_NE(text.find("1.250\t-2.000\t0.000\t"), std::string::npos);
        }
        std::filesystem::remove(Narrow(rec.fileName));
    }
}

TEST_F(MolaRecord, MatDataGrowsAColumnASpectrumAndOctaveReadsIt) {
    ASSERT_EQ(MOLA_RecStart(&rec, 1, 4, 1, 200, 203, L"M", L"SN"), 0);
    // Copied now, since the next start puts the name of the MAT file into rec.
    const std::string csv = Narrow(rec.fileName);
    // Starting again stops the one that runs.
    ASSERT_EQ(MOLA_RecStart(&rec, 3, 4, 2.5, 200, 203, L"M", L"SN"), 0);
    EXPECT_NE(vtest::ReadFileBytes(csv).find("#Time[min];Ch001;Ch002;Ch003;Ch004\r\n"), std::string::npos);
    for (int r = 0; r < 5; ++r) {
        // Three values for four channels: the fourth row of the matrix has to be filled with
        // zeros.
        const double values[3] = {double(r), r + 0.5, -1.0 * r};
        EXPECT_EQ(MOLA_RecWriteRow(&rec, 3, values), 1);
    }
    MOLA_RecStop(&rec);
    const std::string mat = Narrow(rec.fileName);
    const std::string bytes = Bytes();
    // A header of 128 bytes, then 5 spectra of 4 channels as 8-byte doubles, 160 bytes, is the
    // least the file can hold.
    ASSERT_GT(bytes.size(), 128u + 5 * 4 * 8);
    EXPECT_EQ(bytes.substr(126, 2), "IM");  // little-endian marker
    if (std::system("command -v octave >/dev/null 2>&1") != 0) GTEST_SKIP() << "Octave is not installed";
    const std::string out = dir.file("octave.txt");
    const std::string cmd = "octave --no-gui --no-window-system -q --eval \"s = load('" + mat +
                            "'); printf('%d %d %d %g %g %g %g %g\\n', size(s.data), s.info.channels, s.info.rate, "
                            "s.info.from, s.data(2, 4), s.data(3, 5), s.data(4, 5));\" > " + out + " 2> " + out + ".err";
    std::system(cmd.c_str());
    // Each spectrum is a column, hence 4 by 5. Octave counts from 1, so data(2,4) is the second
    // value of r = 3, 3.5, and data(3,5) is the third of r = 4, -4.
    EXPECT_EQ(vtest::ReadFileBytes(out), "4 5 4 2.5 200 3.5 -4 0\n") << vtest::ReadFileBytes(out + ".err");
}

TEST_F(MolaRecord, RowsUseTheStartingThreadsNumbers) {
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    locale_t previous = uselocale(comma);
    ASSERT_EQ(MOLA_RecStart(&rec, 1, 1, 2.5, 200, 200, nullptr, nullptr), 0);
    // The thread's old locale goes back before the comma locale is freed, as a locale in use must
    // not be freed. The recording can therefore rely only on what it took over during the start.
    uselocale(previous);
    freelocale(comma);
    // A new thread begins with the global locale, so the comma expected in its row has to come
    // from the recording.
    std::thread reader([this] {
        const double v = 1.5;
        MOLA_RecWriteRow(&rec, 1, &v);
    });
    reader.join();
    MOLA_RecStop(&rec);
    const std::string text = Bytes();
    EXPECT_NE(text.find("#Rate: 2,50"), std::string::npos);
    EXPECT_NE(text.find(";1,5\r\n"), std::string::npos);
}

TEST_F(MolaRecord, AFileThatCannotBeMadeLeavesItInactive) {
    DEV_SetLogDir((dir.wpath() + L"/missing/").c_str());
    // The folder does not exist, so the start reports 2 and later rows are turned away with 0.
    EXPECT_EQ(MOLA_RecStart(&rec, 1, 3, 1, 200, 202, nullptr, nullptr), 2);
    EXPECT_EQ(rec.active, 0);
    const double v = 1;
    EXPECT_EQ(MOLA_RecWriteRow(&rec, 1, &v), 0);
}

}  // namespace
