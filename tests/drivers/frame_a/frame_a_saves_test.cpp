// The frame A detectors' scan texts are written whole: never half a file on
// a full disk, never through a link at the target.
#include <gtest/gtest.h>

#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvda7000.h"
#include "support/test_support.h"

namespace {

TEST(FrameASaves, ScanTextsAreWrittenWhole) {
    static const double x[] = {1, 2, 3}, y[] = {10.5, 11, -2};
    vtest::ExpectWholeFileWriter("NVDA_SaveScanText", [](const wchar_t* p) { return NVDA_SaveScanText(p, 3, x, y); });
    vtest::ExpectWholeFileWriter("ADET_ExportScan", [](const wchar_t* p) { return ADET_ExportScan(p, 3, y); });
}

}  // namespace
