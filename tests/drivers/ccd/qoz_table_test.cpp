// The QOZ detector's row without a detector: its table's shape and start
// values, the link it offers, the model rules, validation against the
// model, the signal names, and the reply decoders on their edge cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/com_enum.h"
#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/qoz.h"
#include "drivers/common/drv_stream.h"
#include "drivers/kit/driver_fixture.h"
#include "platform/core/winerror.h"

namespace {

// Gives each test a freshly created device on /dev/null, so a test may overwrite records and link
// settings without touching the next one. The tests call the table, validation and naming
// functions directly and never open the link.
class QozTable : public drvtest::DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        Create(QOZ_Create, 3, "/dev/null", false);
    }
};

TEST_F(QozTable, TableShapeAndStartValues) {
    ASSERT_EQ(dev->paramCount, QOZ_PARAM_COUNT);
    ASSERT_EQ(dev->actionCount, 2);
    EXPECT_STREQ(dev->actions[0].label, L"Autozero");
    EXPECT_STREQ(dev->actions[1].label, L"Make a beep");
    // These two places in the table are blank records. They still take up an index, so the records
    // behind them keep their numbers.
    for (int empty : {20, 44}) {
        SCOPED_TRACE(empty);
        EXPECT_EQ(dev->params[empty].label[0], 0);
        EXPECT_EQ(dev->params[empty].type, 0u);
        EXPECT_EQ(dev->params[empty].flags, 0u);
    }
    EXPECT_STREQ(Param(QOZ_P_MODEL).label, L"Model");
    EXPECT_EQ(Param(QOZ_P_MODEL).val.u, 3u);
    EXPECT_EQ(Param(QOZ_P_SCAN_RANGE).val.u, DPK_RANGE_MAKE(220, 380));
    EXPECT_EQ(Param(QOZ_P_AVAILABLE_RANGE).val.u, DPK_RANGE_MAKE(190, 410));
    // The first wavelength differs from the second in the single bit 0x800, and the first
    // absorbance from the fourth in 0x4000800. Comparing the whole word catches a flag added or
    // lost on just one channel.
    EXPECT_EQ(Param(QOZ_P_WAVELENGTH).flags, 0x388Bu);
    EXPECT_EQ(Param(QOZ_P_WAVELENGTH + 1).flags, 0x308Bu);
    EXPECT_EQ(Param(QOZ_P_ABSORBANCE).flags, 0x4240B00u);
    EXPECT_EQ(Param(QOZ_P_ABSORBANCE + 3).flags, 0x240300u);
    EXPECT_EQ(Param(QOZ_P_ANALOG_OFFSET).flags, 0x4200883u);
    EXPECT_DOUBLE_EQ(Param(QOZ_P_D_THRESHOLD).val.d, 1.0);
    EXPECT_EQ(Param(QOZ_P_ANALOG_RATIO).val.u, 4u);
    EXPECT_EQ(Param(QOZ_P_BRIGHTNESS).val.u, 3u);
    EXPECT_EQ(Param(QOZ_P_SHOW_TEXT).val.u, 2u);
    EXPECT_EQ(Param(QOZ_P_WAVELENGTH + 2).group, 1u);
    EXPECT_EQ(Param(QOZ_P_ANALOG_OFFSET + 3).group, 4u);
    // The ninth list text of "D-function" and the true minus signs.
    const wchar_t* list = Param(QOZ_P_D_FUNCTION).guid;
    std::vector<std::wstring> texts;
    // The list is a run of strings, each ended by a NUL, with an empty string as its end. The step
    // is therefore the length plus one; without the one the loop would stop at the first
    // terminator.
    for (; *list; list += std::wcslen(list) + 1) texts.emplace_back(list);
    ASSERT_EQ(texts.size(), 9u);
    EXPECT_EQ(texts[2], L"A\u2212B");
    EXPECT_EQ(texts[8], L"|A|");
    // Blocks and their sizes.
    EXPECT_EQ(Param(QOZ_P_SCANDATA).val.blob.len, 18001u);
    EXPECT_EQ(Param(QOZ_P_ZIV_DATA).val.blob.len, 8192u);
    EXPECT_EQ(Param(QOZ_P_SPARS).val.blob.len, 112u);
    // A new device already has its state block, with the compatible mode off, but no report list
    // yet.
    EXPECT_NE(QOZ_Spars(dev), nullptr);
    EXPECT_EQ(QOZ_Spars(dev)->compatible, 0u);
    EXPECT_EQ(QOZ_ReportList(dev), nullptr);
    EXPECT_EQ(Param(QOZ_P_DISPLAY).val.u, 0u);
    // The device's own settings.
    EXPECT_EQ(dev->color, 255u);
    EXPECT_EQ(dev->interval, 100);
    EXPECT_EQ(dev->minInterval, 25);
    EXPECT_EQ(dev->readAllAtOnce, 1);
    EXPECT_STREQ(dev->dnFormat, L"Abs {wl}");
    EXPECT_EQ(QOZ_Create(nullptr, 0), ERROR_INVALID_HANDLE);
}

