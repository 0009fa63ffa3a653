// Record files of the two CCD test fixtures: every scan the receive thread
// takes becomes a row of a semicolon text or a column of a MAT file's "data"
// matrix. The scan window (or deinitiation) starts and stops them on another
// thread; the hand-over goes through two events, and the file is closed only
// under the lock a row holds, so a stop that gives up waiting for the
// thread's word can never close the stream under a row being written.
#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>

#include "drivers/ccd/ccd_tester.h"
#include "drivers/common/drv_record.h"
#include "foundation/numbers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"

// Two constant kinds let one set of functions serve both fixtures. A start names and opens the
// file, writes the header and only then sets runEvent. From there each scan passed to
// CCDT_RecOnScan adds a row, until a stop clears runEvent, waits on stoppedEvent and closes the
// file. CCDT_RecPrepare has to run first, since it makes the events and the lock this exchange
// relies on.
const CcdTesterRecordKind kDunokRecordKind = {L"dunokccd", ";%.6f", false};
const CcdTesterRecordKind kOrvkRecordKind = {L"orvankestrel", ";%.4f", true};

namespace {

std::wstring g_folder;  // a test's own folder

// Polls without waiting. The recording's events are manual-reset, so looking does not consume
// their state; a null handle counts as not set.
bool IsSet(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// The result ends in a separator unless it is a test's folder, which is returned as given. With
// Data empty and ProgramFolder "C:/app" it is "C:/app/data/"; without settings it is the relative
// "data/".
std::wstring Folder() {
    if (!g_folder.empty()) return g_folder;
    const ProgramSettings* settings = SET_GetCurrent();
    std::wstring f = settings ? settings->Data : L"";
    if (f.empty()) {
        f = settings ? settings->ProgramFolder : L"";
        if (!f.empty() && f.back() != L'/' && f.back() != L'\\') f += L'/';
        f += L"data";
    }
    if (!f.empty() && f.back() != L'/' && f.back() != L'\\') f += L'/';
    return f;
}

// Before CCDT_RecPrepare there is no mutex, and the returned lock then holds nothing and excludes
// nobody.
std::unique_lock<std::mutex> RowLock(CcdTesterRecording* rec) {
    return rec->lock ? std::unique_lock<std::mutex>(*rec->lock) : std::unique_lock<std::mutex>();
}

}  // namespace

void CCDT_SetRecordFolder(const wchar_t* folder) { g_folder = folder ? folder : L""; }

// Makes only what is still null, so a repeated call keeps what exists. The block must therefore
// start zeroed: stale bytes would pass for live handles. After a failure, CCDT_RecRelease frees
// what was made.
int CCDT_RecPrepare(CcdTesterRecording* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (!rec->runEvent) rec->runEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec->stoppedEvent) rec->stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec->lock) rec->lock = new (std::nothrow) std::mutex;
    return rec->runEvent && rec->stoppedEvent && rec->lock ? 0 : ERROR_OUTOFMEMORY;
}

