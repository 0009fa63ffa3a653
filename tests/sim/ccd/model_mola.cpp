// The MOLA family's detectors and boards, the QOZ detector and the DUNOK-QOZ
// test set-up: one "#" line (LF-ended, "???" to an unknown command), 8N1.
//
// Boards (the table below): the 64-bit boards (MOLA18, MOLA20, QOZ18,
// QOZ20, QOZ25, QOZ14, the lamp-test kits, TALBOARD, PERNBOARD) send status
// records with 64 error bits, stream absorbance, status and spectrum lines
// as the stream word ("#MSwS%dA%dI%dQ%d") asks, and keep an error log and an
// action log; the QOZ detector (names "QOZDAD..."/"QOZFIX...") is polled
// ("#AXr") or streams absorbance after "#AXs", reports a 32-bit error word
// ("#SXr", "#STr" when it is an older one in compatible mode) and an error
// history, and may have the display unit ("#XNr" answered "XNrQOZ": "#XG",
// "#XO", "#XB", "#XRr"); DUNOK-QOZ is the QOZ line under its own name.
//
// Identification: "#DTr" answers the name ("MOLA18DAD600", "QOZDAD400",
// "QOZ18LTDAD800", "TALBOARD", "DUNOKQOZ"), "#MDr" the variant ("1", "2",
// "4", "S"), so that name, "-" and variant read "MOLA18DAD600-S".
//
// Model (value "model", the index of the driver's list): DAD400-1, -2, -4,
// -S, DAD600-1 ... DAD800-S, FIX400-1, FIX400-2, FIX600-1, FIX600-2: the
// channels (1, 2, 4) and the range, 400/600/800 nm on the 64-bit boards and
// 410/630/850 nm on the QOZ detector; the lower limit 190 nm on the QOZ20,
// MOLA20 and QOZ boards, else 200 nm.
//
// State beyond ccd_family.cpp (values):
//   d2_state, w_state  lamp state codes in the status record (d2_state -1:
//                      1 while the lamp is lit, else 0)
//   inputs, outputs    digital inputs as sent (bit 0 DIN1, bit 1 DIN2; active
//                      low), outputs (bits 0-1); flags (status record bytes 22-23)
//   brightness, chan_sel, num_style, din1_cfg, din2_cfg, dout1_cfg,
//   dout2_cfg, thr_s1, thr_s2, dl_slope, dl_zone, dl_mask, stray, lamp_use,
//   leak_use, keylock, sound_mask, neg_range, ratio_a..d, offset_a..d (mV)
//                      the settings of "#DS", "#FG", "#FT", "#PL", "#RS", "#LU",
//                      "#LM", "#RK", "#BM", "#NR", "#AG", "#AO"
//   run_s, run_d2_s, run_tg_s, age_s, age_d2_chip_s, menu_idx, fan1, fan2,
//   baud_idx, tcpu, vsys, vdd, vap, van, vd2, id2, vht, iht, vtg, itg, vfn,
//   tes                the status sub-records' numbers (ages of the lamps:
//                      d2_hours and w_hours)
//   status_sub         the sub-record the next status line carries (0..7)
//   status_sy          1: status lines as "SYs" instead of "STs"
//   status_err         the next n status records (lines and "#SYr") are "ERR"
//   abs_with_status    1: the stream word's S switches absorbance lines on too
//   abs_form           form of those lines: 0 "ABs", 1 "AXs" (summed); the
//                      stream word's A = 1 asks for "ABs", 2 for "AXs"
//   spec_form          spectrum lines: 0 "SAs" with 6 hex digits a point, 1
//                      "SAs" with 4, 2 "SAs" with 3 characters (7 bits each),
//                      3 "SZs" with the short tail, 4 "SZs" with the long one
//   spec_tail          6 or 8: the characters behind the device state
//   spec_seq, seq_jump the last "SZs" number; the next one skips seq_jump more
//   shutter_open, sht_moves, sht_step_ms  the shutter and its test step (sht_until)
//   sht_rows, sht_close_ms, sht_open_ms   the shutter table ("#TSr")
//   dark_ms, darks, resets, keep_remote, timeout_off
//   board_serial, test_year, test_month, test_day   memory blocks 0x7C0/0x7C1
//   fmr_other_block    the next n "#FMr" replies name the following block
//   error_word         the QOZ detector's error word (ERR0 in bits 0-7)
//   compat             1: an older QOZ detector ("#MDr" and "#SXr" unknown)
//   display            1: the display unit answers; xg_ratio, xb_brightness
//                      (1..8), xo_a..xo_d (offsets in 0.01 mV)
//   dl_filter, exp_mode, gain_mode   the CCD test commands ("#DL", "#EM" ...)
//   lines_ahead_off    every stream switch-off ("#AXu", "#IXu", "#SAu") is
//                      answered behind that many stream lines sent in the
//                      same instant (spectrum lines for "#SAu", absorbance
//                      lines for the others), as a streaming unit does when
//                      the command reaches it between two of its lines
// Texts: error_bits ("3,57": the 64-bit boards' error numbers), error_log,
// action_log ("0x" + 32 or 24 hex digits a record, joined by ",0x"),
// history (the QOZ error history, "x" + 10 hex digits a record), xr_report
// (the display unit's items).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "sim/ccd/ccd_family.h"
#include "sim/ccd/ccd_models.h"

