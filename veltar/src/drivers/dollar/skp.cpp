// The SKP5050 and SKP5100 gradient pumps, twins built from one source: one
// status line for every reading, one step command for every setting, the
// front-panel keys as single bytes, and "$O" toggling on-line operation.
#include "drivers/dollar/skp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_port.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

#if VELTAR_DRIVER_PAGES
#include "devices/device_jobs.h"
#include "devices/ui/device_ui.h"
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "drivers/dollar/ui/dollar_pages.h"
#include "drivers/dollar/ui/skp_front_panel.h"
#include "foundation/ui/valid_edit.h"
#include "platform/gui/wingdi.h"
#include "platform/gui/winuser_ctl.h"
#endif

namespace {

// Runs a gradient pump from two kinds of traffic: a status line that refreshes nearly all the
// readings at once, and a step command that carries flow, compensation, pressure limits and
// composition together. Because one command holds all settings, the wanted values are kept in a
// SkpStep block in the t_spars record; writes change one field there and send the whole step. Init
// fills the block before any write may use it. The on-line command is a toggle, so the line state
// is read before it is sent. The model differences sit in SkpVariant and SkpTypeRow tables, which
// the shared code looks up through the device.
constexpr int kActionCount = 6;
constexpr uint32_t kDisplaySize = 128;

// ---- The command table --------------------------------------------------------------
const char kIdent[] = "$V\r";
const char kStatus[] = "$M\r";
const char kToggleLine[] = "$O\r";
// Solvent A is not in the command, being what B and C leave of 100. Flow 5.0 at a step of 0.1,
// compensation on, limits 0 and 28.0 MPa and pure A give "$JF050C1MIN000MAX280VB000VC000".
const char kStep[] = "$JF%03.0fC%cMIN%03.0fMAX%03.0fVB%03.0fVC%03.0f\r";
const char kPurge[] = "$UV%c\r";
const char kDisplay[] = "$D\r";

// Declared ahead because its definition needs kSkp5050, which in turn refers to functions that
// call it.
const SkpVariant& VariantOf(const DeviceContext* dev);

// These three accessors check nothing, so a caller must have passed DRV_HasParams first. U and D
// reach the same value storage: U suits the flag and integer records, D the floating-point ones.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
uint32_t& U(DeviceContext* dev, int index) { return dev->params[index].val.u; }
double& D(DeviceContext* dev, int index) { return dev->params[index].val.d; }
const wchar_t* Text(const wchar_t* english) { return DRV_Text(english); }

const SkpTypeRow& RowOf(const DeviceContext* dev) {
    const SkpVariant& v = VariantOf(dev);
    const uint32_t type = dev->params[SKP_TYPE].val.u;
    // Types 0 to 2 pick their own row and anything larger takes the fallback. For the SKP5050,
    // type 0 gives the 50 ml/min row and type 7 the 10 ml/min row.
    return *v.rows[type < 3 ? type : static_cast<uint32_t>(v.fallbackRow)];
}

// The reply of a command whose acknowledgement repeats its letter.
int Ack(const char* reply, char letter) {
    // For the letter O, "$O$Y" gives 0, "$O$N" gives 1, and any other text 2.
    const char yes[] = {'$', letter, '$', 'Y', 0};
    const char no[] = {'$', letter, '$', 'N', 0};
    if (std::strcmp(reply, yes) == 0) return 0;
    if (std::strcmp(reply, no) == 0) return 1;
    return 2;
}

// An exchange that failed is reported by its own code; the reply buffer is examined only after a
// successful one.
int AckCommand(DeviceContext* dev, const char* command, char letter) {
    const int r = DOL_Exchange(dev, command);
    return r ? r : Ack(dev->link.rxText, letter);
}

// Success means that the byte went out, not that the pump acted on it; a caller that must know has
// to read the status line afterwards, as Init does for the pump key.
int SendKey(DeviceContext* dev, uint8_t key) { return COM_SendByte(&dev->link, key) ? 2 : 0; }

void Stamp(ParamRecord& rec, double t, uint32_t status = 0) {
    DRV_PutTime(&rec, t);
    DRV_PutStatus(&rec, status);
}

// ---- Status line ----------------------------------------------------------------------
struct Tag {
    // The tags carry their leading blank, which keeps them from matching letters inside another
    // field, such as the "M" or "A" within "MAX".
    const char* text;
    int record;
    size_t need;  // characters that must remain from the tag's start
};

// One exchange refreshes the line state, pump state, settings and pressure. The result tells about
// the exchange alone; whether a single field was readable is found in the status of its record.
int ReadStatusLine(DeviceContext* dev) {
    const double t0 = CLK_NowMs();
    const int r = DOL_Exchange(dev, kStatus);
    const double t1 = CLK_NowMs();
    if (r) return r;
    // The reading is dated to the middle of the exchange: sent at 1000 ms and answered at 1080 ms,
    // it gets 1040.
    const double t = (t0 + t1) * 0.5;
    const char* reply = dev->link.rxText;
    const size_t len = std::strlen(reply);
    // Each field is taken only when all of it has its form (two digits for
    // the state code, one for the compensation, four for the values: digits
    // or a sign and three); a garbled field gives its records status 2 and
    // leaves their values.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (len > 3 && reply[1] == 'M') {
        if (digit(reply[2]) && digit(reply[3])) {
            // The on-line flag is folded into the code as an added 50: "53" means on-line in state
            // 3, and "04" off-line in state 4.
            const int code = (reply[2] - '0') * 10 + (reply[3] - '0');
            const int s = code >= 50 ? code - 50 : code;
            U(dev, SKP_LINE) = code > 49 ? 1 : 0;
            // By the panel's own texts these states are Ready, Running, Prog. ready, Prog. running
            // and Prog. paused; the remaining ones count as pump off.
            U(dev, SKP_PUMP) = (s == 3 || s == 4 || s == 6 || s == 7 || s == 8) ? 1 : 0;
            U(dev, SKP_STATUS) = static_cast<uint32_t>(s);
        }
        // The three records come from the same two digits, so one bad digit marks them all.
        const uint32_t status = digit(reply[2]) && digit(reply[3]) ? 0 : 2;
        Stamp(P(dev, SKP_LINE), t, status);
        Stamp(P(dev, SKP_PUMP), t, status);
        Stamp(P(dev, SKP_STATUS), t, status);
    }
    // The searches below start at reply + 1, which would lie behind the terminator of an empty
    // reply.
    if (len == 0) return 0;
    const double flowStep = RowOf(dev).flowStep;
    // The third number is the length of tag and value less one: " F" with four characters is 6
    // long and needs more than 5 left, " MIN" is 8 long and needs more than 7.
    static const Tag kTags[] = {
        {" F", SKP_FLOW, 5},     {" P", SKP_PRESSURE, 5}, {" MIN", SKP_LOW, 7}, {" MAX", SKP_HIGH, 7},
        {" A", SKP_CONC_A, 5},   {" B", SKP_CONC_B, 5},
    };
    const char* comp = std::strstr(reply + 1, " C=");
    // More than three characters from the tag's start means that one follows the equals sign, so
    // comp[3] is a real character.
    if (comp && std::strlen(comp) > 3) {
        if (digit(comp[3])) DRV_StoreValue(&P(dev, SKP_COMP), comp[3] - '0');
        Stamp(P(dev, SKP_COMP), t, digit(comp[3]) ? 0 : 2);
    }
    for (const Tag& tag : kTags) {
        const char* at = std::strstr(reply + 1, tag.text);
        // A tag that is absent or cut off leaves its record wholly as it was, time and status
        // included, so an old time shows that the field did not come.
        if (!at || std::strlen(at) <= tag.need) continue;
        // The pressures arrive in tenths, so 0125 reads as 12.5 MPa, and the concentrations in
        // whole percent. The flow unit follows the model: 0050 is 5.0 ml/min at a step of 0.1 but
        // 0.50 at 0.01.
        const double scale = tag.record == SKP_FLOW ? flowStep : (tag.record == SKP_CONC_A || tag.record == SKP_CONC_B) ? 1 : 0.1;
        const char* field = at + std::strlen(tag.text);
        int32_t n = 0;
        const bool whole = DOL_ReadInteger(field, field + 4, &n) == 0;
        if (whole) D(dev, tag.record) = n * scale;
        Stamp(P(dev, tag.record), t, whole ? 0 : 2);
    }
    if (len > 25) {
        // The tag of solvent C is also the beginning of " C=", so the search starts at character
        // 25 to pass over a compensation field standing before it. The length test above keeps
        // that start within the reply.
        const char* c = std::strstr(reply + 25, " C");
        if (c && std::strlen(c) > 5) {
            int32_t n = 0;
            const bool whole = DOL_ReadInteger(c + 2, c + 6, &n) == 0;
            if (whole) D(dev, SKP_CONC_C) = n;
            Stamp(P(dev, SKP_CONC_C), t, whole ? 0 : 2);
        }
    }
    // Garbled fields do not change this result, so a caller that depends on one value must look at
    // the status of its record too.
    return 0;
}

