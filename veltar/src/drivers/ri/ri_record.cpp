// Record files of the CCD test devices (raw scans, one line a scan, as CSV,
// MAT, ASC or DAT) and the play file: a CSV record read back line by line in
// place of the device's samples.
//
// The request worker opens a file and writes its header before it lets the
// reader thread write lines (runEvent); to stop, it takes the file back once
// the thread has acknowledged a scan it did not write (ackEvent). Text files
// go through the platform's text-mode stream (CR LF); a count placeholder's
// position is taken after a flush, so it counts the CRs already written.
// Numbers are written with '.', which the play-file reader expects.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_record.h"
#include "drivers/common/drv_stream.h"
#include "drivers/ri/ri.h"
#include "drivers/ri/ri_internal.h"
#include "foundation/bytes.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "foundation/whole_file.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"

namespace {

constexpr double kAckWaitMs = 3000;
const wchar_t* const kExtensions[4] = {L"csv", L"mat", L"asc", L"dat"};

std::mutex g_folderLock;
std::wstring g_folder;  // tests: a folder of their own


bool IsSet(HANDLE h) { return h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }

// The step between channels in the ASC and DAT headers.
double Step(const RecordState* r) { return r->channels < 2 ? 1.0 : (r->to - r->from) / (r->channels - 1); }

// A count placeholder of eight characters, its position kept.
void CountField(RecordState* r) {
    fflush(r->file);
    r->countPos = ftello(r->file);
    PLT_fprintf(r->file, "%-8u\n", 0u);
}

// One whole line of a text file into line (at most size - 1 bytes kept, the
// rest of a longer line dropped); false at the end of the file.
bool ReadLine(FILE* f, char* line, size_t size) {
    if (!fgets(line, static_cast<int>(size), f)) return false;
    size_t len = std::strlen(line);
    if (len && line[len - 1] == '\n') {
        line[--len] = 0;
    } else {
        for (int c = fgetc(f); c != EOF && c != '\n'; c = fgetc(f)) {
        }
    }
    if (len && line[len - 1] == '\r') line[len - 1] = 0;
    return true;
}

bool StartsWith(const char* text, const char* head) { return std::strncmp(text, head, std::strlen(head)) == 0; }

}  // namespace

void RI_SetRecordFolder(const wchar_t* folder) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    g_folder = folder ? folder : L"";
}

const wchar_t* RI_RecordFolder(wchar_t* out, size_t size) {
    std::wstring f;
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        f = g_folder;
    }
    if (f.empty()) {
        const ProgramSettings* settings = SET_GetCurrent();
        f = settings ? settings->Data : L"";
    }
    if (!f.empty() && f.back() != L'/' && f.back() != L'\\') f += L'/';
    UTL_CopyTextW(out, size, f);
    return out;
}

// ---- Writing ---------------------------------------------------------------------------------------

int DUNOKRI_RecordOpenFile(RecordState* r) {
    if (!r) return 0;
    r->file = DRV_OpenRecordFile(r->path, r->format == 1);
    return r->file ? 1 : 0;
}

