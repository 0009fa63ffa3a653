// The NVD7000 absorbance detector against the simulated module: tables and
// model limits, identification with the model check, the settings image
// sent block by block in big-endian, the reads and their code tables, the
// status in all its lengths, lamp switching that waits for idle, the
// wavelength and the signal name, the absorbance FIFO's time base and held
// values, scans and their export, and the texts of log rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/device_signals.h"
#include "devices/driver_registry.h"
#include "devices/signals.h"
#include "devices/station_messages.h"
#include "devices/device_timers.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_b/dlb_module.h"
#include "drivers/frame_b/gen2_device.h"
#include "drivers/frame_b/nvd7000.h"
#include "foundation/clock.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "platform/core/winuser.h"
#include "sim/netmod/nvd7000_sim.h"
#include "support/test_support.h"
#include "testdrivers/queued_points.h"

using vsim::netmod::FrameFault;
using vsim::netmod::Nvd7000Sim;
using vsim::netmod::NvdModel;

namespace {

// The driver's rule clock is the module's manual clock: a lamp wait of
// seconds passes at once, and the module's states follow it.
Nvd7000Sim* g_module = nullptr;
// Plain functions, not lambdas with a capture, stand behind the clock, so they reach the module
// through the global pointer. Both dereference it unchecked: g_module must be set for as long as
// they are installed.
double ModuleNow() { return g_module->ModuleNowMs(); }
void ModuleSleep(uint32_t ms) { g_module->AdvanceClock(ms); }

// Carries the model in the type, because the fixture builds its device and module from NVD_Create
// alone and has no argument left for a model.
template <NvdModel Model>
struct ModelSim : Nvd7000Sim {
    ModelSim() : Nvd7000Sim(Model) {}
};

// Opens a driver device against a simulated module of the given model and closes both after the
// test. SetUp stops at the open link; a test that needs an identified device calls Init itself,
// and some tests deliberately work without it.
template <NvdModel Model>
class NvdFixture : public ::testing::Test {
protected:
    void SetUp() override {
        g_module = &m.module;
        // The pointer is set one step earlier, since from here on a clock call by the driver ends
        // in ModuleNow.
        DRV_SetClock(ModuleNow, ModuleSleep);
        ASSERT_EQ(DEV_BuildSignals(m.get()), 0);
        // The queues belong to the fixture: they are created here for the two recorded signals and
        // freed by hand in TearDown.
        m->params[NVD_ABSORBANCE].queue = DEV_CreateDataQueue();
        m->params[NVD_LAMP_TEMP].queue = DEV_CreateDataQueue();
        // The configured model must agree with the simulated one, or the model check of the
        // initiation refuses with ERROR_INVALID_PARAMETER.
        m->params[NVD_MODEL].val.u = static_cast<uint32_t>(Model);
        ASSERT_EQ(m->ops.OpOpen(m.get()), 0);
    }
    // Undoes SetUp in reverse. The deinitiation may still switch lamps, so it needs the open link
    // and the module's clock; the queues go once the device is closed.
    void TearDown() override {
        DeviceProgress progress{1, 0, nullptr};
        NVD_Deinit(m.get(), &progress);
        m->ops.OpClose(m.get());
        for (int i : {NVD_ABSORBANCE, NVD_LAMP_TEMP}) {
            DEV_FreeDataQueue(m->params[i].queue);
            m->params[i].queue = nullptr;
        }
        // The clock is taken back before the pointer is cleared; the other way round, a clock call
        // in between would dereference null.
        DRV_SetClock(nullptr, nullptr);
        g_module = nullptr;
    }
    // Returns the driver's code instead of asserting it, so that tests can also expect a refused
    // initiation. It may be called repeatedly on one open link.
    int Init() {
        DeviceProgress progress{1, 0, nullptr};
        return m->ops.OpInit(m.get(), &progress);
    }
    // Picks the union member by the parameter's type. Integers pass through int64_t because
    // converting a negative double straight to an unsigned type is undefined; this way -1 becomes
    // 0xFFFFFFFF.
    int Write(int index, double v) {
        ParamValue pv{};
        if (m->params[index].type == DVT_DOUBLE) pv.d = v;
        else pv.u = static_cast<uint32_t>(static_cast<int64_t>(v));
        return m->ops.OpWrite(m.get(), index, &pv);
    }
    // Converts like Write, but goes through OpPreset, which changes the record and leaves the
    // module alone until a later write sends the block.
    int Preset(int index, double v) {
        ParamValue pv{};
        if (m->params[index].type == DVT_DOUBLE) pv.d = v;
        else pv.u = static_cast<uint32_t>(static_cast<int64_t>(v));
        return m->ops.OpPreset(m.get(), index, &pv);
    }
    // Filters the module's request log by command code, in the order of arrival. The frames are
    // copied, so a result kept in a test does not change when more requests come in.
    std::vector<vsim::netmod::Frame> Sent(uint16_t cmd) {
        std::vector<vsim::netmod::Frame> out;
        for (const auto& f : m.module.Requests())
            if (f.cmd == cmd) out.push_back(f);
        return out;
    }
    size_t Count(uint16_t cmd) { return Sent(cmd).size(); }
    // Lamps on and the module measuring.
    void LampsOn(uint32_t mask) {
        // A failed ASSERT in this helper leaves only the helper; the test itself carries on. The
        // wait below is up to 60000 ms of module time, which the manual clock skips through.
        ASSERT_EQ(Write(NVD_LAMPS, mask), 0);
        ASSERT_EQ(NVD_WaitStatus(m.get(), NVD_STATE_MEASURE, 60000), 0);
    }
    // One object for both ends: the arrow and get() lead to the driver's device, the member module
    // to the simulator.
    gen2test::OnLoopback<ModelSim<Model>> m{NVD_Create};
};

using Nvd7800 = NvdFixture<NvdModel::Nvd7800>;
using Nvd7600 = NvdFixture<NvdModel::Nvd7600>;

// The station window of the trigger test: the marks it was sent.
std::vector<double>& Marks() {
    // Lives as long as the process, so a test has to clear it before counting.
    static std::vector<double> marks;
    return marks;
}
// Stores the time of each mark. The message carries a pointer in lParam, which DEV_TakeEventTime
// turns into the value.
LRESULT CALLBACK StationProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == APPM_EXTMARK) {
        Marks().push_back(DEV_TakeEventTime(reinterpret_cast<double*>(lParam)));
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Returns entry n of a list of zero-terminated strings laid end to end and closed by an empty one.
// Each step skips the text and its terminator: in "1", "2", "5" entry 1 is two characters in. A
// null list or an index past the end gives an empty text.
std::wstring ListText(const wchar_t* list, int n) {
    for (; list && *list && n > 0; --n) list += std::wcslen(list) + 1;
    return list ? list : L"";
}

// Appends byte by byte, so zeros inside a frame are kept; a string built from a literal would end
// at the first one. Values such as 0xFF keep their bit pattern in a char.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += static_cast<char>(v);
    return s;
}

}  // namespace

