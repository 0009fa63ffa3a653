#include "model/audit_trail.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <libintl.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <locale.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/item_list.h"
#include "foundation/translate.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_locale.h"
#include "platform/core/plt_files.h"
#include "runtime/process_log.h"
#include "runtime/settings.h"
#include "support/full_disk.h"
#include "support/test_support.h"

extern "C" int _nl_msg_cat_cntr;

// Memory running out at one allocation: the next allocation of exactly
// g_failNextAllocationOf bytes, on whichever thread makes it, fails. This is
// the operator new of the whole test program; every other allocation takes
// its memory from malloc.
namespace {

std::atomic<size_t> g_failNextAllocationOf{0};
std::atomic<int> g_allocationsFailed{0};

[[maybe_unused]] void* Allocate(std::size_t size) {
    size_t armed = g_failNextAllocationOf.load(std::memory_order_relaxed);
    if (armed != 0 && armed == size && g_failNextAllocationOf.compare_exchange_strong(armed, 0)) {
        g_allocationsFailed.fetch_add(1);
        return nullptr;
    }
    return std::malloc(size ? size : 1);
}

}  // namespace

// ThreadSanitizer brings its own operator new, which a test program cannot
// replace; the allocation failure is tried in the other builds.
#if !defined(VTEST_TSAN)
void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace {

constexpr int kColumns = 15;
enum Column { ID, TIME, OPERATION, AREA, MSTATUS, STATION, SEVERITY, USERNAME, PC_USER, PC_NAME, SOURCE, DESC_EN,
              DESC, LEN, CRC };

constexpr const char kHeader[] =
    "Audit trail text file v1.0\r\n"
    "\r\n"
    "Id;Date & time;Operation;Area;MStatus;Station;Severity;Username;PC_user;PC_name;Source;Description_en;"
    "Description;Len;Crc\r\n";

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
}

// One line as a CSV reader with ';' columns reads it: a quoted column ends
// at its lone closing quote, a doubled quote inside it is one quote.
std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> columns(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c != '"')
                columns.back() += c;
            else if (i + 1 < line.size() && line[i + 1] == '"')
                columns.back() += line[++i];
            else
                quoted = false;
        } else if (c == '"' && columns.back().empty()) {
            quoted = true;
        } else if (c == ';') {
            columns.emplace_back();
        } else {
            columns.back() += c;
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quote: " << line;
    return columns;
}

// The entry lines of an audit file, each split into its columns. Checks the
// header and that every line ends with CR LF on the way.
std::vector<std::vector<std::string>> ReadEntries(const std::string& path) {
    const std::string bytes = vtest::ReadFileBytes(path);
    std::vector<std::vector<std::string>> rows;
    EXPECT_EQ(0u, bytes.rfind(kHeader, 0)) << "file does not start with the header:\n" << bytes;
    if (bytes.rfind(kHeader, 0) != 0) return rows;
    std::string body = bytes.substr(sizeof kHeader - 1);
    EXPECT_TRUE(body.empty() || (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0));
    for (const std::string& line : Split(body, "\r\n")) {
        if (line.empty()) continue;
        EXPECT_EQ(std::string::npos, line.find_first_of("\r\n")) << line;
        rows.push_back(SplitCsv(line));
        EXPECT_EQ(size_t(kColumns), rows.back().size()) << line;
        if (rows.back().size() != size_t(kColumns)) rows.back().resize(kColumns);
    }
    return rows;
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

std::string ExpectedPcUser() {
    char buffer[4096];
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) != 0 || !found) return "";
    return found->pw_name;
}

std::string ExpectedPcName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string name = host;
    name = name.substr(0, name.find('.'));
    return name.substr(0, 15);
}

// ---- Message boxes -------------------------------------------------------------

struct ShownBox {
    std::wstring text;
    std::wstring caption;
    UINT type;
    uint32_t flushedBefore;  // what the trail had queued when the box came up
};
std::vector<ShownBox> g_boxes;
int g_answer = IDOK;

int RecordingBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type) {
    g_boxes.push_back({text, caption, type, AUD_Flush()});
    return g_answer;
}

std::atomic<uint32_t> g_runState{0};
uint32_t RunState() { return g_runState.load(); }

// ---- A message catalogue written by the test itself ------------------------------------

void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A GNU .mo file (little-endian, no hash table) with the given pairs.
void WriteCatalogue(const std::string& file, std::vector<std::pair<std::string, std::string>> pairs) {
    pairs.emplace_back("", "Content-Type: text/plain; charset=UTF-8\n");
    std::sort(pairs.begin(), pairs.end());
    const uint32_t n = uint32_t(pairs.size());
    const uint32_t originals = 28, translations = originals + 8 * n;
    uint32_t at = translations + 8 * n;
    std::string head, strings;
    PutU32(head, 0x950412deu);
    PutU32(head, 0);
    PutU32(head, n);
    PutU32(head, originals);
    PutU32(head, translations);
    PutU32(head, 0);
    PutU32(head, at);
    std::string table1, table2;
    for (const auto& p : pairs) {
        PutU32(table1, uint32_t(p.first.size()));
        PutU32(table1, at);
        strings += p.first;
        strings.push_back(0);
        at += uint32_t(p.first.size() + 1);
    }
    for (const auto& p : pairs) {
        PutU32(table2, uint32_t(p.second.size()));
        PutU32(table2, at);
        strings += p.second;
        strings.push_back(0);
        at += uint32_t(p.second.size() + 1);
    }
    vtest::WriteFileBytes(file, head + table1 + table2 + strings);
}

void UseLanguage(const char* language) {
    setenv("LANGUAGE", language, 1);
    ++_nl_msg_cat_cntr;
}

class AuditTrail : public ::testing::Test {
protected:
    void SetUp() override {
        previousBox_ = PLT_SetMessageBoxHandler(RecordingBox);
        g_boxes.clear();
        g_answer = IDOK;
        settings_.Default = 3;
        SET_SetCurrent(&settings_);
        g_runState = 4;
        AUD_SetRunStateProc(RunState);
        path_ = dir_.wfile(L"3audit_20240305.csv");
        file_ = dir_.file("3audit_20240305.csv");
    }
    void TearDown() override {
        AUD_Close();
        AUD_SetRunStateProc(nullptr);
        SET_SetCurrent(nullptr);
        PLT_SetMessageBoxHandler(previousBox_);
        if (translated_) UseLanguage("en");
        if (threadLocale_) uselocale(threadLocale_);
    }

