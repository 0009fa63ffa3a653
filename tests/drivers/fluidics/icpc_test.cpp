// The rCPC, iCPC and LabCPC systems on the simulated bus: the bus's bad
// replies, the probing of the models and options, initiation against the
// method, the setpoints' registers and the safety watch of the sweep.
#include "drivers/fluidics/icpc.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <cstring>
#include <string>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/fluidics/modbus_bus_test_util.h"
#include "platform/core/winerror.h"
#include "sim/unit/serial_server_sim.h"

namespace {

using vsim::ModbusFault;
using vsim::ModbusSim;
using vsim::fluidics::CpcModel;

// The fake clock, in milliseconds. Driver waits only add to it, so a timeout or a pause costs no
// real time, and the watch tests move it forward by hand.
double g_now = 0;
double TestNow() { return g_now; }
void TestSleep(uint32_t ms) { g_now += ms; }

class IcpcTest : public fluidtest::ModbusBusTest {
protected:
    // The clock is one global for the whole file, so each test puts it back to 1000. Otherwise the
    // time left by an earlier test would carry over into this one.
    void SetUp() override {
        ModbusBusTest::SetUp();
        g_now = 1000;
        DRV_SetClock(TestNow, TestSleep);
    }
    void Start() { ModbusBusTest::Start(ICPC_Create, false); }
    void StartWith(CpcModel model, bool pressure, bool thermo) {
        vsim::fluidics::AddCpcSystem(bus, model, pressure, thermo);
        Start();
    }
    // The records as the identification of the simulated system leaves
    // them, without paying for the probes of the addresses it lacks.
    void Identified(CpcModel model, bool pressure, bool thermo) {
        // The model's numeric value indexes both tables below, so their order must follow
        // CpcModel: RCpc, ICpc, LabCpc. A new model needs an entry in each table, or the index
        // runs past the end.
        StartWith(model, pressure, thermo);
        const uint32_t kModels[] = {ICPC_RCPC, ICPC_ICPC, ICPC_LABCPC};
        const double kRotor[] = {5.0, 6.0, 3.0};
        const int m = static_cast<int>(model);
        dev->params[ICPC_MODEL].val.u = kModels[m];
        dev->params[ICPC_OPTIONS].val.u = (pressure ? ICPC_OPT_PRESSURE : 0) | (thermo ? ICPC_OPT_THERMO : 0);
        dev->params[ICPC_ROTOR_COEF].val.d = kRotor[m];
        // Only the iCPC has a pump drive, so the other models keep a pump coefficient of 0.
        dev->params[ICPC_PUMP_COEF].val.d = model == CpcModel::ICpc ? 0.25 : 0;
    }
    // Neither accessor checks the record's type. The caller has to pick the one that matches what
    // the record holds.
    uint32_t U(int index) const { return dev->params[index].val.u; }
    double D(int index) const { return dev->params[index].val.d; }
    std::wstring IdModel() const { return dev->id; }
    // Wrapping the text in a wstring makes EXPECT_EQ compare characters. Two bare wchar_t pointers
    // would be compared by address. The blob has to hold a terminated string.
    std::wstring Text(int index) const { return static_cast<const wchar_t*>(dev->params[index].val.blob.data); }
};

TEST_F(IcpcTest, CreateSetsTheLinkAndTables) {
    Start();
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.parity, 2u);
    EXPECT_EQ(dev->link.timeout, 500u);
    EXPECT_EQ(dev->link.port, 10001u);
    EXPECT_TRUE(dev->link.kinds & COMK_TCP);
    EXPECT_EQ(dev->paramCount, ICPC_PARAM_COUNT);
    EXPECT_STREQ(dev->params[ICPC_TEMP_MEASURED].label, L"Temperature");
    EXPECT_EQ(dev->params[8].label[0], L'\0');
    // A new device is an iCPC until it is identified. The initiation tests on an iCPC rely on this
    // and set only the options.
    EXPECT_EQ(U(ICPC_MODEL), static_cast<uint32_t>(ICPC_ICPC));
    EXPECT_DOUBLE_EQ(D(ICPC_SPEED), 500.0);
    EXPECT_EQ(Text(ICPC_SENSOR_UNIT), L"bar");
    EXPECT_EQ(dev->params[ICPC_T_ALL].val.blob.len, 48u);
    EXPECT_STREQ(dev->actions[1].label, L"External fault");
}

