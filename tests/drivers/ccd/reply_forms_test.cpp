// Every reply form the CCD and diode-array detectors send, read whole or not
// at all: each form reads as it should, and each copy of it cut, with a byte
// dropped or a byte replaced by a character of another kind reads the same
// or fails, never another value with success. What a form cannot tell is
// listed with the reason (support/reply_forms.h prints it). The command
// replies reach the drivers' own command functions through the family's
// stand-in for the detector, which answers as a polled link does: a reply
// without its LF is a time-out, one with a NUL in front of it a failed read.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/comm_link.h"
#include "devices/device_context.h"
#include "devices/device_params.h"
#include "drivers/ccd/ccd_link.h"
#include "drivers/ccd/ccd_stream.h"
#include "drivers/ccd/ccd_tester.h"
#include "drivers/ccd/dunok_qoz.h"
#include "drivers/ccd/mola.h"
#include "drivers/ccd/qoz.h"
#include "drivers/ccd/vrelm_ccd.h"
#include "drivers/ccd/vrelm_dad.h"
#include "drivers/ccd/vrelm_dad_query.h"
#include "drivers/common/drv_describe.h"
#include "drivers/common/drv_stream.h"
#include "platform/core/winerror.h"
#include "sim/ccd/ccd_lines.h"
#include "sim/netmod/frames.h"
#include "support/reply_forms.h"