int DUNOKRI_RecordWriteHeader(RecordState* r) {
    if (!r || !r->file) return 0;
    FILE* f = r->file;
    const SYSTEMTIME& t = r->start;
    CNumericLocaleScope numbers;
    const DRV_RecordHeader header{&t, static_cast<int32_t>(r->channels), r->rate, r->from, r->to};
    switch (r->format) {
        case 1:
            r->countPos = DRV_WriteMatHeader(f, header, "VELTAR", "3.5.15.0");
            break;
        case 2:
            PLT_fprintf(f, "Version:\t%d\n", 3);
            PLT_fprintf(f, "Sample ID:\t%s\n", "test1");
            PLT_fprintf(f, "Data File:\t%ls\n", r->path);
            PLT_fprintf(f, "Method:\t %s\n", "TestMethod1");
            PLT_fprintf(f, "User Name:\t%s\n", "Administrator");
            PLT_fprintf(f, "Acquisition Time:\t%02d.%02d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour,
                        t.wMinute, t.wSecond);
            PLT_fprintf(f, "Sample Rate (Hz):\t%.6f\n", r->rate);
            PLT_fprintf(f, "Number of Points:\t");
            CountField(r);
            PLT_fprintf(f, "Wavelength Start (nm):\t%g\n", r->from);
            PLT_fprintf(f, "Wavelength End (nm):\t%g\n", r->to);
            PLT_fprintf(f, "Wavelength Step (nm):\t%.6f\n", Step(r));
            PLT_fprintf(f, "Points per Spectrum:\t%u\n", r->channels);
            PLT_fprintf(f, "Absorbance Units:\t%s\n", "mV");
            PLT_fprintf(f, "Absorbance Multiplier:\t%.6f\n", 1.0);
            break;
        case 3:
            PLT_fprintf(f, "#Date: %02d.%02d.%04d %02d:%02d:%02d.%03d\n", t.wDay, t.wMonth, t.wYear, t.wHour,
                        t.wMinute, t.wSecond, t.wMilliseconds);
            PLT_fprintf(f, "#Samples: ");
            CountField(r);
            PLT_fprintf(f, "#Channels: %d\n", static_cast<int>(r->channels));
            PLT_fprintf(f, "#Rate [Hz]: %.6f\n", r->rate);
            PLT_fprintf(f, "#From: %.6f\n", r->from);
            PLT_fprintf(f, "#To: %.6f\n", r->to);
            PLT_fprintf(f, "0");
            for (uint32_t i = 0; i < r->channels; ++i) PLT_fprintf(f, " %g", r->from + i * Step(r));
            PLT_fprintf(f, "\n");
            break;
        default:
            DRV_WriteIndexHeader(f, header);
            break;
    }
    return 1;
}

int DUNOKRI_RecordClose(RecordState* r) {
    if (!r || !r->file) return 0;
    const DRV_RecordKind kind = r->format == 1 ? DRV_RECORD_MAT : r->format != 0 ? DRV_RECORD_ASC : DRV_RECORD_TEXT;
    DRV_FinishRecordFile(r->file, kind, r->countPos, r->channels, r->lines);
    r->file = nullptr;
    return 1;
}

int DUNOKRI_RecordStart(RecordState* r, int format, uint32_t channels, double rate, double from, double to) {
    if (!r) return ERROR_INVALID_HANDLE;
    DUNOKRI_RecordStop(r);
    GetLocalTime(&r->start);
    r->format = format >= 1 && format <= 3 ? format : 0;
    const SYSTEMTIME& t = r->start;
    wchar_t folder[MAX_PATH];
    RI_RecordFolder(folder, MAX_PATH);
    PLT_snwprintf(r->path, 260, L"%ls%ls_%02d%02d%02d_%02d%02d%02d_%d-%d.%ls", folder,
                  r->prefix ? r->prefix : L"dunokri", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
                  static_cast<int>(std::lround(from)), static_cast<int>(std::lround(to)), kExtensions[r->format]);
    if (r->format == 2 && (from > 1000 || to > 1000)) {
        to -= from;
        from = 0;
    }
    r->channels = channels;
    r->rate = rate;
    r->from = from;
    r->to = to;
    r->lines = 0;
    if (!DUNOKRI_RecordOpenFile(r)) return 2;
    DUNOKRI_RecordWriteHeader(r);
    r->active = 1;
    if (r->runEvent) SetEvent(r->runEvent);
    return 0;
}

int DUNOKRI_RecordStop(RecordState* r) {
    if (!r) return ERROR_INVALID_HANDLE;
    if (r->active) {
        if (r->runEvent) ResetEvent(r->runEvent);
        // An acknowledgement given before the run event was reset may come
        // from a scan whose line is still being written: only one given
        // after it counts.
        if (r->ackEvent) {
            ResetEvent(r->ackEvent);
            const double start = DRV_NowMs();
            while (!IsSet(r->ackEvent) && DRV_NowMs() - start < DRV_Ms(kAckWaitMs)) DRV_Sleep(DRV_Ms(5));
        }
        DUNOKRI_RecordClose(r);
    }
    if (r->runEvent) ResetEvent(r->runEvent);
    if (r->ackEvent) ResetEvent(r->ackEvent);
    r->active = 0;
    return 0;
}

