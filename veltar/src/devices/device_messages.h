// Message boxes that leave a line in the process log, the answer box of a
// device identification, value texts for the records of what changed, the
// firmware number of an identified device and the station's sample id that
// drivers put into the names of their recording files.
//
// The boxes go through the platform's message-box handler and may be shown
// from any thread; nothing here needs a window of its own.
#pragma once

#include <cstdint>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "foundation/str_buf.h"
#include "platform/core/message_box.h"

// Logs "<caption>Box_<source> - <text>" (control characters as "_") while
// process logging is on, then shows the box. The MessageBoxW result.
int DEV_MessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, const wchar_t* source, UINT type);
// "Communication error!" when not found, else the identification texts.
int DEV_ShowIdentifyResult(HWND owner, DeviceContext* dev, int found);

// The English (unless translate) text of a value appended to buf; blocks
// and texts as " '" + their bytes in hex + "'". 1, 0 for null arguments.
int DEV_AppendValueText(StrBufW* buf, const ParamRecord* rec, const ParamValue* value, int translate);
// The value's bytes as "%02X" each, then "h": a block's bytes for DVT_BLOB
// (a text's UTF-16LE bytes for DVT_TEXT), 8 for the 64-bit types and
// doubles, 4 otherwise; reversed: the last byte first.
void DEV_AppendHexValue(StrBufW* buf, uint32_t type, const ParamValue* value, int reversed);
// The same, answering 0 for null arguments and 1 otherwise.
int DEV_AppendHexValueChecked(StrBufW* buf, uint32_t type, const ParamValue* value, int reversed);

// The decimal number at the start of the firmware item; 0 without one.
uint32_t DEV_GetFirmwareNumber(const DeviceContext* dev);

// The station method's sample id (the method owns the string); null is ignored.
void DEV_SetSampleId(const wchar_t* sampleId);
const wchar_t* DEV_GetSampleId();
