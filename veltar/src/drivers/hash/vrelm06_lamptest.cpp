// VRELM06LAMPTEST, the maker's internal lamp tester on the VRELM06
// electronics: the detectors' commands, but it measures the lamp itself,
// its intensity and its voltage, each signal by an exchange of its own.
#include <iterator>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/vrelm06.h"
#include "drivers/hash/vrelm06_commands.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/translate.h"
#endif

namespace {

// Sets up a lamp tester's records and connects the device operations to the shared VRL_ commands,
// which find their records through kLayout. Create comes first, because it builds the records that
// the other operations check for and installs the operations themselves. Init then identifies the
// unit, stops its subscribed data and, if i_lamp asks for it, brings the lamp on; Deinit may
// switch it off again by d_lamp. In between, signal and parameter reads pass through the same
// commands and leave their results in the records. The order here is the record order on which
// kParams, kLayout and the pages depend.
enum Param { LAMP = 0, SOUND, STATUS, LIFE, LAMPS, INTENSITY, VOLTAGE, EDAT, I_LAMP, D_LAMP, PARAM_COUNT };

constexpr uint32_t kEmphasis = 0x1;    // the panels' emphasis style (devices/ui)
constexpr uint32_t kPlainField = 2;    // a plain value field
constexpr uint32_t kStatusFlags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD;
constexpr uint32_t kSignalFlags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(2);

// Row i describes the record with Param number i, so an entry must be added or moved in both
// places alike. With i_lamp given as 1 and d_lamp without a value, start-up asks for the lamp and
// stopping leaves it alone, unless the user changes them.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = kEmphasis},
    {.name = L"Sound", .flags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE | DPF_INITREAD, .type = DVT_BOOL,
     .guit = DPK_LIST, .value = 1},
    {.name = L"Status", .flags = kStatusFlags, .type = DVT_UINT, .guit = kPlainField, .style = kEmphasis},
    {.name = L"Life time", .quantity = L"time", .unit = L"h",
     .flags = kStatusFlags | DPF_NOUNITCONV | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"No. of lamps", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT},
    {.name = L"Intensity", .quantity = L"relative", .unit = L"%", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis},
    {.name = L"Lamp voltage", .quantity = L"relative", .unit = L"%", .flags = kSignalFlags, .type = DVT_DOUBLE,
     .style = kEmphasis},
    {.name = L"t_edat", .type = DVT_UINT},
    {.name = L"i_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL, .value = 1},
    {.name = L"d_lamp", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
};
const wchar_t* const kActions[] = {L"Make a beep"};

constexpr DeviceInfo kInfo = {.id = L"VRELM06LAMPTEST",
                              .version = L"2.6",
                              .title = L"VRELM-LAMPTEST",
                              .description = L"VRELM06LAMPTEST - device for TAVO internal usage.",
                              .maker = DOL_MAKER,
                              .typeMask = 0,
                              .flags = 1,
                              .category = L"TAVO_INTERNAL"};
constexpr DRV_Link kLink = {.timeout = 300, .terminator = 10, .serial = {.baud = 38400}};

// Fields not set here keep -1, which tells the commands that there is no such record (drift,
// filter, auto lamp, absorbances, wavelengths, firmware). dual stays false, so "#ITr" is taken as
// one channel.
Vrelm06Layout MakeLayout() {
    Vrelm06Layout l;
    l.lamp = LAMP, l.sound = SOUND, l.status = STATUS, l.life = LIFE, l.lamps = LAMPS;
    l.intA = INTENSITY, l.lampVoltage = VOLTAGE, l.edat = EDAT;
    // The layout's default for the first intensity is 0x10; here it is bit 0x1 of t_edat. It
    // shares that word with the voltage's 0x2, so the two must differ: both over range give 0x3.
    l.intBits[0] = 0x1;
    l.voltageBit = 0x2;
    return l;
}
const Vrelm06Layout kLayout = MakeLayout();

}  // namespace

int VRELM06LAMPTEST_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Success is 1 here, unlike the reads and writes, where it is 0. Only dev is checked, so the call
// doesn't depend on the records being there.
int VRELM06LAMPTEST_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                             wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return HSH_IdentifyBy(dev, "#DTr\n", "DTrVRELM06LAMPTEST", true, model, second, firmware, serial);
}

int VRELM06LAMPTEST_GetSignal(DeviceContext* dev, int mode, uint32_t signal, double* value, double* time,
                              DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Only the low 16 bits choose the signal: 0 and 0x10000 both give the intensity, any other low
    // part the voltage. Only mode 1 asks the unit.
    return (signal & 0xFFFF) == 0 ? VRL_ReadIntensity(dev, kLayout, mode, value, time)
                                  : VRL_ReadLampVoltage(dev, kLayout, mode, value, time);
}

int VRELM06LAMPTEST_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // The outputs are null because the caller wants the records filled, not a copy of them. Mode 1
    // makes each of these cases a real exchange.
    switch (index) {
        case LAMP: return VRL_ReadLamp(dev, kLayout, 1, nullptr, nullptr);
        case SOUND: return VRL_ReadSound(dev, kLayout, 1, nullptr, nullptr);
        case STATUS: return VRL_ReadStatus(dev, kLayout, 1, nullptr, nullptr);
        case LIFE: return VRL_ReadLampLife(dev, kLayout, 1, nullptr, nullptr);
        case INTENSITY: return VRELM06LAMPTEST_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
        case VOLTAGE: return VRELM06LAMPTEST_GetSignal(dev, 1, 1, nullptr, nullptr, nullptr);
        // LAMPS ends up here although it is shown, because the life time's "#LLr" reply fills both
        // records. The t_edat word and the two start/stop switches have no read of their own
        // either.
        default: return 1;
    }
}

