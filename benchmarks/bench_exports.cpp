// The data-window exports of a large record beside the bare libraries writing
// the same numbers in the same run: 16 detector channels of 1,000,000 points
// (10 points a second, so the AIA grid has a point for each sample, a hair
// past it: the grid's step is 1/600 minute rounded to float).
//
// AIA holds one detector per file, so the exporter writes 16 files, one per
// channel; the netCDF-C baselines write the 16 float arrays once as 16 files
// of one variable (the exporter's layout) and once as one file of 16
// variables. The exporter's price includes resampling the doubles onto the
// float grid, the extremes, the attributes, and its write-beside-and-rename
// with a flush to disk. netCDF-C fills variables before the data overwrite
// them unless told not to; the exporter leaves the fill out, and the durable
// baselines do too. One durable baseline is handed the floats ready-made;
// another starts from the record's doubles as the exporter does, so the
// cost of the resampling shows apart from the exporter's own.
//
// The MAT exports write x and y of every plot as doubles in a struct array;
// libmatio writes the same arrays in the same shape (uncompressed Level 5).
//
// Files go to a private folder under $VELTAR_BENCH_DIR, else /dev/shm, so the
// figures measure the writers rather than the disk; the folder is removed
// when the program exits.
#include <benchmark/benchmark.h>
#include <matio.h>
#include <netcdf.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "durable_rename.h"
#include "matio_plots.h"
#include "model/measured_data.h"
#include "services/aia_export.h"
#include "services/mat_tree.h"

namespace {

constexpr int kChannels = 16;
constexpr uint32_t kPoints = 1000000;
constexpr int kMarks = 20;

// Removed at exit, whatever the benchmarks left behind.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        const char* env = getenv("VELTAR_BENCH_DIR");
        std::string tmpl = std::string(env && *env ? env : "/dev/shm") + "/veltar_bench_exports_XXXXXX";
        if (mkdtemp(tmpl.data())) path = tmpl;
    }
    ~ScratchFolder() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& Folder() {
    static ScratchFolder folder;
    return folder.path;
}

std::string Path(const std::string& name) { return Folder() + "/" + name; }
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

double TimeOf(uint32_t i) { return i / 600.0; }  // minutes
double ValueOf(int channel, uint32_t i) { return channel * 10.0 + (i % 1000) * 0.05; }

// The record every export writes; plots copy their points.
struct Source {
    MeasData md;
    std::vector<std::vector<float>> floats;  // what the AIA files hold
    std::vector<std::vector<double>> x, y;   // what the MAT files hold
    std::vector<double> marks;
    Source() {
        CH_Init(&md);
        x.assign(kChannels, std::vector<double>(kPoints));
        y.assign(kChannels, std::vector<double>(kPoints));
        floats.assign(kChannels, std::vector<float>(kPoints));
        for (int k = 0; k < kChannels; ++k) {
            for (uint32_t i = 0; i < kPoints; ++i) {
                x[k][i] = TimeOf(i);
                y[k][i] = ValueOf(k, i);
                floats[k][i] = static_cast<float>(y[k][i]);
            }
            const std::wstring legend = L"UV " + std::to_wstring(200 + k * 10);
            CH_AddPlot(&md, legend.c_str(), L"", legend.c_str(), L"absorbance", L"mAU", nullptr, 1, kPoints,
                       x[k].data(), y[k].data());
        }
        md.plotSet.marks = static_cast<MarkRecord*>(calloc(kMarks, sizeof(MarkRecord)));
        for (int i = 0; i < kMarks; ++i) {
            md.plotSet.marks[i].time = (i + 1) * 75.0;
            marks.push_back(md.plotSet.marks[i].time);
        }
        md.plotSet.markCount = kMarks;
        md.exportSel = {CH_EXPORT_SELECTED, CH_EXPORT_SELECTED, CH_EXPORT_SELECTED, CH_EXPORT_SELECTED,
                        CH_EXPORT_SELECTED};
    }
    ~Source() { CH_Free(&md); }
    // The AIA exporter writes the first selected plot.
    void Select(int channel) {
        for (int k = 0; k < kChannels; ++k) {
            uint32_t& flags = md.plotSet.plots[k].flags;
            flags = k == channel ? (flags | CH_EXPORT_SELECTED) : (flags & ~CH_EXPORT_SELECTED);
        }
    }
};