// A namespace of its own: a unity batch puts this file beside others of the
// program, whose helpers may have the same names.
namespace ccd_reply_forms {

using vtest::ByteKind;
using vtest::CannotTell;
using vtest::Change;
using Values = std::vector<double>;
using Form = vtest::ReplyForm<Values>;
namespace sim = vsim::ccd;

// The reasons the tables give most.
const std::string kWidth = "the number has no fixed width: a digit lost leaves another number";
// Example: "254" with its 2 turned blank reads 54, and with its 2 turned minus reads -54. Both are
// well-formed numbers, so no decoder could refuse them without a sum.
const std::string kLead =
    "the detector's numbers may stand behind blanks and a sign, as atoi reads them: a blank, sign or first digit in "
    "front turned another of these leaves another number";
// Example: "1234    " with its 4 turned blank reads 123, and with the first blank behind it turned
// digit it reads as a number of five digits.
const std::string kLeft =
    "the number stands left-aligned among blanks: its first or last digit turned blank, its first turned sign, or "
    "a blank behind it turned digit, leaves another number";
// Only replacements are excused by this reason. Where a row lists it alone, a lost byte must still
// be noticed.
const std::string kHex =
    "a hex field outside any check: a digit turned a letter that is a hex digit (E), or a letter turned digit, is "
    "another number";

using Kinds = std::initializer_list<ByteKind>;

// Replacements in the piece of the reply that holds a number read as atoi
// reads it, by a character of each of the kinds (the others are told).
std::vector<CannotTell> Lead(const std::string& piece, Kinds kinds, const std::string& reason = kLead) {
    // Makes one exception for each kind given, limited to that piece of the reply. A kind left out
    // stays under test, so a list should name no more than the form really cannot tell.
    std::vector<CannotTell> out;
    for (ByteKind k : kinds) out.push_back({Change::Replace, piece, reason, k});
    return out;
}

// A row's list from pieces.
std::vector<CannotTell> operator+(std::vector<CannotTell> a, const std::vector<CannotTell>& b) {
    // The left list is taken by value and extended, so a row can join several pieces without
    // changing the lists it was built from.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Excuses only a lost byte, such as "08" without its 8, which reads 0. Replaced characters need
// Lead as well. It suits a number that runs to the end of the reply, where nothing behind it would
// be shifted.
std::vector<CannotTell> Width(const std::string& piece) { return {{Change::Drop, piece, kWidth}}; }

constexpr ByteKind kBlank = ByteKind::Blank, kSign = ByteKind::Sign, kDigit = ByteKind::Digit;

// ---- The stand-in for the detector -------------------------------------------------------------

// The replies the stand-in gives, by the three letters of the request; the
// reply under "" answers every other request.
std::map<std::string, std::string>& Replies() {
    // One map serves the whole program because the two answer functions are plain functions that
    // receive nothing but the link. A StandIn empties it when it is made and when it goes, so no
    // reply passes from one test to the next.
    static std::map<std::string, std::string> replies;
    return replies;
}

// As a polled query hands a reply on (support/reply_forms.h's LineOf): the
// line in front of its LF; none came (a time-out) without it, a NUL in front
// of it fails the read.
int Answer(CommLink* link) {
    // The first character of a request is the '#', so the letters start at 1. strnlen keeps a
    // request with fewer than three letters from being read beyond its end.
    const std::string letters(link->txBuf + 1, strnlen(link->txBuf + 1, 3));
    // The exact letters win over the general entry under "". With neither present the detector is
    // silent, which the driver sees as a time-out.
    const auto it = Replies().count(letters) ? Replies().find(letters) : Replies().find("");
    if (it == Replies().end()) return ERROR_TIMEOUT;
    const std::string& reply = it->second;
    const auto line = vtest::LineOf(reply, '\n');
    // LineOf gives no line in two cases, and they must stay apart: without an LF the wait would
    // have run out, while with an LF present the bytes in front of it were unusable and the read
    // fails.
    if (!line) return reply.find('\n') == std::string::npos ? ERROR_TIMEOUT : ERROR_INVALID_DATA;
    // The copy is limited to the link's receive size, and the line arrives without its LF.
    std::snprintf(link->rxBuf, link->rxSize, "%s", line->c_str());
    return 0;
}

// The VRELM detectors' query takes its stand-in's reply from the link's
// text buffer.
int AnswerText(CommLink* link) {
    // Follows the same steps as Answer, but on the link's txText and rxText, so the size limit is
    // the array's own size instead of rxSize.
    const std::string letters(link->txText + 1, strnlen(link->txText + 1, 3));
    const auto it = Replies().count(letters) ? Replies().find(letters) : Replies().find("");
    if (it == Replies().end()) return ERROR_TIMEOUT;
    const auto line = vtest::LineOf(it->second, '\n');
    if (!line) return it->second.find('\n') == std::string::npos ? ERROR_TIMEOUT : ERROR_INVALID_DATA;
    std::snprintf(link->rxText, sizeof link->rxText, "%s", line->c_str());
    return 0;
}

// A device of a family row, created, its link's buffers there but no port:
// the stand-in answers for the detector while it lives.
class StandIn {
public:
    // The answer functions and the map are global, so just one StandIn may live at a time. They
    // are set before the early return for a failed create, and the destructor undoes them in
    // either case; the tests then stop at their check of dev().
    explicit StandIn(int (*create)(DeviceContext*, int)) : dev_(DEV_Create(create)) {
        Replies().clear();
        CCDD_SetAnswer(Answer);
        vrelmdad::SetAnswer(AnswerText);
        if (!dev_) return;
        dev_->link.terminator = '\n';
        dev_->link.dynBuffers = 1;
        dev_->link.txSize = 1024;
        dev_->link.rxSize = 16384;
        // The sizes above must be in place first, since COM_AllocBuffers receives nothing but the
        // link. Buffers the create function already made are kept.
        if (!dev_->link.txBuf) COM_AllocBuffers(&dev_->link);
    }
    // The hooks go first, so nothing can answer for a device that is being taken down. The link's
    // buffers are freed before the device because the link is part of it.
    ~StandIn() {
        CCDD_SetAnswer(nullptr);
        vrelmdad::SetAnswer(nullptr);
        Replies().clear();
        if (dev_) {
            COM_FreeBuffers(&dev_->link);
            DEV_Free(dev_);
        }
    }
    // A copy would free the same device twice and clear the hooks while the other still needs
    // them.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    DeviceContext* dev() const { return dev_; }
    ParamRecord& rec(int index) const { return dev_->params[index]; }
    void Set(int index, double v) const { DRV_StoreValue(&dev_->params[index], v); }

    // A reader of one command: the reply bytes are the stand-in's answer to
    // it (others answer from Replies()), run(dev) the command function; the
    // records' values when it returned 0, none else. The records are set to
    // a value no reply gives first, so a reading is the reply's.
    template <class Run>
    auto Command(const std::string& letters, std::vector<int> records, Run run) const {
        // The reader keeps a pointer to this StandIn and copies of the rest, so it must not be
        // used after the StandIn is gone. Each call replaces the reply under these letters, and
        // the last one stays in the map afterwards.
        return [this, letters, records, run](std::string_view reply) -> std::optional<Values> {
            Replies()[letters] = std::string(reply);
            for (int i : records) DRV_StoreValue(&dev_->params[i], -777);
            // A failed command yields no values. For a damaged copy that is an accepted outcome;
            // for a sound reply that should read it is an error.
            if (run(dev_) != 0) return std::nullopt;
            Values v;
            // The values come in the order of the record list, not in the order of the reply, so a
            // row's expected numbers must follow that list.
            for (int i : records) v.push_back(DRV_LoadValue(&dev_->params[i]));
            return v;
        };
    }

private:
    DeviceContext* dev_;
};

// The line a reader thread cuts at its LF (kept), or none.
std::optional<std::string> StreamLine(std::string_view bytes) {
    // The LF stays in the line, and bytes behind it are ignored. Without an LF there is no line
    // yet, as in a stream that is still arriving.
    const size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) return std::nullopt;
    return std::string(bytes.substr(0, lf + 1));
}

// ---- Stream lines ------------------------------------------------------------------------------

std::optional<Values> Absorbance(int channels, std::string_view bytes) {
    const auto line = StreamLine(bytes);
    if (!line) return std::nullopt;
    CcdAbsorbance abs{};
    if (CCDD_DecodeAbsorbanceLine(line->data(), uint32_t(line->size()), channels, &abs) != 0) return std::nullopt;
    Values v;
    // The result is the raw numbers, one for each channel, and then the flag word. Nothing is
    // scaled here: the field 1234 stays 1234.
    for (int k = 0; k < channels; ++k) v.push_back(double(abs.value[k]));
    v.push_back(abs.flags);
    return v;
}

TEST(CcdReplyForms, AbsorbanceLines) {
    using sim::ChannelValue;
    using sim::Pad;
    // Each pair is a number and its flag digit. With two bits for each channel the flags 1 and 2
    // become 1 | 2 << 2 = 9, the last value in the rows below.
    const std::vector<ChannelValue> two = {{1234, 1}, {-567, 2}};
    // The summed form: its sum tells every damage.
    vtest::ExpectReplyForms(
        "absorbance lines, summed",
        std::vector<Form>{
            {sim::AbsorbanceLine(true, sim::ChannelFields(two, 10, Pad::Left)), Values{1234, -567, 1 | 2 << 2},
             "two channels left-aligned"},
            {sim::AbsorbanceLine(true, sim::ChannelFields(two, 10, Pad::ZeroSigned)), Values{1234, -567, 1 | 2 << 2},
             "two channels, signed and zero-padded"},
            {sim::AbsorbanceLine(true, sim::ChannelFields(two, 10, Pad::Right)), Values{1234, -567, 1 | 2 << 2},
             "two channels right-aligned"},
            {sim::AbsorbanceLine(true, sim::ChannelFields(two, 10, Pad::Left), 4, true), std::nullopt,
             "a wrong sum, the Part's edge case"},
        },
        [](std::string_view r) { return Absorbance(2, r); });
    // The plain form carries no check: a number's width and padding are its own.
    const std::string one = sim::AbsorbanceLine(false, sim::ChannelFields({{1234, 3}}, 10, Pad::Left));
    // With blanks in front, "     -50" may lose its minus or a digit to a blank, or gain a digit
    // in front. A changed sign is not excused: a second sign would leave no number.
    const std::string right = sim::AbsorbanceLine(false, sim::ChannelFields({{-50, 0}}, 10, Pad::Right));
    const std::string zero = sim::AbsorbanceLine(false, sim::ChannelFields({{-50, 0}}, 10, Pad::ZeroSigned));
    vtest::ExpectReplyForms(
        "absorbance lines, plain",
        std::vector<Form>{
            {one, Values{1234, 3}, "one channel left-aligned", Lead("1234    ", {kBlank, kSign, kDigit}, kLeft)},
            {right, Values{-50, 0}, "one channel right-aligned", Lead("     -50", {kBlank, kDigit})},
            {zero, Values{-50, 0}, "one channel signed and zero-padded", Lead("-0000050", {kBlank, kDigit})},
        },
        [](std::string_view r) { return Absorbance(1, r); });
    // Each field gets its own list. The second starts with a minus, so the kind Sign is given for
    // the first field only, where a leading digit could turn into a sign.
    vtest::ExpectReplyForms(
        "absorbance lines, plain, two channels",
        std::vector<Form>{
            {sim::AbsorbanceLine(false, sim::ChannelFields(two, 10, Pad::Left)), Values{1234, -567, 1 | 2 << 2},
             "the summed form's fields sent plain, the Part's edge case",
             Lead("1234    ", {kBlank, kSign, kDigit}, kLeft) + Lead("-567    ", {kBlank, kDigit}, kLeft)},
        },
        [](std::string_view r) { return Absorbance(2, r); });
}

std::optional<Values> Spectrum(std::string_view bytes) {
    const auto line = StreamLine(bytes);
    if (!line) return std::nullopt;
    // A new, zeroed result for each copy, so no point of an earlier reply can be taken for one of
    // this reply.
    auto s = std::make_unique<CcdSpectrum>();
    bool bad = false;
    if (CCDD_DecodeSpectrumLine(line->data(), uint32_t(line->size()), s.get(), &bad) != 0) return std::nullopt;
    // Five header numbers come first, then x, y and flag of each point. The loop runs to the
    // number stored, not to the header's count, so it reads no more points than the decoder filled
    // in.
    Values v = {double(s->first), double(s->step), double(s->count), double(s->seq), double(s->state)};
    for (uint32_t j = 0; j < s->stored; ++j) v.insert(v.end(), {s->x[j], s->y[j], double(s->flag[j])});
    return v;
}

TEST(CcdReplyForms, SpectrumLines) {
    // The encoders write a value back through these pointers. The test does not use them: the rows
    // state the expected values as plain numbers.
    double a = 0, b = 0, c = 0;
    const std::string sz = sim::EncodeSzPoint(12.5, &a) + sim::EncodeSzPoint(-3.25, &b) + sim::EncodeSzPoint(0, &c);
    // The long lines carry their own step and characters a point. With first 0x0C8 = 200 and step
    // 2 the two points lie at 200 and 202, whereas the short lines above, with step 1, run 200,
    // 201, 202.
    const std::string sa3 = sim::EncodeSa3Point(40.5, 1, &a) + sim::EncodeSa3Point(-2.5, 0, &b);
    const std::string sa4 = sim::EncodeHex13Point(1234, 2, 4, &a) + sim::EncodeHex13Point(-77, 0, 4, &b);
    // The sum covers the points; the header's fields and the tail stand at
    // their places, the line's end where its header says.
    vtest::ExpectReplyForms(
        "spectrum lines",
        std::vector<Form>{
            {sim::SpectrumShortLine(0x0C8, 3, 3, 0x12, sz, -1, ""),
             Values{200, 1, 3, 0x12, -1, 200, 12.5, 0, 201, -3.25, 0, 202, 0, 0}, "\"SZs\" with the short tail",
             {{Change::Replace, "0C8", kHex}, {Change::Replace, "0012", kHex}}},
            {sim::SpectrumShortLine(0x0C8, 3, 3, 0x12, sz, 0x21, "123456"),
             Values{200, 1, 3, 0x12, 0x21, 200, 12.5, 0, 201, -3.25, 0, 202, 0, 0}, "\"SZs\" with the long tail",
             {{Change::Replace, "0C8", kHex}, {Change::Replace, "0012", kHex}, {Change::Replace, "21123", kHex}}},
            {sim::SpectrumLongLine(0x0C8, 2, 2, 3, sa3, 0x08, "12345678"),
             Values{200, 2, 2, 0, 8, 200, 40.5, 1, 202, -2.5, 0}, "\"SAs\" of three characters a point",
             {{Change::Replace, "0C8S2", kHex}, {Change::Replace, "0812", kHex}}},
            {sim::SpectrumLongLine(0x000, 1, 2, 4, sa4, 0x00, "123456"),
             Values{0, 1, 2, 0, 0, 0, 1234, 2, 1, -77, 0}, "\"SAs\" with w = 4, the Part's edge case",
             {{Change::Replace, "000S1", kHex}, {Change::Replace, "00123", kHex}}},
        },
        Spectrum);
}

// The flag tells the two ways a status arrives: from the stream with its LF still attached, or as
// a reply whose LF the query has already removed. Both end in the same decoder.
std::optional<Values> Status(std::string_view bytes, bool line) {
    std::string text(bytes);
    if (line) {
        const auto l = StreamLine(bytes);
        if (!l) return std::nullopt;
        text = *l;
    } else {
        const auto l = vtest::LineOf(bytes, '\n');
        if (!l) return std::nullopt;
        text = *l;
    }
    uint8_t record[CCDD_STATUS_RECORD] = {};
    const int r = CCDD_DecodeStatusLine(text.data(), uint32_t(text.size()), record);
    // ERR is a proper answer, so it gets a value of its own. -1 cannot be confused with a record,
    // whose bytes run from 0 to 255, nor with a failure, which gives no values.
    if (r == 1) return Values{-1};
    if (r != 0) return std::nullopt;
    // Returns the whole record byte by byte, so a damage that changes any byte and is still
    // accepted becomes visible.
    return Values(record, record + CCDD_STATUS_RECORD);
}

TEST(CcdReplyForms, StatusLines) {
    // The rows have no exceptions, so each cut, lost or replaced byte has to be refused or leave
    // the record as it was. The float at 24 puts data behind the header as well.
    sim::StatusRecord rec;
    rec.SetHeader(4, 20, 1, 0, 2, 1, 0x01020304, 0x8000000000000001ull, 0x0003);
    rec.PutFloat(24, 24.0f);
    const Values bytes(rec.bytes.begin(), rec.bytes.end());
    vtest::ExpectReplyForms("status lines",
                            std::vector<Form>{
                                {sim::StatusLine("STs", rec, true), bytes, "a stream status line"},
                                {sim::StatusLine("SYs", rec, true), bytes, "the other stream letters"},
                                {sim::StatusErrLine("STs", true), Values{-1}, "\"ERR\", the Part's edge case"},
                            },
                            [](std::string_view r) { return Status(r, true); });
    vtest::ExpectReplyForms("status reply",
                            std::vector<Form>{{sim::StatusLine("SYr", rec, false) + "\n", bytes, "\"SYr\""}},
                            [](std::string_view r) { return Status(r, false); });
}

// ---- MOLA commands ---------------------------------------------------------------------------------

// A MOLA18 with firmware past every gate, DAD400-2 (two channels, 200..400 nm).
void Ready(const StandIn& s, uint32_t model = 1) {
    // An ASSERT in a helper leaves the helper but not the test that called it. That is why the
    // tests look at HasFatalFailure() right after this call; without that they would go on with a
    // null device.
    ASSERT_NE(s.dev(), nullptr);
    MolaPrivate* mp = MOLA_Private(s.dev());
    ASSERT_NE(mp, nullptr);
    mp->firmware = 0x160;
    DRV_PutWord(&s.rec(MOLA_P_MODEL), model);
    DRV_PutWord(&s.rec(MOLA_P_BASE_MODEL), MOLA_BASE_MOLA18);
}

TEST(CcdReplyForms, MolaNumbers) {
    StandIn s(MOLA_Create);
    Ready(s);
    if (HasFatalFailure()) return;
    // Makes a reader for one number command: the record is looked up from the letters, and the 'r'
    // is added for the reply key. The inner function keeps just the pointer to the letters, which
    // is sound for string literals.
    auto read = [&](const char* letters) {
        return s.Command(std::string(letters) + "r", {MOLA_NumberIndex(letters)},
                         [letters](DeviceContext* d) { return MOLA_CmdNumberRead(d, letters, 1, nullptr, nullptr); });
    };
    // The write counterpart: the reply is the echo under the letters with 'w', and the record must
    // end up with the value read from that echo.
    auto write = [&](const char* letters, double v) {
        return s.Command(std::string(letters) + "w", {MOLA_NumberIndex(letters)},
                         [letters, v](DeviceContext* d) { return MOLA_CmdNumberWrite(d, letters, v); });
    };
    // A decimal at 3 up to the reply's end.
    struct Row {
        const char* letters;
        std::string reply;
        double value;
        std::vector<CannotTell> cannot;
    };
    // The digits are scaled by command: OT 00150 is 1.5, OM -00500 is -0.5, OO +00125 is 12.5, and
    // SF gives a list code, here 2 for 05. A zero turned blank leaves the value as it was, so
    // Blank is listed just where a minus could vanish: " 00500" would read 0.5. One-digit replies
    // need no exceptions.
    const Row rows[] = {
        {"BW", "BWr08\n", 8, Width("08") + Lead("08", {kSign})},
        {"TC", "TCr2\n", 2, {}},
        {"SF", "SFr05\n", 2, Width("05") + Lead("05", {kSign})},
        {"OD", "ODr3\n", 3, {}},
        {"OT", "OTr00150\n", 1.5, Width("00150") + Lead("00150", {kSign})},
        {"OM", "OMr-00500\n", -0.5, Width("-00500") + Lead("-00500", {kBlank, kDigit})},
        {"OO", "OOr+00125\n", 12.5, Width("+00125") + Lead("+00125", {kDigit})},
        {"AL", "ALr1\n", 1, {}},
        {"NR", "NRr2\n", 2, {}},
        {"LM", "LMr3\n", 3, {}},
        {"RK", "RKr1\n", 1, {}},
    };
    for (const Row& r : rows)
        vtest::ExpectReplyForms(r.letters, std::vector<Form>{{r.reply, Values{r.value}, r.reply.substr(0, 3), r.cannot}},
                                read(r.letters));
    // The record holds the code and the wire the frequency: writing 3 is echoed as 10 and has to
    // read back as 3.
    vtest::ExpectReplyForms("SF write",
                            std::vector<Form>{{"SFw10\n", Values{3}, "10 Hz echoed, code 3",
                                               Width("10") + Lead("10", {kBlank, kSign})}},
                            write("SF", 3));
    vtest::ExpectReplyForms("OM write",
                            std::vector<Form>{{"OMw-00500\n", Values{-0.5}, "the Part's edge case",
                                               Width("-00500") + Lead("-00500", {kBlank, kDigit})}},
                            write("OM", -0.5));
    // Two hex digits; one digit.
    vtest::ExpectReplyForms("BM", std::vector<Form>{{"BMr0E\n", Values{14}, "the sound mask", {{Change::Replace, "0E", kHex}}}},
                            read("BM"));
    // The echo is hexadecimal: 1C is 28. A lost digit is not excused, so the two digits are a
    // fixed width.
    vtest::ExpectReplyForms("BM write",
                            std::vector<Form>{{"BMw1C\n", Values{0x1C}, "echoed", {{Change::Replace, "1C", kHex}}}},
                            write("BM", 0x1C));
    vtest::ExpectReplyForms("RS", std::vector<Form>{{"RSr1\n", Values{1}, "one digit"}}, read("RS"));
    vtest::ExpectReplyForms("LU", std::vector<Form>{{"LUr0\n", Values{0}, "one digit"}}, read("LU"));
    // A refusal must never leave a value, nor may a damaged copy of it.
    vtest::ExpectReplyForms("refused", std::vector<Form>{{"BWrERR\n", std::nullopt, "the detector's refusal"}},
                            read("BW"));
}

TEST(CcdReplyForms, MolaChannelsAndRanges) {
    StandIn s(MOLA_Create);
    Ready(s);
    if (HasFatalFailure()) return;
    constexpr int kWl = 2, kInt = MOLA_P_INTENSITY, kAvailable = 80;
    // Wavelengths stand three digits wide behind their letters. A lost digit is not listed and so
    // must make the command fail, as must a second letter other than B.
    vtest::ExpectReplyForms("WLr",
                            std::vector<Form>{{"WLrA254B280\n", Values{254, 280}, "two wavelengths",
                                               Lead("254B280", {kBlank, kSign})},
                                              {"WLrA254C280\n", std::nullopt, "a wrong letter, the Part's edge case"}},
                            s.Command("WLr", {kWl, kWl + 1},
                                      [](DeviceContext* d) { return MOLA_CmdWLr(d, 1, 0, nullptr, nullptr); }));
    // The sum covers these fields, so the row has no exceptions. 9950 and -125 are hundredths,
    // 99.5 and -1.25.
    const std::string fields = sim::ChannelFields({{9950, 0}, {-125, 3}}, 8, sim::Pad::Left);
    vtest::ExpectReplyForms("IXr",
                            std::vector<Form>{{sim::SummedReply("IXr", fields) + "\n", Values{99.5, -1.25},
                                               "two intensities with their sum"}},
                            s.Command("IXr", {kInt, kInt + 1},
                                      [](DeviceContext* d) { return MOLA_CmdIXr(d, 1, 0, nullptr, nullptr); }));
    // Just the second bound may lose a digit unnoticed, because it runs to the end of the reply;
    // in the first the U would move from its place. The record holds both bounds packed in one
    // word.
    vtest::ExpectReplyForms(
        "WRr",
        std::vector<Form>{{"WRrL210U390\n", Values{double(DPK_RANGE_MAKE(210, 390))}, "the available range",
                           Width("390") + Lead("210U390", {kBlank, kSign})}},
        s.Command("WRr", {kAvailable}, [](DeviceContext* d) { return MOLA_CmdWRr(d, 1, 0, nullptr, nullptr); }));
    // The command sends the range and stores what the detector echoes, so damage to the echo
    // matters even though the driver knows what it sent.
    vtest::ExpectReplyForms(
        "WSw",
        std::vector<Form>{{"WSwX220Y380\n", Values{double(DPK_RANGE_MAKE(220, 380))}, "the scan range echoed",
                           Width("380") + Lead("220Y380", {kBlank, kSign})}},
        s.Command("WSw", {MOLA_P_SCAN_RANGE},
                  [](DeviceContext* d) { return MOLA_CmdWSw(d, DPK_RANGE_MAKE(220, 380)); }));
    constexpr int kLifeTime = 53, kLamps = 57;
    // The reply names the lamps first, while the records are listed with the life time first,
    // hence 1234.56 before 2. The hours are sent in hundredths.
    vtest::ExpectReplyForms(
        "LLr",
        std::vector<Form>{{"LLrL02H123456\n", Values{1234.56, 2}, "lamps and hours",
                           Width("123456") + Lead("02H123456", {kBlank, kSign})}},
        s.Command("LLr", {kLifeTime, kLamps}, [](DeviceContext* d) { return MOLA_CmdLLr(d, 1, nullptr, nullptr); }));
}

TEST(CcdReplyForms, MolaGroups) {
    StandIn s(MOLA_Create);
    Ready(s);
    if (HasFatalFailure()) return;
    // The brightness 4 on the wire is list index 3; the channel and the style are taken as they
    // are.
    vtest::ExpectReplyForms("DSr", std::vector<Form>{{"DSrB4W1R0\n", Values{3, 1, 0}, "brightness, channel, style"}},
                            s.Command("DSr", {19, 20, 21},
                                      [](DeviceContext* d) { return MOLA_CmdDSr(d, nullptr, nullptr, nullptr); }));
    // In each pair of hex digits the second belongs to the first record: 21 gives 1 and 2, and 3A
    // gives 10 and 3.
    vtest::ExpectReplyForms("FGr", std::vector<Form>{{"FGrI21O3A\n", Values{1, 2, 10, 3}, "inputs and outputs",
                                                               {{Change::Replace, "21O3A", kHex}}}},
                            s.Command("FGr", {26, 27, 28, 29}, [](DeviceContext* d) { return MOLA_CmdFGr(d, nullptr); }));
    // Only the second threshold may lose a digit unnoticed, since the first is followed by the B.
    vtest::ExpectReplyForms("FTr",
                            std::vector<Form>{{"FTrA+1000B-2000\n", Values{1000, -2000}, "the two thresholds",
                                               Lead("+1000B-2000", {kBlank, kDigit}) + Width("-2000")}},
                            s.Command("FTr", {30, 31}, [](DeviceContext* d) { return MOLA_CmdFTr(d, nullptr, nullptr); }));
    // The mask 3 comes back as C0, the two highest bits of the byte, and must be stored as 3
    // again.
    vtest::ExpectReplyForms("FSw", std::vector<Form>{{"FSwC0\n", Values{3}, "both outputs on", {{Change::Replace, "C0", kHex}}}},
                            s.Command("FSw", {11}, [](DeviceContext* d) { return MOLA_CmdFSw(d, 3); }));
    // The mask A is a hex digit and so has its own exception, while slope and zone are decimal.
    // Their leading zeros may turn blank without changing the value, so just the sign is excused
    // for them.
    vtest::ExpectReplyForms("PLr",
                            std::vector<Form>{{"PLrS04Z008MA\n", Values{4, 8, 10}, "slope, zone, mask",
                                               Lead("04Z008", {kSign}) + std::vector<CannotTell>{{Change::Replace, "A\n", kHex}}}},
                            s.Command("PLr", {68, 69, 70},
                                      [](DeviceContext* d) { return MOLA_CmdPLr(d, nullptr, nullptr, nullptr); }));
    // "AO table": the ratios of "AGr", then the offsets of "AOr".
    Replies()["AOr"] = "AOrA+010B-020C+000D+999\n";
    // MOLA_CmdAGr asks for both AGr and AOr. The reader replaces the reply under test, and the
    // other has to be in the map already. Ratio and offset alternate in the table, channel by
    // channel, and the 77s would show a cell that was never filled.
    auto table = [&](const std::string& letters) {
        return [&s, letters](std::string_view reply) -> std::optional<Values> {
            Replies()[letters] = std::string(reply);
            int32_t t[8] = {77, 77, 77, 77, 77, 77, 77, 77};
            if (MOLA_CmdAGr(s.dev(), t) != 0) return std::nullopt;
            return Values(t, t + 8);
        };
    };
    vtest::ExpectReplyForms("AGr", std::vector<Form>{{"AGrA1B2C0D6\n", Values{1, 10, 2, -20, 0, 0, 6, 999}, "ratios"}},
                            table("AGr"));
    // The check before this one left its last copy under AGr, which may be a damaged one. A sound
    // reply must be put back, or the offsets would never be reached.
    Replies()["AGr"] = "AGrA1B2C0D6\n";
    vtest::ExpectReplyForms("AOr",
                            std::vector<Form>{{"AOrA+010B-020C+000D+999\n", Values{1, 10, 2, -20, 0, 0, 6, 999},
                                               "offsets", Lead("+010B-020C+000D+999", {kBlank, kDigit})}},
                            table("AOr"));
}

TEST(CcdReplyForms, MolaWordsAndScans) {
    StandIn s(MOLA_Create);
    Ready(s);
    if (HasFatalFailure()) return;
    constexpr int kDeviceTime = 84;
    // The reply must be exactly T or F: even a trailing blank makes it fail instead of being
    // skipped.
    vtest::ExpectReplyForms("LPr",
                            std::vector<Form>{{"LPrT\n", Values{1}, "on"},
                                              {"LPrF\n", Values{0}, "off"},
                                              {"LPrT \n", std::nullopt, "a trailing blank, the Part's edge case"}},
                            s.Command("LPr", {MOLA_P_LAMP},
                                      [](DeviceContext* d) { return MOLA_CmdLPr(d, 1, nullptr, nullptr); }));
    // 0036EE80 is hexadecimal for 3,600,000 seconds, which is 1000 hours.
    vtest::ExpectReplyForms("RTr", std::vector<Form>{{"RTr0036EE80\n", Values{1000}, "seconds in hours",
                                                               {{Change::Replace, "0036EE80", kHex}}}},
                            s.Command("RTr", {kDeviceTime},
                                      [](DeviceContext* d) { return MOLA_CmdRTr(d, nullptr, nullptr); }));
    // A scan reply's data with its sum; its header's fields outside the sum.
    auto scan = [](int kind, int lo, int hi) {
        // Builds a reader for one kind of scan with its allowed range: 0 is absorbance, 1
        // intensity and 2 pixels. The values are copied into the reader, so it can be handed on
        // after scan() returns.
        return [=](std::string_view bytes) -> std::optional<Values> {
            const auto line = vtest::LineOf(bytes, '\n');
            if (!line) return std::nullopt;
            // The arrays are static and keep old points from call to call. This is harmless as
            // long as only the first count points are read, as below.
            static double x[CCDD_SPECTRUM_POINTS], y[CCDD_SPECTRUM_POINTS];
            static uint8_t flags[CCDD_SPECTRUM_POINTS];
            int count = 0;
            if (MOLA_DecodeScanReply(line->c_str(), uint32_t(line->size()), kind, lo, hi, x, y, flags, &count) != 0)
                return std::nullopt;
            Values v;
            for (int i = 0; i < count; ++i) v.insert(v.end(), {x[i], y[i], double(flags[i])});
            return v;
        };
    };
    double a = 0, b = 0;
    // A reply longer than 34 characters: three or four points.
    const std::string abs6 = sim::EncodeHex21Point(12.34, 1, 6, &a) + sim::EncodeHex21Point(-0.5, 0, 6, &b) +
                             sim::EncodeHex21Point(0, 0, 6, &b);
    // With four digits a point it takes four points to pass the 34 characters; the absorbance scan
    // above has six digits and needs three.
    const std::string int4 = sim::EncodeIntensityPoint(99.5, 1, 4, &a) + sim::EncodeIntensityPoint(0.25, 0, 4, &b) +
                             sim::EncodeIntensityPoint(1, 0, 4, &b) + sim::EncodeIntensityPoint(2, 0, 4, &b);
    const std::string pix = sim::EncodePixelPoint(4095, 4, &a) + sim::EncodePixelPoint(16, 4, &b) +
                            sim::EncodePixelPoint(0, 4, &b) + sim::EncodePixelPoint(1, 4, &b);
    const std::string range = "the first and last points lie outside the sum: one turned another is another x";
    vtest::ExpectReplyForms(
        "scan replies",
        std::vector<Form>{
            {sim::ScanReply("SAr", 0x0C8, 0x0CA, 6, abs6, "08000001") + "\n",
             Values{200, 12.34, 1, 201, -0.5, 0, 202, 0, 0}, "absorbance, six digits a point"},
        },
        scan(0, 200, 400));
    vtest::ExpectReplyForms("scan intensity",
                            std::vector<Form>{{sim::ScanReply("SIr", 0x0C8, 0x0CB, 4, int4, "08000001") + "\n",
                                               Values{200, 99.5, 1, 201, 0.25, 0, 202, 1, 0, 203, 2, 0}, "intensity"}},
                            scan(1, 200, 400));
    // The limits are pixel numbers here, not nanometres, and the flag of each pixel is 0.
    vtest::ExpectReplyForms("scan pixels",
                            std::vector<Form>{{sim::ScanReply("SPr", 0x000, 0x003, 4, pix, "08000001") + "\n",
                                               Values{0, 4095, 0, 1, 16, 0, 2, 0, 0, 3, 1, 0}, "pixels"}},
                            scan(2, 0, 1023));
    vtest::ExpectReplyForms(
        "shutter table",
        std::vector<Form>{{sim::TsrReply({{35, 42}, {0, 0}}, {4, 4}) + "\n", Values{2, 2, 1, 35, 42, 0, 0},
                           "two rows of two columns"}},
        [](std::string_view bytes) -> std::optional<Values> {
            const auto line = vtest::LineOf(bytes, '\n');
            if (!line) return std::nullopt;
            MolaShutterTable t{};
            if (MOLA_DecodeShutterTable(line->c_str(), uint32_t(line->size()), &t) != 0) return std::nullopt;
            Values v = {double(t.rows), double(t.cols), double(t.leading)};
            // Rows, columns and the leading number come first, then the cells row by row. The
            // decoded sizes set the loop's end, so a wrong size that was accepted would change the
            // length of the result.
            for (uint32_t i = 0; i < t.rows * t.cols; ++i) v.push_back(t.values[i]);
            return v;
        });
    // The steps of 17 run from 00 to FF and give sixteen different bytes, so two that changed
    // places could not go unseen.
    std::array<uint8_t, 16> block{};
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 17);
    vtest::ExpectReplyForms("memory block",
                            std::vector<Form>{{sim::FmrReply(0x7C0, block) + "\n", Values(block.begin(), block.end()),
                                               "a block with its check byte"}},
                            [](std::string_view bytes) -> std::optional<Values> {
                                const auto line = vtest::LineOf(bytes, '\n');
                                if (!line) return std::nullopt;
                                uint8_t data[16];
                                // The decoder is told which address was asked for. No exceptions
                                // are listed, so a damaged address must be refused as well as
                                // damaged data.
                                if (MOLA_DecodeMemoryReply(line->c_str(), uint32_t(line->size()), 0x7C0, data) != 0)
                                    return std::nullopt;
                                return Values(data, data + 16);
                            });
}

