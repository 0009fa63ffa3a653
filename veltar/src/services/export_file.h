// The target file of an export: written under a temporary name beside the
// final one and renamed over it only when every byte reached the disk, so a
// full disk or a failing folder never leaves a half file under the name the
// user chose. An existing target that is a device or a pipe is written
// directly, since renaming would replace the node itself; a link at the
// target is replaced like a file, never written through.
//
// Text mode writes CR LF for every LF (the exports go to Windows tools).
#pragma once

#include <cstdio>
#include <string>

#include "platform/core/plt_files.h"

class ExportFile {
public:
    ExportFile() = default;
    ExportFile(const ExportFile&) = delete;
    ExportFile& operator=(const ExportFile&) = delete;
    // Removes the temporary file unless Commit succeeded.
    ~ExportFile();

    // 0; 2 when the file cannot be created; 123 when the path does not
    // convert. text: CR LF line ends.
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
    // The target is a device or pipe written in place.
    bool direct() const { return direct_; }

    // Flushes, syncs, closes and renames. 0; 112 disk full; 29 another write
    // error or a failed rename. The temporary file is gone either way.
    int Commit();
    // Closes and removes the temporary file.
    void Abandon();
    // Maps an errno value of a failed write to the result codes above.
    static int WriteError(int err);

private:
    int Prepare(const wchar_t* path);
    FILE* fp_ = nullptr;
    std::string target_;
    PltReplaceFile replace_;
    bool direct_ = false;
};

// The "classic" 24-character local time stamp ("Thu Dec 10 20:14:12 2026"),
// independent of the user's locale.
std::string EXP_AscTimeNow();

// The creator text of the exports' first lines and MAT headers.
#define EXP_CREATOR "VELTAR v3.5.15.0"

// Converts wide text to UTF-8 for the writers ("" for null or when the text
// does not convert, or fallback when given).
std::string EXP_Utf8(const wchar_t* text, const char* fallback = "");
