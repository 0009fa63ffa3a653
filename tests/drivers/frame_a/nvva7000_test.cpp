// The NVVA7000 valve against the simulated module: tables, identification
// with the position-count check, moves that wait for the valve and pause
// the station, the fraction-collector operations with their marks, the
// status with errors reported once and the inputs, and validation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "devices/station_messages.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/dla_frame.h"
#include "drivers/frame_a/gen1_device.h"
#include "drivers/frame_a/nvva7000.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"
#include "platform/core/winsock.h"
#include "sim/netmod/nvva7000_sim.h"

using vsim::netmod::FrameFault;
using vsim::netmod::Nvva7000Sim;

namespace {

// The device and its simulated module live together in v: v.module is the simulator and v->
// reaches the device. SetUp opens the link only, so tests can still change the module or the
// records before they initialise the device.
class Valve : public ::testing::Test {
protected:
    void SetUp() override {
        // With no step time a move is finished at once. The test of the busy valve sets a longer
        // one.
        v.module.SetStepMs(0);
        v->notifyWnd = station.window.hwnd();
        ASSERT_EQ(v->ops.OpOpen(v.get()), 0);
    }
    void TearDown() override { gen1test::Deinit(v.get()); }
    int Write(int index, uint32_t value) {
        ParamValue pv{};
        pv.u = value;
        return v->ops.OpWrite(v.get(), index, &pv);
    }
    // Changes only the record on this side; nothing is sent to the module.
    void Set(int index, uint32_t value) { v->params[index].val.u = value; }
    // The moves sent since the last call: {position, mode}.
    std::vector<std::pair<int, int>> Moves() {
        std::vector<std::pair<int, int>> out;
        const auto req = v.module.Requests();
        // Starts where the previous call ended and moves seen_ on to the end. Calling Moves() and
        // ignoring its result therefore discards what was sent so far, which the tests use before
        // the part they check.
        for (size_t i = seen_; i < req.size(); ++i)
            if (req[i].cmd == 0x103) out.push_back({uint8_t(req[i].data[0]), uint8_t(req[i].data[1])});
        seen_ = req.size();
        return out;
    }
    std::vector<std::pair<int, int>> Marks() {
        std::vector<std::pair<int, int>> out;
        for (const auto& e : station.Of(APPM_FRACTIONMARK)) out.push_back({e.kind, e.id});
        // Drops all recorded events, not only the marks, so pause or error messages must be
        // checked before this is called.
        station.events.clear();
        return out;
    }
    // Declared before v and therefore destroyed after it: the device holds this station's window
    // handle for as long as it exists.
    gen1test::Station station;
    gen1test::OnLoopback<Nvva7000Sim> v{NVVA_Create};
    size_t seen_ = 0;
};

// The module's reset reaches this end of the connection a moment after the
// module dropped it: the next request is sent once it is here.
bool ResetArrived(const CommLink& link) {
    // Waits up to five seconds for the socket to report something, without reading from it. The
    // condition stays in place for the driver to find by itself on its next request.
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(link.handle);
    p.events = POLLIN;
    return WSAPoll(&p, 1, 5000) == 1;
}

using P = std::pair<int, int>;
using PV = std::vector<P>;

}  // namespace

// A module that resets its connection (an abortive close) is reached again on
// the next request, which goes out as it was built; the link is not left dead
// with every request failing on the closed socket.
TEST(ValveLink, AResetConnectionIsOpenedAgainForTheNextRequest) {
    gen1test::OnLoopback<Nvva7000Sim> v{NVVA_Create};
    ASSERT_EQ(v->ops.OpOpen(v.get()), 0);
    ASSERT_EQ(DLA_Beep(v.get(), 3), 0);
    // Two resets in a row show that a reopened connection can be replaced in its turn.
    for (uint16_t kind : {4, 5}) {
        v.module.Reset();
        // Both ends have to be waited for: first the module has no connection left, then the reset
        // is noticed on this side. A request sent in between would not test a connection already
        // known to be dead.
        ASSERT_TRUE(v.module.WaitOpen(0));
        ASSERT_TRUE(ResetArrived(v->link));
        EXPECT_EQ(DLA_Beep(v.get(), kind), 0) << kind;
    }
    // Each kind appears once and in order, so no request was lost or sent twice. Three connections
    // were accepted: the first one and one after each reset.
    EXPECT_EQ(v.module.Beeps(), (std::vector<unsigned>{3, 4, 5}));
    EXPECT_EQ(v.module.Accepted(), 3u);
}

