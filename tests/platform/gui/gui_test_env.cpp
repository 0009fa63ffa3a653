// The environment every GUI test needs, made before any test runs: the
// off-screen Qt platform (CTest's per-test ENVIRONMENT loses all but the
// first variable, see tests/CMakeLists.txt) and LeakSanitizer's list of
// third-party caches that live until exit (the same as lsan.supp).
#include <cstdlib>

namespace {
const bool g_offscreen = [] { return setenv("QT_QPA_PLATFORM", "offscreen", 0) == 0; }();
}  // namespace

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libdbus-1.so\n";
}
