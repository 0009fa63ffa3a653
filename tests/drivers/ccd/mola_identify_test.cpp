// Opening a MOLA family device and learning who it is, on the simulated
// detectors: the rate search, the names the family accepts, the texts it
// keeps, and the start values that only reach the private record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/mola.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"

namespace {

// The identification list as its four texts.
std::vector<std::wstring> IdList(const DeviceContext* dev) {
    // The id buffer holds zero-terminated texts one behind the other, and an empty text ends the
    // list. After a text the pointer moves by its length plus its zero, 14 + 1 = 15 wide
    // characters for MOLA18DAD400-S. The limit of eight texts stops the walk if that closing empty
    // text does not turn up.
    std::vector<std::wstring> out;
    for (const wchar_t* p = dev->id; *p && out.size() < 8; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

// A record without blob data gives an empty text, so a comparison fails with a readable message
// instead of reading through a null pointer.
std::wstring TextOf(const DeviceContext* dev, int index) {
    const ParamRecord& r = dev->params[index];
    return r.val.blob.data ? std::wstring(static_cast<const wchar_t*>(r.val.blob.data)) : L"";
}

class MolaIdentify : public drvtest::DriverFixture {
protected:
    // Leaves the test with an opened but not yet identified device; baud is the rate the link has
    // when MOLA_Identify begins its search. The ASSERT macros return from this function alone, so
    // a test runs on after a failed Start, possibly with mp still null.
    void Start(const char* model, DriverCreateFn create, unsigned baud) {
        sim = std::make_unique<vsim::ccd::CcdSim>(model);
        ASSERT_TRUE(sim->Start());
        Create(create, 3, sim->path(), false);
        dev->link.baud = baud;
        // The rate search waits out the silence of every rate that does not
        // answer; the reply time-out shrinks, the order of the tries stays.
        replies = std::make_unique<drvtest::ReplyTimeScale>(dev, 0.1);
        ASSERT_EQ(MOLA_Open(dev), 0);
        ASSERT_NE(dev->link.txBuf, nullptr);
        EXPECT_EQ(dev->link.txSize, 1024u);
        EXPECT_EQ(dev->link.rxSize, 16384u);
        mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr);
    }
    // The reply scale was built on dev and goes first, then the driver closes, then the link
    // buffers are freed. The base class comes last because the steps before it still use dev.
    void TearDown() override {
        replies.reset();
        if (dev) {
            MOLA_Close(dev);
            COM_FreeBuffers(&dev->link);
        }
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
    MolaPrivate* mp = nullptr;
    drvtest::FastClock clock{0.05};
    std::unique_ptr<drvtest::ReplyTimeScale> replies;
};

TEST_F(MolaIdentify, IdentifiesAMola18AndMovesToTheFastRate) {
    Start("MOLA18", MOLA_Create, 57600);
    // Starts from a model other than the detector's, so the 3 checked below shows that
    // MOLA_Identify wrote the record.
    dev->params[MOLA_P_MODEL].val.u = 0;
    ASSERT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // Firmware 160 is above 122: the OEM name is the detector's own, no DOr.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#MSwS0A0I0Q0", "#DTr", "#SWr", "#MDr", "#HWr", "#SNr",
                                                         "#LPr", "#LNr", "#RTr", "#SYr2"}));
    // Record 86 keeps the detector's own name. Record 85 equals it here because no OEM name was
    // asked for; in the next test the model output shows the OEM name while 86 still holds the
    // detector's.
    EXPECT_EQ(TextOf(dev, 86), L"MOLA18DAD400-S");
    EXPECT_EQ(TextOf(dev, 85), L"MOLA18DAD400-S");
    EXPECT_EQ(IdList(dev), (std::vector<std::wstring>{L"MOLA18DAD400-S", L"2.0", L"160", L"0012345"}));
    // The digits of the version text are taken as hexadecimal: "160" becomes 0x160, not 160.
    // Versions set by hand in the tests follow the same form.
    EXPECT_EQ(mp->firmware, 0x160u);
    EXPECT_EQ(mp->noIoBoard, 0);
    EXPECT_EQ(mp->qozBoard, 0);
    EXPECT_EQ(dev->params[MOLA_P_MODEL].val.u, 3u);
    EXPECT_EQ(dev->params[MOLA_P_BASE_MODEL].val.u, uint32_t(MOLA_BASE_MOLA18));
    EXPECT_EQ(dev->link.baud, 460800u);
    EXPECT_EQ(TextOf(dev, 83), L"D2-0042");
    EXPECT_EQ(mp->statusIndex, 3);  // sub-record 2 was read
    EXPECT_EQ(mp->streamWord, 0u);
}

