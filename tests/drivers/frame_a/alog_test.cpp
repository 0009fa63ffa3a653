// The first generation's text report and logs: the "|"-separated report
// text, the decoders into report rows, and the stepwise reading against the
// simulated valve (sections skipped by their sizes, logs in chunks of eight).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/device_params.h"
#include "drivers/frame_a/alog.h"
#include "drivers/frame_a/module_reports.h"
#include "drivers/frame_a/nvva7000.h"
#include "drivers/frame_a/gen1_device.h"
#include "foundation/item_list.h"
#include "foundation/str_buf.h"
#include "sim/netmod/nvva7000_sim.h"

using vsim::netmod::FrameFault;
using vsim::netmod::Nvva7000Sim;

namespace {

// The early tests hand report and log text straight to the builders and decoders and compare the
// rows that come out, copied from the list into plain values so that flags and texts can be
// compared with ==. The later ones run a driver against a simulated module: a test's own contents
// are set before the device is initialised, because initiation already reads the report. Those
// tests are judged by the requests the module heard and by the positions kept in the driver's log
// state.
struct Row {
    uint32_t flags;
    std::wstring text;
    bool operator==(const Row&) const = default;
};

std::vector<Row> Rows(ItemList* list) {
    std::vector<Row> out;
    for (uint32_t i = 0; i < LST_Count(list); ++i) {
        void* d = nullptr;
        LST_GetData(LST_NodeAt(list, i), &d);
        const auto* item = static_cast<const DLA_CodeTextItem*>(d);
        out.push_back({item->code, item->text});
    }
    return out;
}

// Owns one report text. Asking for zero fields gives an empty string and not a null pointer, so
// str() works at once; the buffer is freed with std::free, and only when the blob has a length.
struct Text {
    ParamValue v{};
    Text() { ALOG_InitReportText(&v, 0); }
    ~Text() {
        if (v.blob.len) std::free(v.blob.data);
    }
    std::wstring str() const { return static_cast<const wchar_t*>(v.blob.data); }
};

struct List {
    ItemList* l = LST_Create(DLA_CodeTextItemProc);
    ~List() { LST_Destroy(l); }
};

// The text lives in one static string, so a returned pointer holds only until the next call. A log
// row shows two states, such as S5 and S6, so the first must be used or copied before the second
// is asked for.
const wchar_t* States(int s) {
    static std::wstring text;
    text = L"S" + std::to_wstring(s);
    return text.c_str();
}

}  // namespace

TEST(ReportText, FieldsAreMadeAndReplaced) {
    Text t;
    EXPECT_EQ(t.str(), L"");
    ASSERT_EQ(ALOG_InitReportText(&t.v, 8), 0);
    EXPECT_EQ(t.str(), L"|||||||");
    ASSERT_EQ(ALOG_InitReportText(&t.v, 2), 0);
    EXPECT_EQ(t.str(), L"|");
    // Two fields, the fifth asked for: three bars appended.
    ASSERT_EQ(ALOG_SetReportField(&t.v, 4, "e", -1), 0);
    EXPECT_EQ(t.str(), L"||||e");
    // A longer field 0 moves the rest to the right.
    ASSERT_EQ(ALOG_SetReportField(&t.v, 0, "abcdef", 3), 0);
    EXPECT_EQ(t.str(), L"abc||||e");
    ASSERT_EQ(ALOG_SetReportField(&t.v, 2, "\xE9", -1), 0);
    EXPECT_EQ(t.str(), L"abc||\u00E9||e");
    // A null text empties the field but leaves its bar, so the later fields keep their numbers.
    ASSERT_EQ(ALOG_SetReportField(&t.v, 0, nullptr, -1), 0);
    EXPECT_EQ(t.str(), L"||\u00E9||e");
    // 5000 fields would take 4999 bars; the text stops at 998 characters and the call still
    // returns 0.
    ASSERT_EQ(ALOG_InitReportText(&t.v, 5000), 0);
    EXPECT_EQ(t.str().size(), 998u);
}