// ---- QOZ and DUNOK-QOZ ---------------------------------------------------------------------------

TEST(CcdReplyForms, QozCommands) {
    StandIn s(QOZ_Create);
    ASSERT_NE(s.dev(), nullptr);
    ASSERT_NE(QOZ_Spars(s.dev()), nullptr);
    // The model decides how many channels the commands read and which limits apply, so it has to
    // be set before the readers run.
    DRV_PutWord(&s.rec(QOZ_P_MODEL), 1);  // DAD400-2: two channels, 190..410 nm
    DRV_PutWord(&s.rec(QOZ_P_DISPLAY), 1);
    // Unlike the MOLA reader, this one is given the record index by the row and does not look it
    // up from the letters.
    auto read = [&](const char* letters, int index) {
        return s.Command(std::string(letters) + "r", {index},
                         [letters](DeviceContext* d) { return QOZ_CmdNumberRead(d, letters, 1, nullptr, nullptr); });
    };
    struct Row {
        const char* letters;
        int index;
        std::string reply, digits;
        double value;
    };
    // OT is sent in hundredths, and XB is one above its list index, so the wire's 4 is stored as
    // 3.
    const Row rows[] = {
        {"BW", QOZ_P_BAND_WIDTH, "BWr08\n", "08", 8},     {"TC", QOZ_P_TIME_CONSTANT, "TCr2\n", "2", 2},
        {"OD", QOZ_P_D_FUNCTION, "ODr3\n", "3", 3},       {"OT", QOZ_P_D_THRESHOLD, "OTr00150\n", "00150", 1.5},
        {"AL", QOZ_P_LAMP_AT_POWER_ON, "ALr1\n", "1", 1}, {"XG", QOZ_P_ANALOG_RATIO, "XGr4\n", "4", 4},
        {"XB", QOZ_P_BRIGHTNESS, "XBr4\n", "4", 3},
    };
    for (const Row& r : rows) {
        std::vector<CannotTell> cannot;
        // A single digit needs no exceptions: when it is lost or turned into another kind, no
        // number is left. Longer ones may lose a digit or have their leading zero turned into a
        // sign, while a zero turned blank does no harm.
        if (r.digits.size() > 1) cannot = Width(r.digits) + Lead(r.digits, {kSign});
        vtest::ExpectReplyForms(r.letters, std::vector<Form>{{r.reply, Values{r.value}, r.reply.substr(0, 3), cannot}},
                                read(r.letters, r.index));
    }
    // The write takes the list index 3, sends 4 and must turn the echoed 4 back into 3.
    vtest::ExpectReplyForms("QOZ XBw",
                            std::vector<Form>{{"XBw4\n", Values{3}, "the echo of list index 3, the Part's edge case"}},
                            s.Command("XBw", {QOZ_P_BRIGHTNESS},
                                      [](DeviceContext* d) { return QOZ_CmdNumberWrite(d, "XB", 3); }));
    vtest::ExpectReplyForms("QOZ WLr",
                            std::vector<Form>{{"WLrA254B280\n", Values{254, 280}, "two wavelengths",
                                               Lead("254B280", {kBlank, kSign})},
                                              {"WLrA254C280\n", std::nullopt, "a wrong letter"}},
                            s.Command("WLr", {QOZ_P_WAVELENGTH, QOZ_P_WAVELENGTH + 1},
                                      [](DeviceContext* d) { return QOZ_CmdWLr(d, 1, 0, nullptr, nullptr); }));
    vtest::ExpectReplyForms(
        "QOZ WRr",
        std::vector<Form>{{"WRrL190U410\n", Values{double(DPK_RANGE_MAKE(190, 410))}, "the available range",
                           Width("410") + Lead("190U410", {kBlank, kSign})}},
        s.Command("WRr", {QOZ_P_AVAILABLE_RANGE},
                  [](DeviceContext* d) { return QOZ_CmdWRr(d, 1, 0, nullptr, nullptr); }));
    vtest::ExpectReplyForms(
        "QOZ WSw",
        std::vector<Form>{{"WSwX220Y380\n", Values{double(DPK_RANGE_MAKE(220, 380))}, "the scan range echoed",
                           Width("380") + Lead("220Y380", {kBlank, kSign})}},
        s.Command("WSw", {QOZ_P_SCAN_RANGE}, [](DeviceContext* d) { return QOZ_CmdWSw(d, DPK_RANGE_MAKE(220, 380)); }));
    // The lamps are the first record here, so the expected values follow the order of the reply,
    // unlike in the MOLA test.
    vtest::ExpectReplyForms(
        "QOZ LLr",
        std::vector<Form>{{"LLrL02H123456\n", Values{2, 1234.56}, "lamps and hours",
                           Width("123456") + Lead("02H123456", {kBlank, kSign})}},
        s.Command("LLr", {QOZ_P_LAMPS, QOZ_P_LIFE_TIME},
                  [](DeviceContext* d) { return QOZ_CmdLLr(d, 1, nullptr, nullptr); }));
    vtest::ExpectReplyForms("QOZ RTr",
                            std::vector<Form>{{"RTr0036EE80\n", Values{1000}, "seconds in hours",
                                               {{Change::Replace, "0036EE80", kHex}}}},
                            s.Command("RTr", {QOZ_P_DEVICE_TIME},
                                      [](DeviceContext* d) { return QOZ_CmdRTr(d, nullptr, nullptr); }));
    // Each offset is a sign and six digits in hundredths: -002500 is -25 and +999999 is 9999.99.
    // No width is excused, so a digit lost even from the last number has to be noticed.
    vtest::ExpectReplyForms(
        "QOZ XOr",
        std::vector<Form>{{"XOrA+000000B-002500C+000100D+999999\n", Values{0, -25, 1, 9999.99}, "four offsets",
                           Lead("+000000B-002500C+000100D+999999", {kBlank, kDigit})}},
        s.Command("XOr", {QOZ_P_ANALOG_OFFSET, QOZ_P_ANALOG_OFFSET + 1, QOZ_P_ANALOG_OFFSET + 2,
                          QOZ_P_ANALOG_OFFSET + 3},
                  [](DeviceContext* d) { return QOZ_CmdXOr(d); }));
    vtest::ExpectReplyForms("QOZ LPr", std::vector<Form>{{"LPrT\n", Values{1}, "on"}, {"LPrF\n", Values{0}, "off"}},
                            s.Command("LPr", {QOZ_P_LAMP},
                                      [](DeviceContext* d) { return QOZ_CmdLPr(d, 1, nullptr, nullptr); }));
}