TEST_F(QozTable, LinkOffersOnly57600And115200) {
    EXPECT_EQ(dev->link.baud, 115200u);
    EXPECT_EQ(dev->link.timeout, 300u);
    EXPECT_EQ(dev->link.terminator, 10u);
    EXPECT_EQ(dev->link.port, 10001);
    EXPECT_EQ(dev->link.connectTimeout, 3500u);
    // Walks through common rates on both sides of the two allowed ones, so a mask that lets in one
    // rate too many fails as surely as one that lacks a rate.
    const uint32_t rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800};
    for (uint32_t r : rates) {
        SCOPED_TRACE(r);
        const bool allowed = (dev->link.allowed[0] & COM_BaudToMask(r)) != 0;
        EXPECT_EQ(allowed, r == 57600 || r == 115200);
    }
    DeviceInfo info;
    ASSERT_EQ(QOZ_Info(nullptr, &info), 1);
    EXPECT_STREQ(info.id, L"QOZ");
    EXPECT_STREQ(info.version, L"3.0");
    EXPECT_EQ(info.category, nullptr);
    // Without a place to put the answer the function reports 0; the null device in the call above
    // is accepted.
    EXPECT_EQ(QOZ_Info(nullptr, nullptr), 0);
}

// Digits between the maker part and DAD or FIX, as in MOLA18 or QOZ14, do not affect the result.
// Index 2 comes back for QOZDAD400-4 but also for null and for names that fit no model, so a
// caller cannot tell these apart by the index. An unknown ending can still keep the family:
// QOZDAD800-x gives 8.
TEST(QozModels, NamesAndRules) {
    struct Case {
        const wchar_t* name;
        int index;
    };
    const Case cases[] = {
        {L"QOZDAD600-2", 5},     {L"MOLA18DAD800-S", 11}, {L"QOZFIX600-2", 15}, {L"QOZDAD700-1", 2},
        {L"QOZ18FIX400-2", 13},  {L"QOZ14DAD400-1", 0},   {L"QOZFIX800-1", 2},  {L"QOZDAD400-4", 2},
        {L"QOZDAD800-x", 8},     {L"VRELM", 2},           {nullptr, 2},         {L"MOLA18FIX400-2", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(QOZ_ParseModelName(c.name), c.index);
    }
    EXPECT_EQ(QOZ_ModelChannels(3), 4);
    // The fixed-wavelength model 13 has two channels but no wavelength to set, so the two counts
    // must not be used for one another.
    EXPECT_EQ(QOZ_ModelWavelengths(13), 0);
    EXPECT_EQ(QOZ_ModelChannels(13), 2);
    EXPECT_EQ(QOZ_ModelUpperNm(8), 850);
    EXPECT_EQ(QOZ_ModelUpperNm(14), 630);
    EXPECT_EQ(QOZ_ModelUpperNm(16), 410);
    // An index outside the table falls back to one channel and one wavelength.
    EXPECT_EQ(QOZ_ModelChannels(99), 1);
    EXPECT_EQ(QOZ_ModelWavelengths(99), 1);
}

// Validation rewrites flags and limits from the model index. The test runs it twice on one device,
// so the second model also has to give back what the first took away.
TEST_F(QozTable, ValidationFollowsTheModel) {
    dev->params[QOZ_P_MODEL].val.u = 13;  // QOZFIX400-2
    dev->link.baud = 57600;
    EXPECT_EQ(QOZ_Validate(dev, -1), 1);
    // Goes through four channel records although the model has two: the surplus ones must lose
    // their signal and start-up write flags, not just be left alone.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ((Param(QOZ_P_ABSORBANCE + k).flags & DPF_SIGNAL) != 0, k < 2);
        EXPECT_EQ(Param(QOZ_P_WAVELENGTH + k).flags & (DPF_PROGRAM | DPF_INITWRITE), 0u);
        // With fixed wavelengths the records are barred from writing, and their upper limit still
        // follows the model's 410 nm.
        EXPECT_NE(Param(QOZ_P_WAVELENGTH + k).flags & DPF_NOWRITEJOB, 0u);
        EXPECT_DOUBLE_EQ(Param(QOZ_P_WAVELENGTH + k).max.d, 410);
        EXPECT_EQ((Param(QOZ_P_ANALOG_OFFSET + k).flags & DPF_INITWRITE) != 0, k < 2);
    }
    EXPECT_EQ(Param(QOZ_P_BAND_WIDTH).min.u, 2u);
    EXPECT_EQ(Param(QOZ_P_BAND_WIDTH).max.u, 15u);
    // A range packs two bounds in one word, so its maximum carries the model's upper wavelength in
    // both halves.
    EXPECT_EQ(Param(QOZ_P_SCAN_RANGE).max.u, DPK_RANGE_MAKE(410, 410));
    // The 57600 set above is replaced: validation puts the link back to 115200.
    EXPECT_EQ(dev->link.baud, 115200u);

    dev->params[QOZ_P_MODEL].val.u = 9;  // QOZDAD800-2
    QOZ_Validate(dev, -1);
    // Two channels again, but with wavelengths that can be set: the second regains its start-up
    // write, the third stays without, and the write bar on the first is lifted.
    EXPECT_NE(Param(QOZ_P_WAVELENGTH + 1).flags & DPF_INITWRITE, 0u);
    EXPECT_EQ(Param(QOZ_P_WAVELENGTH + 2).flags & DPF_INITWRITE, 0u);
    EXPECT_EQ(Param(QOZ_P_WAVELENGTH).flags & DPF_NOWRITEJOB, 0u);
    EXPECT_EQ(Param(QOZ_P_BAND_WIDTH).min.u, 3u);
    EXPECT_EQ(Param(QOZ_P_BAND_WIDTH).max.u, 22u);
    EXPECT_EQ(Param(QOZ_P_SCAN_RANGE).max.u, DPK_RANGE_MAKE(850, 850));
    // Any other index changes nothing.
    dev->params[QOZ_P_MODEL].val.u = 0;
    // The model is now 0, yet the band width limit stays at the 22 of model 9, which proves that
    // index 5 did not start the model's rules.
    EXPECT_EQ(QOZ_Validate(dev, 5), 1);
    EXPECT_EQ(Param(QOZ_P_BAND_WIDTH).max.u, 22u);
    EXPECT_EQ(QOZ_Validate(nullptr, -1), 1);
}

