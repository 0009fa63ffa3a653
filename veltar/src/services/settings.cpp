/*
 * Fills and frees parts of a settings record and publishes one record through an atomic pointer,
 * which does not own it, so the owner must keep the record alive until the pointer is swapped out
 * and its readers are done.
 */
#include "services/settings.h"

#include <atomic>
#include <cstdlib>

#include "platform/core/win32.h"

namespace {

std::atomic<ProgramSettings*> g_current{nullptr};

// The eight line colours that plots take in turn (COLORREFs of CC0000,
// 0000CC, 00CC00, FF8000, 800080, FF00FF, CCCC00, 00C0CC).
constexpr uint32_t kPalette[8] = {0x0000CC, 0xCC0000, 0x00CC00, 0x0080FF, 0x800080, 0xFF00FF, 0x00CCCC, 0xCCC000};

void FillPlotStyles(PlotStyle* table, int32_t lineStyle) {
    for (int i = 0; i < SET_PLOTSTYLE_COUNT; ++i) {
        const uint32_t colour = kPalette[i % 8];
        PlotStyle& s = table[i];
        s.lineStyle = lineStyle;
        s.lineWidth = 1.0;
        s.lineColor = colour;
        // Entries 8 to 15 repeat the eight colours, told apart by a marker with a white face:
        // entry 9 takes 0xCC0000 like entry 1.
        s.pointStyle = i < 8 ? 0 : 1;
        s.pointBorder = colour;
        s.pointFace = i < 8 ? colour : 0xFFFFFF;
        s.pointSize = 4.0;
    }
}

}  // namespace

int SET_InitPlotStyles(ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    FillPlotStyles(settings->DefPlotStyle, 0);
    FillPlotStyles(settings->DefPlot2Style, 1);
    return 0;
}

int SET_FreeRecord(ProgramSettings* settings) {
    if (!settings) return ERROR_INVALID_HANDLE;
    std::free(settings->AutoDetection);
    // Cleared so that a second call frees null, which does nothing.
    settings->AutoDetection = nullptr;
    std::free(settings->DeviceFilter);
    settings->DeviceFilter = nullptr;
    return 0;
}

ProgramSettings* SET_SetCurrent(ProgramSettings* settings) { return g_current.exchange(settings); }

ProgramSettings* SET_GetCurrent() { return g_current.load(); }

const wchar_t* SET_GetStationName(const ProgramSettings* settings) {
    // Default counts from 1, so 0 (ask at start) has no name.
    if (!settings || settings->Default < 1 || settings->Default > SET_STATION_COUNT) return nullptr;
    return settings->Config[settings->Default - 1].name;
}

const wchar_t* SET_GetStationName() { return SET_GetStationName(g_current.load()); }
