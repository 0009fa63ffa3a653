/*
 * Sends a scan window's graph its look as property messages, and runs exports that tell the user
 * when a file was not written. The picture save is one such export: it hands DLA_Export a callback
 * that sends the graph an export request and passes on the graph's answer. Nothing is kept here
 * between calls; the graph window holds its properties.
 */
#include "drivers/frame_a/ui/scan_graph.h"

#include <string>

#include "devices/device_messages.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_gui.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

void Set(HWND graph, int id, LPARAM value) { SendMessageW(graph, VSLM_SETPROP, static_cast<WPARAM>(id), value); }

}  // namespace

void DLA_StyleScanGraph(HWND graph, const DLA_ScanGraphStyle& style) {
    Set(graph, VSLP_GRAPH_BORDER, 0);
    Set(graph, VSLP_GRAPH_BKCOLOR, static_cast<LPARAM>(GetSysColor(COLOR_BTNFACE)));
    if (style.noMargin) Set(graph, VSLP_GRAPH_MARGIN, 0);
    Set(graph, VSLP_GRAPH_AREACOLOR, static_cast<LPARAM>(RGB(255, 255, 255)));
    Set(graph, VSLP_GRAPH_TITLEVISIBLE, 0);
    Set(graph, VSLP_GRAPH_LEGEND, style.legend);
    if (style.legendPos >= 0) Set(graph, VSLP_GRAPH_LEGENDPOS, style.legendPos);
    Set(graph, VSLP_GRAPH_XLABEL, reinterpret_cast<LPARAM>(style.xLabel));
    if (style.yLabel) Set(graph, VSLP_GRAPH_YLABEL, reinterpret_cast<LPARAM>(style.yLabel));
    Set(graph, VSLP_GRAPH_XLABELVISIBLE, 1);
    Set(graph, VSLP_GRAPH_YLABELVISIBLE, 1);
    Set(graph, VSLP_GRAPH_XGRID, style.xGrid);
    Set(graph, VSLP_GRAPH_YGRID, style.yGrid);
    Set(graph, VSLP_GRAPH_ZOOMFRAME, 1);
    Set(graph, VSLP_GRAPH_ZOOMMARGINS, 0x500000);
    // Only ever switches the text on: a style with cursorText false leaves the graph as it is, so
    // restyling does not undo an earlier 1.
    if (style.cursorText) Set(graph, VSLP_GRAPH_CURSORTEXT, 1);
}

int DLA_SaveScanGraphPicture(HWND owner, HWND graph, const wchar_t* path, int printColours, const wchar_t* source) {
    GraphEmfRequest request{};
    request.mask = 0x2 | 0x8;
    request.fileName = const_cast<wchar_t*>(path);
    request.printColours = printColours;
    // SendMessageW returns once the graph has handled the message, so the request on this stack
    // frame and the path it points to last long enough. A posted message would find them gone.
    return DLA_Export(owner, path, source, [&] {
        return static_cast<int>(SendMessageW(graph, VSLM_GRAPH_EXPORTEMF, reinterpret_cast<WPARAM>(&request), 0));
    });
}

int DLA_Export(HWND owner, const wchar_t* path, const wchar_t* source, const std::function<int()>& write) {
    // What an earlier call left is no reason of this write's.
    SetLastError(0);
    const int result = write();
    if (result == 0) return 0;
    // Taken before the translation calls below, which could replace the thread's last error.
    const DWORD reason = GetLastError();
    const wchar_t* format = TR_GetTextW(L"Error exporting file %s.");
    const wchar_t* caption = TR_GetTextW(L"Error");
    // If write answers 5 and left 32 as last error, the box explains 32; had it left 0, the box
    // would explain 5.
    const std::wstring text = TR_WithSystemReason(
        PLT_FormatW(format ? format : L"Error exporting file %s.", path ? path : L"").c_str(),
        reason ? reason : static_cast<DWORD>(result));
    DEV_MessageBox(owner, text.c_str(), caption ? caption : L"Error", source, MB_OK | MB_ICONERROR);
    return result;
}
