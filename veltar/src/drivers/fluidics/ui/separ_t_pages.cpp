// The SEPAR-T's and SEPAR-T2's settings pages and on-line panel. The panel
// names the unit's state from its channels, or its overpressure; on the
// SEPAR-T the two limit edits hold their sum to 55 bar as the user leaves
// them, on the page and on the panel alike.
#include "drivers/fluidics/separ_t.h"

#if VELTAR_DRIVER_PAGES

#include <initializer_list>

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/ui/pump_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/subclass.h"
#include "foundation/ui/valid_edit.h"
#include "platform/core/plt_printf.h"
#include "platform/gui/wingdi.h"

namespace {

using namespace separ_t;

constexpr int kStatusReadout = 60;
constexpr int kPollCycle = 9;
constexpr int kSignals = 3;

// The two limit edits brought within their bound: the high limit gives way.
// True when it was lowered.
bool BoundLimits(HWND window) {
    HWND high = GetDlgItem(window, HIGH_LIMIT);
    const double piston = UTL_GetValidatedDouble(GetDlgItem(window, PISTON_LIMIT));
    if (UTL_GetValidatedDouble(high) + piston <= kLimitSum) return false;
    UTL_SetValidatedDouble(high, kLimitSum - piston);
    return true;
}

bool IsLimit(int id) { return id == HIGH_LIMIT || id == PISTON_LIMIT; }

bool PageEditLeft(HWND page, DeviceContext* dev, int id) {
    if (!IsLimit(id) || !SEPAR_T_BoundsLimits(dev)) return false;
    BoundLimits(page);
    return true;
}

const int kWritable[] = {MF_FLOW, SAMPLE_FLOW, PF_FLOW, HIGH_LIMIT, PISTON_LIMIT};
const PumpPages kPages = {kWritable, 5, {INITIAL_STATE, 0, nullptr}, {FINAL_STATE, 0, nullptr}, PageEditLeft,
                          nullptr};

constexpr uint32_t R = DUI_PANEL_RIGHT;
const PumpPanelGroup kGroups[] = {{L"Mobile phase controls", 0, 2},
                                  {L"Sample controls", 4, 2},
                                  {L"Pressure controls", 8 | DUI_PANEL_FULL, 2},
                                  {L"Status parameters", 0 | R, 6}};
const PumpPanelControl kControls[] = {{MF_FLOW, 0},           {MF_STATE, 1},         {SAMPLE_FLOW, 4},
                                      {SAMPLE_STATE, 5},      {PF_FLOW, 8},          {PF_STATE, 9},
                                      {HIGH_LIMIT, 8 | R},    {PISTON_LIMIT, 9 | R}, {TEMPERATURE, 1 | R},
                                      {MF_PRESSURE, 3 | R},   {PISTON_PRESSURE, 4 | R}};

// The unit's state has no record of its own: a read-only readout in the
// status group's first row, the way the records' readouts sit.
void Build(HWND panel, DeviceContext*) {
    const int x = 318, y = 24;
    HWND label = CreateWindowExW(0, L"Static", TR_TranslateDevText(L"Status"), WS_CHILD | WS_VISIBLE | SS_LEFT, x,
                                 y + 3, 120, 20, panel,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusReadout + DUI_LABEL_ID)),
                                 nullptr, nullptr);
    HWND edit = CreateWindowExW(0, L"Edit", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL,
                                x + 121, y, 88, 21, panel,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusReadout)), nullptr, nullptr);
    for (HWND c : {label, edit})
        if (c) SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    UTL_SetReadOnlyEdit(edit);
}

void Tick(HWND panel, DeviceContext* dev, WPARAM) {
    const int n = dev->panelTicks;
    FLU_PanelRead(panel, dev, n % kPollCycle);
    // A signal the measurement timer reads is only shown; the others are
    // read in turn, one every third tick.
    for (int k = 0; k < kSignals; ++k) {
        if (FLU_SignalMeasured(dev, k)) FLU_PanelRefresh(panel, dev, MF_PRESSURE + k);
        else if (n % kSignals == k) FLU_PanelRead(panel, dev, MF_PRESSURE + k);
    }
    dev->panelTicks = n + 1;
}

const wchar_t* StateText(const DeviceContext* dev) {
    if (dev->params[SAMPLE_STATE].val.u) return L"Sampling";
    if (dev->params[MF_STATE].val.u) return L"Running";
    return L"Idle";
}

void ShowPressure(HWND panel, DeviceContext* dev, int record, uint32_t status) {
    HWND state = GetDlgItem(panel, kStatusReadout);
    if (status == 1) {
        FLU_ShowText(GetDlgItem(panel, record), status, L"OVER");
        FLU_ShowText(state, 0, TR_TranslateDevText(L"Overpressure"));
        return;
    }
    wchar_t text[32];
    PLT_swprintf(text, 32, L"%.0f", dev->params[record].val.d);
    FLU_ShowText(GetDlgItem(panel, record), status, text);
    FLU_ShowText(state, 0, TR_TranslateDevText(StateText(dev)));
}

// The limits written as the user leaves one of their edits: the high limit
// when its edit was left or had to give way, the piston's when its own was.
void LimitLeft(HWND panel, DeviceContext* dev, int id) {
    const bool lowered = BoundLimits(panel);
    ParamValue v{};
    if (id == HIGH_LIMIT || lowered) {
        v.d = UTL_GetValidatedDouble(GetDlgItem(panel, HIGH_LIMIT));
        FLU_PanelWrite(panel, dev, HIGH_LIMIT, v);
    }
    if (id == PISTON_LIMIT) {
        v.d = UTL_GetValidatedDouble(GetDlgItem(panel, PISTON_LIMIT));
        FLU_PanelWrite(panel, dev, PISTON_LIMIT, v);
    }
}

bool Handle(HWND panel, DeviceContext* dev, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    if (message == WM_COMMAND && HIWORD(wParam) == EN_KILLFOCUS && IsLimit(LOWORD(wParam)) &&
        SEPAR_T_BoundsLimits(dev)) {
        LimitLeft(panel, dev, LOWORD(wParam));
        *result = TRUE;
        return true;
    }
    if (message == DUIM_UPDATECONTROL && (wParam == MF_PRESSURE || wParam == PISTON_PRESSURE)) {
        ShowPressure(panel, dev, static_cast<int>(wParam), static_cast<uint32_t>(lParam));
        *result = TRUE;
        return true;
    }
    return false;
}

const PumpPanel kPanel = {kGroups, 4, kControls, 11, 12, Build, Tick, Handle};

}  // namespace

FLU_PUMP_PROCEDURES(SEPAR_T, kPages, kPanel)

#endif
