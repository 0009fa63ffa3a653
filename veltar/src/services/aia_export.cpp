#include "services/aia_export.h"

#include <fcntl.h>
#include <netcdf.h>
#include <unistd.h>

#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "foundation/dates.h"
#include "foundation/str_util.h"
#include "model/measured_data.h"
#include "platform/core/libloader.h"
#include "platform/core/plt_files.h"
#include "platform/core/winerror.h"
#include "services/aia_grid.h"
#include "services/export_file.h"

namespace {

// netCDF-C brings HDF5, a second libcurl and some twenty more libraries
// that nothing but this export needs: it is mapped the first time a file is
// written, not at every start of the program.
struct NetCdf {
    decltype(&::nc__create) create_sized;
    decltype(&::nc_create) create;
    decltype(&::nc_put_att_text) put_att_text;
    decltype(&::nc_set_fill) set_fill;
    decltype(&::nc_def_dim) def_dim;
    decltype(&::nc_def_var) def_var;
    decltype(&::nc_inq_libvers) inq_libvers;
    decltype(&::nc_enddef) enddef;
    decltype(&::nc_put_var_float) put_var_float;
    decltype(&::nc_put_vara_float) put_vara_float;
    decltype(&::nc_close) close;
};

const NetCdf* Nc() {
    static const NetCdf* const lib = []() -> const NetCdf* {
        void* so = PLT_OpenSharedObject(VELTAR_NETCDF_SONAME);
        if (!so) return nullptr;
        static NetCdf l;
        const bool all =
            PLT_BindSymbol(so, "nc__create", l.create_sized) &&
            PLT_BindSymbol(so, "nc_create", l.create) &&
            PLT_BindSymbol(so, "nc_put_att_text", l.put_att_text) &&
            PLT_BindSymbol(so, "nc_set_fill", l.set_fill) &&
            PLT_BindSymbol(so, "nc_def_dim", l.def_dim) &&
            PLT_BindSymbol(so, "nc_def_var", l.def_var) &&
            PLT_BindSymbol(so, "nc_inq_libvers", l.inq_libvers) &&
            PLT_BindSymbol(so, "nc_enddef", l.enddef) &&
            PLT_BindSymbol(so, "nc_put_var_float", l.put_var_float) &&
            PLT_BindSymbol(so, "nc_put_vara_float", l.put_vara_float) &&
            PLT_BindSymbol(so, "nc_close", l.close);
        return all ? &l : nullptr;
    }();
    return lib;
}

std::string Stamp(const LocalTimeTz& t) {
    char buf[48];
    snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%s", t.time.wYear, t.time.wMonth, t.time.wDay, t.time.wHour,
             t.time.wMinute, t.time.wSecond, UTL_ZoneText(t).c_str());
    return buf;
}

void PutFixed(int id, int var, const char* name, const char* text) {
    Nc()->put_att_text(id, var, name, strlen(text), text);
}

// The first selected plot, or -1.
int ChosenPlot(const MeasData* md) {
    if (!(md->exportSel.plots & CH_EXPORT_SELECTED) || !md->plotSet.plots) return -1;
    for (uint32_t i = 0; i < md->plotSet.plotCount; ++i)
        if (md->plotSet.plots[i].flags & CH_EXPORT_SELECTED) return static_cast<int>(i);
    return -1;
}

int NcWriteError(int status) {
    // netCDF reports a failing write of its buffers as a system errno
    // (positive) or as its own code.
    if (status > 0) return ExportFile::WriteError(status);
    return ERROR_WRITE_FAULT;
}

// Creates the netCDF file at a wide path; with buffer, netCDF gets a buffer
// of that size instead of its default of a few blocks, which turns a signal
// into thousands of tiny writes.
int NcCreate(const wchar_t* path, int mode, size_t* buffer, int* id) {
    std::string utf8;
    if (!path || !id || !PLT_PathToUtf8(path, utf8)) return NC_EINVAL;
    if (!Nc()) return NC_ENOTBUILT;
    return buffer ? Nc()->create_sized(utf8.c_str(), mode, 0, buffer, id) : Nc()->create(utf8.c_str(), mode, id);
}

// The values go to the file in parts of this many points as the grid gets
// them, and the disk starts on each part as it is handed over, so that the
// flush before the rename waits for little more than the last part.
constexpr uint32_t kPutPoints = 32768;
constexpr size_t kNcBuffer = 131072;

}  // namespace