TEST_F(Nvd7800, TablesDefaultsAndModelLimits) {
    EXPECT_EQ(m->paramCount, NVD_PARAM_COUNT);
    EXPECT_EQ(m->actionCount, NVD_ACTION_COUNT);
    ASSERT_EQ(m->signalCount, 2);
    EXPECT_FALSE(m->signals[0].disabled);
    EXPECT_TRUE(m->signals[1].disabled);  // lamp temperature: until the user wants it
    // Indexes 2 and 48 are gaps in the table: their labels are empty, and a read of either returns
    // 1.
    EXPECT_EQ(m->params[2].label[0], L'\0');
    EXPECT_EQ(m->params[48].label[0], L'\0');
    EXPECT_STREQ(m->params[NVD_THRESHOLD_A].suf, L" A");
    EXPECT_EQ(m->params[NVD_ACT_DIN1].val.u, 0x10011u);
    EXPECT_EQ(m->params[NVD_T_SETALL].val.blob.len, 56u);
    EXPECT_EQ(m->params[NVD_T_FIFOST].val.blob.len, 16u);
    EXPECT_EQ(m->params[NVD_T_SCAN].val.blob.len, 65568u);
    // The initiation test reads the last text in this record at offset 168, which leaves it 8
    // bytes up to the end at 176.
    EXPECT_EQ(m->params[NVD_BOARDS_INFO].val.blob.len, 176u);
    EXPECT_EQ(m->params[NVD_T_TOPERROR].val.i, -1);
    EXPECT_EQ(m->frameFlags, 0u);
    // The mask covers bits 6 to 10, which must all be set; the other bits of the word are not
    // looked at.
    EXPECT_EQ(m->link.allowed[0] & 0x7C0u, 0x7C0u);
    EXPECT_STREQ(m->dnFormat, L"Abs {wl}");
    EXPECT_EQ(ListText(m->dnHelp, 6), L"hide menu");
    EXPECT_TRUE(m->selfTimed && m->readAllAtOnce && m->dnAvailable);
    // Service calibrations are named only in internal mode.
    EXPECT_EQ(m->actions[NVD_ACT_SPECCAL1].label[0], L'\0');
    EXPECT_STREQ(m->actions[NVD_ACT_OPTCAL].label, L"Optical calibration");
    DeviceInfo info{};
    // The information is asked without a device, so it has to come from the driver's constants and
    // not from a record.
    ASSERT_EQ(m->ops.OpInfo(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVD7000");
    EXPECT_STREQ(info.version, L"3.1");
    EXPECT_EQ(info.typeMask, static_cast<uint32_t>(DEVT_DETECTOR));

    struct Case {
        uint32_t model;
        double high;
        uint32_t lampsMax, presetMax, stateMax, filterMax;
    };
    // Model 7 is not a known number and gets the limits of model 0: 800 nm and both lamps. Models
    // 1 and 2 allow a lamp mask of 1 at most, and for them the preset list shrinks to its first
    // entry.
    for (const Case& c : {Case{0, 800, 3, 2, 4, 3}, Case{1, 600, 1, 0, 2, 2}, Case{2, 400, 1, 0, 2, 1},
                          Case{7, 800, 3, 2, 4, 3}}) {
        SCOPED_TRACE(c.model);
        m->params[NVD_MODEL].val.u = c.model;
        // A wrong port is planted before each call to show that the validation restores 10001
        // whatever the model.
        m->link.port = 1;
        EXPECT_EQ(NVD_Validate(m.get(), -1), 1);
        EXPECT_EQ(m->link.port, 10001);
        EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].min.d, 190);
        EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].max.d, c.high);
        EXPECT_EQ(m->params[NVD_LAMPS].max.u, c.lampsMax);
        EXPECT_EQ(m->params[NVD_LAMP_PRESET].max.u, c.presetMax);
        EXPECT_EQ(m->params[NVD_INIT_LAMPS].max.u, c.stateMax);
        EXPECT_EQ(m->params[NVD_FINAL_LAMPS].max.u, c.stateMax);
        EXPECT_EQ(m->params[NVD_FILTER].max.u, c.filterMax);
    }
    // Another index only puts the port back.
    m->params[NVD_MODEL].val.u = 2;
    EXPECT_EQ(NVD_Validate(m.get(), -1), 1);
    m->params[NVD_MODEL].val.u = 0;
    m->link.port = 1;
    // The model is back at 0, which would allow 800 nm, but the limit of 400 from model 2 stays:
    // index 3 does not recompute the limits, -1 does.
    EXPECT_EQ(NVD_Validate(m.get(), 3), 1);
    EXPECT_EQ(m->link.port, 10001);
    EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].max.d, 400);
}

TEST_F(Nvd7800, RateAndTimeConstantListsAndCodes) {
    // For these list parameters the guid field holds the list of choices, one zero-terminated text
    // after the other.
    const wchar_t* rates = m->params[NVD_RATE].guid;
    const wchar_t* tcs = m->params[NVD_TIMECONST].guid;
    const wchar_t* rateTexts[] = {L"1", L"2", L"5", L"10", L"20", L"50", L"100"};
    const wchar_t* tcTexts[] = {L"0.02", L"0.05", L"0.1", L"0.2", L"0.5", L"1", L"2", L"5", L"10"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(ListText(rates, i), rateTexts[i]);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(ListText(tcs, i), tcTexts[i]);
    ASSERT_EQ(Init(), 0);
    // A list index beyond the table sends the fastest rate.
    ASSERT_EQ(Write(NVD_RATE, 9), 0);
    // Byte 2 of the basic block is the rate, after the two bytes of the time constant. The cast
    // keeps the byte from being compared as a signed char.
    EXPECT_EQ(static_cast<uint8_t>(m.module.Block(0x0100)[2]), 100);
    // Codes the module holds are shown as the first list entry at or above them.
    struct Case {
        uint16_t tc;
        uint8_t rate;
        uint32_t tcIndex, rateIndex;
    };
    // Time constants are in milliseconds. 6000 lies above 5 s, so entry 8 (10 s) is shown; rate 3
    // becomes entry 2 (5 Hz). 15 ms goes up to the first entry, 0.02 s. 20000 and 200 exceed both
    // lists and stay at the last entries, 8 and 6.
    for (const Case& c : {Case{6000, 3, 8, 2}, Case{15, 100, 0, 6}, Case{20000, 200, 8, 6}, Case{200, 1, 3, 0}}) {
        SCOPED_TRACE(c.tc);
        uint8_t block[10] = {};
        // The block is handed over in host byte order, hence the plain copy of the 16-bit value;
        // the swap to big-endian happens on the way to the wire.
        std::memcpy(block, &c.tc, 2);
        block[2] = c.rate;
        ASSERT_EQ(NVD_WriteBasic(m.get(), block), 0);
        // Reading the rate is enough for both checks below, because the reply is the whole block
        // and fills the time constant's record too.
        ASSERT_EQ(NVD_Read(m.get(), NVD_RATE), 0);
        EXPECT_EQ(m->params[NVD_TIMECONST].val.u, c.tcIndex);
        EXPECT_EQ(m->params[NVD_RATE].val.u, c.rateIndex);
    }
}

TEST_F(Nvd7800, IdentificationAndTheModelCheck) {
    wchar_t model[64] = {}, fw[16] = {}, serial[32] = {};
    // Identification reports success as 1, not 0, and accepts a null pointer for a text the caller
    // does not want.
    ASSERT_EQ(NVD_Identify(m.get(), model, nullptr, fw, serial), 1);
    EXPECT_STREQ(model, L"NVD7800-A");
    EXPECT_STREQ(fw, L"3.12");
    EXPECT_STREQ(serial, L"7801044");
    struct Case {
        const char* name;
        size_t replyBytes;
        uint32_t configured;
        int init;
    };
    // NVD7600 fits only configured model 1. NVD7999 is an unknown number and counts as model 0, so
    // it passes with 0 and fails with 2. The last two fail before the model matters: 49 bytes are
    // one short of the reply, and NVO7800 does not have the expected prefix.
    for (const Case& c : {Case{"NVD7600", 50, 1, 0}, Case{"NVD7600", 50, 0, ERROR_INVALID_PARAMETER},
                          Case{"NVD7999", 50, 0, 0}, Case{"NVD7999", 50, 2, ERROR_INVALID_PARAMETER},
                          Case{"NVD7800", 49, 0, ERROR_FILE_INVALID}, Case{"NVO7800", 50, 0, ERROR_FILE_INVALID}}) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.replyBytes));
        vsim::netmod::Gen2Ident id = m.module.Ident();
        id.name = c.name;
        m.module.SetIdent(id);
        m.module.SetIdentReplySize(c.replyBytes);
        m->params[NVD_MODEL].val.u = c.configured;
        EXPECT_EQ(Init(), c.init);
        EXPECT_EQ(m->params[NVD_MODEL].val.u, c.configured);  // the configured model stays
    }
}

