// The CPC systems on the simulated Modbus bus: which units answer at which
// addresses, the drives' command registers (functions 06 and 16), the
// transmitter's and controller's registers, the FCPC-A's run rule, and the
// exceptions and faults a master must handle.
#include "sim/fluidics/cpc.h"

#include <gtest/gtest.h>

#include "sim/selftest/net_talk.h"
#include "sim/selftest/port_talk.h"

namespace vsim::fluidics {
namespace {

using test::Bytes;
using test::Hex;

class CpcBus : public ::testing::Test {
protected:
    CpcBus() : started(bus.Start()), port(bus) {}
    void SetUp() override {
        ASSERT_TRUE(started);
        ASSERT_TRUE(port.ok());
    }
    // The reply to one request (all of it, none waited for).
    std::string Ask(const std::string& request) {
        const size_t before = bus.RequestCount();
        port.Write(request);
        EXPECT_TRUE(bus.WaitForRequests(before + 1));
        return port.Drain();
    }
    uint16_t Read(int address, int reg) {
        const std::string r = Ask(ModbusSim::Request(address, 3, reg, 1));
        EXPECT_EQ(r.size(), 7u) << Hex(r);
        return r.size() == 7 ? uint16_t(uint8_t(r[3]) << 8 | uint8_t(r[4])) : 0;
    }
    ModbusSim bus;
    bool started;
    test::PortTalk port;
};

TEST_F(CpcBus, EachModelAnswersAtItsAddresses) {
    AddCpcSystem(bus, CpcModel::ICpc, true, true);
    EXPECT_EQ(Read(2, 0x0005), 60);
    EXPECT_EQ(Read(3, 0x0005), 250);
    EXPECT_EQ(Read(4, 32), 0x00BC);
    EXPECT_EQ(Read(4, 22), 7);
    EXPECT_EQ(Read(5, 4001), 350);
    EXPECT_EQ(Ask(ModbusSim::Request(1, 3, 5, 1)), "");  // no rCPC drive here
    EXPECT_EQ(Ask(ModbusSim::Request(6, 3, 5, 1)), "");
    // Three registers in one read, big-endian, with the CRC low byte first.
    EXPECT_EQ(Hex(Ask(ModbusSim::Request(4, 3, 32, 3))), Hex(ModbusSim::WithCrc(Bytes("04 03 06 00 BC 00 00 00 00"))));
}

TEST_F(CpcBus, DrivesRunAtTheirCommandedFrequency) {
    AddCpcSystem(bus, CpcModel::RCpc, false, true);
    EXPECT_EQ(Hex(Ask(ModbusSim::WriteMany(1, 0x0200, {3, 3}))),
              Hex(ModbusSim::WithCrc(Bytes("01 10 02 00 00 02"))));
    EXPECT_EQ(bus.Register(1, 0x0201), 3);
    EXPECT_EQ(Hex(Ask(ModbusSim::WriteOne(1, 0x2001, 2500))), Hex(ModbusSim::WriteOne(1, 0x2001, 2500)));
    EXPECT_EQ(Read(1, 0x2103), 0);
    Ask(ModbusSim::WriteOne(1, 0x2000, 18));
    EXPECT_EQ(Read(1, 0x2101), 3);
    EXPECT_EQ(Read(1, 0x2103), 2500);
    Ask(ModbusSim::WriteOne(1, 0x2002, 1));
    EXPECT_EQ(Read(1, 0x2100), 8);
    EXPECT_EQ(Read(1, 0x2101), 0);
    Ask(ModbusSim::WriteOne(1, 0x2002, 2));
    EXPECT_EQ(Read(1, 0x2100), 0);
    Ask(ModbusSim::WriteOne(5, 4084, 375));
    EXPECT_EQ(Read(5, 4008), 375);
}

TEST_F(CpcBus, ExceptionsAndFaults) {
    AddCpcSystem(bus, CpcModel::LabCpc, false, false);
    // Registers the unit lacks, too many at once, an unknown function.
    EXPECT_EQ(Hex(Ask(ModbusSim::Request(6, 3, 0x3000, 1))), Hex(ModbusSim::WithCrc(Bytes("06 83 02"))));
    EXPECT_EQ(Hex(Ask(ModbusSim::Request(6, 3, 0x2100, 126))), Hex(ModbusSim::WithCrc(Bytes("06 83 03"))));
    EXPECT_EQ(Hex(Ask(ModbusSim::Request(6, 4, 5, 1))), Hex(ModbusSim::WithCrc(Bytes("06 84 01"))));
    bus.SetFault(6, ModbusFault::Short().Times(1));
    EXPECT_EQ(Ask(ModbusSim::Request(6, 3, 0x2100, 4)).size(), 11u);
    bus.SetFault(6, ModbusFault::WrongAddress().Times(1));
    EXPECT_EQ(uint8_t(Ask(ModbusSim::WriteOne(6, 0x2000, 1))[0]), 7);
    bus.SetFault(6, ModbusFault::BadCrc().Times(1));
    const std::string spoilt = Ask(ModbusSim::WriteOne(6, 0x2000, 1));
    EXPECT_NE(spoilt, ModbusSim::WriteOne(6, 0x2000, 1));
    EXPECT_EQ(spoilt.size(), 8u);
    bus.SetFault(6, ModbusFault::Short().Times(1));
    EXPECT_EQ(Ask(ModbusSim::WriteOne(6, 0x2000, 1)).size(), 7u);
}

TEST_F(CpcBus, FcpcARotatesOnlyInRemoteWithoutErrors) {
    AddFcpcA(bus, 1);
    EXPECT_EQ(Read(1, 12), 3000);
    EXPECT_EQ(Read(1, 10), 4711);
    Ask(ModbusSim::WriteOne(1, 6, 1200));
    Ask(ModbusSim::WriteOne(1, 4, 1 + 4));
    EXPECT_EQ(Read(1, 15), 0x0600);
    bus.SetRegister(1, 15, 0x0001);  // local control and an error
    Ask(ModbusSim::WriteOne(1, 4, 1 + 8));
    EXPECT_EQ(Read(1, 15), 0x0001);
    EXPECT_EQ(Read(1, 4), 9);
}

}  // namespace
}  // namespace vsim::fluidics
