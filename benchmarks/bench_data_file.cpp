// The measured-data file as the program writes and reads it (CH_WriteFile,
// CH_ReadFile: the record, the container, the CRC, the fsync and rename;
// CH_WriteStatus),
// 4 and 16 plots of 1 M points each, beside a raw writer of the same number
// of bytes and raw reads of the data file itself: the raw writer also writes
// a temporary file, syncs it and renames it over the target, so both pay for
// durability alike. Files go to a folder on the real disk (VELTAR_BENCH_DIR,
// else the build folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/big_blocks.h"
#include "model/data_file.h"
#include "model/measured_data.h"
#include "platform/core/plt_files.h"
#include "durable_rename.h"

namespace {

constexpr uint32_t kPoints = 1'000'000;

std::string Folder() {
    const char* env = std::getenv("VELTAR_BENCH_DIR");
    std::string dir = env && *env ? env : "bench-data";
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The process's anonymous memory held in huge pages, in MB: read beside a
// read's result, it tells whether its blocks got huge pages at all.
double AnonHugeMB() {
    std::ifstream in("/proc/self/smaps_rollup");
    std::string key;
    double kb = 0;
    while (in >> key) {
        if (key == "AnonHugePages:") {
            in >> kb;
            break;
        }
        in.ignore(1 << 10, '\n');
    }
    return kb / 1024.0;
}

// Page faults the process has taken so far: counted across a read's loop,
// they tell a run whose fresh blocks got their huge pages (a fault per
// 2 MiB) from one that paid 4 KiB faults.
long MinorFaults() {
    rusage now{};
    getrusage(RUSAGE_SELF, &now);
    return now.ru_minflt;
}

// Blocks the reader has taken from the store of given-back ones so far.
uint64_t ReusedBlocks() {
    BlockKeeping now{};
    BLK_GetKeeping(&now);
    return now.reused;
}

// A record with `plots` plots of kPoints points, a detector-like trace each.
struct Record {
    MeasData md{};
    explicit Record(int plots) {
        CH_InitRecord(&md);
        std::vector<double> x(kPoints), y(kPoints);
        for (int p = 0; p < plots; ++p) {
            for (uint32_t i = 0; i < kPoints; ++i) {
                x[i] = i / 600.0;
                y[i] = (i % 977) * 0.01 + p;
            }
            CH_AddPlot(&md, L"Signal", L"", L"", L"Absorbance", L"mAU", nullptr, 1, kPoints, x.data(), y.data());
        }
    }
    ~Record() { CH_Free(&md); }
};

Record& RecordOf(int plots) {
    static Record four(4), sixteen(16);
    return plots == 4 ? four : sixteen;
}

std::string OursPath(int plots) { return Folder() + "/ours-" + std::to_string(plots) + ".dat"; }
std::string RawPath(int plots) { return Folder() + "/raw-" + std::to_string(plots) + ".bin"; }

off_t SizeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// The bytes the raw baseline moves: as many as our file holds.
std::vector<char>& RawBytes(int plots) {
    static std::vector<char> four, sixteen;
    std::vector<char>& b = plots == 4 ? four : sixteen;
    if (b.empty()) {
        const std::wstring path = Wide(OursPath(plots));
        CH_WriteFile(path.c_str(), &RecordOf(plots).md);
        b.assign(static_cast<size_t>(SizeOf(OursPath(plots))), 'x');
    }
    return b;
}

// The raw bytes made durable as the program's save makes its file: written
// to a temporary, synced, renamed over the target, the folder synced. early:
// the disk started on every 4 MiB written, as the program's save does, so
// that a reader can tell that from the rest of the writer.
bool RawReplace(const std::string& path, const std::vector<char>& bytes, bool early = false) {
    constexpr size_t kPiece = size_t{256} << 10;
    constexpr size_t kWriteBehind = size_t{4} << 20;
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0, started = 0;
    while (done < bytes.size()) {
        const size_t want = early ? std::min(kPiece, bytes.size() - done) : bytes.size() - done;
        const ssize_t n = ::write(fd, bytes.data() + done, want);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
        if (early && done - started >= kWriteBehind) {
            sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(done - started),
                            SYNC_FILE_RANGE_WRITE);
            started = done;
        }
    }
    const bool written = done == bytes.size();
    ::close(fd);
    return written && bench::DurableRename(tmp, path, Folder());
}

void BM_DataFile_Write(benchmark::State& state) {
    const int plots = static_cast<int>(state.range(0));
    MeasData& md = RecordOf(plots).md;
    const std::wstring path = Wide(OursPath(plots));
    for (auto _ : state) {
        if (CH_WriteFile(path.c_str(), &md) != 0) {
            state.SkipWithError("CH_WriteFile failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(OursPath(plots)));
}

void BM_Raw_WriteSyncRename(benchmark::State& state) {
    const int plots = static_cast<int>(state.range(0));
    const bool early = state.range(1) != 0;
    const std::vector<char>& bytes = RawBytes(plots);
    for (auto _ : state) {
        if (!RawReplace(RawPath(plots), bytes, early)) {
            state.SkipWithError("raw write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

bool ReadOnce(const std::wstring& path, int plots) {
    MeasData md{};
    CH_InitRecord(&md);
    const bool ok = CH_ReadFile(path.c_str(), &md) == 0 && md.plotSet.plotCount == static_cast<uint32_t>(plots);
    benchmark::DoNotOptimize(md.plotSet.plots);
    CH_Free(&md);
    return ok;
}

// Every read row reads once before its timed reads, ours and the baselines
// alike. A virtual machine that reports its free pages to its host hands
// back the huge pages that lie free for a few seconds, and a block made of
// them pays some 2.5 ms a MiB for the host finding memory again (a 16 x 1 M
// read after a 4 s pause: 0.6-0.75 s instead of 85 ms): a cost of whichever
// side happens to run first after a pause, which decided the fresh rows
// (spreads past 100 %). The pages that read frees are still fresh memory to
// the next read: the kernel zeroes them again and faults them in as before.
//
// args: plots, 0 every read into fresh memory (no blocks kept for it) / 1
// one read after another as the program does them (the blocks of the
// record freed before serve the next). The reader checks its large blocks
// on a second CPU while it reads: the process's CPU time is kept beside
// the wall time.
void BM_DataFile_Read(benchmark::State& state) {
    const int plots = static_cast<int>(state.range(0));
    const bool warm = state.range(1) != 0;
    RawBytes(plots);  // makes sure the file is there
    const std::wstring path = Wide(OursPath(plots));
    const BlockKeepLimit kept = BLK_SetKeepLimit({0, 0});
    if (warm) BLK_SetKeepLimit(kept);
    // Warm: as the warm baseline's block, touched once before; fresh: the
    // read before the timed ones (above).
    ReadOnce(path, plots);
    const long faults = MinorFaults();
    const uint64_t reused = ReusedBlocks();
    for (auto _ : state) {
        if (!ReadOnce(path, plots)) {
            state.SkipWithError("CH_ReadFile failed");
            break;
        }
    }
    const double reads = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.counters["faults_per_read"] = static_cast<double>(MinorFaults() - faults) / reads;
    // Warm: every plot's block a kept one (as many as plots); fresh: none.
    state.counters["kept_blocks_per_read"] = static_cast<double>(ReusedBlocks() - reused) / reads;
    state.SetBytesProcessed(state.iterations() * SizeOf(OursPath(plots)));
    // One more read into fresh memory outside the timing: how much of its
    // result sits in huge pages.
    BLK_SetKeepLimit({0, 0});
    const double before = AnonHugeMB();
    MeasData md{};
    CH_InitRecord(&md);
    CH_ReadFile(path.c_str(), &md);
    state.counters["huge_MB"] = AnonHugeMB() - before;
    CH_Free(&md);
    BLK_SetKeepLimit(kept);
}

// One read of the same bytes into one allocation. The baselines read the
// data file itself: a file written at once in one call sits in the page
// cache in larger pieces than one written item by item, and copies from
// there some 5 % faster, which is no merit of the reading.
bool ReadInto(const std::string& path, char* block, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    size_t done = 0;
    while (fd >= 0 && block && done < size) {
        const ssize_t n = ::read(fd, block + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0) ::close(fd);
    return done == size;
}

// A plain malloc'd block, faulted in 4 KiB page by page: kept for reference
// only, as the reader's blocks do not pay for that.
void BM_Raw_Read(benchmark::State& state) {
    const int plots = static_cast<int>(state.range(0));
    const std::vector<char>& bytes = RawBytes(plots);
    if (char* first = static_cast<char*>(std::malloc(bytes.size()))) {
        // The read before the timed ones (see BM_DataFile_Read).
        ReadInto(OursPath(plots), first, bytes.size());
        std::free(first);
    }
    for (auto _ : state) {
        char* block = static_cast<char*>(std::malloc(bytes.size()));
        const bool ok = ReadInto(OursPath(plots), block, bytes.size());
        benchmark::DoNotOptimize(block);
        std::free(block);
        if (!ok) {
            state.SkipWithError("raw read failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// The same kind of memory the reader gives its large blocks: a fresh block
// on a huge-page boundary that asks for huge pages.
char* HugeBlock(size_t n) {
    constexpr size_t kHuge = size_t{2} << 20;
    void* p = nullptr;
    if (posix_memalign(&p, kHuge, n) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(p, n & ~(kHuge - 1), MADV_HUGEPAGE);
#endif
    return static_cast<char*>(p);
}

// args: plots, 0 a fresh huge-page block each read / 1 one warm block
// read into again and again (no page faults at all).
void BM_Raw_ReadHuge(benchmark::State& state) {
    const int plots = static_cast<int>(state.range(0));
    const bool warm = state.range(1) != 0;
    const std::vector<char>& bytes = RawBytes(plots);
    char* kept = warm ? HugeBlock(bytes.size()) : nullptr;
    if (kept) {
        std::memset(kept, 0, bytes.size());
    } else if (char* first = HugeBlock(bytes.size())) {
        // The read before the timed ones (see BM_DataFile_Read).
        ReadInto(OursPath(plots), first, bytes.size());
        std::free(first);
    }
    const long faults = MinorFaults();
    for (auto _ : state) {
        char* block = warm ? kept : HugeBlock(bytes.size());
        const bool ok = ReadInto(OursPath(plots), block, bytes.size());
        benchmark::DoNotOptimize(block);
        if (!warm) std::free(block);
        if (!ok) {
            state.SkipWithError("raw read failed");
            break;
        }
    }
    state.counters["faults_per_read"] =
        static_cast<double>(MinorFaults() - faults) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    std::free(kept);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
    // One more fresh block outside the timing, measured as the reader's is.
    const double before = AnonHugeMB();
    char* block = HugeBlock(bytes.size());
    ReadInto(OursPath(plots), block, bytes.size());
    state.counters["huge_MB"] = AnonHugeMB() - before;
    std::free(block);
}

// The stop status stamped into a file: the program copies the whole file with
// the new status and renames the copy over it, so this sits beside the raw
// write, sync and rename of the same bytes.
void BM_DataFile_WriteStatus(benchmark::State& state) {
    const int plots = static_cast<int>(state.range(0));
    RawBytes(plots);
    const std::wstring path = Wide(OursPath(plots));
    uint32_t status = 2;
    for (auto _ : state) {
        if (CH_WriteStatus(path.c_str(), status) != 0) {
            state.SkipWithError("CH_WriteStatus failed");
            break;
        }
        status = status == 2 ? 4 : 2;
    }
    state.SetBytesProcessed(state.iterations() * SizeOf(OursPath(plots)));
}

// Peak resident memory of reading the 16-plot file in a fresh process,
// reported beside the file's size (memory counters, not a time).
void BM_DataFile_ReadPeakRss(benchmark::State& state) {
    RawBytes(16);
    const std::string path = OursPath(16);
    long peakKb = 0, baseKb = 0;
    for (auto _ : state) {
        int pipeFd[2];
        if (::pipe(pipeFd) != 0) break;
        // Pages kept from earlier reads would come to the child already
        // counted and serve its read, hiding the growth.
        const BlockKeepLimit kept = BLK_SetKeepLimit({0, 0});
        const pid_t pid = ::fork();
        BLK_SetKeepLimit(kept);
        if (pid == 0) {
            rusage before{};
            getrusage(RUSAGE_SELF, &before);
            MeasData md{};
            CH_InitRecord(&md);
            const std::wstring w = Wide(path);
            CH_ReadFile(w.c_str(), &md);
            rusage after{};
            getrusage(RUSAGE_SELF, &after);
            long v[2] = {before.ru_maxrss, after.ru_maxrss};
            (void)!::write(pipeFd[1], v, sizeof v);
            _exit(0);
        }
        long v[2] = {0, 0};
        (void)!::read(pipeFd[0], v, sizeof v);
        ::close(pipeFd[0]);
        ::close(pipeFd[1]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        baseKb = v[0];
        peakKb = v[1];
    }
    state.counters["file_MB"] = static_cast<double>(SizeOf(path)) / 1e6;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peakKb - baseKb) / 1024.0;
}

// ---- Ten records overlaid ------------------------------------------------
// The data window's overlay holds several records at once, each read after
// the one before, and gives them all back before the next overlay: ten
// records of four plots of n points each. The cost should follow the bytes
// at every size, the sizes whose blocks stay below the huge-page size as
// much as those above it.
std::string OverlayPath(int n, int k) {
    return Folder() + "/overlay-" + std::to_string(n) + "-" + std::to_string(k) + ".dat";
}

constexpr int kOverlaid = 10, kOverlayPlots = 4;

const std::vector<std::string>& OverlayFiles(int n) {
    static std::vector<std::pair<int, std::vector<std::string>>> made;
    for (const auto& m : made)
        if (m.first == n) return m.second;
    std::vector<std::string> paths;
    MeasData md{};
    CH_InitRecord(&md);
    std::vector<double> x(static_cast<size_t>(n)), y(static_cast<size_t>(n));
    for (int p = 0; p < kOverlayPlots; ++p) {
        for (int i = 0; i < n; ++i) {
            x[static_cast<size_t>(i)] = i / 600.0;
            y[static_cast<size_t>(i)] = (i % 977) * 0.01 + p;
        }
        CH_AddPlot(&md, L"Signal", L"", L"", L"Absorbance", L"mAU", nullptr, 1, static_cast<uint32_t>(n), x.data(),
                   y.data());
    }
    for (int k = 0; k < kOverlaid; ++k) {
        paths.push_back(OverlayPath(n, k));
        CH_WriteFile(Wide(paths.back()).c_str(), &md);
    }
    CH_Free(&md);
    made.emplace_back(n, std::move(paths));
    return made.back().second;
}

int64_t OverlayBytes(int n) {
    int64_t bytes = 0;
    for (const std::string& f : OverlayFiles(n)) bytes += SizeOf(f);
    return bytes;
}

// arg: points a plot. Ten records read and held, then all given back.
void BM_DataFile_ReadTenOverlaid(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<std::wstring> paths;
    for (const std::string& f : OverlayFiles(n)) paths.push_back(Wide(f));
    std::vector<MeasData> records(kOverlaid);
    auto readAll = [&] {
        bool ok = true;
        for (int k = 0; k < kOverlaid; ++k) {
            CH_InitRecord(&records[static_cast<size_t>(k)]);
            ok = CH_ReadFile(paths[static_cast<size_t>(k)].c_str(), &records[static_cast<size_t>(k)]) == 0 && ok;
        }
        for (MeasData& md : records) CH_Free(&md);
        return ok;
    };
    readAll();  // the read before the timed ones (see BM_DataFile_Read)
    const long faults = MinorFaults();
    for (auto _ : state) {
        if (!readAll()) {
            state.SkipWithError("CH_ReadFile failed");
            break;
        }
    }
    state.counters["faults_per_overlay"] =
        static_cast<double>(MinorFaults() - faults) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    state.SetBytesProcessed(state.iterations() * OverlayBytes(n));
}

// The same files' bytes read into ten blocks kept from one overlay to the
// next (no page faults): what the reading itself costs.
void BM_Raw_ReadTenOverlaid(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::vector<std::string>& files = OverlayFiles(n);
    std::vector<std::vector<char>> blocks;
    for (const std::string& f : files) {
        blocks.emplace_back(static_cast<size_t>(SizeOf(f)));
        // Every page touched before the timing: a block the allocator took
        // fresh from the kernel would otherwise fault in during the reads.
        std::memset(blocks.back().data(), 0x5A, blocks.back().size());
        benchmark::DoNotOptimize(blocks.back().data());
    }
    const auto readAll = [&] {
        bool ok = true;
        for (size_t k = 0; k < files.size(); ++k) ok = ReadInto(files[k], blocks[k].data(), blocks[k].size()) && ok;
        benchmark::DoNotOptimize(blocks.data());
        return ok;
    };
    readAll();  // the read before the timed ones, as above
    for (auto _ : state) {
        if (!readAll()) {
            state.SkipWithError("raw read failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * OverlayBytes(n));
}

}  // namespace

BENCHMARK(BM_DataFile_Write)
    ->Arg(4)
    ->Arg(16)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_WriteSyncRename)
    ->ArgsProduct({{4, 16}, {0, 1}})
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataFile_Read)
    ->ArgsProduct({{4, 16}, {0, 1}})
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_Read)->Arg(4)->Arg(16)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ReadHuge)
    ->ArgsProduct({{4, 16}, {0, 1}})
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataFile_WriteStatus)->Arg(4)->Arg(16)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataFile_ReadPeakRss)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DataFile_ReadTenOverlaid)
    ->Iterations(5)
    ->Arg(50'000)
    ->Arg(250'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Raw_ReadTenOverlaid)
    ->Iterations(5)
    ->Arg(50'000)
    ->Arg(250'000)
    ->Arg(300'000)
    ->Arg(1'000'000)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
