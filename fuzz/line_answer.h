// The "#" and "$" lines' stand-in for the instrument in the fuzz targets:
// every exchange is answered with the fuzzer's bytes (cut to the link's
// reply text) and succeeds, so the drivers' own reading of replies runs as
// with a link (DOL_SetAnswer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "devices/comm_link.h"

namespace fuzz {

inline std::string& LineReply() {
    static std::string reply;
    return reply;
}

inline int AnswerWithReply(CommLink* link) {
    const std::string& reply = LineReply();
    const size_t n = reply.size() < 1024 ? reply.size() : 1024;
    std::memcpy(link->rxText, reply.data(), n);
    link->rxText[n] = 0;
    return 0;
}

// The fuzzer's bytes as a text of exactly their length and its NUL, so that a
// parser reading past the text is caught.
inline std::unique_ptr<char[]> ExactText(const uint8_t* data, size_t size) {
    std::unique_ptr<char[]> text(new char[size + 1]);
    std::memcpy(text.get(), data, size);
    text[size] = 0;
    return text;
}

// A result of the line: 0, refused (1) or unexpected (2).
inline bool LineResult(int r) { return r >= 0 && r <= 2; }

}  // namespace fuzz
