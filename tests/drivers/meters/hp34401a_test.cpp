// The bench multimeter driver: identification replies, configure commands
// and the reading parsers on texts of the test's own, then against the
// simulated 34401A on a serial port whose DSR the test drives (the port's
// lines file), and the simulated LAN meter on a loopback TCP port.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/comm_port.h"
#include "devices/device_lifecycle.h"
#include "devices/signals.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_test_util.h"
#include "drivers/meters/hp34401a.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/numbers.h"
#include "platform/core/serial.h"
#include "platform/core/winerror.h"
#include "sim/hash/hash_models.h"
#include "sim/meters/hp34401a_model.h"
#include "testdrivers/probe_driver.h"

namespace {

enum { MODE = 0, RANGE = 1, STATE = 5, SIGNAL = 8, T_MODEL = 10, T_EVENT = 11, T_THREAD = 12, PARAM_COUNT };

// ---- Replies and streams on texts of the test's own -------------------------------------------

TEST(Hp34401aReplies, IdentificationFields) {
    struct Case {
        const char* reply;
        int family;
        const char* model;
        const char* firmware;
        const char* serial;
    };
    const Case cases[] = {
        {"HEWLETT-PACKARD,34401A,0,11-5-2", 0, "34401A", "11-5-2", "0"},
        {"Keysight Technologies,34465A,MY54505281,A.02.14-02.40-02.14-00.49-03-01", 1, "34465A",
         "A.02.14-02.40-02.14-00.49-03-01", "MY54505281"},
        {"Agilent Technologies,34410A,MY47000419,2.35-2.35-0.09-46-09\r,extra", 1, "34410A",
         "2.35-2.35-0.09-46-09", "MY47000419"},
        // Two fields: the model from the second character after the comma.
        {"HP, 34401A", 0, "34401A", "n/a", "n/a"},
        {"X,34411A", 1, "4411A", "n/a", "n/a"},
        // No comma, but a known model.
        {"34461A", 1, "34401A", "n/a", "n/a"},
        // Three fields: a serial, no firmware.
        {"A,34470A,S1", 1, "34470A", "n/a", "S1"},
        // Both families named: the 34401A wins.
        {"x,34465A,34401A,1", 0, "34465A", "1", "34401A"},
    };
    for (const Case& c : cases) {
        const Hp34401aIdentity id = HP34401A_ParseIdentity(c.reply);
        EXPECT_EQ(id.family, c.family) << c.reply;
        EXPECT_EQ(id.model, c.model) << c.reply;
        EXPECT_EQ(id.firmware, c.firmware) << c.reply;
        EXPECT_EQ(id.serial, c.serial) << c.reply;
    }
    EXPECT_EQ(HP34401A_ParseIdentity("FLUKE,8846A,1,2").family, -1);
    EXPECT_EQ(HP34401A_ParseIdentity("").family, -1);
    EXPECT_EQ(HP34401A_ParseIdentity(nullptr).family, -1);
}

TEST(Hp34401aReplies, SerialFromTheCalibrationString) {
    const std::pair<const char*, const char*> taken[] = {
        {"\"SN:3146A12345\"", "3146A12345"}, {"\"SN:\"", ""}, {"\"SN:77\" rest", "77"}};
    for (auto [cal, serial] : taken) {
        std::string s = "0";
        EXPECT_TRUE(HP34401A_SerialFromCal(cal, &s)) << cal;
        EXPECT_EQ(s, serial) << cal;
    }
    for (const char* cal : {"SN:1\"", "\"SN:123", "\"sn:1\"", "\"CAL 2019\"", "", "\""}) {
        std::string s = "0";
        EXPECT_FALSE(HP34401A_SerialFromCal(cal, &s)) << cal;
        EXPECT_EQ(s, "0") << cal;
    }
    EXPECT_FALSE(HP34401A_SerialFromCal(nullptr, nullptr));
}

TEST(Hp34401aReplies, ConfigureCommandsByModeAndRange) {
    EXPECT_EQ(HP34401A_ConfigureCommand(0, 0), "CONF:VOLT:DC AUTO,DEF");
    EXPECT_EQ(HP34401A_ConfigureCommand(1, 1), "CONF:VOLT:AC MIN,DEF");
    EXPECT_EQ(HP34401A_ConfigureCommand(2, 2), "CONF:CURR:DC MAX,DEF");
    EXPECT_EQ(HP34401A_ConfigureCommand(3, 0), "CONF:CURR:AC AUTO,DEF");
    EXPECT_EQ(HP34401A_ConfigureCommand(4, 1), "CONF:RES MIN,DEF");
    EXPECT_EQ(HP34401A_ConfigureCommand(5, 2), "CONF:FRES MAX,DEF");
    EXPECT_EQ(HP34401A_ConfigureCommand(6, 1), "CONF:CAP MIN,DEF");
    // Frequency, period and temperature send no range, "Min" included.
    for (uint32_t range : {0u, 1u, 2u}) {
        EXPECT_EQ(HP34401A_ConfigureCommand(7, range), "CONF:FREQ");
        EXPECT_EQ(HP34401A_ConfigureCommand(8, range), "CONF:PER");
        EXPECT_EQ(HP34401A_ConfigureCommand(9, range), "CONF:TEMP DEF");
    }
    EXPECT_EQ(HP34401A_ConfigureCommand(10, 1), "CONF:VOLT:DC MIN,DEF") << "an unknown mode is mode 0";
    EXPECT_EQ(HP34401A_ConfigureCommand(0, 7), "CONF:VOLT:DC AUTO,DEF");
}

// Cut from a buffer of exactly the text's bytes, so that a read past them shows.
std::pair<std::vector<double>, std::string> Cut(int lan, const std::string& text) {
    std::vector<char> buffer(text.begin(), text.end());
    std::vector<double> readings;
    const size_t kept = HP34401A_CutReadings(lan, buffer.data(), text.size(), readings);
    return {readings, std::string(buffer.data(), kept)};
}

TEST(Hp34401aReplies, SerialStreamTakesCommaEndedReadings) {
    auto [r, kept] = Cut(0, "+1.23456789E+00,-2.50000000E-03,+9.90000000E+37,+4.5");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_DOUBLE_EQ(r[0], 1.23456789);
    EXPECT_DOUBLE_EQ(r[1], -0.0025);
    EXPECT_DOUBLE_EQ(r[2], 9.9e37);
    EXPECT_EQ(kept, "+4.5");
    // The piece of a reading left in front by the purge is dropped.
    std::tie(r, kept) = Cut(0, "9E+00,+1.00000000E+01,");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_DOUBLE_EQ(r[0], 10.0);
    EXPECT_EQ(kept, "");
    std::tie(r, kept) = Cut(0, "no comma at all here");
    EXPECT_TRUE(r.empty());
    EXPECT_EQ(kept, "no comma at all here");
}

TEST(Hp34401aReplies, LanBlocksGiveTheirFirstReading) {
    struct Case {
        const char* text;
        std::vector<double> readings;
        const char* kept;
    };
    const Case cases[] = {
        {"#215+1.00000000E+00\n", {1.0}, ""},
        {"#231+1.00000000E+00,+2.00000000E+00\n", {1.0}, ""},
        {"#10\n", {}, "10\n"},  // the empty block carries no reading
        {"#10\n#215+2.50000000E+00\n", {2.5}, ""},
        {"#215+1.00000000E", {}, "#215+1.00000000E"},  // waits for the rest
        {"#215+1.00000000E+00\n#215+3.0", {1.0}, "#215+3.0"},
        {"x#a#215-2.50000000E-01\nyy", {-0.25}, "yy"},
        {"#14+2.5X#215+7.50000000E+00\n", {7.5}, ""},  // no LF where it belongs: that '#' is skipped
        {"#3", {}, "#3"},
        {"#", {}, "#"},
        {"#1-9xxxxxxxxx", {}, "1-9xxxxxxxxx"},
    };
    for (const Case& c : cases) {
        auto [r, kept] = Cut(1, c.text);
        EXPECT_EQ(r, c.readings) << c.text;
        EXPECT_EQ(kept, c.kept) << c.text;
    }
    // A block split across two reads is taken once its LF has come.
    std::vector<char> buffer(64);
    std::vector<double> readings;
    std::memcpy(buffer.data(), "#215+1.2345", 11);
    size_t held = HP34401A_CutReadings(1, buffer.data(), 11, readings);
    EXPECT_TRUE(readings.empty());
    std::memcpy(buffer.data() + held, "0000E+00\n", 9);
    held = HP34401A_CutReadings(1, buffer.data(), held + 9, readings);
    EXPECT_EQ(held, 0u);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_DOUBLE_EQ(readings[0], 1.2345);
}

// The length of a block is exactly its n digits: no sign, no blank, no digit
// of the data behind them; a block whose data is empty carries no reading.
TEST(Hp34401aReplies, LanBlockLengthIsExactlyItsDigits) {
    struct Case {
        std::string text;
        std::vector<double> readings;
        std::string kept;
    };
    const Case cases[] = {
        {"#5-3\nXYZ", {}, "5-3\nXYZ"},            // a negative length points before the data
        {"#3-1\nABCDEFG", {}, "3-1\nABCDEFG"},
        {"#2+4+1.0\n", {}, "2+4+1.0\n"},          // a sign is no length digit
        {"#2 4+1.0\n", {}, "2 4+1.0\n"},          // nor is a blank
        {"#2-3+1.0\n", {}, "2-3+1.0\n"},
        {"#150.250\n", {}, ""},                   // L = 5, not 50: the data's digits are data (taken whole)
        {"#200\n", {}, "200\n"},                  // zero length in two digits: empty too
        {"#0\n#215+2.50000000E+00\n", {2.5}, ""},             // no length digits at all
        {"#9-", {}, "9-"},                          // refused before the rest of its digits
        {"#912", {}, "#912"},                       // its digits still coming
        {std::string("#1\0" "5+1.0\n", 8), {}, std::string("1\0" "5+1.0\n", 7)},  // a NUL is no digit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        auto [r, kept] = Cut(1, c.text);
        EXPECT_EQ(r, c.readings);
        EXPECT_EQ(kept, c.kept);
    }
}

// A field that holds no number is no reading (the meter never sends one, so
// it is a garbled piece of the line), nor is a number past what a reading
// can hold or one cut by a NUL; a good reading is the number as read with
// '.', in the stream's fields and as a block's first reading alike.
TEST(Hp34401aReplies, GarbledFieldsGiveNoReading) {
    auto read = [](const char* text) { return static_cast<double>(UTL_ParseDoubleA(text, '.')); };
    struct Case {
        int lan;
        std::string text;
        std::vector<double> readings;
        std::string kept;
    };
    const Case cases[] = {
        // The stream: good readings between garbled ones.
        {0, "+1.23456789E+00,ABCDEFGHIJ,-2.50000000E-03,", {read("+1.23456789E+00"), read("-2.50000000E-03")}, ""},
        {0, "+.E+00000000,", {}, ""},                  // only the exponent has digits
        {0, "          +,", {}, ""},                   // blanks and a sign
        {0, "+1.0E+99999,-1.0E+99999,", {}, ""},       // past any reading
        {0, "INFINITYXXX,NAN00000000,", {}, ""},       // words, not numbers
        {0, std::string("+1.23\0" "456789E+00,", 17), {}, ""},
        {0, "+9.90000000E+37,", {read("+9.90000000E+37")}, ""},  // the overload is a reading
        {0, "\r\n+4.00000000E-01,", {read("+4.00000000E-01")}, ""},
        {0, "+1.00000000E-320,", {}, ""},             // three exponent digits: not a reading's form
        {0, "ABCDEFGHIJ,+1.0", {}, "+1.0"},
        // Garbled behind the first digits: a digit, the E or the exponent
        // lost, a letter among the digits.
        {0, "+1.23456789E-0,+1.23456789-03,+1.23456789E,+1.2345X789E-03,", {}, ""},
        {0, "+1.23456789E+00 ,-2.50000000E-03X,", {}, ""},
        // Blocks: each is taken whole, its first reading counts.
        {1, "#13abc\n", {}, ""},
        {1, "#15ABCDE\n#215+2.50000000E+00\n", {2.5}, ""},
        {1, "#14+.E0\n", {}, ""},
        {1, "#17+1E9999\n", {}, ""},
        {1, "#18-INF,1.0\n", {}, ""},
        {1, std::string("#16+1.2\0" "5\n", 10), {}, ""},
        {1, "#16      \n#215-2.50000000E-03\n", {read("-2.50000000E-03")}, ""},
        {1, "#215+1.23456789E+00\n", {read("+1.23456789E+00")}, ""},
        {1, "#231+9.90000000E+37,ABCDEFGHIJKLMNO\n", {read("+9.90000000E+37")}, ""},
        {1, "#214+1.23456789E-0\n#214+1.23456789-03\n#212+1.23456789E\n#215+1.2345X789E-03\n", {}, ""},
        {1, "#231+1.2345X789E-03,+9.90000000E+37\n", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        auto [r, kept] = Cut(c.lan, c.text);
        EXPECT_EQ(r, c.readings);
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(Hp34401aReplies, PortmapCallAndReplies) {
    uint8_t call[HP34401A_RPC_CALL_SIZE];
    HP34401A_BuildPortmapCall(call);
    const uint32_t words[15] = {0x5A5A5A5A, 0, 2, 100000, 2, 3, 0, 0, 0, 0, 0x0607AF, 1, 6, 4, 0};
    for (int i = 0; i < 15; ++i) EXPECT_EQ(LoadBE32(call + 4 * i), words[i]) << i;
    EXPECT_EQ(call[0], 0x5A);
    EXPECT_EQ(call[43], 0xAF);

    uint8_t reply[28] = {};
    const uint32_t good[7] = {0x5A5A5A5A, 1, 0, 0, 0, 0, 1024};
    for (int i = 0; i < 7; ++i) StoreBE32(reply + 4 * i, good[i]);
    EXPECT_EQ(HP34401A_PortmapReplyPort(reply, 28), 1024u);
    EXPECT_EQ(HP34401A_PortmapReplyPort(reply, 27), 0u);
    const std::pair<int, uint32_t> spoilt[] = {{0, 0x5A5A5A5B}, {1, 0}, {5, 1}, {6, 0}};
    for (auto [word, value] : spoilt) {
        uint8_t bad[28];
        std::memcpy(bad, reply, 28);
        StoreBE32(bad + 4 * word, value);
        EXPECT_EQ(HP34401A_PortmapReplyPort(bad, 28), 0u) << word;
    }
}

// ---- Against the simulated meters -------------------------------------------------------------

// The 34401A on a pty whose modem lines live in a file of the test's:
// word 0 the port's outputs (DTR), word 1 the inputs the meter drives (DSR).
class Hp34401aTest : public dollartest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        scale.emplace(0.01);
        lines = tmp.file("com3.lines");
        SetDsr(true);
        sim = std::make_unique<vsim::DollarSim>(vsim::meters::Hp34401aModel(0));
        ASSERT_TRUE(sim->Start());
        Create(HP34401A_Create, dollartest::kComPort, sim->path() + ",lines=" + lines, false);
        sim->Set("period_ms", 20);
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DriverTest::TearDown();
    }
    void SetDsr(bool on) {
        uint8_t words[16] = {};
        std::ifstream in(lines, std::ios::binary);
        if (in) in.read(reinterpret_cast<char*>(words), 16);
        StoreLE32(words + 4, on ? MS_DSR_ON : 0);
        std::fstream out(lines, std::ios::binary | std::ios::in | std::ios::out);
        if (!out) out.open(lines, std::ios::binary | std::ios::out);
        out.write(reinterpret_cast<const char*>(words), 16);
    }
    uint32_t Outputs() const {
        uint8_t words[16] = {};
        std::ifstream in(lines, std::ios::binary);
        in.read(reinterpret_cast<char*>(words), 16);
        return LoadLE32(words);
    }
    int Init() { return DEV_Init(dev, window.hwnd(), 0, nullptr); }
    int CountLog(const std::string& sent, const std::string& oper) {
        int n = 0;
        for (const auto& r : LogRecords())
            if (r.size() > 5 && r[4] == oper && r[5] == sent) ++n;
        return n;
    }

    std::optional<drvtest::TimeScale> scale;
    std::string lines;
    probe::StationWindow window;
};

TEST_F(Hp34401aTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 0);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_MULTIMETER));
    EXPECT_EQ(dev->selfTimed, 1u);
    EXPECT_EQ(dev->link.baud, 9600u);
    EXPECT_EQ(dev->link.stopBits, 2u);
    EXPECT_EQ(dev->link.handshake, 2u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.timeout, 2000u);
    EXPECT_EQ(dev->link.port, 5025);
    EXPECT_EQ(dev->link.kinds & (COMK_SERIAL | COMK_TCP), COMK_SERIAL | COMK_TCP);
    for (int empty : {2, 3, 4, 6, 7, 9}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_STREQ(Param(SIGNAL).unit, L"mV");
    EXPECT_EQ(Param(SIGNAL).flags, static_cast<uint32_t>(DPF_FIFO | DPF_SIGNAL | DPF_MAKEDECIMALS(4)));
    // The unit and decimals follow the mode.
    const std::tuple<uint32_t, const wchar_t*, const wchar_t*, uint32_t> units[] = {
        {3, L"current", L"mA", 4}, {5, L"resistance", L"\x2126", 3}, {6, L"capacitance", L"uF", 6},
        {8, L"period", L"s", 6},   {9, L"temperature", L"\x00B0" L"C", 3}, {42, L"voltage", L"mV", 4}};
    for (auto [mode, quantity, unit, decimals] : units) {
        EXPECT_EQ(Write(MODE, mode), 0);
        EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
        EXPECT_STREQ(Param(SIGNAL).quant, quantity) << mode;
        EXPECT_STREQ(Param(SIGNAL).unit, unit) << mode;
        EXPECT_EQ(DPF_GETDECIMALS(Param(SIGNAL).flags), decimals) << mode;
    }
    EXPECT_EQ(Write(RANGE, 2), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RANGE)), 2u);
    EXPECT_EQ(Write(SIGNAL, 1), 1);
    EXPECT_EQ(dev->ops.OpRead(dev, STATE), 1);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_TRUE(sim->Received().empty()) << "writes do not address the meter";
}