TEST_F(IcpcTest, BadRepliesOnTheBus) {
    StartWith(CpcModel::ICpc, false, false);
    struct Case {
        // Fault put on one reply, and the result the driver has to make of it. An exception reply
        // counts as a timeout: it is 5 bytes long, where four registers need 3 + 8 + 2 = 13, so
        // the driver sees a reply cut short.
        ModbusFault fault;
        int result;
    } cases[] = {
        {ModbusFault::Short(), ERROR_TIMEOUT},      {ModbusFault::WrongAddress(), ERROR_INVALID_DATA},
        {ModbusFault::BadCrc(), ERROR_CRC},          {ModbusFault::WrongFunction(), ERROR_INVALID_DATA},
        {ModbusFault::WrongCount(), ERROR_INVALID_DATA}, {ModbusFault::Exception(4), ERROR_TIMEOUT},
        {ModbusFault::Silent(), ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        // The fault hits a single reply. That the read still fails shows that ICPC_ReadRegisters
        // sends its request once and leaves repeating to its callers. The second read then meets a
        // sound unit.
        bus.SetFault(2, ModbusFault(c.fault).Times(1));
        uint16_t regs[4] = {};
        EXPECT_EQ(ICPC_ReadRegisters(dev, 2, 0x2100, 4, regs), c.result) << int(c.fault.kind);
        // An exchange that did not come whole counts, a good one clears.
        EXPECT_EQ(dev->link.errors, c.result == ERROR_TIMEOUT ? 1u : 0u);
        EXPECT_EQ(ICPC_ReadRegisters(dev, 2, 0x2100, 4, regs), 0);
        EXPECT_EQ(dev->link.errors, 0u);
    }
    // A write whose echo comes from another address.
    bus.SetFault(3, ModbusFault::WrongAddress().Times(1));
    EXPECT_EQ(ICPC_WriteRegister(dev, 3, 0x2001, 100), ERROR_INVALID_DATA);
    bus.SetFault(3, ModbusFault::BadCrc().Times(1));
    const uint16_t setup[2] = {3, 3};
    EXPECT_EQ(ICPC_WriteRegisters(dev, 3, 0x0200, 2, setup), ERROR_CRC);
}

TEST_F(IcpcTest, MoreThanTwentyRegistersAreRefusedBeforeSending) {
    StartWith(CpcModel::ICpc, false, false);
    uint16_t regs[21] = {};
    // The buffer holds 21 words, so the refusal comes from the limit of twenty and not from lack
    // of room.
    EXPECT_EQ(ICPC_ReadRegisters(dev, 2, 0x2100, 21, regs), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ICPC_WriteRegisters(dev, 2, 0x0200, 21, regs), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(ICPC_WriteRegisters(dev, 2, 0x0200, 2, nullptr), ERROR_INVALID_HANDLE);
    // A refused call is the caller's mistake, not the line's: nothing is sent and the link's error
    // count stays at 0.
    EXPECT_EQ(bus.RequestCount(), 0u);
    EXPECT_EQ(dev->link.errors, 0u);
    // Twenty go.
    bus.AddUnit(9, {});
    // Each register holds its own number, so a 19 in the last place shows that the full block
    // arrived, in order and with its bytes the right way round.
    for (int r = 0; r < 20; ++r) bus.SetRegister(9, r, static_cast<uint16_t>(r));
    EXPECT_EQ(ICPC_ReadRegisters(dev, 9, 0, 20, regs), 0);
    EXPECT_EQ(regs[19], 19);
}

TEST_F(IcpcTest, ModelsAndOptionsFoundByProbing) {
    // The systems whose probes meet the fewest mute addresses; the other
    // option sets of the iCPC are found in the tests below.
    struct Case {
        CpcModel model;
        bool pressure, thermo;
        uint32_t found, options;
        const wchar_t* text;
    } cases[] = {
        {CpcModel::RCpc, false, false, ICPC_RCPC, 0, L"rCPC"},
        {CpcModel::RCpc, false, true, ICPC_RCPC, 2, L"rCPC [TC]"},
        {CpcModel::LabCpc, false, false, ICPC_LABCPC, 0, L"LabCPC"},
        {CpcModel::ICpc, true, true, ICPC_ICPC, 3, L"iCPC [PS+TC]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets its own bus. On a shared one the units would add up, and the rotor drive
        // of an earlier rCPC at address 1 would still answer the first probe.
        ModbusSim fresh;
        vsim::fluidics::AddCpcSystem(fresh, c.model, c.pressure, c.thermo);
        ASSERT_TRUE(fresh.Start());
        DriverFixture::Create(ICPC_Create, 4, fresh.path(), false);
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        wchar_t model[64] = {}, firmware[64] = {};
        // Identification answers 1 for a system found and 0 for none, unlike the calls that return
        // 0 for success. Outputs the caller does not want may be null.
        ASSERT_EQ(ICPC_Identify(dev, model, nullptr, firmware, nullptr), 1);
        EXPECT_STREQ(model, c.text);
        EXPECT_STREQ(firmware, L"n/a");
        EXPECT_EQ(U(ICPC_MODEL), c.found);
        EXPECT_EQ(U(ICPC_OPTIONS), c.options);
        // The device goes before the bus it is open on, and the fixture's pointer is cleared so
        // that it does not dangle once the loop ends.
        DEV_Free(dev);
        dev = nullptr;
        fresh.Stop();
    }
    // Every text the identification list can start with.
    struct Text {
        uint32_t model, options;
        const wchar_t* text;
    } texts[] = {{ICPC_RCPC, 0, L"rCPC"},       {ICPC_RCPC, 2, L"rCPC [TC]"},     {ICPC_RCPC, 1, L"rCPC"},
                 {ICPC_LABCPC, 3, L"LabCPC"},   {ICPC_ICPC, 0, L"iCPC"},          {ICPC_ICPC, 1, L"iCPC [PS]"},
                 {ICPC_ICPC, 2, L"iCPC [TC]"},  {ICPC_ICPC, 3, L"iCPC [PS+TC]"}};
    for (const Text& t : texts) {
        wchar_t text[32];
        // Option 1 is the pressure sensor and 2 the temperature controller. The text shows only
        // what the model can carry: an rCPC with option 1 stays plain "rCPC", and a LabCPC with 3
        // stays "LabCPC".
        ICPC_ModelText(t.model, t.options, text, 32);
        EXPECT_STREQ(text, t.text);
    }
}

TEST_F(IcpcTest, CoefficientsUnitsAndControllerSettings) {
    StartWith(CpcModel::ICpc, true, true);
    ASSERT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_DOUBLE_EQ(D(ICPC_ROTOR_COEF), 6.0);
    EXPECT_DOUBLE_EQ(D(ICPC_PUMP_COEF), 0.25);
    EXPECT_EQ(Text(ICPC_SENSOR_UNIT), L"bar");
    EXPECT_EQ(U(ICPC_TEMP_INPUT), 1u);
    EXPECT_EQ(dev->params[ICPC_TEMP_INPUT].status, 0u);
    wchar_t text[32];
    ICPC_PressureUnitText(7, text, 32);
    EXPECT_STREQ(text, L"bar");
    // A code without a text keeps its number in the result, so the user can still look it up.
    ICPC_PressureUnitText(100, text, 32);
    EXPECT_STREQ(text, L"Unknown (100)");
    ICPC_PressureUnitText(239, text, 32);
    EXPECT_STREQ(text, L"mmH2O (\u00B0C)");
    // The transmitter's unit code as the identification stores it.
    bus.SetRegister(4, 22, 100);
    // Identification can be repeated on an open device, and the second run replaces the unit
    // stored by the first.
    ASSERT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Text(ICPC_SENSOR_UNIT), L"Unknown (100)");
}

TEST_F(IcpcTest, ARotorDriveOutOfRangeIsNotAnRCpcAndTheProbeMovesOn) {
    // Both values lie outside the range accepted for a rotor drive, one at the bottom and one
    // above the top. Address 1 does answer here, so it is the value that rules out the rCPC, not
    // silence.
    for (uint16_t scale : {uint16_t(0), uint16_t(1601)}) {
        SCOPED_TRACE(scale);
        ModbusSim fresh;
        vsim::fluidics::AddCpcDrive(fresh, 1, scale);
        vsim::fluidics::AddCpcDrive(fresh, 6, 300);
        ASSERT_TRUE(fresh.Start());
        DriverFixture::Create(ICPC_Create, 4, fresh.path(), false);
        ASSERT_EQ(dev->ops.OpOpen(dev), 0);
        ASSERT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(U(ICPC_MODEL), static_cast<uint32_t>(ICPC_LABCPC));
        // The drive's scale is in tenths: the 300 given to address 6 becomes 30.0.
        EXPECT_DOUBLE_EQ(D(ICPC_ROTOR_COEF), 30.0);
        const auto rq = fresh.Requests();
        ASSERT_EQ(rq.size(), 2u);  // address 1 answered once, then address 6
        // Each probe reads one register, number 5, with function 3. An answer with an unusable
        // value is final and is not asked for again, unlike a missing one. Address 6 comes before
        // the iCPC's address 2, so a LabCPC is found without asking for an iCPC.
        EXPECT_EQ(rq[0].bytes, ModbusSim::Request(1, 3, 5, 1));
        EXPECT_EQ(rq[1].bytes, ModbusSim::Request(6, 3, 5, 1));
        DEV_Free(dev);
        dev = nullptr;
        fresh.Stop();
    }
}

TEST_F(IcpcTest, AMuteProbeIsAskedTwiceBeforeMovingOn) {
    StartWith(CpcModel::LabCpc, false, false);
    ASSERT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    const auto rq = bus.Requests();
    // Two requests to the silent address 1 and one to address 6, which answers at once. Every
    // absent unit ahead of the right one therefore costs two timeouts.
    ASSERT_EQ(rq.size(), 3u);
    EXPECT_EQ(rq[0].bytes, ModbusSim::Request(1, 3, 5, 1));
    EXPECT_EQ(rq[1].bytes, ModbusSim::Request(1, 3, 5, 1));
    EXPECT_EQ(rq[2].bytes, ModbusSim::Request(6, 3, 5, 1));
}

TEST_F(IcpcTest, IncompleteSystemsAreNotIdentified) {
    // An iCPC rotor drive without its pump drive.
    vsim::fluidics::AddCpcDrive(bus, 2, 60);
    Start();
    // A leftover identity is planted to show that a failed identification clears it, so the device
    // does not go on showing a system that is no longer there.
    dev->id[0] = L'x';
    EXPECT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    // A controller that answers its probe but not its settings.
    vsim::fluidics::AddCpcDrive(bus, 3, 250);
    vsim::fluidics::AddTemperatureController(bus, 5);
    // The first reply, to the probe, gets through and all later ones are lost. Both drives are now
    // present, so the controller alone makes the identification fail.
    bus.SetFault(5, ModbusFault::Silent().Skip(1));
    EXPECT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(IcpcTest, ATransmitterWithoutItsUnitStillCounts) {
    StartWith(CpcModel::ICpc, true, false);
    // Code 6 is not the 7 that stands for bar, so the "bar" expected below is the text set at
    // creation and not a reading.
    bus.SetRegister(4, 22, 6);
    // Only the second reply of the transmitter is lost, the one carrying its unit. Unlike the
    // controller's settings, the unit is not needed for the system to count as found.
    bus.SetFault(4, ModbusFault::Silent().Skip(1).Times(1));
    ASSERT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(U(ICPC_OPTIONS), ICPC_OPT_PRESSURE);
    EXPECT_EQ(Text(ICPC_SENSOR_UNIT), L"bar");
}

TEST_F(IcpcTest, InitiationHoldsTheSystemToTheMethod) {
    // An rCPC with its controller answers every probe at once.
    StartWith(CpcModel::RCpc, false, true);
    struct Case {
        // What the method asks for, set against an rCPC with option 2. The options asked must all
        // be among those found: 3 asks for 1 as well and is refused, while 0 asks for nothing and
        // passes.
        uint32_t model, options;
        int result;
        uint32_t optionsAfter;
    } cases[] = {
        {ICPC_RCPC, 3, ERROR_INVALID_PARAMETER, 3},  // the pressure sensor is missing
        {ICPC_ICPC, 2, ERROR_INVALID_PARAMETER, 2},  // another model
        {ICPC_RCPC, 0, 0, 0},                        // fewer options than the system has
        {ICPC_RCPC, 2, 0, 2},
    };
    for (const Case& c : cases) {
        // The records are the method's demand as well as the place where identification stores its
        // findings. Initiation has to put the demand back after probing, whether it succeeds or
        // not, so a method asking for 0 still reads 0 although the system has 2.
        dev->params[ICPC_MODEL].val.u = c.model;
        dev->params[ICPC_OPTIONS].val.u = c.options;
        EXPECT_EQ(ICPC_Init(dev, nullptr), c.result) << c.model << " " << c.options;
        EXPECT_EQ(U(ICPC_MODEL), c.model);
        EXPECT_EQ(U(ICPC_OPTIONS), c.optionsAfter);
    }
    // The drive was set up with function 16.
    EXPECT_EQ(bus.Register(1, 0x0200), 3);
    EXPECT_EQ(bus.Register(1, 0x0201), 3);
    // A rotor that takes the probe and the set-up but not its start fails
    // the step.
    dev->params[ICPC_INIT_ROTOR].val.u = ICPC_STATE_RUN;
    // Two replies pass, to the probe and to the set-up, and the third is lost. One loss is enough
    // to fail initiation, so the start command is not repeated.
    bus.SetFault(1, ModbusFault::Silent().Skip(2).Times(1));
    EXPECT_EQ(ICPC_Init(dev, nullptr), ERROR_TIMEOUT);
    // Now no unit answers at all. A system that is not found gives a different error from one that
    // does not match the method, and the options asked for are still put back.
    bus.SetFault(-1, ModbusFault::Silent());
    EXPECT_EQ(ICPC_Init(dev, nullptr), ERROR_FILE_INVALID);
    EXPECT_EQ(U(ICPC_OPTIONS), 2u);
}

TEST_F(IcpcTest, AnICpcWithBothOptionsServesAMethodAskingForOne) {
    StartWith(CpcModel::ICpc, true, true);
    // The model is left at the iCPC set by creation. The method asks for option 1 of the 3 found,
    // and the record stays at 1 afterwards.
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_PRESSURE;
    EXPECT_EQ(ICPC_Init(dev, nullptr), 0);
    EXPECT_EQ(U(ICPC_OPTIONS), ICPC_OPT_PRESSURE);
    // Both drives were set up.
    EXPECT_EQ(bus.Register(2, 0x0200), 3);
    EXPECT_EQ(bus.Register(3, 0x0201), 3);
}

TEST_F(IcpcTest, InitiationAndDeinitiationSetTheStates) {
    StartWith(CpcModel::ICpc, false, true);
    dev->params[ICPC_OPTIONS].val.u = ICPC_OPT_THERMO;
    dev->params[ICPC_INIT_ROTOR].val.u = ICPC_STATE_RUN;
    dev->params[ICPC_INIT_PUMP].val.u = ICPC_STATE_RUN;
    dev->params[ICPC_INIT_TEMP].val.u = ICPC_STATE_RUN;
    DeviceProgress progress{};
    ASSERT_EQ(ICPC_Init(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // In a drive's command register 18 is run and 1 is stop. The controller has its own run flag
    // in register 4027.
    EXPECT_EQ(bus.Register(2, 0x2000), 18);
    EXPECT_EQ(bus.Register(3, 0x2000), 18);
    EXPECT_EQ(bus.Register(5, 4027), 1);
    EXPECT_EQ(U(ICPC_ROTATION), 1u);
    dev->params[ICPC_FINAL_ROTOR].val.u = ICPC_STATE_STOP;
    dev->params[ICPC_FINAL_PUMP].val.u = ICPC_STATE_STOP;
    // Keep means that no change is made: the controller started by initiation is still running
    // after deinitiation, while both drives are stopped.
    dev->params[ICPC_FINAL_TEMP].val.u = ICPC_STATE_KEEP;
    ASSERT_EQ(ICPC_Deinit(dev, &progress), 0);
    EXPECT_EQ(bus.Register(2, 0x2000), 1);
    EXPECT_EQ(bus.Register(3, 0x2000), 1);
    EXPECT_EQ(bus.Register(5, 4027), 1);
}

TEST_F(IcpcTest, SetpointsInTheDrivesUnits) {
    Identified(CpcModel::ICpc, false, true);
    // Replaces the iCPC's 6.0 with a coefficient that does not divide evenly, to show how the
    // drive's word is cut.
    dev->params[ICPC_ROTOR_COEF].val.d = 30.0;
    EXPECT_EQ(Write(ICPC_SPEED, 500), 0);
    // The drive takes hundredths of a hertz: 500 / 30 = 16.666 Hz gives 1666.67, which is cut to
    // 1666 and not rounded. The record keeps the 500 that was asked for, not the speed the word
    // stands for.
    EXPECT_EQ(bus.Register(2, 0x2001), 1666);  // 0x0682
    EXPECT_DOUBLE_EQ(D(ICPC_SPEED), 500.0);
    EXPECT_EQ(Write(ICPC_FLOW, 1.0), 0);
    EXPECT_EQ(bus.Register(3, 0x2001), 400);  // 1.0 l/min at 0.25 l/min per Hz
    dev->params[ICPC_TEMP_UNIT].val.u = 1;
    EXPECT_EQ(Write(ICPC_TEMPERATURE, 25.0), 0);
    // With unit 1 the controller works in tenths of a degree Fahrenheit: 25 * 1.8 + 32 = 77.0,
    // sent as 770. The record stays in Celsius.
    EXPECT_EQ(bus.Register(5, 4084), 770);
    EXPECT_NEAR(D(ICPC_TEMPERATURE), 25.0, 1e-9);
    dev->params[ICPC_TEMP_UNIT].val.u = 0;
    EXPECT_EQ(Write(ICPC_TEMPERATURE, -2.55), 0);
    // Temperatures are rounded, unlike the drives' frequencies: -25.5 tenths becomes -26, sent as
    // two's complement, 65536 - 26 = 0xFFE6.
    EXPECT_EQ(bus.Register(5, 4084), 0xFFE6);  // -26, half away from zero
    // A scale never read sends no undefined word.
    dev->params[ICPC_ROTOR_COEF].val.d = 0;
    EXPECT_EQ(Write(ICPC_SPEED, 500), 0);
    EXPECT_EQ(bus.Register(2, 0x2001), 0);
    // A value is kept only when the unit took it.
    bus.SetFault(3, ModbusFault::Silent().Times(1));
    EXPECT_EQ(Write(ICPC_FLOW, 2.0), ERROR_TIMEOUT);
    EXPECT_DOUBLE_EQ(D(ICPC_FLOW), 1.0);
    // The model is no setpoint of a unit. The answer 1 says that the driver did not handle the
    // write, which is not the same as an error.
    EXPECT_EQ(Write(ICPC_MODEL, 1), 1);
}

TEST_F(IcpcTest, UnitsTheModelLacksAreLeftAlone) {
    Identified(CpcModel::LabCpc, false, false);
    const size_t before = bus.RequestCount();
    EXPECT_EQ(ICPC_SetPump(dev, 1), 0);
    EXPECT_EQ(ICPC_SetFlow(dev, 1.0), 0);
    EXPECT_EQ(ICPC_SetTempControl(dev, 1), 0);
    EXPECT_EQ(ICPC_SetTemperature(dev, 30), 0);
    // A LabCPC has a rotor drive, yet neither the critical stop nor the pause sends anything. Both
    // act on the pump and leave the rotor turning.
    EXPECT_EQ(ICPC_CriticalStop(dev, 0), 0);
    EXPECT_EQ(ICPC_Pause(dev, 0), 0);
    EXPECT_EQ(bus.RequestCount(), before);
}

TEST_F(IcpcTest, SweepReadsEveryUnit) {
    Identified(CpcModel::ICpc, true, true);
    // One register carries two codes, the warning in the high byte and the fault in the low one.
    bus.SetRegister(2, 0x2100, 0x0700);  // warning 7, no fault
    bus.SetRegister(2, 0x2101, 3);
    // Register 0x2102 is the set frequency and 0x2103 the actual one, in hundredths of a hertz. At
    // 6 RPM per Hz, 10000 gives 100 * 6 = 600 RPM and 9000 gives 90 * 6 = 540 RPM. The pump's 400
    // gives 4 * 0.25 = 1.0 l/min.
    bus.SetRegister(2, 0x2102, 10000);
    bus.SetRegister(2, 0x2103, 9000);
    bus.SetRegister(3, 0x2101, 3);
    bus.SetRegister(3, 0x2103, 400);
    bus.SetRegister(4, 17, 523);
    // The transmitter's temperature is signed: -150 hundredths must come back as -1.5, not as a
    // large positive number.
    bus.SetRegister(4, 19, static_cast<uint16_t>(-150));
    bus.SetRegister(5, 4006, 221);
    bus.SetRegister(5, 4027, 1);
    // The limit lies above the 5.23 read below, so the pressure watch leaves the pump running
    // during this sweep.
    dev->params[ICPC_HIGH_LIMIT].val.d = 10.0;
    // Starts at a value the sweep does not give, so the 3 expected below must have been written by
    // it.
    uint32_t status = 9;
    double t = 0;
    ASSERT_EQ(ICPC_PollStatus(dev, &status, &t), 0);
    EXPECT_EQ(status, 3u);
    EXPECT_EQ(U(ICPC_ROTOR_WARNING), 7u);
    EXPECT_EQ(U(ICPC_ROTATION), 1u);
    EXPECT_DOUBLE_EQ(D(ICPC_SPEED), 600.0);
    EXPECT_DOUBLE_EQ(D(ICPC_ROTOR_FREQ), 90.0);
    EXPECT_DOUBLE_EQ(D(ICPC_ACTUAL_SPEED), 540.0);
    EXPECT_DOUBLE_EQ(D(ICPC_ACTUAL_FLOW), 1.0);
    EXPECT_EQ(U(ICPC_PUMP), 1u);
    EXPECT_DOUBLE_EQ(D(ICPC_PRESSURE), 5.23);
    EXPECT_DOUBLE_EQ(D(ICPC_PRES_TEMPER), -1.5);
    EXPECT_NEAR(D(ICPC_TEMP_MEASURED), 22.1, 1e-9);
    EXPECT_EQ(U(ICPC_TEMP_CONTROL), 1u);
    // All records of a sweep carry one and the same time, the one handed back in t, whichever unit
    // they came from. A new swept record belongs in this list.
    for (int index : {10, 11, 13, 14, 1, 2, 21, 16, 23, 3, 4, 22, 17, 24, 18, 20, 6, 7, 12, 19}) {
        EXPECT_EQ(dev->params[index].time, t) << index;
    }
    // The rotor's warning 7 is stored in its record but is not raised as the device's error; that
    // is kept for faults.
    EXPECT_EQ(dev->lastError, 0u);
    // Reads of the swept records sweep; others answer 1 without a word.
    const size_t before = bus.RequestCount();
    EXPECT_EQ(ICPC_Read(dev, ICPC_HIGH_LIMIT), 1);
    EXPECT_EQ(ICPC_Read(dev, 65535), 1);
    EXPECT_EQ(bus.RequestCount(), before);
    EXPECT_EQ(ICPC_Read(dev, ICPC_ROTOR_STATUS), 0);
    // Reading a single record costs a whole sweep, here five requests for four units. Reading
    // several records one by one repeats it each time.
    EXPECT_EQ(bus.RequestCount(), before + 5);
}

TEST_F(IcpcTest, AFailedPumpReadEndsTheSweepAndStampsEveryRecord) {
    Identified(CpcModel::ICpc, false, true);
    bus.SetRegister(2, 0x2103, 5000);
    bus.SetFault(3, ModbusFault::BadCrc().Times(1));
    EXPECT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), ERROR_CRC);
    EXPECT_DOUBLE_EQ(D(ICPC_ROTOR_FREQ), 50.0);  // the rotor's values were taken
    EXPECT_EQ(dev->params[ICPC_TEMP_STATUS].status, static_cast<uint32_t>(ERROR_CRC));
    // The rotor answered correctly, yet its record carries the pump's error too. A record's status
    // tells that the sweep failed, not which unit failed.
    EXPECT_EQ(dev->params[ICPC_ROTOR_STATUS].status, static_cast<uint32_t>(ERROR_CRC));
    // A failed controller read changes no result.
    bus.SetFault(5, ModbusFault::Silent().Times(2));
    EXPECT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
}

TEST_F(IcpcTest, AFaultIsReportedOncePerAppearance) {
    Identified(CpcModel::RCpc, false, false);
    const uint16_t codes[] = {3, 3, 0, 3, 9};
    const uint32_t reported[] = {3, 0, 0, 3, 9};
    for (size_t i = 0; i < 5; ++i) {
        // The sweep does not clear an earlier error, so the test does it to see what each round
        // raises. The second 3 is a repeat and stays quiet, the 0 arms the report again, and 9 is
        // new because it differs from the code before it.
        dev->lastError = 0;
        bus.SetRegister(1, 0x2100, codes[i]);
        ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
        EXPECT_EQ(dev->lastError, reported[i]) << i;
    }
    EXPECT_STREQ(ICPC_FaultText(3), L"IGBT Overheat (oH1)");
    // Code 36 is a gap inside the table and 69 lies just past its end. Both must give the fallback
    // text and not an empty or foreign entry. The warnings are tried the same way with 5 and 29.
    EXPECT_STREQ(ICPC_FaultText(36), L"Unknown fault (ERR?)!");
    EXPECT_STREQ(ICPC_FaultText(68), L"W phase output phase loss (oPHL3)");
    EXPECT_STREQ(ICPC_FaultText(69), L"Unknown fault (ERR?)!");
    EXPECT_STREQ(ICPC_WarningText(5), L"Unknown warning (WRN?)");
    EXPECT_STREQ(ICPC_WarningText(28), L"Warning on output phase loss (oPHL)");
    EXPECT_STREQ(ICPC_WarningText(29), L"Unknown warning (WRN?)");
}

TEST_F(IcpcTest, ARotorRunningWithoutThePumpIsStoppedAfterAMinute) {
    Identified(CpcModel::ICpc, false, false);
    ASSERT_EQ(ICPC_SetRotation(dev, 1), 0);
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(U(ICPC_PUMP), 0u);
    g_now += ICPC_ROTOR_WATCH_MS;
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(bus.Register(2, 0x2000), 18);  // a minute exactly is still allowed
    // The pump seen running moves the watch on.
    bus.SetRegister(3, 0x2101, 3);
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    bus.SetRegister(3, 0x2101, 0);
    g_now += ICPC_ROTOR_WATCH_MS;
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(bus.Register(2, 0x2000), 18);
    EXPECT_EQ(dev->lastError, 0u);
    // The limit is strict: 60000 ms after the pump was last seen running are allowed, 60001 ms are
    // not.
    g_now += 1;
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(bus.Register(2, 0x2000), 1);
    // The sweep itself stops the drive and clears the rotation record, and still returns 0. The
    // stop is told only through lastError.
    EXPECT_EQ(U(ICPC_ROTATION), 0u);
    EXPECT_EQ(dev->lastError, static_cast<uint32_t>(ICPC_CODE_ROTOR_TIMEOUT));
}

TEST_F(IcpcTest, PressureAboveTheLimitStopsThePump) {
    Identified(CpcModel::ICpc, true, false);
    ASSERT_EQ(ICPC_SetPump(dev, 1), 0);
    dev->params[ICPC_HIGH_LIMIT].val.d = 10.0;
    bus.SetRegister(4, 17, 1000);  // at the limit: runs on
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(bus.Register(3, 0x2000), 18);
    // One step more is 10.01 against a limit of 10.0. The watch compares with "greater than", so
    // the 10.00 before it did not stop the pump.
    bus.SetRegister(4, 17, 1001);
    ASSERT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(bus.Register(3, 0x2000), 1);
    EXPECT_EQ(U(ICPC_PUMP), 0u);
    EXPECT_EQ(dev->lastError, static_cast<uint32_t>(ICPC_CODE_PRESSURE));
}

TEST_F(IcpcTest, PauseSavesThePumpAndResumeRestartsIt) {
    Identified(CpcModel::ICpc, false, false);
    ASSERT_EQ(ICPC_SetPump(dev, 1), 0);
    // The second argument is 0 to pause and 1 to resume. The pause notes whether the pump was on,
    // and the resume starts it only in that case.
    EXPECT_EQ(ICPC_Pause(dev, 0), 0);
    EXPECT_EQ(bus.Register(3, 0x2000), 1);
    EXPECT_EQ(ICPC_Pause(dev, 1), 0);
    EXPECT_EQ(bus.Register(3, 0x2000), 18);
    ASSERT_EQ(ICPC_SetPump(dev, 0), 0);
    EXPECT_EQ(ICPC_Pause(dev, 0), 0);
    // Counted after the pause, so that only requests made by the resume would show.
    const size_t before = bus.RequestCount();
    EXPECT_EQ(ICPC_Pause(dev, 1), 0);  // it was not running: stays stopped
    EXPECT_EQ(bus.RequestCount(), before);
    ASSERT_EQ(ICPC_SetPump(dev, 1), 0);
    EXPECT_EQ(ICPC_CriticalStop(dev, 0), 0);
    EXPECT_EQ(bus.Register(3, 0x2000), 1);
}

TEST_F(IcpcTest, ActionsResetAndRaiseAFault) {
    Identified(CpcModel::ICpc, false, false);
    size_t before = bus.RequestCount();
    EXPECT_EQ(ICPC_Action(dev, 0), 0);
    auto frames = FramesSince(before);
    ASSERT_EQ(frames.size(), 2u);
    // The reset goes to the rotor first and then to the pump, as value 2 in register 0x2002. The
    // external fault below writes 1 to the same register, but to the rotor alone.
    EXPECT_EQ(frames[0], ModbusSim::WriteOne(2, 0x2002, 2));
    EXPECT_EQ(frames[1], ModbusSim::WriteOne(3, 0x2002, 2));
    bus.SetFault(3, ModbusFault::BadCrc().Times(1));
    // The rotor's reset gives 0 and the pump's ERROR_CRC, so one failing drive is enough to make
    // the action fail.
    EXPECT_EQ(ICPC_Action(dev, 0), ERROR_CRC);  // the larger of the two results
    before = bus.RequestCount();
    EXPECT_EQ(ICPC_Action(dev, 1), 0);
    frames = FramesSince(before);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], ModbusSim::WriteOne(2, 0x2002, 1));
    // There is no action 2; an unknown number returns 0 and does nothing.
    EXPECT_EQ(ICPC_Action(dev, 2), 0);
}

TEST_F(IcpcTest, SignalsAreTheLastSweepsValues) {
    Identified(CpcModel::ICpc, true, true);
    const size_t before = bus.RequestCount();
    dev->params[ICPC_ACTUAL_SPEED].val.d = 12.5;
    dev->params[ICPC_PRESSURE].val.d = 3.25;
    double value = 0;
    // Channel 0 is the actual speed. Channels that match no signal, such as 5 and 0x10000, fall
    // back to it instead of failing.
    for (uint32_t channel : {0u, 5u, 0x10000u}) {
        EXPECT_EQ(ICPC_GetSignal(dev, 0, channel, &value, nullptr, nullptr), 0);
        EXPECT_DOUBLE_EQ(value, 12.5) << channel;
    }
    EXPECT_EQ(ICPC_GetSignal(dev, 0, 2, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 3.25);
    // Mode 1 queues one point, and needs the record's queue.
    EXPECT_EQ(ICPC_GetSignal(dev, 1, 2, nullptr, nullptr, nullptr), ERROR_INVALID_DATA);
    DEV_AttachDataQueue(&dev->params[ICPC_PRESSURE]);
    DataQueue* queue = nullptr;
    EXPECT_EQ(ICPC_GetSignal(dev, 1, 2, nullptr, nullptr, &queue), 0);
    ASSERT_NE(queue, nullptr);
    DataBlock block{};
    // The queued block belongs to whoever pops it and has to be freed by them, as is done below.
    ASSERT_EQ(DEV_PopDataBlock(queue, &block), 1);
    EXPECT_EQ(block.count, 1u);
    EXPECT_DOUBLE_EQ(block.values[0], 3.25);
    DEV_FreeDataBlock(&block);
    EXPECT_EQ(bus.RequestCount(), before);
}

TEST_F(IcpcTest, ValidationFollowsModelAndOptions) {
    Start();
    struct Case {
        // The same device goes through all the rows, so flags left by one row meet the next. The
        // controller's flags go on, off, on, off: validation has to clear them as well as set
        // them. Options a model cannot carry are ignored, so an rCPC with 3 gets no pressure
        // signal.
        uint32_t model, options;
        bool pump, pressure, thermo;
        double min, max;
    } cases[] = {
        {ICPC_ICPC, 3, true, true, true, 150, 1500},
        {ICPC_ICPC, 0, true, false, false, 150, 1500},
        {ICPC_RCPC, 3, false, false, true, 150, 1500},
        {ICPC_LABCPC, 3, false, false, false, 500, 3000},
    };
    for (const Case& c : cases) {
        dev->params[ICPC_MODEL].val.u = c.model;
        dev->params[ICPC_OPTIONS].val.u = c.options;
        EXPECT_EQ(ICPC_Validate(dev, -1), 1);
        // True only when all the given bits are set. With two bits, an expected false is already
        // met when one of them is missing.
        const auto has = [&](int index, uint32_t bits) { return (dev->params[index].flags & bits) == bits; };
        EXPECT_EQ(has(ICPC_PUMP, DPF_PROGRAM), c.pump);
        EXPECT_EQ(has(ICPC_FLOW, DPF_PROGRAM | DPF_INITWRITE), c.pump);
        EXPECT_EQ(has(ICPC_ACTUAL_FLOW, DPF_SIGNAL), c.pump);
        EXPECT_EQ(has(ICPC_PRESSURE, DPF_SIGNAL), c.pressure);
        EXPECT_EQ(has(ICPC_PRES_TEMPER, DPF_SIGNAL), c.pressure);
        EXPECT_EQ(has(ICPC_TEMP_CONTROL, DPF_PROGRAM), c.thermo);
        EXPECT_EQ(has(ICPC_TEMPERATURE, DPF_PROGRAM | DPF_INITWRITE), c.thermo);
        EXPECT_TRUE(has(ICPC_ACTUAL_SPEED, DPF_SIGNAL));
        // The measured temperature stays a signal even in the rows without a controller.
        EXPECT_TRUE(has(ICPC_TEMP_MEASURED, DPF_SIGNAL));
        EXPECT_DOUBLE_EQ(dev->params[ICPC_SPEED].min.d, c.min);
        EXPECT_DOUBLE_EQ(dev->params[ICPC_SPEED].max.d, c.max);
    }
}

TEST_F(IcpcTest, SignalsFollowTheTableTheValidationLeft) {
    Identified(CpcModel::RCpc, false, true);
    // Validation has to come before the signal list is built, because the list takes its entries
    // from the flags validation leaves. Without pump and pressure sensor the measured temperature
    // moves up to channel 1.
    ICPC_Validate(dev, -1);
    DEV_BuildSignals(dev);
    ASSERT_EQ(dev->signalCount, 2);  // actual speed and the measured temperature
    dev->params[ICPC_ACTUAL_SPEED].val.d = 700;
    dev->params[ICPC_TEMP_MEASURED].val.d = 31.5;
    double value = 0;
    EXPECT_EQ(ICPC_GetSignal(dev, 0, 1, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 31.5);
    EXPECT_EQ(ICPC_GetSignal(dev, 0, 0, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 700.0);
    EXPECT_EQ(ICPC_GetSignal(dev, 0, 5, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 700.0);
}

// The line reached through a LAN control module: the same frames over TCP.
TEST_F(IcpcTest, OverTcpThroughTheControlModule) {
    vsim::fluidics::AddCpcSystem(bus, CpcModel::LabCpc, false, false);
    vsim::SerialServer module(bus);
    // The module must be running before the device is set up, since its port is known only then.
    ASSERT_TRUE(module.Start("127.0.0.1"));
    DriverFixture::Create(ICPC_Create, 4, bus.path(), false);
    // The device is created with the serial path, and these fields turn its link to TCP. They must
    // be set before ICPC_Open.
    dev->link.type = COML_TCP;
    std::wcscpy(dev->link.host, L"127.0.0.1");
    dev->link.port = module.port();
    ASSERT_EQ(ICPC_Open(dev), 0);
    ASSERT_EQ(ICPC_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(U(ICPC_MODEL), static_cast<uint32_t>(ICPC_LABCPC));
    dev->params[ICPC_MODEL].val.u = ICPC_LABCPC;
    EXPECT_EQ(Write(ICPC_SPEED, 600), 0);
    EXPECT_EQ(bus.Register(6, 0x2001), 20000);  // 600 RPM at 3 RPM per Hz
    EXPECT_EQ(ICPC_PollStatus(dev, nullptr, nullptr), 0);
    EXPECT_EQ(ICPC_Close(dev), 0);
    module.Stop();
}

}  // namespace
