// The DUNOK-QOZ test driver on the simulated detector, byte for byte: its
// row and table, identification over four rates, initiation and
// deinitiation with the lamp on the kit's clock, the reads and writes, the
// two zone signals of one spectrum, the status errors told once per lowest
// bit, spectra without model limits, the report and its document, actions
// and events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/station_messages.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/qoz_report.h"
#include "drivers/common/drv_clock.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"
#include "testdrivers/recording_window.h"

namespace {

using Cmds = std::vector<std::string>;

// Runs the driver against a simulated detector on a local port. Start builds the simulator,
// creates and opens the device on its path, and each test then calls driver functions and compares
// the recorded requests, the parameter values and the return codes. The simulator and dev are
// shared state: settings made on one carry into later calls of the same test. Start has to come
// first, because Open needs a listening simulator. TearDown undoes everything in reverse,
// including a report list that a test or Init left behind.
class DunokQoz : public drvtest::DriverFixture {
protected:
    // The detector answering at 115200 and 57600, a straight absorbance rise
    // of 5 mAU a nanometre from 0 at 200 nm, scanned over 220..380 nm.
    void Start(std::vector<unsigned> otherRates = {57600}) {
        // The order matters: rates and shape are set before the simulator starts, and its path is
        // handed to Create after that. ASSERT_TRUE needs a function returning void, which is why
        // Start returns nothing.
        sim = std::make_unique<vsim::ccd::CcdSim>("DUNOK-QOZ");
        sim->SetBauds(115200, otherRates);
        // At 220 nm this gives (220 - 200) * 5 = 100 mAU and at 380 nm 900 mAU. The means expected
        // in the zone tests follow from this line, so a change here changes them too.
        sim->SetShape(vsim::ccd::Shape::Absorbance, [](double x) { return (x - 200) * 5; });
        ASSERT_TRUE(sim->Start());
        Create(DUNOKQOZ_Create, 3, sim->path(), false);
        // Built on dev, so it can come no earlier than Create.
        replies = std::make_unique<drvtest::ReplyTimeScale>(dev, 0.1);
        ASSERT_EQ(DUNOKQOZ_Open(dev), 0);
    }
    void TearDown() override {
        // The time scale was constructed on dev, so it goes first, while dev still exists.
        replies.reset();
        // Init and MakeReportList leave a list in the parameter, and a test that ends without
        // Deinit still owns it here. The handle is set to null after the list is destroyed, so
        // that Close and the base class find no stale pointer.
        if (dev && DUNOKQOZ_ReportList(dev)) {
            LST_Destroy(DUNOKQOZ_ReportList(dev));
            DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_REPORT], nullptr);
        }
        // dev may be null when creation failed, so closing and freeing the link buffers are
        // guarded.
        if (dev) {
            DUNOKQOZ_Close(dev);
            COM_FreeBuffers(&dev->link);
        }
        DriverFixture::TearDown();
    }
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    Cmds CommandsFrom(size_t n) const {
        // One copy is taken so that both iterators belong to the same vector. With three requests
        // recorded, n = 2 gives the last one, and n = 3 or more gives an empty list instead of an
        // iterator past the end.
        const auto all = sim->Commands();
        return n < all.size() ? Cmds(all.begin() + long(n), all.end()) : Cmds{};
    }
    uint32_t Word(int index) const { return DRV_PeekWord(&dev->params[index]); }
    double Value(int index) const { return DRV_PeekValue(&dev->params[index]); }
    uint32_t Status(int index) const { return DRV_PeekStatus(&dev->params[index]); }
    std::vector<std::wstring> IdList() const {
        std::vector<std::wstring> out;
        // The id field holds strings back to back, each with its own zero, and an empty string
        // ends the list: "AB", zero, "C", zero, zero gives two entries. The limit of 8 stops the
        // walk if the end mark is absent. An empty id gives an empty vector, so IdList()[0] needs
        // a successful identification before it.
        for (const wchar_t* p = dev->id; *p && out.size() < 8; p += out.back().size() + 1) out.emplace_back(p);
        return out;
    }
    // For tests that read the report without Init, which makes the list itself. TearDown destroys
    // it.
    void MakeReportList() { DEV_SetHandleParam(&dev->params[DUNOKQOZ_P_REPORT], LST_Create(DUNOKQOZ_ReportEntryProc)); }

    std::unique_ptr<vsim::ccd::CcdSim> sim;
    // A member, so it exists before the body of a test calls Start. Members are destroyed in
    // reverse order: replies, then this clock, then the simulator.
    drvtest::FastClock clock{0.05};
    std::unique_ptr<drvtest::ReplyTimeScale> replies;
};

// Wraps a 32 bit word, a packed range included, for DUNOKQOZ_Write, which takes its value by
// pointer.
ParamValue Uint(uint32_t u) {
    ParamValue v{};
    v.u = u;
    return v;
}

// ---- Row and table ------------------------------------------------------------------------------