TEST_F(Hp34401aTest, IdentifiesWithTheSerialFromTheCalibrationString) {
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    wchar_t model[64], second[64], firmware[64], serial[64];
    sim->SetText("serial", "3146A99999");
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1)
        << ::testing::PrintToString(sim->Commands()) << ::testing::PrintToString(sim->Received());
    // The closing "*CLS" asks no reply: the identification is back before
    // the meter need have read it.
    ASSERT_TRUE(sim->WaitTaken());
    EXPECT_STREQ(model, L"34401A");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"11-5-2");
    EXPECT_STREQ(serial, L"3146A99999");
    EXPECT_EQ(dev->link.timeout, 2200u) << "a serial link waits 2.2 s for replies";
    EXPECT_EQ(DRV_PeekWord(&Param(T_MODEL)), 0u);
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"*IDN?", "CAL:STR?", "*CLS"}));
    EXPECT_EQ(sim->Received().substr(0, 1), "\x03") << "device clear first";
    EXPECT_EQ(sim->Int("device_clears"), 1);
    EXPECT_EQ(sim->Int("clears"), 1);

    // Any other calibration string leaves the meter's "0".
    sim->SetFault("CAL:STR?", vsim::DollarFault::Answer("\"CAL 2019\"").Times(1));
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, serial), 1);
    EXPECT_STREQ(serial, L"0");

    // An unknown meter, or none answering twice: nothing identified.
    sim->SetFault("*IDN?", vsim::DollarFault::Answer("FLUKE,8846A,1,2").Times(1));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    dollartest::Settle(*sim, dev);
    const size_t before = sim->Commands().size();
    sim->SetFault("*IDN?", vsim::DollarFault::Silent().Times(2));
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    const auto commands = sim->Commands();
    EXPECT_EQ(commands.size() - before, 2u) << "asked twice, then given up";
    dev->ops.OpClose(dev);
}

