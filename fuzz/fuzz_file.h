// The scratch file through which a file-reading fuzz target hands its input
// to the reader: the readers take a path, not a buffer.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/core/plt_files.h"

namespace fuzz {

// "/tmp/veltar_<stem><pid><suffix>": the process id keeps parallel fuzzing
// jobs off each other's files. Removed when the object goes, which for the
// function-local statics the targets use is when the process ends.
struct ScratchFile {
    std::string narrow;
    std::wstring wide;
    ScratchFile(const char* stem, const char* suffix)
        : narrow("/tmp/veltar_" + std::string(stem) + std::to_string(getpid()) + suffix),
          wide(PLT_Utf8ToWide(narrow.c_str())) {}
    ~ScratchFile() { unlink(narrow.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Replaces the file's content with the input; false when it cannot be opened.
    bool Write(const uint8_t* data, size_t size) const {
        FILE* f = PLT_wfopen(wide.c_str(), L"wb");
        if (!f) return false;
        fwrite(data, 1, size, f);
        fclose(f);
        return true;
    }
};

}  // namespace fuzz
