/*
 * Draws one box per array entry and puts the entry's record control, if it has one, in the same
 * grid cell.
 */
#include "drivers/frame_b/ui/dlb_pages.h"

#include "devices/ui/settings_pages.h"
#include "foundation/translate.h"

void DLB_CreateStartStopGroups(HWND page, DeviceContext* dev, const DLB_StartStopGroup* groups, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        const DLB_StartStopGroup& g = groups[k];
        DUI_CreateGroupBox(page, TR_TranslateDevText(g.caption), g.column, g.row, 1, 1,
                           4000 + 25 * g.column + g.row);
        // Record 0 is a valid index, so the test must let it through.
        if (g.record >= 0)
            DUI_CreateParamControl(page, g.record, dev, 0, nullptr, static_cast<uint32_t>(g.column),
                                   static_cast<uint32_t>(g.row));
    }
}
