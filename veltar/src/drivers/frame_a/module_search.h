// The search for the maker's network modules on the local network: a UDP
// broadcast query from every local IPv4 address (at most 6, one thread
// each), three seconds of answers, one DeviceSearchEntry per module, then
// the filters by name pattern, optional identification through the driver
// itself and a TCP probe of the module's ports.
//
// Generation 1 answers frame-A module queries (port 51455, replies to
// 51454); generation 2 answers a pair of 4-byte queries on port 30718
// (replies to 28672); the older family answers one query on port 8023
// (replies to 8022).
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct DeviceContext;
struct DeviceSearchEntry;
struct ItemList;

#define DLA_FIND_LOCAL_PORT 51454
#define DLA_FIND_PORT 51455
#define DLB_FIND_LOCAL_PORT 28672
#define DLB_FIND_PORT 30718
#define DLB_OLD_FIND_LOCAL_PORT 8022
#define DLB_OLD_FIND_PORT 8023
#define DLA_SERVICE_PORT 10011
#define DLA_FIND_LISTEN_MS 3000
#define DLA_FIND_WAIT_MS 9000
#define DLA_FIND_PROBE_MS 350
#define DLA_FIND_MAX_ADAPTERS 6
#define DLA_PATTERNS_LEN 260

// The argument of one per-address thread.
struct FindModulesArgs {
    ItemList* list;            // the search's collecting list (DEV_SearchEntryProc items)
    char address[64];          // the local IPv4 address, dotted
    const char* moduleName;    // generation 1: the wanted module name (null: "WEXAR5")
};

// Generation 1. patterns: null or empty for none, else '|'-separated
// wildcard patterns matched against the module name and the model. The
// number of entries appended to out; 0 for a null dev or out; 14 when the
// collecting list cannot be made.
int DLA_FindModules(DeviceContext* dev, ItemList* out, const wchar_t* patterns, int identify, const char* moduleName);
// Generation 2: one pattern; mode 0 keeps the matches, 1 every module the
// driver identifies, 2 the matches without opening them and the unnamed
// modules the driver identifies.
int DLB_FindModules(DeviceContext* dev, ItemList* out, const wchar_t* pattern, int mode);
// The older module family, as DLB_FindModules.
int DLB_OldFindModules(DeviceContext* dev, ItemList* out, const wchar_t* pattern, int mode);

// 1 when one of count consecutive NUL-terminated patterns matches the
// entry's module name or model; 0 otherwise or for null arguments.
int DLA_MatchPatterns(int count, const wchar_t* patterns, const DeviceSearchEntry* entry);
// Splits the '|'-separated text (at most 260 characters) into consecutive
// NUL-terminated patterns in out (DLA_PATTERNS_LEN + 2 characters); the count.
int DLA_SplitPatterns(const wchar_t* text, wchar_t* out);

DWORD DLA_FindModulesThread(void* args);
DWORD DLB_FindModulesThread(void* args);
DWORD DLB_OldFindModulesThread(void* args);

// ---- Answers (pure; the sender's dotted address is copied into the entry) -------------
// The 12-byte frame-A module query.
void DLA_BuildFindQuery(uint8_t query[12]);
// 1 when the datagram is a module answer whose name passes the filter;
// the entry is then filled.
int DLA_ParseFindAnswer(const uint8_t* data, int len, const char* sender, const char* moduleName,
                        DeviceSearchEntry* entry);
// 1 address answer (comPort 0), 2 name answer (comPort 1), 0 neither.
int DLB_ParseFindAnswer(const uint8_t* data, int len, const char* sender, DeviceSearchEntry* entry);
// 1 when the datagram is a valid answer of the older family.
int DLB_ParseOldFindAnswer(const uint8_t* data, int len, const char* sender, DeviceSearchEntry* entry);

// Checksums of the older family: CRC-16 (polynomial 0x8005, initial 0, most
// significant bit first, inverted at the end; -1 for no bytes), and the 8-bit
// two's complement of the sum of all bytes but the last (0 for fewer than 2).
int DLB_OldCrc16(const void* data, int len);
int DLB_OldSum8(const void* data, int len);