    // German texts for a few keys, the way start-up binds the installed
    // catalogues.
    void UseGerman() {
        const std::string folder = dir_.file("locale/de/LC_MESSAGES");
        std::filesystem::create_directories(folder);
        WriteCatalogue(folder + "/veltar.mo", {{"Error", "Fehler"},
                                               {"Warning", "Warnung"},
                                               {"Method loaded", "Methode geladen"},
                                               {"Pump %u failed.", "Pumpe %u ausgefallen."},
                                               {"Same text", "Same text"}});
        // Start-up binds on a thread that follows the global locale. A file
        // load earlier in this process may have left the thread its own
        // locale object, which would hide the messages category set below.
        threadLocale_ = uselocale(LC_GLOBAL_LOCALE);
        ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
        ASSERT_NE(nullptr, std::setlocale(LC_MESSAGES, "C.UTF-8"));
        ASSERT_NE(nullptr, bindtextdomain(TR_DOMAIN_PROGRAM, dir_.file("locale").c_str()));
        ASSERT_NE(nullptr, bind_textdomain_codeset(TR_DOMAIN_PROGRAM, "WCHAR_T"));
        ASSERT_NE(nullptr, textdomain(TR_DOMAIN_PROGRAM));
        UseLanguage("de");
        translated_ = true;
        ASSERT_STREQ(L"Fehler", TR_GetTextW(L"Error"));
    }

    vtest::TempDir dir_;
    std::wstring path_;
    std::string file_;
    ProgramSettings settings_;
    PLT_MessageBoxHandler previousBox_ = nullptr;
    bool translated_ = false;
    locale_t threadLocale_ = static_cast<locale_t>(0);
};

// ---- The file ------------------------------------------------------------------

TEST_F(AuditTrail, FirstFlushWritesHeaderThenOneLinePerEntry) {
    EXPECT_EQ(1, AUD_Init(path_.c_str()));
    ASSERT_NE(0, AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Start system", nullptr));
    ASSERT_NE(0, AUD_Log(AUDAREA_DEVICE, AUDOP_ANALYSIS, AUDSEV_WARNING, L"Pump", L"Lamp off", nullptr));
    EXPECT_EQ(2u, AUD_Flush());
    EXPECT_EQ(0u, AUD_Flush());  // nothing new

    const std::string bytes = vtest::ReadFileBytes(file_);
    EXPECT_EQ(CountOf(bytes, "\n"), CountOf(bytes, "\r\n"));
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(2u, rows.size());
    const std::string user = ExpectedPcUser(), host = ExpectedPcName();
    ASSERT_FALSE(user.empty());
    const std::vector<std::string> first = {"0", rows[0][TIME], "1", "1", "4", "3", "0", "", user, host, "System",
                                            "Start system", "", std::to_string(user.size() + host.size() + 6 + 12 + 6),
                                            "0"};
    EXPECT_EQ(first, rows[0]);
    EXPECT_TRUE(std::regex_match(rows[0][TIME], std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d [+-]\d{4})")))
        << rows[0][TIME];
    EXPECT_EQ("1", rows[1][ID]);
    EXPECT_EQ("41", rows[1][OPERATION]);
    EXPECT_EQ("2", rows[1][AREA]);
    EXPECT_EQ("2", rows[1][SEVERITY]);
    EXPECT_EQ("Pump", rows[1][SOURCE]);
    EXPECT_EQ("Lamp off", rows[1][DESC_EN]);
}

TEST_F(AuditTrail, TimeColumnIsTheLocalTimeOfLogging) {
    AUD_Init(path_.c_str());
    // The trail reads the real-time clock; time() reads a coarse copy of it
    // that may still show the last second for a tick after it turned.
    auto now = [] {
        timespec t{};
        clock_gettime(CLOCK_REALTIME, &t);
        return t.tv_sec;
    };
    const time_t before = now();
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"x", nullptr);
    const time_t after = now();
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(1u, rows.size());
    bool matched = false;
    for (time_t t = before; t <= after && !matched; ++t) {
        struct tm local {};
        localtime_r(&t, &local);
        char text[32];
        std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
        matched = rows[0][TIME].rfind(text, 0) == 0;
    }
    EXPECT_TRUE(matched) << rows[0][TIME];
}

TEST_F(AuditTrail, LaterStartAppendsWithoutSecondHeader) {
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Start system", nullptr);
    EXPECT_EQ(1, AUD_Close());
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Start again", nullptr);
    EXPECT_EQ(1, AUD_Close());

    EXPECT_EQ(1u, CountOf(vtest::ReadFileBytes(file_), "Audit trail text file v1.0"));
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("0", rows[0][ID]);  // ids count from 0 at each start
    EXPECT_EQ("0", rows[1][ID]);
    EXPECT_EQ("Start again", rows[1][DESC_EN]);
}

TEST_F(AuditTrail, HeaderIsWrittenEvenBeforeTheFirstEntry) {
    AUD_Init(path_.c_str());
    EXPECT_EQ(0u, AUD_Flush());
    EXPECT_EQ(kHeader, vtest::ReadFileBytes(file_));
}

TEST_F(AuditTrail, TextsStayOnOneLineOfFifteenColumns) {
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, L"Me;th\tod", L"Row 1\nchanged;\tflow\r\x1f" L"1.5",
            L"Zeile;1\n");
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Me;th od", rows[0][SOURCE]);
    EXPECT_EQ("Row 1 changed; flow  1.5", rows[0][DESC_EN]);
    EXPECT_EQ("Zeile;1 ", rows[0][DESC]);
    // Len counts the texts as stored; replacements keep their lengths.
    const size_t texts = rows[0][PC_USER].size() + rows[0][PC_NAME].size() + 8 + 24 + 8;
    EXPECT_EQ(std::to_string(texts + 6), rows[0][LEN]);
}

// A regulated record keeps its wording: ';' and '"' survive as CSV quoting,
// and Len counts the texts, not the quotes around them.
TEST_F(AuditTrail, SeparatorsAndQuotesAreQuotedNotReplaced) {
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, L"plain", L"Set \"A;B\" to 5;6", L"\"quoted\"");
    AUD_Flush();
    const std::string bytes = vtest::ReadFileBytes(file_);
    EXPECT_NE(std::string::npos, bytes.find(";plain;\"Set \"\"A;B\"\" to 5;6\";\"\"\"quoted\"\"\";"));
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("plain", rows[0][SOURCE]);
    EXPECT_EQ("Set \"A;B\" to 5;6", rows[0][DESC_EN]);
    EXPECT_EQ("\"quoted\"", rows[0][DESC]);
    const size_t texts = rows[0][PC_USER].size() + rows[0][PC_NAME].size() + 5 + 16 + 8;
    EXPECT_EQ(std::to_string(texts + 6), rows[0][LEN]);
}

