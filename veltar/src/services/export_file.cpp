/*
 * Gives the exports a local time stamp and a UTF-8 form of wide text, both as strings that own
 * their bytes.
 */
#include "services/export_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <cstring>
#include <ctime>

#include "foundation/numbers.h"
#include "foundation/text_conv.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"

std::string EXP_AscTimeNow() {
    char stamp[32] = {};
    const time_t now = time(nullptr);
    struct tm tm{};
    localtime_r(&now, &tm);
    asctime_r(&tm, stamp);
    // asctime_r ends the text with a line feed; keeping 24 characters drops it.
    return std::string(stamp, strnlen(stamp, 24));
}

std::string EXP_Utf8(const wchar_t* text, const char* fallback) {
    if (!text) return "";
    char* utf8 = nullptr;
    if (ICV_WideToUtf8Alloc(text, &utf8) <= 0 || !utf8) {
        free(utf8);
        return fallback ? fallback : "";
    }
    std::string s(utf8);
    free(utf8);
    return s;
}
