// The spectrum as a text file, for the VRELM DAD spectrum window and the
// scan windows of the maker's filter detectors (the graph's menu and
// metafile are in ui/vrelm_dad_scan_menu.cpp).
#include <cstdio>
#include <cstdint>

#include "drivers/ccd/vrelm_dad.h"
#include "foundation/numbers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

// whole-file test: drivers/ccd/ccd_saves_test.cpp CcdSaves.ScanExportsAreWrittenWhole
int VRELMDAD_ExportScanText(const wchar_t* path, uint32_t count, const double* x, const double* y,
                            const uint8_t* flags, int intensity) {
    if (!path) return ERROR_FILE_NOT_FOUND;
    return UTL_SaveWholeFile(path, true, [&](FILE* f) {
        // The file is read by other programs: its numbers always with a point.
        CNumericLocaleScope numbers;
        PLT_fprintf(f, "Wavelength [nm]\t%s\terror\n", (intensity & 1) ? "Intensity [%]" : "Absorbance [mV]");
        for (uint32_t i = 0; x && y && i < count; ++i)
            PLT_fprintf(f, "%.0f\t%.12lf\t%u\n", x[i], y[i], flags ? unsigned(flags[i]) : 0u);
        return true;
    });
}
