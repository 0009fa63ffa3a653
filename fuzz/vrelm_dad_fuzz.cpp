// Arbitrary bytes as what a VRELM DAD detector answers: the first byte picks
// the model's upper wavelength limit and the spectrum kind, the rest is read
// as a polled spectrum reply, as bytes of the spectrum stream (whole, then
// in two pieces with the rest kept between them as the reader keeps it), as
// a status reply and as a calibration-register dump. Nothing reads past the
// bytes given, and a decoded spectrum stays within its arrays.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "drivers/ccd/vrelm_dad.h"
#include "foundation/item_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > VRELMDAD_BUFFER_BYTES) return 0;
    static const int kUpper[] = {410, 630, 850};
    const int upper = kUpper[data[0] % 3];
    const int kind = (data[0] >> 2) % 4;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const size_t n = size - 1;

    auto scan = std::make_unique<VrelmDadScan>();
    uint32_t count = 0;
    // The decoder gets exactly the bytes, no terminator behind them.
    auto exact = std::make_unique<char[]>(n ? n : 1);
    std::memcpy(exact.get(), text, n);
    if (VRELMDAD_DecodeSpectrumReply(exact.get(), n, kind, upper, scan.get(), &count) == 0 &&
        count > VRELMDAD_SCAN_POINTS)
        __builtin_trap();

    VrelmDadState state{};
    uint32_t points = 0;
    size_t consumed = 0;
    VRELMDAD_ScanStreamBytes(exact.get(), n, &state, scan.get(), &points, &consumed);
    if (consumed > n || points > VRELMDAD_SCAN_POINTS) __builtin_trap();
    const size_t half = n / 2;
    VRELMDAD_ScanStreamBytes(exact.get(), half, &state, scan.get(), &points, &consumed);
    std::string held(exact.get() + consumed, half - consumed);
    held.append(exact.get() + half, n - half);
    VRELMDAD_ScanStreamBytes(held.data(), held.size(), &state, scan.get(), &points, &consumed);
    if (consumed > held.size()) __builtin_trap();

    const std::string line(text, n);  // NUL-terminated as a reply line is
    uint32_t st = 0, word = 0;
    VRELMDAD_ParseStatusReply(line.c_str(), &st, &word);
    if (ItemList* list = LST_Create(VRELMDAD_RegisterRowProc)) {
        VRELMDAD_ParseRegisters(line.c_str(), list);
        LST_Destroy(list);
    }
    return 0;
}
