// The VRELM DAD detectors (VRELM06DAD, VRELM10DAD, VRELM12DAD, V-735) and
// the VRELM-CCD test unit (a VRELM06DAD whose sensor is read raw): the "#"
// line with LF, 8N1, "???" to an unknown command, every command polled.
//
// Variant (value "variant", the model letters A..I = 0..8): channels, upper
// wavelength limit, rate and the unit's spectrum period:
//   A 4ch 410 nm 38400 400 ms   B 1ch 410 38400 400   C 4ch 630 38400 750
//   D 2ch 410 19200 750         E 4ch 850 38400 1200  F 2ch 850 19200 2400
//   G 2ch + W 850 19200 1600    H 4ch 850 57600 1200  I 4ch 410 57600 300
// The unit starts at its variant's rate; a test that changes the variant
// sets the rate too (CcdSim::SetBauds). The lower limit is 190 nm.
//
// Identification: "#DTr" the type ("VRELM06DAD", "VRELM10DAD", "V-735"),
// "#MDr" the variant letter ("MDrE"), "#XNr" only with the display unit
// ("XNr" + the text "xn"; without it the unit stays silent), "#HWr",
// "#SWr", "#SNr". A one-channel variant reads and writes its wavelength and
// readings without channel letters ("WLr254", "ABr12345   1").
//
// State beyond ccd_family.cpp (values):
//   variant            the model letter's index
//   display            1: the display unit is there ("#XN", "#XG", "#XO", "#XB")
//   half_width, xg_ratio, xb_brightness (1..8), xo_a..xo_d (0.01 mV)
//   error_word         ERR0 in bits 0-7 ("#STr")
//   sar_w              digits a point of an absorbance scan (6; 4 the short form)
//   sas_step           wavelength step of "#SAs" packets (over the scan range)
//   lines_ahead_off    every stream switch-off ("#ABu", "#ITu", "#SAu") is
//                      answered behind that many spectrum packets sent in the
//                      same instant, as a unit streaming spectra does when
//                      the command reaches it between two of its packets
//   dl_filter, exp_mode, gain_mode   the CCD test commands
// Texts: xn (the "#XNr" text), registers (the whole "#ZIv" dump; empty: built
// from the state), register_extra (items added to it).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "sim/ccd/ccd_family.h"
#include "sim/ccd/ccd_models.h"

