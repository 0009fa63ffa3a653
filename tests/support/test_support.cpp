#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace vtest {

std::string TestTmpRoot() {
    const char* base = std::getenv("VELTAR_TEST_TMP");
#ifdef VELTAR_TEST_TMP_DEFAULT
    if (!base || !*base) base = VELTAR_TEST_TMP_DEFAULT;
#endif
    return (base && *base) ? base : "/tmp";
}

TempDir::TempDir() {
    const std::string root = TestTmpRoot();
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