int EXP_StoreFloatCallback(int32_t index, double, double y, void* user) {
    auto* buffer = static_cast<AiaValues*>(user);
    if (!buffer || !buffer->values || index < 0 || static_cast<uint32_t>(index) >= buffer->count) return 0;
    buffer->values[index] = static_cast<float>(y);
    return 1;
}

int EXP_NcCreateInFolder(const wchar_t* path, int mode, int* id) { return NcCreate(path, mode, nullptr, id); }

int EXP_NcPutTextAttW(int id, int variable, const char* name, const wchar_t* text) {
    if (!Nc()) return NC_ENOTBUILT;
    const std::string utf8 = EXP_Utf8(text ? text : L"");
    return Nc()->put_att_text(id, variable, name, utf8.size() + 1, utf8.c_str());
}

// whole-file test: services/aia_export_test.cpp AiaExport.WriteReplacesALinkNeverWritingThroughOne
int EXP_WriteAiaNetcdf(const wchar_t* path, const MeasData* md, int /*cLocale*/, double interval) {
    if (!path || !md) return ERROR_INVALID_HANDLE;
    // Before any file is made: without the library there is nothing to write.
    if (!Nc()) return ERROR_MOD_NOT_FOUND;

    // Time grid and values.
    float sampling = 1.0f / 600.0f;
    float runLength = 0;
    float detMax = -1000, detMin = 1000;
    uint32_t points = 0;
    // Every point up to `points` is written below: no zeroing first.
    std::unique_ptr<float[]> values;
    // Resamples and finds the extremes beside the writing of the file.
    std::optional<AiaGrid> grid;
    const int chosen = ChosenPlot(md);
    const PlotRecord* plot = chosen >= 0 ? &md->plotSet.plots[chosen] : nullptr;
    if (plot && plot->count > 0 && plot->x && plot->y) {
        const uint32_t n = plot->count;
        if (interval > 0) {
            sampling = static_cast<float>(interval);
        } else {
            const float d = static_cast<float>((plot->x[n - 1] - plot->x[0]) * 60.0);
            if (!(d > 1.1920929e-7f)) {
                sampling = 1.0f / 600.0f;
            } else {
                float r = static_cast<float>(n) / d;
                if (r < 1) {
                    r = 1;
                } else {
                    const float whole = std::floor(r);
                    r = (r - whole < 0.1f) ? whole : whole + 1;
                }
                sampling = 1.0f / (60.0f * r);
            }
        }
        runLength = static_cast<float>(plot->x[n - 1]);
        const float count = std::trunc(runLength / sampling) + 1;
        // A grid that cannot be held (a NaN or absurd run length) is refused
        // as the memory it would take.
        if (count > 1.0e9f) return ERROR_OUTOFMEMORY;
        points = count >= 1 ? static_cast<uint32_t>(count) : 0;
        if (points > 0) {
            values.reset(new (std::nothrow) float[static_cast<size_t>(points) + 16]);
            if (!values) return ERROR_OUTOFMEMORY;
        }
        // The float grid's last times can land a hair past the last sample
        // (the run length is rounded to float): those points take the last
        // sample's value, as the interpolation clamped to the data would,
        // never a 0 that reads as a signal drop.
        AiaGrid::Input in;
        in.count = n;
        in.x = plot->x;
        in.y = plot->y;
        in.step = sampling;
        in.out = values.get();
        in.points = points;
        in.capacity = points > 0 ? points + 16 : 0;
        grid.emplace(in);
    }

    std::vector<float> marks;
    if ((md->exportSel.marks & CH_EXPORT_SELECTED) && md->plotSet.marks && md->plotSet.markCount) {
        try {
            marks.resize(md->plotSet.markCount);
        } catch (...) {
            return ERROR_OUTOFMEMORY;
        }
        for (uint32_t i = 0; i < md->plotSet.markCount; ++i) marks[i] = static_cast<float>(md->plotSet.marks[i].time);
    }

    ExportFile out;
    if (int rc = out.Reserve(path)) return rc;
    // netCDF-C replaces the file it creates, so a device or pipe as target
    // gets the file made in a private temporary file first and copied. That
    // file has no name in the folder: netCDF opens it by the name of its
    // descriptor, as it does the replacement's temporary file.
    std::string scratch;
    struct ScratchGuard {
        int fd = -1;
        ~ScratchGuard() {
            if (fd >= 0) close(fd);
        }
    } scratchGuard;
    if (out.direct()) {
        const char* dir = getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/veltar-aia-XXXXXX";
        scratchGuard.fd = mkostemp(name.data(), O_CLOEXEC);
        if (scratchGuard.fd < 0) return ERROR_FILE_NOT_FOUND;
        unlink(name.c_str());
        scratch = "/proc/self/fd/" + std::to_string(scratchGuard.fd);
    }
    int id = -1;
    std::wstring work = PLT_Utf8ToWide(scratch.empty() ? out.WorkName().c_str() : scratch.c_str());
    // Either work file was made empty and exclusively for this export.
    size_t buffer = kNcBuffer;
    if (NcCreate(work.c_str(), NC_CLOBBER, &buffer, &id) != NC_NOERR) return ERROR_FILE_NOT_FOUND;
    // Only a file that is kept is worth starting the disk on early.
    const int flushFd = scratch.empty() ? out.WorkFd() : -1;
    // Every variable is written whole below, so netCDF's pre-fill of each one
    // would only write the file twice.
    int oldFill = 0;
    Nc()->set_fill(id, NC_NOFILL, &oldFill);

    static const struct {
        const char* name;
        size_t len;
    } kStrings[] = {{"_2_byte_string", 2},   {"_4_byte_string", 4},   {"_8_byte_string", 8},
                    {"_16_byte_string", 16}, {"_32_byte_string", 32}, {"_64_byte_string", 64},
                    {"_128_byte_string", 128}, {"_255_byte_string", 255}};
    int dim = 0;
    for (const auto& s : kStrings) Nc()->def_dim(id, s.name, s.len, &dim);
    int unlimited = -1, pointDim = -1, markDim = -1;
    Nc()->def_dim(id, "_unlimited", NC_UNLIMITED, &unlimited);
    if (points > 0) Nc()->def_dim(id, "point_number", points, &pointDim);
    if (!marks.empty()) Nc()->def_dim(id, "mark_number", marks.size(), &markDim);

    int vInterval, vDelay, vRun, vMax, vMin, vValues, vMarks;
    Nc()->def_var(id, "actual_sampling_interval", NC_FLOAT, 0, nullptr, &vInterval);
    // The standard's name, and beside it the spelling earlier versions
    // wrote, which scripts of the lab may still read.
    int vDelayOld;
    Nc()->def_var(id, "actual_delay_time", NC_FLOAT, 0, nullptr, &vDelay);
    Nc()->def_var(id, "actual_delayed_time", NC_FLOAT, 0, nullptr, &vDelayOld);
    Nc()->def_var(id, "actual_run_time_length", NC_FLOAT, 0, nullptr, &vRun);
    Nc()->def_var(id, "detector_maximum_value", NC_FLOAT, 0, nullptr, &vMax);
    Nc()->def_var(id, "detector_minimum_value", NC_FLOAT, 0, nullptr, &vMin);
    const int valuesDim = pointDim >= 0 ? pointDim : unlimited;
    Nc()->def_var(id, "ordinate_values", NC_FLOAT, 1, &valuesDim, &vValues);
    const int marksDim = markDim >= 0 ? markDim : unlimited;
    Nc()->def_var(id, "mark_retention_time", NC_FLOAT, 1, &marksDim, &vMarks);

    PutFixed(id, NC_GLOBAL, "dataset_completeness", "C1");
    PutFixed(id, NC_GLOBAL, "aia_template_revision", "1.0");
    std::string version = Nc()->inq_libvers();
    version = version.substr(0, version.find(' '));
    PutFixed(id, NC_GLOBAL, "netcdf_revision", version.c_str());
    PutFixed(id, NC_GLOBAL, "administrative_comments", "");
    PutFixed(id, NC_GLOBAL, "dataset_origin", "");
    PutFixed(id, NC_GLOBAL, "experiment_title", "");
    LocalTimeTz now{};
    UTL_GetLocalTimeTz(&now);
    PutFixed(id, NC_GLOBAL, "dataset_date_time_stamp", Stamp(now).c_str());
    PutFixed(id, NC_GLOBAL, "injection_date_time_stamp", Stamp(md->plotSet.inject).c_str());
    // Earlier spellings, kept beside the standard names.
    PutFixed(id, NC_GLOBAL, "dataset-origin", "");
    PutFixed(id, NC_GLOBAL, "experiment title", "");
    PutFixed(id, NC_GLOBAL, "dataset_data_time_stamp", Stamp(now).c_str());
    PutFixed(id, NC_GLOBAL, "injection_data_time_stamp", Stamp(md->plotSet.inject).c_str());
    const AnalysisSettings& a = md->analysis;
    EXP_NcPutTextAttW(id, NC_GLOBAL, "operator_name", UTL_FieldTextW(a.Analyst, ANL_ANALYST_LEN).c_str());
    EXP_NcPutTextAttW(id, NC_GLOBAL, "sample_id", UTL_FieldTextW(a.SampleID, ANL_SAMPLEID_LEN).c_str());
    EXP_NcPutTextAttW(id, NC_GLOBAL, "sample_name", UTL_FieldTextW(a.Description, ANL_DESCRIPTION_LEN).c_str());
    PutFixed(id, NC_GLOBAL, "sample_amount", "0");
    PutFixed(id, NC_GLOBAL, "sample_injection_volume", "0");
    EXP_NcPutTextAttW(id, NC_GLOBAL, "sample_note", UTL_FieldTextW(a.Note, ANL_NOTE_LEN).c_str());
    EXP_NcPutTextAttW(id, NC_GLOBAL, "source_file_reference", UTL_FieldTextW(md->origin, CH_PATH_LEN).c_str());
    EXP_NcPutTextAttW(id, NC_GLOBAL, "detection_method_name", UTL_FieldTextW(md->methodPath, CH_PATH_LEN).c_str());
    if (plot) {
        EXP_NcPutTextAttW(id, NC_GLOBAL, "detector_name", UTL_FieldTextW(plot->legend, CH_LEGEND_LEN).c_str());
        EXP_NcPutTextAttW(id, NC_GLOBAL, "detector_unit", UTL_FieldTextW(plot->unit, CH_UNIT_LEN).c_str());
    } else {
        PutFixed(id, NC_GLOBAL, "detector_name", "");
        PutFixed(id, NC_GLOBAL, "detector_unit", "");
    }
    PutFixed(id, NC_GLOBAL, "retention_unit", "Minutes");
    PutFixed(id, vValues, "uniform_sampling_flag", "Y");
    PutFixed(id, vValues, "autosampler_position", "-1");

    int status = Nc()->enddef(id);
    const float delay = 0;
    auto put = [&](int var, const float* v) {
        const int s = Nc()->put_var_float(id, var, v);
        if (status == NC_NOERR) status = s;
    };
    put(vInterval, &sampling);
    put(vDelay, &delay);
    put(vDelayOld, &delay);
    put(vRun, &runLength);
    int resampleResult = 0;
    if (points > 0) {
        for (uint32_t first = 0; first < points && status == NC_NOERR; first += kPutPoints) {
            const uint32_t end = std::min(points, first + kPutPoints);
            grid->Wait(end);
            const size_t start = first, length = end - first;
            status = Nc()->put_vara_float(id, vValues, &start, &length, values.get() + first);
            // Only starts the writing: what fails shows at the flush.
            if (flushFd >= 0) sync_file_range(flushFd, 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        uint32_t written = 0;
        bool redone = false;
        resampleResult = grid->Finish(&written, &redone);
        // Samples out of order: the values written so far were not the
        // single loop's.
        if (redone) put(vValues, values.get());
    }
    // Known once the values are: the same pass over the samples finds them.
    double mn = 0, mx = 0;
    if (grid && grid->Extremes(&mn, &mx)) {
        detMin = static_cast<float>(mn);
        detMax = static_cast<float>(mx);
    }
    put(vMax, &detMax);
    put(vMin, &detMin);
    if (!marks.empty()) put(vMarks, marks.data());
    const int closed = Nc()->close(id);
    if (status == NC_NOERR) status = closed;
    if (status != NC_NOERR) {
        out.Abandon();
        return NcWriteError(status);
    }
    if (!scratch.empty()) {
        FILE* in = fopen(scratch.c_str(), "rb");
        if (!in) return ERROR_FILE_NOT_FOUND;
        ExportFile device;
        int rc = device.Open(path, false);
        char block[65536];
        size_t n;
        while (rc == 0 && (n = fread(block, 1, sizeof block, in)) > 0)
            if (fwrite(block, 1, n, device.fp()) != n) break;
        fclose(in);
        if (rc == 0) rc = device.Commit();
        if (rc) return rc;
    } else if (int rc = out.Commit()) {
        return rc;
    }
    return resampleResult;
}