TEST(DunokQozRow, InfoLinkAndTable) {
    DeviceInfo info{};
    // The first argument may be null: the row is filled without a device.
    ASSERT_EQ(DUNOKQOZ_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"DUNOK-QOZ");
    EXPECT_STREQ(info.version, L"1.0");
    EXPECT_STREQ(info.title, L"Not specified");
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_EQ(info.typeMask, 0u);
    EXPECT_EQ(info.flags, 1u);
    // Made without the fixture and never opened, so these are the defaults straight from creation,
    // and the test frees the device itself at its end.
    DeviceContext* dev = DEV_Create(DUNOKQOZ_Create);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->paramCount, DUNOKQOZ_PARAM_COUNT);
    EXPECT_EQ(dev->link.timeout, 1200u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.port, 10001u);
    EXPECT_EQ(dev->minInterval, 250);
    EXPECT_EQ(dev->interval, 800);
    EXPECT_EQ(dev->interval2, 500);
    EXPECT_EQ(dev->color, 0x0000FFu);
    EXPECT_EQ(dev->readAllAtOnce, 1);
    // Flags are compared as whole words, so a single bit added or dropped in the driver's table
    // fails the row.
    struct Row {
        int index;
        const wchar_t* name;
        uint32_t flags;
    } rows[] = {
        {1, L"Lamp", 0x808},           {2, L"Zone", 0x3},
        {3, L"Zone", 0x3},             {6, L"Band width", 0x38C3},
        {8, L"Status", 0x801},         {12, L"Signal", 0x4200B00},
        {13, L"Signal", 0x200300},     {31, L"Scan range", 0x803},
        {36, L"Available range", 0x801}, {37, L"Adv. specification", 0x801},
        {45, L"t_scandata", 0x4000},   {51, L"t_online", 0},
        {52, L"t_all", 0x4000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_STREQ(dev->params[r.index].label, r.name);
        EXPECT_EQ(dev->params[r.index].flags, r.flags);
    }
    // Entries without a label still take up their index. The numbers of the entries after them
    // depend on these gaps.
    for (int empty : {0, 4, 5, 14, 22, 25, 30, 44, 47, 50}) EXPECT_EQ(dev->params[empty].label[0], 0) << empty;
    // The default zones meet at 300 nm. The zone signal test relies on both and does not set them
    // first.
    EXPECT_EQ(dev->params[2].val.u, DPK_RANGE_MAKE(200, 300));
    EXPECT_EQ(dev->params[3].val.u, DPK_RANGE_MAKE(300, 400));
    EXPECT_EQ(dev->params[36].val.u, DPK_RANGE_MAKE(190, 410));
    EXPECT_EQ(dev->params[6].val.u, 8u);
    EXPECT_EQ(dev->params[32].val.u, 2u);
    // Blob parameters have their full length from creation on, before any spectrum has been read.
    EXPECT_EQ(dev->params[45].val.blob.len, uint32_t(QOZ_SCANDATA_BYTES));
    EXPECT_EQ(dev->params[52].val.blob.len, uint32_t(DUNOKQOZ_ALL_BYTES));
    EXPECT_EQ(dev->actionCount, DUNOKQOZ_ACTION_COUNT);
#if VELTAR_DRIVER_PAGES
    EXPECT_NE(dev->ops.OpPanel, nullptr);  // builds without windows have no panel
#endif
    EXPECT_EQ(dev->ops.OpPrepare, nullptr);
    // Validation accepts even index -1, and the preset call copes with a null third argument,
    // answering 0.
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
    EXPECT_EQ(dev->ops.OpPreset(dev, 6, nullptr), 0);
    DEV_Free(dev);
}

// ---- Identification -----------------------------------------------------------------------------