Source& Data() {
    static Source source;
    return source;
}

// Empties the folder between iterations, untimed, so every writer starts
// from the same state instead of paying for the previous file's pages.
void Empty() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Folder(), ec)) std::filesystem::remove(e.path(), ec);
}

void Clear(benchmark::State& state) {
    state.PauseTiming();
    Empty();
    state.ResumeTiming();
}

// One untimed pass before the timed ones: the first time the folder grows
// to a size the kernel must find pages for, it costs several times a later
// pass, which three iterations cannot average away.
template <typename Write>
void Run(benchmark::State& state, Write write) {
    if (!write()) {
        state.SkipWithError("write failed");
        return;
    }
    Empty();
    for (auto _ : state) {
        if (!write()) {
            state.SkipWithError("write failed");
            break;
        }
        Clear(state);
    }
}

std::string ChannelName(const char* stem, int k) { return std::string(stem) + std::to_string(k); }

// ---- AIA netCDF --------------------------------------------------------------

constexpr int64_t kAiaBytes = int64_t{kChannels} * kPoints * 4;

// The grid must match the data, or the two sides write different amounts.
double AiaPoints(const std::string& path) {
    int id = -1, dim = -1;
    size_t len = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &id) == NC_NOERR) {
        if (nc_inq_dimid(id, "point_number", &dim) == NC_NOERR) nc_inq_dimlen(id, dim, &len);
        nc_close(id);
    }
    return static_cast<double>(len);
}

void BM_Aia16_VeltarExport(benchmark::State& state) {
    Source& src = Data();
    std::vector<std::wstring> paths;
    for (int k = 0; k < kChannels; ++k) paths.push_back(Wide(Path(ChannelName("aia", k) + ".cdf")));
    double points = 0;
    Run(state, [&] {
        for (int k = 0; k < kChannels; ++k) {
            src.Select(k);
            if (EXP_WriteAiaNetcdf(paths[k].c_str(), &src.md, 1, 0) != 0) return false;
        }
        if (points == 0) points = AiaPoints(Path(ChannelName("aia", 0) + ".cdf"));
        return true;
    });
    src.Select(-1);
    state.counters["points"] = points;
    state.SetBytesProcessed(state.iterations() * kAiaBytes);
}

// fillMode: NC_FILL as the exporter, or NC_NOFILL.
void NetcdfFiles(benchmark::State& state, int fillMode) {
    const Source& src = Data();
    std::vector<std::string> paths;
    for (int k = 0; k < kChannels; ++k) paths.push_back(Path(ChannelName("nc", k) + ".cdf"));
    Run(state, [&] {
        for (int k = 0; k < kChannels; ++k) {
            int id = -1, dim = -1, var = -1, old = 0;
            int rc = nc_create(paths[k].c_str(), NC_CLOBBER, &id);
            if (rc != NC_NOERR) return false;
            nc_set_fill(id, fillMode, &old);
            nc_def_dim(id, "point_number", kPoints, &dim);
            nc_def_var(id, "ordinate_values", NC_FLOAT, 1, &dim, &var);
            rc = nc_enddef(id);
            if (rc == NC_NOERR) rc = nc_put_var_float(id, var, src.floats[k].data());
            const int closed = nc_close(id);
            if (rc != NC_NOERR || closed != NC_NOERR) return false;
        }
        return true;
    });
    state.SetBytesProcessed(state.iterations() * kAiaBytes);
}

