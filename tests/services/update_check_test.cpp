/*
 * Checks the update check from the inside out: scanning a page for version tags, capping the page
 * size, deciding from a saved state file whether a check is due, and fetching over HTTPS from
 * servers on the loopback address. The page address and the CA file reach the fetch through
 * environment variables, which ScopedEnv sets for the length of a scope. The background check is
 * tested through a message window: UPD_StartCheck posts its result there, and the test thread must
 * pump messages to receive it.
 */
#include "services/update_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/core/winuser.h"
#include "support/test_support.h"
#include "support/tls_test_server.h"

namespace {

using namespace tlstest;

// The highest tag stands between two lower ones, so taking the first or the last tag would give a
// wrong answer.
const char* kTags = "<a href=\"VELTAR_v3.5.16.exe\">a</a> <a href=\"VELTAR_v3.6.exe\">b</a> VELTAR_v2.9.99\"";

int Fetch(int* ma, int* mi, int* bu) { return UPD_FetchLatestVersion(ma, mi, bu); }

}  // namespace

// ---- The version scan ---------------------------------------------------------------
TEST(UpdateCheck, ScanFindsTheHighestTag) {
    struct Case {
        const char* page;
        // tags is the number of tags counted, which is not the same as a version found: the tag
        // with -1.5 counts as one, yet the highest version stays 0.0.0.
        int major, minor, build, tags;
    };
    const Case cases[] = {
        {kTags, 3, 6, 0, 3},
        {"VELTAR_v4.\"", 4, 0, 0, 1},
        {"VELTAR_v4\"", 0, 0, 0, 0},                                   // no '.' before the quote
        {"VELTAR_v9.1", 0, 0, 0, 0},                                   // no quote
        {"VELTAR_v9.1.2_________________________\" VELTAR_v1.2\"", 1, 2, 0, 1},  // quote 30+ behind
        {"VELTAR_v9.1.0________________________\"", 9, 1, 0, 1},     // quote 29 behind: kept
        {"VELTAR_v9.1.0_________________________\"", 0, 0, 0, 0},    // 30 behind
        {"VELTAR_v3.5.1\" VELTAR_v3.5.7\" VELTAR_v3.5.2\"", 3, 5, 7, 3},
        {"VELTAR_v99999999999999.1\"", 2147483647, 1, 0, 1},         // saturated, no overflow
        {"VELTAR_v-1.5\"", 0, 0, 0, 1},
        {"VELTAR_vVELTAR_v2.1\"", 2, 1, 0, 2},  // the outer tag reads as 0.1
        {"", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Starting at -1 shows that the scan writes all three outputs, also when it finds no tag
        // and the answer is 0.0.0.
        int ma = -1, mi = -1, bu = -1;
        EXPECT_EQ(UPD_ScanVersions(c.page, strlen(c.page), &ma, &mi, &bu), c.tags);
        EXPECT_EQ(ma, c.major);
        EXPECT_EQ(mi, c.minor);
        EXPECT_EQ(bu, c.build);
    }
    // The major number sits in the top byte and the minor in the next: 3 times 16777216 plus 6
    // times 65536 is 50724864.
    EXPECT_EQ(UPD_PackVersion(3, 6, 0), 50724864u);
    EXPECT_EQ(UPD_PackVersion(3, 5, 15), UPD_PROGRAM_VERSION);
    // Text after a zero byte is not part of the page.
    const char withNul[] = "x\0VELTAR_v5.1\"";
    int ma = 0;
    EXPECT_EQ(UPD_ScanVersions(withNul, sizeof withNul - 1, &ma, nullptr, nullptr), 0);
}

TEST(UpdateCheck, AppendBodyCapsThePage) {
    // The buffer comes from malloc because appending has to enlarge it, and it is freed through
    // page.data at the end since the pointer may have changed.
    UpdPage page{static_cast<char*>(malloc(1)), 0};
    page.data[0] = 0;
    char block[4096] = {'a'};
    EXPECT_EQ(UPD_AppendBody(block, 1, 5, &page), 5u);
    EXPECT_STREQ(page.data, "a");
    EXPECT_EQ(page.size, 5u);
    EXPECT_EQ(UPD_AppendBody(block, 1, UPD_MAX_PAGE, &page), 0u);
    // The product wraps to SIZE_MAX - 1, and adding the 5 bytes already held wraps again to 3,
    // which would pass a plain comparison with the cap. The overflow has to be caught before the
    // sum is formed.
    EXPECT_EQ(UPD_AppendBody(block, SIZE_MAX, 2, &page), 0u);
    EXPECT_EQ(page.size, 5u);
    free(page.data);
}

// ---- The state file -----------------------------------------------------------------
TEST(UpdateCheck, DueByPeriod) {
    vtest::TempDir dir;
    const std::wstring folder = dir.wpath();
    // The time of day stays 23:59:59 in all cases. With now at 00:00:01, a record of 2024-01-31 is
    // two seconds old and still due for period 0, so calendar dates count and not elapsed hours.
    auto writeDate = [&](const std::string& date) {
        vtest::WriteFileBytes(dir.file("lastcfg.xml"),
                              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<UpgradeCfg>\r\n\t<LastTime Date=\"" + date +
                                  "\" Time=\"23:59:59\" Result=\"0\" Version=\"\"></LastTime>\r\n</UpgradeCfg>\r\n");
    };
    const SYSTEMTIME now{2024, 2, 0, 1, 0, 0, 1, 0};  // 1 February 2024
    EXPECT_EQ(UPD_IsCheckDueAt(folder.c_str(), L"lastcfg.xml", 1, &now), 1);  // missing file
    struct Case {
        const char* date;
        // The cases pair the last date that is due with the first that is not. Period 1 turns at 7
        // days and period 2 at 14; periods 3, 4 and 5 turn where the month lies one, two or three
        // before the current one. The unknown period 9 is tried with today's date only and is not
        // due. A date that is empty or not in the form 2024-01-31 makes the check due.
        int period, due;
    };
    const Case cases[] = {
        {"2024-01-25", 1, 1}, {"2024-01-26", 1, 0}, {"2024-01-18", 2, 1}, {"2024-01-19", 2, 0},
        {"2024-01-31", 3, 1}, {"2024-02-01", 3, 0}, {"2023-12-31", 4, 1}, {"2024-01-01", 4, 0},
        {"2023-11-30", 5, 1}, {"2023-12-01", 5, 0}, {"2024-01-31", 0, 1}, {"2024-02-01", 0, 0},
        {"2024-02-01", 9, 0}, {"2024/01/01", 0, 1}, {"2024-1-1", 0, 1},   {"", 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " period " + std::to_string(c.period));
        writeDate(c.date);
        EXPECT_EQ(UPD_IsCheckDueAt(folder.c_str(), L"lastcfg.xml", c.period, &now), c.due);
    }
    vtest::WriteFileBytes(dir.file("lastcfg.xml"), "<Other><LastTime Date=\"2024-02-01\"/></Other>");
    EXPECT_EQ(UPD_IsCheckDueAt(folder.c_str(), L"lastcfg.xml", 0, &now), 1);
    vtest::WriteFileBytes(dir.file("lastcfg.xml"), "garbage <<<");
    EXPECT_EQ(UPD_IsCheckDueAt(folder.c_str(), L"lastcfg.xml", 0, &now), 1);
}

// The state file is written whole: a full disk is no saved state, and a link
// planted at its name is replaced, never written through.
TEST(UpdateCheck, TheStateFileReplacesALinkAndAFullDiskIsNoSave) {
    // Folder and name join to /dev/full, a Linux device on which every write fails for lack of
    // space.
    EXPECT_EQ(UPD_SaveResult(L"/dev/", L"full", 30, 0), 0);
    vtest::TempDir dir;
    vtest::ExpectSavesNeverFollowLinks(
        dir.file("lastcfg.xml"), [&] { return UPD_SaveResult(dir.wpath().c_str(), L"lastcfg.xml", 30, 0) == 1; },
        [&] { return vtest::ReadFileBytes(dir.file("lastcfg.xml")).find("<UpgradeCfg>") != std::string::npos; },
        "not yours", 20);
}

TEST(UpdateCheck, SaveResultWritesTheRecord) {
    vtest::TempDir dir;
    // The folder is given once with a trailing slash and later without; both must lead to the same
    // file.
    const std::wstring folder = dir.wpath() + L"/";
    ASSERT_EQ(UPD_SaveResult(folder.c_str(), L"lastcfg.xml", 30, 0), 1);
    std::string xml = vtest::ReadFileBytes(dir.file("lastcfg.xml"));
    EXPECT_NE(xml.find("<!-- Upgrade configuration file created by VELTAR v3.5.15.0 -->"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<UpgradeCfg>"), std::string::npos);
    EXPECT_NE(xml.find("Result=\"30\""), std::string::npos);
    EXPECT_NE(xml.find("Version=\"\""), std::string::npos) << xml;
    ASSERT_EQ(UPD_SaveResult(dir.wpath().c_str(), L"lastcfg.xml", 0, UPD_PackVersion(3, 5, 16)), 1);
    xml = vtest::ReadFileBytes(dir.file("lastcfg.xml"));
    EXPECT_NE(xml.find("Version=\"3.5.16.0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("Result=\"0\""), std::string::npos);
    ASSERT_EQ(UPD_SaveResult(dir.wpath().c_str(), L"lastcfg.xml", 0, UPD_PackVersion(3, 6, 0)), 1);
    xml = vtest::ReadFileBytes(dir.file("lastcfg.xml"));
    EXPECT_NE(xml.find("Version=\"3.6\""), std::string::npos) << xml;
    // Just written: the next daily check is not due today.
    EXPECT_EQ(UPD_IsCheckDue(dir.wpath().c_str(), L"lastcfg.xml", 0), 0);
    EXPECT_EQ(UPD_SaveResult(nullptr, L"x", 0, 0), 0);
    EXPECT_EQ(UPD_SaveResult(dir.wfile(L"no/such").c_str(), L"x", 0, 0), 0);
}

// ---- The address setting ------------------------------------------------------------
TEST(UpdateCheck, PageUrlSettingAndOverride) {
    unsetenv("VELTAR_UPDATE_URL");
    char url[256];
    ASSERT_EQ(UPD_GetPageUrl(url, sizeof url), 1);
    EXPECT_STREQ(url, UPD_DEFAULT_PAGE_URL);
    EXPECT_NE(std::string(url).find("/support/software"), std::string::npos);
    EXPECT_EQ(std::string(url).rfind("https://", 0), 0u);
    UPD_SetPageUrl("https://mirror.example/support/software");
    ASSERT_EQ(UPD_GetPageUrl(url, sizeof url), 1);
    EXPECT_STREQ(url, "https://mirror.example/support/software");
    {
        // The environment beats the address set by UPD_SetPageUrl, and only until this block ends.
        vtest::ScopedEnv env("VELTAR_UPDATE_URL", "https://127.0.0.1:1/support/software");
        ASSERT_EQ(UPD_GetPageUrl(url, sizeof url), 1);
        EXPECT_STREQ(url, "https://127.0.0.1:1/support/software");
    }
    // A buffer too small for the address is a failure, not a shortened address.
    EXPECT_EQ(UPD_GetPageUrl(url, 5), 0);
    // Null brings the default back, which also keeps the mirror address from reaching later tests.
    UPD_SetPageUrl(nullptr);
    ASSERT_EQ(UPD_GetPageUrl(url, sizeof url), 1);
    EXPECT_STREQ(url, UPD_DEFAULT_PAGE_URL);
}

// ---- Fetching over loopback HTTPS -----------------------------------------------------
TEST(UpdateCheck, FetchFromAVerifiedServer) {
    REQUIRE_OPENSSL();
    Fixture f;
    ASSERT_TRUE(f.certs.ok);
    f.Serve("/support/software", Page(kTags));
    TlsServer server(f.www, f.tmp.file("good"));
    ASSERT_NE(server.port(), 0);
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/software"));
    vtest::ScopedEnv ca("VELTAR_UPDATE_CAINFO", f.certs.Ca());
    int ma = -1, mi = -1, bu = -1;
    ASSERT_EQ(Fetch(&ma, &mi, &bu), 0);
    EXPECT_EQ(ma, 3);
    EXPECT_EQ(mi, 6);
    EXPECT_EQ(bu, 0);
}

TEST(UpdateCheck, RefusesUntrustedOrWrongHostCertificates) {
    REQUIRE_OPENSSL();
    Fixture f;
    ASSERT_TRUE(f.certs.ok);
    f.Serve("/support/software", Page(kTags));
    // The CA is set for both certificates, so a refusal comes from the certificate the server
    // shows and not from a missing CA.
    vtest::ScopedEnv ca("VELTAR_UPDATE_CAINFO", f.certs.Ca());
    for (const char* cert : {"stranger", "wronghost"}) {
        SCOPED_TRACE(cert);
        TlsServer server(f.www, f.tmp.file(cert));
        ASSERT_NE(server.port(), 0);
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/software"));
        int ma = -1, mi = -1, bu = -1;
        EXPECT_EQ(Fetch(&ma, &mi, &bu), UPD_ERR_TRANSFER);
        EXPECT_EQ(ma, -1);  // untouched on failure
    }
    {
        // Without the test CA even the good server is a stranger (system store).
        TlsServer server(f.www, f.tmp.file("good"));
        ASSERT_NE(server.port(), 0);
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/software"));
        // The server and address stay the same for both fetches here and only the CA setting
        // changes, so the success after setenv shows what caused the refusal. It also shows that
        // the variable is read anew for each fetch.
        unsetenv("VELTAR_UPDATE_CAINFO");
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), UPD_ERR_TRANSFER);
        setenv("VELTAR_UPDATE_CAINFO", f.certs.Ca().c_str(), 1);
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), 0);
    }
}

