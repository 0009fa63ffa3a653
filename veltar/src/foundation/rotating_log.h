// A log file of numbered lines ("<n>\t<text>") that moves aside once it
// grows too large: the full file is renamed to the next free
// "<name>_NN<ext>" and a new one starts with the header. The communication
// log and the process log both write through it.
//
// Not locked: the owner serialises the calls (each log under its own lock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class RotatingLog {
public:
    // The size is looked at once every sizeCheckLines lines (an open and a
    // seek each time), at the first append that starts at or past the next
    // multiple: waiting for an append that starts exactly on one could skip
    // the check for good and let the file grow without bound. text: the
    // file is written in text mode (CR LF), otherwise with LF line ends.
    RotatingLog(uint32_t sizeCheckLines, long long rotateBytes, bool text);

    // The file; the next append starts a new file under a changed name.
    void SetPath(const std::wstring& path) { path_ = path; }
    const std::wstring& path() const { return path_; }
    // What a new file begins with, written as it stands.
    void SetHeader(const std::string& header) { header_ = header; }
    // A new run: the next append starts a new file, numbering and rotated
    // names from the beginning again.
    void Restart();
    // The number the next line gets; 0 until the run's file is started.
    uint32_t lineNo() const { return lineNo_; }

    // Starts the run's file when it has none yet, or moves a full file aside
    // when a size check is due. False when the file cannot be started: then
    // numbering has not begun, and a later call tries again.
    bool Prepare();

    // Prepares, then appends lines[0..count) numbered on from the last line; null entries
    // are skipped unnumbered. The number of lines written, or -1 when the
    // file could not be started or opened or did not take every line (disk
    // full, I/O error): then the numbering is as before, so the caller keeps
    // the lines and writes them again later.
    long Append(const char* const* lines, size_t count);

    // "<name>_NN" before the last dot of the file's own name; appended when
    // the name has none (a dot in a folder name does not count).
    static std::wstring RotatedName(const std::wstring& path, uint32_t number);

private:
    bool StartFile() const;
    void Rotate();

    const uint32_t sizeCheckLines_;
    const long long rotateBytes_;
    const bool text_;
    std::wstring path_;
    std::string header_;
    uint32_t lineNo_ = 0;
    uint32_t rotation_ = 0;
    uint32_t nextSizeCheck_;
};
