/*
 * Writes recorded detector scans as text, ASC or MAT files. A header goes out first, then one row
 * or column a scan, filled up with zeros when a scan brings fewer values than channels, so the
 * table stays rectangular. The ASC and MAT headers hold a count not yet known: their writers
 * answer its file position, which the caller keeps and hands to DRV_FinishRecordFile. The index
 * recording functions pick MAT or text by a flag and put the recording's numeric locale in force
 * around text only.
 */
#include "drivers/common/drv_record.h"

#include <string>

#include "drivers/common/drv_clock.h"
#include "foundation/bytes.h"
#include "foundation/mat_stream.h"
#include "platform/core/plt_files.h"
#include "platform/core/plt_printf.h"

namespace {

// Text streams turn LF into CR LF: a position is right only once what is
// buffered has gone out.
off_t Position(FILE* f) {
    std::fflush(f);
    return ftello(f);
}

void WriteDate(FILE* f, const SYSTEMTIME& t) {
    PLT_fprintf(f, "#Date: %02d.%02d.%04d %02d:%02d:%02d.%03d\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
                t.wSecond, t.wMilliseconds);
}

// Two channels after "#Index" give "#Index;Ch001;Ch002"; a count of 0 or less leaves the first
// title alone.
void WriteChannelNames(FILE* f, const char* first, int32_t channels) {
    PLT_fprintf(f, "%s", first);
    for (int32_t i = 1; i <= channels; ++i) PLT_fprintf(f, ";Ch%03d", i);
    PLT_fprintf(f, "\n");
}

// A plain cast would turn a negative count into a huge unsigned one.
uint32_t Channels(int32_t channels) { return channels > 0 ? static_cast<uint32_t>(channels) : 0; }

}  // namespace

void DRV_WriteTimeHeader(FILE* f, const DRV_RecordHeader& h) {
    WriteDate(f, *h.start);
    PLT_fprintf(f, "#Channels: %d\n", h.channels);
    PLT_fprintf(f, "#Rate: %.2f\n", h.rate);
    PLT_fprintf(f, "#From: %.3g\n", h.from);
    PLT_fprintf(f, "#To: %.3g\n", h.to);
    WriteChannelNames(f, "#Time[min]", h.channels);
}

void DRV_WriteIndexHeader(FILE* f, const DRV_RecordHeader& h) {
    WriteDate(f, *h.start);
    PLT_fprintf(f, "#Channels: %d\n", h.channels);
    PLT_fprintf(f, "#Rate: %.6f\n", h.rate);
    if (h.microvolts) PLT_fprintf(f, "#Signal_level: uV\n");
    PLT_fprintf(f, "#From: %.6f\n", h.from);
    PLT_fprintf(f, "#To: %.6f\n", h.to);
    WriteChannelNames(f, "#Index", h.channels);
}

off_t DRV_WriteAscHeader(FILE* f, const DRV_RecordHeader& h, const wchar_t* fileName) {
    const SYSTEMTIME& t = *h.start;
    PLT_fprintf(f, "Version:\t%d\n", 3);
    PLT_fprintf(f, "Sample ID:\t%s\n", "test1");
    PLT_fprintf(f, "Data File:\t%ls\n", fileName);
    PLT_fprintf(f, "Method:\t %s\n", "TestMethod1");
    PLT_fprintf(f, "User Name:\t%s\n", "Administrator");
    PLT_fprintf(f, "Acquisition Time:\t%02d.%02d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour,
                t.wMinute, t.wSecond);
    PLT_fprintf(f, "Sample Rate (Hz):\t%.2f\n", h.rate);
    PLT_fprintf(f, "Number of Points:\t");
    // Taken between label and number, so the final count lands on the placeholder; its 8
    // blank-padded characters hold up to 99999999 spectra.
    const off_t countAt = Position(f);
    PLT_fprintf(f, "%-8u\n", 0u);
    PLT_fprintf(f, "Wavelength Start (nm):\t%g\n", h.from);
    PLT_fprintf(f, "Wavelength End (nm):\t%g\n", h.to);
    // Divides by the gaps between channels, not by the channels: 200 to 400 over 101 channels
    // gives 200 / 100 = 2. One channel has no gap and would divide by 0, hence the fixed 1.
    PLT_fprintf(f, "Wavelength Step (nm):\t%.6f\n", h.channels < 2 ? 1.0 : (h.to - h.from) / (h.channels - 1));
    PLT_fprintf(f, "Points per Spectrum:\t%u\n", Channels(h.channels));
    PLT_fprintf(f, "Absorbance Units:\t%s\n", "mV");
    PLT_fprintf(f, "Absorbance Multiplier:\t%.6f\n", 1.0);
    return countAt;
}

off_t DRV_WriteMatHeader(FILE* f, const DRV_RecordHeader& h, const char* creator, const char* version) {
    MAT_WriteStreamHeader(f, creator, version);
    const int32_t channels = h.channels;
    const char16_t level[2] = {u'u', u'V'};
    MatArrayDesc fields[5] = {{MAT_TC_INT32, "channels", 1, 1, &channels}, {MAT_TC_DOUBLE, "rate", 1, 1, &h.rate}};
    uint32_t n = 2;
    // The optional field goes third, so n is both the next free slot and the final count: 5 fields
    // with the level, 4 without.
    if (h.microvolts) fields[n++] = {MAT_TC_CHAR16, "siglevel", 1, 2, level};
    fields[n++] = {MAT_TC_DOUBLE, "from", 1, 1, &h.from};
    fields[n++] = {MAT_TC_DOUBLE, "to", 1, 1, &h.to};
    MAT_WriteStruct(f, "info", n, fields);
    // Behind the info struct and in front of the matrix, so that finishing rewrites this very
    // header with the true column count.
    const off_t dataAt = Position(f);
    MAT_WriteDoubleArray(f, "data", Channels(h.channels), 0, nullptr);
    return dataAt;
}

