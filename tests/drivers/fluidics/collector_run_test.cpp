// The collectors under an analysis's fraction table, as the station runs it:
// the device initiated by the framework, the collection ticking along a
// synthetic signal, and the moves reaching the simulated collector through
// the device's request worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/device_context.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "drivers/fluidics/fluidics_drivers.h"
#include "drivers/fluidics/fluidics_test_util.h"
#include "devices/signals.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_util.h"
#include "model/fraction_run.h"
#include "model/fraction_table.h"
#include "sim/fluidics/collectors.h"
#include "testdrivers/recording_window.h"

namespace {

using testkit::MessageWindow;
using Cmds = std::vector<std::string>;

class CollectorRun : public fluidtest::LineDriverTest {
protected:
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        LineDriverTest::TearDown();
    }
    // Until the collector has heard nothing new for a while: the posted
    // commands have all gone out.
    void Settle() {
        // Lines and single bytes alike: the FC203B's line sends no lines.
        const auto heard = [this] { return sim->CommandCount() + sim->KeyCount(); };
        size_t last = heard();
        for (int quiet = 0; quiet < 3;) {
            MessageWindow::PumpUntil([] { return false; }, 10);
            const size_t now = heard();
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
    }
    // A table of one time-mode row: a new vial every 0.2 min at 1 ml/min
    // from 0.1 to 0.7 min, vials 2..6, ticked over one minute of signal.
    Cmds RunTable(bool withValve) {
        FractionConfig fc{};
        EXPECT_EQ(FRC_Init(&fc), 0);
        fc.FCID = 0;
        fc.FlowRate = 1;
        fc.DelayVolume = 0;
        fc.VialFrom = 2;
        fc.VialTo = 6;
        FractionEntry e;
        FRC_InitEntry(&e);
        UTL_CopyFieldW(e.name, FRC_NAME_LEN, L"F");
        e.stime = 0.1;
        e.ptime = 0.7;
        e.vol = 0.2;
        e.mode = FRC_MODE_TIME;
        EXPECT_EQ(LST_Append(fc.entries, &e), 1);
        DeviceContext* items[1] = {dev};
        DeviceList list{1, items};
        std::vector<double> times, values;
        const size_t before = sim->CommandCount();
        keysMark = sim->KeyCount();
        EXPECT_EQ(FRC_Start(&fc, &list), 0);
        EXPECT_EQ(fc.UseCW, withValve ? 1 : 0);
        for (int k = 0; k <= 100; ++k) {
            times.push_back(k / 100.0);
            values.push_back(k * 0.5);
            fc.window = SignalWindow{static_cast<uint32_t>(times.size()), times.data(), values.data(), 0};
            EXPECT_EQ(FRC_Tick(&fc, k / 100.0, &list, window.hwnd()), 1);
            Settle();
        }
        FRC_End(&fc, CLK_NowMs(), 0, window.hwnd());
        Settle();
        FRC_Free(&fc);
        keysSent = sim->Keys().substr(keysMark);
        return CommandsSince(before);
    }

    std::string keysSent;  // the single bytes of the last table's run
    size_t keysMark = 0;   // where they began
    MessageWindow window{[](UINT, WPARAM, LPARAM) -> std::optional<LRESULT> { return std::nullopt; }};
};

TEST_F(CollectorRun, Fc20MovesTubeByTubeUnderTheFractionTable) {
    sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::Fc20Model());
    sim->UseManualClock(0);
    ASSERT_TRUE(sim->Start());
    Create(FC20_Create, fluidtest::kComPort, sim->path(), false);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    const Cmds sent = RunTable(false);
    ASSERT_FALSE(sent.empty());
    // The collection's start and the first fraction's each go to the drain
    // and on to the first vial (2); each full fraction of 0.2 min moves one
    // tube on (0.3, 0.5 min); the end of the analysis goes back to the drain.
    // The unit has no valve, so collect and waste send nothing.
    EXPECT_EQ(sent, (Cmds{"$BEGIN", "$NEXT", "$NEXT", "$BEGIN", "$NEXT", "$NEXT", "$NEXT", "$NEXT", "$BEGIN"}));
    EXPECT_EQ(sim->Get("tube"), 0);
}

TEST_F(CollectorRun, Chf122scCollectsAndWastesUnderTheFractionTable) {
    sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::Chf122scModel());
    sim->UseManualClock(0);
    ASSERT_TRUE(sim->Start());
    Create(CHF122SC_Create, fluidtest::kComPort, sim->path(), false);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    const Cmds all = RunTable(true);
    Cmds sent;
    for (const std::string& c : all)
        if (c != "STATE?") sent.push_back(c);
    // Placed before vial 2 at the start (stop, collect into 1, waste); the
    // first fraction collects into 2, each full one moves on (3, 4); the end
    // of the analysis leaves the valve at waste and the needle past the last
    // vial filled.
    EXPECT_EQ(sent, (Cmds{"END", "START", "PAUSE", "START", "ADVANCE", "ADVANCE", "PAUSE", "ADVANCE"}));
    EXPECT_EQ(sim->Get("tube"), 5);
    // The count is the request worker's: read it once the worker has done
    // every job before this one.
    ASSERT_TRUE(AfterJobs());
    EXPECT_EQ(dev->params[2].val.u, 5u) << "the driver's own count follows the collector";
}

TEST_F(CollectorRun, Fc203bMovesAndSwitchesItsValveUnderTheFractionTable) {
    // Every move is a run of single-byte exchanges, each with the unit's
    // short byte time-out: on a loaded machine one late echo from the
    // simulator failed a whole move. Nothing here waits for a silent unit,
    // so each byte is waited for as long as a busy machine may need.
    drvtest::ReplyTimeScale replies(nullptr, 1.0, 5000);
    sim = std::make_unique<vsim::DollarSim>(vsim::fluidics::Fc203bModel());
    sim->UseManualClock(0);
    ASSERT_TRUE(sim->Start());
    Create(FC203B_Create, fluidtest::kComPort, sim->path(), false);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    RunTable(true);
    // A loaded machine may leave the worker's last move for after the quiet
    // spell the run waits for: the end is where the arm comes to rest.
    MessageWindow::PumpUntil([&] { return sim->Get("tube") == 5 && sim->Get("valve") == 0; }, 5000);
    MessageWindow::PumpUntil([] { return false; }, 100);
    keysSent = sim->Keys().substr(keysMark);
    Cmds sent;
    for (const std::string& c : fluidtest::GsiocCommands(keysSent))
        if (c[0] != '?') sent.push_back(c);
    // The start puts the valve to waste over the first vial (2); the first
    // fraction collects there, each full one moves on (3, 4); the end of the
    // analysis wastes and leaves the arm past the last vial filled, as with
    // the CHF122SC. Every move is followed by the status read's immediate
    // commands, left out here.
    EXPECT_EQ(sent, (Cmds{"V1", "T002", "V0", "T003", "T004", "V1", "T005"}));
    EXPECT_EQ(sim->Get("tube"), 5);
    EXPECT_EQ(sim->Get("valve"), 0);
}

}  // namespace