TEST_F(Hp34401aTest, CommandsWaitForDsrAndLogEachWait) {
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    SetDsr(false);
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_TRUE(Outputs() & PLT_LINE_DTR) << "DTR raised";
    // The only command sent (queries are not held back): "*CLS", after 21
    // looks at DSR over 2 s, and it still went.
    EXPECT_EQ(CountLog("DSR wait!", "i"), 21);
    ASSERT_TRUE(sim->WaitTaken());
    EXPECT_EQ(sim->Commands().back(), "*CLS");

    SetDsr(true);
    ASSERT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(CountLog("DSR wait!", "i"), 21) << "no wait with DSR on";
    dev->ops.OpClose(dev);
}

TEST_F(Hp34401aTest, InitConfiguresAndQueuesReadings) {
    dev->params[MODE].val.u = 0;
    dev->params[RANGE].val.u = 1;
    sim->Set("value", 0.5);
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(sim->WaitTaken()) << "the closing READ? asks no reply the init waits for";
    EXPECT_EQ(sim->Commands(),
              (std::vector<std::string>{"*IDN?", "CAL:STR?", "*CLS", "SYST:RWL", "SYST:BEEP", "*RST", "*CLS",
                                        "SYST:ERR?", "CONF:VOLT:DC MIN,DEF", "SYST:ERR?", "SAMP:COUN 5",
                                        "TRIG:SOUR IMM", "TRIG:DEL:AUTO ON", "TRIG:COUN INF", "READ?"}));
    EXPECT_EQ(sim->Int("device_clears"), 2) << "at the start and in the identification";
    EXPECT_EQ(sim->Int("clears"), 2);
    EXPECT_NE(Param(T_THREAD).val.u64, 0u);
    ASSERT_TRUE(WaitQueued(SIGNAL, 3));
    {
        DataQueueUse use(&dev->params[SIGNAL]);
        DataBlock block{};
        ASSERT_TRUE(DEV_PopDataBlock(use.queue(), &block));
        EXPECT_EQ(block.count, 1u);
        EXPECT_DOUBLE_EQ(block.values[0], 500.0) << "volts to millivolts";
        DEV_FreeDataBlock(&block);
        double value = 0, time = 0;
        DataQueue* fifo = nullptr;
        EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 0, &value, &time, &fifo), 0);
        EXPECT_DOUBLE_EQ(value, 500.0);
        EXPECT_GT(time, 0);
        EXPECT_EQ(fifo, use.queue());
    }
    EXPECT_EQ(dev->ops.OpRead(dev, SIGNAL), 0);

    // An overload repeats the last good value and shows "Out of range".
    sim->Set("overload", 1);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekWord(&Param(STATE)) == 1; }));
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(SIGNAL)), 500.0);
    sim->Set("overload", 0);
    sim->Set("value", 0.25);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekWord(&Param(STATE)) == 0 && DRV_PeekValue(&Param(SIGNAL)) == 250.0; }));

    const size_t before = sim->Commands().size();
    ASSERT_EQ(DEV_Deinit(dev, nullptr), 0);
    // The last commands want no reply: the meter may still be reading them.
    EXPECT_TRUE(WaitFor([&] { return sim->Commands().size() >= before + 3; }));
    const auto all = sim->Commands();
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"*CLS", "SYST:LOC", "SYST:LOC"}));
    EXPECT_EQ(sim->Int("remote"), 0);
    EXPECT_EQ(Param(T_THREAD).val.u64, 0u);
}

