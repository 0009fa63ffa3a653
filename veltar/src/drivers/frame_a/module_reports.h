// What the network modules' drivers share besides the frames: bit sets of
// errors, warnings and events (tested, listed as numbers or with their texts,
// shown in message boxes, newly set bits reported to the station), lists of
// code and text items, and the RTF device reports (report header, device
// info with decoded information blocks, the first generation's device and
// component logs, report rows). All texts are wide; RTF is built into a
// StrBufW.
//
// A 64-bit set is two u32 words: bits 0-31 in the first, 32-63 in the second.
#pragma once

#include <cstdint>

#include "drivers/frame_a/module_decls.h"

// ---- The user's own text (built with the user-interface layer) -----------------
// Opens the device itself (refused with 1609 while its link is open), reads
// the text, lets the user edit it and writes it back on "Set". 0 (also for
// "Cancel"), 2 not identified, or the exchange's error.
int DLA_SetupUserSpec(HWND page, DeviceContext* dev);
// The dialog; creation parameter a buffer of 21 characters.
INT_PTR DLA_UserSpecDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// What either generation's set-up and dialog are made of: the set-up with the
// generation's read, write and dialog (record paramIndex, 0xFFFF: none), and
// the dialog, where clearAll has "Set" replace the whole buffer, else what
// followed the old text stays behind the new terminator.
typedef int (*DLA_SpecReadProc)(DeviceContext* dev, uint16_t paramIndex, wchar_t* out, int len);
typedef int (*DLA_SpecPutProc)(DeviceContext* dev, uint16_t paramIndex, const wchar_t* text, int len);
typedef INT_PTR (*DLA_SpecDialogProc)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
int DLA_SetupUserSpecWith(HWND page, DeviceContext* dev, uint16_t paramIndex, DLA_SpecReadProc read,
                          DLA_SpecPutProc put, DLA_SpecDialogProc proc);
INT_PTR DLA_UserSpecDialogFor(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam, bool clearAll);

// ---- Code and text items -------------------------------------------------------------
struct DLA_CodeTextItem {
    uint32_t code;    // message code; in a report-row list the DLA_ROW_ flags
    int32_t textLen;  // characters; negative: measured when stored
    wchar_t* text;    // the list keeps its own copy
    uint32_t extra;   // carried along
};
int DLA_CodeTextItemProc(void** slot, int op, void* arg);

#define DLA_ROW_CENTER 0x1u
#define DLA_ROW_BOLD 0x10u
#define DLA_ROW_ITALIC 0x20u
#define DLA_ROW_UNDERLINE 0x40u
#define DLA_ROW_FS20 0x1000u
#define DLA_ROW_SPLIT 0x10000u
#define DLA_ROW_TABSTOPS 0x20000u
#define DLA_ROW_PARBEFORE 0x1000000u
#define DLA_ROW_PARAFTER 0x2000000u

// ---- Log records of the first generation (little-endian bytes as sent) ----------------
#define DLA_LOG_ENTRY_SIZE 52
#define DLA_COMPLOG_ENTRY_SIZE 188
struct DLA_LogEntry {
    uint8_t bytes[DLA_LOG_ENTRY_SIZE];
};
struct DLA_CompLogEntry {
    uint8_t bytes[DLA_COMPLOG_ENTRY_SIZE];
};
int DLA_LogItemProc(void** slot, int op, void* arg);
int DLA_CompLogItemProc(void** slot, int op, void* arg);
ItemList* DLA_NewLogList();
ItemList* DLA_NewCompLogList();
// Destroys the list and clears the pointer; 0 when there was none.
int DLA_FreeList(ItemList** list);

#define DLA_LOGOPT_EVENTBITS 0x1u

typedef void (*DLA_LogRowProc)(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);
typedef void (*DLA_ReportRowProc)(DeviceContext* dev, StrBufW* out, int arg, const DLA_CodeTextItem* row);
typedef const wchar_t* (*DLA_BitTextProc)(int bit);
typedef int (*DLA_BitLevelProc)(int bit);

struct DLA_InfoReportLists {
    ItemList* log;
    ItemList* compLog;
    uint32_t options;
    DLA_LogRowProc logRow;
    ItemList* reportRows;
    int32_t reportArg;
    DLA_ReportRowProc reportRow;
};

// The second generation's lists: its device and component logs (records and
// their log-list writer belong to its module commands) and the options and
// row callback they are written with.
typedef int (*DLB_LogListsWriter)(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog,
                                  uint32_t options, DLA_LogRowProc rowProc, int embedded);
