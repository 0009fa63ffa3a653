// The PCPP2C gradient pump. Its inlet is one of three: the wash line, the
// sample line or the gradient of A and B, so the four share records always
// add up to 100 % with W and S either 0 or 100; writes and validation keep
// them so.
#include "drivers/fluidics/pcpp2c.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/separ3.h"
#include "platform/core/winerror.h"

namespace {

using namespace pcpp2c;
// The order is that of the records from CONC_W to CONC_B, because Share and ReadInlet convert
// between the two by adding or subtracting CONC_W. B stands last because its value is worked out
// as the rest of the other three.
enum { W = 0, S, A, B };

constexpr DeviceInfo kInfo = {.id = L"PCPP2C", .version = L"2.5", .title = L"Gradient pump", .description = L"",
                              .maker = L"Labio", .typeMask = DEVT_PUMP};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT, .serial = {.moreBauds = {4800}}};

constexpr uint32_t kShare = 0x38AB;
// Records are reached by index, so the row order has to match the index names used with P. The S
// and A rows take DPF_INITREAD out of kShare: one inlet reply fills all four shares, so reading
// one of them is enough.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Type", .flags = DPF_ADJUSTABLE, .type = DVT_UINT},
    {.name = L"Pump", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Set flow", .quantity = L"flow", .unit = L"ml/min", .flags = kShare, .type = DVT_DOUBLE,
     .value = 500.0, .min = 50.0, .max = 1500.0},
    {.name = L"High press. limit", .quantity = L"pressure", .unit = L"MPa", .flags = 0x103883, .type = DVT_DOUBLE,
     .value = 15.0, .min = 0.1, .max = 15.0},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kShare, .type = DVT_DOUBLE,
     .value = 100.0, .min = 0, .max = 100.0, .suffix = L" W"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kShare & ~DPF_INITREAD,
     .type = DVT_DOUBLE, .max = 100.0, .suffix = L" S"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = kShare & ~DPF_INITREAD,
     .type = DVT_DOUBLE, .max = 100.0, .suffix = L" A"},
    {.name = L"Concentration", .quantity = L"concentration", .unit = L"%", .flags = 0x306B, .type = DVT_DOUBLE,
     .max = 100.0, .suffix = L" B"},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1},
    {.name = L"Pressure", .quantity = L"pressure", .unit = L"MPa", .flags = 0x100900, .type = DVT_DOUBLE,
     .style = 1},
    {.name = L"i_pump", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"d_pump", .flags = DPF_ADJUSTABLE, .type = DVT_BOOL},
    {.name = L"t_pause", .type = DVT_BOOL},
};

constexpr double kPumpWaitMs = 10000;

// Returns a reference into the device's records without any check, as does Share. Entry points
// test DRV_HasParams before they reach either of them.
ParamRecord& P(DeviceContext* dev, int index) { return dev->params[index]; }
double& Share(DeviceContext* dev, int share) { return dev->params[CONC_W + share].val.d; }

int Command(DeviceContext* dev, const char* command) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return DOL_Command(dev, command);
}

// Rounds half up for values of zero or more: 33.5 becomes 34, which the gradient command sends as
// "$G22".
unsigned Rounded(double value) { return static_cast<unsigned>(static_cast<long long>(value + 0.5)); }

// A number reply that the pump may refuse with "$N".
int Number(const char* reply, double scale, double* number) {
    // Tested ahead of the hexadecimal parse, so a refusal gets its own result and is not reported
    // as a malformed number.
    if (std::strcmp(reply, "$N") == 0) return DRV_REFUSED;
    return SEP_ParseHex(reply, scale, false, number, true);
}

// The scale undoes the factor used on writing. A limit of 15.0 MPa goes out as 150, "$P96", and is
// read back with 0.1; the flow is in whole ml/min both ways and uses 1.
int ReadNumber(DeviceContext* dev, int index, const char* command, double scale) {
    return DOL_TimedQueryWith(
        dev, index, command, [&](const char* reply, double* number) { return Number(reply, scale, number); }, 1,
        nullptr, nullptr);
}

