// The Modbus sensors driver against simulated sensors on a pty: the frames
// it sends, the values it decodes, and what becomes of bad or missing replies.
#include "drivers/virtual/modbus_sensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/comm_log.h"
#include "devices/comm_port.h"
#include "devices/comm_reply.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "drivers/kit/quiet_probe.h"
#include "drivers/virtual/comm_logger.h"
#include "drivers/virtual/mixing_unit.h"
#include "platform/core/winerror.h"
#include "sim/unit/modbus_sim.h"
#include "support/test_support.h"

namespace {

// SetUp maps this number to the simulator's pty and puts the same number into the device's link.
// If the two differ, the driver opens a port with no bus behind it.
constexpr int kComPort = 5;
// Twice the silence that ends a frame on the simulated bus.
constexpr int kBusGapMs = 2 * vsim::ModbusSim::kGapMs;

// Each test gets its own directory, bus and device. SetUp leaves the link closed and the bus
// without sensors, so a test first adds its sensors and then either calls Open and drives the
// operations itself or lets DEV_Init do it.
class ModbusTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", tmp.file("config").c_str(), 1);
        // A sensor that has said all it will ends the link's waits at once.
        drvtest::UseQuietPeers();
        // The scale belongs to the whole process, so TearDown sets it back to 1.0 for the tests
        // that run later.
        DEV_SetPaceScale(0.1);
        COM_Startup();
        COM_ConfigureLog(tmp.wfile(L"comm.log").c_str(), 1, "modbus tests");
        // A failed assertion here skips the test body, but TearDown still runs, with the device
        // not yet created. That is why TearDown checks the pointer.
        ASSERT_TRUE(bus.Start());
        vtest::MapComPorts(tmp, {{kComPort, bus.path()}});
        dev = DEV_Create(MODB_Create);
        ASSERT_NE(dev, nullptr);
        dev->link.comPort = kComPort;
    }
    void TearDown() override {
        if (dev) {
            // This also runs after a test that has already called DEV_Deinit, so closing has to be
            // harmless on a device the framework has finished with. The bus stops only once the
            // device is gone.
            dev->ops.OpClose(dev);
            DEV_Free(dev);
        }
        bus.Stop();
        COM_Shutdown();
        DEV_SetPaceScale(1.0);
    }
    // A failed assertion leaves only this helper: the test is marked as failed, but its next lines
    // still run.
    void Open() { ASSERT_EQ(dev->ops.OpOpen(dev), 0); }
    // With no buffers to fill, the results go into the device's own records and state. It returns
    // 1 for success and 0 for failure, the reverse of OpInit, which returns 0 when all went well.
    int Identify() { return dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr); }
    // Gives the value stored by the last exchange and sends nothing, so a test must trigger a read
    // first.
    double Value(int index) const { return dev->params[index].val.d; }
    std::string Log() {
        // Without the flush, the latest exchanges might not be in the file yet when it is read.
        COM_FlushLog();
        return vtest::ReadFileBytes(tmp.file("comm.log"));
    }

    vtest::TempDir tmp;
    vsim::ModbusSim bus;
    DeviceContext* dev = nullptr;
};

// The length is passed along because frames hold zero bytes, at which a plain C string would end.
std::string Bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(ModbusFrames, ReadRequestsAndCrcAsTheBusCarriesThem) {
    struct Case {
        uint8_t slave, function;
        // A start of 0x1234 has two different bytes, so a swapped byte order would show. A count
        // of 40 is the largest the driver accepts.
        uint16_t first, count;
    } cases[] = {{1, 3, 0, 5}, {4, 4, 0, 24}, {124, 4, 8, 12}, {0xFF, 3, 0x1234, 40}};
    for (const Case& c : cases) {
        unsigned char frame[8];
        // Eight bytes: address, function, start and count with the high byte first, then the CRC
        // with the low byte first. The first case gives 01 03 00 00 00 05 85 C9.
        MODB_BuildRead(c.slave, c.function, c.first, c.count, frame);
        EXPECT_EQ(Bytes(frame, 8), vsim::ModbusSim::Request(c.slave, c.function, c.first, c.count));
    }
    // The catalogue check value of the CRC.
    EXPECT_EQ(MODB_Crc16("123456789", 9), 0x4B37);
}

