// Arbitrary bytes through the driver kit's frame scanner with a sample check
// (0x02, a length byte, that many bytes, a sum byte), fed in pieces whose
// sizes the input also chooses: every frame handed out lies inside the held
// bytes and passes the check, the buffer never holds more than its size, and
// everything fed is either handed out, skipped or still held.
#include <cstddef>
#include <cstdint>

#include "drivers/common/drv_frame_scan.h"

namespace {

long SampleCheck(const uint8_t* b, size_t n, void*) {
    if (n < 2) return DRV_FRAME_MORE;
    const size_t len = b[1];
    if (len > 40) return DRV_FRAME_BAD;
    if (n < len + 3) return DRV_FRAME_MORE;
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + b[2 + i]);
    return sum == b[2 + len] ? static_cast<long>(len + 3) : DRV_FRAME_BAD;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t piece = 1 + data[0] % 17;  // the first byte picks the read size
    data += 1;
    size -= 1;
    static const uint8_t kStarts[] = {0x02};
    uint8_t buf[32];  // smaller than the longest frame the check allows
    DRV_FrameScanner s;
    DRV_ScanInit(&s, buf, sizeof buf, kStarts, 1, SampleCheck, nullptr);
    uint64_t handedOut = 0;
    size_t at = 0;
    while (at < size) {
        const size_t want = piece < size - at ? piece : size - at;
        const size_t fed = DRV_ScanFeed(&s, data + at, want);
        at += fed;
        for (size_t n; (n = DRV_ScanNext(&s)) != 0; DRV_ScanConsume(&s, n)) {
            if (n > s.len || s.buf[0] != 0x02 || SampleCheck(s.buf, n, nullptr) != static_cast<long>(n))
                __builtin_trap();
            handedOut += n;
        }
        if (s.len > s.cap) __builtin_trap();
        if (fed == 0 && s.len == s.cap) __builtin_trap();  // a full buffer must always move on
    }
    if (handedOut + s.skipped + s.len != size) __builtin_trap();
    return 0;
}
