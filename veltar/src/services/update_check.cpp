/*
 * Runs the update check from start to stored record. UPD_StartCheck cancels the previous check,
 * then starts UPD_CheckThread, which downloads the page through a lazily loaded libcurl, scans it
 * for version tags and posts the packed result to a window. Each check carries its own shared run
 * flag, which the transfer's progress callback polls, while g_lock guards the current check, its
 * thread handle and the page address. UPD_GlobalCleanup cancels and waits for the live threads
 * before it releases libcurl, so it belongs at the very end. Separately, UPD_SaveResult writes a
 * small XML record whose date UPD_IsCheckDueAt later compares with today.
 */
#include "services/update_check.h"

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/dates.h"
#include "foundation/xml.h"
#include "platform/core/libloader.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winuser.h"

#ifndef VELTAR_UPDATE_PAGE_URL
#define VELTAR_UPDATE_PAGE_URL "https://www.veltar.com/support/software"
#endif

const char* const UPD_DEFAULT_PAGE_URL = VELTAR_UPDATE_PAGE_URL;

namespace {

constexpr const char* kTag = "VELTAR_v";
// Must equal the length of kTag without its terminator: the search compares exactly this many
// bytes and reads the version right behind them.
constexpr size_t kTagLen = 8;
// The closing quote of a tag may lie at most this many characters behind it.
constexpr size_t kMaxTagSpan = 29;
constexpr long kConnectTimeoutS = 10;
// Covers the whole transfer, connecting included; UPD_GlobalCleanup derives its own wait from it.
constexpr long kTotalTimeoutS = 20;
constexpr long kMaxRedirects = 5;
constexpr DWORD kCancelWaitMs = 300;

struct Check {
    // 1 while the check is wanted, 0 once it is cancelled or has ended; it never goes back to 1.
    std::atomic<int32_t> run{1};
};

// Allocated by UPD_StartCheck and owned by the thread as soon as CreateThread succeeds. The shared
// pointer keeps the run flag alive even after a newer check has replaced this one in g_current.
struct ThreadArg {
    std::shared_ptr<Check> check;
    std::atomic<int32_t>* done;
    HWND window;
    UINT message;
};

std::mutex g_lock;  // guards the fields below
std::shared_ptr<Check> g_current;
HANDLE g_thread = nullptr;
std::string g_pageUrl;  // empty: the default
// Atomic, and used without g_lock. It also counts cancelled threads that outlived their wait,
// whose handles are already closed.
std::atomic<int> g_liveThreads{0};

// libcurl, with its TLS, Kerberos and LDAP libraries, is mapped when the
// first check runs: a station that never checks never loads it.
struct CurlLib {
    // decltype takes the types from the libcurl header without referring to the functions
    // themselves, so the signatures stay right and no link dependency arises.
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_global_cleanup) global_cleanup;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
};

// The static is initialised once, even when threads race for it. A failure is remembered as well:
// if the library or a symbol is missing, every later call returns null without trying again.
const CurlLib* Curl() {
    static const CurlLib* const lib = []() -> const CurlLib* {
        void* so = PLT_OpenSharedObject(VELTAR_CURL_SONAME);
        if (!so) return nullptr;
        static CurlLib l;
        const bool all =
            PLT_BindSymbol(so, "curl_global_init", l.global_init) &&
            PLT_BindSymbol(so, "curl_global_cleanup", l.global_cleanup) &&
            PLT_BindSymbol(so, "curl_easy_init", l.easy_init) &&
            PLT_BindSymbol(so, "curl_easy_setopt", l.easy_setopt) &&
            PLT_BindSymbol(so, "curl_easy_perform", l.easy_perform) &&
            PLT_BindSymbol(so, "curl_easy_cleanup", l.easy_cleanup);
        // One missing symbol rejects the whole table, so callers never meet a half-filled one.
        return all ? &l : nullptr;
    }();
    return lib;
}

std::once_flag g_curlInit;
bool g_curlReady = false;

// atoi's reading (blanks, a sign, digits), saturated instead of overflowing.
int ReadNumber(const char* p, const char* end) {
    while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    long long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Pinning at INT_MAX + 1 keeps the next step near 2.1e10, far inside long long, however
        // many digits follow. Negated, the pinned value is exactly INT_MIN, so "99999999999" reads
        // as 2147483647 and "-99999999999" as -2147483648.
        if (v > INT_MAX) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// libcurl calls this repeatedly during a transfer; a non-zero return makes easy_perform end with
// CURLE_ABORTED_BY_CALLBACK. A null run flag means the transfer cannot be cancelled.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* run = static_cast<const std::atomic<int32_t>*>(user);
    return run && run->load(std::memory_order_acquire) == 0 ? 1 : 0;
}