// The receive thread must have ended before this call, because its CCDT_RecOnScan uses the events
// and the mutex freed here.
void CCDT_RecRelease(CcdTesterRecording* rec) {
    if (!rec) return;
    CCDT_RecStop(rec);
    for (HANDLE* h : {&rec->runEvent, &rec->stoppedEvent}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
    delete rec->lock;
    rec->lock = nullptr;
}

int CCDT_RecOpen(CcdTesterRecording* rec) {
    if (!rec || rec->file) return 0;
    rec->file = DRV_OpenRecordFile(rec->fileName, rec->format == 1);
    return rec->file ? 1 : 0;
}

int CCDT_RecWriteHeader(CcdTesterRecording* rec, const CcdTesterRecordKind& kind) {
    if (!rec || !rec->file) return 0;
    const DRV_RecordHeader h{&rec->startTime, rec->channels, rec->rate, rec->from, rec->to, kind.microvolts};
    rec->dataOffset = DRV_WriteIndexRecordHeader(rec->file, rec->format == 1, h, rec->numbers, rec->dataOffset);
    return 1;
}

int CCDT_RecClose(CcdTesterRecording* rec) {
    if (!rec || !rec->file) return 0;
    // The final row count goes into the finished file, so rows may be reset only after this.
    DRV_FinishRecordFile(rec->file, rec->format == 1 ? DRV_RECORD_MAT : DRV_RECORD_TEXT, rec->dataOffset,
                         static_cast<uint32_t>(rec->channels), CCDT_RecRows(rec));
    rec->file = nullptr;
    return 1;
}

int CCDT_RecStart(CcdTesterRecording* rec, const CcdTesterRecordKind& kind, uint32_t format, int channels,
                  double rate, double from, double to) {
    if (!rec) return ERROR_INVALID_HANDLE;
    // Comes before any field changes: closing the old file still needs its own format, channels
    // and rows.
    CCDT_RecStop(rec);
    GetLocalTime(&rec->startTime);
    rec->format = format == 1 ? 1u : 0u;
    rec->channels = channels < 0 ? 0 : channels;
    rec->rate = rate;
    rec->from = from;
    rec->to = to;
    std::atomic_ref<uint32_t>(rec->rows).store(0, std::memory_order_relaxed);
    DRV_RecordFileName(rec->fileName, 260, Folder().c_str(), kind.prefix, rec->startTime, rec->format == 1);
    // On failure active stays 0 and runEvent stays clear, so no row is attempted.
    if (!CCDT_RecOpen(rec)) return 2;
    DRV_KeepRowLocale(&rec->numbers);
    CCDT_RecWriteHeader(rec, kind);
    rec->active = 1;
    // Scans that arrive between recordings set stoppedEvent. Left set, it could pass for the
    // acknowledgement of the next stop.
    if (rec->stoppedEvent) ResetEvent(rec->stoppedEvent);
    if (rec->runEvent) SetEvent(rec->runEvent);
    return 0;
}

int CCDT_RecWriteScan(CcdTesterRecording* rec, const CcdTesterRecordKind& kind, uint32_t count, uint32_t,
                      const double* samples) {
    if (!rec || !rec->file || !samples || count == 0) return 0;
    const uint32_t channels = static_cast<uint32_t>(rec->channels);
    // The row number is the count before the increment, so the first row is 0.
    DRV_WriteIndexRecordScan(rec->file, rec->format == 1, rec->numbers, CCDT_RecRows(rec), kind.rowFormat, channels,
                             count, samples);
    std::atomic_ref<uint32_t>(rec->rows).fetch_add(1, std::memory_order_relaxed);
    return 1;
}

uint32_t CCDT_RecRows(const CcdTesterRecording* rec) {
    return rec ? std::atomic_ref<uint32_t>(const_cast<uint32_t&>(rec->rows)).load(std::memory_order_relaxed) : 0;
}

bool CCDT_RecWanted(const CcdTesterRecording* rec) { return rec && IsSet(rec->runEvent); }

int CCDT_RecOnScan(CcdTesterRecording* rec, const CcdTesterRecordKind& kind, uint32_t count, uint32_t counter,
                   const double* samples) {
    if (!rec) return 0;
    if (!IsSet(rec->runEvent)) {
        if (rec->stoppedEvent && !IsSet(rec->stoppedEvent)) SetEvent(rec->stoppedEvent);
        return 0;
    }
    // A stop may have given up waiting and closed the file since runEvent was tested.
    // CCDT_RecWriteScan then finds a null file under the lock and returns 0.
    auto hold = RowLock(rec);
    return CCDT_RecWriteScan(rec, kind, count, counter, samples);
}

int CCDT_RecStop(CcdTesterRecording* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (rec->active) {
        if (rec->runEvent) ResetEvent(rec->runEvent);
        // The thread acknowledges with its next scan; without scans the file
        // is closed all the same once the wait is over.
        DRV_AwaitRecordStop(rec->stoppedEvent, 5);
        auto hold = RowLock(rec);
        CCDT_RecClose(rec);
    }
    if (rec->runEvent) ResetEvent(rec->runEvent);
    if (rec->stoppedEvent) ResetEvent(rec->stoppedEvent);
    rec->active = 0;
    // Dropped only after the close, since rows and header are written with this locale.
    DRV_DropRowLocale(&rec->numbers);
    return 0;
}

// whole-file test: drivers/ccd/ccd_saves_test.cpp CcdSaves.ScanExportsAreWrittenWhole
int CCDT_ExportScan(const wchar_t* fileName, uint32_t count, const double* x, const double* y, const double* scale,
                    const double* offset) {
    // A count of 0 needs no arrays and gives a file of header lines only.
    if (!fileName || (count && (!x || !y))) return ERROR_INVALID_HANDLE;
    return UTL_SaveWholeFile(fileName, true, [&](FILE* f) {
        CNumericLocaleScope c;
        // Scale and offset are only noted in the file; the values below are written without
        // applying them.
        if (scale) PLT_fprintf(f, "#X-scale: %g\n", *scale);
        if (offset) PLT_fprintf(f, "#X-offset: %g\n", *offset);
        PLT_fprintf(f, "Index\tSignal\n");
        // An x of 3 and a y of 12.5 give "3", a tab and "12.50"; a fractional x is rounded to a
        // whole number.
        for (uint32_t i = 0; i < count; ++i) PLT_fprintf(f, "%.0f\t%.2f\n", x[i], y[i]);
        return true;
    });
}
