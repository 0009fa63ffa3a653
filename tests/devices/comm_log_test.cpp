/*
 * Checks the communication log and the separate trace list by writing real files into a temporary
 * folder and comparing their bytes. COM_LogLine only queues a line; the line reaches the disk when
 * a flush is called, when the background thread flushes, or when COM_Shutdown runs, and the flush
 * calls return how many lines they wrote. The log is state shared by the whole process, so the
 * fixture starts and configures it before each of its tests and shuts it down afterwards. Line
 * numbers drive the size check and rotation, so many tests count lines exactly. The last tests
 * cover a flush that runs out of memory, in a forked child, and the saved trace with its
 * statistics.
 */
#include "devices/comm_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "support/failing_new.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// Three lines: the title, an empty line and the column names. Comparisons use sizeof kHeader - 1
// to leave out the closing NUL. The creator text must match the one SetUp configures.
const char kHeader[] =
    "Communication log file created by VELTAR v3.5.15.0\r\n\r\n"
    "no.\terror\ttime & date\tport\toper\tsend command\tresponse\r\n";

// Builds a link that is never opened, since logging reads only the fields that describe the port.
// Everything else is zero, so a test can change the type and fill in host or userId without adding
// a NUL.
CommLink SerialLink(int comPort, uint32_t baud, uint32_t style = COMLOG_TEXT) {
    CommLink link;
    std::memset(&link, 0, sizeof link);
    link.type = COML_SERIAL;
    link.comPort = comPort;
    link.baud = baud;
    link.logStyle = style;
    return link;
}

// Returns the lines without their CR LF. After the loop start stands behind the last CR LF, so an
// unfinished last line shows as a difference from the file size. "a\r\nb\r\n" steps from 0 to 3 to
// 6, which is its size; empty input passes with no lines.
std::vector<std::string> SplitCrLf(const std::string& bytes) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(bytes.substr(start, at - start));
    EXPECT_EQ(start, bytes.size()) << "the file must end with CR LF";
    return lines;
}

// The records after the three header lines.
std::vector<std::string> Records(const std::string& bytes) {
    std::vector<std::string> lines = SplitCrLf(bytes);
    // Without this check begin() + 3 would point past the end when the file is empty or its header
    // incomplete.
    if (lines.size() < 3) return {};
    return {lines.begin() + 3, lines.end()};
}

// Gives each test a running log with its own file in a fresh folder, so numbering and rotation
// start from nothing.
class CommLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(COM_Startup(), 1);
        path_ = dir_.file("1comm.log");
        COM_ConfigureLog(dir_.wfile(L"1comm.log").c_str(), 1, "VELTAR v3.5.15.0");
    }
    void TearDown() override {
        // Some tests have already shut the log down, so this may be a second call. It may also
        // write queued lines, which still works because dir_ is destroyed only after TearDown.
        COM_Shutdown();
        COM_TraceStop();
    }

    // Style -1 takes the link's own logStyle; another value overrides it for this line. The sizes
    // are passed along, so bytes after a NUL in the data are logged too.
    void Log(const CommLink& link, int result, const std::string& sent, const std::string& received,
             const char* oper = "wri", int style = -1) {
        ASSERT_EQ(COM_LogLine(&link, result, sent.data(), uint32_t(sent.size()), received.data(),
                              uint32_t(received.size()), oper, style),
                  0);
    }

    vtest::TempDir dir_;
    std::string path_;
};

