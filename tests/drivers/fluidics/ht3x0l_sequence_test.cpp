// A sample sequence injecting through the HT3X0L autosampler: the sequence
// runner on its own thread, a station that loads the row's method (with the
// autosampler on the simulated instrument), opens its devices and answers
// the runner as the main window does, and the instrument's injections
// running on its own clock. The runner only learns the sampler's state from
// the status reads the on-line panel makes, which the station here posts on
// each query of the runner, on the thread that answers it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_list.h"
#include "devices/station_messages.h"
#include "drivers/fluidics/ht3x0l.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "model/method.h"
#include "model/sequence.h"
#include "model/sequence_runner.h"
#include "model/sequence_station.h"
#include "sim/fluidics/autosampler.h"
#include "support/test_support.h"
#include "testdrivers/test_driver.h"

namespace {

using vsim::fluidics::Ht3x0lFrame;

constexpr int kComPort = 4;
constexpr int kLong = 60000;

int PanelPolledAsState(DeviceContext* dev, void* record) {
    if (dev && DEV_IsOpen(dev)) DEV_PostRead(dev, dev->ops.OpRead, HT3_STATUS, nullptr, 0);
    return HT3X0L_AsState(dev, record);
}

int CreatePolled(DeviceContext* dev, int reserved) {
    const int r = HT3X0L_Create(dev, reserved);
    if (r == 0) dev->ops.OpAsState = PanelPolledAsState;
    return r;
}

const DriverRegistryEntry kRows[] = {{HT3X0L_Info, CreatePolled}, {nullptr, nullptr}};

class Ht3x0lSequence : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::Ht3x0lModel(1));
        ASSERT_TRUE(sim->Start());
        // The vial check, then the injection long enough for the panel's
        // reads (one a query, 500 ms apart) to see it running.
        sim->Set("check_ms", 100);
        sim->Set("inject_ms", 1200);
        vtest::MapComPorts(tmp, {{kComPort, sim->path()}});
        MTH_Init(method.get());
        ASSERT_EQ(SEQ_Init(&seq), 0);
        folder = tmp.wpath() + L"/";
    }
    void TearDown() override {
        SEQ_Free(&seq);
        station.reset();
        MTH_Clear(method.get());
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }

    // The method with the autosampler on tray "40", injecting without GCREADY.
    void WriteMethod(const wchar_t* name) {
        auto m = std::make_unique<MethodRecord>();
        MTH_Init(m.get());
        m->analysis.AutostopEnable = 1;
        DeviceContext* sampler = DEV_Create(CreatePolled);
        ASSERT_NE(sampler, nullptr);
        sampler->link.comPort = kComPort;
        sampler->params[HT3_TRAY].val.u = 1;
        sampler->params[HT3_NO_GCREADY].val.u = 1;
        DEV_AddToList(sampler, &m->devices);
        ASSERT_EQ(MTH_Save((folder + name).c_str(), m.get(), MTHS_FILE), 0);
        MTH_Clear(m.get());
    }
    void StartStation() {
        station = std::make_unique<seqtest::Station>(&seq, method.get());
        ASSERT_NE(station->hwnd(), nullptr);
        // The inject contact reaches the start input a moment after the
        // arm has gone down.
        station->externalStartDelayMs = 1000;
        station->runMs = 200;
        SEQ_Bind(&seq, station->hwnd(), APPM_SEQREQUEST, method.get(), folder.c_str());
    }
    void Add(const wchar_t* metname, uint32_t first, uint32_t last) {
        SequenceEntry r{};
        r.svial = first;
        r.evial = last;
        r.vinjs = 1;
        r.smode = SEQMODE_TEST;
        std::wcscpy(r.samid, L"as");
        std::wcscpy(r.fname, L"%i_%2V_%2I");
        std::wcscpy(r.metname, metname);
        SEQ_ValidateEntry(&seq, &r, -1);
        SEQ_UpdateEntryState(&r, 0);
        LST_Append(seq.entries, &r);
    }
    // The injection frames the instrument took, as their vial positions.
    std::vector<int> InjectedPositions() const {
        std::vector<int> out;
        for (const std::string& c : sim->Commands())
            if (c.compare(0, 3, "$06") == 0 && c.size() >= 21) out.push_back(std::stoi(c.substr(17, 2), nullptr, 16));
        return out;
    }

    tdrv::RegistryScope registry{kRows};
    std::unique_ptr<vsim::DollarSim> sim;
    std::wstring folder;
    std::unique_ptr<MethodRecord> method = std::make_unique<MethodRecord>();
    SequenceRecord seq{};
    std::unique_ptr<seqtest::Station> station;
};

TEST_F(Ht3x0lSequence, ThreeVialsAreInjectedInTurn) {
    WriteMethod(L"as.mxl");
    StartStation();
    Add(L"as.mxl", 5, 7);
    ASSERT_EQ(SEQ_Start(&seq), 0);
    ASSERT_TRUE(station->WaitFinished(kLong));
    EXPECT_EQ(station->finishedCode(), 0);

    // Vials 5, 6 and 7 of tray "40" are positions 11, 12 and 13.
    EXPECT_EQ(InjectedPositions(), (std::vector<int>{11, 12, 13}));
    EXPECT_EQ(sim->Int("injections"), 3);
    const auto runs = station->Analyses();
    ASSERT_EQ(runs.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i].V, 5 + i);
    EXPECT_TRUE(station->SamplerErrors().empty());
    EXPECT_EQ(seq.statDone, 3u);
    EXPECT_EQ(seq.status, static_cast<uint32_t>(SEQSTATUS_INJECTED));
    // Every injection waited for the one before to end: the instrument was
    // ready again (state 0) when the next came.
    EXPECT_EQ(sim->Int("state"), 0);
    EXPECT_GE(station->Count(SEQREQ_QUERYSAMPLER), 9);
}

}  // namespace
