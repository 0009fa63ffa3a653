// The QOZ detector's operations: learning which detector answers and at
// which rate, bringing it up and down, and the framework's reads, writes,
// presets, actions and events mapped onto the polled commands.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/device_timers.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/item_list.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

constexpr int kIdTextChars = 31;  // what an identification output receives at most
// The three times below are nominal milliseconds; the code passes them through DRV_Ms before it
// compares or sleeps.
constexpr double kRetryMs = 300;
constexpr double kLampWaitMs = 15000;
constexpr double kLampPollMs = 250;
constexpr int kStatusPseudo = 0x7FFF;
constexpr WPARAM kScanButton = 5101;

// Passing this test means that the table reaches up to QOZ_PARAM_COUNT, so the callers index it
// with the QOZ_P_ constants without further checks.
bool Ready(const DeviceContext* dev) { return dev && dev->params && dev->paramCount >= QOZ_PARAM_COUNT; }

// A text shorter than the head simply fails to match, because strncmp stops at its terminator.
// That is why a caller may step over three matched letters with rx + 3 and still be inside the
// string.
bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

uint32_t Word(DeviceContext* dev, int index) { return DRV_PeekWord(&dev->params[index]); }

// The text after a reply's three letters, or null for a failed query, other
// letters or the detector's "ERR"; at most 31 characters are kept.
bool IdentityText(CommLink* link, const char* request, const char* letters, char* out, size_t size) {
    // On false, out is left untouched, so callers write their own fallback text afterwards.
    if (QOZ_Query(link, request) != 0) return false;
    const char* rx = link->rxBuf;
    if (!Begins(rx, letters) || Begins(rx + 3, "ERR")) return false;
    // The reply sits in the link's receive buffer, which the next query reuses, hence the copy.
    std::snprintf(out, size, "%.31s", rx + 3);
    return true;
}

// Stream lines of an earlier connection off the line, then the name.
bool Greet(DeviceContext* dev, bool retry) {
    QOZ_SetStreamMode(dev, 2, 0);
    if (QOZ_Query(&dev->link, "#DTr\n") != 0) {
        // Only a failed query is repeated, once and after a pause. A reply with the wrong letters
        // is turned down at once by the last test.
        if (!retry) return false;
        DRV_Sleep(DRV_Ms(kRetryMs));
        if (QOZ_Query(&dev->link, "#DTr\n") != 0) return false;
    }
    // On success the reply stays in rxBuf, and QOZ_Identify takes the name from there, so no other
    // query may come in between.
    return Begins(dev->link.rxBuf, "DTr");
}

// The detector at one of its two rates; the link stays at the last one tried.
bool FindRate(DeviceContext* dev) {
    // 57600 is tried first. A rate whose settings the port refuses is skipped, and each rate that
    // is set costs up to two queries with a pause between them.
    for (uint32_t rate : {57600u, 115200u}) {
        dev->link.baud = rate;
        if (COM_ApplySettings(&dev->link) != 0) continue;
        if (Greet(dev, true)) return true;
    }
    return false;
}

// These are compared as beginnings, so a name with a longer tail passes as well. QOZ18DAD needs an
// entry of its own because it does not begin with QOZDAD.
constexpr const char* kAcceptedNames[] = {"QOZDAD",   "QOZFIX",   "QOZ18DAD",  "QOZ18FIX",
                                          "QOZ14DAD", "QOZ14FIX", "MOLA18DAD", "MOLA18FIX"};

bool Accepted(const char* name) {
    for (const char* head : kAcceptedNames)
        if (Begins(name, head)) return true;
    return false;
}

}  // namespace

