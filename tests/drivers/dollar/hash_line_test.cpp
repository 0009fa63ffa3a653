// The "#" line on a scripted instrument: each exchange takes the next
// scripted reply (or link result), so classification, record updates and
// the identification sequences are checked line by line.
#include "drivers/dollar/hash_line.h"
#include "drivers/hash/scripted_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <deque>
#include <string>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/dollar/dollar_line.h"
#include "foundation/clock.h"
#include "platform/core/winerror.h"

namespace {

using hashtest::g_sent;
using hashtest::Step;

// Runs the line functions without a port: SetUp hooks ScriptedAnswer in as the answer source, so a
// test decides each reply and link result. Records 0 to 3 hold doubles and record 4 an unsigned
// number, which makes 5 the first index out of range.
class HashLine : public ::testing::Test {
protected:
    void SetUp() override {
        DEV_InitContext(&dev);
        for (int i = 0; i < 4; ++i) DEV_InitParam(&recs[i], L"r", nullptr, nullptr, 0, DVT_DOUBLE);
        DEV_InitParam(&recs[4], L"u", nullptr, nullptr, 0, DVT_UINT);
        dev.params = recs;
        dev.paramCount = 5;
        // The script and the sent list are globals shared by the tests, so a reply left over from
        // one test would otherwise answer the first exchange of the next.
        hashtest::g_script.clear();
        g_sent.clear();
        DOL_SetAnswer(hashtest::ScriptedAnswer);
    }
    void TearDown() override {
        // The hook is global too and is taken out again; params points into recs, a member of this
        // fixture, and is detached before the fixture goes.
        DOL_SetAnswer(nullptr);
        dev.params = nullptr;
    }
    // Replaces what is left of the script instead of adding to it. The sent list is not touched,
    // so a test that compares it after a second script has to clear it first.
    void Script(std::initializer_list<Step> steps) { hashtest::g_script.assign(steps.begin(), steps.end()); }