TEST(CcdReplyForms, QozReadings) {
    // One reader for both replies: the width is that of a whole field, 10 for AXr and 8 for IXr.
    // The result is the n values followed by the marks, so the unused places of v never enter the
    // comparison.
    auto channels = [](const char* letters, int width, int n) {
        return [=](std::string_view bytes) -> std::optional<Values> {
            const auto line = vtest::LineOf(bytes, '\n');
            if (!line) return std::nullopt;
            double v[4] = {};
            uint32_t marks = 0;
            if (QOZ_DecodeChannels(line->c_str(), letters, width, n, v, &marks) != 0) return std::nullopt;
            Values out(v, v + n);
            out.push_back(marks);
            return out;
        };
    };
    // Right-aligned and in hundredths: -5 is -0.05. The marks are 1 | 2 << 2 = 9.
    const std::string abs = sim::ChannelFields({{1234, 1}, {-5, 2}}, 10, sim::Pad::Right);
    const std::string one = sim::ChannelFields({{-250, 3}}, 10, sim::Pad::ZeroSigned);
    vtest::ExpectReplyForms("QOZ AXr",
                            std::vector<Form>{{sim::SummedReply("AXr", abs) + "\n", Values{12.34, -0.05, 1 | 2 << 2},
                                               "two channels with their sum"}},
                            channels("AXr", 10, 2));
    vtest::ExpectReplyForms("QOZ AXr one channel",
                            std::vector<Form>{{sim::SummedReply("AXr", one) + "\n", Values{-2.5, 3},
                                               "one channel, the Part's edge case"}},
                            channels("AXr", 10, 1));
    // The first channel's mark is 0 and the second's 1, so the word is 1 << 2 = 4. This shows that
    // a mark lands at its own channel's place.
    const std::string in = sim::ChannelFields({{9950, 0}, {12, 1}}, 8, sim::Pad::Left);
    vtest::ExpectReplyForms("QOZ IXr",
                            std::vector<Form>{{sim::SummedReply("IXr", in) + "\n", Values{99.5, 0.12, 1 << 2},
                                               "two intensities with their sum"}},
                            channels("IXr", 8, 2));
    // The argument chooses between the summed SXr reply and the compatible STr one.
    auto status = [](bool compatible) {
        return [=](std::string_view bytes) -> std::optional<Values> {
            const auto line = vtest::LineOf(bytes, '\n');
            if (!line) return std::nullopt;
            uint32_t state = 0, word = 0;
            if (QOZ_DecodeStatus(line->c_str(), compatible, &state, &word) != 0) return std::nullopt;
            return Values{double(state), double(word)};
        };
    };
    vtest::ExpectReplyForms("QOZ SXr",
                            std::vector<Form>{{sim::SxrReply(0x21, 0x80000001) + "\n", Values{0x21, 0x80000001},
                                               "state and error word with their sum"}},
                            status(false));
    // The same state and error word as above, but without a sum: one hex digit in place of another
    // cannot be noticed here, whereas the SXr row has to catch it.
    vtest::ExpectReplyForms("QOZ STr",
                            std::vector<Form>{{sim::StrReply(0x21, 0x80000001) + "\n", Values{0x21, 0x80000001},
                                               "the compatible form, no sum",
                                               {{Change::Replace, "", kHex}}}},
                            status(true));
}

