// Shared by the MAT writer tests: canonical JSON of what a test wrote, and
// the independent readers (SciPy's loadmat, GNU Octave) that read it back
// through tests/fixtures/services/mat_check.py.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace matcheck {

// The dimensions keep the order given; {2, 3} gives [2,3] and an empty list gives [].
inline std::string Shape(const std::vector<uint64_t>& dims) {
    std::string s = "[";
    for (size_t i = 0; i < dims.size(); ++i) s += (i ? "," : "") + std::to_string(dims[i]);
    return s + "]";
}

inline std::string Doubles(const std::vector<double>& v) {
    std::string s = "[";
    char buf[40];
    for (size_t i = 0; i < v.size(); ++i) {
        // Seventeen significant digits bring a double back from text unchanged, so the comparison
        // needs no tolerance. Values must be finite, since inf and nan are not JSON numbers.
        snprintf(buf, sizeof buf, "%.17g", v[i]);
        s += (i ? "," : "") + std::string(buf);
    }
    return s + "]";
}

// Goes through std::to_string, not double, because a double would round large 64-bit values such
// as UINT64_MAX.
template <typename T>
std::string Integers(const std::vector<T>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// values: a JSON list in column order.
inline std::string Num(const std::string& cls, const std::vector<uint64_t>& shape, const std::string& values) {
    // The values are pasted in unquoted, so they must already be valid JSON; nothing here compares
    // their count with the shape.
    return "{\"class\":\"" + cls + "\",\"shape\":" + Shape(shape) + ",\"data\":" + values + "}";
}

// A JSON string of wide text (4-byte characters), escaped as UTF-16.
inline std::string JsonText(const std::wstring& text) {
    std::string s = "\"";
    char buf[16];
    for (wchar_t c : text) {
        const auto u = static_cast<uint32_t>(c);
        // A quote or a backslash would break the JSON string, so both take the escaped form below,
        // as do control characters, embedded zeros included.
        if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
            s += static_cast<char>(u);
        } else if (u < 0x10000) {
            snprintf(buf, sizeof buf, "\\u%04x", u);
            s += buf;
        } else {
            // For U+1F600 the rest is 0xF600: its upper ten bits 0x3D give D83D, its lower ten
            // 0x200 give DE00.
            const uint32_t v = u - 0x10000;
            snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
            s += buf;
        }
    }
    return s + "\"";
}

inline std::string Char(const std::vector<uint64_t>& shape, const std::wstring& text) {
    return "{\"class\":\"char\",\"shape\":" + Shape(shape) + ",\"text\":" + JsonText(text) + "}";
}

using Elem = std::vector<std::pair<std::string, std::string>>;  // field -> canonical value

inline std::string Struct(const std::vector<uint64_t>& shape, const std::vector<std::string>& fields,
                          const std::vector<Elem>& elems) {
    // The field names are listed apart from the elements, so a struct with no elements can still
    // state its fields.
    std::string s = "{\"class\":\"struct\",\"shape\":" + Shape(shape) + ",\"fields\":[";
    for (size_t i = 0; i < fields.size(); ++i) s += (i ? ",\"" : "\"") + fields[i] + "\"";
    s += "],\"elems\":[";
    for (size_t e = 0; e < elems.size(); ++e) {
        s += e ? ",{" : "{";
        for (size_t i = 0; i < elems[e].size(); ++i)
            s += (i ? ",\"" : "\"") + elems[e][i].first + "\":" + elems[e][i].second;
        s += "}";
    }
    return s + "]}";
}

inline std::string Vars(const Elem& vars) {
    std::string s = "{";
    for (size_t i = 0; i < vars.size(); ++i) s += (i ? ",\"" : "\"") + vars[i].first + "\":" + vars[i].second;
    return s + "}";
}

inline std::string FixtureDir() {
    return vtest::FixturesDir("services");
}

// Asks for this exact path, so an Octave installed elsewhere counts as absent.
inline bool HaveOctave() { return access("/usr/bin/octave-cli", X_OK) == 0; }

struct Result {
    // Stays -1 when the command could not be started or did not exit normally.
    int status = -1;
    std::string output;
};

// Runs the checker with the system interpreter (another python3 on PATH may
// lack SciPy) and returns its exit status and everything it printed.
inline Result Check(const std::string& reader, const std::string& matPath, const std::string& expectedJson) {
    // The reader's name is part of the file name, so checks of one MAT file by two readers keep
    // separate expectations.
    const std::string jsonPath = matPath + "." + reader + ".json";
    {
        // The inner block closes the stream, which flushes the JSON before the child process opens
        // it.
        std::ofstream f(jsonPath, std::ios::binary);
        f << expectedJson;
    }
    // Single quotes let the paths hold blanks, but not a single quote. Joining stderr to stdout
    // brings Python's tracebacks into the output.
    const std::string cmd = "/usr/bin/python3 '" + FixtureDir() + "/mat_check.py' " + reader + " '" + matPath +
                            "' '" + jsonPath + "' 2>&1";
    Result r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    // The pipe is read to its end first; closing it early could kill a checker that is still
    // printing.
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace matcheck