TEST_F(DunokQoz, IdentifiesAtTheFirstRateThatAnswers) {
    Start();
    // Values set here and expected below show that the texts come from the replies and not from
    // defaults in the driver.
    sim->SetText("hardware", "2.0");
    sim->SetText("serial", "0042");
    wchar_t model[64] = {}, hw[64] = {}, fw[64] = {}, sn[64] = {};
    ASSERT_EQ(DUNOKQOZ_Identify(dev, model, hw, fw, sn), 1);
    // The simulator answers at 115200 too, and the link starts at 115200, yet 57600 is the result:
    // the search goes by its own order of rates and does not begin with the current one.
    EXPECT_EQ(dev->link.baud, 57600u);
    // The same timeout as after creation, so the search leaves no other value behind.
    EXPECT_EQ(dev->link.timeout, 1200u);
    // With the first rate answering there are no repeated probes: the name request is followed at
    // once by one request for each further item.
    EXPECT_EQ(sim->Commands(), (Cmds{"#DTr", "#EXr", "#LNr", "#MDr", "#HWr", "#SWr", "#SNr", "#RTr"}));
    // The first id entry is the model name, and the same text is handed out through the model
    // argument.
    const std::wstring name = IdList()[0];
    EXPECT_EQ(name.rfind(L"DUNOKQOZ-", 0), 0u) << name;
    EXPECT_STREQ(model, name.c_str());
    EXPECT_STREQ(hw, L"2.0");
    EXPECT_STREQ(sn, L"0042");
    // Filled by the closing #RTr, which is also the request that a read of this parameter sends.
    EXPECT_GT(Value(DUNOKQOZ_P_DEVICE_TIME), 0.0);

    // Only at 230400: found at the third rate.
    sim->SetBauds(230400, {});
    // Each text output may be null. The call still searches and sets the rate.
    ASSERT_EQ(DUNOKQOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 230400u);
    // At none of the four: not identified, the list emptied, the last rate kept.
    sim->SetBauds(9600, {});
    EXPECT_EQ(DUNOKQOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->link.baud, 460800u);
    EXPECT_EQ(dev->id[0], 0);
    EXPECT_EQ(DUNOKQOZ_Identify(nullptr, nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(DunokQoz, AcceptedNamesAndTheVariant) {
    // The variant reply is joined to the name with a hyphen, so "QOZ14DAD400" and "S" give
    // "QOZ14DAD400-S". A variant of "ERR" leaves the name bare and does not fail identification.
    // The driver's own id "DUNOK-QOZ", with its hyphen, is not an accepted detector name.
    struct Case {
        const char* name;
        const char* mdr;
        int result;
        const wchar_t* model;
    } cases[] = {
        {"DUNOKQXY", "2", 1, L"DUNOKQXY-2"},
        {"QOZ18DAD800", "ERR", 1, L"QOZ18DAD800"},
        {"QOZ14DAD400", "S", 1, L"QOZ14DAD400-S"},
        {"MOLA18DAD600X", "1", 1, L"MOLA18DAD600X-1"},
        {"DUNOK-QOZ", "1", 0, nullptr},
        {"QOZDAD400", "1", 0, nullptr},
        {"MOLA20DAD400", "1", 0, nullptr},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim->SetText("name", c.name);
        sim->SetText("mdr", c.mdr);
        EXPECT_EQ(DUNOKQOZ_Identify(dev, nullptr, nullptr, nullptr, nullptr), c.result);
        if (c.result) {
            EXPECT_EQ(IdList()[0], c.model);
        } else {
            // The row before the first refused name was accepted and filled the list, so an empty
            // id here shows that a refusal clears the earlier result.
            EXPECT_EQ(dev->id[0], 0);
        }
    }
}

// ---- Initiation and deinitiation ---------------------------------------------------------------------

TEST_F(DunokQoz, InitAndDeinit) {
    Start();
    // With this setting Init lights the lamp when it finds it off. The simulated lamp starts off,
    // hence the write between two reads below.
    dev->params[DUNOKQOZ_P_INITIAL_LAMP].val.u = 2;
    dev->params[DUNOKQOZ_P_FINAL_LAMP].val.u = 3;  // any value but "Off" lights it
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(DUNOKQOZ_Init(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    EXPECT_STREQ(progress.text, L"Done");
    const auto all = sim->Commands();
    // If "#AXu" were never sent, find would give the end, and the position would be the number of
    // all requests.
    const size_t off = size_t(std::find(all.begin(), all.end(), "#AXu") - all.begin());
    // Eight requests, the same count as in the identification test, so Init identifies the
    // detector again before it sends anything else.
    EXPECT_EQ(off, 8u);  // after the identification
    // The second #LPr confirms the lamp. The available range is read before the scan range is
    // written, because the written pair 190..410 is the one the detector has just named. The
    // report comes last.
    EXPECT_EQ(CommandsFrom(off), (Cmds{"#AXu", "#IXu", "#LPr", "#LPwT", "#LPr", "#WRr", "#WSwX190Y410", "#ZIv"}));
    EXPECT_EQ(sim->Int("lamp"), 1);
    EXPECT_EQ(Word(DUNOKQOZ_P_SCAN_RANGE), DPK_RANGE_MAKE(190, 410));
    // Init created the list, since this test never calls MakeReportList. ASSERT stops here on
    // null, before LST_Count is given the pointer.
    ASSERT_NE(DUNOKQOZ_ReportList(dev), nullptr);
    EXPECT_GT(LST_Count(DUNOKQOZ_ReportList(dev)), 7u);

    // Put out directly in the simulator, so the lamp can be on again afterwards through nothing
    // but the request from Deinit.
    sim->Set("lamp", 0);
    const size_t before = sim->Commands().size();
    ASSERT_EQ(DUNOKQOZ_Deinit(dev, &progress), 0);
    EXPECT_STREQ(progress.text, L"Done");
    // The final lamp setting is the whole of the traffic. Deinit asks for no status and no report.
    EXPECT_EQ(CommandsFrom(before), (Cmds{"#LPwT"}));
    EXPECT_EQ(sim->Int("lamp"), 1);
    // Deinit destroys the list and clears the handle, so a pointer taken before it must not be
    // used afterwards.
    EXPECT_EQ(DUNOKQOZ_ReportList(dev), nullptr);

    // A detector of another name fails initiation with 1006.
    sim->SetText("name", "VRELM06DAD");
    EXPECT_EQ(DUNOKQOZ_Init(dev, &progress), ERROR_FILE_INVALID);
}

TEST_F(DunokQoz, LampThatNeverLightsIsWaitedForFifteenSeconds) {
    Start();
    // The simulator goes on answering lamp requests but the lamp stays off, so the wait ends by
    // its time limit and not by a failed read.
    sim->Set("lamp_broken", 1);
    dev->params[DUNOKQOZ_P_INITIAL_LAMP].val.u = 2;
    DeviceProgress progress{1, 0, nullptr};
    // Taken from the driver's clock, the one the limits below are meant for, and not from real
    // time.
    const double start = DRV_NowMs();
    // A lamp that stays dark does not fail initiation: the result is 0 and the progress text still
    // reaches "Done".
    ASSERT_EQ(DUNOKQOZ_Init(dev, &progress), 0);
    const double waited = DRV_NowMs() - start;
    EXPECT_GE(waited, 15000);
    EXPECT_LT(waited, 20000);
    EXPECT_STREQ(progress.text, L"Done");
    const auto cmds = sim->Commands();
    // More than 20 lamp reads within the wait: the driver polls, so a lamp that lights early ends
    // the wait early.
    EXPECT_GT(std::count(cmds.begin(), cmds.end(), "#LPr"), 20);
    // After the wait the remaining steps still run, up to the report request.
    EXPECT_EQ(cmds.back(), "#ZIv");
}

TEST_F(DunokQoz, FailedLampReadEndsInitEarly) {
    Start();
    // Silence on the first lamp read, unlike a lamp that answers but stays off, stops the
    // sequence.
    sim->SetFault("#LPr", vsim::DollarFault::Silent());
    DeviceProgress progress{1, 0, nullptr};
    // The return code is 0 even so. A caller can tell the early end by the progress text, which is
    // not "Done".
    EXPECT_EQ(DUNOKQOZ_Init(dev, &progress), 0);
    EXPECT_STRNE(progress.text, L"Done");
    const auto cmds = sim->Commands();
    // Nothing follows the unanswered read: no lamp write, no scan range, no report. Taking the
    // last three is valid because identification alone has already sent eight.
    EXPECT_EQ(Cmds(cmds.end() - 3, cmds.end()), (Cmds{"#AXu", "#IXu", "#LPr"}));
}

// ---- Reads and writes ---------------------------------------------------------------------------

TEST_F(DunokQoz, WritesSendTheirRequestsOrNothing) {
    Start();
    // Each row is one write. Where sent is null the value is kept on the device record and the
    // detector hears nothing, and even then the result is 0.
    struct Case {
        int index;
        uint32_t value;
        const char* sent;  // null: no traffic
    } cases[] = {
        {DUNOKQOZ_P_LAMP, 1, "#LPwT"},
        {DUNOKQOZ_P_BAND_WIDTH, 12, "#BWw12"},
        {DUNOKQOZ_P_TIME_CONSTANT, 4, "#TCw4"},
        {DUNOKQOZ_P_LAMP_AT_POWER_ON, 1, "#ALw1"},
        {DUNOKQOZ_P_SCAN_RANGE, DPK_RANGE_MAKE(200, 400), "#WSwX200Y400"},
        {DUNOKQOZ_P_ZONE, DPK_RANGE_MAKE(250, 260), nullptr},
        {DUNOKQOZ_P_AUTOZERO_AT_INJECTION, 1, nullptr},
        {DUNOKQOZ_P_SHOW_TEXT, 3, nullptr},
        {40, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // Counted before each write, so that the comparison sees the requests of this row alone.
        const size_t before = sim->Commands().size();
        const ParamValue v = Uint(c.value);
        EXPECT_EQ(DUNOKQOZ_Write(dev, c.index, &v), 0);
        EXPECT_EQ(CommandsFrom(before), c.sent ? Cmds{c.sent} : Cmds{});
    }
    // The parameter takes the new value in both kinds of write, the ones sent to the detector and
    // the ones kept locally, like the zone.
    EXPECT_EQ(Word(DUNOKQOZ_P_BAND_WIDTH), 12u);
    EXPECT_EQ(Word(DUNOKQOZ_P_SCAN_RANGE), DPK_RANGE_MAKE(200, 400));
    EXPECT_EQ(Word(DUNOKQOZ_P_ZONE), DPK_RANGE_MAKE(250, 260));
    // The pair goes out as given, start above end included.
    const ParamValue reversed = Uint(DPK_RANGE_MAKE(400, 300));
    EXPECT_EQ(DUNOKQOZ_Write(dev, DUNOKQOZ_P_SCAN_RANGE, &reversed), 0);
    EXPECT_EQ(sim->Commands().back(), "#WSwX400Y300");
}

TEST_F(DunokQoz, ReadsAsATable) {
    Start();
    // A read sends one request or none. Index 0x7FFF stands for no table entry and asks for the
    // error word with #SXr. Indexes 14 and 15 are refused before any traffic. The report row gives
    // ERROR_INVALID_HANDLE because this test has made no list.
    struct Case {
        int index;
        int result;
        const char* sent;
    } cases[] = {
        {DUNOKQOZ_P_LAMP, 0, "#LPr"},
        {DUNOKQOZ_P_BAND_WIDTH, 0, "#BWr"},
        {DUNOKQOZ_P_TIME_CONSTANT, 0, "#TCr"},
        {0x7FFF, 0, "#SXr"},
        {DUNOKQOZ_P_LIFE_TIME, 0, "#LLr"},
        {DUNOKQOZ_P_LAMP_AT_POWER_ON, 0, "#ALr"},
        {DUNOKQOZ_P_SCAN_RANGE, 0, "#WSr"},
        {DUNOKQOZ_P_AVAILABLE_RANGE, 0, "#WRr"},
        {DUNOKQOZ_P_ADV_SPEC, 0, "#ASr"},
        {DUNOKQOZ_P_LAMP_ID, 0, "#LNr"},
        {DUNOKQOZ_P_DEVICE_TIME, 0, "#RTr"},
        {DUNOKQOZ_P_OEM_NAME, 0, "#EXr"},
        {DUNOKQOZ_P_SCANDATA, 0, "#SAr"},
        {DUNOKQOZ_P_ZONE, 0, nullptr},
        {14, ERROR_INVALID_PARAMETER, nullptr},
        {15, ERROR_INVALID_PARAMETER, nullptr},
        {DUNOKQOZ_P_REPORT, ERROR_INVALID_HANDLE, nullptr},
        {DUNOKQOZ_P_SHOW_TEXT, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const size_t before = sim->Commands().size();
        EXPECT_EQ(DUNOKQOZ_Read(dev, c.index), c.result);
        EXPECT_EQ(CommandsFrom(before), c.sent ? Cmds{c.sent} : Cmds{});
    }
    // The ranges as the detector sends them, not clamped to a model.
    EXPECT_EQ(Word(DUNOKQOZ_P_SCAN_RANGE), DPK_RANGE_MAKE(220, 380));
    EXPECT_EQ(Word(DUNOKQOZ_P_AVAILABLE_RANGE), DPK_RANGE_MAKE(190, 410));
    // Without a device a read reports failure with 1, but a write answers 0.
    EXPECT_EQ(DUNOKQOZ_Read(nullptr, 1), 1);
    EXPECT_EQ(DUNOKQOZ_Write(nullptr, 1, nullptr), 0);
}

// ---- Zone signals ---------------------------------------------------------------------------------

TEST_F(DunokQoz, EachMeasurementReadsASpectrumAndAveragesBothZones) {
    Start();
    double value = -1, time = -1;
    // Mode 1 measures: one spectrum is requested and both zones are averaged, although only signal
    // B, index 1, was asked for. The call hands back the value of B and stores A as well.
    ASSERT_EQ(DUNOKQOZ_GetSignal(dev, 1, 1, &value, &time, nullptr), 0);
    EXPECT_EQ(sim->Commands(), (Cmds{"#SAr"}));
    // Zone 1 (200..300) from 220 nm: 5 x (20..100) mAU; zone 2 (300..400) to 380 nm.
    EXPECT_DOUBLE_EQ(Value(DUNOKQOZ_P_SIGNAL), 300.0);
    EXPECT_DOUBLE_EQ(value, 700.0);
    // Both signals carry the time of the spectrum they came from, not the time of their own
    // calculation, so they can be lined up with it.
    EXPECT_EQ(time, Param(DUNOKQOZ_P_SCANDATA).time);
    EXPECT_EQ(Param(DUNOKQOZ_P_SIGNAL).time, time);
    const double* all = DUNOKQOZ_All(dev);
    ASSERT_NE(all, nullptr);
    // Elements 1 to 4 are the first and last wavelength used in zone 1, then in zone 2. They are
    // the points found, 220 and 380, not the limits asked for, 200 and 400.
    EXPECT_EQ(std::vector<double>(all + 1, all + 5), (std::vector<double>{220, 300, 300, 380}));
    // Another mode hands back what is stored without traffic.
    EXPECT_EQ(DUNOKQOZ_GetSignal(dev, 0, 0, &value, nullptr, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, 300.0);
    EXPECT_EQ(sim->Commands().size(), 1u);
    // Signals past B, and no device.
    EXPECT_EQ(DUNOKQOZ_GetSignal(dev, 1, 2, &value, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DUNOKQOZ_GetSignal(dev, 1, 0x10001, &value, nullptr, nullptr), 0);
    EXPECT_EQ(DUNOKQOZ_GetSignal(nullptr, 1, 0, &value, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A zone beyond the spectrum measures 0.0 and leaves "t_all".
    dev->params[DUNOKQOZ_P_ZONE + 1].val.u = DPK_RANGE_MAKE(450, 460);
    ASSERT_EQ(DUNOKQOZ_Read(dev, DUNOKQOZ_P_SIGNAL + 1), 0);
    EXPECT_DOUBLE_EQ(Value(DUNOKQOZ_P_SIGNAL + 1), 0.0);
    // Still the start of zone 2 from the earlier measurement: a zone with no points does not
    // overwrite its pair, so this element alone does not tell whether the latest measurement found
    // any.
    EXPECT_EQ(all[3], 300.0);
    // A spectrum of 99 points measures nothing: 13 for both, values kept.
    sim->Set("scan_from", 200);
    sim->Set("scan_to", 298);
    EXPECT_EQ(DUNOKQOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr), ERROR_INVALID_DATA);
    // Both signals take the error although one was asked for, because both depend on the same
    // spectrum.
    EXPECT_EQ(Status(DUNOKQOZ_P_SIGNAL), uint32_t(ERROR_INVALID_DATA));
    EXPECT_EQ(Status(DUNOKQOZ_P_SIGNAL + 1), uint32_t(ERROR_INVALID_DATA));
    EXPECT_DOUBLE_EQ(Value(DUNOKQOZ_P_SIGNAL), 300.0);
    EXPECT_EQ(Word(DUNOKQOZ_P_SCANSIZE), 99u);
    // A refused spectrum after a good one: its status for both, values kept.
    sim->Set("scan_to", 400);
    ASSERT_EQ(DUNOKQOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr), 0);
    sim->SetFault("#SAr", vsim::DollarFault::Answer("SArERR"));
    // The detector's ERR comes through as 1, distinct from the ERROR_INVALID_DATA of a spectrum
    // that is too short.
    EXPECT_EQ(DUNOKQOZ_GetSignal(dev, 1, 0, &value, nullptr, nullptr), 1);
    EXPECT_EQ(Status(DUNOKQOZ_P_SIGNAL + 1), 1u);
    EXPECT_DOUBLE_EQ(value, 250.0);
}

TEST(DunokQozZones, MeansAsATable) {
    // A spectrum of one point a nanometre from 220 to 380 nm, y = x.
    std::vector<double> x, y;
    for (int w = 220; w <= 380; ++w) {
        // Half a nanometre apart on purpose of the check: mean is compared with y values, first
        // and last with x values, so a mix-up of the two arrays would show.
        x.push_back(w + 0.5);
        y.push_back(w);
    }
    // For 350 to 320 the halves are put in order, and the points 320.5 to 350.5 count, with y from
    // 320 to 350 and a mean of 335. For 200 to 210 the first point at or above the start is 220.5,
    // already past the end, and it is still taken. For 370 to 500 the data end first, at 380.5.
    struct Case {
        uint32_t from, to;
        int result;
        double mean, first, last;
    } cases[] = {
        {300, 300, 0, 300, 300.5, 300.5},  // one point
        {350, 320, 0, 335, 320.5, 350.5},  // halves in either order
        {200, 210, 0, 220, 220.5, 220.5},  // the first point found counts alone
        {370, 500, 0, 375, 370.5, 380.5},
        {381, 400, 1, 0, 0, 0},            // nothing reaches the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        double mean = 0, first = 0, last = 0;
        EXPECT_EQ(DUNOKQOZ_ZoneMean(x.data(), y.data(), int(x.size()), DPK_RANGE_MAKE(c.from, c.to), &mean, &first,
                                    &last),
                  c.result);
        // On failure the outputs carry no result, so they are compared for result 0 alone.
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(mean, c.mean);
            EXPECT_DOUBLE_EQ(first, c.first);
            EXPECT_DOUBLE_EQ(last, c.last);
        }
    }
}

// ---- Spectra ----------------------------------------------------------------------------------------

std::string SpectrumReply(const char* letters, int first, int last, int width, char digit, bool goodSum = true) {
    char head[32];
    std::snprintf(head, sizeof head, "%sX%03XY%03XZ%X:", letters, first, last, width);
    // With the end below the start the count would be negative and turn into a huge size_t.
    // Clamped to 0, the reply has no data: 0x14 to 0x10 gives -3 and so an empty string.
    const std::string data(size_t(width) * size_t(std::max(0, last - first + 1)), digit);
    unsigned sum = 0;
    for (unsigned char c : data) sum += c;
    char tail[16];
    // A wrong sum is one too high, the smallest possible difference. The mask keeps it to the six
    // digits that are printed.
    std::snprintf(tail, sizeof tail, ":%06X", (sum + (goodSum ? 0 : 1)) & 0xFFFFFF);
    // The detector's state and flags follow the sum.
    return head + data + tail + "00000000";
}

TEST(DunokQozSpectrum, RepliesAsATable) {
    // Static, so these arrays do not take up stack. The cases share them, each successful one
    // writing over the last.
    static double x[QOZ_SCAN_POINTS], y[QOZ_SCAN_POINTS];
    static uint8_t flags[QOZ_SCAN_POINTS];
    // Kind 0 goes with "SAr" and kind 1 with "SIr"; the wrong pairing gives 2. Result 1 is the
    // detector's own ERR, and 2 covers malformed replies: bad sum, reversed range, too many
    // points, cut short or empty. 100 to 1099 is exactly 1000 points and fits, while 1100 makes it
    // 1001 and is refused.
    struct Case {
        std::string reply;
        int kind, result, count;
    } cases[] = {
        // No model limits: any start and end the detector names.
        {SpectrumReply("SAr", 0x10, 0x14, 4, '1'), 0, 0, 5},
        {SpectrumReply("SAr", 0x3E0, 0x3E8, 6, '0'), 0, 0, 9},
        {SpectrumReply("SIr", 100, 1099, 1, '2'), 1, 0, 1000},
        // More points than the block holds.
        {SpectrumReply("SIr", 100, 1100, 1, '2'), 1, 2, 0},
        {SpectrumReply("SAr", 0x10, 0x14, 4, '1', false), 0, 2, 0},
        {SpectrumReply("SAr", 0x14, 0x10, 4, '1'), 0, 2, 0},
        {SpectrumReply("SIr", 0x10, 0x14, 4, '1'), 0, 2, 0},
        {"SArERR", 0, 1, 0},
        {"SAr", 0, 2, 0},
        {"", 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 20));
        int count = 0;
        EXPECT_EQ(DUNOKQOZ_DecodeSpectrum(c.reply.c_str(), c.kind, x, y, flags, &count), c.result);
        if (c.result == 0) {
            EXPECT_EQ(count, c.count);
        }
    }
    int count = 0;
    // Four digits of '3' make each point 0x3333. The low 13 bits are 0x1333 = 4915 and bit 13
    // gives the sign, so y is -4915. The wavelength of the first point is the start from the head,
    // 0x10 = 16.
    ASSERT_EQ(DUNOKQOZ_DecodeSpectrum(SpectrumReply("SAr", 0x10, 0x11, 4, '3').c_str(), 0, x, y, flags, &count), 0);
    EXPECT_EQ(x[0], 16);
    EXPECT_EQ(y[1], -double(0x3333 & 0x1FFF));  // bit 13 set: negative
    EXPECT_EQ(flags[1], 0);
}

// ---- Status ------------------------------------------------------------------------------------------

TEST_F(DunokQoz, StatusTellsEachNewLowestErrorOnce) {
    Start();
    struct Report {
        int severity, code;
    };
    // Declared before the window, whose handler writes into it, so it outlives the window.
    std::vector<Report> reports;
    testkit::MessageWindow window{[&reports](UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (msg != APPM_DEVICEERROR) return std::nullopt;
        // The message carries a pointer, so the fields are copied while the message is being
        // handled. Other messages are passed on by returning no value.
        const auto* r = reinterpret_cast<const DeviceErrorReport*>(l);
        reports.push_back({r->severity, r->code});
        return 0;
    }};
    dev->notifyWnd = window.hwnd();
    // The steps depend on one another, as each is judged against the word before it. The code is
    // the lowest set bit plus one: bit 0 gives 1, bit 9 gives 10, bit 31 gives 32. When bit 25
    // joins bit 9 the lowest stays 9 and nothing is told. The word 0 tells nothing either.
    struct Step {
        uint32_t word;
        int severity, code;  // code 0: nothing told
    } steps[] = {
        {1, 3, 1},
        {1, 0, 0},                // the same word again
        {1 | 1u << 9, 0, 0},      // a higher bit joins: the lowest stays
        {1u << 9, 2, 10},         // a new lowest, a warning
        {1u << 25 | 1u << 9, 0, 0},
        {0, 0, 0},
        {1u << 31, 2, 32},
        {1u << 30, 3, 31},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.word);
        reports.clear();
        sim->Set("error_word", s.word);
        // The reports are counted right after this call, so the message has to be handled before
        // the read returns.
        ASSERT_EQ(DUNOKQOZ_Read(dev, DUNOKQOZ_P_STATUS), 0);
        // The whole word is stored even when nothing is told, so higher bits can still be found
        // there.
        EXPECT_EQ(Word(DUNOKQOZ_P_ERROR), s.word);
        if (s.code) {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].code, s.code);
            EXPECT_EQ(reports[0].severity, s.severity);
        } else {
            EXPECT_TRUE(reports.empty());
        }
    }
    EXPECT_EQ(Param(DUNOKQOZ_P_STATUS).time, Param(DUNOKQOZ_P_ERROR).time);
    sim->SetFault("#SXr", vsim::DollarFault::Answer("SXrERR"));
    EXPECT_EQ(DUNOKQOZ_Read(dev, DUNOKQOZ_P_STATUS), 1);
    EXPECT_EQ(Status(DUNOKQOZ_P_ERROR), 1u);
    // The window is local and goes when the test returns, while TearDown still closes the device,
    // so the device must let go of the handle here.
    dev->notifyWnd = nullptr;
}

// ---- Report ------------------------------------------------------------------------------------------

TEST_F(DunokQoz, ReportReadFillsTheListAndTheRecordedText) {
    Start();
    // No list yet: the call is refused before anything is sent.
    EXPECT_EQ(DUNOKQOZ_ReadReport(dev), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(sim->Commands().empty());
    MakeReportList();
    ASSERT_EQ(DUNOKQOZ_Read(dev, DUNOKQOZ_P_REPORT), 0);
    EXPECT_EQ(sim->Commands(), (Cmds{"#ZIv"}));
    // The raw reply is kept as zero-terminated text in its own parameter, next to the parsed list.
    const std::string ziv(static_cast<const char*>(Param(DUNOKQOZ_P_ZIV_DATA).val.blob.data));
    EXPECT_EQ(ziv.substr(0, 3), "ZIv");
    // Used again after the later reads, which empty and refill this same list and do not replace
    // it.
    ItemList* list = DUNOKQOZ_ReportList(dev);
    EXPECT_GT(LST_Count(list), 7u);
    sim->SetFault("#ZIv", vsim::DollarFault::Answer("ZIvERR"));
    EXPECT_EQ(DUNOKQOZ_ReadReport(dev), 1);
    // A refused reply leaves the list empty, so entries of the earlier read cannot pass for
    // current ones.
    EXPECT_EQ(LST_Count(list), 0u);
    sim->SetFault("#ZIv", vsim::DollarFault::Answer("ZAvX"));
    // A reply to some other request gives 2, apart from the 1 of a refusal.
    EXPECT_EQ(DUNOKQOZ_ReadReport(dev), 2);
}

TEST(DunokQozReport, SectionsChangesAndHistory) {
    ItemList* list = LST_Create(DUNOKQOZ_ReportEntryProc);
    // The section depends on position as well as on the name: of eight entries with the same
    // prefix, seven count as general and the eighth as a parameter.
    EXPECT_EQ(DUNOKQOZ_ParseReportText("PP_A:1;PP_B:2;PP_C:3;PP_D:4;PP_E:5;PP_F:6;PP_G:7;PP_H:8", list), 8);
    EXPECT_EQ(QOZ_CountReportEntries(list, QRE_GENERAL), 7);
    EXPECT_EQ(QOZ_CountReportEntries(list, QRE_PARAM), 1);
    LST_Clear(list);
    EXPECT_EQ(DUNOKQOZ_ParseReportText("FG_A:1;FG_B:2;FG_C:3;FG_D:4;FG_E:5;FG_F:6;FG_G:7;XY_NAME:abc;NAME2:abc;X:1;X:2",
                                       list),
              11);
    EXPECT_EQ(QOZ_CountReportEntries(list, QRE_OTHER), 4);
    EXPECT_EQ(QOZ_CountReportEntries(list, QRE_NOCLASS), 4);
    EXPECT_EQ(QOZ_CountReportEntries(list, QRE_CHANGED), 2);
    StrBufW* buf = UTL_CreateStrBufW(L"");
    // The document is built from the list alone, so the device may be null.
    ASSERT_EQ(DUNOKQOZ_BuildDeviceReport(nullptr, buf, list), 1);
    // Copied, because the same buffer is filled again for the next document.
    const std::wstring doc = buf->text;
    // The head shows the number of entries, 11, and the number counted as changed, 2, as counted
    // above.
    EXPECT_NE(doc.find(L"{\\b\\i Total Items:}\\tab 11 / {\\cf1\\b 2 - run autozero}\\par\n"), std::wstring::npos);
    // XY_NAME is printed as NAME, without its prefix and with a question mark.
    EXPECT_NE(doc.find(L"{NAME: \\tab abc \\tab(?)\\par}"), std::wstring::npos);
    // The history section appears when the list has an entry for it, as the next document shows.
    EXPECT_EQ(doc.find(L"Decode error history"), std::wstring::npos);
    LST_Clear(list);
    DUNOKQOZ_ParseReportText("FF_ERRORS_HISTORY:x0000000000x0100000000", list);
    ASSERT_EQ(DUNOKQOZ_BuildDeviceReport(nullptr, buf, list), 1);
    EXPECT_NE(std::wstring(buf->text).find(L"Decode error history}\\par\n   - No errors\\par"),
              std::wstring::npos);
    LST_Clear(list);
    // An empty list is no failure: the result is 1 and the document says that there is no data.
    ASSERT_EQ(DUNOKQOZ_BuildDeviceReport(nullptr, buf, list), 1);
    EXPECT_NE(std::wstring(buf->text).find(L"{\\cf1\\b No data!}\\par}"), std::wstring::npos);
    UTL_FreeStrBufW(buf);
    LST_Destroy(list);
    EXPECT_STREQ(DUNOKQOZ_ErrorText(0), L"No error.");
    // Error numbers start at 1, so 32 means bit 31, which is 3 * 8 + 7: byte 3, bit 7.
    EXPECT_EQ(std::wstring(DUNOKQOZ_ErrorBitText(32)), L"ERR3 bit7: Extended unspecified error.");
    EXPECT_STREQ(DUNOKQOZ_StateText(9), L"Cont. scan");
    // The low byte alone is used: 0x1FF becomes 0xFF, which is 255.
    EXPECT_STREQ(DUNOKQOZ_StateText(0x1FF), L"Unknown 255");
}

// ---- Actions and events ----------------------------------------------------------------------------

TEST_F(DunokQoz, ActionsAndEvents) {
    Start();
    EXPECT_EQ(DUNOKQOZ_Action(dev, 0), 0);
    EXPECT_EQ(DUNOKQOZ_Action(dev, 1), 0);
    EXPECT_EQ(DUNOKQOZ_Action(dev, 2), 0);
    EXPECT_EQ(DUNOKQOZ_Autozero(dev), 0);
    // Four calls leave three requests, so one of the actions succeeds without traffic. Autozero
    // comes last and sends the second #ZRw.
    EXPECT_EQ(sim->Commands(), (Cmds{"#ZRw", "#SGw2", "#ZRw"}));
    EXPECT_EQ(DUNOKQOZ_Event(dev, DEVE_LAMPS, 1), 1);
    EXPECT_EQ(sim->Commands().back(), "#LPwT");
    // Without an on-line panel the show-spectrum event has nowhere to go.
    const size_t before = sim->Commands().size();
    // Answering 1 means that the event was taken, not that a spectrum was read, hence the
    // unchanged count below.
    EXPECT_EQ(DUNOKQOZ_Event(dev, DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(sim->Commands().size(), before);
    // With the query bit the driver is asked whether it knows the event. The spectrum event needs
    // a device for a yes, the lamp event does not.
    EXPECT_EQ(DUNOKQOZ_Event(dev, DEVE_QUERY | DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(DUNOKQOZ_Event(nullptr, DEVE_QUERY | DEVE_SPECTRUM, 0), 0);
    EXPECT_EQ(DUNOKQOZ_Event(nullptr, DEVE_QUERY | DEVE_LAMPS, 0), 1);
    // An event the driver does not know gives 0.
    EXPECT_EQ(DUNOKQOZ_Event(dev, 5, 0), 0);
    sim->SetFault("#ZRw", vsim::DollarFault::Answer("ZRwERR"));
    // The refusal comes back as the result of the action, which also shows that action 0 is one
    // that sends #ZRw.
    EXPECT_EQ(DUNOKQOZ_Action(dev, 0), 1);
}

}  // namespace
