#include "services/user_accounts.h"

#include "model/audit_trail.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/tree_file.h"
#include "platform/core/message_box.h"
#include "platform/core/plt_files.h"
#include "support/test_support.h"

namespace {

// An independent bitwise CRC-32 register, for the old password code.
uint32_t RefCrc(uint32_t reg, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        reg ^= b;
        for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return reg;
}

// The first n bytes of the UTF-16LE form of a text given as UTF-16 units.
std::vector<uint8_t> HalfUtf16(const std::vector<uint16_t>& units) {
    std::vector<uint8_t> bytes;
    for (uint16_t u : units) {
        bytes.push_back(u & 0xFF);
        bytes.push_back(u >> 8);
    }
    bytes.resize(units.size());
    return bytes;
}

uint32_t RefCode(uint32_t start, const std::vector<uint16_t>& name, const std::vector<uint16_t>& pw) {
    uint32_t reg = RefCrc(start, HalfUtf16(name));
    reg = RefCrc(reg, HalfUtf16(pw));
    return ~reg;
}

// Failed logins pause the next attempt; tests do not wait for that.
void NoPause(uint32_t) {}

struct DbGuard {
    UserDb db{};
    DbGuard() { USR_SetLoginClock(nullptr, NoPause); }
    ~DbGuard() {
        USR_FreeDb(&db);
        USR_SetLoginClock(nullptr, nullptr);
    }
};

constexpr uint32_t kAll = 0x70FFF;

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Sets the file's write time to now plus the offset in seconds.
void ShiftWriteTime(const std::string& path, long seconds) {
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    timeval tv[2] = {{st.st_atim.tv_sec, 0}, {st.st_mtim.tv_sec + seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), tv), 0);
}

// Items of a saved file, read back through the container.
struct Loaded {
    TreeFile* file = TTC_NewFile();
    ~Loaded() { TTC_FreeFile(file); }
};

std::vector<std::wstring> g_boxTexts;
std::vector<std::wstring> g_boxCaptions;
int RecordBox(HWND, LPCWSTR text, LPCWSTR caption, UINT) {
    g_boxTexts.emplace_back(text);
    g_boxCaptions.emplace_back(caption);
    return IDOK;
}

// The accounts file lies in the group-writable program folder: a save never
// writes (nor sets the write time) through a link put there.
TEST(UserAccounts, SaveReplacesALinkAndADeviceIsRefused) {
    vtest::TempDir dir;
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"someone", L"pw", USRA_ENABLED, &g.db), 0);
    vtest::ExpectSavesNeverFollowLinks(
        dir.file(".passwd"), [&] { return USR_SaveDb(dir.wfile(L".passwd").c_str(), &g.db) == 0; },
        [&] {
            DbGuard back;
            return USR_LoadDb(dir.wfile(L".passwd").c_str(), &back.db) == 0 &&
                   USR_FindUser(L"someone", &back.db) >= 0;
        });

    const unsigned long long node = vtest::InodeOf("/dev/null");
    EXPECT_EQ(USR_SaveDb(L"/dev/null", &g.db), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(vtest::IsCharDevice("/dev/null"));
    EXPECT_EQ(vtest::InodeOf("/dev/null"), node);
}

}  // namespace

TEST(UserAccounts, OldCodeFeedsHalfTheUtf16Bytes) {
    const uint32_t start = USR_GetCodeStart();
    EXPECT_EQ(USR_PasswordCode(L"ab", L"wxyz"), RefCode(start, {'a', 'b'}, {'w', 'x', 'y', 'z'}));
    // Only the first two characters of a four-character password count.
    EXPECT_EQ(USR_PasswordCode(L"ab", L"wxyz"), USR_PasswordCode(L"ab", L"wx!?"));
    EXPECT_NE(USR_PasswordCode(L"ab", L"wxyz"), USR_PasswordCode(L"ab", L"w!yz"));
    // A character beyond the BMP is two UTF-16 units, so two bytes count.
    EXPECT_EQ(USR_PasswordCode(L"\U0001F600", nullptr), RefCode(start, {0xD83D, 0xDE00}, {}));
    EXPECT_EQ(USR_PasswordCode(L"name", nullptr), USR_PasswordCode(L"name", L""));
}