TEST(CcdReplyForms, DunokQoz) {
    StandIn s(DUNOKQOZ_Create);
    ASSERT_NE(s.dev(), nullptr);
    // The test set-up echoes the range as it was sent, no limits.
    vtest::ExpectReplyForms(
        "DUNOK-QOZ WSw",
        std::vector<Form>{{"WSwX100Y900\n", Values{double(DPK_RANGE_MAKE(100, 900))}, "the range echoed",
                           Width("900") + Lead("100Y900", {kBlank, kSign})}},
        s.Command("WSw", {DUNOKQOZ_P_SCAN_RANGE},
                  [](DeviceContext* d) { return DUNOKQOZ_CmdWSw(d, DPK_RANGE_MAKE(100, 900)); }));
    double a = 0, b = 0;
    // Four digits a point, and the values are not scaled: 120 stays 120. The four points cover a
    // positive number, a negative one, zero and the smallest step.
    const std::string abs4 = sim::EncodeHex13Point(120, 1, 4, &a) + sim::EncodeHex13Point(-7, 0, 4, &b) +
                             sim::EncodeHex13Point(0, 0, 4, &b) + sim::EncodeHex13Point(1, 0, 4, &b);
    vtest::ExpectReplyForms(
        "DUNOK-QOZ spectrum",
        std::vector<Form>{{sim::ScanReply("SAr", 0x0C8, 0x0CB, 4, abs4, "08000001") + "\n",
                           Values{200, 120, 1, 201, -7, 0, 202, 0, 0, 203, 1, 0}, "absorbance, four digits a point"}},
        [](std::string_view bytes) -> std::optional<Values> {
            const auto line = vtest::LineOf(bytes, '\n');
            if (!line) return std::nullopt;
            // Static arrays are reused for each copy of the reply; only the first count points
            // belong to the current one.
            static double x[QOZ_SCAN_POINTS], y[QOZ_SCAN_POINTS];
            static uint8_t flags[QOZ_SCAN_POINTS];
            int count = 0;
            if (DUNOKQOZ_DecodeSpectrum(line->c_str(), 0, x, y, flags, &count) != 0) return std::nullopt;
            Values v;
            for (int i = 0; i < count; ++i) v.insert(v.end(), {x[i], y[i], double(flags[i])});
            return v;
        });
}

