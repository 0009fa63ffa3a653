#include "services/user_accounts.h"

#include <crypt.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "foundation/tree_file.h"
#include "model/audit_trail.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/shared_object.h"

namespace {

constexpr uint16_t kFileVersion = 0x0100;
constexpr const char* kFileDescription = "VELTAR 1.0 PASSWD-file";
constexpr int kSaltBytes = 32;

std::atomic<uint32_t> g_codeStart{USR_DEFAULT_CODE_START};

// ---- Secrets in memory --------------------------------------------------------------
// A byte buffer that is wiped before its memory goes back, for the UTF-8 and
// UTF-16 forms of a password. Sized once, so it never leaves a stale copy
// behind by growing.
class SecretBytes {
public:
    explicit SecretBytes(size_t n) : bytes_(n, 0) {}
    ~SecretBytes() {
        if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    unsigned char* data() { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Characters outside Unicode (wchar_t holds 32 bits) stand as U+FFFD, so
// every text has one defined encoding.
uint32_t CodePoint(wchar_t c) {
    const auto u = static_cast<uint32_t>(c);
    return u > 0x10FFFF ? 0xFFFDu : u;
}

size_t Utf16Units(const wchar_t* text) {
    size_t n = 0;
    for (; *text; ++text) n += CodePoint(*text) > 0xFFFF ? 2 : 1;
    return n;
}

// The UTF-16LE bytes of the text, without a terminator. Values in the
// surrogate range are kept as single units, as the Windows program saw them.
std::unique_ptr<SecretBytes> Utf16Le(const wchar_t* text, size_t* units) {
    *units = Utf16Units(text);
    auto out = std::make_unique<SecretBytes>(*units * 2);
    unsigned char* p = out->data();
    auto put = [&p](uint32_t u) {
        *p++ = static_cast<unsigned char>(u & 0xFF);
        *p++ = static_cast<unsigned char>(u >> 8);
    };
    for (; *text; ++text) {
        uint32_t cp = CodePoint(*text);
        if (cp > 0xFFFF) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

// NUL-terminated UTF-8 of the whole text.
std::unique_ptr<SecretBytes> Utf8(const wchar_t* text) {
    size_t n = 0;
    for (const wchar_t* t = text; *t; ++t) {
        const uint32_t cp = CodePoint(*t);
        n += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    }
    auto out = std::make_unique<SecretBytes>(n + 1);
    unsigned char* p = out->data();
    for (; *text; ++text) {
        const uint32_t cp = CodePoint(*text);
        if (cp < 0x80) {
            *p++ = static_cast<unsigned char>(cp);
        } else if (cp < 0x800) {
            *p++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *p++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        } else {
            *p++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            *p++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        }
    }
    *p = 0;
    return out;
}

bool FillRandom(unsigned char* buf, size_t n) {
    while (n > 0) {
        const ssize_t got = getrandom(buf, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        buf += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// libcrypt is mapped when the first password is hashed or checked: a
// station without accounts never needs it.
struct CryptLib {
    decltype(&::crypt_gensalt_rn) gensalt_rn;
    decltype(&::crypt_rn) rn;
};

const CryptLib* Crypt() {
    static const CryptLib* const lib = []() -> const CryptLib* {
        void* so = PLT_OpenSharedObject(VELTAR_CRYPT_SONAME);
        if (!so) return nullptr;
        static CryptLib l;
        const bool all = PLT_BindSymbol(so, "crypt_gensalt_rn", l.gensalt_rn) && PLT_BindSymbol(so, "crypt_rn", l.rn);
        return all ? &l : nullptr;
    }();
    return lib;
}

struct CryptDataDeleter {
    void operator()(crypt_data* d) const {
        explicit_bzero(d, sizeof *d);
        free(d);
    }
};
using CryptData = std::unique_ptr<crypt_data, CryptDataDeleter>;

CryptData NewCryptData() { return CryptData(static_cast<crypt_data*>(calloc(1, sizeof(crypt_data)))); }

std::atomic<void (*)(const char*)> g_derivationHook{nullptr};

// One key derivation: the hash string, or null when the setting is not one
// the library takes (a damaged hash).
const char* Derive(const CryptLib* crypt, const wchar_t* password, const char* setting, crypt_data* data) {
    auto phrase = Utf8(password ? password : L"");
    const char* h = crypt->rn(reinterpret_cast<const char*>(phrase->data()), setting, data, sizeof *data);
    if (!h || h[0] != '$') return nullptr;
    if (auto hook = g_derivationHook.load(std::memory_order_acquire)) hook(setting);
    return h;
}

// Equal strings in a time that does not depend on where they first differ.
bool SameText(const char* a, const char* b) {
    const size_t na = strlen(a);
    const size_t nb = strlen(b);
    unsigned char diff = na == nb ? 0 : 1;
    const size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// ---- Container items --------------------------------------------------------------
int ItemType(const TreeItem* item) { return item->tag & 0x0F; }

bool IsUInt32(const TreeItem* item) {
    return item && ItemType(item) == TTCT_UINT32 && item->size >= 4 && item->data;
}
bool IsInt32(const TreeItem* item) { return item && ItemType(item) == TTCT_INT32 && item->size >= 4 && item->data; }
bool IsTime(const TreeItem* item) { return item && ItemType(item) == TTCT_UINT8 && item->size == 16 && item->data; }

uint32_t GetU32(const void* data) {
    const auto* b = static_cast<const unsigned char*>(data);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// SYSTEMTIME as its eight little-endian 16-bit fields, in field order.
void DecodeTime(const void* data, SYSTEMTIME* t) {
    const auto* b = static_cast<const unsigned char*>(data);
    WORD f[8];
    for (int i = 0; i < 8; ++i) f[i] = static_cast<WORD>(b[2 * i] | b[2 * i + 1] << 8);
    *t = SYSTEMTIME{f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]};
}

unsigned char* EncodeTime(const SYSTEMTIME& t) {
    auto* b = static_cast<unsigned char*>(malloc(16));
    if (!b) return nullptr;
    const WORD f[8] = {t.wYear, t.wMonth, t.wDayOfWeek, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    for (int i = 0; i < 8; ++i) {
        b[2 * i] = static_cast<unsigned char>(f[i] & 0xFF);
        b[2 * i + 1] = static_cast<unsigned char>(f[i] >> 8);
    }
    return b;
}

TreeItem* NewTimeItem(const char* name, const SYSTEMTIME& t) {
    unsigned char* bytes = EncodeTime(t);
    if (!bytes) return nullptr;
    TreeItem* item = TTC_NewItem(TTCT_UINT8, TTCK_NAME, name, 16, bytes, 1);
    if (!item) free(bytes);
    return item;
}

// The raw bytes of a text item up to its first zero, "" when it has none;
// false when the item is no text item or its text does not fit.
bool GetHashText(const TreeItem* item, char* out, size_t size) {
    const int type = ItemType(item);
    if (type != TTCT_CHAR && type != TTCT_UTF8CHAR) return false;
    const auto* data = static_cast<const char*>(item->data);
    size_t n = 0;
    if (data) {
        const void* end = memchr(data, 0, item->size);
        n = end ? static_cast<size_t>(static_cast<const char*>(end) - data) : item->size;
    }
    if (n >= size) return false;
    if (n) memcpy(out, data, n);
    out[n] = 0;
    return true;
}

struct TreeFileDeleter {
    void operator()(TreeFile* f) const { TTC_FreeFile(f); }
};
using TreeFilePtr = std::unique_ptr<TreeFile, TreeFileDeleter>;

// Adds an item built just before; a null item (no memory) or a refused add
// frees what there is and reports no memory.
bool AddTop(TreeFile* file, TreeItem* item) {
    if (!item) return false;
    if (TTC_AddTopItem(file, 1, item) != 0) {
        TTC_FreeItem(item);
        return false;
    }
    return true;
}
bool AddChild(TreeItem* parent, TreeItem* item) {
    if (!item) return false;
    if (TTC_AddChild(parent, item) != 0) {
        TTC_FreeItem(item);
        return false;
    }
    return true;
}

TreeItem* NewU32Item(const char* name, uint32_t value) {
    auto* data = static_cast<uint32_t*>(malloc(sizeof(uint32_t)));
    if (!data) return nullptr;
    *data = value;  // the host is little-endian (checked by the platform)
    TreeItem* item = TTC_NewItem(TTCT_UINT32, TTCK_NAME, name, 1, data, 1);
    if (!item) free(data);
    return item;
}
TreeItem* NewI32Item(const char* name, int32_t value) {
    auto* data = static_cast<int32_t*>(malloc(sizeof(int32_t)));
    if (!data) return nullptr;
    *data = value;
    TreeItem* item = TTC_NewItem(TTCT_INT32, TTCK_NAME, name, 1, data, 1);
    if (!item) free(data);
    return item;
}

// ---- File times -------------------------------------------------------------------
void UtcFromTimespec(const timespec& ts, SYSTEMTIME* t) {
    struct tm tm{};
    gmtime_r(&ts.tv_sec, &tm);
    t->wYear = static_cast<WORD>(tm.tm_year + 1900);
    t->wMonth = static_cast<WORD>(tm.tm_mon + 1);
    t->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    t->wDay = static_cast<WORD>(tm.tm_mday);
    t->wHour = static_cast<WORD>(tm.tm_hour);
    t->wMinute = static_cast<WORD>(tm.tm_min);
    t->wSecond = static_cast<WORD>(tm.tm_sec);
    t->wMilliseconds = static_cast<WORD>(ts.tv_nsec / 1000000);
}

// Writes the container to a temporary file beside path, gives it the write
// time mtime, flushes it to disk and renames it over path. Any failure
// removes the temporary file and leaves path as it was.
// whole-file test: services/user_accounts_test.cpp UserAccounts.SaveReplacesALinkAndADeviceIsRefused through USR_SaveDb
int WriteReplacing(const wchar_t* path, TreeFile* file, const timespec& mtime) {
    PltReplaceFile out;
    // Group members of the program folder share the accounts; others get nothing.
    out.SetMode(0660);
    if (const int rc = out.Begin(path)) return rc == ERROR_INVALID_NAME ? rc : ERROR_FILE_NOT_FOUND;
    if (const int rc = TTC_SaveFile(out.workW().c_str(), file)) return rc;
    const timespec times[2] = {{0, UTIME_NOW}, mtime};
    if (futimens(out.fd(), times) != 0) return ERROR_WRITE_FAULT;
    // The rename reaches the disk too, or a crash could bring back the old
    // file with a write time that no longer matches.
    return out.Commit() == 0 ? 0 : ERROR_WRITE_FAULT;
}

bool FileWriteTimeUtc(const wchar_t* path, SYSTEMTIME* t) {
    std::string p;
    if (!PLT_PathToUtf8(path, p)) return false;
    struct stat st{};
    if (stat(p.c_str(), &st) != 0) return false;
    UtcFromTimespec(st.st_mtim, t);
    return true;
}

// ---- Database helpers ---------------------------------------------------------------
int IndexOf(const UserDb* db, const UserRecord* user) {
    if (!user || !db->users || user < db->users || user >= db->users + db->count) return -1;
    return static_cast<int>(user - db->users);
}

const wchar_t* Tr(const wchar_t* text) {
    const wchar_t* t = TR_GetTextW(text);
    return t ? t : text;
}

void UpgradeToHash(UserRecord* user, const wchar_t* password, UserDb* db) {
    char hash[USR_HASH_SIZE];
    if (USR_MakePasswordHash(password, hash, sizeof hash) != 0) return;  // the old code keeps working
    memcpy(user->hash, hash, sizeof hash);
    user->code = 0;
    // Without a known file the hash waits in memory for the next save.
    if (db->sourcePath) USR_SaveDb(db->sourcePath, db);
}

}  // namespace

// ---- Password codes ---------------------------------------------------------------
void USR_SetCodeStart(uint32_t start) { g_codeStart.store(start, std::memory_order_relaxed); }
uint32_t USR_GetCodeStart() { return g_codeStart.load(std::memory_order_relaxed); }

uint32_t USR_PasswordCode(const wchar_t* name, const wchar_t* password) {
    uint32_t acc = 0;
    CRC_Set(&acc, USR_GetCodeStart());
    // Stored codes depend on feeding n bytes of an n-unit text, i.e. only
    // its first half.
    for (const wchar_t* text : {name ? name : L"", password ? password : L""}) {
        size_t units = 0;
        auto bytes = Utf16Le(text, &units);
        if (units) CRC_Update(&acc, bytes->data(), static_cast<uint32_t>(units));
    }
    CRC_Final(&acc);
    return acc;
}

namespace {

// A setting of the accounts' own method and cost with a fresh random salt.
bool NewSetting(const CryptLib* crypt, char (&setting)[CRYPT_GENSALT_OUTPUT_SIZE]) {
    unsigned char salt[kSaltBytes];
    if (!FillRandom(salt, sizeof salt)) return false;
    const char* s = crypt->gensalt_rn("$y$", 0, reinterpret_cast<const char*>(salt), sizeof salt, setting,
                                     sizeof setting);
    explicit_bzero(salt, sizeof salt);
    return s != nullptr;
}

// What names that do not exist are checked against: a setting of the
// accounts' own method and cost, so that they are rejected after the same
// work as a wrong password and the time taken does not tell which names
// exist. A setting needs no key derivation to make; it is made when the
// accounts are loaded all the same, so that the first refusal of a process
// spends nothing on it that a known name's refusal would not.
struct Decoy {
    std::once_flag made;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE] = {};
};

Decoy& TheDecoy() {
    static Decoy d;
    return d;
}

const char* DecoyHash() {
    Decoy& d = TheDecoy();
    std::call_once(d.made, [&d] {
        const CryptLib* crypt = Crypt();
        if (!crypt || !NewSetting(crypt, d.setting)) d.setting[0] = 0;
    });
    return d.setting;
}

}  // namespace

int USR_MakePasswordHash(const wchar_t* password, char* out, uint32_t size) {
    const CryptLib* crypt = Crypt();
    if (!out || size < USR_HASH_SIZE || !crypt) return USRE_HASHFAILED;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!NewSetting(crypt, setting)) return USRE_HASHFAILED;
    CryptData data = NewCryptData();
    if (!data) return USRE_HASHFAILED;
    const char* h = Derive(crypt, password, setting, data.get());
    if (!h || strlen(h) >= size) return USRE_HASHFAILED;
    memcpy(out, h, strlen(h) + 1);
    return 0;
}

namespace {

// USR_CheckPassword; *derived tells whether a key derivation ran to its end.
int CheckPassword(const UserRecord* user, const wchar_t* password, bool* derived) {
    *derived = false;
    if (!user) return 0;
    if (!password) password = L"";
    if (user->hash[0]) {
        const CryptLib* crypt = Crypt();
        CryptData data = NewCryptData();
        if (!data || !crypt) return 0;
        // A damaged hash fails here; it never falls back to the weak code.
        const char* h = Derive(crypt, password, user->hash, data.get());
        *derived = h != nullptr;
        return h && SameText(h, user->hash) ? 1 : 0;
    }
    return USR_PasswordCode(user->name, password) == user->code ? 1 : 0;
}

}  // namespace

int USR_CheckPassword(const UserRecord* user, const wchar_t* password) {
    bool derived;
    return CheckPassword(user, password, &derived);
}

// ---- Database and file ------------------------------------------------------------
int USR_FreeDb(UserDb* db) {
    if (!db) return ERROR_INVALID_HANDLE;
    if (db->users) {
        explicit_bzero(db->users, sizeof(UserRecord) * db->count);
        free(db->users);
    }
    free(db->sourcePath);
    memset(db, 0, sizeof *db);
    return 0;
}

int USR_LoadDb(const wchar_t* path, UserDb* db) {
    if (!path || !db) return ERROR_INVALID_HANDLE;
    TreeFilePtr file(TTC_NewFile());
    if (!file) return ERROR_OUTOFMEMORY;
    if (int rc = TTC_LoadFile(path, file.get(), TTCS_PW, 0)) return rc;
    SYSTEMTIME written{};
    if (!FileWriteTimeUtc(path, &written)) return ERROR_FILE_NOT_FOUND;

    USR_FreeDb(db);
    auto fail = [db](int rc) {
        USR_FreeDb(db);
        return rc;
    };

    const TreeItem* last = TTC_FindTopItem(file.get(), "TimeOfLastChange", 1);
    if (!last) return fail(ERROR_BAD_FORMAT);
    if (IsTime(last)) {
        DecodeTime(last->data, &db->lastChange);
        // Day, hour and seconds are left out, as files copied between time
        // zones and file systems have always been accepted that way.
        if (db->lastChange.wYear != written.wYear || db->lastChange.wMonth != written.wMonth ||
            db->lastChange.wMinute != written.wMinute)
            return fail(USRE_CHANGED);
    }

    const TreeItem* countItem = TTC_FindTopItem(file.get(), "CountUsers", 1);
    if (!countItem) return fail(ERROR_BAD_FORMAT);
    const uint32_t count = IsUInt32(countItem) ? GetU32(countItem->data) : 0;
    if (count > 0) {
        // Every account needs an item of its own, so a count beyond the items
        // in the file is malformed; checked before it can size an allocation.
        if (count > file->cpart.count) return fail(ERROR_BAD_FORMAT);
        db->users = static_cast<UserRecord*>(calloc(count, sizeof(UserRecord)));
        if (!db->users) return fail(ERROR_OUTOFMEMORY);
        db->count = count;
        for (uint32_t n = 1; n <= count; ++n) {
            char key[TTC_NAME_MAX];
            snprintf(key, sizeof key, "User%u", n);
            const TreeItem* group = TTC_FindTopItem(file.get(), key, 1);
            if (!group || !TTC_IsParent(group) || group->children.count == 0) return fail(ERROR_BAD_FORMAT);
            UserRecord& u = db->users[n - 1];
            const TreeItem* name = TTC_FindChild(group, "Name");
            const TreeItem* code = TTC_FindChild(group, "Code");
            const TreeItem* access = TTC_FindChild(group, "Access");
            if (!name || !IsUInt32(code) || !IsUInt32(access)) return fail(ERROR_BAD_FORMAT);
            if (TTC_GetTextW(name, u.name, USR_NAME_MAX + 1) != 0) u.name[0] = 0;
            u.code = GetU32(code->data);
            u.access = GetU32(access->data);
            if (const TreeItem* t = TTC_FindChild(group, "Created"); IsTime(t)) DecodeTime(t->data, &u.created);
            if (const TreeItem* t = TTC_FindChild(group, "Edited"); IsTime(t)) DecodeTime(t->data, &u.edited);
            if (const TreeItem* h = TTC_FindChild(group, "Hash"); h && !GetHashText(h, u.hash, sizeof u.hash))
                return fail(ERROR_BAD_FORMAT);
        }
    }

    const TreeItem* anonymous = TTC_FindTopItem(file.get(), "Anonymous", 1);
    if (!anonymous) return fail(ERROR_BAD_FORMAT);
    if (IsInt32(anonymous)) db->anonymousDisabled = static_cast<int32_t>(GetU32(anonymous->data));
    const TreeItem* pathItem = TTC_FindTopItem(file.get(), "Path", 1);
    if (!pathItem) return fail(ERROR_BAD_FORMAT);
    if (TTC_GetTextW(pathItem, db->path, USR_PATH_SIZE) != 0) db->path[0] = 0;

    db->sourcePath = wcsdup(path);
    if (!db->sourcePath) return fail(ERROR_OUTOFMEMORY);
    // Accounts mean logins; a station without any never maps libcrypt.
    if (db->count > 0) DecoyHash();
    return 0;
}

int USR_SaveDb(const wchar_t* path, UserDb* db) {
    if (!path || !db) return ERROR_INVALID_HANDLE;
    TreeFilePtr file(TTC_NewFile());
    if (!file) return ERROR_OUTOFMEMORY;

    SYSTEMTIME now{};
    GetLocalTime(&now);
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_nsec -= ts.tv_nsec % 1000000;  // the stored time has milliseconds only
    SYSTEMTIME utc{};
    UtcFromTimespec(ts, &utc);

    if (!AddTop(file.get(), NewU32Item("CountUsers", db->users ? db->count : 0))) return ERROR_OUTOFMEMORY;
    for (uint32_t i = 0; db->users && i < db->count; ++i) {
        const UserRecord& u = db->users[i];
        char key[TTC_NAME_MAX];
        snprintf(key, sizeof key, "User%u", i + 1);
        TreeItem* group = TTC_NewParent(TTCK_NAME, key);
        if (!AddTop(file.get(), group)) return ERROR_OUTOFMEMORY;
        bool ok = AddChild(group, TTC_NewTextW(TTCK_NAME, "Name", u.name)) &&
                  AddChild(group, NewU32Item("Code", u.code)) && AddChild(group, NewU32Item("Access", u.access)) &&
                  AddChild(group, NewTimeItem("Created", u.created)) &&
                  AddChild(group, NewTimeItem("Edited", u.changed ? now : u.edited));
        // Last, so that readers which look children up by name never see it.
        if (ok && u.hash[0]) ok = AddChild(group, TTC_NewTextA(TTCK_NAME, "Hash", u.hash));
        if (!ok) return ERROR_OUTOFMEMORY;
    }
    if (!AddTop(file.get(), NewI32Item("Anonymous", db->anonymousDisabled)) ||
        !AddTop(file.get(), TTC_NewTextW(TTCK_NAME, "Path", db->path)) ||
        !AddTop(file.get(), NewTimeItem("TimeOfLastChange", utc)))
        return ERROR_OUTOFMEMORY;
    TTC_InitHeader(TTCS_PW, kFileVersion, kFileDescription, nullptr, file.get());

    const int rc = WriteReplacing(path, file.get(), ts);
    if (rc != 0) return rc;  // the changed flags stay set for the next try
    db->lastChange = utc;
    for (uint32_t i = 0; db->users && i < db->count; ++i) {
        if (db->users[i].changed) {
            db->users[i].edited = now;
            db->users[i].changed = 0;
        }
    }
    return 0;
}

// ---- Accounts ---------------------------------------------------------------------
int USR_FindUser(const wchar_t* name, const UserDb* db) {
    if (!name || !db || !db->users) return -1;
    for (uint32_t i = 0; i < db->count; ++i)
        if (wcscmp(db->users[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

int USR_AddUser(const wchar_t* name, const wchar_t* password, uint32_t access, UserDb* db) {
    if (!db) return ERROR_INVALID_HANDLE;
    if (!name || !*name) return USRE_BADNAME;
    if (wcslen(name) > static_cast<size_t>(USR_NAME_MAX)) return USRE_NAMETOOLONG;
    if (USR_FindUser(name, db) >= 0) return USRE_NAMEEXISTS;
    UserRecord fresh{};
    if (int rc = USR_MakePasswordHash(password, fresh.hash, sizeof fresh.hash)) return rc;
    wcscpy(fresh.name, name);
    fresh.code = 0;
    fresh.access = access;
    GetLocalTime(&fresh.created);
    fresh.edited = fresh.created;

    const uint32_t count = db->users ? db->count : 0;
    auto* users = static_cast<UserRecord*>(malloc(sizeof(UserRecord) * (count + 1)));
    if (!users) return USRE_NOMEMORY;
    if (count) memcpy(users, db->users, sizeof(UserRecord) * count);
    users[count] = fresh;
    explicit_bzero(&fresh, sizeof fresh);
    const int current = IndexOf(db, db->current);
    if (db->users) {
        explicit_bzero(db->users, sizeof(UserRecord) * count);
        free(db->users);
    }
    db->users = users;
    db->count = count + 1;
    db->current = current >= 0 ? &users[current] : nullptr;
    return 0;
}

int USR_RemoveUser(const wchar_t* name, UserDb* db) {
    if (!db) return ERROR_INVALID_HANDLE;
    const int idx = USR_FindUser(name, db);
    if (idx < 0) return ERROR_BAD_FORMAT;
    if (db->count == 1) return USR_FreeDb(db);
    auto* users = static_cast<UserRecord*>(malloc(sizeof(UserRecord) * (db->count - 1)));
    if (!users) return USRE_NOMEMORY;
    uint32_t k = 0;
    for (uint32_t i = 0; i < db->count; ++i)
        if (static_cast<int>(i) != idx) users[k++] = db->users[i];
    wchar_t currentName[USR_NAME_SIZE] = L"";
    const bool hadCurrent = IndexOf(db, db->current) >= 0;
    if (hadCurrent) wcscpy(currentName, db->current->name);
    explicit_bzero(db->users, sizeof(UserRecord) * db->count);
    free(db->users);
    db->users = users;
    db->count -= 1;
    db->current = nullptr;
    if (hadCurrent) {
        const int c = USR_FindUser(currentName, db);
        if (c >= 0) db->current = &users[c];
    }
    // The index must not be left pointing at a neighbour or past the end.
    if (db->lastUser == idx)
        db->lastUser = -1;
    else if (db->lastUser > idx)
        db->lastUser -= 1;
    return 0;
}

int USR_MoveUser(const wchar_t* name, UserDb* db, int direction) {
    if (!db || direction == 0) return 0;
    const int i = USR_FindUser(name, db);
    if (i < 0) return 0;
    const int j = direction < 0 ? i - 1 : i + 1;
    if (j < 0 || j >= static_cast<int>(db->count)) return 0;
    std::swap(db->users[i], db->users[j]);
    if (db->current == &db->users[i])
        db->current = &db->users[j];
    else if (db->current == &db->users[j])
        db->current = &db->users[i];
    if (db->lastUser == i)
        db->lastUser = j;
    else if (db->lastUser == j)
        db->lastUser = i;
    return 1;
}

int USR_SortUsers(UserDb* db, int order, int* selection) {
    if (!db) return 0;
    if (!db->users || db->count < 2) return 1;
    const int n = static_cast<int>(db->count);
    for (int i = 0; i < n; ++i) db->users[i].sortIndex = i;
    const int current = IndexOf(db, db->current);
    std::stable_sort(db->users, db->users + n, [order](const UserRecord& a, const UserRecord& b) {
        const int c = wcscmp(a.name, b.name);
        return order == 1 ? c > 0 : c < 0;
    });
    std::vector<int> newPos(n);
    for (int i = 0; i < n; ++i) newPos[db->users[i].sortIndex] = i;
    if (selection && *selection >= 0 && *selection < n) *selection = newPos[*selection];
    if (db->lastUser >= 0 && db->lastUser < n) db->lastUser = newPos[db->lastUser];
    // The logged-in account must stay the one that logged in, not whichever
    // record now sits in its old slot.
    if (current >= 0) db->current = &db->users[newPos[current]];
    return 1;
}

int USR_SetPassword(const wchar_t* name, const wchar_t* password, UserDb* db) {
    if (!db) return ERROR_INVALID_HANDLE;
    const int i = USR_FindUser(name, db);
    if (i < 0) return ERROR_INVALID_DATA;
    char hash[USR_HASH_SIZE];
    if (int rc = USR_MakePasswordHash(password, hash, sizeof hash)) return rc;
    UserRecord& u = db->users[i];
    memcpy(u.hash, hash, sizeof hash);
    u.code = 0;
    u.changed = 1;
    return 0;
}

// ---- Login state ------------------------------------------------------------------
namespace {

// Failed logins slow the next attempts down, per user name and for the whole
// process, so passwords cannot be tried at speed; a pause, never a lock-out
// (an administrator locked out of a regulated lab's station is a failure of
// its own). Failures older than kForgetMs are forgotten.
constexpr double kForgetMs = 15 * 60 * 1000.0;
constexpr uint32_t kFirstDelayMs = 250;
constexpr uint32_t kMaxDelayMs = 8000;

struct FailureRecord {
    uint32_t count = 0;
    double lastMs = 0;
};

struct LoginGuard {
    std::mutex lock;
    std::map<std::wstring, FailureRecord> byName;
    FailureRecord process;
    double (*now)() = nullptr;
    void (*sleep)(uint32_t) = nullptr;
};

LoginGuard& Guard() {
    static LoginGuard g;
    return g;
}

double DefaultNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

void DefaultSleep(uint32_t ms) { Sleep(ms); }

uint32_t DelayFor(uint32_t failures) {
    if (failures == 0) return 0;
    uint64_t d = kFirstDelayMs;
    for (uint32_t k = 1; k < failures && d < kMaxDelayMs; ++k) d *= 2;
    return static_cast<uint32_t>(std::min<uint64_t>(d, kMaxDelayMs));
}

// Names are told apart as the accounts tell them apart: exactly.
std::wstring NameKey(const wchar_t* name) { return name ? name : L""; }

// The pause owed before this attempt: by the name's failures, and by the
// process's (a quarter as steep, so trying many names is slowed too).
uint32_t PauseBefore(const std::wstring& key) {
    LoginGuard& g = Guard();
    const double now = (g.now ? g.now : DefaultNow)();
    std::lock_guard<std::mutex> hold(g.lock);
    auto fresh = [&](FailureRecord& r) {
        if (r.count && now - r.lastMs > kForgetMs) r.count = 0;
        return r.count;
    };
    uint32_t byName = 0;
    if (auto it = g.byName.find(key); it != g.byName.end()) byName = fresh(it->second);
    const uint32_t byProcess = fresh(g.process) / 4;
    return std::max(DelayFor(byName), DelayFor(byProcess));
}

void NoteFailure(const std::wstring& key) {
    LoginGuard& g = Guard();
    const double now = (g.now ? g.now : DefaultNow)();
    std::lock_guard<std::mutex> hold(g.lock);
    FailureRecord& r = g.byName[key];
    ++r.count;
    r.lastMs = now;
    ++g.process.count;
    g.process.lastMs = now;
}

void NoteSuccess(const std::wstring& key) {
    LoginGuard& g = Guard();
    std::lock_guard<std::mutex> hold(g.lock);
    g.byName.erase(key);
}

void SpendHashWork(const wchar_t* password) {
    UserRecord decoy{};
    const char* h = DecoyHash();
    UTL_CopyTextA(decoy.hash, sizeof decoy.hash, h);
    (void)USR_CheckPassword(&decoy, password);
}

int Refuse(const std::wstring& key, const wchar_t* name, int code) {
    NoteFailure(key);
    AUD_LogF(AUDAREA_SYSTEM, AUDOP_APPLICATION, AUDSEV_WARNING, L"Login", L"Login failed for user '%s'",
             name ? name : L"");
    return code;
}

}  // namespace

void USR_SetKeyDerivationHook(void (*hook)(const char* setting)) {
    g_derivationHook.store(hook, std::memory_order_release);
}

void USR_SetLoginClock(double (*now)(), void (*sleep)(uint32_t)) {
    LoginGuard& g = Guard();
    std::lock_guard<std::mutex> hold(g.lock);
    g.now = now;
    g.sleep = sleep;
    g.byName.clear();
    g.process = FailureRecord{};
}

int USR_Login(const wchar_t* name, const wchar_t* password, UserDb* db) {
    if (!db) return ERROR_INVALID_HANDLE;
    const std::wstring key = NameKey(name);
    if (const uint32_t pause = PauseBefore(key)) {
        void (*sleep)(uint32_t) = Guard().sleep;
        (sleep ? sleep : DefaultSleep)(pause);
    }
    const int i = USR_FindUser(name, db);
    UserRecord* u = i >= 0 ? &db->users[i] : nullptr;
    bool derived = false;
    const bool good = CheckPassword(u, password, &derived);
    // Every attempt costs one key derivation of the accounts' own kind: an
    // unknown name, an account still holding the old code and one whose hash
    // is damaged spend it on a decoy, so that the time a refusal takes tells
    // neither which names exist nor how their accounts are stored.
    if (!derived) SpendHashWork(password);
    if (!good) return Refuse(key, name, USRE_BADLOGIN);
    NoteSuccess(key);
    if (!(u->access & USRA_ENABLED)) return USRE_DISABLED;
    db->current = u;
    db->lastUser = i;
    if (!u->hash[0]) UpgradeToHash(u, password, db);
    return 0;
}

int USR_SelectUser(const wchar_t* name, UserDb* db) {
    if (!db) return ERROR_INVALID_HANDLE;
    db->current = nullptr;
    const int i = USR_FindUser(name, db);
    if (i < 0) return USRE_BADLOGIN;
    if (!(db->users[i].access & USRA_ENABLED)) return USRE_DISABLED;
    db->current = &db->users[i];
    db->lastUser = i;
    return 0;
}

int USR_Logout(UserDb* db) {
    if (!db) return 0;
    db->current = nullptr;
    return 1;
}

int USR_Lock(UserDb* db) {
    if (!db || db->count == 0 || !db->users || !db->current || db->locked) return 0;
    db->locked = 1;
    return 1;
}

int USR_Unlock(UserDb* db) {
    if (!db || db->count == 0 || !db->users || !db->current || db->locked != 1) return 0;
    db->locked = 0;
    return 1;
}

int USR_IsLocked(const UserDb* db) { return db ? db->locked : 0; }

int USR_HasRight(const UserDb* db, uint32_t bits) {
    if (!db) return 0;
    if (db->count == 0 || !db->users) return 1;
    const int i = IndexOf(db, db->current);
    return i >= 0 && (db->users[i].access & bits) != 0 ? 1 : 0;
}

int USR_GetCurrentName(const UserDb* db, wchar_t* buffer, int length) {
    if (!db || !buffer || length < 1 || IndexOf(db, db->current) < 0) return 0;
    UTL_CopyTextW(buffer, static_cast<size_t>(length), db->current->name);
    return 1;
}

// ---- Messages ---------------------------------------------------------------------
int USR_FormatAccessDenied(uint32_t bit, wchar_t* buffer, int size) {
    if (!buffer || size < 1) return 0;
    std::wstring action;
    switch (bit) {
        case USRA_ANALYSIS: action = Tr(L"edit analysis configuration"); break;
        case USRA_DEVICES: action = Tr(L"edit device configuration"); break;
        case USRA_METHOD: action = Tr(L"edit method configuration"); break;
        case USRA_MEASURE: action = Tr(L"measure"); break;
        case USRA_PRINT: action = Tr(L"print"); break;
        case USRA_SAVEDATA: action = Tr(L"save data"); break;
        case USRA_EXPORTDATA: action = Tr(L"export data"); break;
        case USRA_PROCESSDATA: action = Tr(L"process data"); break;
        case USRA_SEQUENCE: action = Tr(L"edit sequences configuration"); break;
        case USRA_IMPORTDATA: action = Tr(L"import data"); break;
        case USRA_ADDMARK: action = Tr(L"add mark during analysis"); break;
        case USRA_AUTOZERO: action = Tr(L"make autozero during analysis"); break;
        case USRA_ONLINE:
            action = std::wstring(Tr(L"operate")) + L" \"" + Tr(L"Online dialog") + L"\"";
            break;
        default: action = Tr(L"enter"); break;
    }
    const std::wstring text = std::wstring(Tr(L"You are not allow to")) + L" " + action + L"!";
    UTL_CopyTextW(buffer, static_cast<size_t>(size), text);
    return 1;
}

int USR_ShowAccessDenied(HWND window, uint32_t bit) {
    wchar_t text[512];
    USR_FormatAccessDenied(bit, text, 512);
    return MessageBoxW(window, text, Tr(L"Access denied"), MB_OK | MB_ICONEXCLAMATION);
}

int USR_ShowError(HWND window, int code, const wchar_t* name) {
    if (code == 0) return 0;
    const wchar_t* caption = L"Error";
    UINT icon = MB_ICONERROR;
    std::wstring text;
    switch (code) {
        case USRE_BADLOGIN: text = Tr(L"Invalid username or password!"); break;
        case USRE_NOMEMORY: text = Tr(L"Not enough memory!"); break;
        case USRE_NAMETOOLONG: text = Tr(L"Username is too long."); break;
        case USRE_RETYPE: text = Tr(L"Retyped password does not match."); break;
        case USRE_BADNAME: text = Tr(L"Invalid username."); break;
        case USRE_NAMEEXISTS: text = Tr(L"Username already exist."); break;
        case USRE_RESTRICTIONS: text = Tr(L"Password doesn't match restrictions."); break;
        case USRE_DISABLED: text = Tr(L"User's account is disabled."); break;
        case USRE_LOADFAILED: text = Tr(L"Error ocurrs during loading user's configuration."); break;
        case USRE_SAVEFAILED: text = Tr(L"Error ocurrs during saving user's configuration."); break;
        case USRE_LOCKED:
            text = Tr(L"Application is locked. You have to unlock it first!");
            caption = L"Access denied";
            icon = MB_ICONEXCLAMATION;
            break;
        case USRE_LOCKEDBY:
            text = PLT_FormatW(Tr(L"Application is locked. Only %.60s or administrator can unlocked it."),
                               name ? name : Tr(L"current user"));
            caption = L"Access denied";
            icon = MB_ICONEXCLAMATION;
            break;
        default: text = PLT_FormatW(Tr(L"Unknown error no. %ld."), static_cast<int32_t>(code)); break;
    }
    return MessageBoxW(window, text.c_str(), Tr(caption), MB_OK | icon);
}