TEST(UpdateCheck, HttpIsRefusedAlsoAfterARedirect) {
    REQUIRE_OPENSSL();
    Fixture f;
    ASSERT_TRUE(f.certs.ok);
    // The server starts before the pages are written because the redirect targets need its port.
    TlsServer server(f.www, f.tmp.file("good"));
    ASSERT_NE(server.port(), 0);
    vtest::ScopedEnv ca("VELTAR_UPDATE_CAINFO", f.certs.Ca());
    const std::string port = std::to_string(server.port());
    f.Serve("/support/software", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:" + port + "/support/page\r\n\r\n");
    f.Serve("/support/moved", "HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1:" + port + "/support/page\r\n\r\n");
    f.Serve("/support/page", Page("VELTAR_v7.1.2\""));
    // The error body carries a valid tag, so reading it in spite of the 404 would yield version
    // 8.0.
    f.Serve("/support/gone", "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\nVELTAR_v8.0\"");
    {
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", "http://127.0.0.1:" + port + "/support/page");
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), UPD_ERR_TRANSFER);
    }
    {
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/software"));
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), UPD_ERR_TRANSFER);
    }
    {
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/moved"));
        int ma = 0, mi = 0, bu = 0;
        EXPECT_EQ(Fetch(&ma, &mi, &bu), 0);
        EXPECT_EQ(UPD_PackVersion(ma, mi, bu), UPD_PackVersion(7, 1, 2));
    }
    {
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", "file:///etc/hostname");
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), UPD_ERR_TRANSFER);
    }
    {
        // An HTTP error is a failed transfer, not an empty page.
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/gone"));
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), UPD_ERR_TRANSFER);
    }
}

