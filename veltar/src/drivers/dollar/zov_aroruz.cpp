// The ZOV-ARORUZ test detector: the unit speaks either the "$" line (9600
// baud, CR) or the "#" line (two letters, "r" or "w", LF, at 19200 or 38400
// baud). Identification probes the three settings and keeps the form found
// in "t_type"; every exchange then picks its command and reply reading by it.
#include <cstdio>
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
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_drivers.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/dollar/ui/dollar_pages.h"
#if VELTAR_DRIVER_PAGES
#include "devices/ui/online_panel.h"
#include "devices/ui/settings_pages.h"
#include "drivers/common/ui/drv_page_slot.h"
#include "foundation/ui/window_helpers.h"
#include "platform/gui/winuser_ctl.h"
#endif
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/translate.h"
#include "platform/core/winerror.h"

namespace {

// The order is shared by several tables: kParams fills the records up to T_EDAT, kQueries is
// indexed by LAMP to REFERENCE, and the panel and page use the same numbers as control
// identifiers. A new entry has to be placed in those tables too.
enum Param {
    LAMP = 0,
    STATUS,
    LIFETIME,
    CONTROL,
    SAMPLE,
    REFERENCE,
    T_TYPE,
    T_EDAT,
    I_REMOTE,
    I_LAMP,
    D_LAMP,
    D_LOCAL,
    PARAM_COUNT
};

// The line forms "t_type" names.
enum Form { FORM_DOLLAR = 0, FORM_HASH_19200 = 1, FORM_HASH_38400 = 2 };
constexpr uint32_t kHashFlagBit = 0x2;  // bit of "t_edat": the sample reply's flag
// How often Init sends the remote command before it gives up with the last result.
constexpr int kRemoteTries = 3;
constexpr double kLampWaitMs = 10000;
constexpr unsigned kBeepTone = 2;

constexpr DeviceInfo kInfo = {.id = L"ZOV-ARORUZ", .version = L"3.3", .title = L"AAA Testing sample",
                              .description = L"", .maker = DOL_MAKER, .typeMask = DEVT_DETECTOR, .flags = 1,
                              .category = DEV_CATEGORY_INTERNAL};
// The two extra speeds are the ones the "#" line is probed at; the "$" line is probed at 9600.
constexpr DRV_Link kLink = {.timeout = 300, .serial = {.moreBauds = {19200, 38400}}};

// One row for each record before the start and stop keys, in the order of Param. The last two rows
// hold the driver's own state, the line form and the flag of the last sample reply, and no query
// of the unit fills them directly.
const DRV_ParamRow kParams[I_REMOTE] = {
    {.name = L"Lamp", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_BOOL, .guit = DPK_SWITCH, .style = 1},
    {.name = L"Status", .flags = DRV_READING | DRV_PF_SPARE4, .type = DVT_INT, .style = 1},
    {.name = L"Life time", .quantity = L"time", .unit = L"h",
     .flags = DRV_READING | DRV_PF_SPARE4 | DPF_NOUNITCONV | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE},
    {.name = L"Control", .flags = DRV_READING, .type = DVT_BOOL, .guit = DPK_READOUT},
    {.name = L"Sample", .quantity = L"relative", .unit = L"%",
     .flags = DPF_SIGNAL | DRV_PF_SPARE200 | DPF_INITREAD | DPF_MAKEDECIMALS(2), .type = DVT_DOUBLE, .style = 1},
    {.name = L"Reference", .quantity = L"relative", .unit = L"%", .flags = DRV_READING | DPF_MAKEDECIMALS(2),
     .type = DVT_DOUBLE},
    {.name = L"t_type", .type = DVT_UINT},
    {.name = L"t_edat", .type = DVT_UINT},
};

// Every command text of both forms.
struct Commands {
    // In the pairs, element 0 is the "$" text and element 1 the "#" text, so the result of Hash
    // can serve as the index.
    const char* lamp[2];       // query: "$", "#"
    const char* status[2];
    const char* lifeTime[2];
    const char* control;       // "$" only
    const char* sample[2];
    const char* reference;     // "$" only
    const char* lampOn[2];
    const char* lampOff[2];
    const char* testMode;      // "$" command ahead of the "#" one
    const char* absMode;
    const char* beep;
    const char* hashTest;
    const char* hashAbs;
    const char* hashBeep;      // with the tone number
    const char* remote;
    const char* local;
    const char* dollarIdent;
    const char* hashModel;
    const char* hashFields[3];  // hardware, software, serial number
};
// Filled by position, so a field moved in Commands must move here as well. Each text carries its
// own line end, CR on the "$" line and LF on the "#" line.
constexpr Commands kCmd = {
    {"$?L\r", "#LPr\n"},   {"$?STA\r", "#STr\n"}, {"$?T\r", "#LLr\n"}, "$?CTRL\r", {"$?DS\r", "#ITr\n"}, "$?DR\r",
    {"$LON\r", "#LPwT\n"}, {"$LOFF\r", "#LPwF\n"}, "$MT\r", "$MA\r", "$BEEP\r", "#MDw2\n", "#MDw1\n", "#SGw%d\n",
    "$SOS\r", "$SOKB\r", "$?IT\r", "#DTr\n", {"#HWr\n", "#SWr\n", "#SNr\n"},
};

// The position is the action index that AAASAMPLE_Action switches on; a name inserted here shifts
// the commands behind the following ones, and kActionCount must agree.
const wchar_t* const kActionNames[] = {L"Set TEST mode", L"Set remote control", L"Set local control",
                                       L"Make a beep"};
constexpr int kActionCount = 4;

bool Hash(const DeviceContext* dev) {
    // Without records, or with a number that names no form, the unit is treated as a "$" one.
    const uint32_t form = dev->params ? dev->params[T_TYPE].val.u : 0;
    return form == FORM_HASH_19200 || form == FORM_HASH_38400;
}

bool Begins(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

// One attempt, as the queries and most commands of this unit make.
int Once(DeviceContext* dev, const char* command) { return DOL_ExchangeOnce(dev, command); }

// ---- Reply readings of the "#" form ------------------------------------------------------

int HashLamp(DeviceContext*, const char* r, double* n) {
    // The readers of this form share one code: 0 is a reading, 1 a refusal by the unit and 2 a
    // reply that cannot be read. The number is written only along with 0.
    if (std::strstr(r, "LPrERR")) return 1;
    if (std::strcmp(r, "LPrT") == 0) return *n = 1, 0;
    if (std::strcmp(r, "LPrF") == 0) return *n = 0, 0;
    return 2;
}
// Each number fills its field: the word all of the text behind "STr", the
// hours all of it behind the "H", the sample the five characters behind
// "ITr" (the flag stands at the tenth, behind a blank). A reply garbled
// behind a number's first digits is no reading.
int HashStatus(DeviceContext*, const char* r, double* n) {
    // The refusal is tested ahead of the number, because it begins with the same three letters as
    // a good reply.
    if (Begins(r, "STrERR")) return 1;
    uint32_t word = 0;
    if (!Begins(r, "STr") || DRV_ReadBareHex(r + 3, nullptr, &word)) return 2;
    *n = static_cast<int32_t>(word);
    // The word is kept as a signed 32-bit number because the record is a DVT_INT. ShowStatus reads
    // the same bits unsigned and takes the state from the top byte, so 0x02000000 stands for state
    // 2.
    return 0;
}
int HashLifeTime(DeviceContext*, const char* r, double* n) {
    if (Begins(r, "LLrERR")) return 1;
    int32_t hundredths = 0;
    // The length is tested before r[6] is looked at. The two characters between "LLrL" and "H" are
    // not examined, so "LLrL01H12345" gives 12345 hundredths, or 123.45 h.
    if (!Begins(r, "LLrL") || std::strlen(r) < 7 || r[6] != 'H' || DOL_ReadInteger(r + 7, nullptr, &hundredths))
        return 2;
    *n = hundredths * 0.01;
    return 0;
}
int HashSample(DeviceContext* dev, const char* r, double* n) {
    if (Begins(r, "ITrERR")) return 1;
    if (!Begins(r, "ITr")) return 2;
    // The whole reply, or the sample alone without the blank and the flag.
    const size_t length = std::strlen(r);
    // Ten characters with a blank at the ninth carry the flag: "ITr02030 1" gives 20.30 % and sets
    // the flag bit, while "ITr02030" gives the same sample and no flag.
    const bool flagged = length == 10 && r[8] == ' ';
    int32_t hundredths = 0;
    // Any length other than these two forms counts as garbled, and neither sample nor flag is
    // changed.
    if ((!flagged && length != 8) || DOL_ReadInteger(r + 3, r + 8, &hundredths)) return 2;
    *n = hundredths * 0.01;
    // A reply too short to carry the flag leaves it as it was.
    if (flagged) {
        uint32_t& edat = dev->params[T_EDAT].val.u;
        // Only the one bit changes and the rest of the word is kept. A '0' clears it; any other
        // character sets it.
        edat = r[9] == '0' ? edat & ~kHashFlagBit : edat | kHashFlagBit;
    }
    return 0;
}
// The "#" form has no control query, and the record is simply set to remote. Init therefore skips
// the remote command, which ControlCommand would turn down with 2 in this form.
int HashControl(DeviceContext*, const char*, double* n) { return *n = 1, 0; }
// There is no reference reading on the "#" line. The result 2 keeps RunQuery from storing a
// number.
int HashNone(DeviceContext*, const char*, double*) { return 2; }

// ---- Reply readings of the "$" form --------------------------------------------------------

int DollarLamp(DeviceContext*, const char* r, double* n) { return DOL_ParseReply(r, DOLK_SWITCH, 1, n); }
int DollarNumber(DeviceContext*, const char* r, double* n) { return DOL_ParseReply(r, DOLK_NUMBER, 1, n); }
int DollarControl(DeviceContext*, const char* r, double* n) { return DOL_ParseReply(r, DOLK_CONTROL, 1, n); }
// The sample and the reference arrive in tenths of a percent on this line, hence the factor 0.1:
// 203 becomes 20.3.
int DollarPercent(DeviceContext*, const char* r, double* n) { return DOL_ParseReply(r, DOLK_MEASURED, 0.1, n); }

// The queries by record and form; a null command asks nothing.
struct Query {
    // Both arrays are indexed by line form, 0 for "$" and 1 for "#". Where the command is null,
    // the parser is still called, with an empty text, and decides the result alone.
    const char* command[2];
    DollarParser parse[2];
};
// The rows stand in record order from LAMP to REFERENCE, because RunQuery uses the record index as
// the row number without checking it.
const Query kQueries[] = {
    {{kCmd.lamp[0], kCmd.lamp[1]}, {DollarLamp, HashLamp}},
    {{kCmd.status[0], kCmd.status[1]}, {DollarNumber, HashStatus}},
    {{kCmd.lifeTime[0], kCmd.lifeTime[1]}, {DollarNumber, HashLifeTime}},
    {{kCmd.control, nullptr}, {DollarControl, HashControl}},
    {{kCmd.sample[0], kCmd.sample[1]}, {DollarPercent, HashSample}},
    {{kCmd.reference, nullptr}, {DollarPercent, HashNone}},
};

int RunQuery(DeviceContext* dev, int index, int mode, double* value, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord& rec = dev->params[index];
    const int form = Hash(dev) ? 1 : 0;
    int r = 0;
    // Only mode 1 talks to the unit. Any other mode skips to the end and hands out the number and
    // time of the last reading with result 0.
    if (mode == 1) {
        const double t0 = CLK_NowMs();
        const char* command = kQueries[index].command[form];
        r = command ? Once(dev, command) : 0;
        // The reading is dated to the middle of the exchange: asked at 1000 ms and answered at
        // 1040 ms, it gets 1020 ms.
        DRV_PutTime(&rec, (t0 + CLK_NowMs()) * 0.5);
        if (r == 0) {
            double number = 0;
            r = kQueries[index].parse[form](dev, command ? dev->link.rxText : "", &number);
            DRV_PutStatus(&rec, static_cast<uint32_t>(r));
            // A reply that is refused or unreadable leaves the last good number in the record. The
            // caller receives that old number below, so it has to look at the result before using
            // the value.
            if (r == 0) DRV_StoreValue(&rec, number);
        }
    }
    if (value) *value = DRV_LoadValue(&rec);
    if (time) *time = rec.time;
    return r;
}

// A "$" command and then, in the "$" form, the "#" one whose reply decides.
int DollarThenHash(DeviceContext* dev, const char* dollar, const char* hash) {
    if (!Hash(dev)) {
        // A failed first exchange ends the pair and the "#" command is not sent. When the second
        // exchange succeeds, link.rxText holds the "#" reply, and that is the text the callers
        // judge.
        const int r = Once(dev, dollar);
        if (r) return r;
    }
    return DOL_Exchange(dev, hash);
}

int ModeCommand(DeviceContext* dev, const char* dollar, const char* hash) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const int r = DollarThenHash(dev, dollar, hash);
    // An exchange error is passed on as it is; the reply is read only after an exchange that
    // worked.
    return r ? r : AAASAMPLE_ClassifyModeReply(dev);
}

int ControlCommand(DeviceContext* dev, const char* command) {
    if (!dev) return ERROR_INVALID_HANDLE;
    // The remote and local commands exist on the "$" line only, so in the "#" form the result is 2
    // and nothing is sent.
    if (Hash(dev)) return 2;
    const int r = Once(dev, command);
    return r ? r : DOL_Classify(dev->link.rxText);
}

// Moves the open link to a form's settings.
void UseLine(DeviceContext* dev, uint32_t baud, uint32_t terminator) {
    // The speed and line end are put into the link first, because COM_SetupLinkPort takes its
    // settings from there. The line end is a character code: 13 is CR and 10 is LF.
    dev->link.baud = baud;
    dev->link.terminator = terminator;
    COM_SetupLinkPort(&dev->link);
}

void SetForm(DeviceContext* dev, uint32_t form) {
    // Without records there is nowhere to keep the form, and Hash then answers as for the "$"
    // line.
    if (DRV_HasParams(dev)) dev->params[T_TYPE].val.u = form;
}

// The text of a "#" field reply after its three letters, or "n/a".
std::string HashField(DeviceContext* dev, const char* command) {
    // The command without its "#" gives the three letters the reply must begin with: "#HWr"
    // expects "HWr", and "HWr12" yields "12". A field that fails becomes "n/a" and does not fail
    // the identification.
    if (DOL_Exchange(dev, command) != 0 || std::strncmp(dev->link.rxText, command + 1, 3) != 0) return "n/a";
    return dev->link.rxText + 3;
}

}  // namespace

