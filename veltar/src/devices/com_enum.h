// The vocabulary of serial settings shared by drivers, the method file and the
// communication page (baud table, codes, bit masks, combo indexes, texts), and
// the list of the machine's COM ports.
#pragma once

#include <cstdint>

#include "platform/core/win32.h"

struct ItemList;

#define COM_BAUD_COUNT 21
#define COM_DEFAULT_BAUD_INDEX 6  // 9600

// ---- Masks ------------------------------------------------------------------
uint32_t COM_BaudToMask(uint32_t rate);
uint32_t COM_DataBitsToMask(uint32_t dataBits);
uint32_t COM_ParityToMask(uint32_t parity);
uint32_t COM_StopBitsToMask(uint32_t stopBits);
uint32_t COM_HandshakeToMask(uint32_t handshake);
// The value of the lowest set bit; a bit beyond the table, or an empty mask,
// gives the default (9600 baud, 8 data bits, no parity, one stop bit, no handshake).
uint32_t COM_MaskToBaud(uint32_t mask);
uint32_t COM_MaskToDataBits(uint32_t mask);
uint32_t COM_MaskToParity(uint32_t mask);
uint32_t COM_MaskToStopBits(uint32_t mask);
uint32_t COM_MaskToHandshake(uint32_t mask);
// The lowest set bit; 0 for an empty mask.
uint32_t COM_LowestMaskBit(uint32_t mask);
// settings: the six words of a CommLink from comPort on (port, baud, data
// bits, parity, stop bits, handshake); allowed: five masks, each with the
// current setting's bit alone. 1, 0 when either is null.
int COM_SettingsToMasks(const uint32_t* settings, uint32_t* allowed);
int COM_CountMaskBits(uint32_t mask);
int COM_MaskBitIndex(uint32_t valueBit, uint32_t mask);
uint32_t COM_NthMaskBit(int n, uint32_t mask);
int COM_BaudAllowed(uint32_t mask, uint32_t rate);
int COM_DataBitsAllowed(uint32_t mask, uint32_t dataBits);
int COM_ParityAllowed(uint32_t mask, uint32_t parity);
int COM_StopBitsAllowed(uint32_t mask, uint32_t stopBits);
int COM_HandshakeAllowed(uint32_t mask, uint32_t handshake);

// ---- Combo-box indexes ----------------------------------------------------------
int COM_BaudToIndex(uint32_t rate);
uint32_t COM_IndexToBaud(int index);
int COM_DataBitsToIndex(uint32_t dataBits);
uint32_t COM_IndexToDataBits(int index);
int COM_ParityToIndex(uint32_t parity);
uint32_t COM_IndexToParity(int index);
int COM_StopBitsToIndex(uint32_t stopBits);
uint32_t COM_IndexToStopBits(int index);
int COM_HandshakeToIndex(uint32_t handshake);
uint32_t COM_IndexToHandshake(int index);

// ---- Texts ("?" outside a table) ---------------------------------------------
const wchar_t* COM_BaudText(uint32_t rate);
const wchar_t* COM_DataBitsText(uint32_t dataBits);
const wchar_t* COM_ParityText(uint32_t parity);
const wchar_t* COM_ParityLetter(uint32_t parity);
const wchar_t* COM_StopBitsText(uint32_t stopBits);
const wchar_t* COM_HandshakeText(uint32_t handshake);

// ---- COM-port list ----------------------------------------------------------------
#define CPS_INVALID 0
#define CPS_EXISTS 1
#define CPS_VALID 2
#define CPS_IN_USE 3

struct ComPortInfo {
    int32_t port;  // the n of "COM%d"
    int32_t state;  // CPS_
    int32_t reserved;
    wchar_t description[1024];
    wchar_t hardwareIds[1024];  // NUL-separated, ended by an empty string
};

// "invalid", "exist", "valid", "in use"; "?" otherwise.
const wchar_t* CENUM_StateText(int state);
// Copies and frees ComPortInfo records; compares them by port number.
int CENUM_PortItemProc(void** slot, int op, void* arg);
// Appends the machine's ports (whose description matches filter, when given:
// '*' and '?' wildcards, case-sensitive), each probed, sorted by number.
// Returns the number added.
int CENUM_EnumPorts(ItemList* list, const wchar_t* filter);
// Port numbers (as (void*)(intptr_t)n) up to maxPort, in state when state is
// not 0. With no port found at all, COM1 to COM16 are probed instead.
ItemList* CENUM_ListPortNumbers(int maxPort, int state);
int CENUM_FindFreePort(const wchar_t* filter, int* port, wchar_t* name, int length);
int CENUM_FindPort(ItemList* list, int port, ComPortInfo* out);
int CENUM_PrintPorts(const wchar_t* filter);
// A text attribute of a device folder (a sysfs file): 1 with a new text
// (freed with free) ended after its data; 0 with the last error 13 when it
// holds no text, 14 without memory, or the system's error.
int CENUM_QueryRegString(const wchar_t* deviceKey, const wchar_t* valueName, wchar_t** text);
// The COM number that the port table gives the device (a tty folder of
// /sys/class/tty, a tty name or a device path): 1 when its port name is
// "COM" followed by a decimal digit.
int CENUM_ReadPortNumber(const wchar_t* deviceKey, int* port);