void DRV_WriteTimeRow(FILE* f, double minutes, uint32_t channels, uint32_t n, const double* values) {
    PLT_fprintf(f, "%.5f", minutes < 0 ? 0.0 : minutes);
    for (uint32_t i = 0; i < channels; ++i) PLT_fprintf(f, ";%.6g", i < n ? values[i] : 0.0);
    PLT_fprintf(f, "\n");
}

// No separator is written between the values, so valueFormat must bring its own along with one
// conversion for a double, as ";%.6g" does.
void DRV_WriteIndexRow(FILE* f, uint32_t index, const char* valueFormat, uint32_t channels, uint32_t n,
                       const double* values) {
    PLT_fprintf(f, "%u", index);
    for (uint32_t i = 0; i < channels; ++i) PLT_fprintf(f, valueFormat, i < n ? values[i] : 0.0);
    PLT_fprintf(f, "\n");
}

void DRV_WriteAscRow(FILE* f, uint32_t channels, uint32_t n, const double* values) {
    for (uint32_t i = 0; i < channels; ++i) PLT_fprintf(f, i ? "\t%.3f" : "%.3f", i < n ? values[i] : 0.0);
    PLT_fprintf(f, "\n");
}

void DRV_WriteMatColumn(FILE* f, uint32_t channels, uint32_t n, const double* values) {
    // Zero bytes read as 0.0, so channels past n need no store: 2 values in 4 channels still write
    // 32 bytes, the last 16 of them zero.
    std::string column(static_cast<size_t>(channels) * 8, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(column.data());
    for (uint32_t i = 0; i < channels && i < n; ++i) StoreLEF64(bytes + 8 * i, values[i]);
    std::fwrite(column.data(), 1, column.size(), f);
}

void DRV_FinishRecordFile(FILE* f, DRV_RecordKind kind, off_t countAt, uint32_t channels, uint32_t rows) {
    if (!f) return;
    if (kind != DRV_RECORD_TEXT) {
        std::fflush(f);
        // Seeking back needs a file opened for writing, not for appending, where output would go
        // to the end. If the seek fails, the header keeps its first count and the file is still
        // closed.
        if (fseeko(f, countAt, SEEK_SET) == 0) {
            if (kind == DRV_RECORD_MAT)
                MAT_WriteDoubleArray(f, "data", channels, rows, nullptr);
            else
                PLT_fprintf(f, "%-8u", rows);
        }
    }
    std::fclose(f);
}

void DRV_RecordFileName(wchar_t* out, size_t size, const wchar_t* folder, const wchar_t* prefix,
                        const SYSTEMTIME& t, bool mat) {
    PLT_snwprintf(out, size, L"%ls%ls_%02d%02d%02d_%02d%02d%02d.%ls", folder, prefix, t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond, mat ? L"mat" : L"csv");
}

// whole-file: the recorders that append rows during a run (every driver's)
FILE* DRV_OpenRecordFile(const wchar_t* name, bool mat) { return PLT_wfopen(name, mat ? L"w+b" : L"w"); }

off_t DRV_WriteIndexRecordHeader(FILE* f, bool mat, const DRV_RecordHeader& h, locale_t numbers, off_t keep) {
    if (mat) return DRV_WriteMatHeader(f, h, "VELTAR", "3.5.15.0");
    DRV_RowLocale rows(numbers);
    DRV_WriteIndexHeader(f, h);
    return keep;
}

void DRV_WriteIndexRecordScan(FILE* f, bool mat, locale_t numbers, uint32_t index, const char* valueFormat,
                              uint32_t channels, uint32_t n, const double* values) {
    if (mat) {
        DRV_WriteMatColumn(f, channels, n, values);
        return;
    }
    DRV_RowLocale rows(numbers);
    DRV_WriteIndexRow(f, index, valueFormat, channels, n, values);
}

// *numbers must be null or a copy made here, since it is freed. The copy stays valid when the
// starting thread later changes its own locale.
void DRV_KeepRowLocale(locale_t* numbers) {
    if (*numbers) freelocale(*numbers);
    *numbers = duplocale(uselocale(nullptr));
}

void DRV_DropRowLocale(locale_t* numbers) {
    if (!*numbers) return;
    freelocale(*numbers);
    *numbers = nullptr;
}

void DRV_AwaitRecordStop(HANDLE stopped, double pollMs) {
    if (!stopped) return;
    const double start = DRV_NowMs();
    // The wait of 0 only tests the event, so the time limit is looked at between polls even if the
    // writer never answers.
    while (WaitForSingleObject(stopped, 0) != WAIT_OBJECT_0 && DRV_NowMs() - start < DRV_Ms(3000))
        DRV_Sleep(DRV_Ms(pollMs));
}

// An end above 1000 marks the range as pixels: 500 to 1200 becomes 0 to 700, while 200 to 800
// stays as it is.
const wchar_t* DRV_RecordFormatFile(int* format, double* from, double* to) {
    if (*format == 2) {
        // A pixel range goes into the file as a range from 0.
        if (*from > 1000 || *to > 1000) {
            *to -= *from;
            *from = 0;
        }
        return L"asc";
    }
    if (*format == 3) return L"mat";
    *format = 1;
    return L"csv";
}