// One float variable per file without pre-fill, written as the exporter
// makes a file durable: into a temporary file beside the target, synced,
// renamed over it and the folder synced, so both sides pay for durability
// alike. `values(k)` gives channel k's floats.
// tuned: netCDF gets the exporter's larger buffer and the disk is started
// on each 32,768-value part as it is written, the two I/O habits of the
// exporter, so that the figure beside it shows what they are worth apart
// from its own work.
template <typename Values>
bool DurableNetcdfFiles(const std::vector<std::string>& paths, Values values, bool tuned = false) {
    for (int k = 0; k < kChannels; ++k) {
        const float* v = values(k);
        const std::string temp = paths[k] + ".tmp";
        int id = -1, dim = -1, var = -1, old = 0;
        size_t buffer = 131072;
        int rc = tuned ? nc__create(temp.c_str(), NC_CLOBBER, 0, &buffer, &id) : nc_create(temp.c_str(), NC_CLOBBER, &id);
        if (rc != NC_NOERR) return false;
        nc_set_fill(id, NC_NOFILL, &old);
        nc_def_dim(id, "point_number", kPoints, &dim);
        nc_def_var(id, "ordinate_values", NC_FLOAT, 1, &dim, &var);
        rc = nc_enddef(id);
        if (!tuned) {
            if (rc == NC_NOERR) rc = nc_put_var_float(id, var, v);
        } else {
            const int early = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
            for (size_t first = 0; first < kPoints && rc == NC_NOERR; first += 32768) {
                const size_t length = std::min<size_t>(32768, kPoints - first);
                rc = nc_put_vara_float(id, var, &first, &length, v + first);
                if (early >= 0) sync_file_range(early, 0, 0, SYNC_FILE_RANGE_WRITE);
            }
            if (early >= 0) close(early);
        }
        const int closed = nc_close(id);
        if (rc != NC_NOERR || closed != NC_NOERR) return false;
        if (!bench::DurableRename(temp, paths[k], Folder())) return false;
    }
    return true;
}

// The floats handed over ready-made: the baseline the exporter is held to.
void BM_Aia16_NetcdfFilesNoFillDurable(benchmark::State& state) {
    const Source& src = Data();
    std::vector<std::string> paths;
    for (int k = 0; k < kChannels; ++k) paths.push_back(Path(ChannelName("ncd", k) + ".cdf"));
    Run(state, [&] { return DurableNetcdfFiles(paths, [&](int k) { return src.floats[k].data(); }); });
    state.SetBytesProcessed(state.iterations() * kAiaBytes);
}

// The same with the exporter's two I/O habits (see DurableNetcdfFiles).
void BM_Aia16_NetcdfFilesNoFillDurableTuned(benchmark::State& state) {
    const Source& src = Data();
    std::vector<std::string> paths;
    for (int k = 0; k < kChannels; ++k) paths.push_back(Path(ChannelName("nct", k) + ".cdf"));
    Run(state, [&] { return DurableNetcdfFiles(paths, [&](int k) { return src.floats[k].data(); }, true); });
    state.SetBytesProcessed(state.iterations() * kAiaBytes);
}

// The same, but starting where the exporter starts: the record's doubles,
// put on the float grid by a plain linear interpolation and their extremes
// found, so the figure beside the exporter's is the same work done plainly.
void BM_Aia16_NetcdfFromRecordDurable(benchmark::State& state) {
    const Source& src = Data();
    std::vector<std::string> paths;
    for (int k = 0; k < kChannels; ++k) paths.push_back(Path(ChannelName("ncr", k) + ".cdf"));
    std::vector<float> grid;
    double extremes = 0;
    Run(state, [&] {
        return DurableNetcdfFiles(paths, [&](int k) {
            const PlotRecord& p = src.md.plotSet.plots[k];
            const uint32_t n = p.count;
            const double step = static_cast<double>(1.0f / 600.0f);
            const auto points = static_cast<uint32_t>(std::trunc(static_cast<float>(p.x[n - 1]) / (1.0f / 600.0f))) + 1;
            grid.assign(std::max(points, kPoints), static_cast<float>(p.y[n - 1]));
            uint32_t i = 1;
            for (uint32_t g = 0; g < points; ++g) {
                const double xg = g * step;
                while (i + 1 < n && xg > p.x[i]) ++i;
                if (xg > p.x[i]) break;
                grid[g] = static_cast<float>(p.y[i - 1] + (p.y[i] - p.y[i - 1]) * (xg - p.x[i - 1]) / (p.x[i] - p.x[i - 1]));
            }
            double lo = p.y[0], hi = p.y[0];
            for (uint32_t j = 0; j < n; ++j) {
                lo = std::min(lo, p.y[j]);
                hi = std::max(hi, p.y[j]);
            }
            extremes += hi - lo;
            return grid.data();
        });
    });
    benchmark::DoNotOptimize(extremes);
    state.SetBytesProcessed(state.iterations() * kAiaBytes);
}