// Returns a copy made under the lock, so UPD_SetPageUrl may change the setting while a worker is
// using the address.
std::string EffectiveUrl() {
    if (const char* env = getenv("VELTAR_UPDATE_URL"); env && *env) return env;
    std::lock_guard<std::mutex> l(g_lock);
    return g_pageUrl.empty() ? std::string(UPD_DEFAULT_PAGE_URL) : g_pageUrl;
}

std::wstring JoinPath(const wchar_t* folder, const wchar_t* fileName) {
    std::wstring path = folder;
    // An empty folder yields the bare file name, not a path at the root.
    if (!path.empty() && path.back() != L'/' && path.back() != L'\\') path += L'/';
    return path + fileName;
}

// Only the root carries the comment that names the file.
const char* StateFileComment(XmlElement* element, void* arg) {
    return element && element->name && strcmp(element->name, "UpgradeCfg") == 0 ? static_cast<const char*>(arg)
                                                                                  : nullptr;
}

}  // namespace

uint32_t UPD_PackVersion(int major, int minor, int build) {
    // The masks keep a large minor or build from spilling into the field above it. 3, 5, 15 packs
    // to 0x03050F00; the lowest byte stays 0.
    return static_cast<uint32_t>(major) << 24 | (static_cast<uint32_t>(minor) & 0xFF) << 16 |
           (static_cast<uint32_t>(build) & 0xFF) << 8;
}

// ---- Settings -----------------------------------------------------------------
void UPD_SetPageUrl(const char* url) {
    std::lock_guard<std::mutex> l(g_lock);
    g_pageUrl = url ? url : "";
}

int UPD_GetPageUrl(char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    const std::string url = EffectiveUrl();
    // The terminator needs a byte too: an address of 10 characters needs a size of 11. One that
    // does not fit leaves an empty text, not a truncated address.
    if (url.size() >= size) {
        buffer[0] = 0;
        return 0;
    }
    memcpy(buffer, url.c_str(), url.size() + 1);
    return 1;
}