TEST_F(AuditTrail, SourceDefaultsByArea) {
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_NONE, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"a", nullptr);
    AUD_Log(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"b", nullptr);
    AUD_Log(AUDAREA_DEVICE, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"c", nullptr);
    AUD_Log(5, AUDOP_APPLICATION, AUDSEV_INFO, nullptr, L"d", nullptr);
    AUD_Log(5, AUDOP_APPLICATION, AUDSEV_INFO, L"Oven", L"e", nullptr);
    AUD_Log(AUDAREA_DEVICE, AUDOP_APPLICATION, AUDSEV_INFO, L"", L"f", nullptr);
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(6u, rows.size());
    const char* expected[] = {"---", "System", "Device", "5", "Oven", ""};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(expected[i], rows[i][SOURCE]) << i;
        EXPECT_EQ(std::to_string(i), rows[i][ID]);
    }
    EXPECT_EQ("5", rows[3][AREA]);
}

TEST_F(AuditTrail, UntranslatedTextHasEmptyDescription) {
    AUD_Init(path_.c_str());
    const wchar_t* english = L"Settings saved";
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SETTINGS, AUDSEV_INFO, nullptr, english, nullptr);
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SETTINGS, AUDSEV_INFO, nullptr, english, english);  // the same string
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SETTINGS, AUDSEV_INFO, nullptr, english, L"Einstellungen gespeichert");
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_SEQUENCE, AUDSEV_INFO, nullptr, L"Row %d added (%s)", 12, L"vial");
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(4u, rows.size());
    const size_t names = rows[0][PC_USER].size() + rows[0][PC_NAME].size();
    EXPECT_EQ("", rows[0][DESC]);
    EXPECT_EQ(std::to_string(names + 6 + 14 + 6), rows[0][LEN]);
    EXPECT_EQ("", rows[1][DESC]);
    EXPECT_EQ("Einstellungen gespeichert", rows[2][DESC]);
    EXPECT_EQ(std::to_string(names + 6 + 14 + 25 + 6), rows[2][LEN]);
    EXPECT_EQ("Row 12 added (vial)", rows[3][DESC_EN]);
    EXPECT_EQ("", rows[3][DESC]);
    EXPECT_EQ("51", rows[3][OPERATION]);
    for (const auto& row : rows) {
        EXPECT_EQ("", row[USERNAME]);
        EXPECT_EQ("0", row[CRC]);
    }
}

TEST_F(AuditTrail, TranslationStandsBesideTheEnglishText) {
    UseGerman();
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"Method loaded", nullptr);
    AUD_LogF(AUDAREA_DEVICE, AUDOP_ANALYSIS, AUDSEV_ERROR, L"Pump", L"Pump %u failed.", 7u);
    AUD_Log(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"Same text", nullptr);
    AUD_Log(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, nullptr, L"\u00DCbersicht", nullptr);
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("Method loaded", rows[0][DESC_EN]);
    EXPECT_EQ("Methode geladen", rows[0][DESC]);
    EXPECT_EQ("Pump 7 failed.", rows[1][DESC_EN]);
    EXPECT_EQ("Pumpe 7 ausgefallen.", rows[1][DESC]);
    EXPECT_EQ("", rows[2][DESC]);  // a catalogue that repeats the text is no translation
    EXPECT_EQ("\xC3\x9C" "bersicht", rows[3][DESC_EN]);
    EXPECT_EQ("", rows[3][DESC]);  // UTF-8
    const size_t names = rows[0][PC_USER].size() + rows[0][PC_NAME].size();
    EXPECT_EQ(std::to_string(names + 6 + 13 + 15 + 6), rows[0][LEN]);
}

TEST_F(AuditTrail, StationAndRunStateAtLoggingTime) {
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"Run", nullptr);
    g_runState = 7;
    settings_.Default = 8;
    AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"Pause", nullptr);
    AUD_SetRunStateProc(nullptr);
    SET_SetCurrent(nullptr);
    AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"Closed", nullptr);
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(3u, rows.size());
    EXPECT_EQ("4", rows[0][MSTATUS]);
    EXPECT_EQ("3", rows[0][STATION]);
    EXPECT_EQ("7", rows[1][MSTATUS]);
    EXPECT_EQ("8", rows[1][STATION]);
    EXPECT_EQ("0", rows[2][MSTATUS]);
    EXPECT_EQ("0", rows[2][STATION]);
}

TEST_F(AuditTrail, ZoneColumnFollowsTheZone) {
    const char* saved = std::getenv("TZ");
    const std::string savedTz = saved ? saved : "";
    const struct {
        const char* tz;
        const char* zone;
    } cases[] = {
        {"UTC0", "+0000"},      {"CET-1", "+0100"},   {"IST-5:30", "+0530"},
        {"NST3:30", "-0330"},   {"EST5", "-0500"},    {"XST0:30", "-0030"},  // under an hour west stays west
    };
    AUD_Init(path_.c_str());
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"zone", nullptr);
    }
    if (saved)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string& t = rows[i][TIME];
        EXPECT_EQ(cases[i].zone, t.substr(t.size() - 5)) << cases[i].tz;
    }
}

// ---- Writing that fails and is retried ----------------------------------------------

TEST_F(AuditTrail, UnwritableFileKeepsEntriesUntilItCanBeWritten) {
    // Either the file's own name or its folder is taken by the wrong kind of
    // thing; once that is cleared the entries arrive, all of them, in order.
    for (int blocker = 0; blocker < 2; ++blocker) {
        SCOPED_TRACE(blocker == 0 ? "a folder at the file's name" : "a file at the folder's name");
        vtest::TempDir dir;
        const std::string folder = dir.file("backup");
        const std::string file = folder + "/1audit_20240305.csv";
        ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        if (blocker == 0) {
            ASSERT_EQ(0, mkdir(file.c_str(), 0755));
        } else {
            ASSERT_EQ(0, rmdir(folder.c_str()));
            vtest::WriteFileBytes(folder, "in the way");
        }

        AUD_Init(PLT_Utf8ToWide(file.c_str()).c_str());
        for (int i = 0; i < 3; ++i)
            ASSERT_NE(0, AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"entry %d", i));
        EXPECT_EQ(0u, AUD_Flush());
        EXPECT_EQ(0u, AUD_Flush());
        for (int i = 3; i < 5; ++i) AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"entry %d", i);

        if (blocker == 0) {
            ASSERT_EQ(0, rmdir(file.c_str()));
        } else {
            ASSERT_EQ(0, unlink(folder.c_str()));
            ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
        }
        EXPECT_EQ(5u, AUD_Flush());
        AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"entry 5", nullptr);
        EXPECT_EQ(1, AUD_Close());

        const auto rows = ReadEntries(file);
        ASSERT_EQ(6u, rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(std::to_string(i), rows[i][ID]);
            EXPECT_EQ("entry " + std::to_string(i), rows[i][DESC_EN]);
        }
    }
}