TEST_F(MolaIdentify, OlderFirmwareTakesTheOemNameAndFillsTheOutputs) {
    Start("MOLA20", MOLA_CreateMola20, 57600);
    sim->SetText("firmware", "121");
    sim->SetText("oem", "LAB UV");
    sim->SetText("serial", "ERR");
    sim->SetBauds(57600);  // the fast rate does not answer: back to 57600
    wchar_t model[64] = {}, hw[64] = {}, fw[64] = {}, sn[64] = {};
    const uint32_t modelBefore = dev->params[MOLA_P_MODEL].val.u;
    ASSERT_EQ(MOLA_Identify(dev, model, hw, fw, sn), 1);
    // The OEM name replaces the detector's name but takes over its ending: "LAB UV" and the "-S"
    // of MOLA20DAD400-S. The serial text ERR comes out as n/a further down.
    EXPECT_STREQ(model, L"LAB UV-S");
    EXPECT_STREQ(hw, L"2.0");
    EXPECT_STREQ(fw, L"121");
    EXPECT_STREQ(sn, L"n/a");
    EXPECT_EQ(TextOf(dev, 86), L"MOLA20DAD400-S");
    EXPECT_EQ(mp->firmware, 0x121u);
    // With a model output the method's model stays as it was.
    EXPECT_EQ(dev->params[MOLA_P_MODEL].val.u, modelBefore);
    EXPECT_EQ(dev->link.baud, 57600u);
    const auto cmds = sim->Commands();
    ASSERT_GE(cmds.size(), 4u);
    // With version 0x121 the OEM name is asked for as the fourth command, where the first test,
    // with 0x160, has #MDr.
    EXPECT_EQ(cmds[3], "#DOr");
}

TEST_F(MolaIdentify, BoardKindsComeFromTheName) {
    struct Case {
        const char* name;
        int result, noIo, qoz;
    };
    // The name must begin with a known family word: XQOZ18DAD400 contains one and is still
    // refused, as is MOLA1. One device runs through the rows, so a flag left over shows up:
    // QOZDAD400 follows PERNBOARD and needs noIoBoard back at 0, TALBOARD then needs qozBoard back
    // at 0.
    const Case cases[] = {
        {"QOZ25DAD400", 1, 1, 0}, {"PERNBOARD", 1, 1, 0},  {"QOZDAD400", 1, 0, 1},
        {"TALBOARD", 1, 0, 0},    {"QOZ18LTDAD800", 1, 0, 0}, {"MOLA1", 0, 0, 0},
        {"XQOZ18DAD400", 0, 0, 0},
    };
    Start("QOZ25", MOLA_CreateQoz25, 57600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetText("name", c.name);
        // A leftover text is planted before the call, so the empty id checked after a refusal
        // proves that MOLA_Identify cleared it.
        dev->id[0] = L'x';
        dev->id[1] = 0;
        EXPECT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), c.result);
        EXPECT_EQ(mp->noIoBoard, c.noIo);
        EXPECT_EQ(mp->qozBoard, c.qoz);
        if (!c.result) {
            EXPECT_EQ(dev->id[0], 0);
        }
    }
}

