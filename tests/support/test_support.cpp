#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace vtest {

TempDir::TempDir() {
    const char* base = std::getenv("VELTAR_TEST_TMP");
    std::string root = (base && *base) ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string templ = root + "/vt-XXXXXX";
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed under " + root);
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::wstring TempDir::wpath() const {
    // Test folders are ASCII.
    return std::wstring(path_.begin(), path_.end());
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace vtest