TEST_F(Hp34401aTest, ModesSevenToNineSendNoRange) {
    dev->params[MODE].val.u = 7;
    dev->params[RANGE].val.u = 1;
    ASSERT_EQ(Init(), 0);
    const auto commands = sim->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "CONF:FREQ"), commands.end());
    EXPECT_EQ(sim->Int("function"), 7);
}

TEST_F(Hp34401aTest, ConfigureErrorsEndTheInit) {
    // The meter's error after the configure command: 5.
    sim->SetFault("SYST:ERR?", vsim::DollarFault::Answer("-222,\"Data out of range\"").Skip(1).Times(1));
    EXPECT_EQ(Init(), 5);
    EXPECT_EQ(dev->initialised, 0u);
    dollartest::Settle(*sim, dev);
    DEV_Close(dev);
    // An answer without its error number: 2, no measuring.
    sim->SetFault("SYST:ERR?", vsim::DollarFault::Answer("\"No error\"").Skip(1).Times(1));
    EXPECT_EQ(Init(), 2);
    EXPECT_EQ(dev->initialised, 0u);
    dollartest::Settle(*sim, dev);
    DEV_Close(dev);
    // No reply to the second error query: the link's time-out.
    sim->SetFault("SYST:ERR?", vsim::DollarFault::Silent().Skip(1).Times(1));
    EXPECT_EQ(Init(), ERROR_TIMEOUT);
    dollartest::Settle(*sim, dev);
    DEV_Close(dev);
    // No meter: identification failed.
    sim->SetFault("*IDN?", vsim::DollarFault::Silent());
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
}