namespace vsim::ccd {

namespace {

using namespace family;

// Most checks ask for "not Mola64", so Dunok takes the same path as Qoz nearly everywhere. The two
// differ in Mdr(), where the compat answer is for Qoz alone, and in "#WSw", which Dunok accepts
// without the range check.
enum class Kind { Mola64, Qoz, Dunok };

// One row of the table in Boards(), where the fields are filled by position: a field added or
// moved here has to be matched in each row. Make() copies the row into its handlers, so they don't
// depend on the reference it was given.
struct Board {
    const char* name;
    const char* prefix;
    Kind kind;
    bool noIo;
    bool shutter;
    bool lampTest;
    bool low190;
    bool bare;  // "#DTr" answers the prefix alone
    int model;
    unsigned baud;
    std::vector<unsigned> others;
    const char* summary;
};

// Indexes 0 to 11 run in groups of four (-1, -2, -4, -S) and 12 to 15 are the FIX models, the odd
// ones with two channels. Index 11 gives 11 % 4 = 3 and so 4 channels, as -S has as many as -4;
// index 13 gives 2. An index outside the list counts as one channel.
int Channels(long m) {
    if (m < 0 || m > 15) return 1;
    if (m >= 12) return (m == 13 || m == 15) ? 2 : 1;
    const int v = int(m % 4);
    return v == 0 ? 1 : v == 1 ? 2 : 4;
}

// The range comes from the group of four: index 5 gives 5 / 4 = 1 and so 600 nm, which a QOZ
// detector states as 630. Indexes 12 and 13 are 400 nm, 14 and 15 are 600 nm. An index outside the
// list falls back to the smallest range.
int Upper(const Board& b, long m) {
    const bool qoz = b.kind != Kind::Mola64;
    if (m < 0 || m > 15) return qoz ? 410 : 400;
    int range = 400;
    if (m >= 12)
        range = m >= 14 ? 600 : 400;
    else
        range = 400 + 200 * int(m / 4);
    // The nominal range is worked out first and translated last, so both kinds of unit share the
    // index arithmetic above.
    if (!qoz) return range;
    return range == 400 ? 410 : range == 600 ? 630 : 850;
}

// Here the kind outweighs the table: a QOZ or DUNOK unit starts at 190 nm whatever its low190
// says.
int Lower(const Board& b) { return (b.kind != Kind::Mola64 || b.low190) ? 190 : 200; }

// A negative avail_from or avail_to means "not set" and leaves the limit to the board and model. A
// test that sets one of them overrides that end alone.
long AvailFrom(const DollarCall& c, const Board& b) {
    return c.Get("avail_from") >= 0 ? c.Int("avail_from") : Lower(b);
}
long AvailTo(const DollarCall& c, const Board& b) {
    return c.Get("avail_to") >= 0 ? c.Int("avail_to") : Upper(b, c.Int("model"));
}

// Gives the name without the variant, for example index 11: 400 + 200 * 2 = "DAD800". Dtr() puts
// the board's prefix in front, and Report() adds Variant() behind a "-".
std::string ModelText(long m) {
    if (m >= 12 && m <= 15) return m >= 14 ? "FIX600" : "FIX400";
    if (m < 0 || m > 11) return "DAD400";
    return "DAD" + std::to_string(400 + 200 * (m / 4));
}

// The remainder picks a character from "124S", so index 3, 7 or 11 reads "S". The groups have to
// stay in step with Channels(), which gives 4 for that same remainder.
std::string Variant(long m) {
    if (m >= 12 && m <= 15) return (m == 13 || m == 15) ? "2" : "1";
    if (m < 0 || m > 11) return "1";
    return std::string(1, "124S"[m % 4]);
}

// A non-empty "name" text replaces the whole answer, prefix included. Otherwise a bare board
// answers its prefix and the others add the model: MOLA18 with index 3 answers "MOLA18DAD400".
std::string Dtr(const DollarCall& c, const Board& b) {
    if (!c.Text("name").empty()) return c.Text("name");
    if (b.bare) return b.prefix;
    return b.prefix + ModelText(c.Int("model"));
}

std::string Mdr(const DollarCall& c, const Board& b) {
    if (!c.Text("mdr").empty()) return c.Text("mdr");
    if (b.kind == Kind::Qoz && c.Int("compat")) return "???";
    return Variant(c.Int("model"));
}

// The text is read as a hexadecimal number, so "150" becomes 0x150 and compares directly with the
// limits in Make(). Text that doesn't start with a hex digit reads as 0 and so counts as older
// than each of those limits.
unsigned Firmware(const DollarCall& c) { return unsigned(std::strtoul(c.Text("firmware").c_str(), nullptr, 16)); }

// ---- streams and status ----------------------------------------------------------

bool AbsOn(const DollarCall& c, const Board& b) {
    if (Until(c, "az_until")) return false;
    if (b.kind != Kind::Mola64) return c.Int("ax_on") != 0;
    return (c.Int("sub_s") && c.Int("abs_with_status")) || c.Int("sub_a") || c.Int("ax_on");
}

// The order of the tests is the precedence: "#AXs" beats the stream word's A, and A beats
// abs_form. With ax_on 0, sub_a 1 and abs_form 1 the lines are therefore "ABs"; abs_form decides
// when the lines run on S alone.
bool AbsSummed(const DollarCall& c, const Board& b) {
    if (b.kind != Kind::Mola64 || c.Int("ax_on")) return true;
    if (c.Int("sub_a") == 1) return false;
    if (c.Int("sub_a") >= 2) return true;
    return c.Int("abs_form") != 0;
}

std::string AbsFields(const DollarCall& c, const Board&) {
    return ChannelFields(AbsChannels(c, Channels(c.Int("model"))), 10, ValuePad(c));
}

// The && keeps SpoilLine() from being asked for an "ABs" line, which has no sum to spoil.
std::string AbsLine(DollarCall& c, const Board& b) {
    const bool summed = AbsSummed(c, b);
    return AbsorbanceLine(summed, AbsFields(c, b), Width(c, 4), summed && SpoilLine(c));
}

// A positive abs_period_ms fixes the period; otherwise rate is the number of lines a second, so 10
// gives 100 ms. The floor of 1.0 keeps a rate of 0 from dividing by zero.
double AbsPeriod(const DollarCall& c) {
    if (c.Get("abs_period_ms") > 0) return c.Get("abs_period_ms");
    return 1000.0 / std::max(1.0, c.Get("rate"));
}

uint32_t StatusWord(const DollarCall& c, const Board& b) {
    const uint32_t a = AbsOn(c, b) || Until(c, "az_until") ? (AbsSummed(c, b) ? 2 : 1) : 0;
    return uint32_t(c.Int("sub_s") & 0xFF) | a << 8 | uint32_t(c.Int("sub_i") & 0xFF) << 16 |
           uint32_t(c.Int("sub_q") & 0xFF) << 24;
}

// Builds a record from the present state without changing any of it. The header is common to the
// sub-records; sub picks what fills bytes 24 to 47. Both callers mask sub to 0..7.
StatusRecord Record(const DollarCall& c, const Board& b, int sub) {
    StatusRecord r;
    // A d2_state of 0 or more is sent as it is, which lets a test show a lamp state that
    // contradicts the lamp switch.
    const int d2 = c.Get("d2_state") >= 0 ? int(c.Int("d2_state")) : (Lit(c) ? 1 : 0);
    r.SetHeader(sub, State(c), d2, int(c.Int("w_state")), int(c.Int("inputs")), int(c.Int("outputs")),
                StatusWord(c, b), ErrorBits(c.Text("error_bits")), uint16_t(c.Int("flags")));
    // Two short forms for the sub-records: f writes a named value as a float, u writes a number as
    // a 32-bit big-endian integer, rounded to the nearest first because the values are held as
    // doubles.
    auto f = [&](size_t at, const char* name) { r.PutFloat(at, float(c.Get(name))); };
    auto u = [&](size_t at, double v) { r.PutBe32(at, uint32_t(std::llround(v))); };
    switch (sub) {
    case 0:
        f(24, "int_a");
        f(28, "int_b");
        f(32, "int_c");
        f(36, "int_d");
        break;
    case 1:
        u(24, c.Get("run_s"));
        u(28, c.Get("run_d2_s"));
        u(32, c.Get("run_tg_s"));
        u(36, c.Get("age_s"));
        // The lamp ages are kept in hours but sent in seconds: 100.5 h goes out as 361800.
        u(40, c.Get("d2_hours") * 3600.0);
        u(44, c.Get("w_hours") * 3600.0);
        break;
    case 2:
        u(24, c.Get("age_d2_chip_s"));
        r.bytes[29] = 1;
        r.PutBe16(32, uint16_t(c.Int("menu_idx")));
        r.PutBe16(34, uint16_t(c.Int("fan1")));
        r.PutBe16(36, uint16_t(c.Int("fan2")));
        r.bytes[38] = uint8_t(c.Int("lamps"));
        r.bytes[39] = uint8_t(c.Int("baud_idx"));
        break;
    case 3:
        u(24, c.Get("sht_moves"));
        f(28, "tcpu");
        break;
    case 4:
        f(24, "vsys");
        f(28, "vdd");
        f(32, "vap");
        f(36, "van");
        f(40, "vd2");
        f(44, "id2");
        break;
    case 5:
        f(24, "vht");
        f(28, "iht");
        f(32, "vtg");
        f(36, "itg");
        f(40, "vfn");
        f(44, "tes");
        break;
    default:
        // Sub-records 6 and 7 carry no named values. They get a pattern that depends on both the
        // number and the place, so a mix-up shows: byte 24 is 0x78 in sub-record 6 and 0x88 in 7.
        for (size_t i = 24; i < 48; ++i) r.bytes[i] = uint8_t(0x10 * sub + i);
        break;
    }
    return r;
}

// Shared by the "#SYr" answer and the status stream; line says which of the two spoil settings
// applies. A pending status_err is used up first, and such an "ERR" record asks neither of them.
std::string StatusOut(DollarCall& c, const Board& b, const char* letters, int sub, bool lf, bool line) {
    if (Take(c, "status_err")) return StatusErrLine(letters, lf);
    return StatusLine(letters, Record(c, b, sub), lf, Width(c, 4), line ? SpoilLine(c) : SpoilReply(c));
}

// Spectrum lines start at 190 nm even on boards whose lower limit is 200 nm, and both ends count:
// up to 400 nm that makes 400 - 190 + 1 = 211 points, up to 630 nm 441. The avail_from and
// avail_to settings don't change it.
int SpectrumPoints(const DollarCall& c, const Board& b) { return Upper(b, c.Int("model")) - 190 + 1; }

// Without a fixed spec_period_ms the period depends on how many characters the link has to carry.
// The width passed here follows lampTest, so a changed spec_form doesn't alter the pace.
double SpectrumPeriod(const DollarCall& c, const Board& b) {
    if (c.Get("spec_period_ms") > 0) return c.Get("spec_period_ms");
    return LinkSpectrumPeriod(SpectrumPoints(c, b), b.lampTest ? 4 : 6, c.Get("rate"), c.Int("tcp") != 0,
                              unsigned(c.Int("baud")));
}

// Builds one line in the form spec_form asks for and leaves a copy of its points in shared under
// the line's letters. The copy holds the values the encoders hand back, not the curve they were
// given, so it can be compared with what was sent.
std::string SpectrumLine(DollarCall& c, const Board& b, Shared& shared) {
    const long form = c.Int("spec_form");
    // extra_points lengthens the line past the upper limit with real points, and the count in the
    // head grows with it. Negative values are ignored.
    const int n = SpectrumPoints(c, b) + int(std::max<long>(0, c.Int("extra_points")));
    // Characters a point: form 1 has 4, forms 2, 3 and 4 have 3, and any other form has 6. The
    // same number goes into the line's head below.
    const int w = form == 1 ? 4 : form == 2 ? 3 : form >= 3 ? 3 : 6;
    const int flag = int(c.Int("point_flag")) & 3;
    std::string points;
    std::vector<Point> sent;
    for (int i = 0; i < n; ++i) {
        Point p;
        p.x = 190 + i;
        const double v = shared.Value(Shape::Absorbance, p.x);
        if (form >= 3) {
            points += EncodeSzPoint(v, &p.value);
            // The "SZs" encoder takes no flag, so the flag kept for comparison is derived from the
            // value it handed back: 1 from 5190 up, 2 from -5190 down. point_flag has no effect in
            // these forms.
            p.flag = p.value >= 5190 ? 1 : p.value <= -5190 ? 2 : 0;
        } else if (form == 2) {
            points += EncodeSa3Point(v, flag, &p.value);
            p.flag = flag;
        } else {
            points += EncodeHex13Point(v, flag, w, &p.value);
            p.flag = flag;
        }
        sent.push_back(p);
    }
    // lie_count changes the number stated in the head and not the points themselves: with 211
    // points and a lie_count of 2 the line claims 213. It may be negative.
    const int count = n + int(c.Int("lie_count"));
    // The tail is a run of "0" characters; the clamp keeps a negative spec_tail from turning into
    // a huge size.
    const std::string tail(size_t(std::clamp<long>(c.Int("spec_tail"), 0, 8)), '0');
    // Asked once, ahead of the branch, so a line costs one question whichever form it takes.
    const bool spoil = SpoilLine(c);
    if (form >= 3) {
        // A spec_seq of 7 with a seq_jump of 2 gives 10, so the receiver misses 8 and 9. The mask
        // wraps 65535 round to 0. Clearing seq_jump below limits the gap to a single line.
        const unsigned seq = unsigned(c.Int("spec_seq") + 1 + c.Int("seq_jump")) & 0xFFFF;
        c.Set("spec_seq", seq);
        c.Set("seq_jump", 0);
        shared.Record("SZs", sent);
        // Form 4 carries the device state in front of the tail; form 3 passes -1 in its place.
        return SpectrumShortLine(190, count, w, seq, points, form == 4 ? State(c) : -1, tail, Width(c, 6), spoil);
    }
    shared.Record("SAs", sent);
    return SpectrumLongLine(190, 1, count, w, points, State(c), tail, Width(c, 6), spoil);
}

// ---- the report ---------------------------------------------------------------

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (item.empty()) continue;
        if (!out.empty()) out += ';';
        out += item;
    }
    return out;
}

