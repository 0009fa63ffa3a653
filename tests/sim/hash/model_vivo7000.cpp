// VIVO7000, the conductivity and pH monitor, in its two models VARA7200
// (conductivity channels A and B) and VARO7100 (channel A only), on the "#"
// line at 57600 8N1, LF (the unit may be set to 115200 with SetLine: a
// station probing 57600 first then hears nothing), or behind the maker's
// Ethernet module (TCP 10001, HashSim::ServeTcp). It streams measured lines
// on the link that carries its commands and answers commands in between.
//
// Identity: "#DTr" "DTr" + dt_text ("NVDM7"), "#MDr" "MDr" + VARA7200 /
// VARO7100 (md_text instead when set), "#HWr" "#SWr" "#SNr" "#DOr" (OEM
// name) "#ASr" (the advanced description) "#USr" (the user's text) "#CNr"
// (CPU id): the echo and the text of state hw, sw, sn, oem, adv, user, cpu.
// "#USw" + up to 16 characters stores the user's text (as sent,
// echoed "USw" + it); only in calibration mode, else "USwERR".
//
// Settings (echoed in the layout of the read; a malformed or out-of-range
// write is refused with the three letters and "ERR" and changes nothing):
//   "#CDr"   "CDrA0B1P0T0U1V1": '0' enabled, '1' disabled, channels A, B
//            (conductivity), P (pH), T, U, V (temperatures at A, B, pH);
//            "#CDwA.B.P.T.U.V." sets them; channels not installed stay '1'
//   "#SFr"   "SFrS3X3Y2Z3": rate digits 0..4 (1, 2, 5, 10, 20 lines/s) of
//            the streams S, X, Y, Z; "#SFwS.X.Y.Z." sets them
//   "#TCr"   "TCrA4B4P4": time-constant digits 0..7 (P at least 1)
//   "#RAr" "#RBr"   "RArT250C+0000": reference temperature x 10 and
//            coefficient x 1000 (%/°C) of channel A / B; "#RAwT%03dC%+05d"
//            sets them (200..300, -1000..+5000)
//   "#RTr"   "RTrR" + 8 hex digits (run time, s) + "G" + 8 hex digits
//            (device time, s)
//   "#MSwS%d%04XX%d%04XY%d%04XZ%d%04X"   streams S, X, Y, Z on or off
//            (the four-digit words are taken and ignored); "MSw"
//   "#STr" + hex digit   the status reply of that page (0..7, below)
// Actions: "#ZRw" "ZRw" (autozero, counted), "#SGw" + digit "SGw" (beeps),
// "#HCw" "HCw" (keep remote), "#BEw" "BEw" (error sound off, counted),
// "#DHwT" / "#DHwF" "DHw" (time-out supervision off / on: while on, a unit
// that hears no command for remote_timeout_ms leaves remote and switches
// all its streams off), "#MCwT" / "#MCwF" "MCwT" / "MCwF" (calibration
// mode).
// Calibration (only in calibration mode, else "CCwERR" / "PCwERR"):
//   "#CCwL0R%06d" / "#CCwL1R%06d"   channel A / B at the setpoint x 1000
//            (mS/cm): the cell constant becomes constant x setpoint /
//            measured, the calibration value the setpoint; "CCwT". Refused
//            for a channel not installed, a setpoint outside its limits or a
//            constant that would leave its limits (error bit 16 + 2 x channel
//            below, 17 + 2 x channel above)
//   "#CCwL4" .. "#CCwL7"   "CCwT"; "#CCwL8" stores ("CCwT", cal_stores);
//            "#CCwLA" / "#CCwLB" the defaults of channel A / B
//   "#PCwL0P%04d" / "#PCwL1P%04d"   pH point 1 / 2 at the setpoint x 100:
//            the point's value and the electrode voltage now; the slope and
//            offset follow from both points ("PCwT"). Refused when the other
//            point's value is less than 1.0 pH away, outside the limits, or
//            when slope or offset would leave theirs (error bits 24-27)
//   "#PCwL8" stores, "#PCwLA" the pH defaults
// Stored records: "#ZIv" answers "ZIv" and the whole item list;
// "#ZIv%02d" answers "ZIv" + the two digits + that part (parts 00 .. parts-1:
// 00 general, 01 configuration with RF_CDA_INSTALLED: ... RF_ETHM_CONNECTED:,
// 02 parameters, 03 information and measured values, 04 calibration
// registers RC_CELL_CSTA: ... RC_PHE_OFFSET:, 05 system values with ERRORS,
// WARNINGS and ERWG_LOG, further parts spare items); beyond: "ZIvERR".
// Anything else: "???".
//
// Streams, once switched on, at the rates of "#SFw" (times speed):
//   "RXs" + rate digit + 2 hex sequence digits + ":" + payload + ":" + sum
//   of the payload (4 hex digits) + LF; X carries the fields A (conductivity
//   A), B, C (relative conductivity A: compensated to its reference
//   temperature), D, T, U of the enabled channels, Y carries P (pH) and V,
//   Z nothing. A/B/C/D: letter, 6 characters integer, "e", exponent digit
//   (value x 10^e x 0.000001 mS/cm); P: 5 characters, 0.001 pH; T/U/V: 5
//   characters, 0.01 °C; a field in dash_fields (bit 0 A .. bit 7 V) is
//   filled with dashes.
//   "STs" + 64 hex digits (the 32-byte status block of the next page, 0..7
//   in turn) + ":" + sum of the 64 digits + LF.
// Status block: page, state, 4 unused, status word (big-endian, 0), errors
// (little-endian 32 bits), warnings (16), flags (16: bit 1 remote, 2 time-out
// supervision off, 3 Ethernet module connected, 14 calibration mode, plus
// flags_extra), 16 bytes of the page: 0 conductances and resistances
// (floats), 1 run time, device time and two spare counters (seconds,
// big-endian), 2 switch bytes, 3 four peak voltages, 4 gains, pH voltage,
// ADC voltage, 5 and 6 supply voltages and CPU temperature, 7 zero. Floats
// are IEEE single, big-endian.
//
// State (Get/Set): model (0 VARA7200, 1 VARO7100), inst_cda, inst_cdb,
// inst_php, inst_tpa, inst_tpb, inst_tpp, eth_allowed, eth_connected,
// channels (bits A, B, P, T, U, V), rate_s, rate_x, rate_y, rate_z, tc_a,
// tc_b, tc_p, tref_a, tcoef_a, tref_b, tcoef_b (as sent), stream_mask (bit
// 0 S, 1 X, 2 Y, 3 Z), speed, next_s/x/y/z, seq_x, seq_y, seq_z, page,
// cond_a, cond_b (mS/cm in the cells), cell_a, cell_b (the cells' true
// constants), cst_a, cst_b, cval_a, cval_b (registers) with cst_min,
// cst_max, cval_min, cval_max, ph (in the cell), electrode_slope,
// electrode_offset (mV), ph_cval1, ph_cval2, ph_vp1, ph_vp2, ph_slope,
// ph_offset with ph_min, ph_max, slope_min, slope_max, offset_min,
// offset_max, temp_a, temp_b, temp_p, state, errors, warnings,
// flags_extra, cal_mode, supervise, remote, last_command_ms,
// remote_timeout_ms, run_s, device_s, beeps, autozeros, sound_stops,
// cal_stores, parts, logged_errors, logged_warnings, logged_state.
// Faults of the streams (each counts down as it is used):
//   bad_sums n           the next n streamed lines carry a wrong sum
//   half_lines n         the next n data lines break off halfway, no LF
//   fragments n          the next n lines are preceded by "\r\n"
//   seq_jump n           the next X line skips n sequence numbers
//   status_errs n        the next n status lines are error reports
//                        ("STsERR", 61 zeros, ":", sum)
//   data_before_reply n  the next n replies come right after an X line
// Texts: dt_text, md_text, hw, sw, sn, oem, adv, user, cpu, erwg_log (the
// log entries, "0x" + 32 hex digits each, "," between).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sim/hash/hash_models.h"
#include "sim/hash/stream_parts.h"

