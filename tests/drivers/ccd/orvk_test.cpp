// ORVAN-KESTREL, the TRM-384 tester: the frame check, the scan time by the
// scan counter and the scan's samples as tables; then against the simulated
// tester behind its TCP port: identification and its refusals, the direct
// requests' results, the receive thread handing replies over (and what a
// damaged or foreign reply leaves the waiting request), steady scan times in
// bursts, resynchronisations, the module status and LED, silence, the stop,
// and record files of the scans in microvolts.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <memory>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "ccd_tester_test_util.h"
#include "devices/comm_link.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/frame_a/dla_frame.h"
#include "foundation/bytes.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

using ccdtester::Bytes;
using vsim::ccd::kOrvkReplyMagic;
using vsim::ccd::kOrvkRequestMagic;
using vsim::ccd::Le32;
using vsim::ccd::LeFloat;
using vsim::ccd::OrvkFrame;

// ---- Frames --------------------------------------------------------------------------------

TEST(OrvkFrames, CheckJudgesEveryKindOfFrame) {
    // The 2056 data bytes are two leading 32-bit words and 512 four-byte floats, 8 + 2048, the
    // full scan that ORVK_DecodeScan takes further down.
    const std::string scan = OrvkFrame(kOrvkReplyMagic, 0x4205, std::string(2056, '\x01'));
    const std::string empty = OrvkFrame(kOrvkReplyMagic, 0x4204, "");
    struct Case {
        const char* name;
        std::string bytes;
        // A positive verdict is the length of the first whole frame in the buffer, whatever
        // follows it. 0 asks for more bytes, and -1 says that no reply frame can start here. A
        // frame without data takes 12 bytes, so the longest data is 16372: with those 12 it makes
        // exactly 16384, the link's input queue. A length of 16373 could never arrive whole and is
        // refused from the header alone instead of being waited for.
        long verdict;
    } cases[] = {
        {"a scan", scan, long(scan.size())},
        {"a frame without data", empty, 12},
        {"and what follows it", empty + "\x10\x32", 12},
        {"a header still arriving", empty.substr(0, 11), 0},
        {"the magic so far", "\x10\x32", 0},
        {"the data still arriving", scan.substr(0, 100), 0},
        {"a request's magic", OrvkFrame(kOrvkRequestMagic, 0x4204, ""), -1},
        {"a bad CRC", OrvkFrame(kOrvkReplyMagic, 0x4204, Le32(1), std::nullopt, true), -1},
        {"a length the buffer cannot hold", OrvkFrame(kOrvkReplyMagic, 0x4205, "", uint16_t(16373)), -1},
        {"the longest that can complete", OrvkFrame(kOrvkReplyMagic, 0x4205, "", uint16_t(16372)), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ORVK_CheckFrame(Bytes(c.bytes), c.bytes.size()), c.verdict);
    }
}

// One state runs through the whole table, so the order of the steps matters: each starts from the
// scanTime and expectedCounter its predecessor left. A scan with the expected counter advances the
// time by one step as long as the result lies within 1250 ms of now; otherwise the time is set to
// now and the scan counts as a resynchronisation.
TEST(OrvkFrames, ScanTimeSteadyOrResynchronised) {
    OrvkState s{};
    // The zeroed state expects counter 0, so the first step is already in sequence and gives 1000
    // plus one step, not its arrival time of 1050.
    s.scanTime = 1000;
    const double step = ORVK_SCAN_STEP_MS;
    struct Step {
        const char* name;
        // At the limit, a time exactly 1250 ms behind now is still steady. In the last step the
        // counter 11 is the expected one, but 1400 plus a step lies 1251 ms ahead of now, so the
        // distance alone forces the resynchronisation.
        uint32_t counter;
        double now, time;
        bool resynced;
    } steps[] = {
        {"the first scan on time", 0, 1050, 1000 + step, false},
        {"in a burst, early", 1, 1050, 1000 + 2 * step, false},
        {"late by 1250", 2, 1000 + 3 * step + 1250, 1000 + 3 * step, false},
        {"a repeated counter", 2, 1300, 1300, true},
        {"goes on from there", 3, 1300, 1300 + step, false},
        {"a jump", 10, 1400, 1400, true},
        {"more than 1250 ahead of now", 11, 1400 + step - 1251, 1400 + step - 1251, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.name);
        // Starts as the opposite of what is expected, so the check fails if the function leaves
        // the flag unwritten in either case.
        bool resynced = !st.resynced;
        EXPECT_DOUBLE_EQ(ORVK_ScanTime(&s, st.counter, st.now, &resynced), st.time);
        EXPECT_EQ(resynced, st.resynced);
        // The next counter is taken from the scan just seen, also after a repeat or a jump. This
        // is why one irregular scan costs one resynchronisation and not one for every scan after
        // it.
        EXPECT_EQ(s.expectedCounter, st.counter + 1);
    }
}