TEST_F(Nvd7800, InitiationFillsBoardsAndLeavesTheLampsAsAsked) {
    ASSERT_EQ(Init(), 0);
    // The record is read as raw text at fixed offsets: the power board has its name at 120 and its
    // version at 144, the network board at 152 and 168.
    const auto* boards = static_cast<const char*>(m->params[NVD_BOARDS_INFO].val.blob.data);
    EXPECT_STRNE(boards, "");         // main board name
    EXPECT_STREQ(boards + 120, "POWER");
    EXPECT_STREQ(boards + 144, "1.05");
    EXPECT_STREQ(boards + 152, "ETHERNET");
    EXPECT_STREQ(boards + 168, "6.11");
    EXPECT_EQ(Count(0x0121), 0u);  // "Don't change"
    EXPECT_NE(NVD_LogList(m.get()), nullptr);
    // "Off" at initiation in idle: nothing to switch; "D2+W": both on.
    m->params[NVD_INIT_LAMPS].val.u = 1;
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(Count(0x0121), 0u);
    m->params[NVD_INIT_LAMPS].val.u = 4;
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(Count(0x0121), 1u);
    // The command carries one byte per lamp, deuterium first, then tungsten: lamp mask 3 goes out
    // as {1, 1}, mask 1 as {1, 0}.
    EXPECT_EQ(Sent(0x0121).back().data, Bytes({1, 1}));
    // Final lamp state "Off" switches them off again at deinitiation.
    ASSERT_EQ(NVD_WaitStatus(m.get(), NVD_STATE_MEASURE, 60000), 0);
    m->params[NVD_FINAL_LAMPS].val.u = 1;
    DeviceProgress progress{1, 0, nullptr};
    ASSERT_EQ(NVD_Deinit(m.get(), &progress), 0);
    EXPECT_EQ(Sent(0x0121).back().data, Bytes({0, 0}));
    // The log list exists from the initiation to the deinitiation; after that the driver returns
    // null for it.
    EXPECT_EQ(NVD_LogList(m.get()), nullptr);
}

TEST_F(Nvd7800, SettingsImageGoesOutBigEndianBlockByBlock) {
    // Presets store without sending; a write of one field sends its block
    // with the other fields as preset.
    struct P {
        int index;
        double value;
    };
    // The thresholds are put into the records directly because a preset takes the record's value
    // too: both are preset with 0 below, yet -50 and 3000 go out.
    m->params[NVD_THRESHOLD_A].val.i = -50;
    m->params[NVD_THRESHOLD_B].val.i = 3000;
    for (const P& p : {P{NVD_RATE, 4}, P{NVD_NEGRANGE, 1}, P{NVD_WLAUTOZERO, 1}, P{NVD_THRESHOLD_A, 0},
                       P{NVD_THRESHOLD_B, 0}, P{NVD_FAN_MODE, 3}, P{NVD_FAN_VOLTAGE, 12.3456}, P{NVD_FAN_SPEED, 5000},
                       P{NVD_AOUT_RANGE, 2}, P{NVD_AOUT_RATIO, 1}, P{NVD_BRIGHTNESS, 7}, P{NVD_ABS_UNITS, 2},
                       P{NVD_BEEP_MODE, 9}, P{NVD_LEAKAGE, 2}, P{NVD_KEYLOCK, 1}, P{NVD_CFG_AIN, 0},
                       P{NVD_CFG_DIN1, 1}, P{NVD_CFG_DIN2, 1}})
        ASSERT_EQ(Preset(p.index, p.value), 0) << p.index;
    const size_t before = m.module.Requests().size();
    ASSERT_EQ(m.module.Requests().size(), before);
    // Five writes, one into each settings block, are enough to send all the presets above.
    ASSERT_EQ(Write(NVD_TIMECONST, 8), 0);
    ASSERT_EQ(Write(NVD_ILLUM_TEMP, 40.26), 0);
    ASSERT_EQ(Write(NVD_AOUT_OFFSET, 0x1234), 0);
    ASSERT_EQ(Write(NVD_ABS_PRECISION, 1), 0);
    ASSERT_EQ(Write(NVD_CFG_DOUT, 5), 0);
    // Entry 8 is 10 s, or 10000 ms, which is 0x2710; rate entry 4 is 20 Hz. The thresholds end the
    // block as signed 16-bit values: -50 is 0xFFCE and 3000 is 0x0BB8.
    EXPECT_EQ(Sent(0x0101).back().data, Bytes({0x27, 0x10, 20, 1, 1, 0, 0xFF, 0xCE, 0x0B, 0xB8}));
    // Volts go out in thousandths and degrees in tenths, both rounded: 12.3456 V is 12346 or
    // 0x303A, 40.26 is 403 or 0x0193. The fan speed of 5000 is 0x1388.
    EXPECT_EQ(Sent(0x0107).back().data, Bytes({0x30, 0x3A, 0x13, 0x88, 0x01, 0x93, 3, 0}));
    EXPECT_EQ(Sent(0x0109).back().data, Bytes({2, 1, 0x12, 0x34}));
    // The brightness is sent one higher than its parameter: 7 goes out as 8, and the read further
    // down gives 7 again.
    EXPECT_EQ(Sent(0x0105).back().data, Bytes({8, 2, 1, 0}));
    EXPECT_EQ(Sent(0x010D).back().data, Bytes({9, 2, 1, 0, 0, 1, 1, 5}));
    // Settings are written with an odd command code and read with the even one below it, so block
    // 0x0106 must hold what 0x0107 brought.
    EXPECT_EQ(m.module.Block(0x0106), Sent(0x0107).back().data);
    // A threshold write sends what its record holds, not the value given.
    m->params[NVD_THRESHOLD_B].val.i = -100;
    ASSERT_EQ(Write(NVD_THRESHOLD_B, 1234), 0);
    EXPECT_EQ(Sent(0x0101).back().data.substr(8), Bytes({0xFF, 0x9C}));
    // The reads give the records back what the module holds.
    m->params[NVD_FAN_VOLTAGE].val.d = 0;
    ASSERT_EQ(NVD_Read(m.get(), NVD_FAN_SPEED), 0);
    EXPECT_DOUBLE_EQ(m->params[NVD_FAN_VOLTAGE].val.d, 12.346);
    EXPECT_DOUBLE_EQ(m->params[NVD_ILLUM_TEMP].val.d, 40.3);
    ASSERT_EQ(NVD_Read(m.get(), NVD_BRIGHTNESS), 0);
    EXPECT_EQ(m->params[NVD_BRIGHTNESS].val.u, 7u);
    // Writes of indexes without a field.
    for (int i : {0, 2, 32, 40, 71}) EXPECT_EQ(Write(i, 1), 1) << i;
}

