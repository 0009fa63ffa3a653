// The simulated PELO pumps against their protocol: the ten models' identity
// and capabilities, flow encodings, the status word with its inputs, the
// pressure limit, dosing, and the pump behind its Ethernet module (a free
// loopback port, and the module's own port 10001 in a network of its own).
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/hash/hash_models.h"
#include "sim/own_network.h"
#include "sim/selftest/net_talk.h"
#include "sim/selftest/hash_talk.h"
#include "sim/unit/serial_server_sim.h"

namespace vsim {
namespace {

using test::Exchange;
using test::PortTalk;

class PeloTest : public test::HashLineTest {
protected:
    // The model is a parameter so that derived fixtures can run the same helpers on another pump.
    explicit PeloTest(const char* model = "PELO-S100") : HashLineTest(model) {}
};

struct ModelCase {
    // The name the simulator knows, with a dash; id is what "#IDr" reports, without one.
    const char* model;
    const char* id;
    // Flows are text because they are pasted into commands and replies, where the leading zero of
    // "050" has to survive.
    const char* flowMax;     // "#FSw" at the model's maximum
    // One step above the maximum, which has to be refused.
    const char* flowBeyond;
    bool sensor;
    bool volume;
};

class PeloModelTest : public PeloTest, public ::testing::WithParamInterface<ModelCase> {
protected:
    // GetParam is static, so it can be called here although the parameter base is not constructed
    // yet.
    PeloModelTest() : PeloTest(GetParam().model) {}
};

TEST_P(PeloModelTest, IdentityFlowRangeAndCapabilities) {
    const ModelCase& k = GetParam();
    Script({{"#IDr", std::string("IDr") + k.id + "-FW2.10-SN1234"},
            {std::string("#FSw") + k.flowMax, std::string("FSw") + k.flowMax},
            {std::string("#FSr"), std::string("FSr") + k.flowMax},
            {std::string("#FSw") + k.flowBeyond, "FSwERR"},
            {"#PAr", k.sensor ? "PAr000" : "???"},
            {"#USr", k.sensor ? "USr0" : "???"},
            {"#CAr", k.volume ? "CAr000" : "???"},
            {"#CSw999", k.volume ? "CSw999" : "???"},
            {"#SCr", "SCr0000"},
            {"#DNr", "???"}});
    EXPECT_EQ(HashModelTcpPort(k.model), 10001);
}

// The three models without a letter before their digits have both sensor and volume, the S models
// have the sensor alone, and the B models have neither.
INSTANTIATE_TEST_SUITE_P(Models, PeloModelTest,
                         ::testing::Values(ModelCase{"PELO-250", "PELO250", "250", "251", true, true},
                                           ModelCase{"PELO-300", "PELO300", "300", "301", true, true},
                                           ModelCase{"PELO-S050", "PELOS050", "050", "051", true, false},
                                           ModelCase{"PELO-S100", "PELOS100", "100", "101", true, false},
                                           ModelCase{"PELO-S300", "PELOS300", "300", "301", true, false},
                                           ModelCase{"PELO-400", "PELO400", "400", "401", true, true},
                                           ModelCase{"PELO-S010", "PELOS010", "100", "101", true, false},
                                           ModelCase{"PELO-S200", "PELOS200", "200", "201", true, false},
                                           ModelCase{"PELO-B100", "PELOB100", "100", "101", false, false},
                                           ModelCase{"PELO-B300", "PELOB300", "300", "301", false, false}),
                         [](const auto& info) {
                             // googletest allows no dash in a parameter name, so PELO-S100 becomes
                             // PELOS100.
                             std::string name = info.param.model;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

TEST_F(PeloTest, FineFlowAndFinePressureAnswerOnlyWhenTheFirmwareHasThem) {
    // Fine flow counts tenths of the coarse step: 0255 is 25.5, which the coarse read rounds to
    // 026. The limit is the same in both, so 1001, or 100.1, is refused on this model.
    Script({{"#FFw0255", "FFw0255"}, {"#FFr", "FFr0255"}, {"#FSr", "FSr026"}, {"#FFw1001", "FFwERR"},
            {"#PXr", "???"}, {"#PSw150", "PSw150"}, {"#PSw151", "PSwERR"}, {"#PSr", "PSr150"}});
    sim.Set("fine_flow", 0);
    sim.Set("fine_pressure", 1);
    Script({{"#FFr", "???"}, {"#FBr", "???"}, {"#PXr", "PXr0000"}});
    // Replaces just the model part of the identity; firmware and serial number stay.
    sim.SetText("id_text", "PELOX999");
    Script({{"#IDr", "IDrPELOX999-FW2.10-SN1234"}});
}

TEST_F(PeloTest, StatusWordRunPurgeErrorsAndInputs) {
    // A run-up of 300 ms makes the starting state visible: the status word begins with 7 and the
    // actual flow is 000 until the time is over, then it begins with 2 and the flow is 025.
    sim.Set("start_ms", 300);
    Script({{"#STw0", "STw0"}, {"#STw2", "STw2"}, {"#SCr", "SCr7000"}, {"#FAr", "FAr000"}});
    sim.AdvanceClock(300);
    // The second digit of the status word follows MSw. STw3 is refused from the running state and
    // accepted after STw0 and STw1; once in it, STw1 is refused as well.
    Script({{"#SCr", "SCr2000"}, {"#FAr", "FAr025"}, {"#FBr", "FBr0250"}, {"#MSw1", "MSw1"}, {"#SCr", "SCr2100"},
            {"#MSw2", "MSwERR"}, {"#MSw0", "MSw0"}, {"#STw3", "STwERR"}, {"#STw0", "STw0"}, {"#STw1", "STw1"},
            {"#STw3", "STw3"}, {"#STw1", "STwERR"}, {"#STwA", "STwERR"}});
    sim.AdvanceClock(300);
    Script({{"#SCr", "SCr3000"}, {"#FAr", "FAr100"}});
    // The first digit becomes 4 and the third shows the error, 8. Running is refused until STw0
    // clears it. The inputs sit two bits up in the last digit, so input 1 reads as 4.
    sim.Set("error", 8);
    sim.Set("inputs", 1);
    Script({{"#SCr", "SCr4084"}, {"#STw2", "STwERR"}, {"#STw0", "STw0"}, {"#SCr", "SCr0004"}, {"#TGw2", "TGw2"}});
    sim.Set("inputs", 2);
    // Input 2 gives 8 and this flag adds 1, so the last digit is 9.
    sim.Set("flag_bits", 1);
    Script({{"#SCr", "SCr0009"}});
    EXPECT_EQ(sim.Int("beeps"), 1);
    // Refused writes count too: two STw commands in the first script, six in the second and two in
    // the third.
    EXPECT_EQ(sim.Int("status_writes"), 10);
}

TEST_F(PeloTest, ThePressureLimitStopsThePumpWithErrorTwo) {
    // 25 ml/min against 0.075 MPa per ml/min: 1.875 MPa.
    sim.Set("pressure_offset", 0.1);
    Script({{"#STw2", "STw2"}});
    sim.AdvanceClock(10);
    // 1.875 plus the offset of 0.1 is 1.975 MPa, read as 020 in tenths. The limit of 018 is then
    // below the present pressure, and the next tick trips it.
    Script({{"#PAr", "PAr020"}, {"#PSw018", "PSw018"}});
    sim.AdvanceClock(10);
    // State 4 with error 2 in the third digit. With the flow at 0 the offset alone is left, 0.1
    // MPa, read as 001.
    Script({{"#SCr", "SCr4020"}, {"#FAr", "FAr000"}, {"#PAr", "PAr001"}});
}

TEST_F(PeloTest, CountersGrowWithTheClockAndTheMotor) {
    Script({{"#FCr", "FCr1000"}, {"#HDr", "HDr360000"}, {"#HMr", "HMr0"}, {"#HNr", "HNr0"}, {"#STw2", "STw2"}});
    // HDr and HMr both gain 60, so they count seconds; HNr counts revolutions.
    sim.AdvanceClock(60000);
    // A minute at 25 ml/min: 25 ml, 50 revolutions of 0.5 ml.
    Script({{"#HDr", "HDr360060"}, {"#HMr", "HMr60"}, {"#HNr", "HNr50"}});
}

class PeloDosingTest : public PeloTest {
protected:
    PeloDosingTest() : PeloTest("PELO-250") {}
};

TEST_F(PeloDosingTest, ARunStopsOnceTheVolumeIsDelivered) {
    sim.Set("resistance", 0.02);
    Script({{"#FSw250", "FSw250"}, {"#CSw050", "CSw050"}, {"#CSr", "CSr050"}, {"#CSw", "CSwERR"},
            {"#STw0", "STw0"}, {"#STw2", "STw2"}});
    // The first minute delivers 25 of the 50 set and the pump still runs. The second reaches 50
    // and the state falls to 0. A new STw2 starts the count again from 000.
    sim.AdvanceClock(60000);
    Script({{"#CAr", "CAr025"}, {"#SCr", "SCr2000"}, {"#PAr", "PAr500"}});
    sim.AdvanceClock(60000);
    Script({{"#CAr", "CAr050"}, {"#SCr", "SCr0000"}, {"#STw2", "STw2"}, {"#CAr", "CAr000"}});
}

TEST(PeloOverTcp, AnswersBehindItsModuleOnALoopbackPort) {
    HashSim pump("PELO-S010");
    ASSERT_TRUE(pump.Start());
    // No port is given, so a free one is taken and tcpPort() tells which.
    ASSERT_TRUE(pump.ServeTcp("127.0.0.1"));
    PortTalk talk(test::ConnectTcp("127.0.0.1", pump.tcpPort()), '\n', true);
    ASSERT_TRUE(talk.ok());
    test::RunScript(talk, {{"#IDr", "IDrPELOS010-FW2.10-SN1234"}, {"#FSw075", "FSw075"}, {"#FSr", "FSr075"}});
    pump.SetFault("#SCr", DollarFault::Silent().Times(1));
    // Taken before the command goes out, so that a reply sent despite the fault would show as
    // growth.
    const size_t sent = pump.Sent().size();
    talk.Write("#SCr\n");
    // Three commands from the script and this one. Once the unit is idle as well, an unchanged
    // count means no answer was made, not that it is late.
    ASSERT_TRUE(pump.WaitForCommands(4));
    ASSERT_TRUE(pump.WaitIdle());
    EXPECT_EQ(pump.Sent().size(), sent);  // nothing for the module to pass on
    EXPECT_EQ(pump.module()->Received(), "#IDr\n#FSw075\n#FSr\n#SCr\n");
    pump.module()->Reset();
    EXPECT_EQ(talk.Collect(3000), "");  // over as soon as the reset comes
    EXPECT_EQ(talk.ended(), ECONNRESET);
}

TEST(PeloOverTcp, ServesTheModulesOwnPortInANetworkOfItsOwn) {
    // The lambda reports by its return code, a different one for the start, the connection, the
    // write and the reply. In a network of its own the fixed port 10001 cannot clash with another
    // process.
    const int rc = RunInOwnNetwork([] {
        HashSim pump("PELO-B300");
        if (!pump.Start() || !pump.ServeTcp("127.0.0.1", 10001)) return 2;
        const int fd = test::ConnectTcp("127.0.0.1", 10001);
        if (fd < 0) return 3;
        const std::string ask = "#IDr\n";
        if (write(fd, ask.data(), ask.size()) != ssize_t(ask.size())) return 4;
        std::string got;
        char buf[256];
        // TCP may deliver the reply in pieces, so reading goes on to the LF. A 3 s wait without
        // data, an error or the end of the connection leaves got incomplete, which ends as code 5.
        while (got.find('\n') == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 3000) <= 0) break;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        close(fd);
        return got == "IDrPELOB300-FW2.10-SN1234\n" ? 0 : 5;
    });
    // A machine that cannot make the namespace says nothing about the pump, so the test is skipped
    // there.
    if (rc == kNoOwnNetwork) GTEST_SKIP() << "unavailable here: no network namespace can be made here";
    EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace vsim
