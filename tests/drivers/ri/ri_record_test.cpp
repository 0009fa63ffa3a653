// Record files of the CCD test devices written and read back byte for byte
// (CSV, ASC, DAT with their patched counts; MAT by its elements and by
// Octave), the corrections of "Run record", and the play file: the header
// check with files cut, padded or lying, rewinding, seeking, line reading,
// the substitution in the scan handler, and a played record giving the
// signals of the live run it was recorded from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "drivers/ri/ri.h"
#include "drivers/kit/driver_fixture.h"
#include "drivers/ri/ri_test_util.h"
#include "foundation/bytes.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

using namespace ritest;

namespace {

std::string Narrow(const std::wstring& w) { return PLT_WideToUtf8(w.c_str()); }

// The attribute lets the compiler check the arguments against the format string. It sits on a
// declaration of its own because GCC does not accept it after the parameter list of a definition.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fmt(const char* format, ...) {
    // vsnprintf cuts the text at 511 characters and the terminator without telling the caller, so
    // each piece formatted here has to stay shorter than that.
    char buf[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

// Text lines as the platform's text-mode stream writes them.
std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each line feed gets its carriage return without a look at what stands before it, so a
        // text that already holds CR LF would come out as CR CR LF. Expected texts are therefore
        // written with bare line feeds.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Drives the record functions on a bare RecordState, with no device behind it. Date() and Name()
// rebuild the expected text from the start time the record itself kept, so they are only
// meaningful after a successful start, and the clock moving on during a test does not matter.
class Record : public ::testing::Test {
protected:
    void SetUp() override {
        RI_SetRecordFolder(tmp.wpath().c_str());
        rec.prefix = L"dunokri";
    }
    void TearDown() override {
        // The stop comes again here even after tests that stopped the record themselves, so that a
        // test leaving early on a failed assertion does not leave its file open. The temporary
        // folder is removed later, with the fixture's members.
        DUNOKRI_RecordStop(&rec);
        RI_SetRecordFolder(nullptr);
    }
    std::string Date() const {
        const SYSTEMTIME& t = rec.start;
        return Fmt("#Date: %02d.%02d.%04d %02d:%02d:%02d.%03d\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                   t.wSecond, t.wMilliseconds);
    }
    // For a CSV record from 10 to 13 the name ends in _10-13.csv after the date and time. The time
    // goes down to whole seconds, so two records of the same kind and range started within one
    // second have the same name.
    std::string Name(const char* ext, int from, int to) const {
        const SYSTEMTIME& t = rec.start;
        return Fmt("%s/dunokri_%04d%02d%02d_%02d%02d%02d_%d-%d.%s", tmp.path().c_str(), t.wYear, t.wMonth, t.wDay,
                   t.wHour, t.wMinute, t.wSecond, from, to, ext);
    }
    vtest::TempDir tmp;
    RecordState rec{};
};

TEST_F(Record, CsvHeaderAndLinesWithMissingValuesAsZero) {
    // The second argument picks the file kind: 0 is CSV here, and the tests below use 1 for MAT, 2
    // for ASC and 3 for DAT. Channels, rate and the two ends of the range follow.
    ASSERT_EQ(DUNOKRI_RecordStart(&rec, 0, 3, 50, 10.4, 12.6), 0);
    // The name takes whole numbers, 10.4 as 10 and 12.6 as 13, while the header keeps both ends
    // with their fractions.
    EXPECT_EQ(Narrow(rec.path), Name("csv", 10, 13));
    const float a[3] = {1.5f, -2.25f, 3}, b[5] = {4, 5, 6, 7, 8};
    // The 99, 100 and 101 passed as third argument do not reach the file: the index column counts
    // the lines written, from 0.
    EXPECT_EQ(DUNOKRI_RecordWriteLine(&rec, 3, 99, a), 1);
    EXPECT_EQ(DUNOKRI_RecordWriteLine(&rec, 2, 100, b), 1);  // one short: 0
    EXPECT_EQ(DUNOKRI_RecordWriteLine(&rec, 5, 101, b), 1);  // two over: dropped
    // A null sample pointer writes nothing, not even a line of zeros, which is why the expected
    // file ends at index 2.
    EXPECT_EQ(DUNOKRI_RecordWriteLine(&rec, 5, 101, nullptr), 0);
    ASSERT_EQ(DUNOKRI_RecordStop(&rec), 0);
    EXPECT_EQ(rec.active, 0);
    const std::string want = Date() +
                             "#Channels: 3\n#Rate: 50.000000\n#From: 10.400000\n#To: 12.600000\n"
                             "#Index;Ch001;Ch002;Ch003\n"
                             "0;1.500000;-2.250000;3.000000\n"
                             "1;4.000000;5.000000;0.000000\n"
                             "2;4.000000;5.000000;6.000000\n";
    // The whole file is compared, so an extra byte at the end fails as surely as a wrong value.
    EXPECT_EQ(vtest::ReadFileBytes(Name("csv", 10, 13)), Crlf(want));
    EXPECT_EQ(DUNOKRI_RecordWriteLine(&rec, 3, 0, a), 0);  // closed
}

TEST_F(Record, DatCountsItsLinesInAPatchedField) {
    ASSERT_EQ(DUNOKRI_RecordStart(&rec, 3, 2, 10, 0, 2), 0);
    const float v[2] = {1, 2};
    for (int i = 0; i < 5; ++i) DUNOKRI_RecordWriteLine(&rec, 2, 0, v);
    DUNOKRI_RecordStop(&rec);
    // The count takes eight characters, the digit 5 and seven blanks. The fixed width lets it be
    // written over once the number of lines is known, without moving the bytes behind it.
    std::string want = Date() + "#Samples: 5       \n#Channels: 2\n#Rate [Hz]: 10.000000\n#From: 0.000000\n"
                                "#To: 2.000000\n0 0 2\n";
    for (int i = 0; i < 5; ++i) want += Fmt("%.6f 1.000 2.000\n", i / 600.0);
    EXPECT_EQ(vtest::ReadFileBytes(Name("dat", 0, 2)), Crlf(want));
}

TEST_F(Record, AscCarriesTheRangeInItsNameAndFromZeroInItsHeader) {
    ASSERT_EQ(DUNOKRI_RecordStart(&rec, 2, 3, 4, 1200, 1300), 0);
    const std::string path = Name("asc", 1200, 1300);
    EXPECT_EQ(Narrow(rec.path), path);
    const float v[3] = {1, 2.5f, 3.125f};
    DUNOKRI_RecordWriteLine(&rec, 3, 0, v);
    DUNOKRI_RecordStop(&rec);
    const SYSTEMTIME& t = rec.start;
    // The header's range starts at 0 and ends at 1300 - 1200 = 100. Three points span it in two
    // steps, which gives the step of 50. The real ends of the range survive only in the file name,
    // which the header repeats with its full path.
    const std::string want = "Version:\t3\nSample ID:\ttest1\nData File:\t" + path +
                             "\nMethod:\t TestMethod1\nUser Name:\tAdministrator\n" +
                             Fmt("Acquisition Time:\t%02d.%02d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear,
                                 t.wHour, t.wMinute, t.wSecond) +
                             "Sample Rate (Hz):\t4.000000\nNumber of Points:\t1       \n"
                             "Wavelength Start (nm):\t0\nWavelength End (nm):\t100\n"
                             "Wavelength Step (nm):\t50.000000\nPoints per Spectrum:\t3\nAbsorbance Units:\tmV\n"
                             "Absorbance Multiplier:\t1.000000\n1.000\t2.500\t3.125\n";
    EXPECT_EQ(vtest::ReadFileBytes(path), Crlf(want));
}

TEST_F(Record, MatGrowsAColumnAScanAndOctaveReadsIt) {
    ASSERT_EQ(DUNOKRI_RecordStart(&rec, 1, 4, 25, 100, 103), 0);
    const std::string path = Name("mat", 100, 103);
    const float v[4] = {1, 2, 3, 4};
    // The third scan passes three values for four channels, so the last element of its column has
    // to be filled with 0.
    for (int i = 0; i < 3; ++i) DUNOKRI_RecordWriteLine(&rec, i == 2 ? 3 : 4, 0, v);
    DUNOKRI_RecordStop(&rec);
    const std::string b = vtest::ReadFileBytes(path);
    // 128 bytes of file header and an 8-byte element tag must be there before the length at offset
    // 132 is read.
    ASSERT_GT(b.size(), 136u);
    EXPECT_EQ(b.substr(0, 19), "MATLAB 5.0 MAT-file");
    // In the MAT 5 format the first 116 bytes of the header are free descriptive text; the search
    // stays inside them.
    EXPECT_NE(b.substr(0, 116).find("VELTAR v3.5.15.0"), std::string::npos);
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    // The first element's tag starts at 128, with its type at 128 and its byte count at 132.
    // Skipping the tag and that many bytes leads to the second element, the matrix of the scans.
    const size_t data = 128 + 8 + LoadLE32(p + 132);
    ASSERT_LT(data + 48, b.size());
    // Behind the matrix's own 8-byte tag come 16 bytes of array flags and the 8-byte tag of the
    // dimensions, so the row count lies 24 bytes in and the column count 28.
    EXPECT_EQ(LoadLE32(p + data + 8 + 24), 4u);  // rows: channels
    EXPECT_EQ(LoadLE32(p + data + 8 + 28), 3u);  // columns: scans
    // MAT files store a matrix column by column, so the file ends with the last scan: its third
    // value 3 and then the 0 that filled the fourth channel.
    EXPECT_DOUBLE_EQ(LoadLEF64(p + b.size() - 8), 0.0);
    EXPECT_DOUBLE_EQ(LoadLEF64(p + b.size() - 16), 3.0);
    // The skip stands after the byte checks, so those still run on a machine without Octave.
    if (std::system("command -v octave >/dev/null 2>&1") != 0) GTEST_SKIP() << "Octave is not installed";
    const std::string out = tmp.file("octave.txt");
    // Octave counts from 1: s.data(2, 1) is the second channel of the first scan, 2, and s.data(4,
    // 3) the filled channel of the third scan, 0. The two sizes come out first, then channels,
    // rate and the end of the range.
    const std::string cmd = "octave --no-gui --no-window-system -q --eval \"s = load('" + path +
                            "'); printf('%d %d %d %g %g %g %g\\n', size(s.data), s.info.channels, s.info.rate, "
                            "s.info.to, s.data(2, 1), s.data(4, 3));\" > " + out + " 2> " + out + ".err";
    // The exit code is not looked at. A failed load leaves the output different from the expected
    // line, and the error text is then printed with the failure.
    std::system(cmd.c_str());
    EXPECT_EQ(vtest::ReadFileBytes(out), "4 3 4 25 103 2 0\n") << vtest::ReadFileBytes(out + ".err");
}

TEST_F(Record, AStartFinishesTheRunningFileAndAFileThatCannotBeMadeIsReported) {
    // A DAT file serves here because its sample count is only right once the record has been
    // finished, so the count tells whether the next start closed it properly.
    ASSERT_EQ(DUNOKRI_RecordStart(&rec, 3, 1, 1, 0, 0), 0);
    const std::string first = Narrow(rec.path);
    const float v[1] = {7};
    DUNOKRI_RecordWriteLine(&rec, 1, 0, v);
    // The file is renamed while its stream is still open. The count can then arrive only through
    // that open stream, since the old path no longer leads to the file.
    std::filesystem::rename(first, first + ".kept");
    ASSERT_EQ(DUNOKRI_RecordStart(&rec, 0, 1, 1, 0, 0), 0);
    EXPECT_NE(vtest::ReadFileBytes(first + ".kept").find("#Samples: 1       \r\n"), std::string::npos);
    RI_SetRecordFolder((tmp.wpath() + L"/missing/").c_str());
    // The CSV record from above is still running at this point. The failing start has finished it
    // nonetheless, so the state ends up inactive and not half in the old record.
    EXPECT_EQ(DUNOKRI_RecordStart(&rec, 0, 1, 1, 0, 0), 2);
    EXPECT_EQ(rec.active, 0);
    EXPECT_EQ(DUNOKRI_RecordStop(nullptr), ERROR_INVALID_HANDLE);
}

// ---- "Run record" on a device ------------------------------------------------------------------

class RunRecord : public ::testing::Test {
protected:
    void SetUp() override { RI_SetRecordFolder(tmp.wpath().c_str()); }
    void TearDown() override {
        // The record belongs to the device, so it is stopped while the device still exists; the
        // members are destroyed only after this.
        DUNOKRI_RecordStop(RI_Record(dev.get()));
        RI_SetRecordFolder(nullptr);
    }
    // Sends n samples of 5.0 over the range 0 to n - 1, so a position on the x axis is also a
    // sample index. The period of 20 ms is where the record's rate of 1000 / 20 = 50 comes from.
    void Scan(uint32_t n, uint32_t counter = 1) {
        const std::string d = ScanData(counter, 20, 0, static_cast<float>(n - 1), std::vector<float>(n, 5.0f));
        DUNOKRI_OnScanPacket(dev.get(), 100, static_cast<uint32_t>(d.size()), U8(d));
    }
    vtest::TempDir tmp;
    // Declared after the folder, so the device is freed before the folder is deleted.
    DevicePtr dev = Make(DUNOKRI_Create);
};

TEST_F(RunRecord, TheRangeIsCorrectedToTheLastScan) {
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_RUN_RECORD), 1);  // no scan yet
    Scan(1024);
    struct Case {
        uint32_t from, to, wantFrom, wantTo, channels;
    };
    // The last scan has samples 0 to 1023. From 1500 to 3000 lies wholly beyond it and becomes the
    // last two samples; 10 to 5 runs backwards and shrinks to sample 10 alone; 0 to 4095 is cut at
    // 1023, which leaves 1024 channels.
    const Case cases[] = {{1500, 3000, 1022, 1023, 2}, {10, 5, 10, 10, 1}, {0, 4095, 0, 1023, 1024}};
    for (const Case& c : cases) {
        dev->params[RI_RECORD_FROM].val.u = c.from;
        dev->params[RI_RECORD_TO].val.u = c.to;
        ASSERT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_RUN_RECORD), 0) << c.from;
        // The corrected range is written back to the settings themselves, not just to the record.
        EXPECT_EQ(dev->params[RI_RECORD_FROM].val.u, c.wantFrom);
        EXPECT_EQ(dev->params[RI_RECORD_TO].val.u, c.wantTo);
        RecordState* r = RI_Record(dev.get());
        EXPECT_EQ(r->channels, c.channels);
        EXPECT_DOUBLE_EQ(r->rate, 50);
        EXPECT_DOUBLE_EQ(r->from, c.wantFrom);
        // The name has to begin right behind the folder and one separator.
        EXPECT_EQ(std::wstring(r->path).find(L"dunokri_"), tmp.wpath().size() + 1);
        EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_RUN_RECORD), 1);  // already running
        // Without this stop the next case would be refused as already running.
        EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_STOP_RECORD), 0);
    }
}

