/*
 * Runs one spectrum recording at a time, from start through its rows to the stop. The start stores
 * the resolved format, range and channel count and the calling thread's locale in the
 * MolaRecording, opens the file and writes the header; rows are taken only while the recording is
 * active, and the stop completes the file. The two events only signal the state to others and are
 * checked before each use, so recording also works without them.
 */
#include "drivers/ccd/mola_record.h"

#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_log.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_record.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

// Index of the parameter whose word selects the format; 0 there means that no recording is wanted.
constexpr int kRecordFormat = 131;

// The header of each format, in the starting thread's locale as the rows.
void WriteHeader(MolaRecording* r) {
    // ASC and MAT headers return a file position, kept because MOLA_RecStop must hand it to
    // DRV_FinishRecordFile for the final row count.
    const DRV_RecordHeader h{&r->startDate, r->channels, r->rate, r->from, r->to};
    DRV_RowLocale numbers(r->numbers);
    if (r->format == 2)
        r->patchPosition = DRV_WriteAscHeader(r->file, h, r->fileName);
    else if (r->format == 3)
        r->patchPosition = DRV_WriteMatHeader(r->file, h, DEV_GetProgramNameA(), DEV_GetProgramVersionA());
    else
        DRV_WriteTimeHeader(r->file, h);
}

}  // namespace

void MOLA_RecCreateEvents(MolaRecording* rec) {
    if (!rec) return;
    // Manual reset and initially unset, so a set event stays set for every waiter until the code
    // here resets it. An existing handle is kept, so a second call leaks nothing.
    if (!rec->recordingEvent) rec->recordingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec->missedEvent) rec->missedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void MOLA_RecCloseEvents(MolaRecording* rec) {
    if (!rec) return;
    for (HANDLE* h : {&rec->recordingEvent, &rec->missedEvent}) {
        // Clearing the handle makes a second close harmless and lets MOLA_RecCreateEvents make a
        // new event later.
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
}

int MOLA_RecStart(MolaRecording* rec, int format, int channels, double rate, double from, double to,
                  const wchar_t* model, const wchar_t* serial) {
    if (!rec) return ERROR_INVALID_HANDLE;
    // The format outlives a stop, so this also runs after a finished recording; the stop then only
    // resets the events.
    if (rec->format) MOLA_RecStop(rec);
    GetLocalTime(&rec->startDate);
    // Gets the addresses of format, from and to and may change them, so the fields and the file
    // name must be filled after this call.
    const wchar_t* ext = DRV_RecordFormatFile(&format, &from, &to);
    rec->channels = channels < 0 ? 0 : channels;
    rec->rate = rate;
    rec->from = from;
    rec->to = to;
    // Only the pointers are stored: the caller's strings must outlive their use through the
    // recording.
    rec->model = model && *model ? model : L"moladad";
    rec->serial = serial && *serial ? serial : rec->model;
    rec->rows = 0;
    rec->format = format;
    const SYSTEMTIME& d = rec->startDate;
    const wchar_t* sample = DEV_GetSampleId();
    const wchar_t* folder = DEV_GetLogDir();
    // The folder is put straight before "pda_", so it has to end with its own separator.
    PLT_snwprintf(rec->fileName, 260, L"%lspda_%ls_%.0f-%.0f_%ls_%02d%02d%02d_%02d%02d%02d.%ls", folder ? folder : L"",
                  sample && *sample ? sample : L"sample", from, to, rec->serial, d.wYear, d.wMonth, d.wDay, d.wHour,
                  d.wMinute, d.wSecond, ext);
    rec->file = DRV_OpenRecordFile(rec->fileName, format == 3);
    if (!rec->file) return 2;
    if (rec->numbers) freelocale(rec->numbers);
    // A copy of the current locale, independent of the thread that started; it must exist before
    // WriteHeader, which already formats with it.
    rec->numbers = duplocale(uselocale(nullptr));
    WriteHeader(rec);
    rec->startTime = CLK_NowMs();
    rec->active = 1;
    if (rec->recordingEvent) SetEvent(rec->recordingEvent);
    if (rec->missedEvent) ResetEvent(rec->missedEvent);
    return 0;
}

int MOLA_RecWriteRow(MolaRecording* rec, int count, const double* values) {
    if (!rec || !rec->active || !rec->file || !values || !rec->format) return 0;
    // Negative counts become 0 before the cast, which would otherwise turn -1 into about four
    // billion.
    const uint32_t channels = rec->channels > 0 ? static_cast<uint32_t>(rec->channels) : 0;
    const uint32_t n = count > 0 ? static_cast<uint32_t>(count) : 0;
    DRV_RowLocale numbers(rec->numbers);
    // The text format starts its row with the minutes since the start: 90000 ms give 1.5.
    if (rec->format == 2)
        DRV_WriteAscRow(rec->file, channels, n, values);
    else if (rec->format == 3)
        DRV_WriteMatColumn(rec->file, channels, n, values);
    else
        DRV_WriteTimeRow(rec->file, (CLK_NowMs() - rec->startTime) / 60000.0, channels, n, values);
    ++rec->rows;
    return 1;
}

int MOLA_RecStop(MolaRecording* rec) {
    if (!rec) return 0;
    if (rec->active) {
        if (rec->recordingEvent) ResetEvent(rec->recordingEvent);
        // Must name the same format as WriteHeader chose, as the file is completed according to
        // it.
        const DRV_RecordKind kind =
            rec->format == 3 ? DRV_RECORD_MAT : rec->format == 2 ? DRV_RECORD_ASC : DRV_RECORD_TEXT;
        DRV_FinishRecordFile(rec->file, kind, rec->patchPosition, static_cast<uint32_t>(rec->channels), rec->rows);
        rec->file = nullptr;
    }
    if (rec->recordingEvent) ResetEvent(rec->recordingEvent);
    if (rec->missedEvent) ResetEvent(rec->missedEvent);
    rec->active = 0;
    if (rec->numbers) {
        freelocale(rec->numbers);
        rec->numbers = nullptr;
    }
    return 0;
}

int MOLA_RecStopIfActive(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!mp) return ERROR_INVALID_HANDLE;
    if (mp->recording.active) MOLA_RecStop(&mp->recording);
    return 0;
}

int MOLA_RecStartFromSettings(DeviceContext* dev) {
    MolaPrivate* mp = MOLA_Private(dev);
    if (!dev || !mp) return ERROR_INVALID_HANDLE;
    const uint32_t format = DRV_PeekWord(&dev->params[kRecordFormat]);
    if (format == 0 || mp->recording.active) return 1;
    const uint32_t range = DRV_PeekWord(&dev->params[MOLA_P_SCAN_RANGE]);
    const double from = DPK_RANGE_FROM(range), to = DPK_RANGE_TO(range);
    const uint32_t period = MOLA_SpectrumPeriodMs(dev);
    // Both ends of the range count: 200 to 400 gives 201 channels. The rate is in spectra per
    // second, 10 for a period of 100 ms, and 0 for a period of 0 to avoid the division.
    return MOLA_RecStart(&mp->recording, int(format), int(to - from + 1), period ? 1000.0 / period : 0, from, to,
                         DEV_GetModel(dev), DEV_GetSerial(dev));
}
