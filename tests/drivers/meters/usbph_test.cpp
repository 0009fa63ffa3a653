// The USB pH meter: its reply forms on text of the test's own, then the
// driver against the simulated meter: identification, the pH reading, the
// settings' commands and replies, and the calibration read back.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/device_params.h"
#include "drivers/meters/lab_meter_fixture.h"
#include "drivers/meters/usbph.h"
#include "platform/core/winerror.h"
#include "sim/meters/usbph_model.h"

namespace {

// The gaps are deliberate positions in the driver's table: 5 and 7 are records these tests don't
// use. CALIBRATION is 9 and PARAM_COUNT comes to 10, which is checked against the device, so a
// record added to the driver must be counted here too.
enum { MODEL = 0, RANGE, FILTER, LOW, HIGH, STATUS = 6, PH = 8, CALIBRATION, PARAM_COUNT };
using Cmds = std::vector<std::string>;

TEST(UsbPhText, PhRepliesAndFirmware) {
    struct Case {
        const char* reply;
        int ok;
        double ph;
    };
    // A good reply is H, four digits and a carriage return, with the digits counting hundredths:
    // 0702 is 7.02. The bad ones each break one part of that: three digits, no carriage return,
    // another letter, a letter among the digits, and nothing at all.
    const Case cases[] = {{"H0702\r", 1, 7.02}, {"H1400\r", 1, 14.0}, {"H702\r", 0, 0},
                          {"H0702", 0, 0},      {"X0702\r", 0, 0},   {"H07A2\r", 0, 0}, {"", 0, 0}};
    for (const Case& c : cases) {
        double ph = -1;
        EXPECT_EQ(USBPH_ParsePh(c.reply, &ph), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_DOUBLE_EQ(ph, c.ph) << c.reply;
        }
    }
    // Calibration texts: every label needs its number.
    const struct {
        const char* text;
        int ok;
    } calibrations[] = {{"pH 1: 4.00 ADC 1: 1234\rpH 2: 7.00 ADC 2: 2345", 1},
                        {"pH 1: 4.00 ADC 1: 1234\rpH 2: 7.00 ADC 2: ", 0},
                        {"pH 1: 4.00 ADC 1: abc\rpH 2: 7.00 ADC 2: 2345", 0},
                        {"pH 1: ADC 1: 1234\rpH 2: 7.00 ADC 2: 2345", 0},
                        {"pH 1: 4.00 ADC 1: 1234\rpH 2: 7.00 ADC 2: 99999999999", 0}};
    for (const auto& c : calibrations) {
        // The 4 in adc2 is a mark. In the third text ADC 1 is unreadable while ADC 2 has a good
        // 2345, and adc2 must still be 4 afterwards, so a failed parse doesn't store the parts it
        // could read. The last text fails because its number is too large for the field.
        UsbPhCalibration cal{1, 2, 3, 4};
        EXPECT_EQ(USBPH_ParseCalibration(c.text, &cal), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(cal.adc2, 4) << c.text;
        }
    }
    struct Version {
        const char* reply;
        const char* firmware;
    };
    // The version follows Rev. with or without spaces and ends at the carriage return or after
    // five characters, so 2.0.15b becomes 2.0.1. A reply with no Rev., or one without the meter's
    // name before it, gives n/a.
    const Version versions[] = {{"SISW pH Monitor Rev.  1.23\r", "1.23"},
                                {"SISW pH Monitor Rev. 1.02\r(c) SISw\r", "1.02"},
                                {"SISW pH Monitor Rev.2.0.15b\r", "2.0.1"},
                                {"SISW pH Monitor\r", "n/a"},
                                {"Rev. 1.00", "n/a"}};
    for (const Version& v : versions) {
        char out[16];
        USBPH_Firmware(v.reply, out, sizeof out);
        EXPECT_STREQ(out, v.firmware) << v.reply;
    }
}

class UsbPhTest : public labmeters::MeterTest {
protected:
    void SetUp() override {
        MeterTest::SetUp();
        Start(vsim::meters::UsbPhModel(), USBPH_Create);
    }
    // The cast holds as long as the record's blob is laid out as a UsbPhCalibration. The reference
    // points into the record, so it shows the values of the latest read.
    const UsbPhCalibration& Calibration() const {
        return *static_cast<const UsbPhCalibration*>(Param(CALIBRATION).val.blob.data);
    }
};

TEST_F(UsbPhTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 1);
    EXPECT_EQ(dev->signalCount, 1);
    EXPECT_EQ(dev->typeMask, static_cast<uint32_t>(DEVT_OTHER));
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(DRV_PeekWord(&Param(RANGE)), 1u);
    EXPECT_EQ(DRV_PeekValue(&Param(HIGH)), 14.0);
    // The third numbers, 0, 8, 16 and 20, rise like byte offsets inside the 24-byte blob checked
    // next. The text and the structure have to change together.
    EXPECT_STREQ(Param(CALIBRATION).guid, L"|pH1;11;0;1|pH2;11;8;1|ADC1;6;16;1|ADC2;6;20;1");
    EXPECT_EQ(Param(CALIBRATION).val.blob.len, 24u);
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    // A result of 1 marks a record that this call doesn't serve, as with the write to MODEL below.
    // A reply that can't be read gives 2 instead.
    EXPECT_EQ(dev->ops.OpRead(dev, STATUS), 1);
    EXPECT_EQ(Write(MODEL, 1), 1);
}