void BM_Aia16_NetcdfFiles(benchmark::State& state) { NetcdfFiles(state, NC_FILL); }
void BM_Aia16_NetcdfFilesNoFill(benchmark::State& state) { NetcdfFiles(state, NC_NOFILL); }

void BM_Aia16_NetcdfOneFile(benchmark::State& state) {
    const Source& src = Data();
    const std::string path = Path("nc16.cdf");
    Run(state, [&] {
        int id = -1, dim = -1, vars[kChannels];
        int rc = nc_create(path.c_str(), NC_CLOBBER, &id);
        if (rc != NC_NOERR) return false;
        nc_def_dim(id, "point_number", kPoints, &dim);
        for (int k = 0; k < kChannels; ++k)
            nc_def_var(id, ChannelName("ordinate_values_", k).c_str(), NC_FLOAT, 1, &dim, &vars[k]);
        rc = nc_enddef(id);
        for (int k = 0; k < kChannels && rc == NC_NOERR; ++k) rc = nc_put_var_float(id, vars[k], src.floats[k].data());
        const int closed = nc_close(id);
        return rc == NC_NOERR && closed == NC_NOERR;
    });
    state.SetBytesProcessed(state.iterations() * kAiaBytes);
}

// ---- MAT ---------------------------------------------------------------------

constexpr int64_t kMatBytes = int64_t{kChannels} * kPoints * 8 * 2;

void BM_Mat16_VeltarPlots(benchmark::State& state) {
    const Source& src = Data();
    const std::wstring path = Wide(Path("plots.mat"));
    Run(state, [&] { return EXP_WriteMatPlots(path.c_str(), &src.md) == 0; });
    state.SetBytesProcessed(state.iterations() * kMatBytes);
}

void BM_Mat16_VeltarFull(benchmark::State& state) {
    const Source& src = Data();
    const std::wstring path = Wide(Path("full.mat"));
    Run(state, [&] { return EXP_WriteMatFile(path.c_str(), &src.md) == 0; });
    state.SetBytesProcessed(state.iterations() * kMatBytes);
}

// Plots = struct(plot = 1x16 struct(x, y), marks), the shape of the plots export.
void BM_Mat16_Matio(benchmark::State& state) {
    const Source& src = Data();
    const std::string path = Path("matio.mat");
    Run(state, [&] {
        return bench::MatioWritePlots(Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5), src.x, src.y, src.marks);
    });
    state.SetBytesProcessed(state.iterations() * kMatBytes);
}

// Builds the data before the first timing so no benchmark pays for it.
const bool kPrepared = [] {
    Folder();
    Data();
    return true;
}();

}  // namespace

// The durable writes measure the whole process's CPU beside the wall time
// (the exporter resamples on helper threads): where the wall time stands
// far above the CPU, the disk decides the figure.
BENCHMARK(BM_Aia16_VeltarExport)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Aia16_NetcdfFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Aia16_NetcdfFilesNoFill)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Aia16_NetcdfFilesNoFillDurable)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Aia16_NetcdfFilesNoFillDurableTuned)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Aia16_NetcdfFromRecordDurable)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_Aia16_NetcdfOneFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mat16_VeltarPlots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mat16_VeltarFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Mat16_Matio)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
