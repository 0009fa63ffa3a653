// Global memory blocks: every block is remembered by its handle, so a stale
// or foreign handle is refused instead of freeing someone else's memory.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/core/win32.h"

namespace {

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    UINT flags = 0;
    int locks = 0;
};

struct Table {
    std::mutex lock;
    std::unordered_map<HGLOBAL, Block> blocks;
    std::unordered_map<const void*, HGLOBAL> byAddress;
    uintptr_t nextHandle = 0x10000;  // moveable handles: never a valid address
};

Table& Blocks() {
    static Table* t = new Table;  // outlives static destructors that free blocks
    return *t;
}

Block* Find(Table& t, HGLOBAL h) {
    auto it = t.blocks.find(h);
    return it == t.blocks.end() ? nullptr : &it->second;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    // malloc(0) may give NULL; a block always has an address.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Table& t = Blocks();
    std::lock_guard<std::mutex> lock(t.lock);
    HGLOBAL h = (flags & GMEM_MOVEABLE) ? reinterpret_cast<HGLOBAL>(t.nextHandle += 16) : data;
    t.blocks[h] = Block{data, bytes, flags, 0};
    t.byAddress[data] = h;
    return h;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, SIZE_T bytes, UINT flags) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> lock(t.lock);
    Block* b = Find(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A fixed block's handle is its address, so it may not change under a
    // caller that holds it; a moveable one may move while unlocked.
    if (!(b->flags & GMEM_MOVEABLE) || b->locks > 0) {
        if (bytes > b->size) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        b->size = bytes;
        return h;
    }
    void* data = std::realloc(b->data, bytes ? bytes : 1);
    if (!data) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((flags & GMEM_ZEROINIT) && bytes > b->size) std::memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
    t.byAddress.erase(b->data);
    b->data = data;
    b->size = bytes;
    t.byAddress[data] = h;
    return h;
}

LPVOID GlobalLock(HGLOBAL h) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> lock(t.lock);
    Block* b = Find(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (b->flags & GMEM_MOVEABLE) ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> lock(t.lock);
    Block* b = Find(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (b->locks > 0) --b->locks;
    if (b->locks == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

SIZE_T GlobalSize(HGLOBAL h) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> lock(t.lock);
    Block* b = Find(t, h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return b->size;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    if (!h) return nullptr;
    Table& t = Blocks();
    void* data = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.blocks.find(h);
        if (it == t.blocks.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return h;
        }
        data = it->second.data;
        t.byAddress.erase(data);
        t.blocks.erase(it);
    }
    std::free(data);
    return nullptr;
}

HGLOBAL GlobalHandle(LPCVOID address) {
    Table& t = Blocks();
    std::lock_guard<std::mutex> lock(t.lock);
    auto it = t.byAddress.find(address);
    if (it == t.byAddress.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}
