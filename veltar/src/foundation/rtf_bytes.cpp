/*
 * Converts wide RTF markup to code page 1250 bytes and saves the result. The save routine first
 * builds all bytes in a temporary narrow buffer, then passes them to the whole-file writer, so a
 * failed conversion never reaches the file. Errors come back as -1 with errno.
 */
#include "foundation/rtf_bytes.h"

#include <cerrno>
#include <cstdio>

#include "foundation/str_buf.h"
#include "foundation/text_conv.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"

namespace {

// The code-page byte of c, 0 when code page 1250 has none.
unsigned char Cp1250Byte(wchar_t c) {
    const wchar_t one[2] = {c, L'\0'};
    char out[4] = {};
    const int n = ICV_ConvertToBuffer(ICV_ENC_WIDE, ICV_ENC_CP1250, one, sizeof one, out, sizeof out);
    // Two bytes: the character and the terminator; a dropped character
    // leaves the terminator alone.
    return n == 2 ? static_cast<unsigned char>(out[0]) : 0;
}

int AppendUnicode(StrBufA* out, uint32_t unit) {
    char word[16];
    std::snprintf(word, sizeof word, "\\u%d?", static_cast<int>(static_cast<int16_t>(unit)));
    return UTL_AppendStrBufA(out, word, -1) < 0 ? -1 : 0;
}

}  // namespace

int UTL_AppendRtfBytesW(StrBufA* out, const wchar_t* text, uint32_t n) {
    if (!out || (!text && n)) {
        errno = EINVAL;
        return -1;
    }
    static const char kHex[] = "0123456789abcdef";
    // Characters below 0x80 gather in runs: most documents are nothing else.
    char run[256];
    uint32_t used = 0;
    auto flush = [&]() {
        if (used && UTL_AppendStrBufA(out, run, static_cast<int>(used)) < 0) return -1;
        used = 0;
        return 0;
    };
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(text[i]);
        // Backslashes and braces pass unescaped too, because the text is already markup.
        if (c < 0x80) {
            run[used++] = static_cast<char>(c);
            if (used == sizeof run && flush() < 0) return -1;
            continue;
        }
        // Pending plain characters must go out before the escape to keep the order.
        if (flush() < 0) return -1;
        const unsigned char b = c <= 0xFFFF ? Cp1250Byte(static_cast<wchar_t>(c)) : 0;
        if (b >= 0x80) {
            // U+010D has byte 0xE8 and becomes \'e8; the array has no terminator, so its length is
            // passed.
            const char escaped[4] = {'\\', '\'', kHex[b >> 4], kHex[b & 0xF]};
            if (UTL_AppendStrBufA(out, escaped, 4) < 0) return -1;
        } else if (c > 0xFFFF && c <= 0x10FFFF) {
            if (AppendUnicode(out, 0xD800 + ((c - 0x10000) >> 10)) < 0 ||
                AppendUnicode(out, 0xDC00 + ((c - 0x10000) & 0x3FF)) < 0)
                return -1;
        } else if (AppendUnicode(out, c <= 0xFFFF ? c : 0xFFFD) < 0) {
            return -1;
        }
    }
    return flush();
}

// whole-file test: foundation/whole_file_test.cpp WholeFile.TheRoutineAndTheFoundationsSavesAreWrittenWhole
int UTL_SaveRtfStrBufW(const wchar_t* path, const StrBufW* buf) {
    if (!path || !buf) {
        errno = EINVAL;
        return -1;
    }
    StrBufA* bytes = UTL_CreateStrBufA("");
    if (!bytes) {
        errno = ENOMEM;
        return -1;
    }
    int r = UTL_AppendRtfBytesW(bytes, buf->text, buf->text ? buf->length : 0);
    if (r == 0) {
        const int rc = UTL_SaveWholeFile(path, true, [bytes](FILE* f) {
            // An empty document counts as written without calling fwrite.
            const size_t len = static_cast<size_t>(UTL_GetStrBufLenA(bytes));
            return len == 0 || std::fwrite(UTL_GetStrBufTextA(bytes), 1, len, f) == len;
        });
        if (rc != 0) {
            errno = rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_NAME ? ENOENT : rc == ERROR_DISK_FULL ? ENOSPC : EIO;
            r = -1;
        }
    }
    // Freeing the buffer may change errno, which the caller needs.
    const int saved = errno;
    UTL_FreeStrBufA(bytes);
    errno = saved;
    return r;
}
