// Scan recordings of the frame-A detectors (one file of successive scans:
// CSV with a time column, the ASC spectrum text, or a MAT file whose data
// matrix grows a column a scan) and the two-column export of one scan.
//
// Text files go through the platform's text-mode stream (CR LF); a patch
// position is taken and sought only after a flush, so it counts the CRs
// already written. Numbers use '.' whichever thread writes the rows.
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

#include "devices/device_messages.h"
#include "devices/device_log.h"
#include "drivers/common/drv_record.h"
#include "drivers/frame_a/adet.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"

namespace {

std::wstring g_folder;  // tests: a folder of their own

}  // namespace

std::wstring ADET_RecordFolder() {
    // The test folder is returned as given, with no separator added, so it has to end in one
    // itself: the file name is joined straight onto it. A settings folder of "D:\data" becomes
    // "D:\data/". With no settings, or an empty folder, the result is empty and the file name
    // stays relative.
    if (!g_folder.empty()) return g_folder;
    const ProgramSettings* settings = SET_GetCurrent();
    std::wstring f = settings ? settings->Data : L"";
    if (!f.empty() && f.back() != L'/' && f.back() != L'\\') f += L'/';
    return f;
}

namespace {

void CopyText(wchar_t* dst, size_t size, const wchar_t* src) {
    // wcsncpy writes no terminator when src fills the buffer, so the last cell is set by hand;
    // size has to be at least 1.
    std::wcsncpy(dst, src, size - 1);
    dst[size - 1] = L'\0';
}

}  // namespace

void ADET_SetRecordFolder(const wchar_t* folder) { g_folder = folder ? folder : L""; }

int ADET_OpenRecordFile(ScanRecording* rec) {
    // A record whose file is open is refused, since reopening would lose the handle. The format
    // has to be set beforehand because it picks the mode of opening.
    if (!rec || rec->file || !rec->format) return 0;
    rec->file = DRV_OpenRecordFile(rec->fileName, rec->format == 3);
    return rec->file ? 1 : 0;
}

// The ASC and MAT headers give back a position, kept in countPos, which ADET_CloseRecordFile hands
// on together with the number of scans written. An unknown format writes nothing and returns 0.
int ADET_WriteRecordHeader(ScanRecording* rec) {
    if (!rec || !rec->file) return 0;
    FILE* f = rec->file;
    const DRV_RecordHeader h{&rec->startTime, rec->points, rec->rate, rec->from, rec->to};
    CNumericLocaleScope c;
    if (rec->format == 1)
        DRV_WriteTimeHeader(f, h);
    else if (rec->format == 2)
        rec->countPos = DRV_WriteAscHeader(f, h, rec->fileName);
    else if (rec->format == 3)
        rec->countPos = DRV_WriteMatHeader(f, h, DEV_GetProgramNameA(), DEV_GetProgramVersionA());
    else
        return 0;
    return 1;
}

int ADET_CloseRecordFile(ScanRecording* rec) {
    if (!rec || !rec->file) return 0;
    const DRV_RecordKind kind = rec->format == 3 ? DRV_RECORD_MAT : rec->format == 2 ? DRV_RECORD_ASC : DRV_RECORD_TEXT;
    DRV_FinishRecordFile(rec->file, kind, rec->countPos, static_cast<uint32_t>(rec->points), rec->written);
    // Clearing the handle makes a second close return 0 and lets ADET_OpenRecordFile take the
    // record again.
    rec->file = nullptr;
    return 1;
}