int ReadPump(DeviceContext* dev) {
    return DOL_TimedQueryWith(
        dev, PUMP, "$?PU\r",
        [](const char* reply, double* on) {
            // Only the two exact replies count, so a garbled one is an error and not taken for a
            // stopped pump. The cast below keeps every return an int, since a lambda's deduced
            // return type must be the same throughout.
            if (std::strcmp(reply, "$ON") == 0) *on = 1;
            else if (std::strcmp(reply, "$OFF") == 0) *on = 0;
            else return static_cast<int>(DRV_UNEXPECTED);
            return 0;
        },
        1, nullptr, nullptr);
}

// One reply sets all four shares; each record gets the exchange's time.
int ReadInlet(DeviceContext* dev, int index) {
    // The index must lie between CONC_W and CONC_B, as it also selects the share handed back from
    // the four-element array.
    const int r = DOL_TimedQueryWith(
        dev, index, "$?V\r",
        [dev, index](const char* reply, double* number) {
            double shares[4];
            const int parsed = PCPP2C_ParseInlet(reply, shares);
            if (parsed) return parsed;
            // Reached only after the whole reply has parsed, so a bad reply leaves the shares as
            // they were and never mixes old and new ones.
            for (int s = W; s <= B; ++s) Share(dev, s) = shares[s];
            *number = shares[index - CONC_W];
            return 0;
        },
        1, nullptr, nullptr);
    // Runs after a failed query too, giving the four records whatever time the asked one then
    // holds, so they stay in step.
    for (int i = CONC_W; i <= CONC_B; ++i) DRV_PutTime(&P(dev, i), P(dev, index).time);
    return r;
}

int ReadPressure(DeviceContext* dev, int mode, double* value, double* time) {
    return DOL_TimedQueryWith(
        dev, PRESSURE, "$?PA\r",
        [dev](const char* reply, double* pressure) {
            // "$H" comes in place of a number: STATUS is set to 1 and the read ends as refused,
            // with no pressure value.
            if (std::strcmp(reply, "$H") == 0) {
                P(dev, STATUS).val.u = 1;
                return static_cast<int>(DRV_REFUSED);
            }
            const int r = Number(reply, 0.1, pressure);
            // Only a good number clears STATUS. After "$N" or an unreadable reply it keeps its
            // last value.
            if (r == 0) P(dev, STATUS).val.u = 0;
            return r;
        },
        mode, value, time);
}

}  // namespace

// Fills the array only when it returns 0. B is computed as the remainder, so the four shares add
// up to 100.
int PCPP2C_ParseInlet(const char* reply, double shares[4]) {
    if (!reply) return DRV_UNEXPECTED;
    auto set = [shares](double w, double s, double a) {
        shares[W] = w;
        shares[S] = s;
        shares[A] = a;
        shares[B] = 100 - w - s - a;
    };
    if (std::strcmp(reply, "$S") == 0) set(0, 100, 0);
    else if (std::strcmp(reply, "$W") == 0) set(100, 0, 0);
    else if (std::strncmp(reply, "$G", 2) == 0) {
        // A's share is the rest of the reply, hexadecimal digits to its end.
        uint32_t a = 0;
        // "$G1E" gives A 30 and B 70. A larger number such as "$GFF" is cut to 100, which leaves B
        // at 0.
        if (DRV_ReadBareHex(reply + 2, nullptr, &a)) return DRV_UNEXPECTED;
        set(0, 0, std::min(100.0, double(int32_t(a))));
    } else {
        return DRV_UNEXPECTED;
    }
    return 0;
}

