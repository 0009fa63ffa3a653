// The PELO preparative pump driver against the simulated pumps, on their
// ptys and behind the Ethernet module's TCP port: the ten models' commands
// and scalings, identification and initiation, the status word with its
// input trigger and error reports, run, purge, pause and the start-up.
#include "drivers/hash/pelo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_timers.h"
#include "devices/station_messages.h"
#include "devices/triggers.h"
#include "drivers/common/drv_describe.h"
#include "drivers/hash/hash_test_util.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"
#include "testdrivers/recording_window.h"

namespace {

using vsim::DollarFault;
using Cmds = std::vector<std::string>;

// The simulator's names of the models, in the order of "Model".
const char* const kPumps[PELO_MODEL_COUNT] = {"PELO-250",  "PELO-300",  "PELO-S050", "PELO-S100", "PELO-S300",
                                              "PELO-400",  "PELO-S010", "PELO-S200", "PELO-B100", "PELO-B300"};

// Fixture for the pump tests. It keeps the simulated pump and the configured model apart, so that
// a test can open a driver set to one model against a pump of another. StartModel is the matched
// case, and Read, Write and Init go through the ops table as the framework would.
class PeloTest : public hashtest::DriverTest {
protected:
    // The pump `pump` of the simulator, the driver configured as `model`
    // (the Model list's index), validated and opened as the framework does.
    void StartPump(const char* pump, uint32_t model) {
        // Creating the device gives it the default model, so the wanted one is stored before
        // validation, which derives limits, decimals and access flags from it.
        StartHash(pump, PELO_Create, false);
        SetFlag(PELO_MODEL, model);
        dev->ops.OpValidate(dev, -1);
        // A failed ASSERT in a void helper leaves only the helper. The test body goes on, so the
        // checks that follow an unopened link fail as well.
        ASSERT_EQ(DEV_Open(dev), 0);
    }
    void StartModel(uint32_t model) { StartPump(kPumps[model], model); }
    int Read(int index) { return dev->ops.OpRead(dev, index); }
    int Init() {
        DeviceProgress progress{1, 0, nullptr};
        const int r = dev->ops.OpInit(dev, &progress);
        // Copied out because the progress record is local to this call. The member starts at -1,
        // which tells "Init not called" from the 0 expected of a failed initiation.
        lastPercent = progress.percent;
        return r;
    }
    // The accessor must match the type the driver stores in the record: the pressure unit is
    // compared as a double, while model, mode and status are read as unsigned through W.
    double D(int index) const { return Param(index).val.d; }
    uint32_t W(int index) const { return Param(index).val.u; }
    int lastPercent = -1;
};

TEST_F(PeloTest, CreateSetsTablesLinkAndInfo) {
    StartHash("PELO-S100", PELO_Create, false);
    // An ASSERT, because the loop below indexes 23 records and must not run on a shorter table.
    ASSERT_EQ(dev->paramCount, PELO_PARAM_COUNT);
    EXPECT_EQ(dev->paramCount, 23);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_STREQ(dev->actions[2].label, L"Make a beep");
    const CommLink& l = dev->link;
    EXPECT_EQ(l.type, COML_SERIAL);
    // Masked, so that further link kinds would not fail the test; both serial and TCP have to be
    // offered.
    EXPECT_EQ(l.kinds & (COMK_SERIAL | COMK_TCP), static_cast<uint32_t>(COMK_SERIAL | COMK_TCP));
    EXPECT_EQ(l.baud, 19200u);
    EXPECT_EQ(l.terminator, 10u);
    EXPECT_EQ(l.timeout, 500u);
    EXPECT_EQ(l.retries, 0u);
    EXPECT_EQ(l.inQueue, 1024u);
    EXPECT_EQ(l.outQueue, 512u);
    EXPECT_EQ(l.reserved, 1u);
    EXPECT_EQ(l.port, 10001);
    EXPECT_EQ(l.connectTimeout, 3500u);
    EXPECT_EQ(l.tcpFlags & 0x5u, 0x5u);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_EQ(dev->minInterval, 100);
    EXPECT_EQ(dev->interval, 500);
    EXPECT_EQ(dev->interval2, 500);
    EXPECT_EQ(dev->panelPeriod1, 100);
    EXPECT_EQ(dev->panelPeriod2, 100);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_PUMP));
    // The flags as created, before any validation.
    const uint32_t flags[23] = {0x3,   0x8B,  0x8,   0x38AB, 0x20388B, 0x20388B, 0xF01, 0x200B01,
                                0x200F01, 0x801, 0x1, 0x1,   0x3,      0x3,      0x3,   0x801,
                                0x801, 0x801, 0x801, 0x801, 0x1,      0x1,      0};
    const wchar_t* const labels[23] = {
        L"Model",         L"Mode",          L"Pump",          L"Flow",           L"Pressure",
        L"Volume",        L"Actual flow",   L"Actual pressure", L"Actual volume", L"Status",
        L"Error",         L"Flags",         L"Initial pump state", L"Final pump state", L"t_confi0",
        L"Calib. const",  L"Total revol.",  L"Total time",    L"Total motor",    L"Pressure unit",
        L"Fine flow",     L"Fine pressure", L"t_pause"};
    // Both tables are in parameter order, and the index is printed with a failure. A parameter
    // inserted in the middle shifts every later row, so flags and labels have to be edited
    // together.
    for (int i = 0; i < 23; ++i) {
        EXPECT_EQ(Param(i).flags, flags[i]) << i;
        EXPECT_STREQ(Param(i).label, labels[i]) << i;
    }
    // The default model is index 3, PELO-S100, yet the maxima below are 250 and 6.89, the limits
    // of model 0. Creation does not apply the model table; the S100's 100 and 15.0 come with the
    // first validation.
    EXPECT_EQ(W(PELO_MODEL), 3u);
    EXPECT_EQ(D(PELO_FLOW), 25.0);
    EXPECT_EQ(Param(PELO_FLOW).max.d, 250.0);
    EXPECT_EQ(D(PELO_PRESSURE), 5.0);
    EXPECT_EQ(Param(PELO_PRESSURE).max.d, 6.89);
    EXPECT_EQ(Param(PELO_VOLUME).max.d, 9.99);
    EXPECT_EQ(W(PELO_T_CONFI0), 0x22u) << "rising edge starts the run";
    EXPECT_EQ(Param(PELO_T_CONFI0).guit, static_cast<uint32_t>(DPK_TRIGGER));
    EXPECT_STREQ(Param(PELO_TOTAL_TIME).unit, L"h");
    EXPECT_EQ(dev->ops.OpGetSignal, PELO_ReadActual);
    EXPECT_EQ(dev->ops.OpSearch, PELO_Search);
    EXPECT_EQ(dev->ops.OpAutozero, nullptr);

    DeviceInfo info{};
    // The driver's description is available without a device, whereas PELO_Create below turns a
    // null device down.
    EXPECT_EQ(PELO_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"PELO");
    EXPECT_STREQ(info.version, L"2.2");
    EXPECT_STREQ(info.title, L"Preparative pump");
    EXPECT_STREQ(info.maker, L"Tavo");
    EXPECT_NE(std::wcsstr(info.description, L"DUNRA10PP  \t(10 ml/min)PELO-B-100 \t(100 ml/min)\r\n"), nullptr);
    EXPECT_EQ(PELO_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(PeloTest, ValidationFollowsTheModelTable) {
    StartHash("PELO-S100", PELO_Create, false);
    struct Case {
        uint32_t model;
        double flowMax;
        uint32_t flowDecimals;
        double pressureMax;  // 0: no sensor
        uint32_t pressureDecimals;
        bool volume;
    } cases[] = {{0, 250, 0, 6.89, 2, true},  {1, 300, 0, 6.89, 2, true},  {2, 50, 1, 30.0, 1, false},
                 {3, 100, 1, 15.0, 1, false}, {4, 300, 1, 7.0, 1, false},  {5, 400, 0, 5.0, 2, true},
                 {6, 10, 1, 40.0, 1, false},  {7, 200, 1, 10.0, 1, false}, {8, 100, 1, 0, 1, false},
                 {9, 300, 1, 0, 1, false},    {12, 250, 0, 6.89, 2, true}};
    // One device goes through all the rows, so each validation must also undo the one before:
    // going from model 7 to 8 removes the pressure flags, and going from 4 to 5 brings the volume
    // flags back. The last row's model 12 lies outside the ten models and gets the limits of model
    // 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SetFlag(PELO_MODEL, c.model);
        // The result is 1 for a single parameter's index as well as for -1; the expectations below
        // are checked after the -1 call.
        EXPECT_EQ(dev->ops.OpValidate(dev, 3), 1);
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_EQ(Param(PELO_FLOW).max.d, c.flowMax);
        EXPECT_EQ(DPF_GETDECIMALS(Param(PELO_FLOW).flags), c.flowDecimals);
        EXPECT_EQ(DPF_GETDECIMALS(Param(PELO_ACTUAL_FLOW).flags), c.flowDecimals);
        const bool sensor = c.pressureMax > 0;
        // For a pump without a sensor the table's 0 is a marker and not a limit, so maximum and
        // decimals of the set pressure are left unchecked. What counts there is that the flag bits
        // below are cleared.
        if (sensor) {
            EXPECT_EQ(Param(PELO_PRESSURE).max.d, c.pressureMax);
            EXPECT_EQ(DPF_GETDECIMALS(Param(PELO_PRESSURE).flags), c.pressureDecimals);
        }
        // The three bits must be set or cleared together: comparing the masked value with 0 or
        // 0x888 also catches a partial change, which a plain non-zero test would let through.
        EXPECT_EQ(Param(PELO_PRESSURE).flags & 0x888u, sensor ? 0x888u : 0u);
        EXPECT_EQ(Param(PELO_ACTUAL_PRESSURE).flags & 0x300u, sensor ? 0x300u : 0u);
        EXPECT_EQ(DPF_GETDECIMALS(Param(PELO_ACTUAL_PRESSURE).flags), c.pressureDecimals);
        EXPECT_EQ(Param(PELO_VOLUME).flags & 0x888u, c.volume ? 0x888u : 0u);
        EXPECT_EQ(Param(PELO_ACTUAL_VOLUME).flags & 0x300u, c.volume ? 0x300u : 0u);
        // "Mode" gains and loses these two bits together with the volume function, but the low
        // bits checked next stay set for every model.
        EXPECT_EQ(Param(PELO_MODE).flags & 0x88u, c.volume ? 0x88u : 0u);
        EXPECT_EQ(Param(PELO_MODE).flags & 0x3u, 0x3u);
        EXPECT_EQ(Param(PELO_VOLUME).max.d, 9.99);
        EXPECT_EQ(DPF_GETDECIMALS(Param(PELO_ACTUAL_VOLUME).flags), 2u);
    }
    // With the fine pressure reading the pressure shows two decimals.
    SetFlag(PELO_MODEL, PELO_S100);
    // The table gives the S100 one decimal, so the 2 expected below can come only from the fine
    // flag.
    SetFlag(PELO_FINE_PRESSURE, 1);
    dev->ops.OpValidate(dev, -1);
    EXPECT_EQ(DPF_GETDECIMALS(Param(PELO_ACTUAL_PRESSURE).flags), 2u);
    EXPECT_EQ(PELO_Validate(nullptr, -1), 1);
}

