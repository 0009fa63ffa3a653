// DUNOK02, the diode-array test unit on the "#" line: the scan reply's
// checks as a table, the commands and reply classes on a scripted line
// (identification with its refusals, reads, actions), then start-up,
// scans and stop against the simulated unit on the kit's rule clock, and
// the scan's text export read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_lifecycle.h"
#include "devices/device_params.h"
#include "drivers/common/drv_clock.h"
#include "drivers/dollar/dollar_line.h"
#include "drivers/hash/dunok.h"
#include "drivers/hash/hash_test_util.h"
#include "drivers/hash/scripted_answers.h"
#include "platform/core/winerror.h"
#include "support/test_support.h"

namespace {

// A scan reply over first..last of width w with the given data, its
// separator, sum and the unit's eight trailing characters.
std::string ScanReply(int first, int last, int width, const std::string& data, int sumDelta = 0,
                      const std::string& tail = "T0000000") {
    // The sum adds the data characters themselves, not the numbers they spell. "0A0B0C" gives 48 +
    // 65 + 48 + 66 + 48 + 67 = 342, sent as "000156"; a sumDelta of 1 turns that into "000157" and
    // so makes a wrong sum.
    long sum = 0;
    for (char c : data) sum += static_cast<signed char>(c);
    char head[32], digits[16];
    // For 0, 2 and 2 this gives "SPrX000Y002Z2:", 14 characters: first and last index in three
    // hexadecimal digits each, then the width of one data group.
    std::snprintf(head, sizeof head, "SPrX%03XY%03XZ%X:", first, last, width);
    // The mask keeps the sum to six digits; a negative sum would otherwise print with more and
    // shift the tail.
    std::snprintf(digits, sizeof digits, "%06lX", (sum + sumDelta) & 0xFFFFFF);
    return std::string(head) + data + ":" + digits + tail;
}

// The results fall into three classes: 0 for an accepted scan, 1 for the unit's refusal and 2 for
// a reply that breaks the format. The format has to agree with itself: indexes 0 to 1 at width 2
// announce four data characters, so the separator is expected where "0A0B0C" still has its third
// group.
TEST(Dunok02Scan, ReplyChecks) {
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::vector<double> values;
        double firstIndex;
    } cases[] = {
        {"three points", ScanReply(0, 2, 2, "0A0B0C"), 0, {10, 11, 12}, 0},
        {"one character short", ScanReply(0, 2, 2, "0A0B0C", 0, "T000000"), 2, {}, 0},
        {"from index 5", ScanReply(5, 7, 4, "FFFF00010002"), 0, {65535, 1, 2}, 5},
        {"last below first", ScanReply(3, 2, 2, "0A0B0C"), 2, {}, 0},
        {"last above 255", ScanReply(0, 256, 1, std::string(257, '1')), 2, {}, 0},
        {"wrong sum", ScanReply(0, 2, 2, "0A0B0C", 1), 2, {}, 0},
        {"no separator after the data", ScanReply(0, 1, 2, "0A0B0C"), 2, {}, 0},
        {"refused", "SPrERR", 1, {}, 0},
        {"wrong echo", "???" + std::string(40, ' '), 2, {}, 0},
        {"'Y' out of place", "SPrX000-002Z2:0A0B0C:00012FT0000000", 2, {}, 0},
        {"a group that is no hexadecimal number fails the scan", ScanReply(0, 2, 4, "000A0G0B000C"), 2, {}, 0},
        {"all 256 points", ScanReply(0, 255, 1, std::string(256, '7')), 0, std::vector<double>(256, 7), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dunok02Scan scan;
        // A count that no scan can have, since 256 points are the most, so an untouched result can
        // be told from one set to zero.
        scan.count = 99;
        EXPECT_EQ(DUNOK02_ParseScan(c.reply.c_str(), c.reply.size(), &scan), c.result);
        if (c.result != 0) {
            EXPECT_EQ(scan.count, 99u) << "nothing taken";
            continue;
        }
        ASSERT_EQ(scan.count, c.values.size());
        for (size_t k = 0; k < c.values.size(); ++k) {
            EXPECT_EQ(scan.values[k], c.values[k]) << k;
            // Indexes count up from the first one in the header. "FFFF00010002" from index 5 at
            // width 4 gives 65535, 1 and 2 at 5, 6 and 7.
            EXPECT_EQ(scan.indexes[k], c.firstIndex + static_cast<double>(k)) << k;
        }
    }
}

TEST(Dunok02Scan, StateNames) {
    // The name depends on the top byte: 0x03 is enough for "Autozero" although the lower bits hold
    // 0x12.
    EXPECT_STREQ(DUNOK02_StateName(0x03000012), L"Autozero");
    EXPECT_STREQ(DUNOK02_StateName(0x02000000), L"Meas. mode");
    EXPECT_STREQ(DUNOK02_StateName(0x05000000), L"Scanning int.");
    EXPECT_STREQ(DUNOK02_StateName(0x08000000), L"Factory cal.");
    // A state without a name gives null and not an empty text, so callers have to check before
    // they print it.
    EXPECT_EQ(DUNOK02_StateName(0x09000000), nullptr);
}

TEST(Dunok02Scan, ExportedTextReadsBack) {
    vtest::TempDir dir;
    const std::wstring file = dir.wpath() + L"/dunok02.txt";
    const double indexes[3] = {0, 1, 2}, values[3] = {10, 11.5, 65535};
    ASSERT_EQ(DUNOK02_ExportScan(file.c_str(), 3, indexes, values), 0);
    // Written in text mode: each line ends in CR LF.
    std::ifstream in(dir.path() + "/dunok02.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Index\tTransmition\r\n0\t10.000000000000\r\n1\t11.500000000000\r\n2\t65535.000000000000\r\n");
    // Exports to the same path again, so this also shows that the file is replaced and not
    // appended to. With no points the arrays may be null.
    ASSERT_EQ(DUNOK02_ExportScan(file.c_str(), 0, nullptr, nullptr), 0);
    std::ifstream again(dir.path() + "/dunok02.txt", std::ios::binary);
    std::stringstream header;
    header << again.rdbuf();
    EXPECT_EQ(header.str(), "Index\tTransmition\r\n") << "no points: the header alone";
    // A file that cannot be opened, here because its directory does not exist, is reported as 2.
    EXPECT_EQ(DUNOK02_ExportScan((dir.wpath() + L"/missing/x.txt").c_str(), 3, indexes, values), 2);
}

// ---- On a scripted line ------------------------------------------------------------------------

using hashtest::g_sent;

class Dunok02Script : public hashtest::ScriptedLine {
protected:
    // The base prepares the scripted line before the device is created, so the device finds it in
    // place.
    void SetUp() override {
        ScriptedLine::SetUp();
        dev = DEV_Create(DUNOK02_Create);
        ASSERT_NE(dev, nullptr);
    }
    void TearDown() override {
        ScriptedLine::TearDown();
        // TearDown runs even when the assertion in SetUp has failed, and dev is null then.
        if (dev) DEV_Free(dev);
    }
    DeviceContext* dev = nullptr;
};

TEST_F(Dunok02Script, CreateFollowsTheTables) {
    EXPECT_EQ(dev->paramCount, DUNOK02_PARAM_COUNT);
    EXPECT_EQ(dev->signalCount, 0);
    EXPECT_EQ(dev->actionCount, 10);
    EXPECT_STREQ(dev->actions[6].label, L"Set minimum gain") << "the exposure actions bear the gain's names";
    EXPECT_EQ(dev->link.baud, 38400u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.inQueue, 2048u);
    EXPECT_EQ(dev->params[DUNOK02_T_CONFIG].val.u, 0x302u);
    EXPECT_EQ(dev->params[DUNOK02_T_BUFFER].val.blob.len, 2048u);
    EXPECT_EQ(dev->params[DUNOK02_T_SCANDATA].val.blob.len, 4609u);
    EXPECT_EQ(dev->params[DUNOK02_I_LAMP].val.u, 1u);
    EXPECT_EQ(dev->params[DUNOK02_STATUS].flags, 0x805u);
    EXPECT_EQ(dev->params[DUNOK02_LIFE].flags, 0x20805u);
    // Both entries stay null for this unit, so code that walks the operations has to check them
    // before a call.
    EXPECT_EQ(dev->ops.OpValidate, nullptr);
    EXPECT_EQ(dev->ops.OpGetSignal, nullptr);
    DeviceInfo info{};
    ASSERT_EQ(DUNOK02_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.version, L"2.2");
    EXPECT_EQ(info.flags, 1u);
    EXPECT_STREQ(info.category, L"TAVO_INTERNAL");
    EXPECT_EQ(DUNOK02_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

// The type is asked for twice and both replies must name the accepted one; the other three fields
// are optional. A refusal or a timeout there becomes "n/a" and does not fail the identification.
TEST_F(Dunok02Script, IdentificationNamesNothingForARefusal) {
    wchar_t model[64] = L"x", second[64], firmware[64], serial[64];
    Script({{0, "DTrVRELM06DAD"}, {0, "DTrVRELM06DAD"}, {0, "HWrERR"}, {0, "SWr150"}, {ERROR_TIMEOUT, ""}});
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, second, firmware, serial), 1);
    // The text after the echoed command is the field: "DTrVRELM06DAD" loses "DTr", and "SWr150"
    // below becomes "150" in the same way.
    EXPECT_STREQ(model, L"VRELM06DAD");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(firmware, L"150");
    EXPECT_STREQ(serial, L"n/a");
    const std::vector<std::string> sent = {"#DTr\n", "#DTr\n", "#HWr\n", "#SWr\n", "#SNr\n"};
    EXPECT_EQ(g_sent, sent);
    Script({{0, "DTrVRELM06DAD"}, {0, "DTrVRELM06DUAL"}});
    // The second type reply differs, so the unit is rejected before any further question, and the
    // identity from the first call is cleared.
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev->id[0], 0);
    Script({{ERROR_TIMEOUT, ""}});
    EXPECT_EQ(dev->ops.OpIdentify(dev, model, nullptr, nullptr, nullptr), 0);
}

