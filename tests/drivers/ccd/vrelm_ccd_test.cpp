// VRELM-CCD, the CCD sensor tester: the pixel spectrum reply as a table
// (full, one pixel short, too short, beyond pixel 255, refused, a wrong
// sum), the error word, the state and error texts and the short list of set
// bits; then against the simulated detector: identification at either rate,
// init with its lamp and exposition steps, the measurement of four pixels
// and the first peak against what the test computes from the spectrum it
// gave, the status read with each new lowest error reported once, the
// switches and the beep, and deinit.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <functional>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "devices/driver_registry.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "foundation/item_list.h"
#include "foundation/numerics.h"
#include "foundation/peak_fit.h"
#include "foundation/str_buf.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_sim.h"
#include "support/test_support.h"

namespace {

// An "SPr" reply of pixels first..last, w hex digits a point, its sum, and
// what follows it.
std::string Spectrum(int first, int last, int w, const std::function<int(int)>& value, const std::string& tail = "12345678") {
    // The head is 14 characters, as in "SPrX000Y0FFZ4:", with first and last in three hex digits
    // and the width in one.
    char head[32];
    std::snprintf(head, sizeof head, "SPrX%03XY%03XZ%X:", first, last, w);
    std::string data;
    for (int i = first; i <= last; ++i) {
        char p[16];
        // The width is taken from w and filled with zeros: 107 with w = 4 becomes "006B". A value
        // needing more digits would lengthen the point and upset the layout.
        std::snprintf(p, sizeof p, "%0*X", w, value(i));
        data += p;
    }
    uint32_t sum = 0;
    // The sum runs over the characters of the data, not over the values they spell, and leaves out
    // head and tail. The single point "006B" gives 48 + 48 + 54 + 66 = 216, written as ":0000D8".
    for (char c : data) sum += uint32_t(int32_t(static_cast<signed char>(c)));
    char s[16];
    std::snprintf(s, sizeof s, ":%06X", sum & 0xFFFFFF);
    return head + data + s + tail;
}

TEST(VrelmCcdReplies, SpectrumLayoutAndSum) {
    auto v = [](int i) { return 100 + i; };
    const std::string full = Spectrum(0, 255, 4, v);
    // 14 characters of head, 256 points of 4, 7 for the colon and sum, and 8 of tail: 14 + 1024 +
    // 7 + 8 = 1053.
    ASSERT_EQ(full.size(), 1053u);
    // Length is judged against the reply's own head. Pixels 0 to 254 make a shorter reply that is
    // complete in itself and accepted with 255 points, whereas the full reply without its last
    // tail character is refused. Result 1 is the detector's refusal and 2 a reply that does not
    // fit.
    struct Case {
        const char* name;
        std::string reply;
        int result;
        uint32_t count;
    } cases[] = {
        {"all 256 pixels", full, 0, 256},
        {"one pixel less", Spectrum(0, 254, 4, v), 0, 255},
        {"one character short", full.substr(0, 1052), 2, 0},
        {"beyond pixel 255", Spectrum(0, 256, 4, v), 2, 0},
        {"first above last", Spectrum(5, 4, 4, v), 2, 0},
        {"refused", "SPrERR", 1, 0},
        {"other letters", "SArX000Y0FFZ4:" + full.substr(14), 2, 0},
        {"a wrong sum", full.substr(0, 1039) + ":000000" + "12345678", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arrays start with values a decoded reply would not leave there (-1 and flag 9), so
        // the checks below can tell written from untouched.
        std::vector<double> x(256, -1), y(256, -1);
        std::vector<uint8_t> f(256, 9);
        uint32_t count = 0;
        EXPECT_EQ(VRELMCCD_DecodeSpectrum(c.reply.c_str(), c.reply.size(), x.data(), y.data(), f.data(), &count),
                  c.result);
        EXPECT_EQ(count, c.count);
        if (c.result == 0) {
            // x holds the pixel number, so the last of 256 points has x = 255. Pixel 7 carries 100
            // + 7 = 107.
            EXPECT_EQ(x[c.count - 1], c.count - 1.0);
            EXPECT_EQ(y[7], 107);
            EXPECT_EQ(f[0], 0);
        } else {
            // A reply found faulty must leave the caller's arrays as they were, even when the
            // fault comes late in it.
            EXPECT_EQ(y[0], -1) << "nothing written";
        }
    }
}

TEST(VrelmCcdReplies, ErrorWordStatesAndTexts) {
    const std::string r = "STr0201800000";
    // The first pair of digits after STr does not enter the word; the next four pairs are its
    // bytes, lowest first. 01 80 00 00 gives 0x8001, and 00 00 00 01 in the second reply gives
    // 0x01000000.
    EXPECT_EQ(VRELMCCD_ParseErrorWord(r.c_str(), r.size()), 0x8001u);
    const std::string r2 = "STr0000000001";
    EXPECT_EQ(VRELMCCD_ParseErrorWord(r2.c_str(), r2.size()), 0x01000000u);
    // Bits are numbered from 1 here: 25 is index 24, which is byte 3, bit 0. The numbers end at
    // 32, so 33 has no text.
    EXPECT_STREQ(VRELMCCD_ErrorBitText(25), L"ERR3 bit0: Bulb current is out of range.");
    EXPECT_EQ(VRELMCCD_ErrorBitText(33), nullptr);
    EXPECT_STREQ(VRELMCCD_ErrorText(0), L"No error.");
    const uint32_t on = 1, off = 0;
    // The same state 8 reads in three ways, by whether the pointer leads to a lamp that is on, to
    // one that is off, or is null because the lamp is not known.
    EXPECT_STREQ(VRELMCCD_StateText(8, &on), L"Meas. mode (F)");
    EXPECT_STREQ(VRELMCCD_StateText(8, &off), L"Idle (F)");
    EXPECT_STREQ(VRELMCCD_StateText(8, nullptr), L"Factory cal.");
    // The low byte alone is the state: 0x1FF & 0xFF = 255.
    EXPECT_STREQ(VRELMCCD_StateText(0x1FF, nullptr), L"Unknown 255");
    struct Bits {
        uint32_t word;
        const wchar_t* text;
        // The limit passed below is 5. Once five numbers are listed the dots follow, even though
        // 0x1F has no sixth bit. The numbers start at 1, so 0x5 (bits 0 and 2) reads "1,3".
        int set;
    } bits[] = {{0x1F, L"1,2,3,4,5,...", 5}, {0x5, L"1,3", 2}, {0, L"None", 0}, {0x80000000u, L"32", 1}};
    for (const Bits& b : bits) {
        std::wstring text;
        EXPECT_EQ(VRELMCCD_FormatErrorBits(b.word, &text, 5), b.set);
        EXPECT_EQ(text, b.text);
    }
}

// ---- Against the simulated detector ---------------------------------------------------------

class VrelmCcdTest : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        COM_SetReplyTimeScale(1.0, drvtest::ReplyTimeScale::kReplyFloorMs);
        sim = std::make_unique<vsim::ccd::CcdSim>("VRELM-CCD");
        // A base of 1000 with one Gaussian peak of 30000 at pixel 100.
        sim->SetShape(vsim::ccd::Shape::Pixels,
                      [](double x) { return std::round(1000 + 30000 * std::exp(-std::pow((x - 100) / 6, 2))); });
        // Started before Create, which is given the simulator's path.
        ASSERT_TRUE(sim->Start());
        Create(VRELMCCD_Create, 3, sim->path(), false);
    }
    // Deinit comes before the close because it still sends commands to the detector. A test may
    // have called it already, so it has to bear being called twice.
    void TearDown() override {
        if (dev && opened) {
            VRELMCCD_Deinit(dev, nullptr);
            dev->ops.OpClose(dev);
        }
        DriverFixture::TearDown();
    }
    // Initiation without the framework's measurement timer, whose jobs would
    // talk to the detector between the test's own commands.
    int Init() {
        // The port is opened on the first call alone, so a test can deinit and initiate again over
        // the same connection. -1 marks a failure to open, apart from the codes of the initiation
        // itself.
        if (!opened && dev->ops.OpOpen(dev) != 0) return -1;
        opened = true;
        return VRELMCCD_Init(dev, nullptr);
    }
    // Set by Init and nowhere else, so TearDown leaves out deinit and close in tests that did not
    // initiate.
    bool opened = false;
    void StopSimulator() override {
        if (sim) sim->Stop();
    }
    // The points of the last SPr reply as the simulator gave them. Expected values are taken from
    // these, so the tests compare the driver with what was really sent.
    std::vector<double> Sent() {
        std::vector<double> y;
        for (const auto& p : sim->Last("SPr")) y.push_back(p.value);
        return y;
    }
    std::unique_ptr<vsim::ccd::CcdSim> sim;
};

