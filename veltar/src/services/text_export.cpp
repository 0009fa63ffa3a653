/*
 * Writes the plots, marks and descriptions of a measured-data record as text in three layouts. The
 * info text and the two-column text read the record directly; the multi-channel text goes through
 * a ChrExport, which EXP_WriteChrText fills with borrowed pointers. The writers share one path:
 * check the arguments, open an ExportFile, print with Put, and return what Commit reports. Put
 * ignores failed writes, so the point loops test ferror to stop early. A numeric locale scope
 * surrounds the measured values.
 */
#include "services/text_export.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "devices/driver_registry.h"
#include "foundation/arrays.h"
#include "foundation/dates.h"
#include "foundation/numbers.h"
#include "foundation/str_util.h"
#include "model/measured_data.h"
#include "platform/core/winerror.h"
#include "services/export_file.h"

namespace {

bool Selected(uint32_t word) { return (word & CH_EXPORT_SELECTED) != 0; }

void Put(FILE* f, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Put(FILE* f, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
}

// Indices into the plot table, in table order. Both the plots word of the selection and the plot's
// own flag must be set; with the word off or no table the list is empty, so callers may index the
// table with any entry.
std::vector<uint32_t> SelectedPlots(const MeasData* md) {
    std::vector<uint32_t> out;
    if (!Selected(md->exportSel.plots) || !md->plotSet.plots) return out;
    for (uint32_t i = 0; i < md->plotSet.plotCount; ++i)
        if (Selected(md->plotSet.plots[i].flags)) out.push_back(i);
    return out;
}

// NaN for a plot without points: comparisons with it are false, so such a plot counts as finished.
double LastX(const PlotRecord& p) { return (p.count && p.x) ? p.x[p.count - 1] : NAN; }

struct SeparatorSink {
    FILE* file;
    char separator;
};

// Resampling callback like EXP_PrintPairCallback, but with a chosen separator; user is a
// SeparatorSink that must live until the resampling returns.
int PrintSeparatedPair(LONG, double x, double y, void* user) {
    auto* sink = static_cast<SeparatorSink*>(user);
    if (!sink || !sink->file) return 0;
    return fprintf(sink->file, "%.12f%c%.12f\n", x, sink->separator, y) < 0 ? 0 : 1;
}

int PairCallback(LONG index, double x, double y, void* user) { return EXP_PrintPairCallback(index, x, y, user); }

void WriteCreatorLine(FILE* f, const char* kind) {
    // EXP_CREATOR is pasted into the format itself, so it must be a string literal without a
    // percent sign.
    Put(f, "# %s exported from " EXP_CREATOR ", %s\n", kind, EXP_AscTimeNow().c_str());
}

void WriteDeviceLine(FILE* f, const DevSnapshot& dev) {
    Put(f, "%s:", EXP_Utf8(DEV_GetTypeName(dev.model)).c_str());
    // The length is bounded because an identifier that fills the fixed field may have no NUL
    // behind it.
    std::wstring cid(dev.cid, wcsnlen(dev.cid, CH_DEVCID_LEN));
    Put(f, " %s (%s", EXP_Utf8(dev.name ? dev.name : L"", "?").c_str(), EXP_Utf8(cid.c_str()).c_str());
    // The identification list is double-NUL terminated inside its fixed
    // buffer; a copy with a guaranteed end keeps the item walk inside it.
    std::wstring ids(dev.id, CH_DEVID_LEN);
    ids.append(2, L'\0');
    // Used as formats, so each label needs exactly one %s. Items 1 to 3 take labels 0 to 2, and an
    // empty item leaves out its label too.
    static const char* const kLabels[] = {", type: %s", ", fw: %s", ", sn: %s"};
    for (int item = 1; item <= 3; ++item) {
        const wchar_t* text = UTL_MultiStrItemW(ids.c_str(), item);
        if (text && *text) Put(f, kLabels[item - 1], EXP_Utf8(text, "?").c_str());
    }
    Put(f, ")\n");
}

}  // namespace

int EXP_IsPlotSelected(const MeasData* md, uint32_t index) {
    if (!md || !Selected(md->exportSel.plots) || index >= md->plotSet.plotCount || !md->plotSet.plots) return 0;
    return Selected(md->plotSet.plots[index].flags) ? 1 : 0;
}

char* EXP_SpacesToUnderscores(char* text) {
    if (!text) return text;
    // Works on UTF-8 as well: the bytes of a multi-byte character are all above 0x7F, so none can
    // be mistaken for a blank. The length stays the same.
    for (char* p = text; *p; ++p)
        if (*p == ' ') *p = '_';
    return text;
}

int EXP_PrintPairCallback(int32_t, double x, double y, void* user) {
    auto* f = static_cast<FILE*>(user);
    if (!f) return 0;
    return fprintf(f, "%.12f\t%.12f\n", x, y) < 0 ? 0 : 1;
}

// whole-file test: services/text_export_test.cpp TextExport.WriteReplacesALinkNeverWritingThroughOne
int EXP_WriteInfoText(const wchar_t* path, const MeasData* md, int cLocale, double interval) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    ExportFile out;
    if (int rc = out.Open(path, true)) return rc;
    FILE* f = out.fp();

