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
#include "drivers/frame_a/adet.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/mat_stream.h"
#include "foundation/numbers.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"
#include "runtime/settings.h"

namespace {

std::wstring g_folder;  // tests: a folder of their own

}  // namespace

std::wstring ADET_RecordFolder() {
    if (!g_folder.empty()) return g_folder;
    const ProgramSettings* settings = SET_GetCurrent();
    std::wstring f = settings ? settings->Data : L"";
    if (!f.empty() && f.back() != L'/' && f.back() != L'\\') f += L'/';
    return f;
}

namespace {

// The numeric locale "C" on this thread for one scope.
class CNumbers {
public:
    CNumbers() {
        const char* old = UTL_SetNumericLocale("C");
        if (old) saved_ = old;
    }
    ~CNumbers() { UTL_SetNumericLocale(saved_.empty() ? nullptr : saved_.c_str()); }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

private:
    std::string saved_;
};

// The "info" struct of a MAT recording.
int WriteInfo(FILE* f, int32_t channels, double rate, double from, double to) {
    const MatArrayDesc fields[4] = {{MAT_TC_INT32, "channels", 1, 1, &channels},
                                    {MAT_TC_DOUBLE, "rate", 1, 1, &rate},
                                    {MAT_TC_DOUBLE, "from", 1, 1, &from},
                                    {MAT_TC_DOUBLE, "to", 1, 1, &to}};
    return MAT_WriteStruct(f, "info", 4, fields);
}

void WriteString(FILE* f, const std::string& s) { fwrite(s.data(), 1, s.size(), f); }

void CopyText(wchar_t* dst, size_t size, const wchar_t* src) {
    std::wcsncpy(dst, src, size - 1);
    dst[size - 1] = L'\0';
}

}  // namespace

void ADET_SetRecordFolder(const wchar_t* folder) { g_folder = folder ? folder : L""; }

int ADET_OpenRecordFile(ScanRecording* rec) {
    if (!rec || rec->file || !rec->format) return 0;
    rec->file = PLT_wfopen(rec->fileName, rec->format == 3 ? L"w+b" : L"w");
    return rec->file ? 1 : 0;
}