TEST(ModbusFrames, ReplyChecksInOrder) {
    // A reply to a read of two registers: address 1, function 4, byte count 4, then 0x1234 and
    // 0xABCD with the high byte first. The two CRC bytes bring it to 9.
    std::string good = vsim::ModbusSim::WithCrc(std::string("\x01\x04\x04\x12\x34\xAB\xCD", 7));
    uint16_t regs[2] = {};
    const auto* p = reinterpret_cast<const unsigned char*>(good.data());
    EXPECT_EQ(MODB_CheckReply(p, 9, 1, 4, 2, regs), 0);
    EXPECT_EQ(regs[0], 0x1234);
    EXPECT_EQ(regs[1], 0xABCD);
    // One byte short, then another address, then another function: each differs from what was
    // asked in one point and counts as invalid data.
    EXPECT_EQ(MODB_CheckReply(p, 8, 1, 4, 2, regs), ERROR_INVALID_DATA);
    EXPECT_EQ(MODB_CheckReply(p, 9, 2, 4, 2, regs), ERROR_INVALID_DATA);
    EXPECT_EQ(MODB_CheckReply(p, 9, 1, 3, 2, regs), ERROR_INVALID_DATA);
    std::string count = good;
    // Two registers need 4 data bytes, so 3 is wrong. The change spoils the CRC as well, yet
    // invalid data is expected: the count has to be checked before the CRC.
    count[2] = 3;
    EXPECT_EQ(MODB_CheckReply(reinterpret_cast<const unsigned char*>(count.data()), 9, 1, 4, 2, regs),
              ERROR_INVALID_DATA);
    std::string crc = good;
    // One flipped bit in the last CRC byte leaves address, function, count and length right, so
    // only the CRC check can refuse the reply.
    crc[8] ^= 1;
    EXPECT_EQ(MODB_CheckReply(reinterpret_cast<const unsigned char*>(crc.data()), 9, 1, 4, 2, regs), ERROR_CRC);
}

TEST(ModbusUnits, PressureAndTemperatureConversions) {
    struct Case {
        uint32_t code;
        double factor;
    } cases[] = {{3, 9.8066e-6}, {4, 0.00013332}, {12, 0.00013332}, {5, 0.00689476}, {7, 0.0001},
                 {8, 9.8066e-5}, {9, 0.098066},   {10, 1e-6},        {11, 0.001},      {13, 0.101325},
                 {14, 0.0098066}, {15, 1},        {6, 0.1},          {0x0700, 0.1},    {0, 0.1}};
    // The last two rows, 0x0700 and 0, show that a code outside the table gets the same factor as
    // code 6: 250 becomes 25.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(MODB_PressureToMPa(c.code, 250.0), 250.0 * c.factor) << c.code;
    // Code 1 is kelvin: 300 - 273.15 = 26.85. Code 2 is Fahrenheit: (212 - 32) * 5 / 9 = 100. Code
    // 0 passes the value through.
    EXPECT_NEAR(MODB_TemperatureToC(1, 300.0), 26.85, 1e-9);
    EXPECT_NEAR(MODB_TemperatureToC(2, 212.0), 100.0, 1e-9);
    EXPECT_DOUBLE_EQ(MODB_TemperatureToC(0, 21.5), 21.5);
}