TEST(OrvkFrames, ScanSamplesInMillivoltsAndChannelsByIndex) {
    OrvkState s{};
    // The first word is the scan counter and the second is kept as lastWord2. The samples
    // therefore start at byte 8.
    std::string data = Le32(7) + Le32(0xABCD0001);
    // Sample i carries 10 * i. Decoding divides by 1000, so sample 100 arrives as 1000 and must
    // read 1.0 mV.
    for (int i = 0; i < 512; ++i) data += LeFloat(float(i * 10));
    // The indices cover the last valid sample, 511, the first one beyond it, 512, and one far
    // outside. An index out of range must not fail the scan: its channel gets -1000000 and flag 1
    // while the others decode as usual.
    uint32_t index[ORVK_CHANNELS] = {0, 10, 511, 512, 4000, 1, 2, 3};
    ASSERT_TRUE(ORVK_DecodeScan(&s, Bytes(data), data.size(), index));
    EXPECT_EQ(s.lastWord2, 0xABCD0001u);
    EXPECT_EQ(s.x[511], 511);
    EXPECT_DOUBLE_EQ(s.y[100], 1.0);
    EXPECT_DOUBLE_EQ(s.channel[1], 0.1);
    EXPECT_DOUBLE_EQ(s.channel[2], 5.11) << "index 511 takes the last sample";
    EXPECT_EQ(s.channel[3], -1000000) << "512 is beyond";
    EXPECT_EQ(s.channelFlag[3], 1u);
    EXPECT_EQ(s.channelFlag[2], 0u);
    // A NaN keeps the sample's last value and its low 16 bits are kept.
    std::string nan = data;
    // Byte 8 + 4 * 100 = 408 is where sample 100 begins. The pattern written there is a NaN whose
    // low half is 0xBEEF, the part expected in sampleCode.
    StoreLE32(reinterpret_cast<uint8_t*>(nan.data()) + 8 + 4 * 100, 0x7FC0BEEFu);
    ASSERT_TRUE(ORVK_DecodeScan(&s, Bytes(nan), nan.size(), index));
    EXPECT_DOUBLE_EQ(s.y[100], 1.0);
    EXPECT_EQ(s.sampleCode[100], 0xBEEFu);
    // A valid number in the same place clears the code again, so a nonzero sampleCode speaks only
    // of the latest scan.
    ASSERT_TRUE(ORVK_DecodeScan(&s, Bytes(data), data.size(), index));
    EXPECT_EQ(s.sampleCode[100], 0u);
    // One byte less than the 2056 of a full scan is refused.
    EXPECT_FALSE(ORVK_DecodeScan(&s, Bytes(data), 2055, index));
}

// ---- Against the simulated tester --------------------------------------------------------------

