// Small services of start-up and the main window: the "Select station"
// dialog and the station lock, the command line and its options, the user's
// folders, dropped files and the main window's title.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct ItemList;
struct ProgramSettings;
struct MethodRecord;
struct UserDb;

// Station record of the settings: number of stations, then the current one.
struct StationRecord {
    uint32_t count;
    uint32_t current;
};

// Argument match modes.
#define ARGM_EXACT 0
#define ARGM_PREFIX 1
#define ARGM_SUFFIX 2
#define ARGM_CONSUME 0x80

#define APP_ARG_CHARS 1029  // longest argument kept; longer ones are cut
#define APP_ARG_BUFFER 260

#define IDD_STATION 2700

// "Select station" (template 2700); parameter a StationRecord*. 0 after a
// choice or when no station is free, -1 when closed or without a record.
INT_PTR CALLBACK APP_StationDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The station lock: held while the handle lives. Null with the last error
// ERROR_ALREADY_EXISTS when another process holds the station, or another
// error when the lock cannot be made.
HANDLE APP_LockStation(long station);
void APP_UnlockStation(HANDLE lock);
// 1 when nobody holds the station (probed and released at once).
int APP_IsStationFree(long station);

// Splits a command line into the list: the number of items appended.
int APP_SplitCommandLine(const wchar_t* line, ItemList* out);
// The same items made from argv as the shell split it (an option with one
// minus sign takes the next argument as its value): the number appended.
// Arguments that are not valid in the locale's encoding are skipped.
int APP_ArgumentsFromArgv(int argc, char** argv, ItemList* out);
// Finds (and with ARGM_CONSUME empties) the first matching item: its length,
// 0 when none matches or out is missing.
int APP_FindArgument(ItemList* args, int mode, const wchar_t* pattern, int skip, wchar_t* out, int outLen);

// The user's application-data folder and home folder: 0, an error, or 6.
int APP_GetAppDataFolder(wchar_t* out, int capacity);
int APP_GetHomeFolder(wchar_t* out, int capacity);

// Per-file callback of WM_DROPFILES (value = the main window): 1 when taken.
int APP_DroppedFileProc(const wchar_t* path, int length, LPARAM value, LPARAM user);

// The main window's title.
void APP_SetWindowTitle(HWND window, ProgramSettings* settings, MethodRecord* method, UserDb* users);