namespace vsim::ccd {

namespace {

using namespace family;

struct Variant {
    int channels;
    int upper;
    unsigned baud;
    double periodMs;
};

const Variant& VariantOf(long v) {
    static const Variant table[] = {{4, 410, 38400, 400},  {1, 410, 38400, 400},  {4, 630, 38400, 750},
                                    {2, 410, 19200, 750},  {4, 850, 38400, 1200}, {2, 850, 19200, 2400},
                                    {2, 850, 19200, 1600}, {4, 850, 57600, 1200}, {4, 410, 57600, 300}};
    static const Variant other = {4, 410, 38400, 400};
    return v >= 0 && v < 9 ? table[v] : other;
}

int Channels(const DollarCall& c) { return VariantOf(c.Int("variant")).channels; }
int Upper(const DollarCall& c) { return VariantOf(c.Int("variant")).upper; }
bool ModelG(const DollarCall& c) { return c.Int("variant") == 6; }

struct Row {
    const char* name;
    const char* dtr;
    int variant;
    bool display;
    const char* summary;
};

// A field of the reading of channel k: 10 characters (letter, value, digit)
// or, with one channel, the value and digit alone.
std::string Readings(const DollarCall& c, const std::vector<ChannelValue>& values, size_t width) {
    return ChannelFields(values, Channels(c) == 1 ? width - 1 : width, ValuePad(c), Channels(c) != 1);
}

std::string Registers(const DollarCall& c, const Row& row) {
    if (!c.Text("registers").empty()) return c.Text("registers");
    const std::string letter(1, char('A' + std::clamp<long>(c.Int("variant"), 0, 8)));
    auto num = [&](const char* name) { return std::to_string(c.Int(name)); };
    auto pair = [](const std::string& flash, const std::string& ram, const std::string& fv, const std::string& rv) {
        return flash + ":" + fv + ";" + ram + ":" + rv + ";";
    };
    std::string d = "DEVICE_NAME:" + std::string(row.dtr) + ";MODEL:" + letter + ";HARDWARE:" + c.Text("hardware") +
                    ";SOFTWARE:" + c.Text("firmware") + ";SNUMB:" + c.Text("serial") + ";";
    d += pair("F_CV_FD_254", "CV_FD_254", "1.2345", "1.2345");
    d += pair("F_CV_QFD_254", "CV_QFD_254", "0.9876", "0.9876");
    d += pair("F_CV_WLC_COEF", "CV_WLC_COEF", "0.00123", "0.00123");
    d += pair("F_CV_HWLC_COEF", "CV_HWLC_COEF", "1.5", "1.5");
    d += pair("F_CV_QWLC_COEF", "CV_QWLC_COEF", "2.5", "2.5");
    d += pair("F_CV_ABS", "CV_ABS", "1.5", "1.5");
    d += pair("F_CV_TEXP", "CV_TEXP", "12", "12");
    d += pair("F_CV_NMA_LAMP", "NMA_LAMP", "3", "3");
    d += DollarFormat("LIFE_TIME:%.2f;F_LV_LIFE_TIME_ARRAY:100,200;", c.Get("d2_hours"));
    d += "LV_ERRORS:" + HexN(uint32_t(c.Int("error_word")), 8) + ";F_LV_ERRORS_ARRAY:0,0;";
    for (int k = 0; k < 4; ++k) {
        const std::string ch(1, char('A' + k));
        d += pair("F_LV_WL_CH" + ch, "WL_CH" + ch, "254", num((std::string("wl_") + char('a' + k)).c_str()));
    }
    d += pair("F_LV_WL_START", "WL_START", "200", num("scan_from"));
    d += pair("F_LV_WL_STOP", "WL_STOP", "400", num("scan_to"));
    d += pair("F_LV_WL_CAL", "WL_CAL", "254", "254");
    d += pair("F_LV_RESP_CAL", "RESP_CAL", "1", "1");
    d += pair("F_LV_DES_EXPOSURE", "DES_EXPOSURE", "50", "50");
    d += pair("F_LV_HALF_WIDTH", "HALF_WIDTH", "4", num("half_width"));
    d += pair("F_LV_TIME_CONST", "TIME_CONST", "2", num("tc"));
    d += pair("F_LV_MDF_CHD", "MDF_CHD", "0", num("d_function"));
    d += pair("F_LV_MDF_ARTH", "MDF_ARTH", "1", "1");
    d += "F_LV_SUB_FREQ:10;";
    d += pair("IV_F_LAMP_IDF", "IV_LAMP_IDF", c.Text("lamp_id"), c.Text("lamp_id"));
    d += pair("IV_F_LAMP_STA", "IV_LAMP_STA", "1", Lit(c) ? "1" : "0");
    d += pair("IV_F_PS36_STA", "IV_PS36_STA", "0", "0");
    d += "F_IV_VN_ARC:85.2;F_IV_UHG_LOW:10;F_IV_UHG_HIGH:20;F_IV_UA_NOLD:150;";
    d += pair("F_IV_WL_MIN", "WL_MIN", "190", "190");
    d += pair("F_IV_WL_MAX", "WL_MAX", std::to_string(Upper(c)), std::to_string(Upper(c)));
    d += pair("F_IV_ACT_EXPOSURE", "ACT_EXPOSURE", "48", "48");
    d += pair("F_IV_FD_MAX", "FD_MAX", "3000", "3000");
    d += "MV_I_ANODE:0.30;MV_U_ANODE:85.2;MV_U_HEAT:2.5;MV_I_BULB:0.8;MV_U_BULB:5.0;MV_I_FAN:0.1;MV_U_FAN:11.9;"
         "MV_U_INPUT:24.0;MV_U_ANAP:12.1;MV_U_ANAN:-12.0;MV_U_DIG:3.3;F_SV_FWRSTR:5.9.1";
    if (!c.Text("register_extra").empty()) d += ";" + c.Text("register_extra");
    return d;
}

// A packet of the spectrum stream: the scan range, 4 hex digits a point.
std::string SpectrumPacket(DollarCall& c, Shared& sh) {
    const int first = int(c.Int("scan_from"));
    const int step = int(std::max<long>(1, c.Int("sas_step")));
    const int n = int((c.Int("scan_to") - first) / step + 1 + std::max<long>(0, c.Int("extra_points")));
    const int flag = int(c.Int("point_flag")) & 3;
    std::string points;
    std::vector<Point> sent;
    for (int i = 0; i < n; ++i) {
        Point p;
        p.x = first + i * step;
        p.flag = flag;
        points += EncodeHex13Point(sh.Value(Shape::Absorbance, p.x), flag, 4, &p.value);
        sent.push_back(p);
    }
    sh.Record("SAs", sent);
    return SpectrumLongLine(first, step, n + int(c.Int("lie_count")), 4, points, State(c), "000000", Width(c, 6),
                            SpoilLine(c));
}

DollarModel Make(const Row& row, const std::shared_ptr<Shared>& shared) {
    DollarModel m;
    m.name = row.name;
    m.line.baud = VariantOf(row.variant).baud;
    AddCommonState(m);
    const std::vector<std::pair<std::string, double>> values = {
        {"variant", row.variant}, {"display", row.display ? 1 : 0},
        {"half_width", 4},        {"xg_ratio", 4},
        {"xb_brightness", 4},     {"xo_a", 0},
        {"xo_b", 0},              {"xo_c", 0},
        {"xo_d", 0},              {"error_word", 0},
        {"sar_w", 6},             {"sas_step", 1},
        {"dl_filter", 0},         {"exp_mode", 0},
        {"gain_mode", 0},         {"lines_ahead_off", 0},
    };
    m.values.insert(m.values.end(), values.begin(), values.end());
    for (auto& [name, v] : m.values) {
        if (name == "scan_from") v = 250;
        if (name == "scan_to") v = 350;
        if (name == "avail_from") v = 190;
    }
    m.texts.push_back({"xn", row.dtr});
    m.texts.push_back({"registers", ""});
    m.texts.push_back({"register_extra", ""});

    m.commands = Identification([row](const DollarCall& c) { return c.Text("name").empty() ? row.dtr : c.Text("name"); },
                                [](const DollarCall& c) {
                                    if (!c.Text("mdr").empty()) return c.Text("mdr");
                                    return std::string(1, char('A' + std::clamp<long>(c.Int("variant"), 0, 8)));
                                });
    auto add = [&](const char* head, const char* form, DollarHandler h) { m.commands.push_back(Cmd(head, form, h)); };
    auto display = [](DollarHandler h) -> DollarHandler {
        return [h](DollarCall& c) -> DollarReply { return c.Int("display") ? h(c) : DollarReply(std::string("???")); };
    };
    auto low = [](const DollarCall& c) { return c.Get("avail_from") >= 0 ? int(c.Int("avail_from")) : 190; };
    auto high = [](const DollarCall& c) { return c.Get("avail_to") >= 0 ? int(c.Int("avail_to")) : Upper(c); };

    // Without the display unit the query goes unanswered.
    add("#XNr", "", [](DollarCall& c) -> DollarReply {
        if (!c.Int("display")) return std::nullopt;
        return Reply(c, c.Text("xn"));
    });
    add("#LPr", "", [](DollarCall& c) -> DollarReply { return Reply(c, Lit(c) ? "T" : "F"); });
    add("#LPw", "A", [](DollarCall& c) -> DollarReply {
        if (c.arg() != "T" && c.arg() != "F") return Refuse(c);
        if (c.arg() == "T" && c.Int("lamp") == 0) c.Set("lamp_since", c.Now());
        c.Set("lamp", c.arg() == "T");
        return Reply(c, c.arg());
    });
    add("#WLr", "", [](DollarCall& c) -> DollarReply {
        return Reply(c, WavelengthData(c, Channels(c), Channels(c) != 1));
    });
    add("#WLw", "*", [low, high](DollarCall& c) -> DollarReply {
        return WriteWavelengths(c, Channels(c), Channels(c) != 1, low(c), high(c));
    });
    add("#HFr", "", NumberRead("half_width", "%02ld"));
    add("#HFw", "*", NumberWrite("half_width", "%02ld", 1, 15));
    add("#TCr", "", NumberRead("tc", "%ld"));
    add("#TCw", "*", NumberWrite("tc", "%ld", 0, 8));
    add("#WRr", "", [low, high](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("L%03dU%03d", low(c), high(c)));
    });
    add("#WSr", "", [](DollarCall& c) -> DollarReply { return Reply(c, RangeData(c, 'X', "scan_from", 'Y', "scan_to")); });
    add("#WSw", "*", [low, high](DollarCall& c) -> DollarReply { return WriteScanRange(c, low(c), high(c)); });
    add("#ITr", "", [](DollarCall& c) -> DollarReply {
        return Reply(c, Readings(c, IntChannels(c, Channels(c)), 8));
    });
    add("#ABr", "", [](DollarCall& c) -> DollarReply {
        std::string data = Readings(c, AbsChannels(c, Channels(c)), 10);
        if (ModelG(c))
            data += "W" + PaddedNumber(std::lround(c.Get("abs_w") * 100.0), 8, ValuePad(c)) +
                    char('0' + (c.Int("abs_status_w") & 7));
        return Reply(c, data);
    });
    add("#LLr", "", [](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("L%02ldH%ld", c.Int("lamps"), std::lround(c.Get("d2_hours") * 100.0)));
    });
    add("#ODr", "", NumberRead("d_function", "%ld"));
    add("#ODw", "*", NumberWrite("d_function", "%ld", 0, 8));
    add("#OTr", "", NumberRead("d_threshold", "%05ld"));
    add("#OTw", "*", NumberWrite("d_threshold", "%05ld", 0, 99999));
    add("#ALr", "", NumberRead("lamp_power_on", "%ld"));
    add("#ALw", "*", NumberWrite("lamp_power_on", "%ld", 0, 1));
    add("#XGr", "", display(NumberRead("xg_ratio", "%ld")));
    add("#XGw", "*", display(NumberWrite("xg_ratio", "%ld", 0, 7)));
    add("#XBr", "", display(NumberRead("xb_brightness", "%ld")));
    add("#XBw", "*", display(NumberWrite("xb_brightness", "%ld", 1, 8)));
    add("#XOr", "", display([](DollarCall& c) -> DollarReply {
        return Reply(c, DollarFormat("A%+07ldB%+07ldC%+07ldD%+07ld", c.Int("xo_a"), c.Int("xo_b"), c.Int("xo_c"),
                                     c.Int("xo_d")));
    }));
    add("#XOw", "*", display([](DollarCall& c) -> DollarReply {
        const std::string& a = c.arg();
        if (a.size() != 32) return Refuse(c);
        for (size_t k = 0; k < 4; ++k) {
            if (a[8 * k] != char('A' + k)) return Refuse(c);
            c.Set(std::string("xo_") + char('a' + k), double(std::strtol(a.substr(8 * k + 1, 7).c_str(), nullptr, 10)));
        }
        return Reply(c, a);
    }));
    add("#STr", "", [](DollarCall& c) -> DollarReply { return StrReply(State(c), uint32_t(c.Int("error_word"))); });
    add("#ZIv", "", [row](DollarCall& c) -> DollarReply { return Reply(c, Registers(c, row)); });
    Shared* sh = shared.get();
    auto scan = [sh](char kind) -> DollarHandler {
        return [sh, kind](DollarCall& c) -> DollarReply {
            if (kind == 'P') return Scan(c, *sh, Letters(c), kind, 0, int(c.Int("pixels")) - 1, 4, State(c));
            const int w = kind == 'I' ? 4 : int(c.Int("sar_w"));
            return Scan(c, *sh, Letters(c), kind, int(c.Int("scan_from")), int(c.Int("scan_to")), w, State(c));
        };
    };
    add("#SAr", "", scan('A'));
    add("#SIr", "", scan('I'));
    add("#SPr", "", scan('P'));
    add("#ZRw", "", [](DollarCall& c) -> DollarReply {
        c.Set("autozeros", c.Get("autozeros") + 1);
        if (c.Get("autozero_ms") > 0) c.Set("az_until", c.Now() + c.Get("autozero_ms"));
        return Letters(c);
    });
    add("#SGw", "*", [](DollarCall& c) -> DollarReply {
        if (c.arg().empty() || c.arg().find_first_not_of("0123456789") != std::string::npos) return Refuse(c);
        c.Set("beeps", c.Get("beeps") + 1);
        c.Set("sound", double(std::strtol(c.arg().c_str(), nullptr, 10)));
        return Reply(c, c.arg());
    });
    for (const auto& [on, off, flag] : {std::tuple{"#ABs", "#ABu", "ab_on"}, std::tuple{"#ITs", "#ITu", "it_on"},
                                       std::tuple{"#SAs", "#SAu", "sa_on"}}) {
        const std::string name = flag;
        auto sw = [name, sh](DollarCall& c) -> DollarReply {
            const bool switchedOn = Letters(c)[2] == 's';
            // Packets that were on their way when the command came go out
            // ahead of its answer.
            for (long i = switchedOn ? 0 : c.Int("lines_ahead_off"); i > 0; --i) {
                c.Set("spec_lines", c.Get("spec_lines") + 1);
                c.Send(SpectrumPacket(c, *sh));
            }
            c.Set(name, switchedOn);
            return Letters(c);
        };
        add(on, "", sw);
        add(off, "", sw);
    }
    // The CCD test commands.
    add("#MFw", "A", SwitchWrite("f_mode"));
    add("#DLr", "", SwitchRead("dl_filter"));
    add("#DLw", "A", SwitchWrite("dl_filter"));
    add("#EMw", "", [](DollarCall& c) -> DollarReply { c.Set("exp_mode", 1); return Letters(c); });
    add("#EAw", "", [](DollarCall& c) -> DollarReply { c.Set("exp_mode", 2); return Letters(c); });
    add("#GMw", "", [](DollarCall& c) -> DollarReply { c.Set("gain_mode", 1); return Letters(c); });
    add("#GAw", "", [](DollarCall& c) -> DollarReply { c.Set("gain_mode", 2); return Letters(c); });