TEST(ReportList, EntriesSectionsAndWrapping) {
    List rows;
    std::string items20, items9;
    for (int i = 1; i <= 20; ++i) items20 += (i > 1 ? "," : "") + std::to_string(i);
    for (int i = 1; i <= 9; ++i) items9 += (i > 1 ? "," : "") + std::to_string(i);
    // Three bars lead from section 0 to section 3 with L and S, and six more to section 9 with X,
    // which is listed under Other. Sections without entries get no heading, and the count of 6 is
    // that of the entries alone. The 20 items of L break after the 8th and 16th, while the nine of
    // S stay on one line.
    const std::wstring text = L"Name:Valve;Empty:;Bare;|||L:" + std::wstring(items20.begin(), items20.end()) +
                              L";S:" + std::wstring(items9.begin(), items9.end()) + L";||||||X:1;";
    EXPECT_EQ(ALOG_ListReport(text.c_str(), rows.l), 6);
    const std::vector<Row> want = {
        {0x1011, L"Report list  (6)"},
        {0x20000, L"3000\t5000"},
        {0x1000010, L"General"},
        {0, L"Name:\tValve"},
        {0, L"Empty:\t"},
        {0, L"Bare\t"},
        {0x1000010, L"Calibration values"},
        {0, L"L:\t1,2,3,4,5,6,7,8,\n\t9,10,11,12,13,14,15,16,\n\t17,18,19,20"},
        {0, L"S:\t1,2,3,4,5,6,7,8,9"},
        {0x1000010, L"Other"},
        {0, L"X:\t1"},
    };
    EXPECT_EQ(Rows(rows.l), want);
    EXPECT_EQ(ALOG_ListReport(nullptr, rows.l), 0);
    EXPECT_EQ(ALOG_ListReport(L"a;", nullptr), 0);
}

TEST(ReportList, EmptyReportShowsItsTitleWithCountZero) {
    List rows;
    EXPECT_EQ(ALOG_ListReport(L"|||||||", rows.l), 0);
    EXPECT_EQ(Rows(rows.l), (std::vector<Row>{{0x1011, L"Report list  (0)"}, {0x20000, L"3000\t5000"}}));
}

TEST(ReportList, RangesMarkValuesOutside) {
    struct Case {
        const wchar_t* entry;
        const wchar_t* row;
    };
    // A range is written [low_high] and compared by number, in hexadecimal too: 0x30 is above 0x20
    // and gets the RTF colour and bold marks. With reversed limits, [10_1], 5 counts as outside. A
    // bracket that is not closed stays part of the value.
    const Case cases[] = {
        {L"T:45.0[10_40];", L"T:\t{\\cf1\\b 45.0}  [10 to 40]"},
        {L"T:25.5[10_40];", L"T:\t{25.5}  [10 to 40]"},
        {L"H:0x10[0x0_0x20];", L"H:\t{0x10}  [0x0 to 0x20]"},
        {L"H:0x30[0x0_0x20];", L"H:\t{\\cf1\\b 0x30}  [0x0 to 0x20]"},
        {L"R:5[10_1];", L"R:\t{\\cf1\\b 5}  [10 to 1]"},
        {L"N:-3[-5_0];", L"N:\t{-3}  [-5 to 0]"},
        {L"P:7;", L"P:\t{7}"},
        {L"Q:[x;", L"Q:\t{[x}"},
    };
    for (const Case& c : cases) {
        List rows;
        EXPECT_EQ(ALOG_ListRangeReport(c.entry, rows.l), 1) << c.entry;
        const std::vector<Row> got = Rows(rows.l);
        ASSERT_EQ(got.size(), 4u);
        EXPECT_EQ(got[3].text, c.row) << c.entry;
    }
}

