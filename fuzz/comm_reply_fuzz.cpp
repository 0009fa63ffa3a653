// Arbitrary bytes as what one transaction read: the first byte picks the
// read's shape (its result, whether the terminator came, whether it only
// listened, whether the line was suspect, the terminator), the next two
// split the rest into the counted reply, the bytes behind it in the read and
// those that came after the read. Each part lies in an exact-size copy, so a
// look past its end is caught; the judgement is always one of the rules'
// results, and a reply with more than its line behind it (never one only
// listened for) leaves the line suspect.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "devices/comm_reply.h"
#include "platform/core/winerror.h"

namespace {

std::unique_ptr<char[]> Copy(const uint8_t* data, size_t n) {
    std::unique_ptr<char[]> out(new char[n == 0 ? 1 : n]);
    if (n) std::memcpy(out.get(), data, n);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 8192) return 0;
    const uint8_t shape = data[0];
    const size_t rest = size - 3;
    const size_t replyLen = rest ? data[1] % (rest + 1) : 0;
    const size_t afterLen = rest - replyLen ? data[2] % (rest - replyLen + 1) : 0;
    const size_t behindLen = rest - replyLen - afterLen;
    const uint8_t* p = data + 3;
    const auto reply = Copy(p, replyLen);
    const auto after = Copy(p + replyLen, afterLen);
    const auto behind = Copy(p + replyLen + afterLen, behindLen);

    ReplyRead read;
    static const int kResults[4] = {0, ERROR_TIMEOUT, ERROR_WRITE_FAULT, ERROR_INVALID_HANDLE};
    read.result = kResults[shape & 3];
    read.ended = (shape & 4) != 0;
    read.listening = (shape & 8) != 0;
    read.bytes = reply.get();
    read.count = static_cast<uint32_t>(replyLen);
    read.after = after.get();
    read.afterCount = static_cast<uint32_t>(afterLen);
    const bool strict = (shape & 16) != 0;
    const unsigned char terminator = (shape & 32) ? '\n' : '\r';
    const ReplyJudgement j =
        COM_JudgeReply(read, behind.get(), static_cast<uint32_t>(behindLen), terminator, strict);
    if (read.result && (j.result != read.result || !j.suspect)) __builtin_trap();
    if (!read.result && j.result != 0 && j.result != ERROR_MORE_DATA && j.result != ERROR_INVALID_DATA)
        __builtin_trap();
    if (j.result && !j.suspect) __builtin_trap();
    if (j.unasked && (!j.suspect || read.listening)) __builtin_trap();
    return 0;
}