TEST(ModbusDriver, InfoAndDefaults) {
    DeviceInfo info{};
    ASSERT_EQ(MODB_Info(nullptr, &info), 1);
    DeviceContext* dev = DEV_Create(MODB_Create);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->link.baud, 19200u);
    EXPECT_EQ(dev->link.parity, 1u);
    EXPECT_EQ(dev->link.timeout, 500u);
    EXPECT_EQ(dev->link.allowed[0], 0x7E0u);
    EXPECT_EQ(dev->typeMask, DEVT_OTHER);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    EXPECT_EQ(dev->paramCount, MODB_PARAM_COUNT);
    ModbusSubdevice sd{};
    // Address and type for each row. Type 0 marks a row without a sensor, so a new device asks
    // only address 1.
    const uint32_t want[4][2] = {{1, 1}, {2, 0}, {3, 0}, {4, 0}};
    for (int row = 0; row < 4; ++row) {
        ASSERT_TRUE(MODB_GetSubdevice(dev, row, &sd));
        EXPECT_EQ(sd.address, want[row][0]);
        EXPECT_EQ(sd.type, want[row][1]);
    }
    ModbusState* st = MODB_State(dev);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->pressureUnit[0], 6u);
    EXPECT_EQ(st->temperatureUnit[0], 0u);
    // One record carries the whole state as a blob, so its length has to follow the size of the
    // struct.
    EXPECT_EQ(dev->params[MODB_T_ALL].val.blob.len, static_cast<uint32_t>(sizeof(ModbusState)));
    int signals = 0;
    for (int i = 0; i < dev->paramCount; ++i) signals += (dev->params[i].flags & DPF_SIGNAL) ? 1 : 0;
    // Four pressures and four temperatures are flagged at creation, although only row A has a
    // sensor. The flags follow the table only once OpValidate has run.
    EXPECT_EQ(signals, 8);

    // Rows A and C configured: four signals stay.
    MODB_SetSubdevice(dev, 2, 7, 1, L"column out");
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    signals = 0;
    for (int i = 0; i < dev->paramCount; ++i) signals += (dev->params[i].flags & DPF_SIGNAL) ? 1 : 0;
    // Two configured rows with a pressure and a temperature each. Row B keeps its records but is
    // marked as switched off.
    EXPECT_EQ(signals, 4);
    EXPECT_TRUE(dev->params[MODB_PRESSURE + 1].flags & DPF_SIGNALOFF);
    ASSERT_TRUE(MODB_GetSubdevice(dev, 2, &sd));
    EXPECT_STREQ(sd.label, L"column out");

    ParamValue v{};
    v.u = 0;
    // No link is open in this test, so the two accepted writes have to work without an exchange.
    // Record 5 cannot be written and returns 1.
    EXPECT_EQ(dev->ops.OpWrite(dev, MODB_DELAY, &v), 0);
    EXPECT_EQ(dev->ops.OpWrite(dev, MODB_TABLE, &v), 0);
    EXPECT_EQ(dev->ops.OpWrite(dev, 5, &v), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, MODB_PRESSURE), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, MODB_TEMPERATURE), 1);
    DEV_Free(dev);
}

TEST_F(ModbusTest, IdentifiesTheDefaultSensorAndDecodesItsRegisters) {
    bus.AddSensor(1);
    bus.SetSerial(1, 0x00012345);
    bus.SetUnits(1, 7, 1);
    bus.SetPressure(1, 2500.0f);
    bus.SetTemperature(1, 300.0f);
    Open();
    ASSERT_EQ(dev->ops.OpInit(dev, nullptr), 0);
    const auto reqs = bus.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    // Initiation first reads 5 holding registers for the units and the serial number, then 24
    // input registers for the values. The setup must come first, since the values cannot be
    // converted without the unit codes.
    EXPECT_EQ(reqs[0].bytes, vsim::ModbusSim::Request(1, 3, 0, 5));
    EXPECT_EQ(reqs[1].bytes, vsim::ModbusSim::Request(1, 4, 0, 24));
    ModbusState* st = MODB_State(dev);
    EXPECT_EQ(st->pressureUnit[0], 7u);
    EXPECT_EQ(st->temperatureUnit[0], 1u);
    // 0x00012345 in decimal.
    EXPECT_STREQ(st->serial[0], L"74565");
    // Code 7 has the factor 0.0001, so 2500 becomes 0.25 MPa.
    EXPECT_NEAR(Value(MODB_PRESSURE), 0.25, 1e-9);
    EXPECT_NEAR(Value(MODB_TEMPERATURE), 26.85, 1e-4);
    EXPECT_STREQ(dev->id, L"MODBUS");

    // Measurement reads the values only.
    bus.SetPressure(1, 5000.0f);
    double value = 0, time = 0;
    // Asking for signal 0 goes to the bus and refreshes the temperature too; signal 4, the first
    // temperature, is asked for below.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &value, &time, nullptr), 0);
    ASSERT_TRUE(bus.WaitForRequests(3));
    // 12 registers from 8 on, instead of the 24 from 0 that initiation read.
    EXPECT_EQ(bus.Requests()[2].bytes, vsim::ModbusSim::Request(1, 4, 8, 12));
    EXPECT_NEAR(value, 0.5, 1e-9);
    EXPECT_GT(time, 0);
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 4, &value, nullptr, nullptr), 0);
    EXPECT_NEAR(value, 26.85, 1e-4);

    // Every exchange is one "wr" line in hex.
    const std::string log = Log();
    // In the reply, 0A is 10 data bytes for 5 registers. The unit codes 7 and 1 sit in the high
    // bytes of the first two, 0700 and 0100.
    EXPECT_NE(log.find("\twr\t01030000000585C9\t01030A07000100"), std::string::npos) << log;
    // 0x18 is 24 data bytes, which makes 12 registers.
    EXPECT_NE(log.find("\twr\t01040008000C71CD\t010418"), std::string::npos) << log;
}