TEST(UserAccounts, CodeStartIsASetting) {
    const uint32_t before = USR_GetCodeStart();
    EXPECT_EQ(before, USR_DEFAULT_CODE_START);
    USR_SetCodeStart(0x12345678u);
    EXPECT_EQ(USR_PasswordCode(L"ab", L"cd"), RefCode(0x12345678u, {'a', 'b'}, {'c', 'd'}));
    USR_SetCodeStart(before);
}

TEST(UserAccounts, EmptyDatabaseGrantsEverything) {
    DbGuard g;
    for (uint32_t bit = 1; bit <= 0x40000; bit <<= 1) EXPECT_EQ(USR_HasRight(&g.db, bit), 1);
    EXPECT_EQ(USR_HasRight(nullptr, USRA_ENABLED), 0);
    EXPECT_EQ(USR_Lock(&g.db), 0);
}

TEST(UserAccounts, LoginRightsAndWrongPassword) {
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"Admin", L"secret-pw", USRA_ENABLED | USRA_ADMIN | USRA_MEASURE, &g.db), 0);
    ASSERT_EQ(USR_AddUser(L"admin", L"other", USRA_ENABLED | USRA_PRINT, &g.db), 0);
    ASSERT_EQ(USR_AddUser(L"Off", L"pw", USRA_MEASURE, &g.db), 0);
    EXPECT_EQ(g.db.count, 3u);
    EXPECT_STRNE(g.db.users[0].hash, g.db.users[1].hash);
    EXPECT_EQ(strncmp(g.db.users[0].hash, "$y$", 3), 0);
    EXPECT_EQ(g.db.users[0].code, 0u);

    // Nobody logged in (also after an anonymous login): no rights.
    EXPECT_EQ(USR_HasRight(&g.db, kAll), 0);
    EXPECT_EQ(USR_Login(L"Admin", L"wrong", &g.db), USRE_BADLOGIN);
    // The whole password counts now, not its first half.
    EXPECT_EQ(USR_Login(L"Admin", L"secret-xx", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(USR_Login(L"Admin", L"Secret-pw", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(USR_Login(L"nobody", L"secret-pw", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(USR_Login(L"Off", L"wrong", &g.db), USRE_BADLOGIN);  // password before the enabled bit
    EXPECT_EQ(USR_Login(L"Off", L"pw", &g.db), USRE_DISABLED);
    EXPECT_EQ(g.db.current, nullptr);

    ASSERT_EQ(USR_Login(L"Admin", L"secret-pw", &g.db), 0);
    EXPECT_EQ(g.db.lastUser, 0);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_MEASURE), 1);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_PRINT), 0);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_PRINT | USRA_ADMIN), 1);
    // Names differ by case: two accounts.
    ASSERT_EQ(USR_Login(L"admin", L"other", &g.db), 0);
    EXPECT_EQ(g.db.lastUser, 1);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_MEASURE), 0);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_PRINT), 1);

    wchar_t name[4];
    EXPECT_EQ(USR_GetCurrentName(&g.db, name, 4), 1);
    EXPECT_STREQ(name, L"adm");
    EXPECT_EQ(USR_Logout(&g.db), 1);
    EXPECT_EQ(USR_GetCurrentName(&g.db, name, 4), 0);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_PRINT), 0);

    EXPECT_EQ(USR_SelectUser(L"Off", &g.db), USRE_DISABLED);
    EXPECT_EQ(USR_SelectUser(L"Admin", &g.db), 0);
    EXPECT_EQ(USR_SelectUser(L"none", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(g.db.current, nullptr);
}

TEST(UserAccounts, AddUserChecksTheName) {
    DbGuard g;
    EXPECT_EQ(USR_AddUser(L"", L"x", USRA_ENABLED, &g.db), USRE_BADNAME);
    EXPECT_EQ(USR_AddUser(nullptr, L"x", USRA_ENABLED, &g.db), USRE_BADNAME);
    const std::wstring max(128, L'n');
    EXPECT_EQ(USR_AddUser((max + L"n").c_str(), L"x", USRA_ENABLED, &g.db), USRE_NAMETOOLONG);
    EXPECT_EQ(USR_AddUser(max.c_str(), L"x", USRA_ENABLED, &g.db), 0);
    EXPECT_EQ(USR_AddUser(max.c_str(), L"y", USRA_ENABLED, &g.db), USRE_NAMEEXISTS);
    EXPECT_EQ(USR_AddUser(L"nopw", nullptr, USRA_ENABLED, &g.db), 0);
    EXPECT_EQ(USR_Login(L"nopw", L"", &g.db), 0);
    EXPECT_EQ(USR_FindUser(max.c_str(), &g.db), 0);
}

TEST(UserAccounts, LockAndUnlock) {
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"u", L"p", USRA_ENABLED, &g.db), 0);
    EXPECT_EQ(USR_Lock(&g.db), 0);  // nobody logged in
    ASSERT_EQ(USR_Login(L"u", L"p", &g.db), 0);
    EXPECT_EQ(USR_Unlock(&g.db), 0);
    EXPECT_EQ(USR_Lock(&g.db), 1);
    EXPECT_EQ(USR_IsLocked(&g.db), 1);
    EXPECT_EQ(USR_Lock(&g.db), 0);
    EXPECT_EQ(USR_Unlock(&g.db), 1);
    EXPECT_EQ(USR_IsLocked(&g.db), 0);
    EXPECT_EQ(USR_IsLocked(nullptr), 0);
}

