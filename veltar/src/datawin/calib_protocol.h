// The record shared by the calibration protocols (and, in part, by the RF
// EMC report and the decoded detector record): the calibrated device and the
// reference meter, who calibrated when and at what ambient temperature, and
// one or more tables of rows comparing the device with the meter; and the
// clipboard text frame around a tool's own table.
#pragma once

#include <cstdint>

#include "platform/core/winuser.h"
#include "platform/gui/commdlg.h"

struct ItemList;
struct MeasData;
struct ParamRecord;
struct PlotRecord;
struct StrBufW;

// One protocol row: nine doubles. Value 0 is the time in minutes, value 6
// the error, value 7 the error limit (a row fails when |v6| > v7);
// the first 32-bit word of value 8 is the row flag.
struct CalibRow {
    double value[9];
};
static_assert(sizeof(CalibRow) == 72, "a protocol row is nine doubles");

uint32_t CalibRowFlag(const CalibRow* row);
void CalibSetRowFlag(CalibRow* row, uint32_t flag);

struct CalibSignal {
    wchar_t title[128];
    uint32_t rowCount;
    CalibRow* rows;  // calloc'd
    // The converter's recorded "Range" and "Frequency" parameters of the
    // table's channel; the RF EMC report keeps the device plot in place of
    // the first one.
    union {
        ParamRecord* rangeParam;
        PlotRecord* plot;
    };
    ParamRecord* rateParam;
    double band[4];
};

struct CalibProtocol {
    MeasData* data;
    wchar_t devMaker[100];
    wchar_t devModel[100];
    wchar_t devFirmware[32];
    wchar_t devSerial[32];
    wchar_t meterMaker[100];
    wchar_t meterModel[100];
    wchar_t meterFirmware[32];
    wchar_t meterSerial[32];
    wchar_t levelText[128];
    wchar_t name[100];
    ItemList* reportEntries;
    uint32_t oldConstants;
    double temperature;
    uint32_t signalCount;
    CalibSignal* signals;  // malloc'd
    uint32_t failed;       // 0 passed, 1 failed, 2 not evaluable
    PRINTDLGW printDlg;
    DEVMODEW* devMode;
    uint32_t margins[4];   // hundredths of a millimetre
    uint32_t setColumn;
};

// Clears the protocol and sets the record, 23.0 °C, the record's analyst as
// the name and margins of 15 mm.
void CalibInitProtocol(CalibProtocol* protocol, MeasData* md);
// Frees every table's rows and the table array.
void CalibFreeProtocol(CalibProtocol* protocol);
// Allocates n tables (calloc'd); 0 or 14.
int CalibAllocSignals(CalibProtocol* protocol, uint32_t n);

// Writes the four device texts, the injection time, the temperature, the
// name, the meter and the total result (ending with an empty line unless
// singleEnd) into buf; the tool appends its table. 0, or -1 when memory is short.
int CalibClipboardHeader(const CalibProtocol* protocol, StrBufW* buf, bool singleEnd = false);

// Copies item n of a double-NUL-terminated identification list of size
// characters into out (out size characters; empty when the item is missing).
void CalibIdItem(const wchar_t* list, size_t size, int n, wchar_t* out, size_t outSize);
