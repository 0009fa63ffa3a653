// Update check: fetches the maker's software page over HTTPS, finds the
// highest "VELTAR_v<major>.<minor>[.<build>]" tag on it, and keeps the time
// and result of the last automatic check in "lastcfg.xml" in the user folder.
//
// The transfer verifies the server's certificate and host name against the
// system's CA store, speaks https only (redirects too), gives up after 10 s
// without a connection or 20 s in all, and refuses pages over UPD_MAX_PAGE
// bytes. Cancelling a check aborts a transfer in progress.
//
// Environment overrides (tests and packagers):
//   VELTAR_UPDATE_URL     the page address instead of the setting
//   VELTAR_UPDATE_CAINFO  a CA bundle file instead of the system store
//
// One check runs at a time, on its own thread; its result reaches the
// window as a message (wParam the packed version, lParam the result).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/core/win32.h"

#ifndef PLT_HAS_WINDOW_HANDLES
struct HWND__;
struct HMENU__;
struct HINSTANCE__;
typedef struct HWND__* HWND;
typedef struct HMENU__* HMENU;
typedef struct HINSTANCE__* HINSTANCE;
#endif

// The program's own version, packed; a found version above it is newer.
constexpr uint32_t UPD_PROGRAM_VERSION = 0x03050F00u;  // 3.5.15.0
// The page's address until UPD_SetPageUrl changes it.
extern const char* const UPD_DEFAULT_PAGE_URL;
// Pages are a few kilobytes; anything far beyond is not the software page.
constexpr size_t UPD_MAX_PAGE = 1024 * 1024;

// Results (besides 0).
constexpr int UPD_ERR_NOMEMORY = 14;
constexpr int UPD_ERR_NOHANDLE = 110;
constexpr int UPD_ERR_TRANSFER = 30;
constexpr int UPD_ERR_CANCELLED = 1067;
constexpr int UPD_ERR_TIMEOUT = 1460;

// major << 24 | (minor & 0xFF) << 16 | (build & 0xFF) << 8.
uint32_t UPD_PackVersion(int major, int minor, int build);

// ---- Settings -----------------------------------------------------------------
// The page's address; only https:// addresses are ever fetched. The value in
// effect is VELTAR_UPDATE_URL when that is set, else the setting. NULL or ""
// puts the default back. Thread-safe.
void UPD_SetPageUrl(const char* url);
// Copies the address in effect into buffer (size bytes, always terminated);
// 1, 0 when it did not fit or an argument is missing.
int UPD_GetPageUrl(char* buffer, size_t size);

// ---- Library state ------------------------------------------------------------
// Sets up the transfer library once for the process (any thread). The first
// check does it, so a station that never checks never loads the library. UPD_GlobalCleanup cancels a running check, waits for
// its thread up to the transfer time-out and releases the library: call it
// once at exit.
void UPD_GlobalInit();
void UPD_GlobalCleanup();

// ---- The check ----------------------------------------------------------------
// Cancels the previous check (it is aborted; its thread is waited for up to
// 300 ms and then left to end on its own), then with a window and a message
// starts a new one. 0 (also for a pure cancel), -1 when no memory or thread.
// done (may be null) is set to 1 when the new check's thread ends; it must
// stay valid until then.
int UPD_StartCheck(HWND window, UINT message, std::atomic<int32_t>* done);
// The thread body started by UPD_StartCheck; takes over and frees arg.
DWORD UPD_CheckThread(LPVOID arg);

// Downloads and scans the page. 0 with the highest version found (all 0
// when none); 14 no memory, 110 no transfer handle, 30 the transfer failed
// (also: refused certificate, non-https address or redirect, page too
// large, time-out), 1067 cancelled through run (may be null: not
// cancellable). On failure the outputs are untouched. Outputs may be null.
int UPD_FetchLatestVersion(int* major, int* minor, int* build);
int UPD_FetchLatestVersionEx(int* major, int* minor, int* build, const std::atomic<int32_t>* run);

// The transfer's write callback: appends size * count bytes to the
// UpdPage behind user; returns the bytes taken, 0 (failing the transfer)
// when the page would pass UPD_MAX_PAGE or memory runs out.
struct UpdPage {
    char* data;  // malloc'd, zero-terminated
    size_t size;
};
size_t UPD_AppendBody(char* block, size_t size, size_t count, void* user);

// Scans a page's text (length bytes, need not be terminated) for version
// tags; the highest into the outputs (0.0.0 when none). Returns the number
// of tags accepted.
int UPD_ScanVersions(const char* text, size_t length, int* major, int* minor, int* build);

// ---- State file -----------------------------------------------------------------
// 1 when an automatic check is due by the last check recorded in
// folder + fileName and the period (0 daily, 1 weekly, 2 fortnightly, 3, 4, 5
// one, two, three months), 0 when not; also 1 without a usable record.
int UPD_IsCheckDue(const wchar_t* folder, const wchar_t* fileName, int period);
// The same against a given local date (for the caller's clock and tests).
int UPD_IsCheckDueAt(const wchar_t* folder, const wchar_t* fileName, int period, const SYSTEMTIME* now);
// Writes the record with the current local date and time. 1 ok, 0 failure.
int UPD_SaveResult(const wchar_t* folder, const wchar_t* fileName, int result, uint32_t version);
