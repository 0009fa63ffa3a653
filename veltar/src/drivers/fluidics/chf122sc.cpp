// The CHF122SC fraction collector: one command word, one reply word. The
// unit does not report its tube, so the driver counts the tubes it moved and
// reaches a requested tube by replaying stop, collect, next and waste.
#include <cstring>

#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/ui/collector_pages.h"
#include "platform/core/winerror.h"

namespace {

// Sends text commands to a fraction collector and judges each reply by comparing the whole word.
// The parameter records are the shared state: STATUS holds the last state understood,
// VIAL_POSITION the counted tube, TOTAL_VIALS the limit and T_CFG the waiting bit. The action
// buttons and the fraction collector operations end in the same Collect, Next, Stop and StartAt,
// so both keep one count. Create has to build the records first, because the operations reach them
// by index.
enum Param { MODE = 0, TOTAL_VIALS, VIAL_POSITION, VALVE, LOGIC, SOUND, STATUS, T_CFG, PARAM_COUNT };
// The values are indexes into kStateWords, so both lists must keep the same order: "RUN" is found
// at index 3, which is ST_RUN.
enum State { ST_NO = 0, ST_READY, ST_SET, ST_RUN, ST_PAUSE, ST_NEXT, ST_MENU };

constexpr DeviceInfo kInfo = {.id = L"CHF122SC", .version = L"3.4", .title = L"Fraction collector",
                              .description = L"Fraction collector", .maker = L"Advantec",
                              .typeMask = DEVT_FRACTION};
constexpr DRV_Link kLink = {.timeout = 1000,
                            .logStyle = COMLOG_TEXT,
                            .serial = {.baud = 4800, .stopBits = 2, .moreBauds = {1200, 2400}}};

// The null characters separate the list entries. An entry's place is the value SetSound receives,
// so "At motion" arrives as 3.
const wchar_t kSoundTexts[] = L"Don't change\0None\0At the end\0At motion\0At both\0";
constexpr uint32_t kSettable = DPF_RECORDED | DPF_WRITABLE;
// Rows follow the order of Param, since the code reaches each record by its enum value.
const DRV_ParamRow kParams[PARAM_COUNT] = {
    {.name = L"Collection mode", .flags = kSettable, .type = DVT_UINT},
    {.name = L"Total vials", .flags = kSettable | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT, .value = 120, .min = 10,
     .max = 10000},
    {.name = L"Vial position", .type = DVT_UINT, .style = 1},
    {.name = L"Collection valve", .type = DVT_BOOL},
    {.name = L"Logic", .type = DVT_UINT},
    {.name = L"Sound", .flags = kSettable | DPF_INITWRITE, .type = DVT_UINT, .guit = DPK_LIST, .texts = kSoundTexts},
    {.name = L"Status", .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_INITREAD, .type = DVT_UINT},
    {.name = L"t_cfg", .type = DVT_UINT},
};

const wchar_t* const kActionNames[] = {L"Set start", L"Set collect", L"Set waste", L"Set next", L"Set stop"};
// Must equal the number of names above, whose order is also the order of the cases in Action.
constexpr int kActionCount = 5;

constexpr uint32_t kWaiting = 0x80;  // t_cfg: the panel holds its reads
constexpr double kMoveWaitMs = 5000;
constexpr double kReadyWaitMs = 10000;
constexpr uint32_t kWaitStepMs = 250;

const char* const kStateWords[] = {"NO", "READY", "SET", "RUN", "PAUSE", "NEXT", "MENU"};
const char* const kSetup[] = {"CPC1\r", "CPS0010\r", "CPN000\r", "CPA0000\r", "CPM0\r"};

// "OK" 0, "ER" 1, anything else 2; a link error as it is.
int Command(DeviceContext* dev, const char* command) {
    const int r = DOL_Exchange(dev, command);
    // A link error leaves before the reply buffer is compared, as it need not hold an answer to
    // this command.
    if (r) return r;
    if (std::strcmp(dev->link.rxText, "OK") == 0) return 0;
    return std::strcmp(dev->link.rxText, "ER") == 0 ? DRV_REFUSED : DRV_UNEXPECTED;
}

// Returns a reference, so callers can change the record in place. The index is not checked, and
// the parameters must already exist.
uint32_t& Value(DeviceContext* dev, int index) { return dev->params[index].val.u; }

// Stamps the record with the midpoint of the exchange: sent at 1000 ms and answered at 1040 ms
// gives 1020 ms. A link error or an unknown word leaves the previous state in the record.
int ReadStatus(DeviceContext* dev) {
    ParamRecord& rec = dev->params[STATUS];
    const double t0 = DRV_NowMs();
    const int r = DOL_Exchange(dev, "STATE?\r");
    DRV_PutTime(&rec, (t0 + DRV_NowMs()) * 0.5);
    if (r) return r;
    const int state = CHF122SC_StateOf(dev->link.rxText);
    int result = 0;
    if (state >= 0) DRV_PutWord(&rec, static_cast<uint32_t>(state));
    else result = std::strcmp(dev->link.rxText, "ER") == 0 ? DRV_REFUSED : DRV_UNEXPECTED;
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
    return result;
}

// Polls until STATUS equals the wanted state or the limit has passed, and returns 0 or 1. Read
// errors are not passed on; the comparison then uses the state already recorded.
int WaitFor(DeviceContext* dev, uint32_t state, double limitMs) {
    // The panel reads the bit on the user-interface thread.
    __atomic_fetch_or(&Value(dev, T_CFG), kWaiting, __ATOMIC_RELAXED);
    const double start = DRV_NowMs();
    const double limit = DRV_Ms(limitMs);
    ReadStatus(dev);
    while (Value(dev, STATUS) != state && DRV_NowMs() - start < limit) {
        ReadStatus(dev);
        DRV_Sleep(kWaitStepMs);
    }
    // Clears only the waiting bit and keeps the rest of T_CFG. There is no return between setting
    // and clearing it, so a timeout also releases the panel.
    __atomic_fetch_and(&Value(dev, T_CFG), ~kWaiting, __ATOMIC_RELAXED);
    return Value(dev, STATUS) == state ? 0 : 1;
}

int Collect(DeviceContext* dev, bool collect) {
    const int r = Command(dev, collect ? "START\r" : "PAUSE\r");
    // Only link errors, which lie above the two reply codes, skip the wait. After a refused or
    // unexpected reply the status is still polled, so the record shows what the unit is doing.
    if (r > DRV_UNEXPECTED) return r;
    if (r == 0 && collect) Value(dev, VIAL_POSITION) += 1;
    WaitFor(dev, collect ? ST_RUN : ST_PAUSE, kMoveWaitMs);
    return r;
}

int Next(DeviceContext* dev) {
    if (Value(dev, VIAL_POSITION) > Value(dev, TOTAL_VIALS)) return DRV_REFUSED;
    const int r = Command(dev, "ADVANCE\r");
    // Only an accepted move is counted. The status read that follows refreshes the record, but the
    // caller gets the result of the move.
    if (r == 0) Value(dev, VIAL_POSITION) += 1;
    ReadStatus(dev);
    return r;
}

// Repeats END once if it was not accepted, then judges success by reaching READY rather than by
// the reply. The count returns to 0 even when the wait runs out.
int Stop(DeviceContext* dev) {
    if (Command(dev, "END\r") != 0) Command(dev, "END\r");
    const int r = WaitFor(dev, ST_READY, kReadyWaitMs);
    Value(dev, VIAL_POSITION) = 0;
    return r;
}

// Leaves the unit one tube short of the request, because the next START counts one tube itself.
// For tube 4: Stop gives 0, START 1, two calls of Next give 3, then PAUSE; a later Collect makes
// it 4. Tube 1 needs only the stop, and a tube beyond the total also ends there.
int StartAt(DeviceContext* dev, uint32_t tube) {
    if (tube == 0) return Stop(dev);
    // Already paused just before the wanted tube, so the replay from the start can be spared.
    if (ReadStatus(dev) == 0 && Value(dev, STATUS) == ST_PAUSE && Value(dev, VIAL_POSITION) == tube - 1) return 0;
    int r = Stop(dev);
    if (r) return r;
    if (tube == 1 || tube > Value(dev, TOTAL_VIALS)) return 0;
    r = Command(dev, "START\r");
    if (r) return r;
    Value(dev, VIAL_POSITION) += 1;
    WaitFor(dev, ST_RUN, kMoveWaitMs);
    // The tube is at least 2 here, so the unsigned subtraction cannot wrap.
    while (Value(dev, VIAL_POSITION) < tube - 1) {
        r = Next(dev);
        if (r) return r;
    }
    return Command(dev, "PAUSE\r");
}

// Splits one list choice into two switches: 2 sends CSE1 and CSM0, 3 sends CSE0 and CSM1, 4 sets
// both and 1 clears both. Choice 0 sends nothing.
int SetSound(DeviceContext* dev, uint32_t v) {
    if (v == 0) return 0;
    char line[8] = "CSE0\r";
    line[3] = v == 2 || v == 4 ? '1' : '0';
    int r = Command(dev, line);
    if (r) return r;
    // Replaces only the three letters; the digit's place, the carriage return and the terminator
    // stay.
    std::memcpy(line, "CSM", 3);
    line[3] = v == 3 || v == 4 ? '1' : '0';
    return Command(dev, line);
}

int Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ReadStatus(dev);
    // The result of the first query is dropped and this second one decides. The reply carries no
    // identity, so the model name is a constant.
    if (ReadStatus(dev) != 0) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const char* const fields[4] = {"CHF122SC", "n/a", "n/a", "n/a"};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int Validate(DeviceContext*, int) { return 1; }

int Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || (index & 0xFFFF) != STATUS) return 1;
    return ReadStatus(dev);
}

