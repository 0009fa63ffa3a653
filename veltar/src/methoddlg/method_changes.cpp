/*
 * Compares two method records and writes audit-trail entries for the differences found in the
 * selected sections. Control runs from MDL_LogMethodChanges to one logger per section and on to
 * small typed helpers, which turn old and new values into text and end in MDL_LogParamChange.
 * Added or removed devices, columns and rows go straight to AUD_LogF, and device parameters to
 * DEV_AuditParamChange. No state is kept and neither record is changed, so a caller has to run the
 * comparison before it copies the new values over the old ones. Devices and columns are matched by
 * identity, table rows by position.
 */
#include "methoddlg/method_changes.h"

#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/com_enum.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/translate.h"
#include "model/audit_trail.h"
#include "model/device_changes.h"
#include "model/method.h"
#include "platform/core/plt_printf.h"

namespace {

// Two doubles differ when they are at least one unit of the 52-bit mantissa
// apart; what the file format round-trips stays equal.
constexpr double kTimeEpsilon = 2.220446049250313e-16;

// English text and translation key in one: the same string is printed as it stands and handed to
// TR_GetTextW, so a translation must keep the four %s in this order.
const wchar_t kParamFormat[] = L"Parameter %s%s was changed from %s to %s.";

// Turns a missing string into an empty one, so that null and "" compare as equal and %s is never
// given a null pointer.
const wchar_t* Text(const wchar_t* s) { return s ? s : L""; }

bool TextsDiffer(const wchar_t* a, const wchar_t* b) { return std::wcscmp(Text(a), Text(b)) != 0; }

// The leading space belongs to the result, so "min" gives " [min]" and a missing unit leaves no
// double space in the sentence.
std::wstring UnitPart(const wchar_t* unit) {
    if (!unit || !*unit) return {};
    wchar_t buf[64];
    PLT_snwprintf(buf, 64, L" [%s]", unit);
    return buf;
}

// The text is built in a stack buffer of 2048 characters and returned as a string of its own.
// Callers pass c_str() of the temporary straight into a call, which works because the temporary
// lives until the end of that full expression.
std::wstring Format(const wchar_t* format, ...) {
    wchar_t buf[2048];
    va_list args;
    va_start(args, format);
    PLT_vswprintf(buf, 2048, format, args);
    va_end(args);
    return buf;
}

const wchar_t* SwitchText(int value) { return value ? L"Enable" : L"Disable"; }

const wchar_t* const kStartModes[] = {L"Start only", L"Start-restart", L"Start-stop"};
const wchar_t* const kMarkModes[] = {L"Manual & ext.", L"External only", L"Manual only"};

// Both name tables hold three entries, so the bound of 3 keeps the index inside them. A mode
// without a name is shown as its number: 1 with kStartModes gives "Start-restart", 7 gives "7".
std::wstring ModeText(const wchar_t* const* names, uint32_t mode) {
    if (mode < 3) return names[mode];
    return Format(L"%u", mode);
}

const wchar_t* InterfaceText(int32_t type) {
    switch (type) {
        case COML_SERIAL: return L"RS232";
        case COML_TCP: return L"Ethernet";
        case COML_USERID: return L"User ID";
        default: return L"Unknown";
    }
}

const wchar_t* StopBitsText(uint32_t stopBits) { return stopBits == 0 ? L"1" : L"2"; }

// Values above 3 have no name and give "?" instead of reading past the table.
const wchar_t* HandshakeText(uint32_t handshake) {
    static const wchar_t* const names[] = {L"none", L"CTS/RTS", L"DSR/DTR", L"Both"};
    return handshake <= 3 ? names[handshake] : L"?";
}

const wchar_t* ParityText(uint32_t parity) {
    static const wchar_t* const names[] = {L"none", L"odd", L"even", L"mark", L"space"};
    return parity <= 4 ? names[parity] : L"?";
}

void LogSwitch(const wchar_t* source, const wchar_t* name, int a, int b) {
    if (a != b) MDL_LogBoolChange(AUDAREA_SYSTEM, AUDOP_METHOD, source, name, a, b);
}

// Logs the two strings without a unit, and only when they differ; a change from null to an empty
// string counts as no change.
void LogText(uint32_t area, const wchar_t* source, const wchar_t* name, const wchar_t* a, const wchar_t* b) {
    if (TextsDiffer(a, b)) MDL_LogParamChange(area, AUDOP_METHOD, source, name, nullptr, Text(a), Text(b));
}

}  // namespace