    WriteCreatorLine(f, "Text file");
    if (Selected(md->exportSel.method)) {
        Put(f, "#\n# method info\n");
        Put(f, "Method: \"%s\"\n", EXP_Utf8(md->method.name).c_str());
        Put(f, "Method description: \"%s\"\n", EXP_Utf8(md->method.description).c_str());
    }
    if (Selected(md->exportSel.analysis)) {
        const AnalysisSettings& a = md->analysis;
        Put(f, "#\n# analysis info\n");
        // The analysis texts are fixed fields, so each is copied up to its NUL or its field
        // length, whichever comes first, before conversion.
        Put(f, "SampleID: \"%s\"\n", EXP_Utf8(std::wstring(a.SampleID, wcsnlen(a.SampleID, ANL_SAMPLEID_LEN)).c_str()).c_str());
        Put(f, "Description: \"%s\"\n",
            EXP_Utf8(std::wstring(a.Description, wcsnlen(a.Description, ANL_DESCRIPTION_LEN)).c_str()).c_str());
        Put(f, "Analyst: \"%s\"\n", EXP_Utf8(std::wstring(a.Analyst, wcsnlen(a.Analyst, ANL_ANALYST_LEN)).c_str()).c_str());
        Put(f, "Note: \"%s\"\n", EXP_Utf8(std::wstring(a.Note, wcsnlen(a.Note, ANL_NOTE_LEN)).c_str()).c_str());
        Put(f, "Station: \"%u\"\n", md->plotSet.station);
        const SYSTEMTIME& t = md->plotSet.inject.time;
        Put(f, "Injection: \"%d.%d.%d %02d:%02d:%02d %s\"\n", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute,
            t.wSecond, UTL_ZoneText(md->plotSet.inject).c_str());
    }
    if (Selected(md->exportSel.devices)) {
        Put(f, "#\n# device info\n");
        // The table pointer is part of the loop condition, so a null table with a non-zero count
        // prints no device.
        for (uint32_t i = 0; md->devices && i < md->deviceCount; ++i) WriteDeviceLine(f, md->devices[i]);
    }