// The arguments are the channel from 0 and the part of the name from 0. The fourth channel's part
// 1 is its wavelength until a D-function is chosen; then the function's formula stands there
// instead.
TEST_F(QozTable, SignalNamesFollowTheDFunction) {
    wchar_t text[32];
    dev->params[QOZ_P_WAVELENGTH + 3].val.d = 254;
    ASSERT_EQ(QOZ_SignalNamePart(dev, 3, 1, text, 32), 1);
    EXPECT_STREQ(text, L"254nm");
    dev->params[QOZ_P_D_FUNCTION].val.u = 1;
    ASSERT_EQ(QOZ_SignalNamePart(dev, 3, 1, text, 32), 1);
    EXPECT_STREQ(text, L"A+B");
    ASSERT_EQ(QOZ_SignalNamePart(dev, 2, 0, text, 32), 1);
    EXPECT_STREQ(text, L"C");
    ASSERT_EQ(QOZ_SignalNamePart(dev, 0, 3, text, 32), 1);
    EXPECT_STREQ(text, L"<sn>");
    // The size counts the terminator: with room for 3, "A+B" is cut to "A+" and the call still
    // succeeds.
    ASSERT_EQ(QOZ_SignalNamePart(dev, 3, 1, text, 3), 1);
    EXPECT_STREQ(text, L"A+");
    // A channel or part of 4, or no buffer, returns 0.
    EXPECT_EQ(QOZ_SignalNamePart(dev, 4, 0, text, 32), 0);
    EXPECT_EQ(QOZ_SignalNamePart(dev, 0, 4, text, 32), 0);
    EXPECT_EQ(QOZ_SignalNamePart(dev, 0, 0, nullptr, 32), 0);
}

