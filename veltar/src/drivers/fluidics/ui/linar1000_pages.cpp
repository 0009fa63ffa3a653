// The LINAR1000's settings pages and on-line panel. The panel's button hands
// the pump to the other control (remote or local) and names the order it
// would give; a run takes the pump into remote control first.
#include "drivers/fluidics/linar1000.h"

#if VELTAR_DRIVER_PAGES

#include <initializer_list>

#include "devices/device_jobs.h"
#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/fluidics/ui/pump_pages.h"
#include "foundation/translate.h"

namespace {

using namespace linar1000;

// The panel and page layouts are held as tables, and three callbacks, Build, Tick and Handle, add
// what is particular to this pump; the closing macro takes kPages and kPanel. Tick moves through
// the records by the tick count, and Handle turns clicks and run starts into posted actions.
// ButtonAction picks both the order a click posts and the label the button shows, so the two agree
// as long as CONTROL has been redrawn since it changed.
constexpr int kControlButton = 5001;
constexpr int kPollCycle = 7;
// These values are also indexes into dev->actions, where Handle finds the button's label, so they
// must match the order of that table.
enum { ACT_REMOTE = 1, ACT_LOCAL = 2 };

const int kWritable[] = {SET_FLOW, HIGH_LIMIT, HYSTERESIS};
const PumpPages kPages = {kWritable, 3, {INITIAL_STATE, 0, nullptr}, {FINAL_STATE, 0, nullptr}, nullptr, nullptr};

constexpr uint32_t R = DUI_PANEL_RIGHT;
// The left group has five rows but controls only in rows 0 to 3; Build puts the button in the
// fifth.
const PumpPanelGroup kGroups[] = {
    {L"Adjustable parameters", 0, 5}, {L"Status parameters", 0 | R, 3}, {L"Measure parameters", 5 | R, 3}};
const PumpPanelControl kControls[] = {{PUMP, 0},    {SET_FLOW, 1},    {HIGH_LIMIT, 2},
                                      {HYSTERESIS, 3}, {STATUS, 0 | R}, {CONTROL, 1 | R},
                                      {VOLUME, 2 | R}, {PRESSURE, 5 | R}, {ACTUAL_FLOW, 6 | R}};

// The order the button gives: remote while the pump is under local control.
int ButtonAction(const DeviceContext* dev) { return dev->params[CONTROL].val.u ? ACT_LOCAL : ACT_REMOTE; }

void Build(HWND panel, DeviceContext*) { FLU_PanelButton(panel, kControlButton, L"", 18, 113, 270, 25); }

void Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    if (!IsWindowVisible(panel)) return;
    // Seven records take turns: tick 9 gives record 2. A hidden panel returns before the count
    // moves, so the cycle resumes where it stopped.
    const int record = dev->panelTicks % kPollCycle;
    if (timer == 1) FLU_PanelRead(panel, dev, record);
    else FLU_PanelRefresh(panel, dev, record);
    for (int signal : {0, 1}) {
        const int r = signal == 0 ? PRESSURE : ACTUAL_FLOW;
        if (FLU_SignalMeasured(dev, signal)) FLU_PanelRefresh(panel, dev, r);
        else FLU_PanelRead(panel, dev, r);
    }
    FLU_PanelRefresh(panel, dev, CONTROL);
    ++dev->panelTicks;
}

bool Handle(HWND panel, DeviceContext* dev, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    switch (message) {
        case WM_COMMAND:
            if (LOWORD(wParam) != kControlButton || HIWORD(wParam) != BN_CLICKED) return false;
            // The order follows the CONTROL value held at the click, with no fresh read: 0 posts
            // ACT_REMOTE, anything else ACT_LOCAL.
            DEV_PostAction(dev, dev->ops.OpAction, ButtonAction(dev), GetParent(panel), OCM_RESULT);
            *result = TRUE;
            return true;
        case OCM_RUNSTARTED:
            // A run's set points reach the pump only under remote control.
            DEV_PostAction(dev, dev->ops.OpAction, ACT_REMOTE, GetParent(panel), OCM_RESULT);
            // False lets the run start go on to the common handling as well.
            return false;
        case DUIM_UPDATECONTROL: {
            if (static_cast<int>(wParam) != CONTROL) return false;
            const wchar_t* text = TR_TranslateDevText(dev->params[CONTROL].val.u ? L"Remote" : L"Local");
            // The index is checked because a device may list fewer actions: ACT_LOCAL needs at
            // least three entries.
            if (FLU_ShowText(GetDlgItem(panel, CONTROL), static_cast<uint32_t>(lParam), text) &&
                ButtonAction(dev) < dev->actionCount)
                SetDlgItemTextW(panel, kControlButton, TR_TranslateDevText(dev->actions[ButtonAction(dev)].label));
            *result = TRUE;
            return true;
        }
        default: return false;
    }
}

const PumpPanel kPanel = {kGroups, 3, kControls, 9, 7, Build, Tick, Handle};

}  // namespace

FLU_PUMP_PROCEDURES(LINAR1000, kPages, kPanel)

#endif
