/*
 * Sets up, fills and frees the protocol record that the calibration tools share, and writes the
 * header lines of its clipboard text. CalibInitProtocol comes first, then CalibAllocSignals for
 * the tables, and CalibFreeProtocol at the end.
 */
#include "datawin/calib_protocol.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "foundation/str_buf.h"
#include "model/measured_data.h"
#include "platform/core/winerror.h"

// The flag's bits lie in the row's ninth value slot, so that slot must not be read as a number.
// Copying the bytes avoids accessing the slot through a pointer of another type.
uint32_t CalibRowFlag(const CalibRow* row) {
    uint32_t flag;
    std::memcpy(&flag, &row->value[8], sizeof flag);
    return flag;
}

void CalibSetRowFlag(CalibRow* row, uint32_t flag) { std::memcpy(&row->value[8], &flag, sizeof flag); }

void CalibInitProtocol(CalibProtocol* p, MeasData* md) {
    // Overwrites the pointers without freeing them, so a protocol that already has tables must go
    // through CalibFreeProtocol first.
    std::memset(static_cast<void*>(p), 0, sizeof *p);
    p->data = md;
    p->temperature = 23.0;
    if (md != nullptr) {
        std::wcsncpy(p->name, md->analysis.Analyst, 99);
        p->name[99] = L'\0';
    }
    for (uint32_t& m : p->margins) m = 1500;
}

// Frees the rows before the array that points to them, then resets both fields so that a second
// call does nothing. Printer handles are released separately.
void CalibFreeProtocol(CalibProtocol* p) {
    for (uint32_t i = 0; p->signals != nullptr && i < p->signalCount; i++) std::free(p->signals[i].rows);
    std::free(p->signals);
    p->signals = nullptr;
    p->signalCount = 0;
}

int CalibAllocSignals(CalibProtocol* p, uint32_t n) {
    // Zeroed tables have null rows, so a partly filled protocol can still be freed. An array
    // already present would be lost.
    p->signals = static_cast<CalibSignal*>(std::calloc(n, sizeof(CalibSignal)));
    if (p->signals == nullptr) return ERROR_OUTOFMEMORY;
    p->signalCount = n;
    return 0;
}

int CalibClipboardHeader(const CalibProtocol* p, StrBufW* buf, bool singleEnd) {
    const SYSTEMTIME t = p->data != nullptr ? p->data->plotSet.inject.time : SYSTEMTIME{};
    int rc = 0;
    // Keeps the first failure while the remaining lines are still attempted.
    auto add = [&](int r) {
        if (r < 0) rc = -1;
    };
    add(UTL_PrintfStrBufW(buf, L"Manufacturer:\t%s\n", p->devMaker));
    add(UTL_PrintfStrBufW(buf, L"Model:\t%s\n", p->devModel));
    add(UTL_PrintfStrBufW(buf, L"Firmware:\t%s\n", p->devFirmware));
    add(UTL_PrintfStrBufW(buf, L"Serial Number:\t%s\n", p->devSerial));
    add(UTL_PrintfStrBufW(buf, L"Date of Calibration:\t%d.%d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour,
                          t.wMinute, t.wSecond));
    add(UTL_PrintfStrBufW(buf, L"Temperature:\t%.1f \n", p->temperature));
    add(UTL_PrintfStrBufW(buf, L"Name:\t%s\n", p->name));
    add(UTL_PrintfStrBufW(buf, L"Equipment Used:\t%s %s, S/N: %s\n", p->meterMaker, p->meterModel, p->meterSerial));
    add(UTL_PrintfStrBufW(buf, singleEnd ? L"Total Result:\t%s\n" : L"Total Result:\t%s\n\n",
                          p->failed ? L"FAILED" : L"PASSED"));
    return rc;
}

// Copies string n, counted from 0, out of a list of zero-terminated strings laid end to end. With
// "A", "BC" and a final empty string in 6 characters, n = 1 skips 2 characters and gives "BC"; n =
// 3 meets the empty string and leaves out empty. Text longer than outSize - 1 is cut.
void CalibIdItem(const wchar_t* list, size_t size, int n, wchar_t* out, size_t outSize) {
    out[0] = L'\0';
    size_t pos = 0;
    for (int i = 0; i < n; i++) {
        size_t len = wcsnlen(list + pos, size - pos);
        if (len == 0 || pos + len + 1 >= size) return;
        pos += len + 1;
    }
    size_t len = wcsnlen(list + pos, size - pos);
    if (len >= outSize) len = outSize - 1;
    std::wmemcpy(out, list + pos, len);
    out[len] = L'\0';
}