TEST(UserAccounts, MoveSortAndRemoveKeepTheirAccounts) {
    DbGuard g;
    for (const wchar_t* n : {L"carl", L"anna", L"Bob", L"dora"}) ASSERT_EQ(USR_AddUser(n, L"p", USRA_ENABLED, &g.db), 0);
    ASSERT_EQ(USR_Login(L"anna", L"p", &g.db), 0);  // index 1
    ASSERT_EQ(USR_SelectUser(L"Bob", &g.db), 0);    // current Bob, last user 2
    g.db.lastUser = 1;                               // anna

    EXPECT_EQ(USR_MoveUser(L"carl", &g.db, -1), 0);
    EXPECT_EQ(USR_MoveUser(L"dora", &g.db, 1), 0);
    EXPECT_EQ(USR_MoveUser(L"x", &g.db, 1), 0);
    EXPECT_EQ(USR_MoveUser(L"anna", &g.db, 1), 1);  // carl Bob anna dora
    EXPECT_STREQ(g.db.current->name, L"Bob");
    EXPECT_STREQ(g.db.users[g.db.lastUser].name, L"anna");

    int selection = 3;  // dora
    EXPECT_EQ(USR_SortUsers(&g.db, 0, &selection), 1);  // Bob anna carl dora
    EXPECT_STREQ(g.db.users[0].name, L"Bob");
    EXPECT_STREQ(g.db.users[1].name, L"anna");
    EXPECT_STREQ(g.db.users[selection].name, L"dora");
    EXPECT_STREQ(g.db.users[g.db.lastUser].name, L"anna");
    EXPECT_STREQ(g.db.current->name, L"Bob");
    EXPECT_EQ(USR_SortUsers(&g.db, 1, &selection), 1);  // dora carl anna Bob
    EXPECT_STREQ(g.db.users[0].name, L"dora");
    EXPECT_STREQ(g.db.current->name, L"Bob");
    EXPECT_EQ(USR_HasRight(&g.db, USRA_ENABLED), 1);

    EXPECT_EQ(USR_RemoveUser(L"nobody", &g.db), ERROR_BAD_FORMAT);
    EXPECT_EQ(USR_RemoveUser(L"dora", &g.db), 0);
    EXPECT_STREQ(g.db.current->name, L"Bob");
    EXPECT_STREQ(g.db.users[g.db.lastUser].name, L"anna");
    EXPECT_EQ(USR_RemoveUser(L"anna", &g.db), 0);
    EXPECT_EQ(g.db.lastUser, -1);
    EXPECT_EQ(USR_RemoveUser(L"Bob", &g.db), 0);
    EXPECT_EQ(g.db.current, nullptr);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_ENABLED), 0);
    EXPECT_EQ(USR_RemoveUser(L"carl", &g.db), 0);
    EXPECT_EQ(g.db.count, 0u);
    EXPECT_EQ(USR_HasRight(&g.db, USRA_ENABLED), 1);
}

