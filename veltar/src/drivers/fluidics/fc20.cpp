// The FC20 fraction collector: "$" lines answered "$Y"/"$N". It only moves
// from tube to tube (there is no collect/waste valve), so a method's fraction
// table drives it with begin and next alone.
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/ui/collector_pages.h"
#include "platform/core/winerror.h"

namespace {

// Moves a fraction collector with two commands, begin and next, and learns its tube from a status
// query. Next advances VIAL_POSITION itself after an accepted move, while a read through
// FC20_ParseStatus replaces it with what the unit reports and keeps T_MOVING up to date. The
// action buttons and the fraction collector operations share Begin and Next. Create must have
// built the parameter records before a move or a status read.
enum Param { EMPTY = 0, TOTAL_VIALS, VIAL_POSITION, T_MOVING, T_CFG, PARAM_COUNT };

constexpr DeviceInfo kInfo = {.id = L"FC20", .version = L"2.3", .title = L"Fraction collector",
                              .description = L"", .maker = L"Labio", .typeMask = DEVT_FRACTION};
constexpr DRV_Link kLink = {.timeout = 300, .logStyle = COMLOG_TEXT, .serial = {.baud = 9600, .moreBauds = {4800}}};

// Rows follow the order of Param; the blank first row fills index 0, so that the total of vials
// stays at index 1.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {},
    {.name = L"Total vials", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT,
     .value = 19, .min = 3, .max = 1000},
    {.name = L"Vial position", .flags = DPF_RECORDED | DPF_INITREAD, .type = DVT_UINT, .style = 1},
    {.name = L"t_moving", .type = DVT_UINT},
    {.name = L"t_cfg", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT},
};

const char kIdent[] = "$?IT\r";
const char kStatus[] = "$?C\r";
const char kNext[] = "$NEXT\r";
const char kBegin[] = "$BEGIN\r";

// The order is that of the cases in FC20_Action, and kActionCount must match it.
const wchar_t* const kActionNames[] = {L"Set start", L"Set next", L"Set stop"};
constexpr int kActionCount = 3;

// Sends the command only; the position record is not touched here and follows with the next status
// read.
int Begin(DeviceContext* dev) { return DOL_Command(dev, kBegin); }

// The tube count stays where the collector left it after a refused move, so
// only a done "$Y" advances the record.
int Next(DeviceContext* dev) {
    ParamRecord& pos = dev->params[VIAL_POSITION];
    // Compared as signed numbers because a "$N" status stores -1. Unsigned, that would be
    // 4294967295, above any allowed total, and would block every further move.
    if (static_cast<int32_t>(pos.val.u) > static_cast<int32_t>(dev->params[TOTAL_VIALS].val.u)) return DRV_REFUSED;
    const int r = DOL_Command(dev, kNext);
    if (r == 0) pos.val.u += 1;
    return r;
}

// Gives the public parser the form in which FC20_Read hands it to the timed query.
int StatusParser(DeviceContext* dev, const char* reply, double* number) {
    return FC20_ParseStatus(dev, reply, number);
}

// Copies the text before the first dash, or all of it when there is none.
std::string UpToDash(const char* from) {
    const char* dash = std::strchr(from, '-');
    return dash ? std::string(from, dash) : std::string(from);
}

}  // namespace

// Sorts a status reply into refused, moving or a tube number. "$C1A" yields tube 26 through the
// position pointer, which may be null. "$R" marks the unit as moving and leaves the recorded
// position alone.
int FC20_ParseStatus(DeviceContext* dev, const char* reply, double* position) {
    if (!dev || !DRV_HasParams(dev) || !reply) return ERROR_INVALID_HANDLE;
    ParamRecord& moving = dev->params[T_MOVING];
    // Cleared before the reply is looked at, so that only "$R" leaves the moving mark set.
    moving.val.u = 0;
    if (std::strcmp(reply, "$N") == 0) {
        // An error is a position too (-1): the panel shows it as such.
        dev->params[VIAL_POSITION].val.i = -1;
        return DRV_REFUSED;
    }
    if (std::strcmp(reply, "$R") == 0) {
        moving.val.u = 1;
        return DRV_REFUSED;
    }
    if (reply[0] == '$' && reply[1] == 'C') {
        // The tube is the rest of the reply, hexadecimal digits to its end: a
        // reply garbled behind its first digits is no tube, not the tube of
        // those digits.
        uint32_t tube = 0;
        if (DRV_ReadBareHex(reply + 2, nullptr, &tube)) return DRV_UNEXPECTED;
        if (position) *position = static_cast<double>(tube);
        return 0;
    }
    return DRV_UNEXPECTED;
}

