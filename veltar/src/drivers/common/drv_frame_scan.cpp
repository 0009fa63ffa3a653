#include "drivers/common/drv_frame_scan.h"

#include <cstring>

namespace {

bool IsStart(const DRV_FrameScanner* s, uint8_t b) {
    if (!s->starts) return true;
    for (size_t i = 0; i < s->startCount; ++i)
        if (s->starts[i] == b) return true;
    return false;
}

}  // namespace

void DRV_ScanInit(DRV_FrameScanner* s, uint8_t* buf, size_t cap, const uint8_t* starts, size_t startCount,
                  DRV_FrameCheck check, void* context) {
    *s = DRV_FrameScanner{buf, cap, 0, starts, startCount, check, context, 0};
}

void DRV_ScanClear(DRV_FrameScanner* s) { s->len = 0; }

size_t DRV_ScanFeed(DRV_FrameScanner* s, const uint8_t* data, size_t n) {
    const size_t room = s->cap - s->len;
    const size_t take = n < room ? n : room;
    if (take) std::memcpy(s->buf + s->len, data, take);
    s->len += take;
    return take;
}

size_t DRV_ScanNext(DRV_FrameScanner* s) {
    size_t at = 0;
    size_t found = 0;
    while (at < s->len) {
        if (!IsStart(s, s->buf[at])) {
            ++at;
            continue;
        }
        const size_t n = s->len - at;
        const long verdict = s->check(s->buf + at, n, s->context);
        if (verdict > 0 && static_cast<size_t>(verdict) <= n) {
            found = static_cast<size_t>(verdict);
            break;
        }
        // Waiting for more is only worth it while more can arrive: from a
        // full buffer's start nothing more fits.
        if (verdict == DRV_FRAME_MORE && !(at == 0 && s->len == s->cap)) break;
        ++at;
    }
    if (at) {
        std::memmove(s->buf, s->buf + at, s->len - at);
        s->len -= at;
        s->skipped += at;
    }
    return found;
}

void DRV_ScanConsume(DRV_FrameScanner* s, size_t n) {
    if (n > s->len) n = s->len;
    std::memmove(s->buf, s->buf + n, s->len - n);
    s->len -= n;
}