class OrvkTest : public ccdtester::TesterTest {
protected:
    OrvkTest() : TesterTest("ORVAN-KESTREL", ORVK_Create, true) {}
    void SetUp() override {
        TesterTest::SetUp();
        // A fatal assertion in the base SetUp only leaves that function, so without this check the
        // next line would use a simulator that may not have been set up.
        if (HasFatalFailure()) return;
        // The samples are 10 * x as in the decoding test above, which fixes the values expected
        // later: index 10 reads 0.1 mV and index 511 reads 5.11 mV.
        sim->SetShape(vsim::ccd::Shape::Samples, [](double x) { return 10 * x; });
    }
    // n is compared with the total since the start, not with scans still to come. A test that
    // wants more scans must pass Scans() plus their number.
    bool WaitScans(uint32_t n) {
        return ccdtester::WaitFor([&] { return Scans() >= n; });
    }
    // The word has to be in the link's request area before the call, which is told only its length
    // of 4 bytes. The tests that use this open the link with OpenLink and do not run DEV_Init, so
    // the request reads its own reply.
    int Direct(uint16_t cmd, uint32_t word, uint16_t* len = nullptr) {
        StoreLE32(DLA_RequestData(&dev->link), word);
        return ORVK_TransactDirect(dev, cmd, 4, len);
    }
    // The tester's state as the thread left it, copied under its lock.
    OrvkState Copy() {
        // The result is a snapshot: the thread can go on receiving while a test looks at it, and
        // several fields that must belong together have to come from one copy.
        auto s = std::make_unique<OrvkState>();
        ORVK_CopyState(dev, s.get());
        return *s;
    }
    uint32_t Scans() { return Copy().scans; }
};

TEST_F(OrvkTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, ORVK_PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 8);
    EXPECT_EQ(dev->link.type, COML_TCP);
    EXPECT_EQ(dev->link.timeout, 200u);
    EXPECT_EQ(dev->link.inQueue, 16384u);
    for (int i = 0; i < 8; ++i) {
        // The default indices lie 60 apart, from 10 for channel A to 10 + 60 * 7 = 430 for channel
        // H, all within the 512 samples.
        EXPECT_EQ(Param(ORVK_INDEX_A + i).val.u, 10u + 60u * i) << i;
        EXPECT_EQ((Param(ORVK_SIGNAL_A + i).flags & DPF_SIGNALOFF) != 0, i > 0) << i;
        EXPECT_STREQ(Param(ORVK_SIGNAL_A + i).unit, L"mV");
    }
    // These slots of the table are reserved: an empty label is what marks them.
    for (int empty : {0, 1, 10, 11, 12, 13, 15, 21, 30}) EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_EQ(Param(ORVK_RECORD_FORMAT).val.u, 0u);
    EXPECT_EQ(Param(ORVK_T_ALL).val.blob.len, sizeof(OrvkState));
    EXPECT_EQ(dev->ops.OpValidate(dev, -1), 1);
}

TEST_F(OrvkTest, IdentifiesTheFixtureAfterSwitchingItsStreamOff) {
    OpenLink();
    wchar_t model[64] = {}, second[64] = {}, firmware[64] = {}, serial[64] = {};
    ASSERT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    EXPECT_STREQ(model, L"TRM-384");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"1.02");
    EXPECT_STREQ(serial, L"TK-000123");
    EXPECT_EQ(sim->Get("subscribes"), 1) << "the stream-off request first";
    EXPECT_EQ(sim->Get("subscribed"), 0);
    struct Refusal {
        const char* name;
        std::function<void()> arrange;
    } refusals[] = {
        {"59 bytes", [&] { sim->Set("reply_short", 1); }},
        {"another model", [&] { sim->SetText("model", "TRM-385"); }},
        {"no answer", [&] { sim->Set("reply_silent", 2); }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        // The case of another model changes the simulator's text for good, so it is put back
        // before each case; otherwise the silent case would start with two faults at once.
        sim->SetText("model", "TRM-384");
        r.arrange();
        EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 0);
        // The successful identification above must not survive a refusal: the id list has to be
        // empty afterwards.
        EXPECT_EQ(dev->id[0], 0);
    }
}

TEST_F(OrvkTest, UnaskedFramesBetweenRequestAndReplyAreNoAnswer) {
    // Module status and scans come whenever they are due, also while a
    // direct request waits: taken as its reply they would fail the request.
    OpenLink();
    dev->link.timeout = 2000;  // what is checked is the answer, not its speed
    // With a status due every 5 ms and a scan every 20 ms, a reply held back for 45 ms has about
    // nine status periods and two scan periods pass before it.
    sim->Set("status_period_ms", 5);
    sim->Set("subscribed", 1);
    sim->Set("period_ms", 20);
    for (int i = 0; i < 5; ++i) {
        // Held back, the reply comes after several status frames and a scan.
        sim->Set("reply_delay_ms", 45);
        ASSERT_EQ(Direct(0x4201, 0), 0) << i;
    }
    EXPECT_EQ(dev->ops.OpIdentify(dev, nullptr, nullptr, nullptr, nullptr), 1);
    // The unasked frames that were passed over do not count as link errors either.
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
}