// Works with or without a parameter table: every step that stores into the table has its own
// guard. Returns 1 only for an accepted name; after that, unanswered questions merely lead to
// fallback texts.
int QOZ_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return 0;
    CommLink* link = &dev->link;
    // Only a serial link has a rate to search for. Other links get a single greeting without the
    // repeat.
    const bool found = link->type == COML_SERIAL ? FindRate(dev) : Greet(dev, false);
    if (!found) return 0;

    char name[kIdTextChars + 1];
    // Copied before anything else is sent, since each further query overwrites the greeting's
    // reply.
    std::snprintf(name, sizeof name, "%.31s", link->rxBuf + 3);
    if (!Accepted(name)) {
        // The stored identity is cleared only when something answered with a name that is not
        // accepted. With no answer the function has already returned and the old identity stays.
        DRV_ClearIdentity(dev);
        return 0;
    }
    const bool table = Ready(dev);
    // These two have their own length tests and do not depend on table. Their results are ignored,
    // so a detector without these texts is still identified.
    if (dev->params && dev->paramCount > 40) QOZ_CmdTextRead(dev, "EXr", QOZ_P_OEM_NAME);
    if (dev->params && dev->paramCount > 38) QOZ_CmdTextRead(dev, "LNr", QOZ_P_LAMP_ID);

    if (table) {
        char unit[kIdTextChars + 1];
        // Both a valid reply and a unit name starting with QOZ are needed. QOZ_ReadReport looks at
        // this flag later to decide whether to ask for the display's items.
        const bool display = IdentityText(link, "#XNr\n", "XNr", unit, sizeof unit) && Begins(unit, "QOZ");
        DRV_PutWord(&dev->params[QOZ_P_DISPLAY], display ? 1u : 0u);
    }

    QozSpars* sp = QOZ_Spars(dev);
    // Room for the worst case: 31 characters, the dash, 31 more and the terminator make 64.
    char modelText[2 * kIdTextChars + 2];
    char variant[kIdTextChars + 1];
    const bool answered = IdentityText(link, "#MDr\n", "MDr", variant, sizeof variant);
    // A detector that does not answer MDr gets variant 4, so QOZ18DAD becomes QOZ18DAD-4.
    std::snprintf(modelText, sizeof modelText, "%s-%s", name, answered ? variant : "4");
    // Cut back to 31 characters; the wide copy below has room for exactly that and a terminator.
    modelText[kIdTextChars] = 0;
    // The missing variant also marks the unit as compatible, which turns the hardware fallback
    // below from n/a into CH.
    if (sp) sp->compatible = answered ? 0 : 1;

    // The model parameter is set only when the caller passed no model buffer. QOZ_Event relies on
    // it to tell fixed models from scanning ones.
    if (!model && table) {
        wchar_t wide[kIdTextChars + 1];
        size_t n = 0;
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into wrong
        // wide characters.
        for (; modelText[n]; ++n) wide[n] = wchar_t(static_cast<unsigned char>(modelText[n]));
        wide[n] = 0;
        DRV_PutWord(&dev->params[QOZ_P_MODEL], uint32_t(QOZ_ParseModelName(wide)));
    }

    char hw[kIdTextChars + 1], fw[kIdTextChars + 1], sn[kIdTextChars + 1];
    if (!IdentityText(link, "#HWr\n", "HWr", hw, sizeof hw))
        std::snprintf(hw, sizeof hw, "%s", sp && sp->compatible ? "CH" : "n/a");
    if (!IdentityText(link, "#SWr\n", "SWr", fw, sizeof fw)) std::snprintf(fw, sizeof fw, "n/a");
    if (!IdentityText(link, "#SNr\n", "SNr", sn, sizeof sn)) std::snprintf(sn, sizeof sn, "n/a");
    // The order must match the model, second, firmware and serial outputs handed over with it.
    const char* const fields[4] = {modelText, hw, fw, sn};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);

    if (table) QOZ_CmdRTr(dev, nullptr, nullptr);
    return 1;
}

// ---- Initiation and deinitiation -------------------------------------------------------------------