TEST(LogLists, NewestFirstWithStateTexts) {
    List rows;
    // The text has the older entry first and the rows come out reversed: id 2 at 0:00:09 stands
    // above id 1 at 0:00:06. The two state numbers go through the callback, so 5_6 becomes S5 and
    // S6.
    EXPECT_EQ(ALOG_ListActionLog(L"2_1_0:00:06_3_5_0_0_0_7_Ready;2_2_0:00:09_5_6_0_0_1_8_Moving;", rows.l, States), 2);
    const std::vector<Row> want = {
        {0x1001011, L"Action list  (2)"},
        {0x20000, L"700\t1400\t3000\t4400\t5800\t7200\t8600\t10000\t10700"},
        {0x1000050, L"Type\tId\tTime (h:m:s)\tPrev. state\tState\tErrors\tWarnings\tFlags\tCode\tText"},
        {0, L"2\t2\t0:00:09\tS5\tS6\t0\t0\t1\t8\tMoving"},
        {0, L"2\t1\t0:00:06\tS3\tS5\t0\t0\t0\t7\tReady"},
    };
    EXPECT_EQ(Rows(rows.l), want);
    List comp;
    EXPECT_EQ(ALOG_ListComponentLog(L"1_1_0:00:05_3_Motor initialised;", comp.l), 1);
    EXPECT_EQ(Rows(comp.l).back(), (Row{0, L"1\t1\t0:00:05\t3\tMotor initialised"}));
    EXPECT_EQ(Rows(comp.l).front(), (Row{0x1001011, L"Component list  (1)"}));
    List errs;
    EXPECT_EQ(ALOG_ListErrorLog(L"", errs.l, States), 0);
    EXPECT_EQ(Rows(errs.l).front(), (Row{0x1001011, L"Error/warning list  (0)"}));
}

// SetUp opens the device but does not initialise it, so that a test can first set what the module
// holds. TearDown deinitialises while the link is still open; v closes it when the fixture is
// destroyed.
class LogReading : public ::testing::Test {
protected:
    void SetUp() override {
        v.module.SetStepMs(0);
        ASSERT_EQ(v->ops.OpOpen(v.get()), 0);
    }
    void TearDown() override { gen1test::Deinit(v.get()); }
    ALOG_State* St() { return &NVVA_State(v.get())->logs; }
    std::wstring Report() { return static_cast<const wchar_t*>(v->params[NVVA_REPORT].val.blob.data); }
    // Command 0x110 carries the section number in its first two data bytes, low byte first. The
    // casts to uint8_t keep a byte of 0x80 or more from being sign-extended.
    std::vector<uint16_t> SectionsAsked() {
        std::vector<uint16_t> out;
        for (const auto& f : v.module.Requests())
            if (f.cmd == 0x110) out.push_back(static_cast<uint16_t>(uint8_t(f.data[0]) | uint8_t(f.data[1]) << 8));
        return out;
    }
    gen1test::OnLoopback<Nvva7000Sim> v{NVVA_Create};
};

TEST_F(LogReading, SectionsWithoutTextAreSkipped) {
    v.module.SetReport({"A:1;B", "", "", "C:1;D:2", "", "", "", ""});
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    // Initiation read the report: section 0, then 3, then found no more.
    EXPECT_EQ(SectionsAsked(), (std::vector<uint16_t>{0, 3}));
    EXPECT_EQ(Report(), L"A:1;B|||C:1;D:2||||");
    EXPECT_EQ(St()->sectionIndex, 0u);
    // One bit for each section read: 0x9 is bit 0 plus bit 3.
    EXPECT_EQ(St()->sectionsRead, 0x9u);
}

TEST_F(LogReading, EmptyReportReadsNothing) {
    v.module.SetReport({"", "", "", "", "", "", "", ""});
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    EXPECT_TRUE(SectionsAsked().empty());
    EXPECT_EQ(Report(), L"|||||||");
}

TEST_F(LogReading, PeriodicReadsSkipTheGeneralSection) {
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    const size_t before = SectionsAsked().size();
    EXPECT_EQ(NVVA_Read(v.get(), NVVA_REPORT), 0);
    ASSERT_EQ(SectionsAsked().size(), before + 1);
    EXPECT_EQ(SectionsAsked().back(), 1);
}

