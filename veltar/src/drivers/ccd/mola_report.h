// The MOLA detectors' self-description ("ZIv"): its ";"-separated items as
// report entries, the RTF "Device report" built from them, and the decoders
// that turn the error and log fields into readable paragraphs. The page
// header is shared by every report of the family.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"

struct DeviceContext;
struct ItemList;
struct StrBufW;

// Section bits, source bits and state bits of an entry.
#define REF_GENERAL 0x1u
#define REF_CONFIG 0x2u
#define REF_PARAMS 0x4u
#define REF_CALIB 0x8u
#define REF_LIMITS 0x10u
#define REF_INFO 0x20u
#define REF_MEASURED 0x40u
#define REF_SYSTEM 0x80u
#define REF_OTHER 0x8000u
#define REF_CODE 0x10000u
#define REF_FRAM 0x20000u
#define REF_RAM 0x40000u
#define REF_NOSOURCE 0x80000u
#define REF_MARKED 0x2000000u
#define REF_RANGE 0x4000000u

// One item of the report. The list copies the record and its text.
struct ReportEntry {
    int32_t source;   // source letter, '?' without prefix
    int32_t group;    // section letter, '?' without prefix
    uint32_t flags;   // REF_
    wchar_t name[64];
    uint32_t length;  // characters of text
    wchar_t* text;    // value as shown, owned by the entry
};

int MOLA_ReportEntryProc(void** slot, int op, void* arg);
// Appends the items of one report text (after an optional two letters and
// "r", or "ZIv"); the list's count afterwards, 0 for null arguments.
int MOLA_ParseReportText(const char* text, ItemList* list);
int MOLA_CountEntries(ItemList* list, uint32_t bits);
// The entry of that name, null when none.
const ReportEntry* MOLA_FindEntry(ItemList* list, const wchar_t* name);
// Page set-up and header; device and title may be null, a negative total
// leaves out the totals line. 1.
int MOLA_RtfPageHeader(StrBufW* buf, DeviceContext* device, const wchar_t* title, int total, int marked);
// The lines of the entries sharing a bit with bits; their number.
int MOLA_RtfEntries(StrBufW* buf, ItemList* list, uint32_t bits);
// The whole document into the cleared buffer. 1, 0 for a null buffer or list.
int MOLA_BuildDeviceReport(DeviceContext* device, StrBufW* buf, ItemList* list);

// ---- Errors and logs ------------------------------------------------------------------
// One record of the 64-bit boards' error or action log (an action record
// uses the first 12 bytes).
struct MolaLogEntry {
    int32_t kind;  // 0 error record, 1 action record
    uint8_t bytes[16];
};
static_assert(sizeof(MolaLogEntry) == 20, "the log lists copy 20 bytes an entry");

// The paragraphs of "ERRORS" (64-bit form and QOZ form), "ERRORS_HISTORY"
// (QOZ) and "ERRORS_LOG"/"ACTIONS_LOG" (64-bit boards). 1, 0 for null arguments.
int MOLA_RtfActualErrors(StrBufW* buf, ItemList* list);
int MOLA_RtfActualErrorsQoz(StrBufW* buf, ItemList* list);
int MOLA_RtfErrorHistoryQoz(StrBufW* buf, ItemList* list);
int MOLA_RtfErrorActionLog(StrBufW* buf, ItemList* list);
// An action record's data as text (static buffer, user-interface thread).
const wchar_t* MOLA_ActionDataText(uint32_t action, const uint8_t* data);

typedef const wchar_t* (*MolaCodeTextFn)(uint32_t code);
// A message box of the current errors ("None" when none). 1; 0 without
// memory for the text. ShowErrorSet also counts the set bits 56..63.
int MOLA_ShowErrorWord(HWND owner, uint32_t word, const wchar_t* caption, MolaCodeTextFn text);
int MOLA_ShowErrorSet(HWND owner, const uint8_t set[8], const wchar_t* caption, MolaCodeTextFn text, int* severe);
