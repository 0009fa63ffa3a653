// The "#" line of the maker's own instruments: "#", a two-letter mnemonic,
// "r" (read), "w" (write) or "s" (streamed), a fixed-width argument and a
// line feed. Every reply repeats the command's three letters before its
// data ("FLr0500", "MRwT"); the three letters and "ERR" are a refusal, and
// "???" (a command the unit does not know) is simply a wrong echo.
//
// Results: 0 success, 1 refused, 2 a reply that does not belong to the
// command, link errors passed through (ERROR_TIMEOUT 1460 after the
// retries), ERROR_INVALID_HANDLE (6) for a missing context or table.
//
// A device exchanges all its lines one way (HashVia): through the port
// transaction of the framework's serial open (retried, logged "wri") or
// through the link-level query of a link the driver opened itself (serial
// or TCP, one attempt, logged "wr").
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct DeviceContext;
struct DeviceProgress;

// How the data of a "#" reply read.
enum HashKind {
    HASHK_DECIMAL = 0,  // the data a 32-bit decimal (DOL_ReadInteger) times the step; else 2
    HASHK_HEX = 1,      // the data hexadecimal digits and nothing else; else 2
    HASHK_STATE = 2,    // the whole reply is the letters and "T" (1) or "F" (0)
};

// How a device's lines are exchanged.
enum HashVia {
    HSHV_TRANSACT = 0,  // COM_TransactRetry
    HSHV_QUERY = 1,     // COM_Query
};

// The longest command line (the link's command text).
#define HSH_COMMAND_MAX 512

// ---- Replies -------------------------------------------------------------------------------
// The reply against the three letters of `command` ("#FLr\n" gives "FLr"):
// 1 the letters and "ERR" (tested first, so a value is never read from a
// refusal), 0 the letters (*data, when given, points behind them), 2
// anything else. A command without three letters after "#" matches nothing.
int HSH_Classify(const char* reply, const char* command, const char** data);
// A command whose replies are fixed texts, compared as whole lines: 1 the
// letters and "ERR" (more may follow), 0 when the reply equals one of the
// `count` texts (*which, when given, its index), 2 anything else.
int HSH_ClassifyFixed(const char* reply, const char* command, const char* const* texts, int count, int* which);
// The value of a reply by kind, after the classification: 0 with *number set.
int HSH_Parse(const char* reply, const char* command, HashKind kind, double step, double* number);
// The hexadecimal digit at `position` of a reply (0 is the first letter of
// the echo), or -1 when the reply ends before it or holds no digit there.
int HSH_HexDigit(const char* reply, int position);

// ---- Commands --------------------------------------------------------------------------------
// "#" + the three letters + LF into out (at least 6 bytes).
void HSH_FormatCode(char* out, size_t size, const char* code);
// A scaled decimal argument: "#" + code + value x factor rounded and
// zero-padded to 4 digits for factor 100, 3 for any other factor, + LF.
void HSH_FormatScaled(char* out, size_t size, const char* code, double value, int factor);

// ---- Exchanges -------------------------------------------------------------------------------
// The command into CommLink.txText (cut to 512 bytes), then the exchange;
// the reply, without its LF, is in CommLink.rxText. 6 for a null context.
int HSH_Exchange(DeviceContext* dev, const char* command, HashVia via = HSHV_TRANSACT);
// The exchange, then the classification of its reply.
int HSH_Command(DeviceContext* dev, const char* command, HashVia via = HSHV_TRANSACT);
// The exchange of a command whose one good reply is `whole` as a whole line
// ("PNwT"); null accepts the echo followed by anything.
int HSH_CommandExpect(DeviceContext* dev, const char* command, const char* whole, HashVia via = HSHV_TRANSACT);

// ---- Reads into records ------------------------------------------------------------------------
// A read whose reply fills `count` records (the first is the read's own):
// parse gets the reply and answers its result, with values[0..count) set
// when it is 0.
struct HashRead {
    const char* command;  // the whole line, LF included
    const int* records;
    int count;
    std::function<int(const char* reply, double* values)> parse;
};
#define HSH_READ_MAX 8
// Mode 1 asks the instrument: every record's time becomes the midpoint of
// the exchange whatever its outcome; a failed exchange keeps values and
// statuses and is the result; otherwise the parse result is every record's
// status (and the values are stored when it is 0). Any other mode only
// reports (0). value and time (either may be null) receive the first
// record's stored value and time. 6 for a null context, a missing table, a
// record outside it or more than HSH_READ_MAX records.
int HSH_ReadRecords(DeviceContext* dev, const HashRead& read, int mode, double* value, double* time,
                    HashVia via = HSHV_TRANSACT);