TEST_F(LogReading, LogsComeInChunksOfEight) {
    std::vector<std::string> entries;
    for (int i = 0; i < 20; ++i) entries.push_back("2_" + std::to_string(i) + "_0:00:01_5_6_0_0_0_1_Move");
    v.module.SetTextLog(1, entries);
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    struct Step {
        uint32_t flags;
        int32_t done;
        uint32_t position;
    };
    // With 20 entries the position goes 8, 16, 20, and the last chunk asks for 20 - 16 = 4. The
    // step that reaches the end already reports done; a further one stays done and sends no
    // request, so only three pairs of start and count are expected below.
    const Step steps[] = {{ALOG_STEP_RESTART | ALOG_STEP_ACTION, 0, 8}, {ALOG_STEP_ACTION, 0, 16},
                          {ALOG_STEP_ACTION, 1, 20}, {ALOG_STEP_ACTION, 1, 20}};
    std::vector<std::pair<int, int>> asked;
    for (const Step& s : steps) {
        int32_t done = -1;
        EXPECT_EQ(ALOG_ReadStep(v.get(), s.flags, &done), 0);
        EXPECT_EQ(done, s.done);
        EXPECT_EQ(St()->posAction, s.position);
    }
    for (const auto& f : v.module.Requests())
        if (f.cmd == 0x10E) asked.push_back({uint8_t(f.data[2]), uint8_t(f.data[4])});
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 8}, {8, 8}, {16, 4}}));
    List rows;
    // Held while the text pointer is taken and the text decoded, and let go at the end of the test
    // body, before TearDown deinitialises the device.
    auto hold = ALOG_Lock();
    EXPECT_EQ(ALOG_ListActionLog(UTL_GetStrBufTextW(St()->actionText), rows.l, NVVA_StateText), 20);
}

TEST_F(LogReading, AFailedChunkEndsTheStepAndKeepsWhatCame) {
    v.module.SetTextLog(2, {"3_1_0:00:01_5_3_4_0_0_2_Stuck"});
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    v.module.SetFault(0x10E, FrameFault::Status(0x8009).Skip(1).Times(1));
    int32_t done = -1;
    // Log 2 comes first and succeeds; log 1 is refused.
    EXPECT_EQ(ALOG_ReadStep(v.get(), ALOG_STEP_RESTART | ALOG_STEP_LOGS, &done), 13);
    EXPECT_EQ(St()->posErrWarn, 1u);
    EXPECT_EQ(St()->posAction, 0u);
    // Without the restart flag the step goes on from the kept positions, so the action log that
    // was refused is read now.
    EXPECT_EQ(ALOG_ReadStep(v.get(), ALOG_STEP_LOGS, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(St()->posAction, 1u);
    EXPECT_EQ(St()->posComp, 1u);
}

TEST_F(LogReading, TheLogsParameterKeepsTheStepsOutcome) {
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    // The parameter read takes its flags from the log state and leaves its outcome there too, so
    // they must be set before the read.
    St()->stepFlags = ALOG_STEP_RESTART | ALOG_STEP_LOGS;
    EXPECT_EQ(NVVA_Read(v.get(), NVVA_T_LOGS), 0);
    EXPECT_EQ(St()->stepDone, 1);
    EXPECT_EQ(St()->stepResult, 0);
    StrBufW* out = UTL_CreateStrBufW(L"");
    EXPECT_NE(ALOG_BuildReport(v.get(), out), 0);
    const std::wstring rtf = UTL_GetStrBufTextW(out);
    UTL_FreeStrBufW(out);
    EXPECT_NE(rtf.find(L"Motor initialised"), std::wstring::npos);
    EXPECT_NE(rtf.find(L"Action list  (1)"), std::wstring::npos);
    EXPECT_NE(rtf.find(L"VA000321"), std::wstring::npos);
}

TEST_F(LogReading, ShortCountAndSizeRepliesReadNothing) {
    v.module.SetFault(0x10F, FrameFault::ShortData(19));
    v.module.SetFault(0x10D, FrameFault::ShortData(7));
    uint16_t counts[4] = {9, 9, 9, 9};
    ASSERT_EQ(gen1test::Init(v.get()), 0);
    EXPECT_EQ(ALOG_ReadLogCounts(v.get(), counts), 13);
    EXPECT_TRUE(SectionsAsked().empty());
    int32_t done = 0;
    // Asked for directly, the short count reply is an error, 13; the step takes it as nothing to
    // read, returns 0 and is done.
    EXPECT_EQ(ALOG_ReadStep(v.get(), ALOG_STEP_RESTART | ALOG_STEP_LOGS, &done), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(v.module.Count(0x10E), 0u);
}