int ADET_WriteRecordHeader(ScanRecording* rec) {
    if (!rec || !rec->file) return 0;
    FILE* f = rec->file;
    const SYSTEMTIME& t = rec->startTime;
    CNumbers c;
    if (rec->format == 1) {
        PLT_fprintf(f, "#Date: %02d.%02d.%04d %02d:%02d:%02d.%03d\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                    t.wSecond, t.wMilliseconds);
        PLT_fprintf(f, "#Channels: %d\n", rec->points);
        PLT_fprintf(f, "#Rate: %.2f\n", rec->rate);
        PLT_fprintf(f, "#From: %.3g\n", rec->from);
        PLT_fprintf(f, "#To: %.3g\n", rec->to);
        PLT_fprintf(f, "#Time[min]");
        for (int i = 1; i <= rec->points; ++i) PLT_fprintf(f, ";Ch%03d", i);
        PLT_fprintf(f, "\n");
    } else if (rec->format == 2) {
        PLT_fprintf(f, "Version:\t%d\n", 3);
        PLT_fprintf(f, "Sample ID:\t%s\n", "test1");
        PLT_fprintf(f, "Data File:\t%ls\n", rec->fileName);
        PLT_fprintf(f, "Method:\t %s\n", "TestMethod1");
        PLT_fprintf(f, "User Name:\t%s\n", "Administrator");
        PLT_fprintf(f, "Acquisition Time:\t%02d.%02d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour,
                    t.wMinute, t.wSecond);
        PLT_fprintf(f, "Sample Rate (Hz):\t%.2f\n", rec->rate);
        PLT_fprintf(f, "Number of Points:\t");
        fflush(f);
        rec->countPos = ftello(f);
        PLT_fprintf(f, "%-8u\n", 0u);
        PLT_fprintf(f, "Wavelength Start (nm):\t%g\n", rec->from);
        PLT_fprintf(f, "Wavelength End (nm):\t%g\n", rec->to);
        PLT_fprintf(f, "Wavelength Step (nm):\t%.6f\n",
                    rec->points < 2 ? 1.0 : (rec->to - rec->from) / (rec->points - 1));
        PLT_fprintf(f, "Points per Spectrum:\t%u\n", static_cast<unsigned>(rec->points));
        PLT_fprintf(f, "Absorbance Units:\t%s\n", "mV");
        PLT_fprintf(f, "Absorbance Multiplier:\t%.6f\n", 1.0);
    } else if (rec->format == 3) {
        MAT_WriteStreamHeader(f, DEV_GetProgramNameA(), DEV_GetProgramVersionA());
        WriteInfo(f, rec->points, rec->rate, rec->from, rec->to);
        fflush(f);
        rec->countPos = ftello(f);
        MAT_WriteDoubleArray(f, "data", static_cast<uint32_t>(rec->points), 0, nullptr);
    } else {
        return 0;
    }
    return 1;
}

int ADET_CloseRecordFile(ScanRecording* rec) {
    if (!rec || !rec->file) return 0;
    FILE* f = rec->file;
    if (rec->format == 3) {
        fflush(f);
        if (fseeko(f, rec->countPos, SEEK_SET) == 0)
            MAT_WriteDoubleArray(f, "data", static_cast<uint32_t>(rec->points), rec->written, nullptr);
    } else if (rec->format == 2) {
        fflush(f);
        if (fseeko(f, rec->countPos, SEEK_SET) == 0) PLT_fprintf(f, "%-8u", rec->written);
    }
    fclose(f);
    rec->file = nullptr;
    return 1;
}

int ADET_StartRecording(ScanRecording* rec, int format, int points, double rate, double from, double to,
                        const wchar_t* model, const wchar_t* serial) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (rec->format) ADET_StopRecording(rec);
    GetLocalTime(&rec->startTime);
    const wchar_t* ext = L"csv";
    if (format == 2) {
        ext = L"asc";
        if (from > 1000 || to > 1000) {
            to -= from;
            from = 0;
        }
    } else if (format == 3) {
        ext = L"mat";
    } else {
        format = 1;
    }
    rec->points = points;
    rec->rate = rate;
    rec->from = from;
    rec->to = to;
    rec->written = 0;
    const wchar_t* id = rec->driverId ? rec->driverId : L"";
    CopyText(rec->modelText, 64, model && *model ? model : id);
    CopyText(rec->serialText, 64, serial && *serial ? serial : rec->modelText);
    rec->model = rec->modelText;
    rec->serial = rec->serialText;
    const wchar_t* sample = DEV_GetSampleId();
    const SYSTEMTIME& t = rec->startTime;
    PLT_snwprintf(rec->fileName, 260, L"%ls%ls_rec_%ls_%.0f-%.0f_%ls_%02d%02d%02d_%02d%02d%02d.%ls", ADET_RecordFolder().c_str(),
                  id, sample && *sample ? sample : L"sample", from, to, rec->serial, t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, ext);
    rec->format = format;
    if (!ADET_OpenRecordFile(rec)) return 2;
    ADET_WriteRecordHeader(rec);
    rec->startMs = CLK_NowMs();
    rec->active = 1;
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
    const uint32_t points = rec->points > 0 ? static_cast<uint32_t>(rec->points) : 0;
    const uint32_t n = count < points ? count : points;
    CNumbers c;
    if (rec->format == 1) {
        double minutes = (CLK_NowMs() - rec->startMs) / 60000.0;
        if (minutes < 0) minutes = 0;
        PLT_fprintf(f, "%.5f", minutes);
        for (uint32_t i = 0; i < points; ++i) PLT_fprintf(f, ";%.6g", i < n ? values[i] : 0.0);
        PLT_fprintf(f, "\n");
    } else if (rec->format == 2) {
        for (uint32_t i = 0; i < points; ++i) PLT_fprintf(f, i ? "\t%.3f" : "%.3f", i < n ? values[i] : 0.0);
        PLT_fprintf(f, "\n");
    } else {
        std::string col;
        col.reserve(points * 8);
        uint8_t b[8];
        for (uint32_t i = 0; i < points; ++i) {
            StoreLEF64(b, i < n ? values[i] : 0.0);
            col.append(reinterpret_cast<const char*>(b), 8);
        }
        WriteString(f, col);
    }
    ++rec->written;
    return 1;
}

int ADET_ExportScan(const wchar_t* fileName, uint32_t count, const double* values) {
    FILE* f = fileName ? PLT_wfopen(fileName, L"w") : nullptr;
    if (!f) return 2;
    {
        CNumbers c;
        PLT_fprintf(f, "Index\t%s\n", "CCD signal");
        for (uint32_t i = 0; values && i < count; ++i) PLT_fprintf(f, "%.0f\t%.0f\n", static_cast<double>(i), values[i]);
    }
    fclose(f);
    return 0;
}
