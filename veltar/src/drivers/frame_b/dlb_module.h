// The service commands every second-generation module understands besides
// its own: the advanced and the user's own texts, board records,
// the network status block, the device and component logs read in chunks,
// the beep and the silencing of the error sound. Each runs one transaction
// with the link's own time-out; a reply status the library does not know
// (13) comes back as 1.
//
// The log records live in the lists in host order; on the wire they are
// big-endian and converted field by field.
#pragma once

#include <cstdint>

#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/module_reports.h"

struct DeviceContext;
struct ItemList;
struct StrBufW;

#define DLB_CMD_IDENTIFY 0x0000
#define DLB_CMD_ADVSPEC 4
#define DLB_CMD_USERSPEC 6
#define DLB_CMD_PUTUSERSPEC 7
#define DLB_CMD_BOARD 0x12
#define DLB_CMD_ETHERNET 0x22
#define DLB_CMD_LOG 0x34
#define DLB_CMD_COMPLOG 0x38
#define DLB_CMD_BEEP 0x51
#define DLB_CMD_STOPSOUND 0x53

// The user's and the advanced texts: 20 characters, kept whole with their
// terminator by a text record of DLB_SPEC_TEXT_BYTES.
#define DLB_SPEC_LEN 20
#define DLB_SPEC_TEXT_BYTES ((DLB_SPEC_LEN + 1) * sizeof(wchar_t))
#define DLB_BOARD_SIZE 60
#define DLB_ETHERNET_SIZE 34
#define DLB_LOG_WIRE_SIZE 28
#define DLB_COMPLOG_WIRE_SIZE 128
#define DLB_COMPLOG_TEXT 120
// The most records one log request asks for.
#define DLB_LOG_CHUNK 8

// One device-log entry. The 64-bit error and warning sets are two words
// each, bits 0-31 first, as the bit-set routines take them.
struct DLB_LogEntry {
    uint16_t id;
    uint8_t state;      // after the event
    uint8_t prevState;
    uint32_t seconds;   // device time
    uint32_t errors[2];
    uint32_t warnings[2];
    uint32_t events;
};
static_assert(sizeof(DLB_LogEntry) == DLB_LOG_WIRE_SIZE, "a list item holds one record");

struct DLB_CompLogEntry {
    uint16_t id;
    uint16_t operation;
    uint32_t seconds;
    char text[DLB_COMPLOG_TEXT];  // single-byte characters, NUL-terminated within the field
};
static_assert(sizeof(DLB_CompLogEntry) == DLB_COMPLOG_WIRE_SIZE, "a list item holds one record");

// A record from its wire bytes (at least 28 / 128 of them).
DLB_LogEntry DLB_DecodeLogEntry(const uint8_t* wire);
DLB_CompLogEntry DLB_DecodeCompLogEntry(const uint8_t* wire);

// ---- Module commands ---------------------------------------------------------------------
// paramIndex names a text record that receives a copy (0 or beyond the
// table: none); out (optional) gets min(len, 20) characters, no terminator.
int DLB_ReadAdvSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len);
int DLB_ReadUserSpec(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len);
// Sends the low bytes of the first min(len, 20) characters in a 20-byte block.
int DLB_PutUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len);
int DLB_WriteUserSpec(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len);
// The 60-byte board record with its three numbers in host order.
int DLB_ReadBoardInfo(DeviceContext* dev, uint8_t board, void* out);
// The "Boards info" block (96 bytes) of the parameter from boards 0 to 2:
// the main and display boards' hardware number ("%04X"), firmware
// ("%d.%02d") and unique number at 0 / 8 / 16 and 44 / 52 / 60, the
// Ethernet module's firmware at 88; narrow texts cut to 8, 8 and 28 bytes. A
// board whose read fails keeps its fields. 0, 6 without the block.
#define DLB_BOARDS_BLOCK 96
int DLB_FillBoardsBlock(DeviceContext* dev, uint16_t paramIndex);
// The 34-byte network status block as received: into the parameter's block
// when that holds 34 bytes, and into out when given.
int DLB_ReadEthernetInfo(DeviceContext* dev, uint16_t paramIndex, void* out);
// The next chunk of a log after the entries the list holds, sorted by time
// then id: 0, 2 at the end of the log (fewer than wanted came), 1 a short or
// inconsistent reply, 14 the list took no more, or the transaction's error.
int DLB_ReadLog(DeviceContext* dev, ItemList* list, int wanted, int clear);
int DLB_ReadCompLog(DeviceContext* dev, ItemList* list, int wanted, int clear);
// The reply of one log request (component 1: the component log) taken into
// the list: the results of the reads above.
int DLB_TakeLogChunk(ItemList* list, int component, const uint8_t* data, uint32_t len, uint16_t first,
                     int wanted);
int DLB_Beep(DeviceContext* dev, uint8_t kind);
int DLB_StopErrorSound(DeviceContext* dev);

// ---- Identification and the link of a second-generation driver ----------------------------
// Command 0: name char[16] at 0, suffix char[4] at 16, serial char[16] at
// 20, firmware x 100 at 36 (big-endian), at least 50 bytes. 1 when the name
// begins with prefix: the identification list is then "name-suffix", "n/a",
// "%d.%02d" of the firmware and the serial, each also into its output, and
// name (optional, 17 bytes) gets the module name. 0 otherwise, with the list empty.
#define DLB_IDENT_SIZE 50
int DLB_IdentifyModule(DeviceContext* dev, const char* prefix, wchar_t* model, wchar_t* second, wchar_t* firmware,
                       wchar_t* serial, char* name);
// The modules' fixed port, and the baud rates their serial line allows
// (9600 to 115200).
#define DLB_MODULE_PORT 10001
#define DLB_BAUD_MASK 0x7C0u
// The link defaults of a second-generation driver: TCP to the module's port
// (or its serial line at 115200 baud), a second's time-out, no repeats, hex log.
constexpr DRV_Link DLB_ModuleLink(const wchar_t* host) {
    return DRV_Link{.type = COML_TCP,
                    .kinds = COMK_SERIAL | COMK_TCP,
                    .timeout = 1000,
                    .retries = 0,
                    .terminator = 13,
                    .logStyle = COMLOG_HEX,
                    .serial = {.baud = 115200},
                    .tcp = {.host = host, .port = DLB_MODULE_PORT}};
}
// The open and close operations of a frame-B driver: the library's link
// set-up around the framework's.
int DLB_OpenDevice(DeviceContext* dev);
int DLB_CloseDevice(DeviceContext* dev);

// ---- Log lists -------------------------------------------------------------------------------
int DLB_LogItemProc(void** slot, int op, void* arg);
int DLB_CompLogItemProc(void** slot, int op, void* arg);
ItemList* DLB_NewLogList();
ItemList* DLB_NewCompLogList();
// Destroys the list and clears the pointer; 0 when there was none.
int DLB_FreeList(ItemList** list);

// The RTF lists of both logs (either may be null), as a document of their
// own or embedded in a report. The row callback gets column 0 with a state
// and column 3 (the details) with the entry.
int DLB_WriteLogLists(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                      DLA_LogRowProc rowProc, int embedded);
int DLB_BuildLogReport(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                       DLA_LogRowProc rowProc, int embedded);
void DLB_DefaultLogRowProc(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);
// Whole documents of one log each: the device log with the states as
// numbers, the event bits as numbers and no details; the component log.
int DLB_BuildDeviceLogReport(DeviceContext* dev, StrBufW* out, ItemList* log);
int DLB_BuildCompLogReport(DeviceContext* dev, StrBufW* out, ItemList* compLog);