    {
        // The scope ends with this block, so the chosen numeric locale covers the plot and mark
        // values but not the path lines below.
        CNumericLocaleScope numbers(cLocale == 1);
        const std::vector<uint32_t> sel = SelectedPlots(md);
        const uint32_t P = static_cast<uint32_t>(sel.size());
        // M stays 0 when marks are not selected or there is no table; the mark column and its tabs
        // then vanish from header and rows alike.
        const uint32_t M =
            (Selected(md->exportSel.marks) && md->plotSet.marks) ? md->plotSet.markCount : 0;
        const PlotRecord* plots = md->plotSet.plots;
        const bool resample = interval > 0;
        if (P > 0 || M > 0) {
            Put(f, "#\n# data plots (count: %u", P);
            for (uint32_t k = 0; k < P; ++k) {
                const PlotRecord& p = plots[sel[k]];
                uint32_t rows = p.count;
                if (resample) {
                    const double last = LastX(p);
                    // Grid points from 0 up to the last x, both included: an end at 2.0 min with a
                    // step of 0.5 gives trunc(4) + 1 = 5 rows. An empty plot, or one with a
                    // negative or non-finite end, announces 0.
                    rows = (p.x && p.count && std::isfinite(last) && last >= 0)
                               ? static_cast<uint32_t>(std::trunc(last / interval)) + 1
                               : 0;
                }
                // Two plots with 1200 and 600 rows read "count: 2; 1200/600"; without plots only
                // "count: 0" remains.
                Put(f, "%s%u", k == 0 ? "; " : "/", rows);
            }
            Put(f, "), marks (count: %u)\n", M);
            for (uint32_t k = 0; k < P; ++k) {
                const PlotRecord& p = plots[sel[k]];
                // Inside a plot's column pair the separator is ';', between pairs it is a tab. The
                // last pair ends the line itself only when no mark column follows.
                Put(f, "Time [min];%s", EXP_Utf8(std::wstring(p.legend, wcsnlen(p.legend, CH_LEGEND_LEN)).c_str()).c_str());
                Put(f, " [%s]", EXP_Utf8(std::wstring(p.unit, wcsnlen(p.unit, CH_UNIT_LEN)).c_str()).c_str());
                if (k + 1 < P) Put(f, "\t");
                else Put(f, M == 0 ? "\n" : "\t");
            }
            if (M > 0) Put(f, "Time marks [min]\n");

            // Rows go on until the longest column ends, marks included. A shorter plot keeps its
            // place with a bare ';', so later columns do not shift: with plots of 3 and 1 points
            // and no marks, the second row is "x;y", a tab and ";".
            for (uint32_t j = 0;; ++j) {
                bool anyLeft = j < M;
                for (uint32_t k = 0; k < P && !anyLeft; ++k) {
                    const PlotRecord& p = plots[sel[k]];
                    if (resample) {
                        // Written so that a NaN end counts as exhausted.
                        anyLeft = p.x && p.count && LastX(p) >= j * interval;
                    } else {
                        anyLeft = p.x && j < p.count;
                    }
                }
                if (!anyLeft) break;
                for (uint32_t k = 0; k < P; ++k) {
                    const PlotRecord& p = plots[sel[k]];
                    if (!resample) {
                        if (p.x && p.y && j < p.count) Put(f, "%.12f;%.12f", p.x[j], p.y[j]);
                        else Put(f, ";");
                    } else {
                        // Computed from the row number and not summed up, so rounding errors do
                        // not build up over a long plot.
                        const double t = j * interval;
                        double v = 0;
                        // Where the interpolation yields no value, the cell stays empty like that
                        // of a finished plot.
                        if (p.x && p.y && UTL_InterpolateScan(p.count, p.x, p.y, t, &v)) Put(f, "%.12f;%.12f", t, v);
                        else Put(f, ";");
                    }
                    if (k + 1 < P || M > 0) Put(f, "\t");
                    else Put(f, "\n");
                }
                // The mark column is the last one, so it ends the row even after the marks have
                // run out.
                if (M > 0) {
                    if (j < M) Put(f, "%.12f", md->plotSet.marks[j].time);
                    Put(f, "\n");
                }
                // Without this, a full disk would not stop the loop until the rows were used up.
                if (ferror(f)) break;
            }
        }
    }

    // These closing lines carry no '#', yet IMP_LoadTextFile passes over them as data because they
    // start with a letter.
    Put(f, "#\n#\nfilepath: %s\n", EXP_Utf8(path).c_str());
    Put(f, "origin: %s\n", EXP_Utf8(std::wstring(md->origin, wcsnlen(md->origin, CH_PATH_LEN)).c_str()).c_str());
    Put(f, "prog. path: %s\n",
        EXP_Utf8(std::wstring(md->programPath, wcsnlen(md->programPath, CH_PATH_LEN)).c_str()).c_str());
    Put(f, "prog. version: %s\n",
        EXP_Utf8(std::wstring(md->programVersion, wcsnlen(md->programVersion, CH_VERSION_LEN)).c_str()).c_str());
    Put(f, "method path: %s\n",
        EXP_Utf8(std::wstring(md->methodPath, wcsnlen(md->methodPath, CH_PATH_LEN)).c_str()).c_str());
    Put(f, "computer: %s\n", EXP_Utf8(std::wstring(md->computer, wcsnlen(md->computer, CH_COMPUTER_LEN)).c_str()).c_str());
    Put(f, "username: %s\n", EXP_Utf8(std::wstring(md->user, wcsnlen(md->user, CH_USER_LEN)).c_str()).c_str());
    return out.Commit();
}