TEST_F(ModbusTest, UnitCodeKeptInTheLowByteIsTakenAsWritten) {
    bus.AddSensor(1);
    // The driver swaps the two bytes of this register: 0x0700 reads as code 7, while 0x0007
    // becomes 0x0700. That code is not in the table, so the factor is 0.1 and 10 reads as 1.0
    // instead of 0.001.
    bus.SetHolding(1, 0, 0x0007);
    bus.SetPressure(1, 10.0f);
    Open();
    ASSERT_EQ(Identify(), 1);
    EXPECT_EQ(MODB_State(dev)->pressureUnit[0], 0x0700u);
    EXPECT_NEAR(Value(MODB_PRESSURE), 1.0, 1e-9);
}

TEST_F(ModbusTest, FourSubdevicesAtTheirAddresses) {
    const int addresses[4] = {3, 17, 64, 124};
    for (int row = 0; row < 4; ++row) {
        bus.AddSensor(addresses[row]);
        // Code 15 has the factor 1, so the pressures 10 to 40 come through unchanged and a mix-up
        // between rows would show.
        bus.SetUnits(addresses[row], 15, 2);
        bus.SetPressure(addresses[row], 10.0f * (row + 1));
        bus.SetTemperature(addresses[row], 212.0f);
        MODB_SetSubdevice(dev, row, static_cast<uint32_t>(addresses[row]), 1, L"");
    }
    Open();
    ASSERT_EQ(Identify(), 1);
    for (int row = 0; row < 4; ++row) {
        EXPECT_STREQ(MODB_State(dev)->serial[row], std::to_wstring(1000 + addresses[row]).c_str());
        EXPECT_NEAR(Value(MODB_PRESSURE + row), 10.0 * (row + 1), 1e-6);
        EXPECT_NEAR(Value(MODB_TEMPERATURE + row), 100.0, 1e-4);
    }
    const size_t before = bus.RequestCount();
    bus.SetPressure(124, 99.0f);
    // One request for signal 0 polls all four rows in table order, one frame each. Row D's new
    // pressure shows that its record was refreshed as well.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), 0);
    const auto reqs = bus.Requests();
    ASSERT_EQ(reqs.size(), before + 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(reqs[before + row].bytes, vsim::ModbusSim::Request(addresses[row], 4, 8, 12));
    EXPECT_NEAR(Value(MODB_PRESSURE + 3), 99.0, 1e-6);
}

TEST_F(ModbusTest, BadRepliesEndAsTheirErrors) {
    bus.AddSensor(1);
    Open();
    ASSERT_EQ(Identify(), 1);
    struct Case {
        vsim::ModbusFault fault;
        int result;
    } cases[] = {
        {vsim::ModbusFault::BadCrc(), ERROR_CRC},
        {vsim::ModbusFault::WrongAddress(), ERROR_INVALID_DATA},
        {vsim::ModbusFault::WrongFunction(), ERROR_INVALID_DATA},
        {vsim::ModbusFault::WrongCount(), ERROR_INVALID_DATA},
        {vsim::ModbusFault::Exception(4), ERROR_TIMEOUT},
        {vsim::ModbusFault::Short(), ERROR_TIMEOUT},
        {vsim::ModbusFault::Silent(), ERROR_TIMEOUT},
        {vsim::ModbusFault::Garbage(std::string("\x55\xAA\x01", 3)), ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        bus.SetFault(1, c.fault);
        // Taken anew for each case because time-outs add up: the exception, the short reply and
        // the silence leave 1, 2 and 3, and the garbage after them sets the count back to 0.
        const uint32_t errors = dev->link.errors;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), c.result)
            << static_cast<int>(c.fault.kind);
        // Pressure and temperature come in the same frame, so one bad reply marks both records.
        EXPECT_EQ(dev->params[MODB_PRESSURE].status, static_cast<uint32_t>(c.result));
        EXPECT_EQ(dev->params[MODB_TEMPERATURE].status, static_cast<uint32_t>(c.result));
        // Only a failed exchange counts; a reply that came but is wrong does not.
        EXPECT_EQ(dev->link.errors, c.result == ERROR_TIMEOUT ? errors + 1 : 0u);
        // The other records answer with their stored status.
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 4, nullptr, nullptr, nullptr), c.result);
        bus.ClearModbusFaults();
        Sleep(kBusGapMs);  // the bus's gap before the next frame
    }
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->link.errors, 0u);
}

