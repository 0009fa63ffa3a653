// What the ZEZ7000 driver says about its module: states, error and warning
// bits with the errors' severities, the names of log events, and the rows
// of the device-log report.
#include <cstdint>

#include "drivers/common/drv_describe.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/zez7000.h"
#include "foundation/str_buf.h"
#include "platform/core/plt_printf.h"

namespace {

// Translates the module's numeric states, error and warning bits and event codes into text for the
// panel and the log report. Errors and warnings are searched by bit number in sparse tables, while
// event names are indexed directly by code. Each lookup has a fallback text, so an unlisted number
// still yields a printable string and never null. The log row function ties them together: it
// picks the lookup by column and, for a whole log entry, combines the event name with the texts of
// its error and warning bits.
struct ErrorText {
    int bit;
    int level;
    const wchar_t* text;
};

// The numbering has gaps, such as 24, 25 and 30 to 57, so a row is found by its bit field and not
// by its position. Rows may be added in any order, but a bit listed twice would only ever show its
// first row.
const ErrorText kErrors[] = {
    {1, 4, L"Unexpected X axis optoswitch signal!"},
    {2, 4, L"Unexpected Y axis optoswitch signal!"},
    {3, 4, L"X axis optoswitch not found!"},
    {4, 4, L"Y axis optoswitch not found!"},
    {5, 4, L"Required position out of bounds, recalibrate plotter bounds!"},
    {6, 3, L"Display communication error!"},
    {7, 4, L"X axis step loss!"},
    {8, 4, L"Y axis step loss!"},
    {9, 4, L"X axis overcurrent!"},
    {10, 4, L"Y axis overcurrent!"},
    {11, 4, L"X axis thermal shutdown!"},
    {12, 4, L"Y axis thermal shutdown!"},
    {13, 4, L"X axis undervoltage!"},
    {14, 4, L"Y axis undervoltage!"},
    {15, 3, L"X axis wrong command!"},
    {16, 3, L"Y axis wrong command!"},
    {17, 3, L"X axis not performed command!"},
    {18, 3, L"Y axis not performed command!"},
    {19, 4, L"Leakage! Remove all leaks, dry up sensor and wait 60s for update."},
    {20, 4, L"Leakage sensor not found or malfunction!"},
    {21, 3, L"Ethernet init failed!"},
    {22, 3, L"Ethernet communication error!"},
    {23, 3, L"Rs232 communication error!"},
    {26, 3, L"FRAM write error!"},
    {27, 3, L"Power supply undervoltage!"},
    {28, 3, L"Power supply overvoltage!"},
    {29, 4, L"Collect/waste valve switching malfunction!"},
    {58, 4, L"Device type error!"},
    {59, 4, L"HW configuration error!"},
    {62, 4, L"Emergency stop X!"},
    {63, 4, L"Emergency stop Y!"},
};

// Warnings carry no level of their own, unlike errors.
struct WarningText {
    int bit;
    const wchar_t* text;
};

// Numbered separately from the errors: bit 9 is a thermal warning here but an overcurrent in
// kErrors, and the leakage text stands at 11 here and at 19 there. A bit must therefore go to the
// lookup of its own kind.
const WarningText kWarnings[] = {
    {7, L"Display communication failed!"},
    {8, L"Command buffer full!"},
    {9, L"X axis thermal warning!"},
    {10, L"Y axis thermal warning!"},
    {11, L"Leakage! Remove all leaks, dry up sensor and wait 60s for update."},
    {12, L"Leakage sensor not found or malfunction!"},
    {14, L"Fram access failed!"},
    {15, L"Fram access denied!"},
    {16, L"Power supply undervoltage!"},
    {17, L"Power supply overvoltage!"},
};

// The position is the event code, 3 being ALIGN, so a name inserted or removed in the middle would
// shift all that follow. The empty and "reserve" entries hold their places for that reason.
const wchar_t* const kEvents[] = {
    L"", L"POWERON", L"EEPROM_PD_REPAIR", L"ALIGN", L"UNKNOWN", L"FRAMCOLLECTOR_LOADPLOTTERCONSTATNTS",
    L"PLOTTER_LOADCONSTANTS_FRAM_ACCESFAIL", L"PLOTTER_LOADCONSTANTS_FRAM_READFAIL",
    L"PLOTTER_LOADCONSTANTS_FRAM_CRCMISMATCH", L"PLOTTER_LOADCONSTANTS_INCORRECT",
    L"FRAMINIT_READRACKCOUNT_FRAM_ACCESFAIL", L"FRAMINIT_READRACKCOUNT_FRAM_READFAIL",
    L"FRAMINIT_READRACKCOUNT_FRAM_CRCMISMATCH", L"FRAMINIT_READLOGLIST_FRAM_ACCESFAIL",
    L"FRAMINIT_READLOGLIST_FRAM_READFAIL", L"FRAMINIT_READLOGLIST_FRAM_CRCMISMATCH",
    L"FRAMINIT_READCMPLIST_FRAM_ACCESFAIL", L"FRAMINIT_READCMPLIST_FRAM_READFAIL",
    L"FRAMINIT_READCMPLIST_FRAM_CRCMISMATCH", L"FRAMINIT_READONTIME_FRAM_ACCESFAIL",
    L"FRAMINIT_READONTIME_FRAM_READFAIL", L"FRAMINIT_READONTIME_FRAM_CRCMISMATCH",
    L"PLOTTERINIT_LOADMAGAZINE_FRAM_ACCESSFAIL", L"PLOTTERINIT_LOADMAGAZINE_FRAM_READFAIL",
    L"PLOTTERINIT_LOADMAGAZINE_FRAM_CRCMISMATCH", L"PLOTTERINIT_LOADRACK_FRAM_ACCESSFAIL",
    L"PLOTTERINIT_LOADRACK_FRAM_READFAIL", L"PLOTTERINIT_LOADRACK_FRAM_CRCMISMATCH", L"PLOTTER_NEXTVIAL",
    L"PLOTTER_LOADCOLLECTMODE_FAIL", L"PLOTTER_OUTOFRANGE", L"PLOTTER_MAGAZINE_RUNCHECK_FAIL", L"LCD_INIT_GETINFO",
    L"LCD_INIT_GETBOARDINFO", L"LCD_INIT_GETLSTATUS", L"LCD_INIT_CMDINIT", L"LCD_INIT_WELCOME", L"PLOTTER_EMSTOP",
    L"TSKLCD_READSTATUS", L"TSKLCD_READRESPONSE", L"TSKLCD_COMMRESTORE", L"SCHEDULER_FULL", L"EMSTOP_X",
    L"EMSTOP_Y", L"TSKPLOTTER_UNDEF", L"TSKPLOTTER_INIT_UNLOCKING", L"TSKPLOTTER_INIT_GOINGSTOP",
    L"TSKPLOTTER_INIT_GOINGSTOPCALIB", L"TSKPLOTTER_INIT_GOINGHOME", L"TSKPLOTTER_INIT_FINISH",
    L"TSKPLOTTER_IDLBSY", L"TSKPLOTTER_IDL", L"TSKPLOTTER_CW", L"TSKPLOTTER_CWNXT", L"TSKPLOTTER_PAP",
    L"TSKPLOTTER_PAPNXT", L"TSKPLOTTER_FIP", L"TSKPLOTTER_FIPNXT", L"TSKPLOTTER_FIH", L"TSKPLOTTER_FIHBSY",
    L"TSKPLOTTER_PAH", L"TSKPLOTTER_PAHBSY", L"TSKPLOTTER_PER", L"TSKPLOTTER_PERNXT", L"TSKPLOTTER_PERH",
    L"TSKPLOTTER_PERBSY", L"TSKPLOTTER_STOP", L"TSKLEAKAGE", L"TSKLCD_TXFAIL", L"TSKLCD_RXFAIL", L"TSKLCD_RXBADCRC",
    L"TSKLCD_RXCMDMISMATCH", L"TSKXPORT_INIT_ENTERMONITOR", L"TSKXPORT_INIT_GETRECORD0",
    L"TSKXPORT_INIT_SETRECORD0", L"TSKXPORT_INIT_GETRECORD2", L"TSKXPORT_INIT_SETRECORD2",
    L"TSKXPORT_INIT_GETMACADDRESS", L"TSKXPORT_INIT_GETVERSION", L"TSKXPORT_IDLE", L"reserve", L"TSKFRAM_INIT",
    L"TSKRS232", L"TSKDEVICE", L"BOUNDS CALIBRATION", L"", L"ERROR OCCURED", L"reserve", L"reserve", L"reserve",
    L"VALVE OVERCURRENT", L"VALVE UNDERCURRENT", L"VALVE VOLTAGE FAILS",
};

// Returns a pointer into the static table, or null for an unlisted bit; text and level each choose
// their own fallback from that.
const ErrorText* FindError(int bit) {
    for (const ErrorText& e : kErrors)
        if (e.bit == bit) return &e;
    return nullptr;
}

}  // namespace