    // The spectrum packets after "#SAs": the scan range at the variant's period.
    const std::vector<Stream> streams = {
        {"spec_next", "spec_lines", [](DollarCall& c) { return c.Int("sa_on") != 0; },
         [](DollarCall& c) {
             return c.Get("spec_period_ms") > 0 ? c.Get("spec_period_ms") : VariantOf(c.Int("variant")).periodMs;
         },
         [sh](DollarCall& c) { return SpectrumPacket(c, *sh); }},
    };
    m.talksUnasked = true;
    m.talksWhen = [streams](DollarCall& c) { return StreamsMayTalk(c, streams); };
    m.tick = [streams](DollarCall& c) { RunStreams(c, streams, ResetUnit); };
    return m;
}

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        {"VRELM06DAD", "VRELM06DAD", 4, false, "VRELM06DAD: the variant's rate (E: 38400), \"#\" lines, polled"},
        {"VRELM10DAD", "VRELM10DAD", 4, true, "VRELM10DAD with display unit: 38400, \"#\" lines, polled"},
        {"VRELM12DAD", "VRELM06DAD", 7, false, "VRELM12DAD (a VRELM06DAD of variant H): 57600, \"#\" lines, polled"},
        {"V-735", "V-735", 0, true, "V-735 with display unit: 38400, \"#\" lines, polled"},
        {"VRELM-CCD", "VRELM06DAD", 8, false, "VRELM06DAD read raw by the CCD tester: 57600, \"#\" lines, polled"},
    };
    return rows;
}

}  // namespace

std::vector<std::string> VrelmModelNames() {
    std::vector<std::string> names;
    for (const Row& r : Rows()) names.push_back(r.name);
    return names;
}

bool VrelmModel(std::string_view name, CcdModel& out) {
    for (const Row& r : Rows()) {
        if (name != r.name) continue;
        out.shared = std::make_shared<Shared>();
        out.line = Make(r, out.shared);
        out.summary = r.summary;
        out.tcpDefault = false;
        return true;
    }
    return false;
}

}  // namespace vsim::ccd