TEST(UpdateCheck, OversizedPageIsAborted) {
    REQUIRE_OPENSSL();
    Fixture f;
    ASSERT_TRUE(f.certs.ok);
    const std::string big(UPD_MAX_PAGE + 1000, 'x');
    f.Serve("/support/software", Page(big + "VELTAR_v9.9\"", false));  // no length: the cap must stop it
    f.Serve("/support/declared", Page(big + "VELTAR_v9.9\"", true));
    // The 12 characters of the tag fit in the 100 bytes left, and standing at the very end they
    // are found only if the whole page arrived.
    f.Serve("/support/fits", Page(std::string(UPD_MAX_PAGE - 100, 'x') + "VELTAR_v9.9\"", false));
    TlsServer server(f.www, f.tmp.file("good"));
    ASSERT_NE(server.port(), 0);
    vtest::ScopedEnv ca("VELTAR_UPDATE_CAINFO", f.certs.Ca());
    for (const char* path : {"/support/software", "/support/declared"}) {
        vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url(path));
        EXPECT_EQ(Fetch(nullptr, nullptr, nullptr), UPD_ERR_TRANSFER) << path;
    }
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/fits"));
    int ma = 0;
    EXPECT_EQ(Fetch(&ma, nullptr, nullptr), 0);
    EXPECT_EQ(ma, 9);
}

