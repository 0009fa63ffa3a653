// The "$" line protocol shared by the drivers of this folder: the command
// exchange, the reply classification, the number replies, the timed query,
// the identification list, and the start-up and stop sequences of the
// lamp-based detectors. Each driver keeps its own command strings in a table
// of its own file and hands them in here.
//
// Results are Windows error numbers: 0 success, DRV_REFUSED (1) refused
// ("$N", "$RNG") or no such parameter, DRV_UNEXPECTED (2) an unexpected reply, ERROR_INVALID_HANDLE (6) a
// missing context or table, ERROR_FILE_INVALID (1006) identification failed,
// and any link error passed through (ERROR_TIMEOUT, 1460).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "drivers/common/drv_describe.h"

struct DeviceContext;
struct DeviceProgress;
struct ParamRecord;

// How a query's reply is read (DOL_ParseReply).
enum DollarKind {
    DOLK_MEASURED = 0,  // a decimal number; "$RNG" is refused too
    DOLK_NUMBER = 1,    // index, counter, state: a decimal number
    DOLK_HEX = 2,       // error code: hexadecimal digits
    DOLK_SWITCH = 3,    // "$ON" 1, "$OFF" 0
    DOLK_CONTROL = 4,   // "$R232" 1, "$KEYB" 0
};

// The result of a query of one record: its command, how its reply reads and
// the scale of a decimal reply.
struct DollarQuery {
    int index;  // the parameter record filled
    const char* command;
    DollarKind kind;
    double scale;
    // A second refusal some instruments give beside "$N" ("$IGN", "$H");
    // null: none.
    const char* refusal = nullptr;
};

struct CommLink;

// ---- Lines -----------------------------------------------------------------------
// The command into CommLink.txText (cut to 512 bytes), then COM_TransactRetry.
// 6 for a null context.
int DOL_Exchange(DeviceContext* dev, const char* command);
// The same with one attempt whatever the link's repetitions (COM_Transact),
// for the units whose protocol asks each thing once.
int DOL_ExchangeOnce(DeviceContext* dev, const char* command);
// The same through a transaction of the caller's choice (COM_Query for a
// link the driver opened itself).
int DOL_ExchangeWith(DeviceContext* dev, const char* command, int (*transact)(CommLink*));
// The command with a printf argument, formatted the C library's way.
int DOL_ExchangeF(DeviceContext* dev, const char* format, unsigned value);
// "$Y" 0, "$N" 1, anything else 2 (over the whole text).
// refusal: a second text that gives 1 like "$N" (null: none).
int DOL_Classify(const char* reply, const char* refusal = nullptr);
// The exchange, then the classification of its reply.
int DOL_Command(DeviceContext* dev, const char* command, const char* refusal = nullptr);
int DOL_CommandF(DeviceContext* dev, const char* format, unsigned value, const char* refusal = nullptr);

// ---- Replies -----------------------------------------------------------------------
// The number a reply stands for by kind: 0 with *number set, 1 "$N" (and
// "$RNG" for measured values), 2 anything else. A number is the whole text
// after "$" (DOL_ReadInteger; "$" alone reads 0), an error code all
// hexadecimal digits after it: a reply cut or garbled behind its first
// digits is no number. scale multiplies decimal replies; refusal, when
// given, is refused like "$N". Never reads past the text's NUL.
int DOL_ParseReply(const char* reply, DollarKind kind, double scale, double* number,
                   const char* refusal = nullptr);
// The decimal integer that fills the field [text, end) (null end: up to its
// NUL): an optional sign, then digits up to the field's end, within a
// 32-bit int; nothing in front of it, not even a blank, since the
// instruments pad their numbers with zeros. 0 with *value, or
// DRV_UNEXPECTED (2) with *value untouched.
int DOL_ReadInteger(const char* text, const char* end, int32_t* value);
// The decimal integer at text the C library's atoi way (blanks, a sign,
// digits up to the first other character, none read 0), kept within a
// 32-bit int however long the digits run.
long long DOL_ReadDecimal(const char* text);
// ---- Timed query -------------------------------------------------------------------
// Mode 1 asks the instrument: the record's time becomes the midpoint of the
// exchange; a failed exchange keeps value and status and is the result;
// otherwise the parse result goes into the status (and the value when 0).
// Any other mode only reports (result 0). value and time (either may be
// null) receive the record's stored value and time. 6 for a null context or
// a record outside the table.
int DOL_TimedQuery(DeviceContext* dev, const DollarQuery& query, int mode, double* value, double* time);
// The same with a driver's own reading of the reply: parse returns the
// result and sets *number when it is 0 (it may touch other records).
typedef int (*DollarParser)(DeviceContext* dev, const char* reply, double* number);
int DOL_TimedQueryParsed(DeviceContext* dev, int index, const char* command, DollarParser parse, int mode,
                         double* value, double* time);
// The same with a reading that carries its own data (another family's
// register, say).
int DOL_TimedQueryWith(DeviceContext* dev, int index, const char* command,
                       const std::function<int(const char* reply, double* number)>& parse, int mode, double* value,
                       double* time);
// The query of a table whose record is index; null when none.
const DollarQuery* DOL_FindQuery(const DollarQuery* table, size_t count, int index);