// A query of one record: the status exchange, then the record's stored value.
int QueryRecord(DeviceContext* dev, int index, int mode, double* value, double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // Mode 1 asks the pump; other modes answer from the record without traffic. After a failed
    // exchange the outputs still receive the stored value and time, and the result tells that they
    // are old.
    const int r = (mode == 1 && DRV_HasParams(dev)) ? ReadStatusLine(dev) : 0;
    if (DRV_HasParams(dev)) {
        if (value) *value = DRV_LoadValue(&P(dev, index));
        if (time) *time = P(dev, index).time;
    }
    return r;
}

// ---- Settings ----------------------------------------------------------------------------
int SendStoredStep(DeviceContext* dev) { return SKP5050_SendStep(dev, SKP_Step(dev)); }

// The composition rule of the validation, on the records.
bool ValidateComposition(DeviceContext* dev, int index) {
    bool corrected = false;
    // Marks a correction only when the value really changes, so a valid composition passes through
    // unreported.
    auto set = [&](double& v, double to) {
        if (v != to) corrected = true;
        v = to;
    };
    double& a = D(dev, SKP_CONC_A);
    double& b = D(dev, SKP_CONC_B);
    set(a, std::clamp(a, 0.0, 100.0));
    set(b, std::clamp(b, 0.0, 100.0));
    // The solvent just edited wins. With A at 70 and B at 50, an edit of B lowers A to 50, while
    // an edit of anything else lowers B to 30.
    if (index == SKP_CONC_B && a > 100 - b) set(a, 100 - b);
    else if (b > 100 - a) set(b, 100 - a);
    set(D(dev, SKP_CONC_C), 100 - a - b);
    // C has just been set to the remainder, 10 for A at 60 and B at 30. A record that held a
    // different C therefore counts as corrected as well.
    return corrected;
}

// The slower lines get longer periods, so that they are not flooded.
void RaisePeriods(DeviceContext* dev) {
    uint32_t panel = 0, measure = 0;
    if (dev->link.baud == 4800) panel = 250, measure = 1000;
    if (dev->link.baud == 2400) panel = 500, measure = 1500;
    // Only lines at 4800 and 2400 baud are slowed; at other speeds both numbers are still 0 and
    // the periods stay as configured.
    if (!panel) return;
    // Taking the larger value keeps a period that was already set longer: at 2400 baud 200 becomes
    // 500, while 800 stays.
    dev->panelPeriod1 = std::max(dev->panelPeriod1, panel);
    dev->panelPeriod2 = std::max(dev->panelPeriod2, panel);
    dev->interval = std::max(dev->interval, static_cast<int32_t>(measure));
    dev->interval2 = std::max(dev->interval2, static_cast<int32_t>(measure));
}

bool ValidateChar(DeviceContext* dev) {
    if (U(dev, SKP_CHAR) < 256) return false;
    // Keeps the low byte, the part that a write of this record sends: 0x141 becomes 0x41.
    U(dev, SKP_CHAR) &= 0xFF;
    return true;
}

// The result is 1 when nothing had to change and 0 when a value was corrected; a missing table
// also gives 1.
int Validate5050(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    bool corrected = false;
    // Index -1 stands for a check of the whole set. The maxima are then taken anew from the row of
    // the current Type, which a change of Type makes necessary.
    if (index == -1) {
        const SkpTypeRow& row = RowOf(dev);
        P(dev, SKP_FLOW).max.d = row.flowMax;
        P(dev, SKP_LOW).max.d = row.lowMax;
        P(dev, SKP_HIGH).max.d = row.highMax;
        RaisePeriods(dev);
        corrected |= ValidateChar(dev);
    }
    corrected |= ValidateComposition(dev, index);
    return corrected ? 0 : 1;
}

