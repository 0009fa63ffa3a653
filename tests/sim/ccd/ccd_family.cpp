// What every "#" line unit of the CCD family keeps and does alike.
//
// State (values):
//   model              the unit's model index (its file says which list)
//   lamp               1 on; lamp_since, lamp_warmup_ms: "Init lamp" until warm
//   wl_a .. wl_d       wavelengths (nm); band, tc (time-constant code), rate (Hz)
//   d_function, d_threshold (0.01 mAU), d_mult (x 1000), d_offset (x 10),
//   lamp_power_on
//   scan_from, scan_to     scan range (nm); avail_from, avail_to the available
//                      one (-1: the model's limits)
//   abs_a .. abs_d, abs_w  absorbance (mAU) of the channels; abs_status: the
//                      status digits, 2 bits a channel (A in bits 0-1); abs_status_w
//   int_a .. int_d     intensity (%); int_status as abs_status
//   lamps, d2_hours, w_hours   lamp count and lamp hours; device_s: the unit's
//                      clock (s) at instrument time 0
//   pixels             pixels of the sensor (raw scans 0 .. pixels - 1)
//   point_flag         the 2-bit flag every scan and spectrum point carries
//   scan_tail          characters after a scan reply's sum (8; 0..8)
//   scans              scan replies sent
//   streams: sub_s, sub_a, sub_i, sub_q (the stream word's fields), ax_on,
//   ix_on, sa_on, ab_on, it_on (the stream switches "#AXs" ...)
//   abs_period_ms, status_period_ms, spec_period_ms  stream periods (0: the
//                      unit's own: absorbance 1000 / rate, status 1000,
//                      spectra as long as the link needs for one)
//   abs_lines, status_lines, spec_lines   lines sent; *_next: when the next is due
//   streaming          0: the streams fall silent (a stall without end)
// Faults (values; counts go down by one a use):
//   bad_sum_lines, bad_sum_replies   the next n summed lines / replies carry a
//                      sum one too high (the FMr check byte likewise)
//   sum_width_delta    every sum written with that many digits more (or fewer)
//   lie_count          count fields (spectrum N, scan last point, absorbance
//                      and intensity fields) off by that many
//   extra_points       spectra and scans carry that many points more than the
//                      unit has (their headers agree, the sums are right)
//   split_lines        unasked lines go out in two writes
//   stall_ms           the next unasked line: half of it, a pause, the rest
//   reset              1: the next unasked line breaks off in the middle and
//                      the unit resets (streams off, lamp off, state 17 for
//                      reset_ms)
//   short_lines        the next n unasked lines are preceded by "??" + LF
//   junk_bytes         that many bytes without LF before the next unasked line
//   abs_pad            how readings fill their fields: 0 left-aligned with
//                      blanks behind (the default), 1 "%+0Nd", 2 right-aligned
//   autozero_ms        "Autozero" lasts that long (state 3, no absorbance lines)
//   tcp                1 while served over TCP (set by CcdSim); baud: the
//                      unit's own rate (CcdSim::SetBauds keeps it)
//   state              -1: from what the unit does (17 resetting, 20 shutter
//                      step until sht_until, 8 F mode, 0 lamp off, 1 warming,
//                      3 autozero, 10 dark until dark_until, 2 measuring);
//                      any other: that state code
//   f_mode             "#MFwT"/"#MFwF"; lamp_broken: 1 the lamp never lights
// Texts: name (the "DTr" text; empty: from the model), mdr (the "MDr" text;
// empty: from the model), firmware, hardware, serial ("ERR": refused, "???":
// not known), user_spec, adv_spec, lamp_id, oem, report (the whole "ZIv"
// text; empty: built from the state), report_extra (items added to it).
#include "sim/ccd/ccd_family.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vsim::ccd::family {

