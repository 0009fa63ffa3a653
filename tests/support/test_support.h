// Small helpers shared by the test programs.
#pragma once

#include <string>
#include <vector>

namespace vtest {

// A fresh, empty folder for one test, removed with everything in it when the
// object goes. Lives under TestTmpRoot().
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }      // no trailing '/'
    std::wstring wpath() const;                              // same, wide
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::wstring wfile(const std::wstring& name) const { return wpath() + L"/" + name; }

private:
    std::string path_;
};

// The folder that holds the test programs' temporary files.
std::string TestTmpRoot();

// Whole file as bytes ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace vtest