// Unlike the SKP5050's check, this one clamps flow and limits against the model's row on every
// call, whatever the index, and does not touch the records' maxima.
int Validate5100(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    RaisePeriods(dev);
    bool corrected = false;
    auto clamp = [&](double& v, double lo, double hi) {
        const double to = std::min(std::max(v, lo), hi);
        if (to != v) corrected = true;
        v = to;
    };
    const SkpTypeRow& row = RowOf(dev);
    clamp(D(dev, SKP_FLOW), 0, row.flowMax);
    // The high limit comes first because the low one is measured against it. Its floor of 0.1
    // guarantees that the step down by 0.1 below cannot go under zero.
    clamp(D(dev, SKP_HIGH), 0.1, row.highMax);
    double& low = D(dev, SKP_LOW);
    if (low < 0) low = 0, corrected = true;
    // The low limit is moved just below the high one: with a high limit of 10.0, a low of 12.0
    // becomes 9.9. Equal limits are left alone.
    if (low > D(dev, SKP_HIGH)) low = D(dev, SKP_HIGH) - 0.1, corrected = true;
    corrected |= ValidateComposition(dev, index);
    corrected |= ValidateChar(dev);
    return corrected ? 0 : 1;
}

// ---- Identification -------------------------------------------------------------------------
// The text from `from` up to the next blank or the end.
std::string Word(const char* from) {
    const char* end = std::strchr(from, ' ');
    return end ? std::string(from, end) : std::string(from);
}

// Returns 1 when the marker of this variant is in the answer and 0 otherwise, after clearing the
// identity for a foreign device. The identity is kept in the device and also copied to the
// caller's buffers.
int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const SkpVariant& v = VariantOf(dev);
    if (!DOL_AskTwice(dev, kIdent)) return 0;
    const char* reply = dev->link.rxText;
    if (!std::strstr(reply, v.identPrefix)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // The second field starts one separator after the marker.
    const size_t at = std::strlen(v.identPrefix) + 1;
    // In "$V5050 1 V3.3" the marker is 6 characters long, so the variant begins at 7 and ends at
    // the next blank, giving "1". The length test keeps a reply without that field from being read
    // past its end.
    const std::string variant = std::strlen(reply) > at ? Word(reply + at) : std::string();
    // The search skips the first character and wants a blank before the V, so the "V" of the
    // marker is not mistaken for the firmware; the example above gives "3.3".
    const char* v2 = std::strstr(reply + 1, " V");
    const std::string fw = v2 ? Word(v2 + 2) : std::string();
    const char* const fields[4] = {v.modelA, variant.c_str(), fw.c_str(), "n/a"};
    DRV_SetIdFields(dev->id, DEV_ID_LEN, fields);
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    // Type is set from the reply only when no buffer for the second field is passed, as in the
    // call from Init. The two pumps defined below have no codes and skip this.
    if (v.codes[0] && !second && DRV_HasParams(dev)) {
        const char* rest = reply + std::strlen(v.identPrefix);
        U(dev, SKP_TYPE) = std::strstr(rest, v.codes[0]) ? 0 : std::strstr(rest, v.codes[1]) ? 1 : 0;
    }
    return 1;
}

// The Type that the variant field names, when it names a listed one; -1 else.
int TypeFromVariant(const DeviceContext* dev) {
    const SkpVariant& v = VariantOf(dev);
    // A pump whose reply names its model code has set the Type itself.
    if (v.codes[0]) return static_cast<int>(dev->params[SKP_TYPE].val.u);
    const wchar_t* variant = DEV_GetModelVariant(dev);
    // The SKP5100 answers "0" or "1" for types 0 and 1, while the SKP5050 knows just "1", which is
    // its type 0. An unlisted text gives -1, and Init then accepts the configured type.
    for (int type = 0; type < 2; ++type)
        if (v.secondNames[type] && std::wcscmp(variant, v.secondNames[type]) == 0) return type;
    return -1;
}

// ---- Sequences ---------------------------------------------------------------------------------
int ReadLine(DeviceContext* dev) { return QueryRecord(dev, SKP_LINE, 1, nullptr, nullptr); }

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Identify may overwrite Type, so the configured value is kept to be compared with the pump
    // found and put back on failure.
    const uint32_t configured = U(dev, SKP_TYPE);
    DEV_SetProgress(0, Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) {
        U(dev, SKP_TYPE) = configured;
        return ERROR_FILE_INVALID;
    }
    const int found = TypeFromVariant(dev);
    // A pump that names another model than the configured one is refused, because flow unit and
    // limits would be taken from the wrong row.
    if (found >= 0 && static_cast<uint32_t>(found) != configured) {
        U(dev, SKP_TYPE) = configured;
        return ERROR_INVALID_PARAMETER;
    }
    bool pumpReadFailed = false;
    if (U(dev, SKP_I_ONLINE)) {
        DEV_SetProgress(10, Text(L"Setting On-Line mode"), progress);
        int r = ReadLine(dev);
        if (r) return r;
        // Keeps the line state found before this sequence changes it.
        U(dev, SKP_I_LINE) = U(dev, SKP_LINE);
        if (!U(dev, SKP_LINE)) {
            // Repeating is harmless although the command is a toggle: SKP5050_SetLine reads the
            // state each time, so a switch that worked but lost its acknowledgement is not undone
            // by the next attempt.
            for (int attempt = 0; attempt < DOL_REMOTE_TRIES; ++attempt)
                if ((r = SKP5050_SetLine(dev, 1)) == 0) break;
            if (r) return r;
        }
        // The pump state tested here came with the status line read above, so a pump that is
        // already running gets no second key press.
        if (U(dev, SKP_I_PUMP) && !U(dev, SKP_PUMP)) {
            DEV_SetProgress(20, Text(L"Setting pump on"), progress);
            if (SendKey(dev, SKP_KEY_PUMP)) return 2;
            // The key has no reply, so the status line is polled until the pump state shows on.
            // The inner 1 ends the wait on a failed exchange; that or a timeout leaves Init going
            // but without the final "Done".
            pumpReadFailed = DOL_Poll(progress, {DOL_LAMP_WAIT_MS, 20, 30, L"Wait on pump"}, [&] {
                if (QueryRecord(dev, SKP_PUMP, 1, nullptr, nullptr)) return 1;
                return U(dev, SKP_PUMP) ? 0 : DOL_WAIT_MORE;
            }) != 0;
        }
    }
    DEV_SetProgress(50, Text(L"Setting parameters"), progress);
    // Nothing is sent here, but the block must be complete before the first write: a step command
    // carries every setting, so a change of flow would otherwise send whatever stood in the other
    // fields.
    if (SkpStep* step = SKP_Step(dev)) {
        step->compensation = P(dev, SKP_COMP).preset.u;
        step->flow = P(dev, SKP_FLOW).preset.d;
        step->low = P(dev, SKP_LOW).preset.d;
        step->high = P(dev, SKP_HIGH).preset.d;
        double a = P(dev, SKP_CONC_A).preset.d;
        double rest;
        // The presets are fitted into 100 in the order A, B, C: A 60, B 50 and C 20 leave 40 for B
        // and nothing for C.
        if (a > 100) a = 100, rest = 0;
        else rest = 100 - a;
        step->a = a;
        step->b = std::min(P(dev, SKP_CONC_B).preset.d, rest);
        step->c = std::min(P(dev, SKP_CONC_C).preset.d, rest - step->b);
    }
    DEV_SetProgress(75, Text(L"Reading all parameters"), progress);
    if (!pumpReadFailed) DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, Text(L"Deinitiation"), progress);
    // The result is not looked at; after a failed read the decision below rests on the line state
    // stored last.
    ReadLine(dev);
    // A pump that is off-line is under local control and is left as it is.
    if (U(dev, SKP_LINE) == 1) {
        if (QueryRecord(dev, SKP_PUMP, 1, nullptr, nullptr)) return 0;
        if (U(dev, SKP_D_PUMP) && U(dev, SKP_PUMP)) {
            DEV_SetProgress(0, Text(L"Setting pump off"), progress);
            // The stop key goes out before the line is switched back, while the pump is still
            // on-line.
            SendKey(dev, SKP_KEY_STOP);
        }
        if (U(dev, SKP_D_BACK)) {
            DEV_SetProgress(50, Text(L"Set local control"), progress);
            SKP5050_SetLine(dev, 0);
        }
    }
    DEV_SetProgress(100, Text(L"Done"), progress);
    return 0;
}

