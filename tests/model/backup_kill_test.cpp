// A backup run written by a child process that is killed at random moments,
// while it appends and while it stamps the stop status. Whatever the moment,
// the file left behind must read with every point the child had seen saved,
// and a status stamp that did not finish must leave the run marked as ended
// abnormally. The moments come from a seeded generator over the measured
// length of each phase, so a run is repeatable in its choices; where a kill
// lands on a loaded machine varies, and every outcome is checked, so the test
// holds whatever the timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "model/data_file.h"
#include "model/meas_station.h"
#include "model/measured_data.h"
#include "model/station_commands.h"
#include "platform/core/plt_files.h"
#include "support/test_support.h"

using meastest::SettingsScope;
using meastest::Station;

namespace {

constexpr uint32_t kPlots = 3;
constexpr uint32_t kAppends = 12;
constexpr uint32_t kPerAppend = 400;  // points per plot and append
constexpr uint32_t kFinal = RUNST_AUTOSTOPPED;
constexpr int kKillsPerKind = 48;
// A child that hangs (a lock held by another thread at the fork) is killed
// by this backstop and reported, rather than holding the test up.
constexpr uint64_t kBackstopNs = 60'000'000'000;

enum Tag : uint32_t { kSaved = 1, kStamped, kAppendNs, kStatusNs };

struct Message {
    uint32_t tag;
    uint32_t pad;
    uint64_t value;
};

enum class Phase { kNone, kAppends, kStatus };

uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The child's own clock delivers the kill, so no round trip through the
// parent stands between arming it and the phase it is aimed at.
void ArmKill(uint64_t afterNs) {
    sigevent ev{};
    ev.sigev_notify = SIGEV_SIGNAL;
    ev.sigev_signo = SIGKILL;
    timer_t timer{};
    if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0) _exit(90);
    itimerspec when{};
    afterNs = afterNs ? afterNs : 1;
    when.it_value.tv_sec = static_cast<time_t>(afterNs / 1000000000u);
    when.it_value.tv_nsec = static_cast<long>(afterNs % 1000000000u);
    if (timer_settime(timer, 0, &when, nullptr) != 0) _exit(91);
}

