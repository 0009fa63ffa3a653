// A file written whole: under a temporary name beside the final one, renamed
// over it only when every byte and the flush succeeded, so a full disk or a
// failing folder never leaves a half file under the name the user chose and
// never reports one as saved. A link at the target is replaced like a file,
// never written through. An existing target that is a device or a pipe is
// written directly, since renaming would replace the node itself; so is the
// name of a descriptor this process holds ("/proc/self/fd/N": the open
// temporary of a replacement its caller began, or a file in memory), which is
// no name in a folder and already what the caller means to write.
//
// Text mode writes CR LF for every LF (the files go to Windows tools).
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "platform/core/plt_files.h"

class WholeFile {
public:
    WholeFile() = default;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~WholeFile();

    // 0; 2 when the file cannot be created; 123 when the path does not
    // convert. text: CR LF line ends. A failure to create or write leaves
    // the system's error of it as the thread's last error (a missing folder,
    // access denied, a full disk), the reason a box can give.
    int Open(const wchar_t* path, bool text);
    FILE* fp() const { return fp_; }
    // The name to write to when a library opens the file itself (netCDF);
    // Open must not have been called. It names the temporary file's open
    // descriptor, not a name in the folder (see PltReplaceFile).
    int Reserve(const wchar_t* path);
    const std::string& WorkName() const { return direct_ ? target_ : replace_.work(); }
    // The temporary file's descriptor (-1 for a device or pipe), for hints
    // to the disk; Commit closes it.
    int WorkFd() const { return direct_ ? -1 : replace_.fd(); }
    // The target is a device, a pipe or a descriptor's name written in place.
    bool direct() const { return direct_; }

    // Flushes, syncs, closes and renames. 0; 112 disk full; 29 another write
    // error or a failed rename. The temporary file is gone either way.
    int Commit();
    // Closes and removes the temporary file.
    void Abandon();
    // Maps an errno value of a failed write to the result codes above, and
    // keeps its Windows error as the thread's last error.
    static int WriteError(int err);

private:
    int Prepare(const wchar_t* path);
    FILE* fp_ = nullptr;
    std::string target_;
    PltReplaceFile replace_;
    bool direct_ = false;
};

// Writes the whole file at path as WholeFile does: fill writes the content to
// the stream it is given and returns false when it cannot produce it. 0;
// what Open returns when the file cannot be made; 112 disk full, 29 another
// write error (also a fill that returned false), and then the target is as
// it was.
int UTL_SaveWholeFile(const wchar_t* path, bool text, const std::function<bool(FILE*)>& fill);