void AddCommonState(DollarModel& m) {
    m.lead = '#';
    m.end = '\n';
    m.unknown = std::string("???");
    const std::vector<std::pair<std::string, double>> values = {
        {"model", 0},
        {"lamp", 0},
        {"lamp_since", 0},
        {"lamp_warmup_ms", 0},
        {"wl_a", 254},
        {"wl_b", 254},
        {"wl_c", 254},
        {"wl_d", 254},
        {"band", 8},
        {"tc", 2},
        {"rate", 10},
        {"d_function", 0},
        {"d_threshold", 100},
        {"d_mult", 1000},
        {"d_offset", 0},
        {"lamp_power_on", 0},
        {"scan_from", 200},
        {"scan_to", 400},
        {"avail_from", -1},
        {"avail_to", -1},
        {"abs_a", 12.34},
        {"abs_b", -5.67},
        {"abs_c", 250.5},
        {"abs_d", 0.01},
        {"abs_w", 3.21},
        {"abs_status", 0},
        {"abs_status_w", 0},
        {"int_a", 87.65},
        {"int_b", 80.1},
        {"int_c", 75.5},
        {"int_d", 70.25},
        {"int_status", 0},
        {"lamps", 1},
        {"d2_hours", 1234.56},
        {"w_hours", 56.78},
        {"device_s", 3600000},
        {"pixels", 256},
        {"point_flag", 0},
        {"scan_tail", 8},
        {"scans", 0},
        {"sub_s", 0},
        {"sub_a", 0},
        {"sub_i", 0},
        {"sub_q", 0},
        {"ax_on", 0},
        {"ix_on", 0},
        {"sa_on", 0},
        {"ab_on", 0},
        {"it_on", 0},
        {"abs_period_ms", 0},
        {"status_period_ms", 0},
        {"spec_period_ms", 0},
        {"abs_next", -1},
        {"status_next", -1},
        {"spec_next", -1},
        {"abs_lines", 0},
        {"status_lines", 0},
        {"spec_lines", 0},
        {"streaming", 1},
        {"bad_sum_lines", 0},
        {"bad_sum_replies", 0},
        {"sum_width_delta", 0},
        {"lie_count", 0},
        {"extra_points", 0},
        {"split_lines", 0},
        {"stall_ms", 0},
        {"reset", 0},
        {"reset_ms", 2000},
        {"reset_until", -1},
        {"short_lines", 0},
        {"junk_bytes", 0},
        {"abs_pad", 0},
        {"autozero_ms", 0},
        {"az_until", -1},
        {"autozeros", 0},
        {"beeps", 0},
        {"sound", 0},
        {"tcp", 0},
        {"baud", double(m.line.baud)},
        {"state", -1},
        {"f_mode", 0},
        {"lamp_broken", 0},
        {"dark_until", -1},
        {"sht_until", -1},
    };
    m.values.insert(m.values.end(), values.begin(), values.end());
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"name", ""},          {"mdr", ""},          {"firmware", "160"},   {"hardware", "2.0"},
        {"serial", "0012345"}, {"user_spec", "USER SPEC"}, {"adv_spec", "ADV SPEC"}, {"lamp_id", "D2-0042"},
        {"oem", ""},           {"report", ""},       {"report_extra", ""},
    };
    m.texts.insert(m.texts.end(), texts.begin(), texts.end());
}

DollarCommand Cmd(const char* head, const char* form, DollarHandler handler) {
    return DollarCommand{head, form, std::move(handler)};
}

std::string Letters(const DollarCall& c) { return c.command().substr(1, 3); }
DollarReply Reply(const DollarCall& c, const std::string& data) { return Letters(c) + data; }
DollarReply Refuse(const DollarCall& c) { return Letters(c) + "ERR"; }

DollarHandler Ack() {
    return [](DollarCall& c) -> DollarReply { return Letters(c); };
}

DollarHandler Count(const char* name) {
    return [name](DollarCall& c) -> DollarReply {
        c.Set(name, c.Get(name) + 1);
        return Letters(c);
    };
}

bool Take(DollarCall& c, const char* name) {
    if (c.Int(name) <= 0) return false;
    c.Set(name, c.Get(name) - 1);
    return true;
}

int Width(const DollarCall& c, int normal) { return std::max(1, normal + int(c.Int("sum_width_delta"))); }
bool SpoilReply(DollarCall& c) { return Take(c, "bad_sum_replies"); }
bool SpoilLine(DollarCall& c) { return Take(c, "bad_sum_lines"); }