TEST_F(VrelmCcdTest, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, VRELMCCD_PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 5);
    EXPECT_EQ(dev->actionCount, 4);
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->minInterval, 250);
    EXPECT_EQ(dev->readAllAtOnce, 1u);
    // Numbers in the table that no parameter uses; they must keep an empty label so that the
    // parameters after them stay at their places.
    for (int empty : {0, 3, 8, 9, 12, 13, 14, 19, 20, 26, 31, 38, 40, 44, 47, 50})
        EXPECT_EQ(Param(empty).label[0], 0) << empty;
    EXPECT_EQ(Param(VRELMCCD_P_SIGNAL_A).flags, 0x4100900u);
    EXPECT_EQ(Param(VRELMCCD_P_SIGNAL_P).flags, 0x4600D00u);
    EXPECT_EQ(Param(VRELMCCD_P_SIGNAL_P).group, 1u);
    EXPECT_EQ(Param(VRELMCCD_P_INITIAL_EXP).val.u, 1u);
    EXPECT_EQ(Param(VRELMCCD_P_PEAK_HEIGHT).val.d, 1000.0);
    DeviceInfo info;
    ASSERT_EQ(DEV_CallInfo(VRELMCCD_Info, &info), 1);
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
}

TEST_F(VrelmCcdTest, IdentifiesAtEitherRate) {
    // Opened directly and not through Init, so that identification sends the first command the
    // detector sees.
    ASSERT_EQ(dev->ops.OpOpen(dev), 0);
    wchar_t model[64] = {}, second[64] = {}, fw[64] = {}, serial[64] = {};
    ASSERT_EQ(VRELMCCD_Identify(dev, model, second, fw, serial), 1);
    // The device is created with 115200, so reaching 57600 shows that the other rate was tried and
    // that the link is left at the one that answered.
    EXPECT_EQ(dev->link.baud, 57600u);
    EXPECT_EQ(std::wstring(model).rfind(L"VRELM06DAD-", 0), 0u) << "the type and the MDr text";
    EXPECT_EQ(sim->Commands().front(), "#SAu");
    // A detector that answers at 115200 only.
    sim->SetBauds(115200);
    // Starts from the 57600 left by the first call and has to find its way back. The three texts
    // not wanted are passed as null.
    ASSERT_EQ(VRELMCCD_Identify(dev, model, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(dev->link.baud, 115200u);
    sim->SetBauds(57600);
}

TEST_F(VrelmCcdTest, InitSetsTheLampAndTheExposition) {
    // With the value 2 and the lamp off, the initiation has to switch it on, seen below as #LPwT.
    dev->params[VRELMCCD_P_INITIAL_LAMP].val.u = 2;
    sim->Set("lamp", 0);
    ASSERT_EQ(Init(), 0);
    const auto cmds = sim->Commands();
    auto has = [&](const char* c) { return std::find(cmds.begin(), cmds.end(), c) != cmds.end(); };
    EXPECT_TRUE(has("#ABu"));
    EXPECT_TRUE(has("#ITu"));
    EXPECT_TRUE(has("#MFwT"));
    EXPECT_TRUE(has("#LPwT"));
    EXPECT_TRUE(has("#EMw"));
    EXPECT_TRUE(has("#GMw"));
    EXPECT_TRUE(has("#ZIv"));
    ASSERT_NE(VRELMCCD_RegisterList(dev), nullptr);
    EXPECT_GT(LST_Count(VRELMCCD_RegisterList(dev)), 0);
    // With the lamp already on, a second init switches nothing.
    ASSERT_EQ(VRELMCCD_Deinit(dev, nullptr), 0);
    // Deinit takes the register list away; the next initiation makes a new one.
    EXPECT_EQ(VRELMCCD_RegisterList(dev), nullptr);
    // The simulator's log keeps growing, so the commands of the second initiation are those from
    // this position on.
    const size_t before = sim->Commands().size();
    ASSERT_EQ(Init(), 0);
    const auto again = sim->Commands();
    EXPECT_EQ(std::count(again.begin() + long(before), again.end(), "#LPwT"), 0);
}

TEST_F(VrelmCcdTest, MeasuresFourPixelsAndTheFirstPeak) {
    ASSERT_EQ(Init(), 0);
    // Signal 1 is set on the top of the peak and signal 3 beyond the last pixel. Signal 0 keeps
    // its default index, 10.
    dev->params[VRELMCCD_P_INDEX_A + 1].val.u = 100;
    dev->params[VRELMCCD_P_INDEX_A + 3].val.u = 300;
    double value = 0, time = 0;
    ParamValue mode{};
    mode.u = 1;  // by maximum
    EXPECT_EQ(dev->ops.OpWrite(dev, VRELMCCD_P_PEAK_MODE, &mode), 0);
    // Signals are counted from 0, so 4 is the peak, after the four pixels. Asking for it fills the
    // pixel signals too, as the checks below read them without another request.
    ASSERT_EQ(VRELMCCD_GetSignal(dev, 1, 4, &value, &time, nullptr), 0);
    const std::vector<double> y = Sent();
    ASSERT_EQ(y.size(), 256u);
    EXPECT_EQ(DRV_PeekValue(&Param(VRELMCCD_P_SIGNAL_A)), y[10]);
    // At pixel 100 the exponential is 1, so 1000 + 30000 = 31000.
    EXPECT_EQ(DRV_PeekValue(&Param(VRELMCCD_P_SIGNAL_A + 1)), 31000);
    EXPECT_EQ(DRV_PeekValue(&Param(VRELMCCD_P_SIGNAL_A + 3)), y[255]) << "an index above 255 reads pixel 255";
    EXPECT_EQ(value, 100) << "by maximum: the peak pixel";
    // Points to the driver's own peak data, not to a copy: the checks after the next measurement
    // read the new figures through the same pointer.
    const VrelmCcdPeak* p = VRELMCCD_Peak(dev);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->count, 1);
    EXPECT_EQ(p->index, 100);
    EXPECT_EQ(p->level, 31000);
    // By half width: what the foundation's analysis gives on the same points.
    std::vector<double> x(256);
    for (int i = 0; i < 256; ++i) x[i] = i;
    double half = 0, centre = 0;
    int left = 0, right = 0;
    // The analysis is run on the points the simulator sent, with 1000 as the default peak height.
    // Its results are the expected ones, so the test does not depend on a centre worked out by
    // hand.
    ASSERT_EQ(NUM_AnalysePeak(256, x.data(), y.data(), 100, 1000, nullptr, &half, &centre, &left, &right, nullptr,
                              nullptr, nullptr, nullptr, nullptr, 0),
              1);
    // The new mode shows after another measurement, hence the call to Measure that follows.
    mode.u = 0;
    dev->ops.OpWrite(dev, VRELMCCD_P_PEAK_MODE, &mode);
    ASSERT_EQ(VRELMCCD_Measure(dev, 1, 4, &value, nullptr), 0);
    EXPECT_DOUBLE_EQ(value, centre);
    EXPECT_NEAR(value, 100, 0.5);
    // In this mode the level is taken half way down: the top at 31000 less the half height. The
    // peak's height is therefore twice that half.
    EXPECT_DOUBLE_EQ(p->level, 31000 - half);
    EXPECT_DOUBLE_EQ(p->height, 2 * half);
    EXPECT_EQ(p->leftX, left);
    EXPECT_EQ(p->rightX, right);
    // A flat spectrum keeps the peak signal while its time moves on.
    sim->SetShape(vsim::ccd::Shape::Pixels, [](double) { return 500.0; });
    const double before = Param(VRELMCCD_P_SIGNAL_P).time;
    // A spectrum without a peak is no failure: the result is 0 and the last centre stays, so the
    // newer time is what tells that a measurement took place.
    ASSERT_EQ(VRELMCCD_Measure(dev, 1, 4, &value, &time), 0);
    EXPECT_DOUBLE_EQ(value, centre);
    EXPECT_GT(time, before);
    // Fewer than 256 pixels: the five signals fail with 13.
    sim->Set("pixels", 255);
    // The reply is valid in itself, so it is decoded and its 255 points are kept. The signals
    // still need the full 256, and even the peak fails without them.
    EXPECT_EQ(VRELMCCD_Measure(dev, 1, 0, &value, &time), ERROR_INVALID_DATA);
    EXPECT_EQ(DRV_PeekWord(&Param(VRELMCCD_P_SCANSIZE)), 255u) << "the spectrum is kept";
    // The read returns 0 although the signal is bad; the error is found in the parameter's status.
    EXPECT_EQ(dev->ops.OpRead(dev, VRELMCCD_P_SIGNAL_A + 2), 0);
    EXPECT_EQ(DRV_PeekStatus(&Param(VRELMCCD_P_SIGNAL_A + 2)), uint32_t(ERROR_INVALID_DATA));
    // The five signals are numbers 0 to 4, so 5 is refused as a parameter.
    EXPECT_EQ(VRELMCCD_GetSignal(dev, 1, 5, &value, &time, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(VrelmCcdTest, StatusReportsEachNewLowestError) {
    ASSERT_EQ(Init(), 0);
    dev->lastError = 0;
    struct Step {
        uint32_t word;
        // The number of the lowest set bit, counted from 1, when it differs from the one before.
        // 0x3 adds a bit above the first, so the lowest stays 1 and nothing is reported; 0x2 makes
        // it 2, and 0x80 makes it 8.
        uint32_t reported;  // 0: nothing new
    } steps[] = {{0x1, 1}, {0x3, 0}, {0x2, 2}, {0x0, 0}, {0x80, 8}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.word);
        // Cleared before each read, so that a number left from the step before cannot pass for a
        // new report.
        dev->lastError = 0;
        sim->Set("error_word", s.word);
        uint32_t state = 99;
        EXPECT_EQ(VRELMCCD_CmdSTr(dev, 1, &state, nullptr), 0);
        // The whole word is stored at each step, also when no new error is reported.
        EXPECT_EQ(DRV_PeekWord(&Param(VRELMCCD_P_ERROR)), s.word);
        EXPECT_EQ(dev->lastError, s.reported);
    }
    EXPECT_EQ(dev->ops.OpRead(dev, VRELMCCD_P_STATUS), 0);
    EXPECT_EQ(dev->ops.OpRead(dev, VRELMCCD_P_LIFE), 0);
    EXPECT_GT(DRV_PeekWord(&Param(VRELMCCD_P_LAMPS)), 0u);
}

TEST_F(VrelmCcdTest, SwitchesActionsAndDeinit) {
    ASSERT_EQ(Init(), 0);
    ParamValue on{};
    on.u = 1;
    EXPECT_EQ(dev->ops.OpWrite(dev, VRELMCCD_P_FILTER, &on), 0);
    EXPECT_EQ(sim->Commands().back(), "#DLwT");
    EXPECT_EQ(dev->ops.OpRead(dev, VRELMCCD_P_FILTER), 0);
    EXPECT_EQ(Param(VRELMCCD_P_FILTER).val.u, 1u);
    sim->SetFault("#DLr", vsim::DollarFault::Answer("DLrF "));
    // The answer must match to its end; one extra character makes the reply unusable, result 2.
    EXPECT_EQ(dev->ops.OpRead(dev, VRELMCCD_P_FILTER), 2) << "a trailing blank is no exact answer";
    sim->ClearFaults();
    EXPECT_EQ(dev->ops.OpAction(dev, 3), 0);
    EXPECT_EQ(sim->Commands().back(), "#SGw2");
    // The beep's number is held within 1 to 3: 0 is raised to 1 and 7 lowered to 3.
    EXPECT_EQ(VRELMCCD_CmdSGw(dev, 0), 0);
    EXPECT_EQ(sim->Commands().back(), "#SGw1");
    EXPECT_EQ(VRELMCCD_CmdSGw(dev, 7), 0);
    EXPECT_EQ(sim->Commands().back(), "#SGw3");
    EXPECT_EQ(dev->ops.OpAction(dev, 2), 0);
    EXPECT_EQ(sim->Commands().back(), "#GAw");
    EXPECT_EQ(dev->ops.OpAutozero(dev), 0);
    EXPECT_EQ(sim->Commands().back(), "#ZRw");
    // The lamp event with 0 switches the lamp off, so the deinit below has a lamp to switch on
    // again.
    EXPECT_EQ(VRELMCCD_Event(dev, DEVE_LAMPS, 0), 1);
    EXPECT_EQ(sim->Commands().back(), "#LPwF");
    dev->params[VRELMCCD_P_FINAL_LAMP].val.u = 2;
    ASSERT_EQ(VRELMCCD_Deinit(dev, nullptr), 0);
    const auto cmds = sim->Commands();
    // With the final lamp setting 2 the lamp command closes the sequence, and #MFwF goes out just
    // before it.
    EXPECT_EQ(cmds.back(), "#LPwT");
    EXPECT_EQ(cmds[cmds.size() - 2], "#MFwF");
}

}  // namespace

namespace {

std::wstring Report(DeviceContext* dev) {
    StrBufW* buf = UTL_CreateStrBufW(L"");
    EXPECT_EQ(VRELMCCD_BuildReport(dev, buf, VRELMCCD_RegisterList(dev)), 1);
    // The text is copied before the buffer is freed, and a missing buffer or text counts as an
    // empty report.
    std::wstring text = buf && buf->text ? buf->text : L"";
    UTL_FreeStrBufW(buf);
    return text;
}

TEST_F(VrelmCcdTest, RegisterReadFeedsTheReport) {
    // Before init there is no list: nothing is sent.
    EXPECT_EQ(VRELMCCD_CmdZIv(dev), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(sim->Commands().empty());
    ASSERT_EQ(Init(), 0);
    // A long reply, then a shorter one: nothing of the first stays.
    sim->SetText("registers", "GG_DEVICE_NAME:VRELM06CCD;GG_SNUMB:0042;FC_ONLY_FIRST:1;RS_ERRORS_HISTORY:x0000000000"
                              "x0801000080");
    ASSERT_EQ(VRELMCCD_CmdZIv(dev), 0);
    // Four entries, split at the semicolons. In the history's second record 08 is the state and 01
    // 00 00 80 the error word, lowest byte first: 0x80000001, hence errors 1 and 32 in the report.
    EXPECT_EQ(LST_Count(VRELMCCD_RegisterList(dev)), 4);
    std::wstring doc = Report(dev);
    EXPECT_NE(doc.find(L"ONLY_FIRST"), std::wstring::npos);
    // State 8 of the history reads without the lamp; bit 32 in this driver's words.
    EXPECT_NE(doc.find(L"   - status 8: Factory cal.\\par"), std::wstring::npos);
    EXPECT_NE(doc.find(L"   - error 1: ERR0 bit0: Bad block of High Voltage"), std::wstring::npos);
    EXPECT_NE(doc.find(L"   - error 32: ERR3 bit7: Unknown error.\\par"), std::wstring::npos);
    // The raw reply is kept too, with its ZIv letters in front: 3 + 15 for "GG_DEVICE_NAME:" + 4
    // makes the 22 characters compared.
    EXPECT_EQ(std::string(static_cast<const char*>(dev->params[VRELMCCD_P_ZIV].val.blob.data)).substr(0, 22),
              "ZIvGG_DEVICE_NAME:VREL");
    sim->SetText("registers", "GG_DEVICE_NAME:VRELM06CCD;GG_SNUMB:0042");
    ASSERT_EQ(VRELMCCD_CmdZIv(dev), 0);
    EXPECT_EQ(LST_Count(VRELMCCD_RegisterList(dev)), 2);
    doc = Report(dev);
    EXPECT_EQ(doc.find(L"ONLY_FIRST"), std::wstring::npos);
    EXPECT_EQ(doc.find(L"Decode error history"), std::wstring::npos);
    // Refused or foreign replies empty the list: the report says "No data!".
    struct Case {
        const char* reply;
        int result;
    } cases[] = {{"ZIvERR", 1}, {"XYz", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        sim->SetFault("#ZIv", vsim::DollarFault::Answer(c.reply));
        EXPECT_EQ(VRELMCCD_CmdZIv(dev), c.result);
        // A failed read must not leave the two entries of the reply before, or the report would
        // show old registers as current.
        EXPECT_EQ(LST_Count(VRELMCCD_RegisterList(dev)), 0);
        EXPECT_NE(Report(dev).find(L"No data!"), std::wstring::npos);
    }
    // The parser is the DUNOK-QOZ report's: the same entries from the same text.
    ItemList* mine = LST_Create(VRELMCCD_RegisterItemProc);
    ItemList* theirs = LST_Create(DUNOKQOZ_ReportEntryProc);
    // FC_A appears twice, so the two parsers' results are compared on a repeated name as well.
    const char* text = "FC_A:1;RP_B:2;FC_A:3";
    EXPECT_EQ(VRELMCCD_ParseRegisters(text, mine), DUNOKQOZ_ParseReportText(text, theirs));
    // Both lists were made by the test and do not belong to the device, so they are destroyed
    // here.
    LST_Destroy(mine);
    LST_Destroy(theirs);
    // Without a buffer to write into, no report is built and the result is 0 instead of 1.
    EXPECT_EQ(VRELMCCD_BuildReport(dev, nullptr, VRELMCCD_RegisterList(dev)), 0);
}

}  // namespace