int QOZ_ApplyInitialLamp(DeviceContext* dev, DeviceProgress* progress, int32_t lamp, uint32_t wanted,
                         bool* readFailed) {
    // The wanted value 1 means off and 2 means on; anything else leaves the lamp alone. A command
    // is sent only when the lamp is not already in the wanted state.
    if (readFailed) *readFailed = false;
    if (wanted == 1 && lamp) return QOZ_CmdLPw(dev, 0);
    if (wanted != 2 || lamp) return 0;
    DEV_SetProgress(20, DRV_Text(L"Setting lamp on"), progress);
    // Only a refused switch command is reported as an error. A failed state read, a timeout or a
    // cancelled progress further down all return 0, so the initiation goes on.
    if (const int r = QOZ_CmdLPw(dev, 1)) return r;
    const double start = DRV_NowMs();
    for (;;) {
        // Each poll refreshes lamp, which the next test uses to leave the loop.
        if (QOZ_CmdLPr(dev, 1, &lamp, nullptr) != 0) {
            if (readFailed) *readFailed = true;
            return 0;
        }
        if (lamp || DRV_NowMs() - start > DRV_Ms(kLampWaitMs) || !DEV_ProgressGoesOn(progress)) return 0;
        DRV_Sleep(DRV_Ms(kLampPollMs));
        // Progress in the lamp's own milliseconds, whatever the clock's scale.
        const double waited = (DRV_NowMs() - start) / DRV_Ms(1000) * 1000;
        // Maps the wait onto 20 to 50 percent, where QOZ_Init continues: after 7500 ms this gives
        // 20 + 7500 * 30 / 15000 = 35.
        DEV_SetProgress(20 + int(waited * 30 / kLampWaitMs), DRV_Text(L"Wait for lamp"), progress);
    }
}

// The order matters: the model must be known and the streams off before the lamp is handled, and
// the report list must exist before the report is read at the end.
int QOZ_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (const int r = CCDD_CheckModel(dev, &dev->params[QOZ_P_MODEL], QOZ_Identify)) return r;

    DEV_SetProgress(10, DRV_Text(L"Unsubscribe data"), progress);
    // Greet has already done this for mode 2 during identification; here the modes 0 and 1 follow.
    // The results are ignored.
    QOZ_SetStreamMode(dev, 0, 0);
    QOZ_SetStreamMode(dev, 1, 0);

    // Stays 0 when there are no signals or all of them are disabled. With signals 0 and 1 disabled
    // and 2 enabled it becomes 2.
    uint32_t first = 0;
    for (uint16_t k = 0; dev->signals && k < dev->signalCount; ++k) {
        if (!dev->signals[k].disabled) {
            first = k;
            break;
        }
    }
    DRV_PutWord(&dev->params[QOZ_P_FIRST_SIGNAL], first);

    // A list left from an earlier initiation is kept, so repeated calls do not leak one.
    // QOZ_Deinit destroys it.
    if (!QOZ_ReportList(dev)) DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], LST_Create(QOZ_ReportItemProc));

    int32_t lamp = 0;
    // A lamp state that cannot be read does not fail the initiation, but everything below is
    // skipped, the range and report reads included.
    if (QOZ_CmdLPr(dev, 1, &lamp, nullptr) != 0) return 0;
    bool lampReadFailed = false;
    if (const int r = QOZ_ApplyInitialLamp(dev, progress, lamp, Word(dev, QOZ_P_INITIAL_LAMP), &lampReadFailed))
        return r;

    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    if (QozSpars* sp = QOZ_Spars(dev)) {
        // QOZ_CmdWLw gets only the device, not the values, so this array has to hold all four
        // wavelengths before the first single one is written.
        for (int k = 0; k < 4; ++k) sp->wavelength[k] = DRV_PeekValue(&dev->params[QOZ_P_WAVELENGTH + k]);
        sp->lastErrors = 0;
    }
    // Neither result is checked: a detector that does not deliver its range or report is still
    // initiated.
    QOZ_Read(dev, QOZ_P_AVAILABLE_RANGE);
    QOZ_Read(dev, QOZ_P_REPORT);
    if (!lampReadFailed) DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int QOZ_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Same coding as the initial lamp: 1 switches off, 2 switches on, other values leave the lamp
    // as it is.
    const uint32_t final = Word(dev, QOZ_P_FINAL_LAMP);
    if (final == 1 || final == 2) {
        DEV_SetProgress(0, DRV_Text(final == 1 ? L"Setting lamp off" : L"Setting lamp on"), progress);
        // The result is ignored so that a silent detector cannot keep the list below from being
        // freed.
        QOZ_CmdLPw(dev, final == 2);
    }
    if (ItemList* list = QOZ_ReportList(dev)) LST_Destroy(list);
    // Without this a later QOZ_Init would find the destroyed list and keep it instead of creating
    // a new one.
    DEV_SetHandleParam(&dev->params[QOZ_P_REPORT], nullptr);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