// ---- VRELM DAD and VRELM-CCD ---------------------------------------------------------------------

TEST(CcdReplyForms, VrelmDadCommands) {
    StandIn s(VRELMDAD_Create06);
    ASSERT_NE(s.dev(), nullptr);
    // Switches the model on the same device. The form of the ABr reply depends on it, so each
    // switch further down must stand in front of the checks it is meant for.
    auto model = [&](uint32_t m) { DRV_PutWord(&s.rec(VRELMDAD_P_MODEL), m); };
    DRV_PutWord(&s.rec(VRELMDAD_P_DISPLAY), 1);
    model(3);  // D: two channels, 190..410 nm
    vtest::ExpectReplyForms("VRELM DAD HFr",
                            std::vector<Form>{{"HFr07\n", Values{7}, "the half width",
                                               Width("07") + Lead("07", {kSign})}},
                            s.Command("HFr", {VRELMDAD_P_HALF_WIDTH},
                                      [](DeviceContext* d) { return VRELMDAD_CmdHFr(d, 1, nullptr, nullptr); }));
    vtest::ExpectReplyForms("VRELM DAD OTw",
                            std::vector<Form>{{"OTw00150\n", Values{1.5}, "the threshold echoed",
                                               Width("00150") + Lead("00150", {kSign})}},
                            s.Command("OTw", {VRELMDAD_P_D_THRESHOLD},
                                      [](DeviceContext* d) { return VRELMDAD_CmdOTw(d, 1.5); }));
    // The wire counts brightness from 1 and the list from 0.
    vtest::ExpectReplyForms("VRELM DAD XBr", std::vector<Form>{{"XBr4\n", Values{3}, "brightness 4 is list index 3"}},
                            s.Command("XBr", {VRELMDAD_P_BRIGHTNESS}, [](DeviceContext* d) { return VRELMDAD_CmdXBr(d); }));
    vtest::ExpectReplyForms("VRELM DAD WLr",
                            std::vector<Form>{{"WLrA254B280\n", Values{254, 280}, "two wavelengths",
                                               Lead("254B280", {kBlank, kSign})},
                                              {"WLrA254C280\n", std::nullopt, "a wrong letter, the Part's edge case"}},
                            s.Command("WLr", {VRELMDAD_P_WAVELENGTH, VRELMDAD_P_WAVELENGTH + 1},
                                      [](DeviceContext* d) { return VRELMDAD_CmdWLr(d, 1, 0, nullptr, nullptr); }));
    vtest::ExpectReplyForms(
        "VRELM DAD WRr",
        std::vector<Form>{{"WRrL190U410\n", Values{double(DPK_RANGE_MAKE(190, 410))}, "the available range",
                           Width("410") + Lead("190U410", {kBlank, kSign})}},
        s.Command("WRr", {VRELMDAD_P_AVAILABLE_RANGE},
                  [](DeviceContext* d) { return VRELMDAD_CmdRangeRead(d, 0, 1, nullptr, nullptr); }));
    vtest::ExpectReplyForms(
        "VRELM DAD WSw",
        std::vector<Form>{{"WSwX220Y380\n", Values{double(DPK_RANGE_MAKE(220, 380))}, "the scan range echoed",
                           Width("380") + Lead("220Y380", {kBlank, kSign})}},
        s.Command("WSw", {VRELMDAD_P_SCAN_RANGE},
                  [](DeviceContext* d) { return VRELMDAD_CmdWSw(d, DPK_RANGE_MAKE(220, 380)); }));
    vtest::ExpectReplyForms(
        "VRELM DAD LLr",
        std::vector<Form>{{"LLrL02H123456\n", Values{1234.56, 2}, "hours and lamps",
                           Width("123456") + Lead("02H123456", {kBlank, kSign})}},
        s.Command("LLr", {VRELMDAD_P_LIFE_TIME, VRELMDAD_P_LAMPS},
                  [](DeviceContext* d) { return VRELMDAD_CmdLLr(d, 1, nullptr, nullptr); }));
    // -002550 is -25.5. As in the QOZ reply, a lost digit has to be noticed, even in the last
    // offset.
    vtest::ExpectReplyForms(
        "VRELM DAD XOr",
        std::vector<Form>{{"XOrA+000000B-002550C+000100D+999999\n", Values{0, -25.5, 1, 9999.99}, "four offsets",
                           Lead("+000000B-002550C+000100D+999999", {kBlank, kDigit})}},
        s.Command("XOr", {VRELMDAD_P_AO_OFFSET, VRELMDAD_P_AO_OFFSET + 1, VRELMDAD_P_AO_OFFSET + 2,
                          VRELMDAD_P_AO_OFFSET + 3},
                  [](DeviceContext* d) { return VRELMDAD_CmdXOr(d, 1, 0, nullptr, nullptr); }));
    // The readings carry no sum: a number's width and padding are its own.
    const std::string in = sim::ChannelFields({{9950, 1}, {-12, 2}}, 8, sim::Pad::Left);
    // The third value is the word of marks, 1 | 2 << 2 = 9, which the driver keeps in a record of
    // its own. The second number already starts with a minus, so a sign is excused only in the
    // first.
    vtest::ExpectReplyForms(
        "VRELM DAD ITr",
        std::vector<Form>{{"ITr" + in + "\n", Values{99.5, -0.12, 1 | 2 << 2}, "two intensities",
                           Lead("9950  1", {kBlank, kSign, kDigit}, kLeft) + Lead("-12   2", {kBlank, kDigit}, kLeft)}},
        s.Command("ITr", {VRELMDAD_P_INTENSITY, VRELMDAD_P_INTENSITY + 1, VRELMDAD_P_EINT},
                  [](DeviceContext* d) { return VRELMDAD_CmdITr(d, 1, 0, nullptr, nullptr); }));
    // This reader lists the second channel as well and is used again with the one-channel model,
    // where that record must be left alone.
    auto absorbance = s.Command("ABr", {VRELMDAD_P_ABSORBANCE, VRELMDAD_P_ABSORBANCE + 1, VRELMDAD_P_EABS},
                                [](DeviceContext* d) { return VRELMDAD_GetSignal(d, 1, 0, nullptr, nullptr, nullptr); });
    const std::string two = sim::ChannelFields({{1234, 1}, {-50, 0}}, 10, sim::Pad::Right);
    vtest::ExpectReplyForms("VRELM DAD ABr",
                            std::vector<Form>{{"ABr" + two + "\n", Values{12.34, -0.5, 1}, "two channels right-aligned",
                                               Lead("    1234", {kBlank, kSign, kDigit}) + Lead("     -50", {kBlank, kDigit})}},
                            absorbance);
    model(1);  // B: one channel, no letter
    // With one channel the field has no letter: eight characters of number and then the flag. The
    // second record keeps the -777 it was set to, which proves that the command did not write it.
    // If the last digit, 5, turns blank, the number reads as 12.34 instead of 123.45, hence the
    // exception for the piece "51".
    vtest::ExpectReplyForms(
        "VRELM DAD ABr one channel",
        std::vector<Form>{{"ABr" + sim::ChannelFields({{12345, 1}}, 9, sim::Pad::ZeroSigned, false) + "\n",
                           Values{123.45, -777, 1}, "the value at 3, the flag at 11, the Part's edge case",
                           Lead("+0012345", {kDigit}) + Lead("51", {kBlank}, kLeft)}},
        absorbance);
    model(6);  // G: two channels and W
    // Channel W follows the two others as a letter, eight characters and its own mark. -250 is
    // -2.5, and the mark 3 goes to a separate record and not into the word of the other two.
    const std::string w = "W" + sim::PaddedNumber(-250, 8, sim::Pad::Left) + "3";
    vtest::ExpectReplyForms(
        "VRELM DAD ABr with W",
        std::vector<Form>{{"ABr" + two + w + "\n", Values{12.34, -0.5, 1, -2.5, 3}, "channel W behind, the Part's edge case",
                           Lead("    1234", {kBlank, kSign, kDigit}) + Lead("     -50", {kBlank, kDigit}) +
                               Lead("-250    ", {kBlank, kDigit}, kLeft)}},
        s.Command("ABr", {VRELMDAD_P_ABSORBANCE, VRELMDAD_P_ABSORBANCE + 1, VRELMDAD_P_EABS, VRELMDAD_P_ABSORBANCE_W,
                          VRELMDAD_P_EABSW},
                  [](DeviceContext* d) { return VRELMDAD_GetSignal(d, 1, 0, nullptr, nullptr, nullptr); }));
}

