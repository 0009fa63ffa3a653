// MAT-file writing: the tree writer of the exports and the streaming writer
// of the recorders beside libmatio (uncompressed Level 5) on the same arrays
// in the same run: 16 channels of 1,000,000 doubles in one struct, and one
// array of 10,000,000 doubles. Files go to $VELTAR_BENCH_DIR, else /dev/shm,
// so the figures measure the writers rather than the disk. The tree writer
// also flushes its file to disk before the rename, which costs next to
// nothing on tmpfs but is part of its price on a real disk.
//
// The data window's MAT export of a record of 16 plots of 100 k and 1 M
// points (x and y as doubles, and the marks) beside libmatio writing the
// same shape and making it as durable: into a file beside the target,
// flushed to disk, renamed to the target and the folder flushed. The target
// is a new name each time, on both sides (StartClean says why).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <matio.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "durable_rename.h"
#include "matio_plots.h"
#include "model/measured_data.h"
#include "foundation/mat_stream.h"
#include "services/mat_tree.h"

namespace {

constexpr int kChannels = 16;
constexpr uint32_t kChannelPoints = 1000000;
constexpr uint32_t kBigPoints = 10000000;

std::string Dir() {
    const char* env = getenv("VELTAR_BENCH_DIR");
    return env && *env ? env : "/dev/shm";
}

std::string Path(const char* name) { return Dir() + "/veltar_bench_" + std::to_string(getpid()) + "_" + name; }
std::wstring WidePath(const char* name) {
    const std::string p = Path(name);
    return std::wstring(p.begin(), p.end());
}

const std::vector<std::vector<double>>& Channels() {
    static std::vector<std::vector<double>> ch = [] {
        std::vector<std::vector<double>> c(kChannels, std::vector<double>(kChannelPoints));
        for (int k = 0; k < kChannels; ++k)
            for (uint32_t i = 0; i < kChannelPoints; ++i) c[k][i] = k + i * 1e-3;
        return c;
    }();
    return ch;
}

const std::vector<double>& Big() {
    static std::vector<double> big = [] {
        std::vector<double> b(kBigPoints);
        for (uint32_t i = 0; i < kBigPoints; ++i) b[i] = i * 0.5;
        return b;
    }();
    return big;
}

const char* const kFieldNames[kChannels] = {"ch1", "ch2",  "ch3",  "ch4",  "ch5",  "ch6",  "ch7",  "ch8",
                                            "ch9", "ch10", "ch11", "ch12", "ch13", "ch14", "ch15", "ch16"};

void Finish(benchmark::State& state, int64_t bytes, const std::string& path) {
    state.SetBytesProcessed(state.iterations() * bytes);
    unlink(path.c_str());
}

// ---- 16 channels in a struct -------------------------------------------------

void BM_Struct16_VeltarTree(benchmark::State& state) {
    const auto& ch = Channels();
    const std::wstring path = WidePath("tree16.mat");
    for (auto _ : state) {
        MatFile* f = MAT_CreateFile();
        MatNode* kids[kChannels];
        const uint32_t dims[2] = {1, kChannelPoints};
        for (int k = 0; k < kChannels; ++k)
            kids[k] = &MAT_NewNumeric(MAT_MI_DOUBLE, kFieldNames[k], 2, dims, ch[k].data())->node;
        const uint32_t one[2] = {1, 1};
        MAT_AddVariable(f, &MAT_NewStruct("chan", 2, one, kChannels, kids)->node);
        if (MAT_WriteFile(path.c_str(), f, MAT_ROW_MAJOR) != 0) state.SkipWithError("write failed");
        MAT_FreeFile(f);
    }
    Finish(state, int64_t{kChannels} * kChannelPoints * 8, Path("tree16.mat"));
}

void BM_Struct16_VeltarStream(benchmark::State& state) {
    const auto& ch = Channels();
    const std::string path = Path("stream16.mat");
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "wb");
        MatArrayDesc fields[kChannels];
        for (int k = 0; k < kChannels; ++k) fields[k] = {MAT_TC_DOUBLE, kFieldNames[k], 1, kChannelPoints, ch[k].data()};
        MAT_WriteStreamHeader(f, "bench", "1.0");
        if (MAT_WriteStruct(f, "chan", kChannels, fields) != 0 || fclose(f) != 0) state.SkipWithError("write failed");
    }
    Finish(state, int64_t{kChannels} * kChannelPoints * 8, path);
}

