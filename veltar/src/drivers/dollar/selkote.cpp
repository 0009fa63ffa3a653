// The SELKOTE detector: the ZELM command set with the filter's wavelength
// read back, and no change of control in its sequences (the unit listens to
// the serial line from power-up, so nothing is taken or given back).
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/zelm.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/hash_pump_windows.h"
#endif

namespace {

// Puts a ZELM-type detector behind the driver's table of operations, leaving most of the protocol
// to the ZELM and DOL helpers and adding one wavelength query. SELKOTE_Create lays out the records
// and fills that table, through which Init, Read, Write, Action and the window procedures are
// reached. Readings and start-up choices meet in dev->params: queries are tied to its records, and
// Init tests them there. On the panel a timer tick posts at most one background read, while the
// start-up page edits the P_I_ and P_D_ records that share the same array.
enum {
    // SELKOTE_Create fills three runs of records: the ZELM rows from 0, this single row at 10 and
    // the start/stop rows from P_I_REMOTE (11) on. The names after it must keep the order of
    // kDollarStartStopRows, and P_COUNT (18) is the size allocated.
    P_WAVELENGTH = 10,
    P_I_REMOTE,
    P_I_LAMP,
    P_I_MABS,
    P_I_AZERO,
    P_I_AZDELAY,
    P_D_LAMP,
    P_D_LOCAL,
    P_COUNT
};
// Sizes both action tables and bounds the index in Action, so a new action needs an entry in each
// table and a higher count here.
constexpr int kActionCount = 4;

// Texts are divided by zero characters. The last explicit \0 and the literal's own terminator
// together make the double zero that ends the list, so a new text must bring its own \0.
const wchar_t kStatusTexts[] = L"Lamp off\0Lamp init\0ABS mode\0TEST mode\0Autozero\0Error condition\0";
const wchar_t kControlTexts[] = L"Keyboard\0RS232\0";
const DRV_ParamRow kWavelength = {.name = L"Wavelength", .quantity = L"length", .unit = L"nm", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_DOUBLE};

// The command table: the ZELM's, and the filter's wavelength.
const char kWavelengthQuery[] = "$?WLFLT\r";
// The position is the action index: it pairs a command with its name in kActionNames and must
// agree with A_AUTOZERO (0) and A_ABS (1), which Init uses to pick commands.
const char* const kActions[kActionCount] = {"$Z\r", "$MA\r", "$MT\r", "$BEEP\r"};
const wchar_t* const kActionNames[kActionCount] = {L"Autozero", L"Set ABS mode", L"Set TEST mode", L"Make a beep"};
enum { A_AUTOZERO, A_ABS };

const DollarDetector kSelkote = ZELM_Detector("$SELKOT", L"SELKOT");

const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }
// Reads the record as an unsigned word in which whatever is not 0 counts as on, so it suits switch
// records and not those holding a double.
bool On(const DeviceContext* dev, int index) { return dev->params[index].val.u != 0; }

// Only "$" and a digit is a wavelength; even a refusal is unexpected here.
int ParseWavelength(DeviceContext*, const char* reply, double* number) {
    // The tests run left to right, so an empty reply stops at the first one and reply[1] is not
    // read behind the terminator. "$254" goes on to the number parser, while "$N" gives 2.
    if (reply[0] != '$' || reply[1] < '0' || reply[1] > '9') return 2;
    double n = 0;
    // The number lands in a local first, so a reply that fails here leaves the caller's value as
    // it was.
    if (DOL_ParseReply(reply, DOLK_NUMBER, 1, &n) != 0) return 2;
    *number = n;
    return 0;
}

// Supplies the query, prefix and model name from kSelkote to the shared identification. Init takes
// 1 as the one good result, and passes four nulls because it needs no texts.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    return DOL_Identify(dev, kSelkote.identQuery, kSelkote.identPrefix, kSelkote.model, model, second, firmware,
                        serial);
}