TEST_F(CommLogTest, RecordCarriesMarkTimePortOperationAndBytes) {
    const CommLink com3 = SerialLink(3, 9600);
    // A result other than 0 is written with a star in front, here "*1460", while success is a
    // plain "0".
    Log(com3, 1460, "CR\r", "", "wri");
    Log(com3, 0, "CR\r", "OK\r\n", "wr", COMLOG_HEX);

    CommLink tcp = SerialLink(0, 0, COMLOG_HEX);
    tcp.type = COML_TCP;
    std::wcscpy(tcp.host, L"192.168.1.50");
    tcp.port = 10001;
    // A null operation text appears as "?" in the record.
    Log(tcp, 0, std::string("\x01\x02", 2), "", nullptr);

    CommLink user = SerialLink(0, 0, COMLOG_TEXT);
    user.type = COML_USERID;
    std::wcscpy(user.userId, L"#1 \u00e9");
    // The length of 11 is given because the data holds a NUL: seven characters up to the d, then
    // four raw bytes. Without it the string would end at the NUL.
    Log(user, 0, "", std::string("a\"b'c\\d\x01\x00\x7f\xb5", 11), "r");

    EXPECT_EQ(COM_FlushLogNow(), 4u);
    const std::string bytes = vtest::ReadFileBytes(path_);
    ASSERT_EQ(bytes.compare(0, sizeof kHeader - 1, kHeader), 0) << bytes;

    const std::vector<std::string> rec = Records(bytes);
    ASSERT_EQ(rec.size(), 4u);
    // Time of day with milliseconds, then the date. Only the form is checked, as the values differ
    // on each run.
    const std::string time = R"(\d\d:\d\d:\d\d\.\d\d\d \d\d\.\d\d\.\d{4})";
    // The tab at the end stays although the response is empty, so each record keeps its seven
    // columns.
    EXPECT_TRUE(std::regex_match(rec[0], std::regex("1\t\\*1460\t" + time + "\tCOM3/9600\twri\tCR\\\\r\t")))
        << rec[0];
    EXPECT_TRUE(std::regex_match(rec[1], std::regex("2\t0\t" + time + "\tCOM3/9600\twr\t43520D\t4F4B0D0A")))
        << rec[1];
    EXPECT_TRUE(std::regex_match(rec[2], std::regex("3\t0\t" + time + "\t192\\.168\\.1\\.50:10001\t\\?\t0102\t")))
        << rec[2];
    // Wide port texts reach the file as UTF-8; bytes from 128 up stay as they are.
    const std::string escaped = "a\\\"b\\'c\\\\d\\x01\\x00\x7f\xb5";
    // The port text is converted, so one wide character becomes the two bytes c3 a9, while the
    // received byte b5 is passed through alone. Only the end of the record is compared, because
    // the time stands in front of it.
    const std::string tail = "\t#1 \xc3\xa9\tr\t\t" + escaped;
    ASSERT_GE(rec[3].size(), tail.size());
    EXPECT_EQ(rec[3].substr(rec[3].size() - tail.size()), tail);
    EXPECT_EQ(rec[3].compare(0, 4, "4\t0\t"), 0);
}

TEST_F(CommLogTest, PortTextsAreCutTo64Characters) {
    CommLink user = SerialLink(0, 0);
    user.type = COML_USERID;
    // 63 characters and the NUL fill the 64 places of userId exactly, so this text is logged
    // whole.
    std::wmemset(user.userId, L'u', 63);
    user.userId[63] = 0;
    CommLink tcp = SerialLink(0, 0);
    tcp.type = COML_TCP;
    // The host is longer than the limit: 64 of its 100 characters are kept. The port is added
    // after the cut, so ":7" is not lost.
    std::wmemset(tcp.host, L'h', 100);
    tcp.port = 7;
    Log(user, 0, "x", "");
    Log(tcp, 0, "x", "");
    ASSERT_EQ(COM_FlushLog(), 2u);
    const std::vector<std::string> rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_NE(rec[0].find("\t" + std::string(63, 'u') + "\twri\t"), std::string::npos) << rec[0];
    EXPECT_NE(rec[1].find("\t" + std::string(64, 'h') + ":7\twri\t"), std::string::npos) << rec[1];
}

TEST_F(CommLogTest, NothingIsQueuedOrWrittenWhileLoggingIsOff) {
    EXPECT_EQ(COM_EnableLog(0), 0);
    EXPECT_EQ(COM_IsLogEnabled(), 0);
    const CommLink link = SerialLink(1, 9600);
    // The call still returns 0 while logging is off, so callers need not ask first.
    Log(link, 0, "A", "B");
    EXPECT_EQ(COM_FlushLogNow(), 0u);
    COM_Shutdown();  // the last flush happens only while logging is on
    EXPECT_FALSE(fs::exists(path_));

    // Switching on later does not bring back lines that were never queued.
    ASSERT_EQ(COM_Startup(), 1);
    COM_ConfigureLog(dir_.wfile(L"1comm.log").c_str(), 1, nullptr);
    EXPECT_EQ(COM_EnableLog(1), 1);
    EXPECT_EQ(COM_FlushLogNow(), 0u);
    EXPECT_TRUE(Records(vtest::ReadFileBytes(path_)).empty());
}