int DUNOKRI_RecordWriteLine(RecordState* r, uint32_t count, uint32_t, const float* values) {
    if (!r || !r->file || !values) return 0;
    FILE* f = r->file;
    const uint32_t k = std::min(count, r->channels);
    auto value = [&](uint32_t i) { return i < k ? static_cast<double>(values[i]) : 0.0; };
    if (r->format == 1) {
        std::string column(static_cast<size_t>(r->channels) * 8, '\0');
        for (uint32_t i = 0; i < r->channels; ++i)
            StoreLEF64(reinterpret_cast<uint8_t*>(column.data()) + 8 * i, value(i));
        fwrite(column.data(), 1, column.size(), f);
    } else {
        CNumericLocaleScope numbers;
        if (r->format == 2) {
            for (uint32_t i = 0; i < r->channels; ++i) PLT_fprintf(f, "%s%.3f", i ? "\t" : "", value(i));
        } else if (r->format == 3) {
            PLT_fprintf(f, "%.6f", r->lines / (r->rate * 60));
            for (uint32_t i = 0; i < r->channels; ++i) PLT_fprintf(f, " %.3f", value(i));
        } else {
            PLT_fprintf(f, "%u", r->lines);
            for (uint32_t i = 0; i < r->channels; ++i) PLT_fprintf(f, ";%.6f", value(i));
        }
        PLT_fprintf(f, "\n");
    }
    // The scan window shows the count while the reader writes.
    std::atomic_ref<uint32_t>(r->lines).fetch_add(1, std::memory_order_relaxed);
    return 1;
}

int DUNOKRI_RunRecord(DeviceContext* dev) {
    if (!dev) return ERROR_INVALID_HANDLE;
    RecordState* r = RI_Record(dev);
    ScanState* s = RI_Scan(dev);
    if (!r || !s) return ERROR_INVALID_HANDLE;
    if (r->active) return 1;
    uint32_t n = 0;
    double rate = 0, xFrom = 0, xTo = 0;
    int64_t from = DRV_PeekWord(&dev->params[RI_RECORD_FROM]);
    int64_t to = DRV_PeekWord(&dev->params[RI_RECORD_TO]);
    {
        std::unique_lock<std::mutex> lock;
        if (s->scanLock) lock = std::unique_lock<std::mutex>(*s->scanLock);
        n = s->n;
        if (n == 0) return 1;
        // One sample leaves no room below the last: both ends go to it.
        if (from > static_cast<int64_t>(n) - 2) from = std::max<int64_t>(static_cast<int64_t>(n) - 2, 0);
        if (to >= n) to = n - 1;
        if (to < from) to = from;
        rate = s->packetRate;
        xFrom = s->x[from];
        xTo = s->x[to];
    }
    DRV_PutWord(&dev->params[RI_RECORD_FROM], static_cast<uint32_t>(from));
    DRV_PutWord(&dev->params[RI_RECORD_TO], static_cast<uint32_t>(to));
    return DUNOKRI_RecordStart(r, static_cast<int>(DRV_PeekWord(&dev->params[RI_RECORD_FORMAT])),
                               static_cast<uint32_t>(to - from + 1), rate, xFrom, xTo);
}

// ---- The play file -------------------------------------------------------------------------------

int DUNOKRI_PlayClose(RiPlayFile* play) {
    if (!play) return 0;
    std::atomic_ref<int32_t>(play->playing).store(0, std::memory_order_relaxed);
    play->channels = 0;
    play->lines = 0;
    if (play->file) fclose(play->file);
    play->file = nullptr;
    return 1;
}