// Without the receive thread a request judges the next reply itself: a damaged one gives ERROR_CRC
// at once, a status word is translated to a Windows error number, and the wrong command is invalid
// data. The knobs are not reset between cases, so the table relies on each wearing off after its
// reply.
TEST_F(OrvkTest, DirectRequestsMapTheirReplies) {
    OpenLink();
    struct Case {
        const char* name;
        const char* knob;
        double value;
        int result;
    } cases[] = {
        {"the echo", nullptr, 0, 0},
        {"a bad CRC", "reply_bad_crc", 1, ERROR_CRC},
        {"0x8001", "reply_status", 0x8001, 170},
        {"0x8004", "reply_status", 0x8004, 124},
        {"0x8005", "reply_status", 0x8005, 997},
        {"0x8006", "reply_status", 0x8006, 4317},
        {"another command", "reply_cmd", 0x4206, ERROR_INVALID_DATA},
        {"silence", "reply_silent", 1, ERROR_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from 5 makes both outcomes visible: a reply takes the count to 0, a failure to
        // 6.
        COM_SetErrors(&dev->link, 5);
        if (c.knob) sim->Set(c.knob, c.value);
        EXPECT_EQ(Direct(0x4204, 0), c.result);
        // A refusing status or a foreign command still arrived as an intact frame, so it clears
        // the count like a success; only the damaged reply and the silence count as link failures.
        const bool failed = c.result == ERROR_CRC || c.result == ERROR_TIMEOUT;
        EXPECT_EQ(COM_GetErrors(&dev->link), failed ? 6u : 0u) << "a reply clears the count, a failure adds one";
    }
}

TEST_F(OrvkTest, StreamsScansIntoItsChannels) {
    // The indices are set before DEV_Init so that the first scans already use them. Channel A
    // keeps its default of 10, which reads sample 100 in microvolts, or 0.1 mV.
    dev->params[ORVK_INDEX_A + 1].val.u = 511;
    dev->params[ORVK_INDEX_A + 2].val.u = 512;
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    EXPECT_EQ(sim->Get("subscribed"), 1);
    EXPECT_EQ(sim->Get("led"), 0);
    ASSERT_TRUE(WaitScans(3));
    EXPECT_DOUBLE_EQ(Value(ORVK_SIGNAL_A), 0.1);
    EXPECT_DOUBLE_EQ(Value(ORVK_SIGNAL_A + 1), 5.11) << "index 511 takes the last sample";
    EXPECT_EQ(Value(ORVK_SIGNAL_A + 2), -1000000) << "512 is beyond";
    EXPECT_EQ(dev->ops.OpRead(dev, ORVK_SIGNAL_A + 2), 0) << "the flag does not reach the status";
    EXPECT_FALSE(Points(ORVK_SIGNAL_A).empty());
    EXPECT_TRUE(Points(ORVK_SIGNAL_A + 1).empty()) << "B..H start disabled";
    EXPECT_GT(Word(ORVK_TOTAL_PACKETS), 2u);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Copy().statusFrames > 0; }, 3000));
    ASSERT_TRUE(ccdtester::WaitFor([&] { return ORVK_ModuleSerial(dev) == L"0012345"; }));
    double value = 0, time = 0;
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 7, &value, &time, nullptr), 0);
    // Signal 7 is the last of the eight channels; 8 is refused, not mapped to a neighbour.
    EXPECT_EQ(dev->ops.OpGetSignal(dev, 0, 8, &value, &time, nullptr), ERROR_INVALID_PARAMETER);
    // The LED follows the request, and the fixture's status reports it.
    ParamValue on{};
    on.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, ORVK_LED, &on), 0);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("led") == 1; }));
    // The simulator has its LED on before the driver knows of it: ledState changes only with a
    // later status frame, so the parameter is checked after waiting for that.
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Copy().ledState == 1; }, 3000));
    EXPECT_EQ(Word(ORVK_LED), 1u);
}