// Cuts model and firmware out of the ident reply. A reply such as "$FC20-A-SW1.2-B" gives model
// "FC20" and firmware "1.2"; without "SW" the firmware is "n/a". Returns 1 when the reply names an
// FC20, otherwise 0.
int FC20_ParseIdent(const char* reply, wchar_t* list, size_t size) {
    if (!list || size < 2) return 0;
    // Cleared before the reply is checked, so an unsuitable reply leaves an empty list and not an
    // earlier identity.
    std::wmemset(list, 0, size);
    if (!reply || !reply[0] || !std::strstr(reply, "$FC20")) return 0;
    const char* body = reply + 1;
    std::string model = std::strchr(body, '-') ? UpToDash(body) : std::string("FC20");
    const char* sw = std::strstr(reply, "SW");
    std::string firmware = sw ? UpToDash(sw + 2) : std::string("n/a");
    // These pointers borrow from the two strings above, which must live until the fields have been
    // written.
    const char* const fields[4] = {model.c_str(), "n/a", firmware.c_str(), "n/a"};
    DRV_SetIdFields(list, size, fields);
    return 1;
}

int FC20_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

// The parsed identity goes into dev->id first and is copied from there to the caller's buffers.
// Only 1 means found; callers must not take other nonzero values for success.
int FC20_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DOL_AskTwice(dev, kIdent)) return 0;
    if (!FC20_ParseIdent(dev->link.rxText, dev->id, DEV_ID_LEN)) return 0;
    DRV_CopyIdFields(dev, model, second, firmware, serial);
    return 1;
}

// Only the vial position can be queried; the low 16 bits of the index select it, and other
// parameters return 1.
int FC20_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != VIAL_POSITION) return 1;
    return DOL_TimedQueryParsed(dev, VIAL_POSITION, kStatus, StatusParser, 1, nullptr, nullptr);
}

int FC20_Action(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0:
        // Start and stop are the same move, as the unit is given no separate stop command.
        case 2: return Begin(dev);
        case 1: return Next(dev);
        default: return 0;
    }
}

int FC20_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Without a target the call only confirms that the parameters exist.
    if (!out) return 0;
    // first tube, last tube, step, and no collect/waste valve: four words.
    const uint32_t words[4] = {1, dev->params[TOTAL_VIALS].val.u, 1, 0};
    std::memcpy(static_cast<void*>(out), words, sizeof words);
    return 0;
}

// The count is the number of moves after begin: 3 sends begin and then tries next three times.
// With 0 the result of begin itself is returned.
int FC20_FcStart(DeviceContext* dev, uint32_t count) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    int r = Begin(dev);
    // Every move is tried: a refused tube must not leave the rest of the rack
    // unreached, and the caller learns how the last one went.
    for (uint32_t i = 0; i < count; ++i) r = Next(dev);
    return r;
}

int FC20_FcNext(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Next(dev);
}

int FC20_FcStop(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    return Begin(dev);
}

namespace {

int FC20_Validate(DeviceContext*, int) { return 1; }
int FC20_Write(DeviceContext*, int, const ParamValue*) { return 1; }

int FC20_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Compared with 1 because Identify can also return a nonzero error code, which must not pass
    // as a found unit.
    if (FC20_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    // The result is not checked, so a refused begin does not fail the start.
    Begin(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int FC20_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    Begin(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

// Sets link and device data, then builds records and actions, and installs the operations last; a
// failed build returns before that. OpFcCollect is not set here because there is no valve to
// switch.
int FC20_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_FRACTION, 0x0000FF, 100, 500, 500);
    dev->selfTimed = 1;
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = FC20_Info;
    ops.OpIdentify = FC20_Identify;
    ops.OpValidate = FC20_Validate;
    ops.OpInit = FC20_Init;
    ops.OpDeinit = FC20_Deinit;
    ops.OpAction = FC20_Action;
    ops.OpRead = FC20_Read;
    ops.OpWrite = FC20_Write;
    ops.OpFcInfo = FC20_FcInfo;
    ops.OpFcStart = FC20_FcStart;
    ops.OpFcNext = FC20_FcNext;
    ops.OpFcStop = FC20_FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = FC20_ParamPageProc;
    ops.OpPanel = FC20_PanelProc;
#endif
    return 0;
}
