// Start-up locale and the per-thread numeric locale.
#include "platform/core/plt_locale.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/plt_files.h"
#include "platform/core/win32.h"

namespace {

bool IsUtf8CodeSet(const char* codeset) {
    return codeset && (!strcasecmp(codeset, "UTF-8") || !strcasecmp(codeset, "UTF8"));
}

// True when the named locale exists, is not plain C/POSIX and uses UTF-8.
bool IsUtf8Locale(const char* name) {
    if (!name || !strcmp(name, "C") || !strcmp(name, "POSIX")) return false;
    locale_t probe = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    if (!probe) return false;
    const bool utf8 = IsUtf8CodeSet(nl_langinfo_l(CODESET, probe));
    freelocale(probe);
    return utf8;
}

void UseUtf8Unless(int category) {
    const char* current = setlocale(category, nullptr);
    if (!IsUtf8Locale(current)) setlocale(category, "C.UTF-8");
}

// Later sockets and serial ports must never be given fd 0, 1 or 2, and
// stray writes to a closed stdout must not land in one of them.
// whole-file: /dev/null in place of a standard descriptor the process lacks
void KeepStandardFdsOpen() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            close(opened);
        }
    }
}

// The numeric locale this thread switched to; freed when the thread switches
// again or ends.
struct ThreadNumericLocale {
    locale_t owned = static_cast<locale_t>(nullptr);
    ~ThreadNumericLocale() {
        if (owned) {
            uselocale(LC_GLOBAL_LOCALE);
            freelocale(owned);
        }
    }
};
thread_local ThreadNumericLocale t_numeric;

}  // namespace

int PLT_InitLocale() {
    KeepStandardFdsOpen();
    // A peer that closes a socket must give EPIPE, not end the program.
    signal(SIGPIPE, SIG_IGN);
    if (!setlocale(LC_ALL, "")) {
        // One category naming a missing locale must not cost the others.
        for (int category : {LC_CTYPE, LC_COLLATE, LC_MONETARY, LC_TIME, LC_MESSAGES}) setlocale(category, "");
    }
    UseUtf8Unless(LC_CTYPE);
    UseUtf8Unless(LC_MESSAGES);
    setlocale(LC_NUMERIC, "C");
    return 0;
}

int PLT_SetThreadNumericLocale(const char* name) {
    if (!name) {
        uselocale(LC_GLOBAL_LOCALE);
        if (t_numeric.owned) {
            freelocale(t_numeric.owned);
            t_numeric.owned = static_cast<locale_t>(nullptr);
        }
        return 0;
    }
    // Only the numeric category changes: the thread keeps the process's
    // character type and messages.
    locale_t base = duplocale(LC_GLOBAL_LOCALE);
    if (!base) return ERROR_NOT_ENOUGH_MEMORY;
    locale_t changed = newlocale(LC_NUMERIC_MASK, name, base);
    if (!changed) {
        freelocale(base);
        return ERROR_INVALID_PARAMETER;
    }
    uselocale(changed);
    if (t_numeric.owned) freelocale(t_numeric.owned);
    t_numeric.owned = changed;
    return 0;
}

wchar_t PLT_ThreadDecimalPoint() {
    // nl_langinfo answers for the calling thread's locale.
    const char* radix = nl_langinfo(RADIXCHAR);
    if (!radix || !*radix) return L'.';
    const std::wstring wide = PLT_Utf8ToWide(radix);
    return wide.empty() ? L'.' : wide[0];
}
