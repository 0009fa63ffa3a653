// User accounts, access rights, login and lock.
//
// The accounts live in ".passwd" in the program folder: an item-tree
// container of kind TTCS_PW holding "CountUsers", one "User<n>" group an
// account ("Name", "Code", "Access", "Created", "Edited" and, written by
// this program, "Hash"), "Anonymous", "Path" and "TimeOfLastChange".
// With no accounts every right is granted and nobody has to log in.
//
// Passwords: the old 32-bit "Code" is a CRC-32 over only the first half of
// the UTF-16LE bytes of name and password, so it is kept only to let old
// files log in once. Every password set here, and every successful login
// against an old code, stores a yescrypt string in "Hash" and writes 0 into
// "Code"; an account with a "Hash" is checked against it alone. Passwords
// are never logged, shown or kept after the call.
//
// The file is written to a temporary file beside it that gets the time of
// the last change as its write time and is flushed to disk before it is
// renamed over the old one, so a crash leaves either the old or the new
// file. The write-time check on loading guards against careless edits only
// (any owner can set a file time): folder permissions protect the file.
//
// Results are Windows error numbers (see each function). Everything here is
// called on the user-interface thread; the database has no lock.
#pragma once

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

// Access bits.
constexpr uint32_t USRA_ENABLED = 0x1;
constexpr uint32_t USRA_ADMIN = 0x2;
constexpr uint32_t USRA_ANALYSIS = 0x4;
constexpr uint32_t USRA_DEVICES = 0x8;
constexpr uint32_t USRA_METHOD = 0x10;
constexpr uint32_t USRA_MEASURE = 0x20;
constexpr uint32_t USRA_PRINT = 0x40;
constexpr uint32_t USRA_SAVEDATA = 0x80;
constexpr uint32_t USRA_EXPORTDATA = 0x100;
constexpr uint32_t USRA_PROCESSDATA = 0x200;
constexpr uint32_t USRA_SEQUENCE = 0x400;
constexpr uint32_t USRA_IMPORTDATA = 0x800;
constexpr uint32_t USRA_ADDMARK = 0x10000;
constexpr uint32_t USRA_AUTOZERO = 0x20000;
constexpr uint32_t USRA_ONLINE = 0x40000;

constexpr int USR_NAME_SIZE = 130;  // characters, terminator included
constexpr int USR_NAME_MAX = 128;   // characters used at most
constexpr int USR_PATH_SIZE = 260;
// Room for a yescrypt string ("$y$" setting, salt, hash) with its terminator.
constexpr int USR_HASH_SIZE = 128;

// Results of the account functions and message codes of USR_ShowError.
constexpr int USRE_BADLOGIN = 5;
constexpr int USRE_CHANGED = 12;  // users file changed outside the program
constexpr int USRE_NOMEMORY = 14;
constexpr int USRE_NAMETOOLONG = 24;
constexpr int USRE_RETYPE = 86;
constexpr int USRE_BADNAME = 1315;
constexpr int USRE_NAMEEXISTS = 1316;
constexpr int USRE_RESTRICTIONS = 1325;
constexpr int USRE_DISABLED = 1331;
constexpr int USRE_LOADFAILED = 10000;
constexpr int USRE_SAVEFAILED = 10001;
constexpr int USRE_LOCKED = 10002;
constexpr int USRE_LOCKEDBY = 10003;
// A password hash could not be made (no random bytes, no memory); nothing
// was changed.
constexpr int USRE_HASHFAILED = 31;

struct UserRecord {
    wchar_t name[USR_NAME_SIZE];
    uint32_t code;  // old password code (USR_PasswordCode); 0 once hashed
    uint32_t access;
    SYSTEMTIME created;  // local time
    SYSTEMTIME edited;   // local time
    int32_t changed;     // the next save sets edited to now and clears it
    int32_t sortIndex;   // scratch while sorting
    // yescrypt string of the password, "" for an account that has only the
    // old code. Not secret, but never shown.
    char hash[USR_HASH_SIZE];
};

struct UserDb {
    uint32_t count;
    UserRecord* users;  // one malloc'd array of count records
    int32_t anonymousDisabled;  // 1: the login offers no "Anonymous"
    SYSTEMTIME lastChange;      // UTC
    wchar_t path[USR_PATH_SIZE];  // carried by the file unchanged
    UserRecord* current;          // into users; null when nobody is logged in
    int32_t locked;
    int32_t lastUser;       // index of the last account that logged in, -1 none
    int32_t adminReset;     // set while an administrator sets another's password
    // The file the database was loaded from (malloc'd, freed by USR_FreeDb):
    // a login against an old code rewrites it with the new hash.
    wchar_t* sourcePath;
};