TEST_F(Hp34401aTest, DisabledSignalStillUpdatesButQueuesNothing) {
    // Disabled before the run, as the station sets it: the reader reads the
    // flag unlocked while it runs.
    dev->signals[0].disabled = 1;
    ASSERT_EQ(Init(), 0);
    sim->Set("value", 2.0);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekValue(&Param(SIGNAL)) == 2000.0; }));
    sim->Set("value", 3.0);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekValue(&Param(SIGNAL)) == 3000.0; }));
    EXPECT_EQ(Queued(SIGNAL), 0u);
}

TEST_F(Hp34401aTest, SilenceEndsTheReaderWithATimeOut) {
    ASSERT_EQ(Init(), 0);
    ASSERT_TRUE(WaitQueued(SIGNAL, 1));
    sim->Set("streaming", 0);
    ASSERT_TRUE(WaitFor([&] { return COM_GetErrors(&dev->link) == 10000; }, 5000));
    EXPECT_EQ(DRV_PeekStatus(&Param(SIGNAL)), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(DRV_PeekStatus(&Param(STATE)), static_cast<uint32_t>(ERROR_TIMEOUT));
    EXPECT_EQ(dev->ops.OpRead(dev, SIGNAL), ERROR_TIMEOUT);
}

// ---- The LAN meter over TCP ------------------------------------------------------------------

class Hp34401aLanTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        COM_SetReplyTimeScale(dollartest::kReplyScale, drvtest::ReplyTimeScale::kReplyFloorMs);
        scale.emplace(0.01);
        ASSERT_TRUE(meter.Start());
        ASSERT_TRUE(meter.ServeTcp());
        meter.Set("period_ms", 10);
        dev = DEV_Create(HP34401A_Create);
        ASSERT_NE(dev, nullptr);
        dev->link.type = COML_TCP;
        std::wcscpy(dev->link.host, L"127.0.0.1");
        dev->link.port = meter.tcpPort();
    }
    void TearDown() override {
        if (dev && dev->initialised) DEV_Deinit(dev, nullptr);
        DriverFixture::TearDown();
    }
    void StopSimulator() override { meter.Stop(); }
    static bool WaitFor(const std::function<bool()>& done, int limitMs = 3000) {
        for (const double end = CLK_NowMs() + limitMs; CLK_NowMs() < end;) {
            if (done()) return true;
            Sleep(5);
        }
        return done();
    }

    std::optional<drvtest::TimeScale> scale;
    vsim::HashSim meter{vsim::meters::Hp34401aModel(1)};
    probe::StationWindow window;
};

