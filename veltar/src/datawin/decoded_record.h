// The decoded detector record: the first detector of a record that carries a
// "ZIV data" block (its stored report reply) is decoded with the detector
// family's report parser and shown as the rich-text "Device report" in a
// report window that can save it; and the placeholder for the maker's own
// service data, which refuses every record.
#pragma once

#include <cstdint>

#include "datawin/calib_protocol.h"
#include "platform/core/winuser.h"

struct ItemList;
struct MeasData;

// 0, 6 (no record, devices or device array), 1168 (no detector with the block).
int SVT_FindZivData(const MeasData* md, int* device, int16_t* param);
// Fills the detector texts and, with an entry list, appends the decoded entries.
int SVT_DecodeZivData(const MeasData* md, CalibProtocol* protocol);
int SVT_DecodeZivDataChecked(const MeasData* md, CalibProtocol* protocol);
// The tool: the report window, or "Invalid input data." (source
// "o_ZIVData"). 6 without a record, else 0.
int SVT_ShowZivData(HINSTANCE instance, HWND dataWindow, MeasData* md);
// 6 without a record; else "Invalid input data." (source "o_TAVOSRV01") and 13.
int SVT_ServiceDataStub(HINSTANCE instance, HWND dataWindow, MeasData* md);

// The report window; its parameter is the entry list.
INT_PTR CALLBACK SVT_ReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// Builds the report of the entries and writes it to path (one byte a
// character). 1, 0 when building or writing fails.
int SVT_SaveDeviceReport(const wchar_t* path, ItemList* entries);
