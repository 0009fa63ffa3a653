// What the VRELM DAD spectrum window owns and the scan windows of the
// maker's filter detectors call too: the graph's context menu, the picture
// as an enhanced metafile and the spectrum as a text file.
#include <cstdio>
#include <cstdint>

#include "drivers/ccd/vrelm_dad.h"
#include "drivers/common/drv_describe.h"
#include "foundation/numbers.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_dlg.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

int VRELMDAD_ShowScanMenu(HWND owner, int x, int y) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    AppendMenuW(menu, MF_STRING, VRELMDAD_CMD_EXPORT_SCAN, DRV_Text(L"Export scan"));
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    // Command 0, which every owner ignores: the menu closes and nothing
    // happens.
    AppendMenuW(menu, MF_STRING, 0, DRV_Text(L"hide menu"));
    const BOOL tracked = TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, owner, nullptr);
    DestroyMenu(menu);
    return tracked == 1 ? 1 : 0;
}

int VRELMDAD_SaveGraphEmf(HWND graph, const wchar_t* path) {
    GraphEmfRequest request{};
    request.mask = 0xB;
    request.fileName = const_cast<wchar_t*>(path);
    request.printColours = 1;
    return int(SendMessageW(graph, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&request), 0));
}

int VRELMDAD_ExportScanText(const wchar_t* path, uint32_t count, const double* x, const double* y,
                            const uint8_t* flags, int intensity) {
    FILE* f = path ? PLT_wfopen(path, L"w") : nullptr;
    if (!f) return 2;
    // The file is read by other programs: its numbers always with a point.
    CNumericLocaleScope numbers;
    PLT_fprintf(f, "Wavelength [nm]\t%s\terror\n", (intensity & 1) ? "Intensity [%]" : "Absorbance [mV]");
    for (uint32_t i = 0; x && y && i < count; ++i)
        PLT_fprintf(f, "%.0f\t%.12lf\t%u\n", x[i], y[i], flags ? unsigned(flags[i]) : 0u);
    std::fclose(f);
    return 0;
}