TEST(UserAccounts, SaveWritesThroughATempFileAndLoadsBack) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L".passwd");
    {
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"Ž\U0001F600user", L"pässwörd", USRA_ENABLED | USRA_PRINT, &g.db), 0);
        ASSERT_EQ(USR_AddUser(L"second", L"x", USRA_ENABLED, &g.db), 0);
        g.db.anonymousDisabled = 1;
        wcscpy(g.db.path, L"C:\\data");
        g.db.users[1].changed = 1;
        g.db.users[1].edited = SYSTEMTIME{2001, 2, 0, 3, 4, 5, 6, 7};
        ASSERT_EQ(USR_SaveDb(path.c_str(), &g.db), 0);
        EXPECT_EQ(g.db.users[1].changed, 0);
        EXPECT_NE(g.db.users[1].edited.wYear, 2001);
        // Saved twice: the second write replaces the first file.
        struct stat before{};
        ASSERT_EQ(stat(dir.file(".passwd").c_str(), &before), 0);
        ASSERT_EQ(USR_SaveDb(path.c_str(), &g.db), 0);
        struct stat after{};
        ASSERT_EQ(stat(dir.file(".passwd").c_str(), &after), 0);
        EXPECT_NE(before.st_ino, after.st_ino);
        EXPECT_EQ(after.st_mode & 0777, 0660u);
        // The write time is the time of the last change (UTC).
        struct tm tm{};
        gmtime_r(&after.st_mtim.tv_sec, &tm);
        EXPECT_EQ(g.db.lastChange.wYear, tm.tm_year + 1900);
        EXPECT_EQ(g.db.lastChange.wMinute, tm.tm_min);
        EXPECT_EQ(g.db.lastChange.wSecond, tm.tm_sec);
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{".passwd"});

    Loaded raw;
    ASSERT_EQ(TTC_LoadFile(path.c_str(), raw.file, TTCS_PW, 0), 0);
    EXPECT_EQ(raw.file->version, 0x0100);
    EXPECT_EQ(strncmp(raw.file->text, "VELTAR 1.0 PASSWD-file", 22), 0);
    const TreeItem* u1 = TTC_FindTopItem(raw.file, "User1", 1);
    ASSERT_NE(u1, nullptr);
    const char* order[] = {"Name", "Code", "Access", "Created", "Edited", "Hash"};
    const TreeItem* child = u1->children.first;
    for (const char* n : order) {
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(child->name, n);
        child = child->next;
    }
    const char* top[] = {"CountUsers", "User1", "User2", "Anonymous", "Path", "TimeOfLastChange"};
    const TreeItem* item = raw.file->cpart.first;
    for (const char* n : top) {
        ASSERT_NE(item, nullptr);
        EXPECT_STREQ(item->name, n);
        item = item->next;
    }

    DbGuard g;
    ASSERT_EQ(USR_LoadDb(path.c_str(), &g.db), 0);
    ASSERT_EQ(g.db.count, 2u);
    EXPECT_STREQ(g.db.users[0].name, L"Ž\U0001F600user");
    EXPECT_EQ(g.db.users[0].access, USRA_ENABLED | USRA_PRINT);
    EXPECT_EQ(g.db.users[0].code, 0u);
    EXPECT_EQ(g.db.anonymousDisabled, 1);
    EXPECT_STREQ(g.db.path, L"C:\\data");
    EXPECT_EQ(USR_Login(L"Ž\U0001F600user", L"pässwörd", &g.db), 0);
    EXPECT_EQ(USR_Login(L"second", L"y", &g.db), USRE_BADLOGIN);
}

TEST(UserAccounts, OldCodeLoginWritesTheHash) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L".passwd");
    {
        // A file as the old program wrote it: a code and no hash.
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"tech", L"ignored", USRA_ENABLED | USRA_MEASURE, &g.db), 0);
        ASSERT_EQ(USR_AddUser(L"off", L"ignored", USRA_MEASURE, &g.db), 0);
        for (uint32_t i = 0; i < 2; ++i) {
            g.db.users[i].hash[0] = 0;
            g.db.users[i].code = USR_PasswordCode(g.db.users[i].name, L"abcdefgh");
        }
        ASSERT_EQ(USR_SaveDb(path.c_str(), &g.db), 0);
    }
    DbGuard g;
    ASSERT_EQ(USR_LoadDb(path.c_str(), &g.db), 0);
    EXPECT_EQ(g.db.users[0].hash[0], 0);
    // The old code only sees "abcd": that weakness ends with the first login.
    EXPECT_EQ(USR_Login(L"off", L"abcdefgh", &g.db), USRE_DISABLED);
    EXPECT_EQ(g.db.users[1].hash[0], 0);  // a refused login upgrades nothing
    ASSERT_EQ(USR_Login(L"tech", L"abcdXXXX", &g.db), 0);
    EXPECT_EQ(strncmp(g.db.users[0].hash, "$y$", 3), 0);
    EXPECT_EQ(g.db.users[0].code, 0u);

    DbGuard again;
    ASSERT_EQ(USR_LoadDb(path.c_str(), &again.db), 0);
    EXPECT_STREQ(again.db.users[0].hash, g.db.users[0].hash);
    EXPECT_EQ(again.db.users[0].code, 0u);
    EXPECT_EQ(USR_Login(L"tech", L"abcdefgh", &again.db), USRE_BADLOGIN);
    EXPECT_EQ(USR_Login(L"tech", L"abcdXXXX", &again.db), 0);
}