int VRELM06LAMPTEST_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev)) return 1;
    // A missing value counts as 0, which means lamp off or sound off. VRL_SetLamp gets no layout
    // and so has no record to fill; LAMP follows the unit through VRL_ReadLamp.
    const uint32_t u = value ? value->u : 0;
    if (index == LAMP) return VRL_SetLamp(dev, u != 0);
    if (index == SOUND) return VRL_WriteSound(dev, kLayout, u);
    return 1;
}

int VRELM06LAMPTEST_Action(DeviceContext* dev, int index) {
    // Index 0 is the one entry of kActions; other indexes answer 0 without sending. A further
    // action needs a text there and a branch here.
    if (!dev || !dev->actions || index != 0) return 0;
    return VRL_Beep(dev, 2);
}

int VRELM06LAMPTEST_Event(DeviceContext* dev, int code, int arg) {
    // The query form only asks whether lamp events are handled, so it answers 1 and sends nothing.
    // It has to be tested before the next line, which would answer 0 to it.
    if (code == (DEVE_LAMPS | DEVE_QUERY)) return 1;
    if (code != DEVE_LAMPS) return 0;
    // The lamp command's result is dropped: the 1 returned says that the event was handled, not
    // that the lamp has switched.
    VRL_SetLamp(dev, arg != 0);
    return 1;
}

int VRELM06LAMPTEST_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (VRELM06LAMPTEST_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    // Both results are dropped, so a refusal doesn't stop the start-up. This comes before the
    // first lamp read.
    VRL_Subscription(dev, "AB", 'u');
    VRL_Subscription(dev, "IT", 'u');
    // Fills the LAMP record that the next test relies on, so a lamp already on is neither switched
    // nor waited for. If the read fails, the start-up ends with 0 and the progress stays at 10.
    if (VRL_ReadLamp(dev, kLayout, 1, nullptr, nullptr) != 0) return 0;
    if (dev->params[I_LAMP].val.u && !dev->params[LAMP].val.u) {
        int write = 0;
        const int lastRead = VRL_LampOnAndWait(dev, kLayout, progress, &write);
        // Tested before lastRead, because nothing is waited for when the switch itself failed. A
        // lamp that answers but is still off after the 15 s gives lastRead 0, and the start-up
        // runs on to "Done".
        if (write) return write;
        // A lamp that stopped answering ends the start-up unfinished.
        if (lastRead) return 0;
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int VRELM06LAMPTEST_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Goes by the last lamp state read, without asking the unit again. With d_lamp set and LAMP at
    // 0, nothing is sent.
    if (dev->params[D_LAMP].val.u && dev->params[LAMP].val.u == 1) {
        DEV_SetProgress(0, DRV_Text(L"Setting lamp off"), progress);
        VRL_SetLamp(dev, false);
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int VRELM06LAMPTEST_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, 0, 0x0000FF, 100, 100, 500);
    // The records and actions are built before the operations are set, so when memory runs out the
    // function returns with none of its operations installed.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActions, static_cast<int>(std::size(kActions)))) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = VRELM06LAMPTEST_Info;
    ops.OpIdentify = VRELM06LAMPTEST_Identify;
    ops.OpInit = VRELM06LAMPTEST_Init;
    ops.OpDeinit = VRELM06LAMPTEST_Deinit;
    ops.OpAction = VRELM06LAMPTEST_Action;
    ops.OpRead = VRELM06LAMPTEST_Read;
    ops.OpWrite = VRELM06LAMPTEST_Write;
    ops.OpEvent = VRELM06LAMPTEST_Event;
    ops.OpGetSignal = VRELM06LAMPTEST_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = VRELM06LAMPTEST_ParamPageProc;
    ops.OpStartStopPage = VRELM06LAMPTEST_StartStopPageProc;
    ops.OpPanel = VRELM06LAMPTEST_PanelProc;
#endif
    return 0;
}

// ---- Pages ---------------------------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {
// File-wide, because a page's device must be found again on later messages, after the call that
// opened the page has returned. Each page procedure has its own slot.
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStop;
}  // namespace

INT_PTR VRELM06LAMPTEST_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_paramPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (dev) {
            if (dev->params) {
                // Controls are made once, at WM_INITDIALOG, and before the shared procedure gets
                // that message, so they already exist when it handles it. Sound is the only
                // setting here; the lamp switches are on the start/stop page.
                DUI_CreateGroupBox(page, TR_TranslateDevText(L"Writable parameters"), 0, 0, 1, 1, 4000);
                DUI_CreateParamControl(page, SOUND, dev, 0, nullptr, 0, 0);
            }
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR VRELM06LAMPTEST_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStop, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Start-up parameters"), 0, 0, 1, 1, 4000);
            // These boxes edit the i_lamp and d_lamp records, which Init and Deinit test. Ticking
            // one sends nothing by itself here; it takes effect at the next start or stop.
            DUI_CreateParamControl(page, I_LAMP, dev, DUC_CHECK, TR_TranslateDevText(L"Set lamp on"), 0, 0);
            DUI_CreateGroupBox(page, TR_TranslateDevText(L"Stop parameters"), 1, 0, 1, 1, 4025);
            DUI_CreateParamControl(page, D_LAMP, dev, DUC_CHECK, TR_TranslateDevText(L"Set lamp off"), 1, 0);
        }
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

#endif
