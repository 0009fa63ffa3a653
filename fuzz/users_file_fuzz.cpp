// Arbitrary bytes as the users file ".passwd": the container is read, then
// the accounts, and the account operations run over whatever was loaded.
// The harness repairs the CRC of the CPART (and sets the kind), so that the
// fuzzer reaches the account items without having to forge checksums.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/tree_file.h"
#include "platform/core/plt_files.h"
#include "services/user_accounts.h"

namespace {

char g_scratch[] = "/tmp/users_file_fuzz.XXXXXX";

void RemoveScratch() { unlink(g_scratch); }

const std::wstring& ScratchPath() {
    static const std::wstring path = [] {
        const int fd = mkstemp(g_scratch);
        if (fd >= 0) close(fd);
        atexit(RemoveScratch);
        return PLT_Utf8ToWide(g_scratch);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() >= TTC_HEADER_SIZE) {
        bytes[116] = TTCS_PW & 0xFF;
        bytes[117] = TTCS_PW >> 8;
        uint32_t cpart = bytes[120] | bytes[121] << 8 | bytes[122] << 16 | static_cast<uint32_t>(bytes[123]) << 24;
        if (cpart <= bytes.size() - TTC_HEADER_SIZE) {
            uint32_t crc = 0;
            CRC_Init(&crc);
            CRC_Update(&crc, bytes.data() + TTC_HEADER_SIZE, cpart);
            CRC_Final(&crc);
            for (int i = 0; i < 4; ++i) bytes[124 + i] = static_cast<uint8_t>(crc >> (8 * i));
        }
    }
    const std::wstring& path = ScratchPath();
    std::string narrow;
    if (!PLT_PathToUtf8(path.c_str(), narrow)) return 0;
    FILE* fp = fopen(narrow.c_str(), "wb");
    if (!fp) return 0;
    fwrite(bytes.data(), 1, bytes.size(), fp);
    fclose(fp);

    UserDb db{};
    if (USR_LoadDb(path.c_str(), &db) == 0) {
        USR_HasRight(&db, USRA_ENABLED);
        int selection = static_cast<int>(db.count) - 1;
        USR_SortUsers(&db, size & 1, &selection);
        if (db.count > 0) {
            wchar_t name[USR_NAME_SIZE];
            wcscpy(name, db.users[0].name);
            // Only the old code is checked: a hash string in the file chooses
            // its own cost, which is not what this target measures.
            if (!db.users[0].hash[0]) USR_CheckPassword(&db.users[0], L"password");
            USR_SelectUser(name, &db);
            USR_Lock(&db);
            wchar_t current[8];
            USR_GetCurrentName(&db, current, 8);
            USR_MoveUser(name, &db, 1);
            USR_RemoveUser(name, &db);
            USR_HasRight(&db, USRA_PRINT);
        }
    }
    USR_FreeDb(&db);
    return 0;
}