// ---- Switches -----------------------------------------------------------------------------------
int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    // The range runs from Line to solvent C, and one exchange serves whichever of them was asked
    // for.
    if ((i >= SKP_LINE && i <= SKP_CONC_C) || i == SKP_PRESSURE) return ReadStatusLine(dev);
    // Answers with the result of the last status line instead of asking again, which lets the
    // panel's timer poll Status without loading the line.
    if (i == SKP_STATUS) return static_cast<int>(P(dev, SKP_STATUS).status);
    if (i == SKP_PURGE) {
        // The pump is not asked for its purge state; a read merely clears the flag.
        U(dev, SKP_PURGE) = 0;
        return 0;
    }
    if (i == SKP_DISPLAY) return P(dev, SKP_DISPLAY).val.blob.data ? SKP5050_ReadDisplay(dev, 1, nullptr, nullptr) : 6;
    return 1;
}

// Values for flow, limits, compensation and composition go into the step block first and then out
// as a whole. The records themselves are not touched here; they follow with a later status line.
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 0;
    SkpStep* step = SKP_Step(dev);
    const int i = index & 0xFFFF;
    switch (i) {
        case SKP_LINE: return SKP5050_SetLine(dev, value->u != 0);
        case SKP_PUMP: return SendKey(dev, value->u ? SKP_KEY_PUMP : SKP_KEY_STOP);
        case SKP_COMP:
        case SKP_FLOW:
        case SKP_LOW:
        case SKP_HIGH:
            // The check belongs to these cases alone, so the line, the pump and the key characters
            // can be written without a step block.
            if (!step) return ERROR_INVALID_HANDLE;
            if (i == SKP_COMP) step->compensation = value->u;
            if (i == SKP_FLOW) step->flow = value->d;
            if (i == SKP_LOW) step->low = value->d;
            if (i == SKP_HIGH) step->high = value->d;
            return SendStoredStep(dev);
        case SKP_CONC_A:
        case SKP_CONC_B:
        case SKP_CONC_C: {
            // The case range makes the first argument 0, 1 or 2 for A, B or C; the other two
            // solvents are adjusted before the step is sent.
            const int r = SKP5050_SetConcentrations(dev, i - SKP_CONC_A, 1, &value->d);
            return r ? r : SendStoredStep(dev);
        }
        case SKP_CHAR: {
            dev->link.txText[0] = static_cast<char>(value->u & 0xFF);
            dev->link.txText[1] = 0;
            return COM_SendText(&dev->link) ? 2 : 0;
        }
        default: return 0;
    }
}

// Does to the step block what Write does, but sends nothing, so several settings can be prepared
// and leave together with the next step command.
int Preset(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 0;
    SkpStep* step = SKP_Step(dev);
    if (!step) return 0;
    switch (index & 0xFFFF) {
        case SKP_COMP: step->compensation = value->u; return 0;
        case SKP_FLOW: step->flow = value->d; return 0;
        case SKP_LOW: step->low = value->d; return 0;
        case SKP_HIGH: step->high = value->d; return 0;
        case SKP_CONC_A:
        case SKP_CONC_B:
        case SKP_CONC_C: return SKP5050_SetConcentrations(dev, (index & 0xFFFF) - SKP_CONC_A, 1, &value->d);
        default: return 0;
    }
}

int Action(DeviceContext* dev, int index) {
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0:
        case 1:
        case 2: {
            char command[16];
            // Actions 0 to 2 open purge valves A to C: action 1 gives 'A' + 1 and sends "$UVB".
            std::snprintf(command, sizeof command, kPurge, 'A' + (index & 0xFFFF));
            return AckCommand(dev, command, 'U');
        }
        // Purging ends with the ordinary stop key, which brings no acknowledgement.
        case 3: return SendKey(dev, SKP_KEY_STOP);
        case 4: return SKP5050_SetLine(dev, 1);
        case 5: return SKP5050_SetLine(dev, 0);
        default: return 0;
    }
}

// With 0 the pump is stopped and its state remembered, with 1 it is started again only if it had
// been running. The state comes from the last status line, not from a fresh query.
int Pause(DeviceContext* dev, uint32_t resume) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (resume == 0) {
        U(dev, SKP_T_PAUSE) = U(dev, SKP_PUMP);
        return SendKey(dev, SKP_KEY_STOP);
    }
    if (resume == 1) return U(dev, SKP_T_PAUSE) ? SendKey(dev, SKP_KEY_PUMP) : 0;
    return 0;
}

// Needs neither the records nor a look at the line state, so the key goes out at once even when
// the tables are missing.
int CriticalStop(DeviceContext* dev, uint32_t) { return dev ? SendKey(dev, SKP_KEY_STOP) : 6; }

int GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    return QueryRecord(dev, SKP_PRESSURE, mode, value, time);
}

// ---- Tables -----------------------------------------------------------------------------------------
const wchar_t kDescription5050[] =
    L"SKP5050 is a double-acting pulseless gradient pump making possible to form up to ternary low pressure "
    L"gradients of mobile phases, using three input solenoid valves. Flow-rate ranging is from 0.5 to 50 ml/min. "
    L"A maximum operation pressure is to 28 MPa.\r\n"
    L"The pump is equipped with electronic fuses which stop the flow when preset either maximum or minimum "
    L"operating pressure limits are exceeded.\r\n"
    L"The unit can be controlled either using of keyboard and display or using via RS-232.";