TEST_F(MolaIdentify, FindsTheDetectorsRateAfterTheOthersFailed) {
    Start("MOLA18", MOLA_Create, 9600);
    // The detector listens at 230400 alone while the link starts at 9600, so the search has to
    // pass over rates that stay silent.
    sim->SetBauds(230400);
    ASSERT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 230400u);
    // Nothing the detector heard before its own rate.
    EXPECT_EQ(sim->Commands().front(), "#MSwS0A0I0Q0");
    EXPECT_EQ(sim->Commands()[1], "#DTr");
}

TEST_F(MolaIdentify, NoRateAnswersGivesZeroAt57600) {
    Start("MOLA18", MOLA_Create, 115200);
    // The detector does reply at its rate, but with letters that do not belong to #DTr. A reply
    // alone therefore does not settle the rate; its content has to match. The link ends at 57600
    // although it started at 115200.
    sim->SetFault("#DTr", vsim::DollarFault::Answer("XYZ"));
    EXPECT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->link.baud, 57600u);
}

TEST_F(MolaIdentify, InitSwitchesTheLampAndTheStreamsAndDeinitUndoesIt) {
    Start("MOLA18", MOLA_Create, 460800);
    // Model and base model agree with the simulated detector; with other values MOLA_Init refuses,
    // as the next test shows.
    dev->params[MOLA_P_MODEL].val.u = 3;
    dev->params[MOLA_P_BASE_MODEL].val.u = MOLA_BASE_MOLA18;
    dev->params[64].val.u = 2;  // "Initial lamp state" On
    dev->params[65].val.u = 1;  // "Final lamp state" Off
    // Records 2 to 5 are the four wavelengths, so record 3 lands in wavelength[1].
    dev->params[3].val.d = 254;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(MOLA_Init(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(sim->Int("lamp"), 1);
    EXPECT_EQ(DRV_PeekWord(&dev->params[MOLA_P_LAMP]), 1u);
    EXPECT_EQ(sim->Int("timeout_off"), 0);
    EXPECT_EQ(mp->wavelength[1], 254.0);
    EXPECT_NE(mp->eventList, nullptr);
    // The low end of the word is the S field: 1 matches the S1 of the last command, #MSwS1A0I0Q0.
    EXPECT_EQ(mp->streamWord, 1u);
    EXPECT_NE(CCDD_LinkState(dev)->readerThread, nullptr);
    // Already at the fast rate: no lamp read in identification.
    EXPECT_EQ(sim->Commands(),
              (std::vector<std::string>{"#MSwS0A0I0Q0", "#DTr", "#SWr", "#MDr", "#HWr", "#SNr", "#LNr", "#RTr",
                                        "#SYr2", "#LPr", "#LPwT", "#DHwF", "#SYr1", "#WRr", "#ZIv", "#FMr07C0",
                                        "#FMr07C1", "#MSwS1A0I0Q0"}));
    // Marks the end of what MOLA_Init sent, so the comparison below covers the commands of
    // MOLA_Deinit alone: the lamp goes off first, then the streams stop.
    const size_t before = sim->Commands().size();
    ASSERT_EQ(MOLA_Deinit(dev, &progress), 0);
    EXPECT_STREQ(progress.text, L"Done");
    EXPECT_EQ(sim->Int("lamp"), 0);
    EXPECT_EQ(CCDD_LinkState(dev)->readerThread, nullptr);
    EXPECT_EQ(mp->eventList, nullptr);
    const auto cmds = sim->Commands();
    EXPECT_EQ(std::vector<std::string>(cmds.begin() + long(before), cmds.end()),
              (std::vector<std::string>{"#LPwF", "#MSwS0A0I0Q0"}));
}

TEST_F(MolaIdentify, InitRefusesAnUnknownOrAnotherModel) {
    Start("MOLA18", MOLA_Create, 460800);
    DeviceProgress progress{1, 0, nullptr};
    // The detector is a MOLA18DAD400-S, model 3, so a known but different model gives
    // ERROR_INVALID_PARAMETER. The name set further down fits no family and gives
    // ERROR_FILE_INVALID. In both cases the method's values must survive and no reader thread may
    // be left.
    dev->params[MOLA_P_MODEL].val.u = 7;  // the method's model: DAD600-S
    dev->params[MOLA_P_BASE_MODEL].val.u = MOLA_BASE_QOZ20;
    EXPECT_EQ(MOLA_Init(dev, &progress), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(dev->params[MOLA_P_MODEL].val.u, 7u);
    EXPECT_EQ(dev->params[MOLA_P_BASE_MODEL].val.u, uint32_t(MOLA_BASE_QOZ20));
    sim->SetText("name", "VRELM06DAD");
    EXPECT_EQ(MOLA_Init(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->params[MOLA_P_MODEL].val.u, 7u);
    EXPECT_EQ(CCDD_LinkState(dev)->readerThread, nullptr);
    EXPECT_EQ(MOLA_Init(nullptr, &progress), ERROR_INVALID_HANDLE);
    EXPECT_EQ(MOLA_Deinit(nullptr, &progress), ERROR_INVALID_HANDLE);
}

TEST_F(MolaIdentify, SpectrumPeriodFollowsTheLinkAndTheRate) {
    Start("MOLA18", MOLA_Create, 57600);
    struct Case {
        uint32_t model, rateCode, baud;
        int type;
        uint32_t period;
    };
    // n = 211, 411, 611 points; load 49 x rate + 1155; capacity baud / 10 or 92160.
    const Case cases[] = {
        {0, 3, 460800, COML_SERIAL, (6 * 211 + 32) * 1000 / (46080 - 1645) + 30},
        {4, 4, 115200, COML_SERIAL, (6 * 411 + 32) * 1000 / (11520 - 2135) + 30},
        {8, 0, 57600, COML_SERIAL, (6 * 611 + 32) * 1000 / (5760 - 1204) + 30},
        {8, 9, 9600, COML_SERIAL, (6 * 611 + 32) * 1000 / (5760 - 1645) + 30},
        {12, 2, 0, COML_TCP, (6 * 211 + 32) * 1000 / (92160 - 1400) + 30},
    };
    // First row traced: (6 * 211 + 32) * 1000 = 1298000 over 46080 - 1645 = 44435 is 29 after
    // integer division, plus 30 gives 59 ms. The load 1645 is 49 * 10 + 1155. The fourth row shows
    // two fallbacks: 9600 baud counts as 57600, since 960 would not even cover the load, and rate
    // code 9 loads the link like code 3.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        dev->params[MOLA_P_MODEL].val.u = c.model;
        dev->params[8].val.u = c.rateCode;
        dev->link.baud = c.baud;
        dev->link.type = c.type;
        EXPECT_EQ(MOLA_SpectrumPeriodMs(dev), c.period);
    }
    // The last row left the type at TCP; it goes back to serial before TearDown closes the device.
    dev->link.type = COML_SERIAL;
    EXPECT_EQ(MOLA_SpectrumPeriodMs(nullptr), 400u);
}

TEST(MolaEventEntries, CopyFreeAndOrder) {
    uint8_t a[20] = {}, b[20] = {};
    a[7] = 2;
    b[7] = 1;
    b[10] = 9;
    void* slot = nullptr;
    // The second argument chooses the operation: 0 stores a copy in the slot, 1 frees it and
    // clears the slot, 3 compares the stored entry with the given one and returns its sign.
    // Operation 2 is checked for its answer alone.
    ASSERT_EQ(MOLA_EventEntryProc(&slot, 0, a), 1);
    ASSERT_NE(slot, nullptr);
    EXPECT_NE(slot, static_cast<void*>(a));
    EXPECT_EQ(MOLA_EventEntryProc(&slot, 3, b), 1);   // 2 > 1 at byte 4..7
    b[7] = 2;
    EXPECT_EQ(MOLA_EventEntryProc(&slot, 3, b), -1);  // equal numbers: byte 10 decides
    b[10] = 0;
    EXPECT_EQ(MOLA_EventEntryProc(&slot, 3, b), 0);
    // The number in b is now 0x01000002 against 2 in the stored copy, so the result is negative
    // although the bytes at 7 are equal.
    b[4] = 1;  // the number is big-endian: byte 4 weighs most
    EXPECT_EQ(MOLA_EventEntryProc(&slot, 3, b), -1);
    EXPECT_EQ(MOLA_EventEntryProc(&slot, 2, nullptr), 1);
    EXPECT_EQ(MOLA_EventEntryProc(&slot, 1, nullptr), 1);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(MOLA_EventEntryProc(nullptr, 0, a), 1);
}

TEST(MolaModelName, ParsesTheDetectorsNames) {
    struct Case {
        const wchar_t* name;
        int model;
        int base;  // -1: left as it was
    };
    const Case cases[] = {
        {L"MOLA18DAD600-S", 7, 1},   {L"QOZ20FIX400-2", 13, 2},  {L"QOZ18LTDAD800-4", 10, 0},
        {L"MOLA20DAD400-1", 0, 3},   {L"QOZ25DAD800-2", 9, 4},   {L"QOZDAD600-4", 6, 5},
        {L"QOZ18FIX600-1", 14, 0},   {L"QOZ18FIX600-2", 15, 0},  {L"QOZ20FIX400-1", 12, 2},
        {L"QOZ18LT400-2", 1, 0},     {L"TALBOARD", 0, 0},        {L"PERNBOARD", 0, 4},
        {L"QOZ18DAD500-1", 0, 0},    {L"VRELM06DAD", 0, -1},     {L"", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.model));
        // 99 is no base number of the table, so it shows whether the parser wrote the output. That
        // matters because model 0 is ambiguous: MOLA20DAD400-1 gives it, and so do QOZ18DAD500-1
        // with a known base and VRELM06DAD with none.
        uint32_t base = 99;
        EXPECT_EQ(MOLA_ParseModelName(c.name, &base), c.model);
        EXPECT_EQ(base, c.base < 0 ? 99u : uint32_t(c.base));
    }
    EXPECT_EQ(MOLA_ParseModelName(nullptr, nullptr), 0);
}

TEST_F(MolaIdentify, PresetsLandInThePrivateRecord) {
    Start("MOLA18", MOLA_Create, 57600);
    ParamValue v{};
    v.i = 5;
    EXPECT_EQ(MOLA_Preset(dev, 30, &v), 0);
    v.i = -20;
    EXPECT_EQ(MOLA_Preset(dev, 31, &v), 0);
    EXPECT_EQ(mp->threshold[0], 5);
    EXPECT_EQ(mp->threshold[1], -20);
    // Cleared before another member is used, so nothing of the integer set before remains in the
    // value.
    v = ParamValue{};
    v.d = 254.0;
    EXPECT_EQ(MOLA_Preset(dev, 3, &v), 0);
    EXPECT_EQ(mp->wavelength[1], 254.0);
    v = ParamValue{};
    v.i = 2;
    EXPECT_EQ(MOLA_Preset(dev, 20, &v), 0);
    EXPECT_EQ(MOLA_Preset(dev, 27, &v), 0);
    EXPECT_EQ(MOLA_Preset(dev, 69, &v), 0);
    EXPECT_EQ(mp->display[1], 2);
    EXPECT_EQ(mp->ioConfig[1], 2);
    EXPECT_EQ(mp->driftLimit[1], 2);
    // Index 50 ends in none of the fields checked here and still answers 0. The empty command list
    // then shows that none of the presets talked to the detector.
    EXPECT_EQ(MOLA_Preset(dev, 50, &v), 0);
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_EQ(MOLA_Preset(nullptr, 30, &v), ERROR_INVALID_HANDLE);
}

}  // namespace