// ---- The framework's reads, writes and presets -----------------------------------------------------

int QOZ_Read(DeviceContext* dev, int index) {
    if (!Ready(dev)) return 1;
    // The pseudo index lies outside the table and has to be translated before the switch.
    if (index == kStatusPseudo) index = QOZ_P_STATUS;
    switch (index) {
        case QOZ_P_LAMP: return QOZ_CmdLPr(dev, 1, nullptr, nullptr);
        case 2: case 3: case 4: case 5: return QOZ_CmdWLr(dev, 1, index - QOZ_P_WAVELENGTH, nullptr, nullptr);
        case QOZ_P_BAND_WIDTH: return QOZ_CmdNumberRead(dev, "BW", 1, nullptr, nullptr);
        case QOZ_P_TIME_CONSTANT: return QOZ_CmdNumberRead(dev, "TC", 1, nullptr, nullptr);
        case QOZ_P_STATUS: return QOZ_ReadStatus(dev, 1, nullptr, nullptr);
        case QOZ_P_LIFE_TIME: return QOZ_CmdLLr(dev, 1, nullptr, nullptr);
        case 12: case 13: case 14: case 15:
            return QOZ_GetSignal(dev, 1, uint32_t(index - QOZ_P_ABSORBANCE), nullptr, nullptr, nullptr);
        case 16: case 17: case 18: case 19: return QOZ_CmdIXr(dev, 1, index - QOZ_P_INTENSITY, nullptr, nullptr);
        case QOZ_P_D_FUNCTION: {
            // The result is kept until the names are rebuilt and the framework is told, which
            // happens whether or not the read succeeded.
            const int r = QOZ_CmdNumberRead(dev, "OD", 1, nullptr, nullptr);
            if (dev->dnUse) {
                QOZ_UpdateSignalNames(dev);
                DEV_NotifySignalsChanged(dev);
            }
            return r;
        }
        case QOZ_P_D_THRESHOLD: return QOZ_CmdNumberRead(dev, "OT", 1, nullptr, nullptr);
        case QOZ_P_LAMP_AT_POWER_ON: return QOZ_CmdNumberRead(dev, "AL", 1, nullptr, nullptr);
        case QOZ_P_ANALOG_RATIO: return QOZ_CmdNumberRead(dev, "XG", 1, nullptr, nullptr);
        // The command takes no channel, so any of the four offset indexes causes the same read.
        case 26: case 27: case 28: case 29: return QOZ_CmdXOr(dev);
        case QOZ_P_BRIGHTNESS: return QOZ_CmdNumberRead(dev, "XB", 1, nullptr, nullptr);
        case QOZ_P_SCAN_RANGE: return QOZ_CmdWRr(dev, 1, 1, nullptr, nullptr);
        case QOZ_P_AVAILABLE_RANGE: return QOZ_CmdWRr(dev, 1, 0, nullptr, nullptr);
        case QOZ_P_ADV_SPEC: return QOZ_CmdTextRead(dev, "ASr", index);
        case QOZ_P_LAMP_ID: return QOZ_CmdTextRead(dev, "LNr", index);
        case QOZ_P_DEVICE_TIME: return QOZ_CmdRTr(dev, nullptr, nullptr);
        case QOZ_P_OEM_NAME: return QOZ_CmdTextRead(dev, "EXr", index);
        case QOZ_P_SCANDATA: return QOZ_ReadScan(dev, 1, nullptr, nullptr, nullptr, nullptr);
        case QOZ_P_REPORT: return QOZ_ReadReport(dev);
        default: return 1;
    }
}