// A non-empty "report" text replaces the whole report. Otherwise it is put together from the
// present state at each call, so settings changed by commands show up in the next one. The items
// for errors and logs depend on the kind of unit.
std::string Report(const DollarCall& c, const Board& b) {
    if (!c.Text("report").empty()) return c.Text("report");
    std::vector<std::string> items = {
        "FG_DEVICE_NAME:" + Dtr(c, b) + "-" + Mdr(c, b),
        "FG_SERIAL_NUMBER:" + c.Text("serial"),
        "FG_FIRMWARE:" + c.Text("firmware"),
        "FG_HARDWARE:" + c.Text("hardware"),
    };
    if (b.kind == Kind::Mola64) {
        items.push_back("FG_BOARD_SERIAL_NUMBER:-----");
        items.push_back("FG_BOARD_TEST_DATE:----/--/--");
    }
    items.push_back(DollarFormat("RG_DEVICE_TIME:%lu", static_cast<unsigned long>(DeviceSeconds(c))));
    items.push_back("FF_MODEL:" + ModelText(c.Int("model")) + "-" + Variant(c.Int("model")));
    // One wavelength item for each channel the model has: index 1 gives FP_WAVELENGTH_A and
    // FP_WAVELENGTH_B, read from wl_a and wl_b.
    for (int k = 0; k < Channels(c.Int("model")); ++k)
        items.push_back(DollarFormat("FP_WAVELENGTH_%c:%ld", 'A' + k, c.Int(std::string("wl_") + char('a' + k))));
    items.push_back(DollarFormat("FP_BAND_WIDTH:%ld", c.Int("band")));
    items.push_back("FC_CAL_SLOPE:1.0023");
    items.push_back("FL_TEMP_LIMIT:45.0[0_60]");
    items.push_back(DollarFormat("RI_D2_HOURS:%.2f", c.Get("d2_hours")));
    items.push_back(DollarFormat("RM_VSYS:%.2f[22.0_26.0]", c.Get("vsys")));
    items.push_back(DollarFormat("RM_TCPU:%.1f[10_70]", c.Get("tcpu")));
    items.push_back("CS_BUILD:0x1A2B");
    if (b.kind == Kind::Mola64) {
        items.push_back("RS_ERRORS:0x" + ErrorSetHex(ErrorBits(c.Text("error_bits"))));
        items.push_back("FS_ERRORS_LOG:" + c.Text("error_log"));
        items.push_back("FS_ACTIONS_LOG:" + c.Text("action_log"));
    } else {
        // HistoryRecord() starts with its own "x", which substr(1) removes because the "0x" in
        // front already has one.
        items.push_back("RS_ERRORS:0x" + HistoryRecord(State(c), uint32_t(c.Int("error_word"))).substr(1));
        items.push_back("FS_ERRORS_HISTORY:" + c.Text("history"));
    }
    items.push_back(c.Text("report_extra"));
    return Join(items);
}

// Each byte is computed from the block number and its place, so a test can tell which block it was
// given without a stored image. The sum is cut to 8 bits, so blocks 0x100 apart look the same. Two
// blocks then have some of these bytes overwritten with settings.
std::array<uint8_t, 16> MemoryBlock(const DollarCall& c, unsigned block) {
    std::array<uint8_t, 16> data{};
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(block * 7 + i * 13);
    if (block == 0x7C0) {
        const unsigned serial = unsigned(c.Int("board_serial"));
        // The low byte goes first: the default serial 42 is stored as 2A 00.
        data[12] = uint8_t(serial);
        data[13] = uint8_t(serial >> 8);
    } else if (block == 0x7C1) {
        const unsigned year = unsigned(c.Int("test_year"));
        // Low byte first again: 2021 is 0x07E5 and is stored as E5 07.
        data[8] = uint8_t(year);
        data[9] = uint8_t(year >> 8);
        data[10] = uint8_t(c.Int("test_month"));
        data[11] = uint8_t(c.Int("test_day"));
    }
    return data;
}

