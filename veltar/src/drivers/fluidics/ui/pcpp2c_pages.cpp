// The PCPP2C's settings pages and on-line panel. The four inlet shares hang
// together (W and S all or nothing, A and B the rest), so an edited share
// sets the other three on the page, and on the panel becomes the one write
// the pump understands (the wash line, the sample line or A of the
// gradient); four buttons choose an inlet at once.
#include "drivers/fluidics/pcpp2c.h"

#if VELTAR_DRIVER_PAGES

#include "devices/device_params.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/fluidics/ui/pump_pages.h"
#include "foundation/translate.h"
#include "foundation/ui/valid_edit.h"

namespace {

using namespace pcpp2c;

constexpr int kPollCycle = 10;
// Shown again once the edit that was left has let the focus go.
constexpr UINT kShowShares = WM_USER + 60;

bool IsShare(int id) { return id >= CONC_W && id <= CONC_B; }

double EditValue(HWND window, int record) { return UTL_GetValidatedDouble(GetDlgItem(window, record)); }

// The page's own copy of the four shares, worked out from the edit left.
double s_shares[4];

void WorkOut(HWND page, int id) {
    const double v = EditValue(page, id);
    auto set = [](double w, double s, double a) {
        s_shares[0] = w;
        s_shares[1] = s;
        s_shares[2] = a;
        s_shares[3] = 100 - w - s - a;
    };
    if (id == CONC_W && v > 0) set(100, 0, 0);
    else if (id == CONC_S && v > 0) set(0, 100, 0);
    else if (id == CONC_B) set(0, 0, 100 - v);
    else set(0, 0, id == CONC_A ? v : EditValue(page, CONC_A));
}

bool PageEditLeft(HWND page, DeviceContext*, int id) {
    if (!IsShare(id)) return false;
    WorkOut(page, id);
    PostMessageW(page, kShowShares, 0, 0);
    return true;
}

bool PageMessage(HWND page, DeviceContext*, UINT message, WPARAM, LPARAM) {
    if (message != kShowShares) return false;
    for (int i = 0; i < 4; ++i) UTL_SetValidatedDouble(GetDlgItem(page, CONC_W + i), s_shares[i]);
    return true;
}

const int kWritable[] = {SET_FLOW, HIGH_LIMIT, CONC_W, CONC_S, CONC_A, CONC_B};
const PumpPages kPages = {kWritable, 6, {I_PUMP, DUC_CHECK, L"Pump on"}, {D_PUMP, DUC_CHECK, L"Pump off"},
                          PageEditLeft, PageMessage};

constexpr uint32_t R = DUI_PANEL_RIGHT;
const PumpPanelGroup kGroups[] = {
    {L"Adjustable parameters", 0, 7}, {L"Status parameters", 0 | R, 1}, {L"Measure parameters", 3 | R, 1}};
const PumpPanelControl kControls[] = {{PUMP, 0},   {SET_FLOW, 1}, {HIGH_LIMIT, 2}, {CONC_W, 3}, {CONC_S, 4},
                                      {CONC_A, 5}, {CONC_B, 6},   {STATUS, 0 | R}, {PRESSURE, 3 | R}};

// The inlet buttons beside the share rows: the share each writes and its value.
struct InletButton {
    int id;
    const wchar_t* text;
    int share;
    double value;
};
const InletButton kButtons[] = {{5000, L"W", CONC_W, 100}, {5001, L"S", CONC_S, 100}, {5002, L"B", CONC_A, 100},
                                {5003, L"C", CONC_A, 0}};

void Build(HWND panel, DeviceContext*) {
    for (int i = 0; i < 4; ++i)
        FLU_PanelButton(panel, kButtons[i].id, kButtons[i].text, 258, (CONC_W - 1 + i) * 22 + 24, 30, 20);
}

// A share written, then all four read back (one reply carries them all).
void WriteShare(HWND panel, DeviceContext* dev, int share, double value) {
    ParamValue v{};
    v.d = value;
    FLU_PanelWrite(panel, dev, share, v);
    FLU_PanelRead(panel, dev, CONC_W);
}

void ShareLeft(HWND panel, DeviceContext* dev, int id) {
    ParamValue edited{};
    if (!DUI_ReadEditedValue(GetDlgItem(panel, id), &dev->params[id], &edited)) return;
    const double v = edited.d;
    if ((id == CONC_W || id == CONC_S) && v > 0) WriteShare(panel, dev, id, 100);
    else if (id == CONC_B) WriteShare(panel, dev, CONC_A, 100 - v);
    else WriteShare(panel, dev, CONC_A, id == CONC_A ? v : EditValue(panel, CONC_A));
}

void Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    if (!IsWindowVisible(panel)) return;
    const int record = dev->panelTicks % kPollCycle;
    if (timer == 1) FLU_PanelRead(panel, dev, record);
    else FLU_PanelRefresh(panel, dev, record);
    ++dev->panelTicks;
}

bool Handle(HWND panel, DeviceContext* dev, UINT message, WPARAM wParam, LPARAM lParam, INT_PTR* result) {
    if (message == WM_COMMAND) {
        const int id = LOWORD(wParam);
        if (HIWORD(wParam) == EN_KILLFOCUS && IsShare(id)) {
            ShareLeft(panel, dev, id);
        } else if (HIWORD(wParam) == BN_CLICKED && id >= kButtons[0].id && id <= kButtons[3].id) {
            const InletButton& b = kButtons[id - kButtons[0].id];
            WriteShare(panel, dev, b.share, b.value);
        } else {
            return false;
        }
        *result = TRUE;
        return true;
    }
    if (message != DUIM_UPDATECONTROL) return false;
    const int record = static_cast<int>(wParam);
    const uint32_t status = static_cast<uint32_t>(lParam);
    if (IsShare(record)) {
        for (int i = CONC_W; i <= CONC_B; ++i) DUI_UpdatePanelControl(panel, i, dev, status);
    } else if (record == STATUS) {
        const uint32_t v = dev->params[STATUS].val.u;
        FLU_ShowText(GetDlgItem(panel, STATUS), status,
                     v == 0 ? TR_TranslateDevText(L"No error") : v == 1 ? TR_TranslateDevText(L"High press. limit")
                                                                     : L"");
    } else {
        return false;
    }
    *result = TRUE;
    return true;
}

const PumpPanel kPanel = {kGroups, 3, kControls, 9, 9, Build, Tick, Handle};

}  // namespace

FLU_PUMP_PROCEDURES(PCPP2C, kPages, kPanel)

#endif