TEST(UserAccounts, AHashNeverFallsBackToTheOldCode) {
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"u", L"pw", USRA_ENABLED, &g.db), 0);
    g.db.users[0].code = USR_PasswordCode(L"u", L"pw");
    strcpy(g.db.users[0].hash, "$y$damaged");
    EXPECT_EQ(USR_Login(L"u", L"pw", &g.db), USRE_BADLOGIN);
}

TEST(UserAccounts, SetPasswordReplacesTheHash) {
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"u", L"old", USRA_ENABLED, &g.db), 0);
    g.db.users[0].code = 77;
    EXPECT_EQ(USR_SetPassword(L"none", L"new", &g.db), ERROR_INVALID_DATA);
    ASSERT_EQ(USR_SetPassword(L"u", L"new", &g.db), 0);
    EXPECT_EQ(g.db.users[0].changed, 1);
    EXPECT_EQ(g.db.users[0].code, 0u);
    EXPECT_EQ(USR_Login(L"u", L"old", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(USR_Login(L"u", L"new", &g.db), 0);
}

TEST(UserAccounts, ChangedWriteTimeIsRefused) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L".passwd");
    {
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"u", L"p", USRA_ENABLED, &g.db), 0);
        ASSERT_EQ(USR_SaveDb(path.c_str(), &g.db), 0);
    }
    // A copy that keeps its write time loads.
    const std::string copy = dir.file("copy");
    ASSERT_EQ(std::system(("cp -p '" + dir.file(".passwd") + "' '" + copy + "'").c_str()), 0);
    {
        DbGuard g;
        EXPECT_EQ(USR_LoadDb(PLT_Utf8ToWide(copy.c_str()).c_str(), &g.db), 0);
    }
    ShiftWriteTime(dir.file(".passwd"), 3600 * 24 * 40);  // another month
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"before", L"p", USRA_ENABLED, &g.db), 0);
    EXPECT_EQ(USR_LoadDb(path.c_str(), &g.db), USRE_CHANGED);
    EXPECT_EQ(g.db.count, 0u);
    EXPECT_EQ(g.db.users, nullptr);
    ShiftWriteTime(dir.file(".passwd"), -3600 * 24 * 40 + 60);  // another minute
    EXPECT_EQ(USR_LoadDb(path.c_str(), &g.db), USRE_CHANGED);
}

TEST(UserAccounts, DamagedFileIsRefusedAndKept) {
    vtest::TempDir dir;
    const std::string file = dir.file(".passwd");
    const std::wstring path = dir.wfile(L".passwd");
    {
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"u", L"p", USRA_ENABLED, &g.db), 0);
        ASSERT_EQ(USR_SaveDb(path.c_str(), &g.db), 0);
    }
    const std::string good = vtest::ReadFileBytes(file);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[good.size() - 3] ^= 0x40;
    const std::vector<Case> cases = {
        {"bit flip", flipped},
        {"truncated", good.substr(0, good.size() - 10)},
        {"header only", good.substr(0, 100)},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vtest::WriteFileBytes(file, c.bytes);
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"kept", L"p", USRA_ENABLED, &g.db), 0);
        const int rc = USR_LoadDb(path.c_str(), &g.db);
        EXPECT_NE(rc, 0);
        // The container could not be read: the database is as it was and the
        // file untouched.
        EXPECT_EQ(g.db.count, 1u);
        EXPECT_EQ(vtest::ReadFileBytes(file), c.bytes);
    }
    EXPECT_EQ(USR_LoadDb(nullptr, nullptr), ERROR_INVALID_HANDLE);
    UserDb empty{};
    EXPECT_EQ(USR_LoadDb(dir.wfile(L"missing").c_str(), &empty), ERROR_FILE_NOT_FOUND);
}