// ---- command helpers ------------------------------------------------------------

using Pred = std::function<bool(const DollarCall&)>;

// A command the unit knows only while `known` holds ("???" otherwise).
DollarHandler Known(Pred known, DollarHandler handler) {
    // The condition is asked at each call and not when the table is built, so a test can change
    // firmware, display or compat while the unit runs. Both functions are captured by copy because
    // the handler outlives the caller's variables.
    return [known, handler](DollarCall& c) -> DollarReply {
        if (!known(c)) return std::string("???");
        return handler(c);
    };
}

// "A%dB%dC%dD%d"-like arguments: letters A.. at their places, numbers between.
bool LetteredNumbers(const std::string& a, size_t count, size_t width, std::vector<long>& out) {
    if (a.size() != count * (width + 1)) return false;
    out.clear();
    for (size_t k = 0; k < count; ++k) {
        const size_t at = k * (width + 1);
        if (a[at] != char('A' + k)) return false;
        const std::string num = a.substr(at + 1, width);
        char* end = nullptr;
        const long v = std::strtol(num.c_str(), &end, 10);
        // strtol() stops at the first character it can't use; anything but the end of the text
        // there means the field wasn't a whole number.
        if (num.empty() || *end != '\0') return false;
        out.push_back(v);
    }
    return true;
}

// Gives -1 for empty text or text with anything but a hex number in it. Callers that take
// free-form arguments have to test for that before they mask or shift the result.
long Hex(const std::string& s) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 16);
    return (s.empty() || *end != '\0') ? -1 : v;
}

// One handler for the three pairs of switches: the third letter of the command tells on ("s") from
// off, and flag names the value to set. "#AXs" is answered with a sample, the others with their
// own letters.
DollarReply StreamSwitch(DollarCall& c, const Board& b, Shared& shared, const char* flag) {
    const std::string letters = Letters(c);
    const bool on = letters[2] == 's';
    if (!on) {
        // Lines that were on their way when the command came go out ahead
        // of its answer: spectra while the spectrum stream stops, absorbance
        // lines otherwise.
        const bool spectra = std::string(flag) == "sa_on";
        // The counter goes up with each line sent here, so abs_lines and spec_lines agree with
        // what went out even though these lines don't come from the tick.
        for (long i = c.Int("lines_ahead_off"); i > 0; --i) {
            c.Set(spectra ? "spec_lines" : "abs_lines", c.Get(spectra ? "spec_lines" : "abs_lines") + 1);
            c.Send(spectra ? SpectrumLine(c, b, shared) : AbsLine(c, b));
        }
    }
    // The flag has to change after the lines above. AbsSummed() looks at ax_on first, so with the
    // flag already cleared a stream word of A = 1 would turn those last lines from "AXs" into
    // "ABs".
    c.Set(flag, on ? 1 : 0);
    if (on && std::string(flag) == "ax_on") {
        // The first sample comes as the answer; the stream goes on a period later.
        c.Set("abs_next", c.Now() + AbsPeriod(c));
        // The answer is counted as a stream line because it carries a sample in the stream's form.
        // A spoiled sum follows the setting for replies all the same, as it answers a command.
        c.Set("abs_lines", c.Get("abs_lines") + 1);
        return "AXs" + AbsFields(c, b) + ":" + SumText(AbsFields(c, b), Width(c, 4), SpoilReply(c));
    }
    return letters;
}