// Each row gives one reply and expects the result class it leads to: 0 done, 1 refused, 2 not the
// answer to this command. A write's echo is compared with its argument too: "#MFwF" answered by
// "MFwT" is 2. A refusal counts wherever it stands in the reply, as in "xLPrERR".
TEST_F(Dunok02Script, ReadsWritesAndActionsWithTheirReplies) {
    struct Case {
        const char* what;
        int kind;  // 0 read, 1 write, 2 action
        int index;
        uint32_t value;
        const char* sent;
        const char* reply;
        int result;
    } cases[] = {
        {"lamp on", 0, DUNOK02_LAMP, 0, "#LPr\n", "LPrT", 0},
        {"lamp refusal anywhere", 0, DUNOK02_LAMP, 0, "#LPr\n", "xLPrERR", 1},
        {"status", 0, DUNOK02_STATUS, 0, "#STr\n", "STr03000012", 0},
        {"life time", 0, DUNOK02_LIFE, 0, "#LLr\n", "LLrL01H012345", 0},
        {"life time without 'H'", 0, DUNOK02_LIFE, 0, "#LLr\n", "LLrL01X012345", 2},
        {"lamp off", 1, DUNOK02_LAMP, 0, "#LPwF\n", "LPwF", 0},
        {"lamp write refused", 1, DUNOK02_LAMP, 1, "#LPwT\n", "..LPwERR", 1},
        {"autozero", 2, 0, 0, "#ZRw\n", "ZRw", 0},
        {"beep", 2, 1, 0, "#SGw1\n", "SGw1", 0},
        {"factory on", 2, 2, 0, "#MFwT\n", "MFwT", 0},
        {"factory off answered on", 2, 3, 0, "#MFwF\n", "MFwT", 2},
        {"factory refused", 2, 3, 0, "#MFwF\n", "MFwERR", 1},
        {"minimum gain", 2, 4, 0, "#GMw\n", "GMw", 0},
        {"auto gain", 2, 5, 0, "#GAw\n", "GAw", 0},
        {"minimum exposure", 2, 6, 0, "#EMw\n", "EMw", 0},
        {"auto exposure refused", 2, 7, 0, "#EAw\n", "EAwERR", 1},
        {"filter on", 2, 8, 0, "#DLwT\n", "DLwT", 0},
        {"filter off", 2, 9, 0, "#DLwF\n", "???", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list of sent commands is shared by all rows, so it is emptied before each one to
        // keep the count below at one.
        g_sent.clear();
        Script({{0, c.reply}});
        ParamValue v{};
        v.u = c.value;
        const int r = c.kind == 0 ? dev->ops.OpRead(dev, c.index)
                      : c.kind == 1 ? dev->ops.OpWrite(dev, c.index, &v)
                                    : dev->ops.OpAction(dev, c.index);
        EXPECT_EQ(r, c.result);
        // One command for each row, whatever the reply: a refusal or a wrong answer is not asked
        // again.
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0], c.sent);
    }
    EXPECT_EQ(dev->params[DUNOK02_STATUS].val.u, 0x03000012u);
    // "L01H012345" holds hundredths: 12345 / 100 = 123.45. The row without 'H' ran after the good
    // one, so this also shows that a malformed reply leaves the stored value alone.
    EXPECT_DOUBLE_EQ(dev->params[DUNOK02_LIFE].val.d, 123.45);
    g_sent.clear();
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK02_MODEL), 1);
    EXPECT_EQ(dev->ops.OpWrite(dev, DUNOK02_STATUS, nullptr), 1);
    // The actions run from 0 to 9, so 10 is the first index past the end. It returns 0 like a
    // success, but nothing goes out on the line.
    EXPECT_EQ(dev->ops.OpAction(dev, 10), 0);
    EXPECT_TRUE(g_sent.empty());
    // A failed read keeps value and status.
    Script({{ERROR_TIMEOUT, ""}});
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK02_STATUS), ERROR_TIMEOUT);
    EXPECT_EQ(dev->params[DUNOK02_STATUS].val.u, 0x03000012u);
    // This differs from the scan record, whose status takes the error code of a failed read while
    // its points stay.
    EXPECT_EQ(dev->params[DUNOK02_STATUS].status, 0u);
}