int DUNOKRI_OpenPlayFile(const wchar_t* path, RiPlayFile* play) {
    if (!play) return 0;
    // Read as bytes, each line's CR dropped by the reader: a text-mode
    // stream's position would not be the byte offset the seeks need.
    FILE* f = path ? PLT_wfopen(path, L"rb") : nullptr;
    uint32_t channels = 0, lines = 0;
    double rate = 0, from = 0, to = 0;
    off_t dataStart = 0;
    uint32_t indexColumns = 0;
    bool index = false, valid = f != nullptr;
    std::string line(RI_PLAY_LINE, '\0');
    while (valid && ReadLine(f, line.data(), line.size())) {
        const char* text = line.c_str();
        if (text[0] != '#') {
            ++lines;
        } else if (lines) {
            valid = false;
        } else if (StartsWith(text, "#Channels: ")) {
            channels = static_cast<uint32_t>(std::strtol(text + 11, nullptr, 10));
        } else if (StartsWith(text, "#Rate: ")) {
            rate = static_cast<double>(UTL_ParseDoubleA(text + 7, '.'));
        } else if (StartsWith(text, "#From: ")) {
            from = static_cast<double>(UTL_ParseDoubleA(text + 7, '.'));
        } else if (StartsWith(text, "#To: ")) {
            to = static_cast<double>(UTL_ParseDoubleA(text + 5, '.'));
        } else if (StartsWith(text, "#Index;")) {
            const auto semicolons = static_cast<uint32_t>(std::count(text, text + std::strlen(text), ';'));
            if (channels == 0 || semicolons < channels) {
                valid = false;
            } else {
                index = true;
                indexColumns = semicolons;
                dataStart = ftello(f);
            }
        }
    }
    // A "#Channels:" line after the index line must still fit its columns.
    valid = valid && index && channels > 0 && indexColumns >= channels && lines > 0 &&
            fseeko(f, dataStart, SEEK_SET) == 0;
    DUNOKRI_PlayClose(play);
    if (!valid) {
        if (f) fclose(f);
        *play = RiPlayFile{};
        return 0;
    }
    play->file = f;
    play->playing = 0;
    play->rate = rate;
    play->lines = lines;
    play->current = -1;
    play->channels = channels;
    play->dataStart = dataStart;
    play->from = from;
    play->to = to;
    return 1;
}

int DUNOKRI_PlayRewind(RiPlayFile* play) {
    if (!play) return 0;
    if (!play->file) return 1;
    fseeko(play->file, play->dataStart, SEEK_SET);
    play->current = 0;
    return 1;
}

int VANTURI_PlaySeekLine(RiPlayFile* play, int n) {
    if (!play) return 0;
    DUNOKRI_PlayRewind(play);
    if (!play->file || n <= 0 || play->lines == 0) return 1;
    while (static_cast<uint32_t>(play->current) < static_cast<uint32_t>(n) &&
           static_cast<uint32_t>(play->current) < play->lines) {
        if (!ReadLine(play->file, play->line, sizeof play->line)) break;
        ++play->current;
    }
    return 1;
}

int DUNOKRI_PlayReadLine(RiPlayFile* play, uint32_t maxValues, uint32_t* count, float* values) {
    if (!play || !count || !values || !play->file) return 0;
    if (static_cast<uint32_t>(play->current) >= play->lines) return 0;
    if (!ReadLine(play->file, play->line, sizeof play->line)) return 0;
    uint32_t n = 0;
    for (const char* p = std::strchr(play->line, ';'); p && n < maxValues; p = std::strchr(p + 1, ';'))
        values[n++] = static_cast<float>(UTL_ParseDoubleA(p + 1, '.'));
    *count = n;
    ++play->current;
    return 1;
}

// The scan window's text export; a build without windows exports too.
// whole-file test: drivers/ri/ri_saves_test.cpp RiSaves.ScanTextIsWrittenWhole
int DUNOKRI_ExportScanText(const wchar_t* file, uint32_t count, const double* x, const double* y, const double* scale,
                           const double* offset) {
    if (!file || (count && (!x || !y))) return ERROR_INVALID_HANDLE;
    return UTL_SaveWholeFile(file, true, [&](FILE* f) {
        const CNumericLocaleScope numbers;
        if (scale) PLT_fprintf(f, "#X-scale: %g\n", *scale);
        if (offset) PLT_fprintf(f, "#X-offset: %g\n", *offset);
        PLT_fprintf(f, "Index\tSignal\n");
        for (uint32_t i = 0; i < count; ++i) PLT_fprintf(f, "%.0f\t%.2f\n", x[i], y[i]);
        return true;
    });
}
