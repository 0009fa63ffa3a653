// Opening a MOLA family device and learning who it is, on the simulated
// detectors: the rate search, the names the family accepts, the texts it
// keeps, and the start values that only reach the private record.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/mola.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"

namespace {

// The identification list as its four texts.
std::vector<std::wstring> IdList(const DeviceContext* dev) {
    std::vector<std::wstring> out;
    for (const wchar_t* p = dev->id; *p && out.size() < 8; p += out.back().size() + 1) out.emplace_back(p);
    return out;
}

std::wstring TextOf(const DeviceContext* dev, int index) {
    const ParamRecord& r = dev->params[index];
    return r.val.blob.data ? std::wstring(static_cast<const wchar_t*>(r.val.blob.data)) : L"";
}

class MolaIdentify : public drvtest::DriverFixture {
protected:
    void Start(const char* model, DriverCreateFn create, unsigned baud) {
        sim = std::make_unique<vsim::ccd::CcdSim>(model);
        ASSERT_TRUE(sim->Start());
        Create(create, 3, sim->path(), false);
        dev->link.baud = baud;
        ASSERT_EQ(MOLA_Open(dev), 0);
        ASSERT_NE(dev->link.txBuf, nullptr);
        EXPECT_EQ(dev->link.txSize, 1024u);
        EXPECT_EQ(dev->link.rxSize, 16384u);
        mp = MOLA_Private(dev);
        ASSERT_NE(mp, nullptr);
    }
    void TearDown() override {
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
};

TEST_F(MolaIdentify, IdentifiesAMola18AndMovesToTheFastRate) {
    Start("MOLA18", MOLA_Create, 57600);
    dev->params[MOLA_P_MODEL].val.u = 0;
    ASSERT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // Firmware 160 is above 122: the OEM name is the detector's own, no DOr.
    EXPECT_EQ(sim->Commands(), (std::vector<std::string>{"#MSwS0A0I0Q0", "#DTr", "#SWr", "#MDr", "#HWr", "#SNr",
                                                         "#LPr", "#LNr", "#RTr", "#SYr2"}));
    EXPECT_EQ(TextOf(dev, 86), L"MOLA18DAD400-S");
    EXPECT_EQ(TextOf(dev, 85), L"MOLA18DAD400-S");
    EXPECT_EQ(IdList(dev), (std::vector<std::wstring>{L"MOLA18DAD400-S", L"2.0", L"160", L"0012345"}));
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
    EXPECT_EQ(cmds[3], "#DOr");
}

TEST_F(MolaIdentify, BoardKindsComeFromTheName) {
    struct Case {
        const char* name;
        int result, noIo, qoz;
    };
    const Case cases[] = {
        {"QOZ25DAD400", 1, 1, 0}, {"PERNBOARD", 1, 1, 0},  {"QOZDAD400", 1, 0, 1},
        {"TALBOARD", 1, 0, 0},    {"QOZ18LTDAD800", 1, 0, 0}, {"MOLA1", 0, 0, 0},
        {"XQOZ18DAD400", 0, 0, 0},
    };
    Start("QOZ25", MOLA_CreateQoz25, 57600);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetText("name", c.name);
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
    sim->SetBauds(230400);
    ASSERT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 230400u);
    // Nothing the detector heard before its own rate.
    EXPECT_EQ(sim->Commands().front(), "#MSwS0A0I0Q0");
    EXPECT_EQ(sim->Commands()[1], "#DTr");
}

TEST_F(MolaIdentify, NoRateAnswersGivesZeroAt57600) {
    Start("MOLA18", MOLA_Create, 115200);
    sim->SetFault("#DTr", vsim::DollarFault::Answer("XYZ"));
    EXPECT_EQ(MOLA_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->link.baud, 57600u);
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
    EXPECT_EQ(MOLA_Preset(dev, 50, &v), 0);
    EXPECT_TRUE(sim->Commands().empty());
    EXPECT_EQ(MOLA_Preset(nullptr, 30, &v), ERROR_INVALID_HANDLE);
}

}  // namespace
