// Optional libraries are opened by their shared-object name on first use;
// a missing one must read as "not installed", never as a crash at the call.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/core/libloader.h"
#include "platform/core/winerror.h"

namespace {

TEST(SharedObject, OpensAnInstalledLibraryAndBindsItsFunctions) {
    void* m = PLT_OpenSharedObject("libm.so.6");
    ASSERT_NE(m, nullptr);
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(PLT_BindSymbol(m, "cos", cosine));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // Asking again finds the mapped library.
    EXPECT_EQ(PLT_OpenSharedObject("libm.so.6"), m);
}

TEST(SharedObject, MissingLibrariesAndNamesFailWithTheirCodes) {
    struct Case {
        const char* soname;
    } cases[] = {{"libveltar-not-installed.so.1"}, {""}, {nullptr}};
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(PLT_OpenSharedObject(c.soname), nullptr) << (c.soname ? c.soname : "(null)");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
    void* m = PLT_OpenSharedObject("libm.so.6");
    int (*missing)(int) = reinterpret_cast<int (*)(int)>(1);
    SetLastError(0);
    EXPECT_FALSE(PLT_BindSymbol(m, "veltar_no_such_function", missing));
    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(PLT_SharedObjectSymbol(nullptr, "cos"), nullptr);
}

}  // namespace
