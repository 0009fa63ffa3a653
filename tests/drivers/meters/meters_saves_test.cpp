// The meters' scan export is written whole: never half a file on a full
// disk, never through a link at the target.
#include <gtest/gtest.h>

#include "drivers/meters/rf10axl.h"
#include "support/test_support.h"

namespace {

TEST(MetersSaves, ScanExportIsWrittenWhole) {
    static const double wavelengths[] = {250, 251}, values[] = {1.5, 2.25};
    RF10AXLScanInfo info{};
    info.from = 250;
    info.to = 251;
    info.count = 2;
    vtest::ExpectWholeFileWriter("RF10AXL_ExportScan",
                                 [&](const wchar_t* p) { return RF10AXL_ExportScan(p, 2, wavelengths, values, &info); });
    vtest::ExpectWholeFileWriter("RF10AXL_ExportScan without parameters",
                                 [&](const wchar_t* p) { return RF10AXL_ExportScan(p, 2, wavelengths, values, nullptr); });
}

}  // namespace
