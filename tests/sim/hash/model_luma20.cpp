// LUMA20 and LUMAG20, the LED absorbance detectors (and the bare board
// KELDBOARD), on the "#" line at 57600 8N1, LF (the unit may be set to
// 115200, 230400 or 460800 with SetLine: set baud_idx 1..3 to match), or
// behind the maker's Ethernet module (TCP 10001). They stream status and
// absorbance lines once subscribed and answer commands in between.
//
// Identity: "#DTr" "DTr" + dt_text (LUMA20FIX, LUMAG20FIX or KELDBOARD),
// "#MDr" "MDr" + md_text (the variant: "1" one channel, "2" two),
// "#HWr" "#SWr" "#SNr" "#EXr" (OEM name) "#ASr" (the advanced description)
// "#USr" (the user's text) "#CNr" (CPU id): texts hw, sw ("136"; its
// leading number gates "GT", "DP" above 129 and "ZM" above 134: older
// firmware answers them "???"), sn, oem, adv, user, cpu. "#USw" + up to 16
// characters only in calibration mode ("#MCwT" / "#MCwF", answered
// "MCwT" / "MCwF").
//
// Settings (a malformed or out-of-range write is refused, "XXwERR"):
//   "#LPr" "LPrT" / "LPrF" (LEDs switched on or off), "#LPwT" "#LPwF"
//   "#WLr" "WLrA254" (one channel) / "WLrA254B280" (two)
//   "#TCr" "TCr" + ms; "#TCw%05d" 50..10000 ms, echoed as sent
//   "#SFr" "SFr" + rate (Hz); "#SFw%02d" 1..50, echoed as sent
//   "#RFr" "RFr50"; "#RFw%02d" 50 or 60
//   "#ZMr" / "#ZMw%d" autozero memory 0/1 (firmware above 134)
//   "#FGr" "FGr" + 2 digits; "#FGw%02d" 0..11: the UIO line's function
//   "#FSr" "FSr" + 4 hex digits: function << 12 | line state (an input
//          function: bit 0 = din; "DOUT remote" (6): bit 0 = dout; the
//          analog input (11): ain_mv); "#FSw%04X" sets dout from bit 0
//          while the function is 6 (else "FSwERR"), echoed as "#FSr"
//   "#FTr" "FTr%+05d"; "#FTw%+05d" -100..4000 mAU
//   "#NRr" / "#NRw%d" 0..2; "#GTr" / "#GTw%d" 0..7 (firmware above 129);
//   "#ALr" / "#ALw%d" 0/1
//   "#DSr" "DSrG4R0S0K1"; "#DPr" "DPrG4R0S0K1T0M0" (firmware above 129);
//          "#DSwG.R.S.K." / "#DPwG.R.S.K.T.M." (G 1..8, R 0..5, S 0..2,
//          K 0..2, T 0..2, M 0..1), echoed in the layout of the read
//   "#IXr" "IXr" + per channel "AR" 6 digits (0.001 %) blank flag "AM" 6
//          digits blank flag (20 characters; B the same) + ":" + the sum
//          of those characters (4 hex digits)
//   "#LAr" "LAr" + 8 hex digits (LED hours in seconds); "#RTr" the same
//          of the device's run time
//   "#SYr%X" the status block of that page (below): "SYr" + 96 hex digits +
//          ":" + the sum of the 96 digits
//   "#MSwS%dA%dI%d" the subscription: S status lines, A absorbance lines,
//          I taken and ignored; "MSw"
// Actions: "#ZRw" (autozero: readings from now against the absorbance now;
// state 3 for autozero_ms; "ZRwERR" while the LEDs are not lit), "#SGw" +
// digits, "#HCw", "#BEw" (errors and warnings cleared), "#DHwT" / "#DHwF"
// (time-out supervision off / on, as VIVO7000's), "#GCw" (graph cleared):
// each answered by its three letters. Stored records "#ZIv", "#ZIv%02d"
// (parts 00..parts-1; 05 holds ERRORS, 12 hex digits, WARNINGS and
// ERWG_LOG). Anything else: "???".
//
// Streams: "SYs" + status block hex + ":" + sum every status_period_ms
// (pages 0..7 in turn); "AXs" + per channel the letter, the absorbance in
// 0.001 mAU ("%08ld"), a blank and the flag digit (11 characters) + ":" +
// sum (4 hex digits), at the sample rate; both divided by speed.
// Status block (48 bytes): page, state (0 idle with the LEDs off, 1 LEDs
// warming, 2 measuring, 3 autozero; cal when set), 0, LEDs on, UIO word
// (big-endian), 4 zero bytes, bytes 10-13 (byte 11: 1 while the absorbance lines are subscribed),
// errors (6 bytes, bit n in byte n/8), warnings (2), flags (byte 22 low:
// bit 0 power good, 1 remote, 2 time-out supervision off, 3 Ethernet module,
// 4 calibration mode), 24 bytes of the page: 0 intensities AR, AM, BR, BM
// (floats, big-endian), 1 run time, LED run time, age, LED age (seconds,
// big-endian), 2 two bytes, baud_idx, CPU temperature (float at 44-47),
// 3 six supply voltages (Vleds: v_led), 4 lamp at power-on, rate, negative
// range, rejection, time constant (ms) and threshold (big-endian 16 bits),
// autozero memory.
//
// State (Get/Set): variant (0 one channel, 1 two), lamp (0 off, 1 warming,
// 2 lit) with lamp_since, lamp_warmup_ms, life_hours, life_ms (the LEDs'),
// tc_ms, rate_hz, rf_hz, zm, fg, din, dout, ain_mv, threshold, nr, gt, al,
// disp_g, disp_r, disp_s, disp_k, disp_t, disp_m, wl_a, wl_b, abs_a, abs_b
// (mAU), zero_a, zero_b, flag_a, flag_b, int_ar, int_am, int_br, int_bm (%),
// int_flags, cal, autozero_until, autozero_ms, errors, warnings,
// flags_extra, eth_connected, cal_mode, supervise, remote, last_command_ms,
// remote_timeout_ms, run_s, age_s, baud_idx, v_led, sub_s, sub_a, sub_i,
// status_period_ms, speed, next_status, next_abs, page, beeps, autozeros,
// graph_clears, parts, logged_errors, logged_warnings, logged_state.
// Stream faults as VIVO7000's: bad_sums, half_lines, fragments,
// status_errs, data_before_reply.
// Texts: dt_text, md_text, hw, sw, sn, oem, adv, user, cpu, erwg_log.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "sim/hash/hash_models.h"
#include "sim/hash/stream_parts.h"