TEST_F(Nvd7800, ReadsOfTheBasicGroupRefreshTheAutozeroFlag) {
    ASSERT_EQ(Init(), 0);
    // The flag has no read of its own and returns 1; it is renewed only along with its neighbours
    // in the basic block.
    EXPECT_EQ(NVD_Read(m.get(), NVD_WLAUTOZERO), 1);
    for (int index : {4, 5, 6, 8, 9}) {
        SCOPED_TRACE(index);
        m->params[NVD_WLAUTOZERO].val.u = 1;
        // An impossible time marks the record as untouched. The new stamp is compared with
        // CLK_NowMs, not with the module's manual clock.
        m->params[NVD_WLAUTOZERO].time = -1;
        const double before = CLK_NowMs();
        ASSERT_EQ(NVD_Read(m.get(), index), 0);
        EXPECT_EQ(m->params[NVD_WLAUTOZERO].val.u, 0u);
        EXPECT_GE(m->params[NVD_WLAUTOZERO].time, before);
        EXPECT_EQ(m->params[NVD_THRESHOLD_B].val.i, 2000);
    }
    for (int index : {7, 61, 2, 48, 64}) EXPECT_EQ(NVD_Read(m.get(), index), 1) << index;
    // An unexpected reply code is a refusal; a short block too.
    m.module.SetFault(0x0100, FrameFault::Command(0x0999).Times(1));
    EXPECT_EQ(NVD_Read(m.get(), NVD_RATE), 1);
    // A refused read is noted on the flag too, since it shares the block with the rate that was
    // asked for.
    EXPECT_EQ(m->params[NVD_WLAUTOZERO].status, 1u);
    // The basic block has 10 bytes, so 9 are one too few.
    m.module.SetFault(0x0100, FrameFault::ShortData(9).Times(1));
    EXPECT_EQ(NVD_Read(m.get(), NVD_RATE), 1);
    // Information blocks in host order.
    ASSERT_EQ(NVD_Read(m.get(), NVD_LAMPS_INFO), 0);
    const auto* lamps = static_cast<const char*>(m->params[NVD_LAMPS_INFO].val.blob.data);
    EXPECT_STREQ(lamps, "D2-LAMP-A");
    ASSERT_EQ(NVD_Read(m.get(), NVD_COOL_INFO), 0);
    uint16_t temp = 0;
    std::memcpy(&temp, m->params[NVD_COOL_INFO].val.blob.data, 2);
    // The simulator derives the value from the command code: 0x0148 ends in 8, which gives 108.
    // Left in wire order, the two bytes would read 27648 on a little-endian host.
    EXPECT_EQ(temp, 100 + 0x0148 % 16);
    m.module.SetFault(0x0142, FrameFault::ShortData(39).Times(1));
    EXPECT_EQ(NVD_Read(m.get(), NVD_OPTICAL_INFO), 1);
    EXPECT_EQ(m->params[NVD_OPTICAL_INFO].status, 1u);
}

TEST_F(Nvd7800, StatusRepliesOfEveryLength) {
    ASSERT_EQ(Init(), 0);
    LampsOn(1);
    m.module.SetAnalogInputMv(2500);
    // The errors form a 64-bit mask that the record splits into two 32-bit words, low word first:
    // bit 3 stays in word 0, bit 52 becomes bit 20 of word 1. Warning 33 becomes bit 1 of word 1,
    // which is the 2 expected below.
    m.module.SetErrors((1ull << 52) | (1ull << 3));
    m.module.SetWarnings(1ull << 33);
    struct Case {
        size_t bytes;
        int result;
        uint32_t intensityStatus;
    };
    // 52 bytes are the least a status may have; the intensities count only with the full 60. At 56
    // the four bytes of the reference are already there, yet it reads 0 with status 1. At 51 the
    // whole reply is refused with 2.
    for (const Case& c : {Case{60, 0, 0}, Case{59, 0, 1}, Case{56, 0, 1}, Case{52, 0, 1}, Case{51, 2, 2}}) {
        SCOPED_TRACE(c.bytes);
        m.module.SetStatusLength(c.bytes);
        // Both records get values that a decoded reply would replace, so a refused reply can be
        // told from one that was taken.
        m->params[NVD_STATUS].val.u = 0;
        m->params[NVD_REFERENCE].val.d = -1;
        EXPECT_EQ(NVD_Read(m.get(), NVD_STATUS), c.result);
        EXPECT_EQ(m->params[NVD_REFERENCE].status, c.intensityStatus);
        EXPECT_EQ(m->params[NVD_STATUS].status, static_cast<uint32_t>(c.result));
        if (c.result) {
            EXPECT_EQ(m->params[NVD_STATUS].val.u, 0u);
            continue;
        }
        EXPECT_EQ(m->params[NVD_STATUS].val.u, 8u);
        EXPECT_EQ(m->params[NVD_D2_LAMP].val.u, 1u);
        EXPECT_EQ(m->params[NVD_LAMPS].val.u, 1u);
        EXPECT_DOUBLE_EQ(m->params[NVD_ANALOG_IN].val.d, 2.5);
        EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].val.d, 254);
        EXPECT_NEAR(m->params[NVD_LAMP_TEMP].val.d, 37.0, 1e-9);
        EXPECT_GE(m->params[NVD_D2_LIFE].val.d, 1000.0);
        const auto* errors = static_cast<const uint32_t*>(m->params[NVD_ERRORS].val.blob.data);
        EXPECT_EQ(errors[0], 1u << 3);
        EXPECT_EQ(errors[1], 1u << 20);
        EXPECT_EQ(static_cast<const uint32_t*>(m->params[NVD_WARNINGS].val.blob.data)[1], 2u);
        // Errors 3 and 52 are both set, and 52 is the one reported as the top error.
        EXPECT_EQ(m->params[NVD_T_TOPERROR].val.i, 52);
        if (c.bytes >= 60) EXPECT_GT(m->params[NVD_REFERENCE].val.d, 0);
        else EXPECT_EQ(m->params[NVD_REFERENCE].val.d, 0);
    }
    // The decoder alone: a NaN intensity is no reading.
    uint8_t raw[60] = {};
    raw[0] = 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t bits = 0;
    std::memcpy(&bits, &nan, 4);
    // Writes the float high byte first, as it comes on the wire: k = 0 takes bits 31 to 24.
    // Shifting instead of copying makes this independent of the host's byte order.
    for (int k = 0; k < 4; ++k) raw[52 + k] = static_cast<uint8_t>(bits >> (24 - 8 * k));
    NvdStatus s{};
    ASSERT_EQ(NVD_DecodeStatus(raw, 60, &s), 0);
    EXPECT_TRUE(std::isnan(s.reference));
    EXPECT_EQ(NVD_DecodeStatus(raw, 51, &s), 2);
}