TEST(UserAccounts, MalformedItemsAreRefused) {
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L".passwd");
    struct Case {
        const char* what;
        uint32_t count;
        bool user1;
        bool anonymous;
        bool path;
        bool code;
    };
    const Case cases[] = {
        {"count beyond items", 0xFFFFFFFFu, true, true, true, true},
        {"missing user", 2, true, true, true, true},
        {"missing anonymous", 1, true, false, true, true},
        {"missing path", 1, true, true, false, true},
        {"missing code", 1, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TreeFile* f = TTC_NewFile();
        uint32_t count = c.count, code = 5, access = 1;
        int32_t anon = 0;
        TTC_AddTopItem(f, 1, TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "CountUsers", &count));
        if (c.user1) {
            TreeItem* u = TTC_NewParent(TTCK_NAME, "User1");
            TTC_AddChild(u, TTC_NewTextW(TTCK_NAME, "Name", L"u"));
            if (c.code) TTC_AddChild(u, TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "Code", &code));
            TTC_AddChild(u, TTC_NewScalar(TTCT_UINT32, TTCK_NAME, "Access", &access));
            TTC_AddTopItem(f, 1, u);
        }
        if (c.anonymous) TTC_AddTopItem(f, 1, TTC_NewScalar(TTCT_INT32, TTCK_NAME, "Anonymous", &anon));
        if (c.path) TTC_AddTopItem(f, 1, TTC_NewTextW(TTCK_NAME, "Path", L"p"));
        TTC_AddTopItem(f, 1, TTC_NewTextW(TTCK_NAME, "TimeOfLastChange", L"no time check"));
        TTC_InitHeader(TTCS_PW, 0x0100, "VELTAR 1.0 PASSWD-file", nullptr, f);
        ASSERT_EQ(TTC_SaveFile(path.c_str(), f), 0);
        TTC_FreeFile(f);
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"before", L"p", USRA_ENABLED, &g.db), 0);
        EXPECT_EQ(USR_LoadDb(path.c_str(), &g.db), ERROR_BAD_FORMAT);
        EXPECT_EQ(g.db.count, 0u);
    }
}

TEST(UserAccounts, FailedSaveLeavesTheOldFile) {
    vtest::TempDir dir;
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"u", L"p", USRA_ENABLED, &g.db), 0);
    g.db.users[0].changed = 1;
    // A folder where the file should be: the rename fails after the temp file
    // was written, and the temp file goes again.
    ASSERT_EQ(mkdir(dir.file(".passwd").c_str(), 0700), 0);
    EXPECT_NE(USR_SaveDb(dir.wfile(L".passwd").c_str(), &g.db), 0);
    EXPECT_EQ(g.db.users[0].changed, 1);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{".passwd"});
    EXPECT_NE(USR_SaveDb(dir.wfile(L"no/such/.passwd").c_str(), &g.db), 0);
    EXPECT_EQ(USR_SaveDb(nullptr, &g.db), ERROR_INVALID_HANDLE);
}

TEST(UserAccounts, MessageTexts) {
    wchar_t text[256];
    USR_FormatAccessDenied(USRA_ADMIN, text, 256);
    EXPECT_STREQ(text, L"You are not allow to enter!");
    USR_FormatAccessDenied(USRA_ONLINE, text, 256);
    EXPECT_STREQ(text, L"You are not allow to operate \"Online dialog\"!");
    USR_FormatAccessDenied(USRA_AUTOZERO, text, 256);
    EXPECT_STREQ(text, L"You are not allow to make autozero during analysis!");

    PLT_MessageBoxHandler old = PLT_SetMessageBoxHandler(RecordBox);
    g_boxTexts.clear();
    g_boxCaptions.clear();
    USR_ShowAccessDenied(nullptr, USRA_PRINT);
    EXPECT_EQ(USR_ShowError(nullptr, 0, nullptr), 0);
    USR_ShowError(nullptr, USRE_LOCKEDBY, L"Jane");
    USR_ShowError(nullptr, USRE_LOCKEDBY, nullptr);
    USR_ShowError(nullptr, 4242, nullptr);
    USR_ShowError(nullptr, USRE_DISABLED, nullptr);
    PLT_SetMessageBoxHandler(old);
    ASSERT_EQ(g_boxTexts.size(), 5u);
    EXPECT_EQ(g_boxTexts[0], L"You are not allow to print!");
    EXPECT_EQ(g_boxCaptions[0], L"Access denied");
    EXPECT_EQ(g_boxTexts[1], L"Application is locked. Only Jane or administrator can unlocked it.");
    EXPECT_EQ(g_boxTexts[2], L"Application is locked. Only current user or administrator can unlocked it.");
    EXPECT_EQ(g_boxCaptions[2], L"Access denied");
    EXPECT_EQ(g_boxTexts[3], L"Unknown error no. 4242.");
    EXPECT_EQ(g_boxCaptions[3], L"Error");
    EXPECT_EQ(g_boxTexts[4], L"User's account is disabled.");
}