// Steps depend on each other: identify, read the lamp, light it if asked, set the mode, then
// autozero. A failed identification, lamp command or autozero command is returned as an error,
// whereas a failed lamp query ends the start-up early with 0.
int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    // Must come before the lamp tests below, which look at the ZELM_LAMP record and not at a
    // returned value. On failure nothing has been sent that changes the detector.
    if (DOL_TimedQuery(dev, kSelkote.lamp, 1, nullptr, nullptr)) return 0;
    bool modeSent = false;
    // A lamp that already burns gets neither the command nor the wait.
    if (On(dev, P_I_LAMP) && !On(dev, ZELM_LAMP)) {
        DEV_SetProgress(20, Text(L"Setting lamp on"), progress);
        const int r = DOL_Command(dev, kSelkote.lampOn);
        if (r) return r;
        // A nonzero result means the wait did not end well. ABS mode is still sent, and the
        // start-up goes on only if an autozero is wanted and the lamp record reads on after all.
        if (DOL_WaitLamp(dev, progress, kSelkote.lamp, DOL_LAMP_WAIT_MS, 20, 30)) {
            DOL_Command(dev, kActions[A_ABS]);
            if (!On(dev, P_I_AZERO) || !On(dev, ZELM_LAMP)) return 0;
            // Keeps the common path below from sending the ABS command a second time after the
            // failed wait has sent it.
            modeSent = true;
        }
    }
    if (!modeSent) DOL_Command(dev, kActions[A_ABS]);
    // The lamp record is tested again because the wait above may have changed it: with the lamp
    // off there is no autozero, and the start-up simply ends as done.
    if (On(dev, P_I_AZERO) && On(dev, ZELM_LAMP)) {
        DEV_SetProgress(70, Text(L"Autozero"), progress);
        // The delay held in P_I_AZDELAY has to pass before the command goes out. It is given 70
        // and 30 for the progress bar, which leads up to the 100 set below.
        DOL_AutozeroDelay(dev, progress, P_I_AZDELAY, 70, 30);
        const int r = DOL_Command(dev, kActions[A_AUTOZERO]);
        if (r) return r;
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // The wavelength is the one record ZELM_ReadWith does not get. No value or time is handed back
    // here, so the result is the query's code alone.
    if (index == P_WAVELENGTH) return SELKOTE_QueryWavelength(dev, 1, nullptr, nullptr);
    return ZELM_ReadWith(dev, index, 1);
}

int Write(DeviceContext* dev, int index, const ParamValue* value) { return ZELM_WriteWith(dev, index, value, 1); }

int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    // An index outside 0 to 3 sends nothing and returns 0, the same as a command that went well,
    // so the caller can't tell the two apart. Index 2 sends "$MT\r".
    return index >= 0 && index < kActionCount ? DOL_Command(dev, kActions[index]) : 0;
}

}  // namespace

int SELKOTE_QueryWavelength(DeviceContext* dev, int mode, double* value, double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DOL_TimedQueryParsed(dev, P_WAVELENGTH, kWavelengthQuery, ParseWavelength, mode, value, time);
}

int SELKOTE_Info(DeviceContext*, DeviceInfo* out) {
    static constexpr DeviceInfo kInfo = {.id = L"SELKOTE", .version = L"1.9",
                                         .title = L"UV-VIS Fixed Wavelength Detector",
                                         .description = L"Selkot is a small UV-VIS detector with interference filter.",
                                         .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1};
    return DRV_FillInfo(out, kInfo);
}

