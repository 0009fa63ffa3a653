// A save whose disk fills while the file is written, for the GUI layer's
// writers of whole files (metafiles, printed PDF files).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace fulldisk {

// save writes the file at the path it is given and answers 0 or an error.
// In a child whose files cannot grow past limitBytes, a save over an older
// file answers 112 (disk full), 29 (write fault) or 223 (a file past its
// limit), the older file keeps its bytes, and no temporary file is left
// beside it.
inline void ExpectTheOlderFileKept(const std::function<int(const wchar_t*)>& save, unsigned long limitBytes = 1) {
    SCOPED_TRACE(limitBytes);
    vtest::TempDir dir;
    const std::string older = dir.file("saved");
    vtest::WriteFileBytes(older, "what the file held before");
    const int verdict = vtest::RunWithFilesThatCannotGrow(
        [&] {
            const int rc = save(dir.wfile(L"saved").c_str());
            // Files that cannot grow: the disk's error, a write fault, or the
            // system's own error for a file past its limit.
            return rc == ERROR_DISK_FULL || rc == ERROR_WRITE_FAULT || rc == ERROR_FILE_TOO_LARGE ? 0 : rc == 0 ? 1 : 2;
        },
        limitBytes);
    EXPECT_EQ(verdict, 0) << "1: answered success, 2: another error, -1: the child did not end";
    EXPECT_EQ(vtest::ReadFileBytes(older), "what the file held before");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace fulldisk