TEST_F(Nvd7800, LampsSwitchOnlyWhenTheModuleTrustsThem) {
    ASSERT_EQ(Init(), 0);
    // "Off" while idle sends nothing.
    EXPECT_EQ(Write(NVD_LAMPS, 0), 0);
    EXPECT_EQ(Count(0x0121), 0u);
    LampsOn(3);
    EXPECT_EQ(Sent(0x0121).back().data, Bytes({1, 1}));
    // Byte 44 of the settings image keeps the lamp mask last asked for.
    EXPECT_EQ(static_cast<const uint8_t*>(m->params[NVD_T_SETALL].val.blob.data)[44], 3);
    // The same lamps again: nothing.
    EXPECT_EQ(Write(NVD_LAMPS, 3), 0);
    EXPECT_EQ(Count(0x0121), 1u);
    // While scanning: both off first, then idle, then the lamps wanted.
    m.module.SetScanMs(3000);
    ASSERT_EQ(NVD_StartScan(m.get(), 1), 0);
    ASSERT_EQ(m.module.State(), NVD_STATE_SCANNING);
    EXPECT_EQ(Write(NVD_LAMPS, 1), 0);
    const auto lamps = Sent(0x0121);
    // The first of the three is the switch by LampsOn; the write during the scan adds the other
    // two.
    ASSERT_EQ(lamps.size(), 3u);
    EXPECT_EQ(lamps[1].data, Bytes({0, 0}));
    EXPECT_EQ(lamps[2].data, Bytes({1, 0}));
    // A module that never gets idle gives up after five seconds.
    m.module.SetPreheatMs(60000);
    ASSERT_EQ(NVD_WaitStatus(m.get(), 3, 1000), 0);  // lamps update
    // Status 0x8001 is the module's busy answer. A hundred of them outlast the driver's retries,
    // so the lamp command cannot get through before the time is up.
    m.module.SetFault(0x0121, FrameFault::Status(0x8001).Times(100));
    // Measured on the module's clock, because the driver's waits advance that one and take next to
    // no real time. The limit of 6000 leaves a second beyond the five for the last round.
    const double start = m.module.ModuleNowMs();
    EXPECT_NE(Write(NVD_LAMPS, 2), 0);
    m.module.ClearFaults();
    EXPECT_LE(m.module.ModuleNowMs() - start, 6000);
}

TEST_F(Nvd7800, LampParametersTheModuleHoldsAreNotSentAgain) {
    ASSERT_EQ(Init(), 0);
    LampsOn(1);
    // The module's own lamp block: 10 s preheat, "D2+W", mode and filter 0.
    for (const auto& p : {std::pair{NVD_PREHEAT, 10.0}, std::pair{NVD_LAMP_PRESET, 2.0},
                          std::pair{NVD_TURNON_MODE, 0.0}})
        ASSERT_EQ(Preset(p.first, p.second), 0);
    // The write compares the complete block with the module's. All four fields must match for
    // nothing to be sent, which is why the other three are preset first.
    ASSERT_EQ(Write(NVD_FILTER, 0), 0);
    EXPECT_EQ(Count(0x0103), 0u);
    // The one command is from LampsOn: without a block to send, the lamps are not interrupted
    // either.
    EXPECT_EQ(Count(0x0121), 1u);
    // Another filter: lamps off, idle, the block, the lamps back.
    m.module.SetPreheatMs(0);
    ASSERT_EQ(Write(NVD_FILTER, 2), 0);
    ASSERT_EQ(Count(0x0103), 1u);
    // The preheat time is a 16-bit number, 10 s. Preset entry 2, "D2+W", goes out as lamp mask 3,
    // followed by turn-on mode 0 and filter 2.
    EXPECT_EQ(Sent(0x0103).back().data, Bytes({0, 10, 3, 0, 2, 0, 0, 0}));
    const auto lamps = Sent(0x0121);
    ASSERT_EQ(lamps.size(), 3u);
    EXPECT_EQ(lamps[1].data, Bytes({0, 0}));
    EXPECT_EQ(lamps[2].data, Bytes({1, 0}));
    EXPECT_EQ(m.module.Block(0x0102), Bytes({0, 10, 3, 0, 2, 0, 0, 0}));
}

TEST_F(Nvd7800, WavelengthIsRoundedAndNamesTheSignal) {
    ASSERT_EQ(Init(), 0);
    // Without this switch the signal's label would not have to follow the format "Abs {wl}".
    m->dnUse = 1;
    struct Case {
        double asked;
        unsigned sent;
        const wchar_t* name;
    };
    // Halves round up: 254.5 becomes 255 and 254.4 becomes 254. The record and the label take the
    // rounded number, not the one asked for.
    for (const Case& c : {Case{254.5, 255, L"Abs 255nm"}, Case{254.4, 254, L"Abs 254nm"}}) {
        ASSERT_EQ(Write(NVD_WAVELENGTH, c.asked), 0);
        EXPECT_EQ(m.module.Wavelength(), c.sent);
        EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].val.d, c.sent);
        EXPECT_STREQ(m->signals[0].label, c.name);
    }
    // Out of the module's range: refused, the record keeps its value.
    EXPECT_EQ(Write(NVD_WAVELENGTH, 900), ERROR_INVALID_OPERATION);
    // 254 is left from the last case of the loop; only the record's status shows the refusal.
    EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].val.d, 254);
    EXPECT_EQ(m->params[NVD_WAVELENGTH].status, static_cast<uint32_t>(ERROR_INVALID_OPERATION));
    wchar_t text[16] = {};
    // Item 3 is the serial number, known here from the initiation. The device created below was
    // never opened and gives the placeholder instead.
    EXPECT_EQ(NVD_SignalNameText(m.get(), 0, 3, text, 16), 1);
    EXPECT_STREQ(text, L"7801044");
    // The second signal has no such texts, so the call returns 0.
    EXPECT_EQ(NVD_SignalNameText(m.get(), 1, 0, text, 16), 0);
    gen2test::DevicePtr fresh(DEV_Create(NVD_Create), DEV_Free);
    EXPECT_EQ(NVD_SignalNameText(fresh.get(), 0, 3, text, 16), 1);
    EXPECT_STREQ(text, L"<sn>");
    EXPECT_EQ(NVD_SignalNameText(fresh.get(), 0, 0, text, 16), 1);
    EXPECT_STREQ(text, L"A");
}

TEST_F(Nvd7800, ActionsAndEvents) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(NVD_Action(m.get(), NVD_ACT_AUTOZERO), 0);
    EXPECT_EQ(m.module.Autozeros(), 1);
    EXPECT_EQ(NVD_Action(m.get(), NVD_ACT_SPECCAL2), 0);
    // The two offsets are signed bytes, so the negative one must arrive with its sign.
    EXPECT_EQ(m.module.OpticalOffsets(), (std::vector<int8_t>{13, -11}));
    // These action numbers have nothing to carry out and return 1.
    for (int i : {3, 8, 11, 12, 13}) EXPECT_EQ(NVD_Action(m.get(), i), 1) << i;
    // With the query flag the event only asks whether the driver can do it; 1 is yes. An event it
    // does not know, such as 5, gets 0.
    EXPECT_EQ(NVD_Event(m.get(), DEVE_QUERY | DEVE_SPECTRUM, 0), 1);
    EXPECT_EQ(NVD_Event(m.get(), DEVE_QUERY | DEVE_LAMPS, 0), 1);
    EXPECT_EQ(NVD_Event(m.get(), 5, 0), 0);
    // The lamp event carries just on or off. Which lamps go on is decided by the preset: entry 2
    // switches both.
    m->params[NVD_LAMP_PRESET].val.u = 2;
    EXPECT_EQ(NVD_Event(m.get(), DEVE_LAMPS, 1), 1);
    EXPECT_EQ(Sent(0x0121).back().data, Bytes({1, 1}));
    // Waits until the lamps are on, because an "off" in idle would send no command.
    ASSERT_EQ(NVD_WaitStatus(m.get(), NVD_STATE_MEASURE, 60000), 0);
    EXPECT_EQ(NVD_Event(m.get(), DEVE_LAMPS, 0), 1);
    EXPECT_EQ(Sent(0x0121).back().data, Bytes({0, 0}));
}

