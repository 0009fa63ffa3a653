#include "drivers/ccd/mola_record.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "devices/device_context.h"
#include "devices/device_log.h"
#include "devices/device_messages.h"
#include "devices/device_params.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_stream.h"
#include "foundation/clock.h"
#include "foundation/mat_stream.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"
#include "platform/core/winerror.h"

namespace {

constexpr int kRecordFormat = 131;

// The starting thread's numeric locale for the time of one row.
class RowLocale {
public:
    explicit RowLocale(locale_t numbers) : old_(numbers ? uselocale(numbers) : nullptr) {}
    ~RowLocale() {
        if (old_) uselocale(old_);
    }
    RowLocale(const RowLocale&) = delete;
    RowLocale& operator=(const RowLocale&) = delete;

private:
    locale_t old_;
};

// The text streams translate LF into CR LF: the position of the count is
// only right once what is buffered has gone out.
off_t Position(FILE* f) {
    std::fflush(f);
    return ftello(f);
}

void WriteHeader(MolaRecording* r) {
    const SYSTEMTIME& d = r->startDate;
    FILE* f = r->file;
    switch (r->format) {
        case 2:
            std::fprintf(f, "Version:\t%d\n", 3);
            std::fprintf(f, "Sample ID:\t%s\n", "test1");
            {
                char name[1100];
                PLT_snprintf(name, sizeof name, "Data File:\t%ls\n", r->fileName);
                std::fputs(name, f);
            }
            std::fprintf(f, "Method:\t %s\n", "TestMethod1");
            std::fprintf(f, "User Name:\t%s\n", "Administrator");
            std::fprintf(f, "Acquisition Time:\t%02d.%02d.%04d %02d:%02d:%02d\n", d.wDay, d.wMonth, d.wYear, d.wHour,
                         d.wMinute, d.wSecond);
            std::fprintf(f, "Sample Rate (Hz):\t%.2f\n", r->rate);
            std::fprintf(f, "Number of Points:\t");
            r->patchPosition = Position(f);
            std::fprintf(f, "%-8u\n", 0u);
            std::fprintf(f, "Wavelength Start (nm):\t%g\n", r->from);
            std::fprintf(f, "Wavelength End (nm):\t%g\n", r->to);
            std::fprintf(f, "Wavelength Step (nm):\t%.6f\n",
                         r->channels < 2 ? 1.0 : (r->to - r->from) / (r->channels - 1));
            std::fprintf(f, "Points per Spectrum:\t%u\n", unsigned(r->channels));
            std::fprintf(f, "Absorbance Units:\t%s\n", "mV");
            std::fprintf(f, "Absorbance Multiplier:\t%.6f\n", 1.0);
            break;
        case 3: {
            MAT_WriteStreamHeader(f, DEV_GetProgramNameA(), DEV_GetProgramVersionA());
            const int32_t channels = r->channels;
            const MatArrayDesc fields[] = {
                {MAT_TC_INT32, "channels", 1, 1, &channels},
                {MAT_TC_DOUBLE, "rate", 1, 1, &r->rate},
                {MAT_TC_DOUBLE, "from", 1, 1, &r->from},
                {MAT_TC_DOUBLE, "to", 1, 1, &r->to},
            };
            MAT_WriteStruct(f, "info", 4, fields);
            r->patchPosition = ftello(f);
            MAT_WriteDoubleArray(f, "data", uint32_t(r->channels), 0, nullptr);
            break;
        }
        default:
            std::fprintf(f, "#Date: %02d.%02d.%04d %02d:%02d:%02d.%03d\n", d.wDay, d.wMonth, d.wYear, d.wHour,
                         d.wMinute, d.wSecond, d.wMilliseconds);
            std::fprintf(f, "#Channels: %d\n", r->channels);
            std::fprintf(f, "#Rate: %.2f\n", r->rate);
            std::fprintf(f, "#From: %.3g\n", r->from);
            std::fprintf(f, "#To: %.3g\n", r->to);
            std::fprintf(f, "#Time[min]");
            for (int c = 1; c <= r->channels; ++c) std::fprintf(f, ";Ch%03d", c);
            std::fprintf(f, "\n");
            break;
    }
}

}  // namespace

