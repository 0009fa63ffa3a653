// The FIFO test device's settings page and on-line panel under offscreen
// Qt: the sixteen rates on the page, and a panel that shows the rate and
// value of the enabled signals only.
#include <gtest/gtest.h>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/ui/settings_pages.h"
#include "drivers/frame_b/nvfifo.h"

// Before the window layer, whose Qt headers make "signals" a keyword.
static void EnableSignal(DeviceContext* dev, int n) { dev->signals[n].disabled = 0; }

// Last: it brings Qt.
#include "drivers/frame_b/ui/gen2_pages.h"

namespace {

using FifoPages = gen2ui::PagesTest<NVFIFO_Create>;

}  // namespace

TEST_F(FifoPages, TheSixteenRatesOnThePage) {
    HWND page = Open(NVFIFO_ParamPageProc, 420, 250);
    for (int n = 0; n < NVFIFO_CHANNELS; ++n) EXPECT_NE(GetDlgItem(page, NVFIFO_RATE0 + n), nullptr) << n;
    EXPECT_EQ(SendMessageW(page, DUIM_SETUPLEVEL, 0, 0), 1);
    EXPECT_TRUE(vtest::MatchesReference(W(page)->grab().toImage(), "nvfifo_page"));
    HWND startStop = Open(NVFIFO_StartStopPageProc, 420, 100);
    EXPECT_NE(GetDlgItem(startStop, 4000), nullptr);
    EXPECT_NE(GetDlgItem(startStop, 4025), nullptr);
}

TEST_F(FifoPages, ThePanelShowsTheEnabledSignals) {
    HWND panel = Open(NVFIFO_PanelProc, 400, 200);
    EXPECT_NE(GetDlgItem(panel, NVFIFO_SIGNAL0 + 1), nullptr);
    EXPECT_EQ(GetDlgItem(panel, NVFIFO_SIGNAL0 + 2), nullptr);
    EXPECT_EQ(GetDlgItem(panel, NVFIFO_RATE0 + 2), nullptr);
    EXPECT_TRUE(vtest::MatchesReference(W(panel)->grab().toImage(), "nvfifo_panel"));
    DestroyWindow(panel);
    // Signal C enabled: its rate and value the next time the panel opens.
    EnableSignal(dev.get(), 2);
    panel = Open(NVFIFO_PanelProc, 400, 200);
    EXPECT_NE(GetDlgItem(panel, NVFIFO_SIGNAL0 + 2), nullptr);
    EXPECT_NE(GetDlgItem(panel, NVFIFO_RATE0 + 2), nullptr);
}