// Unlike QOZ_Read, an index that cannot be written returns 0 here, the same as success.
int QOZ_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!Ready(dev) || !value) return 0;
    // The parameter's declared type decides which member of the value is valid. An index outside
    // the table borrows the type of parameter 0 only to keep this lookup in bounds; the switch
    // then ignores it.
    const double number = dev->params[index < QOZ_PARAM_COUNT && index >= 0 ? index : 0].type == DVT_DOUBLE
                              ? value->d
                              : double(value->i);
    QozSpars* sp = QOZ_Spars(dev);
    switch (index) {
        case QOZ_P_LAMP: return QOZ_CmdLPw(dev, value->u != 0);
        case 2: case 3: case 4: case 5:
            if (!sp) return ERROR_INVALID_HANDLE;
            // The new value goes into the shared set first because the command sends from there.
            // It stays in the set even if the command fails. The analog offsets below work the
            // same way.
            sp->wavelength[index - QOZ_P_WAVELENGTH] = value->d;
            return QOZ_CmdWLw(dev);
        case QOZ_P_BAND_WIDTH: return QOZ_CmdNumberWrite(dev, "BW", number);
        case QOZ_P_TIME_CONSTANT: return QOZ_CmdNumberWrite(dev, "TC", number);
        case QOZ_P_D_FUNCTION: return QOZ_CmdNumberWrite(dev, "OD", number);
        case QOZ_P_D_THRESHOLD: return QOZ_CmdNumberWrite(dev, "OT", number);
        case QOZ_P_LAMP_AT_POWER_ON: return QOZ_CmdNumberWrite(dev, "AL", number);
        case QOZ_P_ANALOG_RATIO: return QOZ_CmdNumberWrite(dev, "XG", number);
        case 26: case 27: case 28: case 29:
            if (!sp) return ERROR_INVALID_HANDLE;
            sp->analogOffset[index - QOZ_P_ANALOG_OFFSET] = value->d;
            return QOZ_CmdXOw(dev);
        case QOZ_P_BRIGHTNESS: return QOZ_CmdNumberWrite(dev, "XB", number);
        case QOZ_P_SCAN_RANGE: return QOZ_CmdWSw(dev, value->u);
        default: return 0;
    }
}

// Sends nothing; it only fills the sets from which QOZ_CmdWLw and QOZ_CmdXOw work. Index 4 sets
// wavelength[2] and index 28 sets analogOffset[2]; other indexes are accepted and ignored.
int QOZ_Preset(DeviceContext* dev, int index, const ParamValue* value) {
    QozSpars* sp = QOZ_Spars(dev);
    if (!sp) return ERROR_INVALID_HANDLE;
    if (!value) return 0;
    if (index >= 2 && index <= 5) sp->wavelength[index - 2] = value->d;
    if (index >= 26 && index <= 29) sp->analogOffset[index - 26] = value->d;
    return 0;
}

// ---- Actions, events and the signal ------------------------------------------------------------------

int QOZ_Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actions) return 0;
    if (index == 0) return QOZ_CmdZRw(dev);
    if (index == 1) return QOZ_CmdSGw(dev, 2);
    return 0;
}

int QOZ_OpAutozero(DeviceContext* dev) { return dev ? QOZ_CmdZRw(dev) : ERROR_INVALID_HANDLE; }

int QOZ_Event(DeviceContext* dev, int code, int arg) {
    // True only with a full parameter table and a model that is not a fixed one.
    const bool scans = Ready(dev) && !QOZ_ModelFixed(Word(dev, QOZ_P_MODEL));
    // The cast lets codes with the top bit set, such as 0x80000009, match their labels although
    // code is a signed int.
    switch (uint32_t(code)) {
        case DEVE_SPECTRUM:
            if (scans) {
                auto panel = reinterpret_cast<HWND>(DEV_GetHandleParam(&dev->params[QOZ_P_ONLINE]));
                // Acts like a press of the scan button: the upper word of the WPARAM is 0, which
                // is BN_CLICKED. SendMessageW returns only after the panel has handled it.
                if (panel) SendMessageW(panel, WM_COMMAND, kScanButton, 1);
            }
            // The event counts as handled even if the model cannot scan or no panel is open.
            return 1;
        case DEVE_LAMPS:
            if (Ready(dev)) QOZ_CmdLPw(dev, arg);
            return 1;
        case 0x8000000Bu: return 1;
        case 0x80000009u: return scans ? 1 : 0;
        default: return 0;
    }
}

