// The "#" family's scan export is written whole: never half a file on a full
// disk, never through a link at the target.
#include <gtest/gtest.h>

#include "drivers/hash/dunok.h"
#include "support/test_support.h"

namespace {

TEST(HashSaves, ScanExportIsWrittenWhole) {
    static const double index[] = {0, 1}, values[] = {0.25, 99.5};
    vtest::ExpectWholeFileWriter("DUNOK02_ExportScan",
                                 [](const wchar_t* p) { return DUNOK02_ExportScan(p, 2, index, values); });
}

}  // namespace
