// The simulated CHF122SC and FC20 fraction collectors: their words, states
// and tube moves.
#include <string>

#include <gtest/gtest.h>

#include "sim/fluidics/collectors.h"
#include "sim/selftest/port_talk.h"

namespace vsim::fluidics {
namespace {

// Runs the collector models through their commands, with time moved by hand so that a tube move
// can be caught halfway. Start must come first in a test, since it creates the simulator and the
// port that the other helpers use. Say serves the models that take whole lines ended by CR, while
// Gsioc adds helpers for the model that answers byte by byte. The tests read replies and then look
// at the simulator's own values to see what a command really did.
class PlainCollector : public ::testing::Test {
protected:
    void Start(DollarModel model) {
        sim = std::make_unique<DollarSim>(std::move(model));
        sim->UseManualClock(0);
        // A failed ASSERT leaves only Start, not the test that called it.
        ASSERT_TRUE(sim->Start());
        port = std::make_unique<test::PortTalk>(*sim);
        ASSERT_TRUE(port->ok());
    }
    std::string Say(const std::string& cmd) {
        // The count is taken before writing; taken afterwards it might already include this
        // command, and the wait would be for one too many.
        const size_t before = sim->CommandCount();
        port->Write(cmd + "\r");
        EXPECT_TRUE(sim->WaitForCommands(before + 1));
        return port->Drain();
    }
    std::unique_ptr<DollarSim> sim;
    // Declared after sim, so it is destroyed first, while the simulator it talks to still exists.
    std::unique_ptr<test::PortTalk> port;
};

TEST_F(PlainCollector, Chf122scStatesAndTubes) {
    Start(Chf122scModel());
    sim->Set("state", 6);
    sim->Set("move_ms", 500);
    EXPECT_EQ(Say("STATE?"), "MENU\r");
    // START is refused in the menu; CMSIGN and the five settings below bring the unit to READY
    // first.
    EXPECT_EQ(Say("START"), "ER\r");
    EXPECT_EQ(Say("CMSIGN"), "OK\r");
    for (const char* c : {"CPC1", "CPS0010", "CPN000", "CPA0000", "CPM0"}) EXPECT_EQ(Say(c), "OK\r");
    EXPECT_EQ(Say("STATE?"), "READY\r");
    EXPECT_EQ(Say("START"), "OK\r");
    EXPECT_EQ(Say("STATE?"), "NEXT\r");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("STATE?"), "RUN\r");
    EXPECT_EQ(Say("PAUSE"), "OK\r");
    EXPECT_EQ(Say("STATE?"), "PAUSE\r");
    EXPECT_EQ(Say("ADVANCE"), "OK\r");
    sim->AdvanceClock(500);
    // A tube change during a pause ends in PAUSE again, not in RUN.
    EXPECT_EQ(Say("STATE?"), "PAUSE\r");
    EXPECT_EQ(sim->Get("tube"), 2);
    EXPECT_EQ(Say("CSE1"), "OK\r");
    EXPECT_EQ(Say("END"), "OK\r");
    sim->AdvanceClock(500);
    EXPECT_EQ(Say("STATE?"), "READY\r");
    EXPECT_EQ(Say("FOO"), "ER\r");
    EXPECT_EQ(sim->Get("setups"), 5);
    EXPECT_EQ(sim->Get("sound_end"), 1);
}

TEST_F(PlainCollector, Fc20TubesInHex) {
    Start(Fc20Model());
    EXPECT_EQ(Say("$?IT"), "$FC20-SW1.4-2\r");
    EXPECT_EQ(Say("$?C"), "$C0\r");
    sim->Set("tube", 9);
    EXPECT_EQ(Say("$NEXT"), "$Y\r");
    // Tube 9 + 1 is 10, sent as the hex digit A.
    EXPECT_EQ(Say("$?C"), "$CA\r");
    sim->Set("move_ms", 300);
    EXPECT_EQ(Say("$BEGIN"), "$Y\r");
    EXPECT_EQ(Say("$?C"), "$R\r");
    sim->AdvanceClock(300);
    EXPECT_EQ(Say("$?C"), "$C0\r");
    sim->Set("tube", 80);
    // 80 is the last tube, so there is no next one.
    EXPECT_EQ(Say("$NEXT"), "$N\r");
    sim->Set("error", 1);
    EXPECT_EQ(Say("$?C"), "$N\r");
    EXPECT_EQ(Say("$XX"), "$N\r");
}

// The host's side of the FC203B's byte-by-byte line.
class Gsioc : public PlainCollector {
protected:
    std::string Byte(char b) {
        port->Write(std::string(1, b));
        return port->Read(1);
    }
    // Selects the unit, then fetches its reply one byte at a time, sending 0x06 for each further
    // byte. The last one has its top bit set: "12" arrives as 0x31 and 0xB2, and masking with 0x7F
    // gives back the "2". An empty read ends the loop too, so a silent unit yields a short text.
    std::string Immediate(unsigned address, char letter) {
        EXPECT_EQ(Byte(char(0x80 | address)), std::string(1, char(0x80 | address)));
        std::string text;
        std::string b = Byte(letter);
        while (b.size() == 1 && !(static_cast<unsigned char>(b[0]) & 0x80)) {
            text += b;
            b = Byte('\x06');
        }
        if (b.size() == 1) text += char(b[0] & 0x7F);
        return text;
    }
    // The echo of each byte of a buffered command after its LF.
    std::string Buffered(unsigned address, const std::string& command) {
        EXPECT_EQ(Byte(char(0x80 | address)), std::string(1, char(0x80 | address)));
        std::string lf = Byte('\n');
        // A busy unit answers the LF with another byte; that is returned and the command is not
        // sent.
        if (lf != "\n") return lf;
        std::string echo;
        for (char ch : command) echo += Byte(ch);
        return echo;
    }
};

TEST_F(Gsioc, SelectionImmediateRepliesAndBufferedCommands) {
    Start(Fc203bModel());
    sim->Set("move_ms", 1000);
    EXPECT_EQ(Immediate(6, '%'), "203Bv4.10");
    EXPECT_EQ(Buffered(6, "T012\r"), "T012\r");
    EXPECT_EQ(Immediate(6, 'Y'), "M");
    sim->AdvanceClock(1000);
    EXPECT_EQ(Immediate(6, 'Y'), "R");
    EXPECT_EQ(Immediate(6, 'X'), "R");
    EXPECT_EQ(Immediate(6, 'T'), "12");
    EXPECT_EQ(Buffered(6, "V0\r"), "V0\r");
    EXPECT_EQ(sim->Get("valve"), 1);
    EXPECT_EQ(Buffered(6, "L0\r"), "L0\r");
    EXPECT_EQ(sim->Get("remote"), 1);
    // This command has no CR, yet the beep is counted as soon as its last digit is in.
    EXPECT_EQ(Buffered(6, "G008"), "G008");
    EXPECT_EQ(sim->Get("beeps"), 1);
    EXPECT_EQ(Buffered(6, "KE\r"), "KE\r");
    sim->AdvanceClock(1000);
    EXPECT_EQ(Immediate(6, 'T'), "0");
    // Another unit's address: no echo, and the unit stays deaf to what follows.
    port->Write("\x85");
    port->Write("%");
    EXPECT_EQ(port->Drain(), "");
    // Busy: 0xA3 to the first LFs of a buffered command.
    sim->Set("busy_lfs", 2);
    EXPECT_EQ(Byte(char(0x86)), "\x86");
    EXPECT_EQ(Byte('\n'), "\xA3");
    EXPECT_EQ(Byte('\n'), "\xA3");
    // Two LFs were refused, so the third is echoed, without selecting the unit again.
    EXPECT_EQ(Byte('\n'), "\n");
    sim->Set("wrong_echo", 1);
    EXPECT_EQ(Byte(char(0x86)), "\x87");
}

TEST_F(Gsioc, Fc204SwapsRemoteAndLocal) {
    Start(Fc203bModel(true));
    // The flag passed to the model changes its identification and makes L1 switch to remote, where
    // L0 did so above.
    EXPECT_EQ(Immediate(6, '%'), "204v2.06");
    EXPECT_EQ(Buffered(6, "L1\r"), "L1\r");
    EXPECT_EQ(sim->Get("remote"), 1);
}

}  // namespace
}  // namespace vsim::fluidics