TEST_F(AuditTrail, EntriesThatCannotBeWrittenAtCloseAreReported) {
    ASSERT_EQ(0, mkdir(file_.c_str(), 0755));  // stays in the way
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Close system", nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(1, AUD_Close());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("1 entries could not be written")) << err;
    EXPECT_NE(std::string::npos, err.find(";System;Close system;;")) << err;
}

// A trail that cannot be written (its name taken by a folder) or that
// another station holds for a few flushes in a row is a fault to tell the
// user: once for each spell, which a flush that writes again ends. Each
// flush meanwhile says why the entry waits.
TEST_F(AuditTrail, AFaultThatLastsAFewFlushesIsToldOnceASpell) {
    const struct {
        const wchar_t* what;
        int state;
    } cases[] = {{L"a folder at the file's name", AUDFILE_FAILED}, {L"another station holds the file", AUDFILE_BUSY}};
    AUD_Init(path_.c_str());
    for (const auto& c : cases) {
        SCOPED_TRACE(PLT_WideToUtf8(c.what));
        int holder = -1;
        if (c.state == AUDFILE_FAILED) {
            ASSERT_EQ(0, mkdir(file_.c_str(), 0755));
        } else {
            holder = open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));
        }
        AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, c.what, nullptr);
        std::vector<int> told;
        uint32_t queued = 0;
        for (int flush = 0; flush < 6; ++flush) {
            EXPECT_EQ(0u, AUD_Flush());
            EXPECT_EQ(c.state, AUD_GetFileState(&queued));
            EXPECT_EQ(1u, queued);
            if (const int fault = AUD_TakeFileFault()) told.push_back(fault);
        }
        EXPECT_EQ(told, std::vector<int>{c.state}) << "told once in the spell";

        if (holder >= 0)
            close(holder);
        else
            ASSERT_EQ(0, rmdir(file_.c_str()));
        EXPECT_EQ(1u, AUD_Flush());
        EXPECT_EQ(AUDFILE_WRITTEN, AUD_GetFileState(&queued));
        EXPECT_EQ(0u, queued);
        EXPECT_EQ(0, AUD_TakeFileFault()) << "a spell that has ended is not told";
    }
    EXPECT_EQ(1, AUD_Close());
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(std::size(cases), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(PLT_WideToUtf8(cases[i].what), rows[i][DESC_EN]);
}

// Makes the file append-only (chattr +a) while it lives, and takes the flag
// off again, so that the folder can go.
class AppendOnly {
public:
    explicit AppendOnly(const std::string& file) : fd_(open(file.c_str(), O_RDONLY | O_CLOEXEC)) {
        int flags = 0;
        if (fd_ < 0 || ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            error_ = errno;
            return;
        }
        flags |= FS_APPEND_FL;
        if (ioctl(fd_, FS_IOC_SETFLAGS, &flags) != 0) error_ = errno;
    }
    ~AppendOnly() {
        int flags = 0;
        if (fd_ >= 0 && error_ == 0 && ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags &= ~FS_APPEND_FL;
            ioctl(fd_, FS_IOC_SETFLAGS, &flags);
        }
        if (fd_ >= 0) close(fd_);
    }
    AppendOnly(const AppendOnly&) = delete;
    AppendOnly& operator=(const AppendOnly&) = delete;
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

// The trail file made append-only (chattr +a, the usual hardening of an
// audit file) or write-only (mode 0200: a station that may add to the record
// but not read it) is written as any other: every entry, once, and the
// flushes say so. A write the disk took only part of is not written again
// either: a write-only file is cut back, and of an append-only one, which
// refuses that, the lines that got through whole count as written. A station
// without root rights writes the write-only file; the child ends by the
// alarm should a flush hang.
TEST_F(AuditTrail, AnAppendOnlyOrWriteOnlyTrailIsWritten) {
    constexpr int kEntries = 20;
    const bool root = geteuid() == 0;
    std::string unavailable;
    for (const bool appendOnly : {false, true}) {
        SCOPED_TRACE(appendOnly ? "append-only" : "write-only");
        std::filesystem::remove(file_);
        AUD_Init(path_.c_str());
        AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"before", nullptr);
        EXPECT_EQ(1, AUD_Close());
        const size_t filled = vtest::ReadFileBytes(file_).size();
        std::optional<AppendOnly> hardened;
        if (appendOnly) {
            hardened.emplace(file_);
            if (hardened->error() != 0) {
                unavailable = std::string("the test folder's file system or this user cannot make a file append-only (") +
                              std::strerror(hardened->error()) + ")";
                continue;
            }
        } else {
            ASSERT_EQ(0, chmod(file_.c_str(), 0200));
            if (root) {
                ASSERT_EQ(0, chown(file_.c_str(), 65534, 65534));
                ASSERT_EQ(0, chmod(dir_.path().c_str(), 0711));
            }
        }
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(60);
            if (!appendOnly && root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                _exit(2);
            if (!appendOnly && open(file_.c_str(), O_RDONLY | O_CLOEXEC) >= 0) _exit(2);  // not write-only for it
            AUD_Init(path_.c_str());
            for (int i = 0; i < kEntries; ++i)
                AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"e%d", i);
            if (AUD_Flush() != static_cast<uint32_t>(kEntries)) _exit(3);
            uint32_t queued = 1;
            if (AUD_GetFileState(&queued) != AUDFILE_WRITTEN || queued != 0) _exit(4);
            for (int i = kEntries; i < 2 * kEntries; ++i)
                AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"e%d", i);
            // Room for two lines and a half.
            struct stat st {};
            if (stat(file_.c_str(), &st) != 0) _exit(5);
            const rlim_t room = st.st_size + 5 * (st.st_size - filled) / (2 * kEntries);
            uint32_t told = 0;
            {
                vtest::FullDisk full(room);
                told += AUD_Flush();
            }
            if (AUD_GetFileState(&queued) != AUDFILE_FAILED || queued == 0) _exit(5);
            told += AUD_Flush();
            if (told != static_cast<uint32_t>(kEntries)) _exit(6);
            AUD_Close();
            _exit(0);
        }
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        hardened.reset();
        ASSERT_EQ(0, chmod(file_.c_str(), 0644));
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        ASSERT_NE(WEXITSTATUS(status), 2) << "the child could not be made a user who may only write the file";
        EXPECT_NE(WEXITSTATUS(status), 3) << "the flush did not write the trail";
        EXPECT_EQ(WEXITSTATUS(status), 0);

        const std::string bytes = vtest::ReadFileBytes(file_);
        ASSERT_EQ(0u, bytes.rfind(kHeader, 0));
        std::vector<int> seen(2 * kEntries, 0);
        int torn = 0;
        for (const std::string& line : Split(bytes.substr(sizeof kHeader - 1), "\r\n")) {
            if (line.empty()) continue;
            const std::vector<std::string> row = SplitCsv(line);
            int n = -1;
            if (row.size() != size_t(kColumns))
                ++torn;
            else if (std::sscanf(row[DESC_EN].c_str(), "e%d", &n) == 1 && n >= 0 && n < 2 * kEntries)
                ++seen[n];
        }
        EXPECT_EQ(seen, std::vector<int>(2 * kEntries, 1)) << "entries lost or written twice:\n" << bytes;
        // Only the append-only file keeps the torn end of the failed write.
        EXPECT_LE(torn, appendOnly ? 1 : 0) << bytes;
    }
    if (!unavailable.empty()) GTEST_SKIP() << "unavailable here: " << unavailable;
}

