// The "#" line of the family's preparative and column-wash pumps: "#", a
// two-letter mnemonic, "r" (read) or "w" (write), a fixed-width argument and
// a line feed. Every reply repeats the command's three letters before its
// data ("FLr0500", "MRwT"); the three letters and "ERR" are a refusal.
//
// Results as on the "$" line: 0 success, 1 refused, 2 a reply that does not
// belong to the command, link errors passed through, ERROR_INVALID_HANDLE (6)
// for a missing context or table.
#pragma once

#include <cstdint>

struct DeviceContext;
struct DeviceProgress;

// How the data of a "#" reply read.
enum HashKind {
    HASHK_DECIMAL = 0,  // atoi's reading times the step
    HASHK_HEX = 1,      // hexadecimal digits
    HASHK_STATE = 2,    // the whole reply is the letters and "T" (1) or "F" (0)
};

// The reply against the three letters of `command` ("#FLr\n" gives "FLr"):
// 1 the letters and "ERR" (tested first, so a value is never read from a
// refusal), 0 the letters (*data, when given, points behind them), 2
// anything else. A command without three letters after "#" matches nothing.
int HSH_Classify(const char* reply, const char* command, const char** data);
// The value of a reply by kind, after the classification: 0 with *number set.
int HSH_Parse(const char* reply, const char* command, HashKind kind, double step, double* number);
// The exchange (DOL_Exchange, the link's terminator is the LF), then the
// classification of the reply.
int HSH_Command(DeviceContext* dev, const char* command);
// The timed query of record index (the midpoint stamp, value and status as
// on the "$" line) with the reply read by kind.
int HSH_TimedQuery(DeviceContext* dev, int index, const char* command, HashKind kind, double step, int mode,
                       double* value, double* time);
// A write whose echo is the value taken: the exchange, the classification,
// then the echo read by kind into record index; the record is untouched
// unless the result is 0.
int HSH_Set(DeviceContext* dev, int index, const char* command, HashKind kind, double step);

// ---- The pumps on this line --------------------------------------------------------------
// The motor on ("#MRwT\n") or off ("#MRwF\n"); the echo sets record pump.
int HSH_SetPump(DeviceContext* dev, int pump, uint32_t on);
// The motor state ("#MRr\n") into record pump.
int HSH_QueryPump(DeviceContext* dev, int pump);
// The station's pause (resume 0: keep the pump state in record keep and
// switch the motor off) and resume (1: switch it on when it ran before; 0
// and nothing sent otherwise); any other value 0; 6 without a table.
int HSH_Pause(DeviceContext* dev, int pump, int keep, uint32_t resume);
// The identification: "#DNr\n" (it must answer), "#DNr\n" again, whose
// reply must begin with `expect` (or equal it when whole); its data are the
// model field. Then "#HWr\n", "#SWr\n" and "#SNr\n" give the other fields
// ("n/a" when they fail). The list goes into DeviceContext.id and the given
// outputs. 1 known, 0 not (id emptied); 6 for a null context.
int HSH_Identify(DeviceContext* dev, const char* expect, bool whole, wchar_t* model, wchar_t* second,
                     wchar_t* firmware, wchar_t* serial);
// The pumps' serial link: 19200 8N1, no handshake, LF, 300 ms, no retries,
// queues 1024 and 512, nothing but the port selectable.
void HSH_SetLink(DeviceContext* dev, bool setLogStyle);