TEST_F(Nvd7800, DigitalInputOneSetInsertsAMark) {
    // A window class name can be registered only once in a process, so the result is kept in a
    // static and a repeated run of the test does not register again.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = StationProc;
        wc.lpszClassName = L"NvdTriggerStation";
        return RegisterClassExW(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    // A message-only window: it receives messages but is never shown.
    HWND station = CreateWindowExW(0, L"NvdTriggerStation", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(station, nullptr);
    m->notifyWnd = station;
    Marks().clear();
    ASSERT_EQ(Init(), 0);
    // The marks are posted, not sent, so StationProc sees them only when the thread's queue is
    // emptied. A count taken without pumping first would prove nothing.
    auto pump = [] {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    };
    pump();
    EXPECT_TRUE(Marks().empty());
    // DIN1 goes to 1: the line falls, the default word of DIN1 marks.
    m.module.SetInputs(1);
    ASSERT_EQ(NVD_Read(m.get(), NVD_DIG_IN), 0);
    pump();
    ASSERT_EQ(Marks().size(), 1u);
    // The mark carries the read's time cut to whole milliseconds in 32 bits, so the expected value
    // takes the same cut.
    EXPECT_EQ(Marks()[0], static_cast<double>(static_cast<uint32_t>(m->params[NVD_DIG_IN].time)));
    // The same level again, DIN2 (no action), and DIN1 back: nothing more.
    ASSERT_EQ(NVD_Read(m.get(), NVD_DIG_IN), 0);
    // Bit 0 is DIN1 and bit 1 is DIN2. From 1 to 3 only DIN2 changes, from 3 to 2 only DIN1 goes
    // back; a mark needs DIN1 to go from 0 to 1 between two reads.
    m.module.SetInputs(3);
    ASSERT_EQ(NVD_Read(m.get(), NVD_DIG_IN), 0);
    m.module.SetInputs(2);
    ASSERT_EQ(NVD_Read(m.get(), NVD_DIG_IN), 0);
    pump();
    EXPECT_EQ(Marks().size(), 1u);
    // Cleared before the window goes, since TearDown still works with the device and must not
    // notify a destroyed window.
    m->notifyWnd = nullptr;
    DestroyWindow(station);
}

TEST_F(Nvd7800, ReplyFaultsLeaveRecordsAndTimeBaseAlone) {
    ASSERT_EQ(Init(), 0);
    LampsOn(1);
    // Waiting for a reply runs on real time, not on the module's clock, so the reply times are
    // shortened for the silent cases. The setting is global and is put back at the end of the
    // test.
    COM_SetReplyTimeScale(0.05, 20);
    struct Case {
        const char* what;
        FrameFault fault;
        int status;  // the status read's result; the FIFO's is the same, 13 turned into 1
    };
    const Case cases[] = {
        {"silence", FrameFault::Silent(), ERROR_TIMEOUT},
        {"bad CRC", FrameFault::BadCrc(), 23},
        {"wrong sequence", FrameFault::WrongSequence(), 9},
        {"lying length", FrameFault::LengthField(9000), -1},
        {"garbage", FrameFault::Garbled(), -1},
        {"busy", FrameFault::Status(0x8001), ERROR_BUSY},
        {"another reply code", FrameFault::Command(0x0999), 2},
        {"short status", FrameFault::ShortData(40), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m.module.AdvanceClock(300);
        // A good read first: it gives the state that the failed read must leave unchanged.
        ASSERT_EQ(NVD_Read(m.get(), NVD_STATUS), 0);
        const uint32_t state = m->params[NVD_STATUS].val.u;
        // The cases are constant, so a copy of the fault is limited to one reply.
        m.module.SetFault(0x0080, FrameFault(c.fault).Times(1));
        const int r = NVD_Read(m.get(), NVD_STATUS);
        EXPECT_NE(r, 0);
        // A status of -1 stands for faults where only a failure is required, not a particular
        // code.
        if (c.status >= 0) {
            EXPECT_EQ(r, c.status);
        }
        EXPECT_EQ(m->params[NVD_STATUS].status, static_cast<uint32_t>(r));
        EXPECT_EQ(m->params[NVD_STATUS].val.u, state);
        EXPECT_EQ(m->params[NVD_REFERENCE].status, static_cast<uint32_t>(r));
        // The link recovers for the next exchange.
        m.module.ClearFaults();
        // A broken reply may also spoil the exchange after it, so the link gets up to three tries
        // to come back.
        for (int k = 0; k < 3 && NVD_Read(m.get(), NVD_STATUS) != 0; ++k) {
        }
        // Reads and discards what has gathered, so that the base taken below belongs to a good
        // block and the queue is empty.
        ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr), 0);
        testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]);
        const double base = m->params[NVD_ABSORBANCE].time;
        m.module.AdvanceClock(300);
        // 300 ms at 10 Hz are about three samples, a FIFO reply of 8 + 3 * 4 = 20 bytes. Cutting
        // it to 40 would change nothing, so the case has no FIFO part.
        if (std::string(c.what) == "short status") continue;
        m.module.SetFault(0x0124, FrameFault(c.fault).Times(1));
        const int f = NVD_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr);
        EXPECT_NE(f, 0);
        if (c.status >= 0) {
            // The FIFO read reports an unusable reply as 1 where the status read gives 2; the
            // other codes are the same.
            EXPECT_EQ(f, c.status == 2 ? 1 : c.status);
        }
        EXPECT_EQ(m->params[NVD_ABSORBANCE].status, static_cast<uint32_t>(f));
        EXPECT_EQ(m->params[NVD_ABSORBANCE].time, base);
        EXPECT_TRUE(testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]).v.empty());
        m.module.ClearFaults();
        for (int k = 0; k < 3 && NVD_Read(m.get(), NVD_STATUS) != 0; ++k) {
        }
    }
    COM_SetReplyTimeScale(1.0, 0);
}

TEST(NvdTimeBase, BlocksJoinOrReanchorAtTheRequest) {
    NvdFifoState st{};
    st.nextTime = 1000;
    double first = 0, h = 0;
    // 10 Hz gives a step of 100 ms. The five samples join at 1000 and the next block is due at
    // 1500. The block joins although its number 7 differs from the zeroed nextSeq; afterwards 7 +
    // 5 = 12 is expected.
    NVD_StampBlock(&st, 7, 5, 10, 1450, &first, &h);
    EXPECT_DOUBLE_EQ(first, 1000);
    EXPECT_DOUBLE_EQ(h, 100);
    EXPECT_DOUBLE_EQ(st.nextTime, 1500);
    EXPECT_EQ(st.nextSeq, 12);
    st.nextTime = 1000;
    // Joined at 1000, this block would end 700 ms before the request at 2200. It is anchored anew
    // with its last sample at the request: 2200 - 4 * 100 = 1800. The sequence number wraps at 16
    // bits: 0xFFFE + 5 gives 3.
    NVD_StampBlock(&st, 0xFFFE, 5, 10, 2200, &first, &h);
    EXPECT_DOUBLE_EQ(first, 1800);
    EXPECT_DOUBLE_EQ(st.nextTime, 2300);
    EXPECT_EQ(st.nextSeq, 3);
}

