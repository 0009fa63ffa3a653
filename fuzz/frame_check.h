// What every frame scanner check must hold on arbitrary bytes: given the
// first n bytes in a block of exactly n (so that a read past them is caught),
// it answers a frame of 1..n bytes, more or bad, and a frame it saw stays the
// same frame of the same length when more bytes follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "drivers/common/drv_frame_scan.h"

namespace fuzz {

inline void CheckFrameCheck(DRV_FrameCheck check, void* context, const uint8_t* data, size_t size) {
    const size_t most = size < 64 ? size : 64;
    long seen = 0;
    for (size_t n = 0; n <= most; ++n) {
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[n ? n : 1]);
        for (size_t i = 0; i < n; ++i) exact[i] = data[i];
        const long verdict = check(exact.get(), n, context);
        if (verdict < DRV_FRAME_BAD || verdict > static_cast<long>(n)) __builtin_trap();
        if (seen > 0 && verdict != seen) __builtin_trap();
        if (verdict > 0) seen = verdict;
    }
}

}  // namespace fuzz
