// The main view's refresh, the information text and the sound events (see
// view_refresh.h).
#include "app/view_refresh.h"

#include <cwchar>
#include <string>

#include "app/acq_view.h"
#include "app/app_globals.h"
#include "app/command_states.h"
#include "app/graph_commands.h"
#include "app/main_layout.h"
#include "app/run_control.h"
#include "datawin/plot_helpers.h"
#include "datawin/plots_selection.h"
#include "foundation/beep.h"
#include "foundation/translate.h"
#include "model/method.h"
#include "model/sequence.h"
#include "model/sequence_runner.h"
#include "platform/core/plt_printf.h"
#include "platform/core/sound.h"
#include "runtime/settings.h"
#include "runtime/units.h"
#include "vistrel_dll/src/vistrel.h"

namespace {

const wchar_t* OrNa(const wchar_t* text) { return text && *text ? text : L"n/a"; }

// The result is built in a local buffer and returned as a new string, so a caller may pass its
// text's own c_str() as an argument and assign the result back to that text. The buffer has room
// for 1023 characters and the terminator.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buffer[1024];
    va_list args;
    va_start(args, format);
    PLT_vswprintf(buffer, 1024, format, args);
    va_end(args);
    return buffer;
}

}  // namespace

int APP_RefreshMainView(HWND mainWindow, MethodRecord* method) {
    if (!method) return 0;
    // Read once, so that the two choices below follow the same state even if the method's state
    // changes in between.
    const uint16_t s = method->state;
    // The state decides how much is redone: offline builds the whole view, ready and paused
    // rebuild the set operations only, and the remaining states reload just the background plot.
    if (s == MSTATE_OFFLINE)
        ACQ_Build(&g_acqView, &g_settings, method);
    else if (s == MSTATE_READY || s == MSTATE_PAUSED)
        ACQ_RebuildSetOperations(&g_acqView, &g_settings, method);
    else
        ACQ_ReloadBackgroundPlot(&g_acqView, &g_settings, method, 1);
    // The graph and the panel are redone only in the states whose branch above built or rebuilt
    // curves. They read g_acqView, so this must come after it.
    if (s == MSTATE_OFFLINE || s == MSTATE_READY || s == MSTATE_PAUSED) {
        APP_ShowSignalPlots(mainWindow);
        APP_FollowAxes(mainWindow, g_zoomHistory.position);
        APP_FillSignalPanel(GetDlgItem(mainWindow, IDC_SIGNALPANEL));
    }
    APP_ShowInfo(GetDlgItem(mainWindow, IDC_INFOTEXT), method, &g_sequence, 0);
    APP_UpdatePanelButtons(mainWindow, method);
    if (g_hMainMenu) APP_UpdateMainMenu(g_hMainMenu, method);
    // A client rectangle starts at 0,0, so right and bottom are the width and height that the
    // layout needs.
    RECT r{};
    GetClientRect(mainWindow, &r);
    APP_LayoutChildren(mainWindow, r.right, r.bottom, g_settings.BoxesFontMode);
    return 1;
}

int APP_ShowSignalPlots(HWND mainWindow) {
    HWND graph = GetDlgItem(mainWindow, IDC_GRAPH);
    if (!graph) return 0;
    // Set-operation curves count too: a y axis shared with a flow curve has
    // no one quantity to name.
    wchar_t quantity[CH_QUANTITY_LEN + 1] = {}, unit[CH_UNIT_LEN + 1] = {};
    // Also fills quantity and unit, which the bar's label below takes over.
    PSEL_ShowSignalPlots(graph, g_acqView.plotCount, g_acqView.plots, 0, quantity, unit);
    // A method without signals leaves the bar's placeholder.
    if (g_acqView.plotCount)
        APP_SetYAxisLabel(APP_GetBarItem(mainWindow, IDC_CONTROLBAR), quantity, unit);
    return 1;
}

int APP_FillSignalPanel(HWND panel) {
    if (!panel) return 0;
    // The boxes are set up first, as the colours, tips and values that follow are put on them.
    PSEL_FillSignalBoxes(panel, g_acqView.plotCount, g_acqView.plots, g_settings.BoxesFontMode, g_settings.BoxTitleMode,
                         &g_method.devices);
    PSEL_ApplyPanelColors(panel, &g_settings, GetSysColor(COLOR_BTNFACE), g_stateRatio);
    PSEL_SetSignalBoxTips(panel, g_acqView.plotCount, g_acqView.plots, &g_method.devices);
    InvalidateRect(panel, nullptr, FALSE);
    ACQ_FillValueTexts(&g_acqView, panel);
    return 1;
}