const wchar_t kDescription5100[] =
    L"SKP5100 is a double-acting pulseless gradient pump making possible to form up to ternary low pressure "
    L"gradients of mobile phases, using three input solenoid valves. Flow-rate ranging is from 0.01 to 10 ml/min. "
    L"A maximum operation pressure is to 40 MPa.\r\n"
    L"The pump is equipped with electronic fuses which stop the flow when preset either maximum or minimum "
    L"operating pressure limits are exceeded.\r\n"
    L"The unit can be controlled either using of keyboard and display or using via RS-232.\r\n\r\n"
    L"Note: Communication is stable from pump's firmware version 3.1.";

// The type list is a row of NUL-terminated names closed by an empty one; the literal's own
// terminator supplies the second NUL. The order of rows is the order of the Type values.
const SkpVariant kSkp5050 = {
    .info = {.id = L"SKP5050", .version = L"3.3", .title = L"Gradient pump", .description = kDescription5050,
             .maker = DOL_MAKER, .typeMask = DEVT_PUMP},
    .typeTexts = L"SKP5050.1\0",
    .identPrefix = "$V5050",
    .modelA = "SKP5050",
    .rows = {&kSkpRow50, &kSkpRow10, &kSkpRow100},
    .fallbackRow = 1,
    .compFlags = DPF_ADJUSTABLE | DPF_INITWRITE,
    .flowDefault = 5.0, .flowMax = 50.0, .lowMax = 28.0, .highDefault = 28.0, .highMax = 28.0,
    .validate = Validate5050,
    .codes = {},
    .factorByTypeZero = false,
    .secondNames = {L"1", nullptr},
    .frontPanel = SKP_FRONT_5050,
};
// Here type 0 is the 10 ml/min model and type 1 the 50 ml/min one, the reverse of the SKP5050's
// first two rows. Compensation may also be set from a program.
const SkpVariant kSkp5100 = {
    .info = {.id = L"SKP5100", .version = L"3.4", .title = L"Gradient pump", .description = kDescription5100,
             .maker = DOL_MAKER, .typeMask = DEVT_PUMP},
    .typeTexts = L"SKP5100.0\0SKP5100.1\0",
    .identPrefix = "$V5100",
    .modelA = "SKP5100",
    .rows = {&kSkpRow10, &kSkpRow50, &kSkpRow100},
    .fallbackRow = 0,
    .compFlags = DPF_ADJUSTABLE | DPF_PROGRAM | DPF_INITWRITE,
    .flowDefault = 1.0, .flowMax = 9.99, .lowMax = 39.5, .highDefault = 40.0, .highMax = 40.0,
    .validate = Validate5100,
    .codes = {},
    .factorByTypeZero = false,
    .secondNames = {L"0", L"1"},
    .frontPanel = SKP_FRONT_5100,
};

// A device without a variant of its own is treated as an SKP5050.
const SkpVariant& VariantOf(const DeviceContext* dev) { return DRV_Variant(dev, kSkp5050); }

// The records; Type's list, Compensation's flags and the flow and pressure
// defaults and maxima come from the variant.
constexpr uint32_t kStartKey = DPF_ADJUSTABLE;
// Used for the set flow as well as the solvents. Solvent C drops the initial write and takes no
// write job, since its share follows from A and B.
constexpr uint32_t kConcentration = DPF_ADJUSTABLE | DPF_PROGRAM | DRV_PF_SPARE20 | DPF_INITWRITE | DPF_HASMIN |
                                    DPF_HASMAX;
// The rows must stand in the order of the SKP record indexes, by which the code and the dialog
// controls address them. Ranges such as Line to solvent C rely on that order too.
const DRV_ParamRow kParams[SKP_PARAM_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT, .guit = DPK_LIST},
    {.name = L"Line", .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Compensation", .type = DVT_BOOL, .guit = DPK_LIST, .value = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min",
     .flags = kConcentration | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Low press. limit", .quantity = L"pressure", .unit = L"MPa",
     .flags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa",
     .flags = DPF_ADJUSTABLE | DPF_INITWRITE | DPF_HASMIN | DPF_HASMAX | DPF_MAKEDECIMALS(1), .type = DVT_DOUBLE},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kConcentration,
     .type = DVT_DOUBLE, .value = 100.0, .max = 100.0, .suffix = L" A"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kConcentration,
     .type = DVT_DOUBLE, .max = 100.0, .suffix = L" B"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%",
     .flags = (kConcentration & ~DPF_INITWRITE) | DPF_NOWRITEJOB, .type = DVT_DOUBLE, .max = 100.0,
     .suffix = L" C"},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Purge", .type = DVT_BOOL},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa", .flags = DPF_SIGNAL | DPF_MAKEDECIMALS(1),
     .type = DVT_DOUBLE, .style = 1},
    {.name = L"Display", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = kDisplaySize},
    {.name = L"Char", .type = DVT_UINT},
    {.name = L"i_line", .type = DVT_BOOL},
    {.name = L"i_online", .flags = kStartKey, .type = DVT_BOOL, .value = 1},
    {.name = L"i_pump", .flags = kStartKey, .type = DVT_BOOL},
    {.name = L"d_pump", .flags = kStartKey, .type = DVT_BOOL},
    {.name = L"d_back", .flags = kStartKey, .type = DVT_BOOL, .value = 1},
    {.name = L"t_run", .type = DVT_BOOL},
    {.name = L"t_spars", .flags = DPF_INTERNAL, .type = DVT_BLOB, .textBytes = sizeof(SkpStep)},
    {.name = L"t_pause", .type = DVT_BOOL},
};
// The settings the panel and pages group together.
constexpr int kGrouped[] = {SKP_COMP, SKP_FLOW, SKP_LOW, SKP_HIGH, SKP_CONC_A, SKP_CONC_B, SKP_CONC_C};

const wchar_t* const kActionNames[kActionCount] = {L"Set purge mode",  L"Set purge mode",   L"Set purge mode",
                                                   L"Stop purge mode", L"Set On-line mode", L"Set Off-line mode"};
// Only the first three entries have a text and the rest are null, so the copying loop in
// SKP_CreateVariant must stop at three.
const wchar_t* const kActionSuffixes[kActionCount] = {L" A", L" B", L" C"};

}  // namespace