TEST_F(CommLogTest, MissingLinkIsRefused) {
    // A missing link is an error of the caller, not a line without a port: the call is refused and
    // the flush finds nothing queued.
    EXPECT_EQ(COM_LogLine(nullptr, 0, "a", 1, nullptr, 0, "w", -1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(COM_FlushLog(), 0u);
}

TEST_F(CommLogTest, LinesWaitForTheFlushAndShutdownWritesThem) {
    const CommLink link = SerialLink(2, 19200);
    for (int i = 0; i < 5; ++i) Log(link, 0, "PING" + std::to_string(i), "PONG");
    // The flush thread writes every 5 s: nothing has reached the disk yet.
    EXPECT_FALSE(fs::exists(path_));
    COM_Shutdown();
    const std::vector<std::string> rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_EQ(rec.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // The compared length includes the tab, so number 1 cannot be mistaken for the start of
        // 10.
        EXPECT_EQ(rec[i].compare(0, std::to_string(i + 1).size() + 1, std::to_string(i + 1) + "\t"), 0);
        EXPECT_NE(rec[i].find("\tPING" + std::to_string(i) + "\tPONG"), std::string::npos);
    }
    // Lines logged after the log stopped go nowhere, and do no harm.
    Log(link, 0, "late", "");
    EXPECT_EQ(COM_FlushLog(), 0u);
}

// The flush thread sleeps while nothing is queued and is woken by the
// lines: a line logged after an idle spell still reaches the file within
// the five seconds, without anyone asking for a flush, and a second one
// waits for the next five.
TEST_F(CommLogTest, TheFlushThreadWritesLinesWithinFiveSecondsAfterAnIdleSpell) {
    const CommLink link = SerialLink(4, 9600);
    // Longer than the thread's five-second period, so the thread has had time to go to sleep with
    // an empty queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    Log(link, 0, "after the idle spell", "");
    const auto logged = std::chrono::steady_clock::now();
    // A busy machine may hold the thread back; only a line that never comes fails.
    const auto deadline = logged + std::chrono::seconds(30);
    // Whole lines written so far, read while the thread may be writing.
    auto records = [this] {
        std::string bytes = fs::exists(path_) ? vtest::ReadFileBytes(path_) : std::string();
        // Cuts the text behind its last CR LF, or to nothing if there is none. A line caught
        // half-written would otherwise fail the check in SplitCrLf.
        bytes.resize(bytes.rfind("\r\n") == std::string::npos ? 0 : bytes.rfind("\r\n") + 2);
        return Records(bytes);
    };
    while (records().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> rec = records();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_NE(rec[0].find("\tafter the idle spell\t"), std::string::npos);
    Log(link, 0, "next", "");
    // The first line has only just been written, so half a second later the second must still be
    // waiting. This shows that a new line does not trigger a flush at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(records().size(), 1u) << "flushed less than five seconds after the last";
    while (records().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rec = records();
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_NE(rec[1].find("\tnext\t"), std::string::npos);
}

TEST_F(CommLogTest, EachRunStartsTheFileAnewAndNumbersContinueWithinARun) {
    const CommLink link = SerialLink(1, 9600);
    Log(link, 0, "first", "");
    ASSERT_EQ(COM_FlushLog(), 1u);
    Log(link, 0, "second", "");
    ASSERT_EQ(COM_FlushLog(), 1u);
    std::vector<std::string> rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_EQ(rec.size(), 2u);
    EXPECT_EQ(rec[1].substr(0, 2), "2\t");

    COM_Shutdown();
    // COM_ConfigureLog is not called again: file name and creator survive the restart, while the
    // file is emptied and the numbers go back to 1.
    ASSERT_EQ(COM_Startup(), 1);
    Log(link, 0, "third", "");
    ASSERT_EQ(COM_FlushLog(), 1u);
    const std::string bytes = vtest::ReadFileBytes(path_);
    EXPECT_EQ(bytes.compare(0, sizeof kHeader - 1, kHeader), 0);
    rec = Records(bytes);
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].substr(0, 2), "1\t");
    EXPECT_NE(rec[0].find("\tthird\t"), std::string::npos);
}

TEST_F(CommLogTest, FileNameIsCutTo259Characters) {
    const std::wstring folder = dir_.wpath() + L"/";
    // Keeps the subtractions from 259 below well above zero; they are unsigned and would wrap for
    // a longer folder name.
    ASSERT_LT(folder.size(), 200u);
    // Exactly 259 characters. The text added in the next line lies wholly behind the cut, so the
    // extension is lost too.
    const std::wstring kept = folder + std::wstring(259 - folder.size(), L'n');
    COM_ConfigureLog((kept + L"XYZ.log").c_str(), 1, nullptr);
    const CommLink link = SerialLink(1, 9600);
    Log(link, 0, "a", "");
    ASSERT_EQ(COM_FlushLog(), 1u);
    const std::string keptUtf8 = dir_.path() + "/" + std::string(259 - folder.size(), 'n');
    EXPECT_TRUE(fs::exists(keptUtf8));
    // An empty name or creator keeps the old one.
    COM_ConfigureLog(L"", 1, "");
    Log(link, 0, "b", "");
    ASSERT_EQ(COM_FlushLog(), 1u);
    EXPECT_EQ(Records(vtest::ReadFileBytes(keptUtf8)).size(), 2u);
}

// Brings the running line number to 333 with 332 lines written.
void WriteLines(const CommLink& link, int n) {
    // The text restarts at "line0" on each call, so it tells the place within this batch, not the
    // record number. A failed assertion here ends only this helper.
    for (int i = 0; i < n; ++i) {
        const std::string text = "line" + std::to_string(i);
        ASSERT_EQ(COM_LogLine(&link, 0, text.data(), uint32_t(text.size()), nullptr, 0, "w", -1), 0);
    }
}

TEST_F(CommLogTest, FullFileIsRenamedAtTheSizeCheckAndANewOneBegins) {
    const CommLink link = SerialLink(1, 9600);
    // 332 lines make the next number 333, and the size is looked at when a flush starts there.
    // Fewer lines would leave the check for later.
    WriteLines(link, 332);
    ASSERT_EQ(COM_FlushLog(), 332u);
    // Grown past the limit (sparse: no disk space is used).
    fs::resize_file(path_, 600000000);
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);

    const std::string rotated = dir_.file("1comm_00.log");
    ASSERT_TRUE(fs::exists(rotated));
    // The line that triggered the check is not in the old file: the rename comes before the write,
    // so the size is unchanged.
    EXPECT_EQ(fs::file_size(rotated), 600000000u);
    const std::string bytes = vtest::ReadFileBytes(path_);
    EXPECT_EQ(bytes.compare(0, sizeof kHeader - 1, kHeader), 0);
    std::vector<std::string> rec = Records(bytes);
    ASSERT_EQ(rec.size(), 1u);
    // Rotation begins a new file with a new header, but the numbers run on within the same run.
    EXPECT_EQ(rec[0].substr(0, 4), "333\t");

    // The next check (line 666) rotates to the next number.
    WriteLines(link, 332);
    ASSERT_EQ(COM_FlushLog(), 332u);
    fs::resize_file(path_, 600000001);
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);
    EXPECT_EQ(fs::file_size(dir_.file("1comm_01.log")), 600000001u);
    EXPECT_EQ(fs::file_size(rotated), 600000000u);
    rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].substr(0, 4), "666\t");
}