int PCPP2C_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// Returns 1 for a recognised pump and 0 when there is no answer or another device answers; Init
// goes on only with 1.
int PCPP2C_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DOL_AskTwice(dev, "$?IT\r")) return 0;
    const char* reply = dev->link.rxText;
    if (!std::strstr(reply, "$PCPP2C") || !reply[0]) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Skips the leading "$". A reply "$PCPP2C-SW2.5-1" gives the name "PCPP2C" and the firmware
    // "2.5"; without a dash the fixed name is used.
    const char* body = reply + 1;
    const char* dash = std::strchr(body, '-');
    const std::string name = dash ? std::string(body, dash) : std::string("PCPP2C");
    // The firmware runs from "SW" to the next dash.
    const char* sw = std::strstr(body, "SW");
    // Declared outside the block below because the field list keeps a pointer into this string
    // until DRV_SetIdentity has run.
    std::string version;
    if (sw) {
        const char* end = std::strchr(sw + 2, '-');
        version = end ? std::string(sw + 2, end) : std::string(sw + 2);
    }
    const char* const fields[4] = {name.c_str(), nullptr, sw ? version.c_str() : nullptr, nullptr};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int PCPP2C_SetGradient(DeviceContext* dev, int first, int count, const double* values) {
    if (!DRV_HasParams(dev) || first > 3 || first < 0 || (count > 0 && !values)) return ERROR_INVALID_HANDLE;
    if (count <= 0) return 0;
    // -1 marks a share that was not given; negative input values are treated the same way. Values
    // past the fourth share are ignored.
    double shares[4] = {-1, -1, -1, -1};
    for (int i = 0; i < std::min(count, 4 - first); ++i) shares[first + i] = values[i] < 0 ? -1 : values[i];
    // A special inlet is all or nothing.
    if (shares[W] > 0) {
        // With both W and S above zero both become 100 here, and the capping loop below then cuts
        // S to 0, so W wins.
        shares[W] = 100;
        if (shares[S] > 0) shares[S] = 100;
    } else if (shares[S] > 0) {
        shares[S] = 100;
    } else if (shares[W] < 0 && shares[S] < 0) {
        // With neither special inlet given, both are set to 0 and not filled from the records.
        // Writing A therefore switches to the gradient even while the records still show the wash
        // or sample line.
        shares[W] = shares[S] = 0;
    }
    // Sums the first upTo shares and counts the -1 markers as nothing.
    auto positiveSum = [&](int upTo) {
        double sum = 0;
        for (int i = 0; i < upTo; ++i) sum += std::max(shares[i], 0.0);
        return sum;
    };
    // Works from W to B, limiting each share to what the earlier ones leave. A marker stays -1,
    // because the room left is never negative.
    for (int i = W; i <= B; ++i) shares[i] = std::min(shares[i], 100 - positiveSum(i));
    // Shares not given keep their records' values where room is left.
    for (int i = W; i <= B; ++i) {
        // The sum is taken anew for each missing share, as those filled before it use up room.
        // Writing W = 0 with S 0 and A 30 on record keeps both and ends as "$G1E".
        if (shares[i] >= 0) continue;
        const double sum = positiveSum(4);
        shares[i] = sum < 100 ? std::min(100 - sum, Share(dev, i)) : 0;
    }
    // B is the remainder whatever was filled in above, since the pump is told only A's share.
    shares[B] = 100 - (shares[W] + shares[S] + shares[A]);
    if (shares[W] > 0) return DOL_Command(dev, "$WASH\r");
    if (shares[S] > 0) return DOL_Command(dev, "$SAMP\r");
    return DOL_CommandF(dev, "$G%02X\r", Rounded(shares[A]));
}

// Returns 1 when the records were already consistent and 0 when something was corrected. The index
// names the share just edited, which decides what gives way.
int PCPP2C_Validate(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    bool changed = false;
    // The clamp stands before the "or" so that it runs for each record even after one has changed.
    // B is left out because it is derived below.
    for (int i = CONC_W; i <= CONC_A; ++i) changed = DEV_ClampParam(&P(dev, i)) == 0 || changed;
    double& w = Share(dev, W);
    double& s = Share(dev, S);
    double& a = Share(dev, A);
    // Taken after clamping, whose changes are already noted, to detect the corrections that
    // follow.
    const double before[3] = {w, s, a};
    if (w > 0 && w < 100) w = 100;
    if (s > 0 && s < 100) s = 100;
    // The edited share wins. With W at 100 and A edited to 30, W and S drop to 0 and B becomes 70;
    // had W been the one edited, A would drop to 0.
    if (w + s + a > 100) {
        if (index == CONC_W) {
            s = 100 - w;
            a = 100 - w - s;
        } else if (index == CONC_S) {
            w = 100 - s;
            a = 100 - w - s;
        } else if (index == CONC_A) {
            w = s = 0;
        } else {
            (w > 0 ? s : w) = 0;
            // With no edited share to go by, W takes precedence over S, and either of them over
            // the gradient.
            a = 0;
        }
    }
    changed = changed || before[0] != w || before[1] != s || before[2] != a;
    const double b = 100 - (w + s + a);
    changed = changed || Share(dev, B) != b;
    Share(dev, B) = b;
    return changed ? 0 : 1;
}

int PCPP2C_Action(DeviceContext*, int) { return 0; }

