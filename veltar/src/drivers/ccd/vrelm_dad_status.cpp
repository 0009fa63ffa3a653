// VRELM DAD status and errors: the status read with its 32-bit error word,
// each newly set bit reported once to the station, the texts of states and
// bits, and the calibration-register dump turned into rows and into the RTF
// report that lists FLASH beside RAM values.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_context.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "drivers/ccd/mola_errors.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/ccd/vrelm_dad_query.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "foundation/item_list.h"
#include "foundation/numbers.h"
#include "foundation/rtf_bytes.h"
#include "foundation/str_buf.h"
#include "foundation/translate.h"
#include "platform/core/plt_printf.h"
#include "platform/core/win32.h"
#include "platform/core/winerror.h"

namespace {

// Keeps the detector's state, error word and register dump in the device's parameter records and
// list, and turns them into text. VRELMDAD_CmdSTr queries the status, lets
// VRELMDAD_ParseStatusReply check and split it, and passes a valid error word on for reporting.
// VRELMDAD_CmdZIv clears the register list and has VRELMDAD_ParseRegisters refill it;
// VRELMDAD_WriteRegisterReport later marks and prints those rows under a hold on the list. The
// text functions number errors by bit + 1, so that 0 can stand for no error.
constexpr uint32_t kRegisterTimeoutMs = 3000;

// Indexed by error code, which is the bit's number plus one: bit 9 of the word is code 10, "ERR1
// bit1". Entries must stay in bit order, with 33 of them for code 0 and 32 bits.
const wchar_t* const kErrorTexts[33] = {
    L"No error.",
    L"ERR0 bit0: Bad block of High Voltage (HV) generator for lamp or disconnected lamp or bad lamp.",
    L"ERR0 bit1: Bad power supply of lamp heater voltage.",
    L"ERR0 bit2: Bad power supply of lamp anodic voltage.",
    L"ERR0 bit3: Bad power supply of detector analog voltage.",
    L"ERR0 bit4: Fourth cycle of lamp ignition fails.",
    L"ERR0 bit5: Lamp spontaneously douse during unit working.",
    L"ERR0 bit6: Lamp ignition fails after short douse in AUTOZERO function and repeated High Voltage impuls and "
    L"heater cycle fails too.",
    L"ERR0 bit7: Repetitive error of data receiving from power supply.",
    L"ERR1 bit0: Repetitive error of data transmitting to power supply.",
    L"ERR1 bit1: Bad identification of maximum exposition value during automatic max. exposition settings caused "
    L"by low light intensity.",
    L"ERR1 bit2: Bad identification of maximum exposition value during automatic max. exposition settings caused "
    L"by unworkable value of light intensity.",
    L"ERR1 bit3: Low light intensity was found on some photo elements of CCD sensor during automatic setting of "
    L"amplification.",
    L"ERR1 bit4: Required wavelength is out of range of CCD sensor during measurement of absorbance, intensity or "
    L"scan.",
    L"ERR1 bit5: Over flow of lamp lifetime counter (>9999.99 hours). Counter works from zero after this errors "
    L"occurs.",
    L"ERR1 bit6: Spontaneously failure on heater power supply of lamp during detector working.",
    L"ERR1 bit7: Spontaneously failure on analog power supply during detector working.",
    L"ERR2 bit0: Error during calibration of intensity caused by low base signal or AUTOZERO was not proceeded "
    L"before calibration.",
    L"ERR2 bit1: Error during calibration of intensity caused by error of reference background or AUTOZERO was not "
    L"proceeded before calibration.",
    L"ERR2 bit2: Error during calibration of absorbance, error of under flow, over flow or reference background "
    L"during base absorbance count.",
    L"ERR2 bit3: Error during calibration of absorbance, negative base absorbance.",
    L"ERR2 bit4: Error during calibration of absorbance, low base absorbance or high requested response.",
    L"ERR2 bit5: Error during calibration of absorbance, high base absorbance or low requested response.",
    L"ERR2 bit6: Error during automatic setting of base offset of unit, bad CCD sensor, monochromator is open.",
    L"ERR2 bit7: Error incompatible firmware used.",
    L"ERR3 bit0: Bulb current is out of range.",
    L"ERR3 bit1: Any fan is not working.",
    L"ERR3 bit2: Unknown error.",
    L"ERR3 bit3: Unknown error.",
    L"ERR3 bit4: Unknown error.",
    L"ERR3 bit5: Unknown error.",
    L"ERR3 bit6: Unknown error.",
    L"ERR3 bit7: Unknown error.",
};

// Indexed by the state number of the status reply, so the order is fixed by the detector;
// VRELMDAD_StateText takes its limit from the array's size.
const wchar_t* const kStates[] = {L"Idle",          L"Init lamp",     L"Meas. mode", L"Autozero",
                                  L"Scanning abs.", L"Scanning int.", L"User cal.",  L"Self test",
                                  L"Factory cal.",  L"Cont. scan"};

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// ---- Register rows -----------------------------------------------------------------------------------------

struct RegisterKey {
    // The name shown in the report, which may differ from the keys looked up in the dump.
    const char* name;
    const char* flash;  // null: none
    // Null when the dump has no RAM key for the row; with flash null as well the row is a heading.
    const char* ram;
};

// A row with a name alone is a heading.
const RegisterKey kRegisters[] = {
    {"DEVICE_NAME", "DEVICE_NAME", nullptr},
    {"MODEL", "MODEL", nullptr},
    {"HARDWARE", "HARDWARE", nullptr},
    {"SOFTWARE", "SOFTWARE", nullptr},
    {"SERIALNO", "SNUMB", nullptr},
    {"Calibration values", nullptr, nullptr},
    {"CV_FD_254", "F_CV_FD_254", "CV_FD_254"},
    {"CV_QFD_254", "F_CV_QFD_254", "CV_QFD_254"},
    {"CV_WLC_COEF", "F_CV_WLC_COEF", "CV_WLC_COEF"},
    {"CV_HWLC_COEF", "F_CV_HWLC_COEF", "CV_HWLC_COEF"},
    {"CV_QWLC_COEF", "F_CV_QWLC_COEF", "CV_QWLC_COEF"},
    {"CV_ABS", "F_CV_ABS", "CV_ABS"},
    {"CV_TEXP", "F_CV_TEXP", "CV_TEXP"},
    {"CV_NMA_LAMP", "F_CV_NMA_LAMP", "NMA_LAMP"},
    {"Last values", nullptr, nullptr},
    {"LV_LIFE_TIME", nullptr, "LIFE_TIME"},
    {"LV_LIFE_TIME_ARRAY", "F_LV_LIFE_TIME_ARRAY", nullptr},
    {"LV_ERRORS", nullptr, "LV_ERRORS"},
    {"LV_ERRORS_ARRAY", "F_LV_ERRORS_ARRAY", nullptr},
    {"LV_WL_CHA", "F_LV_WL_CHA", "WL_CHA"},
    {"LV_WL_CHB", "F_LV_WL_CHB", "WL_CHB"},
    {"LV_WL_CHC", "F_LV_WL_CHC", "WL_CHC"},
    {"LV_WL_CHD", "F_LV_WL_CHD", "WL_CHD"},
    {"LV_WL_START", "F_LV_WL_START", "WL_START"},
    {"LV_WL_STOP", "F_LV_WL_STOP", "WL_STOP"},
    {"LV_WL_CAL", "F_LV_WL_CAL", "WL_CAL"},
    {"LV_RESP_CAL", "F_LV_RESP_CAL", "RESP_CAL"},
    {"LV_DES_EXPOSURE", "F_LV_DES_EXPOSURE", "DES_EXPOSURE"},
    {"LV_HALF_WIDTH", "F_LV_HALF_WIDTH", "HALF_WIDTH"},
    {"LV_TIME_CONST", "F_LV_TIME_CONST", "TIME_CONST"},
    {"LV_MDF_CHD", "F_LV_MDF_CHD", "MDF_CHD"},
    {"LV_MDF_ARTH", "F_LV_MDF_ARTH", "MDF_ARTH"},
    {"LV_SUB_FREQ", "F_LV_SUB_FREQ", nullptr},
    {"Information values", nullptr, nullptr},
    {"IV_LAMP_IDF", "IV_F_LAMP_IDF", "IV_LAMP_IDF"},
    {"IV_LAMP_STA", "IV_F_LAMP_STA", "IV_LAMP_STA"},
    {"IV_PS36_STA", "IV_F_PS36_STA", "IV_PS36_STA"},
    {"IV_VN_ARC", "F_IV_VN_ARC", nullptr},
    {"IV_UHG_LOW", "F_IV_UHG_LOW", nullptr},
    {"IV_UHG_HIGH", "F_IV_UHG_HIGH", nullptr},
    {"IV_UA_NOLD", "F_IV_UA_NOLD", nullptr},
    {"IV_WL_MIN", "F_IV_WL_MIN", "WL_MIN"},
    {"IV_WL_MAX", "F_IV_WL_MAX", "WL_MAX"},
    {"IV_ACT_EXPOSURE", "F_IV_ACT_EXPOSURE", "ACT_EXPOSURE"},
    {"IV_FD_MAX", "F_IV_FD_MAX", "FD_MAX"},
    {"Measured values", nullptr, nullptr},
    {"MV_I_ANODE", nullptr, "MV_I_ANODE"},
    {"MV_U_ANODE", nullptr, "MV_U_ANODE"},
    {"MV_U_HEAT", nullptr, "MV_U_HEAT"},
    {"MV_I_BULB", nullptr, "MV_I_BULB"},
    {"MV_U_BULB", nullptr, "MV_U_BULB"},
    {"MV_I_FAN", nullptr, "MV_I_FAN"},
    {"MV_U_FAN", nullptr, "MV_U_FAN"},
    {"MV_U_INPUT", nullptr, "MV_U_INPUT"},
    {"MV_U_ANAP", nullptr, "MV_U_ANAP"},
    {"MV_U_ANAN", nullptr, "MV_U_ANAN"},
    {"MV_U_DIG", nullptr, "MV_U_DIG"},
    {"Other values", nullptr, nullptr},
    {"SV_FWRSTR", "F_SV_FWRSTR", nullptr},
};

// ASCII widened character by character, cut to the field.
template <size_t N>
void Widen(wchar_t (&out)[N], const std::string& text) {
    // The loop stops one short of the field, so the terminating zero fits. The unsigned step keeps
    // a character above 127 from being sign-extended.
    size_t n = 0;
    for (; n + 1 < N && n < text.size(); ++n) out[n] = wchar_t(static_cast<unsigned char>(text[n]));
    out[n] = 0;
}

// The value of key when its first occurrence in text is followed by ":";
// the item (key, ":", value and its ";") is then taken out of the text.
bool TakeKey(std::string& text, const char* key, std::string* value) {
    // For key "F_CV_ABS" in "F_CV_ABS:5;CV_ABS:6;" the colon is at 8 and the semicolon at 10: the
    // value is "5" and 11 characters go, leaving "CV_ABS:6;".
    const size_t at = text.find(key);
    if (at == std::string::npos) return false;
    const size_t colon = at + std::strlen(key);
    if (colon >= text.size() || text[colon] != ':') return false;
    // The last item may lack its semicolon; its value then runs to the end of the text.
    const size_t end = text.find(';', colon + 1);
    *value = text.substr(colon + 1, end == std::string::npos ? std::string::npos : end - colon - 1);
    text.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
    return true;
}

// The row starts zeroed, so a value passed as null stays an empty string, which the report reads
// as not present. Returns false when the list did not take the row.
bool Append(ItemList* list, const char* name, const std::string* flash, const std::string* ram) {
    VrelmDadRegisterRow row{};
    Widen(row.name, name);
    if (flash) Widen(row.flash, *flash);
    if (ram) Widen(row.ram, *ram);
    return LST_Append(list, &row) == 1;
}

}  // namespace

// ---- Status ----------------------------------------------------------------------------------------------

int VRELMDAD_ParseStatusReply(const char* reply, uint32_t* state, uint32_t* word) {
    // The reply is "STr", two hex digits of state and eight of errors. The lowest error byte comes
    // first: "STr0200020000" is state 2, "Meas. mode", and error word 0x200, bit 9.
    if (!reply) return DRV_UNEXPECTED;
    // Must come before the digit test, which would stop at the R and report an unexpected reply
    // instead of a refusal.
    if (std::strncmp(reply, "STrERR", 6) == 0) return DRV_REFUSED;
    if (std::strncmp(reply, "STr", 3) != 0) return DRV_UNEXPECTED;
    // A shorter line or other characters would give a state and bits the
    // detector never sent.
    for (int i = 3; i < 13; ++i)
        if (!IsHex(reply[i])) return DRV_UNEXPECTED;
    uint32_t w = 0;
    // Byte b stands at 5 + 2 * b and goes to bits 8 * b and up, so ERR0 of the texts is the lowest
    // byte.
    for (int b = 0; b < 4; ++b) w |= UTL_ParseHexLenA(reply + 5 + 2 * b, 2) << (8 * b);
    if (state) *state = UTL_ParseHexLenA(reply + 3, 2);
    if (word) *word = w;
    return 0;
}

// Asks the detector only when fetch is 1; otherwise it returns the last stored state and time.
// When the query itself fails, it returns before the two out parameters are written.
int VRELMDAD_CmdSTr(DeviceContext* dev, int fetch, uint32_t* state, double* time) {
    if (!dev || !dev->params || dev->paramCount < VRELMDAD_PARAM_COUNT) return ERROR_INVALID_HANDLE;
    ParamRecord* status = &dev->params[VRELMDAD_P_STATUS];
    ParamRecord* error = &dev->params[VRELMDAD_P_ERROR];
    int res = 0;
    if (fetch == 1) {
        const vrelmdad::Reply r = vrelmdad::Query(dev, "#STr\n");
        // Status and error come from one reply and get the same time, even when the query failed.
        DRV_PutTime(status, r.time);
        DRV_PutTime(error, r.time);
        if (r.result) return r.result;
        uint32_t s = 0, word = 0;
        res = VRELMDAD_ParseStatusReply(r.text.c_str(), &s, &word);
        // A reply that does not parse leaves the stored state and word at their last good values
        // and changes only the status of both records.
        if (res == 0) {
            DRV_PutWord(status, s);
            DRV_PutWord(error, word);
            if (VrelmDadState* st = VRELMDAD_State(dev))
                VRELMDAD_ReportNewErrors(dev, word, &st->reportedErrors, VRELMDAD_ErrorBitText);
        }
        DRV_PutStatus(status, uint32_t(res));
        DRV_PutStatus(error, uint32_t(res));
    }
    // Read back from the record, so a fetch and a plain read give the caller the same value.
    if (state) *state = DRV_PeekWord(status);
    if (time) *time = status->time;
    return res;
}

// The same word and severities as the QOZ boards' error register.
int VRELMDAD_ReportNewErrors(DeviceContext* dev, uint32_t word, uint32_t* last, VrelmDadTextFn text) {
    return MOLA_ReportNewErrorWord(dev, word, last, text);
}

// A code past the table gives an empty text, which VRELMDAD_ErrorListText takes as a sign to leave
// the bit out.
const wchar_t* VRELMDAD_ErrorBitText(uint32_t code) { return code <= 32 ? kErrorTexts[code] : L""; }

const wchar_t* VRELMDAD_StateText(uint32_t code) {
    if (code < sizeof kStates / sizeof kStates[0]) return TR_TranslateDevText(kStates[code]);
    // One buffer serves every unknown state: the returned text holds only until the next such
    // call, so a caller that keeps it must copy it.
    static wchar_t unknown[32];
    // Only the low byte is shown, as the reply's state has two hex digits; code 300 would read as
    // 44.
    PLT_swprintf(unknown, 32, TR_TranslateDevText(L"Unknown %u"), code & 0xFFu);
    return unknown;
}

// Writes the error bytes in the order the detector sends them, lowest first: 0x200 with count 4
// gives "00020000". The caller provides 2 * count + 1 characters, nine at most, since count is cut
// to 4. A count of 0 or less gives an empty text.
int VRELMDAD_FormatErrorBytes(uint32_t word, int count, wchar_t* out) {
    if (!out) return -1;
    if (count > 4) count = 4;
    out[0] = 0;
    // Each step has room for two digits and a zero, and the next step writes over that zero.
    for (int i = 0; i < count; ++i) PLT_swprintf(out + 2 * i, 3, L"%02X", (word >> (8 * i)) & 0xFFu);
    return 0;
}

// Returns a list with one line for each set bit that has a text, or null when memory runs out. The
// caller owns it and releases it with free. With no bits set it is an empty string, not null.
wchar_t* VRELMDAD_ErrorListText(uint32_t word, VrelmDadTextFn text) {
    size_t room = 128, len = 0;
    // Zeroed memory makes the list a valid empty string before a line is added.
    wchar_t* out = static_cast<wchar_t*>(std::calloc(room, sizeof(wchar_t)));
    if (!out) return nullptr;
    for (int bit = 0; bit < 32; ++bit) {
        if (!(word & (1u << bit))) continue;
        const wchar_t* what = text ? text(bit + 1) : nullptr;
        if (!what || !*what) continue;
        // The 20 spare characters cover the number, the " - ", the line end and the terminating
        // zero, which take 8 at most.
        const size_t need = len + std::wcslen(what) + 20;
        if (need > room) {
            wchar_t* grown = static_cast<wchar_t*>(std::realloc(out, need * sizeof(wchar_t)));
            // realloc leaves the old block alive when it fails, so it is freed here before giving
            // up.
            if (!grown) {
                std::free(out);
                return nullptr;
            }
            out = grown;
            room = need;
        }
        // Printed with bit + 1, the same number that was passed to text.
        const int n = PLT_swprintf(out + len, room - len, L"%d - %s\r\n", bit + 1, what);
        if (n > 0) len += size_t(n);
    }
    return out;
}

// Returns 0 only when the list could not be built, in which case no box appears. A zero word shows
// "None" in place of an empty box.
int VRELMDAD_ShowErrorList(HWND owner, uint32_t word, const wchar_t* caption, VrelmDadTextFn text) {
    wchar_t* list = VRELMDAD_ErrorListText(word, text);
    if (!list) return 0;
    DEV_MessageBox(owner, word ? list : TR_TranslateDevText(L"None"), caption, L"S06DAD_errors",
                   MB_OK | MB_ICONINFORMATION);
    std::free(list);
    return 1;
}

// ---- Calibration registers -------------------------------------------------------------------------------

int VRELMDAD_RegisterRowProc(void** slot, int op, void* arg) {
    if (!slot) return 1;
    switch (op) {
        case LSTOP_CREATE: {
            if (!arg) return 0;
            void* copy = std::malloc(sizeof(VrelmDadRegisterRow));
            if (!copy) return 0;
            // The row is copied whole, so the one passed in may live on the caller's stack, as it
            // does in Append. This holds while the row has plain arrays and no pointers.
            std::memcpy(copy, arg, sizeof(VrelmDadRegisterRow));
            *slot = copy;
            return 1;
        }
        case LSTOP_FREE:
            // Clearing the slot afterwards makes a second free of it harmless.
            std::free(*slot);
            *slot = nullptr;
            return 1;
        case LSTOP_PRINT: {
            // arg is the open file to print to, or null for stderr.
            FILE* out = arg ? static_cast<FILE*>(arg) : stderr;
            const auto* row = static_cast<const VrelmDadRegisterRow*>(*slot);
            if (!row)
                std::fputs("(null)", out);
            else
                std::fprintf(out, "%ls - %ls (%ls)", row->name, row->flash, row->ram);
            return 1;
        }
        // Rows have no order by content: the answer is 0 whatever they hold.
        case LSTOP_COMPARE: return 0;
        default: return 1;
    }
}

int VRELMDAD_ParseRegisters(const char* dump, ItemList* list) {
    if (!dump || !list) return ERROR_INVALID_HANDLE;
    // The report window writes its file on its own thread: it sees the whole
    // reply's rows or none of them.
    ItemListHold hold(list);
    // TakeKey cuts out what it finds, so the work is done on a copy; what is left after the table
    // is what the table does not know.
    std::string text = dump;
    // The rows follow the table, not the dump, which gives the report a fixed order. Headings are
    // added even when none of their values came.
    for (const RegisterKey& k : kRegisters) {
        if (!k.flash && !k.ram) {
            Append(list, k.name, nullptr, nullptr);
            continue;
        }
        std::string flash, ram;
        // FLASH must be taken before RAM: "CV_ABS" also occurs inside "F_CV_ABS", and searching
        // for it first could take the FLASH value as RAM and leave a stray "F_" behind.
        const bool hasFlash = k.flash && TakeKey(text, k.flash, &flash);
        const bool hasRam = k.ram && TakeKey(text, k.ram, &ram);
        if (hasFlash || hasRam) Append(list, k.name, hasFlash ? &flash : nullptr, hasRam ? &ram : nullptr);
    }
    // Registers without a table entry still reach the report, after the known ones.
    while (!text.empty()) {
        const size_t semi = text.find(';');
        const std::string item = text.substr(0, semi);
        text.erase(0, semi == std::string::npos ? std::string::npos : semi + 1);
        const size_t colon = item.find(':');
        // An item without a colon has no value and becomes a row with a name alone, which the
        // report shows as a heading.
        if (colon == std::string::npos) {
            Append(list, item.c_str(), nullptr, nullptr);
            continue;
        }
        const std::string key = item.substr(0, colon), value = item.substr(colon + 1);
        // The prefix alone decides the column here, and the two memories are not paired:
        // "F_NEW:1;NEW:2;" gives two rows, one with a FLASH value and one with a RAM value.
        const bool flash = key.compare(0, 2, "F_") == 0;
        Append(list, key.c_str(), flash ? &value : nullptr, flash ? nullptr : &value);
    }
    return 0;
}

int VRELMDAD_CmdZIv(DeviceContext* dev) {
    ItemList* list = VRELMDAD_RegisterList(dev);
    if (!list) return ERROR_INVALID_HANDLE;
    // Cleared before the query, so a failed read leaves an empty list and not the rows of an
    // earlier reply.
    LST_Clear(list);
    const vrelmdad::Reply r = vrelmdad::Query(dev, "#ZIv\n", kRegisterTimeoutMs);
    ParamRecord* rec = &dev->params[VRELMDAD_P_REPORT];
    DRV_PutTime(rec, r.time);
    if (r.result) return r.result;
    int res = 0;
    // Looked for before the "ZIv" test, since a refusal begins with those letters too and would be
    // parsed as registers.
    if (r.text.find("ZIvERR") != std::string::npos)
        res = DRV_REFUSED;
    else if (!r.Begins("ZIv"))
        res = DRV_UNEXPECTED;
    else
        VRELMDAD_ParseRegisters(r.text.c_str() + 3, list);
    DRV_PutStatus(rec, uint32_t(res));
    return res;
}

// Writes the rows as an RTF file and returns 1 when it was saved, 0 for a missing name, lack of
// memory or a failed save. It also updates the heading and difference marks in the rows.
int VRELMDAD_WriteRegisterReport(ItemList* list, const wchar_t* fileName) {
    if (!fileName || !*fileName) return 0;
    // Written on the window's thread while the request worker may clear and
    // refill the rows with a newer reply (and the marks are the rows' own).
    ItemListHold hold(list);
    StrBufW* doc = UTL_CreateStrBufW(nullptr);
    if (!doc) return 0;
    // The colour table begins with an empty default entry, so \cf1 below is the red one. The brace
    // opened here is closed after both branches.
    UTL_AppendStrBufW(doc,
                      L"{\\rtf1\\ansi\\ansicpg1250\\deff0\\deflang1029{\\fonttbl{\\f0\\fswiss\\fprq2\\fcharset0 "
                      L"Microsoft Sans Serif;}{\\f1\\fmodern\\fprq1\\fcharset238 Courier New CE;}}\n{\\colortbl "
                      L";\\red250\\green0\\blue0;\\red0\\green250\\blue0;\\red0\\green0\\blue250;\\red100\\green100"
                      L"\\blue100;}\n",
                      -1);
    // VRELMDAD_ParseRegisters adds its headings even for an empty dump, so a list without rows
    // means that no reply was parsed since it was cleared.
    if (LST_Count(list) == 0) {
        UTL_AppendStrBufW(doc, L"\\f0\\fs32\n\\par\\cf1\\b\\tab Communication error!\\cf0\\b0\n", -1);
    } else {
        uint32_t items = 0, differ = 0;
        // A first pass over the rows, because the totals are printed above the table.
        for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
            auto* row = static_cast<VrelmDadRegisterRow*>(n->data);
            if (!row) continue;
            const bool hasFlash = row->flash[0] != 0, hasRam = row->ram[0] != 0;
            // The same rows may be reported again, so both marks are worked out afresh; other bits
            // of mark are kept.
            row->mark &= ~(VRELMDAD_ROW_HEADING | VRELMDAD_ROW_DIFFERS);
            if (!hasFlash && !hasRam) row->mark |= VRELMDAD_ROW_HEADING;
            if (hasFlash || hasRam) ++items;
            // Values are compared as text, so "1.0" and "1.00" count as different. A row with only
            // one of the two values cannot differ.
            if (hasFlash && hasRam && std::wcscmp(row->flash, row->ram) != 0) {
                row->mark |= VRELMDAD_ROW_DIFFERS;
                ++differ;
            }
        }
        // The number of differences turns red and bold only when it is not zero.
        UTL_PrintfStrBufW(doc, L"Total items / memory sync. errors: %lu / %s%lu%s\\par\\par\n", items,
                          differ ? L"\\cf1\\b " : L"", differ, differ ? L"\\b0\\cf0 " : L"");
        // The two tab stops place the FLASH and RAM columns; the rows below inherit them.
        UTL_AppendStrBufW(doc,
                          L"\\pard\\tx3000\\tx5000\n\\f0\\fs22\n\\ul\\b Name\\tab FLASH value\\tab RAM "
                          L"value\\b0\\ul0\\par\\par\n\\fs18\n",
                          -1);
        for (ItemNode* n = LST_Walk(list, LSTW_FIRST, 0); n; n = LST_Walk(n, LSTW_NEXT, 0)) {
            const auto* row = static_cast<const VrelmDadRegisterRow*>(n->data);
            if (!row) continue;
            const bool heading = row->mark & VRELMDAD_ROW_HEADING, differs = row->mark & VRELMDAD_ROW_DIFFERS;
            if (heading) UTL_AppendStrBufW(doc, L"\\par\\b\\i ", -1);
            if (differs) UTL_AppendStrBufW(doc, L"\\cf1\\b ", -1);
            // A missing value prints as nothing but keeps its tab, so a RAM value alone still
            // stands in the third column.
            UTL_PrintfStrBufW(doc, L"%s\\tab %s\\tab %s", row->name, row->flash, row->ram);
            if (heading) UTL_AppendStrBufW(doc, L"\\b0\\i0 ", -1);
            if (differs) UTL_AppendStrBufW(doc, L"\\b0\\cf0", -1);
            UTL_AppendStrBufW(doc, L"\\par\n", -1);
        }
        UTL_AppendStrBufW(doc, L"\\par", -1);
    }
    UTL_AppendStrBufW(doc, L"}", -1);
    // The save reports success as 0, which the return below turns into this function's 1. The text
    // is freed in either case.
    const int saved = UTL_SaveRtfStrBufW(fileName, doc);
    UTL_FreeStrBufW(doc);
    return saved == 0 ? 1 : 0;
}
