// The NVO7000 column oven and the RQ12 concentrator against the simulated
// module: tables and models, identification with the model check, the
// status word, the settings groups sent as one command each, the heat
// switch's repeats, the rate table, the temperature FIFO's stamps, and the
// texts of errors, warnings and log events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/property_values.h"
#include "devices/device_signals.h"
#include "devices/signals.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/gen2_device.h"
#include "drivers/frame_b/nvo7000.h"
#include "foundation/clock.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "sim/netmod/nvo7000_sim.h"
#include "testdrivers/queued_points.h"

using vsim::netmod::FrameFault;
using vsim::netmod::NvoKind;
using vsim::netmod::Nvo7000Sim;
using vsim::netmod::Reply;

namespace {

// The fixture below hands OnLoopback just a simulator type and the driver's create function, so
// the module kind has to be part of the type. KindSim binds it in a default constructor, and one
// fixture can then serve both kinds.
template <NvoKind Kind>
struct KindSim : Nvo7000Sim {
    KindSim() : Nvo7000Sim(Kind) {}
};

// Kind picks the simulated module and Create the driver under test, and the two have to belong
// together, as in the Oven and Concentrator aliases. SetUp stops after OpOpen: identification and
// initiation are left to the tests, because several of them change the module's identity, the
// configured model or the rate first.
template <NvoKind Kind, DriverCreateFn Create>
class NvoFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(DEV_BuildSignals(m.get()), 0);
        // The queue is made by hand before the device is opened. The FIFO test expects
        // NVO_GetSignal to hand back this same queue and then takes the stamped points out of it.
        m->params[NVO_TEMPERATURE].queue = DEV_CreateDataQueue();
        ASSERT_EQ(m->ops.OpOpen(m.get()), 0);
    }
    // Deinit runs before the link is closed, and it also runs after tests that never called Init
    // or whose Init failed. Its result is not checked, so a teardown error does not fail a test.
    void TearDown() override {
        DeviceProgress progress{1, 0, nullptr};
        NVO_Deinit(m.get(), &progress);
        m->ops.OpClose(m.get());
    }
    int Init() {
        DeviceProgress progress{1, 0, nullptr};
        return m->ops.OpInit(m.get(), &progress);
    }
    int Write(int index, double v) {
        ParamValue pv{};
        // The value must go into the member that matches the parameter's type, since the driver
        // reads that one. For the other types the double is cut to a whole number, so 3.0 goes out
        // as 3.
        if (m->params[index].type == DVT_DOUBLE) pv.d = v;
        else pv.u = static_cast<uint32_t>(v);
        return m->ops.OpWrite(m.get(), index, &pv);
    }
    // A preset stores a setting for a later group write without sending a frame. It fills the
    // unsigned member whatever the type, so it suits the index and switch settings used here but
    // not a parameter of type DVT_DOUBLE.
    int Preset(int index, uint32_t v) {
        ParamValue pv{};
        pv.u = v;
        return m->ops.OpPreset(m.get(), index, &pv);
    }
    // Filters the simulator's request record by command and keeps the order of arrival, so size()
    // counts the repeats and back() is the latest. In the commands used here reads are even and
    // the matching writes odd, such as 0x2A6 and 0x2A7 for the rate.
    std::vector<vsim::netmod::Frame> Sent(uint16_t cmd) {
        std::vector<vsim::netmod::Frame> out;
        for (const auto& f : m.module.Requests())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    // The arrow reaches the driver's device and the dot the harness: m->params is what the driver
    // holds, m.module is the simulated instrument at the other end of the link.
    gen2test::OnLoopback<KindSim<Kind>> m{Create};
};

using Oven = NvoFixture<NvoKind::Oven, NVO_Create>;
using Concentrator = NvoFixture<NvoKind::Rq12, NVO_CreateRq12>;