void MDL_LogParamChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                        const wchar_t* unit, const wchar_t* oldText, const wchar_t* newText) {
    const wchar_t* shown = name && *name ? name : L"Unknown";
    const std::wstring unitPart = UnitPart(unit);
    // The values 10 and 12 with the name "Autostop time" and the unit "min" give "Parameter
    // Autostop time [min] was changed from 10 to 12."
    const std::wstring english = Format(kParamFormat, shown, unitPart.c_str(), Text(oldText), Text(newText));
    // Name and values are looked up for translation one by one, which is how words such as
    // "Enable" or "Start only" reach the local text. The unit stays as it is. When nothing was
    // translated both strings are equal and null is passed, so the same text is not stored twice.
    const std::wstring local = Format(TR_GetTextW(kParamFormat), TR_GetTextW(shown), unitPart.c_str(),
                                      TR_GetTextW(Text(oldText)), TR_GetTextW(Text(newText)));
    AUD_Log(area, operation, AUDSEV_INFO, source, english.c_str(), local == english ? nullptr : local.c_str());
}

void MDL_LogUIntChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                       const wchar_t* unit, uint32_t oldValue, uint32_t newValue) {
    MDL_LogParamChange(area, operation, source, name, unit, Format(L"%u", oldValue).c_str(),
                       Format(L"%u", newValue).c_str());
}

void MDL_LogIntChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                      const wchar_t* unit, int32_t oldValue, int32_t newValue) {
    MDL_LogParamChange(area, operation, source, name, unit, Format(L"%d", oldValue).c_str(),
                       Format(L"%d", newValue).c_str());
}

void MDL_LogRealChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                       const wchar_t* unit, int decimals, double oldValue, double newValue) {
    // With two decimals 1.5 becomes "1.50", while -1 takes the other branch and stays "-1",
    // whatever decimals says.
    auto real = [decimals](double v) { return v < 0 ? Format(L"%g", v) : Format(L"%.*f", decimals, v); };
    MDL_LogParamChange(area, operation, source, name, unit, real(oldValue).c_str(), real(newValue).c_str());
}

void MDL_LogBoolChange(uint32_t area, uint32_t operation, const wchar_t* source, const wchar_t* name,
                       int oldValue, int newValue) {
    MDL_LogParamChange(area, operation, source, name, nullptr, SwitchText(oldValue), SwitchText(newValue));
}

void MDL_LogNameChanges(const NameDescr* a, const NameDescr* b) {
    if (!a || !b) return;
    LogText(AUDAREA_SYSTEM, L"Method info", L"Method name", a->name, b->name);
    LogText(AUDAREA_SYSTEM, L"Method info", L"Method description", a->description, b->description);
}

void MDL_LogAnalysisChanges(const AnalysisSettings* a, const AnalysisSettings* b) {
    if (!a || !b) return;
    const wchar_t* src = L"Analysis";
    LogText(AUDAREA_SYSTEM, src, L"Sample ID", a->SampleID, b->SampleID);
    LogText(AUDAREA_SYSTEM, src, L"Sample description", a->Description, b->Description);
    LogText(AUDAREA_SYSTEM, src, L"Analyst", a->Analyst, b->Analyst);
    LogText(AUDAREA_SYSTEM, src, L"Analysis note", a->Note, b->Note);
    LogSwitch(src, L"Autostop", a->AutostopEnable, b->AutostopEnable);
    if (std::fabs(a->AutostopTime - b->AutostopTime) >= kTimeEpsilon)
        MDL_LogParamChange(AUDAREA_SYSTEM, AUDOP_METHOD, src, L"Autostop time", L"min",
                           Format(L"%g", a->AutostopTime).c_str(), Format(L"%g", b->AutostopTime).c_str());
    LogSwitch(src, L"External start/stop", a->ExStartEnable, b->ExStartEnable);
    // The modes are cut to their low 16 bits before they are compared and shown, so a difference
    // in higher bits alone gives no entry.
    const uint16_t sa = static_cast<uint16_t>(a->ExStartMode), sb = static_cast<uint16_t>(b->ExStartMode);
    if (sa != sb)
        MDL_LogParamChange(AUDAREA_SYSTEM, AUDOP_METHOD, src, L"External start/stop mode", nullptr,
                           ModeText(kStartModes, sa).c_str(), ModeText(kStartModes, sb).c_str());
    LogSwitch(src, L"Mark", a->MarkEnable, b->MarkEnable);
    const uint16_t ma = static_cast<uint16_t>(a->MarkMode), mb = static_cast<uint16_t>(b->MarkMode);
    if (ma != mb)
        MDL_LogParamChange(AUDAREA_SYSTEM, AUDOP_METHOD, src, L"Mark mode", nullptr,
                           ModeText(kMarkModes, ma).c_str(), ModeText(kMarkModes, mb).c_str());
    LogSwitch(src, L"Autofile", a->AutoFile, b->AutoFile);
    LogText(AUDAREA_SYSTEM, src, L"Autofile directory", a->Directory, b->Directory);
    LogText(AUDAREA_SYSTEM, src, L"Autofile mask", a->Mask, b->Mask);
    if (a->MaxRuns != b->MaxRuns)
        MDL_LogUIntChange(AUDAREA_SYSTEM, AUDOP_METHOD, src, L"Number of analysis", nullptr, a->MaxRuns, b->MaxRuns);
    LogSwitch(src, L"Confirm analysis configuration", a->ConfirmConf, b->ConfirmConf);
    LogSwitch(src, L"Confirm analysis filename", a->ConfirmFile, b->ConfirmFile);
    LogSwitch(src, L"Analysis overwrite", a->OverWrite, b->OverWrite);
    LogSwitch(src, L"Analysis show", a->ShowDataWindow, b->ShowDataWindow);
}