TEST(ValveTables, RowLinkAndRecords) {
    DeviceInfo info{};
    EXPECT_EQ(NVVA_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"NVVA7000");
    EXPECT_STREQ(info.version, L"2.2");
    EXPECT_EQ(info.typeMask, DEVT_VALVE);
    gen1test::DevicePtr dev(DEV_Create(NVVA_Create), DEV_Free);
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->link.type, COML_SERIAL);
    // Only the two kinds needed are masked out, so further kinds in the record do not matter here.
    EXPECT_EQ(dev->link.kinds & (COMK_SERIAL | COMK_TCP), COMK_SERIAL | COMK_TCP);
    EXPECT_EQ(dev->link.tcpFlags & 0x4u, 0x4u);
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_EQ(dev->link.connectTimeout, 3500u);
    EXPECT_EQ(dev->frameFlags, 1u);
    EXPECT_EQ(dev->paramCount, NVVA_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, NVVA_ACTION_COUNT);
    EXPECT_EQ(dev->params[NVVA_TOTAL_POSITIONS].val.u, 10u);
    EXPECT_EQ(dev->params[NVVA_TOTAL_POSITIONS].flags, 0x3803u);
    EXPECT_EQ(dev->params[NVVA_PAUSE_DELAY].val.u, 300u);
    EXPECT_EQ(dev->params[NVVA_PAUSE_MOVE].val.u, 1u);
    EXPECT_EQ(dev->params[NVVA_ACT_DIN2].val.u, 0x20001u);
    // A new device holds just the separators of the report; initialisation fills in the text
    // between them.
    EXPECT_STREQ(static_cast<const wchar_t*>(dev->params[NVVA_REPORT].val.blob.data), L"|||||||");
    EXPECT_EQ(dev->params[NVVA_CFG_DIN1].group, 1u);
    EXPECT_STREQ(dev->actions[NVVA_ACT_WASTE].label, L"Waste");
    EXPECT_NE(dev->ops.OpFcStart, nullptr);
    // As long as the pause around a move is switched on, which is the default, the query is
    // answered with 1. Once the setting is 0 the stop-pause event gives 0.
    EXPECT_EQ(NVVA_Event(dev.get(), DEVE_STOPPAUSE | DEVE_QUERY, 0), 1);
    dev->params[NVVA_PAUSE_MOVE].val.u = 0;
    EXPECT_EQ(NVVA_Event(dev.get(), DEVE_STOPPAUSE, 0), 0);
    EXPECT_EQ(NVVA_Event(dev.get(), 3, 0), 0);
    // Named states have gaps: 7 has no name although 8 has one, so the text cannot be chosen by an
    // upper limit alone.
    EXPECT_STREQ(NVVA_StateText(7), L"Unknown (7)");
    EXPECT_STREQ(NVVA_StateText(8), L"Capture pos.");
    EXPECT_STREQ(NVVA_ErrorText(3), L"Motor is stuck!");
    EXPECT_STREQ(NVVA_WarningText(3), L"Unknown warning!");
}