TEST_F(Dunok02Script, ScanRecordKeepsThePreviousPointsOnAFailure) {
    Script({{0, ScanReply(0, 2, 2, "0A0B0C")}});
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK02_T_SCANDATA), 0);
    EXPECT_EQ(g_sent.back(), "#SPr\n");
    EXPECT_EQ(dev->params[DUNOK02_T_SCANSIZE].val.u, 3u);
    // The link keeps a shortened text for an accepted scan instead of the long data; a refusal is
    // kept as received, as the last check of this test shows.
    EXPECT_STREQ(dev->link.rxText, "SPr...");
    double index = -1, value = -1;
    // Values that the stored point does not have, so the checks below fail if the call leaves an
    // output unset.
    uint8_t cls = 9;
    ASSERT_TRUE(DUNOK02_ScanPoint(dev, 2, &index, &value, &cls));
    EXPECT_EQ(index, 2);
    EXPECT_EQ(value, 12);
    EXPECT_EQ(cls, 0);
    // Three points have the indexes 0 to 2, so 3 is refused. Each output pointer may be null when
    // the caller does not need it.
    EXPECT_FALSE(DUNOK02_ScanPoint(dev, 3, nullptr, nullptr, nullptr));
    for (const std::string& bad : {ScanReply(0, 2, 2, "0A0B0C", 5), ScanReply(3, 2, 2, "0A0B0C"), std::string("SPrERR")}) {
        Script({{0, bad}});
        const int r = dev->ops.OpRead(dev, DUNOK02_T_SCANDATA);
        EXPECT_EQ(r, bad == "SPrERR" ? 1 : 2);
        // The status tells of the failed read, while size and points still describe the last good
        // scan. A user of the points has to look at the status to know whether they are current.
        EXPECT_EQ(dev->params[DUNOK02_T_SCANDATA].status, static_cast<uint32_t>(r));
        EXPECT_EQ(dev->params[DUNOK02_T_SCANSIZE].val.u, 3u);
        ASSERT_TRUE(DUNOK02_ScanPoint(dev, 0, nullptr, &value, nullptr));
        EXPECT_EQ(value, 10);
    }
    EXPECT_STREQ(dev->link.rxText, "SPrERR");
}