    DeviceContext dev{};
    ParamRecord recs[5]{};
};

TEST(HashReplies, ClassificationByEchoRefusalAndWholeLines) {
    // 0 is an accepted reply, 1 a refusal, 2 an unexpected line. The three letters behind "#" are
    // what must come back: "STwERR" refuses "#STw5" although the argument is missing from it.
    // "FLr" alone is accepted with empty data, while a command with fewer than three letters, or
    // none at all, gives 2.
    struct Case {
        const char* reply;
        const char* command;
        int result;
    } cases[] = {
        {"FLr0250", "#FLr\n", 0},  {"FLrERR", "#FLr\n", 1},  {"FLrERRx", "#FLr\n", 1}, {"FSr025", "#FLr\n", 2},
        {"???", "#FLr\n", 2},      {"", "#FLr\n", 2},        {"FL", "#FLr\n", 2},      {"FLr", "#FLr\n", 0},
        {"CEw", "#CEw", 0},        {"STwERR", "#STw5\n", 1}, {"FLr", "#F\n", 2},       {"FLr", nullptr, 2},
    };
    for (const Case& c : cases) {
        const char* data = nullptr;
        EXPECT_EQ(HSH_Classify(c.reply, c.command, &data), c.result) << c.reply;
        if (c.result == 0) {
            // Compares addresses, not texts: data has to point into the reply itself, right behind
            // the three letters. For "FLr" that is the terminating null.
            EXPECT_EQ(data, c.reply + 3) << c.reply;
        }
    }
    // Fixed replies are whole lines: "MRrT" and "MRrF" only.
    const char* const states[] = {"MRrT", "MRrF"};
    // The index reported through which moves only on a match, so the -1 set before each call has
    // to survive refusals and unknown lines. A tail spoils a state ("MRrTx" gives 2) but not a
    // refusal ("MRrERR5" still gives 1).
    struct Fixed {
        const char* reply;
        int result, which;
    } fixed[] = {{"MRrT", 0, 0}, {"MRrF", 0, 1}, {"MRrTx", 2, -1}, {"MRrERR", 1, -1},
                 {"MRrERR5", 1, -1}, {"MRr", 2, -1}, {"???", 2, -1}, {"MRwT", 2, -1}};
    for (const Fixed& f : fixed) {
        int which = -1;
        EXPECT_EQ(HSH_ClassifyFixed(f.reply, "#MRr\n", states, 2, &which), f.result) << f.reply;
        EXPECT_EQ(which, f.which) << f.reply;
    }
    // Starts at -1, a number that neither state gives, so the 1 below must come from the "T".
    double n = -1;
    EXPECT_EQ(HSH_Parse("MRrT", "#MRr\n", HASHK_STATE, 1, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(HSH_Parse("MRrT ", "#MRr\n", HASHK_STATE, 1, &n), 2);
    // Decimals are the whole data behind the letters: a reply with no number,
    // one past 32 bits, a tail behind the digits or a blank in front of them
    // is no reading: 2, the number untouched.
    struct Decimal {
        // The rows share n and depend on their order: "PAr-012" gives -12 * 0.1 = -1.2, which the
        // next two rows must leave alone, then "PAr25" sets 2.5 for the five after it. The last
        // row is the lowest signed 32-bit number, accepted although 2147483648 is one too high.
        std::string reply;
        int result;
        double number;
    } decimals[] = {{"PAr-012", 0, -1.2},       {"PAr-012x", 2, -1.2},
                    {"PAr 25", 2, -1.2},        {"PAr25", 0, 2.5},
                    {"PAr", 2, 2.5},            {"PArABC", 2, 2.5},
                    {"PAr-", 2, 2.5},           {"PAr" + std::string(30, '9'), 2, 2.5},
                    {"PAr2147483648", 2, 2.5},  {"PAr-2147483648", 0, -214748364.8}};
    for (const Decimal& d : decimals) {
        EXPECT_EQ(HSH_Parse(d.reply.c_str(), "#PAr\n", HASHK_DECIMAL, 0.1, &n), d.result) << d.reply;
        EXPECT_NEAR(n, d.number, 1e-6) << d.reply;
    }
}

TEST(HashReplies, HexDigitsAtTheirPlacesOnly) {
    // The position counts from the start of the reply, so 3 is the first character behind the
    // letters. Other characters are not judged: "SCr9Fx" still gives 9 at position 3, and checking
    // the echo or the tail is left to the caller.
    EXPECT_EQ(HSH_HexDigit("STr2A", 3), 2);
    EXPECT_EQ(HSH_HexDigit("STr2A", 4), 10);
    EXPECT_EQ(HSH_HexDigit("SCr9Fx", 3), 9);
    // Position 4 of "STr2" is the terminating null. It gives -1 like any other character that is
    // no hexadecimal digit, so a short reply needs no length check by the caller.
    EXPECT_EQ(HSH_HexDigit("STr2", 4), -1);  // the reply ends before it
    EXPECT_EQ(HSH_HexDigit("STr-", 3), -1);
    EXPECT_EQ(HSH_HexDigit(nullptr, 0), -1);
}

TEST(HashCommands, ScaledArgumentsByFactor) {
    char line[32];
    // The factor sets both the scale and the width: 100 pads to four digits, 10 to three. So 2.5
    // becomes 250 and "0250", or 25 and "025". The product is rounded, not cut: 9.999 * 100 =
    // 999.9 is sent as "1000".
    struct Case {
        const char* code;
        double value;
        int factor;
        const char* text;
    } cases[] = {{"FLw", 2.5, 100, "#FLw0250\n"}, {"FSw", 2.5, 10, "#FSw025\n"}, {"PHw", 40.0, 10, "#PHw400\n"},
                 {"FFw", 9.999, 100, "#FFw1000\n"}, {"FLw", 0, 100, "#FLw0000\n"}};
    for (const Case& c : cases) {
        HSH_FormatScaled(line, sizeof line, c.code, c.value, c.factor);
        EXPECT_STREQ(line, c.text);
    }
    HSH_FormatCode(line, sizeof line, "SCr");
    EXPECT_STREQ(line, "#SCr\n");
}

TEST_F(HashLine, ReadStoresStatusAndTheMidpointTime) {
    // A known value is planted first, so that a refusal which overwrote it would show.
    recs[1].val.d = 7.5;
    recs[1].status = 0;
    Script({{0, "FLrERR"}});
    // The record's time has to lie between this reading and one taken after the call, which holds
    // for a midpoint of the exchange but not for a stamp left from earlier.
    const double before = CLK_NowMs();
    EXPECT_EQ(HSH_TimedQuery(&dev, 1, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr), 1);
    EXPECT_EQ(recs[1].status, 1u);
    EXPECT_EQ(recs[1].val.d, 7.5);
    EXPECT_GE(recs[1].time, before);
    EXPECT_LE(recs[1].time, CLK_NowMs());

    // A failed exchange moves only the time; value and status stay.
    recs[1].time = -5;
    Script({{ERROR_TIMEOUT, ""}});
    EXPECT_EQ(HSH_TimedQuery(&dev, 1, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr), ERROR_TIMEOUT);
    EXPECT_EQ(recs[1].status, 1u);
    EXPECT_EQ(recs[1].val.d, 7.5);
    EXPECT_GE(recs[1].time, before);

    // The second reply echoes "FS" to an "FL" query: it counts as unexpected, sets status 2 and
    // leaves the 250 * 0.01 = 2.5 of the first in the record.
    Script({{0, "FLr0250"}, {0, "FSr025"}});
    double value = 0, time = 0;
    EXPECT_EQ(HSH_TimedQuery(&dev, 1, "#FLr\n", HASHK_DECIMAL, 0.01, 1, &value, &time), 0);
    EXPECT_EQ(recs[1].status, 0u);
    EXPECT_DOUBLE_EQ(value, 2.5);
    EXPECT_EQ(time, recs[1].time);
    EXPECT_EQ(HSH_TimedQuery(&dev, 1, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr), 2);
    EXPECT_EQ(recs[1].status, 2u);
    EXPECT_DOUBLE_EQ(recs[1].val.d, 2.5);
    // Another mode only reports what the last exchange left.
    const size_t sent = g_sent.size();
    // The mode argument is 0 here. The call returns 0 although the record's status is still 2, and
    // the sent list does not grow.
    EXPECT_EQ(HSH_TimedQuery(&dev, 1, "#FLr\n", HASHK_DECIMAL, 0.01, 0, &value, nullptr), 0);
    EXPECT_EQ(g_sent.size(), sent);
    EXPECT_EQ(HSH_TimedQuery(nullptr, 1, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Index 5 equals paramCount, one past the last record, and is refused with the same code as a
    // missing device.
    EXPECT_EQ(HSH_TimedQuery(&dev, 5, "#FLr\n", HASHK_DECIMAL, 0.01, 1, nullptr, nullptr), ERROR_INVALID_HANDLE);
}

TEST_F(HashLine, OneReplyFillsSeveralRecords) {
    // The order matters: the parser's v[0], v[1] and v[2] go to records 4, 2 and 3 in turn.
    const int records[] = {4, 2, 3};
    // The parser turns one reply into all the numbers. What it returns becomes the result of the
    // read and, for a refusal, the status of each listed record. "STr31" gives s = 3 and e = 1, so
    // v is 3, 1 and 1, the last because s is 2 or 3.
    const HashRead read{"#STr\n", records, 3, [](const char* reply, double* v) {
                            const char* data = nullptr;
                            const int r = HSH_Classify(reply, "#STr\n", &data);
                            if (r) return r;
                            const int s = HSH_HexDigit(reply, 3), e = HSH_HexDigit(reply, 4);
                            // The echo check alone does not prove both digits are there: "STr3"
                            // passes HSH_Classify but has nothing at position 4, so the digits are
                            // tested before v is filled.
                            if (s < 0 || e < 0) return 2;
                            v[0] = s, v[1] = e, v[2] = s == 2 || s == 3;
                            return 0;
                        }};
    Script({{0, "STr31"}, {0, "STrERR"}, {ERROR_TIMEOUT, ""}});
    EXPECT_EQ(HSH_ReadRecords(&dev, read, 1, nullptr, nullptr), 0);
    // Record 4 was set up as DVT_UINT, so the parser's double 3 arrives in val.u, while records 2
    // and 3 take theirs in val.d.
    EXPECT_EQ(recs[4].val.u, 3u);
    EXPECT_EQ(recs[2].val.d, 1.0);
    EXPECT_EQ(recs[3].val.d, 1.0);
    EXPECT_EQ(HSH_ReadRecords(&dev, read, 1, nullptr, nullptr), 1);
    for (int i : records) EXPECT_EQ(recs[i].status, 1u) << i;
    // Times are set to a value no exchange gives, to show that the timeout below still stamps all
    // three records while their status stays 1 from the refusal before it.
    for (int i : records) recs[i].time = -1;
    EXPECT_EQ(HSH_ReadRecords(&dev, read, 1, nullptr, nullptr), ERROR_TIMEOUT);
    for (int i : records) {
        EXPECT_EQ(recs[i].status, 1u) << i;
        EXPECT_GT(recs[i].time, 0) << i;
    }
    EXPECT_EQ(recs[4].val.u, 3u);
}

TEST_F(HashLine, WritesTakeTheEcho) {
    // Status 2 and time -1 are planted so that the accepted write has to replace both.
    recs[1].status = 2;
    recs[1].time = -1;
    Script({{0, "FLw0250"}, {0, "FLwERR"}, {0, "FLw0300"}, {0, "MRwF"}, {0, "MRwTT"}});
    // No number is passed in: 2.5 is the digits 0250 times the factor 0.01.
    EXPECT_EQ(HSH_Write(&dev, 1, "#FLw0250\n", HASHK_DECIMAL, 0.01), 0);
    EXPECT_DOUBLE_EQ(recs[1].val.d, 2.5);
    EXPECT_EQ(recs[1].status, 0u);
    EXPECT_GT(recs[1].time, 0);
    // The refused 5.00 leaves the record at the last value that was accepted, 2.5.
    EXPECT_EQ(HSH_Write(&dev, 1, "#FLw0500\n", HASHK_DECIMAL, 0.01), 1);
    EXPECT_DOUBLE_EQ(recs[1].val.d, 2.5);
    // The older pumps' write keeps status and time as they were.
    recs[1].status = 2;
    recs[1].time = -1;
    // HSH_Set stores the value, 300 * 0.01 = 3.0, but unlike HSH_Write it leaves the planted
    // status and time alone.
    EXPECT_EQ(HSH_Set(&dev, 1, "#FLw0300\n", HASHK_DECIMAL, 0.01), 0);
    EXPECT_DOUBLE_EQ(recs[1].val.d, 3.0);
    EXPECT_EQ(recs[1].status, 2u);
    EXPECT_EQ(recs[1].time, -1);
    recs[0].val.d = 1;
    // The state picks the letter that is sent, 0 for "F" and 1 for "T", and the reply has to be
    // that whole line. "MRwTT" has a tail, so the second call gives 2 and the record keeps 0.
    EXPECT_EQ(HSH_SetPump(&dev, 0, 0), 0);
    EXPECT_EQ(recs[0].val.d, 0);
    EXPECT_EQ(HSH_SetPump(&dev, 0, 1), 2);
    EXPECT_EQ(recs[0].val.d, 0);
    // One line per call: neither the refused nor the unexpected reply led to a repeat.
    EXPECT_EQ(g_sent, (std::vector<std::string>{"#FLw0250\n", "#FLw0500\n", "#FLw0300\n", "#MRwF\n", "#MRwT\n"}));
}

TEST_F(HashLine, FixedRepliesOfPlainCommands) {
    Script({{0, "PNwT"}, {0, "PNwTT"}, {0, "PNwERR"}, {0, "CEwanything"}, {ERROR_TIMEOUT, ""}});
    // With an expected text the whole line has to match, so the doubled "T" of the second reply
    // gives 2. With nullptr, as for "#CEw", the echoed letters are enough and "CEwanything"
    // passes.
    EXPECT_EQ(HSH_CommandExpect(&dev, "#PNw\n", "PNwT"), 0);
    EXPECT_EQ(HSH_CommandExpect(&dev, "#PNw\n", "PNwT"), 2);
    EXPECT_EQ(HSH_CommandExpect(&dev, "#PNw\n", "PNwT"), 1);
    EXPECT_EQ(HSH_CommandExpect(&dev, "#CEw\n", nullptr), 0);
    EXPECT_EQ(HSH_CommandExpect(&dev, "#CEw\n", nullptr), ERROR_TIMEOUT);
}

// The identification list item by item.
std::vector<std::wstring> Items(const DeviceContext& dev) {
    std::vector<std::wstring> out;
    // The list is a run of null-terminated texts ended by an empty one, so p moves over each text
    // and its null: "A", "B", "" gives two items. An empty item in the middle would hide those
    // behind it.
    for (const wchar_t* p = dev.id; *p && p < dev.id + DEV_ID_LEN; p += std::wcslen(p) + 1) out.emplace_back(p);
    return out;
}

TEST_F(HashLine, NamedIdentificationAsksFieldByField) {
    // The first type query times out: nothing more is sent.
    dev.id[0] = L'x';
    Script({{ERROR_TIMEOUT, ""}});
    EXPECT_EQ(HSH_IdentifyBy(&dev, "#DTr\n", "DTrVRELM06DUAL", true, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(g_sent, std::vector<std::string>{"#DTr\n"});
    // The "x" planted before the call is gone: a failed identification empties the list instead of
    // leaving the old one.
    EXPECT_EQ(dev.id[0], 0);

    // "#HWr" fails: "n/a", and firmware and serial are still asked for. The
    // second reply is read whatever its transaction gave.
    g_sent.clear();
    wchar_t model[DEV_ID_LEN], second[DEV_ID_LEN], firmware[DEV_ID_LEN], serial[DEV_ID_LEN];
    // The first type query only has to get through, its text "garbage" is not compared. The second
    // timed out, yet its text is used: "DNrDUNRA" is matched as a beginning, and the model is
    // everything behind the three letters.
    Script({{0, "garbage"}, {ERROR_TIMEOUT, "DNrDUNRA10P"}, {ERROR_TIMEOUT, ""}, {0, "SWr2.15"}, {0, "SNr10123"}});
    EXPECT_EQ(HSH_IdentifyBy(&dev, "#DNr\n", "DNrDUNRA", false, model, second, firmware, serial), 1);
    EXPECT_EQ(g_sent, (std::vector<std::string>{"#DNr\n", "#DNr\n", "#HWr\n", "#SWr\n", "#SNr\n"}));
    EXPECT_EQ(Items(dev), (std::vector<std::wstring>{L"DUNRA10P", L"n/a", L"2.15", L"10123"}));
    EXPECT_STREQ(model, L"DUNRA10P");
    EXPECT_STREQ(second, L"n/a");
    EXPECT_STREQ(serial, L"10123");

    // A whole-line expectation refuses a suffix.
    Script({{0, ""}, {0, "DTrVRELM06DUALx"}});
    // The true asks for a whole-line match, so the trailing "x" that the prefix form would accept
    // makes this fail and the list stays empty.
    EXPECT_EQ(HSH_IdentifyBy(&dev, "#DTr\n", "DTrVRELM06DUAL", true, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(dev.id[0], 0);
    // A wrong echo of a field query gives "n/a" too.
    Script({{0, ""}, {0, "DTrVRELM06DUAL"}, {0, "???"}, {0, "SWr"}, {0, "HWr7"}});
    EXPECT_EQ(HSH_IdentifyBy(&dev, "#DTr\n", "DTrVRELM06DUAL", true, nullptr, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(Items(dev), (std::vector<std::wstring>{L"VRELM06DUAL", L"n/a", L"n/a", L"n/a"}));
}

TEST(HashIdentification, IdFormFields) {
    // Fields are model, second, firmware, serial. The model ends at the first "-", and without one
    // the fixed name is used. Firmware runs from "FW" to the next "-", the serial from "SN" to the
    // end, so "X-SN5-FW2" gives firmware "2" but serial "5-FW2". "FW" needs no dash before it:
    // "MODELFW3" gives the fixed name and firmware "3". An empty piece stays empty, not "n/a".
    struct Case {
        const char* data;
        const char* fields[4];
    } cases[] = {
        {"DUNRA010PP-FW1.07-SN20311", {"DUNRA010PP", "n/a", "1.07", "20311"}},
        {"DUNRA010PP", {"FIXED", "n/a", "n/a", "n/a"}},
        {"X-SN5-FW2", {"X", "n/a", "2", "5-FW2"}},
        {"-FW-", {"", "n/a", "", "n/a"}},
        {"", {"FIXED", "n/a", "n/a", "n/a"}},
        {"MODELFW3", {"FIXED", "n/a", "3", "n/a"}},
    };
    for (const Case& c : cases) {
        // Fresh strings for each row, so an "n/a" has to be written by the split and cannot be
        // left from the row before.
        std::string f[4];
        HSH_SplitIdForm(c.data, "FIXED", f);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(f[i], c.fields[i]) << c.data << " field " << i;
    }
}

TEST_F(HashLine, LongIdentityTextsAreCutToTheList) {
    // The whole reply with its "IDr" is passed here, unlike the split above, which gets the data
    // behind the letters.
    const std::string longText = "IDr" + std::string(300, 'M') + "-FW" + std::string(300, 'F') + "-SN1";
    wchar_t model[DEV_ID_LEN];
    EXPECT_EQ(HSH_IdentifyIdForm(&dev, longText.c_str(), "X", model, nullptr, nullptr, nullptr), 1);
    bool closed = false;
    // Two nulls in a row end the list. Stopping at i + 1 < DEV_ID_LEN keeps both looks inside the
    // array, so a list cut without its end would leave closed false.
    for (int i = 0; i + 1 < DEV_ID_LEN && !closed; ++i) closed = dev.id[i] == 0 && dev.id[i + 1] == 0;
    EXPECT_TRUE(closed);
    EXPECT_LT(std::wcslen(model), static_cast<size_t>(DEV_ID_LEN));
}

}  // namespace