void BM_Struct16_Matio(benchmark::State& state) {
    const auto& ch = Channels();
    const std::string path = Path("matio16.mat");
    for (auto _ : state) {
        mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
        size_t one[2] = {1, 1};
        matvar_t* s = Mat_VarCreateStruct("chan", 2, one, const_cast<const char**>(kFieldNames), kChannels);
        for (int k = 0; k < kChannels; ++k) {
            size_t dims[2] = {1, kChannelPoints};
            matvar_t* v = Mat_VarCreate(nullptr, MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims,
                                        const_cast<double*>(ch[k].data()), MAT_F_DONT_COPY_DATA);
            Mat_VarSetStructFieldByIndex(s, k, 0, v);
        }
        if (Mat_VarWrite(mat, s, MAT_COMPRESSION_NONE) != 0) state.SkipWithError("write failed");
        Mat_VarFree(s);
        Mat_Close(mat);
    }
    Finish(state, int64_t{kChannels} * kChannelPoints * 8, path);
}

// ---- One array of 10 million points ------------------------------------------

void BM_Array10M_VeltarTree(benchmark::State& state) {
    const auto& big = Big();
    const std::wstring path = WidePath("tree10m.mat");
    for (auto _ : state) {
        MatFile* f = MAT_CreateFile();
        const uint32_t dims[2] = {1, kBigPoints};
        MAT_AddVariable(f, &MAT_NewNumeric(MAT_MI_DOUBLE, "signal", 2, dims, big.data())->node);
        if (MAT_WriteFile(path.c_str(), f, MAT_ROW_MAJOR) != 0) state.SkipWithError("write failed");
        MAT_FreeFile(f);
    }
    Finish(state, int64_t{kBigPoints} * 8, Path("tree10m.mat"));
}

void BM_Array10M_VeltarStream(benchmark::State& state) {
    const auto& big = Big();
    const std::string path = Path("stream10m.mat");
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "wb");
        MAT_WriteStreamHeader(f, "bench", "1.0");
        if (MAT_WriteDoubleArray(f, "signal", 1, kBigPoints, big.data()) != 0 || fclose(f) != 0)
            state.SkipWithError("write failed");
    }
    Finish(state, int64_t{kBigPoints} * 8, path);
}

void BM_Array10M_Matio(benchmark::State& state) {
    const auto& big = Big();
    const std::string path = Path("matio10m.mat");
    for (auto _ : state) {
        mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
        size_t dims[2] = {1, kBigPoints};
        matvar_t* v = Mat_VarCreate("signal", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, const_cast<double*>(big.data()),
                                    MAT_F_DONT_COPY_DATA);
        if (Mat_VarWrite(mat, v, MAT_COMPRESSION_NONE) != 0) state.SkipWithError("write failed");
        Mat_VarFree(v);
        Mat_Close(mat);
    }
    Finish(state, int64_t{kBigPoints} * 8, path);
}

// ---- The export of a record, durable on both sides ------------------------------

constexpr int kMarks = 20;