// The timed query of record index with the reply read by kind.
int HSH_TimedQuery(DeviceContext* dev, int index, const char* command, HashKind kind, double step, int mode,
                   double* value, double* time, HashVia via = HSHV_TRANSACT);

// ---- Writes --------------------------------------------------------------------------------------
// A write whose echo is the value taken: the exchange, the classification,
// then the echo read by kind into record index; the record is untouched
// unless the result is 0.
int HSH_Set(DeviceContext* dev, int index, const char* command, HashKind kind, double step,
            HashVia via = HSHV_TRANSACT);
// The same with the record's status set to 0 and its time to the midpoint
// of the exchange when the echo is taken (the instrument drivers' writes of
// values, whose echo is what the device now holds).
int HSH_Write(DeviceContext* dev, int index, const char* command, HashKind kind, double step,
              HashVia via = HSHV_TRANSACT);

// ---- The pumps on this line --------------------------------------------------------------
// The motor on ("#MRwT\n") or off ("#MRwF\n"); the echo sets record pump.
int HSH_SetPump(DeviceContext* dev, int pump, uint32_t on);
// The motor state ("#MRr\n") into record pump.
int HSH_QueryPump(DeviceContext* dev, int pump);
// The station's pause (resume 0: keep the pump state in record keep and
// switch the motor off) and resume (1: switch it on when it ran before; 0
// and nothing sent otherwise); any other value 0; 6 without a table.
int HSH_Pause(DeviceContext* dev, int pump, int keep, uint32_t resume);

// ---- Identification ------------------------------------------------------------------------
// The type query sent twice ("#DNr", "#DTr", "#IDr"): false, with
// DeviceContext.id emptied, when the first exchange fails; otherwise the
// second exchange's reply is in CommLink.rxText, whatever its result.
bool HSH_AskTwice(DeviceContext* dev, const char* query, HashVia via = HSHV_TRANSACT);
// The named form: item 1 := modelText, then "#HWr\n", "#SWr\n" and
// "#SNr\n" give items 2..4 (the text after the echo, "n/a" when the
// exchange fails or the echo is wrong). The list goes into DeviceContext.id
// (cut to fit) and the given outputs. 1; 6 for a null context.
int HSH_IdentifyNamed(DeviceContext* dev, const char* modelText, wchar_t* model, wchar_t* second,
                      wchar_t* firmware, wchar_t* serial, HashVia via = HSHV_TRANSACT);
// The "IDr" form's fields from the data behind the echo: the model up to the
// first '-' (fixedModel when there is none), "n/a", the text after the first
// "FW" up to the next '-' or the end, the text after the first "SN" to the
// end ("n/a" for a missing "FW" or "SN").
void HSH_SplitIdForm(const char* data, const char* fixedModel, std::string fields[4]);
// The "IDr" form of `reply` (the echo included) into DeviceContext.id and
// the given outputs. 1; 6 for a null context.
int HSH_IdentifyIdForm(DeviceContext* dev, const char* reply, const char* fixedModel, wchar_t* model,
                       wchar_t* second, wchar_t* firmware, wchar_t* serial);
// The whole named identification: the query twice, then the second reply
// must begin with `expect` (or equal it when whole); its text behind the
// three letters is the model. 1 known, 0 not (id emptied); 6 for a null
// context.
int HSH_IdentifyBy(DeviceContext* dev, const char* query, const char* expect, bool whole, wchar_t* model,
                   wchar_t* second, wchar_t* firmware, wchar_t* serial, HashVia via = HSHV_TRANSACT);
// HSH_IdentifyBy with "#DNr\n" (the pumps sold with the "$" family).
int HSH_Identify(DeviceContext* dev, const char* expect, bool whole, wchar_t* model, wchar_t* second,
                 wchar_t* firmware, wchar_t* serial);

// ---- Links --------------------------------------------------------------------------------------
// The pumps' serial link: 19200 8N1, no handshake, LF, 300 ms, no retries,
// queues 1024 and 512, nothing but the port selectable.
void HSH_SetLink(DeviceContext* dev, bool setLogStyle);