// Known states return at once; any other value is printed with its number. That text lives in a
// buffer which the next unknown state on the same thread overwrites, so a caller that keeps it has
// to copy it.
const wchar_t* NVF_StateText(uint32_t state) {
    switch (state) {
        case NVFST_NONE: return L"---";
        case NVFST_IDLE: return DRV_Text(L"Idle");
        case NVFST_BUSY: return DRV_Text(L"Busy");
        case NVFST_RUNNING: return DRV_Text(L"Running");
        case NVFST_PAUSED: return DRV_Text(L"Paused");
        case NVFST_FINISHED: return DRV_Text(L"Finished");
        default: break;
    }
    // A buffer per thread: the worker's log lines and the panel may ask at once.
    static thread_local wchar_t unknown[64];
    // The number is shown as signed, so 0xFFFFFFFF appears as -1.
    PLT_swprintf(unknown, 64, L"%s (%d)", DRV_Text(L"Unknown"), static_cast<int>(state));
    return unknown;
}

// Takes a bit number, not a mask. The signature has to stay as it is, because NVF_LogRowProc
// passes this function to DLB_FormatBitTexts as the lookup.
const wchar_t* NVF_ErrorText(int bit) {
    const ErrorText* e = FindError(bit);
    return e ? e->text : L"Unknown error!";
}