int AAASAMPLE_ClassifyModeReply(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const char* r = dev->link.rxText;
    // The refusal comes first, since "MDwERR" also begins with "MDw" and would otherwise pass as
    // done.
    if (Begins(r, "MDwERR")) return 1;
    return Begins(r, "MDw") ? 0 : 2;
}

int AAASAMPLE_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kInfo); }

int AAASAMPLE_IdentifyExchange(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware,
                               wchar_t* serial) {
    // The "$" line is tried first. The result is 1 for a unit found and 0 for none, and on success
    // the link stays at the settings that worked. The device pointer is not tested here, so
    // callers must do it.
    UseLine(dev, 9600, 13);
    double lamp = 0;
    // Merely getting some answer is not enough: the reply has to read as a lamp state before the
    // unit is taken for a "$" one.
    if (DOL_Exchange(dev, kCmd.lamp[0]) == 0 && DOL_ParseReply(dev->link.rxText, DOLK_SWITCH, 1, &lamp) == 0) {
        SetForm(dev, FORM_DOLLAR);
        if (DOL_Exchange(dev, kCmd.dollarIdent) != 0 || dev->link.rxText[0] != '$') {
            DRV_ClearIdentity(dev);
            return 0;
        }
        // The text behind the "$" is cut at its dashes and marks. "AB-1-SW2.0-SN7" gives the name
        // "AB", the variant "1", the version "2.0" and the number "7". A part whose mark is not
        // found becomes "n/a".
        const std::string body = dev->link.rxText + 1;
        auto upToDash = [&](size_t from) {
            const size_t end = body.find('-', from);
            // Without a further dash the rest of the text is taken; the test keeps `from` from
            // being subtracted from npos.
            return body.substr(from, end == std::string::npos ? std::string::npos : end - from);
        };
        const size_t dash = body.find('-');
        const size_t sw = body.find("SW");
        const size_t sn = body.find("SN");
        const std::string name = dash == std::string::npos ? "n/a" : body.substr(0, dash);
        const std::string variant = dash == std::string::npos ? "n/a" : upToDash(dash + 1);
        const std::string version = sw == std::string::npos ? "n/a" : upToDash(sw + 2);
        const std::string number = sn == std::string::npos ? "n/a" : body.substr(sn + 2);
        // These pointers lead into the strings above, so the strings must live until
        // DRV_SetIdentity has returned.
        const char* const fields[4] = {name.c_str(), variant.c_str(), version.c_str(), number.c_str()};
        DRV_SetIdentity(dev, fields, model, second, firmware, serial);
        return 1;
    }
    uint32_t form = FORM_HASH_19200;
    for (uint32_t baud : {19200u, 38400u}) {
        UseLine(dev, baud, 10);
        // Leaving the loop here keeps `form` in step with the speed in use: it is still 19200
        // after the first try and was changed to 38400 before the second.
        if (DOL_Exchange(dev, kCmd.hashModel) == 0 && Begins(dev->link.rxText, "DTr")) break;
        if (baud == 38400u) {
            // No form answered. The identity is emptied, but "t_type" is not touched and keeps the
            // form of an earlier identification.
            DRV_ClearIdentity(dev);
            return 0;
        }
        form = FORM_HASH_38400;
    }
    SetForm(dev, form);
    // The model has to be copied before the fields are asked for, because those exchanges
    // overwrite link.rxText.
    const std::string name = dev->link.rxText + 3;
    const std::string hardware = HashField(dev, kCmd.hashFields[0]);
    const std::string software = HashField(dev, kCmd.hashFields[1]);
    const std::string number = HashField(dev, kCmd.hashFields[2]);
    const char* const fields[4] = {name.c_str(), hardware.c_str(), software.c_str(), number.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    return 1;
}

int AAASAMPLE_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!dev) return ERROR_INVALID_HANDLE;
    return AAASAMPLE_IdentifyExchange(dev, model, second, firmware, serial);
}

