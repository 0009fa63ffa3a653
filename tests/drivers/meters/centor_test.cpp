// The CENTOR-EASY force gauge: reading fields and the stream scan on text of
// the test's own, then the driver against the simulated gauge:
// identification by listening, forces in N reaching the queue with spread
// times, noise and fields without their TAB, and a gauge that falls silent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/meters/centor.h"
#include "drivers/meters/lab_meter_fixture.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "sim/meters/centor_model.h"
#include "testdrivers/probe_driver.h"

namespace {

enum { FORCE = 0, STATUS, T_EVENT, T_THREAD, PARAM_COUNT };

TEST(CentorFields, UnitsConvertToNewton) {
    struct Case {
        const char* text;
        int found;
        double newton;
        size_t next;
    };
    const Case cases[] = {
        {"\r  1.234kN\t", 1, 1234.0, 11},
        {"\r 10.000kg\t", 1, 98.0665, 11},
        {"\r  2.00 lb\t", 1, 8.8964432306, 11},
        {"\r  3.500daN\t", 1, 35.0, 12},
        {"\r -0.250N\t", 1, -0.25, 10},
        {"\r  8.000oz\t", 1, 8 * 0.278013851, 11},
        {"\r  1.234mN\t", 0, 0, 0},  // "mN" is no unit of the table, nor is "N" behind a number "1.234m"
        {"\r\n  1.234kN\t", 1, 1234.0, 12},  // a line end of CR LF
        {"\r  1.2X4kN\t", 0, 0, 0},   // the number garbled behind its first digits
        {"\rX  1.234N\t", 0, 0, 0},   // a byte in front of the number
        {"\r  1.234gf\t", 0, 0, 0},
        {"\r1.2kN\t", 0, 0, 0},     // TAB not more than 7 characters on
        {"\r 1.23kN\t", 0, 0, 0},   // number would start before the CR
        {"\r  1.234kN", 0, 0, 0},   // no TAB
    };
    for (const Case& c : cases) {
        std::vector<char> text(c.text, c.text + std::strlen(c.text));
        size_t next = 0;
        double value = 0;
        EXPECT_EQ(CENTOR_ParseField(text.data(), text.size(), &next, &value), c.found) << c.text;
        if (!c.found) continue;
        EXPECT_NEAR(value, c.newton, 1e-9) << c.text;
        EXPECT_EQ(next, c.next) << c.text;
    }
}

std::vector<double> Scan(const std::string& bytes, size_t* keep) {
    std::vector<char> text(bytes.begin(), bytes.end());
    std::vector<double> values(text.size() / 9 + 1);
    size_t n = 0;
    *keep = CENTOR_Scan(text.data(), text.size(), values.data(), values.size(), &n);
    values.resize(n);
    return values;
}

TEST(CentorFields, ScanSkipsWhatIsNoReadingAndKeepsACutLine) {
    size_t keep = 0;
    EXPECT_EQ(Scan("##\r  1.000N\t\r  2.000gf\t\r  3.000N\t", &keep), (std::vector<double>{1.0, 3.0}));
    EXPECT_EQ(keep, 33u);
    // A line cut before its TAB stays for the next pass whatever its length.
    for (size_t cut : {3u, 8u, 9u, 10u}) {
        const std::string line = "\r  4.000kN\t";
        EXPECT_EQ(Scan("\r  1.000N\t" + line.substr(0, cut), &keep), (std::vector<double>{1.0})) << cut;
        EXPECT_EQ(keep, 10u) << cut;
        EXPECT_EQ(Scan(line.substr(0, cut) + line.substr(cut), &keep), (std::vector<double>{4000.0})) << cut;
    }
    EXPECT_TRUE(Scan("no lines at all", &keep).empty());
    EXPECT_EQ(keep, 15u);
    // A CR followed by a long run without TAB is no reading.
    EXPECT_TRUE(Scan("\r" + std::string(80, 'x'), &keep).empty());
    EXPECT_EQ(keep, 81u);
}

class CentorTest : public labmeters::StreamMeterTest {
protected:
    void SetUp() override {
        StreamMeterTest::SetUp();
        Start(vsim::meters::CentorModel(), CENTOR_Create, false);
    }
};

TEST_F(CentorTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_OTHER));
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->link.inQueue, 30000u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    EXPECT_EQ(Param(FORCE).flags, static_cast<uint32_t>(DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(3)));
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1);
    EXPECT_EQ(Write(FORCE, 1), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
}

TEST_F(CentorTest, IdentifiesOnAnySixtyBytes) {
    ASSERT_EQ(COM_OpenLinkPort(&dev->link), 0);
    wchar_t model[64];
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(model, L"CENTOREASY");
    EXPECT_TRUE(sim->Received().empty());
    sim->Set("streaming", 0);
    sim->WaitIdle(3000);
    COM_DrainPort(&dev->link);
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    COM_CloseLinkPort(&dev->link);
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), ERROR_FILE_INVALID);
}

TEST_F(CentorTest, ForcesReachTheQueueInNewton) {
    sim->Set("unit", 1);  // daN
    sim->Set("force", 2.5);
    const double t0 = CLK_NowMs();
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Queued(FORCE) >= 3; }));
    sim->Set("junk_bytes", 5);
    sim->Set("short_lines", 2);
    const long lines = sim->Int("lines");
    ASSERT_TRUE(WaitFor([&] { return sim->Int("lines") >= lines + 10; }));
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekStatus(&Param(FORCE)) == 0; }));
    double value = 0;
    DataQueue* fifo = nullptr;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, nullptr, &fifo), 0);
    EXPECT_DOUBLE_EQ(value, 25.0);
    EXPECT_EQ(fifo, dev->params[FORCE].queue);
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    dev->initialised = 0;

    size_t points = 0;
    double previous = t0;
    for (DataBlock& b : TakeBlocks(FORCE)) {
        for (uint32_t i = 0; i < b.count; ++i, ++points) {
            EXPECT_DOUBLE_EQ(b.values[i], 25.0);
            EXPECT_GT(b.times[i], previous) << "spread over the pass, rising";
            previous = b.times[i];
        }
        DEV_FreeDataBlock(&b);
    }
    EXPECT_LE(previous, CLK_NowMs());
    EXPECT_GE(points, 10u);
}

TEST_F(CentorTest, SilenceEndsTheReaderAndReportsTheDevice) { ExpectSilenceEndsTheReader(FORCE, T_THREAD, {FORCE}); }

}  // namespace