std::wstring Event(uint32_t word) {
    StrBufW* b = UTL_CreateStrBufW(nullptr);
    NVO_AppendEventText(b, word);
    // The text is copied into a string before the buffer is freed, so the result does not depend
    // on the buffer's life.
    std::wstring s = UTL_GetStrBufTextW(b);
    UTL_FreeStrBufW(b);
    return s;
}

}  // namespace

TEST_F(Oven, TablesModelsAndRanges) {
    EXPECT_EQ(m->paramCount, NVO_PARAM_COUNT);
    EXPECT_EQ(m->signalCount, 8);
    EXPECT_FALSE(m->signals[0].disabled);
    EXPECT_TRUE(m->signals[7].disabled);
    EXPECT_EQ(m->params[NVO_FREQUENCY].val.u, 3u);
    EXPECT_STREQ(m->params[NVO_FREQUENCY].guid, L"1");
    // The info blocks carry their descriptors for the info report.
    ASSERT_NE(m->params[NVO_DIAG_INFO].guid, nullptr);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom checks the model names further down.
    EXPECT_EQ(std::wstring(m->params[NVO_DIAG_INFO].guid).rfind(L"|DevTime[h;", 0), 0u);
    EXPECT_NE(m->params[NVO_ETHERNET_INFO].guid, nullptr);
    for (int i = 0; i < m->paramCount; ++i) {
        if (m->params[i].guid) {
            EXPECT_GT(DEV_MultiStrLength(m->params[i].guid), 1) << i;
        }
    }
    EXPECT_EQ(m->params[NVO_ACT_DIN1].val.u, 0x10011u);
    EXPECT_EQ(m->params[NVO_T_SETALL].val.blob.len, 269u);
    EXPECT_EQ(m->params[NVO_T_FIFOST].val.blob.len, 112u);
    EXPECT_EQ(m->params[6].label[0], L'\0');
    EXPECT_EQ(m->frameFlags, 1u);
    struct Case {
        uint32_t model;
        double low, high;
    };
    // Model 7 is not in the series and must get the limits of model 0, 0 to 80. The other rows pin
    // the range of each known model.
    for (const Case& c : {Case{0, 0, 80}, Case{1, 10, 60}, Case{2, 20, 99.9}, Case{3, 20, 99.9}, Case{7, 0, 80}}) {
        m->params[NVO_MODEL].val.u = c.model;
        // Validation resets the link to port 10001, while the simulator is reached through the
        // port the harness set. The port is saved and put back in each round, or the later
        // traffic, teardown included, would go to the wrong place.
        const uint16_t port = m->link.port;
        EXPECT_EQ(NVO_Validate(m.get(), 0), 1);
        EXPECT_EQ(m->link.port, 10001);
        m->link.port = port;
        EXPECT_DOUBLE_EQ(m->params[NVO_SET_TEMP].min.d, c.low) << c.model;
        EXPECT_DOUBLE_EQ(m->params[NVO_SET_TEMP].max.d, c.high) << c.model;
    }
    DeviceInfo info{};
    // The description is asked for with a null device, so it has to come from the driver itself
    // and not from an opened instrument.
    ASSERT_EQ(m->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVO7000");
}

TEST_F(Concentrator, TheModelMustMatchTheConfiguredOne) {
    DeviceInfo info{};
    ASSERT_EQ(m->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.title, L"Sample concentrator");
    EXPECT_EQ(m->params[NVO_MODEL].val.u, 3u);
    wchar_t model[64] = {};
    ASSERT_EQ(NVO_Identify(m.get(), model, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(std::wstring(model).rfind(L"NVO7_RQ12-", 0), 0u);
    // The module still reports an RQ12, model 3, while the device is configured as 0. Init must
    // refuse the pair and leave the configured 0 alone; overwriting it with the identified model
    // would make a second attempt pass.
    m->params[NVO_MODEL].val.u = 0;
    EXPECT_EQ(Init(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(m->params[NVO_MODEL].val.u, 0u);
    m->params[NVO_MODEL].val.u = 3;
    ASSERT_EQ(Init(), 0);
    // Boards: hardware, firmware and unique number of the first.
    const auto* boards = static_cast<const char*>(m->params[NVO_BOARDS_INFO].val.blob.data);
    EXPECT_STREQ(boards, "0102");
    EXPECT_STREQ(boards + 8, "5.00");
    EXPECT_STREQ(boards + 16, "0001-00A1-0042");
    EXPECT_STREQ(boards + 88, "6.10");
}

// Every model of the series is told by its module name, whether the name
// begins with the model's own name or carries it after the family's "NVO7_",
// and a device configured as that model starts.
TEST_F(Oven, EveryModelIsIdentifiedAndStarts) {
    struct Case {
        const char* name;
        uint32_t model;
    };
    // The last row shows the fallback: a name with the family's prefix but an unknown model is
    // still accepted and counts as model 0.
    for (const Case& c : {Case{"RUR7080", 0}, Case{"NVO7_RUR7080", 0}, Case{"NVO7_QM3300", 1}, Case{"VUD7099", 2},
                          Case{"NVO7_VUD7099", 2}, Case{"NVO7_RQ12", 3}, Case{"NVO7_OTHER", 0}}) {
        SCOPED_TRACE(c.name);
        vsim::netmod::Gen2Ident id = m.module.Ident();
        id.name = c.name;
        m.module.SetIdent(id);
        // 9 is a value no row expects, so a correct model afterwards proves that NVO_Identify
        // stored it. Init then compares the module with that stored model.
        m->params[NVO_MODEL].val.u = 9;
        wchar_t model[64] = {};
        ASSERT_EQ(NVO_Identify(m.get(), model, nullptr, nullptr, nullptr), 1);
        EXPECT_EQ(m->params[NVO_MODEL].val.u, c.model);
        EXPECT_EQ(std::wstring(model).rfind(std::wstring(c.name, c.name + std::strlen(c.name)) + L"-", 0), 0u);
        EXPECT_EQ(Init(), 0);
        DeviceProgress progress{1, 0, nullptr};
        // Each round initiates the device anew under another name, so the previous initiation is
        // ended first.
        NVO_Deinit(m.get(), &progress);
    }
}

TEST_F(Oven, NotAnOvenIsNotIdentified) {
    vsim::netmod::Gen2Ident id = m.module.Ident();
    id.name = "NVD7800";
    m.module.SetIdent(id);
    EXPECT_EQ(NVO_Identify(m.get(), nullptr, nullptr, nullptr, nullptr), 0);
    // A module of another family gives ERROR_FILE_INVALID, unlike the ERROR_INVALID_PARAMETER for
    // a module of the right family but the wrong model.
    EXPECT_EQ(Init(), ERROR_FILE_INVALID);
}

TEST_F(Oven, StatusWord) {
    ASSERT_EQ(Init(), 0);
    // The input's full scale is 65535 for 10000 mV. Raw 32768 is therefore 32768 * 10000 / 65535 =
    // 5000.08 mV, the value expected below.
    m.module.SetAnalogInputMv(32768 * 10000.0 / 65535);
    m.module.SetTemperature(36.6);
    ASSERT_EQ(NVO_Write(m.get(), NVO_HEAT, [] {
                  // The value is static because its address leaves the lambda; a local one would
                  // be gone before NVO_Write reads it.
                  static ParamValue v{};
                  v.u = 1;
                  return &v;
              }()),
              0);
    uint8_t state = 0;
    ASSERT_EQ(NVO_ReadStatus(m.get(), &state), 0);
    // 0xC3 with the heat on and 0x83 with it off differ in bit 0x40 alone, and NVO_HEAT follows
    // that bit on each status read.
    EXPECT_EQ(state, 0xC3);
    EXPECT_EQ(m->params[NVO_HEAT].val.u, 1u);
    EXPECT_NEAR(m->params[NVO_ANALOG_IN].val.d, 5000.08, 0.01);
    Write(NVO_HEAT, 0);
    ASSERT_EQ(NVO_ReadStatus(m.get(), &state), 0);
    EXPECT_EQ(state, 0x83);
    EXPECT_EQ(m->params[NVO_HEAT].val.u, 0u);
    // A new critical error: the highest bit kept, and it counts as seen.
    m.module.SetErrors(1ull << 40);
    ASSERT_EQ(NVO_ReadStatus(m.get(), nullptr), 0);
    EXPECT_EQ(m->params[NVO_T_TOPERROR].val.i, 40);
    uint32_t errors[2];
    std::memcpy(errors, m->params[NVO_ERRORS].val.blob.data, 8);
    // The 64 error bits are kept as two 32-bit words, the low one first. Bit 40 is therefore bit
    // 40 - 32 = 8 of the second word.
    EXPECT_EQ(errors[1], 1u << 8);
    EXPECT_EQ(NVO_ErrorLevel(40), 4);
    EXPECT_EQ(NVO_ErrorLevel(31), 3);
    // With its FIFO signal off the temperature comes from the status.
    m->signals[0].disabled = 1;
    ASSERT_EQ(NVO_ReadStatus(m.get(), nullptr), 0);
    EXPECT_NEAR(m->params[NVO_TEMPERATURE].val.d, 36.6, 0.01);
    // A status reply cut to 23 bytes is refused as a whole. ERROR_INVALID_FUNCTION has the value
    // 1, which is also what the status record shows.
    m.module.SetFault(0x220, FrameFault::ShortData(23));
    EXPECT_EQ(NVO_ReadStatus(m.get(), nullptr), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m->params[NVO_STATUS].status, 1u);
}

TEST_F(Oven, SettingsGroupsGoOutWhole) {
    ASSERT_EQ(Init(), 0);
    Preset(NVO_CFG_AIN, 1);
    Preset(NVO_CFG_DIN1, 2);
    Preset(NVO_CFG_DIN2, 0);
    ASSERT_EQ(Write(NVO_CFG_DOUT, 3), 0);
    auto io = Sent(0x265);
    ASSERT_EQ(io.size(), 1u);
    // The length is given explicitly because the block holds a zero byte; without it the string
    // would end after \x02. The order is AIN, DIN1, DIN2, DOUT, and the three presets went out
    // with the one write.
    EXPECT_EQ(io[0].data, std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(m.module.IoBlock(), std::string("\x01\x02\x00\x03", 4));
    Preset(NVO_BRIGHTNESS, 7);
    ASSERT_EQ(Write(NVO_LOG_LEVEL, 1), 0);
    ASSERT_EQ(Sent(0x263).size(), 1u);
    // Brightness travels as index + 1, so the preset 7 becomes 8 on the wire, and reading the
    // display block back gives 7 again.
    EXPECT_EQ(Sent(0x263)[0].data[0], '\x08');
    EXPECT_EQ(Sent(0x263)[0].data[4], '\x01');
    ASSERT_EQ(NVO_ReadDisplay(m.get()), 0);
    EXPECT_EQ(m->params[NVO_BRIGHTNESS].val.u, 7u);

    ASSERT_EQ(Write(NVO_SET_TEMP, 45.555), 0);
    // The temperature travels in hundredths of a degree, high byte first: 45.555 is 4555.5,
    // rounded to 4556 = 0x11CC. That is why the value read back is 45.56 and not what was written.
    EXPECT_EQ(Sent(0x281).back().data, std::string("\x11\xCC", 2));  // 4556
    ASSERT_EQ(NVO_ReadSetTemp(m.get()), 0);
    EXPECT_DOUBLE_EQ(m->params[NVO_SET_TEMP].val.d, 45.56);
    ASSERT_EQ(Write(NVO_TOLERANCE, 1.5), 0);
    EXPECT_DOUBLE_EQ(m.module.Tolerance(), 1.5);
    ASSERT_EQ(Write(NVO_DIG_OUT, 1), 0);
    EXPECT_EQ(Sent(0x2A3).back().data, std::string("\x00\x01\x00\x00", 4));
    EXPECT_EQ(Write(NVO_TEMPERATURE, 1), 1);
    // Out of the model's range the module refuses.
    EXPECT_EQ(Write(NVO_SET_TEMP, 95), ERROR_INVALID_OPERATION);
}

TEST_F(Oven, HeatIsAskedAgainWhileTheModuleAnswersAnUnknownStatus) {
    // Two refusals and then an answer make three requests in all. The caller sees only the final
    // success.
    m.module.SetFault(0x223, FrameFault::Status(0x8003).Times(2));
    ASSERT_EQ(Write(NVO_HEAT, 1), 0);
    EXPECT_EQ(Sent(0x223).size(), 3u);
    EXPECT_TRUE(m.module.Heating());
    EXPECT_EQ(Sent(0x223).back().data, std::string("\x01", 1));
    // This status has no repeat count and stays in force. It must reach the caller as ERROR_BUSY.
    m.module.SetFault(0x223, FrameFault::Status(0x8001));
    EXPECT_EQ(Write(NVO_HEAT, 0), ERROR_BUSY);
}

TEST_F(Oven, RatesByTheirTable) {
    struct Case {
        uint16_t rate;
        uint32_t index;
    };
    uint16_t rate = 0;
    // The handler holds rate by reference, so changing the variable changes the module's next
    // answer without installing a new handler. The reply is two bytes, high byte first.
    m.module.On(0x2A6, [&rate](const vsim::netmod::Frame&) {
        return Reply::Data(std::string{static_cast<char>(rate >> 8), static_cast<char>(rate)});
    });
    // A rate between two entries takes the next higher one, as 7 does with index 3, and one above
    // the table takes the last, as 1000 does with index 6.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{7, 3}, Case{100, 6}, Case{1000, 6}}) {
        rate = c.rate;
        ASSERT_EQ(NVO_Read(m.get(), NVO_FREQUENCY), 0);
        EXPECT_EQ(m->params[NVO_FREQUENCY].val.u, c.index) << c.rate;
    }
    // Index 9 lies beyond the last entry, so the last rate goes out: 0x64 = 100, the same rate
    // that read back as index 6 above.
    ASSERT_EQ(Write(NVO_FREQUENCY, 9), 0);
    EXPECT_EQ(Sent(0x2A7).back().data, std::string("\x00\x64", 2));
}

TEST_F(Oven, TemperatureSamplesAreStampedFromTheClear) {
    m.module.UseManualClock(0);
    ASSERT_EQ(Write(NVO_FREQUENCY, 2), 0);  // 5 S/s
    ASSERT_EQ(Init(), 0);
    double clear = 0;
    // The first 8 bytes of the FIFO state hold the time at which the FIFO was cleared, as a
    // double. Sample i is stamped clear + i * 200 ms at 5 samples a second.
    std::memcpy(&clear, m->params[NVO_T_FIFOST].val.blob.data, 8);
    // 1900 ms at one sample per 200 ms gives the samples at 0, 200 and so on to 1800, ten in all.
    m.module.AdvanceClock(1900);
    double value = 0;
    DataQueue* queue = nullptr;
    ASSERT_EQ(NVO_GetSignal(m.get(), 1, 0, &value, nullptr, &queue), 0);
    EXPECT_EQ(queue, m->params[NVO_TEMPERATURE].queue);
    auto p = testkit::TakeQueuedPoints(&m->params[NVO_TEMPERATURE]);
    ASSERT_EQ(p.t.size(), 10u);
    for (size_t i = 0; i < p.t.size(); ++i) EXPECT_NEAR(p.t[i], clear + 200.0 * i, 1e-6);
    EXPECT_NEAR(value, 22.5, 0.01);
    // The next chunk's sequence jumps by 3: three lost. The module's clock
    // ran ahead of the program's here, so the time base is more than a
    // second off and the last sample takes the request's time.
    m.module.AdvanceClock(1000);
    // The two bytes at offset 0 are the sequence number of the chunk's first sample. Ten samples,
    // 0 to 9, were taken, so 10 is due, and 13 means 13 - 10 = 3 lost.
    m.module.SetFault(0x2A4, FrameFault::PatchNum(0, 13, 2).Times(1));
    const double before = CLK_NowMs();
    ASSERT_EQ(NVO_GetSignal(m.get(), 1, 8, nullptr, nullptr, nullptr), 0);
    const double after = CLK_NowMs();
    int32_t lost = 0;
    // The lost count sits at offset 10, which is not a multiple of 4, so it is copied out and not
    // read through an int pointer.
    std::memcpy(&lost, static_cast<const uint8_t*>(m->params[NVO_T_FIFOST].val.blob.data) + 10, 4);
    EXPECT_EQ(lost, 3);
    p = testkit::TakeQueuedPoints(&m->params[NVO_TEMPERATURE]);
    ASSERT_FALSE(p.t.empty());
    EXPECT_GE(p.t.back(), before);
    EXPECT_LE(p.t.back(), after);
    // The last sample is tied to the request's time and the earlier ones are counted back from it,
    // so the spacing of 200 ms holds within the chunk.
    EXPECT_NEAR(p.t.back() - p.t[0], 200.0 * (p.t.size() - 1), 1e-6);
    // A count that lies is refused and stamps nothing.
    m.module.AdvanceClock(1000);
    m.module.SetFault(0x2A4, FrameFault::PatchNum(2, 501, 2).Times(1));
    EXPECT_EQ(NVO_TempFifoToQueue(m.get()), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(m->params[NVO_TEMPERATURE].status, 1u);
    EXPECT_TRUE(testkit::TakeQueuedPoints(&m->params[NVO_TEMPERATURE]).t.empty());
}

TEST_F(Oven, LogsAreReadInStepsAndWrittenWithTheirTexts) {
    ASSERT_EQ(Init(), 0);
    std::vector<vsim::netmod::Gen2LogEntry> entries(20);
    for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = static_cast<uint16_t>(i);
        entries[i].seconds = static_cast<uint32_t>(i * 10);
        entries[i].state = 0x83;
        entries[i].prevState = 0x43;
        entries[i].events = 0x91000000u;
    }
    entries[3].errors = 1ull << 17;
    entries[3].warnings = 1ull << 8;
    m.module.SetLog(entries);
    // An argument of 1 starts the log from its beginning and 0 goes on from where the last step
    // ended. The third call finds nothing left, and its ERROR_FILE_NOT_FOUND, value 2, is also the
    // record's status.
    EXPECT_EQ(NVO_ReadLogPart(m.get(), 1), 0);
    EXPECT_EQ(NVO_ReadLogPart(m.get(), 0), 0);
    EXPECT_EQ(NVO_ReadLogPart(m.get(), 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m->params[NVO_T_LOG].status, 2u);
    EXPECT_GE(LST_Count(NVO_LogList(m.get())), 20u);
    const int cmp = NVO_ReadCompLogPart(m.get(), 1);
    // The simulated module may or may not have entries of this second log, so both results pass.
    // What must hold is that the record's status repeats the returned code.
    EXPECT_TRUE(cmp == 0 || cmp == ERROR_FILE_NOT_FOUND) << cmp;
    EXPECT_EQ(m->params[NVO_T_CMP].status, static_cast<uint32_t>(cmp));
    StrBufW* out = UTL_CreateStrBufW(nullptr);
    ASSERT_EQ(DLB_BuildLogReport(m.get(), out, NVO_LogList(m.get()), nullptr, 0, NVO_LogRow, 0), 1);
    const std::wstring doc = UTL_GetStrBufTextW(out);
    UTL_FreeStrBufW(out);
    // Entry 3 was given 30 seconds, shown in hours: 30 / 3600 = 0.008. States 0x83 and 0x43 become
    // Ready and Init, and the single bits 17 and 8 become the numbers and the texts at the end.
    EXPECT_NE(doc.find(L"3\\tab Ready\\tab Init\\tab 0.008\\tab 17\\tab 8\\tab 0x91000000\\tab Device start (power-up)"
                       L", ERR17:Temperature exceeded safety limit!, WRN08:Temperature tolerance over limit!"),
              std::wstring::npos);
}

TEST(NvoTexts, EventWords) {
    struct Case {
        uint32_t word;
        const wchar_t* text;
    };
    // Fields are cut out of the word's low bits. 0xF830 is -2000 as a signed 16-bit number, so
    // -20.00 degrees. 0x7FF and 0x800 are signed 12-bit values, 2047 and -2048 tenths, while the
    // current's 0xFFF is unsigned: 4095 * 10 = 40950 mA. Words with no text give an empty string.
    const Case cases[] = {
        {0x8A000000u, L""},
        {0x11000000u, L""},
        {0x89000007u, L"Key pressed (Enter)"},
        {0x8900000Eu, L"Key pressed (?)"},
        {0x8CC38343u, L"State changed (Running, prev: 0x83, act: 0x43)"},
        {0xA0ABF830u, L"Desired temp. changed (-20.00\u00B0C)"},
        {0xA4FFF830u, L"Desired temp. reached (-20.00 \u00B0C)"},
        {0xAB7FF800u, L"Output voltage error (front: 204.7 V, rear: -204.8 V)"},
        {0xAC7FF800u, L"Temperature error (front: 204.7 \u00B0C, rear: -204.8 \u00B0C)"},
        {0xAAFFFFFFu, L"Output current error (front: 40950 mA, rear: 40950 mA)"},
        {0xC1FF0305u, L"Error changed (reset all no-block)"},
        {0xC1020105u, L"Error changed (set 5, pos: 2)"},
        {0xC2000003u, L"Warning changed (reset 3)"},
        {0xC8138000u, L"Safety test failed (1-Bridge test before start, step: 3-Front cooling MOSFETs turn off, "
                      L"switch: on"},
        {0xC83A0000u, L"Safety test failed (3-Initiation relay off test, step: 10-Unknown step, switch: off"},
        {0xC8910000u, L"Safety test failed (9-Unknown test, step: 1-Unknown step"},
        {0xCA00ABCDu, L"Program run failed (0x00ABCD)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Event(c.word), c.text) << std::hex << c.word;
    EXPECT_STREQ(NVO_ErrorText(7), L"Unknown error!");
    EXPECT_STREQ(NVO_ErrorText(63), L"Unknown error!");
    EXPECT_STREQ(NVO_ErrorText(42), L"Leakage! Remove all leaks. Dry up sensor and wait for 60s to update.");
    EXPECT_STREQ(NVO_WarningText(7), L"Unknown warning!");
    EXPECT_STREQ(NVO_WarningText(13), L"Unknown warning!");
    EXPECT_STREQ(NVO_StateText(0xC3), L"Running");
    StrBufW* row = UTL_CreateStrBufW(nullptr);
    // Column 3 without an entry and column 5 both have nothing to show. They return 0 and leave
    // the buffer empty.
    EXPECT_EQ(NVO_LogRowProc(nullptr, row, 3, 0, nullptr), 0);
    EXPECT_EQ(NVO_LogRowProc(nullptr, row, 5, 0, nullptr), 0);
    EXPECT_STREQ(UTL_GetStrBufTextW(row), L"");
    UTL_FreeStrBufW(row);
}