// ---- Start and stop ----------------------------------------------------------------

TEST_F(AuditTrail, NothingIsLoggedBeforeStartOrAfterClose) {
    EXPECT_EQ(0, AUD_Close());
    EXPECT_EQ(0, AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"too early", nullptr));
    EXPECT_EQ(0u, AUD_Flush());
    AUD_Init(path_.c_str());
    EXPECT_NE(0, AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"Start system", nullptr));
    EXPECT_EQ(1, AUD_Close());
    EXPECT_EQ(0, AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"too late", nullptr));
    EXPECT_EQ(0, AUD_LogF(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"too %s", L"late"));
    EXPECT_EQ(0, AUD_Close());
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("Start system", rows[0][DESC_EN]);
}

TEST_F(AuditTrail, CloseStopsTheFlushThreadPromptlyAndWritesTheRest) {
    AUD_Init(path_.c_str());
    for (int i = 0; i < 10; ++i) AUD_LogF(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"e%d", i);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, AUD_Close());
    // The thread looks at its stop event every 251 ms, not every 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(10u, ReadEntries(file_).size());
}

// The flush thread sleeps while nothing is queued and is woken by the
// entries: an entry logged after an idle spell still reaches the file
// within the five seconds without anyone asking for a flush.
TEST_F(AuditTrail, TheFlushThreadWritesEntriesWithinFiveSecondsAfterAnIdleSpell) {
    AUD_Init(path_.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"after the idle spell", nullptr);
    // A busy machine may hold the thread back; only an entry that never comes fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The raw bytes while the thread may be writing; the entries once it has.
    auto complete = [this] {
        const std::string bytes = std::filesystem::exists(file_) ? vtest::ReadFileBytes(file_) : std::string();
        return bytes.find("after the idle spell") != std::string::npos && bytes.size() >= 2 &&
               bytes.compare(bytes.size() - 2, 2, "\r\n") == 0;
    };
    while (!complete() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto written = ReadEntries(file_);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0][DESC_EN], "after the idle spell");
}

TEST_F(AuditTrail, PathIsSetLaterAndOnlyWhenGiven) {
    // Start-up starts the trail before it knows the station; the path comes later.
    EXPECT_EQ(0, AUD_Init(nullptr));
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"before the path", nullptr);
    EXPECT_EQ(0u, AUD_Flush());
    EXPECT_EQ(0, AUD_SetFilePath(L""));
    EXPECT_EQ(0, AUD_SetFilePath(nullptr));
    EXPECT_EQ(1, AUD_SetFilePath(path_.c_str()));
    EXPECT_EQ(1u, AUD_Flush());
    const std::wstring tooLong(300, L'x');
    EXPECT_EQ(1, AUD_SetFilePath(tooLong.c_str()));
    EXPECT_EQ(1, AUD_SetFilePath(path_.c_str()));
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"after", nullptr);
    EXPECT_EQ(1, AUD_Close());
    EXPECT_EQ(2u, ReadEntries(file_).size());
}

TEST_F(AuditTrail, ManyThreadsLoggingAtOnce) {
    AUD_Init(path_.c_str());
    constexpr int kThreads = 8, kEach = 400;
    std::atomic<bool> go{false}, done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &go] {
            while (!go) std::this_thread::yield();
            for (int n = 0; n < kEach; ++n)
                EXPECT_NE(0, AUD_LogF(AUDAREA_DEVICE, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"t%d n%d", t, n));
        });
    std::thread flusher([&done] {
        while (!done) AUD_Flush();
    });
    go = true;
    for (auto& th : threads) th.join();
    done = true;
    flusher.join();
    EXPECT_EQ(1, AUD_Close());

    const auto rows = ReadEntries(file_);
    ASSERT_EQ(size_t(kThreads * kEach), rows.size());
    std::vector<int> next(kThreads, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(std::to_string(i), rows[i][ID]);  // ids in file order, none lost or repeated
        int t = -1, n = -1;
        ASSERT_EQ(2, std::sscanf(rows[i][DESC_EN].c_str(), "t%d n%d", &t, &n)) << rows[i][DESC_EN];
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(next[t]++, n);  // each thread's entries in its own order
    }
}

// A flush that runs out of memory while it takes the queued entries in hand
// leaves them queued and the queue free: a logger on another thread goes
// on, and a later flush writes every entry. The child ends by the alarm when
// the queue stays held.
TEST_F(AuditTrail, AFlushOutOfMemoryLeavesTheQueueToOtherThreads) {
#if defined(VTEST_TSAN)
    GTEST_SKIP() << "unavailable here: no failing allocation in this build (ThreadSanitizer keeps its own operator new)";
#endif
    constexpr int kEntries = 1000;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        AUD_Init(path_.c_str());
        for (int i = 0; i < kEntries; ++i) AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"e%d", i);
        // The flush's list of the entries in hand.
        g_failNextAllocationOf = kEntries * sizeof(const void*);
        if (AUD_Flush() != 0) _exit(2);
        if (g_allocationsFailed.load() != 1) _exit(3);
        std::thread other([] {
            AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"from another thread", nullptr);
            AUD_Flush();
        });
        other.join();
        AUD_Close();
        const std::string bytes = vtest::ReadFileBytes(file_);
        _exit(CountOf(bytes, "\r\n") == 3 + kEntries + 1 &&
                      bytes.find("from another thread") != std::string::npos
                  ? 0
                  : 4);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the logger on the other thread waited for the queue for good (signal "
                                   << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A write the disk takes only part of (here: a file-size limit a few lines
// past the file's end) is cut back to where the file ended, so that the
// next flush, once the disk has room, writes every entry once and no torn
// line stays behind. The child ends by the alarm should the flush hang.
TEST_F(AuditTrail, AWriteTheDiskTookOnlyPartOfIsCutBack) {
    constexpr int kEntries = 40;
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"before", nullptr);
    EXPECT_EQ(1, AUD_Close());
    const std::string before = vtest::ReadFileBytes(file_);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        AUD_Init(path_.c_str());
        for (int i = 0; i < kEntries; ++i) AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"e%d", i);
        {
            vtest::FullDisk full(before.size() + 300);
            if (AUD_Flush() != 0) _exit(3);
        }
        if (vtest::ReadFileBytes(file_) != before) _exit(4);
        if (AUD_Flush() != static_cast<uint32_t>(kEntries)) _exit(5);
        AUD_Close();
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_NE(WEXITSTATUS(status), 4) << "what the disk took of the failed write stayed in the file";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(size_t(1 + kEntries), rows.size());
    for (int i = 0; i < kEntries; ++i) EXPECT_EQ("e" + std::to_string(i), rows[1 + i][DESC_EN]);
}

