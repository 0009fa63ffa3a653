// The MOLA family's error reporting: the texts of the 64 error bits of the
// status records and of the QOZ boards' 32-bit error word, the state, action
// and action-source texts, and the report of each newly set error to the
// station with its severity.
#pragma once

#include <cstdint>

struct DeviceContext;

typedef const wchar_t* (*MolaErrorTextFn)(uint32_t code);

// English text of error number 0..63 of an error set; "Unknown error!" above.
const wchar_t* MOLA_ErrorBitText(uint32_t number);
// The QOZ boards' register texts, code 1..32 (bit + 1).
const wchar_t* MOLA_ErrorRegisterText(uint32_t code);
// "No error." for 0, else the register text.
const wchar_t* MOLA_ErrorCodeText(uint32_t code);
// Device state, action code and action source texts (translated); codes
// without a text are formatted into a static buffer each ("Unknown %u",
// "Unknown 0x%02X", "unknown 0x%02X"), for the user-interface thread only.
const wchar_t* MOLA_StateText(uint32_t state);
const wchar_t* MOLA_ActionText(uint32_t action);
const wchar_t* MOLA_ActionSourceText(uint32_t source);
// A lamp-state nibble: "off", "on", "err", "err-i", "err-v", "???" above.
const wchar_t* MOLA_LampStateText(uint32_t nibble);

// The highest set error number other than 45 (lost transmit data, never an
// error here); -1 when none or for a null set.
int MOLA_TopErrorBit(const uint8_t set[8]);
// The set codes as "%u" joined by ",", at most maxCount of them and then
// ",..." when there are that many; "None" when none. The number of set bits.
int MOLA_ErrorWordCodes(uint32_t word, wchar_t* out, uint32_t outLen, int maxCount);
int MOLA_ErrorSetCodes(const uint8_t set[8], wchar_t* out, uint32_t outLen, int maxCount);

// Each bit set now but not in *last is reported (DEV_ReportError) with its
// severity and text; *last then takes the current value. 1 when something
// was reported.
int MOLA_ReportNewErrorWord(DeviceContext* dev, uint32_t word, uint32_t* last, MolaErrorTextFn text);
int MOLA_ReportNewErrorSet(DeviceContext* dev, const uint8_t set[8], uint8_t last[8], MolaErrorTextFn text);