// Sets up the state first, then the board's own defaults, the command table and the streams. The
// handlers keep raw pointers to what shared holds, so the caller has to keep shared alive as long
// as the returned model is in use.
DollarModel Make(const Board& b, const std::shared_ptr<Shared>& shared) {
    DollarModel m;
    m.name = b.name;
    m.line.baud = b.baud;
    m.line.otherBauds = b.others;
    AddCommonState(m);
    const bool qoz = b.kind != Kind::Mola64;
    // The starting state. inputs is 3 because the inputs are active low, so neither is active.
    // brightness counts from 0 and 3 is sent as "B4". Lamp-test kits start with 4-digit spectrum
    // points, other boards with 6.
    const std::vector<std::pair<std::string, double>> values = {
        {"d2_state", -1},
        {"w_state", 0},
        {"inputs", 3},
        {"outputs", 0},
        {"flags", 3},
        {"brightness", 3},
        {"chan_sel", 0},
        {"num_style", 0},
        {"din1_cfg", 0},
        {"din2_cfg", 0},
        {"dout1_cfg", 1},
        {"dout2_cfg", 1},
        {"thr_s1", 1000},
        {"thr_s2", 2000},
        {"dl_slope", 4},
        {"dl_zone", 8},
        {"dl_mask", 0},
        {"stray", 0},
        {"lamp_use", 0},
        {"leak_use", 2},
        {"keylock", 1},
        {"sound_mask", 14},
        {"neg_range", 0},
        {"ratio_a", 0},
        {"ratio_b", 0},
        {"ratio_c", 0},
        {"ratio_d", 0},
        {"offset_a", 0},
        {"offset_b", 0},
        {"offset_c", 0},
        {"offset_d", 0},
        {"run_s", 36000},
        {"run_d2_s", 30000},
        {"run_tg_s", 2000},
        {"age_s", 7200000},
        {"age_d2_chip_s", 1000000},
        {"menu_idx", 0},
        {"fan1", 2400},
        {"fan2", 2350},
        {"baud_idx", 2},
        {"tcpu", 38.5},
        {"vsys", 24.01},
        {"vdd", 3.3},
        {"vap", 12.1},
        {"van", -12.05},
        {"vd2", 85.2},
        {"id2", 0.31},
        {"vht", 2.5},
        {"iht", 0.8},
        {"vtg", 5.0},
        {"itg", 0.9},
        {"vfn", 11.9},
        {"tes", 31.25},
        {"status_sub", 0},
        {"status_sy", 0},
        {"status_err", 0},
        {"abs_with_status", 1},
        {"abs_form", 1},
        {"spec_form", b.lampTest ? 1 : 0},
        {"spec_tail", 6},
        {"spec_seq", 0},
        {"seq_jump", 0},
        {"shutter_open", 0},
        {"sht_moves", 0},
        {"sht_step_ms", 500},
        {"sht_rows", 6},
        {"sht_close_ms", 35},
        {"sht_open_ms", 42},
        {"dark_ms", 300},
        {"darks", 0},
        {"resets", 0},
        {"keep_remote", 0},
        {"timeout_off", 0},
        {"board_serial", 42},
        {"test_year", 2021},
        {"test_month", 6},
        {"test_day", 15},
        {"fmr_other_block", 0},
        {"error_word", 0},
        {"compat", 0},
        {"display", 0},
        {"xg_ratio", 4},
        {"xb_brightness", 4},
        {"xo_a", 0},
        {"xo_b", 0},
        {"xo_c", 0},
        {"xo_d", 0},
        {"dl_filter", 0},
        {"exp_mode", 0},
        {"gain_mode", 0},
        {"lines_ahead_off", 0},
    };
    m.values.insert(m.values.end(), values.begin(), values.end());
    // Runs over the common values and the ones just added, so it must follow the insert. It
    // changes entries by name and adds none: a name that isn't in the list has no effect here.
    for (auto& [name, v] : m.values) {
        if (name == "model") v = b.model;
        if (name == "autozero_ms" && qoz) v = 1200;
        if (name == "scan_from" && qoz) v = 220;
        if (name == "scan_to" && qoz) v = 380;
        if (name == "pixels" && !qoz) v = 1024;
    }
    // The two 64-bit logs start with two records each, joined by ",0x" as the units send them; the
    // QOZ history is a plain run of records, each starting with its own "x". ErrorBits() takes the
    // same number list as error_bits.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"error_bits", ""},
        {"error_log", "0x" + ErrorLogRecord(3600, 0, 2, 120, 0x11, ErrorBits("57")) + ",0x" +
                          ErrorLogRecord(7200, 2, 2, 500, 0x12, ErrorBits("8,32"))},
        {"action_log", "0x" + ActionLogRecord(3600, 0, 0xA0, 0, 1, {1, 0, 0, 0}) + ",0x" +
                           ActionLogRecord(3700, 2, 0xB0, 248, 3, {0x01, 0x2C, 0x80, 0})},
        {"history", HistoryRecord(1, 0) + HistoryRecord(3, 0x00000001) + HistoryRecord(2, 0x00000200)},
        {"xr_report", "DG_DISPLAY_FW:1.02;DP_BRIGHTNESS:4"},
    };
    m.texts.insert(m.texts.end(), texts.begin(), texts.end());

    const Pred always = [](const DollarCall&) { return true; };
    const Pred mola = [qoz](const DollarCall&) { return !qoz; };
    const Pred qozOnly = [qoz](const DollarCall&) { return qoz; };
    const Pred io = [qoz, b](const DollarCall&) { return !qoz && !b.noIo; };
    const Pred display = [qoz](const DollarCall& c) { return qoz && c.Int("display") != 0; };
    const Pred shutter = [b](const DollarCall&) { return b.kind == Kind::Mola64 && b.shutter; };
    // The limit itself still counts as old: 0x132 is refused and 0x133 accepted. A QOZ unit or a
    // board without I/O passes whatever its firmware.
    const Pred newer132 = [qoz, b](const DollarCall& c) { return b.noIo || qoz || Firmware(c) > 0x132; };
    // Here the QOZ units are shut out, while a board without I/O still passes at any firmware.
    const Pred newer135 = [qoz, b](const DollarCall& c) { return !qoz && (b.noIo || Firmware(c) > 0x135); };
    // From here on a board without I/O is refused too, however new its firmware is.
    const Pred newer146 = [qoz, b](const DollarCall& c) { return !qoz && !b.noIo && Firmware(c) > 0x146; };
    const Pred newer150 = [qoz, b](const DollarCall& c) { return !qoz && !b.noIo && Firmware(c) > 0x150; };
    const bool dunok = b.kind == Kind::Dunok;
    // The limits are worked out when a command comes, so a write is checked against the model and
    // the avail_from and avail_to in force at that moment.
    auto low = [b](const DollarCall& c) { return int(AvailFrom(c, b)); };
    auto high = [b](const DollarCall& c) { return int(AvailTo(c, b)); };

    // This assignment replaces the command list, so it has to stand before the first add().
    m.commands = Identification([b](const DollarCall& c) { return Dtr(c, b); },
                                [b](const DollarCall& c) { return Mdr(c, b); });
    // Each command added below passes through Known(), so its condition is tested before the
    // handler runs. Handlers that take "*" check the layout of their argument themselves.
    auto add = [&](const char* head, const char* form, Pred known, DollarHandler h) {
        m.commands.push_back(Cmd(head, form, Known(std::move(known), std::move(h))));
    };

    // Lamp, wavelengths and the plain numbers.
    add("#LPr", "", always, [](DollarCall& c) -> DollarReply { return Reply(c, Lit(c) ? "T" : "F"); });
    add("#LPw", "A", always, [](DollarCall& c) -> DollarReply {
        if (c.arg() != "T" && c.arg() != "F") return Refuse(c);
        const bool on = c.arg() == "T";
        // The start time is set when the lamp goes from off to on. A second "#LPwT" leaves it
        // alone and so doesn't restart a lamp that is already on.
        if (on && c.Int("lamp") == 0) c.Set("lamp_since", c.Now());
        c.Set("lamp", on ? 1 : 0);
        return Reply(c, c.arg());
    });
    add("#WLr", "", always,
        [](DollarCall& c) -> DollarReply { return Reply(c, WavelengthData(c, Channels(c.Int("model")), true)); });
    add("#WLw", "*", always, [low, high](DollarCall& c) -> DollarReply {
        return WriteWavelengths(c, Channels(c.Int("model")), true, low(c), high(c));
    });
    add("#BWr", "", always, NumberRead("band", "%02ld"));
    add("#BWw", "*", always, NumberWrite("band", "%02ld", 1, 30));
    add("#TCr", "", always, NumberRead("tc", "%ld"));
    add("#TCw", "*", always, NumberWrite("tc", "%ld", 0, 8));
    add("#SFr", "", always, NumberRead("rate", "%02ld"));
    add("#SFw", "dd", always, [](DollarCall& c) -> DollarReply {
        // Five rates are accepted and the answer repeats the argument as sent. The new rate takes
        // effect in AbsPeriod(), where 20 means a line each 50 ms, and in the computed spectrum
        // period.
        const long hz = std::strtol(c.arg().c_str(), nullptr, 10);
        if (hz != 1 && hz != 2 && hz != 5 && hz != 10 && hz != 20) return Refuse(c);
        c.Set("rate", double(hz));
        return Reply(c, c.arg());
    });
    add("#ODr", "", always, NumberRead("d_function", "%ld"));
    add("#ODw", "*", always, NumberWrite("d_function", "%ld", 0, 9));
    add("#OTr", "", always, NumberRead("d_threshold", "%05ld"));
    add("#OTw", "*", always, NumberWrite("d_threshold", "%05ld", 0, 99999));
    add("#OMr", "", newer132, NumberRead("d_mult", "%+06ld"));
    add("#OMw", "*", newer132, NumberWrite("d_mult", "%+06ld", -20000, 20000));
    add("#OOr", "", always, NumberRead("d_offset", "%+06ld"));
    add("#OOw", "*", always, NumberWrite("d_offset", "%+06ld", -10000, 10000));
    add("#ALr", "", always, NumberRead("lamp_power_on", "%ld"));
    add("#ALw", "*", always, NumberWrite("lamp_power_on", "%ld", 0, 1));

    // Ranges.
    add("#WRr", "", always, [b](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("L%03ldU%03ld", AvailFrom(c, b), AvailTo(c, b)));
    });
    add("#WSr", "", always, [](DollarCall& c) -> DollarReply {
        return Reply(c, RangeData(c, 'X', "scan_from", 'Y', "scan_to"));
    });
    add("#WSw", "*", always, [low, high, dunok](DollarCall& c) -> DollarReply {
        if (!dunok) return WriteScanRange(c, low(c), high(c));
        // The test set-up takes any pair as it comes.
        const std::string& a = c.arg();
        // The layout is fixed: "X220Y380" has its letters at places 0 and 4. The limits and the
        // order of the two numbers aren't checked, so scan_from may end up above scan_to.
        if (a.size() != 8 || a[0] != 'X' || a[4] != 'Y') return Refuse(c);
        c.Set("scan_from", double(std::strtol(a.substr(1, 3).c_str(), nullptr, 10)));
        c.Set("scan_to", double(std::strtol(a.substr(5, 3).c_str(), nullptr, 10)));
        return Reply(c, RangeData(c, 'X', "scan_from", 'Y', "scan_to"));
    });

    // Readings.
    add("#IXr", "", always, [](DollarCall& c) -> DollarReply {
        const std::string fields = ChannelFields(IntChannels(c, Channels(c.Int("model"))), 8, ValuePad(c));
        return SummedReply("IXr", fields, Width(c, 4), SpoilReply(c));
    });
    // A poll doesn't look at AbsOn(), so it is answered with the streams off and during an
    // auto-zero as well.
    add("#AXr", "", always, [b](DollarCall& c) -> DollarReply {
        return SummedReply("AXr", AbsFields(c, b), Width(c, 4), SpoilReply(c));
    });
    // The hours go out in hundredths: 123.45 h is "H12345". Rounding is needed because the product
    // can fall just below the whole number, which a plain cast would cut down by one.
    add("#LLr", "", always, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("L%02ldH%ld", c.Int("lamps"), std::lround(c.Get("d2_hours") * 100.0)));
    });
    // The same clock as the report's RG_DEVICE_TIME, here as 8 hex digits and there in decimal.
    add("#RTr", "", always, [](DollarCall& c) -> DollarReply {
        return Reply(c, HexN(DeviceSeconds(c), 8));
    });

    // Texts.
    add("#EXr", "", always, TextRead("user_spec"));
    add("#EXw", "*", always, TextWrite("user_spec", 16));
    add("#ASr", "", always, TextRead("adv_spec"));
    add("#LNr", "", always, TextRead("lamp_id"));
    // Without an "oem" text the answer is the unit's own name, as for "#DTr".
    add("#DOr", "", mola, [b](DollarCall& c) -> DollarReply {
        return Reply(c, c.Text("oem").empty() ? Dtr(c, b) : c.Text("oem"));
    });

    // Scans: absorbance and intensity over the scan range, raw pixels over
    // the sensor.
    Shared* sh = shared.get();
    // Makes the handlers of the three scan commands. Kind "P" covers the sensor from pixel 0 to
    // pixels - 1, which is 1023 on the 64-bit boards as they start; the others cover the scan
    // range as it is when the command comes.
    auto scan = [sh](char kind, int w) -> DollarHandler {
        return [sh, kind, w](DollarCall& c) -> DollarReply {
            if (kind == 'P') return Scan(c, *sh, Letters(c), kind, 0, int(c.Int("pixels")) - 1, w, State(c));
            // The pair is put in order here because the DUNOK set-up stores it as it was sent.
            const int from = int(std::min(c.Int("scan_from"), c.Int("scan_to")));
            const int to = int(std::max(c.Int("scan_from"), c.Int("scan_to")));
            return Scan(c, *sh, Letters(c), kind, from, to, w, State(c));
        };
    };
    add("#SAr", "", always, scan('A', 6));
    add("#SIr", "", always, scan('I', 4));
    add("#SPr", "", always, scan('P', 4));

    // Actions.
    add("#ZRw", "", always, [](DollarCall& c) -> DollarReply {
        c.Set("autozeros", c.Get("autozeros") + 1);
        if (c.Get("autozero_ms") > 0) c.Set("az_until", c.Now() + c.Get("autozero_ms"));
        return Letters(c);
    });
    add("#SGw", "*", always, [](DollarCall& c) -> DollarReply {
        // Checking for digits first refuses a sign, a space or an empty argument, each of which
        // strtol() would let through.
        if (c.arg().empty() || c.arg().find_first_not_of("0123456789") != std::string::npos) return Refuse(c);
        c.Set("beeps", c.Get("beeps") + 1);
        c.Set("sound", double(std::strtol(c.arg().c_str(), nullptr, 10)));
        return Reply(c, c.arg());
    });
    add("#HCw", "", always, Count("keep_remote"));
    add("#BEw", "", always, Ack());
    add("#DHw", "A", always, SwitchWrite("timeout_off"));
    // Like the auto-zero, the dark measurement is answered at once and its end is kept as a time.
    add("#GDw", "", always, [](DollarCall& c) -> DollarReply {
        c.Set("darks", c.Get("darks") + 1);
        c.Set("dark_until", c.Now() + c.Get("dark_ms"));
        return Letters(c);
    });
    add("#MFw", "A", always, SwitchWrite("f_mode"));
    add("#DLr", "", always, SwitchRead("dl_filter"));
    add("#DLw", "A", always, SwitchWrite("dl_filter"));
    // exp_mode and gain_mode start at 0, and no command here sets them back to it. A test can
    // therefore tell "never switched" from either of the two modes.
    add("#EMw", "", always, [](DollarCall& c) -> DollarReply { c.Set("exp_mode", 1); return Letters(c); });
    add("#EAw", "", always, [](DollarCall& c) -> DollarReply { c.Set("exp_mode", 2); return Letters(c); });
    add("#GMw", "", always, [](DollarCall& c) -> DollarReply { c.Set("gain_mode", 1); return Letters(c); });
    add("#GAw", "", always, [](DollarCall& c) -> DollarReply { c.Set("gain_mode", 2); return Letters(c); });

    // Memory blocks and the report.
    add("#FMr", "xxxx", always, [](DollarCall& c) -> DollarReply {
        unsigned block = unsigned(Hex(c.arg()));
        // The shift changes the number and the contents together: a request for 07C0 is answered
        // as a valid block 07C1. A reader notices it by comparing the number in the answer with
        // the one it asked for. The mask turns FFFF into 0000.
        if (Take(c, "fmr_other_block")) block = (block + 1) & 0xFFFF;
        return FmrReply(uint16_t(block), MemoryBlock(c, block), SpoilReply(c));
    });
    add("#ZIv", "", always, [b](DollarCall& c) -> DollarReply { return Reply(c, Report(c, b)); });

    // Stream switches.
    for (const auto& [on, off, flag] : {std::tuple{"#AXs", "#AXu", "ax_on"}, std::tuple{"#IXs", "#IXu", "ix_on"},
                                        std::tuple{"#SAs", "#SAu", "sa_on"}})
        for (const char* head : {on, off})
            add(head, "", always, [b, s = shared.get(), f = flag](DollarCall& c) -> DollarReply {
                return StreamSwitch(c, b, *s, f);
            });

    // The 64-bit boards: stream word, status records, settings, shutter.
    add("#MSw", "*", mola, [](DollarCall& c) -> DollarReply {
        int s = 0, a = 0, i = 0, q = 0;
        char rest = 0;
        // The trailing %c catches surplus text: "S1A2I0Q1x" converts five items and "S1A2I0"
        // three, and both are refused. Nothing is stored before the whole word is read. From then
        // on S switches the status lines, Q the spectrum lines, and A, or S with abs_with_status,
        // the absorbance lines.
        if (std::sscanf(c.arg().c_str(), "S%dA%dI%dQ%d%c", &s, &a, &i, &q, &rest) != 4) return Refuse(c);
        c.Set("sub_s", s);
        c.Set("sub_a", a);
        c.Set("sub_i", i);
        c.Set("sub_q", q);
        return Reply(c, c.arg());
    });
    // The mask folds the digit into 0..7, so "9" asks for sub-record 1. A poll leaves status_sub
    // alone and doesn't disturb the order of the status stream.
    add("#SYr", "x", mola, [b](DollarCall& c) -> DollarReply {
        return StatusOut(c, b, "SYr", int(Hex(c.arg()) & 7), false, false);
    });
    add("#BMr", "", mola, [](DollarCall& c) -> DollarReply { return Reply(c, HexN(uint32_t(c.Int("sound_mask")), 2)); });
    add("#BMw", "xx", mola, [](DollarCall& c) -> DollarReply {
        c.Set("sound_mask", double(Hex(c.arg())));
        return Reply(c, c.arg());
    });
    add("#NRr", "", mola, NumberRead("neg_range", "%ld"));
    add("#NRw", "*", mola, NumberWrite("neg_range", "%ld", 0, 2));
    add("#LMr", "", io, NumberRead("leak_use", "%ld"));
    add("#LMw", "*", io, NumberWrite("leak_use", "%ld", 0, 3));
    add("#RKr", "", mola, NumberRead("keylock", "%ld"));
    add("#RKw", "*", mola, NumberWrite("keylock", "%ld", 0, 2));
    add("#AGr", "", io, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("A%ldB%ldC%ldD%ld", c.Int("ratio_a"), c.Int("ratio_b"), c.Int("ratio_c"),
                                     c.Int("ratio_d")));
    });
    add("#AGw", "*", io, [](DollarCall& c) -> DollarReply {
        std::vector<long> v;
        // One character for each ratio, so the whole argument is 8 long, as in "A1B0C2D0".
        if (!LetteredNumbers(c.arg(), 4, 1, v)) return Refuse(c);
        for (size_t k = 0; k < 4; ++k) c.Set(std::string("ratio_") + char('a' + k), double(v[k]));
        return Reply(c, c.arg());
    });
    // The width of 4 includes the sign, so -50 is sent as "-050". That is the layout "#AOw"
    // expects, and an answer can be written back unchanged.
    add("#AOr", "", io, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("A%+04ldB%+04ldC%+04ldD%+04ld", c.Int("offset_a"), c.Int("offset_b"),
                                     c.Int("offset_c"), c.Int("offset_d")));
    });
    add("#AOw", "*", io, [](DollarCall& c) -> DollarReply {
        std::vector<long> v;
        if (!LetteredNumbers(c.arg(), 4, 4, v)) return Refuse(c);
        for (size_t k = 0; k < 4; ++k) c.Set(std::string("offset_") + char('a' + k), double(v[k]));
        return Reply(c, c.arg());
    });
    // The wire counts the brightness from 1 and the stored value counts from 0. The defaults read
    // "B4W0R0".
    add("#DSr", "", mola, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("B%ldW%ldR%ld", c.Int("brightness") + 1, c.Int("chan_sel"), c.Int("num_style")));
    });
    add("#DSw", "*", mola, [b](DollarCall& c) -> DollarReply {
        int br = 0, ch = 0, st = 0;
        char rest = 0;
        if (std::sscanf(c.arg().c_str(), "B%dW%dR%d%c", &br, &ch, &st, &rest) != 3 || br < 1 || br > 8)
            return Refuse(c);
        // Older firmware has no numeric style.
        if (st != 0 && !b.noIo && Firmware(c) <= 0x146) return Refuse(c);
        c.Set("brightness", br - 1);
        c.Set("chan_sel", ch);
        c.Set("num_style", st);
        return Reply(c, c.arg());
    });
    // Each byte holds two settings, number 2 in the upper four bits and number 1 in the lower.
    // With the defaults the inputs give 00 and the outputs 11: "I00O11".
    add("#FGr", "", io, [](DollarCall& c) -> DollarReply {
        std::string text(1, 'I');
        (text += HexN(uint32_t(c.Int("din2_cfg") << 4 | c.Int("din1_cfg")), 2)) += 'O';
        text += HexN(uint32_t(c.Int("dout2_cfg") << 4 | c.Int("dout1_cfg")), 2);
        return Reply(c, text);
    });
    add("#FGw", "*", io, [](DollarCall& c) -> DollarReply {
        const std::string& a = c.arg();
        if (a.size() != 6 || a[0] != 'I' || a[3] != 'O') return Refuse(c);
        const long i = Hex(a.substr(1, 2)), o = Hex(a.substr(4, 2));
        // Both bytes are checked before either is stored, so a refused command changes nothing.
        // For "I21O11" the input settings become din1_cfg 1 and din2_cfg 2.
        if (i < 0 || o < 0) return Refuse(c);
        c.Set("din1_cfg", double(i & 15));
        c.Set("din2_cfg", double(i >> 4));
        c.Set("dout1_cfg", double(o & 15));
        c.Set("dout2_cfg", double(o >> 4));
        // The answer is rebuilt from the parsed numbers, so it has the same spelling as the one to
        // "#FGr" whatever the host typed.
        return Reply(c, "I" + HexN(uint32_t(i), 2) + "O" + HexN(uint32_t(o), 2));
    });
    // Sign and four digits make the width of 5 that "#FTw" asks for: the defaults read
    // "A+1000B+2000".
    add("#FTr", "", io, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("A%+05ldB%+05ld", c.Int("thr_s1"), c.Int("thr_s2")));
    });
    add("#FTw", "*", io, [](DollarCall& c) -> DollarReply {
        std::vector<long> v;
        if (!LetteredNumbers(c.arg(), 2, 5, v)) return Refuse(c);
        c.Set("thr_s1", double(v[0]));
        c.Set("thr_s2", double(v[1]));
        return Reply(c, c.arg());
    });
    add("#FSw", "xx", io, [](DollarCall& c) -> DollarReply {
        // The two outputs sit in bits 6 and 7 of the byte and are kept in bits 0 and 1: "40" gives
        // 1 and "C0" gives 3. The other bits are repeated in the answer but not stored.
        c.Set("outputs", double((Hex(c.arg()) >> 6) & 3));
        return Reply(c, c.arg());
    });
    // Nine characters, with the defaults "S04Z008M0"; "#PLw" looks for its letters at places 0, 3
    // and 7 of the same layout.
    add("#PLr", "", newer135, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("S%02ldZ%03ldM%lX", c.Int("dl_slope"), c.Int("dl_zone"), c.Int("dl_mask")));
    });
    add("#PLw", "*", newer135, [](DollarCall& c) -> DollarReply {
        const std::string& a = c.arg();
        if (a.size() != 9 || a[0] != 'S' || a[3] != 'Z' || a[7] != 'M') return Refuse(c);
        c.Set("dl_slope", double(std::strtol(a.substr(1, 2).c_str(), nullptr, 10)));
        c.Set("dl_zone", double(std::strtol(a.substr(4, 3).c_str(), nullptr, 10)));
        c.Set("dl_mask", double(Hex(a.substr(8, 1)) & 15));
        return Reply(c, a);
    });
    add("#RSr", "", newer146, NumberRead("stray", "%ld"));
    add("#RSw", "*", newer146, NumberWrite("stray", "%ld", 0, 1));
    add("#LUr", "", newer150, NumberRead("lamp_use", "%ld"));
    add("#LUw", "*", newer150, NumberWrite("lamp_use", "%ld", 0, 1));
    // Each accepted command counts as a move, even when the shutter is already in that position.
    // The count is sent in status sub-record 3.
    add("#HSw", "A", shutter, [](DollarCall& c) -> DollarReply {
        if (c.arg() != "T" && c.arg() != "F") return Refuse(c);
        c.Set("shutter_open", c.arg() == "T");
        c.Set("sht_moves", c.Get("sht_moves") + 1);
        return Reply(c, c.arg());
    });
    // The test step is counted as two moves and runs until sht_until. It leaves shutter_open as it
    // was.
    add("#TSw", "", shutter, [](DollarCall& c) -> DollarReply {
        c.Set("sht_until", c.Now() + c.Get("sht_step_ms"));
        c.Set("sht_moves", c.Get("sht_moves") + 2);
        return Reply(c, "T");
    });
    // Each row is 1 ms slower than the one before, so rows that are swapped or lost can be seen:
    // the defaults run from 35/42 in the first row to 40/47 in the sixth. An sht_rows of 0 sends a
    // table without rows.
    add("#TSr", "", shutter, [](DollarCall& c) -> DollarReply {
        std::vector<std::vector<uint32_t>> rows;
        for (long r = 0; r < c.Int("sht_rows"); ++r)
            rows.push_back({uint32_t(c.Int("sht_close_ms") + r), uint32_t(c.Int("sht_open_ms") + r)});
        return TsrReply(rows, {4, 4}, SpoilReply(c));
    });
    // Uses the same ResetUnit() that the tick hands to RunStreams(), so a reset has one meaning in
    // both places.
    add("#DRw", "", mola, [](DollarCall& c) -> DollarReply {
        c.Set("resets", c.Get("resets") + 1);
        ResetUnit(c);
        return Reply(c, "T");
    });

    // The QOZ detector: its status, and the display unit.
    add("#SXr", "", [qoz](const DollarCall& c) { return qoz && c.Int("compat") == 0; },
        [](DollarCall& c) -> DollarReply {
        return SxrReply(State(c), uint32_t(c.Int("error_word")), Width(c, 4), SpoilReply(c));
    });
    // StrReply() gets neither a sum width nor a spoil flag, so those settings don't touch this
    // answer.
    add("#STr", "", qozOnly, [](DollarCall& c) -> DollarReply { return StrReply(State(c), uint32_t(c.Int("error_word"))); });
    add("#XNr", "", display, [](DollarCall& c) -> DollarReply { return Reply(c, "QOZ"); });
    add("#XGr", "", display, NumberRead("xg_ratio", "%ld"));
    add("#XGw", "*", display, NumberWrite("xg_ratio", "%ld", 0, 7));
    add("#XBr", "", display, NumberRead("xb_brightness", "%ld"));
    add("#XBw", "*", display, NumberWrite("xb_brightness", "%ld", 1, 8));
    // Seven characters a number, sign included: -250 is sent as "-000250". "#XOw" therefore needs
    // exactly 4 * 8 = 32 characters.
    add("#XOr", "", display, [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("A%+07ldB%+07ldC%+07ldD%+07ld", c.Int("xo_a"), c.Int("xo_b"), c.Int("xo_c"),
                                     c.Int("xo_d")));
    });
    add("#XOw", "*", display, [](DollarCall& c) -> DollarReply {
        std::vector<long> v;
        if (!LetteredNumbers(c.arg(), 4, 7, v)) return Refuse(c);
        for (size_t k = 0; k < 4; ++k) c.Set(std::string("xo_") + char('a' + k), double(v[k]));
        return Reply(c, c.arg());
    });
    add("#XRr", "", display, TextRead("xr_report"));

    // Unasked lines.
    Shared* s = shared.get();
    // Each entry names its due time and its counter, then says when the stream runs, how long its
    // period is and how a line is made. "#AXs" moves abs_next itself so that the first line
    // doesn't follow its answer at once. Status lines come each second unless status_period_ms is
    // set; spectrum lines also run on a QOZ unit after "#SAs".
    const std::vector<Stream> streams = {
        {"abs_next", "abs_lines", [b](DollarCall& c) { return AbsOn(c, b); }, [](DollarCall& c) { return AbsPeriod(c); },
         [b](DollarCall& c) { return AbsLine(c, b); }},
        {"status_next", "status_lines", [b](DollarCall& c) { return b.kind == Kind::Mola64 && c.Int("sub_s") != 0; },
         [](DollarCall& c) { return c.Get("status_period_ms") > 0 ? c.Get("status_period_ms") : 1000.0; },
         [b](DollarCall& c) {
             // The number for the next line is stored before this one is built, so a line sent as
             // "ERR" uses up its sub-record. A full round takes eight lines, 8 seconds at the
             // standard period.
             const int sub = int(c.Int("status_sub") & 7);
             c.Set("status_sub", (sub + 1) % 8);
             return StatusOut(c, b, c.Int("status_sy") ? "SYs" : "STs", sub, true, true);
         }},
        {"spec_next", "spec_lines",
         [b](DollarCall& c) { return (b.kind == Kind::Mola64 && c.Int("sub_q") != 0) || c.Int("sa_on") != 0; },
         [b](DollarCall& c) { return SpectrumPeriod(c, b); }, [b, s](DollarCall& c) { return SpectrumLine(c, b, *s); }},
    };
    m.talksUnasked = true;
    // The two functions hold copies of the same list, since the local one is gone when Make()
    // returns. Sharing the conditions keeps the promise to talk in step with what the tick sends.
    m.talksWhen = [streams](DollarCall& c) { return StreamsMayTalk(c, streams); };
    m.tick = [streams](DollarCall& c) { RunStreams(c, streams, ResetUnit); };
    return m;
}