TEST_F(CommLogTest, SizeIsLookedAtOnceEvery333Lines) {
    const CommLink link = SerialLink(1, 9600);
    // One line fewer than is needed for the check: the next flush starts at 332.
    WriteLines(link, 331);
    ASSERT_EQ(COM_FlushLog(), 331u);  // next line 332
    fs::resize_file(path_, 600000000);
    WriteLines(link, 3);
    ASSERT_EQ(COM_FlushLog(), 3u);  // 332 to 334 appended: the check is not due yet
    EXPECT_FALSE(fs::exists(dir_.file("1comm_00.log")));
    // The lines were added behind the enlarged end of the same file, though it is over the limit.
    EXPECT_GT(fs::file_size(path_), 600000000u);

    // The flush after the line number passed 333 looks, though it does not
    // start on a multiple of 333.
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);
    EXPECT_TRUE(fs::exists(dir_.file("1comm_00.log")));
    std::vector<std::string> rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_EQ(rec.size(), 1u);
    // The flush started at 335, the first start beyond 333. The check depends on having passed a
    // multiple since the last look, not on hitting one.
    EXPECT_EQ(rec[0].substr(0, 4), "335\t");

    // Lines that always come in threes (start numbers 337, 340, ...: never a
    // multiple of 333) still get the file looked at after line 666.
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);
    for (int flush = 0; flush < 120; ++flush) {
        WriteLines(link, 3);
        ASSERT_EQ(COM_FlushLog(), 3u);
        if (flush == 108) fs::resize_file(path_, 600000000);  // next starts 664, 667
    }
    EXPECT_TRUE(fs::exists(dir_.file("1comm_01.log")));
    EXPECT_GT(fs::file_size(dir_.file("1comm_01.log")), 600000000u);
    rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_FALSE(rec.empty());
    EXPECT_EQ(rec[0].substr(0, 4), "667\t");
}

