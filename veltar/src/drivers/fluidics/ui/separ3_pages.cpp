// The SEPAR3's settings pages and on-line panel. The panel only stops heads:
// starting the mobile phase or the sample is the method's (its "On" buttons
// are taken away once the panel is live). The head bits show as the unit's
// state, a pressure over range as "OVER".
#include "drivers/fluidics/separ3.h"

#if VELTAR_DRIVER_PAGES

#include <initializer_list>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/ui/pump_pages.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"

namespace {

using namespace separ3;

constexpr int kPollCycle = 6;

const int kWritable[] = {MF_FLOW, SAMPLE_FLOW, HIGH_LIMIT};
const PumpPages kPages = {kWritable, 3, {INITIAL_STATE, 0, nullptr}, {FINAL_STATE, 0, nullptr}, nullptr, nullptr};

constexpr uint32_t R = DUI_PANEL_RIGHT;
const PumpPanelGroup kGroups[] = {{L"Mobile phase controls", 0, 2},
                                  {L"Sample controls", 4, 2},
                                  {L"Status parameters", 0 | R, 2},
                                  {L"Pressure controls", 4 | R, 2}};
const PumpPanelControl kControls[] = {{MF_FLOW, 0},    {MF_STATE, 1},       {SAMPLE_FLOW, 4}, {SAMPLE_STATE, 5},
                                      {STATUS, 0 | R}, {HIGH_LIMIT, 4 | R}, {PRESSURE, 5 | R}};

// The unit's state by its head bits: A and B the mobile phase, C the sample.
const wchar_t* StateText(uint32_t heads) {
    switch (heads) {
        case 0: return L"Idle";
        case 3: return L"Running";
        case 4: return L"Sampling";
        case 7: return L"----";
        default: return nullptr;
    }
}

void Tick(HWND panel, DeviceContext* dev, WPARAM) {
    FLU_PanelRead(panel, dev, dev->panelTicks % kPollCycle);
    if (FLU_SignalMeasured(dev, 0)) FLU_PanelRefresh(panel, dev, PRESSURE);
    else FLU_PanelRead(panel, dev, PRESSURE);
    FLU_PanelRefresh(panel, dev, STATUS);
    ++dev->panelTicks;
}

bool Handle(HWND panel, DeviceContext* dev, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    if (message == OCM_ENABLE) {
        DUI_PanelProc(panel, message, wParam, lParam, dev);
        for (int record : {MF_STATE, SAMPLE_STATE}) {
            HWND on = GetDlgItem(panel, record + DUI_SECOND_ID);
            EnableWindow(on, FALSE);
            ShowWindow(on, SW_HIDE);
        }
        *result = TRUE;
        return true;
    }
    if (message != DUIM_UPDATECONTROL) return false;
    const int record = static_cast<int>(wParam);
    const uint32_t status = static_cast<uint32_t>(lParam);
    if (record == STATUS) {
        const wchar_t* text = StateText(dev->params[STATUS].val.u);
        if (!text) return false;
        FLU_ShowText(GetDlgItem(panel, STATUS), status, TR_TranslateDevText(text));
    } else if (record == PRESSURE) {
        wchar_t text[32];
        if (status == 1) PLT_swprintf(text, 32, L"OVER");
        else PLT_swprintf(text, 32, L"%.0f", dev->params[PRESSURE].val.d);
        FLU_ShowText(GetDlgItem(panel, PRESSURE), status, text);
    } else {
        return false;
    }
    *result = TRUE;
    return true;
}

const PumpPanel kPanel = {kGroups, 4, kControls, 7, 8, nullptr, Tick, Handle};

}  // namespace

FLU_PUMP_PROCEDURES(SEPAR3, kPages, kPanel)

#endif
