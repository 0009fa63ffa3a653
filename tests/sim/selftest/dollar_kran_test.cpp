// The simulated KRAN refractive-index detector against its protocol.
#include <gtest/gtest.h>

#include "sim/dollar/dollar_models.h"
#include "sim/selftest/port_talk.h"

namespace vsim {
namespace {

using test::RunScript;

class KranTest : public test::InstrumentTest {
protected:
    KranTest() : InstrumentTest("KRAN") {}
};

TEST_F(KranTest, IdentifiesAndRefusesSettingsUnderKeypadControl) {
    // Under keypad control $HON and $MI are refused, but $BEEP is accepted and $SOS takes control.
    // $SOKB gives it back.
    RunScript(port, {{"$?IT", "$KRAN-RI-SW2.4-SN3301"}, {"$?CTRL", "$KEYB"}, {"$HON", "$N"}, {"$MI", "$N"},
                     {"$BEEP", "$Y"}, {"$SOS", "$Y"}, {"$?CTRL", "$R232"}, {"$MI", "$Y"}, {"$SOKB", "$Y"},
                     {"$?CTRL", "$KEYB"}});
    // The refused $MI left no trace; the value comes from the one sent after $SOS.
    EXPECT_EQ(sim.Int("measure"), 1);
    EXPECT_EQ(sim.Int("beeps"), 1);
}

TEST_F(KranTest, HeatsTowardsTheSetTemperatureAndShowsItInTheStatusWord) {
    sim.Set("control", 1);
    // Temperatures are hundredths with a sign and four digits: +9550 is 95.50. Both +9551 and
    // +1999 are out of range, and +350 is a digit short. Switching the heater on turns the status
    // from 0 to 8.
    RunScript(port, {{"$ST+9550", "$Y"}, {"$?ST", "$9550"}, {"$ST+9551", "$N"}, {"$ST+1999", "$N"}, {"$ST+350", "$N"},
                     {"$ST+3500", "$Y"}, {"$?STA", "$0"}, {"$HON", "$Y"}, {"$?H", "$ON"}, {"$?STA", "$8"}});
    sim.AdvanceClock(5000);
    EXPECT_EQ(port.Ask("$?DT\r"), "$2700");
    sim.AdvanceClock(60000);
    // The temperature stops at the set 35.00 however much time is left over.
    EXPECT_EQ(port.Ask("$?DT\r"), "$3500");
    sim.Set("error", 0x0A);
    // An error adds 80 to the heater's 8 in the status word, and $?ERR gives its code as two hex
    // digits.
    RunScript(port, {{"$?STA", "$88"}, {"$?ERR", "$0A"}});
}

TEST_F(KranTest, SettingsReadBackInTheirOwnUnits) {
    sim.Set("control", 1);
    // The offset needs its sign, so $PO123 is refused while $PO-123 is taken; -501 is out of
    // range.
    RunScript(port, {
                        {"$PO-123", "$Y"}, {"$?AOFS", "$-123"}, {"$PO+000", "$Y"}, {"$PO-501", "$N"},
                        {"$PO123", "$N"},  {"$POL0", "$Y"},     {"$?POL", "$0"},   {"$POL2", "$N"},
                        {"$RFILT3", "$Y"}, {"$?RFI", "$3"},     {"$GAIN2", "$Y"},  {"$?GAIN", "$2"},
                        {"$TPUR120", "$Y"}, {"$TPUR009", "$N"}, {"$?TPUR", "$120"}, {"$BPOFF", "$Y"},
                        {"$?BP", "$OFF"},
                    });
}

TEST_F(KranTest, APurgeRunsItsTimeAndMakesTheAutozeroIgnored) {
    sim.Set("control", 1);
    sim.Set("purge_time", 10);
    // A running purge answers an autozero with $IGN, which differs from the $N of a refused
    // setting.
    RunScript(port, {{"$PURON", "$Y"}, {"$?PUR", "$ON"}, {"$?STA", "$2"}, {"$Z", "$IGN"}});
    sim.AdvanceClock(4500);
    // The purge counter gives whole seconds elapsed: 4500 ms reads as 4.
    EXPECT_EQ(port.Ask("$?DPUR\r"), "$4");
    sim.AdvanceClock(5500);
    // 4500 and 5500 ms make up the full 10 seconds, so the purge has just ended and its counter is
    // back at 0.
    RunScript(port, {{"$?PUR", "$OFF"}, {"$?DPUR", "$0"}});
    sim.Set("ri", 12.345);
    EXPECT_EQ(port.Ask("$?DI\r"), "$12345");
    sim.Set("autozero_ms", 200);
    // The lock works both ways: during an autozero the status is 4, and both the reading and a new
    // purge are ignored.
    RunScript(port, {{"$Z", "$Y"}, {"$?STA", "$4"}, {"$?DI", "$IGN"}, {"$PURON", "$IGN"}});
    sim.AdvanceClock(200);
    EXPECT_EQ(port.Ask("$?DI\r"), "$0");
}

}  // namespace
}  // namespace vsim