TEST_F(RunRecord, ScansWriteTheirRawSamplesWhileTheRunEventIsSet) {
    // The stop below waits for an acknowledgement that no scan can give meanwhile, because packets
    // are handled on this same thread. The time scale shortens that wait.
    drvtest::TimeScale fast(0.01);
    RecordState* r = RI_Record(dev.get());
    // Both events are manual-reset and start unsignalled. The test makes them and also closes
    // them, and it clears the fields at the end so that the stop in TearDown does not meet closed
    // handles.
    r->runEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    r->ackEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    dev->params[RI_RECORD_FROM].val.u = 100;
    dev->params[RI_RECORD_TO].val.u = 50;
    Scan(200);
    // The range is taken as the record hook finds it: from 100 to 50 is one
    // sample a line.
    ASSERT_EQ(DUNOKRI_RecordStart(r, 0, 3, 50, 0, 2), 0);
    Scan(200, 2);
    Scan(200, 3);
    // The first scan came before the start and is not in the file, so two lines remain of three
    // scans.
    EXPECT_EQ(r->lines, 2u);
    ASSERT_EQ(DUNOKRI_RecordStop(r), 0);
    const std::string b = vtest::ReadFileBytes(Narrow(r->path));
    // The record was started with three channels, but the hook hands over one sample, so each line
    // is filled up with two zeros.
    EXPECT_NE(b.find("\r\n0;5.000000;0.000000;0.000000\r\n1;5.000000;0.000000;0.000000\r\n"), std::string::npos);
    // Not recording: the next scan acknowledges (the stop above waited its
    // time for one).
    Scan(200, 4);
    // A timeout of 0 only asks for the event's state and does not wait.
    EXPECT_EQ(WaitForSingleObject(r->ackEvent, 0), WAIT_OBJECT_0);
    CloseHandle(r->runEvent);
    CloseHandle(r->ackEvent);
    r->runEvent = r->ackEvent = nullptr;
}