uint32_t DeviceSeconds(const DollarCall& c) {
    return uint32_t(std::llround(c.Get("device_s") + std::floor(c.Now() / 1000.0)));
}

namespace {

std::vector<ChannelValue> Channels(const DollarCall& c, int n, const char* prefix, const char* status) {
    const int count = std::max(0, n + int(c.Int("lie_count")));
    std::vector<ChannelValue> out;
    const long bits = c.Int(status);
    for (int k = 0; k < count; ++k) {
        const std::string name = std::string(prefix) + char('a' + std::min(k, 3));
        out.push_back({std::lround(c.Get(name) * 100.0), int((bits >> (2 * std::min(k, 15))) & 3)});
    }
    return out;
}

}  // namespace

std::vector<ChannelValue> AbsChannels(const DollarCall& c, int n) { return Channels(c, n, "abs_", "abs_status"); }
std::vector<ChannelValue> IntChannels(const DollarCall& c, int n) { return Channels(c, n, "int_", "int_status"); }

Pad ValuePad(const DollarCall& c) {
    switch (c.Int("abs_pad")) {
    case 1:
        return Pad::ZeroSigned;
    case 2:
        return Pad::Right;
    default:
        return Pad::Left;
    }
}

std::string WavelengthData(const DollarCall& c, int n, bool letters) {
    std::string out;
    for (int k = 0; k < n; ++k) {
        if (letters) out += char('A' + k);
        out += DollarFormat("%03ld", c.Int(std::string("wl_") + char('a' + k)));
    }
    return out;
}

DollarReply WriteWavelengths(DollarCall& c, int n, bool letters, int low, int high) {
    const std::string& a = c.arg();
    const size_t field = letters ? 4 : 3;
    if (a.size() != field * size_t(n)) return Refuse(c);
    std::vector<long> wl;
    for (int k = 0; k < n; ++k) {
        const std::string f = a.substr(field * size_t(k), field);
        if (letters && f[0] != char('A' + k)) return Refuse(c);
        const std::string digits = f.substr(letters ? 1 : 0);
        if (digits.find_first_not_of("0123456789") != std::string::npos) return Refuse(c);
        const long v = std::strtol(digits.c_str(), nullptr, 10);
        if (v < low || v > high) return Refuse(c);
        wl.push_back(v);
    }
    for (int k = 0; k < n; ++k) c.Set(std::string("wl_") + char('a' + k), double(wl[size_t(k)]));
    return Reply(c, WavelengthData(c, n, letters));
}

std::string RangeData(const DollarCall& c, char lo, const char* from, char hi, const char* to) {
    return DollarFormat("%c%03ld%c%03ld", lo, c.Int(from), hi, c.Int(to));
}

DollarReply WriteScanRange(DollarCall& c, int low, int high) {
    const std::string& a = c.arg();
    if (a.size() != 8 || a[0] != 'X' || a[4] != 'Y') return Refuse(c);
    const long from = std::strtol(a.substr(1, 3).c_str(), nullptr, 10);
    const long to = std::strtol(a.substr(5, 3).c_str(), nullptr, 10);
    if (from < low || to > high || from > to) return Refuse(c);
    c.Set("scan_from", double(from));
    c.Set("scan_to", double(to));
    return Reply(c, RangeData(c, 'X', "scan_from", 'Y', "scan_to"));
}

DollarHandler TextRead(const char* text) {
    return [text](DollarCall& c) -> DollarReply { return Reply(c, c.Text(text)); };
}

DollarHandler TextWrite(const char* text, size_t n) {
    return [text, n](DollarCall& c) -> DollarReply {
        if (c.arg().size() != n) return Refuse(c);
        c.SetText(text, c.arg());
        return Reply(c, c.arg());
    };
}

DollarHandler NumberRead(const char* name, const char* format) {
    return [name, format](DollarCall& c) -> DollarReply { return Reply(c, DollarFormat(format, c.Int(name))); };
}