// whole-file test: services/text_export_test.cpp TextExport.WriteReplacesALinkNeverWritingThroughOne
int EXP_WriteTwoColumnText(const wchar_t* path, const MeasData* md, int cLocale, double interval,
                           wchar_t separator) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    ExportFile out;
    if (int rc = out.Open(path, true)) return rc;
    FILE* f = out.fp();
    WriteCreatorLine(f, "Text file");
    CNumericLocaleScope numbers(cLocale == 1);
    const std::vector<uint32_t> sel = SelectedPlots(md);
    if (!sel.empty()) {
        // Only the first selected plot fits this layout; further ones are left out. Without a
        // selection the file holds just the creator line.
        const PlotRecord& p = md->plotSet.plots[sel.front()];
        // Narrowed to one byte, so the separator must be an ASCII character.
        const char sep = static_cast<char>(separator);
        Put(f, "Time [min]%c%s", sep, EXP_Utf8(std::wstring(p.legend, wcsnlen(p.legend, CH_LEGEND_LEN)).c_str()).c_str());
        Put(f, " [%s]\n", EXP_Utf8(std::wstring(p.unit, wcsnlen(p.unit, CH_UNIT_LEN)).c_str()).c_str());
        if (p.x && p.y) {
            if (interval > 0) {
                // The grid starts at 0 and not at the first stored x, as in the info text.
                SeparatorSink sink{f, sep};
                UTL_ResampleLinear(p.count, p.x, p.y, 0.0, interval, PrintSeparatedPair, &sink);
            } else {
                for (uint32_t i = 0; i < p.count && !ferror(f); ++i) Put(f, "%.12f%c%.12f\n", p.x[i], sep, p.y[i]);
            }
        }
    }
    return out.Commit();
}

int EXP_WriteChrText(const wchar_t* path, const MeasData* md, int cLocale, int underscores, double interval) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    // The struct borrows its texts and points from the record, which is enough because it is used
    // up before this function returns. Zeroing it first gives channelCount its start value of 0.
    ChrExport chr{};
    chr.dataFile = md->origin;
    chr.method = md->method.name;
    chr.sampleId = md->analysis.SampleID;
    chr.sampleName = md->analysis.Description;
    chr.userName = md->analysis.Analyst;
    chr.inject = md->plotSet.inject;
    chr.cLocale = cLocale;
    chr.underscores = underscores;
    for (uint32_t index : SelectedPlots(md)) {
        // Selected plots after the twelfth are dropped without an error.
        if (chr.channelCount == EXP_CHR_MAX_CHANNELS) break;
        const PlotRecord& p = md->plotSet.plots[index];
        ChrChannel& c = chr.channels[chr.channelCount++];
        c.xTitle = L"Minutes";
        c.yTitle = p.quantity;
        c.xUnit = L"min";
        c.yUnit = p.unit;
        c.resample = interval > 0 ? 1 : 0;
        // Turns minutes per point into points per second: a step of 0.01 min is 0.6 s, so about
        // 1.667 Hz. Stored points are labelled with a fixed 10 Hz, which is not measured from
        // their x values.
        c.rate = interval > 0 ? 1.0 / (interval * 60.0) : 10.0;
        c.count = p.count;
        c.x = p.x;
        c.y = p.y;
    }
    return EXP_WriteMultiChannelText(path, &chr);
}