TEST_F(Dunok02Script, FailingLampReadEndsTheStartUpWithSuccess) {
    Script({{0, "DTrVRELM06DAD"}, {0, "DTrVRELM06DAD"}, {0, "HWr1"}, {0, "SWr150"}, {0, "SNr7"}, {0, "ABu"},
            {0, "ITu"}, {ERROR_TIMEOUT, ""}});
    DeviceProgress progress{1, 0, nullptr};
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), 0);
    // Eight commands for the eight scripted replies: five for the identification, then "#ABu",
    // "#ITu" and the lamp query that times out.
    EXPECT_EQ(g_sent.size(), 8u);
    EXPECT_EQ(g_sent.back(), "#LPr\n") << "no lamp or factory-mode command after it";
    Script({{0, "DTrVRELM06DUAL"}, {0, "DTrVRELM06DUAL"}});
    // An unaccepted type is an error of the start-up, unlike the failed lamp read above, which
    // ends it early but still returns 0.
    EXPECT_EQ(dev->ops.OpInit(dev, &progress), ERROR_FILE_INVALID);
}

// ---- Against the simulated unit -------------------------------------------------------------------

class Dunok02Sim : public hashtest::DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        StartHash("DUNOK02", DUNOK02_Create);
    }
    DeviceProgress progress{1, 0, nullptr};
};