int APP_ShowInfo(HWND edit, MethodRecord* method, SequenceRecord* sequence, int recycleEdit) {
    if (!edit || !method) return 1;
    // One unit index serves all the times in this text, so the recycle and autostop figures agree
    // with the unit name printed after them.
    const int unit = g_settings.Units.index[0];
    const wchar_t* unitName = UNIT_TimeUnitName(unit, 1);
    std::wstring text = Format(L"%s: %s", TR_GetTextW(L"Method name"), OrNa(method->info.name));
    if (recycleEdit > 0)
        text = Format(L"%s, %s: %.3g/%.3g %s", text.c_str(), TR_GetTextW(L"Recycle"),
                      UNIT_MinutesToUnit(unit, method->recycle.RecycleTimeA),
                      UNIT_MinutesToUnit(unit, method->recycle.RecycleTimeB), unitName);
    SeqRunInfo run{};
    // The order of the tests matters: a null sequence is never asked, and the run's fields count
    // only after a successful call that marked them valid. Otherwise sample and description come
    // from the method. The record is declared outside the test because its texts are used further
    // down.
    const bool fromSequence = sequence && SEQ_IsRunning(sequence) && SEQ_GetRunInfo(sequence, &run) == 1 && run.valid;
    const wchar_t* sample = fromSequence ? run.sampleId : method->analysis.SampleID;
    const wchar_t* description = OrNa(fromSequence ? run.description : method->analysis.Description);
    // A description of 60 characters is shown whole; one of 61 is cut to 60 and followed by "...".
    text = Format(L"%s\r\n%s: %s (%.60s%s)", text.c_str(), TR_GetTextW(L"Sample ID"), OrNa(sample), description,
                  std::wcslen(description) > 60 ? L"..." : L"");
    SYSTEMTIME today{};
    GetLocalTime(&today);
    // Day and month are written without leading zeros, so 5 March 2024 appears as 5.3.2024. The
    // analyst's name is cut at 32 characters.
    text = Format(L"%s\r\n%s: %.32s, %d.%d.%04d", text.c_str(), TR_GetTextW(L"Analyst"), OrNa(method->analysis.Analyst),
                  today.wDay, today.wMonth, today.wYear);
    if (method->analysis.AutostopEnable)
        text = Format(L"%s,  %s: %lg %s", text.c_str(), TR_GetTextW(L"Autostop"),
                      UNIT_MinutesToUnit(unit, method->analysis.AutostopTime), unitName);
    if (fromSequence) {
        text = Format(L"%s, %s (%u): %s %u %s %u/%u", text.c_str(), TR_GetTextW(L"Sequence"), run.N + 1,
                      TR_GetTextW(L"vial"), run.V, TR_GetTextW(L"injection"), run.I, run.injectionsPerVial);
    } else {
        text = Format(L"%s, %s: %ld", text.c_str(), TR_GetTextW(L"Analysis"), static_cast<long>(g_analysisCounter));
        // The place in the series, such as (3/10), is added only when files are written
        // automatically outside a sequence.
        if (method->analysis.AutoFile)
            text = Format(L"%s (%ld/%ld)", text.c_str(), static_cast<long>(g_seriesRunCount),
                          static_cast<long>(method->analysis.MaxRuns));
    }
    SetWindowTextW(edit, text.c_str());
    return 1;
}

int APP_PlaySoundEvent(ProgramSettings* settings, int event) {
    if (!settings || !settings->Enable) return 0;
    struct Tone {
        DWORD frequency, duration;
    };
    // Indexed by event, 0 to 7. The zero entries of 4 and 5 are never played, because those events
    // leave through a thread before the table is read.
    static const Tone kTones[] = {{1000, 10}, {2000, 20}, {2000, 10}, {1000, 5}, {0, 0},
                                  {0, 0},     {2222, 333}, {1000, 300}};
    // Events 0 to 7 use the sound path of the same index and event 10 uses path 8. Others, 8 and 9
    // included, stay at -1 and play nothing.
    int path = -1;
    if (event >= 0 && event <= 7)
        path = event;
    else if (event == 10)
        path = 8;
    if (path < 0) return 0;
    if (settings->External) return sndPlaySoundW(settings->SoundPath[path], SND_ASYNC) ? 1 : 0;
    // Must come before the table is read, which has no entry 10.
    if (event == 10) return BEEP_PlayAsync(5000, 10);
    if (event == 4 || event == 5) {
        // The pattern runs on a thread of its own so that the caller does not wait for it. Closing
        // the handle only gives up the reference; the thread plays on to its end.
        HANDLE thread = CreateThread(nullptr, 0, event == 4 ? BEEP_TripleAlarm : BEEP_RisingTriple, nullptr, 0, nullptr);
        if (!thread) return 0;
        CloseHandle(thread);
        return 1;
    }
    return BEEP_PlayAsync(kTones[event].frequency, kTones[event].duration);
}