// ---- The play file -----------------------------------------------------------------------------

class Play : public ::testing::Test {
protected:
    // Binary mode keeps the bytes as given, so a test decides itself about CR LF or bare LF. A
    // file of the same name is overwritten.
    std::wstring Write(const std::string& name, const std::string& text) {
        const std::string path = tmp.file(name);
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        return tmp.wfile(PLT_Utf8ToWide(name.c_str()));
    }
    static std::string Csv(int lines, int channels = 3) {
        std::string t = "#Date: 01.02.2026 10:11:12.013\r\n#Channels: " + std::to_string(channels) +
                        "\r\n#Rate: 50.000000\r\n#From: 100.000000\r\n#To: 102.000000\r\n#Index";
        for (int c = 1; c <= channels; ++c) t += Fmt(";Ch%03d", c);
        t += "\r\n";
        for (int i = 0; i < lines; ++i) {
            t += std::to_string(i);
            for (int c = 0; c < channels; ++c) t += Fmt(";%d.500000", 10 * (i + 1) + c);
            t += "\r\n";
        }
        return t;
    }
    // One device packet of 5 samples; the play file replaces them.
    void Packet(uint32_t counter) {
        // No value made by Csv() is negative, so a -1 in the scan can only be the device's own
        // sample.
        const std::string d = ScanData(counter, 20, 0, 4, std::vector<float>(5, -1.0f));
        DUNOKRI_OnScanPacket(dev.get(), 100, static_cast<uint32_t>(d.size()), U8(d));
    }
    ScanState* S() { return RI_Scan(dev.get()); }
    vtest::TempDir tmp;
    DevicePtr dev = Make(DUNOKRI_Create);
};