// ---- Stations sharing the day's file -------------------------------------------------

// The writing station's end of the exchange below: told that the failing
// station's write was just refused, it appends a line of its own.
int g_refusedNotice = -1;
int g_appendedNotice = -1;
std::atomic<int> g_refusals{0};  // lock-free, so the signal handler may count

extern "C" void OnWriteRefused(int) {
    const int saved = errno;
    char c = 1;
    g_refusals.fetch_add(1);
    if (write(g_refusedNotice, &c, 1) == 1) {
        // The other station's append, unless it waits (a tenth of a second
        // here) for this one's write to end.
        pollfd p{g_appendedNotice, POLLIN, 0};
        if (poll(&p, 1, 100) == 1 && read(g_appendedNotice, &c, 1) != 1) {
        }
    }
    errno = saved;
}

// Stations started from one program folder write into one trail file. One
// of them cannot write (here: a file-size limit below the file's size, as a
// full disk refuses it) and cuts back what its write left; another station
// flushes its entry at that very moment, between the refused write and the
// cut, and again until the entry is written. Every line the other station
// was told it wrote stays, whole; and a crash's torn line ends before the
// next station's lines begin.
TEST_F(AuditTrail, AFailedFlushNeverCutsLinesAnotherStationWrote) {
    constexpr int kRounds = 2;
    AUD_Init(path_.c_str());
    for (int i = 0; i < 8; ++i) AUD_LogF(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"before %d", i);
    EXPECT_EQ(1, AUD_Close());
    const rlim_t filled = vtest::ReadFileBytes(file_).size();
    int refused[2], appended[2];
    ASSERT_EQ(pipe(refused), 0);
    // A socket, so that telling a station that has gone on already raises no SIGPIPE.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, appended), 0);
    const pid_t failing = fork();
    ASSERT_GE(failing, 0);
    if (failing == 0) {
        g_refusedNotice = refused[1];
        g_appendedNotice = appended[0];
        struct sigaction action {};
        action.sa_handler = OnWriteRefused;
        sigemptyset(&action.sa_mask);
        const struct rlimit limit = {filled / 2, filled / 2};
        if (sigaction(SIGXFSZ, &action, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        AUD_Init(path_.c_str());
        AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"failing", nullptr);
        // A flush that finds the other station writing leaves the entry for the next one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (g_refusals < kRounds && std::chrono::steady_clock::now() < deadline)
            if (AUD_Flush() != 0) _exit(3);
        _exit(g_refusals == kRounds ? 0 : 4);
    }
    close(refused[1]);
    close(appended[0]);
    AUD_Init(path_.c_str());
    uint32_t told = 0;
    for (int round = 0; round < kRounds; ++round) {
        pollfd p{refused[0], POLLIN, 0};
        char c = 0;
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the failing station's write was not refused";
        ASSERT_EQ(read(refused[0], &c, 1), 1);
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"other station %d", round);
        // The failing station holds the file until it has cut back: this
        // station's flush does not wait for it, a later one writes the entry.
        told += AUD_Flush();
        // The failing station may have stopped waiting for it.
        if (send(appended[1], &c, 1, MSG_NOSIGNAL) != 1) {
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (told < static_cast<uint32_t>(round + 1) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            told += AUD_Flush();
        }
    }
    close(refused[0]);
    close(appended[1]);
    int status = -1;
    ASSERT_EQ(waitpid(failing, &status, 0), failing);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(told, static_cast<uint32_t>(kRounds));
    EXPECT_EQ(1, AUD_Close());

    // A station that died in the middle of a line; the next one's lines start on a line of their own.
    FILE* torn = std::fopen(file_.c_str(), "ab");
    ASSERT_NE(nullptr, torn);
    std::fputs("99;05.03.2024 07:0", torn);
    std::fclose(torn);
    AUD_Init(path_.c_str());
    AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"after the crash", nullptr);
    EXPECT_EQ(1, AUD_Close());

    const std::string bytes = vtest::ReadFileBytes(file_);
    EXPECT_EQ(std::string::npos, bytes.find("failing")) << "the failing station's lines were all cut back";
    EXPECT_NE(std::string::npos, bytes.find("\r\n99;05.03.2024 07:0\r\n0;")) << bytes.substr(bytes.size() - 400);
    ASSERT_EQ(0u, bytes.rfind(kHeader, 0));
    std::vector<int> seen;
    for (const std::string& line : Split(bytes.substr(sizeof kHeader - 1), "\r\n")) {
        if (line.empty() || line == "99;05.03.2024 07:0") continue;
        const std::vector<std::string> row = SplitCsv(line);
        EXPECT_EQ(size_t(kColumns), row.size()) << "a torn line: " << line;
        if (row.size() == size_t(kColumns) && row[DESC_EN].rfind("other station ", 0) == 0) seen.push_back(std::stoi(row[DESC_EN].substr(14)));
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 1})) << "lines of the other station were cut";
}

