// The fault and state texts of the streaming detectors (VIVO7000 and the
// LUMA20 family): error and warning codes from their bit sets, state names,
// the panels' one-line list of set bits and their message box.
//
// A bit set is bytes in the order the unit sends them; bit b of byte j is
// code 8j + b. A code names entry code - 1 of a table; code 0, codes past
// the table and its gaps read "Unknown error!" / "Unknown warning.".
#pragma once

#include <cstddef>
#include <cstdint>

#include "devices/driver_registry.h"
#include "platform/core/win32.h"

const wchar_t* NVDM7_ErrorText(uint32_t code);
const wchar_t* NVDM7_WarningText(uint32_t code);
// The state's name, translated in the device catalogue unless raw; another
// value gives "Unknown 0x%02X" in a buffer the next call overwrites.
const wchar_t* NVDM7_StateText(int state, bool raw);
const wchar_t* LUMA20_ErrorText(uint32_t code);
const wchar_t* LUMA20_WarningText(uint32_t code);
// Always translated; the "Unknown" form is not.
const wchar_t* LUMA20_StateText(uint32_t state);
// "off", "on", "err", "???" of a log entry's LED byte.
const wchar_t* LUMA20_LedStateText(uint32_t state);

// The set bits' numbers, "," between, at most limit of them, ",..." when
// the count reached the limit; the translated "None" without any. The
// number of set bits found (the walk stops after the byte in which the count
// passed the limit); -1 without bytes or buffer. size: the buffer's room in
// characters.
int NVDM7_BitListText(const uint8_t* bytes, size_t count, wchar_t* out, size_t size, uint32_t limit);
int LUMA20_BitListText(const uint8_t* bytes, size_t count, wchar_t* out, size_t size, uint32_t limit);
// The lines "%2d - text" of the set bits whose text is not empty, in a
// message box with the caption (OK only); "None" without any. 1 shown, 0
// out of memory.
int NVDM7_ShowBitsBox(HWND owner, const uint8_t* bytes, size_t count, const wchar_t* caption,
                      const wchar_t* (*text)(uint32_t));
int LUMA20_ShowBitsBox(HWND owner, const uint8_t* bytes, size_t count, const wchar_t* caption,
                       const wchar_t* (*text)(uint32_t));
// The text of the message box (without showing it).
size_t STX_BitsBoxText(const uint8_t* bytes, size_t count, const wchar_t* (*text)(uint32_t), wchar_t** out);

// A set in its hex form (two upper-case digits a byte): count bytes, or 13
// at the first character outside 0-9 and A-F.
int STX_HexSet(const wchar_t* text, uint8_t* bytes, size_t count);