TEST_F(Play, OnlyACompleteCsvRecordIsAccepted) {
    RiPlayFile& play = S()->play;
    ASSERT_EQ(DUNOKRI_OpenPlayFile(Write("good.csv", Csv(3)).c_str(), &play), 1);
    EXPECT_EQ(play.lines, 3u);
    EXPECT_EQ(play.channels, 3u);
    // Opening counts the lines but stands on none of them yet; -1 marks that.
    EXPECT_EQ(play.current, -1);
    EXPECT_DOUBLE_EQ(play.rate, 50);
    EXPECT_DOUBLE_EQ(play.from, 100);
    EXPECT_DOUBLE_EQ(play.to, 102);
    const std::string good = Csv(3);
    const std::string dat = "#Date: x\n#Samples: 1       \n#Channels: 3\n#Rate [Hz]: 1\n#From: 0\n#To: 2\n0 0 1 2\n"
                            "0.000 1 2 3\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text breaks one condition: data lines must exist, the channel count must come before
    // the index line and agree with its columns, nothing may change it afterwards, and no header
    // line may follow the data.
    const Case bad[] = {
        {"header only", Csv(0)},
        {"index short", Fmt("#Channels: 3\n#Index;Ch001;Ch002\n0;1;2;3\n")},
        {"index before channels", Fmt("#Index;Ch001;Ch002\n#Channels: 2\n0;1;2\n")},
        {"channels changed after the index", Fmt("#Channels: 2\n#Index;Ch001;Ch002\n#Channels: x\n0;1;2\n")},
        {"more channels after the index", Fmt("#Channels: 2\n#Index;Ch001;Ch002\n#Channels: 5\n0;1;2\n")},
        {"hash after data", good + "#Channels: 3\r\n"},
        {"lying channels", Fmt("#Channels: 99999\n#Index;Ch001\n0;1\n")},
        {"negative channels", Fmt("#Channels: -3\n#Index;Ch001\n0;1\n")},
        {"dat", dat},
        {"asc", "Version:\t3\nNumber of Points:\t1       \n1.000\t2.000\n"},
        {"empty", ""},
    };
    for (const Case& c : bad) {
        // The good file is opened anew for each case, so that every refusal also has an open file
        // to close.
        ASSERT_EQ(DUNOKRI_OpenPlayFile(Write("good.csv", good).c_str(), &play), 1);
        EXPECT_EQ(DUNOKRI_OpenPlayFile(Write("bad.csv", c.text).c_str(), &play), 0) << c.name;
        // The play file open before is closed.
        EXPECT_EQ(play.file, nullptr) << c.name;
        EXPECT_EQ(play.lines, 0u) << c.name;
    }
    EXPECT_EQ(DUNOKRI_OpenPlayFile((tmp.wpath() + L"/none.csv").c_str(), &play), 0);
    // Padding after the data lines (a line without values) is a data line of no values.
    ASSERT_EQ(DUNOKRI_OpenPlayFile(Write("padded.csv", good + "\r\n").c_str(), &play), 1);
    // Three lines of values and the empty one.
    EXPECT_EQ(play.lines, 4u);
    DUNOKRI_PlayClose(&play);
}