namespace vsim {

namespace {

using hash::PutBig;
using hash::PutFloat;
using hash::PutLittle;

const char kStreams[] = "SXYZ";
const double kRates[] = {1, 2, 5, 10, 20};

double RateOf(long digit) { return digit >= 0 && digit <= 4 ? kRates[digit] : 20; }

bool Enabled(const DollarCall& c, int bit) { return (c.Int("channels") >> bit) & 1; }

// The installed flags in the order of the channel bits A, B, P, T, U, V.
const char* const kInstalled[] = {"inst_cda", "inst_cdb", "inst_php", "inst_tpa", "inst_tpb", "inst_tpp"};

long InstalledMask(const DollarCall& c) {
    long mask = 0;
    for (int i = 0; i < 6; ++i)
        if (c.Int(kInstalled[i])) mask |= 1L << i;
    return mask;
}

double MeasuredCond(const DollarCall& c, int ch) {
    const char* const cond[] = {"cond_a", "cond_b"};
    const char* const cell[] = {"cell_a", "cell_b"};
    const char* const cst[] = {"cst_a", "cst_b"};
    const double trueCell = c.Get(cell[ch]);
    return trueCell > 0 ? c.Get(cond[ch]) * c.Get(cst[ch]) / trueCell : 0;
}

double RelativeCond(const DollarCall& c, int ch) {
    const double coef = c.Get(ch ? "tcoef_b" : "tcoef_a") / 1000.0;
    const double tref = c.Get(ch ? "tref_b" : "tref_a") / 10.0;
    const double factor = 1 + coef / 100 * (c.Get(ch ? "temp_b" : "temp_a") - tref);
    return factor > 0 ? MeasuredCond(c, ch) / factor : 0;
}

double ElectrodeVoltage(const DollarCall& c) {
    return c.Get("electrode_offset") + c.Get("electrode_slope") * (c.Get("ph") - 7);
}

double MeasuredPh(const DollarCall& c) {
    const double slope = c.Get("ph_slope");
    return slope != 0 ? 7 + (ElectrodeVoltage(c) - c.Get("ph_offset")) / slope : 7;
}

// A conductivity field: six characters of integer and the exponent digit.
std::string CondField(char letter, double value) {
    for (int e = 0; e <= 9; ++e) {
        const long v = std::lround(value * 1e6 / std::pow(10.0, e));
        if (v <= 999999 && v >= -99999) return DollarFormat("%c%06lde%d", letter, v, e);
    }
    return DollarFormat("%c999999e9", letter);
}

std::string SmallField(char letter, double value, double scale) {
    return DollarFormat("%c%05ld", letter, std::clamp(std::lround(value / scale), -9999L, 99999L));
}

std::string Dashes(const std::string& field) { return field.substr(0, 1) + std::string(field.size() - 1, '-'); }

std::string Payload(const DollarCall& c, char stream) {
    struct Field {
        int index;    // bit of dash_fields: A .. V
        int channel;  // bit of channels
        char stream;
        std::string text;
    };
    const Field fields[] = {
        {0, 0, 'X', CondField('A', MeasuredCond(c, 0))},
        {1, 1, 'X', CondField('B', MeasuredCond(c, 1))},
        {2, 0, 'X', CondField('C', RelativeCond(c, 0))},
        {3, 1, 'X', CondField('D', RelativeCond(c, 1))},
        {4, 2, 'Y', SmallField('P', MeasuredPh(c), 0.001)},
        {5, 3, 'X', SmallField('T', c.Get("temp_a"), 0.01)},
        {6, 4, 'X', SmallField('U', c.Get("temp_b"), 0.01)},
        {7, 5, 'Y', SmallField('V', c.Get("temp_p"), 0.01)},
    };
    std::string out;
    for (const Field& f : fields) {
        if (f.stream != stream || !Enabled(c, f.channel) || !c.Int(kInstalled[f.channel])) continue;
        out += (c.Int("dash_fields") >> f.index) & 1 ? Dashes(f.text) : f.text;
    }
    return out;
}

std::string SampleLine(DollarCall& c, char stream) {
    const std::string seqName = std::string("seq_") + char(stream + 'a' - 'A');
    long seq = c.Int(seqName);
    if (stream == 'X' && c.Int("seq_jump") > 0) {
        seq += c.Int("seq_jump");
        c.Set("seq_jump", 0);
    }
    c.Set(seqName, (seq + 1) & 0xFF);
    const std::string payload = Payload(c, stream);
    const long digit = c.Int(std::string("rate_") + char(stream + 'a' - 'A'));
    return DollarFormat("R%cs%c%02lX:", stream, char('0' + std::clamp(digit, 0L, 9L)), seq & 0xFF) + payload + ":" +
           hash::Sum16(payload);
}

long Flags(const DollarCall& c) {
    long f = c.Int("flags_extra");
    if (c.Int("remote")) f |= 0x2;
    if (!c.Int("supervise")) f |= 0x4;
    if (c.Int("eth_connected")) f |= 0x8;
    if (c.Int("cal_mode")) f |= 0x4000;
    return f & 0xFFFF;
}

std::string StatusHex(const DollarCall& c, int page) {
    uint8_t b[32] = {};
    b[0] = uint8_t(page);
    b[1] = uint8_t(c.Int("state"));
    PutLittle(b + 8, uint32_t(c.Int("errors")), 4);
    PutLittle(b + 12, uint32_t(c.Int("warnings")), 2);
    PutLittle(b + 14, uint32_t(Flags(c)), 2);
    uint8_t* w = b + 16;
    switch (page) {
        case 0:
            for (int ch = 0; ch < 2; ++ch) {
                const double g = MeasuredCond(c, ch);
                PutFloat(w + 4 * ch, g);
                PutFloat(w + 8 + 4 * ch, g > 0 ? 1000.0 / g : 0);
            }
            break;
        case 1:
            PutBig(w, uint32_t(c.Int("run_s")));
            PutBig(w + 4, uint32_t(c.Int("device_s")));
            break;
        case 2:
            w[0] = w[1] = 0x0F;
            break;
        case 3:
            for (int i = 0; i < 4; ++i) PutFloat(w + 4 * i, i < 2 ? 1000.0 : 500.0);
            break;
        case 4:
            w[0] = w[1] = w[2] = w[3] = 3;
            PutFloat(w + 8, ElectrodeVoltage(c));
            PutFloat(w + 12, 2500.0);
            break;
        case 5:
            PutFloat(w, 5.5);
            PutFloat(w + 4, 5.0);
            PutFloat(w + 8, 12.0);
            PutFloat(w + 12, -12.0);
            break;
        case 6:
            PutFloat(w, 24.0);
            PutFloat(w + 4, 38.5);
            break;
        default:
            break;
    }
    return hash::HexOf(b, sizeof b);
}

std::string StatusLine(const char* head, const std::string& hex) { return head + hex + ":" + hash::Sum16(hex); }

std::string HexBytes(uint32_t v, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += DollarFormat("%02X", unsigned(v >> (8 * i)) & 0xFF);
    return out;
}

// One entry of the error and warning log: 16 bytes as 32 hex digits.
std::string LogEntry(uint32_t seconds, int previous, int state, uint32_t errors, uint32_t warnings) {
    uint8_t e[16] = {};
    PutBig(e, seconds);
    e[4] = uint8_t(previous);
    e[5] = uint8_t(state);
    PutLittle(e + 10, errors, 4);
    PutLittle(e + 14, warnings, 2);
    std::string hex = "0x";
    for (uint8_t v : e) hex += DollarFormat("%02X", v);
    return hex;
}

std::string Limited(double v, double lo, double hi) { return DollarFormat("%.10g[%.10g_%.10g]", v, lo, hi); }

std::vector<std::string> Parts(const DollarCall& c) {
    const bool two = c.Int("model") == 0;
    const std::string model = c.Text("md_text").empty() ? (two ? "VARA7200" : "VARO7100") : c.Text("md_text");
    std::vector<std::string> parts;
    parts.push_back("RG_Model:" + model + ";CG_Firmware:" + c.Text("sw") + ";FG_Serial:" + c.Text("sn") +
                    ";CG_Hardware:" + c.Text("hw") + ";FG_OemName:" + c.Text("oem") + ";FG_UserSpec:" +
                    c.Text("user") + ";RG_CpuId:" + c.Text("cpu") + ";");
    static const char* const keys[] = {"RF_CDA_INSTALLED", "RF_CDB_INSTALLED", "RF_PHP_INSTALLED", "RF_TPA_INSTALLED",
                                       "RF_TPB_INSTALLED", "RF_TPP_INSTALLED", "RF_ETHM_ALLOWED",  "RF_ETHM_CONNECTED"};
    static const char* const flags[] = {"inst_cda", "inst_cdb", "inst_php", "inst_tpa",
                                        "inst_tpb", "inst_tpp", "eth_allowed", "eth_connected"};
    std::string config;
    for (int i = 0; i < 8; ++i) config += DollarFormat("%s:%ld;", keys[i], c.Int(flags[i]));
    parts.push_back(config);
    parts.push_back(DollarFormat("FP_CHANNELS:0x%02lX;FP_RATE_S:%ld;FP_RATE_X:%ld;FP_RATE_Y:%ld;FP_RATE_Z:%ld;"
                                 "FP_TC_A:%ld;FP_TC_B:%ld;FP_TC_P:%ld;",
                                 c.Int("channels"), c.Int("rate_s"), c.Int("rate_x"), c.Int("rate_y"), c.Int("rate_z"),
                                 c.Int("tc_a"), c.Int("tc_b"), c.Int("tc_p")) +
                    "FP_TREF_A:" + Limited(c.Get("tref_a") / 10, 20, 30) + ";FP_TCOEF_A:" +
                    Limited(c.Get("tcoef_a") / 1000, -1, 5) + ";FP_TREF_B:" + Limited(c.Get("tref_b") / 10, 20, 30) +
                    ";FP_TCOEF_B:" + Limited(c.Get("tcoef_b") / 1000, -1, 5) + ";FL_COND_MAX:200;");
    parts.push_back(DollarFormat("FI_DEV_TIME:%.3f;RI_RUN_TIME:%.3f;RM_COND_A:%.4f;RM_COND_B:%.4f;RM_PH:%.3f;"
                                 "RM_TEMP_A:%.2f;RM_TEMP_B:%.2f;RM_TEMP_P:%.2f;RM_PH_VOLTAGE:%.2f;",
                                 c.Get("device_s") / 3600, c.Get("run_s") / 3600, MeasuredCond(c, 0),
                                 two ? MeasuredCond(c, 1) : 0.0, MeasuredPh(c), c.Get("temp_a"), c.Get("temp_b"),
                                 c.Get("temp_p"), ElectrodeVoltage(c)));
    parts.push_back("RC_CELL_CSTA:" + Limited(c.Get("cst_a"), c.Get("cst_min"), c.Get("cst_max")) +
                    ";RC_CELL_CSTB:" + Limited(c.Get("cst_b"), c.Get("cst_min"), c.Get("cst_max")) +
                    ";RC_CD_CVALA:" + Limited(c.Get("cval_a"), c.Get("cval_min"), c.Get("cval_max")) +
                    ";RC_CD_CVALB:" + Limited(c.Get("cval_b"), c.Get("cval_min"), c.Get("cval_max")) +
                    ";RC_PH_CVAL1:" + Limited(c.Get("ph_cval1"), c.Get("ph_min"), c.Get("ph_max")) +
                    ";RC_PH_CVAL2:" + Limited(c.Get("ph_cval2"), c.Get("ph_min"), c.Get("ph_max")) +
                    DollarFormat(";RC_PH_VP1:%.10g;RC_PH_VP2:%.10g", c.Get("ph_vp1"), c.Get("ph_vp2")) +
                    ";RC_PHE_SLOPE:" + Limited(c.Get("ph_slope"), c.Get("slope_min"), c.Get("slope_max")) +
                    ";RC_PHE_OFFSET:" + Limited(c.Get("ph_offset"), c.Get("offset_min"), c.Get("offset_max")) + ";");
    parts.push_back(DollarFormat("RS_STATE:%ld;", c.Int("state")) + "RS_ERRORS:" +
                    HexBytes(uint32_t(c.Int("errors")), 4) + ";RS_WARNINGS:" +
                    HexBytes(uint32_t(c.Int("warnings")), 2) + ";FZ_ERWG_LOG:" + c.Text("erwg_log") + ";");
    hash::SpareParts(c, parts);
    return parts;
}

char ChannelDigit(const DollarCall& c, int bit) { return Enabled(c, bit) ? '0' : '1'; }

std::string ChannelText(const DollarCall& c) {
    std::string out;
    const char letters[] = "ABPTUV";
    for (int i = 0; i < 6; ++i) out += std::string(1, letters[i]) + ChannelDigit(c, i);
    return out;
}

// Text of `layout` ("A?B?P?") filled from the argument: true when each
// letter stands where the layout has it and each '?' is one of `digits`.
bool Fits(const std::string& arg, const char* layout, const char* digits) {
    if (arg.size() != std::strlen(layout)) return false;
    for (size_t i = 0; i < arg.size(); ++i) {
        if (layout[i] == '?' ? std::strchr(digits, arg[i]) == nullptr || arg[i] == 0 : arg[i] != layout[i]) return false;
    }
    return true;
}

DollarReply WriteChannels(DollarCall& c) {
    if (!Fits(c.arg(), "A?B?P?T?U?V?", "01")) return hash::Refused(c);
    long bits = 0;
    for (int i = 0; i < 6; ++i)
        if (c.arg()[size_t(2 * i + 1)] == '0') bits |= 1L << i;
    c.Set("channels", bits & InstalledMask(c));
    return dollar::HashReply(c, ChannelText(c));
}

DollarReply Rates(DollarCall& c, bool write) {
    const char* names[] = {"rate_s", "rate_x", "rate_y", "rate_z"};
    if (write) {
        if (!Fits(c.arg(), "S?X?Y?Z?", "01234")) return hash::Refused(c);
        for (int i = 0; i < 4; ++i) c.Set(names[i], c.arg()[size_t(2 * i + 1)] - '0');
    }
    std::string out;
    for (int i = 0; i < 4; ++i) out += DollarFormat("%c%ld", kStreams[i], c.Int(names[i]));
    return dollar::HashReply(c, out);
}

DollarReply TimeConstants(DollarCall& c, bool write) {
    if (write) {
        if (!Fits(c.arg(), "A?B?P?", "01234567") || c.arg()[5] == '0') return hash::Refused(c);
        c.Set("tc_a", c.arg()[1] - '0');
        c.Set("tc_b", c.arg()[3] - '0');
        c.Set("tc_p", c.arg()[5] - '0');
    }
    return dollar::HashReply(c, DollarFormat("A%ldB%ldP%ld", c.Int("tc_a"), c.Int("tc_b"), c.Int("tc_p")));
}

DollarReply TempComp(DollarCall& c, char ch, bool write) {
    const std::string tref = std::string("tref_") + ch;
    const std::string coef = std::string("tcoef_") + ch;
    if (write) {
        const std::string& a = c.arg();
        const bool shape = a.size() == 10 && a[0] == 'T' && a[4] == 'C' && (a[5] == '+' || a[5] == '-') &&
                           hash::Digits(a.substr(1, 3), 3) && hash::Digits(a.substr(6), 4);
        if (!shape) return hash::Refused(c);
        const long t = std::atol(a.substr(1, 3).c_str());
        const long k = std::atol(a.substr(5).c_str());
        if (t < 200 || t > 300 || k < -1000 || k > 5000) return hash::Refused(c);
        c.Set(tref, t);
        c.Set(coef, k);
    }
    return dollar::HashReply(c, DollarFormat("T%03ldC%+05ld", c.Int(tref), c.Int(coef)));
}

DollarReply SwitchStreams(DollarCall& c) {
    const std::string& a = c.arg();
    if (a.size() != 24) return hash::Refused(c);
    long mask = 0;
    for (int i = 0; i < 4; ++i) {
        const std::string field = a.substr(size_t(6 * i), 6);
        if (field[0] != kStreams[i] || (field[1] != '0' && field[1] != '1') ||
            field.find_first_not_of("0123456789ABCDEFabcdef", 2) != std::string::npos)
            return hash::Refused(c);
        if (field[1] == '1') mask |= 1L << i;
    }
    const long before = c.Int("stream_mask");
    const char* next[] = {"next_s", "next_x", "next_y", "next_z"};
    for (int i = 0; i < 4; ++i)
        if ((mask >> i) & 1 && !((before >> i) & 1)) c.Set(next[i], c.Now());
    c.Set("stream_mask", mask);
    return dollar::HashReply(c, "");
}

void SetError(DollarCall& c, int bit) { c.Set("errors", double(uint32_t(c.Int("errors")) | (1u << bit))); }

DollarReply CalibrateCond(DollarCall& c) {
    const std::string& a = c.arg();
    if (!c.Int("cal_mode") || a.size() < 2 || a[0] != 'L') return hash::Refused(c);
    const long step = std::strtol(a.substr(1, 1).c_str(), nullptr, 16);
    const std::string rest = a.substr(2);
    if (step == 0 || step == 1) {
        const int ch = int(step);
        if (!c.Int(ch ? "inst_cdb" : "inst_cda") || rest.size() != 7 || rest[0] != 'R' || !hash::Digits(rest.substr(1), 6))
            return hash::Refused(c);
        const double setpoint = std::atol(rest.c_str() + 1) / 1000.0;
        const double measured = MeasuredCond(c, ch);
        if (setpoint < c.Get("cval_min") || setpoint > c.Get("cval_max") || measured <= 0) return hash::Refused(c);
        const char* cst = ch ? "cst_b" : "cst_a";
        const double constant = c.Get(cst) * setpoint / measured;
        if (constant < c.Get("cst_min") || constant > c.Get("cst_max")) {
            SetError(c, 16 + 2 * ch + (constant > c.Get("cst_max")));
            return hash::Refused(c);
        }
        c.Set(cst, constant);
        c.Set(ch ? "cval_b" : "cval_a", setpoint);
    } else if (step == 10 || step == 11) {
        c.Set(step == 10 ? "cst_a" : "cst_b", 100);
        c.Set(step == 10 ? "cval_a" : "cval_b", 111.8);
    } else if (step == 8) {
        c.Set("cal_stores", c.Get("cal_stores") + 1);
    } else if (step < 4 || step > 8) {
        return hash::Refused(c);
    }
    if (step > 1 && !rest.empty()) return hash::Refused(c);
    return dollar::HashReply(c, "T");
}

void PhDefaults(DollarCall& c) {
    c.Set("ph_cval1", 4.01);
    c.Set("ph_cval2", 9.21);
    c.Set("ph_vp1", 156.8884);
    c.Set("ph_vp2", -150.74360000000004);
    c.Set("ph_slope", -59.16);
    c.Set("ph_offset", 0);
}

DollarReply CalibratePh(DollarCall& c) {
    const std::string& a = c.arg();
    if (!c.Int("cal_mode") || !c.Int("inst_php") || a.size() < 2 || a[0] != 'L') return hash::Refused(c);
    const long step = std::strtol(a.substr(1, 1).c_str(), nullptr, 16);
    const std::string rest = a.substr(2);
    if (step == 0 || step == 1) {
        if (rest.size() != 5 || rest[0] != 'P' || !hash::Digits(rest.substr(1), 4)) return hash::Refused(c);
        const double setpoint = std::atol(rest.c_str() + 1) / 100.0;
        const char* own[] = {"ph_cval1", "ph_cval2"};
        const char* volt[] = {"ph_vp1", "ph_vp2"};
        const double other = c.Get(own[1 - step]);
        if (setpoint < c.Get("ph_min") || setpoint > c.Get("ph_max") || std::fabs(setpoint - other) < 1.0)
            return hash::Refused(c);
        double v[2] = {c.Get("ph_vp1"), c.Get("ph_vp2")};
        double p[2] = {c.Get("ph_cval1"), c.Get("ph_cval2")};
        v[step] = ElectrodeVoltage(c);
        p[step] = setpoint;
        const double slope = (v[1] - v[0]) / (p[1] - p[0]);
        const double offset = v[0] - slope * (p[0] - 7);
        int bad = -1;
        if (offset < c.Get("offset_min")) bad = 24;
        if (offset > c.Get("offset_max")) bad = 25;
        if (slope < c.Get("slope_min")) bad = 26;
        if (slope > c.Get("slope_max")) bad = 27;
        if (bad >= 0) {
            SetError(c, bad);
            return hash::Refused(c);
        }
        c.Set(own[step], setpoint);
        c.Set(volt[step], v[step]);
        c.Set("ph_slope", slope);
        c.Set("ph_offset", offset);
    } else if (step == 10) {
        PhDefaults(c);
    } else if (step == 8) {
        c.Set("cal_stores", c.Get("cal_stores") + 1);
    } else {
        return hash::Refused(c);
    }
    if (step > 1 && !rest.empty()) return hash::Refused(c);
    return dollar::HashReply(c, "T");
}

DollarHandler Counted(const char* name) {
    return [name](DollarCall& c) {
        c.Set(name, c.Get(name) + 1);
        return dollar::HashReply(c, "");
    };
}

void Stream(DollarCall& c) {
    const char* next[] = {"next_s", "next_x", "next_y", "next_z"};
    const char* rate[] = {"rate_s", "rate_x", "rate_y", "rate_z"};
    std::vector<hash::LineStream> streams;
    for (int i = 0; i < 4; ++i) {
        const double period = 1000.0 / RateOf(c.Int(rate[i])) / std::max(1e-3, c.Get("speed"));
        const bool on = (c.Int("stream_mask") >> i) & 1;
        if (i == 0) {
            streams.push_back({next[i], period, on, [](DollarCall& c) {
                                   const int page = int(c.Int("page") & 7);
                                   c.Set("page", (page + 1) & 7);
                                   const std::string hex =
                                       hash::TakeOne(c, "status_errs") ? "ERR" + std::string(61, '0') : StatusHex(c, page);
                                   hash::EmitLine(c, StatusLine("STs", hex), false);
                               }});
        } else {
            const char stream = kStreams[i];
            streams.push_back({next[i], period, on, [stream](DollarCall& c) {
                                   hash::EmitLine(c, SampleLine(c, stream), true);
                               }});
        }
    }
    hash::RunStreams(c, streams);
}

// A change of the error or warning set goes into the log (8 entries kept).
void Log(DollarCall& c) {
    const long errors = c.Int("errors"), warnings = c.Int("warnings"), state = c.Int("state");
    hash::LogOnChange(c, double(errors), warnings, state, [&](int previous) {
        return LogEntry(uint32_t(c.Int("device_s")), previous, int(state), uint32_t(errors), uint32_t(warnings));
    });
}

}  // namespace

DollarModel Vivo7000Model(bool twoChannels) {
    DollarModel m = hash::Line(twoChannels ? "VARA7200" : "VARO7100", 57600);
    const double b = twoChannels ? 1 : 0;
    m.values = {
        {"model", twoChannels ? 0 : 1}, {"inst_cda", 1}, {"inst_cdb", b}, {"inst_php", 1}, {"inst_tpa", 1},
        {"inst_tpb", b}, {"inst_tpp", 1}, {"eth_allowed", 1}, {"eth_connected", 0},
        {"channels", twoChannels ? 0x3F : 0x2D}, {"rate_s", 3}, {"rate_x", 3}, {"rate_y", 2}, {"rate_z", 3},
        {"tc_a", 4}, {"tc_b", 4}, {"tc_p", 4}, {"tref_a", 250}, {"tcoef_a", 0}, {"tref_b", 250}, {"tcoef_b", 0},
        {"stream_mask", 0}, {"speed", 1}, {"next_s", 0}, {"next_x", 0}, {"next_y", 0}, {"next_z", 0},
        {"seq_x", 0}, {"seq_y", 0}, {"seq_z", 0}, {"page", 0},
        {"cond_a", 1.413}, {"cond_b", 12.88}, {"cell_a", 100}, {"cell_b", 100},
        {"cst_a", 100}, {"cst_b", 100}, {"cval_a", 111.8}, {"cval_b", 111.8},
        {"cst_min", 1}, {"cst_max", 200}, {"cval_min", 1}, {"cval_max", 200},
        {"ph", 7.0}, {"electrode_slope", -59.16}, {"electrode_offset", 0},
        {"ph_cval1", 4.01}, {"ph_cval2", 9.21}, {"ph_vp1", 156.8884}, {"ph_vp2", -150.74360000000004},
        {"ph_slope", -59.16}, {"ph_offset", 0}, {"ph_min", 1}, {"ph_max", 13},
        {"slope_min", -80}, {"slope_max", -40}, {"offset_min", -90}, {"offset_max", 90},
        {"temp_a", 24.5}, {"temp_b", 24.8}, {"temp_p", 25.1},
        {"state", 2}, {"errors", 0}, {"warnings", 0}, {"flags_extra", 0}, {"cal_mode", 0}, {"supervise", 0},
        {"remote", 0}, {"last_command_ms", 0}, {"remote_timeout_ms", 5000}, {"run_s", 0}, {"device_s", 4321000},
        {"beeps", 0}, {"autozeros", 0}, {"sound_stops", 0}, {"cal_stores", 0}, {"parts", 6},
        {"logged_errors", 0}, {"logged_warnings", 0}, {"logged_state", 2},
        {"dash_fields", 0}, {"bad_sums", 0}, {"half_lines", 0}, {"fragments", 0}, {"seq_jump", 0},
        {"status_errs", 0}, {"data_before_reply", 0},
    };
    m.texts = {
        {"dt_text", "NVDM7"}, {"md_text", ""}, {"hw", "2"}, {"sw", "1.25"}, {"sn", "7000123"}, {"oem", "TAVO"},
        {"adv", "Conductivity and pH, 2 cells"}, {"user", "Line 3 monitor"}, {"cpu", "3A0F9C21"},
        {"erwg_log", LogEntry(36000, 2, 2, 1u << 11, 0)},
    };
    m.commands = {
        hash::TextQuery("#DTr", "dt_text"),
        {"#MDr", "",
         [](DollarCall& c) {
             const std::string& own = c.Text("md_text");
             return dollar::HashReply(c, !own.empty() ? own : c.Int("model") == 0 ? "VARA7200" : "VARO7100");
         }},
        {"#CDr", "", [](DollarCall& c) { return dollar::HashReply(c, ChannelText(c)); }},
        {"#CDw", "*", WriteChannels},
        {"#SFr", "", [](DollarCall& c) { return Rates(c, false); }},
        {"#SFw", "*", [](DollarCall& c) { return Rates(c, true); }},
        {"#TCr", "", [](DollarCall& c) { return TimeConstants(c, false); }},
        {"#TCw", "*", [](DollarCall& c) { return TimeConstants(c, true); }},
        {"#RAr", "", [](DollarCall& c) { return TempComp(c, 'a', false); }},
        {"#RBr", "", [](DollarCall& c) { return TempComp(c, 'b', false); }},
        {"#RAw", "*", [](DollarCall& c) { return TempComp(c, 'a', true); }},
        {"#RBw", "*", [](DollarCall& c) { return TempComp(c, 'b', true); }},
        {"#RTr", "",
         [](DollarCall& c) {
             return dollar::HashReply(c, DollarFormat("R%08XG%08X", uint32_t(c.Int("run_s")), uint32_t(c.Int("device_s"))));
         }},
        {"#MSw", "*", SwitchStreams},
        {"#STr", "x", [](DollarCall& c) { return StatusLine("STr", StatusHex(c, int(std::strtol(c.arg().c_str(), nullptr, 16) & 7))); }},
        {"#ZRw", "", Counted("autozeros")},
        {"#SGw", "d", Counted("beeps")},
        {"#HCw", "", [](DollarCall& c) { return dollar::HashReply(c, ""); }},
        {"#BEw", "", Counted("sound_stops")},
        hash::SupervisionSwitch(),
        {"#CCw", "*", CalibrateCond},
        {"#PCw", "*", CalibratePh},
        {"#ZIv", "*", [](DollarCall& c) { return hash::ReportReply(c, Parts(c)); }},
    };
    for (DollarCommand& cmd : hash::DetectorTexts("#DOr")) m.commands.push_back(std::move(cmd));
    auto dataLine = [](DollarCall& c) { hash::EmitLine(c, SampleLine(c, 'X'), true); };
    for (DollarCommand& cmd : m.commands) cmd.handler = hash::Heard(cmd.handler, dataLine);
    m.talksUnasked = true;
    m.tick = [](DollarCall& c) {
        c.Set("run_s", c.Get("run_s") + c.Elapsed() / 1000);
        c.Set("device_s", c.Get("device_s") + c.Elapsed() / 1000);
        Log(c);
        hash::Supervise(c, [](DollarCall& c) { c.Set("stream_mask", 0); });
        Stream(c);
    };
    return m;
}

}  // namespace vsim