TEST_F(OrvkTest, SteadyScansAdvanceByTheirStepEvenInBursts) {
    sim->Set("burst", 4);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(4));
    const uint32_t syncs = Word(ORVK_SYNC);
    // Drops the points gathered so far, so that the spacing below is measured only over scans
    // after the sync count was noted.
    Points(ORVK_SIGNAL_A);
    ASSERT_TRUE(WaitScans(Scans() + 16));
    const auto a = Points(ORVK_SIGNAL_A);
    ASSERT_GE(a.size(), 12u);
    // Four scans of one burst arrive together, so arrival times would lie nearly on top of each
    // other. Equal spacing shows that the time comes from the counter.
    for (size_t i = 1; i < a.size(); ++i) EXPECT_NEAR(a[i].first - a[i - 1].first, ORVK_SCAN_STEP_MS, 1e-6) << i;
    EXPECT_EQ(Word(ORVK_SYNC), syncs) << "four at a time stay within 1250 ms of now";
    sim->Set("burst", 1);
    for (const char* fault : {"counter_jump", "counter_repeat"}) {
        const uint32_t before = Word(ORVK_SYNC);
        // The ninth character tells the two knobs apart: the jump gets a size of 5, the repeat a
        // count of 1.
        sim->Set(fault, fault[8] == 'j' ? 5 : 1);
        ASSERT_TRUE(ccdtester::WaitFor([&] { return Word(ORVK_SYNC) == before + 1; })) << fault;
    }
}

// With the receive thread running, a request can only wait for a frame that the thread accepts as
// its answer. The same faults therefore end differently from the direct requests: a bad CRC gives
// a timeout instead of ERROR_CRC, and a foreign 0x4206 gives 1 instead of invalid data.
TEST_F(OrvkTest, RepliesInsideTheThread) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    EXPECT_EQ(ORVK_Subscribe(dev, 1), 0);
    const uint32_t lost = Word(ORVK_LOST_BYTES);
    sim->Set("reply_bad_crc", 1);
    EXPECT_EQ(ORVK_Subscribe(dev, 1), ERROR_TIMEOUT) << "the damaged reply is skipped, the request waits out";
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Word(ORVK_LOST_BYTES) > lost; }));
    sim->Set("reply_cmd", 0x4206);
    EXPECT_EQ(ORVK_Subscribe(dev, 1), 1) << "0x4206 answers any request, as a refusal";
    sim->Set("reply_status", 0x8006);
    EXPECT_EQ(ORVK_Subscribe(dev, 1), ERROR_TIMEOUT) << "a status answers only requests of the top bit";
    EXPECT_EQ(ORVK_Subscribe(dev, 1), 0);
    // The two requests that timed out above left no link errors behind, unlike a direct request,
    // whose timeout adds one.
    EXPECT_EQ(COM_GetErrors(&dev->link), 0u);
    // Garbage between frames is counted.
    const uint32_t before = Word(ORVK_LOST_BYTES);
    sim->Set("junk_bytes", 21);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return Word(ORVK_LOST_BYTES) >= before + 21; }));
    // A frame typed as hex goes out whole with its CRC.
    const double requests = sim->Get("requests");
    // Sixteen hex digits are eight bytes. The four digits tried afterwards are only two bytes and
    // are refused before anything counts as a request.
    SetText(ORVK_COMMAND, L"2301E19800000152");
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return sim->Get("requests") > requests; }));
    EXPECT_EQ(sim->Get("bad_requests"), 0);
    SetText(ORVK_COMMAND, L"2301");
    EXPECT_EQ(dev->ops.OpAction(dev, 1), ERROR_INVALID_DATA);
    sim->Set("other_frames", 1);
    sim->Set("short_scans", 1);
    // Counted after both disturbances are switched on, so the three further scans must get through
    // in spite of foreign and short frames.
    const uint32_t scans = Scans();
    ASSERT_TRUE(WaitScans(scans + 3));
}