// The lower bound is first brought into 190 to upper - 1, then the upper bound into lower + 1 to
// the model's limit, so the request always spans at least 1 nm. Example: 700 to 300 with limit 630
// gives 629, and 300 is then raised to 630.
TEST(QozCommands, ScanRangeRequests) {
    struct Case {
        uint32_t from, to;
        int upper;
        const char* request;
    };
    const Case cases[] = {
        {150, 900, 630, "#WSwX190Y630\n"}, {700, 300, 630, "#WSwX629Y630\n"}, {300, 100, 630, "#WSwX300Y301\n"},
        {220, 380, 410, "#WSwX220Y380\n"}, {630, 700, 630, "#WSwX629Y630\n"}, {300, 300, 630, "#WSwX300Y301\n"},
        {100, 150, 410, "#WSwX190Y191\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        char out[24];
        QOZ_ScanRangeRequest(DPK_RANGE_MAKE(c.from, c.to), c.upper, out, sizeof out);
        EXPECT_STREQ(out, c.request);
    }
}

// "AXr" + fields + ":" + the 16-bit sum of the fields.
std::string Summed(const std::string& letters, const std::string& fields, int delta = 0) {
    // Only the fields are summed, not the letters in front. For "0201000080" the characters add up
    // to 491, so the reply ends in ":01EB". A delta other than 0 makes a reply whose only fault is
    // its sum.
    unsigned sum = 0;
    for (unsigned char c : fields) sum += c;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", (sum + unsigned(delta)) & 0xFFFF);
    return letters + fields + ":" + hex;
}

TEST(QozCommands, ChannelRepliesAsATable) {
    struct Case {
        std::string reply;
        int n;
        int result;
        double a;
        uint32_t marks;
    };
    // Each field has ten characters: a letter, eight for the number and one mark digit. Numbers
    // are hundredths, so 1234 is 12.34. Marks take two bits a channel: 1 | 3 << 2 = 0xD.
    const std::string two = "A1234    1B500     3";
    const Case cases[] = {
        {Summed("AXr", "A1234    2"), 1, 0, 12.34, 2},
        {Summed("AXr", "X1234    2"), 1, 0, 12.34, 2},  // one channel: no letter test
        {Summed("AXr", two), 2, 0, 12.34, 0xD},
        {Summed("AXr", "A1234    1C500     3"), 2, 2, 0, 0},
        {Summed("AXr", two, 1), 2, 2, 0, 0},
        {"AXrERR", 2, 1, 0, 0},
        {"???", 1, 2, 0, 0},
        {"AXrA1234", 1, 2, 0, 0},
        {Summed("AXr", "A-567    0"), 1, 0, -5.67, 0},
        {Summed("AXr", "A        0"), 1, 2, 0, 0},
        {Summed("AXr", "A1234    1B-       3"), 2, 2, 0, 0},
    };
    // A result of 0 is a reading, 1 the detector's ERR and 2 a damaged reply. Values and marks are
    // compared just for 0, and marks starts at 99 so that one left unwritten would show.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        double values[4] = {};
        uint32_t marks = 99;
        EXPECT_EQ(QOZ_DecodeChannels(c.reply.c_str(), "AXr", 10, c.n, values, &marks), c.result);
        if (c.result == 0) {
            EXPECT_DOUBLE_EQ(values[0], c.a);
            EXPECT_EQ(marks, c.marks);
        }
    }
    double values[4];
    uint32_t marks;
    // The intensity fields are eight wide, with six characters for the number. Marks 0 and 2 give
    // 2 << 2 = 8.
    EXPECT_EQ(QOZ_DecodeChannels(Summed("IXr", "A8765  0B4321  2").c_str(), "IXr", 8, 2, values, &marks), 0);
    EXPECT_DOUBLE_EQ(values[1], 43.21);
    EXPECT_EQ(marks, 0x8u);
}

TEST(QozCommands, StatusRepliesAndTheErrorWord) {
    // The error bytes come lowest first: 01 00 00 80 is 0x80000001.
    EXPECT_EQ(QOZ_ParseErrorWord("01000080"), 0x80000001u);
    uint32_t state = 0, word = 0;
    EXPECT_EQ(QOZ_DecodeStatus(Summed("SXr", "0201000080").c_str(), false, &state, &word), 0);
    EXPECT_EQ(state, 2u);
    EXPECT_EQ(word, 0x80000001u);
    EXPECT_EQ(QOZ_DecodeStatus(Summed("SXr", "0201000080", 1).c_str(), false, &state, &word), 2);
    // The plain SXr form must have its sum; a reply without one is refused even when its digits
    // are sound.
    EXPECT_EQ(QOZ_DecodeStatus("SXr0201000080", false, &state, &word), 2);
    EXPECT_EQ(QOZ_DecodeStatus("SXrERR", false, &state, &word), 1);
    // The compatible form has the letters STr and no sum. State 03 is followed by 00 02 00 00,
    // which is 0x200. The flag also decides which letters are accepted, so SXr is refused in this
    // mode below.
    EXPECT_EQ(QOZ_DecodeStatus("STr0300020000", true, &state, &word), 0);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(word, 0x200u);
    EXPECT_EQ(QOZ_DecodeStatus("STrERR", true, &state, &word), 1);
    EXPECT_EQ(QOZ_DecodeStatus("SXr0300020000", true, &state, &word), 2);
}

}  // namespace