// A sensor whose replies come after the time-out (inside the quiet span
// behind it) while its register changes: a later read gives the value of
// its own time or fails, never the late frame's, which goes to the log as
// dropped.
TEST_F(ModbusTest, AReplyAfterItsTimeOutNeverAnswersALaterRead) {
    bus.AddSensor(1);
    Open();
    const int late = static_cast<int>(dev->link.timeout + COM_ReplyQuietMs(dev->link.timeout) / 2);
    // The first two replies come late and the third is on time, so only the last read has to
    // succeed.
    bus.SetFault(1, vsim::ModbusFault::Late(late).Times(2));
    int wrong = 0;
    const uint16_t values[] = {111, 222, 333};
    for (int i = 0; i < 3; ++i) {
        bus.SetHolding(1, 0, values[i]);
        uint16_t got = 0;
        const int r = MODB_ReadHoldingRegs(dev, 1, 0, 1, &got);
        // A failed read is allowed here. What counts as wrong is a success with another value,
        // such as 111 returned by the read made when the register held 222.
        if (r == 0 && got != values[i]) ++wrong;
        if (i == 2) EXPECT_EQ(r, 0) << "the line recovers";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NE(Log().find("drop"), std::string::npos);
}

TEST_F(ModbusTest, TooManyRegistersAreRefusedBeforeAnythingIsSent) {
    bus.AddSensor(1);
    Open();
    // Room for the refused count too, so the array would not overflow if the limit of 40 were ever
    // raised by one.
    uint16_t regs[41];
    EXPECT_EQ(MODB_ReadInputRegs(dev, 1, 0, 41, regs), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(MODB_ReadHoldingRegs(nullptr, 1, 0, 1, regs), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MODB_ReadInputRegs(dev, 1, 0, 40, regs), ERROR_TIMEOUT)
        << "the sensor refuses registers beyond its map";
    Sleep(kBusGapMs);
    // Only the read of 40 registers reached the bus. The one with 41 and the one without a device
    // ended before sending.
    EXPECT_EQ(bus.RequestCount(), 1u);
}

TEST_F(ModbusTest, ASilentSensorFailsInitiationAfterASecondSetupRead) {
    bus.AddSensor(1);
    bus.SetFault(1, vsim::ModbusFault::Silent());
    Open();
    // The setup read is tried twice and the input registers are not asked for. Initiation reports
    // its own error instead of the time-out, and the identifier stays empty.
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
    const auto reqs = bus.Requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].bytes, vsim::ModbusSim::Request(1, 3, 0, 5));
    EXPECT_EQ(reqs[1].bytes, vsim::ModbusSim::Request(1, 3, 0, 5));
    EXPECT_EQ(dev->id[0], L'\0');
}

