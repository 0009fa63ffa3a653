// The FCPC-A system on the simulated bus: its frames, identification, the
// run request it drops, the valve and speed, and what bad replies give.
#include "drivers/fluidics/fcpca.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/fluidics/modbus_bus_test_util.h"
#include "platform/core/winerror.h"

namespace {

using vsim::ModbusFault;
using vsim::ModbusSim;

// Tests the FCPC-A driver on a simulated Modbus line, comparing whole request frames with the
// expected ones and the parameter records with the registers behind them. The driver keeps an
// image of the control word in FCPCA_T_REGB, where bit 0 is the run request and bit 2 the valve
// side; writes to the valve or the rotation change the image and send the full word. Values
// written are not stored in their own records, which change only when the register is read back. A
// status read can also write, since it withdraws the run request when the system is in local
// control or reports an error.
class FcpcaTest : public fluidtest::ModbusBusTest {
protected:
    // The station joins the bus before the device is started on it. Its address is entered last,
    // because creating the device fills the parameters with their defaults.
    void Start(int station = 1) {
        vsim::fluidics::AddFcpcA(bus, station);
        ModbusBusTest::Start(FCPCA_Create, true);
        dev->params[FCPCA_STATION].val.u = static_cast<uint32_t>(station);
    }
    uint32_t U(int index) const { return dev->params[index].val.u; }
};

TEST_F(FcpcaTest, CreateSetsTheSystemsLinkAndTables) {
    Start();
    EXPECT_EQ(dev->link.baud, 19200u);
    // 2 is EVENPARITY.
    EXPECT_EQ(dev->link.parity, 2u);
    EXPECT_EQ(dev->link.timeout, 200u);
    EXPECT_EQ(dev->paramCount, FCPCA_PARAM_COUNT);
    EXPECT_STREQ(dev->params[FCPCA_VALVE].label, L"Valve position");
    EXPECT_EQ(U(FCPCA_STATION), 1u);
    EXPECT_EQ(U(FCPCA_T_MAXSPEED), 3000u);
    EXPECT_EQ(dev->params[FCPCA_SPEED].max.u, 3000u);
    EXPECT_EQ(dev->actionCount, 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(bus.RequestCount(), 0u);  // the test action sends nothing
    DeviceInfo info{};
    ASSERT_EQ(FCPCA_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"FCPC-A");
    EXPECT_STREQ(info.maker, L"KROMATON");
}

TEST_F(FcpcaTest, IdentificationListsFirmwareAndSerialAndTakesTheSpeedLimit) {
    Start();
    bus.SetRegister(1, FCPCA_REG_MAXSPEED, 2000);
    // Above the 2000 the system is about to report, so the identification has to lower the set
    // speed as well as its limit.
    dev->params[FCPCA_SPEED].val.u = 2500;
    wchar_t model[64] = {}, second[64] = {}, firmware[64] = {}, serial[64] = {};
    ASSERT_EQ(FCPCA_Identify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"FCPC-A");
    EXPECT_STREQ(second, L"K0020");
    EXPECT_STREQ(firmware, L"105");
    EXPECT_STREQ(serial, L"4711");
    EXPECT_EQ(U(FCPCA_T_MAXSPEED), 2000u);
    EXPECT_EQ(dev->params[FCPCA_SPEED].max.u, 2000u);
    EXPECT_EQ(U(FCPCA_SPEED), 2000u);  // lowered to the limit
    // Status twice, firmware, serial, maximum: one register each, function 03.
    const auto frames = FramesSince(0);
    ASSERT_EQ(frames.size(), 5u);
    // Station 1, function 3, register 15, one register.
    EXPECT_EQ(frames[0], ModbusSim::Request(1, 3, 15, 1));
    EXPECT_EQ(frames[1], ModbusSim::Request(1, 3, 15, 1));
    EXPECT_EQ(frames[2], ModbusSim::Request(1, 3, 11, 1));
    EXPECT_EQ(frames[3], ModbusSim::Request(1, 3, 10, 1));
    EXPECT_EQ(frames[4], ModbusSim::Request(1, 3, 12, 1));
}

TEST_F(FcpcaTest, AnUnsetMaximumSpeedLeavesTheLimitButIdentifies) {
    Start();
    // 0 and 0xFFFF both count as "no maximum given". Taken literally, 0 would forbid every speed
    // and 0xFFFF would lift the limit.
    for (uint16_t unset : {uint16_t(0), uint16_t(0xFFFF)}) {
        bus.SetRegister(1, FCPCA_REG_MAXSPEED, unset);
        // Differs from the default of 3000, so a limit put back to the default would be noticed
        // too.
        dev->params[FCPCA_SPEED].max.u = 2800;
        ASSERT_EQ(FCPCA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1) << unset;
        EXPECT_EQ(dev->params[FCPCA_T_MAXSPEED].status, 2u);
        EXPECT_EQ(dev->params[FCPCA_SPEED].max.u, 2800u);
    }
}

TEST_F(FcpcaTest, FirstStatusReadIsForgivenOnlyTheSecondCounts) {
    Start();
    bus.SetFault(1, ModbusFault::Silent().Times(1));
    EXPECT_EQ(FCPCA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // Both status reads are lost now. The identification fails and leaves the list of texts empty.
    bus.SetFault(1, ModbusFault::Silent().Times(2));
    EXPECT_EQ(FCPCA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], L'\0');
    // Firmware and serial that do not answer read "n/a".
    bus.SetFault(1, ModbusFault::Silent().Skip(2).Times(2));
    // Skip(2) lets the two status reads through, and Times(2) silences the two that follow,
    // firmware and serial number.
    wchar_t firmware[64] = {}, serial[64] = {};
    ASSERT_EQ(FCPCA_Identify(dev, nullptr, nullptr, firmware, serial), 1);
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_STREQ(serial, L"n/a");
}

TEST_F(FcpcaTest, InitiationClearsTheRunRequestAndKeepsTheValveSide) {
    Start();
    // The run request alone, without the valve bit. The initiation turns this 1 into 4: bit 0 is
    // cleared and bit 2 is taken from the valve record.
    dev->params[FCPCA_T_REGB].val.u = 1;
    dev->params[FCPCA_VALVE].val.u = 1;
    EXPECT_EQ(FCPCA_Init(dev, nullptr), 0);
    EXPECT_EQ(U(FCPCA_T_REGB), 4u);
    dev->params[FCPCA_VALVE].val.u = 0;
    EXPECT_EQ(FCPCA_Init(dev, nullptr), 0);
    EXPECT_EQ(U(FCPCA_T_REGB), 0u);
    // Nothing but reads at initiation: the preparation writes the settings.
    for (const auto& rq : bus.Requests()) EXPECT_EQ(rq.bytes[1], 3);
    EXPECT_EQ(FCPCA_Deinit(dev, nullptr), 0);
    bus.SetFault(-1, ModbusFault::Silent());
    EXPECT_EQ(FCPCA_Init(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(FcpcaTest, ControlWordFromRunRequestAndValve) {
    Start();
    // The cases build on each other and cannot be reordered. Valve 1 gives 4, the run request adds
    // 1 to make 5, valve 0 swaps the 4 for 8 and keeps the request, which makes 9, and dropping
    // the request leaves 8.
    struct Case {
        int index;
        uint32_t value;
        uint16_t word;
    } cases[] = {
        {FCPCA_VALVE, 1, 4}, {FCPCA_ROTATION, 1, 5}, {FCPCA_VALVE, 0, 9}, {FCPCA_ROTATION, 0, 8},
    };
    for (const Case& c : cases) {
        const size_t before = bus.RequestCount();
        EXPECT_EQ(Write(c.index, c.value), 0);
        const auto frames = FramesSince(before);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], ModbusSim::WriteOne(1, FCPCA_REG_CONTROL, c.word)) << c.index << " " << c.value;
    }
    // Writes do not store: the records follow the reads.
    EXPECT_EQ(U(FCPCA_VALVE), 0u);
    // A register has 16 bits, so 0x11234 goes out as 0x1234.
    EXPECT_EQ(Write(FCPCA_SPEED, 0x11234), 0);
    EXPECT_EQ(bus.Register(1, FCPCA_REG_SPEED), 0x1234);
    EXPECT_EQ(U(FCPCA_SPEED), 0u);
    EXPECT_EQ(Write(FCPCA_ERROR, 1), 1);
    EXPECT_EQ(FCPCA_Read(dev, FCPCA_SPEED), 0);
    EXPECT_EQ(U(FCPCA_SPEED), 0x1234u);
    // FCPCA_CONTROL cannot be read by itself; it is filled by a read of the status through
    // FCPCA_ERROR or FCPCA_ROTATION.
    EXPECT_EQ(FCPCA_Read(dev, FCPCA_CONTROL), 1);
    EXPECT_EQ(FCPCA_Read(dev, 65535), 1);
}

TEST_F(FcpcaTest, StatusReadDropsTheRunRequestInLocalControlOrOnError) {
    Start();
    // Bit 9 (0x0200) of the status means remote control. An image of 5 loses its run request and
    // becomes 4, which is sent as 4; an image of 1 becomes 0, which is sent as 8, because a
    // cleared valve bit is sent as bit 3.
    struct Case {
        uint16_t status;
        uint32_t image;
        bool dropped;
        uint16_t word;  // the control word sent again
    } cases[] = {
        {0x0200, 1, false, 0},   // remote, no error: the request stays
        {0x0000, 1, true, 8},    // local control
        {0x0000, 5, true, 4},    // local, descending
        {0x0300, 1, true, 8},    // remote with an error bit
        {0x0000, 0, false, 0},   // no request: nothing to drop
    };
    for (const Case& c : cases) {
        bus.SetRegister(1, FCPCA_REG_STATUS, c.status);
        dev->params[FCPCA_T_REGB].val.u = c.image;
        const size_t before = bus.RequestCount();
        EXPECT_EQ(FCPCA_Read(dev, FCPCA_ERROR), 0);
        const auto frames = FramesSince(before);
        EXPECT_EQ(U(FCPCA_T_REGB), c.dropped ? c.image & ~1u : c.image) << c.status;
        // One frame for the status read, and a second for the control word only if a request was
        // dropped.
        ASSERT_EQ(frames.size(), c.dropped ? 2u : 1u) << c.status;
        if (c.dropped) {
            EXPECT_EQ(frames[1], ModbusSim::WriteOne(1, FCPCA_REG_CONTROL, c.word));
        }
        // The mask 0xF9FF takes out bit 9, remote control, and bit 10, rotation, as neither is an
        // error: 0x0300 leaves 0x0100.
        EXPECT_EQ(U(FCPCA_ERROR), c.status & 0xF9FFu);
        EXPECT_EQ(U(FCPCA_CONTROL), (c.status & 0x200) ? 1u : 0u);
    }
    // Rotation is bit 10, and the three records share the read's time.
    bus.SetRegister(1, FCPCA_REG_STATUS, 0x0600);
    EXPECT_EQ(FCPCA_Read(dev, FCPCA_ROTATION), 0);
    EXPECT_EQ(U(FCPCA_ROTATION), 1u);
    EXPECT_EQ(dev->params[FCPCA_ERROR].time, dev->params[FCPCA_ROTATION].time);
    EXPECT_GT(dev->params[FCPCA_ROTATION].time, 0.0);
}

TEST_F(FcpcaTest, ValveReadbackBetweenPositionsKeepsTheRecord) {
    Start();
    // Bit 2 alone means valve 1 and bit 3 alone valve 0, whatever the run request in bit 0 says.
    // With both (12) or neither (0) the valve is between its positions, and the record keeps its
    // earlier value.
    struct Case {
        uint16_t word;
        uint32_t before, after;
    } cases[] = {{4, 0, 1}, {5, 0, 1}, {8, 1, 0}, {9, 1, 0}, {0, 1, 1}, {12, 0, 0}, {12, 1, 1}};
    for (const Case& c : cases) {
        bus.SetRegister(1, FCPCA_REG_CONTROL, c.word);
        dev->params[FCPCA_VALVE].val.u = c.before;
        EXPECT_EQ(FCPCA_Read(dev, FCPCA_VALVE), 0);
        EXPECT_EQ(U(FCPCA_VALVE), c.after) << c.word;
    }
}

TEST_F(FcpcaTest, StationAddressZeroIsUsedAsEntered) {
    // 0 is the broadcast address in Modbus. It goes into the frame as entered and is not replaced
    // by the default of 1.
    Start(0);
    EXPECT_EQ(FCPCA_Read(dev, FCPCA_SPEED), 0);
    EXPECT_EQ(FramesSince(0)[0], ModbusSim::Request(0, 3, 6, 1));
}

TEST_F(FcpcaTest, BadRepliesAndTheirResults) {
    Start();
    // A complete reply with wrong content gives ERROR_CRC or 2, an incomplete one a time-out. An
    // exception reply belongs to the second kind: it has 5 bytes, where the reply for one register
    // has 7.
    struct Case {
        ModbusFault fault;
        int result;
    } cases[] = {
        {ModbusFault::BadCrc(), ERROR_CRC},          {ModbusFault::WrongAddress(), 2},
        {ModbusFault::WrongFunction(), 2},           {ModbusFault::WrongCount(), 2},
        {ModbusFault::Silent(), ERROR_TIMEOUT},      {ModbusFault::Exception(2), ERROR_TIMEOUT},
        {ModbusFault::Short(), ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        // A value no reply carries, to show that a failed read changes the status but not the
        // record.
        dev->params[FCPCA_SPEED].val.u = 77;
        bus.SetFault(1, ModbusFault(c.fault).Times(1));
        EXPECT_EQ(FCPCA_Read(dev, FCPCA_SPEED), c.result) << int(c.fault.kind);
        EXPECT_EQ(dev->params[FCPCA_SPEED].status, static_cast<uint32_t>(c.result));
        EXPECT_EQ(U(FCPCA_SPEED), 77u);
        // A reply that came whole clears the error counter; one that did
        // not counts.
        EXPECT_EQ(dev->link.errors, c.result == ERROR_TIMEOUT ? 1u : 0u);
        // Otherwise the next time-out would count on from here and give 2 where 1 is expected.
        dev->link.errors = 0;
        // Let a late tail of the bad reply pass before the next case.
        bus.WaitForRequests(bus.RequestCount());
        // The purge has to follow the wait. Done earlier, it could miss bytes still on their way,
        // and these would be taken for the start of the next reply.
        COM_PortPurge(reinterpret_cast<HANDLE>(dev->link.handle));
    }
    // A write's echo that differs is a mismatch too.
    bus.SetFault(1, ModbusFault::WrongAddress().Times(1));
    // The reply to a single write repeats the request, so another station address in it is noticed
    // although the write itself may have been carried out.
    EXPECT_EQ(Write(FCPCA_SPEED, 100), 2);
}

TEST_F(FcpcaTest, EachExchangeIsLoggedAsWriteAndRead) {
    Start();
    EXPECT_EQ(FCPCA_Read(dev, FCPCA_SPEED), 0);
    const auto log = LogRecords();
    int writes = 0, reads = 0;
    for (const auto& fields : log) {
        for (const auto& f : fields) {
            if (f == "w") ++writes;
            if (f == "r") ++reads;
        }
    }
    // One exchange leaves one record of each kind, so a retry or a doubled log entry would show
    // here.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(reads, 1);
}

TEST(FcpcaErrorText, HighestBitOrTheDoorAndEmergencyStop) {
    // The lower error bits count only together with 0x0100: 0x00C0 has two of them but gives
    // "None". The emergency stop, 0x0002, is reported even without it. Where several are set the
    // highest wins, so 0x01FC gives the text for 0x0080.
    struct Case {
        uint32_t error;
        const wchar_t* text;
    } cases[] = {
        {0x0102, L"Emergency stop"}, {0x0002, L"Emergency stop"}, {0x0101, L"Door open"}, {0x0180, L"Overpressure"},
        {0x0140, L"Overspeed"},      {0x0120, L"Speed controller"}, {0x0110, L"Speed reached"},
        {0x0108, L"Rotation"},       {0x0104, L"Lock"},           {0x01FC, L"Overpressure"}, {0x00C0, L"None"},
        {0x0100, L"None"},           {0x0000, L"None"},
    };
    for (const Case& c : cases) EXPECT_STREQ(FCPCA_ErrorText(c.error), c.text) << std::hex << c.error;
}

}  // namespace