int NVF_ErrorLevel(int bit) {
    const ErrorText* e = FindError(bit);
    // An unlisted error gets 3, the lower of the two levels the table uses.
    return e ? e->level : 3;
}

const wchar_t* NVF_WarningText(int bit) {
    for (const WarningText& w : kWarnings)
        if (w.bit == bit) return w.text;
    return L"Unknown warning!";
}

const wchar_t* NVF_EventName(uint32_t code) {
    // The code is unsigned, so this one comparison covers every value outside the table. Code 0 is
    // inside it and gives an empty name, not the fallback.
    return code < sizeof kEvents / sizeof kEvents[0] ? kEvents[code] : L"Unknown event";
}

// Columns 0 to 2 turn value into one text and ignore entry; column 3 does the reverse. The result
// is 1 only when column 3 has written an entry, and 0 otherwise, also for a null row or an unknown
// column.
int NVF_LogRowProc(DeviceContext*, StrBufW* row, int column, uint32_t value, const DLB_LogEntry* entry) {
    if (!row) return 0;
    switch (column) {
        case 0: UTL_PrintfStrBufW(row, L"%s", NVF_StateText(value)); return 0;
        case 1: UTL_PrintfStrBufW(row, L"%s", NVF_ErrorText(static_cast<int>(value))); return 0;
        case 2: UTL_PrintfStrBufW(row, L"%s", NVF_WarningText(static_cast<int>(value))); return 0;
        case 3:
            if (!entry) return 0;
            // Only the low byte is the event code: 0x0103 gives 3, hence ALIGN. Codes up to 255
            // can arise this way, and those past the table's end are named by the fallback.
            UTL_PrintfStrBufW(row, L"%s", NVF_EventName(entry->events & 0xFF));
            // Errors come before warnings in the row, each set of bits with its matching lookup.
            // Only the warnings are given a label, which keeps them apart from errors with the
            // same wording.
            DLB_FormatBitTexts(nullptr, row, entry->errors, NVF_ErrorText);
            DLB_FormatBitTexts(L"WRN", row, entry->warnings, NVF_WarningText);
            return 1;
        default: return 0;
    }
}

void NVF_LogRow(DeviceContext* dev, StrBufW* row, int column, uint32_t value, const void* entry) {
    // The cast is unchecked, so entry must be null or point to a DLB_LogEntry. The result is
    // dropped, and callers of this form cannot tell whether an entry was written.
    NVF_LogRowProc(dev, row, column, value, static_cast<const DLB_LogEntry*>(entry));
}