int PCPP2C_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    // Only the low 16 bits select the record, here and in PCPP2C_Write.
    const int i = index & 0xFFFF;
    switch (i) {
        case PUMP: return ReadPump(dev);
        case SET_FLOW: return ReadNumber(dev, SET_FLOW, "$?F\r", 1);
        case HIGH_LIMIT: return ReadNumber(dev, HIGH_LIMIT, "$?P\r", 0.1);
        case CONC_W:
        case CONC_S:
        case CONC_A:
        case CONC_B: return ReadInlet(dev, i);
        // Sends nothing to the pump: the status value comes from the replies to pressure reads.
        case STATUS: DRV_PutStatus(&P(dev, STATUS), 0); return 0;
        case PRESSURE: return ReadPressure(dev, 1, nullptr, nullptr);
        default: return 1;
    }
}

int PCPP2C_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    const int i = index & 0xFFFF;
    switch (i) {
        case PUMP: return Command(dev, value->u ? "$RUN\r" : "$STOP\r");
        // Whole ml/min in four hexadecimal digits: 500 is sent as "$F01F4".
        case SET_FLOW: return DOL_CommandF(dev, "$F%04X\r", Rounded(value->d));
        case HIGH_LIMIT: return DOL_CommandF(dev, "$P%02X\r", Rounded(value->d * 10));
        case CONC_W:
        case CONC_S:
        // B has no case of its own and returns 1, as it follows from the other shares.
        case CONC_A: return PCPP2C_SetGradient(dev, i - CONC_W, 1, &value->d);
        default: return 1;
    }
}

int PCPP2C_CriticalStop(DeviceContext* dev, uint32_t) { return Command(dev, "$STOP\r"); }

int PCPP2C_Pause(DeviceContext* dev, uint32_t code) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (code == 0) {
        // The running state is saved from the record before the stop, so that code 1 restarts only
        // a pump that was on when paused.
        P(dev, T_PAUSE).val.u = P(dev, PUMP).val.u;
        return Command(dev, "$STOP\r");
    }
    return code == 1 && P(dev, T_PAUSE).val.u ? Command(dev, "$RUN\r") : 0;
}

// Each mode other than 1 is passed on as 0. The read also updates STATUS, and the data queue
// argument is not used.
int PCPP2C_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return ReadPressure(dev, mode == 1 ? 1 : 0, value, time);
}

int PCPP2C_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (PCPP2C_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    if (ReadPump(dev)) return 0;
    // Relies on the pump state just read: "$RUN" is sent only when i_pump asks for it and the pump
    // is off.
    if (P(dev, I_PUMP).val.u && !P(dev, PUMP).val.u) {
        DEV_SetProgress(20, DRV_Text(L"Setting pump on"), progress);
        const int r = Command(dev, "$RUN\r");
        if (r) return r;
        DOL_Poll(progress, {kPumpWaitMs, 20, 30, L"Wait on pump"}, [&] {
            // A failed read ends the wait, as does a pump reported on; only a pump still off keeps
            // it going.
            if (ReadPump(dev)) return 0;
            return P(dev, PUMP).val.u ? 0 : DOL_WAIT_MORE;
        });
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int PCPP2C_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Deinitiation"), progress);
    // Uses the last recorded pump state without asking again. The result of the stop is not passed
    // on, so deinitialisation runs to its end either way.
    if (P(dev, D_PUMP).val.u && P(dev, PUMP).val.u == 1) {
        DEV_SetProgress(50, DRV_Text(L"Setting pump off"), progress);
        Command(dev, "$STOP\r");
    }
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int PCPP2C_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_PUMP, 0xFF0000, 100, 200, 500);
    // The records are built before the operations are assigned, so a failure here returns with
    // none of the handlers below installed.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = PCPP2C_Info;
    ops.OpIdentify = PCPP2C_Identify;
    ops.OpValidate = PCPP2C_Validate;
    ops.OpInit = PCPP2C_Init;
    ops.OpDeinit = PCPP2C_Deinit;
    ops.OpAction = PCPP2C_Action;
    ops.OpRead = PCPP2C_Read;
    ops.OpWrite = PCPP2C_Write;
    ops.OpCriticalStop = PCPP2C_CriticalStop;
    ops.OpPause = PCPP2C_Pause;
    ops.OpGetSignal = PCPP2C_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = PCPP2C_ParamPageProc;
    ops.OpStartStopPage = PCPP2C_StartStopPageProc;
    ops.OpPanel = PCPP2C_PanelProc;
#endif
    return 0;
}