// whole-file test: services/text_export_test.cpp TextExport.WriteReplacesALinkNeverWritingThroughOne
//     through EXP_WriteChrText
int EXP_WriteMultiChannelText(const wchar_t* path, const ChrExport* in) {
    if (!path || !in) return ERROR_INVALID_HANDLE;
    // A copy, because counts and rates are corrected below while the caller's struct is const.
    ChrExport chr = *in;
    if (chr.channelCount > EXP_CHR_MAX_CHANNELS) chr.channelCount = EXP_CHR_MAX_CHANNELS;
    for (uint32_t i = 0; i < chr.channelCount; ++i) {
        ChrChannel& c = chr.channels[i];
        // With a count of 0 the code below does not touch the missing array.
        if (!c.x || !c.y) c.count = 0;
        // Written as a negation so that NaN is replaced too; the rate is a divisor further down.
        if (!(c.rate > 0)) c.rate = 10.0;
    }
    ExportFile out;
    if (int rc = out.Open(path, true)) return rc;
    FILE* f = out.fp();
    CNumericLocaleScope numbers(chr.cLocale == 1);

    // Replaces blanks in the values only; the labels keep theirs whatever the underscores option
    // says.
    auto text = [&](const wchar_t* w) {
        std::string s = EXP_Utf8(w);
        if (chr.underscores) EXP_SpacesToUnderscores(s.data());
        return s;
    };
    // The UTF-8 byte order mark, which has to be the very first output.
    Put(f, "\xEF\xBB\xBF");
    Put(f, "Format Version:\t1\n");
    Put(f, "Maxchannels:\t%u\n", chr.channelCount);
    Put(f, "Sample ID:\t%s\n", text(chr.sampleId).c_str());
    Put(f, "Data File:\t%s\n", text(chr.dataFile).c_str());
    Put(f, "Method:\t%s\n", text(chr.method).c_str());
    Put(f, "User Name:\t%s\n", text(chr.userName).c_str());
    const SYSTEMTIME& t = chr.inject.time;
    Put(f, "Acquisition Date and Time:\t%02d.%02d.%04d %02d:%02d:%02d\n", t.wDay, t.wMonth, t.wYear, t.wHour,
        t.wMinute, t.wSecond);
    Put(f, "Sample:\t%s\n", text(chr.sampleName).c_str());
    Put(f, "Amount:\t0\n");
    Put(f, "Dilution:\t1\n");
    Put(f, "ISTD Amount:\t0\n");
    Put(f, "Inj. Volume:\t0\n");
    const uint32_t n = chr.channelCount;
    // One point gives nothing to interpolate between, so such a channel is written as stored even
    // with resample set. The count line and the data loop both ask this, so that they treat a
    // channel alike.
    auto resampled = [](const ChrChannel& c) { return c.resample && c.count > 1; };
    if (n > 0) {
        Put(f, "Sampling Rate:");
        for (uint32_t i = 0; i < n; ++i) Put(f, "\t%g", chr.channels[i].rate);
        Put(f, "\tHz\n");
        Put(f, "Total Data Points:");
        for (uint32_t i = 0; i < n; ++i) {
            const ChrChannel& c = chr.channels[i];
            uint32_t points = c.count;
            if (resampled(c)) {
                // Last x in minutes times 60 times the rate, plus the point at 0: 2 min at 10 Hz
                // gives 1201.
                const double v = std::trunc(60.0 * c.x[c.count - 1] * c.rate + 1.0);
                // Converting a double outside the range of uint32_t is undefined, so such a value,
                // or NaN, becomes 0.
                points = (v > 0 && v < 4294967296.0) ? static_cast<uint32_t>(v) : 0;
            }
            Put(f, "\t%u", points);
        }
        Put(f, "\n");
        // Each row pairs a label with a pointer to a member, so one loop prints the same field of
        // the channels side by side.
        const struct {
            const char* label;
            const wchar_t* ChrChannel::*field;
        } rows[] = {{"X Axis Title:", &ChrChannel::xTitle},
                    {"Y Axis Title:", &ChrChannel::yTitle},
                    {"X Axis Units:", &ChrChannel::xUnit},
                    {"Y Axis Units:", &ChrChannel::yUnit}};
        for (const auto& row : rows) {
            Put(f, "%s", row.label);
            for (uint32_t i = 0; i < n; ++i) Put(f, "\t%s", text(chr.channels[i].*row.field).c_str());
            Put(f, "\n");
        }
        Put(f, "X Axis Multiplier:");
        for (uint32_t i = 0; i < n; ++i) Put(f, "\t1");
        Put(f, "\n");
        Put(f, "Y Axis Multiplier:");
        for (uint32_t i = 0; i < n; ++i) Put(f, "\t1");
        Put(f, "\n");
        // Channels follow one another without a divider; the totals printed above are what tells a
        // reader where one ends.
        for (uint32_t i = 0; i < n && !ferror(f); ++i) {
            const ChrChannel& c = chr.channels[i];
            if (resampled(c)) {
                // Back from Hz to a step in minutes: 10 Hz gives 1/600 min.
                UTL_ResampleLinear(c.count, c.x, c.y, 0.0, 1.0 / (c.rate * 60.0), PairCallback, f);
            } else {
                for (uint32_t k = 0; k < c.count && !ferror(f); ++k) Put(f, "%.12f\t%.12f\n", c.x[k], c.y[k]);
            }
        }
    }
    return out.Commit();
}
