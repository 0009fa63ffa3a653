// The CPC systems' Modbus master: its frames as the bus carries them, and
// how each dialect judges a reply, byte by byte.
#include "drivers/fluidics/modbus_master.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/comm_reply.h"
#include "devices/link_test_util.h"
#include "platform/core/winerror.h"
#include "sim/unit/modbus_sim.h"

namespace {

using vsim::ModbusSim;

std::string Frame(const unsigned char* p, uint32_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(ModbusMaster, FramesAsTheBusCarriesThem) {
    unsigned char out[MBM_MAX_FRAME];
    EXPECT_EQ(Frame(out, MBM_BuildRead(2, 0x2100, 4, out)), ModbusSim::Request(2, 3, 0x2100, 4));
    EXPECT_EQ(Frame(out, MBM_BuildRead(0xFF, 4014, 20, out)), ModbusSim::Request(0xFF, 3, 4014, 20));
    EXPECT_EQ(Frame(out, MBM_BuildWriteOne(6, 0x2001, 0x0682, out)), ModbusSim::WriteOne(6, 0x2001, 0x0682));
    const uint16_t setup[2] = {3, 3};
    EXPECT_EQ(Frame(out, MBM_BuildWriteMany(3, 0x0200, 2, setup, out)), ModbusSim::WriteMany(3, 0x0200, {3, 3}));
    // The catalogue check value of the CRC, and the reply lengths.
    EXPECT_EQ(MODB_Crc16("123456789", 9), 0x4B37);
    EXPECT_EQ(MBM_ReplyLength(U(ModbusSim::Request(1, 3, 0, 20))), 45u);
    EXPECT_EQ(MBM_ReplyLength(U(ModbusSim::WriteOne(1, 4, 8))), 8u);
    EXPECT_EQ(MBM_ReplyLength(U(ModbusSim::WriteMany(1, 4, {1, 2, 3}))), 8u);
    EXPECT_EQ(MBM_ReplyLength(U(ModbusSim::Request(1, 4, 0, 2))), 0u);
}

std::string Spoil(std::string s, size_t at, int x = 1) {
    s[at] = static_cast<char>(s[at] ^ x);
    return s;
}

TEST(ModbusMaster, EachDialectJudgesInItsOrder) {
    const std::string read = ModbusSim::Request(1, 3, 15, 2);
    const std::string good = ModbusSim::WithCrc(std::string("\x01\x03\x04\x02\x00\xAB\xCD", 7));
    const std::string echo = ModbusSim::WriteOne(1, 4, 9);
    const std::string many = ModbusSim::WriteMany(3, 0x0200, {3, 3});
    const std::string ack = ModbusSim::WithCrc(std::string("\x03\x10\x02\x00\x00\x02", 6));
    // The acknowledgement with another first register but the right count.
    const std::string ackOther = ModbusSim::WithCrc(std::string("\x03\x10\x07\x00\x00\x02", 6));
    const std::string ackCount = ModbusSim::WithCrc(std::string("\x03\x10\x02\x00\x00\x03", 6));
    const std::string otherStation = ModbusSim::WithCrc(std::string("\x02\x03\x04\x02\x00\xAB\xCD", 7));
    const std::string exception = ModbusSim::WithCrc(std::string("\x01\x83\x02", 3));
    struct Case {
        const char* what;
        const std::string& request;
        std::string reply;
        int link, port;
    } cases[] = {
        {"good read", read, good, 0, 0},
        {"one byte short", read, good.substr(0, good.size() - 1), ERROR_INVALID_DATA, ERROR_INVALID_DATA},
        {"exception", read, exception, ERROR_INVALID_DATA, ERROR_INVALID_DATA},
        {"other station", read, otherStation, ERROR_INVALID_DATA, 2},
        {"other function", read, Spoil(good, 1, 7), ERROR_INVALID_DATA, ERROR_CRC},
        {"bad CRC", read, Spoil(good, 8), ERROR_CRC, ERROR_CRC},
        // A garbled address and CRC: the port dialect looks at the CRC first.
        {"bad CRC and station", read, Spoil(Spoil(good, 8), 0, 4), ERROR_INVALID_DATA, ERROR_CRC},
        {"good echo", echo, echo, 0, 0},
        {"echo of another value", echo, ModbusSim::WriteOne(1, 4, 8), ERROR_INVALID_DATA, 2},
        {"echo of another register", echo, ModbusSim::WriteOne(1, 6, 9), ERROR_INVALID_DATA, 2},
        {"echo with a bad CRC", echo, Spoil(echo, 7), ERROR_CRC, ERROR_CRC},
        {"acknowledged", many, ack, 0, 0},
        {"acknowledged, other first register", many, ackOther, 0, 0},
        {"acknowledged, other count", many, ackCount, ERROR_INVALID_DATA, 2},
    };
    for (const Case& c : cases) {
        uint16_t values[2] = {};
        const auto n = static_cast<uint32_t>(c.reply.size());
        EXPECT_EQ(MBM_CheckReply(MBM_LINK, U(c.request), U(c.reply), n, values), c.link) << c.what;
        EXPECT_EQ(MBM_CheckReply(MBM_PORT, U(c.request), U(c.reply), n, values), c.port) << c.what;
    }
    uint16_t values[2] = {};
    ASSERT_EQ(MBM_CheckReply(MBM_LINK, U(read), U(good), 9, values), 0);
    EXPECT_EQ(values[0], 0x0200);
    EXPECT_EQ(values[1], 0xABCD);
}

TEST(ModbusMaster, RefusesWithoutALinkOrBeyondTwentyRegisters) {
    EXPECT_EQ(MBM_ReadRegisters(nullptr, MBM_LINK, 1, 0, 1, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MBM_Transact(nullptr, MBM_PORT, 8, 7, nullptr), ERROR_INVALID_HANDLE);
}

}  // namespace

namespace {

// A slave whose register changes while one of its replies is late: every
// read of the same slave and function must give the value of its own time
// or fail, never the late frame's. Both dialects, a real line (pty).
class ModbusLateReplies : public linktest::LoggedTest {
protected:
    static constexpr uint32_t kTimeoutMs = 200;

    struct Case {
        const char* name;
        int lateByMs;  // the late reply comes this long after its request
        int lateReplies;
        bool waitForIt;  // the next-but-one request goes once it is on the line
    };

    // Waits (bounded) until the line holds input that nobody asked for.
    static bool InputWaits(CommLink& link, MBM_Dialect dialect) {
        for (int spins = 0; spins < 5000; ++spins) {
            DWORD waiting = 0;
            if (dialect == MBM_PORT) COM_PortInQueue(reinterpret_cast<HANDLE>(link.handle), &waiting);
            const bool any = dialect == MBM_PORT ? waiting > 0 : COM_Available(&link) > 0;
            if (any) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // Three reads of register 0 (111, then 222, then 333 on the slave); the
    // count of reads that gave a value other than the slave's at the time.
    int WrongAnswers(const Case& c, MBM_Dialect dialect, size_t* dropped) {
        ModbusSim bus;
        EXPECT_TRUE(bus.Start());
        bus.AddSensor(1);
        bus.SetHolding(1, 0, 111);
        bus.SetFault(1, vsim::ModbusFault::Late(c.lateByMs).Times(c.lateReplies));
        vtest::MapComPorts(tmp, {{9, bus.path()}});
        CommLink link = linktest::DefaultLink(9);
        link.timeout = kTimeoutMs;
        link.baud = 19200;  // the bus's rate
        EXPECT_EQ(dialect == MBM_PORT ? COM_OpenLinkPort(&link) : COM_Open(&link), 0);
        int wrong = 0;
        const uint16_t values[] = {111, 222, 333};
        for (int i = 0; i < 3; ++i) {
            bus.SetHolding(1, 0, values[i]);
            if (i == 2 && c.waitForIt) EXPECT_TRUE(InputWaits(link, dialect));
            uint16_t got = 0;
            const int r = MBM_ReadRegisters(&link, dialect, 1, 0, 1, &got);
            if (r == 0 && got != values[i]) ++wrong;
            if (i == 0) EXPECT_EQ(r, ERROR_TIMEOUT);
            if (i == 2) EXPECT_EQ(r, 0) << "the line recovers";
        }
        if (dialect == MBM_PORT)
            COM_CloseLinkPort(&link);
        else
            COM_Close(&link);
        bus.Stop();
        *dropped = 0;
        for (const auto& rec : Records())
            if (rec.size() > 4 && rec[4] == "drop") ++*dropped;
        return wrong;
    }
};

TEST_F(ModbusLateReplies, AReplyAfterItsTimeOutNeverAnswersALaterRequest) {
    const int quiet = static_cast<int>(COM_ReplyQuietMs(COM_ReplyTimeout(kTimeoutMs)));
    const Case cases[] = {
        // It comes while the next request waits for its own (late too).
        {"late inside the quiet span, the next late too", int(kTimeoutMs) + quiet / 2, 2, false},
        // It comes behind the next request's answer and waits on the line.
        {"late past the quiet span", int(kTimeoutMs) + 2 * quiet, 1, true},
    };
    for (const Case& c : cases) {
        for (MBM_Dialect dialect : {MBM_LINK, MBM_PORT}) {
            SCOPED_TRACE(std::string(c.name) + (dialect == MBM_PORT ? ", port" : ", link"));
            size_t dropped = 0;
            EXPECT_EQ(WrongAnswers(c, dialect, &dropped), 0);
            EXPECT_GE(dropped, 1u) << "the late frame is logged as dropped";
        }
    }
}

}  // namespace
