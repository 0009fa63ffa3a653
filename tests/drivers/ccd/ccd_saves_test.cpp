// The CCD families' scan exports are written whole: never half a file on a
// full disk, never through a link at the target.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <locale.h>
#include <string>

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

// The VRELM-CCD export writes '.' decimals by changing its own thread's
// numeric locale only, for the time of the export: a thread with a comma
// locale of its own gets the point too, one that follows the process's
// locale still follows it afterwards (a later change of the user's decimal
// point reaches it), and the process's locale is never switched.
TEST(CcdSaves, VrelmCcdExportKeepsThePointOnItsOwnThread) {
    locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    if (!comma) GTEST_SKIP() << "no German locale to write under";
    const std::string process = std::setlocale(LC_NUMERIC, nullptr);
    vtest::TempDir dir;
    const locale_t had = uselocale(comma);
    const int rc = VRELMCCD_ExportScanText(dir.wfile(L"ccd.txt").c_str(), 3, kX, kY, kFlags, 0);
    uselocale(had);
    freelocale(comma);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("ccd.txt")),
              "Wavelength [nm]\tAbsorbance [mV]\terror\r\n200\t0.500000000000\t0\r\n201\t-1.250000000000\t1\r\n"
              "202\t3.000000000000\t0\r\n");
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), process);

    ASSERT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE);
    EXPECT_EQ(VRELMCCD_ExportScanText(dir.wfile(L"again.txt").c_str(), 3, kX, kY, kFlags, 0), 0);
    EXPECT_EQ(uselocale(static_cast<locale_t>(0)), LC_GLOBAL_LOCALE) << "the thread was left on a locale of its own";

    // The process itself on the user's decimal comma: the export still
    // writes '.', and the thread goes on following the process.
    bool followsProcess = false;
    {
        const vtest::ProcessNumericLocale user("de_DE.UTF-8");
        ASSERT_TRUE(user.ok());
        const double x[1] = {200}, y[1] = {1.5};
        ASSERT_EQ(VRELMCCD_ExportScanText(dir.wfile(L"user.txt").c_str(), 1, x, y, nullptr, 0), 0);
        followsProcess = uselocale(static_cast<locale_t>(nullptr)) == LC_GLOBAL_LOCALE;
    }
    EXPECT_TRUE(followsProcess);
    EXPECT_EQ(vtest::ReadFileBytes(dir.file("user.txt")),
              "Wavelength [nm]\tAbsorbance [mV]\terror\r\n200\t1.500000000000\t0\r\n");
}

}  // namespace
