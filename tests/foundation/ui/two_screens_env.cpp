// Two off-screen monitors side by side, so that centring can be checked on
// the second one. Set before the GUI starts, in place of the plain
// off-screen platform.
#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {
const bool g_twoScreens = [] {
    const std::string platform = "offscreen:configfile=" + vtest::FixturesDir("foundation") + "/two_screens.json";
    return setenv("QT_QPA_PLATFORM", platform.c_str(), 1) == 0;
}();
}  // namespace