TEST_F(Play, PacketsStepThroughTheLinesWhilePlayingAndHoldTheFirstOtherwise) {
    RiPlayFile& play = S()->play;
    ASSERT_EQ(DUNOKRI_OpenPlayFile(Write("three.csv", Csv(3)).c_str(), &play), 1);
    // Playing switched on before the first packet: the read fails (the line
    // count is still all ones), playing ends, the first line is shown.
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_START_PLAY), 0);
    Packet(1);
    EXPECT_EQ(play.playing, 0);
    EXPECT_DOUBLE_EQ(S()->raw[0], 10.5);
    Packet(2);
    EXPECT_DOUBLE_EQ(S()->raw[0], 10.5);
    // The scan takes its length from the file, three values, and not from the packet's five
    // samples.
    EXPECT_EQ(S()->n, 3u);
    // The x axis also comes from the file: 100 to 102 over three channels.
    EXPECT_DOUBLE_EQ(S()->x[0], 100);
    EXPECT_DOUBLE_EQ(S()->x[2], 102);
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_START_PLAY), 0);
    // The first line has already been read for the packets before, so playing goes on with the
    // second. The position afterwards is the number of lines read, here 2.
    Packet(3);
    EXPECT_DOUBLE_EQ(S()->raw[0], 20.5);
    EXPECT_EQ(play.current, 2);
    Packet(4);
    EXPECT_DOUBLE_EQ(S()->raw[2], 32.5);
    EXPECT_EQ(play.current, 3);
    // All three lines are used up, so the read fails, playing switches itself off and the first
    // line is shown again.
    Packet(5);
    EXPECT_EQ(play.playing, 0);
    EXPECT_DOUBLE_EQ(S()->raw[0], 10.5);
    // The device's counter still paces the scans.
    EXPECT_EQ(S()->lastCounter, 5u);
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_STOP_PLAY), 0);
    DUNOKRI_PlayClose(&play);
    // Without an open file both actions report 1; the stop just before returned 0 although playing
    // had already ended, because the file was still open.
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_START_PLAY), 1);
    EXPECT_EQ(dev->ops.OpAction(dev.get(), RI_ACT_STOP_PLAY), 1);
    Packet(6);
    EXPECT_EQ(S()->n, 5u);  // the device's own samples again
    EXPECT_DOUBLE_EQ(S()->raw[0], -1);
}

