/*
 * Checks that PLT_PathsEqual respects case, treats a run of slashes as a single one, even at the
 * start, and finds null equal to null but not to an empty path.
 */
#include <gtest/gtest.h>

#include "platform/core/plt_files.h"

TEST(PathsEqual, CaseCountsAndSlashRunsDoNot) {
    EXPECT_TRUE(PLT_PathsEqual(L"/m/a.mxl", L"/m/a.mxl"));
    EXPECT_FALSE(PLT_PathsEqual(L"/m/a.mxl", L"/m/A.mxl"));
    EXPECT_TRUE(PLT_PathsEqual(L"/m//a.mxl", L"/m/a.mxl"));
    EXPECT_TRUE(PLT_PathsEqual(L"//m/a.mxl", L"/m///a.mxl"));
    EXPECT_FALSE(PLT_PathsEqual(L"/m/a.mxl", L"/m/a.mx"));
    EXPECT_FALSE(PLT_PathsEqual(L"/m/a", L"/m/a/b"));
    EXPECT_TRUE(PLT_PathsEqual(L"", L""));
    EXPECT_TRUE(PLT_PathsEqual(nullptr, nullptr));
    EXPECT_FALSE(PLT_PathsEqual(nullptr, L""));
    EXPECT_FALSE(PLT_PathsEqual(L"x", nullptr));
}