TEST_F(PeloTest, IdentificationByTheIdForm) {
    StartModel(PELO_S100);
    // The rows fix how a reply is split. The firmware text ends at the next dash, so "FW1-02"
    // gives "1". A missing part reads "n/a". An unknown name such as PELOX42 is still identified,
    // with the S100 as model. A reply without any dash keeps the text "PELO", though its model is
    // still found, as PELOS010 shows.
    struct Case {
        const char* reply;  // null: the simulator's own
        int result;
        uint32_t model;
        const wchar_t *text, *firmware, *serial;
    } cases[] = {
        {nullptr, 1, PELO_S100, L"PELOS100", L"2.10", L"1234"},
        {"IDrPELO250-FW3.1-SN77", 1, PELO_250, L"PELO250", L"3.1", L"77"},
        {"IDrPELOB300-FW1-02-SN5", 1, PELO_B300, L"PELOB300", L"1", L"5"},
        {"IDrDUNRA010PP-FW1.5-SN321", 1, PELO_S010, L"DUNRA010PP", L"1.5", L"321"},
        {"IDrPELOS010", 1, PELO_S010, L"PELO", L"n/a", L"n/a"},
        {"IDrPELOX42-SN9", 1, PELO_S100, L"PELOX42", L"n/a", L"9"},
        {"IDrPELO", 1, PELO_S100, L"PELO", L"n/a", L"n/a"},
        {"IDrPEL", 0, PELO_S100, nullptr, nullptr, nullptr},
        {"IDrDUNRA", 1, PELO_S100, L"PELO", L"n/a", L"n/a"},
        {"IDrERR", 0, PELO_S100, nullptr, nullptr, nullptr},
        {"???", 0, PELO_S100, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : "own");
        // No row expects PELO_400, so a model written by a successful identification and one left
        // alone by a failed one can be told apart.
        SetFlag(PELO_MODEL, PELO_400);
        // Set without a count, so both #IDr questions of one identification get this answer; it is
        // withdrawn after the call.
        if (c.reply) sim->SetFault("#IDr", DollarFault::Answer(c.reply));
        // The buffers start as "x", so an expected "n/a" must have been written by the driver and
        // cannot be left over.
        wchar_t model[DEV_ID_LEN] = L"x", second[DEV_ID_LEN] = L"x", firmware[DEV_ID_LEN] = L"x",
                serial[DEV_ID_LEN] = L"x";
        const size_t n = Commands().size();
        EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), c.result);
        sim->ClearFaults();
        if (c.result) {
            // The name is asked for twice, then the fine flow and fine pressure commands are
            // probed. A rejected name ends after the two questions, before any probe.
            EXPECT_EQ(Since(n), (Cmds{"#IDr", "#IDr", "#FFr", "#PXr"}));
            EXPECT_EQ(W(PELO_MODEL), c.model);
            EXPECT_STREQ(model, c.text);
            EXPECT_STREQ(second, L"n/a");
            EXPECT_STREQ(firmware, c.firmware);
            EXPECT_STREQ(serial, c.serial);
        } else {
            EXPECT_EQ(Since(n), (Cmds{"#IDr", "#IDr"}));
            EXPECT_EQ(dev->id[0], 0);
            EXPECT_EQ(W(PELO_MODEL), static_cast<uint32_t>(PELO_400)) << "the model stays";
        }
    }
    // A silent pump: one question, nothing identified.
    const size_t n = Commands().size();
    // Silent for one question only. A second #IDr would be answered, so the single command
    // expected below shows that the driver gives up after the first timeout.
    sim->SetFault("#IDr", DollarFault::Silent().Times(1));
    EXPECT_EQ(PELO_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Since(n), Cmds{"#IDr"});
    dollartest::Settle(*sim, dev);
    EXPECT_EQ(PELO_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(PeloTest, FineCommandsProbedAtIdentification) {
    // The last two rows are the special ones. The PELO-B100 has no pressure sensor, so its fine
    // pressure flag stays 0 although the simulator offers the command. On the PELO-S050 the probe
    // gets no answer, which leaves the flag at 0 but does not fail the identification.
    struct Case {
        const char* pump;
        int fineFlow, finePressure;  // the simulator's
        bool pxSilent;
        uint32_t flow, pressure;     // the driver's flags afterwards
    } cases[] = {{"PELO-S100", 1, 0, false, 1, 0}, {"PELO-250", 0, 1, false, 0, 1},
                 {"PELO-B100", 1, 1, false, 1, 0}, {"PELO-S050", 1, 1, true, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pump);
        StartPump(c.pump, PELO_S100);
        sim->Set("fine_flow", c.fineFlow);
        sim->Set("fine_pressure", c.finePressure);
        if (c.pxSilent) sim->SetFault("#PXr", DollarFault::Silent().Times(1));
        EXPECT_EQ(PELO_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(W(PELO_FINE_FLOW), c.flow);
        EXPECT_EQ(W(PELO_FINE_PRESSURE), c.pressure);
        // Nothing clears them while the context lives.
        sim->ClearFaults();
        dollartest::Settle(*sim, dev);
        // The simulator now lacks both commands, and a second identification must still leave the
        // flags as they were: a probe may set a flag but does not reset it. A new context is
        // needed to start from cleared flags.
        sim->Set("fine_flow", 0);
        sim->Set("fine_pressure", 0);
        EXPECT_EQ(PELO_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(W(PELO_FINE_FLOW), c.flow);
        EXPECT_EQ(W(PELO_FINE_PRESSURE), c.pressure);
        // Frees the device within the loop, so that the next row starts with fresh fine flags.
        FreeDevice();
    }
}

TEST_F(PeloTest, InitiationComparesTheIdentifiedModel) {
    struct Case {
        const char* pump;
        uint32_t configured;
        int result;
    } cases[] = {{"PELO-S100", PELO_S100, 0},
                 {"PELO-400", PELO_400, 0},
                 {"DUNRA10PP", PELO_S010, 0},
                 {"PELO-S300", PELO_S100, ERROR_INVALID_PARAMETER},
                 {"PELO-B100", PELO_B300, ERROR_INVALID_PARAMETER}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pump);
        StartPump(c.pump, c.configured);
        EXPECT_EQ(Init(), c.result);
        // A mismatch leaves the progress at 0; 100 is reached only when the models agree.
        EXPECT_EQ(lastPercent, c.result == 0 ? 100 : 0);
        // Identification by itself stores the model it finds, so initiation has to put the
        // configured one back. With a PELO-S300 connected and PELO_S100 configured, the call fails
        // and the record still says PELO_S100.
        EXPECT_EQ(W(PELO_MODEL), c.configured);
        FreeDevice();
    }
    StartModel(PELO_S200);
    // Silent for as long as the fault stands. The caller gets ERROR_FILE_INVALID here, not the
    // timeout of the exchange underneath.
    sim->SetFault("#IDr", DollarFault::Silent());
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
    EXPECT_EQ(W(PELO_MODEL), static_cast<uint32_t>(PELO_S200));
    EXPECT_EQ(PELO_Init(nullptr, nullptr), ERROR_INVALID_HANDLE);
}

// Each model's set values and readings as the commands the pump receives,
// the values read back through the model's steps.
TEST_F(PeloTest, SetValuesAndReadingsByModel) {
    // The rows spell out the scaling. Fine flow is sent in tenths with four digits, 42.5 as 0425.
    // Plain flow has three digits, in whole ml/min for most models but in tenths for the
    // PELO-S010, 7.5 as 075. Pressure goes out in hundredths for the PELO-250, 5.0 as 500, and in
    // tenths for the S models, 12.5 as 125. An empty list means that the model has no such
    // command.
    struct Case {
        uint32_t model;
        int fineFlow;
        double flow;
        Cmds flowCmds;  // write, read, actual
        double pressure;
        Cmds pressureCmds;  // write, read, actual, unit
        double volume;
        Cmds volumeCmds;  // write, read, actual
    } cases[] = {
        {PELO_250, 0, 250, {"#FSw250", "#FSr", "#FAr"}, 5.0, {"#PSw500", "#PSr", "#PAr", "#USr"}, 1.5,
         {"#CSw150", "#CSr", "#CAr"}},
        {PELO_250, 1, 250, {"#FFw2500", "#FFr", "#FBr"}, 6.89, {"#PSw689", "#PSr", "#PAr", "#USr"}, 9.99,
         {"#CSw999", "#CSr", "#CAr"}},
        {PELO_S010, 0, 7.5, {"#FSw075", "#FSr", "#FAr"}, 35.5, {"#PSw355", "#PSr", "#PAr", "#USr"}, 1.0, {}},
        {PELO_S100, 1, 42.5, {"#FFw0425", "#FFr", "#FBr"}, 12.5, {"#PSw125", "#PSr", "#PAr", "#USr"}, 1.0, {}},
        {PELO_S300, 0, 280, {"#FSw280", "#FSr", "#FAr"}, 7.0, {"#PSw070", "#PSr", "#PAr", "#USr"}, 1.0, {}},
        {PELO_B100, 0, 80, {"#FSw080", "#FSr", "#FAr"}, 5.0, {}, 1.0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kPumps[c.model]) + (c.fineFlow ? " fine" : ""));
        StartModel(c.model);
        SetFlag(PELO_FINE_FLOW, c.fineFlow);
        // Driver and simulator are switched together: the driver's flag picks the FF and FB
        // commands in place of FS and FA, and the pump must know them.
        sim->Set("fine_flow", c.fineFlow);
        // The pump runs, so that it delivers what it is set to.
        ASSERT_EQ(Write(PELO_PUMP, 1), 0);
        // Counted after the start, so that the commands which set the pump running stay out of the
        // comparison.
        size_t n = Commands().size();
        EXPECT_EQ(Write(PELO_FLOW, c.flow), 0);
        EXPECT_NEAR(D(PELO_FLOW), c.flow, 1e-9);
        EXPECT_EQ(Param(PELO_FLOW).status, 0u);
        SetFlag(PELO_FLOW, 0);
        EXPECT_EQ(Read(PELO_FLOW), 0);
        EXPECT_NEAR(D(PELO_FLOW), c.flow, 1e-9);
        EXPECT_EQ(Read(PELO_ACTUAL_FLOW), 0);
        EXPECT_NEAR(D(PELO_ACTUAL_FLOW), c.flow, 1e-9);
        EXPECT_EQ(Since(n), c.flowCmds);

        n = Commands().size();
        // On a model without the function, these calls return 0 and send nothing. Success
        // therefore does not mean that the pump holds the value.
        EXPECT_EQ(Write(PELO_PRESSURE, c.pressure), 0);
        EXPECT_EQ(Read(PELO_PRESSURE), 0);
        EXPECT_EQ(Read(PELO_ACTUAL_PRESSURE), 0);
        EXPECT_EQ(Read(PELO_PRESSURE_UNIT), 0);
        EXPECT_EQ(Since(n), c.pressureCmds);
        // Without a sensor no reply has filled the records, so there is nothing to compare.
        if (!c.pressureCmds.empty()) {
            EXPECT_NEAR(D(PELO_PRESSURE), c.pressure, 1e-9);
            // The reading comes in steps of 0.1 on the S models, so rounding alone can put it 0.05
            // away from the simulator's exact pressure.
            EXPECT_NEAR(D(PELO_ACTUAL_PRESSURE), sim->Get("pressure"), 0.06);
        }

        n = Commands().size();
        EXPECT_EQ(Write(PELO_VOLUME, c.volume), 0);
        EXPECT_EQ(Read(PELO_VOLUME), 0);
        EXPECT_EQ(Read(PELO_ACTUAL_VOLUME), 0);
        EXPECT_EQ(Since(n), c.volumeCmds);
        if (!c.volumeCmds.empty()) {
            EXPECT_NEAR(D(PELO_VOLUME), c.volume, 1e-9);
        }
        FreeDevice();
    }
}

TEST_F(PeloTest, FinePressureAndCounters) {
    StartModel(PELO_400);
    SetFlag(PELO_FINE_PRESSURE, 1);
    sim->Set("fine_pressure", 1);
    // The pump is not started in this test, so the offset alone makes up the reading. Its second
    // decimal would be lost in the S models' tenths.
    sim->Set("pressure_offset", 1.23);
    sim->Set("calib", 1017);
    sim->Set("revolutions", 4321);
    sim->Set("device_s", 7200);
    sim->Set("motor_s", 5400);
    sim->Set("unit", 2);
    const size_t n = Commands().size();
    EXPECT_EQ(Read(PELO_ACTUAL_PRESSURE), 0);
    EXPECT_NEAR(D(PELO_ACTUAL_PRESSURE), 1.23, 1e-9);
    // Relies on the five counters being consecutive parameters, in the order of the commands
    // expected below.
    for (int i = PELO_CALIB; i <= PELO_PRESSURE_UNIT; ++i) EXPECT_EQ(Read(i), 0) << i;
    EXPECT_EQ(Since(n), (Cmds{"#PXr", "#FCr", "#HNr", "#HDr", "#HMr", "#USr"}));
    EXPECT_EQ(D(PELO_CALIB), 1017);
    EXPECT_EQ(D(PELO_TOTAL_REVOL), 4321);
    // The pump counts seconds and the driver shows hours: 7200 / 3600 = 2.0 here, and 5400 / 3600
    // = 1.5 for the motor.
    EXPECT_NEAR(D(PELO_TOTAL_TIME), 2.0, 0.01);
    EXPECT_NEAR(D(PELO_TOTAL_MOTOR), 1.5, 1e-9);
    EXPECT_EQ(D(PELO_PRESSURE_UNIT), 2);
    // The signal read: mode 1 asks, mode 0 reports what is stored.
    double value = 0, time = 0;
    EXPECT_EQ(PELO_ReadActual(dev, 0, 1, &value, &time, nullptr), 0);
    EXPECT_NEAR(value, 1.23, 1e-9);
    EXPECT_EQ(time, Param(PELO_ACTUAL_PRESSURE).time);
    // Still the six commands from above: this call returned the stored pressure and its time
    // without an exchange.
    EXPECT_EQ(Since(n).size(), 6u);
    EXPECT_EQ(PELO_ReadActual(dev, 1, 3, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(PeloTest, RefusedAndOddRepliesKeepTheValue) {
    StartModel(PELO_S100);
    // Selects #FFr for reading the flow, the command on which the faults below are placed.
    SetFlag(PELO_FINE_FLOW, 1);
    ASSERT_EQ(Read(PELO_FLOW), 0);
    const double flow = D(PELO_FLOW);
    // The results fall into three groups: 1 for the pump's own refusal, 2 for a reply that does
    // not echo the command, and the system's timeout code for no reply at all.
    struct Case {
        const char* name;
        DollarFault fault;
        int result;
    } cases[] = {{"refused", DollarFault::Refused(), 1},
                 {"unknown", DollarFault::Answer("???"), 2},
                 {"other echo", DollarFault::Answer("FSr250"), 2},
                 {"garbled", DollarFault::Garbled(), 2},
                 {"silent", DollarFault::Silent(), ERROR_TIMEOUT}};
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetFlag(PELO_FLOW, 0);
        dev->params[PELO_FLOW].val.d = flow;
        // 77 and -1 are marks no outcome produces. The status is overwritten with 1 or 2 when a
        // reply arrives and keeps the 77 after a timeout, while the time is renewed in every case.
        dev->params[PELO_FLOW].status = 77;
        dev->params[PELO_FLOW].time = -1;
        sim->SetFault("#FFr", c.fault.Times(1));
        const size_t n = Commands().size();
        const double before = CLK_NowMs();
        EXPECT_EQ(Read(PELO_FLOW), c.result);
        EXPECT_EQ(Since(n), Cmds{"#FFr"}) << "one attempt";
        EXPECT_EQ(D(PELO_FLOW), flow);
        EXPECT_GE(Param(PELO_FLOW).time, before) << "the time is set whatever the outcome";
        EXPECT_EQ(Param(PELO_FLOW).status, c.result == ERROR_TIMEOUT ? 77u : static_cast<uint32_t>(c.result));
        dollartest::Settle(*sim, dev);
    }
    // A refused write keeps the set value and the record's stamp.
    sim->SetFault("#FFw", DollarFault::Refused().Times(1));
    dev->params[PELO_FLOW].status = 5;
    EXPECT_EQ(Write(PELO_FLOW, 40.0), 1);
    EXPECT_EQ(D(PELO_FLOW), flow);
    EXPECT_EQ(Param(PELO_FLOW).status, 5u);
    // Each query is logged once, by the link query.
    const auto records = LogRecords();
    // An ASSERT, because back() on an empty list would be undefined.
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()[4], "wr");
}

TEST_F(PeloTest, StatusWordFillsFiveRecords) {
    StartModel(PELO_250);
    // The four characters after the echo are hex digits for status, mode, error and flags: F0F4
    // gives 15, 0, 15 and 4. The pump counts as running for status 2 and 3, not for 1, 8 or 15.
    // The order of the rows matters: the failing replies after F0F4 expect its values again,
    // because a bad word changes none of them.
    struct Case {
        const char* reply;
        int result;
        uint32_t status, mode, error, flags, pump;
    } cases[] = {{"SCr2000", 0, 2, 0, 0, 0, 1}, {"SCr3103", 0, 3, 1, 0, 3, 1}, {"SCr1000", 0, 1, 0, 0, 0, 0},
                 {"SCr8000", 0, 8, 0, 0, 0, 0}, {"SCrF0F4", 0, 15, 0, 15, 4, 0}, {"SCrERR", 1, 15, 0, 15, 4, 0},
                 {"SCr200", 2, 15, 0, 15, 4, 0}, {"SCr20G0", 2, 15, 0, 15, 4, 0}, {"STr2000", 2, 15, 0, 15, 4, 0},
                 {"???", 2, 15, 0, 15, 4, 0}};
    const int records[5] = {PELO_STATUS, PELO_MODE, PELO_ERROR, PELO_FLAGS, PELO_PUMP};
    // No trigger action in this test.
    SetFlag(PELO_T_CONFI0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        for (int i : records) dev->params[i].time = -1;
        sim->SetFault("#SCr", DollarFault::Answer(c.reply).Times(1));
        // One read of "Mode" fetches the whole word and fills all five records. "Error" and
        // "Flags" have no read command of their own and are kept current this way.
        EXPECT_EQ(Read(PELO_MODE), c.result);
        EXPECT_EQ(W(PELO_STATUS), c.status);
        EXPECT_EQ(W(PELO_MODE), c.mode);
        EXPECT_EQ(W(PELO_ERROR), c.error);
        EXPECT_EQ(W(PELO_FLAGS), c.flags);
        EXPECT_EQ(W(PELO_PUMP), c.pump);
        for (int i : records) {
            // A failed read also marks all five records, with one common time, so none of them
            // looks newer than the others.
            EXPECT_EQ(Param(i).status, static_cast<uint32_t>(c.result)) << i;
            EXPECT_EQ(Param(i).time, Param(PELO_STATUS).time) << i;
            EXPECT_GT(Param(i).time, 0) << i;
        }
    }
}

// The station window of these tests: what the pump's status reads send it.
class PeloStationTest : public PeloTest {
protected:
    // One received message. Trigger messages fill the time, error reports the code and the text,
    // which is copied so that it outlives the report.
    struct Got {
        UINT msg;
        double time;
        int code;
        std::wstring text;
    };
    std::vector<Got> got;
    // Declared after the list it fills: members are destroyed in reverse order, so the window is
    // gone before the list is.
    testkit::MessageWindow window{[this](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg == APPM_EXTSTART || msg == APPM_EXTSTOP || msg == APPM_EXTMARK) {
            // The message carries a pointer to the event time; -1 records a message that came
            // without one.
            got.push_back({msg, l ? DEV_TakeEventTime(reinterpret_cast<double*>(l)) : -1, 0, L""});
            return 0;
        }
        if (msg == APPM_DEVICEERROR) {
            const auto* r = reinterpret_cast<const DeviceErrorReport*>(l);
            got.push_back({msg, 0, r->code, r->text ? r->text : L""});
            EXPECT_EQ(r->severity, 3);
            return 0;
        }
        return std::nullopt;
    }};
    // One status read, then what it sent.
    std::vector<Got> Status() {
        // Cleared first and pumped before returning, so the result holds the messages of this one
        // read and none from an earlier step.
        got.clear();
        EXPECT_EQ(PELO_ReadStatus(dev, 1), 0);
        testkit::MessageWindow::Pump();
        return got;
    }
};

TEST_F(PeloStationTest, InputTriggerStartsTheRunAtTheExchangeTime) {
    StartModel(PELO_S100);
    dev->notifyWnd = window.hwnd();
    ASSERT_EQ(W(PELO_T_CONFI0), 0x22u);
    // A first read with the input low. It gives the following reads a known state, against which
    // the rise is an edge.
    EXPECT_TRUE(Status().empty());
    sim->Set("inputs", 1);
    auto sent = Status();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg, static_cast<UINT>(APPM_EXTSTART));
    EXPECT_EQ(sent[0].time, std::floor(Param(PELO_STATUS).time)) << "the exchange's time in whole ms";
    // Input 0 arrives as bit 2 of the flags digit, above the two flag bits, hence 4.
    EXPECT_EQ(W(PELO_FLAGS), 4u);
    // Staying high, then falling: the rising edge only.
    EXPECT_TRUE(Status().empty());
    sim->Set("inputs", 0);
    EXPECT_TRUE(Status().empty());
    // Flag bits below the input and input 1 are not input 0.
    sim->Set("flag_bits", 3);
    sim->Set("inputs", 2);
    EXPECT_TRUE(Status().empty());
    // Both are put back to 0 and read once, so that the next part starts from a low input.
    sim->Set("inputs", 0);
    sim->Set("flag_bits", 0);
    EXPECT_TRUE(Status().empty());
    // The word chooses edge and action: falling edge, stop.
    SetFlag(PELO_T_CONFI0, TRIGW_MAKE(TRIG_EDGE_DOWN, TRIG_ACTION_STOP, 0, 0));
    sim->Set("inputs", 1);
    EXPECT_TRUE(Status().empty());
    sim->Set("inputs", 0);
    sent = Status();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg, static_cast<UINT>(APPM_EXTSTOP));
    // A failed read keeps the flags: the edge is seen by the next good one.
    SetFlag(PELO_T_CONFI0, 0x22);
    sim->Set("inputs", 1);
    sim->SetFault("#SCr", DollarFault::Refused().Times(1));
    // Done by hand because Status() expects the read to succeed, and this one must return 1.
    got.clear();
    EXPECT_EQ(PELO_ReadStatus(dev, 1), 1);
    testkit::MessageWindow::Pump();
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(W(PELO_FLAGS), 0u);
    sent = Status();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].msg, static_cast<UINT>(APPM_EXTSTART));
}