TEST_F(Hp34401aLanTest, MeasuresIntoMemoryAndIsPolled) {
    dev->params[MODE].val.u = 9;
    meter.Set("value", 21.5);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(T_MODEL)), 1u);
    EXPECT_STREQ(dev->id, L"34465A");
    ASSERT_TRUE(WaitFor([&] { return meter.Commands().size() >= 15; }));
    const auto commands = meter.Commands();
    ASSERT_GE(commands.size(), 15u) << ::testing::PrintToString(commands);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 15),
              (std::vector<std::string>{"*IDN?", "*CLS", "STAT:OPER:COND?", "SYST:BEEP", "ABOR", "FORM:DATA ASC",
                                        "*CLS", "SYST:ERR?", "CONF:TEMP DEF", "SYST:ERR?", "SAMP:COUN 5",
                                        "TRIG:SOUR IMM", "TRIG:DEL:AUTO ON", "TRIG:COUN INF", "INIT"}));
    // Before the first identification the driver cannot know it is a LAN
    // meter: the clear byte goes out at the start and in the identification.
    EXPECT_EQ(meter.Int("device_clears"), 2);
    ASSERT_TRUE(WaitFor([&] { return DRV_PeekValue(&Param(SIGNAL)) == 21.5; }));
    EXPECT_EQ(meter.Int("remote"), 0) << "a LAN meter is not locked";
    ASSERT_EQ(DEV_Deinit(dev, nullptr), 0);
    // What went out after the reader's last poll, as the log shows it.
    std::vector<std::string> sent;
    for (const auto& r : LogRecords())
        if (r.size() > 5 && r[4] == "w" && r[5] != "R?\\n") sent.push_back(r[5]);
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 4, sent.end()),
              (std::vector<std::string>{"ABOR\\n", "*CLS\\n", "SYST:LOC\\n", "SYST:LOC\\n"}));
    ASSERT_TRUE(WaitFor([&] { return meter.Int("measuring") == 0; }));
    EXPECT_EQ(meter.Int("measuring"), 0);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(meter.Int("device_clears"), 2) << "known now: no clear byte";
}

TEST_F(Hp34401aLanTest, AMeterAlreadyMeasuringIsNotTakenOver) {
    meter.Set("measuring", 1);
    EXPECT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 5);
    EXPECT_EQ(dev->initialised, 0u);
}

}  // namespace