// The five flags in a row are noIo, shutter, lampTest, low190 and bare, followed by the starting
// model index: 3 is DAD400-S, 11 is DAD800-S and 0 is DAD400-1. The table is built once and kept,
// so references to its rows stay valid. DUNOK-QOZ is the one row whose name differs from its
// prefix.
const std::vector<Board>& Boards() {
    static const std::vector<Board> boards = {
        {"MOLA18", "MOLA18", Kind::Mola64, false, true, false, false, false, 3, 57600, {460800},
         "MOLA18 detector: 57600 (and 460800), \"#\" lines, streams, shutter"},
        {"MOLA20", "MOLA20", Kind::Mola64, false, true, false, true, false, 3, 57600, {460800},
         "MOLA20 detector: 57600 (and 460800), \"#\" lines, streams, shutter, from 190 nm"},
        {"QOZ18", "QOZ18", Kind::Mola64, false, false, false, false, false, 3, 57600, {460800},
         "QOZ18 detector: 57600 (and 460800), \"#\" lines, streams"},
        {"QOZ20", "QOZ20", Kind::Mola64, false, false, false, true, false, 3, 57600, {460800},
         "QOZ20 detector: 57600 (and 460800), \"#\" lines, streams, from 190 nm"},
        {"QOZ25", "QOZ25", Kind::Mola64, true, false, false, false, false, 3, 57600, {460800},
         "QOZ25 detector (no I/O board): 57600 (and 460800), \"#\" lines, streams"},
        {"QOZ14", "QOZ14", Kind::Mola64, false, false, false, false, false, 0, 57600, {460800},
         "QOZ14 detector: 57600 (and 460800), \"#\" lines, streams"},
        {"QOZ18LT", "QOZ18LT", Kind::Mola64, false, false, true, false, false, 11, 57600, {460800},
         "QOZ18 lamp-test kit: 57600 (and 460800), \"#\" lines, streams"},
        {"MOLA18LT", "MOLA18LT", Kind::Mola64, false, true, true, false, false, 11, 57600, {460800},
         "MOLA18 lamp-test kit: 57600 (and 460800), \"#\" lines, streams, shutter"},
        {"TALBOARD", "TALBOARD", Kind::Mola64, false, false, false, false, true, 0, 57600, {460800},
         "TALBOARD: 57600 (and 460800), \"#\" lines, streams"},
        {"PERNBOARD", "PERNBOARD", Kind::Mola64, true, false, false, false, true, 0, 57600, {460800},
         "PERNBOARD (no I/O board): 57600 (and 460800), \"#\" lines, streams"},
        {"QOZ", "QOZ", Kind::Qoz, false, false, false, true, false, 3, 115200, {},
         "QOZ detector: 115200, \"#\" lines, polled or \"#AXs\" stream, display unit on request"},
        {"DUNOK-QOZ", "DUNOKQOZ", Kind::Dunok, false, false, false, true, true, 3, 115200, {},
         "DUNOK-QOZ test set-up: 115200, \"#\" lines, polled"},
    };
    return boards;
}

}  // namespace

// The names come in table order and are the ones MolaModel() accepts.
std::vector<std::string> MolaModelNames() {
    std::vector<std::string> names;
    for (const Board& b : Boards()) names.push_back(b.name);
    return names;
}

// The name has to match exactly, capitals included. For an unknown one the result is false and out
// is left as it was.
bool MolaModel(std::string_view name, CcdModel& out) {
    for (const Board& b : Boards()) {
        if (name != b.name) continue;
        // Made before Make(), which stores pointers into it in the handlers. A new one for each
        // call keeps two simulated units from mixing up their recorded spectra.
        out.shared = std::make_shared<Shared>();
        out.line = Make(b, out.shared);
        out.summary = b.summary;
        out.tcpDefault = false;
        return true;
    }
    return false;
}

}  // namespace vsim::ccd
