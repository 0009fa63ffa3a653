// The RI detectors' scan text is written whole: never half a file on a full
// disk, never through a link at the target.
#include <gtest/gtest.h>

#include "drivers/ri/ri.h"
#include "support/test_support.h"

namespace {

TEST(RiSaves, ScanTextIsWrittenWhole) {
    static const double x[] = {0, 1}, y[] = {3.5, -4};
    const double scale = 2, offset = 1;
    vtest::ExpectWholeFileWriter("DUNOKRI_ExportScanText",
                                 [&](const wchar_t* p) { return DUNOKRI_ExportScanText(p, 2, x, y, &scale, &offset); });
}

}  // namespace
