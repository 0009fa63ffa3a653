// Spectrum recordings of the NVDA7000: every streamed spectrum as one row of
// a semicolon text file or one column of a MAT file's "data" matrix. The
// reader thread writes the rows; the scan window or deinitiation stops the
// recording. The file is closed only under the lock a row holds: a stop that
// gives up waiting for the thread's word must not close it under a row.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_record.h"
#include "drivers/frame_a/adet.h"
#include "drivers/frame_a/nvda7000.h"
#include "foundation/whole_file.h"
#include "platform/core/winerror.h"

namespace {

bool IsSet(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

}  // namespace

NvdaRecording* NVDA_Recording(DeviceContext* dev) {
    if (!NVDA_State(dev)) return nullptr;
    ParamRecord& r = dev->params[NVDA_T_RECORD];
    return r.val.blob.data && r.val.blob.len >= sizeof(NvdaRecording) ? static_cast<NvdaRecording*>(r.val.blob.data)
                                                                       : nullptr;
}

int NVDA_OpenRecordFile(NvdaRecording* rec) {
    if (!rec || rec->file) return 0;
    rec->file = DRV_OpenRecordFile(rec->fileName, rec->format == 1);
    return rec->file ? 1 : 0;
}

int NVDA_WriteRecordHeader(NvdaRecording* rec) {
    if (!rec || !rec->file) return 0;
    const DRV_RecordHeader h{&rec->startTime, rec->points, rec->rate, rec->from, rec->to};
    rec->dataHeaderPos =
        DRV_WriteIndexRecordHeader(rec->file, rec->format == 1, h, rec->numbers, rec->dataHeaderPos);
    return 1;
}

int NVDA_CloseRecordFile(NvdaRecording* rec) {
    if (!rec || !rec->file) return 0;
    DRV_FinishRecordFile(rec->file, rec->format == 1 ? DRV_RECORD_MAT : DRV_RECORD_TEXT, rec->dataHeaderPos,
                         static_cast<uint32_t>(rec->points), rec->rows);
    rec->file = nullptr;
    return 1;
}

int NVDA_StartRecord(NvdaRecording* rec, int format, int points, double rate, double from, double to) {
    if (!rec) return ERROR_INVALID_HANDLE;
    NVDA_StopRecord(rec);
    GetLocalTime(&rec->startTime);
    rec->format = format == 1 ? 1u : 0u;
    rec->points = points < 0 ? 0 : points;
    rec->rate = rate;
    rec->from = from;
    rec->to = to;
    rec->rows = 0;
    DRV_RecordFileName(rec->fileName, 260, ADET_RecordFolder().c_str(), L"NVDA7000", rec->startTime,
                       rec->format == 1);
    if (!NVDA_OpenRecordFile(rec)) return 2;
    DRV_KeepRowLocale(&rec->numbers);
    NVDA_WriteRecordHeader(rec);
    rec->active = 1;
    if (rec->recordingEvent) SetEvent(rec->recordingEvent);
    return 0;
}

int NVDA_StopRecord(NvdaRecording* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (rec->active) {
        if (rec->recordingEvent) ResetEvent(rec->recordingEvent);
        // The thread acknowledges with the next spectrum; without one the
        // file is closed all the same.
        DRV_AwaitRecordStop(rec->stoppedEvent, 10);
        std::unique_lock<std::mutex> hold;
        if (rec->lock) hold = std::unique_lock<std::mutex>(*rec->lock);
        NVDA_CloseRecordFile(rec);
    }
    if (rec->recordingEvent) ResetEvent(rec->recordingEvent);
    if (rec->stoppedEvent) ResetEvent(rec->stoppedEvent);
    rec->active = 0;
    DRV_DropRowLocale(&rec->numbers);
    return 0;
}

int NVDA_WriteRecordRow(NvdaRecording* rec, uint32_t n, const double* values) {
    if (!rec || !rec->file || !values) return 0;
    const uint32_t points = static_cast<uint32_t>(rec->points);
    DRV_WriteIndexRecordScan(rec->file, rec->format == 1, rec->numbers, rec->rows, ";%.6f", points, n, values);
    ++rec->rows;
    return 1;
}

int NVDA_PrepareRecording(DeviceContext* dev) {
    NvdaRecording* rec = NVDA_Recording(dev);
    if (!rec) return ERROR_INVALID_HANDLE;
    if (!rec->recordingEvent) rec->recordingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec->stoppedEvent) rec->stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec->lock) rec->lock = new (std::nothrow) std::mutex;
    return rec->recordingEvent && rec->stoppedEvent && rec->lock ? 0 : ERROR_OUTOFMEMORY;
}

void NVDA_EndRecording(DeviceContext* dev) {
    NvdaRecording* rec = NVDA_Recording(dev);
    if (!rec) return;
    NVDA_StopRecord(rec);
    for (HANDLE* h : {&rec->recordingEvent, &rec->stoppedEvent}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
    delete rec->lock;
    rec->lock = nullptr;
}

int NVDA_RecordSpectrum(DeviceContext* dev, uint32_t n, const double* values) {
    NvdaRecording* rec = NVDA_Recording(dev);
    if (!rec) return 0;
    if (!IsSet(rec->recordingEvent)) {
        if (rec->stoppedEvent && !IsSet(rec->stoppedEvent)) SetEvent(rec->stoppedEvent);
        return 0;
    }
    std::unique_lock<std::mutex> hold;
    if (rec->lock) hold = std::unique_lock<std::mutex>(*rec->lock);
    return NVDA_WriteRecordRow(rec, n, values);
}

// The scan window's text export of the shown spectrum.
// whole-file test: drivers/frame_a/frame_a_saves_test.cpp FrameASaves.ScanTextsAreWrittenWhole
int NVDA_SaveScanText(const wchar_t* fileName, int count, const double* x, const double* y) {
    if (!fileName || !x || !y) return ERROR_INVALID_HANDLE;
    return UTL_SaveWholeFile(fileName, true, [&](FILE* f) {
        // A point as decimal separator whatever the user's numeric locale.
        locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
        locale_t old = c ? uselocale(c) : nullptr;
        std::fputs("Index\tSignal\n", f);
        for (int i = 0; i < count; ++i) std::fprintf(f, "%.0f\t%.2f\n", x[i], y[i]);
        if (old) uselocale(old);
        if (c) freelocale(c);
        return true;
    });
}
