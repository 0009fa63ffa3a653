// The RS-485 module bus the column oven sits on, reached through six calls.
// Its own kernel driver and client library are not available here, and its
// 9-bit characters cannot be made through a serial port, so the calls go to
// a backend: a table of six functions. Two exist:
//   - "missing" (the default): no connection can ever be opened, which is
//     what a station without the bus's kernel driver sees;
//   - "sim" (VELTAR_ULAN=sim): a bus inside the program with scripted modules
//     at given addresses, LCT5100 ovens at 3 and 17 to begin with.
// A test installs either, or a table of its own, with ULN_SetBackend.
//
// Results follow the client library's rule: a negative number is a failure,
// anything else success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The identification query's service and flags, and the services a
// connection is opened for (0 as reply service: the library's own, 17).
#define ULN_SERVICE_OPEN 16
#define ULN_SERVICE_REPLY 17
#define ULN_SERVICE_IDENTIFY 240
#define ULN_IDENTIFY_FLAGS 0x22
// Where the native bus would be opened; the program passes it through.
#define ULN_DEVICE_NAME "/dev/ulan"

// An open connection: the backend's own object, kept with the backend that
// made it so it is closed by the same one.
struct ULN_Connection;

struct ULN_Backend {
    const char* name;
    // A connection to the module at address, or null.
    void* (*open)(const char* device, int address, int service, int replyService, int timeout);
    void (*close)(void* conn);
    // The reply's length (the first replySize bytes go into reply), or < 0.
    int (*identify)(void* conn, int address, int service, int flags, const void* data, int dataSize, void* reply,
                    int replySize);
    // 0 and the object's bytes, or < 0.
    int (*readObject)(void* conn, int object, void* buffer, int size);
    // >= 0 when the module acknowledged.
    int (*writeObject)(void* conn, int object, const void* data, int size);
    int (*sendCommand)(void* conn, int object, const void* data, int size);
};

// ---- The six calls -----------------------------------------------------------------------------
// replyService 0 stands for ULN_SERVICE_REPLY. Null when the backend gives no
// connection.
ULN_Connection* ULN_Open(const char* device, int address, int service, int replyService, int timeout);
// Frees the connection (null is ignored).
void ULN_Close(ULN_Connection* conn);
int ULN_Identify(ULN_Connection* conn, int address, int service, int flags, const void* data, int dataSize,
                 void* reply, int replySize);
int ULN_ReadObject(ULN_Connection* conn, int object, void* buffer, int size);
int ULN_WriteObject(ULN_Connection* conn, int object, const void* data, int size);
int ULN_SendCommand(ULN_Connection* conn, int object, const void* data, int size);

// ---- Backends ------------------------------------------------------------------------------------
extern const ULN_Backend ULN_MissingBackend;
extern const ULN_Backend ULN_SimBackend;
// The backend new connections go to: the one set last, else the one the
// environment names (VELTAR_ULAN=sim), else the missing one.
const ULN_Backend* ULN_CurrentBackend();
// Installs backend (null: back to the environment's choice); returns the one
// installed before (null when none was). Open connections keep theirs.
const ULN_Backend* ULN_SetBackend(const ULN_Backend* backend);

// ---- The simulated bus ---------------------------------------------------------------------------
// Every address answers an open; only those holding a module answer the
// identification and the objects, the others stay silent (-1). The bus is
// one for the program and safe to reach from any thread.

// Back to power-on: LCT5100 modules at 3 and 17 and nothing else.
void ULN_SimReset();
// No module at all.
void ULN_SimClear();
// A power-on LCT5100 module at address (replacing one there).
void ULN_SimAddOven(int address);
void ULN_SimRemove(int address);
// The module's identification reply, byte for byte (it may hold NULs).
void ULN_SimSetIdent(int address, const std::string& reply);
// An object's 16-bit word as the module holds it (0 for none or no module).
void ULN_SimSetObject(int address, int object, uint16_t word);
uint16_t ULN_SimObject(int address, int object);
// The next `count` requests naming object (ULN_SIM_IDENT: the identification
// query) fail as an unanswered request does.
#define ULN_SIM_IDENT (-1)
void ULN_SimFail(int address, int object, int count);
// A module whose heating does not follow the heating commands (it still
// acknowledges them).
void ULN_SimHoldHeat(int address, bool hold);
// What the module was asked, oldest first: "I" identification, "R<object>",
// "W<object>=<signed value>", "C<object>"; failed ones end in "!".
std::vector<std::string> ULN_SimRequests(int address);
void ULN_SimClearRequests(int address);
// Connections of the simulated bus not closed yet.
int ULN_SimOpenCount();