TEST_F(Dunok02Sim, StartUpLightsTheLampZeroesAndSetsFactoryMode) {
    // Set before the first DRV_NowMs, so that t0 and the waits of the start-up are measured on the
    // same clock.
    FastRuleClock();
    sim->Set("lamp_warmup_ms", 1000);
    dev->params[DUNOK02_I_AZERO].val.u = 1;
    dev->params[DUNOK02_I_AZDELAY].val.u = 2;
    const double t0 = DRV_NowMs();
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    // The lamp needs 1000 ms to light and the autozero delay of 2 adds 2000 ms, so an earlier end
    // would mean that one of the waits was skipped.
    EXPECT_GE(DRV_NowMs() - t0, 3000.0);
    EXPECT_STREQ(progress.text, L"Done");
    const std::vector<std::string> sent = Sent();
    const std::vector<std::string> head = {"#DTr", "#DTr", "#HWr", "#SWr", "#SNr", "#ABu", "#ITu", "#LPr", "#LPwT"};
    // How many commands lie between the first nine and the last two depends on how long the lamp
    // takes, so that stretch is not compared. The size check also keeps the iterators and the
    // index below in range.
    ASSERT_GT(sent.size(), head.size() + 2);
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 9), head);
    EXPECT_EQ(sent[sent.size() - 2], "#ZRw");
    EXPECT_EQ(sent.back(), "#MFwT");
    EXPECT_EQ(sim->Int("factory"), 1);
    EXPECT_EQ(sim->Int("autozeros"), 1);
    wchar_t model[64];
    DRV_CopyIdFields(dev, model, nullptr, nullptr, nullptr);
    EXPECT_STREQ(model, L"VRELM06DAD");

    // A scan of the lit lamp: the peak where the unit puts it.
    sim->Set("scan_first", 0);
    sim->Set("scan_last", 255);
    sim->Set("scan_width", 4);
    // 50000 is C350 in hexadecimal and just needs the four digits set as the width.
    sim->Set("scan_max", 50000);
    sim->Set("scan_peak", 100);
    ASSERT_EQ(dev->ops.OpRead(dev, DUNOK02_T_SCANDATA), 0);
    ASSERT_EQ(dev->params[DUNOK02_T_SCANSIZE].val.u, 256u);
    double peak = -1, at = -1;
    for (uint32_t k = 0; k < 256; ++k) {
        double index = 0, value = 0;
        ASSERT_TRUE(DUNOK02_ScanPoint(dev, k, &index, &value, nullptr));
        // The strict comparison keeps the first of several equal points, so a flat top would be
        // reported at its lowest index.
        if (value > peak) peak = value, at = index;
    }
    EXPECT_EQ(peak, 50000);
    EXPECT_EQ(at, 100);
    sim->Set("scan_bad_sums", 1);
    EXPECT_EQ(dev->ops.OpRead(dev, DUNOK02_T_SCANDATA), 2);
    // The scan with the bad sum is dropped as a whole and the 256 points of the one before remain.
    EXPECT_EQ(dev->params[DUNOK02_T_SCANSIZE].val.u, 256u);

    dev->params[DUNOK02_D_LAMP].val.u = 1;
    EXPECT_EQ(dev->ops.OpDeinit(dev, &progress), 0);
    const std::vector<std::string> end = Sent();
    // Factory mode is left before the lamp goes off, the reverse of the start-up's order.
    EXPECT_EQ(end[end.size() - 2], "#MFwF");
    EXPECT_EQ(end.back(), "#LPwF");
    EXPECT_EQ(sim->Int("factory"), 0);
}

// The counterpart of the scripted test with the failing lamp read: here the lamp answers but stays
// dark. Start-up then gives up only the autozero and carries on, where a failed read ends it at
// once.
TEST_F(Dunok02Sim, LampThatNeverLightsSkipsTheAutozeroButNotFactoryMode) {
    FastRuleClock();
    sim->Set("lamp_warmup_ms", -1);
    dev->params[DUNOK02_I_AZERO].val.u = 1;
    ASSERT_EQ(dev->ops.OpInit(dev, &progress), 0);
    const std::vector<std::string> sent = Sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "#ZRw"), 0);
    EXPECT_EQ(sent.back(), "#MFwT");
    EXPECT_EQ(sim->Int("factory"), 1);
}

}  // namespace
