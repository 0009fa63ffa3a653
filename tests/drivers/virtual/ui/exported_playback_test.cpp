// A chromatogram exported by the data window's "Two-columns text file"
// export and played back by the test device: the points it delivers are
// the recorded curve at their run times.
#include <gtest/gtest.h>

#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/signals.h"
#include "drivers/virtual/test_device.h"
#include "services/export_fixture.h"
#include "services/text_export.h"
#include "support/test_support.h"

namespace {

double g_now = 0;
double FakeNow() { return g_now; }

TEST(ExportedPlayback, TwoColumnExportPlaysBackAgainstTheRunClock) {
    vtest::TempDir tmp;
    exptest::Record r;
    r.md.exportSel.plots = CH_EXPORT_SELECTED;
    r.Plot(L"UV 254", L"mAU", {0, 0.5, 1, 2}, {0, 10, 20, 40});
    const std::string path = tmp.file("run.txt");
    ASSERT_EQ(EXP_WriteTwoColumnText(exptest::W(path).c_str(), &r.md, 1, 0, L'\t'), 0);

    DeviceContext* dev = DEV_Create(TSTD_Create);
    ASSERT_NE(dev, nullptr);
    const std::wstring wpath = exptest::W(path);
    ParamValue v{};
    v.blob.len = static_cast<uint32_t>((wpath.size() + 1) * sizeof(wchar_t));
    v.blob.data = const_cast<wchar_t*>(wpath.c_str());
    ASSERT_EQ(DEV_SetParamValue(dev, TSTD_PATH, &v), 0);
    ASSERT_NE(DEV_AttachDataQueue(&dev->params[TSTD_SIGNAL]), nullptr);
    g_now = 2000000;
    TSTD_SetClock(FakeNow);
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    // The heading line reads as a point (0, 0) before the data.
    ASSERT_EQ(TSTD_GetState(dev)->file.count, 5u);

    dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    TSTD_ClockStart(dev, g_now);
    const double start = g_now;
    g_now = start + 45000;  // run minute 0.75
    dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    EXPECT_NEAR(dev->params[TSTD_SIGNAL].val.d, 15, 1e-9);
    g_now = start + 90000;  // minute 1.5
    dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    EXPECT_NEAR(dev->params[TSTD_SIGNAL].val.d, 30, 1e-9);
    g_now = start + 600000;  // past the end
    dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    EXPECT_NEAR(dev->params[TSTD_SIGNAL].val.d, 40, 1e-9);
    // Every point of the queue lies on the recorded curve.
    DataBlock b{};
    size_t points = 0;
    while (DEV_PopDataBlock(dev->params[TSTD_SIGNAL].queue, &b)) {
        for (uint32_t k = 0; k < b.count; ++k) {
            const double minute = std::max(0.0, (b.times[k] - start) / 60000.0);
            const double want = minute >= 2 ? 40 : 20 * minute;
            EXPECT_NEAR(b.values[k], want, 1e-6) << "at minute " << minute;
            ++points;
        }
        DEV_FreeDataBlock(&b);
    }
    EXPECT_EQ(points, 6001u);
    TSTD_SetClock(nullptr);
    dev->ops.OpDeinit(dev, nullptr);
    DEV_DetachDataQueue(&dev->params[TSTD_SIGNAL]);
    DEV_Free(dev);
}

}  // namespace