// This and the following query functions differ only in the record they name. Mode 1 asks the
// unit, another mode returns what is stored.
int AAASAMPLE_QueryLamp(DeviceContext* dev, int mode, double* value, double* time) {
    return RunQuery(dev, LAMP, mode, value, time);
}
int AAASAMPLE_QueryStatus(DeviceContext* dev, int mode, double* value, double* time) {
    return RunQuery(dev, STATUS, mode, value, time);
}
int AAASAMPLE_QueryLifeTime(DeviceContext* dev, int mode, double* value, double* time) {
    return RunQuery(dev, LIFETIME, mode, value, time);
}
int AAASAMPLE_QueryControl(DeviceContext* dev, int mode, double* value, double* time) {
    return RunQuery(dev, CONTROL, mode, value, time);
}
int AAASAMPLE_QueryReference(DeviceContext* dev, int mode, double* value, double* time) {
    return RunQuery(dev, REFERENCE, mode, value, time);
}

int AAASAMPLE_SetLamp(DeviceContext* dev, int on) {
    if (!dev) return ERROR_INVALID_HANDLE;
    const bool hash = Hash(dev);
    // The record is not changed by the command. Whoever needs the new lamp state must query it
    // afterwards, as Init does while it waits.
    const int r = Once(dev, on ? kCmd.lampOn[hash] : kCmd.lampOff[hash]);
    if (r) return r;
    const char* reply = dev->link.rxText;
    if (!hash) return DOL_Classify(reply);
    if (Begins(reply, "LPwERR")) return 1;
    return Begins(reply, "LPw") ? 0 : 2;
}

// In the "$" form this sends "$MT" and then "#MDw2"; in the "#" form it sends "#MDw2" alone. The
// reply to the last one gives the result.
int AAASAMPLE_SetTestMode(DeviceContext* dev) { return ModeCommand(dev, kCmd.testMode, kCmd.hashTest); }
int AAASAMPLE_SetAbsMode(DeviceContext* dev) { return ModeCommand(dev, kCmd.absMode, kCmd.hashAbs); }
int AAASAMPLE_SetRemote(DeviceContext* dev) { return ControlCommand(dev, kCmd.remote); }
int AAASAMPLE_SetLocal(DeviceContext* dev) { return ControlCommand(dev, kCmd.local); }

int AAASAMPLE_Beep(DeviceContext* dev, int tone) {
    if (!dev) return ERROR_INVALID_HANDLE;
    char hash[32];
    // The "#" command carries the tone number, so tone 2 gives "#SGw2"; the "$" command has no
    // place for it.
    std::snprintf(hash, sizeof hash, kCmd.hashBeep, tone);
    const int r = DollarThenHash(dev, kCmd.beep, hash);
    if (r) return r;
    const char* reply = dev->link.rxText;
    // The "#" line refuses as mnemonic, letter and "ERR": a refused beep
    // must not read as done because it begins with "SGw".
    if (Begins(reply, "ERR") || Begins(reply, "SGwERR")) return 1;
    return Begins(reply, "SGw") ? 0 : 2;
}

int AAASAMPLE_GetSignal(DeviceContext* dev, int mode, uint32_t, double* value, double* time, DataQueue**) {
    if (!dev) return ERROR_INVALID_HANDLE;
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const int r = RunQuery(dev, SAMPLE, mode == 1 ? 1 : 0, value, time);
    // A reading that fails with the lamp on usually means the unit left its
    // TEST mode; put it back.
    if (mode == 1 && r != 0 && dev->params[LAMP].val.u == 1) AAASAMPLE_SetTestMode(dev);
    return r;
}

int AAASAMPLE_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    const int i = index & 0xFFFF;
    // The sample goes through GetSignal instead of straight to RunQuery, so that a failed panel or
    // program reading also brings the TEST mode back.
    if (i == SAMPLE) return AAASAMPLE_GetSignal(dev, 1, 0, nullptr, nullptr, nullptr);
    return i <= REFERENCE ? RunQuery(dev, i, 1, nullptr, nullptr) : 1;
}

int AAASAMPLE_Write(DeviceContext* dev, int index, const ParamValue* value) {
    // The lamp is the only record that can be written. A write to another index returns 0 and
    // sends nothing.
    if (!DRV_HasParams(dev) || !value || (index & 0xFFFF) != LAMP) return 0;
    return AAASAMPLE_SetLamp(dev, value->u ? 1 : 0);
}

int AAASAMPLE_Action(DeviceContext* dev, int index) {
    // Without an action table, and likewise for an unknown index, the result is 0 and nothing is
    // sent.
    if (!dev || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        case 0: return AAASAMPLE_SetTestMode(dev);
        case 1: return AAASAMPLE_SetRemote(dev);
        case 2: return AAASAMPLE_SetLocal(dev);
        case 3: return AAASAMPLE_Beep(dev, kBeepTone);
        default: return 0;
    }
}

int AAASAMPLE_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    auto text = DRV_Text;
    DEV_SetProgress(0, text(L"Identify device"), progress);
    // The exchanges below choose their commands by the form found here, so the identification must
    // come first. Its success is 1, not 0.
    if (AAASAMPLE_IdentifyExchange(dev, nullptr, nullptr, nullptr, nullptr) != 1) return ERROR_FILE_INVALID;
    const bool remote = p[I_REMOTE].val.u != 0;
    // Without the remote key the start-up ends after the identification, and neither lamp nor mode
    // is touched.
    if (!remote) {
        DEV_SetProgress(100, text(L"Done"), progress);
        return 0;
    }
    DEV_SetProgress(10, text(L"Setting remote control"), progress);
    int r = RunQuery(dev, CONTROL, 1, nullptr, nullptr);
    if (r) return r;
    // In the "#" form the query has set this record to 1 without an exchange, so the loop below
    // runs for "$" units only.
    if (p[CONTROL].val.u == 0) {
        for (int attempt = 0; attempt < kRemoteTries; ++attempt)
            if ((r = AAASAMPLE_SetRemote(dev)) == 0) break;
        if (r) return r;
    }
    // A lamp that cannot be read ends the start-up early but does not fail it.
    if (RunQuery(dev, LAMP, 1, nullptr, nullptr)) return 0;
    // Reads the lamp record at the moment of the call, so it acts on the latest query and not on
    // the state from before the wait. A refused mode command is ignored.
    auto testModeWhenLit = [&] {
        if (remote && p[LAMP].val.u) {
            DEV_SetProgress(65, text(L"Setting mode"), progress);
            AAASAMPLE_SetTestMode(dev);
        }
    };
    if (p[I_LAMP].val.u && p[LAMP].val.u == 0) {
        DEV_SetProgress(20, text(L"Setting lamp on"), progress);
        r = AAASAMPLE_SetLamp(dev, 1);
        if (r) return r;
        const int failed = DOL_Poll(progress, {kLampWaitMs, 20, 30, L"Wait for lamp"}, [&] {
            // A failed query ends the wait at once; a lamp still dark asks for another round until
            // kLampWaitMs is used up.
            if (RunQuery(dev, LAMP, 1, nullptr, nullptr)) return 1;
            return p[LAMP].val.u ? 0 : DOL_WAIT_MORE;
        });
        // A lamp that did not light is not an error of the start-up: the result is 0, and the mode
        // is set only if the record says the lamp is on.
        if (failed) {
            testModeWhenLit();
            return 0;
        }
    }
    testModeWhenLit();
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

int AAASAMPLE_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    ParamRecord* p = dev->params;
    auto text = DRV_Text;
    DEV_SetProgress(0, text(L"Deinitiation"), progress);
    RunQuery(dev, CONTROL, 1, nullptr, nullptr);
    // The result of the query is not tested. If it failed, the control state known from before
    // decides.
    if (p[CONTROL].val.u != 0) {
        // If the lamp query fails, the remaining stop commands are not sent and the stop still
        // returns 0.
        if (RunQuery(dev, LAMP, 1, nullptr, nullptr)) return 0;
        if (p[D_LAMP].val.u && p[LAMP].val.u == 1) {
            DEV_SetProgress(0, text(L"Setting lamp off"), progress);
            AAASAMPLE_SetLamp(dev, 0);
        }
        // The mode is changed before control is handed back, which comes last among the commands.
        // In the "#" form SetLocal returns 2 without sending anything, and that result is ignored.
        AAASAMPLE_SetAbsMode(dev);
        if (p[D_LOCAL].val.u) {
            DEV_SetProgress(50, text(L"Setting local control"), progress);
            AAASAMPLE_SetLocal(dev);
        }
    }
    DEV_SetProgress(100, text(L"Done"), progress);
    return 0;
}

int AAASAMPLE_Create(DeviceContext* dev, int) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    DRV_SetDevice(dev, DEVT_DETECTOR, 0x0000FF, 200, 200, 500);
    // The records must exist before the three calls that fill or follow them. Together the blocks
    // cover I_REMOTE + 2 + 2 records, which is PARAM_COUNT.
    if (!DRV_AllocParams(dev, PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    DRV_InitParams(dev, 0, kParams, I_REMOTE);
    // The family's keys this unit has: remote and lamp at start-up, lamp and
    // local control at the stop.
    DRV_InitParams(dev, I_REMOTE, kDollarStartStopRows, 2);
    // Rows 5 and 6 of the shared table fill D_LAMP and D_LOCAL, so those two must stay neighbours
    // in this order.
    DRV_InitParams(dev, D_LAMP, kDollarStartStopRows + 5, 2);
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = AAASAMPLE_Info;
    ops.OpIdentify = AAASAMPLE_Identify;
    ops.OpInit = AAASAMPLE_Init;
    ops.OpDeinit = AAASAMPLE_Deinit;
    ops.OpAction = AAASAMPLE_Action;
    ops.OpRead = AAASAMPLE_Read;
    ops.OpWrite = AAASAMPLE_Write;
    // The unit has no autozero command here, neither among the actions nor in kCmd, so the
    // operation is left empty.
    ops.OpAutozero = nullptr;
    ops.OpGetSignal = AAASAMPLE_GetSignal;
#if VELTAR_DRIVER_PAGES
    ops.OpPanel = AAASAMPLE_PanelProc;
    ops.OpStartStopPage = AAASAMPLE_StartStopPageProc;
#endif
    return 0;
}

// ---- On-line panel -----------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

// The second number of a group is the place of its first control and the third the count of its
// controls, as kPanelControls shows: the last group starts at 5 and holds the controls at 5 and 6.
const DollarPanelGroup kPanelGroups[] = {
    {L"Adjustable parameters", 0, 1},
    {L"Status parameters", DUI_PANEL_RIGHT | 0, 3},
    {L"Measure parameters", DUI_PANEL_RIGHT | 5, 2},
};
const DollarPanelControl kPanelControls[] = {
    {LAMP, 0},
    {STATUS, DUI_PANEL_RIGHT | 0}, {LIFETIME, DUI_PANEL_RIGHT | 1}, {CONTROL, DUI_PANEL_RIGHT | 2},
    {SAMPLE, DUI_PANEL_RIGHT | 5}, {REFERENCE, DUI_PANEL_RIGHT | 6},
};
const int kPoll[] = {LAMP, STATUS, LIFETIME, CONTROL, DOL_PANEL_REFRESH(SAMPLE), REFERENCE};
const wchar_t* const kLampTexts[] = {L"Stopped", L"Running"};
const wchar_t* const kControlTexts[] = {L"Keyboard", L"RS232"};
const DollarPanelText kPanelTexts[] = {{LAMP, kLampTexts, 2}, {CONTROL, kControlTexts, 2}};
// The counts 3, 6, 6 and 2 are the lengths of the four tables and have to be changed together with
// them.
const DollarPanelLayout kPanel = {kPanelGroups, 3, kPanelControls, 6, 3, kPoll, 6, -1, kPanelTexts, 2,
                                  AAASAMPLE_Read};

// Indexed by the status number itself. The "#" table below has another order: TEST mode is 3 here
// and 4 there, so the two cannot be exchanged.
const wchar_t* const kDollarStates[] = {L"Lamp off", L"Lamp init",
                                        L"ABS mode", L"TEST mode", L"Autozero", L"Error condition"};
const wchar_t* const kHashStates[] = {L"Idle", L"Init lamp", L"ABS mode", L"Autozero", L"TEST mode",
                                      nullptr,  L"User cal.", L"Self test", L"Factory cal."};

// The status text by the line form: the "$" form's small number, or the
// "#" form's state in the top byte (5 and unknown states show the low byte).
void ShowStatus(HWND panel, DeviceContext* dev, uint32_t result) {
    const uint32_t form = dev->params[T_TYPE].val.u;
    // An unknown form leaves the control untouched, as there is no table to read the status by.
    if (form > FORM_HASH_38400) return;
    const uint32_t value = dev->params[STATUS].val.u;
    // Declared outside the branches because `text` may point to it until the window text has been
    // set.
    wchar_t number[16];
    const wchar_t* text = nullptr;
    if (form == FORM_DOLLAR) {
        if (value < 6) text = TR_TranslateDevText(kDollarStates[value]);
        else std::swprintf(number, 16, L"%u", value), text = number;
    } else {
        const uint32_t state = value >> 24;
        // The word 0x05000012 has state 5, which has no name, so its low byte is shown as "18";
        // 0x04000000 shows the TEST mode.
        if (state <= 8 && kHashStates[state]) text = TR_TranslateDevText(kHashStates[state]);
        else std::swprintf(number, 16, L"%u", value & 0xFF), text = number;
    }
    HWND control = GetDlgItem(panel, STATUS);
    DUI_SetControlStatus(control, result);
    // The text is written only when it differs, so an unchanged status does not redraw the control
    // at every poll.
    if (text && control && UTL_WindowTextDiffers(control, text)) SetWindowTextW(control, text);
}

}  // namespace

INT_PTR AAASAMPLE_PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DOL_PanelDevice(panel);
    // The status update is caught before the common panel sees it, because its text depends on the
    // line form and a fixed text table cannot express that. The result of the reading comes in
    // lParam.
    if (message == DUIM_UPDATECONTROL && wParam == STATUS && dev && dev->params) {
        ShowStatus(panel, dev, static_cast<uint32_t>(lParam));
        return TRUE;
    }
    return DOL_Panel(panel, message, wParam, lParam, kPanel);
}

#endif

// ---- Start-up/stop page ------------------------------------------------------------------------

#if VELTAR_DRIVER_PAGES

namespace {

DRV_PageSlot g_startStopPage;

// Lamp on and lamp off follow the remote box; local control is always free.
void ApplyRemoteRule(HWND page) {
    // The boxes carry their record indexes as control identifiers, so the same names serve here as
    // in the parameter table.
    const bool remote = SendDlgItemMessageW(page, I_REMOTE, BM_GETCHECK, 0, 0) == BST_CHECKED;
    EnableWindow(GetDlgItem(page, I_LAMP), remote);
    EnableWindow(GetDlgItem(page, D_LAMP), remote);
}

}  // namespace

INT_PTR AAASAMPLE_StartStopPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    DeviceContext* dev = DRV_PageDevice(g_startStopPage, page, message, lParam);
    if (message == WM_INITDIALOG) {
        if (DRV_HasParams(dev)) {
            auto text = DRV_Text;
            DUI_CreateGroupBox(page, text(L"Start-up parameters"), 0, 0, 1, 2, 4000);
            DUI_CreateParamControl(page, I_REMOTE, dev, DUC_CHECK, text(L"Set remote control"), 0, 0);
            DUI_CreateParamControl(page, I_LAMP, dev, DUC_CHECK, text(L"Set lamp on"), 0, 1);
            DUI_CreateGroupBox(page, text(L"Stop parameters"), 1, 0, 1, 2, 4025);
            DUI_CreateParamControl(page, D_LOCAL, dev, DUC_CHECK, text(L"Set local control"), 1, 0);
            DUI_CreateParamControl(page, D_LAMP, dev, DUC_CHECK, text(L"Set lamp off"), 1, 1);
        }
        // The controls are created before the common handler gets the message, and the remote rule
        // runs after it, so the rule sees the boxes as the handler left them.
        const INT_PTR r = DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        if (DRV_HasParams(dev)) ApplyRemoteRule(page);
        return r;
    }
    if (message == DOL_PAGE_RANGE) {
        ApplyRemoteRule(page);
        return TRUE;
    }
    // Comparing the whole of wParam also demands notification code 0, which is a click for a
    // button, and a non-zero lParam means that a control sent it. The common handler goes first,
    // then the lamp boxes follow the new state.
    if (message == WM_COMMAND && wParam == I_REMOTE && lParam) {
        DUI_SettingsPageProc(page, message, wParam, lParam, dev);
        ApplyRemoteRule(page);
        return TRUE;
    }
    return DUI_SettingsPageProc(page, message, wParam, lParam, dev);
}

#endif