TEST(CcdReplyForms, VrelmDadReplies) {
    // State 02, then the error bytes lowest first: 01 00 00 80 is 0x80000001. The form has no sum,
    // so hex digits turned into others go unnoticed.
    vtest::ExpectReplyForms("VRELM DAD STr",
                            std::vector<Form>{{"STr0201000080\n", Values{2, 0x80000001}, "state and error bytes",
                                               {{Change::Replace, "0201000080", kHex}}}},
                            [](std::string_view bytes) -> std::optional<Values> {
                                const auto line = vtest::LineOf(bytes, '\n');
                                if (!line) return std::nullopt;
                                uint32_t state = 0, word = 0;
                                if (VRELMDAD_ParseStatusReply(line->c_str(), &state, &word) != 0) return std::nullopt;
                                return Values{double(state), double(word)};
                            });
    double a = 0, b = 0;
    const std::string abs6 = sim::EncodeHex21Point(12.34, 1, 6, &a) + sim::EncodeHex21Point(-0.5, 0, 6, &b) +
                             sim::EncodeHex21Point(0, 0, 6, &b);
    // Both readers below fill this one scan through a reference. Points from an earlier copy stay
    // in it, so each reads just the number of points reported for its own call.
    auto scan = std::make_unique<VrelmDadScan>();
    vtest::ExpectReplyForms("VRELM DAD spectrum",
                            std::vector<Form>{{sim::ScanReply("SAr", 0x0C8, 0x0CA, 6, abs6, "08000001") + "\n",
                                               Values{200, 12.34, 1, 201, -0.5, 0, 202, 0, 0}, "absorbance"}},
                            [&](std::string_view bytes) -> std::optional<Values> {
                                const auto line = vtest::LineOf(bytes, '\n');
                                if (!line) return std::nullopt;
                                uint32_t n = 0;
                                if (VRELMDAD_DecodeSpectrumReply(line->data(), line->size(), VRELMDAD_KIND_ABSORBANCE,
                                                                 410, scan.get(), &n) != 0)
                                    return std::nullopt;
                                Values v;
                                for (uint32_t i = 0; i < n; ++i)
                                    v.insert(v.end(), {scan->x[i], scan->value[i], double(scan->flag[i])});
                                return v;
                            });
    // A stream packet is taken when whole; one cut waits for its rest.
    const std::string sa4 = sim::EncodeHex13Point(1234, 2, 4, &a) + sim::EncodeHex13Point(-77, 0, 4, &b);
    vtest::ExpectReplyForms("VRELM DAD stream packet",
                            std::vector<Form>{{sim::SpectrumLongLine(0x0C8, 2, 2, 4, sa4, 0x08, "123456"),
                                               Values{200, 1234, 2, 202, -77, 0}, "a packet of two points",
                                               {{Change::Replace, "0C8S2", kHex}}}},
                            [&](std::string_view bytes) -> std::optional<Values> {
                                uint32_t points = 0;
                                size_t consumed = 0;
                                // Only the result 1 means a whole packet was taken. Any other
                                // result counts as no reading, so a packet still waiting for its
                                // rest passes as a failure and not as a short scan.
                                if (VRELMDAD_ScanStreamBytes(bytes.data(), bytes.size(), nullptr, scan.get(), &points,
                                                             &consumed) != 1)
                                    return std::nullopt;
                                Values v;
                                for (uint32_t i = 0; i < points; ++i)
                                    v.insert(v.end(), {scan->x[i], scan->value[i], double(scan->flag[i])});
                                return v;
                            });
}