namespace vsim {

namespace {

using hash::PutBig;
using hash::PutFloat;
using hash::PutLittle;

bool Two(const DollarCall& c) { return c.Int("variant") != 0; }
bool Lit(const DollarCall& c) { return c.Int("lamp") == 2; }
long Firmware(const DollarCall& c) { return hash::FirmwareNumber(c.Text("sw")); }

long State(const DollarCall& c) {
    if (c.Int("cal") != 0) return c.Int("cal");
    if (c.Int("lamp") == 0) return 0;
    if (c.Int("lamp") == 1) return 1;
    return c.Now() < c.Get("autozero_until") ? 3 : 2;
}

long UioWord(const DollarCall& c) {
    const long fg = c.Int("fg") & 15;
    long line = 0;
    if (fg <= 5) line = c.Int("din") & 1;
    else if (fg == 6) line = c.Int("dout") & 1;
    else if (fg == 11) line = c.Int("ain_mv");
    return fg << 12 | (line & 0xFFF);
}

long Flags(const DollarCall& c) {
    long f = c.Int("flags_extra") | 0x1;
    if (c.Int("remote")) f |= 0x2;
    if (!c.Int("supervise")) f |= 0x4;
    if (c.Int("eth_connected")) f |= 0x8;
    if (c.Int("cal_mode")) f |= 0x10;
    return f & 0xFFFF;
}

std::string StatusHex(const DollarCall& c, int page) {
    uint8_t b[48] = {};
    b[0] = uint8_t(page);
    b[1] = uint8_t(State(c));
    b[3] = c.Int("lamp") != 0;
    PutBig(b + 4, uint32_t(UioWord(c)), 2);
    b[11] = c.Int("sub_a") != 0;
    PutLittle(b + 14, uint64_t(c.Get("errors")), 6);
    PutLittle(b + 20, uint64_t(c.Int("warnings")), 2);
    PutLittle(b + 22, uint64_t(Flags(c)), 2);
    uint8_t* p = b + 24;
    switch (page) {
        case 0: {
            const char* names[] = {"int_ar", "int_am", "int_br", "int_bm"};
            for (int i = 0; i < 4; ++i) PutFloat(p + 4 * i, c.Get(names[i]));
            break;
        }
        case 1:
            PutBig(p, uint32_t(c.Int("run_s")));
            PutBig(p + 4, uint32_t(c.Int("life_hours") * 3600 + c.Int("life_ms") / 1000));
            PutBig(p + 8, uint32_t(c.Int("age_s")));
            PutBig(p + 12, uint32_t(c.Int("life_hours") * 3600 + c.Int("life_ms") / 1000));
            break;
        case 2:
            p[2] = uint8_t(c.Int("baud_idx"));
            PutFloat(b + 44, 41.5);
            break;
        case 3: {
            const double volts[] = {24.0, 5.2, 3.3, 4.8, -0.2, c.Get("v_led")};
            for (int i = 0; i < 6; ++i) PutFloat(p + 4 * i, volts[i]);
            break;
        }
        case 4:
            p[0] = uint8_t(c.Int("al"));
            p[3] = uint8_t(c.Int("rate_hz"));
            p[4] = uint8_t(c.Int("nr"));
            p[5] = uint8_t(c.Int("rf_hz"));
            PutBig(p + 6, uint32_t(c.Int("tc_ms")), 2);
            PutBig(p + 8, uint32_t(c.Int("threshold")) & 0xFFFF, 2);
            p[10] = uint8_t(c.Int("zm"));
            break;
        default:
            break;
    }
    return hash::HexOf(b, sizeof b);
}

std::string StatusLine(const char* head, const std::string& hex) { return head + hex + ":" + hash::Sum16(hex); }

std::string AbsGroups(const DollarCall& c) {
    auto group = [&](char letter, const char* value, const char* zero, const char* flag) {
        const long v = std::clamp(std::lround((c.Get(value) - c.Get(zero)) * 1000), -9999999L, 99999999L);
        return DollarFormat("%c%08ld %ld", letter, v, c.Int(flag) & 3);
    };
    std::string out = group('A', "abs_a", "zero_a", "flag_a");
    if (Two(c)) out += group('B', "abs_b", "zero_b", "flag_b");
    return out;
}

std::string AbsLine(const DollarCall& c) {
    const std::string groups = AbsGroups(c);
    return "AXs" + groups + ":" + hash::Sum16(groups);
}

std::string Intensities(const DollarCall& c) {
    auto group = [&](char ch, const char* ref, const char* meas, int shift) {
        const long flags = c.Int("int_flags") >> shift;
        return DollarFormat("%cR%06ld %ld%cM%06ld %ld", ch, std::lround(c.Get(ref) * 1000), flags & 1, ch,
                            std::lround(c.Get(meas) * 1000), (flags >> 1) & 1);
    };
    std::string out = group('A', "int_ar", "int_am", 0);
    if (Two(c)) out += group('B', "int_br", "int_bm", 2);
    return out + ":" + hash::Sum16(out);
}

// A setting written as a number in lo..hi, echoed as sent.
DollarHandler Number(const char* name, long lo, long hi, bool hex = false) {
    return [=](DollarCall& c) -> DollarReply {
        const std::string& a = c.arg();
        char* end = nullptr;
        const long v = std::strtol(a.c_str(), &end, hex ? 16 : 10);
        if (a.empty() || *end != '\0' || v < lo || v > hi) return hash::Refused(c);
        c.Set(name, v);
        return dollar::HashReply(c, a);
    };
}

DollarHandler Gated(long above, DollarHandler handle) {
    return [=](DollarCall& c) -> DollarReply { return Firmware(c) > above ? handle(c) : std::string("???"); };
}

std::string Display(const DollarCall& c, bool full) {
    std::string out = DollarFormat("G%ldR%ldS%ldK%ld", c.Int("disp_g"), c.Int("disp_r"), c.Int("disp_s"), c.Int("disp_k"));
    if (full) out += DollarFormat("T%ldM%ld", c.Int("disp_t"), c.Int("disp_m"));
    return out;
}

DollarHandler WriteDisplay(bool full) {
    return [full](DollarCall& c) -> DollarReply {
        const std::string& a = c.arg();
        const char* letters = full ? "GRSKTM" : "GRSK";
        const char* names[] = {"disp_g", "disp_r", "disp_s", "disp_k", "disp_t", "disp_m"};
        const long lo[] = {1, 0, 0, 0, 0, 0};
        const long hi[] = {8, 5, 2, 2, 2, 1};
        const size_t n = full ? 6 : 4;
        if (a.size() != 2 * n) return hash::Refused(c);
        long v[6] = {};
        for (size_t i = 0; i < n; ++i) {
            v[i] = a[2 * i + 1] - '0';
            if (a[2 * i] != letters[i] || v[i] < lo[i] || v[i] > hi[i]) return hash::Refused(c);
        }
        for (size_t i = 0; i < n; ++i) c.Set(names[i], v[i]);
        return dollar::HashReply(c, Display(c, full));
    };
}

DollarReply Subscribe(DollarCall& c) {
    const std::string& a = c.arg();
    const size_t pa = a.find('A'), pi = a.find('I');
    if (a.empty() || a[0] != 'S' || pa == std::string::npos || pi == std::string::npos || pa > pi ||
        !hash::Digits(a.substr(1, pa - 1), pa - 1) || !hash::Digits(a.substr(pa + 1, pi - pa - 1), pi - pa - 1) ||
        !hash::Digits(a.substr(pi + 1), a.size() - pi - 1) || pa == 1 || pi == pa + 1 || pi + 1 == a.size())
        return hash::Refused(c);
    const bool s = std::atol(a.c_str() + 1) != 0, ab = std::atol(a.c_str() + pa + 1) != 0;
    if (s && !c.Int("sub_s")) c.Set("next_status", c.Now());
    if (ab && !c.Int("sub_a")) c.Set("next_abs", c.Now());
    c.Set("sub_s", s);
    c.Set("sub_a", ab);
    c.Set("sub_i", std::atol(a.c_str() + pi + 1) != 0);
    return dollar::HashReply(c, "");
}

std::string LogEntry(uint32_t seconds, int previous, int state, int leds, uint64_t errors, uint32_t warnings) {
    uint8_t e[16] = {};
    PutBig(e, seconds);
    e[4] = uint8_t(previous);
    e[5] = uint8_t(state);
    e[7] = uint8_t(leds);
    PutLittle(e + 8, errors, 6);
    PutLittle(e + 14, warnings, 2);
    return "0x" + hash::HexOf(e, sizeof e);
}

std::vector<std::string> Parts(const DollarCall& c) {
    std::vector<std::string> parts;
    parts.push_back("RG_Model:" + c.Text("dt_text") + "-" + c.Text("md_text") + ";CG_Firmware:" + c.Text("sw") +
                    ";FG_Serial:" + c.Text("sn") + ";CG_Hardware:" + c.Text("hw") + ";FG_OemName:" + c.Text("oem") +
                    ";FG_UserSpec:" + c.Text("user") + ";RG_CpuId:" + c.Text("cpu") + ";");
    parts.push_back(DollarFormat("RF_CHANNELS:%d;RF_WL_A:%ld;RF_WL_B:%ld;RF_ETHM_CONNECTED:%ld;", Two(c) ? 2 : 1,
                                 c.Int("wl_a"), c.Int("wl_b"), c.Int("eth_connected")));
    parts.push_back(DollarFormat("FP_TC_MS:%ld[50_10000];FP_RATE_HZ:%ld;FP_RF_HZ:%ld;FP_UIO:%ld;FP_THRESHOLD:%ld[-100_4000];"
                                 "FP_DISPLAY:%s;FL_ABS_MAX:4000;",
                                 c.Int("tc_ms"), c.Int("rate_hz"), c.Int("rf_hz"), c.Int("fg"), c.Int("threshold"),
                                 Display(c, true).c_str()));
    parts.push_back(DollarFormat("FI_DEV_TIME:%.3f;FI_LEDS_TIME:%.3f;RM_ABS_A:%.3f;RM_ABS_B:%.3f;RM_ITS_AR:%.3f;"
                                 "RM_ITS_AM:%.3f;RM_VLEDS:%.2f;",
                                 c.Get("run_s") / 3600, c.Get("life_hours") + c.Get("life_ms") / 3600000,
                                 c.Get("abs_a") - c.Get("zero_a"), c.Get("abs_b") - c.Get("zero_b"), c.Get("int_ar"),
                                 c.Get("int_am"), c.Get("v_led")));
    parts.push_back("RC_ABS_COEF_A:1.0213[0.5_2];RC_ABS_COEF_B:0.9874[0.5_2];RC_DARK_A:0x00001F40;");
    parts.push_back(DollarFormat("RS_STATE:%ld;RS_ERRORS:", State(c)) + [&] {
        uint8_t e[6];
        PutLittle(e, uint64_t(c.Get("errors")), 6);
        return hash::HexOf(e, 6);
    }() + ";RS_WARNINGS:" + [&] {
        uint8_t w[2];
        PutLittle(w, uint64_t(c.Int("warnings")), 2);
        return hash::HexOf(w, 2);
    }() + ";FZ_ERWG_LOG:" + c.Text("erwg_log") + ";");
    hash::SpareParts(c, parts);
    return parts;
}

void Log(DollarCall& c) {
    const double errors = c.Get("errors");
    const long warnings = c.Int("warnings"), state = State(c);
    hash::LogOnChange(c, errors, warnings, state, [&](int previous) {
        return LogEntry(uint32_t(c.Int("age_s")), previous, int(state), int(c.Int("lamp") != 0), uint64_t(errors),
                        uint32_t(warnings));
    });
}

void Stream(DollarCall& c) {
    const double speed = std::max(1e-3, c.Get("speed"));
    std::vector<hash::LineStream> streams = {
        {"next_status", std::max(1.0, c.Get("status_period_ms")) / speed, c.Int("sub_s") != 0,
         [](DollarCall& c) {
             const int page = int(c.Int("page") & 7);
             c.Set("page", (page + 1) & 7);
             const std::string hex = hash::TakeOne(c, "status_errs") ? "ERR" + std::string(93, '0') : StatusHex(c, page);
             hash::EmitLine(c, StatusLine("SYs", hex), false);
         }},
        {"next_abs", 1000.0 / std::max(1L, c.Int("rate_hz")) / speed, c.Int("sub_a") != 0,
         [](DollarCall& c) { hash::EmitLine(c, AbsLine(c), true); }},
    };
    hash::RunStreams(c, streams);
}

DollarHandler Counted(const char* name) {
    return [name](DollarCall& c) {
        c.Set(name, c.Get(name) + 1);
        return dollar::HashReply(c, "");
    };
}

DollarModel Luma(const char* name, const char* type, bool two) {
    DollarModel m = hash::Line(name, 57600);
    m.values = {
        {"variant", two},       {"lamp", 0},          {"lamp_since", 0},     {"lamp_warmup_ms", 1000},
        {"life_hours", 321},    {"life_ms", 0},       {"tc_ms", 1000},       {"rate_hz", 10},
        {"rf_hz", 50},          {"zm", 0},            {"fg", 1},             {"din", 0},
        {"dout", 0},            {"ain_mv", 0},        {"threshold", 1000},   {"nr", 0},
        {"gt", 0},              {"al", 0},            {"disp_g", 4},         {"disp_r", 0},
        {"disp_s", 0},          {"disp_k", 1},        {"disp_t", 0},         {"disp_m", 0},
        {"wl_a", 254},          {"wl_b", 280},        {"abs_a", 0},          {"abs_b", 0},
        {"zero_a", 0},          {"zero_b", 0},        {"flag_a", 0},         {"flag_b", 0},
        {"int_ar", 85.5},       {"int_am", 84.25},    {"int_br", 80.125},    {"int_bm", 79.5},
        {"int_flags", 0},       {"cal", 0},           {"autozero_until", 0}, {"autozero_ms", 500},
        {"errors", 0},          {"warnings", 0},      {"flags_extra", 0},    {"eth_connected", 0},
        {"cal_mode", 0},        {"supervise", 0},     {"remote", 0},         {"last_command_ms", 0},
        {"remote_timeout_ms", 5000}, {"run_s", 0},    {"age_s", 7654321},    {"baud_idx", 0},
        {"v_led", 3.2},         {"sub_s", 0},         {"sub_a", 0},          {"sub_i", 0},
        {"status_period_ms", 200}, {"speed", 1},      {"next_status", 0},    {"next_abs", 0},
        {"page", 0},            {"beeps", 0},         {"autozeros", 0},      {"graph_clears", 0},
        {"parts", 6},           {"logged_errors", 0}, {"logged_warnings", 0}, {"logged_state", 0},
        {"bad_sums", 0},        {"half_lines", 0},    {"fragments", 0},      {"status_errs", 0},
        {"data_before_reply", 0},
    };
    m.texts = {
        {"dt_text", type}, {"md_text", two ? "2" : "1"}, {"hw", "3"}, {"sw", "136"}, {"sn", "2004711"},
        {"oem", "TAVO"}, {"adv", "LED detector 254/280 nm"}, {"user", "Prep line"}, {"cpu", "7C31A0E5"},
        {"erwg_log", LogEntry(18000, 0, 2, 1, uint64_t(1) << 3, 0)},
    };
    m.commands = {
        hash::TextQuery("#DTr", "dt_text"),
        hash::TextQuery("#MDr", "md_text"),
        {"#LPr", "", [](DollarCall& c) { return dollar::HashReply(c, c.Int("lamp") != 0 ? "T" : "F"); }},
        {"#LPw", "A", hash::LampSwitch()},
        {"#WLr", "",
         [](DollarCall& c) {
             return dollar::HashReply(c, Two(c) ? DollarFormat("A%03ldB%03ld", c.Int("wl_a"), c.Int("wl_b"))
                                                : DollarFormat("A%03ld", c.Int("wl_a")));
         }},
        {"#TCr", "", dollar::HashRead("tc_ms", "%ld")},
        {"#TCw", "*", Number("tc_ms", 50, 10000)},
        {"#SFr", "", dollar::HashRead("rate_hz", "%ld")},
        {"#SFw", "*", Number("rate_hz", 1, 50)},
        {"#RFr", "", dollar::HashRead("rf_hz", "%ld")},
        {"#RFw", "*",
         [](DollarCall& c) -> DollarReply {
             if (c.arg() != "50" && c.arg() != "60") return hash::Refused(c);
             c.Set("rf_hz", std::atol(c.arg().c_str()));
             return dollar::HashReply(c, c.arg());
         }},
        {"#ZMr", "", Gated(134, dollar::HashRead("zm", "%ld"))},
        {"#ZMw", "*", Gated(134, Number("zm", 0, 1))},
        {"#FGr", "", dollar::HashRead("fg", "%02ld")},
        {"#FGw", "*", Number("fg", 0, 11)},
        {"#FSr", "", [](DollarCall& c) { return dollar::HashReply(c, DollarFormat("%04lX", UioWord(c))); }},
        {"#FSw", "*",
         [](DollarCall& c) -> DollarReply {
             if (c.Int("fg") != 6 || c.arg().size() != 4 ||
                 c.arg().find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos)
                 return hash::Refused(c);
             c.Set("dout", std::strtol(c.arg().c_str(), nullptr, 16) & 1);
             return dollar::HashReply(c, DollarFormat("%04lX", UioWord(c)));
         }},
        {"#FTr", "", dollar::HashRead("threshold", "%+05ld")},
        {"#FTw", "*", Number("threshold", -100, 4000)},
        {"#NRr", "", dollar::HashRead("nr", "%ld")},
        {"#NRw", "*", Number("nr", 0, 2)},
        {"#GTr", "", Gated(129, dollar::HashRead("gt", "%ld"))},
        {"#GTw", "*", Gated(129, Number("gt", 0, 7))},
        {"#ALr", "", dollar::HashRead("al", "%ld")},
        {"#ALw", "*", Number("al", 0, 1)},
        {"#DSr", "", [](DollarCall& c) { return dollar::HashReply(c, Display(c, false)); }},
        {"#DSw", "*", WriteDisplay(false)},
        {"#DPr", "", Gated(129, [](DollarCall& c) -> DollarReply { return dollar::HashReply(c, Display(c, true)); })},
        {"#DPw", "*", Gated(129, WriteDisplay(true))},
        {"#IXr", "", [](DollarCall& c) { return dollar::HashReply(c, Intensities(c)); }},
        {"#LAr", "",
         [](DollarCall& c) {
             return dollar::HashReply(c, DollarFormat("%08lX", c.Int("life_hours") * 3600 + c.Int("life_ms") / 1000));
         }},
        {"#RTr", "", [](DollarCall& c) { return dollar::HashReply(c, DollarFormat("%08lX", c.Int("run_s"))); }},
        {"#SYr", "x",
         [](DollarCall& c) {
             return StatusLine("SYr", StatusHex(c, int(std::strtol(c.arg().c_str(), nullptr, 16) & 7)));
         }},
        {"#MSw", "*", Subscribe},
        {"#ZRw", "",
         [](DollarCall& c) -> DollarReply {
             if (!Lit(c)) return hash::Refused(c);
             c.Set("zero_a", c.Get("abs_a"));
             c.Set("zero_b", c.Get("abs_b"));
             c.Set("autozero_until", c.Now() + c.Get("autozero_ms"));
             c.Set("autozeros", c.Get("autozeros") + 1);
             return dollar::HashReply(c, "");
         }},
        {"#SGw", "d*", Counted("beeps")},
        {"#HCw", "", [](DollarCall& c) { return dollar::HashReply(c, ""); }},
        {"#BEw", "",
         [](DollarCall& c) {
             c.Set("errors", 0);
             c.Set("warnings", 0);
             return dollar::HashReply(c, "");
         }},
        hash::SupervisionSwitch(),
        {"#GCw", "", Counted("graph_clears")},
        {"#ZIv", "*", [](DollarCall& c) { return hash::ReportReply(c, Parts(c)); }},
    };
    for (DollarCommand& cmd : hash::DetectorTexts("#EXr")) m.commands.push_back(std::move(cmd));
    auto dataLine = [](DollarCall& c) { hash::EmitLine(c, AbsLine(c), true); };
    for (DollarCommand& cmd : m.commands) cmd.handler = hash::Heard(cmd.handler, dataLine);
    m.talksUnasked = true;
    m.talksWhen = [](DollarCall& c) { return c.Int("sub_s") != 0 || c.Int("sub_a") != 0; };
    m.tick = [](DollarCall& c) {
        dollar::LampTick(c);
        c.Set("run_s", c.Get("run_s") + c.Elapsed() / 1000);
        c.Set("age_s", c.Get("age_s") + c.Elapsed() / 1000);
        Log(c);
        hash::Supervise(c, [](DollarCall& c) {
            c.Set("sub_s", 0);
            c.Set("sub_a", 0);
            c.Set("sub_i", 0);
        });
        Stream(c);
    };
    return m;
}

}  // namespace

DollarModel Luma20Model(int kind, bool twoChannels) {
    static const char* const types[] = {"LUMA20FIX", "LUMAG20FIX", "KELDBOARD"};
    static const char* const names[] = {"LUMA20", "LUMAG20", "KELDBOARD"};
    const int k = std::clamp(kind, 0, 2);
    return Luma(names[k], types[k], twoChannels || k == 2);
}

}  // namespace vsim
