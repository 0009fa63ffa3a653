// Arbitrary bytes as a "$"-line reply: the classification, every kind of
// number reply (also with a second refusal text), and the identification
// list, from an exact-size copy with its NUL so that a read past the reply
// is caught. The list's bounds are checked with guard characters behind it.
// The same bytes as a "#"-line reply: its classification and readings.
// The same bytes as the SKD3084's status line, intensities and display on a
// context of that driver: the readings stay finite and the display block
// keeps its terminator. The same bytes as the streaming detectors' lines and as the
// starter-and-marker box's frames: the scan stays inside the bytes, every
// frame's time lies within the anchoring window of its arrival and the
// times of one batch never go backwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <memory>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/common/drv_frame_scan.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/dollar/skd3083sm.h"
#include "drivers/dollar/skd3084.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 2048) return 0;
    const std::unique_ptr<char[]> reply(new char[size + 1]);
    std::memcpy(reply.get(), data, size);
    reply[size] = 0;

    const int c = DOL_Classify(reply.get());
    if (c < 0 || c > 2) __builtin_trap();
    for (DollarKind kind : {DOLK_MEASURED, DOLK_NUMBER, DOLK_HEX, DOLK_SWITCH, DOLK_CONTROL}) {
        double number = 0;
        const int r = DOL_ParseReply(reply.get(), kind, 0.001, &number);
        if (r < 0 || r > 2) __builtin_trap();
        if (r == 0 && number != number) __builtin_trap();
        if (DOL_ParseReply(reply.get(), kind, 1, &number, "$IGN") > 2) __builtin_trap();
    }
    if (DOL_Classify(reply.get(), "$H") > 2) __builtin_trap();

    uint32_t state = 0;
    int channel = -1;
    double value = 0;
    for (auto parse : {SKD3083_ParseLine6, SKD3083_ParseLine7})
        if (parse(reply.get(), &state, &channel, &value) && (channel < 0 || channel > 4 || state > 3))
            __builtin_trap();

    static DeviceContext* skd3084 = DEV_Create(SKD3084_Create);
    if (skd3084) {
        if (std::strlen(reply.get()) >= 80 && reply[1] == 'M') SKD3084_ApplyStatusLine(skd3084, reply.get(), 1.0);
        SKD3084_ApplyIntensities(skd3084, reply.get(), 1.0);
        SKD3084_ApplyDisplay(skd3084, reply.get(), size);
        for (int i : {SKD3084_ABS, SKD3084_SAMPLE, SKD3084_REFERENCE, SKD3084_WAVELENGTH, SKD3084_EFFECTIVITY})
            if (skd3084->params[i].val.d != skd3084->params[i].val.d) __builtin_trap();
        if (skd3084->params[SKD3084_STATUS].val.u > 9 || skd3084->params[SKD3084_RANGE].val.u > 8) __builtin_trap();
        const auto* block = static_cast<const char*>(skd3084->params[SKD3084_DISPLAY].val.blob.data);
        if (std::memchr(block, 0, 128) == nullptr) __builtin_trap();
    }

    std::vector<SmFrame> frames;
    {
        static const uint8_t kStart[] = {SKD3083SM_FRAME_START};
        uint8_t buffer[64];
        DRV_FrameScanner scanner;
        DRV_ScanInit(&scanner, buffer, sizeof buffer, kStart, 1, SKD3083SM_CheckFrame, nullptr);
        for (size_t at = 0; at < size;) {
            at += DRV_ScanFeed(&scanner, data + at, size - at);
            SKD3083SM_TakeFrames(&scanner, frames);
            if (scanner.len >= 8) __builtin_trap();  // a held tail is always an unfinished frame
        }
        if (frames.size() > size / 8) __builtin_trap();
    }
    SmTiming timing;
    std::vector<SmEvent> events;
    for (double arrival : {1000.0, 1040.0}) {
        DataBlock block{};
        if (frames.empty() || DEV_NewDataBlock(static_cast<uint32_t>(frames.size()), &block) != 0) break;
        double frequency = 0;
        SKD3083SM_TimeBatch(timing, frames, arrival, 7.0, &block, events, &frequency);
        for (uint32_t i = 0; i < block.count; ++i) {
            if (block.times[i] > arrival + 100 || (i && block.times[i] < block.times[i - 1])) __builtin_trap();
            if (block.values[i] != 0 && block.values[i] != 7.0) __builtin_trap();
        }
        if (frequency != frequency || frequency < 0) __builtin_trap();
        DEV_FreeDataBlock(&block);
    }

    // The same bytes as a "#"-line reply to reads and writes of each shape.
    for (const char* command : {"#FLr\n", "#MRwT\n", "#STr\n", "#DNr\n", "#", "#F"}) {
        const char* rest = nullptr;
        const int h = HSH_Classify(reply.get(), command, &rest);
        if (h < 0 || h > 2) __builtin_trap();
        if (h == 0 && (rest < reply.get() || rest > reply.get() + size)) __builtin_trap();
        for (HashKind kind : {HASHK_DECIMAL, HASHK_HEX, HASHK_STATE}) {
            double number = 0;
            const int r = HSH_Parse(reply.get(), command, kind, 0.01, &number);
            if (r < 0 || r > 2 || (r == 0 && h != 0)) __builtin_trap();
            if (r == 0 && number != number) __builtin_trap();
        }
    }

    constexpr size_t kGuard = 8;
    wchar_t list[DEV_ID_LEN + kGuard];
    for (wchar_t& w : list) w = L'#';
    if (DOL_BuildIdList(reply.get(), "$ZELM", L"ZELM", list, DEV_ID_LEN)) {
        if (list[DEV_ID_LEN - 1] != 0 || list[DEV_ID_LEN - 2] != 0) __builtin_trap();
        // Four fields at most, each terminated inside the list.
        size_t at = 0;
        for (int field = 0; field < 4 && at < DEV_ID_LEN && list[at]; ++field) at += std::wcslen(list + at) + 1;
        if (at > DEV_ID_LEN) __builtin_trap();
    } else if (list[0] != 0 || list[1] != 0) {
        __builtin_trap();
    }
    for (size_t i = 0; i < kGuard; ++i)
        if (list[DEV_ID_LEN + i] != L'#') __builtin_trap();
    return 0;
}