namespace {

double g_fakeNow = 0;
std::vector<uint32_t> g_pauses;
double FakeNow() { return g_fakeNow; }
void FakePause(uint32_t ms) {
    g_pauses.push_back(ms);
    g_fakeNow += ms;
}

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Wrong passwords cost more and more waiting per name (and a little for the
// whole process), never a lock-out; a success clears the name, and old
// failures are forgotten. Every failure is in the audit trail.
TEST(UserLogin, FailuresSlowTheNextAttemptsAndAreAudited) {
    vtest::TempDir tmp;
    const std::wstring audit = tmp.wfile(L"audit.csv");
    AUD_Init(audit.c_str());
    DbGuard g;
    g_fakeNow = 1000;
    g_pauses.clear();
    USR_SetLoginClock(FakeNow, FakePause);
    ASSERT_EQ(USR_AddUser(L"Admin", L"secret-pw", USRA_ENABLED | USRA_ADMIN, &g.db), 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(USR_Login(L"Admin", L"wrong", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(g_pauses, (std::vector<uint32_t>{250, 500, 1000}));
    // Still no lock-out: the right password works after its pause.
    EXPECT_EQ(USR_Login(L"Admin", L"secret-pw", &g.db), 0);
    EXPECT_EQ(g_pauses.back(), 2000u);
    // The name is cleared; the process's four failures still cost a little.
    g_pauses.clear();
    EXPECT_EQ(USR_Login(L"Admin", L"wrong", &g.db), USRE_BADLOGIN);
    EXPECT_EQ(g_pauses, (std::vector<uint32_t>{250}));
    // Sixteen minutes later all is forgotten.
    g_pauses.clear();
    g_fakeNow += 16 * 60 * 1000.0;
    EXPECT_EQ(USR_Login(L"Admin", L"secret-pw", &g.db), 0);
    EXPECT_TRUE(g_pauses.empty());
    // Many names do not escape the process-wide pause.
    g_pauses.clear();
    for (int i = 0; i < 9; ++i) USR_Login((L"user" + std::to_wstring(i)).c_str(), L"x", &g.db);
    EXPECT_FALSE(g_pauses.empty());
    EXPECT_EQ(g_pauses.back(), 500u);  // 8 failures: two quarters
    AUD_Close();
    const std::string text = vtest::ReadFileBytes(tmp.file("audit.csv"));
    EXPECT_NE(text.find("Login failed for user 'Admin'"), std::string::npos) << text;
    EXPECT_NE(text.find("Login failed for user 'user8'"), std::string::npos);
}

// An unknown name is refused after the same hashing work as a wrong password,
// so the time a refusal takes does not tell which names exist.
TEST(UserLogin, UnknownNamesCostTheSameHashingAsWrongPasswords) {
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"Admin", L"secret-pw", USRA_ENABLED, &g.db), 0);
    USR_Login(L"ghost", L"x", &g.db);  // makes the decoy hash once
    double known = 0, unknown = 0;
    for (int i = 0; i < 3; ++i) {
        double t = ThreadCpuMs();
        EXPECT_EQ(USR_Login(L"Admin", L"wrong", &g.db), USRE_BADLOGIN);
        known += ThreadCpuMs() - t;
        t = ThreadCpuMs();
        EXPECT_EQ(USR_Login(L"ghost", L"wrong", &g.db), USRE_BADLOGIN);
        unknown += ThreadCpuMs() - t;
    }
    // The same work within a wide margin; without the decoy an unknown name
    // costs hundreds of times less.
    EXPECT_GT(unknown, known * 0.3) << known << " / " << unknown;
}

}  // namespace

namespace {

// The settings of the key derivations run since the last Clear: the method
// and cost of each ("$y$j9T$"), the salt and hash cut off.
std::vector<std::string> g_derivations;
void NoteDerivation(const char* setting) {
    const std::string s = setting;
    const size_t cost = s.size() > 3 ? s.find('$', 3) : std::string::npos;
    g_derivations.push_back(cost == std::string::npos ? s : s.substr(0, cost + 1));
}

}  // namespace

// Whatever refuses a login, and however the account is stored, the refusal
// runs exactly one key derivation of the same method and cost: a caller
// cannot tell from the work done which names exist or which accounts still
// hold the old code.
TEST(UserLogin, EveryRefusalRunsTheSameKeyDerivation) {
    DbGuard g;
    ASSERT_EQ(USR_AddUser(L"hashed", L"secret-pw", USRA_ENABLED, &g.db), 0);
    ASSERT_EQ(USR_AddUser(L"old", L"ignored", USRA_ENABLED, &g.db), 0);
    ASSERT_EQ(USR_AddUser(L"damaged", L"ignored", USRA_ENABLED, &g.db), 0);
    ASSERT_EQ(USR_AddUser(L"off", L"secret-pw", USRA_MEASURE, &g.db), 0);
    g.db.users[1].hash[0] = 0;
    g.db.users[1].code = USR_PasswordCode(L"old", L"old-pw");
    strcpy(g.db.users[2].hash, "$y$damaged");
    USR_Login(L"ghost", L"x", &g.db);  // the decoy hash is made once, here
    USR_SetKeyDerivationHook(NoteDerivation);
    const struct {
        const wchar_t *name, *password;
    } refusals[] = {
        {L"hashed", L"wrong"}, {L"old", L"wrong"}, {L"damaged", L"ignored"}, {L"ghost", L"wrong"},
        {L"", L""},           {L"off", L"wrong"}, {L"HASHED", L"secret-pw"},
    };
    std::vector<std::string> kinds;
    for (const auto& r : refusals) {
        g_derivations.clear();
        EXPECT_EQ(USR_Login(r.name, r.password, &g.db), USRE_BADLOGIN) << PLT_WideToUtf8(r.name);
        ASSERT_EQ(g_derivations.size(), 1u) << PLT_WideToUtf8(r.name);
        kinds.push_back(g_derivations[0]);
    }
    for (const std::string& k : kinds) EXPECT_EQ(k, kinds[0]);
    EXPECT_EQ(kinds[0].rfind("$y$", 0), 0u) << kinds[0];
    // A good password of either storage is accepted as before.
    g_derivations.clear();
    EXPECT_EQ(USR_Login(L"hashed", L"secret-pw", &g.db), 0);
    EXPECT_EQ(g_derivations.size(), 1u);
    EXPECT_EQ(USR_Login(L"old", L"old-pw", &g.db), 0);
    USR_SetKeyDerivationHook(nullptr);
}

// The first refusal of a process does the same work for an unknown name as
// for a known one: the stand-in an unknown name is checked against is there
// once the accounts are loaded, not made by that refusal. A process of its
// own, as the station's first login is.
TEST(UserLogin, TheFirstRefusalOfAProcessRunsOneKeyDerivationWhateverTheName) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vtest::TempDir dir;
    const std::wstring path = dir.wfile(L".passwd");
    {
        DbGuard g;
        ASSERT_EQ(USR_AddUser(L"Admin", L"secret-pw", USRA_ENABLED, &g.db), 0);
        ASSERT_EQ(USR_SaveDb(path.c_str(), &g.db), 0);
    }
    for (const wchar_t* name : {L"ghost", L"Admin"}) {
        SCOPED_TRACE(PLT_WideToUtf8(name));
        // The child's exit status: the derivations of its first refusal.
        EXPECT_EXIT(
            {
                DbGuard g;
                if (USR_LoadDb(path.c_str(), &g.db) != 0) std::_Exit(100);
                g_derivations.clear();
                USR_SetKeyDerivationHook(NoteDerivation);
                if (USR_Login(name, L"wrong", &g.db) != USRE_BADLOGIN) std::_Exit(101);
                std::_Exit(static_cast<int>(g_derivations.size()));
            },
            ::testing::ExitedWithCode(1), "");
    }
}
