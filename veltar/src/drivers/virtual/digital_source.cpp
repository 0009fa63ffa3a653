// The digital source ("PULDO-MOSK"). The framework opens its serial port; every
// exchange is one attempt of a line transaction on the device's worker. The
// unit answers each command with its three letters and the data, so a
// write's answer carries the voltage the unit really took.
#include "drivers/virtual/digital_source.h"

#include <cstdint>
#include <cstring>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/virtual/virtual_common.h"
#include "foundation/clock.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#endif

namespace {

// Talks to a voltage source in short text commands over the device's serial link. DSRC_Create sets
// up the link, the single voltage record and the operation table; Init only identifies the unit.
// Each exchange goes through Exchange, which leaves the answer in the link's rxText, so an answer
// must be used before the next command is sent. Reads and writes of the voltage share
// DSRC_ParseVoltageReply, and the record takes the value the unit reports. The panel posts its
// reads instead of waiting for the line.
const wchar_t* Text(const wchar_t* english) { return TR_TranslateDevText(english); }

// Also covers a null device, so the operations can use it as their only check before they index
// the voltage record.
bool HasTable(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= DSRC_PARAM_COUNT; }

bool StartsWith(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// One attempt of the line transaction; the answer is in rxText without its
// line feed.
int Exchange(DeviceContext* dev, const char* command) {
    CommLink& l = dev->link;
    std::strncpy(l.txText, command, sizeof l.txText - 1);
    // strncpy writes no terminator when the command fills the buffer, so the last byte is set by
    // hand.
    l.txText[sizeof l.txText - 1] = 0;
    return COM_TransactRetry(&l);
}

// The text after head of an answer that starts with it, or null.
const char* Field(DeviceContext* dev, const char* command, const char* head) {
    if (Exchange(dev, command) != 0 || !StartsWith(dev->link.rxText, head)) return nullptr;
    return dev->link.rxText + std::strlen(head);
}

int DSRC_IdentifyDevice(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    // The query is sent twice and only the second answer is compared; the first merely has to
    // complete. If either exchange fails or the text differs, the stored id is cleared so that no
    // earlier identity remains.
    if (Exchange(dev, DSRC_IDENTITY_QUERY) != 0 || Exchange(dev, DSRC_IDENTITY_QUERY) != 0 ||
        std::strcmp(dev->link.rxText, DSRC_IDENTITY) != 0) {
        std::wmemset(dev->id, 0, DEV_ID_LEN);
        return 0;
    }
    // A query that fails or is answered with other letters leaves its n/a in place, and
    // identification still succeeds.
    char fields[4][64] = {"PULDO_MOSK", "n/a", "n/a", "n/a"};
    static const char* const kQueries[3][2] = {{"#HWr\n", "HWr"}, {"#SWr\n", "SWr"}, {"#SNr\n", "SNr"}};
    for (int i = 0; i < 3; ++i)
        if (const char* rest = Field(dev, kQueries[i][0], kQueries[i][1])) {
            // strncpy fills the rest of the field with nulls, so nothing of n/a shows behind a
            // shorter answer, and the last byte, never written, ends a long one.
            std::strncpy(fields[i + 1], rest, sizeof fields[i + 1] - 1);
        }
    const char* list[4] = {fields[0], fields[1], fields[2], fields[3]};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, list);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

int DSRC_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return DSRC_IdentifyDevice(dev, model, second, firmware, serial);
}

int DSRC_Validate(DeviceContext*, int) { return 1; }

// Nothing is sent beyond the identity queries, so the unit keeps the voltage it had.
int DSRC_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (DSRC_IdentifyDevice(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int DSRC_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!HasTable(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int DSRC_Action(DeviceContext*, int) { return 0; }

}  // namespace

// Returns 0 for a voltage, 1 when the unit answers ERR and 2 for anything else; mV is written only
// with 0 and may be null. With the letters VGr, VGr+01500 gives 1500, VGrERR gives 1 and VGr12x
// gives 2. The letters must be three because the data is read from offset 3.
int DSRC_ParseVoltageReply(const char* reply, const char* letters, double* mV) {
    if (!reply || !letters || std::strlen(letters) != 3) return 2;
    if (!StartsWith(reply, letters)) return 2;
    if (StartsWith(reply + 3, "ERR")) return 1;
    // The voltage is the rest of the answer, a sign or none and digits to
    // its end: an answer garbled behind its first digits, or without any,
    // is no voltage.
    long long v = 0;
    if (DRV_ReadBareDecimal(reply + 3, nullptr, INT32_MIN, INT32_MAX, &v)) return 2;
    if (mV) *mV = static_cast<double>(v);
    return 0;
}

namespace {

// Reading: the voltage the unit puts out, timed at the exchange's middle.
int DSRC_QueryVoltage(DeviceContext* dev) {
    ParamRecord& rec = dev->params[DSRC_SET_VOLTAGE];
    const double t1 = CLK_NowMs();
    const int r = Exchange(dev, "#VGr\n");
    const double t2 = CLK_NowMs();
    // The time is stored before the result is checked, so a failed exchange still renews it while
    // value and status stay as they were.
    DRV_PutTime(&rec, (t1 + t2) / 2);
    if (r) return r;
    double mV = 0;
    const int status = DSRC_ParseVoltageReply(dev->link.rxText, "VGr", &mV);
    // An answer without a voltage keeps the last good value and changes only the status, to 1 or
    // 2.
    if (status == 0) DRV_PutValue(&rec, mV);
    DRV_PutStatus(&rec, static_cast<uint32_t>(status));
    return status;
}

int DSRC_SetVoltage(DeviceContext* dev, double value) {
    char command[64];
    DSRC_FormatSetVoltage(value, command, sizeof command);
    const int r = Exchange(dev, command);
    if (r) return r;
    double mV = 0;
    const int status = DSRC_ParseVoltageReply(dev->link.rxText, "VGw", &mV);
    // Takes the voltage from the answer, not the requested one, so a value the unit rounded or
    // limited shows as it is. On an error the record keeps its former value.
    if (status == 0) dev->params[DSRC_SET_VOLTAGE].val.d = mV;
    return status;
}

// The low 16 bits must name the one voltage record; other indices return 1 without using the line.
int DSRC_Read(DeviceContext* dev, int index) {
    if (!HasTable(dev) || (index & 0xFFFF) != DSRC_SET_VOLTAGE) return 1;
    return DSRC_QueryVoltage(dev);
}

int DSRC_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!HasTable(dev) || !value || (index & 0xFFFF) != DSRC_SET_VOLTAGE) return 1;
    return DSRC_SetVoltage(dev, value->d);
}

}  // namespace

// The sign is always written and zeros pad the number to six characters: 1500 becomes #VGw+01500
// and -20000 becomes #VGw-20000. Fractions are rounded to whole millivolts.
void DSRC_FormatSetVoltage(double mV, char* out, size_t size) { PLT_snprintf(out, size, "#VGw%+06.0f\n", mV); }

int DSRC_Info(DeviceContext*, DeviceInfo* out) {
    if (!out) return 0;
    DOL_FillInfo(out, L"PULDO-MOSK", L"2.3", L"Digital source", L"PULDO-MOSK is a digital source for internal usage.",
                 DEVT_SOURCE, 0);
    out->category = DEV_CATEGORY_INTERNAL;
    return 1;
}

int DSRC_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Terminator 10 is the line feed that ends each command.
    DRV_ApplyLink(dev, {.timeout = 300, .terminator = 10, .logStyle = COMLOG_TEXT});
    DRV_SetDevice(dev, DEVT_SOURCE, 255, 100, 100, 500);
    // Without a table the function returns before any operation is set.
    if (!DRV_AllocParams(dev, DSRC_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    static const DRV_ParamRow kRow = {L"Set voltage", L"voltage", L"mV", 0x38AB, DVT_DOUBLE, 0, 0, nullptr,
                                        0.0, -20000.0, 20000.0};
    // The one row is placed at DSRC_SET_VOLTAGE, the index that Read, Write and the pages use.
    DRV_InitParams(dev, DSRC_SET_VOLTAGE, &kRow, 1);
    DeviceOps& ops = dev->ops;
    ops.OpInfo = DSRC_Info;
    ops.OpIdentify = DSRC_Identify;
    ops.OpValidate = DSRC_Validate;
    ops.OpInit = DSRC_Init;
    ops.OpDeinit = DSRC_Deinit;
    ops.OpAction = DSRC_Action;
    ops.OpRead = DSRC_Read;
    ops.OpWrite = DSRC_Write;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = DSRC_ParamPageProc;
    ops.OpPanel = DSRC_PanelProc;
#endif
    return 0;
}

// ---- Settings page and on-line panel -------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

INT_PTR DSRC_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dev = VIRT_KeepDevice(page, lParam);
        if (HasTable(dev)) {
            DUI_CreateGroupBox(page, Text(L"Writable parameters"), 0, 0, 1, 1, 4000);
            DUI_CreateParamControl(page, DSRC_SET_VOLTAGE, dev, 0, nullptr, 0, 0);
        }
    }
    // The device is looked up after the block above, so on WM_INITDIALOG the one just kept is
    // found.
    return DUI_SettingsPageProc(page, message, wParam, lParam, VIRT_WindowDevice(page));
}

INT_PTR DSRC_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = VIRT_WindowDevice(panel);
    switch (message) {
        case WM_INITDIALOG:
            dev = VIRT_KeepDevice(panel, lParam);
            if (HasTable(dev)) {
                DUI_CreatePanelGroup(panel, 0, Text(L"Adjustable parameters"), 0, 1);
                DUI_CreatePanelControl(panel, DSRC_SET_VOLTAGE, dev, 0);
                DUI_CreateOperationBox(panel, dev, 3);
            }
            break;
        case WM_TIMER:
            // The read is only posted, so a slow or silent unit does not hold up the window; its
            // result comes back to the panel as DUIM_UPDATECONTROL. Other timers go on to
            // DUI_PanelProc.
            if ((wParam == 1 || wParam == 2) && HasTable(dev)) {
                DEV_PostRead(dev, DSRC_Read, DSRC_SET_VOLTAGE, panel, DUIM_UPDATECONTROL);
                ++dev->panelTicks;
                return TRUE;
            }
            break;
        default: break;
    }
    return DUI_PanelProc(panel, message, wParam, lParam, dev);
}

#endif