void MDL_LogDeviceChanges(const DeviceContext* a, const DeviceContext* b) {
    if (!a || !b) return;
    // The entries are filed under the label and serial number of the new device, even when the
    // label itself is what changed.
    const std::wstring source = Format(L"%s (SN:%s)", DEV_GetLabel(b), DEV_GetSerial(b));
    const wchar_t* src = source.c_str();
    // The parameter loop below reads both devices with the same index, which is valid only when
    // they share driver, type and parameter count. A mismatch is logged as an error and ends the
    // comparison before any setting is looked at.
    if (std::wcscmp(DEV_GetDriverId(a), DEV_GetDriverId(b)) != 0 || a->typeMask != b->typeMask ||
        a->paramCount != b->paramCount || a->actionCount != b->actionCount) {
        AUD_LogF(AUDAREA_DEVICE, AUDOP_METHOD, AUDSEV_ERROR, src, L"Device %s is not consistant with previous device %s!",
                 DEV_GetLabel(b), DEV_GetLabel(a));
        return;
    }
    const uint32_t area = AUDAREA_DEVICE, op = AUDOP_METHOD;
    const CommLink& la = a->link;
    const CommLink& lb = b->link;
    LogText(area, src, L"Device label", a->label, b->label);
    if (la.type != lb.type)
        MDL_LogParamChange(area, op, src, L"Interface", nullptr, InterfaceText(la.type), InterfaceText(lb.type));
    if (la.comPort != lb.comPort)
        MDL_LogUIntChange(area, op, src, L"COM port", nullptr, static_cast<uint32_t>(la.comPort),
                          static_cast<uint32_t>(lb.comPort));
    if (la.baud != lb.baud) MDL_LogUIntChange(area, op, src, L"Baudrate", nullptr, la.baud, lb.baud);
    if (la.dataBits != lb.dataBits) MDL_LogUIntChange(area, op, src, L"Databits", nullptr, la.dataBits, lb.dataBits);
    if (la.parity != lb.parity)
        MDL_LogParamChange(area, op, src, L"Parity", nullptr, ParityText(la.parity), ParityText(lb.parity));
    if (la.stopBits != lb.stopBits)
        MDL_LogParamChange(area, op, src, L"Stopbits", nullptr, StopBitsText(la.stopBits), StopBitsText(lb.stopBits));
    if (la.handshake != lb.handshake)
        MDL_LogParamChange(area, op, src, L"Handshake", nullptr, HandshakeText(la.handshake),
                           HandshakeText(lb.handshake));
    LogText(area, src, L"IP", la.host, lb.host);
    if (la.port != lb.port) MDL_LogUIntChange(area, op, src, L"Ethernet port", nullptr, la.port, lb.port);
    LogText(area, src, L"User ID", la.userId, lb.userId);
    if (la.timeout != lb.timeout) MDL_LogUIntChange(area, op, src, L"Timeout", L"ms", la.timeout, lb.timeout);
    // Either flag is enough for a parameter to be handed on. Its values are not compared here:
    // DEV_AuditParamChange gets the old record and the new value in each case.
    for (uint16_t i = 0; i < a->paramCount; ++i) {
        const ParamRecord& rec = a->params[i];
        if (rec.flags & (DPF_RECORDED | DPF_WRITABLE)) DEV_AuditParamChange(op, b, &rec, &b->params[i].val);
    }
}