TEST(UpdateCheck, CancelAbortsTheTransfer) {
    SilentServer silent;
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", silent.Url());
    // The fetch goes on while this is 1; setting it to 0 from another thread cancels it.
    std::atomic<int32_t> run{1};
    std::atomic<int> result{-1};
    const auto start = std::chrono::steady_clock::now();
    std::thread t([&] { result = UPD_FetchLatestVersionEx(nullptr, nullptr, nullptr, &run); });
    // Gives the transfer time to get under way, so that the cancel meets a running one.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run = 0;
    // The thread writes to locals of this test, so it must end before they go out of scope.
    t.join();
    EXPECT_EQ(result.load(), UPD_ERR_CANCELLED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

namespace {
std::atomic<int> g_results{0};
std::atomic<WPARAM> g_version{0};
std::atomic<LPARAM> g_result{-1};
// Receives what UPD_StartCheck posts: the packed version in wParam and the result code in lParam.
// The counter is raised last, so whoever sees it change finds both values stored.
LRESULT CALLBACK ResultProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_USER + 5) {
        g_version = wParam;
        g_result = lParam;
        ++g_results;
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}
// A fresh window for each test, with the results of an earlier test gone:
// a count left from it would make the next wait end before its own result.
HWND MakeResultWindow() {
    g_results = 0;
    g_version = 0;
    g_result = -1;
    // The class can be registered only once per process under this name, so a static holds the
    // outcome for later calls.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ResultProc;
        wc.lpszClassName = L"UpdateResultSink";
        return RegisterClassExW(&wc) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExW(0, L"UpdateResultSink", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}
// Serves the calling thread's queue until the result arrived or time ran out.
bool PumpUntilResult(int count, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    MSG msg;
    // Posted messages reach ResultProc only when the thread that created the window dispatches
    // them, so this must run on that thread. PeekMessageW does not wait, which keeps the deadline
    // in force, and the short sleep avoids a busy loop.
    while (g_results.load() < count && std::chrono::steady_clock::now() < deadline) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return g_results.load() >= count;
}
}  // namespace

TEST(UpdateCheck, StartCheckPostsTheResult) {
    REQUIRE_OPENSSL();
    Fixture f;
    ASSERT_TRUE(f.certs.ok);
    f.Serve("/support/software", Page(kTags));
    TlsServer server(f.www, f.tmp.file("good"));
    ASSERT_NE(server.port(), 0);
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", server.Url("/support/software"));
    vtest::ScopedEnv ca("VELTAR_UPDATE_CAINFO", f.certs.Ca());
    HWND window = MakeResultWindow();
    ASSERT_NE(window, nullptr);
    // Any start value but 1 works: the 1 awaited below can then only come from the check.
    std::atomic<int32_t> done{7};
    ASSERT_EQ(UPD_StartCheck(window, WM_USER + 5, &done), 0);
    ASSERT_TRUE(PumpUntilResult(1, std::chrono::seconds(20)));
    EXPECT_EQ(g_result.load(), 0);
    EXPECT_EQ(g_version.load(), 50724864u);
    while (done.load() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The null call that cancels a running check also returns 0 when the check has already
    // finished.
    EXPECT_EQ(UPD_StartCheck(nullptr, 0, nullptr), 0);
    DestroyWindow(window);
}

TEST(UpdateCheck, CancelledCheckReportsCancelled) {
    SilentServer silent;
    vtest::ScopedEnv url("VELTAR_UPDATE_URL", silent.Url());
    HWND window = MakeResultWindow();
    ASSERT_NE(window, nullptr);
    std::atomic<int32_t> done{0};
    ASSERT_EQ(UPD_StartCheck(window, WM_USER + 5, &done), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The cancelled check still posts its message, so the wait below ends on a result and not on
    // the time limit.
    EXPECT_EQ(UPD_StartCheck(nullptr, 0, nullptr), 0);  // cancel
    ASSERT_TRUE(PumpUntilResult(1, std::chrono::seconds(5)));
    EXPECT_EQ(g_result.load(), UPD_ERR_CANCELLED);
    EXPECT_EQ(g_version.load(), 0u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The check writes done through the pointer it was given, so the test waits for that before
    // the local goes away. The write can come after the message, hence the second wait.
    while (done.load() != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(done.load(), 1);
    DestroyWindow(window);
    UPD_GlobalCleanup();
}