struct Record {
    MeasData md{};
    std::vector<std::vector<double>> x, y;
    std::vector<double> marks;
    explicit Record(uint32_t points) {
        CH_Init(&md);
        x.assign(kChannels, std::vector<double>(points));
        y.assign(kChannels, std::vector<double>(points));
        for (int k = 0; k < kChannels; ++k) {
            for (uint32_t i = 0; i < points; ++i) {
                x[k][i] = i / 600.0;
                y[k][i] = k * 10.0 + (i % 1000) * 0.05;
            }
            CH_AddPlot(&md, L"UV", L"", L"UV", L"absorbance", L"mAU", nullptr, 1, points, x[k].data(), y[k].data());
        }
        md.plotSet.marks = static_cast<MarkRecord*>(calloc(kMarks, sizeof(MarkRecord)));
        for (int i = 0; i < kMarks; ++i) marks.push_back(md.plotSet.marks[i].time = (i + 1) * 75.0);
        md.plotSet.markCount = kMarks;
    }
    ~Record() { CH_Free(&md); }
};

const Record& RecordOf(uint32_t points) {
    static std::map<uint32_t, std::unique_ptr<Record>> records;
    auto& r = records[points];
    if (!r) r = std::make_unique<Record>(points);
    return *r;
}

// Each durable write starts as the other side's does, with nothing of an
// earlier one left to write back and no earlier file at its name.
// - The disk's backlog: otherwise it, not the writer, decides which side
//   meets it (a run's figure swung threefold with the benchmark before it).
// - The earlier file: a rename over a file frees the old file's blocks in
//   the commit that the folder's flush waits for, and on a disk mounted to
//   discard freed blocks that wait (0.11 s for 256 MB here) was paid by the
//   iterations after the first of each repetition only, so the figure
//   followed how many iterations each side was given rather than its writer.
//   It is the file system's, the same for both writers; removing the file
//   before each write, untimed, leaves them the case of an export to a new
//   name.
void StartClean(benchmark::State& state, const std::string& target) {
    state.PauseTiming();
    unlink(target.c_str());
    sync();
    state.ResumeTiming();
}

// On a virtual machine whose host takes back memory left idle, the first
// large write after a pause can cost several times the copy itself (a 256 MB
// write's CPU rose from 0.07 s to 0.55 s), and it fell on the first timed
// write of a repetition on either side. Each repetition therefore writes
// once untimed before its timed writes, and runs a fixed number of them: a
// count the library chose from a cold first run gave one side one iteration
// a repetition and the other several. Both sides go through this one
// procedure, so that only their writers differ.
constexpr int kDurable1M = 10;

template <class Write>
void RunDurable(benchmark::State& state, const std::string& target, Write write) {
    if (!write()) state.SkipWithError("write failed");
    for (auto _ : state) {
        StartClean(state, target);
        if (!write()) state.SkipWithError("write failed");
    }
    Finish(state, int64_t{kChannels} * state.range(0) * 16, target);
}

void BM_MatExportDurable(benchmark::State& state) {
    const Record& r = RecordOf(static_cast<uint32_t>(state.range(0)));
    const std::wstring path = WidePath("export.mat");
    RunDurable(state, Path("export.mat"), [&] { return EXP_WriteMatPlots(path.c_str(), &r.md) == 0; });
}

// libmatio writing the export's shape, made durable the way the export is.
void BM_MatioDurable(benchmark::State& state) {
    const Record& r = RecordOf(static_cast<uint32_t>(state.range(0)));
    const std::string path = Path("matio_durable.mat"), temp = path + ".tmp";
    RunDurable(state, path, [&] {
        return bench::MatioWritePlots(Mat_CreateVer(temp.c_str(), nullptr, MAT_FT_MAT5), r.x, r.y, r.marks) &&
               bench::DurableRename(temp, path, Dir());
    });
}

}  // namespace

BENCHMARK(BM_MatExportDurable)->Arg(100'000)->Iterations(20)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_MatExportDurable)->Arg(1'000'000)->Iterations(kDurable1M)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_MatioDurable)->Arg(100'000)->Iterations(20)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_MatioDurable)->Arg(1'000'000)->Iterations(kDurable1M)->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_Struct16_VeltarTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Struct16_VeltarStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Struct16_Matio)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Array10M_VeltarTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Array10M_VeltarStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Array10M_Matio)->Unit(benchmark::kMillisecond)->UseRealTime();