TEST(NvdFifoBlocks, RepliesThatDoNotMatchTheirHeaderAreRefused) {
    // Builds a block whose sample bytes are chosen apart from the announced count, so that the two
    // can contradict each other.
    auto block = [](uint16_t count, uint8_t bps, uint16_t rate, size_t samplesBytes) {
        std::vector<uint8_t> d = {0, 1, 0, bps, uint8_t(count >> 8), uint8_t(count), uint8_t(rate >> 8),
                                  uint8_t(rate)};
        d.resize(8 + samplesBytes, 0x3F);
        return d;
    };
    struct Case {
        std::vector<uint8_t> d;
        int result;
    };
    // A valid block has 8 + 4 * count bytes, at most 200 samples of 4 bytes and a rate above 0,
    // which the step of 1000 / rate needs. 201 samples and 2-byte samples are refused although
    // their lengths fit the count. An empty block is valid; 7 bytes do not even hold the header.
    const Case cases[] = {
        {block(5, 4, 10, 20), 0},   {block(0, 4, 10, 0), 0},    {block(200, 4, 100, 800), 0},
        {block(5, 4, 10, 21), 1},   {block(5, 4, 10, 16), 1},   {block(201, 4, 100, 804), 1},
        {block(5, 2, 10, 10), 1},   {block(5, 4, 0, 20), 1},    {std::vector<uint8_t>(7, 0), 1},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        NvdFifoBlock b{};
        EXPECT_EQ(NVD_DecodeFifoBlock(cases[k].d.data(), static_cast<uint32_t>(cases[k].d.size()), &b),
                  cases[k].result)
            << k;
    }
}

TEST_F(Nvd7800, AbsorbanceBlocksCarryHeldValuesAndTheirStatus) {
    ASSERT_EQ(Init(), 0);
    LampsOn(1);
    m.module.SetAbsorbance([](double) { return 0.25; });
    // The first read takes the samples gathered so far and sets the time base, so that the next
    // one brings just the second that follows.
    ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr), 0);
    testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]);
    m.module.AdvanceClock(1000);
    double value = 0, time = 0;
    DataQueue* queue = nullptr;
    ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, &value, &time, &queue), 0);
    EXPECT_EQ(queue, m->params[NVD_ABSORBANCE].queue);
    auto p = testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]);
    ASSERT_EQ(p.v.size(), 10u);  // 10 Hz
    for (size_t i = 1; i < p.t.size(); ++i) EXPECT_NEAR(p.t[i] - p.t[i - 1], 100, 1e-9);
    // The time returned is that of the next sample due, one step after the last point queued.
    EXPECT_NEAR(time, p.t.back() + 100, 1e-9);
    // The module sends 0.25 and the driver reports it a thousandfold, as 250.
    EXPECT_NEAR(value, 250, 1e-3);
    // Reads between the module's sample times from here on, so that each
    // advance brings exactly the samples injected.
    m.module.AdvanceClock(50);
    ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr), 0);
    testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]);
    // A NaN then an infinity: the held value stands in, the status tells.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> samples;
        uint32_t status;
        std::vector<double> queued;
    };
    // A bad sample repeats the good one before it: 0.1 then NaN gives 100 and 100. The status
    // belongs to the block, 1 for NaN and 3 for an infinity, and is 0 again after a block without
    // either.
    for (const Case& c : {Case{{nan, 0.1f, nan}, 1, {250, 100, 100}}, Case{{0.2f, inf}, 3, {200, 200}},
                          Case{{-inf}, 3, {250}}, Case{{0.3f}, 0, {300}}}) {
        m.module.InjectSamples(c.samples);
        m.module.AdvanceClock(100.0 * c.samples.size());
        ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, &value, nullptr, nullptr), 0);
        p = testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]);
        ASSERT_EQ(p.v.size(), c.queued.size());
        for (size_t i = 0; i < p.v.size(); ++i) EXPECT_NEAR(p.v[i], c.queued[i], 1e-4) << i;
        EXPECT_EQ(m->params[NVD_ABS_STATUS].val.u, c.status);
    }
    // A disabled signal still updates the value, but queues nothing.
    m->signals[0].disabled = 1;
    m.module.AdvanceClock(500);
    ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, &value, nullptr, nullptr), 0);
    EXPECT_NEAR(value, 250, 1e-3);
    EXPECT_TRUE(testkit::TakeQueuedPoints(&m->params[NVD_ABSORBANCE]).v.empty());
    m->signals[0].disabled = 0;
    // An empty block keeps the time base; a lying count is refused.
    const double base = m->params[NVD_ABSORBANCE].time;
    // No module time has passed since the last read, so the block is empty, which is a success.
    ASSERT_EQ(NVD_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(m->params[NVD_ABSORBANCE].time, base);
    m.module.AdvanceClock(500);
    // One byte more than the count announces makes the length wrong, and the whole block is
    // refused rather than cut to size.
    m.module.SetFault(0x0124, FrameFault::ExtraData("x").Times(1));
    EXPECT_EQ(NVD_GetSignal(m.get(), 1, 0, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(m->params[NVD_ABSORBANCE].status, 1u);
    EXPECT_EQ(m->params[NVD_ABSORBANCE].time, base);
    // The lamp temperature comes from the status reads, once enabled.
    const size_t before = m.module.Requests().size();
    // Reading this signal returns the record's value without an exchange; it is as old as the last
    // status read.
    ASSERT_EQ(NVD_GetSignal(m.get(), 1, 1, &value, nullptr, nullptr), 0);
    EXPECT_EQ(m.module.Requests().size(), before);
    EXPECT_DOUBLE_EQ(value, m->params[NVD_LAMP_TEMP].val.d);
    ASSERT_EQ(NVD_Read(m.get(), NVD_STATUS), 0);
    // The signal is still disabled here, so the status read updates the value but queues no point.
    // Once enabled, each status read adds one.
    EXPECT_TRUE(testkit::TakeQueuedPoints(&m->params[NVD_LAMP_TEMP]).v.empty());
    m->signals[1].disabled = 0;
    ASSERT_EQ(NVD_Read(m.get(), NVD_STATUS), 0);
    EXPECT_EQ(testkit::TakeQueuedPoints(&m->params[NVD_LAMP_TEMP]).v.size(), 1u);
}

TEST_F(Nvd7800, ScansAreReadInBlocksAndExported) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(NVD_StartScan(m.get(), 1), ERROR_INVALID_OPERATION);  // lamps off
    EXPECT_EQ(m->params[NVD_T_SCAN].status, static_cast<uint32_t>(ERROR_INVALID_OPERATION));
    LampsOn(3);
    m.module.SetScanMs(1000);
    ASSERT_EQ(NVD_StartScan(m.get(), 2), 0);
    // While the scan is running the module has no data yet. This is a code of its own, so a caller
    // can tell "try again" from the 1 that ends the reading.
    EXPECT_EQ(NVD_ReadScanBlock(m.get(), 1), NVD_SCAN_BUSY);
    m.module.AdvanceClock(1000);
    ASSERT_EQ(NVD_ReadScanBlock(m.get(), 1), 0);
    // The pointer leads to the device's own record, so the reads below are seen through it without
    // fetching it again.
    const NvdScanData* scan = NVD_ScanRecord(m.get());
    ASSERT_NE(scan, nullptr);
    EXPECT_EQ(scan->dataKind, 2u);
    EXPECT_EQ(scan->channels, 2u);
    // A block holds 200 values shared by the two channels, so each gets 100 points, from 190 to
    // 289 nm in steps of 1.
    EXPECT_EQ(scan->next, 200u);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(scan->channel[c].count, 100u);
        EXPECT_DOUBLE_EQ(scan->channel[c].wavelength[0], 190);
        EXPECT_DOUBLE_EQ(scan->channel[c].wavelength[99], 289);
    }
    // The reference is the stronger channel here; equal or reversed values would mean that the
    // interleaved values were sorted wrongly.
    EXPECT_GT(scan->channel[0].value[60], scan->channel[1].value[60]);
    int r = 0;
    while ((r = NVD_ReadScanBlock(m.get(), 0)) == 0) {
    }
    EXPECT_EQ(r, 1);  // no data left
    // 190 to 800 nm in steps of 1 are 611 points, 1222 values for both channels: six full blocks
    // and one of 22.
    EXPECT_EQ(scan->channel[0].count, 611u);
    EXPECT_DOUBLE_EQ(scan->channel[1].wavelength[610], 800);
    // A restart reads from the first value again.
    ASSERT_EQ(NVD_ReadScanBlock(m.get(), 1), 0);
    EXPECT_EQ(scan->next, 200u);
    vtest::TempDir dir;
    const std::wstring file = dir.wfile(L"scan.txt");
    ASSERT_EQ(NVD_ExportScan(file.c_str(), scan), 0);
    std::ifstream in(dir.file("scan.txt"));
    std::string header, row;
    std::getline(in, header);
    std::getline(in, row);
    // A text file: the platform ends its lines as the program's files always had them.
    EXPECT_EQ(header, "Wavelength [nm]\tEnergy [mV] (REF)\tEnergy [mV] (SAM)\r");
    // A search from position 0 that finds the text at 0 is a test for how the row begins.
    EXPECT_EQ(row.rfind("190\t", 0), 0u);
    // A file that cannot be created gives 2; a record without data gives 13.
    EXPECT_EQ(NVD_ExportScan((dir.wpath() + L"/no/such/dir/x.txt").c_str(), scan), 2);
    NvdScanData empty{};
    EXPECT_EQ(NVD_ExportScan(file.c_str(), &empty), 13);
}

