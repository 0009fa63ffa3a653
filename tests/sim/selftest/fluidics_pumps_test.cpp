// The simulated pumps and the register-protocol collector: the P6000's
// frames, checksums, addresses and pressure reports; the register commands
// and hex replies of the LINAR1000, the PP03 pumps and the SEPARFLOW; the
// "$" lines of the SEPAR pumps and the PCPP2C.
#include <string>

#include <gtest/gtest.h>

#include "sim/fluidics/pumps.h"
#include "sim/fluidics/register_units.h"
#include "sim/selftest/port_talk.h"

namespace vsim::fluidics {
namespace {

// Talks to each simulated unit through one fixture, whose template argument is the function that
// makes the model. Say sends the bytes as given, waits until the simulator has counted the command
// and returns all that came back, so an empty string means the unit stayed silent. Most tests run
// a table of exchanges whose order matters, because later replies read back what earlier commands
// set. Values placed with sim.Set then bring up faults and limits, and AdvanceClock moves the
// programs on.
template <DollarModel (*Make)()>
class LineUnit : public test::InstrumentTest {
protected:
    LineUnit() : InstrumentTest(Make()) {}
    // What the unit sends back to one command (all of it, none waited for).
    std::string Say(const std::string& bytes) {
        // Read before the write, so that the wait below is for this command and not for the one
        // after it.
        const size_t before = sim.CommandCount();
        port.Write(bytes);
        EXPECT_TRUE(sim.WaitForCommands(before + 1));
        return port.Drain();
    }
};

using P6000 = LineUnit<P6000Model>;
using Linar = LineUnit<Linar1000Model>;
// The template needs a function without arguments, so these wrappers fix the variant.
DollarModel Separ3() { return SeparPumpModel(0); }
DollarModel SeparT() { return SeparPumpModel(1); }
using Separ3Pump = LineUnit<Separ3>;
using SeparTPump = LineUnit<SeparT>;
using Pcpp2c = LineUnit<Pcpp2cModel>;
DollarModel Pp03() { return Pp03Model(); }
using Pp03Pump = LineUnit<Pp03>;
using Separflow = LineUnit<SeparflowModel>;

// Both texts stand without their CR, which the loops add.
struct Exchange {
    const char* command;
    const char* reply;
};

TEST_F(P6000, FramesAsTheirBytesAndChecksumsSay) {
    // "!", two digits of address, three of command, six characters of data, then the sum of all
    // these bytes modulo 256 in three digits. Here the sum is 476, and 476 - 256 = 220.
    EXPECT_EQ(P6000Frame(5, 15, ""), "!05015      220\n");
    // The sum is 545, and 545 - 512 = 33, padded to three digits.
    EXPECT_EQ(P6000Frame(5, 10, P6000Number(1234)), "!05010  1234033\n");
    // An address that doesn't fit two digits is sent as 00.
    EXPECT_EQ(P6000Frame(123, 1, "").substr(0, 3), "!00");
}

TEST_F(P6000, AddressQueryCommandsAndStatus) {
    // The address is asked of address 0; everything else goes to it.
    EXPECT_EQ(Say(P6000Frame(0, 1, "")), P6000Frame(5, 1, P6000Number(5)));
    // A command that sets something is answered by a bare "#", a query by a whole frame.
    EXPECT_EQ(Say(P6000Frame(5, 10, P6000Number(1234))), "#");
    EXPECT_EQ(Say(P6000Frame(5, 15, "")), "#");
    // The reply is the 1234 set above plus 100000.
    EXPECT_EQ(Say(P6000Frame(5, 4, "")), P6000Frame(5, 4, P6000Number(101234)));
    EXPECT_EQ(Say(P6000Frame(5, 6, "")), P6000Frame(5, 6, "  V3.1"));
    EXPECT_EQ(Say(P6000Frame(5, 2, "")), P6000Frame(5, 2, P6000Number(12)));
    EXPECT_EQ(Say(P6000Frame(5, 13, P6000Number(850))), "#");
    EXPECT_EQ(sim.Get("high"), 850);
    EXPECT_EQ(Say(P6000Frame(5, 16, "")), "#");
    EXPECT_EQ(sim.Get("state"), 0);
    // Another address, a wrong checksum or a short frame: nothing.
    EXPECT_EQ(Say(P6000Frame(6, 15, "")), "");
    std::string bad = P6000Frame(5, 15, "");
    // Character 14 is the last digit of the checksum, so 220 becomes 221.
    bad[14] = '1';
    EXPECT_EQ(Say(bad), "");
    EXPECT_EQ(Say("!0501\n"), "");
    // The wrong checksum and the short frame count as bad; the frame for address 6 is merely
    // ignored.
    EXPECT_EQ(sim.Get("bad_frames"), 2);
    EXPECT_EQ(sim.Get("state"), 0);
}

TEST_F(P6000, PressureReportsAtTheSetPeriodAndFaults) {
    sim.Set("pressure", 1523);
    EXPECT_EQ(Say(P6000Frame(5, 18, P6000Number(2))), "#");  // every 100 ms
    sim.AdvanceClock(300);
    // Reports carry address 30 and command 90, not the address 5 that the pump answers with. 300
    // ms at one report every 100 ms make three.
    const std::string report = P6000Frame(30, 90, P6000Number(1523));
    EXPECT_EQ(port.Drain(), report + report + report);
    EXPECT_EQ(Say(P6000Frame(5, 18, P6000Number(0))), "#");
    sim.AdvanceClock(300);
    EXPECT_EQ(port.Drain(), "");

    sim.Set("reports_first", 1);
    // A report can come ahead of the "#", so a driver has to step over it to find its reply.
    EXPECT_EQ(Say(P6000Frame(5, 15, "")), report + "#");
    sim.Set("other_frame", 1);
    EXPECT_EQ(Say(P6000Frame(5, 15, "")), P6000Frame(5, 99, P6000Number(0)));
    sim.Set("bad_sum", 1);
    const std::string spoilt = Say(P6000Frame(5, 4, ""));
    ASSERT_EQ(spoilt.size(), 16u);
    EXPECT_NE(spoilt, P6000Frame(5, 4, P6000Number(101000)));
    // The 12 characters before the checksum are intact, so the difference lies after them.
    EXPECT_EQ(spoilt.substr(0, 12), P6000Frame(5, 4, P6000Number(101000)).substr(0, 12));
}

TEST_F(Linar, RegistersOrdersAndReadBacks) {
    struct Case {
        const char* command;
        const char* reply;
    };
    // P10 to P12 write a register and P60 to P62 read it back, each reply repeating the command
    // before its value: "P021" is P02 with the value 1. P50 gives the set flow only while the pump
    // runs and 0000 once it has stopped. P10 without a value is refused.
    const Case cases[] = {
        {"?", "LABIO LINAR-1000 V2.5"},
        {"P02", "P020"},
        {"P03", "OK"},
        {"P10157C", "OK"},  // 5.5 ml/min
        {"P60", "P60157C"},
        {"P11034B", "OK"},
        {"P61", "P61034B"},
        {"P120005", "OK"},
        {"P62", "P620005"},
        {"P01", "OK"},
        {"P02", "P021"},
        {"P50", "P50157C"},
        {"P51", "P510000"},
        {"P07", "OK"},
        {"P00", "OK"},
        {"P02", "P020"},
        {"P50", "P500000"},
        {"P99", "N"},
        {"P10", "N"},
    };
    for (const Case& c : cases) EXPECT_EQ(Say(std::string(c.command) + "\r"), std::string(c.reply) + "\r") << c.command;
    EXPECT_EQ(sim.Get("control"), 1);
    EXPECT_EQ(sim.Get("pulses"), 1);
    sim.Set("refuse", 1);
    EXPECT_EQ(Say("P01\r"), "N\r");
    // A refused start must leave the pump off.
    EXPECT_EQ(sim.Get("pump"), 0);
}

TEST_F(Linar, ThePumpTakesItsTimeAndPumpsVolume) {
    sim.Set("start_ms", 1000);
    sim.Set("flow_ul", 6000);  // 6 ml/min: 0.1 ml a second
    EXPECT_EQ(Say("P01\r"), "OK\r");
    EXPECT_EQ(Say("P02\r"), "P020\r");
    sim.AdvanceClock(1000);
    EXPECT_EQ(Say("P02\r"), "P021\r");
    sim.AdvanceClock(10000);
    // 10 s at 0.1 ml a second are 1.00 ml, or 100 hundredths, which is 0x64. The second spent
    // starting adds nothing; with it the reply would end in 6E.
    EXPECT_EQ(Say("P53\r"), "P530064\r");  // 1.00 ml
}

TEST_F(Separ3Pump, HeadsFlowsLimitAndPressure) {
    // Values are written with leading zeros and read back without them. "$STOPA" stops one head
    // and leaves B running until the plain "$STOP". The last three commands are refused here,
    // though the model with the piston gauge takes them.
    const Exchange talk[] = {
        {"$?IT", "$PSEPAR3-200-SW2.03"},
        {"$A003F", "$Y"}, {"$B003F", "$Y"}, {"$?FA", "$3F"},
        {"$C0019", "$Y"}, {"$?FC", "$19"},
        {"$P50", "$Y"},   {"$?P", "$50"},
        {"$RUNA", "$Y"},  {"$RUNB", "$Y"}, {"$?RA", "$ON"}, {"$?RC", "$OFF"},
        {"$STOPA", "$Y"}, {"$?RA", "$OFF"}, {"$?RB", "$ON"},
        {"$STOP", "$Y"},  {"$?RB", "$OFF"},
        {"$?PA", "$0"},   {"$?TA", "$N"}, {"$?PPA", "$N"}, {"$PD05", "$N"},
    };
    for (const Exchange& e : talk) EXPECT_EQ(Say(std::string(e.command) + "\r"), std::string(e.reply) + "\r") << e.command;
    sim.Set("over_range", 1);
    EXPECT_EQ(Say("$?PA\r"), "$H\r");
    sim.Set("refuse", 1);
    EXPECT_EQ(Say("$A0010\r"), "$N\r");
    // Still the flow from the table: the refused command changed nothing.
    EXPECT_EQ(sim.Get("flow_a"), 0x3F);
}

TEST_F(SeparTPump, PistonGaugeAndThermometer) {
    // 12 and 31 come back in hex, as C and 1F.
    sim.Set("piston_pressure", 12);
    sim.Set("temperature", 31);
    const Exchange talk[] = {
        {"$?IT", "$SEPAR-T-SW1.10"}, {"$A00C8", "$Y"}, {"$?FA", "$C8"}, {"$PD05", "$Y"}, {"$?PP", "$5"},
        {"$P32", "$Y"},              {"$?P", "$32"},   {"$?PPA", "$C"}, {"$?TA", "$1F"},
    };
    for (const Exchange& e : talk) EXPECT_EQ(Say(std::string(e.command) + "\r"), std::string(e.reply) + "\r") << e.command;
    sim.Set("piston_over", 1);
    EXPECT_EQ(Say("$?PPA\r"), "$H\r");
    EXPECT_EQ(SeparPumpModel(2).texts.front().second, "$SEPAR-T2-SW1.12");
}

TEST_F(Pcpp2c, PumpFlowLimitAndInlets) {
    const Exchange talk[] = {
        {"$?IT", "$PCPP2C-SW1.2-SN55"},
        {"$F01F4", "$Y"}, {"$?F", "$1F4"},
        {"$P96", "$Y"},   {"$?P", "$96"},
        {"$?PU", "$OFF"}, {"$RUN", "$Y"}, {"$?PU", "$ON"},
        {"$WASH", "$Y"},  {"$?V", "$W"},
        {"$SAMP", "$Y"},  {"$?V", "$S"},
        {"$G3C", "$Y"},   {"$?V", "$G3C"},
        {"$?PA", "$0"},   {"$STOP", "$Y"}, {"$BOGUS", "$N"},
    };
    for (const Exchange& e : talk) EXPECT_EQ(Say(std::string(e.command) + "\r"), std::string(e.reply) + "\r") << e.command;
    // The limit set by "$P96" is 0x96, or 150, so 151 is the first value above it.
    sim.Set("pressure", 151);
    EXPECT_EQ(Say("$?PA\r"), "$H\r");
    sim.Set("refuse", 1);
    EXPECT_EQ(Say("$RUN\r"), "$N\r");
    EXPECT_EQ(sim.Get("pump"), 0);
}

TEST_F(Pp03Pump, RegistersAndTheGradientProgram) {
    // A program row is P13, two hex digits of row number, two for each of two shares and four of
    // time in tenths of a minute. "P13032819007D" is row 3 with 28 and 19 at 0x7D, or 12.5 min.
    // Rows 0B and 11 are out of range.
    const Exchange talk[] = {
        {"?", "PUMP_P1"},   {"P1005DC", "OK"}, {"P20", "P2005DC"}, {"P11003C", "OK"}, {"P21", "P21003C"},
        {"P120003", "OK"},  {"P22", "P220003"}, {"P01", "OK"},      {"P30", "P3005DC"}, {"P02", "P0210"},
        {"P13000A0A0000", "OK"}, {"P13032819007D", "OK"}, {"P2303", "P2303281900" "7D"}, {"P130B00000000", "ER"},
        {"P2311", "ER"},    {"P05", "OK"},     {"P99", "ER"},
    };
    for (const Exchange& e : talk) EXPECT_EQ(Say(std::string(e.command) + "\r"), std::string(e.reply) + "\r") << e.command;
    EXPECT_EQ(sim.Get("locked"), 1);
    EXPECT_EQ(Say("P04\r"), "OK\r");
    EXPECT_EQ(Say("P33\r"), "P33000A0A\r");
    sim.AdvanceClock(750000);  // 12.5 min
    // 12.5 min after the start the program has reached the values of row 3.
    EXPECT_EQ(Say("P33\r"), "P33032819\r");
    EXPECT_EQ(Say("P34\r"), "P34007D\r");
    // 6 s are one more tenth of a minute, enough to take the program past its last row.
    sim.AdvanceClock(6000);
    EXPECT_EQ(Say("P02\r"), "P0212\r");  // the program is done
    sim.Set("composition_a", 0x50);
    sim.Set("composition_b", 0x3C);
    EXPECT_EQ(Say("P33\r"), "P3303503C\r");
    EXPECT_EQ(Pp03Model("PP03_SA1").texts.front().second, "PP03_SA1");
}

TEST_F(Separflow, ValveTableVialsAndProgram) {
    // Table rows are written with F10 and read with F20, and the row number follows in two hex
    // digits. Row 00 is refused, and so is a read without a row. 0019 and 0032 are 25 and 50
    // tenths of a minute.
    const Exchange talk[] = {
        {"?", "FLOW_5"},      {"F10010019", "OK"}, {"F100A0708", "OK"}, {"F200A", "F200A0708"},
        {"F1000000A", "ER"}, {"F10020032", "OK"}, {"F20", "ER"},       {"F02", "F0200"},
        {"F07", "OK"},        {"F30", "F300001"},
    };
    for (const Exchange& e : talk) EXPECT_EQ(Say(std::string(e.command) + "\r"), std::string(e.reply) + "\r") << e.command;
    // Times 2.5 and 5.0 min, then a zero: two vials, then done.
    EXPECT_EQ(Say("F01\r"), "OK\r");
    EXPECT_EQ(Say("F02\r"), "F0201\r");
    sim.AdvanceClock(150000);
    EXPECT_EQ(Say("F30\r"), "F300002\r");
    // The times count from the start of the program, not from the vial before: the second change
    // comes at 5.0 min, another 2.5 min on.
    sim.AdvanceClock(150000);
    EXPECT_EQ(Say("F30\r"), "F300003\r");
    EXPECT_EQ(Say("F02\r"), "F0202\r");
    // 0x32 is 50 tenths, the 5.0 min that have run.
    EXPECT_EQ(Say("F31\r"), "F310032\r");
    sim.Set("status_high", 1);
    EXPECT_EQ(Say("F00\r"), "OK\r");
    // The high digit comes from status_high; the low one is back to 0 after F00.
    EXPECT_EQ(Say("F02\r"), "F0210\r");
}

}  // namespace
}  // namespace vsim::fluidics