// Sound is the one parameter sent to the unit. The total of vials is used by the driver alone,
// straight from its record.
int Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value || (index & 0xFFFF) != SOUND) return 1;
    return SetSound(dev, value->u);
}

int Action(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0: return StartAt(dev, 1);
        case 1: return Collect(dev, true);
        case 2: return Collect(dev, false);
        case 3: return Next(dev);
        case 4: return Stop(dev);
        default: return 0;
    }
}

int FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // A null target is allowed and turns the call into a check that the parameters exist.
    if (out) {
        // first tube, last tube, step, a valve that needs no waste move: four words.
        const uint32_t words[4] = {1, Value(dev, TOTAL_VIALS), 1, 2};
        std::memcpy(static_cast<void*>(out), words, sizeof words);
    }
    return 0;
}

int FcStart(DeviceContext* dev, uint32_t tube) {
    return DRV_HasParams(dev) ? StartAt(dev, tube) : ERROR_INVALID_HANDLE;
}
int FcCollect(DeviceContext* dev, uint32_t collect) {
    return DRV_HasParams(dev) ? Collect(dev, collect != 0) : ERROR_INVALID_HANDLE;
}
int FcNext(DeviceContext* dev) { return DRV_HasParams(dev) ? Next(dev) : ERROR_INVALID_HANDLE; }
int FcStop(DeviceContext* dev) { return DRV_HasParams(dev) ? Stop(dev) : ERROR_INVALID_HANDLE; }

int Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    if (Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    DEV_SetProgress(25, DRV_Text(L"Setting parameters"), progress);
    ReadStatus(dev);
    // A unit that may be busy is ended and given time to become READY before the setup. READY and
    // SET need no preparation.
    switch (Value(dev, STATUS)) {
        case ST_NO:
        case ST_RUN:
        case ST_PAUSE:
        case ST_NEXT:
            Command(dev, "END\r");
            WaitFor(dev, ST_READY, kReadyWaitMs);
            break;
        case ST_MENU: Command(dev, "CMSIGN\r"); break;
        default: break;
    }
    // This reply decides whether the setup may go on; those to the kSetup lines are ignored, so a
    // refused line does not fail the start.
    if (Command(dev, "CMSIGN\r") != 0) return ERROR_INVALID_DATA;
    for (const char* line : kSetup) Command(dev, line);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

int Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Waits only if END was accepted. Closing reports success either way.
    if (Command(dev, "END\r") == 0) WaitFor(dev, ST_READY, kReadyWaitMs);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

// Returns the index of the matching word, or -1 for null or an unknown word. Part of a word does
// not match, and the bound of 7 must follow the length of kStateWords.
int CHF122SC_StateOf(const char* reply) {
    if (!reply) return -1;
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(reply, kStateWords[i]) == 0) return i;
    return -1;
}

int CHF122SC_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int CHF122SC_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_FRACTION, 0x0000FF, 20, 500, 500);
    dev->selfTimed = 1;
    // Records and actions are built before the operations are installed, so running out of memory
    // returns without setting them.
    if (DRV_BuildParams(dev, kParams, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    DRV_SetCoreOps(dev, {.info = CHF122SC_Info, .identify = Identify, .validate = Validate, .init = Init,
                         .deinit = Deinit, .action = Action, .read = Read, .write = Write});
    ops.OpFcInfo = FcInfo;
    ops.OpFcStart = FcStart;
    ops.OpFcCollect = FcCollect;
    ops.OpFcNext = FcNext;
    ops.OpFcStop = FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = CHF122SC_ParamPageProc;
    ops.OpPanel = CHF122SC_PanelProc;
#endif
    return 0;
}