TEST_F(PeloStationTest, ErrorCodeReportedOncePerChange) {
    StartModel(PELO_S100);
    dev->notifyWnd = window.hwnd();
    // With the trigger word at 0, error reports are the only messages these reads can send.
    SetFlag(PELO_T_CONFI0, 0);
    // A report follows a change to a non-zero code. 8 repeated is silent, 0 is silent but lets the
    // next 8 be reported again, and 8 to 2 is reported without passing through 0. Code 12 has no
    // text of its own and is reported as "Unknown 12!".
    struct Step {
        int error;
        int reported;  // -1: nothing
    } steps[] = {{8, 8}, {8, -1}, {0, -1}, {8, 8}, {2, 2}, {12, 12}, {12, -1}, {0, -1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.error);
        sim->Set("error", s.error);
        const auto sent = Status();
        if (s.reported < 0) {
            EXPECT_TRUE(sent.empty());
            // Nothing was sent, so the checks below must not index the empty list.
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].msg, static_cast<UINT>(APPM_DEVICEERROR));
        EXPECT_EQ(sent[0].code, s.reported);
        EXPECT_EQ(sent[0].text, PELO_GetErrorText(static_cast<uint32_t>(s.reported)));
        EXPECT_EQ(W(PELO_STATUS), 4u) << "the pump shows its error state";
    }
}

