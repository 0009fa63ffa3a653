// The frame B modules' files are written whole: never half a file on a full
// disk, never through a link at the target.
#include <gtest/gtest.h>

#include <memory>

#include "drivers/frame_b/nvd7000.h"
#include "drivers/frame_b/nvp7000.h"
#include "support/test_support.h"

namespace {

TEST(FrameBSaves, LearnTableAndScanExportAreWrittenWhole) {
    NvpLearnTable table{};
    table.memIndex = 1;
    table.pressure = 1500;
    table.flow = 2500;
    table.length = 3;
    table.points[0] = -3;
    table.points[2] = 7;
    vtest::ExpectWholeFileWriter("NVP_SaveLearnTableFile",
                                 [&](const wchar_t* p) { return NVP_SaveLearnTableFile(p, &table); });

    auto scan = std::make_unique<NvdScanData>();
    scan->kind = 2;
    scan->channels = 1;
    scan->channel[0].count = 2;
    scan->channel[0].wavelength[0] = 190;
    scan->channel[0].wavelength[1] = 191;
    scan->channel[0].value[1] = 12.5;
    vtest::ExpectWholeFileWriter("NVD_ExportScan", [&](const wchar_t* p) { return NVD_ExportScan(p, scan.get()); });
}

}  // namespace