// ---- Password codes ---------------------------------------------------------------
// The old code: a CRC-32 register started at the code start value, fed the
// first n bytes of the UTF-16LE name (n its length in UTF-16 units) and then
// the first m bytes of the UTF-16LE password, complemented. A null password
// counts as empty.
uint32_t USR_PasswordCode(const wchar_t* name, const wchar_t* password);
// The start value of the old code is a setting of the installation (files
// made by another build may need another); USR_DEFAULT_CODE_START until set.
constexpr uint32_t USR_DEFAULT_CODE_START = 0x5657454Cu;
void USR_SetCodeStart(uint32_t start);
uint32_t USR_GetCodeStart();
// A new yescrypt string for the whole password (random salt) into out
// (USR_HASH_SIZE characters). 0, or USRE_HASHFAILED.
int USR_MakePasswordHash(const wchar_t* password, char* out, uint32_t size);
// 1 when the password matches the account: its "Hash" when it has one, else
// its old code. 0 otherwise.
int USR_CheckPassword(const UserRecord* user, const wchar_t* password);

// ---- Database and file ------------------------------------------------------------
// 0; 6 null arguments; the container's errors (2, 11, 14, 23, 30 ...: the
// database is left as it was); 11 a required item missing or malformed,
// 12 the file's write time differs from "TimeOfLastChange" in year, month or
// minute, 14 out of memory: in these three cases the database is left empty.
int USR_LoadDb(const wchar_t* path, UserDb* db);
// 0; 6 null arguments; the container writer's error (2, 29, ...), in which
// case the old file is untouched.
int USR_SaveDb(const wchar_t* path, UserDb* db);
// Frees the users and the source path and clears every field. 0, 6 null.
int USR_FreeDb(UserDb* db);

// ---- Accounts ---------------------------------------------------------------------
int USR_FindUser(const wchar_t* name, const UserDb* db);
// 0; 1315 empty name, 24 longer than 128, 1316 exists, 14 no memory,
// 31 no hash could be made.
int USR_AddUser(const wchar_t* name, const wchar_t* password, uint32_t access, UserDb* db);
// 0; 11 no such user, 14 no memory. The current user and the last-user
// index keep designating the same accounts (-1 / null when removed).
int USR_RemoveUser(const wchar_t* name, UserDb* db);
// 1 moved, 0 at the ends or no such user.
int USR_MoveUser(const wchar_t* name, UserDb* db, int direction);
// order 0 ascending, 1 descending; *selection (may be null) and the last-user
// index follow their accounts, as does the current user. 1, 0 null db.
int USR_SortUsers(UserDb* db, int order, int* selection);
// 0; 13 not found; 31 no hash could be made (nothing changed).
int USR_SetPassword(const wchar_t* name, const wchar_t* password, UserDb* db);

// ---- Login state ------------------------------------------------------------------
// 0; 5 no such user or wrong password; 1331 disabled (checked after the
// password). A login against an old code stores the hash and rewrites the
// source file.
int USR_Login(const wchar_t* name, const wchar_t* password, UserDb* db);
// Failed logins make the next attempt for the same name (and, less steeply,
// any name) wait first: 250 ms after one failure, doubling to at most 8 s,
// forgotten after 15 minutes; a success clears the name's count. Every
// refusal costs the same hashing (an unknown name, an account holding the
// old code or a damaged hash too), and every failure goes to the audit
// trail. For tests: the clock and the pause (null: the real ones);
// the counts start afresh.
void USR_SetLoginClock(double (*now)(), void (*sleep)(uint32_t));
// For tests: called with the setting (method, cost and salt) of every key
// derivation that ran to its end (a new hash, a check against a hash, the
// decoy of a refusal); null: none. Process-wide.
void USR_SetKeyDerivationHook(void (*hook)(const char* setting));
int USR_SelectUser(const wchar_t* name, UserDb* db);
int USR_Logout(UserDb* db);
int USR_Lock(UserDb* db);
int USR_Unlock(UserDb* db);
int USR_IsLocked(const UserDb* db);
int USR_HasRight(const UserDb* db, uint32_t bits);
int USR_GetCurrentName(const UserDb* db, wchar_t* buffer, int length);

// ---- Messages ---------------------------------------------------------------------
// The texts of the two boxes below, translated (buffer of size characters);
// the message box result of the Show functions, 0 when no box is shown.
int USR_FormatAccessDenied(uint32_t bit, wchar_t* buffer, int size);
int USR_ShowAccessDenied(HWND window, uint32_t bit);
int USR_ShowError(HWND window, int code, const wchar_t* name);
