// Arbitrary bytes as a balance's reply line: the weight line is read within
// the bytes it is given, the identification reply gives fields no longer
// than the reply, and the weights it reads keep the flow state's ring
// indexes inside the ring whatever the window and times.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/meters/balance.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint32_t window = data[0] * 5u;
    const int32_t negative = data[1] & 1;
    data += 2;
    size -= 2;
    std::vector<char> exact(data, data + size);  // ASan sees a read past size
    uint32_t state = 0;
    double weight = 0;
    if (PB3002_ParseWeight(exact.data(), size, &state, &weight) && (state < 1 || state > 6)) __builtin_trap();

    const std::string line(reinterpret_cast<const char*>(data), size);
    std::string model, second;
    if (PB3002_ReadModel(line.c_str(), model, second) && (model.size() > size || second.size() > size))
        __builtin_trap();

    auto flow = std::make_unique<BalanceFlowState>();
    PB3002_ResetFlow(flow.get(), window, negative, 1.0);
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const char piece[4] = {'S', ' ', static_cast<char>(data[at]), ' '};
        std::string reply(piece, 4);
        reply.append(reinterpret_cast<const char*>(data + at + 1), 3);
        if (!PB3002_ParseWeight(reply.data(), reply.size(), &state, &weight)) continue;
        PB3002_ComputeFlow(flow.get(), static_cast<double>(data[at + 3]) * 1000.0, weight);
        if (flow->head - flow->tail > flow->window || flow->window < 1 || flow->window > 1000) __builtin_trap();
        if (data[at] & 0x80) PB3002_SetFilter(flow.get(), data[at + 2] * 7u);
    }
    return 0;
}
