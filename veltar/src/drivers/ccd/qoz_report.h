// The QOZ detector's device report: the ";"-separated "name:value" items of
// its report reply, each tagged with a memory-class and a category letter,
// kept as report entries in an ItemList, and the RTF "Device report" built
// from them with a decoded error history. The driver keeps the raw text in
// its parameter "ZIV data", so the data window's tools decode a stored text
// later with the same services, without a device.
#pragma once

#include <cstdint>

struct DeviceContext;
struct ItemList;
struct StrBufW;

#define QRE_GENERAL 0x1u
#define QRE_INFO 0x2u
#define QRE_PARAM 0x4u
#define QRE_MEASURED 0x8u
#define QRE_CALIB 0x10u
#define QRE_LIMIT 0x20u
#define QRE_SYSTEM 0x40u
#define QRE_OTHER 0x8000u
#define QRE_CODE 0x10000u
#define QRE_FRAM 0x20000u
#define QRE_RAM 0x40000u
#define QRE_NOCLASS 0x80000u
#define QRE_CHANGED 0x2000000u

struct QozReportEntry {
    int32_t memClass;   // class letter's code, '?' without prefix
    int32_t category;   // category letter's code, '?' without prefix
    uint32_t flags;     // QRE_ section, class and changed bits
    wchar_t name[64];
    wchar_t value[256];
};

// The ItemList procedure of report entries: create copies the record, free
// frees it, print writes "name - value (flags)" to stderr, compare 0.
int QOZ_ReportItemProc(void** slot, int op, void* arg);
// Parses the items (after an optional "ZIv" echo) into the list; the list's
// count afterwards, 0 for a null text or list.
int QOZ_ParseReportItems(const char* text, ItemList* list);
// The RTF document into the cleared buffer; device may be null. 1, 0 for a
// null buffer or list.
int QOZ_BuildDeviceReport(DeviceContext* device, StrBufW* buf, ItemList* list);
int QOZ_WriteReportHeader(StrBufW* buf, DeviceContext* device, const wchar_t* title, int total, int changed);
int QOZ_WriteReportSection(StrBufW* buf, ItemList* list, uint32_t bits);
int QOZ_CountReportEntries(ItemList* list, uint32_t bits);
int QOZ_WriteErrorHistory(StrBufW* buf, ItemList* list);
// The state and error-bit texts an error history is decoded with: boards
// that report the QOZ registers but name some bits or states their own way
// build the same document with theirs.
struct QozReportTexts {
    const wchar_t* (*state)(uint32_t code);
    const wchar_t* (*errorBit)(int number);
};
int QOZ_WriteErrorHistoryWith(StrBufW* buf, ItemList* list, const QozReportTexts* texts);
int QOZ_BuildDeviceReportWith(DeviceContext* device, StrBufW* buf, ItemList* list, const QozReportTexts* texts);
const wchar_t* QOZ_ErrorBitText(int number);
const wchar_t* QOZ_ErrorText(int number);
const wchar_t* QOZ_StateText(uint32_t code);