TEST_F(CommLogTest, RotationNeverOverwritesAnEarlierRotatedFile) {
    // Left by an earlier run, whose numbering also started at 00.
    vtest::WriteFileBytes(dir_.file("1comm_00.log"), "earlier run\r\n");
    const CommLink link = SerialLink(1, 9600);
    WriteLines(link, 332);
    ASSERT_EQ(COM_FlushLog(), 332u);
    // One byte over the limit of 500000000 is enough to rotate. The number 00 is taken, so the
    // next free one is used and the earlier file keeps its contents.
    fs::resize_file(path_, 500000001);
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);
    EXPECT_EQ(vtest::ReadFileBytes(dir_.file("1comm_00.log")), "earlier run\r\n");
    EXPECT_EQ(fs::file_size(dir_.file("1comm_01.log")), 500000001u);
    EXPECT_EQ(Records(vtest::ReadFileBytes(path_)).size(), 1u);
}

TEST_F(CommLogTest, FileExactlyAtTheLimitIsNotRotated) {
    const CommLink link = SerialLink(1, 9600);
    WriteLines(link, 332);
    ASSERT_EQ(COM_FlushLog(), 332u);
    // Only a file larger than the limit is rotated. The 332 lines bring the check due, so it is
    // the size alone that prevents a rename.
    fs::resize_file(path_, 500000000);
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);
    EXPECT_FALSE(fs::exists(dir_.file("1comm_00.log")));
}

TEST_F(CommLogTest, NumberGoesBeforeTheDotOfTheFileNameOnly) {
    // A dot in a folder name is not the file's extension.
    const std::string folder = dir_.file("logs.d");
    fs::create_directory(folder);
    // The file name has no dot, but its folder does. Searching the whole path for the last dot
    // would give "logs_00.d/comm"; the number must go to the end instead, "comm_00".
    const std::wstring name = dir_.wpath() + L"/logs.d/comm";
    COM_ConfigureLog(name.c_str(), 1, nullptr);
    const CommLink link = SerialLink(1, 9600);
    WriteLines(link, 332);
    ASSERT_EQ(COM_FlushLog(), 332u);
    fs::resize_file(folder + "/comm", 600000000);
    WriteLines(link, 1);
    ASSERT_EQ(COM_FlushLog(), 1u);
    EXPECT_TRUE(fs::exists(folder + "/comm_00"));
    EXPECT_EQ(Records(vtest::ReadFileBytes(folder + "/comm")).size(), 1u);
}