TEST(CcdReplyForms, VrelmCcd) {
    StandIn s(VRELMCCD_Create);
    ASSERT_NE(s.dev(), nullptr);
    vtest::ExpectReplyForms(
        "VRELM-CCD LLr",
        std::vector<Form>{{"LLrL02H123456\n", Values{1234.56, 2}, "hours and lamps",
                           Width("123456") + Lead("02H123456", {kBlank, kSign})}},
        s.Command("LLr", {VRELMCCD_P_LIFE, VRELMCCD_P_LAMPS},
                  [](DeviceContext* d) { return VRELMCCD_CmdLLr(d, 1, nullptr, nullptr); }));
    // The last error byte is the highest: 01 there is 0x01000000, bit 24 from zero, and so error
    // 25 when counted from one. In the first row the same 01 stands in the lowest byte and is
    // error 1.
    vtest::ExpectReplyForms(
        "VRELM-CCD STr",
        std::vector<Form>{{"STr0101000000\n", Values{1, 1}, "state 1, error 1, the Part's edge case",
                           {{Change::Replace, "0101000000", kHex}}},
                          {"STr0000000001\n", Values{0, 0x01000000}, "error 25, the Part's edge case",
                           {{Change::Replace, "0000000001", kHex}}}},
        s.Command("STr", {VRELMCCD_P_STATUS, VRELMCCD_P_ERROR},
                  [](DeviceContext* d) { return VRELMCCD_CmdSTr(d, 1, nullptr, nullptr); }));
    // X000 to Y002 makes three points of four hex digits: 0FFF, 0010 and 0000 are 4095, 16 and 0.
    // The characters of the points add up to 643, sent in six digits as 000283.
    vtest::ExpectReplyForms("VRELM-CCD spectrum",
                            std::vector<Form>{{"SPrX000Y002Z4:0FFF00100000:" + sim::HexN(sim::ByteSum("0FFF00100000"), 6) +
                                                   "08000001\n",
                                               Values{0, 4095, 1, 16, 2, 0}, "three pixels"}},
                            [](std::string_view bytes) -> std::optional<Values> {
                                const auto line = vtest::LineOf(bytes, '\n');
                                if (!line) return std::nullopt;
                                double x[VRELMCCD_PIXELS], y[VRELMCCD_PIXELS];
                                uint8_t flags[VRELMCCD_PIXELS];
                                uint32_t n = 0;
                                if (VRELMCCD_DecodeSpectrum(line->c_str(), line->size(), x, y, flags, &n) != 0)
                                    return std::nullopt;
                                Values v;
                                for (uint32_t i = 0; i < n; ++i) v.insert(v.end(), {x[i], y[i]});
                                return v;
                            });
}

// ---- The CCD test fixtures' frames ----------------------------------------------------------------

namespace netmod = vsim::netmod;

// The casts to uint8_t matter where char is signed: a byte such as F1 would otherwise fill the
// high bits with ones. The index is not checked, so the caller must know that both bytes exist.
uint16_t LoadLe16(std::string_view b, size_t at) { return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); }

// Four-byte words little-endian.
std::string Words(std::initializer_list<float> floats, std::initializer_list<uint32_t> words = {}) {
    // The integers are written first although they are the second argument: in the scan frame the
    // counter stands in front of the floats.
    std::string out;
    for (uint32_t w : words) netmod::PutLe(out, w, 4);
    for (float f : floats) netmod::PutF32(netmod::Proto::A, out, f);
    return out;
}

TEST(CcdReplyForms, DunokCcdScanFrames) {
    // A frame-A reply of command 0x0400: counter, period, first and last x,
    // the samples; its CRC tells every damage of the words it covers, and
    // the count of samples is the frame's own length.
    const std::string data = Words({20.0f, 100.0f, 103.0f, 1.5f, -2.0f, 0.25f, 1000.0f}, {7});
    // The length is given so that exactly two bytes are added. They do not make a whole word,
    // which is what the second row needs.
    const std::string odd = data + std::string("\x01\x02", 2);
    auto read = [](std::string_view bytes) -> std::optional<Values> {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
        // The checked length must be the whole input; a frame that is still incomplete or has
        // bytes left over is no reading. The decoder runs only after this check has passed.
        if (DUNOKCCD_CheckFrame(b, bytes.size()) != long(bytes.size())) return std::nullopt;
        // Sized for the longest scan the driver allows, as the decoder is given no array size.
        std::vector<double> x(DUNOKCCD_MAX_SAMPLES), raw(DUNOKCCD_MAX_SAMPLES);
        DunokFrame f{};
        const uint32_t n = DUNOKCCD_DecodeScan(b, bytes.size(), &f, x.data(), raw.data(), nullptr);
        Values v = {double(f.counter), f.period, double(n)};
        for (uint32_t i = 0; i < n; ++i) v.insert(v.end(), {x[i], raw[i]});
        return v;
    };
    // Counter, period and number of samples, then pairs of x and sample. The x values are spread
    // evenly from the first to the last: 100 to 103 over four samples is a step of 1.
    const Values scan = {7, 20, 4, 100, 1.5, 101, -2, 102, 0.25, 103, 1000};
    // The last row holds three words, counter, period and first x. Its frame is well formed, so
    // the refusal has to come from the missing data and not from the CRC.
    vtest::ExpectReplyForms(
        "DUNOK-CCD scan frames",
        std::vector<Form>{
            {netmod::EncodeA(netmod::kMagicReplyA, 3, 0x0400, data), scan, "a scan of four samples"},
            {netmod::EncodeA(netmod::kMagicReplyA, 3, 0x0400, odd), scan,
             "two bytes behind the last word: outside the CRC, and read by nothing"},
            {netmod::EncodeA(netmod::kMagicReplyA, 3, 0x0400, Words({20.0f, 100.0f}, {7})), std::nullopt,
             "fewer than the four scan words"},
        },
        read);
}

TEST(CcdReplyForms, OrvkScanFrames) {
    // The tester's frame: its magic, dataLen, command, data and the frame-A
    // CRC over the words in front of the CRC.
    auto frame = [](uint16_t cmd, const std::string& data) {
        // Places the length at 4, the command at 6 and the data at 8, where the reader below looks
        // for them. The CRC is worked out over what stands there so far and appended last;
        // anything added after it would be outside.
        std::string f("\x10\x32\xCD\xF1", 4);
        netmod::PutLe(f, data.size(), 2);
        netmod::PutLe(f, cmd, 2);
        f += data;
        netmod::PutLe(f, netmod::CrcA(f, f.size()), 4);
        return f;
    };
    // Two words and 512 samples of four bytes make 2056 bytes of data. The short row keeps 2052,
    // one sample less, with a matching length and CRC, so the missing sample itself must cause the
    // refusal.
    std::string data;
    netmod::PutLe(data, 41, 4);
    netmod::PutLe(data, 5, 4);
    for (int i = 0; i < 512; ++i) netmod::PutF32(netmod::Proto::A, data, float(i * 10 - 2000));
    // Picks both ends of the scan, 0 and 511, and with 600 a place beyond it, which must give the
    // out-of-range value and not read past the samples.
    const uint32_t index[ORVK_CHANNELS] = {0, 1, 100, 200, 300, 400, 511, 600};
    auto state = std::make_unique<OrvkState>();
    auto read = [&](std::string_view bytes) -> std::optional<Values> {
        const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
        // The frame check stands first because the command is read at byte 6 without a bounds
        // check; a short copy never gets that far.
        if (ORVK_CheckFrame(b, bytes.size()) != long(bytes.size()) || LoadLe16(bytes, 6) != 0x4205) return std::nullopt;
        *state = OrvkState{};
        if (!ORVK_DecodeScan(state.get(), b + 8, LoadLe16(bytes, 4), index)) return std::nullopt;
        // The result holds the 512 samples, the chosen channels and the second word of the data,
        // the 5, so damage to any of these that was accepted would show.
        Values v(state->y, state->y + 512);
        v.insert(v.end(), state->channel, state->channel + ORVK_CHANNELS);
        v.push_back(state->lastWord2);
        return v;
    };
    Values scan;
    // The samples are sent as -2000, -1990 and so on and stored times 0.001, so the first is -2.
    // The channels are the same numbers picked by index.
    for (int i = 0; i < 512; ++i) scan.push_back((i * 10 - 2000) * 0.001);
    for (uint32_t i : index) scan.push_back(i < 512 ? (int(i) * 10 - 2000) * 0.001 : DUNOKCCD_OUT_OF_RANGE);
    scan.push_back(5);
    // 2068 bytes: every cut, drop and replacement, about 17000 copies.
    vtest::ExpectReplyForms("ORVAN-KESTREL scan frames",
                            std::vector<Form>{{frame(0x4205, data), scan, "a scan of 512 samples in microvolts"},
                                              {frame(0x4205, data.substr(0, 2052)), std::nullopt,
                                               "a sample short"}},
                            read);
}

}  // namespace ccd_reply_forms