int SKP_CreateVariant(DeviceContext* dev, const SkpVariant& v, DriverInfoFn info) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The variant is attached first, because VariantOf and RowOf depend on it in everything that
    // runs later.
    DRV_SetVariant(dev, &v);
    DRV_ApplyLink(dev, {.timeout = 2000, .retries = 1, .serial = {.moreBauds = {2400, 4800}}});
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 200, 500, 500);
    if (DRV_BuildParams(dev, kParams, SKP_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    P(dev, SKP_TYPE).guid = v.typeTexts;
    // The table row leaves these flags empty; whether compensation can be programmed is decided by
    // the variant.
    P(dev, SKP_COMP).flags = v.compFlags;
    D(dev, SKP_FLOW) = v.flowDefault;
    P(dev, SKP_FLOW).max.d = v.flowMax;
    P(dev, SKP_LOW).max.d = v.lowMax;
    D(dev, SKP_HIGH) = v.highDefault;
    P(dev, SKP_HIGH).max.d = v.highMax;
    for (int i : kGrouped) P(dev, i).group = 1;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    for (int i = 0; i < 3; ++i) std::wcscpy(dev->actions[i].suf, kActionSuffixes[i]);

    dev->ops.OpInfo = info;
    dev->ops.OpIdentify = Identify;
    // The check is the one operation that differs between the pumps; the others are shared and
    // consult the variant.
    dev->ops.OpValidate = v.validate;
    dev->ops.OpInit = Init;
    dev->ops.OpDeinit = Deinit;
    dev->ops.OpAction = Action;
    dev->ops.OpRead = Read;
    dev->ops.OpWrite = Write;
    dev->ops.OpPreset = Preset;
    dev->ops.OpCriticalStop = CriticalStop;
    dev->ops.OpPause = Pause;
    dev->ops.reserved7 = nullptr;
    dev->ops.OpAutozero = nullptr;
    dev->ops.OpGetSignal = GetSignal;
#if VELTAR_DRIVER_PAGES
    dev->ops.OpParamPage = SKP5050_ParamPageProc;
    dev->ops.OpStartStopPage = SKP5050_StartStopPageProc;
    dev->ops.OpPanel = SKP5050_PanelProc;
#endif
    return 0;
}

// Flow step, flow maximum, decimals shown, and the maxima of the low and high pressure limits. The
// step decides both how the status line is read and how the flow is sent.
const SkpTypeRow kSkpRow50 = {0.1, 50.0, 1, 28.0, 28.0};
const SkpTypeRow kSkpRow10 = {0.01, 9.99, 2, 39.5, 40.0};
const SkpTypeRow kSkpRow100 = {0.1, 100.0, 1, 14.9, 15.0};

SkpStep* SKP_Step(DeviceContext* dev) {
    if (!DRV_HasParams(dev) || dev->paramCount <= SKP_T_SPARS) return nullptr;
    const ParamRecord& rec = dev->params[SKP_T_SPARS];
    // A block that is missing or too short gives null instead of a pointer whose last fields would
    // lie outside it. The memory belongs to the record, so callers must not free it.
    if (!rec.val.blob.data || rec.val.blob.len < sizeof(SkpStep)) return nullptr;
    return static_cast<SkpStep*>(rec.val.blob.data);
}

int SKP5050_ReadStatusLine(DeviceContext* dev) { return DRV_HasParams(dev) ? ReadStatusLine(dev) : 6; }

// Rebuilds a composition around the given values so that it sums to 100. On bad arguments it
// returns before triple is touched.
int SKP5050_NormalizeConcentrations(double* triple, int first, int count, const double* values) {
    if (!triple || first < 0 || first > 2 || count < 0 || (count && !values)) return ERROR_INVALID_HANDLE;
    // A -1 marks a solvent that was not given, which keeps it apart from a given 0; the sums below
    // skip the marks.
    double nw[3] = {-1, -1, -1};
    for (int k = 0; k < count && first + k < 3; ++k) nw[first + k] = values[k];
    auto positiveSum = [&](int upto) {
        double s = 0;
        for (int j = 0; j < upto; ++j)
            if (nw[j] > 0) s += nw[j];
        return s;
    };
    for (int j = 0; j < 3; ++j) {
        const double s = positiveSum(j);
        // Earlier solvents have priority: 80 and 50 given for A and B become 80 and 20. A mark of
        // -1 is below the limit and survives.
        if (nw[j] > 100 - s) nw[j] = 100 - s;
    }
    double b = positiveSum(3);
    for (int j = 0; j < 3; ++j) {
        if (nw[j] >= 0) continue;
        // A solvent that was not given keeps its old share as far as there is room. Setting B to
        // 70 in 60/30/10 leaves 30 for A and nothing for C, so the result is 30/70/0.
        nw[j] = b < 100 ? std::min(100 - b, triple[j]) : 0;
        b = positiveSum(3);
    }
    triple[0] = nw[0];
    triple[1] = nw[1];
    // C is the remainder, which fills a composition that fell short: setting A to 20 in 60/30/10
    // keeps B at 30 and raises C to 50.
    triple[2] = 100 - (nw[0] + nw[1]);
    return 0;
}

int SKP5050_SetConcentrations(DeviceContext* dev, int first, int count, const double* values) {
    SkpStep* step = SKP_Step(dev);
    if (!step) return ERROR_INVALID_HANDLE;
    // The rule works on a copy, so refused arguments leave the stored step as it was.
    double triple[3] = {step->a, step->b, step->c};
    const int r = SKP5050_NormalizeConcentrations(triple, first, count, values);
    if (r) return r;
    step->a = triple[0];
    step->b = triple[1];
    step->c = triple[2];
    return 0;
}

int SKP5050_SendStep(DeviceContext* dev, const SkpStep* step) {
    if (!dev || !step) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return 0;
    // During a run a pump that has dropped off-line is switched back before the step goes out. The
    // result is not checked; the acknowledgement of the step decides the outcome.
    if (U(dev, SKP_T_RUN) && !U(dev, SKP_LINE)) SKP5050_SetLine(dev, 1);
    // Turns the flow into the pump's whole units: 1.25 ml/min is 125 at a step of 0.01, and 5.0 is
    // 50 at 0.1. Comparing with 0.05 separates the two steps without testing a floating-point
    // value for equality.
    const double flowScale = VariantOf(dev).factorByTypeZero ? (U(dev, SKP_TYPE) == 0 ? 100 : 10)
                                                              : (RowOf(dev).flowStep < 0.05 ? 100 : 10);
    const double b = std::min(step->b, 100.0);
    // C is cut to what B leaves, so the pair cannot exceed 100: B at 70 and C at 50 are sent as 70
    // and 30.
    const double c = step->b > 100 ? 0 : std::min(step->c, 100 - b);
    char command[128];
    std::snprintf(command, sizeof command, kStep, step->flow * flowScale, step->compensation ? '1' : '0',
                  step->low * 10, step->high * 10, b, c);
    return AckCommand(dev, command, 'J');
}

// The command flips the state and cannot name the wanted one, so the state is read first and
// nothing is sent when it already fits. A device without tables has no record to compare and gets
// the toggle directly.
int SKP5050_SetLine(DeviceContext* dev, int online) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (DRV_HasParams(dev)) {
        const int r = ReadStatusLine(dev);
        // Without a known state a toggle could switch the wrong way, so a failed read ends here.
        if (r) return r;
        if ((U(dev, SKP_LINE) != 0) == (online != 0)) return 0;
    }
    return AckCommand(dev, kToggleLine, 'O');
}