TEST_F(CommLogTest, UnwritableFileKeepsTheLinesQueuedUntilItCanBeWritten) {
    const std::string folder = dir_.file("not-yet");
    // The folder does not exist yet, so the file cannot be created. Setting the name does not
    // report this; the flush shows it by returning 0.
    COM_ConfigureLog(dir_.wfile(L"not-yet/1comm.log").c_str(), 1, nullptr);
    const CommLink link = SerialLink(4, 115200);
    WriteLines(link, 10);
    EXPECT_EQ(COM_FlushLog(), 0u);
    WriteLines(link, 5);
    EXPECT_EQ(COM_FlushLogNow(), 0u);

    fs::create_directory(folder);
    // Both failed flushes left their lines in the queue: 10 and 5 come out together, in the order
    // they were logged.
    EXPECT_EQ(COM_FlushLog(), 15u);
    const std::string bytes = vtest::ReadFileBytes(folder + "/1comm.log");
    // The header is written once the file can be created.
    EXPECT_EQ(bytes.compare(0, 22, "Communication log file"), 0);
    const std::vector<std::string> rec = Records(bytes);
    ASSERT_EQ(rec.size(), 15u);
    for (int i = 0; i < 15; ++i) {
        const std::string expect = std::to_string(i + 1) + "\t0\t";
        EXPECT_EQ(rec[i].compare(0, expect.size(), expect), 0) << rec[i];
        // The second batch started its texts at "line0" again, so record 11 carries "line0" and
        // record 15 "line4".
        EXPECT_NE(rec[i].find("\tline" + std::to_string(i < 10 ? i : i - 10) + "\t"), std::string::npos);
    }
}

TEST_F(CommLogTest, FileThatTurnsUnwritableLaterLosesNoLines) {
    const CommLink link = SerialLink(1, 9600);
    WriteLines(link, 3);
    ASSERT_EQ(COM_FlushLog(), 3u);
    // A folder where the file was: appending fails.
    fs::remove(path_);
    // A folder of the same name makes opening the file fail even for a user who may write
    // anywhere.
    fs::create_directory(path_);
    WriteLines(link, 4);
    EXPECT_EQ(COM_FlushLog(), 0u);
    fs::remove(path_);
    EXPECT_EQ(COM_FlushLog(), 4u);
    // Split without Records, because the file made anew has no header: that was written when this
    // run first created the file. Dropping three lines here would lose data.
    const std::vector<std::string> lines = SplitCrLf(vtest::ReadFileBytes(path_));
    ASSERT_EQ(lines.size(), 4u);  // appended to a new file, numbers going on
    EXPECT_EQ(lines[0].substr(0, 2), "4\t");
    EXPECT_EQ(lines[3].substr(0, 2), "7\t");
}

TEST_F(CommLogTest, ManyThreadsLogAtOnceWhileFlushesRun) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::atomic<bool> done{false};
    std::atomic<uint32_t> flushed{0};
    // Flushes about every millisecond while the writers run, so taking lines from the queue and
    // adding to it overlap many times.
    std::thread flusher([&] {
        while (!done.load()) {
            flushed += COM_FlushLogNow();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            const CommLink link = SerialLink(t + 1, 9600);
            for (int i = 0; i < kLines; ++i) {
                const std::string text = "T" + std::to_string(t) + "#" + std::to_string(i);
                // Each seventh line is logged as failed, so records with and without the star are
                // mixed.
                COM_LogLine(&link, i % 7 == 0 ? 1460 : 0, text.data(), uint32_t(text.size()), "ok", 2, "wr", -1);
            }
        });
    }
    // The writers are joined before done is set, so flushing goes on for as long as lines are
    // being added.
    for (auto& w : writers) w.join();
    done = true;
    flusher.join();
    // Takes the lines logged after the flusher's last turn. The sum must then be 8 * 300 = 2400,
    // with no line lost or counted twice.
    flushed += COM_FlushLog();
    EXPECT_EQ(flushed.load(), uint32_t(kThreads * kLines));

    const std::vector<std::string> rec = Records(vtest::ReadFileBytes(path_));
    ASSERT_EQ(rec.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    // One digit is enough for the port and thread groups: the ports are COM1 to COM8 and the
    // threads T0 to T7.
    const std::regex line(R"((\d+)\t\*?\d+\t[^\t]+\tCOM(\d)/9600\twr\tT(\d)#(\d+)\tok)");
    for (size_t n = 0; n < rec.size(); ++n) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(rec[n], m, line)) << rec[n];
        // The number must equal the place in the file, so numbers follow the write order without
        // gaps, whichever thread logged the line.
        EXPECT_EQ(std::stoul(m[1]), n + 1);
        const int t = std::stoi(m[3]);
        ASSERT_EQ(std::stoi(m[2]), t + 1);
        // Lines of different threads may be mixed, but each thread's own counter must rise by one
        // from line to line.
        EXPECT_EQ(std::stoi(m[4]), next[t]++) << "lines of one thread keep their order";
    }
}

