// The RF-10AXL driver against the simulated detector: the ENQ/ACK link and
// its faults, the answer blocks, the writes' command texts and clamps, the
// signal held off while a scan owns the detector, and the scan itself (start
// sequence, timing thread, read-out, parser and text export).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drivers/common/drv_stream.h"
#include "devices/comm_link.h"
#include "devices/device_jobs.h"
#include "devices/device_lifecycle.h"
#include "drivers/meters/detector_line_fixture.h"
#include "drivers/meters/rf10axl.h"
#include "platform/core/winerror.h"
#include "sim/meters/rf10axl_model.h"
#include "support/test_support.h"

namespace {

using metertest::DetectorTest;

// Every frame to the detector begins with this byte, so counting it in the received bytes counts
// the frames.
constexpr char kStx = 0x02;

// Each test gets a fresh simulated detector and a driver device attached to it. The base SetUp has
// to run first, because Start builds on what it prepares.
class Rf10axlTest : public DetectorTest {
protected:
    void SetUp() override {
        DetectorTest::SetUp();
        Start(vsim::meters::Rf10axlModel(), RF10AXL_Create);
    }
    // Reads the signal through the driver's operation table, as the program would. The value
    // pointer may be left null when only the result code matters.
    int Signal(double* value = nullptr) { return dev->ops.OpGetSignal(dev, 1, 0, value, nullptr, nullptr); }
    std::string Last() const { return sim->Text("last"); }
    // The count covers everything the simulator has received since it started, including repeated
    // frames. Tests therefore take it before and after a call and compare the difference.
    size_t Frames() const {
        const std::string got = sim->Received();
        size_t n = 0;
        for (char c : got) n += c == kStx;
        return n;
    }
};

TEST_F(Rf10axlTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, RF10AXL_PARAM_COUNT);
    EXPECT_EQ(dev->actionCount, 3);
    EXPECT_EQ(dev->link.timeout, 600u);
    EXPECT_EQ(dev->link.terminator, 3u);
    EXPECT_EQ(dev->link.parity, 2u);
    EXPECT_EQ(dev->interval, 1500);
    EXPECT_EQ(dev->minInterval, 1000);
    EXPECT_EQ(DRV_PeekValue(&Param(RF10AXL_EXCITATION)), 350.0);
    EXPECT_EQ(Param(RF10AXL_EMISSION).max.d, 900.0);
    // A scan range is one word with the upper wavelength in the high half and the lower one in the
    // low half, so this is 200 to 650 nm. The same packing goes into RF10AXL_ScanDuration and
    // RF10AXL_ScanBounds.
    EXPECT_EQ(DRV_PeekWord(&Param(RF10AXL_SCAN_RANGE)), (650u << 16) | 200u);
    EXPECT_EQ(DRV_PeekWord(&Param(RF10AXL_SCAN_SPEED)), 1u);
    EXPECT_EQ(Param(RF10AXL_S_FILE).val.blob.len, RF10AXL_SCAN_TEXT_BYTES);
    EXPECT_NE(Param(RF10AXL_S_FILE).val.blob.data, nullptr);
    EXPECT_STREQ(dev->actions[2].label, L"Clear errors");
    EXPECT_EQ(dev->ops.OpStartStopPage, nullptr);
    EXPECT_EQ(dev->ops.OpPrepare, nullptr);
    DeviceInfo info{};
    EXPECT_EQ(dev->ops.OpInfo(dev, &info), 1);
    EXPECT_STREQ(info.id, L"RF-10AXL");
    EXPECT_EQ(dev->ops.OpInfo(dev, nullptr), 0);
}

TEST_F(Rf10axlTest, IdentifiesAlsoWhenClearingErrorsIsAnsweredWithEot) {
    // The single EOT is used up by the first frame, the one that clears errors. Identification
    // must not stop there but go on to ask for the intensity with "V".
    sim->Set("eot_frames", 1);
    wchar_t model[64] = {}, firmware[64] = {};
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, firmware, nullptr), 1);
    EXPECT_STREQ(model, L"RF10-AXL");
    EXPECT_STREQ(firmware, L"n/a");
    EXPECT_EQ(Last(), "V");
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    EXPECT_EQ(progress.percent, 100);
    // A link test below shows that an exchange gives up after three unanswered enquiries, so 100
    // silent ones outlast the whole identification. OpInit must then fail and leave the id empty,
    // so that no earlier identity remains.
    sim->Set("silent_enq", 100);
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
    EXPECT_EQ(dev->id[0], 0);
}