int QOZ_GetSignal(DeviceContext* dev, int fetch, uint32_t signal, double* value, double* time, DataQueue**) {
    if (!Ready(dev)) return ERROR_INVALID_HANDLE;
    // Only fetch 1 asks the detector. Other values are answered from the stored parameters without
    // any traffic.
    if (fetch == 1) return QOZ_GetSignalAt(dev, int(signal), value, time);
    // A signal outside 0 to 3 falls back to the first: 2 reads the third absorbance, 7 reads the
    // first. Value and time come from the same record and so belong together.
    const ParamRecord* rec = &dev->params[QOZ_P_ABSORBANCE + (signal >= 1 && signal <= 3 ? signal : 0)];
    if (value) *value = DRV_PeekValue(rec);
    if (time) *time = rec->time;
    return 0;
}

// ---- The report -------------------------------------------------------------------------------------

void QOZ_StoreReportReply(char* block, size_t cap, const char* reply) {
    // With a capacity of 1 the size passed below would be 0 and nothing would be written, not even
    // a terminator.
    if (!block || cap < 2 || !reply) return;
    // Stops one byte short of the block: a capacity of 8 takes at most 6 characters and the
    // terminator.
    std::snprintf(block, cap - 1, "%s", reply);
}

void QOZ_AppendDisplayItems(char* block, size_t cap, const char* reply) {
    // A refused or foreign reply leaves the block as it was.
    if (!block || cap < 2 || !reply || !Begins(reply, "XRr") || Begins(reply, "XRrERR")) return;
    const size_t used = strnlen(block, cap - 1);
    // The semicolon makes the display's items a continuation of the list: ZIvA:1 and XRrB:2 become
    // ZIvA:1;B:2. A long reply is cut at the capacity and a full block takes nothing.
    if (used + 1 < cap) std::snprintf(block + used, cap - used, ";%s", reply + 3);
}

int QOZ_ReadReport(DeviceContext* dev) {
    ItemList* list = QOZ_ReportList(dev);
    if (!list) return ERROR_INVALID_HANDLE;
    // Cleared before asking, so after a failed query the list is empty and does not show an older
    // report.
    LST_Clear(list);
    CommLink* link = &dev->link;
    const uint32_t saved = link->timeout;
    link->timeout = 3000;
    int res = QOZ_Query(link, "#ZIv\n");
    // Put back before any return, so the longer timeout never reaches other commands.
    link->timeout = saved;
    if (res) return res;
    const char* rx = link->rxBuf;
    // Has to come before the general test, because a refusal also begins with ZIv.
    if (Begins(rx, "ZIvERR")) return DRV_REFUSED;
    if (!Begins(rx, "ZIv")) return DRV_UNEXPECTED;

    ParamRecord& ziv = dev->params[QOZ_P_ZIV_DATA];
    auto* block = static_cast<char*>(ziv.val.blob.data);
    const size_t cap = block ? (ziv.val.blob.len < QOZ_ZIV_BYTES ? ziv.val.blob.len : QOZ_ZIV_BYTES) : 0;
    // Without a usable block the items are parsed straight from the receive buffer, and the
    // display is not asked because its reply would overwrite them.
    if (cap < 4) {
        QOZ_ParseReportItems(rx + 3, list);
        return 0;
    }
    // The reply has to be in the block before the display query below reuses the receive buffer.
    QOZ_StoreReportReply(block, cap, rx);
    if (Word(dev, QOZ_P_DISPLAY)) {
        link->timeout = 3000;
        const int r = QOZ_Query(link, "#XRr\n");
        link->timeout = saved;
        // A failed display query is not an error; the detector's own items are still parsed.
        if (r == 0) QOZ_AppendDisplayItems(block, cap, link->rxBuf);
    }
    QOZ_ParseReportItems(block + 3, list);
    return 0;
}