// Another station's flush, in a process of its own, as this station finds
// it: it holds the trail file's lock for its write and sync, or is stopped
// in the middle of them. This station's flush neither waits for it nor
// writes past it: the entry stays queued, the flush says why, the process
// log says once that the file is held, and a later flush writes the entry,
// the flush thread's own without anyone asking. Whatever the holder does
// meanwhile (cut its write back after its sync failed, or write the header
// of a new trail late), the entry is in the file once, behind one header.
TEST_F(AuditTrail, AStationHoldingTheFileIsNeitherWaitedForNorWrittenPast) {
    const struct {
        const char* what;
        bool newTrail;
        bool writeAtOnce;  // the holder's line before this station flushes
        bool writeLater;   // the header of a new trail and the line after it
        bool cutBack;      // to where the holder found the file
        bool byThread;     // this station's entry left to the flush thread
    } cases[] = {
        {"a holder whose sync failed cuts its write back", false, true, false, true, true},
        {"a holder stopped on a new trail writes its header late", true, false, true, false, false},
    };
    static const char kHolderLine[] = "7;05.03.2024 07:00:00 +0100;41;1;4;2;0;;anna;lab2;Holder;holder's entry;;32;0\r\n";
    const std::string plog = dir_.file("process.log");
    PLOG_Start(PLT_Utf8ToWide(plog.c_str()).c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file_);
        if (!c.newTrail) {
            AUD_Init(path_.c_str());
            AUD_Log(AUDAREA_SYSTEM, AUDOP_SYSTEM, AUDSEV_INFO, nullptr, L"before", nullptr);
            EXPECT_EQ(1, AUD_Close());
        }
        int held[2], go[2];
        ASSERT_EQ(pipe(held), 0);
        ASSERT_EQ(pipe(go), 0);
        const char* file = file_.c_str();
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            // System calls only: the test program has threads of its own.
            close(held[0]);
            close(go[1]);
            const int fd = open(file, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            struct stat st {};
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || fstat(fd, &st) != 0) _exit(2);
            const ssize_t line = sizeof kHolderLine - 1, header = sizeof kHeader - 1;
            if (c.writeAtOnce && write(fd, kHolderLine, line) != line) _exit(3);
            char ch = 'h';
            if (write(held[1], &ch, 1) != 1 || read(go[0], &ch, 1) != 1) _exit(4);
            if (c.writeLater && st.st_size == 0 && write(fd, kHeader, header) != header) _exit(5);
            if (c.writeLater && write(fd, kHolderLine, line) != line) _exit(5);
            if (c.cutBack && ftruncate(fd, st.st_size) != 0) _exit(6);
            _exit(0);
        }
        close(held[1]);
        close(go[0]);
        char ch = 0;
        ASSERT_EQ(read(held[0], &ch, 1), 1);
        const std::string whileHeld = vtest::ReadFileBytes(file_);

        AUD_Init(path_.c_str());
        AUD_Log(AUDAREA_SYSTEM, AUDOP_ANALYSIS, AUDSEV_INFO, nullptr, L"Analysis started", nullptr);
        uint32_t told = 0, queued = 0;
        for (int flush = 0; flush < 3; ++flush) {
            told += AUD_Flush();
            EXPECT_EQ(AUDFILE_BUSY, AUD_GetFileState(&queued));
            EXPECT_EQ(1u, queued) << "the entry does not wait for a later flush";
        }
        EXPECT_EQ(0u, told) << "the flush wrote past the other station's lock";
        EXPECT_EQ(whileHeld, vtest::ReadFileBytes(file_));
        ASSERT_EQ(write(go[1], "g", 1), 1);
        close(go[1]);
        close(held[0]);
        int status = -1;
        ASSERT_EQ(waitpid(holder, &status, 0), holder);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        if (c.byThread) {
            // A busy machine may hold the thread back; only an entry that never comes fails.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (AUD_GetFileState(&queued) != AUDFILE_WRITTEN && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(AUDFILE_WRITTEN, AUD_GetFileState(&queued));
            EXPECT_EQ(0u, queued) << "the flush thread did not try again";
        } else {
            told += AUD_Flush();
            EXPECT_EQ(1u, told);
        }
        EXPECT_EQ(1, AUD_Close());

        const std::string bytes = vtest::ReadFileBytes(file_);
        EXPECT_EQ(1u, CountOf(bytes, "Audit trail text file v1.0")) << bytes;
        EXPECT_EQ(1u, CountOf(bytes, ";Analysis started;")) << "the entry this station wrote was cut:\n" << bytes;
        EXPECT_EQ(c.cutBack ? 0u : 1u, CountOf(bytes, "holder's entry")) << bytes;
        EXPECT_EQ(c.newTrail ? 2u : 3u, ReadEntries(file_).size() + (c.cutBack ? 1 : 0));
    }
    PLOG_Flush();
    PLOG_Stop();
    PLOG_SetEnabled(0);
    EXPECT_EQ(std::size(cases), CountOf(vtest::ReadFileBytes(plog), "trail file held by another station"))
        << "once for each spell";
}

// ---- Message boxes ---------------------------------------------------------------------

TEST_F(AuditTrail, MessageBoxSeverityAndCaptionFromItsIcon) {
    AUD_Init(path_.c_str());
    const struct {
        uint32_t type;
        const char* severity;
        const wchar_t* caption;
    } cases[] = {
        {MB_OK | MB_ICONERROR, "3", L"Error"},
        {MB_YESNO | MB_ICONWARNING, "2", L"Warning"},
        {MB_YESNO | MB_ICONQUESTION, "2", L"Warning"},
        {MB_OK | MB_ICONINFORMATION, "1", L"Message"},
        {MB_OK, "1", L"Message"},
    };
    g_answer = IDNO;
    for (const auto& c : cases) EXPECT_EQ(IDNO, AUD_MessageBox(nullptr, L"Disk\nfull", nullptr, c.type));
    EXPECT_EQ(IDNO, AUD_MessageBox(nullptr, L"Own caption", L"Pump", MB_ICONERROR));
    EXPECT_EQ(IDNO, AUD_MessageBoxF(nullptr, L"Port COM%u busy (%s)", nullptr, L"Method", MB_ICONWARNING, 4u,
                                    L"open"));
    EXPECT_EQ(IDNO, AUD_MessageBoxF(nullptr, L"No source", nullptr, nullptr, MB_OK));

    ASSERT_EQ(std::size(cases) + 3, g_boxes.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].caption, g_boxes[i].caption) << i;
        EXPECT_EQ(L"Disk\nfull", g_boxes[i].text);  // the box shows the text as it stands
        EXPECT_EQ(cases[i].type, g_boxes[i].type);
        EXPECT_EQ(1u, g_boxes[i].flushedBefore) << "the entry is queued before the box shows";
    }
    EXPECT_EQ(L"Pump", g_boxes[5].caption);
    EXPECT_EQ(L"Port COM4 busy (open)", g_boxes[6].text);
    EXPECT_EQ(L"Warning", g_boxes[6].caption);

    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(std::size(cases) + 3, rows.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].severity, rows[i][SEVERITY]) << i;
        EXPECT_EQ("15", rows[i][OPERATION]);
        EXPECT_EQ("1", rows[i][AREA]);
        EXPECT_EQ("System", rows[i][SOURCE]);
        EXPECT_EQ("Disk full", rows[i][DESC_EN]);
    }
    EXPECT_EQ("Method", rows[6][SOURCE]);
    EXPECT_EQ("2", rows[6][SEVERITY]);
    EXPECT_EQ("Port COM4 busy (open)", rows[6][DESC_EN]);
    EXPECT_EQ("", rows[6][DESC]);
    EXPECT_EQ("System", rows[7][SOURCE]);
    EXPECT_EQ("1", rows[7][SEVERITY]);
}