// Wavelengths are cut to whole nanometres, not rounded: 350.7 goes out as 350 while the record
// keeps 350.7. Indexes are clamped before they are stored. Time constant and gain are sent one
// higher than stored, so 7 becomes 3 and goes out as "C4"; sensitivity and output mode are sent as
// they are.
TEST_F(Rf10axlTest, WritesSendWholeNanometresAndClampedIndexes) {
    struct Case {
        int index;
        double value;
        const char* sent;
        double stored;
    } cases[] = {
        {RF10AXL_EXCITATION, 350.7, "WM350", 350.7}, {RF10AXL_EMISSION, 450, "WX450", 450},
        {RF10AXL_TIME_CONSTANT, 7, "C4", 3},          {RF10AXL_GAIN, 5, "I3", 2},
        {RF10AXL_SENSITIVITY, 0, "G0", 0},            {RF10AXL_OUTPUT_MODE, 1, "H1", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Write(c.index, c.value), 0) << c.sent;
        EXPECT_EQ(Last(), c.sent);
        const ParamRecord& rec = Param(c.index);
        // The value lives in a union, so the record's type decides which member may be read.
        EXPECT_EQ(rec.type == DVT_DOUBLE ? rec.val.d : double(rec.val.u), c.stored) << c.sent;
        EXPECT_EQ(rec.status, 0u);
    }
    EXPECT_EQ(sim->Get("ex_wl"), 350);
    EXPECT_EQ(sim->Get("time_constant"), 4);
    // Parameters that cannot be written return 1 before the link is touched, and the unchanged
    // frame count proves that nothing was sent. The scan settings are among them, which is why the
    // scan tests below set their records directly.
    const size_t frames = Frames();
    for (int index : {RF10AXL_DATA, RF10AXL_SCAN_MODE, RF10AXL_SCAN_RANGE, RF10AXL_S_FILE})
        EXPECT_EQ(Write(index, 1), 1) << index;
    EXPECT_EQ(Frames(), frames);
    // A refused wavelength keeps the record's value but records the failure.
    EXPECT_EQ(Write(RF10AXL_EXCITATION, 150), 2);
    // 350.7 is what the first row of the table stored; the refused 150 has not replaced it. The 2
    // in the status is the result that an EOT answer gives.
    EXPECT_EQ(DRV_PeekValue(&Param(RF10AXL_EXCITATION)), 350.7);
    EXPECT_EQ(DRV_PeekStatus(&Param(RF10AXL_EXCITATION)), 2u);
}