void Tell(int fd, uint32_t tag, uint64_t value) {
    const Message m{tag, 0, value};
    if (write(fd, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(92);
}

// The child: run start, appends, stop status; killed within `phase` after
// `killNs` unless that phase ends first. Never returns.
[[noreturn]] void RunChild(Station& st, ProgramSettings& settings, const std::wstring& path, int fd, Phase phase,
                           uint64_t killNs) {
    ArmKill(kBackstopNs);
    if (CH_WriteRunFile(path.c_str(), &settings, st.method.get(), &st.view) != 0) _exit(93);
    if (phase == Phase::kAppends) ArmKill(killNs);
    const uint64_t appendsFrom = NowNs();
    for (uint32_t a = 0; a < kAppends; ++a) {
        for (uint32_t i = 0; i < kPlots; ++i) st.Acquire(i, kPerAppend);
        st.AddMark(1, a + 1, (a + 1) * kPerAppend / 60.0);
        if (CH_AppendRunFile(path.c_str(), &st.view) != 0) _exit(94);
        Tell(fd, kSaved, (a + 1) * kPerAppend);
    }
    Tell(fd, kAppendNs, NowNs() - appendsFrom);
    if (phase == Phase::kStatus) ArmKill(killNs);
    const uint64_t statusFrom = NowNs();
    if (CH_WriteStatus(path.c_str(), kFinal) != 0) _exit(95);
    Tell(fd, kStamped, 1);
    Tell(fd, kStatusNs, NowNs() - statusFrom);
    _exit(0);
}

struct ChildRun {
    bool killed = false;
    uint32_t saved = 0;  // points per plot whose append had returned
    bool stamped = false;
    uint64_t appendNs = 0;
    uint64_t statusNs = 0;
};

struct Figures {
    int tried = 0;
    int killed = 0;
    int whole = 0;
    int abnormal = 0;  // read back with the run-start status
};

// A kill tests what the page cache holds, not the disk: memory-backed files
// spare each run its flushes to the disk, which would dominate its time.
class KillDir {
public:
    KillDir() {
        std::string templ = "/dev/shm/vt-kill-XXXXXX";
        if (access("/dev/shm", W_OK) == 0 && mkdtemp(templ.data())) path_ = templ;
        else path_ = fallback_.emplace().path();
    }
    ~KillDir() {
        std::error_code ec;
        if (!fallback_) std::filesystem::remove_all(path_, ec);
    }
    KillDir(const KillDir&) = delete;
    KillDir& operator=(const KillDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::optional<vtest::TempDir> fallback_;
    std::string path_;
};

class BackupKill : public ::testing::Test {
protected:
    KillDir dir;
    SettingsScope settings;
    std::wstring path = PLT_Utf8ToWide((dir.path() + "/~1backup.ch").c_str());
    Station st{1};

    void SetUp() override {
        for (uint32_t i = 0; i < kPlots; ++i) st.AddPlot(L"Signal", -1, 0, 0.0);
        st.view.status = RUNST_RUNNING;
    }

    ChildRun Fork(Phase phase, uint64_t killNs) {
        // A killed stamp leaves its temporary behind: start each run clean.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path(), ec))
            std::filesystem::remove(entry.path(), ec);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        // Nothing buffered may be written twice by a child that exits.
        std::fflush(stdout);
        const uint64_t from = NowNs();
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            RunChild(st, settings.get(), path, fds[1], phase, killNs);
        }
        close(fds[1]);
        ChildRun run;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (run.killed && NowNs() - from >= kBackstopNs) ADD_FAILURE() << "the child hung";
        if (!run.killed) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        Message m{};
        while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) {
            if (m.tag == kSaved) run.saved = static_cast<uint32_t>(m.value);
            if (m.tag == kStamped) run.stamped = true;
            if (m.tag == kAppendNs) run.appendNs = m.value;
            if (m.tag == kStatusNs) run.statusNs = m.value;
        }
        close(fds[0]);
        return run;
    }

    // The file as the next start of the program would find it. True when it
    // reads whole: every saved point and mark, and a status that tells an
    // unfinished stamp from a finished one.
    bool Recovered(const ChildRun& run, Figures& f, const std::string& where) {
        SCOPED_TRACE(where);
        uint32_t status = 99;
        if (CH_ReadStatus(path.c_str(), &status) != 0) {
            ADD_FAILURE() << "status unreadable";
            return false;
        }
        if (run.stamped) {
            EXPECT_EQ(status, kFinal);
        } else {
            EXPECT_TRUE(status == uint32_t(RUNST_RUNNING) || status == kFinal) << status;
        }
        if (status == uint32_t(RUNST_RUNNING)) ++f.abnormal;
        auto md = std::make_unique<MeasData>();
        *md = MeasData{};
        EXPECT_EQ(CH_Init(md.get()), 0);
        const int rc = CH_ReadFile(path.c_str(), md.get());
        bool whole = rc == 0 && md->plotSet.status == status && md->plotSet.plotCount == kPlots;
        EXPECT_EQ(rc, 0);
        for (uint32_t i = 0; whole && i < kPlots; ++i) {
            const PlotRecord& p = md->plotSet.plots[i];
            // An append killed after its write but before it returned leaves
            // more than was reported, never less.
            whole = p.count >= run.saved && p.count <= kAppends * kPerAppend;
            for (uint32_t k = 0; whole && k < p.count; ++k)
                whole = p.x[k] == k / 60.0 && p.y[k] == 1000.0 * (i + 1) + k;
            EXPECT_TRUE(whole) << "plot " << i << ": " << p.count << " points, " << run.saved << " saved";
        }
        const uint32_t marks = run.saved / kPerAppend;
        if (whole) whole = md->plotSet.markCount >= marks;
        for (uint32_t j = 0; whole && j < md->plotSet.markCount; ++j)
            whole = md->plotSet.marks[j].param == j + 1 && md->plotSet.marks[j].time == (j + 1) * kPerAppend / 60.0;
        EXPECT_TRUE(whole) << md->plotSet.markCount << " marks, " << marks << " saved";
        CH_Free(md.get());
        return whole;
    }

    void Report(const char* kind, const Figures& f) {
        std::printf("[ figures  ] kills in %s: %d tried, %d landed, %d files read whole, %d read as ended abnormally\n",
                    kind, f.tried, f.killed, f.whole, f.abnormal);
        RecordProperty(std::string(kind) + "_tried", f.tried);
        RecordProperty(std::string(kind) + "_whole", f.whole);
    }
};

TEST_F(BackupKill, EveryKillLeavesABackupThatReadsWhole) {
    // An unhurried run measures the phases the kills are spread over.
    const ChildRun calm = Fork(Phase::kNone, 0);
    ASSERT_FALSE(calm.killed);
    ASSERT_TRUE(calm.stamped);
    ASSERT_EQ(calm.saved, kAppends * kPerAppend);
    Figures none;
    ASSERT_TRUE(Recovered(calm, none, "no kill"));

    std::mt19937_64 rng(22);
    struct Kind {
        const char* name;
        Phase phase;
        uint64_t span;
    };
    // A little beyond each phase's length, so that kills also land at its end.
    const Kind kinds[] = {{"appends", Phase::kAppends, calm.appendNs + calm.appendNs / 8},
                          {"status", Phase::kStatus, calm.statusNs + calm.statusNs / 4}};
    for (const Kind& kind : kinds) {
        Figures f;
        std::uniform_int_distribution<uint64_t> at(0, kind.span);
        for (int n = 0; n < kKillsPerKind; ++n) {
            const uint64_t killNs = at(rng);
            const ChildRun run = Fork(kind.phase, killNs);
            ++f.tried;
            f.killed += run.killed;
            if (Recovered(run, f, std::string(kind.name) + " kill at " + std::to_string(killNs) + " ns")) ++f.whole;
        }
        Report(kind.name, f);
        EXPECT_EQ(f.whole, f.tried);
        // A kill that lands nowhere proves nothing; the count is reported
        // above, and only none at all would mean the spans were wrong.
        EXPECT_GE(f.killed, 1) << kind.name;
    }
}

}  // namespace