TEST_F(UsbPhTest, Identifies) {
    wchar_t model[64], second[64], firmware[64], serial[64];
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"SISW pH Meter");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"1.02");
    EXPECT_STREQ(serial, L"000123");
    const Cmds sent = Commands();
    // Two commands at each end are compared, which needs at least four. What is sent between them
    // is left open.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0], "S20");
    EXPECT_EQ(sent[1], "V");
    EXPECT_EQ(sent[sent.size() - 2], "U000");
    EXPECT_EQ(sent.back(), "N");
    // Initialization checks who answers: a reply to V that isn't this meter's text is refused.
    sim->SetFault("V", vsim::DollarFault::Answer("pH meter 2"));
    EXPECT_EQ(dev->ops.OpInit(dev, nullptr), ERROR_FILE_INVALID);
}

TEST_F(UsbPhTest, PhReading) {
    double ph = 0, t = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &ph, &t, nullptr), 0);
    EXPECT_DOUBLE_EQ(ph, 7.12);
    EXPECT_GT(t, 0);
    // Three digits instead of four make the reply unreadable. The record keeps its last value,
    // 7.12, and its status alone becomes 2.
    sim->SetFault("PH", vsim::DollarFault::Answer("H702"));
    EXPECT_EQ(dev->ops.OpRead(dev, PH), 2);
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(PH)), 7.12);
    EXPECT_EQ(DRV_PeekStatus(&Param(PH)), 2u);
    // This has to follow the bad reply: the status is already 2, so a silent meter that changed it
    // would be noticed.
    sim->SetFault("PH", vsim::DollarFault::Silent());
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 1, 0, &ph, nullptr, nullptr), ERROR_TIMEOUT);
    EXPECT_EQ(DRV_PeekStatus(&Param(PH)), 2u) << "a link error leaves the status";
}

TEST_F(UsbPhTest, SettingsSendTheirCommands) {
    struct Case {
        int record;
        double value;
        const char* command;
        int result;
    };
    // The pH limits go out as four digits of hundredths: 7.25 becomes 0725, and 2.346 is rounded
    // to 0235. The filter takes three digits, so 7 becomes 007 after S3.
    const Case cases[] = {
        {HIGH, 7.25, "PU0725", 0}, {LOW, 2.346, "PL0235", 0}, {FILTER, 7, "S3007", 0},
        {RANGE, 0, "A0", 0},       {RANGE, 1, "A1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.record, c.value), c.result) << c.command;
        EXPECT_EQ(Commands().back(), c.command);
        EXPECT_EQ(Param(c.record).status, 0u) << c.command;
    }
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(HIGH)), 7.25);
    // The record holds the rounded value that was sent, not the 2.346 that was asked for.
    EXPECT_DOUBLE_EQ(DRV_PeekValue(&Param(LOW)), 2.35);
    EXPECT_EQ(DRV_PeekWord(&Param(FILTER)), 7u);
    EXPECT_EQ(sim->Int("filter"), 7);
    // The range follows the reply, not what was sent.
    sim->SetFault("A0", vsim::DollarFault::Answer("Analog output: 1400 mV range"));
    EXPECT_EQ(Write(RANGE, 0), 0);
    EXPECT_EQ(DRV_PeekWord(&Param(RANGE)), 1u);
    // No label, a label without a number, letters for a number, and a number too large: each
    // leaves the filter at the 7 stored above and sets status 2.
    for (const char* reply : {"?", "IIRF:", "IIRF:xx", "IIRF:99999999999"}) {
        sim->SetFault("S3", vsim::DollarFault::Answer(reply));
        EXPECT_EQ(Write(FILTER, 3), 2) << reply;
        EXPECT_EQ(DRV_PeekWord(&Param(FILTER)), 7u) << reply;
        EXPECT_EQ(DRV_PeekStatus(&Param(FILTER)), 2u) << reply;
    }
    EXPECT_EQ(dev->ops.OpRead(dev, FILTER), 2) << "the stored status";
}

TEST_F(UsbPhTest, CalibrationReadBack) {
    EXPECT_EQ(dev->ops.OpRead(dev, CALIBRATION), 0);
    EXPECT_DOUBLE_EQ(Calibration().ph1, 4.0);
    EXPECT_DOUBLE_EQ(Calibration().ph2, 7.0);
    EXPECT_EQ(Calibration().adc1, 1234);
    EXPECT_EQ(Calibration().adc2, 2345);
    EXPECT_GT(Param(CALIBRATION).time, 0);
    sim->Set("adc1", 99);
    // This reply has a readable 99 for ADC 1 but lacks ADC 2. The calibration is taken whole or
    // not at all, so adc1 stays 1234.
    sim->SetFault("P3", vsim::DollarFault::Answer("CALIBRATION\rpH 1: 4.00  ADC 1: 99\rpH 2: 7.00"));
    EXPECT_EQ(USBPH_ReadCalibration(dev), 1);
    EXPECT_EQ(Calibration().adc1, 1234) << "unchanged without ADC 2";
    sim->SetFault("P3", vsim::DollarFault::Answer("NO DATA"));
    EXPECT_EQ(USBPH_ReadCalibration(dev), 1);
}

}  // namespace
