/*
 * Gives each driver test a device on a mapped COM port and puts the process-wide settings back
 * afterwards. SetUp starts the links and the log, Create adds the device, and the other fixture
 * methods work on that device or its log. The scope classes further down replace the rule clock,
 * the time scale or the reply time-outs. Their destructors restore the defaults, not the values
 * found before, so scopes of the same kind must not be nested, nor the two clocks.
 */
#include "drivers/kit/driver_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "devices/comm_link.h"
#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/device_jobs.h"
#include "platform/core/winuser.h"
#include "devices/device_lifecycle.h"
#include "drivers/common/drv_clock.h"
#include "drivers/kit/quiet_probe.h"
#include "foundation/clock.h"
#include "platform/core/win32.h"

namespace drvtest {

void DriverFixture::SetUp() {
    setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
    UseQuietPeers();
    // The preparation's posts 10 ms apart instead of 100: a simulated
    // instrument takes them as they come.
    DEV_SetPaceScale(0.1);
    COM_Startup();
    COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "driver tests");
}

void DriverFixture::TearDown() {
    if (dev) DEV_Free(dev);
    dev = nullptr;
    StopSimulator();
    COM_Shutdown();
    // Clock and scales belong to the whole process, so without this a test's setting would carry
    // over into the next one.
    DRV_SetTimeScale(1.0);
    DRV_SetClock(nullptr, nullptr);
    COM_SetReplyTimeScale(1.0, 0);
    DEV_SetPaceScale(1.0);
}

void DriverFixture::Create(DriverCreateFn create, int com, const std::string& path, bool openPort) {
    vtest::MapComPorts(tmp, {{com, path}});
    dev = DEV_Create(create);
    ASSERT_NE(dev, nullptr);
    dev->link.comPort = com;
    if (openPort) {
        ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    }
}

int DriverFixture::Write(int index, double value) {
    ParamValue v{};
    // The type is looked up by the low 16 bits, but OpWrite gets the whole index with whatever the
    // upper bits carry.
    const int type = dev->params[index & 0xFFFF].type;
    if (type == DVT_DOUBLE) v.d = value;
    else if (type == DVT_INT) v.i = static_cast<int32_t>(value);  // a negative setting stays signed
    else v.u = static_cast<uint32_t>(static_cast<int64_t>(value));
    return dev->ops.OpWrite(dev, index, &v);
}

std::function<bool()> MarkBehindJobs(DeviceContext* dev) {
    // Static, because the job may run after this call has returned, and a lambda passed as a plain
    // function pointer cannot capture. Only the newest ticket compares equal: an older check turns
    // false again once a later mark has run.
    static std::atomic<uint32_t> reached{0};
    static uint32_t issued = 0;
    const uint32_t ticket = ++issued;
    const DevCallDataFn mark = [](DeviceContext*, uint32_t t) {
        reached.store(t);
        return 0;
    };
    if (DEV_PostCallData(dev, mark, ticket, nullptr, 0, 0, L"Test: behind the posted jobs") != 1) return {};
    return [ticket] { return reached.load() == ticket; };
}

bool DriverFixture::AfterJobs(int timeoutMs) {
    const std::function<bool()> reached = MarkBehindJobs(dev);
    if (!reached) return false;
    for (int waited = 0; !reached(); waited += 2) {
        if (waited >= timeoutMs) return false;
        MSG m;
        // Peeking delivers messages sent from other threads and leaves posted ones queued. Without
        // it a worker waiting in SendMessage for this thread would never reach the mark.
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<std::vector<std::string>> DriverFixture::LogRecords() {
    COM_FlushLog();
    std::istringstream in(vtest::ReadFileBytes(tmp.file("comm.log")));
    std::vector<std::vector<std::string>> out;
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        if (++n <= 3) continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::string field;
        std::istringstream cols(line);
        while (std::getline(cols, field, '\t')) fields.push_back(field);
        // A tab at the very end adds no empty field: "a", tab, "b", tab gives two fields.
        out.push_back(fields);
    }
    return out;
}

namespace {

std::atomic<double> g_skipped{0};
std::atomic<double> g_factor{1};

double FastNow() { return CLK_NowMs() + g_skipped.load(); }
void FastSleep(uint32_t ms) {
    // With factor 0.01 a sleep of 250 ms takes 2 ms of real time and adds 248 to the skipped time,
    // so the clock still moves on by 250. Below 1 ms it only yields, and the full length is
    // skipped.
    const double real = ms * g_factor.load();
    if (real >= 1) Sleep(static_cast<DWORD>(real));
    else Sleep(0);
    double skipped = g_skipped.load();
    // A failed exchange reloads the sum, so sleeps ending on several threads at once are all
    // counted.
    while (!g_skipped.compare_exchange_weak(skipped, skipped + (ms - (real >= 1 ? static_cast<DWORD>(real) : 0)))) {
    }
}

}  // namespace

FastClock::FastClock(double factor) {
    g_skipped = 0;
    g_factor = factor;
    DRV_SetClock(FastNow, FastSleep);
}
FastClock::~FastClock() { DRV_SetClock(nullptr, nullptr); }

namespace {
std::atomic<double> g_still{0};
double StillNow() { return g_still.load(); }
}  // namespace

StillClock::StillClock() {
    g_still = 0;
    DRV_SetClock(StillNow, nullptr);
}
StillClock::~StillClock() { DRV_SetClock(nullptr, nullptr); }
void StillClock::Advance(double ms) { g_still = g_still.load() + ms; }

TimeScale::TimeScale(double scale) { DRV_SetTimeScale(scale); }
TimeScale::~TimeScale() { DRV_SetTimeScale(1.0); }

ReplyTimeScale::ReplyTimeScale(DeviceContext* dev, double scale, uint32_t floorMs) : dev_(dev) {
    COM_SetReplyTimeScale(scale, floorMs);
    // Setting the link's own time-out again makes the open port take up the new scale.
    if (dev_ && dev_->link.handle) COM_SetLinkTimeout(&dev_->link, dev_->link.timeout);
}

// The device must still exist here. The scale goes back first, so the port gets its unscaled
// time-out.
ReplyTimeScale::~ReplyTimeScale() {
    COM_SetReplyTimeScale(1.0, 0);
    if (dev_ && dev_->link.handle) COM_SetLinkTimeout(&dev_->link, dev_->link.timeout);
}

}  // namespace drvtest