DollarHandler NumberWrite(const char* name, const char* format, long lo, long hi) {
    return [name, format, lo, hi](DollarCall& c) -> DollarReply {
        const std::string& a = c.arg();
        char* end = nullptr;
        const long v = std::strtol(a.c_str(), &end, 10);
        if (a.empty() || *end != '\0' || v < lo || v > hi) return Refuse(c);
        c.Set(name, double(v));
        return Reply(c, DollarFormat(format, v));
    };
}

DollarHandler SwitchRead(const char* name) {
    return [name](DollarCall& c) -> DollarReply { return Reply(c, c.Int(name) ? "T" : "F"); };
}

DollarHandler SwitchWrite(const char* name) {
    return [name](DollarCall& c) -> DollarReply {
        if (c.arg() != "T" && c.arg() != "F") return Refuse(c);
        c.Set(name, c.arg() == "T" ? 1 : 0);
        return Reply(c, c.arg());
    };
}

namespace {

DollarReply IdentityText(const DollarCall& c, const std::string& text) {
    if (text == "???") return std::string("???");
    if (text == "ERR") return Refuse(c);
    return Reply(c, text);
}

}  // namespace

std::vector<DollarCommand> Identification(std::function<std::string(const DollarCall&)> dtr,
                                          std::function<std::string(const DollarCall&)> mdr) {
    return {
        Cmd("#DTr", "", [dtr](DollarCall& c) -> DollarReply { return IdentityText(c, dtr(c)); }),
        Cmd("#MDr", "", [mdr](DollarCall& c) -> DollarReply { return IdentityText(c, mdr(c)); }),
        Cmd("#SWr", "", [](DollarCall& c) -> DollarReply { return IdentityText(c, c.Text("firmware")); }),
        Cmd("#HWr", "", [](DollarCall& c) -> DollarReply { return IdentityText(c, c.Text("hardware")); }),
        Cmd("#SNr", "", [](DollarCall& c) -> DollarReply { return IdentityText(c, c.Text("serial")); }),
    };
}

std::string Scan(DollarCall& c, Shared& shared, const std::string& letters, char kind, int first, int last, int w,
                 int state) {
    const int extra = int(c.Int("extra_points"));
    const int flag = int(c.Int("point_flag")) & 3;
    const int end = last + std::max(0, extra);
    std::string data;
    std::vector<Point> points;
    for (int x = first; x <= end; ++x) {
        Point p;
        p.x = x;
        switch (kind) {
        case 'I':
            data += EncodeIntensityPoint(shared.Value(Shape::Intensity, x), flag, w, &p.value);
            p.flag = flag & 1;
            break;
        case 'P':
            data += EncodePixelPoint(shared.Value(Shape::Pixels, x), w, &p.value);
            break;
        default:
            data += w > 4 ? EncodeHex21Point(shared.Value(Shape::Absorbance, x), flag, w, &p.value)
                          : EncodeHex13Point(shared.Value(Shape::Absorbance, x), flag, w, &p.value);
            p.flag = flag;
            break;
        }
        points.push_back(p);
    }
    shared.Record(letters, points);
    c.Set("scans", c.Get("scans") + 1);
    const std::string tail = (HexN(uint32_t(state), 2) + HexN(uint32_t(c.Int("scans")), 6))
                                 .substr(0, size_t(std::clamp<long>(c.Int("scan_tail"), 0, 8)));
    return ScanReply(letters, first, end + int(c.Int("lie_count")), w, data, tail, Width(c, 6), SpoilReply(c));
}

// ---- streams ------------------------------------------------------------------

bool Until(const DollarCall& c, const char* name) { return c.Get(name) >= 0 && c.Now() < c.Get(name); }

bool Lit(const DollarCall& c) {
    return c.Int("lamp") != 0 && c.Int("lamp_broken") == 0 && c.Now() - c.Get("lamp_since") >= c.Get("lamp_warmup_ms");
}

