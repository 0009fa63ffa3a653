/*
 * Lines go into a queue, a flush writes them to the configured file, and the tests read that file
 * back. The queue, the path, the on/off switch and the numbering belong to the process and not to
 * an object, so the fixture switches logging off and stops the log around each test. A run starts
 * its file with the header and number 1, and the numbers go on through later flushes and through
 * rotation until the log is stopped.
 */
#include "runtime/process_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace {

// This has to stay an array: the tests skip the header with sizeof(kHeader) - 1, which for a
// pointer would give the wrong length.
const char kHeader[] = "Process log file\n\nNo.\tTime & date\tProcess\tSource\tName\tValue\n";
// A regular expression for the time with milliseconds and then the date, year last. The dots are
// escaped so that they match only dots.
const char kStamp[] = "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} [0-9]{2}\\.[0-9]{2}\\.[0-9]{4}";

// Splits at line feeds. A final line feed adds no empty line, so "a\nb\n" gives two entries, while
// an empty line in the middle is kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ProcessLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Logging goes off before the stop, because a stop with logging on writes the queue to
        // whatever path was set last.
        PLOG_SetEnabled(0);
        PLOG_Stop();  // a clean run: empty queue, numbering from 1
    }
    void TearDown() override {
        // The fixture's folder is destroyed after TearDown, so the log is stopped while the folder
        // still exists.
        PLOG_SetEnabled(0);
        PLOG_Stop();
    }
    vtest::TempDir dir;
};

TEST_F(ProcessLogTest, LoggingOffQueuesNothingAndMakesNoFile) {
    ASSERT_EQ(PLOG_Start(dir.wfile(L"process.log").c_str(), 0), 1);
    EXPECT_EQ(PLOG_IsEnabled(), 0);
    PLOG_AddLine(L"p", L"s", L"n", L"v");
    PLOG_Printf(L"p", L"s", L"n", L"%d", 5);
    EXPECT_EQ(PLOG_QueuedCount(), 0u);
    PLOG_Stop();
    // Not even the header is written when nothing was logged.
    EXPECT_FALSE(Exists(dir.file("process.log")));
}

TEST_F(ProcessLogTest, FirstFlushTruncatesAndNumbersFromOne) {
    vtest::WriteFileBytes(dir.file("process.log"), "old content that must go\n");
    PLOG_Configure(dir.wfile(L"process.log").c_str(), 1);
    PLOG_AddLine(L"Timer", L"Control", L"Start", L"20 ms");
    // Each null field gets a text of its own, checked below, so the line keeps all its columns.
    PLOG_AddLine(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(PLOG_Flush(), 2u);
    EXPECT_EQ(PLOG_QueuedCount(), 0u);
    const std::string text = vtest::ReadFileBytes(dir.file("process.log"));
    // Searching backwards from position 0 can match only there, which makes this a test for a
    // prefix.
    ASSERT_EQ(text.rfind(kHeader, 0), 0u) << text;
    const auto lines = Lines(text.substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(std::string("1\t") + kStamp + "\tTimer\tControl\tStart\t20 ms")))
        << lines[0];
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex(std::string("2\t") + kStamp + "\tinternal\tVELTAR\t\\?\\?\\?\t---")))
        << lines[1];
    // The line ends are single line feeds.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST_F(ProcessLogTest, PrintfUsesWindowsFormatsAndCutsLongValues) {
    PLOG_Configure(dir.wfile(L"p.log").c_str(), 1);
    // The formats follow Windows: %s takes wide text, %S narrow text, and %ld a 32-bit value, so a
    // plain int is passed for it. 1 << 40 is 1099511627776.
    PLOG_Printf(L"dev", L"src", L"item", L"%s=%ld (%I64u) %S", L"wide", 7, 1ULL << 40, "narrow");
    PLOG_Printf(L"dev", L"src", L"null", nullptr);
    const std::wstring longValue(5000, L'x');
    PLOG_Printf(nullptr, nullptr, nullptr, L"%s", longValue.c_str());
    PLOG_Printf(L"\u00B5", nullptr, nullptr, L"%s", L"\u00B0C");
    ASSERT_EQ(PLOG_Flush(), 4u);
    const auto lines = Lines(vtest::ReadFileBytes(dir.file("p.log")).substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("\tdev\tsrc\titem\twide=7 (1099511627776) narrow"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\tnull\t---"), std::string::npos);
    // The value is the last column, so it starts after the last tab. Of the 5000 characters 2047
    // are kept.
    const size_t tab = lines[2].rfind('\t');
    EXPECT_EQ(lines[2].size() - tab - 1, 2047u);
    // The file is UTF-8, so each sign takes two bytes. The literal is split before the C, which
    // would otherwise be read as one more hex digit of the escape.
    EXPECT_NE(lines[3].find("\t\xC2\xB5\tVELTAR\t???\t\xC2\xB0" "C"), std::string::npos) << lines[3];
}

TEST_F(ProcessLogTest, QueuedLineIsWrittenAsItStands) {
    PLOG_Configure(dir.wfile(L"q.log").c_str(), 1);
    EXPECT_EQ(PLOG_QueueLine(nullptr), 0);
    // A queued line brings its own tabs and line feed; the flush puts only the number and a tab
    // before it, with no time stamp. The refused null line has used up no number.
    EXPECT_EQ(PLOG_QueueLine("ready\tmade\tline\n"), 1);
    EXPECT_EQ(PLOG_Flush(), 1u);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("q.log")), std::string(kHeader) + "1\tready\tmade\tline\n");
}