// ---- Identification ------------------------------------------------------------------
// The identification query asked twice: the first reply may be what the
// line still held, the second is read (whatever its result). False, with
// DeviceContext.id emptied, when the first exchange fails.
bool DOL_AskTwice(DeviceContext* dev, const char* query);
// Builds the double-NUL list (model, second, firmware, serial) from a reply
// holding `prefix`, into list of `size` characters (cut to fit, always
// double-NUL terminated). 1, or 0 (list emptied) when the prefix is absent.
int DOL_BuildIdList(const char* reply, const char* prefix, const wchar_t* fixedModel, wchar_t* list, size_t size);
// The identification exchange: the query twice, the second reply parsed into
// DeviceContext.id; each given output gets a copy of its field. 1 known, 0
// not (id emptied); 6 for a null context.
int DOL_Identify(DeviceContext* dev, const char* query, const char* prefix, const wchar_t* fixedModel,
                 wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
// ---- Waits -----------------------------------------------------------------------------
// A wait of a start-up or stop sequence for a state of the instrument (the
// lamp on, the pump running, the ready state): look asks the instrument and
// answers DOL_WAIT_MORE while the state has not come; any other answer ends
// the wait and is its result. It looks at once, then every DOL_POLL_MS until
// limitMs have passed or the user cancels (result 0 then), reporting
// base + span x elapsed / limitMs with text (English; null: the percentage
// only). Both durations are rules on the kit's clock.
#define DOL_WAIT_MORE (-0x7FFF)
struct DollarWait {
    double limitMs;
    int base, span;
    const wchar_t* text;
};
int DOL_Poll(DeviceProgress* progress, const DollarWait& wait, const std::function<int()>& look);

// ---- The detector skeleton --------------------------------------------------------------
// What the start-up and stop sequences of a lamp detector need to know about
// its driver: the commands and the records they touch.
struct DollarDetector {
    const char* identQuery;
    const char* identPrefix;
    const wchar_t* model;
    DollarQuery control;  // "$R232"/"$KEYB"
    DollarQuery lamp;     // "$ON"/"$OFF"
    const char* remote;
    const char* local;
    const char* lampOn;
    const char* lampOff;
    const char* absMode;
    const char* autozero;
    // Start-up and stop keys.
    int iRemote, iLamp, iMabs, iAzero, iAzdelay, dLamp, dLocal;
    // A second refusal of the commands (see DOL_Classify); null: none.
    const char* refusal;
};

// The start-up sequence (OpInit) and the stop sequence (OpDeinit).
// Its steps, for drivers whose sequences run otherwise:
// the control query, then the remote command up to DOL_REMOTE_TRIES times
// while the keypad has control; 0 or the last result.
int DOL_TakeRemote(DeviceContext* dev, const DollarDetector& det);
// Polls the lamp (DOL_Poll) until it reads on, reporting "Wait for lamp";
// 1 when a lamp query failed (the wait ended there), else 0.
int DOL_WaitLamp(DeviceContext* dev, DeviceProgress* progress, const DollarQuery& lampQuery, double limitMs,
                 int base, int span);
// The wait of "i_azdelay" (record delayIndex) seconds before an autozero, in
// DOL_POLL_MS steps; a cancel ends it at once; reports base + span x
// elapsed / delay "Autozero".
void DOL_AutozeroDelay(DeviceContext* dev, DeviceProgress* progress, int delayIndex, int base, int span);
int DOL_DetectorInit(DeviceContext* dev, DeviceProgress* progress, const DollarDetector& det);
int DOL_DetectorDeinit(DeviceContext* dev, DeviceProgress* progress, const DollarDetector& det);
// The lamp wait's limit and pace (ms, rule durations under the kit's time
// scale); tests read them.
#define DOL_LAMP_WAIT_MS 10000
#define DOL_POLL_MS 250
// The number of "$SOS" attempts at start-up.
#define DOL_REMOTE_TRIES 3

// ---- Create helpers -------------------------------------------------------------------------
// The maker the family's information records name.
#define DOL_MAKER L"Tavo"
struct DeviceInfo;
// The description of a driver of another folder that has not moved to
// DRV_FillInfo yet (the "$" drivers use DRV_FillInfo): the family's maker,
// name and url empty. 1, or 0 for a null record. Goes when the last caller
// moves.
int DOL_FillInfo(DeviceInfo* out, const wchar_t* id, const wchar_t* version, const wchar_t* title,
                 const wchar_t* description, uint32_t typeMask, uint32_t flags);
// The seven start-up and stop keys ("i_remote", "i_lamp", "i_mabs",
// "i_azero", "i_azdelay", "d_lamp", "d_local") with the family's defaults,
// in that order.
#define DOL_START_STOP_KEYS 7
extern const DRV_ParamRow kDollarStartStopRows[DOL_START_STOP_KEYS];

// ---- For fuzz targets ---------------------------------------------------------------------
// A stand-in for the instrument: every exchange of this line (DOL_Exchange,
// DOL_ExchangeOnce and what is built on them, the "#" line too, and the
// polled query of a streaming "#" link through DOL_StandInQuery) leaves the
// command in txText and calls answer, which writes the reply into rxText and
// gives the exchange's result; the drivers' own reading of replies runs as
// with a link. Null puts the link back. Process-wide.
typedef int (*DollarAnswer)(CommLink* link);
void DOL_SetAnswer(DollarAnswer answer);
// A link-level query answered by the stand-in, when one is set: the command
// in txBuf goes to txText, the answer's reply from rxText into rxBuf (cut to
// rxSize). False, with nothing done, when no stand-in is set.
bool DOL_StandInQuery(CommLink* link, int* result);

// The operations of one of the family's pumps; a pump has no autozero. Its
// pages it sets itself.
struct DollarPumpOps {
    DRV_CoreOps core;
    DevCallDataFn criticalStop, pause;
    DevGetSignalFn signal;
};
void DOL_SetPumpOps(DeviceContext* dev, const DollarPumpOps& own);