// A flush that runs out of memory while it takes the queued lines in hand
// ends by the exception (in a window procedure it ends at the platform's
// dispatch, and the station goes on) with the queue free: a device thread
// logging meanwhile goes on, and every line reaches the file later. The
// child ends by the alarm when the queue stays held.
TEST(CommLogMemory, AFlushOutOfMemoryLeavesTheQueueToOtherThreads) {
    if (!vtest::kAllocationsCanFail)
        GTEST_SKIP() << "unavailable here: no failing allocation in this build (ThreadSanitizer keeps its own operator new)";
    constexpr int kLines = 1000;
    vtest::TempDir dir;
    const std::string path = dir.file("1comm.log");
    // The test runs in a child process because a queue that stays held would block for good. There
    // the alarm ends only the child, and the test program goes on.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        // The log is started after the fork, since a child process has only the thread that called
        // fork; a flush thread started before would be missing.
        COM_Startup();
        COM_ConfigureLog(dir.wfile(L"1comm.log").c_str(), 1, "VELTAR");
        const CommLink link = SerialLink(1, 9600);
        for (int i = 0; i < kLines; ++i) COM_LogLine(&link, 0, "PING", 4, "PONG", 4, "wr", -1);
        // The flush's list of the lines in hand.
        vtest::g_failNextAllocationOf = kLines * sizeof(const char*);
        bool threw = false;
        try {
            COM_FlushLogNow();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        // The exit code tells the parent what went wrong: 2 when the exception did not come or the
        // number of failed allocations is not one, 3 when the file does not hold the expected
        // lines.
        if (!threw || vtest::g_allocationsFailed.load() != 1) _exit(2);
        // The line comes from another thread on purpose: this one would block for good if the
        // failed flush had kept the queue locked.
        std::thread other([&link] { COM_LogLine(&link, 0, "LATE", 4, "", 0, "wr", -1); });
        other.join();
        // Writes the 1000 lines of the failed flush and the late one, so 1001 records are expected
        // with the late one last.
        COM_Shutdown();
        const std::vector<std::string> rec = Records(vtest::ReadFileBytes(path));
        // _exit runs no destructors, so the temporary folder is torn down only by the parent.
        _exit(rec.size() == size_t(kLines) + 1 && rec.back().find("\tLATE\t") != std::string::npos ? 0 : 3);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, as the alarm does; the message then names the signal.
    ASSERT_TRUE(WIFEXITED(status)) << "the logger on the other thread waited for the queue for good (signal "
                                   << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CommLogTest, TraceIsSavedWithEntriesAndStatistics) {
    // Switching on before the trace has been started is accepted but has no effect.
    EXPECT_EQ(COM_TraceEnable(1), 0);  // no trace list yet
    ASSERT_EQ(COM_TraceStart(), 0);
    EXPECT_EQ(COM_TraceAdd(L"COM3", 'o', 0, nullptr, 0), 0);
    EXPECT_EQ(COM_TraceAdd(L"COM3", 'w', 0, "CR\r", 3), 0);
    EXPECT_EQ(COM_TraceAdd(L"COM3", 'r', 1460, "OK\n", 3), 0);
    EXPECT_EQ(COM_TraceAdd(L"COM3", 'i', 0, "note\t", 5), 0);
    EXPECT_EQ(COM_TraceEnable(0), 0);
    // A disabled trace still answers 0 but stores nothing, so the count below stays at 4.
    EXPECT_EQ(COM_TraceAdd(L"COM3", 'w', 0, "X", 1), 0);
    EXPECT_EQ(COM_TraceGetCount(), 4u);
    ASSERT_NE(COM_TraceGetList(), nullptr);

    const std::string file = dir_.file("trace.txt");
    ASSERT_EQ(COM_TraceSave(dir_.wfile(L"trace.txt").c_str(), L"VELTAR", 0), 0);
    const std::vector<std::string> lines = SplitCrLf(vtest::ReadFileBytes(file));
    // Three header lines, four entries and eight closing lines: a "#", the statistics title and
    // six counters.
    ASSERT_EQ(lines.size(), 3u + 4u + 8u);
    EXPECT_EQ(lines[0], "#Communication log file created by VELTAR");
    EXPECT_EQ(lines[1], "#");
    EXPECT_EQ(lines[2], "#no.\terror\ttime        \tport                \tmode\tsize\tdata (HEX)");
    const std::string time = R"(\d\d:\d\d:\d\d\.\d\d\d)";
    const std::string port = "COM3                ";
    // Trace entries are numbered from 00000, and unlike in the log a failed result has no star.
    // The port is padded with blanks to the width of its column.
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("00000\t0\t" + time + "\t" + port + "\to\t0\t"))) << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("00001\t0\t" + time + "\t" + port + "\tw\t3\t43520D")));
    EXPECT_TRUE(std::regex_match(lines[5], std::regex("00002\t1460\t" + time + "\t" + port + "\tr\t3\t4F4B0A")));
    // Info entries are written as escaped text even when the data column is in hex. The size
    // counts the raw bytes: "note" and the tab make 5.
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("00003\t0\t" + time + "\t" + port + "\ti\t5\tnote\\\\t")));
    EXPECT_EQ(lines[7], "#");
    EXPECT_EQ(lines[8], "#Staticstics");
    EXPECT_EQ(lines[9], "# Opened  : 1 (0B)");
    EXPECT_EQ(lines[10], "# Closed  : 0 (0B)");
    EXPECT_EQ(lines[11], "# Setup   : 0 (0B)");
    // The read ended with error 1460, yet its 3 bytes are counted.
    EXPECT_EQ(lines[12], "# Read    : 1 (3B)");
    EXPECT_EQ(lines[13], "# Written : 1 (3B)");
    EXPECT_EQ(lines[14], "# Info    : 1 (5B)");

    // Without a creator the title ends after "file", and 1 as the last argument switches the data
    // column from hex to escaped text.
    ASSERT_EQ(COM_TraceSave(dir_.wfile(L"trace2.txt").c_str(), nullptr, 1), 0);
    const std::vector<std::string> text = SplitCrLf(vtest::ReadFileBytes(dir_.file("trace2.txt")));
    ASSERT_GE(text.size(), 6u);
    EXPECT_EQ(text[0], "#Communication log file");
    EXPECT_NE(text[2].find("data (C-format)"), std::string::npos);
    EXPECT_NE(text[4].find("\tw\t3\tCR\\r"), std::string::npos) << text[4];

    // Clearing empties the list but keeps the trace in place; only stopping removes it, and the
    // list pointer is then null.
    ASSERT_EQ(COM_TraceClear(), 0);
    EXPECT_EQ(COM_TraceGetCount(), 0u);
    COM_TraceStop();
    EXPECT_EQ(COM_TraceGetList(), nullptr);
    EXPECT_NE(COM_TraceSave(dir_.wfile(L"missing/t.txt").c_str(), nullptr, 0), 0);
    vtest::ExpectWholeFileWriter("COM_TraceSave", [](const wchar_t* p) { return COM_TraceSave(p, L"VELTAR", 0); });
}

}  // namespace