int State(const DollarCall& c) {
    if (c.Int("state") >= 0) return int(c.Int("state"));
    if (Resetting(c)) return 17;
    if (Until(c, "sht_until")) return 20;
    if (c.Int("f_mode")) return 8;
    if (c.Int("lamp") == 0 || c.Int("lamp_broken")) return 0;
    if (!Lit(c)) return 1;
    if (Until(c, "az_until")) return 3;
    if (Until(c, "dark_until")) return 10;
    return 2;
}

bool Resetting(const DollarCall& c) { return c.Get("reset_until") >= 0 && c.Now() < c.Get("reset_until"); }

void ResetUnit(DollarCall& c) {
    for (const char* name : {"sub_s", "sub_a", "sub_i", "sub_q", "ax_on", "ix_on", "sa_on", "ab_on", "it_on", "lamp"})
        c.Set(name, 0);
    c.Set("reset_until", c.Now() + c.Get("reset_ms"));
}

void Emit(DollarCall& c, std::string line, const std::function<void(DollarCall&)>& reset) {
    const bool noise = !c.PortMatches();
    auto out = [&](const std::string& stray) { c.Send(noise ? DollarGarble(stray) : stray); };
    while (Take(c, "short_lines")) out("??\n");
    if (c.Int("junk_bytes") > 0) {
        out(std::string(size_t(c.Int("junk_bytes")), 'J'));
        c.Set("junk_bytes", 0);
    }
    SendBroken(c, std::move(line), c.Int("split_lines") != 0, 5, reset);
}

void SendBroken(DollarCall& c, std::string bytes, bool split, int gapMs,
                const std::function<void(DollarCall&)>& reset) {
    if (!c.PortMatches()) bytes = DollarGarble(bytes);
    const size_t half = bytes.size() / 2;
    if (c.Int("reset") != 0) {
        c.Set("reset", 0);
        c.Send(bytes.substr(0, half));
        reset(c);
        return;
    }
    if (c.Int("stall_ms") > 0) {
        const int stall = int(c.Int("stall_ms"));
        c.Set("stall_ms", 0);
        c.Send(std::move(bytes), half, stall);
        return;
    }
    c.Send(std::move(bytes), split ? half : 0, gapMs);
}

bool StreamsMayTalk(DollarCall& c, const std::vector<Stream>& streams) {
    if (c.Int("streaming") == 0) return false;
    for (const Stream& s : streams)
        if (s.on(c)) return true;
    return false;
}

void RunStreams(DollarCall& c, const std::vector<Stream>& streams, const std::function<void(DollarCall&)>& reset) {
    const double now = c.Now();
    for (const Stream& s : streams) {
        const bool on = c.Int("streaming") != 0 && !Resetting(c) && s.on(c);
        if (!on) {
            c.Set(s.next, -1);
            continue;
        }
        // Switched on now: the first line goes at once. After a long pause
        // (a stall, a clock jump) the unit goes on from now.
        const double period = std::max(1.0, s.period(c));
        if (c.Get(s.next) < 0 || now - c.Get(s.next) > 50 * period) c.Set(s.next, now);
    }
    for (;;) {
        const Stream* due = nullptr;
        for (const Stream& s : streams)
            if (c.Get(s.next) >= 0 && c.Get(s.next) <= now && (!due || c.Get(s.next) < c.Get(due->next))) due = &s;
        if (!due) return;
        std::string line = due->line(c);
        c.Set(due->counter, c.Get(due->counter) + 1);
        c.Set(due->next, c.Get(due->next) + std::max(1.0, due->period(c)));
        Emit(c, std::move(line), reset);
        if (c.Int("streaming") == 0 || Resetting(c)) {
            for (const Stream& s : streams) c.Set(s.next, -1);
            return;
        }
    }
}

double LinkSpectrumPeriod(int n, int bytesPerPoint, double rateHz, bool tcp, unsigned baud) {
    const double d = 49.0 * rateHz + 1155.0;
    const double cap = tcp ? 92160.0 : (baud > 57599 ? baud / 10.0 : 5760.0);
    if (d >= cap) return 400;
    const double b = double(bytesPerPoint) * n + 32;
    return std::floor(b * 1000.0 / (cap - d)) + 30;
}

}  // namespace vsim::ccd::family
