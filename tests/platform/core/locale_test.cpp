/*
 * Checks that locale setup gives UTF-8 text with C number formatting, and that a numeric locale
 * chosen by one thread stays in that thread. The tests share one process and its main thread, so
 * those that switch the numeric locale end by passing nullptr, which restores the global one.
 * Without that, a later test would start with the wrong decimal point.
 */
#include "platform/core/plt_locale.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/core/win32.h"

namespace {

// A locale with a decimal comma, if this machine has one installed.
const char* CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "cs_CZ.UTF-8", "it_IT.UTF-8",
                             "es_ES.UTF-8", "nl_NL.UTF-8", "ru_RU.UTF-8", "de_DE", "fr_FR"}) {
        locale_t probe = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (!probe) continue;
        // Copied and compared before the locale is freed, since the returned text may belong to
        // it.
        const bool comma = std::string(nl_langinfo_l(RADIXCHAR, probe)) == ",";
        freelocale(probe);
        if (comma) return name;
    }
    return nullptr;
}

// snprintf follows the calling thread's locale, so 1.5 becomes "1,5" under a comma locale and
// "1.5" under C.
std::string Format(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

TEST(Locale, InitSetsUtf8CharactersAndCNumbers) {
    // With the environment asking for plain C, the UTF-8 result below must come from the call
    // itself.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(PLT_InitLocale(), 0);
    unsetenv("LC_ALL");
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    const std::string messages = setlocale(LC_MESSAGES, nullptr);
    EXPECT_TRUE(messages == "C.UTF-8" || messages == "C.utf8") << messages;
    struct sigaction current;
    // A null new action only reads the current one.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
    EXPECT_EQ(PLT_ThreadDecimalPoint(), L'.');
}

TEST(Locale, InitReopensClosedStandardFds) {
    // Done in a child, so that the test runner keeps its own standard descriptors.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(0);
        close(2);
        PLT_InitLocale();
        const bool open0 = fcntl(0, F_GETFD) != -1;
        const bool open2 = fcntl(2, F_GETFD) != -1;
        // open returns the lowest free descriptor, so a result above 2 shows that 0, 1 and 2 are
        // all taken.
        const int next = open("/dev/null", O_RDONLY);
        // _exit skips the cleanup inherited from the test runner; the verdict travels in the exit
        // code.
        _exit(open0 && open2 && next > 2 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Locale, UnknownNumericLocaleIsRefusedAndChangesNothing) {
    EXPECT_EQ(PLT_SetThreadNumericLocale("C"), 0);
    EXPECT_EQ(PLT_SetThreadNumericLocale("xx_NOWHERE.UTF-8"), ERROR_INVALID_PARAMETER);
    // The refused name must leave the earlier "C" setting in force.
    EXPECT_EQ(PLT_ThreadDecimalPoint(), L'.');
    EXPECT_EQ(PLT_SetThreadNumericLocale(nullptr), 0);
    EXPECT_EQ(PLT_SetThreadNumericLocale(""), 0);
    EXPECT_EQ(PLT_SetThreadNumericLocale(nullptr), 0);
}

TEST(Locale, SwitchIsLimitedToTheCallingThread) {
    ASSERT_EQ(PLT_SetThreadNumericLocale("C"), 0);
    // A null argument only asks for the thread's locale and does not change it.
    EXPECT_NE(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
    locale_t other = static_cast<locale_t>(nullptr);
    std::thread([&] { other = uselocale(static_cast<locale_t>(nullptr)); }).join();
    EXPECT_EQ(other, LC_GLOBAL_LOCALE);
    ASSERT_EQ(PLT_SetThreadNumericLocale(nullptr), 0);
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), LC_GLOBAL_LOCALE);
}

TEST(Locale, ThreadNumericLocaleDoesNotLeakIntoOtherThreads) {
    const char* comma = CommaLocale();
    // Needs an installed comma locale, because under C both threads would print the same.
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma is installed";
    ASSERT_EQ(PLT_SetThreadNumericLocale(comma), 0);
    EXPECT_EQ(PLT_ThreadDecimalPoint(), L',');
    EXPECT_EQ(Format(1.5), "1,5");
    wchar_t otherPoint = 0;
    std::string otherText;
    // Runs while the main thread still uses the comma, so a process-wide switch would show up
    // here.
    std::thread([&] {
        otherPoint = PLT_ThreadDecimalPoint();
        otherText = Format(1.5);
        // A thread that switches and ends frees its own locale.
        PLT_SetThreadNumericLocale(comma);
    }).join();
    EXPECT_EQ(otherPoint, L'.');
    EXPECT_EQ(otherText, "1.5");
    EXPECT_EQ(PLT_ThreadDecimalPoint(), L',');
    // Switching again replaces the thread's locale.
    ASSERT_EQ(PLT_SetThreadNumericLocale("C"), 0);
    EXPECT_EQ(Format(1.5), "1.5");
    ASSERT_EQ(PLT_SetThreadNumericLocale(comma), 0);
    ASSERT_EQ(PLT_SetThreadNumericLocale(nullptr), 0);
    EXPECT_EQ(PLT_ThreadDecimalPoint(), L'.');
}

}  // namespace
