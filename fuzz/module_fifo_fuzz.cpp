// Arbitrary bytes as a module's FIFO chunk and as the replies of both log
// reads, from exact-size copies so that a read past the reply is caught. An
// accepted chunk's samples lie inside the reply and its stamps stay finite;
// a log chunk adds only whole records, and the lists stay in time order.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "drivers/frame_b/dlb_fifo.h"
#include "drivers/frame_b/dlb_module.h"
#include "foundation/byte_order.h"
#include "foundation/item_list.h"

namespace {

void Chunk(const uint8_t* data, size_t size) {
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    FifoChunk* c = nullptr;
    if (DLB_DecodeFifoChunk(bytes.get(), static_cast<uint32_t>(size), 1000, &c) != 0) return;
    const uint32_t bytesHeld = static_cast<uint32_t>(c->count) << (c->type & 3);
    if (DLB_FIFO_HEADER + bytesHeld != size || bytesHeld > 1000 || c->rate == 0) __builtin_trap();
    double values[1000];
    UTL_ConvertSamples(c->count, c->type, DLB_ChunkSamples(c), 1.0, 0.0, values);
    FifoState st{1000.0, static_cast<uint16_t>(size * 7), 0};
    double first = 0, step = 0;
    DLB_StampChunk(&st, c, 1234.0, &first, &step);
    if (!std::isfinite(first) || !std::isfinite(st.nextTime) || step <= 0) __builtin_trap();
}

template <typename Entry>
void Log(const uint8_t* data, size_t size, int component) {
    ItemList* list = component ? DLB_NewCompLogList() : DLB_NewLogList();
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(bytes.get(), data, size);
    const uint16_t first = size >= 2 ? static_cast<uint16_t>((data[0] << 8) | data[1]) : 0;
    const int r = DLB_TakeLogChunk(list, component, bytes.get(), static_cast<uint32_t>(size), first, 8);
    const uint32_t n = LST_Count(list);
    if (r == 1 && n != 0) __builtin_trap();
    if (r != 1 && 4 + n * sizeof(Entry) != size) __builtin_trap();
    uint32_t last = 0;
    for (ItemNode* node = LST_Walk(list, LSTW_FIRST, 0); node; node = LST_Walk(node, LSTW_NEXT, 0)) {
        const auto* e = static_cast<const Entry*>(node->data);
        if (e->seconds < last) __builtin_trap();
        last = e->seconds;
    }
    DLB_FreeList(&list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 9000) return 0;
    Chunk(data, size);
    Log<DLB_LogEntry>(data, size, 0);
    Log<DLB_CompLogEntry>(data, size, 1);
    return 0;
}
