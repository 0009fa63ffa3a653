// Writes an empty user accounts file (no users: start-up asks no login) when
// none exists yet, so that a freshly built program folder starts. An
// existing file is never touched.
#include <cstdio>
#include <string>

#include "foundation/paths.h"
#include "platform/core/plt_files.h"
#include "services/user_accounts.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <path of .passwd>\n", argv[0]);
        return 2;
    }
    const std::wstring path = PLT_Utf8ToWide(argv[1]);
    if (UTL_CheckPath(path.c_str(), 1)) return 0;
    UserDb db{};
    db.lastUser = -1;
    const int rc = USR_SaveDb(path.c_str(), &db);
    USR_FreeDb(&db);
    if (rc != 0) std::fprintf(stderr, "%s: cannot write %s (error %d)\n", argv[0], argv[1], rc);
    return rc == 0 ? 0 : 1;
}
