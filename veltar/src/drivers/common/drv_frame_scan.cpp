#include "drivers/common/drv_frame_scan.h"

#include <cstring>

namespace {

bool IsStart(const uint8_t* starts, size_t count, uint8_t b) {
    if (!starts) return true;
    for (size_t i = 0; i < count; ++i)
        if (starts[i] == b) return true;
    return false;
}

// The first whole frame in bytes[0..n): at is its offset and length its
// size; without one, length is 0, at is where an incomplete frame waits (n
// when none) and keep is where the bytes after the last rejected start
// begin. A full buffer cannot wait at its first byte.
struct Hit {
    size_t at;
    size_t length;
    size_t keep;
};

Hit Find(const DRV_FrameRule& rule, const uint8_t* bytes, size_t n, bool full) {
    size_t at = 0;
    size_t keep = 0;
    while (at < n) {
        if (!IsStart(rule.starts, rule.startCount, bytes[at])) {
            ++at;
            continue;
        }
        const size_t rest = n - at;
        const long verdict = rule.check(bytes + at, rest, rule.context);
        if (verdict > 0 && static_cast<size_t>(verdict) <= rest) return {at, static_cast<size_t>(verdict), at};
        // Waiting for more is only worth it while more can arrive: from a
        // full buffer's start nothing more fits.
        if (verdict == DRV_FRAME_MORE && !(at == 0 && full)) break;
        keep = ++at;
    }
    return {at, 0, keep};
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
    const DRV_FrameRule rule{s->starts, s->startCount, s->check, s->context, 0};
    const Hit hit = Find(rule, s->buf, s->len, s->len == s->cap);
    if (hit.at) {
        std::memmove(s->buf, s->buf + hit.at, s->len - hit.at);
        s->len -= hit.at;
        s->skipped += hit.at;
    }
    return hit.length;
}

void DRV_ScanConsume(DRV_FrameScanner* s, size_t n) {
    if (n > s->len) n = s->len;
    std::memmove(s->buf, s->buf + n, s->len - n);
    s->len -= n;
}

size_t DRV_ScanFrames(const DRV_FrameRule& rule, const uint8_t* bytes, size_t n, DRV_FrameSink sink,
                      void* sinkContext) {
    size_t pos = 0;
    for (;;) {
        const Hit hit = Find(rule, bytes + pos, n - pos, false);
        if (!hit.length) {
            const bool waits = hit.at < n - pos;
            const bool keepNoise = (rule.flags & DRV_SCAN_KEEP_NOISE) || (!waits && (rule.flags & DRV_SCAN_KEEP_TAIL));
            return pos + (keepNoise ? hit.keep : hit.at);
        }
        sink(bytes + pos + hit.at, hit.length, sinkContext);
        pos += hit.at + hit.length;
    }
}

size_t DRV_ScanHeld(const DRV_FrameRule& rule, uint8_t* buf, size_t n, DRV_FrameSink sink, void* sinkContext) {
    const size_t from = DRV_ScanFrames(rule, buf, n, sink, sinkContext);
    // Nothing to move (and perhaps no buffer at all) when nothing was used.
    if (from > 0 && from < n) std::memmove(buf, buf + from, n - from);
    return n - from;
}
