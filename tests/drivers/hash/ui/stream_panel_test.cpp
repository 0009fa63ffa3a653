// The fault-set box the stream detectors' panels share: the set's bytes
// handed over as a copy of the record with its count and a caption of the
// title and serial number, for either unit's record sizes; nothing while
// the record holds fewer bytes than asked for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/hash/luma20.h"
#include "drivers/hash/stream_texts.h"
#include "drivers/hash/ui/stream_panel.h"
#include "drivers/hash/ui/hash_window_test.h"

namespace {

struct Shown {
    std::vector<uint8_t> bytes;
    std::wstring caption;
    const wchar_t* (*text)(uint32_t) = nullptr;
    const uint8_t* from = nullptr;
    int calls = 0;
};
Shown g_shown;

int Capture(HWND, const uint8_t* bytes, size_t count, const wchar_t* caption, const wchar_t* (*text)(uint32_t)) {
    g_shown.bytes.assign(bytes, bytes + count);
    g_shown.caption = caption;
    g_shown.text = text;
    g_shown.from = bytes;
    ++g_shown.calls;
    return 0;
}

class StreamPanelTest : public hashui::WindowTest {};

TEST_F(StreamPanelTest, FaultSetShownFromACopyWithTheSerialNumber) {
    Start("LUMA20", LUMA20_Create, {}, false);
    const wchar_t id[] = L"LUMA20FIX-2\0" L"3\0" L"136\0" L"2004711\0";
    std::wmemcpy(dev_->id, id, std::size(id));
    ParamRecord& rec = dev_->params[LUMA20_ERRORS];
    ASSERT_GE(rec.val.blob.len, 6u);
    auto* stored = static_cast<uint8_t*>(rec.val.blob.data);
    const uint8_t set[6] = {0x01, 0x00, 0x80, 0x00, 0x00, 0x04};
    std::memcpy(stored, set, sizeof set);
    struct Case {
        size_t bytes;
        int calls;
    } const cases[] = {{6, 1}, {4, 1}, {2, 1}, {rec.val.blob.len + 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        g_shown = {};
        HASH_ShowFaultSet(nullptr, dev_.get(), LUMA20_ERRORS, c.bytes, L"Errors", LUMA20_ErrorText, Capture);
        ASSERT_EQ(g_shown.calls, c.calls);
        if (!c.calls) continue;
        EXPECT_EQ(g_shown.bytes, std::vector<uint8_t>(set, set + c.bytes));
        EXPECT_EQ(g_shown.caption, L"Errors (SN 2004711)");
        EXPECT_EQ(g_shown.text, LUMA20_ErrorText);
        EXPECT_NE(g_shown.from, stored) << "the reader thread may store the set meanwhile";
    }
}

}  // namespace