TEST_F(OrvkTest, DeinitSwitchesTheStreamOffBeforeTheThreadStops) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    EXPECT_EQ(dev->ops.OpDeinit(dev, nullptr), 0);
    // Read without waiting, so OpDeinit may return only once the stream-off request has been
    // carried out.
    EXPECT_EQ(sim->Get("subscribed"), 0) << "the request got its echo through the thread";
    // 10000 is the error count at which the receive thread gives up, and the silence test below
    // reaches it by a missing stream.
    EXPECT_EQ(COM_GetErrors(&dev->link), 10000u);
}

TEST_F(OrvkTest, SilenceEndsTheThread) {
    // The time scale has to be in force before DEV_Init, because the thread it starts must wait
    // out its silence on the shortened clock.
    const drvtest::TimeScale fast(0.01);
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    sim->Set("streaming", 0);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return COM_GetErrors(&dev->link) >= 10000u; }));
}

TEST_F(OrvkTest, CsvRecordInMicrovolts) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    ASSERT_EQ(ORVK_RecStart(dev, 0, 3), 0);
    CcdTesterRecording* rec = ORVK_Recording(dev);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) >= 2; }));
    // The name is copied while the recording is still running, so the checks do not depend on what
    // stopping does to the field.
    const std::wstring name = rec->fileName;
    ASSERT_EQ(ORVK_RecStop(dev), 0);
    // The 13 characters are the prefix orvankestrel_ with its underscore; what follows in the name
    // is left open.
    EXPECT_EQ(name.substr(0, folder.size() + 13), folder + L"orvankestrel_");
    const auto lines = ccdtester::Lines(vtest::ReadFileBytes(ccdtester::Narrow(name)));
    // Seven header lines and the two rows waited for make nine.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[2], "#Rate: 20.027466\r");
    EXPECT_EQ(lines[3], "#Signal_level: uV\r");
    EXPECT_EQ(lines[5], "#To: 511.000000\r");
    EXPECT_EQ(lines[6], "#Index;Ch001;Ch002;Ch003\r");
    // The samples 0, 1 and 2 appear as 0, 10 and 20, the raw microvolts, where the channels would
    // show 0, 0.01 and 0.02 mV. The remaining \r shows that the lines end in CR LF.
    EXPECT_EQ(lines[7], "0;0.0000;10.0000;20.0000\r");
}

TEST_F(OrvkTest, MatRecordCarriesItsSignalLevel) {
    ASSERT_EQ(DEV_Init(dev, window.hwnd(), 0, nullptr), 0);
    ASSERT_TRUE(WaitScans(2));
    ASSERT_EQ(ORVK_RecStart(dev, 1, 512), 0);
    CcdTesterRecording* rec = ORVK_Recording(dev);
    ASSERT_TRUE(ccdtester::WaitFor([&] { return CCDT_RecRows(rec) >= 2; }));
    const std::wstring name = rec->fileName;
    ASSERT_EQ(ORVK_RecStop(dev), 0);
    // The row count is read after the stop, when no scan can be added any more, because it has to
    // equal the number of columns in the file.
    const uint32_t rows = CCDT_RecRows(rec);
    if (!ccdtester::HaveOctave()) GTEST_SKIP() << "Octave is not installed";
    const std::string out = tmp.file("octave.txt");
    // Octave counts from 1, so s.data(512, 1) is sample 511 of the first scan, 5110 microvolts.
    // The matrix holds one column per scan, hence the size of 512 by rows.
    const std::string cmd = "octave --no-gui --no-window-system -q --eval \"s = load('" + ccdtester::Narrow(name) +
                            "'); printf('%d %d %s %g %g %g\\n', size(s.data), s.info.siglevel, s.info.to, "
                            "s.data(512, 1), s.info.rate);\" > " + out + " 2> " + out + ".err";
    // The exit status is not looked at: a failed run shows as output that does not match, and the
    // message then carries Octave's error text.
    std::system(cmd.c_str());
    EXPECT_EQ(vtest::ReadFileBytes(out), "512 " + std::to_string(rows) + " uV 511 5110 20.0275\n")
        << vtest::ReadFileBytes(out + ".err");
}

}  // namespace