int SKP5050_ReadDisplay(DeviceContext* dev, int mode, char* text, double* time) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = P(dev, SKP_DISPLAY);
    char* block = static_cast<char*>(rec.val.blob.data);
    int r = 0;
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        r = DOL_Exchange(dev, kDisplay);
        // The time is set even when the exchange failed, so it tells of the last attempt, while
        // the content may be older.
        DRV_PutTime(&rec, (t0 + CLK_NowMs()) * 0.5);
        if (r == 0) {
            const char* reply = dev->link.rxText;
            // "$D" and 80 characters make 82, and the stored form takes 83 bytes: two lines of 40,
            // CR LF between them and the NUL.
            if (std::strncmp(reply, "$D", 2) == 0 && std::strlen(reply) > 81 && block && rec.val.blob.len >= 83) {
                std::memcpy(block, reply + 2, 40);
                block[40] = '\r';
                block[41] = '\n';
                // Both offsets are 42 by coincidence: in the reply the two-letter head and the
                // first line stand before it, in the block the first line and CR LF.
                std::memcpy(block + 42, reply + 42, 40);
                block[82] = 0;
                DRV_PutStatus(&rec, 0);
            } else {
                DRV_PutStatus(&rec, 2);
                r = 2;
            }
        }
    }
    // The caller's buffer must hold 83 bytes. After a failed read it receives the previous
    // display.
    if (text && block) std::memcpy(text, block, 83);
    if (time) *time = rec.time;
    return r;
}

int SKP5050_Validate(DeviceContext* dev, int index) { return Validate5050(dev, index); }
int SKP5050_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kSkp5050.info); }
int SKP5100_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kSkp5100.info); }
int SKP5050_Create(DeviceContext* dev, int) { return SKP_CreateVariant(dev, kSkp5050, SKP5050_Info); }
int SKP5100_Create(DeviceContext* dev, int) { return SKP_CreateVariant(dev, kSkp5100, SKP5100_Info); }

// ---- Pages and on-line panel -------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

#define SKP_PAGE_COMPOSITION (WM_USER + 81)
// The solvent buttons take 5000 to 5002, one for each of A, B and C, which is why the next id in
// use is 5003.
constexpr int kFirstSolventButton = 5000;
constexpr int kFrontPanelButton = 5003;

// The list's model (a row of its own, else the variant's fallback) limits
// the flow and the pressure limits before any validation.
void ApplyTypeRanges(HWND page, DeviceContext* dev, int selection) {
    const SkpVariant& v = VariantOf(dev);
    // A list without a selection reports -1, which takes the fallback row.
    const SkpTypeRow& row = *v.rows[selection >= 0 && selection < 3 ? selection : v.fallbackRow];
    const struct {
        int record;
        double maximum;
        int decimals;
    } edits[] = {{SKP_FLOW, row.flowMax, row.flowDecimals}, {SKP_LOW, row.lowMax, 1}, {SKP_HIGH, row.highMax, 1}};
    for (const auto& e : edits) {
        ParamValue minimum{}, maximum{};
        maximum.d = e.maximum;
        // A control's id is its record index, so one number finds both. The minimum stays at the
        // zero it was initialised with.
        DUI_SetupNumberEditEx(GetDlgItem(page, e.record), &dev->params[e.record], &minimum, &maximum, &e.decimals);
    }
}

const int kPageRows[] = {SKP_TYPE, SKP_COMP, SKP_FLOW, SKP_LOW, SKP_HIGH, SKP_CONC_A, SKP_CONC_B, SKP_CONC_C};
const DollarModelRange kTypeRange = {SKP_TYPE, SKP_FLOW, 0, 0, 0, ApplyTypeRanges};
DRV_PageSlot g_paramPage;
DRV_PageSlot g_startStopPage;

// The edited solvent's share is kept and the others follow the composition
// rule, in the edits only (the records take them when the page is stored).
void NormalizeEdits(HWND page, int edited) {
    double triple[3] = {};
    for (int i = 0; i < 3; ++i) triple[i] = UTL_GetValidatedDouble(GetDlgItem(page, SKP_CONC_A + i));
    const double given = triple[edited];
    // Only the edited share is passed as given; the other two serve as the old composition to be
    // fitted around it. If the rule refuses, the edits stay as they are.
    if (SKP5050_NormalizeConcentrations(triple, edited, 1, &given) != 0) return;
    for (int i = 0; i < 3; ++i) UTL_SetValidatedDouble(GetDlgItem(page, SKP_CONC_A + i), triple[i]);
}

void ApplyOnlineRule(HWND page) {
    const bool online = SendDlgItemMessageW(page, SKP_I_ONLINE, BM_GETCHECK, 0, 0) == BST_CHECKED;
    // These three options act on a pump that is on-line, and Init and Deinit skip them otherwise,
    // so they can be chosen only with the on-line box ticked.
    for (int id : {SKP_I_PUMP, SKP_D_PUMP, SKP_D_BACK}) EnableWindow(GetDlgItem(page, id), online);
}

HWND Button(HWND panel, const wchar_t* caption, int id, int x, int y, int w, int h) {
    HWND b = CreateWindowExW(0, L"Button", caption, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, w, h,
                             panel, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    // A window created directly starts with the old system font, so the dialog font is assigned by
    // hand.
    if (b) SendMessageW(b, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), 0);
    return b;
}

