// The registry functions of the fluidics drivers, and the operations that
// tests and the station reach by name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"

struct CommLink;
struct FractionCollectorInfo;

int FC20_Info(DeviceContext* dev, DeviceInfo* out);
int FC20_Create(DeviceContext* dev, int reserved);
int FC20_Identify(DeviceContext* dev, wchar_t* model, wchar_t* second, wchar_t* firmware, wchar_t* serial);
int FC20_Read(DeviceContext* dev, int index);
int FC20_Action(DeviceContext* dev, int index);
int FC20_FcInfo(DeviceContext* dev, FractionCollectorInfo* out);
int FC20_FcStart(DeviceContext* dev, uint32_t count);
int FC20_FcNext(DeviceContext* dev);
int FC20_FcStop(DeviceContext* dev);
// The status reply's reading: the result and the records it sets (position,
// moving). Exposed for the fuzz target.
int FC20_ParseStatus(DeviceContext* dev, const char* reply, double* position);
// The identification list fields from a reply (1), or 0 when it is not the
// collector's.
int FC20_ParseIdent(const char* reply, wchar_t* list, size_t size);

int CHF122SC_Info(DeviceContext* dev, DeviceInfo* out);
int CHF122SC_Create(DeviceContext* dev, int reserved);
// The state word's number (0..6); -1 for any other reply.
int CHF122SC_StateOf(const char* reply);

int FC203B_Info(DeviceContext* dev, DeviceInfo* out);
int FC203B_Create(DeviceContext* dev, int reserved);
// One buffered command to the unit at address: 0, 1 when the unit does not
// answer as expected, or the link's error.
int FC203B_Buffered(CommLink* link, uint32_t address, const char* text);
// One immediate command (two attempts); the reply text in link->rxText.
int FC203B_Immediate(CommLink* link, uint32_t address, char letter);
// The same commands over a caller's byte exchange (one byte out, its answer
// in: 0 or an error), without the link's purge, log and error count; the
// immediate reply into reply (size with its NUL; cut to fit).
typedef int (*Fc203bByteFn)(void* source, uint8_t out, uint8_t* in);
int FC203B_BufferedOn(Fc203bByteFn exchange, void* source, uint32_t address, const char* text);
int FC203B_ImmediateOn(Fc203bByteFn exchange, void* source, uint32_t address, char letter, char* reply,
                       size_t size);
// The tube of a "T" reply (the 21LV racks' numbers divided by 4): 0 with
// *tube, or 2 when the reply is not a tube number.
int FC203B_ParseTube(const char* reply, bool multiple, uint32_t* tube);
// The identification list from a "%" reply and the model (0 FC203B, 1
// FC204): 1, or 0 when the reply is not the collector's.
int FC203B_ParseIdent(const char* reply, wchar_t* list, size_t size, uint32_t* model);
