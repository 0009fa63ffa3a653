// The CCD families' scan exports are written whole: never half a file on a
// full disk, never through a link at the target.
#include <gtest/gtest.h>

#include <cstdint>

#include "drivers/ccd/ccd_scan.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/ccd/vrelm_dad.h"
#include "support/test_support.h"

namespace {

const double kX[] = {200, 201, 202};
const double kY[] = {0.5, -1.25, 3};
const uint8_t kFlags[] = {0, 1, 0};

TEST(CcdSaves, ScanExportsAreWrittenWhole) {
    const double scale = 0.5, offset = 190;
    vtest::ExpectWholeFileWriter("MOLA_ExportScan", [](const wchar_t* p) { return MOLA_ExportScan(p, 3, kX, kY, kFlags, 1); });
    vtest::ExpectWholeFileWriter("VRELMDAD_ExportScanText",
                                 [](const wchar_t* p) { return VRELMDAD_ExportScanText(p, 3, kX, kY, kFlags, 0); });
    vtest::ExpectWholeFileWriter("VRELMCCD_ExportScanText",
                                 [](const wchar_t* p) { return VRELMCCD_ExportScanText(p, 3, kX, kY, kFlags, 1); });
    vtest::ExpectWholeFileWriter("CCDT_ExportScan",
                                 [&](const wchar_t* p) { return CCDT_ExportScan(p, 3, kX, kY, &scale, &offset); });
}

}  // namespace