int SELKOTE_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, {.timeout = 300});
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 200, 200, 500);
    if (!DRV_AllocParams(dev, P_COUNT)) return ERROR_OUTOFMEMORY;
    // Takes the rows in front of ZELM_I_REMOTE, which leaves out the ZELM's own start/stop part;
    // that part is laid down separately at P_I_REMOTE.
    DRV_InitParams(dev, 0, kZelmParams, ZELM_I_REMOTE);
    // Set after the rows are laid down, so these lists are what the records end up with. The
    // records keep pointers, so the texts must have static life.
    dev->params[ZELM_STATUS].guid = kStatusTexts;
    dev->params[ZELM_CONTROL].guid = kControlTexts;
    DRV_InitParams(dev, P_WAVELENGTH, &kWavelength, 1);
    DRV_InitParams(dev, P_I_REMOTE, kDollarStartStopRows, DOL_START_STOP_KEYS);
    dev->params[P_D_LOCAL].val.u = 0;
    // The two helpers report failure in opposite ways: DRV_AllocParams by a false result,
    // DRV_BuildActions by a nonzero one. Both checks stand before the operations are filled in.
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    dev->ops.OpInfo = SELKOTE_Info;
    dev->ops.OpIdentify = Identify;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpAction = Action;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
    dev->ops.OpAutozero = ZELM_Autozero;
    dev->ops.OpGetSignal = ZELM_GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpPanel = SELKOTE_PanelProc;
    dev->ops.OpParamPage = ZELM_ParamPageProc;
    dev->ops.OpStartStopPage = SELKOTE_StartStopPageProc;
#endif
    return 0;
}

// ---- On-line panel ---------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

constexpr int kPollTicks = 18;

// The record a tick of the 18-tick cycle reads; -1 none. Tick 6 reads the
// control in even cycles and the wavelength in odd ones.
int PolledRecord(int32_t ticks) {
    // Going through unsigned keeps the remainder within 0 to 17 even for a negative count: -1
    // becomes 4294967295, which leaves 3 and so reads nothing.
    const int k = static_cast<int>(static_cast<uint32_t>(ticks) % kPollTicks);
    switch (k) {
        case 0:
        // The status comes up twice in a cycle, at 0 and 8, and is thus fresher than the other
        // records.
        case 8: return ZELM_STATUS;
        case 2: return ZELM_LAMP;
        case 4: return ZELM_ERROR;
        // Tick 6 gives 6 / 18 = 0, even, so the control is read; tick 24 also falls on place 6 but
        // gives 24 / 18 = 1, so the wavelength is. Each of the two is thus read once in 36 ticks.
        case 6: return (static_cast<uint32_t>(ticks) / kPollTicks) % 2 ? static_cast<int>(P_WAVELENGTH) : ZELM_CONTROL;
        case 10: return ZELM_DRIFT;
        case 12: return ZELM_LIFETIME;
        case 14: return ZELM_SAMPLE;
        case 16: return ZELM_REFERENCE;
        default: return -1;
    }
}

}  // namespace

INT_PTR SELKOTE_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = HASH_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            // Ties the device to the window, from which the lookup at the top finds it for later
            // messages.
            dev = HASH_KeepWindowDevice(panel, lParam);
            if (DRV_HasParams(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 3);
                // The control's id is the record's index, which lets DUIM_UPDATECONTROL name both
                // with one number.
                for (int i : {ZELM_LAMP, ZELM_SOUND, ZELM_DRIFT}) DUI_CreatePanelControl(panel, i, dev, i);
                DUI_CreateOperationBox(panel, dev, 5);
                DUI_CreatePanelGroup(panel, 0, Text(L"Status parameters"), 0 | DUI_PANEL_RIGHT, 5);
                const int status[] = {ZELM_STATUS, ZELM_ERROR, ZELM_LIFETIME, P_WAVELENGTH, ZELM_CONTROL};
                for (uint32_t row = 0; row < 5; ++row)
                    DUI_CreatePanelControl(panel, status[row], dev, row | DUI_PANEL_RIGHT);
                DUI_CreatePanelGroup(panel, 0, Text(L"Measure parameters"), 7 | DUI_PANEL_RIGHT, 3);
                // Row 7 shows ZELM_ABS, row 8 the record after it and row 9 the one after that, so
                // this relies on the three lying next to each other.
                for (uint32_t row = 7; row < 10; ++row)
                    DUI_CreatePanelControl(panel, ZELM_ABS + static_cast<int>(row) - 7, dev, row | DUI_PANEL_RIGHT);
            }
            break;
        case WM_TIMER: {
            // Other timers, and ticks without records, leave the switch and go to DUI_PanelProc
            // without being counted.
            if ((wParam != 1 && wParam != 2) || !DRV_HasParams(dev)) break;
            const int32_t n = dev->panelTicks;
            // The measurement timer keeps the absorbance current; the panel shows it.
            if (n % 2 == 0)
                SendMessageW(panel, DUIM_UPDATECONTROL, ZELM_ABS, static_cast<LPARAM>(dev->params[ZELM_ABS].status));
            // Odd ticks give -1 and do nothing but count. The read is posted with the panel as the
            // window to notify, so the tick does not call the read itself.
            const int index = PolledRecord(n);
            if (index >= 0) DEV_PostRead(dev, dev->ops.OpRead, index, panel, DUIM_UPDATECONTROL);
            ++dev->panelTicks;
            return TRUE;
        }
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif

// ---- Start-up/stop page ------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The detector has no remote/local switching: those two boxes only show
// their keys, disabled, and are never stored back.
const DollarBox kPageBoxes[] = {
    {P_I_REMOTE, L"Set remote control", 18, 33, 150, 20, P_I_REMOTE},
    {P_I_LAMP, L"Set lamp on", 18, 55, 150, 20, P_I_LAMP},
    {P_I_MABS, L"Set ABS mode", 18, 77, 150, 20, P_I_MABS},
    {P_I_AZERO, L"Autozero after [s]", 18, 99, 100, 20, P_I_AZERO},
    {P_D_LAMP, L"Set lamp off", 272, 33, 150, 20, P_D_LAMP},
    {P_D_LOCAL, L"Set local control", 272, 55, 150, 20, P_D_LOCAL},
};
const int kPageFollowers[] = {P_I_LAMP, P_I_MABS, P_I_AZERO, P_D_LAMP};
// The 6 and the 4 are the lengths of kPageBoxes and kPageFollowers and must change with them.
const DollarStartStopLayout kPage = {kPageBoxes, 6, 160, 160, P_I_AZDELAY, 120, 99, P_I_AZDELAY, P_I_REMOTE,
                                     kPageFollowers, 4, P_I_AZERO};
DRV_PageSlot g_startStopPage;

}  // namespace

INT_PTR SELKOTE_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    // Swallows clicks from the two display-only boxes, so the shared page does not act on them.
    if (message == WM_COMMAND && (LOWORD(wParam) == P_I_REMOTE || LOWORD(wParam) == P_D_LOCAL)) return TRUE;
    if (message == DOL_PAGE_STORE && DRV_HasParams(DRV_PageKept(g_startStopPage, page))) {
        DeviceContext* dev = DRV_PageKept(g_startStopPage, page);
        // Both values are taken before the shared page handles the store and put back after it, so
        // whatever it writes there from the disabled boxes does not last.
        const uint32_t remote = dev->params[P_I_REMOTE].val.u, local = dev->params[P_D_LOCAL].val.u;
        const INT_PTR r = DOL_StartStopPage(page, message, wParam, lParam, g_startStopPage, kPage);
        dev->params[P_I_REMOTE].val.u = remote;
        dev->params[P_D_LOCAL].val.u = local;
        return r;
    }
    const INT_PTR r = DOL_StartStopPage(page, message, wParam, lParam, g_startStopPage, kPage);
    // Done after the shared page has handled WM_INITDIALOG, so disabled is the last state the two
    // boxes are given.
    if (message == WM_INITDIALOG)
        for (int id : {P_I_REMOTE, P_D_LOCAL}) EnableWindow(GetDlgItem(page, id), FALSE);
    return r;
}

#endif