TEST_F(Play, ShortLinesGiveShortScans) {
    const std::string text = "#Channels: 3\n#Index;Ch001;Ch002;Ch003\n0;1;2\nno values\n";
    RiPlayFile& play = S()->play;
    ASSERT_EQ(DUNOKRI_OpenPlayFile(Write("short.csv", text).c_str(), &play), 1);
    DUNOKRI_PlayRewind(&play);
    // Starts at a value no line here can give, so a count left unwritten would show.
    uint32_t count = 9;
    float v[8];
    ASSERT_EQ(DUNOKRI_PlayReadLine(&play, 8, &count, v), 1);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(v[1], 2.0f);
    ASSERT_EQ(DUNOKRI_PlayReadLine(&play, 8, &count, v), 1);
    // A line without numbers is still read successfully, as a scan of no samples.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DUNOKRI_PlayReadLine(&play, 8, &count, v), 0);  // past the counted lines
    EXPECT_EQ(DUNOKRI_PlayReadLine(nullptr, 8, &count, v), 0);
    EXPECT_EQ(DUNOKRI_PlayRewind(nullptr), 0);
    DUNOKRI_PlayClose(&play);
    EXPECT_EQ(DUNOKRI_PlayRewind(&play), 1);  // no file: nothing to do
}

TEST_F(Play, VantuRepeatsItsRangeOfLines) {
    // Replacing the device frees the old one together with its play file, so the reference below
    // may only be taken afterwards.
    dev = Make(VANTURI_Create);
    RiPlayFile& play = S()->play;
    ASSERT_EQ(DUNOKRI_OpenPlayFile(Write("long.csv", Csv(30)).c_str(), &play), 1);
    play.firstLine = 10;
    play.lastLine = 20;
    VANTURI_PlaySeekLine(&play, 0);
    RI_SetPlaying(dev.get(), true);
    std::vector<int> shown;
    for (uint32_t c = 1; c <= 25; ++c) {
        Packet(c);
        // Turns the first sample back into its line number: 110.5 gives 110 / 10 - 1 = 10.
        shown.push_back(static_cast<int>(S()->raw[0] - 0.5) / 10 - 1);
    }
    std::vector<int> want;
    for (int i = 0; i < 25; ++i) want.push_back(10 + i % 11);
    EXPECT_EQ(shown, want);
    // A first line above a non-zero last line: the first line again and again.
    play.firstLine = 25;
    play.lastLine = 5;
    for (uint32_t c = 26; c <= 28; ++c) {
        Packet(c);
        EXPECT_DOUBLE_EQ(S()->raw[0], 260.5) << c;
    }
    VANTURI_PlaySeekLine(&play, 1000);
    // A target beyond the end stops at the line count.
    EXPECT_EQ(play.current, 30);
    DUNOKRI_PlayClose(&play);
}