// ---- Library state ------------------------------------------------------------
void UPD_GlobalInit() {
    // Concurrent first callers wait here until the set-up is done. The flag stays spent after
    // UPD_GlobalCleanup, so the library is not set up a second time.
    std::call_once(g_curlInit, [] { g_curlReady = Curl() && Curl()->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

void UPD_GlobalCleanup() {
    // Without a window and message this only cancels.
    UPD_StartCheck(nullptr, 0, nullptr);
    // A cancelled transfer ends at its next progress call; the time-out bounds
    // a thread stuck anywhere else.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kTotalTimeoutS + 5);
    // The counter is polled because the handles of threads cancelled earlier are closed and can no
    // longer be waited for.
    while (g_liveThreads.load() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Releasing the library under a live transfer would pull it from under it.
    if (g_liveThreads.load() == 0 && g_curlReady) {
        Curl()->global_cleanup();
        // Keeps a second call from releasing the library twice.
        g_curlReady = false;
    }
}

// ---- The check ----------------------------------------------------------------
int UPD_StartCheck(HWND window, UINT message, std::atomic<int32_t>* done) {
    std::shared_ptr<Check> previous;
    HANDLE previousThread = nullptr;
    {
        // Moving both out under the lock gives this caller sole charge of the old handle, so it is
        // waited for and closed once.
        std::lock_guard<std::mutex> l(g_lock);
        previous = std::move(g_current);
        previousThread = g_thread;
        g_thread = nullptr;
    }
    // Each check has a run flag of its own, so a new check can never revive
    // one that was cancelled but has not ended yet. The wait happens outside
    // the lock, which the worker takes to read the address.
    if (previous) previous->run.store(0, std::memory_order_release);
    if (previousThread) {
        WaitForSingleObject(previousThread, kCancelWaitMs);
        // Closing the handle does not stop the thread; one that is still running finishes with its
        // own argument and flag.
        CloseHandle(previousThread);
    }
    if (!window || !message) return 0;

    auto check = std::make_shared<Check>();
    auto* arg = new (std::nothrow) ThreadArg{check, done, window, message};
    if (!arg) return -1;
    // Cleared before the thread exists, otherwise a quick thread's 1 could be overwritten.
    if (done) done->store(0, std::memory_order_relaxed);
    // Counted before the thread starts, so UPD_GlobalCleanup cannot read zero while it is already
    // running; a failed start takes the count back.
    g_liveThreads.fetch_add(1);
    HANDLE thread = CreateThread(nullptr, 0, UPD_CheckThread, arg, 0, nullptr);
    if (!thread) {
        g_liveThreads.fetch_sub(1);
        delete arg;
        return -1;
    }
    std::lock_guard<std::mutex> l(g_lock);
    g_current = std::move(check);
    g_thread = thread;
    return 0;
}

// The window is notified before done is set, and the live count drops last, because
// UPD_GlobalCleanup may release libcurl once it reaches zero.
DWORD UPD_CheckThread(LPVOID param) {
    std::unique_ptr<ThreadArg> arg(static_cast<ThreadArg*>(param));
    int major = 0, minor = 0, build = 0;
    // Stands when the check was cancelled before its thread got going; the network is then not
    // touched.
    int result = UPD_ERR_CANCELLED;
    if (arg->check->run.load(std::memory_order_acquire))
        result = UPD_FetchLatestVersionEx(&major, &minor, &build, &arg->check->run);
    const uint32_t version = result == 0 ? UPD_PackVersion(major, minor, build) : 0;
    // A window that went away meanwhile just refuses the message.
    if (arg->window && arg->message)
        SendNotifyMessageW(arg->window, arg->message, static_cast<WPARAM>(version), static_cast<LPARAM>(result));
    arg->check->run.store(0, std::memory_order_release);
    if (arg->done) arg->done->store(1, std::memory_order_release);
    g_liveThreads.fetch_sub(1);
    return 0;
}

size_t UPD_AppendBody(char* block, size_t size, size_t count, void* user) {
    auto* page = static_cast<UpdPage*>(user);
    // Returning anything but the offered byte count makes libcurl fail the transfer. The division
    // catches a product that would overflow size_t.
    if (!page || (size && count > SIZE_MAX / size)) return 0;
    const size_t n = size * count;
    // Testing n alone first keeps the sum from wrapping around.
    if (n > UPD_MAX_PAGE || page->size + n > UPD_MAX_PAGE) return 0;
    auto* grown = static_cast<char*>(realloc(page->data, page->size + n + 1));
    // A failed realloc leaves the old block valid and still owned by the page, whose owner frees
    // it.
    if (!grown) return 0;
    page->data = grown;
    if (n) memcpy(page->data + page->size, block, n);
    page->size += n;
    page->data[page->size] = 0;
    return n;
}

int UPD_FetchLatestVersion(int* major, int* minor, int* build) {
    return UPD_FetchLatestVersionEx(major, minor, build, nullptr);
}

int UPD_FetchLatestVersionEx(int* major, int* minor, int* build, const std::atomic<int32_t>* run) {
    UPD_GlobalInit();
    // Without the library the check cannot start, as without a handle.
    if (!Curl()) return UPD_ERR_NOHANDLE;
    const CurlLib& curl = *Curl();
    // The write callback reallocates the block, so the owner is the record.
    struct OwnedPage : UpdPage {
        // One byte up front lets an empty response still be a terminated text. It must come from
        // malloc, since the callback reallocates it.
        OwnedPage() : UpdPage{static_cast<char*>(malloc(1)), 0} {}
        ~OwnedPage() { free(data); }
    } page;
    if (!page.data) return UPD_ERR_NOMEMORY;
    page.data[0] = 0;
    CURL* h = curl.easy_init();
    if (!h) return UPD_ERR_NOHANDLE;

    const std::string url = EffectiveUrl();
    curl.easy_setopt(h, CURLOPT_URL, url.c_str());
    curl.easy_setopt(h, CURLOPT_WRITEFUNCTION, UPD_AppendBody);
    // The option travels as an untyped pointer and the callback casts it back to UpdPage, so
    // exactly that type has to go in.
    curl.easy_setopt(h, CURLOPT_WRITEDATA, static_cast<UpdPage*>(&page));
    curl.easy_setopt(h, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl.easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Only https, also after a redirect: no downgrade, no file:// or other schemes.
    curl.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A page from an unverified server could announce any "new version".
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* ca = getenv("VELTAR_UPDATE_CAINFO"); ca && *ca) {
        curl.easy_setopt(h, CURLOPT_CAINFO, ca);
        curl.easy_setopt(h, CURLOPT_CAPATH, nullptr);  // that bundle alone is trusted
    }
    curl.easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
    curl.easy_setopt(h, CURLOPT_TIMEOUT, kTotalTimeoutS);
    // Keeps libcurl from using signals for its time-outs, which would be unsafe on a worker
    // thread.
    curl.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Makes HTTP errors of 400 and above fail, so an error page is never scanned for versions.
    curl.easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // Refuses a page whose announced size is too large; UPD_AppendBody enforces the limit when no
    // size is announced.
    curl.easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(UPD_MAX_PAGE));
    // Progress calls are off by default; without this line OnProgress would not run and cancelling
    // would have no effect.
    curl.easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl.easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl.easy_setopt(h, CURLOPT_XFERINFODATA, const_cast<std::atomic<int32_t>*>(run));

    const CURLcode rc = curl.easy_perform(h);
    curl.easy_cleanup(h);
    if (rc != CURLE_OK) {
        // Checked apart from other failures so that a cancelled check is not reported as a network
        // problem.
        if (rc == CURLE_ABORTED_BY_CALLBACK && run && run->load(std::memory_order_acquire) == 0)
            return UPD_ERR_CANCELLED;
        return UPD_ERR_TRANSFER;
    }
    int ma = 0, mi = 0, bu = 0;
    // A page without tags still counts as success and yields 0.0.0.
    UPD_ScanVersions(page.data, page.size, &ma, &mi, &bu);
    if (major) *major = ma;
    if (minor) *minor = mi;
    if (build) *build = bu;
    return 0;
}

// Each tag's version is read up to the next quote. In VELTAR_v3.10_setup.exe" the first dot gives
// 3 and 10; the second dot belongs to the extension, where no digits follow, so the build is 0.
int UPD_ScanVersions(const char* text, size_t length, int* major, int* minor, int* build) {
    int bestMajor = 0, bestMinor = 0, bestBuild = 0, accepted = 0;
    if (text) {
        // The page is read as one zero-terminated text.
        const char* end = text + strnlen(text, length);
        const char* at = text;
        while (true) {
            const char* tag = static_cast<const char*>(memmem(at, static_cast<size_t>(end - at), kTag, kTagLen));
            if (!tag) break;
            const char* p = tag + kTagLen;
            // Advanced before the checks, so every continue resumes behind this tag and the loop
            // always moves on.
            at = p;
            const auto* quote = static_cast<const char*>(memchr(p, '"', static_cast<size_t>(end - p)));
            if (!quote || static_cast<size_t>(quote - p) > kMaxTagSpan) continue;
            const auto* dot = static_cast<const char*>(memchr(p, '.', static_cast<size_t>(quote - p)));
            if (!dot) continue;
            const int ma = ReadNumber(p, quote);
            const int mi = ReadNumber(dot + 1, quote);
            const auto* dot2 = static_cast<const char*>(memchr(dot + 1, '.', static_cast<size_t>(quote - dot - 1)));
            const int bu = dot2 ? ReadNumber(dot2 + 1, quote) : 0;
            // Counts repeated tags as well, and those that do not beat the best so far.
            ++accepted;
            // Compares numerically, field by field, so 3.10 beats 3.9 although it sorts lower as
            // text.
            if (ma > bestMajor || (ma == bestMajor && mi > bestMinor) ||
                (ma == bestMajor && mi == bestMinor && bu > bestBuild)) {
                bestMajor = ma;
                bestMinor = mi;
                bestBuild = bu;
            }
        }
    }
    if (major) *major = bestMajor;
    if (minor) *minor = bestMinor;
    if (build) *build = bestBuild;
    return accepted;
}

// ---- State file -----------------------------------------------------------------
int UPD_IsCheckDue(const wchar_t* folder, const wchar_t* fileName, int period) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return UPD_IsCheckDueAt(folder, fileName, period, &now);
}

int UPD_IsCheckDueAt(const wchar_t* folder, const wchar_t* fileName, int period, const SYSTEMTIME* now) {
    if (!folder || !fileName || !now) return 1;
    const std::wstring path = JoinPath(folder, fileName);
    XmlDocument doc{};
    const char* enc = nullptr;
    if (XML_LoadFile(path.c_str(), &doc, &enc) != 0) {
        // The guard does not exist yet, so whatever a failed load left in the document is freed by
        // hand.
        XML_FreeElements(&doc);
        return 1;
    }
    std::unique_ptr<XmlDocument, decltype(&XML_FreeElements)> guard(&doc, &XML_FreeElements);
    XmlElement* root = XML_FindElement(&doc, "UpgradeCfg");
    XmlElement* last = root ? XML_FindChild(root, "LastTime") : nullptr;
    XmlAttribute* dateAttr = last ? XML_FindAttr(last, "Date") : nullptr;
    char date[64] = "";
    if (!dateAttr || XML_GetAttrValue(enc, dateAttr, date, sizeof date) != 1) return 1;
    // The fixed offsets below rely on this shape: "2024-03-09" is read at 0, 5 and 8, and atoi
    // stops at each dash.
    if (strlen(date) < 10 || date[4] != '-' || date[7] != '-') return 1;
    // "Time" is written too, but days are counted between calendar dates, so
    // the time of day never enters the decision.
    SYSTEMTIME then{};
    then.wYear = static_cast<WORD>(atoi(date));
    then.wMonth = static_cast<WORD>(atoi(date + 5));
    then.wDay = static_cast<WORD>(atoi(date + 8));

    const int days = UTL_DaysBetween(&then, now);
    const int months = UTL_MonthsBetween(&then, now);
    // After a check on the 1st, the weekly period is due from the 8th and the fortnightly one from
    // the 15th. Any other value counts as daily, due from the next date on.
    switch (period) {
        case 1: return days > 6 ? 1 : 0;
        case 2: return days > 13 ? 1 : 0;
        case 3: return months >= 1 ? 1 : 0;
        case 4: return months >= 2 ? 1 : 0;
        case 5: return months >= 3 ? 1 : 0;
        default: return days >= 1 ? 1 : 0;
    }
}

// The outcome is stored but UPD_IsCheckDueAt reads only the date, so recording a failed check
// starts a new period too.
int UPD_SaveResult(const wchar_t* folder, const wchar_t* fileName, int result, uint32_t version) {
    if (!folder || !fileName) return 0;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char date[32], time[32], res[16], ver[64] = "";
    snprintf(date, sizeof date, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    snprintf(time, sizeof time, "%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
    snprintf(res, sizeof res, "%u", static_cast<unsigned>(result));
    const int b0 = static_cast<int>(version >> 24), b1 = static_cast<int>((version >> 16) & 0xFF),
              b2 = static_cast<int>((version >> 8) & 0xFF), b3 = static_cast<int>(version & 0xFF);
    if (result == 0) {
        if (version & 0xFFFF)
            snprintf(ver, sizeof ver, "%d.%d.%d.%d", b0, b1, b2, b3);
        else
            snprintf(ver, sizeof ver, "%d.%d", b0, b1);
    }
    char comment[96];
    snprintf(comment, sizeof comment, "Upgrade configuration file created by VELTAR v%u.%u.%u.%u",
             UPD_PROGRAM_VERSION >> 24, (UPD_PROGRAM_VERSION >> 16) & 0xFF, (UPD_PROGRAM_VERSION >> 8) & 0xFF,
             UPD_PROGRAM_VERSION & 0xFF);

    XmlDocument doc{};
    std::unique_ptr<XmlDocument, decltype(&XML_FreeElements)> guard(&doc, &XML_FreeElements);
    XmlElement* root = nullptr;
    XmlElement* last = nullptr;
    // The order matters: each step uses the element made before it, and the chain stops at the
    // first failure, so root and last are not used unless they were created. The guard frees a
    // partly built tree.
    if (XML_AddElement("UTF-8", &doc, &root, "UpgradeCfg", nullptr) != 0 ||
        XML_AddElement("UTF-8", &root->children, &last, "LastTime", nullptr) != 0 ||
        XML_AddAttr("UTF-8", &last->attrs, "Date", date) != 0 || XML_AddAttr("UTF-8", &last->attrs, "Time", time) != 0 ||
        XML_AddAttr("UTF-8", &last->attrs, "Result", res) != 0 ||
        XML_AddAttr("UTF-8", &last->attrs, "Version", ver) != 0)
        return 0;
    const std::wstring path = JoinPath(folder, fileName);
    return XML_SaveFile(path.c_str(), &doc, nullptr, StateFileComment, comment) == 0 ? 1 : 0;
}