// A NAK is answered by sending the frame once more, and a second NAK ends the exchange with 1. EOT
// ends it at once with 2 and no repeat. Without an answer to the enquiry the frame is never sent,
// so the detector sees none.
TEST_F(Rf10axlTest, LinkFaultsGiveTheirResults) {
    struct Case {
        const char* name;
        const char* fault;
        int count;
        int result;
        size_t frames;  // frames the detector saw
    } cases[] = {
        {"NAK then ACK", "nak_frames", 1, 0, 2},
        {"NAK twice", "nak_frames", 2, 1, 2},
        {"EOT", "eot_frames", 1, 2, 1},
        {"three enquiries unanswered", "silent_enq", 3, ERROR_TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        sim->Set(c.fault, c.count);
        const size_t before = Frames();
        const uint32_t errors = COM_GetErrors(&dev->link);
        EXPECT_EQ(RF10AXL_Send(&dev->link, "ES"), c.result) << c.name;
        EXPECT_EQ(Frames() - before, c.frames) << c.name;
        // The link's error counter rises by one for a failed exchange, not for each attempt: two
        // NAKs count once, and a NAK made good by the repeat does not count at all.
        EXPECT_EQ(COM_GetErrors(&dev->link), errors + (c.result ? 1 : 0)) << c.name;
        // The fault is taken back so that a count not used up cannot spill into the next row.
        sim->Set(c.fault, 0);
    }
    EXPECT_EQ(sim->Get("events"), 1) << "only the frame acknowledged at last was carried out";
    // A null link is refused with -1, which differs from the results of a failed exchange.
    EXPECT_EQ(RF10AXL_Send(nullptr, "Z"), -1);
}

TEST_F(Rf10axlTest, AnswersInSeveralBlocksAreJoinedAndCut) {
    sim->Set("intensity", 12.345);
    // With blocks this small the six characters of "12.345" cannot arrive in one, so the query has
    // to join them.
    sim->Set("block_size", 3);
    char text[32];
    ASSERT_EQ(RF10AXL_Query(&dev->link, "V", text, sizeof text), 0);
    EXPECT_STREQ(text, "12.345");
    // A buffer too small keeps the first characters; every block is still
    // acknowledged, so the link stays in step for the next exchange.
    char small[5];
    ASSERT_EQ(RF10AXL_Query(&dev->link, "V", small, sizeof small), 0);
    // Five bytes hold four characters and the terminating zero.
    EXPECT_STREQ(small, "12.3");
    EXPECT_EQ(sim->Get("link"), 0);
    // A complete exchange after the cut one shows that no unread block was left on the line to be
    // taken for the next answer.
    double value = 0;
    EXPECT_EQ(Signal(&value), 0);
    EXPECT_EQ(value, 12.345);
    EXPECT_EQ(RF10AXL_Query(&dev->link, "V", nullptr, 4), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RF10AXL_Query(&dev->link, "V", text, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RF10AXL_Query(nullptr, "V", text, sizeof text), -1);
}

TEST_F(Rf10axlTest, BadBlockChecksIsRefusedAndTheSignalKeepsItsValue) {
    double value = 0;
    ASSERT_EQ(Signal(&value), 0);
    EXPECT_EQ(value, 123.456);
    // Only one block is spoiled, so the failed reading is followed by a good one without resetting
    // the fault.
    sim->Set("bad_sum_blocks", 1);
    sim->Set("intensity", 99);
    EXPECT_EQ(Signal(&value), 1);
    // The new intensity of 99 was on its way in the bad block, yet the caller still sees the last
    // good value. The failure shows in the result and in the record's status.
    EXPECT_EQ(value, 123.456);
    EXPECT_EQ(DRV_PeekStatus(&Param(RF10AXL_DATA)), 1u);
    // The byte is waited for, since the simulator may log it only after Signal has returned.
    EXPECT_TRUE(WaitFor([&] { return sim->Received().back() == char(0x15); })) << "the bad block is answered NAK";
    EXPECT_EQ(Signal(&value), 0);
    EXPECT_EQ(value, 99);
}

TEST_F(Rf10axlTest, SignalLeavesTheDetectorAloneDuringAScan) {
    ASSERT_EQ(Signal(), 0);
    const std::string before = sim->Received();
    const double t = Param(RF10AXL_DATA).time;
    // The signal is held off in each of these states, including the failed one, not just while the
    // detector is measuring.
    for (uint32_t state : {RF10AXL_SCAN_JOB_WAITING, RF10AXL_SCAN_STARTED, RF10AXL_SCAN_JOB_FAILED}) {
        RF10AXL_SetScanState(dev, state);
        // Starting from 0 shows that the held-off call itself hands out the stored 123.456 and
        // does not merely leave the caller's variable alone.
        double value = 0;
        EXPECT_EQ(Signal(&value), 1);
        EXPECT_EQ(value, 123.456);
    }
    EXPECT_EQ(sim->Received(), before);
    // The record's time moves on although its value is old, so a held-off reading still counts as
    // an update. A single parameter read is refused in the same way.
    EXPECT_GT(Param(RF10AXL_DATA).time, t);
    EXPECT_EQ(dev->ops.OpRead(dev, RF10AXL_EXCITATION), 1);
}

TEST_F(Rf10axlTest, ActionsSendTheirCommands) {
    EXPECT_EQ(dev->ops.OpAction(dev, 0), 0);
    EXPECT_EQ(Last(), "Z");
    EXPECT_EQ(dev->ops.OpAction(dev, 1), 0);
    EXPECT_EQ(Last(), "ES");
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(Last(), "Q1");
    // With three actions, index 3 lies past the end. It returns 0 without doing anything: the two
    // autozeros counted below come from action 0 and OpAutozero, the one event from action 1.
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(dev->ops.OpAutozero(dev), 0);
    EXPECT_EQ(sim->Get("autozeros"), 2);
    EXPECT_EQ(sim->Get("events"), 1);
}

TEST_F(Rf10axlTest, CommunicationLogHasOneLineAnExchange) {
    ASSERT_EQ(RF10AXL_Send(&dev->link, "Z"), 0);
    const auto records = LogRecords();
    ASSERT_FALSE(records.empty());
    const auto& last = records.back();
    bool found = false;
    for (const std::string& field : last) found = found || field.find('Z') != std::string::npos;
    EXPECT_TRUE(found);
}

// ---- The scan ------------------------------------------------------------------------------------

TEST(Rf10axlScanRules, DurationAndRange) {
    EXPECT_EQ(RF10AXL_ScanDuration((650u << 16) | 200u, 1), 55u);
    // Speed 3 is 24 nm/min in the export test below, so the 700 nm alone take 1750 s and the
    // result is 12 more. Speed 9 is past the table and is treated as 3.
    EXPECT_EQ(RF10AXL_ScanDuration((900u << 16) | 200u, 3), 1762u);
    EXPECT_EQ(RF10AXL_ScanDuration((900u << 16) | 200u, 9), 1762u);
    // The upper bound must lie at least 1 nm above the lower one. A reversed 300 to 150 keeps its
    // start and becomes 300 to 301, a start of 100 is raised to 200, and 900 to 900 moves the
    // start down to 899.
    struct Case {
        uint32_t from, to, sentFrom, sentTo;
    } cases[] = {{300, 150, 300, 301}, {900, 900, 899, 900}, {500, 400, 500, 501}, {100, 650, 200, 650},
                 {950, 0, 900, 901}};
    for (const Case& c : cases) {
        uint32_t from = 0, to = 0;
        RF10AXL_ScanBounds((c.to << 16) | c.from, &from, &to);
        EXPECT_EQ(from, c.sentFrom) << c.from << ".." << c.to;
        EXPECT_EQ(to, c.sentTo) << c.from << ".." << c.to;
    }
}

// Builds a scan answer: a header of 39 characters with its fields at fixed positions, then 8
// characters for each value, counting up from 100. The count in the header and the number of
// values written are separate arguments, so a test can make them disagree.
std::string ScanText(int type, int from, int to, int count, int values, char speed = '2') {
    char head[64];
    std::snprintf(head, sizeof head, "S %d %03d %03d %03d %03d %03d %5d %5d %c %d", type, from, to, 350, 450, count,
                  10000, -1000, speed, 1);
    std::string t = head;
    for (int i = 0; i < values; ++i) {
        char v[16];
        std::snprintf(v, sizeof v, "%8.2f", 100.0 + i);
        t += v;
    }
    return t;
}

TEST(Rf10axlScanParser, ReadsTheFieldsAndPoints) {
    std::vector<double> wl(RF10AXL_SCAN_POINTS), val(RF10AXL_SCAN_POINTS);
    uint32_t count = 0;
    RF10AXLScanInfo info{};
    const std::string good = ScanText(1, 200, 650, 451, 451);
    // The 3608 characters are 451 values of 8. Pinning the size keeps the positions used further
    // down valid.
    ASSERT_EQ(good.size(), 39u + 3608u);
    ASSERT_EQ(RF10AXL_ParseScan(good.c_str(), RF10AXL_SCAN_POINTS, wl.data(), val.data(), &count, &info), 0);
    EXPECT_EQ(count, 451u);
    // Type and speed are numbered from 1 in the text and from 0 in the description, so "1" gives
    // type 0 and '2' gives speed 1. Sensitivity is taken over unchanged.
    EXPECT_EQ(info.type, 0u);
    EXPECT_EQ(info.from, 200u);
    EXPECT_EQ(info.to, 650u);
    EXPECT_EQ(info.wlex, 350u);
    EXPECT_EQ(info.wlem, 450u);
    EXPECT_EQ(info.Limit_u, 10000);
    EXPECT_EQ(info.Limit_d, -1000);
    EXPECT_EQ(info.speed, 1u);
    EXPECT_EQ(info.sensitivity, 1u);
    // The text carries no wavelengths; they follow from the start in steps of 1 nm. Point 450 is
    // 200 + 450 = 650 nm, with the value 100 + 450 = 550.
    EXPECT_EQ(wl[450], 650.0);
    EXPECT_EQ(val[450], 550.0);

    // Values that fill their 8 characters are not read into the next field.
    std::string tight = ScanText(2, 200, 201, 2, 0);
    // There is no separator between values. A reader that did not stop after 8 characters would
    // take -1234.5612345 as the first one.
    tight += "-1234.5612345.67";
    ASSERT_EQ(RF10AXL_ParseScan(tight.c_str(), 701, wl.data(), val.data(), &count, &info), 0);
    EXPECT_EQ(info.type, 1u);
    EXPECT_EQ(val[0], -1234.56);
    EXPECT_EQ(val[1], 12345.67);

    // The range 200 to 650 includes both ends and needs exactly 451 points. The last row is one
    // character shorter than the header.
    struct Bad {
        const char* name;
        std::string text;
    } bad[] = {
        {"count not the range", ScanText(1, 200, 650, 450, 451)},
        {"too few values", ScanText(1, 200, 650, 451, 450)},
        {"from above to", ScanText(1, 650, 200, 451, 451)},
        {"short", ScanText(1, 200, 650, 451, 0).substr(0, 38)},
    };
    for (const Bad& b : bad)
        EXPECT_EQ(RF10AXL_ParseScan(b.text.c_str(), 701, wl.data(), val.data(), &count, &info), ERROR_INVALID_DATA)
            << b.name;
    // These are the ten blanks between the header fields. With any of them overwritten, the text
    // no longer has the fixed layout and must be refused.
    for (size_t at : {1u, 3u, 7u, 11u, 15u, 19u, 23u, 29u, 35u, 37u}) {
        std::string t = good;
        t[at] = '0';
        EXPECT_EQ(RF10AXL_ParseScan(t.c_str(), 701, wl.data(), val.data(), &count, &info), ERROR_INVALID_DATA) << at;
    }
    // A header field without a number (blanks or letters) is no 0.
    for (auto [at, fill] : {std::pair<size_t, const char*>{12, "   "}, {16, "x45"}, {24, "+    "}, {30, "-abcd"}}) {
        std::string t = good;
        t.replace(at, std::strlen(fill), fill);
        EXPECT_EQ(RF10AXL_ParseScan(t.c_str(), 701, wl.data(), val.data(), &count, &info), ERROR_INVALID_DATA) << fill;
    }
    EXPECT_EQ(RF10AXL_ParseScan(nullptr, 701, wl.data(), val.data(), &count, &info), ERROR_INVALID_HANDLE);
}

// A number field is read as atoi reads it from its first position, blanks
// in front included; it must be that number to its end, as must each value.
TEST(Rf10axlScanParser, FieldsPaddedWithBlanksAreReadAndGarbledOnesAreNot) {
    auto text = [](const char* head, const char* values) { return std::string(head) + values; };
    const char* const kValues = "  100.00 -101.50  102.25";
    // Blanks are accepted in front of a number but not behind or inside it: "  35" passes, while
    // "35 " and "3 5" fail. Exponents are refused too, in the header and in the values, even where
    // the C library would read them as numbers.
    struct Case {
        std::string text;
        int result;
        std::vector<double> header = {};  // from, to, wlex, wlem, count, Limit_u, Limit_d
    } cases[] = {
        {text("S 1 200 202  35 450   3  1000   -50 2 1", kValues), 0, {200, 202, 35, 450, 3, 1000, -50}},
        {text("S 2 200 202 350 450 003 10000 -1000 2 1", kValues), 0, {200, 202, 350, 450, 3, 10000, -1000}},
        {text("S 1 200 202 350 450 003    +5    -0 2 1", kValues), 0, {200, 202, 350, 450, 3, 5, 0}},
        {text("S 1 200 202 35  450 003 10000 -1000 2 1", kValues), ERROR_INVALID_DATA},  // a blank behind
        {text("S 1 200 202 3 5 450 003 10000 -1000 2 1", kValues), ERROR_INVALID_DATA},
        {text("S 1 200 202 350 450 003 1E000 -1000 2 1", kValues), ERROR_INVALID_DATA},
        {text("S 1 200 202 350 450 003 10000 -10-0 2 1", kValues), ERROR_INVALID_DATA},
        {text("S 1 200 202 350 450 003 10000 -1000 X 1", kValues), ERROR_INVALID_DATA},  // speed
        {text("S 1 200 202 350 450 003 10000 -1000 2 -", kValues), ERROR_INVALID_DATA},  // sensitivity
        {text("S E 200 202 350 450 003 10000 -1000 2 1", kValues), ERROR_INVALID_DATA},  // type
        {text("S 1 200 202 350 450 003 10000 -1000 2 1", "  100.00 -101.5X  102.25"), ERROR_INVALID_DATA},
        {text("S 1 200 202 350 450 003 10000 -1000 2 1", "  100.00 -101.50  102.2 "), ERROR_INVALID_DATA},
        {text("S 1 200 202 350 450 003 10000 -1000 2 1", "  100.00 -1.015E2  102.25"), ERROR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The -7 and the 99 are values that no good text here yields, so the checks below can tell
        // whether a refused text wrote anything. The last bad values come after good ones, so the
        // whole text has to be checked before the first point is handed out.
        std::vector<double> wl(3, -7), val(3, -7);
        uint32_t count = 99;
        RF10AXLScanInfo info{};
        ASSERT_EQ(RF10AXL_ParseScan(c.text.c_str(), 3, wl.data(), val.data(), &count, &info), c.result);
        if (c.result) {
            EXPECT_EQ(count, 99u);
            EXPECT_EQ(val, std::vector<double>(3, -7)) << "a text that breaks the format gives no point";
            continue;
        }
        const std::vector<double> header = {double(info.from),  double(info.to),      double(info.wlex),
                                            double(info.wlem),  double(info.count),   double(info.Limit_u),
                                            double(info.Limit_d)};
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(val, (std::vector<double>{100.0, -101.5, 102.25}));
    }
}

// The intensity is the whole answer to "V".
TEST(Rf10axlScanParser, IntensityIsTheWholeAnswer) {
    const std::pair<const char*, double> good[] = {{"123.456", 123.456}, {"  -0.500", -0.5}, {"7", 7}};
    for (auto [answer, value] : good) {
        double v = -1;
        EXPECT_EQ(RF10AXL_ParseIntensity(answer, &v), 0) << answer;
        EXPECT_EQ(v, value) << answer;
    }
    // Blanks in front are allowed, but not behind. "nan" is refused although strtod would accept
    // it, and a refused answer leaves the caller's variable untouched.
    for (const char* answer : {"123.4X6", "123.456 ", "12 3", "", "nan", "-", "1.2.3"}) {
        double v = -1;
        EXPECT_NE(RF10AXL_ParseIntensity(answer, &v), 0) << answer;
        EXPECT_EQ(v, -1) << answer;
    }
}

TEST(Rf10axlScanParser, KeepsTheFullCountWhenThePointsOverflow) {
    std::vector<double> wl(10), val(10);
    uint32_t count = 0;
    RF10AXLScanInfo info{};
    // The range 200 to 250 has 51 points, but the arrays below hold only 10. The speed '9' is
    // accepted by the parser and becomes index 8, for which there is no text.
    const std::string t = ScanText(1, 200, 250, 51, 51, '9');
    ASSERT_EQ(RF10AXL_ParseScan(t.c_str(), 10, wl.data(), val.data(), &count, &info), 0);
    // The returned count is the number of points stored and therefore safe to loop over; the
    // description keeps the number the detector announced.
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(info.count, 51u);
    EXPECT_STREQ(RF10AXL_SpeedText(info.speed), "");
}

TEST(Rf10axlScanExport, WritesTheHeaderAndPointsWithCrLf) {
    vtest::TempDir tmp;
    const double wl[] = {200, 201};
    const double val[] = {12.5, -0.25};
    // The fields are type, from, to, excitation, emission, count, upper limit, lower limit, speed
    // and sensitivity. Speed 3 and sensitivity 2 are indexes that the export turns into "24
    // nm/min" and "LOW".
    RF10AXLScanInfo info{1, 200, 201, 350, 450, 2, 10000, -1000, 3, 2};
    ASSERT_EQ(RF10AXL_ExportScan(tmp.wfile(L"scan.txt").c_str(), 2, wl, val, &info), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("scan.txt")),
              "# RF10AXL export scan\r\n#\r\n# Parameters:\r\n# Type: EM-scan\r\n# WL_range [nm]: 200--201\r\n"
              "# WLEX [nm]: 350\r\n# WLEM [nm]: 450\r\n# Count: 2\r\n# Speed: 24 nm/min\r\n# Sensitivity: LOW\r\n"
              "# Limit_u: 10000\r\n# Limit_d: -1000\r\n#\r\nWavelength [nm]\tValue\r\n"
              "200\t12.500000000000\r\n201\t-0.250000000000\r\n");
    // Before any scan the window exports its zeroed description and no points.
    RF10AXLScanInfo none{};
    ASSERT_EQ(RF10AXL_ExportScan(tmp.wfile(L"empty.txt").c_str(), 0, wl, val, &none), 0);
    const std::string empty = vtest::ReadFileBytes(tmp.file("empty.txt"));
    EXPECT_NE(empty.find("# Type: EX-scan\r\n"), std::string::npos);
    EXPECT_NE(empty.find("# Speed: 3000 nm/min\r\n# Sensitivity: HIGH\r\n"), std::string::npos);
    // The column heading is 23 bytes long with its tab and CR LF, so a match at the very end
    // proves that no point follows it.
    EXPECT_EQ(empty.substr(empty.size() - 23), "Wavelength [nm]\tValue\r\n");
    // Without a description the parameter block is left out, but the title and the column heading
    // remain.
    ASSERT_EQ(RF10AXL_ExportScan(tmp.wfile(L"bare.txt").c_str(), 0, wl, val, nullptr), 0);
    EXPECT_EQ(vtest::ReadFileBytes(tmp.file("bare.txt")), "# RF10AXL export scan\r\n#\r\nWavelength [nm]\tValue\r\n");
    EXPECT_EQ(RF10AXL_ExportScan(tmp.wfile(L"no/such/folder/x.txt").c_str(), 2, wl, val, &info), 2);
}

TEST_F(Rf10axlTest, StartSequenceSetsTheScanAndGoesOnAfterEot) {
    // The records are set directly because OpWrite refuses them. Both settings are out of bounds
    // on purpose: 500 down to 400 must become 500 to 501, and speed 7 must become 3.
    dev->params[RF10AXL_SCAN_MODE].val.u = 1;
    dev->params[RF10AXL_SCAN_RANGE].val.u = (400u << 16) | 500u;
    dev->params[RF10AXL_SCAN_SPEED].val.u = 7;
    sim->Set("eot_frames", 1);  // "Q1" answered EOT
    ASSERT_EQ(RF10AXL_StartScan(dev), 0);
    EXPECT_EQ(RF10AXL_ScanState(dev), RF10AXL_SCAN_STARTED);
    // Scan mode and speed are sent one higher than stored, so mode 1 arrives as type 2 and speed 3
    // as 4.
    EXPECT_EQ(sim->Get("scan_type"), 2);
    EXPECT_EQ(sim->Get("scan_from"), 500);
    EXPECT_EQ(sim->Get("scan_to"), 501);
    EXPECT_EQ(sim->Get("scan_speed"), 4);
    EXPECT_EQ(sim->Get("scanning"), 1);
    // The corrected range and speed are written back, so the records show what the detector was
    // really told.
    EXPECT_EQ(DRV_PeekWord(&Param(RF10AXL_SCAN_RANGE)), (501u << 16) | 500u);
    EXPECT_EQ(DRV_PeekWord(&Param(RF10AXL_SCAN_SPEED)), 3u);
    // "Q1", "FD0", the "Q1" after it and then the scan type refused: the
    // sequence ends there, before the range, "B2" and "L".
    sim->Set("eot_frames", 4);
    sim->Set("scanning", 0);
    // The simulator counts its set-ups, so an unchanged number shows that the refused sequence did
    // not get as far as setting up a scan.
    const double setUps = sim->Get("set_ups");
    EXPECT_EQ(RF10AXL_StartScan(dev), 2);
    EXPECT_EQ(RF10AXL_ScanState(dev), RF10AXL_SCAN_JOB_FAILED);
    EXPECT_EQ(sim->Get("set_ups"), setUps);
}

TEST_F(Rf10axlTest, ReadOutFailsOnEotAndClearsErrors) {
    const double clears = sim->Get("clears");
    EXPECT_EQ(RF10AXL_ReadScan(dev), 2) << "no scan yet: the detector answers FR0 with EOT";
    EXPECT_EQ(RF10AXL_ScanState(dev), RF10AXL_SCAN_JOB_FAILED);
    // After the failed read-out the driver sends one clear of its own, so the detector's error
    // does not linger.
    EXPECT_EQ(sim->Get("clears"), clears + 1);
}

TEST_F(Rf10axlTest, ScanThreadRunsAScanThroughTheWorker) {
    // Here the scan's link work runs through the device's worker and not by direct calls, so the
    // device is closed and properly opened first.
    DEV_Close(dev);
    ASSERT_EQ(DEV_Open(dev), 0);
    FastRuleClock(0.002);
    dev->params[RF10AXL_SCAN_RANGE].val.u = (650u << 16) | 200u;
    // Speed 0 is 3000 nm/min, at which the 450 nm take 9 s by the detector's own rate.
    dev->params[RF10AXL_SCAN_SPEED].val.u = 0;
    RF10AXL_SetScanState(dev, RF10AXL_SCAN_JOB_WAITING);
    RF10AXLScanTask task;
    // The stop event is a manual-reset one, so once set it stays set for every later wait of the
    // scan thread.
    task.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    task.dev = dev;
    HANDLE thread = CreateThread(nullptr, 0, RF10AXL_ScanThread, &task, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The task lives on this test's stack and the thread works on it through a pointer, so the
    // thread has to end before the task and its event go away.
    EXPECT_EQ(WaitForSingleObject(thread, 20000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(task.stop);
    // A state of -1 means that the thread has finished; whether it succeeded is told by the result
    // alone.
    EXPECT_EQ(task.state.load(), -1);
    EXPECT_EQ(task.result.load(), 0u);
    EXPECT_EQ(RF10AXL_ScanState(dev), RF10AXL_SCAN_TEXT_READ);
    std::vector<double> wl(RF10AXL_SCAN_POINTS), val(RF10AXL_SCAN_POINTS);
    uint32_t count = 0;
    RF10AXLScanInfo info{};
    ASSERT_EQ(RF10AXL_ParseScan(static_cast<const char*>(Param(RF10AXL_S_FILE).val.blob.data), RF10AXL_SCAN_POINTS,
                                wl.data(), val.data(), &count, &info),
              0);
    EXPECT_EQ(count, 451u);
    EXPECT_EQ(info.speed, 0u);
    // Point 150 lies at 200 + 150 = 350 nm. The tolerance leaves room for a value rounded to two
    // decimals in the text.
    EXPECT_NEAR(val[150], vsim::meters::Rf10axlSpectrum(0, 350), 0.01);
}

TEST_F(Rf10axlTest, ScanThreadStoppedOrRefusedGivesItsResult) {
    DEV_Close(dev);
    ASSERT_EQ(DEV_Open(dev), 0);
    FastRuleClock(0.002);
    struct Case {
        const char* name;
        bool stopFirst;
        bool refuse;
        uint32_t result;
    } cases[] = {{"stopped before it started", true, false, ERROR_INVALID_HANDLE},
                 {"start refused", false, true, RF10AXL_SCAN_START_FAILED}};
    for (const Case& c : cases) {
        sim->Set("silent_enq", c.refuse ? 1000 : 0);
        RF10AXLScanTask task;
        // The third argument is the initial state, so in the first row the event is already set
        // when the scan thread looks at it.
        task.stop = CreateEventW(nullptr, TRUE, c.stopFirst, nullptr);
        task.dev = dev;
        // Called directly, the thread function returns only when it has finished, so the event can
        // be closed right after it.
        RF10AXL_ScanThread(&task);
        CloseHandle(task.stop);
        EXPECT_EQ(task.result.load(), c.result) << c.name;
        EXPECT_EQ(task.state.load(), -1) << c.name;
    }
    // Stopped while the detector scans: cancelled.
    sim->Set("silent_enq", 0);
    // At 24 nm/min the default 450 nm take about 19 minutes by the detector's rate, which leaves
    // time to stop the scan while it is running.
    dev->params[RF10AXL_SCAN_SPEED].val.u = 3;
    RF10AXLScanTask task;
    task.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    task.dev = dev;
    HANDLE thread = CreateThread(nullptr, 0, RF10AXL_ScanThread, &task, 0, nullptr);
    // State 3 is the stage in which the detector is scanning. Setting the event before that would
    // test an earlier stop, which has a different result, as the first row above shows.
    ASSERT_TRUE(WaitFor([&] { return task.state.load() == 3; })) << task.state.load() << " " << RF10AXL_ScanState(dev) << " " << task.result.load();
    SetEvent(task.stop);
    // The thread must react to the event itself and not wait for the scan to run out.
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(task.stop);
    EXPECT_EQ(task.result.load(), RF10AXL_SCAN_CANCELLED);
}

}  // namespace