TEST_F(Valve, IdentifiesAndChecksThePositions) {
    wchar_t model[64], second[64], fw[64], sn[64];
    EXPECT_EQ(NVVA_Identify(v.get(), model, second, fw, sn), 1);
    EXPECT_STREQ(model, L"NVVA7000-M10-A");
    // The second text ends in the number of positions with two digits: S10 for ten and, further
    // down, I02 for two. The letter in front changes as well.
    EXPECT_STREQ(second, L"S10");
    EXPECT_STREQ(fw, L"2.21");
    EXPECT_STREQ(sn, L"VA000321");
    // The module now has twelve positions while the record says ten. Initialisation must refuse
    // this and leave the record at ten, not take over the module's number.
    v.module.SetPositions(12);
    EXPECT_EQ(gen1test::Init(v.get()), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(v->params[NVVA_TOTAL_POSITIONS].val.u, 10u);
    v.module.SetPositions(2);
    // Record and module agree again, so identification succeeds.
    Set(NVVA_TOTAL_POSITIONS, 2);
    EXPECT_EQ(NVVA_Identify(v.get(), nullptr, second, nullptr, nullptr), 1);
    EXPECT_STREQ(second, L"I02");
    vsim::netmod::Gen1Identity other;
    other.type = "NVVB7000";
    v.module.SetIdentity(other);
    EXPECT_EQ(gen1test::Init(v.get()), ERROR_FILE_INVALID);
    EXPECT_EQ(v->params[NVVA_TOTAL_POSITIONS].val.u, 2u);
}

TEST_F(Valve, InitReadsBoardAndReport) {
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    EXPECT_EQ(std::string(static_cast<const char*>(v->params[NVVA_BOARDS_INFO].val.blob.data), 4), "MAIN");
    const std::wstring report = static_cast<const wchar_t*>(v->params[NVVA_REPORT].val.blob.data);
    // Module data and valve settings are joined into one text, with bars around the parts. Parts
    // without content stay empty, so the bars keep their number.
    EXPECT_EQ(report, L"Type:NVVA7000;Serial:VA000321;|Positions:10;Type:multi-pos;|Home:1;||StepTime:150;||Position:1;|");
    EXPECT_EQ(static_cast<const uint8_t*>(v->params[NVVA_VALVE_INFO].val.blob.data)[1], 10);
}

TEST_F(Valve, MovesOnlyWhenNeeded) {
    drvtest::FastClock fast(0.02);
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    // Without the pause a write causes only the move itself, with no delay and no messages to the
    // station.
    Set(NVVA_PAUSE_MOVE, 0);
    ASSERT_EQ(Write(NVVA_POSITION, 4), 0);
    EXPECT_EQ(Moves(), (PV{{4, NVVA_MOVE_AUTO}}));
    // Already there and ready: nothing is sent, the write succeeds.
    ASSERT_EQ(Write(NVVA_POSITION, 4), 0);
    EXPECT_TRUE(Moves().empty());
    // Positions count from 1 to the total of ten. 0 and 11 lie just outside and are refused before
    // anything is sent.
    EXPECT_EQ(Write(NVVA_POSITION, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Write(NVVA_POSITION, 11), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(Moves().empty());
    // The rotation setting chooses the mode byte of the move: the default gave the automatic one
    // above, 1 gives clockwise.
    Set(NVVA_ROTATION, 1);
    ASSERT_EQ(Write(NVVA_POSITION, 2), 0);
    EXPECT_EQ(Moves(), (PV{{2, NVVA_MOVE_CW}}));
}

TEST_F(Valve, ABusyValveIsMovedAfterHalfASecond) {
    drvtest::FastClock fast(0.02);
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    Set(NVVA_PAUSE_MOVE, 0);
    v.module.SetStepMs(2000);  // moving for 2 s of the module's clock, which stands still
    ASSERT_EQ(Write(NVVA_POSITION, 2), 0);
    // Discards the first move, which left the valve busy, so that only the second one is compared
    // below.
    Moves();
    const size_t reads = v.module.Count(0x080);
    const double start = DRV_NowMs();
    EXPECT_EQ(Write(NVVA_POSITION, 3), 170);  // the module refuses: it still moves
    EXPECT_GE(DRV_NowMs() - start, 500.0);
    // The driver asks for the status again and again during the half second, at least ten times,
    // instead of simply sleeping. After that it sends the move once, although the valve is still
    // busy.
    EXPECT_GE(v.module.Count(0x080) - reads, 10u);
    EXPECT_EQ(Moves(), (PV{{3, NVVA_MOVE_AUTO}}));
}

TEST_F(Valve, PauseAroundTheMove) {
    drvtest::FastClock fast(0.02);
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    station.events.clear();
    const double start = DRV_NowMs();
    ASSERT_EQ(Write(NVVA_POSITION, 5), 0);
    // The default pause delay of 300 ms must pass within the write. The station gets exactly two
    // messages, the pause request before the resume request.
    EXPECT_GE(DRV_NowMs() - start, 300.0);
    ASSERT_EQ(station.events.size(), 2u);
    EXPECT_EQ(station.events[0].msg, static_cast<UINT>(APPM_PAUSEREQ));
    EXPECT_EQ(station.events[1].msg, static_cast<UINT>(APPM_RESUMEREQ));
    // Released also when the module refuses the move.
    station.events.clear();
    // The refused move must still end with a resume request, or the station would stay paused.
    v.module.SetFault(0x103, FrameFault::Status(0x8009).Times(1));
    EXPECT_EQ(Write(NVVA_POSITION, 6), 1);
    EXPECT_EQ(station.Of(APPM_RESUMEREQ).size(), 1u);
    station.events.clear();
    EXPECT_EQ(NVVA_Action(v.get(), NVVA_ACT_TOGGLE), 0);
    EXPECT_EQ(station.events.size(), 2u);
}

TEST_F(Valve, FractionCollectionWithStepOne) {
    drvtest::FastClock fast(0.02);
    // The module and the record must both be set to five positions, because initialisation fails
    // when they differ.
    v.module.SetPositions(5);
    Set(NVVA_TOTAL_POSITIONS, 5);
    Set(NVVA_PAUSE_MOVE, 0);
    Set(NVVA_FC_MARKS, 1);
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    NvvaState* st = NVVA_State(v.get());
    // Each row holds a call and everything it should cause: result, moves, marks and the next
    // fraction position. The operation is a plain function pointer, which a lambda without
    // captures converts to, so calls with an extra argument fit in as well.
    struct Step {
        const char* what;
        int (*op)(DeviceContext*);
        int result;
        PV moves;
        PV marks;
        uint32_t fcPosition;
    };
    // Position 1 is the waste and fractions start at 2. On waste, "next" only raises the number
    // from 2 to 3, without a move or a mark; while collecting it moves the valve at once. At 5,
    // the last position, it returns 1 and changes nothing. Stopping returns to the waste and sets
    // the number back to 2.
    const Step steps[] = {
        {"start", [](DeviceContext* d) { return NVVA_FcStart(d, 2); }, 0, {{1, 2}}, {}, 2},
        {"collect", [](DeviceContext* d) { return NVVA_FcCollect(d, 1); }, 0, {{2, 2}}, {{4, 2}}, 2},
        {"waste", [](DeviceContext* d) { return NVVA_FcCollect(d, 0); }, 0, {{1, 2}}, {{5, 1}}, 2},
        {"next on waste", NVVA_FcNext, 0, {}, {}, 3},
        {"collect", [](DeviceContext* d) { return NVVA_FcCollect(d, 1); }, 0, {{3, 2}}, {{4, 3}}, 3},
        {"next collecting", NVVA_FcNext, 0, {{4, 0}}, {{6, 4}}, 4},
        {"next", NVVA_FcNext, 0, {{5, 0}}, {{6, 5}}, 5},
        {"no more", NVVA_FcNext, 1, {}, {}, 5},
        {"stop", NVVA_FcStop, 0, {{1, 2}}, {{5, 5}}, 2},
    };
    // The valve is taken away from the waste position first; from position 1 the start would have
    // no move to send. The two calls after it empty the lists, so the first row sees only its own
    // effects.
    ASSERT_EQ(Write(NVVA_POSITION, 3), 0);
    Moves();
    Marks();
    for (const Step& s : steps) {
        EXPECT_EQ(s.op(v.get()), s.result) << s.what;
        EXPECT_EQ(Moves(), s.moves) << s.what;
        EXPECT_EQ(Marks(), s.marks) << s.what;
        EXPECT_EQ(st->fcPosition, s.fcPosition) << s.what;
    }
    EXPECT_EQ(st->fcActive, 0u);
    EXPECT_EQ(st->fcCollecting, 0u);
}

TEST_F(Valve, FractionCollectionWithStepTwo) {
    drvtest::FastClock fast(0.02);
    Set(NVVA_PAUSE_MOVE, 0);
    // A setting of 1 stands for a step of two positions, so every fraction has a waste position of
    // its own next to it.
    Set(NVVA_POSITION_STEP, 1);
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    uint32_t info[4] = {};
    ASSERT_EQ(NVVA_FcInfo(v.get(), reinterpret_cast<FractionCollectorInfo*>(info)), 0);
    EXPECT_EQ(info[0], 2u);
    EXPECT_EQ(info[1], 10u);
    EXPECT_EQ(info[2], 2u);
    EXPECT_EQ(info[3], 1u);
    ASSERT_EQ(NVVA_Action(v.get(), NVVA_ACT_START), 0);
    ASSERT_EQ(NVVA_Action(v.get(), NVVA_ACT_COLLECT), 0);
    Moves();
    ASSERT_EQ(NVVA_Action(v.get(), NVVA_ACT_WASTE), 0);
    // The waste is no longer fixed at position 1: after the first fraction the valve goes on to 3,
    // clockwise.
    EXPECT_EQ(Moves(), (PV{{3, NVVA_MOVE_CW}}));
    // No marks without "Online FC marks".
    EXPECT_TRUE(Marks().empty());
    // The waste position before the next fraction is where the valve stands.
    ASSERT_EQ(NVVA_Action(v.get(), NVVA_ACT_NEXT), 0);
    EXPECT_TRUE(Moves().empty());
    // The fraction number rises by two to 4, and 4 - 1 = 3 is the waste position already reached,
    // which is why no move was sent.
    EXPECT_EQ(NVVA_State(v.get())->fcPosition, 4u);
}

TEST_F(Valve, StatusReportsErrorsOnceAndReadsInputs) {
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    v.module.SetErrors(1u << 3);
    // The same error bit is seen in both reads, but only the first one may report it.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(NVVA_Read(v.get(), NVVA_STATUS), 0);
    ASSERT_EQ(station.Of(APPM_DEVICEERROR).size(), 1u);
    EXPECT_EQ(station.Of(APPM_DEVICEERROR)[0].text, L"Motor is stuck!");
    v.module.SetErrors(0);
    // The read without the error is needed: it lets the driver see the bit disappear, so the next
    // appearance is reported as a new one.
    ASSERT_EQ(NVVA_Read(v.get(), NVVA_STATUS), 0);
    v.module.SetErrors(1u << 3);
    ASSERT_EQ(NVVA_Read(v.get(), NVVA_STATUS), 0);
    EXPECT_EQ(station.Of(APPM_DEVICEERROR).size(), 2u);
    EXPECT_EQ(v->params[NVVA_DIG_IN].val.u, 3u);
    EXPECT_EQ(v->params[NVVA_FLAGS].val.u, 0x60u);
    // The first input goes low and the second stays high, so 3 becomes 2: the first input is bit
    // 0.
    v.module.SetInputLevels(false, true);
    ASSERT_EQ(NVVA_Read(v.get(), NVVA_STATUS), 0);
    EXPECT_EQ(v->params[NVVA_DIG_IN].val.u, 2u);
    EXPECT_EQ(v->params[NVVA_STATUS].val.u, 5u);
    EXPECT_EQ(v->params[NVVA_STATUS].status, 0u);
    v.module.SetFault(0x080, FrameFault::ShortData(31).Times(1));
    EXPECT_EQ(NVVA_Read(v.get(), NVVA_STATUS), 1);
    // The short reply also marks the encoder, which comes with the status. The encoder cannot be
    // read by itself, as the next call shows; the fault was for one reply only and is used up by
    // then.
    EXPECT_EQ(v->params[NVVA_ENCODER].status, 1u);
    EXPECT_EQ(NVVA_Read(v.get(), NVVA_ENCODER), 1);
    EXPECT_EQ(NVVA_Read(v.get(), 0xFFFF), 1);
}

TEST_F(Valve, SettingsReadAndWritten) {
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    ParamValue pv{};
    pv.u = 11;
    EXPECT_EQ(NVVA_Preset(v.get(), NVVA_CFG_DIN1, &pv), 0);
    // Writing one input sends the settings of both, so the preset 11 (0x0b) of the first input
    // arrives together with the 4. Reading the first input likewise refreshes the second.
    EXPECT_EQ(Write(NVVA_CFG_DIN2, 4), 0);
    EXPECT_EQ(v.module.InputConfig(), std::string("\x0b\x04\x00\x00", 4));
    EXPECT_EQ(NVVA_Read(v.get(), NVVA_CFG_DIN1), 0);
    EXPECT_EQ(v->params[NVVA_CFG_DIN2].val.u, 4u);
    EXPECT_EQ(Write(NVVA_HOME, 3), 0);
    EXPECT_EQ(v.module.Home(), 3u);
    EXPECT_EQ(NVVA_Read(v.get(), NVVA_HOME), 0);
    EXPECT_EQ(v->params[NVVA_HOME].val.u, 3u);
    EXPECT_EQ(Write(NVVA_STATUS, 1), 1);
}

TEST_F(Valve, ValidationCorrectsPositions) {
    Set(NVVA_POSITION, 0);
    Set(NVVA_HOME, 50);
    // The result is 0 because something was corrected: position 0 is raised to 1 and home 50 is
    // lowered to the total of 10. A second call finds nothing left to correct and returns 1. A
    // null device also gives 1.
    EXPECT_EQ(NVVA_Validate(v.get(), -1), 0);
    EXPECT_EQ(v->params[NVVA_POSITION].val.u, 1u);
    EXPECT_EQ(v->params[NVVA_HOME].val.u, 10u);
    EXPECT_EQ(NVVA_Validate(v.get(), -1), 1);
    EXPECT_EQ(NVVA_Validate(nullptr, -1), 1);
}