TEST_F(PeloTest, RunPurgeActionsPauseAndStop) {
    StartModel(PELO_S100);
    // The rows run in order on one pump, and each expects the status its predecessors left. Beep,
    // the unknown action and the mode write do not touch it, so they show the 0 of the stop before
    // them. A run is sent as 0 then 2, a purge as 0, 1, 3. An action number beyond the table
    // returns 0 and sends nothing.
    struct Case {
        const char* what;
        std::function<int()> call;
        Cmds sent;
        uint32_t status;  // the stored "Status" afterwards
    } cases[] = {
        {"run", [&] { return Write(PELO_PUMP, 1); }, {"#STw0", "#STw2"}, 2},
        {"stop", [&] { return Write(PELO_PUMP, 0); }, {"#STw0"}, 0},
        {"purge", [&] { return dev->ops.OpAction(dev, 1); }, {"#STw0", "#STw1", "#STw3"}, 3},
        {"clear errors", [&] { return dev->ops.OpAction(dev, 0); }, {"#STw0"}, 0},
        {"beep", [&] { return dev->ops.OpAction(dev, 2); }, {"#TGw2"}, 0},
        {"no such action", [&] { return dev->ops.OpAction(dev, 3); }, {}, 0},
        {"status", [&] { return Write(PELO_STATUS, 1); }, {"#STw1"}, 1},
        {"critical stop", [&] { return dev->ops.OpCriticalStop(dev, 0); }, {"#STw0"}, 0},
        {"mode", [&] { return Write(PELO_MODE, 1); }, {"#MSw1"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = Commands().size();
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(Since(n), c.sent);
        EXPECT_EQ(W(PELO_STATUS), c.status);
    }
    EXPECT_EQ(W(PELO_MODE), 1u);
    EXPECT_EQ(sim->Int("mode"), 1);
    EXPECT_EQ(sim->Int("beeps"), 1);
    // Refusals and other echoes.
    struct Reply {
        const char* command;
        const char* reply;
        std::function<int()> call;
        int result;
    } replies[] = {
        {"#STw", "STwERR", [&] { return Write(PELO_STATUS, 2); }, 1},
        {"#STw", "SCr2", [&] { return Write(PELO_STATUS, 2); }, 2},
        {"#STw", "STw", [&] { return Write(PELO_STATUS, 2); }, 2},
        {"#MSw", "MSwERR", [&] { return Write(PELO_MODE, 0); }, 1},
        {"#MSw", "???", [&] { return Write(PELO_MODE, 0); }, 2},
        {"#TGw", "TGwERR", [&] { return dev->ops.OpAction(dev, 2); }, 1},
        {"#TGw", "TGwanything", [&] { return dev->ops.OpAction(dev, 2); }, 0},
        {"#TGw", "TG", [&] { return dev->ops.OpAction(dev, 2); }, 2},
    };
    for (const Reply& r : replies) {
        SCOPED_TRACE(std::string(r.command) + " " + r.reply);
        // The fault is keyed by the start of the command, so it applies whatever value follows.
        sim->SetFault(r.command, DollarFault::Answer(r.reply).Times(1));
        EXPECT_EQ(r.call(), r.result);
    }
    EXPECT_EQ(W(PELO_MODE), 1u) << "a refused mode leaves the record";
    // Writes and reads the table has no command for.
    const size_t n = Commands().size();
    for (int i : {int{PELO_MODEL}, int{PELO_ACTUAL_FLOW}, int{PELO_ERROR}, int{PELO_CALIB}})
        EXPECT_EQ(Write(i, 1.0), 1) << i;
    // The braces turn the enumerators into int, because a braced list in a range-for needs one
    // element type and two plain numbers stand in it. Those two, 0xFFFF and -1, check that an
    // index outside the table is turned down and not used.
    for (int i : {int{PELO_MODEL}, int{PELO_ERROR}, int{PELO_FLAGS}, int{PELO_T_CONFI0}, 0xFFFF, -1})
        EXPECT_EQ(Read(i), 1) << i;
    EXPECT_EQ(Since(n), Cmds{});
}

TEST_F(PeloTest, PauseKeepsTheRunStateAndDeinitiationAppliesTheFinalState) {
    StartModel(PELO_S100);
    size_t n = Commands().size();
    // Pausing sends the stop even to a pump that is already standing; the resume after it sends
    // nothing.
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(Since(n), Cmds{"#STw0"}) << "a standing pump is not started on resume";
    ASSERT_EQ(Write(PELO_PUMP, 1), 0);
    // The status is read back so that the pump record says "running" from the pump's own answer
    // before the pause is tried.
    ASSERT_EQ(Read(PELO_STATUS), 0);
    ASSERT_EQ(W(PELO_PUMP), 1u);
    n = Commands().size();
    EXPECT_EQ(dev->ops.OpPause(dev, 0), 0);
    // The pause notes here that the pump was running, and the resume depends on it: by then the
    // pump has been stopped.
    EXPECT_EQ(W(PELO_T_PAUSE), 1u);
    EXPECT_EQ(dev->ops.OpPause(dev, 1), 0);
    EXPECT_EQ(dev->ops.OpPause(dev, 2), 0);
    // One stop for the pause and the usual 0, 2 pair for a start; the three calls send nothing
    // more.
    EXPECT_EQ(Since(n), (Cmds{"#STw0", "#STw0", "#STw2"}));
    EXPECT_EQ(PELO_Pause(nullptr, 0), ERROR_INVALID_HANDLE);

    // Final state 0 leaves the pump as it is, 1 starts it and 2 stops it. The progress reaches 100
    // in every case, also when nothing is sent.
    struct Case {
        uint32_t final;
        Cmds sent;
    } cases[] = {{0, {}}, {1, {"#STw0", "#STw2"}}, {2, {"#STw0"}}};
    for (const Case& c : cases) {
        SetFlag(PELO_FINAL, c.final);
        n = Commands().size();
        DeviceProgress progress{1, 0, nullptr};
        EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
        EXPECT_EQ(progress.percent, 100);
        EXPECT_EQ(Since(n), c.sent) << c.final;
    }
}

// Preparation runs on the device's worker: the status taken first, the pump
// set idle, the start-up writes and reads, then the initial pump state.
TEST_F(PeloTest, PreparationStopsThenAppliesTheInitialState) {
    // Initial state 0 restores what the pump did before: the running PELO-S100 ends with #STw2,
    // the standing one does not. State 1 starts a standing pump and 2 leaves a running one
    // stopped. The "never" lists hold the commands a model lacks, such as the volume for the
    // PELO-S100 and the pressure for the PELO-B100.
    struct Case {
        const char* pump;
        uint32_t model;
        uint32_t initial;
        bool running;
        const char* last;  // the final command, null: the start-up reads end it
        Cmds startUp;
        Cmds never;
    } cases[] = {
        {"PELO-S100", PELO_S100, 0, true, "#STw2", {"#FFw0250", "#PSw050", "#FFr", "#PSr", "#SCr"}, {"#CSw000", "#MSw0"}},
        {"PELO-250", PELO_250, 1, false, "#STw2", {"#FSw025", "#PSw500", "#CSw000", "#MSw0", "#CSr", "#CAr"}, {}},
        {"PELO-B100", PELO_B100, 2, true, nullptr, {"#FFw0250", "#FFr"}, {"#PSw050", "#PAr", "#PSr", "#CSw000"}},
        {"PELO-S100", PELO_S100, 0, false, nullptr, {"#FFw0250", "#PSw050"}, {"#STw2"}},
    };
    for (const Case& c : cases) {
        StartHash(c.pump, PELO_Create, false);
        ASSERT_EQ(DEV_Open(dev), 0);
        // Identification comes first because its probe decides how the flow is sent: 25.0 goes out
        // as #FFw0250 with fine flow and as #FSw025 on the PELO-250.
        ASSERT_EQ(PELO_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
        SetFlag(PELO_MODEL, c.model);
        dev->ops.OpValidate(dev, -1);
        SetFlag(PELO_INITIAL, c.initial);
        dev->params[PELO_FLOW].val.d = 25.0;
        dev->params[PELO_PRESSURE].val.d = 5.0;
        dev->params[PELO_VOLUME].val.d = 0.0;
        // The values above are saved as presets before the preparation, whose start-up writes are
        // expected to carry them: pressure 5.0 becomes 050 or 500 depending on the model, volume
        // 0.0 becomes 000.
        for (int i : {int{PELO_FLOW}, int{PELO_PRESSURE}, int{PELO_VOLUME}, int{PELO_MODE}, int{PELO_MODEL},
                      int{PELO_INITIAL}})
            DEV_SavePreset(&dev->params[i]);
        if (c.running) {
            ASSERT_EQ(Write(PELO_PUMP, 1), 0);
        }
        // Counted after the optional start, so its #STw2 is not taken for one sent by the
        // preparation.
        const size_t n = Commands().size();
        DeviceProgress progress{1, 0, nullptr};
        EXPECT_EQ(dev->ops.OpPrepare(dev, &progress), 0);
        // The commands come from the worker, so they are collected with SettledSince and not with
        // a plain Since right after the call.
        const Cmds sent = SettledSince(n);
        const std::string all = Joined(sent);
        SCOPED_TRACE(std::string(c.pump) + " initial " + std::to_string(c.initial) + ": " + all);
        ASSERT_GE(sent.size(), 3u);
        // The status has to be asked for before the stop. In the other order the pump would always
        // look idle, and initial state 0 could not set it running again.
        EXPECT_EQ(sent[0], "#SCr");
        EXPECT_EQ(sent[1], "#STw0");
        for (const std::string& s : c.startUp) EXPECT_NE(std::find(sent.begin(), sent.end(), s), sent.end()) << s;
        for (const std::string& s : c.never) EXPECT_EQ(std::find(sent.begin(), sent.end(), s), sent.end()) << s;
        if (c.last) {
            EXPECT_EQ(sent.back(), c.last);
        } else {
            EXPECT_EQ(std::count(sent.begin(), sent.end(), "#STw2"), 0);
        }
        DEV_Close(dev);
        FreeDevice();
    }
}

// The same pump behind the maker's Ethernet module.
TEST_F(PeloTest, OverTcpThroughTheModule) {
    StartHash("PELO-S200", PELO_Create, false);
    auto* hashSim = static_cast<vsim::HashSim*>(sim.get());
    // The server must be up before its port is copied into the link below, and the link has to be
    // complete before DEV_Open uses it.
    ASSERT_TRUE(hashSim->ServeTcp());
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = hashSim->tcpPort();
    SetFlag(PELO_MODEL, PELO_S200);
    ASSERT_EQ(DEV_Open(dev), 0);
    EXPECT_EQ(Init(), 0);
    EXPECT_EQ(Write(PELO_FLOW, 150.0), 0);
    EXPECT_DOUBLE_EQ(sim->Get("flow"), 150.0);
    EXPECT_EQ(Read(PELO_STATUS), 0);
    // Everything since the start: the two questions and two probes of the initiation, then 150.0
    // as 1500 in tenths, because the probe found fine flow. The commands are the same as on the
    // serial line.
    EXPECT_EQ(Since(0), (Cmds{"#IDr", "#IDr", "#FFr", "#PXr", "#FFw1500", "#SCr"}));
}

TEST(PeloTexts, ErrorAndStatusTexts) {
    const wchar_t* const errors[] = {L"None",          L"Comm. failure!", L"Pres. limit!", L"Capacity!",
                                     L"Purge pres. limit!", L"Low power!", L"High power!", L"Overcurrent!",
                                     L"Pres. sensor!", L"Motor slip!"};
    for (uint32_t i = 0; i < 10; ++i) EXPECT_STREQ(PELO_GetErrorText(i), errors[i]) << i;
    EXPECT_STREQ(PELO_GetErrorText(10), L"Unknown 10!");
    // Beyond the range of a signed 32-bit number, so formatting the code as signed would print a
    // negative value.
    EXPECT_STREQ(PELO_GetErrorText(4000000000u), L"Unknown 4000000000!");
    EXPECT_STREQ(PELO_StatusText(0), L"Idle");
    EXPECT_STREQ(PELO_StatusText(3), L"Purge run");
    EXPECT_STREQ(PELO_StatusText(7), L"Startup");
    EXPECT_STREQ(PELO_StatusText(8), L"Factory cal.");
    // Unlike the error text, an unknown status has no substitute and gives null, which a caller
    // must check before using the text.
    EXPECT_EQ(PELO_StatusText(5), nullptr);
    EXPECT_EQ(PELO_StatusText(9), nullptr);
}

}  // namespace