TEST_F(AuditTrail, MessageBoxShowsTheTranslationAndLogsBothTexts) {
    UseGerman();
    AUD_Init(path_.c_str());
    g_answer = IDOK;
    EXPECT_EQ(IDOK, AUD_MessageBoxF(nullptr, L"Pump %u failed.", nullptr, L"Method", MB_ICONERROR, 2u));
    EXPECT_EQ(IDOK, AUD_MessageBox(nullptr, L"Method loaded", nullptr, MB_ICONWARNING));
    ASSERT_EQ(2u, g_boxes.size());
    EXPECT_EQ(L"Pumpe 2 ausgefallen.", g_boxes[0].text);
    EXPECT_EQ(L"Fehler", g_boxes[0].caption);
    EXPECT_EQ(L"Methode geladen", g_boxes[1].text);
    EXPECT_EQ(L"Warnung", g_boxes[1].caption);
    AUD_Flush();
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("Method", rows[0][SOURCE]);
    EXPECT_EQ("3", rows[0][SEVERITY]);
    EXPECT_EQ("Pump 2 failed.", rows[0][DESC_EN]);
    EXPECT_EQ("Pumpe 2 ausgefallen.", rows[0][DESC]);
    EXPECT_EQ("Methode geladen", rows[1][DESC]);
    EXPECT_EQ("2", rows[1][SEVERITY]);
}

TEST_F(AuditTrail, MessageBoxesFromManyThreads) {
    AUD_Init(path_.c_str());
    std::vector<std::thread> threads;
    std::atomic<int> shown{0};
    // RecordingBox is not thread-safe; count through a handler of its own.
    PLT_SetMessageBoxHandler([](HWND, LPCWSTR, LPCWSTR, UINT) { return IDRETRY; });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &shown] {
            for (int n = 0; n < 50; ++n)
                if (AUD_MessageBoxF(nullptr, L"box %d/%d", nullptr, nullptr, MB_RETRYCANCEL | MB_ICONERROR, t, n) ==
                    IDRETRY)
                    ++shown;
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(200, shown.load());
    EXPECT_EQ(1, AUD_Close());
    const auto rows = ReadEntries(file_);
    ASSERT_EQ(200u, rows.size());
    for (const auto& row : rows) EXPECT_EQ("3", row[SEVERITY]);
}

// ---- Pieces ---------------------------------------------------------------------------

TEST(AuditTrailPieces, EntryItemProcPacksCleansAndPrints) {
    AuditEntry in{};
    in.id = 12;
    in.time.time.wYear = 2024;
    in.time.time.wMonth = 3;
    in.time.time.wDay = 5;
    in.time.time.wHour = 7;
    in.time.time.wMinute = 8;
    in.time.time.wSecond = 9;
    in.time.bias = -60;
    in.time.daylightBias = -60;
    in.station = 3;
    in.runState = 4;
    in.operation = AUDOP_ANALYSIS;
    in.area = AUDAREA_DEVICE;
    in.severity = AUDSEV_WARNING;
    in.username = L"";
    in.source = L"Pu\tmp";
    in.descriptionEn = L"Flow;set";
    in.description = in.descriptionEn;  // the English text itself
    in.pcUser = L"anna";
    in.pcName = nullptr;

    ItemList* list = LST_Create(AUD_EntryItemProc);
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1, LST_Append(list, &in));
    const auto* e = static_cast<const AuditEntry*>(list->first->data);
    ASSERT_NE(nullptr, e);
    EXPECT_NE(&in, e);
    EXPECT_STREQ(L"Pu mp", e->source);
    EXPECT_STREQ(L"Flow;set", e->descriptionEn);
    EXPECT_STREQ(L"", e->description);
    EXPECT_STREQ(L"", e->pcName);
    EXPECT_EQ(0u + 5 + 8 + 4 + 6, e->len);
    EXPECT_EQ(0u, e->crc);
    // The texts live inside the one block, behind the record.
    const char* block = reinterpret_cast<const char*>(e);
    for (const wchar_t* t : {e->username, e->source, e->pcUser, e->pcName, e->descriptionEn, e->description})
        EXPECT_TRUE(reinterpret_cast<const char*>(t) >= block + sizeof(AuditEntry));

    char* dump = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&dump, &size);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(1, AUD_EntryItemProc(&list->first->data, LSTOP_PRINT, f));
    std::fclose(f);
    EXPECT_STREQ("12,05.03.2024 07:08:09 +0200,oper=41,area=2,mstat=4,3.,sev=2,,anna,,Pu mp,Flow;set,", dump);
    std::free(dump);
    EXPECT_EQ(0, AUD_EntryItemProc(&list->first->data, LSTOP_COMPARE, list->first->data));
    LST_Destroy(list);
}

TEST(AuditTrailPieces, MakeFilePathNamesTheDailyFile) {
    SYSTEMTIME day{};
    day.wYear = 2024;
    day.wMonth = 3;
    day.wDay = 5;
    wchar_t name[MAX_PATH];
    EXPECT_EQ(38, AUD_MakeFilePath(name, MAX_PATH, L"/opt/veltar/backup/", 2, &day));
    EXPECT_STREQ(L"/opt/veltar/backup/2audit_20240305.csv", name);
    EXPECT_GT(AUD_MakeFilePath(name, MAX_PATH, L"/opt/veltar/backup", 8, &day), 0);
    EXPECT_STREQ(L"/opt/veltar/backup/8audit_20240305.csv", name);
    EXPECT_EQ(-1, AUD_MakeFilePath(name, 10, L"/opt/veltar/backup/", 2, &day));
    EXPECT_EQ(-1, AUD_MakeFilePath(nullptr, MAX_PATH, L"/x/", 2, &day));
    EXPECT_EQ(-1, AUD_MakeFilePath(name, MAX_PATH, nullptr, 2, &day));
    // Today's date when none is given.
    ASSERT_GT(AUD_MakeFilePath(name, MAX_PATH, L"b/", 1, nullptr), 0);
    EXPECT_TRUE(std::regex_match(PLT_WideToUtf8(name), std::regex(R"(b/1audit_20\d{6}\.csv)")));
}

TEST(AuditTrailPieces, LocalizedFlag) {
    AUD_SetLocalizedFlag(1);
    EXPECT_EQ(1, AUD_GetLocalizedFlag());
    AUD_SetLocalizedFlag(0);
    EXPECT_EQ(0, AUD_GetLocalizedFlag());
}

}  // namespace