void MOLA_RecCreateEvents(MolaRecording* rec) {
    if (!rec) return;
    if (!rec->recordingEvent) rec->recordingEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!rec->missedEvent) rec->missedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void MOLA_RecCloseEvents(MolaRecording* rec) {
    if (!rec) return;
    for (HANDLE* h : {&rec->recordingEvent, &rec->missedEvent}) {
        if (*h) CloseHandle(*h);
        *h = nullptr;
    }
}

int MOLA_RecStart(MolaRecording* rec, int format, int channels, double rate, double from, double to,
                  const wchar_t* model, const wchar_t* serial) {
    if (!rec) return ERROR_INVALID_HANDLE;
    if (rec->format) MOLA_RecStop(rec);
    GetLocalTime(&rec->startDate);
    const wchar_t* ext = L"csv";
    if (format == 2) {
        ext = L"asc";
        // A pixel range goes into the file as a range from 0.
        if (from > 1000 || to > 1000) {
            to -= from;
            from = 0;
        }
    } else if (format == 3) {
        ext = L"mat";
    } else {
        format = 1;
    }
    rec->channels = channels < 0 ? 0 : channels;
    rec->rate = rate;
    rec->from = from;
    rec->to = to;
    rec->model = model && *model ? model : L"moladad";
    rec->serial = serial && *serial ? serial : rec->model;
    rec->rows = 0;
    rec->format = format;
    const SYSTEMTIME& d = rec->startDate;
    const wchar_t* sample = DEV_GetSampleId();
    const wchar_t* folder = DEV_GetLogDir();
    PLT_snwprintf(rec->fileName, 260, L"%lspda_%ls_%.0f-%.0f_%ls_%02d%02d%02d_%02d%02d%02d.%ls", folder ? folder : L"",
                  sample && *sample ? sample : L"sample", from, to, rec->serial, d.wYear, d.wMonth, d.wDay, d.wHour,
                  d.wMinute, d.wSecond, ext);
    rec->file = PLT_wfopen(rec->fileName, format == 3 ? L"w+b" : L"w");
    if (!rec->file) return 2;
    if (rec->numbers) freelocale(rec->numbers);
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
    const int k = std::max(0, std::min(count, rec->channels));
    FILE* f = rec->file;
    RowLocale numbers(rec->numbers);
    switch (rec->format) {
        case 2:
            for (int i = 0; i < k; ++i) std::fprintf(f, i ? "\t%.3f" : "%.3f", values[i]);
            for (int i = k; i < rec->channels; ++i) std::fprintf(f, i ? "\t%.3f" : "%.3f", 0.0);
            std::fprintf(f, "\n");
            break;
        case 3:
            for (int i = 0; i < rec->channels; ++i) {
                const double v = i < k ? values[i] : 0.0;
                std::fwrite(&v, sizeof v, 1, f);
            }
            break;
        default:
            std::fprintf(f, "%.5f", std::max(0.0, (CLK_NowMs() - rec->startTime) / 60000.0));
            for (int i = 0; i < rec->channels; ++i) std::fprintf(f, ";%.6g", i < k ? values[i] : 0.0);
            std::fprintf(f, "\n");
            break;
    }
    ++rec->rows;
    return 1;
}

int MOLA_RecStop(MolaRecording* rec) {
    if (!rec) return 0;
    if (rec->active) {
        if (rec->recordingEvent) ResetEvent(rec->recordingEvent);
        if (rec->file) {
            if (rec->format == 3) {
                fseeko(rec->file, rec->patchPosition, SEEK_SET);
                MAT_WriteDoubleArray(rec->file, "data", uint32_t(rec->channels), rec->rows, nullptr);
            } else if (rec->format == 2) {
                std::fflush(rec->file);
                fseeko(rec->file, rec->patchPosition, SEEK_SET);
                std::fprintf(rec->file, "%-8u", rec->rows);
            }
            std::fclose(rec->file);
            rec->file = nullptr;
        }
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
    return MOLA_RecStart(&mp->recording, int(format), int(to - from + 1), period ? 1000.0 / period : 0, from, to,
                         DEV_GetModel(dev), DEV_GetSerial(dev));
}