TEST_F(ModbusTest, IdentificationNeedsEveryConfiguredSensorAndAKnownType) {
    bus.AddSensor(1);
    Open();
    // Only the sensor at address 1 is there; row B asks for address 2.
    MODB_SetSubdevice(dev, 1, 2, 1, L"");
    // One configured sensor that does not answer fails the whole identification, even though row A
    // is there.
    EXPECT_EQ(Identify(), 0);
    MODB_SetSubdevice(dev, 1, 2, 0, L"");
    // The request to address 2 got no reply. Without a pause, the next frame could follow it too
    // closely for the bus to tell them apart.
    Sleep(kBusGapMs);
    EXPECT_EQ(Identify(), 1);
    // A type the driver does not know.
    MODB_SetSubdevice(dev, 0, 1, 2, L"");
    EXPECT_EQ(MODB_ReadSetup(dev, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Identify(), 0);
    // No row configured at all.
    MODB_SetSubdevice(dev, 0, 1, 0, L"");
    EXPECT_EQ(Identify(), 0);
    // With no row left to ask, the read fails instead of passing old values off as new.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, nullptr, nullptr, nullptr), ERROR_INVALID_DATA);
}

TEST(ModbusRegistry, TheNewDriversAreListedAndFound) {
    // The registry is shared by the whole process. The checks below do not end the test when they
    // fail, so the former one is always put back.
    const DriverRegistryEntry* before = DEV_SetRegistry(DriverRegistry);
    const struct {
        const wchar_t* id;
        DriverCreateFn create;
    } rows[] = {{L"MODBUS", MODB_Create}, {L"KORMEL", KRM_Create}, {L"LOGGER", LOGR_Create}};
    for (const auto& r : rows) {
        DeviceInfo info{};
        EXPECT_EQ(DEV_FindDriver(r.id, &info), r.create) << r.id;
        EXPECT_STREQ(info.id, r.id);
    }
    DEV_SetRegistry(before);
}

TEST_F(ModbusTest, InitiatedByTheFrameworkItDeliversPointsIntoTheQueue) {
    bus.AddSensor(1);
    bus.SetPressure(1, 80.0f);  // code 6: 8 MPa
    // Open is not called here: DEV_Init opens the link and identifies the sensor before it
    // returns.
    ASSERT_EQ(DEV_Init(dev, nullptr, 0, nullptr), 0);
    EXPECT_EQ(bus.Requests()[0].bytes, vsim::ModbusSim::Request(1, 3, 0, 5));
    ASSERT_NE(dev->params[MODB_PRESSURE].queue, nullptr);
    // Identification's full read and then the measurement timer's get-signal
    // jobs on the worker push points.
    DataBlock b{};
    bool got = false;
    // Waits at most 3 s, in 300 steps of 10 ms.
    for (int i = 0; i < 300 && !got; ++i) {
        {
            // The inner block ends this use of the queue before the sleep, so it is not held while
            // the worker has points to add.
            DataQueueUse use(&dev->params[MODB_PRESSURE]);
            got = DEV_PopDataBlock(use.queue(), &b) == 1;
        }
        if (!got) Sleep(10);
    }
    ASSERT_TRUE(got);
    ASSERT_EQ(b.count, 1u);
    EXPECT_NEAR(b.values[0], 8.0, 1e-6);
    EXPECT_GT(b.times[0], 0);
    // The popped block belongs to the caller, who has to release it.
    DEV_FreeDataBlock(&b);
    // The first two requests are the setup and the full read, so the third is the first one from
    // the measurement.
    ASSERT_TRUE(bus.WaitForRequests(3));
    EXPECT_EQ(bus.Requests()[2].bytes, vsim::ModbusSim::Request(1, 4, 8, 12));
    // Rows B-D carry no sensor: their signals give nothing.
    EXPECT_EQ(DEV_PopDataBlock(DataQueueUse(&dev->params[MODB_PRESSURE + 1]).queue(), nullptr), 0);
    // Ends the measurement while the bus still answers; TearDown then only closes and frees the
    // device.
    EXPECT_EQ(DEV_Deinit(dev, nullptr), 0);
}

}  // namespace
