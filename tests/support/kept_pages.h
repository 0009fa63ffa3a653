// The store of given-back big blocks (foundation/big_blocks) under a test's
// own bound: empty at the start, the process's bound and nothing kept put
// back at the end, so that no test sees another's blocks.
#pragma once

#include <cstdint>

#include "foundation/big_blocks.h"

namespace vtest {

class KeptPagesScope {
public:
    explicit KeptPagesScope(BlockKeepLimit limit) : saved_(BLK_SetKeepLimit({0, 0})) { BLK_SetKeepLimit(limit); }
    ~KeptPagesScope() {
        BLK_SetKeepLimit({0, 0});
        BLK_SetKeepLimit(saved_);
    }
    KeptPagesScope(const KeptPagesScope&) = delete;
    KeptPagesScope& operator=(const KeptPagesScope&) = delete;

    // Empties the store and keeps the bound.
    void Empty() { BLK_SetKeepLimit(BLK_SetKeepLimit({0, 0})); }

    static BlockKeeping Now() {
        BlockKeeping k{};
        BLK_GetKeeping(&k);
        return k;
    }

private:
    BlockKeepLimit saved_;
};

}  // namespace vtest