// A run recorded through the record hook and played back gives the signals
// of the live run, scan for scan.
TEST_F(Play, APlayedRecordGivesTheLiveSignals) {
    drvtest::TimeScale fast(0.01);
    RI_SetRecordFolder(tmp.wpath().c_str());
    RecordState* r = RI_Record(dev.get());
    r->runEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    r->ackEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const uint32_t n = 600;
    // Edge position and width both change with k, so every scan has signals of its own and a line
    // played too early or too late would be noticed.
    auto scanAt = [&](int k) { return Scan(n, Step(200.37 + 7.3 * k, 9 + k, false)); };
    auto send = [&](uint32_t counter, const std::vector<float>& samples) {
        const std::string d = ScanData(counter, 20, 0, static_cast<float>(n - 1), samples);
        DUNOKRI_OnScanPacket(dev.get(), 100, static_cast<uint32_t>(d.size()), U8(d));
    };
    // Starting a record needs a scan to correct the range against. This one is sent before the
    // start and is not part of the record.
    send(1, scanAt(0));
    dev->params[RI_RECORD_FROM].val.u = 0;
    dev->params[RI_RECORD_TO].val.u = n - 1;
    ASSERT_EQ(DUNOKRI_RunRecord(dev.get()), 0);
    std::vector<std::vector<double>> live;
    for (int k = 1; k <= 6; ++k) {
        send(1 + k, scanAt(k));
        live.push_back({S()->rawSignal[0], S()->rawSignal[1], S()->rawSignal[2]});
    }
    ASSERT_EQ(DUNOKRI_RecordStop(r), 0);
    const std::wstring path = r->path;
    ASSERT_EQ(DUNOKRI_OpenPlayFile(path.c_str(), &S()->play), 1);
    EXPECT_EQ(S()->play.lines, 6u);
    EXPECT_DOUBLE_EQ(S()->play.to, n - 1);
    // Puts the reading position on the first line. Right after opening, a read would fail and
    // switch playing off, as the packet test above shows.
    DUNOKRI_PlayRewind(&S()->play);
    RI_SetPlaying(dev.get(), true);
    for (int k = 1; k <= 6; ++k) {
        // The packets carry zeros, so matching signals can only come from the file.
        send(100 + k, std::vector<float>(n, 0.0f));
        // Exact equality is possible although the file keeps six decimals: floats between 200 and
        // 3000 lie at least 0.000015 apart, and rounding moves a value by no more than 0.0000005,
        // so reading gives the same float back.
        EXPECT_EQ(S()->rawSignal[0], live[k - 1][0]) << k;
        EXPECT_EQ(S()->rawSignal[1], live[k - 1][1]) << k;
        EXPECT_EQ(S()->rawSignal[2], live[k - 1][2]) << k;
    }
    DUNOKRI_PlayClose(&S()->play);
    CloseHandle(r->runEvent);
    CloseHandle(r->ackEvent);
    r->runEvent = r->ackEvent = nullptr;
    // This fixture has no TearDown, so the test resets the record folder itself.
    RI_SetRecordFolder(nullptr);
}

}  // namespace