TEST_F(ProcessLogTest, LinesWaitWhileTheFileCannotBeWritten) {
    PLOG_Configure(dir.wfile(L"missing/sub/p.log").c_str(), 1);
    PLOG_AddLine(L"a", L"b", L"c", L"d");
    // The folder does not exist yet. A flush that cannot write returns 0 and leaves the line in
    // the queue.
    EXPECT_EQ(PLOG_Flush(), 0u);
    EXPECT_EQ(PLOG_QueuedCount(), 1u);
    PLOG_AddLine(L"a", L"b", L"c", L"e");
    ASSERT_EQ(mkdir(dir.file("missing").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("missing/sub").c_str(), 0755), 0);
    // One flush now writes both lines in the order they came, and the first is still number 1, so
    // the failed attempt cost no number.
    EXPECT_EQ(PLOG_Flush(), 2u);
    const auto lines = Lines(vtest::ReadFileBytes(dir.file("missing/sub/p.log")).substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 2), "1\t");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 2), "\td");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "\te");
}

TEST_F(ProcessLogTest, SetFilePathRejectsNullAndEmpty) {
    EXPECT_EQ(PLOG_SetFilePath(nullptr), 0);
    EXPECT_EQ(PLOG_SetFilePath(L""), 0);
    EXPECT_EQ(PLOG_SetFilePath(dir.wfile(L"x.log").c_str()), 1);
    // Any value but 0 switches logging on, and the call returns the new state as 1 or 0.
    EXPECT_EQ(PLOG_SetEnabled(5), 1);
    EXPECT_EQ(PLOG_SetEnabled(0), 0);
}

TEST_F(ProcessLogTest, StopWritesWhatIsQueuedAndNextStartIsANewRun) {
    ASSERT_EQ(PLOG_Start(dir.wfile(L"s.log").c_str(), 1), 1);
    PLOG_AddLine(L"a", nullptr, L"first", nullptr);
    EXPECT_EQ(PLOG_Stop(), 1);
    auto lines = Lines(vtest::ReadFileBytes(dir.file("s.log")).substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\tfirst\t"), std::string::npos);

    // The null path is refused and gives 0, yet logging is switched on and the line below reaches
    // the file set before.
    ASSERT_EQ(PLOG_Start(nullptr, 1), 0);  // the path stays
    PLOG_AddLine(L"a", nullptr, L"second", nullptr);
    PLOG_Stop();
    lines = Lines(vtest::ReadFileBytes(dir.file("s.log")).substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), 1u);  // the file was started anew
    EXPECT_EQ(lines[0].substr(0, 2), "1\t");
    EXPECT_NE(lines[0].find("\tsecond\t"), std::string::npos);
}