struct DLB_InfoReportLists {
    ItemList* log;
    ItemList* compLog;
    uint32_t options;
    DLA_LogRowProc logRow;
    DLB_LogListsWriter writeLogs;  // null: the lists are left out
};

// ---- Reports -------------------------------------------------------------------------
// The two lines every document starts with.
void DLA_WriteDocumentHead(StrBufW* out);
int DLA_WriteReportHeader(StrBufW* out, DeviceContext* dev, const wchar_t* title, int total);
int DLA_BuildInfoReport(DeviceContext* dev, StrBufW* out, const int32_t* paramIndices,
                        const DLA_InfoReportLists* lists);
// The second generation: tab stops 3000 and 5000, information blocks of
// plain parameters as their value texts, the document ending "\par", LF, "}".
int DLB_WriteReportHeader(StrBufW* out, DeviceContext* dev, const wchar_t* title, int total);
int DLB_BuildInfoReport(DeviceContext* dev, StrBufW* out, const int32_t* paramIndices,
                        const DLB_InfoReportLists* lists);
int DLA_BuildLogReport(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                       DLA_LogRowProc rowProc, int embedded);
int DLA_WriteLogLists(DeviceContext* dev, StrBufW* out, ItemList* log, ItemList* compLog, uint32_t options,
                      DLA_LogRowProc rowProc, int embedded);
int DLA_BuildReportList(DeviceContext* dev, StrBufW* out, ItemList* rows, int arg, DLA_ReportRowProc rowProc,
                        int embedded);
int DLA_WriteReportList(DeviceContext* dev, StrBufW* out, ItemList* rows, int arg, DLA_ReportRowProc rowProc,
                        int embedded);
void DLA_DefaultReportRowProc(DeviceContext* dev, StrBufW* out, int arg, const DLA_CodeTextItem* row);
void DLA_DefaultLogRowProc(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry);

// ---- Bit sets ----------------------------------------------------------------------------
int DLA_TestBit(const uint32_t* bits, int bit);
int DLA_HighestBit(const uint32_t* bits);
void DLA_LoadBitSet(uint32_t dst[2], const void* src, uint32_t len);
int DLA_FormatBitNumbers(const uint32_t* bits, wchar_t* out, uint32_t max);
int DLA_WriteBitList(StrBufW* out, const uint32_t* bits, uint32_t max);
int DLA_WriteFlagBits(StrBufW* out, const uint32_t* word, uint32_t max);
int DLA_FormatBitTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* bits, DLA_BitTextProc text,
                       const wchar_t* separator);
int DLA_ShowBitTexts(HWND owner, const uint32_t* bits, const wchar_t* caption, DLA_BitTextProc text);
int DLA_ShowErrorsWarnings(HWND owner, const wchar_t* caption, const uint32_t* errors, DLA_BitTextProc errorText,
                           const uint32_t* warnings, DLA_BitTextProc warningText);
int DLA_ReportNewBits(DeviceContext* dev, const uint32_t now[2], uint32_t seen[2], DLA_BitLevelProc level,
                      DLA_BitTextProc text);

// The second generation's twins: the same, except the bit texts' format
// ("%s%s%02d:%s", always ", " between them).
int DLB_TestBit(const uint32_t* bits, int bit);
int DLB_HighestBit(const uint32_t* bits);
int DLB_FormatBitNumbers(const uint32_t* bits, wchar_t* out, uint32_t max);
int DLB_WriteBitList(StrBufW* out, const uint32_t* bits, uint32_t max);
int DLB_WriteFlagBits(StrBufW* out, const uint32_t* word, uint32_t max);
int DLB_FormatBitTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* bits, DLA_BitTextProc text);
int DLB_ShowBitTexts(HWND owner, const uint32_t* bits, const wchar_t* caption, DLA_BitTextProc text);
int DLB_ReportNewBits(DeviceContext* dev, const uint32_t now[2], uint32_t seen[2], DLA_BitLevelProc level,
                      DLA_BitTextProc text);
// The 32-bit variants on one word.
int DLB_OldTestBit(const uint32_t* word, int bit);
int DLB_OldHighestBit(const uint32_t* word);
int DLB_OldFormatBitNumbers(const uint32_t* word, wchar_t* out, uint32_t max);
int DLB_OldShowBitTexts(HWND owner, const uint32_t* word, const wchar_t* caption, DLA_BitTextProc text);
int DLB_OldReportNewBits(DeviceContext* dev, const uint32_t* now, uint32_t* seen, DLA_BitLevelProc level,
                         DLA_BitTextProc text);
int DLB_OldFormatBitTexts(const wchar_t* prefix, StrBufW* out, const uint32_t* word, DLA_BitTextProc text);