const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 8},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 2},
    {L"Measure parameters", DUI_PANEL_RIGHT | 4, 1},
};
const DollarPanelControl kPanelControls[] = {
    {SKP_PUMP, 0},   {SKP_COMP, 1},   {SKP_FLOW, 2},   {SKP_LOW, 3},
    {SKP_HIGH, 4},   {SKP_CONC_A, 5}, {SKP_CONC_B, 6}, {SKP_CONC_C, 7},
    {SKP_LINE, DUI_PANEL_RIGHT | 0},  {SKP_STATUS, DUI_PANEL_RIGHT | 1}, {SKP_PRESSURE, DUI_PANEL_RIGHT | 4},
};
const wchar_t* const kLineTexts[] = {L"Off-Line", L"On-Line"};
const wchar_t* const kStatusTexts[] = {L"Standby",        L"Purge mode",  L"Starting...",  L"Ready",
                                       L"Running",        L"Prog. starting", L"Prog. ready", L"Prog. running",
                                       L"Prog. paused",   L"Error",       L"Prog. stopped"};
// The state number from the status line is the index into these texts, so their order is fixed by
// the pump's codes.
const DollarPanelText kPanelTexts[] = {{SKP_LINE, kLineTexts, 2}, {SKP_STATUS, kStatusTexts, 11}};

// The measurement timer's status line keeps every record current: the panel
// only redisplays them (the status through the worker on the on-line timer,
// which answers it from the stored result without traffic).
void Tick(HWND panel, DeviceContext* dev, WPARAM timer) {
    if (timer == 1) DEV_PostRead(dev, Read, SKP_STATUS, panel, DUIM_UPDATECONTROL);
    else DOL_PanelRefresh(panel, dev, SKP_STATUS);
    // Runs over the records from Line to Pressure in index order; Status is left out because it
    // was dealt with above.
    for (int i = SKP_LINE; i <= SKP_PRESSURE; ++i)
        if (i != SKP_STATUS) DOL_PanelRefresh(panel, dev, i);
    dev->panelTicks = dev->panelTicks + 1;
}

const DollarPanelLayout kPanel = {kPanelGroups, 3, kPanelControls, 11, 10, nullptr, 0, -1, kPanelTexts, 2, Read,
                                  Tick};

// Indexed by the variant's frontPanel value, so the order must match the SKP_FRONT constants.
const DLGPROC kFrontPanels[] = {SKP5050_FrontPanelProc, SKP5100_FrontPanelProc, VIRKA_FrontPanelProc};
DLGPROC FrontPanelOf(const DeviceContext* dev) { return kFrontPanels[VariantOf(dev).frontPanel]; }

}  // namespace

INT_PTR SKP5050_ParamPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            const INT_PTR r = DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 8, &kTypeRange);
            // C follows from A and B and is not for typing. The control exists only after the
            // general page procedure has built the page, so it is disabled afterwards.
            EnableWindow(GetDlgItem(page, SKP_CONC_C), FALSE);
            return r;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (lParam && HIWORD(wParam) == EN_KILLFOCUS && id >= SKP_CONC_A && id <= SKP_CONC_C) {
                // Leaving the A or B edit recomputes the other shares at once; leaving C changes
                // nothing, its edit being a display of the remainder.
                if (id != SKP_CONC_C) SendMessageW(page, SKP_PAGE_COMPOSITION, static_cast<WPARAM>(id - SKP_CONC_A), 0);
                return TRUE;
            }
            break;
        }
        case SKP_PAGE_COMPOSITION:
            NormalizeEdits(page, wParam == 1 ? 1 : 0);
            return TRUE;
        default:
            break;
    }
    return DOL_ParamPage(page, message, wParam, lParam, g_paramPage, kPageRows, 8, &kTypeRange);
}

INT_PTR SKP5050_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        // The controls are created before the general procedure handles the message, and the
        // on-line rule is applied after it, since the rule reads the state of the check box.
        if (DRV_HasParams(dev)) {
            DUI_CreateGroupBox(page, Text(L"Start-up parameters"), 0, 0, 1, 2, 4000);
            DUI_CreateParamControl(page, SKP_I_ONLINE, dev, DUC_CHECK, Text(L"Set On-line mode"), 0, 0);
            DUI_CreateParamControl(page, SKP_I_PUMP, dev, DUC_CHECK, Text(L"Pump on"), 0, 1);
            DUI_CreateGroupBox(page, Text(L"Stop parameters"), 1, 0, 1, 2, 4025);
            DUI_CreateParamControl(page, SKP_D_BACK, dev, DUC_CHECK, Text(L"Set Off-line mode"), 1, 0);
            DUI_CreateParamControl(page, SKP_D_PUMP, dev, DUC_CHECK, Text(L"Pump off"), 1, 1);
        }
        const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        if (DRV_HasParams(dev)) ApplyOnlineRule(page);
        return r;
    }
    if (message == DOL_PAGE_RANGE) {
        ApplyOnlineRule(page);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == SKP_I_ONLINE && lParam) {
        // The click is processed first so that the rule then sees the new state of the box.
        DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        ApplyOnlineRule(page);
        return TRUE;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

INT_PTR SKP5050_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    switch (message) {
        case WM_INITDIALOG: {
            const INT_PTR r = DOL_Panel(panel, message, wParam, lParam, kPanel);
            // While the panel is being created its device is taken from lParam, where the dialog
            // call passed it, and not from the lookup at the top.
            if (DRV_HasParams(reinterpret_cast<DeviceContext*>(lParam))) {
                const wchar_t* const solvents[] = {L"A", L"B", L"C"};
                for (int i = 0; i < 3; ++i)
                    Button(panel, solvents[i], kFirstSolventButton + i, 258, 135 + 22 * i, 30, 20);
                Button(panel, Text(L"Control panel..."), kFrontPanelButton, 436, 178, 90, 22);
            }
            return r;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            // A zero lParam means that the command did not come from a control, so it is left to
            // the general procedure.
            if (!lParam || !DRV_HasParams(dev)) break;
            if (id >= kFirstSolventButton && id < kFirstSolventButton + 3) {
                // All of one solvent: the composition rule sets the others to 0.
                ParamValue all{};
                all.d = 100.0;
                // Button 5001 posts a write of 100 to solvent B, which the rule turns into 0/100/0
                // before the step is sent. The write is posted as a job, and its result goes to
                // the panel's parent.
                DEV_PostWrite(dev, Write, SKP_CONC_A + id - kFirstSolventButton, &all, GetParent(panel), OCM_RESULT);
                return TRUE;
            }
            if (id == kFrontPanelButton) {
                SKP_ShowFrontPanel(panel, dev, FrontPanelOf(dev));
                return TRUE;
            }
            break;
        }
        case OCM_RUNSTARTED:
        case OCM_RUNENDED:
            // SKP5050_SendStep looks at this flag to decide whether an off-line pump must be
            // switched back. The message then continues to the general panel procedure.
            if (DRV_HasParams(dev)) U(dev, SKP_T_RUN) = message == OCM_RUNSTARTED ? 1 : 0;
            break;
        default:
            break;
    }
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif
