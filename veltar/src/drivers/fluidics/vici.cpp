// The multiposition valve actuators (VICI-ACTUATOR and NVV7000 rows): text
// commands ended by CR, an optional address character in front, three model
// families that answer the same questions differently. The valve doubles as
// a fraction collector and may ask the station to pause while it moves, so a
// run's data never mixes fractions.
#include "drivers/fluidics/vici.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_timers.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_number.h"
#include "drivers/common/drv_stream.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/frame_a/module_search.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"

namespace {

// Drives a valve over a line of text commands and runs it as a fraction collector. Identification
// comes first, since it stores the address character that frames later commands and the model
// family that decides how replies are read. Every move ends in VICI_MoveTo, which pauses the run
// if asked, sends the command and polls until the valve reports the target. The collector calls
// add a small state kept in the device's parameters: the current vial and whether it is
// collecting. Position 1 is the drain, and fractions start at 2.
#define VICI_DESCRIPTION                                                   \
    L"Valves supported through multiposition actuator control module.\r\n" \
    L"Supported models: I-PD-AMTX88RD1, UA_MAIN_EQ, MUA_MAIN_ST, CHEMINERT C5x/C6x."

constexpr DeviceInfo kViciInfo = {.id = L"VICI-ACTUATOR", .version = L"2.6", .title = L"Valve Actuator",
                                  .description = VICI_DESCRIPTION, .maker = L"Valco Instruments Co. Inc.",
                                  .typeMask = DEVT_VALVE};
constexpr DeviceInfo kNvvInfo = {.id = L"NVV7000", .version = L"2.6", .title = L"Valve Actuator",
                                 .description = VICI_DESCRIPTION, .maker = L"TAVO s.r.o.", .typeMask = DEVT_VALVE};

// Replies end with CR (13). VICI_InitContext adds 19200 and 38400 baud to the rates listed here.
constexpr DRV_Link kLink = {
    .type = COML_SERIAL,
    .kinds = COMK_SERIAL | COMK_TCP,
    .timeout = 1000,
    .retries = 0,
    .terminator = 13,
    .logStyle = COMLOG_TEXT,
    .serial = {.baud = 9600, .moreBauds = {1200, 2400, 4800}},
    .tcp = {.host = L"192.168.1.230", .port = 10001, .connectTimeout = 3500},
};

// The order is fixed: the code reaches a row through its VICI_ index, so the empty rows have to
// stay to keep later ones in place. Lists store the index of the chosen text, not its number.
const DRV_ParamRow kParams[VICI_PARAM_COUNT] = {
    {.name = L"Address", .flags = DPF_RECORDED | DRV_PF_SPARE4 | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT,
     .guit = DPK_LIST, .texts = L"Not used\0" L"0\0" L"1\0" L"2\0" L"3\0" L"4\0" L"5\0" L"6\0" L"7\0" L"8\0" L"9\0",
     .min = 0, .max = 10},
    {.name = L"Total positions", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX, .type = DVT_UINT,
     .value = 10, .min = 2, .max = 98},
    {.name = L"Position step", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_UINT, .guit = DPK_LIST,
     .texts = L"1\0" L"2\0", .value = 1},
    {.name = L"Position", .flags = DPF_PROGRAM | DPF_INITREAD, .type = DVT_UINT, .guit = DPK_READOUT, .style = 1,
     .value = 1},
    {.name = L"Rotation", .flags = DPF_RECORDED | DPF_WRITABLE | DPF_PROGRAM, .type = DVT_BOOL, .guit = DPK_LIST,
     .texts = L"Auto\0" L"Forward\0"},
    {.name = L"Pause during move", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .guit = DPK_LIST,
     .value = 1},
    {.name = L"Enable Online", .flags = DPF_RECORDED | DPF_WRITABLE, .type = DVT_BOOL, .guit = DPK_LIST},
    {.name = L"Pause delay", .quantity = L"time", .unit = L"ms",
     .flags = DPF_RECORDED | DPF_WRITABLE | DPF_HASMIN | DPF_HASMAX | DPF_KEEPCONV, .type = DVT_UINT, .value = 300,
     .min = 150, .max = 10000},
    {.name = L"Collection", .type = DVT_BOOL, .guit = DPK_READOUT},
    {},
    {},
    {},
    {.name = L"Actual position", .flags = DPF_FIFO | DPF_SIGNAL | DPF_SIGNALOFF, .type = DVT_DOUBLE},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {.name = L"t_vial", .type = DVT_UINT},
    {.name = L"t_moving", .type = DVT_BOOL},
    {.name = L"t_model", .type = DVT_UINT},
    {},
};

// The order gives the action numbers that VICI_Action and the panel's buttons use.
const wchar_t* const kActionNames[] = {L"Set start", L"Set collect", L"Set waste", L"Set next", L"Set stop"};
constexpr int kActionCount = 5;

// The fewest and most positions a valve may have: the bounds of "Total positions".
const long long kFewestPositions = static_cast<long long>(kParams[VICI_TOTAL].min);
const long long kMostPositions = static_cast<long long>(kParams[VICI_TOTAL].max);

// These times are in milliseconds, and each goes through DRV_Ms where it is used.
constexpr uint32_t kRetryVersionMs = 300;
constexpr uint32_t kAfterAddressMs = 30;
constexpr uint32_t kDelayedReplyMs = 500;
constexpr uint32_t kSettleMs = 200;
constexpr uint32_t kMoveLimitMs = 15000;
constexpr uint32_t kResendAfterMs = 2800;
constexpr size_t kTextMax = 20;
// "Function is not supported for current model!"
constexpr int kNotSupported = 1200;

// Returns a reference into the live parameters, so assigning to it changes what the panel and the
// other methods see.
uint32_t& Word(DeviceContext* dev, int index) { return dev->params[index].val.u; }
int Total(DeviceContext* dev) { return static_cast<int>(Word(dev, VICI_TOTAL)); }
int Family(DeviceContext* dev) { return static_cast<int>(Word(dev, VICI_T_MODEL)); }
// The list holds "1" and "2", so a stored 1 means a step of two positions and a stored 0 a step of
// one.
bool StepTwo(DeviceContext* dev) { return Word(dev, VICI_STEP) == 1; }

bool HasNoCase(const std::string& text, const char* word) {
    std::string a = text, b = word;
    // The cast matters for garbled bytes above 127: tolower is undefined for a negative char.
    for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return a.find(b) != std::string::npos;
}

// A reply's first line: up to CR or LF.
std::string Line(const char* text) {
    // A null text counts as an empty reply, so the parsers fail on it instead of crashing.
    std::string s = text ? text : "";
    return s.substr(0, s.find_first_of("\r\n"));
}

// The address character of the actuator, 0 when it has none.
char AddressChar(DeviceContext* dev) {
    const uint32_t n = Word(dev, VICI_ADDRESS);
    // Index 0 is "Not used". Index 1 gives character 48, which is '0', and index 10 gives 57,
    // which is '9'.
    return n >= 1 && n <= 10 ? static_cast<char>(n + 47) : 0;
}

// With address index 4 the command "CP\r" goes out as "3CP\r"; without an address it goes out as
// it is.
std::string Framed(DeviceContext* dev, const char* command, bool addressed) {
    const char a = addressed ? AddressChar(dev) : 0;
    return a ? std::string(1, a) + command : std::string(command);
}

// The reply in rxBuf without the address character and the blank after it.
std::string Reply(DeviceContext* dev, bool addressed) {
    const CommLink& l = dev->link;
    std::string reply = Line(l.rxBuf);
    const char a = addressed ? AddressChar(dev) : 0;
    // Both "3CP05" and "3 CP05" become "CP05" for address '3'. A reply that lacks the address is
    // kept whole, not refused.
    if (a && !reply.empty() && reply[0] == a) {
        reply.erase(0, 1);
        if (!reply.empty() && reply[0] == ' ') reply.erase(0, 1);
    }
    return reply;
}

int Send(DeviceContext* dev, const char* command) {
    return DOL_ExchangeWith(dev, Framed(dev, command, true).c_str(), COM_WriteText);
}

// reply is changed only on success. The unaddressed form is for the question that finds out the
// address.
int Query(DeviceContext* dev, const char* command, std::string* reply, bool addressed = true) {
    const int r = DOL_ExchangeWith(dev, Framed(dev, command, addressed).c_str(), COM_QueryText);
    if (r == 0) *reply = Reply(dev, addressed);
    return r;
}

// The pause of the delayed query under way on this thread: the exchange
// takes a plain transaction.
thread_local uint32_t t_pauseMs = 0;

int QueryAfterPause(CommLink* link) { return COM_QueryTextAfter(link, DRV_Sleep, t_pauseMs); }

// Units that think before they answer: the command, a wait, then the line,
// under the same reply rules as any query (a line of the unit's own, or one
// left over from an earlier command, is no answer; once the line has shown
// it talks unasked, a line that comes during the wait with the answer
// behind it is refused).
int DelayedQuery(DeviceContext* dev, const char* command, uint32_t waitMs, std::string* reply) {
    // Has to be set before the exchange starts, since QueryAfterPause reads it on this same
    // thread.
    t_pauseMs = DRV_Ms(waitMs);
    const int r = DOL_ExchangeWith(dev, Framed(dev, command, true).c_str(), QueryAfterPause);
    if (r == 0) *reply = Reply(dev, true);
    return r;
}

// A position or count filling text[from, to) (npos: to the end): digits
// only, whose number must lie within lo..hi. 0 with *out; 2 for a field
// with a sign, a blank or anything else beside its digits, without a digit
// or out of range, which a garbled reply makes (a tab before "-2344" once
// read as position -2344, thirty digits as position 2147483647, "CP1," as
// position 1).
int Whole(const std::string& text, size_t from, size_t to, long long lo, long long hi, int* out) {
    // Turns npos into the end of the text, so the test below also catches a field that starts
    // there and holds nothing.
    to = std::min(to, text.size());
    if (from >= to || !std::isdigit(static_cast<unsigned char>(text[from]))) return DRV_UNEXPECTED;
    long long v = 0;
    // out is written only after the range check, so a caller's default survives a bad field.
    if (DRV_ReadBareDecimal(text.c_str() + from, text.c_str() + to, lo, hi, &v)) return DRV_UNEXPECTED;
    *out = static_cast<int>(v);
    return 0;
}

// The position read: "CP" and its midpoint time.
int ReadPosition(DeviceContext* dev, int* position, int* positions, double* time) {
    std::string reply;
    // The reading is dated halfway through the exchange: sent at 1000 ms and answered at 1040 ms,
    // it counts as taken at 1020 ms. The time is set even when the query fails.
    const double before = CLK_NowMs();
    int r = Query(dev, "CP\r", &reply);
    *time = (before + CLK_NowMs()) / 2;
    if (r) return r;
    // The family goes along because a bare "A", "B" or number is accepted from C5x units alone.
    return VICI_ParsePosition(reply.c_str(), Family(dev), position, positions);
}

// A failed read keeps the last good value and changes just its time and status.
void SetRecord(ParamRecord& rec, uint32_t value, double time, int result) {
    if (result == 0) DRV_PutWord(&rec, value);
    DRV_PutTime(&rec, time);
    DRV_PutStatus(&rec, static_cast<uint32_t>(result));
}

int Pause(DeviceContext* dev, bool pause) {
    // With "Pause during move" off, the station hears neither the pause nor the resume, and this
    // counts as success.
    if (!DRV_Flag(dev, VICI_PAUSE_MOVE)) return 0;
    return pause ? DEV_NotifyPause(dev, CLK_NowMs()) : DEV_NotifyResume(dev, CLK_NowMs());
}

// The move command and its polls until the valve stands on target.
int Travel(DeviceContext* dev, int target, int mode) {
    char command[16];
    // A two-position valve is told "GOA" or "GOB" whatever the mode; its stops have letters, not
    // numbers.
    if (Total(dev) <= 2) {
        std::snprintf(command, sizeof command, "GO%c\r", target == 2 ? 'B' : 'A');
    } else {
        // Mode 1 turns one way with CW, mode 2 the other way with CC, and any other mode sends GO.
        // Target 5 in mode 1 gives "CW05\r".
        const char* verb = mode == 1 ? "CW" : mode == 2 ? "CC" : "GO";
        std::snprintf(command, sizeof command, "%s%02u\r", verb, static_cast<unsigned>(target));
    }
    // The result is not looked at: the polls below decide whether the valve got there, and they
    // also cover a command that was lost.
    Send(dev, command);
    const double sent = DRV_NowMs();
    DRV_Sleep(DRV_Ms(kSettleMs));
    bool resent = false;
    int result = 2;
    for (;;) {
        result = VICI_ReadActual(dev);
        if (result == 0 && static_cast<int>(Word(dev, VICI_POSITION)) == target) break;
        // A clean reading of some other position is not success. If the time limit then ends the
        // loop, the caller gets 2 and not 0.
        if (result == 0) result = 2;
        const double elapsed = DRV_NowMs() - sent;
        // The limit is tested after a reading, so a valve that arrives at the last moment still
        // counts. At least one poll is always made.
        if (elapsed >= DRV_Ms(kMoveLimitMs)) break;
        // A short command can be lost on a busy module: say it once more.
        if (command[0] == 'G' && !resent && elapsed > DRV_Ms(kResendAfterMs)) {
            // Just GO is repeated, and once at most; a CW or CC command is not sent again.
            Send(dev, command);
            resent = true;
        }
        DRV_Sleep(DRV_Ms(kSettleMs));
    }
    return result;
}

}  // namespace

// Gives 0 with the position or 2 for a reply that holds none, leaving both outputs alone on
// failure. "CP05" gives 5, "Position is = 5" gives 5, and "CPB" gives position 2 with a count of
// 2.
int VICI_ParsePosition(const char* text, int family, int* position, int* positions) {
    if (!text) return 2;
    const std::string reply = Line(text);
    // Where the position stands: an 'A' or 'B', or the decimal number; either
    // fills the rest of the line.
    size_t at = std::string::npos;
    if (reply.rfind("Position is", 0) == 0) {
        // The blanks and the "=" in front of it are skipped.
        at = reply.find_first_not_of(" =", 11);
    } else if (reply.rfind("CP", 0) == 0) {
        // May point just past the end when the reply is "CP" alone; the character then reads as 0
        // and the number check refuses it.
        at = 2;
    } else if (family == VICI_FAMILY_C5X && !reply.empty() &&
               (reply[0] == 'A' || reply[0] == 'B' || std::isdigit(static_cast<unsigned char>(reply[0])))) {
        at = 0;
    }
    // Nothing where the position should be is no position either: the words
    // alone once read as position 0.
    if (at == std::string::npos) return 2;
    const char c = at < reply.size() ? reply[at] : 0;
    // The letter has to be the last character. "CPA1" is therefore not taken for A, and it fails
    // as a number too.
    const bool twoWay = (c == 'A' || c == 'B') && at + 1 == reply.size();
    // The 2 stands for 'B'. For any other character Whole puts the number here or the reply is
    // refused.
    int pos = c == 'A' ? 1 : 2;
    // Positions count from 1; none lies past the most a valve may have.
    if (!twoWay && Whole(reply, at, std::string::npos, 1, kMostPositions, &pos)) return 2;
    if (position) *position = pos;
    // A numeric reply leaves the count alone, so the caller has to fill it in beforehand.
    if (twoWay && positions) *positions = 2;
    return 0;
}

// Reads the count from the text in front of "-port,": a multi-position reply with "10-port," gives
// 10. Any other reply that starts with "C5" succeeds with 2.
int VICI_ParseConfiguration(const char* text, int* count) {
    const std::string reply = Line(text);
    int n = 2;
    if (reply.rfind("C5", 0) != 0) return 2;
    // If a reply holds both terms, "two-position" wins and the port number is not looked at.
    if (!HasNoCase(reply, "two-position") && HasNoCase(reply, "multi-position")) {
        const size_t port = reply.find("-port,");
        if (port != std::string::npos && port > 0 && std::isdigit(static_cast<unsigned char>(reply[port - 1]))) {
            size_t from = port - 1;
            // Steps back over one more digit at most, so "8-port," and "10-port," both read in
            // full.
            if (from > 0 && std::isdigit(static_cast<unsigned char>(reply[from - 1]))) --from;
            int v = 2;
            // A port number outside 2 to 12 falls back to 2 and is still a success, unlike in
            // VICI_ParseCount.
            n = Whole(reply, from, port, 2, 12, &v) == 0 ? v : 2;
        }
    }
    if (count) *count = n;
    return 0;
}

// Takes "NP10" and "NP = 10" alike; the digits start at offset 2 or 5. A unit that rejects the
// command itself is taken for a two-position valve, with success.
int VICI_ParseCount(const char* text, int* count) {
    const std::string reply = Line(text);
    const bool spaced = reply.rfind("NP = ", 0) == 0;
    int n = 2;
    // A count without its digits, or one no valve has, is no count: the
    // valve keeps being taken for a two-position one and the read says it
    // failed.
    if (reply.rfind("E2 NP", 0) == 0 || (spaced && HasNoCase(reply, "Bad command")))
        n = 2;
    else if (reply.rfind("NP", 0) != 0 ||
             Whole(reply, spaced ? 5 : 2, std::string::npos, kFewestPositions, kMostPositions, &n))
        return 2;
    if (count) *count = n;
    return 0;
}

// Stores the reading twice, as the position parameter and as the recorded signal. Travel and the
// panel rely on the stored position, so it has to be current when this returns 0.
int VICI_ReadActual(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    int pos = 0;
    double time = 0;
    int r = ReadPosition(dev, &pos, nullptr, &time);
    // A position past the valve's own count is none it has: a garbled reply.
    if (r == 0 && pos > Total(dev)) r = 2;
    ParamRecord& position = dev->params[VICI_POSITION];
    SetRecord(position, static_cast<uint32_t>(pos), time, r);
    ParamRecord& actual = dev->params[VICI_ACTUAL];
    // Has to follow SetRecord: after a failed read, position.val still holds the last good
    // position, and that is what the signal repeats.
    DRV_PutReading(&actual, position.val.u, time);
    DRV_PutStatus(&actual, static_cast<uint32_t>(r));
    // A sample is pushed after a failed read as well, carrying the failing status.
    DEV_PushParamSample(dev, 0, &actual);
    return r;
}

// Asks with RC on C5x units and with NP on the others, so the family has to be known first.
int VICI_ReadPositions(DeviceContext* dev, int* count, double* time) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    int n = 2;
    std::string reply;
    const double before = CLK_NowMs();
    int r = 0;
    if (Family(dev) == VICI_FAMILY_C5X) {
        r = DelayedQuery(dev, "RC\r", kDelayedReplyMs, &reply);
        if (r == 0) r = VICI_ParseConfiguration(reply.c_str(), &n);
    } else {
        r = Query(dev, "NP\r", &reply);
        if (r == 0) r = VICI_ParseCount(reply.c_str(), &n);
    }
    if (r == 0) {
        // A valve that answers A/B has two positions whatever it said.
        int pos = 0;
        double t = 0;
        // The result is not used. A failed or numeric answer leaves n as it was, and an A/B answer
        // sets it to 2.
        ReadPosition(dev, &pos, &n, &t);
    }
    if (time) *time = (before + CLK_NowMs()) / 2;
    // After a failure this is 2, because the parsers leave n alone unless they succeed.
    if (count) *count = n;
    return r;
}

// Returns 1 for a known model and 0 for none. It overwrites the stored address on the way and, for
// a known model, the family and position count, so a caller that needs the configured count has to
// save it, as VICI_Init does.
int VICI_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    std::string reply;
    // Sent without an address, since this is the question that finds it. One failure is forgiven
    // after a short wait.
    int r = Query(dev, "*VR\r", &reply, false);
    if (r) {
        DRV_Sleep(DRV_Ms(kRetryVersionMs));
        r = Query(dev, "*VR\r", &reply, false);
    }
    uint32_t address = 0;
    if (r == 0 && !reply.empty() && !HasNoCase(reply, "Bad command") && !HasNoCase(reply, "Invalid")) {
        // The reverse of AddressChar: '3' is 51, and 51 - 47 = 4, the list index of "3".
        const int n = static_cast<unsigned char>(reply[0]) - 47;
        // Only the ten address characters frame a command; anything else
        // is no address.
        address = n >= 1 && n <= 10 ? static_cast<uint32_t>(n) : 0;
    }
    // Written even when it is 0, so an address from an earlier unit does not frame the commands
    // that follow.
    Word(dev, VICI_ADDRESS) = address;
    DRV_Sleep(DRV_Ms(kAfterAddressMs));
    // Drops late bytes of the address question, which could otherwise be read as the answer to VR.
    COM_Purge(&dev->link);

    if (DelayedQuery(dev, "VR\r", kDelayedReplyMs, &reply)) {
        DRV_ClearIdentity(dev);
        return 0;
    }
    const std::string line = Line(reply.c_str());
    std::string modelText, firmwareText;
    int family;
    if (line.rfind("I-PD-", 0) == 0) {
        family = VICI_FAMILY_IPD;
        const std::string rest = line.substr(5);
        // The search starts at 1 so that a model whose name begins with 'R' is not cut to nothing.
        // "I-PD-AMTX88RD1" gives model "AMTX88" and firmware "RD1".
        const size_t cut = rest.size() > 1 ? rest.find('R', 1) : std::string::npos;
        // With no 'R' to cut at, the model is the rest of the line, held to 20 characters, and the
        // firmware stays empty.
        modelText = cut == std::string::npos ? rest.substr(0, kTextMax) : rest.substr(0, cut);
        if (cut != std::string::npos) firmwareText = rest.substr(cut);
    } else if (line.find("UA_MAIN") != std::string::npos) {
        family = VICI_FAMILY_UAMAIN;
        // Whatever precedes "UA_MAIN" is dropped from the model, so "MUA_MAIN_ST" becomes
        // "UA_MAIN_ST"; the firmware keeps the whole line.
        modelText = line.substr(line.find("UA_MAIN"));
        firmwareText = line;
    } else if (line.find("C5x_ C6x_") != std::string::npos) {
        family = VICI_FAMILY_C5X;
        modelText = "C5x_C6x";
        // 9 is the length of "C5x_ C6x_". When a blank follows it, the next word alone is the
        // firmware.
        firmwareText = line.substr(line.find("C5x_ C6x_") + 9);
        if (!firmwareText.empty() && firmwareText[0] == ' ') {
            firmwareText.erase(0, 1);
            firmwareText = firmwareText.substr(0, firmwareText.find(' '));
        }
    } else {
        DRV_ClearIdentity(dev);
        return 0;
    }
    // Has to be stored before the count is read, since the query and the reading of its answer
    // both depend on the family.
    Word(dev, VICI_T_MODEL) = static_cast<uint32_t>(family);

    if (family == VICI_FAMILY_UAMAIN) {
        Send(dev, "LG0\r");
        std::string ignored;
        Query(dev, "IFM1\r", &ignored);
    } else if (family == VICI_FAMILY_C5X) {
        for (const char* c : {"E-\r", "LF-\r", "IC+\r"}) Send(dev, c);
        // Gives the unit time to answer the three commands, so that the purge can discard those
        // answers before the next query.
        DRV_Sleep(DRV_Ms(kSettleMs));
        COM_Purge(&dev->link);
    }

    int count = 2;
    double time = 0;
    const int read = VICI_ReadPositions(dev, &count, &time);
    ParamRecord& total = dev->params[VICI_TOTAL];
    // Replaces the configured count by what the valve reports, or by 2 if the read failed; the
    // status tells the two apart.
    DRV_PutWord(&total, static_cast<uint32_t>(count));
    DRV_PutTime(&total, time);
    DRV_PutStatus(&total, static_cast<uint32_t>(read));

    std::string serialText = "n/a";
    if (Query(dev, "SN\r", &reply) == 0 && !HasNoCase(reply, "Bad command") && !HasNoCase(reply, "Invalid") &&
        !HasNoCase(reply, "blank")) {
        serialText = Line(reply.c_str());
        // Removes the five characters of "SN = ". A serial that comes without them is kept whole.
        if (serialText.rfind("SN = ", 0) == 0) serialText.erase(0, 5);
    }
    char positions[16];
    std::snprintf(positions, sizeof positions, "NP%d", count);
    // A count that could not be read shows as "n/a", not as the assumed 2.
    const char* const fields[4] = {modelText.c_str(), read == 0 ? positions : "n/a", firmwareText.c_str(),
                                   serialText.c_str()};
    DRV_SetIdentity(dev, fields, model, second, firmware, serial);
    COM_Purge(&dev->link);
    return 1;
}

// Blocks until the valve stands on target or the time limit passes. The target is not checked
// here; VICI_MoveChecked does that.
int VICI_MoveTo(DeviceContext* dev, int target, int mode) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    int r = VICI_ReadActual(dev);
    // One failed reading is tried again. After a second the valve is not moved, since it is
    // unknown where it stands.
    if (r) r = VICI_ReadActual(dev);
    if (r) return r;
    // A valve already in place causes neither a pause nor a command.
    if (static_cast<int>(Word(dev, VICI_POSITION)) == target) return 0;
    // The panel shows "Moving..." while this is set, so both ends of the travel have to pass the
    // line that clears it.
    Word(dev, VICI_T_MOVING) = 1;
    if (DRV_Flag(dev, VICI_PAUSE_MOVE)) {
        Pause(dev, true);
        // The wait comes between the pause and the move, so that the station has stopped taking
        // data before the flow changes.
        DRV_Sleep(DRV_Ms(Word(dev, VICI_PAUSE_DELAY)));
    }
    r = Travel(dev, target, mode);
    // Runs whatever Travel returned; otherwise a failed move would leave the run paused.
    Pause(dev, false);
    Word(dev, VICI_T_MOVING) = 0;
    return r;
}

int VICI_MoveChecked(DeviceContext* dev, int target, int mode) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Refuses with 1 before anything is sent or paused.
    if (target < 1 || target > Total(dev)) return 1;
    return VICI_MoveTo(dev, target, mode);
}

int VICI_FcStart(DeviceContext* dev, uint32_t first) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // A first vial outside the valve's positions is ignored and the stored one stays. The valve
    // still goes to the drain.
    if (first >= 1 && static_cast<int>(first) <= Total(dev)) Word(dev, VICI_T_VIAL) = first;
    Word(dev, VICI_COLLECTION) = 0;
    return VICI_MoveChecked(dev, 1, 0);
}

int VICI_FcCollect(DeviceContext* dev, uint32_t collect) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t wanted = collect ? 1 : 0;
    // Repeating the present state does nothing, so a second "collect" neither moves the valve nor
    // pauses the run.
    if (wanted == Word(dev, VICI_COLLECTION)) return 0;
    int r;
    if (wanted) {
        r = VICI_MoveChecked(dev, static_cast<int>(Word(dev, VICI_T_VIAL)), 0);
    } else if (StepTwo(dev)) {
        // With a step of two, the position after each vial is waste: from vial 4 the valve turns
        // on to 5. From 10 of 10 the next would be 11, so it goes to the drain at 1.
        const int next = static_cast<int>(Word(dev, VICI_POSITION)) + 1;
        r = next > Total(dev) ? VICI_MoveChecked(dev, 1, 0) : VICI_MoveChecked(dev, next, 1);
    } else {
        r = VICI_MoveChecked(dev, 1, 0);
    }
    if (r) return r;
    // Set only after the move succeeded, so a failed switch can be asked for again and is not
    // taken for done.
    Word(dev, VICI_COLLECTION) = wanted;
    return 0;
}

int VICI_FcNext(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    const uint32_t vial = Word(dev, VICI_T_VIAL);
    // From vial 2 a step of two gives 4 and a step of one gives 3.
    const uint32_t next = vial + (StepTwo(dev) ? 2 : 1);
    // After the last vial this returns 1 and leaves both the vial and the valve as they are.
    if (static_cast<int>(next) > Total(dev)) return 1;
    int r = 0;
    // While collecting, the valve turns straight to the next vial. In waste with a step of two it
    // goes to the waste position in between, from vial 2 to 3; with a step of one it need not
    // move.
    if (Word(dev, VICI_COLLECTION)) r = VICI_MoveChecked(dev, static_cast<int>(next), 1);
    else if (StepTwo(dev)) r = VICI_MoveChecked(dev, static_cast<int>(vial) + 1, 0);
    // The vial advances whatever the move returned, and the next collect goes to the new one.
    Word(dev, VICI_T_VIAL) = next;
    return r;
}

int VICI_FcStop(DeviceContext* dev) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // Back to the first position after the drain, so a new collection starts from the beginning.
    Word(dev, VICI_T_VIAL) = 2;
    Word(dev, VICI_COLLECTION) = 0;
    // The rotation word doubles as the move mode: 0 (Auto) sends GO and 1 (Forward) sends CW.
    const int mode = Word(dev, VICI_POSITION) < 2 ? 0 : static_cast<int>(Word(dev, VICI_ROTATION));
    return VICI_MoveChecked(dev, 1, mode);
}

namespace {

int VICI_Open(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    dev->link.dynBuffers = 0;
    return COM_Open(&dev->link);
}

int VICI_Close(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    COM_Close(&dev->link);
    return 0;
}

int VICI_Search(DeviceContext* dev, ItemList* list) {
    return DLA_FindModules(dev, list, L"*VICI*|*NVCM*|NVV7*", 0, "WEXAR7");
}

// Returns 1 when the position was fine and 0 when it had to be changed. With 10 positions, 0
// becomes 1 and 12 becomes 10.
int VICI_Validate(DeviceContext* dev, int) {
    if (!DRV_HasParams(dev)) return 1;
    uint32_t& pos = Word(dev, VICI_POSITION);
    const uint32_t total = Word(dev, VICI_TOTAL);
    const uint32_t kept = pos;
    if (pos == 0) pos = 1;
    if (pos > total) pos = total;
    return pos == kept ? 1 : 0;
}

int VICI_Read(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev)) return 1;
    switch (index & 0xFFFF) {
        case VICI_TOTAL: {
            int count = 2;
            double time = 0;
            const int r = VICI_ReadPositions(dev, &count, &time);
            ParamRecord& rec = dev->params[VICI_TOTAL];
            // Stored on failure too: the count is then 2 and the status beside it says that the
            // read failed.
            DRV_PutWord(&rec, static_cast<uint32_t>(count));
            DRV_PutTime(&rec, time);
            DRV_PutStatus(&rec, static_cast<uint32_t>(r));
            return r;
        }
        case VICI_POSITION: return VICI_ReadActual(dev);
        default: return 1;
    }
}

int VICI_Write(DeviceContext* dev, int index, const ParamValue* value) {
    if (!DRV_HasParams(dev) || !value) return 1;
    switch (index & 0xFFFF) {
        case VICI_POSITION:
            // Writing the position is a full move, so the call returns after the valve has arrived
            // or the wait has run out.
            return VICI_MoveChecked(dev, static_cast<int>(value->u), static_cast<int>(Word(dev, VICI_ROTATION)));
        case VICI_ROTATION: {
            const char letter = value->u ? 'F' : 'A';
            const char command[] = {'S', 'M', letter, '\r', 0};
            std::string reply;
            const int r = Query(dev, command, &reply);
            if (r) return r;
            // The unit has to repeat the setting: after "SMF" the answer must start with "SM = F".
            // Any other answer gives 2.
            return reply.size() > 5 && reply.rfind("SM = ", 0) == 0 && reply[5] == letter ? 0 : 2;
        }
        default: return 1;
    }
}

int VICI_Event(DeviceContext* dev, int code, int) {
    if (!DRV_HasParams(dev)) return 0;
    // DEVE_QUERY is masked off, so asking about the event and the event itself get the same
    // answer.
    return (code & ~DEVE_QUERY) == DEVE_STOPPAUSE && DRV_Flag(dev, VICI_PAUSE_MOVE) ? 1 : 0;
}

int VICI_GetSignal(DeviceContext* dev, int, uint32_t signal, double* value, double* time, DataQueue** queue) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The valve has a single signal, number 0.
    if ((signal & 0xFFFF) != 0) return ERROR_INVALID_PARAMETER;
    const ParamRecord& rec = dev->params[VICI_ACTUAL];
    if (value) *value = rec.val.d;
    if (time) *time = rec.time;
    if (queue) *queue = rec.queue;
    return static_cast<int>(rec.status);
}

int VICI_FcInfo(DeviceContext* dev, FractionCollectorInfo* out) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    if (!out) return 0;
    // Copied over the start of the struct, so its first four 32-bit fields have to keep this
    // order. The third word is the real step, 1 or 2, not the list index.
    const uint32_t words[4] = {2, Word(dev, VICI_TOTAL), StepTwo(dev) ? 2u : 1u, 1};
    std::memcpy(static_cast<void*>(out), words, sizeof words);
    return 0;
}

int VICI_Action(DeviceContext* dev, int index) {
    if (!DRV_HasParams(dev) || !dev->actionCount || !dev->actions) return 0;
    switch (index & 0xFFFF) {
        // The start action takes vial 2, the first position after the drain.
        case 0: return VICI_FcStart(dev, 2);
        case 1: return VICI_FcCollect(dev, 1);
        case 2: return VICI_FcCollect(dev, 0);
        case 3: return VICI_FcNext(dev);
        case 4: return VICI_FcStop(dev);
        default: return 0;
    }
}

int VICI_Init(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    DEV_SetProgress(0, DRV_Text(L"Identify device"), progress);
    // Saved because VICI_Identify overwrites it with the count of the connected valve.
    const uint32_t configured = Word(dev, VICI_TOTAL);
    const int found = VICI_Identify(dev, nullptr, nullptr, nullptr, nullptr);
    if (found != 1 || Word(dev, VICI_TOTAL) != configured) {
        // The user's setting is put back on either failure. Configured for 10 with a valve that
        // reports 6, the setting stays 10 and the result is ERROR_INVALID_PARAMETER.
        Word(dev, VICI_TOTAL) = configured;
        return found != 1 ? ERROR_FILE_INVALID : ERROR_INVALID_PARAMETER;
    }
    DEV_SetProgress(50, DRV_Text(L"Setting parameters"), progress);
    // Sends the valve to the drain and resets the vial, so each run starts from the same state.
    const int r = VICI_FcStop(dev);
    if (r == 0) DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return r;
}

int VICI_Deinit(DeviceContext* dev, DeviceProgress* progress) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The result is ignored: closing down reports success even if the valve does not reach the
    // drain.
    VICI_FcStop(dev);
    DEV_SetProgress(100, DRV_Text(L"Done"), progress);
    return 0;
}

}  // namespace

int VICI_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kViciInfo); }
int NVV7000_Info(DeviceContext*, DeviceInfo* out) { return DRV_FillInfo(out, kNvvInfo); }

int VICI_LearnStops(DeviceContext* dev, HWND page) {
    if (!DRV_HasParams(dev)) return ERROR_INVALID_HANDLE;
    // The function opens and closes the link itself, so a link already open is refused; closing it
    // here would take it from its user.
    if (COM_IsOpen(&dev->link)) return ERROR_INVALID_HANDLE_STATE;
    // The setup dialog takes over its first page (the link settings) first,
    // so the stops are learnt on the line the user has just chosen.
    constexpr UINT kStoreFirstPage = WM_USER + 115;
    // SendMessageW returns after the dialog has handled the message, so the settings are in place
    // before the line is opened.
    if (page) SendMessageW(GetParent(page), kStoreFirstPage, 0, 0);
    int r = dev->ops.OpOpen ? dev->ops.OpOpen(dev) : ERROR_INVALID_HANDLE;
    if (r) return r;
    // Needed for more than recognition: it also reads the count that the next test relies on.
    if (VICI_Identify(dev, nullptr, nullptr, nullptr, nullptr) != 1) r = 2;
    else if (Total(dev) != 2) r = kNotSupported;
    else {
        r = Send(dev, "LRN\r");
        // Leaves the unit some time after the command before the line is closed.
        DRV_Sleep(DRV_Ms(kSettleMs));
    }
    // Reached after every successful open, whether or not the learning worked.
    if (dev->ops.OpClose) dev->ops.OpClose(dev);
    return r;
}

int VICI_InitContext(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    DRV_ApplyLink(dev, kLink);
    for (uint32_t rate : {19200u, 38400u}) dev->link.allowed[0] |= COM_BaudToMask(rate);
    DRV_SetDevice(dev, DEVT_VALVE, 0x0000FF, 100, 100, 500);
    dev->selfTimed = 1;
    // The parameters have to exist before the device is used, since nearly every operation above
    // gives up without them.
    if (DRV_BuildParams(dev, kParams, VICI_PARAM_COUNT)) return ERROR_OUTOFMEMORY;
    if (DRV_BuildActions(dev, kActionNames, kActionCount)) return ERROR_OUTOFMEMORY;
    DeviceOps& ops = dev->ops;
    ops.OpInfo = VICI_Info;
    ops.OpSearch = VICI_Search;
    ops.OpOpen = VICI_Open;
    ops.OpClose = VICI_Close;
    ops.OpIdentify = VICI_Identify;
    ops.OpValidate = VICI_Validate;
    ops.OpInit = VICI_Init;
    ops.OpDeinit = VICI_Deinit;
    ops.OpAction = VICI_Action;
    ops.OpRead = VICI_Read;
    ops.OpWrite = VICI_Write;
    ops.OpEvent = VICI_Event;
    ops.OpGetSignal = VICI_GetSignal;
    ops.OpFcInfo = VICI_FcInfo;
    ops.OpFcStart = VICI_FcStart;
    ops.OpFcCollect = VICI_FcCollect;
    ops.OpFcNext = VICI_FcNext;
    ops.OpFcStop = VICI_FcStop;
#if VELTAR_DRIVER_PAGES
    ops.OpParamPage = VICI_ParamPageProc;
    ops.OpPanel = VICI_PanelProc;
#endif
    return 0;
}

int VICI_Create(DeviceContext* dev, int) { return VICI_InitContext(dev); }

int NVV7000_Create(DeviceContext* dev, int) {
    const int r = VICI_InitContext(dev);
    // Everything but the description is shared with the VICI driver, so this entry alone is
    // replaced, after VICI_InitContext has filled the table.
    if (r == 0) dev->ops.OpInfo = NVV7000_Info;
    return r;
}