TEST_F(ProcessLogTest, FlushThreadWritesEveryFiveSeconds) {
    ASSERT_EQ(PLOG_Start(dir.wfile(L"t.log").c_str(), 1), 1);
    PLOG_AddLine(L"a", nullptr, L"by the thread", nullptr);
    // The thread writes once 5000 ms have passed; allow a loaded machine
    // plenty more before calling it lost. The line is awaited in the file:
    // the thread takes the queue before it writes, so an empty queue alone
    // may be seen a moment before the line is there.
    const auto written = [&] {
        // The tabs on both sides make sure that the whole column has been written.
        return vtest::ReadFileBytes(dir.file("t.log")).find("\tby the thread\t") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!written() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(written());
    EXPECT_EQ(PLOG_QueuedCount(), 0u);
}

TEST_F(ProcessLogTest, StopWithLoggingOffDropsTheQueue) {
    ASSERT_EQ(PLOG_Start(dir.wfile(L"d.log").c_str(), 1), 1);
    PLOG_AddLine(L"a", nullptr, L"dropped", nullptr);
    // This is what makes the stop drop the line; with logging still on, the stop would write it.
    PLOG_SetEnabled(0);
    PLOG_Stop();
    EXPECT_EQ(PLOG_QueuedCount(), 0u);
    EXPECT_FALSE(Exists(dir.file("d.log")));
}

TEST_F(ProcessLogTest, ProducersOnManyThreadsKeepEveryLineNumberedInOrder) {
    ASSERT_EQ(PLOG_Start(dir.wfile(L"m.log").c_str(), 1), 1);
    constexpr int kThreads = 4, kEach = 500;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) PLOG_Printf(L"thread", nullptr, nullptr, L"%d %d", t, i);
        });
    // A line must not be lost or written twice when a flush takes the queue while others add to
    // it. Whatever these flushes miss is written by the stop.
    for (int i = 0; i < 20; ++i) PLOG_Flush();  // flushes racing the producers
    for (auto& p : producers) p.join();
    PLOG_Stop();
    const auto lines = Lines(vtest::ReadFileBytes(dir.file("m.log")).substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), size_t(kThreads * kEach));
    // The next counter value expected from each producer. Lines of different threads may mix
    // freely.
    std::vector<int> next(kThreads, 0);
    for (size_t n = 0; n < lines.size(); ++n) {
        // The number must match the place in the file, so a gap, a double or a swap shows up at
        // once.
        EXPECT_EQ(lines[n].substr(0, lines[n].find('\t')), std::to_string(n + 1));
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(lines[n].c_str() + lines[n].rfind('\t') + 1, "%d %d", &t, &i), 2);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);  // each producer's lines keep their order
    }
}

TEST_F(ProcessLogTest, FullFileIsRotatedToTheNextFreeNumberedName) {
    const std::string path = dir.file("process.log");
    PLOG_Configure(dir.wfile(L"process.log").c_str(), 1);
    for (int i = 0; i < 299; ++i) PLOG_AddLine(L"fill", nullptr, nullptr, nullptr);
    ASSERT_EQ(PLOG_Flush(), 299u);
    // An earlier run's rotated file keeps its content.
    vtest::WriteFileBytes(dir.file("process_00.log"), "earlier run\n");
    // A sparse file past the limit costs no disk.
    ASSERT_EQ(truncate(path.c_str(), 600000000), 0);
    PLOG_AddLine(L"after", nullptr, nullptr, nullptr);
    ASSERT_EQ(PLOG_Flush(), 1u);

    struct stat st;
    // The name with 00 is taken, so the full file moves on to 01.
    ASSERT_EQ(stat(dir.file("process_01.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 600000000);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("process_00.log")), "earlier run\n");
    const std::string fresh = vtest::ReadFileBytes(path);
    ASSERT_EQ(fresh.rfind(kHeader, 0), 0u);
    const auto lines = Lines(fresh.substr(sizeof(kHeader) - 1));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 4), "300\t");  // numbering goes on
    unlink(dir.file("process_01.log").c_str());
}

TEST_F(ProcessLogTest, SizeIsCheckedWhenAFlushPassesAMultipleOf300) {
    const std::string path = dir.file("r.log");
    PLOG_Configure(dir.wfile(L"r.log").c_str(), 1);
    // Lines arrive in pairs, so no flush ever starts exactly on line 300.
    for (int i = 0; i < 150; ++i) {
        PLOG_AddLine(L"pair", nullptr, nullptr, nullptr);
        PLOG_AddLine(L"pair", nullptr, nullptr, nullptr);
        ASSERT_EQ(PLOG_Flush(), 2u);
    }
    ASSERT_EQ(truncate(path.c_str(), 500000001), 0);
    PLOG_AddLine(L"after", nullptr, nullptr, nullptr);
    PLOG_AddLine(L"after", nullptr, nullptr, nullptr);
    ASSERT_EQ(PLOG_Flush(), 2u);  // starts on 301
    EXPECT_TRUE(Exists(dir.file("r_00.log")));
    unlink(dir.file("r_00.log").c_str());
}

}  // namespace
