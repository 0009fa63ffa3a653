// Graph and signal-panel helpers shared by the data window and the main window.
#include "datawin/plot_select.h"

#include <cwchar>
#include <cwctype>
#include <string>

#include "foundation/colors.h"
#include "foundation/str_util.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/winuser_gui.h"
#include "runtime/settings.h"
#include "vistrel_dll/src/vistrel.h"
#include "vistrel_dll/src/vistrel_controls.h"

namespace {

// The base font of the graph and panel: 13 px at size class 0, two pixels
// more or less per class; the box titles (element 5) are two pixels smaller.
constexpr int kBaseFont = 13;
constexpr int kTitleElement = 5;

// Limits a size class to -2..4, so a stored value outside that range still gives a usable font:
// the base height stays between 13 - 4 = 9 and 13 + 8 = 21 pixels.
int Clamp(int sizeClass) { return sizeClass < -2 ? -2 : (sizeClass > 4 ? 4 : sizeClass); }

}  // namespace

// Only the two surface colours are mixed with base; border and grid lines take the settings'
// colours unchanged. No redraw is requested here.
int PSEL_ApplyGraphColors(HWND graph, const ProgramSettings* s, COLORREF base, double ratio) {
    if (!graph || !s) return 0;
    auto set = [&](WPARAM id, COLORREF c) { SendMessageW(graph, VSLM_SETPROP, id, static_cast<LPARAM>(c)); };
    set(VSLP_GRAPH_BKCOLOR, UTL_BlendColors(s->GeneralBgColor, base, ratio));
    set(VSLP_GRAPH_AREACOLOR, UTL_BlendColors(s->GeneralAreaColor, base, ratio));
    set(VSLP_GRAPH_BORDERCOLOR, s->GeneralFgColor);
    set(VSLP_GRAPH_XGRIDCOLOR, s->GeneralGridColor);
    set(VSLP_GRAPH_YGRIDCOLOR, s->GeneralGridColor);
    return 1;
}

// Starts from the same background setting as the graph, so passing both calls the same base and
// ratio gives matching backgrounds.
int PSEL_ApplyPanelColors(HWND panel, const ProgramSettings* s, COLORREF base, double ratio) {
    if (!panel || !s) return 0;
    SendMessageW(panel, VSLM_SETPROP, VSLP_RECTS_BKCOLOR,
                 static_cast<LPARAM>(UTL_BlendColors(s->GeneralBgColor, base, ratio)));
    return 1;
}

int PSEL_ApplyGraphVisibility(HWND graph, const ProgramSettings* s) {
    if (!graph || !s) return 0;
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_BORDER, s->BorderVisibility);
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_XGRID, s->XGridVisibility);
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_YGRID, s->YGridVisibility);
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_LEGEND, s->LegendVisibility);
    SendMessageW(graph, VSLM_SETPROP, VSLP_GRAPH_LEGENDPOS, s->LegendPosition);
    return 1;
}

// Size class 1 gives 13 + 2 = 15 pixels, or 13 for the box title; class 9 is treated as 4 and
// gives 21.
int PSEL_GetFontHeight(int sizeClass, int element) {
    const int h = kBaseFont + 2 * Clamp(sizeClass);
    return element == kTitleElement ? h - 2 : h;
}

// The height depends on the size class alone, not on the window: class 0 gives 2 * 13 + 8 = 34
// pixels.
int PSEL_GetBoxHeight(HWND, int sizeClass) {
    // A value line and a unit line with a small margin.
    return 2 * PSEL_GetFontHeight(sizeClass, 0) + 8;
}

int PSEL_FormatQuantityUnit(const wchar_t* quantity, const wchar_t* unit, wchar_t* out, int length) {
    if (!out || length <= 0) return 0;
    std::wstring text;
    // An empty quantity counts as missing, and the caller's unit is then ignored in favour of "1".
    if (!quantity || !*quantity) {
        text = PLT_FormatW(L"%s [%s]", TR_GetTextW(L"Absolute level"), L"1");
    } else {
        std::wstring q = TR_GetTextW(quantity);
        // Capitalised after translation, so the change applies to the displayed word; the test
        // keeps an empty translation from being written to.
        if (!q.empty()) q[0] = static_cast<wchar_t>(std::towupper(q[0]));
        text = PLT_FormatW(L"%s [%s]", q.c_str(), unit ? unit : L"");
    }
    return static_cast<int>(UTL_CopyTextW(out, static_cast<size_t>(length), text));
}

BOOL CALLBACK PSEL_InvalidateChildrenProc(HWND child, LPARAM param) {
    if (param)
        RedrawWindow(child, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
    else
        InvalidateRect(child, nullptr, TRUE);
    // TRUE keeps the enumeration going to the next child.
    return TRUE;
}

int PSEL_ResetPlotScales(HWND graph) {
    if (!graph) return 0;
    const LRESULT count = SendMessageW(graph, VSLM_GRAPH_GETPLOTCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        // A fresh zeroed record for each plot, with the mask naming the scale as the one member
        // filled in.
        GraphPlotInfo info{};
        info.mask = VSLGP_SCALE;
        info.scale = ScaleOffset{1.0, 0.0, 1.0, 0.0};
        SendMessageW(graph, VSLM_GRAPH_SETPLOT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&info));
    }
    // One redraw after the loop covers all plots, instead of one for each change.
    SendMessageW(graph, VSLM_GRAPH_REDRAW, 0, 0);
    return 1;
}