// Each new device takes the first old device with the same driver id that is not yet paired. Old
// A, A, B against new A, C compares the two first A, logs C as added, and then the second A and B
// as removed. A changed order of different drivers gives no entry.
void MDL_LogDeviceListChanges(const DeviceList* a, const DeviceList* b) {
    if (!a || !b) return;
    // A negative count must not reach the cast, where it would turn into a huge vector size.
    std::vector<bool> paired(static_cast<size_t>(a->count > 0 ? a->count : 0), false);
    for (int32_t n = 0; n < b->count; ++n) {
        const DeviceContext* dev = b->items[n];
        int found = -1;
        for (int32_t o = 0; o < a->count && found < 0; ++o)
            if (!paired[static_cast<size_t>(o)] && std::wcscmp(DEV_GetDriverId(a->items[o]), DEV_GetDriverId(dev)) == 0)
                found = o;
        if (found >= 0) {
            // Marking the old device keeps two new devices of the same driver from being compared
            // with the same old one.
            paired[static_cast<size_t>(found)] = true;
            MDL_LogDeviceChanges(a->items[found], dev);
        } else {
            AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, L"Devices", L"Device %s was added.", DEV_GetLabel(dev));
        }
    }
    for (int32_t o = 0; o < a->count; ++o)
        if (!paired[static_cast<size_t>(o)])
            AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, L"Devices", L"Device %s was removed.",
                     DEV_GetLabel(a->items[o]));
}

// Columns are the same when both didx and fidx agree, wherever they stand in the table; a column
// that only moved gives no entry, and neither does a changed descr.
void MDL_LogControlChanges(const ControlConfig* a, const ControlConfig* b) {
    if (!a || !b) return;
    const wchar_t* src = L"Time table";
    std::vector<bool> paired(a->columnCount, false);
    for (uint32_t n = 0; n < b->columnCount; ++n) {
        const TableColumn& col = b->columns[n];
        bool found = false;
        for (uint32_t o = 0; o < a->columnCount && !found; ++o) {
            if (paired[o] || a->columns[o].didx != col.didx || a->columns[o].fidx != col.fidx) continue;
            paired[o] = true;
            found = true;
        }
        if (!found) AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, src, L"Column %s was added.", col.descr);
    }
    for (uint32_t o = 0; o < a->columnCount; ++o)
        if (!paired[o])
            AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, src, L"Column %s was removed.", a->columns[o].descr);
    // Rows have no identity, so they are compared by position and by their time only. Old times 0,
    // 5, 10 against new 0, 2, 5, 10 give "Row 2" from 5 to 2, "Row 3" from 10 to 5, and "Row 4 was
    // added". Row numbers in the text start at 1.
    for (uint32_t n = 0; n < b->rowCount; ++n) {
        if (n < a->rowCount) {
            if (std::fabs(a->rows[n].time - b->rows[n].time) >= kTimeEpsilon)
                AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, src, L"Row %u - Time was changed from %.3f to %.3f min.",
                         n + 1, a->rows[n].time, b->rows[n].time);
        } else {
            AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, src, L"Row %u was added.", n + 1);
        }
    }
    // Runs just for a table that became shorter: from 5 rows to 3 it reports rows 4 and 5.
    for (uint32_t n = b->rowCount; n < a->rowCount; ++n)
        AUD_LogF(AUDAREA_SYSTEM, AUDOP_METHOD, AUDSEV_INFO, src, L"Row %u was removed.", n + 1);
}

// Both records stay untouched; the caller picks the sections, and should pick the ones it is about
// to copy, so that the trail matches what takes effect.
void MDL_LogMethodChanges(const MethodRecord* a, const MethodRecord* b, uint32_t sections) {
    if (!a || !b) return;
    if (sections & MTHS_NAME) MDL_LogNameChanges(&a->info, &b->info);
    if (sections & MTHS_ANALYSIS) MDL_LogAnalysisChanges(&a->analysis, &b->analysis);
    if (sections & MTHS_DEVICES) MDL_LogDeviceListChanges(&a->devices, &b->devices);
    if (sections & MTHS_CONTROL) MDL_LogControlChanges(&a->control, &b->control);
}