TEST(NvdScanBlocks, BlocksTheRecordCannotTakeAreRefused) {
    // Builds a block of a 16-byte header, big-endian, and 4 bytes per value. The extra bytes make
    // it longer than it announces.
    auto block = [](uint16_t kind, uint16_t first, uint16_t values, uint16_t channels, size_t extra = 0) {
        std::vector<uint8_t> d = {uint8_t(kind >> 8), uint8_t(kind), 0, 190, 0, 0, 0, 1, 0, 0,
                                  uint8_t(channels >> 8), uint8_t(channels), uint8_t(first >> 8), uint8_t(first),
                                  uint8_t(values >> 8), uint8_t(values)};
        d.resize(d.size() + 4u * values + extra, 0x41);
        return d;
    };
    auto take = [](NvdScanData& s, const std::vector<uint8_t>& d) {
        return NVD_TakeScanBlock(&s, d.data(), static_cast<uint32_t>(d.size()));
    };
    auto scan = std::make_unique<NvdScanData>();
    // One channel: all values are its points.
    EXPECT_EQ(take(*scan, block(1, 0, 200, 1)), 0);
    EXPECT_EQ(scan->channels, 1u);
    EXPECT_EQ(scan->channel[0].count, 200u);
    // Another kind in the middle of a reading.
    EXPECT_EQ(take(*scan, block(2, 200, 200, 1)), 1);
    // More values than a block may hold; fewer bytes than announced.
    EXPECT_EQ(take(*scan, block(1, 200, 201, 1)), 1);
    auto shortBlock = block(1, 200, 100, 1);
    // Takes away exactly one value, while the header still announces 100.
    shortBlock.resize(shortBlock.size() - 4);
    EXPECT_EQ(take(*scan, shortBlock), 1);
    // Another first index must have the exact length.
    EXPECT_EQ(take(*scan, block(1, 300, 10, 1, 4)), 1);
    // Points beyond the record's 2048 per channel.
    scan->next = 2000;
    EXPECT_EQ(take(*scan, block(1, 2000, 100, 1)), 1);
    EXPECT_EQ(take(*scan, block(0, 2000, 0, 1)), 1);
}

TEST(NvdTexts, StatesErrorsWarningsAndLogRows) {
    EXPECT_STREQ(NVD_StatusText(2), L"Idle");
    EXPECT_STREQ(NVD_StatusText(255), L"---");
    // A state without a name shows its number, so it can still be recognised on the screen.
    EXPECT_STREQ(NVD_StatusText(77), L"Unknown (77)");
    // 49 is a gap inside the error table, 57 its last entry and 58 the first number past it; gap
    // and end give the same text. For warnings, 18 is the last.
    EXPECT_STREQ(NVD_ErrorText(49), L"Unknown error!");
    EXPECT_STREQ(NVD_ErrorText(57), L"Lamp temperature too high!.");
    EXPECT_STREQ(NVD_ErrorText(58), L"Unknown error!");
    EXPECT_STREQ(NVD_WarningText(18), L"Leakage sensor active, please check the liquid leaks.");
    EXPECT_STREQ(NVD_WarningText(19), L"Unknown warning!");
    // The level steps up between these two neighbours: 51 is still 3, 52 is already 4.
    EXPECT_EQ(NVD_ErrorLevel(51), 3);
    EXPECT_EQ(NVD_ErrorLevel(52), 4);
    DLB_LogEntry e{};
    // 0x41 has bits 0 and 6 set, so the row begins with the number in hex and then names two
    // events. The error and the warning below are given by their bit positions, 2 and 0.
    e.events = 0x41;
    e.errors[0] = 1u << 2;
    e.warnings[0] = 1u << 0;
    StrBufW* row = UTL_CreateStrBufW(nullptr);
    EXPECT_EQ(NVD_LogRowText(nullptr, row, 3, 0, &e), 1);
    const std::wstring text = UTL_GetStrBufTextW(row);
    EXPECT_EQ(text.rfind(L"f:00000041h, power-up, clear D2 chip", 0), 0u) << text;
    EXPECT_NE(text.find(L"RS232 receive buffer overflow!"), std::wstring::npos);
    EXPECT_NE(text.find(L"WRN"), std::wstring::npos);
    UTL_FreeStrBufW(row);
    row = UTL_CreateStrBufW(nullptr);
    // The state column is written from the number alone, 10 for "Scanning", and needs no log
    // entry; a null one is accepted here.
    EXPECT_EQ(NVD_LogRowText(nullptr, row, 0, 10, nullptr), 0);
    EXPECT_STREQ(UTL_GetStrBufTextW(row), L"Scanning");
    EXPECT_EQ(NVD_LogRowText(nullptr, row, 4, 10, nullptr), 0);
    UTL_FreeStrBufW(row);
}

TEST_F(Nvd7600, AModelWithoutTheTungstenLamp) {
    ASSERT_EQ(Init(), 0);
    EXPECT_EQ(NVD_Validate(m.get(), -1), 1);
    EXPECT_EQ(m->params[NVD_LAMPS].max.u, 1u);
    EXPECT_DOUBLE_EQ(m->params[NVD_WAVELENGTH].max.d, 600);
    LampsOn(1);
    EXPECT_EQ(m->params[NVD_LAMPS].val.u, 1u);
    // The module refuses a tungsten lamp it has not got.
    EXPECT_EQ(Write(NVD_LAMPS, 3), ERROR_INVALID_OPERATION);
}