int ADET_StartRecording(ScanRecording* rec, int format, int points, double rate, double from, double to,
                        const wchar_t* model, const wchar_t* serial) {
    if (!rec) return ERROR_INVALID_HANDLE;
    // Closing needs the old format, points, countPos and written, so a running recording is
    // stopped before any of them is overwritten.
    if (rec->format) ADET_StopRecording(rec);
    GetLocalTime(&rec->startTime);
    // The call gets the addresses of format, from and to, so the record and the file name are
    // filled from the values they hold after it.
    const wchar_t* ext = DRV_RecordFormatFile(&format, &from, &to);
    rec->points = points;
    rec->rate = rate;
    rec->from = from;
    rec->to = to;
    rec->written = 0;
    const wchar_t* id = rec->driverId ? rec->driverId : L"";
    CopyText(rec->modelText, 64, model && *model ? model : id);
    // An empty serial falls back to modelText, which itself falls back to the driver id and so has
    // to be filled first.
    CopyText(rec->serialText, 64, serial && *serial ? serial : rec->modelText);
    // These point into the record itself, so a plain copy of the structure would still refer to
    // the texts of the first one.
    rec->model = rec->modelText;
    rec->serial = rec->serialText;
    const wchar_t* sample = DEV_GetSampleId();
    const SYSTEMTIME& t = rec->startTime;
    PLT_snwprintf(rec->fileName, 260, L"%ls%ls_rec_%ls_%.0f-%.0f_%ls_%02d%02d%02d_%02d%02d%02d.%ls", ADET_RecordFolder().c_str(),
                  id, sample && *sample ? sample : L"sample", from, to, rec->serial, t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, ext);
    // ADET_OpenRecordFile refuses a record without a format, hence the assignment before it. If
    // opening fails the format stays set, and the next start passes through ADET_StopRecording
    // first.
    rec->format = format;
    if (!ADET_OpenRecordFile(rec)) return 2;
    ADET_WriteRecordHeader(rec);
    // Row times count from here, after the header, and not from startTime: a scan written 90000 ms
    // later is marked 1.5 minutes.
    rec->startMs = CLK_NowMs();
    rec->active = 1;
    // Signalled after the header call and after active is set, so a thread woken by it finds both
    // done.
    if (rec->onEvent) SetEvent(rec->onEvent);
    if (rec->idleEvent) ResetEvent(rec->idleEvent);
    return 0;
}

int ADET_StopRecording(ScanRecording* rec) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (rec->active) {
        if (rec->onEvent) ResetEvent(rec->onEvent);
        ADET_CloseRecordFile(rec);
    }
    if (rec->onEvent) ResetEvent(rec->onEvent);
    if (rec->idleEvent) ResetEvent(rec->idleEvent);
    rec->active = 0;
    return 0;
}

int ADET_WriteRecordScan(ScanRecording* rec, uint32_t count, uint32_t, const double* values) {
    if (!rec || !rec->file || !values || !rec->format) return 0;
    FILE* f = rec->file;
    // points is signed in the record; a negative one becomes 0 here instead of a huge unsigned
    // number.
    const uint32_t points = rec->points > 0 ? static_cast<uint32_t>(rec->points) : 0;
    CNumericLocaleScope c;
    if (rec->format == 1)
        DRV_WriteTimeRow(f, (CLK_NowMs() - rec->startMs) / 60000.0, points, count, values);
    else if (rec->format == 2)
        DRV_WriteAscRow(f, points, count, values);
    else
        DRV_WriteMatColumn(f, points, count, values);
    ++rec->written;
    return 1;
}

// whole-file test: drivers/frame_a/frame_a_saves_test.cpp FrameASaves.ScanTextsAreWrittenWhole
int ADET_ExportScan(const wchar_t* fileName, uint32_t count, const double* values) {
    if (!fileName) return ERROR_FILE_NOT_FOUND;
    return UTL_SaveWholeFile(fileName, true, [&](FILE* f) {
        CNumericLocaleScope c;
        PLT_fprintf(f, "Index\t%s\n", "CCD signal");
        // Null values leave just the heading line. Signals are rounded to whole numbers, 1234.6
        // being written as 1235.
        for (uint32_t i = 0; values && i < count; ++i) PLT_fprintf(f, "%.0f\t%.0f\n", static_cast<double>(i), values[i]);
        return true;
    });
}
